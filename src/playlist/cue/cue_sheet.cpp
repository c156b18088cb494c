#include "playlist/cue/cue_sheet.h"

#include "classes/enums/enum_conv.h"
#include "classes/texts/regex.h"

#include <QtCore/QFile>
#include <QtCore/QStringDecoder>

#include <array>

namespace {

// Windows-1252 in 0x80 .. 0x9F; the other bytes are their Latin-1 characters. The five unused
// bytes keep their C1 code points, as the platform's decoder gives them.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString DecodeWindows1252(QByteArrayView iBytes)
{
    QString result(iBytes.size(), Qt::Uninitialized);
    QChar* out = result.data();
    for (const char c : iBytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = byte >= 0x80 && byte < 0xA0 ? QChar(kWindows1252High[byte - 0x80]) : QChar(char16_t(byte));
    }
    return result;
}

QString DecodeText(const QByteArray& iBytes)
{
    const auto starts = [&](std::initializer_list<unsigned char> iMark) {
        if (iBytes.size() < qsizetype(iMark.size()))
            return false;
        qsizetype i = 0;
        for (unsigned char b : iMark)
            if (static_cast<unsigned char>(iBytes[i++]) != b)
                return false;
        return true;
    };
    if (starts({0xEF, 0xBB, 0xBF}))
        return QString::fromUtf8(QByteArrayView(iBytes).sliced(3));
    if (starts({0xFF, 0xFE})) {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return decoder(QByteArrayView(iBytes).sliced(2));
    }
    if (starts({0xFE, 0xFF})) {
        QStringDecoder decoder(QStringConverter::Utf16BE);
        return decoder(QByteArrayView(iBytes).sliced(2));
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(iBytes);
    if (!utf8.hasError())
        return text;
    return DecodeWindows1252(iBytes);
}

// The quoted group of a keyword line: first to last double quote, nothing unescaped.
const QString kTrackPattern = QStringLiteral(R"re(^\s+TRACK\s\d+\sAUDIO)re");
const QString kIndexPattern = QStringLiteral(R"re(^\s+INDEX\s+01\s+(\d+):(\d\d):(\d\d))re");
const QString kTitlePattern = QStringLiteral(R"re(^\s+TITLE\s+"(.*)")re");
const QString kPerformerPattern = QStringLiteral(R"re(^\s+PERFORMER\s+"(.*)")re");
const QString kFilenamePattern = QStringLiteral(R"re(^\s+REM FILENAME\s+"(.*)")re");
const QString kItemTypePattern = QStringLiteral(R"re(^\s+REM SENDALON_ITEMTYPE\s+"(.*)")re");
const QString kIDPattern = QStringLiteral(R"re(^\s+REM ID\s+"(.*)")re");

constexpr double kFramesPerSecond = 75;

}  // namespace

QStringList DecodeCueTextLines(const QByteArray& iBytes)
{
    return SplitCueTextLines(DecodeText(iBytes));
}

QStringList SplitCueTextLines(const QString& iText)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype length = iText.size();
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = iText[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append(iText.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < length && iText[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < length)
        lines.append(iText.mid(start));
    return lines;
}

QByteArray ReadCueFileBytes(const QString& iFilename)
{
    QFile file(iFilename);
    if (!file.open(QIODevice::ReadOnly))
        throw ECueFileReadError(QStringLiteral("Cannot open file \"%1\". %2").arg(iFilename, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ECueFileReadError(QStringLiteral("Cannot open file \"%1\". %2").arg(iFilename, file.errorString()));
    return bytes;
}

std::vector<TCueSheetTrack> ParseCueSheet(const QStringList& iLines)
{
    std::vector<TCueSheetTrack> tracks;
    bool inTrack = false;
    TRegExValues values;
    for (const QString& line : iLines) {
        if (RegExMatch(line, kTrackPattern, values)) {
            tracks.emplace_back();
            inTrack = true;
            continue;
        }
        if (!inTrack)
            continue;
        TCueSheetTrack& current = tracks.back();
        if (RegExMatch(line, kIndexPattern, values)) {
            // Minutes may run to any number of digits: read them as a number, never as a
            // clock time, so a sheet of a long recording keeps its later tracks.
            const double minutes = values.GetString(1).toDouble();
            const double seconds = values.GetString(2).toDouble();
            const double frames = values.GetString(3).toDouble();
            current.Position = minutes * 60 + seconds + frames / kFramesPerSecond;
        } else if (RegExMatch(line, kTitlePattern, values)) {
            current.Title = values.GetString(1);
        } else if (RegExMatch(line, kPerformerPattern, values)) {
            current.Artist = values.GetString(1);
        } else if (RegExMatch(line, kFilenamePattern, values)) {
            current.Filename = values.GetString(1);
        } else if (RegExMatch(line, kItemTypePattern, values)) {
            current.ItemType = TEnum<TPlaylistItemType>::FromKey(values.GetString(1), pitUnknown, true);
        } else if (RegExMatch(line, kIDPattern, values)) {
            current.DatabaseID = values.GetString(1);
        }
    }
    return tracks;
}

std::vector<TCueSheetTrack> ReadCueSheetFile(const QString& iFilename)
{
    return ParseCueSheet(DecodeCueTextLines(ReadCueFileBytes(iFilename)));
}
