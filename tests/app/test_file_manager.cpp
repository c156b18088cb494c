/*
 * Drives the file manager from a file name to the data a player reads: path replacement, the
 * choice of how to open, the copy policy, the shared cache, remote downloads and the monitoring of
 * changed files. The fixture supplies a temporary folder, an instance whose configuration lives in
 * memory, and a message dispatcher whose clock the tests can move. An open returns a wrapper of
 * its own over a child that other opens may share, and dropping the wrapper gives back its
 * reference. Entry counts are read through free functions rather than from a manager, so each
 * fixture test must release its data before teardown, which checks for zero.
 */
#include "app/filemanager/file_manager.h"

#include "app/filecache/cached_file_data.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "classes/texts/time_text.h"

#include "../classes/test_instance.h"
#include "../test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The seed is added to every byte, so two files made with seeds 1 and 2 differ at each offset. A
// byte depends on offset and seed but not on iCount, so a short pattern equals the start of a
// longer one.
std::vector<char> Pattern(std::int64_t iCount, int iSeed = 0)
{
    std::vector<char> bytes(static_cast<size_t>(iCount));
    for (std::int64_t i = 0; i < iCount; ++i)
        bytes[size_t(i)] = char((i * 29 + i / 256 + iSeed) & 0xFF);
    return bytes;
}

void WriteFile(const QString& iName, const std::vector<char>& iBytes)
{
    // Truncates, so rewriting a file with fewer bytes leaves no old tail. The assertions leave
    // just this helper on failure.
    QFile file(iName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(iBytes.data(), qint64(iBytes.size())), qint64(iBytes.size()));
}

std::vector<char> ReadBytes(IFileData& iData, std::int64_t iOffset, int iCount)
{
    std::vector<char> buffer(static_cast<size_t>(iCount));
    // The result has as many bytes as were read, with a negative return counted as none. Asking
    // for 100 bytes at 4990 in a 5000-byte file gives 10, so comparing vectors checks count and
    // content together.
    buffer.resize(size_t(std::max(iData.Read(iOffset, buffer.data(), iCount), 0)));
    return buffer;
}

// Bytes iOffset to iOffset + iCount of Pattern(iSize, iSeed).
std::vector<char> PatternSlice(std::int64_t iSize, int iSeed, std::int64_t iOffset, std::int64_t iCount)
{
    // Builds the whole pattern and cuts the piece out. Offset plus count must stay within iSize,
    // or the iterators would run past the end.
    const std::vector<char> bytes = Pattern(iSize, iSeed);
    return std::vector<char>(bytes.begin() + iOffset, bytes.begin() + iOffset + iCount);
}

