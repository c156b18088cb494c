/*
 * Implements the browser window: a toolbar, an Add menu and a set of panels shown either as tabs
 * or as pages of a tool box. The base class owns the panels and handles presets, commands and
 * skin, while the two concrete hosts keep a page widget in step with the panel list, so that one
 * index serves both. Panels arrive through AddBrowser, from the menu, a preset or a favourite
 * folder, and their inserts are relayed to the host's own handler. Commands from the message queue
 * act on the host first and then on the active panel. Concrete hosts must clear their pages in
 * their own destructors, while their page widget still exists.
 */
#include "gui/browsers/browser_host.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_types.h"
#include "classes/xml/sxml.h"
#include "gui/browsers/base_browser.h"
#include "gui/browsers/directory_browser.h"
#include "gui/dialogs/dialogs.h"
#include "gui/icons/svg_cache.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "classes/texts/font_text.h"
#include "gui/skins/colour_config.h"
#include "gui/skins/skin_palette.h"
#include "playlist/playlist/playlist_intf.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QAction>
#include <QtGui/QCloseEvent>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolBox>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The root element and attribute of a preset file; SaveAsXML writes both, and LoadFromXML looks
// for the attribute.
const QString kBrowsers = u"Browsers"_s;
const QString kActivePage = u"ActivePage"_s;
// Caption and mask pairs separated by bars. The PresetFile prompt receives the text as it is, the
// Qt dialogs receive it through ToQtFilter.
const QString kPresetFilter = u"Browser Preset (*.qvb)|*.qvb|All Files|*.*"_s;

QString Tr(const char* iText) { return QCoreApplication::translate("TBaseBrowserHostForm", iText); }

// The remote controller is reached through TInstanceData, so a null instance or another
// implementation of the interface gives null.
IRemoteController* RemoteControllerOf(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return instance ? instance->GetRemoteController() : nullptr;
}

// The favourite folders: "Item0", "Item1", ... up to the first missing or empty one.
QStringList ReadHotDirs(IInstanceData* iInstance)
{
    QStringList result;
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    if (!config)
        return result;
    // There is no stored count, so the numbering must be free of gaps: with Item0, Item1 and Item3
    // present, the result holds two folders. A configuration error ends the list as an empty value
    // does, keeping what was read so far.
    for (int i = 0;; ++i) {
        QString value;
        try {
            value = config->ReadString(u"gui"_s, u"HotDirs"_s, u"Item%1"_s.arg(i), QString());
        } catch (const EConfigurationError&) {
            break;
        }
        if (value.isEmpty())
            break;
        result << value;
    }
    return result;
}

// "A|*.x|B|*.*" as a Qt file dialog filter "A (*.x);;B (*)".
QString ToQtFilter(const QString& iFilter)
{
    const QStringList parts = iFilter.split(u'|');
    QStringList result;
    // Takes the parts in pairs; a last caption without a mask is dropped. The preset filter above
    // becomes "Browser Preset (*.qvb);;All Files (*)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString caption = parts[i];
        // As a Qt wildcard, "*.*" asks for a dot in the name, so "All Files" would leave out names
        // without an extension.
        const QString mask = parts[i + 1] == u"*.*"_s ? u"*"_s : parts[i + 1];
        // A mask already written in the caption is cut off first, otherwise it would appear twice.
        result << (caption.contains(u'(') ? caption.left(caption.indexOf(u'(')).trimmed() : caption) + u" ("_s +
                      mask + u')';
    }
    return result.join(u";;"_s);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseBrowserHostForm

TBaseBrowserHostForm::TBaseBrowserHostForm(QWidget* iParent, IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseInstanceForm(iParent, iInstance, iSkinManager,
                        ReadBrowserOptions(iInstance).Contains(boSeparateWindow) ? Qt::Window
                        : iParent                                                ? Qt::Widget
                                                                                 : Qt::Window),
      fOptions(ReadBrowserOptions(iInstance))
{
    // The base class needs the window type before fOptions exists, which is why the initialiser
    // list reads the options twice. A host without a parent becomes a window whatever the options
    // say.
    setWindowTitle(Tr("Browser"));
    if (fOptions.Contains(boSeparateWindow) && fOptions.Contains(boAlwaysOnTop))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // A window of its own that nothing could bring back once closed offers no close box.
    if (fOptions.Contains(boSeparateWindow) && !fOptions.Contains(boToolbarButton)) {
        // The customise hint switches off the default title bar buttons, so the close button can
        // be left out. closeEvent tests the same option and refuses a close that arrives another
        // way.
        setWindowFlag(Qt::CustomizeWindowHint, true);
        setWindowFlag(Qt::WindowCloseButtonHint, false);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    tbMain = new QToolBar(this);
    tbMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tbMain->setIconSize(QSize(24, 24));
    layout->addWidget(tbMain);
    tbRefresh = tbMain->addAction(BrowserIcon(biDirectory), Tr("Refresh"));
    tbAdd = tbMain->addAction(QIcon(), Tr("Add"));
    tbClose = tbMain->addAction(QIcon(), Tr("Close"));
    // Splits a name at the backslash into folder and picture, so "icons8\reset" looks for "reset"
    // in "icons8". The first name the cache holds wins; if it has neither, the widget style
    // supplies the picture.
    auto icon = [this](const QString& iPreferred, const QString& iFallback, QStyle::StandardPixmap iStandard) {
        TSVGCache& cache = TSVGCache::Global();
        for (const QString& name : {iPreferred, iFallback}) {
            const int slash = name.indexOf(u'\\');
            if (cache.Contains(name.left(slash), name.mid(slash + 1)))
                return QIcon(QPixmap::fromImage(cache.GetSVG(name.left(slash), name.mid(slash + 1), false, 24)));
        }
        return style()->standardIcon(iStandard);
    };
    tbRefresh->setIcon(icon(u"icons8\\reset"_s, u"general\\refresh"_s, QStyle::SP_BrowserReload));
    tbAdd->setIcon(icon(u"icons8\\plus"_s, u"general\\plus"_s, QStyle::SP_FileDialogNewFolder));
    tbClose->setIcon(icon(u"icons8\\close-window"_s, u"general\\close"_s, QStyle::SP_DialogCloseButton));

    mnuAdd = new QMenu(this);
    tbAdd->setMenu(mnuAdd);
    // Add has no action of its own, so a click anywhere on the button opens the menu at once.
    if (auto* button = qobject_cast<QToolButton*>(tbMain->widgetForAction(tbAdd)))
        button->setPopupMode(QToolButton::InstantPopup);
    // The same values ApplySkin assumes for keys missing from the skin, so the toolbar has its
    // normal size before a skin is applied.
    SizeToolbarButtons(false, true);
    QObject::connect(tbRefresh, &QAction::triggered, this, [this] { GuiGuarded("browser refresh", [this] { ReloadActive(); }); });
    QObject::connect(tbClose, &QAction::triggered, this, [this] { GuiGuarded("browser close", [this] { CloseActive(); }); });

    // The concrete hosts put their page widget into this panel's layout from their own
    // constructors, so panel and layout must both exist by the end of this one.
    pnlMain = new QWidget(this);
    auto* mainLayout = new QVBoxLayout(pnlMain);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pnlMain, 1);

    // The concrete hosts open this menu. Rename works on the active page, whatever was clicked, so
    // a host that wants the clicked page renamed must activate it first.
    mnuHeader = new QMenu(this);
    miRename = mnuHeader->addAction(Tr("Rename"));
    QObject::connect(miRename, &QAction::triggered, this,
                     [this] { GuiGuarded("browser rename", [this] { RenameActiveBrowser(); }); });

    // Folders and classes are read before BuildAddMenu, which makes one entry for each of them.
    // Without a factory the class list stays empty and the menu still offers folders and presets.
    fHotDirs = ReadHotDirs(iInstance);
    if (IFactory* factory = FactoryOf(iInstance))
        fBrowserClasses = factory->GetClasses(IID_IBrowser);
    BuildAddMenu();

    // The flag records that observing really began, so the destructor ends just what was started
    // here.
    if (IRemoteController* remote = RemoteControllerOf(iInstance); remote && MessageQueue()) {
        MessageQueue()->BeginObserve(remote);
        fObservingRemote = true;
    }
}

TBaseBrowserHostForm::~TBaseBrowserHostForm()
{
    if (fObservingRemote)
        if (IRemoteController* remote = RemoteControllerOf(Instance()))
            MessageQueue()->EndObserve(remote);
    // The concrete host has already cleared its pages; what is left goes with the list.
    fBrowsers.clear();
}

// The entries remember positions in fBrowserClasses and fHotDirs, not the objects, so a change to
// either list calls for building the menu again.
void TBaseBrowserHostForm::BuildAddMenu()
{
    mnuAdd->clear();
    for (int i = 0; i < fBrowserClasses.size(); ++i) {
        const Ref<IFactoryClass>& browserClass = fBrowserClasses[i];
        // Separator classes are registered among the panel classes to divide them into groups;
        // they become lines in the menu and get no handler.
        if (browserClass->GetClassID() == QLatin1String(kSeparatorClassID)) {
            mnuAdd->addSeparator();
            continue;
        }
        QAction* action = mnuAdd->addAction(browserClass->GetClassDescription());
        QObject::connect(action, &QAction::triggered, this,
                         [this, i] { GuiGuarded("browser add", [this, i] { AddBrowserOfClass(i); }); });
    }
    mnuAdd->addSeparator();
    for (int i = 0; i < fHotDirs.size(); ++i) {
        QString caption = fHotDirs[i];
        // In a menu text a single ampersand marks the shortcut letter, so it is doubled to be
        // shown. The leading plus is a mark for OpenHotDir and is removed from the caption only:
        // "+D:/R&B" reads "D:/R&B" in the menu, while fHotDirs keeps the plus.
        caption.replace(u"&"_s, u"&&"_s);
        if (caption.startsWith(u'+'))
            caption.remove(0, 1);
        QAction* action = mnuAdd->addAction(caption);
        QObject::connect(action, &QAction::triggered, this,
                         [this, i] { GuiGuarded("browser favourite folder", [this, i] { OpenHotDir(i); }); });
    }
    mnuAdd->addSeparator();
    auto add = [this](const QString& iCaption, void (TBaseBrowserHostForm::*iHandler)()) {
        QAction* action = mnuAdd->addAction(iCaption);
        QObject::connect(action, &QAction::triggered, this,
                         [this, iHandler] { GuiGuarded("browser preset", [this, iHandler] { (this->*iHandler)(); }); });
    };
    add(Tr("Load Preset..."), &TBaseBrowserHostForm::LoadPresetInteractive);
    add(Tr("Save Preset..."), &TBaseBrowserHostForm::SavePresetInteractive);
    mnuAdd->addSeparator();
    add(Tr("Load Default Preset"), &TBaseBrowserHostForm::LoadDefaultPreset);
    add(Tr("Save Default Preset"), &TBaseBrowserHostForm::SaveDefaultPresetInteractive);
}

// Accepts any number, including the -1 that the page widgets report when they are empty, so
// callers can write GetBrowser(GetIndex()) and test the result once.
TBaseBrowserForm* TBaseBrowserHostForm::GetBrowser(int iIndex) const
{
    return iIndex >= 0 && iIndex < GetCount() ? fBrowsers[std::size_t(iIndex)].get() : nullptr;
}

// DeleteBrowser is virtual, so the concrete host removes its page along with the panel. The loop
// ends because each call takes one panel off the front.
void TBaseBrowserHostForm::Clear()
{
    while (GetCount() > 0)
        DeleteBrowser(0);
}

// Puts the form into the list that later destroys it, so the caller must not delete it. The
// concrete hosts call this last, after adding their page.
void TBaseBrowserHostForm::AddBrowser(TBaseBrowserForm* iForm)
{
    if (!iForm)
        return;
    // Relays a panel's insert with the host as sender in place of the panel. fOnInsert is looked
    // up when the insert happens, so a handler set after the panel was added is used too.
    iForm->SetOnInsert([this](QObject*, IPlaylist* iItems, TInsertPosition iPosition) {
        if (fOnInsert)
            fOnInsert(this, iItems, iPosition);
    });
    fBrowsers.emplace_back(iForm);
}

void TBaseBrowserHostForm::DeleteBrowser(int iIndex)
{
    if (iIndex < 0 || iIndex >= GetCount())
        return;
    // Erasing the entry destroys the panel. The concrete hosts have to take the widget out of
    // their page control before they call this.
    fBrowsers.erase(fBrowsers.begin() + iIndex);
}

Ref<ISXMLNode> TBaseBrowserHostForm::SaveAsXML(ISXMLDocument* iDocument)
{
    Ref<ISXMLNode> root = iDocument->CreateElement(kBrowsers);
    // The active page is stored as its position among the panels, which are appended below in the
    // same order. With no page open the attribute is left out.
    const int active = GetIndex();
    if (active >= 0)
        root->SetAttribute(kActivePage, QString::number(active));
    for (const auto& browser : fBrowsers)
        root->AppendChild(browser->SaveAsXML(iDocument).get());
    return root;
}

void TBaseBrowserHostForm::LoadFromXML(ISXMLNode* iXML)
{
    // The present panels go even when no element is given, so loading replaces the set and does
    // not add to it.
    Clear();
    if (!iXML)
        return;
    Ref<ISXMLNodeList> children = iXML->GetChildNodes();
    for (int i = 0; i < children->GetCount(); ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        if (!child || child->IsTextElement())
            continue;
        const QString name = child->GetNodeName();
        // The element name is the class ID that the panel's SaveAsXML used. An element no
        // registered class answers to is passed over, and the remaining panels still load.
        for (const Ref<IFactoryClass>& browserClass : fBrowserClasses) {
            if (browserClass->GetClassID() != name)
                continue;
            if (Ref<IBrowserClass> maker = QueryRef<IBrowserClass>(browserClass))
                AddBrowser(maker->CreateInstanceXML(Instance(), SkinManager(), child.get()));
            break;
        }
    }
    // ok stays false when the attribute is missing or is not a number, and the page is then left
    // alone. This has to follow the loop, because adding a panel makes it the active one.
    bool ok = false;
    const int active = iXML->HasAttribute(kActivePage) ? iXML->GetAttribute(kActivePage).toInt(&ok) : -1;
    if (ok && active >= 0 && active < GetCount())
        SetIndex(active);
}

void TBaseBrowserHostForm::LoadFromFile(const QString& iFilename)
{
    // The document is read before LoadFromXML clears the host, so an exception while reading
    // leaves the open panels in place.
    Ref<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
    LoadFromXML(document->GetDocumentElement().get());
}

void TBaseBrowserHostForm::SaveToFile(const QString& iFilename)
{
    Ref<ISXMLDocument> document = CreateXMLDoc();
    document->SetDocumentElement(SaveAsXML(document.get()).get());
    document->SaveToFile(iFilename, true);
}

// The folder gets a slash only if it lacks one. Without TInstanceData, or with an empty folder,
// the bare name "default.qvb" remains, which is relative to the working directory.
QString TBaseBrowserHostForm::DefaultPresetFile() const
{
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    QString folder = instance ? instance->GetConfigFolder() : QString();
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    return folder + u"default.qvb"_s;
}

// An existing file replaces the open panels. Without one, the recycle bin panel is the fallback,
// and just for an empty host, so panels already open are kept.
void TBaseBrowserHostForm::LoadDefaultPreset()
{
    const QString file = DefaultPresetFile();
    if (QFileInfo::exists(file))
        LoadFromFile(file);
    else if (GetCount() == 0)
        AddRecycleBinBrowser();
}

void TBaseBrowserHostForm::AddRecycleBinBrowser()
{
    IFactory* factory = FactoryOf(Instance());
    if (!factory)
        return;
    const QList<Ref<IFactoryClass>> classes = factory->GetClasses(IID_IRecycleBinBrowser);
    if (classes.isEmpty())
        return;
    // A panel of any recycle bin class already open counts as present, not merely one of the first
    // class, which is the one created below.
    for (const Ref<IFactoryClass>& recycleClass : classes)
        for (const auto& browser : fBrowsers)
            if (recycleClass->GetClassID() == browser->GetClassID())
                return;
    if (Ref<IBrowserClass> maker = QueryRef<IBrowserClass>(classes.first()))
        AddBrowser(maker->CreateInstanceDefault(Instance(), SkinManager()));
}

// The interactive maker may ask the operator something first, and it can return null, in which
// case the host stays as it was.
void TBaseBrowserHostForm::AddBrowserOfClass(int iClassIndex)
{
    if (iClassIndex < 0 || iClassIndex >= fBrowserClasses.size())
        return;
    if (Ref<IBrowserClass> maker = QueryRef<IBrowserClass>(fBrowserClasses[iClassIndex]))
        if (TBaseBrowserForm* form = maker->CreateInstanceInteractive(Instance(), SkinManager()))
            AddBrowser(form);
}

void TBaseBrowserHostForm::OpenHotDir(int iIndex)
{
    if (iIndex < 0 || iIndex >= fHotDirs.size())
        return;
    QString path = fHotDirs[iIndex];
    // A leading plus chooses the folder tree in place of the plain folder list: "+D:/Music" opens
    // the tree class on "D:/Music". The mark is removed because the class expects a bare path.
    QUuid key = kDirectoryBrowserClassKey;
    if (path.startsWith(u'+')) {
        key = kDirectoryTreeBrowserClassKey;
        path.remove(0, 1);
    }
    TBaseBrowserForm* form = nullptr;
    if (IFactory* factory = FactoryOf(Instance())) {
        const QList<Ref<IFactoryClass>> classes = factory->GetClasses(key);
        if (!classes.isEmpty())
            if (Ref<IDirectoryBrowserClass> maker = QueryRef<IDirectoryBrowserClass>(classes.first()))
                form = maker->CreateInstanceDirectory(Instance(), SkinManager(), path);
    }
    // No factory, no registered class, a class without the directory interface and a maker that
    // returned null all end here with form still null and get the same message.
    if (!form)
        throw EBrowserHostError(u"No directory browser class found."_s);
    AddBrowser(form);
}

void TBaseBrowserHostForm::RenameActiveBrowser()
{
    const int index = GetIndex();
    TBaseBrowserForm* browser = GetBrowser(index);
    if (!browser)
        return;
    // The prompt starts from the custom caption, not the one displayed. A panel using its default
    // therefore shows a blank field, and confirming that keeps the default.
    QString value = browser->GetCustomCaption();
    const QString title = Tr("Rename browser");
    const QString prompt = Tr("Enter new name (blank=default):");
    bool ok = false;
    // A prompt that has been set takes the place of the dialog and edits value directly. With
    // neither a prompt nor interactive dialogs, ok stays false and nothing is renamed.
    if (fPrompts.InputText) {
        ok = fPrompts.InputText(title, prompt, value);
    } else if (DialogsAreInteractive()) {
        value = QInputDialog::getText(this, title, prompt, QLineEdit::Normal, value, &ok);
    }
    if (!ok)
        return;
    browser->SetCustomCaption(value);
    // SetCustomCaption merely stores the text; the tab or page title and its tooltip change here.
    UpdateBrowserCaption(index);
}

void TBaseBrowserHostForm::LoadPresetInteractive()
{
    QString file;
    if (fPrompts.PresetFile)
        file = fPrompts.PresetFile(Tr("Load Preset..."), kPresetFilter, false);
    else if (DialogsAreInteractive())
        file = QFileDialog::getOpenFileName(this, Tr("Load Preset..."), QString(), ToQtFilter(kPresetFilter));
    // An empty name covers a cancelled dialog as well as a run without interactive dialogs; the
    // open panels are then kept.
    if (!file.isEmpty())
        LoadFromFile(file);
}

void TBaseBrowserHostForm::SavePresetInteractive()
{
    QString file;
    if (fPrompts.PresetFile) {
        file = fPrompts.PresetFile(Tr("Save Preset..."), kPresetFilter, true);
    } else if (DialogsAreInteractive()) {
        // A dialog object is used because Qt's ready-made save function has no way to set a
        // default suffix.
        QFileDialog dialog(this, Tr("Save Preset..."), QString(), ToQtFilter(kPresetFilter));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(u"qvb"_s);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            file = dialog.selectedFiles().first();
    }
    if (file.isEmpty())
        return;
    // Covers names from the PresetFile prompt, which bypass the dialog's default suffix: "evening"
    // becomes "evening.qvb", while "evening.xml" stays as given.
    if (QFileInfo(file).suffix().isEmpty())
        file += u".qvb"_s;
    SaveToFile(file);
}

void TBaseBrowserHostForm::SaveDefaultPresetInteractive()
{
    const QString question = Tr("Save current browsers as default preset?");
    // The file may already exist and is then replaced, hence the question; a prompt that has been
    // set answers it in place of the standard dialog.
    const bool yes = fPrompts.ConfirmYesNo ? fPrompts.ConfirmYesNo(question) : ConfirmYesNo(question, false);
    if (yes)
        SaveToFile(DefaultPresetFile());
}

void TBaseBrowserHostForm::ReloadActive()
{
    if (TBaseBrowserForm* browser = GetBrowser(GetIndex()))
        browser->Reload();
}

void TBaseBrowserHostForm::CloseActive()
{
    const int index = GetIndex();
    if (index >= 0)
        DeleteBrowser(index);
}

// The result tells whether the text named a browser command, not whether the command had an
// effect: with no panel open, a cursor command still gives true.
bool TBaseBrowserHostForm::ExecuteCommandText(const QString& iText)
{
    const std::optional<TBrowserCommand> command = BrowserCommandFromExecuteText(iText);
    if (!command)
        return false;
    ExecuteBrowserCommand(*command);
    return true;
}

void TBaseBrowserHostForm::ExecuteBrowserCommand(TBrowserCommand iCommand)
{
    // The host goes first, and the active panel is looked up afterwards. After a page change it is
    // therefore the newly shown panel that receives the command.
    HandleBrowserCommand(iCommand);
    if (TBaseBrowserForm* browser = GetBrowser(GetIndex()))
        browser->ExecuteBrowserCommand(iCommand);
}

// Reload and page changes are finished inside the switch. The insert commands choose a position
// and go on to the common code below it; any other command returns, so position has a value
// whenever that code is reached.
void TBaseBrowserHostForm::HandleBrowserCommand(TBrowserCommand iCommand)
{
    TInsertPosition position;
    switch (iCommand) {
    case bcReload:
        ReloadActive();
        return;
    case bcPrevious:
        StepPage(-1);
        return;
    case bcNext:
        StepPage(1);
        return;
    case bcInsert:
        position = ipAuto;
        break;
    case bcInsertCursor:
        position = ipCursor;
        break;
    case bcInsertNext:
        position = ipNext;
        break;
    case bcInsertTop:
        position = ipTop;
        break;
    case bcInsertBottom:
        position = ipBottom;
        break;
    default:
        return;
    }
    TBaseBrowserForm* browser = GetBrowser(GetIndex());
    if (!browser)
        return;
    // Asks the panel for its selection and calls the host's handler directly, which gives the same
    // sender and kind of list as the relay set up in AddBrowser. An empty selection is not
    // reported.
    Ref<IPlaylist> selection = browser->GetSelection();
    if (selection && selection->GetCount() > 0 && fOnInsert)
        fOnInsert(this, selection.get(), position);
}

// Steps around the ends: with three pages, forward from 2 gives 0 and back from 0 gives 2. With no
// active page (-1), forward picks the first and back the last.
void TBaseBrowserHostForm::StepPage(int iDelta)
{
    const int count = GetCount();
    if (count == 0)
        return;
    const int index = GetIndex();
    if (iDelta < 0)
        SetIndex(index <= 0 ? count - 1 : index - 1);
    else
        SetIndex(index < 0 || index >= count - 1 ? 0 : index + 1);
}

QIcon TBaseBrowserHostForm::BrowserIcon(TBrowserImage iImage) const
{
    TSVGCache& cache = TSVGCache::Global();
    // Tab and page icons are drawn at 16 pixels, the toolbar's at 24.
    const QString name = BrowserImageKey(iImage);
    if (cache.Contains(u"browser"_s, name))
        return QIcon(QPixmap::fromImage(cache.GetSVG(u"browser"_s, name, false, 16)));
    // Without the site's icons, the style's pictures of the same things.
    switch (iImage) {
    case biRecycleBin:
        return style()->standardIcon(QStyle::SP_TrashIcon);
    case biDirectory:
        return style()->standardIcon(QStyle::SP_DirIcon);
    case biFile:
        return style()->standardIcon(QStyle::SP_FileIcon);
    case biClock:
        return style()->standardIcon(QStyle::SP_BrowserReload);
    case biDatabase:
        return style()->standardIcon(QStyle::SP_DriveHDIcon);
    case biSearch:
        return style()->standardIcon(QStyle::SP_FileDialogContentsView);
    }
    // Reached for an image value without a case above; the page then has no icon.
    return {};
}

void TBaseBrowserHostForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseInstanceForm::DoProcessMessage(iMessage);
    // The command text is the first data item. The result is dropped because execute messages may
    // carry texts that are no browser command, and those are passed over.
    if (iMessage.MessageType == MSG_EXECUTE && !iMessage.Data.isEmpty())
        ExecuteCommandText(iMessage.Data.at(0).toString());
}

