// The passwords, system log, e-mail and regions pages, offscreen on the program's start-up
// instance: each page comes from the start-up's factory at its place in the tree, shows what the
// configuration holds, and writes what the instance, the running system log and the mail module
// read: a login with the password typed on the page, the task levels chosen there, the system
// log's settings after a restart, an output added on the page that writes the log's entries, a
// test mail delivered to a local mail server (plain and with STARTTLS on a test CA) or refused
// with the server's error, and the regions read at the next start. Screenshots go to
// SENDALON_SCREENSHOT_DIR when it is set.
#include "../app/startup_instance.h"
#include "../logging/smtp_sink_fixture.h"
#include "gui_pump.h"
#include "gui_shots.h"

#include "app/syslog/log_interfaces.h"
#include "app/syslog/system_log.h"
#include "classes/config/config_values.h"
#include "classes/configobj/config_object_list.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/system_info.h"
#include "gui/config/list_page.h"
#include "gui/config/list_tree.h"
#include "gui/config/page_base.h"
#include "gui/logforms/system_log_forms.h"
#include "gui/syspages/passwords_page.h"
#include "gui/syspages/regions_page.h"
#include "gui/syspages/smtp_page.h"
#include "gui/syspages/system_log_page.h"
#include "logging/smtp/smtp_client.h"  // SetDefaultMailCAFile
#include "logging/sysout/system_log_outputs.h"

#include <gtest/gtest.h>

#include <QtCore/QDirIterator>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;

namespace {

// The page at the size of the control panel's page area, shown for the shot and hidden again.
void Screenshot(QWidget* iPage, const QString& iName)
{
    iPage->resize(QSize(600, 520));
    iPage->show();
    QApplication::processEvents();
    guitest::SaveScreenshot(iPage, iName);
    iPage->hide();
}

// The page of the start-up's factory at iPath, made as the running program's control panel
// makes it (iRuntime) or as the configuration program does.
template <class TPage>
std::unique_ptr<TPage> MakePage(TStartupInstance& iRun, const QString& iPath, bool iRuntime = true)
{
    for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(iRun.get()))
        if (adapter->GetConfigPath() == iPath)
            return std::unique_ptr<TPage>(
                dynamic_cast<TPage*>(adapter->CreatePage(nullptr, iRun.get(), iRuntime, nullptr)));
    return nullptr;
}

// The configuration files iRun has on disk now, for the next start.
TStartupOptions NextStart(TStartupInstance& iRun)
{
    iRun->GetConfig()->Flush();
    TStartupOptions options = OfflineStartup();
    QDirIterator files(iRun.Root() + u"config"_s, QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            options.ConfigFiles[QFileInfo(path).fileName()] = file.readAll();
    }
    return options;
}

