#pragma once
// The playlist area's side of the factory: it defines the factory's members that make
// playlists, ticket lists and items from their stored forms (declared in app/factory/factory.h),
// and registers the area's classes with an instance's factory.
//
// The program installs RegisterPlaylistClasses with the core module at start-up
// (AddCoreClassProvider), so every instance's factory knows these classes once its modules
// have registered theirs; a test that builds a factory of its own calls it directly.
#include "classes/model/interface.h"  // Ref

class IFactory;
class ILoggerService;
class TInstanceData;

// Item classes (see item_registry.h) and the track marker, as a cue-data item and as one an
// operator may add.
void RegisterPlaylistClasses(IFactory* iFactory);

// The maker the program installs with TInstanceData::SetLoggerMaker: the instance's now-playing
// logger, whose StartLog follows the instance's on-air state. It lives here rather than with the
// logger so the logger itself links without the instance.
Ref<ILoggerService> MakeInstanceLogger(TInstanceData* iInstance);
