/*
 * Serves reads of a local file from the file itself at first, and from a background copy once that
 * is complete. The constructor opens the file and, for a cached one, prepares the target and key
 * before it starts the copy thread. CopyProc reads through its own handle and swaps fCurrentStream
 * only if it copied exactly the size measured at opening; otherwise reads stay on the file. Read,
 * the state queries and the swap go through the object's update lock. The destructor ends the
 * thread first, then drops the streams and deletes the cache file.
 */
#include "app/filecache/cached_file_data.h"

#include "classes/system/debug_output.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/model/instance_data.h"
#include "classes/system/random.h"
#include "classes/threads/simple_thread.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sys/file.h>

#include <vector>

namespace {

QString ExtensionWithDot(const QString& iFilename)
{
    // Only the last suffix counts: "song.tar.gz" gives ".gz", and a name without one gives ".tmp".
    const QString suffix = QFileInfo(iFilename).suffix();
    return suffix.isEmpty() ? QStringLiteral(".tmp") : QLatin1Char('.') + suffix;
}

int ConfiguredCopyPriority(IInstanceData* iInstance)
{
    int priority = tpLowest;
    if (iInstance && iInstance->GetConfig()) {
        try {
            priority = iInstance->GetConfig()->ReadInteger(QStringLiteral("bass"), QStringLiteral("General"),
                                                           QStringLiteral("FileCacheThreadPriority"), tpLowest);
        } catch (const EConfigurationError&) {
            // A configuration without integer entries: the default stands.
        }
    }
    // Outside the scale a copy must not outrank playback nor stall: the default then.
    return (priority >= tpIdle && priority <= tpTimeCritical) ? priority : int(tpLowest);
}

void LogCopyError(IInstanceData* iInstance, const QString& iMessage)
{
    // Without an instance or a system log the message goes to the debug output, so a failed copy
    // still leaves a trace.
    ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr;
    if (log)
        log->Log(lcWarning, iMessage);
    else
        DebugOutput(iMessage);
}

}  // namespace

TCachedFileData::TCachedFileData(IInstanceData* iInstance, const QString& iFilename, bool iCache, bool iMemory,
                                 bool iLockStream)
    : TUpdateObject(iInstance), fFilename(iFilename), fLockStream(iLockStream)
{
    // Owned by a smart pointer from the start, so an exception further down closes the file and
    // with it gives up any lock.
    fOrigStream = std::make_unique<QFile>(iFilename);
    if (!fOrigStream->open(QIODevice::ReadOnly))
        throw EFileDataError(QStringLiteral("Cannot open file \"%1\": %2").arg(iFilename, fOrigStream->errorString()));
    // Linux has no share modes: a shared lock keeps every writer that takes an exclusive lock
    // (our own recorders and editors) away while the file plays.
    if (fLockStream && ::flock(fOrigStream->handle(), LOCK_SH | LOCK_NB) != 0)
        throw EFileDataError(QStringLiteral("Cannot lock file \"%1\": it is being written").arg(iFilename));
    fOrigStreamSize = fOrigStream->size();
    // The false leaves ownership of the stream with fOrigStream; this object is only a view on it
    // and must not be used after that stream is gone.
    fCurrentStream = Create<TStreamFileData>(iInstance, fOrigStream.get(), false);
    if (!iCache)
        return;
    // A memory copy gets neither name nor key. The empty fTempFilename is what later tells
    // CopyProc and GetSummary that the target is RAM.
    if (!iMemory) {
        fTempFilename = GetInstanceTempFilename(iInstance, ExtensionWithDot(iFilename));
        fUseStreamKeyWriting = true;
        // Every cache file gets its own key, so a copy left behind after a crash is no
        // readable duplicate of the station's audio.
        for (std::uint8_t& b : fStreamKey)
            b = std::uint8_t(RandomInRange(0, 255));
    }
    // Must precede Start: a short file may be copied before the constructor returns, and setting
    // the flag afterwards would wipe out the thread's own true.
    fCopyFinished = false;
    fCacheThread = std::make_unique<TSimpleThread>(true, [this] { CopyProc(); },
                                                   QStringLiteral("CacheThread %1").arg(iFilename));
    fCacheThread->SetPriority(ConfiguredCopyPriority(iInstance));
    fCacheThread->Start();
}

TCachedFileData::~TCachedFileData()
{
    // Stops the copy after the block it is working on, before the streams it uses go.
    fCacheThread.reset();
    // The views go before the streams they point into, and the cache file is closed before it is
    // removed.
    fCurrentStream = nullptr;
    fMemoryCopy = nullptr;
    fCacheStream.reset();
    fOrigStream.reset();
    if (!fTempFilename.isEmpty())
        QFile::remove(fTempFilename);
}

void TCachedFileData::Scramble(const TScrambleKey& iKey, std::int64_t iPosition, void* ioBuffer, std::int64_t iCount)
{
    auto* bytes = static_cast<std::uint8_t*>(ioBuffer);
    // The key byte depends only on the position in the file, so a read may begin anywhere:
    // position 300 starts at key byte 44 (300 - 256), whatever block sizes were used for writing.
    // Applying XOR twice with the same key restores the data.
    std::size_t k = std::size_t(iPosition & 0xFF);
    for (std::int64_t i = 0; i < iCount; ++i) {
        bytes[i] ^= iKey[k];
        k = (k + 1) & 0xFF;
    }
}

