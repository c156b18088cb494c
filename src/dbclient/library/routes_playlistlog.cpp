// The play log and campaign routes: a studio reports the start of every item it plays and, when
// the item stops, its duration and listener count; reports and exporters read the log as a list
// or as statistics per item, artist or item type; the advertising scheduler reads the campaigns
// of a station, the campaign editor reads and replaces those of an item.
#include "dbclient/library/item_campaigns.h"
#include "dbclient/library/library_backend.h"

#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/xml/strings.h"

#include <limits>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// The day the stored date-times count from: a time that was never given.
const QDateTime kZeroDateTime(QDate(1899, 12, 30), QTime(0, 0));

}  // namespace

QDateTime ISODateTime(const QString& iText)
{
    QDateTime value = QDateTime::fromString(iText, Qt::ISODate);
    if (!value.isValid())
        value = QDateTime::fromString(iText, Qt::ISODateWithMs);
    if (!value.isValid()) {
        const QDate day = QDate::fromString(iText, Qt::ISODate);
        if (day.isValid())
            value = QDateTime(day, QTime(0, 0));
    }
    if (value.isValid())
        value.setTimeSpec(Qt::LocalTime);
    return value;
}

QString StoredTimeText(const QDateTime& iValue)
{
    // The zero day is a wall-clock value: compared by its fields, since comparing instants asks
    // the C library for the zero day's offset on every call.
    const bool zero = iValue.date() == kZeroDateTime.date() && iValue.time() == kZeroDateTime.time();
    return iValue.isValid() && !zero ? DBDateTimeText(iValue) : QString();
}

void BindOptionalTime(ISQLPreparedStatement* iStatement, const QString& iParameter, IPersistentObject* iDocument,
                      const QString& iName)
{
    const QString text = iDocument->FindString(iName, {});
    if (text.isEmpty()) {
        iStatement->SetNullByName(iParameter, ftDateTime);
        return;
    }
    const QDateTime value = ISODateTime(text);
    iStatement->SetTimestampByName(iParameter, value.isValid() ? value : kZeroDateTime);
}

