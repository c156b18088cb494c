#include "gui/config/list_tree.h"

#include "classes/configobj/config_object.h"
#include "classes/lists/base_list.h"
#include "classes/model/update_object.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_rec.h"
#include "gui/skins/gui_log.h"

#include <QtCore/QItemSelectionModel>
#include <QtWidgets/QHeaderView>

#include <algorithm>
#include <set>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

TListTreeNode* AsNode(IListTreeView::TNode iNode) { return static_cast<TListTreeNode*>(iNode); }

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

TListTreeNode* TListTreeModel::NodeOf(const QModelIndex& iIndex) const
{
    if (!iIndex.isValid())
        return const_cast<TListTreeNode*>(&fRoot);
    return static_cast<TListTreeNode*>(iIndex.internalPointer());
}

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

void TListTreeModel::ResetToList(IBaseList* iList)
{
    beginResetModel();
    fRoot.Children.clear();
    try {
        if (iList) {
            TReadScope<IBaseList> read(*iList);
            const int count = iList->GetCount();
            fRoot.Children.reserve(count);
            for (int i = 0; i < count; ++i) {
                auto node = std::make_unique<TListTreeNode>();
                node->Kind = TListTreeNode::nkItem;
                node->Item = iList->GetListItem(i);
                node->Metadata = iList->GetListItemMetadata(i);
                node->Parent = &fRoot;
                fRoot.Children.push_back(std::move(node));
            }
        }
    } catch (...) {
        endResetModel();
        throw;
    }
    endResetModel();
}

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

int TListTreeModel::rowCount(const QModelIndex& iParent) const
{
    if (iParent.isValid() && iParent.column() != 0)
        return 0;
    return int(NodeOf(iParent)->Children.size());
}

int TListTreeModel::columnCount(const QModelIndex&) const { return 1; }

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

bool TListTreeModel::setData(const QModelIndex& iIndex, const QVariant& iValue, int iRole)
{
    if (!iIndex.isValid() || iRole != Qt::CheckStateRole || !fCheckBoxes)
        return false;
    auto* object = dynamic_cast<IConfigObject*>(NodeOf(iIndex)->Item.get());
    if (!object)
        return false;
    bool done = false;
    GuiGuarded("List tree check box", [&] {
        object->SetEnabled(Qt::CheckState(iValue.toInt()) == Qt::Checked);
        done = true;
    });
    if (done)
        emit dataChanged(iIndex, iIndex, {Qt::CheckStateRole});
    return done;
}

Qt::ItemFlags TListTreeModel::flags(const QModelIndex& iIndex) const
{
    if (!iIndex.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (fCheckBoxes && iIndex.column() == 0 && dynamic_cast<IConfigObject*>(NodeOf(iIndex)->Item.get()))
        result |= Qt::ItemIsUserCheckable;
    return result;
}

QVariant TListTreeModel::headerData(int, Qt::Orientation, int iRole) const
{
    return iRole == Qt::DisplayRole ? QVariant(QString()) : QVariant();
}

int TListTreeModel::ChildCount(TNode iParent) { return int(AsNode(iParent)->Children.size()); }

IListTreeView::TNode TListTreeModel::Child(TNode iParent, int iRow) { return AsNode(iParent)->Children[iRow].get(); }

int TListTreeModel::RowOfNode(TNode iParent, TNode iNode) { return RowIn(AsNode(iParent), AsNode(iNode)); }

bool TListTreeModel::IsItemNode(TNode iNode) { return AsNode(iNode)->Kind == TListTreeNode::nkItem; }

IInterface* TListTreeModel::GetListItemOfNode(TNode iNode) { return AsNode(iNode)->Item.get(); }

IListTreeView::TNode TListTreeModel::InsertItemNode(TNode iParent, int iRow, IInterface* iItem, IInterface* iMetadata)
{
    TListTreeNode* parent = AsNode(iParent);
    auto node = std::make_unique<TListTreeNode>();
    node->Kind = TListTreeNode::nkItem;
    node->Item = Ref<IInterface>(iItem);
    node->Metadata = Ref<IInterface>(iMetadata);
    node->Parent = parent;
    TListTreeNode* result = node.get();
    beginInsertRows(IndexOf(parent), iRow, iRow);
    parent->Children.insert(parent->Children.begin() + iRow, std::move(node));
    endInsertRows();
    return result;
}

void TListTreeModel::SetNodeMetadata(TNode iNode, IInterface* iMetadata)
{
    TListTreeNode* node = AsNode(iNode);
    if (node->Metadata.get() == iMetadata)
        return;
    node->Metadata = Ref<IInterface>(iMetadata);
}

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
    children.insert(children.begin() + iTo, std::move(node));
    endMoveRows();
}

void TListTreeModel::DeleteNode(TNode iParent, int iRow)
{
    TListTreeNode* parent = AsNode(iParent);
    beginRemoveRows(IndexOf(parent), iRow, iRow);
    std::unique_ptr<TListTreeNode> node = std::move(parent->Children[iRow]);
    parent->Children.erase(parent->Children.begin() + iRow);
    endRemoveRows();
}

