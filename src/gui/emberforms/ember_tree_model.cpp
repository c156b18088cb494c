/*
 * Mirrors an Ember+ engine's element tree as rows that a two-column Qt view can show.
 * Announcements are first collected under fPendingMutex, and one delayed Flush on the model's
 * thread then takes the engine's lock and inserts, refreshes or, on a full sync, removes rows.
 * Rows hold copies of identifiers and values, so the view's queries don't need the engine or its
 * lock. fRows owns the rows by path, while the Children vectors point to them in display order, so
 * both must change together.
 */
#include "gui/emberforms/ember_tree_model.h"

#include "classes/enums/enum_conv.h"
#include "classes/system/system_info.h"
#include "gui/skins/gui_log.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// Siblings in natural order of their identifiers ("Fader 2" before "Fader 10"), then by number.
bool RowBefore(const QString& iIdentifier, int32_t iNumber, const QString& iOtherIdentifier, int32_t iOtherNumber)
{
    // The number breaks ties: of two siblings whose identifiers compare equal, with numbers 3 and
    // 7, number 3 comes first.
    const int order = CompareNatural(iIdentifier, iOtherIdentifier);
    return order != 0 ? order < 0 : iNumber < iOtherNumber;
}

// Holds the engine's lock for a flush.
class TTreeLock {
public:
    // LockTree both locks and hands out the tree, so the reference and elements found through it
    // may be used only while this object lives. The destructor unlocks on an early return or an
    // exception too.
    explicit TTreeLock(TEmberPlusBase* iSource) : fSource(iSource), fTree(iSource->LockTree()) { }
    ~TTreeLock() { fSource->UnlockTree(); }
    TGlowTree& Tree() { return fTree; }

private:
    TEmberPlusBase* fSource;
    TGlowTree& fTree;
};

}  // namespace

TEmberTreeModel::TEmberTreeModel(QObject* iParent) : QAbstractItemModel(iParent) { }

TEmberTreeModel::~TEmberTreeModel() = default;

void TEmberTreeModel::SetSource(TEmberPlusBase* iSource, bool iWalksItself)
{
    // Rows and pending paths belong to the old source, so they go before the pointer changes. The
    // new source's rows appear only after its next announcements or a TreeChanged.
    Clear();
    fSource = iSource;
    fWalksItself = iWalksItself;
}

void TEmberTreeModel::Clear()
{
    {
        // A flush already scheduled is not cancelled: fFlushScheduled stays set, and that flush
        // picks up whatever is announced until it runs.
        std::lock_guard lock(fPendingMutex);
        fPendingPaths.clear();
        fPendingIdentifierPaths.clear();
        fPendingFull = false;
    }
    beginResetModel();
    fRoot.Children.clear();
    fRows.clear();
    endResetModel();
}

void TEmberTreeModel::ElementAnnounced(const TGlowPath& iPath)
{
    std::lock_guard lock(fPendingMutex);
    // Announcing the same path repeatedly before the flush leaves one entry.
    fPendingPaths.insert(iPath);
    ScheduleFlush();
}

void TEmberTreeModel::ParameterChanged(const QString& iIdentifierPath)
{
    std::lock_guard lock(fPendingMutex);
    fPendingIdentifierPaths.insert(iIdentifierPath);
    ScheduleFlush();
}

void TEmberTreeModel::TreeChanged()
{
    std::lock_guard lock(fPendingMutex);
    fPendingFull = true;
    ScheduleFlush();
}

// Under fPendingMutex. One flush for everything announced until it runs.
void TEmberTreeModel::ScheduleFlush()
{
    // Needs fPendingMutex held. A hundred changes within one delay cost a single flush, because
    // the flag stays set until Flush takes the pending sets.
    if (fFlushScheduled)
        return;
    fFlushScheduled = true;
    QPointer<TEmberTreeModel> self(this);
    // The queued call moves to the model's thread, where the timer is then started. The model can
    // be destroyed before either step runs, hence the check of self in both.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                QTimer::singleShot(kFlushDelayMs, self.data(), [self] {
                    if (self)
                        GuiGuarded("Ember+ tree", [&] { self->Flush(); });
                });
        },
        Qt::QueuedConnection);
}

