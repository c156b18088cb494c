// The pages over the running instance's lists, offscreen on the program's start-up instance: the
// factory offers them as runtime pages attached to the instance's own lists; what a page saves is
// what a new start-up reads back (databases, remotes, action commands, standard action lists);
// "Test" on a database connects a copy of its settings on a worker under a progress window while
// the GUI goes on handling its timers, reports "Database connection OK!" or the connection's
// error, and leaves the running database as it was. Screenshots go to SENDALON_SCREENSHOT_DIR
// (or the temporary folder).
#include "../app/startup_instance.h"
#include "../db/db_backend_support.h"
#include "../db/db_test_support.h"
#include "gui_pump.h"
#include "gui_shots.h"

#include "app/factory/factory.h"
#include "app/instance/database_intf.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "classes/config/config_values.h"
#include "classes/files/file_tools.h"
#include "gui/actionforms/action_list_forms.h"
#include "gui/config/dialog_base.h"
#include "gui/config/list_tree.h"
#include "gui/config/page_base.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/progress_form.h"
#include "gui/listpages/list_pages.h"
#include "playlist/playlist/playlist_intf.h"
#include "tools/actions/action.h"
#include "tools/actions/action_commands.h"
#include "tools/actions/action_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QtCore/QDir>
#include <QtCore/QMap>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;

namespace {

// Shows iPage at a working size, as the control panel would, and keeps a screenshot of it.
void ShowPage(QWidget* iPage, const QString& iShotName)
{
    iPage->resize(640, 420);
    iPage->show();
    QApplication::processEvents();
    guitest::SaveScreenshot(iPage, iShotName);
}

// The page at iPath as the control panel makes it.
template <class TPage>
std::unique_ptr<TPage> MakePage(IInstanceData* iInstance, const QString& iPath)
{
    for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(iInstance)) {
        if (adapter->GetConfigPath() != iPath)
            continue;
        EXPECT_TRUE(adapter->IsRuntimeConfigPage()) << iPath.toStdString();
        TBaseConfigPageForm* page = adapter->CreatePage(nullptr, iInstance, true, nullptr);
        auto* typed = dynamic_cast<TPage*>(page);
        EXPECT_NE(typed, nullptr) << iPath.toStdString() << " is of another class";
        if (!typed)
            delete page;
        return std::unique_ptr<TPage>(typed);
    }
    ADD_FAILURE() << "no page at " << iPath.toStdString();
    return nullptr;
}

// A configuration part as the store wrote it to disk.
QByteArray SavedPart(TStartupInstance& iRun, const QString& iPart)
{
    iRun->GetConfig()->Flush();
    QFile file(iRun.Root() + u"config/"_s + iPart + u".ini"_s);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Focus(TBaseListTreeView* iTree, int iRow)
{
    const QModelIndex index = iTree->model()->index(iRow, 0);
    iTree->setCurrentIndex(index);
    iTree->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// What the operator was told, and what the GUI did meanwhile.
struct TTestRun {
    QStringList Informed;
    QStringList Errors;
    int TimerTicks = 0;
    // The longest time without a tick, from the click to its end.
    qint64 LongestStillMs = 0;
    bool ProgressShown = false;
    qint64 Milliseconds = 0;
};

// Clicks "Test" for the entry at iRow while a GUI timer counts its ticks and looks for the
// progress window.
TTestRun RunTest(TDatabasesConfigPageForm* iPage, int iRow)
{
    TTestRun run;
    TListPagePrompts prompts;
    prompts.Inform = [&](const QString& iText) { run.Informed.append(iText); };
    prompts.ShowError = [&](const QString& iText) { run.Errors.append(iText); };
    iPage->SetPrompts(prompts);
    Focus(iPage->TreeView(), iRow);
    EXPECT_TRUE(iPage->TestAction()->isEnabled());
    QElapsedTimer clock;
    qint64 lastTick = 0;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++run.TimerTicks;
        run.LongestStillMs = std::max(run.LongestStillMs, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (dynamic_cast<TProgressForm*>(window) && window->isVisible())
                run.ProgressShown = true;
    });
    timer.start();
    clock.start();
    iPage->TestAction()->trigger();
    run.Milliseconds = clock.elapsed();
    run.LongestStillMs = std::max(run.LongestStillMs, run.Milliseconds - lastTick);
    timer.stop();
    iPage->SetPrompts({});
    return run;
}

// A port on the loopback that nobody listens on (bound once, then let go).
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A server that takes connections (the kernel completes them) and never says a word.
class TSilentServer {
public:
    TSilentServer()
    {
        fSocket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fSocket, 16);
        socklen_t length = sizeof address;
        getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length);
        fPort = ntohs(address.sin_port);
    }
    ~TSilentServer() { ::close(fSocket); }
    int Port() const { return fPort; }