QByteArray ConfigFile(TStartupInstance& iRun, const QString& iName)
{
    iRun->GetConfig()->Flush();
    QFile file(iRun.Root() + u"config/"_s + iName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Calls iOnDialog once with each new modal window that comes up while the test waits.
class TModalAnswer {
public:
    explicit TModalAnswer(std::function<void(QWidget*)> iOnDialog) : fOnDialog(std::move(iOnDialog))
    {
        QObject::connect(&fTimer, &QTimer::timeout, &fTimer, [this] {
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != fLast) {
                fLast = modal;
                ++Seen;
                fOnDialog(modal);
            }
        });
        fTimer.start(20);
    }
    int Seen = 0;

private:
    std::function<void(QWidget*)> fOnDialog;
    QTimer fTimer;
    QWidget* fLast = nullptr;
};

// The editor opened on row iRow of iTree once the selection has settled.
QWidget* RowEditor(QTreeWidget* iTree, int iRow)
{
    QWidget* editor = nullptr;
    guitest::PumpUntil([&] { return (editor = iTree->itemWidget(iTree->topLevelItem(iRow), 1)) != nullptr; },
                       std::chrono::seconds(5));
    return editor;
}

// ---------------------------------------------------------------------------------------------
// The pages in the tree

TEST(SysPages, TheStartupFactoryPlacesThePagesInTheTree)
{
    TStartupInstance run(OfflineStartup());
    const struct {
        const char* Path;
        const TClassInfo* Page;
        bool Runtime;
    } cases[] = {
        {"Miscellaneous\\Passwords", &TPasswordsConfigPageForm::ClassInfo(), true},
        {"Miscellaneous\\System Log", &TSystemLogConfigPageForm::ClassInfo(), true},
        {"Miscellaneous\\E-Mail", &TSMTPConfigPageForm::ClassInfo(), true},
        {"Regionalization", &TRegionsConfigPageForm::ClassInfo(), false},
    };
    const QList<Ref<IConfigPageAdapter>> adapters = GetConfigPageAdapters(run.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        Ref<IConfigPageAdapter> found;
        for (const Ref<IConfigPageAdapter>& adapter : adapters)
            if (adapter->GetConfigPath() == QString::fromLatin1(c.Path))
                found = adapter;
        ASSERT_TRUE(found);
        EXPECT_EQ(found->IsRuntimeConfigPage(), c.Runtime);
        std::unique_ptr<TBaseConfigPageForm> page(found->CreatePage(nullptr, run.get(), c.Runtime, nullptr));
        ASSERT_TRUE(page);
        EXPECT_EQ(&page->GetClassInfo(), c.Page);
    }
}

// ---------------------------------------------------------------------------------------------
// Passwords and task permissions

// What the page shows of a stored "passwords" part: a level must match its key exactly, anything
// else (another letter case, a missing part) is "anyone"; a password is as many "*" as it has
// characters.
TEST(SysPages, ThePasswordsPageShowsTheStoredLevelsAndMaskedPasswords)
{
    const struct {
        const char* Name;
        QByteArray Stored;
        const char* ConfigLevel;
        const char* ShutdownLevel;
        const char* MixdownLevel;
        const char* ManagerStars;
        bool DatabaseAuth;
    } cases[] = {
        {"no part", {}, "Anyone (not logged in)", "Anyone (not logged in)", "Anyone (not logged in)", "", false},
        {"stored", "[UserTaskLevels]\nConfig=Admin\nShutdown=manager\nMixdown=Disabled\n[General]\nDatabaseAuth=on\n",
         "Administrator", "Anyone (not logged in)", "Noone (disabled)", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TStartupOptions options = OfflineStartup();
        if (!c.Stored.isEmpty())
            options.ConfigFiles[u"passwords.ini"_s] = c.Stored;
        TStartupInstance run(options);
        auto page = MakePage<TPasswordsConfigPageForm>(run, u"Miscellaneous\\Passwords"_s);
        ASSERT_TRUE(page);
        QTreeWidget* tasks = page->TaskTree();
        ASSERT_EQ(tasks->topLevelItemCount(), 12);
        ASSERT_EQ(page->PasswordTree()->topLevelItemCount(), 2);
        EXPECT_EQ(tasks->topLevelItem(0)->text(0), u"Configuration and Control Panel"_s);
        EXPECT_EQ(tasks->topLevelItem(0)->text(1), QString::fromLatin1(c.ConfigLevel));
        EXPECT_EQ(tasks->topLevelItem(2)->text(1), QString::fromLatin1(c.ShutdownLevel));
        EXPECT_EQ(tasks->topLevelItem(3)->text(1), QString::fromLatin1(c.MixdownLevel));
        EXPECT_EQ(tasks->topLevelItem(11)->text(0), u"Popup menus in folder browsers"_s);
        EXPECT_EQ(page->PasswordTree()->topLevelItem(0)->text(0), u"Manager"_s);
        EXPECT_EQ(page->PasswordTree()->topLevelItem(1)->text(0), u"Administrator"_s);
        EXPECT_EQ(page->PasswordTree()->topLevelItem(0)->text(1), QString::fromLatin1(c.ManagerStars));
        EXPECT_EQ(page->DatabaseAuth()->isChecked(), c.DatabaseAuth);
    }
}

// Levels and passwords typed on the page, applied with their editors still open, are what the
// instance's login and task checks read; the stored password is not the plain text.
TEST(SysPages, ThePasswordsPageWritesWhatTheLoginAndTaskChecksRead)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"passwords.ini"_s] = "[UserTaskLevels]\nConfig=Admin\n";
    TStartupInstance run(options);
    auto page = MakePage<TPasswordsConfigPageForm>(run, u"Miscellaneous\\Passwords"_s);
    ASSERT_TRUE(page);
    page->show();

    // "Skin Editor" (row 1) to Manager, "Mixdown" (row 3) to nobody: selecting the row opens its
    // drop-down list at once.
    const struct {
        int Row;
        int Level;
    } levels[] = {{1, utlManager}, {3, utlDisabled}, {0, utlManager}};
    for (const auto& l : levels) {
        page->TaskTree()->setCurrentItem(page->TaskTree()->topLevelItem(l.Row));
        auto* list = qobject_cast<QComboBox*>(RowEditor(page->TaskTree(), l.Row));
        ASSERT_TRUE(list) << "row " << l.Row;
        EXPECT_EQ(list->count(), 4);
        list->setCurrentIndex(l.Level);
        emit list->activated(l.Level);
    }
    EXPECT_EQ(page->TaskTree()->topLevelItem(1)->text(1), u"Manager"_s);
    EXPECT_EQ(page->TaskLevel(utMixdown), utlDisabled);

    // The manager's password, typed and not confirmed: applying finishes the edit.
    page->PasswordTree()->setCurrentItem(page->PasswordTree()->topLevelItem(0));
    auto* edit = qobject_cast<QLineEdit*>(RowEditor(page->PasswordTree(), 0));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    edit->setText(u"night shift"_s);
    page->DatabaseAuth()->setChecked(true);
    page->ApplySettings();
    EXPECT_EQ(page->PasswordTree()->topLevelItem(0)->text(1), u"***********"_s);

    EXPECT_FALSE(ConfigFile(run, u"passwords.ini"_s).contains("night shift"));
    EXPECT_TRUE(run->GetConfig()->ReadOnOff(u"passwords"_s, u"General"_s, u"DatabaseAuth"_s, false));
    EXPECT_TRUE(run->UserCanPerformTask(utItemProperties)) << "untouched tasks stay open to anyone";
    EXPECT_FALSE(run->UserCanPerformTask(utSkinEditor));
    EXPECT_THROW(run->UserLogin(QString(), u"night"_s), Exception);
    run->UserLogin(QString(), u"night shift"_s);
    EXPECT_EQ(run->GetUserLevel(), ulManager);
    EXPECT_TRUE(run->UserCanPerformTask(utSkinEditor));
    EXPECT_TRUE(run->UserCanPerformTask(utConfig));
    EXPECT_FALSE(run->UserCanPerformTask(utMixdown));
    Screenshot(page.get(), u"sys_pages_passwords"_s);
}

