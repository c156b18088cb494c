#pragma once
// The state of a message queue shared by the queue object and whatever delivers it. Whoever
// delivers holds a reference while it does, so a queue closed or destroyed from inside its own
// handler never pulls its state from under the running delivery.
#include "classes/threads/message_queue.h"

#include <QtCore/QList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class IMessageDispatcher;

class TMessageQueueCore : public std::enable_shared_from_this<TMessageQueueCore> {
public:
    TMessageQueueCore(IInstanceData* iInstance, QString iOwnerClassName, bool iCatchAll, QString iClassName);
    virtual ~TMessageQueueCore() = default;

    TMessageQueueCore(const TMessageQueueCore&) = delete;
    TMessageQueueCore& operator=(const TMessageQueueCore&) = delete;

    void Register();
    void Close();

    // The dispatcher's entry point: stores a copy and wakes the deliverer.
    void EnqueueMessage(const TMessageRec& iMessage);
    bool ProcessNextMessage(bool iLogExceptions);

    bool InDelivery() const noexcept
    {
        return fDeliveryThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    void DestroyOwner(std::function<void()> iDestroy);
    // Waits until no thread but the caller is delivering a message of this queue.
    void WaitForDeliveryEnd();

    IInstanceData* const fInstance;
    IMessageDispatcher* const fDispatcher;
    const QString fOwnerClassName;
    const bool fCatchAll;
    const QString fClassName;
    TMessageHandle fHandle = -1;  // set once by Register, before any other thread sees the queue
    std::atomic<bool> fDeleting{false};

    mutable std::mutex fQueueMutex;
    // Every observable object has a queue and most never receive a message: an empty QList
    // holds no memory, where a deque allocates its map and a block as soon as it is made.
    // Taking the first element only moves its start, so it is a queue as cheap as the deque.
    QList<TMessageRec> fQueue;                          // guarded by fQueueMutex
    int fBatchCount = 0;                                // guarded by fQueueMutex
    int fStarveProtection = TMessageQueue::STARVE_PROTECTION;
    std::shared_ptr<const TMessageEvent> fOnMessage;    // guarded by fQueueMutex
    std::shared_ptr<const TMessageExEvent> fOnMessageEx;  // guarded by fQueueMutex

protected:
    // Wakes whoever delivers this queue; iWasEmpty: the message is the only one waiting.
    virtual void NotifyMessage(bool iWasEmpty) = 0;
    // Stops the delivering mechanism; the queue is already unregistered.
    virtual void StopDelivery() = 0;

private:
    void ReportException(const TMessageRec& iMessage, bool iLogExceptions);

    std::mutex fCloseMutex;
    bool fClosed = false;  // guarded by fCloseMutex

    // Delivery bookkeeping; the depth and the deferred destructions are only touched by the
    // delivering thread (nested deliveries happen when a handler runs an event loop).
    std::atomic<std::thread::id> fDeliveryThread{};
    int fDeliveryDepth = 0;
    std::vector<std::function<void()>> fDeferredDestroy;
    std::atomic<int> fDeliveryWaiters{0};
    std::mutex fDeliveryMutex;
    std::condition_variable fDeliveryDone;
};