namespace {

// A day of the log's range; invalid when absent, unreadable or not after the zero day.
QDate RangeDay(IStrings* iParameters, const QString& iName)
{
    const QDateTime value = ISODateTime(iParameters->GetValue(iName));
    return value.isValid() && value.date() > kZeroDateTime.date() ? value.date() : QDate();
}

// A number for a 32-bit column; a value beyond 32 bits is refused.
std::int32_t Int32Value(std::int64_t iValue, const QString& iName)
{
    if (iValue < std::numeric_limits<std::int32_t>::min() || iValue > std::numeric_limits<std::int32_t>::max())
        throw EInvalidRequest(u"Range check error: %1 %2"_s.arg(iName).arg(iValue));
    return std::int32_t(iValue);
}

// A number member of a document: 0 when absent or of another kind.
std::int32_t MemberInt32(IPersistentObject* iDocument, const QString& iName)
{
    return Int32Value(iDocument->FindInteger(iName, 0), iName);
}

// A number a document gives as text or as a number (station and item numbers); EConvertError
// when it is neither.
std::int32_t NodeNumber(IPersistentStorage* iNode)
{
    if (iNode->GetType() == ptNumber)
        return Int32Value(iNode->AsNumber()->GetIntValue(), u"number"_s);
    return TSQLDBBackend::ToInt(iNode->AsString()->GetValue());
}

// The reply's object of a row of the log (the members of its report type).
void AddPlaylistLogRow(IPersistentArray* ioResult, TDBReportType iType, const TDBPlaylistLogRow& iRow)
{
    Ref<IPersistentObject> row = ioResult->AddObject();
    switch (iType) {
    case rtItemStats:
        row->SetString(u"Item"_s, iRow.Item);
        row->SetString(u"Artist"_s, iRow.Artist);
        row->SetString(u"Title"_s, iRow.Title);
        row->SetString(u"ItemType"_s, iRow.ItemType);
        row->SetNumber(u"ItemDuration"_s, iRow.ItemDuration);
        row->SetNumber(u"Count"_s, double(iRow.Count));
        row->SetNumber(u"Duration"_s, iRow.Duration);
        break;
    case rtArtistStats:
    case rtItemTypeStats:
        row->SetString(iType == rtArtistStats ? u"Artist"_s : u"ItemType"_s, iType == rtArtistStats ? iRow.Artist : iRow.ItemType);
        row->SetNumber(u"Count"_s, double(iRow.Count));
        row->SetNumber(u"Duration"_s, iRow.Duration);
        row->SetNumber(u"ItemCount"_s, double(iRow.ItemCount));
        break;
    default:
        row->SetString(u"Time"_s, StoredTimeText(iRow.Time));
        row->SetString(u"Item"_s, iRow.Item);
        row->SetString(u"Artist"_s, iRow.Artist);
        row->SetString(u"Title"_s, iRow.Title);
        row->SetString(u"ItemType"_s, iRow.ItemType);
        row->SetNumber(u"ItemDuration"_s, iRow.ItemDuration);
        row->SetString(u"Studio"_s, iRow.Studio);
        row->SetNumber(u"Duration"_s, iRow.Duration);
        row->SetString(u"PlaybackID"_s, iRow.PlaybackID);
        row->SetNumber(u"ListenersStart"_s, double(iRow.ListenersStart));
        row->SetNumber(u"ListenersStop"_s, double(iRow.ListenersStop));
        break;
    }
}

// Statistics and lists of the calling station's log, optionally for a range of days (the last
// day included), one item, an artist or an item type.
void GetPlaylistLog(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    IStrings* p = ioContext.Parameters.get();
    const TDBReportType type = TEnum<TDBReportType>::FromKey(p->GetValue(u"type"_s), rtLog, false);
    const QDate firstDay = RangeDay(p, u"firstday"_s);
    const QDate lastDay = RangeDay(p, u"lastday"_s);
    const QString item = p->GetValue(u"item"_s);
    const QString artist = p->GetValue(u"artist"_s);
    const QString itemType = p->GetValue(u"itemtype"_s);

    QStringList condition{u"l.station=:station"_s};
    if (firstDay.isValid())
        condition << u"l.starttime>=:firstday"_s;
    if (lastDay.isValid())
        condition << u"l.starttime<:lastday"_s;
    if (!item.isEmpty())
        condition << u"l.item=:item"_s;
    if (!artist.isEmpty())
        condition << u"i.artist=:artist"_s;
    if (!itemType.isEmpty())
        condition << u"i.type=:type"_s;

    // Rows of items no longer stored have no artist or type: their group sorts after the others
    // on every system (each puts NULL elsewhere by itself).
    const QString from = u" FROM playlistlog l LEFT JOIN items i ON i.idx=l.item WHERE "_s + condition.join(u" AND "_s) + u" "_s;
    QString sql;
    switch (type) {
    case rtItemStats:
        sql = u"SELECT i.idx, i.artist, i.title, i.type, i.duration, COUNT(*) AS cnt, SUM(l.duration)"_s + from +
              u"GROUP BY i.idx, i.artist, i.title, i.type, i.duration "
              "ORDER BY cnt DESC, CASE WHEN i.artist IS NULL THEN 1 ELSE 0 END, i.artist, "
              "CASE WHEN i.title IS NULL THEN 1 ELSE 0 END, i.title"_s;
        break;
    case rtArtistStats:
        sql = u"SELECT i.artist, COUNT(*) AS cnt, SUM(l.duration) AS duration, COUNT(DISTINCT l.item)"_s + from +
              u"GROUP BY i.artist ORDER BY cnt DESC, CASE WHEN i.artist IS NULL THEN 1 ELSE 0 END, i.artist"_s;
        break;
    case rtItemTypeStats:
        sql = u"SELECT i.type, COUNT(*) AS cnt, SUM(l.duration) AS duration, COUNT(DISTINCT l.item)"_s + from +
              u"GROUP BY i.type ORDER BY cnt DESC, CASE WHEN i.type IS NULL THEN 1 ELSE 0 END, i.type"_s;
        break;
    default:
        sql = u"SELECT l.starttime, i.idx, i.artist, i.title, i.type, i.duration, l.studio, l.duration, l.uniqueid, "
              "l.listeners_start, l.listeners_stop"_s +
              from + u"ORDER BY l.starttime"_s;
        break;
    }

    Ref<ISQLPreparedStatement> query = iBackend.Prepare(sql);
    // The log is always one station's: a request without a station number names none.
    query->SetIntByName(u"station"_s, TSQLDBBackend::ToInt(ioContext.Request.Station));
    if (firstDay.isValid())
        query->SetTimestampByName(u"firstday"_s, QDateTime(firstDay, QTime(0, 0)));
    if (lastDay.isValid())
        query->SetTimestampByName(u"lastday"_s, QDateTime(lastDay.addDays(1), QTime(0, 0)));
    if (!item.isEmpty())
        query->SetIntByName(u"item"_s, TSQLDBBackend::ToInt(item));
    if (!artist.isEmpty())
        query->SetStringByName(u"artist"_s, artist);
    if (!itemType.isEmpty())
        query->SetStringByName(u"type"_s, itemType);

    // The rows pass one at a time, to the request's receiver or into the reply: the log of a
    // station over years is long, and is never held whole as the server's result.
    Ref<IPersistentArray> result;
    TDBPlaylistLogRowReceiver receiver = ioContext.Request.PlaylistLogRows;
    if (!receiver) {
        result = CreatePersistentArray();
        receiver = [&result, type](const TDBPlaylistLogRow& iRow) { AddPlaylistLogRow(result.get(), type, iRow); };
    }
    TDBPlaylistLogRow row;
    query->ExecuteQueryRows([&](const ISQLResultSet& iRows) {
        switch (type) {
        case rtItemStats:
            row.Item = QString::number(iRows.GetInt(1));
            row.Artist = iRows.GetString(2);
            row.Title = iRows.GetString(3);
            row.ItemType = iRows.GetString(4);
            row.ItemDuration = iRows.GetFloat(5);
            row.Count = iRows.GetInt(6);
            row.Duration = iRows.GetFloat(7);
            break;
        case rtArtistStats:
        case rtItemTypeStats:
            (type == rtArtistStats ? row.Artist : row.ItemType) = iRows.GetString(1);
            row.Count = iRows.GetInt(2);
            row.Duration = iRows.GetFloat(3);
            row.ItemCount = iRows.GetInt(4);
            break;
        default:
            row.Time = iRows.GetTimestamp(1);
            row.Item = QString::number(iRows.GetInt(2));
            row.Artist = iRows.GetString(3);
            row.Title = iRows.GetString(4);
            row.ItemType = iRows.GetString(5);
            row.ItemDuration = iRows.GetFloat(6);
            row.Studio = iRows.GetString(7);
            row.Duration = iRows.GetFloat(8);
            row.PlaybackID = iRows.GetString(9);
            row.ListenersStart = iRows.GetInt(10);
            row.ListenersStop = iRows.GetInt(11);
            break;
        }
        receiver(row);
    });
    if (result)
        ioContext.Result = result;
}

// A new log row for the station the report names: the studio level is asked for that station,
// whichever station sent the report.
void PostPlaylistLogStart(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    Ref<IPersistentObject> report = ioContext.Request.UploadDocument->AsObject();
    bool isNumber = false;
    const int reportStation = report->FindString(u"Station"_s, {}).trimmed().toInt(&isNumber);
    const std::int32_t station = isNumber ? reportStation : 0;
    iBackend.RequireLevelForStation(QString::number(station), dbulStudio);
    const std::int32_t item = TSQLDBBackend::ToInt(report->FindString(u"Item"_s, {}));
    const QDateTime time = ISODateTime(report->FindString(u"Time"_s, {}));

    Ref<ISQLPreparedStatement> insert = iBackend.Prepare(
        u"INSERT INTO playlistlog (starttime, station, studio, item, uniqueid, listeners_start) "
        "VALUES (:starttime, :station, :studio, :item, :uniqueid, :listeners_start)"_s);
    insert->SetTimestampByName(u"starttime"_s, time.isValid() ? time : kZeroDateTime);
    insert->SetIntByName(u"station"_s, station);
    insert->SetStringByName(u"studio"_s, report->FindString(u"Studio"_s, {}));
    insert->SetIntByName(u"item"_s, item);
    insert->SetStringByName(u"uniqueid"_s, report->FindString(u"PlaybackID"_s, {}));
    insert->SetIntByName(u"listeners_start"_s, MemberInt32(report.get(), u"Listeners"_s));
    insert->ExecuteUpdatePrepared();
}

// Completes the calling station's rows of the playback: a studio completes only what its own
// station logged. A playback without a row (one not logged at its start) changes nothing.
void PostPlaylistLogStop(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireStationLevel(ioContext, dbulStudio);
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    Ref<IPersistentObject> report = ioContext.Request.UploadDocument->AsObject();
    Ref<ISQLPreparedStatement> update = iBackend.Prepare(
        u"UPDATE playlistlog SET duration=:duration, listeners_stop=:listeners_stop "
        "WHERE uniqueid=:uniqueid AND station=:station"_s);
    update->SetFloatByName(u"duration"_s, report->FindNumber(u"Duration"_s, 0));
    update->SetIntByName(u"listeners_stop"_s, MemberInt32(report.get(), u"Listeners"_s));
    update->SetStringByName(u"uniqueid"_s, report->FindString(u"PlaybackID"_s, {}));
    update->SetIntByName(u"station"_s, TSQLDBBackend::ToInt(ioContext.Request.Station));
    update->ExecuteUpdatePrepared();
}

// An item's plays at the calling station, oldest first.
void GetItemHistory(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    Ref<ISQLPreparedStatement> query = iBackend.Prepare(
        u"SELECT starttime, studio, uniqueid, duration, info, listeners_start, listeners_stop FROM playlistlog "
        "WHERE station=:station AND item=:item ORDER BY starttime"_s);
    query->SetIntByName(u"station"_s, ioContext.StationID);
    query->SetIntByName(u"item"_s, TSQLDBBackend::ToInt(ioContext.Groups.value(1)));
    Ref<ISQLResultSet> rows = query->ExecuteQueryPrepared();
    Ref<IPersistentArray> result = CreatePersistentArray();
    while (rows->Next()) {
        Ref<IPersistentObject> row = result->AddObject();
        row->SetString(u"Time"_s, StoredTimeText(rows->GetTimestamp(1)));
        row->SetString(u"Studio"_s, rows->GetString(2));
        row->SetString(u"PlaybackID"_s, rows->GetString(3));
        // A play not yet stopped has no duration.
        if (!rows->IsNull(4))
            row->SetNumber(u"Duration"_s, rows->GetFloat(4));
        if (!rows->IsNull(5))
            row->SetString(u"Info"_s, rows->GetString(5));
        row->SetNumber(u"ListenersStart"_s, rows->GetInt(6));
        row->SetNumber(u"ListenersStop"_s, rows->GetInt(7));
    }
    ioContext.Result = result;
}

// With a date: the calling station's campaigns valid then; without: every campaign.
void GetCampaigns(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    const QString date = ioContext.Parameters->GetValue(u"date"_s);
    if (date.isEmpty()) {
        ioContext.Result = LoadItemCampaigns(iBackend, TItemCampaignsMode::All, 0, 0, {});
        return;
    }
    const QDateTime at = ISODateTime(date);
    ioContext.Result = LoadItemCampaigns(iBackend, TItemCampaignsMode::StationDate, 0, ioContext.StationID,
                                         at.isValid() ? at : kZeroDateTime);
}

void GetItemCampaigns(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    ioContext.Result = LoadItemCampaigns(iBackend, TItemCampaignsMode::Item, TSQLDBBackend::ToInt(ioContext.Groups.value(1)), 0, {});
}

// Replaces every campaign of the item by those of the upload, numbered from 1 in their order.
// Without an array the item is left without campaigns.
void PutItemCampaigns(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulManager);
    const std::int32_t item = TSQLDBBackend::ToInt(ioContext.Groups.value(1));
    for (const char* sql : {"DELETE FROM item_campaign_entries WHERE item=:item", "DELETE FROM item_campaign_regions WHERE item=:item",
                            "DELETE FROM item_campaign_stations WHERE item=:item", "DELETE FROM item_campaigns WHERE item=:item"}) {
        Ref<ISQLPreparedStatement> remove = iBackend.Prepare(QString::fromLatin1(sql));
        remove->SetIntByName(u"item"_s, item);
        remove->ExecuteUpdatePrepared();
    }
    const Ref<IPersistentStorage>& upload = ioContext.Request.UploadDocument;
    if (!upload || upload->GetType() != ptArray)
        return;

