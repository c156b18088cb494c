#include "gui/mainform/main_form.h"

#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "app/remote/queue_wrappers.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "classes/model/instance_object.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/system_info.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_queue.h"
#include "gui/dialogs/dialogs.h"
#include "gui/playstate/control_grid_state.h"
#include "gui/skins/gui_log.h"
#include "gui/toolwin/time_tool_window.h"
#include "gui/toolwin/tool_window_list.h"
#include "playlistio/formats/playlist_formats.h"
#include "playout/content/playlist_content.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QAction>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

using namespace SendalonTypes;

namespace {

TInstanceData* Full(IInstanceData* iInstance) { return dynamic_cast<TInstanceData*>(iInstance); }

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

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    fToolBar = new QToolBar(this);
    fToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const auto addAction = [this](const QString& iName, const QString& iCaption, TPlaylistContentCommand iKind) {
        QAction* action = fToolBar->addAction(TranslateText(iCaption.toStdString()));
        action->setObjectName(iName);
        QObject::connect(action, &QAction::triggered, this, [this, iKind] {
            if (!fPlaybackForms.empty())
                PlaylistFileCommand(0, iKind);
        });
    };
    addAction(QStringLiteral("New"), QStringLiteral("New"), pccNew);
    addAction(QStringLiteral("Open"), QStringLiteral("Open"), pccOpen);
    addAction(QStringLiteral("Save"), QStringLiteral("Save"), pccSave);
    addAction(QStringLiteral("SaveAs"), QStringLiteral("Save As..."), pccSaveAs);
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
    fStatusLog = new QLabel(status);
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

    if (TInstanceData* instance = Full(iInstance)) {
        MessageQueue()->BeginObserve(instance->GetObserveAdapter());
        MessageQueue()->BeginObserve(instance->GetRemoteController());
    }
    MessageQueue()->BeginObserve(SystemLogOf(iInstance));
    fClock.setInterval(100);
    QObject::connect(&fClock, &QTimer::timeout, this, [this] { UpdateStatusBar(); });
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
        fPlaybackForms.push_back(form);
        PlacePlaylistWindow(i, form);
        form->show();
    }
    // Without playlists there is nothing to clear, open or save.
    for (QAction* action : fToolBar->actions())
        action->setVisible(count > 0);
    GuiGuarded("Screen objects", [this] { CreateScreenObjects(); });
    UpdateMainCaption();
    UpdateStatusBar();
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
    // The screen objects read the playlist windows' views of the players: they go first (a
    // docked one leaves its row as it goes).
    fScreenObjects.reset();
    // The playlist windows follow their controls from threads of their own: they go before
    // the engine does.
    for (TPlaybackForm* form : fPlaybackForms)
        delete form;
    fPlaybackForms.clear();
}

QAction* TMainForm::ToolbarAction(const QString& iName) const
{
    for (QAction* action : fToolBar->actions())
        if (action->objectName() == iName)
            return action;
    return nullptr;
}

bool TMainForm::ConfirmSavePlaylist(int iIndex)
{
    IPlaybackControl* control = PlaylistWindow(iIndex)->PlaybackControl();
    Ref<IPlaylistContentInfo> info = control->GetContentInfo();
    if (!info || !info->GetStatusFlags().Contains(pcsfModifiedLocally))
        return true;
    Ref<IPlaylistContentProvider> provider = info->GetProvider();
    QString question;
    if (provider && provider->CanSaveContent())
        question = TranslateText("Save changes to %s?").replace(QStringLiteral("%s"), provider->GetShortCaption());
    else if (fPlaybackForms.size() == 1)
        question = TranslateText("Save changed playlist?");
    else
        question = TranslateText("Save changed playlist %d?").replace(QStringLiteral("%d"), QString::number(iIndex + 1));
    switch (ConfirmYesNoCancel(question)) {
    case dbcYes: PlaylistFileCommand(iIndex, pccSave); return true;
    case dbcNo: return true;
    default: return false;
    }
}

