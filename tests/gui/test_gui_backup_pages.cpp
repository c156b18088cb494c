// The pages "Advanced\Backup/Restore" and "Advanced\Upgrade" and the import dialog, offscreen on
// the program's start-up instance: the program registers both pages for the configuration
// program only; a backup offers "config-<14 digits>.zip" and writes an archive unzip accepts; a
// restore asks first, brings the files back (read again by the configuration store) and tells
// the host; a refused archive shows its error and changes nothing; the import dialog lists the
// version folders, copies on Import, logs the database name that climbs out of the source and on
// Abort leaves the configuration as it was. Screenshots go to SENDALON_SCREENSHOT_DIR when set.
#include "../app/startup_instance.h"
#include "../tools/folder_files.h"
#include "gui_shots.h"

#include "classes/json/document_tree.h"  // the entries' data
#include "classes/model/instance_data.h"
#include "app/syslog/system_log.h"
#include "gui/backup/backup_pages.h"
#include "gui/backup/migrate_form.h"
#include "gui/config/page_base.h"
#include "gui/dialogs/dialogs.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>

#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;
using namespace foldertest;

namespace {

// Sized to show its whole text, shown, and saved when screenshots are asked for.
void Screenshot(QWidget* iForm, const QString& iName)
{
    // The size hint counts as long as it reaches 560 by 400; smaller forms are enlarged to that,
    // each direction for itself.
    iForm->resize(iForm->sizeHint().expandedTo(QSize(560, 400)));
    iForm->show();
    QApplication::processEvents();
    guitest::SaveScreenshot(iForm, iName);
}

// Lets the external unzip list the entry names, one per line, so the archive is judged by another
// program than the one that wrote it. If unzip cannot run, the list is empty and the checks for
// expected names fail.
QStringList ArchiveNames(const QString& iArchive)
{
    QProcess unzip;
    unzip.start(u"unzip"_s, {u"-Z1"_s, iArchive});
    unzip.waitForFinished(60000);
    return QString::fromUtf8(unzip.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// Returns unzip's own exit code, 0 for an intact archive. A program that did not start, ran over a
// minute or crashed gives -1, which cannot be mistaken for success.
int UnzipTest(const QString& iArchive)
{
    QProcess unzip;
    unzip.start(u"unzip"_s, {u"-t"_s, iArchive});
    return unzip.waitForFinished(60000) && unzip.exitStatus() == QProcess::NormalExit ? unzip.exitCode() : -1;
}

// Adds two files to the start-up configuration: one directly in config, and one in a folder below
// it which the backup is expected to leave out.
TStartupOptions StationOptions()
{
    TStartupOptions options = OfflineStartup("[General]\r\nPlaylistCount=2\r\n");
    options.ConfigFiles[u"devices.ini"_s] = "[Device0]\r\nName=Main\r\n";
    options.ConfigFiles[u"sub/deep.ini"_s] = "below config";
    return options;
}

// Creates a page the way the host does, through the registered adapter with the given class ID, so
// an unregistered page fails the test too. The caller owns the page. The result is null both when
// no adapter matches and when the page is of another type, so check it before use.
template <class TPage>
std::unique_ptr<TPage> MakePage(TStartupInstance& iRun, const QString& iClassName)
{
    for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(iRun.get()))
        if (adapter->GetClassID() == iClassName)
            return std::unique_ptr<TPage>(
                dynamic_cast<TPage*>(adapter->CreatePage(nullptr, iRun.get(), false, nullptr)));
    return nullptr;
}

// Looks at the adapters a normal start registers. Only paths below "Advanced\" are collected, so
// pages elsewhere do not influence the order that is checked.
TEST(BackupPages, TheProgramRegistersBothPagesForTheConfigurationProgramOnly)
{
    TStartupInstance run(OfflineStartup());
    QStringList paths;
    for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(run.get()))
        if (adapter->GetConfigPath().startsWith(u"Advanced\\"_s)) {
            paths << adapter->GetConfigPath();
            const bool ours = adapter->GetConfigPath() == u"Advanced\\Backup/Restore"_s
                || adapter->GetConfigPath() == u"Advanced\\Upgrade"_s;
            if (ours) {
                EXPECT_FALSE(adapter->IsRuntimeConfigPage()) << adapter->GetConfigPath().toStdString();
            }
        }
    const qsizetype backup = paths.indexOf(u"Advanced\\Backup/Restore"_s);
    // Upgrade has to follow directly after Backup/Restore among the Advanced pages; a page
    // registered between them would make this fail.
    const qsizetype upgrade = paths.indexOf(u"Advanced\\Upgrade"_s);
    ASSERT_GE(backup, 0) << paths.join(u", "_s).toStdString();
    EXPECT_EQ(upgrade, backup + 1) << paths.join(u", "_s).toStdString();
}

// Replaces the page's file dialog and message boxes by recorders, so nothing waits for a hand. A
// test steers the answers through fAnswerFile and fAnswerYes, clicks, and reads what was asked,
// told and reported.
class BackupRestorePageTest : public ::testing::Test {
protected:
    BackupRestorePageTest() : fRun(StationOptions())
    {
        QDir(fRun.Root()).mkpath(u"."_s);
        TStartupInstance::WriteFile(fRun.Root() + u"standard.qvt"_s, "template");
        TStartupInstance::WriteFile(fRun.Root() + u"standard0.qve"_s, "events");
        fPage = MakePage<TBackupRestoreConfigPageForm>(fRun, u"TBackupRestoreConfigPageForm"_s);
        // The ASSERT macros cannot be used in a constructor, so an exception ends the test here
        // instead of a null page in each test body.
        if (!fPage)
            throw std::runtime_error("the program made no backup page");
        fPage->SetOnChange([this](TBaseConfigPageForm*) { ++fChanges; });
        TBackupPagePrompts prompts;
        prompts.AskFile = [this](const TFileDialogRequest& iRequest, TFileDialogAnswer& oAnswer) {
            // Recorded before the answer is chosen, so a cancelled dialog leaves its request
            // behind as well.
            fRequests.push_back(iRequest);
            // An empty answer plays the user who cancels the file dialog.
            if (fAnswerFile.isEmpty())
                return false;
            oAnswer.Files = {fAnswerFile};
            return true;
        };
        prompts.ConfirmYesNo = [this](const QString& iQuestion) {
            fQuestions << iQuestion;
            return fAnswerYes;
        };
        prompts.Inform = [this](const QString& iText) { fInformed << iText; };
        prompts.ShowError = [this](const QString& iText) { fErrors << iText; };
        fPage->SetPrompts(prompts);
    }

