// The item routes: searches and the selections of GET /items served as item lists, the lookup
// lists of names, single items, and item writes.
#include "dbclient/library/library_backend.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/persist/progress.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// Turns requests about items into lists, single documents or writes. A list goes through
// ServeSelection: a callback fills a temporary table with item IDs, ServeItemList turns that table
// into documents, and the table is dropped afterwards. GetSearch and GetItems supply such
// callbacks, but GetItems first tries the lookups that need no table. Writes check level and
// right, then work through the backend or with statements of their own. The settings held here
// come from the request parameters; GetItems also reads them itself to decide whether a selection
// may stop early.
struct TListOptions {
    // Handed to ServeItemList as its filter ID. While it is set, GetItems puts no row limit into
    // its own attribute selections.
    QString ID;
    QDateTime Time;
    bool Icons = false;
    bool Sorted = true;
    // Zero or less means no limit.
    int Limit = 0;
};

// Each option has a default, so a bare request is served sorted, without icons, unlimited and as
// of now. Only the exact text sorted=false turns sorting off, only icons=true brings icons, and a
// limit that is no number, such as "ten", counts as 0.
TListOptions ReadListOptions(IStrings* iParameters)
{
    TListOptions o;
    o.ID = iParameters->GetValue(u"id"_s);
    o.Time = ParamDateTime(iParameters, u"time"_s, true);
    o.Icons = iParameters->GetValue(u"icons"_s) == u"true"_s;
    o.Sorted = iParameters->IndexOfName(u"sorted"_s) < 0 || iParameters->GetValue(u"sorted"_s) != u"false"_s;
    bool ok = false;
    const int limit = iParameters->GetValue(u"limit"_s).toInt(&ok);
    o.Limit = ok ? limit : 0;
    return o;
}

// True for a bare word and for name=value, even when the value is empty. Thus "artist=" is present
// and selects the items whose artist is empty, which a test of the value alone could not tell from
// an absent parameter.
bool Present(IStrings* iParameters, const QString& iName)
{
    return iParameters->IndexOfName(iName) >= 0 || iParameters->IndexOf(iName) >= 0;
}

// Matches a whole entry, so the word "artists" is found but "artists=x" is not.
bool Word(IStrings* iParameters, const QString& iWord)
{
    return iParameters->IndexOf(iWord) >= 0;
}

// Creates the list table, runs the selection into it, serves the list and drops the table. A
// selection that stopped at the request's limit says so (oWithinLimit).
void ServeSelection(TLibrarySQLDBBackend& iBackend, TDBRouteContext& ioContext,
                    const std::function<bool(const QString& iTable, bool& oWithinLimit)>& iSelect)
{
    const TListOptions options = ReadListOptions(ioContext.Parameters.get());
    const QString table = iBackend.CreateTempTable(false, {});
    try {
        bool withinLimit = false;
        // A callback that returns false leaves Result as it was; the table is dropped all the
        // same.
        if (iSelect(table, withinLimit))
            ioContext.Result = iBackend.ServeItemList(table, options.ID, ioContext.Progress, options.Sorted, options.Limit,
                                                      options.Icons, options.Time, ioContext.StationID, withinLimit);
    } catch (...) {
        iBackend.DropTableAfterFailure(table);
        throw;
    }
    // Stands outside the try block, so a failure of this drop goes straight to the caller and is
    // not followed by a second attempt.
    iBackend.DropTable(table);
}

// Fills the list table from a SELECT, which must yield a single column of item IDs because the
// INSERT names no columns. Table name and select become part of the statement text, so values from
// a request belong in iBind.
void InsertSelect(TLibrarySQLDBBackend& iBackend, const QString& iTable, const QString& iSelect,
                  const std::function<void(ISQLPreparedStatement*)>& iBind = {})
{
    Ref<ISQLPreparedStatement> insert = iBackend.Prepare(u"INSERT INTO "_s + iTable + u" "_s + iSelect);
    if (iBind)
        iBind(insert.get());
    insert->ExecuteUpdatePrepared();
}

