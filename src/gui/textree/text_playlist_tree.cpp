#include "gui/textree/text_playlist_tree.h"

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
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <map>
#include <set>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

const QString kPreferences = u"preferences"_s;
constexpr int kMaxRegions = 255;

// "hh:n!n:ss" with the leading zeros dropped.
QString DurationToText(double iSeconds) { return FormatSeconds(u"hh:n!n:ss"_s, true, iSeconds); }

}  // namespace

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

namespace {

TTextPlaylistTreeView::TNode* AsNode(const QTreeWidgetItem* iItem);

}  // namespace

// ---------------------------------------------------------------------------------------------

TTextPlaylistTreeView::TTextPlaylistTreeView(QWidget* iParent, IInstanceData* iInstance,
                                             const QString& iColumnConfigSection)
    : QTreeWidget(iParent),
      fInstance(iInstance),
      fColumnConfigSection(iColumnConfigSection),
      fPlaylistOptions({poDragSource, poDragDestination, poSorting, poItemColorsBackground})
{
    fItemTypeColors.fill(clNone);
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance))
        if (const Ref<IStrings> regions = instance->GetDefinedRegionNames())
            for (int r = 0; r < regions->GetCount(); ++r)
                fRegions << regions->GetItem(r);

    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setRootIsDecorated(false);
    setItemsExpandable(true);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    header()->setStretchLastSection(false);

    CreateColumns();
    if (!fColumnConfigSection.isEmpty() && fInstance && fInstance->GetConfig())
        LoadTreeColumns(fInstance->GetConfig(), kPreferences, fColumnConfigSection, header(), QString());

    LoadItemTypeColors();
    fClockFormat = fInstance && fInstance->GetConfig()
        ? fInstance->GetConfig()->ReadString(u"gui"_s, u"General"_s, u"ClockFormat"_s, u"tt"_s)
        : u"tt"_s;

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
    connect(fPopupMenu, &QMenu::aboutToShow, this, [this] { GuiGuarded("Popup", [&] { UpdatePopupMenu(); }); });

    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* iNode, int) {
        GuiGuarded("Playlist tree double click", [&] {
            if (!iNode)
                return;
            if (!fReadOnly && fPlaylistOptions.Contains(poEditItem) && fPlaylistOptions.Contains(poEditItemOnDblClick))
                PopupPropertiesClick();
            if (OnNodeDblClick)
                OnNodeDblClick();
        });
    });
    connect(header(), &QHeaderView::sortIndicatorChanged, this,
            [this](int, Qt::SortOrder) { GuiGuarded("Playlist tree sort", [&] { SyncWithList(); }); });

    if (fInstance) {
        fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, u"TTextPlaylistTreeView"_s, false);
        fMessageQueue->SetOnMessageEx([this](const TMessageRec& iMessage, int, bool iIsLast) {
            GuiGuarded("Playlist tree", [&] { HandleMessage(iMessage, iIsLast); });
        });
    }
    SetPlaylistOptions(fPlaylistOptions);
}

TTextPlaylistTreeView::~TTextPlaylistTreeView()
{
    GuiGuarded("Playlist tree columns", [&] {
        if (!fColumnConfigSection.isEmpty() && fInstance && fInstance->GetConfig())
            SaveTreeColumns(fInstance->GetConfig(), kPreferences, fColumnConfigSection, header(), QString());
    });
    if (fMessageQueue) {
        if (fPlaylist)
            fMessageQueue->EndObserve(fPlaylist.get());
        fMessageQueue->Close();
    }
}

TTextPlaylistTreeView* TTextPlaylistTreeView::CreateWithPlaylist(QWidget* iParent, IInstanceData* iInstance,
                                                                 const QString& iColumnConfigSection,
                                                                 IPlaylist* iPlaylist)
{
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
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    UseColumns(GetDefaultColumns());
}

TTextPlaylistTreeViewColumns TTextPlaylistTreeView::GetDefaultColumns() const
{
    return {colNumber, colTime, colTitle, colArtist, colDuration};
}

void TTextPlaylistTreeView::UseColumns(TTextPlaylistTreeViewColumns iColumns)
{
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
    const bool expandChanged = iValue.Contains(poExpandContainers) != fPlaylistOptions.Contains(poExpandContainers);
    const bool underrunsChanged = iValue.Contains(poUnderruns) != fPlaylistOptions.Contains(poUnderruns);
    fPlaylistOptions = iValue;
    header()->setSortIndicatorShown(iValue.Contains(poSorting));
    setAcceptDrops(iValue.Contains(poDragDestination));
    viewport()->setAcceptDrops(iValue.Contains(poDragDestination));
    if (expandChanged) {
        const bool expand = iValue.Contains(poExpandContainers);
        setRootIsDecorated(expand);
        if (!expand)
            for (int i = 0; i < topLevelItemCount(); ++i)
                ClearChildren(topLevelItem(i));
    }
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
    if (fMessageQueue && fPlaylist)
        fMessageQueue->EndObserve(fPlaylist.get());
    clear();
    fPlaylist = Ref<IPlaylist>(iPlaylist);
    if (fMessageQueue && fPlaylist)
        fMessageQueue->BeginObserve(fPlaylist.get());
    SyncWithList();
}

