#pragma once
// The message dispatcher: the instance's table of message queues, subscriptions to message
// types, and delayed posts.
#include "classes/model/interface.h"
#include "classes/threads/message_rec.h"

#include <cstdint>
#include <functional>
#include <memory>

class IMessageDispatcher : public virtual IInterface {
public:
    // Registers a queue's entry point and returns a handle no other queue has had in this
    // process. iCatchAll queues also receive every broadcast. Any thread.
    virtual TMessageHandle CreateQueue(TMessageProc iProc, bool iCatchAll) = 0;
    // Forgets the handle: no delivery reaches the queue once this returns (posts already under
    // way on other threads are waited for; a call from inside the queue's own entry point does
    // not wait for itself). Any thread.
    virtual void DeleteQueue(TMessageHandle iHandle) = 0;
    // The queue receives every broadcast of iMessage; subscribing twice counts once. There is
    // no unsubscribe: a deleted queue drops out at the next broadcast. Any thread.
    virtual void SubscribeToMessage(TMessageHandle iHandle, TMessageType iMessage) = 0;

    // Puts a copy of the message into one queue; false when the handle is not registered.
    // Never runs a handler. Any thread.
    virtual bool PostMessage(TMessageHandle iHandle, const TMessageRec& iMessage) = 0;
    virtual bool PostMessage(TMessageHandle iHandle, TObjectID iSender, TMessageType iMessageType,
                             const TVariantArray& iData, const Ref<IInterface>& iExtData) = 0;
    virtual bool PostMessage(TMessageHandle iHandle, TObjectID iSender, TMessageType iMessageType,
                             const Ref<IInterface>& iExtData) = 0;

    // The same after iDelay milliseconds (0: at once; negative: at the next look of the delay
    // thread). A message whose queue is gone when it falls due is dropped. Any thread.
    virtual void PostMessageDelayed(TMessageHandle iHandle, int iDelay, const TMessageRec& iMessage) = 0;
    virtual void PostMessageDelayed(TMessageHandle iHandle, TObjectID iSender, int iDelay, TMessageType iMessageType,
                                    const TVariantArray& iData, const Ref<IInterface>& iExtData) = 0;
    virtual void PostMessageDelayed(TMessageHandle iHandle, TObjectID iSender, int iDelay, TMessageType iMessageType,
                                    const Ref<IInterface>& iExtData) = 0;

    // To every subscriber of the message's type, in subscription order, then to every
    // catch-all queue in creation order. The sender is not skipped. Any thread.
    virtual void BroadcastMessage(const TMessageRec& iMessage) = 0;

    // False only when a broadcast of iMessageType would reach no queue now: nobody subscribed
    // to the type and there is no catch-all queue. A subscription or catch-all queue made
    // before the call (by this thread or one it synchronised with) is always seen; true may
    // be a false alarm. Lets a sender skip building a message nobody can receive. Any thread.
    virtual bool MayReachSubscribers(TMessageType iMessageType) const
    {
        (void)iMessageType;
        return true;
    }
};

// The instance's dispatcher. Not reference-counted: its owner frees it, after every queue
// registered with it.
class TMessageDispatcher final : public IMessageDispatcher {
public:
    using TTickSource = std::function<std::int64_t()>;

    // Starts the delay thread at iPriority (a TThreadPriority ordinal). iClock replaces the
    // system tick count as the time base of delayed posts.
    explicit TMessageDispatcher(int iPriority = 3, TTickSource iClock = {});
    // Stops the delay thread; delayed messages still waiting are dropped.
    ~TMessageDispatcher() override;

    TMessageDispatcher(const TMessageDispatcher&) = delete;
    TMessageDispatcher& operator=(const TMessageDispatcher&) = delete;

    void AddRef() const noexcept override {}
    void Release() const noexcept override {}

    TMessageHandle CreateQueue(TMessageProc iProc, bool iCatchAll) override;
    void DeleteQueue(TMessageHandle iHandle) override;
    void SubscribeToMessage(TMessageHandle iHandle, TMessageType iMessage) override;

    bool PostMessage(TMessageHandle iHandle, const TMessageRec& iMessage) override;
    bool PostMessage(TMessageHandle iHandle, TObjectID iSender, TMessageType iMessageType, const TVariantArray& iData,
                     const Ref<IInterface>& iExtData) override;
    bool PostMessage(TMessageHandle iHandle, TObjectID iSender, TMessageType iMessageType,
                     const Ref<IInterface>& iExtData) override;

    void PostMessageDelayed(TMessageHandle iHandle, int iDelay, const TMessageRec& iMessage) override;
    void PostMessageDelayed(TMessageHandle iHandle, TObjectID iSender, int iDelay, TMessageType iMessageType,
                            const TVariantArray& iData, const Ref<IInterface>& iExtData) override;
    void PostMessageDelayed(TMessageHandle iHandle, TObjectID iSender, int iDelay, TMessageType iMessageType,
                            const Ref<IInterface>& iExtData) override;

    void BroadcastMessage(const TMessageRec& iMessage) override;
    bool MayReachSubscribers(TMessageType iMessageType) const override;

    // Counts for diagnostics. Any thread.
    int QueueCount() const;
    int DelayedCount() const;
    int SubscriberCount(TMessageType iMessage) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};
