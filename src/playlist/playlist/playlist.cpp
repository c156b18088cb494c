/*
 * Keeps items together with the metadata of their positions and times the list again as an update
 * ends. Inserts, deletes and item changes only mark copied figures as out of date. IncUpdateState
 * then runs AutoMix when it is due and DoCalculateTiming, in which TimingRows refreshes the marked
 * figures, the timing object computes from them, ApplyResult stores the totals and the changed
 * positions report. Two hashes, by item object ID and by unique ID, lead to a position's metadata
 * and are kept up by the insert and delete hooks. A temporary variant goes without the timing
 * pass.
 */
#include "playlist/playlist/playlist.h"

#include "classes/model/interface_cast.h"
#include "app/factory/factory.h"  // IID_IPlaylistItem: the factory classes that make a loaded list's items

#include "classes/persist/field_table.h"
#include "classes/model/instance_data.h"
#include "classes/lists/observable_list.h"
#include "classes/xml/strings.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "playlist/item/item_class_names.h"
#include "playlist/playlist/playlist_timing.h"

#include <cmath>

// ---------------------------------------------------------------------------------------------
// The pass's view of the playlist

class TPlaylist::THost final : public ITimingHost {
public:
    explicit THost(TPlaylist& iPlaylist) : fPlaylist(iPlaylist) {}
    // Goes through the virtual DoGetItemPlaybackInfo, so a derived playlist can supply a playing
    // state. The structure starts value-initialised in case an override fills only part of it.
    TItemPlaybackInfo TimingPlaybackInfo(int iIndex) override
    {
        TItemPlaybackInfo info{};
        fPlaylist.DoGetItemPlaybackInfo(iIndex, info);
        return info;
    }
    // iIndex is a position in fRows, so TimingRows must have brought that vector up to date before
    // the pass asks; DoCalculateTiming calls it first for this reason.
    bool TimingExcluded(int iIndex) override
    {
        return fPlaylist.IsExcludedFromTiming(fPlaylist.fRows[std::size_t(iIndex)]->fListItem);
    }

private:
    TPlaylist& fPlaylist;
};

// ---------------------------------------------------------------------------------------------
// Class

void TPlaylist::DeclareClass(TClassDecl& c)
{
    c.ID("Playlist")
        .ChangeMessage(MSG_PLAYLIST_CHANGE)
        .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Playlist"))
        .Add<ClipboardFormatNameAttribute>(QStringLiteral("Sendalon Playlist"))
        .Add<ListGUIDAttribute>(IID_IPlaylist)
        .Add<ItemGUIDAttribute>(IID_IPlaylistItem)
        .Add<ReceivedItemChangeMessageAttribute>(MSG_PLAYLISTITEM_CHANGE)
        .Add<ForwardedItemChangeMessageAttribute>(MSG_PLAYLIST_ITEMCHANGE)
        .Add<ForwardedMetadataChangeMessageAttribute>(MSG_PLAYLIST_METADATACHANGE)
        .Add(PersistentFields<TPlaylist>());
}

// Only the title and the base time are declared persistent here. The totals are left out because
// the timing pass derives them again, and fAutoAutoMix is not stored through these declarations
// either.
void TPlaylist::DeclareFields(TFieldDecl<TPlaylist>& f)
{
    f.String(&TPlaylist::fTitle, "Title", "").XMLAttribute();
    f.DateTime(&TPlaylist::fBaseTime, "BaseTime", 0).XMLAttribute();
}

TPlaylist::TPlaylist(IInstanceData* iInstance, bool iOwnsObjects)
    : TSerializableList(iInstance, iOwnsObjects), fTiming(std::make_unique<TPlaylistTiming>())
{
    fUnique = true;
}

// Defaulted here and not in the header: fTiming is a unique_ptr to TPlaylistTiming, which the
// header only forward-declares, and deleting it needs the complete type.
TPlaylist::~TPlaylist() = default;

