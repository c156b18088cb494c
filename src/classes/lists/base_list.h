#pragma once
// The list every list of model objects rests on: item references with one metadata reference
// per item (what an item has only as a member of this list), every insertion, deletion and move
// through overridable hooks, its items observed through the list's own queue, and
// synchronisation with another list that keeps the items both share.
//
// Items are compared by identity: two references denote the same item when they lead to the
// same object. Every interface derives virtually from IInterface, so an object has exactly one
// IInterface and that pointer is its identity, whichever interface it was handed over as.
//
// Thread rules: every operation runs under the list's read or update lock (the one recursive
// mutex of the update object). An operation that reads another list takes that list's read lock
// after its own update lock, copies what it needs and lets the other list go before it inserts
// anything: an owning list moves the items it takes onto its own lock, which cannot be done
// while the old one is held. Enumerators and ToArray work on copies.
#include "classes/lists/key_table.h"
#include "classes/persist/serializable.h"
#include "classes/xml/strings.h"  // serializable.h holds Ref<IStrings> in a metatype: needs the whole type

#include <QtCore/QList>
#include <QtCore/QUuid>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

class IBaseList;

// "Item is not unique", "No such item" and the other refusals of a list.
SENDALON_EXCEPTION(EListError, Exception);
// An index outside the list: "Argument out of range". The list is unchanged.
SENDALON_EXCEPTION(EArgumentOutOfRangeException, Exception);

inline constexpr QUuid IID_IBaseList{0xB8EEB016, 0xF9C8, 0x4F8A, 0x81, 0x75, 0xA5, 0x52, 0x02, 0x86, 0x5C, 0x00};
inline constexpr QUuid IID_IBaseListEnumerator{0x7C7507D7, 0xF322, 0x4433, 0xB1, 0xD6, 0x15, 0x5F, 0x71, 0xE5, 0x5A, 0x28};

// Walks a copy of the item references taken when it was made; later changes of the list are
// not seen. GetCurrent before the first MoveNext or after the last fails with
// EArgumentOutOfRangeException.
class IBaseListEnumerator : public virtual IInterface {
public:
    virtual Ref<IInterface> GetCurrent() = 0;
    virtual bool MoveNext() = 0;
};

class IBaseList : public virtual ISerializable {
public:
    // A new empty list of this list's class for the same instance.
    virtual Ref<IBaseList> CreateEmpty() = 0;
    virtual int GetCount() = 0;
    // The new position. EListError for a null item and, in a unique list, for an item it holds.
    virtual int Add(IInterface* iItem) = 0;
    // The list stores a metadata object of its own and copies what iMetadata holds into it.
    virtual int AddWithMetadata(IInterface* iItem, IInterface* iMetadata) = 0;
    // iIndex in 0 .. Count.
    virtual void Insert(int iIndex, IInterface* iItem) = 0;
    virtual void InsertWithMetadata(int iIndex, IInterface* iItem, IInterface* iMetadata) = 0;
    // iNewIndex is limited to 0 .. Count - 1; no insertion or deletion hook runs.
    virtual void Move(int iOldIndex, int iNewIndex) = 0;
    // False when the deletion was refused (or the list is going away).
    virtual bool Delete(int iIndex) = 0;
    // Deletes the items iStartIndex .. iEndIndex; a refused item stays, the others still go.
    // Nothing when iEndIndex < iStartIndex.
    virtual void DeleteRange(int iStartIndex, int iEndIndex) = 0;
    // Deletes every occurrence of the item; stops at the first refused deletion.
    virtual void Remove(IInterface* iItem) = 0;
    virtual void Append(IBaseList* iValue, bool iWithMetadata) = 0;
    virtual void InsertList(int iIndex, IBaseList* iValue, bool iWithMetadata) = 0;
    // Makes the list hold exactly iValue's items in iValue's order, keeping (with their metadata
    // and without any hook) the longest run of items both hold in the same order; every other
    // own item is deleted and every other item of iValue inserted, both through the hooks.
    // A refused deletion stops the operation where it stands; the answer is then false.
    virtual bool Sync(IBaseList* iValue, bool iWithMetadata) = 0;
    virtual int IndexOf(IInterface* iItem) = 0;
    virtual bool Contains(IInterface* iItem) = 0;
    virtual Ref<IInterface> GetListItem(int iIndex) = 0;
    virtual Ref<IInterface> GetListItemMetadata(int iIndex) = 0;
    // The iIndex-th item (from 0) among those for which iSupports holds; EListError "No such
    // item" when there are not that many. FindItemByGUID<I> counts the items supporting I.
    virtual Ref<IInterface> FindItemWhere(const std::function<bool(IInterface* iItem)>& iSupports, int iIndex) = 0;
    template <class I>
    Ref<I> FindItemByGUID(int iIndex)
    {
        return QueryRef<I>(FindItemWhere([](IInterface* iItem) { return dynamic_cast<I*>(iItem) != nullptr; }, iIndex));
    }
    // A uniformly random order of all items, or of the items from iStart on.
    virtual void Shuffle() = 0;
    virtual void ShuffleFrom(int iStart) = 0;
    // A new list (CreateEmpty) with the items iStartIndex .. iEndIndex and their metadata;
    // iEndIndex is limited to Count - 1; a negative iStartIndex fails.
    virtual Ref<IBaseList> Slice(int iStartIndex, int iEndIndex) = 0;
    virtual Ref<IBaseListEnumerator> GetEnumerator() = 0;
    virtual QList<Ref<IInterface>> ToArray() = 0;
    // Every item with its metadata (null where it has none), read under one read lock into
    // oItems and oMetadata, which are replaced (their storage is reused): for readers of the
    // whole list, such as a view following it, where a locked call per item costs more than
    // the copy.
    virtual void GetItemsWithMetadata(std::vector<Ref<IInterface>>& oItems, std::vector<Ref<IInterface>>& oMetadata) = 0;
};

