#pragma once
// The observable model object: one recursive lock for every read and change, nested update
// levels that collect change bits, and on closing the outermost level one change message (the
// OR of the bits) posted to every observer and broadcast to every subscriber of its type.
//
// Thread rules:
// - Reads go inside BeginRead/EndRead, changes inside BeginUpdate/EndUpdate, paired on one
//   thread; levels nest on that thread. Setters go through WriteField, which compares, assigns
//   and sets the field's change bit.
// - Observers receive change messages asynchronously on their own queues. Only OnSyncChange
//   runs synchronously, on the changing thread with the lock held: it must not wait for a
//   thread that may need this object.
// - Message handlers of the object run under its lock, taken in MESSAGE_LOCK_TIMEOUT slices so
//   that an object going away stops a waiting handler.
#include "classes/model/instance_object.h"
#include "classes/model/observable.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <type_traits>

class IStrings;
class TUpdateObject;

// Synchronous change callback: the object, its ID, its change message and the change bits.
using TSyncChangeEvent =
    std::function<void(TUpdateObject* Sender, TObjectID ObjectID, TMessageType ChangeMessage, std::uint32_t Changes)>;

class IUpdateObject : public virtual IObservable {
public:
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    virtual void BeginUpdate() = 0;
    // False when the lock did not come within iTimeout milliseconds; then no EndUpdate.
    virtual bool BeginUpdateWithTimeout(std::uint32_t iTimeout) = 0;
    virtual void EndUpdate() = 0;
    // A change message (bit 27) although no field changed.
    virtual void ForceChange() = 0;
    // Uses iValue (an owner's mutex) as the object's lock; null gives a new private one.
    virtual void SetSharedLock(Ref<IMutex> iValue) = 0;
    // Advances once per effective change; wraps from 2147483647 to 0.
    virtual int GetUpdateState() = 0;
    virtual TMessageHandle GetMessageHandle() const = 0;
    // Name/value data shared by all users of the object, never persisted or notified.
    virtual Ref<IStrings> GetTempData() = 0;
    virtual Ref<IInterface> GetOwner() = 0;
    virtual void SetOwner(IInterface* iValue) = 0;
    virtual QString GetObjectClassID() const = 0;
    virtual QString GetObjectClassDescription() const = 0;
    virtual QString GetObjectClassColor() const = 0;
    virtual TMessageType GetChangeMessage() const = 0;
    virtual TSyncChangeEvent GetOnSyncChange() = 0;
    virtual void SetOnSyncChange(TSyncChangeEvent iValue) = 0;
};

class TUpdateObjectClassConfig : public TInstanceObjectClassConfig {
public:
    using TInstanceObjectClassConfig::TInstanceObjectClassConfig;

    // MSG_NONE: the class sends no change message.
    TMessageType ChangeMessage = MSG_CHANGE;

protected:
    void ApplyAttribute(const TCustomAttribute& A) override;
};

class TUpdateObject : public TInstanceObject, public virtual IUpdateObject {
    SENDALON_CLASS(TUpdateObject, TInstanceObject)
public:
    // Change bits of the framework; every class defines the others for its own fields.
    static constexpr std::uint32_t CHANGE_OWNER = 0x04000000;   // bit 26: SetOwner
    static constexpr std::uint32_t CHANGE_FORCED = 0x08000000;  // bit 27: ForceChange

    static void DeclareClass(TClassDecl& c);

    explicit TUpdateObject(IInstanceData* iInstance);

    // IObservable
    void AddObserver(TMessageHandle iHandle) override;
    void RemoveObserver(TMessageHandle iHandle) override;
    TObjectID GetObjectID() const override { return TInstanceObject::GetObjectID(); }

