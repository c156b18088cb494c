/*
 * Gathers the change messages of items and metadata into one set of bits per object and forwards
 * each set as a single message. HandleMessageEx sorts a message by type and queues its bits;
 * DoNotifyChange empties both pending sets once fBroadcastPending is up. The insert and delete
 * hooks keep two ID maps in step with the list or, in a bulk change, mark them stale for
 * EnsureIDMaps to rebuild at the next lookup. Metadata changes are stored under the item's ID, so
 * a message that names only the metadata is translated through the metadata map first.
 */
#include "classes/lists/observable_list.h"

#include "classes/model/interface_cast.h"
#include "classes/texts/value_text.h"

#include <algorithm>

namespace {

std::uint32_t OrOf(const TObjectChangesArray& iChanges)
{
    std::uint32_t result = 0;
    for (const TObjectChanges& change : iChanges)
        result |= change.ChangedDetails;
    return result;
}

// Called while the list is being constructed, so a class set up with an unsuitable configuration
// class fails there and not at its first message.
const TObservableListClassConfig& CheckedObservableConfig(const TInstanceObject& iObject)
{
    if (auto* config = dynamic_cast<const TObservableListClassConfig*>(&iObject.ClassConfig()))
        return *config;
    throw Exception(
        QStringLiteral("The configuration class of %1 does not descend from TObservableListClassConfig").arg(iObject.ClassName()));
}

}  // namespace

namespace {

// Object IDs are random; the multiplication spreads them over all bits: the low half picks the
// slot, the high half is the tag.
std::uint64_t HashOf(TObjectID iObjectID) noexcept
{
    return std::uint64_t(iObjectID) * 0x9E3779B97F4A7C15ull;
}

}  // namespace

void TObjectChangesDict::Add(TObjectID iObjectID, std::uint32_t iDetails)
{
    if (!fIndexed)
        IndexAll();
    IndexedAdd(iObjectID, iDetails);
}

void TObjectChangesDict::Add(TObjectID iObjectID, std::uint32_t iDetails, THint& ioHint)
{
    // A hint counts only if it comes from the current batch and its entry still names this object.
    // A fresh hint has batch 0, a value fBatch does not take, so it falls through and is filled in
    // below.
    if (ioHint.Batch == fBatch && ioHint.Entry != 0 && ioHint.Entry <= fEntries.size() &&
        fEntries[ioHint.Entry - 1].ObjectID == iObjectID) {
        fEntries[ioHint.Entry - 1].ChangedDetails |= iDetails;
        return;
    }
    // Once the table is in use, a new entry has to go into it as well; otherwise a later Add
    // without a hint would miss it and make a second entry for the same object.
    if (fIndexed) {
        ioHint = {fBatch, IndexedAdd(iObjectID, iDetails)};
        return;
    }
    // Only hinted entries so far, each object with its own hint: this one is new.
    fEntries.push_back({iObjectID, iDetails});
    ioHint = {fBatch, std::uint32_t(fEntries.size())};
}

void TObjectChangesDict::IndexAll()
{
    fIndexed = true;
    // Free slots are kept clear, so an empty table needs no work; hinted entries go in now.
    if (fEntries.empty() && !fSlots.empty())
        return;
    // Grow writes fSlotOfEntry by index, so it needs one element for each hinted entry beforehand.
    fSlotOfEntry.resize(fEntries.size());
    Grow();
}

std::uint32_t TObjectChangesDict::IndexedAdd(TObjectID iObjectID, std::uint32_t iDetails)
{
    // Counts the entry that may be added. With 64 slots the 32nd entry still fits (2 * 32 = 64);
    // for the 33rd, 66 exceeds 64 and Grow doubles the table to 128. At least half the slots thus
    // stay free, which is what ends the probe loop below.
    if (2 * (fEntries.size() + 1) > fSlots.size())
        Grow();
    const std::size_t mask = fSlots.size() - 1;
    const std::uint64_t hash = HashOf(iObjectID);
    const auto tag = std::uint32_t(hash >> 32);
    std::size_t slot = std::size_t(hash) & mask;
    for (;; slot = (slot + 1) & mask) {
        const TSlot& probe = fSlots[slot];
        if (probe.Entry == 0)
            break;
        if (probe.Tag == tag && fEntries[probe.Entry - 1].ObjectID == iObjectID) {
            fEntries[probe.Entry - 1].ChangedDetails |= iDetails;
            return probe.Entry;
        }
    }
    fEntries.push_back({iObjectID, iDetails});
    fSlotOfEntry.push_back(std::uint32_t(slot));
    fSlots[slot] = TSlot{std::uint32_t(fEntries.size()), tag};
    return std::uint32_t(fEntries.size());
}

