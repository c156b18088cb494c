// Items into their rows: the items row and the detail tables. An item is checked completely
// (its location, its container content) before the first row is written, and every write of
// one item runs in one transaction, so a failure leaves the stored item as it was.
#include "dbclient/library/library_backend.h"

#include "app/factory/factory.h"
#include "audio/containers/region_container_playlist_item.h"
#include "audio/mux/container_playlist_item.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/json/document_tree.h"
#include "classes/model/instance_data.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "playlist/cue/cue_data.h"
#include "playlist/playlist/playlist_intf.h"

#include <QtCore/QRegularExpression>

#include <set>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// Chooses what SaveAsXML writes into the xmldata of the item's own row. The mask below it goes to
// GetFilteredXML instead, for container entries that refer to a stored item, so the two shape the
// xmldata of different tables and are not interchangeable.
constexpr std::uint32_t kItemXMLFilter = 0x07A7FFBF;
constexpr std::uint32_t kCustomizedXMLFilter = 128;

// The two columns are decided together in LocationOf before any statement exists, and
// BindItemColumns turns each null into a database NULL. A URL fills only Filename, a storage file
// fills both, and an item with neither leaves both null.
struct TItemLocation {
    QVariant Storage;   // null: NULL
    QVariant Filename;  // null: NULL
};

QString FileNameOf(IPlaylistItem* iItem)
{
    return iItem->GetField(u"Filename"_s).toString();
}

// Where the item's file is, in the columns' form. EInvalidRequest for a file the database
// cannot name (a local path outside the storage form, a RAM or database-server reference).
TItemLocation LocationOf(IPlaylistItem* iItem)
{
    // Both members start null, and a branch sets only what it knows. An item that is no file and
    // has no URL field therefore leaves with two NULL columns, which is a valid result and not an
    // error.
    TItemLocation location;
    if (iItem->IsFile()) {
        const QString name = FileNameOf(iItem);
        switch (GetFileLocationKind(name)) {
        case flkURL:
            location.Filename = name;
            return location;
        case flkLocal: {
            // Splits the storage form into number and relative path:
            // "/storages/3/files/music/a.mp3" gives Storage 3 and Filename "music/a.mp3". The
            // anchors make the whole name take part, so a path that merely contains this form
            // further inside is refused.
            static const QRegularExpression kStorage(u"^/storages/(\\d+)/files/(.*)$"_s);
            const auto m = kStorage.match(name);
            if (!m.hasMatch())
                throw EInvalidRequest(u"Invalid filename: %1"_s.arg(name));
            location.Storage = qint64(m.captured(1).toInt());
            location.Filename = m.captured(2);
            return location;
        }
        default:
            throw EInvalidRequest(u"Invalid location type"_s);
        }
    }
    // Only items that are no files get here, since each case above returns or throws. Their URL
    // shares the filename column with file URLs, again without a storage.
    if (HasItemField(iItem, u"URL"_s))
        location.Filename = iItem->GetField(u"URL"_s).toString();
    return location;
}

// Serializes the item under a new document's root. The text contains the root element even when
// nothing was written below it, so emptiness is reported through oEmpty and cannot be read from
// the returned string.
QString ItemXML(IFactory* iFactory, IPlaylistItem* iItem, bool& oEmpty)
{
    Ref<ISXMLDocument> document = iFactory->CreateXMLDocument();
    Ref<ISXMLNode> root = iItem->SaveAsXML(document.get(), kItemXMLFilter);
    document->SetDocumentElement(root.get());
    oEmpty = root->GetChildNodes()->GetCount() == 0;
    return document->GetXML(false);
}

// The type is passed along with the NULL because the statement's setter asks for one. iValue is
// ignored when iNull is set, so callers may pass a placeholder such as 0.
void BindFloatOrNull(ISQLPreparedStatement* iStatement, const QString& iName, bool iNull, double iValue)
{
    if (iNull)
        iStatement->SetNullByName(iName, ftFloat);
    else
        iStatement->SetFloatByName(iName, iValue);
}

