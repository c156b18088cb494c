/*
 * Turns play-log rows into the values and texts of a report. JSON objects become rows with
 * defaults for absent members, and the column numbers listed for a report type select the heading
 * and the formatted text of a value. Export parameters pass between name=value lines and a JSON
 * object, with the declared defaults deciding which names count. File text goes through an
 * encoder, the one part with state of its own: it owns an iconv descriptor and counts the
 * characters it had to replace.
 */
#include "scheduler/reports/report_values.h"

#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"

#include <QtCore/QLocale>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iconv.h>

using namespace SendalonTypes;
using namespace DBReportsTypes;

namespace {

// A number is accepted as text through its integer value, so a member 4711 without quotes reads as
// "4711". Other types read as empty.
QString StringMember(const IPersistentObject* iRow, const QString& iName)
{
    Ref<IPersistentStorage> value;
    if (!iRow->TryGetValue(iName, value) || !value)
        return {};
    if (value->GetType() == ptString)
        return value->AsString()->GetValue();
    if (value->GetType() == ptNumber)
        return QString::number(value->AsNumber()->GetIntValue());
    return {};
}

// Unlike StringMember this does not convert: a number written as the string "12.5" reads as 0.
double NumberMember(const IPersistentObject* iRow, const QString& iName)
{
    Ref<IPersistentStorage> value;
    if (!iRow->TryGetValue(iName, value) || !value || value->GetType() != ptNumber)
        return 0;
    return value->AsNumber()->GetValue();
}

// Asks for the integer itself instead of going through NumberMember, since a double holds whole
// numbers exactly only up to 2 to the power of 53.
std::int64_t IntegerMember(const IPersistentObject* iRow, const QString& iName)
{
    Ref<IPersistentStorage> value;
    if (!iRow->TryGetValue(iName, value) || !value || value->GetType() != ptNumber)
        return 0;
    return value->AsNumber()->GetIntValue();
}

}  // namespace

TReportRow ReadReportRow(const IPersistentObject* iRow)
{
    TReportRow row;
    if (!iRow)
        return row;
    // Parsed into a local, so that a failed parse cannot leave anything in the row's time.
    TDateTime time = 0;
    if (TryISOStringToDateTime(StringMember(iRow, QStringLiteral("Time")), time))
        row.Time = time;
    row.Item = StringMember(iRow, QStringLiteral("Item"));
    row.Title = StringMember(iRow, QStringLiteral("Title"));
    row.Artist = StringMember(iRow, QStringLiteral("Artist"));
    row.ItemType = StringMember(iRow, QStringLiteral("ItemType"));
    row.Studio = StringMember(iRow, QStringLiteral("Studio"));
    row.ItemDuration = NumberMember(iRow, QStringLiteral("ItemDuration"));
    row.Duration = NumberMember(iRow, QStringLiteral("Duration"));
    row.Count = IntegerMember(iRow, QStringLiteral("Count"));
    row.ItemCount = IntegerMember(iRow, QStringLiteral("ItemCount"));
    row.ListenersStart = IntegerMember(iRow, QStringLiteral("ListenersStart"));
    row.ListenersStop = IntegerMember(iRow, QStringLiteral("ListenersStop"));
    return row;
}

std::vector<TReportRow> ReadReportRows(IPersistentStorage* iRows)
{
    std::vector<TReportRow> rows;
    if (!iRows || iRows->GetType() != ptArray)
        return rows;
    Ref<IPersistentArray> array = iRows->AsArray();
    rows.reserve(array->GetCount());
    for (int i = 0; i < array->GetCount(); ++i) {
        Ref<IPersistentStorage> element = array->GetItem(i);
        // Each element gives one row, whatever its type, so row n belongs to element n of the
        // document.
        rows.push_back(element && element->GetType() == ptObject ? ReadReportRow(element->AsObject().get()) : TReportRow());
    }
    return rows;
}

const std::vector<int>& ReportTypeColumns(TDBReportType iType)
{
    // The lists are built on the first call and live until the program ends, which keeps the
    // returned reference valid. A type without a case of its own gets the log's columns.
    static const std::vector<int> log{rcTime,     rcItem,  rcTitle,          rcArtist,        rcItemType,
                                      rcDuration, rcStudio, rcListenersStart, rcListenersStop};
    static const std::vector<int> itemStats{rcItem,  rcTitle, rcArtist, rcItemType, rcItemDuration,
                                            rcCount, rcDuration};
    static const std::vector<int> artistStats{rcArtist, rcCount, rcItemCount, rcDuration, rcPercent};
    static const std::vector<int> typeStats{rcItemType, rcCount, rcItemCount, rcDuration, rcPercent};
    switch (iType) {
    case rtItemStats:
        return itemStats;
    case rtArtistStats:
        return artistStats;
    case rtItemTypeStats:
        return typeStats;
    case rtLog:
    default:
        return log;
    }
}