// Rebuilds the table over every entry; twice as large when it is too full for one more.
void TObjectChangesDict::Grow()
{
    // Starting at 64 and only doubling keeps the size a power of two, so that size - 1 works as a
    // bit mask. The table does not shrink here.
    std::size_t size = std::max<std::size_t>(64, fSlots.size());
    while (2 * (fEntries.size() + 1) > size)
        size *= 2;
    fSlots.assign(size, TSlot{});
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < fEntries.size(); ++i) {
        const std::uint64_t hash = HashOf(fEntries[i].ObjectID);
        std::size_t slot = std::size_t(hash) & mask;
        // No IDs are compared: the entries are taken to be of different objects, so the first free
        // slot will do. This is why two hints for one object ID are not allowed.
        while (fSlots[slot].Entry != 0)
            slot = (slot + 1) & mask;
        fSlots[slot] = TSlot{std::uint32_t(i + 1), std::uint32_t(hash >> 32)};
        fSlotOfEntry[i] = std::uint32_t(slot);
    }
}

void TObjectChangesDict::Clear() noexcept
{
    // Only the slots in use: a table that once held a whole long list is cleared as fast as
    // the few entries of a small batch.
    if (fIndexed)
        for (const std::uint32_t slot : fSlotOfEntry)
            fSlots[slot] = TSlot{};
    fEntries.clear();
    fSlotOfEntry.clear();
    fIndexed = false;
    // A new batch number voids the hints of the finished batch without visiting their holders. On
    // wrap-around 0 is skipped, because fresh hints carry it.
    if (++fBatch == 0)
        fBatch = 1;
}

// The OR is taken from fChanges because iChanges has been moved from by then. This relies on
// fChanges being declared before fAllChangedDetails.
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

// Walks the list from the front, because the ID maps hold no positions. Unlike FindByID, its cost
// grows with the length of the list.
int TObservableList::IndexOfID(TObjectID iID)
{
    TReadScope read(*this);
    const int count = ItemCount();
    for (int i = 0; i < count; ++i)
        if (auto* observable = dynamic_cast<IObservable*>(ItemAt(i)); observable && observable->GetObjectID() == iID)
            return i;
    return -1;
}

void TObservableList::EnsureIDMaps()
{
    if (!fIDMapsStale)
        return;
    fItemIDMap.Clear();
    fMetadataIDMap.clear();
    const int count = ItemCount();
    fItemIDMap.Reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        auto* item = InterfaceCast<IObservable>(ItemAt(i));
        if (!item)
            continue;
        const TObjectID itemID = item->GetObjectID();
        // An item at two positions meets the same entry twice and ends with Count 2, the number
        // DoAfterDelete later counts down.
        TItemEntry& entry = fItemIDMap.FindOrAdd(std::uint64_t(itemID));
        entry.Item = item;
        ++entry.Count;
        if (auto* metadata = InterfaceCast<IObservable>(MetadataAt(i)))
            fMetadataIDMap.insert(metadata->GetObjectID(), itemID);
    }
    fIDMapsStale = false;
}

Ref<IObservable> TObservableList::FindByID(TObjectID iID)
{
    TReadScope read(*this);
    EnsureIDMaps();
    const TItemEntry* found = fItemIDMap.Find(std::uint64_t(iID));
    return found ? Ref<IObservable>(found->Item) : Ref<IObservable>();
}

Ref<IObservable> TObservableList::FindByMetadataID(TObjectID iID)
{
    TReadScope read(*this);
    EnsureIDMaps();
    const auto found = fMetadataIDMap.constFind(iID);
    if (found == fMetadataIDMap.constEnd())
        return nullptr;
    // Goes from metadata ID to item ID to item. FindByID opens its own read scope inside this one,
    // so read scopes have to nest.
    return FindByID(*found);
}

void TObservableList::DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    if (!InterfaceCast<IObservable>(iItem))
        throw EIntfCastError(QStringLiteral("Interface not supported"));
    TBaseList::DoBeforeInsert(iItem, iMetadata, iIndex);
}

