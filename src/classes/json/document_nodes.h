#pragma once
// The node classes behind the document-tree interfaces. Only the tree, the JSON reader and the
// JSON writer see them; everyone else holds nodes through the interfaces.
#include "classes/json/document_list.h"
#include "classes/json/document_pool.h"
#include "classes/json/document_tree.h"

#include <QtCore/QHash>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

class TPersistentStorage;

// The memory of one parsed document. The reader makes all of a document's nodes in it, one after
// another, and the document mostly goes as a whole. Its nodes count their references as every
// node does, and the arena counts, besides, the references to its nodes from outside it (a Ref
// held by code, a container of another document or of none); a container's reference to a child
// of its own arena is marked as such (TChildRef). When the last reference from outside goes,
// no node of it can be reached any more, and the whole is freed without visiting the nodes one
// by one; only those noted as holding something of their own (a text or child list of their own,
// a counted child, a name index) are destroyed first. A node whose count drops to nothing while
// others are still referenced from outside is destroyed on its own, as any node is (so nodes of
// two documents that refer to each other never keep each other), but its memory stays until the
// arena goes: a node that is still referenced keeps the whole document's memory.
class TDocumentArena {
public:
    // iSizeHint: the length of the text, from which the first block is sized.
    explicit TDocumentArena(std::size_t iSizeHint) noexcept;
    TDocumentArena(const TDocumentArena&) = delete;
    TDocumentArena& operator=(const TDocumentArena&) = delete;

    // Memory for a node of iSize bytes, 8-byte aligned.
    void* Allocate(std::size_t iSize)
    {
        iSize = (iSize + 7) & ~std::size_t(7);
        if (std::size_t(fEnd - fPosition) < iSize)
            return AllocateBlock(iSize);
        void* result = fPosition;
        fPosition += iSize;
        return result;
    }
    // Constructs a node of class T in the arena.
    template <class T, class... Args>
    T* New(Args&&... iArgs);

    void AddOutside() noexcept { fOutside.fetch_add(1, std::memory_order_relaxed); }
    void ReleaseOutside() noexcept
    {
        if (fOutside.fetch_sub(1, std::memory_order_acq_rel) == 1)
            Destroy();
    }
    // A reference from outside that became one of the arena's own (a child put into a container
    // of the same arena): the caller still holds the container, so this never frees the arena.
    void DropOutside() noexcept { fOutside.fetch_sub(1, std::memory_order_relaxed); }
    // iNode holds something that must be given back when the arena goes. Any thread.
    void Note(const TPersistentStorage* iNode);
    // iNode gave back what it held before the arena went.
    void Unnote(const TPersistentStorage* iNode) noexcept;
    // Whether the caller's reference is the only one from outside: then nothing else can reach
    // any node of the arena.
    bool LastOutside() const noexcept { return fOutside.load(std::memory_order_acquire) == 1; }
    // Destroys the noted nodes and frees the memory: for a document nobody references (or one the
    // reader refused, never handed out).
    void Destroy() noexcept;

private:
    ~TDocumentArena();
    void* AllocateBlock(std::size_t iSize);

    std::atomic<long> fOutside{0};
    char* fPosition = nullptr;
    char* fEnd = nullptr;
    std::size_t fNextBlock;
    std::vector<void*> fBlocks;
    std::mutex fNotedMutex;
    std::unordered_set<const TPersistentStorage*> fNoted;
    bool fDissolving = false;  // freed as a whole: nodes no longer release each other
    friend class TPersistentStorage;
};

// Nodes count their own references rather than through TInterfacedObject: a document is
// hundreds of thousands of nodes, nearly all made by one thread and owned once, and the two
// shortcuts below spare the atomic read-modify-write for exactly those. Nodes of a parsed
// document are counted by their arena instead.
class TPersistentStorage : public virtual IPersistentStorage {
public:
    TPersistentStorage(const TPersistentStorage&) = delete;
    TPersistentStorage& operator=(const TPersistentStorage&) = delete;

