/*
 * Holds the part of database access that does not depend on the driver: connection strings,
 * date-time texts, result sets in memory, statement parameters and the transaction count. A
 * connection turns SQL text into a statement, the statement collects parameter values and runs
 * through the driver's Do... methods, and rows come back as a flat list of values that the getters
 * convert on demand. Parameters and columns count from 1, rows from 0. Once Lost has marked a
 * connection, CheckAlive stops later calls before they reach the driver. Nested transactions share
 * one driver transaction, which the outermost level begins and commits.
 */
#include "sql/core/sql_base.h"

#include <QtCore/QDeadlineTimer>

#include <cmath>
#include <optional>
#include <limits>

QString SQLSystemDriverID(TSQLSystem iSystem)
{
    switch (iSystem) {
    case TSQLSystem::SQLite: return QStringLiteral("SQLite");
    case TSQLSystem::PostgreSQL: return QStringLiteral("PG");
    case TSQLSystem::MSSQL: return QStringLiteral("MSSQL");
    case TSQLSystem::MySQL: return QStringLiteral("MySQL");
    }
    return {};
}

// Tries each system's identifier, so the two directions cannot disagree; a new system has to be
// added to the list here as well as to the switch. oSystem is left untouched when nothing matches.
bool SQLSystemFromDriverID(const QString& iDriverID, TSQLSystem& oSystem)
{
    for (TSQLSystem system : {TSQLSystem::SQLite, TSQLSystem::PostgreSQL, TSQLSystem::MSSQL, TSQLSystem::MySQL}) {
        if (iDriverID.compare(SQLSystemDriverID(system), Qt::CaseInsensitive) == 0) {
            oSystem = system;
            return true;
        }
    }
    return false;
}

// --- connection strings ---

