#include "platform/audio/engine/mixer.h"

#include "platform/audio/engine/engine_private.h"
#include "platform/audio/engine/engine_resampler.h"
#include "platform/audio/engine/mixer_matrix.h"

#include <cmath>
#include <limits>

namespace sendalon::audio {

namespace {
struct Tap {
    int target;
    int source;
    float gain;
};

// A matrix with its non-zero coefficients listed, so mixing skips the zeros.
struct MatrixPlan {
    std::vector<float> coefficients;
    std::vector<Tap> taps;
};

std::unique_ptr<MatrixPlan> MakeMatrix(std::vector<float> iMatrix, int iTargets, int iSources)
{
    auto plan = std::make_unique<MatrixPlan>();
    for (int o = 0; o < iTargets; ++o)
        for (int i = 0; i < iSources; ++i) {
            const float gain = iMatrix[std::size_t(o) * std::size_t(iSources) + std::size_t(i)];
            if (gain != 0.0f)
                plan->taps.push_back({o, i, gain});
        }
    plan->coefficients = std::move(iMatrix);
    return plan;
}
}  // namespace

struct Mixer::Entry {
    std::shared_ptr<Channel> channel;
    int sourceChannels = 0;
    bool autoFree = false;
    std::atomic<bool> paused{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> restart{false};  // the source was moved: convert afresh, play again
    std::atomic<std::int64_t> envelopeRequest{-1};
    std::atomic<std::int64_t> envelopePublished{0};
    Published<MatrixPlan> matrix;  // null: plain
    Published<std::vector<EnvelopeNode>> envelope;
    // A start set for a frame of this mixer: the source stays paused until then.
    std::atomic<std::int64_t> startAt{-1};
    // Whom this source's end starts, and whether its end came.
    Published<Handover> handover;
    std::atomic<bool> handedOver{false};
    std::atomic<bool> handoverFresh{false};  // set anew: its start is to be set again

    // Pulling thread.
    std::int64_t delay = 0;
    std::int64_t remaining = -1;
    std::int64_t envelopePosition = 0;
    std::int64_t mixFrame = 0;  // for the resampler's pull
    std::int64_t predictedEnd = -1;  // the end the hand-over's start was last set for
    // A converted source whose input ended: the converter has given out all it held too.
    std::atomic<bool> convertedAll{false};
    // The frame of its position at which it falls silent of its own (-1: none).
    std::atomic<std::int64_t> cutFrame{-1};
    bool cut = false;  // silenced at a point or its cut: read on, never heard, until moved
    std::unique_ptr<Resampler> resampler;
    std::vector<float> scratch;
};

struct Mixer::Handover {
    std::shared_ptr<Mixer> target;
    std::uint32_t channel = 0;
    HandoverPoint point;
};

struct Mixer::List {
    std::vector<std::shared_ptr<Entry>> entries;
};

Mixer::Mixer(Engine& iEngine, StreamFormat iFormat, const MixerOptions& iOptions)
    : Channel(iEngine, iFormat), fOptions(iOptions), fList(std::make_unique<List>())
{
    if (iFormat.channels <= 0 || iFormat.sampleRate <= 0) {
        SetLastError(ErrorCode::Format);
        throw std::invalid_argument("a mixer needs a sample rate and channels");
    }
}

Mixer::~Mixer()
{
    if (List* list = fList.get())
        for (const auto& entry : list->entries) {
            entry->channel->fHolding = false;
            entry->channel->fHeldCount = 0;
            entry->channel->fPuller.store(nullptr);
        }
}

Mixer::Entry* Mixer::find(const Channel* iChannel) const
{
    for (const auto& entry : fList.get()->entries)
        if (entry->channel.get() == iChannel)
            return entry.get();
    SetLastError(ErrorCode::Handle);
    return nullptr;
}

void Mixer::publish(std::unique_ptr<List> iList) { fList.publish(std::move(iList), fMixSection); }

bool Mixer::addChannel(std::shared_ptr<Channel> iChannel, const MixerChannelOptions& iOptions)
{
    if (!iChannel || iChannel.get() == this || InRealtimePath()) {
        SetLastError(ErrorCode::IllegalParam);
        return false;
    }
    const StreamFormat source = iChannel->format();
    const int targets = format().channels;
    if (source.channels <= 0 || source.sampleRate <= 0) {
        SetLastError(ErrorCode::Format);
        return false;
    }
    if (!iOptions.matrix.empty() && iOptions.matrix.size() != std::size_t(targets) * std::size_t(source.channels)) {
        SetLastError(ErrorCode::IllegalParam);
        return false;
    }
    const void* none = nullptr;
    if (!iChannel->fPuller.compare_exchange_strong(none, this)) {
        SetLastError(ErrorCode::Already);
        return false;
    }
    try {
        auto entry = std::make_shared<Entry>();
        entry->channel = iChannel;
        entry->sourceChannels = source.channels;
        entry->autoFree = iOptions.autoFree;
        entry->paused.store(iOptions.paused);
        entry->delay = std::max<std::int64_t>(iOptions.startDelay, 0);
        entry->remaining = iOptions.length;
        const int maxFrames = engine().options().maxPullFrames;
        entry->scratch.resize(std::size_t(maxFrames) * std::size_t(source.channels));
        if (source.sampleRate != format().sampleRate)
            entry->resampler = std::make_unique<Resampler>(source.sampleRate, format().sampleRate, source.channels, maxFrames);
        if (!iOptions.matrix.empty())
            entry->matrix.publish(MakeMatrix(iOptions.matrix, targets, source.channels), fMixSection);
        else if (iOptions.downmix)
            entry->matrix.publish(
                MakeMatrix(StandardMixBlock(source.channels, targets, MonoUpmix::AllTargets), targets, source.channels),
                fMixSection);

        std::lock_guard lock(fListMutex);
        auto list = std::make_unique<List>(*fList.get());
        // No pull reads the channel before the list that holds it is published.
        iChannel->fHolding = entry->resampler != nullptr;
        list->entries.push_back(std::move(entry));
        publish(std::move(list));
        return true;
    } catch (...) {
        iChannel->fHolding = false;
        iChannel->fPuller.store(nullptr);
        SetLastError(ErrorCode::Memory);
        return false;
    }
}

bool Mixer::removeChannel(const Channel* iChannel)
{
    if (InRealtimePath()) {
        SetLastError(ErrorCode::IllegalParam);
        return false;
    }
    std::shared_ptr<Entry> removed;
    {
        std::lock_guard lock(fListMutex);
        auto list = std::make_unique<List>(*fList.get());
        auto it = std::find_if(list->entries.begin(), list->entries.end(),
                               [&](const auto& entry) { return entry->channel.get() == iChannel; });
        if (it == list->entries.end()) {
            SetLastError(ErrorCode::Handle);
            return false;
        }
        removed = *it;
        {
            ReadSection::Scope scope(fMixSection);
            // Taken out once it delivered its last frame (its end has gone off, and its owner
            // may act on it before a next pull sees the end): that was its end, and a start set
            // ahead for it stands. Anything else taken out is no end.
            const bool deliveredAll = removed->channel->ended() && removed->channel->framesToEnd() == 0
                                      && (!removed->resampler || removed->convertedAll.load(std::memory_order_acquire));
            if (!deliveredAll)
                withdrawHandover(*removed);
        }
        list->entries.erase(it);
        publish(std::move(list));  // returns once no pull can still be reading it
    }
    // Events its converter had not given out yet go now: its owner still learns of them.
    releaseHeld(*removed, -1, true);
    removed->channel->fHolding = false;
    removed->channel->fPuller.store(nullptr);
    return true;
}

void Mixer::retireFinished(std::uint32_t iChannelId)
{
    const Channel* channel = nullptr;
    {
        ReadSection::Scope scope(fMixSection);
        for (const auto& entry : fList.get()->entries)
            if (entry->channel->id() == iChannelId && entry->finished.load())
                channel = entry->channel.get();
    }
    if (channel)
        removeChannel(channel);
}

// Lookups read the published list inside the mixer's read section, as the pull does: they
// never take the writers' lock, so a device's pull or a mixtime callback never waits for an
// owner thread that is adding or removing a channel (and that writer may be waiting for
// this very pull). The entry stays alive until the scope ends.
bool Mixer::hasChannel(const Channel* iChannel) const
{
    ReadSection::Scope scope(fMixSection);
    for (const auto& entry : fList.get()->entries)
        if (entry->channel.get() == iChannel)
            return true;
    return false;
}

std::vector<std::shared_ptr<Channel>> Mixer::channels() const
{
    std::vector<std::shared_ptr<Channel>> result;
    ReadSection::Scope scope(fMixSection);
    for (const auto& entry : fList.get()->entries)
        result.push_back(entry->channel);
    return result;
}

int Mixer::activeChannelCount() const
{
    ReadSection::Scope scope(fMixSection);
    int count = 0;
    for (const auto& entry : fList.get()->entries)
        count += entry->finished.load() ? 0 : 1;
    return count;
}

bool Mixer::setChannelPaused(const Channel* iChannel, bool iPaused)
{
    ReadSection::Scope scope(fMixSection);
    Entry* entry = find(iChannel);
    if (!entry)
        return false;
    entry->startAt.store(-1, std::memory_order_release);
    entry->paused.store(iPaused, std::memory_order_release);
    if (iPaused)
        withdrawHandover(*entry);
    return true;
}

// Any thread, inside fMixSection: the source will not end where the hand-over's start was set
// for (it is paused, moved or taken out), so the start set ahead is taken back now, before a
// pull of the other mixer can come to it.
void Mixer::withdrawHandover(Entry& iEntry) noexcept
{
    if (const Handover* handover = iEntry.handover.get())
        if (!iEntry.handedOver.load(std::memory_order_acquire))
            handover->target->scheduleStart(handover->channel, -1);
}

bool Mixer::scheduleStart(std::uint32_t iChannelId, std::int64_t iFrame) noexcept
{
    ReadSection::Scope scope(fMixSection);
    for (const auto& entry : fList.get()->entries)
        if (entry->channel->id() == iChannelId) {
            // A source that plays already (started by hand, or by an earlier end) stays as it is.
            if (!entry->paused.load(std::memory_order_acquire))
                return false;
            entry->startAt.store(iFrame, std::memory_order_release);  // -1 takes it back
            return true;
        }
    return false;
}

bool Mixer::setHandover(const Channel* iEnding, std::shared_ptr<Mixer> iTarget, const Channel* iStarting,
                        HandoverPoint iPoint)
{
    if (InRealtimePath() || (iTarget && !iStarting)) {
        SetLastError(ErrorCode::IllegalParam);
        return false;
    }
    std::lock_guard lock(fListMutex);
    Entry* entry = find(iEnding);
    if (!entry)
        return false;
    std::unique_ptr<Handover> handover;
    if (iTarget) {
        handover = std::make_unique<Handover>();
        handover->target = std::move(iTarget);
        handover->channel = iStarting->id();
        handover->point = iPoint;
    }
    replaceHandover(*entry, std::move(handover));
    return true;
}

bool Mixer::clearHandover(const Channel* iEnding, const Channel* iStarting)
{
    if (InRealtimePath() || !iStarting) {
        SetLastError(ErrorCode::IllegalParam);
        return false;
    }
    std::lock_guard lock(fListMutex);
    Entry* entry = find(iEnding);
    const Handover* handover = entry ? entry->handover.get() : nullptr;
    if (!handover || handover->channel != iStarting->id())
        return false;
    replaceHandover(*entry, nullptr);
    return true;
}

// Under fListMutex: a start set ahead by the one replaced is taken back first, and this returns
// once no pull can still be handing over to it.
void Mixer::replaceHandover(Entry& ioEntry, std::unique_ptr<Handover> iHandover)
{
    {
        ReadSection::Scope scope(fMixSection);
        withdrawHandover(ioEntry);
    }
    ioEntry.handedOver.store(false, std::memory_order_release);
    ioEntry.handoverFresh.store(true, std::memory_order_release);
    ioEntry.handover.publish(std::move(iHandover), fMixSection);
}

std::int64_t Mixer::cycleBase() const noexcept
{
    const std::uint64_t cycle = CurrentPullCycle();
    if (cycle != 0 && fCycle.load(std::memory_order_acquire) == cycle)
        return fCycleBase.load(std::memory_order_relaxed);
    return position();
}

// Both mixers are pulled in the same device pull, block for block: a frame's distance from
// the pull's first frame is the same in both. The target's first frame of this pull is its
// base when the pull reached it already, else its position (where the pull will start it).
void Mixer::handOver(Entry& iEntry, std::int64_t iEndFrame, bool iExact) noexcept
{
    const Handover* handover = iEntry.handover.get();
    if (!handover || iEntry.handedOver.load(std::memory_order_relaxed))
        return;
    if (iExact)
        iEntry.handedOver.store(true, std::memory_order_relaxed);
    if (iEndFrame < 0) {
        handover->target->scheduleStart(handover->channel, -1);
        return;
    }
    const std::int64_t distance = iEndFrame - fCycleBase.load(std::memory_order_relaxed);
    handover->target->scheduleStart(handover->channel, std::max<std::int64_t>(handover->target->cycleBase() + distance, 0));
}

std::int64_t Mixer::framesBefore(const Entry& iEntry, std::int64_t iSourceAhead) const noexcept
{
    return iEntry.resampler ? iEntry.resampler->outputBefore(iSourceAhead) : iSourceAhead;
}

std::int64_t Mixer::framesToPosition(const Entry& iEntry, std::int64_t iFrame) const noexcept
{
    const Channel& channel = *iEntry.channel;
    std::int64_t ahead = iFrame - channel.fPos;
    if (const double rate = channel.positionRate(); rate != 1.0) {
        // A changed tempo: the position advances by the rate for every frame given, and the
        // frame at which it reaches iFrame is the one before which its syncs at iFrame go off.
        if (!(rate > 0.0))
            return std::numeric_limits<std::int64_t>::max() / 4;  // standing still: never reached
        ahead = std::int64_t(std::ceil((double(ahead) - channel.fPosFraction) / rate));
    }
    return framesBefore(iEntry, ahead);
}

void Mixer::releaseHeld(Entry& iEntry, std::int64_t iMixEnd, bool iAll) noexcept
{
    Channel& channel = *iEntry.channel;
    if (channel.fHeldCount == 0 || !iEntry.resampler)
        return;
    const std::int64_t taken = iEntry.resampler->taken();
    int kept = 0;
    for (int i = 0; i < channel.fHeldCount; ++i) {
        SyncEvent event = channel.fHeld[std::size_t(i)];
        // The output still to come before the input frame it went off at: once that is none and
        // the frame itself was given, it is heard (an end: once everything was given).
        const std::int64_t ahead = iEntry.resampler->outputBefore(event.mixFrame - taken);
        if (!iAll && ahead >= 0) {
            channel.fHeld[std::size_t(kept++)] = event;
            continue;
        }
        event.mixFrame = iMixEnd >= 0 ? iMixEnd + std::min<std::int64_t>(ahead, 0) : -1;
        EngineEvent queued;
        queued.type = EngineEvent::Sync;
        queued.sync = event;
        engine().internals().post(queued);
    }
    channel.fHeldCount = kept;
}

bool Mixer::channelPaused(const Channel* iChannel) const
{
    ReadSection::Scope scope(fMixSection);
    const Entry* entry = find(iChannel);
    return entry && entry->paused.load();
}

bool Mixer::setChannelMatrix(const Channel* iChannel, std::vector<float> iMatrix)
{
    if (InRealtimePath()) {
        SetLastError(ErrorCode::IllegalParam);
        return false;
    }
    std::lock_guard lock(fListMutex);
    Entry* entry = find(iChannel);
    if (!entry)
        return false;
    if (iMatrix.empty()) {
        entry->matrix.publish(nullptr, fMixSection);
        return true;
    }
    const int targets = format().channels;
    if (iMatrix.size() != std::size_t(targets) * std::size_t(entry->sourceChannels)) {
        SetLastError(ErrorCode::IllegalParam);
        return false;
    }
    entry->matrix.publish(MakeMatrix(std::move(iMatrix), targets, entry->sourceChannels), fMixSection);
    return true;
}

bool Mixer::setChannelEnvelope(const Channel* iChannel, std::vector<EnvelopeNode> iNodes)
{
    if (InRealtimePath()) {
        SetLastError(ErrorCode::IllegalParam);
        return false;
    }
    std::stable_sort(iNodes.begin(), iNodes.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
    std::lock_guard lock(fListMutex);
    Entry* entry = find(iChannel);
    if (!entry)
        return false;
    entry->envelope.publish(iNodes.empty() ? nullptr : std::make_unique<std::vector<EnvelopeNode>>(std::move(iNodes)),
                            fMixSection);
    return true;
}

bool Mixer::setChannelEnvelopePosition(const Channel* iChannel, std::int64_t iFrame)
{
    if (iFrame < 0) {
        SetLastError(ErrorCode::Position);
        return false;
    }
    ReadSection::Scope scope(fMixSection);
    Entry* entry = find(iChannel);
    if (!entry)
        return false;
    if (!entry->envelope.get()) {
        SetLastError(ErrorCode::NotAvailable);
        return false;
    }
    entry->envelopeRequest.store(iFrame, std::memory_order_release);
    entry->envelopePublished.store(iFrame, std::memory_order_relaxed);
    return true;
}

std::int64_t Mixer::channelEnvelopePosition(const Channel* iChannel) const
{
    ReadSection::Scope scope(fMixSection);
    const Entry* entry = find(iChannel);
    return entry ? entry->envelopePublished.load() : -1;
}

std::int64_t Mixer::channelPosition(const Channel* iChannel) const
{
    ReadSection::Scope scope(fMixSection);
    const Entry* entry = find(iChannel);
    return entry ? entry->channel->position() : -1;
}

bool Mixer::setChannelPosition(const Channel* iChannel, std::int64_t iFrame)
{
    ReadSection::Scope scope(fMixSection);
    Entry* entry = find(iChannel);
    if (!entry || !entry->channel->setPosition(iFrame))
        return false;
    entry->restart.store(true, std::memory_order_release);
    withdrawHandover(*entry);
    return true;
}

bool Mixer::setChannelCut(const Channel* iChannel, std::int64_t iFrame)
{
    ReadSection::Scope scope(fMixSection);
    Entry* entry = find(iChannel);
    if (!entry)
        return false;
    entry->cutFrame.store(std::max<std::int64_t>(iFrame, -1), std::memory_order_release);
    return true;
}

bool Mixer::hasMaterial() const noexcept
{
    ReadSection::Scope scope(fMixSection);
    for (const auto& entry : fList.get()->entries)
        if (!entry->finished.load(std::memory_order_acquire))
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Pulling

namespace {
// The converter's pull of its source. The source's events count the converter's input (its
// mixer holds them back until the output reaches them).
struct ResamplerPull {
    Channel* channel;
    const Resampler* resampler;
    static std::int64_t pull(void* iContext, float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept
    {
        auto* self = static_cast<ResamplerPull*>(iContext);
        const std::int64_t got = self->channel->readInMix(oFrames, iFrames, self->resampler->taken());
        oEnded = self->channel->ended();
        return got;
    }
};

// Gain of the envelope at iPosition.
float EnvelopeAt(const std::vector<EnvelopeNode>& iNodes, std::int64_t iPosition, std::size_t& ioSegment) noexcept
{
    const std::size_t count = iNodes.size();
    if (iPosition <= iNodes.front().frame)
        return iNodes.front().level;
    if (iPosition >= iNodes.back().frame)
        return iNodes.back().level;
    if (ioSegment >= count - 1 || iNodes[ioSegment].frame > iPosition)
        ioSegment = 0;
    while (ioSegment + 1 < count && iNodes[ioSegment + 1].frame <= iPosition)
        ++ioSegment;
    const EnvelopeNode& a = iNodes[ioSegment];
    const EnvelopeNode& b = iNodes[ioSegment + 1];
    const double t = double(iPosition - a.frame) / double(b.frame - a.frame);
    return float(double(a.level) + (double(b.level) - double(a.level)) * t);
}

// Scales iFrames frames from envelope position iPosition on. A level that holds over a stretch
// (up to the first node, from the last one on, between two nodes of one level) is one gain for
// the whole stretch, and unity leaves the samples as they are; only a slope takes a gain per
// frame, from EnvelopeAt itself, so the samples are exactly those of a walk frame by frame. A
// long mix spends nearly all its frames on the flat top of its envelopes.
void ApplyEnvelope(const std::vector<EnvelopeNode>& iNodes, std::int64_t iPosition, float* ioFrames, std::int64_t iFrames,
                   int iChannels) noexcept
{
    const std::size_t count = iNodes.size();
    std::size_t segment = 0;
    for (std::int64_t f = 0; f < iFrames;) {
        const std::int64_t position = iPosition + f;
        std::int64_t run = iFrames - f;
        float level = iNodes.back().level;
        bool slope = false;
        if (position <= iNodes.front().frame) {
            run = std::min(run, iNodes.front().frame - position + 1);
            level = iNodes.front().level;
        } else if (position < iNodes.back().frame) {
            if (segment >= count - 1 || iNodes[segment].frame > position)
                segment = 0;
            while (segment + 1 < count && iNodes[segment + 1].frame <= position)
                ++segment;
            run = std::min(run, iNodes[segment + 1].frame - position);
            level = iNodes[segment].level;
            slope = !(iNodes[segment + 1].level == level);
        }
        float* frames = ioFrames + f * iChannels;
        if (slope) {
            for (std::int64_t k = 0; k < run; ++k) {
                const float gain = EnvelopeAt(iNodes, position + k, segment);
                for (int c = 0; c < iChannels; ++c)
                    frames[k * iChannels + c] *= gain;
            }
        } else if (level != 1.0f) {
            const std::int64_t samples = run * iChannels;
            for (std::int64_t i = 0; i < samples; ++i)
                frames[i] *= level;
        }
        f += run;
    }
}
}  // namespace

void Mixer::mixInto(Entry& iEntry, const float* iSource, float* oTarget, std::int64_t iFrames) noexcept
{
    const int S = iEntry.sourceChannels;
    const int T = format().channels;
    if (const MatrixPlan* matrix = iEntry.matrix.get()) {
        for (std::int64_t f = 0; f < iFrames; ++f) {
            const float* in = iSource + f * S;
            float* out = oTarget + f * T;
            for (const Tap& tap : matrix->taps)
                out[tap.target] += tap.gain * in[tap.source];
        }
        return;
    }
    if (S == T) {
        const std::int64_t samples = iFrames * S;
        for (std::int64_t i = 0; i < samples; ++i)
            oTarget[i] += iSource[i];
        return;
    }
    const int common = std::min(S, T);
    for (std::int64_t f = 0; f < iFrames; ++f)
        for (int c = 0; c < common; ++c)
            oTarget[f * T + c] += iSource[f * S + c];
}

std::int64_t Mixer::produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept
{
    ReadSection::Scope scope(fMixSection);
    const int T = format().channels;
    std::fill_n(oFrames, iFrames * T, 0.0f);
    const std::int64_t mixBase = pullPosition();
    if (const std::uint64_t cycle = CurrentPullCycle(); fCycle.load(std::memory_order_relaxed) != cycle) {
        fCycleBase.store(mixBase, std::memory_order_relaxed);
        fCycle.store(cycle, std::memory_order_release);
    }
    const List& list = *fList.get();
    bool anyLeft = false;
    std::int64_t reached = 0;  // the last frame any source filled in this block

    for (const auto& pointer : list.entries) {
        Entry& entry = *pointer;
        if (entry.restart.exchange(false, std::memory_order_acq_rel)) {
            entry.cut = false;
            if (entry.resampler) {
                releaseHeld(entry, mixBase, true);  // went off before the move: told as they were
                entry.resampler->reset();
            }
            entry.convertedAll.store(false, std::memory_order_release);
            if (!entry.autoFree)
                entry.finished.store(false, std::memory_order_release);
        }
        if (entry.finished.load(std::memory_order_acquire))
            continue;
        anyLeft = true;
        if (entry.paused.load(std::memory_order_acquire)) {
            // What its converter took but has not given out is not heard while it is paused: the
            // events that went off there are told now, as a source read plainly tells them when it
            // is read, marked with the frame it fell silent at (before, they waited for it to play
            // on or be taken out, and a paused source's owner never learnt of them).
            if (entry.resampler)
                releaseHeld(entry, mixBase, true);
            if (entry.predictedEnd >= 0) {
                entry.predictedEnd = -1;  // paused before its end: no end to start anything
                handOver(entry, -1, false);
            }
            const std::int64_t startAt = entry.startAt.load(std::memory_order_acquire);
            if (startAt < 0 || startAt >= mixBase + iFrames)
                continue;
            // Its start is due in this block: it plays from that frame on.
            std::int64_t expected = startAt;
            if (!entry.startAt.compare_exchange_strong(expected, -1, std::memory_order_acq_rel))
                continue;  // cancelled or moved meanwhile; the next block sees the new wish
            entry.paused.store(false, std::memory_order_release);
            if (startAt >= mixBase) {
                entry.delay = startAt - mixBase;
            } else {
                fLateStarts.fetch_add(1, std::memory_order_relaxed);
                fLateStartFrames.fetch_add(mixBase - startAt, std::memory_order_relaxed);
            }
        }
        const std::int64_t envelopeRequest = entry.envelopeRequest.exchange(-1, std::memory_order_acq_rel);
        if (envelopeRequest >= 0)
            entry.envelopePosition = envelopeRequest;

        std::int64_t at = 0;
        if (entry.delay > 0) {
            at = std::min(entry.delay, iFrames);
            entry.delay -= at;
            reached = std::max(reached, at);
            if (at == iFrames)
                continue;
        }
        std::int64_t want = iFrames - at;
        if (entry.remaining >= 0)
            want = std::min(want, entry.remaining);
        std::int64_t got = 0;
        bool sourceEnded = false;
        const Handover* handover = entry.handover.get();
        // A hand-over at a point of the source's own: where in this read it came (-1: not in it).
        std::int64_t pointAt = -1;
        std::int64_t cutAt = -1;  // the same for the source's own cut
        if (want > 0) {
            float* scratch = entry.scratch.data();
            if (entry.resampler) {
                ResamplerPull pull{entry.channel.get(), entry.resampler.get()};
                got = entry.resampler->read(scratch, want, &ResamplerPull::pull, &pull, sourceEnded);
                entry.convertedAll.store(sourceEnded || (entry.channel->ended() && entry.resampler->outputBefore(0) <= 0),
                                         std::memory_order_release);
            } else {
                got = entry.channel->readInMix(scratch, want, mixBase + at);
                sourceEnded = got < want && entry.channel->ended();
            }
            // Where the point's frame came in this read: counted back from the source's position
            // after it (a read may begin with a move; no read jumps for a source that hands
            // over). The position counts the source's frames at its tempo; through a converter
            // they are counted at its ratio.
            if (handover && handover->point.frame >= 0 && got > 0 && !entry.handedOver.load(std::memory_order_relaxed)) {
                const std::int64_t toPoint = framesToPosition(entry, handover->point.frame);
                if (toPoint < 0 && toPoint >= -got)
                    pointAt = got + toPoint;
            }
            // Its own cut, found the same way: with or without a hand-over, the source falls
            // silent at that frame (an item's cue-out with nothing armed after it included).
            if (const std::int64_t cutFrame = entry.cutFrame.load(std::memory_order_acquire);
                cutFrame >= 0 && got > 0 && !entry.cut) {
                const std::int64_t toCut = framesToPosition(entry, cutFrame);
                if (toCut < 0 && toCut >= -got)
                    cutAt = got + toCut;
            }
            // A cut source is heard up to its point, nothing of it after.
            std::int64_t heard = entry.cut ? 0 : got;
            if (pointAt >= 0 && handover->point.stopsEnding)
                heard = std::min(heard, pointAt);
            if (cutAt >= 0)
                heard = std::min(heard, cutAt);
            if (got > 0) {
                if (const std::vector<EnvelopeNode>* envelope = entry.envelope.get())
                    ApplyEnvelope(*envelope, entry.envelopePosition, scratch, got, entry.sourceChannels);
                entry.envelopePosition += got;
                entry.envelopePublished.store(entry.envelopePosition, std::memory_order_relaxed);
                if (heard > 0)
                    mixInto(entry, scratch, oFrames + at * T, heard);
                reached = std::max(reached, at + got);
            }
            if (entry.remaining >= 0)
                entry.remaining -= got;
            if (cutAt >= 0)
                entry.cut = true;
        }
        const bool lengthReached = entry.remaining == 0;
        if (handover) {
            if (entry.handoverFresh.exchange(false, std::memory_order_acq_rel))
                entry.predictedEnd = -2;
            if (pointAt >= 0) {
                handOver(entry, mixBase + at + pointAt, true);
                if (handover->point.stopsEnding)
                    entry.cut = true;
            } else if (sourceEnded || lengthReached) {
                handOver(entry, mixBase + at + got, true);
            } else {
                // The end known ahead sets the start ahead, so it lands on its frame even when
                // the target mixer's turn in this pull came before ours. A source that stopped,
                // stalled or moved takes that start back. Through a converter the source's
                // frames left (and those it holds) are counted in mixer frames: exact for the
                // end, within half a frame for a point.
                std::int64_t predicted = -1;
                if (got == want) {
                    std::int64_t left = entry.channel->framesToEnd();
                    if (left >= 0)
                        left = framesBefore(entry, left);
                    if (entry.remaining >= 0)
                        left = left < 0 ? entry.remaining : std::min(left, entry.remaining);
                    if (handover->point.frame >= 0) {
                        const std::int64_t toPoint = framesToPosition(entry, handover->point.frame);
                        if (toPoint >= 0)
                            left = left < 0 ? toPoint : std::min(left, toPoint);
                    }
                    if (left >= 0 && left <= 2 * engine().options().maxPullFrames)
                        predicted = mixBase + at + got + left;
                }
                if (predicted != entry.predictedEnd) {
                    entry.predictedEnd = predicted;
                    handOver(entry, predicted, false);
                }
            }
        }
        // A converted source's events whose input the output reached are heard now (at its end,
        // all of them).
        if (entry.resampler)
            releaseHeld(entry, mixBase + at + got,
                        sourceEnded || lengthReached || entry.convertedAll.load(std::memory_order_relaxed));
        if (sourceEnded || lengthReached) {
            entry.finished.store(true, std::memory_order_release);
            if (lengthReached && !sourceEnded) {
                // Told at once: this end is the mixer's own, at the frame heard.
                const bool holding = entry.channel->fHolding;
                entry.channel->fHolding = false;
                entry.channel->raiseEnd(mixBase + at + got);
                entry.channel->fHolding = holding;
            }
            if (entry.autoFree) {
                EngineEvent retire;
                retire.type = EngineEvent::Retire;
                retire.owner = id();
                retire.sync.channel = entry.channel->id();
                engine().internals().post(retire);
            }
        } else if (got < want) {
            reached = iFrames;  // a stalling source is still playing: its silence counts
        }
    }

    if (fOptions.endsWithSources) {
        bool left = false;
        for (const auto& pointer : list.entries)
            left = left || !pointer->finished.load(std::memory_order_acquire);
        if (!left) {
            oEnded = true;
            return anyLeft ? reached : 0;
        }
    }
    return iFrames;
}

}  // namespace sendalon::audio
