/*
 * Checks file data kept in memory chunks, file data kept in a Qt device, and the adapter that
 * turns a Qt device into a stream. Pattern bytes are computed from their offset, so a test can
 * work out what a read must return without keeping a second copy of the data. The wait tests put a
 * waiter and a supplier of bytes on different threads and collect the waiter's result through a
 * future. Offsets beyond 32 bits are reached with a sparse file and, when asked for, with real
 * memory.
 */
#include "app/filedata/file_data.h"

#include "../test_support.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

// Tied to the chunk size, so that every border case below moves along if the chunk size changes.
constexpr std::int64_t MiB = TMemoryFileData::CHUNK_SIZE;

// Every byte tells its own offset, so a read from the wrong place shows.
char PatternAt(std::int64_t iOffset)
{
    // The first term alone repeats every 256 bytes; the division shifts it slowly. Offset 0 gives
    // 0 and offset 256 gives 1792 + 1, which is 1 after masking. With chunks of 1048576 bytes the
    // start of the second chunk gives 81, so it cannot pass for the start of the first.
    return char((iOffset * 7 + iOffset / 251) & 0xFF);
}

std::vector<char> Pattern(std::int64_t iFrom, std::int64_t iCount)
{
    // iCount must not be negative: the cast would turn it into a huge size and the vector would
    // throw.
    std::vector<char> bytes(static_cast<size_t>(iCount));
    for (std::int64_t i = 0; i < iCount; ++i)
        bytes[size_t(i)] = PatternAt(iFrom + i);
    return bytes;
}

// Appends the pattern in uneven blocks so that appends also straddle chunk borders.
void FillPattern(IWritableFileData& ioData, std::int64_t iCount)
{
    // A fatal assertion leaves just this helper, not the test that called it. A failed append
    // therefore shows up again in the caller as missing bytes.
    std::int64_t done = 0;
    while (done < iCount) {
        // With chunks of 1048576 bytes the fourth block runs from 900021 to 1200028 and so crosses
        // the first border. The last block is cut to what remains, so exactly iCount bytes are
        // written.
        const std::int64_t n = std::min<std::int64_t>(iCount - done, 300007);
        const std::vector<char> block = Pattern(done, n);
        ASSERT_EQ(ioData.Append(block.data(), int(n)), n);
        done += n;
    }
}

// Memory data still being filled by a writer, as a recorder's buffer is.
class TFillingData : public TMemoryFileData {
    SENDALON_CLASS(TFillingData, TMemoryFileData)
public:
    using TMemoryFileData::TMemoryFileData;
    // Asked by the waiting thread while the writer may be calling Finish, hence the atomic flag.
    bool IsIncomplete() override { return fIncomplete.load(); }
    void Finish()
    {
        // The flag changes before the signal, so a waiter that looks again on the signal finds the
        // data complete. In the opposite order it could look too early, see incomplete data and go
        // on waiting with no further signal to come.
        fIncomplete.store(false);
        SignalDataChanged();
    }

protected:
    // Protected, so neither a local variable nor a direct delete from outside compiles; instances
    // live behind a Ref.
    ~TFillingData() override = default;

private:
    std::atomic<bool> fIncomplete{true};
};

TEST(MemoryFileData, ChunksAreAllocatedOneMebibyteAtATime)
{
    Ref<TMemoryFileData> data = Create<TMemoryFileData>(nullptr);
    const std::vector<char> block = Pattern(0, MiB + 1);

    // Zero and negative counts are accepted as nothing to do: they return 0 rather than throw, and
    // they leave the chunk list empty.
    EXPECT_EQ(data->Append(block.data(), 0), 0);
    EXPECT_EQ(data->Append(block.data(), -5), 0);
    EXPECT_EQ(data->GetChunkCount(), 0) << "an empty append must not allocate";

    // Exactly one chunk's worth fills the first chunk without opening a second. The single byte
    // after it is what brings the count to 2.
    EXPECT_EQ(data->Append(block.data(), int(MiB)), MiB);
    EXPECT_EQ(data->GetChunkCount(), 1);
    EXPECT_EQ(data->Append(block.data() + MiB, 1), 1);
    EXPECT_EQ(data->GetChunkCount(), 2);
    EXPECT_EQ(data->GetSize(), MiB + 1);
    // For plain memory data the download position equals the size, and the data counts as complete
    // from the start.
    EXPECT_EQ(data->GetDownloadPosition(), MiB + 1);
    EXPECT_FALSE(data->IsIncomplete());
    EXPECT_EQ(data->GetSummary(), QStringLiteral("MemoryFileData"));
}

