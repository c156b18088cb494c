/*
 * Turns scalar values into text and back without consulting the locale. Decimal input passes
 * through NormalizeDecimal, which settles the syntax, and then TryParseDecimal, which computes the
 * value; the typed readers around them differ in how they report failure: a false result, a
 * default or an exception. FixedToStrDot serves the decimal writers in the same way.
 * EncodeBase64Value and DecodeBase64Value build on the plain Base64 helpers. The two fader
 * functions mirror each other, so a changed segment must change in both.
 */
#include "classes/texts/value_text.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QStringDecoder>
#include <QtCore/QUuid>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kMaxDecimals = 100;

bool IsAsciiDigit(char16_t iChar) noexcept
{
    return iChar >= u'0' && iChar <= u'9';
}

bool IsBlank(char16_t iChar) noexcept
{
    return iChar == u' ' || iChar == u'\t' || iChar == u'\r' || iChar == u'\n' || iChar == u'\v' ||
           iChar == u'\f';
}

QStringView TrimBlanks(QStringView iText) noexcept
{
    qsizetype begin = 0;
    qsizetype end = iText.size();
    while (begin < end && IsBlank(iText[begin].unicode()))
        ++begin;
    while (end > begin && IsBlank(iText[end - 1].unicode()))
        --end;
    return iText.sliced(begin, end - begin);
}

// Checks the decimal syntax with either separator and gives the text as ASCII with ".":
// [+-] (digits [sep digits*] | sep digits) [(e|E) [+-] digits]. The sign goes separately
// because the standard parser does not take a "+".
bool NormalizeDecimal(const QString& iText, std::string& oAscii, bool& oNegative)
{
    QStringView text = TrimBlanks(iText);
    oAscii.clear();
    oNegative = false;
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        oNegative = text[i] == u'-';
        ++i;
    }
    // Digits on both sides of the separator share this count, so "5," and ",5" pass while ","
    // alone fails.
    int mantissaDigits = 0;
    bool separator = false;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (IsAsciiDigit(c)) {
            ++mantissaDigits;
            oAscii.push_back(char(c));
        } else if ((c == u'.' || c == u',') && !separator) {
            separator = true;
            oAscii.push_back('.');
        } else {
            // A second separator also ends up here, and the leftover text then fails the final i
            // == n test: "1,234.5" is rejected, not read as a grouped number.
            break;
        }
    }
    if (mantissaDigits == 0)
        return false;
    // The exponent needs at least one digit: " 1,5E+3 " leaves as "1.5e+3", while "5e" fails.
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        oAscii.push_back('e');
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-')) {
            oAscii.push_back(char(text[i].unicode()));
            ++i;
        }
        int exponentDigits = 0;
        for (; i < n && IsAsciiDigit(text[i].unicode()); ++i) {
            ++exponentDigits;
            oAscii.push_back(char(text[i].unicode()));
        }
        if (exponentDigits == 0)
            return false;
    }
    return i == n;
}

// Parses straight into T, so a float is rounded once instead of passing through double. oValue is
// written on success alone; a failed read leaves the caller's value as it was.
template <class T>
bool TryParseDecimal(const QString& iText, T& oValue)
{
    std::string ascii;
    bool negative = false;
    if (!NormalizeDecimal(iText, ascii, negative))
        return false;
    T value{};
    const char* first = ascii.data();
    const char* last = first + ascii.size();
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ptr != last)
        return false;
    // from_chars reports overflow and underflow with the same code, so a second parse in the
    // widest type tells them apart: for a float, "1e-60" is below 1 and becomes 0, while "1e60"
    // fails.
    if (result.ec == std::errc::result_out_of_range) {
        // Too small to represent reads as zero; too large to represent does not read.
        long double wide = 0;
        const auto wideResult = std::from_chars(first, last, wide, std::chars_format::general);
        if (wideResult.ec != std::errc() || !(std::fabs(wide) < 1.0L))
            return false;
        value = T(0);
    } else if (result.ec != std::errc()) {
        return false;
    }
    if (!std::isfinite(value))
        return false;
    oValue = negative ? -value : value;
    return true;
}

