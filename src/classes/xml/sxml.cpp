/*
 * Implements an XML document interface on libxml2 trees: documents, nodes, node lists and their
 * enumerators are thin reference-counted wrappers around raw libxml2 pointers. The tree sits in a
 * shared TSXMLContent, and each wrapper holds a reference to it and retains its node there, so the
 * pointers stay usable after the tree is changed or the document loads another one. Loading parses
 * into a new content that replaces the old one; nodes made before it go on with the old tree and
 * are refused by calls that link nodes into the new one. A created element is an orphan recorded
 * in the content until AppendChild or SetDocumentElement links it. Path queries run through
 * Evaluate and Select, using the prefixes set by SetSelectionNamespaces, and failures come out as
 * ESXMLError.
 */
#include "classes/xml/sxml.h"

#include "classes/xml/strings.h"
#include "classes/xml/sxml_content.h"

#include <QtCore/QFile>
#include <QtCore/QIODevice>
#include <QtCore/QSaveFile>
#include <QtCore/QVarLengthArray>

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

class TSXMLDocument;

// One prefix of the selection namespaces, kept as UTF-8 so that Evaluate can hand it to libxml2
// for each query without converting it again.
struct TNamespaceBinding {
    QByteArray fPrefix;
    QByteArray fUri;
};

// The DOM name of a node, also used to name nodes in error messages. Kinds without a name of their
// own get a "#" name, which CopyXMLElement relies on to tell them from named nodes.
QString NodeTypeName(xmlNodePtr iNode)
{
    switch (iNode->type) {
    case XML_TEXT_NODE: return QStringLiteral("#text");
    case XML_CDATA_SECTION_NODE: return QStringLiteral("#cdata-section");
    case XML_COMMENT_NODE: return QStringLiteral("#comment");
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return QStringLiteral("#document");
    case XML_DOCUMENT_FRAG_NODE: return QStringLiteral("#document-fragment");
    default: break;
    }
    // Attributes come here too, cast to xmlNodePtr: xmlAttr keeps its name and namespace at the
    // same places as xmlNode. An element made by NewElement from "p:x" has no namespace and holds
    // the whole "p:x" as its name, so it takes the last return.
    if (iNode->ns && iNode->ns->prefix)
        return SXMLString(iNode->ns->prefix) + QLatin1Char(':') + SXMLString(iNode->name);
    return SXMLString(iNode->name);
}

// Gives prefix:local as UTF-8, or the bare local name when the attribute has no prefixed
// namespace. GetAttributes builds its lines with it; lookups use HasQualifiedName instead.
QByteArray QualifiedName(const xmlAttr* iAttribute)
{
    QByteArray name(reinterpret_cast<const char*>(iAttribute->name));
    if (iAttribute->ns && iAttribute->ns->prefix)
        name = QByteArray(reinterpret_cast<const char*>(iAttribute->ns->prefix)) + ':' + name;
    return name;
}

// Whether the attribute's qualified name is iName, compared in place: a lookup runs for every
// attribute field of every object loaded or saved, and making each name first cost an allocation.
bool HasQualifiedName(const xmlAttr* iAttribute, const QByteArray& iName)
{
    const char* local = reinterpret_cast<const char*>(iAttribute->name);
    if (!iAttribute->ns || !iAttribute->ns->prefix)
        return iName == local;
    const char* prefix = reinterpret_cast<const char*>(iAttribute->ns->prefix);
    const qsizetype prefixLength = qsizetype(std::strlen(prefix));
    // The size test comes first because it guards both the index and the memcmp. For "a:bc" and
    // prefix "a" the length is 1, iName[1] is the colon, and "bc" is compared with the local name.
    return iName.size() > prefixLength && iName[prefixLength] == ':' && std::memcmp(iName.constData(), prefix, size_t(prefixLength)) == 0
           && QByteArrayView(iName).sliced(prefixLength + 1) == QByteArrayView(local);
}

// Joins the attribute's child nodes into one string, with entity references replaced by their
// text. libxml2 allocates that string, so it has to be freed here after the copy.
QString AttributeValue(xmlAttrPtr iAttribute)
{
    xmlChar* value = xmlNodeListGetString(iAttribute->doc, iAttribute->children, 1);
    QString result = SXMLString(value);
    xmlFree(value);
    // An attribute that is there but empty gives an empty string that is not null, which keeps it
    // apart from the null string GetAttribute returns for a missing one.
    return result.isNull() ? QString(QLatin1String("")) : result;
}

// The last names made valid on this thread (up to 256). Saving an object writes the same few dozen element
// and attribute names for every object of a long list; each was converted and checked again.
// The set is chosen by the characters, not by where they are: many callers pass a name made
// afresh for every object (a map's item and value tags), which a place chosen by address
// missed every time. Four names share a set, so that two names of one object that fall on the
// same set do not push each other out on every object. A slot answers only for a name of the
// same characters.
struct TValidNameSlot {
    // Name is the key, compared by characters; Bytes is the checked UTF-8 form that ValidNameRef
    // returns by reference. A slot not yet used has an empty Name.
    QString Name;
    QByteArray Bytes;
};

struct TValidNameSet {
    static constexpr int kWays = 4;
    std::array<TValidNameSlot, kWays> Slots;
    unsigned Next = 0;  // the slot to take for the next name not found
};