// ---------------------------------------------------------------------------------------------
// Positions

IPlaylistItem* TPlaylist::DoGetPlaylistItem(int iIndex) const
{
    // Returns the link that DoAfterInsert stores in the metadata and DoAfterDelete sets back to
    // null, so it is of use only for a position whose insert has got that far.
    return DoGetPlaylistItemMetadata(iIndex)->fListItem;
}

TPlaylistItemMetadata* TPlaylist::DoGetPlaylistItemMetadata(int iIndex) const
{
    return InterfaceCast<TPlaylistItemMetadata>(MetadataAt(iIndex));
}

Ref<IPlaylistItem> TPlaylist::GetItem(int iIndex) { return QueryRef<IPlaylistItem>(GetListItem(iIndex)); }

Ref<IPlaylistItemMetadata> TPlaylist::GetMetadata(int iIndex)
{
    return QueryRef<IPlaylistItemMetadata>(GetListItemMetadata(iIndex));
}

Ref<IPlaylistItemMetadata> TPlaylist::GetPlaylistItemMetadata(int iIndex) { return GetMetadata(iIndex); }

Ref<IPlaylistItemMetadata> TPlaylist::GetMetadataOfItem(IPlaylistItem* iItem)
{
    TReadScope<TPlaylist> read(*this);
    // A null item and an item that is not in the list both end as a negative index and give an
    // empty reference, not an exception.
    const int index = iItem ? IndexOf(iItem) : -1;
    return index < 0 ? Ref<IPlaylistItemMetadata>() : Ref<IPlaylistItemMetadata>(DoGetPlaylistItemMetadata(index));
}

TItemPlaybackInfo TPlaylist::GetItemPlaybackInfo(int iIndex)
{
    TReadScope<TPlaylist> read(*this);
    GetListItem(iIndex);  // the index check
    TItemPlaybackInfo info{};
    DoGetItemPlaybackInfo(iIndex, info);
    return info;
}

void TPlaylist::DoGetItemPlaybackInfo(int, TItemPlaybackInfo& oInfo) { oInfo = TItemPlaybackInfo{}; }

// Counts the unbroken run of played or skipped positions at the top, so the result is also the
// index of the first position not yet done. For played, skipped, normal, played it returns 2,
// while GetTotalHistoryCount returns 3.
int TPlaylist::GetHistoryCount()
{
    TReadScope<TPlaylist> read(*this);
    int count = 0;
    while (count < ItemCount()) {
        const TPlaylistItemState state = DoGetPlaylistItemMetadata(count)->fState;
        if (state != pisPlayed && state != pisSkipped)
            break;
        ++count;
    }
    return count;
}

int TPlaylist::GetTotalHistoryCount()
{
    TReadScope<TPlaylist> read(*this);
    int count = 0;
    for (int i = 0; i < ItemCount(); ++i) {
        const TPlaylistItemState state = DoGetPlaylistItemMetadata(i)->fState;
        if (state == pisPlayed || state == pisSkipped)
            ++count;
    }
    return count;
}

Ref<IPlaylistItem> TPlaylist::GetNext(IPlaylistItem* iItem)
{
    TReadScope<TPlaylist> read(*this);
    const int index = iItem ? IndexOf(iItem) : -1;
    if (index < 0 || index + 1 >= ItemCount())
        return nullptr;
    return Ref<IPlaylistItem>(DoGetPlaylistItem(index + 1));
}

TDateTime TPlaylist::GetStartTime(int iIndex, int iType)
{
    // Checked before the cast below, since iType arrives as a plain int and must lie between 0 and
    // StartTimeTypeCount - 1 to become a TStartTimeType.
    if (iType < 0 || iType >= StartTimeTypeCount)
        throw EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
    return GetMetadata(iIndex)->GetStartTime(TStartTimeType(iType));
}