// The items columns of the item, except created and updated.
void BindItemColumns(IFactory* iFactory, ISQLPreparedStatement* iStatement, IPlaylistItem* iItem, const TItemLocation& iLocation)
{
    iStatement->SetStringByName(u"title"_s, iItem->GetTitle());
    // The duration column holds the effective playback length and totalduration the full one. The
    // duration filter of the search compares the first, so swapping them would change which items
    // a search finds.
    iStatement->SetFloatByName(u"duration"_s, iItem->GetEffectivePlaybackDuration());
    iStatement->SetFloatByName(u"totalduration"_s, iItem->GetDuration());
    iStatement->SetMemoByName(u"comment"_s, iItem->GetComment());
    iStatement->SetStringByName(u"xmltype"_s, iItem->GetImplementor()->GetObjectClassID());
    bool empty = false;
    const QString xml = ItemXML(iFactory, iItem, empty);
    if (empty)
        iStatement->SetNullByName(u"xmldata"_s, ftWideMemo);
    else
        iStatement->SetMemoByName(u"xmldata"_s, xml);
    iStatement->SetStringByName(u"artist"_s, iItem->GetArtist());
    // An unknown type is stored as NULL and not as a key. The item type filter of the search
    // relies on this: it asks for pitUnknown with "type IS NULL".
    if (iItem->GetItemType() == pitUnknown)
        iStatement->SetNullByName(u"type"_s, ftString);
    else
        iStatement->SetStringByName(u"type"_s, TEnum<TPlaylistItemType>::ToKey(iItem->GetItemType()));
    const bool playable = iItem->IsPlayable();
    const bool cueable = iItem->IsCueable();
    // The getters for fade, amplification, pitch and tempo are called only on items that are
    // playable or cueable; for others 0 stands in, which the bindings below turn into NULL.
    const double fade = playable ? iItem->GetFadeDuration() : 0;
    // Written as !(fade > 0), the test sends negative values and NaN to NULL along with 0.
    // Amplification, pitch and tempo treat only exactly 0 as NULL, so their negative values are
    // stored.
    BindFloatOrNull(iStatement, u"fadeduration"_s, !playable || !(fade > 0), fade);
    iStatement->SetStringByName(u"endtype"_s, iItem->GetEndType());
    const TColor colour = iItem->GetColor();
    if (colour == clNone)
        iStatement->SetNullByName(u"color"_s, ftString);
    else
        iStatement->SetStringByName(u"color"_s, ColorToHTML(colour).toUpper());
    const double amplification = playable ? iItem->GetAmplification() : 0;
    BindFloatOrNull(iStatement, u"amplification"_s, amplification == 0, amplification);
    const double pitch = cueable ? iItem->GetPitch() : 0;
    BindFloatOrNull(iStatement, u"pitch"_s, pitch == 0, pitch);
    const double tempo = cueable ? iItem->GetTempo() : 0;
    BindFloatOrNull(iStatement, u"tempo"_s, tempo == 0, tempo);
    if (iItem->GetExternalID().isEmpty())
        iStatement->SetNullByName(u"externalid"_s, ftString);
    else
        iStatement->SetStringByName(u"externalid"_s, iItem->GetExternalID());
    if (iLocation.Storage.isNull())
        iStatement->SetNullByName(u"storage"_s, ftInteger);
    else
        iStatement->SetIntByName(u"storage"_s, iLocation.Storage.toLongLong());
    if (iLocation.Filename.isNull())
        iStatement->SetNullByName(u"filename"_s, ftString);
    else
        iStatement->SetStringByName(u"filename"_s, iLocation.Filename.toString());
    const TPlaylistItemOptions options = iItem->GetOptions();
    if (options.IsEmpty())
        iStatement->SetNullByName(u"options"_s, ftString);
    else
        iStatement->SetStringByName(u"options"_s, TEnumSet<TPlaylistItemOptions>::ToString(options));
    // A file item's measured levels (peak, true peak, loudness); not measured is NULL.
    auto* file = dynamic_cast<IFileItem*>(iItem);
    // The order must match the numeric values of TLevelType, because the index k is cast to that
    // type below: the name at position 0 receives the level of TLevelType(0), and so on.
    const char* const levels[] = {"level_peak", "level_truepeak", "level_loudness"};
    for (int k = 0; k < 3; ++k) {
        const double level = file ? file->GetLevel(TLevelType(k)) : LevelNotMeasured;
        BindFloatOrNull(iStatement, QLatin1String(levels[k]), level == LevelNotMeasured, level);
    }
}

