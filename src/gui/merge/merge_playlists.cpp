/*
 * Shows how two sides changed a playlist, lets the operator settle the conflicts and previews the
 * outcome. TMergeRowModel keeps no rows of its own: it reads the merger's diff items on demand and
 * writes the chosen resolution straight back into them. A choice in the drop-down travels from the
 * delegate through setData to SetResolution, whose callback runs UpdateResult; the Auto menu
 * changes the merger directly and then refreshes by hand. UpdateResult tries the merge again and
 * switches between the merged list and a notice, with Save following along. The models use the
 * merger through a plain pointer, so it must outlive the dialog.
 */
#include "gui/merge/merge_playlists.h"

#include "classes/enums/enum_conv.h"
#include "classes/texts/time_text.h"
#include "gui/icons/svg_cache.h"
#include "gui/skins/gui_log.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlist/tools/playlist_merger.h"

#include <QtCore/QAbstractTableModel>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

// Gives the line used by both lists. A backtimed item by Artist called Title reads "<< Artist -
// Title"; hard and soft timings put the fixed time in front instead. A null item gives empty text,
// which the row model relies on for a row with nothing to show.
QString MergeItemText(IPlaylistItem* iItem)
{
    if (!iItem)
        return {};
    const QString title = iItem->GetTitle();
    const QString artist = iItem->GetArtist();
    // Both values go into one arg() call, so a "%2" inside an artist's name is not taken for a
    // placeholder.
    QString text = artist.isEmpty() ? title : u"%1 - %2"_s.arg(artist, title);
    const TTiming timing = iItem->GetTiming();
    if (timing == timHard || timing == timSoft)
        text = FormatDateTimeEx(u"hh:nn:ss"_s, true, iItem->GetFixTime()) + u": "_s + text;
    else if (timing == timBacktimed)
        text = u"<< "_s + text;
    return text;
}

namespace {

// The values are the model's column numbers, and the last one is the number of columns, so a new
// column belongs before it.
enum TMergeColumn { mcLocal, mcRemote, mcAction, MergeColumnCount };

const QColor kAdded(0xB6, 0xF8, 0xCE);
const QColor kRemoved(0xF6, 0xC8, 0xC8);
const QColor kChanged(0xF8, 0xF3, 0xB6);
const QColor kRemovedText(0x80, 0x80, 0x80);
const QColor kGridLine(0xD0, 0xD0, 0xD0);

// A picture that cannot be loaded is logged and replaced by an empty icon, so the dialog still
// opens.
QIcon Icon(const char* iName)
{
    try {
        return QIcon(QPixmap::fromImage(TSVGCache::Global().GetSVG(u"general"_s, QString::fromLatin1(iName), false, 16)));
    } catch (const std::exception& e) {
        GuiLogWarning(u"Merge Playlists: %1"_s.arg(QString::fromUtf8(e.what())));
        return QIcon();
    }
}

// Meant for the two side columns only: the action column would come out as the remote side, so
// CellData deals with that column first.
TMergeSide SideOfColumn(int iColumn) { return iColumn == mcLocal ? msOurs : msTheirs; }

}  // namespace

// The merger's rows: the local and the remote side, and the action of a conflicting row.
class TMergeRowModel final : public QAbstractTableModel {
public:
    TMergeRowModel(QObject* iParent, TPlaylistMerger* iMerger, const QStringList& iResolutions)
        : QAbstractTableModel(iParent), fMerger(iMerger), fResolutions(iResolutions)
    {
        fPlus = Icon("plus");
        fMinus = Icon("minus");
        fEdit = Icon("edit");
        fError = Icon("error");
        fCheck = Icon("checkmark");
    }

    // Called after SetResolution has stored a choice. RowsChanged does not call it, so code that
    // changes the merger directly has to refresh the result itself.
    std::function<void()> OnResolutionChanged;

    int rowCount(const QModelIndex& iParent = {}) const override
    {
        // A valid parent means a child level, which a flat table lacks. The count is read live and
        // no insert or reset is announced to the view, so the merger's list must keep its length
        // while the dialog is open.
        return iParent.isValid() || !fMerger ? 0 : int(fMerger->Items().size());
    }
    int columnCount(const QModelIndex& iParent = {}) const override { return iParent.isValid() ? 0 : MergeColumnCount; }

    QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override
    {
        if (iOrientation != Qt::Horizontal || iRole != Qt::DisplayRole)
            return {};
        switch (iSection) {
        case mcLocal: return u"Local Changes"_s;
        case mcRemote: return u"Remote Changes"_s;
        case mcAction: return u"Action"_s;
        default: return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& iIndex) const override
    {
        Qt::ItemFlags flags = QAbstractTableModel::flags(iIndex);
        // Only this flag lets the view open a drop-down, so rows without a conflict, and the two
        // side columns, cannot be edited.
        if (iIndex.column() == mcAction && Row(iIndex.row()) && Row(iIndex.row())->Conflict[icItem])
            flags |= Qt::ItemIsEditable;
        return flags;
    }

    QVariant data(const QModelIndex& iIndex, int iRole) const override
    {
        QVariant result;
        // Qt calls this while painting and cannot have exceptions pass through its code, hence the
        // guard around the real work in CellData.
        GuiGuarded("Merge Playlists: row", [&] { result = CellData(iIndex, iRole); });
        return result;
    }

    bool setData(const QModelIndex& iIndex, const QVariant& iValue, int iRole) override
    {
        if (iRole != Qt::EditRole || iIndex.column() != mcAction)
            return false;
        // The position in the list of resolutions is used as the enum value itself. The range
        // check keeps a stray number from becoming a resolution that does not exist.
        const int position = iValue.toInt();
        if (position < 0 || position >= fResolutions.size())
            return false;
        return SetResolution(iIndex.row(), TConflictResolution(position));
    }

    // Both the drop-down and SetRowResolution come through here. A row that does not exist or has
    // no conflict is refused and nothing is announced. The new value is stored before the signal
    // and the callback, since both lead to code that reads it again.
    bool SetResolution(int iRow, TConflictResolution iResolution)
    {
        TDiffItem* row = Row(iRow);
        if (!row || !row->Conflict[icItem])
            return false;
        row->Resolution[icItem] = iResolution;
        emit dataChanged(index(iRow, mcAction), index(iRow, mcAction));
        if (OnResolutionChanged)
            OnResolutionChanged();
        return true;
    }

    // For changes made in the merger behind the model's back: it asks the view to read all cells
    // again. An empty table is left out because it has no last row to name.
    void RowsChanged()
    {
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, MergeColumnCount - 1));
    }

private:
    // Gives null for a row out of range or a missing merger, so callers must test it. The pointer
    // leads into the merger's own list and should not be kept beyond the call.
    TDiffItem* Row(int iRow) const
    {
        if (!fMerger || iRow < 0 || std::size_t(iRow) >= fMerger->Items().size())
            return nullptr;
        return &fMerger->Items()[std::size_t(iRow)];
    }

    QVariant CellData(const QModelIndex& iIndex, int iRole) const
    {
        const TDiffItem* row = Row(iIndex.row());
        if (!row)
            return {};
        if (iIndex.column() == mcAction) {
            if (!row->Conflict[icItem])
                return {};
            const TConflictResolution resolution = row->Resolution[icItem];
            switch (iRole) {
            case Qt::DisplayRole: return fResolutions.value(int(resolution));
            case Qt::EditRole: return int(resolution);
            // The error icon marks a conflict still waiting for a choice; any other resolution
            // gets the check mark.
            case Qt::DecorationRole: return resolution == crUnknown ? fError : fCheck;
            default: return {};
            }
        }
        const TMergeSide side = SideOfColumn(iIndex.column());
        const TDiffSideInfo& info = row->SideInfo[std::size_t(side)];
        // The state compares this side with the common base, not with the other side. Each column
        // therefore shows what its own side did, and a row can be unchanged on the left and edited
        // on the right.
        const std::uint8_t state = info.DiffState[msBase];
        switch (iRole) {
        case Qt::DisplayRole: {
            // A side that removed the item has none to show, so the base's item supplies the text.
            // With the cases below, an item removed remotely appears in the remote column under
            // its old title, struck out in grey on red with a minus icon.
            IPlaylistItem* item = info.Item ? info.Item.get() : row->SideInfo[msBase].Item.get();
            return MergeItemText(item);
        }
        case Qt::BackgroundRole:
            switch (state) {
            case dsOnlyThis: return QBrush(kAdded);
            case dsOnlyOther: return QBrush(kRemoved);
            case dsContentDiffers: return QBrush(kChanged);
            default: return QBrush(Qt::white);
            }
        case Qt::ForegroundRole:
            // The backgrounds are fixed light colours, so the text colour is fixed as well; a
            // light palette text colour would be hard to read on them.
            return QBrush(state == dsOnlyOther ? kRemovedText : QColor(Qt::black));
        case Qt::FontRole: {
            // An unchanged item leaves the font to the view.
            if (state == dsSame)
                return {};
            QFont font;
            font.setBold(state == dsOnlyThis || state == dsContentDiffers);
            font.setStrikeOut(state == dsOnlyOther);
            return font;
        }
        case Qt::DecorationRole:
            switch (state) {
            case dsOnlyThis: return fPlus;
            case dsOnlyOther: return fMinus;
            case dsContentDiffers: return fEdit;
            default: return {};
            }
        default: return {};
        }
    }

    TPlaylistMerger* fMerger;
    QStringList fResolutions;
    QIcon fPlus, fMinus, fEdit, fError, fCheck;
};

