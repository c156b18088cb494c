#pragma once
// A channel: a pulled source of 32-bit float interleaved frames, with a position, attributes
// (volume, tempo, pitch) that can slide, syncs, and a priority-ordered chain of effects and
// DSP procedures. Decoding, push, callback, mixer, split and tempo channels derive from it.
//
// Threads: one thread at a time pulls a channel (the "pulling thread": a device callback, a
// mixer's pull, an offline render). Everything else is called from control threads; each
// declaration says which.
#include "platform/audio/decode/decoder.h"
#include "platform/audio/engine/dsp.h"
#include "platform/audio/engine/engine_rcu.h"
#include "platform/audio/engine/sync.h"

#include <QtCore/QMap>
#include <QtCore/QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sendalon::audio {

class Engine;

enum class ChannelAttribute : std::uint8_t { Volume = 0, Tempo = 1, Pitch = 2 };
inline constexpr int kChannelAttributeCount = 3;

enum class ChannelActivity : std::uint8_t { Stopped, Playing, Stalled, Ended };

class Channel : public std::enable_shared_from_this<Channel> {
public:
    virtual ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Any thread.
    std::uint32_t id() const noexcept { return fId; }
    const StreamFormat& format() const noexcept { return fFormat; }
    Engine& engine() const noexcept { return fEngine; }

    // Pulling thread. Reads up to iFrames frames into oFrames; fewer when the channel ended,
    // is stopped, or has no data yet (a stall: the caller plays silence). Never throws.
    std::int64_t read(float* oFrames, std::int64_t iFrames) noexcept;
    // The same as part of a mix: iMixFrame is the mixer's output frame that the first frame
    // read lands on; sync events carry it.
    std::int64_t readInMix(float* oFrames, std::int64_t iFrames, std::int64_t iMixFrame) noexcept;

    // Any thread.
    bool ended() const noexcept { return fEnded.load(std::memory_order_acquire); }
    ChannelActivity activity() const noexcept;
    // Stops the channel: it delivers nothing until play() or a new position. Any thread,
    // mixtime callbacks included; never waits.
    void stop() noexcept;
    void play() noexcept;

    // Length in frames, -1 while unknown. Any thread.
    virtual std::int64_t lengthFrames() const noexcept { return -1; }
    // Frames delivered so far (a pending new position once one was asked for). Any thread.
    std::int64_t position() const noexcept;
    // Moves the channel; the next read starts there and syncs at or after it fire again; it
    // also lets a stopped or ended channel play again. Any thread, mixtime callbacks included;
    // never waits (the last position asked for wins). False (LastError Position or
    // NotAvailable) when the channel cannot go there.
    bool setPosition(std::int64_t iFrame) noexcept;
    virtual bool seekable() const noexcept { return false; }
    // Whether the channel has material of its own to deliver now: false for a mixer no source
    // plays in, whose silence stands for nothing yet. Any thread.
    virtual bool hasMaterial() const noexcept { return true; }
    // Pulling thread, between reads: the frames this channel will still deliver before it
    // ends, when it knows them exactly (its end is already decoded or counted); -1 otherwise.
    // What a pause, a stall or a new position does to that is not foreseen.
    virtual std::int64_t framesToEnd() const noexcept { return -1; }
    // Realtime mode, before the channel plays: waits up to iMilliseconds until what it delivers
    // first is decoded ahead (the whole read-ahead, or up to the stream's end), so a start at an
    // exact mix frame does not begin with a stall. True when it is (at once for a channel that
    // decodes nothing ahead). Not on the pulling thread.
    virtual bool waitDecodedAhead(int iMilliseconds) const { return true; }

    // Conversions in this channel's format; byte counts are of 32-bit float frames. Any thread.
    double framesToSeconds(std::int64_t iFrames) const noexcept;
    std::int64_t secondsToFrames(double iSeconds) const noexcept;
    std::int64_t framesToBytes(std::int64_t iFrames) const noexcept { return iFrames * 4 * fFormat.channels; }
    std::int64_t bytesToFrames(std::int64_t iBytes) const noexcept
    {
        return fFormat.channels > 0 ? iBytes / (4 * fFormat.channels) : 0;
    }

