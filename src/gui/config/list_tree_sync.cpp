#include "gui/config/list_tree_sync.h"

#include "classes/lists/base_list.h"
#include "classes/lists/list_subsequence.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using TNode = IListTreeView::TNode;

struct TSyncBracket {
    explicit TSyncBracket(IListTreeView& iTree) : Tree(iTree) { Tree.BeginSync(); }
    ~TSyncBracket() { Tree.EndSync(); }
    IListTreeView& Tree;
};

// Deletes the rows in iDoomed, from the last row up so that the rows still to go keep their
// numbers.
int DeleteRows(IListTreeView& iTree, TNode iParent, const std::unordered_set<TNode>& iDoomed)
{
    int deleted = 0;
    for (int row = iTree.ChildCount(iParent) - 1; row >= 0 && deleted < int(iDoomed.size()); --row)
        if (iDoomed.count(iTree.Child(iParent, row))) {
            iTree.DeleteNode(iParent, row);
            ++deleted;
        }
    return deleted;
}

// The row the focus goes to when the focused row is deleted: the next row that stays, else the
// previous one; null when the focus stays where it is or no row is left.
TNode FocusSuccessor(IListTreeView& iTree, TNode iParent, TNode iFocused, const std::unordered_set<TNode>& iDoomed)
{
    if (!iFocused || !iDoomed.count(iFocused))
        return nullptr;
    const int count = iTree.ChildCount(iParent);
    const int at = iTree.RowOfNode(iParent, iFocused);
    if (at < 0)
        return nullptr;
    for (int row = at + 1; row < count; ++row)
        if (!iDoomed.count(iTree.Child(iParent, row)))
            return iTree.Child(iParent, row);
    for (int row = at - 1; row >= 0; --row)
        if (!iDoomed.count(iTree.Child(iParent, row)))
            return iTree.Child(iParent, row);
    return nullptr;
}

