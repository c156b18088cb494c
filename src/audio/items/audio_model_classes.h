#pragma once
// The item kinds of the audio model (silence, streams and live feeds, containers of every
// kind), registered with one instance's factory. The program installs it as a class provider
// of the core module, as it does for the playlist area's classes.
class IFactory;

void RegisterAudioModelClasses(IFactory* iFactory);
