#include "platform/audio/engine/channel_sources.h"

#include "platform/audio/engine/engine_private.h"

#include <chrono>
#include <cmath>

namespace sendalon::audio {

namespace {
// A position request packs a generation (high 24 bits) and a frame (low 40 bits: 260 days at
// 48 kHz) into one atomic word, so the reader sees both of the same request.
constexpr int kFrameBits = 40;
constexpr std::uint64_t kFrameMask = (std::uint64_t(1) << kFrameBits) - 1;
std::uint64_t Pack(std::uint64_t iGeneration, std::int64_t iFrame)
{
    return (iGeneration << kFrameBits) | (std::uint64_t(iFrame) & kFrameMask);
}
}  // namespace

// Decodes blocks ahead of the reader. In realtime mode a worker of the engine runs it; offline
// the pulling thread calls it when it has nothing left to read.
class DecodeChannel::Feeder final : public ReadAheadJob {
public:
    struct Header {
        std::uint64_t generation = 0;
        std::int64_t start = 0;
        std::int64_t frames = 0;
        bool eof = false;
    };

    Feeder(DecodeChannel& iOwner, DecoderPtr iDecoder, int iBlockFrames, int iBlocks)
        : fOwner(iOwner), fDecoder(std::move(iDecoder)), fChannels(iOwner.format().channels),
          fBlockFrames(iBlockFrames), fData(std::size_t(iBlockFrames) * iBlocks * std::max(fChannels, 1)),
          fHeaders(iBlocks), fFilled(iBlocks), fFree(iBlocks)
    {
        for (int i = 0; i < iBlocks; ++i)
            fFree.push(i);
        fLength.store(fDecoder->lengthFrames());
    }

    bool fillAhead() override
    {
        std::lock_guard lock(fFillMutex);
        if (fClosed.load())
            return false;
        bool did = false;
        for (;;) {
            const std::uint64_t request = fRequest.load(std::memory_order_acquire);
            const std::uint64_t generation = request >> kFrameBits;
            if (generation != fFillGeneration) {
                fFillGeneration = generation;
                const auto frame = std::int64_t(request & kFrameMask);
                // What was decoded for the old position is worthless now.
                int stale;
                while (fFilled.pop(stale)) {
                    fFilledCount.fetch_sub(1, std::memory_order_relaxed);
                    fFree.push(stale);
                }
                fEof = false;
                fNextFrame = frame;
                try {
                    if (!fDecoder->seek(frame)) {
                        setError(QStringLiteral("cannot seek to frame %1").arg(frame));
                        fEof = true;
                    }
                } catch (const std::exception& e) {
                    setError(QString::fromUtf8(e.what()));
                    fEof = true;
                }
                did = true;
            }
            int index;
            if (!fFree.pop(index))
                return did;
            Header& header = fHeaders[std::size_t(index)];
            float* block = blockData(index);
            std::int64_t frames = 0;
            if (!fEof) {
                try {
                    while (frames < fBlockFrames) {
                        const std::int64_t got = fDecoder->read(block + frames * fChannels, fBlockFrames - frames);
                        if (got <= 0) {
                            fEof = true;
                            break;
                        }
                        frames += got;
                    }
                } catch (const std::exception& e) {
                    setError(QString::fromUtf8(e.what()));
                    fEof = true;
                }
            }
            if (fRequest.load(std::memory_order_acquire) >> kFrameBits != fFillGeneration) {
                fFree.push(index);  // a new position arrived while decoding
                continue;
            }
            header.generation = fFillGeneration;
            header.start = fNextFrame;
            header.frames = frames;
            header.eof = fEof;
            fNextFrame += frames;
            if (fEof) {
                const std::int64_t length = fDecoder->lengthFrames();
                fLength.store(length >= 0 ? length : fNextFrame);
            }
            fFilledCount.fetch_add(1, std::memory_order_relaxed);
            fFilled.push(index);
            did = true;
            if (fEof)
                return did;
        }
    }

    void close()
    {
        fClosed.store(true);
        fDecoder->abort();
    }

    float* blockData(int iIndex) noexcept
    {
        return fData.data() + std::size_t(iIndex) * std::size_t(fBlockFrames) * std::size_t(fChannels);
    }

    void setError(const QString& iMessage)
    {
        std::lock_guard lock(fErrorMutex);
        fError = iMessage;
    }