    // IUpdateObject
    void BeginRead() override;
    // BeginRead that gives up after iTimeout milliseconds (0: only when free now); false: no
    // EndRead. For readers that must not wait, such as the GUI thread.
    bool TryBeginRead(std::uint32_t iTimeout);
    void EndRead() override;
    void BeginUpdate() override;
    bool BeginUpdateWithTimeout(std::uint32_t iTimeout) override;
    // Closes one level. The outermost runs the notification step: DoEndUpdate, merging the
    // batch's deferred bits when the message being handled is the last of its batch,
    // DoQueryChanged, IncUpdateState, DoNotifyChange. Whatever that step throws, the level and
    // the lock are released before the exception goes on; bits not yet notified stay for the
    // next outermost EndUpdate.
    void EndUpdate() override;
    void ForceChange() override;
    void SetSharedLock(Ref<IMutex> iValue) override;
    int GetUpdateState() override;
    TMessageHandle GetMessageHandle() const override { return TInstanceObject::GetMessageHandle(); }
    Ref<IStrings> GetTempData() override;
    Ref<IInterface> GetOwner() override;
    // The owner is held without a reference: it outlives the object or clears itself first.
    void SetOwner(IInterface* iValue) override;
    QString GetObjectClassID() const override { return TInstanceObject::GetObjectClassID(); }
    QString GetObjectClassDescription() const override { return TInstanceObject::GetObjectClassDescription(); }
    QString GetObjectClassColor() const override { return TInstanceObject::GetObjectClassColor(); }
    TMessageType GetChangeMessage() const override { return fChangeMessage; }
    TSyncChangeEvent GetOnSyncChange() override;
    void SetOnSyncChange(TSyncChangeEvent iValue) override;

    const TUpdateObjectClassConfig& UpdateClassConfig() const noexcept;
    // The observer handles in the order added. Any thread.
    std::vector<TMessageHandle> Observers() const { return fObservers.Handles(); }

    // Under the object's lock: no change notification and no message handling from now on.
    void SetDeletingFlag();

protected:
    ~TUpdateObject() override;

    virtual void SetMutex(Ref<IMutex> iValue);
    // Changed arrives preset from bit 27; the base also sets it when any bit is set.
    virtual void DoQueryChanged(bool& ioChanged);
    // The change message to observers and subscribers, then OnSyncChange.
    virtual void DoNotifyChange();
    virtual void IncUpdateState();
    // When the outermost level opens / first when it closes.
    virtual void DoBeginUpdate();
    virtual void DoEndUpdate();

    bool LockForMessage() override;
    void UnlockAfterMessage() override;
    void HandleMessageEx(const TMessageRec& iMessage, int iRemaining, bool iIsLast) override;

    // Posting through the instance's dispatcher; false when the queue no longer exists.
    bool PostMessageTo(TMessageHandle iHandle, const TMessageRec& iMessage);
    bool PostMessageTo(TMessageHandle iHandle, TMessageType iMessageType, const TVariantArray& iData,
                       const Ref<IInterface>& iExtData);
    void PostMessageDelayed(TMessageHandle iHandle, int iDelay, const TMessageRec& iMessage);
    void PostDataMessageDelayed(TMessageHandle iHandle, int iDelay, TMessageType iMessageType,
                                const TVariantArray& iData, const Ref<IInterface>& iExtData);
    void PostInterfaceMessageDelayed(TMessageHandle iHandle, int iDelay, TMessageType iMessageType,
                                     const Ref<IInterface>& iExtData);

    // A message from this object to every observer, then to every subscriber of its type;
    // not even built when nobody could receive it (see MayBeHeard).
    void NotifyObservers(TMessageType iMessageType, const TVariantArray& iData, const Ref<IInterface>& iExtData);
    void NotifyObserversWithInterface(TMessageType iMessageType, const Ref<IInterface>& iExtData);
    // The same with a copy of a record as payload (TDataWrapper<T>).
    template <class T>
    void NotifyObservers(TMessageType iMessageType, const T& iData)
    {
        if (!MayBeHeard(iMessageType))
            return;
        DeliverToObservers(TMessageRec(GetObjectID(), iMessageType, Ref<IInterface>(new TDataWrapper<T>(iData))));
    }
    void DeliverToObservers(const TMessageRec& iMessage);
    // Whether a message of iMessageType from this object could reach anybody: an observer, a
    // subscriber of the type or a catch-all queue. Most objects are watched by nobody most of
    // the time (an item being loaded, or leaving a list), and a message costs a timestamp, a
    // record and the broadcast's look-up. Whoever starts listening before the call is seen;
    // whoever starts later could not have received this message either. True when the
    // instance has no dispatcher, so the failure stays where it was.
    bool MayBeHeard(TMessageType iMessageType) const;