// Compares the IDs in the metadata and not fUniqueIDs: that hash yields a metadata pointer, not an
// index, and can still have an entry under an ID that was changed since.
int TPlaylist::IndexOfUniqueID(const QString& iID)
{
    TReadScope<TPlaylist> read(*this);
    for (int i = 0; i < ItemCount(); ++i)
        if (DoGetPlaylistItemMetadata(i)->fUniqueID == iID)
            return i;
    return -1;
}

bool TPlaylist::ContainsSlot(TDateTime iSlot)
{
    // Slots are compared as text, so milliseconds may appear only when there are some. A time of
    // day of 0.5 is 43200000 ms, remainder 0, and is written without them; 43200250 ms leaves 250
    // and is written with them. Rounding first matters: a double just below a full second would
    // otherwise truncate to 999.
    const qint64 ms = qint64(std::llround((iSlot - std::floor(iSlot)) * 86400000.0)) % 1000;
    const QString slot = DateTimeToISOString(false, ms != 0, iSlot);
    TReadScope<TPlaylist> read(*this);
    for (int i = 0; i < ItemCount(); ++i)
        if (DoGetPlaylistItem(i)->GetAttributes()->GetValue(QStringLiteral("$PLAYLISTSLOT")) == slot)
            return true;
    return false;
}

TSetOfByte TPlaylist::GetRegions(std::uint8_t iDefault)
{
    TReadScope<TPlaylist> read(*this);
    TSetOfByte result;
    for (int i = 0; i < ItemCount(); ++i)
        result |= DoGetPlaylistItem(i)->GetRegions(iDefault);
    return result;
}

void TPlaylist::Traverse(const TItemCallback& iCallback) { TraverseEx(iCallback, {}, TSetOfByte().set()); }

void TPlaylist::TraverseEx(const TItemCallback& iBeforeCallback, const TItemCallback& iAfterCallback,
                           const TSetOfByte& iRegions)
{
    // The read scope stays open while the callbacks run, so a slow callback holds up other threads
    // that want to change the list.
    TReadScope<TPlaylist> read(*this);
    for (int i = 0; i < ItemCount(); ++i)
        DoGetPlaylistItem(i)->TraverseEx(iBeforeCallback, iAfterCallback, iRegions, true);
}

// ---------------------------------------------------------------------------------------------
// Own fields and results

QString TPlaylist::GetTitle() { return ReadField(fTitle); }
void TPlaylist::SetTitle(const QString& iValue) { WriteFieldDefault(fTitle, iValue); }
TDateTime TPlaylist::GetBaseTime() { return ReadField(fBaseTime); }
void TPlaylist::SetBaseTime(TDateTime iValue) { WriteFieldDefault(fBaseTime, iValue); }
bool TPlaylist::GetAutoAutoMix() { return ReadField(fAutoAutoMix); }
// The detail bit lets IncUpdateState see the switch. In a plain playlist, turning it on runs
// AutoMix in the same update; turning it off only times the list again, because DoGetAutoAutoMix
// is false by then.
void TPlaylist::SetAutoAutoMix(bool iValue) { WriteField(fAutoAutoMix, iValue, cdPLAutoAutoMix); }
// Reads the field without taking the lock, for callers such as IncUpdateState that already hold
// it.
bool TPlaylist::DoGetAutoAutoMix() { return fAutoAutoMix; }
double TPlaylist::GetDuration() { return ReadField(fDuration); }
double TPlaylist::GetEffectiveDuration() { return ReadField(fEffectiveDuration); }
double TPlaylist::GetActiveDuration() { return ReadField(fActiveDuration); }
TDateTime TPlaylist::GetBacktimingBaseTime() { return ReadField(fBacktimingBaseTime); }
TDateTime TPlaylist::GetEndTime() { return ReadField(fEndTime); }
int TPlaylist::GetErrorCount() { return ReadField(fErrorCount); }
int TPlaylist::GetUnderrunCount() { return ReadField(fUnderrunCount); }
int TPlaylist::GetRemainingCount() { return ReadField(fRemainingCount); }
double TPlaylist::GetRemainingDuration() { return ReadField(fRemainingDuration); }
TDateTime TPlaylist::GetNextFixedTime() { return ReadField(fNextFixedTime); }
Ref<IPlaylistItem> TPlaylist::GetNextFixedTimeItem() { return ReadField(fNextFixedTimeItem); }