private:
    int fSocket = -1;
    int fPort = 0;
};

class ListPagesTest : public testing::Test {
protected:
    void SetUp() override { SetDialogsNonInteractive(false); }
};

// ---------------------------------------------------------------------------------------------
// Databases

// A library on each system: "Test" says so, the running connection stays connected and switched
// on (testing the running object itself found it on, reported nothing and then cut it off).
class DatabaseTestLive : public TLibraryOnSystemTest {};

TEST_P(DatabaseTestLive, TestConnectsACopyAndLeavesTheRunningDatabaseConnected)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"database.ini"_s] = LibraryDatabaseIni(GetParam(), fConnectionString, fDatabaseID);
    TStartupInstance run(options);
    auto page = MakePage<TDatabasesConfigPageForm>(run.get(), u"Databases"_s);
    ASSERT_TRUE(page);
    IConfigObjectList* databases = run->GetDatabases();
    ASSERT_EQ(page->GetList(), dynamic_cast<IBaseList*>(databases));
    Ref<IDatabase> running = QueryRef<IDatabase>(databases->GetItem(0));
    ASSERT_TRUE(running);
    ASSERT_EQ(running->GetState(), dsConnected) << running->GetErrorMessage().toStdString();

    const TTestRun test = RunTest(page.get(), 0);
    EXPECT_EQ(test.Informed, QStringList {u"Database connection OK!"_s});
    EXPECT_TRUE(test.Errors.isEmpty()) << test.Errors.join(u"; "_s).toStdString();
    EXPECT_GT(test.TimerTicks, 0) << "the GUI stood still while the test connected";
    EXPECT_EQ(running->GetState(), dsConnected);
    EXPECT_TRUE(QueryRef<IConfigObject>(running)->GetActive());
    // Still the library it was.
    EXPECT_NO_THROW(running->SearchItems(u"anything"_s));
}

INSTANTIATE_TEST_SUITE_P(Systems, DatabaseTestLive, kLiveDBSystems, DBTestParamName);

// Servers that cannot be reached: the error is reported (not "OK"), the windows go on running
// while the driver waits, a server that never answers is given up at the driver's time-out, and
// the running database keeps its state and switch.
TEST_F(ListPagesTest, TestReportsAnUnreachableServerWhileTheWindowsGoOn)
{
    TSilentServer silent;
    const int stopped = FreePort();
    QByteArray ini;
    ini += u"[Database0]\nType=DBNetworkSQL\nServerType=PG\nHost=127.0.0.1\nPort=%1\nDatabase=x\nUser=x\n"
           "DatabaseID=stopped\nCustomCaption=Stopped\n"_s.arg(stopped)
               .toUtf8();
    ini += u"[Database1]\nType=DBNetworkSQL\nServerType=PG\nHost=127.0.0.1\nPort=%1\nDatabase=x\nUser=x\n"
           "DatabaseID=silent\nCustomCaption=Silent\nExtraConnectionOptions=ConnectTimeout=2\n"_s.arg(silent.Port())
               .toUtf8();
    ini += "[Database2]\nType=DBLocalSQL\nFilename=/nowhere/x.qvdb\nDatabaseID=off\nEnabled=off\nCustomCaption=Off\n";
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"database.ini"_s] = ini;
    TStartupInstance run(options);
    auto page = MakePage<TDatabasesConfigPageForm>(run.get(), u"Databases"_s);
    ASSERT_TRUE(page);
    IConfigObjectList* databases = run->GetDatabases();
    ASSERT_EQ(databases->GetCount(), 3);
    // Nothing focused: nothing to test.
    page->TreeView()->setCurrentIndex({});
    page->UpdateActions();
    EXPECT_FALSE(page->TestAction()->isEnabled());
    ShowPage(page.get(), u"list_pages_databases"_s);

    struct TCase {
        const char* Name;
        int Row;
        QString Error;  // the whole text, or empty: any text
        qint64 AtLeastMs;
        qint64 AtMostMs;
    };
    const TCase cases[] = {
        {"a port nobody listens on", 0, {}, 0, 15000},
        {"a server that never answers", 1, {}, 1500, 15000},
        {"a switched-off connection", 2, u"Cannot connect to database because connection is disabled."_s, 0, 15000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IConfigObject> running = databases->GetItem(c.Row);
        const bool wasActive = running->GetActive();
        const TDatabaseState wasState = QueryRef<IDatabase>(running)->GetState();
        const TTestRun test = RunTest(page.get(), c.Row);
        EXPECT_TRUE(test.Informed.isEmpty()) << test.Informed.join(u"; "_s).toStdString();
        ASSERT_EQ(test.Errors.size(), 1);
        if (!c.Error.isEmpty())
            EXPECT_EQ(test.Errors[0], c.Error);
        else
            EXPECT_FALSE(test.Errors[0].trimmed().isEmpty());
        EXPECT_GT(test.TimerTicks, 0) << "the GUI stood still while the test connected";
        // Through a wait of seconds the windows go on, not just once at its end.
        if (c.AtLeastMs > 0)
            EXPECT_LT(test.LongestStillMs, c.AtLeastMs / 2);
        EXPECT_TRUE(test.ProgressShown);
        EXPECT_GE(test.Milliseconds, c.AtLeastMs);
        EXPECT_LE(test.Milliseconds, c.AtMostMs);
        EXPECT_EQ(running->GetActive(), wasActive);
        EXPECT_EQ(QueryRef<IDatabase>(running)->GetState(), wasState);
    }
}