// ---------------------------------------------------------------------------------------------
// System log

const QByteArray kSystemLogIni = "[SystemLog]\nLimit=500\nFileLogEnabled=off\nFileLogFolder=archive\n"
                                 "FileLogCategories=Error,Warning\nDebugLogCategories=-\n"
                                 "[SystemLogInterface0]\nType=EventLog\nEnabled=off\nMustMatch=disk\n"
                                 "[SystemLogInterface1]\nType=Email\nEnabled=off\nRecipient=ops@station.example\n";

TStartupOptions SystemLogStart()
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"systemlog.ini"_s] = kSystemLogIni;
    return options;
}

void Tick(QListWidget* iList, const QList<int>& iRows)
{
    for (int row = 0; row < iList->count(); ++row)
        iList->item(row)->setCheckState(iRows.contains(row) ? Qt::Checked : Qt::Unchecked);
}

// The page shows the running log's settings, with the default folder as the empty edit's hint;
// the category sets are stored as "All", "-" or keys; applying reaches the running log and the
// saved settings are the log's after the next start, the entry limit kept as it was.
TEST(SysPages, TheSystemLogPageShowsAppliesAndSavesTheLogsSettings)
{
    const struct {
        const char* Name;
        QList<int> FileRows;  // ticked rows of the file categories
        QList<int> DebugRows;  // and of the debug categories
        const char* FileText;
        const char* DebugText;
        QString Folder;
    } cases[] = {
        {"every category", {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6}, "All", "All", u"/var/log/station"_s},
        {"none", {}, {}, "-", "-", QString()},
        {"some", {1, 5}, {3}, "Error,Debug", "RemoteControl", u"logs"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto run = std::make_unique<TStartupInstance>(SystemLogStart());
        auto* log = dynamic_cast<ISystemLogEx*>((*run)->GetSystemLog());
        ASSERT_TRUE(log);
        auto page = MakePage<TSystemLogConfigPageForm>(*run, u"Miscellaneous\\System Log"_s);
        ASSERT_TRUE(page);
        EXPECT_FALSE(page->FileLogEnabled()->isChecked());
        EXPECT_EQ(page->Folder()->text(), u"archive"_s);
        EXPECT_EQ(page->Folder()->placeholderText(), log->GetDefaultFileLogFolder());
        EXPECT_FALSE(page->Folder()->placeholderText().isEmpty());
        ASSERT_EQ(page->FileCategories()->count(), 7);
        EXPECT_EQ(page->FileCategories()->item(1)->checkState(), Qt::Checked);
        EXPECT_EQ(page->FileCategories()->item(0)->checkState(), Qt::Unchecked);
        ASSERT_EQ(page->DebugCategories()->count(), 7);

        page->FileLogEnabled()->setChecked(true);
        page->Folder()->setText(c.Folder);
        Tick(page->FileCategories(), c.FileRows);
        Tick(page->DebugCategories(), c.DebugRows);
        page->ApplySettings();
        const TSystemLogSettings applied = log->GetSettings();
        EXPECT_TRUE(applied.FileLogEnabled);
        EXPECT_EQ(applied.FileLogFolder, c.Folder);
        EXPECT_EQ(TEnumSet<TLogCategories>::ToString(applied.FileLogCategories), QString::fromLatin1(c.FileText));
        page->SaveSettings();
        IConfiguration* config = (*run)->GetConfig();
        EXPECT_EQ(config->ReadString(u"systemlog"_s, u"SystemLog"_s, u"FileLogCategories"_s, {}),
                  QString::fromLatin1(c.FileText));
        EXPECT_EQ(config->ReadString(u"systemlog"_s, u"SystemLog"_s, u"DebugLogCategories"_s, {}),
                  QString::fromLatin1(c.DebugText));
        EXPECT_EQ(config->ReadString(u"systemlog"_s, u"SystemLog"_s, u"FileLogFolder"_s, u"<none>"_s), c.Folder);
        EXPECT_EQ(config->ReadInteger(u"systemlog"_s, u"SystemLog"_s, u"Limit"_s, 0), 500);

        const TStartupOptions next = NextStart(*run);
        page.reset();
        run.reset();
        TStartupInstance restarted(next);
        auto* restartedLog = dynamic_cast<ISystemLogEx*>(restarted->GetSystemLog());
        ASSERT_TRUE(restartedLog);
        EXPECT_EQ(restartedLog->GetSettings(), applied);
        EXPECT_EQ(restartedLog->GetSettings().EntryLimit, 500);
        EXPECT_EQ(restartedLog->GetLogInterfaces()->GetCount(), 2);
    }
}

// "..." changes the folder only when one was chosen, and starts where the edit points.
TEST(SysPages, TheSystemLogFolderButtonChangesTheEditOnlyWhenAFolderIsChosen)
{
    TStartupInstance run(SystemLogStart());
    auto page = MakePage<TSystemLogConfigPageForm>(run, u"Miscellaneous\\System Log"_s);
    ASSERT_TRUE(page);
    QStringList asked;
    QString answer;
    page->SetFolderChooser([&](const QString& iTitle, const QString& iStart) {
        asked << iTitle + u"|"_s + iStart;
        return answer;
    });
    page->Browse()->click();
    EXPECT_EQ(page->Folder()->text(), u"archive"_s);
    answer = run.Path(u"chosen"_s);
    page->Browse()->click();
    EXPECT_EQ(page->Folder()->text(), answer);
    EXPECT_EQ(asked, (QStringList {u"Log Folder|archive"_s, u"Log Folder|archive"_s}));
}

// The "Additional Destinations" tab edits the running log's outputs: a file output added there
// through its dialog writes the entries logged afterwards; saving writes the list for the next
// start, and removing every output leaves no "SystemLogInterface" section behind.
TEST(SysPages, AnOutputAddedOnTheSystemLogPageLogsAndIsSaved)
{
    auto run = std::make_unique<TStartupInstance>(SystemLogStart());
    auto* log = dynamic_cast<ISystemLogEx*>((*run)->GetSystemLog());
    ASSERT_TRUE(log);
    Ref<ISystemLogInterfaceList> outputs = log->GetLogInterfaces();
    auto page = MakePage<TSystemLogConfigPageForm>(*run, u"Miscellaneous\\System Log"_s);
    ASSERT_TRUE(page);
    TConfigObjectListConfigPageForm* list = page->Outputs();
    ASSERT_EQ(list->GetList(), dynamic_cast<IBaseList*>(outputs.get()));
    EXPECT_EQ(list->TreeView()->Model()->rowCount(), 2);
    QStringList offered;
    for (const auto& addClass : list->AddClasses())
        offered << addClass->GetClassID();
    const int fileClass = int(offered.indexOf(u"File"_s));
    ASSERT_GE(fileClass, 0);
    offered.sort();
    EXPECT_EQ(offered, (QStringList {u"Email"_s, u"EventLog"_s, u"File"_s})) << "file, journal and e-mail";
    Screenshot(page.get(), u"sys_pages_system_log"_s);
    page->Tabs()->setCurrentIndex(1);
    Screenshot(page.get(), u"sys_pages_system_log_outputs"_s);
    page->Tabs()->setCurrentIndex(2);
    Screenshot(page.get(), u"sys_pages_system_log_debugging"_s);

    const QString folder = run->Path(u"outputs"_s);
    TModalAnswer answer([&](QWidget* iDialog) {
        auto* dialog = dynamic_cast<TFileSystemLogInterfaceConfigForm*>(iDialog);
        if (!dialog) {
            iDialog->close();
            return;
        }
        dialog->OutputFolder()->setText(folder);
        dialog->FilenameFormat()->setText(u"page.log"_s);
        dialog->OkClick();
    });
    list->AddClass(fileClass);
    EXPECT_EQ(answer.Seen, 1);
    ASSERT_EQ(outputs->GetCount(), 3);
    Ref<ISystemLogInterface> added = outputs->GetSystemLogInterface(2);
    auto* output = dynamic_cast<TBaseSystemLogInterface*>(added.get());
    ASSERT_TRUE(output);
    // The tree follows the list's change message.
    EXPECT_TRUE(
        guitest::PumpUntil([&] { return list->TreeView()->Model()->rowCount() == 3; }, std::chrono::seconds(5)));

    log->Log(lcError, u"Encoder lost its input"_s);
    auto* persisting = dynamic_cast<TSystemLog*>(log);
    ASSERT_TRUE(persisting);
    ASSERT_TRUE(persisting->Flush(5000));
    ASSERT_TRUE(output->WaitProcessed(5000));
    QFile written(folder + u"/page.log"_s);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << "the added output wrote nothing";
    EXPECT_TRUE(written.readAll().contains("Encoder lost its input"));

    page->SaveSettings();
    const TStartupOptions next = NextStart(*run);
    page.reset();
    outputs = nullptr;
    added = nullptr;
    run.reset();
    {
        TStartupInstance restarted(next);
        Ref<ISystemLogInterfaceList> loaded
            = dynamic_cast<ISystemLogEx*>(restarted->GetSystemLog())->GetLogInterfaces();
        ASSERT_EQ(loaded->GetCount(), 3);
        Ref<ISystemLogInterface> third = loaded->GetSystemLogInterface(2);
        auto* file = dynamic_cast<TFileSystemLogInterface*>(third.get());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->GetOutputFolder(), folder);
        EXPECT_EQ(file->GetFilenameFormat(), u"page.log"_s);

        // Every output removed on the page, then saved.
        auto again = MakePage<TSystemLogConfigPageForm>(restarted, u"Miscellaneous\\System Log"_s);
        ASSERT_TRUE(again);
        TListPagePrompts prompts;
        prompts.ConfirmYesNo = [](const QString&) { return true; };
        again->Outputs()->SetPrompts(prompts);
        again->Outputs()->TreeView()->selectAll();
        again->Outputs()->RemoveClick();
        EXPECT_EQ(loaded->GetCount(), 0);
        again->SaveSettings();
        restarted->GetConfig()->Flush();
        const QByteArray saved = ConfigFile(restarted, u"systemlog.ini"_s);
        EXPECT_FALSE(saved.contains("SystemLogInterface")) << saved.toStdString();
        EXPECT_TRUE(saved.contains("[SystemLog]"));
    }
}

