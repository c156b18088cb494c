/*
 * Builds an XML document in memory that can only be added to, changed and saved, and writes it as
 * UTF-8 markup without a libxml2 tree. The document holds nodes and attributes in block stores and
 * links them by index; names and texts are byte ranges in a shared text store. Node wrappers and
 * node lists carry just an index and a counted reference to the document, so each call goes
 * through it. Saving walks the tree recursively into a block buffer, which passes on to a sink and
 * from there to a device or a byte array; the buffer must be finished before the sink. Operations
 * outside this range throw and leave a mark that can be asked for later.
 */
#include "classes/xml/sxml_writer.h"

#include "classes/xml/strings.h"
#include "classes/xml/sxml_content.h"

#include <QtCore/QIODevice>
#include <QtCore/QSaveFile>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace sxmlwriter {

// The index that stands for no node or no attribute. It cannot be 0, which is the first item of a
// store.
constexpr int kNone = -1;

// Names are kept once per document in its text store (see TDocument::Intern): a node holds
// where they are, so that it needs no copy of its own and nothing to free.
struct TNode {
    // Doubles as the node's kind, so an element must get its name right after it is added; until
    // then it counts as a text.
    const char* NameAt = nullptr;  // nullptr for a text
    // A text's characters (UTF-8, as stored) in the document's text store.
    const char* TextAt = nullptr;
    // The length is the only end mark, since stored bytes have no terminating zero.
    qsizetype TextLength = 0;
    // All links are indices into the document's node store. First and Last are either both kNone
    // or both set, and siblings are chained in both directions so that unlinking needs no search.
    int Parent = kNone;
    int First = kNone;
    int Last = kNone;
    int Next = kNone;
    int Prev = kNone;
    int FirstAttribute = kNone;
    int LastAttribute = kNone;
    int NameLength = 0;
    bool IsText() const noexcept { return NameAt == nullptr; }
    // Compares bytes rather than addresses, because equal names can lie at different places in the
    // text store. A text matches no name.
    bool HasName(const char* iName, qsizetype iLength) const noexcept
    {
        return NameAt && NameLength == iLength && std::memcmp(NameAt, iName, std::size_t(iLength)) == 0;
    }
};

// One entry of an element's singly linked attribute list, kept in the order in which the names
// were first set.
struct TAttribute {
    const char* NameAt = nullptr;
    int NameLength = 0;
    const char* ValueAt = nullptr;
    qsizetype ValueLength = 0;
    int Next = kNone;
};

// The blocks of documents that are gone, kept for the next document built on the same thread.
// A long playlist's document takes megabytes of blocks; got fresh from the system for every
// save (the allocator hands large blocks back to it), each of their pages faulted in anew and
// that cost more than building the document. At most kKeepBytes are kept per thread.
class TSpareBlocks {
public:
    // 16 MB, which is room for 64 text blocks of 256 KB.
    static constexpr std::size_t kKeepBytes = std::size_t(16) << 20;

    ~TSpareBlocks()
    {
        for (const TBlock& block : fBlocks)
            ::operator delete(block.At);
        // Comes last and tells Take and Give to stay away from this object for the rest of the
        // thread's life.
        Closed() = true;
    }

    // Returns raw memory of exactly iBytes, with whatever an earlier document left in it. Only a
    // spare block of the same size fits; the search starts at the one given back most recently.
    static void* Take(std::size_t iBytes)
    {
        if (!Closed()) {
            std::vector<TBlock>& blocks = Of().fBlocks;
            for (std::size_t i = blocks.size(); i-- > 0;)
                if (blocks[i].Bytes == iBytes) {
                    void* const at = blocks[i].At;
                    blocks.erase(blocks.begin() + std::ptrdiff_t(i));
                    Of().fKept -= iBytes;
                    return at;
                }
        }
        return ::operator new(iBytes);
    }
    // Takes over a block that came from Take, with the size it was asked for. The block goes to
    // the spares of the calling thread, even when another thread built the document.
    static void Give(void* iAt, std::size_t iBytes) noexcept
    {
        if (!Closed()) {
            TSpareBlocks& spare = Of();
            if (spare.fKept + iBytes <= kKeepBytes) {
                // Adding to the vector can run out of memory. This function is noexcept and runs
                // in destructors, so the exception has to end here.
                try {
                    spare.fBlocks.push_back({iAt, iBytes});
                    spare.fKept += iBytes;
                    return;
                } catch (...) {
                    // Not kept: freed below.
                }
            }
        }
        ::operator delete(iAt);
    }

private:
    struct TBlock {
        void* At;
        std::size_t Bytes;
    };
    // Must not be called once Closed() is true, because the object is destroyed by then.
    static TSpareBlocks& Of()
    {
        thread_local TSpareBlocks tSpare;
        return tSpare;
    }
    // Set once the thread's blocks are gone: a document freed later on that thread (at its exit)
    // frees its blocks itself.
    static bool& Closed()
    {
        // A plain bool has no destructor, so it can still be read after tSpare is gone.
        thread_local bool tClosed = false;
        return tClosed;
    }

