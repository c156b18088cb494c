/*
 * Shows the files of one folder, as a flat list or a tree, and turns the selected rows into a
 * playlist. A QFileSystemModel reads the disk, the filter model above it drops files that are
 * neither audio nor playlist and supplies the duration column from a cache, and a tree view draws
 * the result. Double click and Enter lead through OnDoubleClick to InsertSelection. The base form
 * builds this chain once, and Reload replaces just the file model beneath the filter. The two
 * forms differ in the flat flag and in how they set up the view, which needs its model in place by
 * then.
 */
#include "gui/browsers/directory_browser.h"

#include "app/factory/factory.h"
#include "classes/files/file_tools.h"
#include "classes/model/instance_data.h"
#include "classes/persist/progress.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "gui/browsers/file_duration_cache.h"
#include "gui/dialogs/progress_form.h"
#include "gui/files/playlist_dialogs.h"
#include "gui/skins/gui_log.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlistio/storage/playlist_files.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QFileSystemModel>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kDirectory = u"Directory"_s;
// QFileSystemModel has the file size in column 1; the filter model keeps that column in the flat
// list and answers it with durations instead.
constexpr int kDurationColumn = 1;

// A function-local static is built at the first call, so the asker can be set even while other
// statics are still being initialised. Empty means the Qt dialog is used.
TFolderAsker& FolderAsker()
{
    static TFolderAsker asker;
    return asker;
}

// With a node its attribute decides and iDirectory is ignored; a node without the attribute gives
// an empty folder name, which shows as an empty panel. SaveAsXML writes the same attribute.
QString DirectoryOf(ISXMLNode* iXML, const QString& iDirectory)
{
    if (!iXML)
        return iDirectory;
    return iXML->HasAttribute(kDirectory) ? iXML->GetAttribute(kDirectory) : QString();
}

// The view of a folder panel: a double click with the left button is reported with its row, and
// so is Enter on the current row; both keep the view's own meaning (expanding a folder).
class TDirectoryView final : public QTreeView {
public:
    explicit TDirectoryView(QWidget* iParent) : QTreeView(iParent) {}
    std::function<void(const QModelIndex&)> OnLeftDoubleClick;

protected:
    void keyPressEvent(QKeyEvent* iEvent) override
    {
        GuiGuarded("folder browser key", [&] {
            // Taken before the view handles the key, since that may end an edit and change the
            // state: Enter that closes a rename must not also insert files.
            const bool enter = (iEvent->key() == Qt::Key_Return || iEvent->key() == Qt::Key_Enter)
                               && state() != QAbstractItemView::EditingState;
            QTreeView::keyPressEvent(iEvent);
            if (enter && OnLeftDoubleClick)
                OnLeftDoubleClick(currentIndex());
        });
    }

    void mouseDoubleClickEvent(QMouseEvent* iEvent) override
    {
        GuiGuarded("folder browser double click", [&] {
            QTreeView::mouseDoubleClickEvent(iEvent);
            if (iEvent->button() == Qt::LeftButton && OnLeftDoubleClick)
                OnLeftDoubleClick(indexAt(iEvent->position().toPoint()));
        });
    }
};

}  // namespace

void SetFolderAsker(TFolderAsker iAsker) { FolderAsker() = std::move(iAsker); }

// ---------------------------------------------------------------------------------------------
// TDirectoryFilterModel

