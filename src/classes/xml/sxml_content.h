#pragma once
// The libxml2 side of the XML wrapper: one parsed tree and the rules that keep node wrappers
// from ever pointing at freed memory. Only the wrapper's own sources include this header.
//
// Lifetime: every node wrapper and node list holds a reference to the content it came from, so
// a tree lives as long as anything points into it, also after its document has been given new
// content. Inside a tree, each libxml2 node counts the wrappers that point at it (in its
// _private slot). A subtree that leaves the tree (an element created and never placed, a root
// that was replaced) is kept as an orphan and freed only once no wrapper points into it.
#include "classes/model/interface.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

class QIODevice;

// Makes sure libxml2 is initialised before its first use on any thread.
void SXMLInitialize();

class TSXMLContent final : public TInterfacedObject {
public:
    // Takes ownership of iDoc.
    explicit TSXMLContent(xmlDocPtr iDoc);
    ~TSXMLContent() override;

    xmlDocPtr Doc() const noexcept { return fDoc; }

    // A subtree that belongs to this tree's document but hangs nowhere.
    void AddOrphan(xmlNodePtr iNode);
    // The subtree got a place in the tree again.
    void RemoveOrphan(xmlNodePtr iNode) { fOrphans.erase(iNode); }
    // Frees the subtree now when no wrapper points into it, else keeps it as an orphan.
    void Discard(xmlNodePtr iNode);

    // The text of an element or attribute name of this tree. A name the document's dictionary
    // holds is converted once and shared afterwards: reading a long list asks every element for
    // its name, and a few dozen distinct names were converted a hundred thousand times.
    QString NameText(const xmlChar* iName);

    // Wrapper accounting; iNode is any node of this tree except a namespace node.
    static void RetainNode(xmlNodePtr iNode) noexcept;
    void ReleaseNode(xmlNodePtr iNode) noexcept;

private:
    static bool HasWrappers(xmlNodePtr iTop) noexcept;

    xmlDocPtr fDoc;
    std::unordered_set<xmlNodePtr> fOrphans;
    // Names held by fDoc's dictionary, which lives as long as the tree: its strings never move
    // and are never freed before it, so their addresses are keys.
    std::unordered_map<const xmlChar*, QString> fNames;
};

// Parses a complete document. iEncoding forces an encoding (and ignores the declaration's),
// nullptr takes it from the byte-order mark or the declaration. iSource names the input in error
// messages (a file name, or empty). Throws ESXMLError with the parser's reason; never returns
// null. White-space-only text is dropped and internal entities are expanded within a budget.
xmlDocPtr SXMLParse(const QByteArray& iData, const char* iEncoding, const QString& iSource);

// Makes the document say UTF-8, the encoding of every save.
void SXMLMarkUTF8(xmlDocPtr iDoc);

// The save form of a whole document: UTF-8 with the declaration naming UTF-8.
QByteArray SXMLSaveDocument(xmlDocPtr iDoc, bool iIndent);
// The same bytes written to iDevice block by block as they are made, so a large document is never
// held twice in memory. ESXMLError "Cannot write <iWhat>: <reason>" when the device refuses them.
void SXMLSaveDocumentTo(xmlDocPtr iDoc, bool iIndent, QIODevice* iDevice, const QString& iWhat);
// The markup of one node and everything below it, UTF-8, no declaration. Namespaces declared
// above the node are declared on it in the output, so the text stands on its own.
QByteArray SXMLSaveNode(xmlNodePtr iNode, bool iIndent);

// Text for libxml2: UTF-8 with the characters XML 1.0 cannot carry (control characters other
// than tab, line feed and carriage return; U+FFFE, U+FFFF) replaced by U+FFFD, so whatever is
// stored can always be read back.
QByteArray SXMLText(const QString& iText);

// An element or attribute name checked as an XML qualified name, as UTF-8; ESXMLError
// "Invalid <iWhat> name "<name>"" otherwise. Recently checked names are answered from a cache.
QByteArray SXMLValidName(const QString& iName, const char* iWhat);
// The same without a copy: the bytes stay valid until the next name is checked on this thread.
const QByteArray& SXMLValidNameRef(const QString& iName, const char* iWhat);

// An enumerator over any node list, by index; shared by the documents' node lists.
Ref<ISXMLNodeListEnumerator> SXMLEnumerateNodeList(Ref<ISXMLNodeList> iList);

// Markup with LF line ends, as libxml2 writes it, turned into the save form (CR LF line ends
// when indented) exactly as the document saves do, and handed to iDevice block by block, or
// collected when there is no device.
class TSXMLSaveSink {
public:
    TSXMLSaveSink(bool iIndent, QIODevice* iDevice, const QString& iWhat);
    ~TSXMLSaveSink();
    TSXMLSaveSink(const TSXMLSaveSink&) = delete;
    TSXMLSaveSink& operator=(const TSXMLSaveSink&) = delete;

    // ESXMLError "Cannot write <iWhat>: <reason>" once the device refuses bytes.
    void Put(const char* iData, qsizetype iLength);
    // Hands the rest to the device; without one, returns everything put.
    QByteArray Finish();

private:
    struct TState;
    std::unique_ptr<TState> fState;
};

// Markup gathered in blocks of 64 KB, each handed on whole by Pass, with the indentation and
// the escapes libxml2's writer uses: the common part of the documents' direct writers.
class TSXMLMarkupBlock {
public:
    TSXMLMarkupBlock(const TSXMLMarkupBlock&) = delete;
    TSXMLMarkupBlock& operator=(const TSXMLMarkupBlock&) = delete;

    void Put(const char* iData, std::size_t iLength)
    {
        while (iLength > 0) {
            if (fUsed == kChunk)
                Pass();
            const std::size_t part = std::min(iLength, kChunk - fUsed);
            std::memcpy(fChunk.data() + fUsed, iData, part);
            fUsed += part;
            iData += part;
            iLength -= part;
        }
    }
    void Put(const char* iText) { Put(iText, std::strlen(iText)); }
    void Put(char iChar)
    {
        if (fUsed == kChunk)
            Pass();
        fChunk[fUsed++] = iChar;
    }
    // A line break: CR LF when the writer makes the indented form's line ends itself.
    void LineEnd()
    {
        if (fCRLF)
            Put('\r');
        Put('\n');
    }
    // Two spaces a level, no deeper than 30 levels, as libxml2 indents.
    void Indent(int iLevel);
    // Element text: <, >, & and CR as references, everything else as it is (a line feed as
    // CR LF when the writer makes the line ends itself).
    void ContentText(const char* iText, std::size_t iLength);
    // Attribute values also keep their quotes and white space other than blanks.
    void AttributeText(const char* iText, std::size_t iLength);

protected:
    static constexpr std::size_t kChunk = 64 * 1024;

    TSXMLMarkupBlock() = default;
    ~TSXMLMarkupBlock() = default;
    // Hands on the first fUsed bytes of fChunk and empties it.
    virtual void Pass() = 0;

    std::array<char, kChunk> fChunk;
    std::size_t fUsed = 0;
    // Whether line ends are written as CR LF here, where the sink would otherwise add each CR
    // in a second pass over the bytes.
    bool fCRLF = false;
};

inline const xmlChar* SXMLChars(const QByteArray& iText) noexcept
{
    return reinterpret_cast<const xmlChar*>(iText.constData());
}

inline QString SXMLString(const xmlChar* iText)
{
    return iText ? QString::fromUtf8(reinterpret_cast<const char*>(iText)) : QString();
}
