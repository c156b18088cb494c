/*
 * Carries a model object from allocation to deletion, with a message queue, a mutex and private
 * state that are made on first use. A construction frame allocates the memory and leaves the class
 * on a per-thread stack, where the base constructor picks it up. Messages that arrive before
 * AfterConstruction has run are parked and later replayed on the delivery thread, each in two
 * locked steps: the plain handler, then the batch-aware one. Destruction goes through the queue
 * when there is one: the deleting flag is set first, then the queue is closed, then the memory
 * goes. The queue, mutex and state pointers are atomics filled by compare-and-exchange, so threads
 * may race to create them and the loser discards its copy.
 */
#include "classes/model/instance_object.h"

#include "classes/system/debug_output.h"
#include "classes/model/instance_data.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/model/observable.h"
#include "classes/system/random.h"
#include "classes/threads/simple_thread.h"

#include <QtCore/QList>

#include <map>
#include <mutex>
#include <vector>

namespace {

// Draws R1 * 2^32 + R2 from the calling thread's generator; 0 means "no object" and is drawn
// again.
TObjectID NewObjectID()
{
    for (;;) {
        const std::int64_t high = RandomInRange(0, 2147483646);
        const std::int64_t low = RandomInRange(0, 2147483646);
        // Both draws are below 2^31, so the low half never spills into the high half and the sign
        // bit stays clear: 1 and 5 give 4294967301.
        const TObjectID id = (high << 32) + low;
        if (id != 0)
            return id;
    }
}

// The payload of the message that wakes a queue whose messages waited for the end of
// construction; it is never handed to a handler.
class TWakeMarker final : public IInterface {
public:
    // Counting does nothing because the one marker is a static object: a Ref that drops its last
    // reference must not try to delete it.
    void AddRef() const noexcept override {}
    void Release() const noexcept override {}
};

// DeliverMessage recognises the wake message by this address, so there must be exactly one marker
// in the process.
IInterface* WakeMarker()
{
    static TWakeMarker marker;
    return &marker;
}

// The objects Create calls are constructing on this thread, innermost last.
struct TPendingConstruction {
    const TClassInfo* Class;
    // Begin and Size delimit the block the frame allocated; an address inside it identifies the
    // object under construction.
    const char* Begin;
    std::size_t Size;
};

// One stack per thread keeps constructions that run at the same time on different threads apart.
std::vector<TPendingConstruction>& ConstructionStack()
{
    thread_local std::vector<TPendingConstruction> stack;
    return stack;
}

// How many Create calls are under way on this thread, outer ones included.
thread_local std::size_t tLiveFrames = 0;

// The lock a TConstructionLockScope offers, and the frame depth of the one object that may take it.
struct TLockOffer {
    // Not owned: the scope's creator keeps the mutex alive until an object takes it and adds its
    // own reference.
    IMutex* Mutex = nullptr;
    std::size_t Depth = 0;
};
thread_local TLockOffer tLockOffer;

// The class of the object whose base is being constructed at iThis; null when no Create call
// on this thread is constructing it.
const TClassInfo* TakeConstructionClass(const void* iThis)
{
    auto& stack = ConstructionStack();
    if (stack.empty())
        return nullptr;
    const TPendingConstruction& top = stack.back();
    const char* address = static_cast<const char*>(iThis);
    // The base need not sit at the start of the object, so the test is a range and not equality.
    // With Begin 0x1000 and Size 200, 0x1010 is accepted and 0x10C8, the first byte past the end,
    // is refused.
    if (address < top.Begin || address >= top.Begin + top.Size)
        return nullptr;
    const TClassInfo* result = top.Class;
    // Each entry serves one base constructor. A second instance object embedded as a member in the
    // same memory finds no entry for its address, and its constructor throws.
    stack.pop_back();
    return result;
}

// Runs while the constructor's first members are being initialised, so an object made on the stack
// or with plain new fails before it owns anything.
const TClassInfo& ConstructedClass(const void* iThis)
{
    const TClassInfo* info = TakeConstructionClass(iThis);
    if (!info)
        throw Exception(QStringLiteral("Instance objects are made with Create<T>() or CreateOwned<T>()"));
    return *info;
}

}  // namespace