int TPlaylist::GetTimingFlags() { return tfHardFixedWait; }
TDateTime TPlaylist::GetTimingBaseTime() { return fBaseTime; }
bool TPlaylist::IsExcludedFromTiming(IPlaylistItem*) { return false; }

// ---------------------------------------------------------------------------------------------
// Change pipeline

void TPlaylist::IncUpdateState()
{
    TSerializableList::IncUpdateState();
    // AutoMix changes items only, which the list reports as item changes: it does not set off
    // itself again.
    if ((fChanged & (cdPLContents | cdPLAutoAutoMix)) && DoGetAutoAutoMix())
        AutoMix();
    // Comes after AutoMix because that changes items: timing first would leave totals worked out
    // from the figures before the mix. Unlike AutoMix, it does not depend on which change bits are
    // set.
    DoCalculateTiming(GetTimingBaseTime());
}

void TPlaylist::UpdateBacktiming()
{
    // Opened before the marks below are set, so the pass that runs when the update ends finds
    // them.
    TUpdateScope<TPlaylist> update(*this);
    // An explicit request: read every item again, whatever reached the queue so far.
    InvalidateAllTimingData();
    fChanged |= cdPLTiming;
}

// Both steps are needed: the cleared flags make TimingRows read the items again, and fScanAllRows
// makes it look beyond the positions listed in fStaleRows.
void TPlaylist::InvalidateAllTimingData()
{
    for (int i = 0; i < ItemCount(); ++i)
        DoGetPlaylistItemMetadata(i)->fTimingDataValid = false;
    fScanAllRows = true;
}

void TPlaylist::InvalidateTimingData(TPlaylistItemMetadata& ioMetadata)
{
    // Already out of date: it is listed, or every position is read anyway.
    if (!ioMetadata.fTimingDataValid)
        return;
    // The flag also guards against duplicates: an item that changes three times in one update is
    // listed once, as the second and third calls return above. With a full scan pending, the flag
    // alone is enough.
    ioMetadata.fTimingDataValid = false;
    if (!fScanAllRows)
        fStaleRows.push_back(&ioMetadata);
}

void TPlaylist::ReadTimingData(TPlaylistItemMetadata& ioMetadata)
{
    // Starts from defaults and replaces the stored figures as a whole at the end, so a position
    // without an item keeps nothing from an earlier reading.
    TTimingItemData d;
    IPlaylistItem* item = ioMetadata.fListItem;
    if (item) {
        // A getter that fails leaves that figure at its default: the pass must go on for the
        // rest of the list.
        try {
            // One try block covers the whole sequence. The first getter that throws ends it:
            // figures read before it are kept, and those after it stay at their defaults as well.
            d.Timing = item->GetTiming();
            d.FixTime = item->GetFixTime();
            d.FixTimeFrame = item->GetFixTimeFrame();
            const TPlaylistItemOptions options = item->GetOptions();
            d.HourlyFixTime = options.Contains(pioHourlyFixTime);
            d.PreventFloat = options.Contains(pioPreventFloat);
            const TPlaylistItemCapabilities caps = item->GetCapabilities();
            d.Playable = caps.Contains(picPlayable);
            d.Cueable = caps.Contains(picCueable);
            d.IsBreak = item->GetItemCategory() == SendalonTypes::picBreak;
            d.IsError = item->GetItemType() == SendalonTypes::pitError;
            d.Duration = item->GetDuration();
            d.EffectiveDuration = item->GetEffectivePlaybackDuration();
            d.AudibleDuration = item->GetAudibleDuration();
            d.PlaybackEnd = item->GetEffectivePlaybackEnd();
            d.Padding = item->GetPadding();
            if (d.Cueable)
                d.Anchor = item->GetEffectiveCuePosition(SendalonTypes::ptAnchor);
        } catch (const Exception&) {
        }
    }
    ioMetadata.fTimingData = d;
    // Set even when a getter threw, so the item is asked again after its next change or a full
    // invalidation and not in each pass.
    ioMetadata.fTimingDataValid = true;
}

