/*
 * Runs the machinery behind the engine's channels: marks of which thread is pulling, workers that
 * decode ahead, and a queue that carries events out of the pull. Workers take jobs from a shared
 * list and call fillAhead, while a watch thread adds workers when jobs hang in a wait and retires
 * them later. Code that must not block posts an EngineEvent; dispatchEvents, called by the owner
 * or by the event thread, looks up the handler by id and runs it. Shutdown has an order: the event
 * thread first, then the watch, then the workers.
 */
#include "platform/audio/engine/engine.h"

#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine_private.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/split.h"
#include "platform/audio/engine/tempo.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace sendalon::audio {

namespace {
// One code per thread, so a failure on one thread does not overwrite what another is about to
// read.
thread_local ErrorCode tLastError = ErrorCode::Ok;
thread_local bool tRealtime = false;
// The read sections the thread is inside; pulls nest (device → mixer → channel → split source).
constexpr int kMaxNesting = 64;
thread_local const void* tSections[kMaxNesting];
thread_local int tSectionCount = 0;
// Each outermost pull is one cycle: everything a device pulls in one callback shares it, so
// mixers pulled in the same callback can tell which of them this callback has reached yet.
std::atomic<std::uint64_t> gPullCycles{0};
thread_local std::uint64_t tPullCycle = 0;
}  // namespace

ErrorCode LastError() noexcept { return tLastError; }
void SetLastError(ErrorCode iCode) noexcept { tLastError = iCode; }

bool InRealtimePath() noexcept { return tRealtime; }

// 0 means the thread is not in a pull; real cycles start at 1 because RealtimeScope adds one to
// the counter's old value.
std::uint64_t CurrentPullCycle() noexcept { return tRealtime ? tPullCycle : 0; }

RealtimeScope::RealtimeScope() noexcept : fPrevious(tRealtime)
{
    // A nested pull keeps the cycle of the outermost one. Taking a new number here each time would
    // make mixers pulled in the same callback look as if they belonged to different ones.
    if (!fPrevious)
        tPullCycle = gPullCycles.fetch_add(1, std::memory_order_relaxed) + 1;
    tRealtime = true;
}
RealtimeScope::~RealtimeScope() { tRealtime = fPrevious; }
NonRealtimeScope::NonRealtimeScope() noexcept : fPrevious(tRealtime) { tRealtime = false; }
NonRealtimeScope::~NonRealtimeScope() { tRealtime = fPrevious; }

