#include "audio/filesource/growing_file_decoder.h"

#include "classes/files/file_tools.h"  // TryGetFileSize
#include "platform/audio/decode/decoder_factory.h"

#include <QtCore/QFile>

#include <sys/stat.h>
#include <time.h>

#include <chrono>

using namespace sendalon::audio;

namespace {
std::atomic<int> gWaiting {0};
std::atomic<std::uint64_t> gReopens {0};

// Counts a decoder as waiting for as long as it lives.
class TWaitingScope {
public:
    TWaitingScope() { gWaiting.fetch_add(1); }
    ~TWaitingScope() { gWaiting.fetch_sub(1); }
};

std::int64_t SizeOf(const QString& iFileName)
{
    std::int64_t size = -1;
    return TryGetFileSize(iFileName, size) ? size : -1;
}
}  // namespace

TGrowingFileDecoder::TGrowingFileDecoder(const QString& iFileName, int iSettleMs)
    : fFileName(iFileName), fSettleMs(iSettleMs)
{
    // The size is taken before the file is opened: bytes added in between count as growth.
    fOpenedSize = SizeOf(fFileName);
    fInner = OpenFileDecoder(fFileName);
    fFormat = fInner->format();
    fLength.store(fInner->lengthFrames());
}

TGrowingFileDecoder::~TGrowingFileDecoder() = default;

int TGrowingFileDecoder::waitingAtTheEnd() noexcept { return gWaiting.load(); }
std::uint64_t TGrowingFileDecoder::totalReopens() noexcept { return gReopens.load(); }

std::int64_t TGrowingFileDecoder::lengthFrames() const { return fLength.load(); }

bool TGrowingFileDecoder::seekable() const { return fInner && fInner->seekable(); }

QMap<QString, QString> TGrowingFileDecoder::tags() const { return fInner ? fInner->tags() : QMap<QString, QString> {}; }

void TGrowingFileDecoder::abort()
{
    {
        // Under the lock: the reading thread replaces fInner only while holding it.
        std::lock_guard lock(fWaitMutex);
        fAborted.store(true);
        if (fInner)
            fInner->abort();
    }
    fWaitChanged.notify_all();
}

bool TGrowingFileDecoder::FileChanged() const
{
    const std::int64_t size = SizeOf(fFileName);
    return size >= 0 && size != fOpenedSize;
}

bool TGrowingFileDecoder::StillWritten() const
{
    // Plain seconds since the epoch on both sides: no time zone is looked at (which would
    // touch the C library's shared zone state from a decoding thread).
    struct stat info { };
    if (::stat(QFile::encodeName(fFileName).constData(), &info) != 0)
        return false;
    struct timespec now { };
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t ageMs = (std::int64_t(now.tv_sec) - std::int64_t(info.st_mtim.tv_sec)) * 1000
        + (std::int64_t(now.tv_nsec) - std::int64_t(info.st_mtim.tv_nsec)) / 1000000;
    return ageMs < fSettleMs;
}

bool TGrowingFileDecoder::Pause()
{
    const TWaitingScope waiting;
    std::unique_lock lock(fWaitMutex);
    fWaitChanged.wait_for(lock, std::chrono::milliseconds(POLL_MS), [this] { return fAborted.load(); });
    return !fAborted.load();
}

bool TGrowingFileDecoder::Reopen()
{
    const std::int64_t size = SizeOf(fFileName);
    DecoderPtr next;
    try {
        next = OpenFileDecoder(fFileName);
    } catch (const std::exception&) {
        return false;  // a header half written: the next look tries again
    }
    if (next->format() != fFormat || !next->seek(fFrame))
        return false;
    fOpenedSize = size;
    {
        std::lock_guard lock(fWaitMutex);
        fInner.swap(next);
        if (fAborted.load())
            fInner->abort();
    }
    next.reset();  // the old decoder, outside the lock
    fReopens.fetch_add(1, std::memory_order_relaxed);
    gReopens.fetch_add(1);
    const std::int64_t length = fInner->lengthFrames();
    if (length > fLength.load())
        fLength.store(length);
    return true;
}

std::int64_t TGrowingFileDecoder::read(float* oFrames, std::int64_t iMaxFrames)
{
    bool counted = false;
    for (;;) {
        const std::int64_t got = fInner->read(oFrames, iMaxFrames);
        if (got > 0) {
            fFrame += got;
            if (fFrame > fLength.load())
                fLength.store(fFrame);
            return got;
        }
        if (fAborted.load())
            return 0;
        if (FileChanged()) {
            if (Reopen())
                continue;
        } else if (!StillWritten()) {
            // The writer is done (or there never was one): the present end is the real one.
            if (fLength.load() != fFrame)
                fLength.store(fFrame);
            return 0;
        }
        if (!counted) {
            counted = true;
            fEndWaits.fetch_add(1, std::memory_order_relaxed);
        }
        if (!Pause())
            return 0;
    }
}

bool TGrowingFileDecoder::seek(std::int64_t iFrame)
{
    const std::int64_t length = fInner->lengthFrames();
    // A place the opened file does not hold yet may be there once the file is read afresh.
    if (length >= 0 && iFrame > length && FileChanged()) {
        const std::int64_t keep = fFrame;
        fFrame = iFrame;
        if (Reopen())
            return true;
        fFrame = keep;
    }
    if (!fInner->seek(iFrame))
        return false;
    fFrame = iFrame;
    return true;
}