const std::vector<TPlaylistItemMetadata*>& TPlaylist::TimingRows()
{
    const int count = ItemCount();
    // Positions are looked up again only after the list itself changed in this update.
    if ((fChanged & ctContents) || fRows.size() != std::size_t(count)) {
        // The size test alone would miss a move, or an insert and a delete in one update, since
        // both keep the count; ctContents catches them.
        fRows.resize(std::size_t(count));
        for (int i = 0; i < count; ++i)
            fRows[std::size_t(i)] = DoGetPlaylistItemMetadata(i);
        fScanAllRows = true;
    }
    // With 500 positions and one edited item, fStaleRows has one entry and one object is touched.
    // The full scan looks at 500 flags but still calls the getters only where the flag is cleared.
    if (fScanAllRows) {
        for (TPlaylistItemMetadata* metadata : fRows)
            if (!metadata->fTimingDataValid)
                ReadTimingData(*metadata);
    } else {
        for (TPlaylistItemMetadata* metadata : fStaleRows)
            if (!metadata->fTimingDataValid)
                ReadTimingData(*metadata);
    }
    // Cleared only once every figure is current: a pass that threw finds the same work again.
    fStaleRows.clear();
    fScanAllRows = false;
    return fRows;
}

void TPlaylist::DoCalculateTiming(TDateTime iBaseTime)
{
    const std::vector<TPlaylistItemMetadata*>& rows = TimingRows();
    THost host(*this);
    TTimingResult result;
    fTiming->Run(rows, host, iBaseTime, Instance()->FakeNow(), GetTimingFlags(), result, fChangedRows);
    // Stored before the positions report, so the totals are already the new ones when the first
    // notification goes out.
    ApplyResult(result);
    // Every position below an edit may change; each report touches the whole object, so the
    // next few are asked for ahead (see TPlaylistTiming::Prefetch).
    constexpr std::size_t ahead = 4;
    constexpr std::size_t cacheLine = 64;
    const std::size_t changedCount = fChangedRows.size();
    for (std::size_t k = 0; k < changedCount; ++k) {
        // With 10 changed rows, k = 0 fetches the object for k = 4 and k = 5 the one for k = 9.
        // From k = 6 on nothing is left to fetch, and this test keeps the index inside
        // fChangedRows.
        if (k + ahead < changedCount) {
            const auto* bytes = reinterpret_cast<const char*>(rows[std::size_t(fChangedRows[k + ahead])]);
            for (std::size_t line = 0; line < sizeof(TPlaylistItemMetadata); line += cacheLine)
                __builtin_prefetch(bytes + line);
        }
        rows[std::size_t(fChangedRows[k])]->NotifyTimingChange();
    }
    fChanged |= cdPLTiming;
}

void TPlaylist::ApplyResult(const TTimingResult& iResult)
{
    fDuration = iResult.Duration;
    fActiveDuration = iResult.ActiveDuration;
    fEffectiveDuration = iResult.EffectiveDuration;
    fBacktimingBaseTime = iResult.BacktimingBaseTime;
    fEndTime = iResult.EndTime;
    fRemainingCount = iResult.RemainingCount;
    fRemainingDuration = iResult.RemainingDuration;
    fNextFixedTime = iResult.NextFixedTime;
    // A negative index clears the reference. Otherwise the item itself is kept and not its index,
    // which would go wrong as soon as positions shift.
    fNextFixedTimeItem = iResult.NextFixedIndex >= 0 ? Ref<IPlaylistItem>(DoGetPlaylistItem(iResult.NextFixedIndex)) : nullptr;
    fErrorCount = iResult.ErrorCount;
    fUnderrunCount = iResult.UnderrunCount;
}