TDirectoryFilterModel::TDirectoryFilterModel(QObject* iParent, bool iFlatList,
                                             std::function<bool(const QString&)> iAccept)
    : QSortFilterProxyModel(iParent), fFlatList(iFlatList), fAccept(std::move(iAccept))
{
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

QFileSystemModel* TDirectoryFilterModel::FileModel() const { return qobject_cast<QFileSystemModel*>(sourceModel()); }

// Called after setSourceModel, because the root is an index of that model. The filter result
// depends on the root, so it is computed anew here.
void TDirectoryFilterModel::SetRootSource(const QModelIndex& iRoot)
{
    fRootSource = iRoot;
    fHasRoot = iRoot.isValid();
    invalidateFilter();
}

// Takes an index of this proxy from either column: the step to column 0 makes a duration cell
// stand for its row. An invalid index or a missing file model gives an empty path.
QString TDirectoryFilterModel::FilePath(const QModelIndex& iIndex) const
{
    QFileSystemModel* model = FileModel();
    return model && iIndex.isValid() ? model->filePath(mapToSource(iIndex.siblingAtColumn(0))) : QString();
}

bool TDirectoryFilterModel::IsDir(const QModelIndex& iIndex) const
{
    QFileSystemModel* model = FileModel();
    return model && iIndex.isValid() && model->isDir(mapToSource(iIndex.siblingAtColumn(0)));
}

bool TDirectoryFilterModel::filterAcceptsRow(int iSourceRow, const QModelIndex& iSourceParent) const
{
    QFileSystemModel* model = FileModel();
    // Without a root nothing passes. The view then has an invalid root index, which would
    // otherwise stand for the top of the file system.
    if (!model || !fHasRoot)
        return false;
    const QModelIndex index = model->index(iSourceRow, 0, iSourceParent);
    // The flat list hides just the direct subfolders of the root. Folders elsewhere have to pass,
    // because the root can be mapped into the proxy only if its parents are accepted: for
    // /music/rock, the folder music must stay.
    if (model->isDir(index))
        return !(fFlatList && iSourceParent == fRootSource);
    return fAccept && fAccept(model->fileName(index));
}

bool TDirectoryFilterModel::filterAcceptsColumn(int iSourceColumn, const QModelIndex&) const
{
    return iSourceColumn == 0 || (fFlatList && iSourceColumn == kDurationColumn);
}

QVariant TDirectoryFilterModel::data(const QModelIndex& iIndex, int iRole) const
{
    if (iIndex.column() != kDurationColumn)
        return QSortFilterProxyModel::data(iIndex, iRole);
    if (iRole == Qt::TextAlignmentRole)
        return QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    // Other roles end here with an empty value, so nothing the file model says about its size
    // column shows through.
    if (iRole != Qt::DisplayRole || !fCache || IsDir(iIndex))
        return {};
    // Never reads the file here: an unknown duration is queued for the worker.
    const std::optional<double> seconds = fCache->Lookup(FilePath(iIndex));
    // The negated test also catches a NaN, which ends as an empty cell like an unknown, zero or
    // negative duration.
    if (!seconds || !(*seconds > 0))
        return QString();
    return FormatSeconds(u"hh:n!n:ss"_s, true, *seconds);
}

QVariant TDirectoryFilterModel::headerData(int iSection, Qt::Orientation iOrientation, int iRole) const
{
    if (iOrientation == Qt::Horizontal && iSection == kDurationColumn && iRole == Qt::DisplayRole)
        return QCoreApplication::translate("TDirectoryBrowserForm", "Duration");
    if (iOrientation == Qt::Horizontal && iSection == kDurationColumn && iRole == Qt::TextAlignmentRole)
        return QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    return QSortFilterProxyModel::headerData(iSection, iOrientation, iRole);
}

// Defines the ascending order; for a descending sort Qt swaps the two arguments. Without a cache
// the duration column falls back to name order.
bool TDirectoryFilterModel::lessThan(const QModelIndex& iLeft, const QModelIndex& iRight) const
{
    if (iLeft.column() == kDurationColumn && fCache) {
        QFileSystemModel* model = FileModel();
        auto known = [&](const QModelIndex& i) {
            // Sorting asks only what the cache knows; it reads nothing.
            const std::optional<double> s = fCache->Lookup(model->filePath(i.siblingAtColumn(0)));
            // A file whose duration is not known yet counts as 0 and so sorts before the known
            // ones.
            return s.value_or(0.0);
        };
        return known(iLeft) < known(iRight);
    }
    // Name order, folders first, as a file manager shows them.
    QFileSystemModel* model = FileModel();
    const bool leftDir = model->isDir(iLeft.siblingAtColumn(0));
    const bool rightDir = model->isDir(iRight.siblingAtColumn(0));
    // A folder against a file is settled here, so names are compared just within one kind: folder
    // "z" comes before file "a".
    if (leftDir != rightDir)
        return leftDir;
    return QString::compare(model->fileName(iLeft.siblingAtColumn(0)), model->fileName(iRight.siblingAtColumn(0)),
                            Qt::CaseInsensitive) < 0;
}

// Called by the cache with the path of a file whose duration has arrived. A path that the file
// model or the filter does not show maps to an invalid index and is passed over; otherwise just
// its one cell is announced as changed.
void TDirectoryFilterModel::DurationReady(const QString& iPath)
{
    QFileSystemModel* model = FileModel();
    if (!model)
        return;
    const QModelIndex index = mapFromSource(model->index(iPath, 0));
    if (index.isValid()) {
        const QModelIndex cell = index.siblingAtColumn(kDurationColumn);
        emit dataChanged(cell, cell, {Qt::DisplayRole});
    }
}

// ---------------------------------------------------------------------------------------------
// TBaseDirectoryBrowserForm

TBaseDirectoryBrowserForm::TBaseDirectoryBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                                     const QString& iDirectory, const QString& iCustomCaption,
                                                     ISXMLNode* iXML, bool iFlatList)
    : TBaseVTBrowserForm(iInstance, iSkinManager, iCustomCaption, iXML),
      fDirectory(DirectoryOf(iXML, iDirectory)),
      fFlatList(iFlatList)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pnlTree = new QWidget(this);
    layout->addWidget(pnlTree);
    auto* treeLayout = new QVBoxLayout(pnlTree);
    treeLayout->setContentsMargins(0, 0, 0, 0);

    auto* view = new TDirectoryView(pnlTree);
    view->OnLeftDoubleClick = [this](const QModelIndex& iIndex) { OnDoubleClick(iIndex); };
    fTree = view;
    treeLayout->addWidget(fTree);
    SetVirtualTree(fTree);

    IInstanceData* instance = iInstance;
    fDurationCache = std::make_unique<TFileDurationCache>(
        [instance](const QString& iPath) { return ReadFileItemDuration(instance, iPath); },
        [this](const QString& iPath) {
            // The cache exists before the filter that reads from it, so the filter can still be
            // missing here.
            if (fFilter)
                fFilter->DurationReady(iPath);
        });

    IFactory* factory = FactoryOf(iInstance);
    fFilter = new TDirectoryFilterModel(this, fFlatList, [factory](const QString& iName) {
        return factory && (factory->IsAudioFile(iName) || factory->IsPlaylistFile(iName));
    });
    fFilter->SetDurationCache(fDurationCache.get());
    // The view does not have the filter yet, so BuildModel leaves the view alone this time and the
    // root index is set at the end of the constructor.
    BuildModel();
    fTree->setModel(fFilter);

    // Shared settings of both views: hints, typing searches, copy-only drags, several rows.
    fTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    fTree->setDragEnabled(true);
    fTree->setDragDropMode(QAbstractItemView::DragOnly);
    fTree->setDefaultDropAction(Qt::CopyAction);
    fTree->setSortingEnabled(true);
    // setSortingEnabled sorts at once by whatever the header indicates; this call then fixes
    // ascending name order as the start.
    fTree->sortByColumn(0, Qt::AscendingOrder);
    // Goes with setReadOnly in BuildModel: the view opens no editor and the model refuses a
    // rename.
    fTree->setEditTriggers(Options().Contains(boDirectoryReadOnly) ? QAbstractItemView::NoEditTriggers
                                                                   : QAbstractItemView::EditKeyPressed);
    fTree->setRootIndex(fFilter->mapFromSource(fFileModel->index(fDirectory)));
}

