/*
 * Turns report rows, joined by database ID with playlist items where a format needs them, into
 * text files: delimited lists and fixed-width records. SaveReport, SaveReportRows and
 * SaveReportFrom all lead to Save, which checks the report type, calls AddHeader once and then
 * AddRow for each row. Both leave their lines in the TExport, and Save encodes them into a
 * temporary file that replaces the target only at the end. What AddHeader prepares there, such as
 * Columns or JingleTypes, AddRow reads back, so the order matters. An EDBReportError ends the
 * export and leaves an earlier file as it was.
 */
#include "scheduler/reports/report_exporters.h"

#include "classes/enums/enum_conv.h"
#include "classes/persist/progress.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QLocale>
#include <QtCore/QSaveFile>

#include <algorithm>

using namespace SendalonTypes;
using namespace DBReportsTypes;

// ---- values

QString TReportItem::Attribute(const QString& iName) const
{
    // Without this check an empty name would match a line that begins with "=", since both lengths
    // are 0.
    if (iName.isEmpty())
        return {};
    for (const QString& line : Attributes) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Comparing the lengths first keeps "Label" from matching "Labelcode=123". Case is ignored
        // and the first matching line wins; the value is all that follows the first "=", so
        // "Label=a=b" gives "a=b".
        if (equals == iName.size() && QStringView(line).left(equals).compare(iName, Qt::CaseInsensitive) == 0)
            return line.mid(equals + 1);
    }
    return {};
}

// Copies what the exporters read out of a playlist item, so that the rows can be written without
// going back to it. A null item gives a default TReportItem.
TReportItem ReportItemOf(IPlaylistItem* iItem)
{
    TReportItem item;
    if (!iItem)
        return item;
    item.DatabaseID = iItem->GetDatabaseID();
    item.Title = iItem->GetTitle();
    item.Artist = iItem->GetArtist();
    item.ItemType = iItem->GetItemType();
    item.Duration = iItem->GetDuration();
    // The item may hand out no attribute list at all; the loop condition tests for that before it
    // asks for the count.
    Ref<IStrings> attributes = iItem->GetAttributes();
    for (int i = 0; attributes && i < attributes->GetCount(); ++i)
        item.Attributes << attributes->GetItem(i);
    return item;
}

namespace {

// How many encoded bytes an export gathers before it writes them to its file.
constexpr qsizetype kWriteBytes = 256 * 1024;

// Besides the delimiter and the quote, the space and the control characters 1 to 32 call for
// quotes: "Abba" stays bare, "Pink Floyd" is quoted. An empty field stays bare too.
bool NeedsQuotes(const QString& iField, QChar iDelimiter)
{
    for (QChar c : iField)
        if (c == iDelimiter || c == QLatin1Char('"') || (c.unicode() >= 1 && c.unicode() <= 32))
            return true;
    return false;
}

// A quote inside the field is doubled before the outer pair is added, so a"b becomes "a""b" and a
// reader can tell it from the closing quote.
QString Quoted(const QString& iField)
{
    QString text = iField;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// In the patterns "mm" is the month and "nn" the minute, so the two must not be swapped when a
// format is edited.
QString Formatted(const char* iPattern, TDateTime iValue)
{
    return FormatDateTimeEx(QString::fromLatin1(iPattern), false, iValue);
}

// The end of a play: its start and the played seconds.
TDateTime EndOf(const TReportRow& iRow) { return iRow.Time + iRow.Duration / 86400.0; }

// Uses the rules of the application's default locale and may change the length of the text, which
// is why callers cut it to width afterwards and not before.
QString LocaleUpper(const QString& iText) { return QLocale().toUpper(iText); }

// Characters are counted as code points: a character outside the basic plane is one character
// of the record (and one replacement byte in a single-byte code page), not two.
qsizetype CharCount(const QString& iText)
{
    qsizetype count = 0;
    // A low surrogate counts only when no high one stands before it, so a valid pair adds 1 and a
    // stray half also adds 1. A letter followed by an emoji has size 3 and count 2.
    for (qsizetype i = 0; i < iText.size(); ++i)
        if (!iText[i].isLowSurrogate() || i == 0 || !iText[i - 1].isHighSurrogate())
            ++count;
    return count;
}

// The first iCount characters.
QString CutTo(const QString& iText, qsizetype iCount)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < iText.size(); ++i) {
        // The second half of a pair is passed over, so the cut below can fall only in front of a
        // whole character.
        if (iText[i].isLowSurrogate() && i > 0 && iText[i - 1].isHighSurrogate())
            continue;
        // Here i is the start of the first character too many. With iCount 2 and "abc" this is
        // reached at i = 2 and gives "ab"; a text that is short enough runs through the loop and
        // comes back whole.
        if (count == iCount)
            return iText.left(i);
        ++count;
    }
    return iText;
}

}  // namespace

// Quotes only the fields that need it, judged by the same delimiter that separates them: with ";"
// a field such as "a,b" stays bare, with "," it is quoted. The line end is left to Save.
QString JoinReportFieldsWhenNeeded(const QStringList& iFields, QChar iDelimiter)
{
    QString line;
    for (qsizetype i = 0; i < iFields.size(); ++i) {
        if (i > 0)
            line += iDelimiter;
        line += NeedsQuotes(iFields[i], iDelimiter) ? Quoted(iFields[i]) : iFields[i];
    }
    return line;
}

// Quotes each field whatever it holds, so an empty one appears as "" and the number of fields in a
// line stays visible.
QString JoinReportFieldsQuoted(const QStringList& iFields, QChar iDelimiter)
{
    QString line;
    for (qsizetype i = 0; i < iFields.size(); ++i) {
        if (i > 0)
            line += iDelimiter;
        line += Quoted(iFields[i]);
    }
    return line;
}

// Changes only a to z, whatever the locale, and leaves letters such as "ä" alone. The length stays
// the same, unlike with LocaleUpper.
QString PlainUpperCase(const QString& iText)
{
    QString text = iText;
    for (QChar& c : text)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return text;
}

