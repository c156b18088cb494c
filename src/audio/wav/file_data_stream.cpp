/*
 * Turns randomly addressed file data into a sequential stream and wraps that stream as callbacks
 * for a decoder. A read takes the stream's lock, waits in short slices for its bytes, copies what
 * is there and moves the shared position. Seeks and position queries take the same lock, so they
 * block while a read is waiting. The abort flag is atomic and needs no lock, which lets another
 * thread end that wait.
 */
#include "audio/wav/file_data_stream.h"

#include "platform/audio/engine/audio_toolbox.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

// How long one wait on the file data lasts before the stream looks at its abort flag again.
constexpr std::uint32_t kWaitSliceMs = 20;

class TStreamHold {
public:
    explicit TStreamHold(IMutex* iMutex) : fMutex(iMutex) { fMutex->Lock(); }
    ~TStreamHold() { fMutex->Unlock(); }
    TStreamHold(const TStreamHold&) = delete;
    TStreamHold& operator=(const TStreamHold&) = delete;

private:
    IMutex* fMutex;
};

}  // namespace

TFileDataStream::TFileDataStream(IFileData* iFileData, std::uint32_t iReadTimeout)
    : fMutex(NewMutex()), fFileData(iFileData), fReadTimeout(iReadTimeout)
{
    if (!fFileData)
        throw EStreamError(QStringLiteral("File data stream without file data"));
}

TFileDataStream::~TFileDataStream() = default;

void TFileDataStream::Lock() { fMutex->Lock(); }

void TFileDataStream::Unlock() { fMutex->Unlock(); }

std::int64_t TFileDataStream::GetSize() { return fFileData->GetSize(); }

std::int64_t TFileDataStream::GetPosition()
{
    TStreamHold hold(fMutex.get());
    return fPosition;
}

std::int64_t TFileDataStream::Seek(std::int64_t iOffset, TSeekOrigin iOrigin)
{
    TStreamHold hold(fMutex.get());
    // A negative size counts as 0, because std::clamp needs a lower bound that is not above the
    // upper one.
    const std::int64_t size = std::max<std::int64_t>(fFileData->GetSize(), 0);
    std::int64_t target = 0;
    switch (iOrigin) {
    case soBeginning:
        target = iOffset;
        break;
    case soCurrent:
        target = fPosition + iOffset;
        break;
    case soEnd:
        // With a size of 1000, an offset of 100 gives 900, while -100 gives 1100 and is clamped to
        // 1000.
        target = size - iOffset;
        break;
    }
    fPosition = std::clamp<std::int64_t>(target, 0, size);
    return fPosition;
}

void TFileDataStream::WaitForData(std::int64_t iPosition)
{
    using Clock = std::chrono::steady_clock;
    const bool bounded = fReadTimeout != INFINITE_TIMEOUT;
    const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? fReadTimeout : 0);
    while (!IsAborted()) {
        std::uint32_t slice = kWaitSliceMs;
        if (bounded) {
            // Rounded up, so that a remainder below one millisecond still gets a 1 ms wait instead
            // of counting as expired.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return;
            // With 50 ms left the waits are at most 20, 20 and 10 ms, so the last one does not
            // overrun the deadline.
            slice = std::uint32_t(std::min<std::int64_t>(left, kWaitSliceMs));
        }
        if (fFileData->WaitForPosition(iPosition, slice))
            return;
        // Complete but shorter than asked: nothing more will come.
        if (!fFileData->IsIncomplete())
            return;
    }
}

int TFileDataStream::Read(void* iBuffer, int iCount)
{
    if (iCount <= 0)
        return 0;
    TStreamHold hold(fMutex.get());
    WaitForData(fPosition + iCount);
    // A negative result counts as 0, so a failed read cannot move the position backwards.
    const int n = std::max(0, fFileData->Read(fPosition, iBuffer, iCount));
    fPosition += n;
    return n;
}

std::unique_ptr<sendalon::audio::ByteReader> CreateFileDataStreamReader(TFileDataStream* iStream)
{
    Ref<TFileDataStream> stream(iStream);
    if (!stream)
        throw EStreamError(QStringLiteral("No stream to decode"));
    sendalon::audio::BassStreamFileProcs::Stream procs;
    procs.read = [stream](void* oData, std::int64_t iSize) -> std::int64_t {
        // Read takes an int, so a larger request is cut and the decoder gets fewer bytes than it
        // asked for.
        const int count = int(std::min<std::int64_t>(iSize, std::numeric_limits<int>::max()));
        return stream->Read(oData, count);
    };
    procs.seek = [stream](std::int64_t iPosition) { return stream->Seek(iPosition, soBeginning); };
    procs.size = [stream] { return stream->GetSize(); };
    return std::make_unique<sendalon::audio::BassStreamFileProcs>(std::move(procs));
}
