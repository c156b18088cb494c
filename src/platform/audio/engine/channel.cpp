/*
 * Pulls audio frames out of a channel on one thread while other threads steer it. A pull
 * alternates between taking in pending requests and producing one block, which then passes through
 * the processors and the volume before the position moves on and due syncs fire. Requests reach
 * the pull through atomics or a briefly held mutex that it only tries to take, so the pull does
 * not wait for control threads. Syncs and processors live in a plan that writers copy, change and
 * publish under fPlanMutex, while readers hold fSection for as long as they use the plan pointer.
 */
#include "platform/audio/engine/channel.h"

#include "platform/audio/engine/engine_private.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <thread>

namespace sendalon::audio {

// Successive plans and the engine's registration share one entry through a shared_ptr. Its state
// flags are atomics because an old plan may still be read while a control thread changes the
// entry.
struct Channel::SyncEntry {
    SyncId id = 0;
    SyncSpec spec;
    SyncCallback callback;
    std::atomic<bool> removed{false};
    std::atomic<bool> fired{false};  // one-shot syncs that have gone off
    std::atomic<int> running{0};     // mixtime callbacks of it under way
};

// Not modified after it is published: writers build a new plan with copyPlan and swap it in. What
// can change under a reader is the state inside the entries and processors, such as their removed
// flags.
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

// Syncs are unregistered before the channel itself, using the ids in the last plan.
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

// Each round applies pending control, fires syncs due at the current frame, then produces one
// block that ends no later than the next position sync. Returning fewer than iFrames means the
// channel stopped, ended, stalled or ran out of rounds.
std::int64_t Channel::readInMix(float* oFrames, std::int64_t iFrames, std::int64_t iMixFrame) noexcept
{
    RealtimeScope realtime;
    // Held for the whole pull, so the plan pointer and its entries stay valid even if a writer
    // publishes a new plan meanwhile.
    ReadSection::Scope scope(fSection);
    if (iFrames <= 0 || !oFrames)
        return 0;

    const int channels = fFormat.channels;
    // Processors are prepared for at most this many frames, so a larger request is split into
    // several blocks.
    const std::int64_t maxBlock = fEngine.options().maxPullFrames;
    std::int64_t done = 0;
    bool stalled = false;
    // A mixtime callback that keeps moving the position back onto itself must not hang the pull.
    int rounds = 0;
    while (done < iFrames && ++rounds < 4096) {
        // Runs before every block, so a seek or stop made by a mixtime callback in one round takes
        // effect before the next frame is produced.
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
            // Syncs at or behind the position are not ahead of this block and must not shorten it.
            if (sync->spec.kind != SyncKind::Position || sync->spec.position <= fPos)
                continue;
            // Up to the frame at which the position reaches the sync's: with a changed tempo the
            // part of a frame it has moved already counts, so a mixer that hands over there
            // (Mixer::framesToPosition) finds the same frame.
            const auto distance = std::int64_t(std::ceil((double(sync->spec.position - fPos) - fPosFraction) / rate));
            // At least one frame is asked for, so cutting the block at a sync cannot leave an
            // empty request.
            want = std::min(want, std::max<std::int64_t>(distance, 1));
        }

        bool endedNow = false;
        float* block = oFrames + done * channels;
        const std::int64_t got = produce(block, want, endedNow);
        if (got > 0) {
            // Carries the position of the block's first frame, since fPos moves only after
            // processing.
            ProcessContext context{fFormat.sampleRate, channels, fPos};
            for (const auto& processor : plan->processors)
                if (!processor->fRemoved.load(std::memory_order_acquire))
                    processor->process(block, int(got), context);
            // Volume comes after the processors, so they see the signal at full level, and it
            // advances its own slide; advanceSlides handles the other attributes.
            applyVolume(block, got);
            advanceSlides(got);
            if (rate == 1.0) {
                fPos += got;
            } else {
                // Whole frames go to fPos and the rest is carried over, so rounding does not build
                // up. With a fraction of 0.5, 3 frames at rate 1.25 make 4.25: fPos grows by 4 and
                // 0.25 remains.
                fPosFraction += double(got) * rate;
                const auto whole = std::int64_t(fPosFraction);
                fPosFraction -= double(whole);
                fPos += whole;
            }
            done += got;
            bool slideDone = false;
            // The flags are gathered and cleared first, so several slides that finish in the same
            // block fire the SlideDone syncs once. Their mix frame is the one just after the
            // block.
            for (AttributeState& attribute : fAttr) {
                slideDone = slideDone || attribute.slideDone;
                attribute.slideDone = false;
            }
            if (slideDone)
                fireSyncs(SyncKind::SlideDone, iMixFrame >= 0 ? iMixFrame + done : -1, false);
        }
        // The last block may carry frames and the end together, so this runs after those frames
        // were processed and counted.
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
            // Set before the End syncs fire, so a callback asking for the activity already sees
            // Ended. fEndRaised limits the End syncs to one firing until an applied seek clears
            // it.
            fEnded.store(true, std::memory_order_release);
            if (!fEndRaised) {
                fEndRaised = true;
                fireSyncs(SyncKind::End, endMix, false);
            }
            // A mixtime callback that moved the channel at its end (a loop back to its start)
            // goes on in this very block: the rest of it is no silence.
            if ((fSeekWord.load(std::memory_order_acquire) >> kSeekFrameBits) != fSeekApplied)
                continue;
            break;
        }
        // A short block without an end is a stall; the frames not filled are left to the caller.
        if (got < want) {
            stalled = true;
            break;
        }
    }
    // Other threads see these values change once per pull, after its last block, not block by
    // block.
    fStalled.store(stalled, std::memory_order_relaxed);
    fPositionPublished.store(fPos, std::memory_order_release);
    publishAttributes();
    return done;
}

