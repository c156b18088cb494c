#include "gui/mainform/main_form.h"

#include "classes/files/file_tools.h"
#include "gui/caches/album_art_cache.h"
#include "playout/cartwall/cartwall_intf.h"

#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "app/remote/queue_wrappers.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "classes/model/instance_object.h"
#include "classes/model/update_object.h"
#include "classes/config/config_sets.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/system_info.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_queue.h"
#include "gui/auth/password_check_form.h"
#include "gui/browsers/browser_host.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/config/control_panel.h"
#include "gui/helperwin/base_helper_window.h"
#include "gui/prompts/prompts.h"
#include "app/factory/factory.h"
#include "gui/dialogs/dialogs.h"
#include "gui/grid/playback_grid.h"
#include "gui/gridedit/grid_editor.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "gui/mixeditor/mix_editor.h"
#include "gui/players/player_panel.h"
#include "gui/playstate/control_grid_state.h"
#include "gui/skins/gui_log.h"
#include "gui/toolbox/bounded_look.h"
#include "gui/toolbox/gui_tools.h"
#include "gui/toolwin/time_tool_window.h"
#include "gui/toolwin/tool_window_list.h"
#include "playlistio/formats/playlist_formats.h"
#include "playout/content/playlist_content.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>

#include <algorithm>
#include <QtGui/QAction>
#include <QtGui/QActionGroup>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace SendalonTypes;

namespace {

TInstanceData* Full(IInstanceData* iInstance) { return dynamic_cast<TInstanceData*>(iInstance); }

// Where a browser window of its own keeps its place.
const QString kBrowserSection = QStringLiteral("Browser");
// Where a cartwall window of its own keeps its place.
const QString kCartwallSection = QStringLiteral("Cartwall");

// "Engine not found" when playout was not started for the instance.
Ref<IPlayoutEngine> FindEngine(IInstanceData* iInstance)
{
    if (TInstanceData* instance = Full(iInstance)) {
        IModuleList* modules = instance->GetModules();
        for (int i = 0; modules && i < modules->GetCount(); ++i)
            if (auto module = QueryRef<IPlayoutModule>(modules->GetItem(i).get()))
                if (Ref<IPlayoutEngine> engine = module->GetEngine())
                    return engine;
    }
    throw Exception(QStringLiteral("Engine not found"));
}

ISystemLogEx* SystemLogOf(IInstanceData* iInstance) { return dynamic_cast<ISystemLogEx*>(iInstance->GetSystemLog()); }

// The status bar's log panel: the whole line stays its text (and tool tip), but the panel asks
// for no width of its own and draws what fits with "..." at the end, so a long message never
// widens the studio's window past the screen and pushes the clock off it.
class TElidedStatusLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return QSize(0, QLabel::sizeHint().height()); }
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(area, int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine,
                         fontMetrics().elidedText(DisplayedText(), Qt::ElideRight, area.width()));
    }

private:
    // One line: a message with line breaks shows them as blanks.
    QString DisplayedText() const
    {
        QString line = text();
        line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        return line;
    }
};

// Errors, warnings and information reach the status bar unless the station says otherwise.
TLogCategories ReadLogCategories(IConfiguration* iConfig)
{
    struct Key {
        TLogCategory Category;
        const char* Name;
        bool Default;
    };
    static constexpr Key kKeys[] = {{lcInfo, "Info", true},         {lcError, "Error", true},  {lcWarning, "Warning", true},
                                    {lcStatus, "Status", false},    {lcPlaylist, "Playlist", false},
                                    {lcDebug, "Debug", false},      {lcUnknown, "Unknown", false}};
    TLogCategories categories;
    for (const Key& key : kKeys)
        if (iConfig ? iConfig->ReadOnOff(QStringLiteral("gui"), QStringLiteral("LogStatusbar"), QString::fromLatin1(key.Name), key.Default)
                    : key.Default)
            categories.Include(key.Category);
    return categories;
}

}  // namespace

