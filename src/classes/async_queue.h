#pragma once
// A queue that hands its items one at a time, in order, to a handler on a worker thread of its
// own. Producers only append and never wait for the handler.
#include "classes/debug_output.h"
#include "classes/simple_thread.h"

#include <QtCore/QString>

#include <atomic>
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

    // Creates the queue and its worker named iName. The owner creates it suspended, sets
    // OnProcessItem and calls Start. Throws Exception when the system refuses a new thread.
    TAsyncQueue(bool iCreateSuspended, const QString& iName)
        : fState(std::make_shared<TState>(this, iName))
    {
        fProcessThread = std::make_unique<TSimpleThread>(true, [state = fState] { ProcessThreadProc(*state); }, iName);
        if (!iCreateSuspended)
            fProcessThread->Start();
    }

    // Stops the worker (terminate, wake, wait for the item in hand), then drops the items not
    // yet processed without offering them. Destroying the queue from its own handler is safe:
    // no further item is offered.
    ~TAsyncQueue() { fProcessThread.reset(); }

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

    TSimpleThread& ProcessThread() noexcept { return *fProcessThread; }

private:
    struct TState {
        TState(TAsyncQueue* iOwner, QString iName) : fOwner(iOwner), fName(std::move(iName)) {}

        TAsyncQueue* const fOwner;
        const QString fName;
        std::mutex fMonitor;
        std::deque<T> fQueue;                                    // guarded by fMonitor
        std::shared_ptr<const TProcessItemEvent> fOnProcessItem;  // guarded by fMonitor
        std::atomic<std::uint32_t> fRetryInterval{DEFAULT_RETRY_INTERVAL};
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
            if (TSimpleThread::CurrentTerminated())
                break;
            if (processed) {
                std::lock_guard lock(ioState.fMonitor);
                // Enqueue only appends at the tail, so the head is still the item just handled.
                if (!ioState.fQueue.empty())
                    ioState.fQueue.pop_front();
            } else {
                TSimpleThread::WaitForCurrentEvent(ioState.fRetryInterval.load(std::memory_order_relaxed));
            }
        }
    }

    std::shared_ptr<TState> fState;
    std::unique_ptr<TSimpleThread> fProcessThread;
};