// Returns the UTF-8 form of a valid qualified name from the cache of this thread, checking and
// storing it on a miss. The reference points into a slot: it holds until that slot is taken for
// another name, which can happen after four further misses in the same set, so a caller that needs
// the bytes longer must copy them. iWhat serves the error message and is no part of the key.
const QByteArray& ValidNameRef(const QString& iName, const char* iWhat)
{
    // Six bits give 64 sets, and with four slots each that makes the 256 names. The shift by 64 -
    // 6 = 58 leaves an index from 0 to 63, so it cannot leave the array.
    constexpr int kSetBits = 6;
    thread_local std::array<TValidNameSet, std::size_t(1) << kSetBits> tSets;
    // FNV-1a over the UTF-16 units, mixed so that the top bits pick the set.
    std::uint64_t key = 0xCBF29CE484222325ull;
    for (const QChar c : iName)
        key = (key ^ c.unicode()) * 0x100000001B3ull;
    key *= 0x9E3779B97F4A7C15ull;
    TValidNameSet& set = tSets[std::size_t(key >> (64 - kSetBits))];
    // An empty name must not be looked up: it would match any unused slot, whose Name is empty as
    // well, and return empty bytes instead of reaching the error below.
    if (!iName.isEmpty())
        for (const TValidNameSlot& slot : set.Slots)
            if (slot.Name.size() == iName.size()
                && std::memcmp(slot.Name.constData(), iName.constData(), size_t(iName.size()) * sizeof(QChar)) == 0)
                return slot.Bytes;
    QByteArray name = SXMLText(iName);
    // The check throws before a slot is touched, so an invalid name is never stored and a hit
    // needs no second check.
    if (iName.isEmpty() || xmlValidateQName(SXMLChars(name), 0) != 0)
        throw ESXMLError(QStringLiteral("Invalid %1 name \"%2\"").arg(QLatin1String(iWhat), iName));
    TValidNameSlot& slot = set.Slots[set.Next];
    // Slots are replaced in turn, 0, 1, 2, 3 and then 0 again. A hit does not move the counter, so
    // a name in frequent use is replaced in its turn like the others.
    set.Next = (set.Next + 1) % TValidNameSet::kWays;
    // A copy of the characters: the name given may only borrow them (QString::fromRawData).
    slot.Name = QString(iName.constData(), iName.size());
    slot.Bytes = std::move(name);
    return slot.Bytes;
}

// Returns a copy that shares its data, for callers that hold the name while other names may be
// looked up; a slot taken over later does not change it.
QByteArray ValidName(const QString& iName, const char* iWhat)
{
    return ValidNameRef(iName, iWhat);
}

// Appends without libxml2's habit of merging a text node into its neighbour and freeing it:
// a wrapper may point at either of them.
void LinkLast(xmlNodePtr iParent, xmlNodePtr iChild)
{
    // iChild must already be unlinked, because its old neighbours are not repaired here, and it
    // must belong to the same libxml2 document, because its doc pointer is left as it is.
    iChild->parent = iParent;
    iChild->next = nullptr;
    iChild->prev = iParent->last;
    if (iParent->last)
        iParent->last->next = iChild;
    else
        iParent->children = iChild;
    iParent->last = iChild;
}

// The element is linked nowhere yet: the caller has to link it, register it as an orphan or free
// it. A prefix in iName is not resolved to a namespace but stays part of the name.
xmlNodePtr NewElement(xmlDocPtr iDoc, const QByteArray& iName)
{
    xmlNodePtr element = xmlNewDocNode(iDoc, nullptr, SXMLChars(iName), nullptr);
    if (!element)
        throw ESXMLError(QStringLiteral("Out of memory"));
    return element;
}

xmlNodePtr NewText(xmlDocPtr iDoc, const QString& iText)
{
    // xmlNewDocText takes the text literally; the content setters of libxml2 would read "&" as
    // the start of an entity reference.
    xmlNodePtr text = xmlNewDocText(iDoc, SXMLChars(SXMLText(iText)));
    if (!text)
        throw ESXMLError(QStringLiteral("Out of memory"));
    return text;
}

// ---------------------------------------------------------------------------------------------

class TSXMLDocument final : public TInterfacedObject, public virtual ISXMLDocument {
public:
    TSXMLDocument()
    {
        SXMLInitialize();
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        if (!doc)
            throw ESXMLError(QStringLiteral("Out of memory"));
        // Element and attribute names are kept once in a dictionary, as in a parsed document:
        // a document built to be saved repeats a few names many thousand times, and each would
        // otherwise be a copy of its own to make and to free.
        doc->dict = xmlDictCreate();
        // The document has no owner until TSXMLContent takes it at the end of the constructor, so
        // a failure before that point must free it here.
        if (!doc->dict) {
            xmlFreeDoc(doc);
            throw ESXMLError(QStringLiteral("Out of memory"));
        }
        SXMLMarkUTF8(doc);
        fContent = MakeRef<TSXMLContent>(doc);
    }

    const Ref<TSXMLContent>& Content() const noexcept { return fContent; }
    const std::vector<TNamespaceBinding>& Namespaces() const noexcept { return fNamespaces; }

    Ref<ISXMLNode> GetDocumentElement() override;
    void SetDocumentElement(ISXMLNode* iNode) override;
    Ref<ISXMLNode> CreateElement(const QString& iTagName) override;
    void AddProcessingInstructions(const QString& iName, const QString& iText) override;
    void SetSelectionNamespaces(const QString& iValue) override;
    QString GetXML(bool iIndent) override;
    void SetXML(const QString& iValue) override;
    QByteArray GetXMLUTF8(bool iIndent) override;
    void SetXMLUTF8(const QByteArray& iValue) override;
    void LoadFromFile(const QString& iFilename) override;
    void SaveToFile(const QString& iFilename, bool iIndent) override;
    void LoadFromStream(QIODevice* iStream) override;
    void SaveToStream(QIODevice* iStream, bool iIndent) override;

private:
    // Callers parse in the argument, so when the parser throws, this is never reached and the
    // present tree stays. The old content lives on as long as wrappers hold it.
    void Replace(xmlDocPtr iDoc) { fContent = MakeRef<TSXMLContent>(iDoc); }