void TBaseBrowserHostForm::ApplySkin()
{
    TSkinManager* skin = SkinManager();
    // Without a skin manager the toolbar keeps the look the constructor gave it.
    if (!skin)
        return;
    Ref<IConfigValues> browser = skin->GetSectionValues(u"Browser"_s);
    // From the application's palette as the mode now has it, not the form's own: a palette set
    // here once would keep the frame, toolbar texts and pages in the colours of the mode they
    // were first drawn in.
    QPalette palette = QApplication::palette();
    const QColor current = palette.color(QPalette::Window);
    const TColor window = skin->GetEffectiveColorFromString(browser->ReadString(u"WindowBackgroundColor"_s, QString()),
                                                            RGBToColor(current.red(), current.green(), current.blue()));
    palette.setColor(QPalette::Window, ToQColor(window));
    setPalette(palette);
    // A child widget does not paint its own background by default, so without this the window
    // colour just set might not show when the host is embedded.
    setAutoFillBackground(true);

    // Visibility and font are read from the toolbar's own section; the layout and button keys
    // below are looked up in that section and "Browser" together.
    Ref<IConfigValues> toolbar = skin->GetSectionValues(u"BrowserToolbar"_s);
    tbMain->setVisible(toolbar->ReadOnOff(u"Visible"_s, true));
    Ref<IConfigValues> merged = skin->GetSectionValuesEx({u"BrowserToolbar"_s, u"Browser"_s});
    const bool list = merged->ReadOnOff(u"List"_s, false);
    const bool captions = merged->ReadOnOff(u"Captions"_s, true);
    // Switching captions off outweighs the list setting. With captions on, list puts the text
    // beside the icon, otherwise it goes underneath.
    tbMain->setToolButtonStyle(!captions ? Qt::ToolButtonIconOnly
                               : list    ? Qt::ToolButtonTextBesideIcon
                                         : Qt::ToolButtonTextUnderIcon);
    tbAdd->setVisible(merged->ReadOnOff(u"ShowAdd"_s, true));
    tbRefresh->setVisible(merged->ReadOnOff(u"ShowRefresh"_s, true));
    tbClose->setVisible(merged->ReadOnOff(u"ShowClose"_s, true));

    TFont font;
    font.Name = tbMain->font().family();
    font.Size = tbMain->font().pointSize();
    const TFont before = font;
    toolbar->ReadFont(QString(), font);
    // The toolbar font is touched only if the skin changed a value. Points become pixels at 96 per
    // inch, so 12 gives 16, with 1 as the lower limit.
    if (!(font == before)) {
        QFont qfont = MakeFont(font.Name, 0, font.Style);
        qfont.setPixelSize(std::max(1, int(std::lround(std::abs(font.Size) * 96.0 / 72.0))));
        tbMain->setFont(qfont);
    }
    // Comes after button style and font, since buttons that size themselves take their size from
    // both.
    SizeToolbarButtons(merged->ReadOnOff(u"AutoSize"_s, false), captions);
}

