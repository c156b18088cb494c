#include "classes/threads/message_queue.h"

#include "classes/system/debug_output.h"
#include "classes/system/exception.h"
#include "classes/model/instance_data.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue_core.h"
#include "classes/threads/simple_thread.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>

namespace {

IMessageDispatcher* DispatcherOf(IInstanceData* iInstance, const QString& iOwnerClassName)
{
    IMessageDispatcher* dispatcher = iInstance ? iInstance->GetMessageDispatcher() : nullptr;
    if (!dispatcher)
        throw Exception(QStringLiteral("Message queue of %1: the instance has no message dispatcher").arg(iOwnerClassName));
    return dispatcher;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The shared state

TMessageQueueCore::TMessageQueueCore(IInstanceData* iInstance, QString iOwnerClassName, bool iCatchAll, QString iClassName)
    : fInstance(iInstance),
      fDispatcher(DispatcherOf(iInstance, iOwnerClassName)),
      fOwnerClassName(std::move(iOwnerClassName)),
      fCatchAll(iCatchAll),
      fClassName(std::move(iClassName))
{
}

void TMessageQueueCore::Register()
{
    // The dispatcher forgets this entry point (DeleteQueue in Close) before the state can go.
    fHandle = fDispatcher->CreateQueue([this](const TMessageRec& iMessage) { EnqueueMessage(iMessage); }, fCatchAll);
}

void TMessageQueueCore::Close()
{
    {
        std::lock_guard lock(fCloseMutex);
        if (fClosed)
            return;
        fClosed = true;
    }
    {
        // Under the queue mutex, so a delivery either has already taken its message (and is
        // waited for below) or sees the flag.
        std::lock_guard lock(fQueueMutex);
        fDeleting.store(true, std::memory_order_release);
    }
    if (fHandle >= 0)
        fDispatcher->DeleteQueue(fHandle);
    StopDelivery();
    WaitForDeliveryEnd();
    QList<TMessageRec> dropped;
    {
        std::lock_guard lock(fQueueMutex);
        dropped.swap(fQueue);
    }
}

void TMessageQueueCore::EnqueueMessage(const TMessageRec& iMessage)
{
    bool wasEmpty;
    {
        std::lock_guard lock(fQueueMutex);
        if (fDeleting.load(std::memory_order_relaxed))
            return;
        wasEmpty = fQueue.empty();
        fQueue.push_back(iMessage);
    }
    NotifyMessage(wasEmpty);
}

bool TMessageQueueCore::ProcessNextMessage(bool iLogExceptions)
{
    std::optional<TMessageRec> message;
    int remaining;
    bool isLast;
    std::shared_ptr<const TMessageEvent> onMessage;
    std::shared_ptr<const TMessageExEvent> onMessageEx;
    {
        std::lock_guard lock(fQueueMutex);
        if (fDeleting.load(std::memory_order_relaxed) || fQueue.empty())
            return false;
        message.emplace(std::move(fQueue.front()));
        fQueue.pop_front();
        remaining = static_cast<int>(fQueue.size());
        if (remaining == 0) {
            isLast = true;
            fBatchCount = 0;
        } else if (++fBatchCount >= fStarveProtection) {
            isLast = true;
            fBatchCount = 0;
        } else {
            isLast = false;
        }
        onMessage = fOnMessage;
        onMessageEx = fOnMessageEx;
        if (fDeliveryDepth++ == 0)
            fDeliveryThread.store(std::this_thread::get_id(), std::memory_order_seq_cst);
    }

    try {
        if (onMessage)
            (*onMessage)(*message);
        if (onMessageEx)
            (*onMessageEx)(*message, remaining, isLast);
    } catch (...) {
        ReportException(*message, iLogExceptions);
    }

    if (--fDeliveryDepth == 0) {
        fDeliveryThread.store(std::thread::id(), std::memory_order_seq_cst);
        if (fDeliveryWaiters.load(std::memory_order_seq_cst) > 0) {
            std::lock_guard lock(fDeliveryMutex);
            fDeliveryDone.notify_all();
        }
        // The owner released itself inside its handler: now that no handler of it is on the
        // stack, let it go.
        std::vector<std::function<void()>> deferred;
        deferred.swap(fDeferredDestroy);
        for (auto& destroy : deferred) {
            try {
                destroy();
            } catch (...) {
                DebugOutput(QStringLiteral("%1: exception destroying the owner %2: %3")
                                .arg(fClassName, fOwnerClassName, CurrentExceptionText()));
            }
        }
    }
    return !fDeleting.load(std::memory_order_acquire);
}

void TMessageQueueCore::ReportException(const TMessageRec& iMessage, bool iLogExceptions)
{
    const QString text = CurrentExceptionText();
    bool isMessage = false;
    try {
        throw;
    } catch (const EMessage&) {
        isMessage = true;
    } catch (...) {
    }
    const QString debugText = MessageToDebugText(iMessage);
    DebugOutput(QStringLiteral("%1: Exception in %2: %3").arg(fClassName, debugText, text));
    if (!isMessage && !iLogExceptions)
        return;
    try {
        ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr;
        if (!log)
            return;
        if (isMessage) {
            log->Log(lcError, text, nullptr, false);
        } else {
            log->Log(lcError, QStringLiteral("Exception in passing %1 to %2: %3").arg(debugText, fOwnerClassName, text),
                     nullptr, false);
            WriteBugReport(fInstance, false);
        }
    } catch (...) {
        DebugOutput(QStringLiteral("%1: the system log refused the report: %2").arg(fClassName, CurrentExceptionText()));
    }
}

void TMessageQueueCore::DestroyOwner(std::function<void()> iDestroy)
{
    if (InDelivery())
        fDeferredDestroy.push_back(std::move(iDestroy));
    else if (iDestroy)
        iDestroy();
}

void TMessageQueueCore::WaitForDeliveryEnd()
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(fDeliveryMutex);
    fDeliveryWaiters.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        const std::thread::id deliverer = fDeliveryThread.load(std::memory_order_seq_cst);
        if (deliverer == std::thread::id() || deliverer == me)
            break;
        fDeliveryDone.wait_for(lock, std::chrono::milliseconds(10));
    }
    fDeliveryWaiters.fetch_sub(1, std::memory_order_seq_cst);
}

