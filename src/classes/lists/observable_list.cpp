#include "classes/lists/observable_list.h"

#include "classes/texts/value_text.h"

namespace {

std::uint32_t OrOf(const TObjectChangesArray& iChanges)
{
    std::uint32_t result = 0;
    for (const TObjectChanges& change : iChanges)
        result |= change.ChangedDetails;
    return result;
}

const TObservableListClassConfig& CheckedObservableConfig(const TInstanceObject& iObject)
{
    if (auto* config = dynamic_cast<const TObservableListClassConfig*>(&iObject.ClassConfig()))
        return *config;
    throw Exception(
        QStringLiteral("The configuration class of %1 does not descend from TObservableListClassConfig").arg(iObject.ClassName()));
}

}  // namespace

TObjectChangesArray TObjectChangesDict::ToChangesArray() const
{
    TObjectChangesArray result;
    result.reserve(std::size_t(fChanges.size()));
    for (auto it = fChanges.constBegin(); it != fChanges.constEnd(); ++it)
        result.push_back({it.key(), it.value()});
    return result;
}

TObjectsChangeMessagePayload::TObjectsChangeMessagePayload(TObjectChangesArray iChanges)
    : fChanges(std::move(iChanges)), fAllChangedDetails(OrOf(fChanges))
{
}

void TObservableListClassConfig::ApplyAttribute(const TCustomAttribute& A)
{
    TBaseListClassConfig::ApplyAttribute(A);
    if (auto* received = dynamic_cast<const ReceivedItemChangeMessageAttribute*>(&A))
        ReceivedItemChangeMessage = received->fValue;
    else if (auto* forwarded = dynamic_cast<const ForwardedItemChangeMessageAttribute*>(&A))
        ForwardedItemChangeMessage = forwarded->fValue;
    else if (auto* receivedMetadata = dynamic_cast<const ReceivedMetadataChangeMessageAttribute*>(&A))
        ReceivedMetadataChangeMessage = receivedMetadata->fValue;
    else if (auto* forwardedMetadata = dynamic_cast<const ForwardedMetadataChangeMessageAttribute*>(&A))
        ForwardedMetadataChangeMessage = forwardedMetadata->fValue;
}

void TObservableList::DeclareClass(TClassDecl& c)
{
    c.ConfigClass<TObservableListClassConfig>();
}

TObservableList::TObservableList(IInstanceData* iInstance)
    : TBaseList(iInstance), fObservableListClassConfig(&CheckedObservableConfig(*this))
{
}

TObservableList::~TObservableList() = default;

TMessageType TObservableList::GetItemChangeMessage()
{
    return fObservableListClassConfig->ForwardedItemChangeMessage;
}

TMessageType TObservableList::GetMetadataChangeMessage()
{
    return fObservableListClassConfig->ForwardedMetadataChangeMessage;
}

int TObservableList::IndexOfID(TObjectID iID)
{
    TReadScope read(*this);
    const int count = ItemCount();
    for (int i = 0; i < count; ++i)
        if (auto* observable = dynamic_cast<IObservable*>(ItemAt(i)); observable && observable->GetObjectID() == iID)
            return i;
    return -1;
}

Ref<IObservable> TObservableList::FindByID(TObjectID iID)
{
    TReadScope read(*this);
    const auto found = fItemIDMap.constFind(iID);
    return found == fItemIDMap.constEnd() ? Ref<IObservable>() : found->Item;
}

Ref<IObservable> TObservableList::FindByMetadataID(TObjectID iID)
{
    TReadScope read(*this);
    const auto found = fMetadataIDMap.constFind(iID);
    if (found == fMetadataIDMap.constEnd())
        return nullptr;
    return FindByID(*found);
}

void TObservableList::DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    if (!dynamic_cast<IObservable*>(iItem))
        throw EIntfCastError(QStringLiteral("Interface not supported"));
    TBaseList::DoBeforeInsert(iItem, iMetadata, iIndex);
}

void TObservableList::DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TBaseList::DoAfterInsert(iItem, iMetadata, iIndex);
    auto* item = dynamic_cast<IObservable*>(iItem);
    if (!item)
        return;  // refused before it entered, unless a descendant skipped that check
    const TObjectID itemID = item->GetObjectID();
    TItemEntry& entry = fItemIDMap[itemID];
    entry.Item = Ref<IObservable>(item);
    ++entry.Count;
    if (auto* metadata = dynamic_cast<IObservable*>(iMetadata))
        fMetadataIDMap.insert(metadata->GetObjectID(), itemID);
}

void TObservableList::DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TBaseList::DoAfterDelete(iItem, iMetadata, iIndex);
    if (auto* item = dynamic_cast<IObservable*>(iItem)) {
        const auto found = fItemIDMap.find(item->GetObjectID());
        // An item held twice stays findable until its last copy goes.
        if (found != fItemIDMap.end() && --found->Count <= 0)
            fItemIDMap.erase(found);
    }
    if (auto* metadata = dynamic_cast<IObservable*>(iMetadata))
        fMetadataIDMap.remove(metadata->GetObjectID());
}

void TObservableList::QueueItemChange(TObjectID iObjectID, std::uint32_t iDetails)
{
    fPendingItemChanges.Add(iObjectID, iDetails);
    fDeferChanged |= ctItemChange;
}

void TObservableList::QueueMetadataChange(TObjectID iMetadataID, std::uint32_t iDetails, bool iBroadcast)
{
    const auto found = fMetadataIDMap.constFind(iMetadataID);
    if (found == fMetadataIDMap.constEnd())
        return;
    fPendingMetadataChanges.Add(*found, iDetails);
    if (iBroadcast)
        fBroadcastPending = true;
    fDeferChanged |= ctMetadataChange;
}

void TObservableList::HandleMessageEx(const TMessageRec& iMessage, int iRemaining, bool iIsLast)
{
    TBaseList::HandleMessageEx(iMessage, iRemaining, iIsLast);
    // Set first: a faulty message must not hold back what the batch gathered.
    fBroadcastPending = iIsLast;
    const TObservableListClassConfig& config = *fObservableListClassConfig;
    const bool isItem = iMessage.MessageType == config.ReceivedItemChangeMessage;
    if (!isItem && iMessage.MessageType != config.ReceivedMetadataChangeMessage)
        return;
    if (iMessage.Data.isEmpty())
        throw ERangeError(QStringLiteral("Range check error"));
    const std::uint32_t details = iMessage.Data.at(0).toUInt();
    if (isItem)
        QueueItemChange(iMessage.Sender, details);
    else
        QueueMetadataChange(iMessage.Sender, details, false);
}

void TObservableList::DoNotifyChange()
{
    TBaseList::DoNotifyChange();
    if (!fBroadcastPending)
        return;
    fBroadcastPending = false;
    const auto forward = [this](TObjectChangesDict& ioPending, TMessageType iType) {
        if (ioPending.IsEmpty())
            return;
        Ref<IInterface> payload(new TObjectsChangeMessagePayload(ioPending.ToChangesArray()));
        ioPending.Clear();
        if (iType != MSG_NONE)
            NotifyObserversWithInterface(iType, payload);
    };
    forward(fPendingItemChanges, fObservableListClassConfig->ForwardedItemChangeMessage);
    forward(fPendingMetadataChanges, fObservableListClassConfig->ForwardedMetadataChangeMessage);
}