    // The tree now shown by the document. OwnNode compares this pointer, not the document, to
    // decide whether a node may be linked into the tree.
    Ref<TSXMLContent> fContent;
    // Belongs to the document and not to the content, so the selection prefixes outlast a load.
    std::vector<TNamespaceBinding> fNamespaces;
};

// Wrapper of one libxml2 node. Several wrappers may stand for the same node, since each selection
// or list access makes a new one; compare Node() and not the wrappers to see whether two are the
// same.
class TSXMLNode final : public TInterfacedObject, public virtual ISXMLNode {
public:
    TSXMLNode(Ref<TSXMLDocument> iDocument, Ref<TSXMLContent> iContent, xmlNodePtr iNode)
        : fDocument(std::move(iDocument)), fContent(std::move(iContent)), fNode(iNode)
    {
        TSXMLContent::RetainNode(fNode);
    }
    // Pairs with RetainNode in the constructor. The body runs before the members are destroyed, so
    // fContent still holds the tree while the node is released.
    ~TSXMLNode() override { fContent->ReleaseNode(fNode); }

    xmlNodePtr Node() const noexcept { return fNode; }
    TSXMLContent* Content() const noexcept { return fContent.get(); }

    Ref<ISXMLDocument> GetOwnerDocument() override { return Ref<ISXMLDocument>(fDocument.get()); }
    QString GetNodeName() override
    {
        // Elements without a prefix, the common case, get their text from the content; prefixed
        // elements and other kinds of node go through NodeTypeName.
        if (fNode->type == XML_ELEMENT_NODE && !(fNode->ns && fNode->ns->prefix))
            return fContent->NameText(fNode->name);
        return NodeTypeName(fNode);
    }
    bool IsTextElement() override;
    QString GetNodeText() override;
    void SetNodeText(const QString& iValue) override;
    bool HasAttribute(const QString& iName) override;
    QString GetAttribute(const QString& iName) override;
    void SetAttribute(const QString& iName, const QString& iValue) override;
    void GetAttributes(IStrings* iResultList) override;
    Ref<ISXMLNodeList> GetChildNodes() override;
    Ref<ISXMLNode> AddChild(const QString& iName, const QString& iValue) override;
    // Like AddChild but without a wrapper for the new element, which spares an allocation when the
    // caller has no use for it.
    void AppendTextElement(const QString& iName, const QString& iValue) override { LinkTextElement(iName, iValue, "AddChild"); }
    void AppendChild(ISXMLNode* iNode) override;
    QString GetChildNodeText(const QString& iName, const QString& iDefault) override;
    bool TrySelectNode(const QString& iPath, Ref<ISXMLNode>& oNode) override;
    Ref<ISXMLNode> SelectNode(const QString& iPath) override;
    Ref<ISXMLNodeList> SelectNodes(const QString& iPath) override;
    QString GetXML(bool iIndent) override { return QString::fromUtf8(SXMLSaveNode(fNode, iIndent)); }

private:
    // Guards the methods that add children or attributes. iOperation is the name the error message
    // shows for the refused call.
    void RequireElement(const char* iOperation) const
    {
        if (fNode->type != XML_ELEMENT_NODE)
            throw ESXMLError(QStringLiteral("%1 needs an element; \"%2\" is not one")
                                 .arg(QLatin1String(iOperation), NodeTypeName(fNode)));
    }
    [[noreturn]] void NotSingleText() const
    {
        throw ESXMLError(QStringLiteral("Element \"%1\" does not contain a single text node").arg(NodeTypeName(fNode)));
    }
    xmlNodePtr LinkTextElement(const QString& iName, const QString& iValue, const char* iOperation);
    // The evaluated path; the caller frees it.
    xmlXPathObjectPtr Evaluate(const QString& iPath);
    std::vector<xmlNodePtr> Select(const QString& iPath, bool iFirstOnly);

    // Keeps the document alive for GetOwnerDocument and for the selection namespaces. The document
    // holds no wrappers in return, so no cycle of references arises.
    Ref<TSXMLDocument> fDocument;
    Ref<TSXMLContent> fContent;
    xmlNodePtr fNode;
};

// A snapshot taken when the list is made: nodes added to or removed from the tree later do not
// change its count or order. Each node is retained for the life of the list, so an entry stays
// usable even after it leaves the tree.
class TSXMLNodeList final : public TInterfacedObject, public virtual ISXMLNodeList {
public:
    TSXMLNodeList(Ref<TSXMLDocument> iDocument, Ref<TSXMLContent> iContent, const std::vector<xmlNodePtr>& iNodes)
        : fDocument(std::move(iDocument)), fContent(std::move(iContent)), fNodes(iNodes.begin(), iNodes.end())
    {
        for (xmlNodePtr node : fNodes)
            TSXMLContent::RetainNode(node);
    }
    // The children of iParent in document order.
    TSXMLNodeList(Ref<TSXMLDocument> iDocument, Ref<TSXMLContent> iContent, xmlNodePtr iParent)
        : fDocument(std::move(iDocument)), fContent(std::move(iContent))
    {
        // The children pointer of an entity reference leads to the entity's declaration in the
        // DTD, not to nodes of its own, so such a node is given an empty list.
        if (iParent->type != XML_ENTITY_REF_NODE)
            for (xmlNodePtr child = iParent->children; child; child = child->next) {
                TSXMLContent::RetainNode(child);
                fNodes.push_back(child);
            }
    }
    ~TSXMLNodeList() override
    {
        for (xmlNodePtr node : fNodes)
            fContent->ReleaseNode(node);
    }