// ---------------------------------------------------------------------------------------------
// TMessageQueue

TMessageQueue::TMessageQueue(std::shared_ptr<TMessageQueueCore> iCore) : fCore(std::move(iCore)) {}

TMessageQueue::~TMessageQueue()
{
    fCore->Close();
}

void TMessageQueue::Register()
{
    fCore->Register();
}

TMessageHandle TMessageQueue::Handle() const noexcept
{
    return fCore->fHandle;
}

bool TMessageQueue::IsCatchAll() const noexcept
{
    return fCore->fCatchAll;
}

QString TMessageQueue::ClassName() const
{
    return fCore->fClassName;
}

QString TMessageQueue::OwnerClassName() const
{
    return fCore->fOwnerClassName;
}

void TMessageQueue::SetOnMessage(TMessageEvent iHandler)
{
    auto handler = iHandler ? std::make_shared<const TMessageEvent>(std::move(iHandler)) : nullptr;
    std::lock_guard lock(fCore->fQueueMutex);
    fCore->fOnMessage = std::move(handler);
}

void TMessageQueue::SetOnMessageEx(TMessageExEvent iHandler)
{
    auto handler = iHandler ? std::make_shared<const TMessageExEvent>(std::move(iHandler)) : nullptr;
    std::lock_guard lock(fCore->fQueueMutex);
    fCore->fOnMessageEx = std::move(handler);
}

void TMessageQueue::SubscribeToMessage(TMessageType iMessage)
{
    fCore->fDispatcher->SubscribeToMessage(fCore->fHandle, iMessage);
}

bool TMessageQueue::ProcessNextMessage(bool iLogExceptions)
{
    // The owner may go inside the handler and take this object along.
    const std::shared_ptr<TMessageQueueCore> core = fCore;
    return core->ProcessNextMessage(iLogExceptions);
}

int TMessageQueue::Count() const
{
    std::lock_guard lock(fCore->fQueueMutex);
    return static_cast<int>(fCore->fQueue.size());
}

void TMessageQueue::Close()
{
    fCore->Close();
}

bool TMessageQueue::IsClosing() const noexcept
{
    return fCore->fDeleting.load(std::memory_order_acquire);
}

bool TMessageQueue::InDelivery() const noexcept
{
    return fCore->InDelivery();
}

void TMessageQueue::DestroyOwner(std::function<void()> iDestroy)
{
    fCore->DestroyOwner(std::move(iDestroy));
}

// ---------------------------------------------------------------------------------------------
// Thread queue

