#pragma once
// The fader laws: a console reports a fader as a plain number, and the VOLUME CURVE commands
// turn it into a level in dB. Kinds "DEFAULT" and "DHD" read a value within a range (0 to 100
// unless the text gives one) as a position on the fader curve; "RODECASTER" looks a 7-bit value
// up in the console's own table. Free functions without state; any thread.
#include <QtCore/QString>

#include <cstdint>

// True with oLevel in dB when iKind is known and iText ends in a fader value ("64", "64 0 127",
// a further number after either is accepted and ignored); false otherwise, oLevel untouched.
// EConvertError for a run of digits beyond a 32-bit integer.
bool FaderTextToLevel(const QString& iKind, const QString& iText, float& oLevel);
// The fader curve's level of iPosition (0 bottom, 1 top; beyond 1 the top line goes on above
// 0 dB); a positive iOffset is the level in dB reached at the top. Never below -200 dB.
bool FaderPositionToDB(float& oLevel, float iPosition, float iOffset);

// A run of decimal digits of a console's or remote's text as a 32-bit integer; EConvertError
// when it does not fit (or is no number).
std::int32_t DigitsToInt32(const QString& iDigits);
