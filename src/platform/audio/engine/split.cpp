#include "platform/audio/engine/split.h"

#include "platform/audio/engine/engine_private.h"

#include <chrono>
#include <thread>

namespace sendalon::audio {

namespace {
void RaiseTo(std::atomic<std::int64_t>& ioValue, std::int64_t iAtLeast) noexcept
{
    std::int64_t current = ioValue.load(std::memory_order_seq_cst);
    while (current < iAtLeast && !ioValue.compare_exchange_weak(current, iAtLeast, std::memory_order_seq_cst)) {
    }
}
}  // namespace

// The buffer the readers of one source share: a ring with one writer at a time and any number
// of readers, none of which ever waits.
//
// The writer is whichever reader finds the buffer short of the furthest reader's demand plus
// the lead and wins the writing flag; a reader that loses it goes on with what is published,
// and the lead is what it plays meanwhile. A source with one pulling reader needs no lead.
// The lead is a reserve only: what readers see (a slave's frames, available(), reset(), the
// live end) stops at the furthest frame a reader has asked for, as if the source had been
// pulled no further.
//
// Before overwriting old frames the writer announces how far it will write (fReserved); a
// reader checks after copying that none of its frames was in that range, so a reader that fell
// a whole buffer behind skips ahead instead of delivering torn frames. Frames are relaxed
// atomics: a reader may see a frame being overwritten, and the check throws such a copy away.
class SplitSource {
public:
    enum class Fill { Enough, Filled, Busy, Stalled };

    SplitSource(Engine& iEngine, std::shared_ptr<Channel> iSource)
        : source(std::move(iSource)), channels(source->format().channels),
          maxPiece(iEngine.options().maxPullFrames),
          lead(std::int64_t(iEngine.options().splitLeadMs) * source->format().sampleRate / 1000),
          capacity(std::max<std::int64_t>(std::int64_t(iEngine.options().splitBufferMs) * source->format().sampleRate / 1000,
                                          2 * maxPiece) +
                   lead),
          fRing(new std::atomic<float>[std::size_t(capacity) * std::size_t(channels)]()),
          fScratch(std::size_t(maxPiece) * std::size_t(channels))
    {
    }
    ~SplitSource() { source->fPuller.store(nullptr); }

    bool claim() noexcept
    {
        const void* none = nullptr;
        return source->fPuller.compare_exchange_strong(none, this);
    }

    // A reader that pulls: it will want the source's frames up to iEnd.
    void demand(std::int64_t iEnd) noexcept { RaiseTo(fDemand, iEnd); }
    // Readers that pull (not slaves) join and leave. Any thread.
    void countPuller(int iDelta) noexcept { fPullers.fetch_add(iDelta, std::memory_order_relaxed); }

    // Any reader: pulls the source until the buffer holds the demand plus the lead, unless
    // another reader is doing so (that one sees this reader's demand before it lets go).
    Fill fill() noexcept
    {
        Fill result = Fill::Enough;
        for (;;) {
            if (fEnded.load(std::memory_order_acquire) ||
                fWritten.load(std::memory_order_seq_cst) >= fDemand.load(std::memory_order_seq_cst) + currentLead())
                return result;
            bool idle = false;
            if (!fWriting.compare_exchange_strong(idle, true, std::memory_order_seq_cst))
                return Fill::Busy;
            const bool stalled = pullAhead();
            fWriting.store(false, std::memory_order_seq_cst);
            if (stalled)
                return Fill::Stalled;
            result = Fill::Filled;
            // Loop: a reader may have raised the demand and found the flag taken just before
            // it was let go.
        }
    }

