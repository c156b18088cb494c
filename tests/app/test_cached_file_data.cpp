/*
 * Checks that file data served through TCachedFileData equals the source file before, during and
 * after a background copy takes over from the file. Tests on the fixture write a patterned source,
 * create the data with three switches (copy, copy to memory, keep the file locked), read, wait
 * until the copy is finished and then look at the read source, the log and the cache folder. The
 * instance passed in hands out cache names in a folder the tests can list, which is how leftovers
 * are noticed. Two plain tests stand apart: one checks the scrambling by itself, the other reads
 * from several threads while the copy runs.
 */
#include "app/filecache/cached_file_data.h"

#include "../classes/test_instance.h"
#include "../test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

// A copy of many blocks under ThreadSanitizer on a loaded machine takes well over ten seconds.
constexpr std::chrono::seconds kCopyTimeout {60};

// The i / 256 term shifts each run of 256 bytes by one, so data displaced by 256 does not compare
// equal: with seed 0, byte 0 is 0 and byte 256 is (3328 + 1) & 0xFF = 1. The pattern repeats after
// 65536 bytes.
std::vector<char> Pattern(std::int64_t iCount, int iSeed = 0)
{
    std::vector<char> bytes(static_cast<size_t>(iCount));
    for (std::int64_t i = 0; i < iCount; ++i)
        bytes[size_t(i)] = char((i * 13 + i / 256 + iSeed) & 0xFF);
    return bytes;
}

// Returns void because the ASSERT macros need that. A failed one leaves this function but not its
// caller, which carries on with whatever is on disk.
void WriteFile(const QString& iName, const std::vector<char>& iBytes)
{
    QFile file(iName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(iBytes.data(), qint64(iBytes.size())), qint64(iBytes.size()));
}

// The result has the length Read reported, so a short read shows up as a shorter vector when
// compared with a Slice. A negative count becomes an empty vector.
std::vector<char> ReadAll(IFileData& iData, std::int64_t iOffset, int iCount)
{
    std::vector<char> buffer(static_cast<size_t>(iCount));
    const int n = iData.Read(iOffset, buffer.data(), iCount);
    buffer.resize(size_t(std::max(n, 0)));
    return buffer;
}

// The range is not checked: iOffset + iCount must not exceed the size of iBytes. A count of 0 at
// the very end is fine and gives an empty vector.
std::vector<char> Slice(const std::vector<char>& iBytes, std::int64_t iOffset, std::int64_t iCount)
{
    return std::vector<char>(iBytes.begin() + iOffset, iBytes.begin() + iOffset + iCount);
}

// Temporary files of the data land in the test's own folder, so what is left behind shows.
class TTempFilesInstance final : public TInterfacedObject, public IInstanceData, public IInstanceTempFiles {
public:
    explicit TTempFilesInstance(QString iFolder) : fFolder(std::move(iFolder)) {}
    IMessageDispatcher* GetMessageDispatcher() override { return fInner->GetMessageDispatcher(); }
    ISystemLog* GetSystemLog() override { return fInner->GetSystemLog(); }
    IConfiguration* GetConfig() override { return fInner->GetConfig(); }
    bool HasOption(TGlobalOption iOption) override { return fInner->HasOption(iOption); }
    // The extension has to bring its own dot: ".mp3" gives "cache1.mp3" on the first call. The
    // number keeps names from repeating within one instance.
    QString GetTempFilename(const QString& iExtension) override
    {
        const QString name = QStringLiteral("%1/cache%2%3").arg(fFolder).arg(++fCount).arg(iExtension);
        // Creates the empty file at once, so a reserved name is visible in the folder before
        // anything is copied. The result is not checked: the name is returned even when the file
        // cannot be made.
        QFile(name).open(QIODevice::WriteOnly);
        return name;
    }
    TTestSystemLog& Log() { return fInner->Log(); }

private:
    QString fFolder;
    int fCount = 0;
    Ref<TTestInstance> fInner{new TTestInstance()};
};