template <class T>
QString FixedToStrDot(int iDecimals, T iValue)
{
    iDecimals = std::clamp(iDecimals, 0, kMaxDecimals);
    char small[128];
    char* first = small;
    char* last = small + sizeof(small);
    std::string large;
    auto result = std::to_chars(first, last, iValue, std::chars_format::fixed, iDecimals);
    // to_chars fails rather than writing past last. 1e200 with 2 decimals needs 204 characters,
    // for example, and is written again into the larger heap buffer.
    if (result.ec != std::errc()) {
        // Only values far beyond any duration or level need the room of the widest type.
        large.resize(size_t(5000 + iDecimals));
        first = large.data();
        last = first + large.size();
        result = std::to_chars(first, last, iValue, std::chars_format::fixed, iDecimals);
        if (result.ec != std::errc())
            return QString();
    }
    std::string_view text(first, size_t(result.ptr - first));
    // A value that rounds to zero is written without a sign: "-0.00" reads oddly in a file.
    if (text.size() > 1 && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string_view::npos)
        text.remove_prefix(1);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// Neither marker is a prefix of the other, as they differ right after "base64", so
// DecodeBase64Value can test them in either order.
const QString kBase64Marker = u"base64:"_s;
const QString kBase64Utf8Marker = u"base64utf8:"_s;

}  // namespace

QString BoolToOnOff(bool iValue)
{
    return iValue ? u"on"_s : u"off"_s;
}

QString BoolToTrueFalse(bool iValue)
{
    return iValue ? u"true"_s : u"false"_s;
}

bool OnOffToBoolDef(const QString& iText, bool iDefault)
{
    const QString lower = iText.toLower();
    if (lower == u"on" || iText == u"1" || lower == u"true")
        return true;
    if (lower == u"off" || iText == u"0" || lower == u"false")
        return false;
    return iDefault;
}

bool NormalizeBoolean(std::uint8_t iValue)
{
    return iValue != 0;
}

int BoolToInt(bool iValue)
{
    return iValue ? 1 : 0;
}

bool TryStrToDoubleAnySep(const QString& iText, double& oValue)
{
    return TryParseDecimal(iText, oValue);
}

bool TryStrToExtendedAnySep(const QString& iText, long double& oValue)
{
    return TryParseDecimal(iText, oValue);
}

bool TryStrToSingleAnySep(const QString& iText, float& oValue)
{
    return TryParseDecimal(iText, oValue);
}

double StrToDoubleAnySepDef(const QString& iText, double iDefault)
{
    double value = 0;
    return TryParseDecimal(iText, value) ? value : iDefault;
}

long double StrToExtendedAnySepDef(const QString& iText, long double iDefault)
{
    long double value = 0;
    return TryParseDecimal(iText, value) ? value : iDefault;
}

float StrToSingleAnySepDef(const QString& iText, float iDefault)
{
    float value = 0;
    return TryParseDecimal(iText, value) ? value : iDefault;
}

double StrToDoubleAnySep(const QString& iText)
{
    double value = 0;
    if (!TryParseDecimal(iText, value))
        throw EConvertError(u"Invalid floating point value: %1"_s.arg(iText));
    return value;
}

float StrToSingleAnySep(const QString& iText)
{
    float value = 0;
    if (!TryParseDecimal(iText, value))
        throw EConvertError(u"Invalid floating point value: %1"_s.arg(iText));
    return value;
}

QString DoubleToStrDot(int iDecimals, double iValue)
{
    return FixedToStrDot(iDecimals, iValue);
}

QString ExtendedToStrDot(int iDecimals, long double iValue)
{
    return FixedToStrDot(iDecimals, iValue);
}