    int GetCount() override { return int(fNodes.size()); }
    Ref<ISXMLNode> GetItem(int iIndex) override
    {
        // Indexes run from 0 to GetCount() - 1. The check is needed here because the array access
        // below makes none in a release build.
        if (iIndex < 0 || iIndex >= fNodes.size())
            throw ESXMLListIndexError(QStringLiteral("List index out of bounds (%1)").arg(iIndex));
        return MakeRef<TSXMLNode>(fDocument, fContent, fNodes[iIndex]);
    }
    Ref<ISXMLNodeListEnumerator> GetEnumerator() override;

private:
    Ref<TSXMLDocument> fDocument;
    Ref<TSXMLContent> fContent;
    // Most lists are an object's fields or an entry's few parts: they fit in place, and the
    // list of every element read costs one allocation instead of two.
    QVarLengthArray<xmlNodePtr, 16> fNodes;
};

Ref<ISXMLNodeListEnumerator> TSXMLNodeList::GetEnumerator()
{
    // The enumerator takes a counted reference to this list, so a loop may go on after the
    // caller's own reference is gone.
    return SXMLEnumerateNodeList(Ref<ISXMLNodeList>(this));
}

// The wrapper behind an interface, checked to belong to the same tree as iContent.
TSXMLNode* OwnNode(ISXMLNode* iNode, const TSXMLContent* iContent)
{
    // The cast gives null both for a null iNode and for another implementation of ISXMLNode, so
    // both end in the same error.
    auto* node = dynamic_cast<TSXMLNode*>(iNode);
    if (!node)
        throw ESXMLError(QStringLiteral("No node given"));
    if (node->Content() != iContent)
        throw ESXMLError(QStringLiteral("The node \"%1\" belongs to another document").arg(NodeTypeName(node->Node())));
    return node;
}

// ---------------------------------------------------------------------------------------------
// TSXMLDocument

Ref<ISXMLNode> TSXMLDocument::GetDocumentElement()
{
    // A document without an element, such as a new one, gives a null reference and not an error;
    // callers have to test for it.
    xmlNodePtr root = xmlDocGetRootElement(fContent->Doc());
    if (!root)
        return nullptr;
    return MakeRef<TSXMLNode>(Ref<TSXMLDocument>(this), fContent, root);
}

void TSXMLDocument::SetDocumentElement(ISXMLNode* iNode)
{
    // Takes a node of the present tree only: an element created before the last load belongs to
    // the former content and is refused.
    TSXMLNode* node = OwnNode(iNode, fContent.get());
    xmlNodePtr element = node->Node();
    if (element->type != XML_ELEMENT_NODE)
        throw ESXMLError(QStringLiteral("Only an element can be the document element, not \"%1\"").arg(NodeTypeName(element)));
    xmlDocPtr doc = fContent->Doc();
    if (xmlDocGetRootElement(doc) == element)
        return;
    // Must be read before the element is moved, because xmlDocSetRootElement unlinks it from its
    // parent. A new orphan has no parent and gives false.
    const bool wasInTree = element->parent && element->parent->type == XML_ELEMENT_NODE;
    // The document tree is about to own the element, so it has to leave the orphans first. The
    // replaced root goes to Discard instead of being freed here, since wrappers may still point
    // into it.
    fContent->RemoveOrphan(element);
    if (xmlNodePtr old = xmlDocSetRootElement(doc, element))
        fContent->Discard(old);
    // Namespaces the element used from its old ancestors are declared on the moved subtree, as
    // those ancestors no longer stand above it.
    if (wasInTree)
        xmlReconciliateNs(doc, element);
}

Ref<ISXMLNode> TSXMLDocument::CreateElement(const QString& iTagName)
{
    xmlNodePtr element = NewElement(fContent->Doc(), ValidName(iTagName, "element"));
    // Nothing in the tree points to the new element yet. Recording it as an orphan lets the
    // content account for it until it is linked, or if it never is.
    fContent->AddOrphan(element);
    return MakeRef<TSXMLNode>(Ref<TSXMLDocument>(this), fContent, element);
}

void TSXMLDocument::AddProcessingInstructions(const QString& iName, const QString& iText)
{
    const QByteArray target = SXMLText(iName);
    // A target is a name without a colon, and "xml" in any mix of case is reserved for the
    // declaration, so "XML" is refused too.
    if (iName.isEmpty() || xmlValidateNCName(SXMLChars(target), 0) != 0
        || iName.compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0)
        throw ESXMLError(QStringLiteral("Invalid processing instruction target \"%1\"").arg(iName));
    // This sequence would end the instruction early, and the rest of the text would be read as
    // markup.
    if (iText.contains(QLatin1String("?>")))
        throw ESXMLError(QStringLiteral("A processing instruction cannot contain \"?>\""));
    xmlDocPtr doc = fContent->Doc();
    xmlNodePtr instruction = xmlNewDocPI(doc, SXMLChars(target), SXMLChars(SXMLText(iText)));
    if (!instruction)
        throw ESXMLError(QStringLiteral("Out of memory"));
    // The document can be cast to a node because libxml2 gives both the same leading fields, among
    // them children and last. The instruction goes after what the document already holds: to stand
    // before the root element it must be added before SetDocumentElement.
    LinkLast(reinterpret_cast<xmlNodePtr>(doc), instruction);
}