// Builds a fresh file model for fDirectory and swaps it in under the filter, at construction and
// for Reload. A new model reads the folder again, which is what refreshes a panel whose model does
// not watch the disk.
void TBaseDirectoryBrowserForm::BuildModel()
{
    QFileSystemModel* old = fFileModel;
    fFileModel = new QFileSystemModel(this);
    fFileModel->setOption(QFileSystemModel::DontWatchForChanges, !Options().Contains(boDirectoryAutoUpdate));
    fFileModel->setReadOnly(Options().Contains(boDirectoryReadOnly));
    fFileModel->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Drives);
    // The whole folder is read in the background by the model's own thread.
    const bool exists = !fDirectory.isEmpty() && QFileInfo(fDirectory).isDir();
    // An empty, missing or non-folder path leaves the root invalid, which makes the filter reject
    // everything.
    const QModelIndex root = exists ? fFileModel->setRootPath(fDirectory) : QModelIndex();
    fFilter->setSourceModel(fFileModel);
    fFilter->SetRootSource(root);
    // Deleted once the filter has moved to the new model; on the first run old is null and this
    // does nothing.
    delete old;
    // Changing the source resets the proxy, and the view loses its root index with that, so it is
    // set again.
    if (fTree && fTree->model() == fFilter)
        fTree->setRootIndex(fFilter->mapFromSource(root));
}