TMainForm::TMainForm(IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseInstanceForm(nullptr, iInstance, iSkinManager), fEngine(FindEngine(iInstance))
{
    IConfiguration* config = iInstance->GetConfig();
    fClockFormat = config ? config->ReadString(QStringLiteral("gui"), QStringLiteral("General"), QStringLiteral("ClockFormat"),
                                               QStringLiteral("tt"))
                          : QStringLiteral("tt");
    fLogCategories = ReadLogCategories(config);
    GuiGuarded("Album art cache", [&] {
        if (Ref<IInstanceFiles> files = QueryRef<IInstanceFiles>(iInstance))
            fAlbumArt = Create<TAlbumArtService>(iInstance, TAlbumArtService::DefaultFilename(files->GetRootFolder()));
    });
    const TMainFormOptions defaults {mfoRememberPosition, mfoStatusBar, mfoCloseConfirmation, mfoReduceRDPFlicker};
    fMainFormOptions = config ? TEnumSetConfig<TMainFormOptions>::FromConfig(config, QStringLiteral("gui"), QStringLiteral("MainWindow"),
                                                                             defaults, {}, {})
                              : defaults;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window's size is the operator's (or the saved placement's): what the children would
    // like (a long browser column, a wide toolbar) never makes it wider than that, nor than the
    // screen; they get the room there is.
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    fToolBar = new QToolBar(this);
    fToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // New, Open and Save get their menus once the playlists are known.
    const auto addMenuButton = [this](const QString& iName, const char* iCaption, QMenu*& oMenu) {
        oMenu = new QMenu(this);
        auto* button = new QToolButton(fToolBar);
        button->setText(TranslateText(iCaption));
        button->setMenu(oMenu);
        button->setPopupMode(QToolButton::InstantPopup);
        fToolBar->addWidget(button)->setObjectName(iName);
    };
    QAction* clear = fToolBar->addAction(TranslateText("New"));
    clear->setObjectName(QStringLiteral("New"));
    QObject::connect(clear, &QAction::triggered, this, [this] {
        if (!fPlaybackForms.empty())
            PlaylistFileCommand(0, pccNew);
    });
    addMenuButton(QStringLiteral("NewMenu"), "New", fNewMenu);
    addMenuButton(QStringLiteral("Open"), "Open", fOpenMenu);
    addMenuButton(QStringLiteral("Save"), "Save", fSaveMenu);
    fToolBar->addSeparator()->setObjectName(QStringLiteral("Separator0"));
    fEditAction = fToolBar->addAction(TranslateText("Edit"));
    fEditAction->setObjectName(QStringLiteral("Edit"));
    fEditAction->setEnabled(false);
    QObject::connect(fEditAction, &QAction::triggered, this, [this] { EditFocusedItem(); });
    fToolBar->addSeparator()->setObjectName(QStringLiteral("Separator1"));
    // Shown once the cartwall is known to exist.
    fCartwallAction = fToolBar->addAction(TranslateText("Cartwall"));
    fCartwallAction->setObjectName(QStringLiteral("Cartwall"));
    fCartwallAction->setCheckable(true);
    fCartwallAction->setVisible(false);
    QObject::connect(fCartwallAction, &QAction::triggered, this, [this] { GuiGuarded("Cartwall", [this] { ToggleCartwall(); }); });
    if (config)
        fMixEditorMode = TEnum<TMixEditorMode>::FromKey(
            config->ReadString(QStringLiteral("preferences"), QStringLiteral("MainForm"), QStringLiteral("MixEditorMode"),
                               TEnum<TMixEditorMode>::ToKey(memSelection)),
            memSelection, false);
    CreateMixEditorButton();
    // Shown, and checked while the browser is, once the host's options are known.
    fBrowserAction = fToolBar->addAction(TranslateText("Browser"));
    fBrowserAction->setObjectName(QStringLiteral("Browser"));
    fBrowserAction->setCheckable(true);
    fBrowserAction->setVisible(false);
    QObject::connect(fBrowserAction, &QAction::triggered, this, [this] {
        if (fBrowserShowHideControl)
            SetBrowserVisible(!fBrowserShowHideControl->isVisible());
    });
    fControlPanelAction = fToolBar->addAction(TranslateText("Control Panel"));
    fControlPanelAction->setObjectName(QStringLiteral("ControlPanel"));
    QObject::connect(fControlPanelAction, &QAction::triggered, this,
                     [this] { GuiGuarded("Control panel", [this] { ShowControlPanel(); }); });
    layout->addWidget(fToolBar);

    fToolsTop = new QWidget(this);
    (new QHBoxLayout(fToolsTop))->setContentsMargins(3, 3, 3, 0);
    fToolsTop->hide();
    layout->addWidget(fToolsTop);
    fMainArea = new QWidget(this);
    auto* mainLayout = new QVBoxLayout(fMainArea);
    mainLayout->setContentsMargins(3, 3, 3, 3);
    layout->addWidget(fMainArea, 1);
    fToolsBottom = new QWidget(this);
    (new QHBoxLayout(fToolsBottom))->setContentsMargins(3, 0, 3, 3);
    fToolsBottom->hide();
    layout->addWidget(fToolsBottom);

    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    fStatusLog = new TElidedStatusLabel(status);
    fStatusLog->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fStatusOnAir = new QLabel(status);
    fStatusClock = new QLabel(status);
    fStatusOnAir->setFixedWidth(70);
    fStatusOnAir->setAlignment(Qt::AlignCenter);
    fStatusClock->setFixedWidth(80);
    fStatusClock->setAlignment(Qt::AlignCenter);
    status->addWidget(fStatusLog, 1);
    status->addPermanentWidget(fStatusOnAir);
    status->addPermanentWidget(fStatusClock);
    layout->addWidget(status);
    fStatusBar = status;
    status->setVisible(fMainFormOptions.Contains(mfoStatusBar));

    if (TInstanceData* instance = Full(iInstance)) {
        MessageQueue()->BeginObserve(instance->GetObserveAdapter());
        MessageQueue()->BeginObserve(instance->GetRemoteController());
    }
    MessageQueue()->BeginObserve(SystemLogOf(iInstance));
    // The grids, players and remotes ask for the item dialog by broadcast.
    MessageQueue()->SubscribeToMessage(MSG_EDIT_PLAYLISTITEM);
    fBrowserInsertTarget = config ? config->ReadInteger(QStringLiteral("gui"), QStringLiteral("General"),
                                                        QStringLiteral("BrowserInsertTarget"), 0)
                                  : 0;
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        QObject::connect(application, &QApplication::focusChanged, this, [this](QWidget*, QWidget* iNow) {
            for (TPlaybackForm* form : fPlaybackForms)
                if (iNow && (iNow == form->Grid() || form->Grid()->isAncestorOf(iNow)))
                    fLastFocused = form;
        });
    fClock.setInterval(100);
    QObject::connect(&fClock, &QTimer::timeout, this, [this] {
        UpdateStatusBar();
        UpdateActions();
    });
    fClock.start();
    resize(1100, 720);
}

void TMainForm::CreateWindows()
{
    PrepareLayout();
    const int count = fEngine->GetPlaybackControlCount();
    for (int i = 0; i < count; ++i) {
        Ref<IPlaybackControl> control = fEngine->GetPlaybackControl(i);
        auto* form = new TPlaybackForm(fMainArea, control.get(), Instance(), SkinManager());
        form->OnPlaylistContentCommand = [this](TPlaybackForm* iForm, TPlaylistContentCommand iKind) {
            PlaylistFileCommand(iForm->Index(), iKind);
        };
        form->OnEditItem = [this](TPlaybackForm* iForm, IPlaylistItem* iItem) {
            GuiGuarded("Edit item", [&] { ShowItemProperties(iItem, iForm, false); });
        };
        form->OnMixEditor = [this](TPlaybackForm* iForm, TMixEditorMode iMode) {
            GuiGuarded("Mix editor", [&] { ShowMixEditor(iForm, iMode); });
        };
        form->SetCartwall(fEngine->GetCartwallControl().get());
        if (fAlbumArt)
            form->Grid()->SetAlbumArtExtractor(ServiceAlbumArtExtractor(fAlbumArt.get()));
        fPlaybackForms.push_back(form);
        PlacePlaylistWindow(i, form);
        form->show();
        fPlayers.emplace_back();
        for (int j = 0; j < control->GetPlayerCount(); ++j) {
            const Ref<IPlaylistPlayerControl> player = control->GetPlayer(j);
            if (!player)
                continue;
            auto* panel = new TOrdinaryPlayerForm(fMainArea, control.get(), player.get(), Instance(), SkinManager());
            panel->OnAppearanceChanged = [this] {
                if (fPlayersInitialized)
                    UpdatePlayerHeights();
            };
            // The player shares the playlist's lock: its item dialogs read and edit their item
            // through the window's edit queue, in order with the window's own edits.
            const QPointer<TPlaybackGridEditor> editor(form->Editor());
            panel->OnReadItem = [editor](std::function<void()> iRead, std::function<void()> iThen) {
                if (editor)
                    editor->Edits().Read(
                        "Player item", [read = std::move(iRead)](IPlaybackControl*) { read(); }, editor.data(),
                        std::move(iThen));
            };
            panel->OnItemDialog = [editor](TEditPlaylistItemForm* iDialog) {
                if (editor)
                    editor->AttachItemDialog(iDialog);
            };
            panel->OnEditPlayer = [editor](const char* iWhat, std::function<void()> iEdit, std::function<void()> iThen) {
                if (editor)
                    editor->Edits().Post(
                        iWhat, [edit = std::move(iEdit)](IPlaybackControl*) { edit(); }, editor.data(), std::move(iThen));
            };
            fPlayers.back().push_back(panel);
            PlacePlayer(i, int(fPlayers.back().size()) - 1, panel);
            panel->show();
        }
    }
    fPlayersInitialized = true;
    UpdatePlayerHeights();
    GuiGuarded("Cartwall", [this] { CreateCartwall(); });
    GuiGuarded("Browser", [this] { CreateBrowserHost(); });
    CreateFileMenus();
    GuiGuarded("Helper windows", [this] { CreateHelperWindowsMenu(); });
    if (TInstanceData* instance = Full(Instance()))
        fEditAction->setVisible(instance->UserCanPerformTask(utItemProperties));
    GuiGuarded("Screen objects", [this] { CreateScreenObjects(); });
    UpdateMainCaption();
    UpdateStatusBar();
}

void TMainForm::CreateCartwall()
{
    Ref<ICartwallControl> control = fEngine->GetCartwallControl();
    if (!control)
        return;
    IConfiguration* config = Instance()->GetConfig();
    fCartwallOwnWindow = config && config->ReadOnOff(QStringLiteral("gui"), QStringLiteral("Cartwall"), QStringLiteral("OwnWindow"), false);
    const TCartwallWindowOptions defaults {cwwoRememberPosition, cwwoAlwaysShowButton};
    fCartwallWindowOptions = config ? TEnumSetConfig<TCartwallWindowOptions>::FromConfig(config, QStringLiteral("gui"),
                                                                                       QStringLiteral("Cartwall"), defaults, {}, {})
                                    : defaults;
    // The controller lives on in the engine; the window only shows it and goes before the engine.
    if (fCartwallOwnWindow) {
        fCartwall = new TCartwallForm(this, true, control.get(), Instance(), SkinManager());
        if (fCartwallWindowOptions.Contains(cwwoAlwaysOnTop))
            fCartwall->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    } else {
        fCartwall = new TCartwallForm(fMainArea, false, control.get(), Instance(), SkinManager());
        PlaceCartwall(fCartwall);
    }
    fCartwallAction->setVisible(fCartwallWindowOptions.Contains(cwwoAlwaysShowButton));
}

void TMainForm::ToggleCartwall()
{
    if (!fCartwall)
        return;
    if (fCartwallOwnWindow) {
        fCartwall->setWindowState(fCartwall->windowState() & ~Qt::WindowMinimized);
        fCartwall->show();
        fCartwall->raise();
        fCartwall->activateWindow();
        return;
    }
    fCartwall->setVisible(fCartwall->isHidden());
    fCartwallAction->setChecked(!fCartwall->isHidden());
}

namespace {
// How long the close tries the cartwall's lock: it is taken for moments by every cart's report;
// longer only while a cart waits for its source.
constexpr std::uint32_t kCartwallLookMs = 1000;
}  // namespace

// Whether the players' view shows a player playing or fading out.
static bool SnapshotPlays(const TControlGridState* iState)
{
    for (int player = 0; iState && player < iState->GetPlayerCount(); ++player) {
        const TPlayerState state = iState->GetPlayer(player).State;
        if (state == psPlaying || state == psFading)
            return true;
    }
    return false;
}

bool TMainForm::PlaylistPlays(std::size_t iIndex) const
{
    // The control itself when its lock is free this moment (the view may still show a player
    // the operator has just stopped); the view when another thread holds it, never waiting.
    // A control without the shared lock (a test double) is read through the view too.
    TPlaybackForm* form = fPlaybackForms[iIndex];
    IPlaybackControl* control = form->PlaybackControl();
    if (dynamic_cast<TUpdateObject*>(control))
        if (const TBoundedLook look(control); look)
            return control->IsPlaying();
    return SnapshotPlays(form->GridState());
}

bool TMainForm::CartwallIdle() const
{
    const Ref<ICartwallControl> control(fCartwall ? fCartwall->CartwallControl() : nullptr);
    if (!control)
        return true;
    // The cartwall, its pages and their carts share one lock, which a cart keeps while its
    // source answers (a seek or a stop on a share that stopped answering may take for ever).
    // Tried off the GUI thread for a moment; a cartwall that does not come counts as playing,
    // so the operator is asked rather than the close held.
    bool idle = false;
    RunOffGuiThread([&] {
        if (const TBoundedLook look(control.get(), kCartwallLookMs); look)
            idle = control->GetActiveItemCount() == 0;
    });
    return idle;
}

void TMainForm::CreateHelperWindowsMenu()
{
    // Without a menu bar the menu hangs on a toolbar button of its own.
    fWindowsMenu = new QMenu(TranslateText("#Windows").remove(QLatin1Char('#')), this);
    fWindowsMenu->setObjectName(QStringLiteral("Windows"));
    auto* button = new QToolButton(fToolBar);
    button->setText(fWindowsMenu->title());
    button->setMenu(fWindowsMenu);
    button->setPopupMode(QToolButton::InstantPopup);
    fWindowsAction = fToolBar->addWidget(button);
    fWindowsAction->setObjectName(QStringLiteral("Windows"));
    fHelperAdapters = AvailableHelperWindows(FactoryOf(Instance()), Instance());
    fHelperWindows.resize(std::size_t(fHelperAdapters.size()));
    for (int i = 0; i < fHelperAdapters.size(); ++i) {
        QAction* entry = fWindowsMenu->addAction(fHelperAdapters[i]->GetClassDescription());
        entry->setObjectName(fHelperAdapters[i]->GetClassID());
        QObject::connect(entry, &QAction::triggered, this, [this, i] { GuiGuarded("Helper window", [&] { ShowHelperWindow(i); }); });
    }
    fWindowsAction->setVisible(!fHelperAdapters.isEmpty());
}

bool TMainForm::ShowControlPanel()
{
    // A cancelled sign-in leaves silently (ESilentAbort).
    RequireUserTask(Full(Instance()), utConfig);
    TControlPanelForm panel(this, LastActivePageGUID, Instance(), SkinManager());
    return panel.ShowModal();
}

TBaseHelperWindowForm* TMainForm::ShowHelperWindow(int iIndex)
{
    if (iIndex < 0 || iIndex >= fHelperAdapters.size())
        return nullptr;
    const Ref<IHelperFormAdapter>& adapter = fHelperAdapters[iIndex];
    bool allowed = false;
    GuiGuarded("Helper window", [&] {
        RequireUserTask(Full(Instance()), adapter->GetUserTask());
        allowed = true;
    });
    if (!allowed)
        return nullptr;
    std::unique_ptr<TBaseHelperWindowForm>& window = fHelperWindows[std::size_t(iIndex)];
    if (!window)
        window.reset(adapter->CreateForm(Instance(), SkinManager()));
    if (!window)
        return nullptr;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    return window.get();
}

void TMainForm::CreateBrowserHost()
{
    fBrowserHost = ::CreateBrowserHost(nullptr, Instance(), SkinManager());
    const TBrowserOptions options = fBrowserHost->Options();
    fBrowserShowHideControl = PlaceBrowser(fBrowserHost.get());
    // The panels hand copies, or items that stay theirs: the insert takes its own references
    // before the call returns.
    fBrowserHost->SetOnInsert([this](QObject*, IPlaylist* iItems, TInsertPosition iPosition) { BrowserInsert(iItems, iPosition); });
    if (!options.Contains(boSeparateWindow))
        fBrowserHost->show();
    fBrowserAction->setVisible(options.Contains(boToolbarButton));
    SetBrowserVisible(options.Contains(boVisibleAtStartup));
}

void TMainForm::SetBrowserVisible(bool iVisible)
{
    if (!fBrowserShowHideControl)
        return;
    fBrowserShowHideControl->setVisible(iVisible);
    fBrowserAction->setChecked(iVisible);
}

void TMainForm::CreateMixEditorButton()
{
    fMixEditorAction = fToolBar->addAction(TranslateText("Mix Editor"));
    fMixEditorAction->setObjectName(QStringLiteral("MixEditor"));
    fMixEditorAction->setCheckable(true);
    QObject::connect(fMixEditorAction, &QAction::triggered, this, [this] {
        if (TPlaybackForm* window = LastFocusedWindow())
            GuiGuarded("Mix editor", [&] { ShowMixEditor(window, fMixEditorMode); });
    });
    fMixEditorModeMenu = new QMenu(this);
    auto* group = new QActionGroup(fMixEditorModeMenu);
    for (int i = 0; i < EnumValueCount<TMixEditorMode>; ++i) {
        const auto mode = TMixEditorMode(i);
        QAction* entry = fMixEditorModeMenu->addAction(TEnum<TMixEditorMode>::ToCaption(mode));
        entry->setObjectName(TEnum<TMixEditorMode>::ToKey(mode));
        entry->setCheckable(true);
        group->addAction(entry);
        QObject::connect(entry, &QAction::triggered, this, [this, mode] { SetMixEditorMode(mode); });
    }
    QObject::connect(fMixEditorModeMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction* entry : fMixEditorModeMenu->actions())
            entry->setChecked(entry->objectName() == TEnum<TMixEditorMode>::ToKey(fMixEditorMode));
    });
    // The right mouse button on the Mix Editor button chooses the mode.
    if (QWidget* button = fToolBar->widgetForAction(fMixEditorAction)) {
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(button, &QWidget::customContextMenuRequested, this,
                         [this, button](const QPoint& iPos) { fMixEditorModeMenu->popup(button->mapToGlobal(iPos)); });
    }
}