namespace instance_object_detail {

TConstructionFrame::TConstructionFrame(const TClassInfo& iClass, std::size_t iSize)
    : fMemory(::operator new(iSize)), fSize(iSize), fDepth(ConstructionStack().size())
{
    // A constructor that throws gets no destructor call, so the memory must be given back here
    // when the push fails.
    try {
        ConstructionStack().push_back({&iClass, static_cast<const char*>(fMemory), iSize});
    } catch (...) {
        ::operator delete(fMemory, fSize);
        throw;
    }
    // Counted last, so a frame that failed to build leaves the depth unchanged.
    ++tLiveFrames;
}

TConstructionFrame::~TConstructionFrame()
{
    --tLiveFrames;
    // The base constructor took our entry; one left over means it never ran.
    auto& stack = ConstructionStack();
    // If an argument conversion or an earlier base throws first, the entry is still there: a frame
    // that began at depth 1 finds size 2 and cuts it back to 1. Left in place, it could be matched
    // by a later object at the same address.
    if (stack.size() > fDepth)
        stack.resize(fDepth);
    // Placement new does not free the block when T's constructor throws, so the frame does. After
    // Constructed() the block belongs to the object, and DestroyNow deletes it.
    if (!fConstructed)
        ::operator delete(fMemory, fSize);
}

void ThrowCountingMismatch(const TClassInfo& iClass, bool iIsRefCounted)
{
    // The flag is the class's actual setting, so the message names the creation function the
    // caller did not use.
    if (iIsRefCounted)
        throw Exception(QStringLiteral("%1 is reference-counted: make it with Create<T>()").arg(iClass.Name()));
    throw Exception(QStringLiteral("%1 is not reference-counted: make it with CreateOwned<T>()").arg(iClass.Name()));
}

}  // namespace instance_object_detail

// ---------------------------------------------------------------------------------------------
// Configuration and factory adapters

void TInstanceObjectClassConfig::ApplyAttribute(const TCustomAttribute& A)
{
    TDefaultClassConfig::ApplyAttribute(A);
    // Each attribute sets at most one field. Kinds not listed here are left to the inherited call
    // above, and the fields keep their defaults.
    if (auto* queue = dynamic_cast<const MessageQueueTypeAttribute*>(&A))
        MessageQueueType = queue->fValue;
    else if (auto* counted = dynamic_cast<const IsRefCountedAttribute*>(&A))
        IsRefCounted = counted->fValue;
    else if (auto* observe = dynamic_cast<const ObserveLogicEngineAttribute*>(&A))
        ObserveLogicEngine = observe->fValue;
}

// The adapter keeps references to the class info and its configuration, so both must outlive it.
TInstanceObjectFactoryClassAdapter::TInstanceObjectFactoryClassAdapter(const TClassInfo& iClass)
    : TBaseFactoryClassAdapter(GetClassConfigAs<TDefaultClassConfig>(iClass)), fClass(iClass)
{
}

void TInstanceObjectFactoryClassAdapter::InitializeClass(IInstanceData* iInstance)
{
    if (TInitializeClassProc initialize = fClass.InitializeProc())
        initialize(iInstance);
}

Ref<IInterface> TInstanceObjectFactoryClassAdapter::CreateInstance(IInstanceData* iInstance)
{
    TCreateInstanceProc create = fClass.CreateProc();
    if (!create)
        throw Exception(QStringLiteral("%1 cannot be created by class ID").arg(fClass.Name()));
    return create(iInstance);
}

Ref<IFactoryClass> CreateAdapter(const TClassInfo& iClass)
{
    const auto& config = GetClassConfigAs<TDefaultClassConfig>(iClass);
    if (!config.FactoryClassAdapterClass)
        throw Exception(QStringLiteral("No factory class adapter declared for %1").arg(iClass.Name()));
    return config.FactoryClassAdapterClass(iClass);
}

Ref<IInterface> FindFactoryClassByID(IInstanceData* iInstance, const QList<Ref<IFactoryClass>>& iClasses,
                                     const QString& iClassID)
{
    // The first match wins, so the order of the list decides between classes that answer to the
    // same ID. Null entries are skipped, and an exception from the chosen class goes to the caller
    // without the next one being tried.
    for (const Ref<IFactoryClass>& factoryClass : iClasses)
        if (factoryClass && factoryClass->SupportsClassID(iClassID))
            return factoryClass->CreateInstance(iInstance);
    throw Exception(QStringLiteral("Unknown class: %1").arg(iClassID));
}

