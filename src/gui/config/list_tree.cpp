/*
 * Shows an item list as a Qt tree and keeps the two in step. The model owns a tree of nodes, each
 * with its item and metadata. The view's commands change the list, and the rows follow through
 * SyncWithList, run either by the list's change message or directly after a drop. Sorting alone
 * rearranges rows without touching the list, so a row number and a list index may differ and
 * positions are looked up by item. The later views add clipboard and drag and drop, then narrow
 * dragging to moving one configuration object.
 */
#include "gui/config/list_tree.h"

#include "classes/configobj/config_object.h"
#include "classes/enums/enum_conv.h"
#include "classes/lists/base_list.h"
#include "classes/lists/observable_list.h"
#include "classes/lists/serializable_list.h"
#include "classes/model/update_object.h"
#include "classes/persist/clipboard.h"
#include "classes/persist/progress.h"
#include "classes/system/system_info.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_rec.h"
#include "classes/xml/sxml.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/progress_form.h"
#include "gui/skins/gui_log.h"

#include <QtCore/QItemSelectionModel>
#include <QtCore/QMimeData>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QDrag>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <set>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

// The cast is unchecked: a TNode passed in must be one this model handed out and must still be in
// the tree.
TListTreeNode* AsNode(IListTreeView::TNode iNode) { return static_cast<TListTreeNode*>(iNode); }

// A linear search, -1 when iNode is not a child of iParent. Nodes do not store their row, so
// inserts and moves have nothing to renumber, but each lookup costs time in proportion to the
// siblings.
int RowIn(const TListTreeNode* iParent, const TListTreeNode* iNode)
{
    const auto& children = iParent->Children;
    const auto found = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.get() == iNode; });
    return found == children.end() ? -1 : int(found - children.begin());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The model

TListTreeModel::TListTreeModel(QObject* iParent) : QAbstractItemModel(iParent) { }

TListTreeModel::~TListTreeModel() = default;

// An invalid index stands for the root, so callers can treat the top level like any other parent.
// A caller that means "no node" must test the index before asking.
TListTreeNode* TListTreeModel::NodeOf(const QModelIndex& iIndex) const
{
    if (!iIndex.isValid())
        return const_cast<TListTreeNode*>(&fRoot);
    return static_cast<TListTreeNode*>(iIndex.internalPointer());
}

// The root, and a node without a parent, give an invalid index, which is how Qt names the top
// level. The begin... calls below rely on this when the parent is the root.
QModelIndex TListTreeModel::IndexOf(const TListTreeNode* iNode, int iColumn) const
{
    if (!iNode || iNode == &fRoot || !iNode->Parent)
        return {};
    const int row = RowIn(iNode->Parent, iNode);
    return row < 0 ? QModelIndex() : createIndex(row, iColumn, const_cast<TListTreeNode*>(iNode));
}

void TListTreeModel::Clear()
{
    beginResetModel();
    fRoot.Children.clear();
    endResetModel();
}

// Replaces all rows, so the views lose selection and expansion; SyncWithList is the way to follow
// a change of the same list. A null list leaves the tree empty.
void TListTreeModel::ResetToList(IBaseList* iList)
{
    beginResetModel();
    fRoot.Children.clear();
    try {
        if (iList) {
            std::vector<Ref<IInterface>> items;
            std::vector<Ref<IInterface>> metadata;
            // The two vectors run in parallel: metadata[i] belongs to items[i]. Both are emptied
            // into the nodes below.
            iList->GetItemsWithMetadata(items, metadata);
            fRoot.Children.reserve(items.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                auto node = std::make_unique<TListTreeNode>();
                node->Kind = TListTreeNode::nkItem;
                node->Item = std::move(items[i]);
                node->Metadata = std::move(metadata[i]);
                node->Parent = &fRoot;
                fRoot.Children.push_back(std::move(node));
            }
        }
    } catch (...) {
        // A reset once begun must be ended on a throw too, or the views go on waiting for it. The
        // rows built so far stay.
        endResetModel();
        throw;
    }
    endResetModel();
}

// Makes the views read the top-level rows again, without adding or removing one. An empty tree has
// no index to name as a range, hence the test.
void TListTreeModel::ItemRowsChanged()
{
    const int rows = int(fRoot.Children.size());
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
}

// The node's address travels in the index as its internal pointer, from which NodeOf gets it back.
// The address stays good when rows move, because the children are held by pointer.
QModelIndex TListTreeModel::index(int iRow, int iColumn, const QModelIndex& iParent) const
{
    const TListTreeNode* parent = NodeOf(iParent);
    if (iRow < 0 || iRow >= int(parent->Children.size()) || iColumn < 0 || iColumn >= columnCount(iParent))
        return {};
    return createIndex(iRow, iColumn, parent->Children[iRow].get());
}

QModelIndex TListTreeModel::parent(const QModelIndex& iChild) const
{
    if (!iChild.isValid())
        return {};
    return IndexOf(NodeOf(iChild)->Parent);
}

// By Qt's convention only the first column has children; an index of another column reports none.
int TListTreeModel::rowCount(const QModelIndex& iParent) const
{
    if (iParent.isValid() && iParent.column() != 0)
        return 0;
    return int(NodeOf(iParent)->Children.size());
}

int TListTreeModel::columnCount(const QModelIndex&) const { return 1; }

// The caption comes first, so an item offering both interfaces shows its caption and not its class
// description. An item with neither shows an empty text.
QString TListTreeModel::NodeText(const TListTreeNode& iNode, int) const
{
    if (auto* object = dynamic_cast<IConfigObject*>(iNode.Item.get()))
        return object->GetCaption();
    if (auto* object = dynamic_cast<IUpdateObject*>(iNode.Item.get()))
        return object->GetObjectClassDescription();
    return {};
}

QVariant TListTreeModel::data(const QModelIndex& iIndex, int iRole) const
{
    if (!iIndex.isValid())
        return {};
    const TListTreeNode* node = NodeOf(iIndex);
    // Declared outside the guarded call: when reading the object fails part way, the cell has an
    // empty value to return.
    QVariant result;
    GuiGuarded("List tree cell", [&] {
        if (iRole == Qt::DisplayRole)
            result = NodeText(*node, iIndex.column());
        else if (iRole == Qt::CheckStateRole && fCheckBoxes && iIndex.column() == 0)
            if (auto* object = dynamic_cast<IConfigObject*>(node->Item.get()))
                result = object->GetEnabled() ? Qt::Checked : Qt::Unchecked;
    });
    return result;
}

