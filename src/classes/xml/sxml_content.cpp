#include "classes/xml/sxml_content.h"

#include <QtCore/QIODevice>
#include <QtCore/QScopeGuard>

#include "classes/texts/text_encoding.h"
#include "classes/xml/sxml.h"

#include <libxml/dict.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>  // xmlStringTextNoenc
#include <libxml/xmlsave.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

void SXMLInitialize()
{
    // libxml2 wants its global set-up done once before threads use it; afterwards parsers on
    // different threads are independent.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// ---------------------------------------------------------------------------------------------
// Content and wrapper accounting

TSXMLContent::TSXMLContent(xmlDocPtr iDoc) : fDoc(iDoc) {}

TSXMLContent::~TSXMLContent()
{
    for (xmlNodePtr orphan : fOrphans)
        xmlFreeNode(orphan);
    xmlFreeDoc(fDoc);
}

QString TSXMLContent::NameText(const xmlChar* iName)
{
    if (!iName)
        return QString();
    if (!fDoc->dict || xmlDictOwns(fDoc->dict, iName) != 1)
        return SXMLString(iName);
    auto found = fNames.find(iName);
    if (found == fNames.end())
        found = fNames.emplace(iName, SXMLString(iName)).first;
    return found->second;
}

void TSXMLContent::AddOrphan(xmlNodePtr iNode)
{
    fOrphans.insert(iNode);
}

void TSXMLContent::Discard(xmlNodePtr iNode)
{
    if (HasWrappers(iNode)) {
        AddOrphan(iNode);
    } else {
        fOrphans.erase(iNode);
        xmlFreeNode(iNode);
    }
}

namespace {

std::intptr_t WrapperCount(const void* iNode) noexcept
{
    return reinterpret_cast<std::intptr_t>(static_cast<const xmlNode*>(iNode)->_private);
}

void SetWrapperCount(xmlNodePtr iNode, std::intptr_t iCount) noexcept
{
    iNode->_private = reinterpret_cast<void*>(iCount);
}

} // namespace

void TSXMLContent::RetainNode(xmlNodePtr iNode) noexcept
{
    SetWrapperCount(iNode, WrapperCount(iNode) + 1);
}

void TSXMLContent::ReleaseNode(xmlNodePtr iNode) noexcept
{
    const std::intptr_t count = WrapperCount(iNode) - 1;
    SetWrapperCount(iNode, count);
    if (count > 0 || fOrphans.empty())
        return;
    // The last wrapper of a node inside an orphaned subtree may be what kept the subtree alive.
    xmlNodePtr top = iNode;
    while (top->parent)
        top = top->parent;
    if (fOrphans.count(top) && !HasWrappers(top)) {
        fOrphans.erase(top);
        xmlFreeNode(top);
    }
}

bool TSXMLContent::HasWrappers(xmlNodePtr iTop) noexcept
{
    std::vector<xmlNodePtr> pending{iTop};
    while (!pending.empty()) {
        xmlNodePtr node = pending.back();
        pending.pop_back();
        if (WrapperCount(node) != 0)
            return true;
        // An entity reference's children belong to the entity declaration, not to the tree.
        if (node->type == XML_ENTITY_REF_NODE)
            continue;
        if (node->type == XML_ELEMENT_NODE)
            for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next)
                pending.push_back(reinterpret_cast<xmlNodePtr>(attribute));
        for (xmlNodePtr child = node->children; child; child = child->next)
            pending.push_back(child);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Parsing

void SXMLMarkUTF8(xmlDocPtr iDoc)
{
    // Every save is UTF-8; libxml2 writes characters beyond ASCII in attribute values as
    // character references unless the document itself says UTF-8.
    if (iDoc->encoding)
        xmlFree(const_cast<xmlChar*>(iDoc->encoding));
    iDoc->encoding = xmlStrdup(BAD_CAST "UTF-8");
}

namespace {

struct TParseError {
    bool fHave = false;
    xmlErrorLevel fLevel = XML_ERR_NONE;
    QString fMessage;
    int fLine = 0;
    int fColumn = 0;
};

// Keeps the first fatal error (the reason the parse failed), else the first error.
void CaptureParseError(void* iUserData, xmlErrorPtr iError)
{
    auto* parser = static_cast<xmlParserCtxtPtr>(iUserData);
    auto* error = parser ? static_cast<TParseError*>(parser->_private) : nullptr;
    if (!error || !iError || iError->level < XML_ERR_ERROR)
        return;
    if (error->fHave && !(iError->level == XML_ERR_FATAL && error->fLevel != XML_ERR_FATAL))
        return;
    error->fHave = true;
    error->fLevel = iError->level;
    error->fMessage = QString::fromUtf8(iError->message ? iError->message : "unknown error").trimmed();
    error->fLine = iError->line;
    error->fColumn = iError->int2;
}

// Expansion of the document's own entities is limited to this many bytes, or ten times the
// input when that is more: enough for any honest document, far too little for an entity bomb.
constexpr qsizetype kEntityBudgetFloor = 1 << 20;

class TNormalizer {
public:
    TNormalizer(xmlDocPtr iDoc, qsizetype iInputSize)
        : fDoc(iDoc), fBudget(std::max<qsizetype>(kEntityBudgetFloor, iInputSize * 10))
    {
    }

    void Run()
    {
        for (xmlNodePtr node = fDoc->children; node; node = node->next)
            if (node->type == XML_ELEMENT_NODE)
                Element(node, false);
    }

private:
    static bool SpacePreserved(xmlNodePtr iElement, bool iInherited)
    {
        for (xmlAttrPtr attribute = iElement->properties; attribute; attribute = attribute->next) {
            if (!attribute->ns || !xmlStrEqual(attribute->ns->href, XML_XML_NAMESPACE)
                || !xmlStrEqual(attribute->name, BAD_CAST "space"))
                continue;
            const xmlChar* value = attribute->children ? attribute->children->content : nullptr;
            if (xmlStrEqual(value, BAD_CAST "preserve"))
                return true;
            if (xmlStrEqual(value, BAD_CAST "default"))
                return false;
        }
        return iInherited;
    }

    void Spend(qsizetype iBytes)
    {
        fBudget -= iBytes;
        if (fBudget < 0)
            throw ESXMLError(QStringLiteral("The document's entities expand beyond the allowed size"));
    }

    // The text of an attribute value with its entity references replaced, within the budget.
    void AppendExpanded(xmlNodePtr iList, QByteArray& oText, int iDepth)
    {
        if (iDepth > 64)
            throw ESXMLError(QStringLiteral("The document's entities nest too deeply"));
        for (xmlNodePtr node = iList; node; node = node->next) {
            if (node->type == XML_TEXT_NODE && node->content) {
                const int length = xmlStrlen(node->content);
                Spend(length);
                oText.append(reinterpret_cast<const char*>(node->content), length);
            } else if (node->type == XML_ENTITY_REF_NODE) {
                xmlEntityPtr entity = xmlGetDocEntity(fDoc, node->name);
                if (!entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY)
                    continue;
                if (entity->children) {
                    AppendExpanded(entity->children, oText, iDepth + 1);
                } else if (entity->content) {
                    const int length = xmlStrlen(entity->content);
                    Spend(length);
                    oText.append(reinterpret_cast<const char*>(entity->content), length);
                }
            }
        }
    }

    // Attribute values that refer to entities become plain text, so reading them never expands
    // anything unbounded.
    void Attributes(xmlNodePtr iElement)
    {
        for (xmlAttrPtr attribute = iElement->properties; attribute; attribute = attribute->next) {
            bool plain = true;
            for (xmlNodePtr child = attribute->children; child && plain; child = child->next)
                plain = child->type == XML_TEXT_NODE;
            if (plain)
                continue;
            QByteArray value;
            AppendExpanded(attribute->children, value, 0);
            xmlSetNsProp(iElement, attribute->ns, attribute->name, SXMLChars(value));
        }
    }

    void Element(xmlNodePtr iElement, bool iInheritedPreserve)
    {
        Attributes(iElement);
        Children(iElement, SpacePreserved(iElement, iInheritedPreserve));
    }

    void Charge(xmlNodePtr iList)
    {
        std::vector<xmlNodePtr> pending;
        for (xmlNodePtr node = iList; node; node = node->next)
            pending.push_back(node);
        while (!pending.empty()) {
            xmlNodePtr node = pending.back();
            pending.pop_back();
            fBudget -= 1 + (node->content ? xmlStrlen(node->content) : 0);
            if (node->type == XML_ENTITY_REF_NODE)
                continue;
            for (xmlNodePtr child = node->children; child; child = child->next)
                pending.push_back(child);
        }
        if (fBudget < 0) {
            xmlFreeNodeList(iList);
            throw ESXMLError(QStringLiteral("The document's entities expand beyond the allowed size"));
        }
    }

    // Replaces a reference to an internal entity by a copy of the entity's content; returns the
    // node to go on with. References to external entities stay as they are: they are never read.
    xmlNodePtr Expand(xmlNodePtr iReference, bool& oExpanded)
    {
        oExpanded = false;
        xmlEntityPtr entity = xmlGetDocEntity(fDoc, iReference->name);
        if (!entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY || !entity->children)
            return iReference->next;
        xmlNodePtr copy = xmlDocCopyNodeList(fDoc, entity->children);
        if (copy)
            Charge(copy);
        xmlNodePtr parent = iReference->parent;
        xmlNodePtr next = iReference->next;
        xmlNodePtr last = copy;
        for (xmlNodePtr node = copy; node; node = node->next) {
            node->parent = parent;
            last = node;
        }
        if (copy) {
            copy->prev = iReference->prev;
            last->next = iReference;
            if (iReference->prev)
                iReference->prev->next = copy;
            else
                parent->children = copy;
            iReference->prev = last;
        }
        xmlUnlinkNode(iReference);
        xmlFreeNode(iReference);
        oExpanded = true;
        return copy ? copy : next;
    }

    void Children(xmlNodePtr iParent, bool iPreserve)
    {
        xmlNodePtr node = iParent->children;
        while (node) {
            if (node->type == XML_ENTITY_REF_NODE) {
                bool expanded = false;
                xmlNodePtr next = Expand(node, expanded);
                if (expanded) {
                    node = next;
                    continue;
                }
            } else if (node->type == XML_TEXT_NODE) {
                // Expanded entities leave runs of text nodes; one element text is one node.
                if (node->prev && node->prev->type == XML_TEXT_NODE)
                    if (xmlNodePtr merged = xmlTextMerge(node->prev, node))
                        node = merged;
            } else if (node->type == XML_ELEMENT_NODE) {
                Element(node, iPreserve);
            }
            node = node->next;
        }
        if (iPreserve)
            return;
        for (xmlNodePtr child = iParent->children; child;) {
            xmlNodePtr next = child->next;
            if (child->type == XML_TEXT_NODE && xmlIsBlankNode(child)) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            }
            child = next;
        }
    }

    xmlDocPtr fDoc;
    qsizetype fBudget;
};

} // namespace

xmlDocPtr SXMLParse(const QByteArray& iData, const char* iEncoding, const QString& iSource)
{
    SXMLInitialize();
    const QString prefix = iSource.isEmpty() ? QString() : iSource + QStringLiteral(": ");
    if (iData.size() > INT_MAX)
        throw ESXMLError(prefix + QStringLiteral("The XML document is too large"));

    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> parser(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!parser)
        throw ESXMLError(QStringLiteral("Out of memory"));
    TParseError error;
    parser->_private = &error;
    parser->sax->serror = CaptureParseError;

    // No network, no DTD loading, no entity substitution by the parser: external entities stay
    // unread references and internal ones are expanded below under a budget.
    // NOBLANKS spares creating most indentation text nodes (it honours xml:space); the
    // normalizer drops the white space it leaves.
    int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING
                  | XML_PARSE_BIG_LINES;
    if (iEncoding)
        options |= XML_PARSE_IGNORE_ENC;
    xmlDocPtr doc = xmlCtxtReadMemory(parser.get(), iData.constData(), int(iData.size()), nullptr,
                                      iEncoding, options);
    if (!doc) {
        if (!error.fHave)
            throw ESXMLError(prefix + QStringLiteral("The XML document is empty or unreadable"));
        throw ESXMLError(prefix + QStringLiteral("%1 (line %2, column %3)")
                                      .arg(error.fMessage)
                                      .arg(error.fLine)
                                      .arg(error.fColumn));
    }
    SXMLMarkUTF8(doc);
    try {
        TNormalizer(doc, iData.size()).Run();
    } catch (const ESXMLError& e) {
        xmlFreeDoc(doc);
        throw ESXMLError(prefix + e.Message());
    }
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Saving

// libxml2 ends lines with LF; the indented form ends them with CR LF. Line feeds inside text
// are written raw and read back as LF whatever precedes them, so the contents do not change.
// The bytes collect in a block that goes to the device (when there is one) each time it fills.
namespace sxmlsave {

struct TSaveOutput {
    static constexpr qsizetype kBlock = 256 * 1024;

    QByteArray fText;
    bool fCRLF = false;
    char fLast = 0;
    QIODevice* fDevice = nullptr;
    QString fWhat;
    QString fError;  // the device's failure; reported once libxml2 has stopped

    void Put(const char* iData, qsizetype iLength)
    {
        fText.append(iData, iLength);
        if (fDevice && fText.size() >= kBlock)
            Flush();
    }
    bool Flush()
    {
        if (!fDevice || fText.isEmpty() || !fError.isEmpty())
            return fError.isEmpty();
        qsizetype done = 0;
        while (done < fText.size()) {
            const qint64 written = fDevice->write(fText.constData() + done, fText.size() - done);
            if (written <= 0) {
                fError = QStringLiteral("Cannot write %1: %2").arg(fWhat, fDevice->errorString());
                return false;
            }
            done += qsizetype(written);
        }
        fText.resize(0);
        return true;
    }
};

}  // namespace sxmlsave

namespace {

using sxmlsave::TSaveOutput;

int AppendOutput(void* iContext, const char* iBuffer, int iLength)
{
    auto* output = static_cast<TSaveOutput*>(iContext);
    if (iLength <= 0)
        return iLength;
    if (!output->fError.isEmpty())
        return -1;
    if (!output->fCRLF) {
        output->Put(iBuffer, iLength);
        return output->fError.isEmpty() ? iLength : -1;
    }
    // At most every byte is a line end that needs a CR: room for that is made once, each line
    // is copied with a single memcpy, and the size is set once. Appending line by line cost
    // more than libxml2's own writing.
    QByteArray& text = output->fText;
    const qsizetype start = text.size();
    const qsizetype room = start + 2 * qsizetype(iLength);
    if (text.capacity() < room)
        text.reserve(std::max(room, 2 * text.capacity()));
    text.resize(room);
    char* const first = text.data();
    char* out = first + start;
    char before = output->fLast;
    const char* end = iBuffer + iLength;
    for (const char* p = iBuffer; p != end;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* stop = lineEnd ? lineEnd : end;
        const size_t length = size_t(stop - p);
        std::memcpy(out, p, length);
        out += length;
        if (!lineEnd)
            break;
        if ((length ? stop[-1] : before) != '\r')
            *out++ = '\r';
        *out++ = '\n';
        before = '\n';
        p = lineEnd + 1;
    }
    text.resize(out - first);
    output->fLast = end[-1];
    if (output->fDevice && text.size() >= TSaveOutput::kBlock)
        output->Flush();
    return output->fError.isEmpty() ? iLength : -1;
}

// ---- The direct writer
//
// Saving a long list spent more time in libxml2's serializer than the tree's size explains:
// each piece of markup went through its output buffer, an encoding pass from UTF-8 to UTF-8 and
// a character-by-character escape. The nodes the system's trees are made of (elements without
// namespaces, texts, attributes, comments, processing instructions) are written here directly,
// byte for byte as libxml2 writes them: the same indentation, escapes and empty-element form.
// Any other node (namespaces, CDATA, entity references, ...) is handed to libxml2 in its place,
// and a document with a DTD, or libxml2 set up unusually, is written by libxml2 whole.

// Whether libxml2's own settings are those the direct writer reproduces.
bool DefaultSaveSettings()
{
    const char* indent = xmlTreeIndentString;
    return xmlIndentTreeOutput && !xmlSaveNoEmptyTags && indent && std::strcmp(indent, "  ") == 0;
}

bool PlainElement(xmlNodePtr iElement)
{
    if (iElement->ns || iElement->nsDef)
        return false;
    for (xmlAttrPtr attribute = iElement->properties; attribute; attribute = attribute->next) {
        if (attribute->ns)
            return false;
        for (xmlNodePtr part = attribute->children; part; part = part->next)
            if (part->type != XML_TEXT_NODE)
                return false;
    }
    return true;
}

class TDirectWriter final : public TSXMLMarkupBlock {
public:
    TDirectWriter(TSaveOutput& ioOutput, bool iFormat) : fOutput(ioOutput), fFormat(iFormat) {}
    ~TDirectWriter() = default;
    TDirectWriter(const TDirectWriter&) = delete;
    TDirectWriter& operator=(const TDirectWriter&) = delete;

    // Whether the document is one the writer takes (no DTD, a plain version).
    static bool Takes(xmlDocPtr iDoc)
    {
        return !iDoc->intSubset && !iDoc->extSubset
               && !(iDoc->version && std::strchr(reinterpret_cast<const char*>(iDoc->version), '"'));
    }

    void Document(xmlDocPtr iDoc)
    {
        fDoc = iDoc;
        // As in libxml2's save of a whole document, its attribute values are written as UTF-8
        // whatever encoding the document names, also by the parts libxml2 writes.
        const xmlChar* const named = iDoc->encoding;
        iDoc->encoding = BAD_CAST "UTF-8";
        const auto restore = qScopeGuard([&] { iDoc->encoding = named; });
        Put("<?xml version=");
        Put('"');
        Put(iDoc->version ? reinterpret_cast<const char*>(iDoc->version) : "1.0");
        Put("\" encoding=\"UTF-8\"");
        if (iDoc->standalone == 0)
            Put(" standalone=\"no\"");
        else if (iDoc->standalone == 1)
            Put(" standalone=\"yes\"");
        Put("?>\n");
        for (xmlNodePtr child = iDoc->children; child; child = child->next) {
            Node(child, 0);
            if (!IsXInclude(child))
                Put('\n');
        }
    }

    // One node and its subtree at iLevel, without indentation before it (the caller's place).
    void Node(xmlNodePtr iTop, int iLevel)
    {
        if (!fDoc)
            fDoc = iTop->doc;
        fLevel = iLevel;
        bool format = fFormat;
        xmlNodePtr unformatted = nullptr;
        xmlNodePtr node = iTop;
        while (true) {
            switch (node->type) {
            case XML_ELEMENT_NODE:
                if (!PlainElement(node)) {
                    if (node != iTop && format)
                        Indent();
                    ByLibxml2(node, format);
                    break;
                }
                if (node != iTop && format)
                    Indent();
                Put('<');
                Put(reinterpret_cast<const char*>(node->name));
                for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
                    Put(' ');
                    Put(reinterpret_cast<const char*>(attribute->name));
                    Put("=\"");
                    for (xmlNodePtr part = attribute->children; part; part = part->next)
                        if (part->content)
                            AttributeText(part->content);
                    Put('"');
                }
                if (!node->children) {
                    Put("/>");
                    break;
                }
                // An element holding text keeps its content as it is: no line breaks or
                // indentation are added inside it.
                if (format)
                    for (xmlNodePtr child = node->children; child; child = child->next)
                        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE
                            || child->type == XML_ENTITY_REF_NODE) {
                            format = false;
                            unformatted = node;
                            break;
                        }
                Put('>');
                if (format)
                    Put('\n');
                if (fLevel >= 0)
                    ++fLevel;
                node = node->children;
                continue;
            case XML_TEXT_NODE:
                if (node->name == xmlStringTextNoenc)
                    ByLibxml2(node, format);
                else if (node->content)
                    ContentText(node->content);
                break;
            case XML_COMMENT_NODE:
                if (node != iTop && format)
                    Indent();
                if (node->content) {
                    Put("<!--");
                    Put(reinterpret_cast<const char*>(node->content));
                    Put("-->");
                }
                break;
            case XML_PI_NODE:
                if (node != iTop && format)
                    Indent();
                Put("<?");
                Put(reinterpret_cast<const char*>(node->name));
                if (node->content) {
                    Put(' ');
                    Put(reinterpret_cast<const char*>(node->content));
                }
                Put("?>");
                break;
            default:
                ByLibxml2(node, format);
                break;
            }
            // Up and on to the next node, closing the elements left behind.
            while (true) {
                if (node == iTop)
                    return;
                if (format && !IsXInclude(node))
                    Put('\n');
                if (node->next) {
                    node = node->next;
                    break;
                }
                node = node->parent;
                if (fLevel > 0)
                    --fLevel;
                if (format)
                    Indent();
                Put("</");
                Put(reinterpret_cast<const char*>(node->name));
                Put('>');
                if (node == unformatted) {
                    format = fFormat;
                    unformatted = nullptr;
                }
            }
        }
    }

    void Finish()
    {
        Pass();
        if (!fOutput.fError.isEmpty())
            throw ESXMLError(fOutput.fError);
    }

private:
    static bool IsXInclude(xmlNodePtr iNode) { return iNode->type == XML_XINCLUDE_START || iNode->type == XML_XINCLUDE_END; }

    void Pass() override
    {
        if (fUsed != 0 && fOutput.fError.isEmpty())
            AppendOutput(&fOutput, fChunk.data(), int(fUsed));
        fUsed = 0;
        // Never thrown through libxml2's frames: its part ends first, the error is seen after.
        if (!fOutput.fError.isEmpty() && !fInLibxml2)
            throw ESXMLError(fOutput.fError);
    }
    void Indent() { TSXMLMarkupBlock::Indent(fLevel); }

    // libxml2 writes the node and its subtree at this place, as its whole-tree save would.
    static int TakeLibxml2(void* iContext, const char* iBuffer, int iLength)
    {
        static_cast<TDirectWriter*>(iContext)->Put(iBuffer, std::size_t(std::max(iLength, 0)));
        return iLength;
    }
    void ByLibxml2(xmlNodePtr iNode, bool iFormat)
    {
        xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(TakeLibxml2, nullptr, this, nullptr);
        if (!buffer)
            throw ESXMLError(QStringLiteral("Out of memory"));
        fInLibxml2 = true;
        xmlNodeDumpOutput(buffer, fDoc, iNode, fLevel, iFormat ? 1 : 0, "UTF-8");
        xmlOutputBufferClose(buffer);
        fInLibxml2 = false;
        if (!fOutput.fError.isEmpty())
            throw ESXMLError(fOutput.fError);
    }

    void ContentText(const xmlChar* iText)
    {
        const char* text = reinterpret_cast<const char*>(iText);
        TSXMLMarkupBlock::ContentText(text, std::strlen(text));
    }
    void AttributeText(const xmlChar* iText)
    {
        const char* text = reinterpret_cast<const char*>(iText);
        TSXMLMarkupBlock::AttributeText(text, std::strlen(text));
    }

    TSaveOutput& fOutput;
    const bool fFormat;
    xmlDocPtr fDoc = nullptr;
    bool fInLibxml2 = false;
    int fLevel = 0;
};

void SaveTo(xmlNodePtr iNode, bool iIndent, TSaveOutput& ioOutput)
{
    ioOutput.fCRLF = iIndent;
    ioOutput.fText.reserve(ioOutput.fDevice ? TSaveOutput::kBlock + 4096 : 64 * 1024);
    // Attribute values beyond ASCII are written raw only in a document that names its encoding
    // (a whole document's save names UTF-8 anyway; a node's markup depends on its document).
    const bool isDocument = iNode->type == XML_DOCUMENT_NODE;
    const bool direct = DefaultSaveSettings()
                        && (isDocument ? TDirectWriter::Takes(reinterpret_cast<xmlDocPtr>(iNode))
                                       : iNode->doc && iNode->doc->encoding && iNode->doc->type == XML_DOCUMENT_NODE
                                             && TDirectWriter::Takes(iNode->doc));
    if (direct) {
        auto writer = std::make_unique<TDirectWriter>(ioOutput, iIndent);
        if (isDocument)
            writer->Document(reinterpret_cast<xmlDocPtr>(iNode));
        else
            writer->Node(iNode, 0);
        writer->Finish();
        if (!ioOutput.Flush())
            throw ESXMLError(ioOutput.fError);
        return;
    }
    const int options = iIndent ? XML_SAVE_FORMAT : 0;
    xmlSaveCtxtPtr saver = xmlSaveToIO(AppendOutput, nullptr, &ioOutput, "UTF-8", options);
    if (!saver)
        throw ESXMLError(QStringLiteral("Cannot write the XML document"));
    const long written = xmlSaveTree(saver, iNode);
    xmlSaveClose(saver);
    if (!ioOutput.fError.isEmpty())
        throw ESXMLError(ioOutput.fError);
    if (written < 0)
        throw ESXMLError(QStringLiteral("Cannot write the XML document"));
    if (!ioOutput.Flush())
        throw ESXMLError(ioOutput.fError);
}

QByteArray Save(xmlNodePtr iNode, bool iIndent)
{
    TSaveOutput output;
    SaveTo(iNode, iIndent, output);
    return std::move(output.fText);
}

bool NamespacesDeclaredAbove(xmlNodePtr iNode)
{
    for (xmlNodePtr ancestor = iNode->parent; ancestor; ancestor = ancestor->parent)
        if (ancestor->type == XML_ELEMENT_NODE && ancestor->nsDef)
            return true;
    return false;
}

} // namespace

