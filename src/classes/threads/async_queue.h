#pragma once
// A queue that hands its items one at a time, in order, to a handler on a worker thread of its
// own. Producers only append and never wait for the handler.
#include "classes/system/debug_output.h"
#include "classes/threads/simple_thread.h"

#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

template <class T>
class TAsyncQueue {
public:
    // Called on the worker thread for the item at the head. Processed comes in as true; a
    // handler that cannot take the item now sets it to false and gets the same item again
    // after the retry interval or the next Enqueue, with the items behind it waiting. A handler
    // that throws is reported to the debug output and its item counts as processed, so one bad
    // item cannot block the queue.
    using TProcessItemEvent = std::function<void(TAsyncQueue<T>* Sender, const T& Item, bool& Processed)>;

    static constexpr std::uint32_t DEFAULT_RETRY_INTERVAL = 1000;
    static constexpr std::uint32_t DEFAULT_DRAIN_TIMEOUT = 2000;

    // Creates the queue and its worker named iName. The owner creates it suspended, sets
    // OnProcessItem and calls Start. Throws Exception when the system refuses a new thread.
    TAsyncQueue(bool iCreateSuspended, const QString& iName)
        : fState(std::make_shared<TState>(this, iName))
    {
        fProcessThread = std::make_unique<TSimpleThread>(true, [state = fState] { ProcessThreadProc(*state); }, iName);
        if (!iCreateSuspended)
            fProcessThread->Start();
    }

    // Gives a running worker up to the drain timeout to hand the items still queued to the
    // handler (a log line written just before shutdown is worth a short wait), then stops it
    // (terminate, wake, wait for the item in hand) and drops what is left, saying how many to
    // the debug output. Destroying the queue from its own handler is safe: it does not wait
    // for itself, and no further item is offered.
    ~TAsyncQueue()
    {
        const bool workerRunning =
            fProcessThread->ThreadID() != std::thread::id() && !fProcessThread->IsCurrentThread();
        if (workerRunning) {
            std::unique_lock lock(fState->fMonitor);
            if (fState->fOnProcessItem) {
                const auto bound = std::chrono::milliseconds(fState->fDrainTimeout.load(std::memory_order_relaxed));
                fState->fDrained.wait_for(lock, bound, [this] { return fState->fQueue.empty(); });
            }
        }
        fProcessThread.reset();
        std::size_t dropped = 0;
        {
            std::lock_guard lock(fState->fMonitor);
            dropped = fState->fQueue.size();
        }
        if (dropped > 0)
            DebugOutput(QStringLiteral("%1: %2 unprocessed items dropped on destruction").arg(fState->fName).arg(dropped));
    }

    TAsyncQueue(const TAsyncQueue&) = delete;
    TAsyncQueue& operator=(const TAsyncQueue&) = delete;

    void Start() { fProcessThread->Start(); }

    // While no handler is set, items wait in the queue. Any thread.
    void SetOnProcessItem(TProcessItemEvent iHandler)
    {
        auto handler = iHandler ? std::make_shared<const TProcessItemEvent>(std::move(iHandler)) : nullptr;
        {
            std::lock_guard lock(fState->fMonitor);
            fState->fOnProcessItem = std::move(handler);
        }
        fProcessThread->SignalEvent();
    }

    // Appends a copy of the item and wakes the worker. Any thread.
    void Enqueue(const T& iItem)
    {
        {
            std::lock_guard lock(fState->fMonitor);
            fState->fQueue.push_back(iItem);
        }
        fProcessThread->SignalEvent();
    }

    void Enqueue(T&& iItem)
    {
        {
            std::lock_guard lock(fState->fMonitor);
            fState->fQueue.push_back(std::move(iItem));
        }
        fProcessThread->SignalEvent();
    }

    // How long a declined item waits before it is offered again, in milliseconds. Any thread.
    void SetRetryInterval(std::uint32_t iInterval) { fState->fRetryInterval.store(iInterval, std::memory_order_relaxed); }

    // How long destruction waits for the queued items to be handled, in milliseconds. Any
    // thread.
    void SetDrainTimeout(std::uint32_t iTimeout) { fState->fDrainTimeout.store(iTimeout, std::memory_order_relaxed); }

    TSimpleThread& ProcessThread() noexcept { return *fProcessThread; }

private:
    struct TState {
        TState(TAsyncQueue* iOwner, QString iName) : fOwner(iOwner), fName(std::move(iName)) {}

        TAsyncQueue* const fOwner;
        const QString fName;
        std::mutex fMonitor;
        std::deque<T> fQueue;                                    // guarded by fMonitor
        std::shared_ptr<const TProcessItemEvent> fOnProcessItem;  // guarded by fMonitor
        std::condition_variable fDrained;                        // the queue ran empty
        std::atomic<std::uint32_t> fRetryInterval{DEFAULT_RETRY_INTERVAL};
        std::atomic<std::uint32_t> fDrainTimeout{DEFAULT_DRAIN_TIMEOUT};
    };

    // Holds only the shared state, never the queue object, which its own handler may destroy.
    static void ProcessThreadProc(TState& ioState)
    {
        while (!TSimpleThread::CurrentTerminated()) {
            std::shared_ptr<const TProcessItemEvent> handler;
            std::optional<T> item;
            {
                std::lock_guard lock(ioState.fMonitor);
                if (!ioState.fQueue.empty() && ioState.fOnProcessItem) {
                    handler = ioState.fOnProcessItem;
                    item.emplace(ioState.fQueue.front());
                }
            }
            if (!item) {
                TSimpleThread::WaitForCurrentEvent(10000);
                continue;
            }
            bool processed = true;
            try {
                (*handler)(ioState.fOwner, *item, processed);
            } catch (...) {
                DebugOutput(QStringLiteral("%1: exception while processing an item: %2").arg(ioState.fName, CurrentExceptionText()));
                processed = true;
            }
            if (processed) {
                std::lock_guard lock(ioState.fMonitor);
                // Enqueue only appends at the tail, so the head is still the item just handled.
                if (!ioState.fQueue.empty())
                    ioState.fQueue.pop_front();
                if (ioState.fQueue.empty())
                    ioState.fDrained.notify_all();
            }
            if (TSimpleThread::CurrentTerminated())
                break;
            if (!processed) {
                TSimpleThread::WaitForCurrentEvent(ioState.fRetryInterval.load(std::memory_order_relaxed));
            }
        }
    }

    std::shared_ptr<TState> fState;
    std::unique_ptr<TSimpleThread> fProcessThread;
};