void TMainForm::PlaylistFileCommand(int iIndex, TPlaylistContentCommand iKind)
{
    if (iIndex < 0 || iIndex >= PlaylistWindowCount())
        return;
    IPlaybackControl* control = PlaylistWindow(iIndex)->PlaybackControl();
    GuiGuarded("Playlist file command", [&] {
        switch (iKind) {
        case pccNew:
            if (ConfirmSavePlaylist(iIndex))
                control->ContentNew();
            break;
        case pccOpen: {
            if (!ConfirmSavePlaylist(iIndex))
                break;
            TImportedPlaylistInfo result;
            if (ImportPlaylistInteractive(Instance(), TranslateText("Open Playlist"), false, nullptr, nullptr, result, fAsk))
                control->ContentLoadFileData(result.Filename, result.Importer.get(), result.Playlist.get());
            break;
        }
        case pccOpenDefault:
            if (ConfirmSavePlaylist(iIndex))
                control->ContentLoadDefault();
            break;
        case pccSave: {
            Ref<IPlaylistContentInfo> info = control->GetContentInfo();
            Ref<IPlaylistContentProvider> provider = info ? info->GetProvider() : Ref<IPlaylistContentProvider>();
            if (provider && provider->CanSaveContent()) {
                control->ContentSave();
                break;
            }
            PlaylistFileCommand(iIndex, pccSaveAs);
            break;
        }
        case pccSaveAs: {
            QString current;
            QString currentClass;
            if (Ref<IPlaylistContentInfo> info = control->GetContentInfo())
                if (auto file = QueryRef<IFilePlaylistContentProvider>(info->GetProvider().get())) {
                    current = file->GetFilename();
                    if (Ref<IPlaylistExporter> exporter = file->GetExporter())
                        currentClass = exporter->GetObjectClassID();
                }
            QString filename;
            Ref<IPlaylistExporter> exporter;
            if (SavePlaylistFileInteractive(Instance(), TranslateText("Save playlist"), currentClass, filename, exporter,
                                            current, fAsk))
                control->ContentSaveAsFile(filename, exporter.get(), nullptr);
            break;
        }
        case pccSaveDefault:
            if (ConfirmYesNo(TranslateText("Save current playlist content as default?"), true))
                control->ContentSaveDefault();
            break;
        default:
            // Inserting and appending a playlist come with the insertion commands of the grid.
            break;
        }
    });
    UpdateMainCaption();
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
    if (!fPlaybackForms.empty())
        GuiGuarded("Caption", [&] {
            Ref<IPlaylistContentInfo> info = fPlaybackForms.front()->PlaybackControl()->GetContentInfo();
            Ref<IPlaylistContentProvider> provider = info ? info->GetProvider() : Ref<IPlaylistContentProvider>();
            if (!provider)
                return;
            caption += QStringLiteral(" - ") + provider->GetShortCaption();
            if (info->GetStatusFlags().Contains(pcsfModifiedLocally) && !QueryRef<IUntitledPlaylistContentProvider>(provider.get()))
                caption += QLatin1Char(' ') + TranslateText("(modified)");
        });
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
            if (fLogCategories.Contains(data.LogLevel))
                fStatusLog->setText(FormatDateTimeEx(fClockFormat, false, data.Timestamp) + QStringLiteral(": ") + data.LogMessage);
        }
        break;
    case MSG_INSTANCE_ONAIRCHANGE: UpdateStatusBar(); break;
    case MSG_CONTENTINFO_CHANGE: UpdateMainCaption(); break;
    case MSG_EXECUTE:
        if (!iMessage.Data.isEmpty())
            ExecuteRemoteCommand(iMessage.Data.at(0).toString());
        break;
    default: break;
    }
}

void TMainForm::ExecuteRemoteCommand(const QString& iCommand)
{
    static const QRegularExpression showMessage(QStringLiteral("^SHOWMESSAGE (.*)$"),
                                                QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = showMessage.match(iCommand);
    if (match.hasMatch())
        ShowMessageNonModal(match.captured(1));
}

// A remote's message must never stop the studio's event loop: a modal box would hold every
// window, the clock and the control bar until somebody at the desk answers it.
void TMainForm::ShowMessageNonModal(const QString& iText)
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Sendalon"), iText, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("RemoteMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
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
    // A default playlist that cannot be read costs its content, not the studio's start.
    for (TPlaybackForm* form : fPlaybackForms)
        GuiGuarded("Loading the default playlist", [&] { form->PlaybackControl()->ContentLoadDefault(); });
    RestorePosition();
    UpdateMainCaption();
    UpdateStatusBar();
    if (instance) {
        GuiGuarded("Startup", [&] {
            instance->Startup();
            instance->RunStandardActionList(salStartup);
        });
    }
}

void TMainForm::closeEvent(QCloseEvent* iEvent)
{
    bool playing = false;
    for (TPlaybackForm* form : fPlaybackForms)
        playing = playing || form->PlaybackControl()->IsPlaying();
    if (playing && !ConfirmYesNo(TranslateText("At least one player is playing. Exit anyway?"), false)) {
        iEvent->ignore();
        return;
    }
    for (int i = 0; i < PlaylistWindowCount(); ++i)
        if (!ConfirmSavePlaylist(i)) {
            iEvent->ignore();
            return;
        }
    if (ISystemLog* log = Instance()->GetSystemLog())
        log->Log(lcInfo, QStringLiteral("Playout application closing"));
    TBaseInstanceForm::closeEvent(iEvent);
}

// ---------------------------------------------------------------------------------------------

TAutoMainForm::TAutoMainForm(IInstanceData* iInstance, TSkinManager* iSkinManager) : TMainForm(iInstance, iSkinManager)
{
    CreateWindows();
}

void TAutoMainForm::PrepareLayout()
{
    if (Engine()->GetPlaybackControlCount() > 1) {
        fSplitter = new QSplitter(Qt::Vertical, MainArea());
        fSplitter->setChildrenCollapsible(false);
        MainArea()->layout()->addWidget(fSplitter);
    }
}

void TAutoMainForm::PlacePlaylistWindow(int iIndex, TPlaybackForm* iForm)
{
    Q_UNUSED(iIndex);
    if (fSplitter)
        fSplitter->addWidget(iForm);
    else
        MainArea()->layout()->addWidget(iForm);
}