// ---------------------------------------------------------------------------------------------
// E-mail

// What the page asked and told in one test mail.
struct TMailPrompts {
    QStringList Questions;
    QStringList Proposed;  // the recipient the input box was opened with
    QStringList Informed;
    QStringList Errors;
    bool Confirm = true;
    bool Enter = true;
    QString Recipient;  // typed into the input box

    TSMTPPagePrompts Make()
    {
        TSMTPPagePrompts p;
        p.ConfirmYesNo = [this](const QString& iQuestion) {
            Questions << iQuestion;
            return Confirm;
        };
        p.InputQuery = [this](const QString& iCaption, const QString& iPrompt, QString& ioValue) {
            EXPECT_EQ(iCaption, u"Send test e-mail"_s);
            EXPECT_EQ(iPrompt, u"Recipient:"_s);
            Proposed << ioValue;
            ioValue = Recipient;
            return Enter;
        };
        p.Inform = [this](const QString& iText) { Informed << iText; };
        p.ShowError = [this](const QString& iText) { Errors << iText; };
        return p;
    }
};

class SMTPPageTest : public ::testing::Test {
protected:
    void TearDown() override { SetDefaultMailCAFile(QString()); }

    // Fills the page for the sink.
    static void ForSink(TSMTPConfigPageForm& iPage, const TSMTPSink& iSink, int iEncryption, const QString& iUser,
                        const QString& iPassword)
    {
        iPage.Host()->setText(u"127.0.0.1"_s);
        iPage.Port()->setText(QString::number(iSink.Port()));
        iPage.Encryption()->setCurrentIndex(iEncryption);
        iPage.User()->setText(iUser);
        iPage.Password()->setText(iPassword);
        iPage.SenderAddress()->setText(u"playout@station.example"_s);
        iPage.DefaultRecipient()->setText(u"desk@station.example"_s);
    }
};