    void AddRef() const noexcept final
    {
        if (fArena) {
            fRefCount.fetch_add(1, std::memory_order_relaxed);
            fArena->AddOutside();
            return;
        }
        // A count of 0 means a node nobody else can see yet.
        if (fRefCount.load(std::memory_order_relaxed) == 0)
            fRefCount.store(1, std::memory_order_relaxed);
        else
            fRefCount.fetch_add(1, std::memory_order_relaxed);
    }
    void Release() const noexcept final
    {
        if (fArena) {
            ReleaseInArena();
            return;
        }
        // The only reference cannot be copied by anyone else while we drop it.
        if (fRefCount.load(std::memory_order_acquire) == 1 || fRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            Dispose();
    }
    int RefCount() const noexcept { return fRefCount.load(std::memory_order_relaxed); }

    TPersistentType GetType() const final { return TPersistentType(fType); }
    TPersistentType Kind() const noexcept { return TPersistentType(fType); }

    Ref<IPersistentNull> AsNull() final;
    Ref<IPersistentNumber> AsNumber() final;
    Ref<IPersistentString> AsString() final;
    Ref<IPersistentBoolean> AsBoolean() final;
    Ref<IPersistentArray> AsArray() final;
    Ref<IPersistentObject> AsObject() final;

    bool IsEmpty() const final;
    bool Equals(const IPersistentStorage* iOther) const final;
    // Deep equality with a node of any kind.
    bool EqualsNode(const TPersistentStorage& iOther) const;

    QString AsJSon(bool iIndent, bool iEscape) const final;
    void Save(const QString& iFilename) const final;
    Ref<IPersistentArray> CreateArray() const final;
    Ref<IPersistentObject> CreateObject() const final;

    static void* operator new(std::size_t iSize) { return AllocateNodeMemory(iSize); }
    static void operator delete(void* iBlock, std::size_t iSize) noexcept { FreeNodeMemory(iBlock, iSize); }

    // For the reader: its node is referenced once, by the container it goes into.
    void SetReaderCount() noexcept { fRefCount.store(1, std::memory_order_relaxed); }
    // The arena of a node of a parsed document; null for a node of its own.
    TDocumentArena* Arena() const noexcept { return fArena; }
    // Before a node of an arena takes something it must give back when it goes (see
    // TDocumentArena): every change of a container or of a text goes through here first.
    void Changing() const
    {
        if (fArena && !fNoted)
            NoteInArena();
    }

protected:
    friend class TDocumentArena;
    explicit TPersistentStorage(TPersistentType iType) noexcept : fType(std::uint8_t(iType)) {}
    ~TPersistentStorage() override = default;
    // Destroys the node and frees its memory when the last reference goes.
    virtual void Dispose() const noexcept = 0;
    // For a node just made in iArena's memory.
    void PlaceIn(TDocumentArena* iArena) noexcept { fArena = iArena; }

private:
    friend class TChildRef;
    void NoteInArena() const;
    void ReleaseInArena() const noexcept;
    // A container of the node's own arena drops it.
    void ReleaseWithinArena() const noexcept;
    // Destroys a node of an arena nobody references any more; its memory stays the arena's.
    void DisposeInArena() const noexcept;

    mutable std::atomic<int> fRefCount{0};
    const std::uint8_t fType;
    mutable bool fNoted = false;  // in its arena's list of nodes to destroy
    TDocumentArena* fArena = nullptr;
};

// Arenas not yet freed, in the whole process: for tests that a document goes when it should.
std::size_t LiveDocumentArenas() noexcept;

template <class T, class... Args>
T* TDocumentArena::New(Args&&... iArgs)
{
    T* node = ::new (Allocate(sizeof(T))) T(std::forward<Args>(iArgs)...);
    static_cast<TPersistentStorage*>(node)->PlaceIn(this);
    return node;
}

// Our node behind an interface reference; EPersistentCastError for anything else (an absent
// node is refused with EPersistentStorageError).
TPersistentStorage* NodeOf(IPersistentStorage* iStorage);
const TPersistentStorage* NodeOf(const IPersistentStorage* iStorage);

class TPersistentNull final : public TPersistentStorage, public IPersistentNull {
public:
    TPersistentNull() noexcept : TPersistentStorage(ptNull) {}
    Ref<IPersistentStorage> Clone() const override;
    void Dispose() const noexcept override { delete this; }
};

class TPersistentNumber final : public TPersistentStorage, public IPersistentNumber {
public:
    explicit TPersistentNumber(double iValue) noexcept : TPersistentStorage(ptNumber), fValue(iValue) {}
    Ref<IPersistentStorage> Clone() const override;
    void Dispose() const noexcept override { delete this; }
    double GetValue() const override { return fValue; }
    void SetValue(double iValue) override { fValue = iValue; }
    std::int64_t GetIntValue() const override;