    std::vector<TBlock> fBlocks;
    std::size_t fKept = 0;
};

// Items that never move once added: blocks of a fixed size, so a growing document never copies
// what it holds (a vector of a long playlist's nodes was copied a dozen times over). An item
// is made when added, so only the part of a block in use is ever touched.
template <class T>
class TBlockStore {
public:
    // 4096 items a block. An index splits into block and place by shift and mask: 5000 is block 1,
    // place 904.
    static constexpr int kBits = 12;
    static constexpr int kSize = 1 << kBits;
    static constexpr std::size_t kBytes = sizeof(T) * std::size_t(kSize);

    TBlockStore() = default;
    TBlockStore(const TBlockStore&) = delete;
    TBlockStore& operator=(const TBlockStore&) = delete;
    ~TBlockStore()
    {
        // Destroys just the fCount items that were made; the rest of the last block is raw memory.
        for (int i = 0; i < fCount; ++i)
            (*this)[i].~T();
        for (T* block : fBlocks)
            TSpareBlocks::Give(block, kBytes);
    }

    int Count() const noexcept { return fCount; }
    // Returns the index of a new item with its default values. Indices are given out in sequence
    // from 0 and stay valid as long as the store, since items are not removed singly.
    int Add()
    {
        // True at 0, 4096, 8192 and so on, when the last block is full or there is none yet.
        if ((fCount & (kSize - 1)) == 0) {
            // Makes room for the pointer first, so that push_back cannot throw and lose the block
            // just taken.
            fBlocks.reserve(fBlocks.size() + 1);
            fBlocks.push_back(static_cast<T*>(TSpareBlocks::Take(kBytes)));
        }
        // Construction in place is needed because the block may still hold the bytes of an earlier
        // document. The count goes up only afterwards, so the destructor never meets an item that
        // was not made.
        new (&fBlocks.back()[fCount & (kSize - 1)]) T();
        return fCount++;
    }
    // No range check: iIndex must be one that Add returned, not kNone. The reference stays good
    // while further items are added.
    T& operator[](int iIndex) noexcept { return fBlocks[std::size_t(iIndex >> kBits)][iIndex & (kSize - 1)]; }
    const T& operator[](int iIndex) const noexcept { return fBlocks[std::size_t(iIndex >> kBits)][iIndex & (kSize - 1)]; }

private:
    std::vector<T*> fBlocks;
    int fCount = 0;
};

// The bytes of texts and attribute values, in blocks that never move.
class TTextStore {
public:
    TTextStore() = default;
    TTextStore(const TTextStore&) = delete;
    TTextStore& operator=(const TTextStore&) = delete;
    ~TTextStore()
    {
        for (const auto& [at, size] : fBlocks)
            TSpareBlocks::Give(at, std::size_t(size));
    }

    // Copies the bytes and returns where they are, without a terminating zero. They stay there
    // until the store is destroyed; replacing a text leaves its old bytes in place.
    const char* Add(const char* iData, qsizetype iLength)
    {
        // Never nullptr, so an empty name or text still has a valid address, and no store space is
        // used.
        if (iLength == 0)
            return "";
        Reserve(iLength);
        char* const at = fNext;
        std::memcpy(at, iData, std::size_t(iLength));
        fNext += iLength;
        fFree -= iLength;
        return at;
    }

    // The text as UTF-8 straight into the store, for the common text of characters below the
    // surrogates that XML can carry; nullptr for any other, which the caller converts itself.
    const char* AddPlain(const QString& iText, qsizetype& oLength)
    {
        const qsizetype size = iText.size();
        if (size == 0) {
            oLength = 0;
            return "";
        }
        // A UTF-16 unit below the surrogates takes at most 3 bytes in UTF-8. A text of 100,000
        // characters therefore reserves 300,000 bytes; if it is all ASCII it uses 100,000 and the
        // rest stays free for the next text.
        Reserve(3 * size);
        char* out = fNext;
        // For example U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
        for (const QChar c : iText) {
            const char16_t u = c.unicode();
            if (u < 0x80) {
                if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r')
                    return nullptr;
                *out++ = char(u);
            } else if (u < 0x800) {
                *out++ = char(0xC0 | (u >> 6));
                *out++ = char(0x80 | (u & 0x3F));
            } else if (u < 0xD800) {
                *out++ = char(0xE0 | (u >> 12));
                *out++ = char(0x80 | ((u >> 6) & 0x3F));
                *out++ = char(0x80 | (u & 0x3F));
            } else {
                // Surrogates and everything above them go the slower way. fNext has not moved yet,
                // so the bytes written so far are simply overwritten by the next text.
                return nullptr;
            }
        }
        char* const at = fNext;
        oLength = qsizetype(out - at);
        // Only now do the bytes count as used.
        fNext = out;
        fFree -= oLength;
        return at;
    }

private:
    static constexpr qsizetype kBlock = 256 * 1024;

