#pragma once
// List tree views: a QTreeView over a model of our own that shows one list of model objects as
// its top-level rows. The tree never owns the list; it follows the list's change messages, one
// synchronisation per delivered batch, through SyncTreeNodesWithList, so rows are kept, moved,
// inserted and removed as rows (beginInsertRows, beginMoveRows, beginRemoveRows) and the view's
// selection, focus and expansion stay with the rows that survive.
//
// Three kinds build on the base: TBaseListTreeView (selection, deletion with an optional
// question, insertion points, the Delete popup command), TSerializableListTreeView (Copy, Cut
// and Paste through the list's clipboard formats; drag and drop inside the tree, which moves, and
// from other controls that offer a list of the same kind, which copies) and
// TConfigObjectListTreeView (configuration objects with a check box for "enabled", one object
// dragged at a time and only inside the tree).
//
// GUI thread only.
#include "classes/threads/message_types.h"
#include "gui/config/list_tree_sync.h"
#include "gui/textree/list_drag.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtGui/QKeySequence>
#include <QtWidgets/QTreeView>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class IBaseList;
class IInstanceData;
class ISerializableList;
class QAction;
class QMenu;
class QMimeData;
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
    // Whether the tree keeps its own order (a synchronisation appends new rows, the tree's sorting
    // places them) instead of the list's.
    void SetSorted(bool iValue) { fSorted = iValue; }
    // The rows under every parent put in the order of their texts in iColumn (digit runs compare
    // as numbers, letters without regard to case; equal texts keep their order), in one layout
    // change per parent: the rows themselves, their selection and persistent indexes stay.
    void SortRows(int iColumn, Qt::SortOrder iOrder);
    // The text a row shows in iColumn.
    QString Text(const TListTreeNode& iNode, int iColumn) const { return NodeText(iNode, iColumn); }
    // Every top-level row's cells changed (their items' contents): the views repaint them.
    void ItemRowsChanged();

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
    void sort(int iColumn, Qt::SortOrder iOrder = Qt::AscendingOrder) override { SortRows(iColumn, iOrder); }

    // IListTreeView
    void BeginSync() override { }
    void EndSync() override { }
    int ChildCount(TNode iParent) override;
    TNode Child(TNode iParent, int iRow) override;
    int RowOfNode(TNode iParent, TNode iNode) override;
    bool IsItemNode(TNode iNode) override;
    IInterface* GetListItemOfNode(TNode iNode) override;
    void GetRows(TNode iParent, std::vector<TNode>& oNodes, std::vector<IInterface*>& oItems) override;
    TNode InsertItemNode(TNode iParent, int iRow, IInterface* iItem, IInterface* iMetadata) override;
    void SetNodeMetadata(TNode iNode, IInterface* iMetadata) override;
    void MoveNode(TNode iParent, int iFrom, int iTo) override;
    void DeleteNode(TNode iParent, int iRow) override;
    // One layout change; throws, having changed nothing and told no view, when iOrder is not a
    // permutation of the rows under iParent.
    void ArrangeNodes(TNode iParent, const std::vector<TNode>& iOrder) override;
    // The same without a look-up of rows; throws alike.
    void ArrangeRows(TNode iParent, const std::vector<int>& iNewRows) override;
    bool IsSorted() override { return fSorted; }
    TNode FocusedNode() override;
    void FocusAndSelectNode(TNode iNode) override;

protected:
    // The cell text of an item row: a configuration object's caption, else the object's class
    // description.
    virtual QString NodeText(const TListTreeNode& iNode, int iColumn) const;

private:
    void SortChildren(TListTreeNode* iParent, int iColumn, Qt::SortOrder iOrder);
    // Puts each row under iParent at its new row (a permutation, checked by the caller) in one
    // layout change.
    void PlaceRows(TListTreeNode* iParent, const std::vector<int>& iNewRows);

    TListTreeNode fRoot;
    TPointerIndexTable fArrangeRows;
    std::vector<int> fArrangeRowOf;
    std::vector<char> fArrangeTaken;
    std::vector<std::unique_ptr<TListTreeNode>> fArrangeSpare;
    QPointer<QAbstractItemView> fView;
    bool fCheckBoxes = false;
    bool fSorted = false;
};

// Where at a row something dropped or pasted goes; nowhere: no row (below the last one).
enum TListTreeDropMode { ldmNowhere, ldmAbove, ldmOnNode, ldmBelow };

// Where items go in: the list, the index in it and the row that shows that list (null: the
// shown list itself).
struct TListInsertionPoint {
    Ref<IBaseList> List;
    TListTreeNode* NodeOfList = nullptr;
    int Index = 0;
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
    // DeleteSelected, after "Remove selected items?" answered Yes when the tree asks first.
    void DeleteSelectedInteractive();
    Ref<IInterface> FocusedListItem();
    TListTreeNode* FocusedNode() const;
    // Runs the synchronisation now (the tree runs it itself at the end of each message batch).
    TListTreeSyncResult SyncWithList();
    // How many synchronisations the tree has run (each batch of list changes costs one).
    int SyncCount() const { return fSyncCount; }