// One row of the read table. Name becomes part of the test's name, so it must be unique and made
// of letters and digits; Expected is the returned byte count, which is less than Count near the
// end of the data.
struct TReadCase {
    const char* Name;
    std::int64_t Offset;
    int Count;
    int Expected;
};

class MemoryFileDataRead : public ::testing::TestWithParam<TReadCase> {};

constexpr std::int64_t READ_SIZE = 5 * MiB / 2;  // two full chunks and half of a third

TEST_P(MemoryFileDataRead, ReturnsTheBytesAtTheOffset)
{
    // Built on the first case and shared by the later ones, since filling two and a half chunks
    // for each row would be wasted work. This holds as long as the cases do nothing but read.
    static Ref<TMemoryFileData> data = [] {
        Ref<TMemoryFileData> d = Create<TMemoryFileData>(nullptr);
        FillPattern(*d, READ_SIZE);
        return d;
    }();
    const TReadCase& c = GetParam();
    // At least one byte is allocated, which gives the zero and negative rows a real pointer to
    // pass and keeps a negative count out of the size_t cast.
    std::vector<char> buffer(size_t(std::max(c.Count, 1)), char(0x5A));
    ASSERT_EQ(data->Read(c.Offset, buffer.data(), c.Count), c.Expected);
    if (c.Expected > 0) {
        // Cuts off the filler that a short read leaves behind: in the tail case 10 bytes are asked
        // for, 4 arrive and the other 6 are still 0x5A.
        buffer.resize(size_t(c.Expected));
        EXPECT_EQ(buffer, Pattern(c.Offset, c.Expected));
    }
}

