#pragma once
// What the item dialog and the cue editor both ask of an item and of the signed-in user. GUI
// thread.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"

#include <QtCore/QString>

class IInstanceData;
class IMetadataHandler;
class IPlaylistItem;

// "Title - Artist", or the title alone without an artist (the tools' rule; the GUI area does not
// link the tools).
QString TitleArtistText(IPlaylistItem* iItem);

// Whether the signed-in user may perform iTask; true for an instance without users (tests,
// previews).
bool UserCanPerform(IInstanceData* iInstance, SendalonTypes::TUserTask iTask);

// The instance factory's metadata handler for iItem; Exception without a factory.
Ref<IMetadataHandler> ItemMetadataHandler(IInstanceData* iInstance, IPlaylistItem* iItem);
