/*
 * Queues analyser jobs for one worker thread, which the first request starts, and posts each
 * result to the application object's event loop. fMutex guards the job queue and the stop flag
 * between Request, the destructor and Run. The separate mutex in TShared guards what a posted
 * result reads, because such a result can run after the maker is destroyed.
 */
#include "gui/waveform/analyzer_maker.h"

#include "app/factory/factory.h"
#include "classes/threads/simple_thread.h"
#include "gui/skins/gui_log.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QCoreApplication>

// What the posted results share with the maker: whether it is still there to take them.
struct TPeakAnalyzerMaker::TShared {
    std::mutex Mutex;
    bool Alive = true;
    TMadeEvent OnMade;
};

TPeakAnalyzerMaker::TPeakAnalyzerMaker(IInstanceData* iInstance, TMadeEvent iOnMade)
    : fInstance(iInstance), fShared(std::make_shared<TShared>())
{
    fShared->OnMade = std::move(iOnMade);
}

TPeakAnalyzerMaker::~TPeakAnalyzerMaker()
{
    {
        // Done before the join, so that a result already posted, or posted by the last job, finds
        // Alive false and returns without calling the control.
        std::lock_guard lock(fShared->Mutex);
        fShared->Alive = false;
    }
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
        fJobs.clear();
    }
    fChanged.notify_all();
    if (fThread.joinable())
        fThread.join();
}

void TPeakAnalyzerMaker::Request(std::uint64_t iJob, Ref<IPlaylistItem> iItem, Ref<IPeakAnalyzer> iClear)
{
    {
        std::lock_guard lock(fMutex);
        fJobs.push_back(TJob {iJob, std::move(iItem), std::move(iClear)});
        // A new thread blocks on fMutex in Run until this scope ends, so it finds the job just
        // queued.
        if (!fThread.joinable())
            fThread = std::thread([this] { Run(); });
    }
    fChanged.notify_all();
}

void TPeakAnalyzerMaker::Run()
{
    SetCurrentThreadName(QStringLiteral("WaveformAnalyzerMaker"));
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(fMutex);
            fChanged.wait(lock, [this] { return fStopping || !fJobs.empty(); });
            if (fStopping)
                return;
            job = std::move(fJobs.front());
            fJobs.pop_front();
        }
        // A cache that cannot be emptied now (locked by another studio, unreachable) does not
        // stop the new analyser: the failure is logged.
        if (job.Clear)
            GuiGuarded("Waveform reload", [&] { job.Clear->ClearCache(); });
        job.Clear = nullptr;
        Ref<IPeakAnalyzer> analyzer;
        // If the creation fails, analyzer stays null and is posted all the same, which tells the
        // requester that its job has ended.
        GuiGuarded("Waveform peaks", [&] {
            if (IFactory* factory = FactoryOf(fInstance); factory && job.Item)
                analyzer = factory->CreatePeakAnalyzer(job.Item.get());
        });
        job.Item = nullptr;
        const std::shared_ptr<TShared> shared = fShared;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shared, number = job.Number, analyzer]() mutable {
                TMadeEvent onMade;
                {
                    std::lock_guard lock(shared->Mutex);
                    if (!shared->Alive)
                        return;
                    // The callback is copied under the lock and called outside it: it may destroy
                    // the maker, whose destructor takes the same mutex.
                    onMade = shared->OnMade;
                }
                if (onMade)
                    onMade(number, std::move(analyzer));
            },
            Qt::QueuedConnection);
    }
}
