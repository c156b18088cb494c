#pragma once
// Registers the silence items with a factory: as items the factory makes by class ID
// ("Silence", "InfiniteSilence") and as items an operator may add.
class IFactory;

void RegisterSilenceClasses(IFactory* iFactory);
