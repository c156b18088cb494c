#pragma once
// What every report of the play log shares, with or without a window: the rows as the play-log
// route returns them, the text of each column of the reports view, the export parameters stored
// per station and exporter, and the file text in the station's code page.
#include "classes/enums/enum_types.h"
#include "classes/system/date_time.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <vector>

class IPersistentObject;
class IPersistentStorage;

// One line of a report: a play of the on-air log or one line of statistics. A member the
// document lacks reads as empty or 0; a time of another form than ISO date-time reads as 0.
struct TReportRow {
    TDateTime Time = 0;
    QString Item;
    QString Title;
    QString Artist;
    QString ItemType;  // an item type key
    QString Studio;
    double ItemDuration = 0;  // seconds
    double Duration = 0;      // seconds played (summed for statistics)
    std::int64_t Count = 0;
    std::int64_t ItemCount = 0;
    std::int64_t ListenersStart = 0;
    std::int64_t ListenersStop = 0;
};

TReportRow ReadReportRow(const IPersistentObject* iRow);
// The rows of an array document in their order; an element that is no object is an empty row.
// Anything but an array gives no rows.
std::vector<TReportRow> ReadReportRows(IPersistentStorage* iRows);

// The columns of the reports view, numbered as FormatReportColumnValue takes them.
enum TReportColumn : int {
    rcTime,
    rcItem,
    rcTitle,
    rcArtist,
    rcItemType,
    rcItemDuration,
    rcCount,
    rcItemCount,
    rcDuration,
    rcPercent,
    rcStudio,
    rcListenersStart,
    rcListenersStop,
};
inline constexpr int kReportColumnCount = 13;

// The column numbers a report type shows, in their order.
const std::vector<int>& ReportTypeColumns(DBReportsTypes::TDBReportType iType);
// The column's English heading (translated by the caller).
QString ReportColumnName(int iColumn);
// The text of column iColumn (0 to 12) for iRow; iPeriod is the length of the report's period
// in days, the base of the percentage (empty for a period of 0). Any other column: empty.
QString FormatReportColumnValue(const TReportRow& iRow, int iColumn, double iPeriod);

// Seconds as whole seconds, the milliseconds of a stored duration counted before the cut (a
// stored 185.999999 is 185 seconds and 999 ms, not 186 seconds).
std::int64_t ReportWholeSeconds(double iSeconds);
// Whole minutes and seconds, "%.2d:%.2d": the minutes are never wrapped at an hour, so 65
// minutes read "65:00".
QString ReportMinutesSeconds(double iSeconds);
// Whole hours, minutes and seconds, "%.2d:%.2d:%.2d", hours never wrapped at a day.
QString ReportHoursMinutesSeconds(double iSeconds);

// The station configuration value that keeps an exporter's parameters ("ReportExportParameters_"
// and the class ID).
QString ReportExportParametersKey(const QString& iExporterClassID);
// iDefaults (name=value lines) with the values the stored JSON object names replaced; names the
// defaults do not declare are dropped, a stored value that is no text is ignored, and a text that
// is no JSON object leaves the defaults as they are.
QStringList ApplyStoredReportParameters(const QStringList& iDefaults, const QString& iStored);
// The JSON object of the name=value lines, for storing under ReportExportParametersKey.
QString StoredReportParametersText(const QStringList& iParameters);
// The value of iName in name=value lines; empty when the name is not there.
QString ReportParameter(const QStringList& iParameters, const QString& iName);

// The reports' code page when none is configured.
inline constexpr const char* kDefaultReportEncoding = "WINDOWS-1252";
// Text into a code page (an iconv name), piece by piece; a character the code page lacks becomes
// "?", its replacement. EConvertError for an unknown code page. One thread at a time.
class TReportEncoder {
public:
    explicit TReportEncoder(const QByteArray& iEncoding);
    ~TReportEncoder();
    TReportEncoder(const TReportEncoder&) = delete;
    TReportEncoder& operator=(const TReportEncoder&) = delete;

    // Appends iText in the code page to ioOutput.
    void Append(const QString& iText, QByteArray& ioOutput);
    // The characters replaced so far.
    int Replaced() const noexcept { return fReplaced; }

private:
    void* fConverter;
    int fReplaced = 0;
};

// iText in the code page iEncoding as TReportEncoder writes it; oReplaced counts the replaced
// characters.
QByteArray EncodeReportText(const QString& iText, const QByteArray& iEncoding, int* oReplaced = nullptr);