// Sources lie in fDir itself and cache files in its "cache" subfolder, so CacheFiles() does not
// list the sources. fDir is declared first and so destroyed last, after the fixture has let go of
// its instance.
class CachedFileDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fCacheDir = fDir.filePath(QStringLiteral("cache"));
        ASSERT_TRUE(QDir().mkpath(fCacheDir));
        fInstance = Ref<TTempFilesInstance>(new TTempFilesInstance(fCacheDir));
    }

    QString MakeFile(const QString& iName, const std::vector<char>& iBytes)
    {
        const QString name = fDir.filePath(iName);
        WriteFile(name, iBytes);
        return name;
    }

    QStringList CacheFiles() const { return QDir(fCacheDir).entryList(QDir::Files); }

    QTemporaryDir fDir;
    QString fCacheDir;
    Ref<TTempFilesInstance> fInstance;
};

TEST_F(CachedFileDataTest, WithoutACopyReadsTheFileForItsWholeLife)
{
    const std::vector<char> bytes = Pattern(3000);
    const QString name = MakeFile(QStringLiteral("a.mp3"), bytes);
    Ref<TCachedFileData> data = Create<TCachedFileData>(fInstance.get(), name, false, false, false);

    EXPECT_EQ(data->GetSummary(), QStringLiteral("Source: %1, target: RAM").arg(name));
    EXPECT_EQ(data->GetSize(), 3000);
    EXPECT_EQ(data->GetDownloadPosition(), 3000);
    // With no copy to wait for, the whole file counts as downloaded from the start, so a wait with
    // a timeout of 0 succeeds.
    EXPECT_FALSE(data->IsIncomplete());
    EXPECT_TRUE(data->WaitForPosition(3000, 0));
    EXPECT_EQ(ReadAll(*data, 1000, 500), Slice(bytes, 1000, 500));
    // A read across the end is cut short rather than refused: 100 bytes asked for at 2990 of 3000
    // give 10.
    EXPECT_EQ(ReadAll(*data, 2990, 100), Slice(bytes, 2990, 10));
    // Finished means that no copying is outstanding, which also holds when none was asked for.
    // GetReadSource tells where the bytes come from.
    EXPECT_TRUE(data->IsCopyFinished());
    EXPECT_EQ(data->GetReadSource(), TCachedFileData::rsFile);
    EXPECT_TRUE(data->IsFileOpen());
    EXPECT_TRUE(CacheFiles().isEmpty());
    EXPECT_THROW(data->Read(-1, nullptr, 10), EFileDataError);
}

TEST_F(CachedFileDataTest, AMissingFileFailsTheConstructor)
{
    EXPECT_THROW(Create<TCachedFileData>(fInstance.get(), fDir.filePath(QStringLiteral("missing.mp3")), true, false, false),
                 EFileDataError);
    // The instance creates a file as soon as a name is reserved, so an entry here would mean that
    // the failed constructor left one behind.
    EXPECT_TRUE(CacheFiles().isEmpty());
}

// Sizes around the copy block, and the empty file whose copy of 0 bytes is still complete.
class CachedFileDataCopyTest : public CachedFileDataTest, public ::testing::WithParamInterface<std::tuple<bool, std::int64_t>> {};

