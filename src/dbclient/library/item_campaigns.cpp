/*
 * Reads item campaigns from the database into an array of documents, for all items, for one item,
 * or for one station at a given date. The main query yields one document per row. On PostgreSQL
 * the stations, regions and entries arrive in that row as JSON text; on other servers three
 * further queries fill them in through a map from item and campaign to document. The conditions of
 * each mode stand both in the main query and in DetailClause, and BindMode supplies the parameters
 * for both, so the three have to change together.
 */
#include "dbclient/library/item_campaigns.h"

#include "classes/json/json_reader.h"
#include "dbclient/library/library_backend.h"

#include <functional>
#include <map>
#include <utility>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// The campaigns a detail row of table alias iAlias belongs to, for the mode: none for all, the
// item, or those of the station valid at the date. In the station mode the station is asked of
// a second join ("sel"), so that every station of a chosen campaign is listed, not only that one.
QString DetailClause(TItemCampaignsMode iMode, const QString& iAlias)
{
    // Each non-empty clause ends with a space, because the detail query puts ORDER BY directly
    // after it.
    switch (iMode) {
    case TItemCampaignsMode::All: return {};
    case TItemCampaignsMode::Item: return u"WHERE %1.item=:item "_s.arg(iAlias);
    // The validity dates are in item_campaigns, which is why that table is joined too. The start
    // is inclusive and the end exclusive: a campaign from 10:00 to 12:00 is chosen at 10:00 but
    // not at 12:00. A null leaves that side open.
    case TItemCampaignsMode::StationDate:
        return u"JOIN item_campaigns ic ON ic.item=%1.item AND ic.campaign=%1.campaign "
               "JOIN item_campaign_stations sel ON sel.item=%1.item AND sel.campaign=%1.campaign "
               "WHERE sel.station=:station "
               "AND (ic.not_before IS NULL OR ic.not_before <= :date) "
               "AND (ic.not_after IS NULL OR ic.not_after > :date) "_s.arg(iAlias);
    }
    return {};
}

void BindMode(ISQLPreparedStatement* iStatement, TItemCampaignsMode iMode, std::int32_t iItem, std::int32_t iStation,
              const QDateTime& iDate)
{
    // Only the parameters that occur in the mode's SQL are bound. The All mode has none, so
    // nothing is set for it.
    if (iMode == TItemCampaignsMode::Item) {
        iStatement->SetIntByName(u"item"_s, iItem);
    } else if (iMode == TItemCampaignsMode::StationDate) {
        iStatement->SetIntByName(u"station"_s, iStation);
        iStatement->SetTimestampByName(u"date"_s, iDate);
    }
}

// An array member the server built as JSON text; empty when the text is no array.
Ref<IPersistentArray> ArrayFromJSON(const QString& iJSON)
{
    // Text that cannot be parsed, or that holds something other than an array, gives an empty
    // array, so the caller always has a list to store.
    Ref<IPersistentStorage> parsed = JSONToPersistentStorage(iJSON);
    if (parsed && parsed->GetType() == ptArray)
        return parsed->AsArray();
    return CreatePersistentArray();
}

}  // namespace

