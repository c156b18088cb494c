// Items from their rows: the items row, attributes and cue markers (as JSON columns where the
// system can aggregate them), icons, cue data and container content, each read for the whole
// set with one statement; and the item lists served from a table of IDs.
#include "dbclient/library/library_backend.h"

#include "fileitems/fileitem/file_playlist_item.h"

#include "app/factory/factory.h"
#include "audio/containers/region_container_playlist_item.h"
#include "audio/mux/container_playlist_item.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/model/instance_data.h"
#include "classes/persist/progress.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "playlist/cue/cue_data.h"
#include "playlist/item/item_class_names.h"
#include "playlist/playlist/playlist_intf.h"

#include <QtCore/QTimeZone>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// What LoadItems gathers about one item between reading its row and building its document, keyed
// by idx. FirstContentRow and ContentRowCount describe a run of rows in the content result: -1 and
// 0 mean that no content row names the item. Requested parts the items the caller asked for from
// those that are here because a container holds them. ContentProcessing marks a fill that is under
// way, ContentProcessed one that has finished.
struct TTempInfo {
    std::int32_t ID = 0;
    Ref<IPlaylistItem> Item;
    QDateTime Created, Updated;
    bool Requested = false;
    bool ContentProcessed = false;
    bool ContentProcessing = false;
    int FirstContentRow = -1;
    int ContentRowCount = 0;
};
using TTempDict = std::map<std::int32_t, TTempInfo>;

// The order of these columns is a contract: ApplyItemRow and LoadItems read them by number, from 1
// for idx to 24 for updated, and JSONColumns adds 25 and 26. A column put in the middle shifts the
// later numbers in both methods. The %1 becomes column 2, the requested mark.
const char* const kItemColumns =
    "SELECT   i.idx, %1,   i.xmltype, i.xmldata,   i.storage, i.filename,    i.title, i.artist,   "
    "i.totalduration, i.comment,   i.type, i.fadeduration,   i.endtype, i.color,   i.externalid, i.options,   "
    "i.amplification, i.pitch, i.tempo,   i.level_peak, i.level_truepeak, i.level_loudness,   i.created, i.updated";

// Must name the same servers as the switch in JSONColumns. A server listed here without columns
// there would make ApplyItemRow ask for columns 25 and 26 that its row does not have; one listed
// there and not here would have its attributes read twice.
bool HasJSONColumns(TDBSQLServerType iType)
{
    return iType == stPG || iType == stMySQL || iType == stSQLite;
}

// The attribute and cue-marker columns as JSON objects, one aggregate per item.
QString JSONColumns(TDBSQLServerType iType)
{
    // An item without attributes or markers gives NULL from the PostgreSQL and MySQL aggregates
    // and an empty object from SQLite's; ApplyItemRow takes both, skipping the first and finding
    // nothing to set in the second.
    switch (iType) {
    case stPG:
        return u",   (SELECT json_object_agg(name, value) FROM item_attributes WHERE item=i.idx)::TEXT,"
               "   (SELECT json_object_agg(type, value) FROM item_cuemarkers WHERE item=i.idx)::TEXT"_s;
    case stMySQL:
        // JSON_OBJECTAGG raises an error on a NULL key, which would end the whole item query, so
        // rows without a name or type are filtered out first.
        return u",   (SELECT JSON_OBJECTAGG(name, value) FROM item_attributes WHERE item=i.idx AND name IS NOT NULL),"
               "   (SELECT JSON_OBJECTAGG(type, value) FROM item_cuemarkers WHERE item=i.idx AND type IS NOT NULL)"_s;
    case stSQLite:
        return u",   (SELECT json_group_object(name, value) FROM (SELECT name, value FROM item_attributes WHERE item=i.idx)),"
               "   (SELECT json_group_object(type, value) FROM (SELECT type, value FROM item_cuemarkers WHERE item=i.idx))"_s;
    default:
        return {};
    }
}

// ioClasses remembers the class found for each stored name: a list names few classes for many
// items, and the factory's list is copied and searched on every ask.
Ref<IPlaylistItem> NewItemOfClass(IFactory* iFactory, const QString& iStoredClass,
                                  QHash<QString, Ref<IFactoryClass>>& ioClasses)
{
    // The key is the name as stored, before translation, so a legacy name is also found here the
    // second time without being translated again.
    const auto known = ioClasses.constFind(iStoredClass);
    // A remembered class that gives no playlist item this time is not an error yet: control falls
    // through to the full search below.
    if (known != ioClasses.constEnd())
        if (Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(known.value()->CreateInstance(iFactory->GetInstance())))
            return item;
    const QString name = TranslateLegacyItemClassName(iStoredClass);
    for (const Ref<IFactoryClass>& theClass : iFactory->GetClasses(IID_IPlaylistItem)) {
        if (!theClass->SupportsClassID(name))
            continue;
        if (Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(theClass->CreateInstance(iFactory->GetInstance()))) {
            // Remembered only once the class has really produced an item, so a class that claims
            // the name but cannot deliver never enters the table.
            ioClasses.insert(iStoredClass, theClass);
            return item;
        }
    }
    // Ends the whole load: LoadItems drops its temporary table and passes the exception on, so one
    // item of an unknown class means no list at all.
    throw Exception(u"Unknown class: %1"_s.arg(iStoredClass));
}

void SetFieldIfDeclared(IPlaylistItem* iItem, const QString& iName, const QString& iValue)
{
    // Item classes differ in the fields they declare; a name the class does not know is passed
    // over silently instead of reaching SetField.
    if (HasItemField(iItem, iName))
        iItem->SetField(iName, iValue);
}