QString SingleToStrDot(int iDecimals, float iValue)
{
    return FixedToStrDot(iDecimals, iValue);
}

// With iDigit -2 and an old value of 1.234, a new value of 1.233 gives 123 units on both sides and
// the old value stays; 1.24 gives 124 against 123 and is returned unrounded.
double KeepUnlessRoundedChanged(int iDigit, double iNewValue, double iOldValue)
{
    if (iDigit < -20 || iDigit > 20)
        throw ERangeError(u"Digit %1 is outside the range -20..20"_s.arg(iDigit));
    const double factor = std::pow(10.0, double(iDigit));
    // Comparing the rounded quotients avoids the noise of multiplying back.
    const double newUnits = std::nearbyint(iNewValue / factor);
    const double oldUnits = std::nearbyint(iOldValue / factor);
    return newUnits != oldUnits ? iNewValue : iOldValue;
}

// Collects an unsigned magnitude and applies the sign at the end, because the smallest 64-bit
// value has a magnitude one above the largest positive one. A rejected text leaves oValue
// untouched.
bool TryStrToInt64(const QString& iText, std::int64_t& oValue)
{
    QStringView text = TrimBlanks(iText);
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        text = text.sliced(1);
    }
    int base = 10;
    // The sign stands before the prefix: "-$10" gives -16, while "$-10" fails at the "-".
    if (text.startsWith(u'$')) {
        base = 16;
        text = text.sliced(1);
    } else if (text.startsWith(u"0x"_s, Qt::CaseInsensitive)) {
        base = 16;
        text = text.sliced(2);
    }
    if (text.isEmpty())
        return false;
    std::uint64_t magnitude = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        unsigned digit = 0;
        if (IsAsciiDigit(c))
            digit = unsigned(c - u'0');
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = unsigned(c - u'a' + 10);
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = unsigned(c - u'A' + 10);
        else
            return false;
        // Tested before multiplying, since the unsigned product would wrap silently. For a decimal
        // digit 5 the magnitude may reach 1844674407370955161, for digit 6 one less, as the 64-bit
        // maximum ends in 5.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / unsigned(base))
            return false;
        magnitude = magnitude * unsigned(base) + digit;
    }
    if (base == 16) {
        // Hexadecimal texts give the bit pattern, as "$FFFFFFFFFFFFFFFF" for -1.
        const auto value = std::int64_t(magnitude);
        // Unsigned subtraction negates modulo 2^64 without signed overflow: "-$1" gives -1 and
        // "-$FFFFFFFFFFFFFFFF" gives 1.
        oValue = negative ? std::int64_t(0 - magnitude) : value;
        return true;
    }
    constexpr std::uint64_t maxPositive = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > maxPositive + 1)
            return false;
        // 9223372036854775808 has no positive std::int64_t counterpart to negate, so this
        // magnitude takes the minimum directly.
        oValue = magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                              : -std::int64_t(magnitude);
    } else {
        if (magnitude > maxPositive)
            return false;
        oValue = std::int64_t(magnitude);
    }
    return true;
}

QString IntToStrZeroPad(int iMinLength, std::int64_t iValue)
{
    // The sign is cut from the text because negating iValue would overflow for the smallest value.
    // For (3, -5), "5" is padded to width 2.
    QString digits = QString::number(iValue);
    const bool negative = iValue < 0;
    if (negative)
        digits.remove(0, 1);
    const qsizetype width = negative ? qsizetype(iMinLength) - 1 : qsizetype(iMinLength);
    if (digits.size() < width)
        digits.prepend(QString(width - digits.size(), u'0'));
    return negative ? u'-' + digits : digits;
}

QString IntToStrOrEmpty(std::int64_t iValue, std::int64_t iNoValue)
{
    return iValue == iNoValue ? QString() : QString::number(iValue);
}

QString Int64ToHex16(std::int64_t iValue)
{
    return u"%1"_s.arg(std::uint64_t(iValue), 16, 16, QChar(u'0')).toUpper();
}