// Runs at construction and again with every skin that is applied, so it must be able to undo the
// sizes of an earlier call.
void TBaseBrowserHostForm::SizeToolbarButtons(bool iAutoSize, bool iCaptions)
{
    for (QAction* action : {tbRefresh, tbAdd, tbClose}) {
        QWidget* button = tbMain->widgetForAction(action);
        if (!button)
            continue;
        // Buttons of 51 by 44 pixels unless they size themselves; without captions they are
        // as high as the Add button would make itself.
        button->setMinimumSize(0, 0);
        // A fixed size sets both minimum and maximum. Both limits are opened first, or a change
        // from captions to icons alone would leave the buttons at 51 by 44.
        button->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        if (!iAutoSize && iCaptions)
            button->setFixedSize(51, 44);
    }
}

void TBaseBrowserHostForm::closeEvent(QCloseEvent* iEvent)
{
    // Only a host the toolbar can bring back may be closed; closing hides it.
    if (!fOptions.Contains(boToolbarButton)) {
        // Covers closes that do not come from the close box, such as one from the keyboard or from
        // code.
        iEvent->ignore();
        return;
    }
    TBaseInstanceForm::closeEvent(iEvent);
    // The event is accepted whatever the base class decided. The window is hidden with its panels
    // kept, so showing it again brings them back as they were.
    iEvent->accept();
    hide();
}

