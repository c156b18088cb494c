#pragma once
// The root of the model objects: identity, the running instance, the class configuration, a
// message queue of the kind the class declares, message handling under the object's lock,
// named timers and tickers, and optional reference counting.
//
// Creation is two-phase. Create<T>(instance, ...) constructs the object and only then opens
// its queue for delivery (AfterConstruction): a message that reaches the queue while a
// constructor still runs (posted by a base constructor, or by another thread that already
// knows the handle) waits and is handled, in order, once the object is complete. Objects are
// made only this way; a constructor called otherwise throws.
//
// Destruction is routed through the object's queue: an object that loses its last reference
// inside one of its own handlers is destroyed once that handler has returned, and an object
// destroyed from another thread first stops its queue (waiting for a handler in progress), so
// no handler ever runs on a half-destroyed object.
#include "classes/config/parameter_value.h"  // TSetLogicParameterInfo
#include "classes/model/class_attributes.h"
#include "classes/system/exception.h"
#include "classes/model/interface.h"
#include "classes/threads/message_rec.h"
#include "classes/threads/message_types.h"
#include "classes/threads/mutex.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

class IInstanceData;
class IMessageDispatcher;
class TMessageQueue;

// Destroying an object that is still referenced.
SENDALON_EXCEPTION(EInvalidPointer, Exception);

// How long one attempt of a message handler to take its object's lock may wait, in
// milliseconds; the handler tries again until it gets the lock or the object is deleting.
inline constexpr std::uint32_t MESSAGE_LOCK_TIMEOUT = 100;

class IDebugObject : public virtual IInterface {
public:
    // The class name of the object.
    virtual QString GetObjectInfo() = 0;
};

// An immutable copy of one record, carried as the payload (ExtData) of a message. The receiver
// knows T from the message type.
template <class T>
class IDataWrapper : public virtual IInterface {
public:
    virtual T GetData() const = 0;
};

template <class T>
class TDataWrapper final : public TInterfacedObject, public IDataWrapper<T> {
public:
    explicit TDataWrapper(T iData) : fData(std::move(iData)) {}
    T GetData() const override { return fData; }

private:
    const T fData;
};

// One logic-parameter update: the payload of MSG_LOGICENGINE_UPDATEPARAMETER. The framework
// only copies it.
struct TSetLogicParameterInfo {
    QString ID;             // the parameter's path, such as "State/On Air"
    TParameterValue Value;  // the parameter's value, of the kind the parameter declares
};

// ---------------------------------------------------------------------------------------------
// Class configuration

class TInstanceObjectClassConfig : public TDefaultClassConfig {
public:
    using TDefaultClassConfig::TDefaultClassConfig;

    bool IsRefCounted = true;
    TMessageQueueType MessageQueueType = mqtNone;
    bool ObserveLogicEngine = false;

protected:
    void ApplyAttribute(const TCustomAttribute& A) override;
};

// ---------------------------------------------------------------------------------------------
// The factory's view of a class

class IFactoryClass : public virtual IInterface {
public:
    virtual QString GetClassID() = 0;
    virtual QString GetClassDescription() = 0;
    virtual QString GetClassTypeDescription() = 0;
    virtual QString GetClassCategory() = 0;
    virtual std::int32_t GetClassPriority() = 0;
    virtual QString GetClassColor() = 0;
    // Whether the class answers to iID (its ID exactly, or one of its other IDs in any case).
    virtual bool SupportsClassID(const QString& iID) = 0;
    // Prepares the class for iInstance; the factory calls it before creating objects.
    virtual void InitializeClass(IInstanceData* iInstance) = 0;
    // A new object of the class; exceptions of its constructor pass to the caller. A class
    // that is not reference-counted hands the object to the caller, who frees it
    // (FreeInstanceObject).
    virtual Ref<IInterface> CreateInstance(IInstanceData* iInstance) = 0;
};

// Answers the factory from a class configuration.
class TBaseFactoryClassAdapter : public TInterfacedObject, public IFactoryClass {
public:
    explicit TBaseFactoryClassAdapter(const TDefaultClassConfig& iClassConfig) : fClassConfig(iClassConfig) {}

