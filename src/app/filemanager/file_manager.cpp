/*
 * Turns a file name or URL into file data, sharing one child among opens of the same name, size
 * and date. CreateFileDataForFile rewrites the name, finds its kind, measures a local file and
 * looks its key up in a process-wide table; the first request creates the child outside the lock
 * while later ones wait. The caller gets a wrapper holding one counted use, which its destructor
 * gives back through ReleaseFileData; the last use takes the entry away. A monitored wrapper also
 * checks its file through delayed messages and tells its observers once a change has settled.
 */
#include "app/filemanager/file_manager.h"

#include "app/filecache/cached_file_data.h"
#include "app/filemanager/file_manager_remote.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/model/instance_data.h"
#include "classes/threads/message_types.h"
#include "classes/texts/time_text.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sys/vfs.h>

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace {

const QString kMainPart = QStringLiteral("Sendalon");
const QString kSection = QStringLiteral("FileManagement");

// One version of one file, shared by every file data made for its key. An entry is in flight
// from its insertion until its child exists or its creation has failed; meanwhile the table's
// lock is free and later requests for the key wait on the table's condition.
struct TCacheEntry {
    // Null until Ready is set, so code walking the table must test Ready before using it.
    Ref<IFileData> FileData;
    TDateTime Created = 0;
    // Size and date as measured by the open that inserted the entry; both stay 0 for anything but
    // a local file.
    std::int64_t OrigSize = 0;
    TDateTime OrigDate = 0;
    // One use per wrapper handed out. It is 0 while the entry is in flight: the creator sets it to
    // 1 on success and each later sharer adds its own.
    int RefCount = 0;
    // Set under the table's lock together with FileData and RefCount, and never cleared again.
    // Exactly one of Ready and Failed ends the in-flight state.
    bool Ready = false;
    bool Failed = false;
    // The creator's exception, raised again in the creator and in each request that was waiting
    // for this entry.
    std::exception_ptr Error;
};

// Mutex guards both maps and the fields of their entries. Changed is one condition for all keys,
// so a waiter may be woken by another file's creation and has to test its own entry again.
struct TFileManagerCache {
    std::mutex Mutex;
    std::condition_variable Changed;
    // Entries are held by shared pointer because a waiter or the creator still reads its entry
    // after a failure has erased it from the map.
    std::map<QString, std::shared_ptr<TCacheEntry>> Entries;
    // Entries whose child has failed (a broken download), still used by the players that had
    // opened them; the next open of the key gets a fresh child instead.
    std::multimap<QString, std::shared_ptr<TCacheEntry>> Retired;
};

// Whether the shared child can no longer serve a new user: its data raises, as a download that
// failed does. Taken under the table's lock; a child answers its size without I/O.
bool IsBroken(IFileData* iChild)
{
    try {
        iChild->GetSize();
        return false;
    } catch (...) {
        return true;
    }
}

// One table for the whole process, built on first use, so managers of different instances share
// children too.
TFileManagerCache& Cache()
{
    static TFileManagerCache cache;
    return cache;
}

// Guards gResolver only while it is copied or replaced; the resolver itself is called without this
// lock.
std::mutex gResolverMutex;
TDatabaseURLResolver gResolver;

// The last-write date-time, 0 when the system does not tell it.
TDateTime FileDate(const QFile& iFile)
{
    // The local-time conversions read the C library's time-zone state, whose own lock the
    // thread sanitizer cannot see; one conversion at a time costs nothing next to opening a file.
    static std::mutex conversion;
    std::lock_guard<std::mutex> hold(conversion);
    const QDateTime modified = QFileInfo(iFile).lastModified();
    return modified.isValid() ? QDateTimeToDateTime(modified) : TDateTime(0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void SetDatabaseURLResolver(TDatabaseURLResolver iResolver)
{
    std::lock_guard<std::mutex> hold(gResolverMutex);
    gResolver = std::move(iResolver);
}

// Pairs apply in order, each to the result of the one before, so a later pair can rewrite what an
// earlier one produced. The match is a case-sensitive prefix test. With "C:\Music" to
// "/srv/music", "C:\Music\a.mp3" leaves "\a.mp3", which becomes "/a.mp3" and gives
// "/srv/music/a.mp3".
QString ApplyPathReplacements(const TPathReplacementArray& iReplacements, const QString& iFilename)
{
    QString name = iFilename;
    for (const TPathReplacement& pair : iReplacements) {
        if (pair.FromPath.isEmpty() || !name.startsWith(pair.FromPath))
            continue;
        QString rest = name.mid(pair.FromPath.size());
        // A playlist written on a Windows machine names "C:\Music\a.mp3"; on a Linux root
        // the rest must use the root's delimiter or the file is never found.
        if (pair.FromPath.contains(QLatin1Char('\\')) && !pair.ToPath.contains(QLatin1Char('\\')))
            rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
        name = pair.ToPath + rest;
    }
    return name;
}

QString FileManagerCacheKey(const QString& iFilename, std::int64_t iSize, TDateTime iDate)
{
    return QStringLiteral("%1_%2_%3").arg(iFilename).arg(iSize).arg(DateTimeToISOString(true, false, iDate));
}

bool IsNetworkFileSystemMagic(std::int64_t iMagic)
{
    // The cast keeps the low 32 bits, because the system's field may be signed: the CIFS value
    // then arrives as -11317950 and would not match its unsigned constant without it.
    switch (std::uint32_t(iMagic)) {
    case 0x6969u:      // NFS
    case 0x517Bu:      // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2/3
    case 0x5346414Fu:  // AFS
    case 0x6B414653u:  // kAFS
    case 0x73757245u:  // Coda
    case 0x564Cu:      // NCP
    case 0x01021997u:  // 9P
    case 0x00C36400u:  // Ceph
        return true;
    default:
        return false;
    }
}

bool IsNetworkPath(const QString& iFilename)
{
    // The mount table names FUSE file systems by their kind (fuse.sshfs), which statfs cannot.
    if (IsUNCPath(iFilename))
        return true;
    struct statfs info {};
    const QByteArray path = QFile::encodeName(iFilename);
    // A path that statfs cannot examine, such as a missing file, counts as not on the network.
    return ::statfs(path.constData(), &info) == 0 && IsNetworkFileSystemMagic(std::int64_t(info.f_type));
}

QString FileManagerCacheReport()
{
    TFileManagerCache& cache = Cache();
    QString report = QStringLiteral("File Manager Cache: \r\n\r\n");
    std::lock_guard<std::mutex> hold(cache.Mutex);
    for (const auto& [key, entry] : cache.Entries) {
        // An entry in flight has no child to ask for a summary. Retired entries are not listed,
        // though FileManagerCacheEntryCount includes them.
        if (!entry->Ready)
            continue;
        report += QStringLiteral("Created %1 for %2, size %3, date %4\r\n")
                      .arg(DateTimeToISOString(false, true, entry->Created), entry->FileData->GetSummary())
                      .arg(entry->OrigSize)
                      .arg(DateTimeToISOString(false, true, entry->OrigDate));
    }
    return report;
}

int FileManagerCacheEntryCount()
{
    TFileManagerCache& cache = Cache();
    std::lock_guard<std::mutex> hold(cache.Mutex);
    return int(cache.Entries.size() + cache.Retired.size());
}

// Looks at current entries only: the result is 0 for an unknown key, for an entry still in flight
// and for a child that has been retired.
int FileManagerCacheRefCount(const QString& iCacheID)
{
    TFileManagerCache& cache = Cache();
    std::lock_guard<std::mutex> hold(cache.Mutex);
    const auto found = cache.Entries.find(iCacheID);
    return found == cache.Entries.end() ? 0 : found->second->RefCount;
}

// Polls until the data is complete; null data returns at once. iNow and iSleep replace the clock
// and the pause when given, so a caller can drive the wait without real time passing.
void WaitForCompleteFileData(IFileData* iData, const QString& iName, std::uint32_t iTimeout,
                             const std::function<std::int64_t()>& iNow, const std::function<void()>& iSleep)
{
    if (!iData)
        return;
    const auto now = [&]() -> std::int64_t {
        if (iNow)
            return iNow();
        // The steady clock keeps the limit right when the system's time of day is changed during
        // the wait.
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    const std::int64_t start = now();
    while (iData->IsIncomplete()) {
        // Tested before each pause, so a limit of 0 raises at once for incomplete data. With a
        // limit of 25 and pauses of exactly 10 ms, the tests see 0, 10, 20 and 30, and the last
        // one raises.
        if (iTimeout != INFINITE_TIMEOUT && now() - start >= std::int64_t(iTimeout))
            throw EFileManagerError(
                FormatPercentS(TranslateText("Timed out after %s ms waiting for %s"), {QString::number(iTimeout), iName}));
        if (iSleep)
            iSleep();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---------------------------------------------------------------------------------------------

struct TFileManager::TSettings {
    TFileManagementOptions Options;
    std::int32_t MemoryFileLimit = 0;
    TPathReplacementArray PathReplacements;
    int MonitorInterval = MONITOR_INTERVAL;
};

// Without a configuration the fields keep their initial values, with fmoCacheNetworkFiles as the
// one option set.
TFileManager::TFileManager(IInstanceData* iInstance) : TUpdateObject(iInstance), fOptions{fmoCacheNetworkFiles}
{
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    if (!config)
        return;
    // A stand-in configuration may offer only some kinds of entry; the others keep their defaults.
    const auto readOnOff = [&](const QString& iKey, bool iDefault) {
        try {
            return config->ReadOnOff(kMainPart, kSection, iKey, iDefault);
        } catch (const EConfigurationError&) {
            return iDefault;
        }
    };
    const auto readString = [&](const QString& iKey) {
        try {
            return config->ReadString(kMainPart, kSection, iKey, QString());
        } catch (const EConfigurationError&) {
            return QString();
        }
    };
    fEnabled = readOnOff(QStringLiteral("Enabled"), true);
    try {
        fMemoryFileLimit = config->ReadInteger(kMainPart, kSection, QStringLiteral("MemoryFileLimit"), 0);
    } catch (const EConfigurationError&) {
        fMemoryFileLimit = 0;
    }
    const struct {
        TFileManagementOption Option;
        const char* Key;
    } options[] = {{fmoCacheNetworkFiles, "CacheNetworkFiles"}, {fmoCacheAllFiles, "CacheAllFiles"}, {fmoLockFiles, "LockFiles"}};
    // Collected in a separate set because fOptions still supplies the default for each key while
    // the loop runs: a missing CacheNetworkFiles reads as on, the other two as off.
    TFileManagementOptions read;
    for (const auto& o : options)
        if (readOnOff(QLatin1String(o.Key), fOptions.Contains(o.Option)))
            read.Include(o.Option);
    fOptions = read;
    // Keys are numbered from 0 without gaps: the first empty or unreadable "from" ends the list,
    // so with numbers 0 and 2 present only pair 0 is taken. An empty "to" is kept and simply
    // strips the prefix.
    for (int n = 0;; ++n) {
        const QString from = readString(QStringLiteral("ReplacePathFrom%1").arg(n));
        if (from.isEmpty())
            break;
        fPathReplacements.append({from, readString(QStringLiteral("ReplacePathTo%1").arg(n))});
    }
}

TFileManager::~TFileManager() = default;

bool TFileManager::GetEnabled()
{
    return ReadField(fEnabled);
}

void TFileManager::SetEnabled(bool iValue)
{
    WriteField(fEnabled, iValue, ctSettings);
}

TFileManagementOptions TFileManager::GetOptions()
{
    return ReadField(fOptions);
}

// Reaches only children created afterwards. One already in the table stays as it was made, even
// for users who join it later.
void TFileManager::SetOptions(TFileManagementOptions iValue)
{
    WriteField(fOptions, iValue, ctSettings);
}

std::int32_t TFileManager::GetMemoryFileLimit()
{
    return ReadField(fMemoryFileLimit);
}

void TFileManager::SetMemoryFileLimit(std::int32_t iValue)
{
    WriteField(fMemoryFileLimit, iValue, ctSettings);
}

TPathReplacementArray TFileManager::GetPathReplacements()
{
    return ReadField(fPathReplacements);
}

int TFileManager::GetMonitorInterval()
{
    return ReadField(fMonitorInterval);
}

void TFileManager::SetMonitorInterval(int iValue)
{
    // Values below 1 become 1. Each monitored file data receives the interval when it is opened,
    // so those already open keep the old one.
    WriteField(fMonitorInterval, std::max(1, iValue), ctSettings);
}

Ref<IFileData> TFileManager::CreateFileDataForFile(const QString& iFilename, TAudioPurpose iPurpose, bool iMonitor)
{
    // A copy taken in one read scope gives this open a consistent set of settings, and leaves the
    // manager unlocked during the slow work below.
    TSettings settings;
    {
        TReadScope hold(*this);
        settings.Options = fOptions;
        settings.MemoryFileLimit = fMemoryFileLimit;
        settings.PathReplacements = fPathReplacements;
        settings.MonitorInterval = fMonitorInterval;
    }
    const QString name = ApplyPathReplacements(settings.PathReplacements, iFilename);
    const TFileLocationKind kind = GetFileLocationKind(name);

    switch (kind) {
    case flkEmpty:
        throw EFileManagerError(TranslateText("No filename given"));
    case flkRAM:
        // RAM data is handed out by the file item that holds it.
        throw EFileManagerError(QStringLiteral("Cannot access RAM data from here."));
    case flkDBServer: {
        TDatabaseURLResolver resolver;
        {
            std::lock_guard<std::mutex> hold(gResolverMutex);
            resolver = gResolver;
        }
        // Resolving fails when no resolver is set, when it returns false or an empty name, or when
        // its answer is again a database URL, which could otherwise send this method round in
        // circles.
        QString resolved;
        if (!resolver || !resolver(Instance(), name, iPurpose, resolved) || resolved.isEmpty()
            || GetFileLocationKind(resolved) == flkDBServer)
            throw EFileManagerError(FormatPercentS(TranslateText("Cannot resolve URL: %s"), {name}));
        // The resolved name starts from the top, so path replacements apply to it as well.
        return CreateFileDataForFile(resolved, iPurpose, iMonitor);
    }
    default:
        break;
    }

    std::int64_t size = 0;
    TDateTime date = 0;
    // Opening the file here reports a missing or unreadable one before the table is touched. Other
    // kinds keep size 0 and date 0, so for them the key tells only names apart.
    if (kind == flkLocal) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            throw EFileManagerError(QStringLiteral("Cannot open file \"%1\": %2").arg(name, file.errorString()));
        size = file.size();
        date = FileDate(file);
    }
    const QString key = FileManagerCacheKey(name, size, date);

    TFileManagerCache& cache = Cache();
    std::shared_ptr<TCacheEntry> entry;
    {
        std::unique_lock<std::mutex> hold(cache.Mutex);
        for (;;) {
            const auto found = cache.Entries.find(key);
            if (found == cache.Entries.end()) {
                // Inserting the unfinished entry claims the key: this request leaves the loop as
                // the creator, and others asking for the same key will find the entry and wait.
                entry = std::make_shared<TCacheEntry>();
                entry->OrigSize = size;
                entry->OrigDate = date;
                cache.Entries.emplace(key, entry);
                break;
            }
            const std::shared_ptr<TCacheEntry> other = found->second;
            if (other->Ready && IsBroken(other->FileData.get())) {
                // The old users keep their child and can still find it here when they release it.
                // Removing the key from Entries makes the next turn of the loop insert a fresh
                // entry.
                cache.Retired.emplace(key, other);
                cache.Entries.erase(found);
                continue;
            }
            if (other->Ready) {
                // The use is counted under the same lock that found the entry, so a release on
                // another thread cannot drop it in between.
                ++other->RefCount;
                entry = other;
                break;
            }
            // Another request creates this very version: share its result.
            cache.Changed.wait(hold, [&] { return other->Ready || other->Failed; });
            if (other->Failed)
                std::rethrow_exception(other->Error);
        }
    }

    // Only the creator gets here with Ready unset; a sharer left the loop with an entry that was
    // already ready.
    if (!entry->Ready) {
        // Ours to create, with the table free for every other file meanwhile.
        Ref<IFileData> child;
        std::exception_ptr error;
        // Whatever creation raises is held back until the entry is marked. Leaving here directly
        // would keep the entry in flight and its waiters asleep for good.
        try {
            child = CreateChild(name, kind, iPurpose, settings, size, iMonitor);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> hold(cache.Mutex);
            if (error) {
                entry->Failed = true;
                entry->Error = error;
                // Removing the failed entry lets the next open try again, while requests already
                // waiting read the error through their own pointer.
                cache.Entries.erase(key);
            } else {
                entry->FileData = child;
                entry->Created = Instance() ? Instance()->FakeNow() : StationNow();
                entry->RefCount = 1;
                entry->Ready = true;
            }
        }
        cache.Changed.notify_all();
        if (error)
            std::rethrow_exception(error);
    }

    // Says who must give back the use counted above if making the wrapper raises. Once the
    // wrapper's constructor body has set it, its destructor does so; before that, the handler
    // below must. Releasing in both places would take away another user's count.
    bool adopted = false;
    try {
        if (iMonitor && kind == flkLocal)
            return Create<TMonitoredFileManagerFileData>(Instance(), key, name, size, date, entry->FileData, &adopted,
                                                         settings.MonitorInterval);
        return Create<TFileManagerFileData>(Instance(), key, name, false, size, date, entry->FileData, &adopted);
    } catch (...) {
        if (!adopted)
            ReleaseFileData(key, entry->FileData.get());
        throw;
    }
}

// Decides how the child holds its data. The child is shared, so the choices made for the first
// opener also apply to those who join it later.
Ref<IFileData> TFileManager::CreateChild(const QString& iFilename, int iKind, TAudioPurpose /*iPurpose*/,
                                         const TSettings& iSettings, std::int64_t iSize, bool iMonitor)
{
    if (iKind == flkURL)
        return CreateURLFileData(iFilename);
    // A monitored file must stay writable: whoever replaces it is the reason to watch it.
    const bool lock = iSettings.Options.Contains(fmoLockFiles) && !iMonitor;
    // The limit is in units of 1024 bytes and includes its end: 512 admits files up to 524288
    // bytes. The product is taken in 64 bits because a limit of 2097152 or more would overflow 32.
    // A limit of 0 or less turns this case off.
    if (iSettings.MemoryFileLimit > 0 && iSize <= std::int64_t(iSettings.MemoryFileLimit) * 1024)
        return Create<TCachedFileData>(Instance(), iFilename, true, true, lock);
    // IsNetworkPath stands last so that the file system is asked only when the settings alone have
    // not decided.
    if (iMonitor || iSettings.Options.Contains(fmoCacheAllFiles)
        || (iSettings.Options.Contains(fmoCacheNetworkFiles) && IsNetworkPath(iFilename)))
        return Create<TCachedFileData>(Instance(), iFilename, true, false, lock);
    return Create<TCachedFileData>(Instance(), iFilename, false, false, lock);
}

Ref<IFileData> TFileManager::CreateURLFileData(const QString& iURL)
{
    return CreateRemoteFileData(Instance(), iURL);
}

void TFileManager::ReleaseFileData(const QString& iCacheID)
{
    ReleaseFileData(iCacheID, nullptr);
}

// Gives back one use. iChild tells apart entries with the same key, since a retired child and its
// replacement can exist together; with null only the current entry is considered. An unknown key
// or an entry still in flight raises EFileManagerError.
void TFileManager::ReleaseFileData(const QString& iCacheID, IFileData* iChild)
{
    TFileManagerCache& cache = Cache();
    std::shared_ptr<TCacheEntry> gone;
    {
        std::lock_guard<std::mutex> hold(cache.Mutex);
        std::shared_ptr<TCacheEntry> entry;
        const auto found = cache.Entries.find(iCacheID);
        if (found != cache.Entries.end() && found->second->Ready && (!iChild || found->second->FileData.get() == iChild))
            entry = found->second;
        auto retired = cache.Retired.end();
        if (!entry && iChild) {
            const auto [first, last] = cache.Retired.equal_range(iCacheID);
            for (auto it = first; it != last; ++it)
                if (it->second->FileData.get() == iChild)
                    retired = it;
            if (retired != cache.Retired.end())
                entry = retired->second;
        }
        if (!entry)
            throw EFileManagerError(QStringLiteral("Attempt to free unknown FileManager stream: %1").arg(iCacheID));
        assert(entry->RefCount >= 1);
        if (--entry->RefCount <= 0) {
            // Takes over the reference so that erasing the entry from its map does not destroy the
            // child while the lock is held.
            gone = entry;
            if (retired != cache.Retired.end())
                cache.Retired.erase(retired);
            else
                cache.Entries.erase(found);
        }
    }
    // The child goes outside the lock: ending a copy thread or a download takes time that no
    // other file open should wait for.
    gone.reset();
}

// ---------------------------------------------------------------------------------------------

TFileManagerFileData::TFileManagerFileData(IInstanceData* iInstance, const QString& iCacheID, const QString& iFilename,
                                           bool iMonitor, std::int64_t iOriginalSize, TDateTime iOriginalDate,
                                           Ref<IFileData> iChildFileData, bool* ioAdopted)
    : TUpdateObject(iInstance),
      fCacheID(iCacheID),
      fFilename(iFilename),
      fMonitor(iMonitor && GetFileLocationKind(iFilename) == flkLocal),
      fOriginalSize(iOriginalSize),
      fOriginalDate(iOriginalDate),
      fChildFileData(std::move(iChildFileData))
{
    // Set in the constructor body, after the members are in place. From here on the destructor
    // returns the use, also when a derived constructor raises.
    fOwnsUse = true;
    if (ioAdopted)
        *ioAdopted = true;
}

TFileManagerFileData::~TFileManagerFileData()
{
    if (!fOwnsUse)
        return;
    try {
        // The member still holds the child during this call, so its address cannot have passed to
        // another child and the comparison in ReleaseFileData finds the right entry.
        TFileManager::ReleaseFileData(fCacheID, fChildFileData.get());
    } catch (...) {
        // Nothing a destructor can do about a use the cache never knew.
    }
}

// Compares the file with its state at opening and returns whether to keep watching. A change is
// reported only when a tick finds the same new state as the one stored before it. If a file of
// 1000 bytes is seen at 1500, 2000 and 2000 with its date unchanged between the last two, the
// third tick reports it.
bool TFileManagerFileData::MonitorTick()
{
    if (!fMonitor)
        return false;
    std::int64_t size = 0;
    TDateTime date = 0;
    bool readable = false;
    {
        QFile file(fFilename);
        if (file.open(QIODevice::ReadOnly)) {
            size = file.size();
            date = FileDate(file);
            readable = true;
        }
    }
    bool report = false;
    {
        TReadScope hold(*this);
        // A file that cannot be opened has size 0 and date 0 here. Its size is then ignored, and
        // it counts as changed through its date alone.
        const bool changed = (readable && size != fOriginalSize) || date != fOriginalDate;
        if (!changed)
            return true;
        if (size == fLastSize && date == fLastDate) {
            report = true;
        } else {
            fLastSize = size;
            fLastDate = date;
        }
    }
    if (!report)
        return true;
    // Sent after the read scope has ended, so observers do not run inside it. Returning false ends
    // the watch: the change is reported once.
    NotifyObservers(MSG_FILEDATA_FILECHANGE, TVariantArray{fFilename, QVariant::fromValue<qint64>(size), date}, nullptr);
    return false;
}

// ---------------------------------------------------------------------------------------------

void TMonitoredFileManagerFileData::DeclareClass(TClassDecl& c)
{
    c.Queue(mqtThread);
}

TMonitoredFileManagerFileData::TMonitoredFileManagerFileData(IInstanceData* iInstance, const QString& iCacheID,
                                                             const QString& iFilename, std::int64_t iOriginalSize,
                                                             TDateTime iOriginalDate, Ref<IFileData> iChildFileData,
                                                             bool* ioAdopted, int iInterval)
    : TFileManagerFileData(iInstance, iCacheID, iFilename, true, iOriginalSize, iOriginalDate, std::move(iChildFileData),
                           ioAdopted),
      fInterval(iInterval)
{
}

TMonitoredFileManagerFileData::~TMonitoredFileManagerFileData() = default;

void TMonitoredFileManagerFileData::AfterConstruction()
{
    TFileManagerFileData::AfterConstruction();
    // Starts the chain with a single delayed message; HandleMessage posts each following one.
    PostMessageDelayed(GetMessageHandle(), fInterval, TMessageRec(GetObjectID(), MSG_FILEMANAGER_MONITOR));
}

void TMonitoredFileManagerFileData::HandleMessage(const TMessageRec& iMessage)
{
    TFileManagerFileData::HandleMessage(iMessage);
    // The next tick is posted only after this one has finished, so slow file access cannot pile up
    // ticks. When MonitorTick returns false nothing is posted and the chain stops.
    if (iMessage.MessageType == MSG_FILEMANAGER_MONITOR && MonitorTick())
        PostMessageDelayed(GetMessageHandle(), fInterval, TMessageRec(GetObjectID(), MSG_FILEMANAGER_MONITOR));
}