// ---- class configuration and adapter

void TBaseDBReportExporterClassConfig::ApplyAttribute(const TCustomAttribute& A)
{
    // The base class gets each attribute first, since ones such as the file extension are not
    // handled below.
    TBaseFileStorageClassConfig::ApplyAttribute(A);
    if (auto* type = dynamic_cast<const ReportTypeAttribute*>(&A)) {
        // The value is checked against the enum's range before it enters the set; one outside it
        // is dropped without an error.
        if (static_cast<int>(type->fValue) >= 0 && static_cast<int>(type->fValue) < EnumValueCount<TDBReportType>)
            ReportTypes.Include(type->fValue);
    } else if (auto* parameter = dynamic_cast<const ExportParameterAttribute*>(&A)) {
        // Parameters are kept as "name=value" lines in the order of their declaration, the same
        // form in which an export receives them.
        ExportParameters << parameter->fValue1 + QLatin1Char('=') + parameter->fValue2;
    }
}

// Reads the configuration of fClass, so the report types can be asked for without an exporter
// object; GetExportParameters does the same for the parameters.
TDBReportTypes TDBReportExporterClassAdapter::GetReportTypes()
{
    return GetClassConfigAs<TBaseDBReportExporterClassConfig>(fClass).ReportTypes;
}

QStringList TDBReportExporterClassAdapter::GetExportParameters()
{
    return GetClassConfigAs<TBaseDBReportExporterClassConfig>(fClass).ExportParameters;
}

// ---- the common course

void TBaseDBReportExporter::DeclareClass(TClassDecl& c)
{
    // Naming the configuration class here is what ReportClassConfig relies on, and the adapter is
    // what answers questions about the class itself.
    c.ConfigClass<TBaseDBReportExporterClassConfig>().FactoryAdapter<TDBReportExporterClassAdapter>().TypeDescription(
        "Report exporter");
}

TBaseDBReportExporter::TBaseDBReportExporter(IInstanceData* iInstance)
    : TBaseFileStorage(iInstance), fEncoding(kDefaultReportEncoding)
{
}

const TBaseDBReportExporterClassConfig& TBaseDBReportExporter::ReportClassConfig() const
{
    // The cast is to a reference, so a configuration of another class raises std::bad_cast here
    // and does not yield a null pointer.
    return dynamic_cast<const TBaseDBReportExporterClassConfig&>(ClassConfig());
}

TDBReportTypes TBaseDBReportExporter::GetReportTypes() { return ReportClassConfig().ReportTypes; }

QStringList TBaseDBReportExporter::GetExportParameters() { return ReportClassConfig().ExportParameters; }

QByteArray TBaseDBReportExporter::GetEncoding() { return fEncoding; }

void TBaseDBReportExporter::SetEncoding(const QByteArray& iValue)
{
    // An empty name means the default encoding, so fEncoding is not left empty. Save reads it when
    // it makes its encoder, so it has to be set before the export starts.
    fEncoding = iValue.isEmpty() ? QByteArray(kDefaultReportEncoding) : iValue;
}

// Converts the stored rows and the playlist into plain values, then takes the common way. The
// database access is not used. Without iItems the item list is empty, which an exporter that reads
// items answers with an error at its first row.
void TBaseDBReportExporter::SaveReport(TDBAccess*, const QString& iFileName, TDBReportType iReportType, double iPeriod,
                                       const QStringList& iExportParameters, IPersistentStorage* iRows,
                                       IPlaylist* iItems, IProgressIndicator* iProgress)
{
    std::vector<TReportItem> items;
    if (iItems) {
        items.reserve(iItems->GetCount());
        for (int i = 0; i < iItems->GetCount(); ++i)
            items.push_back(ReportItemOf(iItems->GetItem(i).get()));
    }
    SaveReportRows(iFileName, iReportType, iPeriod, iExportParameters, ReadReportRows(iRows), items, iProgress);
}

// Wraps the finished list as a row source, so that Save has one way to take rows. The number of
// rows is known here and gives the progress its total.
void TBaseDBReportExporter::SaveReportRows(const QString& iFileName, TDBReportType iReportType, double iPeriod,
                                           const QStringList& iExportParameters, const std::vector<TReportRow>& iRows,
                                           const std::vector<TReportItem>& iItems, IProgressIndicator* iProgress)
{
    Save(
        iFileName, iReportType, iPeriod, iExportParameters,
        [&iRows](const std::function<void(const TReportRow&)>& iRow) {
            for (const TReportRow& row : iRows)
                iRow(row);
        },
        static_cast<std::int64_t>(iRows.size()), iItems, iProgress);
}

// For rows that are produced while the file is written and need not all be in memory. Their number
// is not known, which the -1 tells Save.
void TBaseDBReportExporter::SaveReportFrom(const QString& iFileName, TDBReportType iReportType, double iPeriod,
                                           const QStringList& iExportParameters, const TReportRowSource& iRows,
                                           const std::vector<TReportItem>& iItems, IProgressIndicator* iProgress)
{
    Save(iFileName, iReportType, iPeriod, iExportParameters, iRows, -1, iItems, iProgress);
}