// The merged playlist, one line per entry with its playback state.
class TMergeResultModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Copies the texts out under a read scope, so later painting needs neither the playlist nor
    // its lock. A null playlist empties the list. Later changes to the playlist do not show until
    // this is called again.
    void SetPlaylist(const Ref<IPlaylist>& iPlaylist)
    {
        beginResetModel();
        fLines.clear();
        if (iPlaylist) {
            TReadScope read(*iPlaylist);
            for (int i = 0; i < iPlaylist->GetCount(); ++i) {
                const Ref<IPlaylistItemMetadata> metadata = iPlaylist->GetMetadata(i);
                // An item without metadata counts as normal, and the normal state is shown as an
                // empty cell so that only special states stand out.
                const TPlaylistItemState state = metadata ? metadata->GetState() : pisNormal;
                fLines.push_back({MergeItemText(iPlaylist->GetItem(i).get()),
                                  state == pisNormal ? QString() : TEnum<TPlaylistItemState>::ToCaption(state)});
            }
        }
        endResetModel();
    }

    int rowCount(const QModelIndex& iParent = {}) const override { return iParent.isValid() ? 0 : int(fLines.size()); }
    int columnCount(const QModelIndex& iParent = {}) const override { return iParent.isValid() ? 0 : 2; }
    QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override
    {
        if (iOrientation != Qt::Horizontal || iRole != Qt::DisplayRole)
            return {};
        return iSection == 0 ? u"Item"_s : u"State"_s;
    }
    QVariant data(const QModelIndex& iIndex, int iRole) const override
    {
        // A row beyond the list gives an empty value, so the access below stays within bounds.
        if (iRole != Qt::DisplayRole || iIndex.row() < 0 || iIndex.row() >= int(fLines.size()))
            return {};
        const auto& line = fLines[std::size_t(iIndex.row())];
        return iIndex.column() == 0 ? line.first : line.second;
    }

private:
    std::vector<std::pair<QString, QString>> fLines;
};

namespace {

// Grid lines between the cells, and the drop-down of the resolutions in the action cell.
class TMergeRowDelegate final : public QStyledItemDelegate {
public:
    TMergeRowDelegate(QObject* iParent, const QStringList& iResolutions)
        : QStyledItemDelegate(iParent), fResolutions(iResolutions)
    { }

