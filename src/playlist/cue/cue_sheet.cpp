#include "playlist/cue/cue_sheet.h"

#include "classes/enums/enum_conv.h"
#include "classes/texts/regex.h"
#include "classes/texts/text_encoding.h"

#include <QtCore/QFile>
#include <QtCore/QStringDecoder>

#include <algorithm>
#include <array>

namespace {

// Windows-1252 in 0x80 .. 0x9F; the other bytes are their Latin-1 characters. The five unused
// bytes keep their C1 code points, as the platform's decoder gives them.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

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

QByteArray EncodeWindows1252(QStringView iText, bool* oLossless)
{
    QByteArray result(iText.size(), Qt::Uninitialized);
    char* out = result.data();
    bool lossless = true;
    for (const QChar c : iText) {
        const char16_t code = c.unicode();
        char byte = '?';
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            byte = static_cast<char>(code);
        } else {
            const auto* found = std::find(kWindows1252High.begin(), kWindows1252High.end(), code);
            if (found != kWindows1252High.end())
                byte = static_cast<char>(0x80 + (found - kWindows1252High.begin()));
            else
                lossless = false;
        }
        *out++ = byte;
    }
    if (oLossless)
        *oLossless = lossless;
    return result;
}

namespace {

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
    if (starts({0xEF, 0xBB, 0xBF})) {
        // A mark that promises UTF-8 over bytes that are not: read as the code page they were
        // written in, so no byte turns into a replacement character that a save would keep.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString text = utf8(QByteArrayView(iBytes).sliced(3));
        return utf8.hasError() ? DecodeWindows1252(QByteArrayView(iBytes).sliced(3)) : text;
    }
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

constexpr double kFramesPerSecond = 75;

// Blanks as the sheets' writers use them between and before words.
bool IsBlank(QChar iChar)
{
    return iChar == u' ' || iChar == u'\t' || iChar == u'\v' || iChar == u'\f';
}

qsizetype SkipBlanks(QStringView iText, qsizetype iPos)
{
    while (iPos < iText.size() && IsBlank(iText[iPos]))
        ++iPos;
    return iPos;
}

// A line as its first word (the keyword, any case) and what follows the blanks after it.
struct TCueLine {
    bool Indented = false;
    QStringView Keyword;
    QStringView Rest;
    bool Separated = false;  // at least one blank between the keyword and the rest