    // Sorting by a left click on a header column: another column becomes the sort column,
    // ascending; the sort column again flips the direction. The rows are sorted at once; the list
    // keeps its order. With auto-sort on the tree keeps its rows sorted through later list
    // changes (new rows are placed by the sorting); with it off (the default) the rows follow the
    // list's order again at its next change and the header shows no sort any more.
    void HeaderClicked(int iColumn);
    int SortColumn() const { return fSortColumn; }
    Qt::SortOrder SortDirection() const { return fSortDirection; }
    void SetAutoSort(bool iValue);
    bool AutoSort() const { return fAutoSort; }
    // Sorts the rows by the sort column (none set: nothing happens).
    void SortTree();
    // Whether the tree keeps its own order: auto-sort on and a sort column set.
    bool IsSorted() const { return fAutoSort && fSortColumn >= 0; }

    // Incremental search (typing on the tree): the text typed within the keyboard input interval
    // builds up; the first visible row from the focused one on (a fresh search and the same key
    // again begin at the row below it), wrapping round, whose search text starts with it (upper
    // case on both sides) gets the focus and the selection. False when no row matches.
    bool IncrementalSearch(const QString& iTyped);
    // The next key typed starts a new search (so does a focus change by other means).
    void ResetIncrementalSearch() { fSearchText.clear(); }
    QString SearchText() const { return fSearchText; }

    // A read-only tree offers no deletion, cut, paste or drop.
    void SetReadOnly(bool iValue);
    bool ReadOnly() const { return fReadOnly; }
    void SetDeleteConfirmation(bool iValue) { fDeleteConfirmation = iValue; }
    virtual bool GetDeleteConfirmation() const { return fDeleteConfirmation; }
    // Answers the tree's Yes/No questions instead of a message box (tests, embedding forms).
    void SetConfirm(std::function<bool(const QString& iQuestion)> iConfirm) { fConfirm = std::move(iConfirm); }

    // Where items dropped at iNode with iMode go: in front of the node's item ("below": behind
    // it), at the end for no node or a node whose item left the list. False without a list.
    virtual bool GetInsertionPoint(TListTreeNode* iNode, TListTreeDropMode iMode, TListInsertionPoint& oPoint);
    // In front of the focused item: where new items go.
    bool GetCurrentInsertionPoint(TListInsertionPoint& oPoint);
    // The smallest index in the shown list of any of iItems; the count when none is there, -1
    // without a list.
    int GetMinIndex(IBaseList* iItems);

    QMenu* PopupMenu() const { return fPopupMenu; }
    QAction* DeleteAction() const { return fMIDelete; }
    // Sets the popup commands' visible and enabled states (their keys work only while enabled):
    // when the selection, the list or the read-only state changes, and before the menu opens.
    virtual void UpdatePopupMenu();

protected:
    // Descendants with columns of their own bring their model (owned by the tree from then on).
    TBaseListTreeView(IInstanceData* iInstance, TListTreeModel* iModel, QWidget* iParent);

    // The text incremental search compares for a row: its text in the focused column.
    virtual QString GetSearchText(const QModelIndex& iIndex);
    // Typing on the tree searches incrementally.
    void keyboardSearch(const QString& iSearch) override;

    // A batch of list changes costs one synchronisation at its end; a batch that changed items'
    // contents (a caption, the enabled state) repaints the rows once, after it.
    virtual void HandleMessageEx(const TMessageRec& iMessage, bool iLastInBatch);
    // The list a row's item belongs to; the shown list here.
    virtual Ref<IBaseList> GetListOfNode(TListTreeNode* iNode);
    // After Paste or a drop changed iList (iNodeOfList: the row showing it, null for the shown
    // list); nothing here.
    virtual void ItemModified(IBaseList* iList, TListTreeNode* iNodeOfList) { }
    // A command of the popup menu, also reached by its key while the tree has the focus.
    QAction* AddPopupAction(const QString& iCaption, const QKeySequence& iKey, QAction* iBefore,
                            std::function<void()> iRun);
    bool Confirm(const QString& iQuestion);

    void contextMenuEvent(QContextMenuEvent* iEvent) override;

    IInstanceData* fInstance;
    TListTreeModel* fModel;
    std::unique_ptr<TMessageQueue> fMessageQueue;
    Ref<IBaseList> fList;
    TMessageType fListChangeMessage = MSG_NONE;
    // The shown list's messages for changed items and changed metadata (observable lists).
    TMessageType fItemChangeMessage = MSG_NONE;
    TMessageType fMetadataChangeMessage = MSG_NONE;
    bool fSyncPending = false;
    bool fRepaintPending = false;
    int fSyncCount = 0;
    bool fReadOnly = false;
    bool fDeleteConfirmation = false;
    QMenu* fPopupMenu;
    QAction* fMIDelete;
    std::function<bool(const QString&)> fConfirm;
    int fSortColumn = -1;
    Qt::SortOrder fSortDirection = Qt::AscendingOrder;
    bool fAutoSort = false;
    QString fSearchText;
    QElapsedTimer fSearchTime;
    bool fSearching = false;

private:
    void ShowSortIndicator();
};

