/*
 * Connects the browser host's playlist panels to the text playlist tree and implements the two
 * panels that use it. TTextBrowserTree translates the host's tree interface into calls on the
 * widget, and the installed maker creates one for a panel. Both panels hand a playlist to the base
 * constructor and then run Setup, which picks the columns and lets the preset override them. The
 * file panel fills a playlist of its own in Reload, while the recycle bin panel shows the
 * instance's bin directly and so has nothing to load.
 */
#include "gui/browsers/playlist_browsers.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/model/instance_data.h"
#include "classes/system/exception.h"
#include "classes/xml/sxml.h"
#include "gui/dialogs/dialogs.h"
#include "gui/skins/gui_log.h"
#include "gui/textree/text_playlist_tree.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlistio/storage/playlist_files.h"

#include <QtCore/QPointer>

using namespace Qt::Literals::StringLiterals;

namespace {

// The playlist panels' view of a text playlist tree.
class TTextBrowserTree final : public IBrowserPlaylistTree {
public:
    TTextBrowserTree(QWidget* iParent, const QString& iColumnSection, IInstanceData* iInstance)
        : fTree(new TTextPlaylistTreeView(iParent, iInstance, iColumnSection))
    { }
    // The tree is a child widget of the panel, which frees it.
    QTreeView* TreeView() override { return fTree.data(); }
    void SetTreeOptions(TBrowserTreeOptions iOptions) override
    {
        // The panel may already have destroyed the widget; fTree is then null and the call does
        // nothing, as in the other methods here.
        if (!fTree)
            return;
        // The set is built anew from iOptions on each call, so an option left out of iOptions is
        // not carried over from an earlier call.
        TTextPlaylistTreeViewOptions options;
        if (iOptions & BrowserTreeOption(btoDragSource))
            options.Include(poDragSource);
        if (iOptions & BrowserTreeOption(btoSorting))
            options.Include(poSorting);
        if (iOptions & BrowserTreeOption(btoEditItem))
            options.Include(poEditItem);
        if (iOptions & BrowserTreeOption(btoItemColorsBackground))
            options.Include(poItemColorsBackground);
        fTree->SetPlaylistOptions(options);
    }
    void ShowPlaylist(IPlaylist* iPlaylist) override
    {
        if (fTree)
            fTree->SetPlaylist(iPlaylist);
    }
    Ref<IPlaylist> GetSelectedItems() override
    {
        return fTree ? fTree->GetSelectionAsPlaylist(false) : Ref<IPlaylist>();
    }
    void SetOnNodeDoubleClick(std::function<void()> iHandler) override
    {
        if (fTree)
            fTree->OnNodeDblClick = std::move(iHandler);
    }

private:
    // A QPointer, not an owner: it turns null by itself when the parent widget deletes the tree.
    QPointer<TTextPlaylistTreeView> fTree;
};

// Called while the arguments of the base constructor are evaluated, so the exception ends the
// making of a panel before its base exists.
Ref<IPlaylist> NewPlaylist(IInstanceData* iInstance)
{
    IFactory* factory = FactoryOf(iInstance);
    if (!factory)
        throw Exception(u"The instance has no factory"_s);
    return factory->CreatePlaylist();
}

// Gives null for a null instance, for one that is not a TInstanceData and for a bin that is not an
// IPlaylist. The handler set in TRecycleBinBrowserForm::Setup allows for that null.
IPlaylist* RecycleBinOf(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return instance ? dynamic_cast<IPlaylist*>(instance->GetRecycleBin()) : nullptr;
}

QString FilenameOf(ISXMLNode* iXML) { return iXML ? iXML->GetAttribute(u"Filename"_s) : QString(); }

}  // namespace

void InstallTextPlaylistTreeForBrowsers()
{
    SetBrowserPlaylistTreeMaker([](QWidget* iParent, const QString& iColumnSection, IInstanceData* iInstance) {
        return std::unique_ptr<IBrowserPlaylistTree>(new TTextBrowserTree(iParent, iColumnSection, iInstance));
    });
}

void RegisterPlaylistBrowserClasses(IFactory* iFactory)
{
    const Ref<IFactoryClass> files = MakeBrowserAdapterFor<TPlaylistFileBrowserForm>();
    iFactory->RegisterClass(IID_IBrowser, files.get(), BrowserClassPriority(TPlaylistFileBrowserForm::ClassID()));
    const Ref<IFactoryClass> bin = MakeBrowserAdapterFor<TRecycleBinBrowserForm>();
    iFactory->RegisterClass(IID_IBrowser, bin.get(), BrowserClassPriority(TRecycleBinBrowserForm::ClassID()));
    // The same adapter object is registered a second time, so both interface IDs lead to one class
    // object.
    iFactory->RegisterClass(IID_IRecycleBinBrowser, bin.get(), 0);
}

// ---------------------------------------------------------------------------------------------
// Playlist file

TPlaylistFileBrowserForm::TPlaylistFileBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                                   const QString& iFilename, const QString& iCustomCaption)
    : TBasePlaylistBrowserForm(iInstance, iSkinManager, iCustomCaption, nullptr, NewPlaylist(iInstance).get(),
                               u"PlaylstFileBrowser"_s),
      fFilename(iFilename)
{
    // Setup has to wait for the body, because it loads fFilename and that member is initialised
    // after the base class. The virtual Reload it calls resolves to this class's version here,
    // even when a subclass is being constructed.
    Setup();
}

// Delegates with an empty file name, for which Reload returns at once and the list stays empty.
TPlaylistFileBrowserForm::TPlaylistFileBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                                   const QString& iCustomCaption)
    : TPlaylistFileBrowserForm(iInstance, iSkinManager, QString(), iCustomCaption)
{ }