namespace {

class TThreadQueueCore final : public TMessageQueueCore {
public:
    TThreadQueueCore(IInstanceData* iInstance, const QString& iOwnerClassName, bool iCatchAll)
        : TMessageQueueCore(iInstance, iOwnerClassName, iCatchAll, QStringLiteral("TThreadMessageQueue"))
    {
    }

    static std::shared_ptr<TThreadQueueCore> Create(IInstanceData* iInstance, const QString& iOwnerClassName, bool iCatchAll)
    {
        auto core = std::make_shared<TThreadQueueCore>(iInstance, iOwnerClassName, iCatchAll);
        // The thread holds the state until it ends; StopDelivery breaks the cycle.
        core->fThread = std::make_unique<TSimpleThread>(true, [core] {
            while (!TSimpleThread::CurrentTerminated()) {
                while (core->ProcessNextMessage(true)) {
                }
                if (core->fDeleting.load(std::memory_order_acquire))
                    break;
                TSimpleThread::WaitForCurrentEvent(10000);
            }
        }, QStringLiteral("MessageThread %1").arg(iOwnerClassName));
        return core;
    }

    std::unique_ptr<TSimpleThread> fThread;

protected:
    void NotifyMessage(bool iWasEmpty) override
    {
        // The thread sees the rest before it waits again.
        if (iWasEmpty)
            fThread->SignalEvent();
    }

    void StopDelivery() override
    {
        // Waits for the message being handled; from the queue's own thread it cannot, and the
        // thread ends by itself once the handler returns.
        fThread.reset();
    }
};

}  // namespace

TThreadMessageQueue::TThreadMessageQueue(IInstanceData* iInstance, const QString& iOwnerClassName, bool iCatchAll,
                                         int iPriority)
    : TMessageQueue(TThreadQueueCore::Create(iInstance, iOwnerClassName, iCatchAll))
{
    auto& core = static_cast<TThreadQueueCore&>(*fCore);
    core.fThread->SetPriority(iPriority);
    Register();
    core.fThread->Start();
}

TThreadMessageQueue::~TThreadMessageQueue() = default;

TSimpleThread& TThreadMessageQueue::Thread()
{
    return *static_cast<TThreadQueueCore&>(*fCore).fThread;
}

// ---------------------------------------------------------------------------------------------
// Shared queue and shared dispatcher

namespace {

class TSharedQueueCore final : public TMessageQueueCore {
public:
    TSharedQueueCore(IInstanceData* iInstance, TSharedMessageDispatcher* iDispatcher, const QString& iOwnerClassName,
                     bool iCatchAll)
        : TMessageQueueCore(iInstance, iOwnerClassName, iCatchAll, QStringLiteral("TSharedMessageQueue")),
          fSharedDispatcher(iDispatcher)
    {
        if (!fSharedDispatcher)
            throw Exception(QStringLiteral("Message queue of %1: no shared dispatcher").arg(fOwnerClassName));
    }

    TSharedMessageDispatcher* const fSharedDispatcher;

protected:
    void NotifyMessage(bool) override
    {
        if (!fDeleting.load(std::memory_order_relaxed))
            fSharedDispatcher->AddToQueue(shared_from_this());
    }

    void StopDelivery() override { fSharedDispatcher->RemoveFromQueue(this); }
};

}  // namespace

TSharedMessageQueue::TSharedMessageQueue(IInstanceData* iInstance, TSharedMessageDispatcher* iDispatcher,
                                         const QString& iOwnerClassName, bool iCatchAll)
    : TMessageQueue(std::make_shared<TSharedQueueCore>(iInstance, iDispatcher, iOwnerClassName, iCatchAll))
{
    Register();
}

TSharedMessageQueue::~TSharedMessageQueue() = default;

TSharedMessageDispatcher* TSharedMessageQueue::Dispatcher() const noexcept
{
    return static_cast<TSharedQueueCore&>(*fCore).fSharedDispatcher;
}

struct TSharedMessageDispatcher::TImpl {
    explicit TImpl(QString iID) : fID(std::move(iID)) {}

