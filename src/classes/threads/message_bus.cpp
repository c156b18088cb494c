#include "classes/threads/message_bus.h"

#include "classes/system/debug_output.h"
#include "classes/threads/simple_thread.h"
#include "classes/system/system_info.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::int64_t HANDLE_RANGE = 2147483647;  // handles are 0 .. 2147483646

// One counter for the whole process: a handle is never handed out twice, so a stale handle
// left in a subscription or observer list can never reach a queue created later, in this
// dispatcher or any other. The range wraps only after 2^31 queues.
std::atomic<std::uint64_t> gHandleCounter{1};

// A registered entry point. Posts call it with no lock of the dispatcher held, so posters to
// different queues never wait for each other; fInFlight lets DeleteQueue wait for the calls
// that found the entry before it went.
struct TQueueEntry {
    explicit TQueueEntry(TMessageProc iProc) : fProc(std::move(iProc)) {}
    const TMessageProc fProc;
    std::atomic<int> fInFlight{0};
};

// The entries whose entry point the calling thread is inside, innermost last: an entry point
// may delete its own queue, and must not wait for itself.
thread_local std::vector<const TQueueEntry*> tActiveEntries;

struct TDelayQueueEntry {
    TMessageHandle Handle;
    TMessageRec TheMessage;
};

}  // namespace

struct TMessageDispatcher::TImpl {
    explicit TImpl(TTickSource iClock) : fClock(std::move(iClock))
    {
        if (!fClock)
            fClock = [] { return static_cast<std::int64_t>(GetTickCount64()); };
    }

    // The table of queues in shards, each under its own lock: every post takes a shard's lock
    // to look its queue up, and with one lock for all, posters on many threads fought over the
    // cache line of its reader count although none of them waited for a writer. Handles come
    // from a counter, so consecutive queues land in different shards.
    struct alignas(64) TShard {
        mutable std::shared_mutex fMutex;
        std::unordered_map<TMessageHandle, std::shared_ptr<TQueueEntry>> fQueues;  // guarded by fMutex
    };
    static constexpr std::size_t SHARDS = 16;
    std::array<TShard, SHARDS> fShards;
    TShard& ShardOf(TMessageHandle iHandle) noexcept { return fShards[static_cast<std::uint32_t>(iHandle) % SHARDS]; }

    // Lock order: fDelayMonitor, then fSubscriptionMutex, then a shard's lock. A shard's lock
    // is only held to look an entry up or change the table, never while an entry point runs, so
    // entry points may create, delete and post freely. fSubscriptionMutex is recursive because
    // a broadcast holds it while it delivers and an entry point may subscribe or broadcast.
    mutable std::recursive_mutex fSubscriptionMutex;
    std::vector<TMessageHandle> fCatchAllQueues;                                     // guarded by fSubscriptionMutex
    std::unordered_map<std::uint32_t, std::vector<TMessageHandle>> fSubscriptions;  // guarded by fSubscriptionMutex
    // Lock-free answers for MayReachSubscribers: the catch-all queues registered, and one bit
    // per message type (folded) set by its first subscription and never cleared.
    std::atomic<int> fCatchAllCount{0};
    static constexpr std::uint32_t SUBSCRIBED_BITS = 1024;
    std::array<std::atomic<std::uint64_t>, SUBSCRIBED_BITS / 64> fSubscribedTypes{};

    TTickSource fClock;
    mutable std::mutex fDelayMonitor;
    // Sorted by due time; equal times keep posting order (a multimap inserts at the end of the
    // equal range).
    std::multimap<std::int64_t, TDelayQueueEntry> fDelayQueue;  // guarded by fDelayMonitor
    std::unique_ptr<TSimpleThread> fDelayThread;

    bool DeliverToQueue(TMessageHandle iHandle, const TMessageRec& iMessage)
    {
        std::shared_ptr<TQueueEntry> entry;
        {
            TShard& shard = ShardOf(iHandle);
            std::shared_lock lock(shard.fMutex);
            auto it = shard.fQueues.find(iHandle);
            if (it == shard.fQueues.end())
                return false;
            entry = it->second;
            // Counted before the lock goes, so a DeleteQueue that follows sees the call.
            entry->fInFlight.fetch_add(1, std::memory_order_acq_rel);
        }
        struct TCallScope {
            TQueueEntry& fEntry;
            explicit TCallScope(TQueueEntry& iEntry) : fEntry(iEntry) { tActiveEntries.push_back(&iEntry); }
            ~TCallScope()
            {
                tActiveEntries.pop_back();
                fEntry.fInFlight.fetch_sub(1, std::memory_order_acq_rel);
            }
        } scope(*entry);
        entry->fProc(iMessage);
        return true;
    }

