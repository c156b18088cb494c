/*
 * Gives an instance object a lock with nested update levels and turns the changes made inside them
 * into one notification. Beginning an update takes the lock and raises fUpdateCount; code holding
 * an update sets bits in fChanged; the outermost EndUpdate runs the hooks, advances the update
 * state and reports the bits to observer queues, to the dispatcher's broadcast and to the
 * synchronous callback, all before the lock is released. Message handling uses the same levels,
 * with bits in fDeferChanged held back until the last message. Each successful begin needs one
 * matching end.
 */
#include "classes/model/update_object.h"

#include "classes/system/debug_output.h"
#include "classes/model/instance_data.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/strings.h"

#include <climits>

void TUpdateObjectClassConfig::ApplyAttribute(const TCustomAttribute& A)
{
    TInstanceObjectClassConfig::ApplyAttribute(A);
    // Attributes of other kinds fall through here, having been offered to the base class already.
    if (auto* changeMessage = dynamic_cast<const ChangeMessageAttribute*>(&A))
        ChangeMessage = changeMessage->fValue;
}

void TUpdateObject::DeclareClass(TClassDecl& c)
{
    c.ConfigClass<TUpdateObjectClassConfig>();
}

namespace {

// Called from the constructor's initializer list, so a class with an unsuitable configuration
// yields no object, and the unchecked static_cast in UpdateClassConfig holds for every object that
// exists.
const TUpdateObjectClassConfig& CheckedUpdateConfig(const TInstanceObjectClassConfig& iConfig)
{
    auto* config = ClassConfigCast<TUpdateObjectClassConfig>(iConfig);
    if (!config)
        throw Exception(QStringLiteral("The configuration class of %1 does not descend from TUpdateObjectClassConfig")
                            .arg(iConfig.Class().Name()));
    return *config;
}

}  // namespace

TUpdateObject::TUpdateObject(IInstanceData* iInstance)
    : TInstanceObject(iInstance), fChangeMessage(CheckedUpdateConfig(ClassConfig()).ChangeMessage)
{
}

TUpdateObject::~TUpdateObject() = default;

const TUpdateObjectClassConfig& TUpdateObject::UpdateClassConfig() const noexcept
{
    // The configuration class of every update-object class descends from this one (checked
    // when the class's first object is made).
    return static_cast<const TUpdateObjectClassConfig&>(ClassConfig());
}

// ---------------------------------------------------------------------------------------------
// Locking and the update levels

void TUpdateObject::BeginRead()
{
    LockObjectMutex(INFINITE_TIMEOUT);
}

bool TUpdateObject::TryBeginRead(std::uint32_t iTimeout)
{
    // After false the lock is not held, so EndRead must not follow.
    return LockObjectMutex(iTimeout);
}

void TUpdateObject::EndRead()
{
    UnlockObjectMutex();
}

void TUpdateObject::BeginUpdate()
{
    BeginUpdateWithTimeout(INFINITE_TIMEOUT);
}

// Every level takes the lock again, not just the first, and EndUpdate releases it once per level.
// DoBeginUpdate runs only on the step from 0 to 1. When this returns false or throws, neither
// count nor lock is kept, and the caller must not call EndUpdate.
bool TUpdateObject::BeginUpdateWithTimeout(std::uint32_t iTimeout)
{
    if (!LockObjectMutex(iTimeout))
        return false;
    if (fUpdateCount++ == 0) {
        try {
            DoBeginUpdate();
        } catch (...) {
            --fUpdateCount;
            UnlockObjectMutex();
            throw;
        }
    }
    return true;
}

