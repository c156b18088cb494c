#include "gui/mainform/main_window.h"

#include "gui/caches/peak_data_service.h"
#include "gui/config/config_program.h"
#include "gui/dialogs/dialogs.h"
#include "gui/helperwin/layout_skin_module.h"
#include "gui/logviewers/system_log_viewers.h"
#include "gui/prompts/instance_icon.h"
#include "gui/prompts/prompts.h"

#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "app/startup/run_instance.h"
#include "gui/itemprops/cue_editor_page.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/bug_report.h"
#include "classes/threads/simple_thread.h"
#include "gui/feed/grid_feed.h"
#include "gui/mainform/audio_report.h"
#include "gui/mainform/instance_window.h"
#include "gui/mainform/main_form.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/studio_look.h"
#include "gui/toolbox/bounded_look.h"
#include "playlist/item/variable_language.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_module.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QIcon>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

using namespace SendalonTypes;

namespace {

std::mutex gCurrentMutex;
IInstanceData* gCurrentInstance = nullptr;
QString gWindowClassName;
// GUI thread only: the studio's shown form, and a stop asked for before it was shown.
TMainForm* gRunningForm = nullptr;
TConfigForm* gRunningConfigForm = nullptr;
QString gPendingShutdown;

void SetCurrent(IInstanceData* iInstance)
{
    std::lock_guard lock(gCurrentMutex);
    gCurrentInstance = iInstance;
}

// "Module not found" when the instance runs without the playout module.
IPlayoutModule* PlayoutModuleOf(TInstanceData* iInstance)
{
    IModuleList* modules = iInstance->GetModules();
    for (int i = 0; modules && i < modules->GetCount(); ++i)
        if (auto module = QueryRef<IPlayoutModule>(modules->GetItem(i).get()))
            return module.get();
    throw Exception(QStringLiteral("Module not found"));
}

// Reports go where the configuration says (part "Sendalon" [Options] "BugReportFile", relative to
// the root folder: its folder takes them) and carry the sound set-up of this run.
void ApplyCrashReportSettings(TInstanceData* iInstance)
{
    const QString file = iInstance->GetConfig()->ReadString(QStringLiteral("Sendalon"), QStringLiteral("Options"),
                                                            QStringLiteral("BugReportFile"), QString());
    if (!file.isEmpty())
        SetBugReportFolder(QFileInfo(QDir(iInstance->GetRootFolder()).absoluteFilePath(file)).absolutePath());
    RefreshAudioDeviceReport(iInstance);
    QString error;
    if (!InstallCrashHandler(&error))
        iInstance->GetSystemLog()->Log(lcError, error);
}

void WriteLine(const QString& iText)
{
    std::fprintf(stderr, "%s\n", iText.toLocal8Bit().constData());
    std::fflush(stderr);
}

// How long an unclean end gives the system log to write what it was told last.
constexpr std::uint32_t kLogFlushMs = 3000;

// Once the studio's window has closed, its playlist windows' edits must be done and each
// playback control's lock must come (playout's end takes it; the automation holds it while an
// item opens) within this long altogether, or nothing of the studio is ended in order. Long
// enough for an open on a slow share, which ends within seconds when it ends at all; far less
// than a service manager gives a stop before it kills (90 s by default).
constexpr int kPlaylistsFreeWaitMs = 15000;

// The playlists whose lock did not come by iDeadline.
QStringList HeldPlaylists(IPlayoutModule* iModule, const QDeadlineTimer& iDeadline)
{
    QStringList held;
    const Ref<IPlayoutEngine> engine = iModule->GetEngine();
    if (!engine)
        return held;
    // A control without the shared lock counts as free.
    for (int index = 0; index < engine->GetPlaybackControlCount(); ++index)
        if (const TBoundedLook look(engine->GetPlaybackControl(index).get(), TBoundedLook::RemainingMs(iDeadline)); !look)
            held << QStringLiteral("playlist %1 (an item of it still opening)").arg(index + 1);
    return held;
}

// How long an unclean end gives the playlists' recovery copies to be written once more: each
// playlist whose lock comes within a moment gets the changes of its last second in; one held by
// a stuck thread keeps the copy it had.
constexpr int kRecoveryWriteMs = 5000;

// Once every playlist was found free, the studio's windows and playout end in order within this
// long, or the process ends as below: a playlist taken again meanwhile (the automation opening
// its next item on a share that then stops answering) would hold that end for good. Beyond the
// form's own bound for the work its windows leave (which then names what it left), and with the
// wait before it still far below what a service manager gives a stop (90 s by default).
constexpr int kOrderlyEndWaitMs = TMainForm::kCloseWaitMs + 15000;

// The engine whose recovery copies an unclean end writes once more, while it is there: cleared
// (under the lock, which such a write holds) before playout ends.
std::mutex gRecoveryEngineLock;
IPlayoutEngine* gRecoveryEngine = nullptr;

void SetRecoveryEngine(IPlayoutEngine* iEngine)
{
    std::lock_guard lock(gRecoveryEngineLock);
    gRecoveryEngine = iEngine;
}

// The studio's form went while work it started was still under way and waits for a lock or a
// file that may never come (iLeft). Ending playout and the instance in order would wait for the
// same (a playback control's end takes its lock), and the playout engine's orderly end removes
// the playlists' recovery copies as no longer needed. So the process ends here: the copies are
// written once more where that needs no wait for a stuck thread, the log says what was left and
// that the copies are kept; the next start takes them over. Any thread; the first caller ends
// the process, a second one waits for that.
[[noreturn]] void EndUncleanly(TInstanceData* iInstance, const QStringList& iLeft)
{
    static std::mutex ending;
    ending.lock();  // never unlocked: the process ends under it
    QString copies;
    {
        std::lock_guard lock(gRecoveryEngineLock);
        if (gRecoveryEngine)
            copies = gRecoveryEngine->WritePlaylistRecoveryNow(kRecoveryWriteMs)
                ? QStringLiteral(" (written once more with every playlist's last changes)")
                : QStringLiteral(" (written once more where a playlist's lock came; a held playlist's copy is as "
                                 "last written, a second after its changes)");
    }
    const QString text = QStringLiteral("The studio ends without waiting any longer for %1: playout is not stopped "
                                        "in order; the playlists' recovery copies are kept for the next start%2")
                             .arg(iLeft.join(QStringLiteral(", ")), copies);
    WriteLine(text);
    if (ISystemLog* log = iInstance->GetSystemLog()) {
        log->Log(lcError, text);
        if (auto* systemLog = dynamic_cast<TSystemLog*>(log); systemLog && !systemLog->Flush(kLogFlushMs))
            WriteLine(QStringLiteral("The system log could not write its last entries"));
    }
    std::fflush(nullptr);
    std::_Exit(EXIT_STOPPED_UNCLEANLY);
}

// Watches the orderly end from a thread of its own: unless Done comes within iBoundMs, the
// process ends uncleanly from there, naming iWhat.
class TOrderlyEndWatch {
public:
    TOrderlyEndWatch(TInstanceData* iInstance, int iBoundMs, QString iWhat)
    {
        fThread = std::thread([this, iInstance, iBoundMs, what = std::move(iWhat)] {
            SetCurrentThreadName(QStringLiteral("OrderlyEndWatch"));
            std::unique_lock lock(fMutex);
            if (fChanged.wait_for(lock, std::chrono::milliseconds(iBoundMs), [this] { return fDone; }))
                return;
            lock.unlock();
            EndUncleanly(iInstance, {what});
        });
    }
    ~TOrderlyEndWatch() { Done(); }
    TOrderlyEndWatch(const TOrderlyEndWatch&) = delete;
    TOrderlyEndWatch& operator=(const TOrderlyEndWatch&) = delete;