    // Makes sure that iLength bytes in one piece are free at fNext. What is left of the current
    // block is given up when it is too short, because a text must not be split.
    void Reserve(qsizetype iLength)
    {
        if (fFree >= iLength)
            return;
        // A text longer than 256 KB gets a block of just its own length.
        const qsizetype size = std::max<qsizetype>(kBlock, iLength);
        // As in TBlockStore::Add, room for the entry comes first so that a taken block cannot be
        // lost.
        fBlocks.reserve(fBlocks.size() + 1);
        fNext = static_cast<char*>(TSpareBlocks::Take(std::size_t(size)));
        fBlocks.emplace_back(fNext, size);
        fFree = size;
    }

    // Each block with its size, which the spares need to match it to a later request.
    std::vector<std::pair<char*, qsizetype>> fBlocks;
    char* fNext = nullptr;
    qsizetype fFree = 0;
};

class TDocument;

// A handle to one node: the document and an index. The reference keeps the document alive, while
// the document holds no wrappers, so no cycle arises. A node can have several wrappers at once;
// they all act on the same stored node, also after it was moved or unlinked.
class TNodeWrapper final : public TInterfacedObject, public virtual ISXMLNode {
public:
    TNodeWrapper(Ref<TDocument> iDocument, int iIndex) : fDocument(std::move(iDocument)), fIndex(iIndex) {}

    TDocument* Document() const noexcept { return fDocument.get(); }
    int Index() const noexcept { return fIndex; }

    Ref<ISXMLDocument> GetOwnerDocument() override;
    QString GetNodeName() override;
    bool IsTextElement() override;
    QString GetNodeText() override;
    void SetNodeText(const QString& iValue) override;
    bool HasAttribute(const QString& iName) override;
    QString GetAttribute(const QString& iName) override;
    void SetAttribute(const QString& iName, const QString& iValue) override;
    void GetAttributes(IStrings* iResultList) override;
    Ref<ISXMLNodeList> GetChildNodes() override;
    Ref<ISXMLNode> AddChild(const QString& iName, const QString& iValue) override;
    void AppendTextElement(const QString& iName, const QString& iValue) override;
    void AppendChild(ISXMLNode* iNode) override;
    QString GetChildNodeText(const QString& iName, const QString& iDefault) override;
    bool TrySelectNode(const QString& iPath, Ref<ISXMLNode>& oNode) override;
    Ref<ISXMLNode> SelectNode(const QString& iPath) override;
    Ref<ISXMLNodeList> SelectNodes(const QString& iPath) override;
    QString GetXML(bool iIndent) override;

private:
    Ref<TDocument> fDocument;
    const int fIndex;
};

// A snapshot of node indices taken when the list was made. Children added or moved later do not
// change it, and each GetItem makes a new wrapper.
class TNodeList final : public TInterfacedObject, public virtual ISXMLNodeList {
public:
    TNodeList(Ref<TDocument> iDocument, std::vector<int> iNodes) : fDocument(std::move(iDocument)), fNodes(std::move(iNodes)) {}

    int GetCount() override { return int(fNodes.size()); }
    Ref<ISXMLNode> GetItem(int iIndex) override
    {
        if (iIndex < 0 || std::size_t(iIndex) >= fNodes.size())
            throw ESXMLListIndexError(QStringLiteral("List index out of bounds (%1)").arg(iIndex));
        return MakeRef<TNodeWrapper>(fDocument, fNodes[std::size_t(iIndex)]);
    }
    Ref<ISXMLNodeListEnumerator> GetEnumerator() override;

private:
    Ref<TDocument> fDocument;
    std::vector<int> fNodes;
};

Ref<ISXMLNodeListEnumerator> TNodeList::GetEnumerator()
{
    return SXMLEnumerateNodeList(Ref<ISXMLNodeList>(this));
}

// The markup of a subtree, made as the direct writer of libxml2 trees makes it: two spaces a
// level (no deeper than 30 levels), an empty element as <name/>, no line breaks or indentation
// inside an element that holds text, and the same escapes.
class TMarkupWriter final : public TSXMLMarkupBlock {
public:
    // The indented form's line ends are made here as CR LF: the sink is made without its own
    // conversion (see Sink).
    TMarkupWriter(const TDocument& iDocument, TSXMLSaveSink& ioSink, bool iFormat)
        : fDocument(iDocument), fSink(ioSink), fFormat(iFormat)
    {
        // With this set, LineEnd writes CR LF and ContentText turns each line feed into CR LF;
        // otherwise both write a plain LF.
        fCRLF = iFormat;
    }

