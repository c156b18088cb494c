#pragma once
// An importer that fetches the playlist of one block straight from an outside system instead of
// reading files. Classes register with the factory under IID_IExtPlaylistImporter; the playlist
// import settings name one by class ID and carry its configuration (GetConfig / SetConfig of
// the configuration object), and the import manager asks it for each block.
#include "classes/configobj/config_object.h"
#include "classes/enums/enum_types.h"
#include "classes/system/date_time.h"

#include <QtCore/QUuid>

class IItemLookup;
class IPlaylist;

inline constexpr QUuid IID_IExtPlaylistImporter{0x8462EF6D, 0x04C4, 0x40CB, 0xB0, 0x5C, 0x54, 0xEC, 0x99, 0xE4, 0xDB, 0x51};

class IExtPlaylistImporter : public virtual IBaseConfigObject {
public:
    // The playlist of block iBlock (from 1) of region iRegion (0..255) of the hour iSlot; items
    // are looked up in iItemLookup, unknown audio files made with iImportTasks. Raises when the
    // outside system cannot give it.
    virtual void GetPlaylist(int iBlock, int iRegion, Ref<IPlaylist>& oPlaylist,
                             const SendalonTypes::TFileImportTasks& iImportTasks, IItemLookup* iItemLookup,
                             TDateTime iSlot) = 0;
};
