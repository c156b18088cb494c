#pragma once
// The document tree: the in-memory form of JSON-like data.
//
// A tree is made of reference-counted nodes of six kinds. Containers hold strong references to
// their children; a node knows no parent, and the same node may sit in several containers at
// once (Clone and Merge share children). A tree must stay free of cycles: never add a container,
// directly or through a descendant, to itself.
//
// A tree keeps no locks: one thread at a time builds or reads it.
//
// Object members keep the order in which their names were first added; replacing a member keeps
// its position. Names compare exactly (case-sensitive, by code unit).
#include "classes/system/exception.h"
#include "classes/model/interface.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>

// The kind of a node. ptDateTime exists for the stored ordinals; no node carries it.
enum TPersistentType { ptNull, ptNumber, ptString, ptBoolean, ptDateTime, ptArray, ptObject };

// Any failure of a tree operation.
SENDALON_EXCEPTION(EPersistentStorageError, Exception);
// A node asked to be a kind it is not ("Interface not supported").
SENDALON_EXCEPTION(EPersistentCastError, EPersistentStorageError);
// An array index outside the array ("Argument out of range").
SENDALON_EXCEPTION(EPersistentRangeError, EPersistentStorageError);
// GetValue of a missing member ("No such item: name").
SENDALON_EXCEPTION(EPersistentNoSuchItem, EPersistentStorageError);
// A JSON file or stream that cannot be opened, created, read or written.
SENDALON_EXCEPTION(EPersistentFileError, Exception);

class IPersistentNull;
class IPersistentNumber;
class IPersistentString;
class IPersistentBoolean;
class IPersistentArray;
class IPersistentObject;
class IPersistentArrayEnumerator;

class IPersistentStorage : public virtual IInterface {
public:
    virtual TPersistentType GetType() const = 0;

    // The node as its own kind; EPersistentCastError when it is of another kind.
    virtual Ref<IPersistentNull> AsNull() = 0;
    virtual Ref<IPersistentNumber> AsNumber() = 0;
    virtual Ref<IPersistentString> AsString() = 0;
    virtual Ref<IPersistentBoolean> AsBoolean() = 0;
    virtual Ref<IPersistentArray> AsArray() = 0;
    virtual Ref<IPersistentObject> AsObject() = 0;

    // A new node of the same kind and value. Containers get the same child references: a
    // nested container changed through the clone changes in the source too.
    virtual Ref<IPersistentStorage> Clone() const = 0;
    // True only for an array without items or an object without members.
    virtual bool IsEmpty() const = 0;
    // Deep equality: same kind and value; NaN equals nothing; object member order does not
    // matter, array item order does. False for an absent node.
    virtual bool Equals(const IPersistentStorage* iOther) const = 0;
    bool Equals(const Ref<IPersistentStorage>& iOther) const { return Equals(iOther.get()); }

    // The JSON text of the node: iIndent selects the indented layout (two spaces a level, CR LF
    // line ends), iEscape writes every character below U+0020 and from U+0080 up as \uXXXX.
    virtual QString AsJSon(bool iIndent, bool iEscape) const = 0;
    // Writes the indented escaped text to the file as UTF-8 without byte-order mark, through a
    // temporary file renamed over the old one. EPersistentFileError when it cannot.
    virtual void Save(const QString& iFilename) const = 0;

    // New empty nodes attached to nothing.
    virtual Ref<IPersistentArray> CreateArray() const = 0;
    virtual Ref<IPersistentObject> CreateObject() const = 0;
};

class IPersistentNull : public virtual IPersistentStorage {};

class IPersistentNumber : public virtual IPersistentStorage {
public:
    virtual double GetValue() const = 0;
    virtual void SetValue(double iValue) = 0;
    // The value rounded to the nearest integer, halves to the even neighbour (2.5 gives 2,
    // 3.5 gives 4). NaN gives 0; values beyond the 64-bit range give its nearest end.
    virtual std::int64_t GetIntValue() const = 0;
};

class IPersistentString : public virtual IPersistentStorage {
public:
    virtual QString GetValue() const = 0;
    virtual void SetValue(const QString& iValue) = 0;
};

class IPersistentBoolean : public virtual IPersistentStorage {
public:
    virtual bool GetValue() const = 0;
    virtual void SetValue(bool iValue) = 0;
};

