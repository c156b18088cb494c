#pragma once
// The receiving side of the bus: a queue belongs to one receiver and is delivered by exactly
// one thread: its own (TThreadMessageQueue), one of the three process-wide dispatch threads
// (TSharedMessageQueue) or the GUI (main) thread (TVCLMessageQueue).
#include "classes/threads/message_rec.h"
#include "classes/threads/message_types.h"

#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class IInstanceData;
class TMessageQueueCore;
class TSimpleThread;

using TMessageEvent = std::function<void(const TMessageRec& iMessage)>;
// iRemaining: messages still waiting after this one; iIsLast: the last of a batch (the queue ran
// empty, or STARVE_PROTECTION messages were delivered in a row).
using TMessageExEvent = std::function<void(const TMessageRec& iMessage, int iRemaining, bool iIsLast)>;

class TMessageQueue {
public:
    static constexpr int STARVE_PROTECTION = 1000;

    // Stops delivery (see Close) and drops the messages still waiting.
    virtual ~TMessageQueue();

    TMessageQueue(const TMessageQueue&) = delete;
    TMessageQueue& operator=(const TMessageQueue&) = delete;

    TMessageHandle Handle() const noexcept;
    bool IsCatchAll() const noexcept;
    // "TThreadMessageQueue", "TSharedMessageQueue" or "TVCLMessageQueue".
    QString ClassName() const;
    QString OwnerClassName() const;

    // The handlers, called on the delivery thread with no lock of the bus held: OnMessage, then
    // OnMessageEx, for every message. Set them before anything can post to the queue; a
    // message delivered while neither is set is dropped. Any thread.
    void SetOnMessage(TMessageEvent iHandler);
    void SetOnMessageEx(TMessageExEvent iHandler);

    // The queue receives every broadcast of iMessage at the instance's dispatcher. Any thread.
    void SubscribeToMessage(TMessageType iMessage);
    // Makes the queue an observer of iObject (anything with AddObserver/RemoveObserver taking
    // a handle); nothing for null.
    template <class TObservable>
    void BeginObserve(TObservable* iObject)
    {
        if (iObject)
            iObject->AddObserver(Handle());
    }
    template <class TObservable>
    void EndObserve(TObservable* iObject)
    {
        if (iObject)
            iObject->RemoveObserver(Handle());
    }

    // Delivers the oldest waiting message; false when there was none or the queue is closing.
    // Handler exceptions never leave it: an EMessage goes to the system log with its text; any
    // other, when iLogExceptions, goes to the system log as "Exception in passing ... to ..."
    // followed by a bug report (written in debug mode only); every one also goes to the debug
    // output. The message counts as delivered in every case. Delivery thread only.
    bool ProcessNextMessage(bool iLogExceptions);

    // Messages waiting. Any thread.
    int Count() const;

    // Stops delivery for good: later posts are ignored, the handle is forgotten, and once this
    // returns no handler of this queue runs, except the one the calling thread may be inside.
    // Waits for a delivery in progress on another thread. Close is what destruction does; an
    // owner calls it first when it must not be inside a handler while it takes itself apart.
    void Close();
    bool IsClosing() const noexcept;

    // Whether the calling thread is delivering a message of this queue right now. Any thread.
    bool InDelivery() const noexcept;

    // Runs iDestroy now, unless the calling thread is inside a handler of this queue: then
    // iDestroy runs as soon as that delivery has ended, still on the delivery thread but with
    // no handler of the owner on the stack. Owners whose last reference may go inside their
    // own handler route their destruction through here, e.g.
    //     void DestroyObject() const noexcept override
    //     { fQueue->DestroyOwner([this] { delete this; }); }
    void DestroyOwner(std::function<void()> iDestroy);

protected:
    explicit TMessageQueue(std::shared_ptr<TMessageQueueCore> iCore);
    // Registers with the instance's dispatcher; the last step of a constructor.
    void Register();

    std::shared_ptr<TMessageQueueCore> fCore;
};

// A queue with a message thread of its own, named "MessageThread " + the owner's class name.
class TThreadMessageQueue final : public TMessageQueue {
public:
    // iPriority: a TThreadPriority ordinal. Throws Exception when the instance has no
    // dispatcher or the system refuses a thread.
    TThreadMessageQueue(IInstanceData* iInstance, const QString& iOwnerClassName, bool iCatchAll, int iPriority);
    ~TThreadMessageQueue() override;

    TSimpleThread& Thread();
};

class TSharedMessageDispatcher;

// A queue served by a shared dispatch thread.
class TSharedMessageQueue final : public TMessageQueue {
public:
    TSharedMessageQueue(IInstanceData* iInstance, TSharedMessageDispatcher* iDispatcher, const QString& iOwnerClassName,
                        bool iCatchAll);
    ~TSharedMessageQueue() override;

    TSharedMessageDispatcher* Dispatcher() const noexcept;
};

// A queue delivered on the main thread through the Qt event loop; needs a QCoreApplication.
// With the option "MessageQueuePolling" (section "Options" of part "Sendalon") on, the main
// thread also looks at the queue once a second, so a lost notification delays a message by a
// second at most.
class TVCLMessageQueue final : public TMessageQueue {
public:
    TVCLMessageQueue(IInstanceData* iInstance, const QString& iOwnerClassName, bool iCatchAll);
    ~TVCLMessageQueue() override;

    // The polling period in milliseconds (1000 unless changed). Any thread.
    static void SetPollingInterval(int iInterval);
};

// One dispatch thread, "DispatchThread " + ID, that delivers the messages of all its queues one
// at a time in the order they were enqueued.
class TSharedMessageDispatcher {
public:
    // Throws Exception when the system refuses a thread.
    explicit TSharedMessageDispatcher(const QString& iID);
    // Stops the thread (terminate, wake, wait). Free it after all its queues.
    ~TSharedMessageDispatcher();

    TSharedMessageDispatcher(const TSharedMessageDispatcher&) = delete;
    TSharedMessageDispatcher& operator=(const TSharedMessageDispatcher&) = delete;

    QString ID() const;
    std::thread::id ThreadID() const;

    // One entry per enqueued message; wakes the thread. Any thread.
    void AddToQueue(const std::shared_ptr<TMessageQueueCore>& iMessageQueue);
    // Unless called by the dispatch thread itself, waits until a delivery of that queue in
    // progress has ended. The queue is closing when this is called: its entries still waiting
    // find it so and deliver nothing. Any thread.
    void RemoveFromQueue(const TMessageQueueCore* iMessageQueue);

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};

// The process-wide dispatchers "Default", "Audio" and "Logging" for mqtDefault, mqtAudio and
// mqtLogging, created together on first use and stopped at process exit. Throws Exception for
// any other queue type. Any thread.
TSharedMessageDispatcher& GetSharedMessageDispatcher(TMessageQueueType iType);