void TListTreeModel::ArrangeNodes(TNode iParent, const std::vector<TNode>& iOrder)
{
    TListTreeNode* parent = AsNode(iParent);
    auto& children = parent->Children;
    if (iOrder.size() != children.size())
        throw Exception(u"ArrangeNodes: not a permutation of the rows"_s);
    const QModelIndex parentIndex = IndexOf(parent);
    emit layoutAboutToBeChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
    std::unordered_map<const TListTreeNode*, int> newRow;
    newRow.reserve(iOrder.size());
    for (std::size_t i = 0; i < iOrder.size(); ++i)
        newRow.emplace(AsNode(iOrder[i]), int(i));
    std::vector<std::unique_ptr<TListTreeNode>> arranged(children.size());
    for (auto& child : children) {
        auto found = newRow.find(child.get());
        if (found == newRow.end() || arranged[found->second])
            throw Exception(u"ArrangeNodes: not a permutation of the rows"_s);
        arranged[found->second] = std::move(child);
    }
    children = std::move(arranged);
    // The views' selection, focus and expansion are persistent indexes: they follow their rows.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        const auto* node = static_cast<const TListTreeNode*>(index.internalPointer());
        auto found = node && node->Parent == parent ? newRow.find(node) : newRow.end();
        to.append(found == newRow.end() ? index : createIndex(found->second, index.column(), index.internalPointer()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
}

IListTreeView::TNode TListTreeModel::FocusedNode()
{
    if (!fView || !fView->selectionModel())
        return nullptr;
    const QModelIndex current = fView->selectionModel()->currentIndex();
    return current.isValid() ? NodeOf(current) : nullptr;
}

void TListTreeModel::FocusAndSelectNode(TNode iNode)
{
    if (!fView || !fView->selectionModel())
        return;
    fView->selectionModel()->setCurrentIndex(IndexOf(AsNode(iNode)),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// ---------------------------------------------------------------------------------------------
// The view

TBaseListTreeView::TBaseListTreeView(IInstanceData* iInstance, QWidget* iParent)
    : QTreeView(iParent), fInstance(iInstance), fModel(new TListTreeModel(this))
{
    fModel->SetView(this);
    setModel(fModel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The shown list is flat; trees with child rows switch the decoration back on.
    setRootIsDecorated(false);
    setAutoScroll(true);
    setAutoScrollMargin(16);
    header()->setVisible(true);
    if (fInstance) {
        fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, u"TBaseListTreeView"_s, false);
        fMessageQueue->SetOnMessageEx([this](const TMessageRec& iMessage, int, bool iIsLast) {
            GuiGuarded("List tree", [&] { HandleMessageEx(iMessage, iIsLast); });
        });
    }
}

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
    struct TEnable {
        QWidget* W;
        ~TEnable() { W->setUpdatesEnabled(true); }
    } enable{this};
    if (fMessageQueue && fList)
        fMessageQueue->EndObserve(fList.get());
    fList = Ref<IBaseList>(iList);
    fListChangeMessage = fList ? fList->GetChangeMessage() : MSG_NONE;
    fSyncPending = false;
    if (fMessageQueue && fList)
        fMessageQueue->BeginObserve(fList.get());
    // Observed first: a change made meanwhile is in the rows already or brings a message.
    fModel->ResetToList(fList.get());
}

void TBaseListTreeView::HandleMessageEx(const TMessageRec& iMessage, bool iLastInBatch)
{
    if (fList && iMessage.MessageType == fListChangeMessage)
        fSyncPending = true;
    if (!iLastInBatch || !fSyncPending)
        return;
    fSyncPending = false;
    SyncWithList();
}

TListTreeSyncResult TBaseListTreeView::SyncWithList()
{
    ++fSyncCount;
    return SyncTreeNodesWithList(*fModel, fModel->Root(), fList.get());
}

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
        const TListTreeNode* node = fModel->NodeOf(row);
        if (node->Kind == TListTreeNode::nkItem && node->Parent == fModel->Root())
            result->AddWithMetadata(node->Item.get(), node->Metadata.get());
    }
    return result;
}

Ref<IBaseList> TBaseListTreeView::DeleteSelected()
{
    if (!fList)
        throw Exception(u"DeleteSelected: List is nil"_s);
    Ref<IBaseList> selection = GetSelection();
    Ref<IBaseList> result = fList->CreateEmpty();
    TUpdateScope<IBaseList> update(*fList);
    const int count = selection->GetCount();
    for (int i = 0; i < count; ++i) {
        const Ref<IInterface> item = selection->GetListItem(i);
        const int index = fList->IndexOf(item.get());
        if (index < 0)
            continue;
        const Ref<IInterface> metadata = fList->GetListItemMetadata(index);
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