// The check box is the one thing that can be edited here. True is returned, and the views are
// told, only after SetEnabled has come back without a throw.
bool TListTreeModel::setData(const QModelIndex& iIndex, const QVariant& iValue, int iRole)
{
    if (!iIndex.isValid() || iRole != Qt::CheckStateRole || !fCheckBoxes)
        return false;
    auto* object = dynamic_cast<IConfigObject*>(NodeOf(iIndex)->Item.get());
    if (!object)
        return false;
    bool done = false;
    GuiGuarded("List tree check box", [&] {
        // Any state other than Checked, the partial one included, disables the object.
        object->SetEnabled(Qt::CheckState(iValue.toInt()) == Qt::Checked);
        done = true;
    });
    if (done)
        emit dataChanged(iIndex, iIndex, {Qt::CheckStateRole});
    return done;
}

Qt::ItemFlags TListTreeModel::flags(const QModelIndex& iIndex) const
{
    // The empty area around the rows takes drops as well; GetInsertionPoint turns such a drop into
    // the end of the list.
    if (!iIndex.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    // The same test as in data(): a box is offered just where there is an object to read the state
    // from.
    if (fCheckBoxes && iIndex.column() == 0 && dynamic_cast<IConfigObject*>(NodeOf(iIndex)->Item.get()))
        result |= Qt::ItemIsUserCheckable;
    return result;
}

// Without an answer of its own the model would show Qt's default titles, the section numbers.
QVariant TListTreeModel::headerData(int, Qt::Orientation, int iRole) const
{
    return iRole == Qt::DisplayRole ? QVariant(QString()) : QVariant();
}

int TListTreeModel::ChildCount(TNode iParent) { return int(AsNode(iParent)->Children.size()); }

IListTreeView::TNode TListTreeModel::Child(TNode iParent, int iRow) { return AsNode(iParent)->Children[iRow].get(); }

int TListTreeModel::RowOfNode(TNode iParent, TNode iNode) { return RowIn(AsNode(iParent), AsNode(iNode)); }

bool TListTreeModel::IsItemNode(TNode iNode) { return AsNode(iNode)->Kind == TListTreeNode::nkItem; }

IInterface* TListTreeModel::GetListItemOfNode(TNode iNode) { return AsNode(iNode)->Item.get(); }

// Reads a whole level in one pass: oNodes[r] and oItems[r] describe row r, and a null item marks a
// row that is no list item. The pointers are borrowed and end with their row, so a caller that
// deletes rows must not use the old entries again.
void TListTreeModel::GetRows(TNode iParent, std::vector<TNode>& oNodes, std::vector<IInterface*>& oItems)
{
    const auto& children = AsNode(iParent)->Children;
    oNodes.resize(children.size());
    oItems.resize(children.size());
    for (std::size_t row = 0; row < children.size(); ++row) {
        TListTreeNode* node = children[row].get();
        oNodes[row] = node;
        oItems[row] = node->Kind == TListTreeNode::nkItem ? node->Item.get() : nullptr;
    }
}

// iRow may run from 0 to the number of children, the latter meaning at the end. The node is
// complete before the views are told, since they may ask for its text from within endInsertRows.
IListTreeView::TNode TListTreeModel::InsertItemNode(TNode iParent, int iRow, IInterface* iItem, IInterface* iMetadata)
{
    TListTreeNode* parent = AsNode(iParent);
    auto node = std::make_unique<TListTreeNode>();
    node->Kind = TListTreeNode::nkItem;
    node->Item = Ref<IInterface>(iItem);
    node->Metadata = Ref<IInterface>(iMetadata);
    node->Parent = parent;
    // Taken before the node is moved into the vector. It stays valid until the row is deleted, as
    // growing the vector moves the owning pointers and not the nodes.
    TListTreeNode* result = node.get();
    beginInsertRows(IndexOf(parent), iRow, iRow);
    parent->Children.insert(parent->Children.begin() + iRow, std::move(node));
    endInsertRows();
    return result;
}

// Sends no dataChanged: a caller whose metadata shows in the row must have it repainted itself.
void TListTreeModel::SetNodeMetadata(TNode iNode, IInterface* iMetadata)
{
    TListTreeNode* node = AsNode(iNode);
    if (node->Metadata.get() == iMetadata)
        return;
    node->Metadata = Ref<IInterface>(iMetadata);
}

// iTo is the row the node has afterwards. An equal iFrom and iTo must return early, because Qt
// refuses to begin a move onto its own place and the end call would then have no beginning.
void TListTreeModel::MoveNode(TNode iParent, int iFrom, int iTo)
{
    if (iFrom == iTo)
        return;
    TListTreeNode* parent = AsNode(iParent);
    const QModelIndex parentIndex = IndexOf(parent);
    // Qt names the row the moved one goes in front of, counted before the move.
    beginMoveRows(parentIndex, iFrom, iFrom, parentIndex, iTo > iFrom ? iTo + 1 : iTo);
    auto& children = parent->Children;
    std::unique_ptr<TListTreeNode> node = std::move(children[iFrom]);
    children.erase(children.begin() + iFrom);
    // With A B C D, iFrom 0 and iTo 2, Qt was told row 3; the erase leaves B C D and the insert at
    // 2 gives B C A D.
    children.insert(children.begin() + iTo, std::move(node));
    endMoveRows();
}

void TListTreeModel::DeleteNode(TNode iParent, int iRow)
{
    TListTreeNode* parent = AsNode(iParent);
    beginRemoveRows(IndexOf(parent), iRow, iRow);
    // The node is kept alive until endRemoveRows has returned, because code run by its signals may
    // still hold an index with the node's address.
    std::unique_ptr<TListTreeNode> node = std::move(parent->Children[iRow]);
    parent->Children.erase(parent->Children.begin() + iRow);
    endRemoveRows();
}

// iOrder[r] is the node that shall stand in row r. It is turned round into the new row of each
// present row, the form PlaceRows takes: rows A B C with the order C A B give 1, 2, 0.
void TListTreeModel::ArrangeNodes(TNode iParent, const std::vector<TNode>& iOrder)
{
    TListTreeNode* parent = AsNode(iParent);
    const auto& children = parent->Children;
    // The order is checked in full before the views hear of a layout change: one begun must be
    // ended, and a bad order must leave the rows, and every view's idea of them, as they were.
    // Storage kept from the last arrangement: fresh pages cost more to touch than the work.
    TPointerIndexTable& newRow = fArrangeRows;
    if (iOrder.size() != children.size())
        throw Exception(u"ArrangeNodes: not a permutation of the rows"_s);
    newRow.Reset(iOrder.size());
    for (std::size_t i = 0; i < iOrder.size(); ++i)
        if (!newRow.Insert(iOrder[i], int(i)))
            throw Exception(u"ArrangeNodes: not a permutation of the rows"_s);  // null or twice
    // As many distinct rows as children: each child found is a permutation.
    std::vector<int>& rowOf = fArrangeRowOf;
    rowOf.resize(children.size());
    for (std::size_t i = 0; i < children.size(); ++i)
        if ((rowOf[i] = newRow.Find(children[i].get())) < 0)
            throw Exception(u"ArrangeNodes: not a permutation of the rows"_s);
    PlaceRows(parent, rowOf);
}

// Takes the new rows directly: iNewRows[r] is where the present row r goes, the inverse of what
// ArrangeNodes is given.
void TListTreeModel::ArrangeRows(TNode iParent, const std::vector<int>& iNewRows)
{
    TListTreeNode* parent = AsNode(iParent);
    const std::size_t count = parent->Children.size();
    // Checked in full before any view hears of it, as ArrangeNodes does.
    std::vector<char>& taken = fArrangeTaken;
    taken.assign(count, 0);
    bool permutation = iNewRows.size() == count;
    // The right length, each row in range and none taken twice together make a permutation. For
    // three rows, 1, 1, 0 fails at its second entry, as row 1 is taken by then.
    for (std::size_t i = 0; permutation && i < count; ++i) {
        const int row = iNewRows[i];
        permutation = row >= 0 && std::size_t(row) < count && !taken[row];
        if (permutation)
            taken[row] = 1;
    }
    if (!permutation)
        throw Exception(u"ArrangeRows: not a permutation of the rows"_s);
    PlaceRows(parent, iNewRows);
}

// iNewRows must be a permutation already checked by the caller: a repeated row would overwrite a
// node and destroy it, and a row out of range would write outside the vector.
void TListTreeModel::PlaceRows(TListTreeNode* iParent, const std::vector<int>& iNewRows)
{
    auto& children = iParent->Children;
    // The spare vector brings the storage of the last arrangement. After the swap below the old
    // children vector becomes the next spare, so the two buffers take turns.
    std::vector<std::unique_ptr<TListTreeNode>> arranged = std::move(fArrangeSpare);
    arranged.clear();
    arranged.resize(children.size());
    const QModelIndex parentIndex = IndexOf(iParent);
    // Sent before the persistent indexes are read further down, because views and selection models
    // may create some of their own on hearing it.
    emit layoutAboutToBeChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
    for (std::size_t i = 0; i < children.size(); ++i)
        arranged[iNewRows[i]] = std::move(children[i]);
    children.swap(arranged);
    arranged.clear();  // empty pointers only
    fArrangeSpare = std::move(arranged);
    // The views' selection, focus and expansion are persistent indexes: they follow their rows.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        const auto* node = static_cast<const TListTreeNode*>(index.internalPointer());
        // Only direct children of iParent have changed rows. An index deeper down counts its row
        // within its own parent, which kept its children, so it goes through unchanged; it must
        // still be in the list, as the two lists are matched by position.
        const bool here = node && node->Parent == iParent && index.row() >= 0 && std::size_t(index.row()) < iNewRows.size();
        to.append(here ? createIndex(iNewRows[index.row()], index.column(), index.internalPointer()) : index);
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
}

void TListTreeModel::SortRows(int iColumn, Qt::SortOrder iOrder)
{
    if (iColumn < 0 || iColumn >= columnCount())
        return;
    SortChildren(&fRoot, iColumn, iOrder);
}

// Sorts one level and then goes down into each child, so nodes stay with their parent. Texts are
// compared by CompareNatural.
void TListTreeModel::SortChildren(TListTreeNode* iParent, int iColumn, Qt::SortOrder iOrder)
{
    auto& children = iParent->Children;
    if (children.size() > 1) {
        // Each text once: a row's text may be costly (an object's caption under its lock).
        std::vector<std::pair<QString, TListTreeNode*>> keyed;
        keyed.reserve(children.size());
        for (const auto& child : children)
            keyed.emplace_back(NodeText(*child, iColumn), child.get());
        // Stable, so rows of equal text keep their present order in both directions; a descending
        // sort is therefore not always the exact reverse of an ascending one.
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
            const int compared = CompareNatural(a.first, b.first);
            return iOrder == Qt::AscendingOrder ? compared < 0 : compared > 0;
        });
        // Rows already in order cause no layout change, which spares the views a new layout when a
        // sort is merely repeated.
        bool changed = false;
        std::vector<TNode> order;
        order.reserve(keyed.size());
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            order.push_back(keyed[i].second);
            changed = changed || keyed[i].second != children[i].get();
        }
        if (changed)
            ArrangeNodes(iParent, order);
    }
    // The reference is still good after ArrangeNodes: PlaceRows swaps the contents of the vector
    // and leaves the vector itself in the parent.
    for (const auto& child : children)
        SortChildren(child.get(), iColumn, iOrder);
}

