#pragma once
// A mixer: a channel whose frames are the sum of its source channels. Sources join paused or
// playing, plainly (channel k to channel k), through a matrix (output-major: mixer channels
// x source channels) or downmixed by the standard block; with a start delay and a length in
// mixer frames; with a volume envelope; and may be let go automatically when they end.
// Sources at another sample rate are converted. Created through Engine.
#include "platform/audio/engine/channel.h"

#include <memory>
#include <mutex>
#include <vector>

namespace sendalon::audio {

struct MixerOptions {
    // Ends once no source is left that has not ended (otherwise it never ends and plays
    // silence when nothing plays).
    bool endsWithSources = false;
};

struct MixerChannelOptions {
    bool paused = false;
    bool downmix = false;
    bool autoFree = false;         // the mixer lets the channel go when it ends
    std::vector<float> matrix;     // empty: plain; else mixer channels x source channels
    std::int64_t startDelay = 0;   // mixer frames from now before the channel starts
    std::int64_t length = -1;      // mixer frames it plays; -1 to its end
};

// A point of a mixer envelope: from the envelope's position iFrame on, the gain heads
// linearly to the next point's level.
struct EnvelopeNode {
    std::int64_t frame = 0;
    float level = 1.0f;
};

// Where a hand-over takes place: at the end of the ending source (frame -1), or where the ending
// source's own position reaches frame (the start goes with that frame of it). With
// stopsEnding the ending source falls silent at that frame in this mixer (a cut: it is read on
// unheard until its owner stops or moves it); otherwise it plays on under the started one.
struct HandoverPoint {
    std::int64_t frame = -1;
    bool stopsEnding = false;
    bool operator==(const HandoverPoint&) const = default;
};

class Mixer final : public Channel {
public:
    ~Mixer() override;

    bool seekable() const noexcept override { return true; }
    // A source that has not ended is in it (paused ones too: they play on later).
    bool hasMaterial() const noexcept override;

    // Owner thread (never from inside a pull). False with LastError Already when the channel
    // plays in a mixer already, IllegalParam for a matrix of the wrong size or this mixer
    // itself, Format for an unusable format.
    bool addChannel(std::shared_ptr<Channel> iChannel, const MixerChannelOptions& iOptions = {});
    // Owner thread. Once it returns the mixer never reads the channel again. Adding and
    // removing wait for a pull of this mixer that is running; lookups never wait for them.
    bool removeChannel(const Channel* iChannel);
    // Any thread; channels() allocates, so not from a pull.
    bool hasChannel(const Channel* iChannel) const;
    std::vector<std::shared_ptr<Channel>> channels() const;
    // Sources that have not ended. Any thread.
    int activeChannelCount() const;

    // Any thread (mixtime callbacks and other devices' pulls included); they read the
    // published list and never wait for a writer. A converted source's events that wait to be
    // heard are told with the first pull that finds it paused, at the frame it fell silent.
    bool setChannelPaused(const Channel* iChannel, bool iPaused);
    bool channelPaused(const Channel* iChannel) const;
    // Owner thread.
    bool setChannelMatrix(const Channel* iChannel, std::vector<float> iMatrix);
    // Owner thread; nodes by frame, empty to remove the envelope.
    bool setChannelEnvelope(const Channel* iChannel, std::vector<EnvelopeNode> iNodes);
    // Any thread. The envelope position counts the source's frames mixed since it was set.
    bool setChannelEnvelopePosition(const Channel* iChannel, std::int64_t iFrame);
    std::int64_t channelEnvelopePosition(const Channel* iChannel) const;
    // The source's position; setting it also lets an ended source play again. Any thread.
    std::int64_t channelPosition(const Channel* iChannel) const;
    bool setChannelPosition(const Channel* iChannel, std::int64_t iFrame);
    // A frame of the source's own position at which it falls silent in this mixer whether or
    // not a hand-over is set (an item's cue-out, where its owner ends it on the marker there):
    // from the very frame at which its position reaches iFrame (where its position syncs at
    // iFrame go off, also with a changed tempo or through a converter) it is read on unheard, as
    // after a hand-over's stopping point, until it is moved or taken out. A source that has passed
    // iFrame already plays on. -1 removes it; a cut that went off stays until the source is
    // moved. Any thread; false (LastError Handle) when iChannel is not in this mixer.
    bool setChannelCut(const Channel* iChannel, std::int64_t iFrame);