    DecodeChannel& fOwner;
    DecoderPtr fDecoder;
    const int fChannels;
    const int fBlockFrames;
    std::vector<float> fData;
    std::vector<Header> fHeaders;
    MpmcQueue<int> fFilled;
    MpmcQueue<int> fFree;
    std::atomic<int> fFilledCount{0};
    std::atomic<std::uint64_t> fRequest{0};
    std::atomic<std::int64_t> fLength{-1};
    std::atomic<bool> fClosed{false};

    std::mutex fFillMutex;
    std::uint64_t fFillGeneration = 0;
    std::int64_t fNextFrame = 0;
    bool fEof = false;

    mutable std::mutex fErrorMutex;
    QString fError;
};

DecodeChannel::DecodeChannel(Engine& iEngine, DecoderPtr iDecoder)
    : Channel(iEngine, iDecoder ? iDecoder->format() : StreamFormat{})
{
    if (!iDecoder || format().channels <= 0 || format().sampleRate <= 0) {
        SetLastError(ErrorCode::Format);
        throw std::invalid_argument("a decoding channel needs a decoder with a sample rate and channels");
    }
    fTags = iDecoder->tags();
    fSeekable = iDecoder->seekable();
    const EngineOptions& options = iEngine.options();
    int blocks = 4;
    if (options.mode == EngineMode::Realtime) {
        const std::int64_t ahead = std::int64_t(options.readAheadMs) * format().sampleRate / 1000;
        blocks = std::max<int>(4, int((ahead + options.blockFrames - 1) / options.blockFrames) + 1);
    }
    fFeeder = std::make_shared<Feeder>(*this, std::move(iDecoder), options.blockFrames, blocks);
    fFeeder->fDecoder->setMetadataHandler([this](const QString& iTitle) { raiseMetadata(iTitle); });
}

void DecodeChannel::start()
{
    if (engine().mode() == EngineMode::Realtime)
        engine().internals().addJob(fFeeder);
}

DecodeChannel::~DecodeChannel()
{
    fFeeder->close();
    if (engine().mode() == EngineMode::Realtime)
        engine().internals().removeJob(fFeeder.get());
    std::lock_guard lock(fFeeder->fFillMutex);
    fFeeder->fDecoder->setMetadataHandler({});
}

std::int64_t DecodeChannel::lengthFrames() const noexcept { return fFeeder->fLength.load(); }
bool DecodeChannel::seekable() const noexcept { return fSeekable; }
QMap<QString, QString> DecodeChannel::tags() const { return fTags; }

QString DecodeChannel::decodeError() const
{
    std::lock_guard lock(fFeeder->fErrorMutex);
    return fFeeder->fError;
}

std::int64_t DecodeChannel::bufferedFrames() const noexcept
{
    return std::int64_t(fFeeder->fFilledCount.load(std::memory_order_relaxed)) * fFeeder->fBlockFrames;
}

bool DecodeChannel::waitReady(int iMilliseconds) const
{
    if (engine().mode() == EngineMode::Offline)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMilliseconds);
    while (fFeeder->fFilledCount.load() == 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        engine().internals().kick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void DecodeChannel::onSeekRequested(std::int64_t iFrame) noexcept
{
    std::uint64_t request = fFeeder->fRequest.load();
    while (!fFeeder->fRequest.compare_exchange_weak(request, Pack((request >> kFrameBits) + 1, iFrame))) {
    }
    engine().internals().kick();
}

bool DecodeChannel::applySeek(std::int64_t iFrame) noexcept
{
    if (!fSeekable)
        return false;
    std::uint64_t request = fFeeder->fRequest.load();
    if (std::int64_t(request & kFrameMask) != iFrame) {
        const std::uint64_t next = Pack((request >> kFrameBits) + 1, iFrame);
        while (!fFeeder->fRequest.compare_exchange_weak(request, next)) {
        }
        request = next;
        engine().internals().kick();
    }
    fExpectedGeneration = request >> kFrameBits;
    if (fBlock >= 0) {
        fFeeder->fFree.push(fBlock);
        fBlock = -1;
    }
    return true;
}

std::int64_t DecodeChannel::produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept
{
    Feeder& feeder = *fFeeder;
    const int channels = format().channels;
    const bool offline = engine().mode() == EngineMode::Offline;
    std::int64_t done = 0;
    while (done < iFrames) {
        if (fBlock < 0) {
            int index;
            if (!feeder.fFilled.pop(index)) {
                if (offline) {
                    NonRealtimeScope decoding;  // offline decoding may allocate like any decoder
                    feeder.fillAhead();
                }
                if (!feeder.fFilled.pop(index)) {
                    if (!offline)
                        countUnderrun();
                    engine().internals().kick();
                    break;
                }
            }
            feeder.fFilledCount.fetch_sub(1, std::memory_order_relaxed);
            if (feeder.fHeaders[std::size_t(index)].generation != fExpectedGeneration) {
                feeder.fFree.push(index);
                continue;
            }
            fBlock = index;
            fBlockOffset = 0;
        }
        const Feeder::Header& header = feeder.fHeaders[std::size_t(fBlock)];
        const std::int64_t count = std::min(iFrames - done, header.frames - fBlockOffset);
        if (count > 0) {
            std::copy_n(feeder.blockData(fBlock) + fBlockOffset * channels, count * channels,
                        oFrames + done * channels);
            fBlockOffset += count;
            done += count;
        }
        if (fBlockOffset >= header.frames) {
            const bool eof = header.eof;
            feeder.fFree.push(fBlock);
            fBlock = -1;
            engine().internals().kick();
            if (eof) {
                oEnded = true;
                break;
            }
        }
    }
    return done;
}

// ---------------------------------------------------------------------------------------------

struct PushChannel::Queue {
    explicit Queue(std::size_t iSamples) : ring(iSamples) {}
    SpscRing<float> ring;
    std::atomic<bool> endOfData{false};
};

PushChannel::PushChannel(Engine& iEngine, StreamFormat iFormat, std::int64_t iCapacityFrames)
    : Channel(iEngine, iFormat)
{
    if (iFormat.channels <= 0 || iFormat.sampleRate <= 0 || iCapacityFrames <= 0) {
        SetLastError(ErrorCode::Format);
        throw std::invalid_argument("a push stream needs a sample rate, channels and room");
    }
    fQueue = std::make_unique<Queue>(std::size_t(iCapacityFrames) * std::size_t(iFormat.channels));
}

PushChannel::~PushChannel() = default;

std::int64_t PushChannel::putData(const float* iFrames, std::int64_t iCount) noexcept
{
    if (!iFrames || iCount <= 0)
        return 0;
    const std::size_t channels = std::size_t(format().channels);
    const std::size_t frames = std::min<std::size_t>(std::size_t(iCount), fQueue->ring.writable() / channels);
    return std::int64_t(fQueue->ring.write(iFrames, frames * channels) / channels);
}

void PushChannel::endOfData() noexcept { fQueue->endOfData.store(true, std::memory_order_release); }

std::int64_t PushChannel::queued() const noexcept
{
    return std::int64_t(fQueue->ring.readable() / std::size_t(format().channels));
}

std::int64_t PushChannel::produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept
{
    const bool end = fQueue->endOfData.load(std::memory_order_acquire);
    const std::size_t channels = std::size_t(format().channels);
    const std::size_t frames = std::min<std::size_t>(std::size_t(iFrames), fQueue->ring.readable() / channels);
    const std::size_t got = fQueue->ring.read(oFrames, frames * channels) / channels;
    if (std::int64_t(got) < iFrames && end && fQueue->ring.readable() == 0)
        oEnded = true;
    return std::int64_t(got);
}

// ---------------------------------------------------------------------------------------------

CallbackChannel::CallbackChannel(Engine& iEngine, StreamFormat iFormat,
                                 std::function<std::int64_t(float*, std::int64_t)> iProduce)
    : Channel(iEngine, iFormat), fProduce(std::move(iProduce))
{
    if (iFormat.channels <= 0 || iFormat.sampleRate <= 0 || !fProduce) {
        SetLastError(ErrorCode::Format);
        throw std::invalid_argument("a callback stream needs a sample rate, channels and a producer");
    }
}

std::int64_t CallbackChannel::produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept
{
    std::int64_t got = 0;
    try {
        got = fProduce(oFrames, iFrames);
    } catch (...) {
        got = 0;
    }
    got = std::clamp<std::int64_t>(got, 0, iFrames);
    if (got < iFrames)
        oEnded = true;
    return got;
}

}  // namespace sendalon::audio
