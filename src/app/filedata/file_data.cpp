/*
 * Gives random access by offset to data held in memory chunks or in a QIODevice, and lets readers
 * wait for data still arriving. Each data class guards its contents with a mutex; Append adds at
 * the end and then, with that mutex released, calls SignalDataChanged to wake threads in
 * WaitForPosition. The stream classes share helpers that turn device failures and short writes
 * into exceptions. TSendalonStreamAdapter instead exposes one shared stream position, which its
 * reads, writes and seeks move. Streams are deleted only by the objects that were told they own
 * them.
 */
#include "app/filedata/file_data.h"

#include "classes/files/file_tools.h"
#include "classes/model/instance_data.h"

#include <QtCore/QIODevice>
#include <QtCore/QTemporaryFile>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

namespace {

// Scoped hold of an IMutex that also releases on the way out of an exception.
class TMutexHold {
public:
    // The mutex must not be null and must outlive the hold.
    explicit TMutexHold(IMutex* iMutex) : fMutex(iMutex) { fMutex->Lock(); }
    ~TMutexHold() { fMutex->Unlock(); }
    // A copy would unlock the same mutex a second time.
    TMutexHold(const TMutexHold&) = delete;
    TMutexHold& operator=(const TMutexHold&) = delete;

private:
    IMutex* fMutex;
};

void CheckOffset(std::int64_t iOffset)
{
    if (iOffset < 0)
        throw EFileDataError(QStringLiteral("Invalid file data offset: %1").arg(iOffset));
}

QString StreamName(QIODevice* iStream)
{
    // Only a file has a name to report; another device appears in error texts as "stream".
    if (auto* file = qobject_cast<QFile*>(iStream))
        return file->fileName();
    return QStringLiteral("stream");
}

[[noreturn]] void ThrowStreamError(QIODevice* iStream, const QString& iWhat)
{
    throw EStreamError(QStringLiteral("%1 failed on %2: %3").arg(iWhat, StreamName(iStream), iStream->errorString()));
}

// Positions the stream; QIODevice::seek past the end of a file is allowed (writing there makes
// the gap), a negative position is not.
void SeekStream(QIODevice* iStream, std::int64_t iPosition)
{
    if (iPosition < 0)
        throw EStreamError(QStringLiteral("Invalid stream position: %1").arg(iPosition));
    // Consecutive reads find the stream in place already and need no seek.
    if (iStream->pos() != iPosition && !iStream->seek(iPosition))
        ThrowStreamError(iStream, QStringLiteral("Seek"));
}

int ReadStream(QIODevice* iStream, void* iBuffer, int iCount)
{
    if (iCount <= 0)
        return 0;
    // A short count, or 0 at the end, is a normal result and goes back to the caller; only a
    // negative one is an error. The cast below cannot overflow, since n is at most iCount.
    const qint64 n = iStream->read(static_cast<char*>(iBuffer), iCount);
    if (n < 0)
        ThrowStreamError(iStream, QStringLiteral("Read"));
    return int(n);
}

int WriteStream(QIODevice* iStream, const void* iBuffer, int iCount)
{
    if (iCount <= 0)
        return 0;
    const qint64 n = iStream->write(static_cast<const char*>(iBuffer), iCount);
    // A short write is a full disk or a broken device: the caller must know, or a recording
    // would silently lose its tail.
    if (n != iCount)
        ThrowStreamError(iStream, QStringLiteral("Write"));
    return iCount;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

QString GetInstanceTempFilename(IInstanceData* iInstance, const QString& iExtension)
{
    // An instance that manages temporary files names the file itself; the fallback below serves
    // the others.
    if (Ref<IInstanceTempFiles> files = QueryRef<IInstanceTempFiles>(iInstance))
        return files->GetTempFilename(iExtension);
    // Qt replaces the X run with a unique part, so an extension must bring its own dot: ".wav"
    // gives "sendalon-", six characters and ".wav".
    QTemporaryFile file(GetTempDirectory() + QStringLiteral("sendalon-XXXXXX") + iExtension);
    // Kept on disk, empty, as the reservation of the name; whoever uses the name overwrites it.
    file.setAutoRemove(false);
    if (!file.open())
        throw EStreamError(QStringLiteral("Cannot create a temporary file in %1: %2").arg(GetTempDirectory(), file.errorString()));
    return file.fileName();
}

// ---------------------------------------------------------------------------------------------

TFileDataBase::TFileDataBase(IInstanceData* iInstance) : TUpdateObject(iInstance) {}

TFileDataBase::~TFileDataBase() = default;

bool TFileDataBase::WaitForPosition(std::int64_t iPosition, std::uint32_t iTimeout)
{
    // Fixed once, so wake-ups that bring too little data do not prolong the wait. It is not used
    // with INFINITE_TIMEOUT.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeout);
    for (;;) {
        std::uint64_t generation;
        {
            std::lock_guard<std::mutex> hold(fWaitGuard);
            // Read before the position is checked, so no signal is lost. If generation is 7 and
            // data arrives after the check but before the wait, the counter is 8, the condition
            // holds at once and the loop looks again.
            generation = fWaitGeneration;
        }
        // Looked at outside the wait guard: the data's own locks are never nested in it.
        if (GetDownloadPosition() >= iPosition)
            return true;
        if (!IsIncomplete())
            return false;
        std::unique_lock<std::mutex> hold(fWaitGuard);
        // Also filters spurious wake-ups: only a changed counter sends the loop back to check the
        // position.
        const auto changed = [&] { return fWaitGeneration != generation; };
        if (iTimeout == INFINITE_TIMEOUT)
            fWaitChanged.wait(hold, changed);
        else if (!fWaitChanged.wait_until(hold, deadline, changed))
            return false;
    }
}

void TFileDataBase::SignalDataChanged()
{
    {
        std::lock_guard<std::mutex> hold(fWaitGuard);
        // Raised under the guard, so a waiter cannot test the old value and then fall asleep past
        // the notification.
        ++fWaitGeneration;
    }
    // Wakes all waiters, as each may want a different position and must check for itself.
    fWaitChanged.notify_all();
}

// ---------------------------------------------------------------------------------------------

TMemoryFileData::TMemoryFileData(IInstanceData* iInstance) : TFileDataBase(iInstance), fMutex(NewMutex()) {}

TMemoryFileData::~TMemoryFileData() = default;

std::int64_t TMemoryFileData::GetSize()
{
    TMutexHold hold(fMutex.get());
    return fSize;
}

int TMemoryFileData::GetChunkCount()
{
    TMutexHold hold(fMutex.get());
    return int(fChunks.size());
}

// Fills the last chunk and adds new ones as needed, so every chunk but the last is full. Were
// CHUNK_SIZE 100, 250 stored bytes in 3 chunks would leave 50 free; appending 120 puts 50 at place
// 50 of the third chunk and 70 at the start of a fourth.
int TMemoryFileData::Append(const void* iBuffer, int iCount)
{
    int result = 0;
    {
        TMutexHold hold(fMutex.get());
        const char* source = static_cast<const char*>(iBuffer);
        while (iCount > 0) {
            // 64-bit throughout: memory data may grow past 2 GiB.
            std::int64_t free = std::int64_t(fChunks.size()) * CHUNK_SIZE - fSize;
            // Holds for empty data and when the last chunk is exactly full.
            if (free == 0) {
                // The new memory is not initialised; Read stops at fSize, so the unused rest is
                // not handed out. Chunks stay where they are as the vector grows, since only the
                // pointers move.
                fChunks.push_back(std::make_unique_for_overwrite<char[]>(CHUNK_SIZE));
                free = CHUNK_SIZE;
            }
            const int n = int(std::min<std::int64_t>(iCount, free));
            std::memcpy(fChunks.back().get() + (CHUNK_SIZE - free), source, size_t(n));
            source += n;
            fSize += n;
            iCount -= n;
            result += n;
        }
    }
    // Outside the block above, so the data mutex is free when waiters wake up and ask for the
    // position. A count of zero or less adds nothing and wakes nobody.
    if (result > 0)
        SignalDataChanged();
    return result;
}

int TMemoryFileData::Read(std::int64_t iOffset, void* iBuffer, int iCount)
{
    CheckOffset(iOffset);
    TMutexHold hold(fMutex.get());
    // At or past the end the difference is zero or negative, and the read returns 0 without an
    // error.
    const std::int64_t count = std::min<std::int64_t>(iCount, fSize - iOffset);
    if (count <= 0)
        return 0;
    char* target = static_cast<char*>(iBuffer);
    std::int64_t offset = iOffset;
    std::int64_t left = count;
    while (left > 0) {
        // Splits the read at chunk borders. With chunks of 100, offset 80 and 50 bytes wanted, 20
        // come from place 80 of chunk 0, then 30 from the start of chunk 1.
        const std::int64_t position = offset % CHUNK_SIZE;
        const std::int64_t n = std::min(left, CHUNK_SIZE - position);
        std::memcpy(target, fChunks[size_t(offset / CHUNK_SIZE)].get() + position, size_t(n));
        target += n;
        offset += n;
        left -= n;
    }
    return int(count);
}

// ---------------------------------------------------------------------------------------------

TStreamFileData::TStreamFileData(IInstanceData* iInstance, QIODevice* iStream, bool iOwned)
    : TFileDataBase(iInstance), fStream(iStream), fOwned(iOwned), fMutex(NewMutex())
{
    if (!fStream)
        throw EFileDataError(QStringLiteral("Stream file data needs a stream"));
}

TStreamFileData::~TStreamFileData()
{
    // An unowned stream must outlive this object, which keeps a plain pointer to it.
    if (fOwned)
        delete fStream;
}

std::int64_t TStreamFileData::GetSize()
{
    TMutexHold hold(fMutex.get());
    return fStream->size();
}

int TStreamFileData::Read(std::int64_t iOffset, void* iBuffer, int iCount)
{
    CheckOffset(iOffset);
    // Held over both seek and read, because the stream has a single position that another thread
    // would otherwise move in between.
    TMutexHold hold(fMutex.get());
    // Ends here at or past the end, where a seek could still succeed but there is nothing to read.
    if (iCount <= 0 || iOffset >= fStream->size())
        return 0;
    SeekStream(fStream, iOffset);
    return ReadStream(fStream, iBuffer, iCount);
}

int TStreamFileData::Append(const void* iBuffer, int iCount)
{
    int result = 0;
    {
        TMutexHold hold(fMutex.get());
        if (iCount <= 0)
            return 0;
        // Reads leave the position anywhere, so the end is sought anew for each append.
        SeekStream(fStream, fStream->size());
        result = WriteStream(fStream, iBuffer, iCount);
    }
    SignalDataChanged();
    return result;
}

// ---------------------------------------------------------------------------------------------

TTempFileStream::TTempFileStream(const QString& iFileName, QIODevice::OpenMode iMode) : QFile(iFileName)
{
    if (!open(iMode))
        throw EStreamError(QStringLiteral("Cannot open temporary file %1: %2").arg(iFileName, errorString()));
}

TTempFileStream::~TTempFileStream()
{
    // Closed first, so buffered data is written out before the file goes. The destructor does not
    // run when the constructor throws, so a file that could not be opened is not deleted.
    close();
    QFile::remove(fileName());
}

// ---------------------------------------------------------------------------------------------

TSendalonStreamAdapter::TSendalonStreamAdapter(QIODevice* iStream, bool iOwned)
    : fStream(iStream), fOwned(iOwned), fMutex(NewMutex())
{
    if (!fStream)
        throw EStreamError(QStringLiteral("Stream adapter needs a stream"));
}

TSendalonStreamAdapter::~TSendalonStreamAdapter()
{
    if (fOwned)
        delete fStream;
}

void TSendalonStreamAdapter::Lock()
{
    // The same mutex that the operations below take, so while one thread holds it, calls from
    // other threads wait.
    fMutex->Lock();
}

void TSendalonStreamAdapter::Unlock()
{
    fMutex->Unlock();
}

std::int64_t TSendalonStreamAdapter::Seek(std::int64_t iOffset, TSeekOrigin iOrigin)
{
    TMutexHold hold(fMutex.get());
    std::int64_t base = 0;
    switch (iOrigin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = fStream->pos(); break;
    case soEnd: base = fStream->size(); break;
    default: throw EStreamError(QStringLiteral("Invalid seek origin: %1").arg(int(iOrigin)));
    }
    // Compares by subtraction because the sum itself could overflow: base 10 with an offset 5
    // below the maximum tests 10 > 5 and throws. A negative offset cannot overflow, and a sum
    // below zero, such as 10 - 20, is refused by SeekStream.
    if ((iOffset > 0 && base > std::numeric_limits<std::int64_t>::max() - iOffset))
        throw EStreamError(QStringLiteral("Invalid stream position"));
    SeekStream(fStream, base + iOffset);
    return fStream->pos();
}

int TSendalonStreamAdapter::Read(void* iBuffer, int iCount)
{
    TMutexHold hold(fMutex.get());
    // Reads from the shared position and moves it on, unlike the file data classes, which take an
    // offset.
    return ReadStream(fStream, iBuffer, iCount);
}

std::int64_t TSendalonStreamAdapter::GetSize()
{
    TMutexHold hold(fMutex.get());
    return fStream->size();
}

int TSendalonStreamAdapter::Write(const void* iBuffer, int iCount)
{
    TMutexHold hold(fMutex.get());
    return WriteStream(fStream, iBuffer, iCount);
}

int TSendalonStreamAdapter::Append(const void* iBuffer, int iCount)
{
    TMutexHold hold(fMutex.get());
    // The position stays behind the new data afterwards; a caller who wants to go on reading must
    // seek back.
    SeekStream(fStream, fStream->size());
    return WriteStream(fStream, iBuffer, iCount);
}

void TSendalonStreamAdapter::CopyFrom(IStream* iSource)
{
    if (!iSource)
        throw EStreamError(QStringLiteral("No stream to copy from"));
    // Held for the whole copy, so writes from other threads cannot land between its blocks.
    // Copying starts at the current position of both streams, not at their beginnings.
    TMutexHold hold(fMutex.get());
    std::vector<char> buffer(COPY_BLOCK_SIZE);
    for (;;) {
        const int n = iSource->Read(buffer.data(), COPY_BLOCK_SIZE);
        WriteStream(fStream, buffer.data(), n);
        // The first read below a full block ends the copy. A source of exactly two blocks takes a
        // third read that returns 0, for which WriteStream does nothing.
        if (n < COPY_BLOCK_SIZE)
            break;
    }
}
