/*
 * Shows a routing's flat node list as a tree built from the backslash-separated paths, with the
 * resolved device beside each node. Rebuild creates the rows and ends in ReloadResolveResults,
 * which first resolves every routing node and collects the error and warning marks upward, then
 * has UpdateRow draw each row from that stored result. Expanding or collapsing a row only redraws
 * it, without resolving again. After an assignment changes, the caller has to run
 * ReloadResolveResults itself.
 */
#include "gui/audiorouting/audio_routing_tree.h"

#include "classes/enums/enum_conv.h"
#include "gui/icons/svg_cache.h"
#include "gui/skins/gui_log.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPixmap>
#include <QtWidgets/QHeaderView>

#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kCaptionColumn = 0;
constexpr int kDeviceColumn = 1;
// Holds the icon's name beside the icon, as a QIcon cannot be asked which mark it shows;
// IconNameOf reads it back.
constexpr int kIconRole = Qt::UserRole + 1;

class TAudioRoutingTreeItem : public QTreeWidgetItem {
public:
    // ItemOf casts on the strength of this number alone, so no other item class used in the tree
    // may have the same type.
    static constexpr int kType = QTreeWidgetItem::UserType + 47;
    TAudioRoutingTreeItem() : QTreeWidgetItem(kType) { }
    TAudioRoutingTreeView::TNodeData Data;
};

TAudioRoutingTreeItem* ItemOf(QTreeWidgetItem* iItem)
{
    return iItem && iItem->type() == TAudioRoutingTreeItem::kType ? static_cast<TAudioRoutingTreeItem*>(iItem)
                                                                  : nullptr;
}

// A picture that cannot be loaded gives an empty icon instead of an exception, so the row is still
// updated.
QIcon MarkIcon(const QString& iName)
{
    try {
        return QIcon(QPixmap::fromImage(TSVGCache::Global().GetSVG(u"general"_s, iName, false, 16)));
    } catch (...) {
        return {};
    }
}

// Resolves the routing nodes of iItem's subtree and ORs the marks upward; returns iItem's marks.
std::pair<bool, bool> Resolve(IAudioRouting* iRouting, QTreeWidgetItem* iItem)
{
    TAudioRoutingTreeItem* item = ItemOf(iItem);
    bool invalid = false;
    bool fuzzy = false;
    // Group rows have nothing to resolve; their marks come only from the rows below.
    if (item && item->Data.IsRoutingNode) {
        try {
            item->Data.ResolveResult = iRouting->Resolve(item->Data.Node.NodeID);
        } catch (...) {
            // A node the routing no longer knows plays nowhere the tree could show.
            item->Data.ResolveResult = {};
            item->Data.ResolveResult.IsInvalid = true;
        }
        const TAudioRoutingResolveResult& result = item->Data.ResolveResult;
        invalid = result.IsInvalid;
        // A fuzzy match that is merely inherited is not marked on this node. Invalid results count
        // whether inherited or not.
        fuzzy = result.DeviceLookupResult.Fuzzy && !result.IsInherited;
    }
    // Children are added to the row's own marks: a group with one invalid and one fuzzy child
    // returns {true, true}, and so does each row above it.
    for (int i = 0; i < iItem->childCount(); ++i) {
        const auto [childInvalid, childFuzzy] = Resolve(iRouting, iItem->child(i));
        invalid = invalid || childInvalid;
        fuzzy = fuzzy || childFuzzy;
    }
    if (item) {
        item->Data.InvalidBelow = invalid;
        item->Data.FuzzyBelow = fuzzy;
    }
    return {invalid, fuzzy};
}

}  // namespace

