#include "platform/audio/engine/channel.h"

#include "platform/audio/engine/engine_private.h"

#include <cmath>

namespace sendalon::audio {

struct Channel::SyncEntry {
    SyncId id = 0;
    SyncSpec spec;
    SyncCallback callback;
    std::atomic<bool> removed{false};
    std::atomic<bool> fired{false};  // one-shot syncs that have gone off
};

struct Channel::Plan {
    std::vector<std::shared_ptr<SyncEntry>> syncs;
    std::vector<std::shared_ptr<Processor>> processors;  // by priority, highest first
};

Channel::Channel(Engine& iEngine, StreamFormat iFormat)
    : fEngine(iEngine), fFormat(iFormat), fId(iEngine.internals().newChannelId()),
      fPlan(std::make_unique<Plan>())
{
    for (int i = 0; i < kChannelAttributeCount; ++i) {
        const float initial = i == int(ChannelAttribute::Volume) ? 1.0f : 0.0f;
        fAttr[i].value = fAttr[i].target = initial;
        fAttrPublished[i].store(initial);
        fSlidingPublished[i].store(false);
    }
}

Channel::~Channel()
{
    Engine::Private& engine = fEngine.internals();
    if (Plan* plan = fPlan.get())
        for (const auto& sync : plan->syncs)
            engine.unregisterSync(sync->id);
    engine.unregisterChannel(fId);
}

// ---------------------------------------------------------------------------------------------
// Pulling

std::int64_t Channel::read(float* oFrames, std::int64_t iFrames) noexcept { return readInMix(oFrames, iFrames, -1); }

std::int64_t Channel::readInMix(float* oFrames, std::int64_t iFrames, std::int64_t iMixFrame) noexcept
{
    RealtimeScope realtime;
    ReadSection::Scope scope(fSection);
    if (iFrames <= 0 || !oFrames)
        return 0;

    const int channels = fFormat.channels;
    const std::int64_t maxBlock = fEngine.options().maxPullFrames;
    std::int64_t done = 0;
    bool stalled = false;
    // A mixtime callback that keeps moving the position back onto itself must not hang the pull.
    int rounds = 0;
    while (done < iFrames && ++rounds < 4096) {
        applyControl();
        if (fStopped || fEnded.load(std::memory_order_relaxed))
            break;
        Plan* plan = fPlan.get();
        const std::int64_t mixFrame = iMixFrame >= 0 ? iMixFrame + done : -1;

        // Position syncs at the frame about to be delivered go off before it.
        if (fFiredAt < fPos) {
            const std::int64_t from = fFiredAt + 1;
            fFiredAt = fPos;
            bool any = false;
            for (const auto& sync : plan->syncs) {
                if (sync->spec.kind == SyncKind::Position && sync->spec.position >= from &&
                    sync->spec.position <= fPos) {
                    deliver(*sync, mixFrame);
                    any = true;
                }
            }
            if (any)
                continue;  // a mixtime sync may have moved, stopped or changed the channel
        }

        std::int64_t want = std::min(iFrames - done, maxBlock);
        const double rate = positionRate();
        for (const auto& sync : plan->syncs) {
            if (sync->spec.kind != SyncKind::Position || sync->spec.position <= fPos)
                continue;
            const auto distance = std::int64_t(std::ceil(double(sync->spec.position - fPos) / rate));
            want = std::min(want, std::max<std::int64_t>(distance, 1));
        }

        bool endedNow = false;
        float* block = oFrames + done * channels;
        const std::int64_t got = produce(block, want, endedNow);
        if (got > 0) {
            ProcessContext context{fFormat.sampleRate, channels, fPos};
            for (const auto& processor : plan->processors)
                if (!processor->fRemoved.load(std::memory_order_acquire))
                    processor->process(block, int(got), context);
            applyVolume(block, got);
            advanceSlides(got);
            if (rate == 1.0) {
                fPos += got;
            } else {
                fPosFraction += double(got) * rate;
                const auto whole = std::int64_t(fPosFraction);
                fPosFraction -= double(whole);
                fPos += whole;
            }
            done += got;
            bool slideDone = false;
            for (AttributeState& attribute : fAttr) {
                slideDone = slideDone || attribute.slideDone;
                attribute.slideDone = false;
            }
            if (slideDone)
                fireSyncs(SyncKind::SlideDone, iMixFrame >= 0 ? iMixFrame + done : -1, false);
        }
        if (endedNow) {
            // Syncs at the very end position still go off, then the end.
            const std::int64_t endMix = iMixFrame >= 0 ? iMixFrame + done : -1;
            if (fFiredAt < fPos) {
                const std::int64_t from = fFiredAt + 1;
                fFiredAt = fPos;
                for (const auto& sync : plan->syncs)
                    if (sync->spec.kind == SyncKind::Position && sync->spec.position >= from &&
                        sync->spec.position <= fPos)
                        deliver(*sync, endMix);
            }
            fEnded.store(true, std::memory_order_release);
            if (!fEndRaised) {
                fEndRaised = true;
                fireSyncs(SyncKind::End, endMix, false);
            }
            break;
        }
        if (got < want) {
            stalled = true;
            break;
        }
    }
    fStalled.store(stalled, std::memory_order_relaxed);
    fPositionPublished.store(fPos, std::memory_order_release);
    for (int i = 0; i < kChannelAttributeCount; ++i) {
        fAttrPublished[i].store(fAttr[i].value, std::memory_order_relaxed);
        fSlidingPublished[i].store(fAttr[i].remaining > 0, std::memory_order_relaxed);
    }
    return done;
}

void Channel::applyControl() noexcept
{
    if (!fControlDirty.load(std::memory_order_acquire))
        return;
    std::unique_lock lock(fControlMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;  // a control thread is writing; the change applies with the next block
    fControlDirty.store(false, std::memory_order_relaxed);
    std::array<AttributeCommand, kChannelAttributeCount> commands = fCommands;
    fCommands = {};
    const bool seek = std::exchange(fSeekPending, false);
    const std::int64_t target = fSeekTarget;
    const bool stop = std::exchange(fStopRequest, false);
    const bool play = std::exchange(fPlayRequest, false);
    lock.unlock();

    if (stop)
        fStopped = true;
    if (play)
        fStopped = false;
    if (seek) {
        std::int64_t expected = target;
        fRequestedPosition.compare_exchange_strong(expected, -1);
        if (applySeek(target)) {
            fPos = target;
            fPosFraction = 0;
            fFiredAt = target - 1;
            fEnded.store(false, std::memory_order_release);
            fEndRaised = false;
            fStopped = false;
        }
    }
    fStoppedPublished.store(fStopped, std::memory_order_relaxed);
    for (int i = 0; i < kChannelAttributeCount; ++i) {
        AttributeState& state = fAttr[i];
        const AttributeCommand& command = commands[i];
        if (command.set) {
            state.value = state.target = command.setValue;
            state.remaining = 0;
        }
        if (command.slide) {
            state.target = command.slideTarget;
            state.remaining = command.slideFrames;
            if (state.remaining <= 0) {
                state.value = state.target;
                state.remaining = 0;
                state.slideDone = true;
            }
        }
    }
    bool slideDone = false;
    for (AttributeState& state : fAttr) {
        if (state.remaining == 0 && state.slideDone) {
            slideDone = true;
            state.slideDone = false;
        }
    }
    if (slideDone)
        fireSyncs(SyncKind::SlideDone, -1, false);
}

void Channel::applyVolume(float* ioFrames, std::int64_t iFrames) noexcept
{
    AttributeState& volume = fAttr[int(ChannelAttribute::Volume)];
    const int channels = fFormat.channels;
    if (volume.remaining > 0) {
        const std::int64_t ramp = std::min(volume.remaining, iFrames);
        const float step = (volume.target - volume.value) / float(volume.remaining);
        float gain = volume.value;
        for (std::int64_t f = 0; f < ramp; ++f) {
            gain += step;
            float* frame = ioFrames + f * channels;
            for (int c = 0; c < channels; ++c)
                frame[c] *= gain;
        }
        volume.remaining -= ramp;
        volume.value = volume.remaining == 0 ? volume.target : gain;
        if (volume.remaining == 0)
            volume.slideDone = true;
        const float rest = volume.value;
        if (rest != 1.0f)
            for (std::int64_t i = ramp * channels; i < iFrames * channels; ++i)
                ioFrames[i] *= rest;
        return;
    }
    const float gain = volume.value;
    if (gain == 1.0f)
        return;
    const std::int64_t samples = iFrames * channels;
    for (std::int64_t i = 0; i < samples; ++i)
        ioFrames[i] *= gain;
}

void Channel::advanceSlides(std::int64_t iFrames) noexcept
{
    for (int i = 0; i < kChannelAttributeCount; ++i) {
        if (i == int(ChannelAttribute::Volume))
            continue;
        AttributeState& state = fAttr[i];
        if (state.remaining <= 0)
            continue;
        const std::int64_t step = std::min(state.remaining, iFrames);
        state.value += (state.target - state.value) * float(step) / float(state.remaining);
        state.remaining -= step;
        if (state.remaining == 0) {
            state.value = state.target;
            state.slideDone = true;
        }
    }
}

void Channel::deliver(SyncEntry& iEntry, std::int64_t iMixFrame) noexcept
{
    if (iEntry.removed.load(std::memory_order_acquire))
        return;
    if (iEntry.spec.oneShot && iEntry.fired.exchange(true))
        return;
    SyncEvent event;
    event.sync = iEntry.id;
    event.channel = fId;
    event.kind = iEntry.spec.kind;
    event.position = fPos;
    event.mixFrame = iMixFrame;
    if (iEntry.spec.delivery == SyncDelivery::Mixtime && iEntry.spec.kind != SyncKind::Metadata) {
        try {
            iEntry.callback(event);
        } catch (...) {
            // Nothing may leave the pull.
        }
        return;
    }
    EngineEvent queued;
    queued.type = EngineEvent::Sync;
    queued.sync = event;
    fEngine.internals().post(queued);
}

void Channel::fireSyncs(SyncKind iKind, std::int64_t iMixFrame, bool) noexcept
{
    Plan* plan = fPlan.get();
    for (const auto& sync : plan->syncs)
        if (sync->spec.kind == iKind)
            deliver(*sync, iMixFrame);
}

void Channel::raiseEnd(std::int64_t iMixFrame) noexcept
{
    ReadSection::Scope scope(fSection);
    fireSyncs(SyncKind::End, iMixFrame, false);
}

void Channel::raiseMetadata(const QString& iTitle)
{
    {
        std::lock_guard lock(fTitleMutex);
        fTitle = iTitle;
    }
    std::lock_guard lock(fPlanMutex);
    Plan* plan = fPlan.get();
    for (const auto& sync : plan->syncs) {
        if (sync->spec.kind != SyncKind::Metadata || sync->removed.load())
            continue;
        if (sync->spec.oneShot && sync->fired.exchange(true))
            continue;
        EngineEvent queued;
        queued.type = EngineEvent::Sync;
        queued.sync.sync = sync->id;
        queued.sync.channel = fId;
        queued.sync.kind = SyncKind::Metadata;
        queued.sync.position = fPositionPublished.load();
        fEngine.internals().post(queued);
    }
}

QString Channel::streamTitle() const
{
    std::lock_guard lock(fTitleMutex);
    return fTitle;
}

// ---------------------------------------------------------------------------------------------
// Control

ChannelActivity Channel::activity() const noexcept
{
    if (fEnded.load(std::memory_order_acquire))
        return ChannelActivity::Ended;
    if (fStoppedPublished.load(std::memory_order_relaxed))
        return ChannelActivity::Stopped;
    return fStalled.load(std::memory_order_relaxed) ? ChannelActivity::Stalled : ChannelActivity::Playing;
}

void Channel::stop() noexcept
{
    {
        std::lock_guard lock(fControlMutex);
        fStopRequest = true;
        fPlayRequest = false;
        fControlDirty.store(true, std::memory_order_release);
    }
    fStoppedPublished.store(true, std::memory_order_relaxed);
}

void Channel::play() noexcept
{
    {
        std::lock_guard lock(fControlMutex);
        fPlayRequest = true;
        fStopRequest = false;
        fControlDirty.store(true, std::memory_order_release);
    }
    fStoppedPublished.store(false, std::memory_order_relaxed);
}

std::int64_t Channel::position() const noexcept
{
    const std::int64_t requested = fRequestedPosition.load(std::memory_order_acquire);
    return requested >= 0 ? requested : fPositionPublished.load(std::memory_order_acquire);
}

bool Channel::setPosition(std::int64_t iFrame) noexcept
{
    if (iFrame < 0) {
        SetLastError(ErrorCode::Position);
        return false;
    }
    if (!seekable()) {
        SetLastError(ErrorCode::NotAvailable);
        return false;
    }
    const std::int64_t length = lengthFrames();
    if (length >= 0 && iFrame > length) {
        SetLastError(ErrorCode::Position);
        return false;
    }
    {
        std::lock_guard lock(fControlMutex);
        fSeekPending = true;
        fSeekTarget = iFrame;
        fRequestedPosition.store(iFrame, std::memory_order_release);
        fControlDirty.store(true, std::memory_order_release);
    }
    onSeekRequested(iFrame);
    return true;
}

double Channel::framesToSeconds(std::int64_t iFrames) const noexcept
{
    return fFormat.sampleRate > 0 ? double(iFrames) / double(fFormat.sampleRate) : 0.0;
}

std::int64_t Channel::secondsToFrames(double iSeconds) const noexcept
{
    // Rounded, so a time written in milliseconds lands on the frame it names.
    return std::int64_t(std::llround(iSeconds * double(fFormat.sampleRate)));
}

float Channel::attribute(ChannelAttribute iAttribute) const noexcept
{
    return fAttrPublished[int(iAttribute)].load(std::memory_order_relaxed);
}

void Channel::setAttribute(ChannelAttribute iAttribute, float iValue) noexcept
{
    if (iAttribute == ChannelAttribute::Volume && iValue < 0)
        iValue = 0;
    std::lock_guard lock(fControlMutex);
    AttributeCommand& command = fCommands[int(iAttribute)];
    command.set = true;
    command.setValue = iValue;
    command.slide = false;
    fAttrPublished[int(iAttribute)].store(iValue, std::memory_order_relaxed);
    fSlidingPublished[int(iAttribute)].store(false, std::memory_order_relaxed);
    fControlDirty.store(true, std::memory_order_release);
}

void Channel::slideAttribute(ChannelAttribute iAttribute, float iTarget, int iMilliseconds) noexcept
{
    if (iAttribute == ChannelAttribute::Volume && iTarget < 0)
        iTarget = 0;
    std::lock_guard lock(fControlMutex);
    AttributeCommand& command = fCommands[int(iAttribute)];
    command.slide = true;
    command.slideTarget = iTarget;
    command.slideFrames = std::int64_t(std::max(iMilliseconds, 0)) * fFormat.sampleRate / 1000;
    fSlidingPublished[int(iAttribute)].store(command.slideFrames > 0, std::memory_order_relaxed);
    fControlDirty.store(true, std::memory_order_release);
}

bool Channel::sliding(ChannelAttribute iAttribute) const noexcept
{
    return fSlidingPublished[int(iAttribute)].load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Syncs and processors

std::unique_ptr<Channel::Plan> Channel::copyPlan() const
{
    auto plan = std::make_unique<Plan>();
    if (Plan* current = fPlan.get()) {
        for (const auto& sync : current->syncs)
            if (!sync->removed.load() && !(sync->spec.oneShot && sync->fired.load() &&
                                           sync->spec.delivery == SyncDelivery::Mixtime))
                plan->syncs.push_back(sync);
        for (const auto& processor : current->processors)
            if (!processor->fRemoved.load())
                plan->processors.push_back(processor);
    }
    return plan;
}

SyncId Channel::setSync(const SyncSpec& iSpec, SyncCallback iCallback)
{
    if (!iCallback || (iSpec.kind == SyncKind::Position && iSpec.position < 0) || InRealtimePath()) {
        SetLastError(ErrorCode::IllegalParam);
        return 0;
    }
    auto entry = std::make_shared<SyncEntry>();
    entry->id = fEngine.internals().newSyncId();
    entry->spec = iSpec;
    entry->callback = std::move(iCallback);
    fEngine.internals().registerSync(entry->id, entry, &entry->callback, &entry->removed, iSpec.oneShot);
    std::lock_guard lock(fPlanMutex);
    auto plan = copyPlan();
    plan->syncs.push_back(entry);
    fPlan.publish(std::move(plan), fSection);
    return entry->id;
}

bool Channel::removeSync(SyncId iSync) noexcept
{
    std::shared_ptr<SyncEntry> found;
    if (detail::ThreadIsInside(&fSection)) {
        // From inside this channel's own pull: switch it off without waiting (the pull is the
        // only caller there could be); the list is tidied later.
        for (const auto& sync : fPlan.get()->syncs)
            if (sync->id == iSync) {
                sync->removed.store(true, std::memory_order_release);
                return true;
            }
        return false;
    }
    try {
        std::lock_guard lock(fPlanMutex);
        for (const auto& sync : fPlan.get()->syncs)
            if (sync->id == iSync)
                found = sync;
        if (!found) {
            SetLastError(ErrorCode::Handle);
            return false;
        }
        found->removed.store(true, std::memory_order_release);
        fPlan.publish(copyPlan(), fSection);  // waits for a pull that may be calling it
    } catch (...) {
        // Out of memory while copying: the sync is off already, which is what counts.
    }
    fEngine.internals().unregisterSync(iSync);  // waits for a running queued callback
    return true;
}

bool Channel::addProcessor(std::shared_ptr<Processor> iProcessor, int iPriority)
{
    if (!iProcessor || InRealtimePath()) {
        SetLastError(ErrorCode::IllegalParam);
        return false;
    }
    iProcessor->setPriority(iPriority);
    iProcessor->fRemoved.store(false);
    iProcessor->prepare(fFormat.sampleRate, fFormat.channels, fEngine.options().maxPullFrames);
    std::lock_guard lock(fPlanMutex);
    auto plan = copyPlan();
    auto at = std::find_if(plan->processors.begin(), plan->processors.end(),
                           [&](const auto& p) { return p->priority() < iPriority; });
    plan->processors.insert(at, std::move(iProcessor));
    fPlan.publish(std::move(plan), fSection);
    return true;
}

std::shared_ptr<Processor> Channel::addDsp(DspProc iProc, int iPriority)
{
    if (!iProc) {
        SetLastError(ErrorCode::IllegalParam);
        return nullptr;
    }
    auto processor = std::make_shared<DspProcessor>(std::move(iProc));
    if (!addProcessor(processor, iPriority))
        return nullptr;
    return processor;
}

bool Channel::removeProcessor(const Processor* iProcessor) noexcept
{
    if (!iProcessor)
        return false;
    const bool inside = detail::ThreadIsInside(&fSection);
    std::unique_lock lock(fPlanMutex, std::defer_lock);
    if (!inside)
        lock.lock();
    Processor* found = nullptr;
    for (const auto& processor : fPlan.get()->processors)
        if (processor.get() == iProcessor)
            found = processor.get();
    if (!found) {
        SetLastError(ErrorCode::Handle);
        return false;
    }
    found->fRemoved.store(true, std::memory_order_release);
    if (inside)
        return true;
    try {
        fPlan.publish(copyPlan(), fSection);  // waits for a pull that may be running it
    } catch (...) {
        // Out of memory while copying: the processor is off already, which is what counts.
    }
    return true;
}

}  // namespace sendalon::audio
