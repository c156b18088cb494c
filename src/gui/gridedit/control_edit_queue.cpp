#include "gui/gridedit/control_edit_queue.h"

#include "classes/model/update_object.h"
#include "gui/skins/gui_log.h"
#include "gui/toolbox/bounded_look.h"
#include "playout/control/playback_control.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

using namespace Qt::Literals::StringLiterals;

struct TControlEditQueue::TState {
    struct TJob {
        const char* What;
        std::function<void()> Run;
    };
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<TJob> Jobs;
    // The edit under way (null: none).
    const char* Running = nullptr;
    // The queue has gone: the thread ends once nothing is left.
    bool Stopping = false;
    // The studio ends: what has not started is not made any more.
    bool Abandon = false;
    bool Finished = false;
};

namespace {

// The queues whose window closed while an edit was still being made: their threads go on alone.
struct TClosedQueues {
    std::mutex Mutex;
    std::vector<std::shared_ptr<void>> States;
};

TClosedQueues& ClosedQueues()
{
    static TClosedQueues* queues = new TClosedQueues;  // threads may still use it at exit
    return *queues;
}

}  // namespace

TControlEditQueue::TControlEditQueue(IPlaybackControl* iControl)
    : fControl(iControl), fState(std::make_shared<TState>())
{ }

TControlEditQueue::~TControlEditQueue()
{
    std::unique_lock lock(fState->Mutex);
    fState->Stopping = true;
    fState->Changed.notify_all();
    if (!fThread.joinable())
        return;
    // Edits queued behind one that opens a file on a share that stopped answering would hold the
    // window's closing (and the studio) for as long as the share takes.
    if (fState->Changed.wait_for(lock, std::chrono::milliseconds(kCloseWaitMs), [this] { return fState->Finished; })) {
        lock.unlock();
        fThread.join();
        return;
    }
    const QString running = fState->Running ? QString::fromUtf8(fState->Running) : u"(starting)"_s;
    const auto waiting = qsizetype(fState->Jobs.size());
    lock.unlock();
    GuiLogWarning(u"A playlist window closed while its edit \"%1\" was still being made after %2 s; it and the %3 "
                  u"edits queued after it are made in the background"_s.arg(running)
                      .arg(kCloseWaitMs / 1000)
                      .arg(waiting));
    {
        std::lock_guard closed(ClosedQueues().Mutex);
        ClosedQueues().States.push_back(fState);
    }
    fThread.detach();
}

bool WaitForClosedPlaylistEdits(int iTimeoutMs)
{
    using TState = TControlEditQueue::TState;
    std::vector<std::shared_ptr<void>> states;
    {
        std::lock_guard lock(ClosedQueues().Mutex);
        states = ClosedQueues().States;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(iTimeoutMs, 0));
    bool all = true;
    for (const std::shared_ptr<void>& any : states) {
        auto* state = static_cast<TState*>(any.get());
        std::unique_lock lock(state->Mutex);
        const auto finished = [state] { return state->Finished; };
        if (iTimeoutMs < 0)
            state->Changed.wait(lock, finished);
        else if (!state->Changed.wait_until(lock, deadline, finished)) {
            all = false;
            state->Abandon = true;
            for (const TState::TJob& job : state->Jobs)
                GuiLogWarning(u"The playlist edit \"%1\" of a closed window was not made: the studio ended first"_s.arg(
                    QString::fromUtf8(job.What)));
            state->Jobs.clear();
            if (state->Running)
                GuiLogWarning(u"The playlist edit \"%1\" of a closed window was still being made when the studio ended"_s
                                  .arg(QString::fromUtf8(state->Running)));
        }
    }
    std::lock_guard lock(ClosedQueues().Mutex);
    auto& kept = ClosedQueues().States;
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [](const std::shared_ptr<void>& s) {
                                  auto* state = static_cast<TState*>(s.get());
                                  std::lock_guard own(state->Mutex);
                                  return state->Finished;
                              }),
               kept.end());
    return all;
}

void TControlEditQueue::Post(const char* iWhat, std::function<void(IPlaybackControl*)> iEdit, QObject* iGuard,
                             std::function<void()> iThen)
{
    DoPost(iWhat, std::move(iEdit), iGuard, std::move(iThen), TKind::Edit);
}

void TControlEditQueue::PostQueued(const char* iWhat, std::function<void(IPlaybackControl*)> iEdit, QObject* iGuard,
                                   std::function<void()> iThen)
{
    DoPost(iWhat, std::move(iEdit), iGuard, std::move(iThen), TKind::QueuedEdit);
}

