/*
 * Recodes texts into the byte sets and escapes of other systems, and joins, splits and copies
 * lists of strings. The percent encoders work in two stages, first text to bytes in UTF-8 or
 * Windows-1252, then bytes to escapes. Conversions to 8-bit sets walk code points and not UTF-16
 * units, so a character outside the basic plane gets one substitute and not two. The reverse
 * tables are built from the forward ones at first use and then only read, which lets threads share
 * them.
 */
#include "classes/texts/text_encoding.h"

#include "classes/xml/strings.h"

#include <array>
#include <unordered_map>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// High half first: byte 0xE9 becomes "%E9".
void AppendPercent(QString& ioText, std::uint8_t iByte)
{
    ioText += u'%';
    ioText += QLatin1Char(kHexDigits[iByte >> 4]);
    ioText += QLatin1Char(kHexDigits[iByte & 0x0F]);
}

// "%" is itself reserved; if it passed through, a literal "%41" could not be told from an escaped
// "A".
bool IsPercentReserved(std::uint8_t iByte)
{
    switch (iByte) {
    case ' ': case '#': case '%': case '&': case '*': case '+': case '/': case '<': case '>': case '[': case ']':
        return true;
    default:
        return iByte < 33 || iByte > 126;
    }
}

// Windows-1252 bytes 0x80..0x9F; 0 where the code page has no character.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The 8-bit character set of RDS; 0 where a position holds no character.
constexpr std::array<char16_t, 256> MakeEBUTable()
{
    // Zero-filled, and zero means no character. The positions below 32 and 127 stay that way,
    // which is why UnicodeToEBULatin treats control characters separately.
    std::array<char16_t, 256> table{};
    for (int i = 32; i < 127; ++i)
        table[size_t(i)] = char16_t(i);
    // Four positions that differ from ASCII. "$" has its place in the upper half, at 0xAB; "^",
    // "`" and "~" have none and are encoded as "_".
    table[0x24] = 0x00A4;
    table[0x5E] = 0x2015;
    table[0x60] = 0x2551;
    table[0x7E] = 0x00AF;
    constexpr char16_t upper[128] = {
        // $80
        0x00E1, 0x00E0, 0x00E9, 0x00E8, 0x00ED, 0x00EC, 0x00F3, 0x00F2, 0x00FA, 0x00F9, 0x00D1, 0x00C7, 0x015E,
        0x00DF, 0x00A1, 0x0132,
        // $90
        0x00E2, 0x00E4, 0x00EA, 0x00EB, 0x00EE, 0x00EF, 0x00F4, 0x00F6, 0x00FB, 0x00FC, 0x00F1, 0x00E7, 0x015F,
        0x011F, 0x0131, 0x0133,
        // $A0
        0x00AA, 0x03B1, 0x00A9, 0x2030, 0x011E, 0x011B, 0x0148, 0x0151, 0x03C0, 0x20AC, 0x00A3, 0x0024, 0x2190,
        0x2191, 0x2192, 0x2193,
        // $B0
        0x00BA, 0x00B9, 0x00B2, 0x00B3, 0x00B1, 0x0130, 0x0144, 0x0171, 0x00B5, 0x00BF, 0x00F7, 0x00B0, 0x00BC,
        0x00BD, 0x00BE, 0x00A7,
        // $C0
        0x00C1, 0x00C0, 0x00C9, 0x00C8, 0x00CD, 0x00CC, 0x00D3, 0x00D2, 0x00DA, 0x00D9, 0x0158, 0x010C, 0x0160,
        0x017D, 0x00D0, 0x013F,
        // $D0
        0x00C2, 0x00C4, 0x00CA, 0x00CB, 0x00CE, 0x00CF, 0x00D4, 0x00D6, 0x00DB, 0x00DC, 0x0159, 0x010D, 0x0161,
        0x017E, 0x0111, 0x0140,
        // $E0
        0x00C3, 0x00C5, 0x00C6, 0x0152, 0x0177, 0x00DD, 0x00D5, 0x00D8, 0x00DE, 0x014A, 0x0154, 0x0106, 0x015A,
        0x0179, 0x0166, 0x00F0,
        // $F0
        0x00E3, 0x00E5, 0x00E6, 0x0153, 0x0175, 0x00FD, 0x00F5, 0x00F8, 0x00FE, 0x014B, 0x0155, 0x0107, 0x015B,
        0x017A, 0x0167, 0};
    for (int i = 0; i < 128; ++i)
        table[size_t(128 + i)] = upper[i];
    return table;
}

constexpr std::array<char16_t, 256> kEBUTable = MakeEBUTable();

