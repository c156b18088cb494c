#pragma once
// Where a report's rows and items come from: the play log of a station read through the
// library's access client, and the items its rows name, as the reports window hands them to an
// exporter.
#include "classes/enums/enum_types.h"
#include "classes/system/date_time.h"
#include "classes/model/interface.h"

#include <QtCore/QString>

class IPersistentStorage;
class IPlaylist;
class TDBAccess;

// The filters of a report: the period's first and last day (both included; 0 for open) and
// optionally one item ID, one artist and one item type key.
struct TReportQuery {
    DBReportsTypes::TDBReportType Type = DBReportsTypes::rtLog;
    TDateTime FirstDay = 0;
    TDateTime LastDay = 0;
    QString Item;
    QString Artist;
    QString ItemType;
};

// The rows of the report of iStation's play log: the array document of GET "/playlistlog".
Ref<IPersistentStorage> LoadReportRows(TDBAccess* iAccess, const QString& iStation, const TReportQuery& iQuery);
// The items the rows' "Item" members name, each once, in the order of their first row; a row
// whose item no longer exists adds none (the exporters that read items then fail on its row).
Ref<IPlaylist> LoadReportItems(TDBAccess* iAccess, IPersistentStorage* iRows);
