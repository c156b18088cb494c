#include "classes/threads/message_queue.h"

#include "classes/system/debug_output.h"
#include "classes/system/exception.h"
#include "classes/model/instance_data.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue_core.h"
#include "classes/threads/simple_thread.h"

#include <algorithm>
#include <chrono>
#include <vector>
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
    // One enqueued message: the queue that holds it. Posters push entries onto fHead without a
    // lock; the thread takes the whole chain at once and turns it round into posting order.
    // A shared lock taken by every poster for every message made sixteen posters queue up on
    // it, each hand-over a system call, while the one deliverer waited among them.
    struct TEntry {
        std::shared_ptr<TMessageQueueCore> fQueue;
        TEntry* fNext;
    };

    explicit TImpl(QString iID) : fID(std::move(iID)) {}
    ~TImpl() { FreeChain(fHead.exchange(nullptr, std::memory_order_acquire)); }

    static void FreeChain(TEntry* iEntry) noexcept
    {
        while (iEntry) {
            TEntry* next = iEntry->fNext;
            delete iEntry;
            iEntry = next;
        }
    }

    void Push(std::shared_ptr<TMessageQueueCore> iQueue)
    {
        auto* entry = new TEntry{std::move(iQueue), fHead.load(std::memory_order_relaxed)};
        // Sequentially consistent with the idle flag below: either the thread sees this entry
        // before it waits, or this sees the thread idle and wakes it.
        while (!fHead.compare_exchange_weak(entry->fNext, entry, std::memory_order_seq_cst, std::memory_order_relaxed)) {
        }
        if (fIdle.load(std::memory_order_seq_cst) && fIdle.exchange(false, std::memory_order_seq_cst))
            fDispatchThread->SignalEvent();  // latched: a wake before the wait is not lost
    }

    void DispatchThreadProc()
    {
        while (!TSimpleThread::CurrentTerminated()) {
            TEntry* chain = fHead.exchange(nullptr, std::memory_order_seq_cst);
            if (!chain) {
                fIdle.store(true, std::memory_order_seq_cst);
                if (!fHead.load(std::memory_order_seq_cst))
                    TSimpleThread::WaitForCurrentEvent(10000);
                fIdle.store(false, std::memory_order_seq_cst);
                continue;
            }
            // Newest first as pushed: turned round, the oldest comes first.
            TEntry* ordered = nullptr;
            while (chain) {
                TEntry* next = chain->fNext;
                chain->fNext = ordered;
                ordered = chain;
                chain = next;
            }
            while (ordered && !TSimpleThread::CurrentTerminated()) {
                std::unique_ptr<TEntry> entry(ordered);
                ordered = entry->fNext;
                // The last reference may go with the entry, outside every lock, and with it
                // the handlers. A queue closed since its entry was pushed finds itself
                // closing and delivers nothing.
                fCallbackObject.store(entry->fQueue.get(), std::memory_order_seq_cst);
                try {
                    entry->fQueue->ProcessNextMessage(true);
                } catch (...) {
                    DebugOutput(QStringLiteral("DispatchThread %1: %2").arg(fID, CurrentExceptionText()));
                }
                EndCallback();
            }
            FreeChain(ordered);
        }
    }

    void EndCallback()
    {
        fCallbackObject.store(nullptr, std::memory_order_seq_cst);
        // A remover counts itself before it looks at the delivery, so either it sees the
        // delivery ended or this sees it waiting.
        if (fRemoveWaiters.load(std::memory_order_seq_cst) > 0) {
            std::lock_guard lock(fCallbackMutex);
            fCallbackDone.notify_all();
        }
    }

    const QString fID;
    std::atomic<TEntry*> fHead{nullptr};
    // The thread found no entry and is about to wait, or waits: the next push wakes it.
    std::atomic<bool> fIdle{false};
    // The queue whose message the thread delivers right now, or null.
    std::atomic<const TMessageQueueCore*> fCallbackObject{nullptr};
    std::atomic<int> fRemoveWaiters{0};
    std::mutex fCallbackMutex;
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
    d->Push(iMessageQueue);
}

void TSharedMessageDispatcher::RemoveFromQueue(const TMessageQueueCore* iMessageQueue)
{
    // Entries of the queue still waiting stay where they are and deliver nothing: the queue is
    // closing. The dispatch thread itself cannot wait for its own delivery; the delivery holds
    // the queue's state, so it can simply finish.
    if (d->fDispatchThread->IsCurrentThread())
        return;
    std::unique_lock lock(d->fCallbackMutex);
    d->fRemoveWaiters.fetch_add(1, std::memory_order_seq_cst);
    d->fCallbackDone.wait(lock, [&] { return d->fCallbackObject.load(std::memory_order_seq_cst) != iMessageQueue; });
    d->fRemoveWaiters.fetch_sub(1, std::memory_order_seq_cst);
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