// With nothing stored the page shows port 25, no encryption and the product's sender address;
// what it saves is read back as written, a port that is no number as 25, the password never as
// plain text.
TEST_F(SMTPPageTest, ThePageShowsTheDefaultsAndSavesTheSection)
{
    TStartupInstance run(OfflineStartup());
    auto page = MakePage<TSMTPConfigPageForm>(run, u"Miscellaneous\\E-Mail"_s);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->Port()->text(), u"25"_s);
    EXPECT_EQ(page->Encryption()->currentText(), u"none"_s);
    EXPECT_EQ(page->Encryption()->count(), 3);
    EXPECT_EQ(page->SenderAddress()->text(), u"Sendalon@"_s + GetComputerNameCached());
    EXPECT_EQ(page->Password()->echoMode(), QLineEdit::Password);
    Screenshot(page.get(), u"sys_pages_email"_s);

    const struct {
        const char* Port;
        int Encryption;
        int StoredPort;
        const char* StoredEncryption;
    } cases[] = {{"abc", 1, 25, "STARTTLS"}, {"587", 2, 587, "SSL"}, {"", 0, 25, "None"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Port);
        page->Host()->setText(u"mail.station.example"_s);
        page->Port()->setText(QString::fromLatin1(c.Port));
        page->Encryption()->setCurrentIndex(c.Encryption);
        page->Password()->setText(u"s3cret word"_s);
        page->SaveSettings();
        IConfiguration* config = run->GetConfig();
        EXPECT_EQ(config->ReadInteger(u"Sendalon"_s, u"SMTP"_s, u"Port"_s, 0), c.StoredPort);
        EXPECT_EQ(config->ReadString(u"Sendalon"_s, u"SMTP"_s, u"Encryption"_s, {}),
                  QString::fromLatin1(c.StoredEncryption));
        EXPECT_EQ(config->ReadPassword(u"Sendalon"_s, u"SMTP"_s, u"Password"_s, {}), u"s3cret word"_s);
        EXPECT_FALSE(ConfigFile(run, u"Sendalon.ini"_s).contains("s3cret word"));
        auto shown = MakePage<TSMTPConfigPageForm>(run, u"Miscellaneous\\E-Mail"_s);
        EXPECT_EQ(shown->Encryption()->currentIndex(), c.Encryption);
        EXPECT_EQ(shown->Port()->text(), QString::number(c.StoredPort));
        EXPECT_EQ(shown->Host()->text(), u"mail.station.example"_s);
    }
}

