#pragma once
// The pages of the instance's general settings, of AutoCue and normalisation, and of file
// import, file management, the audio editor and the data folders.
class IFactory;

// Registers the ten pages with the factory (at start-up).
void RegisterGeneralConfigPages(IFactory* iFactory);