// The row over three chunks takes the last 3 bytes of the first chunk, the whole second chunk and
// 3 bytes of the third, MiB + 6 in all. In the 2 GiB row a signed 32-bit offset would turn
// negative instead of wrapping to a small number.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryFileDataRead,
    ::testing::Values(TReadCase{"Start", 0, 100, 100}, TReadCase{"AcrossFirstBorder", MiB - 5, 10, 10},
                      TReadCase{"StartOfSecondChunk", MiB, 3, 3},
                      TReadCase{"SpanningThreeChunks", MiB - 3, int(MiB + 6), int(MiB + 6)},
                      TReadCase{"TailShortensTheRead", READ_SIZE - 4, 10, 4},
                      TReadCase{"AtTheEnd", READ_SIZE, 10, 0}, TReadCase{"BeyondTheEnd", READ_SIZE + 1, 10, 0},
                      // A 32-bit offset would wrap to 10 and return bytes from the start.
                      TReadCase{"BeyondFourGiB", (std::int64_t(1) << 32) + 10, 10, 0},
                      TReadCase{"BeyondTwoGiB", (std::int64_t(1) << 31) + 10, 10, 0},
                      TReadCase{"ZeroCount", 5, 0, 0}, TReadCase{"NegativeCount", 5, -3, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// Memory data of a long recording or a big download grows past 2 GiB; 32-bit sizes would stop
// appending there or read from the wrong chunk.
TEST(MemoryFileData, AppendsAndReadsPastTwoGiB)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "2 GiB of memory under the thread sanitizer's shadow memory is too much";
#endif
    // Faulting in 2 GiB takes from one second on an idle machine to half a minute on a busy
    // sandbox: too slow for every run, so it runs when asked for.
    if (qEnvironmentVariable("SENDALON_TEST_LARGE_MEMORY") != QLatin1String("1"))
        GTEST_SKIP() << "set SENDALON_TEST_LARGE_MEMORY=1 to append and read 2 GiB of memory data";
    constexpr std::int64_t TWO_GIB = std::int64_t(1) << 31;
    Ref<TMemoryFileData> data = Create<TMemoryFileData>(nullptr);
    std::vector<char> block(static_cast<size_t>(MiB), char(0x11));
    // Two chunks more than fill 2 GiB. With chunks of 1 MiB that is 2050, so chunk 2047 ends at
    // the border and chunks 2048 and 2049 lie behind it.
    const std::int64_t chunks = TWO_GIB / MiB + 2;
    for (std::int64_t i = 0; i < chunks; ++i) {
        // Each chunk starts with its own number, so a read from the wrong chunk shows.
        std::memcpy(block.data(), &i, sizeof i);
        ASSERT_EQ(data->Append(block.data(), int(MiB)), MiB) << "chunk " << i;
    }
    ASSERT_EQ(data->GetSize(), chunks * MiB);
    EXPECT_EQ(data->GetChunkCount(), chunks);

    // The last chunk below the border and the two above it; each read must bring back the number
    // written at the head of that very chunk.
    for (std::int64_t chunk : {TWO_GIB / MiB - 1, TWO_GIB / MiB, TWO_GIB / MiB + 1}) {
        std::int64_t number = -1;
        ASSERT_EQ(data->Read(chunk * MiB, &number, int(sizeof number)), int(sizeof number));
        EXPECT_EQ(number, chunk);
    }
    // Across the 2 GiB border: the tail of one chunk, then the number of the next.
    char across[16] = {};
    // Half of the 16 bytes come from before the border and are plain 0x11 filler, as just the
    // first 8 bytes of a chunk hold its number. The other half is the number of the chunk that
    // starts at the border.
    ASSERT_EQ(data->Read(TWO_GIB - 8, across, 16), 16);
    std::int64_t next = -1;
    std::memcpy(&next, across + 8, sizeof next);
    EXPECT_EQ(std::string(across, 8), std::string(8, char(0x11)));
    EXPECT_EQ(next, TWO_GIB / MiB);
    // Starting 4 bytes before the end, a request for 16 is cut to 4 even at this size.
    EXPECT_EQ(data->Read(chunks * MiB - 4, across, 16), 4);
}

TEST(FileData, NegativeOffsetsAreRejectedAndNothingIsLost)
{
    // Declared before the stream data that uses it. The stream data does not own it, so the buffer
    // has to outlive it, which the reverse order of destruction ensures.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    Ref<TMemoryFileData> memory = Create<TMemoryFileData>(nullptr);
    Ref<TStreamFileData> stream = Create<TStreamFileData>(nullptr, &buffer, false);
    // Both kinds go through the same interface and must behave alike, so a caller need not know
    // which one it holds.
    for (IWritableFileData* data : {static_cast<IWritableFileData*>(memory.get()),
                                    static_cast<IWritableFileData*>(stream.get())}) {
        ASSERT_EQ(data->Append("abcdef", 6), 6);
        char out[4] = {};
        // A negative offset is an error, unlike an offset past the end, which simply reads 0
        // bytes.
        EXPECT_THROW(data->Read(-1, out, 4), EFileDataError) << data->GetSummary().toStdString();
        EXPECT_THROW(data->Read(std::numeric_limits<std::int64_t>::min(), out, 4), EFileDataError);
        // After two refused reads the size is unchanged and a normal read still works, so the
        // exception left neither the data nor the object in a bad state.
        EXPECT_EQ(data->GetSize(), 6);
        ASSERT_EQ(data->Read(2, out, 4), 4);
        EXPECT_EQ(std::string(out, 4), "cdef");
    }
}

TEST(StreamFileData, ReadsAndAppendsPastFourGiBInASparseFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("big.tmp"));
    // Equals 4294967299. The odd 3 keeps the offset from being zero when cut to 32 bits: such a
    // cut would land at offset 3, inside the file, and return zeros instead of the tail.
    const std::int64_t hole = (std::int64_t(1) << 32) + 3;  // beyond both 2^31 and 2^32
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file gets its length without its bytes being written. The enclosing block then
        // closes it before the stream opens it again.
        if (!file.resize(hole))
            GTEST_SKIP() << "the temporary file system cannot hold a sparse 4 GiB file";
    }
    // Passing true below hands the stream over to the file data, so the test does not delete it.
    auto* file = new TTempFileStream(name, QIODevice::ReadWrite);
    Ref<TStreamFileData> data = Create<TStreamFileData>(nullptr, file, true);
    EXPECT_EQ(data->GetSize(), hole);
    EXPECT_EQ(data->Append("tail", 4), 4);
    EXPECT_EQ(data->GetSize(), hole + 4);

    char out[10] = {};
    // The tail occupies four bytes from the hole's end, so starting one byte in leaves "ail" and a
    // count of 3.
    ASSERT_EQ(data->Read(hole + 1, out, 10), 3);
    EXPECT_EQ(std::string(out, 3), "ail");
    ASSERT_EQ(data->Read(hole - 2, out, 4), 4);
    // Two zero bytes of the hole, then the start of the tail. The length is given because a string
    // built from the bare literal would stop at its leading zero byte.
    EXPECT_EQ(std::string(out, 4), std::string("\0\0ta", 4));
    EXPECT_EQ(data->Read(hole + 4, out, 10), 0);
    EXPECT_EQ(data->Read(std::int64_t(1) << 40, out, 10), 0);
    EXPECT_EQ(data->GetSummary(), QStringLiteral("StreamFileData"));
}