void TObservableList::DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TBaseList::DoAfterInsert(iItem, iMetadata, iIndex);
    // Once stale, the maps are left alone even after the bulk change has ended: EnsureIDMaps
    // clears and refills both, so single updates before that would be lost work.
    if (InBulkChange())
        fIDMapsStale = true;
    if (fIDMapsStale)
        return;
    auto* item = InterfaceCast<IObservable>(iItem);
    if (!item)
        return;  // refused before it entered, unless a descendant skipped that check
    const TObjectID itemID = item->GetObjectID();
    TItemEntry& entry = fItemIDMap.FindOrAdd(std::uint64_t(itemID));
    entry.Item = item;
    ++entry.Count;
    if (auto* metadata = InterfaceCast<IObservable>(iMetadata))
        fMetadataIDMap.insert(metadata->GetObjectID(), itemID);
}

void TObservableList::DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TBaseList::DoAfterDelete(iItem, iMetadata, iIndex);
    if (InBulkChange())
        fIDMapsStale = true;
    if (fIDMapsStale)
        return;
    if (auto* item = InterfaceCast<IObservable>(iItem)) {
        const auto key = std::uint64_t(item->GetObjectID());
        // An item held twice stays findable until its last copy goes.
        TItemEntry* found = fItemIDMap.Find(key);
        if (found && --found->Count <= 0)
            fItemIDMap.Erase(key);
    }
    // Removed without a count: this mapping goes with its metadata, while the item's entry may
    // stay for another copy.
    if (auto* metadata = InterfaceCast<IObservable>(iMetadata))
        fMetadataIDMap.remove(metadata->GetObjectID());
}

void TObservableList::ReserveItems(int iCount)
{
    TBaseList::ReserveItems(iCount);
    // Skipped while the maps are stale or about to become so, since EnsureIDMaps reserves for the
    // full count when it rebuilds them.
    if (iCount > 0 && !InBulkChange() && !fIDMapsStale)
        fItemIDMap.Reserve(std::size_t(iCount));
}

void TObservableList::QueueItemChange(TObjectID iObjectID, std::uint32_t iDetails)
{
    fPendingItemChanges.Add(iObjectID, iDetails);
    fDeferChanged |= ctItemChange;
}

void TObservableList::QueueMetadataChange(TObjectID iMetadataID, std::uint32_t iDetails, bool iBroadcast)
{
    // A bulk change may have left the maps stale, and the lookup would then miss new metadata.
    // Metadata that left the list before its message was handled is not found, and its change is
    // dropped.
    EnsureIDMaps();
    const auto found = fMetadataIDMap.constFind(iMetadataID);
    if (found != fMetadataIDMap.constEnd())
        QueueItemMetadataChange(*found, iDetails, iBroadcast);
}

void TObservableList::QueueItemMetadataChange(TObjectID iItemID, std::uint32_t iDetails, bool iBroadcast)
{
    // Both ways may be mixed within a batch: the first Add without a hint moves the hinted entries
    // into the table, so an object keeps one entry.
    if (fMetadataHint)
        fPendingMetadataChanges.Add(iItemID, iDetails, *fMetadataHint);
    else
        fPendingMetadataChanges.Add(iItemID, iDetails);
    // Only raised here: a false argument must not lower a flag that an earlier change has set.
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
    // Other message types end here, but the flag is already set, so an unrelated message at the
    // end of a batch still releases what the earlier ones queued. If both received types are
    // configured alike, the message counts as an item change.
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
    // Lowered before anything is sent, so a further notification forwards nothing until the flag
    // is raised again.
    fBroadcastPending = false;
    const auto forward = [this](TObjectChangesDict& ioPending, TMessageType iType) {
        if (ioPending.IsEmpty())
            return;
        // The payload gets its own copy of the entries, so the set can be cleared before observers
        // hear of it. Messages from one item with bits 0x1, 0x4 and 0x1 arrive as one entry with
        // 0x5.
        Ref<IInterface> payload(new TObjectsChangeMessagePayload(ioPending.ToChangesArray()));
        ioPending.Clear();
        // MSG_NONE turns off forwarding for this kind. The set has been cleared all the same, or
        // it would grow from batch to batch.
        if (iType != MSG_NONE)
            NotifyObserversWithInterface(iType, payload);
    };
    forward(fPendingItemChanges, fObservableListClassConfig->ForwardedItemChangeMessage);
    forward(fPendingMetadataChanges, fObservableListClassConfig->ForwardedMetadataChangeMessage);
}