// ---------------------------------------------------------------------------------------------
// TInstanceObject

struct TInstanceObject::TState {
    // Messages that reached the queue before the object was complete, oldest first.
    std::mutex fStartMutex;
    QList<TMessageRec> fPending;  // guarded by fStartMutex

    // Separate from the object's mutex, so tickers can be started and stopped from any thread
    // while a handler holds the object. It is not recursive and must not be held while DoTicker
    // runs.
    mutable std::mutex fTickerMutex;
    std::map<QString, int> fTickers;  // name -> interval; guarded by fTickerMutex

    std::vector<Ref<IMutex>> fRetiredMutexes;  // replaced mutexes, for threads still waiting on them
};

void TInstanceObject::DeclareClass(TClassDecl& c)
{
    c.ConfigClass<TInstanceObjectClassConfig>().FactoryAdapter<TInstanceObjectFactoryClassAdapter>();
}

void TInstanceObject::InitializeClass(IInstanceData*) {}

// The members build on each other: the configuration comes from the class info and the counting
// flag from the configuration. They are initialised in the order the class declares them, so that
// order must not change.
TInstanceObject::TInstanceObject(IInstanceData* iInstance)
    : fInstance(iInstance),
      fClassInfo(ConstructedClass(this)),
      fClassConfig(&GetClassConfigAs<TInstanceObjectClassConfig>(fClassInfo)),
      fIsRefCounted(fClassConfig->IsRefCounted),
      fObjectID(NewObjectID())
{
    // Checked before a mutex is taken, because a throw from this constructor skips the destructor
    // that would release it.
    if (GetMessageQueueType() != mqtNone && !fInstance)
        throw Exception(QStringLiteral("%1: a message queue needs the instance").arg(ClassName()));
    // The depth test passes over objects made inside another object's constructor, which run at a
    // higher frame count than the one the offer names.
    if (tLockOffer.Mutex && tLockOffer.Depth == tLiveFrames) {
        IMutex* mutex = std::exchange(tLockOffer.Mutex, nullptr);  // one object only
        mutex->AddRef();
        fMutex.store(mutex, std::memory_order_release);
    }
}

TConstructionLockScope::TConstructionLockScope(IMutex* iMutex)
    : fOuterMutex(tLockOffer.Mutex), fOuterDepth(tLockOffer.Depth)
{
    // The next frame on this thread raises the count by one, and that is the depth the offer
    // names. Opened outside any Create call, the scope offers depth 1: the next object matches,
    // while a part made in its constructor runs at depth 2 and does not.
    tLockOffer = {iMutex, tLiveFrames + 1};
}

TConstructionLockScope::~TConstructionLockScope()
{
    // An outer offer that was already taken was saved as null, so restoring it cannot hand the
    // same mutex out twice. Nested scopes must end in reverse order on the same thread.
    tLockOffer = {fOuterMutex, fOuterDepth};
}

TInstanceObject::~TInstanceObject()
{
    // Set first so that MessageQueue() makes no new queue during teardown. The queue then goes
    // before the mutex and the state, because its callback uses both.
    fDeleting.store(true, std::memory_order_release);
    // Normally closed by BeforeDestruction already; a constructor that failed arrives here
    // directly.
    delete fMessageQueue.exchange(nullptr, std::memory_order_acq_rel);
    if (IMutex* mutex = fMutex.exchange(nullptr, std::memory_order_acq_rel))
        mutex->Release();
    delete fState.exchange(nullptr, std::memory_order_acq_rel);
}