void TCachedFileData::CopyProc()
{
    std::unique_ptr<QFile> target;
    Ref<TMemoryFileData> memory;
    try {
        // A handle of its own gives the copy its own file position, apart from the one readers
        // move. Closing it leaves the lock on fOrigStream in place, because flock belongs to the
        // separately opened handle.
        QFile source(fFilename);
        if (!source.open(QIODevice::ReadOnly))
            throw EFileDataError(source.errorString());
        if (fTempFilename.isEmpty()) {
            memory = Create<TMemoryFileData>(Instance());
        } else {
            target = std::make_unique<QFile>(fTempFilename);
            // Opened for reading too, because the same QFile serves the readers after the swap.
            // Truncate clears a file that already exists under the reserved name.
            if (!target->open(QIODevice::ReadWrite | QIODevice::Truncate))
                throw EFileDataError(QStringLiteral("%1: %2").arg(fTempFilename, target->errorString()));
        }
        std::vector<char> buffer(COPY_BLOCK_SIZE);
        std::int64_t copied = 0;
        // Termination is tested once per block, so a stop waits for at most one read and write of
        // 1 MiB.
        while (!TSimpleThread::CurrentTerminated()) {
            const qint64 n = source.read(buffer.data(), COPY_BLOCK_SIZE);
            if (n < 0)
                throw EFileDataError(source.errorString());
            if (n == 0)
                break;
            if (memory) {
                memory->Append(buffer.data(), int(n));
            } else {
                // Scrambled in place; the next read overwrites the buffer. The count copied so far
                // is the block's position in the file, which Read must use again to unscramble it.
                if (fUseStreamKeyWriting)
                    Scramble(fStreamKey, copied, buffer.data(), n);
                if (target->write(buffer.data(), n) != n)
                    throw EFileDataError(QStringLiteral("%1: %2").arg(fTempFilename, target->errorString()));
            }
            copied += n;
        }
        source.close();
        // Buffered data must reach the file while an error can still reject the copy; after the
        // swap readers would depend on it.
        if (target && !target->flush())
            throw EFileDataError(QStringLiteral("%1: %2").arg(fTempFilename, target->errorString()));

        TReadScope hold(*this);
        fCopyFinished = true;
        // If 5,000,000 bytes were measured at opening and 4,900,000 copied, the copy is discarded,
        // since GetSize goes on reporting the first figure.
        if (TSimpleThread::CurrentTerminated() || copied != fOrigStreamSize) {
            // Cut short, or the file changed length under the copy: readers stay on the file.
            return;
        }
        if (memory) {
            fMemoryCopy = memory;
            fCurrentStream = memory;
        } else {
            fCacheStream = std::move(target);
            fCurrentStream = Create<TStreamFileData>(Instance(), fCacheStream.get(), false);
        }
        // The current stream already points at the copy here, so the original can be closed. With
        // fLockStream it stays open, because closing it would end the lock.
        if (!fLockStream)
            fOrigStream.reset();
        // Goes with the stream swap: unscrambling data from the original file would garble it. For
        // a memory copy the writing flag is false, so this stays false too.
        fUseStreamKeyReading = fUseStreamKeyWriting;
    } catch (...) {
        // Logged before the copy counts as finished, so whoever waits for it finds the reason.
        LogCopyError(Instance(), FormatPercentS(TranslateText("Error caching %s: %s"), {fFilename, CurrentExceptionText()}));
        TReadScope hold(*this);
        fCopyFinished = true;
    }
}

std::int64_t TCachedFileData::GetSize()
{
    // Needs no lock, as the size is set in the constructor before the thread starts and not
    // changed after.
    return fOrigStreamSize;
}

bool TCachedFileData::WaitForPosition(std::int64_t iPosition, std::uint32_t /*iTimeout*/)
{
    // Complete from the start: nothing to wait for.
    return iPosition <= fOrigStreamSize;
}

int TCachedFileData::Read(std::int64_t iOffset, void* iBuffer, int iCount)
{
    TReadScope hold(*this);
    const int n = fCurrentStream->Read(iOffset, iBuffer, iCount);
    // Only the n bytes actually delivered are unscrambled, from the key byte that belongs to
    // iOffset; the rest of the caller's buffer is left alone.
    if (fUseStreamKeyReading && n > 0)
        Scramble(fStreamKey, iOffset, iBuffer, n);
    return n;
}

QString TCachedFileData::GetSummary()
{
    if (!fTempFilename.isEmpty())
        return QStringLiteral("Source: %1, target: %2").arg(fFilename, fTempFilename);
    return QStringLiteral("Source: %1, target: RAM").arg(fFilename);
}

TCachedFileData::TReadSource TCachedFileData::GetReadSource()
{
    TReadScope hold(*this);
    // Both members stay empty until a copy is accepted, so an unfinished, abandoned or failed copy
    // reports rsFile.
    return (fMemoryCopy || fCacheStream) ? rsCopy : rsFile;
}

bool TCachedFileData::IsCopyFinished()
{
    TReadScope hold(*this);
    return fCopyFinished;
}

bool TCachedFileData::IsFileOpen()
{
    TReadScope hold(*this);
    // Turns false only after a successful copy without fLockStream; without a copy, or after a
    // failed one, the file stays open.
    return fOrigStream != nullptr;
}