    // Attributes: volume is a linear factor (1 = unity); tempo a change in percent; pitch a
    // change in semitones. Tempo and pitch act on tempo channels only. A set cancels a running
    // slide. A slide is linear over iMilliseconds of the channel's own time; 0 sets at once.
    // When a slide reaches its target the SlideDone syncs fire. Any thread, mixtime included:
    // a pulling thread or a mixtime callback never waits for a control thread's change.
    float attribute(ChannelAttribute iAttribute) const noexcept;
    void setAttribute(ChannelAttribute iAttribute, float iValue) noexcept;
    void slideAttribute(ChannelAttribute iAttribute, float iTarget, int iMilliseconds) noexcept;
    bool sliding(ChannelAttribute iAttribute) const noexcept;

    // Syncs. Owner thread; returns 0 (LastError IllegalParam) for a bad sync description.
    SyncId setSync(const SyncSpec& iSpec, SyncCallback iCallback);
    // Any thread; never waits for a pull. From a control thread: once it returns the callback
    // never runs again (it waits only for a run of this very callback that is under way on
    // another thread). From a pulling thread or a mixtime callback the sync is switched off at
    // once, without waiting for anything. The entry is cleared away by the next change of the
    // channel's syncs or processors.
    bool removeSync(SyncId iSync) noexcept;

    // Effects and DSP, run in order of priority (higher first, equal in order of addition)
    // before the volume attribute. Owner thread. The processor is prepared here (allocation
    // happens now, never while pulling).
    bool addProcessor(std::shared_ptr<Processor> iProcessor, int iPriority);
    std::shared_ptr<Processor> addDsp(DspProc iProc, int iPriority);
    // Any thread. Once it returns the processor is never called again.
    bool removeProcessor(const Processor* iProcessor) noexcept;
    // Owner thread: gives processors of this channel new priorities in one step. The pull sees
    // the old order or the new one, never a block with one of them missing or half re-ordered.
    // Moved processors take their new places as if added again in the order given. False
    // (LastError Handle) when one of them is not on this channel; nothing changes then.
    struct ProcessorMove {
        const Processor* processor = nullptr;
        int priority = 0;
    };
    bool moveProcessors(const std::vector<ProcessorMove>& iMoves);

    // Tags of the file or stream, keys in lower case; the stream title of a live stream.
    // Owner thread.
    virtual QMap<QString, QString> tags() const { return {}; }
    QString streamTitle() const;

    // Blocks in which the channel had to deliver silence (no data in time, a busy lock).
    // Any thread.
    std::uint64_t underruns() const noexcept { return fUnderruns.load(std::memory_order_relaxed); }

protected:
    Channel(Engine& iEngine, StreamFormat iFormat);

    // Pulling thread: fill up to iFrames frames; set oEnded when no more will ever come from
    // the current position. Return fewer frames without oEnded for a stall.
    virtual std::int64_t produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept = 0;
    // Pulling thread: move the source to iFrame; false when it cannot.
    virtual bool applySeek(std::int64_t iFrame) noexcept { return false; }
    // The thread that asked for a position, before the pulling thread applies it: a chance
    // to start fetching data there.
    virtual void onSeekRequested(std::int64_t iFrame) noexcept {}
    // Source frames per delivered frame (tempo channels); positions advance by it.
    virtual double positionRate() const noexcept { return 1.0; }

    // Any thread but the pulling one: the stream title changed; Metadata syncs are queued.
    void raiseMetadata(const QString& iTitle);
    // Pulling thread: a mixer ended this channel (its length in the mix was reached).
    friend class Mixer;
    friend class SplitSource;
    void raiseEnd(std::int64_t iMixFrame) noexcept;
    void countUnderrun() noexcept { fUnderruns.fetch_add(1, std::memory_order_relaxed); }
    // Pulling thread: the attribute's current value, with slides advanced to this block.
    float currentAttribute(ChannelAttribute iAttribute) const noexcept { return fAttr[int(iAttribute)].value; }
    // Pulling thread: the position of the next frame to deliver.
    std::int64_t pullPosition() const noexcept { return fPos; }

private:
    struct SyncEntry;
    struct Plan;
    struct AttributeState {
        float value = 0;
        float target = 0;
        std::int64_t remaining = 0;  // frames left of a slide
        bool slideDone = false;
    };
    struct AttributeCommand {
        bool set = false;
        float setValue = 0;
        bool slide = false;
        float slideTarget = 0;
        std::int64_t slideFrames = 0;
    };