void TBaseDBReportExporter::Save(const QString& iFileName, TDBReportType iReportType, double iPeriod,
                                 const QStringList& iExportParameters, const TReportRowSource& iRows,
                                 std::int64_t iRowCount, const std::vector<TReportItem>& iItems,
                                 IProgressIndicator* iProgress)
{
    // Tested before anything else, so a report type the class did not declare touches neither the
    // warnings nor the file.
    if (!GetReportTypes().Contains(iReportType))
        throw EDBReportError(QStringLiteral("%1 cannot export the report \"%2\"")
                                 .arg(GetObjectClassDescription(), TEnum<TDBReportType>::ToCaption(iReportType)));
    Ref<IProgressIndicator> progress(iProgress);
    if (!progress)
        progress = MakeRef<TDummyProgressIndicator>();
    // The unknown count -1 becomes a total of 0; the steps are still reported row by row.
    Ref<ISimpleProgressIndicatorAccess> task = progress->StartSimpleProgress(std::max<std::int64_t>(iRowCount, 0), rmNumber);

    // Holds pointers into iItems, so that list must not change or move until the export is done.
    // The lookup by ID avoids a search through all items for each row.
    QHash<QString, const TReportItem*> byID;
    if (ReadsItems())
        for (const TReportItem& item : iItems)
            byID.insert(item.DatabaseID, &item);  // a later item of the same ID winning

    // After an export the list therefore holds the warnings of that export alone.
    fWarnings->Clear();
    // The lines go into the file's bytes as they are made, and the bytes into the temporary file
    // a few hundred kilobytes at a time. It is opened with the first bytes written, so an export
    // whose rows fail early leaves no trace; without a commit it is removed.
    TReportEncoder encoder(fEncoding);
    // Encoded text that waits for its write; drain adds to it and write empties it.
    QByteArray bytes;
    // QSaveFile writes beside the target and renames on commit, so until then readers see the
    // earlier file, or none.
    QSaveFile file(iFileName);
    // Builds the exception from the file's error text at the moment of the call, so it has to be
    // called right after the step that failed.
    auto fileError = [&] {
        return EDBReportError(QStringLiteral("Cannot write report file \"%1\": %2").arg(iFileName, file.errorString()));
    };
    auto write = [&] {
        if (!file.isOpen() && !file.open(QIODevice::WriteOnly))
            throw fileError();
        // The save file buffers small writes and its commit does not notice a failed flush of
        // that buffer: each write is flushed, so a failure shows while the old file is in place.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            // The error is built before cancelWriting, so that its text is that of the failed
            // write.
            const EDBReportError error = fileError();
            file.cancelWriting();
            throw error;
        }
        // Cleared only after a successful write; otherwise the next call would write the same
        // bytes again.
        bytes.clear();
    };
    // RowNumber starts at 0 and is raised before each AddRow, so messages count rows from 1. The
    // format's own values are empty until AddHeader sets them.
    TExport work{iReportType, iPeriod, iExportParameters, {}, 0, {}, {}};
    // Moves the collected lines into bytes, each ended by CR and LF, the last one included. The
    // file is touched only once 256 KiB have gathered, so most calls stay in memory.
    auto drain = [&] {
        QString text;
        for (const QString& line : work.Lines)
            text += line + QStringLiteral("\r\n");
        work.Lines.clear();
        encoder.Append(text, bytes);
        if (bytes.size() >= kWriteBytes)
            write();
    };
    // Must come before the rows: its lines go to the top of the file, and AddRow uses what it
    // prepares.
    AddHeader(work);
    iRows([&](const TReportRow& row) {
        ++work.RowNumber;
        const TReportItem* item = nullptr;
        if (ReadsItems()) {
            // Each row must find its item, or the whole export fails: a record with empty item
            // fields would look like a valid one. The exception leaves through the row source and
            // the save file is dropped without a commit.
            item = byID.value(row.Item, nullptr);
            if (!item)
                throw EDBReportError(QStringLiteral("Row %1: item %2 is not in the report's item list")
                                         .arg(work.RowNumber)
                                         .arg(row.Item));
        }
        AddRow(work, row, item);
        // Draining every 512 lines keeps the memory small however many rows the source yields.
        if (work.Lines.size() >= 512)
            drain();
        if (task)
            task->StepIt();
    });
    // Takes the lines since the last full batch, at most 511 when each row adds one, and the
    // header if there were no rows.
    drain();
    // Called even when nothing is waiting: it opens the file if no earlier write did, so a report
    // without rows still produces a file.
    write();
    // Only now does the new file take the target's place; a failure here is reported like a failed
    // write.
    if (!file.commit())
        throw fileError();
}

// Brings a text to exactly iWidth characters, so the fields after it keep their position: "TEST"
// at width 7 gets three blanks. A longer text is cut with a warning that names iField and the row.
// Callers that use CutTo first do so without a warning.
QString TBaseDBReportExporter::FixedText(const TExport& iExport, const QString& iField, const QString& iValue, int iWidth)
{
    const qsizetype length = CharCount(iValue);
    if (length > iWidth) {
        AddWarning(QStringLiteral("Row %1: %2 cut to %3 characters: \"%4\"")
                       .arg(iExport.RowNumber)
                       .arg(iField)
                       .arg(iWidth)
                       .arg(iValue));
        return CutTo(iValue, iWidth);
    }
    return iValue + QString(iWidth - length, QLatin1Char(' '));
}

// Fills with zeros from the left: 7 at two digits gives "07". A number that is too long, such as
// 100 at two digits, raises an error where a text would be cut, since a number without some of its
// digits is a different number.
QString TBaseDBReportExporter::FixedNumber(const TExport& iExport, const QString& iField, std::int64_t iValue, int iDigits)
{
    const QString text = QString::number(iValue).rightJustified(iDigits, QLatin1Char('0'));
    if (text.size() > iDigits)
        throw EDBReportError(QStringLiteral("Row %1: %2 %3 does not fit its %4 digits")
                                 .arg(iExport.RowNumber)
                                 .arg(iField)
                                 .arg(iValue)
                                 .arg(iDigits));
    return text;
}

// ---- CSV

void TCSVDBReportExporter::DeclareClass(TClassDecl& c)
{
    // Offers all the report types for which rows can be written as they are; the columns then
    // depend on the type that is asked for.
    c.ID("CSV")
        .Description("CSV file")
        .Add<SupportsExtensionAttribute>(QStringLiteral("csv"))
        .Add<ReportTypeAttribute>(rtLog)
        .Add<ReportTypeAttribute>(rtItemStats)
        .Add<ReportTypeAttribute>(rtArtistStats)
        .Add<ReportTypeAttribute>(rtItemTypeStats);
}

