#pragma once
// Property-list XML (as music libraries of other programs export it) as a document tree, and
// two small helpers between JSON texts, document trees and string lists.
#include "classes/system/exception.h"
#include "classes/model/interface.h"

#include <QtCore/QString>

class ISXMLNode;
class IStrings;
class IPersistentArray;
class IPersistentObject;
class IPersistentStorage;

// An element a property list may not hold where it stands.
SENDALON_EXCEPTION(EPropertyListError, Exception);

// Converts one property-list element and everything below it:
//   string, date, data  → string node with the element's text unchanged
//   integer, real       → number node (the text read with "." as decimal separator)
//   true, false         → boolean node
//   array               → array node of the converted children, in order
//   dict                → object node of the key/value pairs, a trailing lone child ignored
// Comments are skipped. EPropertyListError "Invalid node name: <name>" for any other element
// and "Invalid node name in dict: <name>" for a pair not led by a "key" element; EConvertError
// for a number that does not read. Nothing of a partly converted tree is returned.
Ref<IPersistentStorage> PlistNodeToPersistentStorage(ISXMLNode* iNode);

// The JSON text as an array; the empty text gives a new empty array. The JSON reader's error
// for a text that does not parse, EPersistentCastError for a value that is no array.
Ref<IPersistentArray> JSONToPersistentArray(const QString& iText);
// The member names of the object in member order, as a new string list (empty for none).
Ref<IStrings> GetPersistentObjectNames(IPersistentObject* iObject);