TEST(StreamFileData, OwnedTemporaryFileIsDeletedWithTheLastReference)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString owned = dir.filePath(QStringLiteral("owned.tmp"));
    const QString kept = dir.filePath(QStringLiteral("kept.tmp"));

    // The file's life is tied to the stream's, and the stream's to the file data's, so dropping
    // the last Ref removes the file from disk.
    Ref<IFileData> data = Create<TStreamFileData>(nullptr, new TTempFileStream(owned, QIODevice::ReadWrite), true);
    ASSERT_TRUE(QFile::exists(owned));
    Ref<IFileData> second = data;
    data.reset();
    EXPECT_TRUE(QFile::exists(owned)) << "still referenced";
    second.reset();
    EXPECT_FALSE(QFile::exists(owned));

    QFile plain(kept);
    ASSERT_TRUE(plain.open(QIODevice::ReadWrite));
    Create<TStreamFileData>(nullptr, &plain, false);  // released at once, must not touch the stream
    EXPECT_TRUE(plain.isOpen());
    EXPECT_TRUE(QFile::exists(kept));

    // The parent folders do not exist, so opening fails inside the constructor and no half-made
    // stream remains.
    EXPECT_THROW(TTempFileStream(dir.filePath(QStringLiteral("no/such/dir.tmp")), QIODevice::ReadOnly), EStreamError);
}

TEST(StreamFileData, StreamErrorsReachTheCallerAndReleaseTheLock)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("ro.bin"));
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("1234");
    }
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    Ref<TStreamFileData> data = Create<TStreamFileData>(nullptr, &file, false);
    // The device is open for reading alone, so the append fails in the stream; its EStreamError
    // passes through the file data unchanged.
    EXPECT_THROW(data->Append("x", 1), EStreamError);
    // Another thread must get the lock: the failure released it.
    auto size = std::async(std::launch::async, [&] { return data->GetSize(); });
    // A limit on the wait turns a lock left held into a failed check. The size of 4 shows that the
    // refused byte was not counted.
    ASSERT_EQ(size.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(size.get(), 4);
}