// Replaces all earlier bindings; an empty text clears them. The new ones are gathered in a local
// vector and moved in at the end, so a malformed text throws and leaves the former set in force.
void TSXMLDocument::SetSelectionNamespaces(const QString& iValue)
{
    // xmlns:p="uri" or xmlns:p='uri', separated by white space.
    std::vector<TNamespaceBinding> bindings;
    const QString text = iValue.trimmed();
    qsizetype pos = 0;
    // Throws each time it is called; the code after each call counts on that, for instance when it
    // uses equals or close as a valid position.
    auto fail = [&] {
        throw ESXMLError(QStringLiteral("Invalid selection namespaces \"%1\"").arg(iValue));
    };
    while (pos < text.size()) {
        if (text[pos].isSpace()) {
            ++pos;
            continue;
        }
        if (!QStringView(text).mid(pos).startsWith(QLatin1String("xmlns")))
            fail();
        // For xmlns:a="u" this moves to 5, the colon; the prefix starts at 6, the equals sign is
        // at 7 and the quotes are at 8 and 10. The URI is then mid(9, 1), and reading goes on at
        // 11.
        pos += 5;
        // A default namespace is accepted and has no effect: XPath 1.0 names without a prefix
        // are always in no namespace.
        const bool isDefault = pos < text.size() && text[pos] != QLatin1Char(':');
        // When the text ends right after "xmlns", pos moves one past the end, the search for the
        // equals sign finds nothing, and the declaration is refused.
        if (!isDefault)
            ++pos;
        const qsizetype equals = text.indexOf(QLatin1Char('='), pos);
        if (equals < 0)
            fail();
        const QString prefix = text.mid(pos, equals - pos).trimmed();
        pos = equals + 1;
        while (pos < text.size() && text[pos].isSpace())
            ++pos;
        if (pos >= text.size() || (text[pos] != QLatin1Char('"') && text[pos] != QLatin1Char('\'')))
            fail();
        const QChar quote = text[pos];
        const qsizetype close = text.indexOf(quote, pos + 1);
        if (close < 0)
            fail();
        const QByteArray prefixBytes = prefix.toUtf8();
        // In the default form nothing may stand between "xmlns" and the equals sign, so
        // xmlnsfoo="u" is refused here and not taken for a default namespace.
        const bool validPrefix = isDefault ? prefix.isEmpty()
                                           : !prefix.isEmpty() && xmlValidateNCName(SXMLChars(prefixBytes), 0) == 0;
        if (!validPrefix)
            fail();
        if (!isDefault)
            bindings.push_back({prefixBytes, text.mid(pos + 1, close - pos - 1).toUtf8()});
        pos = close + 1;
    }
    fNamespaces = std::move(bindings);
}

// Gives the document element alone, without instructions or comments around it, and a null string
// when there is no element. GetXMLUTF8 passes the whole document to the writer instead.
QString TSXMLDocument::GetXML(bool iIndent)
{
    xmlNodePtr root = xmlDocGetRootElement(fContent->Doc());
    return root ? QString::fromUtf8(SXMLSaveNode(root, iIndent)) : QString();
}

void TSXMLDocument::SetXML(const QString& iValue)
{
    // The characters are now UTF-8 whatever encoding the XML declaration names, so the parser is
    // told the encoding. A leading U+FEFF has become the three bytes removed below.
    QByteArray bytes = iValue.toUtf8();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    Replace(SXMLParse(bytes, "UTF-8", QString()));
}

QByteArray TSXMLDocument::GetXMLUTF8(bool iIndent)
{
    return SXMLSaveDocument(fContent->Doc(), iIndent);
}

void TSXMLDocument::SetXMLUTF8(const QByteArray& iValue)
{
    // No encoding is passed here, unlike in SetXML: these are raw bytes whose encoding the caller
    // has not stated.
    Replace(SXMLParse(iValue, nullptr, QString()));
}

void TSXMLDocument::LoadFromFile(const QString& iFilename)
{
    QFile file(iFilename);
    if (!file.open(QIODevice::ReadOnly))
        throw ESXMLError(QStringLiteral("Cannot open file \"%1\": %2").arg(iFilename, file.errorString()));
    const QByteArray data = file.readAll();
    // readAll returns what it got before a failure, so the error state must be checked or a file
    // cut short would go to the parser.
    if (file.error() != QFileDevice::NoError)
        throw ESXMLError(QStringLiteral("Cannot read file \"%1\": %2").arg(iFilename, file.errorString()));
    Replace(SXMLParse(data, nullptr, iFilename));
}

// QSaveFile writes to a temporary file and puts it in place in commit. An exception before that
// destroys the object, which drops the temporary file and leaves the target as it was.
void TSXMLDocument::SaveToFile(const QString& iFilename, bool iIndent)
{
    QSaveFile file(iFilename);
    if (!file.open(QIODevice::WriteOnly))
        throw ESXMLError(QStringLiteral("Cannot create file \"%1\": %2").arg(iFilename, file.errorString()));
    // Written as it is made; the old file stays until the whole new one is there.
    SXMLSaveDocumentTo(fContent->Doc(), iIndent, &file, QStringLiteral("file \"%1\"").arg(iFilename));
    // A write error of the last buffered bytes shows only in flush: commit alone would not see it.
    if (!file.flush() || !file.commit())
        throw ESXMLError(QStringLiteral("Cannot write file \"%1\": %2").arg(iFilename, file.errorString()));
}

void TSXMLDocument::LoadFromStream(QIODevice* iStream)
{
    // Reads from the present position of the stream to its end; the caller sets the position and
    // keeps ownership of the stream.
    if (!iStream || !iStream->isReadable())
        throw ESXMLError(QStringLiteral("The stream cannot be read"));
    Replace(SXMLParse(iStream->readAll(), nullptr, QString()));
}

void TSXMLDocument::SaveToStream(QIODevice* iStream, bool iIndent)
{
    if (!iStream || !iStream->isWritable())
        throw ESXMLError(QStringLiteral("The stream cannot be written"));
    SXMLSaveDocumentTo(fContent->Doc(), iIndent, iStream, QStringLiteral("the stream"));
}

// ---------------------------------------------------------------------------------------------
// TSXMLNode