    using TSXMLMarkupBlock::Put;
    // An overload declared here would hide those of the base class, which is why they are brought
    // in by the using declaration.
    void Put(const QByteArray& iText) { Put(iText.constData(), std::size_t(iText.size())); }

    void Node(int iNode, int iLevel, bool iFormat);

    // Must be called once after the last Put. Up to 64 KB can still wait in the block, and the
    // destructor does not hand them on.
    void Finish() { Pass(); }

private:
    // Called by the base class whenever the block is full. Resetting fUsed is part of the
    // contract, since Put goes on writing at that position.
    void Pass() override
    {
        fSink.Put(fChunk.data(), qsizetype(fUsed));
        fUsed = 0;
    }
    const TDocument& fDocument;
    TSXMLSaveSink& fSink;
    const bool fFormat;
};

// Owns all nodes, attributes and bytes. Nodes are never deleted singly: an unlinked one keeps its
// index and its subtree and merely stays out of the output until it is linked again. Must be held
// by a Ref, because Wrap makes further references from this.
class TDocument final : public TInterfacedObject, public virtual ISXMLWriteDocument {
public:
    TDocument() = default;

    // ISXMLWriteDocument
    bool Refused() override { return fRefused; }

    // ISXMLDocument
    Ref<ISXMLNode> GetDocumentElement() override
    {
        return fRoot == kNone ? Ref<ISXMLNode>() : Wrap(fRoot);
    }
    void SetDocumentElement(ISXMLNode* iNode) override
    {
        const int node = Own(iNode);
        if (At(node).IsText())
            throw ESXMLError(QStringLiteral("SetDocumentElement needs an element; \"#text\" is not one"));
        // Takes the node out of its parent if it has one. The former root needs no care: it stays
        // in the store as a detached element.
        Unlink(node);
        fRoot = node;
    }
    // The element hangs nowhere until AppendChild or SetDocumentElement places it, and is not
    // written before that.
    Ref<ISXMLNode> CreateElement(const QString& iTagName) override { return Wrap(NewElement(iTagName)); }
    void AddProcessingInstructions(const QString&, const QString&) override { Refuse("AddProcessingInstructions"); }
    void SetSelectionNamespaces(const QString& iValue) override
    {
        // An empty value asks for nothing and is accepted without marking the document as refused.
        if (!iValue.isEmpty())
            Refuse("SetSelectionNamespaces");
    }
    QString GetXML(bool iIndent) override
    {
        // Only the root's markup, without the declaration; a null string when there is no root.
        // GetXMLUTF8 writes the declaration in either case.
        return fRoot == kNone ? QString() : QString::fromUtf8(Markup(fRoot, iIndent));
    }
    void SetXML(const QString&) override { Refuse("SetXML"); }
    QByteArray GetXMLUTF8(bool iIndent) override
    {
        TSXMLSaveSink sink(false, nullptr, QString());
        WriteDocument(sink, iIndent);
        return sink.Finish();
    }
    void SetXMLUTF8(const QByteArray&) override { Refuse("SetXMLUTF8"); }
    void LoadFromFile(const QString&) override { Refuse("LoadFromFile"); }
    void SaveToFile(const QString& iFilename, bool iIndent) override
    {
        QSaveFile file(iFilename);
        if (!file.open(QIODevice::WriteOnly))
            throw ESXMLError(QStringLiteral("Cannot create file \"%1\": %2").arg(iFilename, file.errorString()));
        // Written as it is made; the old file stays until the whole new one is there.
        TSXMLSaveSink sink(false, &file, QStringLiteral("file \"%1\"").arg(iFilename));
        // Any exception from here on leaves the function before commit, and QSaveFile then
        // discards the new content.
        WriteDocument(sink, iIndent);
        // Has to come before flush, as the sink may still hold bytes that the file has not seen.
        sink.Finish();
        // A write error of the last buffered bytes shows only in flush: commit alone would not see it.
        if (!file.flush() || !file.commit())
            throw ESXMLError(QStringLiteral("Cannot write file \"%1\": %2").arg(iFilename, file.errorString()));
    }
    void LoadFromStream(QIODevice*) override { Refuse("LoadFromStream"); }
    void SaveToStream(QIODevice* iStream, bool iIndent) override
    {
        if (!iStream || !iStream->isWritable())
            throw ESXMLError(QStringLiteral("The stream cannot be written"));
        // False because the markup writer makes the CR LF line ends itself; a converting sink
        // would do that work a second time.
        TSXMLSaveSink sink(false, iStream, QStringLiteral("the stream"));
        WriteDocument(sink, iIndent);
        sink.Finish();
    }

    // ---- for the nodes

