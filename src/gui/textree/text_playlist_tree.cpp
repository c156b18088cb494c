/*
 * Keeps the rows of a tree widget in step with a playlist and works out what their cells show.
 * List changes arrive in HandleMessage, which runs at most one SyncWithList per burst; that pass
 * matches item rows to the list, fills container and region rows, sorts, and places underrun rows
 * last. Cell texts, colours and fonts are not stored in the rows: NodeData computes them on
 * request from the item, metadata and index a row holds. Both halves read the options, the column
 * visibility and the header's sort indicator, so changing one of these may call for a sync, a
 * repaint or both.
 */
#include "gui/textree/text_playlist_tree.h"
#include "gui/textree/text_playlist_tree_node.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "audio/containers/region_container_playlist_item.h"
#include "audio/mux/aggregated_playlist_item.h"
#include "classes/config/config_values.h"
#include "classes/model/instance_data.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/update_object.h"
#include "classes/persist/progress.h"
#include "classes/system/system_info.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_rec.h"
#include "classes/threads/message_types.h"
#include "classes/xml/strings.h"
#include "gui/config/list_tree_sync.h"
#include "gui/dialogs/dialogs.h"
#include "gui/files/playlist_dialogs.h"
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
#include <unordered_map>
#include <QtGui/QAction>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <map>
#include <set>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;
using text_playlist_tree_nodes::AsNode;

namespace {

const QString kPreferences = u"preferences"_s;
// Upper limit for the region rows under one region container: with 300 defined names
// SyncContainerNodes makes 255 rows.
constexpr int kMaxRegions = 255;

// "hh:n!n:ss" with the leading zeros dropped.
QString DurationToText(double iSeconds) { return FormatSeconds(u"hh:n!n:ss"_s, true, iSeconds); }

}  // namespace

// ---------------------------------------------------------------------------------------------

TTextPlaylistTreeView::TTextPlaylistTreeView(QWidget* iParent, IInstanceData* iInstance,
                                             const QString& iColumnConfigSection)
    : QTreeWidget(iParent),
      fInstance(iInstance),
      fColumnConfigSection(iColumnConfigSection),
      fPlaylistOptions({poDragSource, poDragDestination, poSorting, poItemColorsBackground})
{
    // LoadItemTypeColors leaves early without a configuration and otherwise fills only as many
    // entries as there are item types, so the remaining entries need a defined "no colour" first.
    fItemTypeColors.fill(clNone);
    // The region names come from the concrete instance class, not from the interface. For a null
    // instance or another implementation the cast gives null, fRegions stays empty and region
    // containers get no region rows.
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance))
        if (const Ref<IStrings> regions = instance->GetDefinedRegionNames())
            for (int r = 0; r < regions->GetCount(); ++r)
                fRegions << regions->GetItem(r);

    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    // Matches the initial options, which lack poExpandContainers. SetPlaylistOptions touches the
    // decoration only when that option changes, so the two have to agree from the start.
    setRootIsDecorated(false);
    setItemsExpandable(true);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    header()->setStretchLastSection(false);

    // A virtual call made while this constructor runs lands in this class's version, not in that
    // of a derived class.
    CreateColumns();
    // Has to follow CreateColumns, which sets widths and visibility itself and would overwrite a
    // stored layout.
    if (!fColumnConfigSection.isEmpty() && fInstance && fInstance->GetConfig())
        LoadTreeColumns(fInstance->GetConfig(), kPreferences, fColumnConfigSection, header(), QString());

    LoadItemTypeColors();
    fClockFormat = fInstance && fInstance->GetConfig()
        ? fInstance->GetConfig()->ReadString(u"gui"_s, u"General"_s, u"ClockFormat"_s, u"tt"_s)
        : u"tt"_s;

    // The menu is a child of the view and the actions are children of the menu, so Qt deletes them
    // all with the view.
    fPopupMenu = new QMenu(this);
    fMICopy
        = fPopupMenu->addAction(TranslateText("Copy"), this, [this] { GuiGuarded("Copy", [&] { CopySelection(); }); });
    fMICut = fPopupMenu->addAction(TranslateText("Cut"), this, [this] { GuiGuarded("Cut", [&] { CutSelection(); }); });
    fMIPaste = fPopupMenu->addAction(TranslateText("Paste"), this,
                                     [this] { GuiGuarded("Paste", [&] { PasteFromClipboard(); }); });
    fMIDelete = fPopupMenu->addAction(TranslateText("Delete"), this,
                                      [this] { GuiGuarded("Delete", [&] { DeleteSelection(); }); });
    fPopupMenu->addSeparator();
    fMIErrorCheck = fPopupMenu->addAction(TranslateText("Check playlist for errors"), this,
                                          [this] { GuiGuarded("Error check", [&] { PopupErrorCheckClick(); }); });
    fPopupMenu->addSeparator();
    fMIProperties = fPopupMenu->addAction(TranslateText("Properties"), this,
                                          [this] { GuiGuarded("Properties", [&] { PopupPropertiesClick(); }); });
    fPopupMenu->setDefaultAction(fMIProperties);
    // The entries are brought up to date each time the menu is about to open, so their state need
    // not be tracked in between.
    connect(fPopupMenu, &QMenu::aboutToShow, this, [this] { GuiGuarded("Popup", [&] { UpdatePopupMenu(); }); });

    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* iNode, int) {
        GuiGuarded("Playlist tree double click", [&] {
            if (!iNode)
                return;
            // Opening the properties takes a writable view and both options. OnNodeDblClick below
            // does not depend on them: it also runs in a read-only view, and after the dialog when
            // that was opened.
            if (!fReadOnly && fPlaylistOptions.Contains(poEditItem) && fPlaylistOptions.Contains(poEditItemOnDblClick))
                PopupPropertiesClick();
            if (OnNodeDblClick)
                OnNodeDblClick();
        });
    });
    // Connected after CreateColumns, which itself sets the sort indicator and would otherwise
    // start a sync from the half-built view. A click on a header re-sorts by running a whole sync.
    connect(header(), &QHeaderView::sortIndicatorChanged, this,
            [this](int, Qt::SortOrder) { GuiGuarded("Playlist tree sort", [&] { SyncWithList(); }); });

    // Without an instance there is no queue: the view still shows a list given to SetPlaylist, but
    // follows later changes only when SyncWithList is called.
    if (fInstance) {
        fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, u"TTextPlaylistTreeView"_s, false);
        fMessageQueue->SetOnMessageEx([this](const TMessageRec& iMessage, int, bool iIsLast) {
            GuiGuarded("Playlist tree", [&] { HandleMessage(iMessage, iIsLast); });
        });
    }
    // Passes the current options back in, so nothing counts as changed and no sync runs; the call
    // only applies the sort indicator, drop and drag settings to the widget.
    SetPlaylistOptions(fPlaylistOptions);
}

