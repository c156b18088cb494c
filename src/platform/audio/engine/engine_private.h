#pragma once
// What the channel classes share with the engine: the event queue, the sync and notice
// registries, and the read-ahead workers. Not for callers of the engine.
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/ring_buffer.h"

#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <thread>
#include <unordered_map>

namespace sendalon::audio {

// Work a read-ahead worker does for one decoding channel.
class ReadAheadJob {
public:
    virtual ~ReadAheadJob() = default;
    // Worker thread: decode what fits; true when it did anything.
    virtual bool fillAhead() = 0;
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

    EngineOptions fOptions;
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
    std::counting_semaphore<1 << 20> fWake{0};
    std::atomic<bool> fStopping{false};
    std::vector<std::thread> fWorkers;
    std::thread fEventThread;
    std::counting_semaphore<1 << 20> fEventWake{0};

    void workerLoop();
};

}  // namespace sendalon::audio