    double fValue;
};

class TPersistentString final : public TPersistentStorage, public IPersistentString {
public:
    explicit TPersistentString(QString iValue) noexcept
        : TPersistentStorage(ptString), fValue(std::move(iValue)) {}

    // Nodes holding their text in their own memory block, for the reader: one allocation
    // instead of two. For texts up to INLINE_LIMIT units; longer ones are better off in a
    // string of their own, as GetValue copies an inline text. UTF-8 that is not well-formed
    // gives null, and the caller decodes it the tolerant way.
    static constexpr std::size_t INLINE_LIMIT = 480;
    // iArena: the arena to make the node in, or null for a node of its own.
    static TPersistentString* CreateFromUtf16(const char16_t* iText, std::size_t iLength, TDocumentArena* iArena = nullptr);
    static TPersistentString* CreateFromUtf8(const char* iText, std::size_t iLength, TDocumentArena* iArena = nullptr);

    Ref<IPersistentStorage> Clone() const override;
    void Dispose() const noexcept override;
    // A copy that owns its text (the node's own may live inside the node).
    QString GetValue() const override { return fInline ? QString(fValue.constData(), fValue.size()) : fValue; }
    void SetValue(const QString& iValue) override
    {
        Changing();
        fValue = iValue;
        fInline = false;
    }
    // The text for reading in place, valid while the node lives and keeps it.
    const QString& Text() const noexcept { return fValue; }

private:
    TPersistentString() noexcept : TPersistentStorage(ptString) {}
    static TPersistentString* CreateInline(std::size_t iCapacity, TDocumentArena* iArena);
    char16_t* InlineText() noexcept { return reinterpret_cast<char16_t*>(this + 1); }
    void SetInlineLength(std::size_t iLength);

    QString fValue;
    std::size_t fBlockSize = sizeof(TPersistentString);
    bool fInline = false;
};

class TPersistentBoolean final : public TPersistentStorage, public IPersistentBoolean {
public:
    explicit TPersistentBoolean(bool iValue) noexcept : TPersistentStorage(ptBoolean), fValue(iValue) {}
    Ref<IPersistentStorage> Clone() const override;
    void Dispose() const noexcept override { delete this; }
    bool GetValue() const override { return fValue; }
    void SetValue(bool iValue) override { fValue = iValue; }

    bool fValue;
};

using TNodeRef = Ref<TPersistentStorage>;

// A container's reference to a child: counted like a Ref, or, for a child of the container's own
// arena, not counted at all (the arena keeps it; see TDocumentArena). The lowest bit of the
// address marks the second kind. Copies are always counted.
class TChildRef {
public:
    TChildRef() noexcept = default;
    TChildRef(TNodeRef&& iRef) noexcept : fBits(reinterpret_cast<std::uintptr_t>(iRef.detach())) {}
    TChildRef(const TNodeRef& iRef) noexcept : TChildRef(TNodeRef(iRef)) {}
    TChildRef(const TChildRef& iOther) noexcept : TChildRef(TNodeRef(iOther.get())) {}
    TChildRef(TChildRef&& iOther) noexcept : fBits(std::exchange(iOther.fBits, 0)) {}
    TChildRef& operator=(TChildRef iOther) noexcept
    {
        std::swap(fBits, iOther.fBits);
        return *this;
    }
    ~TChildRef()
    {
        if (fBits & UNCOUNTED)
            get()->ReleaseWithinArena();
        else if (fBits)
            get()->Release();
    }
    // A child of the reader's, held by its arena.
    static TChildRef Uncounted(TPersistentStorage* iNode) noexcept
    {
        TChildRef result;
        result.fBits = reinterpret_cast<std::uintptr_t>(iNode) | UNCOUNTED;
        return result;
    }

    TPersistentStorage* get() const noexcept { return reinterpret_cast<TPersistentStorage*>(fBits & ~UNCOUNTED); }
    TPersistentStorage* operator->() const noexcept { return get(); }
    TPersistentStorage& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return fBits != 0; }
    void reset() noexcept { TChildRef().Swap(*this); }
    void Swap(TChildRef& ioOther) noexcept { std::swap(fBits, ioOther.fBits); }

