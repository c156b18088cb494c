#pragma once
// The thread-safe string list: every list of names, name=value pairs, keys and captions that
// crosses a module boundary.
//
// TStringsAdapter guards an ordinary string list, its own or one that belongs to somebody else,
// with a recursive mutex, its own or one shared with the owner of the list. Reading and changing
// take the same mutex; the same thread may nest any of them. A change runs inside a change
// bracket: the mutex is taken, the list's update bracket opened, and at the end (also on
// failure) EndChange closes the bracket and releases the mutex.
//
// Operations that read another list (AddStrings, Assign, MergeValues, Union, Intersect) copy it
// under its own lock before taking this list's lock, so two lists are never locked together.
#include "classes/model/interface.h"
#include "classes/threads/mutex.h"
#include "classes/xml/strings_list.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class IPersistentStorage;
class IPersistentObject;
class ISXMLDocument;
class ISXMLNode;
class IStrings;
class IStringsEnumerator;

// Compares the lines at two positions of iList: negative, zero or positive.
using TStringsCompare = std::function<int(IStrings* iList, int iIndex1, int iIndex2)>;

// Something that saves itself into the document tree and loads itself from it.
class IPersistent : public virtual IInterface {
public:
    virtual void Load(IPersistentStorage* iSource) = 0;
    virtual Ref<IPersistentStorage> Save() = 0;
};

class IStrings : public virtual IInterface {
public:
    virtual int GetCount() = 0;
    // EStringListError "List index out of bounds (%d)" outside the list, here and in every
    // operation that takes a position.
    virtual QString GetItem(int iIndex) = 0;
    virtual void SetItem(int iIndex, const QString& iValue) = 0;
    virtual void Delete(int iIndex) = 0;
    virtual void Clear() = 0;
    // Clears, then adds every line of iValue with its data value. Assigning a list to itself
    // changes nothing.
    virtual void Assign(IStrings* iValue) = 0;
    // Appends (a sorted list inserts in order and refuses a line it holds); returns this list.
    virtual Ref<IStrings> Add(const QString& iValue) = 0;
    // SetValue; returns this list.
    virtual Ref<IStrings> AddValue(const QString& iName, const QString& iValue) = 0;
    // SetValue, and with an empty value appends "name=" so the name stays listed.
    virtual Ref<IStrings> AddValueOrEmpty(const QString& iName, const QString& iValue) = 0;
    virtual void AddObject(const QString& iValue, std::uint32_t iData) = 0;
    virtual void AddStrings(IStrings* iValues) = 0;
    virtual void AddStringArray(const QStringList& iValues) = 0;
    // Inserts before iIndex (at the end when iIndex is the count).
    virtual void Insert(int iIndex, const QString& iValue) = 0;

    // The value of the first line named iKey, else empty.
    virtual QString GetValue(const QString& iKey) = 0;
    // Non-empty: replaces the first line named iKey by "iKey=iValue" or appends one. Empty:
    // deletes the first line named iKey. EStringListError for a name holding "=" (it could not
    // be found again) and for an empty name with a value (no stored form keeps it), here, in
    // AddValue, AddValueOrEmpty and the map forms' loads (the XML map form passes over an item
    // without a name).
    virtual void SetValue(const QString& iKey, const QString& iValue) = 0;
    // Empty for a negative index.
    virtual QString GetValueFromIndex(int iIndex) = 0;
    // Nothing when the value is already iValue; else a non-empty value replaces the line's value
    // and an empty one deletes the line.
    virtual void SetValueFromIndex(int iIndex, const QString& iValue) = 0;
    // A new list of the values of all lines, in order.
    virtual Ref<IStrings> GetAllValues() = 0;
    virtual QString GetName(int iIndex) = 0;
    virtual int IndexOf(const QString& iValue) = 0;
    virtual int IndexOfName(const QString& iValue) = 0;
    virtual bool Contains(const QString& iValue) = 0;

    // Sorted and case-sensitive settings of an own list; a wrapped list answers false and
    // ignores the setters.
    virtual bool GetSorted() = 0;
    virtual void SetSorted(bool iValue) = 0;
    // A new list with its own mutex holding a copy of the lines, data values and settings.
    virtual Ref<IStrings> Clone() = 0;

    // Every line followed by CR LF.
    virtual QString GetText() = 0;
    // The lines of the text, split at CR LF, CR or LF.
    virtual void SetText(const QString& iValue) = 0;
    virtual QString GetCommaText() = 0;
    virtual void SetCommaText(const QString& iValue) = 0;
    // The lines with iDelimiter between them, unquoted.
    virtual QString Join(const QString& iDelimiter) = 0;
    // For each line of iOther: deletes this list's first line of that name and appends the line.
    virtual void MergeValues(IStrings* iOther) = 0;
    virtual std::uint32_t GetData(int iIndex) = 0;