    [[noreturn]] void Refuse(const char* iOperation)
    {
        // Set before the throw, so Refused() still tells of the attempt when a caller swallows the
        // exception. It is never reset.
        fRefused = true;
        throw ESXMLError(QStringLiteral("%1 is not available on a document that is only written")
                             .arg(QLatin1String(iOperation)));
    }

    Ref<ISXMLNode> Wrap(int iNode) { return MakeRef<TNodeWrapper>(Ref<TDocument>(this), iNode); }

    // The node behind a wrapper of this document.
    int Own(ISXMLNode* iNode)
    {
        // Yields nullptr both for a null pointer and for a node of another implementation; the two
        // are told apart below.
        auto* node = dynamic_cast<TNodeWrapper*>(iNode);
        if (!node) {
            if (!iNode)
                throw ESXMLError(QStringLiteral("No node given"));
            throw ESXMLError(QStringLiteral("The node \"%1\" belongs to another document").arg(iNode->GetNodeName()));
        }
        // An index means something only in its own document, so a wrapper of a second write
        // document must be turned away here.
        if (node->Document() != this)
            throw ESXMLError(QStringLiteral("The node \"%1\" belongs to another document").arg(NodeName(node->Index())));
        return node->Index();
    }

    TNode& At(int iNode) { return fNodes[iNode]; }
    const TNode& At(int iNode) const { return fNodes[iNode]; }

    QString NodeName(int iNode) const
    {
        const TNode& node = At(iNode);
        return node.IsText() ? QStringLiteral("#text") : QString::fromUtf8(node.NameAt, node.NameLength);
    }
    static QString Text(const char* iAt, qsizetype iLength)
    {
        // Gives an empty string that is not null, so callers can tell an empty value from an
        // absent one.
        return iLength == 0 ? QString(QLatin1String("")) : QString::fromUtf8(iAt, iLength);
    }
    QString NodeText(int iNode) const
    {
        const TNode& node = At(iNode);
        return Text(node.TextAt, node.TextLength);
    }
    // Puts the text into the store and returns its place and length. Most texts are converted
    // there directly; the others go through SXMLText and are then copied.
    std::pair<const char*, qsizetype> StoreText(const QString& iText)
    {
        qsizetype length = 0;
        if (const char* plain = fTexts.AddPlain(iText, length))
            return {plain, length};
        // Characters beyond the plain ones (and those XML cannot carry) as every document stores them.
        const QByteArray bytes = SXMLText(iText);
        // The length is that of the UTF-8 bytes, not of the characters in iText.
        return {fTexts.Add(bytes.constData(), bytes.size()), bytes.size()};
    }

    // Where the document keeps a checked name. The same few names come for every object: the
    // last one seen at each place answers, after a check that it still holds those bytes.
    std::pair<const char*, int> Intern(const QByteArray& iName)
    {
        const char* const given = iName.constData();
        const int length = int(iName.size());
        // The place depends on the address of the given bytes, not on their content: address
        // 0x1230 gives 0x123 = 291, and 291 % 64 = 35.
        TInterned& slot = fInterned[(reinterpret_cast<std::uintptr_t>(given) >> 4) % fInterned.size()];
        // The address alone proves nothing, since its buffer may hold another name by now. The
        // order matters too: an unused slot has a null Given and fails before its At is read.
        if (slot.Given != given || slot.Length != length || std::memcmp(slot.At, given, std::size_t(length)) != 0) {
            slot.Given = given;
            // A name pushed out of its slot by another is stored again when it returns. That costs
            // a few bytes and is the reason why names are compared by content.
            slot.At = fTexts.Add(given, length);
            slot.Length = length;
        }
        return {slot.At, length};
    }