    // Locked field access; every property getter and setter goes through these.
    template <class T>
    T ReadField(const T& iField)
    {
        TReadHold hold(*this);
        return iField;
    }
    // Assigns and sets iDetails when the value differs (floating-point values exactly, two
    // NaNs count as equal).
    template <class T>
    void WriteField(T& ioField, const T& iValue, std::uint32_t iDetails)
    {
        TUpdateHold hold(*this);
        if (!FieldEquals(ioField, iValue)) {
            ioField = iValue;
            fChanged |= iDetails;
        }
        hold.Close();
    }
    template <class T>
    void WriteFieldDefault(T& ioField, const T& iValue)
    {
        WriteField(ioField, iValue, fDefaultChangedDetails);
    }
    // Assigns iValue rounded to three decimals (halves to even) when it differs from the field
    // by more than iEpsilon (compared with a hair of slack, so a decimal step of exactly iEpsilon
    // is no change); a NaN differs from every number.
    void SetFloatField(double& ioField, std::uint32_t iDetails, double iValue, double iEpsilon);
    void SetFloatFieldDefault(double& ioField, double iValue, double iEpsilon);

    template <class T>
    static bool FieldEquals(const T& iA, const T& iB)
    {
        if constexpr (std::is_floating_point_v<T>)
            return iA == iB || (std::isnan(iA) && std::isnan(iB));
        else
            return iA == iB;
    }

    // Fields, guarded by the object's lock unless noted.
    int fUpdateCount = 0;
    bool fInUpdateLoop = false;
    std::uint32_t fChanged = 0;
    std::uint32_t fDeferChanged = 0;  // reported at the end of the current message batch
    bool fLastMessageReceived = false;
    TObserverList fObservers;  // its own monitor
    int fUpdateState = 0;
    const TMessageType fChangeMessage;
    Ref<IStrings> fTempData;
    IInterface* fOwner = nullptr;  // weak
    bool fAutoObserveOwner = false;
    std::uint32_t fDefaultChangedDetails = 0xFFFFFFFFu;
    TSyncChangeEvent fOnSyncChange;

private:
    // Holds one read level for a scope.
    class TReadHold {
    public:
        explicit TReadHold(TUpdateObject& iObject) : fObject(iObject) { fObject.BeginRead(); }
        ~TReadHold() { fObject.EndRead(); }
        TReadHold(const TReadHold&) = delete;
        TReadHold& operator=(const TReadHold&) = delete;

    private:
        TUpdateObject& fObject;
    };
    // Holds one update level; Close ends it and lets EndUpdate's failures through, unwinding
    // ends it quietly.
    class TUpdateHold {
    public:
        explicit TUpdateHold(TUpdateObject& iObject) : fObject(&iObject) { iObject.BeginUpdate(); }
        ~TUpdateHold()
        {
            if (fObject)
                fObject->EndUpdateQuietly();
        }
        void Close()
        {
            TUpdateObject* object = std::exchange(fObject, nullptr);
            object->EndUpdate();
        }
        TUpdateHold(const TUpdateHold&) = delete;
        TUpdateHold& operator=(const TUpdateHold&) = delete;

    private:
        TUpdateObject* fObject;
    };

    void RunNotification(bool& oNotifying);
    void EndUpdateQuietly() noexcept;
};

// Scoped read and update levels for users of an update object:
//     { TUpdateScope update(*item); item->SetTitle(...); item->SetArtist(...); }
// sends one change message when the scope ends. The update scope lets a failure of the
// notification through unless the scope ends by an exception already under way.
template <class TObject>
class TReadScope {
public:
    explicit TReadScope(TObject& iObject) : fObject(iObject) { fObject.BeginRead(); }
    ~TReadScope() { fObject.EndRead(); }
    TReadScope(const TReadScope&) = delete;
    TReadScope& operator=(const TReadScope&) = delete;

private:
    TObject& fObject;
};

template <class TObject>
class TUpdateScope {
public:
    explicit TUpdateScope(TObject& iObject) : fObject(iObject), fUncaught(std::uncaught_exceptions())
    {
        fObject.BeginUpdate();
    }
    ~TUpdateScope() noexcept(false)
    {
        if (std::uncaught_exceptions() == fUncaught) {
            fObject.EndUpdate();
            return;
        }
        try {
            fObject.EndUpdate();
        } catch (...) {
        }
    }
    TUpdateScope(const TUpdateScope&) = delete;
    TUpdateScope& operator=(const TUpdateScope&) = delete;

private:
    TObject& fObject;
    const int fUncaught;
};