    void paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override
    {
        GuiGuarded("Merge Playlists: paint", [&] {
            QStyledItemDelegate::paint(iPainter, iOption, iIndex);
            // The base class has drawn the cell by now, so the lines lie on top of its background.
            // Only the bottom and right edges are drawn, since the neighbouring cells supply the
            // others. Save and restore keep the pen from leaking into the next cell.
            iPainter->save();
            iPainter->setPen(kGridLine);
            iPainter->drawLine(iOption.rect.bottomLeft(), iOption.rect.bottomRight());
            iPainter->drawLine(iOption.rect.topRight(), iOption.rect.bottomRight());
            iPainter->restore();
        });
    }
    QSize sizeHint(const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(iOption, iIndex);
        // Leaves room for the drop-down. The row list uses uniform heights, so the height found
        // for one row holds for the rest.
        size.setHeight(std::max(size.height(), 22));
        return size;
    }
    // The view asks for an editor only where flags() allows it, so there is no check for a
    // conflict here.
    QWidget* createEditor(QWidget* iParent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* box = new QComboBox(iParent);
        box->addItems(fResolutions);
        // A choice counts at once, without waiting for the editor to lose the focus.
        connect(box, &QComboBox::activated, box, [this, box] {
            // The cast is needed because Qt declares createEditor const while commitData is a
            // signal of the non-const delegate.
            GuiGuarded("Merge Playlists: choose", [&] { emit const_cast<TMergeRowDelegate*>(this)->commitData(box); });
        });
        return box;
    }
    void setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const override
    {
        if (auto* box = qobject_cast<QComboBox*>(iEditor))
            box->setCurrentIndex(iIndex.data(Qt::EditRole).toInt());
    }
    // Passes the index of the box on as the edit value. The model checks it and, through its
    // callback, brings the merge result up to date.
    void setModelData(QWidget* iEditor, QAbstractItemModel* iModel, const QModelIndex& iIndex) const override
    {
        GuiGuarded("Merge Playlists: resolve", [&] {
            if (auto* box = qobject_cast<QComboBox*>(iEditor))
                iModel->setData(iIndex, box->currentIndex(), Qt::EditRole);
        });
    }

private:
    QStringList fResolutions;
};

}  // namespace