void TEmberTreeModel::Flush()
{
    std::set<TGlowPath> paths;
    QSet<QString> identifierPaths;
    bool full = false;
    {
        // Takes the whole batch and clears the flag in one locked step, so an announcement
        // arriving later schedules a new flush. The mutex is released before the engine's lock is
        // taken, so the two are not held together here.
        std::lock_guard lock(fPendingMutex);
        paths.swap(fPendingPaths);
        identifierPaths.swap(fPendingIdentifierPaths);
        full = std::exchange(fPendingFull, false);
        fFlushScheduled = false;
    }
    if (!fSource)
        return;
    TTreeLock lock(fSource);
    TGlowTree& tree = lock.Tree();
    // A full sync walks the whole tree, so the separately announced paths of this batch need no
    // handling of their own.
    if (full) {
        SyncChildren(&fRoot, tree.RootNode());
    } else {
        // Parents sort before their children, so a new node's row exists before its children's.
        for (const TGlowPath& path : paths) {
            TGlowTreeElement* element = nullptr;
            // The element may have gone since it was announced; the empty path is the root, which
            // has no row.
            if (path.empty() || !tree.TryFindElementByPath(path, element))
                continue;
            if (auto found = fRows.find(path); found != fRows.end()) {
                RefreshRow(found->second.get(), element);
                continue;
            }
            // With {1} and {1,2} in one batch, {1} is inserted first and is then found as the
            // parent of {1,2}. A top-level path has an empty parent path and goes under fRoot.
            const TGlowPath parentPath = GlowPathParent(path);
            TRow* parent = &fRoot;
            if (!parentPath.empty()) {
                auto found = fRows.find(parentPath);
                // Below an element without a row (its parent was never shown): not shown either.
                if (found == fRows.end())
                    continue;
                parent = found->second.get();
            }
            InsertRow(parent, element);
        }
    }
    // Comes after the insertions, so parameters new in this batch already have rows. A changed
    // parameter without a row is skipped; its value is read when its row is inserted.
    for (const QString& identifierPath : identifierPaths) {
        TGlowTreeElement* element = nullptr;
        if (!tree.TryFindElementByIdentifierPath(identifierPath, element) || !element)
            continue;
        if (auto found = fRows.find(element->Path()); found != fRows.end())
            RefreshRow(found->second.get(), element);
    }
}

TEmberTreeModel::TRow* TEmberTreeModel::InsertRow(TRow* iParent, TGlowTreeElement* iElement)
{
    auto row = std::make_unique<TRow>();
    row->Parent = iParent;
    row->Path = iElement->Path();
    row->Identifier = iElement->Identifier();
    row->IdentifierPath = iElement->IdentifierPath();
    row->IsNode = iElement->AsNode() != nullptr;
    row->IsParameter = iElement->AsParameter() != nullptr;
    if (TGlowTreeParameter* parameter = iElement->AsParameter())
        row->ValueText = parameter->Value().ToString();
    // If the source walks the tree itself, nodes count as requested from the start, so childless
    // ones show no expand button.
    row->Requested = fWalksItself;
    std::vector<TRow*>& siblings = iParent->Children;
    const int32_t number = iElement->Number();
    // Devices mostly announce in order, so the place is mostly the end.
    auto place = siblings.end();
    // With "Fader 1" and "Fader 10" present, "Fader 2" does not belong after the last one; the
    // search gives position 1, and "Fader 10" moves to position 2.
    if (!siblings.empty()
        && !RowBefore(siblings.back()->Identifier, GlowPathLast(siblings.back()->Path), row->Identifier, number))
        place = std::lower_bound(siblings.begin(), siblings.end(), row.get(), [&](TRow* a, TRow* b) {
            return RowBefore(a->Identifier, GlowPathLast(a->Path), b->Identifier, GlowPathLast(b->Path));
        });
    const int position = int(place - siblings.begin());
    // Qt must be told the position before the vector changes. The row is in fRows before
    // endInsertRows, so a view reacting to the insertion can already find it by path.
    beginInsertRows(IndexOf(iParent), position, position);
    TRow* raw = row.get();
    raw->Position = position;
    siblings.insert(place, raw);
    for (std::size_t k = std::size_t(position) + 1; k < siblings.size(); ++k)
        siblings[k]->Position = int(k);
    fRows.emplace(raw->Path, std::move(row));
    endInsertRows();
    return raw;
}