void TMainForm::SetMixEditorMode(TMixEditorMode iMode)
{
    fMixEditorMode = iMode;
    if (IConfiguration* config = Instance()->GetConfig())
        config->WriteString(QStringLiteral("preferences"), QStringLiteral("MainForm"), QStringLiteral("MixEditorMode"),
                            TEnum<TMixEditorMode>::ToKey(iMode));
}

bool TMainForm::ShowMixEditor(TPlaybackForm* iWindow, TMixEditorMode iMode)
{
    // The items come through the window's edit queue once the control lets them be read (the
    // automation may hold it inside an open): at once when nothing waits, else a little later.
    return iWindow && iWindow->ReadMixEditorItems(iMode, [this, iMode](Ref<IPlaylist> iItems) {
        GuiGuarded("Mix editor", [&] {
            if (!fMixEditor) {
                // Its own top-level window; the main form frees it before the playlists go.
                fMixEditor = new TMixEditorForm(nullptr, Instance(), SkinManager());
                fMixEditor->SetCustomizedFlag(true);
            }
            fMixEditor->setWindowState(fMixEditor->windowState() & ~Qt::WindowMinimized);
            fMixEditor->show();
            fMixEditor->SetPlaylist(iItems.get());
            if (iMode != memSelection)
                fMixEditor->ZoomToFirstMixPoint();
            fMixEditor->raise();
        });
    });
}

void TMainForm::CreateScreenObjects()
{
    fScreenObjects = std::make_unique<TToolWindowList>(Instance(), SkinManager());
    fScreenObjects->Load(Instance()->GetConfig());
    std::vector<const IGridPlaybackState*> states;
    for (TPlaybackForm* form : fPlaybackForms)
        states.push_back(form->GridState());
    for (int i = 0; i < fScreenObjects->Count(); ++i) {
        TBaseToolWindowForm* form = fScreenObjects->Form(i);
        if (!form || !fScreenObjects->Enabled(i))
            continue;
        if (auto* countdown = dynamic_cast<TPlayerCountdownToolWindowForm*>(form))
            countdown->SetPlaybackStates(states);
        form->setWindowTitle(form->GetCaption());
        switch (form->Placement()) {
        case twcSeparateWindow: form->setWindowFlags(Qt::Tool); break;
        case twcSeparateWindowTop: form->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint); break;
        default: {
            if ((form->Placement() == twcBrowserTop || form->Placement() == twcBrowserBottom) && PlaceScreenObject(form))
                break;
            QWidget* row = form->Placement() == twcBrowserBottom || form->Placement() == twcToolsWindowBottom ? fToolsBottom : fToolsTop;
            form->setParent(row, Qt::Widget);
            form->setFixedHeight(form->GetPreferredHeight());
            row->layout()->addWidget(form);
            row->show();
            break;
        }
        }
        form->SetActive(true);
        form->show();
    }
}

