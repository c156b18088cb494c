#pragma once
// What the sync callbacks of a channel source need to reach the source: its queue, by handle,
// through the instance's dispatcher, and the loop state the cueable sources keep for them.
// Callbacks hold the record by shared pointer, never the source: a callback that runs while
// (or after) the source goes away finds the handle cleared and posts nothing, and a post to
// a queue that is gone is dropped by the dispatcher.
//
// Thread rules: written by the source under its lock, read by callbacks on the engine's
// event-dispatching thread without any lock (every field is atomic).
#include "classes/threads/message_bus.h"
#include "classes/threads/message_rec.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct TBassCallbackInfo {
    // Set once the channel is set up; cue-position syncs are armed only after it.
    std::atomic<bool> Ready {false};
    std::atomic<IMessageDispatcher*> Dispatcher {nullptr};
    std::atomic<TMessageHandle> MessageHandle {0};
    std::atomic<TObjectID> SourceID {0};
    std::atomic<bool> AutoLoop {false};
    std::atomic<bool> HasLoopOut {false};
    std::atomic<std::int64_t> LoopStart {0};  // frame where a loop restarts

    // Posts iMessageType with iData to the source's queue; false when the source is gone or
    // going. Never throws. Any thread.
    bool Post(TMessageType iMessageType, const TVariantArray& iData = {}) const noexcept
    {
        IMessageDispatcher* dispatcher = Dispatcher.load(std::memory_order_acquire);
        const TMessageHandle handle = MessageHandle.load(std::memory_order_acquire);
        if (!dispatcher || handle == 0)
            return false;
        try {
            return dispatcher->PostMessage(handle, SourceID.load(std::memory_order_relaxed), iMessageType, iData,
                                           nullptr);
        } catch (...) {
            return false;
        }
    }
    // The source goes: nothing is posted from now on.
    void Disconnect() noexcept
    {
        Ready.store(false, std::memory_order_release);
        MessageHandle.store(0, std::memory_order_release);
        Dispatcher.store(nullptr, std::memory_order_release);
    }
};

using TBassCallbackInfoRef = std::shared_ptr<TBassCallbackInfo>;