void TUpdateObject::EndUpdate()
{
    if (fUpdateCount <= 0) {
        // An EndUpdate without its BeginUpdate would unlock a lock this thread may not hold.
        DebugOutput(QStringLiteral("%1: EndUpdate without BeginUpdate ignored").arg(ClassName()));
        return;
    }
    // Only the outermost level notifies: with two nested updates the first EndUpdate sees a count
    // of 2 and just lowers it, the second sees 1 and runs the notification. The count stays at 1
    // meanwhile, so a balanced update inside a hook goes 1, 2, 1 and starts no second
    // notification.
    if (!fInUpdateLoop && !IsDeleting() && fUpdateCount == 1) {
        fInUpdateLoop = true;
        bool notifying = false;
        try {
            RunNotification(notifying);
        } catch (...) {
            // What was handed to observers is not handed again; what never got that far is
            // reported by the next outermost EndUpdate.
            if (notifying)
                fChanged = 0;
            fInUpdateLoop = false;
            --fUpdateCount;
            UnlockObjectMutex();
            throw;
        }
        fInUpdateLoop = false;
    }
    --fUpdateCount;
    UnlockObjectMutex();
}

// The order matters: DoEndUpdate comes first so that bits it sets still join this notification,
// and the deferred bits are merged before anything looks at fChanged. The update state advances
// before DoNotifyChange, so the synchronous callback already sees the new number.
void TUpdateObject::RunNotification(bool& oNotifying)
{
    DoEndUpdate();
    if (fLastMessageReceived) {
        fChanged |= fDeferChanged;
        fDeferChanged = 0;
        fLastMessageReceived = false;
    }
    bool changed = (fChanged & CHANGE_FORCED) != 0;
    DoQueryChanged(changed);
    if (changed)
        IncUpdateState();
    // Tells EndUpdate's handler which side of the hand-over an exception came from: earlier ones
    // keep fChanged for the next attempt, later ones clear it.
    oNotifying = true;
    DoNotifyChange();
    fChanged = 0;
}

// For callers that cannot let an exception out. EndUpdate has already lowered the count and
// released the lock when it rethrows, so logging is all that is left to do.
void TUpdateObject::EndUpdateQuietly() noexcept
{
    try {
        EndUpdate();
    } catch (...) {
        DebugOutput(QStringLiteral("%1: %2").arg(ClassName(), CurrentExceptionText()));
    }
}

void TUpdateObject::DoQueryChanged(bool& ioChanged)
{
    if (fChanged != 0)
        ioChanged = true;
}

// Wraps from INT_MAX to 0, since signed overflow is undefined. Two states can therefore be
// compared for equality, but a larger number does not prove a later state.
void TUpdateObject::IncUpdateState()
{
    if (fUpdateState < INT_MAX)
        ++fUpdateState;
    else
        fUpdateState = 0;
}

void TUpdateObject::DoNotifyChange()
{
    if (fChanged == 0 || fChangeMessage == MSG_NONE)
        return;
    // Asked first: most objects change unheard (an item being loaded, a list being filled), and
    // the message's data would be made only to be thrown away.
    if (MayBeHeard(fChangeMessage))
        NotifyObservers(fChangeMessage, TVariantArray{QVariant(static_cast<int>(fChanged))}, nullptr);
    // Runs on the thread that ended the update, with the object's lock still held, and whether or
    // not any queue would hear the message.
    if (fOnSyncChange)
        fOnSyncChange(this, GetObjectID(), fChangeMessage, fChanged);
}

// Overrides run under the lock, at the outermost level only. An exception from DoBeginUpdate
// refuses the update.
void TUpdateObject::DoBeginUpdate() {}
void TUpdateObject::DoEndUpdate() {}

void TUpdateObject::ForceChange()
{
    TUpdateHold hold(*this);
    // The bit makes fChanged nonzero, so observers are notified although no field changed.
    fChanged |= CHANGE_FORCED;
    hold.Close();
}

// Null gives the object a new mutex of its own, so that it is never left without one.
void TUpdateObject::SetSharedLock(Ref<IMutex> iValue)
{
    SetMutex(iValue ? std::move(iValue) : NewMutex());
}