TBaseDirectoryBrowserForm::~TBaseDirectoryBrowserForm()
{
    // The view lets go of the model before the cache it reads goes.
    if (fTree)
        fTree->setModel(nullptr);
    // The filter is a child object and is deleted by the base destructor, after the members of
    // this class and with them the cache.
    if (fFilter)
        fFilter->SetDurationCache(nullptr);
}

QString TBaseDirectoryBrowserForm::GetCaption() const
{
    return GetCustomCaption().isEmpty() ? fDirectory : GetCustomCaption();
}

// Gives the full paths of the selected rows. Asking for column 0 yields one index per row, however
// many columns are shown. The selection model promises no view order, hence the sort; its result
// decides the order in which GetSelection hands the files over.
QStringList TBaseDirectoryBrowserForm::SelectedPaths() const
{
    QModelIndexList rows = fTree->selectionModel() ? fTree->selectionModel()->selectedRows(0) : QModelIndexList();
    // View order: rows as they are drawn, top to bottom.
    std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
        return fTree->visualRect(a).top() < fTree->visualRect(b).top();
    });
    QStringList paths;
    for (const QModelIndex& row : rows)
        paths << fFilter->FilePath(row);
    return paths;
}

// Reads the view first, on the calling thread, and hands plain path strings to the import. With
// nothing selected it returns the new playlist at once, without a progress indicator.
Ref<IPlaylist> TBaseDirectoryBrowserForm::GetSelection()
{
    Ref<IPlaylist> result = Factory()->CreatePlaylist();
    const QStringList paths = SelectedPaths();
    if (paths.isEmpty())
        return result;
    Ref<IStrings> files = Factory()->CreateStrings();
    for (const QString& path : paths)
        files->Add(path);
    const TFileImportTasks tasks = Factory()->GetDefaultImportTasks();
    // The work below borrows result, files and progress by reference, so it relies on
    // RunOffGuiThread returning after the work has ended.
    Ref<IProgressIndicator> progress = CreateProgressFormIndicator(
        this, QCoreApplication::translate("TBaseDirectoryBrowserForm", "Insert Files"), acNoErrors);
    // Reading tags and side files of many files must not freeze the windows.
    RunOffGuiThread([&] { InsertFilesEx(result.get(), 0, files.get(), tasks, progress.get()); });
    return result;
}

// Clears the durations before the new model makes the view ask again, so files are read afresh
// rather than answered from earlier content.
void TBaseDirectoryBrowserForm::Reload()
{
    fDurationCache->Clear();
    BuildModel();
}

Ref<ISXMLNode> TBaseDirectoryBrowserForm::SaveAsXML(ISXMLDocument* iDocument)
{
    Ref<ISXMLNode> element = TBaseVTBrowserForm::SaveAsXML(iDocument);
    element->SetAttribute(kDirectory, fDirectory);
    return element;
}