TEST_P(CachedFileDataCopyTest, ReadersGetTheFileBytesBeforeAndAfterTheSwitch)
{
    const auto [memory, size] = GetParam();
    const std::vector<char> bytes = Pattern(size, 7);
    const QString name = MakeFile(QStringLiteral("song.mp3"), bytes);
    Ref<TCachedFileData> data = Create<TCachedFileData>(fInstance.get(), name, true, memory, false);

    // Whatever the copy thread is doing, every read answers the file's bytes.
    const std::int64_t probe = std::min<std::int64_t>(size, 333);
    // Reads the tail of the file: for size 1000 that is 333 bytes at offset 667. For the empty
    // file it is a read of 0 bytes at offset 0, which must give nothing and not throw.
    EXPECT_EQ(ReadAll(*data, size - probe, int(probe)), Slice(bytes, size - probe, probe));

    ASSERT_TRUE(WaitUntil([&] { return data->IsCopyFinished(); }, kCopyTimeout));
    EXPECT_EQ(data->GetReadSource(), TCachedFileData::rsCopy);
    EXPECT_FALSE(data->IsFileOpen()) << "an unlocked file is let go after the copy";
    EXPECT_EQ(data->GetSize(), size);
    if (memory) {
        EXPECT_EQ(data->GetSummary(), QStringLiteral("Source: %1, target: RAM").arg(name));
        EXPECT_TRUE(CacheFiles().isEmpty());
    } else {
        ASSERT_EQ(CacheFiles().size(), 1);
        EXPECT_TRUE(data->GetTempFilename().endsWith(QStringLiteral(".mp3")));
        EXPECT_EQ(data->GetSummary(), QStringLiteral("Source: %1, target: %2").arg(name, data->GetTempFilename()));
        QFile cacheFile(data->GetTempFilename());
        ASSERT_TRUE(cacheFile.open(QIODevice::ReadOnly));
        const QByteArray onDisk = cacheFile.readAll();
        ASSERT_EQ(onDisk.size(), size);
        // An empty cache file cannot differ from its empty source, so the comparison needs at
        // least one byte.
        if (size > 0) {
            EXPECT_NE(onDisk, QByteArray(bytes.data(), qsizetype(size))) << "the cache file must be scrambled";
        }
    }
    // Offsets that are no multiple of the key length, spanning copy blocks.
    for (std::int64_t offset : {std::int64_t(0), std::int64_t(1), std::int64_t(255), std::int64_t(257),
                                std::int64_t(TCachedFileData::COPY_BLOCK_SIZE - 3)}) {
        if (offset >= size)
            continue;
        // The count is cut to what is left of the file. With a size of exactly one block, the last
        // offset leaves 3 bytes; with two blocks and 77 bytes, the read goes on from the first
        // block into the second.
        const int count = int(std::min<std::int64_t>(size - offset, 4099));
        EXPECT_EQ(ReadAll(*data, offset, count), Slice(bytes, offset, count)) << "offset " << offset;
    }
    EXPECT_EQ(ReadAll(*data, size, 10).size(), 0u);

    // Taken before the release below, as the object can no longer be asked afterwards.
    const QString cacheName = data->GetTempFilename();
    data = nullptr;
    EXPECT_TRUE(cacheName.isEmpty() || !QFile::exists(cacheName));
    EXPECT_TRUE(CacheFiles().isEmpty()) << "nothing left in the cache folder";
    EXPECT_EQ(fInstance->Log().Count(), 0);
}

// Two targets times four sizes make eight cases. The generator names them after both values, such
// as "Memory_0" or "CacheFile_1000", because Google Test wants unique names of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, CachedFileDataCopyTest,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(std::int64_t(0), std::int64_t(1000),
                                                              std::int64_t(TCachedFileData::COPY_BLOCK_SIZE),
                                                              std::int64_t(TCachedFileData::COPY_BLOCK_SIZE * 2 + 77))),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Memory" : "CacheFile") + "_"
                                    + std::to_string(std::get<1>(info.param));
                         });

TEST_F(CachedFileDataTest, AFileWithoutExtensionGetsATmpCacheFile)
{
    const QString name = MakeFile(QStringLiteral("noextension"), Pattern(10));
    Ref<TCachedFileData> data = Create<TCachedFileData>(fInstance.get(), name, true, false, false);
    EXPECT_TRUE(data->GetTempFilename().endsWith(QStringLiteral(".tmp")));
    ASSERT_TRUE(WaitUntil([&] { return data->IsCopyFinished(); }, kCopyTimeout));
}