IListTreeView::TNode TListTreeModel::FocusedNode()
{
    if (!fView || !fView->selectionModel())
        return nullptr;
    const QModelIndex current = fView->selectionModel()->currentIndex();
    // Tested here because NodeOf would answer an invalid index with the root, which would pass for
    // a focused node.
    return current.isValid() ? NodeOf(current) : nullptr;
}

void TListTreeModel::FocusAndSelectNode(TNode iNode)
{
    if (!fView || !fView->selectionModel())
        return;
    // Select without Clear adds the row to the selection; rows selected before stay selected.
    fView->selectionModel()->setCurrentIndex(IndexOf(AsNode(iNode)),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// ---------------------------------------------------------------------------------------------
// The view

TBaseListTreeView::TBaseListTreeView(IInstanceData* iInstance, QWidget* iParent)
    : TBaseListTreeView(iInstance, new TListTreeModel(), iParent)
{
}

// The view becomes the model's parent and so deletes it; the caller must not. A derived class can
// pass a model of its own.
TBaseListTreeView::TBaseListTreeView(IInstanceData* iInstance, TListTreeModel* iModel, QWidget* iParent)
    : QTreeView(iParent), fInstance(iInstance), fModel(iModel)
{
    fModel->setParent(this);
    fModel->SetView(this);
    // Creates the selection model, so it has to come before the connections to selectionModel()
    // below. Another setModel call later would leave those connections on the old one.
    setModel(fModel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The shown list is flat; trees with child rows switch the decoration back on.
    setRootIsDecorated(false);
    setAutoScroll(true);
    setAutoScrollMargin(16);
    header()->setVisible(true);
    // The tree sorts on a header click itself (the list keeps its order): no sort until then.
    header()->setSectionsClickable(true);
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    header()->setSortIndicatorShown(false);
    connect(header(), &QHeaderView::sectionClicked, this,
            [this](int iColumn) { GuiGuarded("List tree sort", [&] { HeaderClicked(iColumn); }); });
    // A focus moved by other means than typing begins a new search.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (!fSearching)
            fSearchText.clear();
    });
    fPopupMenu = new QMenu(this);
    connect(fPopupMenu, &QMenu::aboutToShow, this, [this] { GuiGuarded("List tree menu", [&] { UpdatePopupMenu(); }); });
    // Placed first with nothing to stand in front of; derived views insert their commands before
    // it, which keeps Delete last.
    fMIDelete = AddPopupAction(TranslateText("Delete"), QKeySequence(Qt::Key_Delete), nullptr,
                               [this] { DeleteSelectedInteractive(); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { GuiGuarded("List tree menu", [&] { UpdatePopupMenu(); }); });
    // During construction a call reaches the version of the class being built, so the derived
    // constructor calls it again when its own actions exist.
    UpdatePopupMenu();
    // Without an instance there is no queue: the rows then follow the list only when AttachList or
    // SyncWithList is called.
    if (fInstance) {
        fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, u"TBaseListTreeView"_s, false);
        fMessageQueue->SetOnMessageEx([this](const TMessageRec& iMessage, int, bool iIsLast) {
            GuiGuarded("List tree", [&] { HandleMessageEx(iMessage, iIsLast); });
        });
    }
}

// The queue's handler has captured this view, so observing ends and the queue closes here, before
// any member is gone.
TBaseListTreeView::~TBaseListTreeView()
{
    if (fMessageQueue) {
        if (fList)
            fMessageQueue->EndObserve(fList.get());
        fMessageQueue->Close();
    }
}

void TBaseListTreeView::AttachList(IBaseList* iList)
{
    setUpdatesEnabled(false);
    // Switches painting back on at every way out, a throw from the list included; otherwise the
    // tree would stay frozen.
    struct TEnable {
        QWidget* W;
        ~TEnable() { W->setUpdatesEnabled(true); }
    } enable{this};
    if (fMessageQueue && fList)
        fMessageQueue->EndObserve(fList.get());
    fList = Ref<IBaseList>(iList);
    // The message types belong to the list, so they are read again for each one. MSG_NONE stands
    // for a list that has no such message, and HandleMessageEx passes over it.
    fListChangeMessage = fList ? fList->GetChangeMessage() : MSG_NONE;
    auto* observable = dynamic_cast<IObservableList*>(fList.get());
    fItemChangeMessage = observable ? observable->GetItemChangeMessage() : MSG_NONE;
    fMetadataChangeMessage = observable ? observable->GetMetadataChangeMessage() : MSG_NONE;
    // Work still pending was for the former list; the reset below shows the new one in full.
    fSyncPending = false;
    fRepaintPending = false;
    if (fMessageQueue && fList)
        fMessageQueue->BeginObserve(fList.get());
    // Observed first: a change made meanwhile is in the rows already or brings a message.
    fModel->ResetToList(fList.get());
    fSearchText.clear();
    // A sort that is to be kept is applied to the new rows as well. A single sort by a header
    // click ends here, and its indicator with it.
    if (IsSorted())
        SortTree();
    else if (fSortColumn >= 0) {
        // The rows show the list's order.
        fSortColumn = -1;
        ShowSortIndicator();
    }
    UpdatePopupMenu();
}

// A new column starts ascending, a further click on the same one turns the direction. The list
// keeps its order; without automatic sorting the next sync that moves, inserts or deletes rows
// drops the sort again.
void TBaseListTreeView::HeaderClicked(int iColumn)
{
    if (iColumn < 0 || iColumn >= fModel->columnCount())
        return;
    if (iColumn != fSortColumn) {
        fSortColumn = iColumn;
        fSortDirection = Qt::AscendingOrder;
    } else {
        fSortDirection = fSortDirection == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    }
    fModel->SetSorted(IsSorted());
    ShowSortIndicator();
    SortTree();
}

// Switching on sorts at once if a column has been chosen. Switching off leaves the rows as they
// stand until a later sync.
void TBaseListTreeView::SetAutoSort(bool iValue)
{
    fAutoSort = iValue;
    fModel->SetSorted(IsSorted());
    if (IsSorted())
        SortTree();
}

void TBaseListTreeView::SortTree()
{
    if (fSortColumn >= 0)
        fModel->SortRows(fSortColumn, fSortDirection);
}

void TBaseListTreeView::ShowSortIndicator()
{
    // The header flips its own indicator on a click before it tells the tree; the tree's state
    // is what it shows.
    header()->setSortIndicatorShown(fSortColumn >= 0);
    header()->setSortIndicator(fSortColumn, fSortDirection);
}

QString TBaseListTreeView::GetSearchText(const QModelIndex& iIndex)
{
    return iIndex.isValid() ? fModel->Text(*fModel->NodeOf(iIndex), iIndex.column()) : QString();
}

void TBaseListTreeView::keyboardSearch(const QString& iSearch)
{
    GuiGuarded("List tree search", [&] { IncrementalSearch(iSearch); });
}

// Finds the next shown row whose text starts with what was typed, ignoring case, and focuses it.
// Keys typed within Qt's input interval add up: "b" then "e" looks for "BE". True if a row was
// found; when none is, focus and typed text stay, so further keys extend the same text.
bool TBaseListTreeView::IncrementalSearch(const QString& iTyped)
{
    if (iTyped.isEmpty()) {
        fSearchText.clear();
        return false;
    }
    const bool fresh = fSearchText.isEmpty() || !fSearchTime.isValid()
                       || fSearchTime.elapsed() > QApplication::keyboardInputInterval();
    fSearchTime.restart();
    fSearchText = fresh ? iTyped : fSearchText + iTyped;
    // The same key again ("aaa") steps through the rows starting with it.
    const bool sameKey = fSearchText.size() > 1 && fSearchText.count(fSearchText.back()) == fSearchText.size();
    const QString wanted = (sameKey ? QString(fSearchText.front()) : fSearchText).toUpper();
    // The rows as shown (expanded ones only) are laid out lazily.
    executeDelayedItemsLayout();
    const QModelIndex focused = currentIndex();
    const int column = focused.isValid() ? focused.column() : 0;
    const QModelIndex first = fModel->index(0, column, rootIndex());
    if (!first.isValid())
        return false;
    // A longer text may still fit the focused row; a new search looks further.
    QModelIndex begin = focused.isValid() ? focused : first;
    if (focused.isValid() && (fresh || sameKey)) {
        begin = indexBelow(focused);
        if (!begin.isValid())
            begin = first;
    }
    QModelIndex at = begin;
    // Goes down the shown rows and wraps from the last to the first, ending when it is back at the
    // start. The focused row is thus tried too, as the last one when the search began below it.
    do {
        if (GetSearchText(at).toUpper().startsWith(wanted)) {
            // Moving the focus fires currentChanged, whose handler clears the typed text. The flag
            // holds it off, and TDone takes the flag back on every way out.
            fSearching = true;
            struct TDone {
                bool& Flag;
                ~TDone() { Flag = false; }
            } done{fSearching};
            selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            scrollTo(at);
            return true;
        }
        at = indexBelow(at);
        if (!at.isValid())
            at = first;
    } while (at != begin);
    return false;
}

void TBaseListTreeView::SetReadOnly(bool iValue)
{
    fReadOnly = iValue;
    UpdatePopupMenu();
}

// Messages are merely noted until the last of a batch, so a hundred changes delivered together
// cost one sync and one repaint.
void TBaseListTreeView::HandleMessageEx(const TMessageRec& iMessage, bool iLastInBatch)
{
    if (fList && iMessage.MessageType != MSG_NONE) {
        if (iMessage.MessageType == fListChangeMessage)
            fSyncPending = true;
        else if (iMessage.MessageType == fItemChangeMessage || iMessage.MessageType == fMetadataChangeMessage)
            fRepaintPending = true;
    }
    if (!iLastInBatch)
        return;
    if (fSyncPending) {
        // Cleared before the work: a sync that throws is not run again by the next batch unless a
        // new change was reported.
        fSyncPending = false;
        SyncWithList();
    }
    // Comes after the sync, so the repaint covers the rows as they now are, with indexes that
    // exist.
    if (fRepaintPending) {
        fRepaintPending = false;
        fModel->ItemRowsChanged();
    }
}

// Brings the top-level rows in line with fList and returns what was done. It may be called at any
// time, by message or directly; a sync that finds nothing to move, insert or delete leaves the
// sort alone.
TListTreeSyncResult TBaseListTreeView::SyncWithList()
{
    ++fSyncCount;
    const TListTreeSyncResult result = SyncTreeNodesWithList(*fModel, fModel->Root(), fList.get());
    if (fSortColumn >= 0 && (result.Moved > 0 || result.Inserted > 0 || result.Deleted > 0)) {
        if (IsSorted()) {
            // New rows went to the end; the sorting places them.
            SortTree();
        } else {
            // The rows follow the list's order again: the header no longer claims a sort.
            fSortColumn = -1;
            ShowSortIndicator();
        }
    }
    return result;
}

// Gives a new list of the same kind, filled with the selected items themselves and not clones, so
// IndexOf can find them in fList again. DeleteSelected depends on that. It throws without a list;
// an empty selection gives an empty list.
Ref<IBaseList> TBaseListTreeView::GetSelection()
{
    if (!fList)
        throw Exception(u"GetSelection: List is nil"_s);
    Ref<IBaseList> result = fList->CreateEmpty();
    QModelIndexList rows = selectionModel()->selectedRows();
    // Tree order, whatever order the operator selected in.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    TUpdateScope<IBaseList> update(*result);
    for (const QModelIndex& row : rows) {
        // Rows below the top level, or of another kind, are not items of fList and are left out.
        const TListTreeNode* node = fModel->NodeOf(row);
        if (node->Kind == TListTreeNode::nkItem && node->Parent == fModel->Root())
            result->AddWithMetadata(node->Item.get(), node->Metadata.get());
    }
    return result;
}

// Returns the items that were really removed, with their metadata. It checks neither fReadOnly nor
// asks the operator; that is left to the callers.
Ref<IBaseList> TBaseListTreeView::DeleteSelected()
{
    if (!fList)
        throw Exception(u"DeleteSelected: List is nil"_s);
    // The selection is copied out first, because the rows and their selection may change while
    // items are being deleted.
    Ref<IBaseList> selection = GetSelection();
    Ref<IBaseList> result = fList->CreateEmpty();
    TUpdateScope<IBaseList> update(*fList);
    const int count = selection->GetCount();
    for (int i = 0; i < count; ++i) {
        const Ref<IInterface> item = selection->GetListItem(i);
        // Looked up anew for every item, as each deletion shifts those behind it: with rows 1 and
        // 3 selected, the second is at 2 once the first is gone.
        const int index = fList->IndexOf(item.get());
        if (index < 0)
            continue;
        // Must be read before the deletion; afterwards the index belongs to the next item.
        const Ref<IInterface> metadata = fList->GetListItemMetadata(index);
        // An item the list refuses to delete stays out of the result, so that cutting or moving
        // does not produce it twice.
        if (fList->Delete(index))
            result->AddWithMetadata(item.get(), metadata.get());
    }
    return result;
}

Ref<IInterface> TBaseListTreeView::FocusedListItem()
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return {};
    const TListTreeNode* node = fModel->NodeOf(current);
    return node->Kind == TListTreeNode::nkItem ? node->Item : Ref<IInterface>();
}

