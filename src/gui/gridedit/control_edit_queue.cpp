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
    bool now = false;
    if (object && iKind != TKind::QueuedEdit && !Busy()) {
        if (read)
            now = object->TryBeginRead(0);
        else
            // The automation flag is read without the lock; the published state may lag behind it.
            now = !control->GetAutomation() && !control->GetPublishedState().Automation
                && object->BeginUpdateWithTimeout(0);
    }
    if (now) {
        // The level taken without waiting is the step's one level of the control.
        const auto end = [object, read] {
            if (read)
                object->EndRead();
            else
                object->EndUpdate();
        };
        GuiGuarded(iWhat, [&] {
            try {
                iStep(control.get());
            } catch (...) {
                try {
                    end();
                } catch (...) {
                }
                throw;
            }
            end();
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
        std::lock_guard lock(fMutex);
        fJobs.push_back(std::move(job));
        if (!fThread.joinable())
            fThread = std::thread([this] { Run(); });
    }
    fChanged.notify_all();
}

bool TControlEditQueue::Busy() const { return fPending->load() > 0; }

void TControlEditQueue::Run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(fMutex);
            fChanged.wait(lock, [this] { return fStopping || !fJobs.empty(); });
            if (fJobs.empty())
                return;
            job = std::move(fJobs.front());
            fJobs.pop_front();
        }
        job();
    }
}