// iIndex just tells that a row was hit; what is inserted is the whole selection. With a.mp3 and
// b.mp3 selected, Enter on b.mp3 inserts both. The topmost selected path decides: if it is a
// folder, nothing is inserted.
void TBaseDirectoryBrowserForm::OnDoubleClick(const QModelIndex& iIndex)
{
    if (!iIndex.isValid())
        return;
    const QStringList paths = SelectedPaths();
    if (paths.isEmpty() || QFileInfo(paths.first()).isDir())
        return;
    InsertSelection(ipAuto);
}

QString TBaseDirectoryBrowserForm::AskFolder(IInstanceData* iInstance)
{
    const QString title = QCoreApplication::translate("TBaseDirectoryBrowserForm", "Add Folder");
    const QString start = GetDefaultDialogDirectory(iInstance, ddAddDirectoryBrowser);
    QString folder;
    // A set asker replaces the dialog, and its false return counts as a cancel even if it has
    // written to folder.
    if (FolderAsker())
        return FolderAsker()(title, start, folder) ? folder : QString();
    // Widgets need a QApplication; under a plain QCoreApplication the dialog cannot be made, so
    // this ends like a cancel.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return {};
    return QFileDialog::getExistingDirectory(nullptr, title, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

// ---------------------------------------------------------------------------------------------
// The folder list

TDirectoryBrowserForm::TDirectoryBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                             const QString& iCustomCaption)
    : TDirectoryBrowserForm(iInstance, iSkinManager, QString(), iCustomCaption)
{
}

TDirectoryBrowserForm::TDirectoryBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, ISXMLNode* iXML)
    : TBaseDirectoryBrowserForm(iInstance, iSkinManager, QString(), QString(), iXML, true)
{
    DoConfigureTree();
}

TDirectoryBrowserForm::TDirectoryBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                             const QString& iDirectory, const QString& iCustomCaption)
    : TBaseDirectoryBrowserForm(iInstance, iSkinManager, iDirectory, iCustomCaption, nullptr, true)
{
    DoConfigureTree();
}

TDirectoryBrowserForm* TDirectoryBrowserForm::CreateInteractive(IInstanceData* iInstance, TSkinManager* iSkinManager)
{
    const QString folder = AskFolder(iInstance);
    return folder.isEmpty() ? nullptr : new TDirectoryBrowserForm(iInstance, iSkinManager, folder, QString());
}

// Turns the tree view into a plain two-column list. The header calls for columns 0 and 1 need
// those sections to exist, so the filter model must already be set on the view.
void TDirectoryBrowserForm::DoConfigureTree()
{
    QTreeView* tree = Tree();
    tree->setRootIsDecorated(false);
    tree->setIndentation(0);
    tree->setItemsExpandable(false);
    tree->setAutoScroll(true);
    tree->setUniformRowHeights(true);
    QHeaderView* header = tree->header();
    header->setFixedHeight(17);
    header->setSectionsMovable(true);
    header->setSortIndicatorShown(true);
    // Turned off so that the name in column 0 takes the spare width; otherwise the duration, being
    // last, would be stretched.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Interactive);
    header->resizeSection(1, 54);
    // While the column is hidden its cells are not painted, so painting asks the cache for no
    // durations.
    header->setSectionHidden(1, !Options().Contains(boFileDuration));
    ApplyColumnSettings();
}

// ---------------------------------------------------------------------------------------------
// The folder tree

TDirectoryTreeBrowserForm::TDirectoryTreeBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                                     const QString& iCustomCaption)
    : TDirectoryTreeBrowserForm(iInstance, iSkinManager, QString(), iCustomCaption)
{
}

TDirectoryTreeBrowserForm::TDirectoryTreeBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                                     ISXMLNode* iXML)
    : TBaseDirectoryBrowserForm(iInstance, iSkinManager, QString(), QString(), iXML, false)
{
    DoConfigureTree();
}

TDirectoryTreeBrowserForm::TDirectoryTreeBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                                     const QString& iDirectory, const QString& iCustomCaption)
    : TBaseDirectoryBrowserForm(iInstance, iSkinManager, iDirectory, iCustomCaption, nullptr, false)
{
    DoConfigureTree();
}