void TPlaylist::QueueItemChange(TObjectID iObjectID, std::uint32_t iDetails)
{
    TSerializableList::QueueItemChange(iObjectID, iDetails);
    // value() with a null default leaves the hash alone for an unknown ID, where operator[] would
    // add an empty entry.
    if (TPlaylistItemMetadata* metadata = fMetadataOfItem.value(iObjectID, nullptr))
        InvalidateTimingData(*metadata);
}

void TPlaylist::QueueItemMetadataChange(TObjectID iItemID, std::uint32_t iDetails, bool iBroadcast)
{
    // The backtiming bit becomes the playlist's own cdPLTiming and is taken out. A change made of
    // that bit alone therefore queues nothing for the position; of cdMDBacktiming | cdMDState,
    // only cdMDState goes on to the base class.
    if (iDetails & cdMDBacktiming) {
        fChanged |= cdPLTiming;
        iDetails &= ~cdMDBacktiming;
    }
    if (!iDetails)
        return;
    TSerializableList::QueueItemMetadataChange(iItemID, iDetails, iBroadcast);
    if (iDetails & (cdMDState | cdMDFlags | cdMDTiming))
        fChanged |= CHANGE_FORCED;
    if (iDetails & cdMDGeneral) {
        // Keep the ID index current when someone renamed a position.
        if (TPlaylistItemMetadata* metadata = fMetadataOfItem.value(iItemID, nullptr))
            fUniqueIDs.insert(metadata->fUniqueID, metadata);
    }
}

// ---------------------------------------------------------------------------------------------
// Inserting, deleting, loading

Ref<IInterface> TPlaylist::CreateItemMetadata(IInterface*) { return NewItemMetadata<TPlaylistItemMetadata>(); }

void TPlaylist::ReserveItems(int iCount)
{
    TSerializableList::ReserveItems(iCount);
    // A loaded list inserts all its items at once: the lookups by item and by unique ID are
    // sized for them in one step instead of growing and rehashing along the way.
    if (iCount > 0 && qsizetype(iCount) > fMetadataOfItem.capacity())
        fMetadataOfItem.reserve(iCount);
    if (iCount > 0 && qsizetype(iCount) > fUniqueIDs.capacity())
        fUniqueIDs.reserve(iCount);
}

void TPlaylist::DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TSerializableList::DoAfterInsert(iItem, iMetadata, iIndex);
    auto* metadata = InterfaceCast<TPlaylistItemMetadata>(iMetadata);
    auto* item = InterfaceCast<IPlaylistItem>(iItem);
    if (!metadata)
        return;
    // This link is also what EnsureUniqueID goes by when it decides whether another holder of an
    // ID still counts.
    metadata->fListItem = item;
    metadata->fTimingDataValid = false;
    // The flag above is cleared directly and not through InvalidateTimingData, so the new position
    // is not in fStaleRows; the full scan is what gets it read.
    fScanAllRows = true;
    if (item)
        fMetadataOfItem.insert(item->GetObjectID(), metadata);
    EnsureUniqueID(*metadata);
}

void TPlaylist::DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    // The hash holds a raw pointer that does not keep the metadata alive. If the entry stayed, a
    // later change of the item would lead to a position that is gone.
    if (auto* item = InterfaceCast<IPlaylistItem>(iItem))
        fMetadataOfItem.remove(item->GetObjectID());
    if (auto* metadata = InterfaceCast<TPlaylistItemMetadata>(iMetadata)) {
        // Removed only when the entry is this position's own; going by the ID alone could drop the
        // entry of another position that has taken it over.
        if (fUniqueIDs.value(metadata->fUniqueID, nullptr) == metadata)
            fUniqueIDs.remove(metadata->fUniqueID);
        metadata->fListItem = nullptr;
    }
    // The position may be listed as out of date and is about to go away.
    fScanAllRows = true;
    // Without this, GetNextFixedTimeItem would go on returning the removed item until the next
    // pass. The cast lets both sides be compared as IInterface pointers.
    if (fNextFixedTimeItem && static_cast<IInterface*>(fNextFixedTimeItem.get()) == iItem)
        fNextFixedTimeItem = nullptr;
    TSerializableList::DoAfterDelete(iItem, iMetadata, iIndex);
}