// Turns a call into its error text, so that the exact message can be compared. A call that
// succeeds yields a text of its own, which cannot be taken for an empty message. Exceptions not
// derived from Exception pass through and fail the test.
QString ErrorOf(const std::function<void()>& iCall)
{
    try {
        iCall();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("(no error)");
}

// The configuration entries the file manager reads, in memory.
class TMapConfiguration final : public TInterfacedObject, public IConfiguration {
public:
    // Keys are folded to lower case here and again in Find, so their spelling in a test need not
    // match the manager's.
    void Set(const QString& iKey, const QString& iValue) { fValues.insert(iKey.toLower(), iValue); }
    bool ReadOnOff(const QString& iCategory, const QString& iSection, const QString& iKey, bool iDefault) override
    {
        const QString value = Find(iCategory, iSection, iKey);
        // An entry that exists turns the option on with exactly "on"; other text means off and
        // does not fall back to the default.
        return value.isNull() ? iDefault : value == QLatin1String("on");
    }
    QString ReadString(const QString& iCategory, const QString& iSection, const QString& iKey,
                       const QString& iDefault) override
    {
        // Absence is told by null, not by emptiness, so an empty but non-null value is returned as
        // it stands.
        const QString value = Find(iCategory, iSection, iKey);
        return value.isNull() ? iDefault : value;
    }
    std::int32_t ReadInteger(const QString& iCategory, const QString& iSection, const QString& iKey,
                             std::int32_t iDefault) override
    {
        const QString value = Find(iCategory, iSection, iKey);
        // Text that is not a number becomes 0 rather than the default.
        return value.isNull() ? iDefault : value.toInt();
    }

private:
    QString Find(const QString& iCategory, const QString& iSection, const QString& iKey)
    {
        // Entries answer under one category and section only. A setting looked up anywhere else
        // gets its default, which the settings test would notice.
        if (iCategory != QLatin1String("Sendalon") || iSection != QLatin1String("FileManagement"))
            return QString();
        // For a key that was not set the hash returns a null string, the sign of absence that the
        // readers above test for.
        return fValues.value(iKey.toLower());
    }
    QHash<QString, QString> fValues;
};

// Stands in for the running program: it supplies the dispatcher, log, configuration and temporary
// file names the file manager asks its instance for. Every option counts as switched off.
class TFileManagerInstance final : public TInterfacedObject, public IInstanceData, public IInstanceTempFiles {
public:
    explicit TFileManagerInstance(QString iFolder) : fFolder(std::move(iFolder)) {}
    IMessageDispatcher* GetMessageDispatcher() override { return fDispatcher.load(); }
    ISystemLog* GetSystemLog() override { return fLog.get(); }
    IConfiguration* GetConfig() override { return fConfig.get(); }
    bool HasOption(TGlobalOption) override { return false; }
    QString GetTempFilename(const QString& iExtension) override
    {
        // The counter is atomic, so threads asking at the same time get different names: tmp1,
        // then tmp2, each followed by the extension as given.
        const QString name = QStringLiteral("%1/tmp%2%3").arg(fFolder).arg(++fCount).arg(iExtension);
        // Creates the empty file, so the returned name exists on disk. The temporary QFile closes
        // it at the end of the statement.
        QFile(name).open(QIODevice::WriteOnly);
        return name;
    }
    void SetMessageDispatcher(IMessageDispatcher* iDispatcher) { fDispatcher.store(iDispatcher); }
    TMapConfiguration& Config() { return *fConfig; }

private:
    QString fFolder;
    std::atomic<int> fCount{0};
    // The dispatcher is not owned here; the fixture owns it and sets this pointer back to null in
    // teardown. Atomic because other threads may ask for it.
    std::atomic<IMessageDispatcher*> fDispatcher{nullptr};
    Ref<TTestSystemLog> fLog{new TTestSystemLog()};
    Ref<TMapConfiguration> fConfig{new TMapConfiguration()};
};

// Common ground for the tests that open real files. Members are destroyed in reverse order, so the
// manager and the instance go before the dispatcher, and the dispatcher before the clock value its
// callback reads.
class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fTempDir = fDir.filePath(QStringLiteral("temp"));
        ASSERT_TRUE(QDir().mkpath(fTempDir));
        fInstance = Ref<TFileManagerInstance>(new TFileManagerInstance(fTempDir));
        fInstance->SetMessageDispatcher(fDispatcher.get());
    }
    void TearDown() override
    {
        // The fixture's own manager goes first, then the entries are counted. Data a test still
        // held in a local variable is gone by now, so whatever is left was not given back.
        fManager = nullptr;
        EXPECT_EQ(FileManagerCacheEntryCount(), 0) << "every test gives back what it opened";
        fInstance->SetMessageDispatcher(nullptr);
    }

    TFileManager& Manager()
    {
        // Made on first use, so tests that bring a manager of their own do without this one. The
        // check is not locked: the first call has to come before a test starts threads that use
        // it.
        if (!fManager)
            fManager = Create<TFileManager>(fInstance.get());
        return *fManager;
    }

    QString MakeFile(const QString& iName, std::int64_t iSize, int iSeed = 0)
    {
        const QString name = fDir.filePath(iName);
        WriteFile(name, Pattern(iSize, iSeed));
        return name;
    }

    // Looks through the wrapper at the shared child. The result is null for data that is no
    // wrapper or whose child is of another class, and it carries no reference, so the wrapper must
    // be kept as long as the pointer is used.
    static TCachedFileData* Child(const Ref<IFileData>& iData)
    {
        auto* wrapper = dynamic_cast<TFileManagerFileData*>(iData.get());
        return wrapper ? dynamic_cast<TCachedFileData*>(wrapper->GetChildFileData()) : nullptr;
    }
    static QString KeyOf(const Ref<IFileData>& iData)
    {
        auto* wrapper = dynamic_cast<TFileManagerFileData*>(iData.get());
        return wrapper ? wrapper->GetCacheID() : QString();
    }

    QTemporaryDir fDir;
    QString fTempDir;
    // The dispatcher's time, read through the callback below. It stands still unless a test adds
    // to it, so delayed messages do not come due by themselves.
    std::atomic<std::int64_t> fNow{1000};
    std::unique_ptr<TMessageDispatcher> fDispatcher =
        std::make_unique<TMessageDispatcher>(3, [this] { return fNow.load(); });
    Ref<TFileManagerInstance> fInstance;
    Ref<TFileManager> fManager;
};

// ---------------------------------------------------------------------------------------------
// Path replacements and location kinds