void TUpdateObject::SetMutex(Ref<IMutex> iValue)
{
    ReplaceObjectMutex(std::move(iValue));
}

void TUpdateObject::SetDeletingFlag()
{
    // Taking the lock makes this wait for an update running on another thread; outermost EndUpdate
    // calls after it skip the hooks and the notification.
    LockObjectMutex(INFINITE_TIMEOUT);
    fDeleting.store(true, std::memory_order_release);
    UnlockObjectMutex();
}

// ---------------------------------------------------------------------------------------------
// Messages

bool TUpdateObject::LockForMessage()
{
    // A message is handled as one update, so its changes go out together in UnlockAfterMessage.
    // The wait is bounded, and false means the lock was not obtained.
    return BeginUpdateWithTimeout(MESSAGE_LOCK_TIMEOUT);
}

void TUpdateObject::UnlockAfterMessage()
{
    EndUpdate();
}

void TUpdateObject::HandleMessageEx(const TMessageRec& iMessage, int iRemaining, bool iIsLast)
{
    TInstanceObject::HandleMessageEx(iMessage, iRemaining, iIsLast);
    // Read by RunNotification at the end of the update: until a last message has been seen, bits
    // in fDeferChanged stay where they are, so a run of messages can report them once.
    fLastMessageReceived = iIsLast;
}

bool TUpdateObject::PostMessageTo(TMessageHandle iHandle, const TMessageRec& iMessage)
{
    return Dispatcher().PostMessage(iHandle, iMessage);
}

bool TUpdateObject::PostMessageTo(TMessageHandle iHandle, TMessageType iMessageType, const TVariantArray& iData,
                                  const Ref<IInterface>& iExtData)
{
    return Dispatcher().PostMessage(iHandle, GetObjectID(), iMessageType, iData, iExtData);
}

void TUpdateObject::PostMessageDelayed(TMessageHandle iHandle, int iDelay, const TMessageRec& iMessage)
{
    Dispatcher().PostMessageDelayed(iHandle, iDelay, iMessage);
}

void TUpdateObject::PostDataMessageDelayed(TMessageHandle iHandle, int iDelay, TMessageType iMessageType,
                                           const TVariantArray& iData, const Ref<IInterface>& iExtData)
{
    Dispatcher().PostMessageDelayed(iHandle, GetObjectID(), iDelay, iMessageType, iData, iExtData);
}

void TUpdateObject::PostInterfaceMessageDelayed(TMessageHandle iHandle, int iDelay, TMessageType iMessageType,
                                                const Ref<IInterface>& iExtData)
{
    Dispatcher().PostMessageDelayed(iHandle, GetObjectID(), iDelay, iMessageType, iExtData);
}

bool TUpdateObject::MayBeHeard(TMessageType iMessageType) const
{
    if (!fObservers.IsEmpty())
        return true;
    const IMessageDispatcher* dispatcher = fInstance ? fInstance->GetMessageDispatcher() : nullptr;
    // Without a dispatcher to ask, the answer is true: a message is dropped only when it is known
    // that nobody listens.
    return !dispatcher || dispatcher->MayReachSubscribers(iMessageType);
}

void TUpdateObject::NotifyObservers(TMessageType iMessageType, const TVariantArray& iData,
                                    const Ref<IInterface>& iExtData)
{
    if (!MayBeHeard(iMessageType))
        return;
    DeliverToObservers(TMessageRec(GetObjectID(), iMessageType, iData, iExtData));
}

void TUpdateObject::NotifyObserversWithInterface(TMessageType iMessageType, const Ref<IInterface>& iExtData)
{
    if (!MayBeHeard(iMessageType))
        return;
    DeliverToObservers(TMessageRec(GetObjectID(), iMessageType, iExtData));
}