TDirectoryTreeBrowserForm* TDirectoryTreeBrowserForm::CreateInteractive(IInstanceData* iInstance,
                                                                        TSkinManager* iSkinManager)
{
    const QString folder = AskFolder(iInstance);
    return folder.isEmpty() ? nullptr : new TDirectoryTreeBrowserForm(iInstance, iSkinManager, folder, QString());
}

// Tells the tree from a list of the same folder: a caption of "Music" becomes "Music (Tree)".
QString TDirectoryTreeBrowserForm::GetHintCaption() const
{
    return QCoreApplication::translate("TDirectoryTreeBrowserForm", "%1 (Tree)").arg(GetCaption());
}

// The filter leaves this view one column, so no call here may address column 1, and the header has
// no second column to offer for sorting.
void TDirectoryTreeBrowserForm::DoConfigureTree()
{
    QTreeView* tree = Tree();
    tree->setRootIsDecorated(true);
    tree->setItemsExpandable(true);
    tree->setExpandsOnDoubleClick(true);
    tree->setUniformRowHeights(true);
    tree->header()->setFixedHeight(17);
    tree->header()->setVisible(false);
    ApplyColumnSettings();
}

// ---------------------------------------------------------------------------------------------
// Registration

TDirectoryBrowserAdapter::TDirectoryBrowserAdapter(
    QString iClassID, QString iDescription, TBrowserClassMakers iMakers,
    std::function<TBaseBrowserForm*(IInstanceData*, TSkinManager*, const QString&)> iMakeForDirectory)
    : TBaseBrowserAdapter(std::move(iClassID), std::move(iDescription), std::move(iMakers)),
      fMakeForDirectory(std::move(iMakeForDirectory))
{
}

// Makes a panel for a given folder without asking the user; an adapter without a maker gives null.
TBaseBrowserForm* TDirectoryBrowserAdapter::CreateInstanceDirectory(IInstanceData* iInstance,
                                                                    TSkinManager* iSkinManager,
                                                                    const QString& iDirectory)
{
    return fMakeForDirectory ? fMakeForDirectory(iInstance, iSkinManager, iDirectory) : nullptr;
}

// Registers each adapter twice. Under IID_IBrowser it is listed for the Add menu, with a priority
// taken from its class ID; under its own key a caller reaches this one class directly, for
// CreateInstanceDirectory.
void RegisterDirectoryBrowserClasses(IFactory* iFactory)
{
    if (!iFactory)
        return;
    Ref<IFactoryClass> list(new TDirectoryBrowserAdapter(
        TDirectoryBrowserForm::ClassID(), TDirectoryBrowserForm::ClassDescription(),
        BrowserClassMakersFor<TDirectoryBrowserForm>(),
        [](IInstanceData* i, TSkinManager* s, const QString& d) -> TBaseBrowserForm* {
            return new TDirectoryBrowserForm(i, s, d, QString());
        }));
    Ref<IFactoryClass> tree(new TDirectoryBrowserAdapter(
        TDirectoryTreeBrowserForm::ClassID(), TDirectoryTreeBrowserForm::ClassDescription(),
        BrowserClassMakersFor<TDirectoryTreeBrowserForm>(),
        [](IInstanceData* i, TSkinManager* s, const QString& d) -> TBaseBrowserForm* {
            return new TDirectoryTreeBrowserForm(i, s, d, QString());
        }));
    iFactory->RegisterClass(IID_IBrowser, list.get(), BrowserClassPriority(TDirectoryBrowserForm::ClassID()));
    iFactory->RegisterClass(IID_IBrowser, tree.get(), BrowserClassPriority(TDirectoryTreeBrowserForm::ClassID()));
    iFactory->RegisterClass(kDirectoryBrowserClassKey, list.get(), 0);
    iFactory->RegisterClass(kDirectoryTreeBrowserClassKey, tree.get(), 0);
}
