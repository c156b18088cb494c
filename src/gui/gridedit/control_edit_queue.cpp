#include "gui/gridedit/control_edit_queue.h"

#include "classes/model/update_object.h"
#include "gui/skins/gui_log.h"
#include "playout/control/playback_control.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

TControlEditQueue::TControlEditQueue(IPlaybackControl* iControl) : fControl(iControl) { }

TControlEditQueue::~TControlEditQueue()
{
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
    }
    fChanged.notify_all();
    if (fThread.joinable())
        fThread.join();
}

void TControlEditQueue::Post(const char* iWhat, std::function<void(IPlaybackControl*)> iEdit, QObject* iGuard,
                             std::function<void()> iThen)
{
    DoPost(iWhat, std::move(iEdit), iGuard, std::move(iThen), true);
}

void TControlEditQueue::PostQueued(const char* iWhat, std::function<void(IPlaybackControl*)> iEdit, QObject* iGuard,
                                   std::function<void()> iThen)
{
    DoPost(iWhat, std::move(iEdit), iGuard, std::move(iThen), false);
}

void TControlEditQueue::DoPost(const char* iWhat, std::function<void(IPlaybackControl*)> iEdit, QObject* iGuard,
                               std::function<void()> iThen, bool iMayRunNow)
{
    const Ref<IPlaybackControl> control = fControl;
    const QPointer<QObject> guard(iGuard);
    const bool guarded = iGuard != nullptr;
    auto then = [guard, guarded, then = std::move(iThen)] {
        if (then && (!guarded || guard))
            GuiGuarded("Playlist edit", [&] { then(); });
    };
    auto* object = dynamic_cast<TUpdateObject*>(control.get());
    // The automation flag is read without the lock; the published state may lag behind it.
    bool now = iMayRunNow && !Busy() && !control->GetAutomation() && !control->GetPublishedState().Automation;
    if (now && object)
        now = object->BeginUpdateWithTimeout(0);
    if (now) {
        // The update level taken without waiting is the edit's one update of the control.
        GuiGuarded(iWhat, [&] {
            if (!object) {
                TUpdateScope update(*control);
                iEdit(control.get());
                return;
            }
            try {
                iEdit(control.get());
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
    auto job = [control, edit = std::move(iEdit), then = std::move(then), iWhat]() mutable {
        GuiGuarded(iWhat, [&] {
            TUpdateScope update(*control);
            edit(control.get());
        });
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(then), Qt::QueuedConnection);
    };
    {
        std::lock_guard lock(fMutex);
        fJobs.push_back({iWhat, std::move(job)});
        ++fPending;
        if (!fThread.joinable())
            fThread = std::thread([this] { Run(); });
    }
    fChanged.notify_all();
}

bool TControlEditQueue::Busy() const
{
    std::lock_guard lock(fMutex);
    return fPending > 0;
}

int TControlEditQueue::Deferred() const
{
    std::lock_guard lock(fMutex);
    return fDeferred;
}

void TControlEditQueue::Run()
{
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(fMutex);
            fChanged.wait(lock, [this] { return fStopping || !fJobs.empty(); });
            if (fJobs.empty())
                return;
            job = std::move(fJobs.front());
            fJobs.pop_front();
        }
        job.Run();
        std::lock_guard lock(fMutex);
        --fPending;
        ++fDeferred;
    }
}