    // Checks the name first, so an invalid one throws before a node is added. Interning copies the
    // bytes at once, as the checked reference lasts only until the next name check.
    int NewElement(const QString& iName)
    {
        const auto [at, length] = Intern(SXMLValidNameRef(iName, "element"));
        const int added = fNodes.Add();
        fNodes[added].NameAt = at;
        fNodes[added].NameLength = length;
        return added;
    }
    // Makes a detached text node, also for an empty text, which still counts as a child once
    // linked.
    int NewText(const QString& iText)
    {
        const auto [at, length] = StoreText(iText);
        const int added = fNodes.Add();
        TNode& node = fNodes[added];
        node.TextAt = at;
        node.TextLength = length;
        return added;
    }
    // Makes iChild the last child of iParent. The child must be detached, because its old links
    // are overwritten without repairing its former neighbours; call Unlink first if it may have a
    // place.
    void LinkLast(int iParent, int iChild)
    {
        TNode& parent = At(iParent);
        TNode& child = At(iChild);
        child.Parent = iParent;
        child.Next = kNone;
        child.Prev = parent.Last;
        if (parent.Last != kNone)
            At(parent.Last).Next = iChild;
        else
            parent.First = iChild;
        parent.Last = iChild;
    }
    // Detaches a node together with its subtree, whether it is the root, a child or already loose.
    // When it is the root, the document has no root afterwards.
    void Unlink(int iNode)
    {
        TNode& node = At(iNode);
        if (fRoot == iNode)
            fRoot = kNone;
        if (node.Parent == kNone)
            return;
        TNode& parent = At(node.Parent);
        // A missing neighbour means that the node was first or last, so the parent's First or Last
        // takes over the link instead.
        if (node.Prev != kNone)
            At(node.Prev).Next = node.Next;
        else
            parent.First = node.Next;
        if (node.Next != kNone)
            At(node.Next).Prev = node.Prev;
        else
            parent.Last = node.Prev;
        node.Parent = node.Prev = node.Next = kNone;
    }
    // Searches the list from the front and returns the attribute's index, or kNone.
    int FindAttribute(int iNode, const QByteArray& iName) const
    {
        for (int a = At(iNode).FirstAttribute; a != kNone; a = fAttributes[a].Next) {
            const TAttribute& attribute = fAttributes[a];
            if (attribute.NameLength == iName.size()
                && std::memcmp(attribute.NameAt, iName.constData(), std::size_t(iName.size())) == 0)
                return a;
        }
        return kNone;
    }
    TAttribute& Attribute(int iAttribute) { return fAttributes[iAttribute]; }
    // Appends without looking for a duplicate, so callers must have tried FindAttribute first to
    // keep names unique within an element.
    int AddAttribute(int iNode, const QByteArray& iName)
    {
        const auto [at, length] = Intern(iName);
        const int added = fAttributes.Add();
        fAttributes[added].NameAt = at;
        fAttributes[added].NameLength = length;
        TNode& node = At(iNode);
        if (node.LastAttribute != kNone)
            fAttributes[node.LastAttribute].Next = added;
        else
            node.FirstAttribute = added;
        node.LastAttribute = added;
        return added;
    }

    // One node and all below it as UTF-8, collected in memory. The writer is finished before the
    // sink so that its last block is included.
    QByteArray Markup(int iNode, bool iIndent)
    {
        TSXMLSaveSink sink(false, nullptr, QString());
        // On the heap: its block is too large for the stack of every thread that saves.
        auto writer = std::make_unique<TMarkupWriter>(*this, sink, iIndent);
        writer->Node(iNode, 0, iIndent);
        writer->Finish();
        return sink.Finish();
    }

    // The attribute values of a node, for the writer.
    template <class F>
    void ForEachAttribute(int iNode, F&& iVisit) const
    {
        for (int a = At(iNode).FirstAttribute; a != kNone; a = fAttributes[a].Next)
            iVisit(fAttributes[a]);
    }

private:
    void WriteDocument(TSXMLSaveSink& ioSink, bool iIndent)
    {
        auto writer = std::make_unique<TMarkupWriter>(*this, ioSink, iIndent);
        writer->Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
        // Written in the unindented form too, there as a single LF.
        writer->LineEnd();
        // Without a root the output is just the declaration and its line end.
        if (fRoot != kNone) {
            writer->Node(fRoot, 0, iIndent);
            writer->LineEnd();
        }
        writer->Finish();
    }

    TBlockStore<TNode> fNodes;
    TBlockStore<TAttribute> fAttributes;
    TTextStore fTexts;
    struct TInterned {
        const char* Given = nullptr;  // the checked name's bytes last seen at this place
        const char* At = nullptr;     // their copy in fTexts
        int Length = 0;
    };
    std::array<TInterned, 64> fInterned{};
    int fRoot = kNone;
    bool fRefused = false;
};

// Writes a node and, by recursion, its subtree. Indented, a holding b with the text x and an empty
// c gives <a>, then two spaces and <b>x</b>, two spaces and <c/>, and </a>, each on its own line.
// The caller writes the indentation before a node and the line end after it.
void TMarkupWriter::Node(int iNode, int iLevel, bool iFormat)
{
    const TNode& node = fDocument.At(iNode);
    if (node.IsText()) {
        ContentText(node.TextAt, std::size_t(node.TextLength));
        return;
    }
    Put('<');
    Put(node.NameAt, std::size_t(node.NameLength));
    fDocument.ForEachAttribute(iNode, [&](const TAttribute& iAttribute) {
        Put(' ');
        Put(iAttribute.NameAt, std::size_t(iAttribute.NameLength));
        Put("=\"");
        AttributeText(iAttribute.ValueAt, std::size_t(iAttribute.ValueLength));
        Put('"');
    });
    // Only an element without children is shortened. One holding an empty text is written with
    // start and end tag, as <a></a>.
    if (node.First == kNone) {
        Put("/>");
        return;
    }
    // An element holding text keeps its content as it is: no line breaks or indentation inside.
    bool format = iFormat;
    // A single text among the children is enough, because added white space would become part of
    // the content.
    if (format)
        for (int child = node.First; child != kNone; child = fDocument.At(child).Next)
            if (fDocument.At(child).IsText()) {
                format = false;
                break;
            }
    Put('>');
    if (format)
        LineEnd();
    for (int child = node.First; child != kNone; child = fDocument.At(child).Next) {
        if (format && !fDocument.At(child).IsText())
            Indent(iLevel + 1);
        // Passes on the narrowed format, so everything below an element with text stays
        // unformatted, however deep.
        Node(child, iLevel + 1, format);
        if (format)
            LineEnd();
    }
    if (format)
        Indent(iLevel);
    Put("</");
    Put(node.NameAt, std::size_t(node.NameLength));
    Put('>');
}

