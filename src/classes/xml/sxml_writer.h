#pragma once
// A document that is only built and saved: elements, attributes and texts are kept in a few flat
// arrays instead of a libxml2 tree and written straight from them, byte for byte as a document of
// CreateXMLDoc with the same content saves. Saving a long list built one libxml2 node, text and
// attribute for every field of every object and freed them all again, and that allocation was
// most of the cost of a save.
//
// What it holds can be read back as from any document (names, attributes, texts, children,
// selection of children by a plain element name). Whatever it does not do (XPath beyond a plain
// name, parsing, processing instructions, namespaces for selections) fails with ESXMLError and
// marks the document refused: a caller that built it can then build the same content again in a
// CreateXMLDoc document, which does everything.
#include "classes/xml/sxml.h"

class ISXMLWriteDocument : public virtual ISXMLDocument {
public:
    // Whether an operation it does not do was asked of the document or one of its nodes.
    virtual bool Refused() = 0;
};

Ref<ISXMLWriteDocument> CreateXMLWriteDoc();
