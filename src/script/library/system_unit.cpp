// The system unit every script sees: the scalar types, the exception classes, and the standard
// routines. The standard routines are this one list (beside the compiler's own Length, High,
// Low, SetLength, Inc, Dec, Ord, Chr, Succ, Pred, Include, Exclude, Assigned, Supports):
//
// Strings    IntToStr, StrToInt, StrToIntDef, StrToInt64, StrToInt64Def, IntToHex, FloatToStr,
//            StrToFloat, StrToFloatDef, BoolToStr, Copy, Pos, Delete, Insert, UpperCase,
//            LowerCase, AnsiUpperCase, AnsiLowerCase, Trim, TrimLeft, TrimRight, CompareStr,
//            CompareText, SameText, StringOfChar, QuotedStr, Format, UTF8Encode, UTF8Decode,
//            VarToStr
// Numbers    Abs, Sqr, Sqrt, Round, Trunc, Int, Frac, Min, Max, Power, Exp, Ln, Sin, Cos,
//            ArcTan, Pi, Odd
// Dates      Now, Date, Time, EncodeDate, EncodeTime, DecodeDate, DecodeTime, DateToStr,
//            TimeToStr, DateTimeToStr, FormatDateTime, DayOfWeek, IncDay, IsLeapYear
//
// A TDateTime is days since 1899-12-30 with the time of day as fraction, in local time.
// Dates and times are written as "yyyy-mm-dd" and "hh:nn:ss" whatever the locale, and numbers
// with "." as decimal separator, so a script's output does not change with the station's
// language settings.
#include "script/library/system_unit.h"
#include "script/engine/binding.h"
#include "script/engine/convert.h"

#include <QDateTime>
#include <QTimeZone>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace script {