    // Text files: a byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE; without one the text
    // is UTF-8, or Windows-1252 when the bytes are not valid UTF-8. Saving keeps a byte-order
    // mark the file had and writes UTF-8 otherwise, through a temporary file renamed over the
    // old one. A file that cannot be read leaves the list unchanged.
    virtual void LoadFromFile(const QString& iFilename) = 0;
    virtual void SaveToFile(const QString& iFilename) = 0;

    // Random order from the calling thread's generator. A sorted list keeps its order.
    virtual void Shuffle() = 0;
    // Natural order: digit runs as numbers, letters without regard to case.
    virtual void SortNatural() = 0;
    // Sorts by the caller's comparison, which gets a copy of the list and two positions in it.
    virtual void CustomSort(const TStringsCompare& iCallback) = 0;
    // The sorted union without further duplicates (duplicates this list had stay).
    virtual Ref<IStrings> Union(IStrings* iOther) = 0;
    // The lines iOther contains, in this list's order and with its duplicates.
    virtual Ref<IStrings> Intersect(IStrings* iOther) = 0;
    virtual bool GetCaseSensitive() = 0;
    virtual void SetCaseSensitive(bool iValue) = 0;

    // Hold the list across several calls.
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    virtual bool BeginWrite() = 0;
    virtual void EndWrite() = 0;

    // Document-tree forms: an array of the lines; a map object of name=value lines.
    virtual void Load(IPersistentStorage* iSource) = 0;
    virtual Ref<IPersistentStorage> Save() = 0;
    virtual void LoadMap(IPersistentStorage* iSource) = 0;
    virtual Ref<IPersistentObject> SaveMap() = 0;

    // XML list form: an element iElementName holding an iItemTag element per line.
    virtual void LoadFromXML(ISXMLNode* iXML, const QString& iItemTag) = 0;
    virtual Ref<ISXMLNode> SaveToXML(ISXMLDocument* iDocument, const QString& iElementName,
                                     const QString& iItemTag) = 0;
    // XML map form: an element iNodeName holding an iItemTag element per named line, with the
    // name and value as attributes or as child elements.
    virtual void LoadMapFromXML(ISXMLNode* iXML, const QString& iItemTag, const QString& iNameTag,
                                const QString& iValueTag, bool iUseAttributes) = 0;
    virtual Ref<ISXMLNode> SaveMapAsXML(ISXMLDocument* iDocument, const QString& iNodeName,
                                        const QString& iItemTag, const QString& iNameTag,
                                        const QString& iValueTag, bool iUseAttributes) = 0;

    virtual QStringList ToStringArray() = 0;
    // Keeps the list locked from its creation to its destruction.
    virtual Ref<IStringsEnumerator> GetEnumerator() = 0;
};

class IStringsEnumerator : public virtual IInterface {
public:
    virtual QString GetCurrent() = 0;
    virtual bool MoveNext() = 0;
};

class TStringsAdapter : public TInterfacedObject, public virtual IStrings, public virtual IPersistent {
public:
    // A new empty own list with its own mutex.
    TStringsAdapter();
    // Wraps iStrings without owning it, locked by iMutex when given (shared with the list's
    // owner), else by a mutex of its own. The caller keeps both alive at least as long.
    TStringsAdapter(TStrings* iStrings, IMutex* iMutex);
    // A new empty own list locked by iMutex (shared).
    static Ref<TStringsAdapter> CreateWithMutex(IMutex* iMutex);
    // A new own list copying iStrings (lines, data values, and the settings of a TStringList).
    static Ref<TStringsAdapter> CreateCloned(const TStrings& iStrings);
    // A new plain list holding a copy of iStrings as CreateCloned makes it.
    static std::unique_ptr<TStringList> CopyList(const TStrings& iStrings);