// The MIME data of a drag of iItems: the list's XML in the list's own clipboard format (the
// clipboard's block layout) and as plain text, so a tree of another process reads it as a paste.
QMimeData* MakeSerializableListMimeData(ISerializableList* iItems);
// The MIME type a list's XML clipboard format travels under.
QString SerializableListMimeType(ISerializableList* iList);
// Whether iList implements the list interface iListGUID: its class or one of its ancestors
// declares it as its list GUID.
bool ListImplementsGUID(ISerializableList* iList, const QUuid& iListGUID);

class TSerializableListTreeView : public TBaseListTreeView, public ISerializableListDragSource {
public:
    TSerializableListTreeView(IInstanceData* iInstance, QWidget* iParent = nullptr);

    // The list's clipboard formats: Copy puts the selection there, Cut deletes it and puts what
    // the list let go there, Paste inserts copies in front of the focused item (at the end
    // without one).
    void CopySelection();
    void CutSelection();
    void Paste();
    bool CanPaste();
    QAction* CopyAction() const { return fMICopy; }
    QAction* CutAction() const { return fMICut; }
    QAction* PasteAction() const { return fMIPaste; }
    void UpdatePopupMenu() override;

    // Whether a drag from iSource (this tree, another control, null: another process) carrying
    // iData may be dropped on iTarget.
    virtual bool AcceptsDrag(QObject* iSource, const QMimeData* iData, TListTreeNode* iTarget);
    // A drop at iTarget with iMode: inside this tree the selection moves there; from another
    // control of the drag protocol or from iData's list format, copies are inserted. False
    // when nothing changed.
    virtual bool DropData(const QMimeData* iData, QObject* iSource, TListTreeNode* iTarget, TListTreeDropMode iMode,
                          Qt::KeyboardModifiers iModifiers);
    // Where a drop at iPos (viewport coordinates) goes.
    TListTreeDropMode DropModeAt(const QPoint& iPos, TListTreeNode*& oNode) const;
    // The MIME data a drag of the selection carries (null without a selection).
    QMimeData* SelectionMimeData();
    // Whether a drag may start with the current selection.
    virtual bool CanStartDrag();

    // ISerializableListDragSource: copies of the selection. GetDragData throws "Invalid drag
    // data requested" when HasDragData is false.
    bool HasDragData(const QUuid& iListGUID) override;
    Ref<ISerializableList> GetDragData(const QUuid& iListGUID) override;
    int GetDragDataLevel() override;

protected:
    // Puts dropped items (copies) into iList at iIndex with their metadata.
    virtual void InsertDragData(IBaseList* iList, int iIndex, Qt::KeyboardModifiers iModifiers, ISerializableList* iData);
    // The selection moved to the drop position inside the shown list.
    virtual bool MoveSelection(TListTreeNode* iTarget, TListTreeDropMode iMode);
    ISerializableList* SerializableList() const;

    void startDrag(Qt::DropActions iSupportedActions) override;
    void dragEnterEvent(QDragEnterEvent* iEvent) override;
    void dragMoveEvent(QDragMoveEvent* iEvent) override;
    void dropEvent(QDropEvent* iEvent) override;

    // Descendants with columns of their own bring their model (owned by the tree from then on).
    TSerializableListTreeView(IInstanceData* iInstance, TListTreeModel* iModel, QWidget* iParent);

    QAction* fMICopy;
    QAction* fMICut;
    QAction* fMIPaste;
};

// Configuration objects with a check box for "enabled" and their caption. One object is dragged
// at a time, and only inside the tree: a drop moves it in front of the target row, behind it when
// dropped below the row, to the end without a row.
class TConfigObjectListTreeView : public TSerializableListTreeView {
public:
    TConfigObjectListTreeView(IInstanceData* iInstance, QWidget* iParent = nullptr);

    bool AcceptsDrag(QObject* iSource, const QMimeData* iData, TListTreeNode* iTarget) override;
    bool DropData(const QMimeData* iData, QObject* iSource, TListTreeNode* iTarget, TListTreeDropMode iMode,
                  Qt::KeyboardModifiers iModifiers) override;
    bool CanStartDrag() override;

protected:
    // Descendants with columns of their own bring their model (owned by the tree from then on).
    TConfigObjectListTreeView(IInstanceData* iInstance, TListTreeModel* iModel, QWidget* iParent);
    // The columns: one caption column without a header here; descendants define theirs.
    virtual void SetupHeader();
};

// The list page's choice of tree class: a tree of that class, owned by iParent.
using TListTreeViewMaker = TBaseListTreeView* (*)(IInstanceData* iInstance, QWidget* iParent);
template <class TTree>
TBaseListTreeView* MakeListTreeView(IInstanceData* iInstance, QWidget* iParent)
{
    static_assert(std::is_base_of_v<TBaseListTreeView, TTree>, "a list tree derives from TBaseListTreeView");
    return new TTree(iInstance, iParent);
}