QString ReportColumnName(int iColumn)
{
    // The order must follow TReportColumn: rcPercent is 9 and entry 9 is "Percent". An entry
    // forgotten here would be a null pointer, not a compile error.
    static const char* const names[kReportColumnCount] = {
        "Time",    "Item",     "Title",   "Artist", "Item Type",        "Item Duration",   "Count",
        "Items",   "Duration", "Percent", "Studio", "Listeners (Start)", "Listeners (Stop)"};
    return iColumn >= 0 && iColumn < kReportColumnCount ? QString::fromLatin1(names[iColumn]) : QString();
}

QString FormatReportColumnValue(const TReportRow& iRow, int iColumn, double iPeriod)
{
    switch (iColumn) {
    case rcTime:
        return FormatDateTimeEx(QStringLiteral("ddddd tt"), false, iRow.Time);
    case rcItem:
        return iRow.Item;
    case rcTitle:
        return iRow.Title;
    case rcArtist:
        return iRow.Artist;
    case rcItemType: {
        TPlaylistItemType type = pitUnknown;
        // An unknown key is shown with the caption of pitUnknown; setting it again covers a failed
        // lookup that changed the variable.
        if (!TEnum<TPlaylistItemType>::TryFromKey(iRow.ItemType, type, true))
            type = pitUnknown;
        return TEnum<TPlaylistItemType>::ToCaption(type);
    }
    case rcItemDuration:
        return FormatSeconds(QStringLiteral("hhh:nn:ss.zzz"), true, iRow.ItemDuration);
    case rcCount:
        return QString::number(iRow.Count);
    case rcItemCount:
        return QString::number(iRow.ItemCount);
    case rcDuration:
        return FormatSeconds(QStringLiteral("hhh:nn:ss.zzz"), true, iRow.Duration);
    case rcPercent:
        if (iPeriod == 0)
            return {};
        // Seconds become days, then a share of the period: 43200 seconds in a period of 2 days are
        // 0.5 / 2 * 100, shown as 25 with two decimals and the default locale's decimal sign. A
        // negative period counts by its length.
        return QLocale().toString(iRow.Duration / 86400.0 / std::fabs(iPeriod) * 100.0, 'f', 2);
    case rcStudio:
        return iRow.Studio;
    case rcListenersStart:
        return QString::number(iRow.ListenersStart);
    case rcListenersStop:
        return QString::number(iRow.ListenersStop);
    default:
        return {};
    }
}

std::int64_t ReportWholeSeconds(double iSeconds)
{
    // llround has no usable result for NaN or infinity, so these count as 0 seconds.
    if (!std::isfinite(iSeconds))
        return 0;
    return static_cast<std::int64_t>(std::floor(std::llround(iSeconds * 1000.0) / 1000.0));
}