// The route of the Delete command: it adds the read-only test and, if GetDeleteConfirmation says
// so, the question.
void TBaseListTreeView::DeleteSelectedInteractive()
{
    if (fReadOnly || !fList)
        return;
    if (GetDeleteConfirmation() && !Confirm(TranslateText("Remove selected items?")))
        return;
    DeleteSelected();
}

TListTreeNode* TBaseListTreeView::FocusedNode() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? fModel->NodeOf(current) : nullptr;
}

// In this flat tree every node belongs to the one list; the node is not looked at.
Ref<IBaseList> TBaseListTreeView::GetListOfNode(TListTreeNode*) { return fList; }

// Turns a place in the tree into an index of the list. The index is found by item, so it is right
// when the rows are sorted differently. For a target at list index 2, above and on the node give
// 2, below gives 3. With no item node, or one the list no longer has, it is the end. False means
// there is no list.
bool TBaseListTreeView::GetInsertionPoint(TListTreeNode* iNode, TListTreeDropMode iMode, TListInsertionPoint& oPoint)
{
    oPoint = {};
    oPoint.List = fList;
    if (!fList)
        return false;
    const int count = fList->GetCount();
    oPoint.Index = count;
    if (iNode && iNode->Kind == TListTreeNode::nkItem) {
        const int index = fList->IndexOf(iNode->Item.get());
        if (index >= 0)
            oPoint.Index = iMode == ldmBelow ? index + 1 : index;
    }
    return true;
}