    // After the child went into iContainer: a child of the container's own arena gives up its
    // count, which would otherwise keep the arena alive for ever.
    void SettleIn(const TPersistentStorage& iContainer) noexcept
    {
        TPersistentStorage* node = get();
        if (node && !(fBits & UNCOUNTED) && iContainer.Arena() && node->Arena() == iContainer.Arena()) {
            fBits |= UNCOUNTED;
            iContainer.Arena()->DropOutside();
        }
    }

private:
    static constexpr std::uintptr_t UNCOUNTED = 1;
    std::uintptr_t fBits = 0;
};

// A string that reads iText in place, without a copy and without a reference count; the
// owner of iText keeps it alive as long as the string and its copies exist.
inline QString TextInPlace(const char16_t* iText, std::size_t iLength) noexcept
{
    return QString(QString::DataPointer(nullptr, const_cast<char16_t*>(iText), qsizetype(iLength)));
}

// Exact (case-sensitive) name equality. Member names are short: compared here four code units
// at a time, a call of memcmp cost more than the comparison for every field of every item read.
inline bool SameName(const QString& iLeft, const QString& iRight) noexcept
{
    const qsizetype size = iLeft.size();
    if (size != iRight.size())
        return false;
    const char* left = reinterpret_cast<const char*>(iLeft.constData());
    const char* right = reinterpret_cast<const char*>(iRight.constData());
    if (left == right)
        return true;
    std::size_t bytes = std::size_t(size) * sizeof(QChar);
    for (; bytes >= 8; bytes -= 8, left += 8, right += 8) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, left, 8);
        std::memcpy(&b, right, 8);
        if (a != b)
            return false;
    }
    for (; bytes > 0; bytes -= 2, left += 2, right += 2) {
        std::uint16_t a;
        std::uint16_t b;
        std::memcpy(&a, left, 2);
        std::memcpy(&b, right, 2);
        if (a != b)
            return false;
    }
    return true;
}

class TPersistentArray final : public TPersistentStorage, public IPersistentArray {
public:
    TPersistentArray() noexcept : TPersistentStorage(ptArray) {}
    ~TPersistentArray() override;
    // An empty array with room for iCapacity items in its own memory block.
    static TPersistentArray* CreateWithCapacity(std::size_t iCapacity, TDocumentArena* iArena = nullptr);
    Ref<IPersistentStorage> Clone() const override;
    void Dispose() const noexcept override;

    int GetCount() const override { return int(fItems.size()); }
    Ref<IPersistentStorage> GetItem(int iIndex) const override;
    void Add(Ref<IPersistentStorage> iItem) override;
    void AddIfNotEmpty(Ref<IPersistentStorage> iItem) override;
    Ref<IPersistentNumber> AddNumber(double iValue) override;
    Ref<IPersistentString> AddString(const QString& iValue) override;
    Ref<IPersistentBoolean> AddBoolean(bool iValue) override;
    Ref<IPersistentObject> AddObject() override;
    void Delete(int iIndex) override;
    void Clear() override { fItems.clear(); }
    void Truncate() override;
    void Sort(const TPersistentComparison& iComparison) override;
    Ref<IPersistentArrayEnumerator> GetEnumerator() override;

    TChildList<TChildRef> fItems;

private:
    std::size_t fBlockSize = sizeof(TPersistentArray);
};

struct TPersistentMember {
    QString fName;
    TChildRef fValue;
};

class TPersistentObject final : public TPersistentStorage, public IPersistentObject {
public:
    TPersistentObject() noexcept : TPersistentStorage(ptObject) {}
    ~TPersistentObject() override;
    // An empty object with room for iCapacity members and the given name text in its own
    // memory block, for the reader: its members' names then point into the block (InlineName)
    // instead of each being a string of its own. Such names never leave the object uncopied
    // (OwnName).
    static TPersistentObject* CreateWithNames(std::size_t iCapacity, const char16_t* iNames, std::size_t iLength,
                                              TDocumentArena* iArena = nullptr);
    QString InlineName(std::size_t iOffset, std::size_t iLength) const;
    // A name of this object as a string that may outlive it.
    QString OwnName(const QString& iName) const;

    Ref<IPersistentStorage> Clone() const override;
    void Dispose() const noexcept override;