QString ReportMinutesSeconds(double iSeconds)
{
    // 3725 seconds give 62 minutes and 5 seconds, "62:05". The precision in the format pads to two
    // digits and cuts nothing, so 100 minutes take three.
    const std::int64_t seconds = ReportWholeSeconds(iSeconds);
    return QString::asprintf("%.2lld:%.2lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

QString ReportHoursMinutesSeconds(double iSeconds)
{
    const std::int64_t seconds = ReportWholeSeconds(iSeconds);
    // 90061 seconds read "25:01:01": 25 whole hours, then 1501 minutes modulo 60, then the seconds
    // left over.
    return QString::asprintf("%.2lld:%.2lld:%.2lld", static_cast<long long>(seconds / 3600),
                             static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
}

QString ReportExportParametersKey(const QString& iExporterClassID)
{
    return QStringLiteral("ReportExportParameters_") + iExporterClassID;
}

QStringList ApplyStoredReportParameters(const QStringList& iDefaults, const QString& iStored)
{
    QStringList result = iDefaults;
    Ref<IPersistentStorage> stored;
    try {
        stored = JSONToPersistentStorage(iStored);
    } catch (const std::exception&) {
        return result;
    }
    if (!stored || stored->GetType() != ptObject)
        return result;
    Ref<IPersistentObject> object = stored->AsObject();
    // Walking the defaults, not the stored object, keeps their order and their set of names. With
    // "Width=10" and a stored "12" for Width the line becomes "Width=12"; a stored empty string
    // replaces the value too.
    for (QString& line : result) {
        const QString name = line.section(QLatin1Char('='), 0, 0);
        Ref<IPersistentStorage> value;
        if (object->TryGetValue(name, value) && value && value->GetType() == ptString)
            line = name + QLatin1Char('=') + value->AsString()->GetValue();
    }
    return result;
}

QString StoredReportParametersText(const QStringList& iParameters)
{
    Ref<IPersistentObject> object = CreatePersistentObject();
    for (const QString& line : iParameters) {
        // Only the first equals sign separates, so "Filter=a=b" is stored as Filter with the value
        // "a=b". A line without one is stored with an empty value and comes back with an equals
        // sign at its end.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            object->Add(line, CreatePersistentString(QString()));
        else
            object->Add(line.left(equals), CreatePersistentString(line.mid(equals + 1)));
    }
    return object->AsJSon(false, false);
}

QString ReportParameter(const QStringList& iParameters, const QString& iName)
{
    for (const QString& line : iParameters) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Comparing the position of the equals sign with the name's length makes the match exact:
        // "Size" does not find "SizeMax=3". Case counts, and the first matching line wins.
        if (equals == iName.size() && line.startsWith(iName))
            return line.mid(equals + 1);
    }
    return {};
}

TReportEncoder::TReportEncoder(const QByteArray& iEncoding)
{
    iconv_t cd = iconv_open(iEncoding.constData(), "UTF-8");
    // iconv_open reports failure as -1, not as null. Throwing here means the destructor does not
    // run, so iconv_close is not called on a descriptor that was never opened.
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw EConvertError(QStringLiteral("Unknown code page \"%1\"").arg(QString::fromLatin1(iEncoding)));
    fConverter = cd;
}

TReportEncoder::~TReportEncoder() { iconv_close(static_cast<iconv_t>(fConverter)); }

void TReportEncoder::Append(const QString& iText, QByteArray& ioOutput)
{
    auto cd = static_cast<iconv_t>(fConverter);
    const QByteArray input = iText.toUtf8();
    const qsizetype start = ioOutput.size();
    // Room for one output byte per UTF-8 byte and 16 more; a code page that needs more space gets
    // it from grow. What ioOutput held before start is left as it was.
    ioOutput.resize(start + input.size() + 16);
    char* in = const_cast<char*>(input.constData());
    size_t inLeft = static_cast<size_t>(input.size());
    char* out = ioOutput.data() + start;
    size_t outLeft = static_cast<size_t>(ioOutput.size() - start);
    // Resizing can move the buffer, so the write position is kept as an offset and the pointer is
    // made again. At least 64 bytes are added, otherwise as many as this piece already has, which
    // doubles its room.
    auto grow = [&] {
        const qsizetype used = out - ioOutput.data();
        ioOutput.resize(ioOutput.size() + std::max<qsizetype>(64, ioOutput.size() - start));
        out = ioOutput.data() + used;
        outLeft = static_cast<size_t>(ioOutput.size() - used);
    };
    while (inLeft > 0) {
        // On failure iconv leaves its pointers after the part already converted, so the next round
        // goes on from there without repeating output.
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            grow();
            continue;
        }
        // A character the code page lacks (or a cut sequence): its replacement, then on past
        // the whole UTF-8 sequence.
        if (outLeft == 0)
            grow();
        *out++ = '?';
        // This write bypasses iconv, so the remaining space has to be counted down by hand.
        --outLeft;
        ++fReplaced;
        // The first byte is skipped in any case, which guarantees progress; then the continuation
        // bytes (binary 10xxxxxx) follow. A euro sign, E2 82 AC, is passed over as three bytes for
        // one "?".
        do {
            ++in;
            --inLeft;
        } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    }
    // Stateful code pages end each piece in their initial state.
    while (iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1) && errno == E2BIG)
        grow();
    // Cuts off the spare room, so the next piece follows directly on this one.
    ioOutput.resize(out - ioOutput.data());
}

QByteArray EncodeReportText(const QString& iText, const QByteArray& iEncoding, int* oReplaced)
{
    // Opens a converter for each call; for text in many pieces one TReportEncoder saves that. If
    // the code page is unknown the exception passes through and oReplaced is not written.
    TReportEncoder encoder(iEncoding);
    QByteArray output;
    encoder.Append(iText, output);
    if (oReplaced)
        *oReplaced = encoder.Replaced();
    return output;
}
