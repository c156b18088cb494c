#pragma once
// The quoted values of cue sheets, written alike by the playlist files and the aircheck's sheets.
#include <QtCore/QString>

// A value between double quotes that stays one line whatever it holds: a double quote inside is
// written as \" (as the cue sheet reader takes it back), and a line break or another control
// character, which would end the line or start another command, as a blank.
QString CueSheetQuoted(const QString& iText);
