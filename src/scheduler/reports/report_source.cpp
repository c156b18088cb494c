/*
 * Gets the rows and items of a station's play-log report by two paths. One fetches the rows as a
 * document and then looks up the items they name; the other takes rows from the access client one
 * at a time and converts each to a report row. Both build their request from the same filters and
 * gather item IDs through the same first-seen list. An export asks the exporter first whether it
 * reads items, because that decides whether rows can be passed on as they arrive or must be held
 * until the items are loaded.
 */
#include "scheduler/reports/report_source.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "dbclient/access/db_access.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "scheduler/reports/report_exporters.h"

#include <QtCore/QSet>

using namespace DBReportsTypes;

namespace {

// A filter that is not set is left out instead of being sent empty, so a query without filters
// carries the type alone.
Ref<IStrings> RouteParameters(const TReportQuery& iQuery)
{
    Ref<IStrings> parameters(new TStringsAdapter());
    parameters->AddValue(QStringLiteral("type"), TEnum<TDBReportType>::ToKey(iQuery.Type));
    if (iQuery.FirstDay > 0)
        parameters->AddValue(QStringLiteral("firstday"), DateToISOString(false, iQuery.FirstDay));
    if (iQuery.LastDay > 0)
        parameters->AddValue(QStringLiteral("lastday"), DateToISOString(false, iQuery.LastDay));
    if (!iQuery.Item.isEmpty())
        parameters->AddValue(QStringLiteral("item"), iQuery.Item);
    if (!iQuery.Artist.isEmpty())
        parameters->AddValue(QStringLiteral("artist"), iQuery.Artist);
    if (!iQuery.ItemType.isEmpty())
        parameters->AddValue(QStringLiteral("itemtype"), iQuery.ItemType);
    return parameters;
}

// Adds the stored item of each ID to iItems; an item deleted since it was played adds none.
void AddReportItems(TDBAccess* iAccess, const QStringList& iIDs, IPlaylist* iItems)
{
    for (const QString& id : iIDs) {
        // The try block sits inside the loop so that a 404 costs just the one item; any other
        // backend error leaves the function and ends the load.
        try {
            if (Ref<IPlaylistItem> item = iAccess->CreatePlaylistItem(id, false))
                iItems->Add(item.get());
        } catch (const EDBBackendException& e) {
            // Deleted since it was played: its rows stay without an item.
            if (e.Code() != 404)
                throw;
        }
    }
}

// Each ID once, in the order of its first row.
class TFirstIDs {
public:
    // The set tells whether an ID was seen and the list keeps the order: rows naming A, B, A,
    // nothing and C leave A, B, C.
    void Add(const QString& iID)
    {
        if (!iID.isEmpty() && !fSeen.contains(iID)) {
            fSeen.insert(iID);
            IDs << iID;
        }
    }
    QStringList IDs;

private:
    QSet<QString> fSeen;
};

}  // namespace

Ref<IPersistentStorage> LoadReportRows(TDBAccess* iAccess, const QString& iStation, const TReportQuery& iQuery)
{
    Ref<IStrings> parameters = RouteParameters(iQuery);
    return iAccess->ProcessRequestForStation(QStringLiteral("GET"), QStringLiteral("/playlistlog"), iStation,
                                             parameters.get());
}

Ref<IPlaylist> LoadReportItems(TDBAccess* iAccess, IPersistentStorage* iRows)
{
    // Created before the checks, so that a null or non-array document gives an empty playlist.
    Ref<IPlaylist> items = FactoryOf(iAccess->Instance())->CreatePlaylist();
    if (!iRows || iRows->GetType() != ptArray)
        return items;
    Ref<IPersistentArray> rows = iRows->AsArray();
    TFirstIDs ids;
    for (int i = 0; i < rows->GetCount(); ++i) {
        Ref<IPersistentStorage> row = rows->GetItem(i);
        // Elements that are no objects are passed over, and an object without "Item" gives an
        // empty ID, which the list drops.
        if (row && row->GetType() == ptObject)
            ids.Add(row->AsObject()->FindString(QStringLiteral("Item"), QString()));
    }
    AddReportItems(iAccess, ids.IDs, items.get());
    return items;
}