void Channel::applyControl() noexcept
{
    applyTransport();
    // Without a pending change the pull skips the mutex altogether.
    if (!fControlDirty.load(std::memory_order_acquire))
        return;
    std::unique_lock lock(fControlMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;  // a control thread is writing; its change and any late one apply with the next round
    // Cleared while the lock is held: a control thread that writes its command after the unlock
    // sets the flag again, so that command is picked up by a later round.
    fControlDirty.store(false, std::memory_order_relaxed);
    // The commands are copied out so the lock can go before they are applied.
    // finishAttributeCommands may run mixtime callbacks that call setAttribute, which tries this
    // same mutex, and a thread must not try a std::mutex it already owns.
    std::array<AttributeCommand, kChannelAttributeCount> commands = fCommands;
    fCommands = {};
    lock.unlock();
    for (int i = 0; i < kChannelAttributeCount; ++i)
        applyAttributeCommand(i, commands[i]);
    // Late changes came from a pull or a mixtime callback after these, so they go last.
    applyLateCommands();
    finishAttributeCommands();
}

// Applies the newest seek once, then takes over the wanted stop state. Seeks that were overwritten
// before this read are skipped.
void Channel::applyTransport() noexcept
{
    const std::uint64_t word = fSeekWord.load(std::memory_order_acquire);
    const std::uint64_t request = word >> kSeekFrameBits;
    if (request != fSeekApplied) {
        fSeekApplied = request;
        const auto target = std::int64_t(word & kSeekFrameMask);
        std::int64_t expected = target;
        // Clears the pending position only if it is still this target. If a newer request has
        // stored another frame, that one stays visible through position().
        fRequestedPosition.compare_exchange_strong(expected, -1);
        // A refused seek still counts as applied: the position, the end state and the syncs stay
        // as they were, and it is not tried again.
        if (applySeek(target)) {
            fPos = target;
            fPosFraction = 0;
            // One before the target, so a sync exactly there fires. After a seek to 1000 this is
            // 999, and the next round covers 1000 but not a sync at 900.
            fFiredAt = target - 1;
            fEnded.store(false, std::memory_order_release);
            fEndRaised = false;
        }
    }
    fStopped = fStopWanted.load(std::memory_order_acquire);
}

// The set is applied before the slide, so a command holding both starts the slide from the value
// just set. A set drops the running slide without marking it done; a slide of no length jumps to
// its target and does count as done.
void Channel::applyAttributeCommand(int iAttribute, const AttributeCommand& iCommand) noexcept
{
    AttributeState& state = fAttr[iAttribute];
    if (iCommand.set) {
        state.value = state.target = iCommand.setValue;
        state.remaining = 0;
    }
    if (iCommand.slide) {
        state.target = iCommand.slideTarget;
        state.remaining = iCommand.slideFrames;
        if (state.remaining <= 0) {
            state.value = state.target;
            state.remaining = 0;
            state.slideDone = true;
        }
    }
}

void Channel::applyLateCommands() noexcept
{
    for (int i = 0; i < kChannelAttributeCount; ++i) {
        AttributeCommand command;
        // The exchange empties the slot as it reads it, so each late change is applied once. The
        // present bit tells a stored 0.0, whose bits are all zero, from an empty slot.
        const std::uint64_t set = fLateSet[i].exchange(0, std::memory_order_acq_rel);
        if (set & kLatePresent) {
            command.set = true;
            command.setValue = std::bit_cast<float>(std::uint32_t(set));
        }
        const std::uint64_t slide = fLateSlide[i].exchange(0, std::memory_order_acq_rel);
        if (slide & kLatePresent) {
            command.slide = true;
            command.slideTarget = std::bit_cast<float>(std::uint32_t(slide));
            // The time sits in the 31 bits below the present bit, which is masked off first. 500
            // ms at 48000 Hz become 24000 frames.
            const auto ms = std::int64_t((slide & ~kLatePresent) >> 32);
            command.slideFrames = ms * fFormat.sampleRate / 1000;
        }
        applyAttributeCommand(i, command);
    }
}

// Reports slides that finished at once when applied; those that end during a block are reported by
// readInMix. The events carry no mix frame, since no frame has been delivered yet for them.
void Channel::finishAttributeCommands() noexcept
{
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

void Channel::publishAttributes() noexcept
{
    for (int i = 0; i < kChannelAttributeCount; ++i) {
        fAttrPublished[i].store(fAttr[i].value, std::memory_order_relaxed);
        fSlidingPublished[i].store(fAttr[i].remaining > 0, std::memory_order_relaxed);
    }
}

// Ramps the gain frame by frame, with the same gain for every channel of a frame. From 0 to 1 over
// 4 frames the gains are 0.25, 0.5, 0.75 and 1; cut into blocks of 2, the first leaves 0.5 with 2
// frames to go, so the second uses the same step.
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
        // Takes the exact target at the end, so rounding in the repeated additions does not
        // linger.
        volume.value = volume.remaining == 0 ? volume.target : gain;
        if (volume.remaining == 0)
            volume.slideDone = true;
        const float rest = volume.value;
        // When the slide ends inside the block, the frames after it get the target gain.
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

// Moves the other attributes in one step per block rather than per frame. A slide from 0 to 10
// with 1000 frames left stands at 2.5 after a block of 250.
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

// Runs a mixtime callback right here on the pulling thread, or hands the event to the engine's
// queue. The caller must be inside fSection, which keeps the entry alive. Metadata syncs take the
// queue even if they ask for mixtime.
void Channel::deliver(SyncEntry& iEntry, std::int64_t iMixFrame) noexcept
{
    if (iEntry.removed.load(std::memory_order_acquire))
        return;
    SyncEvent event;
    event.sync = iEntry.id;
    event.channel = fId;
    event.kind = iEntry.spec.kind;
    event.position = fPos;
    event.mixFrame = iMixFrame;
    if (iEntry.spec.delivery == SyncDelivery::Mixtime && iEntry.spec.kind != SyncKind::Metadata) {
        // Counted in before the removed flag is read again: a removal on a control thread
        // either stops this run here or sees it under way and waits for it alone.
        iEntry.running.fetch_add(1, std::memory_order_seq_cst);
        // The removed flag is tested first, so a removed one-shot is not marked as fired. The
        // exchange lets a one-shot through once.
        if (!iEntry.removed.load(std::memory_order_seq_cst) && !(iEntry.spec.oneShot && iEntry.fired.exchange(true))) {
            try {
                iEntry.callback(event);
            } catch (...) {
                // Nothing may leave the pull.
            }
        }
        // The release makes the callback's effects visible to a removal that then reads a count of
        // zero.
        iEntry.running.fetch_sub(1, std::memory_order_release);
        return;
    }
    // A queued one-shot counts as fired when its event is made, not when its callback later runs.
    if (iEntry.spec.oneShot && iEntry.fired.exchange(true))
        return;
    // An event without a mix frame is not held, because there is no frame to release it by.
    if (fHolding && iMixFrame >= 0 && fHeldCount < kHeldEvents) {
        fHeld[std::size_t(fHeldCount++)] = event;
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

// Opens its own read section because it can be called outside a pull. It fires the End syncs and
// leaves fEnded and fEndRaised unchanged.
void Channel::raiseEnd(std::int64_t iMixFrame) noexcept
{
    ReadSection::Scope scope(fSection);
    fireSyncs(SyncKind::End, iMixFrame, false);
}

// Stores the title before posting, so a callback that asks for streamTitle() finds the new one or
// a later one. It blocks on fPlanMutex, which is why it must stay off the pulling thread.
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
        // Uses the published position, since fPos belongs to the pulling thread.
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
    if (fStopWanted.load(std::memory_order_acquire))
        return ChannelActivity::Stopped;
    return fStalled.load(std::memory_order_relaxed) ? ChannelActivity::Stalled : ChannelActivity::Playing;
}

void Channel::stop() noexcept { fStopWanted.store(true, std::memory_order_release); }

void Channel::play() noexcept { fStopWanted.store(false, std::memory_order_release); }

std::int64_t Channel::position() const noexcept
{
    const std::int64_t requested = fRequestedPosition.load(std::memory_order_acquire);
    return requested >= 0 ? requested : fPositionPublished.load(std::memory_order_acquire);
}

bool Channel::setPosition(std::int64_t iFrame) noexcept
{
    if (iFrame < 0 || std::uint64_t(iFrame) > kSeekFrameMask) {
        SetLastError(ErrorCode::Position);
        return false;
    }
    if (!seekable()) {
        SetLastError(ErrorCode::NotAvailable);
        return false;
    }
    const std::int64_t length = lengthFrames();
    // A position equal to the length is accepted; a negative length means unknown and skips this
    // check.
    if (length >= 0 && iFrame > length) {
        SetLastError(ErrorCode::Position);
        return false;
    }
    // Stored before the seek word. The other way round, the pull could apply the seek first and
    // this value would then stay behind as a pending position.
    fRequestedPosition.store(iFrame, std::memory_order_release);
    std::uint64_t word = fSeekWord.load(std::memory_order_relaxed);
    // The number goes up with each request, so asking for the same frame twice still counts as two
    // seeks. It wraps at 16 bits, and the pull only tests whether it differs. If another thread
    // gets in between, the exchange reloads the word and the loop tries again with the next
    // number.
    for (;;) {
        const std::uint64_t request = ((word >> kSeekFrameBits) + 1) & 0xffff;
        const std::uint64_t next = (request << kSeekFrameBits) | std::uint64_t(iFrame);
        if (fSeekWord.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_relaxed))
            break;
    }
    fStopWanted.store(false, std::memory_order_release);  // a new position plays again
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

// The new value is published at once, so attribute() returns it before a pull has applied it.
// Negative volumes become 0.
void Channel::setAttribute(ChannelAttribute iAttribute, float iValue) noexcept
{
    if (iAttribute == ChannelAttribute::Volume && iValue < 0)
        iValue = 0;
    const int index = int(iAttribute);
    fAttrPublished[index].store(iValue, std::memory_order_relaxed);
    fSlidingPublished[index].store(false, std::memory_order_relaxed);
    std::unique_lock lock(fControlMutex, std::defer_lock);
    if (InRealtimePath()) {
        if (!lock.try_lock()) {
            // A pull or a mixtime callback never waits for a control thread: a set cancels an
            // earlier late slide, as it cancels a running one.
            fLateSlide[index].store(0, std::memory_order_relaxed);
            fLateSet[index].store(kLatePresent | std::bit_cast<std::uint32_t>(iValue), std::memory_order_release);
            fControlDirty.store(true, std::memory_order_release);
            return;
        }
    } else {
        lock.lock();
    }
    AttributeCommand& command = fCommands[index];
    command.set = true;
    command.setValue = iValue;
    // Cancels a slide still waiting in this command. A slide asked for after the set is added to
    // the same command and starts from the set value.
    command.slide = false;
    fControlDirty.store(true, std::memory_order_release);
}

void Channel::slideAttribute(ChannelAttribute iAttribute, float iTarget, int iMilliseconds) noexcept
{
    if (iAttribute == ChannelAttribute::Volume && iTarget < 0)
        iTarget = 0;
    const int index = int(iAttribute);
    // The upper limit keeps the time within 31 bits, so in the late word it cannot touch the
    // present bit.
    iMilliseconds = std::clamp(iMilliseconds, 0, 0x7fffffff);
    const std::int64_t frames = std::int64_t(iMilliseconds) * fFormat.sampleRate / 1000;
    fSlidingPublished[index].store(frames > 0, std::memory_order_relaxed);
    std::unique_lock lock(fControlMutex, std::defer_lock);
    if (InRealtimePath()) {
        if (!lock.try_lock()) {
            // A late set is left in its slot: applyLateCommands applies it first and the slide
            // then starts from it.
            fLateSlide[index].store(kLatePresent | (std::uint64_t(iMilliseconds) << 32) |
                                        std::bit_cast<std::uint32_t>(iTarget),
                                    std::memory_order_release);
            fControlDirty.store(true, std::memory_order_release);
            return;
        }
    } else {
        lock.lock();
    }
    AttributeCommand& command = fCommands[index];
    command.slide = true;
    command.slideTarget = iTarget;
    command.slideFrames = frames;
    fControlDirty.store(true, std::memory_order_release);
}

bool Channel::sliding(ChannelAttribute iAttribute) const noexcept
{
    return fSlidingPublished[int(iAttribute)].load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Syncs and processors

std::unique_ptr<Channel::Plan> Channel::copyPlan(std::vector<SyncId>* oDropped) const
{
    // The caller holds fPlanMutex, so no other writer can publish in between. Removed syncs and
    // mixtime one-shots that have fired are left out and reported for unregistering. A fired
    // one-shot with queued delivery is kept, as its event may still be waiting.
    auto plan = std::make_unique<Plan>();
    if (Plan* current = fPlan.get()) {
        for (const auto& sync : current->syncs) {
            if (!sync->removed.load() && !(sync->spec.oneShot && sync->fired.load() &&
                                           sync->spec.delivery == SyncDelivery::Mixtime))
                plan->syncs.push_back(sync);
            else if (oDropped)
                oDropped->push_back(sync->id);
        }
        for (const auto& processor : current->processors)
            if (!processor->fRemoved.load())
                plan->processors.push_back(processor);
    }
    return plan;
}

void Channel::retireSyncs(const std::vector<SyncId>& iDropped) noexcept
{
    // Outside fPlanMutex: a queued callback holds the dispatch lock and may set a sync.
    for (SyncId id : iDropped)
        fEngine.internals().unregisterSync(id);
}

SyncId Channel::setSync(const SyncSpec& iSpec, SyncCallback iCallback)
{
    // Refused in the realtime path, because setting a sync allocates and takes fPlanMutex.
    if (!iCallback || (iSpec.kind == SyncKind::Position && iSpec.position < 0) || InRealtimePath()) {
        SetLastError(ErrorCode::IllegalParam);
        return 0;
    }
    auto entry = std::make_shared<SyncEntry>();
    entry->id = fEngine.internals().newSyncId();
    entry->spec = iSpec;
    entry->callback = std::move(iCallback);
    // Registered before the plan is published, so the engine knows the id by the time a pull can
    // post an event for it.
    fEngine.internals().registerSync(entry->id, entry, &entry->callback, &entry->removed, iSpec.oneShot);
    std::vector<SyncId> dropped;
    {
        std::lock_guard lock(fPlanMutex);
        auto plan = copyPlan(&dropped);
        plan->syncs.push_back(entry);
        fPlan.publish(std::move(plan), fSection);
    }
    retireSyncs(dropped);
    return entry->id;
}

bool Channel::removeSync(SyncId iSync) noexcept
{
    // Never takes the plan's lock nor waits for a pull: the entry is switched off where it
    // stands and the plan is tidied by the next writer.
    std::shared_ptr<SyncEntry> found;
    {
        ReadSection::Scope scope(fSection);
        for (const auto& sync : fPlan.get()->syncs)
            if (sync->id == iSync && !sync->removed.load(std::memory_order_relaxed))
                found = sync;
    }
    if (!found) {
        SetLastError(ErrorCode::Handle);
        return false;
    }
    // This side sets removed and then reads running; deliver raises running and then reads
    // removed. With sequential consistency at least one of them sees the other, so a run cannot
    // slip past both checks.
    found->removed.store(true, std::memory_order_seq_cst);
    // Waiting here could lock up: a mixtime callback removing its own sync would wait for a
    // running count that it holds at 1 itself. The entry is unregistered later, when copyPlan
    // drops it.
    if (InRealtimePath() || detail::ThreadIsInside(&fSection))
        return true;  // a pull or a callback: off at once, and nothing to wait for here
    // A control thread: the callback may be running on the pulling thread right now; only
    // that run is waited for, never the pull.
    while (found->running.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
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
    // Reset so that a processor removed earlier can be added again. This and prepare come before
    // publishing, after which a pull may call the processor.
    iProcessor->fRemoved.store(false);
    iProcessor->prepare(fFormat.sampleRate, fFormat.channels, fEngine.options().maxPullFrames);
    std::vector<SyncId> dropped;
    {
        std::lock_guard lock(fPlanMutex);
        auto plan = copyPlan(&dropped);
        // Inserting before the first lower priority puts it behind its equals: adding 5 to 10, 5,
        // 0 gives 10, 5, new 5, 0.
        auto at = std::find_if(plan->processors.begin(), plan->processors.end(),
                               [&](const auto& p) { return p->priority() < iPriority; });
        plan->processors.insert(at, std::move(iProcessor));
        fPlan.publish(std::move(plan), fSection);
    }
    retireSyncs(dropped);
    return true;
}

bool Channel::moveProcessors(const std::vector<ProcessorMove>& iMoves)
{
    if (InRealtimePath()) {
        SetLastError(ErrorCode::IllegalParam);
        return false;
    }
    std::vector<SyncId> dropped;
    {
        std::lock_guard lock(fPlanMutex);
        // All checks work on the copy, and no priority changes until they have passed, so an early
        // return leaves the published plan and its order untouched.
        auto plan = copyPlan(&dropped);
        std::vector<std::shared_ptr<Processor>> moved;
        moved.reserve(iMoves.size());
        for (const ProcessorMove& move : iMoves) {
            auto it = std::find_if(plan->processors.begin(), plan->processors.end(),
                                   [&](const auto& p) { return p.get() == move.processor; });
            if (it == plan->processors.end()) {
                SetLastError(ErrorCode::Handle);
                return false;
            }
            // Naming a processor twice is refused, as it would be inserted twice below.
            if (std::find(moved.begin(), moved.end(), *it) != moved.end()) {
                SetLastError(ErrorCode::IllegalParam);
                return false;
            }
            moved.push_back(*it);
        }
        // All moved processors are taken out before any goes back, so none is placed relative to
        // another's old position. With A 10, B 5, C 1, moving C to 10 and A to 1 leaves B, then
        // gives C, B and finally C, B, A.
        std::erase_if(plan->processors, [&](const auto& p) {
            return std::find(moved.begin(), moved.end(), p) != moved.end();
        });
        for (std::size_t i = 0; i < moved.size(); ++i) {
            const int priority = iMoves[i].priority;
            moved[i]->setPriority(priority);
            auto at = std::find_if(plan->processors.begin(), plan->processors.end(),
                                   [&](const auto& p) { return p->priority() < priority; });
            plan->processors.insert(at, moved[i]);
        }
        // One version: a pull runs the old order or the new one, each with every processor.
        fPlan.publish(std::move(plan), fSection);
    }
    retireSyncs(dropped);
    return true;
}

// The returned processor is also the handle to pass to removeProcessor.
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
    // On a pulling thread nothing waits: the processor is switched off and cleared away by
    // the next writer.
    const bool realtime = InRealtimePath() || detail::ThreadIsInside(&fSection);
    std::unique_lock lock(fPlanMutex, std::defer_lock);
    if (!realtime)
        lock.lock();
    Processor* found = nullptr;
    {
        // The realtime path does not hold fPlanMutex, so the read section is what keeps the plan
        // in place during the search.
        ReadSection::Scope scope(fSection);
        for (const auto& processor : fPlan.get()->processors)
            if (processor.get() == iProcessor)
                found = processor.get();
    }
    if (!found) {
        SetLastError(ErrorCode::Handle);
        return false;
    }
    // Enough to make the next block skip the processor, even if no new plan can be published.
    found->fRemoved.store(true, std::memory_order_release);
    if (realtime)
        return true;
    std::vector<SyncId> dropped;
    try {
        fPlan.publish(copyPlan(&dropped), fSection);  // waits for a pull that may be running it
    } catch (...) {
        // Out of memory while copying: the processor is off already, which is what counts.
    }
    lock.unlock();
    retireSyncs(dropped);
    return true;
}

}  // namespace sendalon::audio
