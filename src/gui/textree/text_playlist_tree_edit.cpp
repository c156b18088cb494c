// The list-style playlist view's editing: selection, insertion points and neighbours, the popup
// menu and its commands, the keyboard, and dragging and dropping items.
#include "gui/textree/text_playlist_tree.h"
#include "gui/textree/text_playlist_tree_node.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "audio/containers/region_container_playlist_item.h"
#include "classes/config/config_values.h"
#include "classes/model/instance_data.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/update_object.h"
#include "classes/persist/progress.h"
#include "classes/system/system_info.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/progress_form.h"
#include "gui/files/playlist_dialogs.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "gui/prompts/prompts.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_palette.h"
#include "gui/toolbox/gui_tools.h"
#include "playlist/kinds/container_like_intf.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QDateTime>
#include <QtCore/QMimeData>
#include <QtGui/QAction>
#include <QtGui/QDrag>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;
using text_playlist_tree_nodes::AsNode;

// ---------------------------------------------------------------------------------------------
// Selection, insertion points and neighbours

QList<QTreeWidgetItem*> TTextPlaylistTreeView::SelectedItemNodes() const
{
    // Tree order, item rows only.
    QList<QTreeWidgetItem*> result;
    // Parents come before their children, and the walk goes through unselected rows and rows of
    // other kinds too, so a selected item below a region row is still found. It is a std::function
    // because the lambda has to call itself.
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* iNode) {
        for (int i = 0; i < iNode->childCount(); ++i) {
            QTreeWidgetItem* child = iNode->child(i);
            if (child->isSelected() && NodeKind(child) == nkItem)
                result << child;
            walk(child);
        }
    };
    walk(invisibleRootItem());
    return result;
}

// Trims a selection that spans several parents after the base class has applied it. Work is
// skipped while fSyncing is set, and also when the focused row is missing or not selected, since
// then there is no parent to measure the others against.
void TTextPlaylistTreeView::selectionChanged(const QItemSelection& iSelected, const QItemSelection& iDeselected)
{
    QTreeWidget::selectionChanged(iSelected, iDeselected);
    if (fConstraining || fSyncing)
        return;
    // Only siblings are selected together: rows under another parent than the focused row's
    // leave the selection, so a move or a deletion works on one list.
    QTreeWidgetItem* anchor = currentItem();
    if (!anchor || !anchor->isSelected())
        return;
    // setSelected(false) below calls selectionChanged again. The flag makes those nested calls
    // return right after the base class has run, so the loop is not restarted from within itself.
    fConstraining = true;
    for (QTreeWidgetItem* node : selectedItems())
        if (node->parent() != anchor->parent())
            node->setSelected(false);
    fConstraining = false;
}

// Gives an index in the top-level playlist, even when the focus is deep in an expanded container:
// the loop climbs to the outermost row and that row's item is looked up. With the focus on a row
// inside the third top-level item the result is 2. An item that is not in the list gives the
// count, which means append.
int TTextPlaylistTreeView::GetInsertIndex() const
{
    if (!fPlaylist)
        return 0;
    QTreeWidgetItem* focused = currentItem();
    IPlaylistItem* item = ItemOfNode(focused);
    while (focused && focused->parent()) {
        focused = focused->parent();
        item = ItemOfNode(focused);
    }
    const int index = item ? fPlaylist->IndexOf(item) : -1;
    return index < 0 ? fPlaylist->GetCount() : index;
}

