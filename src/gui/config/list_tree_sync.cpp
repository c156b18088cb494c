#include "gui/config/list_tree_sync.h"

#include "classes/lists/base_list.h"
#include "classes/lists/list_subsequence.h"

#include <algorithm>
#include <optional>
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

}  // namespace

TListTreeSyncResult SyncTreeNodesWithList(IListTreeView& iTree, TNode iParent, IBaseList* iList)
{
    TListTreeSyncResult result;
    const TNode focused = iTree.FocusedNode();
    TNode refocus = nullptr;
    const TSyncBracket bracket(iTree);
    std::optional<TReadScope<IBaseList>> read;
    std::vector<Ref<IInterface>> newRefs;
    std::vector<Ref<IInterface>> newMetadata;
    if (iList) {
        read.emplace(*iList);
        const int count = iList->GetCount();
        newRefs.reserve(count);
        newMetadata.reserve(count);
        for (int i = 0; i < count; ++i) {
            newRefs.push_back(iList->GetListItem(i));
            newMetadata.push_back(iList->GetListItemMetadata(i));
        }
        // The list's lock goes before the rows change: each change lets the view ask any row
        // for its text at once, and a row's item may take the lock of another list whose
        // holder waits for this one (a container's content and its owner's timing), a deadlock.
        // The references hold the items meanwhile.
        read.reset();
    }
    std::vector<IInterface*> newItems;
    newItems.reserve(newRefs.size());
    for (const Ref<IInterface>& item : newRefs)
        newItems.push_back(item.get());

    // The item rows as they stand.
    std::vector<TNode> oldNodes;
    std::vector<IInterface*> oldItems;
    const int rows = iTree.ChildCount(iParent);
    oldNodes.reserve(rows);
    oldItems.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        const TNode node = iTree.Child(iParent, row);
        if (iTree.IsItemNode(node)) {
            oldNodes.push_back(node);
            oldItems.push_back(iTree.GetListItemOfNode(node));
        }
    }

    if (iTree.IsSorted()) {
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
    } else {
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

        // Many rows changing place: one arrangement (rows kept, as by a sort) costs less than a
        // move each, which every view follows row by row.
        constexpr int kArrangeAbove = 32;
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
