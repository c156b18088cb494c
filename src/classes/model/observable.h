#pragma once
// Observable objects and their observer lists.
//
// An observer is a message queue, known by its handle. A changed object posts its change
// message to every observer's queue; a queue whose post fails no longer exists and drops out of
// the list then.
#include "classes/model/interface.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_rec.h"

#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

class IObservable : public virtual IInterface {
public:
    // Adds the queue unless it is already an observer. Any thread.
    virtual void AddObserver(TMessageHandle iHandle) = 0;
    // Removes the queue if it is an observer. Any thread.
    virtual void RemoveObserver(TMessageHandle iHandle) = 0;
    virtual TObjectID GetObjectID() const = 0;
};

// The instance's logic engine, for objects whose class observes it. The instance offers it
// beside IInstanceData; an instance without one has no logic engine to observe.
class IInstanceLogicEngine : public virtual IInterface {
public:
    virtual Ref<IObservable> GetLogicEngine() = 0;
};

// Observer handles in the order added, without duplicates, under a monitor of their own. The
// monitor is taken inside the observed object's lock and, while it is held, the dispatcher and
// queue locks are taken; it is never held while a handler runs. Any thread.
//
// Most observed objects have one observer at most (an item has its list), and every change of
// an object asks first whether anyone observes it: the first handles live in the list itself,
// and that question is answered from a count without the monitor.
class TObserverList {
public:
    void Add(TMessageHandle iHandle)
    {
        std::lock_guard lock(fMonitor);
        if (std::find(fHandles.begin(), fHandles.end(), iHandle) == fHandles.end()) {
            fHandles.push_back(iHandle);
            fCount.store(fHandles.size(), std::memory_order_release);
        }
    }
    void Remove(TMessageHandle iHandle)
    {
        std::lock_guard lock(fMonitor);
        auto found = std::find(fHandles.begin(), fHandles.end(), iHandle);
        if (found != fHandles.end()) {
            fHandles.erase(found);
            fCount.store(fHandles.size(), std::memory_order_release);
        }
    }
    // Posts iMessage to every observer in order; an observer whose queue is gone is removed.
    void Post(IMessageDispatcher& iDispatcher, const TMessageRec& iMessage)
    {
        std::lock_guard lock(fMonitor);
        for (qsizetype index = 0; index < fHandles.size();) {
            if (iDispatcher.PostMessage(fHandles[index], iMessage))
                ++index;
            else
                fHandles.erase(fHandles.begin() + index);
        }
        fCount.store(fHandles.size(), std::memory_order_release);
    }
    std::vector<TMessageHandle> Handles() const
    {
        std::lock_guard lock(fMonitor);
        return std::vector<TMessageHandle>(fHandles.begin(), fHandles.end());
    }
    // An observer added before the call is seen; one being added meanwhile may not be.
    bool IsEmpty() const noexcept { return fCount.load(std::memory_order_acquire) == 0; }
    bool Contains(TMessageHandle iHandle) const
    {
        std::lock_guard lock(fMonitor);
        return std::find(fHandles.begin(), fHandles.end(), iHandle) != fHandles.end();
    }

private:
    mutable std::mutex fMonitor;
    QVarLengthArray<TMessageHandle, 2> fHandles;
    std::atomic<qsizetype> fCount{0};  // fHandles' size, written under the monitor
};