    QString Archive() const { return fRun.Path(u"backup.zip"_s); }

    // Declared before the page, hence destroyed after it: the page works on this running instance
    // until its own end.
    TStartupInstance fRun;
    std::unique_ptr<TBackupRestoreConfigPageForm> fPage;
    std::vector<TFileDialogRequest> fRequests;
    QString fAnswerFile;
    bool fAnswerYes = true;
    QStringList fQuestions;
    QStringList fInformed;
    QStringList fErrors;
    int fChanges = 0;
};

TEST_F(BackupRestorePageTest, BackupOffersATimestampedNameAndWritesAnArchiveUnzipAccepts)
{
    Screenshot(fPage.get(), u"backup_restore_page"_s);
    fAnswerFile = Archive();
    fPage->BackupButton()->click();
    ASSERT_EQ(fRequests.size(), 1u);
    const TFileDialogRequest& request = fRequests.front();
    EXPECT_TRUE(request.Save);
    EXPECT_EQ(request.Title, u"Backup Configuration"_s);
    // Only the form of the name is checked, "config-" and 14 digits, because the time itself
    // differs from run to run.
    EXPECT_TRUE(QRegularExpression(u"^config-\\d{14}\\.zip$"_s).match(request.DefaultFilename).hasMatch())
        << request.DefaultFilename.toStdString();
    EXPECT_EQ(request.DefaultSuffix, u"zip"_s);
    EXPECT_EQ(request.Filters.size(), 2);
    EXPECT_TRUE(fErrors.isEmpty()) << fErrors.join(u'\n').toStdString();

    EXPECT_EQ(UnzipTest(Archive()), 0);
    const QStringList names = ArchiveNames(Archive());
    for (const QString& name :
         {u"config/Sendalon.ini"_s, u"config/devices.ini"_s, u"standard.qvt"_s, u"standard0.qve"_s})
        EXPECT_TRUE(names.contains(name)) << name.toStdString() << " in " << names.join(u' ').toStdString();
    // The folder below config exists in this instance, so its absence shows that only the files
    // directly in config are taken.
    EXPECT_FALSE(names.contains(u"config/sub/deep.ini"_s));
    EXPECT_EQ(fChanges, 0) << "a backup replaces nothing";
}

// Backs up a count of 2, changes it to 5, and restores twice: first answering No, then Yes. The
// file and the change counter tell the two apart.
TEST_F(BackupRestorePageTest, RestoreAsksFirstThenBringsTheFilesBackAndTellsTheHost)
{
    fAnswerFile = Archive();
    fPage->BackupClick();
    IConfiguration* config = fRun->GetConfig();
    config->WriteInteger(u"Sendalon"_s, u"General"_s, u"PlaylistCount"_s, 5);
    // The new value must be on disk before the snapshot, or a later write of the store would look
    // like a change made by the restore.
    config->Flush();
    const std::map<QString, QByteArray> changed = Snapshot(fRun.Root() + u"config"_s);

    fAnswerYes = false;
    fPage->RestoreButton()->click();
    ASSERT_EQ(fQuestions.size(), 1);
    EXPECT_EQ(fQuestions[0],
              u"Are you sure that you want to import the configuration from %1? This will overwrite "
              u"the current configuration."_s.arg(Archive()));
    EXPECT_EQ(Snapshot(fRun.Root() + u"config"_s), changed) << "No leaves every file untouched";
    EXPECT_EQ(fChanges, 0);
    // The first request came from the backup, so the last one is the restore's: a dialog for
    // opening, not for saving.
    EXPECT_EQ(fRequests.back().Title, u"Restore Configuration"_s);
    EXPECT_FALSE(fRequests.back().Save);

    fAnswerYes = true;
    fPage->RestoreButton()->click();
    EXPECT_TRUE(fErrors.isEmpty()) << fErrors.join(u'\n').toStdString();
    EXPECT_EQ(fInformed,
              QStringList {u"Configuration files have been imported successfully. Please restart this "
                           u"application in order to review the new configuration."_s});
    // One change in total, so neither the backup nor the declined restore has told the host
    // anything.
    EXPECT_EQ(fChanges, 1);
    // The store reads the restored file once it lets go of what it held.
    config->ReleaseAllFiles();
    // 2 is the value from the archive. 5 would mean that the restore had no effect, and the
    // default 0 that the entry is missing.
    EXPECT_EQ(config->ReadInteger(u"Sendalon"_s, u"General"_s, u"PlaylistCount"_s, 0), 2);
}

// The crafted archive has a valid entry first and one leading out of the folder second. A restore
// that unpacked entry by entry would have replaced Sendalon.ini before meeting the second, so the
// entries have to be checked before the first write.
TEST_F(BackupRestorePageTest, ARefusedArchiveShowsItsErrorAndChangesNothing)
{
    const QString crafted = fRun.Path(u"crafted.zip"_s);
    QProcess python;
    // Python's zipfile stores the name "../escaped.ini" as given. The test therefore needs python3
    // on the machine.
    python.start(u"python3"_s,
                 {u"-c"_s,
                  u"import sys, zipfile\n"
                  u"with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                  u"    z.writestr('config/Sendalon.ini', '[General]\\nPlaylistCount=9\\n')\n"
                  u"    z.writestr('../escaped.ini', 'outside')\n"_s,
                  crafted});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // Covers the whole root folder, not only config, since a backup holds files from both places.
    const std::map<QString, QByteArray> before = Snapshot(fRun.Root());
    fAnswerFile = crafted;
    fPage->RestoreClick();
    ASSERT_EQ(fErrors.size(), 1);
    EXPECT_TRUE(fErrors[0].contains(u"../escaped.ini"_s)) << fErrors[0].toStdString();
    EXPECT_TRUE(fInformed.isEmpty());
    EXPECT_EQ(fChanges, 0);
    EXPECT_EQ(Snapshot(fRun.Root()), before);
    // The snapshot sees only the root folder, so a file written outside it has to be looked for
    // separately.
    EXPECT_FALSE(QFileInfo::exists(fRun.Path(u"escaped.ini"_s)));
}

// Data folders of installed versions below a $XDG_DATA_HOME of the test's own.
class UpgradeTest : public ::testing::Test {
protected:
    // Points XDG_DATA_HOME into the test's own folder before a page or dialog looks for versions,
    // so real data on the machine is neither found nor touched. The source says PlaylistCount=4
    // and the running instance 1, which shows later whose file is in place.
    UpgradeTest() : fRun(OfflineStartup("[General]\r\nPlaylistCount=1\r\n"))
    {
        fSavedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", fRun.Path(u"data"_s).toUtf8());
        const QString source = Source();
        TStartupInstance::WriteFile(source + u"config/Sendalon.ini"_s, "[General]\r\nPlaylistCount=4\r\n");
        TStartupInstance::WriteFile(source + u"config/GUI.ini"_s, "[General]\r\nLocale=\r\n");
        // The first database lies inside the source and is to be copied. The second climbs one
        // level up with "..", to the secret.db written below. That file really exists, so its
        // absence after the import is a refusal and not a missing source.
        TStartupInstance::WriteFile(source + u"config/database.ini"_s,
                                    "[Database0]\r\nType=SendalonDBLite\r\nFilename=$DATAFOLDER\\db\\music.db\r\n"
                                    "[Database1]\r\nType=SendalonDBLite\r\nFilename=$DATAFOLDER\\..\\secret.db\r\n");
        TStartupInstance::WriteFile(source + u"db/music.db"_s, "database");
        TStartupInstance::WriteFile(fRun.Path(u"data/sendalon/secret.db"_s), "not the source's");
        TStartupInstance::WriteFile(source + u"standard.qvt"_s, "template");
        // A folder next to "3.5" that is no version; the dialog must not list it.
        QDir().mkpath(fRun.Path(u"data/sendalon/backup"_s));
    }
    ~UpgradeTest() override
    {
        // A null array means the variable was not set before, which differs from set but empty, so
        // it is removed instead of being restored as "".
        if (fSavedDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", fSavedDataHome);
        // Some tests switch dialogs on. Doing this in the destructor covers those that end early
        // through a failed ASSERT.
        SetDialogsNonInteractive(true);
    }
    QString Source() const { return fRun.Path(u"data/sendalon/3.5/"_s); }

    // Reads the messages through the extended log interface. A log without it gives an empty list,
    // and a check for a certain line then fails.
    QStringList LogLines()
    {
        QStringList lines;
        auto* log = dynamic_cast<ISystemLogEx*>(fRun->GetSystemLog());
        if (!log)
            return lines;
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            lines << entry.LogMessage;
        return lines;
    }

    TStartupInstance fRun;
    QByteArray fSavedDataHome;
};

// Follows the operator's way from the page's button through the modal dialog to the copied files.
// The click blocks until the dialog closes, so a timer set up beforehand does the operator's part
// from within the dialog's event loop.
TEST_F(UpgradeTest, ImportThroughThePageCopiesTheChosenVersionAndLogsTheRefusedDatabase)
{
    auto page = MakePage<TUpgradeConfigPageForm>(fRun, u"TUpgradeConfigPageForm"_s);
    ASSERT_TRUE(page);
    Screenshot(page.get(), u"upgrade_page"_s);
    int changes = 0;
    page->SetOnChange([&](TBaseConfigPageForm*) { ++changes; });
    QStringList pageInformed;
    page->SetInform([&](const QString& iText) { pageInformed << iText; });

    // The dialog the page opens is answered as the operator would: pick the row, Import, Yes.
    QStringList offered;
    QString dialogInformed;
    // Starts with the wrong value, so a dialog that never appeared fails the check as well.
    bool skipCaption = true;
    SetDialogsNonInteractive(false);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* form = dynamic_cast<TMigrateConfigForm*>(QApplication::activeModalWidget());
        // The timer keeps firing while the dialog is open. Once the versions have been read the
        // list is no longer empty, and that keeps the answers from being given twice.
        if (!form || !offered.isEmpty())
            return;
        for (int i = 0; i < form->OldVersions()->topLevelItemCount(); ++i)
            offered << form->OldVersions()->topLevelItem(i)->text(0);
        skipCaption = form->CancelButton()->text() == u"Skip"_s;
        Screenshot(form, u"migrate_config_form"_s);
        TMigratePrompts prompts;
        prompts.ConfirmYesNo = [](const QString&) { return true; };
        prompts.Inform = [&](const QString& iText) { dialogInformed = iText; };
        // An error closes the dialog, so the blocked click returns and the checks below report the
        // failure.
        prompts.ShowError = [form](const QString&) { form->reject(); };
        prompts.AbortRetryIgnore = [](const QString&) { return ariAbort; };
        form->SetPrompts(prompts);
        form->OldVersions()->setCurrentItem(form->OldVersions()->topLevelItem(0));
        // Queued rather than called, so this handler has returned before the import starts and
        // closes the dialog.
        QTimer::singleShot(0, form->ImportButton(), &QPushButton::click);
        // A dialog that refused the answer fails the test instead of waiting for a hand.
        QTimer::singleShot(10000, form, &QDialog::reject);
    });
    watch.start(20);
    page->ImportButton()->click();
    watch.stop();

