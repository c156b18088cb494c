#pragma once
// Reading JSON text into a document tree.
//
// The reader is strict: exactly one value, white space only around it, the standard escapes,
// JSON number syntax, lower-case literals, arrays and objects nested at most 512 deep. Raw
// control characters inside strings are taken as they stand. Of two members with the same name
// the later value wins and keeps the position of the first. Every refusal is EJSONParseError
// with the text "Unexpected JSON value class at line L, column C" (where the fault was found;
// both from 1, a column is one character); no partial tree is ever returned.
//
// Numbers too large for a double are refused, except the writer's 15-digit text of the largest
// double (and anything rounding to it), which reads as the largest double: whatever the writer
// writes, the reader reads.
#include "classes/json/document_tree.h"

#include <QtCore/QByteArrayView>

class QIODevice;

SENDALON_EXCEPTION(EJSONParseError, EPersistentStorageError);

// The deepest nesting of arrays and objects the reader accepts.
inline constexpr int JSON_MAX_DEPTH = 512;

Ref<IPersistentStorage> JSONToPersistentStorage(const QString& iJSON);
// The same from UTF-8 bytes (no byte-order mark expected), as files and network bodies carry it.
Ref<IPersistentStorage> JSONUtf8ToPersistentStorage(QByteArrayView iJSON);
// Reads the device from its current position to its end as UTF-8; a byte-order mark at that
// position is skipped. EPersistentFileError when the device cannot be read.
Ref<IPersistentStorage> LoadPersistentStorageFromStream(QIODevice& iStream);
// Reads a whole file as LoadPersistentStorageFromStream does. EPersistentFileError when the
// file cannot be opened.
Ref<IPersistentStorage> LoadPersistentStorageFromFile(const QString& iFileName);
