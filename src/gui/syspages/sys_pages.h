#pragma once
// The pages of the station's own settings: passwords and task permissions, the system log with
// its outputs, the outgoing mail server and the regions.
class IFactory;

// Registers the four pages with the factory (at start-up).
void RegisterSystemConfigPages(IFactory* iFactory);
