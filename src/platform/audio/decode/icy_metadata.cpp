/*
 * Turns the raw bytes of ICY blocks and headers into text, titles and a key/value map. Both
 * parsers pass their bytes through DecodeIcyText, which tries UTF-8 first and falls back to
 * Windows-1252, a decoding that cannot fail.
 */
#include "platform/audio/decode/icy_metadata.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>

namespace sendalon::audio {

namespace {

// Windows-1252 at 0x80..0x9F; the rest of the upper half is Latin-1. Undefined bytes map to
// the replacement character rather than to C1 controls.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

QString DecodeCp1252(const QByteArray& iBytes)
{
    QString result;
    result.reserve(iBytes.size());
    for (char c : iBytes) {
        // Plain char may be signed, and then bytes from 0x80 up would be negative and miss the
        // range test.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte < 0xA0)
            result.append(QChar(kCp1252High[byte - 0x80]));
        else
            result.append(QChar(char16_t(byte)));
    }
    return result;
}

}  // namespace

QString DecodeIcyText(const QByteArray& iBytes)
{
    const bool ascii = std::all_of(iBytes.begin(), iBytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return QString::fromLatin1(iBytes);
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call. A text ending in a lone 0xE9 therefore goes to Windows-1252 and ends in "é".
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(iBytes);
    if (!utf8.hasError())
        return text;
    return DecodeCp1252(iBytes);
}

std::optional<QString> ParseStreamTitle(const QByteArray& iBlock)
{
    // Blocks are padded to a multiple of 16 bytes with zeros.
    QByteArray block = iBlock;
    const qsizetype end = block.indexOf('\0');
    if (end >= 0)
        block.truncate(end);
    // The lazy match ends at the first quote followed by a semicolon, so "StreamTitle='Don't
    // Stop';" gives "Don't Stop". A block cut off before that pair has no match.
    static const QRegularExpression kTitle(QStringLiteral("StreamTitle='(.*?)';"));
    const QRegularExpressionMatch match = kTitle.match(DecodeIcyText(block));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QMap<QString, QString> ParseIcyHeaders(const QByteArray& iHeaders)
{
    QMap<QString, QString> result;
    for (const QByteArray& line : iHeaders.split('\n')) {
        // Only the first colon separates, so a value that is itself a URL stays whole. Lines
        // without a colon, or with nothing before it, are skipped.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QString key = QString::fromLatin1(line.left(colon).trimmed()).toLower();
        if (!key.startsWith(QLatin1String("icy-")))
            continue;
        // When a header is repeated, the last value replaces the earlier ones.
        result.insert(key, DecodeIcyText(line.mid(colon + 1).trimmed()));
    }
    return result;
}

}  // namespace sendalon::audio