TMainForm::~TMainForm()
{
    // Work of the studio's windows that outlives them (see the waits below) is given this long
    // altogether, from here on.
    const QDeadlineTimer closing(kCloseWaitMs);
    const auto waitBounded = [&](bool (*iWait)(int), const QString& iLeft) {
        if (iWait(int(std::max<qint64>(closing.remainingTime(), 0))))
            return;
        if (fLeftAtClose)
            *fLeftAtClose << iLeft;
        if (ISystemLog* log = Instance()->GetSystemLog())
            log->Log(lcError, QStringLiteral("Closing did not wait any longer for %1").arg(iLeft));
    };
    fClock.stop();
    MessageQueue()->EndObserve(SystemLogOf(Instance()));
    if (TInstanceData* instance = Full(Instance())) {
        MessageQueue()->EndObserve(instance->GetRemoteController());
        MessageQueue()->EndObserve(instance->GetObserveAdapter());
        if (!fFirstShow && !fShutDown) {
            fShutDown = true;
            GuiGuarded("Shutdown", [&] {
                instance->RunStandardActionList(salShutdown);
                instance->Shutdown();
            });
        }
    }
    // A pre-listening source still being opened uses the instance: it must end before it goes.
    waitBounded(WaitForPFLSourceBuilds, QStringLiteral("a file still being opened for pre-listening"));
    // The mix editor holds items of the playlists; the browser host's panels insert into them.
    delete fMixEditor;
    fMixEditor = nullptr;
    fHelperWindows.clear();
    fBrowserShowHideControl = nullptr;
    // A window of its own keeps its place, once the studio has been shown.
    if (fBrowserHost && fBrowserHost->isWindow() && !fFirstShow && Instance()->GetConfig())
        GuiGuarded("Browser position", [&] { SaveWindowPosition(Instance()->GetConfig(), kBrowserSection, fBrowserHost.get()); });
    fBrowserHost.reset();
    // The screen objects read the playlist windows' views of the players: they go first (a
    // docked one leaves its row as it goes).
    fScreenObjects.reset();
    if (fCartwall) {
        if (fCartwallOwnWindow && fCartwallWindowOptions.Contains(cwwoRememberPosition) && !fFirstShow && Instance()->GetConfig())
            GuiGuarded("Cartwall position", [&] { SaveWindowPosition(Instance()->GetConfig(), kCartwallSection, fCartwall); });
        delete fCartwall;
        fCartwall = nullptr;
    }
    // The panels and the playlist windows follow their controls from threads of their own: they
    // go before the engine does, the panels first (they observe the controls' players).
    fPlayersInitialized = false;
    for (auto& panels : fPlayers)
        for (TOrdinaryPlayerForm* panel : panels)
            delete panel;
    fPlayers.clear();
    for (TPlaybackForm* form : fPlaybackForms)
        delete form;
    fPlaybackForms.clear();
    // A window's view of its players that was still reading a held playlist as the window went
    // reads on alone, keeping the playlist's control alive.
    waitBounded(WaitForGridStateReads, QStringLiteral("the players of a held playlist still being read"));
    // Files dropped on a playlist whose window has gone while they were still being read: their
    // items use the instance as well (a window waits for its own drops only for a while).
    waitBounded(WaitForGridFileDrops, QStringLiteral("dropped files still being read"));
    // Edits of closed playlist windows still under way (an open on a share that stopped
    // answering, or an edit waiting for a playlist whose automation hangs inside one) use the
    // instance as well: when time is up, the ones not started are not made and the one under
    // way is left; the log names each.
    waitBounded(WaitForClosedPlaylistEdits, QStringLiteral("playlist edits still being made"));
    // And for a cartwall page or preset a command is still reading.
    waitBounded(WaitForCartwallLoads, QStringLiteral("a cartwall file still being read"));
}

QStringList TMainForm::WaitForPlaylistEdits(const QDeadlineTimer& iDeadline)
{
    const auto pending = [this] {
        return std::any_of(fPlaybackForms.begin(), fPlaybackForms.end(), [](TPlaybackForm* iForm) {
            return iForm->Editor() && iForm->Editor()->EditsPending();
        });
    };
    // What an edit hands back runs on this thread: its events go on meanwhile.
    while (pending() && !iDeadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    QStringList left;
    for (TPlaybackForm* form : fPlaybackForms) {
        if (!form->Editor() || !form->Editor()->EditsPending())
            continue;
        const QStringList edits = form->Editor()->Edits().Unfinished();
        left << QStringLiteral("the edits of playlist %1 (%2)")
                    .arg(form->PlaybackControl()->GetIndex() + 1)
                    .arg(edits.isEmpty() ? QStringLiteral("handing back") : edits.join(QStringLiteral(", ")));
    }
    return left;
}

std::vector<bool> TMainForm::BusyPlaylists(int iWaitMs)
{
    std::vector<Ref<IPlaybackControl>> controls;
    for (TPlaybackForm* form : fPlaybackForms)
        controls.emplace_back(form->PlaybackControl());
    std::vector<bool> busy(controls.size(), false);
    // Each lock is tried off the GUI thread, which goes on with its events meanwhile; the tries
    // end by themselves when time is up.
    RunOffGuiThread([&] {
        const QDeadlineTimer deadline(iWaitMs);
        // A control without the shared lock counts as free.
        for (std::size_t i = 0; i < controls.size(); ++i)
            if (const TBoundedLook look(controls[i].get(), TBoundedLook::RemainingMs(deadline)); !look)
                busy[i] = true;
    });
    return busy;
}

void TMainForm::CreateFileMenus()
{
    const int count = PlaylistWindowCount();
    const bool several = count > 1;
    const auto numbered = [several](const char* iOne, const char* iSeveral, int iIndex) {
        return several ? TranslateText(iSeveral).replace(QStringLiteral("%d"), QString::number(iIndex + 1))
                       : TranslateText(iOne);
    };
    const auto add = [this](QMenu* iMenu, const QString& iCaption, TPlaylistContentCommand iKind, int iIndex) {
        QAction* action = iMenu->addAction(iCaption);
        action->setObjectName(QStringLiteral("%1%2").arg(TEnum<TPlaylistContentCommand>::ToKey(iKind)).arg(iIndex));
        action->setData(iIndex);
        QObject::connect(action, &QAction::triggered, this, [this, iKind, iIndex] { PlaylistFileCommand(iIndex, iKind); });
    };
    for (int i = 0; i < count; ++i) {
        if (several)
            add(fNewMenu, numbered("", "Clear Playlist %d...", i), pccNew, i);
        add(fOpenMenu, numbered("Open Playlist...", "Open Playlist %d...", i), pccOpen, i);
        add(fOpenMenu, numbered("Open Default Playlist", "Open Default Playlist %d", i), pccOpenDefault, i);
        fOpenMenu->addSeparator();
        add(fSaveMenu, numbered("Save Playlist", "Save Playlist %d", i), pccSave, i);
        add(fSaveMenu, numbered("Save Playlist as...", "Save Playlist %d as...", i), pccSaveAs, i);
        add(fSaveMenu, numbered("Save Default Playlist", "Save Default Playlist %d", i), pccSaveDefault, i);
        fSaveMenu->addSeparator();
    }
    // No playlists: nothing to clear, open or save. One: New is a plain button.
    ToolbarAction(QStringLiteral("New"))->setVisible(count == 1);
    ToolbarAction(QStringLiteral("NewMenu"))->setVisible(several);
    ToolbarAction(QStringLiteral("Open"))->setVisible(count > 0);
    ToolbarAction(QStringLiteral("Save"))->setVisible(count > 0);
}

QAction* TMainForm::FileCommandAction(TPlaylistContentCommand iKind, int iIndex) const
{
    if (iKind == pccNew && PlaylistWindowCount() == 1 && iIndex == 0)
        return ToolbarAction(QStringLiteral("New"));
    const QString name = QStringLiteral("%1%2").arg(TEnum<TPlaylistContentCommand>::ToKey(iKind)).arg(iIndex);
    for (QMenu* menu : {fNewMenu, fOpenMenu, fSaveMenu})
        for (QAction* action : menu->actions())
            if (action->objectName() == name)
                return action;
    return nullptr;
}

TPlaybackForm* TMainForm::LastFocusedWindow() const
{
    if (fLastFocused)
        return fLastFocused;
    return fPlaybackForms.empty() ? nullptr : fPlaybackForms.front();
}

void TMainForm::UpdateActions()
{
    // Read from the grid's own rows: the playback control's lock may be held by automation.
    TPlaybackForm* window = LastFocusedWindow();
    fEditAction->setEnabled(window && window->Grid()->FocusedItemIndex() >= 0);
    fMixEditorAction->setChecked(fMixEditor && fMixEditor->isVisible() && !fMixEditor->isMinimized());
    fBrowserAction->setChecked(fBrowserShowHideControl && fBrowserShowHideControl->isVisible());
    fCartwallAction->setChecked(fCartwall && !fCartwallOwnWindow && !fCartwall->isHidden());
}

void TMainForm::EditFocusedItem()
{
    TPlaybackForm* window = LastFocusedWindow();
    if (!window)
        return;
    // The item comes through the window's edit queue once the control lets it be read (the
    // automation may hold it inside an open).
    window->Editor()->ReadItemOfRow(-1, [this, window](Ref<IPlaylistItem> iItem) {
        if (std::find(fPlaybackForms.begin(), fPlaybackForms.end(), window) != fPlaybackForms.end())
            GuiGuarded("Edit item", [&] { ShowItemProperties(iItem.get(), window, false); });
    });
}

TEditPlaylistItemForm* TMainForm::ShowItemProperties(IPlaylistItem* iItem, TPlaybackForm* iWindow, bool iIsNew)
{
    if (!iItem)
        return nullptr;
    if (Instance()->HasOption(goSinglePropertiesDialog))
        for (const QPointer<TEditPlaylistItemForm>& dialog : TEditPlaylistItemForm::OpenDialogs())
            if (dialog)
                return nullptr;
    auto* dialog = new TEditPlaylistItemForm(this, Instance(), SkinManager(), iItem, omDefault, false, false, true);
    dialog->ExtData = iWindow;
    if (iWindow)
        iWindow->Editor()->AttachItemDialog(dialog);
    dialog->SetIsNew(iIsNew);
    dialog->OnSave = [this](TEditPlaylistItemForm* iDialog, bool& ioCanClose) {
        if (iDialog->IsNew())
            ioCanClose = SaveNewItem(iDialog);
    };
    dialog->OnLoadPrevious = [this](TEditPlaylistItemForm* iDialog) { StepItemDialog(iDialog, -1); };
    dialog->OnLoadNext = [this](TEditPlaylistItemForm* iDialog) { StepItemDialog(iDialog, 1); };
    try {
        dialog->show();
    } catch (...) {
        delete dialog;
        throw;
    }
    return dialog;
}

TEditPlaylistItemForm* TMainForm::InsertNewItem(IPlaylistItem* iItem)
{
    return ShowItemProperties(iItem, LastFocusedWindow(), true);
}

bool TMainForm::SaveNewItem(TEditPlaylistItemForm* iDialog)
{
    TPlaybackForm* window = LastFocusedWindow();
    if (!window)
        return false;
    bool done = false;
    GuiGuarded("Inserting the new item", [&] {
        Ref<IPlaylist> list = FactoryOf(Instance())->CreateTemporaryPlaylist();
        list->Add(iDialog->EditedItem());
        // Before the focused row's item, placed through the window's edit queue: the automation
        // may hold the playlist inside an open, and the GUI thread never waits for it.
        done = window->InsertItemsAt(list.get(), ipCursor);
        if (done) {
            window->FocusItem(iDialog->EditedItem());
            iDialog->SetIsNew(false);
        }
    });
    return done;
}

void TMainForm::StepItemDialog(TEditPlaylistItemForm* iDialog, int iStep)
{
    auto* window = static_cast<TPlaybackForm*>(iDialog->ExtData);
    if (std::find(fPlaybackForms.begin(), fPlaybackForms.end(), window) == fPlaybackForms.end())
        return;
    TPlaybackGrid* grid = window->Grid();
    const int rows = grid->RowCount();
    const int start = window->RowOfItem(iDialog->EditedItem());
    if (start < 0)
        return;
    for (int row = (start + iStep + rows) % rows; row != start; row = (row + iStep + rows) % rows) {
        if (grid->IsUnderrunRow(row))
            continue;
        // The item comes through the window's edit queue once the control lets it be read (the
        // automation may hold it inside an open); the dialog may have closed by then.
        const QPointer<TEditPlaylistItemForm> dialog(iDialog);
        const QString title = grid->RowData(row) ? grid->RowData(row)->Title : QString();
        window->Editor()->ReadItemOfRow(
            row,
            [dialog, window](Ref<IPlaylistItem> iItem) {
                if (!dialog)
                    return;
                window->FocusItem(iItem.get());
                dialog->LoadItem(iItem.get());
            },
            [this, title] {
                if (ISystemLog* log = Instance()->GetSystemLog())
                    log->Log(lcWarning, QStringLiteral("The item \"%1\" had left the playlist; the item dialog stays on its item")
                                            .arg(title));
            });
        return;
    }
}

TInsertPosition TMainForm::ResolveInsertPosition(TInsertPosition iPosition, Qt::KeyboardModifiers iModifiers)
{
    if (iPosition != ipAuto)
        return iPosition;
    if (iModifiers & Qt::ShiftModifier)
        return ipTop;
    if (iModifiers & Qt::ControlModifier)
        return ipBottom;
    return ipCursor;
}

bool TMainForm::BrowserInsert(IPlaylist* iItems, TInsertPosition iPosition)
{
    if (fBrowserInsertTarget < 0 || fBrowserInsertTarget >= PlaylistWindowCount() || !iItems || iItems->GetCount() == 0)
        return false;
    const TInsertPosition position = ResolveInsertPosition(iPosition, iPosition == ipAuto ? QGuiApplication::queryKeyboardModifiers()
                                                                                          : Qt::KeyboardModifiers());
    bool done = false;
    GuiGuarded("Browser insert", [&] { done = PlaylistWindow(fBrowserInsertTarget)->InsertItemsAt(iItems, position); });
    return done;
}

QAction* TMainForm::ToolbarAction(const QString& iName) const
{
    for (QAction* action : fToolBar->actions())
        if (action->objectName() == iName)
            return action;
    return nullptr;
}

namespace {

// A playlist file command reads or replaces the whole control under its lock, which the
// automation holds while an item opens (a slow share, seconds): it waits for the window's own
// edits still queued (what the operator did before comes first), then runs on a worker while the
// GUI thread goes on with its events, user input held back. What it throws is thrown here.
// The operator is held back only so long (a playlist held for good would hold the studio for as
// long): iDeadline bounds the wait for the edits and the lock together: false, iStep not run,
// when either did not come in time.
bool RunContentCommand(TPlaybackForm* iWindow, const std::function<void()>& iStep,
                       QDeadlineTimer iDeadline = QDeadlineTimer(QDeadlineTimer::Forever))
{
    TPlaybackGridEditor* editor = iWindow->Editor();
    if (editor && editor->EditsPending()) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!editor->EditsPending() || iDeadline.hasExpired())
                loop.quit();
        });
        poll.start(10);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (editor->EditsPending())
            return false;
    }
    // Without a bound the step takes the lock itself, as it always did.
    IPlaybackControl* control = iDeadline.isForever() ? nullptr : iWindow->PlaybackControl();
    bool came = true;
    RunOffGuiThread([&] {
        const TBoundedLook look(control, iDeadline);
        came = bool(look);
        if (came)
            iStep();
    });
    return came;
}

}  // namespace

