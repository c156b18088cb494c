#pragma once
// A database whose content comes from a script ("Script"): the script answers searches, turns
// IDs into items, saves items, fills the browse tree and delivers hour playlists by declaring
// routines of fixed names, which are looked up by name when needed:
//
//   procedure Connect;  procedure Disconnect;  function ConnectionAlive: Boolean;
//   procedure IsConnected;  function GetCapabilities: TDatabaseCapabilities;
//   procedure ExecuteSQL(SQL: string);  procedure SearchItems(Term: string; Playlist: IPlaylist);
//   function CreatePlaylistItem(ID: string): IPlaylistItem;      (required)
//   procedure SavePlaylistItem(Item: IPlaylistItem);              (required)
//   procedure GetPlaylist(Slot: TDateTime; Playlist: IPlaylist);
//   procedure FillDatabaseTree(Tree: IDatabaseTree; Parent: Cardinal; Database: IDatabase;
//     NodeType: TDatabaseTreeNodeType; Caption: string; Duration: TTimeValue;
//     ExpectChildren: Boolean; Data: string);
//   function ReverseLookup(Filename: string): IPlaylistItem;
//
// A missing optional routine gives the default (nothing, an empty playlist, alive, no
// capabilities, nil); a missing required one raises "Missing function or procedure: %s".
//
// Configuration (section "Database<n>" of part "database"): "Type=Script", "Filename". The unique
// ID is "script:" followed by the file name; every item the script hands over carries it as its
// database. The host exists while the database is connected: each connect loads and compiles the
// file afresh (so an edit takes effect at the next connect) and runs its main block, then
// Connect. A compile error is logged as "Error compiling database script %s: %s" and the base
// tries again later. ConnectionAlive answering false reconnects in the same pass of the connect
// thread without calling Disconnect.
//
// Script routines run one at a time: the workers run under the object's lock, and the calls made
// without it (the liveness check, GetCapabilities) hold a counted reference to the host, whose
// own lock lets one call run at a time, so a reconnect never frees a host under a running call.
#include "dbclient/access/base_database.h"
#include "playlist/playlist/item_lookup_intf.h"
#include "script/host/script_host.h"

#include <QtCore/QUuid>

#include <memory>
#include <mutex>

namespace scripting {

inline constexpr QUuid IID_IScriptDatabase {0x5E2C7A90, 0x3B14, 0x4D6F, 0x92, 0x0A, 0xC1, 0x47, 0x8E, 0x25, 0xB3, 0x6D};

class IScriptDatabase : public virtual IDatabase {
public:
    virtual QString GetFilename() = 0;
    // A changed name reconnects an active, enabled database with the new script.
    virtual void SetFilename(const QString& iValue) = 0;
};

class TScriptDatabase : public TBaseAutoLockingDatabase, public virtual IScriptDatabase, public virtual IItemLookup {
    SENDALON_CLASS(TScriptDatabase, TBaseAutoLockingDatabase)
public:
    static constexpr std::uint32_t cdSDFilename = 0x100;

    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TScriptDatabase>& f);
    explicit TScriptDatabase(IInstanceData* iInstance);

    QString GetFilename() override;
    void SetFilename(const QString& iValue) override;
    // The script's answer, asked without the object's lock.
    TDatabaseCapabilities GetCapabilities() override;

    // Playlist files find items through the lookup as through any database.
    Ref<IPlaylistItem> LookupByID(const QString& iID) override { return TBaseDatabase::LookupByID(iID); }
    Ref<IPlaylistItem> LookupByInternalID(const QString& iID) override
    {
        return TBaseDatabase::LookupByInternalID(iID);
    }
    Ref<IPlaylistItem> LookupByExternalID(const QString& iID) override
    {
        return TBaseDatabase::LookupByExternalID(iID);
    }
    QString GetDatabaseUniqueID() override { return GetUniqueID(); }

protected:
    ~TScriptDatabase() override;

    TConnectJob PrepareConnect() override;
    void DoDisconnect() override;
    bool IsConnectionAlive() override;
    void DoWhileConnected() override;
    void DoExecuteSQL(const QString& iSQL) override;
    QString GetDefaultCaption() override;
    QString DoGetUniqueID() override;

    Ref<IPlaylistItem> DoCreatePlaylistItem(const QString& iID) override;
    void DoSavePlaylistItem(IPlaylistItem* iItem) override;
    Ref<IPlaylist> DoGetPlaylist(const QDateTime& iSlot, int iSubPlaylist) override;
    Ref<IPlaylist> DoSearchItems(const QString& iTerm) override;
    void DoFillDatabaseTree(IDatabaseTree* iTree, std::uint32_t iParent, const TDatabaseNodeData& iParentData) override;
    Ref<IPlaylistItem> DoReverseLookup(const QString& iFilename) override;

private:
    using THost = std::shared_ptr<script::TSendalonScript>;
    // A counted reference to the current host (null while not connected).
    THost Host();
    void SetHost(THost iHost);
    // The script's routine iName of iHost; empty when missing, unless iForce ("Missing function
    // or procedure: %s"; "Script not loaded." without a host).
    static script::TScriptMethod GetMethod(const THost& iHost, const QString& iName, bool iForce);
    // Every item of iPlaylist, and iItem, comes from this database.
    void Claim(IPlaylist* iPlaylist);
    void Claim(IPlaylistItem* iItem);
    // Runs the routine iName that fills a new playlist with iArguments before it.
    Ref<IPlaylist> FillPlaylist(const QString& iName, std::vector<script::Value> iArguments);

    QString fFilename;
    std::mutex fHostLock;  // fScript and fLostHost, for the calls made without the object's lock
    THost fScript;
    // The host whose ConnectionAlive said it was lost: its Disconnect is not called.
    script::TSendalonScript* fLostHost = nullptr;
};

}  // namespace scripting