// Compares two nodes: negative, zero or positive.
using TPersistentComparison = std::function<int(IPersistentStorage* iLeft, IPersistentStorage* iRight)>;

class IPersistentArray : public virtual IPersistentStorage {
public:
    virtual int GetCount() const = 0;
    // The item at 0-based iIndex; EPersistentRangeError outside 0..count-1.
    virtual Ref<IPersistentStorage> GetItem(int iIndex) const = 0;
    // Appends the reference. An absent node is refused with EPersistentStorageError.
    virtual void Add(Ref<IPersistentStorage> iItem) = 0;
    // Appends unless the item IsEmpty.
    virtual void AddIfNotEmpty(Ref<IPersistentStorage> iItem) = 0;
    virtual Ref<IPersistentNumber> AddNumber(double iValue) = 0;
    virtual Ref<IPersistentString> AddString(const QString& iValue) = 0;
    virtual Ref<IPersistentBoolean> AddBoolean(bool iValue) = 0;
    virtual Ref<IPersistentObject> AddObject() = 0;
    // Removes the item at iIndex; EPersistentRangeError outside the array, which stays unchanged.
    virtual void Delete(int iIndex) = 0;
    virtual void Clear() = 0;
    // Removes items from the end while the last one IsEmpty.
    virtual void Truncate() = 0;
    // Sorts in place by the comparison. A comparison that is not a consistent ordering gives
    // some order of the same items, never a failure.
    virtual void Sort(const TPersistentComparison& iComparison) = 0;
    // A walk over the live array: items added during the walk are visited.
    virtual Ref<IPersistentArrayEnumerator> GetEnumerator() = 0;
};

class IPersistentArrayEnumerator : public virtual IInterface {
public:
    // The item at the current index (GetItem rules).
    virtual Ref<IPersistentStorage> GetCurrent() const = 0;
    // Advances by one; whether the index is still inside the array.
    virtual bool MoveNext() = 0;
};

class IPersistentObject : public virtual IPersistentStorage {
public:
    virtual int GetCount() const = 0;
    // Replaces the content of oNames with the member names in member order.
    virtual void GetNames(QStringList& oNames) const = 0;
    virtual QStringList GetNamesArray() const = 0;
    // The member's node; EPersistentNoSuchItem when there is none.
    virtual Ref<IPersistentStorage> GetValue(const QString& iName) const = 0;
    // A new array holding every member node (shared), in no defined order.
    virtual Ref<IPersistentArray> GetValues() const = 0;
    virtual bool TryGetValue(const QString& iName, Ref<IPersistentStorage>& oValue) const = 0;
    virtual bool HasName(const QString& iName) const = 0;
    // The member's node, or absent.
    virtual Ref<IPersistentStorage> FindValue(const QString& iName) const = 0;

    // The Find* operations give iDefault when the member is missing or of another kind.
    virtual double FindNumber(const QString& iName, double iDefault) const = 0;
    // Rounded as IPersistentNumber::GetIntValue.
    virtual std::int64_t FindInteger(const QString& iName, std::int64_t iDefault) const = 0;
    // A string member's text; a number member in the 15-digit general form with the decimal
    // separator of the user's locale and no appended ".0".
    virtual QString FindString(const QString& iName, const QString& iDefault) const = 0;
    virtual bool FindBoolean(const QString& iName, bool iDefault) const = 0;
    virtual bool FindArray(const QString& iName, Ref<IPersistentArray>& oResult) const = 0;
    virtual bool FindObject(const QString& iName, Ref<IPersistentObject>& oResult) const = 0;

    // Adding a member: a new name goes last, an existing name keeps its position and gets the
    // new node. An absent node is refused with EPersistentStorageError.
    virtual void Add(const QString& iName, Ref<IPersistentStorage> iItem) = 0;
    virtual void AddIfNotEmpty(const QString& iName, Ref<IPersistentStorage> iItem) = 0;
    virtual void SetValue(const QString& iName, Ref<IPersistentStorage> iItem) = 0;