TTextPlaylistTreeView::~TTextPlaylistTreeView()
{
    // The header can still be read here because the QTreeWidget base is destroyed after this body.
    GuiGuarded("Playlist tree columns", [&] {
        if (!fColumnConfigSection.isEmpty() && fInstance && fInstance->GetConfig())
            SaveTreeColumns(fInstance->GetConfig(), kPreferences, fColumnConfigSection, header(), QString());
    });
    if (fMessageQueue) {
        // Observation ends while fPlaylist still holds the list. The queue's handler captures this
        // view, so the queue is closed before the members go.
        if (fPlaylist)
            fMessageQueue->EndObserve(fPlaylist.get());
        fMessageQueue->Close();
    }
}

TTextPlaylistTreeView* TTextPlaylistTreeView::CreateWithPlaylist(QWidget* iParent, IInstanceData* iInstance,
                                                                 const QString& iColumnConfigSection,
                                                                 IPlaylist* iPlaylist)
{
    // Owned by iParent under Qt's parent rule; with a null parent the caller has to delete it.
    auto* view = new TTextPlaylistTreeView(iParent, iInstance, iColumnConfigSection);
    view->SetPlaylist(iPlaylist);
    return view;
}

void TTextPlaylistTreeView::CreateColumns()
{
    struct TColumnDef {
        const char* Caption;
        int Width;
        bool Right;
    };
    // The entries are indexed by TTextPlaylistTreeViewColumn, so their order must match that enum.
    // Right aligns only the caption; the cells get their alignment from NodeData. The captions are
    // stored untranslated and translated at each call.
    static const TColumnDef columns[TextPlaylistTreeViewColumnCount] = {
        {"#", 36, true},       {"Time", 64, false},    {"ID", 100, false},     {"Ext. ID", 100, false},
        {"Title", 200, false}, {"Artist", 200, false}, {"Duration", 54, true}, {"Filename", 200, false},
    };
    setColumnCount(TextPlaylistTreeViewColumnCount);
    QStringList captions;
    for (const TColumnDef& c : columns)
        captions << TranslateText(c.Caption);
    setHeaderLabels(captions);
    for (int c = 0; c < TextPlaylistTreeViewColumnCount; ++c) {
        header()->resizeSection(c, columns[c].Width);
        headerItem()->setTextAlignment(
            c, columns[c].Right ? (Qt::AlignRight | Qt::AlignVCenter) : (Qt::AlignLeft | Qt::AlignVCenter));
    }
    header()->setSectionResizeMode(QHeaderView::Interactive);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    // Section -1 means no sort column: rows stay in list order until the operator clicks a header.
    // SyncWithList and SyncNodesWithList test for a section of at least 0.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    UseColumns(GetDefaultColumns());
}

TTextPlaylistTreeViewColumns TTextPlaylistTreeView::GetDefaultColumns() const
{
    return {colNumber, colTime, colTitle, colArtist, colDuration};
}

void TTextPlaylistTreeView::UseColumns(TTextPlaylistTreeViewColumns iColumns)
{
    // Hiding or showing the artist column also changes the title cells, since TitleOf appends the
    // artist only while that column is hidden.
    for (int c = 0; c < TextPlaylistTreeViewColumnCount; ++c)
        setColumnHidden(c, !iColumns.Contains(TTextPlaylistTreeViewColumn(c)));
}