QByteArray SXMLSaveDocument(xmlDocPtr iDoc, bool iIndent)
{
    return Save(reinterpret_cast<xmlNodePtr>(iDoc), iIndent);
}

void SXMLSaveDocumentTo(xmlDocPtr iDoc, bool iIndent, QIODevice* iDevice, const QString& iWhat)
{
    TSaveOutput output;
    output.fDevice = iDevice;
    output.fWhat = iWhat;
    SaveTo(reinterpret_cast<xmlNodePtr>(iDoc), iIndent, output);
}

struct TSXMLSaveSink::TState {
    TSaveOutput Output;
};

TSXMLSaveSink::TSXMLSaveSink(bool iIndent, QIODevice* iDevice, const QString& iWhat) : fState(std::make_unique<TState>())
{
    TSaveOutput& output = fState->Output;
    output.fCRLF = iIndent;
    output.fDevice = iDevice;
    output.fWhat = iWhat;
    output.fText.reserve(iDevice ? TSaveOutput::kBlock + 4096 : 64 * 1024);
}

TSXMLSaveSink::~TSXMLSaveSink() = default;

void TSXMLSaveSink::Put(const char* iData, qsizetype iLength)
{
    TSaveOutput& output = fState->Output;
    while (iLength > 0) {
        // AppendOutput takes an int length.
        const int part = int(std::min<qsizetype>(iLength, 1 << 30));
        if (AppendOutput(&output, iData, part) < 0 || !output.fError.isEmpty())
            throw ESXMLError(output.fError);
        iData += part;
        iLength -= part;
    }
}