bool TSXMLNode::IsTextElement()
{
    // True for exactly one child that is plain text. An empty element and one holding a CDATA
    // section give false, although GetNodeText can read both.
    return fNode->type == XML_ELEMENT_NODE && fNode->children && !fNode->children->next
           && fNode->children->type == XML_TEXT_NODE;
}

QString TSXMLNode::GetNodeText()
{
    switch (fNode->type) {
    case XML_ELEMENT_NODE: {
        xmlNodePtr child = fNode->children;
        if (!child)
            return QLatin1String("");
        // Refuses mixed content, child elements and text split over several nodes, rather than
        // returning just a part of the text.
        if (child->next || (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE))
            NotSingleText();
        return SXMLString(child->content);
    }
    case XML_ATTRIBUTE_NODE:
        return AttributeValue(reinterpret_cast<xmlAttrPtr>(fNode));
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return fNode->content ? SXMLString(fNode->content) : QString(QLatin1String(""));
    default:
        return QLatin1String("");
    }
}

void TSXMLNode::SetNodeText(const QString& iValue)
{
    switch (fNode->type) {
    case XML_ELEMENT_NODE: {
        xmlNodePtr child = fNode->children;
        if (!child) {
            // An empty element has no text node to change, so one is made and linked. It is made
            // even for an empty value, after which IsTextElement is true.
            LinkLast(fNode, NewText(fNode->doc, iValue));
            return;
        }
        if (child->next || (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE))
            NotSingleText();
        // In place: the text node stays the same node, so wrappers of it stay valid.
        xmlNodeSetContent(child, SXMLChars(SXMLText(iValue)));
        return;
    }
    case XML_ATTRIBUTE_NODE: {
        auto* attribute = reinterpret_cast<xmlAttrPtr>(fNode);
        // Namespace and local name are those of this attribute, so libxml2 finds it again and
        // replaces its value in place; fNode stays valid.
        xmlSetNsProp(attribute->parent, attribute->ns, attribute->name, SXMLChars(SXMLText(iValue)));
        return;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        // For these kinds of node libxml2 stores the string as it stands, so "&" needs no
        // escaping. It looks for entity references when the node is an element or an attribute,
        // and neither comes here.
        xmlNodeSetContent(fNode, SXMLChars(SXMLText(iValue)));
        return;
    default:
        throw ESXMLError(QStringLiteral("The node \"%1\" has no text to set").arg(NodeTypeName(fNode)));
    }
}

namespace {

// Namespace declarations count as attributes, as in the DOM: xmlns and xmlns:prefix.
xmlNsPtr FindDeclaration(xmlNodePtr iElement, const QByteArray& iName)
{
    // Looks at the declarations written on this element alone, not at those in force from its
    // ancestors. For "xmlns:p" the part after the sixth character, "p", is compared with the
    // prefixes.
    if (iName == "xmlns") {
        for (xmlNsPtr ns = iElement->nsDef; ns; ns = ns->next)
            if (!ns->prefix)
                return ns;
    } else if (iName.startsWith("xmlns:")) {
        const QByteArray prefix = iName.mid(6);
        for (xmlNsPtr ns = iElement->nsDef; ns; ns = ns->next)
            if (ns->prefix && prefix == reinterpret_cast<const char*>(ns->prefix))
                return ns;
    }
    return nullptr;
}

// Matches the prefix as written, not the namespace URI: two prefixes bound to the same URI are
// different names here.
xmlAttrPtr FindAttribute(xmlNodePtr iElement, const QByteArray& iName)
{
    for (xmlAttrPtr attribute = iElement->properties; attribute; attribute = attribute->next)
        if (HasQualifiedName(attribute, iName))
            return attribute;
    return nullptr;
}

} // namespace

bool TSXMLNode::HasAttribute(const QString& iName)
{
    if (fNode->type != XML_ELEMENT_NODE)
        return false;
    // The name is converted but not checked: an invalid one matches nothing and gives false, where
    // SetAttribute would throw.
    const QByteArray name = iName.toUtf8();
    return FindAttribute(fNode, name) || FindDeclaration(fNode, name);
}

// A null string means that the node is not an element or has no such attribute or declaration.
// Attributes are searched before declarations.
QString TSXMLNode::GetAttribute(const QString& iName)
{
    if (fNode->type != XML_ELEMENT_NODE)
        return QString();
    const QByteArray name = iName.toUtf8();
    if (xmlAttrPtr attribute = FindAttribute(fNode, name))
        return AttributeValue(attribute);
    if (xmlNsPtr ns = FindDeclaration(fNode, name))
        return SXMLString(ns->href);
    return QString();
}

void TSXMLNode::SetAttribute(const QString& iName, const QString& iValue)
{
    RequireElement("SetAttribute");
    const QByteArray name = ValidName(iName, "attribute");
    const QByteArray value = SXMLText(iValue);
    xmlAttrPtr done = nullptr;
    // An existing attribute is set through its own namespace and local name, so its value is
    // replaced and no second attribute appears. For a new one, xmlSetProp binds a prefix that is
    // declared in scope and otherwise keeps the whole name.
    if (xmlAttrPtr attribute = FindAttribute(fNode, name))
        done = xmlSetNsProp(fNode, attribute->ns, attribute->name, SXMLChars(value));
    else
        done = xmlSetProp(fNode, SXMLChars(name), SXMLChars(value));
    if (!done)
        throw ESXMLError(QStringLiteral("Cannot set the attribute \"%1\"").arg(iName));
}

// Fills the list with name=value lines, namespace declarations first, leaving out those with an
// empty value. The list is cleared for other kinds of node too, so no old lines remain.
void TSXMLNode::GetAttributes(IStrings* iResultList)
{
    if (!iResultList)
        return;
    iResultList->BeginWrite();
    try {
        iResultList->Clear();
        if (fNode->type == XML_ELEMENT_NODE) {
            for (xmlNsPtr ns = fNode->nsDef; ns; ns = ns->next) {
                const QString value = SXMLString(ns->href);
                if (value.isEmpty())
                    continue;
                const QString name = ns->prefix ? QStringLiteral("xmlns:") + SXMLString(ns->prefix) : QStringLiteral("xmlns");
                iResultList->Add(name + QLatin1Char('=') + value);
            }
            for (xmlAttrPtr attribute = fNode->properties; attribute; attribute = attribute->next) {
                const QString value = AttributeValue(attribute);
                if (!value.isEmpty())
                    iResultList->Add(QString::fromUtf8(QualifiedName(attribute)) + QLatin1Char('=') + value);
            }
        }
    } catch (...) {
        // Each BeginWrite needs its EndWrite, so the pair is closed here before the exception goes
        // on.
        iResultList->EndWrite();
        throw;
    }
    iResultList->EndWrite();
}

Ref<ISXMLNodeList> TSXMLNode::GetChildNodes()
{
    return MakeRef<TSXMLNodeList>(fDocument, fContent, fNode);
}

// Shared by AddChild and AppendTextElement. The element is completed with its text before it is
// linked to fNode, so a failure on the way leaves the tree unchanged.
xmlNodePtr TSXMLNode::LinkTextElement(const QString& iName, const QString& iValue, const char* iOperation)
{
    RequireElement(iOperation);
    xmlNodePtr element = NewElement(fNode->doc, ValidName(iName, "element"));
    xmlNodePtr text = nullptr;
    try {
        text = NewText(fNode->doc, iValue);
    } catch (...) {
        // The element has no parent and is not recorded as an orphan, so nothing else would free
        // it.
        xmlFreeNode(element);
        throw;
    }
    LinkLast(element, text);
    LinkLast(fNode, element);
    return element;
}

Ref<ISXMLNode> TSXMLNode::AddChild(const QString& iName, const QString& iValue)
{
    return MakeRef<TSXMLNode>(fDocument, fContent, LinkTextElement(iName, iValue, "AddChild"));
}

// Moves the node, it does not copy it: a child that already has a parent is taken from there, and
// wrappers of it go on pointing to the same node.
void TSXMLNode::AppendChild(ISXMLNode* iNode)
{
    RequireElement("AppendChild");
    TSXMLNode* node = OwnNode(iNode, fContent.get());
    xmlNodePtr child = node->Node();
    switch (child->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        break;
    default:
        throw ESXMLError(QStringLiteral("The node \"%1\" cannot be appended").arg(NodeTypeName(child)));
    }
    // Starting at fNode itself also catches an element appended to itself. Without this walk the
    // parent links would form a ring, and the subtree would hang from nothing but itself.
    for (xmlNodePtr ancestor = fNode; ancestor; ancestor = ancestor->parent)
        if (ancestor == child)
            throw ESXMLError(QStringLiteral("The element \"%1\" cannot be appended to itself or to one of its descendants")
                                 .arg(NodeTypeName(child)));
    // Read before xmlUnlinkNode, which clears the parent.
    const bool wasInTree = child->parent && child->parent->type == XML_ELEMENT_NODE;
    xmlUnlinkNode(child);
    fContent->RemoveOrphan(child);
    LinkLast(fNode, child);
    // Namespaces the moved subtree used from its old ancestors must be declared anew, or the
    // saved text would lose them.
    if (wasInTree && child->type == XML_ELEMENT_NODE)
        xmlReconciliateNs(fNode->doc, child);
}

QString TSXMLNode::GetChildNodeText(const QString& iName, const QString& iDefault)
{
    // The name is evaluated as an XPath expression, so "a/b" reaches a grandchild. The default
    // stands for a missing node only: an empty element gives an empty string, and one with mixed
    // content throws.
    Ref<ISXMLNode> node = SelectNode(iName);
    return node ? node->GetNodeText() : iDefault;
}

namespace {

struct TXPathError {
    QString fMessage;
};

void CaptureXPathError(void* iUserData, xmlErrorPtr iError)
{
    auto* error = static_cast<TXPathError*>(iUserData);
    // Keeps the first message, which names the cause; later ones of the same evaluation are
    // ignored. An error without text still leaves a message, because Evaluate takes an empty one
    // to mean that no error was reported.
    if (error && iError && error->fMessage.isEmpty())
        error->fMessage = QString::fromUtf8(iError->message ? iError->message : "unknown error").trimmed();
}

} // namespace

xmlXPathObjectPtr TSXMLNode::Evaluate(const QString& iPath)
{
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> context(xmlXPathNewContext(fNode->doc),
                                                                          xmlXPathFreeContext);
    if (!context)
        throw ESXMLError(QStringLiteral("Out of memory"));
    TXPathError error;
    // Errors go to the local record and not to libxml2's general handler. The record outlives the
    // evaluation, which is the time in which the pointer is used.
    context->error = CaptureXPathError;
    context->userData = &error;
    // Relative paths start at this node; an absolute path such as "/a" starts at the root of its
    // document.
    context->node = fNode;
    for (const TNamespaceBinding& binding : fDocument->Namespaces())
        xmlXPathRegisterNs(context.get(), SXMLChars(binding.fPrefix), SXMLChars(binding.fUri));
    const QByteArray path = SXMLText(iPath);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(SXMLChars(path), context.get());
    // A reported error counts even when a result came back. xmlXPathFreeObject accepts null, so
    // one branch serves both cases.
    if (!result || !error.fMessage.isEmpty()) {
        xmlXPathFreeObject(result);
        throw ESXMLError(QStringLiteral("Invalid XPath expression \"%1\": %2")
                             .arg(iPath, error.fMessage.isEmpty() ? QStringLiteral("evaluation failed") : error.fMessage));
    }
    // An expression such as count(*) is valid but yields a number; it is refused because Select
    // reads a node set.
    if (result->type != XPATH_NODESET) {
        xmlXPathFreeObject(result);
        throw ESXMLError(QStringLiteral("The XPath expression \"%1\" does not select nodes").arg(iPath));
    }
    return result;
}

// Returns bare pointers that are not retained, so callers wrap them at once, before the tree can
// change. Freeing the result frees the set but not the tree nodes in it.
std::vector<xmlNodePtr> TSXMLNode::Select(const QString& iPath, bool iFirstOnly)
{
    xmlXPathObjectPtr result = Evaluate(iPath);
    std::vector<xmlNodePtr> nodes;
    // libxml2 may give a null set when nothing matches; the vector then stays empty, which is no
    // error.
    if (xmlNodeSetPtr set = result->nodesetval) {
        nodes.reserve(iFirstOnly ? 1 : size_t(set->nodeNr));
        for (int i = 0; i < set->nodeNr; ++i) {
            // Namespace nodes are copies that die with the result; the DOM has no such nodes.
            if (set->nodeTab[i]->type == XML_NAMESPACE_DECL)
                continue;
            nodes.push_back(set->nodeTab[i]);
            if (iFirstOnly)
                break;
        }
    }
    xmlXPathFreeObject(result);
    return nodes;
}

// Leaves oNode as it was when nothing matches; SelectNode turns that into a null reference by
// starting with an empty one. An invalid path throws here as well, in spite of the bool result.
bool TSXMLNode::TrySelectNode(const QString& iPath, Ref<ISXMLNode>& oNode)
{
    std::vector<xmlNodePtr> nodes = Select(iPath, true);
    if (nodes.empty())
        return false;
    oNode = MakeRef<TSXMLNode>(fDocument, fContent, nodes.front());
    return true;
}

Ref<ISXMLNode> TSXMLNode::SelectNode(const QString& iPath)
{
    Ref<ISXMLNode> node;
    TrySelectNode(iPath, node);
    return node;
}

Ref<ISXMLNodeList> TSXMLNode::SelectNodes(const QString& iPath)
{
    return MakeRef<TSXMLNodeList>(fDocument, fContent, Select(iPath, false));
}

} // namespace