TTextPlaylistTreeViewColumns TTextPlaylistTreeView::VisibleColumns() const
{
    TTextPlaylistTreeViewColumns result;
    for (int c = 0; c < TextPlaylistTreeViewColumnCount; ++c)
        if (!isColumnHidden(c))
            result.Include(TTextPlaylistTreeViewColumn(c));
    return result;
}

void TTextPlaylistTreeView::SetPlaylistOptions(TTextPlaylistTreeViewOptions iValue)
{
    // Both comparisons need the old options, so they come before the assignment; SyncWithList
    // further down reads the new ones from fPlaylistOptions.
    const bool expandChanged = iValue.Contains(poExpandContainers) != fPlaylistOptions.Contains(poExpandContainers);
    const bool underrunsChanged = iValue.Contains(poUnderruns) != fPlaylistOptions.Contains(poUnderruns);
    fPlaylistOptions = iValue;
    header()->setSortIndicatorShown(iValue.Contains(poSorting));
    setAcceptDrops(iValue.Contains(poDragDestination));
    viewport()->setAcceptDrops(iValue.Contains(poDragDestination));
    if (expandChanged) {
        const bool expand = iValue.Contains(poExpandContainers);
        setRootIsDecorated(expand);
        // Child rows are removed here because SyncWithList does not visit containers while the
        // option is off and would leave the old ones standing.
        if (!expand)
            for (int i = 0; i < topLevelItemCount(); ++i)
                ClearChildren(topLevelItem(i));
    }
    // Only these two options decide which rows exist, so only they need a sync here. Colours,
    // strike-out and the kind of duration are looked up when a cell is asked for, and the repaint
    // at the end covers them.
    if ((expandChanged || underrunsChanged) && fPlaylist)
        SyncWithList();
    setDragEnabled(iValue.Contains(poDragSource));
    viewport()->update();
}

void TTextPlaylistTreeView::LoadItemTypeColors()
{
    // The table the GUI module keeps: part "gui", section "ItemTypeColors", one key per type.
    IConfiguration* config = fInstance ? fInstance->GetConfig() : nullptr;
    if (!config)
        return;
    // Bounded by the enum and by the array: an enum of 40 types would still fill only the 32
    // entries there are.
    const int count = std::min<int>(EnumValueCount<TPlaylistItemType>, int(fItemTypeColors.size()));
    for (int t = 0; t < count; ++t)
        fItemTypeColors[std::size_t(t)] = config->ReadColor(
            u"gui"_s, u"ItemTypeColors"_s, TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(t)), clNone);
}

void TTextPlaylistTreeView::SetItemTypeColors(const TPlaylistItemTypeColorArray& iColors)
{
    fItemTypeColors = iColors;
    viewport()->update();
}

void TTextPlaylistTreeView::SetPlaylist(IPlaylist* iPlaylist)
{
    if (fPlaylist.get() == iPlaylist)
        return;
    // Must run while fPlaylist still holds the old list, since the assignment below gives up that
    // reference.
    if (fMessageQueue && fPlaylist)
        fMessageQueue->EndObserve(fPlaylist.get());
    // Starts from an empty tree, so no selection, expansion or row object carries over from the
    // previous list.
    clear();
    fPlaylist = Ref<IPlaylist>(iPlaylist);
    if (fMessageQueue && fPlaylist)
        fMessageQueue->BeginObserve(fPlaylist.get());
    SyncWithList();
}

void TTextPlaylistTreeView::HandleMessage(const TMessageRec& iMessage, bool iIsLast)
{
    // The flag outlives the message that set it. In a burst of two item changes followed by an
    // unrelated last message, the first two set it and the last one runs the single sync.
    if (iMessage.MessageType == MSG_PLAYLIST_CHANGE || iMessage.MessageType == MSG_PLAYLIST_ITEMCHANGE
        || iMessage.MessageType == MSG_PLAYLIST_METADATACHANGE)
        fSyncPending = true;
    if (!fSyncPending || !iIsLast)
        return;
    // Cleared before the sync, so a change that arrives while it runs can set the flag again.
    fSyncPending = false;
    SyncWithList();
}

// ---------------------------------------------------------------------------------------------
// Rows following the list

int TTextPlaylistTreeView::NodeKind(const QTreeWidgetItem* iNode)
{
    const TNode* node = AsNode(iNode);
    return node ? node->Kind : 0;
}

IPlaylistItem* TTextPlaylistTreeView::ItemOfNode(const QTreeWidgetItem* iNode)
{
    const TNode* node = AsNode(iNode);
    return node ? node->Item.get() : nullptr;
}

int TTextPlaylistTreeView::RegionIndexOfNode(const QTreeWidgetItem* iNode)
{
    const TNode* node = AsNode(iNode);
    return node ? node->RegionIndex : 0;
}

