#pragma once
// The one place where a file name becomes file data. Local paths are rewritten by the path
// replacements and read directly, copied to memory or to a cache file; web and FTP addresses
// are downloaded; database-server references are resolved. Every user of the same version of a
// file shares one file data through a process-wide cache, and a file can be watched for
// changes while it plays.
//
// The cache's lock guards only the table: opening a file, a download and the creation of a copy
// run outside it, with the entry marked as in flight, so a slow remote file never holds up an
// on-air load of another file. A second request for a key in flight waits for that one
// creation and shares its result.
#include "app/filedata/file_data.h"
#include "classes/enums/enum_types.h"  // TFileManagementOptions, TAudioPurpose
#include "classes/system/station_clock.h"  // TDateTime

#include <QtCore/QList>

#include <cstdint>
#include <functional>

SENDALON_EXCEPTION(EFileManagerError, Exception);

struct TPathReplacement {
    QString FromPath;
    QString ToPath;
    bool operator==(const TPathReplacement&) const = default;
};
using TPathReplacementArray = QList<TPathReplacement>;

class IFileManager : public virtual IUpdateObject {
public:
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool iValue) = 0;
    virtual TFileManagementOptions GetOptions() = 0;
    virtual void SetOptions(TFileManagementOptions iValue) = 0;
    // In units of 1024 bytes; 0 or less: no local file is copied into memory.
    virtual std::int32_t GetMemoryFileLimit() = 0;
    virtual void SetMemoryFileLimit(std::int32_t iValue) = 0;
    // Shared file data for a local path or an "http:", "https:", "ftp:" or "dbserver:" reference.
    // iMonitor asks for a copy that does not block changes of the file and for change
    // monitoring (MSG_FILEDATA_FILECHANGE to the data's observers). Any thread. Errors of the
    // file system or the transfer reach the caller; the cache stays as it was.
    virtual Ref<IFileData> CreateFileDataForFile(const QString& iFilename, TAudioPurpose iPurpose, bool iMonitor) = 0;
};

// Resolves a "dbserver:" reference to a local name or an address; false when it cannot. Set
// by the database-server client once it exists; without one every such reference fails with
// "Cannot resolve URL: %s".
using TDatabaseURLResolver = std::function<bool(IInstanceData* iInstance, const QString& iReference,
                                                TAudioPurpose iPurpose, QString& oResolved)>;
void SetDatabaseURLResolver(TDatabaseURLResolver iResolver);

// Each pair in order rewrites a name that begins with its FromPath (case-sensitive, no
// delimiter added) to ToPath + the rest. A stored Windows path moved onto a Linux root
// ("C:\Music" to "/srv/music") gets "/" for "\" in the rest.
QString ApplyPathReplacements(const TPathReplacementArray& iReplacements, const QString& iFilename);
// The name, the size and the last-write date-time (empty for 0), as the cache keys its entries.
QString FileManagerCacheKey(const QString& iFilename, std::int64_t iSize, TDateTime iDate);
// Whether a file system of that statfs type reaches its files over a network.
bool IsNetworkFileSystemMagic(std::int64_t iMagic);
// Whether the file lies on a network share: a "\\server\share" name, or a mount whose type is
// a network file system (NFS, SMB/CIFS, SSHFS and others).
bool IsNetworkPath(const QString& iFilename);

// The cache for the crash report: "File Manager Cache: ", two line breaks, one line per entry.
// An entry whose child fails (a broken download) is retired: its users keep it, the next open
// of the same name gets a fresh child.
QString FileManagerCacheReport();
// How many entries the process-wide cache holds, and how many users an entry has (0 when
// the key is not in the cache). Any thread.
int FileManagerCacheEntryCount();
int FileManagerCacheRefCount(const QString& iCacheID);

// Waits until iData is complete (a download has ended). EFileManagerError "Timed out after %d
// ms waiting for %s" when it is not complete within iTimeout milliseconds: a player must get an
// error it can fall back from, never hang on a stalled download. iNow (milliseconds, any
// monotonic base) and iSleep replace the clock and the pause between looks in tests.
inline constexpr std::uint32_t DEFAULT_DOWNLOAD_WAIT_TIMEOUT = 60000;
void WaitForCompleteFileData(IFileData* iData, const QString& iName, std::uint32_t iTimeout,
                             const std::function<std::int64_t()>& iNow = {},
                             const std::function<void()>& iSleep = {});

class TFileManager : public TUpdateObject, public virtual IFileManager {
    SENDALON_CLASS(TFileManager, TUpdateObject)
public:
    static constexpr std::uint32_t ctSettings = 0x1;
    static constexpr int MONITOR_INTERVAL = 5000;

    // Reads section "FileManagement" of configuration part "Sendalon".
    explicit TFileManager(IInstanceData* iInstance);