TAudioRoutingTreeView::TAudioRoutingTreeView(QWidget* iOwner, IAudioRouting* iRouting)
    : QTreeWidget(iOwner), fRouting(iRouting)
{
    setColumnCount(2);
    setHeaderLabels({TranslateText("Routing Node"), TranslateText("Device")});
    header()->setStretchLastSection(true);
    setColumnWidth(kCaptionColumn, 250);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Grid lines between the cells.
    setStyleSheet(u"QTreeView::item { border-right: 1px solid #d4d4d4; border-bottom: 1px solid #d4d4d4; }"_s);
    // The mark of a group depends on whether it is open, so both signals redraw the row.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* iItem) { UpdateRow(iItem); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* iItem) { UpdateRow(iItem); });
    Rebuild();
}

TAudioRoutingTreeView::~TAudioRoutingTreeView() = default;

const TAudioRoutingTreeView::TNodeData* TAudioRoutingTreeView::DataOf(const QTreeWidgetItem* iItem)
{
    const TAudioRoutingTreeItem* item = ItemOf(const_cast<QTreeWidgetItem*>(iItem));
    return item ? &item->Data : nullptr;
}

// Sorts by Priority, then Sequence; the stable sort keeps the routing's own order for ties. A
// group stands where the first node below it puts it.
void TAudioRoutingTreeView::Rebuild()
{
    TAudioRoutingNodeArray nodes = fRouting ? fRouting->GetNodes() : TAudioRoutingNodeArray();
    std::stable_sort(nodes.begin(), nodes.end(), [](const TAudioRoutingNode& iA, const TAudioRoutingNode& iB) {
        if (iA.Priority != iB.Priority)
            return iA.Priority < iB.Priority;
        return iA.Sequence < iB.Sequence;
    });
    setUpdatesEnabled(false);
    // Deletes all items, so item pointers obtained earlier are no longer valid and the current row
    // is lost.
    clear();
    for (const TAudioRoutingNode& node : nodes) {
        QTreeWidgetItem* parent = invisibleRootItem();
        QString rest = node.ReadablePath;
        // Walks down one path part at a time, reusing rows with the same caption. For
        // "Players\Main" split is 7: "Players" is found or created, then the rest "Main" has no
        // backslash and its row takes the node. A later "Players\Backup" reuses "Players".
        for (;;) {
            const qsizetype split = rest.indexOf(u'\\');
            const QString part = split < 0 ? rest : rest.left(split);
            TAudioRoutingTreeItem* child = nullptr;
            for (int i = 0; i < parent->childCount() && !child; ++i) {
                TAudioRoutingTreeItem* candidate = ItemOf(parent->child(i));
                if (candidate && candidate->Data.Caption == part)
                    child = candidate;
            }
            if (!child) {
                child = new TAudioRoutingTreeItem();
                child->Data.Caption = part;
                child->setText(kCaptionColumn, part);
                parent->addChild(child);
            }
            // The last part may name a row that already serves as a group, so a row can be a node
            // and have children. Two nodes with the same path share one row, which keeps the later
            // node.
            if (split < 0) {
                child->Data.IsRoutingNode = true;
                child->Data.Node = node;
                break;
            }
            rest = rest.mid(split + 1);
            parent = child;
        }
    }
    setUpdatesEnabled(true);
    ReloadResolveResults();
}

// Without a routing both flags stay false and the rows are left alone.
void TAudioRoutingTreeView::ReloadResolveResults()
{
    fHasInvalidNodes = false;
    fHasFuzzyNodes = false;
    if (!fRouting)
        return;
    QTreeWidgetItem* root = invisibleRootItem();
    for (int i = 0; i < root->childCount(); ++i) {
        const auto [invalid, fuzzy] = Resolve(fRouting, root->child(i));
        fHasInvalidNodes = fHasInvalidNodes || invalid;
        fHasFuzzyNodes = fHasFuzzyNodes || fuzzy;
    }
    // A second pass, because a row's mark needs its whole subtree resolved first.
    QTreeWidgetItemIterator it(this);
    for (; *it; ++it)
        UpdateRow(*it);
    viewport()->update();
}