QByteArray TSXMLSaveSink::Finish()
{
    TSaveOutput& output = fState->Output;
    if (!output.Flush())
        throw ESXMLError(output.fError);
    return std::move(output.fText);
}

QByteArray SXMLSaveNode(xmlNodePtr iNode, bool iIndent)
{
    if (iNode->type != XML_ELEMENT_NODE || !NamespacesDeclaredAbove(iNode))
        return Save(iNode, iIndent);
    // Copying into a document of its own declares the namespaces the subtree uses on its top.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> scratch(xmlNewDoc(BAD_CAST "1.0"), xmlFreeDoc);
    xmlNodePtr copy = scratch ? xmlDocCopyNode(iNode, scratch.get(), 1) : nullptr;
    if (!copy)
        throw ESXMLError(QStringLiteral("Out of memory"));
    xmlDocSetRootElement(scratch.get(), copy);
    return Save(copy, iIndent);
}

// ---------------------------------------------------------------------------------------------

QByteArray SXMLText(const QString& iText)
{
    const qsizetype size = iText.size();
    qsizetype first = 0;
    while (first < size && !IsUnstorableCharacter(iText, first))
        ++first;
    if (first == size)
        return iText.toUtf8();
    QString clean = iText;
    for (qsizetype i = first; i < size; ++i)
        if (IsUnstorableCharacter(iText, i))
            clean[i] = QChar::ReplacementCharacter;
    return clean.toUtf8();
}