    int GetCount() override;
    QString GetItem(int iIndex) override;
    void SetItem(int iIndex, const QString& iValue) override;
    void Delete(int iIndex) override;
    void Clear() override;
    void Assign(IStrings* iValue) override;
    Ref<IStrings> Add(const QString& iValue) override;
    Ref<IStrings> AddValue(const QString& iName, const QString& iValue) override;
    Ref<IStrings> AddValueOrEmpty(const QString& iName, const QString& iValue) override;
    void AddObject(const QString& iValue, std::uint32_t iData) override;
    void AddStrings(IStrings* iValues) override;
    void AddStringArray(const QStringList& iValues) override;
    void Insert(int iIndex, const QString& iValue) override;
    QString GetValue(const QString& iKey) override;
    void SetValue(const QString& iKey, const QString& iValue) override;
    QString GetValueFromIndex(int iIndex) override;
    void SetValueFromIndex(int iIndex, const QString& iValue) override;
    Ref<IStrings> GetAllValues() override;
    QString GetName(int iIndex) override;
    int IndexOf(const QString& iValue) override;
    int IndexOfName(const QString& iValue) override;
    bool Contains(const QString& iValue) override;
    bool GetSorted() override;
    void SetSorted(bool iValue) override;
    Ref<IStrings> Clone() override;
    QString GetText() override;
    void SetText(const QString& iValue) override;
    QString GetCommaText() override;
    void SetCommaText(const QString& iValue) override;
    QString Join(const QString& iDelimiter) override;
    void MergeValues(IStrings* iOther) override;
    std::uint32_t GetData(int iIndex) override;
    void LoadFromFile(const QString& iFilename) override;
    void SaveToFile(const QString& iFilename) override;
    void Shuffle() override;
    void SortNatural() override;
    void CustomSort(const TStringsCompare& iCallback) override;
    Ref<IStrings> Union(IStrings* iOther) override;
    Ref<IStrings> Intersect(IStrings* iOther) override;
    bool GetCaseSensitive() override;
    void SetCaseSensitive(bool iValue) override;
    void BeginRead() override;
    void EndRead() override;
    bool BeginWrite() override;
    void EndWrite() override;
    void Load(IPersistentStorage* iSource) override;
    Ref<IPersistentStorage> Save() override;
    void LoadMap(IPersistentStorage* iSource) override;
    Ref<IPersistentObject> SaveMap() override;
    void LoadFromXML(ISXMLNode* iXML, const QString& iItemTag) override;
    Ref<ISXMLNode> SaveToXML(ISXMLDocument* iDocument, const QString& iElementName,
                             const QString& iItemTag) override;
    void LoadMapFromXML(ISXMLNode* iXML, const QString& iItemTag, const QString& iNameTag,
                        const QString& iValueTag, bool iUseAttributes) override;
    Ref<ISXMLNode> SaveMapAsXML(ISXMLDocument* iDocument, const QString& iNodeName, const QString& iItemTag,
                                const QString& iNameTag, const QString& iValueTag, bool iUseAttributes) override;
    QStringList ToStringArray() override;
    Ref<IStringsEnumerator> GetEnumerator() override;

protected:
    // An own list (a new empty one when absent) locked by iMutex (a new one when absent).
    TStringsAdapter(std::unique_ptr<TStringList> iOwnList, Ref<IMutex> iMutex);
    ~TStringsAdapter() override;

    // Opens a change: takes the mutex, then opens the list's update bracket.
    void BeginChange();
    // Ends a change: closes the list's update bracket, then releases the mutex. Overrides react
    // to every finished change while the mutex is still held, and then call this version, also
    // when their own reaction fails.
    virtual void EndChange();

    // The list in use; touch it only with the mutex held.
    TStrings& Strings() const noexcept { return *fStrings; }
    IMutex& Mutex() const noexcept { return *fMutex; }

    // Runs iChange inside a change bracket, iRead with the mutex held.
    template <class F>
    void Change(F&& iChange);
    template <class F>
    decltype(auto) Read(F&& iRead);

private:
    void CheckIndex(int iIndex) const;
    // Whether the list in use keeps itself sorted (also a wrapped sorted list).
    bool ListSorted() const;
    void SetValueLocked(const QString& iKey, const QString& iValue);
    void ReplaceLines(const QStringList& iLines);
    void ReorderLines(const std::vector<int>& iOrder);
    // The lines in ascending order of the list's comparison, equal lines once.
    QStringList SortedDistinctLines() const;

    Ref<IMutex> fMutex;
    TStrings* fStrings = nullptr;
    std::unique_ptr<TStringList> fOwnList;
};

template <class F>
void TStringsAdapter::Change(F&& iChange)
{
    BeginChange();
    try {
        iChange();
    } catch (...) {
        EndChange();
        throw;
    }
    EndChange();
}

template <class F>
decltype(auto) TStringsAdapter::Read(F&& iRead)
{
    struct TUnlock {
        IMutex& fMutex;
        ~TUnlock() { fMutex.Unlock(); }
    };
    fMutex->Lock();
    TUnlock unlock{*fMutex};
    return iRead();
}