namespace detail {
bool ThreadIsInside(const void* iSection) noexcept
{
    for (int i = 0; i < tSectionCount && i < kMaxNesting; ++i)
        if (tSections[i] == iSection)
            return true;
    return false;
}
// Beyond kMaxNesting the section is counted but not stored, which keeps the array in bounds and
// the matching ThreadLeave calls in balance.
void ThreadEnter(const void* iSection) noexcept
{
    if (tSectionCount < kMaxNesting)
        tSections[tSectionCount] = iSection;
    ++tSectionCount;
}
// Sections are left in the reverse order of entering, so dropping the top entry is enough and
// iSection is not looked at.
void ThreadLeave(const void* iSection) noexcept
{
    if (tSectionCount > 0)
        --tSectionCount;
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------

namespace {
std::int64_t SteadyNanos() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

ReadAheadJob::Waiting::Waiting(ReadAheadJob& iJob) noexcept : fJob(iJob)
{
    // Zero stands for "not waiting", so the start time is raised to at least 1. The destructor
    // puts the zero back, also when the wait ends by an exception.
    fJob.fWaitingSince.store(std::max<std::int64_t>(SteadyNanos(), 1), std::memory_order_release);
}

ReadAheadJob::Waiting::~Waiting() { fJob.fWaitingSince.store(0, std::memory_order_release); }

Engine::Private::Private(EngineOptions iOptions)
    : fOptions(iOptions), fEvents(std::max<std::size_t>(iOptions.eventQueueCapacity, 16))
{
    fOptions.blockFrames = std::max(fOptions.blockFrames, 64);
    fOptions.maxPullFrames = std::max(fOptions.maxPullFrames, 64);
    const bool offlineWorkers = fOptions.mode == EngineMode::Offline && fOptions.offlineDecodeThreads > 0;
    // A render hundreds of times faster than real time reads a device's read-ahead of a second
    // or two within a few milliseconds, less than a busy machine may take to give a worker its
    // core: the mixing thread would wait on one channel after another.
    if (fOptions.readAheadMs <= 0)
        fOptions.readAheadMs = offlineWorkers ? kOfflineReadAheadMs : kRealtimeReadAheadMs;
    fOptions.readAheadMs = std::max(fOptions.readAheadMs, 50);
    fOptions.preparedSeekMs = std::clamp(fOptions.preparedSeekMs, 0, 10000);
    // Raised before the next line uses it: the lead is held to half the buffer, so a buffer of 10
    // ms allows at most 5 ms, and the upper bound can never fall below the lower one.
    fOptions.splitBufferMs = std::max(fOptions.splitBufferMs, 10);
    fOptions.splitLeadMs = std::clamp(fOptions.splitLeadMs, 0, fOptions.splitBufferMs / 2);
    if (offlineWorkers)
        fOptions.readAheadThreads = fOptions.offlineDecodeThreads;
    // Offline without decode threads nothing is started: no workers, no watch, and kick does
    // nothing.
    fDecodesAhead = fOptions.mode == EngineMode::Realtime || fOptions.offlineDecodeThreads > 0;
    if (fDecodesAhead) {
        fOptions.readAheadThreads = std::max(1, fOptions.readAheadThreads);
        {
            std::lock_guard lock(fWorkersMutex);
            for (int i = 0; i < fOptions.readAheadThreads; ++i)
                startWorker();
        }
        fWatch = std::thread([this] { watchLoop(); });
    }
}

Engine::Private::~Private()
{
    // The watch goes first because it is the one that starts further workers; once it is joined,
    // the list taken below is final.
    fStopping.store(true);
    fWatchWake.release();
    if (fWatch.joinable())
        fWatch.join();
    std::vector<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard lock(fWorkersMutex);
        workers = std::move(fWorkers);
    }
    // One wake-up for each worker and one to spare, so that none sleeps out its poll interval
    // before it sees fStopping. The joins run without fWorkersMutex.
    fWake.release(std::uint32_t(workers.size()) + 1);
    for (auto& worker : workers)
        worker->thread.join();
    fEventWake.release();
    if (fEventThread.joinable())
        fEventThread.join();
}

// Never waits for room: when the queue is full the event is lost, counted in fDropped, and the
// caller gets false. Without an event thread, accepted events lie in the queue until
// dispatchEvents is called.
bool Engine::Private::post(const EngineEvent& iEvent) noexcept
{
    if (!fEvents.push(iEvent)) {
        fDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (fOptions.eventThread)
        fEventWake.release();
    return true;
}

void Engine::Private::registerChannel(const std::shared_ptr<Channel>& iChannel)
{
    std::lock_guard lock(fChannelsMutex);
    fChannels[iChannel->id()] = iChannel;
}

void Engine::Private::unregisterChannel(std::uint32_t iId) noexcept
{
    std::lock_guard lock(fChannelsMutex);
    fChannels.erase(iId);
}

// The map does not keep channels alive. The result is null for an unknown id and also for a
// channel whose last owner has let go but which is still listed.
std::shared_ptr<Channel> Engine::Private::findChannel(std::uint32_t iId)
{
    std::lock_guard lock(fChannelsMutex);
    auto it = fChannels.find(iId);
    return it == fChannels.end() ? nullptr : it->second.lock();
}

// Only iEntry is held by ownership. iCallback and iRemoved are plain pointers and must stay valid
// as long as the record is listed. Registering an id again replaces its record.
void Engine::Private::registerSync(SyncId iId, std::shared_ptr<void> iEntry,
                                   std::function<void(const SyncEvent&)>* iCallback, std::atomic<bool>* iRemoved,
                                   bool iOneShot)
{
    std::lock_guard lock(fDispatchMutex);
    SyncRecord& record = fSyncs[iId];
    record.entry = std::move(iEntry);
    record.callback = iCallback;
    record.removed = iRemoved;
    record.oneShot = iOneShot;
}

void Engine::Private::unregisterSync(SyncId iId) noexcept
{
    std::shared_ptr<void> keep;  // freed outside the lock
    {
        std::lock_guard lock(fDispatchMutex);
        auto it = fSyncs.find(iId);
        if (it == fSyncs.end())
            return;
        keep = std::move(it->second.entry);
        fSyncs.erase(it);
    }
}

void Engine::Private::addJob(const std::shared_ptr<ReadAheadJob>& iJob)
{
    {
        std::lock_guard lock(fJobsMutex);
        fJobs.push_back(iJob);
    }
    kick();
}

// Once this returns no worker is inside the job's fillAhead, so what the job uses may be torn
// down. It must not be called from that job's own fillAhead, as the wait would then never end.
void Engine::Private::removeJob(const ReadAheadJob* iJob) noexcept
{
    // Declared before the lock, so it is destroyed after the lock is released: if this was the
    // last reference, the job's destructor runs outside fJobsMutex.
    std::shared_ptr<ReadAheadJob> keep;
    std::unique_lock lock(fJobsMutex);
    auto it = std::find_if(fJobs.begin(), fJobs.end(), [&](const auto& job) { return job.get() == iJob; });
    if (it != fJobs.end()) {
        keep = std::move(*it);
        fJobs.erase(it);
    }
    fJobsIdle.wait(lock, [&] { return std::find(fBusy.begin(), fBusy.end(), iJob) == fBusy.end(); });
}

void Engine::Private::kick() noexcept
{
    if (fDecodesAhead)
        fWake.release();
}

// Under fWorkersMutex.
void Engine::Private::startWorker()
{
    auto worker = std::make_unique<Worker>();
    Worker& self = *worker;
    fWorkers.push_back(std::move(worker));
    fWorkersStarted.fetch_add(1, std::memory_order_relaxed);
    self.thread = std::thread([this, &self] { workerLoop(self); });
}

// Counts the running jobs whose present wait has lasted longer than kHeldMs. A wait that began
// after iNow was taken gives a negative span and does not count.
int Engine::Private::heldJobs(std::int64_t iNow)
{
    const std::int64_t held = std::int64_t(kHeldMs) * 1000000;
    std::lock_guard lock(fJobsMutex);
    int count = 0;
    // A job in fBusy lives until its worker lets it go (removeJob waits for that).
    for (const ReadAheadJob* job : fBusy) {
        const std::int64_t since = job->waitingSince();
        if (since != 0 && iNow - since > held)
            ++count;
    }
    return count;
}

// Looks about every 10 ms at how many workers are free to decode. With 2 configured threads and
// one job held in a wait, 3 are wanted and one is started; when the wait ends, the third is
// surplus and is retired after kSpareIdleMs.
void Engine::Private::watchLoop()
{
    std::int64_t surplusSince = 0;
    while (!fStopping.load()) {
        (void)fWatchWake.tryAcquireFor(std::chrono::milliseconds(10));
        if (fStopping.load())
            break;
        const std::int64_t now = SteadyNanos();
        const int held = heldJobs(now);
        // Workers that have left their loop are moved here and joined after fWorkersMutex is
        // released, so a join never holds up readAheadWorkers.
        std::vector<std::unique_ptr<Worker>> finished;
        {
            std::lock_guard lock(fWorkersMutex);
            for (auto it = fWorkers.begin(); it != fWorkers.end();) {
                if ((*it)->done.load(std::memory_order_acquire)) {
                    finished.push_back(std::move(*it));
                    it = fWorkers.erase(it);
                } else {
                    ++it;
                }
            }
            // Retired workers no longer count as live even while they still run, otherwise the
            // same surplus would be retired twice.
            int live = 0;
            for (const auto& worker : fWorkers)
                live += worker->retire.load(std::memory_order_relaxed) ? 0 : 1;
            const int wanted = fOptions.readAheadThreads + held;
            if (live < wanted) {
                // Workers held by a wait no longer count: others take the playing channels.
                try {
                    for (; live < wanted; ++live)
                        startWorker();
                } catch (...) {
                    // No thread to be had now; the next look tries again.
                }
                surplusSince = 0;
                fWake.release();
            } else if (live > wanted) {
                if (surplusSince == 0)
                    surplusSince = now;
                // Spares leave once the surplus has lasted, so a job that waits again and again
                // does not start a thread each time; those idle now go, never one that waits.
                if (now - surplusSince > std::int64_t(kSpareIdleMs) * 1000000) {
                    int surplus = live - wanted;
                    for (const auto& worker : fWorkers) {
                        // Zero means the worker is in a job. Should it take one just after this
                        // check, it still finishes it, since retire is read only between rounds.
                        const std::int64_t idle = worker->idleSince.load(std::memory_order_acquire);
                        if (surplus > 0 && !worker->retire.load() && idle != 0) {
                            worker->retire.store(true);
                            --surplus;
                        }
                    }
                    // A retired worker notices only when it wakes, and any worker may take a given
                    // wake-up, so as many are released as there were live workers.
                    fWake.release(std::uint32_t(live));
                    surplusSince = now;
                }
            } else {
                surplusSince = 0;
            }
        }
        for (auto& worker : finished)
            worker->thread.join();
    }
}

// Retired workers still count here until their loop has ended, unlike in the watch's own tally.
int Engine::readAheadWorkers() const
{
    std::lock_guard lock(d->fWorkersMutex);
    int live = 0;
    for (const auto& worker : d->fWorkers)
        live += worker->done.load() ? 0 : 1;
    return live;
}

// A worker sleeps on fWake, then runs jobs until one has nothing to do. If an earlier job of that
// round did work, another round follows; otherwise it goes back to sleep. Only this outer test
// looks at retire, so a worker never leaves in the middle of a job.
void Engine::Private::workerLoop(Worker& iSelf)
{
    std::size_t next = 0;
    iSelf.idleSince.store(SteadyNanos());
    while (!fStopping.load() && !iSelf.retire.load()) {
        // Polls now and then as well, so a lost wake-up only delays, never starves.
        (void)fWake.tryAcquireFor(std::chrono::milliseconds(20));
        bool worked = true;
        while (worked && !fStopping.load()) {
            worked = false;
            // Takes one job at a time, round robin, so the workers share the channels.
            for (;;) {
                std::shared_ptr<ReadAheadJob> job;
                {
                    std::lock_guard lock(fJobsMutex);
                    if (fJobs.empty())
                        break;
                    std::size_t tries = fJobs.size();
                    while (tries-- > 0) {
                        // A job already in fBusy is passed over, so fillAhead never runs on two
                        // threads at once for the same job. Each worker has its own next, which
                        // carries on from where its last search stopped.
                        auto& candidate = fJobs[next++ % fJobs.size()];
                        if (std::find(fBusy.begin(), fBusy.end(), candidate.get()) == fBusy.end()) {
                            job = candidate;
                            break;
                        }
                    }
                    if (!job)
                        break;
                    fBusy.push_back(job.get());
                }
                iSelf.idleSince.store(0);
                bool did = false;
                try {
                    did = job->fillAhead();
                } catch (...) {
                    did = false;
                }
                {
                    // Done after a failed fillAhead as well: an entry left in fBusy would shut the
                    // job out from all workers and leave removeJob waiting.
                    std::lock_guard lock(fJobsMutex);
                    fBusy.erase(std::find(fBusy.begin(), fBusy.end(), job.get()));
                }
                fJobsIdle.notify_all();
                worked = worked || did;
                if (!did)
                    break;
            }
        }
        iSelf.idleSince.store(SteadyNanos());
    }
    // Set as the last step, so the watch joins a thread that is about to end and hardly waits for
    // it.
    iSelf.done.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------

Engine::Engine(EngineOptions iOptions) : d(std::make_unique<Private>(iOptions))
{
    if (d->fOptions.eventThread) {
        d->fEventThread = std::thread([this] {
            while (!d->fStopping.load()) {
                (void)d->fEventWake.tryAcquireFor(std::chrono::milliseconds(50));
                dispatchEvents();
            }
        });
    }
}

// The event thread works through this engine and d, so it has to be joined while both are still
// whole. The workers and the watch are stopped afterwards by Private's destructor.
Engine::~Engine()
{
    d->fStopping.store(true);
    d->fEventWake.release();
    if (d->fEventThread.joinable())
        d->fEventThread.join();
}

const EngineOptions& Engine::options() const noexcept { return d->fOptions; }
EngineMode Engine::mode() const noexcept { return d->fOptions.mode; }

// The channel is listed before start, so its id can already be looked up when the read-ahead
// begins.
std::shared_ptr<DecodeChannel> Engine::createDecodeChannel(DecoderPtr iDecoder)
{
    auto channel = std::shared_ptr<DecodeChannel>(new DecodeChannel(*this, std::move(iDecoder)));
    d->registerChannel(channel);
    channel->start();
    return channel;
}

std::shared_ptr<PushChannel> Engine::createPushChannel(StreamFormat iFormat, std::int64_t iCapacityFrames)
{
    auto channel = std::shared_ptr<PushChannel>(new PushChannel(*this, iFormat, iCapacityFrames));
    d->registerChannel(channel);
    return channel;
}

std::shared_ptr<CallbackChannel> Engine::createCallbackChannel(StreamFormat iFormat,
                                                               std::function<std::int64_t(float*, std::int64_t)> iProduce)
{
    auto channel = std::shared_ptr<CallbackChannel>(new CallbackChannel(*this, iFormat, std::move(iProduce)));
    d->registerChannel(channel);
    return channel;
}

std::shared_ptr<Mixer> Engine::createMixer(StreamFormat iFormat, const MixerOptions& iOptions)
{
    auto channel = std::shared_ptr<Mixer>(new Mixer(*this, iFormat, iOptions));
    d->registerChannel(channel);
    return channel;
}

std::shared_ptr<TempoChannel> Engine::createTempoChannel(std::shared_ptr<Channel> iSource)
{
    auto channel = std::shared_ptr<TempoChannel>(new TempoChannel(*this, std::move(iSource)));
    d->registerChannel(channel);
    return channel;
}

std::shared_ptr<SplitChannel> Engine::createSplitChannel(const std::shared_ptr<Channel>& iSource,
                                                         std::vector<int> iChannelMap, bool iSlave)
{
    auto channel = SplitChannel::create(*this, iSource, std::move(iChannelMap), iSlave);
    // create may return null; nothing is registered then and the caller gets the null.
    if (channel)
        d->registerChannel(channel);
    return channel;
}

// Empties the queue and returns how many sync and notice handlers were run. A handler that threw
// still counts; events whose target is gone, and Retire events, do not.
int Engine::dispatchEvents()
{
    int ran = 0;
    EngineEvent event;
    while (d->fEvents.pop(event)) {
        switch (event.type) {
        case EngineEvent::Sync: {
            // Held while the callback runs, so unregisterSync on another thread returns only after
            // a running callback has finished. A slow callback therefore also delays registering
            // and removing on other threads.
            std::lock_guard lock(d->fDispatchMutex);
            auto it = d->fSyncs.find(event.sync.sync);
            // An event may have been queued before its sync was removed; either test drops it
            // without calling the handler.
            if (it == d->fSyncs.end() || it->second.removed->load(std::memory_order_acquire))
                break;
            std::shared_ptr<void> keep = it->second.entry;  // the callback may remove its own sync
            auto* callback = it->second.callback;
            const bool oneShot = it->second.oneShot;
            try {
                (*callback)(event.sync);
            } catch (...) {
                // A failing handler must not stop the delivery of the others.
            }
            // Erased by id and not through the iterator, which no longer holds if the callback has
            // removed its own sync.
            if (oneShot)
                d->fSyncs.erase(event.sync.sync);
            ++ran;
            break;
        }
        case EngineEvent::Notice: {
            std::lock_guard lock(d->fDispatchMutex);
            auto it = d->fNotices.find(event.notice);
            if (it == d->fNotices.end())
                break;
            // A copy, so a handler that unregisters its own notice does not destroy the function
            // while it is running.
            auto handler = it->second;
            try {
                handler(event.value);
            } catch (...) {
            }
            ++ran;
            break;
        }
        case EngineEvent::Retire: {
            // The owner is found again by id, because the mixer may have gone since the event was
            // posted; the cast gives null for that and for a channel that is not a mixer.
            if (auto owner = std::dynamic_pointer_cast<Mixer>(d->findChannel(event.owner)))
                owner->retireFinished(event.sync.channel);
            break;
        }
        }
    }
    return ran;
}

std::uint64_t Engine::droppedEvents() const noexcept { return d->fDropped.load(std::memory_order_relaxed); }

std::uint32_t Engine::registerNotice(std::function<void(std::int64_t)> iHandler)
{
    std::lock_guard lock(d->fDispatchMutex);
    const std::uint32_t id = d->fNextNoticeId++;
    d->fNotices[id] = std::move(iHandler);
    return id;
}

void Engine::unregisterNotice(std::uint32_t iId)
{
    std::lock_guard lock(d->fDispatchMutex);
    d->fNotices.erase(iId);
}

// True means only that the notice was queued. If it is unregistered before the dispatch, the event
// is dropped without being counted in droppedEvents.
bool Engine::postNotice(std::uint32_t iId, std::int64_t iValue) noexcept
{
    EngineEvent event;
    event.type = EngineEvent::Notice;
    event.notice = iId;
    event.value = iValue;
    return d->post(event);
}

}  // namespace sendalon::audio