void TControlEditQueue::Read(const char* iWhat, std::function<void(IPlaybackControl*)> iRead, QObject* iGuard,
                             std::function<void()> iThen)
{
    DoPost(iWhat, std::move(iRead), iGuard, std::move(iThen), TKind::Read);
}

void TControlEditQueue::DoPost(const char* iWhat, std::function<void(IPlaybackControl*)> iStep, QObject* iGuard,
                               std::function<void()> iThen, TKind iKind)
{
    const Ref<IPlaybackControl> control = fControl;
    const QPointer<QObject> guard(iGuard);
    const bool guarded = iGuard != nullptr;
    auto then = [guard, guarded, then = std::move(iThen)] {
        if (then && (!guarded || guard))
            GuiGuarded("Playlist edit", [&] { then(); });
    };
    const bool read = iKind == TKind::Read;
    auto* object = dynamic_cast<TUpdateObject*>(control.get());
    const bool mayRunNow = object && iKind != TKind::QueuedEdit && !Busy();
    if (mayRunNow && read) {
        // A read runs at once when the control's lock is free this moment (the GUI's bounded
        // look); its result is handed back after the look is let go.
        bool done = false;
        if (const TBoundedLook look(control.get()); look) {
            GuiGuarded(iWhat, [&] { iStep(control.get()); });
            done = true;
        }
        if (done) {
            then();
            return;
        }
    } else if (mayRunNow && !control->GetAutomation() && !control->GetPublishedState().Automation
               && object->BeginUpdateWithTimeout(0)) {
        // An edit needs the control's update level, which a look does not give: taken without
        // waiting, it is the step's one level of the control. The automation flag is read
        // without the lock; the published state may lag behind it.
        GuiGuarded(iWhat, [&] {
            try {
                iStep(control.get());
            } catch (...) {
                try {
                    object->EndUpdate();
                } catch (...) {
                }
                throw;
            }
            object->EndUpdate();
        });
        then();
        return;
    }
    auto job = [control, step = std::move(iStep), then = std::move(then), pending = fPending, read, iWhat] {
        GuiGuarded(iWhat, [&] {
            if (read) {
                TReadScope lock(*control);
                step(control.get());
            } else {
                TUpdateScope update(*control);
                step(control.get());
            }
        });
        // Still waiting until handed back: an edit made at once meanwhile would otherwise hand
        // its result back before this one's.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [pending, then] {
                    --*pending;
                    then();
                },
                Qt::QueuedConnection);
        else
            --*pending;
    };
    ++*fPending;
    {
        std::lock_guard lock(fState->Mutex);
        fState->Jobs.push_back({iWhat, std::move(job)});
        if (!fThread.joinable())
            fThread = std::thread([state = fState] { Run(state); });
    }
    fState->Changed.notify_all();
}

bool TControlEditQueue::ReadNow(const std::function<void(IPlaybackControl*)>& iRead)
{
    // A control without the shared lock is never read here: the queue's worker reads it.
    if (!dynamic_cast<TUpdateObject*>(fControl.get()) || Busy())
        return false;
    const TBoundedLook look(fControl.get());
    if (!look)
        return false;
    iRead(fControl.get());
    return true;
}

bool TControlEditQueue::Busy() const { return fPending->load() > 0; }

QStringList TControlEditQueue::Unfinished() const
{
    QStringList names;
    std::lock_guard lock(fState->Mutex);
    if (fState->Running)
        names << QString::fromUtf8(fState->Running);
    for (const TState::TJob& job : fState->Jobs)
        names << QString::fromUtf8(job.What);
    return names;
}

void TControlEditQueue::Run(const std::shared_ptr<TState>& iState)
{
    TState& state = *iState;
    std::unique_lock lock(state.Mutex);
    for (;;) {
        state.Changed.wait(lock, [&] { return state.Stopping || !state.Jobs.empty(); });
        if (state.Jobs.empty() || state.Abandon) {
            state.Finished = true;
            state.Changed.notify_all();
            return;
        }
        TState::TJob job = std::move(state.Jobs.front());
        state.Jobs.pop_front();
        state.Running = job.What;
        lock.unlock();
        job.Run();
        // The job's closure (with what it holds) goes before the queue may count as finished.
        job.Run = nullptr;
        lock.lock();
        state.Running = nullptr;
        state.Changed.notify_all();
    }
}