TEST_F(CachedFileDataTest, AFileThatGrowsDuringTheCopyKeepsItsReadersOnTheFile)
{
    // Large enough that the copy cannot finish before the file grows: its thread is held at
    // its first block by the file being appended to at once.
    const std::int64_t size = 24 * TCachedFileData::COPY_BLOCK_SIZE;
    const std::vector<char> bytes = Pattern(size, 3);
    const QString name = MakeFile(QStringLiteral("growing.wav"), bytes);
    Ref<TCachedFileData> data = Create<TCachedFileData>(fInstance.get(), name, true, true, false);
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write("tail", 4), 4);
    }
    ASSERT_TRUE(WaitUntil([&] { return data->IsCopyFinished(); }, kCopyTimeout));
    // A finished copy is not necessarily one that readers use. When the file changed under it, the
    // copy ends without the switch and the source stays rsFile; rsCopy here means the append came
    // too late to test that.
    if (data->GetReadSource() == TCachedFileData::rsCopy)
        GTEST_SKIP() << "the copy finished before the file grew";
    EXPECT_TRUE(data->IsFileOpen());
    EXPECT_EQ(data->GetSize(), size) << "the size stays that of the version opened";
    // These are the last 10 bytes of the version opened; the appended "tail" lies behind them and
    // is not part of the data.
    EXPECT_EQ(ReadAll(*data, size - 10, 10), Slice(bytes, size - 10, 10));
}

TEST_F(CachedFileDataTest, DestroyingDuringTheCopyStopsItAndDeletesThePartialCacheFile)
{
    const QString name = MakeFile(QStringLiteral("long.flac"), Pattern(32 * TCachedFileData::COPY_BLOCK_SIZE));
    Ref<TCachedFileData> data = Create<TCachedFileData>(fInstance.get(), name, true, false, false);
    const QString cacheName = data->GetTempFilename();
    // Without a name the check after the release would pass for nothing, since no file exists
    // under an empty name.
    ASSERT_FALSE(cacheName.isEmpty());
    data = nullptr;  // joins the copy thread
    EXPECT_FALSE(QFile::exists(cacheName));
    EXPECT_TRUE(CacheFiles().isEmpty());
}

TEST_F(CachedFileDataTest, ACopyErrorIsLoggedAndReadersStayOnTheFile)
{
    const std::vector<char> bytes = Pattern(5000);
    const QString name = MakeFile(QStringLiteral("x.mp3"), bytes);
    // The cache folder vanishes: the copy cannot create its file.
    ASSERT_TRUE(QDir(fCacheDir).removeRecursively());
    // With a plain file in its place, nothing can be created below that path, not even by code
    // that first makes missing folders.
    ASSERT_TRUE(QFile(fCacheDir).open(QIODevice::WriteOnly)) << "a plain file where the folder was";
    Ref<TCachedFileData> data;
    try {
        data = Create<TCachedFileData>(fInstance.get(), name, true, false, false);
    } catch (const EStreamError&) {
        GTEST_SKIP() << "the temporary name could not be reserved";
    }
    // The wait ends after a failed copy too, so readers have to look at the source and not at this
    // flag to know whether the switch took place.
    ASSERT_TRUE(WaitUntil([&] { return data->IsCopyFinished(); }, kCopyTimeout));
    EXPECT_EQ(data->GetReadSource(), TCachedFileData::rsFile);
    EXPECT_EQ(ReadAll(*data, 100, 50), Slice(bytes, 100, 50));
    const auto entries = fInstance->Log().Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Category, lcWarning);
    // Only the start of the message is compared; what follows the colon is the error's own text.
    EXPECT_TRUE(entries[0].Message.startsWith(QStringLiteral("Error caching %1: ").arg(name))) << entries[0].Message.toStdString();
}

