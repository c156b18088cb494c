// The databases' dialogs, offscreen on databases the program's start-up made from database.ini,
// opened through the databases page's "Configure" as an operator opens them: the script database
// gets its own dialog showing the stored file name and custom caption; Cancel leaves the object
// and the saved part as they were, OK stores, and a second start-up reads the stored values back.
// "..." asks the program's file dialog for a script and takes only an accepted answer. Another
// kind of database gets the common dialog with only the "Advanced" page. Screenshots go to
// SENDALON_SCREENSHOT_DIR when it is set.
#include "remote_forms_support.h"

#include "app/instance/database_intf.h"
#include "app/instance/instance.h"
#include "classes/configobj/config_object.h"
#include "gui/dbforms/database_config_forms.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

using namespace Qt::Literals::StringLiterals;
using namespace remoteformstest;
using startuptest::OfflineStartup;
using startuptest::TStartupOptions;

namespace {

const char* const kDatabaseIni = "[Database0]\nType=Script\nFilename=/station/scripts/library.qvs\n"
                                 "CustomCaption=Script Library\nEnabled=off\n"
                                 "[Database1]\nType=DBLocalSQL\nFilename=/nowhere/a.qvdb\nDatabaseID=a\nEnabled=off\n";

std::unique_ptr<TDatabasesConfigPageForm> ShowDatabasesPage(TStartupInstance& iRun)
{
    std::unique_ptr<TDatabasesConfigPageForm> page;
    for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(iRun.get()))
        if (adapter->GetConfigPath() == u"Databases"_s)
            page.reset(dynamic_cast<TDatabasesConfigPageForm*>(adapter->CreatePage(nullptr, iRun.get(), true, nullptr)));
    if (page) {
        page->resize(640, 420);
        page->show();
        QApplication::processEvents();
    }
    return page;
}

Ref<IDatabase> DatabaseAt(TStartupInstance& iRun, int iIndex)
{
    return QueryRef<IDatabase>(iRun->GetDatabases()->GetItem(iIndex));
}

// The dialog as a TForm; a dialog of another class is cancelled (so a failing test never leaves
// a modal dialog open) and null returned.
template <class TForm>
TForm* DialogAs(TBaseConfigForm* iDialog)
{
    auto* form = dynamic_cast<TForm*>(iDialog);
    if (!form)
        iDialog->CancelClick();
    return form;
}

QStringList TabTexts(QTabWidget* iTabs)
{
    QStringList texts;
    for (int i = 0; i < iTabs->count(); ++i)
        texts.append(iTabs->tabText(i));
    return texts;
}

}  // namespace

// Cancel after edits changes nothing; OK stores both fields, the page saves them and a second
// start-up reads them back.
TEST(DatabaseFormsTest, TheScriptDatabasesDialogShowsStoresOnOkOnlyAndSurvivesARestart)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"database.ini"_s] = kDatabaseIni;
    TStartupInstance run(options);
    ASSERT_EQ(run->GetDatabases()->GetCount(), 2) << "the script database was not made from database.ini";
    auto page = ShowDatabasesPage(run);
    ASSERT_TRUE(page);
    page->SaveSettings();
    const QByteArray before = SavedPart(run, u"database"_s);

    // Cancel: the dialog showed the stored values; the edits go nowhere.
    const TClassInfo* opened = ConfigureRow(page.get(), 0, [&](TBaseConfigForm* iDialog) {
        auto* form = DialogAs<TScriptDatabaseConfigForm>(iDialog);
        ASSERT_TRUE(form);
        EXPECT_EQ(form->windowTitle(), u"Configure Database"_s);
        EXPECT_EQ(TabTexts(form->Tabs()), (QStringList {u"Settings"_s, u"Advanced"_s}));
        EXPECT_EQ(form->Filename()->text(), u"/station/scripts/library.qvs"_s);
        EXPECT_EQ(form->CustomCaption()->text(), u"Script Library"_s);
        form->resize(460, 260);
        guitest::SaveScreenshot(form, u"script_database_form"_s);
        form->Filename()->setText(u"/elsewhere/other.qvs"_s);
        form->CustomCaption()->setText(u"Changed"_s);
        form->CancelClick();
    });
    ASSERT_EQ(opened, &TScriptDatabaseConfigForm::ClassInfo());
    EXPECT_EQ(DatabaseAt(run, 0)->GetUniqueID(), u"script:/station/scripts/library.qvs"_s);
    EXPECT_EQ(DatabaseAt(run, 0)->GetCustomCaption(), u"Script Library"_s);
    page->SaveSettings();
    EXPECT_EQ(SavedPart(run, u"database"_s), before);

    // OK: both fields reach the object and the saved part.
    opened = ConfigureRow(page.get(), 0, [&](TBaseConfigForm* iDialog) {
        auto* form = DialogAs<TScriptDatabaseConfigForm>(iDialog);
        ASSERT_TRUE(form);
        form->Filename()->setText(u"/station/scripts/music.qvs"_s);
        form->CustomCaption()->setText(u"Music by Script"_s);
        form->OkClick();
    });
    ASSERT_EQ(opened, &TScriptDatabaseConfigForm::ClassInfo());
    EXPECT_EQ(DatabaseAt(run, 0)->GetUniqueID(), u"script:/station/scripts/music.qvs"_s);
    EXPECT_EQ(DatabaseAt(run, 0)->GetCustomCaption(), u"Music by Script"_s);
    page->SaveSettings();

    TStartupOptions next = OfflineStartup();
    next.ConfigFiles[u"database.ini"_s] = SavedPart(run, u"database"_s);
    TStartupInstance again(next);
    ASSERT_EQ(again->GetDatabases()->GetCount(), 2);
    EXPECT_EQ(DatabaseAt(again, 0)->GetUniqueID(), u"script:/station/scripts/music.qvs"_s);
    EXPECT_EQ(DatabaseAt(again, 0)->GetCustomCaption(), u"Music by Script"_s);
    EXPECT_FALSE(QueryRef<IConfigObject>(again->GetDatabases()->GetItem(0))->GetEnabled());
}

