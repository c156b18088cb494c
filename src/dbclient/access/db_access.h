#pragma once
// The client every part of the system uses for the music database: each operation becomes one
// or more requests to a backend, and replies become playlists, items and values. The client
// keeps the database's stations and storages, and translates storage paths
// ("/storages/<id>/files/<path>") into local file names and back.
//
// Local names on this system use "/" and compare exactly (file systems here tell letter case
// apart); a storage's local location always ends with "/".
#include "classes/json/document_tree.h"
#include "db/backend/db_backend.h"
#include "db/types/db_types.h"
#include "playlist/playlist/item_lookup_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QDateTime>
#include <QtCore/QIODevice>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class IAutoMixRuleList;
class IPlaylist;
class IPlaylistVersionInfo;
class IStandardAttributes;
class IDBImportSettings;
class IFileEncoderSettings;
class IStrings;
class IInstanceData;

struct TDBStationInfo {
    QString ID, Name;
};
struct TDBStorageInfo {
    QString ID, Name, Description, Location, BackupLocation, CacheLocation;
    // The storage's folder on this computer (its override, else its default location, ending
    // with "/"), also when Location is a "dbserver:" reference.
    QString LocalFolder;
};
struct TDBSubPlaylistInfo {
    QString Name;
    double TargetDuration = 0;
};

// Expands the instance's variables in an import's storage subfolder ("%Y/%m"). Installed by the
// program with the variable language; without one the text is used as it stands.
using TStorageFolderExpander = std::function<QString(IInstanceData* iInstance, const QString& iTemplate)>;
void SetStorageFolderExpander(TStorageFolderExpander iExpander);

// Refreshes the advertising containers of a playlist with the current campaigns: how many it
// inspected and how many it changed, and the messages of blocks it refused or found faulty.
// One run serves the hours of one AutoUpdateAdvertising call and is freed after the last (also
// when one fails): what it read of the campaigns serves all of them, so a run may keep it for
// its life, and the next call's run reads the campaigns as they are then.
class IAdvertisingRefreshRun {
public:
    virtual ~IAdvertisingRefreshRun() = default;
    virtual void Refresh(IPlaylist* iPlaylist, int& oInspected, int& oChanged, QStringList& oErrors) = 0;
};
using TAdvertisingRefreshRunMaker = std::function<std::unique_ptr<IAdvertisingRefreshRun>(IInstanceData* iInstance)>;
// Installed by the program with the advertising area; without one, advertising in stored hours
// cannot be refreshed.
void SetAdvertisingRefreshRunMaker(TAdvertisingRefreshRunMaker iMaker);
// The same for a refresher that keeps nothing from one hour to the next: each run calls it once
// per hour. Installing either replaces the other; an empty one removes both.
using TAdvertisingRefresher = std::function<void(IInstanceData* iInstance, IPlaylist* iPlaylist, int& oInspected,
                                                 int& oChanged, QStringList& oErrors)>;
void SetAdvertisingRefresher(TAdvertisingRefresher iRefresher);

// One run of the music scheduler for one station: hours built from an hour template with a music
// template and an optional transition template (empty: none); the progress indicator may be null.
// The run only builds playlists, the caller stores them.
class IDBPlaylistGenerator {
public:
    virtual ~IDBPlaylistGenerator() = default;
    virtual Ref<IPlaylist> GenerateSinglePlaylist(const QString& iTemplateID, const QString& iMusicTemplateID,
                                                  const QString& iTransitionTemplateID, const QDateTime& iSlot,
                                                  double iTargetDuration, IProgressIndicator* iProgress) = 0;
};
class TDBAccess;
// Makes a scheduler run over the access for the station, its eight seasons (season 1 first) and
// the run's log file (empty: none). Installed by the program with the scheduler; without one,
// playlists cannot be generated through the access client.
using TPlaylistGeneratorFactory = std::function<std::unique_ptr<IDBPlaylistGenerator>(
    IInstanceData* iInstance, TDBAccess* iAccess, const QString& iStation, const QDateTime& iReferenceSlot,
    const TDBSeasonConfigArray& iSeasons, const QString& iLogFileName)>;