class TBaseListClassConfig : public TSerializableObjectClassConfig {
public:
    using TSerializableObjectClassConfig::TSerializableObjectClassConfig;
};

class TBaseList : public TSerializableObject, public virtual IBaseList {
    SENDALON_CLASS(TBaseList, TSerializableObject)
public:
    // Change bit of a list: its contents changed (insertion, deletion, move, clear, shuffle).
    static constexpr std::uint32_t ctContents = 0x1;

    // Change message MSG_LIST_CHANGE, the shared default queue.
    static void DeclareClass(TClassDecl& c);

    explicit TBaseList(IInstanceData* iInstance);

    // IBaseList
    Ref<IBaseList> CreateEmpty() override;
    int GetCount() override;
    int Add(IInterface* iItem) override;
    int AddWithMetadata(IInterface* iItem, IInterface* iMetadata) override;
    void Insert(int iIndex, IInterface* iItem) override;
    void InsertWithMetadata(int iIndex, IInterface* iItem, IInterface* iMetadata) override;
    void Move(int iOldIndex, int iNewIndex) override;
    bool Delete(int iIndex) override;
    void DeleteRange(int iStartIndex, int iEndIndex) override;
    void Remove(IInterface* iItem) override;
    void Append(IBaseList* iValue, bool iWithMetadata) override;
    void InsertList(int iIndex, IBaseList* iValue, bool iWithMetadata) override;
    bool Sync(IBaseList* iValue, bool iWithMetadata) override;
    int IndexOf(IInterface* iItem) override;
    bool Contains(IInterface* iItem) override;
    Ref<IInterface> GetListItem(int iIndex) override;
    Ref<IInterface> GetListItemMetadata(int iIndex) override;
    Ref<IInterface> FindItemWhere(const std::function<bool(IInterface* iItem)>& iSupports, int iIndex) override;
    void Shuffle() override;
    void ShuffleFrom(int iStart) override;
    Ref<IBaseList> Slice(int iStartIndex, int iEndIndex) override;
    Ref<IBaseListEnumerator> GetEnumerator() override;
    QList<Ref<IInterface>> ToArray() override;
    void GetItemsWithMetadata(std::vector<Ref<IInterface>>& oItems, std::vector<Ref<IInterface>>& oMetadata) override;

    // ISerializable
    bool IsEmpty() override;
    // A list is made by CreateEmpty, which knows what its class's constructor needs.
    Ref<ISerializable> CreateSameClass() override;

protected:
    ~TBaseList() override;