bool TBaseListTreeView::GetCurrentInsertionPoint(TListInsertionPoint& oPoint)
{
    return GetInsertionPoint(FocusedNode(), ldmAbove, oPoint);
}

// The smallest list index among iItems. None of them in the list, or a null iItems, gives the item
// count, which is a valid place to append; -1 means there is no list.
int TBaseListTreeView::GetMinIndex(IBaseList* iItems)
{
    if (!fList)
        return -1;
    int result = fList->GetCount();
    const int count = iItems ? iItems->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        const int index = fList->IndexOf(iItems->GetListItem(i).get());
        if (index >= 0)
            result = std::min(result, index);
    }
    return result;
}

// Makes one action serve both the menu and its key. iRun is called only if the action is visible
// and enabled after a fresh update. A null iBefore puts it at the end of the menu.
QAction* TBaseListTreeView::AddPopupAction(const QString& iCaption, const QKeySequence& iKey, QAction* iBefore,
                                           std::function<void()> iRun)
{
    auto* action = new QAction(iCaption, this);
    action->setShortcut(iKey);
    // The key works while the tree (not the whole window) has the focus.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, [this, action, run = std::move(iRun)] {
        GuiGuarded("List tree command", [&] {
            // A key reaches the command without the menu having opened.
            UpdatePopupMenu();
            if (action->isVisible() && action->isEnabled())
                run();
        });
    });
    fPopupMenu->insertAction(iBefore, action);
    // The tree needs the action as well: a shortcut works in the widgets its action was added to,
    // with the menu closed.
    addAction(action);
    return action;
}