// With false, Save builds no lookup and hands AddRow a null item, so AddRow must not use it.
bool TCSVDBReportExporter::ReadsItems() { return false; }
void TCSVDBReportExporter::AddHeader(TExport&) {}

void TCSVDBReportExporter::AddRow(TExport& ioExport, const TReportRow& iRow, const TReportItem*)
{
    QStringList fields;
    // The column list and its order come from the report type, so this method holds no layout of
    // its own. The period goes along for columns whose value depends on it.
    for (int column : ReportTypeColumns(ioExport.ReportType))
        fields << FormatReportColumnValue(iRow, column, ioExport.Period);
    ioExport.Lines << JoinReportFieldsWhenNeeded(fields, QLatin1Char(','));
}

// ---- GEMA GVL version 4

void TGEMAGVLv4DBReportExporter::DeclareClass(TClassDecl& c)
{
    // The parameters that end in "Attribute" hold the name of an item attribute, not a value:
    // "ComposerAttribute" says where the composer is found. These are declared defaults; an export
    // works with the list its caller passes.
    c.ID("GEMAGVLv4")
        .Description("GEMAGVLv4")
        .Add<SupportsExtensionAttribute>(QStringLiteral("txt"))
        .Add<ReportTypeAttribute>(rtLog)
        .Add<ExportParameterAttribute>(QStringLiteral("Reporter"), QStringLiteral("TEST"))
        .Add<ExportParameterAttribute>(QStringLiteral("Station"), QStringLiteral("TEST"))
        .Add<ExportParameterAttribute>(QStringLiteral("ComposerAttribute"), QStringLiteral("Komponist"))
        .Add<ExportParameterAttribute>(QStringLiteral("LabelCodeAttribute"), QStringLiteral("Labelcode"))
        .Add<ExportParameterAttribute>(QStringLiteral("LabelAttribute"), QStringLiteral("Label"))
        .Add<ExportParameterAttribute>(QStringLiteral("ISRCAttribute"), QStringLiteral("ISRC"))
        .Add<ExportParameterAttribute>(QStringLiteral("JingleTypes"), QString());
}

// With true, Save guarantees AddRow a non-null item, which is why AddRow uses iItem without a
// test.
bool TGEMAGVLv4DBReportExporter::ReadsItems() { return true; }

// Writes no header line; it only prepares the set that AddRow consults for the jingle mark.
void TGEMAGVLv4DBReportExporter::AddHeader(TExport& ioExport)
{
    // The jingle types are read once per export, the other parameters per row.
    ioExport.JingleTypes = TEnumSet<TPlaylistItemTypes>::FromString(ioExport.Parameter(QStringLiteral("JingleTypes")),
                                                                    TPlaylistItemTypes(), true);
}

// Builds one record of 303 characters from fields without separators. A reader finds a field by
// its position alone, so changing one width or leaving out a blank stretch shifts all that
// follows.
void TGEMAGVLv4DBReportExporter::AddRow(TExport& ioExport, const TReportRow& iRow, const TReportItem* iItem)
{
    const TExport& e = ioExport;
    // Whole seconds are split into minutes and seconds further down: 215 becomes "0000003" and
    // "35". The item's own length is split the same way but has only three digits for the minutes,
    // so 1000 minutes or more raise an error.
    const std::int64_t played = ReportWholeSeconds(iRow.Duration);
    const std::int64_t own = ReportWholeSeconds(iItem->Duration);
    // Serves as the text for "no jingle mark" and as the start of the blank stretches, which
    // leftJustified fills up to their width.
    const QString blank;
    QString line;
    // The cut comes before FixedText, so a long reporter is shortened without a warning in each
    // row. The other texts of this record that may run over are handled alike.
    line += FixedText(e, QStringLiteral("reporter"), CutTo(PlainUpperCase(e.Parameter(QStringLiteral("Reporter"))), 7), 7);
    line += FixedText(e, QStringLiteral("station"), CutTo(PlainUpperCase(e.Parameter(QStringLiteral("Station"))), 7), 7);
    line += QStringLiteral("   ");
    line += FixedText(e, QStringLiteral("date"), Formatted("ddmmyyyy", iRow.Time), 8);
    line += FixedText(e, QStringLiteral("item ID"), CutTo(iItem->DatabaseID, 12), 12);
    // The mark is "J" and five blanks when the item's type is among the jingle types of the
    // export, and six blanks otherwise.
    line += FixedText(e, QStringLiteral("jingle mark"), e.JingleTypes.Contains(iItem->ItemType) ? QStringLiteral("J") : blank, 6);
    line += QStringLiteral("000001");
    line += FixedNumber(e, QStringLiteral("played minutes"), played / 60, 7);
    line += FixedNumber(e, QStringLiteral("played seconds"), played % 60, 2);
    line += QStringLiteral("4");
    // Upper case comes first because it can lengthen a text: "Straße" has 6 characters, "STRASSE"
    // 7. Cutting before it could still leave more than 40.
    line += FixedText(e, QStringLiteral("title"), CutTo(LocaleUpper(iItem->Title), 40), 40);
    line += FixedText(e, QStringLiteral("composer"), CutTo(LocaleUpper(e.AttributeOf(*iItem, QStringLiteral("ComposerAttribute"))), 23), 23);
    // Five fields this export leaves blank, 79 characters together. The widths are kept as
    // separate numbers, so that one of them can be filled later without counting anew.
    line += blank.leftJustified(16 + 16 + 25 + 16 + 6, QLatin1Char(' '));
    line += FixedNumber(e, QStringLiteral("item minutes"), own / 60, 3);
    line += FixedNumber(e, QStringLiteral("item seconds"), own % 60, 2);
    // Two more blank fields of 1 and 5 characters; the stretch after the label covers three, 19
    // characters in all.
    line += blank.leftJustified(1 + 5, QLatin1Char(' '));
    line += FixedText(e, QStringLiteral("label code"), CutTo(LocaleUpper(e.AttributeOf(*iItem, QStringLiteral("LabelCodeAttribute"))), 5), 5);
    line += FixedText(e, QStringLiteral("label"), CutTo(LocaleUpper(e.AttributeOf(*iItem, QStringLiteral("LabelAttribute"))), 20), 20);
    line += blank.leftJustified(16 + 1 + 2, QLatin1Char(' '));
    line += FixedText(e, QStringLiteral("ISRC"), CutTo(LocaleUpper(e.AttributeOf(*iItem, QStringLiteral("ISRCAttribute"))), 12), 12);
    line += FixedText(e, QStringLiteral("artist"), CutTo(LocaleUpper(iItem->Artist), 23), 23);
    line += FixedText(e, QStringLiteral("start"), Formatted("hhnnss", iRow.Time), 6);
    // Counted from the played seconds, not from the item's length. It holds the time of day only:
    // a play of 120 seconds from 23:59:00 ends at "000100", while the record's date remains that
    // of the start.
    line += FixedText(e, QStringLiteral("end"), Formatted("hhnnss", EndOf(iRow)), 6);
    ioExport.Lines << line;
}