// Refuses content that holds the item itself (or an outer container) at any depth.
void CheckRecursion(IPlaylistItem* iItem)
{
    std::multiset<QString> path;
    TSetOfByte regions;
    regions.set();
    iItem->TraverseEx(
        [&](IPlaylistItem* iEntry) {
            const QString id = iEntry->GetDatabaseID();
            // Entries without a database ID cannot be recognized again by ID, so they are not
            // tracked. Both callbacks must skip them alike, or the set would no longer mirror the
            // open path.
            if (id.isEmpty())
                return;
            if (path.count(id) > 0)
                throw Exception(u"Cannot save item: Recursion in container content"_s);
            path.insert(id);
        },
        [&](IPlaylistItem* iEntry) {
            const QString id = iEntry->GetDatabaseID();
            if (!id.isEmpty())
                if (auto found = path.find(id); found != path.end())
                    path.erase(found);
        },
        regions, true);
}

// Runs iWork in a transaction of the backend's connection (joining the request's one).
template <class F>
void InTransaction(ISQLConnection* iConnection, F&& iWork)
{
    iConnection->BeginTransaction();
    try {
        iWork();
    } catch (...) {
        // The rollback comes before the rethrow, so the caller receives the original exception
        // with this level's work already given up.
        iConnection->RollbackTransaction();
        throw;
    }
    iConnection->CommitTransaction();
}

}  // namespace

std::int32_t TLibrarySQLDBBackend::InsertItem(IPlaylistItem* iItem)
{
    // Location and recursion are checked ahead of the transaction, so a refused item causes no
    // database work at all.
    const TItemLocation location = LocationOf(iItem);
    CheckRecursion(iItem);
    std::int32_t id = 0;
    InTransaction(GetConnection().get(), [&] {
        Ref<ISQLPreparedInsertStatement> insert = GetConnection()->PrepareInsertStatement(
            u"idx"_s,
            u"INSERT INTO items (title, duration, totalduration, comment, xmltype, xmldata, artist, type, created, updated, "
            "fadeduration, endtype, color, amplification, pitch, tempo, externalid, storage, filename, options, level_peak, "
            "level_truepeak, level_loudness ) VALUES (:title, :duration, :totalduration, :comment, :xmltype, :xmldata, :artist, "
            ":type, :created, :created, :fadeduration, :endtype, :color, :amplification, :pitch, :tempo, :externalid, "
            ":storage, :filename, :options, :level_peak, :level_truepeak, :level_loudness )"_s);
        BindItemColumns(Factory(), insert.get(), iItem, location);
        // The statement uses :created for both timestamp columns, so a new item starts with
        // identical created and updated values.
        insert->SetTimestampByName(u"created"_s, DateTimeToQDateTime(StationNow()));
        // The key must be known before the detail tables can be written, as their rows name the
        // item by it. It is captured by reference and returned only after the commit.
        id = insert->ExecuteInsert();
        SaveItemData(id, iItem);
    });
    return id;
}