void TEmberTreeModel::ForgetRow(TRow* iRow)
{
    // Children go first, because erasing the entry destroys the row and with it the list of its
    // children.
    for (TRow* child : iRow->Children)
        ForgetRow(child);
    fRows.erase(iRow->Path);
}

void TEmberTreeModel::RemoveRow(TRow* iRow)
{
    // Parent and position are read up front, as ForgetRow destroys iRow. The later siblings are
    // renumbered because IndexOf relies on Position.
    TRow* parent = iRow->Parent;
    const int position = iRow->Position;
    beginRemoveRows(IndexOf(parent), position, position);
    parent->Children.erase(parent->Children.begin() + position);
    for (std::size_t k = std::size_t(position); k < parent->Children.size(); ++k)
        parent->Children[k]->Position = int(k);
    ForgetRow(iRow);
    endRemoveRows();
}

void TEmberTreeModel::RefreshRow(TRow* iRow, TGlowTreeElement* iElement)
{
    QString value;
    if (TGlowTreeParameter* parameter = iElement->AsParameter())
        value = parameter->Value().ToString();
    // Unchanged text sends no signal, which spares the view repaints. Elements that are not
    // parameters compare with an empty value.
    if (value == iRow->ValueText && iElement->Identifier() == iRow->Identifier)
        return;
    iRow->ValueText = value;
    iRow->Identifier = iElement->Identifier();
    emit dataChanged(IndexOf(iRow, 0), IndexOf(iRow, 1));
}

void TEmberTreeModel::SyncChildren(TRow* iRow, TGlowTreeNode* iNode)
{
    if (!iNode)
        return;
    // Rows whose elements went.
    for (int k = int(iRow->Children.size()) - 1; k >= 0; --k) {
        // Goes from the last row to the first, so a removal does not shift the rows still to be
        // checked.
        TRow* child = iRow->Children[std::size_t(k)];
        TGlowTreeElement* element = nullptr;
        if (!iNode->TryFindElementByNumber(GlowPathLast(child->Path), element) || element->Path() != child->Path)
            RemoveRow(child);
    }
    // If the rows were 1, 2 and 3 and the node now holds 1, 3 and 4, row 2 is already gone; 1 and
    // 3 are refreshed and 4 is inserted. Nodes are then synced the same way, whether their row is
    // new or old.
    for (TGlowTreeElement* element : iNode->Children()) {
        auto found = fRows.find(element->Path());
        TRow* row = found != fRows.end() ? found->second.get() : nullptr;
        if (row)
            RefreshRow(row, element);
        else
            row = InsertRow(iRow, element);
        if (TGlowTreeNode* node = element->AsNode())
            SyncChildren(row, node);
    }
}

TEmberTreeModel::TRow* TEmberTreeModel::RowOf(const QModelIndex& iIndex) const
{
    // An invalid index stands for the root, as Qt's models have it. A valid one must come from
    // this model and its row must still exist, since the pointer is used unchecked.
    return iIndex.isValid() ? static_cast<TRow*>(iIndex.internalPointer()) : const_cast<TRow*>(&fRoot);
}

QModelIndex TEmberTreeModel::IndexOf(TRow* iRow, int iColumn) const
{
    if (!iRow || iRow == &fRoot)
        return {};
    // The stored Position saves a search among the siblings, which is why insertions and removals
    // renumber them.
    return createIndex(iRow->Position, iColumn, iRow);
}

