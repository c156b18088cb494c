#pragma once
// List tree views: a QTreeView over a model of our own that shows one list of model objects as
// its top-level rows. The tree never owns the list; it follows the list's change messages, one
// synchronisation per delivered batch, through SyncTreeNodesWithList, so rows are kept, moved,
// inserted and removed as rows (beginInsertRows, beginMoveRows, beginRemoveRows) and the view's
// selection, focus and expansion stay with the rows that survive.
//
// GUI thread only.
#include "classes/threads/message_types.h"
#include "gui/config/list_tree_sync.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QPointer>
#include <QtWidgets/QTreeView>

#include <memory>
#include <vector>

class IBaseList;
class IInstanceData;
class TMessageQueue;
struct TMessageRec;

// One row: its kind (1: a list item; descendants' own rows use other values), the item and its
// metadata in the list.
struct TListTreeNode {
    static constexpr int nkItem = 1;

    int Kind = 0;
    Ref<IInterface> Item;
    Ref<IInterface> Metadata;
    TListTreeNode* Parent = nullptr;
    std::vector<std::unique_ptr<TListTreeNode>> Children;
};

class TListTreeModel : public QAbstractItemModel, public IListTreeView {
public:
    explicit TListTreeModel(QObject* iParent = nullptr);
    ~TListTreeModel() override;

    TListTreeNode* Root() { return &fRoot; }
    TListTreeNode* NodeOf(const QModelIndex& iIndex) const;
    QModelIndex IndexOf(const TListTreeNode* iNode, int iColumn = 0) const;
    void Clear();
    // Rows for every item of iList (null: none) made afresh in one model reset: the first fill
    // of a tree, where no rows, selection or expansion are there to keep.
    void ResetToList(IBaseList* iList);
    // The view whose focus and selection the synchronisation keeps (may be null).
    void SetView(QAbstractItemView* iView) { fView = iView; }
    // Check boxes showing and switching the items' enabled state (configuration objects).
    void SetCheckBoxes(bool iValue) { fCheckBoxes = iValue; }
    bool CheckBoxes() const { return fCheckBoxes; }
    void SetSorted(bool iValue) { fSorted = iValue; }

    // QAbstractItemModel
    QModelIndex index(int iRow, int iColumn, const QModelIndex& iParent = {}) const override;
    QModelIndex parent(const QModelIndex& iChild) const override;
    int rowCount(const QModelIndex& iParent = {}) const override;
    int columnCount(const QModelIndex& iParent = {}) const override;
    QVariant data(const QModelIndex& iIndex, int iRole) const override;
    bool setData(const QModelIndex& iIndex, const QVariant& iValue, int iRole) override;
    Qt::ItemFlags flags(const QModelIndex& iIndex) const override;
    // No column captions of its own (Qt would number the columns); descendants name theirs.
    QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override;

    // IListTreeView
    void BeginSync() override { }
    void EndSync() override { }
    int ChildCount(TNode iParent) override;
    TNode Child(TNode iParent, int iRow) override;
    int RowOfNode(TNode iParent, TNode iNode) override;
    bool IsItemNode(TNode iNode) override;
    IInterface* GetListItemOfNode(TNode iNode) override;
    TNode InsertItemNode(TNode iParent, int iRow, IInterface* iItem, IInterface* iMetadata) override;
    void SetNodeMetadata(TNode iNode, IInterface* iMetadata) override;
    void MoveNode(TNode iParent, int iFrom, int iTo) override;
    void DeleteNode(TNode iParent, int iRow) override;
    void ArrangeNodes(TNode iParent, const std::vector<TNode>& iOrder) override;
    bool IsSorted() override { return fSorted; }
    TNode FocusedNode() override;
    void FocusAndSelectNode(TNode iNode) override;

protected:
    // The cell text of an item row: a configuration object's caption, else the object's class
    // description.
    virtual QString NodeText(const TListTreeNode& iNode, int iColumn) const;

private:
    TListTreeNode fRoot;
    QPointer<QAbstractItemView> fView;
    bool fCheckBoxes = false;
    bool fSorted = false;
};

class TBaseListTreeView : public QTreeView {
public:
    TBaseListTreeView(IInstanceData* iInstance, QWidget* iParent = nullptr);
    ~TBaseListTreeView() override;

    // Shows iList (null: nothing) and follows its changes.
    void AttachList(IBaseList* iList);
    IBaseList* GetList() const { return fList.get(); }
    TListTreeModel* Model() const { return fModel; }
    // The selected items with their metadata in tree order, as a new list of the shown list's
    // kind. Throws when no list is shown.
    Ref<IBaseList> GetSelection();
    // Deletes the selected items from the list inside one update bracket; the items the list
    // let go, with their metadata.
    Ref<IBaseList> DeleteSelected();
    Ref<IInterface> FocusedListItem();
    // Runs the synchronisation now (the tree runs it itself at the end of each message batch).
    TListTreeSyncResult SyncWithList();
    // How many synchronisations the tree has run (each batch of list changes costs one).
    int SyncCount() const { return fSyncCount; }

protected:
    virtual void HandleMessageEx(const TMessageRec& iMessage, bool iLastInBatch);

    IInstanceData* fInstance;
    TListTreeModel* fModel;
    std::unique_ptr<TMessageQueue> fMessageQueue;
    Ref<IBaseList> fList;
    TMessageType fListChangeMessage = MSG_NONE;
    bool fSyncPending = false;
    int fSyncCount = 0;
};