QString ByteArrayToHexString(const QByteArray& iBytes)
{
    return QString::fromLatin1(iBytes.toHex(' ').toUpper());
}

QString BytesToBase64(const QByteArray& iBytes)
{
    return QString::fromLatin1(iBytes.toBase64());
}

bool TryBase64ToBytes(const QString& iText, QByteArray& oBytes)
{
    oBytes.clear();
    QByteArray compact;
    compact.reserve(iText.size());
    for (const QChar ch : iText) {
        const char16_t c = ch.unicode();
        if (IsBlank(c))
            continue;
        // Must precede the narrowing to char, which could turn a foreign character into a valid
        // one: U+0141 would become "A".
        if (c > 0x7F)
            return false;
        compact.append(char(c));
    }
    // A single character left over in the last group carries no whole byte: the text was cut.
    qsizetype dataLength = compact.size();
    while (dataLength > 0 && compact[dataLength - 1] == '=')
        --dataLength;
    // Four characters carry three bytes, so a remainder of 2 or 3 still holds one or two bytes.
    // "QUJDR" leaves one character, just six bits.
    if (dataLength % 4 == 1)
        return false;
    auto result = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return false;
    oBytes = std::move(result.decoded);
    return true;
}

QByteArray Base64ToBytes(const QString& iText)
{
    QByteArray bytes;
    TryBase64ToBytes(iText, bytes);
    return bytes;
}

QString EncodeBase64Value(const QString& iText)
{
    // A single character above U+00FF decides for UTF-8, because Latin-1 cannot hold it: "é" is
    // stored as one byte, "€" as three.
    bool latin1 = true;
    for (const QChar ch : iText) {
        if (ch.unicode() > 0xFF) {
            latin1 = false;
            break;
        }
    }
    if (latin1)
        return kBase64Marker + BytesToBase64(iText.toLatin1());
    return kBase64Utf8Marker + BytesToBase64(iText.toUtf8());
}

QString DecodeBase64Value(const QString& iText)
{
    QByteArray bytes;
    if (iText.startsWith(kBase64Marker)) {
        if (!TryBase64ToBytes(iText.mid(kBase64Marker.size()), bytes))
            return iText;
        return QString::fromLatin1(bytes);
    }
    if (iText.startsWith(kBase64Utf8Marker)) {
        if (!TryBase64ToBytes(iText.mid(kBase64Utf8Marker.size()), bytes))
            return iText;
        // Stateless makes a sequence cut off at the end count as an error instead of being kept
        // for a later call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        // Has to follow the assignment to text, because the conversion runs there and sets the
        // error state.
        if (decoder.hasError())
            return iText;
        return text;
    }
    return iText;
}