// ---------------------------------------------------------------------------------------------

void TSXMLMarkupBlock::Indent(int iLevel)
{
    static constexpr char kSpaces[] = "                                                            ";
    Put(kSpaces, 2 * std::size_t(std::min(iLevel, 30)));
}

namespace {

// Writes iText with each character iReferenceOf names (its replacement text; null: as it is)
// replaced, the runs between them in one piece each.
template <typename TReferenceOf>
void PutEscaped(TSXMLMarkupBlock& ioBlock, const char* iText, std::size_t iLength, TReferenceOf iReferenceOf)
{
    const char* run = iText;
    const char* const end = iText + iLength;
    for (const char* p = run; p != end; ++p) {
        const char* reference = iReferenceOf(*p);
        if (!reference)
            continue;
        ioBlock.Put(run, std::size_t(p - run));
        ioBlock.Put(reference);
        run = p + 1;
    }
    ioBlock.Put(run, std::size_t(end - run));
}

}  // namespace

void TSXMLMarkupBlock::ContentText(const char* iText, std::size_t iLength)
{
    const bool crlf = fCRLF;
    PutEscaped(*this, iText, iLength, [crlf](char iChar) -> const char* {
        switch (iChar) {
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '&': return "&amp;";
        case '\r': return "&#13;";
        case '\n': return crlf ? "\r\n" : nullptr;
        default: return nullptr;
        }
    });
}

void TSXMLMarkupBlock::AttributeText(const char* iText, std::size_t iLength)
{
    PutEscaped(*this, iText, iLength, [](char iChar) -> const char* {
        switch (iChar) {
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '&': return "&amp;";
        case '"': return "&quot;";
        case '\n': return "&#10;";
        case '\r': return "&#13;";
        case '\t': return "&#9;";
        default: return nullptr;
        }
    });
}
