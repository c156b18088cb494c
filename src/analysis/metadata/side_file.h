#pragma once
// Side files next to an audio file: where they are, and reading their XML safely.
//
// Side files travel with audio from other workstations and other systems, often written on
// file systems that ignore case, so a suffix is matched without regard to case: "song.mp3.QMD"
// is the side file of "song.mp3" on any file system.
#include "classes/xml/sxml.h"

#include <QtCore/QString>

// An existing file named iBase + iSuffix in iBase's folder, the suffix (and only the suffix)
// compared without regard to case; the exact spelling wins when it exists. Empty when none.
QString FindAppendedSideFile(const QString& iBase, const QString& iSuffix);

// The QMD side file of an audio file in the central folder iQMDFolder: the folder, a path
// delimiter, the audio file's name with extension and ".qmd".
QString QMDPathInFolder(const QString& iQMDFolder, const QString& iAudioFile);
// Beside the audio file: its full path and ".qmd".
QString QMDPathBeside(const QString& iAudioFile);

// Side files larger than this are not side files.
inline constexpr qint64 kMaxSideFileSize = 16 * 1024 * 1024;

// The document of an XML side file. Document type declarations are refused outright (no
// DTD, no entity of any kind is ever expanded); ESXMLError for those, for files larger than
// kMaxSideFileSize, for unreadable files and for malformed XML.
Ref<ISXMLDocument> LoadSideFileXML(const QString& iFilename);
// The same for XML text held in memory (a custom tag).
Ref<ISXMLDocument> ParseSideFileXML(const QByteArray& iText);