void TLibrarySQLDBBackend::UpdateItemData(std::int32_t iID, IPersistentObject* iDocument)
{
    Ref<IPlaylistItem> item = Factory()->CreatePlaylistItemFromPersistentObject(iDocument);
    const TItemLocation location = LocationOf(item.get());
    CheckRecursion(item.get());
    InTransaction(GetConnection().get(), [&] {
        Ref<ISQLPreparedStatement> update = Prepare(
            u"UPDATE items SET title=:title, duration=:duration, totalduration=:totalduration, comment=:comment, xmltype=:xmltype, "
            "xmldata=:xmldata, artist=:artist, type=:type, fadeduration=:fadeduration, endtype=:endtype, color=:color, "
            "amplification=:amplification, pitch=:pitch, tempo=:tempo, externalid=:externalid, storage=:storage, "
            "filename=:filename, options=:options, level_peak=:level_peak, level_truepeak=:level_truepeak, "
            "level_loudness=:level_loudness, updated=:updated WHERE idx=:idx"_s);
        BindItemColumns(Factory(), update.get(), item.get(), location);
        // Only updated is set; created is absent from the UPDATE text and keeps its first value.
        update->SetTimestampByName(u"updated"_s, DateTimeToQDateTime(StationNow()));
        update->SetIntByName(u"idx"_s, iID);
        update->ExecuteUpdatePrepared();
        // SaveItemData only inserts. Without clearing these tables first, old attributes, markers
        // and entries would remain beside the new ones. A detail table added to SaveItemData
        // belongs in this list too. The names are fixed literals, placed in the text because a
        // table name cannot be a bound parameter.
        for (const char* table : {"item_containercontent", "item_attributes", "item_cuemarkers", "item_cuedata", "item_icons"}) {
            Ref<ISQLPreparedStatement> d = Prepare(u"DELETE FROM %1 WHERE item=:item"_s.arg(QLatin1String(table)));
            d->SetIntByName(u"item"_s, iID);
            d->ExecuteUpdatePrepared();
        }
        SaveItemData(iID, item.get());
    });
}

// Expects the items row iID to exist and its detail rows to be gone. Both callers run it inside
// their own transaction, so a failure here also undoes their items row.
void TLibrarySQLDBBackend::SaveItemData(std::int32_t iID, IPlaylistItem* iItem)
{
    CheckRecursion(iItem);
    InTransaction(GetConnection().get(), [&] {
        if (!iItem->GetIconFilename().isEmpty()) {
            Ref<ISQLPreparedStatement> icon =
                Prepare(u"INSERT INTO item_icons (item, filename, data) VALUES (:item, :filename, :data)"_s);
            icon->SetIntByName(u"item"_s, iID);
            icon->SetStringByName(u"filename"_s, iItem->GetIconFilename());
            const QByteArray data = iItem->GetIconData();
            // The column holds text, so the bytes are stored as Base64, four characters for every
            // three bytes. An icon with a file name but no data still gets its row, with NULL.
            if (data.isEmpty())
                icon->SetNullByName(u"data"_s, ftWideMemo);
            else
                icon->SetMemoByName(u"data"_s, QString::fromLatin1(data.toBase64()));
            icon->ExecuteUpdatePrepared();
        }
        Ref<IStrings> attributes = iItem->GetAttributes();
        if (attributes->GetCount() > 0) {
            Ref<ISQLPreparedStatement> insert =
                Prepare(u"INSERT INTO item_attributes (item, name, value) VALUES (:item, :name, :value)"_s);
            // The item is bound once and stays bound over the executions; only name and value
            // change per row.
            insert->SetIntByName(u"item"_s, iID);
            for (int i = 0; i < attributes->GetCount(); ++i) {
                insert->SetStringByName(u"name"_s, attributes->GetName(i));
                insert->SetStringByName(u"value"_s, attributes->GetValueFromIndex(i));
                insert->ExecuteUpdatePrepared();
            }
        }
        if (iItem->IsCueable()) {
            Ref<ISQLPreparedStatement> marker =
                Prepare(u"INSERT INTO item_cuemarkers (item, type, value) VALUES (:item, :type, :value)"_s);
            marker->SetIntByName(u"item"_s, iID);
            for (int i = 0; i < CuePositionCount; ++i) {
                const double value = iItem->GetCuePosition(TCuePositionType(i));
                // A marker at 0 gets no row, so the table does not distinguish it from one that
                // was never set. A ramp search, which reads these rows, therefore cannot match it.
                if (value == 0)
                    continue;
                marker->SetStringByName(u"type"_s, TEnum<TCuePositionType>::ToKey(TCuePositionType(i)));
                marker->SetFloatByName(u"value"_s, value);
                marker->ExecuteUpdatePrepared();
            }
            Ref<ICueData> cueData = iItem->GetCueData();
            if (cueData && cueData->GetCount() > 0) {
                Ref<ISQLPreparedStatement> insert =
                    Prepare(u"INSERT INTO item_cuedata (item, class, xmldata) VALUES (:item, :class, :xmldata)"_s);
                insert->SetIntByName(u"item"_s, iID);
                for (int i = 0; i < cueData->GetCount(); ++i) {
                    Ref<ICueDataItem> entry = cueData->GetItem(i);
                    // The class ID is stored beside the XML, which keeps the kind of each entry
                    // available without parsing its content.
                    insert->SetStringByName(u"class"_s, entry->GetImplementor()->GetObjectClassID());
                    insert->SetMemoByName(u"xmldata"_s, entry->GetXML(false));
                    insert->ExecuteUpdatePrepared();
                }
            }
        }
        // The order of the two casts matters for an object with both interfaces: it is saved as a
        // plain container and its regions are not visited.
        if (auto* container = dynamic_cast<IContainerLikePlaylistItem*>(iItem)) {
            SaveContainerContent(iID, container->GetPlaylist().get(), 0);
        } else if (auto* regions = dynamic_cast<IRegionContainerPlaylistItem*>(iItem)) {
            if (Ref<IPlaylistItem> filler = regions->GetFiller()) {
                // The filler is a single item, so it is wrapped in a temporary playlist to go
                // through the same writer. It lands at position 0.
                Ref<IPlaylist> single = Factory()->CreateTemporaryPlaylist();
                single->Add(filler.get());
                SaveContainerContent(iID, single.get(), 0);
            }
            // Each region has its own block of positions: entry 2 of region 3 gets 3 * 1000000 + 2
            // = 3000002. The block below 1000000 belongs to the filler, which is why the loop
            // starts at 1. The highest base, 255000000, fits easily into 32 bits.
            for (int r = 1; r <= 255; ++r)
                if (regions->HasContent(r))
                    SaveContainerContent(iID, regions->GetContent(r).get(), r * 1000000);
        }
    });
}