    // Control thread: a pulling reader joined. Its first block must not depend on a pull under
    // way on another reader's thread (at the very start nothing is published, and a reader never
    // waits), so the lead is pulled now. A writer at work is waited for here, on the joining
    // thread, for a bounded time; a source that stalls, or a writer that does not let go in
    // time, leaves the lead to the readers. A source with nothing to play yet (a mixer that
    // sources join later, as a virtual mixer's regions are made) is left alone: pulled now,
    // its silence would stand before whatever joins it.
    void fillForJoin() noexcept
    {
        if (InRealtimePath() || !source->hasMaterial())
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (fill() == Fill::Busy && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    // Copies up to iFrames frames from iFrom on through iMap; moves ioFrom forward when the
    // reader fell so far behind that its frames were overwritten. Returns the frames copied.
    std::int64_t copy(std::int64_t& ioFrom, float* oFrames, std::int64_t iFrames, const std::vector<int>& iMap,
                      int iOutChannels, bool& oFellBehind) const noexcept
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::int64_t written = horizon();
            const std::int64_t oldest = fReserved.load(std::memory_order_acquire) - capacity;
            if (ioFrom < oldest) {
                ioFrom = oldest;
                oFellBehind = true;
            }
            const std::int64_t count = std::clamp<std::int64_t>(written - ioFrom, 0, iFrames);
            for (std::int64_t f = 0; f < count; ++f) {
                const std::atomic<float>* in = fRing.get() + ((ioFrom + f) % capacity) * channels;
                float* out = oFrames + f * iOutChannels;
                if (iMap.empty())
                    for (int c = 0; c < channels; ++c)
                        out[c] = in[c].load(std::memory_order_relaxed);
                else
                    for (int c = 0; c < iOutChannels; ++c)
                        out[c] = in[iMap[std::size_t(c)]].load(std::memory_order_relaxed);
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            if (ioFrom >= fReserved.load(std::memory_order_relaxed) - capacity)
                return count;
            // The writer came round while we copied: what we have may be torn.
        }
        oFellBehind = true;
        return 0;
    }

    std::int64_t written() const noexcept { return fWritten.load(std::memory_order_acquire); }
    // The newest frame readers see: what has been asked for and is there.
    std::int64_t horizon() const noexcept
    {
        return std::min(fDemand.load(std::memory_order_acquire), fWritten.load(std::memory_order_acquire));
    }
    bool ended() const noexcept { return fEnded.load(std::memory_order_acquire); }
    std::int64_t oldest() const noexcept
    {
        return std::max<std::int64_t>(0, fReserved.load(std::memory_order_acquire) - capacity);
    }

    const std::shared_ptr<Channel> source;
    const int channels;
    const std::int64_t maxPiece;
    const std::int64_t lead;
    const std::int64_t capacity;

private:
    // The writer. True when the source had nothing more to give for now.
    bool pullAhead() noexcept
    {
        for (;;) {
            const std::int64_t written = fWritten.load(std::memory_order_relaxed);
            const std::int64_t target = fDemand.load(std::memory_order_seq_cst) + currentLead();
            if (written >= target)
                return false;
            const std::int64_t index = written % capacity;
            const std::int64_t piece = std::min({target - written, maxPiece, capacity - index});
            const std::int64_t got = source->read(fScratch.data(), piece);
            if (got > 0) {
                fReserved.store(written + got, std::memory_order_relaxed);
                std::atomic_thread_fence(std::memory_order_release);
                std::atomic<float>* out = fRing.get() + index * channels;
                const std::int64_t samples = got * channels;
                for (std::int64_t i = 0; i < samples; ++i)
                    out[i].store(fScratch[std::size_t(i)], std::memory_order_relaxed);
                fWritten.store(written + got, std::memory_order_release);
            }
            if (got < piece) {
                if (source->ended())
                    fEnded.store(true, std::memory_order_release);
                return true;
            }
        }
    }

    std::int64_t currentLead() const noexcept { return fPullers.load(std::memory_order_relaxed) > 1 ? lead : 0; }

    std::unique_ptr<std::atomic<float>[]> fRing;
    std::vector<float> fScratch;  // the writer's
    std::atomic<std::int64_t> fWritten{0};   // frames of the source in the ring so far
    std::atomic<std::int64_t> fReserved{0};  // frames the writer may have begun to store
    std::atomic<std::int64_t> fDemand{0};    // the furthest frame any pulling reader wants
    std::atomic<bool> fWriting{false};
    std::atomic<bool> fEnded{false};
    std::atomic<int> fPullers{0};
};

std::shared_ptr<SplitChannel> SplitChannel::create(Engine& iEngine, const std::shared_ptr<Channel>& iSource,
                                                   std::vector<int> iChannelMap, bool iSlave)
{
    if (!iSource) {
        SetLastError(ErrorCode::Handle);
        return nullptr;
    }
    for (int channel : iChannelMap)
        if (channel < 0 || channel >= iSource->format().channels) {
            SetLastError(ErrorCode::IllegalParam);
            return nullptr;
        }
    Engine::Private& engine = iEngine.internals();
    std::shared_ptr<SplitSource> shared;
    {
        std::lock_guard lock(engine.fSplitMutex);
        auto& slot = engine.fSplitSources[iSource->id()];
        shared = std::static_pointer_cast<SplitSource>(slot.lock());
        if (!shared) {
            shared = std::make_shared<SplitSource>(iEngine, iSource);
            if (!shared->claim()) {
                engine.fSplitSources.erase(iSource->id());
                SetLastError(ErrorCode::Already);  // the source plays in a mixer already
                return nullptr;
            }
            slot = shared;
        }
    }
    std::shared_ptr<SplitChannel> reader(new SplitChannel(iEngine, shared, std::move(iChannelMap), iSlave));
    if (!iSlave)
        shared->fillForJoin();
    return reader;
}

static StreamFormat SplitFormat(const SplitSource& iShared, const std::vector<int>& iMap)
{
    StreamFormat format = iShared.source->format();
    if (!iMap.empty())
        format.channels = int(iMap.size());
    return format;
}

SplitChannel::SplitChannel(Engine& iEngine, std::shared_ptr<SplitSource> iShared, std::vector<int> iChannelMap,
                           bool iSlave)
    : Channel(iEngine, SplitFormat(*iShared, iChannelMap)), fShared(std::move(iShared)), fMap(std::move(iChannelMap)),
      fSlave(iSlave), fReadPos(fShared->horizon())  // a new reader starts at the live end
{
    if (!iSlave)
        fShared->countPuller(1);
}

SplitChannel::~SplitChannel()
{
    const std::uint32_t sourceId = fShared->source->id();
    Engine::Private& engine = this->engine().internals();
    if (!fSlave.load())
        fShared->countPuller(-1);
    fShared.reset();
    std::lock_guard lock(engine.fSplitMutex);
    auto it = engine.fSplitSources.find(sourceId);
    if (it != engine.fSplitSources.end() && it->second.expired())
        engine.fSplitSources.erase(it);
}

const std::shared_ptr<Channel>& SplitChannel::source() const noexcept { return fShared->source; }

std::int64_t SplitChannel::available() const
{
    const std::int64_t newest = fShared->horizon();
    return std::max<std::int64_t>(0, newest - std::max(fReadPos.load(std::memory_order_acquire), fShared->oldest()));
}

std::int64_t SplitChannel::sourceAvailable() const
{
    return std::max<std::int64_t>(0, fShared->horizon() - fShared->oldest());
}

std::int64_t SplitChannel::bufferFrames() const noexcept { return fShared->capacity; }

void SplitChannel::reset(std::int64_t iFramesBack)
{
    const std::int64_t newest = fShared->horizon();
    fReadPos.store(std::max(fShared->oldest(), newest - std::max<std::int64_t>(iFramesBack, 0)),
                   std::memory_order_release);
}

bool SplitChannel::slave() const noexcept { return fSlave.load(std::memory_order_relaxed); }
void SplitChannel::setSlave(bool iSlave) noexcept
{
    if (fSlave.exchange(iSlave, std::memory_order_relaxed) != iSlave) {
        fShared->countPuller(iSlave ? -1 : 1);
        if (!iSlave)
            fShared->fillForJoin();  // a reader that starts pulling joins like a new one
    }
}

std::int64_t SplitChannel::produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept
{
    SplitSource& shared = *fShared;
    const std::int64_t start = fReadPos.load(std::memory_order_acquire);
    SplitSource::Fill fill = SplitSource::Fill::Enough;
    if (!fSlave.load(std::memory_order_relaxed)) {
        shared.demand(std::max(start, shared.oldest()) + iFrames);
        fill = shared.fill();
    }
    const bool sourceEnded = shared.ended();  // before the copy: its frames are all published then
    std::int64_t from = start;
    bool fellBehind = false;
    const std::int64_t count = shared.copy(from, oFrames, iFrames, fMap, format().channels, fellBehind);
    if (fellBehind)
        countUnderrun();  // this reader fell further behind than the buffer reaches
    else if (count < iFrames && !sourceEnded && fill == SplitSource::Fill::Busy)
        countUnderrun();  // another reader held the source and the lead ran out
    // A reset() from another thread meanwhile wins over this read's advance.
    std::int64_t expected = start;
    fReadPos.compare_exchange_strong(expected, from + count, std::memory_order_acq_rel);
    if (count < iFrames && sourceEnded && from + count >= shared.written())
        oEnded = true;
    return count;
}

}  // namespace sendalon::audio
