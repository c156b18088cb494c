#include "gui/config/list_tree_sync.h"

#include "classes/lists/base_list.h"
#include "classes/lists/list_subsequence.h"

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
        std::vector<IInterface*> common;
        ListLongestCommonSubsequence(oldItems, newItems, common);
        // The rows of the common run stay; of the others, a row whose item the list holds
        // beyond the common run is moved into place, every other row goes.
        std::unordered_set<TNode> kept;
        kept.reserve(common.size());
        std::size_t next = 0;
        for (std::size_t i = 0; i < oldNodes.size(); ++i)
            if (next < common.size() && oldItems[i] == common[next]) {
                kept.insert(oldNodes[i]);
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
        for (std::size_t i = oldNodes.size(); i-- > 0;) {
            if (kept.count(oldNodes[i]))
                continue;
            auto found = missing.find(oldItems[i]);
            if (found != missing.end() && found->second > 0) {
                --found->second;
                movable[oldItems[i]].push_back(oldNodes[i]);  // last row first: popped from the back
            } else {
                doomed.insert(oldNodes[i]);
            }
        }
        refocus = FocusSuccessor(iTree, iParent, focused, doomed);
        result.Deleted = DeleteRows(iTree, iParent, doomed);

        int row = 0;
        for (std::size_t j = 0; j < newItems.size(); ++j) {
            int count = iTree.ChildCount(iParent);
            while (row < count) {
                const TNode node = iTree.Child(iParent, row);
                if (iTree.IsItemNode(node) && kept.count(node))
                    break;
                ++row;
            }
            if (row < count) {
                const TNode node = iTree.Child(iParent, row);
                if (iTree.GetListItemOfNode(node) == newItems[j]) {
                    iTree.SetNodeMetadata(node, newMetadata[j].get());
                    ++result.Kept;
                    ++row;
                    continue;
                }
            }
            auto found = movable.find(newItems[j]);
            if (found != movable.end() && !found->second.empty()) {
                const TNode node = found->second.back();
                found->second.pop_back();
                const int from = iTree.RowOfNode(iParent, node);
                if (from < row) {
                    iTree.MoveNode(iParent, from, row - 1);  // the rows between close up: row now follows it
                } else {
                    if (from != row)
                        iTree.MoveNode(iParent, from, row);
                    ++row;
                }
                iTree.SetNodeMetadata(node, newMetadata[j].get());
                ++result.Moved;
            } else {
                iTree.InsertItemNode(iParent, row, newItems[j], newMetadata[j].get());
                ++row;
                ++result.Inserted;
            }
        }
    }
    if (refocus)
        iTree.FocusAndSelectNode(refocus);
    return result;
}