// ---- nodes

Ref<ISXMLDocument> TNodeWrapper::GetOwnerDocument()
{
    return Ref<ISXMLDocument>(fDocument.get());
}

QString TNodeWrapper::GetNodeName()
{
    return fDocument->NodeName(fIndex);
}

bool TNodeWrapper::IsTextElement()
{
    // True for an element whose only child is a text, even an empty one; false for an element
    // without children and for a text itself.
    const TNode& node = fDocument->At(fIndex);
    return !node.IsText() && node.First != kNone && node.First == node.Last && fDocument->At(node.First).IsText();
}

QString TNodeWrapper::GetNodeText()
{
    const TNode& node = fDocument->At(fIndex);
    if (node.IsText())
        return fDocument->NodeText(fIndex);
    if (node.First == kNone)
        return QLatin1String("");
    // Several children or a child element have no single text to return. Even two adjacent texts
    // are refused.
    if (node.First != node.Last || !fDocument->At(node.First).IsText())
        throw ESXMLError(QStringLiteral("Element \"%1\" does not contain a single text node").arg(GetNodeName()));
    return fDocument->NodeText(node.First);
}

// Replaces a text's own characters, or the single text of an element; an element without children
// gets a new text node. With any other content it throws and changes nothing.
void TNodeWrapper::SetNodeText(const QString& iValue)
{
    TNode& node = fDocument->At(fIndex);
    int text = fIndex;
    if (!node.IsText()) {
        if (node.First == kNone) {
            const int added = fDocument->NewText(iValue);
            fDocument->LinkLast(fIndex, added);
            return;
        }
        if (node.First != node.Last || !fDocument->At(node.First).IsText())
            throw ESXMLError(QStringLiteral("Element \"%1\" does not contain a single text node").arg(GetNodeName()));
        text = node.First;
    }
    // Stored before the node is touched, so a failure here leaves the old text in place.
    const auto [at, length] = fDocument->StoreText(iValue);
    TNode& target = fDocument->At(text);
    target.TextAt = at;
    target.TextLength = length;
}

bool TNodeWrapper::HasAttribute(const QString& iName)
{
    // The name is not checked: one that is not valid XML is just not found.
    return !fDocument->At(fIndex).IsText() && fDocument->FindAttribute(fIndex, iName.toUtf8()) != kNone;
}

QString TNodeWrapper::GetAttribute(const QString& iName)
{
    if (fDocument->At(fIndex).IsText())
        return QString();
    const int found = fDocument->FindAttribute(fIndex, iName.toUtf8());
    // A null string means that the attribute is absent; a present but empty one gives an empty
    // string that is not null.
    if (found == kNone)
        return QString();
    const TAttribute& attribute = fDocument->Attribute(found);
    const QString value = fDocument->Text(attribute.ValueAt, attribute.ValueLength);
    return value.isNull() ? QString(QLatin1String("")) : value;
}

void TNodeWrapper::SetAttribute(const QString& iName, const QString& iValue)
{
    if (fDocument->At(fIndex).IsText())
        throw ESXMLError(QStringLiteral("SetAttribute needs an element; \"#text\" is not one"));
    // The reference stays valid up to AddAttribute because no other name is checked on this thread
    // in between.
    const QByteArray& name = SXMLValidNameRef(iName, "attribute");
    int attribute = fDocument->FindAttribute(fIndex, name);
    // An existing attribute keeps its place in the output and only gets a new value.
    if (attribute == kNone)
        attribute = fDocument->AddAttribute(fIndex, name);
    const auto [at, length] = fDocument->StoreText(iValue);
    TAttribute& target = fDocument->Attribute(attribute);
    target.ValueAt = at;
    target.ValueLength = length;
}