IPlaylistItem* TTextPlaylistTreeView::PlaylistItemOfNode(const QTreeWidgetItem* iNode) const
{
    const TNode* node = AsNode(iNode);
    return node && node->Kind == nkItem ? node->Item.get() : nullptr;
}

void TTextPlaylistTreeView::ClearChildren(QTreeWidgetItem* iNode)
{
    // The children are detached in one step before being deleted. Deleting a row also deletes the
    // rows below it, so whole subtrees go.
    const QList<QTreeWidgetItem*> children = iNode->takeChildren();
    qDeleteAll(children);
}

void TTextPlaylistTreeView::SyncWithList()
{
    // A call that comes in while a sync is running returns at once and is not queued; a nested run
    // would move rows the outer one is working on.
    if (fSyncing)
        return;
    fSyncing = true;
    // Rows are taken out and put back in their new order; selection, focus and expansion belong
    // to the row objects, which are kept, so they are noted and given back.
    std::set<QTreeWidgetItem*> selected;
    for (QTreeWidgetItem* node : selectedItems())
        selected.insert(node);
    QTreeWidgetItem* current = currentItem();
    std::set<QTreeWidgetItem*> expanded;
    std::function<void(QTreeWidgetItem*)> noteExpanded = [&](QTreeWidgetItem* iNode) {
        for (int i = 0; i < iNode->childCount(); ++i) {
            QTreeWidgetItem* child = iNode->child(i);
            if (child->isExpanded())
                expanded.insert(child);
            noteExpanded(child);
        }
    };
    // Starts at the invisible root, so expanded rows are noted at every depth, not just at the
    // top.
    noteExpanded(invisibleRootItem());
    // A layout run while the rows are out would empty the scroll range: the view is put back
    // where the operator left it.
    const int vertical = verticalScrollBar()->value();
    const int horizontal = horizontalScrollBar()->value();
    std::set<QTreeWidgetItem*> alive;
    // The flag has to be reset on failure too; left set, it would make every later sync return at
    // once.
    try {
        // Keeps listeners from hearing the tree's own signals, such as a change of the current
        // row, while the rows are only half in place.
        const QSignalBlocker block(this);
        SyncNodesWithList(invisibleRootItem(), fPlaylist.get());
        // The order of the steps matters: containers are filled once the top-level rows match the
        // list, sorting then covers all levels, and underrun rows come last because each belongs
        // directly before its item in the final order.
        if (fPlaylistOptions.Contains(poExpandContainers))
            for (int i = 0; i < topLevelItemCount(); ++i)
                SyncContainerNodes(topLevelItem(i));
        if (header()->sortIndicatorSection() >= 0 && fPlaylistOptions.Contains(poSorting))
            SortChildren(invisibleRootItem());
        UpdateUnderruns();
    } catch (...) {
        fSyncing = false;
        throw;
    }
    // Collects the rows that exist after the sync. The noted pointers may belong to deleted rows,
    // so they are only compared with this set and not dereferenced until found in it.
    std::function<void(QTreeWidgetItem*)> collect = [&](QTreeWidgetItem* iNode) {
        for (int i = 0; i < iNode->childCount(); ++i) {
            alive.insert(iNode->child(i));
            collect(iNode->child(i));
        }
    };
    collect(invisibleRootItem());
    {
        // Also keeps the view's own selectionChanged from running for each row that is reselected;
        // the repaint at the end shows the result.
        const QSignalBlocker block(selectionModel());
        clearSelection();
        for (QTreeWidgetItem* node : selected)
            if (alive.count(node))
                node->setSelected(true);
        // NoUpdate moves the focus only; the default would replace the selection just restored.
        if (current && alive.count(current))
            setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    }
    for (QTreeWidgetItem* node : expanded)
        if (alive.count(node))
            node->setExpanded(true);
    // The scroll range follows the new rows only once the layout has run.
    executeDelayedItemsLayout();
    verticalScrollBar()->setValue(vertical);
    horizontalScrollBar()->setValue(horizontal);
    fSyncing = false;
    viewport()->update();
}

namespace {

// The shared list synchronisation on the rows of the view: item rows are kept, moved, inserted
// and removed; underrun and region rows are left to the view. Rows taken out and put back lose
// their selection and expansion in a QTreeWidget, which SyncWithList notes and gives back.
class TTextTreeRows final : public IListTreeView {
public:
    explicit TTextTreeRows(bool iSorted) : fSorted(iSorted) { }