void SetPlaylistGeneratorFactory(TPlaylistGeneratorFactory iFactory);

// It is also the item lookup of playlist files that name items of this database.
// A cancellation of a long operation (the user stopped it): it ends the whole operation, where
// other failures are recorded per entry.
SENDALON_EXCEPTION(EAbort, Exception);

// One file of a storage scan: the item's database ID (empty for a new file until it was added),
// the file's name inside the storage folder ("/" separators) and the message of a failed add.
struct TDBSyncItem {
    QString ID;
    QString Filename;
    QString ErrorMessage;
};
using TDBSyncItemArray = std::vector<TDBSyncItem>;
// How new files of a storage become items: the receiving folder ("unsorted" for none), whether
// the file's subfolders are mirrored as database folders below it, the item type (pitUnknown:
// as the import finds it) and the import tasks (the database lookup is never run).
struct TDBSyncSettings {
    QString Folder;
    bool PreserveFolderStructure = false;
    SendalonTypes::TPlaylistItemType ItemType = SendalonTypes::pitUnknown;
    SendalonTypes::TFileImportTasks ImportTasks;
};
using TDBSyncItemCallback = std::function<void(const TDBSyncItem&)>;

class TDBAccess : public TInterfacedObject, public virtual IItemDatabase {
public:
    // Loads the configuration through a first backend; its failures fail the construction.
    TDBAccess(IInstanceData* iInstance, const TDBAccessConfig& iConfig, bool iPersistentBackend);

    virtual Ref<IDBBackend> CreateBackend() = 0;
    Ref<IDBBackend> GetBackend();
    void ReloadConfig();

    Ref<IPersistentStorage> ProcessRequest(const QString& iMethod, const QString& iURL, IStrings* iParameters = nullptr,
                                           IPersistentStorage* iUpload = nullptr, IProgressIndicator* iProgress = nullptr);
    Ref<IPersistentStorage> ProcessRequestForStation(const QString& iMethod, const QString& iURL, const QString& iStation,
                                                     IStrings* iParameters = nullptr, IPersistentStorage* iUpload = nullptr,
                                                     IProgressIndicator* iProgress = nullptr);
    // GET "/playlistlog" of the station with its parameters, the rows handed to iRow one at a time
    // as the database sends them instead of a document of the whole log.
    void ReadPlaylistLogRows(const QString& iStation, IStrings* iParameters, const TDBPlaylistLogRowReceiver& iRow);

    QString GetDatabaseCaption() const { return fConfig.DatabaseCaption; }
    QString GetDatabaseID() const { return fDatabaseID; }
    QString GetDatabaseUniqueID() override { return fDatabaseUniqueID; }
    QString GetDefaultStation() const { return fConfig.DefaultStation; }
    QString GetInboxFolder() const { return fConfig.InboxFolder; }
    std::vector<TDBStationInfo> GetStations();
    // In natural order of their IDs (digit runs compared as numbers).
    std::vector<TDBStorageInfo> GetStorages();
    std::vector<TDBSubPlaylistInfo> GetSubPlaylists();
    Ref<IDBPermissions> GetPermissions();
    TDBOptions GetOptions() const { return fConfig.Options; }
    // Copies of the database's standard attributes of items and of playlists ("StandardAttributes"
    // and "PlaylistAttributes"; a stored list that cannot be read counts as empty).
    Ref<IStandardAttributes> GetStandardAttributes();
    Ref<IStandardAttributes> GetPlaylistStandardAttributes();
    // A new list of copies: the station's own AutoMix rules (its config value "AutoMixRules"),
    // then the database's. Both are read with the configuration; a stored list that cannot be
    // read counts as empty.
    Ref<IAutoMixRuleList> GetAutoMixRules(const QString& iStation);
    int GetFirstDayOfWeek() const { return fFirstDayOfWeek; }