// ---------------------------------------------------------------------------------------------
// The tabbed host

TOldBrowserHostForm::TOldBrowserHostForm(QWidget* iParent, IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseBrowserHostForm(iParent, iInstance, iSkinManager)
{
    pcMain = new QTabWidget(MainPanel());
    pcMain->setUsesScrollButtons(false);
    pcMain->tabBar()->setExpanding(false);
    pcMain->setDocumentMode(true);
    MainPanel()->layout()->addWidget(pcMain);
    pcMain->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu's Rename acts on the active page, so the tab under the pointer is activated first.
    // A click beside the tabs finds none (-1); the menu then opens for the page already active.
    QObject::connect(pcMain->tabBar(), &QWidget::customContextMenuRequested, this, [this](const QPoint& iPoint) {
        GuiGuarded("browser tab menu", [&] {
            const int tab = pcMain->tabBar()->tabAt(iPoint);
            if (tab >= 0)
                pcMain->setCurrentIndex(tab);
            HeaderMenu()->popup(pcMain->tabBar()->mapToGlobal(iPoint));
        });
    });
}

// Clearing happens here because DeleteBrowser is virtual: once this destructor has finished, the
// base class reaches its own version alone and the tabs are no longer removed one by one.
TOldBrowserHostForm::~TOldBrowserHostForm() { Clear(); }

int TOldBrowserHostForm::GetIndex() const { return pcMain->currentIndex(); }

void TOldBrowserHostForm::SetIndex(int iIndex) { pcMain->setCurrentIndex(iIndex); }

void TOldBrowserHostForm::AddBrowser(TBaseBrowserForm* iForm)
{
    if (!iForm)
        return;
    // The new tab goes to the end, as the panel does in the base list, and this keeps tab numbers
    // and panel numbers equal. The caption is copied at this moment; later changes need
    // UpdateBrowserCaption.
    const int tab = pcMain->addTab(iForm, BrowserIcon(iForm->GetImage()), iForm->GetCaption());
    pcMain->setTabToolTip(tab, iForm->GetHintCaption());
    iForm->show();
    pcMain->setCurrentIndex(tab);
    TBaseBrowserHostForm::AddBrowser(iForm);
}

void TOldBrowserHostForm::DeleteBrowser(int iIndex)
{
    if (iIndex < 0 || iIndex >= GetCount())
        return;
    // removeTab takes the page out without deleting it, and the base class then destroys the
    // panel. In the opposite order, destroying the panel would already drop its tab, and removeTab
    // would take out the one that moved into its place.
    pcMain->removeTab(iIndex);
    TBaseBrowserHostForm::DeleteBrowser(iIndex);
}

// An index without a panel is ignored, so callers need not check it.
void TOldBrowserHostForm::UpdateBrowserCaption(int iIndex)
{
    if (TBaseBrowserForm* browser = GetBrowser(iIndex)) {
        pcMain->setTabText(iIndex, browser->GetCaption());
        pcMain->setTabToolTip(iIndex, browser->GetHintCaption());
    }
}

QString TOldBrowserHostForm::PageCaption(int iIndex) const { return pcMain->tabText(iIndex); }

// ---------------------------------------------------------------------------------------------
// The page host

TNewBrowserHostForm::TNewBrowserHostForm(QWidget* iParent, IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseBrowserHostForm(iParent, iInstance, iSkinManager)
{
    fPane = new QToolBox(MainPanel());
    MainPanel()->layout()->setContentsMargins(2, 2, 2, 2);
    MainPanel()->layout()->addWidget(fPane);
    fPane->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(fPane, &QWidget::customContextMenuRequested, this, [this](const QPoint& iPoint) {
        GuiGuarded("browser page menu", [&] {
            // The menu opens for the active page wherever in the pane the click fell, and not at
            // all while the pane is empty.
            if (fPane->currentIndex() >= 0)
                HeaderMenu()->popup(fPane->mapToGlobal(iPoint));
        });
    });
}

// As in the tabbed host, the pages have to go while fPane exists and the virtual DeleteBrowser
// still reaches this class.
TNewBrowserHostForm::~TNewBrowserHostForm() { Clear(); }

int TNewBrowserHostForm::GetIndex() const { return fPane->currentIndex(); }

void TNewBrowserHostForm::SetIndex(int iIndex) { fPane->setCurrentIndex(iIndex); }

void TNewBrowserHostForm::AddBrowser(TBaseBrowserForm* iForm)
{
    if (!iForm)
        return;
    // Pages are appended, so a page has the same number as its panel in the base list;
    // DeleteBrowser and the caption update depend on that.
    const int page = fPane->addItem(iForm, BrowserIcon(iForm->GetImage()), iForm->GetCaption());
    fPane->setItemToolTip(page, iForm->GetHintCaption());
    iForm->show();
    fPane->setCurrentIndex(page);
    TBaseBrowserHostForm::AddBrowser(iForm);
}

void TNewBrowserHostForm::DeleteBrowser(int iIndex)
{
    if (iIndex < 0 || iIndex >= GetCount())
        return;
    // removeItem leaves the widget alive for the base class to destroy, so the page has to be
    // taken out first.
    fPane->removeItem(iIndex);
    TBaseBrowserHostForm::DeleteBrowser(iIndex);
    // Makes sure a page is active while any remain; with an index of -1, commands, Refresh and
    // Close would find no panel.
    if (fPane->count() > 0 && fPane->currentIndex() < 0)
        fPane->setCurrentIndex(0);
}

void TNewBrowserHostForm::UpdateBrowserCaption(int iIndex)
{
    if (TBaseBrowserForm* browser = GetBrowser(iIndex)) {
        fPane->setItemText(iIndex, browser->GetCaption());
        fPane->setItemToolTip(iIndex, browser->GetHintCaption());
    }
}

QString TNewBrowserHostForm::PageCaption(int iIndex) const { return fPane->itemText(iIndex); }

void TNewBrowserHostForm::ApplySkin()
{
    TBaseBrowserHostForm::ApplySkin();
    // Taken from the application, as in the base class: the form's own palette already holds the
    // skin's window colour.
    const QPalette palette = QApplication::palette();
    auto rgb = [](const QColor& c) { return RGBToColor(std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue())); };
    fPaneSkin = LoadNavPaneSkin(SkinManager(), rgb(palette.color(QPalette::Window)),
                                rgb(palette.color(QPalette::WindowText)));
    auto html = [](TColor c) { return ColorToHTML(c); };
    // A vertical run from From at the top to To at the bottom; equal ends give a plain colour.
    auto gradient = [&](const TNavPaneGradient& g) {
        return u"qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2)"_s.arg(html(g.From), html(g.To));
    };
    const TNavPaneSkin& k = fPaneSkin;
    // The open page is drawn in the Header colours. Its rule comes after the hover rule, so the
    // open page keeps that look under the pointer. The numbers in the text follow the order of the
    // arguments, and colours used in several places repeat their number.
    fPane->setStyleSheet(
        u"QToolBox { background: %1; border: 1px solid %2; }"
        u"QToolBox > QWidget { background: %1; }"
        u"QToolBox::tab { background: %3; color: %4; border: 1px solid %2; min-height: 24px; }"
        u"QToolBox::tab:hover { background: %5; color: %6; }"
        u"QToolBox::tab:selected { background: %7; color: %8; font-weight: bold; }"_s.arg(
            gradient(k.ToolPanel), html(k.Frame), gradient(k.Button), html(k.NavPanelFont), gradient(k.ButtonHot),
            html(k.NavPanelHotTrackFont), gradient(k.Header), html(k.HeaderFont)));
}

// Starts from a complete set of colours chosen by mode and then lets the skin's "Browser" section
// replace single ones, so a skin may name as few keys as it likes. Without a skin manager there is
// no section to read, and fixed colours together with the two given ones are returned.
TNavPaneSkin LoadNavPaneSkin(const TSkinManager* iSkinManager, TColor iWindow, TColor iWindowText)
{
    TNavPaneSkin k;
    auto both = [](TColor c) { return TNavPaneGradient {c, c}; };
    if (!iSkinManager) {
        // The look before any skin is applied.
        k.Button = {RGBToColor(0xFF, 0xFF, 0xFF), RGBToColor(0xBD, 0xBE, 0xBD)};
        k.ButtonHot = both(RGBToColor(0x84, 0xA6, 0xC6));
        k.ButtonSelected = both(RGBToColor(0xCE, 0xCE, 0xDE));
        k.Header = both(RGBToColor(0x84, 0x82, 0x84));
        k.ToolPanel = both(iWindow);
        k.Frame = RGBToColor(0x84, 0x84, 0x84);
        k.HeaderFont = iWindow;
        k.NavPanelFont = iWindowText;
        k.NavPanelHotTrackFont = iWindow;
        return k;
    }
    const TSkinManager& skin = *iSkinManager;
    auto inMode = [&](TSkinColor c, TSkinMode m) { return skin.GetEffectiveColorForMode(TColorConfig(c), m); };
    if (skin.GetMode() == smDark) {
        k.Button = both(inMode(scButtonInactiveBackground, smDark));
        k.ButtonSelected = both(inMode(scButtonActiveBackground, smDark));
        // A copy made before the skin's keys are read: a skin that sets ButtonSelectedColor does
        // not change the header with it and has to name HeaderColor as well.
        k.Header = k.ButtonSelected;
        k.Frame = RGBToColor(0x84, 0x84, 0x84);
        k.ButtonHot = both(RGBToColor(0x84, 0x82, 0xC6));
        k.ToolPanel = both(iWindow);
        // The header and a hovered tab are drawn on button colours, which are dark in this mode:
        // their captions take the light window text, not the (dark) window colour.
        k.HeaderFont = iWindowText;
        k.NavPanelHotTrackFont = iWindowText;
        k.NavPanelFont = iWindowText;
    } else {
        k.Button = both(inMode(scButtonInactiveBackground, smLight));
        k.ButtonSelected = both(inMode(scButtonActiveBackground, smLight));
        // Also copied before the keys are read, so in light mode a hovered tab follows the skin's
        // ButtonSelectedColor only if ButtonHotColor is given too.
        k.ButtonHot = k.ButtonSelected;
        k.Frame = skin.GetEffectiveColor(TColorConfig(pcGray3));
        k.Header = both(skin.GetEffectiveColor(TColorConfig(pcGray4)));
        k.ToolPanel = both(iWindow);
        k.HeaderFont = skin.GetEffectiveColor(TColorConfig(pcWhite));
        k.NavPanelFont = inMode(scButtonInactiveText, smLight);
        k.NavPanelHotTrackFont = k.NavPanelFont;
    }
    Ref<IConfigValues> section = skin.GetSectionValues(u"Browser"_s);
    // Each lookup takes the colour found so far along with the key's text, so the defaults above
    // and the results of earlier keys feed into later ones.
    auto read = [&](const char* iKey, TColor iCurrent) {
        return skin.GetEffectiveColorFromString(section->ReadString(QString::fromLatin1(iKey), QString()), iCurrent);
    };
    auto readBoth = [&](const char* iKey, TNavPaneGradient& ioGradient) {
        // Both ends read the same key, each with its own present colour, so two different ends are
        // not merged when the key is absent.
        ioGradient.From = read(iKey, ioGradient.From);
        ioGradient.To = read(iKey, ioGradient.To);
    };
    // Plain keys first, then the single ends, so that an end named on its own wins.
    readBoth("ButtonColor", k.Button);
    readBoth("ButtonHotColor", k.ButtonHot);
    readBoth("ButtonSelectedColor", k.ButtonSelected);
    readBoth("HeaderColor", k.Header);
    k.Frame = read("FrameColor", k.Frame);
    readBoth("ToolPanelColor", k.ToolPanel);
    // With ButtonColor red and ButtonColorTo blue, the plain key has made both ends red and the
    // second turns the lower one blue, giving red to blue. Read in the opposite order, the plain
    // key would overwrite the blue.
    k.Button.From = read("ButtonColorFrom", k.Button.From);
    k.Button.To = read("ButtonColorTo", k.Button.To);
    k.ButtonHot.From = read("ButtonHotColorFrom", k.ButtonHot.From);
    k.ButtonHot.To = read("ButtonHotColorTo", k.ButtonHot.To);
    k.ButtonSelected.From = read("ButtonSelectedColorFrom", k.ButtonSelected.From);
    k.ButtonSelected.To = read("ButtonSelectedColorTo", k.ButtonSelected.To);
    k.Header.From = read("HeaderColorFrom", k.Header.From);
    k.Header.To = read("HeaderColorTo", k.Header.To);
    k.ToolPanel.From = read("ToolPanelColorFrom", k.ToolPanel.From);
    k.ToolPanel.To = read("ToolPanelColorTo", k.ToolPanel.To);
    k.HeaderFont = read("HeaderFontColor", k.HeaderFont);
    k.NavPanelFont = read("NavPanelFontColor", k.NavPanelFont);
    k.NavPanelHotTrackFont = read("NavPanelHotTrackFontColor", k.NavPanelHotTrackFont);
    return k;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TBaseBrowserHostForm> CreateBrowserHost(QWidget* iParent, IInstanceData* iInstance,
                                                        TSkinManager* iSkinManager)
{
    // The option is read when the host is made, so changing it takes effect with the next host and
    // not in one already open.
    if (ReadBrowserOptions(iInstance).Contains(boOldStyle))
        return std::make_unique<TOldBrowserHostForm>(iParent, iInstance, iSkinManager);
    return std::make_unique<TNewBrowserHostForm>(iParent, iInstance, iSkinManager);
}

void RegisterBrowserClasses(IFactory* iFactory)
{
    if (!iFactory)
        return;
    RegisterDirectoryBrowserClasses(iFactory);
    // Registers three separators under the same class ID, each an object of its own with its own
    // priority, which gives them their separate places among the panel classes. The temporary
    // reference ends with the statement, so the factory has to hold its own.
    for (int i = 0; i < 3; ++i)
        iFactory->RegisterClass(IID_IBrowser, MakeBrowserSeparatorClass().get(), BrowserSeparatorPriority(i));
}