// Read-only hides the command, a missing selection merely disables it. AddPopupAction relies on
// these states to refuse a key, so a new command needs its states set here or in an override.
void TBaseListTreeView::UpdatePopupMenu()
{
    const bool selected = selectionModel() && selectionModel()->hasSelection();
    fMIDelete->setVisible(!fReadOnly);
    fMIDelete->setEnabled(!fReadOnly && selected);
}

// fConfirm, when set, answers in place of the dialog.
bool TBaseListTreeView::Confirm(const QString& iQuestion)
{
    return fConfirm ? fConfirm(iQuestion) : ConfirmYesNo(iQuestion, false);
}

void TBaseListTreeView::contextMenuEvent(QContextMenuEvent* iEvent)
{
    UpdatePopupMenu();
    fPopupMenu->popup(iEvent->globalPos());
    iEvent->accept();
}

// ---------------------------------------------------------------------------------------------
// Lists as data of the clipboard and of drags

namespace {

QByteArray TextBlock(const QString& iText)
{
    // UTF-16 followed by two zero characters, as the clipboard keeps a text of a named format.
    QByteArray block(reinterpret_cast<const char*>(iText.utf16()), iText.size() * qsizetype(sizeof(char16_t)));
    // Four bytes are two UTF-16 zeros: "AB" becomes a block of eight bytes.
    block.append(4, '\0');
    return block;
}

// The reverse of TextBlock. The text ends at the first zero, so extra bytes behind it do no harm;
// a block without a zero is read to its end, and an odd last byte is dropped (9 bytes give 4
// characters).
QString BlockText(const QByteArray& iBlock)
{
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(iBlock.constData()),
                                      iBlock.size() / qsizetype(sizeof(char16_t)));
    const qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0)
        text.truncate(zero);
    return text;
}

// A new list of iList's kind holding copies of iItems' items with their metadata.
Ref<IBaseList> CopiesOf(IBaseList* iKind, IBaseList* iItems)
{
    Ref<IBaseList> result = iKind->CreateEmpty();
    TUpdateScope<IBaseList> update(*result);
    const int count = iItems->GetCount();
    for (int i = 0; i < count; ++i) {
        const Ref<IInterface> item = iItems->GetListItem(i);
        auto* serializable = dynamic_cast<ISerializable*>(item.get());
        // An item that cannot be cloned is left out, so the result may be shorter than iItems.
        if (!serializable)
            continue;
        const Ref<ISerializable> copy = serializable->Clone();
        result->AddWithMetadata(copy.get(), iItems->GetListItemMetadata(i).get());
    }
    return result;
}

}  // namespace

QString SerializableListMimeType(ISerializableList* iList)
{
    return iList ? ClipboardFormatMimeType(iList->GetClipboardFormatName()) : QString();
}

// Puts the same XML in twice: under the list's own format, which DropData reads, and as plain text
// for programs that do not know it. The caller owns the result; a null list gives an empty object,
// not null.
QMimeData* MakeSerializableListMimeData(ISerializableList* iItems)
{
    auto* data = new QMimeData();
    if (!iItems)
        return data;
    const QString xml = iItems->GetXML(true);
    data->setData(SerializableListMimeType(iItems), TextBlock(xml));
    data->setText(xml);
    return data;
}

// True if the list's own GUID matches or its class carries a ListGUIDAttribute with that value. A
// null GUID matches nothing.
bool ListImplementsGUID(ISerializableList* iList, const QUuid& iListGUID)
{
    if (!iList || iListGUID.isNull())
        return false;
    if (iList->GetListGUID() == iListGUID)
        return true;
    TSerializableObject* implementor = iList->GetImplementor();
    if (!implementor)
        return false;
    bool found = false;
    implementor->GetClassInfo().WalkAttributes<ListGUIDAttribute>([&](const ListGUIDAttribute& A) {
        if (A.fValue == iListGUID)
            found = true;
    });
    return found;
}

// ---------------------------------------------------------------------------------------------
// The serialisable list tree

TSerializableListTreeView::TSerializableListTreeView(IInstanceData* iInstance, QWidget* iParent)
    : TSerializableListTreeView(iInstance, new TListTreeModel(), iParent)
{
}