    // Storage paths and local names.
    QString AdjustSingleFilenameForward(const QString& iFilename);
    QString AdjustSingleFilenameBackward(const QString& iFilename);
    void TranslateFilenamesForward(IPlaylistItem* iItem);
    void TranslateFilenamesBackwards(IPlaylistItem* iItem);
    Ref<IPlaylistItem> DeserializePlaylistItem(IPersistentObject* iObject);
    QString GetStorageLocation(const QString& iID);
    std::optional<TDBStorageInfo> FindStorageInfo(const QString& iID) { return FindStorage(iID); }
    // The stored item whose file is the local file, or null (never raises).
    Ref<IPlaylistItem> ReverseLookup(const QString& iFilename);
    virtual void DeleteFile(const QString& iFilename);
    virtual bool GetFileDate(const QString& iFilename, QDateTime& oDate);

    // Configuration values.
    Ref<IStrings> GetAllConfigValues();
    QString GetConfigValue(const QString& iName, const QString& iDefault) override;
    void SetConfigValue(const QString& iName, const QString& iValue);
    Ref<IStrings> GetAllStationConfigValues(const QString& iStation);
    QString GetStationConfigValue(const QString& iStation, const QString& iName, const QString& iDefault);
    void SetStationConfigValue(const QString& iStation, const QString& iName, const QString& iValue);

    // Items.
    Ref<IPersistentArray> GetPlaylistItemDataMulti(const QStringList& iIDs, bool iWithIcons, IProgressIndicator* iProgress = nullptr);
    Ref<IPersistentArray> GetPlaylistItemDataAll(bool iWithIcons, IProgressIndicator* iProgress = nullptr);
    Ref<IPlaylistItem> CreatePlaylistItem(const QString& iID, bool iExternal);
    Ref<IPlaylist> CreatePlaylistItemMulti(const QStringList& iIDs, bool iWithIcons, IProgressIndicator* iProgress = nullptr);
    Ref<IPlaylist> CreatePlaylistItemAll(bool iWithIcons, IProgressIndicator* iProgress = nullptr);
    QString AddPlaylistItem(IPlaylistItem* iItem, const QString& iFolder) override;
    void UpdatePlaylistItem(IPlaylistItem* iItem);
    // Stores every item of the list (each names its own database ID) in one request.
    void UpdatePlaylistItems(IPlaylist* iItems, IProgressIndicator* iProgress = nullptr);
    // The deleted item's local file name.
    QString DeletePlaylistItem(const QString& iID);
    Ref<IPlaylistItem> LookupByID(const QString& iID) override;
    Ref<IPlaylistItem> LookupByInternalID(const QString& iID) override { return CreatePlaylistItem(iID, false); }
    Ref<IPlaylistItem> LookupByExternalID(const QString& iID) override { return CreatePlaylistItem(iID, true); }
    Ref<IPlaylistItem> LookupByFilename(const QString& iFilename) { return ReverseLookup(iFilename); }