    void applyControl() noexcept;
    void applyTransport() noexcept;
    void applyAttributeCommand(int iAttribute, const AttributeCommand& iCommand) noexcept;
    void applyLateCommands() noexcept;
    void finishAttributeCommands() noexcept;
    void publishAttributes() noexcept;
    std::unique_ptr<Plan> copyPlan(std::vector<SyncId>* oDropped = nullptr) const;
    void retireSyncs(const std::vector<SyncId>& iDropped) noexcept;
    void fireSyncs(SyncKind iKind, std::int64_t iMixFrame, bool iAtPosition) noexcept;
    void deliver(SyncEntry& iEntry, std::int64_t iMixFrame) noexcept;
    void applyVolume(float* ioFrames, std::int64_t iFrames) noexcept;
    void advanceSlides(std::int64_t iFrames) noexcept;

    Engine& fEngine;
    const StreamFormat fFormat;
    const std::uint32_t fId;

    // Transport requests, without a lock: a new position is one word (a request number in the
    // top bits, the frame below), so a mixtime callback that loops a channel never waits and
    // its position applies at the frame it asked at. Stop and play set the wanted state.
    static constexpr int kSeekFrameBits = 48;
    static constexpr std::uint64_t kSeekFrameMask = (std::uint64_t(1) << kSeekFrameBits) - 1;
    std::atomic<std::uint64_t> fSeekWord{0};
    std::atomic<bool> fStopWanted{false};
    std::atomic<std::int64_t> fRequestedPosition{-1};

    // Attribute changes of control threads, handed to the pulling thread under fControlMutex
    // (try_lock there). A pulling thread or a mixtime callback that finds the lock taken leaves
    // its change in the late slots instead (one set and one slide per attribute, without a
    // lock), which the pull applies after the control threads' changes.
    mutable std::mutex fControlMutex;
    std::atomic<bool> fControlDirty{false};
    std::array<AttributeCommand, kChannelAttributeCount> fCommands{};
    static constexpr std::uint64_t kLatePresent = std::uint64_t(1) << 63;
    std::array<std::atomic<std::uint64_t>, kChannelAttributeCount> fLateSet{};    // present | value bits
    std::array<std::atomic<std::uint64_t>, kChannelAttributeCount> fLateSlide{};  // present | ms << 32 | target bits
    std::array<std::atomic<float>, kChannelAttributeCount> fAttrPublished;
    std::array<std::atomic<bool>, kChannelAttributeCount> fSlidingPublished;

    // Pulling-thread state.
    std::uint64_t fSeekApplied = 0;  // request number of the last position applied
    std::array<AttributeState, kChannelAttributeCount> fAttr{};
    std::int64_t fPos = 0;
    double fPosFraction = 0;
    std::int64_t fFiredAt = -1;
    bool fEndRaised = false;
    bool fStopped = false;
    std::atomic<std::int64_t> fPositionPublished{0};
    std::atomic<bool> fEnded{false};
    std::atomic<bool> fStalled{false};
    std::atomic<std::uint64_t> fUnderruns{0};

    // Pulling thread: a mixer that reads this channel through a rate converter holds its queued
    // events back (fHolding), each with the count of converter input before it in its mixFrame,
    // and posts them once its output reaches them: the converter reads ahead of what is heard,
    // and an owner acting on an end or a marker must act when it is heard. More than fit here go
    // at once; all go once the source is paused there (it is heard no further), moved or taken
    // out.
    static constexpr int kHeldEvents = 16;
    std::array<SyncEvent, kHeldEvents> fHeld{};
    int fHeldCount = 0;
    bool fHolding = false;

    // Syncs and processors as the pulling thread sees them.
    ReadSection fSection;
    Published<Plan> fPlan;
    mutable std::mutex fPlanMutex;  // serialises writers of fPlan

    mutable std::mutex fTitleMutex;
    QString fTitle;

    // The mixer that pulls this channel; a channel plays in one mixer at a time.
    std::atomic<const void*> fPuller{nullptr};
};

}  // namespace sendalon::audio