// Turns a row and a drop mode into a list and an index for inserting. On true, oList is set and
// oNodeOfList is the row the list hangs under, or null for the top-level playlist. The outputs are
// reset first, so callers must look at them only after a true result. Paste, move and drop all
// take their position from here.
bool TTextPlaylistTreeView::GetInsertionPoint(QTreeWidgetItem* iNode, TTextTreeDropMode iMode,
                                              QTreeWidgetItem*& oNodeOfList, int& oIndex, Ref<IPlaylist>& oList) const
{
    oNodeOfList = nullptr;
    oIndex = 0;
    oList = {};
    if (!fPlaylist)
        return false;
    const TNode* node = AsNode(iNode);
    // No row, as with a drop on the empty area below the rows, means the end of the top-level
    // playlist.
    if (!node) {
        oList = fPlaylist;
        oIndex = fPlaylist->GetCount();
        return true;
    }
    switch (node->Kind) {
    case nkItem: {
        // Dropping onto a container appends to its own playlist, but only when the view expands
        // containers. Otherwise the row is treated like a plain item and the insertion goes beside
        // it. A container that has no playlist refuses the insertion rather than falling back to
        // its neighbours.
        if (iMode == dmOnNode && fPlaylistOptions.Contains(poExpandContainers))
            if (auto* container = dynamic_cast<IContainerLikePlaylistItem*>(node->Item.get())) {
                oList = container->GetPlaylist();
                oIndex = oList ? oList->GetCount() : 0;
                oNodeOfList = iNode;
                return bool(oList);
            }
        // GetListOfNode can throw. Here that only means there is no place to insert, so it becomes
        // a plain false for the caller.
        try {
            oList = GetListOfNode(iNode);
        } catch (const Exception&) {
            return false;
        }
        if (!oList)
            return false;
        oNodeOfList = iNode->parent();
        const int index = oList->IndexOf(node->Item.get());
        // For an item at index 2, dmAbove gives 2 and dmBelow gives 3. dmOnNode on a row that is
        // not an expanded container also gives 2, so it inserts before the row. An item no longer
        // found in its list leads to an append.
        oIndex = index < 0 ? oList->GetCount() : (iMode == dmBelow ? index + 1 : index);
        return true;
    }
    case nkRegion: {
        // A region row stands for a list inside the container item, so there is no position above
        // it. The other modes append to the content of that region, and the container's row, the
        // parent, is reported as the list's node.
        if (iMode == dmAbove)
            return false;
        auto* regions = dynamic_cast<IRegionContainerPlaylistItem*>(node->Item.get());
        if (!regions)
            return false;
        oList = regions->GetContent(node->RegionIndex);
        if (!oList)
            return false;
        oIndex = oList->GetCount();
        oNodeOfList = iNode->parent();
        return true;
    }
    // An underrun row is not an entry of the playlist itself. Inserting there goes before the item
    // the row refers to, whatever the drop mode, and oNodeOfList stays null because the list is
    // the top-level one.
    case nkUnderrun: {
        oList = fPlaylist;
        const int index = fPlaylist->IndexOf(node->Item.get());
        oIndex = index < 0 ? fPlaylist->GetCount() : index;
        return true;
    }
    default:
        return false;
    }
}

// Collects the selected items in tree order, with their metadata where the row has some. With
// iClone the result holds clones, as needed for the clipboard and for dragging; without it, the
// result refers to the very items shown in the tree. Returns null without a factory and an empty
// playlist without a selection.
Ref<IPlaylist> TTextPlaylistTreeView::GetSelectionAsPlaylist(bool iClone) const
{
    IFactory* factory = FactoryOf(fInstance);
    if (!factory)
        return {};
    Ref<IPlaylist> result = factory->CreatePlaylist();
    for (QTreeWidgetItem* row : SelectedItemNodes()) {
        const TNode* node = AsNode(row);
        Ref<IPlaylistItem> item = node->Item;
        if (iClone)
            item = QueryRef<IPlaylistItem>(node->Item->Clone());
        // An item whose clone does not offer IPlaylistItem is left out, and the rest of the
        // selection still goes through.
        if (!item)
            continue;
        if (node->Metadata)
            result->AddWithMetadata(item.get(), node->Metadata.get());
        else
            result->Add(item.get());
    }
    return result;
}

namespace {

// The item rows among the siblings of iNode, in tree order.
QList<QTreeWidgetItem*> SiblingItemRows(QTreeWidgetItem* iNode)
{
    QList<QTreeWidgetItem*> result;
    // parent() is null for top-level rows. Their siblings are the children of the invisible root.
    QTreeWidgetItem* parent = iNode->parent() ? iNode->parent() : iNode->treeWidget()->invisibleRootItem();
    for (int i = 0; i < parent->childCount(); ++i)
        if (TTextPlaylistTreeView::NodeKind(parent->child(i)) == nkItem)
            result << parent->child(i);
    return result;
}

}  // namespace

