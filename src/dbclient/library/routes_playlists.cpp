// The hour playlist routes: the filled hours, one hour read and written with its version stamp
// (a stale writer gets 409 and the stored stamp), partial updates, deletions and the hour's
// attributes.
#include "dbclient/library/library_backend.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "db/types/playlist_version_info.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// GetFilteredXML gets this value when PutHour stores a library item together with XML of its own.
constexpr std::uint32_t kPlaylistCustomizedXMLFilter = 128;
// Groups 1 to 4 are year, month, day and hour. Group 5 is the optional tail with its slash and
// group 6 the bare number, so "/playlists/2024/5/17/13/2" gives "/2" and "2". The hour handlers
// therefore read the sub-playlist from group 6.
const char* const kHourPattern = "^/playlists/(\\d+)/(\\d+)/(\\d+)/(\\d+)(/(\\d+))?$";

// The route patterns accept digit runs of any length, so the range is checked here: 0 to 65535
// passes, while 70000 ends the request with EInvalidRequest.
int PathNumber(const QString& iText)
{
    const std::int32_t value = TSQLDBBackend::ToInt(iText);
    if (value < 0 || value > 65535)
        throw EInvalidRequest(u"Range check error: %1"_s.arg(iText));
    return value;
}

// Builds the slot key from path groups 1 to 4. Minutes and seconds are zero, and the statements
// for one hour compare slot for equality, so readers and writers must both get their key from
// here.
QDateTime SlotOf(const QStringList& iGroups)
{
    const QDate date(PathNumber(iGroups.value(1)), PathNumber(iGroups.value(2)), PathNumber(iGroups.value(3)));
    const int hour = PathNumber(iGroups.value(4));
    // QDate refuses days that do not exist, such as 2023/2/30. The hour needs no lower check
    // because PathNumber has already refused negative numbers.
    if (!date.isValid() || hour > 23)
        throw EInvalidRequest(u"Invalid argument to date encode"_s);
    return QDateTime(date, QTime(hour, 0));
}

// The caller names the group because its index depends on the route pattern: 6 for the hour
// pattern, 5 for the versioninfo one. A path without the number means sub-playlist 0.
int SubPlaylistOf(const QStringList& iGroups, int iGroup)
{
    const QString text = iGroups.value(iGroup);
    return text.isEmpty() ? 0 : PathNumber(text);
}

// Missing text and text that is no number both give 0, so a request without "subplaylist" works on
// sub-playlist 0.
int IntParam(IStrings* iParameters, const QString& iName)
{
    bool ok = false;
    const int value = iParameters->GetValue(iName).toInt(&ok);
    return ok ? value : 0;
}

