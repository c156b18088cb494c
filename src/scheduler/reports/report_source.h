#pragma once
// Where a report's rows and items come from: the play log of a station read through the
// library's access client, and the items its rows name, as the reports window hands them to an
// exporter.
#include "classes/enums/enum_types.h"
#include "classes/system/date_time.h"
#include "classes/model/interface.h"
#include "scheduler/reports/report_values.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class IDBReportExporter;
class IPersistentStorage;
class IPlaylist;
class IProgressIndicator;
class TDBAccess;
struct TDBPlaylistLogRow;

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

// The report row of a row of the play log, as ReadReportRow reads the same row of the route's
// document: the time to the second, 0 when it was never given.
TReportRow ReportRowOf(const TDBPlaylistLogRow& iRow);
// The rows of the report of iStation's play log handed to iRow one at a time as the database
// sends them, never held as a document.
void ReadReportRowsOneByOne(TDBAccess* iAccess, const QString& iStation, const TReportQuery& iQuery,
                            const std::function<void(const TReportRow&)>& iRow);
// Writes the report of iStation's play log with the exporter, as SaveReport does with the
// route's document and the items it names, without the document: a format that reads no items
// writes each row as it arrives; one that reads items gets the rows, then the items they name.
void ExportReport(TDBAccess* iAccess, IDBReportExporter* iExporter, const QString& iStation, const TReportQuery& iQuery,
                  const QString& iFileName, double iPeriod, const QStringList& iExportParameters,
                  IProgressIndicator* iProgress);