// Character to byte, the first table position winning.
const std::unordered_map<char16_t, std::uint8_t>& EBUReverse()
{
    static const auto reverse = [] {
        std::unordered_map<char16_t, std::uint8_t> map;
        // Runs downwards so that a lower position overwrites a higher one holding the same
        // character.
        for (int i = 255; i >= 0; --i) {
            // Empty positions are skipped; otherwise U+0000 would get a byte.
            if (kEBUTable[size_t(i)] != 0)
                map[kEBUTable[size_t(i)]] = std::uint8_t(i);
        }
        return map;
    }();
    return reverse;
}

const std::unordered_map<char32_t, std::uint8_t>& Windows1252Reverse()
{
    // A local static is initialised once even when several threads arrive together, so no lock is
    // needed here.
    static const auto reverse = [] {
        std::unordered_map<char32_t, std::uint8_t> map;
        for (int i = 0; i < 32; ++i) {
            // The five unassigned positions carry the C1 controls of the same number.
            const char32_t c = kWindows1252High[i] ? kWindows1252High[i] : char32_t(0x80 + i);
            map[c] = std::uint8_t(0x80 + i);
        }
        return map;
    }();
    return reverse;
}

// Calls iVisit with every code point of the text; a lone surrogate is a code point of its own.
template <class F>
void ForEachCodePoint(const QString& iText, F&& iVisit)
{
    const qsizetype n = iText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = iText[i].unicode();
        // The bound is tested before the next unit is read, so a high surrogate at the very end is
        // visited as it stands.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(iText[i + 1].unicode())) {
            iVisit(QChar::surrogateToUcs4(c, iText[i + 1].unicode()));
            // Steps over the low half, which was already visited as part of the pair.
            ++i;
        } else {
            iVisit(char32_t(c));
        }
    }
}

}  // namespace

QString PercentEncodeBytes(const QByteArray& iBytes)
{
    QString text;
    text.reserve(iBytes.size());
    for (const char ch : iBytes) {
        // char may be signed; without the cast 0xE9 would be negative and both the comparisons and
        // the shift would go wrong.
        const auto byte = std::uint8_t(ch);
        if (IsPercentReserved(byte))
            AppendPercent(text, byte);
        else
            text += QChar(char16_t(byte));
    }
    return text;
}

QByteArray TextToWindows1252(const QString& iText)
{
    QByteArray bytes;
    bytes.reserve(iText.size());
    const auto& reverse = Windows1252Reverse();
    ForEachCodePoint(iText, [&](char32_t iCode) {
        // In these ranges the Windows-1252 byte equals the code point. The range between goes
        // through the table: the euro sign becomes 0x80, U+0081 keeps its number, and U+0080,
        // whose byte is taken, becomes "?".
        if (iCode < 0x80 || (iCode >= 0xA0 && iCode <= 0xFF)) {
            bytes.append(char(iCode));
        } else {
            const auto found = reverse.find(iCode);
            bytes.append(found != reverse.end() ? char(found->second) : '?');
        }
    });
    return bytes;
}

QString PercentEncodeAnsi(const QString& iText)
{
    // "é €" becomes the bytes E9 20 80 and then "%E9%20%80".
    return PercentEncodeBytes(TextToWindows1252(iText));
}

QString PercentEncodeUTF8(const QString& iText)
{
    // "é" is two bytes in UTF-8 and becomes "%C3%A9".
    return PercentEncodeBytes(iText.toUtf8());
}

bool IsURLUnreservedChar(QChar iChar)
{
    // Compared with ASCII ranges and not with Qt's letter test, which would accept accented
    // letters too.
    const char16_t c = iChar.unicode();
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
        return true;
    switch (c) {
    case u'!': case u'\'': case u'(': case u')': case u'*': case u'-': case u'.': case u'_': case u'~':
        return true;
    default:
        return false;
    }
}

// Works from a list of what may stay, where PercentEncodeBytes works from what must go. As a blank
// turns into "+", a real "+" has to be escaped: "a b+é" becomes "a+b%2B%C3%A9".
QByteArray URLEncodeUTF8(const QString& iText)
{
    const QByteArray utf8 = iText.toUtf8();
    QByteArray encoded;
    encoded.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto byte = std::uint8_t(ch);
        if (byte < 0x80 && IsURLUnreservedChar(QChar(char16_t(byte)))) {
            encoded.append(ch);
        } else if (byte == ' ') {
            encoded.append('+');
        } else {
            encoded.append('%');
            encoded.append(kHexDigits[byte >> 4]);
            encoded.append(kHexDigits[byte & 0x0F]);
        }
    }
    return encoded;
}

