/*
 * Implements timeline markers, their change tracking and stored fields, and the list that can be
 * refilled from a cue sheet or a tab-separated marker list. An import runs in a fixed order: parse
 * the file, build new markers outside the list, then swap them in through ReplaceMarkers. An
 * exception in the first two steps therefore leaves the old markers in place. Marker fields are
 * read and written under the object's own scopes, and the overridable hooks rely on the public
 * method having taken the scope.
 */
#include "playlist/cue/cue_data.h"

#include "app/factory/factory.h"
#include "classes/persist/field_table.h"
#include "classes/model/instance_data.h"
#include "classes/system/debug_output.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/strings.h"
#include "playlist/cue/marker_list.h"

#include <vector>

namespace {

// Walks the list of references it was given, which keeps those markers alive for the walk even if
// the playlist's list drops them meanwhile.
class TCueDataEnumerator final : public TInterfacedObject, public ICueDataEnumerator {
public:
    explicit TCueDataEnumerator(QList<Ref<IInterface>> iItems) : fItems(std::move(iItems)) {}

    Ref<ICueDataItem> GetCurrent() override
    {
        // Both ends of the walk are invalid: with two markers, fIndex runs -1, 0, 1, 2 and only 0
        // and 1 give an item.
        if (fIndex < 0 || fIndex >= fItems.size())
            throw EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
        return QueryRef<ICueDataItem>(fItems[fIndex]);
    }
    bool MoveNext() override
    {
        // The index stops at the size, so further calls after the end keep returning false and
        // GetCurrent keeps raising.
        if (fIndex < fItems.size())
            ++fIndex;
        return fIndex < fItems.size();
    }

private:
    QList<Ref<IInterface>> fItems;
    qsizetype fIndex = -1;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseCueDataItem

void TBaseCueDataItem::DeclareClass(TClassDecl& c)
{
    c.TypeDescription("Cue data item")
        .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("CueDataItem"))
        .Add(PersistentFields<TBaseCueDataItem>());
}

void TBaseCueDataItem::DeclareFields(TFieldDecl<TBaseCueDataItem>& f)
{
    f.TimeValue(&TBaseCueDataItem::fPosition, "Position", 0).XMLAttribute();
}

TBaseCueDataItem::TBaseCueDataItem(IInstanceData* iInstance, double iPosition)
    : TSerializableObject(iInstance), fInitialPosition(iPosition)
{
}

TBaseCueDataItem::~TBaseCueDataItem() = default;

void TBaseCueDataItem::AfterConstruction()
{
    TSerializableObject::AfterConstruction();
    // Has to follow the base call: set any earlier, the position would be overwritten by the
    // declared default, and a marker made at 187.5 would start at 0.
    fPosition = fInitialPosition;
}

QString TBaseCueDataItem::GetDescription() { return GetObjectClassDescription(); }
double TBaseCueDataItem::GetPosition() { return ReadField(fPosition); }
void TBaseCueDataItem::SetPosition(double iValue) { WriteFieldDefault(fPosition, iValue); }

QString TBaseCueDataItem::GetParameters()
{
    // Taken here once, so that overrides of DoGetParameters can read several fields directly and
    // get values that belong together.
    TReadScope read(*this);
    return DoGetParameters();
}

QString TBaseCueDataItem::DoGetParameters() { return QString(); }

// ---------------------------------------------------------------------------------------------
// TTrackCueDataItem

void TTrackCueDataItem::DeclareClass(TClassDecl& c)
{
    c.ID("Track").Description("Track Marker").Add(PersistentFields<TTrackCueDataItem>());
}

void TTrackCueDataItem::DeclareFields(TFieldDecl<TTrackCueDataItem>& f)
{
    f.String(&TTrackCueDataItem::fTitle, "Title", "");
    f.String(&TTrackCueDataItem::fArtist, "Artist", "");
    f.String(&TTrackCueDataItem::fFilename, "Filename", "");
    f.String(&TTrackCueDataItem::fDatabaseID, "DatabaseID", "");
    f.StringsMap(&TTrackCueDataItem::fAttributes, "Attributes", "Item", "Name", "Value", false);
    f.Enum(&TTrackCueDataItem::fItemType, "ItemType", "Unknown");
}

// The attribute strings exist from construction on, which is why GetAttributes and SetAttributes
// use them without a null check.
TTrackCueDataItem::TTrackCueDataItem(IInstanceData* iInstance, double iPosition)
    : TBaseCueDataItem(iInstance, iPosition), fAttributes(MakeRef<TStringsAdapter>())
{
}

TTrackCueDataItem::~TTrackCueDataItem() = default;

void TTrackCueDataItem::AfterConstruction()
{
    TBaseCueDataItem::AfterConstruction();
    // Without a factory the item type keeps the default already set by the base call.
    if (IFactory* factory = FactoryOf(Instance()))
        fItemType = factory->GetDefaultTrackCueDataItemType();
}

QString TTrackCueDataItem::GetTitle() { return ReadField(fTitle); }
void TTrackCueDataItem::SetTitle(const QString& iValue) { WriteFieldDefault(fTitle, iValue); }
QString TTrackCueDataItem::GetArtist() { return ReadField(fArtist); }
void TTrackCueDataItem::SetArtist(const QString& iValue) { WriteFieldDefault(fArtist, iValue); }
QString TTrackCueDataItem::GetFilename() { return ReadField(fFilename); }
void TTrackCueDataItem::SetFilename(const QString& iValue) { WriteFieldDefault(fFilename, iValue); }
QString TTrackCueDataItem::GetDatabaseID() { return ReadField(fDatabaseID); }
void TTrackCueDataItem::SetDatabaseID(const QString& iValue) { WriteFieldDefault(fDatabaseID, iValue); }
TPlaylistItemType TTrackCueDataItem::GetItemType() { return ReadField(fItemType); }
void TTrackCueDataItem::SetItemType(TPlaylistItemType iValue) { WriteFieldDefault(fItemType, iValue); }

Ref<IStrings> TTrackCueDataItem::GetAttributes()
{
    TReadScope read(*this);
    return fAttributes->Clone();
}

void TTrackCueDataItem::SetAttributes(IStrings* iValue)
{
    // Copied before this marker's lock is taken: the source may be guarded by a lock of its own.
    Ref<IStrings> lines = iValue ? iValue->Clone() : MakeRef<TStringsAdapter>();
    TUpdateScope update(*this);
    fAttributes->Assign(lines.get());
    // Assign changes the strings object behind the field and does not pass through
    // WriteFieldDefault, so the change is recorded by hand while the update scope is still open.
    fChanged |= fDefaultChangedDetails;
}

QString TTrackCueDataItem::DoGetParameters()
{
    QString result = fArtist;
    if (!fTitle.isEmpty()) {
        // The separator depends on the artist already in the result: a title alone gives "Title",
        // not " - Title".
        if (!result.isEmpty())
            result += QStringLiteral(" - ");
        result += fTitle;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// TCueData

void TCueData::DeclareClass(TClassDecl& c)
{
    c.ID("CueData")
        .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("CueData"))
        .Add<ListGUIDAttribute>(IID_ICueData)
        .Add<ItemGUIDAttribute>(IID_ICueDataItem);
}

TCueData::TCueData(IInstanceData* iInstance, bool iOwnsObjects) : TSerializableList(iInstance, iOwnsObjects) {}

TCueData::~TCueData() = default;

Ref<ICueDataItem> TCueData::GetItem(int iIndex)
{
    TReadScope read(*this);
    return QueryRef<ICueDataItem>(GetListItem(iIndex));
}

Ref<ICueDataEnumerator> TCueData::GetCueDataEnumerator()
{
    return Ref<ICueDataEnumerator>(new TCueDataEnumerator(ToArray()));
}

Ref<ISerializable> TCueData::CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses, const QString& iClassName)
{
    // Checked before any class is looked up, so even a registered class of that name is not used
    // for such an entry.
    if (iClassName == QStringLiteral("Marker"))
        return nullptr;
    // The factory's marker classes first; the track marker is always known, so stored markers
    // load also where no module registered marker classes.
    QList<Ref<IFactoryClass>> classes = iClasses;
    classes.append(CreateAdapter(TTrackCueDataItem::ClassInfo()));
    return TSerializableList::CreateItemByClassName(classes, iClassName);
}

void TCueData::ReplaceMarkers(const QList<Ref<ICueDataItem>>& iMarkers)
{
    TUpdateScope update(*this);
    Clear();
    for (const Ref<ICueDataItem>& marker : iMarkers)
        Add(marker.get());
}

void TCueData::LoadFromCueSheet(const QString& iFilename)
{
    // Read and parse without the list's lock: the markers stay as they are, and readable, until
    // the whole file is in.
    QStringList warnings;
    const std::vector<TCueSheetTrack> tracks = ReadCueSheetFile(iFilename, &warnings);
    QList<Ref<ICueDataItem>> markers;
    markers.reserve(qsizetype(tracks.size()));
    for (const TCueSheetTrack& track : tracks) {
        // The position is in seconds: an index of 62:10:30 arrives as 62 * 60 + 10 + 30 / 75 =
        // 3730.4.
        Ref<TTrackCueDataItem> marker = Create<TTrackCueDataItem>(Instance(), track.Position);
        {
            // Groups the setters into one update, which ends before the marker is handed on to the
            // list.
            TUpdateScope update(*marker);
            marker->SetTitle(track.Title);
            marker->SetArtist(track.Artist);
            marker->SetFilename(track.Filename);
            marker->SetDatabaseID(track.DatabaseID);
            // Unset when the track has no item type remark with a value; the marker then keeps the
            // factory's default from AfterConstruction.
            if (track.ItemType)
                marker->SetItemType(*track.ItemType);
        }
        markers.append(Ref<ICueDataItem>(marker.get()));
    }
    // A readable sheet without an audio track yields no markers but is not an error: the list is
    // emptied here, and a warning reports it.
    ReplaceMarkers(markers);
    // A log that fails costs the warning, never the markers.
    for (const QString& warning : warnings) {
        // Both arguments go into one arg call, so a file name containing "%2" is not taken for a
        // placeholder.
        const QString text = QStringLiteral("Cue sheet \"%1\", %2").arg(iFilename, warning);
        try {
            if (ISystemLog* log = Instance()->GetSystemLog()) {
                log->Log(lcWarning, text);
                // Skips the debug output below, which is reached only when there is no system log
                // or logging threw; the warning is then still written there.
                continue;
            }
        } catch (...) {
            DebugOutput(QStringLiteral("System log failed: %1").arg(CurrentExceptionText()));
        }
        DebugOutput(text);
    }
}

void TCueData::LoadFromAuditionCSV(const QString& iFilename)
{
    const std::optional<std::vector<TMarkerListEntry>> entries = ReadMarkerListFile(iFilename);
    // Only a missing result keeps the old markers; a result that is present but has no entries
    // would go on and clear the list.
    if (!entries)
        return;
    QList<Ref<ICueDataItem>> markers;
    markers.reserve(qsizetype(entries->size()));
    for (const TMarkerListEntry& entry : *entries) {
        // Only position, artist and title are filled in from an entry, so the item type stays at
        // the default chosen in AfterConstruction and the file name and database ID stay empty.
        Ref<TTrackCueDataItem> marker = Create<TTrackCueDataItem>(Instance(), entry.Position);
        {
            TUpdateScope update(*marker);
            marker->SetArtist(entry.Artist);
            marker->SetTitle(entry.Title);
        }
        markers.append(Ref<ICueDataItem>(marker.get()));
    }
    ReplaceMarkers(markers);
}