TSQLConnectionString::TSQLConnectionString(const QString& iText)
{
    // name=value;name={value with ; or }} inside};...
    qsizetype i = 0;
    const qsizetype n = iText.size();
    while (i < n) {
        const qsizetype eq = iText.indexOf(u'=', i);
        const qsizetype semi = iText.indexOf(u';', i);
        // A piece with no "=" before its ";" becomes a name with an empty value. In
        // "Pooling;Database=x" the first ";" is at 7 and the first "=" at 16, so "Pooling" is
        // stored alone and reading goes on at 8.
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            const QString name = iText.mid(i, (semi < 0 ? n : semi) - i).trimmed();
            if (!name.isEmpty())
                fPairs.append({name, QString()});
            i = semi < 0 ? n : semi + 1;
            continue;
        }
        const QString name = iText.mid(i, eq - i).trimmed();
        qsizetype j = eq + 1;
        QString value;
        if (j < n && iText[j] == u'{') {
            // Inside braces a ";" is plain text and "}}" stands for one "}", so "{a;b}}c}" gives
            // "a;b}c". Without a closing brace the value runs to the end of the text. Anything
            // between the closing brace and the next ";" is dropped.
            ++j;
            while (j < n) {
                if (iText[j] == u'}') {
                    if (j + 1 < n && iText[j + 1] == u'}') {
                        value += u'}';
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += iText[j++];
            }
            const qsizetype end = iText.indexOf(u';', j);
            j = end < 0 ? n : end;
        } else {
            const qsizetype end = iText.indexOf(u';', j);
            // Unlike the name, an unbraced value is not trimmed: blanks around it belong to it.
            value = iText.mid(j, (end < 0 ? n : end) - j);
            j = end < 0 ? n : end;
        }
        if (!name.isEmpty())
            fPairs.append({name, value});
        i = j + 1;
    }
}

// The counterpart of the parser: braces are added when the value has a ";", begins with "{" or has
// blanks at an end. For example "a;b}" becomes "{a;b}}}", which the constructor reads back as
// "a;b}".
QString SQLConnectionStringValue(const QString& iValue)
{
    if (!iValue.contains(u';') && !iValue.startsWith(u'{') && iValue.trimmed() == iValue)
        return iValue;
    return u'{' + QString(iValue).replace(QStringLiteral("}"), QStringLiteral("}}")) + u'}';
}

QString SQLiteConnectionString(const QString& iFilename)
{
    return QStringLiteral("DriverID=SQLite;Database=") + SQLConnectionStringValue(iFilename);
}

// The first pair wins when a name occurs twice. A name that is present with an empty value gives
// the empty text, not iDefault; Has tells the two cases apart.
QString TSQLConnectionString::Value(const QString& iName, const QString& iDefault) const
{
    for (const auto& pair : fPairs) {
        if (pair.first.compare(iName, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return iDefault;
}

bool TSQLConnectionString::Has(const QString& iName) const
{
    for (const auto& pair : fPairs) {
        if (pair.first.compare(iName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A missing name, an empty value, a text that is no number and a number too large for int all give
// iDefault.
int TSQLConnectionString::IntValue(const QString& iName, int iDefault) const
{
    bool ok = false;
    const int value = Value(iName).toInt(&ok);
    return ok ? value : iDefault;
}

// Works on the parsed pairs rather than on the text, so a braced password containing ";" is masked
// as a whole. The other values are quoted again, and the result can still be parsed.
QString RedactConnectionString(const QString& iText)
{
    static const QStringList secrets{QStringLiteral("password"), QStringLiteral("pwd"), QStringLiteral("passwd"),
                                     QStringLiteral("pass")};
    QStringList parts;
    const TSQLConnectionString settings(iText);
    for (const auto& [name, value] : settings.Pairs()) {
        const bool secret = secrets.contains(name.trimmed(), Qt::CaseInsensitive);
        parts << name + u'=' + (secret ? QStringLiteral("***") : SQLConnectionStringValue(value));
    }
    return parts.join(u';');
}

// --- date-times ---

QString SQLDateTimeText(const QDateTime& iValue)
{
    // The fraction is written only when it is not zero: 12:00:00.250 keeps ".250", while
    // 12:00:00.000 ends after the seconds.
    const QTime time = iValue.time();
    return iValue.toString(time.msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {

// Digits of the text from iAt on, at least iMin and at most iMax of them; the position after.
bool ReadDigits(QStringView iText, qsizetype& ioAt, int iMin, int iMax, int& oValue)
{
    // ioAt moves even when too few digits are found, so a caller that may want to go back has to
    // pass a copy. With iMax at 9 or less the value cannot overflow an int.
    oValue = 0;
    int count = 0;
    // isDigit also accepts the digits of other scripts, for which subtracting "0" would give
    // nonsense; the limit of 128 leaves only 0 to 9.
    while (count < iMax && ioAt < iText.size() && iText[ioAt].isDigit() && iText[ioAt].unicode() < 128) {
        oValue = oValue * 10 + (iText[ioAt].unicode() - u'0');
        ++ioAt;
        ++count;
    }
    return count >= iMin;
}

// The date and time parts of the text; false when it has neither or anything else. The forms:
// "yyyy-mm-dd", "h:mm", "h:mm:ss" and ".f" (up to nine fraction digits), a date and a time
// separated by a blank, a "T" or nothing; blanks around.
bool SplitSQLDateTime(QStringView iText, QDate& oDate, QTime& oTime)
{
    qsizetype at = 0, end = iText.size();
    while (at < end && iText[at].isSpace())
        ++at;
    while (end > at && iText[end - 1].isSpace())
        --end;
    // Cuts the end only, so at keeps its meaning as a position in the shortened text.
    iText = iText.first(end);
    bool hasDate = false, hasTime = false;
    oDate = QDate(1899, 12, 30);  // a time alone counts from the day zero of the day count
    oTime = QTime(0, 0);
    int year = 0, month = 0, day = 0;
    // The date is read through a copy of the position: "12:30" fails the test for four digits and
    // a dash, and the time is then read from the unmoved at. Once the dash is there, the text must
    // be a date, and a bad remainder is an error.
    qsizetype probe = at;
    if (ReadDigits(iText, probe, 4, 4, year) && probe < end && iText[probe] == u'-') {
        ++probe;
        if (!ReadDigits(iText, probe, 2, 2, month) || probe >= end || iText[probe] != u'-')
            return false;
        ++probe;
        if (!ReadDigits(iText, probe, 2, 2, day) || (probe < end && iText[probe].isDigit()))
            return false;
        oDate = QDate(year, month, day);
        hasDate = true;
        at = probe;
    }
    if (at < end) {
        if (hasDate && (iText[at] == u' ' || iText[at] == u'T'))
            ++at;
        int hour = 0, minute = 0, second = 0, fraction = 0, msec = 0;
        // The hour may have one or two digits, minutes and seconds need two. Ranges are not
        // checked here: "25:00" passes and is refused at the end by QTime::isValid, as
        // "2024-02-30" is by QDate::isValid.
        if (!ReadDigits(iText, at, 1, 2, hour) || at >= end || iText[at] != u':')
            return false;
        ++at;
        if (!ReadDigits(iText, at, 2, 2, minute))
            return false;
        if (at < end && iText[at] == u':') {
            ++at;
            if (!ReadDigits(iText, at, 2, 2, second))
                return false;
            if (at < end && iText[at] == u'.') {
                ++at;
                const qsizetype first = at;
                if (!ReadDigits(iText, at, 1, 9, fraction))
                    return false;
                // Milliseconds: the first three digits, filled up with zeros.
                const qsizetype digits = at - first;
                // ".5" is 5 * 100 = 500 ms and ".25" is 25 * 10 = 250 ms. Longer fractions are
                // cut, not rounded: ".1239" gives 123 ms.
                msec = digits >= 3 ? iText.sliced(first, 3).toInt() : fraction * (digits == 1 ? 100 : 10);
            }
        }
        // Whatever follows the time makes the text invalid, a zone suffix such as "Z" included.
        if (at != end)
            return false;
        oTime = QTime(hour, minute, second, msec);
        hasTime = true;
    }
    return (hasDate || hasTime) && oDate.isValid() && oTime.isValid();
}

}  // namespace

// Gives a null QDateTime when the text cannot be read; otherwise the time is local by Qt's own
// rules.
QDateTime ParseSQLDateTime(const QString& iText)
{
    QDate date;
    QTime time;
    if (!SplitSQLDateTime(iText, date, time))
        return {};
    return QDateTime(date, time);
}

QDateTime ParseSQLDateTime(const QString& iText, const TSQLLocalTime& iLocal)
{
    QDate date;
    QTime time;
    if (!SplitSQLDateTime(iText, date, time))
        return {};
    return iLocal.At(date, time);
}

TSQLLocalTime::TSQLLocalTime()
{
    QTimeZone zone = QTimeZone::systemTimeZone();
    // Qt finds the zone by name; the C library may read TZ another way (a rule written out in
    // the variable, a file of its own). Only a zone that agrees with it now is used.
    const QDateTime now = QDateTime::currentDateTime();
    // When the offsets differ, fZone stays invalid, and At then leaves the conversion to Qt's
    // local time.
    if (zone.isValid() && zone.offsetFromUtc(now) == now.offsetFromUtc())
        fZone = std::move(zone);
}

const TSQLLocalTime& TSQLLocalTime::Current()
{
    struct TCached {
        std::optional<TSQLLocalTime> Local;
        QByteArray TZ;
        QDeadlineTimer Expiry;
    };
    // One copy per thread, because the const method At writes its day cache without a lock. The
    // copy is rebuilt when TZ changes or after one second, which bounds how long an old zone is
    // used. The returned reference is therefore for immediate use: a later call on the same thread
    // may replace the object.
    thread_local TCached cached;
    const QByteArray tz = qgetenv("TZ");
    if (!cached.Local || tz != cached.TZ || cached.Expiry.hasExpired()) {
        cached.Local.emplace();
        cached.TZ = tz;
        cached.Expiry.setRemainingTime(1000);
    }
    return *cached.Local;
}

QDateTime TSQLLocalTime::At(QDate iDate, QTime iTime) const
{
    if (!fZone.isValid())
        return QDateTime(iDate, iTime);
    QDateTime value(iDate, iTime, fZone);
    if (!value.isValid())
        return value;
    // The zone's offsets at noon UTC of the day before and the day after are kept for one day, so
    // a run of values from the same date asks the zone only once.
    if (iDate != fDay) {
        const QDateTime noon(iDate, QTime(12, 0), Qt::UTC);
        fOffsetBefore = fZone.offsetFromUtc(noon.addDays(-1));
        fOffsetAfter = fZone.offsetFromUtc(noon.addDays(1));
        fDay = iDate;
    }
    if (fOffsetBefore > fOffsetAfter) {
        // The clocks go back around this day: the time may also have happened under the earlier
        // offset, and then that first time is the one meant.
        const QDateTime earlier = QDateTime(iDate, iTime, Qt::UTC).addSecs(-fOffsetBefore).toTimeZone(fZone);
        if (earlier.date() == iDate && earlier.time() == iTime && earlier < value)
            return earlier;
    }
    return value;
}

// --- result sets ---

TSQLResultSet::TSQLResultSet(QList<TSQLColumn> iColumns, std::vector<QVariant> iValues)
    : fColumns(std::move(iColumns)), fValues(std::move(iValues))
{
    // The values lie row after row, so 12 values in 3 columns are 4 rows. A set without columns
    // has no rows, which also avoids a division by zero.
    fCount = fColumns.isEmpty() ? 0 : int(fValues.size() / std::size_t(fColumns.size()));
}

// Takes over the new rows and hands the old storage back emptied, so two buffers take turns
// instead of being allocated for each batch. The position goes before the first row, where Next
// expects it.
void TSQLResultSet::SwapRows(std::vector<QVariant>& ioValues)
{
    fValues.swap(ioValues);
    ioValues.clear();
    fCount = fColumns.isEmpty() ? 0 : int(fValues.size() / std::size_t(fColumns.size()));
    fCurrentRow = -1;
}

TSQLRowBatch::TSQLRowBatch(QList<TSQLColumn> iColumns, const TSQLRowReceiver& iReceiver)
    : fSet(new TSQLResultSet(std::move(iColumns), {})), fReceiver(iReceiver)
{
    fValues.reserve(std::size_t(fSet->GetColumnCount()) * kBatchRows);
}

// The count is reset and the values are moved out before the receiver runs, so a receiver that
// throws leaves no rows to be delivered twice. It sees the same set object for each row, and the
// cells are replaced by the next batch: it must copy what it wants to keep.
void TSQLRowBatch::Flush()
{
    fRows = 0;
    fSet->SwapRows(fValues);
    while (fSet->Next())
        fReceiver(*fSet);
}

// An empty set is also placed on row 0; Cell then raises, because 0 is not below the row count.
bool TSQLResultSet::First()
{
    fCurrentRow = 0;
    return fCount > 0;
}

// The position stops at the row count, so further calls after the last row keep giving false.
bool TSQLResultSet::Next()
{
    if (fCurrentRow < fCount)
        ++fCurrentRow;
    return fCurrentRow < fCount;
}

bool TSQLResultSet::Seek(int iIndex)
{
    fCurrentRow = iIndex;
    return iIndex >= 0 && iIndex < fCount;
}

// The getters reach their values through this check of row and column. With 4 columns, row 2 and
// column 3 are at 2 * 4 + 2 = 10. The reference is valid until the rows are swapped.
const QVariant& TSQLResultSet::Cell(int iColumn) const
{
    if (fCurrentRow < 0 || fCurrentRow >= fCount)
        throw ESQLError(QStringLiteral("No current row"));
    if (iColumn < 1 || iColumn > fColumns.size())
        throw ESQLError(QStringLiteral("No column %1 in a result of %2").arg(iColumn).arg(fColumns.size()));
    return fValues[std::size_t(fCurrentRow) * std::size_t(fColumns.size()) + std::size_t(iColumn - 1)];
}

bool TSQLResultSet::IsNull(int iColumn) const
{
    return Cell(iColumn).isNull();
}

QVariant TSQLResultSet::GetValue(int iColumn) const
{
    return Cell(iColumn);
}

QString TSQLResultSet::GetString(int iColumn) const
{
    const QVariant& value = Cell(iColumn);
    if (value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::QDateTime: return SQLDateTimeText(value.toDateTime());
    case QMetaType::QDate: return value.toDate().toString(Qt::ISODate);
    case QMetaType::QTime: return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    // 17 significant digits let a double be read back unchanged, at the price of texts such as
    // 0.10000000000000001 for 0.1.
    case QMetaType::Double: return QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QByteArray: return QString::fromUtf8(value.toByteArray());
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default: return value.toString();
    }
}

std::int64_t TSQLResultSet::GetInt64(int iColumn) const
{
    const QVariant& value = Cell(iColumn);
    if (value.isNull())
        return 0;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Bool:
        return value.toLongLong();
    case QMetaType::Double: {
        const double d = value.toDouble();
        // The limit lies just below 2^63, about 9.223e18, so llround cannot overflow. Halves are
        // rounded away from zero: 2.5 gives 3 and -2.5 gives -3.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
            throw ESQLError(QStringLiteral("Value %1 is out of the integer range").arg(d));
        return std::llround(d);
    }
    default: {
        // Other types go through their text, which must be a whole number within 64 bits: " 12 "
        // is accepted, "12.0" raises.
        bool ok = false;
        const QString text = GetString(iColumn).trimmed();
        const qlonglong result = text.toLongLong(&ok);
        if (!ok)
            throw ESQLError(QStringLiteral("'%1' is not a valid integer value").arg(text));
        return result;
    }
    }
}

// Raises instead of wrapping around: 3000000000 fits GetInt64 but is refused here.
std::int32_t TSQLResultSet::GetInt(int iColumn) const
{
    const std::int64_t value = GetInt64(iColumn);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw ESQLError(QStringLiteral("Value %1 is out of the 32-bit integer range").arg(value));
    return std::int32_t(value);
}

double TSQLResultSet::GetFloat(int iColumn) const
{
    const QVariant& value = Cell(iColumn);
    if (value.isNull())
        return 0;
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return value.toDouble();
    // Text is read in the C locale whatever the system's settings, so "1.5" is a number and "1,5"
    // raises.
    bool ok = false;
    const QString text = GetString(iColumn).trimmed();
    const double result = text.toDouble(&ok);
    if (!ok)
        throw ESQLError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return result;
}

QDateTime TSQLResultSet::GetTimestamp(int iColumn) const
{
    const QVariant& value = Cell(iColumn);
    switch (value.typeId()) {
    case QMetaType::UnknownType: return {};
    case QMetaType::QDateTime: return value.toDateTime();
    case QMetaType::QDate: return QDateTime(value.toDate(), QTime(0, 0));
    case QMetaType::QTime: return QDateTime(QDate(1899, 12, 30), value.toTime());
    case QMetaType::Double:
    case QMetaType::LongLong: {
        // A day count: days since 1899-12-30, the fraction the time of day.
        const double days = value.toDouble();
        const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
        // Rounded to whole milliseconds: 1.5 days are 129600000 ms, which is 1899-12-31 12:00.
        return zero.addMSecs(qint64(std::llround(days * 86400000.0)));
    }
    default: {
        if (value.isNull())
            return {};
        // Text is taken as local time, with the first of two possible moments when the clocks go
        // back.
        const QDateTime result = ParseSQLDateTime(value.toString(), TSQLLocalTime::Current());
        if (!result.isValid())
            throw ESQLError(QStringLiteral("'%1' is not a valid date and time").arg(value.toString()));
        return result;
    }
    }
}

bool TSQLResultSet::GetBoolean(int iColumn) const
{
    const QVariant& value = Cell(iColumn);
    if (value.isNull())
        return false;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(u"true", Qt::CaseInsensitive) == 0 || text == u"t")
            return true;
        if (text.compare(u"false", Qt::CaseInsensitive) == 0 || text == u"f")
            return false;
    }
    // Everything else counts as a number: "1" is true, "0" is false and a text such as "yes"
    // raises. A double is rounded first, so 0.4 is false.
    return GetInt64(iColumn) != 0;
}

QByteArray TSQLResultSet::GetBinaryStream(int iColumn) const
{
    const QVariant& value = Cell(iColumn);
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return GetString(iColumn).toUtf8();
}

// Gives the first of several columns with the same name, counted from 1 as the getters expect. An
// unknown name raises, so the caller needs no test for a missing column.
int TSQLResultSet::ColumnIndex(const QString& iName) const
{
    for (int i = 0; i < fColumns.size(); ++i) {
        if (fColumns[i].Name.compare(iName, Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    throw ESQLError(QStringLiteral("Invalid column: %1").arg(iName));
}

QString TSQLResultSet::GetColumnName(int iColumn) const
{
    if (iColumn < 1 || iColumn > fColumns.size())
        throw ESQLError(QStringLiteral("No column %1 in a result of %2").arg(iColumn).arg(fColumns.size()));
    return fColumns[iColumn - 1].Name;
}

TFieldType TSQLResultSet::GetColumnFieldType(int iColumn) const
{
    if (iColumn < 1 || iColumn > fColumns.size())
        throw ESQLError(QStringLiteral("No column %1 in a result of %2").arg(iColumn).arg(fColumns.size()));
    return fColumns[iColumn - 1].Type;
}

// --- statements ---

TSQLStatementBase::TSQLStatementBase(TSQLConnectionBase* iConnection, TSQLPreprocessed iSQL, QString iInsertKey)
    : fConnection(iConnection), fSQL(std::move(iSQL)), fInsertKey(std::move(iInsertKey))
{
    fParams.resize(std::size_t(fSQL.ParamNames.size()));
}

// The leading colon is optional: ":ID" and "id" find the same parameter. The result counts from 1
// and fits Bind and the setters.
int TSQLStatementBase::ParamIndex(const QString& iName) const
{
    const QString name = iName.startsWith(u':') ? iName.mid(1) : iName;
    for (int i = 0; i < fSQL.ParamNames.size(); ++i) {
        if (fSQL.ParamNames[i].compare(name, Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    throw ESQLError(QStringLiteral("Invalid param: %1").arg(name));
}

TSQLParam& TSQLStatementBase::Param(int iIndex)
{
    if (iIndex < 1 || iIndex > int(fParams.size()))
        throw ESQLError(QStringLiteral("Invalid param index: %1").arg(iIndex));
    return fParams[std::size_t(iIndex - 1)];
}

// Replaces value and type together, unlike SetValue, which respects a type set before.
void TSQLStatementBase::Bind(int iIndex, const QVariant& iValue, TFieldType iType)
{
    TSQLParam& param = Param(iIndex);
    param.Value = iValue;
    param.Type = iType;
}

void TSQLStatementBase::SetFieldType(int iIndex, TFieldType iType)
{
    Param(iIndex).Type = iType;
}

void TSQLStatementBase::SetValue(int iIndex, const QVariant& iValue)
{
    TSQLParam& param = Param(iIndex);
    param.Value = iValue;
    // A type derived by an earlier call stays too: after the value 5 the parameter is ftLargeint,
    // whatever comes next. A null value leaves ftUnknown, so the following value can still decide.
    if (param.Type != ftUnknown)
        return;  // a declared type stays
    switch (iValue.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: param.Type = ftLargeint; break;
    case QMetaType::Double:
    case QMetaType::Float: param.Type = ftFloat; break;
    case QMetaType::Bool: param.Type = ftBoolean; break;
    case QMetaType::QDateTime: param.Type = ftDateTime; break;
    case QMetaType::QDate: param.Type = ftDate; break;
    case QMetaType::QTime: param.Type = ftTime; break;
    case QMetaType::QByteArray: param.Type = ftBlob; break;
    default: param.Type = iValue.isNull() ? ftUnknown : ftWideString; break;
    }
}

void TSQLStatementBase::SetNull(int iIndex, TFieldType iType)
{
    TSQLParam& param = Param(iIndex);
    param.Value = QVariant();
    // The two narrow text types are replaced by their wide forms, matching the ftWideString that
    // SetValue derives for text.
    param.Type = iType == ftString ? ftWideString : iType == ftMemo ? ftWideMemo : iType;
}

void TSQLStatementBase::SetParamSize(int iIndex, int iSize)
{
    Param(iIndex).Size = iSize;
}

Ref<ISQLResultSet> TSQLStatementBase::ExecuteQueryPrepared()
{
    fConnection->CheckAlive();
    return DoQuery();
}

void TSQLStatementBase::ExecuteQueryRows(const TSQLRowReceiver& iRow)
{
    fConnection->CheckAlive();
    DoQueryRows(iRow);
}

void TSQLStatementBase::DoQueryRows(const TSQLRowReceiver& iRow)
{
    // The whole result is fetched first and then handed over row by row through one object, so
    // iRow must not keep a reference to it for later.
    Ref<ISQLResultSet> rows = DoQuery();
    while (rows->Next())
        iRow(*rows);
}

int TSQLStatementBase::ExecuteUpdatePrepared()
{
    fConnection->CheckAlive();
    return DoUpdate();
}

// Works only on statements from PrepareInsertStatement, since that is where fInsertKey gets its
// value. PostgreSQL returns the key with the insert itself; the other systems are asked afterwards
// on the same connection, because they keep the last key per connection.
std::int32_t TSQLStatementBase::ExecuteInsert()
{
    if (fInsertKey.isEmpty())
        throw ESQLError(QStringLiteral("Not an insert statement: %1").arg(fSQL.Text));
    fConnection->CheckAlive();
    Ref<ISQLResultSet> key;
    switch (fConnection->GetSystem()) {
    case TSQLSystem::PostgreSQL:
        key = DoQuery();  // the text ends in RETURNING and the key column
        break;
    case TSQLSystem::SQLite:
        DoUpdate();
        key = fConnection->PrepareStatement(QStringLiteral("SELECT last_insert_rowid()"))->ExecuteQueryPrepared();
        break;
    case TSQLSystem::MySQL:
        DoUpdate();
        key = fConnection->PrepareStatement(QStringLiteral("SELECT LAST_INSERT_ID()"))->ExecuteQueryPrepared();
        break;
    case TSQLSystem::MSSQL:
        DoUpdate();
        key = fConnection->PrepareStatement(QStringLiteral("SELECT @@IDENTITY"))->ExecuteQueryPrepared();
        break;
    }
    // No row or a null key is an error. GetInt limits the key to 32 bits, so a larger one raises
    // as well.
    if (!key || !key->First() || key->IsNull(1))
        throw ESQLError(QStringLiteral("Cannot retrieve insert ID"));
    return key->GetInt(1);
}

// --- connections ---

TSQLConnectionBase::TSQLConnectionBase(const QString& iConnectionString, TSQLSystem iSystem)
    : fConnectionString(iConnectionString), fSystem(iSystem)
{
}

void TSQLConnectionBase::CheckAlive() const
{
    if (fLost)
        throw ESQLConnectionLost(QStringLiteral("connection lost"));
}

// Does not return. The mark and the zero depth are set before the throw, so a RollbackTransaction
// in a caller's catch block ends at once without touching the dead connection.
void TSQLConnectionBase::Lost(const QString& iDriverMessage)
{
    fLost = true;
    fTransactionDepth = 0;
    const QString detail = iDriverMessage.trimmed();
    throw ESQLConnectionLost(detail.isEmpty() ? QStringLiteral("connection lost")
                                              : QStringLiteral("connection lost: %1").arg(detail));
}

Ref<ISQLPreparedStatement> TSQLConnectionBase::PrepareStatement(const QString& iSQL)
{
    CheckAlive();
    // Preparing a statement turns waiting for locks back on. Code that wants to run without
    // waiting must call SetLockWait(false) after preparing; ExecuteInsert also prepares a
    // statement on the systems other than PostgreSQL.
    if (!fLockWait)
        SetLockWait(true);
    return Ref<ISQLPreparedStatement>(CreateStatement(PreprocessSQL(iSQL, fSystem), {}).get());
}

Ref<ISQLPreparedInsertStatement> TSQLConnectionBase::PrepareInsertStatement(const QString& iFieldName, const QString& iSQL)
{
    CheckAlive();
    if (iFieldName.isEmpty())
        throw ESQLError(QStringLiteral("An insert statement needs its key column"));
    if (!fLockWait)
        SetLockWait(true);
    // The clause is added before preprocessing, so the statement is built from the complete text.
    // iFieldName goes in as it is, not as a parameter, and must be a column name.
    QString text = iSQL;
    if (fSystem == TSQLSystem::PostgreSQL)
        text += QStringLiteral(" RETURNING %1").arg(iFieldName);
    return Ref<ISQLPreparedInsertStatement>(CreateStatement(PreprocessSQL(text, fSystem), iFieldName).get());
}

void TSQLConnectionBase::SetLockWait(bool iValue)
{
    CheckAlive();
    if (iValue == fLockWait)
        return;
    // The new state is stored only after the driver has taken it; if the driver raises, the next
    // call tries again.
    DoSetLockWait(iValue);
    fLockWait = iValue;
}

// Only the outermost call reaches the driver; inner ones just count. If DoBegin raises, the depth
// is still 0 and nothing needs to be undone.
void TSQLConnectionBase::BeginTransaction()
{
    CheckAlive();
    if (fTransactionDepth == 0)
        DoBegin(fIsolationLevel);
    ++fTransactionDepth;
}

// Shares the count with BeginTransaction, so the outermost call decides the kind: inside an open
// transaction this one merely joins it.
void TSQLConnectionBase::BeginReadTransaction()
{
    CheckAlive();
    if (fTransactionDepth == 0)
        DoBeginRead(fIsolationLevel);
    ++fTransactionDepth;
}

void TSQLConnectionBase::CommitTransaction()
{
    CheckAlive();
    if (fTransactionDepth == 0)
        throw ESQLError(QStringLiteral("No transaction to commit"));
    // The count goes down only after DoCommit has succeeded. A failed commit leaves the depth at
    // 1, and RollbackTransaction can still end the transaction.
    if (fTransactionDepth == 1)
        DoCommit();
    --fTransactionDepth;
}

// Ends the whole transaction at whatever depth: from 3 it goes straight to 0, and a later
// CommitTransaction of an outer level raises. It does not call CheckAlive, so it can run during
// error handling without raising a second error for a lost connection.
void TSQLConnectionBase::RollbackTransaction()
{
    if (fTransactionDepth == 0)
        return;
    fTransactionDepth = 0;
    if (!fLost)
        DoRollback();
}

// The qualified name selects the free function; without it the call would find this method's own
// name.
void ISQLConnection::ExecuteInTransaction(const std::function<void()>& iWork)
{
    ::ExecuteInTransaction(this, iWork);
}

void ExecuteInTransaction(ISQLConnection* iConnection, const std::function<void()>& iWork)
{
    // Begin stands outside the try because a failed begin has nothing to roll back; the commit
    // stands inside so that its failure is rolled back. In a nested call the rollback also ends
    // the outer transaction, so the outer work must let the exception pass.
    iConnection->BeginTransaction();
    try {
        iWork();
        iConnection->CommitTransaction();
    } catch (...) {
        iConnection->RollbackTransaction();
        throw;
    }
}