void GetSearch(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    TLibrarySQLDBBackend& library = LibraryBackend(iBackend);
    ServeSelection(library, ioContext, [&](const QString& iTable, bool& oWithinLimit) {
        // The returned flag spares ServeItemList from counting the table when the search has
        // already stopped at the limit.
        oWithinLimit = library.SearchItemsIntoTable(library.ParamsToSearchQuery(ioContext.Parameters.get(), true), iTable);
        return true;
    });
}

// Names of artists or titles with their last use before the reference time, then the names
// kept in the attribute the configuration names for alternatives.
Ref<IPersistentArray> NamesWithLastUse(TLibrarySQLDBBackend& iBackend, TDBRouteContext& ioContext, bool iArtists)
{
    const QDateTime slot = ParamDateTime(ioContext.Parameters.get(), u"time"_s, true);
    Ref<IPersistentArray> result = CreatePersistentArray();
    const QString column = iArtists ? u"i.artist"_s : u"i.title"_s;
    const QString alias = u"{IF SQLite} AS \"slot::DATETIME\"{FI}"_s;
    // The station and time conditions belong to the join, not to a WHERE. A name whose items never
    // ran before the slot thus keeps its row with a NULL slot and gets an empty LastUse; in a
    // WHERE it would vanish from the list.
    const QString main = u"SELECT DISTINCT "_s + column + u", MAX(p.slot)"_s + alias +
                         u" FROM items i LEFT JOIN playlist p ON p.station=:station AND p.item=i.idx AND p.slot<:slot GROUP BY "_s +
                         column + u" ORDER BY "_s + column;
    // Joining config resolves the attribute's name inside the statement. Without that config
    // entry, or when no item carries the attribute, this pass finds nothing and the list holds the
    // main names only.
    const QString alternatives =
        u"SELECT DISTINCT ia.value, MAX(p.slot)"_s + alias + u" FROM item_attributes ia JOIN config c ON c.name='"_s +
        (iArtists ? u"AlternativeArtistsAttribute"_s : u"AlternativeTitlesAttribute"_s) +
        u"' AND c.value=ia.name LEFT JOIN playlist p ON p.station=:station AND p.item=ia.item AND p.slot<:slot GROUP BY ia.value ORDER BY ia.value"_s;
    const auto add = [&](const QString& iName, ISQLResultSet* iRow) {
        Ref<IPersistentObject> o = result->AddObject();
        o->SetString(u"Name"_s, iName);
        o->SetString(u"LastUse"_s, iRow->IsNull(2) ? QString() : DBDateTimeText(iRow->GetTimestamp(2)));
    };
    // Both statements take the same two parameters and return name and time in the same columns,
    // so one loop serves them. The alternatives follow the main names as a second sorted run and
    // are not merged into the first.
    for (int pass = 0; pass < 2; ++pass) {
        Ref<ISQLPreparedStatement> query = iBackend.Prepare(pass == 0 ? main : alternatives);
        query->SetIntByName(u"station"_s, ioContext.StationID);
        query->SetTimestampByName(u"slot"_s, slot);
        Ref<ISQLResultSet> rows = query->ExecuteQueryPrepared();
        while (rows->Next()) {
            if (pass == 0) {
                add(rows->GetString(1), rows.get());
                continue;
            }
            static const QRegularExpression kSplit(u";|\r\n"_s);
            // One attribute value may hold several names, parted by semicolons or line ends: "A;
            // B;C" gives three entries that share the row's last use. SkipEmptyParts drops the
            // nothing between two separators, and the trimmed test drops a piece made of blanks
            // only.
            for (const QString& part : rows->GetMemo(1).split(kSplit, Qt::SkipEmptyParts))
                if (!part.trimmed().isEmpty())
                    add(part.trimmed(), rows.get());
        }
    }
    return result;
}

