#include "platform/audio/engine/channel_sources.h"

#include "platform/audio/engine/engine_private.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

namespace sendalon::audio {

namespace {
// A position request packs a generation (high 23 bits), a flag that nothing follows the
// prepared part being played (1 bit) and the frame the read-ahead starts from (low 40 bits:
// 260 days at 48 kHz) into one atomic word, so the reader sees all of the same request.
constexpr int kFrameBits = 40;
constexpr int kGenerationShift = kFrameBits + 1;
constexpr std::uint64_t kFrameMask = (std::uint64_t(1) << kFrameBits) - 1;
constexpr std::uint64_t kNothingAfter = std::uint64_t(1) << kFrameBits;
std::uint64_t Pack(std::uint64_t iGeneration, std::int64_t iFrame, bool iNothingAfter = false)
{
    return (iGeneration << kGenerationShift) | (iNothingAfter ? kNothingAfter : 0) |
           (std::uint64_t(iFrame) & kFrameMask);
}
std::uint64_t GenerationOf(std::uint64_t iRequest) { return iRequest >> kGenerationShift; }
std::int64_t FrameOf(std::uint64_t iRequest) { return std::int64_t(iRequest & kFrameMask); }

// A prepared slot's state: a stamp (high 23 bits), ready (1 bit), the target frame (40 bits).
constexpr std::uint64_t kSlotReady = std::uint64_t(1) << kFrameBits;
// The read-ahead blocks decoded before a prepared target is worked on, so a channel that is
// about to play is not kept waiting for material it may need only later.
constexpr int kPrepareAfterBlocks = 2;
}  // namespace

// Decodes blocks ahead of the reader. In realtime mode a worker of the engine runs it; offline
// the pulling thread calls it when it has nothing left to read, and workers run it too when
// the engine decodes ahead offline.
//
// Beside the read-ahead it keeps the material of a prepared seek target in one of two slots:
// the feeder rewrites only the slot the reader does not hold. Taking a slot (reader) and
// giving it up for rewriting (feeder) each write their side first and then read the other's,
// both sequentially consistent, so at most one of them goes ahead.
class DecodeChannel::Feeder final : public ReadAheadJob {
public:
    struct Header {
        std::uint64_t generation = 0;
        std::int64_t start = 0;
        std::int64_t frames = 0;
        bool eof = false;
    };
    struct Slot {
        std::vector<float> data;
        // Written before the state says ready; atomic since a mover may look before it claims.
        std::atomic<std::int64_t> frames{0};
        std::atomic<bool> eof{false};  // the stream ends within the slot
        std::atomic<std::uint64_t> state{0};
    };
    struct Slots {
        Slots(std::int64_t iCapacity, int iChannels) : capacity(iCapacity)
        {
            for (Slot& entry : slot)
                entry.data.resize(std::size_t(iCapacity) * std::size_t(iChannels));
        }
        const std::int64_t capacity;
        Slot slot[2];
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
        return fill(INT_MAX);
    }