    // Hour playlists.
    Ref<IPlaylist> GetPlaylist(const QDateTime& iSlot, const QString& iStation, int iSubPlaylist,
                               Ref<IPlaylistVersionInfo>& oVersionInfo);
    Ref<IPlaylistVersionInfo> GetPlaylistVersionInfo(const QString& iStation, const QDateTime& iSlot, int iSubPlaylist);
    // Stores the hour; iVersionInfo (may be null) receives the stored stamp. 409 when stale.
    void SavePlaylistEx(const QString& iStation, const QDateTime& iSlot, int iSubPlaylist, IPlaylist* iData,
                        IPlaylistVersionInfo* iVersionInfo, bool iForce);
    void SavePlaylist(const QString& iStation, const QDateTime& iSlot, int iSubPlaylist, IPlaylist* iData);
    Ref<IStrings> GetPlaylistAttributes(const QString& iStation, const QDateTime& iSlot);
    void SavePlaylistAttributes(const QString& iStation, const QDateTime& iSlot, IStrings* iAttributes);
    // The stored hours iFirstHour .. iFirstHour + iNumHours - 1 of the station and sub-playlist,
    // each with its advertising refreshed, saved when a container changed. Each hour's counts go
    // to the system log ("<slot>: Advertising containers inspected: %d, changed: %d"), the
    // refresher's messages as errors. One refresh run serves all the hours of the call.
    // "Advertising is not available" without a refresher.
    void AutoUpdateAdvertising(const QString& iStation, int iSubPlaylist, const QDateTime& iFirstHour, int iNumHours);
    // One hour built by the scheduler from the templates, with the station's seasons, not
    // stored. The hour carries no date of its own (the zero slot). "Playlist generation is not
    // available" without a scheduler.
    Ref<IPlaylist> GeneratePlaylist(const QString& iStation, const QString& iTemplateID, const QString& iMusicTemplateID,
                                    const QString& iTransitionTemplateID, double iTargetDuration);

    // Folders.
    Ref<IPersistentArray> GetFolders(const QString& iParent);
    QString CreateFolder(const QString& iName, const QString& iParent);
    Ref<IPlaylist> GetFolderContent(const QString& iID);
    void AddItemToFolder(const QString& iItem, const QString& iFolder);
    void MoveItemToFolder(const QString& iItem, const QString& iFolder);
    void DeleteAllItemsFromFolder(const QString& iFolder);

    // A local audio file into a storage and the library. iItem and iSettings may be absent
    // (absent settings: the defaults). With a folder, the settings that apply to it
    // (IDBImportSettings::LoadForFolder) are loaded over a copy of iSettings; the caller's
    // object stays as it is.
    Ref<IPlaylistItem> ImportFile(const QString& iLocalFilename, IPlaylistItem* iItem, const QString& iStation,
                                  const QString& iFolder, const QString& iReplaceID, IDBImportSettings* iSettings,
                                  IProgressIndicator* iProgress);
    Ref<IPlaylistItem> UploadFile(const QString& iLocalFilename, IPlaylistItem* iItem, const QString& iStorage,
                                  const QString& iFilename, const QString& iFolder, const QString& iReplaceID,
                                  DBTypes::TDBOverwritePolicy iPolicy, IProgressIndicator* iProgress);
    virtual Ref<IPlaylistItem> UploadFileFromStream(QIODevice* iStream, std::int64_t iLength, IPlaylistItem* iItem,
                                                    const QString& iStorage, const QString& iFilename, const QString& iFolder,
                                                    const QString& iReplaceID, DBTypes::TDBOverwritePolicy iPolicy,
                                                    IProgressIndicator* iProgress) = 0;