    // The end came: the watch ends (when it has fired already, the process is ending).
    void Done()
    {
        {
            std::lock_guard lock(fMutex);
            fDone = true;
        }
        fChanged.notify_all();
        if (fThread.joinable())
            fThread.join();
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fDone = false;
    std::thread fThread;
};

}  // namespace

IInstanceData* CurrentInstance()
{
    std::lock_guard lock(gCurrentMutex);
    return gCurrentInstance;
}

QString CurrentInstanceWindowClassName()
{
    std::lock_guard lock(gCurrentMutex);
    return gWindowClassName;
}

void RequestStudioShutdown(const QString& iReason)
{
    if (gRunningForm) {
        gRunningForm->CloseWithoutQuestions(iReason);
        return;
    }
    if (gRunningConfigForm) {
        gRunningConfigForm->CloseWithoutQuestions(iReason);
        return;
    }
    if (gPendingShutdown.isEmpty())
        gPendingShutdown = iReason;
    // Before the window: a start-up question (the playout seems to be running, the sign-in) would
    // hold the stop until somebody answered it. Cancelled, it ends the start-up as its Cancel
    // does; a window made after all closes at once on the stop kept above.
    CancelOpenQuestions();
}

QString NoDisplayMessage()
{
    return QStringLiteral("Sendalon needs a display to open its window: run it on a desktop, or without one as "
                          "\"xvfb-run sendalon\".");
}

// ---------------------------------------------------------------------------------------------

TBaseMainWindow::TBaseMainWindow(const TStartupState& iState, bool iPlayout)
{
    fInstance = CreateRunInstance(iState, iPlayout ? TRunWindowKind::rwkPlayout : TRunWindowKind::rwkOther);
}

TBaseMainWindow::~TBaseMainWindow()
{
    if (fInstance)
        fInstance->Finalize();
}

TBasePlayoutMainWindow::TBasePlayoutMainWindow(const TStartupState& iState) : TBaseMainWindow(iState, true) { }

TBasePlayoutMainWindow::~TBasePlayoutMainWindow() = default;

void TBasePlayoutMainWindow::AdoptInstanceClaim(std::unique_ptr<TInstanceWindowServer> iClaim)
{
    fClaim = std::move(iClaim);
}

int TBasePlayoutMainWindow::Run(const QStringList& iParameters)
{
    Q_UNUSED(iParameters);
    TInstanceData* instance = Instance();
    SetCurrent(instance);
    const QString className = InstanceWindowClassName(instance->GetRootFolder());
    {
        std::lock_guard lock(gCurrentMutex);
        gWindowClassName = className;
    }

    // Filled by the form's end (declared first: it outlives the form).
    QStringList leftAtClose;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<TInstanceWindowServer> server
        = fClaim ? std::move(fClaim) : std::make_unique<TInstanceWindowServer>();
    server->SetRaise([&form] {
        if (!form)
            return;
        if (form->isMinimized())
            form->showNormal();
        form->raise();
        form->activateWindow();
    });
    if (!server->Claimed()) {
        // Only a studio that handed over to a running one of its configuration ends well here;
        // one that cannot claim the configuration, or loses a race for it, says why and fails.
        const TInstanceClaimResult claim = server->Claim(className);
        if (claim != icrClaimed) {
            WriteLine(server->ErrorText());
            SetCurrent(nullptr);
            return claim == icrRunning ? EXIT_STARTUP_OK : EXIT_STARTUP_FATAL;
        }
    }
    // Dynamic columns and automatic comments of the grids expand in this studio's variable
    // language for as long as it runs.
    SetGridItemTextExpander([instance](IPlaylistItem* iItem, const QString& iPattern) {
        return ExpandTemplateAt(instance, -1, iItem, iPattern);
    });
    struct TExpanderRemover {
        ~TExpanderRemover() { SetGridItemTextExpander({}); }
    } expanderRemover;

    QCoreApplication::setApplicationName(QStringLiteral("Sendalon"));
    // An icon that cannot be read costs the icon, never the start of the studio.
    const QString icon = instance->GetConfig()->ReadString(QStringLiteral("gui"), QStringLiteral("Instance"), QStringLiteral("Icon"), QString());
    if (!icon.isEmpty()) {
        const QIcon image(icon);
        if (!QFileInfo::exists(icon) || image.pixmap(32, 32).isNull())
            instance->GetSystemLog()->Log(lcError, QStringLiteral("Cannot load the icon %1").arg(icon));
        else
            QApplication::setWindowIcon(image);
    }

    // Waveform peaks of this studio are kept in the root folder's cache file from now on; a
    // cache that cannot be made costs only the caching.
    try {
        InstallInstancePeakDataService(instance, TPeakDataService::DefaultFilename(instance, instance->GetRootFolder()));
    } catch (const std::exception& e) {
        instance->GetSystemLog()->Log(lcError, QStringLiteral("Peak data cache: %1").arg(QString::fromUtf8(e.what())));
    }
    struct TPeakCacheRemover {
        TInstanceData* Instance;
        ~TPeakCacheRemover() { RemoveInstancePeakDataService(Instance); }
    } peakCacheRemover {instance};

    // The item dialog's own pages, once per process however often a studio runs in it.
    [[maybe_unused]] static const std::vector<int> pages = RegisterStandardEditPlaylistItemPages();
    IPlayoutModule* module = PlayoutModuleOf(instance);
    module->InitializePlayout();
    ApplyCrashReportSettings(instance);
    int status = EXIT_STARTUP_OK;
    // An unclean end writes the recovery copies of this engine once more (the module holds it
    // until playout ends; no reference here may keep it longer).
    SetRecoveryEngine(module->GetEngine().get());
    struct TRecoveryEngineClearer {
        ~TRecoveryEngineClearer() { SetRecoveryEngine(nullptr); }
    } recoveryEngineClearer;
    std::optional<TOrderlyEndWatch> orderlyEnd;
    {
        // Site icons, the skin with its dark-mode preference, and the skin commands.
        TStudioLook look(instance, instance->GetRemoteController(), instance->GetConfigFolder() + QStringLiteral("/skin.ini"));
        try {
            form = DoCreateForm(look.SkinManager());
            form->ReportLeftAtCloseTo(&leftAtClose);
            form->show();
            // Several studios on one desktop: the icon text tells their windows apart.
            SetTaskbarInstanceIcon(instance, form.get());
            if (OnFormShown)
                OnFormShown(*form);
            gRunningForm = form.get();
            if (!gPendingShutdown.isEmpty())
                form->CloseWithoutQuestions(std::exchange(gPendingShutdown, QString()));
            // Once, over the shown window: what went wrong while the studio started.
            if (form->isVisible())
                TLiveSystemLogViewerForm::CheckStartupErrors(instance, true);
            if (form->isVisible())
                status = QCoreApplication::exec();
            gRunningForm = nullptr;
        } catch (...) {
            gRunningForm = nullptr;
            form.reset();
            SetRecoveryEngine(nullptr);
            PlayoutModuleOf(instance)->FinalizePlayout();
            SetCurrent(nullptr);
            throw;
        }
        // A playlist held for good (a file on a share that never answers) would hold the
        // windows' end (their threads read the playlist), playout's end and every edit queued
        // for it: the studio then ends without ending anything in order.
        const auto endIfLeft = [&] {
            if (leftAtClose.isEmpty())
                return;
            // The configuration is free for the next start at once.
            server.reset();
            EndUncleanly(instance, leftAtClose);
        };
        {
            const QDeadlineTimer closing(kPlaylistsFreeWaitMs);
            leftAtClose << form->WaitForPlaylistEdits(closing) << HeldPlaylists(module, closing);
        }
        endIfLeft();
        if (OnEndingInOrder)
            OnEndingInOrder(*form);
        // A playlist found free may be taken again before its end below (the automation opens
        // its next item): the end is watched from here until playout has ended.
        orderlyEnd.emplace(instance, kOrderlyEndWaitMs,
                           QStringLiteral("the end of the studio's windows and playout (a playlist held again after "
                                          "the close found it free)"));
        // The form's going shuts the instance down; the engine stops after that.
        form.reset();
        endIfLeft();
    }
    // An unclean end from here on no longer writes the copies: the engine goes.
    SetRecoveryEngine(nullptr);
    PlayoutModuleOf(instance)->FinalizePlayout();
    orderlyEnd.reset();
    SetCurrent(nullptr);
    return status;
}

namespace {
TFreeLayoutFormMaker gFreeLayoutFormMaker = nullptr;
TMainWindowClass gDesignerMainWindowClass = nullptr;
}  // namespace

void SetFreeLayoutFormMaker(TFreeLayoutFormMaker iMaker, TMainWindowClass iDesignerClass)
{
    gFreeLayoutFormMaker = iMaker;
    gDesignerMainWindowClass = iDesignerClass;
}

std::unique_ptr<TMainForm> TDesignerMainWindow::DoCreateForm(TSkinManager* iSkinManager)
{
    return gFreeLayoutFormMaker(Instance(), iSkinManager, true);
}

std::unique_ptr<TMainForm> TPlayoutMainWindow::DoCreateForm(TSkinManager* iSkinManager)
{
    if (gFreeLayoutFormMaker)
        if (std::unique_ptr<TMainForm> form = gFreeLayoutFormMaker(Instance(), iSkinManager, false))
            return form;
    return std::make_unique<TAutoMainForm>(Instance(), iSkinManager);
}

TConfigMainWindow::TConfigMainWindow(const TStartupState& iState) : TBaseMainWindow(iState, false) { }

int TConfigMainWindow::Run(const QStringList& iParameters)
{
    Q_UNUSED(iParameters);
    TInstanceData* instance = Instance();
    // Only looks: a studio started while the configuration program is open is not held back.
    if (FindInstanceWindow(InstanceWindowClassName(instance->GetRootFolder()), false)
        && !ConfirmYesNo(TranslateText("The playout process seems to be running. It is strongly recommended that you do "
                                       "not use this configuration program while playout is running. Continue anyway?"),
                         false))
        return EXIT_STARTUP_OK;
    try {
        RequireUserTask(instance, utConfig);
    } catch (const ESilentAbort&) {
        return EXIT_STARTUP_OK;
    }
    SetCurrent(instance);
    struct TCurrentClearer {
        ~TCurrentClearer() { SetCurrent(nullptr); }
    } clearer;
    QCoreApplication::setApplicationName(QStringLiteral("Sendalon"));
    // The site's look, without the skin commands: nothing here takes remote commands.
    TStudioLook look(instance, nullptr, instance->GetConfigFolder() + QStringLiteral("/skin.ini"));
    TConfigForm form(instance, look.SkinManager());
    form.show();
    SetTaskbarInstanceIcon(instance, &form);
    if (OnFormShown)
        OnFormShown(form);
    // A stop asked for by a signal reaches the window from here on; one asked before it showed
    // closes it now.
    gRunningConfigForm = &form;
    struct TRunningClearer {
        ~TRunningClearer() { gRunningConfigForm = nullptr; }
    } runningClearer;
    if (!gPendingShutdown.isEmpty())
        form.CloseWithoutQuestions(std::exchange(gPendingShutdown, QString()));
    if (!form.isVisible())
        return EXIT_STARTUP_OK;
    return QCoreApplication::exec();
}

int RunMainWindowOf(const TMainWindowChoice& iChoice, const TStartupState& iState)
{
    const bool designer = gFreeLayoutFormMaker && gDesignerMainWindowClass && iChoice.WindowClass == gDesignerMainWindowClass;
    const bool config = iChoice.WindowClass == &kConfigMainWindowClass;
    if (iChoice.WindowClass != &kPlayoutMainWindowClass && !designer && !config) {
        WriteLine(TranslateText("The main window of run mode \"%s\" cannot be created.").replace(QStringLiteral("%s"), iChoice.ID));
        return EXIT_STARTUP_FATAL;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        WriteLine(NoDisplayMessage());
        return EXIT_STARTUP_FATAL;
    }
    // A window that cannot be made says why and fails the start.
    const auto guarded = [](const auto& iRun) {
        try {
            return iRun();
        } catch (const Exception& e) {
            WriteLine(e.Message());
        } catch (const std::exception& e) {
            WriteLine(QString::fromLocal8Bit(e.what()));
        }
        return EXIT_STARTUP_FATAL;
    };
    if (config)
        return guarded([&] { return TConfigMainWindow(iState).Run(iState.Files); });
    // The configuration is claimed before the instance is made, so a start that gives way (to a
    // running studio, which it asks to the front, or to another start racing it) touches neither
    // the configuration nor the devices.
    auto claim = std::make_unique<TInstanceWindowServer>();
    switch (claim->Claim(InstanceWindowClassName(iState.RootFolder))) {
    case icrClaimed: break;
    // A second start on a running studio's configuration asks it to the front and ends well:
    // the station's studio runs, as whoever started this one wanted. A start that finds another
    // still under way, or cannot make its lock or socket, ran no studio: it says why and fails.
    case icrRunning: WriteLine(claim->ErrorText()); return EXIT_STARTUP_OK;
    default: WriteLine(claim->ErrorText()); return EXIT_STARTUP_FATAL;
    }
    return guarded([&] {
        if (designer) {
            TDesignerMainWindow window(iState);
            window.AdoptInstanceClaim(std::move(claim));
            return window.Run(iState.Files);
        }
        TPlayoutMainWindow window(iState);
        window.AdoptInstanceClaim(std::move(claim));
        return window.Run(iState.Files);
    });
}
