#pragma once
// A music database as a database object: the settings through which a station reaches its
// library, the access clients it makes with them, and the library operations answered through
// the access of the open connection. Kinds of connection say how an access is made
// (PrepareAccess); the SQL kinds open one on a database file or server in this process.
//
// Configuration: "DatabaseID" (the "dbid" the library reached must have), "Station" ("1"),
// "InboxFolder", "AuthMethod" ("Credentials" or "Token"), "AuthUser", "AuthPassword",
// "AuthToken", "PlaylistCacheHours" (24), "PlaylistCacheInterval" (5 minutes), one on/off value
// per connection option (by the option's key), and "StorageLocation<storage>",
// "BackupStorageLocation<storage>", "CacheStorageLocation<storage>" for the storage folders on
// this computer (names with anything but digits after the prefix are not read).
//
// Changing the database ID, the inbox folder or the login of a running connection reconnects
// it; the options, the station and the cache settings take effect without a reconnect.
#include "dbclient/access/base_database.h"
#include "playlist/playlist/database_lists_intf.h"
#include "playlist/playlist/hour_playlists_intf.h"
#include "playlist/playlist/item_lookup_intf.h"

#include "classes/enums/enum_types.h"
#include "db/types/db_types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class TDBAccess;
class TSimpleThread;

class TBaseDBConnection : public TBaseDatabase,
                          public virtual IItemDatabase,
                          public virtual IDatabaseListsProvider,
                          public virtual IHourPlaylistDatabase {
    SENDALON_CLASS(TBaseDBConnection, TBaseDatabase)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseDBConnection>& f);

    explicit TBaseDBConnection(IInstanceData* iInstance);

    QString GetDatabaseID();
    void SetDatabaseID(const QString& iValue);
    QString GetDefaultStation();
    void SetDefaultStation(const QString& iValue);
    QString GetInboxFolder();
    void SetInboxFolder(const QString& iValue);
    DBTypes::TDBOptions GetOptions();
    void SetOptions(const DBTypes::TDBOptions& iValue);
    TDBAuthenticationMethod GetAuthMethod();
    void SetAuthMethod(TDBAuthenticationMethod iValue);
    QString GetAuthUser();
    void SetAuthUser(const QString& iValue);
    QString GetAuthPassword();
    void SetAuthPassword(const QString& iValue);
    QString GetAuthToken();
    void SetAuthToken(const QString& iValue);
    int GetPlaylistCacheHours();
    void SetPlaylistCacheHours(int iValue);
    int GetPlaylistCacheInterval();
    void SetPlaylistCacheInterval(int iValue);
    // Copies; the setters replace the content.
    Ref<IStrings> GetOverrideLocations();
    void SetOverrideLocations(IStrings* iValue);
    Ref<IStrings> GetBackupLocations();
    void SetBackupLocations(IStrings* iValue);
    Ref<IStrings> GetCacheLocations();
    void SetCacheLocations(IStrings* iValue);

    // The stored login: user and password, or the token.
    TDBAuthData GetDefaultAuthData();
    // What every access of this connection is handed: caption, station, inbox, copies of the
    // location lists, options.
    TDBAccessConfig GetAccessConfig();
    // A new access of the caller's with the stored login, or with iAuthData; opened on the
    // calling thread, outside the object's lock. The database ID is not checked.
    Ref<TDBAccess> CreateAccess(bool iPersistentBackend);
    Ref<TDBAccess> CreateAccessWithAuthentication(const TDBAuthData& iAuthData, bool iPersistentBackend);
    // The access of the open connection when there is one, else a new one.
    Ref<TDBAccess> CreateOrReuseAccess(bool iPersistentBackend);
    // The access of the open connection; "Not connected" when the object is off or its
    // connection is not (yet) made.
    Ref<TDBAccess> GetCurrentAccess();
    // Connects now, on the calling thread, and passes a failure on to the caller; the failure's
    // text stays readable through GetErrorMessage. A login given here (a user name, or a token in
    // iPassword) is used instead of the stored one for this connection, also when the connect
    // thread makes it anew, until the object is switched off; the stored settings are left as
    // they are. An empty one uses the stored login. A failed connect leaves an object that is off
    // disconnected; one that is switched on keeps trying in the background.
    void ConnectSync(TDBAuthenticationMethod iMethod, const QString& iUser, const QString& iPassword);

    // The local copy of a station's hour: the folders "PlaylistCache", the database ID and the
    // station below the data folder, then "yyyy-mm-dd-hh.qvp" (the hour's start).
    QString GetPlaylistCacheFilename(const QString& iStation, const QDateTime& iSlot);
    // How often the playlist cache thread looks whether a run is due; 10000 ms unless set.
    void SetPlaylistCacheCheckInterval(std::uint32_t iMilliseconds);

    // IDatabase
    Ref<IPlaylist> SearchItems(const QString& iTerm) override;
    // GET "/search" for the default station with the query's parameters and the icons.
    Ref<IPlaylist> SearchItemsEx(IItemSearchQuery* iQuery) override;
    Ref<IPlaylistItem> CreatePlaylistItem(const QString& iID) override;
    // An item of another database (or none) is added as a new item, without a folder; an item of
    // this one is updated.
    void SavePlaylistItem(IPlaylistItem* iItem) override;
    Ref<IPlaylist> GetPlaylist(const QDateTime& iSlot, int iSubPlaylist) override;
    TDatabaseCapabilities GetCapabilities() override;
    Ref<IPlaylistItem> ReverseLookup(const QString& iFilename) override;
    // Connected: the library's sub-playlists with their target lengths (whole seconds);
    // otherwise "Master Playlist" and "Category 1" to "Category 64", 3600 seconds each.
    Ref<IStrings> GetSubPlaylists() override;
    Ref<IPlaylistItem> LookupByID(const QString& iID) override;
    Ref<IPlaylistItem> LookupByInternalID(const QString& iID) override;
    Ref<IPlaylistItem> LookupByExternalID(const QString& iID) override;
    Ref<IPlaylistItem> LookupByFilename(const QString& iFilename) override;
    // The database's standard attributes as read at the last connect (null before the first),
    // and the AutoMix rules of the default station and the database while connected (empty
    // otherwise): the lists the instance merges with its own.
    Ref<IStandardAttributes> GetStandardAttributes() override;
    Ref<IAutoMixRuleList> GetAutoMixRules() override;
    // The library's browse tree (database_tree.cpp); "Not connected" without a connection.
    void FillDatabaseTree(IDatabaseTree* iTree, std::uint32_t iParent, const TDatabaseNodeData& iParentData) override;

    // IItemLookup / IItemDatabase: "SendalonDB:" and the configured database ID, also while not
    // connected; the rest through the current access.
    QString GetDatabaseUniqueID() override;
    QString GetConfigValue(const QString& iName, const QString& iDefault) override;
    QString AddPlaylistItem(IPlaylistItem* iItem, const QString& iFolder) override;

    // IHourPlaylistDatabase: the default station's hours of the sub-playlist through a new access
    // (CreateAccess).
    Ref<IHourPlaylistReader> OpenHourPlaylistReader(int iSubPlaylist) override;