// The longest common subsequence of two sequences in which no item appears twice: the longest
// run of old items whose positions in the new sequence increase (n log n, where the general
// routine costs the band of differences, the whole table for a shuffle). Any longest run keeps
// as many rows in place as any other. False when an item appears twice on either side.
bool DistinctCommonSubsequence(const std::vector<IInterface*>& iOld, const std::vector<IInterface*>& iNew,
                               std::vector<IInterface*>& oResult)
{
    std::unordered_map<IInterface*, int> position;
    position.reserve(iNew.size());
    for (std::size_t i = 0; i < iNew.size(); ++i)
        if (!position.emplace(iNew[i], int(i)).second)
            return false;
    std::unordered_set<IInterface*> seen;
    seen.reserve(iOld.size());
    std::vector<int> positions;  // new positions of the old items found there, in old order
    std::vector<IInterface*> items;
    positions.reserve(iOld.size());
    for (IInterface* item : iOld) {
        if (!seen.insert(item).second)
            return false;
        auto found = position.find(item);
        if (found != position.end()) {
            positions.push_back(found->second);
            items.push_back(item);
        }
    }
    // tails[k]: the index (into positions) ending the best increasing run of length k + 1.
    std::vector<int> tails;
    std::vector<int> previous(positions.size(), -1);
    for (int i = 0; i < int(positions.size()); ++i) {
        auto at = std::lower_bound(tails.begin(), tails.end(), positions[i],
                                   [&](int iTail, int iValue) { return positions[iTail] < iValue; });
        if (at != tails.begin())
            previous[i] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    oResult.assign(tails.size(), nullptr);
    for (int i = tails.empty() ? -1 : tails.back(), k = int(tails.size()) - 1; i >= 0; i = previous[i], --k)
        oResult[k] = items[i];
    return true;
}

// Many rows changing place: one arrangement (rows kept, as by a sort) costs less than a move
// each, which every view follows row by row.
constexpr int kArrangeAbove = 32;

// A row as the synchronisation of the usual case sees it: the new position of its item, -1 for
// an item that left, kOtherRow for a row that is no item row.
constexpr int kOtherRow = -2;
struct TDistinctRow {
    TNode Node;
    int Pos;
    bool Kept;
};

// The working storage of one synchronisation, kept for the next: a 10,000-row list needs some
// hundred kilobytes of it, and fresh pages touched on every change cost more than the work (a
// page fault each). Leased from a per-thread pool, so that a synchronisation started from within
// another (a view answering a row change) gets its own.
struct TSyncScratch {
    std::vector<Ref<IInterface>> NewRefs;
    std::vector<Ref<IInterface>> NewMetadata;
    std::vector<IInterface*> NewItems;
    TPointerIndexTable Positions;
    std::vector<TNode> RowNodes;
    std::vector<IInterface*> RowItems;
    std::vector<TDistinctRow> Mirror;
    std::vector<char> Shown;
    std::vector<int> Tails;
    std::vector<int> TailPos;
    std::vector<int> Previous;
    std::vector<int> ItemRows;
    std::vector<int> Rank;
    std::vector<int> NewRows;
    std::vector<TDistinctRow> Arranged;
};

class TScratchLease {
public:
    TScratchLease()
    {
        if (Pool().empty()) {
            fScratch = std::make_unique<TSyncScratch>();
        } else {
            fScratch = std::move(Pool().back());
            Pool().pop_back();
        }
    }
    ~TScratchLease()
    {
        // The items go now; the storage stays.
        fScratch->NewRefs.clear();
        fScratch->NewMetadata.clear();
        Pool().push_back(std::move(fScratch));
    }
    TSyncScratch& operator*() { return *fScratch; }

private:
    static std::vector<std::unique_ptr<TSyncScratch>>& Pool()
    {
        thread_local std::vector<std::unique_ptr<TSyncScratch>> pool;
        return pool;
    }
    std::unique_ptr<TSyncScratch> fScratch;
};

// The synchronisation of the usual case, in which no item appears twice on either side (and none
// is null): every lookup goes through one table from items to their new positions and plain
// vectors, nothing through node-based maps. False, having changed nothing, when an item appears
// twice; the general routine below handles that.
bool SyncDistinct(IListTreeView& iTree, TNode iParent, TSyncScratch& ioScratch, TNode iFocused, TNode& oRefocus,
                  TListTreeSyncResult& oResult)
{
    using TRow = TDistinctRow;
    constexpr int kOther = kOtherRow;
    const std::vector<IInterface*>& iNewItems = ioScratch.NewItems;
    const std::vector<Ref<IInterface>>& iNewMetadata = ioScratch.NewMetadata;
    const int count = int(iNewItems.size());
    TPointerIndexTable& positions = ioScratch.Positions;
    positions.Reset(iNewItems.size());
    for (int j = 0; j < count; ++j)
        if (!positions.Insert(iNewItems[j], j))
            return false;
    // The rows as they stand with the new position of their item.
    std::vector<TNode>& rowNodes = ioScratch.RowNodes;
    std::vector<IInterface*>& rowItems = ioScratch.RowItems;
    iTree.GetRows(iParent, rowNodes, rowItems);
    const int rows = int(rowNodes.size());
    std::vector<TRow>& mirror = ioScratch.Mirror;
    mirror.clear();
    mirror.reserve(std::size_t(rows));
    std::vector<char>& shown = ioScratch.Shown;
    shown.assign(iNewItems.size(), 0);
    // Places where a row's new position is below the one before: each needs one of its two rows
    // moved, and a row takes part in two at most.
    int descents = 0;
    int lastPos = -1;
    for (int row = 0; row < rows; ++row) {
        int pos = kOther;
        if (rowItems[row]) {
            pos = positions.Find(rowItems[row]);
            if (pos >= 0) {
                if (shown[pos])
                    return false;
                shown[pos] = 1;
                if (pos < lastPos)
                    ++descents;
                lastPos = pos;
            }
        }
        mirror.push_back({rowNodes[row], pos, false});
    }
    // With that many rows out of order the rows are arranged in one step whichever stay: the
    // longest run of kept rows, the costliest step of a reordering, is not needed then.
    bool arrange = (descents + 1) / 2 > kArrangeAbove;
    int moves = 0;
    if (!arrange) {
        // The rows that stay in place: a longest run of rows whose new positions increase.
        std::vector<int>& tails = ioScratch.Tails;  // mirror index ending the best run of each length
        std::vector<int>& tailPos = ioScratch.TailPos;  // and its new position, searched in place
        tails.clear();
        tailPos.clear();
        std::vector<int>& previous = ioScratch.Previous;
        previous.assign(mirror.size(), -1);
        for (int i = 0; i < int(mirror.size()); ++i) {
            const int pos = mirror[i].Pos;
            if (pos < 0)
                continue;
            // Rows mostly keep their order: extending the longest run is the common step.
            const std::size_t at = tailPos.empty() || tailPos.back() < pos
                                       ? tailPos.size()
                                       : std::size_t(std::lower_bound(tailPos.begin(), tailPos.end(), pos) - tailPos.begin());
            if (at > 0)
                previous[i] = tails[at - 1];
            if (at == tails.size()) {
                tails.push_back(i);
                tailPos.push_back(pos);
            } else {
                tails[at] = i;
                tailPos[at] = pos;
            }
        }
        for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[i])
            mirror[i].Kept = true;
        for (const TRow& row : mirror)
            if (row.Pos >= 0 && !row.Kept)
                ++moves;
        arrange = moves > kArrangeAbove;
    }

    // Rows of items that left go, from the last up; the focus of a deleted row goes to the next
    // row that stays, else the previous one.
    if (iFocused) {
        const auto at = std::find_if(mirror.begin(), mirror.end(), [&](const TRow& r) { return r.Node == iFocused; });
        if (at != mirror.end() && at->Pos == -1) {
            auto next = std::find_if(at + 1, mirror.end(), [](const TRow& r) { return r.Pos != -1; });
            if (next != mirror.end()) {
                oRefocus = next->Node;
            } else {
                for (auto back = at; back != mirror.begin();)
                    if ((--back)->Pos != -1) {
                        oRefocus = back->Node;
                        break;
                    }
            }
        }
    }
    for (int row = int(mirror.size()) - 1; row >= 0; --row)
        if (mirror[row].Pos == -1) {
            iTree.DeleteNode(iParent, row);
            ++oResult.Deleted;
        }
    std::erase_if(mirror, [](const TRow& r) { return r.Pos == -1; });
    // The surviving rows get their metadata while they stand in their old order, which is the
    // order of the rows in memory as well (a reordered walk misses the cache at every row).
    for (const TRow& row : mirror)
        if (row.Pos >= 0)
            iTree.SetNodeMetadata(row.Node, iNewMetadata[row.Pos].get());

    if (arrange) {
        // The item rows' places take the surviving rows in list order; other rows stay: the
        // k-th item row's place goes to the row of the k-th smallest new position.
        std::vector<int>& itemRows = ioScratch.ItemRows;
        itemRows.clear();
        for (int i = 0; i < int(mirror.size()); ++i)
            if (mirror[i].Pos >= 0)
                itemRows.push_back(i);
        std::vector<int>& rank = ioScratch.Rank;  // of each new position among those shown
        rank.resize(iNewItems.size());
        for (int j = 0, shownBefore = 0; j < count; ++j) {
            rank[j] = shownBefore;
            shownBefore += shown[j];
        }
        std::vector<int>& newRows = ioScratch.NewRows;
        newRows.resize(mirror.size());
        std::vector<TRow>& arranged = ioScratch.Arranged;
        arranged.resize(mirror.size());
        int placed = 0;  // rows put in another place
        for (int i = 0; i < int(mirror.size()); ++i) {
            const TRow& row = mirror[i];
            const int to = row.Pos >= 0 ? itemRows[rank[row.Pos]] : i;
            newRows[i] = to;
            placed += to != i;
            arranged[to] = {row.Node, row.Pos, true};
        }
        iTree.ArrangeRows(iParent, newRows);
        mirror.swap(arranged);
        oResult.Moved = placed;
        oResult.Arranged = true;
    } else if (moves > 0) {
        // A few rows move one by one, each to just before the kept row of the next item after it.
        std::size_t row = 0;
        for (int j = 0; j < count; ++j) {
            while (row < mirror.size() && !mirror[row].Kept)
                ++row;
            if (row < mirror.size() && mirror[row].Pos == j) {
                ++row;
                continue;
            }
            if (!shown[j])
                continue;  // a new item: inserted below
            const std::size_t from = std::size_t(
                std::find_if(mirror.begin(), mirror.end(), [&](const TRow& r) { return r.Pos == j; }) - mirror.begin());
            TRow moved = mirror[from];
            moved.Kept = false;  // in place now: the walk passes over it
            mirror.erase(mirror.begin() + from);
            if (from < row)
                --row;  // the rows between close up: the moved row ends just before the walk's row
            iTree.MoveNode(iParent, int(from), int(row));
            mirror.insert(mirror.begin() + row, moved);
            ++row;
        }
        oResult.Moved = moves;
    }

    // Every item row is in list order now: new items are inserted between them.
    std::size_t row = 0;
    int added = 0;
    for (int j = 0; j < count; ++j) {
        if (shown[j])
            continue;
        while (row < mirror.size() && (mirror[row].Pos < 0 || mirror[row].Pos < j))
            ++row;
        iTree.InsertItemNode(iParent, int(row) + added, iNewItems[j], iNewMetadata[j].get());
        ++added;
    }
    oResult.Inserted = added;
    oResult.Kept = int(mirror.size()) - oResult.Moved;
    for (const TRow& r : mirror)
        if (r.Pos == kOther)
            --oResult.Kept;
    return true;
}

}  // namespace