bool TMainForm::ConfirmSavePlaylist(int iIndex)
{
    const TSaveQuestion answer = ConfirmSavePlaylistWithin(iIndex, kPlaylistWaitMs);
    if (answer == TSaveQuestion::Held)
        TellPlaylistHeld(iIndex, QStringLiteral("The save question"));
    return answer == TSaveQuestion::Go;
}

TMainForm::TSaveQuestion TMainForm::ConfirmSavePlaylistWithin(int iIndex, int iWaitMs)
{
    TPlaybackForm* window = PlaylistWindow(iIndex);
    if (!window->Grid()->Options().Contains(plgoSaveConfirmation))
        return TSaveQuestion::Go;
    IPlaybackControl* control = window->PlaybackControl();
    QString caption;
    bool savable = false;
    bool changed = false;
    const auto look = [&] {
        const Ref<IPlaylistContentInfo> info = control->GetContentInfo();
        changed = info && info->GetStatusFlags().Contains(pcsfModifiedLocally);
        const Ref<IPlaylistContentProvider> provider = info ? info->GetProvider() : Ref<IPlaylistContentProvider>();
        savable = provider && provider->CanSaveContent();
        if (savable)
            caption = provider->GetShortCaption();
    };
    // A negative wait never expires.
    if (!RunContentCommand(window, look, QDeadlineTimer(iWaitMs)))
        return TSaveQuestion::Held;
    if (!changed)
        return TSaveQuestion::Go;
    QString question;
    if (savable)
        question = TranslateText("Save changes to %s?").replace(QStringLiteral("%s"), caption);
    else if (fPlaybackForms.size() == 1)
        question = TranslateText("Save changed playlist?");
    else
        question = TranslateText("Save changed playlist %d?").replace(QStringLiteral("%d"), QString::number(iIndex + 1));
    switch (ConfirmYesNoCancel(question)) {
    case dbcYes:
        // The automation may have taken the playlist again while the question was open: the
        // save waits for it no longer than the look did.
        if (!RunPlaylistFileCommand(iIndex, pccSave, iWaitMs))
            return TSaveQuestion::Held;
        // A save given up (its file dialog cancelled, or failed) keeps the edits: whatever asked
        // is cancelled too, so nothing replaces the unsaved list.
        if (!RunContentCommand(window, look, QDeadlineTimer(iWaitMs)))
            return TSaveQuestion::Held;
        return changed ? TSaveQuestion::Cancelled : TSaveQuestion::Go;
    case dbcNo: return TSaveQuestion::Go;
    default: return TSaveQuestion::Cancelled;
    }
}

bool TMainForm::ConfirmSaveAll()
{
    for (int i = 0; i < PlaylistWindowCount(); ++i)
        if (!ConfirmSavePlaylist(i))
            return false;
    return !fCartwall || fCartwall->SaveConfirmation();
}

void TMainForm::PlaylistFileCommand(int iIndex, TPlaylistContentCommand iKind)
{
    if (!RunPlaylistFileCommand(iIndex, iKind, kPlaylistWaitMs))
        TellPlaylistHeld(iIndex, TEnum<TPlaylistContentCommand>::ToCaption(iKind).remove(QStringLiteral("...")));
}