TEST(FileDataWait, ReaderWaitsForBytesAWriterThreadSupplies)
{
    // Starts out incomplete, which is what makes the reader wait instead of being told at once
    // that the position is out of reach.
    Ref<TFillingData> data = Create<TFillingData>(nullptr);
    const std::int64_t total = 3 * MiB + 17;
    const std::int64_t wanted = 2 * MiB + 5;

    auto reader = std::async(std::launch::async, [&] {
        const bool arrived = data->WaitForPosition(wanted, 20000);
        std::vector<char> tail(10);
        // A position counts bytes, so having reached it means that the byte at wanted - 1 is
        // there. These are the last 10 bytes the wait promises.
        const int n = data->Read(wanted - 10, tail.data(), 10);
        return std::make_tuple(arrived, n, tail);
    });
    std::thread writer([&] {
        FillPattern(*data, total);
        data->Finish();
    });
    // The reader may wake long before the writer is done, as the writer goes on for another chunk;
    // both are finished before anything is compared.
    writer.join();
    const auto [arrived, n, tail] = reader.get();
    EXPECT_TRUE(arrived);
    ASSERT_EQ(n, 10);
    EXPECT_EQ(tail, Pattern(wanted - 10, 10));
}

TEST(FileDataWait, EndsWhenNoMoreBytesWillCome)
{
    Ref<TFillingData> data = Create<TFillingData>(nullptr);
    // No timeout is passed, so it is Finish that ends this wait, with 3 bytes present out of 1000.
    auto waiter = std::async(std::launch::async, [&] { return data->WaitForPosition(1000); });
    std::thread writer([&] {
        data->Append("abc", 3);
        data->Finish();
    });
    writer.join();
    EXPECT_FALSE(waiter.get()) << "the data ended short of the position";

    // Complete data answers at once, either way.
    Ref<TMemoryFileData> complete = Create<TMemoryFileData>(nullptr);
    complete->Append("abc", 3);
    // Three bytes satisfy position 3 but not 4. Since the data is complete, the second call has
    // nothing to wait for and returns false.
    EXPECT_TRUE(complete->WaitForPosition(3));
    EXPECT_FALSE(complete->WaitForPosition(4));
}

TEST(FileDataWait, GivesUpAtTheTimeout)
{
    Ref<TFillingData> data = Create<TFillingData>(nullptr);
    data->Append("abc", 3);
    // A timeout of 0 is a single look: true if the bytes are there already, false otherwise.
    EXPECT_TRUE(data->WaitForPosition(3, 0));
    EXPECT_FALSE(data->WaitForPosition(4, 0));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(data->WaitForPosition(4, 30));
    // Measured on the steady clock, which an adjustment of the system time cannot move, so the
    // lower bound is reliable.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    // A byte that arrives while the reader waits ends the wait with success.
    auto waiter = std::async(std::launch::async, [&] { return data->WaitForPosition(4, 60000); });
    // May run before the waiter has begun to wait. The result is true in either order, as the wait
    // also accepts a position already reached.
    data->Append("d", 1);
    EXPECT_TRUE(waiter.get());
}

// A source that records the size of every read.
class TRecordingSource : public TInterfacedObject, public virtual IStream {
public:
    explicit TRecordingSource(std::int64_t iSize) : fSize(iSize) {}
    void Lock() override {}
    void Unlock() override {}
    // Ignores its arguments and reports the current position, so reads carry on from where the
    // last one ended.
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return fPosition; }
    int Read(void* iBuffer, int iCount) override
    {
        const int n = int(std::min<std::int64_t>(iCount, fSize - fPosition));
        const std::vector<char> bytes = Pattern(fPosition, n);
        if (n > 0)  // an empty vector's data() may be null, which memcpy may not be given
            std::memcpy(iBuffer, bytes.data(), size_t(n));
        fPosition += n;
        // Reads of 0 bytes are recorded too; that is how the copy test sees how the end was found.
        Reads.push_back(n);
        return n;
    }
    std::int64_t GetSize() override { return fSize; }
    std::vector<int> Reads;