    QString GetClassID() override { return fClassConfig.ID; }
    QString GetClassDescription() override { return fClassConfig.Description; }
    QString GetClassTypeDescription() override { return fClassConfig.TypeDescription; }
    QString GetClassCategory() override { return fClassConfig.Category; }
    std::int32_t GetClassPriority() override { return fClassConfig.Priority; }
    QString GetClassColor() override { return fClassConfig.Color; }
    bool SupportsClassID(const QString& iID) override { return fClassConfig.SupportsClassID(iID); }

protected:
    const TDefaultClassConfig& fClassConfig;
};

// The adapter of instance-object classes: creates objects with the class's creation procedure.
class TInstanceObjectFactoryClassAdapter : public TBaseFactoryClassAdapter {
public:
    explicit TInstanceObjectFactoryClassAdapter(const TClassInfo& iClass);

    void InitializeClass(IInstanceData* iInstance) override;
    // Exception for a class that cannot be made by class ID (an abstract one).
    Ref<IInterface> CreateInstance(IInstanceData* iInstance) override;

protected:
    const TClassInfo& fClass;
};

// The adapter named by the class's FactoryClassAdapterClassAttribute; Exception when none is
// declared along the line.
Ref<IFactoryClass> CreateAdapter(const TClassInfo& iClass);

// Lets the first class of iClasses that answers to iClassID create the object; Exception
// "Unknown class: <ID>" when none does. Callers pass the factory's list for an interface, the
// highest priority first.
Ref<IInterface> FindFactoryClassByID(IInstanceData* iInstance, const QList<Ref<IFactoryClass>>& iClasses,
                                     const QString& iClassID);

// ---------------------------------------------------------------------------------------------
// The instance object

namespace instance_object_detail {
// The object a Create call is constructing on this thread: its class and its memory, so the
// base constructor knows the class it builds and that it is built by Create.
class TConstructionFrame {
public:
    TConstructionFrame(const TClassInfo& iClass, std::size_t iSize);
    ~TConstructionFrame();
    TConstructionFrame(const TConstructionFrame&) = delete;
    TConstructionFrame& operator=(const TConstructionFrame&) = delete;

    void* Memory() const noexcept { return fMemory; }
    // The object now owns the memory.
    void Constructed() noexcept { fConstructed = true; }

private:
    void* fMemory;
    std::size_t fSize;
    std::size_t fDepth;
    bool fConstructed = false;
};
}  // namespace instance_object_detail

class TInstanceObject : public virtual IInterface, public virtual IDebugObject {
    SENDALON_ROOT_CLASS(TInstanceObject)
public:
    // No queue, reference-counted, no logic engine; ID and description the class name.
    static void DeclareClass(TClassDecl& c);
    // The class's preparation before its first object, called by the factory. Descendants
    // that need one declare their own public static InitializeClass; the nearest one counts.
    static void InitializeClass(IInstanceData* iInstance);

    // Only through Create<T> / CreateOwned<T> (Exception otherwise). Throws Exception when
    // the class's queue cannot be made (no dispatcher, no thread).
    explicit TInstanceObject(IInstanceData* iInstance);
    TInstanceObject(const TInstanceObject&) = delete;
    TInstanceObject& operator=(const TInstanceObject&) = delete;

    // Reference counting; both do nothing for a class declared RefCounted(false). Any thread.
    void AddRef() const noexcept override;
    void Release() const noexcept override;
    int RefCount() const noexcept { return fRefCount.load(std::memory_order_relaxed); }
    bool IsRefCounted() const noexcept { return fIsRefCounted; }

    // Frees an object that is not reference-counted (TOwned<T> does it for its owner).
    // EInvalidPointer "Invalid pointer operation." for a counted object that is still
    // referenced. Inside one of the object's own handlers the destruction waits until the
    // handler has returned.
    void Free();

    // Random, positive, fixed for the object's life. Any thread.
    TObjectID GetObjectID() const noexcept { return fObjectID; }
    QString GetObjectClassID() const;
    QString GetObjectClassDescription() const;
    QString GetObjectClassColor() const;
    QString GetObjectInfo() override { return ClassName(); }
    const QString& ClassName() const noexcept;
    const TInstanceObjectClassConfig& ClassConfig() const noexcept { return *fClassConfig; }
    // Taken from the class configuration when the object is made.
    TMessageQueueType GetMessageQueueType() const noexcept;
    IInstanceData* Instance() const noexcept { return fInstance; }

