#pragma once
// The node classes behind the document-tree interfaces. Only the tree, the JSON reader and the
// JSON writer see them; everyone else holds nodes through the interfaces.
#include "classes/json/document_list.h"
#include "classes/json/document_pool.h"
#include "classes/json/document_tree.h"

#include <QtCore/QHash>

#include <atomic>
#include <cstring>
#include <memory>

// Nodes count their own references rather than through TInterfacedObject: a document is
// hundreds of thousands of nodes, nearly all made by one thread and owned once, and the two
// shortcuts below spare the atomic read-modify-write for exactly those.
class TPersistentStorage : public virtual IPersistentStorage {
public:
    TPersistentStorage(const TPersistentStorage&) = delete;
    TPersistentStorage& operator=(const TPersistentStorage&) = delete;

    void AddRef() const noexcept final
    {
        // A count of 0 means a node nobody else can see yet.
        if (fRefCount.load(std::memory_order_relaxed) == 0)
            fRefCount.store(1, std::memory_order_relaxed);
        else
            fRefCount.fetch_add(1, std::memory_order_relaxed);
    }
    void Release() const noexcept final
    {
        // The only reference cannot be copied by anyone else while we drop it.
        if (fRefCount.load(std::memory_order_acquire) == 1 || fRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            Dispose();
    }
    int RefCount() const noexcept { return fRefCount.load(std::memory_order_relaxed); }

    TPersistentType GetType() const final { return fType; }
    TPersistentType Kind() const noexcept { return fType; }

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

protected:
    explicit TPersistentStorage(TPersistentType iType) noexcept : fType(iType) {}
    ~TPersistentStorage() override = default;
    // Destroys the node and frees its memory when the last reference goes.
    virtual void Dispose() const noexcept = 0;

private:
    mutable std::atomic<int> fRefCount{0};
    const TPersistentType fType;
};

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
    static TPersistentString* CreateFromUtf16(const char16_t* iText, std::size_t iLength);
    static TPersistentString* CreateFromUtf8(const char* iText, std::size_t iLength);

    Ref<IPersistentStorage> Clone() const override;
    void Dispose() const noexcept override;
    // A copy that owns its text (the node's own may live inside the node).
    QString GetValue() const override { return fInline ? QString(fValue.constData(), fValue.size()) : fValue; }
    void SetValue(const QString& iValue) override
    {
        fValue = iValue;
        fInline = false;
    }
    // The text for reading in place, valid while the node lives and keeps it.
    const QString& Text() const noexcept { return fValue; }

private:
    TPersistentString() noexcept : TPersistentStorage(ptString) {}
    static TPersistentString* CreateInline(std::size_t iCapacity);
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

// A string that reads iText in place, without a copy and without a reference count; the
// owner of iText keeps it alive as long as the string and its copies exist.
inline QString TextInPlace(const char16_t* iText, std::size_t iLength) noexcept
{
    return QString(QString::DataPointer(nullptr, const_cast<char16_t*>(iText), qsizetype(iLength)));
}

// Exact (case-sensitive) name equality.
inline bool SameName(const QString& iLeft, const QString& iRight) noexcept
{
    const qsizetype size = iLeft.size();
    if (size != iRight.size())
        return false;
    const QChar* left = iLeft.constData();
    const QChar* right = iRight.constData();
    return left == right || std::memcmp(left, right, std::size_t(size) * sizeof(QChar)) == 0;
}

class TPersistentArray final : public TPersistentStorage, public IPersistentArray {
public:
    TPersistentArray() noexcept : TPersistentStorage(ptArray) {}
    ~TPersistentArray() override;
    // An empty array with room for iCapacity items in its own memory block.
    static TPersistentArray* CreateWithCapacity(std::size_t iCapacity);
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

    TChildList<TNodeRef> fItems;

private:
    std::size_t fBlockSize = sizeof(TPersistentArray);
};

struct TPersistentMember {
    QString fName;
    TNodeRef fValue;
};

class TPersistentObject final : public TPersistentStorage, public IPersistentObject {
public:
    TPersistentObject() noexcept : TPersistentStorage(ptObject) {}
    ~TPersistentObject() override;
    // An empty object with room for iCapacity members and the given name text in its own
    // memory block, for the reader: its members' names then point into the block (InlineName)
    // instead of each being a string of its own. Such names never leave the object uncopied
    // (OwnName).
    static TPersistentObject* CreateWithNames(std::size_t iCapacity, const char16_t* iNames, std::size_t iLength);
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
