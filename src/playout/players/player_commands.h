#pragma once
// The player command language's volume forms, apart from the player so a console's texts can be
// checked on their own. The texts follow the command ID of the player ("PLAYER 1-2 ").
#include <QtCore/QString>

// The volume (dB) iCommand sets from the current iVolume: "VOLUME n%", "VOLUME +n%",
// "VOLUME -n%", "VOLUME x" (dB, "." or ","), "VOLUME a/b" (fader curve), "VOLUME a/b/dB[/min/max]"
// and "VOLUME a/b/%[/min/max]" (scaled), "VOLUME CURVE kind value". False when iCommand is no
// volume form or one that changes nothing (divisor 0, a fader text the law refuses). Results
// never fall below -200 dB, the silence floor. EConvertError for a number beyond 32 bits.
bool PlayerVolumeCommand(const QString& iCommand, float iVolume, float& oVolume);