// Saving writes the list to part "database"; a new start-up reads it back; after every entry is
// deleted no section "Database" + digits is left.
TEST_F(ListPagesTest, TheDatabasesPageSavesWhatTheNextStartReads)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"database.ini"_s]
        = "[Database0]\nType=DBLocalSQL\nFilename=/nowhere/a.qvdb\nDatabaseID=a\nEnabled=off\n"
          "[Database1]\nType=DBLocalSQL\nFilename=/nowhere/b.qvdb\nDatabaseID=b\nEnabled=off\nCustomCaption=Second\n"
          "[Database2]\nType=DBLocalSQL\nFilename=/nowhere/c.qvdb\nDatabaseID=c\nEnabled=off\n"
          "[Other]\nKept=1\n";
    TStartupInstance run(options);
    auto page = MakePage<TDatabasesConfigPageForm>(run.get(), u"Databases"_s);
    ASSERT_TRUE(page);
    IConfigObjectList* databases = run->GetDatabases();
    ASSERT_EQ(page->TreeView()->Model()->rowCount(), 3);
    databases->Delete(0);
    page->SaveSettings();

    TStartupOptions next = OfflineStartup();
    next.ConfigFiles[u"database.ini"_s] = SavedPart(run, u"database"_s);
    {
        TStartupInstance again(next);
        IConfigObjectList* read = again->GetDatabases();
        ASSERT_EQ(read->GetCount(), 2);
        EXPECT_EQ(QueryRef<IDatabase>(read->GetItem(0))->GetCustomCaption(), u"Second"_s);
        EXPECT_EQ(QueryRef<IDatabase>(read->GetItem(1))->GetUniqueID(), u"SendalonDB:c"_s);
    }

    databases->Clear();
    page->SaveSettings();
    IConfiguration* config = run->GetConfig();
    EXPECT_EQ(config->ReadMultiSectionValues(u"database"_s, u"Database"_s)->GetCount(), 0);
    for (const char* section : {"Database0", "Database1", "Database2"})
        EXPECT_FALSE(config->SectionExists(u"database"_s, QString::fromLatin1(section))) << section;
    EXPECT_TRUE(config->SectionExists(u"database"_s, u"Other"_s));
}

// ---------------------------------------------------------------------------------------------
// Remotes

TEST_F(ListPagesTest, TheRemotesPageEditsTheControllersListAndSavesIt)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"remote.ini"_s] = "[Remote0]\nType=TCPClient\nEnabled=off\nHost=127.0.0.1\nPort=1\n"
                                           "[Remote1]\nType=UDPServer\nEnabled=off\nPort=2\n";
    TStartupInstance run(options);
    auto page = MakePage<TRemotesConfigPageForm>(run.get(), u"Remote Control"_s);
    ASSERT_TRUE(page);
    IRemoteController* remotes = run->GetRemoteController();
    ASSERT_EQ(page->GetList(), dynamic_cast<IBaseList*>(remotes));
    EXPECT_EQ(page->TreeView()->Model()->rowCount(), 2);
    // "Add..." offers the registered remote kinds.
    QStringList kinds;
    for (const Ref<IFactoryClass>& kind : page->AddClasses())
        kinds.append(kind->GetClassID());
    EXPECT_TRUE(kinds.contains(u"TCPServer"_s)) << kinds.join(u' ').toStdString();
    ShowPage(page.get(), u"list_pages_remotes"_s);

    remotes->Delete(0);
    page->SaveSettings();
    TStartupOptions next = OfflineStartup();
    next.ConfigFiles[u"remote.ini"_s] = SavedPart(run, u"remote"_s);
    TStartupInstance again(next);
    IRemoteController* read = again->GetRemoteController();
    ASSERT_EQ(read->GetCount(), 1);
    EXPECT_EQ(QueryRef<IConfigObject>(read->GetItem(0))->GetObjectClassID(), u"UDPServer"_s);
    EXPECT_FALSE(again->GetConfig()->SectionExists(u"remote"_s, u"Remote1"_s));
}