TMergePlaylistsForm::TMergePlaylistsForm(QWidget* iOwner, TPlaylistMerger* iMerger, IInstanceData* iInstance)
    : QDialog(iOwner), fMerger(iMerger), fInstance(iInstance)
{
    setWindowTitle(u"Merge Playlists"_s);
    setObjectName(u"MergePlaylistsForm"_s);
    // Captions are collected from crUnknown upwards, and the list index is later cast back to the
    // enum. That works only while crUnknown is 0 and the values up to crBoth follow one another
    // without gaps.
    for (int r = int(crUnknown); r <= int(crBoth); ++r)
        fResolutions << TEnum<TConflictResolution>::ToCaption(TConflictResolution(r));

    fRows = new TMergeRowModel(this, fMerger, fResolutions);
    // Runs only on a later choice, so it does not matter that the result widgets do not exist yet.
    fRows->OnResolutionChanged = [this] { UpdateResult(); };
    fRowList = new QTreeView(this);
    fRowList->setModel(fRows);
    fRowList->setItemDelegate(new TMergeRowDelegate(fRowList, fResolutions));
    fRowList->setRootIsDecorated(false);
    fRowList->setUniformRowHeights(true);
    fRowList->setSelectionBehavior(QAbstractItemView::SelectRows);
    fRowList->setSelectionMode(QAbstractItemView::SingleSelection);
    // A single click is enough to open the drop-down; cells that are not editable ignore it.
    fRowList->setEditTriggers(QAbstractItemView::AllEditTriggers);
    fRowList->header()->setStretchLastSection(false);
    fRowList->header()->setSectionResizeMode(QHeaderView::Interactive);
    fRowList->setColumnWidth(mcAction, 190);
    // The columns must follow the width of the viewport, which changes with the splitter and
    // scroll bar as well as with the dialog. Its resize events go to the viewport itself, so they
    // are caught by a filter.
    fRowList->viewport()->installEventFilter(this);

    auto* group = new QGroupBox(u"Merge result"_s, this);
    fResultPanel = new QStackedWidget(group);
    fCannotMerge = new QLabel(u"Cannot merge. Please resolve all conflicts."_s, fResultPanel);
    fCannotMerge->setAlignment(Qt::AlignCenter);
    fResult = new TMergeResultModel(this);
    fResultView = new QTreeView(fResultPanel);
    fResultView->setObjectName(u"MergePlaylists"_s);
    fResultView->setModel(fResult);
    fResultView->setRootIsDecorated(false);
    fResultView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fResultView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    fResultView->header()->setStretchLastSection(false);
    fResultPanel->addWidget(fCannotMerge);
    fResultPanel->addWidget(fResultView);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(fResultPanel);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(fRowList);
    splitter->addWidget(group);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    fAuto = new QPushButton(u"Auto..."_s, this);
    fAutoMenu = new QMenu(fAuto);
    // crUnknown is left out because it would not resolve anything.
    const std::pair<const char*, TConflictResolution> autoEntries[] = {
        {"Automatically resolve, using local", crOurs},
        {"Automatically resolve, using remote", crTheirs},
        {"Automatically resolve, using both", crBoth},
    };
    for (const auto& [caption, resolution] : autoEntries)
        fAutoMenu->addAction(QString::fromLatin1(caption), this, [this, resolution] {
            GuiGuarded("Merge Playlists: auto", [&] { AutoResolve(resolution); });
        });
    connect(fAuto, &QPushButton::clicked, this, [this] {
        // Opens the menu at the button's lower left corner. Unlike exec(), popup() returns at
        // once, and the chosen entry arrives through its own action.
        GuiGuarded("Merge Playlists: auto menu", [&] { fAutoMenu->popup(fAuto->mapToGlobal(QPoint(0, fAuto->height()))); });
    });
    fSave = new QPushButton(u"Save"_s, this);
    fSave->setDefault(true);
    fCancel = new QPushButton(u"Cancel"_s, this);
    connect(fSave, &QPushButton::clicked, this, &QDialog::accept);
    connect(fCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* bar = new QHBoxLayout;
    bar->addWidget(fAuto);
    bar->addStretch(1);
    bar->addWidget(fSave);
    bar->addWidget(fCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(bar);
    resize(760, 520);

    // Comes last because it touches the result model, the panel and the Save button. A merge
    // without conflicts can thus be previewed and saved as soon as the dialog opens.
    UpdateResult();
}

TMergePlaylistsForm::~TMergePlaylistsForm() = default;

// Goes through the model, so the row is repainted and the result recalculated just as after a
// choice in the drop-down. Returns false for a row without a conflict.
bool TMergePlaylistsForm::SetRowResolution(int iRow, TConflictResolution iResolution)
{
    return fRows->SetResolution(iRow, iResolution);
}

void TMergePlaylistsForm::AutoResolve(TConflictResolution iResolution)
{
    if (!fMerger)
        return;
    // This writes to the merger without passing through the model, so neither the view nor the
    // preview hears of it. The two calls below make up for that, and the merge is tried once
    // instead of once per row.
    fMerger->AutoResolve(icItem, iResolution);
    fRows->RowsChanged();
    UpdateResult();
}

bool TMergePlaylistsForm::ResultShown() const { return fResultPanel->currentWidget() == fResultView; }

// Keeps the result playlist, the preview, the visible page and the Save button in agreement, all
// derived from one attempt to merge. An empty reference stands for "cannot merge", whether the
// cause is an open conflict, a missing merger or an exception.
void TMergePlaylistsForm::UpdateResult()
{
    Ref<IPlaylist> merged;
    try {
        if (fMerger && !fMerger->TryMerge(merged))
            merged.reset();
    } catch (const std::exception& e) {
        // An exception is logged and then treated like an unresolved conflict, so the operator can
        // still change choices and try again.
        GuiLogError(u"Merge Playlists: %1"_s.arg(QString::fromUtf8(e.what())));
        merged.reset();
    }
    fResultPlaylist = merged;
    fResult->SetPlaylist(merged);
    fResultPanel->setCurrentWidget(merged ? static_cast<QWidget*>(fResultView) : fCannotMerge);
    fSave->setEnabled(bool(merged));
}

bool TMergePlaylistsForm::eventFilter(QObject* iWatched, QEvent* iEvent)
{
    if (iWatched == fRowList->viewport() && iEvent->type() == QEvent::Resize)
        GuiGuarded("Merge Playlists: resize", [&] { FitSideColumns(); });
    // The event is passed on and not consumed, so the list still handles its own resizing.
    return QDialog::eventFilter(iWatched, iEvent);
}

void TMergePlaylistsForm::FitSideColumns()
{
    // Without the remote column there is nothing to share out, and the widths stay as they are.
    if (fRowList->isColumnHidden(mcRemote))
        return;
    // With a viewport of 741 pixels and an action column of 190, 551 remain: the remote side gets
    // 275 and the local side 276. Taking the local width as the remainder uses up the odd pixel.
    // In a viewport narrower than the action column the result is held at 0, not negative.
    const int available = std::max(0, fRowList->viewport()->width() - fRowList->columnWidth(mcAction));
    const int remote = available / 2;
    fRowList->setColumnWidth(mcRemote, remote);
    fRowList->setColumnWidth(mcLocal, available - remote);
}
