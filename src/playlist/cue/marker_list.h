#pragma once
// The marker lists an audio editor exports: tab-separated lines of name, start, duration, time
// format, type and description, under a header line whose first field is "Name". Each line with
// a start of the form [h:]m:ss.zzz gives one marker; the name gives the artist and title.
//
// Parsing works on text only and touches no model object; nothing here keeps state. Any thread.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

struct TMarkerListEntry {
    double Position = 0;  // seconds
    QString Artist;
    QString Title;
};

// The seconds of a start field "[h:]m:ss.zzz", counted arithmetically (a start of 25 hours is
// 90000 seconds, not an error); nullopt for any other text.
std::optional<double> ParseMarkerListStart(const QString& iText);

// Artist and title of a marker name: "Artist -- Title~extra", "Artist -- Title",
// "Artist - Title", "nn (Artist) nn? Title", else the whole name as the title. The name is split
// at its last separator; nothing is trimmed.
void SplitMarkerName(const QString& iName, QString& oArtist, QString& oTitle);

// The entries of a marker list's lines, in file order. nullopt for fewer than two lines (there
// is nothing to import); ECueDataImportError "Invalid file content" when the first field of the
// first line is not "Name".
std::optional<std::vector<TMarkerListEntry>> ParseMarkerList(const QStringList& iLines);

// The file's lines as UTF-8 (a byte-order mark skipped), then ParseMarkerList.
// ECueFileReadError when the file cannot be read.
std::optional<std::vector<TMarkerListEntry>> ReadMarkerListFile(const QString& iFilename);