    // Pulling thread, offline: a decoded block for the reader, or false at the end. With
    // workers decoding ahead the reader waits while one of them decodes this channel (its
    // first block comes soon) and otherwise decodes one block itself; either way the blocks
    // come from the one decoder in the one order, so the frames are those of decoding alone.
    bool fillForReader(bool iWorkers, int& oIndex)
    {
        if (!iWorkers) {
            fillAhead();
            return fFilled.pop(oIndex);
        }
        for (int tries = 0;; ++tries) {
            if (fFilled.pop(oIndex))
                return true;
            std::unique_lock lock(fFillMutex, std::try_to_lock);
            if (lock.owns_lock()) {
                fill(1);
                return fFilled.pop(oIndex);
            }
            // A worker's block takes a fraction of a millisecond; on a busy machine the reader
            // sleeps instead of taking the CPU the workers need.
            if (tries < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    // Under fFillMutex: decodes up to iMaxBlocks free blocks. True when it did anything.
    bool fill(int iMaxBlocks)
    {
        if (fClosed.load())
            return false;
        int filled = 0;
        bool did = false;
        bool prepareTried = false;
        for (;;) {
            const std::uint64_t request = fRequest.load(std::memory_order_acquire);
            const std::uint64_t generation = GenerationOf(request);
            if (generation != fFillGeneration) {
                fFillGeneration = generation;
                const std::int64_t frame = FrameOf(request);
                // What was decoded for the old position is worthless now.
                int stale;
                while (fFilled.pop(stale)) {
                    fFilledCount.fetch_sub(1, std::memory_order_relaxed);
                    fFree.push(stale);
                }
                fFilledGeneration.store(generation, std::memory_order_release);
                fEof = false;
                fNextFrame = frame;
                if (request & kNothingAfter) {
                    fEof = true;  // the prepared part played holds the stream's end
                } else {
                    try {
                        Waiting waiting(*this);
                        if (!fDecoder->seek(frame)) {
                            setError(QStringLiteral("cannot seek to frame %1").arg(frame));
                            fEof = true;
                        }
                    } catch (const std::exception& e) {
                        setError(QString::fromUtf8(e.what()));
                        fEof = true;
                    }
                }
                did = true;
            }
            if (!prepareTried && (fEof || fFilledCount.load(std::memory_order_relaxed) >= kPrepareAfterBlocks) &&
                preparePending()) {
                prepareTried = true;
                did = prepare() || did;
                continue;  // a new position may have come meanwhile
            }
            int index;
            if (!fFree.pop(index))
                return did;
            Header& header = fHeaders[std::size_t(index)];
            float* block = blockData(index);
            std::int64_t frames = 0;
            if (!fEof) {
                try {
                    Waiting waiting(*this);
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
            if (GenerationOf(fRequest.load(std::memory_order_acquire)) != fFillGeneration) {
                fFree.push(index);  // a new position arrived while decoding
                continue;
            }
            header.generation = fFillGeneration;
            header.start = fNextFrame;
            header.frames = frames;
            header.eof = fEof;
            fNextFrame += frames;
            fDecodedAny = fDecodedAny || frames > 0;
            if (fEof) {
                const std::int64_t length = fDecoder->lengthFrames();
                fLength.store(length >= 0 ? length : fNextFrame);
                // A stream that ends without a single frame (a file turned to garbage under an
                // audio header, an empty one) is an error its owner hears of, not a silent end.
                if (!fDecodedAny && decodeErrorText().isEmpty())
                    setError(QStringLiteral("No audio could be decoded"));
            }
            if (fEof)
                fEndMark.store(Pack(fFillGeneration, fNextFrame), std::memory_order_release);
            fFilledCount.fetch_add(1, std::memory_order_relaxed);
            fFilled.push(index);
            did = true;
            if (fEof || ++filled >= iMaxBlocks)
                return did;
        }
    }

    // Under fFillMutex: a prepared target is wished for and no slot holds it.
    bool preparePending() const
    {
        const std::int64_t wish = fPrepareWish.load(std::memory_order_acquire);
        const Slots* pool = fSlots.load(std::memory_order_acquire);
        if (wish < 0 || !pool || wish == fPrepareFailed)
            return false;
        for (const Slot& slot : pool->slot) {
            const std::uint64_t state = slot.state.load();
            if ((state & kSlotReady) && FrameOf(state) == wish)
                return false;
        }
        return true;
    }

    // Under fFillMutex: decodes the wished target into the slot the reader does not hold, then
    // puts the decoder back where the read-ahead stands. True when it did anything.
    bool prepare()
    {
        const std::int64_t wish = fPrepareWish.load(std::memory_order_acquire);
        Slots* pool = fSlots.load(std::memory_order_acquire);
        const int reader = fReaderSlot.load();
        const int index = reader == 0 ? 1 : reader == 1 ? 0 : (pool->slot[0].state.load() & kSlotReady) ? 1 : 0;
        Slot& slot = pool->slot[index];
        ++fStamp;
        slot.state.store((fStamp << kGenerationShift) | (std::uint64_t(wish) & kFrameMask));
        if (fReaderSlot.load() == index)
            return false;  // the reader took it just now; it lets go soon
        std::int64_t frames = 0;
        bool eof = false;
        bool failed = false;
        try {
            Waiting waiting(*this);
            if (fDecoder->seek(wish)) {
                while (frames < pool->capacity) {
                    const std::int64_t got = fDecoder->read(slot.data.data() + frames * fChannels, pool->capacity - frames);
                    if (got <= 0) {
                        eof = true;
                        break;
                    }
                    frames += got;
                }
                fDecodedAny = fDecodedAny || frames > 0;
            } else {
                failed = true;
            }
        } catch (const std::exception&) {
            failed = true;
        }
        if (!fEof) {
            // On from where the read-ahead stopped, to the sample.
            try {
                Waiting waiting(*this);
                if (!fDecoder->seek(fNextFrame)) {
                    setError(QStringLiteral("cannot seek to frame %1").arg(fNextFrame));
                    fEof = true;
                }
            } catch (const std::exception& e) {
                setError(QString::fromUtf8(e.what()));
                fEof = true;
            }
        }
        if (failed) {
            fPrepareFailed = wish;  // a jump there reads from the read-ahead as any seek does
            return true;
        }
        slot.frames.store(frames, std::memory_order_relaxed);
        slot.eof.store(eof, std::memory_order_relaxed);
        slot.state.store((fStamp << kGenerationShift) | kSlotReady | (std::uint64_t(wish) & kFrameMask));
        return true;
    }

    // Pulling thread: takes the slot prepared for iFrame, the wished target; -1 when none is
    // ready.
    int claim(std::int64_t iFrame) noexcept
    {
        Slots* pool = fSlots.load(std::memory_order_acquire);
        if (!pool || fPrepareWish.load(std::memory_order_acquire) != iFrame)
            return -1;
        for (int index = 0; index < 2; ++index) {
            const std::uint64_t state = pool->slot[index].state.load();
            if (!(state & kSlotReady) || FrameOf(state) != iFrame)
                continue;
            fReaderSlot.store(index);
            if (pool->slot[index].state.load() == state)
                return index;
            fReaderSlot.store(-1);
        }
        return -1;
    }

    // Any thread: the request a move to iFrame makes when the slot found now is still there.
    std::uint64_t requestFor(std::uint64_t iGeneration, std::int64_t iFrame, int iSlot) const noexcept
    {
        if (iSlot < 0)
            return Pack(iGeneration, iFrame);
        const Slot& slot = fSlots.load(std::memory_order_acquire)->slot[iSlot];
        return Pack(iGeneration, iFrame + slot.frames.load(std::memory_order_relaxed),
                    slot.eof.load(std::memory_order_relaxed));
    }

    // Any thread: the slot that holds the wished target iFrame now; -1 when none.
    int peek(std::int64_t iFrame) const noexcept
    {
        const Slots* pool = fSlots.load(std::memory_order_acquire);
        if (!pool || fPrepareWish.load(std::memory_order_acquire) != iFrame)
            return -1;
        for (int index = 0; index < 2; ++index) {
            const std::uint64_t state = pool->slot[index].state.load();
            if ((state & kSlotReady) && FrameOf(state) == iFrame)
                return index;
        }
        return -1;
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
    QString decodeErrorText() const
    {
        std::lock_guard lock(fErrorMutex);
        return fError;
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
    // Where the stream ends, packed with the generation (position request) it was decoded
    // for, once a block holding the end is decoded; 0 before.
    std::atomic<std::uint64_t> fEndMark{0};
    std::atomic<bool> fClosed{false};

    // Prepared seek targets: the slots are made once by the owner thread and live with the feeder.
    std::unique_ptr<Slots> fSlotsOwner;
    std::atomic<Slots*> fSlots{nullptr};
    std::atomic<std::int64_t> fPrepareWish{-1};
    std::atomic<int> fReaderSlot{-1};
    std::atomic<std::uint64_t> fPreparedSeeks{0};

    std::mutex fFillMutex;
    std::uint64_t fFillGeneration = 0;
    // The generation the filled blocks belong to, for readers on other threads: until the
    // worker has taken a new position request, what is filled is of the old position.
    std::atomic<std::uint64_t> fFilledGeneration{0};
    std::int64_t fNextFrame = 0;
    bool fEof = false;
    bool fDecodedAny = false;  // the decoder gave a frame at some time
    std::uint64_t fStamp = 0;
    std::int64_t fPrepareFailed = -1;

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
    if (iEngine.internals().decodesAhead()) {
        const std::int64_t ahead = std::int64_t(options.readAheadMs) * format().sampleRate / 1000;
        blocks = std::max<int>(4, int((ahead + options.blockFrames - 1) / options.blockFrames) + 1);
    }
    fFeeder = std::make_shared<Feeder>(*this, std::move(iDecoder), options.blockFrames, blocks);
    fFeeder->fDecoder->setMetadataHandler([this](const QString& iTitle) { raiseMetadata(iTitle); });
}

void DecodeChannel::start()
{
    if (engine().internals().decodesAhead())
        engine().internals().addJob(fFeeder);
}

DecodeChannel::~DecodeChannel()
{
    fFeeder->close();
    if (engine().internals().decodesAhead())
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

bool DecodeChannel::waitFeeder(int iMilliseconds, const std::function<bool()>& iDone) const
{
    if (engine().mode() == EngineMode::Offline)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMilliseconds);
    while (!iDone()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        engine().internals().kick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool DecodeChannel::waitReady(int iMilliseconds) const
{
    return waitFeeder(iMilliseconds, [this] { return fFeeder->fFilledCount.load() > 0; });
}

bool DecodeChannel::waitDecodedAhead(int iMilliseconds) const
{
    if (!engine().internals().decodesAhead())
        return true;
    const Feeder& feeder = *fFeeder;
    const int blocks = int(feeder.fHeaders.size());
    // The end mark of a channel not yet moved is the stream's end (or the decoding error that
    // ended it early), so nothing more will come.
    return waitFeeder(iMilliseconds, [&feeder, blocks] {
        return feeder.fFilledCount.load() >= blocks || feeder.fEndMark.load(std::memory_order_acquire) != 0;
    });
}

bool DecodeChannel::waitBuffered(std::int64_t iFrames, int iMilliseconds) const
{
    if (!engine().internals().decodesAhead())
        return true;
    const Feeder& feeder = *fFeeder;
    // The reader may hold one block while the others are filled.
    const std::int64_t room = std::int64_t(feeder.fHeaders.size() - 1) * feeder.fBlockFrames;
    const std::int64_t wanted = std::min(iFrames, room);
    return waitFeeder(iMilliseconds, [&feeder, wanted] {
        // Blocks decoded for a position asked for before the latest one do not count.
        const std::uint64_t generation = GenerationOf(feeder.fRequest.load(std::memory_order_acquire));
        if (feeder.fFilledGeneration.load(std::memory_order_acquire) != generation)
            return false;
        const std::uint64_t end = feeder.fEndMark.load(std::memory_order_acquire);
        return std::int64_t(feeder.fFilledCount.load()) * feeder.fBlockFrames >= wanted
            || (end != 0 && GenerationOf(end) == generation);
    });
}

void DecodeChannel::prepareSeekTarget(std::int64_t iFrame)
{
    Feeder& feeder = *fFeeder;
    const EngineOptions& options = engine().options();
    if (iFrame >= 0 && (options.preparedSeekMs <= 0 || !fSeekable))
        iFrame = -1;
    if (iFrame >= 0 && !feeder.fSlotsOwner) {
        const std::int64_t capacity = std::max<std::int64_t>(
            options.blockFrames, std::int64_t(options.preparedSeekMs) * format().sampleRate / 1000);
        feeder.fSlotsOwner = std::make_unique<Feeder::Slots>(capacity, format().channels);
        feeder.fSlots.store(feeder.fSlotsOwner.get(), std::memory_order_release);
    }
    if (feeder.fPrepareWish.exchange(iFrame, std::memory_order_acq_rel) != iFrame)
        engine().internals().kick();
}

std::int64_t DecodeChannel::preparedSeekTarget() const noexcept { return fFeeder->fPrepareWish.load(); }

bool DecodeChannel::seekTargetReady() const noexcept
{
    const std::int64_t wish = fFeeder->fPrepareWish.load();
    return wish >= 0 && fFeeder->peek(wish) >= 0;
}

bool DecodeChannel::waitSeekTargetReady(int iMilliseconds) const
{
    if (fFeeder->fPrepareWish.load() < 0)
        return false;
    // Offline the pull prepares it when it decodes.
    return waitFeeder(iMilliseconds, [this] { return seekTargetReady(); });
}

std::uint64_t DecodeChannel::preparedSeeks() const noexcept
{
    return fFeeder->fPreparedSeeks.load(std::memory_order_relaxed);
}

void DecodeChannel::onSeekRequested(std::int64_t iFrame) noexcept
{
    // Where the read-ahead is to start: behind the prepared part when one is there (the pull
    // confirms it when it applies the move).
    const int slot = fFeeder->peek(iFrame);
    std::uint64_t request = fFeeder->fRequest.load();
    while (!fFeeder->fRequest.compare_exchange_weak(request,
                                                    fFeeder->requestFor(GenerationOf(request) + 1, iFrame, slot))) {
    }
    engine().internals().kick();
}

bool DecodeChannel::applySeek(std::int64_t iFrame) noexcept
{
    if (!fSeekable)
        return false;
    Feeder& feeder = *fFeeder;
    if (fBlock >= 0) {
        feeder.fFree.push(fBlock);
        fBlock = -1;
    }
    if (fPreparedSlot >= 0) {
        fPreparedSlot = -1;
        feeder.fReaderSlot.store(-1);
    }
    const int slot = feeder.claim(iFrame);
    std::uint64_t request = feeder.fRequest.load();
    const std::uint64_t wanted = feeder.requestFor(0, iFrame, slot);
    if ((request & ~(~std::uint64_t(0) << kGenerationShift)) != wanted) {
        std::uint64_t next = 0;
        do {
            next = wanted | ((GenerationOf(request) + 1) << kGenerationShift);
        } while (!feeder.fRequest.compare_exchange_weak(request, next));
        request = next;
        engine().internals().kick();
    }
    fExpectedGeneration = GenerationOf(request);
    if (slot >= 0) {
        fPreparedSlot = slot;
        fPreparedOffset = 0;
        feeder.fPreparedSeeks.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}

std::int64_t DecodeChannel::framesToEnd() const noexcept
{
    if (fPreparedSlot >= 0)
        return -1;
    const std::uint64_t mark = fFeeder->fEndMark.load(std::memory_order_acquire);
    if (mark == 0 || GenerationOf(mark) != fExpectedGeneration)
        return -1;
    return std::max<std::int64_t>(FrameOf(mark) - pullPosition(), 0);
}

std::int64_t DecodeChannel::produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept
{
    Feeder& feeder = *fFeeder;
    const int channels = format().channels;
    const bool offline = engine().mode() == EngineMode::Offline;
    std::int64_t done = 0;
    while (done < iFrames) {
        if (fPreparedSlot >= 0) {
            // A move to a prepared target plays from memory first.
            const Feeder::Slot& slot = feeder.fSlots.load(std::memory_order_acquire)->slot[fPreparedSlot];
            const std::int64_t slotFrames = slot.frames.load(std::memory_order_relaxed);
            const std::int64_t count = std::min(iFrames - done, slotFrames - fPreparedOffset);
            if (count > 0) {
                std::copy_n(slot.data.data() + fPreparedOffset * channels, count * channels, oFrames + done * channels);
                fPreparedOffset += count;
                done += count;
            }
            if (fPreparedOffset >= slotFrames) {
                const bool eof = slot.eof.load(std::memory_order_relaxed);
                fPreparedSlot = -1;
                feeder.fReaderSlot.store(-1);
                if (eof) {
                    oEnded = true;
                    break;
                }
            }
            continue;
        }
        if (fBlock < 0) {
            int index;
            bool popped = feeder.fFilled.pop(index);
            if (!popped && offline) {
                NonRealtimeScope decoding;  // offline decoding may allocate like any decoder
                popped = feeder.fillForReader(engine().internals().decodesAhead(), index);
            }
            if (!popped) {
                if (!offline)
                    countUnderrun();
                engine().internals().kick();
                break;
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

std::int64_t PushChannel::framesToEnd() const noexcept
{
    return fQueue->endOfData.load(std::memory_order_acquire) ? queued() : -1;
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