    int GetCount() const override { return int(fMembers.size()); }
    void GetNames(QStringList& oNames) const override;
    QStringList GetNamesArray() const override;
    Ref<IPersistentStorage> GetValue(const QString& iName) const override;
    Ref<IPersistentArray> GetValues() const override;
    bool TryGetValue(const QString& iName, Ref<IPersistentStorage>& oValue) const override;
    bool HasName(const QString& iName) const override { return IndexOf(iName) >= 0; }
    Ref<IPersistentStorage> FindValue(const QString& iName) const override;

    double FindNumber(const QString& iName, double iDefault) const override;
    std::int64_t FindInteger(const QString& iName, std::int64_t iDefault) const override;
    QString FindString(const QString& iName, const QString& iDefault) const override;
    bool FindBoolean(const QString& iName, bool iDefault) const override;
    bool FindArray(const QString& iName, Ref<IPersistentArray>& oResult) const override;
    bool FindObject(const QString& iName, Ref<IPersistentObject>& oResult) const override;

    void Add(const QString& iName, Ref<IPersistentStorage> iItem) override;
    void AddIfNotEmpty(const QString& iName, Ref<IPersistentStorage> iItem) override;
    void SetValue(const QString& iName, Ref<IPersistentStorage> iItem) override;
    Ref<IPersistentObject> SetNull(const QString& iName) override;
    Ref<IPersistentObject> SetNumber(const QString& iName, double iValue) override;
    Ref<IPersistentObject> SetNumberDef(const QString& iName, double iValue, double iDefault) override;
    Ref<IPersistentObject> SetString(const QString& iName, const QString& iValue) override;
    Ref<IPersistentObject> SetStringDef(const QString& iName, const QString& iValue,
                                        const QString& iDefault) override;
    Ref<IPersistentObject> SetBoolean(const QString& iName, bool iValue) override;
    Ref<IPersistentObject> SetBooleanDef(const QString& iName, bool iValue, bool iDefault) override;
    Ref<IPersistentObject> SetArray(const QString& iName, Ref<IPersistentArray> iValue) override;
    Ref<IPersistentObject> SetObject(const QString& iName, Ref<IPersistentObject> iValue) override;

    using TPersistentStorage::CreateArray;
    using TPersistentStorage::CreateObject;
    Ref<IPersistentArray> CreateArray(const QString& iName) override;
    Ref<IPersistentObject> CreateObject(const QString& iName) override;
    Ref<IPersistentObject> FindOrCreateObject(const QString& iName) override;
    Ref<IPersistentArray> FindOrCreateArray(const QString& iName) override;
    Ref<IPersistentObject> FindObjectOrEmpty(const QString& iName) const override;
    Ref<IPersistentArray> FindArrayOrEmpty(const QString& iName) const override;

    void DeleteValue(const QString& iName) override;
    void TruncateValue(const QString& iName) override;
    void Truncate() override;
    Ref<IPersistentObject> Merge(const Ref<IPersistentObject>& iValue) override;

    // The position of the member, or -1.
    int IndexOf(const QString& iName) const;
    // The member's node, or null.
    TPersistentStorage* Find(const QString& iName) const;
    // Adds by the member rule: a new name goes last, an existing one keeps its place.
    void AddMember(const QString& iName, TNodeRef iValue);

    TChildList<TPersistentMember> fMembers;

private:
    void DropIndex() noexcept { fIndex.reset(); }

    // Name to position, built once the object grows past a few members; small objects are
    // searched in order, which is faster than hashing at their size.
    mutable std::unique_ptr<QHash<QString, int>> fIndex;
    std::size_t fBlockSize = sizeof(TPersistentObject);
    const char16_t* fInlineNames = nullptr;
    std::size_t fInlineNamesLength = 0;
};

// Decodes UTF-8 into UTF-16 (oText has room for iLength units): the number of units, or
// INVALID_UTF8 when the bytes are not well-formed UTF-8.
inline constexpr std::size_t INVALID_UTF8 = std::size_t(-1);
std::size_t DecodeUtf8(const char* iText, std::size_t iLength, char16_t* oText) noexcept;

// The JSON text of a node (the writer's entry points for our own nodes).
QString NodeToJSON(const TPersistentStorage& iNode, bool iIndent, bool iEscape);
QByteArray NodeToJSONUtf8(const TPersistentStorage& iNode, bool iIndent);