// ---------------------------------------------------------------------------------------------

namespace {

// Steps through a list by its interface, so it works for other ISXMLNodeList implementations than
// the one above, and holds the list for as long as it lives.
class TSXMLNodeListEnumerator final : public TInterfacedObject, public virtual ISXMLNodeListEnumerator {
public:
    explicit TSXMLNodeListEnumerator(Ref<ISXMLNodeList> iList) : fList(std::move(iList)) {}

    Ref<ISXMLNode> GetCurrent() override { return fList->GetItem(fIndex); }
    bool MoveNext() override { return ++fIndex < fList->GetCount(); }

private:
    Ref<ISXMLNodeList> fList;
    // Stands before the first item, so MoveNext has to be called before the first GetCurrent. With
    // two items it returns true at 0 and 1 and false at 2.
    int fIndex = -1;
};

} // namespace

Ref<ISXMLNodeListEnumerator> SXMLEnumerateNodeList(Ref<ISXMLNodeList> iList)
{
    return MakeRef<TSXMLNodeListEnumerator>(std::move(iList));
}

Ref<ISXMLDocument> CreateXMLDoc()
{
    return MakeRef<TSXMLDocument>();
}

QByteArray SXMLValidName(const QString& iName, const char* iWhat)
{
    return ValidName(iName, iWhat);
}

