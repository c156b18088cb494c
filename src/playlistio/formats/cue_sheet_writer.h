#pragma once
// The cue sheet of a mixdown: where each item of a multi-playlist, and each track marker inside
// an item, begins in the rendered file. The lines are what the cue-sheet reader
// (playlist/cue/cue_sheet.h) takes back: "FILE", then per track "TRACK nn AUDIO", TITLE,
// PERFORMER, the system's "REM SENDALON_ITEMTYPE" for a known type and "INDEX 01 mm:ss:ff" with
// minutes not wrapped at 60 and 75 frames a second. Values stand between double quotes with a
// double quote inside written as \" and control characters (line breaks among them) as blanks,
// so every value stays on its line and reads back as written.
#include "classes/enums/enum_types.h"
#include "classes/texts/byte_set.h"

#include <QtCore/QStringList>

class IMultiPlaylist;

// iFilename: the rendered file; only its name (without folder) and extension are written.
// iMinCueIn: seconds cut from the front of the rendering. Entries outside iRegions or of a type
// outside iItemTypes are left out; two tracks at the same time keep the later one.
QStringList CreateCueSheet(IMultiPlaylist* iList, const QString& iFilename, double iMinCueIn,
                           const TSetOfByte& iRegions, const SendalonTypes::TPlaylistItemTypes& iItemTypes);

// The "INDEX 01" time of a track at iSeconds: total minutes, seconds, frames; a time before 0
// as 0, one beyond kMaxCueSheetMinutes as that many minutes.
QString CueSheetIndexTime(double iSeconds);
