// The access client's requests and replies, the storage paths and the import of files.
#include "dbclient/access/db_access.h"

#include "app/factory/factory.h"
#include "app/filedata/file_data.h"
#include "app/filemanager/file_manager.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/json/document_tree.h"
#include "classes/model/instance_data.h"
#include "classes/persist/progress.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "classes/json/json_reader.h"
#include "db/types/playlist_version_info.h"
#include "dbclient/access/db_import_settings.h"
#include "dbclient/access/db_tools.h"
#include "dbclient/access/sql_db_access.h"
#include "dbclient/library/library_backend.h"
#include "classes/xml/sxml.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/search/standard_attributes.h"
#include "playlist/tools/automix_rules.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "processing/encoder/file_encoder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>

#include <mutex>
#include <set>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace DBTypes;

namespace {

// Compiled once, on first use, and shared by the two translations towards local names.
// "/storages/3/files/Pop/a.mp3" gives the storage ID "3" and the relative path "Pop/a.mp3".
const QRegularExpression& StoragePathPattern()
{
    static const QRegularExpression kPattern(u"^/storages/(\\S+)/files/(.*)$"_s);
    return kPattern;
}

// A local location ends with "/"; any other kind (URL, server or RAM reference, empty) stays.
QString LocalPrefix(const QString& iLocation)
{
    if (GetFileLocationKind(iLocation) != flkLocal || iLocation.endsWith(u'/'))
        return iLocation;
    return iLocation + u'/';
}

// Digit runs compare as numbers, everything else by character code: "1a" < "2" < "10".
bool NaturalLess(const QString& iA, const QString& iB)
{
    int i = 0, j = 0;
    while (i < iA.size() && j < iB.size()) {
        if (iA[i].isDigit() && iB[j].isDigit()) {
            int ei = i, ej = j;
            while (ei < iA.size() && iA[ei].isDigit())
                ++ei;
            while (ej < iB.size() && iB[ej].isDigit())
                ++ej;
            // Leading zeros go, but the last digit stays: "007" becomes "7" and "000" becomes "0".
            const QString na = iA.mid(i, ei - i).remove(QRegularExpression(u"^0+(?=.)"_s));
            const QString nb = iB.mid(j, ej - j).remove(QRegularExpression(u"^0+(?=.)"_s));
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare correctly as text. Nothing is converted to an integer, so long digit runs
            // cannot overflow.
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        if (iA[i] != iB[j])
            return iA[i] < iB[j];
        ++i;
        ++j;
    }
    // One text is used up: the one with less left over comes first, so "a" is less than "ab". "01"
    // and "1" end here as equals, neither less than the other.
    return iA.size() - i < iB.size() - j;
}

// Flattens a reply object into name and value lines. Strings are taken as they are, without JSON
// quotes; other types become their JSON text, so a nested object survives as text that can be
// parsed again.
Ref<IStrings> ObjectToValues(IPersistentStorage* iReply)
{
    Ref<IStrings> result = MakeRef<TStringsAdapter>();
    Ref<IPersistentObject> object = iReply->AsObject();
    for (const QString& name : object->GetNamesArray()) {
        Ref<IPersistentStorage> value = object->GetValue(name);
        result->AddValue(name, value->GetType() == ptString ? value->AsString()->GetValue() : value->AsJSon(false, false));
    }
    return result;
}

Ref<IStrings> Params(std::initializer_list<std::pair<QString, QString>> iValues)
{
    Ref<IStrings> result = MakeRef<TStringsAdapter>();
    for (const auto& [name, value] : iValues)
        result->AddValue(name, value);
    return result;
}

// A parameter without a value, such as "add" or "move". Params would write it with a "=", which
// makes it a named value instead of a flag.
Ref<IStrings> Flag(const QString& iWord)
{
    Ref<IStrings> result = MakeRef<TStringsAdapter>();
    result->Add(iWord);
    return result;
}

// Date and hour are padded with zeros and the minutes dropped: 5 March 2024, 07:40, sub-playlist 0
// gives "/playlists/2024/03/05/07/0".
QString HourPath(const QDateTime& iSlot, int iSubPlaylist)
{
    return QString::asprintf("/playlists/%.4d/%.2d/%.2d/%.2d/%d", iSlot.date().year(), iSlot.date().month(), iSlot.date().day(),
                             iSlot.time().hour(), iSubPlaylist);
}

// The folder requests take an array of item IDs, even for a single item.
Ref<IPersistentArray> SingleString(const QString& iValue)
{
    Ref<IPersistentArray> result = CreatePersistentArray();
    result->AddString(iValue);
    return result;
}

// Sets every region bit, so the walk is not narrowed to some regions. The filename translations
// rely on this to reach files nested inside containers too.
void TraverseAll(IPlaylistItem* iItem, const std::function<void(IPlaylistItem*)>& iCallback)
{
    TSetOfByte regions;
    regions.set();
    iItem->TraverseEx(iCallback, {}, regions, true);
}

}  // namespace

namespace {

// Guards gExpander, which may be replaced while an import on another thread reads it.
std::mutex gExpanderLock;
TStorageFolderExpander gExpander;

QString ExpandStorageFolder(IInstanceData* iInstance, const QString& iTemplate)
{
    // The function is copied under the lock and called after it is released, so a slow expander
    // does not hold up others and may itself install a new one. Without an expander, or with an
    // empty template, the template is returned unchanged.
    TStorageFolderExpander expander;
    {
        std::lock_guard lock(gExpanderLock);
        expander = gExpander;
    }
    return expander && !iTemplate.isEmpty() ? expander(iInstance, iTemplate) : iTemplate;
}

// An encoder registered with the instance's factory takes precedence; the BASS encoder is the
// fallback when there is no factory or it offers none.
Ref<IFileEncoder> NewFileEncoder(IInstanceData* iInstance)
{
    if (IFactory* factory = FactoryOf(iInstance))
        if (Ref<IFileEncoder> made = QueryRef<IFileEncoder>(factory->TryCreateObject(IID_IFileEncoder, 0)))
            return made;
    return Ref<IFileEncoder>(Create<TBassFileEncoder>(iInstance).get());
}

// A folder of its own for one transcoded file, removed with everything in it on the way out.
class TTranscodeFolder {
public:
    ~TTranscodeFolder()
    {
        // The test matters: QDir with an empty path means the current working directory, which
        // would be emptied if Create had not been called.
        if (!fPath.isEmpty())
            QDir(fPath).removeRecursively();
    }
    QString Create()
    {
        // fPath is set before the folder is made, so the destructor also clears up after a path
        // that was only partly created. The fresh UUID keeps imports running at the same time
        // apart. Call it once per object, since fPath remembers one folder.
        fPath = QDir::tempPath() + u"/"_s + QUuid::createUuid().toString(QUuid::WithBraces);
        if (!QDir().mkpath(fPath))
            throw Exception(TranslateText("Unable to create temporary directory %1").arg(fPath));
        return fPath;
    }

private:
    // Empty until Create is called; that is how the destructor knows there is nothing to remove.
    QString fPath;
};

}  // namespace

namespace {

// Guards gRefreshRunMaker, which both setters below write: whichever was called last decides what
// AutoUpdateAdvertising uses.
std::mutex gRefresherLock;
TAdvertisingRefreshRunMaker gRefreshRunMaker;

// A run of a refresher that keeps nothing between hours.
class TPerPlaylistRefreshRun final : public IAdvertisingRefreshRun {
public:
    TPerPlaylistRefreshRun(TAdvertisingRefresher iRefresher, IInstanceData* iInstance)
        : fRefresher(std::move(iRefresher)), fInstance(iInstance)
    {
    }
    // Hands each hour straight to the wrapped function, so a plain refresher fits the interface
    // that AutoUpdateAdvertising drives.
    void Refresh(IPlaylist* iPlaylist, int& oInspected, int& oChanged, QStringList& oErrors) override
    {
        fRefresher(fInstance, iPlaylist, oInspected, oChanged, oErrors);
    }

private:
    TAdvertisingRefresher fRefresher;
    // Not owned; the instance has to outlive the run.
    IInstanceData* fInstance;
};

}  // namespace

// An empty maker takes the feature away again: AutoUpdateAdvertising then throws that advertising
// is not available.
void SetAdvertisingRefreshRunMaker(TAdvertisingRefreshRunMaker iMaker)
{
    std::lock_guard lock(gRefresherLock);
    gRefreshRunMaker = std::move(iMaker);
}

void SetAdvertisingRefresher(TAdvertisingRefresher iRefresher)
{
    TAdvertisingRefreshRunMaker maker;
    // An empty refresher leaves the maker empty as well. Wrapped, it would look available and fail
    // only when the first hour is refreshed.
    if (iRefresher)
        maker = [iRefresher](IInstanceData* iInstance) -> std::unique_ptr<IAdvertisingRefreshRun> {
            return std::make_unique<TPerPlaylistRefreshRun>(iRefresher, iInstance);
        };
    SetAdvertisingRefreshRunMaker(std::move(maker));
}

namespace {

std::mutex gGeneratorLock;
TPlaylistGeneratorFactory gGeneratorFactory;

}  // namespace

// An empty factory switches generation off, and GeneratePlaylist then throws. A generation already
// under way keeps the copy it took.
void SetPlaylistGeneratorFactory(TPlaylistGeneratorFactory iFactory)
{
    std::lock_guard lock(gGeneratorLock);
    gGeneratorFactory = std::move(iFactory);
}

void SetStorageFolderExpander(TStorageFolderExpander iExpander)
{
    std::lock_guard lock(gExpanderLock);
    gExpander = std::move(iExpander);
}

// Yields an empty text for null and for items that are not files, so callers can match the result
// against a path without testing first.
QString ItemFilename(IPlaylistItem* iItem)
{
    return iItem && iItem->IsFile() ? iItem->GetField(u"Filename"_s).toString() : QString();
}

// Unlike ItemFilename it does not test the item: the caller makes sure it is a file item and not
// null.
void SetItemFilename(IPlaylistItem* iItem, const QString& iFilename)
{
    iItem->SetField(u"Filename"_s, iFilename);
}

Ref<IPlaylistItem> CreateFileItem(IInstanceData* iInstance, const QString& iFilename)
{
    IFactory* factory = FactoryOf(iInstance);
    Ref<IPlaylistItem> item;
    // Takes the first registered item class that answers to "File". The result is tested again
    // afterwards, because the class may be missing or its object may not be a file item.
    for (const Ref<IFactoryClass>& theClass : factory->GetClasses(IID_IPlaylistItem))
        if (theClass->SupportsClassID(u"File"_s)) {
            item = QueryRef<IPlaylistItem>(theClass->CreateInstance(iInstance));
            break;
        }
    if (!item || !item->IsFile())
        throw Exception(u"Unknown class: File"_s);
    SetItemFilename(item.get(), iFilename);
    return item;
}

// --- "dbserver:" references ---

namespace {

// The access clients of the process by database ID, for the file manager's "dbserver:" names.
// A client enters once its configuration is loaded and leaves in its destructor; resolving runs
// under the same lock, so it never meets a client that is going away.
struct TAccessRegistry {
    std::mutex Lock;
    // A multimap, since several clients can have the same database open, for instance one per
    // instance. The pointers are not owned and are good only while Lock is held.
    std::multimap<QString, TDBAccess*> Clients;
};

TAccessRegistry& Registry()
{
    static TAccessRegistry registry;
    return registry;
}

// Searches by client and not by ID, because a reload may have changed the ID it was entered under.
// A client that was not entered is no error.
void Unregister(TDBAccess* iAccess)
{
    std::lock_guard lock(Registry().Lock);
    std::erase_if(Registry().Clients, [&](const auto& iEntry) { return iEntry.second == iAccess; });
}

void Register(TDBAccess* iAccess, const QString& iDatabaseID)
{
    // The resolver is installed with the first client and once per process; it looks clients up in
    // the registry at call time, so later clients need no installation of their own.
    static std::once_flag installed;
    std::call_once(installed, [] {
        SetDatabaseURLResolver([](IInstanceData* iInstance, const QString& iReference, TAudioPurpose, QString& oResolved) {
            return ResolveDatabaseURL(iInstance, iReference, oResolved);
        });
    });
    // Must come before the lock is taken: Unregister locks the same mutex, which is not recursive.
    // It also keeps a client that reloads from being listed twice.
    Unregister(iAccess);
    std::lock_guard lock(Registry().Lock);
    Registry().Clients.emplace(iDatabaseID, iAccess);
}

}  // namespace

bool ResolveDatabaseURL(IInstanceData* iInstance, const QString& iReference, QString& oResolved)
{
    // The first two parts cannot contain a colon, the path can. "dbserver:MAIN:3:Pop/a.mp3" splits
    // into database "MAIN", storage "3" and path "Pop/a.mp3". Upper and lower case are alike for
    // the word "dbserver", but the database ID is looked up exactly as written.
    static const QRegularExpression reference(u"^dbserver:([^:]*):([^:]*):(.*)$"_s,
                                              QRegularExpression::CaseInsensitiveOption |
                                                  QRegularExpression::DotMatchesEverythingOption);
    const auto m = reference.match(iReference);
    if (!m.hasMatch() || m.captured(3).isEmpty())
        return false;
    // Held until the function returns, since a client's destructor waits for this lock and the raw
    // pointers stay good that long.
    std::lock_guard lock(Registry().Lock);
    auto [first, last] = Registry().Clients.equal_range(m.captured(1));
    std::vector<TDBAccess*> candidates;
    // Clients of the asking instance go to the front, so their storage folders, which may be
    // overridden in their own configuration, are tried before those of other instances.
    for (auto it = first; it != last; ++it)
        if (it->second->Instance() == iInstance)
            candidates.insert(candidates.begin(), it->second);
        else
            candidates.push_back(it->second);
    for (TDBAccess* access : candidates) {
        const auto storage = access->FindStorageInfo(m.captured(2));
        // A client that does not know the storage, or has no local folder for it, is passed over.
        // The first that has one decides: if the path does not resolve inside that folder, the
        // answer is false and no further client is tried.
        if (!storage || storage->LocalFolder.isEmpty())
            continue;
        QString path = m.captured(3);
        // Windows separators are turned round first, so that ResolveInsideStorage sees one form of
        // path.
        path.replace(u'\\', u'/');
        oResolved = ResolveInsideStorage(storage->LocalFolder, path);
        return !oResolved.isEmpty();
    }
    return false;
}

// Waits for the registry's lock, so a ResolveDatabaseURL that is using this client finishes before
// the members of this class are destroyed.
TDBAccess::~TDBAccess()
{
    Unregister(this);
}

// Stores the configuration and asks the database nothing. Stations, storages and attribute lists
// are empty until LoadConfiguration or ReloadConfig has run, and the getters that clone a list
// need one of these to have come first.
TDBAccess::TDBAccess(IInstanceData* iInstance, const TDBAccessConfig& iConfig, bool iPersistentBackend, TDeferLoad)
    : fInstance(iInstance), fConfig(iConfig.Copy()), fPersistentBackend(iPersistentBackend)
{
}

// Loading creates a backend, and a base constructor runs before the child's own fields exist, so
// the load cannot happen here.
TDBAccess::TDBAccess(IInstanceData* iInstance, const TDBAccessConfig& iConfig, bool iPersistentBackend)
    : TDBAccess(iInstance, iConfig, iPersistentBackend, TDeferLoad{})
{
    // A child that creates its backends from fields of its own calls LoadConfiguration itself.
}

Ref<IDBBackend> TDBAccess::GetBackend()
{
    // Without a persistent backend each call gets one of its own, with no lock taken. Otherwise
    // one backend is created on first use and shared from then on.
    if (!fPersistentBackend)
        return CreateBackend();
    // fLock has to be a recursive mutex: GetSubPlaylists and GetPermissions hold it when they come
    // through here, and SavePlaylistEx holds it while the filename translation takes it again.
    std::lock_guard lock(fLock);
    if (!fCachedBackend)
        fCachedBackend = CreateBackend();
    return fCachedBackend;
}

// Lock order: the registry's lock before a client's own lock, never the other way round.
// Resolving a "dbserver:" name holds the registry's lock while it reads a client's storages
// (under that client's lock); so a reload reads its configuration under its own lock and
// enters the registry only after letting that lock go.
void TDBAccess::ReloadConfig()
{
    QString id;
    {
        std::lock_guard lock(fLock);
        ReadConfiguration();
        id = fDatabaseID;
    }
    Register(this, id);
}

// For the first load, before the client is shared: it reads without fLock, and only Register makes
// the client visible to other threads through the registry.
void TDBAccess::LoadConfiguration()
{
    ReadConfiguration();
    Register(this, fDatabaseID);
}

// The order of the steps matters: the database ID from /config goes into the storage locations,
// and the stations must be known before their rules are asked for. It uses a backend of its own,
// not the cached one.
void TDBAccess::ReadConfiguration()
{
    Ref<IDBBackend> backend = CreateBackend();
    const auto ask = [&](const QString& iPath) {
        TDBRequest request;
        request.Method = u"GET"_s;
        request.Document = iPath;
        return backend->ProcessRequest(request);
    };
    Ref<IPersistentObject> config = ask(u"/config"_s)->AsObject();
    fDatabaseID = config->FindString(u"dbid"_s, {});
    fDatabaseUniqueID = u"SendalonDB:%1"_s.arg(fDatabaseID);
    // The value is brought into 1 to 7: a missing one counts as 1, text that is no number reads as
    // 0 and becomes 1, and "9" becomes 7.
    fFirstDayOfWeek = std::clamp(int(config->FindString(u"FirstDayOfWeek"_s, u"1"_s).toInt()), 1, 7);

    // Emptied first, because a reload replaces the list and must not add to it.
    fStations.clear();
    Ref<IPersistentArray> stations = ask(u"/stations"_s)->AsArray();
    for (int i = 0; i < stations->GetCount(); ++i) {
        Ref<IPersistentObject> s = stations->GetItem(i)->AsObject();
        fStations.push_back({s->FindString(u"ID"_s, {}), s->FindString(u"Name"_s, {})});
    }
    fStorages.clear();
    Ref<IPersistentArray> storages = ask(u"/storages"_s)->AsArray();
    for (int i = 0; i < storages->GetCount(); ++i) {
        Ref<IPersistentObject> s = storages->GetItem(i)->AsObject();
        TDBStorageInfo info;
        info.ID = s->FindString(u"ID"_s, {});
        info.Name = s->FindString(u"Name"_s, {});
        info.Description = s->FindString(u"Description"_s, {});
        // A location set for this client has precedence over the one the database names, both for
        // the local folder and for the location used in filenames.
        const QString override = fConfig.OverrideLocations ? fConfig.OverrideLocations->GetValue(info.ID) : QString();
        const QString location = s->FindString(u"DefaultLocation"_s, {});
        const QString folder = override.isEmpty() ? location : override;
        // LocalFolder is kept even when names are given out as "dbserver:" references, because
        // ResolveDatabaseURL needs the real folder behind them. It stays empty for locations that
        // are not local.
        info.LocalFolder = folder.isEmpty() || GetFileLocationKind(folder) != flkLocal ? QString()
                           : folder.endsWith(u'/')                                   ? folder
                                                                                    : folder + u'/';
        // Location is the text put in front of a relative path. The override comes first, then the
        // "dbserver:" form, then the default: with ID "MAIN" and storage "3" the second gives
        // "dbserver:MAIN:3:". The closing "/" or ":" is needed because the translations join
        // without a separator, and without it "/srv/music" would also claim "/srv/music2/a.mp3".
        if (!override.isEmpty())
            info.Location = override.endsWith(u'/') ? override : override + u'/';
        else if (fConfig.UseDBServerURLs)
            info.Location = u"dbserver:%1:%2:"_s.arg(fDatabaseID, info.ID);
        else if (!location.isEmpty())
            info.Location = location.endsWith(u'/') ? location : location + u'/';
        // An empty location would be "/", the whole file system: every local name would map to
        // this storage and every file would pass the storage checks. The storage stays listed
        // without a location (its names are not translated, nothing is uploaded into it).
        if (folder.isEmpty() && info.Location.isEmpty())
            if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
                log->Log(lcError,
                         u"%1: storage %2 (%3) has no location; its files cannot be reached"_s.arg(
                             fConfig.DatabaseCaption, info.ID, info.Name));
        // These two are stored as configured, without a closing "/"; TranslateFilenamesForward
        // adds it when it builds the names.
        info.BackupLocation = fConfig.BackupLocations ? fConfig.BackupLocations->GetValue(info.ID) : QString();
        info.CacheLocation = fConfig.CacheLocations ? fConfig.CacheLocations->GetValue(info.ID) : QString();
        fStorages[info.ID] = info;
    }
    // Gives back a list in every case: a missing or empty value leaves the new list as created, so
    // the getters can clone it without a test.
    const auto attributes = [&](const QString& iName) {
        Ref<IStandardAttributes> list = NewStandardAttributeList(fInstance);
        const QString xml = config->FindString(iName, {});
        if (!xml.isEmpty())
            try {
                Ref<ISXMLDocument> document = CreateXMLDocFromXML(xml);
                if (Ref<ISXMLNode> root = document->GetDocumentElement())
                    QueryRef<ISerializable>(list)->LoadFromXML(root.get());
            } catch (const std::exception&) {
                // A stored list that cannot be read leaves what was read of it.
            }
        return list;
    };
    fStandardAttributes = attributes(u"StandardAttributes"_s);
    fPlaylistStandardAttributes = attributes(u"PlaylistAttributes"_s);

    // A rule list that cannot be read is left out (and logged): the hour still plays, only
    // without those transitions.
    const auto rules = [&](const QString& iJSON, const QString& iWhere) -> Ref<IAutoMixRuleList> {
        // No stored rules is the normal case and is not logged; the empty reference tells the
        // caller that there is no list.
        if (iJSON.isEmpty())
            return {};
        try {
            Ref<IPersistentStorage> parsed = JSONToPersistentStorage(iJSON);
            if (!parsed || parsed->GetType() != ptObject)
                throw Exception(u"not a JSON object"_s);
            Ref<IAutoMixRuleList> list(Create<TAutoMixRuleList>(fInstance, true).get());
            QueryRef<ISerializable>(list)->Load(parsed.get());
            return list;
        } catch (const std::exception& e) {
            if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
                log->Log(lcWarning,
                         u"%1: AutoMix rules of %2 cannot be read: %3"_s.arg(fConfig.DatabaseCaption, iWhere,
                                                                             QString::fromUtf8(e.what())));
            return {};
        }
    };
    fAutoMixRules = rules(config->FindString(u"AutoMixRules"_s, {}), u"the database"_s);
    // The database-wide list is set even when none is stored or readable, since GetAutoMixRules
    // clones it without testing.
    if (!fAutoMixRules)
        fAutoMixRules = Ref<IAutoMixRuleList>(Create<TAutoMixRuleList>(fInstance, true).get());
    fStationAutoMixRules.clear();
    for (const TDBStationInfo& station : fStations) {
        TDBRequest request;
        request.Method = u"GET"_s;
        request.Document = u"/stations/%1/config"_s.arg(station.ID);
        request.Station = station.ID;
        Ref<IPersistentObject> values = backend->ProcessRequest(request)->AsObject();
        // A station without readable rules gets no entry, and GetAutoMixRules then answers with
        // the database's rules alone.
        if (Ref<IAutoMixRuleList> list = rules(values->FindString(u"AutoMixRules"_s, {}), u"station "_s + station.ID))
            fStationAutoMixRules[station.ID] = list;
    }
}

Ref<IStandardAttributes> TDBAccess::GetStandardAttributes()
{
    std::lock_guard lock(fLock);
    // A clone leaves the lock, not the list itself: the caller may change it or keep it across a
    // reload without touching the cached one.
    return QueryRef<IStandardAttributes>(fStandardAttributes->CloneList());
}

Ref<IStandardAttributes> TDBAccess::GetPlaylistStandardAttributes()
{
    std::lock_guard lock(fLock);
    return QueryRef<IStandardAttributes>(fPlaylistStandardAttributes->CloneList());
}

Ref<IAutoMixRuleList> TDBAccess::GetAutoMixRules(const QString& iStation)
{
    std::lock_guard lock(fLock);
    // Works on clones of both lists, because the merge below changes the one it appends to.
    Ref<ISerializableList> shared = QueryRef<ISerializableList>(fAutoMixRules)->CloneList();
    auto station = fStationAutoMixRules.find(iStation);
    if (station == fStationAutoMixRules.end())
        return QueryRef<IAutoMixRuleList>(shared);
    Ref<ISerializableList> result = QueryRef<ISerializableList>(station->second)->CloneList();
    // The station's own rules stand in front and the database's rules follow.
    result->Append(shared.get(), true);
    return QueryRef<IAutoMixRuleList>(result);
}

Ref<IPersistentStorage> TDBAccess::ProcessRequest(const QString& iMethod, const QString& iURL, IStrings* iParameters,
                                                  IPersistentStorage* iUpload, IProgressIndicator* iProgress)
{
    // For requests that do not belong to a particular station; the configured default station is
    // sent with them.
    return ProcessRequestForStation(iMethod, iURL, fConfig.DefaultStation, iParameters, iUpload, iProgress);
}

Ref<IPersistentStorage> TDBAccess::ProcessRequestForStation(const QString& iMethod, const QString& iURL, const QString& iStation,
                                                            IStrings* iParameters, IPersistentStorage* iUpload,
                                                            IProgressIndicator* iProgress)
{
    TDBRequest request;
    request.APIVersion = 1;
    request.Method = iMethod;
    request.Document = iURL;
    request.Station = iStation;
    // Parameters and upload may be null: callers here pass null for a request that has none. The
    // references hold what was passed for as long as the request exists.
    request.Parameters = Ref<IStrings>(iParameters);
    request.UploadDocument = Ref<IPersistentStorage>(iUpload);
    return GetBackend()->ProcessRequest(request, iProgress);
}

void TDBAccess::ReadPlaylistLogRows(const QString& iStation, IStrings* iParameters, const TDBPlaylistLogRowReceiver& iRow)
{
    TDBRequest request;
    request.APIVersion = 1;
    request.Method = QStringLiteral("GET");
    request.Document = QStringLiteral("/playlistlog");
    request.Station = iStation;
    request.Parameters = Ref<IStrings>(iParameters);
    // The rows go to the receiver instead of into a reply document, so a long log need not be
    // built up in memory here; the return value is therefore dropped.
    request.PlaylistLogRows = iRow;
    GetBackend()->ProcessRequest(request, nullptr);
}

std::vector<TDBStationInfo> TDBAccess::GetStations()
{
    std::lock_guard lock(fLock);
    // Returned as a copy made under the lock, so a reload cannot change the list while the caller
    // walks through it.
    return fStations;
}

std::vector<TDBStorageInfo> TDBAccess::GetStorages()
{
    std::vector<TDBStorageInfo> result;
    {
        std::lock_guard lock(fLock);
        for (const auto& [id, info] : fStorages)
            result.push_back(info);
    }
    // Sorted after the lock is released, on the copy. Compared as plain text "10" would come
    // before "2"; NaturalLess puts 2 first.
    std::sort(result.begin(), result.end(), [](const TDBStorageInfo& a, const TDBStorageInfo& b) { return NaturalLess(a.ID, b.ID); });
    return result;
}

// Hands out a copy, which stays valid when a reload empties fStorages. No value means an unknown
// ID, while a known storage may still have an empty location.
std::optional<TDBStorageInfo> TDBAccess::FindStorage(const QString& iID)
{
    std::lock_guard lock(fLock);
    auto found = fStorages.find(iID);
    if (found == fStorages.end())
        return std::nullopt;
    return found->second;
}

std::vector<TDBSubPlaylistInfo> TDBAccess::GetSubPlaylists()
{
    std::lock_guard lock(fLock);
    // Asked once and then kept. The lock is held during the request, so a second caller waits for
    // the first answer instead of asking again.
    if (!fCachedSubPlaylists) {
        std::vector<TDBSubPlaylistInfo> list;
        Ref<IPersistentArray> reply = ProcessRequest(u"GET"_s, u"/subplaylists"_s)->AsArray();
        for (int i = 0; i < reply->GetCount(); ++i) {
            Ref<IPersistentObject> o = reply->GetItem(i)->AsObject();
            list.push_back({o->FindString(u"Name"_s, {}), o->FindNumber(u"TargetDuration"_s, 0)});
        }
        // Set only when the whole reply has been read: if the request throws, the cache stays
        // empty and the next call tries again.
        fCachedSubPlaylists = list;
    }
    return *fCachedSubPlaylists;
}

Ref<IDBPermissions> TDBAccess::GetPermissions()
{
    std::lock_guard lock(fLock);
    if (!fCachedPermissions)
        fCachedPermissions = GetBackend()->GetPermissions();
    // The caller gets its own clone of the cached permissions. The temporary reference returned by
    // Clone lives to the end of this statement, long enough for the new reference to take hold of
    // the object.
    return Ref<IDBPermissions>(dynamic_cast<IDBPermissions*>(fCachedPermissions->Clone().get()));
}

// --- storage paths ---

QString TDBAccess::AdjustSingleFilenameForward(const QString& iFilename)
{
    // With storage 3 at "/srv/music/", "/storages/3/files/Pop/a.mp3" becomes
    // "/srv/music/Pop/a.mp3". Other names, unknown storages and storages without a location come
    // back unchanged.
    const auto m = StoragePathPattern().match(iFilename);
    if (!m.hasMatch())
        return iFilename;
    const auto storage = FindStorage(m.captured(1));
    if (!storage || storage->Location.isEmpty())
        return iFilename;
    return storage->Location + m.captured(2);
}

QString TDBAccess::AdjustSingleFilenameBackward(const QString& iFilename)
{
    std::lock_guard lock(fLock);
    // The reverse of AdjustSingleFilenameForward: "/srv/music/Pop/a.mp3" becomes
    // "/storages/3/files/Pop/a.mp3". The first storage whose location begins the name is taken.
    for (const auto& [id, storage] : fStorages) {
        const QString location = storage.Location;
        if (location.isEmpty() || !iFilename.startsWith(location))
            continue;
        // Both parts go in with one arg() call, so a "%1" or "%2" in a file's name is left as it
        // is.
        return u"/storages/%1/files/%2"_s.arg(id, iFilename.mid(location.size()));
    }
    // A name outside the storages is stored as it stands; one already in "/storages/" form is not
    // translated twice.
    return iFilename;
}

void TDBAccess::TranslateFilenamesForward(IPlaylistItem* iItem)
{
    if (!iItem || !iItem->IsFile())
        return;
    const auto m = StoragePathPattern().match(ItemFilename(iItem));
    if (!m.hasMatch())
        return;
    const auto storage = FindStorage(m.captured(1));
    if (!storage || storage->Location.isEmpty())
        return;
    const QString relative = m.captured(2);
    SetItemFilename(iItem, LocalPrefix(storage->Location) + relative);
    // Backup and cache copies lie under the same relative path as the file itself, each below its
    // own root. Without a root the field is cleared, so no old name from elsewhere remains; items
    // lacking the field are left alone.
    for (const auto& [field, root] : {std::pair{u"BackupFilename"_s, storage->BackupLocation},
                                      std::pair{u"CacheFilename"_s, storage->CacheLocation}})
        if (HasItemField(iItem, field))
            iItem->SetField(field, root.isEmpty() ? QString() : LocalPrefix(root) + relative);
}

void TDBAccess::TranslateFilenamesBackwards(IPlaylistItem* iItem)
{
    if (!iItem || !iItem->IsFile())
        return;
    SetItemFilename(iItem, AdjustSingleFilenameBackward(ItemFilename(iItem)));
    // These names hold for this client's configuration only. They are emptied before an item is
    // stored, and the forward translation builds them again on loading.
    for (const QString& field : {u"BackupFilename"_s, u"CacheFilename"_s})
        if (HasItemField(iItem, field))
            iItem->SetField(field, QString());
}

Ref<IPlaylistItem> TDBAccess::DeserializePlaylistItem(IPersistentObject* iObject)
{
    Ref<IPlaylistItem> item = FactoryOf(fInstance)->CreatePlaylistItemFromPersistentObject(iObject);
    // Marks the item as belonging to this database; SavePlaylistEx compares this mark to decide
    // whether the item keeps its database ID.
    item->SetDatabase(fDatabaseUniqueID);
    TraverseAll(item.get(), [&](IPlaylistItem* iEntry) { TranslateFilenamesForward(iEntry); });
    return item;
}

QString TDBAccess::GetStorageLocation(const QString& iID)
{
    const auto storage = FindStorage(iID);
    // An empty text can mean an unknown storage or one without a location; use FindStorage to tell
    // the two apart.
    return storage ? storage->Location : QString();
}

Ref<IPlaylistItem> TDBAccess::ReverseLookup(const QString& iFilename)
{
    // A lookup that fails for whatever reason, including a failed request, counts as "not found":
    // the caller gets an empty reference and no exception.
    try {
        const QString path = AdjustSingleFilenameBackward(iFilename);
        // A name that did not translate lies in no storage of this database, so the request is
        // spared.
        if (!path.startsWith(u"/storages/"_s))
            return {};
        Ref<IPersistentStorage> reply =
            ProcessRequest(u"GET"_s, u"/items"_s, Params({{u"filename"_s, path}, {u"icons"_s, u"true"_s}}).get());
        // A hit comes as a single object; another type of reply means that no item has this file.
        if (reply->GetType() != ptObject)
            return {};
        std::lock_guard lock(fLock);
        return DeserializePlaylistItem(reply->AsObject().get());
    } catch (const std::exception&) {
        return {};
    }
}

void TDBAccess::DeleteFile(const QString& iFilename)
{
    // Only local files can be removed here; URLs and "dbserver:" references are refused before the
    // file system is touched.
    if (GetFileLocationKind(iFilename) != flkLocal)
        throw Exception(u"Cannot access %1 from here"_s.arg(iFilename));
    // The entry removed is the one the name leads to after "..", "." and the links of its
    // folders are resolved; that entry, not the name's text, must lie in a storage folder.
    const QFileInfo named(QDir::cleanPath(QFileInfo(iFilename).absoluteFilePath()));
    // The folder is resolved, the last part of the name is not: for a link to a file, the link is
    // what gets checked and removed, not its target. A folder that does not exist resolves to an
    // empty text and ends in the refusal below.
    const QString folder = QFileInfo(named.path()).canonicalFilePath();
    const QString resolved = folder.isEmpty() ? QString() : QDir::cleanPath(folder + u'/' + named.fileName());
    bool inside = false;
    if (!resolved.isEmpty() && named.fileName() != u".."_s && named.fileName() != u"."_s) {
        std::lock_guard lock(fLock);
        for (const auto& [id, storage] : fStorages) {
            if (storage.LocalFolder.isEmpty())
                continue;
            // The root is resolved like the folder above, so both sides are compared in the same
            // form. The "/" added to it keeps "/srv/music2/a.mp3" out of "/srv/music", and a root
            // of "/" is passed over because every path would lie in it.
            const QString root = QFileInfo(storage.LocalFolder).canonicalFilePath();
            if (!root.isEmpty() && root != u"/"_s && resolved.startsWith(root + u'/')) {
                inside = true;
                break;
            }
        }
    }
    if (!inside)
        throw Exception(
            TranslateText("The file %1 cannot be deleted because it is not located in one of the registered storages.").arg(iFilename));
    // Removes the resolved path that was checked, not the caller's text, so that check and removal
    // concern the same entry.
    QFile file(resolved);
    if (!file.remove())
        throw Exception(TranslateText("Error deleting %1: %2").arg(iFilename, file.errorString()));
}

bool TDBAccess::GetFileDate(const QString& iFilename, QDateTime& oDate)
{
    if (GetFileLocationKind(iFilename) != flkLocal)
        throw Exception(u"Cannot access %1 from here"_s.arg(iFilename));
    const QFileInfo info(iFilename);
    // A missing file is a normal answer: false, with oDate left as it was. A name that is not
    // local throws instead.
    if (!info.exists())
        return false;
    oDate = info.lastModified();
    return true;
}

// --- configuration values ---

Ref<IStrings> TDBAccess::GetAllConfigValues()
{
    return ObjectToValues(ProcessRequest(u"GET"_s, u"/config"_s).get());
}

QString TDBAccess::GetConfigValue(const QString& iName, const QString& iDefault)
{
    Ref<IPersistentStorage> reply = ProcessRequest(u"GET"_s, u"/config/"_s + iName);
    // The default stands in for replies that are not a string. A stored empty string is returned
    // as such, and request errors are passed on.
    return reply->GetType() == ptString ? reply->AsString()->GetValue() : iDefault;
}

void TDBAccess::SetConfigValue(const QString& iName, const QString& iValue)
{
    // Sent as an object with a single name, whereas SetStationConfigValue names the value in the
    // URL and uploads the bare string.
    Ref<IPersistentObject> upload = CreatePersistentObject();
    upload->SetString(iName, iValue);
    ProcessRequest(u"POST"_s, u"/config"_s, nullptr, upload.get());
}

Ref<IStrings> TDBAccess::GetAllStationConfigValues(const QString& iStation)
{
    return ObjectToValues(ProcessRequestForStation(u"GET"_s, u"/stations/%1/config"_s.arg(iStation), iStation).get());
}

QString TDBAccess::GetStationConfigValue(const QString& iStation, const QString& iName, const QString& iDefault)
{
    Ref<IPersistentStorage> reply = ProcessRequestForStation(u"GET"_s, u"/stations/%1/config/%2"_s.arg(iStation, iName), iStation);
    return reply->GetType() == ptString ? reply->AsString()->GetValue() : iDefault;
}

void TDBAccess::SetStationConfigValue(const QString& iStation, const QString& iName, const QString& iValue)
{
    ProcessRequestForStation(u"PUT"_s, u"/stations/%1/config/%2"_s.arg(iStation, iName), iStation, nullptr,
                             CreatePersistentString(iValue).get());
}

// --- items ---

Ref<IPersistentArray> TDBAccess::GetPlaylistItemDataMulti(const QStringList& iIDs, bool iWithIcons, IProgressIndicator* iProgress)
{
    Ref<IPersistentArray> result = CreatePersistentArray();
    // Without this, an empty list would go out as an empty "ids" filter instead of asking for
    // nothing.
    if (iIDs.isEmpty())
        return result;
    Ref<IPersistentArray> reply =
        ProcessRequest(u"GET"_s, u"/items"_s,
                       Params({{u"ids"_s, iIDs.join(u',')}, {u"icons"_s, iWithIcons ? u"true"_s : u"false"_s}}).get(), nullptr,
                       iProgress)
            ->AsArray();
    // Indexed by ID, so the result does not depend on the order in which the server answers.
    std::map<QString, Ref<IPersistentStorage>> byID;
    for (int i = 0; i < reply->GetCount(); ++i) {
        Ref<IPersistentObject> o = reply->GetItem(i)->AsObject();
        byID[o->FindString(u"DatabaseID"_s, {})] = Ref<IPersistentStorage>(o.get());
    }
    // The caller's order, repeated IDs repeated; IDs the database does not hold left out.
    for (const QString& id : iIDs)
        if (auto found = byID.find(id.trimmed()); found != byID.end())
            result->Add(found->second);
    return result;
}

Ref<IPersistentArray> TDBAccess::GetPlaylistItemDataAll(bool iWithIcons, IProgressIndicator* iProgress)
{
    return ProcessRequest(u"GET"_s, u"/items"_s, Params({{u"icons"_s, iWithIcons ? u"true"_s : u"false"_s}}).get(), nullptr,
                          iProgress)
        ->AsArray();
}

Ref<IPlaylistItem> TDBAccess::CreatePlaylistItem(const QString& iID, bool iExternal)
{
    // A database ID is part of the URL, and a missing item shows as an error of the request. An
    // external ID is a search filter, so a missing item shows as an empty list and needs the test
    // below.
    if (!iExternal)
        return DeserializePlaylistItem(ProcessRequest(u"GET"_s, u"/items/"_s + iID)->AsObject().get());
    if (iID.isEmpty())
        throw Exception(u"External ID must not be empty"_s);
    // The limit keeps the reply to one item; should several carry the same external ID, the first
    // one sent is used.
    Ref<IPersistentArray> reply =
        ProcessRequest(u"GET"_s, u"/items"_s, Params({{u"externalid"_s, iID}, {u"limit"_s, u"1"_s}}).get())->AsArray();
    if (reply->GetCount() == 0) {
        // The message names the ID: a caller shows it, and "Not found" alone says nothing.
        const QString message = u"External ID %1 not found"_s.arg(iID);
        throw EDBBackendException(404, message, message);
    }
    return DeserializePlaylistItem(reply->GetItem(0)->AsObject().get());
}

Ref<IPlaylist> TDBAccess::TemporaryPlaylistOf(IPersistentArray* iDocuments)
{
    Ref<IPlaylist> result = FactoryOf(fInstance)->CreateTemporaryPlaylist();
    // The update scope spans all the additions, so they count as one change of the playlist and
    // not one per item.
    TUpdateScope update(*result->GetImplementor());
    for (int i = 0; i < iDocuments->GetCount(); ++i)
        result->Add(DeserializePlaylistItem(iDocuments->GetItem(i)->AsObject().get()).get());
    return result;
}

Ref<IPlaylist> TDBAccess::CreatePlaylistItemMulti(const QStringList& iIDs, bool iWithIcons, IProgressIndicator* iProgress)
{
    return TemporaryPlaylistOf(GetPlaylistItemDataMulti(iIDs, iWithIcons, iProgress).get());
}

Ref<IPlaylist> TDBAccess::CreatePlaylistItemAll(bool iWithIcons, IProgressIndicator* iProgress)
{
    return TemporaryPlaylistOf(GetPlaylistItemDataAll(iWithIcons, iProgress).get());
}

void TDBAccess::UpdatePlaylistItems(IPlaylist* iItems, IProgressIndicator* iProgress)
{
    // Names are translated on a clone; the caller's playlist keeps its local filenames and stays
    // playable.
    Ref<IPlaylist> copy = QueryRef<IPlaylist>(iItems->Clone());
    {
        TReadScope read(*copy->GetImplementor());
        for (int i = 0; i < copy->GetCount(); ++i)
            TraverseAll(copy->GetItem(i).get(), [&](IPlaylistItem* iEntry) { TranslateFilenamesBackwards(iEntry); });
    }
    Ref<IPersistentArray> items;
    // A saved playlist without an "Items" array is uploaded as an empty array, so the request
    // still has a body of the expected type.
    if (!copy->Save(0)->AsObject()->FindArray(u"Items"_s, items))
        items = CreatePersistentArray();
    ProcessRequest(u"POST"_s, u"/items"_s, nullptr, items.get(), iProgress);
}

Ref<IPlaylistItem> TDBAccess::LookupByID(const QString& iID)
{
    // The option decides whether iID is read as the database's own ID or as an external one.
    return CreatePlaylistItem(iID, fConfig.Options.Contains(dboUseExternalIDs));
}

QString TDBAccess::AddPlaylistItem(IPlaylistItem* iItem, const QString& iFolder)
{
    // The clone gets the storage form of the filenames, the caller's item keeps the local form and
    // is not given the new ID; that is the return value.
    Ref<IPlaylistItem> copy = QueryRef<IPlaylistItem>(iItem->Clone());
    TraverseAll(copy.get(), [&](IPlaylistItem* iEntry) { TranslateFilenamesBackwards(iEntry); });
    const QString id = ProcessRequest(u"POST"_s, u"/items"_s, nullptr, copy->Save(0).get())->AsString()->GetValue();
    // Filing is a second request, possible only once the first has returned the ID. "unsorted" is
    // no real folder, so an item meant for it is simply not filed.
    if (!iFolder.isEmpty() && iFolder != u"unsorted"_s)
        ProcessRequest(u"POST"_s, u"/folders/%1/items"_s.arg(iFolder), Flag(u"add"_s).get(), SingleString(id).get());
    return id;
}

void TDBAccess::UpdatePlaylistItem(IPlaylistItem* iItem)
{
    Ref<IPlaylistItem> copy = QueryRef<IPlaylistItem>(iItem->Clone());
    TraverseAll(copy.get(), [&](IPlaylistItem* iEntry) { TranslateFilenamesBackwards(iEntry); });
    // The item's own database ID selects the entry to overwrite, so it must already have been
    // stored in this database.
    ProcessRequest(u"PUT"_s, u"/items/"_s + iItem->GetDatabaseID(), nullptr, copy->Save(0).get());
}

QString TDBAccess::DeletePlaylistItem(const QString& iID)
{
    Ref<IPersistentObject> reply = ProcessRequest(u"DELETE"_s, u"/items/"_s + iID)->AsObject();
    // Returns the name of the item's file in local form, so that the caller can decide about the
    // file; it is not deleted here. The text is empty when the reply names no file.
    return AdjustSingleFilenameForward(reply->FindString(u"Filename"_s, {}));
}

// --- hour playlists ---

Ref<IPlaylist> TDBAccess::GetPlaylist(const QDateTime& iSlot, const QString& iStation, int iSubPlaylist,
                                      Ref<IPlaylistVersionInfo>& oVersionInfo)
{
    Ref<IPersistentObject> reply = ProcessRequestForStation(u"GET"_s, HourPath(iSlot, iSubPlaylist), iStation)->AsObject();
    Ref<IPlaylist> playlist = FactoryOf(fInstance)->CreatePlaylist();
    playlist->Load(reply.get());
    {
        // Taken once for the whole walk; the translation of each entry takes it again inside.
        std::lock_guard lock(fLock);
        TReadScope read(*playlist->GetImplementor());
        for (int i = 0; i < playlist->GetCount(); ++i)
            TraverseAll(playlist->GetItem(i).get(), [&](IPlaylistItem* iEntry) {
                // Entries without a database ID, such as plain files, get no mark, since they do
                // not stand for an item of this database.
                if (!iEntry->GetDatabaseID().isEmpty())
                    iEntry->SetDatabase(fDatabaseUniqueID);
                TranslateFilenamesForward(iEntry);
            });
    }
    // Replaces whatever the caller had in oVersionInfo. Without a stamp in the reply it stays a
    // fresh, unloaded one, but it is not null.
    oVersionInfo = Create<TPlaylistVersionInfo>(fInstance);
    Ref<IPersistentObject> stamp;
    if (reply->FindObject(u"VersionInfo"_s, stamp))
        oVersionInfo->Load(stamp.get());
    // Only the main playlist, number 0, is tied to the clock. The base time is the full hour: a
    // slot of 14:37 gives 14:00.
    if (iSubPlaylist == 0)
        playlist->SetBaseTime(QDateTimeToDateTime(QDateTime(iSlot.date(), QTime(iSlot.time().hour(), 0))));
    return playlist;
}

Ref<IPlaylistVersionInfo> TDBAccess::GetPlaylistVersionInfo(const QString& iStation, const QDateTime& iSlot, int iSubPlaylist)
{
    Ref<IPlaylistVersionInfo> result = Create<TPlaylistVersionInfo>(fInstance);
    // Fetches the stamp alone, so a caller can see whether an hour has changed without loading its
    // items.
    result->Load(ProcessRequestForStation(u"GET"_s, HourPath(iSlot, iSubPlaylist) + u"/versioninfo"_s, iStation).get());
    return result;
}

void TDBAccess::SavePlaylistEx(const QString& iStation, const QDateTime& iSlot, int iSubPlaylist, IPlaylist* iData,
                               IPlaylistVersionInfo* iVersionInfo, bool iForce)
{
    // Marks and filenames are changed on a clone, because the caller usually goes on working with
    // the original.
    Ref<IPlaylist> copy = QueryRef<IPlaylist>(iData->Clone());
    // Refers to the caller's own stamp, so loading the reply further down updates it for the next
    // save. A null stamp is replaced by an empty one that is dropped at the end.
    Ref<IPlaylistVersionInfo> stamp(iVersionInfo);
    if (!stamp)
        stamp = Create<TPlaylistVersionInfo>(fInstance);
    {
        std::lock_guard lock(fLock);
        TReadScope read(*copy->GetImplementor());
        for (int i = 0; i < copy->GetCount(); ++i)
            TraverseAll(copy->GetItem(i).get(), [&](IPlaylistItem* iEntry) {
                // Items of other databases are stored as plain items.
                if (iEntry->GetDatabase() != fDatabaseUniqueID) {
                    iEntry->SetDatabase({});
                    iEntry->SetDatabaseID({});
                }
                TranslateFilenamesBackwards(iEntry);
            });
    }
    Ref<IPersistentObject> upload = copy->Save(0)->AsObject();
    upload->SetValue(u"VersionInfo"_s, stamp->Save(0));
    // Without iForce no parameters are sent, and the stamp uploaded with the playlist is what the
    // server has to judge the save by.
    Ref<IStrings> parameters = iForce ? Params({{u"force"_s, u"true"_s}}) : Ref<IStrings>();
    Ref<IPersistentStorage> reply =
        ProcessRequestForStation(u"PUT"_s, HourPath(iSlot, iSubPlaylist), iStation, parameters.get(), upload.get());
    stamp->Load(reply.get());

    // Reached only when the save succeeded, since a failed request throws before. Other stations
    // of the network learn the hour and its new stamp; an instance of another class sends nothing.
    if (auto* instance = dynamic_cast<TInstanceData*>(fInstance)) {
        Ref<IPersistentObject> message = CreatePersistentObject();
        message->SetString(u"Database"_s, fDatabaseID);
        message->SetString(u"Slot"_s, DBDateTimeText(iSlot));
        message->SetNumber(u"SubPlaylist"_s, iSubPlaylist);
        message->SetValue(u"VersionInfo"_s, stamp->Save(0));
        instance->SendNetworkMessage(u"DB_PLAYLIST_CHANGE"_s, message.get());
    }
}

void TDBAccess::SavePlaylist(const QString& iStation, const QDateTime& iSlot, int iSubPlaylist, IPlaylist* iData)
{
    // Saves without a stamp and with force, for callers that do not track versions.
    SavePlaylistEx(iStation, iSlot, iSubPlaylist, iData, nullptr, true);
}

Ref<IStrings> TDBAccess::GetPlaylistAttributes(const QString& iStation, const QDateTime& iSlot)
{
    // Attributes belong to the hour as a whole and are kept with sub-playlist 0.
    return ObjectToValues(ProcessRequestForStation(u"GET"_s, HourPath(iSlot, 0) + u"/attributes"_s, iStation).get());
}

void TDBAccess::SavePlaylistAttributes(const QString& iStation, const QDateTime& iSlot, IStrings* iAttributes)
{
    Ref<IPersistentObject> upload = CreatePersistentObject();
    // Every value is uploaded as a string, also one that GetPlaylistAttributes had turned from
    // another type into JSON text.
    for (int i = 0; i < iAttributes->GetCount(); ++i)
        upload->SetString(iAttributes->GetName(i), iAttributes->GetValueFromIndex(i));
    ProcessRequestForStation(u"PUT"_s, HourPath(iSlot, 0) + u"/attributes"_s, iStation, nullptr, upload.get());
}

void TDBAccess::AutoUpdateAdvertising(const QString& iStation, int iSubPlaylist, const QDateTime& iFirstHour,
                                      int iNumHours)
{
    if (iNumHours <= 0)
        return;
    TAdvertisingRefreshRunMaker maker;
    {
        // Copied out under the lock, so the hours below, each with its own requests, run without
        // holding it.
        std::lock_guard lock(gRefresherLock);
        maker = gRefreshRunMaker;
    }
    // One run for all the hours: the campaigns, the station's blocks and the spots are read
    // once for the call, not once per hour.
    std::unique_ptr<IAdvertisingRefreshRun> run = maker ? maker(fInstance) : nullptr;
    if (!run)
        throw Exception(TranslateText("Advertising is not available"));
    ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr;
    QDateTime slot = iFirstHour;
    // Steps by 3600 seconds, so the run crosses midnight by itself: four hours from 22:00 cover
    // 22, 23, 0 and 1 o'clock.
    for (int hour = 0; hour < iNumHours; ++hour, slot = slot.addSecs(3600)) {
        Ref<IPlaylistVersionInfo> version;
        Ref<IPlaylist> playlist = GetPlaylist(slot, iStation, iSubPlaylist, version);
        int inspected = 0, changed = 0;
        QStringList errors;
        run->Refresh(playlist.get(), inspected, changed, errors);
        // Short date and long time ("tt": the formatter reads a longer run of "t" as several times).
        const QString when = FormatDateTimeEx(u"ddddd tt"_s, true, QDateTimeToDateTime(slot));
        if (log) {
            for (const QString& error : errors)
                log->Log(lcError, when + u": "_s + error);
            // The translated text serves as a printf format, so a translation must keep both %d,
            // in this order and with no other placeholder.
            const QByteArray format = TranslateText("Advertising containers inspected: %d, changed: %d").toUtf8();
            log->Log(lcInfo, when + u": "_s + QString::asprintf(format.constData(), inspected, changed));
        }
        // Hours without a change are not written back, which keeps their stamp and avoids a
        // needless change message.
        if (changed > 0)
            SavePlaylist(iStation, slot, iSubPlaylist, playlist.get());
    }
}

Ref<IPlaylist> TDBAccess::GeneratePlaylist(const QString& iStation, const QString& iTemplateID,
                                           const QString& iMusicTemplateID, const QString& iTransitionTemplateID,
                                           double iTargetDuration)
{
    TPlaylistGeneratorFactory factory;
    {
        // The factory is copied under the lock and used after it, so a long generation does not
        // block SetPlaylistGeneratorFactory.
        std::lock_guard lock(gGeneratorLock);
        factory = gGeneratorFactory;
    }
    if (!factory)
        throw Exception(TranslateText("Playlist generation is not available"));
    // The seasons come from the station's configuration values and are read anew for every call.
    Ref<IStrings> values = GetAllStationConfigValues(iStation);
    const TDBSeasonConfigArray seasons = LoadSeasonConfigs(values.get());
    // The zero date stands in for a slot, because a single playlist is generated from its
    // templates and not for an hour on the air.
    const QDateTime zeroSlot = DateTimeToQDateTime(0);
    // Owned here, so a run that fails is freed as well as one that succeeds.
    std::unique_ptr<IDBPlaylistGenerator> generator = factory(fInstance, this, iStation, zeroSlot, seasons, {});
    // The factory may be installed and still decline to make a generator; the caller sees the same
    // message as with no factory.
    if (!generator)
        throw Exception(TranslateText("Playlist generation is not available"));
    return generator->GenerateSinglePlaylist(iTemplateID, iMusicTemplateID, iTransitionTemplateID, zeroSlot,
                                             iTargetDuration, nullptr);
}

// --- folders ---

Ref<IPersistentArray> TDBAccess::GetFolders(const QString& iParent)
{
    // An empty parent sends no filter at all, which is a different request from "parent=" with an
    // empty value.
    Ref<IStrings> parameters = iParent.isEmpty() ? Ref<IStrings>() : Params({{u"parent"_s, iParent}});
    return ProcessRequest(u"GET"_s, u"/folders"_s, parameters.get())->AsArray();
}

QString TDBAccess::CreateFolder(const QString& iName, const QString& iParent)
{
    Ref<IPersistentObject> upload = CreatePersistentObject();
    upload->SetString(u"Name"_s, iName);
    upload->SetString(u"Parent"_s, iParent);
    // The result is the new folder's ID, ready to be used as iFolder or iParent in the other
    // calls; it is empty if the reply holds none.
    return ProcessRequest(u"POST"_s, u"/folders"_s, nullptr, upload.get())->AsObject()->FindString(u"ID"_s, {});
}

Ref<IPlaylist> TDBAccess::GetFolderContent(const QString& iID)
{
    Ref<IPersistentArray> reply =
        ProcessRequest(u"GET"_s, u"/items"_s, Params({{u"folder"_s, iID}, {u"icons"_s, u"true"_s}}).get())->AsArray();
    // An ordinary playlist, unlike the temporary ones that TemporaryPlaylistOf makes, filled in
    // the order of the reply.
    Ref<IPlaylist> result = FactoryOf(fInstance)->CreatePlaylist();
    TUpdateScope update(*result->GetImplementor());
    for (int i = 0; i < reply->GetCount(); ++i)
        result->Add(DeserializePlaylistItem(reply->GetItem(i)->AsObject().get()).get());
    return result;
}

void TDBAccess::AddItemToFolder(const QString& iItem, const QString& iFolder)
{
    // Adding, moving and emptying share one URL and differ in the flag alone, so a wrong word here
    // changes what happens to the folder.
    ProcessRequest(u"POST"_s, u"/folders/%1/items"_s.arg(iFolder), Flag(u"add"_s).get(), SingleString(iItem).get());
}

void TDBAccess::MoveItemToFolder(const QString& iItem, const QString& iFolder)
{
    ProcessRequest(u"POST"_s, u"/folders/%1/items"_s.arg(iFolder), Flag(u"move"_s).get(), SingleString(iItem).get());
}

void TDBAccess::DeleteAllItemsFromFolder(const QString& iFolder)
{
    // No IDs are uploaded: the flag applies to everything in the folder.
    ProcessRequest(u"POST"_s, u"/folders/%1/items"_s.arg(iFolder), Flag(u"deleteall"_s).get());
}

// --- import ---

Ref<IPlaylistItem> TDBAccess::ImportFile(const QString& iLocalFilename, IPlaylistItem* iItem, const QString& iStation,
                                         const QString& iFolder, const QString& iReplaceID,
                                         IDBImportSettings* iSettings, IProgressIndicator* iProgress)
{
    Ref<IProgressIndicator> progress(iProgress);
    // Supplies an indicator when the caller passed null, so the steps below need not test for one.
    EnsureProgressIndicator(progress);
    Ref<IProgressIndicatorAccess> task = progress->StartProgress();
    Ref<IDBImportSettings> settings(iSettings);
    if (!iFolder.isEmpty()) {
        // The folder's settings are loaded over a clone, so the settings object the caller passed
        // can be used again for another folder.
        settings = settings ? QueryRef<IDBImportSettings>(settings->Clone()) : NewImportSettings(fInstance);
        settings->LoadForFolder(this, iStation, iFolder);
    } else if (!settings) {
        settings = NewImportSettings(fInstance);
    }
    Ref<IPlaylistItem> item(iItem);
    if (!item)
        item = ReadFileItem(fInstance, iLocalFilename);
    // An unknown type in the settings means "leave it": the item then keeps the type it was read
    // with.
    if (const TPlaylistItemType type = settings->GetItemType(); type != pitUnknown)
        item->SetItemType(type);

    // Declared at this level because the upload below reads the encoded file from it; in the inner
    // block the folder would be gone before the upload starts.
    TTranscodeFolder transcoded;
    // The item's filename is what gets uploaded. When the caller passes an item, iLocalFilename is
    // not read at all.
    QString source = ItemFilename(item.get());
    if (const TTranscodeCondition condition = settings->GetTranscodeCondition(); condition != tcNever) {
        Ref<IFileEncoder> encoder = NewFileEncoder(fInstance);
        Ref<IFileEncoderSettings> format = settings->GetTranscodeSettings();
        IFilePlaylistItem* file = item->AsFile();
        // An item that is no file, or whose audio cannot be opened, ends the import here. With the
        // condition set to tcNever the audio is not opened, so this does not apply.
        Ref<IFileData> data = file ? file->CreateFileData(apImport) : Ref<IFileData>();
        if (!data)
            throw Exception(u"Cannot read %1"_s.arg(source));
        if (encoder->MustTranscode(format.get(), data.get(), condition)) {
            // The encoder adds the target format's extension to the name.
            QString encoded = transcoded.Create() + u"/"_s + QFileInfo(source).completeBaseName();
            Ref<IProgressIndicator> step = task->CreateProgressIndicator(TranslateText("Transcode audio"), true, acNever);
            encoder->EncodeFileData(format.get(), data.get(), encoded, step.get());
            // Lets go of the source audio as soon as the encoding is done; from here on the
            // encoded file is the source.
            data.reset();
            source = encoded;
            // The stored item names the stored file; the item the caller gave keeps its own.
            if (item.get() == iItem)
                item = QueryRef<IPlaylistItem>(item->Clone());
            SetItemFilename(item.get(), source);
        }
    }
    // The target is relative to the storage: subfolder "Pop" and source "/srv/in/a.wav" give
    // "Pop/a.wav", an empty subfolder gives "a.wav". Since it is built from source, a transcoded
    // file is stored with its new extension.
    QString target = ExpandStorageFolder(fInstance, settings->GetStorageSubfolder());
    if (!target.isEmpty() && !target.endsWith(u'/'))
        target += u'/';
    target += QFileInfo(source).fileName();
    Ref<IProgressIndicator> upload = task->CreateProgressIndicator(TranslateText("Upload file"), true, acNever);
    // The transcode folder is removed when this method returns, so the file must have been read
    // completely by the end of this call.
    Ref<IPlaylistItem> stored = UploadFile(source, item.get(), settings->GetStorage(), target, iFolder, iReplaceID,
                                           settings->GetOverwritePolicy(), upload.get());
    task->SetResult(TranslateText("Imported, ID: %1").arg(stored->GetDatabaseID()));
    return stored;
}

Ref<IPlaylistItem> TDBAccess::UploadFile(const QString& iLocalFilename, IPlaylistItem* iItem, const QString& iStorage,
                                         const QString& iFilename, const QString& iFolder, const QString& iReplaceID,
                                         TDBOverwritePolicy iPolicy, IProgressIndicator* iProgress)
{
    QFile file(iLocalFilename);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(u"Cannot open %1: %2"_s.arg(iLocalFilename, file.errorString()));
    // The file is a local object that closes on return; the stream call gets a borrowed pointer
    // and must be done with it by then.
    return UploadFileFromStream(&file, 0, iItem, iStorage, iFilename, iFolder, iReplaceID, iPolicy, iProgress);
}