TPlaylistFileBrowserForm::TPlaylistFileBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                                   ISXMLNode* iXML)
    : TBasePlaylistBrowserForm(iInstance, iSkinManager, QString(), iXML, NewPlaylist(iInstance).get(),
                               u"PlaylstFileBrowser"_s),
      fFilename(FilenameOf(iXML))
{
    Setup();
}

// The columns come first and the file last. If the tree is of another kind, the column step is
// skipped but the file is still loaded.
void TPlaylistFileBrowserForm::Setup()
{
    if (TTextPlaylistTreeView* tree = TextTree()) {
        tree->UseColumns({colNumber, colTitle, colArtist, colDuration});
        // The preset's columns go over the panel's own choice.
        ApplyColumnSettings();
    }
    Reload();
}

TTextPlaylistTreeView* TPlaylistFileBrowserForm::TextTree() const
{
    return Tree() ? dynamic_cast<TTextPlaylistTreeView*>(Tree()->TreeView()) : nullptr;
}

TPlaylistFileBrowserForm* TPlaylistFileBrowserForm::CreateInteractive(IInstanceData* iInstance,
                                                                      TSkinManager* iSkinManager,
                                                                      const TFileDialogAsker& iAsk)
{
    // iAsk, when given, stands in for the real dialog. An accepted answer without files counts as
    // Cancel, and of several files the first is taken.
    TFileDialogRequest request;
    request.Title = TranslateText("Open");
    request.Folder = GetDefaultDialogDirectory(iInstance, ddAddPlaylistBrowser);
    request.Filters = FileDialogNameFilters(GetPlaylistFileFilter(iInstance));
    TFileDialogAnswer answer;
    if (!(iAsk ? iAsk(request, answer) : ShowFileDialog(request, answer)) || answer.Files.isEmpty())
        return nullptr;
    return new TPlaylistFileBrowserForm(iInstance, iSkinManager, answer.Files.front(), QString());
}

void TPlaylistFileBrowserForm::Reload()
{
    // Without a file name or a list nothing changes, and the last error also keeps its value.
    if (fFilename.isEmpty() || !Playlist())
        return;
    IFactory* factory = FactoryOf(Instance());
    if (!factory)
        return;
    // The load fills a temporary playlist, so the list on screen is not touched from the worker
    // thread and changes in one step at the end.
    const Ref<IPlaylist> loaded = factory->CreateTemporaryPlaylist();
    fLastLoadError.clear();
    try {
        // The file may sit on a slow share: read on a worker while the windows go on.
        const QString filename = fFilename;
        // The lambda captures locals by reference, and Assign below reads the result; both rely on
        // this call returning only when the load has ended. The worker uses the copied name, not
        // the member.
        RunOffGuiThread([&] { LoadPlaylistFromFile(loaded.get(), filename); });
    } catch (const std::exception& e) {
        // Stored before the message is shown, so LastLoadError already answers while the message
        // is open.
        fLastLoadError = QString::fromUtf8(e.what());
        if (ISystemLog* log = Instance()->GetSystemLog())
            log->Log(lcError, u"Playlist browser: %1: %2"_s.arg(fFilename, fLastLoadError));
        ShowErrorMessage(fLastLoadError);
    }
    // The list takes what the temporary one holds, also after a failed load.
    Playlist()->Assign(loaded.get());
}

Ref<ISXMLNode> TPlaylistFileBrowserForm::SaveAsXML(ISXMLDocument* iDocument)
{
    Ref<ISXMLNode> element = TBasePlaylistBrowserForm::SaveAsXML(iDocument);
    // Writes the attribute that FilenameOf reads back when the panel is made from XML. A null
    // element from the base is passed on as it is.
    if (element)
        element->SetAttribute(u"Filename"_s, fFilename);
    return element;
}

// ---------------------------------------------------------------------------------------------
// Recycle bin

TRecycleBinBrowserForm::TRecycleBinBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                               const QString& iCustomCaption)
    : TBasePlaylistBrowserForm(iInstance, iSkinManager, iCustomCaption, nullptr, RecycleBinOf(iInstance),
                               u"RecycleBinBrowser"_s)
{
    Setup();
}

TRecycleBinBrowserForm::TRecycleBinBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, ISXMLNode* iXML)
    : TBasePlaylistBrowserForm(iInstance, iSkinManager, QString(), iXML, RecycleBinOf(iInstance),
                               u"RecycleBinBrowser"_s)
{
    Setup();
}

// Null when there is no tree or when the installed maker supplied another kind of view.
TTextPlaylistTreeView* TRecycleBinBrowserForm::TextTree() const
{
    return Tree() ? dynamic_cast<TTextPlaylistTreeView*>(Tree()->TreeView()) : nullptr;
}

void TRecycleBinBrowserForm::Setup()
{
    TTextPlaylistTreeView* tree = TextTree();
    if (!tree)
        return;
    // Removed items are copied out, never edited in the bin.
    tree->SetPlaylistOptions({poDragSource, poSorting, poItemColorsBackground});
    tree->UseColumns({colTime, colTitle});
    // Must follow UseColumns, or the panel's own two columns would replace those of the preset.
    ApplyColumnSettings();
    // The time an item had where it was removed, as the bin's metadata holds it.
    IPlaylist* bin = Playlist();
    // The handler captures the raw pointer and adds no reference, so the bin has to live as long
    // as the tree can call it. Without a bin or metadata it writes ttvNone over whatever value
    // came in.
    tree->OnGetTimeValue = [bin](IPlaylistItem* iItem, TDateTime& ioValue) {
        const Ref<IPlaylistItemMetadata> metadata = bin ? bin->GetMetadataOfItem(iItem) : Ref<IPlaylistItemMetadata>();
        ioValue = metadata ? metadata->GetStartTime(sttCalculated) : ttvNone;
    };
}