// ---- SUISA

void TSUISADBReportExporter::DeclareClass(TClassDecl& c)
{
    // "Sender" is a plain text that goes into each row, while the parameters added in the loop
    // below name item attributes and also decide which columns exist.
    c.ID("SUISA")
        .Description("SUISA")
        .Add<SupportsExtensionAttribute>(QStringLiteral("csv"))
        .Add<ReportTypeAttribute>(rtLog)
        .Add<ExportParameterAttribute>(QStringLiteral("Sender"), QString());
    // Each attribute column holds its own name as the default attribute name.
    for (const char* column : {"Komponist", "Interpreten-Info", "Werkverzeichnisangaben", "ISRC", "Label",
                               "CD ID / Katalognummer", "Aufnahmedatum", "Aufnahmeland", "Erstveröffentlichungsdatum",
                               "Titel des Tonträgers (Albumtitel)", "Autor Text", "Track Nummer", "Genre", "Programm",
                               "Bestellnummer", "Marke", "Label Code EAN/GTIN"})
        c.Add<ExportParameterAttribute>(QStringLiteral("Attribute_") + QString::fromUtf8(column), QString::fromUtf8(column));
}

// Title, artist and the attribute columns come from the item, so each row needs one.
bool TSUISADBReportExporter::ReadsItems() { return true; }

void TSUISADBReportExporter::AddHeader(TExport& ioExport)
{
    const QString prefix = QStringLiteral("Attribute_");
    // The columns follow the order of the parameters the caller passed, and parameters without the
    // prefix are left for other uses.
    for (const QString& line : ioExport.Parameters) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? line : line.left(equals);
        // A parameter with an empty value switches its column off: "Attribute_ISRC=ISRC" adds the
        // column "ISRC", "Attribute_ISRC=" adds none. A line without "=" is passed over as well.
        if (name.startsWith(prefix) && equals >= 0 && equals + 1 < line.size())
            ioExport.Columns << name.mid(prefix.size());
    }
    // The six fixed columns; AddRow fills its first six fields in this same order, so both lists
    // have to change together.
    QStringList header{QStringLiteral("Sendedatum"), QStringLiteral("Sendezeitpunkt"), QStringLiteral("Sendedauer"),
                       QStringLiteral("Titel"),      QStringLiteral("Interpret"),      QStringLiteral("Sender")};
    ioExport.Lines << JoinReportFieldsQuoted(header + ioExport.Columns, QLatin1Char(';'));
}

void TSUISADBReportExporter::AddRow(TExport& ioExport, const TReportRow& iRow, const TReportItem* iItem)
{
    // The title and artist are those of the item, while time and duration come from the play
    // itself.
    QStringList fields{Formatted("yyyymmdd", iRow.Time), Formatted("hh:nn:ss", iRow.Time),
                       ReportHoursMinutesSeconds(iRow.Duration), iItem->Title, iItem->Artist,
                       ioExport.Parameter(QStringLiteral("Sender"))};
    // Runs through the same Columns as the header, so each value stands under its heading. The
    // column is the heading; the attribute to read is named by the parameter's value, so the two
    // may differ.
    for (const QString& column : ioExport.Columns)
        fields << ioExport.AttributeOf(*iItem, QStringLiteral("Attribute_") + column);
    ioExport.Lines << JoinReportFieldsQuoted(fields, QLatin1Char(';'));
}

// ---- Gramo

void TGramoDBReportExporter::DeclareClass(TClassDecl& c)
{
    // Declares item attributes as the source of five fields; each can be pointed at a differently
    // named attribute through the export's parameters.
    c.ID("Gramo")
        .Description("Gramo")
        .Add<SupportsExtensionAttribute>(QStringLiteral("txt"))
        .Add<ReportTypeAttribute>(rtLog)
        .Add<ExportParameterAttribute>(QStringLiteral("CatalogAttribute"), QStringLiteral("Catalog"))
        .Add<ExportParameterAttribute>(QStringLiteral("ISRCAttribute"), QStringLiteral("ISRC"))
        .Add<ExportParameterAttribute>(QStringLiteral("LabelAttribute"), QStringLiteral("Label"))
        .Add<ExportParameterAttribute>(QStringLiteral("CountryAttribute"), QStringLiteral("Country"))
        .Add<ExportParameterAttribute>(QStringLiteral("YearAttribute"), QStringLiteral("Year"));
}

// Nearly all fields after the times come from the item.
bool TGramoDBReportExporter::ReadsItems() { return true; }
void TGramoDBReportExporter::AddHeader(TExport&) {}