void TLibrarySQLDBBackend::SaveContainerContent(std::int32_t iID, IPlaylist* iPlaylist, std::int32_t iFirstPosition)
{
    // Held until the method returns, so the count, the entries and their XML are all read under
    // one scope.
    TReadScope read(*iPlaylist->GetImplementor());
    Ref<ISQLPreparedStatement> insert =
        Prepare(u"INSERT INTO item_containercontent (item, pos, subitem, xmldata) VALUES (:item, :pos, :subitem, :xmldata)"_s);
    insert->SetIntByName(u"item"_s, iID);
    for (int i = 0; i < iPlaylist->GetCount(); ++i) {
        Ref<IPlaylistItem> entry = iPlaylist->GetItem(i);
        insert->SetIntByName(u"pos"_s, iFirstPosition + i);
        const QString id = entry->GetDatabaseID();
        // An entry without a database ID exists nowhere else, so its complete XML is stored here.
        // One with an ID is stored as a reference.
        if (id.isEmpty()) {
            insert->SetNullByName(u"subitem"_s, ftInteger);
            insert->SetMemoByName(u"xmldata"_s, entry->GetXML(false));
        } else {
            insert->SetIntByName(u"subitem"_s, ToInt(id));
            // A referenced entry carries XML only when it is customized or has a snapshot, and
            // then just the filtered part. Otherwise xmldata is NULL and must be bound explicitly,
            // since the statement is reused and the previous entry's value could remain.
            if (entry->GetCustomized() || entry->HasSnapshot())
                insert->SetMemoByName(u"xmldata"_s, entry->GetFilteredXML(kCustomizedXMLFilter));
            else
                insert->SetNullByName(u"xmldata"_s, ftMemo);
        }
        insert->ExecuteUpdatePrepared();
    }
}
