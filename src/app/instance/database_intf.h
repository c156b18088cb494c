#pragma once
// A configured database of the instance, whatever lies behind it (a music database on a file or
// a server, later foreign libraries and script databases), and the instance's list of them. Here,
// in the application area, so the list, the playout, the tools and the GUI all reach the one
// interface; the playlist types are only named, as the factory names them.
//
// States: dsDisconnected (off, or a synchronous connect failed), dsConnecting (on, the connect
// thread tries every few seconds), dsConnected. Observers hear MSG_DATABASE_CONNECTED and
// MSG_DATABASE_DISCONNECTED when the state moves into or out of dsConnected.
#include "classes/configobj/config_object.h"
#include "classes/configobj/config_object_list.h"

#include <QtCore/QDateTime>
#include <QtCore/QFlags>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <cstdint>

class IAutoMixRuleList;
class IDatabaseTree;
class IItemSearchQuery;
class IPlaylist;
class IPlaylistItem;
class IStandardAttributes;
class IStrings;
struct TDatabaseNodeData;

inline constexpr QUuid IID_IDatabase {0x6B0C41F2, 0x93D7, 0x4E0A, 0x8F, 0x2B, 0x51, 0xC4, 0x7A, 0x0E, 0x36, 0xD9};
inline constexpr QUuid IID_IDatabaseList {0x0E57A3B4, 0x1C28, 0x47F6, 0x9D, 0x40, 0xB2, 0x6A, 0x85, 0x13, 0xF7, 0xC1};

enum TDatabaseState : std::uint8_t { dsDisconnected, dsConnecting, dsConnected };

enum TDatabaseCapability : std::uint8_t { dcUpdateItem = 0x1, dcReverseLookup = 0x2 };
Q_DECLARE_FLAGS(TDatabaseCapabilities, TDatabaseCapability)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDatabaseCapabilities)

class IDatabase : public virtual IConfigObject {
public:
    // Connects now, on the calling thread, and switches the object on; an object that is on
    // already is left as it is. A failure (also "Cannot connect to database because connection
    // is disabled." for a disabled object) is passed on and kept for GetErrorMessage; the object
    // stays off. The connection is opened outside the object's lock.
    virtual void SetActiveSync() = 0;
    virtual TDatabaseState GetState() = 0;
    // The text of the last failed synchronous connect.
    virtual QString GetErrorMessage() = 0;
    // The class ID of the object's class.
    virtual QString GetID() = 0;
    // How items and playlists name the database ("SendalonDB:<dbid>" for a music database).
    virtual QString GetUniqueID() = 0;
    virtual QString GetCustomCaption() = 0;
    // Change detail 1: a caption never reconnects.
    virtual void SetCustomCaption(const QString& iValue) = 0;

    // Library operations. Those that need the connection raise "Not connected" while there is
    // none; ReverseLookup answers null instead.
    virtual Ref<IPlaylist> SearchItems(const QString& iTerm) = 0;
    virtual Ref<IPlaylist> SearchItemsEx(IItemSearchQuery* iQuery) = 0;
    virtual Ref<IPlaylistItem> CreatePlaylistItem(const QString& iID) = 0;
    virtual void SavePlaylistItem(IPlaylistItem* iItem) = 0;
    // The hour playlist of the hour that holds iSlot.
    virtual Ref<IPlaylist> GetPlaylist(const QDateTime& iSlot, int iSubPlaylist) = 0;
    virtual Ref<IPlaylist> GetCurrentPlaylist(int iSubPlaylist) = 0;
    // The hour after the current one (now + 1 hour, not rounded).
    virtual Ref<IPlaylist> GetNextPlaylist(int iSubPlaylist) = 0;
    virtual void ExecuteSQL(const QString& iSQL) = 0;
    virtual TDatabaseCapabilities GetCapabilities() = 0;
    virtual Ref<IPlaylistItem> ReverseLookup(const QString& iFilename) = 0;
    // Name = the sub-playlist's name, data = its target length in seconds.
    virtual Ref<IStrings> GetSubPlaylists() = 0;
    virtual Ref<IStandardAttributes> GetStandardAttributes() = 0;
    virtual Ref<IAutoMixRuleList> GetAutoMixRules() = 0;
    virtual Ref<IPlaylistItem> LookupByID(const QString& iID) = 0;
    virtual Ref<IPlaylistItem> LookupByInternalID(const QString& iID) = 0;
    // "Not supported" unless the kind of database knows external IDs.
    virtual Ref<IPlaylistItem> LookupByExternalID(const QString& iID) = 0;
    virtual Ref<IPlaylistItem> LookupByFilename(const QString& iFilename) = 0;
    // Adds the children of the browse tree's node iParent (app/instance/database_tree_intf.h),
    // chosen by what iParentData says the node is. Asked only while the database is connected.
    virtual void FillDatabaseTree(IDatabaseTree* iTree, std::uint32_t iParent, const TDatabaseNodeData& iParentData) = 0;
};

class IDatabaseList : public virtual IConfigObjectList {
public:
    // The database at iIndex; the list's range error past the end.
    virtual Ref<IDatabase> GetDatabase(int iIndex) = 0;
    // Connects every enabled database now, all at the same time, each on a thread of its own and
    // outside the list's lock, and waits for them together, at most a fixed overall limit: a
    // server that accepts and never answers delays start-up by one connect time-out, however
    // many there are. One that fails is logged ("Error connecting to database %s: %s") and left
    // to retry in the background; so is one still waiting at the limit. Then switches the whole
    // list on.
    virtual void ConnectAllSync() = 0;
    // The first database whose unique ID is iUniqueID (case-sensitive), else null.
    virtual Ref<IDatabase> FindByUniqueID(const QString& iUniqueID) = 0;
    // The same from a snapshot of the list, without its lock, so a thread that holds a
    // database's or a playlist's lock can ask. An empty iUniqueID matches every database; iExcept
    // is never the answer. iUseDefault changes nothing (an empty ID always takes the first).
    virtual Ref<IDatabase> FindByUniqueIDCached(const QString& iUniqueID, bool iUseDefault, IDatabase* iExcept) = 0;
};