// Builds one record of 293 characters, again found by position alone. Unlike the GEMA record it
// leaves upper and lower case as they are.
void TGramoDBReportExporter::AddRow(TExport& ioExport, const TReportRow& iRow, const TReportItem* iItem)
{
    const TExport& e = ioExport;
    const std::int64_t played = ReportWholeSeconds(iRow.Duration);
    QString line;
    line += FixedText(e, QStringLiteral("date"), Formatted("yyyy.mm.dd", iRow.Time), 10);
    line += FixedText(e, QStringLiteral("time"), Formatted("hh:nn:ss", iRow.Time), 8);
    // Gives "03:35" for 215 seconds. Two digits for the minutes allow at most 5999 seconds; a
    // longer play raises an error and ends the export.
    line += FixedNumber(e, QStringLiteral("played minutes"), played / 60, 2) + QLatin1Char(':')
            + FixedNumber(e, QStringLiteral("played seconds"), played % 60, 2);
    // From here on each text is cut before FixedText, so long values are shortened to their width
    // without a warning.
    line += FixedText(e, QStringLiteral("item ID"), CutTo(iItem->DatabaseID, 10), 10);
    line += FixedText(e, QStringLiteral("catalog"), CutTo(e.AttributeOf(*iItem, QStringLiteral("CatalogAttribute")), 68), 68);
    line += FixedText(e, QStringLiteral("title"), CutTo(iItem->Title, 50), 50);
    line += FixedText(e, QStringLiteral("artist"), CutTo(iItem->Artist, 50), 50);
    line += FixedText(e, QStringLiteral("ISRC"), CutTo(e.AttributeOf(*iItem, QStringLiteral("ISRCAttribute")), 15), 15);
    line += FixedText(e, QStringLiteral("label"), CutTo(e.AttributeOf(*iItem, QStringLiteral("LabelAttribute")), 70), 70);
    line += FixedText(e, QStringLiteral("country"), CutTo(e.AttributeOf(*iItem, QStringLiteral("CountryAttribute")), 3), 3);
    // Keeps the first four characters, so a longer date that starts with the year is reduced to
    // the year.
    line += FixedText(e, QStringLiteral("year"), CutTo(e.AttributeOf(*iItem, QStringLiteral("YearAttribute")), 4), 4);
    ioExport.Lines << line;
}

// ---- Gramex

void TGramexDBReportExporter::DeclareClass(TClassDecl& c)
{
    // These three hold texts for the record itself, the same in each row, and are empty unless the
    // caller gives them; the parameters that follow name item attributes.
    c.ID("Gramex")
        .Description("Gramex")
        .Add<SupportsExtensionAttribute>(QStringLiteral("txt"))
        .Add<ReportTypeAttribute>(rtLog)
        .Add<ExportParameterAttribute>(QStringLiteral("StationID"), QString())
        .Add<ExportParameterAttribute>(QStringLiteral("ShowName"), QString())
        .Add<ExportParameterAttribute>(QStringLiteral("MiscInfo"), QString());
    for (int n = 1; n <= 5; ++n)
        c.Add<ExportParameterAttribute>(QStringLiteral("CopyrightOwner%1Attribute").arg(n),
                                        QStringLiteral("Copyright Owner %1").arg(n));
    c.Add<ExportParameterAttribute>(QStringLiteral("ComposeCountryCodeAttribute"), QStringLiteral("Composer Country Code"))
        .Add<ExportParameterAttribute>(QStringLiteral("RecordCompanyAttribute"), QStringLiteral("Record Company"))
        .Add<ExportParameterAttribute>(QStringLiteral("RecordCodeAttribute"), QStringLiteral("Record Code"))
        .Add<ExportParameterAttribute>(QStringLiteral("CDNumberAttribute"), QStringLiteral("CD Number"))
        .Add<ExportParameterAttribute>(QStringLiteral("TrackAttribute"), QStringLiteral("Track"))
        .Add<ExportParameterAttribute>(QStringLiteral("CountryAttribute"), QStringLiteral("Country"))
        .Add<ExportParameterAttribute>(QStringLiteral("StudioLiveTypeAttribute"), QStringLiteral("Studio/Live type"))
        .Add<ExportParameterAttribute>(QStringLiteral("YearAttribute"), QStringLiteral("Year"))
        .Add<ExportParameterAttribute>(QStringLiteral("ISRCAttribute"), QStringLiteral("ISRC"));
}

// The item supplies the title, the artist, the jingle mark and all attribute fields.
bool TGramexDBReportExporter::ReadsItems() { return true; }
void TGramexDBReportExporter::AddHeader(TExport&) {}