// Replaces the list's content with name=value lines. Attributes with an empty value are left out,
// and a text node gives an empty list.
void TNodeWrapper::GetAttributes(IStrings* iResultList)
{
    if (!iResultList)
        return;
    iResultList->BeginWrite();
    try {
        iResultList->Clear();
        fDocument->ForEachAttribute(fIndex, [&](const TAttribute& iAttribute) {
            if (iAttribute.ValueLength > 0)
                iResultList->Add(QString::fromUtf8(iAttribute.NameAt, iAttribute.NameLength) + QLatin1Char('=')
                                 + fDocument->Text(iAttribute.ValueAt, iAttribute.ValueLength));
        });
    } catch (...) {
        // Every BeginWrite needs its EndWrite, also when adding a line throws.
        iResultList->EndWrite();
        throw;
    }
    iResultList->EndWrite();
}

Ref<ISXMLNodeList> TNodeWrapper::GetChildNodes()
{
    std::vector<int> children;
    for (int child = fDocument->At(fIndex).First; child != kNone; child = fDocument->At(child).Next)
        children.push_back(child);
    return MakeRef<TNodeList>(fDocument, std::move(children));
}

Ref<ISXMLNode> TNodeWrapper::AddChild(const QString& iName, const QString& iValue)
{
    AppendTextElement(iName, iValue);
    // The element just appended is the last child by now.
    return fDocument->Wrap(fDocument->At(fIndex).Last);
}

void TNodeWrapper::AppendTextElement(const QString& iName, const QString& iValue)
{
    if (fDocument->At(fIndex).IsText())
        throw ESXMLError(QStringLiteral("AddChild needs an element; \"#text\" is not one"));
    // Both nodes are made and joined before the element is linked here, so an invalid name or a
    // failed store leaves the tree unchanged.
    const int element = fDocument->NewElement(iName);
    const int text = fDocument->NewText(iValue);
    fDocument->LinkLast(element, text);
    fDocument->LinkLast(fIndex, element);
}

void TNodeWrapper::AppendChild(ISXMLNode* iNode)
{
    if (fDocument->At(fIndex).IsText())
        throw ESXMLError(QStringLiteral("AppendChild needs an element; \"#text\" is not one"));
    const int child = fDocument->Own(iNode);
    // Walks from this node up to its top. Linking a node below itself would close a ring that no
    // walk of the tree could leave.
    for (int ancestor = fIndex; ancestor != kNone; ancestor = fDocument->At(ancestor).Parent)
        if (ancestor == child)
            throw ESXMLError(QStringLiteral("The element \"%1\" cannot be appended to itself or to one of its descendants")
                                 .arg(fDocument->NodeName(child)));
    // Makes appending a move: a node that already has a place loses it, and an existing child of
    // this element goes to the end.
    fDocument->Unlink(child);
    fDocument->LinkLast(fIndex, child);
}

namespace {

// A path that is one plain element name, which selects the first child element of that name.
bool IsPlainName(const QString& iPath)
{
    if (iPath.isEmpty())
        return false;
    for (qsizetype i = 0; i < iPath.size(); ++i) {
        const char16_t c = iPath[i].unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool other = (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
        if (!letter && !(i > 0 && other))
            return false;
    }
    return true;
}

}  // namespace

QString TNodeWrapper::GetChildNodeText(const QString& iName, const QString& iDefault)
{
    Ref<ISXMLNode> node = SelectNode(iName);
    // The default stands in only for a missing child. An empty child gives an empty text, and one
    // with nested elements throws from GetNodeText.
    return node ? node->GetNodeText() : iDefault;
}

bool TNodeWrapper::TrySelectNode(const QString& iPath, Ref<ISXMLNode>& oNode)
{
    Ref<ISXMLNodeList> found = SelectNodes(iPath);
    // oNode is left as it was when nothing matches, which SelectNode uses to return an empty
    // reference.
    if (found->GetCount() == 0)
        return false;
    oNode = found->GetItem(0);
    return true;
}

Ref<ISXMLNode> TNodeWrapper::SelectNode(const QString& iPath)
{
    Ref<ISXMLNode> node;
    TrySelectNode(iPath, node);
    return node;
}

Ref<ISXMLNodeList> TNodeWrapper::SelectNodes(const QString& iPath)
{
    // Refuse does not return: it marks the document and throws.
    if (!IsPlainName(iPath))
        fDocument->Refuse("Selecting by a path");
    const QByteArray name = iPath.toUtf8();
    std::vector<int> found;
    // Looks at direct children only, in document order; texts never match, having no name.
    for (int child = fDocument->At(fIndex).First; child != kNone; child = fDocument->At(child).Next)
        if (fDocument->At(child).HasName(name.constData(), name.size()))
            found.push_back(child);
    return MakeRef<TNodeList>(fDocument, std::move(found));
}

QString TNodeWrapper::GetXML(bool iIndent)
{
    // Starts at level 0 wherever the node hangs, and without a declaration.
    return QString::fromUtf8(fDocument->Markup(fIndex, iIndent));
}

}  // namespace sxmlwriter

Ref<ISXMLWriteDocument> CreateXMLWriteDoc()
{
    return MakeRef<sxmlwriter::TDocument>();
}
