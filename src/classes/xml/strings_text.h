#pragma once
// Text forms of string lists: comma text, line text and text-file bytes.
#include "classes/xml/strings_list.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

// The comma text of the lines: lines holding a character up to U+0020, a comma or a quotation
// mark are quoted with inner quotation marks doubled; one empty line gives "".
QString CommaTextFromLines(const QStringList& iLines);
// The lines of a comma text. Commas and runs of characters up to U+0020 separate items; a
// trailing comma adds an empty item. A U+0000 ends the text.
QStringList LinesFromCommaText(const QString& iText);

// Every line followed by CR LF.
QString TextFromLines(const QStringList& iLines);
// The lines of a text split at CR LF, CR or LF; a final line break adds no empty line.
QStringList LinesFromText(const QString& iText);

// Decodes the bytes of a text file: a byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE;
// without one the bytes are UTF-8 when they are valid UTF-8, else Windows-1252. Behind a UTF-8
// mark, bytes that are not valid UTF-8 are read as Windows-1252 too (the encoding stays
// teUTF8BOM), so no byte becomes a replacement character.
QString DecodeText(const QByteArray& iBytes, TTextEncoding& oEncoding);
// Encodes a text for a file, with the byte-order mark the encoding has.
QByteArray EncodeText(const QString& iText, TTextEncoding iEncoding);