private:
    std::int64_t fSize;
    std::int64_t fPosition = 0;
};

TEST(StreamAdapter, CopyFromReadsInMebibyteBlocksToTheEnd)
{
    struct TCase {
        std::int64_t Size;
        std::vector<int> Reads;
    };
    // A full block does not tell that the source is used up, so 2 MiB takes a third read that
    // returns 0. A short block does: MiB + 7 ends after the read of 7. An empty source costs one
    // read.
    for (const TCase& c : {TCase{2 * MiB, {int(MiB), int(MiB), 0}}, TCase{MiB + 7, {int(MiB), 7}}, TCase{0, {0}}}) {
        QByteArray target;
        QBuffer buffer(&target);
        buffer.open(QIODevice::ReadWrite);
        Ref<TSendalonStreamAdapter> adapter(new TSendalonStreamAdapter(&buffer, false));
        Ref<TRecordingSource> source(new TRecordingSource(c.Size));
        adapter->CopyFrom(source.get());
        EXPECT_EQ(source->Reads, c.Reads) << c.Size;
        ASSERT_EQ(target.size(), c.Size);
        EXPECT_TRUE(std::equal(target.begin(), target.end(), Pattern(0, c.Size).begin()));
    }
}

TEST(StreamAdapter, SeeksFromEachOriginAndRejectsNegativePositions)
{
    QByteArray bytes("0123456789");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    Ref<TSendalonStreamAdapter> adapter(new TSendalonStreamAdapter(&buffer, false));
    EXPECT_EQ(adapter->Seek(4, soBeginning), 4);
    EXPECT_EQ(adapter->Seek(2, soCurrent), 6);
    // From the end the offset is added as well: 10 - 3 = 7, which leaves three bytes for the read
    // of five.
    EXPECT_EQ(adapter->Seek(-3, soEnd), 7);
    char out[5] = {};
    ASSERT_EQ(adapter->Read(out, 5), 3);
    EXPECT_EQ(std::string(out, 3), "789");
    // Resolves to 10 - 11 = -1. The position before it is 10, where the short read stopped.
    EXPECT_THROW(adapter->Seek(-11, soEnd), EStreamError);
    EXPECT_EQ(adapter->Seek(0, soCurrent), 10) << "a refused seek leaves the position";

    // Rewound on purpose: Append must still go to the end, and Write then continues behind the
    // appended bytes. Writing at the rewound position would have replaced "01" instead.
    EXPECT_EQ(adapter->Seek(0, soBeginning), 0);
    EXPECT_EQ(adapter->Append("AB", 2), 2);
    EXPECT_EQ(adapter->Write("xy", 2), 2);
    EXPECT_EQ(adapter->GetSize(), 14);
    EXPECT_EQ(bytes, QByteArray("0123456789ABxy"));
}

TEST(StreamAdapter, LockMakesSeekThenReadOneUnitAgainstAnAppendingThread)
{
    QByteArray bytes("HEAD");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    Ref<TSendalonStreamAdapter> adapter(new TSendalonStreamAdapter(&buffer, false));
    std::atomic<bool> stop{false};
    std::thread appender([&] {
        while (!stop.load())
            adapter->Append("tailtail", 8);
    });
    // Only this thread counts, so a plain int will do; the appender touches neither it nor the
    // head buffer.
    int wrong = 0;
    for (int i = 0; i < 2000; ++i) {
        adapter->Lock();
        // The device has one position for both threads. An append between this seek and the read
        // would move it to the end, and the read would then miss the head.
        adapter->Seek(0, soBeginning);
        char head[4] = {};
        const int n = adapter->Read(head, 4);
        adapter->Unlock();
        if (n != 4 || std::string(head, 4) != "HEAD")
            ++wrong;
    }
    // Set before the join, as the appender loops until it sees the flag.
    stop.store(true);
    appender.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
