#pragma once
// Syncs: callbacks raised when a channel reaches a position, ends, changes its stream title
// or finishes an attribute slide.
//
// A sync is delivered one of two ways. Mixtime syncs run on the thread that pulls the channel,
// at the exact frame: the read is split there, so what the callback changes (the position,
// an attribute, a pause flag) applies from that frame on. They must follow the real-time
// rules. Queued syncs go through the engine's lock-free event queue and run on the thread
// that drains it (Engine::dispatchEvents or the engine's event thread); their event still
// carries the exact frame at which they fired.
#include <atomic>
#include <cstdint>
#include <functional>

namespace sendalon::audio {

enum class SyncKind : std::uint8_t {
    Position,   // the channel reached a frame position
    End,        // the channel ended (or reached the length it was given in a mixer)
    Metadata,   // the stream's title changed (always queued)
    SlideDone,  // an attribute slide reached its target
};

enum class SyncDelivery : std::uint8_t { Queued, Mixtime };

using SyncId = std::uint64_t;

struct SyncEvent {
    SyncId sync = 0;
    std::uint32_t channel = 0;   // Channel::id() of the channel the sync is set on
    SyncKind kind = SyncKind::Position;
    std::int64_t position = 0;   // the channel's position (frames) where it fired
    // Frame of the reading mixer's output at which it fired; -1 when the channel was read
    // directly rather than through a mixer.
    std::int64_t mixFrame = -1;
};

using SyncCallback = std::function<void(const SyncEvent& iEvent)>;

struct SyncSpec {
    SyncKind kind = SyncKind::Position;
    std::int64_t position = 0;  // frames; Position syncs only
    SyncDelivery delivery = SyncDelivery::Queued;
    bool oneShot = false;       // removed after it fired once
};

}  // namespace sendalon::audio
