#include "scheduler/reports/report_source.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "dbclient/access/db_access.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QSet>

using namespace DBReportsTypes;

Ref<IPersistentStorage> LoadReportRows(TDBAccess* iAccess, const QString& iStation, const TReportQuery& iQuery)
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
    return iAccess->ProcessRequestForStation(QStringLiteral("GET"), QStringLiteral("/playlistlog"), iStation,
                                             parameters.get());
}

Ref<IPlaylist> LoadReportItems(TDBAccess* iAccess, IPersistentStorage* iRows)
{
    Ref<IPlaylist> items = FactoryOf(iAccess->Instance())->CreatePlaylist();
    if (!iRows || iRows->GetType() != ptArray)
        return items;
    Ref<IPersistentArray> rows = iRows->AsArray();
    QSet<QString> seen;
    for (int i = 0; i < rows->GetCount(); ++i) {
        Ref<IPersistentStorage> row = rows->GetItem(i);
        if (!row || row->GetType() != ptObject)
            continue;
        const QString id = row->AsObject()->FindString(QStringLiteral("Item"), QString());
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        try {
            if (Ref<IPlaylistItem> item = iAccess->CreatePlaylistItem(id, false))
                items->Add(item.get());
        } catch (const EDBBackendException& e) {
            // Deleted since it was played: its rows stay without an item.
            if (e.Code() != 404)
                throw;
        }
    }
    return items;
}