// Adds the clipboard commands and dragging in both directions. Each command is inserted in front
// of Delete, so the order of the calls is the order in the menu: Copy, Cut, Paste, a separator,
// Delete.
TSerializableListTreeView::TSerializableListTreeView(IInstanceData* iInstance, TListTreeModel* iModel, QWidget* iParent)
    : TBaseListTreeView(iInstance, iModel, iParent)
{
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(true);
    fMICopy = AddPopupAction(TranslateText("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), fMIDelete,
                             [this] { CopySelection(); });
    fMICut = AddPopupAction(TranslateText("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), fMIDelete,
                            [this] { CutSelection(); });
    fMIPaste = AddPopupAction(TranslateText("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), fMIDelete,
                              [this] { Paste(); });
    fPopupMenu->insertSeparator(fMIDelete);
    // Paste follows what the clipboard holds.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application->clipboard(), &QClipboard::dataChanged, this,
                [this] { GuiGuarded("List tree menu", [&] { UpdatePopupMenu(); }); });
    UpdatePopupMenu();
}

// Null both without a list and with one that is not serialisable; the callers cover the two cases
// with one test.
ISerializableList* TSerializableListTreeView::SerializableList() const
{
    return dynamic_cast<ISerializableList*>(fList.get());
}

// Copy stays usable in a read-only tree, as it changes nothing; Cut and Paste are hidden. The base
// version runs first for Delete.
void TSerializableListTreeView::UpdatePopupMenu()
{
    TBaseListTreeView::UpdatePopupMenu();
    const bool selected = selectionModel() && selectionModel()->hasSelection();
    fMICopy->setEnabled(selected);
    fMICut->setVisible(!fReadOnly);
    fMICut->setEnabled(!fReadOnly && selected);
    fMIPaste->setVisible(!fReadOnly);
    fMIPaste->setEnabled(!fReadOnly && CanPaste());
}

void TSerializableListTreeView::CopySelection()
{
    const Ref<IBaseList> selection = GetSelection();
    // With nothing selected the clipboard keeps what it holds.
    if (selection->GetCount() > 0)
        selection->CopyToClipboard();
}

// Deletes first and copies what was really removed, so an item the list refused to give up does
// not reach the clipboard. The operator is not asked.
void TSerializableListTreeView::CutSelection()
{
    if (fReadOnly)
        return;
    const Ref<IBaseList> deleted = DeleteSelected();
    if (deleted->GetCount() > 0)
        deleted->CopyToClipboard();
}

bool TSerializableListTreeView::CanPaste()
{
    ISerializableList* list = SerializableList();
    return list && list->CanPasteFromClipboard();
}

// Reads the clipboard into a separate list and inserts it in front of the focused row, or at the
// end without one. A read that fails or yields nothing leaves the tree's list alone.
void TSerializableListTreeView::Paste()
{
    if (fReadOnly || !SerializableList())
        return;
    const Ref<IBaseList> pasted = fList->CreateEmpty();
    {
        // Lives in its own block, so the indicator is released before the list is changed.
        const Ref<IProgressIndicator> progress = CreateProgressFormIndicator(this, TranslateText("Pasting..."), acAlways);
        if (!pasted->PasteFromClipboard(progress.get()))
            return;
    }
    if (pasted->GetCount() == 0)
        return;
    TListInsertionPoint point;
    if (!GetInsertionPoint(FocusedNode(), ldmAbove, point))
        return;
    point.List->InsertList(std::min(point.Index, point.List->GetCount()), pasted.get(), true);
    ItemModified(point.List.get(), point.NodeOfList);
}

bool TSerializableListTreeView::HasDragData(const QUuid& iListGUID)
{
    return ListImplementsGUID(SerializableList(), iListGUID) && selectionModel()->hasSelection();
}

// Hands out clones, so the receiving list and this one do not share objects. Asking without a
// fitting GUID or a selection throws: call HasDragData first.
Ref<ISerializableList> TSerializableListTreeView::GetDragData(const QUuid& iListGUID)
{
    if (!HasDragData(iListGUID))
        throw Exception(u"Invalid drag data requested"_s);
    const Ref<IBaseList> selection = GetSelection();
    return QueryRef<ISerializableList>(CopiesOf(fList.get(), selection.get()));
}

// The depth of the first selected row, counted by its parents: 0 at the top level, 1 for a child
// of such a row, -1 with nothing selected.
int TSerializableListTreeView::GetDragDataLevel()
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return -1;
    int level = 0;
    for (QModelIndex p = rows.front().parent(); p.isValid(); p = p.parent())
        ++level;
    return level;
}

bool TSerializableListTreeView::CanStartDrag() { return selectionModel()->hasSelection(); }

// Null means there is nothing to drag, and startDrag then begins none. Otherwise the caller owns
// the data.
QMimeData* TSerializableListTreeView::SelectionMimeData()
{
    if (!SerializableList() || !CanStartDrag())
        return nullptr;
    const Ref<IBaseList> selection = GetSelection();
    if (selection->GetCount() == 0)
        return nullptr;
    return MakeSerializableListMimeData(QueryRef<ISerializableList>(selection).get());
}

TListTreeDropMode TSerializableListTreeView::DropModeAt(const QPoint& iPos, TListTreeNode*& oNode) const
{
    oNode = nullptr;
    const QModelIndex index = indexAt(iPos);
    if (!index.isValid())
        return ldmNowhere;
    oNode = fModel->NodeOf(index);
    const QRect rect = visualRect(index);
    // A quarter of the row at its top and bottom, at least two pixels, means above or below. A row
    // of height 20 starting at 100 has bands of 5: up to 104 is above, from 114 on is below, and
    // what lies between is on the node.
    const int band = std::max(2, rect.height() / 4);
    if (iPos.y() < rect.top() + band)
        return ldmAbove;
    if (iPos.y() >= rect.bottom() - band)
        return ldmBelow;
    return ldmOnNode;
}

// Tells three origins apart: this tree, another drag source within the program, and a drag from
// outside. The answer depends on iTarget, so it is asked on entering, on every move and again on
// the drop.
bool TSerializableListTreeView::AcceptsDrag(QObject* iSource, const QMimeData* iData, TListTreeNode* iTarget)
{
    if (fReadOnly || !SerializableList())
        return false;
    if (iSource == this) {
        // Nothing is dropped into the selection itself.
        for (TListTreeNode* node = iTarget; node && node != fModel->Root(); node = node->Parent)
            if (selectionModel()->isRowSelected(fModel->IndexOf(node).row(), fModel->IndexOf(node).parent()))
                return false;
        return selectionModel()->hasSelection();
    }
    // A source within the program is asked by list GUID and can hand over objects directly,
    // without XML.
    if (auto* source = dynamic_cast<ISerializableListDragSource*>(iSource))
        return source->HasDragData(SerializableList()->GetListGUID());
    // Qt gives no source object for a drag from another program, so the format name decides. An
    // object of this program that is no drag source is refused.
    return !iSource && iData && iData->hasFormat(SerializableListMimeType(SerializableList()));
}

// Takes the selected items out and puts them back at the target. The index found beforehand is no
// use after the deletion, so the place is remembered by the items at and in front of it.
bool TSerializableListTreeView::MoveSelection(TListTreeNode* iTarget, TListTreeDropMode iMode)
{
    TListInsertionPoint point;
    if (!GetInsertionPoint(iTarget, iMode, point))
        return false;
    IBaseList& list = *point.List;
    TUpdateScope<IBaseList> update(list);
    const int count = list.GetCount();
    // The place is found again by its neighbours once the moved items are out.
    Ref<IInterface> at = point.Index < count ? list.GetListItem(point.Index) : Ref<IInterface>();
    // Needed when the item at the place is itself moved. If that item is the last one, no
    // neighbour is needed: with it gone, the end of the list is the right place.
    Ref<IInterface> before
        = point.Index >= 1 && point.Index < count - 1 ? list.GetListItem(point.Index - 1) : Ref<IInterface>();
    const Ref<IBaseList> moved = DeleteSelected();
    if (moved->GetCount() == 0)
        return false;
    // In A B C D with A and C dropped below B, the place is 2, at is C and before is B. After the
    // deletion B D remains; C is not found, B is at 0, so the index is 1 and the result is B A C
    // D.
    int index = at ? list.IndexOf(at.get()) : -1;
    if (index < 0 && before) {
        index = list.IndexOf(before.get());
        if (index >= 0)
            ++index;
    }
    if (index < 0)
        index = list.GetCount();
    list.InsertList(index, moved.get(), true);
    ItemModified(point.List.get(), point.NodeOfList);
    return true;
}

// The modifiers play no part here. The index is limited to the list's length, as the list may have
// become shorter since the place was found.
void TSerializableListTreeView::InsertDragData(IBaseList* iList, int iIndex, Qt::KeyboardModifiers,
                                               ISerializableList* iData)
{
    iList->InsertList(std::min(iIndex, iList->GetCount()), iData, true);
}

// True when the list was changed. Own rows are moved; data from elsewhere is inserted as a copy,
// and its source is left alone.
bool TSerializableListTreeView::DropData(const QMimeData* iData, QObject* iSource, TListTreeNode* iTarget,
                                         TListTreeDropMode iMode, Qt::KeyboardModifiers iModifiers)
{
    if (!AcceptsDrag(iSource, iData, iTarget))
        return false;
    if (iSource == this) {
        const bool moved = MoveSelection(iTarget, iMode);
        // Done directly and not left to the list's message, so the rows are right on return, and
        // in a tree without a queue too.
        SyncWithList();
        return moved;
    }
    TListInsertionPoint point;
    if (!GetInsertionPoint(iTarget, iMode, point))
        return false;
    ISerializableList* own = SerializableList();
    Ref<ISerializableList> items;
    if (auto* source = dynamic_cast<ISerializableListDragSource*>(iSource)) {
        items = source->GetDragData(own->GetListGUID());
    } else {
        // From another process: the list's XML in its clipboard format.
        const QString xml = BlockText(iData->data(SerializableListMimeType(own)));
        const Ref<ISXMLDocument> document = CreateXMLDocFromXML(xml);
        const Ref<ISXMLNode> root = document->GetDocumentElement();
        if (!root)
            return false;
        // Loaded into an empty list of the same kind first: XML that fails part way leaves the
        // shown list untouched.
        items = QueryRef<ISerializableList>(fList->CreateEmpty());
        if (!items)
            return false;
        items->LoadFromXML(root.get());
    }
    if (!items || items->GetCount() == 0)
        return false;
    InsertDragData(point.List.get(), point.Index, iModifiers, items.get());
    ItemModified(point.List.get(), point.NodeOfList);
    SyncWithList();
    return true;
}

void TSerializableListTreeView::startDrag(Qt::DropActions)
{
    GuiGuarded("List tree drag", [&] {
        QMimeData* data = SelectionMimeData();
        if (!data)
            return;
        // The target changes the lists itself (a move inside this tree, a copy elsewhere):
        // nothing is removed here whatever the drag's answer.
        auto* drag = new QDrag(this);
        // The drag takes over the data, and Qt disposes of the drag object when it is finished, so
        // neither is deleted here.
        drag->setMimeData(data);
        // A read-only tree offers a copy only. The other trees prefer a move, which DropData
        // carries out within the same tree.
        drag->exec(fReadOnly ? Qt::CopyAction : (Qt::CopyAction | Qt::MoveAction), Qt::MoveAction);
    });
}

void TSerializableListTreeView::dragEnterEvent(QDragEnterEvent* iEvent)
{
    bool accepted = false;
    // No target yet: this settles whether the drag is welcome at all, and dragMoveEvent then
    // judges the row.
    GuiGuarded("List tree drag", [&] { accepted = AcceptsDrag(iEvent->source(), iEvent->mimeData(), nullptr); });
    if (accepted)
        iEvent->acceptProposedAction();
    else
        iEvent->ignore();
}

void TSerializableListTreeView::dragMoveEvent(QDragMoveEvent* iEvent)
{
    // Called first for Qt's automatic scrolling and drop indicator. It also sets an answer of its
    // own on the event, which the lines below replace.
    QTreeView::dragMoveEvent(iEvent);
    bool accepted = false;
    GuiGuarded("List tree drag", [&] {
        TListTreeNode* target = nullptr;
        DropModeAt(iEvent->position().toPoint(), target);
        accepted = AcceptsDrag(iEvent->source(), iEvent->mimeData(), target);
    });
    if (!accepted) {
        iEvent->ignore();
        return;
    }
    iEvent->setDropAction(iEvent->source() == this ? Qt::MoveAction : Qt::CopyAction);
    iEvent->accept();
}

// The base version is not called, since it would pass the data to the model as a second drop.
void TSerializableListTreeView::dropEvent(QDropEvent* iEvent)
{
    GuiGuarded("List tree drop", [&] {
        TListTreeNode* target = nullptr;
        const TListTreeDropMode mode = DropModeAt(iEvent->position().toPoint(), target);
        DropData(iEvent->mimeData(), iEvent->source(), target, mode, iEvent->modifiers());
    });
    // Accepted as a copy whatever happened, so that no source removes anything itself.
    iEvent->setDropAction(Qt::CopyAction);
    iEvent->accept();
    // Ends by hand what the base version would have ended: the scrolling, the dragging state and
    // the painted drop indicator.
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// The configuration object tree

TConfigObjectListTreeView::TConfigObjectListTreeView(IInstanceData* iInstance, QWidget* iParent)
    : TConfigObjectListTreeView(iInstance, new TListTreeModel(), iParent)
{
}

// Switches on the check boxes for the objects' enabled state. SetupHeader, called from a
// constructor, runs the version below even if a derived class has its own.
TConfigObjectListTreeView::TConfigObjectListTreeView(IInstanceData* iInstance, TListTreeModel* iModel, QWidget* iParent)
    : TSerializableListTreeView(iInstance, iModel, iParent)
{
    fModel->SetCheckBoxes(true);
    SetupHeader();
}

// With the header hidden there is no click to sort by, so the rows keep the list's order, which
// dragging changes.
void TConfigObjectListTreeView::SetupHeader() { header()->setVisible(false); }

// A move here concerns exactly one object, so several selected rows start no drag.
bool TConfigObjectListTreeView::CanStartDrag() { return selectionModel()->selectedRows().size() == 1; }

// Narrower than the base: nothing from another tree or program is taken, and the target does not
// matter, since dropping an object on itself simply changes nothing.
bool TConfigObjectListTreeView::AcceptsDrag(QObject* iSource, const QMimeData*, TListTreeNode*)
{
    return !fReadOnly && fList && iSource == this;
}

// Uses the list's Move in place of deleting and inserting, so the object stays in the list
// throughout. A drop that leaves it where it is returns false and marks nothing as modified.
bool TConfigObjectListTreeView::DropData(const QMimeData* iData, QObject* iSource, TListTreeNode* iTarget,
                                         TListTreeDropMode iMode, Qt::KeyboardModifiers)
{
    if (!AcceptsDrag(iSource, iData, nullptr) || !CanStartDrag())
        return false;
    const Ref<IBaseList> selection = GetSelection();
    if (selection->GetCount() != 1)
        return false;
    const int from = fList->IndexOf(selection->GetListItem(0).get());
    if (from < 0)
        return false;
    // Taking the object out shifts what follows it. From 1, a drop below row 3 counts as 4 and
    // ends at 3; above row 3 it ends at 2; below row 0 it comes to 1, its own place, and nothing
    // happens. Without a target row it goes to the end.
    int to = fList->GetCount();
    if (iTarget && iTarget->Kind == TListTreeNode::nkItem) {
        const int index = fList->IndexOf(iTarget->Item.get());
        if (index >= 0)
            to = iMode == ldmBelow ? index + 1 : index;
    }
    // Counted before the object left its place.
    if (to > from)
        --to;
    to = std::clamp(to, 0, fList->GetCount() - 1);
    if (to == from)
        return false;
    fList->Move(from, to);
    ItemModified(fList.get(), nullptr);
    SyncWithList();
    return true;
}