void SetCuePositionsFromJSON(IPlaylistItem* iItem, const QString& iJSON)
{
    Ref<IPersistentStorage> parsed = JSONToPersistentStorage(iJSON);
    // Text that does not hold a JSON object leaves the item's cue positions as they were.
    if (!parsed || parsed->GetType() != ptObject)
        return;
    Ref<IPersistentObject> object = parsed->AsObject();
    // Walks the known positions rather than the names in the object, so a stored marker type
    // without a TCuePositionType is ignored.
    for (int i = 0; i < CuePositionCount; ++i) {
        const auto type = TCuePositionType(i);
        Ref<IPersistentStorage> value;
        // A position that is missing or not a number keeps its present value; it is not reset to
        // zero.
        if (object->TryGetValue(TEnum<TCuePositionType>::ToKey(type), value) && value->GetType() == ptNumber)
            iItem->SetCuePosition(type, value->AsNumber()->GetValue());
    }
}

void SetAttributesFromJSON(IPlaylistItem* iItem, const QString& iJSON)
{
    Ref<IPersistentStorage> parsed = JSONToPersistentStorage(iJSON);
    if (!parsed || parsed->GetType() != ptObject)
        return;
    Ref<IPersistentObject> object = parsed->AsObject();
    Ref<IStrings> attributes = iItem->GetAttributes();
    for (const QString& name : object->GetNamesArray()) {
        Ref<IPersistentStorage> value = object->GetValue(name);
        // Strings go in without their quotes; other values keep their JSON text, so a number 12
        // becomes the attribute text 12.
        attributes->SetValue(name, value->GetType() == ptString ? value->AsString()->GetValue()
                                                                : value->AsJSon(false, false));
    }
}

// Applies one row of the item query to its new item.
void ApplyItemRow(IPlaylistItem* iItem, const ISQLResultSet& iRow, bool iJSON)
{
    TUpdateScope update(*iItem->GetImplementor());
    // Title, artist and external ID are set from the row without a NULL check, while most other
    // columns are applied only when they hold a value. For an item restored from xmldata this
    // means that a filled column overrides the XML and a NULL one leaves what the XML gave.
    iItem->SetDatabaseID(iRow.GetString(1));
    iItem->SetTitle(iRow.GetString(7));
    iItem->SetArtist(iRow.GetString(8));
    if (!iRow.IsNull(9))
        iItem->SetDuration(iRow.GetFloat(9));
    if (!iRow.IsNull(10))
        iItem->SetComment(iRow.GetMemo(10));
    iItem->SetItemType(TEnum<TPlaylistItemType>::FromKey(iRow.GetString(11), pitUnknown, true));
    // Asked after the type has been set, and once for the whole row. Fade duration and
    // amplification need a playable item; pitch, tempo and the cue markers need a cueable one, and
    // their columns are ignored otherwise.
    const bool playable = iItem->IsPlayable();
    const bool cueable = iItem->IsCueable();
    if (!iRow.IsNull(12) && playable)
        iItem->SetFadeDuration(iRow.GetFloat(12));
    if (!iRow.IsNull(13))
        iItem->SetEndType(iRow.GetString(13));
    if (!iRow.IsNull(14)) {
        TColor colour = 0;
        // A colour text that cannot be parsed leaves the item's colour alone instead of failing
        // the row.
        if (TryStrToColorEx(iRow.GetString(14), colour))
            iItem->SetColor(colour);
    }
    iItem->SetExternalID(iRow.GetString(15));
    if (!iRow.IsNull(16))
        iItem->SetOptions(TEnumSet<TPlaylistItemOptions>::FromString(iRow.GetString(16), {}, false));
    if (!iRow.IsNull(17) && playable)
        iItem->SetAmplification(iRow.GetFloat(17));
    if (!iRow.IsNull(18) && cueable)
        iItem->SetPitch(iRow.GetFloat(18));
    if (!iRow.IsNull(19) && cueable)
        iItem->SetTempo(iRow.GetFloat(19));
    // For a file with a storage number the name is relative to that storage: storage 3 with
    // music\a.mp3 becomes /storages/3/files/music/a.mp3. Without a storage number the stored name
    // is used unchanged, backslashes included.
    if (iItem->IsFile()) {
        QString filename = iRow.GetString(6);
        if (!iRow.IsNull(5))
            filename = u"/storages/%1/files/%2"_s.arg(iRow.GetInt(5)).arg(filename.replace(u'\\', u'/'));
        SetFieldIfDeclared(iItem, u"Filename"_s, filename);
        // Columns 20, 21 and 22 map to the level types 0, 1 and 2, so peak, true peak and loudness
        // must stay in the order of TLevelType. NULL is turned into LevelNotMeasured, which keeps
        // a missing measurement apart from a measured 0.
        if (auto* file = dynamic_cast<IFileItem*>(iItem))
            for (int k = 0; k < 3; ++k)
                file->SetLevel(TLevelType(k), iRow.IsNull(20 + k) ? LevelNotMeasured : iRow.GetFloat(20 + k));
    } else if (!iRow.IsNull(6)) {
        // For items that are not files the same filename column holds the address, and it goes
        // unchanged to the URL field of classes that have one.
        SetFieldIfDeclared(iItem, u"URL"_s, iRow.GetString(6));
    }
    // Columns 25 and 26 exist only when JSONColumns added them; on the other servers LoadItems
    // sets attributes and markers from statements of their own.
    if (iJSON) {
        if (!iRow.IsNull(25))
            SetAttributesFromJSON(iItem, iRow.GetMemo(25));
        if (!iRow.IsNull(26) && cueable)
            SetCuePositionsFromJSON(iItem, iRow.GetMemo(26));
    }
}