// The test mail reaches a mail server on loopback, without encryption and with STARTTLS on a
// test CA and a login; a second test proposes the recipient typed in the first; an empty
// recipient goes to the default one.
TEST_F(SMTPPageTest, TheTestMailReachesTheServer)
{
    const struct {
        const char* Mode;
        const char* Mechanisms;
        int Encryption;
        bool Login;
    } cases[] = {{"plain", "", 0, false}, {"starttls", "PLAIN,LOGIN", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        TSMTPSink sink(QString::fromLatin1(c.Mode), QString::fromLatin1(c.Mechanisms));
        RequireStarted(sink, "SMTP");
        SetDefaultMailCAFile(sink.CAFile());
        TStartupInstance run(OfflineStartup());
        auto page = MakePage<TSMTPConfigPageForm>(run, u"Miscellaneous\\E-Mail"_s);
        ASSERT_TRUE(page);
        ForSink(*page, sink, c.Encryption, c.Login ? QString::fromLatin1(TSMTPSink::USER) : QString(),
                c.Login ? QString::fromLatin1(TSMTPSink::PASSWORD) : QString());
        TMailPrompts prompts;
        prompts.Recipient = u"engineer@station.example"_s;
        page->SetPrompts(prompts.Make());
        page->SendTest()->click();
        EXPECT_EQ(prompts.Errors, QStringList());
        EXPECT_EQ(prompts.Questions,
                  QStringList {u"Configuration will be saved before sending the test e-mail. Continue?"_s});
        EXPECT_EQ(prompts.Proposed, QStringList {u"desk@station.example"_s});
        EXPECT_EQ(prompts.Informed, QStringList {u"Test e-mail sent successfully."_s});
        ASSERT_TRUE(sink.WaitMails(1, 10000));
        TSunkMail mail = sink.Mails().front();
        EXPECT_EQ(mail.Recipients, QStringList {u"engineer@station.example"_s});
        EXPECT_EQ(mail.MailFrom, u"playout@station.example"_s);
        EXPECT_EQ(mail.Header(u"Subject"_s), u"Test from Sendalon"_s);
        EXPECT_EQ(mail.Body.trimmed(), u"Test"_s);
        EXPECT_EQ(mail.TLS, c.Login);
        EXPECT_EQ(mail.User, c.Login ? u"tim"_s : QString());

        // The second test proposes the first one's recipient; left empty, the default one gets it.
        prompts.Recipient.clear();
        page->SendTest()->click();
        EXPECT_EQ(prompts.Proposed.value(1), u"engineer@station.example"_s);
        EXPECT_EQ(prompts.Errors, QStringList());
        ASSERT_TRUE(sink.WaitMails(2, 10000));
        EXPECT_EQ(sink.Mails().back().Recipients, QStringList {u"desk@station.example"_s});
    }
}

// A refused login shows the server's error and no success; the settings the test saved stay.
// Saying No first saves and sends nothing; cancelling the recipient sends nothing.
TEST_F(SMTPPageTest, ARefusedTestShowsTheErrorAndKeepsTheSettings)
{
    TSMTPSink sink(u"starttls"_s, u"PLAIN,LOGIN"_s);
    RequireStarted(sink, "SMTP");
    SetDefaultMailCAFile(sink.CAFile());
    TStartupInstance run(OfflineStartup());
    auto page = MakePage<TSMTPConfigPageForm>(run, u"Miscellaneous\\E-Mail"_s);
    ASSERT_TRUE(page);
    ForSink(*page, sink, 1, u"tim"_s, u"not the password"_s);
    TMailPrompts prompts;
    prompts.Recipient = u"engineer@station.example"_s;
    prompts.Confirm = false;
    page->SetPrompts(prompts.Make());
    page->SendTest()->click();
    EXPECT_TRUE(prompts.Proposed.isEmpty());
    EXPECT_EQ(run->GetConfig()->ReadString(u"Sendalon"_s, u"SMTP"_s, u"Host"_s, {}), QString());

    prompts.Confirm = true;
    prompts.Enter = false;
    page->SendTest()->click();
    EXPECT_EQ(prompts.Proposed.size(), 1);
    EXPECT_TRUE(prompts.Informed.isEmpty() && prompts.Errors.isEmpty());

    prompts.Enter = true;
    page->SendTest()->click();
    EXPECT_TRUE(prompts.Informed.isEmpty());
    ASSERT_EQ(prompts.Errors.size(), 1);
    EXPECT_TRUE(prompts.Errors[0].contains(u"535"_s)) << prompts.Errors[0].toStdString();
    EXPECT_TRUE(page->SendTest()->isEnabled());
    QThread::msleep(200);
    EXPECT_TRUE(sink.Mails().empty());
    const QByteArray saved = ConfigFile(run, u"Sendalon.ini"_s);
    EXPECT_TRUE(saved.contains("Host=127.0.0.1")) << saved.toStdString();
    EXPECT_EQ(run->GetConfig()->ReadPassword(u"Sendalon"_s, u"SMTP"_s, u"Password"_s, {}), u"not the password"_s);
}

// While the test mail waits on a server that never answers, the GUI thread keeps running its
// timers.
TEST_F(SMTPPageTest, TheGUIGoesOnWhileTheTestMailWaits)
{
    TSilentMailServer silent;
    ASSERT_NE(silent.Port(), 0);
    TStartupInstance run(OfflineStartup());
    auto page = MakePage<TSMTPConfigPageForm>(run, u"Miscellaneous\\E-Mail"_s);
    ASSERT_TRUE(page);
    page->Host()->setText(u"127.0.0.1"_s);
    page->Port()->setText(QString::number(silent.Port()));
    TMailPrompts prompts;
    prompts.Recipient = u"engineer@station.example"_s;
    page->SetPrompts(prompts.Make());
    int ticks = 0;
    bool disabledMeanwhile = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        if (!page->SendTest()->isEnabled())
            disabledMeanwhile = true;
        // Ending the listener lets the mail fail soon after the ticks were seen.
        if (ticks == 20)
            silent.Close();
    });
    ticker.start(20);
    page->SendTest()->click();
    ticker.stop();
    EXPECT_GE(ticks, 20);
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_EQ(prompts.Errors.size(), 1u);
    EXPECT_TRUE(prompts.Informed.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Regions

// The page shows the instance's regions; codes and names edited in "Edit Region Names" are
// taken over on OK and dropped on Cancel; saving leaves no keys for regions without code and
// name, and the next start reads count, mapping, codes and names.
TEST(SysPages, TheRegionsPageEditsAndSavesWhatTheNextStartReads)
{
    TStartupOptions options
        = OfflineStartup("[Regions]\nActiveCount=3\nMapping=0, 2,1\nCode1=N\nItem1=North\nCode2=S\nItem2=South\n"
                         "Item7=Old seven\n");
    auto run = std::make_unique<TStartupInstance>(options);
    auto page = MakePage<TRegionsConfigPageForm>(*run, u"Regionalization"_s, false);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->Count()->value(), 3);
    EXPECT_EQ(page->Mapping()->text(), u"0, 2,1"_s);
    EXPECT_EQ(page->Records()[2].Name, u"South"_s);
    EXPECT_EQ(page->Count()->maximum(), 255);
    Screenshot(page.get(), u"sys_pages_regions"_s);

    // Typed into the cells as the operator does: the current cell's editor opens by itself.
    auto typeInto = [](TEditRegionConfigForm& iDialog, int iRow, int iColumn, const QString& iText) {
        QTableWidget* table = iDialog.Table();
        table->setCurrentCell(iRow, iColumn);
        auto* editor = qobject_cast<QLineEdit*>(table->indexWidget(table->currentIndex()));
        ASSERT_TRUE(editor) << "no editor opened on row " << iRow;
        editor->setText(iText);
    };
    bool confirm = false;
    int shown = 0;
    page->SetDialogRunner([&](TEditRegionConfigForm& iDialog) {
        ++shown;
        iDialog.show();
        QApplication::processEvents();
        QTableWidget* table = iDialog.Table();
        EXPECT_EQ(table->rowCount(), 255);
        EXPECT_EQ(table->item(254, 0)->text(), u"255"_s);
        EXPECT_FALSE(table->item(0, 0)->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(table->item(1, 2)->text(), u"South"_s);
        typeInto(iDialog, 1, 1, QString());
        typeInto(iDialog, 1, 2, QString());
        typeInto(iDialog, 6, 2, QString());
        typeInto(iDialog, 9, 1, u"W"_s);
        typeInto(iDialog, 9, 2, u"West"_s);
        if (shown == 2)
            guitest::SaveScreenshot(&iDialog, u"sys_pages_region_names"_s);
        return confirm;
    });
    page->Edit()->click();
    EXPECT_EQ(page->Records()[2].Name, u"South"_s) << "Cancel keeps the page's records";
    EXPECT_TRUE(page->Records()[10].Code.isEmpty());
    confirm = true;
    page->Edit()->click();
    ASSERT_EQ(shown, 2);
    EXPECT_TRUE(page->Records()[2].Name.isEmpty());
    EXPECT_EQ(page->Records()[10].Code, u"W"_s);
    EXPECT_EQ(page->Records()[10].Name, u"West"_s) << "the edit still open is taken too";

    page->Count()->setValue(12);
    page->Mapping()->clear();
    page->SaveSettings();
    const QByteArray saved = ConfigFile(*run, u"Sendalon.ini"_s);
    for (const char* gone : {"Code2=", "Item2=", "Item7="})
        EXPECT_FALSE(saved.contains(gone)) << gone;
    EXPECT_TRUE(saved.contains("ActiveCount=12"));
    EXPECT_TRUE(saved.contains("Mapping=")) << "written also when empty";

    const TStartupOptions next = NextStart(*run);
    page.reset();
    run.reset();
    TStartupInstance restarted(next);
    EXPECT_EQ(restarted->GetActiveRegionCount(), 12);
    const TRegionConfigArray regions = restarted->GetRegionConfig();
    EXPECT_EQ(regions[1].Name, u"North"_s);
    EXPECT_EQ(regions[1].Code, u"N"_s);
    EXPECT_TRUE(regions[2].Code.isEmpty() && regions[2].Name.isEmpty());
    EXPECT_TRUE(regions[7].Name.isEmpty());
    EXPECT_EQ(regions[10].Code, u"W"_s);
    EXPECT_EQ(regions[10].Name, u"West"_s);
}

}  // namespace
