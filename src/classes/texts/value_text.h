#pragma once
// Text forms of scalar values: switches, decimal numbers that read the same under every
// locale, padded integers, hexadecimal and Base64 texts, stored password values, MD5 and GUID
// texts, and decibel conversions with the players' fader law.
//
// Nothing here keeps state; every function may be called from any thread.
#include "classes/system/exception.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>

class QUuid;

// A text that is not the number, date or value it should be.
SENDALON_EXCEPTION(EConvertError, Exception);
// An argument outside the range an operation accepts.
SENDALON_EXCEPTION(ERangeError, Exception);
// A whole-number result beyond the range of its type.
SENDALON_EXCEPTION(EIntOverflow, Exception);

// Switches and booleans.
QString BoolToOnOff(bool iValue);
QString BoolToTrueFalse(bool iValue);
// "on", "true" and "1" are true, "off", "false" and "0" false, in any letter case; anything
// else (also " on" or "yes") gives iDefault.
bool OnOffToBoolDef(const QString& iText, bool iDefault);
// A boolean that arrived as a byte: any non-zero byte is true.
bool NormalizeBoolean(std::uint8_t iValue);
int BoolToInt(bool iValue);

// Decimal numbers with either "." or "," as the decimal separator, whatever the locale: an
// optional sign, digits with at most one separator, an optional exponent, blanks around it.
// A text holding both separators, grouping, letters or a value beyond the type's range fails.
bool TryStrToDoubleAnySep(const QString& iText, double& oValue);
bool TryStrToExtendedAnySep(const QString& iText, long double& oValue);
bool TryStrToSingleAnySep(const QString& iText, float& oValue);
double StrToDoubleAnySepDef(const QString& iText, double iDefault);
long double StrToExtendedAnySepDef(const QString& iText, long double iDefault);
float StrToSingleAnySepDef(const QString& iText, float iDefault);
// EConvertError "Invalid floating point value: <text>" when the text does not read.
double StrToDoubleAnySep(const QString& iText);
float StrToSingleAnySep(const QString& iText);

// Fixed-point text with iDecimals decimals (limited to 0..100) and "." as separator under
// every locale; no grouping, no sign on a value that rounds to zero. The form numbers take in
// files and configuration. Infinities and NaN give "inf", "-inf" and "nan".
QString DoubleToStrDot(int iDecimals, double iValue);
QString ExtendedToStrDot(int iDecimals, long double iValue);
QString SingleToStrDot(int iDecimals, float iValue);

// iNewValue when rounding both values to a multiple of 10^iDigit (halves to even) gives two
// different results, else iOldValue: keeps a stored value that an edit did not visibly change.
// ERangeError for iDigit outside -20..20.
double KeepUnlessRoundedChanged(int iDigit, double iNewValue, double iOldValue);

// Whole numbers. A decimal text with an optional sign, or hexadecimal after "$" or "0x";
// blanks around it are allowed. False for anything else or a value beyond 64 bits.
bool TryStrToInt64(const QString& iText, std::int64_t& oValue);

// Decimal text padded with "0" to at least iMinLength characters; the sign stays in front of
// the zeros and counts towards the length ((3, -5) gives "-05").
QString IntToStrZeroPad(int iMinLength, std::int64_t iValue);
// The empty text when iValue equals iNoValue, else the decimal text.
QString IntToStrOrEmpty(std::int64_t iValue, std::int64_t iNoValue);
// 16 upper-case hexadecimal digits; negative values in two's complement.
QString Int64ToHex16(std::int64_t iValue);

// Each byte as two upper-case hexadecimal digits, the pairs separated by one blank.
QString ByteArrayToHexString(const QByteArray& iBytes);

// Standard Base64 (RFC 4648 alphabet, "=" padding), one line.
QString BytesToBase64(const QByteArray& iBytes);
// The decoded bytes; empty when the text is no Base64. Line breaks, blanks and missing
// padding are tolerated.
QByteArray Base64ToBytes(const QString& iText);
bool TryBase64ToBytes(const QString& iText, QByteArray& oBytes);

// Stored password values. A text of characters up to U+00FF is written as "base64:" and the
// Base64 of one byte per character, the form every reader understands; any other text as
// "base64utf8:" and the Base64 of its UTF-8 bytes, so no character is lost.
QString EncodeBase64Value(const QString& iText);
// Reads both markers (case-sensitive); any other text, and a marked text whose rest does not
// decode, is returned unchanged, so plain-text values stay readable.
QString DecodeBase64Value(const QString& iText);

// MD5 of the text's UTF-8 bytes as 32 lower-case hexadecimal digits.
QString MD5OfStringHex(const QString& iText);
// A new random GUID in registry form: "{" 8-4-4-4-12 upper-case hexadecimal digits "}".
QString CreateGUIDString();
bool SameGUID(const QUuid& iA, const QUuid& iB);

// Decibels. -200 dB is the silence floor and stands for a factor of 0.
inline constexpr float SILENCE_DB = -200.0f;
// 0 at or below the floor (and for NaN), else 10^(dB/20).
float DBToLinear(float iDB);
// The floor for a factor of 0 or less (and for NaN) and for anything quieter, else
// 20·log10(factor).
float LinearToDB(float iFactor);
// The fader law: a fader position (0 bottom, 1 top) as a level in dB by five straight
// segments meeting at 0.5 (-20 dB), 0.3 (-30 dB), 0.15 (-40 dB) and 0.03 (-60 dB). With a
// positive headroom the top of the fader reads +headroom dB.
float FaderCurvePositionToDB(float iHeadroom, float iPosition);
// The inverse of FaderCurvePositionToDB.
float FaderCurveDBToPosition(float iHeadroom, float iDB);
