// The GUI queue: delivered on the main thread through the Qt event loop.
#include "classes/system/debug_output.h"
#include "classes/system/exception.h"
#include "classes/model/instance_data.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_queue_core.h"
#include "classes/threads/simple_thread.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#if defined(SENDALON_TSAN)
// Qt's event queue hands events over with synchronisation ThreadSanitizer cannot see (its
// library is not instrumented); these mark the same hand-over explicitly.
extern "C" void __tsan_acquire(void* iAddress);
extern "C" void __tsan_release(void* iAddress);
#define SENDALON_HANDOVER_RELEASE(Address) __tsan_release(Address)
#define SENDALON_HANDOVER_ACQUIRE(Address) __tsan_acquire(Address)
#else
#define SENDALON_HANDOVER_RELEASE(Address) ((void)(Address))
#define SENDALON_HANDOVER_ACQUIRE(Address) ((void)(Address))
#endif

namespace {

// ---------------------------------------------------------------------------------------------
// Calls on the main thread

class TMainThreadCall : public QEvent {
public:
    explicit TMainThreadCall(std::function<void()> iProc) : QEvent(Type()), fProc(std::move(iProc)) {}

    static QEvent::Type Type()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    std::function<void()> fProc;
};

// Receives the calls; lives on the main thread for the rest of the process.
class TMainThreadReceiver : public QObject {
public:
    bool event(QEvent* iEvent) override
    {
        SENDALON_HANDOVER_ACQUIRE(iEvent);
        if (iEvent->type() != TMainThreadCall::Type())
            return QObject::event(iEvent);
        auto* call = static_cast<TMainThreadCall*>(iEvent);
        try {
            if (call->fProc)
                call->fProc();
        } catch (...) {
            DebugOutput(QStringLiteral("Main thread call: %1").arg(CurrentExceptionText()));
        }
        return true;
    }
};

QObject* MainThreadReceiver(QCoreApplication* iApplication)
{
    static std::mutex mutex;
    static TMainThreadReceiver* receiver = nullptr;
    std::lock_guard lock(mutex);
    if (!receiver) {
        receiver = new TMainThreadReceiver();
        receiver->moveToThread(iApplication->thread());
    }
    return receiver;
}

// Queues iProc to run on the main thread's event loop, after the events already waiting there.
void PostToMainThread(QCoreApplication* iApplication, std::function<void()> iProc)
{
    QObject* receiver = MainThreadReceiver(iApplication);
    auto* call = new TMainThreadCall(std::move(iProc));
    SENDALON_HANDOVER_RELEASE(call);
    QCoreApplication::postEvent(receiver, call);
}

bool OnMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void RunOnMainThread(void (*iProc)())
{
    if (OnMainThread())
        iProc();
    else if (QCoreApplication* app = QCoreApplication::instance())
        PostToMainThread(app, iProc);
}

// ---------------------------------------------------------------------------------------------
// Polling

class TGuiQueueCore;

// The queues that asked for polling, looked at by one timer on the main thread.
struct TPolling {
    std::mutex fMutex;
    std::vector<std::weak_ptr<TGuiQueueCore>> fQueues;  // guarded by fMutex
    std::atomic<int> fInterval{1000};
    QPointer<QTimer> fTimer;  // main thread only
};

TPolling& Polling()
{
    static TPolling polling;
    return polling;
}

void PollAll();

// Main thread only.
void EnsurePollingTimer()
{
    TPolling& polling = Polling();
    if (!polling.fTimer) {
        polling.fTimer = new QTimer(QCoreApplication::instance());
        QObject::connect(polling.fTimer, &QTimer::timeout, polling.fTimer, &PollAll);
    }
    polling.fTimer->setInterval(polling.fInterval.load(std::memory_order_relaxed));
    if (!polling.fTimer->isActive())
        polling.fTimer->start();
}

void ApplyPollingInterval()
{
    if (Polling().fTimer)
        Polling().fTimer->setInterval(Polling().fInterval.load(std::memory_order_relaxed));
}

// ---------------------------------------------------------------------------------------------
// The queue

class TGuiQueueCore final : public TMessageQueueCore {
public:
    TGuiQueueCore(IInstanceData* iInstance, const QString& iOwnerClassName, bool iCatchAll)
        : TMessageQueueCore(iInstance, iOwnerClassName, iCatchAll, QStringLiteral("TVCLMessageQueue"))
    {
        fApplication = QCoreApplication::instance();
        if (!fApplication)
            throw Exception(QStringLiteral("Message queue of %1: the GUI queue needs a running application").arg(fOwnerClassName));
    }

