#pragma once
// Writing a document tree as JSON text.
//
// Four forms: compact or indented (two spaces a level, CR LF line ends, no line end after the
// last line), plain or escaped strings (escaped text is pure ASCII). The compact escaped form is
// the one content hashes are taken over, so every character here is fixed. Numbers are written
// with 15 significant digits, always with a point or an exponent; infinities and NaN, which
// JSON cannot carry, are written as null.
#include <QtCore/QByteArray>
#include <QtCore/QString>

class IPersistentStorage;
class QIODevice;

QString PersistentStorageToJSON(const IPersistentStorage& iStorage, bool iIndent, bool iEscape);
// The escaped form as UTF-8 bytes (pure ASCII), built directly without a UTF-16 step.
QByteArray PersistentStorageToJSONUtf8(const IPersistentStorage& iStorage, bool iIndent);
// Writes the indented escaped form at the device's current position. EPersistentFileError when
// the device refuses the write.
void SavePersistentStorageToStream(const IPersistentStorage& iStorage, QIODevice& iStream);

// The JSON text of one number (3 gives "3.0", 1e15 gives "1E15", NaN gives "null").
QString FormatJSONNumber(double iValue);
// The general 15-digit form with the given decimal separator and without the appended ".0":
// the text a number member gives as a string. Infinities and NaN give "INF", "-INF", "NAN".
QString FormatGeneralNumber(double iValue, const QString& iDecimalSeparator);