// Fills one container from its content rows; a container met again while it is being filled
// (it contains itself) stays as far as it got.
void LoadContainerContent(IFactory* iFactory, TTempInfo& ioInfo, ISQLResultSet* iRows, TTempDict& ioDict)
{
    // Three ways to have nothing to do: filled already, perhaps through another container that
    // holds this one; no content rows; or being filled further up the call stack. The last stops
    // the recursion when A holds B and B holds A: B then gets a clone of A with the entries added
    // so far.
    if (ioInfo.ContentProcessed || ioInfo.ContentRowCount == 0 || ioInfo.ContentProcessing)
        return;
    ioInfo.ContentProcessing = true;
    IPlaylistItem* container = ioInfo.Item.get();
    // At most one of the two receives the entries, with the container-like interface first. An
    // item that is neither still has its rows read, but the entries are dropped.
    auto* containerLike = dynamic_cast<IContainerLikePlaylistItem*>(container);
    auto* regions = dynamic_cast<IRegionContainerPlaylistItem*>(container);
    TUpdateScope update(*container->GetImplementor());
    try {
        for (int i = 0; i < ioInfo.ContentRowCount; ++i) {
            // The result set is shared by all levels of the recursion, so the row is addressed
            // absolutely, from the item's own first row, and never by stepping on from wherever
            // the cursor stands.
            iRows->Seek(ioInfo.FirstContentRow + i);
            const std::int32_t pos = iRows->GetInt(2);
            Ref<IPlaylistItem> entry;
            // Three kinds of content row: without subitem the entry lives entirely in its XML;
            // with subitem and no XML it is a plain copy of the library item; with both it is a
            // customised copy that keeps its own XML and takes the library item's ID.
            if (iRows->IsNull(3)) {
                entry = iFactory->CreatePlaylistItemFromXMLString(iRows->GetMemo(4));
            } else {
                const std::int32_t subitem = iRows->GetInt(3);
                auto sub = ioDict.find(subitem);
                if (iRows->IsNull(4)) {
                    // The content row names an item that has no row in items: the entry is left
                    // out and the rest of the container is still filled.
                    if (sub == ioDict.end())
                        continue;
                    // The inner container must be complete before it is cloned, or the clone would
                    // go into this one without its content. The call moves the shared cursor, so
                    // it is put back on this entry's row afterwards.
                    LoadContainerContent(iFactory, sub->second, iRows, ioDict);
                    iRows->Seek(ioInfo.FirstContentRow + i);
                    // A clone, because the same library item can stand in several containers, or
                    // several times in one, and can also be a requested item with a document of
                    // its own.
                    entry = QueryRef<IPlaylistItem>(sub->second.Item->Clone());
                } else {
                    entry = iFactory->CreatePlaylistItemFromXMLString(iRows->GetMemo(4));
                    entry->SetDatabaseID(QString::number(subitem));
                    // A customised copy follows its library item when the file moves.
                    if (sub != ioDict.end() && entry->IsFile() && sub->second.Item->IsFile())
                        SetFieldIfDeclared(entry.get(), u"Filename"_s, sub->second.Item->GetField(u"Filename"_s).toString());
                }
            }
            if (!entry)
                continue;
            if (containerLike) {
                containerLike->GetPlaylist()->Add(entry.get());
            } else if (regions) {
                // In a region container pos carries both the region and the place: 0 is the
                // filler, otherwise the millions are the region. Position 2000005 goes to region
                // 2; 999999 gives region 0 and 256000000 gives region 256, and both are dropped.
                // Within a region the entries keep the order of pos, because the rows are sorted
                // by it.
                if (pos == 0) {
                    regions->SetFiller(entry);
                } else {
                    const int region = pos / 1000000;
                    if (region >= 1 && region <= 255)
                        regions->GetContent(region)->Add(entry.get());
                }
            }
        }
    } catch (...) {
        // Cleared before the exception goes on, so that the item is not left marked as being
        // filled.
        ioInfo.ContentProcessing = false;
        throw;
    }
    ioInfo.ContentProcessing = false;
    // Set only after the last row, so a fill that failed does not pass for a finished one.
    ioInfo.ContentProcessed = true;
}

}  // namespace

bool HasItemField(IPlaylistItem* iItem, const QString& iName)
{
    // A null item, or one without an implementor, simply has no fields; callers need not check
    // first.
    TSerializableObject* object = iItem ? iItem->GetImplementor() : nullptr;
    return object && object->SerializableClassConfig().FindField(iName);
}

