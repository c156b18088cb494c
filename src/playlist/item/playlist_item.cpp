// The playlist item base: construction, properties, capabilities, checks, the walk, variable
// expansion, dynamic content and snapshots. Persistence is in playlist_item_persist.cpp.
#include "playlist/item/playlist_item.h"

#include "classes/model/interface_cast.h"
#include "classes/threads/message_types.h"
#include "classes/threads/mutex.h"
#include "classes/xml/strings.h"
#include "classes/envelope/user_data.h"
#include "classes/model/instance_data.h"
#include "classes/texts/text_encoding.h"
#include "playlist/item/filled_in_fields.h"
#include "playlist/item/item_attribute_list.h"

#include <cmath>
#include <exception>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Calling set() without an argument turns on the whole set, so Traverse, which passes this on,
// leaves out no region.
TSetOfByte AllRegions()
{
    TSetOfByte regions;
    regions.set();
    return regions;
}

// The warning for a text that lost characters the stored forms cannot carry.
void WarnLeftOut(IInstanceData* iInstance, const QString& iClass, const char* iName, int iRemoved, const QString& iClean)
{
    // The message quotes the cleaned text, so the removed characters do not reach the log either.
    // The four values are filled in one pass, so a "%1" inside the text stays as it is.
    const QString warning = u"%1 \"%2\": %3 control character(s) left out of \"%4\""_s.arg(
        iClass, QLatin1String(iName), QString::number(iRemoved), iClean);
    // A log that fails costs the warning, never the edit.
    try {
        // Without an instance, or with an instance that has no log, the warning is dropped
        // quietly.
        if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
            log->Log(lcWarning, warning);
    } catch (...) {
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void TPlaylistItem::WriteText(QString& ioField, const QString& iValue, std::uint32_t iDetails, const char* iName)
{
    // Cleaning comes before WriteField, so the field is set to the text that a save can carry. The
    // warning names the property by iName and is given before this write begins.
    int removed = 0;
    const QString clean = RemoveUnstorableCharacters(iValue, &removed);
    if (removed > 0)
        WarnLeftOut(Instance(), ClassName(), iName, removed, clean);
    WriteField(ioField, clean, iDetails);
}
// The attribute list's lock

// Locks whatever mutex the item uses at the moment, so the attribute list stays guarded by the
// same lock as the item after the item moved into a list and took the list's mutex. An adapter
// handed to a caller also keeps the item alive; the item's own adapter must not.
class TPlaylistItem::TItemMutex final : public TInterfacedObject, public IMutex {
public:
    // The item owns fItemMutex, so a counted reference from there back to the item would be a
    // cycle, and the item could not be destroyed. That is why the constructor of TPlaylistItem
    // passes false and GetAttributes passes true.
    TItemMutex(TPlaylistItem* iItem, bool iKeepAlive) : fItem(iItem)
    {
        if (iKeepAlive)
            fKeepAlive = Ref<IPlaylistItem>(iItem);
    }
    void Lock() override { fItem->LockObjectMutex(INFINITE_TIMEOUT); }
    bool LockWithTimeout(std::uint32_t iTimeout) override { return fItem->LockObjectMutex(iTimeout); }
    bool TryLock() override { return fItem->LockObjectMutex(0); }
    void Unlock() override
    {
        // The order matters: the notes are written to the log after this release. If the thread
        // still holds the mutex from an outer scope, LogAttributeNotes leaves them for a later
        // release.
        fItem->UnlockObjectMutex();
        fItem->LogAttributeNotes();
    }

private:
    TPlaylistItem* const fItem;
    Ref<IPlaylistItem> fKeepAlive;
};

// ---------------------------------------------------------------------------------------------
// Class

void TPlaylistItemClassConfig::ApplyAttribute(const TCustomAttribute& A)
{
    // The base sees the attribute first, whatever its kind. A category attribute then overwrites
    // ItemCategory, so of several applied to one configuration the last one counts.
    TSerializableObjectClassConfig::ApplyAttribute(A);
    if (auto* category = dynamic_cast<const ItemCategoryAttribute*>(&A))
        ItemCategory = category->fValue;
}

void TPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.TypeDescription("Playlist item")
        .ConfigClass<TPlaylistItemClassConfig>()
        .Add<PersistentXMLNodeNameAttribute>(u"PlaylistItem"_s)
        .Queue(mqtDefault)
        .ChangeMessage(MSG_PLAYLISTITEM_CHANGE)
        .Add(PersistentFields<TPlaylistItem>());
}

void TPlaylistItem::DeclareFields(TFieldDecl<TPlaylistItem>& f)
{
    // A row ties a member to its stored name, its default, the filter bit that selects it for
    // saving and the detail reported when it changes. The empty default of the title differs from
    // a new item, which starts with its class description (see AfterConstruction).
    f.String(&TPlaylistItem::fTitle, "Title", "").Filter(pidTitle).Change(cdPIItemData);
    f.String(&TPlaylistItem::fArtist, "Artist", "").Filter(pidArtist).Change(cdPIItemData);
    f.Enum(&TPlaylistItem::fItemType, "Type", "Unknown").Filter(pidItemType).Change(cdPIItemType);
    f.TimeValue(&TPlaylistItem::fDuration, "Duration", 0).Filter(pidDuration).Change(cdPIDuration);
    f.String(&TPlaylistItem::fEndType, "EndType", "").Filter(pidEndType).Change(cdPIItemData);
    f.String(&TPlaylistItem::fComment, "Comment", "").Filter(pidComment).Change(cdPIComment);
    f.String(&TPlaylistItem::fDatabase, "Database", "").Filter(pidDatabaseLink).Change(cdPIItemData);
    f.String(&TPlaylistItem::fDatabaseID, "DatabaseID", "").Filter(pidDatabaseLink).Change(cdPIItemData);
    f.String(&TPlaylistItem::fExternalID, "ExternalID", "").Filter(pidExternalID).Change(cdPIItemData);
    f.Enum(&TPlaylistItem::fTiming, "Timing", "Normal").Filter(pidTiming).Change(cdPIItemData);
    f.String(&TPlaylistItem::fIconFilename, "IconFilename", "").Filter(pidIcon).Change(cdPIIcon);
    f.Bytes(&TPlaylistItem::fIconData, "IconData").Filter(pidIcon).Change(cdPIIcon);
    // The attributes go through the adapter instead of the list itself, so access by way of this
    // field takes the item's current lock through fItemMutex. The adapter therefore has to exist
    // from the constructor on.
    f.StringsMap(&TPlaylistItem::fAttributesAdapter, "Attributes", "Item", "Name", "Value", false)
        .Filter(pidAttributes)
        .Change(cdPIItemData);
    // The maker returns the result of ActionList, so the persistence code and GetStartActions work
    // on the same list, whichever of them asks first.
    f.Serializable(&TPlaylistItem::fStartActions, "StartActions", true).MadeWhenNeeded([](TSerializableObject& iItem) {
        auto& item = static_cast<TPlaylistItem&>(iItem);
        return item.ActionList(item.fStartActions);
    });
    f.Serializable(&TPlaylistItem::fStopActions, "StopActions", true).MadeWhenNeeded([](TSerializableObject& iItem) {
        auto& item = static_cast<TPlaylistItem&>(iItem);
        return item.ActionList(item.fStopActions);
    });
    f.EnumSet(&TPlaylistItem::fOptions, "Options", "", "").Filter(pidOptions).Change(cdPIItemData);
    f.Boolean(&TPlaylistItem::fCustomized, "Customized", false).Filter(pidCustomizationFlag).Change(cdPIOther);
    f.Color(&TPlaylistItem::fColor, "Color", clDefault).Filter(pidColor).Change(cdPIColor);
    f.Integer(&TPlaylistItem::fFixTimeFrame, "FixTimeFrame", 0);
    f.Boolean(&TPlaylistItem::fHasSnapshot, "HasSnapshot", false).Filter(pidSnapshot);
    f.Boolean(&TPlaylistItem::fAutoMixLocked, "AutoMixLocked", false).Filter(pidSnapshot);
}

const TPlaylistItemClassConfig& TPlaylistItem::GetItemClassConfig(const TClassInfo& iClass)
{
    return GetClassConfigAs<TPlaylistItemClassConfig>(iClass);
}

const TPlaylistItemClassConfig& TPlaylistItem::ItemClassConfig() const noexcept
{
    // The unchecked cast relies on DeclareClass naming TPlaylistItemClassConfig as the
    // configuration class. A derived kind that declares a configuration of its own must derive it
    // from that one.
    return static_cast<const TPlaylistItemClassConfig&>(SerializableClassConfig());
}

// ---------------------------------------------------------------------------------------------
// Life

TPlaylistItem::TPlaylistItem(IInstanceData* iInstance)
    : TSerializableObject(iInstance)
{
    // The order follows the dependencies: the adapter takes raw pointers to both the list and the
    // mutex, so these two are made first.
    fAttributes = std::make_unique<TItemAttributeList>();
    // Names that differ in case are separate attributes: "Key" and "key" can stand side by side.
    fAttributes->SetCaseSensitive(true);
    fAttributes->SetOnChange([this] { AttributesChanged(); });
    fItemMutex = Ref<IMutex>(new TItemMutex(this, false));
    fAttributesAdapter = Ref<IStrings>(new TStringsAdapter(fAttributes.get(), fItemMutex.get()));
}

TPlaylistItem::~TPlaylistItem()
{
    // The callback captures this, so it is cut before anything is taken down; otherwise a change
    // to the list during destruction would call AttributesChanged on a half-destroyed item. The
    // adapter goes before the mutex it was given.
    fAttributes->SetOnChange({});
    fAttributesAdapter.reset();
    fItemMutex.reset();
    fStartActions.reset();
    fStopActions.reset();
}

void TPlaylistItem::AfterConstruction()
{
    TSerializableObject::AfterConstruction();
    // Nobody else holds the object yet: no lock, no change message.
    fTitle = GetObjectClassDescription();
}

void TPlaylistItem::BeforeDestruction()
{
    TSerializableObject::BeforeDestruction();
    SetDeletingFlag();
}

void TPlaylistItem::EndUpdate()
{
    // The base ends the update first, so that the notes are logged after the lock is released. At
    // the end of a nested update the thread still owns the mutex, and LogAttributeNotes returns
    // without taking any notes.
    TSerializableObject::EndUpdate();
    LogAttributeNotes();
}

void TPlaylistItem::LogAttributeNotes()
{
    auto* list = dynamic_cast<TItemAttributeList*>(fAttributes.get());
    if (!list)
        return;
    // Still inside an outer change (or a playlist's, whose lock the item shares): the notes
    // wait for the release that ends it.
    if (auto* mutex = dynamic_cast<TMutex*>(ObjectMutex().get()); mutex && mutex->IsOwnedByCurrentThread())
        return;
    // TakeNotes empties the list's store, so a note is reported once even when several releases
    // follow one another. The notes are already out of the list here, and logging does not hold
    // its notes lock.
    for (const TItemAttributeList::TNote& note : list->TakeNotes()) {
        if (!note.Refused) {
            WarnLeftOut(Instance(), ClassName(), "Attributes", note.Removed, note.Line);
            continue;
        }
        // A refused line was not stored, so this is logged as an error and not as a warning. For
        // example, a name of one unstorable character with the value 5 leaves "=5", which is
        // refused with Removed = 1.
        const QString error = u"%1 \"Attributes\": attribute refused, its name was made of %2 control character(s) "
                              u"only and would be empty: \"%3\""_s.arg(ClassName(), QString::number(note.Removed), note.Line);
        try {
            if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
                log->Log(lcError, error);
        } catch (...) {
        }
    }
}

void TPlaylistItem::AttributesChanged()
{
    // Once the flag is set, a change to the list starts no update and so announces nothing for an
    // item that is going away.
    if (fDeleting.load())
        return;
    // The list calls this from inside its own change. When that change came through an adapter,
    // the adapter's lock is still held, so the EndUpdate below is an inner one and the notes wait
    // for TItemMutex::Unlock.
    BeginUpdate();
    fChanged |= cdPIItemData;
    EndUpdate();
}

// ---------------------------------------------------------------------------------------------
// Plain properties

QString TPlaylistItem::GetTitle() { return ReadField(fTitle); }
void TPlaylistItem::SetTitle(const QString& iValue) { WriteText(fTitle, iValue, cdPIItemData, "Title"); }
QString TPlaylistItem::GetArtist() { return ReadField(fArtist); }
void TPlaylistItem::SetArtist(const QString& iValue) { WriteText(fArtist, iValue, cdPIItemData, "Artist"); }
QString TPlaylistItem::GetComment() { return ReadField(fComment); }
void TPlaylistItem::SetComment(const QString& iValue) { WriteText(fComment, iValue, cdPIComment, "Comment"); }
TPlaylistItemType TPlaylistItem::GetItemType() { return ReadField(fItemType); }
void TPlaylistItem::SetItemType(TPlaylistItemType iValue) { WriteField(fItemType, iValue, cdPIItemType); }
double TPlaylistItem::GetDuration() { return ReadField(fDuration); }

void TPlaylistItem::SetDuration(double iValue)
{
    SetFloatField(fDuration, cdPIDuration, iValue, MillisecondTolerance);
}

// Rounds to whole milliseconds: 12.3456 becomes 12345.6, then 12346, then 12.346. A duration of
// 0.0004 becomes 0, which NoteDurationFilledIn has to treat specially.
double TPlaylistItem::StoredDuration(double iSeconds) { return std::nearbyint(iSeconds * 1000.0) / 1000.0; }

void TPlaylistItem::FillInDuration(double iValue)
{
    TUpdateScope update(*this);
    // Must be read before the next line overwrites fDuration. A duration that was itself filled in
    // is not taken as the given one: with 180 given, filling in 182.5 and later 183 still leaves
    // 180 as the given duration.
    const double given = DurationFilledIn() ? fGivenDuration : fDuration;
    SetFloatField(fDuration, cdPIDuration, iValue, MillisecondTolerance);
    NoteDurationFilledIn(given);
}

// Does the same bookkeeping as FillInDuration but assigns the value directly: it opens no update
// scope and records no change detail, so locking and any message are the caller's business.
void TPlaylistItem::StoreFilledInDuration(double iValue)
{
    const double given = DurationFilledIn() ? fGivenDuration : fDuration;
    fDuration = iValue;
    NoteDurationFilledIn(given);
}

// Expects fDuration to hold the new value already and iGiven the one from before.
void TPlaylistItem::NoteDurationFilledIn(double iGiven) noexcept
{
    // The stored forms leave out a duration of 0: one filled in as 0 over a given duration
    // could not be written back in its place, so that one counts as the item's own.
    fDurationFilledIn = !(StoredDuration(iGiven) != 0 && StoredDuration(fDuration) == 0);
    fGivenDuration = iGiven;
    // Keeps the value as it now stands in the field, not as it was passed in, so that a different
    // duration set later can be told from the filled-in one.
    fFilledInDuration = fDuration;
}

bool TPlaylistItem::IsDurationFilledIn()
{
    // The test depends on several fields that are written one after another, so it is made under
    // the item's lock.
    TReadScope read(*this);
    return DurationFilledIn();
}

void FillInItemDuration(IPlaylistItem* iItem, double iSeconds)
{
    // A null item fails both tests, so the call does nothing.
    if (auto* item = dynamic_cast<TPlaylistItem*>(iItem))
        item->FillInDuration(iSeconds);
    else if (iItem)
        iItem->SetDuration(iSeconds);
}

// The plain forms pass an empty set of cue types to the Ex forms, so a kind with cue positions can
// override the Ex form and have both follow. Without cues, playback, display and audible lengths
// come down to GetDuration.
double TPlaylistItem::GetEffectivePlaybackDuration() { return GetEffectivePlaybackDurationEx({}); }
double TPlaylistItem::GetEffectivePlaybackDurationEx(const TCuePositionTypes&) { return GetDuration(); }
double TPlaylistItem::GetEffectivePlaybackEnd() { return GetEffectivePlaybackEndEx({}); }
double TPlaylistItem::GetEffectivePlaybackEndEx(const TCuePositionTypes&) { return GetDuration(); }
double TPlaylistItem::GetEffectiveDisplayDuration() { return GetDuration(); }
double TPlaylistItem::GetEffectiveDisplayEnd() { return GetDuration(); }
double TPlaylistItem::GetEffectivePreroll() { return 0; }
double TPlaylistItem::GetAudibleDuration() { return GetDuration(); }
QString TPlaylistItem::GetEndType() { return ReadField(fEndType); }
void TPlaylistItem::SetEndType(const QString& iValue) { WriteText(fEndType, iValue, cdPIItemData, "EndType"); }
TColor TPlaylistItem::GetColor() { return ReadField(fColor); }
void TPlaylistItem::SetColor(TColor iValue) { WriteField(fColor, iValue, cdPIColor); }
QString TPlaylistItem::GetDatabase() { return ReadField(fDatabase); }
void TPlaylistItem::SetDatabase(const QString& iValue) { WriteField(fDatabase, iValue, cdPIItemData); }
QString TPlaylistItem::GetDatabaseID() { return ReadField(fDatabaseID); }
void TPlaylistItem::SetDatabaseID(const QString& iValue) { WriteField(fDatabaseID, iValue, cdPIItemData); }
QString TPlaylistItem::GetExternalID() { return ReadField(fExternalID); }
void TPlaylistItem::SetExternalID(const QString& iValue) { WriteText(fExternalID, iValue, cdPIItemData, "ExternalID"); }

// The returned view points straight at fAttributes, which the item owns. The mutex made with true
// holds a reference to the item, so the list stays valid even when the caller keeps the view and
// lets go of the item.
Ref<IStrings> TPlaylistItem::GetAttributes()
{
    // A live view on the item's current lock. A view with a lock of its own would let it and the
    // item's readers touch the list at the same time.
    return Ref<IStrings>(new TStringsAdapter(fAttributes.get(), new TItemMutex(this, true)));
}

// The base claims nothing, so it is neither playable nor cueable. Kinds add what they support, and
// the checks below follow from that.
TPlaylistItemCapabilities TPlaylistItem::GetCapabilities() { return {}; }
TPlaylistItemOptions TPlaylistItem::GetOptions() { return ReadField(fOptions); }
void TPlaylistItem::SetOptions(const TPlaylistItemOptions& iValue) { WriteField(fOptions, iValue, cdPIItemData); }
bool TPlaylistItem::GetCustomized() { return ReadField(fCustomized); }
void TPlaylistItem::SetCustomized(bool iValue) { WriteField(fCustomized, iValue, cdPIOther); }
TTiming TPlaylistItem::GetTiming() { return ReadField(fTiming); }
void TPlaylistItem::SetTiming(TTiming iValue) { WriteField(fTiming, iValue, cdPIItemData); }
TDateTime TPlaylistItem::GetFixTime() { return ReadField(fFixTime); }
void TPlaylistItem::SetFixTime(TDateTime iValue) { WriteField(fFixTime, iValue, AllPlaylistItemChangedDetails); }
std::int32_t TPlaylistItem::GetFixTimeFrame() { return ReadField(fFixTimeFrame); }

void TPlaylistItem::SetFixTimeFrame(std::int32_t iValue)
{
    WriteField(fFixTimeFrame, iValue, AllPlaylistItemChangedDetails);
}

QString TPlaylistItem::GetIconFilename() { return ReadField(fIconFilename); }
void TPlaylistItem::SetIconFilename(const QString& iValue) { WriteField(fIconFilename, iValue, cdPIIcon); }
QByteArray TPlaylistItem::GetIconData() { return ReadField(fIconData); }
void TPlaylistItem::SetIconData(const QByteArray& iValue) { WriteField(fIconData, iValue, cdPIIcon); }

QString TPlaylistItem::GetSummary()
{
    // Both values are filled in at once, so a title that contains "%1" or "%2" is shown as
    // written.
    return u"%1 (%2)"_s.arg(GetObjectClassDescription(), GetTitle());
}

void TPlaylistItem::CheckMaxAge() {}

bool TPlaylistItem::GetAutoMixLocked() { return ReadField(fAutoMixLocked); }

void TPlaylistItem::SetAutoMixLocked(bool iValue)
{
    WriteField(fAutoMixLocked, iValue, AllPlaylistItemChangedDetails);
}

// Few items have actions, and lists of thousands of items are made for every search: the
// lists are made when first needed, under the item's lock like every read of them.
ISerializable* TPlaylistItem::ActionList(Ref<ISerializable>& ioList)
{
    // ioList must be one of this item's own members, since it is this item's lock that guards it.
    // The returned pointer is not counted: the member keeps the list alive.
    TReadScope read(*this);
    if (!ioList)
        ioList = Ref<ISerializable>(InterfaceCast<ISerializable>(CreateStoredActionList(Instance()).get()));
    return ioList.get();
}

Ref<IActionList> TPlaylistItem::GetStartActions()
{
    // This scope surrounds the one inside ActionList, so the lock is held until QueryRef has
    // turned the uncounted pointer into a counted reference. The item's lock must therefore allow
    // nesting.
    TReadScope read(*this);
    return QueryRef<IActionList>(ActionList(fStartActions));
}

Ref<IActionList> TPlaylistItem::GetStopActions()
{
    TReadScope read(*this);
    return QueryRef<IActionList>(ActionList(fStopActions));
}

// ---------------------------------------------------------------------------------------------
// Capabilities and the operations they guard

TPlaylistItemCategory TPlaylistItem::GetItemCategory() { return ItemClassConfig().GetItemCategory(); }
bool TPlaylistItem::IsPlayable() { return GetCapabilities().Contains(picPlayable); }
bool TPlaylistItem::IsCueable() { return GetCapabilities().Contains(picCueable); }
// Derived from AsFile, so a file kind overrides that one method and the two answers cannot
// disagree.
bool TPlaylistItem::IsFile() { return AsFile() != nullptr; }
IFilePlaylistItem* TPlaylistItem::AsFile() { return nullptr; }

bool TPlaylistItem::IsEmpty()
{
    TReadScope read(*this);
    return DoIsEmpty();
}

TSetOfByte TPlaylistItem::GetRegions(std::uint8_t) { return {}; }

// The methods below with a return value end in this call or in RaiseNotCueable and have no return
// statement, so both must keep throwing on every path.
void TPlaylistItem::RaiseNotPlayable() { throw EPlaylistItemError(QString::fromUtf8(kItemNotPlayable)); }
void TPlaylistItem::RaiseNotCueable() { throw EPlaylistItemError(QString::fromUtf8(kItemNotCueable)); }

double TPlaylistItem::GetFadeDuration() { RaiseNotPlayable(); }
void TPlaylistItem::SetFadeDuration(double) { RaiseNotPlayable(); }
double TPlaylistItem::GetAmplification() { RaiseNotPlayable(); }
void TPlaylistItem::SetAmplification(double) { RaiseNotPlayable(); }
// Reading the padding is allowed for an item without audio and gives 0, so callers can add up
// paddings without asking for the kind first. Setting it throws. GetSnapshotPadding follows the
// same rule.
double TPlaylistItem::GetPadding() { return 0; }
void TPlaylistItem::SetPadding(double) { RaiseNotPlayable(); }
Ref<IAudioSource> TPlaylistItem::BuildSource(TAudioPurpose) { RaiseNotPlayable(); }
double TPlaylistItem::GetCuePosition(TCuePositionType) { RaiseNotCueable(); }
void TPlaylistItem::SetCuePosition(TCuePositionType, double) { RaiseNotCueable(); }
double TPlaylistItem::GetEffectiveCuePosition(TCuePositionType) { RaiseNotCueable(); }
TCuePositions TPlaylistItem::GetEffectiveCuePositions() { RaiseNotCueable(); }
Ref<ICueData> TPlaylistItem::GetCueData() { RaiseNotCueable(); }
double TPlaylistItem::GetPitch() { RaiseNotCueable(); }
void TPlaylistItem::SetPitch(double) { RaiseNotCueable(); }
double TPlaylistItem::GetTempo() { RaiseNotCueable(); }
void TPlaylistItem::SetTempo(double) { RaiseNotCueable(); }
double TPlaylistItem::GetFadeEnd() { RaiseNotCueable(); }
Ref<IEnvelope> TPlaylistItem::GetVolumeEnvelope() { RaiseNotCueable(); }
Ref<IEnvelope> TPlaylistItem::GetEffectiveVolumeEnvelope() { RaiseNotCueable(); }
double TPlaylistItem::GetSnapshotCuePosition(TCuePositionType) { RaiseNotCueable(); }
double TPlaylistItem::GetSnapshotPadding() { return 0; }
Ref<IEnvelope> TPlaylistItem::GetSnapshotVolumeEnvelope() { RaiseNotCueable(); }

// Goes through the set form, so a kind that can search for cues has one method to override.
void TPlaylistItem::AutoSearchPosition(TCuePositionType iType) { AutoSearchPositions(TCuePositionTypes{iType}); }

void TPlaylistItem::AutoSearchPositions(const TCuePositionTypes&)
{
    throw EPlaylistItemError(QString::fromUtf8(kItemNoAutoCue));
}

// ---------------------------------------------------------------------------------------------
// Checks

QString TPlaylistItem::ErrorCheck()
{
    // One copy of the options serves both tests, and no lock from here is held when DoErrorCheck
    // runs. The order decides: an item with both options set passes, because ignoring is tested
    // first.
    const TPlaylistItemOptions options = GetOptions();
    if (options.Contains(SendalonTypes::pioErrorCheckIgnore))
        return QString();
    if (options.Contains(SendalonTypes::pioErrorCheckError))
        return QString::fromUtf8(kItemMarkedErroneous);
    return DoErrorCheck();
}

QString TPlaylistItem::DoErrorCheck()
{
    // An empty text means no error. An item without audio has nothing to open and passes; its
    // BuildSource would throw.
    if (!IsPlayable())
        return QString();
    // The source is built without the item's lock: opening audio may wait on disk or network,
    // and the item usually shares its lock with the on-air playlist.
    Ref<IAudioSource> source;
    try {
        source = BuildSource(SendalonTypes::apOnAir);
    } catch (const std::exception& error) {
        // The text of the exception becomes the result of the check, so a source that cannot be
        // built is reported and not thrown to the caller.
        return QString::fromUtf8(error.what());
    }
    if (source && source->IsCueable()) {
        const double duration = source->GetDuration();
        // The lock is taken now that the source is built. The options are read again under it,
        // because they may have changed since ErrorCheck looked at them.
        TUpdateScope update(*this);
        if (!fOptions.Contains(SendalonTypes::pioDontUpdateDuration)) {
            // Remembered to see whether the fill-in altered the field. If it did, the details are
            // widened beyond cdPIDuration; if the value stayed as it was, nothing is added here.
            const double before = fDuration;
            FillInDuration(duration);
            if (fDuration != before)
                fChanged |= AllPlaylistItemChangedDetails;
        }
    }
    return QString();
}

Ref<IStrings> TPlaylistItem::ConsistencyCheck()
{
    TReadScope read(*this);
    return DoConsistencyCheck();
}

// No findings is an empty list and not null, so callers can go through the result directly.
Ref<IStrings> TPlaylistItem::DoConsistencyCheck() { return Ref<IStrings>(new TStringsAdapter()); }

// ---------------------------------------------------------------------------------------------
// Walk, variables, dynamic content

void TPlaylistItem::Traverse(const TItemCallback& iCallback, bool iIncludeCurrent)
{
    // The empty second callback means that items are reported once, on the way in.
    TraverseEx(iCallback, TItemCallback(), AllRegions(), iIncludeCurrent);
}

void TPlaylistItem::TraverseEx(const TItemCallback& iBeforeCallback, const TItemCallback& iAfterCallback,
                               const TSetOfByte& iRegions, bool iIncludeCurrent)
{
    // The lock is held for the whole walk, callbacks included. A callback should therefore be
    // short and leave slow work for later, as UpdateDynamicContent does.
    TReadScope read(*this);
    if (iIncludeCurrent && iBeforeCallback)
        iBeforeCallback(this);
    // The callback before sees an item ahead of its contents, the one after sees it behind them.
    // The base has no contents, so its DoTraverse visits nothing; a container overrides it.
    DoTraverse(iBeforeCallback, iAfterCallback, iRegions);
    if (iIncludeCurrent && iAfterCallback)
        iAfterCallback(this);
}

void TPlaylistItem::DoTraverse(const TItemCallback&, const TItemCallback&, const TSetOfByte&) {}

void TPlaylistItem::ExpandVariables(TDateTime iTime, bool& oChanged)
{
    TUpdateScope update(*this);
    // Without the option the contained items are not visited either, whatever their own options
    // say.
    if (!fOptions.Contains(SendalonTypes::pioExpandVariables))
        return;
    bool changed = false;
    DoExpandVariables(changed, iTime);
    // The false leaves this item out of the walk. With true the callback would call
    // ExpandVariables on this same item again and the recursion would not end.
    Traverse([&changed, iTime](IPlaylistItem* iItem) { iItem->ExpandVariables(iTime, changed); }, false);
    // Joined with the caller's value, so a true set by an earlier item is not lost when this one
    // changes nothing.
    oChanged = oChanged || changed;
}

void TPlaylistItem::DoExpandVariables(bool&, TDateTime) {}

bool TPlaylistItem::IsDynamicContent()
{
    TReadScope read(*this);
    // The option alone is enough; the kind is asked when it is not set.
    return fOptions.Contains(SendalonTypes::pioDynamicContent) || DoIsDynamicContent();
}

bool TPlaylistItem::DoIsDynamicContent() { return false; }
bool TPlaylistItem::DoIsEmpty() { return false; }

bool TPlaylistItem::UpdateDynamicContent()
{
    // The file items are collected under the walk's lock; their audio is opened afterwards,
    // each on its own, so no lock is held while a file or stream is read.
    std::vector<Ref<IPlaylistItem>> files;
    Traverse(
        [&files](IPlaylistItem* iItem) {
            // The counted reference keeps the item alive after the walk has released the lock,
            // even if it is taken out of its list meanwhile.
            if (iItem->IsFile())
                files.emplace_back(iItem);
        },
        true);

    bool changed = false;
    for (const Ref<IPlaylistItem>& item : files) {
        try {
            Ref<IAudioSource> source = item->BuildSource(SendalonTypes::apUpdateDynamicContent);
            if (!source)
                continue;
            const double duration = source->GetDuration();
            // The reference to the source is dropped before the item is changed, so it is not held
            // while the change is announced.
            source.reset();
            // A length equal to the present one is not filled in, so a duration that was given to
            // the item stays the item's own.
            if (duration != item->GetDuration()) {
                FillInItemDuration(item.get(), duration);
                changed = true;
            }
        } catch (const std::exception&) {
            // One item that cannot be opened does not keep the others from being updated.
        }
    }
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Snapshots

bool TPlaylistItem::HasSnapshot() { return ReadField(fHasSnapshot); }

void TPlaylistItem::CreateSnapshot(bool iForce)
{
    TUpdateScope update(*this);
    // Without iForce an existing snapshot stays. With padding 2 kept and 5 now set, a second call
    // leaves 2 as the value to go back to; with iForce it becomes 5.
    if (fHasSnapshot && !iForce)
        return;
    // The hook runs before the flag is set, so if it throws, the item does not claim a snapshot it
    // lacks.
    DoCreateSnapshot();
    fHasSnapshot = true;
    fChanged |= AllPlaylistItemChangedDetails;
}

void TPlaylistItem::DeleteSnapshot()
{
    TUpdateScope update(*this);
    if (!fHasSnapshot)
        return;
    DoDeleteSnapshot();
    fHasSnapshot = false;
    fChanged |= AllPlaylistItemChangedDetails;
}

// Puts the kept values back and gives up the snapshot, so a second call does nothing until
// CreateSnapshot has run again. The change carries a detail of its own, by which a receiver can
// tell a revert from a created or deleted snapshot.
void TPlaylistItem::RevertSnapshot()
{
    TUpdateScope update(*this);
    if (!fHasSnapshot)
        return;
    DoRevertSnapshot();
    fHasSnapshot = false;
    fChanged |= cdPIRevertSnapshot;
}

// The base keeps nothing of its own in a snapshot. A kind that does overrides the three together;
// they are called with the update scope open, so they can use the fields directly.
void TPlaylistItem::DoCreateSnapshot() {}
void TPlaylistItem::DoDeleteSnapshot() {}
void TPlaylistItem::DoRevertSnapshot() {}