TListTreeSyncResult SyncTreeNodesWithList(IListTreeView& iTree, TNode iParent, IBaseList* iList)
{
    TListTreeSyncResult result;
    const TNode focused = iTree.FocusedNode();
    TNode refocus = nullptr;
    const TSyncBracket bracket(iTree);
    TScratchLease lease;
    TSyncScratch& scratch = *lease;
    std::vector<Ref<IInterface>>& newRefs = scratch.NewRefs;
    std::vector<Ref<IInterface>>& newMetadata = scratch.NewMetadata;
    if (iList) {
        // The whole list under one read lock (a locked call per item and per metadata cost a
        // quarter of a synchronisation of a long list). The lock is gone before the rows change:
        // each change lets the view ask any row for its text at once, and a row's item may take
        // the lock of another list whose holder waits for this one (a container's content and
        // its owner's timing), a deadlock. The references hold the items meanwhile.
        iList->GetItemsWithMetadata(newRefs, newMetadata);
    }
    std::vector<IInterface*>& newItems = scratch.NewItems;
    newItems.clear();
    newItems.reserve(newRefs.size());
    for (const Ref<IInterface>& item : newRefs)
        newItems.push_back(item.get());

    // The item rows as they stand (the usual unsorted case reads them itself).
    std::vector<TNode> oldNodes;
    std::vector<IInterface*> oldItems;
    const int rows = iTree.ChildCount(iParent);
    const auto readOldRows = [&] {
        oldNodes.reserve(rows);
        oldItems.reserve(rows);
        for (int row = 0; row < rows; ++row) {
            const TNode node = iTree.Child(iParent, row);
            if (iTree.IsItemNode(node)) {
                oldNodes.push_back(node);
                oldItems.push_back(iTree.GetListItemOfNode(node));
            }
        }
    };

    if (iTree.IsSorted()) {
        readOldRows();
        // The tree keeps its own order: rows stay where they are, new ones go to the end.
        std::unordered_map<IInterface*, std::vector<std::size_t>> wanted;
        for (std::size_t i = newItems.size(); i-- > 0;)
            wanted[newItems[i]].push_back(i);
        std::vector<bool> shown(newItems.size(), false);
        std::unordered_set<TNode> doomed;
        for (std::size_t i = 0; i < oldNodes.size(); ++i) {
            auto found = wanted.find(oldItems[i]);
            if (found == wanted.end() || found->second.empty()) {
                doomed.insert(oldNodes[i]);
                continue;
            }
            const std::size_t index = found->second.back();
            found->second.pop_back();
            shown[index] = true;
            iTree.SetNodeMetadata(oldNodes[i], newMetadata[index].get());
            ++result.Kept;
        }
        refocus = FocusSuccessor(iTree, iParent, focused, doomed);
        result.Deleted = DeleteRows(iTree, iParent, doomed);
        for (std::size_t i = 0; i < newItems.size(); ++i)
            if (!shown[i]) {
                iTree.InsertItemNode(iParent, iTree.ChildCount(iParent), newItems[i], newMetadata[i].get());
                ++result.Inserted;
            }
    } else if (SyncDistinct(iTree, iParent, scratch, focused, refocus, result)) {
        // Done through the lookups of the usual case.
    } else {
        readOldRows();
        // The common head and tail are kept as they are; only the part between is compared.
        std::size_t head = 0;
        while (head < oldItems.size() && head < newItems.size() && oldItems[head] == newItems[head])
            ++head;
        std::size_t tail = 0;
        while (tail < oldItems.size() - head && tail < newItems.size() - head
               && oldItems[oldItems.size() - 1 - tail] == newItems[newItems.size() - 1 - tail])
            ++tail;
        const std::vector<IInterface*> oldMiddle(oldItems.begin() + head, oldItems.end() - tail);
        const std::vector<IInterface*> newMiddle(newItems.begin() + head, newItems.end() - tail);
        std::vector<IInterface*> middle;
        if (!DistinctCommonSubsequence(oldMiddle, newMiddle, middle))
            ListLongestCommonSubsequence(oldMiddle, newMiddle, middle);
        std::vector<IInterface*> common(oldItems.begin(), oldItems.begin() + head);
        common.insert(common.end(), middle.begin(), middle.end());
        common.insert(common.end(), oldItems.end() - tail, oldItems.end());
        // The rows as they stand, followed through every change made below.
        enum TState : char { stOther, stKept, stMovable, stDoomed };
        struct TRow {
            TNode Node;
            IInterface* Item;
            TState State;
        };
        std::vector<TRow> mirror;
        mirror.reserve(std::size_t(rows) + newItems.size());
        for (int row = 0; row < rows; ++row) {
            const TNode node = iTree.Child(iParent, row);
            const bool isItem = iTree.IsItemNode(node);
            mirror.push_back({node, isItem ? iTree.GetListItemOfNode(node) : nullptr, isItem ? stDoomed : stOther});
        }
        // The rows of the common run stay; of the others, a row whose item the list holds
        // beyond the common run is moved into place, every other row goes.
        std::size_t next = 0;
        for (TRow& row : mirror)
            if (row.State != stOther && next < common.size() && row.Item == common[next]) {
                row.State = stKept;
                ++next;
            }
        std::unordered_map<IInterface*, int> missing;
        next = 0;
        for (IInterface* item : newItems) {
            if (next < common.size() && item == common[next])
                ++next;
            else
                ++missing[item];
        }
        std::unordered_map<IInterface*, std::vector<TNode>> movable;
        std::unordered_set<TNode> doomed;
        int moves = 0;
        for (std::size_t i = mirror.size(); i-- > 0;) {
            TRow& row = mirror[i];
            if (row.State != stDoomed)
                continue;
            auto found = missing.find(row.Item);
            if (found != missing.end() && found->second > 0) {
                --found->second;
                row.State = stMovable;
                movable[row.Item].push_back(row.Node);  // the first row last: taken from the back
                ++moves;
            } else {
                doomed.insert(row.Node);
            }
        }
        refocus = FocusSuccessor(iTree, iParent, focused, doomed);
        result.Deleted = DeleteRows(iTree, iParent, doomed);
        std::erase_if(mirror, [](const TRow& r) { return r.State == stDoomed; });

        if (moves > kArrangeAbove) {
            std::vector<TRow> items;
            items.reserve(mirror.size());
            std::size_t kept = 0;
            std::vector<const TRow*> keptRows;
            for (const TRow& row : mirror)
                if (row.State == stKept)
                    keptRows.push_back(&row);
            std::unordered_map<TNode, const TRow*> byNode;
            for (const TRow& row : mirror)
                if (row.State == stMovable)
                    byNode.emplace(row.Node, &row);
            for (IInterface* item : newItems) {
                if (kept < keptRows.size() && keptRows[kept]->Item == item) {
                    items.push_back(*keptRows[kept++]);
                    continue;
                }
                auto found = movable.find(item);
                if (found != movable.end() && !found->second.empty()) {
                    items.push_back(*byNode.at(found->second.back()));
                    found->second.pop_back();
                }
            }
            std::vector<TNode> order;
            order.reserve(mirror.size());
            std::size_t take = 0;
            for (TRow& row : mirror) {
                if (row.State != stOther) {
                    row = items[take++];
                    row.State = stKept;
                }
                order.push_back(row.Node);
            }
            iTree.ArrangeNodes(iParent, order);
            movable.clear();
            result.Moved = moves;
            result.Arranged = true;
        }

        std::size_t row = 0;
        for (std::size_t j = 0; j < newItems.size(); ++j) {
            while (row < mirror.size() && mirror[row].State != stKept)
                ++row;
            if (row < mirror.size() && mirror[row].Item == newItems[j]) {
                iTree.SetNodeMetadata(mirror[row].Node, newMetadata[j].get());
                ++result.Kept;
                ++row;
                continue;
            }
            auto found = movable.find(newItems[j]);
            if (found != movable.end() && !found->second.empty()) {
                const TNode node = found->second.back();
                found->second.pop_back();
                const std::size_t from = std::size_t(
                    std::find_if(mirror.begin(), mirror.end(), [&](const TRow& r) { return r.Node == node; }) - mirror.begin());
                TRow moved = mirror[from];
                moved.State = stOther;  // in place now: the walk passes over it
                mirror.erase(mirror.begin() + from);
                if (from < row) {
                    // The rows between close up: the moved row ends just before the walk's row.
                    --row;
                }
                iTree.MoveNode(iParent, int(from), int(row));
                mirror.insert(mirror.begin() + row, moved);
                ++row;
                iTree.SetNodeMetadata(node, newMetadata[j].get());
                ++result.Moved;
            } else {
                const TNode node = iTree.InsertItemNode(iParent, int(row), newItems[j], newMetadata[j].get());
                mirror.insert(mirror.begin() + row, TRow{node, newItems[j], stOther});
                ++row;
                ++result.Inserted;
            }
        }
    }
    if (refocus)
        iTree.FocusAndSelectNode(refocus);
    return result;
}