    // Nothing to do per list: SyncWithList already blocks signals and restores the selection
    // around the whole run.
    void BeginSync() override { }
    void EndSync() override { }
    int ChildCount(TNode iParent) override { return Row(iParent)->childCount(); }
    TNode Child(TNode iParent, int iRow) override { return Row(iParent)->child(iRow); }
    int RowOfNode(TNode iParent, TNode iNode) override { return Row(iParent)->indexOfChild(Row(iNode)); }
    bool IsItemNode(TNode iNode) override
    {
        const TTextPlaylistTreeView::TNode* node = AsNode(Row(iNode));
        return node && node->Kind == nkItem;
    }
    IInterface* GetListItemOfNode(TNode iNode) override
    {
        // Expects a row for which IsItemNode is true; the result of AsNode is used without a null
        // test.
        IPlaylistItem* item = AsNode(Row(iNode))->Item.get();
        return item ? static_cast<IInterface*>(item) : nullptr;
    }
    TNode InsertItemNode(TNode iParent, int iRow, IInterface* iItem, IInterface* iMetadata) override
    {
        // Inside this class plain TNode is the handle type of the tree interface, so the view's
        // row class needs its full name. The new row belongs to the parent it is inserted into.
        auto* node = new TTextPlaylistTreeView::TNode(nkItem, dynamic_cast<IPlaylistItem*>(iItem));
        node->Metadata = Ref<IPlaylistItemMetadata>(dynamic_cast<IPlaylistItemMetadata*>(iMetadata));
        Row(iParent)->insertChild(iRow, node);
        return node;
    }
    void SetNodeMetadata(TNode iNode, IInterface* iMetadata) override
    {
        AsNode(Row(iNode))->Metadata = Ref<IPlaylistItemMetadata>(dynamic_cast<IPlaylistItemMetadata*>(iMetadata));
    }
    void MoveNode(TNode iParent, int iFrom, int iTo) override
    {
        QTreeWidgetItem* parent = Row(iParent);
        // iTo counts with the row already taken out: moving row 0 to 2 in A B C D first leaves B C
        // D, then gives B C A D.
        QTreeWidgetItem* node = parent->takeChild(iFrom);
        parent->insertChild(iTo, node);
    }
    void DeleteNode(TNode iParent, int iRow) override { delete Row(iParent)->takeChild(iRow); }
    void ArrangeNodes(TNode iParent, const std::vector<TNode>& iOrder) override
    {
        QTreeWidgetItem* parent = Row(iParent);
        // Detaches all children at once and adds them back in the given order. iOrder therefore
        // has to name every child, underrun and region rows included; one left out would end up
        // without a parent to own it.
        const QList<QTreeWidgetItem*> taken = parent->takeChildren();
        QList<QTreeWidgetItem*> rows;
        rows.reserve(qsizetype(iOrder.size()));
        for (TNode node : iOrder)
            rows << Row(node);
        parent->addChildren(rows);
    }
    bool IsSorted() override { return fSorted; }

private:
    static QTreeWidgetItem* Row(TNode iNode) { return static_cast<QTreeWidgetItem*>(iNode); }

    bool fSorted;
};

}  // namespace

void TTextPlaylistTreeView::SyncNodesWithList(QTreeWidgetItem* iParent, IPlaylist* iList)
{
    // The same condition SyncWithList uses for sorting; it decides here whether rows can be
    // numbered by simply counting them.
    const bool sorted = header()->sortIndicatorSection() >= 0 && fPlaylistOptions.Contains(poSorting);
    TTextTreeRows rows(sorted);
    SyncTreeNodesWithList(rows, iParent, iList);
    // "#" shows the item's position in its list: item rows are in list order unless sorted.
    if (!iList)
        return;
    std::unordered_map<IPlaylistItem*, int> positions;
    if (sorted) {
        // The read lock keeps the count and the items consistent with each other for the length of
        // the loop.
        TReadScope read(*iList);
        // Runs backwards so that the first position wins for an item listed twice: found at 5 and
        // at 2, it is stored as 5 and then overwritten with 2.
        for (int i = iList->GetCount() - 1; i >= 0; --i)
            positions[iList->GetItem(i).get()] = i;
    }
    int position = 0;
    for (int i = 0; i < iParent->childCount(); ++i) {
        TNode* node = AsNode(iParent->child(i));
        // Positions count from 0 and skip other rows: item, underrun, item gives 0 and 1. The map
        // saves a search of the list for each row when the order is not that of the list.
        if (node && node->Kind == nkItem)
            node->Index = sorted ? positions[node->Item.get()] : position++;
    }
}

// Fills one item row and, depth first, the containers inside it. A container-like item shows its
// playlist directly below itself, a region container has a level of region rows in between, and
// other items have no children.
void TTextPlaylistTreeView::SyncContainerNodes(QTreeWidgetItem* iNode)
{
    TNode* node = AsNode(iNode);
    if (!node || node->Kind != nkItem)
        return;
    if (auto* container = dynamic_cast<IContainerLikePlaylistItem*>(node->Item.get())) {
        SyncNodesWithList(iNode, container->GetPlaylist().get());
        for (int i = 0; i < iNode->childCount(); ++i)
            SyncContainerNodes(iNode->child(i));
        return;
    }
    if (auto* regions = dynamic_cast<IRegionContainerPlaylistItem*>(node->Item.get())) {
        const int count = int(std::min<qsizetype>(fRegions.size(), kMaxRegions));
        // Region rows are rebuilt only when their number is wrong; otherwise the row objects stay,
        // and with them their selection and expansion.
        if (iNode->childCount() != count) {
            ClearChildren(iNode);
            for (int r = 1; r <= count; ++r) {
                auto* region = new TNode(nkRegion, node->Item.get());
                // Region indexes start at 1 and child rows at 0, so region 3 is child 2 here and
                // name 2 in fRegions. The row holds the container as its item, which is how
                // GetListOfNode and CellText get back to it.
                region->RegionIndex = r;
                iNode->addChild(region);
            }
        }
        for (int r = 1; r <= count; ++r) {
            QTreeWidgetItem* region = iNode->child(r - 1);
            if (regions->HasContent(r)) {
                SyncNodesWithList(region, regions->GetContent(r).get());
                for (int i = 0; i < region->childCount(); ++i)
                    SyncContainerNodes(region->child(i));
            } else {
                // A region that has lost its content keeps its row but not the item rows under it.
                ClearChildren(region);
            }
        }
        return;
    }
    ClearChildren(iNode);
}