    // Storage scans: a storage folder on this computer against the items of that storage.
    // Marker files steer the walk: "Sendalon-exclude.txt" skips its folder and everything below,
    // "Sendalon-exclude-this.txt" the files directly in its folder, and "Sendalon-include.txt"
    // holds name patterns ("*", "?", any letter case) that the entries of its folder must match.
    // (ID, file name inside the storage) of every item of the storage, by file name.
    virtual std::vector<std::pair<QString, QString>> GetStorageItemFiles(const QString& iStorage);
    // The audio files the database does not know, and the items whose file was not found
    // (matched ignoring letter case), each in natural order of their names. "Invalid storage ID",
    // and "Cannot handle storage location: %s" for a storage that is no local folder; a storage
    // folder that is missing or cannot be listed fails the scan. A folder below it that cannot be
    // read is written to the system log and to oUnreadFolders (its relative name ending with "/",
    // or an entry's name, and the reason), and no item below it counts as missing; a directory
    // reached a second time (through a link) is not walked again and its items are not missing.
    void ScanStorage(const QString& iStorage, TDBSyncItemArray& oNewFiles, TDBSyncItemArray& oMissingFiles,
                     TDBSyncItemArray& oUnreadFolders, IProgressIndicator* iProgress = nullptr);
    void ScanStorage(const QString& iStorage, TDBSyncItemArray& oNewFiles, TDBSyncItemArray& oMissingFiles,
                     IProgressIndicator* iProgress = nullptr);
    // New items for the files, their IDs (or the failure's message) written into the entries; a
    // cancellation (EAbort) ends the run, other failures go on with the next file.
    void AddStorageItems(const QString& iStorage, TDBSyncItemArray& ioItems, const TDBSyncSettings& iSettings,
                         IProgressIndicator* iProgress = nullptr);
    void AddStorageItemsWithCallback(const QString& iStorage, TDBSyncItemArray& ioItems,
                                     const TDBSyncSettings& iSettings, const TDBSyncItemCallback& iCallback,
                                     IProgressIndicator* iProgress = nullptr);
    // A scan, then (iAdd) the new files added and (iDelete) the items of missing files deleted,
    // each step written to the system log.
    void AutoSyncStorage(const QString& iStorage, const TDBSyncSettings& iSettings, bool iAdd, bool iDelete);

    IInstanceData* Instance() const { return fInstance; }

protected:
    ~TDBAccess() override;
    // For children whose backend needs their own fields: the configuration is loaded by
    // LoadConfiguration, which the child's constructor calls.
    struct TDeferLoad {};
    TDBAccess(IInstanceData* iInstance, const TDBAccessConfig& iConfig, bool iPersistentBackend, TDeferLoad);
    void LoadConfiguration();
    // The configuration's requests and caches, without entering the registry of clients.
    void ReadConfiguration();
    std::optional<TDBStorageInfo> FindStorage(const QString& iID);
    Ref<IPlaylist> TemporaryPlaylistOf(IPersistentArray* iDocuments);

    IInstanceData* fInstance;  // back link, not counted
    TDBAccessConfig fConfig;
    std::recursive_mutex fLock;

private:
    QString fDatabaseID;
    QString fDatabaseUniqueID;
    std::vector<TDBStationInfo> fStations;
    std::map<QString, TDBStorageInfo> fStorages;
    Ref<IStandardAttributes> fStandardAttributes;
    Ref<IStandardAttributes> fPlaylistStandardAttributes;
    Ref<IAutoMixRuleList> fAutoMixRules;
    std::map<QString, Ref<IAutoMixRuleList>> fStationAutoMixRules;
    int fFirstDayOfWeek = 1;
    bool fPersistentBackend;
    Ref<IDBBackend> fCachedBackend;
    Ref<IDBPermissions> fCachedPermissions;
    std::optional<std::vector<TDBSubPlaylistInfo>> fCachedSubPlaylists;
};

// The local file of a "dbserver:<database ID>:<storage ID>:<path>" reference, through an access
// client of that database in this process (the instance's own first): the path inside the
// storage's folder, "\" read as "/", never outside it. False when no client knows the database
// or the storage, or the path leaves the folder. The file manager asks this for every such name.
bool ResolveDatabaseURL(IInstanceData* iInstance, const QString& iReference, QString& oResolved);

// The item kind the database stores files as: the factory's class "File" (an error when no such
// class is registered).
Ref<IPlaylistItem> CreateFileItem(IInstanceData* iInstance, const QString& iFilename);
QString ItemFilename(IPlaylistItem* iItem);
void SetItemFilename(IPlaylistItem* iItem, const QString& iFilename);
// A new file item for a local audio file with its tags and exact length read by the metadata
// handler.
Ref<IPlaylistItem> ReadFileItem(IInstanceData* iInstance, const QString& iFilename);