// Builds a playlist of the focused item and the item row iStep places away among its siblings.
// Rows of other kinds are not counted, so a neighbour behind an underrun row is still found. If
// there is no such neighbour the result is an empty playlist, not one with the focused item alone.
Ref<IPlaylist> TTextPlaylistTreeView::FocusedAndNeighbour(int iStep) const
{
    IFactory* factory = FactoryOf(fInstance);
    Ref<IPlaylist> result = factory ? factory->CreatePlaylist() : Ref<IPlaylist>();
    QTreeWidgetItem* focused = currentItem();
    if (!result || NodeKind(focused) != nkItem)
        return result;
    const QList<QTreeWidgetItem*> rows = SiblingItemRows(focused);
    const qsizetype at = rows.indexOf(focused);
    const qsizetype other = at + iStep;
    if (at < 0 || other < 0 || other >= rows.size())
        return result;
    // The two rows are added in tree order whichever way the step goes: with the focus at 3 and a
    // step of -1, rows 2 and 3 are added in that order.
    for (QTreeWidgetItem* row : {rows[std::min(at, other)], rows[std::max(at, other)]}) {
        const TNode* node = AsNode(row);
        if (node->Metadata)
            result->AddWithMetadata(node->Item.get(), node->Metadata.get());
        else
            result->Add(node->Item.get());
    }
    return result;
}

Ref<IPlaylist> TTextPlaylistTreeView::GetFocusedAndPrevious() const
{
    return FocusedAndNeighbour(-1);
}

Ref<IPlaylist> TTextPlaylistTreeView::GetFocusedAndNext() const
{
    return FocusedAndNeighbour(1);
}

// Gives the top-level item that holds the focus and the one after it. oItemB stays null when
// oItemA is the last item, and both stay null when there is no focus or the item is not in the
// playlist.
void TTextPlaylistTreeView::GetVTItems(Ref<IPlaylistItem>& oItemA, Ref<IPlaylistItem>& oItemB) const
{
    oItemA = {};
    oItemB = {};
    QTreeWidgetItem* focused = currentItem();
    if (!focused || !fPlaylist)
        return;
    while (focused->parent())
        focused = focused->parent();
    IPlaylistItem* top = ItemOfNode(focused);
    if (!top)
        return;
    // The read scope covers the index lookup as well as both GetItem calls, because the index is
    // only meaningful as long as the list does not change.
    TReadScope read(*fPlaylist);
    const int index = fPlaylist->IndexOf(top);
    if (index < 0)
        return;
    oItemA = fPlaylist->GetItem(index);
    if (index + 1 < fPlaylist->GetCount())
        oItemB = fPlaylist->GetItem(index + 1);
}

// ---------------------------------------------------------------------------------------------
// Popup menu and its commands

void TTextPlaylistTreeView::UpdatePopupMenu()
{
    const bool hasSelection = !SelectedItemNodes().isEmpty();
    fMICopy->setEnabled(hasSelection);
    fMICut->setEnabled(hasSelection && !fReadOnly);
    fMIDelete->setEnabled(hasSelection && !fReadOnly);
    fMIPaste->setEnabled(!fReadOnly && fPlaylist);
    fMIErrorCheck->setEnabled(fPlaylist && fPlaylist->GetCount() > 0);
    fMIProperties->setEnabled(fPlaylist && currentItem() && fPlaylistOptions.Contains(poEditItem));
}

void TTextPlaylistTreeView::contextMenuEvent(QContextMenuEvent* iEvent)
{
    GuiGuarded("Playlist tree popup", [&] {
        UpdatePopupMenu();
        fPopupMenu->popup(iEvent->globalPos());
    });
}

// Puts clones on the clipboard. With nothing selected, the previous clipboard content is kept.
void TTextPlaylistTreeView::CopySelection()
{
    const Ref<IPlaylist> selection = GetSelectionAsPlaylist(true);
    if (selection && selection->GetCount() > 0)
        selection->CopyToClipboard();
}