void TAudioRoutingTreeView::UpdateRow(QTreeWidgetItem* iItem)
{
    TAudioRoutingTreeItem* item = ItemOf(iItem);
    if (!item)
        return;
    const TNodeData& data = item->Data;
    if (data.IsRoutingNode) {
        item->setText(kDeviceColumn, data.ResolveResult.DeviceLookupResult.DeviceCaption);
        QFont font = item->font(kDeviceColumn);
        font.setItalic(data.ResolveResult.IsInherited);
        item->setFont(kDeviceColumn, font);
        // The empty brush restores the default colour on a row that was inherited before.
        item->setForeground(kDeviceColumn,
                            data.ResolveResult.IsInherited ? QBrush(QColor::fromRgb(kInheritedColor)) : QBrush());
    }
    QString icon;
    // An open group shows its marks on the rows below it.
    if (data.IsRoutingNode || (item->childCount() > 0 && !item->isExpanded())) {
        // An error outranks a warning when both lie below.
        if (data.InvalidBelow)
            icon = u"error"_s;
        else if (data.FuzzyBelow)
            icon = u"warning"_s;
    }
    item->setData(kDeviceColumn, kIconRole, icon);
    item->setIcon(kDeviceColumn, icon.isEmpty() ? QIcon() : MarkIcon(icon));
}

QString TAudioRoutingTreeView::IconNameOf(const QTreeWidgetItem* iItem)
{
    return iItem ? iItem->data(kDeviceColumn, kIconRole).toString() : QString();
}

// On false, for no current row or a plain group, oNode is left unchanged.
bool TAudioRoutingTreeView::GetFocusedRoutingNode(TAudioRoutingNode& oNode) const
{
    const TNodeData* data = DataOf(currentItem());
    if (!data || !data->IsRoutingNode)
        return false;
    oNode = data->Node;
    return true;
}

QString TAudioRoutingTreeView::GetFocusedRoutingNodeID() const
{
    TAudioRoutingNode node;
    return GetFocusedRoutingNode(node) ? node.NodeID : QString();
}

// Captions must match exactly, including case. The result may be a group row; a part that is not
// found gives null.
QTreeWidgetItem* TAudioRoutingTreeView::FindPath(const QString& iPath) const
{
    QTreeWidgetItem* parent = invisibleRootItem();
    QTreeWidgetItem* found = nullptr;
    for (const QString& part : iPath.split(u'\\')) {
        found = nullptr;
        for (int i = 0; i < parent->childCount() && !found; ++i) {
            const TNodeData* data = DataOf(parent->child(i));
            if (data && data->Caption == part)
                found = parent->child(i);
        }
        if (!found)
            return nullptr;
        parent = found;
    }
    return found;
}

QTreeWidgetItem* TAudioRoutingTreeView::FindNode(const QString& iNodeID) const
{
    // The iterator accepts only a non-const tree; nothing is changed here.
    QTreeWidgetItemIterator it(const_cast<TAudioRoutingTreeView*>(this));
    for (; *it; ++it) {
        const TNodeData* data = DataOf(*it);
        if (data && data->IsRoutingNode && data->Node.NodeID == iNodeID)
            return *it;
    }
    return nullptr;
}

void TAudioRoutingTreeView::mouseDoubleClickEvent(QMouseEvent* iEvent)
{
    const QModelIndex index = indexAt(iEvent->position().toPoint());
    QTreeWidgetItem* item = itemFromIndex(index);
    const TNodeData* data = DataOf(item);
    if (index.isValid() && index.column() == kDeviceColumn && data && data->IsRoutingNode) {
        // The row is made current before the callback, because the page's SelectDevice works on
        // the current row. The base handler is skipped, so this double click does not also expand
        // or collapse the row.
        setCurrentItem(item);
        if (fOnSelectDevice)
            GuiGuarded("Audio routing tree", [this] { fOnSelectDevice(); });
        iEvent->accept();
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(iEvent);
}