// The reference points into the cache of the calling thread: use it at once on that thread, or
// take SXMLValidName for a copy to keep.
const QByteArray& SXMLValidNameRef(const QString& iName, const char* iWhat)
{
    return ValidNameRef(iName, iWhat);
}

// Builds a copy in iDocument, which may be another document than the source's; that is why nodes
// are made anew and not moved. The copy is not linked anywhere: the caller attaches it with
// AppendChild or SetDocumentElement.
Ref<ISXMLNode> CopyXMLElement(ISXMLDocument& iDocument, ISXMLNode& iSource)
{
    Ref<ISXMLNode> element = iDocument.CreateElement(iSource.GetNodeName());
    Ref<TStringsAdapter> attributes(new TStringsAdapter());
    iSource.GetAttributes(attributes.get());
    for (int i = 0; i < attributes->GetCount(); ++i)
        element->SetAttribute(attributes->GetName(i), attributes->GetValueFromIndex(i));
    // A lone text node is copied as text here, because the loop over the children below passes
    // over text nodes.
    if (iSource.IsTextElement()) {
        element->SetNodeText(iSource.GetNodeText());
        return element;
    }
    Ref<ISXMLNodeList> children = iSource.GetChildNodes();
    for (int i = 0; i < children->GetCount(); ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        // Names starting with "#" are those of text, CDATA sections and comments, which are left
        // out, so text standing between elements is not carried over. Each child is copied with
        // its whole subtree before it is appended.
        if (!child->GetNodeName().startsWith(u'#'))
            element->AppendChild(CopyXMLElement(iDocument, *child).get());
    }
    return element;
}

// When the text cannot be parsed, the exception passes through and the new document is dropped
// with its last reference; a caller never gets a half-loaded one.
Ref<ISXMLDocument> CreateXMLDocFromXML(const QString& iXML)
{
    Ref<ISXMLDocument> document = CreateXMLDoc();
    document->SetXML(iXML);
    return document;
}

Ref<ISXMLDocument> CreateXMLDocFromFile(const QString& iFilename)
{
    Ref<ISXMLDocument> document = CreateXMLDoc();
    document->LoadFromFile(iFilename);
    return document;
}