// Collects column 1 of a query whose parameters the caller has already bound; no rows give an
// empty array.
Ref<IPersistentArray> StringColumn(ISQLPreparedStatement* iQuery)
{
    Ref<IPersistentArray> result = CreatePersistentArray();
    Ref<ISQLResultSet> rows = iQuery->ExecuteQueryPrepared();
    while (rows->Next())
        result->AddString(rows->GetMemo(1));
    return result;
}

// Works in two stages. Without a selection parameter it tries the lookups: one file, names,
// attribute names or attribute values. Otherwise, or when no lookup is asked for, it serves a list
// in which the first matching branch decides: folder=4 with artist=X lists folder 4 whole. A
// request that names nothing lists all items.
void GetItems(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    TLibrarySQLDBBackend& library = LibraryBackend(iBackend);
    IStrings* p = ioContext.Parameters.get();
    const auto value = [&](const char* iName) { return p->GetValue(QLatin1String(iName)); };

    // The lookup lists answer without a list table.
    if (value("folder").isEmpty() && !Present(p, u"artist"_s) && value("attribute").isEmpty() && value("storage").isEmpty() &&
        !Present(p, u"externalid"_s) && value("type").isEmpty() && value("class").isEmpty() &&
        value("withcampaign") != u"all"_s && value("withcampaign") != u"current"_s && !Present(p, u"ids"_s) &&
        value("search").isEmpty()) {
        if (!value("filename").isEmpty()) {
            static const QRegularExpression kStorage(u"^/storages/(\\d+)/files/(.*)$"_s);
            const QString filename = value("filename");
            const auto m = kStorage.match(filename);
            if (!m.hasMatch())
                throw EInvalidRequest(u"Invalid filename: %1"_s.arg(filename));
            QString name1 = m.captured(2);
            // A stored path may use either separator, so both spellings are tried:
            // /storages/3/files/Music/a.mp3 looks in storage 3 for Music/a.mp3 and for
            // Music\a.mp3. The copy keeps name1 as it is, since replace changes the string it is
            // called on.
            QString name2 = QString(name1).replace(u'/', u'\\');
            // File names compare exactly, byte for byte, on every system: "Song.mp3" and
            // "song.mp3" are two files on the storage, and "_" or "%" are plain characters.
            // MariaDB compares text by its accent- and case-blind collation, so the binary form
            // decides there (the plain comparison before it still finds the row by its index).
            const TDBSQLServerType type = library.GetSettings().ServerType;
            const QString comparison = type == stMySQL || type == stOldMySQL
                ? u"((filename=:filename AND BINARY filename=BINARY :filename) OR (filename=:filename2 AND BINARY filename=BINARY :filename2))"_s
                : u"(filename=:filename OR filename=:filename2)"_s;
            Ref<ISQLPreparedStatement> query = library.Prepare(u"SELECT idx FROM items WHERE storage=:storage AND "_s + comparison);
            query->SetIntByName(u"storage"_s, TSQLDBBackend::ToInt(m.captured(1)));
            query->SetStringByName(u"filename"_s, name1);
            query->SetStringByName(u"filename2"_s, name2);
            Ref<ISQLResultSet> row = query->ExecuteQueryPrepared();
            // If several rows match, the first one is served. A file without an item is answered
            // with null, so the client can tell "not in the library" from an error.
            if (row->First())
                ioContext.Result = library.LoadSingleItem(row->GetString(1))->Save(0);
            else
                ioContext.Result = CreatePersistentNull();
            return;
        }
        if (Word(p, u"artists"_s) || Word(p, u"titles"_s)) {
            ioContext.Result = NamesWithLastUse(library, ioContext, Word(p, u"artists"_s));
            return;
        }
        if (Word(p, u"attributes"_s)) {
            Ref<ISQLPreparedStatement> q =
                library.Prepare(u"SELECT DISTINCT name FROM item_attributes ORDER BY name {IF SQLite}COLLATE NOCASE{FI}"_s);
            ioContext.Result = StringColumn(q.get());
            return;
        }
        if (Word(p, u"attributevalues"_s)) {
            // With the prefix "Ro" the bound pattern is "Ro%"; without a prefix every distinct
            // value of the attribute is listed.
            const bool prefix = !value("prefix").isEmpty();
            Ref<ISQLPreparedStatement> q = library.Prepare(
                prefix ? u"SELECT DISTINCT value FROM item_attributes WHERE name=:name AND value LIKE :value ORDER BY value"_s
                       : u"SELECT DISTINCT value FROM item_attributes WHERE name=:name ORDER BY value"_s);
            q->SetStringByName(u"name"_s, value("name"));
            if (prefix)
                q->SetStringByName(u"value"_s, value("prefix") + u"%"_s);
            ioContext.Result = StringColumn(q.get());
            return;
        }
    }

    // The list keeps the first rows of the selection up to its limit (before sorting them), so
    // a selection that is only a list of IDs may stop there; not with a filter ID, which must
    // see every row.
    const TListOptions listOptions = ReadListOptions(p);
    const TDBSQLServerType serverType = library.GetSettings().ServerType;
    // SQL Server has no LIMIT clause, so the text stays empty there and the limit is left to
    // ServeItemList. A branch that appends this text must set oWithinLimit from it as well: the
    // flag promises that the table holds no more rows than the limit, which is untrue for a
    // selection that ran without the clause.
    const QString rowLimit = listOptions.Limit > 0 && listOptions.ID.isEmpty() && serverType != stMSSQL
                                 ? u" LIMIT "_s + QString::number(listOptions.Limit)
                                 : QString();
    ServeSelection(library, ioContext, [&](const QString& t, bool& oWithinLimit) {
        const QString folder = value("folder");
        if (folder == u"unsorted"_s) {
            // NOT EXISTS picks the items that have no folder link at all.
            InsertSelect(library, t, u"SELECT idx FROM items i WHERE NOT EXISTS (SELECT 1 FROM item_folders WHERE item=i.idx)"_s);
        } else if (!folder.isEmpty()) {
            library.FolderItemsIntoTable(TSQLDBBackend::ToInt(folder), value("recursive") == u"true"_s, t, ioContext.StationID);
        } else if (Present(p, u"artist"_s)) {
            InsertSelect(library, t, u"SELECT DISTINCT idx FROM items WHERE artist=:artist"_s,
                         [&](ISQLPreparedStatement* s) { s->SetStringByName(u"artist"_s, value("artist")); });
        } else if (!value("attribute").isEmpty() && !value("value").isEmpty()) {
            // (item, name) is the key of the attributes: for one name every item comes once, and
            // without DISTINCT the server stops reading at the limit instead of collecting every
            // match first.
            oWithinLimit = !rowLimit.isEmpty();
            InsertSelect(library, t, u"SELECT item FROM item_attributes WHERE name=:name AND value=:value"_s + rowLimit,
                         [&](ISQLPreparedStatement* s) {
                             s->SetStringByName(u"name"_s, value("attribute"));
                             s->SetStringByName(u"value"_s, value("value"));
                         });
        } else if (!value("attribute").isEmpty() && !value("prefix").isEmpty()) {
            // Reached only with an empty value, so value wins when a request gives both value and
            // prefix.
            oWithinLimit = !rowLimit.isEmpty();
            InsertSelect(library, t,
                         u"SELECT item FROM item_attributes WHERE name=:name AND value LIKE :value"_s + rowLimit,
                         [&](ISQLPreparedStatement* s) {
                             s->SetStringByName(u"name"_s, value("attribute"));
                             s->SetStringByName(u"value"_s, value("prefix") + u"%"_s);
                         });
        } else if (!value("attribute").isEmpty()) {
            // With neither value nor prefix, every item that carries the attribute is taken,
            // whatever it holds.
            oWithinLimit = !rowLimit.isEmpty();
            InsertSelect(library, t, u"SELECT item FROM item_attributes WHERE name=:name"_s + rowLimit,
                         [&](ISQLPreparedStatement* s) { s->SetStringByName(u"name"_s, value("attribute")); });
        } else if (!value("storage").isEmpty()) {
            InsertSelect(library, t, u"SELECT DISTINCT idx FROM items WHERE storage=:storage"_s,
                         [&](ISQLPreparedStatement* s) { s->SetIntByName(u"storage"_s, TSQLDBBackend::ToInt(value("storage"))); });
        } else if (Present(p, u"externalid"_s)) {
            InsertSelect(library, t, u"SELECT DISTINCT idx FROM items WHERE externalid=:externalid"_s,
                         [&](ISQLPreparedStatement* s) { s->SetStringByName(u"externalid"_s, value("externalid")); });
        } else if (!value("type").isEmpty()) {
            // Text that yields pitUnknown selects the items without a type. These match what
            // settype in PostItems writes for pitUnknown, which is NULL.
            const TPlaylistItemType type = TEnum<TPlaylistItemType>::FromKey(value("type"), pitUnknown, true);
            if (type != pitUnknown)
                InsertSelect(library, t, u"SELECT DISTINCT idx FROM items WHERE type=:type"_s,
                             [&](ISQLPreparedStatement* s) { s->SetStringByName(u"type"_s, TEnum<TPlaylistItemType>::ToKey(type)); });
            else
                InsertSelect(library, t, u"SELECT DISTINCT idx FROM items WHERE type IS NULL"_s);
        } else if (!value("class").isEmpty()) {
            // The class ID as stored: a client asks for the items of one kind by its ID.
            InsertSelect(library, t, u"SELECT DISTINCT idx FROM items WHERE xmltype=:xmltype"_s,
                         [&](ISQLPreparedStatement* s) { s->SetStringByName(u"xmltype"_s, value("class")); });
        } else if (value("withcampaign") == u"all"_s) {
            // DISTINCT lists an item once even if it has several campaigns.
            InsertSelect(library, t, u"SELECT DISTINCT item FROM item_campaigns"_s);
        } else if (value("withcampaign") == u"current"_s) {
            // A NULL bound leaves that side open. The start is inclusive and the end exclusive: a
            // campaign with not_after 12:00:00 is still current at 11:59:59 and no longer at
            // 12:00:00. DISTINCT again covers items with several current campaigns.
            InsertSelect(library, t,
                         u"SELECT DISTINCT item FROM item_campaigns WHERE (not_before IS NULL OR not_before <= :now) AND (not_after IS NULL OR not_after > :now)"_s,
                         [&](ISQLPreparedStatement* s) { s->SetTimestampByName(u"now"_s, DateTimeToQDateTime(StationNow())); });
        } else if (Present(p, u"ids"_s)) {
            QStringList batch;
            // The join supplies the inner brackets: 4, 7 and 9 become VALUES (4),(7),(9). An empty
            // batch would leave VALUES () behind, so it is skipped.
            const auto flush = [&] {
                if (batch.isEmpty())
                    return;
                library.Prepare(u"INSERT INTO "_s + t + u" VALUES ("_s + batch.join(u"),("_s) + u")"_s)->ExecuteUpdatePrepared();
                batch.clear();
            };
            // Parts that are no integers are passed over: "4, x,7" puts 4 and 7 into the table.
            for (const QString& part : value("ids").split(u',')) {
                bool ok = false;
                const int id = part.trimmed().toInt(&ok);
                if (!ok)
                    continue;
                batch << QString::number(id);  // our own digits only
                // Keeps each statement to 500 rows: 1200 IDs go out as 500, 500 and, through the
                // flush after the loop, 200.
                if (batch.size() == 500)
                    flush();
            }
            // Writes the remainder; without it a list of fewer than 500 IDs would select nothing.
            flush();
        } else if (!value("search").isEmpty()) {
            // The filters come from the request's parameters, but the term is always the text of
            // search, whatever ParamsToSearchQuery put there.
            TLibrarySearch query = library.ParamsToSearchQuery(p, false);
            query.Term = value("search");
            oWithinLimit = library.SearchItemsIntoTable(query, t);
        } else {
            InsertSelect(library, t, u"SELECT idx FROM items"_s);
        }
        return true;
    });
}