QString MD5OfStringHex(const QString& iText)
{
    return QString::fromLatin1(QCryptographicHash::hash(iText.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString CreateGUIDString()
{
    // Written in upper case from the start: upper-casing the library's lower-case text took
    // three times as long as drawing the GUID, and a playlist draws one for every new position.
    const QUuid id = QUuid::createUuid();
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The characters start uninitialized, so the writes below must fill exactly 38 places: 32
    // digits, 4 hyphens and 2 braces.
    QString text(38, Qt::Uninitialized);
    QChar* out = text.data();
    const auto put = [&out](std::uint64_t iValue, int iDigits) {
        for (int shift = 4 * (iDigits - 1); shift >= 0; shift -= 4)
            *out++ = QLatin1Char(kHex[(iValue >> shift) & 0xF]);
    };
    // The text form splits data4: its first two bytes make the fourth group, and the other six are
    // packed here, first byte highest, for the last.
    std::uint64_t last = 0;
    for (int i = 2; i < 8; ++i)
        last = (last << 8) | id.data4[i];
    *out++ = u'{';
    put(id.data1, 8);
    *out++ = u'-';
    put(id.data2, 4);
    *out++ = u'-';
    put(id.data3, 4);
    *out++ = u'-';
    put((std::uint64_t(id.data4[0]) << 8) | id.data4[1], 4);
    *out++ = u'-';
    put(last, 12);
    *out = u'}';
    return text;
}

bool SameGUID(const QUuid& iA, const QUuid& iB)
{
    return iA == iB;
}

// -20 dB gives 0.1 and +20 dB gives 10. The floor becomes an exact 0, where the power would still
// give 1e-10.
float DBToLinear(float iDB)
{
    if (std::isnan(iDB) || iDB <= SILENCE_DB)
        return 0.0f;
    return std::pow(10.0f, iDB / 20.0f);
}

// Zero and negative factors have no finite logarithm, so they are handled first. A factor of 1e-12
// would be -240 dB and is raised to -200.
float LinearToDB(float iFactor)
{
    if (std::isnan(iFactor) || iFactor <= 0.0f)
        return SILENCE_DB;
    return std::max(SILENCE_DB, 20.0f * std::log10(iFactor));
}

namespace {

// The scale that lets the top of the fader read +headroom dB.
float HeadroomScale(float iHeadroom)
{
    // This is the top segment of FaderCurveDBToPosition evaluated at iHeadroom: the unscaled
    // position, beyond 1, where the curve reads that level. For 10 dB it is 1.25, which puts 0 dB
    // at 1 / 1.25 = 0.8 of the fader.
    return (iHeadroom + 20.0f) * 0.5f / 20.0f + 0.5f;
}

}  // namespace

// Scales the position first, then interpolates down from the upper level of its segment. Without
// headroom, 0.4 lies halfway between 0.3 and 0.5 and gives -20 - 0.5 * 10 = -25 dB. With 10 dB
// headroom, 1 becomes 1.25 and gives +10 dB. Positions above 1 are not limited.
float FaderCurvePositionToDB(float iHeadroom, float iPosition)
{
    if (std::isnan(iPosition))
        return SILENCE_DB;
    const float p = iHeadroom > 0.0f ? iPosition * HeadroomScale(iHeadroom) : iPosition;
    float level;
    if (p >= 0.5f)
        level = 0.0f - (1.0f - (p - 0.5f) / 0.5f) * 20.0f;
    else if (p >= 0.3f)
        level = -20.0f - (1.0f - (p - 0.3f) / 0.2f) * 10.0f;
    else if (p >= 0.15f)
        level = -30.0f - (1.0f - (p - 0.15f) / 0.15f) * 10.0f;
    else if (p >= 0.03f)
        level = -40.0f - (1.0f - (p - 0.03f) / 0.12f) * 20.0f;
    else
        level = -60.0f - (1.0f - p / 0.03f) * 140.0f;
    return std::max(SILENCE_DB, level);
}

// Interpolates up from the lower end of the segment and divides by the headroom scale last, since
// the other direction multiplies first. -25 dB gives 5 * 0.2 / 10 + 0.3 = 0.4, or 0.32 with 10 dB
// headroom.
float FaderCurveDBToPosition(float iHeadroom, float iDB)
{
    if (std::isnan(iDB) || iDB <= SILENCE_DB)
        return 0.0f;
    float position;
    if (iDB <= -60.0f)
        position = (iDB + 200.0f) * 0.03f / 140.0f;
    else if (iDB <= -40.0f)
        position = (iDB + 60.0f) * 0.12f / 20.0f + 0.03f;
    else if (iDB <= -30.0f)
        position = (iDB + 40.0f) * 0.15f / 10.0f + 0.15f;
    else if (iDB <= -20.0f)
        position = (iDB + 30.0f) * 0.2f / 10.0f + 0.3f;
    else
        position = (iDB + 20.0f) * 0.5f / 20.0f + 0.5f;
    if (iHeadroom > 0.0f)
        position /= HeadroomScale(iHeadroom);
    return position;
}
