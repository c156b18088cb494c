/*
 * Turns the text of an exported marker list into positions with artist and title.
 * ReadMarkerListFile decodes the bytes and hands the lines to ParseMarkerList, which checks the
 * first field and then takes the lines in order: ParseMarkerListStart decides whether a line
 * counts, SplitMarkerName divides its name. A line without a usable start is skipped silently,
 * while a wrong header ends the import with an exception.
 */
#include "playlist/cue/marker_list.h"

#include "classes/texts/regex.h"
#include "playlist/cue/cue_sheet.h"

namespace {

const QString kStartPattern = QStringLiteral(R"(^((\d+):)?(\d+):(\d+)\.(\d\d\d)$)");

// In order; the first that matches anywhere in the name decides.
struct TNamePattern {
    QString Pattern;
    int ArtistGroup;
    int TitleGroup;
};
// The "~" pattern has to stand before the plain "--" one: "A -- B~x" gives the title "B" by the
// first, but would give "B~x" by the second. The groups differ in the last row because its
// optional numbers are groups too.
const TNamePattern kNamePatterns[] = {
    {QStringLiteral(R"((.*)\s+--\s+(.*)~.*)"), 1, 2},
    {QStringLiteral(R"((.*)\s+--\s+(.*))"), 1, 2},
    {QStringLiteral(R"((.*)\s+-\s+(.*)?)"), 1, 2},
    {QStringLiteral(R"(^(\d+\s+)?\((.*)\)\s+(\d\d\?\s+)?(.*))"), 2, 4},
};

}  // namespace

std::optional<double> ParseMarkerListStart(const QString& iText)
{
    TRegExValues values;
    if (!RegExMatch(iText, kStartPattern, values))
        return std::nullopt;
    // Plain arithmetic: a recording of a day or more is still one timeline, and no part is
    // squeezed into a time of day.
    const double hours = values.GetString(2).toDouble();
    const double minutes = values.GetString(3).toDouble();
    const double seconds = values.GetString(4).toDouble();
    const double milliseconds = values.GetString(5).toDouble();
    // "1:02:03.500" gives 3600 + 120 + 3 + 0.5 = 3723.5. Minutes have no upper limit, so
    // "90:00.000" gives 5400.
    return hours * 3600 + minutes * 60 + seconds + milliseconds / 1000;
}

void SplitMarkerName(const QString& iName, QString& oArtist, QString& oTitle)
{
    TRegExValues values;
    for (const TNamePattern& p : kNamePatterns) {
        if (RegExMatch(iName, p.Pattern, values)) {
            oArtist = values.GetString(p.ArtistGroup);
            oTitle = values.GetString(p.TitleGroup);
            return;
        }
    }
    oArtist.clear();
    oTitle = iName;
}

std::optional<std::vector<TMarkerListEntry>> ParseMarkerList(const QStringList& iLines)
{
    if (iLines.size() < 2)
        return std::nullopt;
    if (iLines.front().split(QLatin1Char('\t')).front() != QStringLiteral("Name"))
        throw ECueDataImportError(QStringLiteral("Invalid file content"));
    std::vector<TMarkerListEntry> entries;
    for (const QString& line : iLines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // The start is read from fields[1], so a line without a tab must be dropped first.
        if (fields.size() < 2)
            continue;
        const std::optional<double> start = ParseMarkerListStart(fields[1]);
        if (!start)
            continue;  // the header line, and lines of another time format
        TMarkerListEntry entry;
        entry.Position = *start;
        SplitMarkerName(fields[0], entry.Artist, entry.Title);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::vector<TMarkerListEntry>> ReadMarkerListFile(const QString& iFilename)
{
    QByteArray bytes = ReadCueFileBytes(iFilename);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return ParseMarkerList(SplitCueTextLines(QString::fromUtf8(bytes)));
}
