#pragma once
// Side files that other broadcast systems leave beside audio files: a ".DBE" text file, an
// ".XML" file in one of several dialects, a ".pfmd" cue file and a ".TXT" line in one of two
// layouts. The first one that exists is the only one read.
//
// Names are matched without regard to case (a folder copied from another system holds
// "SONG.dbe" as often as "song.DBE"), XML is parsed without DTDs, entity expansion or network
// access, and a broken side file is skipped with a warning.
#include "analysis/tags/tag_target.h"

#include <QString>

// The file beside iAudioFile whose name is the audio file's with its extension replaced by
// iExtension (".DBE"), or with iExtension appended when iReplaceExtension is false, matched
// without regard to case; an exact match is preferred. Empty when there is none.
QString FindSideFile(const QString& iAudioFile, const QString& iExtension, bool iReplaceExtension = true);

enum class TForeignSideFile { None, Digas, Xml, Pfmd, Text };

// Looks for the side files in their order and reads the first that exists into iTarget.
// Answers which one was found (also when reading it failed: it still hides later ones).
TForeignSideFile ReadForeignSideFiles(const QString& iAudioFile, ITagTarget& iTarget);

// The readers one by one, for a known side file; each swallows its errors (with a warning)
// and answers whether it read the file.
bool ReadDigasSideFile(const QString& iFileName, ITagTarget& iTarget);
bool ReadXmlSideFile(const QString& iFileName, ITagTarget& iTarget);
bool ReadPfmdSideFile(const QString& iFileName, ITagTarget& iTarget);
bool ReadTextSideFile(const QString& iFileName, ITagTarget& iTarget);