namespace {

// Marked noreturn so that callers may go on to use a value they have just tested, without a return
// after the call.
[[noreturn]] void ConvertError(const QString& iText)
{
    throw TScriptRaise(u"EConvertError"_s, iText);
}

// An integer in decimal or, after "$", hexadecimal; 32 bits unless i64.
std::optional<qint64> ParseInteger(const QString& iText, bool i64)
{
    // Surrounding blanks are accepted, but a character that does not belong to the number fails
    // the whole conversion.
    const QString t = iText.trimmed();
    bool ok = false;
    // Hexadecimal goes through an unsigned type so that all 64 bits can be written: $FF is 255,
    // and sixteen F digits come out as -1.
    const qint64 v = t.startsWith(u'$') ? qint64(t.mid(1).toULongLong(&ok, 16)) : t.toLongLong(&ok);
    // Bad syntax and a value out of range look the same to the caller, which then raises or takes
    // a default.
    if (!ok || (!i64 && (v < INT32_MIN || v > INT32_MAX)))
        return std::nullopt;
    return v;
}

// The raising half of the StrToInt family; the Def variants call ParseInteger directly. The
// message quotes the text as given, blanks included.
qint64 ParseIntegerOrRaise(const QString& iText, bool i64)
{
    const std::optional<qint64> v = ParseInteger(iText, i64);
    if (!v)
        ConvertError(u"'%1' is not a valid integer value"_s.arg(iText));
    return *v;
}

std::optional<double> ParseFloat(const QString& iText)
{
    bool ok = false;
    const double v = iText.trimmed().toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// Day zero of a script date. ToDateTime and FromDateTime must use the same one, or values would
// not survive the round trip.
const QDate kEpoch(1899, 12, 30);

// Takes the date and time as iValue shows them, with no conversion between time zones.
double ToDateTime(const QDateTime& iValue)
{
    const qint64 days = kEpoch.daysTo(iValue.date());
    const double frac = iValue.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the time is subtracted, so the fraction counts away from zero: 1899-12-29
    // 06:00 is day -1 with 0.25, giving -1.25, while 1899-12-31 06:00 gives 1.25.
    return days >= 0 ? double(days) + frac : double(days) - frac;
}

// Reverses ToDateTime: the whole part selects the day and the size of the fraction the time,
// whatever the sign. So -1.25 is split into -1 and 0.25 and gives 1899-12-29 06:00.
QDateTime FromDateTime(double iValue)
{
    const double whole = std::trunc(iValue);
    const double frac = std::fabs(iValue - whole);
    const QDate d = kEpoch.addDays(qint64(whole));
    // Rounded, because most fractions of a day have no exact binary form and truncating could lose
    // a millisecond.
    const int ms = int(std::llround(frac * 86400000.0));
    // A fraction just under 1 can round to 86400000, which is not a valid time of day; the clamp
    // keeps it at 23:59:59.999 of the same day.
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(std::min(ms, 86399999)));
}

// Walks the format in runs of one repeated letter, and the length of the run selects the form: "d"
// gives 5, "dd" 05, "ddd" the short day name and "dddd" the long one. Letters are matched without
// regard to case.
QString FormatDateTimeText(const QString& iFormat, double iValue)
{
    const QDateTime dt = FromDateTime(iValue);
    const QDate d = dt.date();
    const QTime t = dt.time();
    QString out;
    const QString f = iFormat;
    const qsizetype n = f.size();
    // Searched ahead of the loop, since an hour is usually written before the am/pm mark and must
    // already know whether to use the 12-hour clock.
    bool ampm = f.contains(u"am/pm"_s, Qt::CaseInsensitive);
    auto count = [&](qsizetype i, QChar c) {
        qsizetype k = i;
        while (k < n && f[k].toLower() == c)
            ++k;
        return int(k - i);
    };
    // Names are fixed English text, so they do not follow the locale. The day tables begin with
    // Sunday to suit dayOfWeek() % 7, where Qt's Sunday, 7, becomes 0.
    static const char* const shortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const longDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static const char* const shortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const longMonths[] = {"January", "February", "March", "April", "May", "June", "July", "August",
                                             "September", "October", "November", "December"};
    // Remembers that the last field was an hour, which is what lets "m" mean minutes in "hh:mm"
    // and the month elsewhere.
    bool lastWasHour = false;
    for (qsizetype i = 0; i < n;) {
        const QChar c = f[i].toLower();
        // Text in single or double quotes is copied as it stands, without the quotes. A missing
        // closing quote takes the rest of the format.
        if (f[i] == u'\'' || f[i] == u'"') {
            const QChar q = f[i];
            qsizetype k = i + 1;
            while (k < n && f[k] != q)
                out += f[k++];
            i = k + 1;
            continue;
        }
        // Must come before the runs are counted; otherwise the "a" would be copied and the "m"
        // read as a month.
        if (f.mid(i, 5).compare(u"am/pm"_s, Qt::CaseInsensitive) == 0) {
            out += t.hour() < 12 ? u"am"_s : u"pm"_s;
            i += 5;
            continue;
        }
        const int k = count(i, c);
        switch (c.unicode()) {
        case u'y':
            // One or two letters give the year within the century, longer runs at least four
            // digits: 2024 is 24 for "yy" and 2024 for "yyyy".
            out += k <= 2 ? QString::number(d.year() % 100).rightJustified(2, u'0') : QString::number(d.year()).rightJustified(4, u'0');
            break;
        case u'm':
            // Three or more letters mean a month name even after an hour; "n" is the letter for
            // minutes that does not depend on what precedes it.
            if (lastWasHour && k <= 2) {
                out += k == 2 ? QString::number(t.minute()).rightJustified(2, u'0') : QString::number(t.minute());
            } else if (k >= 4) out += QString::fromLatin1(longMonths[d.month() - 1]);
            else if (k == 3) out += QString::fromLatin1(shortMonths[d.month() - 1]);
            else out += k == 2 ? QString::number(d.month()).rightJustified(2, u'0') : QString::number(d.month());
            break;
        case u'd':
            if (k >= 4) out += QString::fromLatin1(longDays[d.dayOfWeek() % 7]);
            else if (k == 3) out += QString::fromLatin1(shortDays[d.dayOfWeek() % 7]);
            else out += k == 2 ? QString::number(d.day()).rightJustified(2, u'0') : QString::number(d.day());
            break;
        case u'h': {
            int h = t.hour();
            // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1.
            if (ampm) { h %= 12; if (h == 0) h = 12; }
            out += k >= 2 ? QString::number(h).rightJustified(2, u'0') : QString::number(h);
            break;
        }
        case u'n': out += k >= 2 ? QString::number(t.minute()).rightJustified(2, u'0') : QString::number(t.minute()); break;
        case u's': out += k >= 2 ? QString::number(t.second()).rightJustified(2, u'0') : QString::number(t.second()); break;
        case u'z': out += k >= 3 ? QString::number(t.msec()).rightJustified(3, u'0') : QString::number(t.msec()); break;
        // The date separator is fixed, so "yyyy/mm/dd" gives text such as 2024-03-05.
        case u'/': out += u'-'; break;
        // Copies the run from the format itself, not from the lower-cased letter, so other text
        // keeps its case.
        default: out += QString(f.mid(i, k)); break;
        }
        // Blanks and colons leave the mark in place, so the "mm" in "hh:mm" is minutes; another
        // run clears it, so in "hh-mm" it is the month.
        if (c != u' ' && c != u':')
            lastWasHour = c == u'h';
        i += k;
    }
    return out;
}

// Format with Delphi's directives: %[index:][-][width][.precision]type, types d u x s f e g n m p.
QString FormatText(const QString& iFormat, const std::vector<Value>& iArgs)
{
    QString out;
    // Index of the argument to use next. Directives, "*" and an explicit index all move it, so
    // their order in the format matters.
    std::size_t next = 0;
    const qsizetype n = iFormat.size();
    // Does not come back: ConvertError throws, and the code after a bad() call relies on the
    // condition it tested.
    auto bad = [&]() { ConvertError(u"Format '%1' invalid or incompatible with argument"_s.arg(iFormat)); };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = iFormat[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        // A "%" as the last character has no type to read.
        if (++i >= n)
            bad();
        if (iFormat[i] == u'%') {
            out += u'%';
            continue;
        }
        // Reads a run of digits, or "*" for a value from the arguments, and leaves the position
        // after it. It reports whether there was a number and sets v to 0 if not, so "%.f" means a
        // precision of 0 and not the default.
        auto number = [&](int& v) {
            bool any = false;
            v = 0;
            if (i < n && iFormat[i] == u'*') {
                if (next >= iArgs.size()) bad();
                // Script integers have 64 bits, so the value is clamped before it is narrowed to
                // int.
                v = int(std::clamp<qint64>(iArgs[next++].i, INT32_MIN, INT32_MAX));
                ++i;
                return true;
            }
            // Digits beyond what an int holds saturate; the memory check below refuses such sizes.
            while (i < n && iFormat[i].isDigit()) {
                // The limit is 214748363: up to there, times ten plus a digit is at most
                // 2147483639 and fits an int. Past it the value sticks at INT32_MAX.
                v = v > (INT32_MAX - 9) / 10 ? INT32_MAX : v * 10 + iFormat[i].digitValue();
                ++i;
                any = true;
            }
            return any;
        };
        int width = 0, prec = -1, index = 0;
        bool left = false;
        // Digits after "%" may be an index or a width, and only the character behind them tells.
        // In "%2:s" the colon makes 2 an index; in "%10d" there is none, so the position returns
        // here and 10 is read again as the width.
        const qsizetype save = i;
        // An index is digits only: a "*" here is the width taken from the arguments.
        if (i < n && iFormat[i].isDigit() && number(index) && i < n && iFormat[i] == u':') {
            // Later directives go on from the new place: "%1:s %s" takes arguments 1 and 2,
            // counted from 0. An index past the end is caught below.
            next = std::size_t(index);
            ++i;
        } else
            i = save;
        if (i < n && iFormat[i] == u'-') { left = true; ++i; }
        number(width);
        if (i < n && iFormat[i] == u'.') {
            ++i;
            number(prec);
        }
        // Both tests must come before the type letter and the argument are read, as either could
        // lie past its end.
        if (i >= n || next >= iArgs.size())
            bad();
        // A width or precision is padding made before the result reaches the script's memory
        // account: hold it to the script's bound before making it.
        CheckScriptMemory((out.size() + std::max(width, 0) + std::max(prec, 0) + 64) * 2);
        // Taken after width and precision, because a "*" there uses up arguments ahead of the
        // value itself.
        const Value& a = iArgs[next++];
        const QChar type = iFormat[i].toLower();
        QString piece;
        const bool isInt = a.t == Tag::Int;
        // Real directives accept an integer too, but the integer ones refuse a real instead of
        // rounding it.
        const bool isNum = isInt || a.t == Tag::Float;
        switch (type.unicode()) {
        case u'd':
            if (!isInt) bad();
            piece = QString::number(a.i);
            // Precision is a minimum number of digits and leaves the sign out: -42 with "%.5d"
            // gives -00042.
            if (prec > 0) {
                const bool neg = a.i < 0;
                QString digits = neg ? piece.mid(1) : piece;
                piece = (neg ? u"-"_s : QString()) + digits.rightJustified(prec, u'0');
            }
            break;
        case u'u':
            if (!isInt) bad();
            // A negative number appears as its 64-bit pattern, so -1 gives 18446744073709551615;
            // "x" does the same in hexadecimal.
            piece = QString::number(quint64(a.i));
            break;
        case u'x':
            if (!isInt) bad();
            piece = QString::number(quint64(a.i), 16).toUpper();
            if (prec > 0) piece = piece.rightJustified(prec, u'0');
            break;
        case u's':
            // Numbers are refused here and need their own directive. An empty variant is allowed.
            if (a.t != Tag::Str && a.t != Tag::Char && a.t != Tag::Bytes && a.t != Tag::Empty) bad();
            piece = ValueToText(a);
            // Precision is a maximum for text, unlike for "d": "%.3s" cuts "hello" to "hel". Zero
            // is a real limit and gives no text.
            if (prec >= 0) piece = piece.left(prec);
            break;
        case u'f': case u'n': case u'm': {
            if (!isNum) bad();
            const double v = isInt ? double(a.i) : a.f;
            piece = QString::number(v, 'f', prec < 0 ? 2 : prec);
            // "n" and "m" are "f" with separators between thousands. The sign is set aside first,
            // so that -123456.00 does not get a comma right after the minus.
            if (type != u'f') {
                const bool neg = piece.startsWith(u'-');
                QString body = neg ? piece.mid(1) : piece;
                const qsizetype dot = body.indexOf(u'.');
                QString whole = dot < 0 ? body : body.left(dot);
                const QString frac = dot < 0 ? QString() : body.mid(dot);
                // Goes from right to left, so an insertion does not shift the places still to
                // come: 1234567 becomes 1234,567 and then 1,234,567. Stopping above 0 keeps a
                // comma from the front of 123.
                for (qsizetype p = whole.size() - 3; p > 0; p -= 3)
                    whole.insert(p, u',');
                piece = (neg ? u"-"_s : QString()) + whole + frac;
            }
            break;
        }
        case u'e': {
            if (!isNum) bad();
            const double v = isInt ? double(a.i) : a.f;
            // Precision here counts significant digits, while Qt counts those after the point,
            // hence the minus one: 1234.5 with "%.3e" gives 1.23E+03.
            piece = QString::number(v, 'e', (prec < 0 ? 15 : prec) - 1).toUpper();
            break;
        }
        case u'g': {
            if (!isNum) bad();
            // Goes through the same conversion as FloatToStr, so both give the same text.
            piece = FloatToText(isInt ? double(a.i) : a.f);
            break;
        }
        case u'p':
            if (!isInt) bad();
            // Padded with zeros to at least eight hexadecimal digits; a larger value keeps its
            // full length.
            piece = QString::number(quint64(a.i), 16).toUpper().rightJustified(8, u'0');
            break;
        default:
            bad();
        }
        // Width is a minimum and cuts nothing. Blanks go in front unless "-" asked for them
        // behind.
        if (piece.size() < width)
            piece = left ? piece.leftJustified(width) : piece.rightJustified(width);
        out += piece;
    }
    return out;
}

// Fills a new registry. The types come first because the constants further down look theirs up by
// name with FindType.
std::shared_ptr<const TRegistry> BuildSystem()
{
    auto r = std::make_shared<TRegistry>();
    TTypeStore& types = *r->Types();
    // Makes a type, sets its width and registers it under its name. It returns the type so that a
    // caller can adjust it, as Byte and AnsiChar do below.
    auto scalar = [&](TK k, const QString& name, TWidth w = TWidth::I32) {
        TType* t = types.New(k, name);
        t->width = w;
        r->AddTypeAlias(name, t);
        return t;
    };
    // A "$" cannot start an identifier in the lexer, so scripts cannot name these two types.
    scalar(TK::Void, u"$VOID"_s);
    scalar(TK::Nil, u"$NIL"_s);
    // NativeInt and NativeUInt have 32 bits here, whatever the machine the host runs on.
    for (const QString& n : {u"Integer"_s, u"LongInt"_s, u"NativeInt"_s})
        scalar(TK::Int, n, TWidth::I32);
    for (const QString& n : {u"Cardinal"_s, u"LongWord"_s, u"NativeUInt"_s, u"DWord"_s})
        scalar(TK::Int, n, TWidth::U32);
    for (const QString& n : {u"Int64"_s, u"UInt64"_s})
        scalar(TK::Int, n, TWidth::I64);
    // Beside its width, Byte also gets explicit bounds, 0 to 255, which the other integer types in
    // this list do not.
    TType* byteType = scalar(TK::Int, u"Byte"_s, TWidth::U8);
    byteType->lo = 0;
    byteType->hi = 255;
    scalar(TK::Int, u"Word"_s, TWidth::U16);
    scalar(TK::Int, u"ShortInt"_s, TWidth::I8);
    scalar(TK::Int, u"SmallInt"_s, TWidth::I16);
    // These are all the one real kind and differ by name; a date is thus a plain number, and the
    // date routines below take and return it as a double.
    for (const QString& n : {u"Extended"_s, u"Double"_s, u"Single"_s, u"Real"_s, u"Currency"_s, u"TDateTime"_s, u"TDate"_s, u"TTime"_s})
        scalar(TK::Float, n);
    scalar(TK::Bool, u"Boolean"_s);
    scalar(TK::Bool, u"ByteBool"_s);
    scalar(TK::Bool, u"WordBool"_s);
    scalar(TK::Bool, u"LongBool"_s);
    scalar(TK::Char, u"Char"_s);
    scalar(TK::Char, u"WideChar"_s);
    scalar(TK::Char, u"AnsiChar"_s)->byteChars = true;
    // Two families of strings: the Str types hold UTF-16 text, seen by the routines below as
    // QString, and the Bytes types hold single bytes, seen as QByteArray. That is why Copy exists
    // twice.
    for (const QString& n : {u"string"_s, u"UnicodeString"_s, u"WideString"_s})
        scalar(TK::Str, n);
    for (const QString& n : {u"AnsiString"_s, u"RawByteString"_s, u"UTF8String"_s})
        scalar(TK::Bytes, n);
    scalar(TK::Variant, u"Variant"_s);
    scalar(TK::Pointer, u"Pointer"_s);
    r->AddUnit(u"System"_s);
    r->AddUnit(u"SysUtils"_s);
    r->AddUnit(u"Classes"_s);
    r->AddUnit(u"DateUtils"_s);
    r->AddUnit(u"Math"_s);

    // Exceptions: the root, the faults the engine raises, and the limits.
    TClassInfo* root = r->AddClass(u"Exception"_s, {});
    // Set explicitly, so that the chain of parents ends at Exception.
    root->parent = nullptr;
    // These names are also used as text where an error is raised, here for EConvertError and
    // EInvalidOp, so a spelling changed in one place must change in the other.
    for (const QString& n : {u"EConvertError"_s, u"ERangeError"_s, u"EDivByZero"_s, u"EZeroDivide"_s, u"EIntOverflow"_s,
                             u"EAccessViolation"_s, u"EIntfCastError"_s, u"EAbort"_s, u"EStackOverflow"_s,
                             u"EOutOfMemory"_s, u"EScriptStopped"_s, u"EInvalidOp"_s, u"EInvalidCast"_s})
        r->AddClass(n, u"Exception"_s);

    r->AddConstant(u"True"_s, r->FindType(u"Boolean"_s), Value::Bool(true));
    r->AddConstant(u"False"_s, r->FindType(u"Boolean"_s), Value::Bool(false));
    r->AddIntConstant(u"MaxInt"_s, INT32_MAX);
    r->AddConstant(u"Pi"_s, r->FindType(u"Extended"_s), Value::Float(M_PI));

    TRegistry& R = *r;
    // Strings and conversions.
    Bind(R, u"function IntToStr(Value: Int64): string;"_s, [](qint64 v) { return QString::number(v); });
    // Passing false limits the value to 32 bits, so the cast to int loses nothing.
    Bind(R, u"function StrToInt(const S: string): Integer;"_s, [](const QString& s) {
        return int(ParseIntegerOrRaise(s, false));
    });
    // The default also covers a number that is too large: StrToIntDef('3000000000', 7) gives 7.
    Bind(R, u"function StrToIntDef(const S: string; Default: Integer): Integer;"_s, [](const QString& s, int d) {
        return int(ParseInteger(s, false).value_or(d));
    });
    Bind(R, u"function StrToInt64(const S: string): Int64;"_s, [](const QString& s) { return ParseIntegerOrRaise(s, true); });
    Bind(R, u"function StrToInt64Def(const S: string; Default: Int64): Int64;"_s, [](const QString& s, qint64 d) {
        return ParseInteger(s, true).value_or(d);
    });
    // Digits is a minimum: IntToHex(255, 4) gives 00FF, while IntToHex(-1, 4) gives all sixteen
    // digits of the 64-bit pattern.
    Bind(R, u"function IntToHex(Value: Int64; Digits: Integer): string;"_s, [](qint64 v, int digits) {
        // Two bytes per character, checked before the padding is made, because a script can ask
        // for a huge count.
        CheckScriptMemory(std::int64_t(digits) * 2);
        return QString::number(quint64(v), 16).toUpper().rightJustified(digits, u'0');
    });
    Bind(R, u"function FloatToStr(Value: Extended): string;"_s, [](double v) { return FloatToText(v); });
    Bind(R, u"function StrToFloat(const S: string): Extended;"_s, [](const QString& s) {
        const std::optional<double> v = ParseFloat(s);
        if (!v)
            ConvertError(u"'%1' is not a valid floating point value"_s.arg(s));
        return *v;
    });
    Bind(R, u"function StrToFloatDef(const S: string; Default: Extended): Extended;"_s, [](const QString& s, double d) {
        return ParseFloat(s).value_or(d);
    });
    // Without the second argument the result is numeric text, -1 for True; the words need the
    // overload below.
    Bind(R, u"function BoolToStr(B: Boolean): string;"_s, [](bool b) { return b ? u"-1"_s : u"0"_s; });
    Bind(R, u"function BoolToStr(B: Boolean; UseBoolStrs: Boolean): string;"_s, [](bool b, bool words) {
        return words ? (b ? u"True"_s : u"False"_s) : (b ? u"-1"_s : u"0"_s);
    });
    // Positions count from 1. A start below 1 moves to 1 without shortening Count, so
    // Copy('hello', 0, 2) gives he, and a count past the end stops there: Copy('hello', 4, 9)
    // gives lo.
    Bind(R, u"function Copy(const S: string; Index, Count: Integer): string;"_s, [](const QString& s, int index, int count) {
        if (index < 1) index = 1;
        if (count <= 0 || index > s.size()) return QString();
        return s.mid(index - 1, count);
    });
    // Works like the one above but counts bytes, so it can cut through a UTF-8 character of
    // several bytes.
    Bind(R, u"function Copy(const S: AnsiString; Index, Count: Integer): AnsiString;"_s, [](const QByteArray& s, int index, int count) {
        if (index < 1) index = 1;
        if (count <= 0 || index > s.size()) return QByteArray();
        return s.mid(index - 1, count);
    });
    // indexOf counts from 0 and gives -1 for no match, so adding 1 yields a 1-based position, or 0
    // if absent. The empty search text is handled apart, since indexOf would find it at the start.
    Bind(R, u"function Pos(const SubStr, S: string): Integer;"_s, [](const QString& sub, const QString& s) {
        return sub.isEmpty() ? 0 : int(s.indexOf(sub)) + 1;
    });
    // An index outside the string changes nothing, while a count past the end removes what is
    // there.
    Bind(R, u"procedure Delete(var S: string; Index, Count: Integer);"_s, [](QString& s, int index, int count) {
        if (index >= 1 && index <= s.size() && count > 0)
            s.remove(index - 1, count);
    });
    // An index outside the string is moved to the nearer end: 0 inserts in front, and one past the
    // length appends. Inserting X into abc at 2 gives aXbc.
    Bind(R, u"procedure Insert(const Source: string; var S: string; Index: Integer);"_s, [](const QString& src, QString& s, int index) {
        s.insert(std::clamp<qsizetype>(index - 1, 0, s.size()), src);
    });
    // Changes ASCII letters alone and leaves accented ones as they are; AnsiUpperCase follows
    // Unicode and can even change the length, as when ß becomes SS.
    Bind(R, u"function UpperCase(const S: string): string;"_s, [](const QString& s) {
        QString r = s;
        for (QChar& c : r) if (c.unicode() < 128) c = c.toUpper();
        return r;
    });
    Bind(R, u"function LowerCase(const S: string): string;"_s, [](const QString& s) {
        QString r = s;
        for (QChar& c : r) if (c.unicode() < 128) c = c.toLower();
        return r;
    });
    Bind(R, u"function AnsiUpperCase(const S: string): string;"_s, [](const QString& s) { return s.toUpper(); });
    Bind(R, u"function AnsiLowerCase(const S: string): string;"_s, [](const QString& s) { return s.toLower(); });
    // Control characters count as blanks, so tabs and line breaks are trimmed too, but a no-break
    // space is not.
    auto isTrim = [](QChar c) { return c.unicode() <= 32; };
    Bind(R, u"function Trim(const S: string): string;"_s, [isTrim](const QString& s) {
        // The first loop stops at b, so for a string of blanks both ends meet and the result is
        // empty.
        qsizetype a = 0, b = s.size();
        while (a < b && isTrim(s[a])) ++a;
        while (b > a && isTrim(s[b - 1])) --b;
        return s.mid(a, b - a);
    });
    Bind(R, u"function TrimLeft(const S: string): string;"_s, [isTrim](const QString& s) {
        qsizetype a = 0;
        while (a < s.size() && isTrim(s[a])) ++a;
        return s.mid(a);
    });
    Bind(R, u"function TrimRight(const S: string): string;"_s, [isTrim](const QString& s) {
        qsizetype b = s.size();
        while (b > 0 && isTrim(s[b - 1])) --b;
        return s.left(b);
    });
    // Callers should use the sign of the result alone. The order is by UTF-16 code and not by the
    // rules of a language.
    Bind(R, u"function CompareStr(const S1, S2: string): Integer;"_s, [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseSensitive);
    });
    Bind(R, u"function CompareText(const S1, S2: string): Integer;"_s, [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive);
    });
    Bind(R, u"function SameText(const S1, S2: string): Boolean;"_s, [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) == 0;
    });
    Bind(R, u"function StringOfChar(Ch: Char; Count: Integer): string;"_s, [](QChar c, int count) {
        CheckScriptMemory(std::int64_t(count) * 2);
        // A count of zero or less gives an empty string.
        return count > 0 ? QString(count, c) : QString();
    });
    // Doubles inner quotes, the form the lexer reads back as one: it's becomes 'it''s'.
    Bind(R, u"function QuotedStr(const S: string): string;"_s, [](const QString& s) {
        QString r = s;
        r.replace(u"'"_s, u"''"_s);
        return u"'"_s + r + u"'"_s;
    });
    // Registered with the raw call context and not through Bind, as it needs the argument array
    // itself, whose elements may differ in type.
    R.AddRoutine(u"function Format(const Fmt: string; const Args: array of const): string;"_s, [](TCallContext& ctx) {
        const Value& a = ctx.Arg(1);
        static const std::vector<Value> none;
        // The array object may be null, in which case the empty list stands in; a directive that
        // then needs an argument raises EConvertError.
        const std::vector<Value>& args = a.o ? static_cast<ArrObj*>(a.o)->v : none;
        ctx.result = MakeStr(FormatText(StrOf(ctx.Arg(0)), args));
    });
    Bind(R, u"function UTF8Encode(const S: string): UTF8String;"_s, [](const QString& s) { return s.toUtf8(); });
    Bind(R, u"function UTF8Decode(const S: UTF8String): string;"_s, [](const QByteArray& s) { return QString::fromUtf8(s); });
    Bind(R, u"function VarToStr(const V: Variant): string;"_s, [](const Value& v) { return ValueToText(v); });

    // Numbers.
    Bind(R, u"function Abs(X: Int64): Int64;"_s, [](qint64 x) { return x < 0 ? qint64(0 - quint64(x)) : x; });
    // Integers have their own overload here and in Sqr, Min and Max, because a double holds whole
    // numbers exactly only up to 2^53.
    Bind(R, u"function Abs(X: Extended): Extended;"_s, [](double x) { return std::fabs(x); });
    // Multiplied as unsigned, since signed overflow is undefined in C++. A product too large
    // wraps: Sqr(4294967296) is 2^64 and gives 0.
    Bind(R, u"function Sqr(X: Int64): Int64;"_s, [](qint64 x) { return qint64(quint64(x) * quint64(x)); });
    Bind(R, u"function Sqr(X: Extended): Extended;"_s, [](double x) { return x * x; });
    Bind(R, u"function Sqrt(X: Extended): Extended;"_s, [](double x) { return std::sqrt(x); });
    // Takes the rounded value to test and the original for the message. The limit is 2^63: as a
    // double it is already one past the largest Int64, hence ">=", while -2^63 itself still fits,
    // hence "<". Infinity and NaN are refused first, as casting them would be undefined.
    auto toInt = [](double x, double r) {
        if (!std::isfinite(r) || r >= 9.2233720368547758e18 || r < -9.2233720368547758e18)
            throw TScriptRaise(u"EConvertError"_s, u"Floating point value %1 does not fit an integer"_s.arg(FloatToText(x)));
        return qint64(r);
    };
    // In the default rounding mode a half goes to the even neighbour: Round(2.5) is 2 and
    // Round(3.5) is 4.
    Bind(R, u"function Round(X: Extended): Int64;"_s, [toInt](double x) { return toInt(x, std::nearbyint(x)); });
    Bind(R, u"function Trunc(X: Extended): Int64;"_s, [toInt](double x) { return toInt(x, std::trunc(x)); });
    // Stays a real number, so unlike Trunc it has no range to check.
    Bind(R, u"function Int(X: Extended): Extended;"_s, [](double x) { return std::trunc(x); });
    // Keeps the sign of X: Frac(-2.75) is -0.75.
    Bind(R, u"function Frac(X: Extended): Extended;"_s, [](double x) { return x - std::trunc(x); });
    Bind(R, u"function Min(A, B: Int64): Int64;"_s, [](qint64 a, qint64 b) { return std::min(a, b); });
    Bind(R, u"function Min(A, B: Extended): Extended;"_s, [](double a, double b) { return std::min(a, b); });
    Bind(R, u"function Max(A, B: Int64): Int64;"_s, [](qint64 a, qint64 b) { return std::max(a, b); });
    Bind(R, u"function Max(A, B: Extended): Extended;"_s, [](double a, double b) { return std::max(a, b); });
    Bind(R, u"function Power(Base, Exponent: Extended): Extended;"_s, [](double a, double b) { return std::pow(a, b); });
    Bind(R, u"function Exp(X: Extended): Extended;"_s, [](double x) { return std::exp(x); });
    Bind(R, u"function Ln(X: Extended): Extended;"_s, [](double x) {
        // Raises for zero and below, where std::log would quietly give minus infinity or NaN.
        if (x <= 0)
            throw TScriptRaise(u"EInvalidOp"_s, u"Invalid floating point operation"_s);
        return std::log(x);
    });
    Bind(R, u"function Sin(X: Extended): Extended;"_s, [](double x) { return std::sin(x); });
    Bind(R, u"function Cos(X: Extended): Extended;"_s, [](double x) { return std::cos(x); });
    Bind(R, u"function ArcTan(X: Extended): Extended;"_s, [](double x) { return std::atan(x); });
    // Tests the lowest bit, which also works for negative numbers, where a remainder would be -1.
    Bind(R, u"function Odd(X: Int64): Boolean;"_s, [](qint64 x) { return (x & 1) != 0; });

    // Dates and times.
    Bind(R, u"function Now: TDateTime;"_s, []() { return ToDateTime(QDateTime::currentDateTime()); });
    // A whole number, which means midnight at the start of today.
    Bind(R, u"function Date: TDateTime;"_s, []() { return double(kEpoch.daysTo(QDate::currentDate())); });
    // The fraction alone, so as a full date it falls on the epoch day.
    Bind(R, u"function Time: TDateTime;"_s, []() { return QTime::currentTime().msecsSinceStartOfDay() / 86400000.0; });
    Bind(R, u"function EncodeDate(Year, Month, Day: Word): TDateTime;"_s, [](int y, int m, int d) {
        // QDate checks the day against the month and year, so 29 February passes in leap years
        // alone. EncodeDate(1900, 1, 1) gives 2.
        const QDate date(y, m, d);
        if (!date.isValid())
            ConvertError(u"Invalid argument to date encode"_s);
        return double(kEpoch.daysTo(date));
    });
    Bind(R, u"function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime;"_s, [](int h, int m, int s, int ms) {
        // Hours run from 0 to 23, so 24:00 is refused. EncodeTime(6, 0, 0, 0) gives 0.25.
        const QTime t(h, m, s, ms);
        if (!t.isValid())
            ConvertError(u"Invalid argument to time encode"_s);
        return t.msecsSinceStartOfDay() / 86400000.0;
    });
    // Goes through FromDateTime, so dates before the epoch follow the same sign rule; the parts
    // return through the var parameters.
    Bind(R, u"procedure DecodeDate(const DateTime: TDateTime; var Year, Month, Day: Word);"_s,
         [](double v, int& y, int& m, int& d) {
             const QDate date = FromDateTime(v).date();
             y = date.year();
             m = date.month();
             d = date.day();
         });
    // The time is rounded to the millisecond before it is split: 0.75 gives 18, 0, 0 and 0.
    Bind(R, u"procedure DecodeTime(const DateTime: TDateTime; var Hour, Min, Sec, MSec: Word);"_s,
         [](double v, int& h, int& m, int& s, int& ms) {
             const QTime t = FromDateTime(v).time();
             h = t.hour();
             m = t.minute();
             s = t.second();
             ms = t.msec();
         });
    Bind(R, u"function DateToStr(const DateTime: TDateTime): string;"_s, [](double v) { return FormatDateTimeText(u"yyyy-mm-dd"_s, v); });
    Bind(R, u"function TimeToStr(const DateTime: TDateTime): string;"_s, [](double v) { return FormatDateTimeText(u"hh:nn:ss"_s, v); });
    Bind(R, u"function DateTimeToStr(const DateTime: TDateTime): string;"_s, [](double v) {
        return FormatDateTimeText(u"yyyy-mm-dd hh:nn:ss"_s, v);
    });
    Bind(R, u"function FormatDateTime(const Format: string; DateTime: TDateTime): string;"_s, [](const QString& f, double v) {
        return FormatDateTimeText(f, v);
    });
    // Sunday is 1 and Saturday 7: Qt's Sunday, 7, becomes 0 and then 1. Date 0 was a Saturday, 6
    // in Qt, and gives 7.
    Bind(R, u"function DayOfWeek(const DateTime: TDateTime): Word;"_s, [](double v) { return FromDateTime(v).date().dayOfWeek() % 7 + 1; });
    Bind(R, u"function IncDay(const DateTime: TDateTime; NumberOfDays: Integer): TDateTime;"_s, [](double v, int n) { return v + n; });
    Bind(R, u"function IsLeapYear(Year: Word): Boolean;"_s, [](int y) { return QDate::isLeapYear(y); });
    return r;
}

} // namespace

// The registry is built on the first call and shared from then on; C++ guarantees that this
// happens once even if threads arrive together. It is const because all callers hold the same
// object.
std::shared_ptr<const TRegistry> SystemRegistry()
{
    static const std::shared_ptr<const TRegistry> system = BuildSystem();
    return system;
}

// Gives C++ code the same formatting as the script's Format, including its EConvertError for a bad
// format.
QString FormatScriptText(const QString& iFormat, const std::vector<Value>& iArgs)
{
    return FormatText(iFormat, iArgs);
}

// For host code that passes dates to a script; the value is in whatever zone iValue is expressed
// in, so convert to local time first.
double ScriptDateTime(const QDateTime& iValue)
{
    return ToDateTime(iValue);
}

// The result is a QDateTime in local time, exact to the millisecond.
QDateTime FromScriptDateTime(double iValue)
{
    return FromDateTime(iValue);
}

} // namespace script
