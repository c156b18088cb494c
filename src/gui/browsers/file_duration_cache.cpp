/*
 * Keeps file reading off the painting thread: Lookup answers from a hash or puts the path in a
 * queue, Run takes it on the worker and calls the reader, and a lambda posted to fContext stores
 * the result and tells the owner. fMutex guards the queue, the reader, the generation and the stop
 * flag. The two hashes are used on the GUI thread alone and need no lock.
 */
#include "gui/browsers/file_duration_cache.h"

#include "app/factory/factory.h"
#include "classes/model/instance_data.h"
#include "classes/system/exception.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QMetaObject>

#include <exception>

using namespace Qt::StringLiterals;

TFileDurationCache::TFileDurationCache(TReader iReader, std::function<void(const QString&)> iOnReady)
    : fReader(std::move(iReader)), fOnReady(std::move(iOnReady)), fContext(std::make_unique<QObject>())
{
    // Started in the body, when the mutex, the queue and the other members Run uses already exist.
    fThread = std::thread([this] { Run(); });
}

TFileDurationCache::~TFileDurationCache()
{
    {
        std::lock_guard lock(fMutex);
        fStop = true;
        fQueue.clear();
    }
    // Notified and joined without the lock: the worker has to take it to wake up, or to finish a
    // read, before it can see fStop.
    fWake.notify_all();
    fThread.join();
}

std::optional<double> TFileDurationCache::Lookup(const QString& iPath)
{
    const auto found = fCache.constFind(iPath);
    if (found != fCache.constEnd())
        return *found;
    // Repaints ask again while a read is pending; fRequested keeps the path from being queued
    // twice.
    if (!fRequested.contains(iPath)) {
        fRequested.insert(iPath, true);
        {
            std::lock_guard lock(fMutex);
            fQueue.push_back(iPath);
        }
        fWake.notify_one();
    }
    return std::nullopt;
}

void TFileDurationCache::SetReader(TReader iReader)
{
    std::lock_guard lock(fMutex);
    fReader = std::move(iReader);
}

void TFileDurationCache::Clear()
{
    fCache.clear();
    fRequested.clear();
    std::lock_guard lock(fMutex);
    fQueue.clear();
    ++fGeneration;
}

void TFileDurationCache::Run()
{
    std::unique_lock lock(fMutex);
    for (;;) {
        fWake.wait(lock, [this] { return fStop || !fQueue.empty(); });
        if (fStop)
            return;
        const QString path = fQueue.front();
        fQueue.pop_front();
        // Both are copied under the lock, so the slow read runs without it and Lookup does not
        // wait for a file.
        const std::uint64_t generation = fGeneration;
        const TReader reader = fReader;
        lock.unlock();

        double seconds = 0;
        try {
            seconds = reader ? reader(path) : 0.0;
        } catch (...) {
            seconds = 0;
        }
        // Written as a negation so that NaN, which fails the comparison, becomes 0 just as -1
        // does.
        if (!(seconds > 0))
            seconds = 0;
        ++fReadCount;

        lock.lock();
        if (fStop)
            return;
        if (generation != fGeneration)
            continue;
        // Queued while the lock is held, so a Clear on the GUI thread either comes before
        // this (and the generation check above drops the result) or after it (and the
        // delivery below sees the newer generation).
        QMetaObject::invokeMethod(
            fContext.get(),
            [this, path, seconds, generation] {
                {
                    std::lock_guard guard(fMutex);
                    if (generation != fGeneration)
                        return;
                }
                // The lock is free again here, so the callback may call Lookup or Clear, which
                // take this non-recursive mutex.
                fCache.insert(path, seconds);
                if (fOnReady)
                    fOnReady(path);
            },
            Qt::QueuedConnection);
    }
}

double ReadFileItemDuration(IInstanceData* iInstance, const QString& iPath)
{
    // Exceptions not derived from std::exception leave this function; when Run is the caller it
    // turns them into 0 as well.
    try {
        IFactory* factory = FactoryOf(iInstance);
        if (!factory)
            return 0;
        TFileImportTasks tasks = factory->GetDefaultImportTasks();
        tasks.Exclude(fitAutoCue);
        tasks.Exclude(fitNormalize);
        // A playlist file would be loaded as a whole embedded playlist: it shows no duration.
        if (factory->IsPlaylistFile(iPath))
            return 0;
        Ref<IPlaylistItem> item = factory->CreatePlaylistItemFromFile(iPath, tasks);
        return item ? item->GetDuration() : 0.0;
    } catch (const std::exception& e) {
        if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
            log->Log(lcWarning, u"Cannot read the duration of %1: %2"_s.arg(iPath, QString::fromUtf8(e.what())));
        return 0;
    }
}