void TTextPlaylistTreeView::SortChildren(QTreeWidgetItem* iParent)
{
    QList<QTreeWidgetItem*> rows = iParent->takeChildren();
    // Region rows compare as equal, so the stable sort leaves them in index order;
    // SyncContainerNodes depends on that when it takes child r - 1 for region r.
    std::stable_sort(rows.begin(), rows.end(),
                     [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return LessThan(a, b); });
    iParent->addChildren(rows);
    for (QTreeWidgetItem* row : rows)
        if (row->childCount() > 0)
            SortChildren(row);
}

bool TTextPlaylistTreeView::LessThan(const QTreeWidgetItem* iA, const QTreeWidgetItem* iB) const
{
    const int compared = CompareNodes(iA, iB, header()->sortIndicatorSection());
    // Descending order tests for greater instead of negating "less". Equal rows thus give false
    // both ways, as std::stable_sort requires, and keep their relative order.
    return header()->sortIndicatorOrder() == Qt::AscendingOrder ? compared < 0 : compared > 0;
}

// Returns -1, 0 or 1 for the numeric columns and the result of CompareNatural for the text ones. A
// pair with a row that is not an item row counts as equal.
int TTextPlaylistTreeView::CompareNodes(const QTreeWidgetItem* iA, const QTreeWidgetItem* iB, int iColumn) const
{
    IPlaylistItem* a = PlaylistItemOfNode(iA);
    IPlaylistItem* b = PlaylistItemOfNode(iB);
    if (!a || !b)
        return 0;
    auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    auto fileOf = [](IPlaylistItem* i) {
        IFilePlaylistItem* file = i->IsFile() ? i->AsFile() : nullptr;
        return file ? file->GetFilename() : QString();
    };
    switch (iColumn) {
    case colNumber:
        return sign(AsNode(iA)->Index, AsNode(iB)->Index);
    case colTime:
        // Compares values, not texts, so the special negative ones come first in ascending order:
        // excluded (-4), padded (-3), overflow (-2), unknown (-1), then the real times.
        return sign(GetTimeValue(iA, ttvUnknown), GetTimeValue(iB, ttvUnknown));
    case colID:
        return CompareNatural(a->GetDatabaseID(), b->GetDatabaseID());
    case colExternalID:
        return CompareNatural(a->GetExternalID(), b->GetExternalID());
    case colTitle:
        // Compares what the column shows, so with the artist column hidden the artist takes part
        // in the order.
        return CompareNatural(TitleOf(a), TitleOf(b));
    case colArtist:
        return CompareNatural(a->GetArtist(), b->GetArtist());
    case colDuration:
        // Whatever the column shows, the order is that of the total duration.
        return sign(a->GetDuration(), b->GetDuration());
    case colFilename:
        return CompareNatural(fileOf(a), fileOf(b));
    default:
        return 0;
    }
}

void TTextPlaylistTreeView::UpdateUnderruns()
{
    // Underrun rows are rebuilt at the top level: kept where their item still starts late, with
    // the row just before that item, and dropped where it no longer does.
    std::map<IPlaylistItem*, TNode*> old;
    QList<QTreeWidgetItem*> rows = invisibleRootItem()->takeChildren();
    QList<QTreeWidgetItem*> items;
    for (QTreeWidgetItem* row : rows) {
        TNode* node = AsNode(row);
        if (node && node->Kind == nkUnderrun) {
            // Marks the row as not yet claimed. With the option off no row is claimed, and all
            // marked rows are deleted at the end.
            node->Stale = true;
            old.emplace(node->Item.get(), node);
        } else {
            items << row;
        }
    }
    QList<QTreeWidgetItem*> result;
    result.reserve(items.size());
    for (QTreeWidgetItem* row : items) {
        TNode* node = AsNode(row);
        if (fPlaylistOptions.Contains(poUnderruns) && node && node->Kind == nkItem && node->Metadata
            && node->Metadata->GetCalculatedDuration(cdtUnderrun) > 0) {
            TNode* underrun = nullptr;
            auto found = old.find(node->Item.get());
            // A row is reused once only: if the same item occurs twice in the list, its first
            // occurrence claims the old row and the second gets a new one. Reuse keeps the row
            // object, by which SyncWithList restores selection and focus.
            if (found != old.end() && found->second->Stale) {
                underrun = found->second;
            } else {
                underrun = new TNode(nkUnderrun, node->Item.get());
            }
            underrun->Item = node->Item;
            // Taken over on reuse too, since the item row may have been given new metadata since
            // the last sync.
            underrun->Metadata = node->Metadata;
            underrun->Stale = false;
            result << underrun;
        }
        result << row;
    }
    for (auto& [item, node] : old)
        if (node->Stale)
            delete node;
    invisibleRootItem()->addChildren(result);
}