TGlowPath TEmberTreeModel::PathOf(const QModelIndex& iIndex) const { return RowOf(iIndex)->Path; }
QString TEmberTreeModel::IdentifierPathOf(const QModelIndex& iIndex) const { return RowOf(iIndex)->IdentifierPath; }
QString TEmberTreeModel::ValueTextOf(const QModelIndex& iIndex) const { return RowOf(iIndex)->ValueText; }
bool TEmberTreeModel::IsNode(const QModelIndex& iIndex) const { return iIndex.isValid() && RowOf(iIndex)->IsNode; }
bool TEmberTreeModel::IsParameter(const QModelIndex& iIndex) const
{
    return iIndex.isValid() && RowOf(iIndex)->IsParameter;
}
bool TEmberTreeModel::DirectoryRequested(const QModelIndex& iIndex) const { return RowOf(iIndex)->Requested; }

void TEmberTreeModel::SetDirectoryRequested(const QModelIndex& iIndex)
{
    if (!iIndex.isValid())
        return;
    // Only marks the row and sends nothing. A node that stays empty then no longer reports
    // children in hasChildren.
    RowOf(iIndex)->Requested = true;
}

QModelIndex TEmberTreeModel::IndexOfPath(const TGlowPath& iPath) const
{
    auto found = fRows.find(iPath);
    return found == fRows.end() ? QModelIndex() : IndexOf(found->second.get());
}

QModelIndex TEmberTreeModel::index(int iRow, int iColumn, const QModelIndex& iParent) const
{
    TRow* parent = RowOf(iParent);
    if (iRow < 0 || iRow >= int(parent->Children.size()) || iColumn < 0 || iColumn > 1)
        return {};
    // The index carries the child's own row, which RowOf reads back.
    return createIndex(iRow, iColumn, parent->Children[std::size_t(iRow)]);
}

QModelIndex TEmberTreeModel::parent(const QModelIndex& iIndex) const
{
    if (!iIndex.isValid())
        return {};
    // A top-level row's parent is fRoot, for which IndexOf returns the invalid index Qt expects.
    return IndexOf(RowOf(iIndex)->Parent);
}

int TEmberTreeModel::rowCount(const QModelIndex& iParent) const
{
    // By Qt's convention only the first column has children.
    if (iParent.isValid() && iParent.column() != 0)
        return 0;
    return int(RowOf(iParent)->Children.size());
}

int TEmberTreeModel::columnCount(const QModelIndex&) const { return 2; }

bool TEmberTreeModel::hasChildren(const QModelIndex& iParent) const
{
    if (!iParent.isValid())
        return !fRoot.Children.empty();
    const TRow* row = RowOf(iParent);
    // An unrequested node offers its expand button; opening it asks for its directory.
    return !row->Children.empty() || (row->IsNode && !row->Requested);
}

QVariant TEmberTreeModel::data(const QModelIndex& iIndex, int iRole) const
{
    if (!iIndex.isValid())
        return {};
    const TRow* row = RowOf(iIndex);
    if (iRole == Qt::DisplayRole)
        return iIndex.column() == 0 ? row->Identifier : row->ValueText;
    // The style needs an application object; without one no icon is returned.
    if (iRole == Qt::DecorationRole && iIndex.column() == 0 && qApp)
        return QApplication::style()->standardIcon(row->IsNode ? QStyle::SP_DirOpenIcon
                                                               : QStyle::SP_FileDialogDetailedView);
    if (iRole == Qt::ToolTipRole)
        return row->IdentifierPath;
    return {};
}

QVariant TEmberTreeModel::headerData(int iSection, Qt::Orientation iOrientation, int iRole) const
{
    if (iRole != Qt::DisplayRole || iOrientation != Qt::Horizontal)
        return {};
    if (iSection == 0)
        return TranslateText("Parameter");
    if (iSection == 1)
        return TranslateText("Value");
    return {};
}

Qt::ItemFlags TEmberTreeModel::flags(const QModelIndex& iIndex) const
{
    // Rows can be selected but not edited, since the model only displays the engine's tree.
    return iIndex.isValid() ? Qt::ItemFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::ItemFlags();
}