QByteArray UnicodeToEBULatin(const QString& iText)
{
    QByteArray bytes;
    bytes.reserve(iText.size());
    const auto& reverse = EBUReverse();
    ForEachCodePoint(iText, [&](char32_t iCode) {
        if (iCode < 32) {
            bytes.append(char(iCode));
            return;
        }
        // Tested before narrowing: cut to 16 bits, U+1F600 would be looked up as U+F600.
        const auto found = iCode <= 0xFFFF ? reverse.find(char16_t(iCode)) : reverse.end();
        bytes.append(found != reverse.end() ? char(found->second) : '_');
    });
    return bytes;
}

QString ReplaceNonPrintable(const QString& iText)
{
    QString text;
    text.reserve(iText.size());
    // The cast to 16 bits loses nothing, since codes above 126 have already been replaced.
    ForEachCodePoint(iText, [&](char32_t iCode) { text += iCode < 32 || iCode > 126 ? u'_' : QChar(char16_t(iCode)); });
    return text;
}

QString RemoveUnstorableCharacters(const QString& iText, int* oRemoved)
{
    const qsizetype size = iText.size();
    // Nearly all text is plain: from a space up to the surrogates no character can be
    // unstorable, so the full check runs only from the first one outside that range.
    const char16_t* chars = reinterpret_cast<const char16_t*>(iText.constData());
    qsizetype first = 0;
    while (first < size && chars[first] >= 0x20 && chars[first] < 0xD800)
        ++first;
    // The first loop may have stopped at a tab, a line break or an intact surrogate pair; this one
    // goes on to the first character that really has to go.
    while (first < size && !IsUnstorableCharacter(iText, first))
        ++first;
    // Set before the early return, so the count is defined for an unchanged text too.
    if (oRemoved)
        *oRemoved = 0;
    // Returning the argument shares its data instead of copying it.
    if (first == size)
        return iText;
    QString clean;
    clean.reserve(size);
    clean.append(iText.constData(), first);
    int removed = 0;
    for (qsizetype i = first; i < size; ++i) {
        // Judged by the neighbours in iText, not in the shortened copy. In high, high, low the
        // first half is dropped and the pair after it stays whole.
        if (IsUnstorableCharacter(iText, i))
            ++removed;
        else
            clean.append(iText.at(i));
    }
    if (oRemoved)
        *oRemoved = removed;
    return clean;
}

QString StringsToDelimitedText(const QStringList& iList, QChar iDelimiter, QChar iQuoteChar)
{
    // Unquoted, one empty item would give the same text as an empty list. The two double quotes
    // are written whatever iQuoteChar is.
    if (iList.size() == 1 && iList[0].isEmpty())
        return u"\"\""_s;
    QString text;
    for (const QString& item : iList) {
        if (iQuoteChar != QChar(u'\0')) {
            QString quoted = item;
            // With the double quote as quote character, a"b is written as "a""b".
            quoted.replace(iQuoteChar, QString(2, iQuoteChar));
            text += iQuoteChar + quoted + iQuoteChar;
        } else {
            text += item;
        }
        text += iDelimiter;
    }
    text.chop(iList.isEmpty() ? 0 : 1);
    return text;
}

QString StringsToDelimitedText(IStrings* iList, QChar iDelimiter, QChar iQuoteChar)
{
    return StringsToDelimitedText(iList ? iList->ToStringArray() : QStringList(), iDelimiter, iQuoteChar);
}

QStringList SplitSearchWords(const QString& iText)
{
    QStringList parts;
    QString current;
    bool quoted = false;
    for (const QChar c : iText) {
        // The quotes stay in the part during this pass. One in mid-word also holds blanks
        // together, so a"b c"d is one part, and an unclosed one runs to the end of the text.
        if (c == u'"')
            quoted = !quoted;
        if (c == u' ' && !quoted) {
            if (!current.isEmpty())
                parts.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        parts.append(current);

    QStringList words;
    for (QString part : parts) {
        // Quotes are dropped when they enclose the whole part; the unclosed "y z keeps its quote.
        // A lone quote both starts and ends its part, hence the length test, and comes out empty.
        if (part.startsWith(u'"') && part.endsWith(u'"'))
            part = part.size() >= 2 ? part.mid(1, part.size() - 2) : QString();
        part = part.trimmed();
        if (!part.isEmpty())
            words.append(part);
    }
    return words;
}

void CopyIStringsToStrings(IStrings* iSource, TStrings& oDest)
{
    // The adapter puts the IStrings interface in front of oDest for this call, so that Assign and
    // Clear act on the plain list.
    Ref<TStringsAdapter> dest = MakeRef<TStringsAdapter>(&oDest, nullptr);
    if (iSource)
        dest->Assign(iSource);
    else
        dest->Clear();
}

void CopyStringsToIStrings(TStrings& iSource, IStrings* oDest)
{
    if (!oDest)
        return;
    Ref<TStringsAdapter> source = MakeRef<TStringsAdapter>(&iSource, nullptr);
    oDest->Assign(source.get());
}