void TMainForm::TellPlaylistHeld(int iIndex, const QString& iCommand)
{
    const QString number = QString::number(iIndex + 1);
    if (ISystemLog* log = Instance()->GetSystemLog())
        log->Log(lcWarning, QStringLiteral("%1 of playlist %2 was not carried out: the playlist was not free within %3 ms "
                                           "(the automation holds it while an item of it opens)")
                                .arg(iCommand, number)
                                .arg(kPlaylistWaitMs));
    ShowInformation(TranslateText("Playlist %d is still opening an item, so this cannot be done now. Nothing was "
                                  "changed: please try again in a moment.")
                        .replace(QStringLiteral("%d"), number));
}

bool TMainForm::RunPlaylistFileCommand(int iIndex, TPlaylistContentCommand iKind, int iWaitMs)
{
    if (iIndex < 0 || iIndex >= PlaylistWindowCount())
        return true;
    TPlaybackForm* window = PlaylistWindow(iIndex);
    IPlaybackControl* control = window->PlaybackControl();
    // Every wait for the playlist (the save question's look, a read, the change itself) gives up
    // after iWaitMs; the first that does ends the command there, the playlist as it was.
    bool came = true;
    const auto run = [&](const std::function<void()>& iStep) {
        came = RunContentCommand(window, iStep, QDeadlineTimer(iWaitMs));
        return came;
    };
    const auto confirmed = [&] {
        const TSaveQuestion answer = ConfirmSavePlaylistWithin(iIndex, iWaitMs);
        came = answer != TSaveQuestion::Held;
        return answer == TSaveQuestion::Go;
    };
    GuiGuarded("Playlist file command", [&] {
        switch (iKind) {
        case pccNew:
            if (confirmed())
                run([&] { control->ContentNew(); });
            break;
        case pccOpen: {
            if (!confirmed())
                break;
            TImportedPlaylistInfo result;
            if (ImportPlaylistInteractive(Instance(), TranslateText("Open Playlist"), false, nullptr, nullptr, result, fAsk))
                run([&] { control->ContentLoadFileData(result.Filename, result.Importer.get(), result.Playlist.get()); });
            break;
        }
        case pccOpenDefault:
            if (confirmed())
                run([&] { control->ContentLoadDefault(); });
            break;
        case pccSave: {
            bool saved = false;
            const bool read = run([&] {
                const Ref<IPlaylistContentInfo> info = control->GetContentInfo();
                const Ref<IPlaylistContentProvider> provider = info ? info->GetProvider() : Ref<IPlaylistContentProvider>();
                if (provider && provider->CanSaveContent()) {
                    control->ContentSave();
                    saved = true;
                }
            });
            if (read && !saved)
                came = RunPlaylistFileCommand(iIndex, pccSaveAs, iWaitMs);
            break;
        }
        case pccSaveAs: {
            QString current;
            QString currentClass;
            const bool read = run([&] {
                if (Ref<IPlaylistContentInfo> info = control->GetContentInfo())
                    if (auto file = QueryRef<IFilePlaylistContentProvider>(info->GetProvider().get())) {
                        current = file->GetFilename();
                        if (Ref<IPlaylistExporter> exporter = file->GetExporter())
                            currentClass = exporter->GetObjectClassID();
                    }
            });
            if (!read)
                break;
            QString filename;
            Ref<IPlaylistExporter> exporter;
            if (SavePlaylistFileInteractive(Instance(), TranslateText("Save playlist"), currentClass, filename, exporter,
                                            current, fAsk))
                run([&] { control->ContentSaveAsFile(filename, exporter.get(), nullptr); });
            break;
        }
        case pccSaveDefault:
            if (ConfirmYesNo(TranslateText("Save current playlist content as default?"), true))
                run([&] { control->ContentSaveDefault(); });
            break;
        case pccInsert:
        case pccAppend: {
            TImportedPlaylistInfo result;
            if (!ImportPlaylistInteractive(Instance(), TranslateText(iKind == pccInsert ? "Insert playlist" : "Append playlist"),
                                           false, nullptr, nullptr, result, fAsk)
                || !result.Playlist)
                break;
            // Placed through the window's edit queue (before the focused row's item, or at the
            // end): the automation may hold the playlist inside an open.
            PlaylistWindow(iIndex)->InsertItemsAt(result.Playlist.get(), iKind == pccInsert ? ipCursor : ipBottom);
            break;
        }
        default: break;
        }
    });
    UpdateMainCaption();
    return came;
}

QString TMainForm::StatusText(int iPanel) const
{
    switch (iPanel) {
    case 0: return fStatusLog->text();
    case 1: return fStatusOnAir->text();
    case 2: return fStatusClock->text();
    default: return {};
    }
}

void TMainForm::UpdateStatusBar()
{
    if (TInstanceData* instance = Full(Instance())) {
        const QString onAir = instance->GetOnAir() ? QStringLiteral("ON AIR") : QStringLiteral("OFF AIR");
        if (fStatusOnAir->text() != onAir)
            fStatusOnAir->setText(onAir);
        const QString clock = FormatDateTimeEx(fClockFormat, false, instance->FakeNow());
        if (fStatusClock->text() != clock)
            fStatusClock->setText(clock);
    }
}

void TMainForm::UpdateMainCaption()
{
    QString caption = QStringLiteral("Sendalon ") + GetProgramVersionString(false, false);
    if (!fPlaybackForms.empty()) {
        // The content info shares the control's lock, which the automation holds while an item
        // opens: it is read when the lock is free this moment, else again a little later.
        IPlaybackControl* control = fPlaybackForms.front()->PlaybackControl();
        const TBoundedLook look(control);
        if (!look) {
            if (!fCaptionRetry) {
                fCaptionRetry = true;
                QTimer::singleShot(250, this, [this] {
                    fCaptionRetry = false;
                    UpdateMainCaption();
                });
            }
            return;
        }
        GuiGuarded("Caption", [&] {
            Ref<IPlaylistContentInfo> info = control->GetContentInfo();
            Ref<IPlaylistContentProvider> provider = info ? info->GetProvider() : Ref<IPlaylistContentProvider>();
            if (!provider)
                return;
            caption += QStringLiteral(" - ") + provider->GetShortCaption();
            if (info->GetStatusFlags().Contains(pcsfModifiedLocally) && !QueryRef<IUntitledPlaylistContentProvider>(provider.get()))
                caption += QLatin1Char(' ') + TranslateText("(modified)");
        });
    }
    if (TInstanceData* instance = Full(Instance()); instance && !instance->GetInstanceName().isEmpty())
        caption = instance->GetInstanceName() + QStringLiteral(" - ") + caption;
    setWindowTitle(caption);
}

void TMainForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseInstanceForm::DoProcessMessage(iMessage);
    switch (iMessage.MessageType) {
    case MSG_SYSTEMLOG_LOG:
        if (auto entry = QueryRef<IDataWrapper<TSystemLogEntry>>(iMessage.ExtData.get())) {
            const TSystemLogEntry data = entry->GetData();
            if (fLogCategories.Contains(data.LogLevel)) {
                const QString line = FormatDateTimeEx(fClockFormat, false, data.Timestamp) + QStringLiteral(": ")
                                     + OperatorStatusText(data.LogMessage);
                fStatusLog->setText(line);
                fStatusLog->setToolTip(line);
            }
        }
        break;
    case MSG_INSTANCE_ONAIRCHANGE: UpdateStatusBar(); break;
    case MSG_CONTENTINFO_CHANGE: UpdateMainCaption(); break;
    case MSG_EXECUTE:
        if (!iMessage.Data.isEmpty())
            ExecuteRemoteCommand(iMessage.Data.at(0).toString());
        break;
    case MSG_EDIT_PLAYLISTITEM:
        // The item comes first; it is edited in the window of the playlist that holds it.
        if (!iMessage.Data.isEmpty())
            if (auto item = QueryRef<IPlaylistItem>(iMessage.Data.at(0).value<Ref<IInterface>>().get()))
                // By the grids' rows: the controls' locks may be held by their automation.
                for (TPlaybackForm* form : fPlaybackForms)
                    if (form->RowOfItem(item.get()) >= 0) {
                        ShowItemProperties(item.get(), form, false);
                        break;
                    }
        break;
    default: break;
    }
}

void TMainForm::ExecuteRemoteCommand(const QString& iCommand)
{
    static const QRegularExpression showMessage(QStringLiteral("^SHOWMESSAGE (.*)$"),
                                                QRegularExpression::DotMatchesEverythingOption);
    if (iCommand == QLatin1String("BROWSER SHOW"))
        SetBrowserVisible(true);
    else if (iCommand == QLatin1String("BROWSER HIDE"))
        SetBrowserVisible(false);
    else if (iCommand == QLatin1String("BROWSER SHOW/HIDE"))
        SetBrowserVisible(fBrowserShowHideControl && !fBrowserShowHideControl->isVisible());
    const QRegularExpressionMatch match = showMessage.match(iCommand);
    if (match.hasMatch())
        ShowMessageNonModal(match.captured(1));
}