    // The hooks of every insertion, deletion and move, called under the update lock. The
    // metadata passed is the list's own metadata object of the item (may be null).
    // Before the item is stored; a failure leaves the list unchanged. Fails with EListError
    // "Item is not unique" in a unique list that holds the item.
    virtual void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex);
    // After it is stored: the list's queue observes the item (and the metadata when
    // fObserveMetadata is set) when they are observable.
    virtual void DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex);
    // May refuse the deletion by clearing ioAllow; allows here.
    virtual void DoQueryDelete(IInterface* iItem, IInterface* iMetadata, bool& ioAllow, int iIndex);
    virtual void DoBeforeDelete(IInterface* iItem, IInterface* iMetadata, int iIndex);
    // After it is removed: the observation ends.
    virtual void DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex);
    virtual void DoBeforeMove(IInterface* iItem, IInterface* iMetadata, int iNewIndex, int iOldIndex);
    virtual void DoAfterMove(IInterface* iItem, IInterface* iMetadata, int iNewIndex, int iOldIndex);
    // Appends every item of iSource with its metadata; the base list shares the items.
    virtual void AssignItems(IBaseList* iSource, bool iCopy);
    // The list's own metadata object for a new item; none here.
    virtual Ref<IInterface> CreateItemMetadata(IInterface* iItem);
    // Copies what the caller's metadata holds into the list's own; nothing here.
    virtual void CopyItemMetadata(IInterface* iSource, IInterface* iTarget);

    // The list's own fields, then the items of iSource (a list) after clearing.
    void DoAssign(ISerializable* iSource, bool iCopy) override;
    // Deletes every item whose deletion is allowed.
    void DoClear() override;

    // Inserts iItem with iOwnMetadata (the list's own metadata object, already made) at iIndex
    // (Count: append), running the hooks: every step that can fail runs before the list
    // changes. The position.
    int InsertOwned(int iIndex, IInterface* iItem, Ref<IInterface> iOwnMetadata);

    // The items and their metadata of another list, read under its read lock.
    struct TSnapshot {
        std::vector<Ref<IInterface>> Items;
        std::vector<Ref<IInterface>> Metadata;
    };
    static TSnapshot SnapshotOf(IBaseList* iList);
    // The list's items and metadata for descendants, under the list's lock; the index is not
    // checked.
    int ItemCount() const noexcept { return int(fEntries.size()); }
    IInterface* ItemAt(int iIndex) const noexcept { return fEntries[iIndex].Item.get(); }
    IInterface* MetadataAt(int iIndex) const noexcept { return fEntries[iIndex].Metadata.get(); }
    TSnapshot OwnSnapshot() const;

    // Room for iCount items in all, before a load puts them in at once; the list and its
    // look-up tables then grow once. Under the update lock.
    virtual void ReserveItems(int iCount);

    // Options a descendant turns on in its constructor.
    bool fObserveMetadata = false;
    bool fUnique = false;

    // While it lives, the items inserted are known to be new to the list (made by a load), so
    // a unique list does not search itself for each of them. Under the update lock.
    class TNewItemsScope {
    public:
        explicit TNewItemsScope(TBaseList& iList) : fList(iList), fOuter(iList.fInsertingNewItems)
        {
            iList.fInsertingNewItems = true;
        }
        ~TNewItemsScope() { fList.fInsertingNewItems = fOuter; }
        TNewItemsScope(const TNewItemsScope&) = delete;
        TNewItemsScope& operator=(const TNewItemsScope&) = delete;

    private:
        TBaseList& fList;
        const bool fOuter;
    };

    // While it lives, the list changes many items at once (a clear, a load's items going in):
    // the look-up tables of items are left as they are and rebuilt from the entries when next
    // asked, instead of taking one scattered change per item. Under the update lock.
    class TBulkChangeScope {
    public:
        explicit TBulkChangeScope(TBaseList& iList) : fList(iList), fOuter(iList.fInBulkChange)
        {
            iList.fInBulkChange = true;
        }
        ~TBulkChangeScope() { fList.fInBulkChange = fOuter; }
        TBulkChangeScope(const TBulkChangeScope&) = delete;
        TBulkChangeScope& operator=(const TBulkChangeScope&) = delete;

    private:
        TBaseList& fList;
        const bool fOuter;
    };
    bool InBulkChange() const noexcept { return fInBulkChange; }

private:
    [[noreturn]] static void ThrowOutOfRange();
    void CheckIndex(int iIndex) const;
    int IndexOfLocked(IInterface* iItem);
    bool DeleteLocked(int iIndex);
    void MoveLocked(int iOldIndex, int iNewIndex);

    // An item with its metadata (which may be null). Clearing deletes from the front, one item
    // at a time, and each deletion must cost the same whatever the list's length: a QList
    // erases its first element by moving its start. Unlike a deque it allocates nothing while
    // empty, and every item holds lists of its own (envelopes, cue points, actions).
    struct TEntry {
        Ref<IInterface> Item;
        Ref<IInterface> Metadata;
    };
    QList<TEntry> fEntries;
    bool fInsertingNewItems = false;
    bool fInBulkChange = false;
    // How often each item is held, by address: the unique list's check and IndexOf's "not
    // here" need no walk over a long list. Stale after a bulk change until next asked.
    TKeyTable<int> fMembership;
    bool fMembershipStale = false;
    void NoteIn(IInterface* iItem);
    void NoteOut(IInterface* iItem);
    void EnsureMembership();
};