// Without a valid date the bound becomes 30 December 1899. As "from" this leaves the range open
// downwards for later slots; as "to" it makes the range end there, so later slots do not match at
// all.
QDateTime RangeParam(IStrings* iParameters, const QString& iName)
{
    const QDateTime value = ParamDateTime(iParameters, iName, false);
    return value.isValid() ? value : QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

// The statement must contain all three names. PutHour and PostHour bind them once before their
// loops and rely on the values staying bound while the statement is executed again and again.
void BindHour(ISQLPreparedStatement* iStatement, std::int32_t iStation, const QDateTime& iSlot, int iSubPlaylist)
{
    iStatement->SetIntByName(u"station"_s, iStation);
    iStatement->SetTimestampByName(u"slot"_s, iSlot);
    iStatement->SetIntByName(u"subplaylist"_s, iSubPlaylist);
}

// Merges two queries by slot: the first gives the count and duration of hours with entries, the
// second adds the attributes and also brings in hours that have nothing but attributes. The second
// must run last because it looks up the elements made by the first.
void GetPlaylists(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    IStrings* p = ioContext.Parameters.get();
    Ref<IPersistentArray> result = CreatePersistentArray();
    std::map<QDateTime, Ref<IPersistentObject>> bySlot;
    // The duration stored with an entry wins over the one of its library item: an entry with 200
    // and one with NULL whose item has 180 add up to 380. The left join keeps entries that have no
    // library item.
    Ref<ISQLPreparedStatement> hours = iBackend.Prepare(
        u"SELECT p.slot, COUNT(p.pos), SUM(COALESCE(p.duration, i.duration)) FROM playlist p LEFT JOIN items i ON i.idx=p.item "
        "WHERE p.station=:station AND p.subplaylist=:subplaylist AND p.slot >= :slot1 AND p.slot < :slot2 GROUP BY p.slot"_s);
    hours->SetIntByName(u"station"_s, ioContext.StationID);
    hours->SetIntByName(u"subplaylist"_s, IntParam(p, u"subplaylist"_s));
    hours->SetTimestampByName(u"slot1"_s, RangeParam(p, u"from"_s));
    hours->SetTimestampByName(u"slot2"_s, RangeParam(p, u"to"_s));
    // The same object goes into the result array and into bySlot, so attributes written through
    // the map later show up in the reply.
    const auto element = [&](const QDateTime& iSlot, double iCount, double iDuration) {
        Ref<IPersistentObject> o = result->AddObject();
        o->SetString(u"Time"_s, DBDateTimeText(iSlot));
        o->SetNumber(u"ItemCount"_s, iCount);
        o->SetNumber(u"Duration"_s, iDuration);
        // Created empty at once, so that hours without attributes still carry the member and the
        // attribute loop finds an object to fill.
        o->CreateObject(u"Attributes"_s);
        bySlot[iSlot] = o;
    };
    Ref<ISQLResultSet> rows = hours->ExecuteQueryPrepared();
    while (rows->Next())
        element(rows->GetTimestamp(1), double(rows->GetInt64(2)), rows->GetFloat(3));
    // Attributes are selected by station and slot without a sub-playlist, so a listing of any
    // sub-playlist shows the same ones for an hour.
    Ref<ISQLPreparedStatement> attributes = iBackend.Prepare(
        u"SELECT slot, name, value FROM playlist_attributes WHERE station=:station AND slot >= :slot1 AND slot < :slot2 ORDER BY name {IF SQLite}COLLATE NOCASE{FI}"_s);
    attributes->SetIntByName(u"station"_s, ioContext.StationID);
    attributes->SetTimestampByName(u"slot1"_s, RangeParam(p, u"from"_s));
    attributes->SetTimestampByName(u"slot2"_s, RangeParam(p, u"to"_s));
    rows = attributes->ExecuteQueryPrepared();
    while (rows->Next()) {
        const QDateTime slot = rows->GetTimestamp(1);
        // An hour can have attributes but no entries in the requested sub-playlist; it is listed
        // with a count and duration of 0.
        if (!bySlot.count(slot))
            element(slot, 0, 0);
        Ref<IPersistentObject> list;
        bySlot[slot]->FindObject(u"Attributes"_s, list);
        list->SetString(rows->GetString(2), rows->GetMemo(3));
    }
    ioContext.Result = result;
}

// A POST to the list route is accepted as a deletion if the parameters hold "delete"; otherwise it
// is refused before anything is touched. The user level is checked before the first statement
// runs.
void DeletePlaylists(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    IStrings* p = ioContext.Parameters.get();
    if (p->IndexOf(u"delete"_s) < 0)
        throw EInvalidRequest(u"Invalid operation"_s);
    const int sub = IntParam(p, u"subplaylist"_s);
    iBackend.GetPermissions()->RequireUserLevel(ioContext.Request.Station, dbulDJ, QString::number(sub));
    // The range is half open: from 10:00 to 12:00 removes the slots 10:00 and 11:00 and keeps
    // 12:00.
    const QDateTime from = RangeParam(p, u"from"_s);
    const QDateTime to = RangeParam(p, u"to"_s);
    QStringList statements{
        u"DELETE FROM playlist WHERE station=:station AND subplaylist=:subplaylist AND slot>=:slot1 AND slot<:slot2"_s,
        u"DELETE FROM playlist_info WHERE station=:station AND subplaylist=:subplaylist AND slot>=:slot1 AND slot<:slot2"_s};
    // Attributes belong to the hour as a whole, so clearing another sub-playlist must leave them
    // in place; they go together with sub-playlist 0.
    if (sub == 0)
        statements << u"DELETE FROM playlist_attributes WHERE station=:station AND slot>=:slot1 AND slot<:slot2"_s;
    for (const QString& sql : statements) {
        Ref<ISQLPreparedStatement> d = iBackend.Prepare(sql);
        d->SetIntByName(u"station"_s, ioContext.StationID);
        // The attributes statement has no such parameter, so the name is bound just where the SQL
        // text contains it.
        if (sql.contains(u":subplaylist"_s))
            d->SetIntByName(u"subplaylist"_s, sub);
        d->SetTimestampByName(u"slot1"_s, from);
        d->SetTimestampByName(u"slot2"_s, to);
        d->ExecuteUpdatePrepared();
    }
}

// Collects the hour's library item numbers in a temporary table, lets LoadItems load them as a
// set, then walks the entries in pos order and builds an item for each from the library, its
// stored XML or both. The reply is the saved playlist with the version stamp added.
void GetHour(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    TLibrarySQLDBBackend& library = LibraryBackend(iBackend);
    const QDateTime slot = SlotOf(ioContext.Groups);
    const int sub = SubPlaylistOf(ioContext.Groups, 6);
    IFactory* factory = library.Factory();
    Ref<IPlaylist> playlist = factory->CreatePlaylist();
    const QString table = library.CreateTempTable(false, {});
    try {
        // Entries without an item number are left out here because their xmldata holds the whole
        // item.
        Ref<ISQLPreparedStatement> fill = library.Prepare(
            u"INSERT INTO "_s + table +
            u" SELECT item FROM playlist WHERE station=:station AND slot=:slot AND subplaylist=:subplaylist AND item IS NOT NULL"_s);
        BindHour(fill.get(), ioContext.StationID, slot, sub);
        fill->ExecuteUpdatePrepared();
        TPlaylistItemDict library_items = library.LoadItems(table, true, ioContext.Progress);
        Ref<TPlaylistItemMetadata> metadata = Create<TPlaylistItemMetadata>(library.Instance());
        // The scope ends with the try block, so it is closed before the playlist is saved below.
        TUpdateScope update(*playlist->GetImplementor());
        Ref<ISQLPreparedStatement> positions = library.Prepare(
            u"SELECT item, xmldata, timing, fixtime, state, uniqueid, starttime, startposition, stoptime FROM playlist "
            "WHERE station=:station AND slot=:slot AND subplaylist=:subplaylist ORDER BY pos"_s);
        BindHour(positions.get(), ioContext.StationID, slot, sub);
        Ref<ISQLResultSet> rows = positions->ExecuteQueryPrepared();
        while (rows->Next()) {
            Ref<IPlaylistItem> item;
            // The inner try keeps one bad entry from failing the whole hour: the entry is replaced
            // by a dummy item, so the entries after it keep their places.
            try {
                // Three forms of entry are told apart. No item number: the XML is the item. Number
                // without XML: a copy of the library item. Number with XML: the XML describes the
                // item, and the library adds at most the file name.
                if (rows->IsNull(1)) {
                    item = factory->CreatePlaylistItemFromXMLString(rows->GetMemo(2));
                } else {
                    auto found = library_items.find(rows->GetInt(1));
                    if (rows->IsNull(2)) {
                        if (found == library_items.end())
                            throw Exception(u"Item %1 not found"_s.arg(rows->GetInt(1)));
                        // Cloned because the same library item can occur several times in an hour,
                        // and the timing set below belongs to the single entry.
                        item = QueryRef<IPlaylistItem>(found->second.Item->Clone());
                    } else {
                        item = factory->CreatePlaylistItemFromXMLString(rows->GetMemo(2));
                        // The item number comes from the row, so the link to the library holds
                        // even if the library item was not loaded.
                        item->SetDatabaseID(QString::number(rows->GetInt(1)));
                        // For files the library's current file name replaces the one in the stored
                        // XML, so an entry saved earlier follows a file whose library record has
                        // since changed.
                        if (found != library_items.end() && item->IsFile() && found->second.Item->IsFile())
                            item->SetField(u"Filename"_s, found->second.Item->GetField(u"Filename"_s));
                    }
                }
                // PutHour stores timNormal as NULL, so NULL leaves the item's timing as it was
                // made.
                if (!rows->IsNull(3)) {
                    item->SetTiming(TEnum<TTiming>::FromKey(rows->GetString(3), timNormal, true));
                    // A fix time has a meaning for hard and soft timing only. It is turned into a
                    // fraction of a day: 06:00 is 21600000 ms, divided by 86400000 gives 0.25.
                    if (item->GetTiming() == timHard || item->GetTiming() == timSoft)
                        item->SetFixTime(TDateTime(double(rows->GetTime(4).time().msecsSinceStartOfDay()) / 86400000.0));
                }
                metadata->SetState(TEnum<TPlaylistItemState>::FromKey(rows->GetString(5), pisNormal, true));
                metadata->SetUniqueID(rows->GetString(6));
            } catch (const std::exception& e) {
                // The error text becomes the title of the dummy, so the user sees in the playlist
                // itself what went wrong, such as "Item 42 not found".
                const auto* failure = dynamic_cast<const Exception*>(&e);
                item = QueryRef<IPlaylistItem>(factory->CreateObjectByClassID(IID_IPlaylistItem, u"Dummy"_s));
                item->SetTitle(failure ? failure->Message() : QString::fromUtf8(e.what()));
            }
            // The metadata object is refilled for the next row, so the playlist must get a copy;
            // otherwise the entries would share one state and ID.
            playlist->AddWithMetadata(item.get(), metadata->Clone().get());
        }
    } catch (...) {
        // The temporary table has to go on the failure path too; the error is then passed on
        // unchanged.
        library.DropTableAfterFailure(table);
        throw;
    }
    library.DropTable(table);
    Ref<IPersistentObject> document = playlist->Save(0)->AsObject();
    // The client sends this stamp back with its next PUT or POST, where CheckVersion compares it
    // with the stored one.
    document->SetValue(u"VersionInfo"_s, library.ReadPlaylistVersionInfo(ioContext.StationID, sub, slot)->Save(0));
    ioContext.Result = document;
}

// Loads the upload as a playlist and its stamp; 409 with the stored stamp when the stamp is
// stale and the writer does not force. Gives the next stamp.
Ref<IPlaylistVersionInfo> CheckVersion(TLibrarySQLDBBackend& iLibrary, TDBRouteContext& ioContext, const QDateTime& iSlot,
                                       int iSub, Ref<IPlaylist>& oPlaylist)
{
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    // The level is asked for the sub-playlist being written, before the upload is read into a
    // playlist.
    iLibrary.GetPermissions()->RequireUserLevel(ioContext.Request.Station, dbulDJ, QString::number(iSub));
    Ref<IPersistentObject> upload = ioContext.Request.UploadDocument->AsObject();
    oPlaylist = iLibrary.Factory()->CreatePlaylist();
    oPlaylist->Load(upload.get());
    Ref<IPlaylistVersionInfo> sent = Create<TPlaylistVersionInfo>(iLibrary.Instance());
    Ref<IPersistentObject> versionObject;
    // An upload without "VersionInfo" is compared with the version of a newly created stamp.
    if (upload->FindObject(u"VersionInfo"_s, versionObject))
        sent->Load(versionObject.get());
    Ref<IPlaylistVersionInfo> stored = iLibrary.ReadPlaylistVersionInfo(ioContext.StationID, iSub, iSlot);
    // Both writers call this before their first change, so a conflict leaves the hour as it was.
    // Any text in "force" counts, even "0", because the check is for emptiness only.
    if (stored->GetVersion() != sent->GetVersion() && ioContext.Parameters->GetValue(u"force"_s).isEmpty())
        throw EDBBackendException(409, stored->Save(0)->AsJSon(true, false), u"Conflict"_s);
    // The next version counts on from the stored one, not from the sent one: stored 7 and a forced
    // upload with 4 give 8. A stored version that is no number counts as 0 and gives 1. The other
    // stamp fields stay as the client sent them.
    bool ok = false;
    const int version = stored->GetVersion().toInt(&ok);
    sent->SetVersion(QString::number((ok ? version : 0) + 1));
    return sent;
}

// Binds the four stamp names that the INSERT of PutHour and the UPDATE of PostHour have in common.
// An edit time of 0 or less counts as not set and is stored as NULL.
void BindStamp(ISQLPreparedStatement* iStatement, IPlaylistVersionInfo* iStamp)
{
    iStatement->SetIntByName(u"version"_s, iStamp->GetVersion().toInt());
    iStatement->SetStringByName(u"edit_user"_s, iStamp->GetEditUser());
    iStatement->SetStringByName(u"edit_computer"_s, iStamp->GetEditComputer());
    if (iStamp->GetEditTime() > 0)
        iStatement->SetTimestampByName(u"edit_time"_s, DateTimeToQDateTime(iStamp->GetEditTime()));
    else
        iStatement->SetNullByName(u"edit_time"_s, ftTimeStamp);
}

// Writes the new stamp of the hour with iSQL and replies it.
void WriteStamp(TLibrarySQLDBBackend& iLibrary, TDBRouteContext& ioContext, const QString& iSQL, const QDateTime& iSlot, int iSub,
                IPlaylistVersionInfo* iStamp)
{
    // The SQL text must contain the three names of BindHour and the four of BindStamp.
    Ref<ISQLPreparedStatement> info = iLibrary.Prepare(iSQL);
    BindHour(info.get(), ioContext.StationID, iSlot, iSub);
    BindStamp(info.get(), iStamp);
    info->ExecuteUpdatePrepared();
    // The reply holds the raised version, so the client can write again without reading the hour
    // first.
    ioContext.Result = iStamp->Save(0);
}

// Replaces the hour completely: after the version check the old entries are deleted, the uploaded
// ones inserted, and the stamp row is written anew. CheckVersion has to come first because it may
// refuse the request.
void PutHour(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    TLibrarySQLDBBackend& library = LibraryBackend(iBackend);
    const QDateTime slot = SlotOf(ioContext.Groups);
    const int sub = SubPlaylistOf(ioContext.Groups, 6);
    Ref<IPlaylist> playlist;
    Ref<IPlaylistVersionInfo> stamp = CheckVersion(library, ioContext, slot, sub, playlist);
    Ref<ISQLPreparedStatement> clear =
        library.Prepare(u"DELETE FROM playlist WHERE station=:station AND slot=:slot AND subplaylist=:subplaylist"_s);
    BindHour(clear.get(), ioContext.StationID, slot, sub);
    clear->ExecuteUpdatePrepared();
    {
        TReadScope read(*playlist->GetImplementor());
        Ref<ISQLPreparedStatement> insert = library.Prepare(
            u"INSERT INTO playlist (station, subplaylist, slot, pos, item, duration, xmldata, timing, fixtime, state, uniqueid, "
            "starttime, startposition, stoptime) VALUES (:station, :subplaylist, :slot, :pos, :item, :duration, :xmldata, :timing, "
            ":fixtime, :state, :uniqueid, :starttime, :startposition, :stoptime) "_s);
        BindHour(insert.get(), ioContext.StationID, slot, sub);
        // A newly written hour has no playout times yet; PostHour fills them in later. These NULLs
        // are bound once and hold for all rows of the loop.
        insert->SetNullByName(u"starttime"_s, ftDateTime);
        insert->SetNullByName(u"startposition"_s, ftFloat);
        insert->SetNullByName(u"stoptime"_s, ftDateTime);
        for (int i = 0; i < playlist->GetCount(); ++i) {
            Ref<IPlaylistItem> item = playlist->GetItem(i);
            Ref<IPlaylistItemMetadata> metadata = playlist->GetMetadata(i);
            // The index in the playlist becomes pos, by which GetHour sorts to restore the order.
            insert->SetIntByName(u"pos"_s, i);
            insert->SetFloatByName(u"duration"_s, item->GetEffectivePlaybackDuration());
            const QString id = item->GetDatabaseID();
            // The counterpart of the three forms GetHour reads: without a database ID the complete
            // XML has to be stored, as there is no library item to fall back on.
            if (id.isEmpty()) {
                insert->SetNullByName(u"item"_s, ftInteger);
                insert->SetMemoByName(u"xmldata"_s, item->GetXML(false));
            } else {
                insert->SetIntByName(u"item"_s, TSQLDBBackend::ToInt(id));
                // An item changed for this playlist keeps its own XML. An unchanged one gets NULL,
                // so that GetHour takes the library item as it is at the time of reading.
                if (item->GetCustomized() || item->HasSnapshot())
                    insert->SetMemoByName(u"xmldata"_s, item->GetFilteredXML(kPlaylistCustomizedXMLFilter));
                else
                    insert->SetNullByName(u"xmldata"_s, ftWideMemo);
            }
            const TTiming timing = item->GetTiming();
            // Both branches bind a value because the statement is reused; leaving one out would
            // carry the previous entry's timing over to this row. The same holds for fixtime
            // below.
            if (timing == timNormal)
                insert->SetNullByName(u"timing"_s, ftString);
            else
                insert->SetStringByName(u"timing"_s, TEnum<TTiming>::ToKey(timing));
            if (timing == timHard || timing == timSoft) {
                // Keeps the time of day and drops the date: 45000.25 leaves 0.25, which is
                // 21600000 ms or 06:00. Adding 0.5 rounds to the nearest millisecond, so a time is
                // not cut to one millisecond less by floating point error.
                const double fraction = double(item->GetFixTime()) - std::floor(double(item->GetFixTime()));
                insert->SetTimeByName(u"fixtime"_s,
                                      QDateTime(QDate(1899, 12, 30), QTime::fromMSecsSinceStartOfDay(int(fraction * 86400000.0 + 0.5))));
            } else {
                insert->SetNullByName(u"fixtime"_s, ftTime);
            }
            insert->SetStringByName(u"state"_s, TEnum<TPlaylistItemState>::ToKey(metadata->GetState()));
            // PostHour finds single entries by this ID, within the hour and sub-playlist.
            insert->SetStringByName(u"uniqueid"_s, metadata->GetUniqueID());
            insert->ExecuteUpdatePrepared();
        }
    }
    // The hour may have no stamp row yet, so deleting and inserting works for both new and known
    // hours where an update would miss the new ones.
    Ref<ISQLPreparedStatement> dropInfo =
        library.Prepare(u"DELETE FROM playlist_info WHERE station=:station AND slot=:slot AND subplaylist=:subplaylist"_s);
    BindHour(dropInfo.get(), ioContext.StationID, slot, sub);
    dropInfo->ExecuteUpdatePrepared();
    WriteStamp(library, ioContext,
               u"INSERT INTO playlist_info (station, slot, subplaylist, version, edit_user, edit_computer, edit_time) VALUES "
               "(:station, :slot, :subplaylist, :version, :edit_user, :edit_computer, :edit_time)"_s,
               slot, sub, stamp.get());
}

// Changes single entries without sending the whole hour. The same version check as in PutHour
// comes first, then the deletions, then the metadata updates, and the raised stamp last.
void PostHour(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    TLibrarySQLDBBackend& library = LibraryBackend(iBackend);
    const QDateTime slot = SlotOf(ioContext.Groups);
    const int sub = SubPlaylistOf(ioContext.Groups, 6);
    Ref<IPlaylist> playlist;
    Ref<IPlaylistVersionInfo> stamp = CheckVersion(library, ioContext, slot, sub, playlist);
    Ref<IPersistentObject> upload = ioContext.Request.UploadDocument->AsObject();
    Ref<IPersistentArray> deleted;
    if (upload->FindArray(u"DeleteItems"_s, deleted) && deleted->GetCount() > 0) {
        Ref<ISQLPreparedStatement> d = library.Prepare(
            u"DELETE FROM playlist WHERE station=:station AND slot=:slot AND subplaylist=:subplaylist AND uniqueid=:uniqueid"_s);
        BindHour(d.get(), ioContext.StationID, slot, sub);
        for (int i = 0; i < deleted->GetCount(); ++i) {
            // The remaining entries keep their pos values. That leaves gaps, which do no harm to
            // the order in which GetHour reads them. An unknown ID matches no row and is passed
            // over.
            d->SetStringByName(u"uniqueid"_s, deleted->GetItem(i)->AsString()->GetValue());
            d->ExecuteUpdatePrepared();
        }
    }
    Ref<IPersistentArray> metadata;
    if (upload->FindArray(u"UpdateMetadata"_s, metadata) && metadata->GetCount() > 0) {
        Ref<ISQLPreparedStatement> u = library.Prepare(
            u"UPDATE playlist SET state=:state, starttime=:starttime, startposition=:startposition, stoptime=:stoptime "
            "WHERE station=:station AND slot=:slot AND subplaylist=:subplaylist AND uniqueid=:uniqueid"_s);
        BindHour(u.get(), ioContext.StationID, slot, sub);
        for (int i = 0; i < metadata->GetCount(); ++i) {
            Ref<IPersistentObject> m = metadata->GetItem(i)->AsObject();
            u->SetStringByName(u"uniqueid"_s, m->FindString(u"ID"_s, {}));
            // The state is written as the text received; it is turned into an enum value when
            // GetHour reads it.
            u->SetStringByName(u"state"_s, m->FindString(u"State"_s, {}));
            const QDateTime start = QDateTime::fromString(m->FindString(u"StartTime"_s, {}), Qt::ISODate);
            const QDateTime stop = QDateTime::fromString(m->FindString(u"StopTime"_s, {}), Qt::ISODate);
            // Without a valid start time all three playout columns are cleared, even if a stop
            // time was sent. With a start but no valid stop, the stop alone becomes NULL.
            if (!start.isValid()) {
                u->SetNullByName(u"starttime"_s, ftDateTime);
                u->SetNullByName(u"startposition"_s, ftFloat);
                u->SetNullByName(u"stoptime"_s, ftDateTime);
            } else {
                u->SetTimestampByName(u"starttime"_s, start);
                u->SetFloatByName(u"startposition"_s, m->FindNumber(u"StartPosition"_s, 0));
                if (stop.isValid())
                    u->SetTimestampByName(u"stoptime"_s, stop);
                else
                    u->SetNullByName(u"stoptime"_s, ftDateTime);
            }
            u->ExecuteUpdatePrepared();
        }
    }
    WriteStamp(library, ioContext,
               u"UPDATE playlist_info SET version=:version, edit_user=:edit_user, edit_computer=:edit_computer, edit_time=:edit_time "
               "WHERE station=:station AND slot=:slot AND subplaylist=:subplaylist"_s,
               slot, sub, stamp.get());
}

// Replies one object with the attribute names as members. The rows are found by station and slot,
// and the sub-playlist number in the path has no influence.
void GetHourAttributes(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    Ref<IPersistentObject> result = CreatePersistentObject();
    Ref<ISQLPreparedStatement> query = iBackend.Prepare(
        u"SELECT name, value FROM playlist_attributes WHERE station=:station AND slot=:slot ORDER BY name {IF SQLite}COLLATE NOCASE{FI}"_s);
    query->SetIntByName(u"station"_s, ioContext.StationID);
    query->SetTimestampByName(u"slot"_s, SlotOf(ioContext.Groups));
    Ref<ISQLResultSet> rows = query->ExecuteQueryPrepared();
    while (rows->Next())
        result->SetString(rows->GetString(1), rows->GetMemo(2));
    ioContext.Result = result;
}

// The upload is the complete new set: attributes it does not name are removed, and an empty object
// clears the hour's attributes.
void PutHourAttributes(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    // Attributes are stored per hour, not per sub-playlist, so the level is asked for sub-playlist
    // 0.
    iBackend.GetPermissions()->RequireUserLevel(ioContext.Request.Station, dbulDJ, u"0"_s);
    const QDateTime slot = SlotOf(ioContext.Groups);
    Ref<ISQLPreparedStatement> clear = iBackend.Prepare(u"DELETE FROM playlist_attributes WHERE station=:station AND slot=:slot"_s);
    clear->SetIntByName(u"station"_s, ioContext.StationID);
    clear->SetTimestampByName(u"slot"_s, slot);
    clear->ExecuteUpdatePrepared();
    Ref<ISQLPreparedStatement> insert =
        iBackend.Prepare(u"INSERT INTO playlist_attributes (station, slot, name, value) VALUES (:station, :slot, :name, :value)"_s);
    insert->SetIntByName(u"station"_s, ioContext.StationID);
    insert->SetTimestampByName(u"slot"_s, slot);
    Ref<IPersistentObject> upload = ioContext.Request.UploadDocument->AsObject();
    for (const QString& name : upload->GetNamesArray()) {
        Ref<IPersistentStorage> value = upload->GetValue(name);
        // Values are stored as text, so a number or an object as a value ends the request with an
        // error instead of being converted.
        if (value->GetType() != ptString)
            throw EInvalidRequest(u"Invalid upload document type"_s);
        insert->SetStringByName(u"name"_s, name);
        insert->SetMemoByName(u"value"_s, value->AsString()->GetValue());
        insert->ExecuteUpdatePrepared();
    }
}

// The versioninfo pattern has no separate group for a slash, so the sub-playlist is group 5 here,
// not 6. It lets a client compare versions without loading the hour.
void GetHourVersion(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    ioContext.Result =
        iBackend.ReadPlaylistVersionInfo(ioContext.StationID, SubPlaylistOf(ioContext.Groups, 5), SlotOf(ioContext.Groups))->Save(0);
}

}  // namespace