    bool Is(QLatin1StringView iKeyword) const { return Keyword.compare(iKeyword, Qt::CaseInsensitive) == 0; }
};

TCueLine SplitWord(QStringView iText)
{
    TCueLine line;
    const qsizetype start = SkipBlanks(iText, 0);
    line.Indented = start > 0;
    qsizetype end = start;
    while (end < iText.size() && !IsBlank(iText[end]))
        ++end;
    line.Keyword = iText.sliced(start, end - start);
    const qsizetype rest = SkipBlanks(iText, end);
    line.Separated = rest > end;
    line.Rest = iText.sliced(rest);
    return line;
}

// Inside a quoted value, a backslash before a double quote stands for the double quote alone;
// every other backslash is itself (file names keep theirs).
QString UnescapeQuotes(QStringView iText)
{
    QString text;
    text.reserve(iText.size());
    for (qsizetype i = 0; i < iText.size(); ++i) {
        if (iText[i] == u'\\' && i + 1 < iText.size() && iText[i + 1] == u'"')
            ++i;
        text += iText[i];
    }
    return text;
}

// The value of a TITLE, PERFORMER or REM line. A quoted value runs from the first double quote
// to the last one on the line (\" inside stands for ", text after it is ignored); an
// unquoted value, which some editors write, is the rest of the line without its trailing
// blanks. None when the line holds no value.
std::optional<QString> LineValue(const TCueLine& iLine)
{
    if (!iLine.Separated)
        return std::nullopt;
    QStringView rest = iLine.Rest;
    if (rest.startsWith(u'"')) {
        const qsizetype last = rest.lastIndexOf(u'"');
        if (last > 0)
            return UnescapeQuotes(rest.sliced(1, last - 1));
        rest = rest.sliced(1);  // an opening quote that is never closed
    }
    qsizetype end = rest.size();
    while (end > 0 && IsBlank(rest[end - 1]))
        --end;
    if (end == 0)
        return std::nullopt;
    return rest.first(end).toString();
}

bool IsNumber(QStringView iWord)
{
    if (iWord.isEmpty())
        return false;
    for (const QChar c : iWord)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// "TRACK nn AUDIO" in any case, with any blanks between the words; the type may run on
// ("AUDIO..."), as the sheets this reader has always taken allow.
bool IsAudioTrack(const TCueLine& iLine)
{
    const TCueLine number = SplitWord(iLine.Rest);
    return iLine.Separated && IsNumber(number.Keyword) && number.Separated &&
           number.Rest.startsWith(QLatin1StringView("AUDIO"), Qt::CaseInsensitive);
}

// The minutes, seconds and frames of a position: minutes any number of digits, seconds and
// frames exactly two; text after the frames is ignored.
const QString kPositionPattern = QStringLiteral(R"re(^(\d+):(\d\d):(\d\d))re");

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

std::vector<TCueSheetTrack> ParseCueSheet(const QStringList& iLines, QStringList* oWarnings)
{
    const auto warn = [&](qsizetype iLine, const QString& iText) {
        if (oWarnings)
            oWarnings->append(QStringLiteral("line %1: %2").arg(iLine + 1).arg(iText));
    };
    // Characters no stored form can carry are left out where the text comes in, so a marker
    // saved and read back is the marker read from the sheet.
    const auto storable = [&](qsizetype iLine, std::optional<QString> iValue) -> std::optional<QString> {
        if (!iValue)
            return iValue;
        int removed = 0;
        QString clean = RemoveUnstorableCharacters(*iValue, &removed);
        if (removed > 0)
            warn(iLine, QStringLiteral("%1 control character(s) left out of the value").arg(removed));
        return clean;
    };
    std::vector<TCueSheetTrack> tracks;
    // Lines before the first TRACK line are the sheet's header. Where that line is indented,
    // the sheet indents its track lines and a line at the first column belongs to no track (a
    // FILE line, or the header of a second sheet joined to the first); where it is not, the
    // sheet indents nothing and every line counts.
    std::optional<bool> indentedSheet;
    bool inTrack = false;  // false before the first track and in a track that is not audio
    TRegExValues values;
    for (qsizetype i = 0; i < iLines.size(); ++i) {
        const TCueLine line = SplitWord(iLines[i]);
        if (line.Keyword.isEmpty())
            continue;
        const bool isTrack = line.Is(QLatin1StringView("TRACK"));
        if (isTrack && !indentedSheet)
            indentedSheet = line.Indented;
        if (!indentedSheet || (*indentedSheet && !line.Indented))
            continue;
        if (isTrack) {
            // A data track ends the marker before it; its own lines belong to no marker.
            inTrack = IsAudioTrack(line);
            if (inTrack)
                tracks.emplace_back();
            continue;
        }
        if (!inTrack)
            continue;
        TCueSheetTrack& current = tracks.back();
        if (line.Is(QLatin1StringView("INDEX"))) {
            const TCueLine number = SplitWord(line.Rest);
            if (!line.Separated || !IsNumber(number.Keyword) || number.Keyword.toInt() != 1)
                continue;  // the pre-gap and later indices
            if (!number.Separated || !RegExMatch(number.Rest.toString(), kPositionPattern, values)) {
                warn(i, QStringLiteral("the position of \"%1\" is not minutes:seconds:frames; the track keeps "
                                       "its position")
                            .arg(iLines[i].trimmed()));
                continue;
            }
            // Minutes may run to any number of digits: read them as a number, never as a
            // clock time, so a sheet of a long recording keeps its later tracks. A count no
            // recording reaches is not a position.
            bool readable = false;
            const double minutes = values.GetString(1).toDouble(&readable);
            if (!readable || !(minutes <= kMaxCueSheetMinutes)) {
                warn(i, QStringLiteral("\"%1\" has more than %2 minutes; the track keeps its position")
                            .arg(iLines[i].trimmed())
                            .arg(kMaxCueSheetMinutes, 0, 'f', 0));
                continue;
            }
            const double seconds = values.GetString(2).toDouble();
            const double frames = values.GetString(3).toDouble();
            current.Position = minutes * 60 + seconds + frames / kFramesPerSecond;
            if (seconds >= 60 || frames >= kFramesPerSecond)
                warn(i, QStringLiteral("\"%1\" has seconds beyond 59 or frames beyond 74; read as %2 seconds")
                            .arg(iLines[i].trimmed())
                            .arg(current.Position, 0, 'f', 3));
        } else if (line.Is(QLatin1StringView("TITLE"))) {
            if (const std::optional<QString> value = storable(i, LineValue(line)))
                current.Title = *value;
        } else if (line.Is(QLatin1StringView("PERFORMER"))) {
            if (const std::optional<QString> value = storable(i, LineValue(line)))
                current.Artist = *value;
        } else if (line.Is(QLatin1StringView("REM")) && line.Separated) {
            const TCueLine remark = SplitWord(line.Rest);
            const std::optional<QString> value = storable(i, LineValue(remark));
            if (!value)
                continue;
            if (remark.Is(QLatin1StringView("FILENAME")))
                current.Filename = *value;
            else if (remark.Is(QLatin1StringView("SENDALON_ITEMTYPE")))
                current.ItemType = TEnum<TPlaylistItemType>::FromKey(*value, pitUnknown, true);
            else if (remark.Is(QLatin1StringView("ID")))
                current.DatabaseID = *value;
        }
    }
    if (tracks.empty() && oWarnings)
        oWarnings->append(QStringLiteral("no audio track; the sheet gives no markers"));
    return tracks;
}

std::vector<TCueSheetTrack> ReadCueSheetFile(const QString& iFilename, QStringList* oWarnings)
{
    return ParseCueSheet(DecodeCueTextLines(ReadCueFileBytes(iFilename)), oWarnings);
}