    // The handle of the object's queue; Exception for a class without queue.
    TMessageHandle GetMessageHandle() const;
    // Whether the object has a queue: its class has one and the object is not going away.
    bool HasMessageQueue() const { return MessageQueue() != nullptr; }
    // The object's queue, null for a class without one. Made on first use: most objects (an
    // item's parts, a loaded playlist's items) never receive a message, and a queue costs
    // allocations and a registration with the dispatcher. Once the object is being destroyed
    // no queue is made any more, so this is null for one that never had one.
    TMessageQueue* MessageQueue() const;

    bool IsDeleting() const noexcept { return fDeleting.load(std::memory_order_acquire); }

    // The queue's entry points, on the delivery thread: each takes the object's lock
    // (LockForMessage, retried until it succeeds or the object is deleting), handles, and
    // unlocks, also when the handler throws (the exception goes on to the queue).
    void ProcessMessage(const TMessageRec& iMessage);
    void ProcessMessageEx(const TMessageRec& iMessage, int iRemaining, bool iIsLast);

    // Named tickers: DoTicker(iName) every iInterval milliseconds (at least 1, else
    // Exception) until StopTicker. Starting a running ticker only changes its interval from
    // the next tick on. Exception for a class without queue. Any thread.
    void StartTicker(const QString& iName, int iInterval);
    void StopTicker(const QString& iName);
    bool HasTicker(const QString& iName) const;

    // Creation procedure for the factory: T constructible from the instance alone and not
    // abstract; null otherwise. (Not std::is_constructible: model classes keep their
    // destructors protected, which that trait counts against them.)
    template <class T>
    static TCreateInstanceProc NewInstanceProc() noexcept
    {
        if constexpr (!std::is_abstract_v<T> && requires(IInstanceData* iInstance) { new T(iInstance); })
            return [](IInstanceData* iInstance) -> Ref<IInterface> {
                T* object = Construct<T>(iInstance);
                Ref<IInterface> result(static_cast<IInterface*>(object));
                object->Release();  // the construction reference
                return result;
            };
        else
            return nullptr;
    }

    // Constructs T and opens its queue; the object holds one construction reference (which
    // means nothing for a class that is not counted). Create and CreateOwned build on it.
    template <class T, class... Args>
    static T* Construct(IInstanceData* iInstance, Args&&... iArgs)
    {
        static_assert(std::is_base_of_v<TInstanceObject, T>, "T derives from TInstanceObject");
        static_assert(std::is_same_v<typename T::TThisClass, T>, "T declares SENDALON_CLASS(T, Parent)");
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned model classes are not supported");
        T* object;
        {
            instance_object_detail::TConstructionFrame frame(T::ClassInfo(), sizeof(T));
            object = ::new (frame.Memory()) T(iInstance, std::forward<Args>(iArgs)...);
            frame.Constructed();
        }
        FinishConstruction(object);
        return object;
    }

protected:
    // Only through Release or Free.
    ~TInstanceObject() override;

    // After the most-derived constructor: observes the logic engine when the class asks for
    // it, then starts delivering the queue (first the messages that arrived meanwhile).
    // Descendants that start work here call the inherited one first.
    virtual void AfterConstruction();
    // Before any destructor runs: marks the object deleting and stops its queue, waiting for
    // a handler in progress on another thread. Descendants call the inherited one.
    virtual void BeforeDestruction();

    // The hooks of message handling, called on the delivery thread under the object's lock.
    virtual bool LockForMessage();
    virtual void UnlockAfterMessage();
    // Timers, tickers and logic-parameter updates; descendants call the inherited handler for
    // the types they do not handle themselves.
    virtual void HandleMessage(const TMessageRec& iMessage);
    virtual void HandleMessageEx(const TMessageRec& iMessage, int iRemaining, bool iIsLast);
    virtual void DoMessageBatchEnd();
    virtual void DoLogicParameterUpdate(const TSetLogicParameterInfo& iInfo);
    virtual void DoTimer(const QString& iName);
    virtual void DoTicker(const QString& iName);

    // The instance's dispatcher; Exception when the instance has none.
    IMessageDispatcher& Dispatcher() const;

    // The object's recursive mutex, or the one it shares with its owner. Lock returns false
    // when iTimeout milliseconds passed first (INFINITE_TIMEOUT: no limit). A lock taken
    // while the mutex is being replaced ends up on the new one.
    bool LockObjectMutex(std::uint32_t iTimeout);
    void UnlockObjectMutex();
    Ref<IMutex> ObjectMutex() const;
    // Replaces the mutex: waits for the current one, switches, releases the old one. The old
    // mutex lives on with the object for threads that still wait on it. Exception when the
    // calling thread holds the object's current mutex.
    void ReplaceObjectMutex(Ref<IMutex> iValue);

