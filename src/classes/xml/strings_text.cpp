#include "classes/xml/strings_text.h"

#include <QtCore/QStringDecoder>
#include <QtCore/QStringEncoder>

#include <array>

namespace {

bool NeedsQuotes(const QString& iLine)
{
    for (QChar c : iLine)
        if (c.unicode() <= 0x20 || c == QLatin1Char(',') || c == QLatin1Char('"'))
            return true;
    return false;
}

bool IsSeparatorBlank(QChar iChar)
{
    return iChar.unicode() >= 0x01 && iChar.unicode() <= 0x20;
}

} // namespace

QString CommaTextFromLines(const QStringList& iLines)
{
    if (iLines.size() == 1 && iLines.front().isEmpty())
        return QStringLiteral("\"\"");
    QString result;
    for (qsizetype i = 0; i < iLines.size(); ++i) {
        if (i > 0)
            result += QLatin1Char(',');
        const QString& line = iLines[i];
        if (NeedsQuotes(line)) {
            result += QLatin1Char('"');
            for (QChar c : line) {
                if (c == QLatin1Char('"'))
                    result += QLatin1Char('"');
                result += c;
            }
            result += QLatin1Char('"');
        } else {
            result += line;
        }
    }
    return result;
}

QStringList LinesFromCommaText(const QString& iText)
{
    QStringList lines;
    // The text ends at its first U+0000, as the form always did; going on past it would find an
    // item that is neither a separator nor text and never move.
    qsizetype end = iText.indexOf(QChar(0));
    if (end < 0)
        end = iText.size();
    const QChar* text = iText.constData();
    qsizetype pos = 0;
    while (pos < end && IsSeparatorBlank(text[pos]))
        ++pos;
    while (pos < end) {
        QString item;
        if (text[pos] == QLatin1Char('"')) {
            ++pos;
            while (pos < end) {
                if (text[pos] == QLatin1Char('"')) {
                    if (pos + 1 < end && text[pos + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                item += text[pos++];
            }
        } else {
            const qsizetype start = pos;
            while (pos < end && text[pos].unicode() > 0x20 && text[pos] != QLatin1Char(','))
                ++pos;
            item = iText.mid(start, pos - start);
        }
        lines.append(item);
        while (pos < end && IsSeparatorBlank(text[pos]))
            ++pos;
        if (pos < end && text[pos] == QLatin1Char(',')) {
            if (pos + 1 == end)
                lines.append(QString());
            ++pos;
            while (pos < end && IsSeparatorBlank(text[pos]))
                ++pos;
        }
    }
    return lines;
}

QString TextFromLines(const QStringList& iLines)
{
    QString result;
    qsizetype size = 0;
    for (const QString& line : iLines)
        size += line.size() + 2;
    result.reserve(size);
    for (const QString& line : iLines) {
        result += line;
        result += QLatin1String("\r\n");
    }
    return result;
}

QStringList LinesFromText(const QString& iText)
{
    QStringList lines;
    const QChar* text = iText.constData();
    const qsizetype size = iText.size();
    qsizetype start = 0;
    for (qsizetype pos = 0; pos < size; ++pos) {
        const QChar c = text[pos];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append(iText.mid(start, pos - start));
        if (c == QLatin1Char('\r') && pos + 1 < size && text[pos + 1] == QLatin1Char('\n'))
            ++pos;
        start = pos + 1;
    }
    if (start < size)
        lines.append(iText.mid(start));
    return lines;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five unassigned bytes map to the
// control characters of the same value, as Windows itself converts them.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString DecodeWindows1252(const QByteArray& iBytes)
{
    QString result(iBytes.size(), Qt::Uninitialized);
    QChar* out = result.data();
    for (qsizetype i = 0; i < iBytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(iBytes[i]);
        out[i] = (byte >= 0x80 && byte <= 0x9F) ? QChar(kWindows1252High[byte - 0x80]) : QChar(char16_t(byte));
    }
    return result;
}

QString Decode(QStringConverter::Encoding iEncoding, QByteArrayView iBytes, bool& oValid)
{
    QStringDecoder decoder(iEncoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(iBytes);
    oValid = !decoder.hasError();
    return text;
}

} // namespace

QString DecodeText(const QByteArray& iBytes, TTextEncoding& oEncoding)
{
    bool valid = true;
    if (iBytes.startsWith("\xEF\xBB\xBF")) {
        oEncoding = TTextEncoding::teUTF8BOM;
        // A mark that promises UTF-8 before bytes that are not (a file edited in an older
        // editor): the rest is read in the code page it was written in, so no byte turns into a
        // replacement character; a save writes the same text back as UTF-8 behind the mark.
        QString text = Decode(QStringConverter::Utf8, QByteArrayView(iBytes).sliced(3), valid);
        return valid ? text : DecodeWindows1252(iBytes.sliced(3));
    }
    if (iBytes.startsWith("\xFF\xFE")) {
        oEncoding = TTextEncoding::teUTF16LE;
        return Decode(QStringConverter::Utf16LE, QByteArrayView(iBytes).sliced(2), valid);
    }
    if (iBytes.startsWith("\xFE\xFF")) {
        oEncoding = TTextEncoding::teUTF16BE;
        return Decode(QStringConverter::Utf16BE, QByteArrayView(iBytes).sliced(2), valid);
    }
    QString text = Decode(QStringConverter::Utf8, iBytes, valid);
    if (valid) {
        oEncoding = TTextEncoding::teUTF8;
        return text;
    }
    oEncoding = TTextEncoding::teANSI;
    return DecodeWindows1252(iBytes);
}

QByteArray EncodeText(const QString& iText, TTextEncoding iEncoding)
{
    switch (iEncoding) {
    case TTextEncoding::teUTF8BOM:
        return QByteArray("\xEF\xBB\xBF") + iText.toUtf8();
    case TTextEncoding::teUTF16LE: {
        QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::Stateless);
        return QByteArray("\xFF\xFE") + QByteArray(encoder.encode(iText));
    }
    case TTextEncoding::teUTF16BE: {
        QStringEncoder encoder(QStringConverter::Utf16BE, QStringConverter::Flag::Stateless);
        return QByteArray("\xFE\xFF") + QByteArray(encoder.encode(iText));
    }
    case TTextEncoding::teDefault:
    case TTextEncoding::teANSI:
    case TTextEncoding::teUTF8:
    case TTextEncoding::teEBULatin:
        break;
    }
    // A list read from a Windows-1252 file is written back as UTF-8: the code page cannot hold
    // what may have been added since, and the reader recognises UTF-8 on its own. EBU Latin is
    // a form for outputs (radio text), never one a file is kept in.
    return iText.toUtf8();
}