    // These add a member and return the object itself.
    virtual Ref<IPersistentObject> SetNull(const QString& iName) = 0;
    virtual Ref<IPersistentObject> SetNumber(const QString& iName, double iValue) = 0;
    // Adds only when iValue differs from iDefault; a NaN value always differs.
    virtual Ref<IPersistentObject> SetNumberDef(const QString& iName, double iValue, double iDefault) = 0;
    virtual Ref<IPersistentObject> SetString(const QString& iName, const QString& iValue) = 0;
    virtual Ref<IPersistentObject> SetStringDef(const QString& iName, const QString& iValue,
                                                const QString& iDefault) = 0;
    virtual Ref<IPersistentObject> SetBoolean(const QString& iName, bool iValue) = 0;
    virtual Ref<IPersistentObject> SetBooleanDef(const QString& iName, bool iValue, bool iDefault) = 0;
    // Adds the given node itself, not a copy.
    virtual Ref<IPersistentObject> SetArray(const QString& iName, Ref<IPersistentArray> iValue) = 0;
    virtual Ref<IPersistentObject> SetObject(const QString& iName, Ref<IPersistentObject> iValue) = 0;

    using IPersistentStorage::CreateArray;
    using IPersistentStorage::CreateObject;
    // Add a new empty container under iName and return it.
    virtual Ref<IPersistentArray> CreateArray(const QString& iName) = 0;
    virtual Ref<IPersistentObject> CreateObject(const QString& iName) = 0;
    // The member when it is of that kind, else a new empty one added in its place.
    virtual Ref<IPersistentObject> FindOrCreateObject(const QString& iName) = 0;
    virtual Ref<IPersistentArray> FindOrCreateArray(const QString& iName) = 0;
    // The member when it is of that kind, else a new empty one that is not added.
    virtual Ref<IPersistentObject> FindObjectOrEmpty(const QString& iName) const = 0;
    virtual Ref<IPersistentArray> FindArrayOrEmpty(const QString& iName) const = 0;

    // Removes the member of exactly that name; nothing when there is none.
    virtual void DeleteValue(const QString& iName) = 0;
    // Removes the member when it IsEmpty.
    virtual void TruncateValue(const QString& iName) = 0;
    // Removes every member that IsEmpty (this level only).
    virtual void Truncate() = 0;
    // Adds every member of iValue in its member order (the nodes shared); returns this object.
    virtual Ref<IPersistentObject> Merge(const Ref<IPersistentObject>& iValue) = 0;
};

// New nodes attached to nothing.
Ref<IPersistentNull> CreatePersistentNull();
Ref<IPersistentNumber> CreatePersistentNumber(double iValue);
Ref<IPersistentString> CreatePersistentString(const QString& iValue);
Ref<IPersistentBoolean> CreatePersistentBoolean(bool iValue);
Ref<IPersistentArray> CreatePersistentArray();
Ref<IPersistentObject> CreatePersistentObject();

class TPersistentArray;
class TPersistentObject;
class TPersistentStorage;

// Reads the items of one array without taking a reference per item, for loops over the items of
// long arrays (loading a list item by item). What it hands out stays valid while the array is
// held and not changed.
class TPersistentItemReader {
public:
    // EPersistentCastError when iArray is not a node of this tree.
    explicit TPersistentItemReader(const IPersistentArray& iArray);

    int Count() const noexcept;
    // The item at iIndex; EPersistentRangeError outside the array.
    IPersistentStorage* Item(int iIndex) const;
    // The item at iIndex when it is an object, else null; EPersistentRangeError outside the array.
    IPersistentObject* Object(int iIndex) const;

private:
    const TPersistentArray* fArray;
};

// Reads members of one object without taking references or casting interfaces per member, for
// loops that read many members of many objects (loading a list field by field). The object is
// looked up once; a member found stays valid while the object is held and not changed.
class TPersistentMemberReader {
public:
    // EPersistentCastError when iObject is not a node of this tree.
    explicit TPersistentMemberReader(const IPersistentObject& iObject);

    // Makes the member iName the current one; false (and no current member) when there is none.
    // Members asked for in the order they stand in are found at the first comparison.
    bool Find(const QString& iName);
    // The current member's kind; ptNull also when there is none.
    TPersistentType Type() const noexcept;
    // The current member's value; its kind must be the one read.
    double Number() const noexcept;
    QString String() const;
    // The current string member's text read in place, without a copy: valid while the object
    // is held and not changed.
    QStringView StringView() const noexcept;
    bool Boolean() const noexcept;
    // The current member as a reference, for reading it through the interfaces; null when none.
    Ref<IPersistentStorage> Node() const;

private:
    const TPersistentObject* fObject;
    const TPersistentStorage* fCurrent = nullptr;
    int fNext = 0;  // where the next search begins: after the member found last
};