Ref<IPlaylist> TTextPlaylistTreeView::GetListOfNode(const QTreeWidgetItem* iNode) const
{
    const TNode* node = AsNode(iNode);
    if (!node || node->Kind != nkItem)
        return {};
    // Qt returns null here for top-level rows, not the invisible root, so null means the view's
    // own list.
    QTreeWidgetItem* parent = iNode->parent();
    if (!parent)
        return fPlaylist;
    const TNode* parentNode = AsNode(parent);
    if (parentNode && parentNode->Kind == nkItem) {
        if (auto* container = dynamic_cast<IContainerLikePlaylistItem*>(parentNode->Item.get()))
            return container->GetPlaylist();
    } else if (parentNode && parentNode->Kind == nkRegion) {
        if (auto* regions = dynamic_cast<IRegionContainerPlaylistItem*>(parentNode->Item.get()))
            return regions->GetContent(parentNode->RegionIndex);
    }
    throw Exception(TranslateText("Invalid parent."));
}

// ---------------------------------------------------------------------------------------------
// Cells

QString TTextPlaylistTreeView::TitleOf(IPlaylistItem* iItem) const
{
    if (!iItem)
        return {};
    const QString title = iItem->GetTitle();
    const QString artist = iItem->GetArtist();
    if (artist.isEmpty() || !isColumnHidden(colArtist))
        return title;
    return title + u" - "_s + artist;
}

QString TTextPlaylistTreeView::DurationText(IPlaylistItem* iItem) const
{
    double seconds;
    // Total duration wins over display duration when both options are set; with neither, the
    // playback duration is shown.
    if (fPlaylistOptions.Contains(poShowTotalDuration))
        seconds = iItem->GetDuration();
    else if (fPlaylistOptions.Contains(poShowDisplayDuration))
        seconds = iItem->GetEffectiveDisplayDuration();
    else
        seconds = iItem->GetEffectivePlaybackDuration();
    return DurationToText(seconds);
}

QString TTextPlaylistTreeView::FormatTime(TDateTime iValue) const
{
    // The two values with a sign of their own are tested before the general negative case, which
    // would blank them: -1 gives "?", -2 gives "-", while -3 and -4 give an empty cell.
    if (iValue == ttvUnknown)
        return u"?"_s;
    if (iValue == ttvNone)
        return u"-"_s;
    if (iValue < 0)
        return {};
    return FormatDateTimeEx(fClockFormat, false, iValue);
}

TDateTime TTextPlaylistTreeView::GetTimeValue(const QTreeWidgetItem* iNode, TDateTime iValue) const
{
    const TNode* node = AsNode(iNode);
    if (!node)
        return iValue;
    // Below the top level the time is the parent's plus the item's own start, in days: a container
    // at 0.5 (noon) with a child at 0.01 gives 0.51. Region rows pass the container's value on
    // unchanged. A negative parent value is a code, not a time, so it goes down as it is and
    // nothing is added.
    if (QTreeWidgetItem* parent = iNode->parent()) {
        TDateTime value = GetTimeValue(parent, iValue);
        if (value >= 0 && node->Kind == nkItem && node->Metadata)
            value += node->Metadata->GetStartTime(sttCalculated);
        return value;
    }
    if (node->Kind != nkItem)
        return iValue;
    // A handler replaces all the rules below, including those for excluded and padded items. If it
    // leaves the value alone, the cell shows "?".
    if (OnGetTimeValue) {
        TDateTime value = ttvUnknown;
        OnGetTimeValue(node->Item.get(), value);
        return value;
    }
    // The first match decides: an excluded item stays excluded even when it also overflows or has
    // padding.
    if (node->Item->GetTiming() == timExcluded)
        return ttvExcluded;
    if (node->Metadata && node->Metadata->GetStatusFlags().Contains(pisfOverflow))
        return ttvNone;
    if (node->Item->GetPadding() > 0)
        return ttvPadded;
    const TDateTime start = node->Metadata ? node->Metadata->GetStartTime(sttCalculated) : ttvUnknown;
    // Any negative start becomes "unknown", so it cannot be mistaken for one of the other special
    // values.
    return start < 0 ? ttvUnknown : start;
}

TDateTime TTextPlaylistTreeView::TimeValue(const QTreeWidgetItem* iNode) const
{
    return GetTimeValue(iNode, ttvUnknown);
}

