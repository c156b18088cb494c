#include "platform/audio/engine/split.h"

#include "platform/audio/engine/engine_private.h"

namespace sendalon::audio {

// The buffer the readers of one source share. Its lock is held only to copy frames and, by the
// reader that needs new ones, to pull the source.
class SplitSource {
public:
    SplitSource(Engine& iEngine, std::shared_ptr<Channel> iSource)
        : source(std::move(iSource)), channels(source->format().channels),
          capacity(std::max<std::int64_t>(std::int64_t(iEngine.options().splitBufferMs) * source->format().sampleRate / 1000,
                                          2 * std::int64_t(iEngine.options().maxPullFrames))),
          buffer(std::size_t(capacity) * std::size_t(channels))
    {
    }
    ~SplitSource() { source->fPuller.store(nullptr); }

    bool claim() noexcept
    {
        const void* none = nullptr;
        return source->fPuller.compare_exchange_strong(none, this);
    }

    // Pulling thread: a short spin, then give up rather than block an audio thread.
    bool lockForPull() noexcept
    {
        for (int i = 0; i < 2000; ++i) {
            if (mutex.try_lock())
                return true;
            std::this_thread::yield();
        }
        return false;
    }

    // With the lock held: pulls up to iFrames new frames from the source into the buffer.
    void pull(std::int64_t iFrames) noexcept
    {
        while (iFrames > 0 && !sourceEnded) {
            const std::int64_t index = written % capacity;
            const std::int64_t piece = std::min(iFrames, capacity - index);
            const std::int64_t got = source->read(buffer.data() + index * channels, piece);
            written += got;
            iFrames -= got;
            if (got < piece) {
                sourceEnded = source->ended();
                break;
            }
        }
    }

    std::int64_t oldest() const noexcept { return std::max<std::int64_t>(0, written - capacity); }

    std::shared_ptr<Channel> source;
    const int channels;
    const std::int64_t capacity;
    std::vector<float> buffer;
    mutable std::mutex mutex;
    std::int64_t written = 0;  // frames pulled from the source so far (guarded by mutex)
    bool sourceEnded = false;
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
    return std::shared_ptr<SplitChannel>(new SplitChannel(iEngine, std::move(shared), std::move(iChannelMap), iSlave));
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
      fSlave(iSlave)
{
    std::lock_guard lock(fShared->mutex);
    fReadPos = fShared->written;  // a new reader starts at the live end
}

SplitChannel::~SplitChannel()
{
    const std::uint32_t sourceId = fShared->source->id();
    Engine::Private& engine = this->engine().internals();
    fShared.reset();
    std::lock_guard lock(engine.fSplitMutex);
    auto it = engine.fSplitSources.find(sourceId);
    if (it != engine.fSplitSources.end() && it->second.expired())
        engine.fSplitSources.erase(it);
}

const std::shared_ptr<Channel>& SplitChannel::source() const noexcept { return fShared->source; }

std::int64_t SplitChannel::available() const
{
    std::lock_guard lock(fShared->mutex);
    return fShared->written - std::max(fReadPos, fShared->oldest());
}

std::int64_t SplitChannel::sourceAvailable() const
{
    std::lock_guard lock(fShared->mutex);
    return std::min(fShared->written, fShared->capacity);
}

std::int64_t SplitChannel::bufferFrames() const noexcept { return fShared->capacity; }

void SplitChannel::reset(std::int64_t iFramesBack)
{
    std::lock_guard lock(fShared->mutex);
    fReadPos = std::max(fShared->oldest(), fShared->written - std::max<std::int64_t>(iFramesBack, 0));
}

bool SplitChannel::slave() const noexcept { return fSlave.load(std::memory_order_relaxed); }
void SplitChannel::setSlave(bool iSlave) noexcept { fSlave.store(iSlave, std::memory_order_relaxed); }

std::int64_t SplitChannel::produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept
{
    SplitSource& shared = *fShared;
    if (!shared.lockForPull()) {
        countUnderrun();
        return 0;
    }
    std::lock_guard lock(shared.mutex, std::adopt_lock);
    if (fReadPos < shared.oldest()) {
        fReadPos = shared.oldest();  // this reader fell behind by more than the buffer holds
        countUnderrun();
    }
    const std::int64_t missing = iFrames - (shared.written - fReadPos);
    if (missing > 0 && !fSlave.load(std::memory_order_relaxed))
        shared.pull(missing);
    const std::int64_t count = std::min(iFrames, shared.written - fReadPos);
    const int outChannels = format().channels;
    const int inChannels = shared.channels;
    for (std::int64_t f = 0; f < count; ++f) {
        const float* in = shared.buffer.data() + ((fReadPos + f) % shared.capacity) * inChannels;
        float* out = oFrames + f * outChannels;
        if (fMap.empty())
            std::copy_n(in, inChannels, out);
        else
            for (int c = 0; c < outChannels; ++c)
                out[c] = in[fMap[std::size_t(c)]];
    }
    fReadPos += count;
    if (count < iFrames && shared.sourceEnded && fReadPos >= shared.written)
        oEnded = true;
    return count;
}

}  // namespace sendalon::audio