// "..." asks for one script with the edited name as the starting point; an accepted answer
// replaces the name, a cancelled one or one without a file leaves it.
TEST(DatabaseFormsTest, TheFileButtonAsksTheFileDialogAndTakesOnlyAnAcceptedChoice)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"database.ini"_s] = kDatabaseIni;
    TStartupInstance run(options);
    Ref<IDatabase> database = DatabaseAt(run, 0);
    ASSERT_TRUE(database);
    std::unique_ptr<TBaseConfigForm> base = OpenConfigForm(run, database.get());
    auto* form = dynamic_cast<TScriptDatabaseConfigForm*>(base.get());
    ASSERT_TRUE(form);

    struct TCase {
        const char* Name;
        bool Accept;
        QStringList Files;
        QString Expected;
    };
    const TCase cases[] = {
        {"a chosen script", true, {u"/station/scripts/chosen.qvs"_s}, u"/station/scripts/chosen.qvs"_s},
        {"cancelled", false, {u"/station/scripts/ignored.qvs"_s}, u"/station/scripts/chosen.qvs"_s},
        {"accepted without a file", true, {}, u"/station/scripts/chosen.qvs"_s},
        {"another script", true, {u"/other/second.qvs"_s}, u"/other/second.qvs"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString shown = form->Filename()->text();
        std::vector<TFileDialogRequest> asked;
        form->SetFileDialogAsker([&](const TFileDialogRequest& iRequest, TFileDialogAnswer& oAnswer) {
            asked.push_back(iRequest);
            oAnswer.Files = c.Files;
            return c.Accept;
        });
        form->SelectButton()->click();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].Title, u"Select File"_s);
        EXPECT_FALSE(asked[0].Save);
        EXPECT_FALSE(asked[0].MultiSelect);
        EXPECT_EQ(asked[0].Folder, shown);
        ASSERT_EQ(asked[0].Filters.size(), 2);
        EXPECT_TRUE(asked[0].Filters[0].startsWith(u"Sendalon Scripts"_s)) << asked[0].Filters[0].toStdString();
        EXPECT_TRUE(asked[0].Filters[0].contains(u"*.qvs"_s));
        EXPECT_TRUE(asked[0].Filters[1].contains(u"*"_s));
        EXPECT_EQ(form->Filename()->text(), c.Expected);
    }
    // Only the dialog's OK reaches the object.
    EXPECT_EQ(database->GetUniqueID(), u"script:/station/scripts/library.qvs"_s);
}

// A database of another kind gets the common dialog: its custom caption only.
TEST(DatabaseFormsTest, AnotherDatabaseGetsTheCommonDialogWithItsCaption)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"database.ini"_s] = kDatabaseIni;
    TStartupInstance run(options);
    auto page = ShowDatabasesPage(run);
    ASSERT_TRUE(page);
    const TClassInfo* opened = ConfigureRow(page.get(), 1, [&](TBaseConfigForm* iDialog) {
        auto* form = DialogAs<TBaseDatabaseConfigForm>(iDialog);
        ASSERT_TRUE(form);
        EXPECT_EQ(TabTexts(form->Tabs()), QStringList {u"Advanced"_s});
        form->CustomCaption()->setText(u"Local Library"_s);
        form->OkClick();
    });
    EXPECT_EQ(opened, &TBaseDatabaseConfigForm::ClassInfo());
    EXPECT_EQ(DatabaseAt(run, 1)->GetCustomCaption(), u"Local Library"_s);
}