TEST(FileManagerPaths, ReplacementsRewriteByPrefixInConfigurationOrder)
{
    const TPathReplacementArray windows{{QStringLiteral("C:\\Music"), QStringLiteral("D:\\Audio")}};
    // When the target is a path with slashes, the rest of the name is converted along with the
    // prefix: news\bed.wav ends up as news/bed.wav. With the Windows pair the backslashes stay.
    const TPathReplacementArray toLinux{{QStringLiteral("\\\\server\\jingles\\"), QStringLiteral("/srv/jingles/")},
                                       {QStringLiteral("M:\\"), QStringLiteral("/mnt/music/")}};
    // Shows that one pass can apply several pairs: /old/x.mp3 first becomes /mid/x.mp3, which the
    // second pair then turns into /new/x.mp3. Listed the other way round, the pairs would stop at
    // /mid/.
    const TPathReplacementArray chained{{QStringLiteral("/old/"), QStringLiteral("/mid/")},
                                       {QStringLiteral("/mid/"), QStringLiteral("/new/")}};
    const struct {
        const TPathReplacementArray* Pairs;
        const char* Name;
        const char* Expected;
    } cases[] = {
        {&windows, "C:\\Music\\a.mp3", "D:\\Audio\\a.mp3"},
        {&windows, "C:\\Music2\\b.mp3", "D:\\Audio2\\b.mp3"},  // no delimiter is added to the roots
        {&windows, "c:\\music\\a.mp3", "c:\\music\\a.mp3"},    // case-sensitive
        {&windows, "X:\\C:\\Music\\a.mp3", "X:\\C:\\Music\\a.mp3"},  // only at the start
        {&toLinux, "\\\\server\\jingles\\news\\bed.wav", "/srv/jingles/news/bed.wav"},
        {&toLinux, "M:\\Rock\\AC\\song.flac", "/mnt/music/Rock/AC/song.flac"},
        {&toLinux, "/srv/local.mp3", "/srv/local.mp3"},
        {&chained, "/old/x.mp3", "/new/x.mp3"},  // each pair works on the result of the ones before
        {&chained, "http://host/old/x.mp3", "http://host/old/x.mp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApplyPathReplacements(*c.Pairs, QString::fromUtf8(c.Name)), QString::fromUtf8(c.Expected)) << c.Name;
}

TEST_F(FileManagerTest, LocationKindsAsTheNameBeginsDecideHowANameIsOpened)
{
    const QString local = MakeFile(QStringLiteral("local.mp3"), 100);
    SetDatabaseURLResolver([&](IInstanceData*, const QString& iReference, TAudioPurpose iPurpose, QString& oResolved) {
        // Answers for one exact spelling and one purpose, so a successful open proves that the
        // reference arrives with its case unchanged and that the purpose is passed along.
        if (iReference != QLatin1String("DBSERVER:track/42") || iPurpose != apPFL)
            return false;
        oResolved = local;
        return true;
    });
    const struct {
        QString Name;
        QString Error;  // empty: opens
    } cases[] = {
        {local, QString()},
        {QString(), QStringLiteral("No filename given")},
        {QStringLiteral("ram:item"), QStringLiteral("Cannot access RAM data from here.")},
        {QStringLiteral("RAM:item"), QStringLiteral("Cannot access RAM data from here.")},
        {QStringLiteral("DBSERVER:track/42"), QString()},
        {QStringLiteral("dbserver:track/43"), QStringLiteral("Cannot resolve URL: dbserver:track/43")},
        {fDir.filePath(QStringLiteral("missing.mp3")),
         QStringLiteral("Cannot open file \"%1\": No such file or directory").arg(fDir.filePath(QStringLiteral("missing.mp3")))},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so each success is released before the next case and the entry
        // count after the loop can be zero.
        Ref<IFileData> data;
        const QString error = ErrorOf([&] { data = Manager().CreateFileDataForFile(c.Name, apPFL, false); });
        if (c.Error.isEmpty()) {
            EXPECT_EQ(error, QStringLiteral("(no error)")) << c.Name.toStdString();
            ASSERT_TRUE(data) << c.Name.toStdString();
            EXPECT_EQ(ReadBytes(*data, 0, 100), Pattern(100)) << c.Name.toStdString();
            // The key is built from the file that was opened, not from the name asked for. The
            // database reference and the plain path therefore lead to the same cache entry.
            EXPECT_EQ(KeyOf(data), FileManagerCacheKey(local, 100, QDateTimeToDateTime(QFileInfo(local).lastModified())));
        } else {
            EXPECT_EQ(error, c.Error) << c.Name.toStdString();
        }
    }
    // The resolver refers to a local variable of this test, so it has to be removed before the
    // test returns.
    SetDatabaseURLResolver({});
    EXPECT_EQ(FileManagerCacheEntryCount(), 0) << "failed opens leave no entry";
    EXPECT_EQ(ErrorOf([&] { Manager().CreateFileDataForFile(QStringLiteral("dbserver:track/42"), apPFL, false); }),
              QStringLiteral("Cannot resolve URL: dbserver:track/42"))
        << "without a database-server client every reference fails clearly";
}

TEST(FileManagerPaths, CacheKeysCarryNameSizeAndDate)
{
    // Remote names have neither size nor date at this point: the size is written as 0 and a date
    // of 0 as nothing, which leaves the closing underscore.
    EXPECT_EQ(FileManagerCacheKey(QStringLiteral("http://h/a.mp3"), 0, 0), QStringLiteral("http://h/a.mp3_0_"));
    // The date goes in without its 890 milliseconds, so two dates within one second give the same
    // key; in that case name and size have to make the difference.
    EXPECT_EQ(FileManagerCacheKey(QStringLiteral("/a.mp3"), 1234, EncodeDateTime(2026, 3, 4, 5, 6, 7, 890)),
              QStringLiteral("/a.mp3_1234_") + DateTimeToISOString(true, false, EncodeDateTime(2026, 3, 4, 5, 6, 7)));
}

TEST(FileManagerPaths, NetworkSharesAreToldByNameAndFileSystemType)
{
    // Two leading separators of either kind mark a share by its name alone. No such server needs
    // to exist.
    EXPECT_TRUE(IsNetworkPath(QStringLiteral("\\\\server\\share\\a.mp3")));
    EXPECT_TRUE(IsNetworkPath(QStringLiteral("//server/share/a.mp3")));
    QTemporaryDir dir;
    EXPECT_FALSE(IsNetworkPath(dir.path())) << "the test's temporary folder is expected on a local disk";
    for (std::int64_t magic : {0x6969LL, 0x517BLL, 0xFF534D42LL, 0xFE534D42LL, 0x5346414FLL, 0x01021997LL})
        EXPECT_TRUE(IsNetworkFileSystemMagic(magic)) << std::hex << magic;
    // One of these values differs from one in the list above in its last digit alone, so the whole
    // number must be compared.
    for (std::int64_t magic : {0xEF53LL /* ext4 */, 0x01021994LL /* tmpfs */, 0x58465342LL /* xfs */, 0x65735546LL /* fuse */})
        EXPECT_FALSE(IsNetworkFileSystemMagic(magic)) << std::hex << magic;
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST_F(FileManagerTest, SettingsAreReadFromTheFileManagementSection)
{
    {
        // Nothing has been set yet, so this manager shows the built-in defaults: enabled, network
        // files cached, a memory limit of 0 and no replacements.
        Ref<TFileManager> defaults = Create<TFileManager>(fInstance.get());
        EXPECT_TRUE(defaults->GetEnabled());
        EXPECT_EQ(defaults->GetOptions(), TFileManagementOptions{fmoCacheNetworkFiles});
        EXPECT_EQ(defaults->GetMemoryFileLimit(), 0);
        EXPECT_TRUE(defaults->GetPathReplacements().isEmpty());
    }
    // Filled before the second manager is created, and each value differs from its default, so a
    // setting that was not read would show.
    TMapConfiguration& config = fInstance->Config();
    config.Set(QStringLiteral("Enabled"), QStringLiteral("off"));
    config.Set(QStringLiteral("MemoryFileLimit"), QStringLiteral("2048"));
    config.Set(QStringLiteral("CacheNetworkFiles"), QStringLiteral("off"));
    config.Set(QStringLiteral("CacheAllFiles"), QStringLiteral("on"));
    config.Set(QStringLiteral("LockFiles"), QStringLiteral("on"));
    config.Set(QStringLiteral("ReplacePathFrom0"), QStringLiteral("C:\\Music"));
    config.Set(QStringLiteral("ReplacePathTo0"), QString());  // an empty target is allowed
    // Pairs are numbered from 0 and reading ends at the first number that has no entry. With 1
    // missing, pair 2 is out of reach and the expected list holds pair 0 alone.
    config.Set(QStringLiteral("ReplacePathFrom2"), QStringLiteral("E:\\"));  // after a gap: not read
    config.Set(QStringLiteral("ReplacePathTo2"), QStringLiteral("/e/"));
    Ref<TFileManager> manager = Create<TFileManager>(fInstance.get());
    EXPECT_FALSE(manager->GetEnabled());
    EXPECT_EQ(manager->GetMemoryFileLimit(), 2048);
    EXPECT_EQ(manager->GetOptions(), (TFileManagementOptions{fmoCacheAllFiles, fmoLockFiles}));
    EXPECT_EQ(manager->GetPathReplacements(), (TPathReplacementArray{{QStringLiteral("C:\\Music"), QString()}}));

    // The setters replace what was read from the configuration, and the new values apply to this
    // manager at once.
    manager->SetEnabled(true);
    manager->SetMemoryFileLimit(5);
    manager->SetOptions({});
    EXPECT_TRUE(manager->GetEnabled());
    EXPECT_EQ(manager->GetMemoryFileLimit(), 5);
    EXPECT_EQ(manager->GetOptions(), TFileManagementOptions{});
}

// ---------------------------------------------------------------------------------------------
// The cache

TEST_F(FileManagerTest, TheSecondOpenIsServedFromTheMemoryCopyOfTheFirst)
{
    const QString name = MakeFile(QStringLiteral("jingle.wav"), 200000, 5);
    // The limit is in units of 1024 bytes, so this allows 1048576 bytes and the 200000-byte file
    // is copied to memory.
    Manager().SetMemoryFileLimit(1024);
    Ref<IFileData> first = Manager().CreateFileDataForFile(name, apOnAir, false);
    TCachedFileData* child = Child(first);
    ASSERT_NE(child, nullptr);
    // Copying goes on after the open has returned, so the read source may be judged only when the
    // copy has finished.
    ASSERT_TRUE(WaitUntil([&] { return child->IsCopyFinished(); }));
    ASSERT_EQ(child->GetReadSource(), TCachedFileData::rsCopy);
    // With the copy complete the original is closed, which leaves it free for other programs.
    EXPECT_FALSE(child->IsFileOpen());

    Ref<IFileData> second = Manager().CreateFileDataForFile(name, apPFL, false);
    EXPECT_NE(first.get(), second.get()) << "one file data per call";
    EXPECT_EQ(Child(second), child) << "over one shared child, already in memory";
    EXPECT_EQ(FileManagerCacheRefCount(KeyOf(first)), 2);
    // Checks the content as well as the sharing: the bytes come from offset 1000 of the copy that
    // the first open made.
    EXPECT_EQ(ReadBytes(*second, 1000, 3000), PatternSlice(200000, 5, 1000, 3000));
    EXPECT_EQ(second->GetSummary(), QStringLiteral("Source: %1, target: RAM (cached)").arg(name));

    const QString report = FileManagerCacheReport();
    EXPECT_TRUE(report.startsWith(QStringLiteral("File Manager Cache: \r\n\r\nCreated "))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral(" for Source: %1, target: RAM, size 200000, date ").arg(name))) << report.toStdString();
    EXPECT_TRUE(report.endsWith(QStringLiteral("\r\n")));

    // Saved while the wrapper still exists, as the key can no longer be asked for once the data is
    // released.
    const QString key = KeyOf(first);
    first = nullptr;
    EXPECT_EQ(FileManagerCacheRefCount(key), 1) << "the other user keeps the child";
    EXPECT_EQ(ReadBytes(*second, 0, 4).size(), 4u);
    second = nullptr;
    // The entry goes with its last user. Releasing the same key once more is reported as an error
    // instead of being ignored, so an unbalanced release does not go unnoticed.
    EXPECT_EQ(FileManagerCacheEntryCount(), 0);
    EXPECT_EQ(ErrorOf([&] { TFileManager::ReleaseFileData(key); }),
              QStringLiteral("Attempt to free unknown FileManager stream: %1").arg(key));
}

TEST_F(FileManagerTest, ARewrittenFileGetsANewEntryWhileTheFirstUserKeepsItsVersion)
{
    const QString name = MakeFile(QStringLiteral("news.mp3"), 5000, 1);
    Ref<IFileData> old = Manager().CreateFileDataForFile(name, apOnAir, false);
    // Replaced the way editors and copy tools do it: a new file renamed over the old.
    const QString replacement = MakeFile(QStringLiteral("news.new"), 7000, 2);
    // QFile::rename does not replace an existing file, hence the removal first.
    ASSERT_TRUE(QFile::remove(name));
    ASSERT_TRUE(QFile::rename(replacement, name));

    Ref<IFileData> fresh = Manager().CreateFileDataForFile(name, apOnAir, false);
    // Size and date belong to the key, so 5000 bytes become 7000 under a new key and the older
    // entry is not found for this open.
    EXPECT_NE(KeyOf(old), KeyOf(fresh));
    EXPECT_NE(Child(old), Child(fresh));
    EXPECT_EQ(FileManagerCacheEntryCount(), 2);
    EXPECT_EQ(old->GetSize(), 5000);
    // The first user still holds the removed file open, and the system keeps its bytes until it is
    // closed. Ten bytes are left from 4990 on.
    EXPECT_EQ(ReadBytes(*old, 4990, 100), PatternSlice(5000, 1, 4990, 10));
    EXPECT_EQ(fresh->GetSize(), 7000);
    EXPECT_EQ(ReadBytes(*fresh, 0, 10), std::vector<char>(Pattern(10, 2)));
}

TEST_F(FileManagerTest, CopyPolicyFollowsLimitOptionsAndMonitoring)
{
    // The limit of 1024 set below, expressed in bytes. The two files lie exactly on it and one
    // byte above.
    const std::int64_t limitBytes = 1024 * 1024;
    const QString atLimit = MakeFile(QStringLiteral("at.mp3"), limitBytes);
    const QString overLimit = MakeFile(QStringLiteral("over.mp3"), limitBytes + 1);
    enum TExpected { Memory, CacheFile, Direct };
    const struct {
        const char* What;
        QString Name;
        TFileManagementOptions Options;
        bool Monitor;
        TExpected Expected;
        bool Locked;
    } cases[] = {
        {"a file of exactly the limit goes to memory", atLimit, {}, false, Memory, false},
        {"one byte more is read directly", overLimit, {}, false, Direct, false},
        {"a local disk is no network share", overLimit, {fmoCacheNetworkFiles}, false, Direct, false},
        {"all files cached", overLimit, {fmoCacheAllFiles}, false, CacheFile, false},
        {"monitoring needs a copy", overLimit, {}, true, CacheFile, false},
        {"locked when asked", overLimit, {fmoLockFiles}, false, Direct, true},
        {"a monitored file is never locked", overLimit, {fmoLockFiles}, true, CacheFile, false},
        {"memory copies are locked too", atLimit, {fmoLockFiles}, false, Memory, true},
    };
    Manager().SetMemoryFileLimit(1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Manager().SetOptions(c.Options);
        // Dropped at the end of each pass. If it lived on, the next open of the same file would
        // share this child and show the policy of the earlier options.
        Ref<IFileData> data = Manager().CreateFileDataForFile(c.Name, apOnAir, c.Monitor);
        TCachedFileData* child = Child(data);
        ASSERT_NE(child, nullptr);
        // Waited for in the direct cases too: there is nothing to copy there, and the child still
        // has to report itself finished.
        ASSERT_TRUE(WaitUntil([&] { return child->IsCopyFinished(); }));
        // A temporary file name marks a cache file. Without one, reading from a copy means memory,
        // and anything else means the original is read directly.
        const TExpected got = !child->GetTempFilename().isEmpty() ? CacheFile
                              : child->GetReadSource() == TCachedFileData::rsCopy ? Memory
                                                                                    : Direct;
        EXPECT_EQ(got, c.Expected);
        // An flock lock belongs to one opening of the file, so this separate descriptor is refused
        // if the child holds a lock, even within the same process.
        const int fd = ::open(QFile::encodeName(c.Name).constData(), O_RDWR);
        ASSERT_GE(fd, 0);
        // Does not wait: a lock held elsewhere makes the call fail at once. If it succeeds,
        // closing the descriptor on the next line gives the lock back.
        const bool writable = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        EXPECT_EQ(!writable, c.Locked);
    }
}

// ---------------------------------------------------------------------------------------------
// Opens never wait for another file's I/O

// Remote opens that block until the test lets them go, as a stalled FTP server or a slow
// HTTP connect would.
class TSlowRemoteFileManager final : public TFileManager {
    SENDALON_CLASS(TSlowRemoteFileManager, TFileManager)
public:
    using TFileManager::TFileManager;

    std::atomic<int> fCalls{0};
    std::atomic<bool> fFail{false};
    std::promise<void> fEntered;
    std::shared_future<void> fRelease;

protected:
    ~TSlowRemoteFileManager() override = default;
    Ref<IFileData> CreateURLFileData(const QString& iURL) override
    {
        // A promise can be fulfilled just once; a second set_value would throw, so the first call
        // alone does it. It tells the test that the open is now inside the download.
        if (++fCalls == 1)
            fEntered.set_value();
        // The test must assign fRelease before the first open. A shared future lets several calls
        // wait for the same release.
        fRelease.wait();
        if (fFail)
            throw EFileManagerError(QStringLiteral("Connection refused: %1").arg(iURL));
        Ref<TMemoryFileData> data = Create<TMemoryFileData>(Instance());
        data->Append("remote", 6);
        return data;
    }
};

// Joins the fixture with a parameter: true makes the held download fail, false lets it succeed.
class FileManagerInFlightTest : public FileManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FileManagerInFlightTest, ALocalOpenCompletesWhileASlowRemoteOpenIsInFlight)
{
    const bool fail = GetParam();
    const QString local = MakeFile(QStringLiteral("onair.mp3"), 4096);
    // The address is not contacted, as the manager above overrides the step that would open it.
    const QString url = QStringLiteral("ftp://127.0.0.1:1/slow.mp3");
    Ref<TSlowRemoteFileManager> manager = Create<TSlowRemoteFileManager>(fInstance.get());
    manager->fFail = fail;
    std::promise<void> release;
    manager->fRelease = release.get_future().share();

    auto open = [&] { return Ref<IFileData>(manager->CreateFileDataForFile(url, apOnAir, false)); };
    auto remote = std::async(std::launch::async, open);
    // From here on the remote open is known to be in flight. Without this wait the local open
    // could slip in before it and prove nothing.
    manager->fEntered.get_future().wait();

    // The on-air load of another file goes through at once.
    auto onAir = std::async(std::launch::async, [&] { return manager->CreateFileDataForFile(local, apOnAir, false); });
    // The result is kept and asserted after the release. Returning here would leave the remote
    // open blocked, and the destructor of its future would wait for it without end.
    const bool localDone = onAir.wait_for(10s) == std::future_status::ready;

    // A second request for the address in flight waits for the one download and shares it.
    auto second = std::async(std::launch::async, open);
    // The timeout is the wanted result: the second request is held back by the download in flight
    // and does not start one of its own.
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    release.set_value();
    ASSERT_TRUE(localDone) << "a local open waited for a remote download";
    Ref<IFileData> localData = onAir.get();
    EXPECT_EQ(localData->GetSize(), 4096);
    if (fail) {
        // The future rethrows what was thrown on its thread. The waiting request gets the same
        // error as the one that ran the download, and no entry stays behind to block a later
        // attempt.
        EXPECT_EQ(ErrorOf([&] { remote.get(); }), QStringLiteral("Connection refused: %1").arg(url));
        EXPECT_EQ(ErrorOf([&] { second.get(); }), QStringLiteral("Connection refused: %1").arg(url));
        EXPECT_EQ(FileManagerCacheRefCount(url + QStringLiteral("_0_")), 0);
    } else {
        Ref<IFileData> a = remote.get();
        Ref<IFileData> b = second.get();
        // Two wrappers over the same child object, which is why the reference count for the
        // address is 2.
        EXPECT_EQ(dynamic_cast<TFileManagerFileData*>(a.get())->GetChildFileData(),
                  dynamic_cast<TFileManagerFileData*>(b.get())->GetChildFileData());
        EXPECT_EQ(FileManagerCacheRefCount(url + QStringLiteral("_0_")), 2);
        EXPECT_EQ(ReadBytes(*b, 0, 6), std::vector<char>({'r', 'e', 'm', 'o', 't', 'e'}));
    }
    EXPECT_EQ(manager->fCalls.load(), 1) << "one download per address";
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FileManagerInFlightTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Fails") : std::string("Succeeds"); });

// A download that fails while players hold it.
class TBreakableData : public TMemoryFileData {
    SENDALON_CLASS(TBreakableData, TMemoryFileData)
public:
    using TMemoryFileData::TMemoryFileData;
    // The failure shows through the size alone; reads are inherited unchanged. The manager must
    // notice it here before it shares the child again.
    std::int64_t GetSize() override
    {
        if (fBroken)
            throw EFileDataError(QStringLiteral("Connection reset"));
        return TMemoryFileData::GetSize();
    }
    std::atomic<bool> fBroken{false};

protected:
    ~TBreakableData() override = default;
};

class TBreakableRemoteFileManager final : public TFileManager {
    SENDALON_CLASS(TBreakableRemoteFileManager, TFileManager)
public:
    using TFileManager::TFileManager;
    // Keeps a reference to each download made, so the test can break one, count them and compare
    // addresses after the cache has let go of them.
    std::vector<Ref<TBreakableData>> fMade;

protected:
    ~TBreakableRemoteFileManager() override = default;
    Ref<IFileData> CreateURLFileData(const QString&) override
    {
        fMade.push_back(Create<TBreakableData>(Instance()));
        return fMade.back();
    }
};

TEST_F(FileManagerTest, AFailedDownloadIsNotHandedToTheNextOpen)
{
    const QString url = QStringLiteral("http://127.0.0.1:1/stream.mp3");
    Ref<TBreakableRemoteFileManager> manager = Create<TBreakableRemoteFileManager>(fInstance.get());
    Ref<IFileData> first = manager->CreateFileDataForFile(url, apOnAir, false);
    Ref<IFileData> shared = manager->CreateFileDataForFile(url, apOnAir, false);
    ASSERT_EQ(manager->fMade.size(), 1u);
    // Breaks the download while two users share it, so the entry is still in the cache when the
    // next open asks for the same address.
    manager->fMade[0]->fBroken = true;

    Ref<IFileData> retry = manager->CreateFileDataForFile(url, apOnAir, false);
    ASSERT_EQ(manager->fMade.size(), 2u) << "a fresh download for the next open";
    EXPECT_EQ(dynamic_cast<TFileManagerFileData*>(retry.get())->GetChildFileData(), manager->fMade[1].get());
    // The failed entry stays for its two users beside the fresh one. Both have the same key, and
    // counting by that key finds the fresh entry with its single user.
    EXPECT_EQ(FileManagerCacheEntryCount(), 2);
    EXPECT_EQ(FileManagerCacheRefCount(url + QStringLiteral("_0_")), 1);

    // The users of the failed one give it up without touching the fresh entry.
    first = nullptr;
    // Each release has to reach the failed entry although the fresh one has the same key. Finding
    // it by key alone would take the reference away from the retry.
    shared = nullptr;
    EXPECT_EQ(FileManagerCacheEntryCount(), 1);
    EXPECT_EQ(FileManagerCacheRefCount(url + QStringLiteral("_0_")), 1);
    retry = nullptr;
    EXPECT_EQ(FileManagerCacheEntryCount(), 0);
}

TEST_F(FileManagerTest, ManyThreadsOpeningAndReleasingShareEntriesWithoutLosingCounts)
{
    const QString a = MakeFile(QStringLiteral("a.mp3"), 3000, 1);
    const QString b = MakeFile(QStringLiteral("b.mp3"), 3000, 2);
    // Also creates the fixture's manager before the threads start, so they do not race to make it.
    // The limit of 64 KiB puts both 3000-byte files into memory.
    Manager().SetMemoryFileLimit(64);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Threads with even and odd numbers take opposite files at each step, so each file
                // gets 80 of the 160 opens. The data is dropped in every round, so entries are
                // created, shared and removed all the time.
                const bool first = (i + t) % 2 == 0;
                Ref<IFileData> data = Manager().CreateFileDataForFile(first ? a : b, apOnAir, false);
                // The two files differ in every byte, so data handed out from the wrong entry is
                // caught. Mismatches go into an atomic counter shared by the threads.
                if (ReadBytes(*data, 100, 10) != PatternSlice(3000, first ? 1 : 2, 100, 10))
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // A lost or doubled count would leave an entry behind or make a release fail; the count of
    // zero below covers the first of these.
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(FileManagerCacheEntryCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Waiting for a download

class TDownloadingData : public TMemoryFileData {
    SENDALON_CLASS(TDownloadingData, TMemoryFileData)
public:
    using TMemoryFileData::TMemoryFileData;
    bool IsIncomplete() override { return fIncomplete.load(); }
    // Cleared by the test directly and without a signal, which is enough because the wait under
    // test looks again after each sleep.
    std::atomic<bool> fIncomplete{true};

protected:
    ~TDownloadingData() override = default;
};

TEST(FileManagerDownloadWait, AStalledDownloadTimesOutWithAReportedError)
{
    Ref<TDownloadingData> data = Create<TDownloadingData>(nullptr);
    std::int64_t now = 0;
    int sleeps = 0;
    const auto clock = [&] { return now; };
    // Simulated time moves only when the wait sleeps, so the test takes no real time and gives the
    // same result on a busy machine.
    const auto sleep = [&] {
        ++sleeps;
        now += 10;
    };
    EXPECT_EQ(ErrorOf([&] { WaitForCompleteFileData(data.get(), QStringLiteral("http://radio/news.mp3"), 500, clock, sleep); }),
              QStringLiteral("Timed out after 500 ms waiting for http://radio/news.mp3"));
    // At 10 ms a sleep the limit of 500 ms is reached after exactly 50; one more or one less would
    // mean the limit is checked wrongly.
    EXPECT_EQ(sleeps, 50);

    // A download that completes in time ends the wait without an error.
    now = 0;
    sleeps = 0;
    const auto finishing = [&] {
        // Completes during the third sleep, at 30 ms, so the wait has to end on its next look,
        // long before the limit.
        if (++sleeps == 3)
            data->fIncomplete = false;
        now += 10;
    };
    EXPECT_NO_THROW(WaitForCompleteFileData(data.get(), QStringLiteral("x"), 500, clock, finishing));
    EXPECT_EQ(sleeps, 3);
}

// ---------------------------------------------------------------------------------------------
// Monitoring

struct TChangeProbe {
    // Collects the change reports of monitored files. Its queue handle is what a test registers as
    // observer; other kinds of message are dropped.
    explicit TChangeProbe(IInstanceData* iInstance) : fQueue(iInstance, QStringLiteral("ChangeProbe"), false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            if (iMessage.MessageType != MSG_FILEDATA_FILECHANGE)
                return;
            // Messages may be handled on another thread while the test asks for the list, so both
            // sides take the mutex.
            std::lock_guard lock(fMutex);
            fChanges.push_back(iMessage.Data);
        });
    }
    // Returns a copy made under the lock, which the caller can examine while further reports
    // arrive.
    std::vector<TVariantArray> Changes()
    {
        std::lock_guard lock(fMutex);
        return fChanges;
    }
    TThreadMessageQueue fQueue;
    std::mutex fMutex;
    std::vector<TVariantArray> fChanges;
};

TEST_F(FileManagerTest, AChangedFileIsReportedOnceWhenItHasSettled)
{
    const QString name = MakeFile(QStringLiteral("live.wav"), 1000);
    // Ticks are driven by hand here; the message path is shown below.
    Manager().SetMonitorInterval(1000000);
    Ref<IFileData> data = Manager().CreateFileDataForFile(name, apOnAir, true);
    auto* monitored = dynamic_cast<TFileManagerFileData*>(data.get());
    ASSERT_NE(monitored, nullptr);
    TChangeProbe probe(fInstance.get());
    // Observers are added to the wrapper, the object the caller got, and not to the child it
    // shares with others.
    data->AddObserver(probe.fQueue.Handle());

    // A tick returns true as long as monitoring is to go on and false once a change has been
    // reported.
    EXPECT_TRUE(monitored->MonitorTick()) << "unchanged";
    EXPECT_TRUE(monitored->MonitorTick());
    // A recorder still writing: each look sees another size, so nothing is reported yet.
    for (std::int64_t size : {2000, 3000, 4000}) {
        WriteFile(name, Pattern(size));
        EXPECT_TRUE(monitored->MonitorTick()) << size;
    }
    // The last write left 4000 bytes and the tick after it noted them. This tick finds the same
    // again, takes the file as settled and reports it.
    EXPECT_TRUE(monitored->MonitorTick() == false) << "settled: seen the same on two looks";
    // The report travels through the message queue, so it can arrive some time after the tick has
    // returned.
    ASSERT_TRUE(WaitUntil([&] { return probe.Changes().size() == 1; }));
    const TVariantArray change = probe.Changes()[0];
    // The report carries the name, the new size and the new date, in that order.
    ASSERT_EQ(change.size(), 3);
    EXPECT_EQ(change[0].toString(), name);
    EXPECT_EQ(change[1].toLongLong(), 4000);
    EXPECT_EQ(change[2].toDouble(), QDateTimeToDateTime(QFileInfo(name).lastModified()));
    // The probe is declared after the data and so destroyed before it; unregistering first keeps
    // the data from posting to a queue that is gone.
    data->RemoveObserver(probe.fQueue.Handle());
}

TEST_F(FileManagerTest, AFileThatVanishesIsReportedOnTheFirstLook)
{
    const QString name = MakeFile(QStringLiteral("gone.wav"), 1000);
    Manager().SetMonitorInterval(1000000);
    Ref<IFileData> data = Manager().CreateFileDataForFile(name, apOnAir, true);
    auto* monitored = dynamic_cast<TFileManagerFileData*>(data.get());
    TChangeProbe probe(fInstance.get());
    data->AddObserver(probe.fQueue.Handle());
    ASSERT_TRUE(QFile::remove(name));
    // Unlike a changed size, a missing file does not need a second look: the first tick reports it
    // and ends the monitoring.
    EXPECT_FALSE(monitored->MonitorTick());
    ASSERT_TRUE(WaitUntil([&] { return probe.Changes().size() == 1; }));
    // A vanished file is reported with size 0, by which an observer can tell it from a rewritten
    // one.
    EXPECT_EQ(probe.Changes()[0][1].toLongLong(), 0);
    EXPECT_EQ(ReadBytes(*data, 0, 10), Pattern(10)) << "the copy goes on playing";
    data->RemoveObserver(probe.fQueue.Handle());
}

TEST_F(FileManagerTest, MonitoringTicksArriveAsMessagesEveryIntervalOfTheDispatcherClock)
{
    const QString name = MakeFile(QStringLiteral("auto.wav"), 1000);
    // Opened with the default interval, so the ticks have to come through the dispatcher; the test
    // does not call MonitorTick itself.
    Ref<IFileData> data = Manager().CreateFileDataForFile(name, apOnAir, true);
    TChangeProbe probe(fInstance.get());
    data->AddObserver(probe.fQueue.Handle());
    WriteFile(name, Pattern(1500));
    // The dispatcher's clock moves in monitor intervals; its delay thread is woken by a post.
    const bool reported = WaitUntil([&] {
        // One step makes one tick due. At least two are needed, the first to see 1500 bytes and
        // the second to find them unchanged, so the loop keeps moving the clock until the report
        // arrives.
        fNow += TFileManager::MONITOR_INTERVAL;
        fDispatcher->PostMessageDelayed(2147483646, -1, TMessageRec());
        // Gives the other threads time to deliver the tick before the clock jumps again.
        std::this_thread::sleep_for(5ms);
        return probe.Changes().size() == 1;
    });
    ASSERT_TRUE(reported);
    EXPECT_EQ(probe.Changes()[0][1].toLongLong(), 1500);
    data->RemoveObserver(probe.fQueue.Handle());
}

TEST_F(FileManagerTest, OnlyLocalFilesAreMonitored)
{
    const QString name = MakeFile(QStringLiteral("plain.wav"), 10);
    Ref<IFileData> data = Manager().CreateFileDataForFile(name, apOnAir, false);
    // Without monitoring there is nothing to compare with, so a tick says at once that it need not
    // be repeated.
    EXPECT_FALSE(dynamic_cast<TFileManagerFileData*>(data.get())->MonitorTick()) << "not asked for monitoring";
}

}  // namespace