    void DispatchThreadProc()
    {
        std::shared_ptr<TMessageQueueCore> queue;
        while (!TSimpleThread::CurrentTerminated()) {
            std::shared_ptr<TMessageQueueCore> finished = std::move(queue);
            {
                // One visit to the list per message: the end of the last delivery and the
                // start of the next.
                std::lock_guard lock(fDispatchMutex);
                if (finished) {
                    fCallbackActive = false;
                    fCallbackObject = nullptr;
                    if (fRemoveWaiters > 0)
                        fCallbackDone.notify_all();
                }
                if (!fDispatchQueue.empty()) {
                    queue = std::move(fDispatchQueue.front());
                    fDispatchQueue.pop_front();
                    fCallbackActive = true;
                    fCallbackObject = queue.get();
                    fIdle = false;
                } else {
                    fIdle = true;
                }
            }
            // Outside the lock: the last reference may go here, and with it the handlers.
            finished.reset();
            if (!queue) {
                TSimpleThread::WaitForCurrentEvent(10000);
                continue;
            }
            try {
                queue->ProcessNextMessage(true);
            } catch (...) {
                DebugOutput(QStringLiteral("DispatchThread %1: %2").arg(fID, CurrentExceptionText()));
            }
        }
        if (queue) {
            std::lock_guard lock(fDispatchMutex);
            fCallbackActive = false;
            fCallbackObject = nullptr;
            if (fRemoveWaiters > 0)
                fCallbackDone.notify_all();
        }
    }

    const QString fID;
    std::mutex fDispatchMutex;
    std::deque<std::shared_ptr<TMessageQueueCore>> fDispatchQueue;  // guarded by fDispatchMutex
    bool fCallbackActive = false;                                   // guarded by fDispatchMutex
    const TMessageQueueCore* fCallbackObject = nullptr;             // guarded by fDispatchMutex
    int fRemoveWaiters = 0;                                         // guarded by fDispatchMutex
    // The thread found the list empty and is about to wait, or waits: the next entry wakes it.
    bool fIdle = false;                                             // guarded by fDispatchMutex
    std::condition_variable fCallbackDone;
    std::unique_ptr<TSimpleThread> fDispatchThread;
};

TSharedMessageDispatcher::TSharedMessageDispatcher(const QString& iID) : d(std::make_unique<TImpl>(iID))
{
    d->fDispatchThread = std::make_unique<TSimpleThread>(true, [impl = d.get()] { impl->DispatchThreadProc(); },
                                                         QStringLiteral("DispatchThread %1").arg(iID));
    d->fDispatchThread->Start();
}

TSharedMessageDispatcher::~TSharedMessageDispatcher()
{
    d->fDispatchThread.reset();
}

QString TSharedMessageDispatcher::ID() const
{
    return d->fID;
}

std::thread::id TSharedMessageDispatcher::ThreadID() const
{
    return d->fDispatchThread->ThreadID();
}

void TSharedMessageDispatcher::AddToQueue(const std::shared_ptr<TMessageQueueCore>& iMessageQueue)
{
    bool wake;
    {
        std::lock_guard lock(d->fDispatchMutex);
        d->fDispatchQueue.push_back(iMessageQueue);
        wake = d->fIdle;
        d->fIdle = false;
    }
    // The thread looks at the list again after every delivery; it only needs waking when it
    // found the list empty (the event is latched, so a wake before it waits is not lost).
    if (wake)
        d->fDispatchThread->SignalEvent();
}

void TSharedMessageDispatcher::RemoveFromQueue(const TMessageQueueCore* iMessageQueue)
{
    std::unique_lock lock(d->fDispatchMutex);
    auto& list = d->fDispatchQueue;
    list.erase(std::remove_if(list.begin(), list.end(), [iMessageQueue](const auto& iEntry) { return iEntry.get() == iMessageQueue; }),
               list.end());
    // The dispatch thread itself cannot wait for its own delivery; the delivery holds the
    // queue's state, so it can simply finish.
    if (d->fDispatchThread->IsCurrentThread())
        return;
    ++d->fRemoveWaiters;
    d->fCallbackDone.wait(lock, [&] { return !(d->fCallbackActive && d->fCallbackObject == iMessageQueue); });
    --d->fRemoveWaiters;
}

TSharedMessageDispatcher& GetSharedMessageDispatcher(TMessageQueueType iType)
{
    // Made together, in this order, on first use; stopped in reverse order at process exit.
    struct TSharedDispatchers {
        TSharedMessageDispatcher Default{QStringLiteral("Default")};
        TSharedMessageDispatcher Audio{QStringLiteral("Audio")};
        TSharedMessageDispatcher Logging{QStringLiteral("Logging")};
    };
    static TSharedDispatchers dispatchers;
    switch (iType) {
    case mqtDefault:
        return dispatchers.Default;
    case mqtAudio:
        return dispatchers.Audio;
    case mqtLogging:
        return dispatchers.Logging;
    default:
        throw Exception(QStringLiteral("No shared message dispatcher for queue type %1").arg(int(iType)));
    }
}