    EXPECT_EQ(offered, QStringList {u"3.5"_s});
    EXPECT_FALSE(skipCaption) << "asked for, the dialog offers Cancel";
    // Names the copied files, sorted with capitals before small letters. The database inside the
    // source is among them, secret.db is not.
    EXPECT_EQ(dialogInformed,
              u"Configuration imported successfully.\n\nconfig/GUI.ini\nconfig/Sendalon.ini\n"
              u"config/database.ini\ndb/music.db\nstandard.qvt"_s);
    EXPECT_EQ(pageInformed.size(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Read(fRun.Root() + u"config/Sendalon.ini"_s), "[General]\r\nPlaylistCount=4\r\n");
    EXPECT_EQ(Read(fRun.Root() + u"db/music.db"_s), "database");
    EXPECT_FALSE(QFileInfo::exists(fRun.Path(u"secret.db"_s)));
    EXPECT_FALSE(QFileInfo::exists(fRun.Root() + u"../secret.db"_s));
    const QStringList log = LogLines();
    // The log has to quote the file name as it stands in database.ini, so the operator can find
    // the entry that was left out.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& iLine) {
        return iLine.contains(u"$DATAFOLDER\\..\\secret.db"_s);
    })) << log.join(u'\n').toStdString();
}

// Calls the start-up check for two root folders. The configured one must not open a dialog; the
// new one gets the offer, which the timer turns down with Skip.
TEST_F(UpgradeTest, AtTheFirstStartTheImportIsOfferedOnlyToARootFolderWithoutConfiguration)
{
    const QString fresh = fRun.Path(u"fresh/"_s);
    QDir().mkpath(fresh + u"config"_s);
    SetDialogsNonInteractive(false);
    QStringList seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* form = dynamic_cast<TMigrateConfigForm*>(QApplication::activeModalWidget());
        // A non-empty list marks the dialog as dealt with, so the caption and the count are
        // recorded only once per case.
        if (!form || form->isHidden() || !seen.isEmpty())
            return;
        seen << form->CancelButton()->text() << QString::number(form->OldVersions()->topLevelItemCount());
        QTimer::singleShot(0, form->CancelButton(), &QPushButton::click);
    });
    watch.start(20);
    // An empty expectation means that no dialog came up. "Skip" and "1" stand for the caption
    // offered at the first start and the one version found below the test's data folder.
    const struct {
        const char* Case;
        QString Root;
        QStringList Seen;
    } cases[] = {
        {"a root folder with a configuration", fRun.Root(), {}},
        {"a new root folder", fresh, {u"Skip"_s, u"1"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // Also arms the timer handler again, which ignores dialogs as long as this list holds
        // something.
        seen.clear();
        // False in both cases, since nothing was imported; only the recorded texts tell whether
        // the user was asked.
        EXPECT_FALSE(MigrateConfiguration(c.Root, false, fRun->GetSystemLog()));
        EXPECT_EQ(seen, c.Seen);
    }
    watch.stop();
    EXPECT_EQ(QDir(fresh + u"config"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList())
        << "Skip copies nothing";
}

TEST_F(UpgradeTest, AFolderChosenThroughBrowseWithoutConfigurationFilesIsReportedAndTheDialogStaysOpen)
{
    const QString empty = fRun.Path(u"empty/"_s);
    QDir().mkpath(empty);
    // Puts pending values on disk before the snapshot, so a later write of the store cannot pass
    // for a change by the import.
    fRun->GetConfig()->Flush();
    const std::map<QString, QByteArray> before = Snapshot(fRun.Root() + u"config"_s);
    // Opened with no versions to choose from, so the folder can come only from the edit field or
    // from Browse.
    TMigrateConfigForm form(nullptr, {}, fRun.Root(), fRun->GetSystemLog());
    QString startedAt;
    QStringList errors;
    TMigratePrompts prompts;
    // The folder goes in as the starting point and comes out as the choice. Keeping the incoming
    // value proves that the dialog begins where the edit's text points.
    prompts.ChooseFolder = [&](QString& ioFolder) {
        startedAt = ioFolder;
        ioFolder = empty;
        return true;
    };
    prompts.ConfirmYesNo = [](const QString&) { return true; };
    prompts.ShowError = [&](const QString& iText) { errors << iText; };
    form.SetPrompts(prompts);
    form.UpgradeFolder()->setText(Source());
    auto* browse = form.findChild<QToolButton*>(u"btnBrowse"_s);
    ASSERT_TRUE(browse);
    browse->click();
    EXPECT_EQ(startedAt, Source()) << "the folder dialog starts at the edit's text";
    EXPECT_EQ(form.UpgradeFolder()->text(), empty);
    // The user has already said yes at this point, so it is the search for files that stops the
    // import, not a declined question.
    form.ImportButton()->click();
    EXPECT_EQ(errors, QStringList {u"Did not find any configuration files in the source folder."_s});
    EXPECT_NE(form.result(), QDialog::Accepted);
    EXPECT_EQ(Snapshot(fRun.Root() + u"config"_s), before);
}

TEST_F(UpgradeTest, AbortInTheDialogLeavesTheConfigurationAsItWas)
{
    // The source's database.ini cannot be copied: a folder of that name stands in the root
    // folder's configuration. GUI.ini and Sendalon.ini are copied before it.
    QDir(fRun.Root()).mkpath(u"config/database.ini/inside"_s);
    // Flushed after the blocking folder was made and before the snapshot, so the reference state
    // contains both.
    fRun->GetConfig()->Flush();
    const std::map<QString, QByteArray> before = Snapshot(fRun.Root() + u"config"_s);

    // Searches for versions as the program does and hands the result to the dialog, which should
    // list the one folder "3.5".
    TMigrateConfigForm form(nullptr, FindMigrationSources(MigrationVersionsFolder(), fRun.Root()), fRun.Root(),
                            fRun->GetSystemLog());
    QStringList asked;
    bool informed = false;
    TMigratePrompts prompts;
    prompts.ConfirmYesNo = [](const QString&) { return true; };
    prompts.AbortRetryIgnore = [&](const QString& iMessage) {
        asked << iMessage;
        return ariAbort;
    };
    prompts.Inform = [&](const QString&) { informed = true; };
    form.SetPrompts(prompts);
    EXPECT_FALSE(form.ImportButton()->isEnabled()) << "nothing chosen yet";
    ASSERT_EQ(form.OldVersions()->topLevelItemCount(), 1);
    form.OldVersions()->setCurrentItem(form.OldVersions()->topLevelItem(0));
    // Choosing a row writes its folder into the edit and thereby enables Import; until then there
    // is nothing to import from.
    EXPECT_EQ(form.UpgradeFolder()->text(), Source());
    EXPECT_TRUE(form.ImportButton()->isEnabled());
    form.ImportClick();

    // One question for one failed file: after Abort no further file is tried.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(u"Error copying "_s)) << asked[0].toStdString();
    EXPECT_FALSE(informed) << "an abort ends silently";
    EXPECT_NE(form.result(), QDialog::Accepted);
    // GUI.ini and Sendalon.ini had already been copied when database.ini failed, so equality here
    // means that the abort put the earlier contents back and did not merely stop.
    EXPECT_EQ(Snapshot(fRun.Root() + u"config"_s), before);
}

}  // namespace