QString DBDateTimeText(const QDateTime& iValue)
{
    // An invalid time becomes empty text. A valid one is written to the second, without
    // milliseconds or zone, with leading zeros: 5 March 2024, 7:08:09 gives 2024-03-05T07:08:09.
    if (!iValue.isValid())
        return {};
    const QDate d = iValue.date();
    const QTime t = iValue.time();
    return QString::asprintf("%.04d-%.02d-%.02dT%.02d:%.02d:%.02d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second());
}

QDateTime ParamDateTime(IStrings* iParameters, const QString& iName, bool iNowWhenMissing)
{
    // Missing parameters, an empty value and unreadable text end alike: both parses fail and
    // iNowWhenMissing decides between the station's present time and an invalid date-time.
    const QString text = iParameters ? iParameters->GetValue(iName) : QString();
    QDateTime value = QDateTime::fromString(text, Qt::ISODate);
    if (!value.isValid())
        value = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (value.isValid()) {
        // Relabels the time, it does not convert it: the clock reading stays and any zone in the
        // text is dropped, so 12:00:00Z becomes 12:00 local time.
        value.setTimeSpec(Qt::LocalTime);
        return value;
    }
    return iNowWhenMissing ? DateTimeToQDateTime(StationNow()) : QDateTime();
}

Ref<IPersistentObject> ItemDocument(IPlaylistItem* iItem, const QDateTime& iCreated, const QDateTime& iUpdated)
{
    // The item's own saved form is the base, and the fields below are added to it. Created and
    // Updated are set even when the time is invalid, then as empty text, so readers can count on
    // the keys.
    Ref<IPersistentObject> document = iItem->Save(0)->AsObject();
    document->SetNumber(u"EffectiveDuration"_s, iItem->GetEffectivePlaybackDuration());
    document->SetString(u"Created"_s, DBDateTimeText(iCreated));
    document->SetString(u"Updated"_s, DBDateTimeText(iUpdated));
    return document;
}

TLibrarySQLDBBackend::TLibrarySQLDBBackend(IInstanceData* iInstance, const TSQLDBBackendSettings& iSettings,
                                           Ref<ISQLConnection> iConnection)
    : TSQLDBBackend(iInstance, iSettings, std::move(iConnection)), fLibraryInstance(iInstance)
{
    // Factory() goes through this instance on each call, so a backend without one is refused at
    // once rather than at its first load.
    if (!iInstance)
        throw Exception(u"The library backend needs an instance"_s);
    // A search on SQLite reads a page for each candidate, scattered over a large library: read
    // through the connection's small page cache, every one is a system call that copies the page
    // from the system's cache (four tenths of a filtered search's time). Mapped into memory, the
    // file's pages are read in place, by every connection alike.
    if (iSettings.ServerType == stSQLite)
        GetConnection()->PrepareStatement(u"PRAGMA mmap_size=%1"_s.arg(qint64(1) << 30))->ExecuteQueryPrepared();
}

IFactory* TLibrarySQLDBBackend::Factory() const
{
    IFactory* factory = FactoryOf(fLibraryInstance);
    if (!factory)
        throw Exception(u"The instance has no factory"_s);
    return factory;
}

void TLibrarySQLDBBackend::DropTable(const QString& iTable) { ReleaseTempTable(iTable); }

// For catch blocks that rethrow, while DropTable ends the successful path. LoadItems,
// LoadSingleItem and ServeItemList pair them this way for each temporary table they create.
void TLibrarySQLDBBackend::DropTableAfterFailure(const QString& iTable) { ReleaseTempTableAfterFailure(iTable); }

void TLibrarySQLDBBackend::AddRoutes(std::vector<TDBRoute>& ioRoutes)
{
    TSQLDBBackend::AddRoutes(ioRoutes);
    AddFolderRoutes(ioRoutes);
    AddTemplateRoutes(ioRoutes);
    AddItemRoutes(ioRoutes);
    AddItemPartRoutes(ioRoutes);
    AddItemCampaignRoutes(ioRoutes);
    AddPlaylistRoutes(ioRoutes);
    AddPlaylistLogRoutes(ioRoutes);
}

TLibrarySQLDBBackend& LibraryBackend(TSQLDBBackend& iBackend)
{
    // The cast is to a reference: a backend that is not a library backend raises std::bad_cast, so
    // callers never get a null to check.
    return dynamic_cast<TLibrarySQLDBBackend&>(iBackend);
}

// Reads the items named in iSourceTable.idx and returns them by ID with their documents. The steps
// build on each other: fix the set including contained items, create the items from their rows,
// add icons, attributes, markers and cue data, fill the containers, and write the documents last.
// Contained items serve to fill containers and are not returned unless they were requested too.
// The source table is only read; IDs without an items row are missing from the result.
TPlaylistItemDict TLibrarySQLDBBackend::LoadItems(const QString& iSourceTable, bool iLoadIcons, IProgressIndicator* iProgress)
{
    Ref<IProgressIndicator> progress(iProgress);
    // From here progress is used without a check, whether or not the caller passed an indicator.
    // iProgress keeps its original value and still tells below whether someone is watching.
    EnsureProgressIndicator(progress);
    IFactory* factory = Factory();
    const TDBSQLServerType type = GetSettings().ServerType;
    const bool mysql = type == stMySQL || type == stOldMySQL;
    // These servers collect the nested content with one recursive statement; the others take the
    // level-by-level walk further down.
    const bool recursive = type == stPG || type == stOldPG || type == stSQLite;
    // The order matters twice: rows of one item must lie together, because TTempInfo keeps just a
    // first row and a count, and entries are added to their container in the order of pos.
    const QString contentQuery = u"SELECT item, pos, subitem, xmldata FROM item_containercontent WHERE item IN (SELECT idx FROM %1) ORDER BY item, pos"_s;
    // The content of the requested items first: only when a container holds library items is
    // a set of its own needed, with everything the containers hold to any depth; otherwise the
    // requested set is read as it is (one statement and one table less per list).
    Ref<ISQLResultSet> content = Prepare(contentQuery.arg(iSourceTable))->ExecuteQueryPrepared();
    bool nested = false;
    // Stops at the first row that names a library item. The cursor may stay anywhere, since later
    // readers seek to absolute rows, and so the same result can serve again when nothing is
    // nested.
    for (int row = 0; !nested && content->Seek(row); ++row)
        nested = !content->IsNull(3);
    // Without nesting this is the caller's own table, which is why the drops at the end of this
    // method depend on nested.
    const QString table = nested ? CreateTempTable(true, u", requested INT"_s) : iSourceTable;
    TTempDict dict;
    TPlaylistItemDict result;
    QHash<QString, Ref<IFactoryClass>> classes;
    try {
        // An item that is both requested and held by a container comes out of the recursion twice,
        // as (7, 1) and (7, 0) for item 7. Grouping with MAX leaves one row marked 1, so it is
        // still returned and the table holds each ID once.
        if (nested && recursive) {
            // The requested items and everything their containers hold, to any depth, in one
            // statement (a container that holds itself ends the walk: UNION drops repeats).
            Prepare(u"WITH RECURSIVE c(idx, requested) AS (SELECT idx, 1 FROM "_s + iSourceTable
                    + u" UNION SELECT cc.subitem, 0 FROM item_containercontent cc JOIN c ON cc.item=c.idx "
                      "WHERE cc.subitem IS NOT NULL) INSERT INTO "_s
                    + table + u" SELECT idx, MAX(requested) FROM c GROUP BY idx"_s)
                ->ExecuteUpdatePrepared();
        } else if (nested) {
            Prepare(u"INSERT INTO "_s + table + u" SELECT DISTINCT idx, 1 FROM "_s + iSourceTable)->ExecuteUpdatePrepared();
        }
        // Each round adds the next level of contained items and the walk ends when a round adds
        // none. If A holds B and B holds C, the rounds add B, then C, then nothing. Since IDs
        // already in the table are not added again, a container that holds itself cannot keep the
        // loop going.
        for (bool walk = nested && !recursive; walk;) {
            int added = 0;
            if (!mysql) {
                // Rows without a subitem need no condition of their own: NULL NOT IN a filled list
                // is not true, so they drop out.
                added = Prepare(u"INSERT INTO "_s + table + u" SELECT DISTINCT subitem, 0 FROM item_containercontent "
                                                            "WHERE item IN (SELECT idx FROM "_s + table +
                                u") AND subitem NOT IN (SELECT idx FROM "_s + table + u")"_s)
                            ->ExecuteUpdatePrepared();
            } else {
                // MySQL cannot read a temporary table twice in one statement.
                const QString second = CreateTempTable(true, {});
                try {
                    Prepare(u"INSERT INTO "_s + second + u" SELECT DISTINCT subitem FROM item_containercontent WHERE item IN (SELECT idx FROM "_s +
                            table + u") AND subitem IS NOT NULL"_s)
                        ->ExecuteUpdatePrepared();
                    // Takes away what the set already has, so that the insert below adds, and
                    // counts, only new items. Without it the count would never reach 0 for a
                    // container that holds something.
                    Prepare(u"DELETE FROM "_s + second + u" WHERE idx IN (SELECT idx FROM "_s + table + u")"_s)->ExecuteUpdatePrepared();
                    added = Prepare(u"INSERT INTO "_s + table + u" SELECT DISTINCT idx, 0 FROM "_s + second)->ExecuteUpdatePrepared();
                } catch (...) {
                    DropTableAfterFailure(second);
                    throw;
                }
                DropTable(second);
            }
            walk = added > 0;
        }
        // The first result covered the requested items alone. Filling inner containers needs their
        // rows as well, so the content is read again for the full set.
        if (nested)
            content = Prepare(contentQuery.arg(table))->ExecuteQueryPrepared();

        const bool json = HasJSONColumns(type);
        // The set first: SQLite knows nothing of a temporary table's size and would otherwise
        // walk all items to probe it. A requested set may name an item more than once; each
        // is read once (the few distinct IDs also steer PostgreSQL to the items' key instead of
        // reading the whole table for a set whose size it cannot know). PostgreSQL reads the
        // items in the order of their keys: neighbouring items share pages, which a walk in the
        // order of its hash table would fetch again and again.
        // The rows are taken as the server sends them: the items are made while the server
        // still works on later rows, and a long list is never held whole as one result. Only
        // a load someone watches counts its items first, for the progress's end.
        std::int64_t count = 0;
        // The nested table has one row for each ID, so a plain count will do; the caller's table
        // may repeat an ID and is counted by distinct ones, to match the number of rows read
        // below.
        if (iProgress) {
            Ref<ISQLResultSet> counted
                = Prepare((nested ? u"SELECT COUNT(*) FROM "_s : u"SELECT COUNT(DISTINCT idx) FROM "_s) + table)
                      ->ExecuteQueryPrepared();
            if (counted->First())
                count = counted->GetInt64(1);
        }
        Ref<ISimpleProgressIndicatorAccess> task = progress->StartSimpleProgress(count, rmNumber);
        // Column 2 is the mark from the nested table, or the constant 1 when the set is the
        // requested one itself, so that the Requested test works alike in both cases.
        Prepare(QString::fromLatin1(kItemColumns).arg(nested ? u"t.requested"_s : u"1"_s) + JSONColumns(type) + u" FROM "_s
                + (nested ? table : u"(SELECT DISTINCT idx FROM "_s + table + u"{IF PG} ORDER BY idx{FI})"_s)
                + u" t {IF SQLite}CROSS {FI}JOIN items i ON t.idx=i.idx"_s)
            ->ExecuteQueryRows([&](const ISQLResultSet& iRow) {
                task->SetCurrentItem(iRow.GetString(7));
                const std::int32_t id = iRow.GetInt(1);
                Ref<IPlaylistItem> item;
                // A stored XML holds the whole item and is preferred; without one an empty item of
                // the stored class is created. ApplyItemRow then lays the columns over either.
                if (iRow.IsNull(4)) {
                    item = NewItemOfClass(factory, iRow.GetString(3), classes);
                } else {
                    try {
                        item = factory->CreatePlaylistItemFromXMLString(iRow.GetMemo(4));
                    } catch (const Exception& e) {
                        // Adds the ID to the message, as the parser's own text would not tell
                        // which item of the set failed. The load still ends here.
                        throw Exception(u"Unable to restore item %1: %2"_s.arg(id).arg(e.Message()));
                    }
                }
                ApplyItemRow(item.get(), iRow, json);
                TTempInfo& info = dict[id];
                info.ID = id;
                info.Item = item;
                // Kept aside because the document that shows these times is written only after the
                // containers are filled.
                info.Created = iRow.GetTimestamp(23);
                info.Updated = iRow.GetTimestamp(24);
                info.Requested = iRow.GetInt(2) == 1;
                task->StepIt();
            });

        task->SetCurrentItem(TranslateText("Load additional data"));
        // Covers the full set, contained items too. What these statements load has to be on the
        // items before the containers are filled, because the containers receive clones made at
        // that moment.
        const QString where = u"WHERE item IN (SELECT idx FROM "_s + table + u")"_s;
        if (iLoadIcons) {
            Ref<ISQLResultSet> icons = Prepare(u"SELECT item, filename, data FROM item_icons "_s + where)->ExecuteQueryPrepared();
            while (icons->Next()) {
                auto found = dict.find(icons->GetInt(1));
                // The set can name an ID that has no items row; its icon then has no item to go
                // to.
                if (found == dict.end())
                    continue;
                found->second.Item->SetIconFilename(icons->GetString(2));
                if (!icons->IsNull(3))
                    found->second.Item->SetIconData(QByteArray::fromBase64(icons->GetMemo(3).toLatin1()));
            }
        }
        if (!json) {
            Ref<ISQLResultSet> attributes = Prepare(u"SELECT item, name, value FROM item_attributes "_s + where)->ExecuteQueryPrepared();
            while (attributes->Next()) {
                auto found = dict.find(attributes->GetInt(1));
                if (found != dict.end())
                    found->second.Item->GetAttributes()->SetValue(attributes->GetString(2), attributes->GetMemo(3));
            }
            Ref<ISQLResultSet> markers = Prepare(u"SELECT item, type, value FROM item_cuemarkers "_s + where)->ExecuteQueryPrepared();
            while (markers->Next()) {
                auto found = dict.find(markers->GetInt(1));
                TCuePositionType position{};
                // Markers of items that cannot be cued, and types that name no cue position, are
                // passed over, as they are on the JSON path.
                if (found != dict.end() && found->second.Item->IsCueable() &&
                    TEnum<TCuePositionType>::TryFromKey(markers->GetString(2), position, true))
                    found->second.Item->SetCuePosition(position, markers->GetFloat(3));
            }
        }
        Ref<ISQLResultSet> cueData = Prepare(u"SELECT item, class, xmldata FROM item_cuedata "_s + where)->ExecuteQueryPrepared();
        while (cueData->Next()) {
            auto found = dict.find(cueData->GetInt(1));
            if (found == dict.end() || !found->second.Item->IsCueable())
                continue;
            const QString className = cueData->GetString(2);
            if (className == u"TContainerPlaylistItemMetadata"_s)
                continue;
            try {
                Ref<ICueDataItem> entry = QueryRef<ICueDataItem>(factory->CreateObjectByClassID(IID_ICueDataItem, className));
                Ref<ISXMLDocument> xml = factory->CreateXMLDocumentFromString(cueData->GetMemo(3));
                if (!entry || !xml)
                    continue;
                // Loaded completely before it is added, so a row that fails halfway leaves no
                // partly read entry in the item's cue data.
                entry->LoadFromXML(xml->GetDocumentElement().get());
                found->second.Item->GetCueData()->Add(entry.get());
            } catch (const std::exception&) {
                // A cue-data row that cannot be read is left out; the item is still served.
            }
        }

        // Containers in the order of their IDs, as the rows are sorted.
        std::vector<TTempInfo*> containers;
        for (int row = 0; content->Seek(row); ++row) {
            auto found = dict.find(content->GetInt(1));
            if (found == dict.end())
                continue;
            // Notes where each container's run of rows starts and how long it is. For rows of the
            // items 4, 4, 9 item 4 gets first row 0 and count 2, item 9 first row 2 and count 1.
            if (found->second.FirstContentRow < 0) {
                found->second.FirstContentRow = row;
                // The pointers stay good because std::map does not move its entries, and nothing
                // is erased from dict while they are in use.
                containers.push_back(&found->second);
            }
            ++found->second.ContentRowCount;
        }
        task->SetCurrentItem(TranslateText("Loading container content"));
        // A container that was filled as part of an earlier one returns at once, so the order of
        // this loop does not change the result except where containers hold each other.
        for (TTempInfo* info : containers)
            LoadContainerContent(factory, *info, content.get(), dict);

        // Documents come last because Save has to see the finished items, content included. The
        // dictionary runs by ascending ID, so the end is the right hint for each insertion.
        for (auto& [id, info] : dict)
            if (info.Requested)
                result.emplace_hint(result.end(), id,
                                    TPlaylistItemDictEntry {info.Item, ItemDocument(info.Item.get(), info.Created, info.Updated)});
    } catch (...) {
        if (nested)
            DropTableAfterFailure(table);
        throw;
    }
    if (nested)
        DropTable(table);
    return result;
}

Ref<IPlaylistItem> TLibrarySQLDBBackend::LoadSingleItem(const QString& iID)
{
    bool ok = false;
    const int id = iID.trimmed().toInt(&ok);
    // Text that is not a whole number is answered like an ID that does not exist, with a 404.
    // Blanks around the number are accepted.
    if (!ok)
        throw EDBBackendException404(u"The requested resource was not found."_s);
    const QString table = CreateTempTable(false, {});
    TPlaylistItemDict items;
    try {
        Ref<ISQLPreparedStatement> insert = Prepare(u"INSERT INTO "_s + table + u" (idx) VALUES (:id)"_s);
        insert->SetIntByName(u"id"_s, id);
        insert->ExecuteUpdatePrepared();
        // The single item takes the same path as a list, through a set of one row, so containers,
        // icons and cue data are loaded alike.
        items = LoadItems(table, true, nullptr);
    } catch (...) {
        DropTableAfterFailure(table);
        throw;
    }
    DropTable(table);
    // Checked after the table is gone, so that the 404 leaves no temporary table behind.
    if (items.empty())
        throw EDBBackendException404(u"The requested resource was not found."_s);
    return items.begin()->second.Item;
}

bool TLibrarySQLDBBackend::WithinLimit(const QString& iTable, int iLimit)
{
    // A set the selection already held to the limit needs no table of its own (each temporary
    // table costs catalogue writes on the server).
    Ref<ISQLResultSet> count = Prepare(u"SELECT COUNT(*) FROM "_s + iTable)->ExecuteQueryPrepared();
    // If no count can be read the answer is false, and ServeItemList then applies the limit
    // itself.
    return count->First() && count->GetInt(1) <= iLimit;
}

// Turns a table of IDs into the list of item documents: narrows the set, loads it through
// LoadItems, adds uses, folders and restrictions for iStation, then orders the documents. iSlot is
// the moment that divides past uses from coming ones.
Ref<IPersistentArray> TLibrarySQLDBBackend::ServeItemList(const QString& iTable, const QString& iFilterID,
                                                          IProgressIndicator* iProgress, bool iSort, int iLimit,
                                                          bool iLoadIcons, const QDateTime& iSlot, std::int32_t iStation,
                                                          bool iWithinLimit)
{
    // Deletes from the caller's own table, which therefore holds at most the filtered ID
    // afterwards. An ID outside the set gives an empty list, and the limit is not looked at. Text
    // that is not a number counts as ID 0.
    if (!iFilterID.isEmpty()) {
        Ref<ISQLPreparedStatement> filter = Prepare(u"DELETE FROM "_s + iTable + u" WHERE idx <> :filterid"_s);
        filter->SetIntByName(u"filterid"_s, iFilterID.trimmed().toInt());
        filter->ExecuteUpdatePrepared();
    } else if (iLimit > 0 && !iWithinLimit && !WithinLimit(iTable, iLimit)) {
        const QString limited = CreateTempTable(false, {});
        Ref<IPersistentArray> result;
        try {
            // The limit stands at the front as TOP for SQL Server and at the end as LIMIT for the
            // others. SELECT * needs the source table to have the same columns as the new one.
            // Sorting comes later and orders just the rows kept here.
            Prepare(u"INSERT INTO "_s + limited + u" SELECT {if MSSQL}TOP "_s + QString::number(iLimit) + u"{fi} * FROM "_s +
                    iTable + u" {iif (MSSQL,,LIMIT "_s + QString::number(iLimit) + u")}"_s)
                ->ExecuteUpdatePrepared();
            // Passes no filter and a limit of 0, so the inner call goes straight to loading and
            // cannot come back here.
            result = ServeItemList(limited, {}, iProgress, iSort, 0, iLoadIcons, iSlot, iStation);
        } catch (...) {
            DropTableAfterFailure(limited);
            throw;
        }
        DropTable(limited);
        return result;
    }

    TPlaylistItemDict items = LoadItems(iTable, iLoadIcons, iProgress);

    const bool sqlite = GetSettings().ServerType == stSQLite;
    // SQLite gives computed columns no declared type, so the name carries it, as in
    // lastuse::DATETIME. The rows are read by position, so the name matters to no lookup here.
    const auto alias = [&](const char* iName) { return sqlite ? u" AS \"%1::DATETIME\""_s.arg(QLatin1String(iName)) : QString(); };
    const TDBSQLServerType type = GetSettings().ServerType;
    const auto setUses = [&](TPlaylistItemDictEntry& ioEntry, const ISQLResultSet& iRow, int iFirst) {
        const char* const names[] = {"LastUse", "NextUse", "LastPlayed"};
        // iFirst is the column of LastUse, and the other two must follow it directly. A NULL
        // leaves the key out of the document rather than writing empty text.
        for (int k = 0; k < 3; ++k)
            if (!iRow.IsNull(iFirst + k))
                ioEntry.Obj->SetString(QLatin1String(names[k]), DBDateTimeText(iRow.GetTimestamp(iFirst + k)));
    };
    const auto addFolder = [&](TPlaylistItemDictEntry& ioEntry, std::int32_t iID, const QString& iName) {
        Ref<IPersistentArray> list;
        // The first folder creates the array and later ones join it, so an item in no folder gets
        // no Folders key from here.
        if (!ioEntry.Obj->FindArray(u"Folders"_s, list))
            list = ioEntry.Obj->CreateArray(u"Folders"_s);
        Ref<IPersistentObject> folder = list->AddObject();
        folder->SetString(u"ID"_s, QString::number(iID));
        folder->SetString(u"Name"_s, iName);
    };
    const auto setRestrictions = [&](TPlaylistItemDictEntry& ioEntry, const ISQLResultSet& iRow, int iNotBefore, int iHours) {
        Ref<IPersistentObject> object = ioEntry.Obj->FindOrCreateObject(u"Restrictions"_s);
        object->SetString(u"Hours"_s, iRow.GetString(iHours));
        // NotAfter is read from the column after iNotBefore, so the two must stay neighbours in
        // both queries. An open end leaves its key out, while Hours is written for each
        // restriction row.
        if (!iRow.IsNull(iNotBefore))
            object->SetString(u"NotBefore"_s, DBDateTimeText(iRow.GetTimestamp(iNotBefore)));
        if (!iRow.IsNull(iNotBefore + 1))
            object->SetString(u"NotAfter"_s, DBDateTimeText(iRow.GetTimestamp(iNotBefore + 1)));
    };
    const QString folderQuestion = u"SELECT i_f.item, f.idx, f.name FROM folders f JOIN item_folders i_f ON i_f.folder=f.idx WHERE i_f.item in (SELECT idx FROM "_s
                                   + iTable + u")"_s;
    const QString restrictionQuestion
        = u"SELECT item, not_before, not_after, hours FROM item_restrictions WHERE station=:station AND item in (SELECT idx FROM "_s
          + iTable + u")"_s;
    // The three parts share one layout: kind, item, three times, folder ID, text. Restrictions put
    // their two dates in columns 3 and 4 and their hours in column 7, where folders have the name.
    // CASE WHEN 1=0 is a NULL with the type of slot, so that the column fits the start times from
    // the log in the inner union.
    if (type == stPG || type == stOldPG || type == stSQLite) {
        // Uses, folders and restrictions in one question: each statement is a round trip and a
        // plan of the server's. Rows by kind (1 uses, 2 folders, 3 restrictions), then item;
        // an item's folders by name.
        Ref<ISQLPreparedStatement> decoration = Prepare(
            u"SELECT 1 AS kind, idx, MAX(lastuse)"_s + alias("lastuse") + u", MIN(nextuse)"_s + alias("nextuse")
            + u", MAX(lastplayed)"_s + alias("lastplayed")
            + u", NULL AS folder, NULL AS name"
              u" FROM (SELECT item AS idx, CASE WHEN slot < :slot THEN slot END AS lastuse, CASE WHEN slot >= :slot THEN slot END "
              "AS nextuse, CASE WHEN 1=0 THEN slot END AS lastplayed FROM playlist WHERE station=:station AND item IN (SELECT idx FROM "_s
            + iTable
            + u") UNION ALL SELECT item, NULL, NULL, starttime FROM playlistlog WHERE station=:station AND starttime <= :slot "
              "AND item IN (SELECT idx FROM "_s
            + iTable
            + u")) u GROUP BY idx"
              u" UNION ALL SELECT 2, i_f.item, NULL, NULL, NULL, f.idx, f.name FROM folders f JOIN item_folders i_f ON i_f.folder=f.idx "
              "WHERE i_f.item IN (SELECT idx FROM "_s
            + iTable
            + u") UNION ALL SELECT 3, item, not_before, not_after, NULL, NULL, hours FROM item_restrictions WHERE station=:station "
              "AND item IN (SELECT idx FROM "_s
            + iTable + u") ORDER BY 1, 2, 7"_s);
        decoration->SetIntByName(u"station"_s, iStation);
        // A use exactly at the slot counts as coming, not past. With 12:00 as the slot and uses at
        // 11:00, 12:00 and 13:00, LastUse is 11:00 and NextUse is 12:00; a logged start at 12:00
        // still counts for LastPlayed.
        decoration->SetTimestampByName(u"slot"_s, iSlot);
        // As the server sends them, like the items' rows.
        decoration->ExecuteQueryRows([&](const ISQLResultSet& iRow) {
            auto found = items.find(iRow.GetInt(2));
            // IDs without an items row were not loaded, but can still have uses or folders; their
            // rows are ignored.
            if (found == items.end())
                return;
            switch (iRow.GetInt(1)) {
            case 1: setUses(found->second, iRow, 3); break;
            case 2: addFolder(found->second, iRow.GetInt(6), iRow.GetString(7)); break;
            default: setRestrictions(found->second, iRow, 3, 7); break;
            }
        });
    } else {
        // MariaDB reads a temporary table only once per statement, SQL Server keeps the question
        // per item.
        Ref<ISQLPreparedStatement> uses = Prepare(
            u"SELECT DISTINCT idx, (SELECT MAX(slot) FROM playlist WHERE station=:station AND item=t.idx AND slot < :slot)"_s
            + alias("lastuse") + u", (SELECT MIN(slot) FROM playlist WHERE station=:station AND item=t.idx AND slot >= :slot)"_s
            + alias("nextuse")
            + u", (SELECT MAX(starttime) FROM playlistlog WHERE station=:station AND item=t.idx AND starttime <= :slot)"_s
            + alias("lastplayed") + u" FROM "_s + iTable + u" t"_s);
        uses->SetIntByName(u"station"_s, iStation);
        uses->SetTimestampByName(u"slot"_s, iSlot);
        Ref<ISQLResultSet> useRows = uses->ExecuteQueryPrepared();
        // These rows have no kind column, so the times start at column 2 instead of 3.
        while (useRows->Next())
            if (auto found = items.find(useRows->GetInt(1)); found != items.end())
                setUses(found->second, *useRows, 2);
        // Sorted by name within the item, so the Folders array has the same order as in the
        // combined statement.
        Ref<ISQLResultSet> folders = Prepare(folderQuestion + u" ORDER BY i_f.item, f.name"_s)->ExecuteQueryPrepared();
        while (folders->Next())
            if (auto found = items.find(folders->GetInt(1)); found != items.end())
                addFolder(found->second, folders->GetInt(2), folders->GetString(3));
        Ref<ISQLPreparedStatement> restrictionQuery = Prepare(restrictionQuestion);
        restrictionQuery->SetIntByName(u"station"_s, iStation);
        Ref<ISQLResultSet> restrictions = restrictionQuery->ExecuteQueryPrepared();
        while (restrictions->Next())
            if (auto found = items.find(restrictions->GetInt(1)); found != items.end())
                setRestrictions(found->second, *restrictions, 2, 4);
    }

    // Points into items, which must stay unchanged until the result is built. The sort then moves
    // these small records and not the entries themselves.
    struct TOrdered {
        const TPlaylistItemDictEntry* Entry;
        QString Artist, Title;
    };
    std::vector<TOrdered> order;
    order.reserve(items.size());
    // The dictionary gives ascending IDs, which is the order of the list when iSort is off. The
    // stable sort keeps it for items with equal artist and title.
    for (const auto& [id, entry] : items)
        order.push_back(iSort ? TOrdered {&entry, entry.Item->GetArtist(), entry.Item->GetTitle()}
                              : TOrdered {&entry, {}, {}});
    if (iSort)
        // Plain character codes, not the locale: capitals before small letters. The keys are
        // read once; the sort compares them directly.
        std::stable_sort(order.begin(), order.end(), [](const TOrdered& a, const TOrdered& b) {
            const int artist = QString::compare(a.Artist, b.Artist, Qt::CaseSensitive);
            return artist != 0 ? artist < 0 : QString::compare(a.Title, b.Title, Qt::CaseSensitive) < 0;
        });
    Ref<IPersistentArray> result = CreatePersistentArray();
    for (const TOrdered& entry : order)
        result->Add(entry.Entry->Obj);
    return result;
}