    // Waits until the calls of an entry already taken out of the table have returned, except
    // the ones the calling thread is inside.
    static void WaitForCalls(const TQueueEntry& iEntry)
    {
        const int own = static_cast<int>(std::count(tActiveEntries.begin(), tActiveEntries.end(), &iEntry));
        for (int round = 0; iEntry.fInFlight.load(std::memory_order_acquire) > own; ++round) {
            if (round < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    void DelayThreadProc()
    {
        while (!TSimpleThread::CurrentTerminated()) {
            std::uint32_t wait = 1000;
            {
                std::lock_guard lock(fDelayMonitor);
                const std::int64_t now = fClock();
                while (!fDelayQueue.empty() && fDelayQueue.begin()->first <= now) {
                    auto node = fDelayQueue.extract(fDelayQueue.begin());
                    DeliverToQueue(node.mapped().Handle, node.mapped().TheMessage);
                }
                if (!fDelayQueue.empty())
                    wait = static_cast<std::uint32_t>(std::min<std::int64_t>(1000, fDelayQueue.begin()->first - now));
            }
            TSimpleThread::WaitForCurrentEvent(wait);
        }
    }
};

TMessageDispatcher::TMessageDispatcher(int iPriority, TTickSource iClock) : d(std::make_unique<TImpl>(std::move(iClock)))
{
    d->fDelayThread = std::make_unique<TSimpleThread>(true, [impl = d.get()] { impl->DelayThreadProc(); },
                                                     QStringLiteral("DelayThread"));
    d->fDelayThread->SetPriority(iPriority);
    d->fDelayThread->Start();
}

TMessageDispatcher::~TMessageDispatcher()
{
    d->fDelayThread.reset();
    if (const int registered = QueueCount(); registered > 0)
        DebugOutput(QStringLiteral("TMessageDispatcher destroyed with %1 queues still registered").arg(registered));
}

TMessageHandle TMessageDispatcher::CreateQueue(TMessageProc iProc, bool iCatchAll)
{
    auto entry = std::make_shared<TQueueEntry>(std::move(iProc));
    std::lock_guard subscriptionLock(d->fSubscriptionMutex);
    TMessageHandle handle;
    for (;;) {
        handle = static_cast<TMessageHandle>(gHandleCounter.fetch_add(1, std::memory_order_relaxed) % HANDLE_RANGE);
        auto& shard = d->ShardOf(handle);
        std::unique_lock lock(shard.fMutex);
        if (shard.fQueues.emplace(handle, entry).second)
            break;
    }
    if (iCatchAll) {
        d->fCatchAllQueues.push_back(handle);
        d->fCatchAllCount.fetch_add(1, std::memory_order_release);
    }
    return handle;
}

void TMessageDispatcher::DeleteQueue(TMessageHandle iHandle)
{
    std::shared_ptr<TQueueEntry> entry;
    {
        std::lock_guard subscriptionLock(d->fSubscriptionMutex);
        auto it = std::find(d->fCatchAllQueues.begin(), d->fCatchAllQueues.end(), iHandle);
        if (it != d->fCatchAllQueues.end()) {
            d->fCatchAllQueues.erase(it);
            d->fCatchAllCount.fetch_sub(1, std::memory_order_release);
        }
        auto& shard = d->ShardOf(iHandle);
        std::unique_lock lock(shard.fMutex);
        auto found = shard.fQueues.find(iHandle);
        if (found == shard.fQueues.end())
            return;
        entry = std::move(found->second);
        shard.fQueues.erase(found);
    }
    TImpl::WaitForCalls(*entry);
}

void TMessageDispatcher::SubscribeToMessage(TMessageHandle iHandle, TMessageType iMessage)
{
    std::lock_guard lock(d->fSubscriptionMutex);
    auto& handles = d->fSubscriptions[iMessage];
    if (std::find(handles.begin(), handles.end(), iHandle) == handles.end())
        handles.push_back(iHandle);
    const std::uint32_t bit = static_cast<std::uint32_t>(iMessage) % TImpl::SUBSCRIBED_BITS;
    d->fSubscribedTypes[bit / 64].fetch_or(std::uint64_t(1) << (bit % 64), std::memory_order_release);
}

bool TMessageDispatcher::MayReachSubscribers(TMessageType iMessageType) const
{
    if (d->fCatchAllCount.load(std::memory_order_acquire) > 0)
        return true;
    const std::uint32_t bit = static_cast<std::uint32_t>(iMessageType) % TImpl::SUBSCRIBED_BITS;
    return (d->fSubscribedTypes[bit / 64].load(std::memory_order_acquire) & (std::uint64_t(1) << (bit % 64))) != 0;
}

bool TMessageDispatcher::PostMessage(TMessageHandle iHandle, const TMessageRec& iMessage)
{
    return d->DeliverToQueue(iHandle, iMessage);
}

bool TMessageDispatcher::PostMessage(TMessageHandle iHandle, TObjectID iSender, TMessageType iMessageType,
                                     const TVariantArray& iData, const Ref<IInterface>& iExtData)
{
    return d->DeliverToQueue(iHandle, TMessageRec(iSender, iMessageType, iData, iExtData));
}

bool TMessageDispatcher::PostMessage(TMessageHandle iHandle, TObjectID iSender, TMessageType iMessageType,
                                     const Ref<IInterface>& iExtData)
{
    return d->DeliverToQueue(iHandle, TMessageRec(iSender, iMessageType, iExtData));
}

void TMessageDispatcher::PostMessageDelayed(TMessageHandle iHandle, int iDelay, const TMessageRec& iMessage)
{
    if (iDelay == 0) {
        d->DeliverToQueue(iHandle, iMessage);
        return;
    }
    {
        std::lock_guard lock(d->fDelayMonitor);
        d->fDelayQueue.emplace(d->fClock() + iDelay, TDelayQueueEntry{iHandle, iMessage});
    }
    d->fDelayThread->SignalEvent();
}

void TMessageDispatcher::PostMessageDelayed(TMessageHandle iHandle, TObjectID iSender, int iDelay,
                                            TMessageType iMessageType, const TVariantArray& iData,
                                            const Ref<IInterface>& iExtData)
{
    PostMessageDelayed(iHandle, iDelay, TMessageRec(iSender, iMessageType, iData, iExtData));
}

void TMessageDispatcher::PostMessageDelayed(TMessageHandle iHandle, TObjectID iSender, int iDelay,
                                            TMessageType iMessageType, const Ref<IInterface>& iExtData)
{
    PostMessageDelayed(iHandle, iDelay, TMessageRec(iSender, iMessageType, iExtData));
}

void TMessageDispatcher::BroadcastMessage(const TMessageRec& iMessage)
{
    std::lock_guard lock(d->fSubscriptionMutex);
    auto it = d->fSubscriptions.find(iMessage.MessageType);
    if (it != d->fSubscriptions.end()) {
        // Look the list up by index each round: an entry point may subscribe meanwhile.
        const std::uint32_t type = iMessage.MessageType;
        for (std::size_t index = 0; index < d->fSubscriptions[type].size();) {
            const TMessageHandle handle = d->fSubscriptions[type][index];
            if (d->DeliverToQueue(handle, iMessage)) {
                ++index;
            } else {
                auto& handles = d->fSubscriptions[type];
                handles.erase(handles.begin() + static_cast<std::ptrdiff_t>(index));
            }
        }
    }
    // A copy: an entry point may create or delete queues meanwhile.
    const std::vector<TMessageHandle> catchAll = d->fCatchAllQueues;
    for (TMessageHandle handle : catchAll)
        d->DeliverToQueue(handle, iMessage);
}

int TMessageDispatcher::QueueCount() const
{
    std::size_t count = 0;
    for (const auto& shard : d->fShards) {
        std::shared_lock lock(shard.fMutex);
        count += shard.fQueues.size();
    }
    return static_cast<int>(count);
}

int TMessageDispatcher::DelayedCount() const
{
    std::lock_guard lock(d->fDelayMonitor);
    return static_cast<int>(d->fDelayQueue.size());
}

int TMessageDispatcher::SubscriberCount(TMessageType iMessage) const
{
    std::lock_guard lock(d->fSubscriptionMutex);
    auto it = d->fSubscriptions.find(iMessage);
    return it == d->fSubscriptions.end() ? 0 : static_cast<int>(it->second.size());
}