TInstanceObject::TState& TInstanceObject::State() const
{
    TState* state = fState.load(std::memory_order_acquire);
    if (state)
        return *state;
    auto fresh = std::make_unique<TState>();
    // When the exchange fails it writes the winner's pointer into state, and the unique_ptr frees
    // the unused copy.
    if (fState.compare_exchange_strong(state, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return *fresh.release();
    return *state;  // another thread made it first
}

// The raw pointer stays usable for the object's life even if the mutex is replaced, because
// ReplaceObjectMutex keeps the old ones in the retired list.
IMutex* TInstanceObject::CurrentMutex() const
{
    IMutex* mutex = fMutex.load(std::memory_order_acquire);
    if (mutex)
        return mutex;
    // Most parts get their owner's mutex right after they are made and never need their own.
    Ref<IMutex> fresh = NewMutex();
    // On success detach passes the reference to fMutex. On failure the variable holds the winner's
    // mutex and the Ref drops ours.
    if (fMutex.compare_exchange_strong(mutex, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return fresh.detach();
    return mutex;
}

std::unique_ptr<TMessageQueue> TInstanceObject::NewMessageQueue() const
{
    std::unique_ptr<TMessageQueue> queue;
    switch (GetMessageQueueType()) {
    case mqtNone:
        return queue;
    case mqtDefault:
    case mqtAudio:
    case mqtLogging:
        queue = std::make_unique<TSharedMessageQueue>(fInstance, &GetSharedMessageDispatcher(GetMessageQueueType()),
                                                      ClassName(), false);
        break;
    case mqtThread:
        queue = std::make_unique<TThreadMessageQueue>(fInstance, ClassName(), false, tpLower);
        break;
    case mqtVCL:
        queue = std::make_unique<TVCLMessageQueue>(fInstance, ClassName(), false);
        break;
    }
    // A value outside the listed cases falls through the switch and leaves the pointer null.
    if (!queue)
        throw Exception(QStringLiteral("%1: unknown message queue type %2").arg(ClassName()).arg(int(GetMessageQueueType())));
    // The queue is made on demand from const accessors, but delivery changes the object. The
    // callback may keep a bare pointer because the queue is closed and deleted before the object
    // is gone.
    auto* self = const_cast<TInstanceObject*>(this);
    queue->SetOnMessageEx([self](const TMessageRec& iMessage, int iRemaining, bool iIsLast) {
        self->DeliverMessage(iMessage, iRemaining, iIsLast);
    });
    return queue;
}

TMessageQueue* TInstanceObject::MessageQueue() const
{
    // An existing queue is returned even while the object is deleting; the checks below only keep
    // a new one from being made.
    TMessageQueue* queue = fMessageQueue.load(std::memory_order_acquire);
    if (queue || IsDeleting() || GetMessageQueueType() == mqtNone)
        return queue;
    std::unique_ptr<TMessageQueue> fresh = NewMessageQueue();
    if (!fMessageQueue.compare_exchange_strong(queue, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return queue;  // another thread made it first; ours closes unused
    return fresh.release();
}

void TInstanceObject::FinishConstruction(TInstanceObject* iObject)
{
    try {
        // Called once T's constructor has returned, so the virtual call reaches the override of
        // the most-derived class.
        iObject->AfterConstruction();
    } catch (...) {
        // With the count back at 1, balanced AddRef and Release calls during teardown cannot reach
        // zero and start a second destruction.
        iObject->fRefCount.store(1, std::memory_order_relaxed);
        iObject->DestroyNow();
        throw;
    }
}

void TInstanceObject::AfterConstruction()
{
    // Observing is skipped silently when the instance offers no logic engine or the class has no
    // queue. It begins before delivery starts, so updates that arrive at once are parked and not
    // handled on an incomplete setup.
    if (fClassConfig->ObserveLogicEngine) {
        if (Ref<IInstanceLogicEngine> host = QueryRef<IInstanceLogicEngine>(fInstance))
            if (TMessageQueue* queue = MessageQueue())
                queue->BeginObserve(host->GetLogicEngine().get());
    }
    StartDelivery();
}

void TInstanceObject::StartDelivery()
{
    if (!ExistingMessageQueue()) {
        // Without a queue nothing can be waiting; a queue made from now on delivers at once.
        fStarted.store(true, std::memory_order_release);
        // The second look is for a queue another thread made between the first look and the store:
        // its messages may already be parked.
        if (!ExistingMessageQueue())
            return;
    }
    TMessageQueue* queue = ExistingMessageQueue();
    bool hasPending;
    {
        // DeliverMessage checks fStarted again under this lock, so a message is either parked
        // before the list is examined here or sees the flag and is delivered directly.
        std::lock_guard lock(State().fStartMutex);
        fStarted.store(true, std::memory_order_release);
        // The parked messages must run on the delivery thread, not on this one. Without the wake
        // message they would wait until some other message happened to arrive.
        hasPending = !State().fPending.empty();
    }
    // The waiting messages are handled before anything that arrives after this.
    if (hasPending)
        Dispatcher().PostMessage(queue->Handle(), TMessageRec(fObjectID, MSG_NONE, Ref<IInterface>(WakeMarker())));
}

void TInstanceObject::DeliverMessage(const TMessageRec& iMessage, int iRemaining, bool iIsLast)
{
    if (!fStarted.load(std::memory_order_acquire)) {
        std::lock_guard lock(State().fStartMutex);
        // Construction may have finished while this thread waited for the lock; parking the
        // message then could leave it with no wake to follow.
        if (!fStarted.load(std::memory_order_relaxed)) {
            State().fPending.push_back(iMessage);
            fHasPending.store(true, std::memory_order_relaxed);
            return;
        }
    }
    const bool isWake = iMessage.ExtData.get() == WakeMarker();
    // DeliverMessage alone writes this flag, which spares ordinary deliveries the lock. If a real
    // message overtakes the wake, it replays the parked ones, and the wake then finds nothing and
    // is dropped.
    if (fHasPending.load(std::memory_order_relaxed)) {
        QList<TMessageRec> pending;
        {
            std::lock_guard lock(State().fStartMutex);
            // The list is taken out under the lock and handled after it is released, so no handler
            // runs with fStartMutex held.
            pending.swap(State().fPending);
            fHasPending.store(false, std::memory_order_relaxed);
        }
        if (!isWake)
            pending.push_back(iMessage);
        // The waiting messages count as part of the batch the current delivery belongs to.
        const int count = int(pending.size());
        for (int index = 0; index < count; ++index) {
            const bool final = index == count - 1;
            // With three parked messages plus the current one and iRemaining 2, the four see 5, 4,
            // 3 and 2 remaining, as if they had arrived in one batch.
            const int remaining = count - 1 - index + iRemaining;
            if (final) {
                // Not guarded, so its exception reaches the queue as in an ordinary delivery. It
                // alone receives the caller's iIsLast, so the end of the batch is signalled once.
                DeliverOne(pending[index], remaining, iIsLast);
            } else {
                try {
                    // A failure here is reported on the spot; letting it out would lose the parked
                    // messages that follow.
                    DeliverOne(pending[index], remaining, false);
                } catch (...) {
                    ReportReplayedException(pending[index]);
                }
            }
        }
        return;
    }
    if (!isWake)
        DeliverOne(iMessage, iRemaining, iIsLast);
}

void TInstanceObject::DeliverOne(const TMessageRec& iMessage, int iRemaining, bool iIsLast)
{
    // The batch-aware step runs even when the handler failed, so the change a batch deferred
    // is not held back by one bad message.
    std::exception_ptr failure;
    try {
        ProcessMessage(iMessage);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // This step takes the lock afresh, so another thread may have changed the object since
        // ProcessMessage returned.
        ProcessMessageEx(iMessage, iRemaining, iIsLast);
    } catch (...) {
        // If only this step failed, its exception goes to the caller. If both failed, this one is
        // reported here and the handler's own is rethrown below, since only one can leave.
        if (!failure)
            throw;
        ReportReplayedException(iMessage);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TInstanceObject::ReportReplayedException(const TMessageRec& iMessage)
{
    // Reported as the queue reports what escapes a handler.
    const QString text = CurrentExceptionText();
    bool isMessage = false;
    try {
        // Rethrows the exception being handled just to test its type, so this method may be called
        // only from within a catch block; elsewhere it would end the program.
        throw;
    } catch (const EMessage&) {
        isMessage = true;
    } catch (...) {
    }
    const QString debugText = MessageToDebugText(iMessage);
    TMessageQueue* queue = ExistingMessageQueue();
    const QString queueClass = queue ? queue->ClassName() : QString();
    DebugOutput(QStringLiteral("%1: Exception in %2: %3").arg(queueClass, debugText, text));
    // For this queue type, exceptions other than EMessage go no further than the debug output.
    if (!isMessage && GetMessageQueueType() == mqtVCL)
        return;
    // A failing log or bug report is swallowed, so that it cannot break off the replay loop.
    try {
        if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
            log->Log(lcError, isMessage ? text
                                         : QStringLiteral("Exception in passing %1 to %2: %3").arg(debugText, ClassName(), text));
        if (!isMessage)
            WriteBugReport(fInstance, false);
    } catch (...) {
    }
}

bool TInstanceObject::AcquireForMessage()
{
    // Each failed attempt looks at the deleting flag again. A destroying thread may hold the lock
    // while it waits for this delivery to end, and an unlimited wait would block both.
    for (;;) {
        if (IsDeleting())
            return false;
        if (LockForMessage())
            return true;
    }
}

void TInstanceObject::ProcessMessage(const TMessageRec& iMessage)
{
    if (!AcquireForMessage())
        return;
    try {
        // Deletion may have begun while the lock was being taken. The handler is skipped then, but
        // the unlock still runs.
        if (!IsDeleting())
            HandleMessage(iMessage);
    } catch (...) {
        UnlockAfterMessage();
        throw;
    }
    UnlockAfterMessage();
}

void TInstanceObject::ProcessMessageEx(const TMessageRec& iMessage, int iRemaining, bool iIsLast)
{
    if (!AcquireForMessage())
        return;
    try {
        if (!IsDeleting()) {
            HandleMessageEx(iMessage, iRemaining, iIsLast);
            // Runs under the same lock as HandleMessageEx, and not at all when that throws.
            if (iIsLast)
                DoMessageBatchEnd();
        }
    } catch (...) {
        UnlockAfterMessage();
        throw;
    }
    UnlockAfterMessage();
}

// The base version takes no lock. An override that returns true gets exactly one
// UnlockAfterMessage call; one that returns false is asked again.
bool TInstanceObject::LockForMessage()
{
    return true;
}

void TInstanceObject::UnlockAfterMessage() {}

void TInstanceObject::HandleMessage(const TMessageRec& iMessage)
{
    switch (iMessage.MessageType) {
    case MSG_LOGICENGINE_UPDATEPARAMETER: {
        // The cast also gives null when the message carries no payload, so both cases end in the
        // exception.
        auto* wrapper = dynamic_cast<IDataWrapper<TSetLogicParameterInfo>*>(iMessage.ExtData.get());
        if (!wrapper)
            throw Exception(QStringLiteral("%1 without its parameter data").arg(MessageTypeName(iMessage.MessageType)));
        DoLogicParameterUpdate(wrapper->GetData());
        break;
    }
    case MSG_TIMER:
        if (iMessage.Data.isEmpty())
            throw Exception(QStringLiteral("MSG_TIMER without a timer name"));
        DoTimer(iMessage.Data.at(0).toString());
        break;
    case MSG_TICKER: {
        if (iMessage.Data.isEmpty())
            throw Exception(QStringLiteral("MSG_TICKER without a ticker name"));
        const QString name = iMessage.Data.at(0).toString();
        // A tick already posted when StopTicker ran still arrives. It is dropped here and posts no
        // successor.
        if (!HasTicker(name))
            break;
        DoTicker(name);
        int interval;
        {
            // Looked up again because DoTicker may have stopped the ticker or changed its
            // interval.
            std::lock_guard lock(State().fTickerMutex);
            auto found = State().fTickers.find(name);
            if (found == State().fTickers.end())
                break;  // stopped by DoTicker
            interval = found->second;
        }
        // The next tick is posted only after DoTicker returns, so its running time adds to the
        // period: interval 100 with 30 ms of work gives a tick about every 130 ms. If DoTicker
        // throws, no further tick is posted.
        Dispatcher().PostMessageDelayed(GetMessageHandle(), fObjectID, interval, MSG_TICKER,
                                        TVariantArray{iMessage.Data.at(0)}, nullptr);
        break;
    }
    default:
        break;
    }
}

void TInstanceObject::HandleMessageEx(const TMessageRec&, int, bool) {}
void TInstanceObject::DoMessageBatchEnd() {}
void TInstanceObject::DoLogicParameterUpdate(const TSetLogicParameterInfo&) {}
void TInstanceObject::DoTimer(const QString&) {}
void TInstanceObject::DoTicker(const QString&) {}

void TInstanceObject::StartTicker(const QString& iName, int iInterval)
{
    if (iInterval < 1)
        throw Exception(QStringLiteral("Ticker %1 of %2: the interval must be at least 1 ms, not %3")
                            .arg(iName, ClassName())
                            .arg(iInterval));
    // Fetched first, so a class without a queue throws before the ticker is recorded.
    const TMessageHandle handle = GetMessageHandle();
    {
        std::lock_guard lock(State().fTickerMutex);
        // A name already present only gets the new interval, with no second message. Going from
        // 100 to 500, the tick under way still comes after 100 and the following one after 500.
        auto [entry, added] = State().fTickers.insert_or_assign(iName, iInterval);
        if (!added)
            return;
    }
    Dispatcher().PostMessageDelayed(handle, fObjectID, iInterval, MSG_TICKER, TVariantArray{iName}, nullptr);
}

void TInstanceObject::StopTicker(const QString& iName)
{
    std::lock_guard lock(State().fTickerMutex);
    // An unknown name is ignored. A tick already on its way is discarded when it is handled.
    State().fTickers.erase(iName);
}

bool TInstanceObject::HasTicker(const QString& iName) const
{
    std::lock_guard lock(State().fTickerMutex);
    return State().fTickers.count(iName) != 0;
}

IMessageDispatcher& TInstanceObject::Dispatcher() const
{
    IMessageDispatcher* dispatcher = fInstance ? fInstance->GetMessageDispatcher() : nullptr;
    if (!dispatcher)
        throw Exception(QStringLiteral("%1: the instance has no message dispatcher").arg(ClassName()));
    return *dispatcher;
}

TMessageHandle TInstanceObject::GetMessageHandle() const
{
    // Asking for the handle makes the queue if there is none yet, even during construction.
    TMessageQueue* queue = MessageQueue();
    if (!queue)
        throw Exception(QStringLiteral("%1 has no message queue").arg(ClassName()));
    return queue->Handle();
}

QString TInstanceObject::GetObjectClassID() const
{
    return fClassConfig->ID;
}

QString TInstanceObject::GetObjectClassDescription() const
{
    return fClassConfig->Description;
}

QString TInstanceObject::GetObjectClassColor() const
{
    return fClassConfig->Color;
}

const QString& TInstanceObject::ClassName() const noexcept
{
    return fClassInfo.Name();
}

TMessageQueueType TInstanceObject::GetMessageQueueType() const noexcept
{
    return fClassConfig->MessageQueueType;
}

// ---------------------------------------------------------------------------------------------
// The object's mutex

bool TInstanceObject::LockObjectMutex(std::uint32_t iTimeout)
{
    for (;;) {
        IMutex* mutex = CurrentMutex();
        // The timeout applies to each attempt. If the mutex is replaced after 80 ms of a 100 ms
        // wait, the wait on the new one may take another 100 ms.
        if (!mutex->LockWithTimeout(iTimeout))
            return false;
        if (mutex == fMutex.load(std::memory_order_acquire))
            return true;
        // Replaced while we waited: the object is guarded by the new one now.
        mutex->Unlock();
    }
}

void TInstanceObject::UnlockObjectMutex()
{
    // The caller must hold the lock. Another thread must lock the current mutex before it can swap
    // the pointer, so it is still the one this thread locked.
    fMutex.load(std::memory_order_acquire)->Unlock();
}

Ref<IMutex> TInstanceObject::ObjectMutex() const
{
    return Ref<IMutex>(CurrentMutex());
}

void TInstanceObject::ReplaceObjectMutex(Ref<IMutex> iValue)
{
    if (!iValue)
        iValue = NewMutex();
    for (;;) {
        IMutex* old = fMutex.load(std::memory_order_acquire);
        // Already in use: nothing is locked, and the reference passed in is dropped on return.
        if (iValue.get() == old)
            return;
        if (!old) {
            // Nobody has locked the object yet: it simply takes this mutex.
            if (fMutex.compare_exchange_strong(old, iValue.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
                iValue.detach();
                return;
            }
            continue;
        }
        // The calling thread's later unlocks would go to the new mutex and leave the old one held.
        if (auto* own = dynamic_cast<TMutex*>(old); own && own->IsOwnedByCurrentThread())
            throw Exception(QStringLiteral("%1: the lock cannot be replaced while it is held").arg(ClassName()));
        // Waits for the current holder to finish, so the guard never changes in the middle of
        // another thread's locked section.
        old->Lock();
        if (fMutex.load(std::memory_order_acquire) != old) {
            old->Unlock();  // replaced meanwhile by another thread: start again
            continue;
        }
        // The old mutex lives on with the object for threads still waiting on it; the reference
        // the object held passes to the retired list.
        State().fRetiredMutexes.push_back(Ref<IMutex>(old));
        // Published before the old mutex is unlocked: a thread that wakes on the old one then sees
        // the change in LockObjectMutex and moves to the new one.
        fMutex.store(iValue.detach(), std::memory_order_release);
        old->Unlock();
        // Drops the reference fMutex held; the retired list has taken one of its own.
        old->Release();
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Lifetime

void TInstanceObject::AddRef() const noexcept
{
    if (fIsRefCounted)
        fRefCount.fetch_add(1, std::memory_order_relaxed);
}

void TInstanceObject::Release() const noexcept
{
    // fetch_sub returns the value before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes writes of other former holders visible before destruction
    // starts.
    if (fIsRefCounted && fRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        const_cast<TInstanceObject*>(this)->DestroyObject();
}

void TInstanceObject::Free()
{
    // For an uncounted class the count stays at its initial 1, so it says nothing about use and is
    // not tested.
    if (fIsRefCounted && fRefCount.load(std::memory_order_acquire) != 0)
        throw EInvalidPointer(QStringLiteral("Invalid pointer operation."));
    DestroyObject();
}

void TInstanceObject::DestroyObject() noexcept
{
    // References taken and dropped while the object goes cannot start a second destruction.
    fRefCount.store(1, std::memory_order_relaxed);
    if (TMessageQueue* queue = ExistingMessageQueue()) {
        try {
            // The object may already be gone when this returns, so nothing after it may touch a
            // member.
            queue->DestroyOwner([this] { DestroyNow(); });
            return;
        } catch (...) {
            DebugOutput(QStringLiteral("%1: deferring its destruction failed: %2").arg(ClassName(), CurrentExceptionText()));
        }
    }
    // Without a queue there is no handler to wait for, so the object goes at once on the calling
    // thread.
    DestroyNow();
}

void TInstanceObject::DestroyNow() noexcept
{
    try {
        // Called before delete because the overrides need the complete object; inside a destructor
        // the virtual call would no longer reach them.
        BeforeDestruction();
    } catch (...) {
        DebugOutput(QStringLiteral("%1: %2").arg(ClassName(), CurrentExceptionText()));
        // An override may have thrown before it called the inherited method, so its two steps are
        // repeated here before the object is deleted.
        fDeleting.store(true, std::memory_order_release);
        if (TMessageQueue* queue = ExistingMessageQueue())
            queue->Close();
    }
    delete this;
}

void TInstanceObject::BeforeDestruction()
{
    // The flag comes before Close: a delivery still trying to get the lock gives up when it sees
    // it, and Close need not wait for that lock.
    fDeleting.store(true, std::memory_order_release);
    if (TMessageQueue* queue = ExistingMessageQueue())
        queue->Close();
}

void FreeInstanceObject(IInterface* iObject)
{
    if (!iObject)
        return;
    auto* object = dynamic_cast<TInstanceObject*>(iObject);
    if (!object)
        throw Exception(QStringLiteral("FreeInstanceObject: not an instance object"));
    // Free still applies its own check, so a counted object with references left throws
    // EInvalidPointer.
    object->Free();
}

void TInstanceObjectFree::operator()(TInstanceObject* iObject) const noexcept
{
    if (!iObject)
        return;
    // A unique_ptr calls this from its destructor, where an escaping exception would end the
    // program.
    try {
        iObject->Free();
    } catch (...) {
        // Free can throw only from its check at the start, before destruction begins, so the
        // object still exists and can give its name.
        DebugOutput(QStringLiteral("%1: %2").arg(iObject->ClassName(), CurrentExceptionText()));
    }
}