QString TPlaylist::GetClassNameFromXML(ISXMLNode* iNode) { return ItemClassNameFromXML(iNode); }

void TPlaylist::TranslateClassName(QString& ioClassName)
{
    // The base class goes first, so the legacy translation works on the name as the base class
    // leaves it.
    TSerializableList::TranslateClassName(ioClassName);
    ioClassName = TranslateLegacyItemClassName(ioClassName);
}

void TPlaylist::DoItemLoaded(ISerializable* iItem, ISerializableListMetadata* iMetadata)
{
    TSerializableList::DoItemLoaded(iItem, iMetadata);
    auto* metadata = InterfaceCast<TPlaylistItemMetadata>(iMetadata);
    if (!metadata)
        return;
    // A list saved while on air comes back with nothing playing. Its ID was made unique when it
    // was inserted, with the ID it was loaded with.
    if (metadata->fState == pisPlaying)
        metadata->SetState(pisNormal);
}

void TPlaylist::EnsureUniqueID(TPlaylistItemMetadata& ioMetadata)
{
    // A holder blocks an ID only if it is another position, still linked to an item and still
    // carrying that ID. After A is renamed from x to y, the entry under x no longer keeps a new
    // position B from using x.
    const auto takenByOther = [&ioMetadata](const TPlaylistItemMetadata* iHolder, const QString& iID) {
        return iHolder && iHolder != &ioMetadata && iHolder->fListItem && iHolder->fUniqueID == iID;
    };
    // The usual case, an ID nobody else holds, hashes the ID once: its slot is found or made
    // and taken at once.
    if (!ioMetadata.fUniqueID.isEmpty()) {
        // operator[] makes a null entry for an unknown ID, and null counts as free. For a
        // duplicate the entry is left as it is: the position that was there first keeps the ID and
        // the newcomer gets a new one below.
        TPlaylistItemMetadata*& holder = fUniqueIDs[ioMetadata.fUniqueID];
        if (!takenByOther(holder, ioMetadata.fUniqueID)) {
            holder = &ioMetadata;
            return;
        }
    }
    // A new ID is set in the field, under the list's lock that the insert holds: the position
    // is new, so its insert is the one change there is to report. (Set through the metadata's
    // setter it cost an update and a change queued per item, and a second index entry.)
    for (;;) {
        QString id = CreateGUIDString();
        TPlaylistItemMetadata*& holder = fUniqueIDs[id];
        if (takenByOther(holder, id))
            continue;
        // The reference into the hash has to be used before anything else is inserted, because
        // growing the hash would invalidate it.
        holder = &ioMetadata;
        ioMetadata.fUniqueID = std::move(id);
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// The temporary playlist

void TTemporaryPlaylist::DeclareClass(TClassDecl& c) { c.ID("TemporaryPlaylist").Queue(mqtNone); }

TTemporaryPlaylist::TTemporaryPlaylist(IInstanceData* iInstance, bool iOwnsObjects) : TPlaylist(iInstance, iOwnsObjects) {}

TTemporaryPlaylist::~TTemporaryPlaylist() = default;

// With no pass, ApplyResult is not reached from here and the totals keep their initial values,
// such as a duration of 0 and a next fixed time of -1. fScanAllRows also stays true, so
// InvalidateTimingData adds nothing to fStaleRows.
void TTemporaryPlaylist::DoCalculateTiming(TDateTime) {}