protected:
    ~TBaseDBConnection() override;

    // Under the read lock: what opens an access with iAuthData and the current settings, to be
    // run outside the lock. Settings that cannot make one raise here.
    virtual std::function<Ref<TDBAccess>()> PrepareAccess(const TDBAuthData& iAuthData, bool iPersistentBackend) = 0;
    // Asked by the connect thread with the current access. Every request of the access client
    // opens a connection of its own, so there is nothing to lose here.
    virtual bool IsAccessAlive(TDBAccess* iAccess);

    // Observes the instance's now-playing logger and starts the playlist cache thread.
    void AfterConstruction() override;
    void BeforeDestruction() override;
    // The logger's starts and stops of this library's items go to its play log.
    void HandleMessage(const TMessageRec& iMessage) override;

    TConnectJob PrepareConnect() override;
    void DoDisconnect() override;
    bool IsConnectionAlive() final;
    QString DoGetUniqueID() override;
    QString GetDefaultCaption() override;
    void DoTurnOff() override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;

    Ref<TDBAccess> fCurrentAccess;

private:
    QString fDatabaseID;
    QString fDefaultStation;
    QString fInboxFolder;
    QString fAuthMethod;  // the method's key
    QString fAuthUser;
    QString fAuthPassword;
    QString fAuthToken;
    std::int32_t fPlaylistCacheHours = 24;
    std::int32_t fPlaylistCacheInterval = 5;
    Ref<IConfigValues> fOptionValues;  // the option lines as read, for the options and writing back
    Ref<IStrings> fOverrideLocations, fBackupLocations, fCacheLocations;
    std::optional<TDBAuthData> fSessionLogin;

    // The play log and the playlist cache (db_playlog.cpp).
    void ObserveLogger(bool iOn);
    void ReportToPlayLog(const TMessageRec& iMessage);
    void StartPlaylistCache();
    void StopPlaylistCache();
    void PlaylistCacheThreadProc();
    // What one round of the playlist cache needs of this connection, read at once: the round
    // itself then never waits for the connection's lock.
    struct TPlaylistCacheRound {
        QString Caption;
        int Hours = 0;
        QString Station;
        QDateTime Start;  // the current hour
        QString Folder;   // the station's cache folder, with "/"
        std::function<Ref<TDBAccess>()> OpenAccess;
    };
    // The round due now; none while not connected, not playing out, caching no hours, before
    // the interval is up, or when the thread was told to end while waiting for the lock.
    std::optional<TPlaylistCacheRound> PlaylistCacheRoundDue(TDateTime iLastRun);
    void CachePlaylists(const TPlaylistCacheRound& iRound);
    bool fObservingLogger = false;
    std::atomic<std::uint32_t> fPlaylistCacheCheckInterval {10000};
    std::unique_ptr<TSimpleThread> fPlaylistCacheThread;
};