    IInstanceData* const fInstance;
    std::atomic<bool> fDeleting{false};

private:
    struct TState;

    static void FinishConstruction(TInstanceObject* iObject);
    void DestroyObject() noexcept;
    void DestroyNow() noexcept;
    std::unique_ptr<TMessageQueue> NewMessageQueue() const;
    TMessageQueue* ExistingMessageQueue() const noexcept { return fMessageQueue.load(std::memory_order_acquire); }
    // The object's private state and mutex, made on first use (see MessageQueue).
    TState& State() const;
    IMutex* CurrentMutex() const;
    void StartDelivery();
    void DeliverMessage(const TMessageRec& iMessage, int iRemaining, bool iIsLast);
    void DeliverOne(const TMessageRec& iMessage, int iRemaining, bool iIsLast);
    void ReportReplayedException(const TMessageRec& iMessage);
    bool AcquireForMessage();

    const TClassInfo& fClassInfo;
    const TInstanceObjectClassConfig* const fClassConfig;
    const bool fIsRefCounted;
    mutable std::atomic<int> fRefCount{1};  // the construction reference
    const TObjectID fObjectID;
    mutable std::atomic<TState*> fState{nullptr};  // owned
    mutable std::atomic<IMutex*> fMutex{nullptr};  // holds one reference
    std::atomic<bool> fStarted{false};
    std::atomic<bool> fHasPending{false};
    mutable std::atomic<TMessageQueue*> fMessageQueue{nullptr};  // owned; stopped before the rest goes
};

// While it lives, the next object made on this thread by a Create call outside any other
// object's construction takes iMutex as its lock from the start (null: it makes its own on first
// use, as usual). For an owner making a part that it will hand its own lock anyway, such as a
// list loading the items it owns: the part neither makes a lock of its own nor has to be moved
// off it. Only that one object: what its constructor makes, and what is made after it, are not
// touched.
class TConstructionLockScope {
public:
    explicit TConstructionLockScope(IMutex* iMutex);
    ~TConstructionLockScope();
    TConstructionLockScope(const TConstructionLockScope&) = delete;
    TConstructionLockScope& operator=(const TConstructionLockScope&) = delete;

private:
    IMutex* const fOuterMutex;
    const std::size_t fOuterDepth;
};

// Frees the object behind iObject when it is an instance object that is not counted (see
// TInstanceObject::Free); nothing for null.
void FreeInstanceObject(IInterface* iObject);

// Frees an owned instance object; a failure goes to the debug output.
struct TInstanceObjectFree {
    void operator()(TInstanceObject* iObject) const noexcept;
};
template <class T>
using TOwned = std::unique_ptr<T, TInstanceObjectFree>;

namespace instance_object_detail {
[[noreturn]] void ThrowCountingMismatch(const TClassInfo& iClass, bool iIsRefCounted);
template <class T>
bool ClassIsRefCounted()
{
    return GetClassConfigAs<TInstanceObjectClassConfig>(T::ClassInfo()).IsRefCounted;
}
}  // namespace instance_object_detail

// A new object of a reference-counted class T for iInstance; the result holds the first
// reference. Exception for a class declared RefCounted(false) (use CreateOwned) and whatever
// T's constructor throws.
template <class T, class... Args>
Ref<T> Create(IInstanceData* iInstance, Args&&... iArgs)
{
    if (!instance_object_detail::ClassIsRefCounted<T>())
        instance_object_detail::ThrowCountingMismatch(T::ClassInfo(), false);
    T* object = TInstanceObject::Construct<T>(iInstance, std::forward<Args>(iArgs)...);
    Ref<T> result(object);
    object->Release();  // the construction reference
    return result;
}

// A new object of a class declared RefCounted(false), owned by the result.
template <class T, class... Args>
TOwned<T> CreateOwned(IInstanceData* iInstance, Args&&... iArgs)
{
    if (instance_object_detail::ClassIsRefCounted<T>())
        instance_object_detail::ThrowCountingMismatch(T::ClassInfo(), true);
    return TOwned<T>(TInstanceObject::Construct<T>(iInstance, std::forward<Args>(iArgs)...));
}
