#pragma once
// The report exporters: each class writes one report of the play log to a file, a plain CSV file
// of any report or one of the airplay report formats the collecting societies accept. A class
// declares which report types it takes and the export parameters it reads with their defaults;
// the reports window edits a copy of them and hands it back with the rows of the report.
//
// Every exporter follows one course: the report type is checked, the rows are turned into lines
// (the formats that read item data find each row's item by its database ID, a later item of the
// same ID winning), every line closed by CR LF, in the reports' code page (windows-1252 unless
// set otherwise) with the code page's replacement for what it lacks. The lines go into a
// temporary file as they are made, which takes the file's place at the end: a long log is never
// held whole, and nothing is written when a row fails.
//
// Fixed-width records keep their width: a text longer than its field is cut to it and the
// export's warnings say so; a number that does not fit its digits fails the export, naming the
// row. Durations never lose whole hours: where a field is delimited a duration shown in minutes
// counts every minute ("65:00"); in a fixed-width field such a duration that needs more digits
// than the field has is such a number.
#include "classes/enums/enum_types.h"
#include "classes/system/exception.h"
#include "playlist/search/file_storage.h"
#include "scheduler/reports/report_values.h"

#include <QtCore/QHash>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <functional>
#include <vector>

class TDBAccess;
class IPersistentStorage;
class IPlaylist;
class IPlaylistItem;
class IProgressIndicator;

inline constexpr QUuid IID_IDBReportExporter{0x5C2E91A4, 0x7B3D, 0x4E18, 0x9A, 0x62, 0x0D, 0x4F, 0xB8, 0x13, 0xE7, 0x25};

// A report that cannot be written: a report type the format does not take, a row without its
// item, a number too long for its field, a file that cannot be written.
SENDALON_EXCEPTION(EDBReportError, Exception);

// One report type the class takes; any number.
SENDALON_SINGLE_ATTRIBUTE(ReportTypeAttribute, DBReportsTypes::TDBReportType);
// One export parameter: its name and default, in declaration order.
class ExportParameterAttribute : public TBinaryAttribute<QString, QString> {
public:
    using TBinaryAttribute<QString, QString>::TBinaryAttribute;
};

class TBaseDBReportExporterClassConfig : public TBaseFileStorageClassConfig {
public:
    using TBaseFileStorageClassConfig::TBaseFileStorageClassConfig;
    DBReportsTypes::TDBReportTypes ReportTypes;
    QStringList ExportParameters;  // name=default

protected:
    void ApplyAttribute(const TCustomAttribute& A) override;
};

// What the exporters read of an item of the report.
struct TReportItem {
    QString DatabaseID;
    QString Title;
    QString Artist;
    SendalonTypes::TPlaylistItemType ItemType = SendalonTypes::pitUnknown;
    double Duration = 0;     // seconds
    QStringList Attributes;  // name=value

    QString Attribute(const QString& iName) const;
};
TReportItem ReportItemOf(IPlaylistItem* iItem);

// Rows read one at a time: the source calls its argument for each row in order.
using TReportRowSource = std::function<void(const std::function<void(const TReportRow&)>& iRow)>;

class IDBReportExporter : public virtual IFileStorage {
public:
    virtual DBReportsTypes::TDBReportTypes GetReportTypes() = 0;
    // A new copy of the declared parameters with their defaults (name=value).
    virtual QStringList GetExportParameters() = 0;
    // The code page of the file (an iconv name).
    virtual QByteArray GetEncoding() = 0;
    virtual void SetEncoding(const QByteArray& iValue) = 0;
    // Writes the report whole, or nothing (EDBReportError). iRows: the array document of the
    // play-log route; iItems: the items the rows name (may be null for reports that need none);
    // iPeriod: the report period's length in days; iAccess is not read by these formats;
    // iProgress may be null.
    virtual void SaveReport(TDBAccess* iAccess, const QString& iFileName, DBReportsTypes::TDBReportType iReportType,
                            double iPeriod, const QStringList& iExportParameters, IPersistentStorage* iRows,
                            IPlaylist* iItems, IProgressIndicator* iProgress) = 0;
    // The same with the rows and items already read.
    virtual void SaveReportRows(const QString& iFileName, DBReportsTypes::TDBReportType iReportType, double iPeriod,
                                const QStringList& iExportParameters, const std::vector<TReportRow>& iRows,
                                const std::vector<TReportItem>& iItems, IProgressIndicator* iProgress) = 0;    // Whether the format reads the items of the rows (the others take none).
    virtual bool ReadsReportItems() = 0;
    // The same with the rows read one at a time: iRows hands every row to its argument in order
    // (the play log as the database sends it) and the file is written as they come, into a
    // temporary file that takes the file's place at the end; a failure of a row or of iRows
    // leaves the file as it was.
    virtual void SaveReportFrom(const QString& iFileName, DBReportsTypes::TDBReportType iReportType, double iPeriod,
                                const QStringList& iExportParameters, const TReportRowSource& iRows,
                                const std::vector<TReportItem>& iItems, IProgressIndicator* iProgress) = 0;
};

// The factory's view of an exporter class: what it takes without making an object.
class TDBReportExporterClassAdapter : public TBaseFileStorageAdapter {
public:
    using TBaseFileStorageAdapter::TBaseFileStorageAdapter;
    DBReportsTypes::TDBReportTypes GetReportTypes();
    QStringList GetExportParameters();
};

class TBaseDBReportExporter : public TBaseFileStorage, public virtual IDBReportExporter {
    SENDALON_CLASS(TBaseDBReportExporter, TBaseFileStorage)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TBaseDBReportExporter(IInstanceData* iInstance);