void TTextPlaylistTreeView::HandleMessage(const TMessageRec& iMessage, bool iIsLast)
{
    if (iMessage.MessageType == MSG_PLAYLIST_CHANGE || iMessage.MessageType == MSG_PLAYLIST_ITEMCHANGE
        || iMessage.MessageType == MSG_PLAYLIST_METADATACHANGE)
        fSyncPending = true;
    if (!fSyncPending || !iIsLast)
        return;
    fSyncPending = false;
    SyncWithList();
}

// ---------------------------------------------------------------------------------------------
// Rows following the list

namespace {

TTextPlaylistTreeView::TNode* AsNode(const QTreeWidgetItem* iItem)
{
    return const_cast<TTextPlaylistTreeView::TNode*>(dynamic_cast<const TTextPlaylistTreeView::TNode*>(iItem));
}

}  // namespace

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
    const QList<QTreeWidgetItem*> children = iNode->takeChildren();
    qDeleteAll(children);
}

void TTextPlaylistTreeView::SyncWithList()
{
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
    noteExpanded(invisibleRootItem());
    // A layout run while the rows are out would empty the scroll range: the view is put back
    // where the operator left it.
    const int vertical = verticalScrollBar()->value();
    const int horizontal = horizontalScrollBar()->value();
    std::set<QTreeWidgetItem*> alive;
    try {
        const QSignalBlocker block(this);
        SyncNodesWithList(invisibleRootItem(), fPlaylist.get());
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
    std::function<void(QTreeWidgetItem*)> collect = [&](QTreeWidgetItem* iNode) {
        for (int i = 0; i < iNode->childCount(); ++i) {
            alive.insert(iNode->child(i));
            collect(iNode->child(i));
        }
    };
    collect(invisibleRootItem());
    {
        const QSignalBlocker block(selectionModel());
        clearSelection();
        for (QTreeWidgetItem* node : selected)
            if (alive.count(node))
                node->setSelected(true);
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

void TTextPlaylistTreeView::SyncNodesWithList(QTreeWidgetItem* iParent, IPlaylist* iList)
{
    QList<QTreeWidgetItem*> old = iParent->takeChildren();
    std::multimap<IPlaylistItem*, TNode*> byItem;
    for (QTreeWidgetItem* o : old) {
        TNode* node = AsNode(o);
        if (node && node->Kind == nkItem)
            byItem.emplace(node->Item.get(), node);
        else
            delete o;  // underrun rows come back through UpdateUnderruns
    }
    QList<QTreeWidgetItem*> rows;
    if (iList) {
        TReadScope read(*iList);
        const int count = iList->GetCount();
        rows.reserve(count);
        for (int i = 0; i < count; ++i) {
            const Ref<IPlaylistItem> item = iList->GetItem(i);
            if (!item)
                continue;
            TNode* node = nullptr;
            auto found = byItem.find(item.get());
            if (found != byItem.end()) {
                node = found->second;
                byItem.erase(found);
            } else {
                node = new TNode(nkItem, item.get());
            }
            node->Metadata = iList->GetMetadata(i);
            node->Index = i;
            rows << node;
        }
    }
    for (auto& [item, node] : byItem)
        delete node;
    iParent->addChildren(rows);
}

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
        if (iNode->childCount() != count) {
            ClearChildren(iNode);
            for (int r = 1; r <= count; ++r) {
                auto* region = new TNode(nkRegion, node->Item.get());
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
    return header()->sortIndicatorOrder() == Qt::AscendingOrder ? compared < 0 : compared > 0;
}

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
        return sign(GetTimeValue(iA, ttvUnknown), GetTimeValue(iB, ttvUnknown));
    case colID:
        return CompareNatural(a->GetDatabaseID(), b->GetDatabaseID());
    case colExternalID:
        return CompareNatural(a->GetExternalID(), b->GetExternalID());
    case colTitle:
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
            if (found != old.end() && found->second->Stale) {
                underrun = found->second;
            } else {
                underrun = new TNode(nkUnderrun, node->Item.get());
            }
            underrun->Item = node->Item;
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
    if (QTreeWidgetItem* parent = iNode->parent()) {
        TDateTime value = GetTimeValue(parent, iValue);
        if (value >= 0 && node->Kind == nkItem && node->Metadata)
            value += node->Metadata->GetStartTime(sttCalculated);
        return value;
    }
    if (node->Kind != nkItem)
        return iValue;
    if (OnGetTimeValue) {
        TDateTime value = ttvUnknown;
        OnGetTimeValue(node->Item.get(), value);
        return value;
    }
    if (node->Item->GetTiming() == timExcluded)
        return ttvExcluded;
    if (node->Metadata && node->Metadata->GetStatusFlags().Contains(pisfOverflow))
        return ttvNone;
    if (node->Item->GetPadding() > 0)
        return ttvPadded;
    const TDateTime start = node->Metadata ? node->Metadata->GetStartTime(sttCalculated) : ttvUnknown;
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
        const double underrun = node->Metadata ? node->Metadata->GetCalculatedDuration(cdtUnderrun) : 0;
        switch (iColumn) {
        case colTime: {
            if (!node->Metadata)
                return {};
            TDateTime start = node->Metadata->GetStartTime(sttCalculated);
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
    return type >= 0 && type < int(fItemTypeColors.size()) ? fItemTypeColors[std::size_t(type)] : clNone;
}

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
                    QFont font = this->font();
                    font.setStrikeOut(true);
                    return font;
                }
        return {};
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------------------------
// Selection, insertion points and neighbours

QList<QTreeWidgetItem*> TTextPlaylistTreeView::SelectedItemNodes() const
{
    // Tree order, item rows only.
    QList<QTreeWidgetItem*> result;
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
    fConstraining = true;
    for (QTreeWidgetItem* node : selectedItems())
        if (node->parent() != anchor->parent())
            node->setSelected(false);
    fConstraining = false;
}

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

bool TTextPlaylistTreeView::GetInsertionPoint(QTreeWidgetItem* iNode, TTextTreeDropMode iMode,
                                              QTreeWidgetItem*& oNodeOfList, int& oIndex, Ref<IPlaylist>& oList) const
{
    oNodeOfList = nullptr;
    oIndex = 0;
    oList = {};
    if (!fPlaylist)
        return false;
    const TNode* node = AsNode(iNode);
    if (!node) {
        oList = fPlaylist;
        oIndex = fPlaylist->GetCount();
        return true;
    }
    switch (node->Kind) {
    case nkItem: {
        if (iMode == dmOnNode && fPlaylistOptions.Contains(poExpandContainers))
            if (auto* container = dynamic_cast<IContainerLikePlaylistItem*>(node->Item.get())) {
                oList = container->GetPlaylist();
                oIndex = oList ? oList->GetCount() : 0;
                oNodeOfList = iNode;
                return bool(oList);
            }
        try {
            oList = GetListOfNode(iNode);
        } catch (const Exception&) {
            return false;
        }
        if (!oList)
            return false;
        oNodeOfList = iNode->parent();
        const int index = oList->IndexOf(node->Item.get());
        oIndex = index < 0 ? oList->GetCount() : (iMode == dmBelow ? index + 1 : index);
        return true;
    }
    case nkRegion: {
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
    QTreeWidgetItem* parent = iNode->parent() ? iNode->parent() : iNode->treeWidget()->invisibleRootItem();
    for (int i = 0; i < parent->childCount(); ++i)
        if (TTextPlaylistTreeView::NodeKind(parent->child(i)) == nkItem)
            result << parent->child(i);
    return result;
}

}  // namespace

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
    Ref<IPlaylist> pasted = factory->CreatePlaylist();
    if (!pasted->PasteFromClipboard(nullptr) || pasted->GetCount() == 0)
        return;
    QTreeWidgetItem* nodeOfList = nullptr;
    int index = 0;
    Ref<IPlaylist> list;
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
    for (QTreeWidgetItem* row : SelectedItemNodes())
        if (Ref<IPlaylist> list = GetListOfNode(row))
            doomed.emplace_back(list, Ref<IPlaylistItem>(ItemOfNode(row)));
    for (auto& [list, item] : doomed) {
        TUpdateScope update(*list);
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
    const Ref<IPlaylistItem> item(raw);
    BeforeEditItem(item.get());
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
        drag->setMimeData(data);
        drag->exec(fReadOnly ? Qt::CopyAction : (Qt::CopyAction | Qt::MoveAction), Qt::CopyAction);
    });
}

bool TTextPlaylistTreeView::AcceptsDragFrom(QObject* iSource) const
{
    if (fReadOnly || !fPlaylistOptions.Contains(poDragDestination))
        return false;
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
    QTreeWidget::dragMoveEvent(iEvent);
    if (!AcceptsDragFrom(iEvent->source())) {
        iEvent->ignore();
        return;
    }
    if (iEvent->source() == this && !(iEvent->modifiers() & Qt::ControlModifier))
        iEvent->setDropAction(Qt::MoveAction);
    else
        iEvent->setDropAction(Qt::CopyAction);
    iEvent->accept();
}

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
    QTreeWidgetItem* nodeOfList = nullptr;
    int index = 0;
    Ref<IPlaylist> target;
    if (!GetInsertionPoint(iTarget, iMode, nodeOfList, index, target))
        return false;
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
    InsertItems(list.get(), std::min(index, list->GetCount()), iModifiers, items.get());
    ItemModified(list.get(), nodeOfList);
    SyncWithList();
    return true;
}
