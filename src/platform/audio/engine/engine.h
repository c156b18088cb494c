#pragma once
// The audio engine: creates channels, mixers, split and tempo streams, runs the read-ahead
// workers that decode ahead of the pulling threads, and delivers queued sync events.
//
// Two modes. Realtime: decoding runs on worker threads into lock-free buffers, so the pull of a
// device callback only copies, processes and mixes. Offline: a pull decodes synchronously what
// it needs, so any mixer can be rendered as fast as the CPU allows and every frame is
// deterministic; with offlineDecodeThreads workers decode the channels ahead meanwhile (a
// render of many files uses every core), and a pull that finds nothing decoded still decodes
// itself, so the frames are the same.
#include "platform/audio/decode/decoder.h"
#include "platform/audio/engine/sync.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sendalon::audio {

class Channel;
class DecodeChannel;
class PushChannel;
class CallbackChannel;
class Mixer;
class SplitChannel;
class TempoChannel;
struct MixerOptions;

enum class EngineMode { Realtime, Offline };

// The read-ahead of decoding channels when the options leave it to the engine: a device's, and
// an offline render's whose channels workers decode ahead.
constexpr int kRealtimeReadAheadMs = 1500;
constexpr int kOfflineReadAheadMs = 6000;

struct EngineOptions {
    EngineMode mode = EngineMode::Realtime;
    // Frames a decoding channel keeps decoded ahead of its reader, in milliseconds; 0 leaves it
    // to the engine (kRealtimeReadAheadMs, kOfflineReadAheadMs).
    int readAheadMs = 0;
    // Frames per read-ahead block.
    int blockFrames = 2048;
    // The largest block any pull processes at once; longer pulls are split.
    int maxPullFrames = 4096;
    // Read-ahead workers free to take any channel. A worker held by a decoder that waits (a
    // stalled download, a file still being written) is replaced while it waits.
    int readAheadThreads = 2;
    // Offline only: workers that decode every decoding channel ahead of the render, each
    // channel up to readAheadMs (0: the pull decodes alone, nothing runs in the background).
    int offlineDecodeThreads = 0;
    // How much a decoding channel keeps decoded of a prepared seek target (a loop's start, a
    // cue-mode position), in milliseconds: what a jump there plays from memory while the
    // read-ahead catches up behind it.
    int preparedSeekMs = 500;
    // History a split source keeps for its readers, in milliseconds.
    int splitBufferMs = 2000;
    // How far a split source with two or more pulling readers is pulled ahead of the furthest
    // of them, in milliseconds: the time one reader may be held up while it pulls the source
    // before another reader on its own thread would find no frames (and play silence). Changes
    // to such a source (a mixer's channels) reach its readers this much later.
    int splitLeadMs = 100;
    std::size_t eventQueueCapacity = 8192;
    // Delivers queued syncs on a thread of the engine's own; otherwise the owner calls
    // dispatchEvents.
    bool eventThread = false;
};

// The codes behind failed engine calls (see LastError). Their values are those the error
// texts of the audio toolbox are written for.
enum class ErrorCode : int {
    Ok = 0,
    Memory = 1,
    FileOpen = 2,
    Handle = 5,
    Format = 6,
    Position = 7,
    Already = 14,
    NoAudio = 17,
    IllegalType = 19,
    IllegalParam = 20,
    NotAvailable = 37,
    Decode = 38,
    Unstreamable = 47,
    Unknown = -1,
};

// The code of the last failed engine call on the calling thread. Any thread.
ErrorCode LastError() noexcept;
void SetLastError(ErrorCode iCode) noexcept;

// True while the calling thread is inside a pull (a device callback or an offline render).
// Test builds hook operator new on it to prove the pull never allocates. Any thread.
bool InRealtimePath() noexcept;
// The outermost pull the calling thread is inside (a device callback, one read of an offline
// render), numbered across the engine's threads; 0 outside a pull.
std::uint64_t CurrentPullCycle() noexcept;

// Marks the calling thread as being inside a pull for its lifetime; nests.
class RealtimeScope {
public:
    RealtimeScope() noexcept;
    ~RealtimeScope();
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;

private:
    bool fPrevious;
};

// Lifts the mark for work that is allowed to allocate although a pull is running: the
// synchronous decoding of the offline mode.
class NonRealtimeScope {
public:
    NonRealtimeScope() noexcept;
    ~NonRealtimeScope();
    NonRealtimeScope(const NonRealtimeScope&) = delete;
    NonRealtimeScope& operator=(const NonRealtimeScope&) = delete;

private:
    bool fPrevious;
};

// Every channel made by an engine must be released before the engine itself.
class Engine {
public:
    explicit Engine(EngineOptions iOptions = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Any thread.
    const EngineOptions& options() const noexcept;
    EngineMode mode() const noexcept;

    // Channel factories. Owner thread. A decoding channel takes over the decoder; its worker
    // (Realtime) starts decoding at once.
    std::shared_ptr<DecodeChannel> createDecodeChannel(DecoderPtr iDecoder);
    // A push stream of iCapacityFrames frames of room; fed by PushChannel::putData.
    std::shared_ptr<PushChannel> createPushChannel(StreamFormat iFormat, std::int64_t iCapacityFrames);
    // A stream whose frames come from iProduce, called on the pulling thread; it returns the
    // frames written, fewer than asked when the stream ended.
    std::shared_ptr<CallbackChannel> createCallbackChannel(StreamFormat iFormat,
                                                           std::function<std::int64_t(float*, std::int64_t)> iProduce);
    std::shared_ptr<Mixer> createMixer(StreamFormat iFormat, const MixerOptions& iOptions);
    // Tempo and pitch over iSource; the tempo channel owns its source.
    std::shared_ptr<TempoChannel> createTempoChannel(std::shared_ptr<Channel> iSource);
    // A reader of iSource's output. iChannelMap picks source channels (empty: all). A slave
    // reader only reads what other readers have already pulled from the source.
    std::shared_ptr<SplitChannel> createSplitChannel(const std::shared_ptr<Channel>& iSource,
                                                     std::vector<int> iChannelMap = {}, bool iSlave = false);

    // Read-ahead workers running now (those held by a waiting decoder included). Any thread.
    int readAheadWorkers() const;

    // Runs the queued syncs and engine notices waiting in the queue. Returns how many ran.
    // The thread that owns the engine's event delivery (unless the event thread does it).
    int dispatchEvents();
    // Events that found the queue full; never silently zero when one was lost. Any thread.
    std::uint64_t droppedEvents() const noexcept;

    // A notice that code on a pulling thread raises (postNotice) and that iHandler receives
    // on the dispatching thread. Owner thread. Returns its id.
    std::uint32_t registerNotice(std::function<void(std::int64_t iValue)> iHandler);
    void unregisterNotice(std::uint32_t iId);
    // Pulling thread (real-time safe).
    bool postNotice(std::uint32_t iId, std::int64_t iValue) noexcept;

    // Engine internals, shared with the channel classes.
    struct Private;
    Private& internals() noexcept { return *d; }

private:
    std::unique_ptr<Private> d;
};

}  // namespace sendalon::audio