// The patterns are anchored at both ends, so the hour pattern does not catch the paths ending in
// "attributes" or "versioninfo", and these routes do not depend on their order among each other.
void AddPlaylistRoutes(std::vector<TDBRoute>& ioRoutes)
{
    ioRoutes.push_back(MakeDBRoute("GET", "^/playlists$", GetPlaylists));
    ioRoutes.push_back(MakeDBRoute("POST", "^/playlists$", DeletePlaylists));
    ioRoutes.push_back(MakeDBRoute("GET", kHourPattern, GetHour));
    ioRoutes.push_back(MakeDBRoute("PUT", kHourPattern, PutHour));
    ioRoutes.push_back(MakeDBRoute("POST", kHourPattern, PostHour));
    // The sub-playlist number is required in this path, whereas the hour pattern allows it to be
    // left out.
    ioRoutes.push_back(MakeDBRoute("GET", "^/playlists/(\\d+)/(\\d+)/(\\d+)/(\\d+)/(\\d+)/attributes$", GetHourAttributes));
    ioRoutes.push_back(MakeDBRoute("PUT", "^/playlists/(\\d+)/(\\d+)/(\\d+)/(\\d+)/(\\d+)/attributes$", PutHourAttributes));
    ioRoutes.push_back(MakeDBRoute("GET", "^/playlists/(\\d+)/(\\d+)/(\\d+)/(\\d+)/(\\d+)/versioninfo$", GetHourVersion));
}
