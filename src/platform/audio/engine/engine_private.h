#pragma once
// What the channel classes share with the engine: the event queue, the sync and notice
// registries, and the read-ahead workers. Not for callers of the engine.
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/ring_buffer.h"
#include "platform/audio/futex_semaphore.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace sendalon::audio {

// Work a read-ahead worker does for one decoding channel.
class ReadAheadJob {
public:
    virtual ~ReadAheadJob() = default;
    // Worker thread: decode what fits; true when it did anything.
    virtual bool fillAhead() = 0;

    // Marks the stretch of fillAhead in which the job waits on its decoder (a read or a seek
    // that may block on a download or a file being written), so the engine can tell a worker
    // held by a wait from one at work. Worker thread.
    class Waiting {
    public:
        explicit Waiting(ReadAheadJob& iJob) noexcept;
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        ReadAheadJob& fJob;
    };
    // Since when (steady clock, nanoseconds) the job waits on its decoder; 0 while it does not.
    // Any thread.
    std::int64_t waitingSince() const noexcept { return fWaitingSince.load(std::memory_order_acquire); }

private:
    std::atomic<std::int64_t> fWaitingSince{0};
};

struct EngineEvent {
    enum Type : std::uint8_t { Sync, Notice, Retire };
    Type type = Sync;
    SyncEvent sync;
    std::uint32_t notice = 0;
    std::int64_t value = 0;
    std::uint32_t owner = 0;  // Retire: the mixer; sync.channel is the channel it lets go
};

struct Engine::Private {
    explicit Private(EngineOptions iOptions);
    ~Private();

    // Pulling thread: queues an event for dispatchEvents; counts it lost when full.
    bool post(const EngineEvent& iEvent) noexcept;

    std::uint32_t newChannelId() noexcept { return fNextChannelId.fetch_add(1, std::memory_order_relaxed); }
    SyncId newSyncId() noexcept { return fNextSyncId.fetch_add(1, std::memory_order_relaxed); }

    // Channels by id, for events that name one. Owner thread.
    void registerChannel(const std::shared_ptr<Channel>& iChannel);
    void unregisterChannel(std::uint32_t iId) noexcept;
    std::shared_ptr<Channel> findChannel(std::uint32_t iId);

    // Queued sync callbacks. Registration: owner thread; the dispatch lock is held while a
    // callback runs, so removing a sync from another thread waits for its running callback.
    void registerSync(SyncId iId, std::shared_ptr<void> iEntry, std::function<void(const SyncEvent&)>* iCallback,
                      std::atomic<bool>* iRemoved, bool iOneShot);
    void unregisterSync(SyncId iId) noexcept;

    // Read-ahead. Owner thread registers; any thread may kick.
    void addJob(const std::shared_ptr<ReadAheadJob>& iJob);
    // Returns once no worker runs iJob and none will again.
    void removeJob(const ReadAheadJob* iJob) noexcept;
    void kick() noexcept;
    // Workers decode ahead: always in realtime, offline when offlineDecodeThreads asks for it.
    bool decodesAhead() const noexcept { return fDecodesAhead; }

    EngineOptions fOptions;
    bool fDecodesAhead = false;
    MpmcQueue<EngineEvent> fEvents;
    std::atomic<std::uint64_t> fDropped{0};
    std::atomic<std::uint32_t> fNextChannelId{1};
    std::atomic<SyncId> fNextSyncId{1};

    std::recursive_mutex fDispatchMutex;
    struct SyncRecord {
        std::shared_ptr<void> entry;
        std::function<void(const SyncEvent&)>* callback = nullptr;
        std::atomic<bool>* removed = nullptr;
        bool oneShot = false;
    };
    std::unordered_map<SyncId, SyncRecord> fSyncs;
    std::unordered_map<std::uint32_t, std::function<void(std::int64_t)>> fNotices;
    std::uint32_t fNextNoticeId = 1;

    // The shared buffers of split sources, by source channel id.
    std::mutex fSplitMutex;
    std::unordered_map<std::uint32_t, std::weak_ptr<void>> fSplitSources;

    std::mutex fChannelsMutex;
    std::unordered_map<std::uint32_t, std::weak_ptr<Channel>> fChannels;

    std::mutex fJobsMutex;
    std::condition_variable fJobsIdle;
    std::vector<std::shared_ptr<ReadAheadJob>> fJobs;
    std::vector<const ReadAheadJob*> fBusy;  // jobs a worker is filling now
    // The workers, the watch and the event thread sleep on futex semaphores: the standard one
    // spins on sched_yield before it sleeps, which a busy station machine cannot spare. A kick
    // wakes every idle worker: on a loaded machine the first to get a core takes it, which
    // keeps the slowest wake-ups as short as they were with the standard semaphore.
    FutexSemaphore fWake{0, FutexSemaphore::Wake::All};
    std::atomic<bool> fStopping{false};

    // The read-ahead workers. readAheadThreads of them are free to take any job; a worker whose
    // job has waited on its decoder for longer than kHeldMs no longer counts, and the watch
    // starts another in its place, so a stalled download or a file still being written keeps a
    // thread of its own waiting and never the channels that play. Workers beyond the number
    // needed leave again once the surplus has lasted kSpareIdleMs.
    struct Worker {
        std::thread thread;
        std::atomic<bool> retire{false};
        std::atomic<bool> done{false};
        std::atomic<std::int64_t> idleSince{0};  // steady nanoseconds; 0 while at work
    };
    static constexpr int kHeldMs = 40;
    static constexpr int kSpareIdleMs = 2000;
    std::mutex fWorkersMutex;  // guards fWorkers (the watch and the destructor)
    std::vector<std::unique_ptr<Worker>> fWorkers;
    std::thread fWatch;
    FutexSemaphore fWatchWake{0};
    std::atomic<int> fWorkersStarted{0};  // for the tests: workers ever started
    std::thread fEventThread;
    FutexSemaphore fEventWake{0};

    void startWorker();
    void workerLoop(Worker& iSelf);
    void watchLoop();
    // Jobs whose worker waits on the decoder for longer than kHeldMs now. Takes fJobsMutex.
    int heldJobs(std::int64_t iNow);
};

}  // namespace sendalon::audio