    // Hand-over: a paused source iStarting of mixer iTarget starts at the very frame the source
    // iEnding of this mixer ends (its material runs out or its length here is reached), as
    // heard: both mixers' frames are matched through the device pull they share, and the start
    // is set ahead once the end is known exactly (see Channel::framesToEnd), so it lands on its
    // frame whichever of the two mixers the device pulls first. A pause or a new position of
    // iEnding in this mixer, or its removal before it delivered its last frame, is no end and
    // takes a start set ahead back at once;
    // a stop of its channel does with this mixer's next pull of it (a start already due before
    // then is its owner's to take back). One hand-over per
    // ending source; a null target removes it. Owner thread (never from inside a pull); false
    // (LastError Handle) when iEnding is not in this mixer.
    // At a point of its own (iPoint.frame) the source hands over where its position reaches that
    // frame, also set ahead, or at its end if that comes first; a point it has passed already
    // waits for the end. A source at another rate hands over at the mixer frame its converter
    // gives for the end (exactly) or for the point's frame (within half a frame); a source
    // with a changed tempo at the frame its position reaches the point, as its position syncs
    // at that frame go off.
    bool setHandover(const Channel* iEnding, std::shared_ptr<Mixer> iTarget, const Channel* iStarting,
                     HandoverPoint iPoint = {});
    // Removes iEnding's hand-over only while it still starts iStarting: the starting side lets
    // go of its own hand-over without taking away one set since for another source. Owner
    // thread; false when there was none to remove.
    bool clearHandover(const Channel* iEnding, const Channel* iStarting);
    // Starts that came after the frame they were set for, and the frames they came late by.
    // Any thread.
    std::uint64_t lateStarts() const noexcept { return fLateStarts.load(std::memory_order_relaxed); }
    std::int64_t lateStartFrames() const noexcept { return fLateStartFrames.load(std::memory_order_relaxed); }

protected:
    std::int64_t produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept override;
    bool applySeek(std::int64_t iFrame) noexcept override { return true; }

private:
    friend class Engine;
    struct Entry;
    struct List;
    struct Handover;
    Mixer(Engine& iEngine, StreamFormat iFormat, const MixerOptions& iOptions);
    Entry* find(const Channel* iChannel) const;
    void publish(std::unique_ptr<List> iList);
    // Dispatching thread: lets go of an auto-free channel that ended.
    void retireFinished(std::uint32_t iChannelId);
    void mixInto(Entry& iEntry, const float* iSource, float* oTarget, std::int64_t iFrames) noexcept;
    // Pulling thread: the frame of this mixer at which the current device pull began (its
    // position when the pull has not reached it yet).
    std::int64_t cycleBase() const noexcept;
    // Pulling thread: iEntry's source ends at iEndFrame of this mixer; iExact when it did.
    void handOver(Entry& iEntry, std::int64_t iEndFrame, bool iExact) noexcept;
    bool scheduleStart(std::uint32_t iChannelId, std::int64_t iFrame) noexcept;
    // Pulling thread: the mixer frames iEntry gives before the frame iSourceAhead frames after
    // what its source gave so far (through a converter: at its ratio).
    std::int64_t framesBefore(const Entry& iEntry, std::int64_t iSourceAhead) const noexcept;
    // Pulling thread: the mixer frames iEntry gives before the one at which its source's
    // position reaches iFrame, where the source's position syncs at iFrame go off (negative:
    // that many frames ago). A changed tempo advances the position by its rate per frame given.
    std::int64_t framesToPosition(const Entry& iEntry, std::int64_t iFrame) const noexcept;
    void withdrawHandover(Entry& iEntry) noexcept;
    // Pulling thread, or the owner once no pull reads iEntry: posts the events a converted
    // source holds back whose input the output has passed (all with iAll), marked with the
    // mixer frame they are heard at (iMixEnd is the frame after this read; -1: not known).
    void releaseHeld(Entry& iEntry, std::int64_t iMixEnd, bool iAll) noexcept;
    void replaceHandover(Entry& ioEntry, std::unique_ptr<Handover> iHandover);

    const MixerOptions fOptions;
    // Pulls and lookups read fList inside fMixSection; fListMutex only serialises writers.
    mutable ReadSection fMixSection;
    Published<List> fList;
    mutable std::mutex fListMutex;
    // The device pull this mixer was last pulled in, and its position when that pull began.
    std::atomic<std::uint64_t> fCycle{0};
    std::atomic<std::int64_t> fCycleBase{0};
    std::atomic<std::uint64_t> fLateStarts{0};
    std::atomic<std::int64_t> fLateStartFrames{0};
};

}  // namespace sendalon::audio