// A record of 460 characters. Between the record code and the show name the record carries the
// CD number (1), the track (2), the country (3), the studio/live type (1) and the jingle mark
// "T" (1), in that order, the same in every record.
void TGramexDBReportExporter::AddRow(TExport& ioExport, const TReportRow& iRow, const TReportItem* iItem)
{
    const TExport& e = ioExport;
    const std::int64_t played = ReportWholeSeconds(iRow.Duration);
    // Shortens the many lookups below; the argument is the name of the parameter, which in turn
    // names the attribute.
    auto attribute = [&](const char* iParameter) { return e.AttributeOf(*iItem, QString::fromLatin1(iParameter)); };
    QString line;
    // In this record texts go to FixedText uncut, unlike in the GEMA and Gramo ones, so each value
    // that is too long leaves a warning with its row.
    line += FixedText(e, QStringLiteral("date"), Formatted("yymmdd", iRow.Time), 6);
    // The time has four characters in a field of six, so two blanks follow it; the same holds for
    // the end.
    line += FixedText(e, QStringLiteral("start"), Formatted("hhnn", iRow.Time), 6);
    line += FixedText(e, QStringLiteral("end"), Formatted("hhnn", EndOf(iRow)), 6);
    line += FixedText(e, QStringLiteral("station ID"), e.Parameter(QStringLiteral("StationID")), 4);
    line += FixedText(e, QStringLiteral("title"), iItem->Title, 50);
    line += QStringLiteral("00");
    // Minutes and seconds stand together without a colon, "0335" for 215 seconds. From 100 minutes
    // on the first number no longer fits and the export fails.
    line += FixedNumber(e, QStringLiteral("played minutes"), played / 60, 2)
            + FixedNumber(e, QStringLiteral("played seconds"), played % 60, 2);
    line += QStringLiteral("0001");
    // Five fields of 30 characters, 150 in all. An owner without a value still takes its 30
    // blanks, so the fields behind keep their place.
    for (int n = 1; n <= 5; ++n)
        line += FixedText(e, QStringLiteral("copyright owner %1").arg(n),
                          e.AttributeOf(*iItem, QStringLiteral("CopyrightOwner%1Attribute").arg(n)), 30);
    line += FixedText(e, QStringLiteral("composer country code"), attribute("ComposeCountryCodeAttribute"), 1);
    line += FixedText(e, QStringLiteral("artist"), iItem->Artist, 25);
    line += FixedText(e, QStringLiteral("record company"), attribute("RecordCompanyAttribute"), 20);
    line += FixedText(e, QStringLiteral("record code"), attribute("RecordCodeAttribute"), 15);
    line += FixedText(e, QStringLiteral("CD number"), attribute("CDNumberAttribute"), 1);
    line += FixedText(e, QStringLiteral("track"), attribute("TrackAttribute"), 2);
    line += FixedText(e, QStringLiteral("country"), attribute("CountryAttribute"), 3);
    line += FixedText(e, QStringLiteral("studio/live type"), attribute("StudioLiveTypeAttribute"), 1);
    // Depends on the item's type alone; there is no parameter for it as in the GEMA export. The
    // blank in the other case holds the position.
    line += iItem->ItemType == pitJingle ? QStringLiteral("T") : QStringLiteral(" ");
    line += FixedText(e, QStringLiteral("show name"), e.Parameter(QStringLiteral("ShowName")), 63);
    line += FixedText(e, QStringLiteral("year"), attribute("YearAttribute"), 4);
    line += FixedText(e, QStringLiteral("ISRC"), attribute("ISRCAttribute"), 12);
    line += FixedText(e, QStringLiteral("misc info"), e.Parameter(QStringLiteral("MiscInfo")), 79);
    line += QStringLiteral("1");
    ioExport.Lines << line;
}

// ---- UPFR

void TUPFRDBReportExporter::DeclareClass(TClassDecl& c)
{
    // There are no parameters, as all that a line shows comes from the row or is constant.
    c.ID("UPFR").Description("UPFR").Add<SupportsExtensionAttribute>(QStringLiteral("csv")).Add<ReportTypeAttribute>(rtLog);
}

// The rows carry title, artist and both durations themselves, so a play whose item is not in the
// list can still be exported.
bool TUPFRDBReportExporter::ReadsItems() { return false; }

void TUPFRDBReportExporter::AddHeader(TExport& ioExport)
{
    // Written as fixed text, not through the join function: the blanks after the semicolons would
    // otherwise bring quotes around the names. Its eight names match the eight fields of AddRow.
    ioExport.Lines << QStringLiteral("Time; Cart; Cut; Title; Artist; A-Len; N-Len; Host");
}

void TUPFRDBReportExporter::AddRow(TExport& ioExport, const TReportRow& iRow, const TReportItem*)
{
    bool isNumber = false;
    // The cart must be numeric, but an item ID may be any text; one that is no number, or too
    // large for the type, is written as cart 0.
    long long cart = iRow.Item.toLongLong(&isNumber);
    if (!isNumber)
        cart = 0;
    // The cart gets at least six digits: 42 becomes "000042", while 1234567 stays whole. The time
    // always contains a blank and is therefore quoted. The played length stands before the item's
    // own length, as in the header.
    ioExport.Lines << JoinReportFieldsWhenNeeded(
        {Formatted("yyyy-mm-dd hh:nn:ss", iRow.Time), QString::asprintf("%.6lld", cart), QStringLiteral("001"), iRow.Title,
         iRow.Artist, ReportMinutesSeconds(iRow.Duration), ReportMinutesSeconds(iRow.ItemDuration), iRow.Studio},
        QLatin1Char(';'));
}

// ---- ZAMP

void TZAMPDBReportExporter::DeclareClass(TClassDecl& c)
{
    // Works on item statistics, where a row stands for an item and its number of plays, not for
    // one play. The three additional attributes have no default name, so a caller has to name them
    // to use them.
    c.ID("ZAMP")
        .Description("ZAMP")
        .Add<SupportsExtensionAttribute>(QStringLiteral("csv"))
        .Add<ReportTypeAttribute>(rtItemStats)
        .Add<ExportParameterAttribute>(QStringLiteral("ComposerAttribute"), QStringLiteral("Composer"))
        .Add<ExportParameterAttribute>(QStringLiteral("LyricistAttribute"), QStringLiteral("Lyricist"))
        .Add<ExportParameterAttribute>(QStringLiteral("ArrangerAttribute"), QStringLiteral("Arranger"))
        .Add<ExportParameterAttribute>(QStringLiteral("ISRCAttribute"), QStringLiteral("ISRC"))
        .Add<ExportParameterAttribute>(QStringLiteral("Additional1Attribute"), QString())
        .Add<ExportParameterAttribute>(QStringLiteral("Additional2Attribute"), QString())
        .Add<ExportParameterAttribute>(QStringLiteral("Additional3Attribute"), QString());
}

bool TZAMPDBReportExporter::ReadsItems() { return true; }
// The file starts with the first item; the meaning of a field follows from its position only.
void TZAMPDBReportExporter::AddHeader(TExport&) {}