// A remote's message must never stop the studio's event loop: a modal box would hold every
// window, the clock and the control bar until somebody at the desk answers it. A remote that
// repeats itself must not bury the desk under boxes either: the one box shows the latest text.
// The text is shown as it was sent (never read as markup), and only so much of it that the box
// stays on the screen.
void TMainForm::ShowMessageNonModal(const QString& iText)
{
    constexpr qsizetype kMaxShown = 2000;
    const QString text = iText.size() > kMaxShown ? iText.left(kMaxShown) + QStringLiteral("...") : iText;
    QMessageBox* box = fRemoteMessage.data();
    if (!box) {
        box = new QMessageBox(QMessageBox::Information, QStringLiteral("Sendalon"), QString(), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("RemoteMessage"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->setTextFormat(Qt::PlainText);
        fRemoteMessage = box;
    }
    box->setText(text);
    box->show();
    box->raise();
}

QString TMainForm::OperatorStatusText(const QString& iLogMessage)
{
    // The message queues report a handler's failure with the message's and the receiver's
    // internal names: the desk learns what failed, the system log keeps the whole line.
    static const QRegularExpression internal(QStringLiteral("^Exception in passing (\\S+) .*? to (T\\w+): "),
                                             QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = internal.match(iLogMessage);
    if (!match.hasMatch())
        return iLogMessage;
    const QString message = match.captured(1);
    const QString receiver = match.captured(2);
    if (message == QLatin1String("MSG_EXECUTE") || message == QLatin1String("MSG_REMOTE_COMMAND")
        || receiver.contains(QLatin1String("Remote")))
        return TranslateText("A command could not be carried out (details in the system log)");
    return TranslateText("An internal error occurred (details in the system log)");
}

void TMainForm::showEvent(QShowEvent* iEvent)
{
    TBaseInstanceForm::showEvent(iEvent);
    if (!fFirstShow)
        return;
    fFirstShow = false;
    FirstShow();
}

void TMainForm::FirstShow()
{
    TInstanceData* instance = Full(Instance());
    if (instance && instance->HasOption(goStartOnAir))
        instance->SetOnAir(true);
    // A default playlist that cannot be read costs its content, not the studio's start. A list
    // that playout recovered after an unclean stop keeps what it recovered.
    Ref<IPlayoutEngine> engine;
    try {
        engine = FindEngine(Instance());
    } catch (...) {
        // Forms shown without playout (tests of the window alone) load the default lists.
    }
    for (TPlaybackForm* form : fPlaybackForms)
        GuiGuarded("Loading the default playlist", [&] {
            if (!engine || !engine->IsPlaylistRecovered(form->PlaybackControl()->GetIndex()))
                form->PlaybackControl()->ContentLoadDefault();
        });
    // The cartwall's preset is read on its file worker (the folder may be on a share that stopped
    // answering); its pages follow once it is there.
    if (fCartwall)
        GuiGuarded("Loading the cartwall preset", [&] { fCartwall->LoadDefaultPreset(false); });
    if (fBrowserHost)
        GuiGuarded("Loading the browser preset", [&] { fBrowserHost->LoadDefaultPreset(); });
    if (fBrowserHost && fBrowserHost->isWindow() && Instance()->GetConfig())
        GuiGuarded("Browser position", [&] { LoadWindowPosition(Instance()->GetConfig(), kBrowserSection, fBrowserHost.get(), false); });
    RestorePosition();
    if (fCartwall && fCartwallOwnWindow)
        GuiGuarded("Cartwall position", [&] {
            fCartwall->ResizeVertically();
            if (Instance()->GetConfig())
                LoadWindowPosition(Instance()->GetConfig(), kCartwallSection, fCartwall, false);
            fCartwall->show();
        });
    UpdateMainCaption();
    UpdateStatusBar();
    if (instance) {
        GuiGuarded("Startup", [&] {
            instance->Startup();
            instance->RunStandardActionList(salStartup);
        });
    }
}

void TMainForm::CloseWithoutQuestions(const QString& iReason)
{
    if (ISystemLog* log = Instance()->GetSystemLog())
        log->Log(lcInfo, iReason);
    fCloseWithoutQuestions = true;
    close();
}

void TMainForm::closeEvent(QCloseEvent* iEvent)
{
    if (fCloseWithoutQuestions) {
        if (ISystemLog* log = Instance()->GetSystemLog())
            log->Log(lcInfo, QStringLiteral("Playout application closing"));
        TBaseInstanceForm::closeEvent(iEvent);
        return;
    }
    // Closing the studio ends playout: only a user with the right may, and a cancelled sign-in
    // cancels the close.
    try {
        RequireUserTask(Full(Instance()), utShutdown);
    } catch (const ESilentAbort&) {
        iEvent->ignore();
        return;
    }
    // A playlist held for good (an item opening on a share that never answers) can be asked
    // neither whether it plays nor whether it has unsaved changes: either would hold the close
    // for as long. The operator decides about such playlists; the others are asked as always.
    const std::vector<bool> busy = BusyPlaylists(kPlaylistWaitMs);
    const auto exitWhileBusy = [this](const QStringList& iNumbers) {
        return iNumbers.isEmpty()
               || ConfirmYesNo(TranslateText("Playlist %s is still opening an item, so its changes cannot be checked "
                                             "or saved now. Exit anyway? It is kept as a recovery copy for the next "
                                             "start.")
                                   .replace(QStringLiteral("%s"), iNumbers.join(QStringLiteral(", "))),
                               false);
    };
    QStringList busyNumbers;
    for (std::size_t i = 0; i < busy.size(); ++i)
        if (busy[i])
            busyNumbers << QString::number(i + 1);
    if (!exitWhileBusy(busyNumbers)) {
        iEvent->ignore();
        return;
    }
    // Whether a player plays comes from the players' view each playlist window keeps (the one
    // its grid and the panels show): asking the control would take its lock on this thread,
    // which the automation may have taken again since the try above.
    bool playing = false;
    if (fMainFormOptions.Contains(mfoCloseConfirmation)) {
        for (std::size_t i = 0; i < fPlaybackForms.size() && !playing; ++i)
            playing = PlaylistPlays(i);
        playing = playing || !CartwallIdle();
    }
    if (playing && !ConfirmYesNo(TranslateText("At least one player is playing. Exit anyway?"), false)) {
        iEvent->ignore();
        return;
    }
    // A playlist free at the check above may have been taken again since, for good: its save
    // question waits for it only so long, then the operator decides about it as about the others.
    for (int i = 0; i < PlaylistWindowCount(); ++i) {
        if (busy[std::size_t(i)])
            continue;
        const TSaveQuestion answer = ConfirmSavePlaylistWithin(i, kPlaylistWaitMs);
        if (answer == TSaveQuestion::Cancelled || (answer == TSaveQuestion::Held && !exitWhileBusy({QString::number(i + 1)}))) {
            iEvent->ignore();
            return;
        }
    }
    if (fCartwall && !fCartwall->SaveConfirmation()) {
        iEvent->ignore();
        return;
    }
    if (!TPasswordCheckForm::CheckPassword(TPasswordCheckForm::ShutdownPassword(Instance()->GetConfig()), this)) {
        iEvent->ignore();
        return;
    }
    if (ISystemLog* log = Instance()->GetSystemLog())
        log->Log(lcInfo, QStringLiteral("Playout application closing"));
    TBaseInstanceForm::closeEvent(iEvent);
}

// ---------------------------------------------------------------------------------------------

namespace {
// The browser column's width until the operator changes it.
constexpr int kBrowserWidth = 276;
// The embedded cartwall's height until its grid is known.
constexpr int kCartwallHeight = 300;
}  // namespace

TAutoMainForm::TAutoMainForm(IInstanceData* iInstance, TSkinManager* iSkinManager) : TMainForm(iInstance, iSkinManager)
{
    CreateWindows();
}

void TAutoMainForm::PrepareLayout()
{
    const int count = Engine()->GetPlaybackControlCount();
    int players = 0;
    for (int i = 0; i < count; ++i)
        players += Engine()->GetPlaybackControl(i)->GetPlayerCount();
    fPlayersInTabs = count > 1 && MainFormOptions().Contains(mfoPlaylistTabs) && MainFormOptions().Contains(mfoPlayerTabs);

    // The playlists (and with boFullHeight the players) on the left, the browser column on the
    // right; the players' row below both otherwise.
    fLeftRight = new QSplitter(Qt::Horizontal, MainArea());
    fLeftRight->setObjectName(QStringLiteral("LeftRight"));
    fLeftRight->setChildrenCollapsible(false);
    fLeftRight->setHandleWidth(3);
    static_cast<QVBoxLayout*>(MainArea()->layout())->addWidget(fLeftRight, 1);
    fLeft = new QWidget(fLeftRight);
    auto* left = new QVBoxLayout(fLeft);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    fLeftRight->addWidget(fLeft);
    fLeftRight->setStretchFactor(0, 1);
    fPlaylists = new QWidget(fLeft);
    auto* playlists = new QVBoxLayout(fPlaylists);
    playlists->setContentsMargins(0, 0, 0, 0);
    // The playlists take what the players' row leaves.
    left->addWidget(fPlaylists, 1);
    const bool fullHeight = ReadBrowserOptions(Instance()).Contains(boFullHeight);
    fPlayerRow = NewPlayerRow(fullHeight ? fLeft : MainArea());
    (fullHeight ? left : static_cast<QVBoxLayout*>(MainArea()->layout()))->addWidget(fPlayerRow);
    fPlayerRow->setVisible(players > 0 && !fPlayersInTabs);
    fPlaylists->setVisible(count > 0);
    if (count <= 1)
        return;
    if (MainFormOptions().Contains(mfoPlaylistTabs)) {
        fTabs = new QTabWidget(fPlaylists);
        playlists->addWidget(fTabs);
        return;
    }
    fSplitter = new QSplitter(MainFormOptions().Contains(mfoPlaylistsSideBySide) ? Qt::Horizontal : Qt::Vertical, fPlaylists);
    fSplitter->setChildrenCollapsible(false);
    fSplitter->setHandleWidth(2);
    playlists->addWidget(fSplitter);
    fMustInitializeSplitters = true;
}

QWidget* TAutoMainForm::NewPlayerRow(QWidget* iParent)
{
    auto* row = new QWidget(iParent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(2);
    return row;
}

QWidget* TAutoMainForm::PlayerRow(int iIndex) const
{
    if (!fPlayersInTabs)
        return fPlayerRow;
    return iIndex >= 0 && iIndex < int(fTabPlayerRows.size()) ? fTabPlayerRows[std::size_t(iIndex)] : nullptr;
}

void TAutoMainForm::PlacePlaylistWindow(int iIndex, TPlaybackForm* iForm)
{
    if (fTabs) {
        IConfiguration* config = Instance()->GetConfig();
        const QString fallback = TranslateText("Playlist %d").replace(QStringLiteral("%d"), QString::number(iIndex + 1));
        const QString caption = config ? config->ReadString(QStringLiteral("gui"), QStringLiteral("Playlist%1").arg(iIndex),
                                                            QStringLiteral("TabCaption"), fallback)
                                       : fallback;
        if (fPlayersInTabs) {
            // The tab: the playlist window over the row of its own players.
            auto* page = new QWidget(fTabs);
            auto* layout = new QVBoxLayout(page);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(iForm, 1);
            fTabPlayerRows.push_back(NewPlayerRow(page));
            layout->addWidget(fTabPlayerRows.back());
            fTabs->addTab(page, caption);
        } else {
            fTabs->addTab(iForm, caption);
        }
    } else if (fSplitter) {
        fSplitter->addWidget(iForm);
    } else {
        fPlaylists->layout()->addWidget(iForm);
    }
}

void TAutoMainForm::PlaceCartwall(TCartwallForm* iCartwall)
{
    IConfiguration* config = Instance()->GetConfig();
    const bool visible = !config || config->ReadOnOff(QStringLiteral("preferences"), QStringLiteral("Cartwall"), QStringLiteral("Visible"), true);
    auto* left = static_cast<QVBoxLayout*>(fLeft->layout());
    iCartwall->setParent(fLeft);
    if (PlaylistWindowCount() == 0) {
        // Nothing else wants the space.
        left->insertWidget(left->indexOf(fPlaylists) + 1, iCartwall, 1);
    } else {
        // Under the playlists, as tall as its grid asks (300 pixels before it knows).
        iCartwall->resize(iCartwall->width(), kCartwallHeight);
        iCartwall->ResizeVertically();
        iCartwall->setFixedHeight(std::max(iCartwall->height(), 1));
        iCartwall->setContentsMargins(0, 2, 0, 0);
        left->insertWidget(left->indexOf(fPlaylists) + 1, iCartwall, 0);
    }
    iCartwall->setVisible(visible);
}

QWidget* TAutoMainForm::PlaceBrowser(TBaseBrowserHostForm* iHost)
{
    if (iHost->Options().Contains(boSeparateWindow)) {
        // Made without a parent, the host is a window of its own already.
        return iHost;
    }
    QWidget* column = BrowserColumnMade();
    iHost->setParent(column);
    static_cast<QVBoxLayout*>(column->layout())->insertWidget(fTopScreenObjects, iHost, 1);
    return column;
}

QWidget* TAutoMainForm::BrowserColumnMade()
{
    if (fRight)
        return fRight;
    fRight = new QWidget(fLeftRight);
    fRight->setObjectName(QStringLiteral("BrowserColumn"));
    fRight->setMinimumWidth(16);
    auto* layout = new QVBoxLayout(fRight);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    fLeftRight->addWidget(fRight);
    fLeftRight->setStretchFactor(1, 0);
    IConfiguration* config = Instance()->GetConfig();
    const int width = config ? config->ReadInteger(QStringLiteral("preferences"), QStringLiteral("MainForm"),
                                                   QStringLiteral("BrowserWidth"), kBrowserWidth)
                             : kBrowserWidth;
    fLeftRight->setSizes({std::max(0, this->width() - width), std::max(16, width)});
    return fRight;
}

bool TAutoMainForm::PlaceScreenObject(TBaseToolWindowForm* iForm)
{
    QWidget* column = BrowserColumnMade();
    auto* layout = static_cast<QVBoxLayout*>(column->layout());
    iForm->setParent(column, Qt::Widget);
    iForm->setFixedHeight(iForm->GetPreferredHeight());
    if (iForm->Placement() == twcBrowserTop)
        layout->insertWidget(fTopScreenObjects++, iForm);
    else
        layout->addWidget(iForm);
    return true;
}

TAutoMainForm::~TAutoMainForm()
{
    if (Cartwall() && !CartwallOwnWindow())
        if (IConfiguration* config = Instance()->GetConfig())
            config->WriteOnOff(QStringLiteral("preferences"), QStringLiteral("Cartwall"), QStringLiteral("Visible"), !Cartwall()->isHidden());
    if (fRight)
        if (IConfiguration* config = Instance()->GetConfig())
            config->WriteInteger(QStringLiteral("preferences"), QStringLiteral("MainForm"), QStringLiteral("BrowserWidth"),
                                 fRight->width());
}

void TAutoMainForm::PlacePlayer(int iPlaylist, int iPlayer, TOrdinaryPlayerForm* iPanel)
{
    Q_UNUSED(iPlayer);
    QWidget* row = PlayerRow(iPlaylist);
    if (!row)
        return;
    iPanel->setParent(row);
    static_cast<QHBoxLayout*>(row->layout())->addWidget(iPanel, 1);
}

void TAutoMainForm::UpdatePlayerHeights()
{
    // Every panel of a row as tall as the tallest of them asks.
    const auto fit = [this](int iFirst, int iLast) {
        int height = 0;
        for (int i = iFirst; i <= iLast; ++i)
            for (int j = 0; j < PlayerPanelCount(i); ++j)
                height = std::max(height, PlayerPanel(i, j)->CalculateHeight());
        for (int i = iFirst; i <= iLast; ++i)
            for (int j = 0; j < PlayerPanelCount(i); ++j)
                if (PlayerPanel(i, j)->height() != height || PlayerPanel(i, j)->minimumHeight() != height)
                    PlayerPanel(i, j)->setFixedHeight(height);
    };
    if (fPlayersInTabs) {
        for (int i = 0; i < PlaylistWindowCount(); ++i)
            fit(i, i);
    } else if (PlaylistWindowCount() > 0) {
        fit(0, PlaylistWindowCount() - 1);
    }
}

void TAutoMainForm::showEvent(QShowEvent* iEvent)
{
    TMainForm::showEvent(iEvent);
    // Once the first show has settled the window's size and every part's height.
    if (fMustInitializeSplitters)
        QTimer::singleShot(0, this, [this] {
            if (fMustInitializeSplitters)
                GuiGuarded("Playlist layout", [this] { InitializeSplitter(); });
        });
}

void TAutoMainForm::InitializeSplitter()
{
    // The layout gives the splitter its size before the form's own resize event arrives.
    if (layout())
        layout()->activate();
    if (MainArea()->layout())
        MainArea()->layout()->activate();
    const int count = fSplitter->count();
    const int extent = fSplitter->orientation() == Qt::Horizontal ? fSplitter->width() : fSplitter->height();
    if (count < 2 || extent <= 0)
        return;
    fMustInitializeSplitters = false;
    QList<int> sizes;
    int used = 0;
    for (int i = 0; i < count - 1; ++i) {
        sizes << std::max(0, extent / count - fSplitter->handleWidth());
        used += sizes.last() + fSplitter->handleWidth();
    }
    sizes << std::max(0, extent - used);
    fSplitter->setSizes(sizes);
}