    bool GetEnabled() override;
    void SetEnabled(bool iValue) override;
    TFileManagementOptions GetOptions() override;
    void SetOptions(TFileManagementOptions iValue) override;
    std::int32_t GetMemoryFileLimit() override;
    void SetMemoryFileLimit(std::int32_t iValue) override;
    Ref<IFileData> CreateFileDataForFile(const QString& iFilename, TAudioPurpose iPurpose, bool iMonitor) override;

    TPathReplacementArray GetPathReplacements();
    // Gives up one use of a cache entry. EFileManagerError for a key not in the cache.
    static void ReleaseFileData(const QString& iCacheID);
    // The same for the entry of that very child, also one retired because its child failed.
    static void ReleaseFileData(const QString& iCacheID, IFileData* iChild);

    // The pause between two looks at a monitored file; MONITOR_INTERVAL unless a test shortens it.
    int GetMonitorInterval();
    void SetMonitorInterval(int iValue);

protected:
    ~TFileManager() override;

    // The file data of an "http:", "https:" or "ftp:" address, downloading or downloaded. Called
    // outside every lock of the file manager.
    virtual Ref<IFileData> CreateURLFileData(const QString& iURL);

private:
    struct TSettings;
    // iKind: a TFileLocationKind.
    Ref<IFileData> CreateChild(const QString& iFilename, int iKind, TAudioPurpose iPurpose, const TSettings& iSettings,
                               std::int64_t iSize, bool iMonitor);

    bool fEnabled = true;
    TFileManagementOptions fOptions;
    std::int32_t fMemoryFileLimit = 0;
    TPathReplacementArray fPathReplacements;
    int fMonitorInterval = MONITOR_INTERVAL;
};

// What CreateFileDataForFile returns, one per call: hands every operation to the shared child
// and gives up its use of the cache entry when it goes.
class TFileManagerFileData : public TUpdateObject, public virtual IFileData {
    SENDALON_CLASS(TFileManagerFileData, TUpdateObject)
public:
    // Takes over one use of the cache entry iCacheID and sets ioAdopted once it has (the use is
    // given up when the object goes).
    TFileManagerFileData(IInstanceData* iInstance, const QString& iCacheID, const QString& iFilename, bool iMonitor,
                         std::int64_t iOriginalSize, TDateTime iOriginalDate, Ref<IFileData> iChildFileData,
                         bool* ioAdopted);

    std::int64_t GetSize() override { return fChildFileData->GetSize(); }
    std::int64_t GetDownloadPosition() override { return fChildFileData->GetDownloadPosition(); }
    bool WaitForPosition(std::int64_t iPosition, std::uint32_t iTimeout = INFINITE_TIMEOUT) override
    {
        return fChildFileData->WaitForPosition(iPosition, iTimeout);
    }
    int Read(std::int64_t iOffset, void* iBuffer, int iCount) override
    {
        return fChildFileData->Read(iOffset, iBuffer, iCount);
    }
    bool IsIncomplete() override { return fChildFileData->IsIncomplete(); }
    QString GetSummary() override { return fChildFileData->GetSummary() + QStringLiteral(" (cached)"); }

    QString GetCacheID() const { return fCacheID; }
    QString GetFilename() const { return fFilename; }
    IFileData* GetChildFileData() const { return fChildFileData.get(); }

    // One look at a monitored file: true while monitoring goes on, false once the change has
    // been reported to the observers (the file's size and date seen unchanged on two looks in a
    // row after they differed from the version opened). Runs on the monitoring message thread;
    // tests call it directly.
    bool MonitorTick();

protected:
    ~TFileManagerFileData() override;

private:
    QString fCacheID;
    QString fFilename;
    bool fMonitor;
    std::int64_t fOriginalSize;
    TDateTime fOriginalDate;
    std::int64_t fLastSize = 0;
    TDateTime fLastDate = 0;
    Ref<IFileData> fChildFileData;
    bool fOwnsUse = false;
};

// A file data that watches its file: ticks on a message thread of its own every monitor
// interval until it has reported a change or goes.
class TMonitoredFileManagerFileData : public TFileManagerFileData {
    SENDALON_CLASS(TMonitoredFileManagerFileData, TFileManagerFileData)
public:
    static void DeclareClass(TClassDecl& c);

    TMonitoredFileManagerFileData(IInstanceData* iInstance, const QString& iCacheID, const QString& iFilename,
                                  std::int64_t iOriginalSize, TDateTime iOriginalDate, Ref<IFileData> iChildFileData,
                                  bool* ioAdopted, int iInterval);

protected:
    ~TMonitoredFileManagerFileData() override;
    void AfterConstruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;

private:
    int fInterval;
};