TReportRow ReportRowOf(const TDBPlaylistLogRow& iRow)
{
    TReportRow row;
    // The document shows a time as its fields to the second, and nothing for one never given
    // (invalid, or the zero day stored times count from); a year its four digits cannot show
    // reads as none.
    const QDate day = iRow.Time.date();
    const QTime time = iRow.Time.time();
    // Both parts must match: 30 December 1899 at 08:00 is not the zero time and is still encoded.
    const bool zero = day == QDate(1899, 12, 30) && time == QTime(0, 0);
    TDateTime value = 0;
    // The row keeps its time of 0 unless each test passes and the encoding succeeds. Milliseconds
    // go in as 0, so 12:00:00.900 becomes 12:00:00.
    if (iRow.Time.isValid() && !zero && day.year() >= 0 && day.year() <= 9999
        && TryEncodeDateTime({day.year(), day.month(), day.day(), time.hour(), time.minute(), time.second(), 0}, value))
        row.Time = value;
    row.Item = iRow.Item;
    row.Title = iRow.Title;
    row.Artist = iRow.Artist;
    row.ItemType = iRow.ItemType;
    row.Studio = iRow.Studio;
    row.ItemDuration = iRow.ItemDuration;
    row.Duration = iRow.Duration;
    row.Count = iRow.Count;
    row.ItemCount = iRow.ItemCount;
    row.ListenersStart = iRow.ListenersStart;
    row.ListenersStop = iRow.ListenersStop;
    return row;
}

void ReadReportRowsOneByOne(TDBAccess* iAccess, const QString& iStation, const TReportQuery& iQuery,
                            const std::function<void(const TReportRow&)>& iRow)
{
    Ref<IStrings> parameters = RouteParameters(iQuery);
    iAccess->ReadPlaylistLogRows(iStation, parameters.get(), [&iRow](const TDBPlaylistLogRow& iLogRow) { iRow(ReportRowOf(iLogRow)); });
}

void ExportReport(TDBAccess* iAccess, IDBReportExporter* iExporter, const QString& iStation, const TReportQuery& iQuery,
                  const QString& iFileName, double iPeriod, const QStringList& iExportParameters,
                  IProgressIndicator* iProgress)
{
    if (!iExporter->ReadsReportItems()) {
        // The exporter gets a function instead of rows and starts the query by calling it. That
        // function refers to this call's arguments, so it must not be kept after the call ends.
        iExporter->SaveReportFrom(
            iFileName, iQuery.Type, iPeriod, iExportParameters,
            [&](const std::function<void(const TReportRow&)>& iRow) { ReadReportRowsOneByOne(iAccess, iStation, iQuery, iRow); },
            {}, iProgress);
        return;
    }
    std::vector<TReportRow> rows;
    TFirstIDs ids;
    // One pass over the log both stores the rows and collects their item IDs; the lookups start
    // after the last row.
    ReadReportRowsOneByOne(iAccess, iStation, iQuery, [&](const TReportRow& iRow) {
        ids.Add(iRow.Item);
        rows.push_back(iRow);
    });
    Ref<IPlaylist> playlist = FactoryOf(iAccess->Instance())->CreatePlaylist();
    AddReportItems(iAccess, ids.IDs, playlist.get());
    // Positions here do not match those in rows: ten rows naming three items, one of them deleted,
    // give ten rows and two items.
    std::vector<TReportItem> items;
    items.reserve(std::size_t(playlist->GetCount()));
    for (int i = 0; i < playlist->GetCount(); ++i)
        items.push_back(ReportItemOf(playlist->GetItem(i).get()));
    iExporter->SaveReportRows(iFileName, iQuery.Type, iPeriod, iExportParameters, rows, items, iProgress);
}