    // One pass of the main thread: deliver until the queue is empty, or until a notification
    // is already waiting, which then carries on; the event loop gets its turn in between, so a
    // flood of messages cannot freeze the GUI.
    void HandleNotification(bool iCounted)
    {
        if (iCounted)
            fPendingNotifications.fetch_sub(1, std::memory_order_acq_rel);
        // Handler exceptions of every kind are logged, not only the bus's own.
        while (ProcessNextMessage(true)) {
            if (fPendingNotifications.load(std::memory_order_acquire) > 0)
                break;
        }
    }

    void StartPolling()
    {
        {
            std::lock_guard lock(Polling().fMutex);
            Polling().fQueues.push_back(std::static_pointer_cast<TGuiQueueCore>(shared_from_this()));
        }
        RunOnMainThread(&EnsurePollingTimer);
    }

protected:
    void NotifyMessage(bool) override
    {
        fPendingNotifications.fetch_add(1, std::memory_order_acq_rel);
        // A notification still on its way when the queue goes finds nothing to do.
        std::weak_ptr<TGuiQueueCore> queue = std::static_pointer_cast<TGuiQueueCore>(shared_from_this());
        PostToMainThread(fApplication, [queue] {
            if (auto core = queue.lock())
                core->HandleNotification(true);
        });
    }

    void StopDelivery() override
    {
        std::lock_guard lock(Polling().fMutex);
        auto& queues = Polling().fQueues;
        queues.erase(std::remove_if(queues.begin(), queues.end(),
                                    [this](const std::weak_ptr<TGuiQueueCore>& iQueue) {
                                        auto queue = iQueue.lock();
                                        return !queue || queue.get() == this;
                                    }),
                     queues.end());
    }

private:
    QCoreApplication* fApplication = nullptr;
    std::atomic<int> fPendingNotifications{0};
};

void PollAll()
{
    std::vector<std::shared_ptr<TGuiQueueCore>> queues;
    {
        std::lock_guard lock(Polling().fMutex);
        for (auto it = Polling().fQueues.begin(); it != Polling().fQueues.end();) {
            if (auto queue = it->lock()) {
                queues.push_back(std::move(queue));
                ++it;
            } else {
                it = Polling().fQueues.erase(it);
            }
        }
    }
    if (queues.empty() && Polling().fTimer) {
        Polling().fTimer->stop();
        return;
    }
    for (auto& queue : queues)
        queue->HandleNotification(false);
}

}  // namespace

TVCLMessageQueue::TVCLMessageQueue(IInstanceData* iInstance, const QString& iOwnerClassName, bool iCatchAll)
    : TMessageQueue(std::make_shared<TGuiQueueCore>(iInstance, iOwnerClassName, iCatchAll))
{
    Register();
    IConfiguration* config = iInstance->GetConfig();
    if (config && config->ReadOnOff(QStringLiteral("Sendalon"), QStringLiteral("Options"), QStringLiteral("MessageQueuePolling"), false))
        static_cast<TGuiQueueCore&>(*fCore).StartPolling();
}

TVCLMessageQueue::~TVCLMessageQueue() = default;

void TVCLMessageQueue::SetPollingInterval(int iInterval)
{
    Polling().fInterval.store(std::max(1, iInterval), std::memory_order_relaxed);
    RunOnMainThread(&ApplyPollingInterval);
}