QString TTextPlaylistTreeView::CellText(const QTreeWidgetItem* iNode, int iColumn) const
{
    const TNode* node = AsNode(iNode);
    if (!node || !node->Item)
        return {};
    IPlaylistItem* item = node->Item.get();
    if (node->Kind == nkUnderrun) {
        // The underrun is in seconds; without metadata it counts as 0.
        const double underrun = node->Metadata ? node->Metadata->GetCalculatedDuration(cdtUnderrun) : 0;
        switch (iColumn) {
        case colTime: {
            if (!node->Metadata)
                return {};
            TDateTime start = node->Metadata->GetStartTime(sttCalculated);
            // For an item flagged this way the gap is taken off its start, with seconds turned
            // into days: a start of 12:00:00 and an underrun of 30 seconds show 11:59:30.
            // Otherwise the row shows the item's start itself.
            if (node->Metadata->GetStatusFlags().Contains(pisfFixedStartWait))
                start -= underrun / 86400.0;
            return start < 0 ? QString() : FormatDateTimeEx(u"tt"_s, false, start);
        }
        case colTitle:
            return TranslateText("Underrun");
        case colDuration:
            return DurationToText(underrun);
        default:
            return {};
        }
    }
    if (node->Kind == nkRegion) {
        if (iColumn == colTitle)
            return node->RegionIndex >= 1 && node->RegionIndex <= fRegions.size() ? fRegions[node->RegionIndex - 1]
                                                                                  : QString();
        if (iColumn == colDuration) {
            auto* regions = dynamic_cast<IRegionContainerPlaylistItem*>(item);
            double duration = 0;
            // The content is fetched only when the region has some; an empty region shows a
            // duration of zero.
            if (regions && regions->HasContent(node->RegionIndex))
                duration = regions->GetContent(node->RegionIndex)->GetDuration();
            return DurationToText(duration);
        }
        return {};
    }
    switch (iColumn) {
    case colNumber:
        // Taken at the synchronisation that follows every change of the list, so painting
        // never searches the list.
        return iNode->parent() || node->Index < 0 ? QString() : QString::number(node->Index + 1);
    case colTime:
        return FormatTime(TimeValue(iNode));
    case colID:
        return item->GetDatabaseID();
    case colExternalID:
        return item->GetExternalID();
    case colTitle:
        return TitleOf(item);
    case colArtist:
        return item->GetArtist();
    case colDuration:
        return DurationText(item);
    case colFilename: {
        IFilePlaylistItem* file = item->IsFile() ? item->AsFile() : nullptr;
        return file ? file->GetFilename() : QString();
    }
    default:
        return u"?"_s;
    }
}

TColor TTextPlaylistTreeView::ItemColor(IPlaylistItem* iItem) const
{
    if (!iItem)
        return clNone;
    const TColor own = iItem->GetColor();
    if (own != clNone)
        return own;
    const int type = int(iItem->GetItemType());
    // The bounds test covers a type outside the 32 entries, which counts as having no colour.
    return type >= 0 && type < int(fItemTypeColors.size()) ? fItemTypeColors[std::size_t(type)] : clNone;
}

// Answers one role at a time from the current state of the row. An empty variant leaves that
// aspect to the view's defaults.
QVariant TTextPlaylistTreeView::NodeData(const QTreeWidgetItem* iNode, int iColumn, int iRole) const
{
    const TNode* node = AsNode(iNode);
    if (!node)
        return {};
    switch (iRole) {
    case Qt::DisplayRole:
        return CellText(iNode, iColumn);
    case Qt::TextAlignmentRole:
        return int(iColumn == colNumber || iColumn == colDuration ? (Qt::AlignRight | Qt::AlignVCenter)
                                                                  : (Qt::AlignLeft | Qt::AlignVCenter));
    case Qt::BackgroundRole:
        // Underrun rows are red whatever the colour options say; those apply to item rows only.
        if (node->Kind == nkUnderrun)
            return QBrush(QColor(255, 0, 0));
        if (node->Kind == nkItem && fPlaylistOptions.Contains(poItemColorsBackground)) {
            const TColor colour = ItemColor(node->Item.get());
            if (colour != clNone)
                return QBrush(ToQColor(colour));
        }
        return {};
    case Qt::ForegroundRole:
        if (node->Kind == nkItem && fPlaylistOptions.Contains(poItemColorsFont)) {
            const TColor colour = ItemColor(node->Item.get());
            if (colour != clNone)
                return QBrush(ToQColor(colour));
        }
        return {};
    case Qt::FontRole:
        if (node->Kind == nkItem && fPlaylistOptions.Contains(poMarkEmptyContainers))
            if (auto* aggregated = dynamic_cast<IAggregatedPlaylistItem*>(node->Item.get()))
                if (aggregated->IsContentEmpty()) {
                    // Copies the view's own font, so struck-out rows differ from the others in
                    // nothing but the line.
                    QFont font = this->font();
                    font.setStrikeOut(true);
                    return font;
                }
        return {};
    default:
        return {};
    }
}