// ---------------------------------------------------------------------------------------------
// Action commands

TEST_F(ListPagesTest, TheActionCommandsPageAddsThroughTheCommandsDialogAndApplyWritesTheFile)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"ActionCommands.json"_s]
        = "<TActionCommandList><TActionCommand><Command>FIRST</Command></TActionCommand></TActionCommandList>";
    TStartupInstance run(options);
    auto page = MakePage<TActionCommandsConfigPageForm>(run.get(), u"Actions\\Commands"_s);
    ASSERT_TRUE(page);
    auto* controller = dynamic_cast<TActionCommandController*>(run->GetActionCommandController());
    ASSERT_TRUE(controller);
    ASSERT_EQ(page->GetList(), dynamic_cast<IBaseList*>(controller->GetCommands()));
    ASSERT_EQ(page->AddClasses().size(), 1);
    EXPECT_EQ(page->AddClasses()[0]->GetClassID(), u"TActionCommand"_s);
    ShowPage(page.get(), u"list_pages_action_commands"_s);

    struct TCase {
        const char* Name;
        const char* Button;
        QString Command;
        int Count;  // commands afterwards
    };
    const TCase cases[] = {
        {"cancelled", "btnCancel", u"NEVER"_s, 1},
        {"confirmed", "btnOk", u"JINGLE NOW"_s, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        bool answered = false;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* dialog = dynamic_cast<TActionCommandConfigForm*>(window);
                if (!dialog || !dialog->isVisible() || answered)
                    continue;
                answered = true;
                dialog->Command()->setText(c.Command);
                dialog->findChild<QPushButton*>(QString::fromLatin1(c.Button))->click();
            }
        });
        timer.start(10);
        page->AddClick();
        timer.stop();
        EXPECT_TRUE(answered);
        EXPECT_EQ(controller->GetCommands()->GetCount(), c.Count);
    }
    // Nothing is written before the panel applies.
    const QString file = QDir(run->GetConfigFolder()).filePath(u"ActionCommands.json"_s);
    TStartupOptions next = OfflineStartup();
    {
        QFile stored(file);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_FALSE(stored.readAll().contains("JINGLE NOW"));
    }
    page->ApplySettings();
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    next.ConfigFiles[u"ActionCommands.json"_s] = stored.readAll();
    TStartupInstance again(next);
    EXPECT_EQ(again->GetActionCommandController()->GetCommandTexts(), (QStringList {u"FIRST"_s, u"JINGLE NOW"_s}));
}

// ---------------------------------------------------------------------------------------------
// Standard action lists