Ref<IPersistentArray> LoadItemCampaigns(TSQLDBBackend& iBackend, TItemCampaignsMode iMode, std::int32_t iItem,
                                        std::int32_t iStation, const QDateTime& iDate)
{
    // PostgreSQL builds the three lists in the main query; the other systems read them with
    // one query each and hand every row to its campaign.
    const bool aggregate = iBackend.GetSettings().ServerType == stPG;
    // The result is read by column number: 1 to 9 are these columns and 10 to 12 the aggregated
    // lists. A column inserted here shifts every number after it.
    QString sql = u"SELECT ic.item, ic.campaign, ic.description, ic.pos, ic.priority, ic.reminder, ic.not_before, "
                  "ic.not_after, ic.enabled "_s;
    // json_agg over no rows yields null, which COALESCE turns into an empty array. Stations are
    // cast to text and regions are not, so that both match the types the separate queries produce.
    if (aggregate)
        sql += u", (SELECT COALESCE(json_agg(station::text ORDER BY station), '[]')::text FROM item_campaign_stations "
               "WHERE item=ic.item AND campaign=ic.campaign) AS stations, "
               "(SELECT COALESCE(json_agg(region ORDER BY region), '[]')::text FROM item_campaign_regions "
               "WHERE item=ic.item AND campaign=ic.campaign) AS regions, "
               "(SELECT COALESCE(json_agg(json_build_object('Weekday', weekday, 'Hour', hour, 'Block', block) "
               "ORDER BY weekday, hour, block), '[]')::text FROM item_campaign_entries "
               "WHERE item=ic.item AND campaign=ic.campaign) AS entries "_s;
    sql += u"FROM item_campaigns ic "_s;
    switch (iMode) {
    case TItemCampaignsMode::All: break;
    case TItemCampaignsMode::Item: sql += u"WHERE ic.item=:item "_s; break;
    case TItemCampaignsMode::StationDate:
        // These conditions must pick the same campaigns as DetailClause, or the separately read
        // lists would stay empty for some of them.
        sql += u"JOIN item_campaign_stations ibs ON ibs.item=ic.item AND ibs.campaign=ic.campaign "
               "WHERE ibs.station=:station "
               "AND (ic.not_before IS NULL OR ic.not_before <= :date) "
               "AND (ic.not_after IS NULL OR ic.not_after > :date) "_s;
        break;
    }
    sql += u"ORDER BY ic.item, ic.campaign"_s;

    Ref<ISQLPreparedStatement> main = iBackend.Prepare(sql);
    BindMode(main.get(), iMode, iItem, iStation, iDate);
    Ref<ISQLResultSet> rows = main->ExecuteQueryPrepared();

    Ref<IPersistentArray> result = CreatePersistentArray();
    // The map refers to the same documents as the result array, so filling a list through it
    // completes the result.
    std::map<std::pair<std::int32_t, std::int32_t>, Ref<IPersistentObject>> campaigns;
    while (rows->Next()) {
        Ref<IPersistentObject> document = result->AddObject();
        // With a single item requested the caller already knows the item, so its number is left
        // out.
        if (iMode != TItemCampaignsMode::Item)
            document->SetString(u"Item"_s, QString::number(rows->GetInt(1)));
        document->SetString(u"Description"_s, rows->GetString(3));
        document->SetString(u"Position"_s, rows->GetString(4));
        document->SetNumber(u"Priority"_s, rows->GetInt(5));
        // A null column leaves its member out altogether, so no reminder can be told from a
        // reminder of 0. The two dates below are treated alike.
        if (!rows->IsNull(6))
            document->SetString(u"Reminder"_s, QString::number(rows->GetInt(6)));
        if (!rows->IsNull(7))
            document->SetString(u"NotBefore"_s, DBDateTimeText(rows->GetTimestamp(7)));
        if (!rows->IsNull(8))
            document->SetString(u"NotAfter"_s, DBDateTimeText(rows->GetTimestamp(8)));
        document->SetBoolean(u"Enabled"_s, rows->GetInt(9) != 0);
        if (aggregate) {
            document->SetArray(u"Stations"_s, ArrayFromJSON(rows->GetString(10)));
            document->SetArray(u"Regions"_s, ArrayFromJSON(rows->GetString(11)));
            document->SetArray(u"Entries"_s, ArrayFromJSON(rows->GetString(12)));
        } else {
            // The lists are created empty beforehand, so a campaign without detail rows has the
            // same members as one read from PostgreSQL.
            document->CreateArray(u"Stations"_s);
            document->CreateArray(u"Regions"_s);
            document->CreateArray(u"Entries"_s);
            campaigns[{rows->GetInt(1), rows->GetInt(2)}] = document;
        }
    }
    // With aggregation the documents are complete, and without any campaign the detail queries
    // would have nothing to fill.
    if (aggregate || campaigns.empty())
        return result;

    // Each detail row goes to the list of its campaign. The detail queries choose campaigns by
    // the main query's conditions, within the same transaction; a row of any other campaign is
    // skipped all the same.
    const auto details = [&](const QString& iColumns, const QString& iTable, const QString& iAlias,
                             const QString& iOrder, const std::function<void(IPersistentObject*, ISQLResultSet*)>& iAdd) {
        // DISTINCT removes repeats the joins may bring. It also means the sort columns have to be
        // among the selected ones, so each call below names the same columns in both places.
        Ref<ISQLPreparedStatement> query = iBackend.Prepare(u"SELECT DISTINCT %1 FROM %2 %3 %4ORDER BY %5"_s.arg(
            iColumns, iTable, iAlias, DetailClause(iMode, iAlias), iOrder));
        BindMode(query.get(), iMode, iItem, iStation, iDate);
        Ref<ISQLResultSet> detail = query->ExecuteQueryPrepared();
        while (detail->Next()) {
            // Each detail query must therefore select the item first and the campaign second, with
            // its own values from column 3 on.
            const auto found = campaigns.find({detail->GetInt(1), detail->GetInt(2)});
            if (found != campaigns.end())
                iAdd(found->second.get(), detail.get());
        }
    };
    details(u"ics.item, ics.campaign, ics.station"_s, u"item_campaign_stations"_s, u"ics"_s,
            u"ics.item, ics.campaign, ics.station"_s, [](IPersistentObject* iDocument, ISQLResultSet* iRow) {
                // Stations are stored as text, like the cast in the PostgreSQL query.
                iDocument->FindOrCreateArray(u"Stations"_s)->AddString(QString::number(iRow->GetInt(3)));
            });
    details(u"icr.item, icr.campaign, icr.region"_s, u"item_campaign_regions"_s, u"icr"_s,
            u"icr.item, icr.campaign, icr.region"_s, [](IPersistentObject* iDocument, ISQLResultSet* iRow) {
                // Regions are stored as numbers, as json_agg delivers them without a cast.
                iDocument->FindOrCreateArray(u"Regions"_s)->AddNumber(iRow->GetInt(3));
            });
    details(u"ice.item, ice.campaign, ice.weekday, ice.hour, ice.block"_s, u"item_campaign_entries"_s, u"ice"_s,
            u"ice.item, ice.campaign, ice.weekday, ice.hour, ice.block"_s,
            [](IPersistentObject* iDocument, ISQLResultSet* iRow) {
                Ref<IPersistentObject> entry = iDocument->FindOrCreateArray(u"Entries"_s)->AddObject();
                // The three names must equal the keys given to json_build_object in the main
                // query, or the document would differ by server type.
                entry->SetNumber(u"Weekday"_s, iRow->GetInt(3));
                entry->SetNumber(u"Hour"_s, iRow->GetInt(4));
                entry->SetNumber(u"Block"_s, iRow->GetInt(5));
            });
    return result;
}
