#pragma once
// The now-playing outputs of this area as log interface classes of the factory; start-up adds it
// as a class provider, so every instance can make them from the "logging" configuration.
class IFactory;

void RegisterNowPlayingLogClasses(IFactory* iFactory);