TEST_F(ListPagesTest, TheStandardActionsPageSwitchesBetweenTheTenListsAndApplyKeepsAnUnreadableFile)
{
    TStartupOptions options = OfflineStartup();
    // One list file that cannot be read.
    options.ConfigFiles[u"OnAirActions.qva"_s] = "<TActionList><broken";
    TStartupInstance run(options);
    auto page = MakePage<TStandardActionsConfigPageForm>(run.get(), u"Actions"_s);
    ASSERT_TRUE(page);
    const QStringList captions {u"Action Menu"_s,
                                u"After Startup"_s,
                                u"Before Shutdown"_s,
                                u"When playlist runs empty during automation"_s,
                                u"When entering ON AIR mode"_s,
                                u"When entering OFF AIR mode"_s,
                                u"When PFL output is started"_s,
                                u"When PFL output is stopped"_s,
                                u"When non-player PFL output is started"_s,
                                u"When non-player PFL output is stopped"_s};
    QStringList shown;
    for (int i = 0; i < page->ListSelector()->count(); ++i)
        shown.append(page->ListSelector()->itemText(i));
    EXPECT_EQ(shown, captions);
    EXPECT_EQ(page->ListSelector()->currentIndex(), 0);
    EXPECT_EQ(page->Editor()->GetActionList(), page->List(0));

    // The unreadable file is logged and shows as an empty list.
    int loadErrors = 0;
    auto* log = dynamic_cast<ISystemLogEx*>(run->GetSystemLog());
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        loadErrors
            += entry.LogMessage.startsWith(u"Error loading"_s) && entry.LogMessage.contains(u"OnAirActions.qva"_s);
    EXPECT_EQ(loadErrors, 1);
    ASSERT_TRUE(page->List(4));
    EXPECT_EQ(page->List(4)->GetActionCount(), 0);

    // Choosing a list shows it; an action added there goes into that list only.
    page->ListSelector()->setCurrentIndex(1);
    EXPECT_EQ(page->Editor()->GetActionList(), page->List(1));
    // Through the editor's "Add...": the "No action" kind, its dialog confirmed.
    int dummy = -1;
    for (int i = 0; i < page->Editor()->AddClasses().size(); ++i)
        if (page->Editor()->AddClasses()[i]->GetClassID() == u"DummyAction"_s)
            dummy = i;
    ASSERT_GE(dummy, 0);
    bool confirmed = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* dialog = dynamic_cast<TBaseConfigForm*>(window); dialog && dialog->isVisible() && !confirmed) {
                confirmed = true;
                dialog->OkClick();
            }
    });
    timer.start(10);
    page->Editor()->AddClass(dummy);
    timer.stop();
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(page->List(1)->GetActionCount(), 1);
    // The new row shows without waiting for anything else.
    EXPECT_EQ(page->Editor()->TreeView()->Model()->rowCount(), 1);
    EXPECT_EQ(page->List(0)->GetActionCount(), 0);
    ShowPage(page.get(), u"list_pages_standard_actions"_s);

    page->ApplySettings();
    // Ten files; the edited list reads back; the unreadable file, left as it was read, is kept
    // as it stands instead of being overwritten with an empty list.
    {
        QFile broken(GetStandardActionListFileName(run.Root(), SendalonTypes::TStandardActionList(4)));
        ASSERT_TRUE(broken.open(QIODevice::ReadOnly));
        EXPECT_EQ(broken.readAll(), QByteArray("<TActionList><broken"));
    }
    TStartupOptions next = OfflineStartup();
    for (int kind = 0; kind < 10; ++kind) {
        const QString name = GetStandardActionListFileName(run.Root(), SendalonTypes::TStandardActionList(kind));
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        next.ConfigFiles[QFileInfo(name).fileName()] = file.readAll();
    }
    TStartupInstance again(next);
    for (int kind = 0; kind < 10; ++kind) {
        SCOPED_TRACE(kind);
        Ref<TActionList> read = LoadStandardActionList(again.instance(), SendalonTypes::TStandardActionList(kind));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->GetCount(), kind == 1 ? 1 : 0);
    }
    int againErrors = 0;
    auto* againLog = dynamic_cast<ISystemLogEx*>(again->GetSystemLog());
    for (const TSystemLogEntry& entry : againLog->GetEntries(0))
        againErrors += entry.LogMessage.startsWith(u"Error loading"_s);
    EXPECT_EQ(againErrors, 1) << "only the kept unreadable file";
}

}  // namespace

// The control panel orders its pages by their registered priority, highest first. Every page the
// studio's start-up registers and that has a place in the station's page order comes in that
// order (equal priorities in the order they were registered).
TEST_F(ListPagesTest, TheStudiosPagesComeInTheirPriorityOrder)
{
    const struct {
        const char* Path;
        int Priority;
    } kPages[] = {
        {"Audio Routing", 150},
        {"Remote Control", 130},
        {"Databases", 120},
        {"Actions", 90},
        {"Actions\\Commands", 90},
        {"Regionalization", 79},
        {"Miscellaneous\\Serial Ports", 70},
        {"Miscellaneous\\Passwords", 70},
        {"Miscellaneous\\System Log", 70},
        {"Miscellaneous\\File Import", 70},
        {"Miscellaneous\\E-Mail", 70},
        {"Miscellaneous\\Settings", 61},
        {"Miscellaneous\\Options", 61},
        {"Advanced\\Data Folders", -10},
        {"Advanced\\Backup/Restore", -11},
        {"Advanced\\Upgrade", -12},
        {"Advanced\\Modules", -13},
        {"Advanced\\Software Update", -14},
    };
    TStartupInstance run(OfflineStartup());
    QMap<QString, int> priority;
    for (const auto& page : kPages)
        priority.insert(QString::fromUtf8(page.Path), page.Priority);
    QStringList all;
    QList<int> order;
    for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(run.instance())) {
        const QString path = adapter->GetConfigPath();
        all << path;
        if (priority.contains(path))
            order << priority.value(path);
    }
    EXPECT_EQ(order.size(), priority.size()) << all.join(u", "_s).toStdString();
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), std::greater<int>())) << all.join(u", "_s).toStdString();
}