// Four operations share this route and are told apart in this order: the word
// deletefromallfolders, the settype parameter, an uploaded array that updates many items, and
// otherwise an uploaded object that becomes one new item. Each asks for its own level and right,
// and only the last one sets Result.
void PostItems(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    TLibrarySQLDBBackend& library = LibraryBackend(iBackend);
    IStrings* p = ioContext.Parameters.get();
    const QDateTime now = DateTimeToQDateTime(StationNow());
    if (Word(p, u"deletefromallfolders"_s)) {
        library.RequireLevel(dbulFolderManager);
        library.RequireLibrary(lpMoveItems);
        TSQLDBBackend::RequireUpload(ioContext, ptArray);
        // The temporary Ref lives until the end of the whole expression, so the raw pointer stays
        // valid for the entire call.
        TSQLDBBackend::ExecuteForEachItemID(library.Prepare(u"DELETE FROM item_folders WHERE item=:item"_s).get(),
                                            ioContext.Request.UploadDocument.get());
        Ref<ISQLPreparedStatement> touch = library.Prepare(u"UPDATE items SET updated=:updated WHERE idx=:item"_s);
        touch->SetTimestampByName(u"updated"_s, now);
        TSQLDBBackend::ExecuteForEachItemID(touch.get(), ioContext.Request.UploadDocument.get());
        return;
    }
    if (!p->GetValue(u"settype"_s).isEmpty()) {
        library.RequireLevel(dbulManager);
        library.RequireLibrary(lpEditItems);
        TSQLDBBackend::RequireUpload(ioContext, ptArray);
        const TPlaylistItemType type = TEnum<TPlaylistItemType>::FromKey(p->GetValue(u"settype"_s), pitUnknown, true);
        Ref<ISQLPreparedStatement> update = library.Prepare(u"UPDATE items SET type=:type WHERE idx=:item"_s);
        // pitUnknown is stored as NULL rather than as a key, because the type selection of
        // GetItems looks for such items with IS NULL.
        if (type == pitUnknown)
            update->SetNullByName(u"type"_s, ftString);
        else
            update->SetStringByName(u"type"_s, TEnum<TPlaylistItemType>::ToKey(type));
        TSQLDBBackend::ExecuteForEachItemID(update.get(), ioContext.Request.UploadDocument.get());
        return;
    }
    if (ioContext.Request.UploadDocument && ioContext.Request.UploadDocument->GetType() == ptArray) {
        library.RequireLevel(dbulManager);
        library.RequireLibrary(lpEditItems);
        Ref<IPersistentArray> batch = ioContext.Request.UploadDocument->AsArray();
        Ref<IProgressIndicatorAccess> task = ioContext.Progress->StartProgressWithCount(batch->GetCount(), rmNumber);
        // The path carries no ID, so each element names its target in its own DatabaseID. An
        // exception from one element ends the loop, and those after it are not tried.
        for (int i = 0; i < batch->GetCount(); ++i) {
            Ref<IPersistentObject> element = batch->GetItem(i)->AsObject();
            Ref<IProgressIndicator> step = task->CreateProgressIndicator(element->FindString(u"Title"_s, {}), false, acAlways);
            library.UpdateItemData(TSQLDBBackend::ToInt(element->FindString(u"DatabaseID"_s, {})), element.get());
            step.reset();
        }
        return;
    }
    library.RequireLevel(dbulVTDJ);
    library.RequireLibrary(lpAddItems);
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    Ref<IPlaylistItem> item =
        library.Factory()->CreatePlaylistItemFromPersistentObject(ioContext.Request.UploadDocument->AsObject().get());
    const std::int32_t id = library.InsertItem(item.get());
    // The client gets the new ID as text, not the stored document.
    ioContext.Result = CreatePersistentString(QString::number(id));
}