void TTextPlaylistTreeView::CutSelection()
{
    if (fReadOnly)
        return;
    // The copy has to come first, as DeleteSelection takes away the rows it is built from.
    CopySelection();
    DeleteSelection();
}

void TTextPlaylistTreeView::PasteFromClipboard()
{
    if (fReadOnly || !fPlaylist)
        return;
    IFactory* factory = FactoryOf(fInstance);
    if (!factory)
        return;
    // The clipboard is read into a separate playlist first, so content that cannot be read, or is
    // empty, leaves the shown list untouched.
    Ref<IPlaylist> pasted = factory->CreatePlaylist();
    if (!pasted->PasteFromClipboard(nullptr) || pasted->GetCount() == 0)
        return;
    QTreeWidgetItem* nodeOfList = nullptr;
    int index = 0;
    Ref<IPlaylist> list;
    // Pasting goes before the focused row, into that row's own list, or to the end of the playlist
    // without a focused row. On a region row dmAbove has no insertion point, so nothing is pasted.
    if (!GetInsertionPoint(currentItem(), dmAbove, nodeOfList, index, list))
        return;
    list->InsertList(index, pasted.get(), true);
    SyncWithList();
}

void TTextPlaylistTreeView::DeleteSelection()
{
    if (fReadOnly)
        return;
    // Each row's own list; rows under a container go from the container's playlist.
    std::vector<std::pair<Ref<IPlaylist>, Ref<IPlaylistItem>>> doomed;
    // All lists and items are collected before the first deletion. The references keep them alive
    // while the lists change, and if GetListOfNode throws, nothing has been deleted yet.
    for (QTreeWidgetItem* row : SelectedItemNodes())
        if (Ref<IPlaylist> list = GetListOfNode(row))
            doomed.emplace_back(list, Ref<IPlaylistItem>(ItemOfNode(row)));
    for (auto& [list, item] : doomed) {
        TUpdateScope update(*list);
        // The index is looked up again for every item, since earlier deletions shift it: when the
        // items at 1 and 2 go, the second one is at 1 by its turn.
        const int index = list->IndexOf(item.get());
        if (index >= 0)
            list->Delete(index);
    }
    SyncWithList();
}

void TTextPlaylistTreeView::PopupErrorCheckClick()
{
    if (!fPlaylist || fPlaylist->GetCount() == 0)
        return;
    const Ref<IProgressIndicator> progress = CreateProgressFormIndicator(this, TranslateText("Error Check"), acNever);
    // Items open their audio to check it: on a worker, so the windows go on while files load.
    Ref<IStrings> messages = MakeRef<TStringsAdapter>();
    int errors = 0;
    // The local reference keeps this playlist alive for the worker, even if the view is given
    // another one meanwhile. The lambda captures the locals by reference, so RunOffGuiThread must
    // not return before it has finished; the error count is read right after.
    const Ref<IPlaylist> playlist = fPlaylist;
    RunOffGuiThread([&] { errors = playlist->ErrorCheck(messages.get(), progress.get()); });
    ShowInformation(errors > 0 ? TranslateText("Error check completed, %1 errors found").arg(errors)
                               : TranslateText("Error check completed, no errors found"));
}

void TTextPlaylistTreeView::PopupPropertiesClick()
{
    IPlaylistItem* raw = PlaylistItemOfNode(currentItem());
    if (!raw || !fPlaylistOptions.Contains(poEditItem))
        return;
    // Holds the item for the whole edit, as the raw pointer taken from the row would not keep it
    // alive if the tree were rebuilt while the dialog is open.
    const Ref<IPlaylistItem> item(raw);
    BeforeEditItem(item.get());
    // The hash before the dialog is compared with the one afterwards, so AfterEditItem learns
    // whether the item really changed, apart from how the dialog was closed.
    const QString hash = item->GetHash(0);
    auto* dialog
        = new TEditPlaylistItemForm(this, fInstance, fSkinManager, item.get(), omDefault, false, fReadOnly, false);
    dialog->setWindowFlag(Qt::Window);
    // The dialog frees itself when it closes.
    const int result = dialog->ShowModal();
    AfterEditItem(item.get(), result, item->GetHash(0) != hash);
}

