#pragma once
// The XML document wrapper: every XML text, file and stream the system reads or writes.
//
// A document holds one parsed tree; nodes and node lists taken from it are small wrappers.
// Every node or list keeps its document alive, so a node may outlive the last reference the
// caller holds to the document. Every node handed out is a fresh wrapper: two wrappers of the
// same element are different objects.
//
// Loading drops text nodes that hold only white space (unless xml:space="preserve" says
// otherwise), expands the document's own internal entities within a fixed budget, never reads
// external entities or DTDs and never touches the network.
//
// A document and its nodes are used by one thread at a time; documents may be created on any
// thread.
#include "classes/system/exception.h"
#include "classes/model/interface.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

class QIODevice;
class IStrings;
class ISXMLNode;
class ISXMLNodeList;
class ISXMLNodeListEnumerator;

// Parse errors, file errors, invalid names and paths, misuse of nodes.
SENDALON_EXCEPTION(ESXMLError, Exception);
// "List index out of bounds (%d)" of a node list.
SENDALON_EXCEPTION(ESXMLListIndexError, ESXMLError);

class ISXMLDocument : public virtual IInterface {
public:
    // The root element, or absent when the document has none.
    virtual Ref<ISXMLNode> GetDocumentElement() = 0;
    // Makes the element the root, replacing an earlier root. The element must belong to this
    // document.
    virtual void SetDocumentElement(ISXMLNode* iNode) = 0;
    // A new element of that name (no namespace), belonging to this document and placed nowhere.
    virtual Ref<ISXMLNode> CreateElement(const QString& iTagName) = 0;
    // Appends a processing instruction after the top-level nodes already there.
    virtual void AddProcessingInstructions(const QString& iName, const QString& iText) = 0;
    // Namespace bindings for later selections: declarations in attribute syntax separated by
    // white space, e.g. xmlns:a="urn:a" xmlns:b="urn:b". A default declaration (xmlns="...") is
    // accepted and ignored, as XPath 1.0 has no default namespace. The empty text removes all
    // bindings.
    virtual void SetSelectionNamespaces(const QString& iValue) = 0;

    // The markup of the document element alone (no declaration, no processing instructions);
    // empty when there is no document element. Indented: two spaces a level, CR LF line ends.
    virtual QString GetXML(bool iIndent) = 0;
    // Replaces the whole content by parsing the text. On failure the content stays as it was.
    virtual void SetXML(const QString& iValue) = 0;
    // The save form: UTF-8 bytes that begin with the declaration (version and encoding "UTF-8").
    virtual QByteArray GetXMLUTF8(bool iIndent) = 0;
    // Replaces the content by parsing the bytes; the encoding comes from the byte-order mark or
    // the declaration.
    virtual void SetXMLUTF8(const QByteArray& iValue) = 0;
    virtual void LoadFromFile(const QString& iFilename) = 0;
    // Writes the save form through a temporary file in the same folder renamed over the old one.
    virtual void SaveToFile(const QString& iFilename, bool iIndent) = 0;
    // Parses the rest of the stream.
    virtual void LoadFromStream(QIODevice* iStream) = 0;
    // Writes the save form at the stream's position.
    virtual void SaveToStream(QIODevice* iStream, bool iIndent) = 0;
};

class ISXMLNode : public virtual IInterface {
public:
    virtual Ref<ISXMLDocument> GetOwnerDocument() = 0;
    // The qualified name; "#text", "#cdata-section", "#comment" and "#document" for those kinds.
    virtual QString GetNodeName() = 0;
    // An element whose only child is a text node (a CDATA section does not count).
    virtual bool IsTextElement() = 0;
    // The text of an element whose only child is text or CDATA, empty for an element without
    // children, the value of any other kind of node. An element with other content fails with
    // "Element "%s" does not contain a single text node".
    virtual QString GetNodeText() = 0;
    virtual void SetNodeText(const QString& iValue) = 0;

    virtual bool HasAttribute(const QString& iName) = 0;
    // The value, or the empty text when there is no such attribute.
    virtual QString GetAttribute(const QString& iName) = 0;
    virtual void SetAttribute(const QString& iName, const QString& iValue) = 0;
    // Clears the list, then sets name=value for each attribute in document order; attributes
    // with an empty value are left out.
    virtual void GetAttributes(IStrings* iResultList) = 0;

    // All child nodes in document order.
    virtual Ref<ISXMLNodeList> GetChildNodes() = 0;
    // A new element iName with the text iValue (also when empty) appended as the last child.
    virtual Ref<ISXMLNode> AddChild(const QString& iName, const QString& iValue) = 0;
    // The same for a caller that needs no handle on the new element: saving an object writes
    // most of its fields so, and a handle made and dropped for each cost more than the element.
    virtual void AppendTextElement(const QString& iName, const QString& iValue) = 0;
    // Appends the node as the last child, moving it when it has a parent. The node must belong to
    // the same document and must not be this node or one of its ancestors.
    virtual void AppendChild(ISXMLNode* iNode) = 0;
    // The text of SelectNode(iName), or iDefault when nothing matches.
    virtual QString GetChildNodeText(const QString& iName, const QString& iDefault) = 0;

    // XPath 1.0 relative to this node; prefixes resolve through the document's selection
    // namespaces. The first match in document order; oNode stays as it was when nothing matches.
    virtual bool TrySelectNode(const QString& iPath, Ref<ISXMLNode>& oNode) = 0;
    // The first match, or absent.
    virtual Ref<ISXMLNode> SelectNode(const QString& iPath) = 0;
    // All matches in document order; an empty list when nothing matches.
    virtual Ref<ISXMLNodeList> SelectNodes(const QString& iPath) = 0;

    // The markup of this node and everything below it.
    virtual QString GetXML(bool iIndent) = 0;
};

class ISXMLNodeList : public virtual IInterface {
public:
    virtual int GetCount() = 0;
    // 0-based; a new wrapper each time. ESXMLListIndexError outside the list.
    virtual Ref<ISXMLNode> GetItem(int iIndex) = 0;
    virtual Ref<ISXMLNodeListEnumerator> GetEnumerator() = 0;
};

class ISXMLNodeListEnumerator : public virtual IInterface {
public:
    virtual Ref<ISXMLNode> GetCurrent() = 0;
    virtual bool MoveNext() = 0;
};

// A copy of iSource (an element of another document) made in iDocument, not yet attached: name,
// attributes, text and child elements (comments and processing instructions are left out).
Ref<ISXMLNode> CopyXMLElement(ISXMLDocument& iDocument, ISXMLNode& iSource);

// A new empty document (version "1.0").
Ref<ISXMLDocument> CreateXMLDoc();
// A new document parsed from the text.
Ref<ISXMLDocument> CreateXMLDocFromXML(const QString& iXML);
// A new document loaded from the file.
Ref<ISXMLDocument> CreateXMLDocFromFile(const QString& iFilename);
