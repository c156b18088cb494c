#pragma once
// Makes the item rows under one parent of a tree show exactly the items of a list, in list order,
// keeping every row whose item is still there: the rows of the longest run both share in order
// stay where they are, rows of items that changed place are moved (not remade), rows of items
// that left are removed and rows for new items inserted. A view that keeps rows as objects
// (selection, focus and expansion belong to them) therefore keeps them across any change.
//
// Items are compared by identity (their IInterface pointer). Rows that are not item rows (a
// tree's own extra rows) are never touched. GUI thread. The list is read under its read lock,
// which is let go before any row changes: the view may ask rows for their texts at each change.
#include "classes/model/interface.h"

#include <cstdint>
#include <vector>

class IBaseList;

// A table from pointers to ints (open addressing, linear probing) for lookups by identity in the
// synchronisation: at ten thousand rows it costs a fraction of a node-based map, whose allocation
// per entry dominated the synchronisation of a reordered list. Null keys are not stored.
class TPointerIndexTable {
public:
    explicit TPointerIndexTable(std::size_t iCount = 0) { Reset(iCount); }
    // Empty, with room for iCount keys; the storage is reused (fresh pages cost more to touch
    // than the clearing of pages in use).
    void Reset(std::size_t iCount)
    {
        std::size_t capacity = 16;
        while (capacity < iCount * 2)
            capacity *= 2;
        fMask = capacity - 1;
        fKeys.assign(capacity, nullptr);
        fValues.resize(capacity);
    }
    // Adds iKey with iValue; false (the value unchanged) when iKey is there already or null.
    bool Insert(const void* iKey, int iValue)
    {
        if (!iKey)
            return false;
        for (std::size_t slot = Slot(iKey);; slot = (slot + 1) & fMask) {
            if (!fKeys[slot]) {
                fKeys[slot] = iKey;
                fValues[slot] = iValue;
                return true;
            }
            if (fKeys[slot] == iKey)
                return false;
        }
    }
    // The value of iKey, -1 when it is not there.
    int Find(const void* iKey) const
    {
        if (!iKey)
            return -1;
        for (std::size_t slot = Slot(iKey);; slot = (slot + 1) & fMask) {
            if (fKeys[slot] == iKey)
                return fValues[slot];
            if (!fKeys[slot])
                return -1;
        }
    }

private:
    std::size_t Slot(const void* iKey) const
    {
        std::uint64_t h = std::uint64_t(reinterpret_cast<std::uintptr_t>(iKey));
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return std::size_t(h) & fMask;
    }

    std::vector<const void*> fKeys;
    std::vector<int> fValues;
    std::size_t fMask = 0;
};

class IListTreeView {
public:
    // A row of the tree, opaque to the routine; the parent of top-level rows is the tree's root.
    using TNode = void*;

    virtual ~IListTreeView() = default;
    virtual void BeginSync() = 0;
    virtual void EndSync() = 0;
    virtual int ChildCount(TNode iParent) = 0;
    virtual TNode Child(TNode iParent, int iRow) = 0;
    // The row of a child of iParent.
    virtual int RowOfNode(TNode iParent, TNode iNode) = 0;
    virtual bool IsItemNode(TNode iNode) = 0;
    virtual IInterface* GetListItemOfNode(TNode iNode) = 0;
    // The rows under iParent in order with the item of each (null for a row that is no item
    // row): one call where a view keeps its rows in an array, instead of three a row.
    virtual void GetRows(TNode iParent, std::vector<TNode>& oNodes, std::vector<IInterface*>& oItems)
    {
        const int count = ChildCount(iParent);
        oNodes.resize(std::size_t(count));
        oItems.resize(std::size_t(count));
        for (int row = 0; row < count; ++row) {
            oNodes[row] = Child(iParent, row);
            oItems[row] = IsItemNode(oNodes[row]) ? GetListItemOfNode(oNodes[row]) : nullptr;
        }
    }
    // A new item row at iRow under iParent showing the item with its metadata.
    virtual TNode InsertItemNode(TNode iParent, int iRow, IInterface* iItem, IInterface* iMetadata) = 0;
    virtual void SetNodeMetadata(TNode iNode, IInterface* iMetadata) = 0;
    // Moves the row at iFrom so that it ends at iTo (both rows under iParent).
    virtual void MoveNode(TNode iParent, int iFrom, int iTo) = 0;
    virtual void DeleteNode(TNode iParent, int iRow) = 0;
    // Puts the rows under iParent into the order given in one step (a permutation of all of
    // them), keeping the rows themselves: used instead of single moves when many rows change
    // place, as a sort would.
    virtual void ArrangeNodes(TNode iParent, const std::vector<TNode>& iOrder) = 0;
    // The same arrangement given as the new row of each row under iParent, in their present
    // order (a permutation of 0 .. count - 1): a view that places its rows by number needs no
    // look-up of rows. Here through ArrangeNodes, which refuses anything else.
    virtual void ArrangeRows(TNode iParent, const std::vector<int>& iNewRows)
    {
        const int count = ChildCount(iParent);
        std::vector<TNode> order(iNewRows.size(), nullptr);
        for (int row = 0; row < count && row < int(iNewRows.size()); ++row)
            if (iNewRows[row] >= 0 && iNewRows[row] < int(order.size()))
                order[iNewRows[row]] = Child(iParent, row);
        ArrangeNodes(iParent, order);
    }
    // A tree that keeps its own order: new rows are appended and its sorting places them.
    virtual bool IsSorted() = 0;
    // The focused row (null: none), focusing and selecting a row; a tree without focus or
    // selection leaves these as they are.
    virtual TNode FocusedNode() { return nullptr; }
    virtual void FocusAndSelectNode(TNode iNode) { }
};

// The counts of what a synchronisation did, for the caller's notes and the tests.
struct TListTreeSyncResult {
    int Kept = 0;
    // Rows moved one by one; when many change place, the rows one arrangement puts in another
    // place.
    int Moved = 0;
    bool Arranged = false;
    int Inserted = 0;
    int Deleted = 0;
};

// iList may be null: the item rows under iParent go.
TListTreeSyncResult SyncTreeNodesWithList(IListTreeView& iTree, IListTreeView::TNode iParent, IBaseList* iList);
