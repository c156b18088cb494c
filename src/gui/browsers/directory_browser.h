#pragma once
// The folder panels: "Folder" (TDirectoryBrowserForm), the audio and playlist files of one
// folder in a flat list with an optional Duration column, and "Folder Tree"
// (TDirectoryTreeBrowserForm), the folder as a tree of subfolders and files. Both list folders
// and the files the factory accepts as audio or playlist files, read the folder in the
// background (the file-system model's own thread), follow changes unless the options say
// otherwise, search by typing, drag files out as file URLs (copy only) and insert the selection
// on a double click on a file. Durations are read by a worker (TFileDurationCache), never while
// painting. GUI thread.
#include "gui/browsers/base_browser.h"

#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QString>

#include <functional>
#include <memory>

class QFileSystemModel;
class QTreeView;
class TFileDurationCache;

// The file-system model seen through the panel's rules: folders (for the flat list only the
// folders on the way to the root, not those in it), the files iAccept takes, at most two
// columns (name and, for the list, "Duration" from the cache); copy-only drags. With no
// folder (one that does not exist) it shows nothing.
class TDirectoryFilterModel final : public QSortFilterProxyModel {
public:
    TDirectoryFilterModel(QObject* iParent, bool iFlatList, std::function<bool(const QString& iName)> iAccept);

    void SetDurationCache(TFileDurationCache* iCache) { fCache = iCache; }
    // The folder whose content the view shows (source index); invalid: nothing is shown.
    void SetRootSource(const QModelIndex& iRoot);
    QString FilePath(const QModelIndex& iIndex) const;
    bool IsDir(const QModelIndex& iIndex) const;
    // Repaints the Duration cell of the path (after the cache learnt it).
    void DurationReady(const QString& iPath);

    QVariant data(const QModelIndex& iIndex, int iRole) const override;
    QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::IgnoreAction; }

protected:
    bool filterAcceptsRow(int iSourceRow, const QModelIndex& iSourceParent) const override;
    bool filterAcceptsColumn(int iSourceColumn, const QModelIndex& iSourceParent) const override;
    bool lessThan(const QModelIndex& iLeft, const QModelIndex& iRight) const override;

private:
    QFileSystemModel* FileModel() const;

    bool fFlatList;
    std::function<bool(const QString&)> fAccept;
    TFileDurationCache* fCache = nullptr;
    QPersistentModelIndex fRootSource;
    bool fHasRoot = false;
};

// Asks for a folder: title, start folder, answer. False on Cancel.
using TFolderAsker = std::function<bool(const QString& iTitle, const QString& iStart, QString& oFolder)>;
// Tests answer the folder question; empty restores the folder dialog.
void SetFolderAsker(TFolderAsker iAsker);

class TBaseDirectoryBrowserForm : public TBaseVTBrowserForm {
public:
    // iXML, when given, supplies "Directory" (and the caption and column attributes).
    TBaseDirectoryBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, const QString& iDirectory,
                              const QString& iCustomCaption, ISXMLNode* iXML, bool iFlatList);
    ~TBaseDirectoryBrowserForm() override;

    QString Directory() const { return fDirectory; }
    // The custom caption, or the folder.
    QString GetCaption() const override;
    TBrowserImage GetImage() const override { return biDirectory; }
    // The selected files and folders, in view order, imported into a new playlist with the
    // factory's default import tasks, under an "Insert Files" progress window.
    Ref<IPlaylist> GetSelection() override;
    // Forgets the durations and reads the folder again.
    void Reload() override;
    // Adds "Directory".
    Ref<ISXMLNode> SaveAsXML(ISXMLDocument* iDocument) override;

    QTreeView* Tree() const { return fTree; }
    TDirectoryFilterModel* FilterModel() const { return fFilter; }
    TFileDurationCache* DurationCache() const { return fDurationCache.get(); }
    // The full paths of the selected rows in view order.
    QStringList SelectedPaths() const;

    // Asks for a folder ("Add Folder", starting in the default folder of ddAddDirectoryBrowser);
    // empty on Cancel.
    static QString AskFolder(IInstanceData* iInstance);

protected:
    // Builds the view for the folder (the subclass's columns and behaviour).
    virtual void DoConfigureTree() { }

private:
    void BuildModel();
    void OnDoubleClick(const QModelIndex& iIndex);

    QString fDirectory;
    bool fFlatList;
    QWidget* pnlTree = nullptr;
    QTreeView* fTree = nullptr;
    QFileSystemModel* fFileModel = nullptr;
    TDirectoryFilterModel* fFilter = nullptr;
    std::unique_ptr<TFileDurationCache> fDurationCache;
};

class TDirectoryBrowserForm final : public TBaseDirectoryBrowserForm {
public:
    TDirectoryBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, const QString& iCustomCaption);
    TDirectoryBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, ISXMLNode* iXML);
    TDirectoryBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, const QString& iDirectory,
                          const QString& iCustomCaption);

    static QString ClassID() { return QStringLiteral("DirectoryBrowser"); }
    static QString ClassDescription() { return QStringLiteral("Folder"); }
    static TDirectoryBrowserForm* CreateInteractive(IInstanceData* iInstance, TSkinManager* iSkinManager);
    QString GetClassID() const override { return ClassID(); }
    QString GetClassDescription() const override { return ClassDescription(); }

protected:
    void DoConfigureTree() override;
};

class TDirectoryTreeBrowserForm final : public TBaseDirectoryBrowserForm {
public:
    TDirectoryTreeBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, const QString& iCustomCaption);
    TDirectoryTreeBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, ISXMLNode* iXML);
    TDirectoryTreeBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, const QString& iDirectory,
                              const QString& iCustomCaption);

    static QString ClassID() { return QStringLiteral("DirectoryTreeBrowser"); }
    static QString ClassDescription() { return QStringLiteral("Folder Tree"); }
    static TDirectoryTreeBrowserForm* CreateInteractive(IInstanceData* iInstance, TSkinManager* iSkinManager);
    QString GetClassID() const override { return ClassID(); }
    QString GetClassDescription() const override { return ClassDescription(); }
    // "%s (Tree)".
    QString GetHintCaption() const override;

protected:
    void DoConfigureTree() override;
};

// The folder browsers' adapter: IBrowserClass and IDirectoryBrowserClass.
class TDirectoryBrowserAdapter final : public TBaseBrowserAdapter, public IDirectoryBrowserClass {
public:
    TDirectoryBrowserAdapter(QString iClassID, QString iDescription, TBrowserClassMakers iMakers,
                             std::function<TBaseBrowserForm*(IInstanceData*, TSkinManager*, const QString&)> iMakeForDirectory);
    TBaseBrowserForm* CreateInstanceDirectory(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                              const QString& iDirectory) override;

private:
    std::function<TBaseBrowserForm*(IInstanceData*, TSkinManager*, const QString&)> fMakeForDirectory;
};

// The folder list and the folder tree for IID_IBrowser (at their Add menu places), under their
// bare keys for favourite folders, and the three separators of the Add menu.
void RegisterDirectoryBrowserClasses(IFactory* iFactory);