void TZAMPDBReportExporter::AddRow(TExport& ioExport, const TReportRow& iRow, const TReportItem* iItem)
{
    // Takes the parameter's name; the item attribute that is read is the one the parameter names.
    auto attribute = [&](const char* iParameter) { return ioExport.AttributeOf(*iItem, QString::fromLatin1(iParameter)); };
    // Twelve fields in fixed order. The empty QString after the artist holds the place of the
    // sixth, so removing it would shift the duration, the count and all after them. The duration
    // is the length of one play of the item, not the sum.
    ioExport.Lines << JoinReportFieldsWhenNeeded(
        {iItem->Title, attribute("ComposerAttribute"), attribute("LyricistAttribute"), attribute("ArrangerAttribute"),
         iItem->Artist, QString(), ReportHoursMinutesSeconds(iRow.ItemDuration), QString::number(iRow.Count),
         attribute("ISRCAttribute"), attribute("Additional1Attribute"), attribute("Additional2Attribute"),
         attribute("Additional3Attribute")},
        QLatin1Char(','));
}

// ---- ZAiKS/ZPAV

void TZAiKSDBReportExporter::DeclareClass(TClassDecl& c)
{
    // Each parameter has a default attribute name, so the list can be exported without further
    // settings if the items use those names.
    c.ID("ZAiKS")
        .Description("ZAiKS/ZPAV")
        .Add<SupportsExtensionAttribute>(QStringLiteral("csv"))
        .Add<ReportTypeAttribute>(rtItemStats)
        .Add<ExportParameterAttribute>(QStringLiteral("ComposerAttribute"), QStringLiteral("Composer"))
        .Add<ExportParameterAttribute>(QStringLiteral("LyricistAttribute"), QStringLiteral("Lyricist"))
        .Add<ExportParameterAttribute>(QStringLiteral("AlbumAttribute"), QStringLiteral("Album"))
        .Add<ExportParameterAttribute>(QStringLiteral("ReleaseDateAttribute"), QStringLiteral("Release Date"))
        .Add<ExportParameterAttribute>(QStringLiteral("LabelAttribute"), QStringLiteral("Label"))
        .Add<ExportParameterAttribute>(QStringLiteral("PublisherAttribute"), QStringLiteral("Publisher"))
        .Add<ExportParameterAttribute>(QStringLiteral("ISRCAttribute"), QStringLiteral("ISRC"));
}

bool TZAiKSDBReportExporter::ReadsItems() { return true; }
// No header is written here either, so a change in the order of the fields would not show in the
// file.
void TZAiKSDBReportExporter::AddHeader(TExport&) {}

void TZAiKSDBReportExporter::AddRow(TExport& ioExport, const TReportRow& iRow, const TReportItem* iItem)
{
    auto attribute = [&](const char* iParameter) { return ioExport.AttributeOf(*iItem, QString::fromLatin1(iParameter)); };
    // Eleven fields with the artist first and the count last, separated by semicolons; a comma
    // alone in a title therefore brings no quotes, though a blank does.
    ioExport.Lines << JoinReportFieldsWhenNeeded(
        {iItem->Artist, iItem->Title, attribute("ComposerAttribute"), attribute("LyricistAttribute"),
         ReportHoursMinutesSeconds(iRow.ItemDuration), attribute("AlbumAttribute"), attribute("ReleaseDateAttribute"),
         attribute("LabelAttribute"), attribute("PublisherAttribute"), attribute("ISRCAttribute"),
         QString::number(iRow.Count)},
        QLatin1Char(';'));
}

// ---- CREDIDAM/UCMR-ADA

void TCREDIDAMDBReportExporter::DeclareClass(TClassDecl& c)
{
    // There is no parameter for the catalog, although the header has such a column: its value is
    // constant.
    c.ID("CREDIDAM")
        .Description("CREDIDAM/UCMR-ADA")
        .Add<SupportsExtensionAttribute>(QStringLiteral("csv"))
        .Add<ReportTypeAttribute>(rtItemStats)
        .Add<ExportParameterAttribute>(QStringLiteral("ComposerAttribute"), QStringLiteral("Composer"))
        .Add<ExportParameterAttribute>(QStringLiteral("NumArtistsAttribute"), QStringLiteral("NumArtists"))
        .Add<ExportParameterAttribute>(QStringLiteral("AlbumAttribute"), QStringLiteral("Album"))
        .Add<ExportParameterAttribute>(QStringLiteral("LabelAttribute"), QStringLiteral("Label"))
        .Add<ExportParameterAttribute>(QStringLiteral("PublisherAttribute"), QStringLiteral("Publisher"))
        .Add<ExportParameterAttribute>(QStringLiteral("CountryAttribute"), QStringLiteral("Country"))
        .Add<ExportParameterAttribute>(QStringLiteral("YearAttribute"), QStringLiteral("Year"));
}

// The row gives only the durations and the count; everything else but the catalog is looked up in
// the item.
bool TCREDIDAMDBReportExporter::ReadsItems() { return true; }

void TCREDIDAMDBReportExporter::AddHeader(TExport& ioExport)
{
    // Thirteen names that must stay in step with the fields of AddRow. As fixed text the line goes
    // out without quotes, blanks included.
    ioExport.Lines << QStringLiteral(
        "Artist; Title; Composer; NumArtists; Album; Label; Catalog; Publisher; Country; Year; N-LEN; Count; Total");
}

void TCREDIDAMDBReportExporter::AddRow(TExport& ioExport, const TReportRow& iRow, const TReportItem* iItem)
{
    auto attribute = [&](const char* iParameter) { return ioExport.AttributeOf(*iItem, QString::fromLatin1(iParameter)); };
    // The constant "digital" fills the catalog column. The two durations differ: the item's own
    // length stands under N-LEN, the row's Duration under Total, with the count between them.
    ioExport.Lines << JoinReportFieldsWhenNeeded(
        {iItem->Artist, iItem->Title, attribute("ComposerAttribute"), attribute("NumArtistsAttribute"),
         attribute("AlbumAttribute"), attribute("LabelAttribute"), QStringLiteral("digital"),
         attribute("PublisherAttribute"), attribute("CountryAttribute"), attribute("YearAttribute"),
         ReportMinutesSeconds(iRow.ItemDuration), QString::number(iRow.Count), ReportMinutesSeconds(iRow.Duration)},
        QLatin1Char(';'));
}
