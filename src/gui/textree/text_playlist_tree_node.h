// A row of the list-style playlist view and the cast from Qt's tree items to it. Private to the
// view (text_playlist_tree.cpp, text_playlist_tree_edit.cpp).
#pragma once

#include "gui/skins/gui_log.h"
#include "gui/textree/text_playlist_tree.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtWidgets/QTreeWidgetItem>

// One row: its kind, the item it stands for and that item's metadata in its list.
class TTextPlaylistTreeView::TNode : public QTreeWidgetItem {
public:
    TNode(int iKind, IPlaylistItem* iItem) : QTreeWidgetItem(QTreeWidgetItem::UserType), Kind(iKind), Item(iItem) { }

    QVariant data(int iColumn, int iRole) const override
    {
        auto* view = dynamic_cast<TTextPlaylistTreeView*>(treeWidget());
        if (!view)
            return QTreeWidgetItem::data(iColumn, iRole);
        QVariant result;
        GuiGuarded("Playlist tree cell", [&] { result = view->NodeData(this, iColumn, iRole); });
        return result;
    }

    int Kind;
    Ref<IPlaylistItem> Item;
    Ref<IPlaylistItemMetadata> Metadata;
    bool Stale = false;
    int RegionIndex = 0;
    // The item's position in its list at the last synchronisation ("#" and its sort order).
    int Index = -1;
};

namespace text_playlist_tree_nodes {

inline TTextPlaylistTreeView::TNode* AsNode(const QTreeWidgetItem* iItem)
{
    return const_cast<TTextPlaylistTreeView::TNode*>(dynamic_cast<const TTextPlaylistTreeView::TNode*>(iItem));
}

}  // namespace text_playlist_tree_nodes