// ---------------------------------------------------------------------------------------------
// Keyboard

void TTextPlaylistTreeView::keyPressEvent(QKeyEvent* iEvent)
{
    // Enter is handled here like a double click and does not reach the base class. Without a
    // focused row it goes on to the base class, as does Delete in a read-only view.
    if ((iEvent->key() == Qt::Key_Return || iEvent->key() == Qt::Key_Enter) && currentItem()) {
        GuiGuarded("Playlist tree Enter", [&] {
            if (OnNodeDblClick)
                OnNodeDblClick();
        });
        return;
    }
    if (iEvent->key() == Qt::Key_Delete && !fReadOnly) {
        GuiGuarded("Playlist tree Delete", [&] { DeleteSelection(); });
        return;
    }
    QTreeWidget::keyPressEvent(iEvent);
}

void TTextPlaylistTreeView::keyboardSearch(const QString& iSearch)
{
    GuiGuarded("Playlist tree search", [&] {
        if (iSearch.isEmpty())
            return;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Keys typed within the system's input interval build up one search text: "a" and soon
        // after "b" look for "ab", while a "b" after a longer pause starts afresh.
        if (now - fLastSearchKey > QApplication::keyboardInputInterval())
            fSearchText.clear();
        fLastSearchKey = now;
        fSearchText += iSearch;
        // Item rows by title, from the focused row on (the focused row itself first, so typing
        // on refines the match), wrapping round.
        QList<QTreeWidgetItem*> rows;
        for (QTreeWidgetItemIterator it(this); *it; ++it)
            if (!(*it)->isHidden() && NodeKind(*it) == nkItem)
                rows << *it;
        if (rows.isEmpty())
            return;
        // indexOf gives -1 when the focused row is not among the candidates, for instance a region
        // row; the search then starts at the first one. With five rows and the focus at 3, the
        // order is 3, 4, 0, 1, 2.
        const qsizetype start = std::max<qsizetype>(0, rows.indexOf(currentItem()));
        for (qsizetype k = 0; k < rows.size(); ++k) {
            QTreeWidgetItem* row = rows[(start + k) % rows.size()];
            if (ItemOfNode(row)->GetTitle().startsWith(fSearchText, Qt::CaseInsensitive)) {
                setCurrentItem(row);
                scrollToItem(row);
                return;
            }
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Drag and drop

bool TTextPlaylistTreeView::HasDragData(const QUuid& iListGUID)
{
    return iListGUID == IID_IPlaylist && !SelectedItemNodes().isEmpty();
}

Ref<ISerializableList> TTextPlaylistTreeView::GetDragData(const QUuid& iListGUID)
{
    if (iListGUID != IID_IPlaylist)
        return {};
    return QueryRef<ISerializableList>(GetSelectionAsPlaylist(true));
}

// Counts the ancestors of the first selected row: 0 for a top-level row, 2 for an item below a
// region row of a top-level container. That row can speak for the whole selection because
// selectionChanged keeps only siblings. An empty selection also gives 0.
int TTextPlaylistTreeView::GetDragDataLevel()
{
    const QList<QTreeWidgetItem*> rows = SelectedItemNodes();
    if (rows.isEmpty())
        return 0;
    int level = 0;
    for (QTreeWidgetItem* p = rows.front()->parent(); p; p = p->parent())
        ++level;
    return level;
}

// The caller owns the returned object. Null means there is nothing to drag.
QMimeData* TTextPlaylistTreeView::SelectionMimeData() const
{
    const Ref<IPlaylist> selection = GetSelectionAsPlaylist(true);
    if (!selection || selection->GetCount() == 0)
        return nullptr;
    return MakeListDragMimeData(selection.get());
}

void TTextPlaylistTreeView::startDrag(Qt::DropActions)
{
    GuiGuarded("Playlist tree drag", [&] {
        if (!fPlaylistOptions.Contains(poDragSource))
            return;
        QMimeData* data = SelectionMimeData();
        if (!data)
            return;
        // The view moves or copies its rows itself on the drop; nothing is removed here
        // whatever the drag's answer.
        auto* drag = new QDrag(this);
        // QDrag takes ownership of the data here. A read-only view offers only copying, so its
        // rows cannot be asked to move.
        drag->setMimeData(data);
        drag->exec(fReadOnly ? Qt::CopyAction : (Qt::CopyAction | Qt::MoveAction), Qt::CopyAction);
    });
}

bool TTextPlaylistTreeView::AcceptsDragFrom(QObject* iSource) const
{
    if (fReadOnly || !fPlaylistOptions.Contains(poDragDestination))
        return false;
    // Qt reports no source widget for a drag that comes from another application.
    if (!iSource)
        return bool(fPlaylist);
    if (iSource != this)
        return true;
    return !fReadOnly && bool(fPlaylist);
}

TTextTreeDropMode TTextPlaylistTreeView::DropModeAt(const QPoint& iPos, QTreeWidgetItem*& oNode) const
{
    oNode = itemAt(iPos);
    if (!oNode)
        return dmBelow;
    const QRect rect = visualItemRect(oNode);
    // The top and bottom quarter of a row mean above and below, the middle means onto it, with at
    // least 2 pixels for each edge. For a row from y 100 with height 20, the band is 5 and
    // bottom() is 119: up to 104 is above, 105 to 113 is on the row, from 114 is below.
    const int band = std::max(2, rect.height() / 4);
    if (iPos.y() < rect.top() + band)
        return dmAbove;
    if (iPos.y() >= rect.bottom() - band)
        return dmBelow;
    return dmOnNode;
}

void TTextPlaylistTreeView::dragEnterEvent(QDragEnterEvent* iEvent)
{
    if (AcceptsDragFrom(iEvent->source())) {
        iEvent->acceptProposedAction();
        return;
    }
    iEvent->ignore();
}

void TTextPlaylistTreeView::dragMoveEvent(QDragMoveEvent* iEvent)
{
    // The base class goes first, as it does the scrolling near the edges and may accept or ignore
    // the event by its own rules. The answer set afterwards is the one that counts.
    QTreeWidget::dragMoveEvent(iEvent);
    if (!AcceptsDragFrom(iEvent->source())) {
        iEvent->ignore();
        return;
    }
    // Within the view a drag moves unless Ctrl is held; from elsewhere it copies. DropData makes
    // the same distinction, so the cursor shows what the drop will do.
    if (iEvent->source() == this && !(iEvent->modifiers() & Qt::ControlModifier))
        iEvent->setDropAction(Qt::MoveAction);
    else
        iEvent->setDropAction(Qt::CopyAction);
    iEvent->accept();
}

// The base class is left out on purpose: it would rearrange the tree's rows itself, whereas here
// the playlists are changed and SyncWithList brings the rows into line.
void TTextPlaylistTreeView::dropEvent(QDropEvent* iEvent)
{
    GuiGuarded("Playlist tree drop", [&] {
        QTreeWidgetItem* target = nullptr;
        const TTextTreeDropMode mode = DropModeAt(iEvent->position().toPoint(), target);
        // The view changes its lists itself: the event is accepted as a copy, so that no source
        // removes anything on its own.
        if (DropData(iEvent->mimeData(), iEvent->source(), target, mode, iEvent->modifiers()))
            iEvent->setDropAction(Qt::CopyAction);
        iEvent->accept();
    });
}

void TTextPlaylistTreeView::InsertItems(IPlaylist* iList, int iIndex, Qt::KeyboardModifiers iModifiers,
                                        IPlaylist* iItems)
{
    // The modifiers are applied while the new items are still in their own playlist, so items
    // already in the target list are not affected.
    ApplyDropShiftState(fInstance, iItems, iModifiers);
    iList->InsertList(iIndex, iItems, true);
}

bool TTextPlaylistTreeView::MoveSelection(QTreeWidgetItem* iTarget, TTextTreeDropMode iMode)
{
    const QList<QTreeWidgetItem*> rows = SelectedItemNodes();
    if (rows.isEmpty())
        return false;
    // Nothing moves into itself: the target must not be a dragged row or lie below one.
    for (QTreeWidgetItem* p = iTarget; p; p = p->parent())
        if (rows.contains(p) && !(p == iTarget && iMode != dmOnNode))
            return false;
    // A dragged row may itself be the target for above or below, as that only names a position in
    // its list. Dropping onto it, or anywhere beneath it, has been refused by now.
    QTreeWidgetItem* nodeOfList = nullptr;
    int index = 0;
    Ref<IPlaylist> target;
    if (!GetInsertionPoint(iTarget, iMode, nodeOfList, index, target))
        return false;
    // Rows are placed one after another and index moves along, which keeps their order. With A B C
    // D, and A and B dropped below D, index starts at 4: A goes from 0 to 3 and index is 4 again,
    // then B, now at 0, goes to 3. The result is C D A B.
    for (QTreeWidgetItem* row : rows) {
        const Ref<IPlaylist> from = GetListOfNode(row);
        const Ref<IPlaylistItem> item(ItemOfNode(row));
        if (!from || !item)
            continue;
        const int at = from->IndexOf(item.get());
        if (at < 0)
            continue;
        if (from.get() == target.get()) {
            // Moving down, the removal shifts the target index by one.
            const int to = at < index ? index - 1 : index;
            from->Move(at, std::clamp(to, 0, from->GetCount() - 1));
            index = to + 1;
        } else {
            Ref<IPlaylist> one = FactoryOf(fInstance)->CreatePlaylist();
            // The metadata is fetched before the deletion, while the index still belongs to this
            // item. The item reference taken above keeps the item alive between leaving one list
            // and entering the other.
            one->AddWithMetadata(item.get(), from->GetMetadata(at).get());
            {
                TUpdateScope update(*from);
                from->Delete(at);
            }
            target->InsertList(std::min(index, target->GetCount()), one.get(), true);
            ++index;
        }
    }
    return true;
}

bool TTextPlaylistTreeView::DropData(const QMimeData* iData, QObject* iSource, QTreeWidgetItem* iTarget,
                                     TTextTreeDropMode iMode, Qt::KeyboardModifiers iModifiers)
{
    if (fReadOnly || !fPlaylist)
        return false;
    // Only a drag within this view without Ctrl is a move, and it works on the current selection,
    // not on the dragged data. The tree is synchronised even after a refused move.
    if (iSource == this && !(iModifiers & Qt::ControlModifier)) {
        const bool moved = MoveSelection(iTarget, iMode);
        SyncWithList();
        return moved;
    }
    QTreeWidgetItem* nodeOfList = nullptr;
    int index = 0;
    Ref<IPlaylist> list;
    if (!GetInsertionPoint(iTarget, iMode, nodeOfList, index, list))
        return false;
    // Items of a list control (this view with Ctrl, another one, or another process).
    if (Ref<IPlaylist> items = PlaylistFromListDrop(fInstance, iData, iSource)) {
        if (items->GetCount() == 0)
            return false;
        InsertItems(list.get(), index, iModifiers, items.get());
        SyncWithList();
        return true;
    }
    // Files from outside.
    if (!iData || !iData->hasUrls())
        return false;
    IFactory* factory = FactoryOf(fInstance);
    if (!factory)
        return false;
    const Ref<IProgressIndicator> progress = CreateProgressFormIndicator(this, TranslateText("Insert Files"), acAlways);
    const Ref<IPlaylist> items
        = DroppedFilesToPlaylistItems(fInstance, iData, factory->GetDefaultImportTasks(), progress.get());
    if (!items || items->GetCount() == 0)
        return false;
    // The index was worked out before the files were read. Clamping it keeps the insertion in
    // range if the list has become shorter since.
    InsertItems(list.get(), std::min(index, list->GetCount()), iModifiers, items.get());
    ItemModified(list.get(), nodeOfList);
    SyncWithList();
    return true;
}