void GetItem(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    // An externalid is refused before the path's ID is looked at; the list route is the one that
    // selects by it.
    if (!ioContext.Parameters->GetValue(u"externalid"_s).isEmpty())
        throw Exception(u"Protocol error, please upgrade client"_s);
    // The number is optional in the route, so /items/ arrives with an empty group, and
    // LoadSingleItem answers that with its 404.
    ioContext.Result = LibraryBackend(iBackend).LoadSingleItem(ioContext.Groups.value(1))->Save(0);
}

// The ID in the path decides which item is replaced; a DatabaseID inside the document is not
// consulted here.
void PutItem(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulManager);
    iBackend.RequireLibrary(lpEditItems);
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    LibraryBackend(iBackend).UpdateItemData(TSQLDBBackend::ToInt(ioContext.Groups.value(1)),
                                            ioContext.Request.UploadDocument->AsObject().get());
}

// Removes an item together with everything that refers to it, including its entries in playlists
// and in the play log, and answers with the document the item had.
void DeleteItem(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulManager);
    iBackend.RequireLibrary(lpDeleteItems);
    TLibrarySQLDBBackend& library = LibraryBackend(iBackend);
    // Has to come before the deletions: afterwards there would be nothing left to load. It also
    // ends the request with a 404 for an unknown ID before any row is touched.
    ioContext.Result = library.LoadSingleItem(ioContext.Groups.value(1))->Save(0);
    const std::int32_t id = TSQLDBBackend::ToInt(ioContext.Groups.value(1));
    // Dependent rows go first and the items row last; likewise a campaign's entries, stations and
    // regions go before the campaign. A campaign of another item that uses this one as its
    // reminder is kept and only loses the reference. Container content is cleared in both roles,
    // as container and as contained item. Each statement has :item as its only parameter, so the
    // loop can bind them all alike, and a new table that refers to items needs its statement ahead
    // of the last one.
    for (const char* sql : {"DELETE FROM playlist WHERE item=:item", "DELETE FROM item_folders WHERE item=:item",
                            "DELETE FROM item_attributes WHERE item=:item", "DELETE FROM item_cuemarkers WHERE item=:item",
                            "DELETE FROM item_cuedata WHERE item=:item", "DELETE FROM item_restrictions WHERE item=:item",
                            "DELETE FROM item_campaign_entries WHERE item=:item",
                            "DELETE FROM item_campaign_stations WHERE item=:item",
                            "DELETE FROM item_campaign_regions WHERE item=:item", "DELETE FROM item_campaigns WHERE item=:item",
                            "UPDATE item_campaigns SET reminder=NULL WHERE reminder=:item",
                            "DELETE FROM item_containercontent WHERE item=:item",
                            "DELETE FROM item_containercontent WHERE subitem=:item", "DELETE FROM item_icons WHERE item=:item",
                            "DELETE FROM playlistlog WHERE item=:item", "DELETE FROM items WHERE idx=:item"}) {
        Ref<ISQLPreparedStatement> d = library.Prepare(QString::fromLatin1(sql));
        d->SetIntByName(u"item"_s, id);
        d->ExecuteUpdatePrepared();
    }
}

}  // namespace

// The anchors keep the list and the single item apart: /items reaches GetItems, while /items/ and
// /items/12 reach GetItem. PUT and DELETE require the digits, so neither can arrive without an ID.
void AddItemRoutes(std::vector<TDBRoute>& ioRoutes)
{
    ioRoutes.push_back(MakeDBRoute("GET", "^/search$", GetSearch));
    ioRoutes.push_back(MakeDBRoute("GET", "^/items$", GetItems));
    ioRoutes.push_back(MakeDBRoute("POST", "^/items$", PostItems));
    ioRoutes.push_back(MakeDBRoute("GET", "^/items/(\\d+)?$", GetItem));
    ioRoutes.push_back(MakeDBRoute("PUT", "^/items/(\\d+)$", PutItem));
    ioRoutes.push_back(MakeDBRoute("DELETE", "^/items/(\\d+)$", DeleteItem));
}