    Ref<ISQLPreparedStatement> insert = iBackend.Prepare(
        u"INSERT INTO item_campaigns (item, campaign, description, pos, priority, reminder, not_before, not_after, enabled) "
        "VALUES (:item, :campaign, :description, :pos, :priority, :reminder, :not_before, :not_after, :enabled)"_s);
    Ref<ISQLPreparedStatement> station
        = iBackend.Prepare(u"INSERT INTO item_campaign_stations (item, campaign, station) VALUES (:item, :campaign, :station)"_s);
    Ref<ISQLPreparedStatement> region
        = iBackend.Prepare(u"INSERT INTO item_campaign_regions (item, campaign, region) VALUES (:item, :campaign, :region)"_s);
    Ref<ISQLPreparedStatement> entry = iBackend.Prepare(
        u"INSERT INTO item_campaign_entries (item, campaign, weekday, hour, block) VALUES (:item, :campaign, :weekday, :hour, :block)"_s);
    for (ISQLPreparedStatement* statement : {insert.get(), station.get(), region.get(), entry.get()})
        statement->SetIntByName(u"item"_s, item);

    Ref<IPersistentArray> campaigns = upload->AsArray();
    for (int i = 0; i < campaigns->GetCount(); ++i) {
        Ref<IPersistentObject> document = campaigns->GetItem(i)->AsObject();
        const std::int32_t campaign = i + 1;
        insert->SetIntByName(u"campaign"_s, campaign);
        insert->SetStringByName(u"description"_s, document->FindString(u"Description"_s, {}));
        insert->SetStringByName(u"pos"_s, document->FindString(u"Position"_s, {}));
        insert->SetIntByName(u"priority"_s, MemberInt32(document.get(), u"Priority"_s));
        const QString reminder = document->FindString(u"Reminder"_s, {});
        if (reminder.isEmpty())
            insert->SetNullByName(u"reminder"_s, ftInteger);
        else
            insert->SetIntByName(u"reminder"_s, TSQLDBBackend::ToInt(reminder));
        BindOptionalTime(insert.get(), u"not_before"_s, document.get(), u"NotBefore"_s);
        BindOptionalTime(insert.get(), u"not_after"_s, document.get(), u"NotAfter"_s);
        insert->SetIntByName(u"enabled"_s, document->FindBoolean(u"Enabled"_s, true) ? 1 : 0);
        insert->ExecuteUpdatePrepared();

        Ref<IPersistentArray> list;
        if (document->FindArray(u"Stations"_s, list))
            for (int k = 0; k < list->GetCount(); ++k) {
                station->SetIntByName(u"campaign"_s, campaign);
                station->SetIntByName(u"station"_s, NodeNumber(list->GetItem(k).get()));
                station->ExecuteUpdatePrepared();
            }
        if (document->FindArray(u"Regions"_s, list))
            for (int k = 0; k < list->GetCount(); ++k) {
                region->SetIntByName(u"campaign"_s, campaign);
                region->SetIntByName(u"region"_s, Int32Value(list->GetItem(k)->AsNumber()->GetIntValue(), u"Regions"_s));
                region->ExecuteUpdatePrepared();
            }
        if (document->FindArray(u"Entries"_s, list))
            for (int k = 0; k < list->GetCount(); ++k) {
                Ref<IPersistentObject> booked = list->GetItem(k)->AsObject();
                entry->SetIntByName(u"campaign"_s, campaign);
                entry->SetIntByName(u"weekday"_s, MemberInt32(booked.get(), u"Weekday"_s));
                entry->SetIntByName(u"hour"_s, MemberInt32(booked.get(), u"Hour"_s));
                entry->SetIntByName(u"block"_s, MemberInt32(booked.get(), u"Block"_s));
                entry->ExecuteUpdatePrepared();
            }
    }
}

}  // namespace

void AddItemCampaignRoutes(std::vector<TDBRoute>& ioRoutes)
{
    ioRoutes.push_back(MakeDBRoute("GET", "^/items/(\\S+)/campaigns$", GetItemCampaigns));
    ioRoutes.push_back(MakeDBRoute("PUT", "^/items/(\\S+)/campaigns$", PutItemCampaigns));
}

void AddPlaylistLogRoutes(std::vector<TDBRoute>& ioRoutes)
{
    ioRoutes.push_back(MakeDBRoute("GET", "^/playlistlog$", GetPlaylistLog));
    ioRoutes.push_back(MakeDBRoute("POST", "^/playlistlog/start$", PostPlaylistLogStart));
    // Anchored at both ends: a longer path that merely contains the stop path is no report.
    ioRoutes.push_back(MakeDBRoute("POST", "^/playlistlog/stop$", PostPlaylistLogStop));
    ioRoutes.push_back(MakeDBRoute("GET", "^/campaigns$", GetCampaigns));
    // An item's plays: no other route takes this path, so its place in the table is free.
    ioRoutes.push_back(MakeDBRoute("GET", "^/items/(\\d+)/history$", GetItemHistory));
}
