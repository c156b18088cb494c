#pragma once
// Cue sheets as the system reads them: one entry per "TRACK nn AUDIO" line with the track's
// "INDEX 01" position (minutes:seconds:frames, 75 frames a second, minutes not limited), title,
// performer, and the system's own remarks "REM FILENAME", "REM ID" and "REM SENDALON_ITEMTYPE".
// Keywords are read in any case with any blanks between the words, values quoted or not (a
// double quote inside a quoted value written as \"). Lines
// before the first TRACK line are the sheet's header; when that line is indented, lines at the
// first column belong to no track. A TRACK line of another type (a data track) ends the track
// before it, and its own lines are skipped. Every other command is ignored. The writers of cue
// sheets produce what this reader takes.
//
// Parsing works on text only and touches no model object; nothing here keeps state. Any thread.
#include "classes/enums/enum_types.h"
#include "classes/system/exception.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

// A cue sheet or marker list that cannot be read: "Cannot open file "%s". %s".
SENDALON_EXCEPTION(ECueFileReadError, Exception);
// A marker list whose content is not what it should be ("Invalid file content").
SENDALON_EXCEPTION(ECueDataImportError, Exception);

// The largest minute count of an "INDEX 01" position a sheet may give (about 19 years); the
// writers never write a later one.
inline constexpr double kMaxCueSheetMinutes = 1e7;

struct TCueSheetTrack {
    double Position = 0;  // seconds; 0 when the track has no INDEX 01 line
    QString Title;
    QString Artist;
    QString Filename;
    QString DatabaseID;
    // Set by a "REM SENDALON_ITEMTYPE" line: the value whose key matches exactly, pitUnknown
    // when none does. Unset without such a line.
    std::optional<TPlaylistItemType> ItemType;
};

// Lines ending at CR LF, LF or CR; a last line without an ending counts, an empty end does not.
QStringList SplitCueTextLines(const QString& iText);

// The Windows-1252 code page older text files were written in. Decoding maps every byte; encoding
// writes "?" for a character the code page lacks and clears *oLossless then (when given).
QString DecodeWindows1252(QByteArrayView iBytes);
QByteArray EncodeWindows1252(QStringView iText, bool* oLossless = nullptr);

// The text of a file as lines: a byte-order mark selects UTF-8 or UTF-16 (either order); without
// one, text that is valid UTF-8 is read as UTF-8 and anything else as Windows-1252, the code page
// older sheets were written in; so is the rest of a file whose UTF-8 mark stands before bytes
// that are not UTF-8 (no byte becomes a replacement character). Split as SplitCueTextLines.
QStringList DecodeCueTextLines(const QByteArray& iBytes);

// The whole file, read at once. ECueFileReadError when it cannot be opened or read.
QByteArray ReadCueFileBytes(const QString& iFilename);

// The tracks of a cue sheet's lines, in file order. Lines that are read but hold something
// unexpected (seconds beyond 59 or frames beyond 74, which count as they stand; an INDEX 01
// without a readable position or with more than kMaxCueSheetMinutes minutes, which leaves the
// track its position; control characters in a value, which are left out) add a warning
// "line N: ..." to oWarnings when given, and a sheet without any audio track one warning of its
// own. In a quoted value \" stands for a double quote.
std::vector<TCueSheetTrack> ParseCueSheet(const QStringList& iLines, QStringList* oWarnings = nullptr);

// ReadCueFileBytes, DecodeCueTextLines, ParseCueSheet.
std::vector<TCueSheetTrack> ReadCueSheetFile(const QString& iFilename, QStringList* oWarnings = nullptr);