TEST_F(CachedFileDataTest, ALockedFileKeepsWritersAwayAlsoAfterTheSwitch)
{
    const QString name = MakeFile(QStringLiteral("locked.mp3"), Pattern(4096));
    // Tries to lock the file as another program would. flock locks belong to the open file, not
    // the process, so this second open conflicts with a lock held by the data in the same process.
    // LOCK_NB makes it answer at once instead of blocking, and the close gives up a lock it did
    // get.
    const auto writerCanLock = [&] {
        const int fd = ::open(QFile::encodeName(name).constData(), O_RDWR);
        EXPECT_GE(fd, 0);
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return locked;
    };
    {
        Ref<TCachedFileData> data = Create<TCachedFileData>(fInstance.get(), name, true, true, true);
        ASSERT_TRUE(WaitUntil([&] { return data->IsCopyFinished(); }, kCopyTimeout));
        EXPECT_EQ(data->GetReadSource(), TCachedFileData::rsCopy);
        // Unlike an unlocked file, this one must stay open once the copy is in use, because
        // closing it would give up the lock.
        EXPECT_TRUE(data->IsFileOpen());
        EXPECT_FALSE(writerCanLock());
    }
    EXPECT_TRUE(writerCanLock()) << "the lock goes with the object";
    {
        Ref<TCachedFileData> unlocked = Create<TCachedFileData>(fInstance.get(), name, false, false, false);
        // The exclusive lock succeeds while the data has the file open, so without the third
        // switch not even a shared lock is held.
        EXPECT_TRUE(writerCanLock());
    }
}

TEST(CachedFileDataScramble, IsItsOwnInverseAtAnyPosition)
{
    TCachedFileData::TScrambleKey key{};
    // As 31 is odd, key bytes at different indices below 256 differ, so scrambling with a wrong
    // position shows.
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = std::uint8_t(i * 31 + 7);
    const std::vector<char> plain = Pattern(1000);
    std::vector<char> whole = plain;
    TCachedFileData::Scramble(key, 300, whole.data(), 1000);
    EXPECT_NE(whole, plain);
    // The key repeats every 256 bytes of position: 300 % 256 is 44, and key[44] is 1371 cut to a
    // byte, 91. The first plain byte is 0, so the scrambled one is 91.
    EXPECT_EQ(std::uint8_t(whole[0]), std::uint8_t(plain[0]) ^ key[300 % 256]);
    // Unscrambling in two uneven parts, each with its own position, gives the bytes back.
    TCachedFileData::Scramble(key, 300, whole.data(), 411);
    // The second part starts at position 300 + 411 = 711 and covers the remaining 1000 - 411 = 589
    // bytes. Passing 300 again would pick the wrong key bytes.
    TCachedFileData::Scramble(key, 711, whole.data() + 411, 589);
    EXPECT_EQ(whole, plain);
}

TEST(CachedFileDataThreads, ReadersOnManyThreadsSeeTheFileThroughTheSwitch)
{
    QTemporaryDir dir;
    const std::int64_t size = 6 * TCachedFileData::COPY_BLOCK_SIZE + 5;
    const std::vector<char> bytes = Pattern(size, 11);
    const QString name = dir.filePath(QStringLiteral("shared.mp3"));
    WriteFile(name, bytes);
    Ref<TTempFilesInstance> instance(new TTempFilesInstance(dir.path()));
    // Declared after the folder and the instance, so it is released before them and the copy is
    // over by the time the folder is removed.
    Ref<TCachedFileData> data = Create<TCachedFileData>(instance.get(), name, true, false, false);
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    // The readers start at 0, 4097 and 8194 and step by 70001, so their reads fall at different
    // places in the file. Each has its own buffer and counts mismatches in the atomic, which is
    // judged after the join. The thread number is captured by value because the loop goes on
    // changing it.
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, t] {
            std::vector<char> buffer(70001);
            for (std::int64_t offset = t * 4097; offset < size; offset += 70001) {
                // The last read of a thread is shorter, down to size - offset. The length is
                // compared first, so the bytes are looked at only when n is the expected count and
                // lies within both buffers.
                const int n = data->Read(offset, buffer.data(), int(buffer.size()));
                if (n != int(std::min<std::int64_t>(70001, size - offset))
                    || !std::equal(buffer.begin(), buffer.begin() + n, bytes.begin() + offset))
                    ++wrong;
            }
        });
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_TRUE(WaitUntil([&] { return data->IsCopyFinished(); }, kCopyTimeout));
    // The size is six blocks and 5 bytes, so this reads exactly the short last block.
    EXPECT_EQ(ReadAll(*data, size - 5, 5), Slice(bytes, size - 5, 5));
}

}  // namespace