    DBReportsTypes::TDBReportTypes GetReportTypes() override;
    QStringList GetExportParameters() override;
    QByteArray GetEncoding() override;
    void SetEncoding(const QByteArray& iValue) override;
    void SaveReport(TDBAccess* iAccess, const QString& iFileName, DBReportsTypes::TDBReportType iReportType,
                    double iPeriod, const QStringList& iExportParameters, IPersistentStorage* iRows, IPlaylist* iItems,
                    IProgressIndicator* iProgress) override;
    void SaveReportRows(const QString& iFileName, DBReportsTypes::TDBReportType iReportType, double iPeriod,
                        const QStringList& iExportParameters, const std::vector<TReportRow>& iRows,
                        const std::vector<TReportItem>& iItems, IProgressIndicator* iProgress) override;
    bool ReadsReportItems() override { return ReadsItems(); }
    void SaveReportFrom(const QString& iFileName, DBReportsTypes::TDBReportType iReportType, double iPeriod,
                        const QStringList& iExportParameters, const TReportRowSource& iRows,
                        const std::vector<TReportItem>& iItems, IProgressIndicator* iProgress) override;

    const TBaseDBReportExporterClassConfig& ReportClassConfig() const;

protected:
    ~TBaseDBReportExporter() override = default;

    // What one export knows while its lines are built.
    struct TExport {
        DBReportsTypes::TDBReportType ReportType;
        double Period = 0;
        QStringList Parameters;
        QStringList Lines;
        int RowNumber = 0;  // from 1, for messages
        // What a format reads once per export, in AddHeader.
        QStringList Columns;
        SendalonTypes::TPlaylistItemTypes JingleTypes;
        QString Parameter(const QString& iName) const { return ReportParameter(Parameters, iName); }
        // The item attribute named by parameter iParameter; empty when the item lacks it.
        QString AttributeOf(const TReportItem& iItem, const QString& iParameter) const
        {
            return iItem.Attribute(Parameter(iParameter));
        }
    };

    // Whether rows are written with their items (a row without one fails the export).
    virtual bool ReadsItems() { return true; }
    virtual void AddHeader(TExport& ioExport) {}
    // iItem is null for formats that read no items.
    virtual void AddRow(TExport& ioExport, const TReportRow& iRow, const TReportItem* iItem) = 0;

    // Fixed-width fields: the text left-aligned and filled with blanks to iWidth; a longer text is
    // cut to it with a warning naming the row and the field.
    QString FixedText(const TExport& iExport, const QString& iField, const QString& iValue, int iWidth);
    // A number with leading zeros to iDigits; EDBReportError naming the row when it needs more.
    QString FixedNumber(const TExport& iExport, const QString& iField, std::int64_t iValue, int iDigits);

private:
    // The common course; iRowCount is the number of rows for the progress, -1 when unknown.
    void Save(const QString& iFileName, DBReportsTypes::TDBReportType iReportType, double iPeriod,
              const QStringList& iExportParameters, const TReportRowSource& iRows, std::int64_t iRowCount,
              const std::vector<TReportItem>& iItems, IProgressIndicator* iProgress);

    QByteArray fEncoding;
};

// Fields joined by iDelimiter; a field holding the delimiter, a double quote or a character from
// code 1 to the blank is quoted with inner quotes doubled, every other one (the empty one too)
// written bare.
QString JoinReportFieldsWhenNeeded(const QStringList& iFields, QChar iDelimiter);
// Every field quoted, inner quotes doubled ("" for an empty one).
QString JoinReportFieldsQuoted(const QStringList& iFields, QChar iDelimiter);
// Only the letters a to z upper-cased.
QString PlainUpperCase(const QString& iText);

#define SENDALON_REPORT_EXPORTER(Name)                                                        \
    class Name : public TBaseDBReportExporter {                                               \
        SENDALON_CLASS(Name, TBaseDBReportExporter)                                           \
    public:                                                                                   \
        static void DeclareClass(TClassDecl& c);                                              \
        using TBaseDBReportExporter::TBaseDBReportExporter;                                   \
                                                                                              \
    protected:                                                                                \
        ~Name() override = default;                                                           \
        bool ReadsItems() override;                                                           \
        void AddHeader(TExport& ioExport) override;                                           \
        void AddRow(TExport& ioExport, const TReportRow& iRow, const TReportItem* iItem) override; \
    }

// "CSV": any report, the columns of the reports view.
SENDALON_REPORT_EXPORTER(TCSVDBReportExporter);
// "GEMAGVLv4": the on-air log in 303-character records.
SENDALON_REPORT_EXPORTER(TGEMAGVLv4DBReportExporter);
// "SUISA": the on-air log, always quoted, with the attribute columns the parameters name.
SENDALON_REPORT_EXPORTER(TSUISADBReportExporter);
// "Gramo": the on-air log in 293-character records.
SENDALON_REPORT_EXPORTER(TGramoDBReportExporter);
// "Gramex": the on-air log in fixed records.
SENDALON_REPORT_EXPORTER(TGramexDBReportExporter);
// "UPFR": the on-air log from the rows alone.
SENDALON_REPORT_EXPORTER(TUPFRDBReportExporter);
// "ZAMP", "ZAiKS", "CREDIDAM": item statistics.
SENDALON_REPORT_EXPORTER(TZAMPDBReportExporter);
SENDALON_REPORT_EXPORTER(TZAiKSDBReportExporter);
SENDALON_REPORT_EXPORTER(TCREDIDAMDBReportExporter);

#undef SENDALON_REPORT_EXPORTER
