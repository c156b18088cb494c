#pragma once
// The sound-processing plug-ins (stream and file chains), the encoder settings and the file
// encoder, registered with one instance's factory. The program installs it as a class provider
// of the core module, as it does for the playlist area's and the audio model's classes.
class IFactory;

void RegisterProcessingClasses(IFactory* iFactory);