void TUpdateObject::DeliverToObservers(const TMessageRec& iMessage)
{
    IMessageDispatcher& dispatcher = Dispatcher();
    // The object's own observers come first, in the order they were added; queues that no longer
    // exist leave the list during this call.
    fObservers.Post(dispatcher, iMessage);
    dispatcher.BroadcastMessage(iMessage);
}

void TUpdateObject::AddObserver(TMessageHandle iHandle)
{
    fObservers.Add(iHandle);
}

void TUpdateObject::RemoveObserver(TMessageHandle iHandle)
{
    fObservers.Remove(iHandle);
}

// ---------------------------------------------------------------------------------------------
// State

int TUpdateObject::GetUpdateState()
{
    return ReadField(fUpdateState);
}

Ref<IStrings> TUpdateObject::GetTempData()
{
    // An update hold rather than a read hold, because the first call creates the list. No change
    // bit is set, so this alone notifies nobody.
    TUpdateHold hold(*this);
    if (!fTempData)
        fTempData = Ref<IStrings>(new TStringsAdapter());
    Ref<IStrings> result = fTempData;
    hold.Close();
    return result;
}

Ref<IInterface> TUpdateObject::GetOwner()
{
    TReadHold hold(*this);
    return Ref<IInterface>(fOwner);
}

void TUpdateObject::SetOwner(IInterface* iValue)
{
    TUpdateHold hold(*this);
    if (iValue != fOwner) {
        IInterface* old = fOwner;
        // A plain pointer that takes no reference: the owner must outlive this link or be replaced
        // here first, as GetOwner makes a reference from it.
        fOwner = iValue;
        if (fAutoObserveOwner && HasMessageQueue()) {
            // The old owner must still be alive here when owners are observed, because the cast
            // inspects the object. An owner that is null or not observable becomes a null pointer.
            MessageQueue()->EndObserve(dynamic_cast<IObservable*>(old));
            MessageQueue()->BeginObserve(dynamic_cast<IObservable*>(iValue));
        }
        fChanged |= CHANGE_OWNER;
    }
    hold.Close();
}

TSyncChangeEvent TUpdateObject::GetOnSyncChange()
{
    TReadHold hold(*this);
    return fOnSyncChange;
}

void TUpdateObject::SetOnSyncChange(TSyncChangeEvent iValue)
{
    // No change bit: installing a callback is no change of the object.
    TUpdateHold hold(*this);
    fOnSyncChange = std::move(iValue);
    hold.Close();
}

// Stores iValue rounded to three decimals and sets iDetails, if it differs from the field by more
// than iEpsilon. With iEpsilon 0.001, a field of 4.999 ignores 5 but accepts 5.0014, which is
// stored as 5.001. The comparison uses the unrounded value. NaN equals NaN here, and equal
// infinities count as unchanged because their difference is NaN; NaN and infinity are stored
// unrounded.
void TUpdateObject::SetFloatField(double& ioField, std::uint32_t iDetails, double iValue, double iEpsilon)
{
    TUpdateHold hold(*this);
    const bool fieldNaN = std::isnan(ioField);
    const bool valueNaN = std::isnan(iValue);
    // A hair of slack: decimal steps are inexact in binary (5 - 4.999 > 0.001), and a change of
    // exactly iEpsilon is no change.
    const bool differs = fieldNaN != valueNaN || (!fieldNaN && std::fabs(ioField - iValue) > iEpsilon + 1e-9);
    if (differs) {
        double rounded = iValue;
        const double scaled = iValue * 1000.0;
        // Beyond 2^52 every double is whole already; nearbyint rounds halves to even.
        if (std::isfinite(scaled) && std::fabs(scaled) < 4503599627370496.0)
            rounded = std::nearbyint(scaled) / 1000.0;
        ioField = rounded;
        fChanged |= iDetails;
    }
    hold.Close();
}

void TUpdateObject::SetFloatFieldDefault(double& ioField, double iValue, double iEpsilon)
{
    SetFloatField(ioField, fDefaultChangedDetails, iValue, iEpsilon);
}
