// The REST remote's dialog, offscreen on a remote the program's start-up made from remote.ini,
// opened through the remotes page as an operator opens it: every setting shown and stored (Cancel
// keeps, OK stores, a second start-up reads back), the user store chosen among the configured SQL
// databases, ports out of range refused, the "..." buttons' file and folder dialogs; and "Manage
// Users...", which opens the administration of the local store, or of a music database's store
// after a sign-in as its administrator, with the permission editor over the REST plug-ins. The
// screenshots of both pages are compared with tests/gui/reference.
#include "../db/db_backend_support.h"
#include "gui_reference.h"
#include "modal_script.h"
#include "remote_forms_support.h"

#include "app/auth/user_admin.h"
#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "gui/auth/simple_auth_forms.h"
#include "gui/remoteforms/rest_remote_form.h"
#include "remote/rest/rest_remote.h"
#include "webserver/rest/rest_plugin.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <deque>

using namespace Qt::Literals::StringLiterals;
using namespace remoteformstest;
using guitest::TModalScript;
using startuptest::OfflineStartup;
using startuptest::TStartupOptions;

namespace {

const QByteArray kRemote = "[Remote0]\nType=REST\nEnabled=off\nServerMode=Both\nPort=9410\nSSLPort=9411\n"
                           "SSLCertificateFile=/etc/station/cert.pem\nSSLKeyFile=/etc/station/key.pem\n"
                           "SSLRootCertificateFile=/etc/station/root.pem\nAuthDatabase=lib-b\n"
                           "FileServerEnabled=on\nFileServerUnauthenticated=on\nFileServerPrefix=/files\n"
                           "FileServerDocumentRoot=/srv/www\n";
// A script database (no SQL server behind it), two music databases on SQL and one without an ID;
// all off, nothing is reached.
const QByteArray kDatabases = "[Database0]\nType=Script\nFilename=/station/library.qvs\nCustomCaption=Scripted\n"
                              "Enabled=off\n"
                              "[Database1]\nType=DBLocalSQL\nFilename=/nowhere/a.qvdb\nDatabaseID=lib-a\n"
                              "CustomCaption=Library A\nEnabled=off\n"
                              "[Database2]\nType=DBNetworkSQL\nServerType=PG\nHost=db.example\nDatabase=b\n"
                              "DatabaseID=lib-b\nCustomCaption=Library B\nEnabled=off\n"
                              "[Database3]\nType=DBLocalSQL\nFilename=/nowhere/c.qvdb\nCustomCaption=No ID\n"
                              "Enabled=off\n";
const QString kLocal = u"Local configuration (auth.db file)"_s;

TStartupOptions Options(const QByteArray& iRemote, const QByteArray& iDatabases = kDatabases)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"remote.ini"_s] = iRemote;
    options.ConfigFiles[u"database.ini"_s] = iDatabases;
    return options;
}

std::unique_ptr<TRESTRemoteConfigForm> Open(TStartupInstance& iRun)
{
    std::unique_ptr<TBaseConfigForm> form = OpenConfigForm(iRun, RemoteAt(iRun, 0).get());
    auto* rest = dynamic_cast<TRESTRemoteConfigForm*>(form.get());
    if (rest)
        form.release();
    return std::unique_ptr<TRESTRemoteConfigForm>(rest);
}

QString Stored(TStartupInstance& iRun, const char* iKey)
{
    auto* remote = dynamic_cast<ISerializable*>(RemoteAt(iRun, 0).get());
    if (!remote)
        return u"<no remote>"_s;
    const QVariant value = remote->GetField(QString::fromLatin1(iKey));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? u"on"_s : u"off"_s;
    return value.toString();
}

QString Shown(QWidget* iControl)
{
    if (auto* edit = qobject_cast<QLineEdit*>(iControl))
        return edit->text();
    if (auto* check = qobject_cast<QCheckBox*>(iControl))
        return check->isChecked() ? u"on"_s : u"off"_s;
    if (auto* combo = qobject_cast<QComboBox*>(iControl))
        return combo->currentText();
    return u"<no such control>"_s;
}

void Enter(QWidget* iControl, const QString& iValue)
{
    if (auto* edit = qobject_cast<QLineEdit*>(iControl))
        edit->setText(iValue);
    else if (auto* check = qobject_cast<QCheckBox*>(iControl))
        check->setChecked(iValue == u"on"_s);
    else if (auto* combo = qobject_cast<QComboBox*>(iControl))
        combo->setCurrentIndex(combo->findText(iValue));
}

QStringList Entries(QComboBox* iBox, int iRole)
{
    QStringList entries;
    for (int i = 0; i < iBox->count(); ++i)
        entries << (iRole == Qt::DisplayRole ? iBox->itemText(i) : iBox->itemData(i).toString());
    return entries;
}

struct TSetting {
    const char* Control;
    const char* Key;
    const char* Shown;   // as kRemote stores it
    const char* Stored;  // the key's value as kRemote has it
    const char* Edited;  // entered
    const char* Saved;   // the key's value after OK
};

const std::vector<TSetting>& Settings()
{
    static const std::vector<TSetting> settings {
        {"edPort", "Port", "9410", "9410", "9420", "9420"},
        {"edSSLPort", "SSLPort", "9411", "9411", "9421", "9421"},
        {"cbMode", "ServerMode", "HTTP and HTTPS", "Both", "HTTPS only", "HTTPS"},
        {"edCertificate", "SSLCertificateFile", "/etc/station/cert.pem", "/etc/station/cert.pem", "/etc/ssl/c.crt",
         "/etc/ssl/c.crt"},
        {"edKey", "SSLKeyFile", "/etc/station/key.pem", "/etc/station/key.pem", "/etc/ssl/c.key", "/etc/ssl/c.key"},
        {"edRootCertificate", "SSLRootCertificateFile", "/etc/station/root.pem", "/etc/station/root.pem", "", ""},
        {"cbDatabase", "AuthDatabase", "Library B", "lib-b", "Library A", "lib-a"},
        {"cbFileServerEnabled", "FileServerEnabled", "on", "on", "off", "off"},
        {"cbFileServerUnauthenticated", "FileServerUnauthenticated", "on", "on", "off", "off"},
        {"edFileServerPrefix", "FileServerPrefix", "/files", "/files", "/www", "/www"},
        {"edDocumentRoot", "FileServerDocumentRoot", "/srv/www", "/srv/www", "/var/www", "/var/www"},
    };
    return settings;
}

QStringList Column(QTreeWidget* iList, int iColumn)
{
    QStringList texts;
    for (int i = 0; i < iList->topLevelItemCount(); ++i)
        texts << iList->topLevelItem(i)->text(iColumn);
    return texts;
}

void AddUser(TSimpleAuthManager& iStore, const QString& iName, const QString& iPermissions)
{
    TSimpleAuthAdmin admin(iStore);
    TSimpleAuthUser user = admin.NewUser();
    user.Name = iName;
    user.Password = user.RepeatPassword = u"pw"_s;
    user.Permissions->FromString(iPermissions);
    QString message;
    ASSERT_EQ(admin.SaveUser(user, {}, message), TSimpleAuthSaveResult::Saved) << message.toStdString();
}

// The plug-ins a user of the store may use; "<refused>" when the login fails.
QString PluginsOf(ISQLConnection* iStore, const QString& iUser, const QString& iPassword)
{
    TSimpleAuthManager store(Ref<ISQLConnection>(iStore), cRESTRemoteScope, MakeRef<TRESTPermissions>());
    TAuthInfo info;
    if (!store.AuthUserEx(iUser, iPassword, info))
        return u"<refused>"_s;
    Ref<IRESTPermissions> permissions = QueryRef<IRESTPermissions>(info.Permissions);
    return permissions ? permissions->GetPlugins().join(u',') : u"<other vocabulary>"_s;
}

// ---------------------------------------------------------------------------------------------

// The remotes page's "Configure" opens the dialog on the REST remote; it shows every stored
// setting, Cancel after edits keeps them, OK stores the edits, the page saves them and a second
// start-up reads them back, where the dialog shows them again.
TEST(RESTRemoteFormTest, EverySettingIsShownAndStoredOnOkOnlyAndSurvivesARestart)
{
    TStartupInstance run(Options(kRemote));
    std::unique_ptr<TRemotesConfigPageForm> page = ShowRemotesPage(run);
    ASSERT_TRUE(page);
    for (const char* button : {"btnCancel", "btnOk"}) {
        SCOPED_TRACE(button);
        const TClassInfo* opened = ConfigureRow(page.get(), 0, [&](TBaseConfigForm* iDialog) {
            EXPECT_EQ(iDialog->windowTitle(), u"Configure REST Remote"_s);
            auto* pages = iDialog->findChild<QTabWidget*>(u"pcMain"_s);
            EXPECT_EQ(pages->currentIndex(), 0);
            QStringList visible;
            for (int i = 0; i < pages->count(); ++i)
                if (pages->isTabVisible(i))
                    visible << pages->tabText(i);
            EXPECT_EQ(visible, (QStringList {u"General"_s, u"File Server"_s}));
            for (const TSetting& s : Settings()) {
                QWidget* control = iDialog->findChild<QWidget*>(QString::fromLatin1(s.Control));
                EXPECT_EQ(Shown(control), QString::fromUtf8(s.Shown)) << s.Control;
                Enter(control, QString::fromUtf8(s.Edited));
                EXPECT_EQ(Shown(control), QString::fromUtf8(s.Edited)) << s.Control << ": the test cannot edit it";
            }
            iDialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        });
        EXPECT_EQ(opened, &TRESTRemoteConfigForm::ClassInfo()) << (opened ? opened->Name().toStdString() : "none");
        const bool ok = std::string(button) == "btnOk";
        for (const TSetting& s : Settings())
            EXPECT_EQ(Stored(run, s.Key), QString::fromUtf8(ok ? s.Saved : s.Stored)) << s.Key;
    }

    page->SaveSettings();
    TStartupInstance again(Options(SavedPart(run, u"remote"_s)));
    for (const TSetting& s : Settings())
        EXPECT_EQ(Stored(again, s.Key), QString::fromUtf8(s.Saved)) << s.Key << " after the restart";
    std::unique_ptr<TRESTRemoteConfigForm> form = Open(again);
    ASSERT_TRUE(form);
    for (const TSetting& s : Settings())
        EXPECT_EQ(Shown(form->findChild<QWidget*>(QString::fromLatin1(s.Control))), QString::fromUtf8(s.Edited))
            << s.Control << " after the restart";
}

// "Database:" offers the local store and the databases on SQL that carry an ID, in list order;
// the entry of the stored ID is selected, a stored ID no database carries shows the local store,
// and OK stores the ID of the entry chosen (empty for the local store).
TEST(RESTRemoteFormTest, TheUserStoreIsChosenAmongTheSQLDatabasesAndAVanishedOneFallsBackToTheLocalStore)
{
    struct TCase {
        const char* Stored;  // AuthDatabase in remote.ini
        const char* Shown;
        const char* Chosen;  // entry chosen before OK; none for nullptr
        const char* Saved;
    };
    const TCase cases[] = {
        {"", "Local configuration (auth.db file)", nullptr, ""},
        {"lib-a", "Library A", nullptr, "lib-a"},
        {"lib-b", "Library B", "Local configuration (auth.db file)", ""},
        {"", "Local configuration (auth.db file)", "Library B", "lib-b"},
        {"gone", "Local configuration (auth.db file)", nullptr, ""},
        // The script database's class ID is no database ID.
        {"Script", "Local configuration (auth.db file)", nullptr, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("stored \"") + c.Stored + "\"");
        TStartupInstance run(Options("[Remote0]\nType=REST\nEnabled=off\nAuthDatabase=" + QByteArray(c.Stored) + "\n"));
        std::unique_ptr<TRESTRemoteConfigForm> form = Open(run);
        ASSERT_TRUE(form);
        EXPECT_EQ(Entries(form->Database(), Qt::DisplayRole), (QStringList {kLocal, u"Library A"_s, u"Library B"_s}));
        EXPECT_EQ(Entries(form->Database(), Qt::UserRole), (QStringList {QString(), u"lib-a"_s, u"lib-b"_s}));
        EXPECT_EQ(form->Database()->currentText(), QString::fromLatin1(c.Shown));
        if (c.Chosen)
            Enter(form->Database(), QString::fromLatin1(c.Chosen));
        form->OkClick();
        EXPECT_EQ(form->Result(), TConfigFormResult::cfrOK);
        EXPECT_EQ(Stored(run, "AuthDatabase"), QString::fromLatin1(c.Saved));
    }
}

// The modes by their captions, stored by key; a key stored in other letters is recognised as the
// remote recognises it.
TEST(RESTRemoteFormTest, TheModeIsChosenByCaptionAndStoredByKey)
{
    struct TCase {
        const char* Stored;
        const char* Shown;
    };
    const TCase cases[] = {{"HTTP", "HTTP only"}, {"https", "HTTPS only"}, {"Both", "HTTP and HTTPS"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Stored);
        TStartupInstance run(Options("[Remote0]\nType=REST\nEnabled=off\nServerMode=" + QByteArray(c.Stored) + "\n"));
        std::unique_ptr<TRESTRemoteConfigForm> form = Open(run);
        ASSERT_TRUE(form);
        EXPECT_EQ(Entries(form->Mode(), Qt::DisplayRole),
                  (QStringList {u"HTTP only"_s, u"HTTPS only"_s, u"HTTP and HTTPS"_s}));
        EXPECT_EQ(form->Mode()->currentText(), QString::fromLatin1(c.Shown));
        form->OkClick();
        EXPECT_EQ(Stored(run, "ServerMode").toLower(), QString::fromLatin1(c.Stored).toLower());
    }
}

// A port that is no number from 1 to 65535 is refused with a message, and nothing of the dialog
// is stored.
TEST(RESTRemoteFormTest, APortOutsideTheRangeIsRefusedAndNothingIsStored)
{
    struct TCase {
        const char* Control;
        const char* Port;
        bool Accepted;
    };
    const TCase cases[] = {
        {"edPort", "0", false},     {"edPort", "65536", false}, {"edPort", "", false},
        {"edSSLPort", "0", false},  {"edSSLPort", "", false},   {"edSSLPort", "99999", false},
        {"edPort", "1", true},      {"edSSLPort", "65535", true},
    };
    TStartupInstance run(Options(kRemote));
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Control) + " \"" + c.Port + "\"");
        const QString portBefore = Stored(run, "Port");
        const QString sslBefore = Stored(run, "SSLPort");
        std::unique_ptr<TRESTRemoteConfigForm> form = Open(run);
        ASSERT_TRUE(form);
        QStringList shown;
        form->SetErrorDisplay([&](const QString& iText) { shown << iText; });
        form->FileServerPrefix()->setText(u"/changed"_s);
        form->findChild<QLineEdit*>(QString::fromLatin1(c.Control))->setText(QString::fromLatin1(c.Port));
        form->OkClick();
        if (c.Accepted) {
            EXPECT_TRUE(shown.isEmpty()) << shown.join(u"; "_s).toStdString();
            EXPECT_EQ(form->Result(), TConfigFormResult::cfrOK);
            EXPECT_EQ(Stored(run, c.Control == std::string("edPort") ? "Port" : "SSLPort"), QString::fromLatin1(c.Port));
            continue;
        }
        EXPECT_EQ(shown, QStringList {u"The port must be a number from 1 to 65535."_s});
        EXPECT_NE(form->Result(), TConfigFormResult::cfrOK);
        EXPECT_EQ(Stored(run, "Port"), portBefore);
        EXPECT_EQ(Stored(run, "SSLPort"), sslBefore);
        EXPECT_NE(Stored(run, "FileServerPrefix"), u"/changed"_s);
    }
}

// Each "..." opens its dialog where the edit's file or folder lies; an accepted choice replaces the
// edit's text, a cancelled one leaves it.
TEST(RESTRemoteFormTest, TheBrowseButtonsAskForAFileOrFolderStartingAtTheEditsOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"ssl"_s));
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"www/site"_s));
    for (const char* name : {"ssl/cert.pem", "ssl/new.crt"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString cert = dir.filePath(u"ssl/cert.pem"_s);
    const QString chosenFile = dir.filePath(u"ssl/new.crt"_s);
    const QString root = dir.filePath(u"www"_s);
    const QString chosenFolder = dir.filePath(u"www/site"_s);
    TStartupInstance run(Options("[Remote0]\nType=REST\nEnabled=off\nSSLCertificateFile=" + cert.toUtf8()
                                 + "\nSSLKeyFile=" + cert.toUtf8() + "\nSSLRootCertificateFile=" + cert.toUtf8()
                                 + "\nFileServerDocumentRoot=" + root.toUtf8() + "\n"));
    std::unique_ptr<TRESTRemoteConfigForm> form = Open(run);
    ASSERT_TRUE(form);
    form->show();

    struct TCase {
        QLineEdit* Edit;
        const char* Button;
        bool Folder;
    };
    const TCase cases[] = {{form->CertificateFile(), "btnCertificate", false},
                           {form->KeyFile(), "btnKey", false},
                           {form->RootCertificateFile(), "btnRootCertificate", false},
                           {form->DocumentRoot(), "btnDocumentRoot", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Button);
        auto* button = form->findChild<QPushButton*>(QString::fromLatin1(c.Button));
        ASSERT_TRUE(button);
        const QString before = c.Edit->text();
        const QString title = c.Folder ? u"Document Root"_s : u"Select Certificate/Key File"_s;
        for (bool accept : {false, true}) {
            TModalScript script;
            script.Then(title, [&](QWidget* iWindow) {
                auto* dialog = qobject_cast<QFileDialog*>(iWindow);
                ASSERT_NE(dialog, nullptr);
                if (c.Folder) {
                    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
                    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(root).canonicalPath());
                } else {
                    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
                    EXPECT_EQ(dialog->defaultSuffix(), u"pem"_s);
                    EXPECT_EQ(dialog->nameFilters(),
                              (QStringList {u"Certificate/Key Files (*.pem *.crt *.cer *.cert *.key)"_s, u"All Files (*)"_s}));
                    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(dir.filePath(u"ssl"_s)).canonicalPath());
                    EXPECT_EQ(dialog->selectedFiles(), QStringList {cert});
                }
                // Chosen as a user does, typed into the name field: selectFile leaves that field
                // alone once it has the focus, which it takes when the dialog is activated.
                auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
                ASSERT_NE(name, nullptr);
                name->setText(c.Folder ? chosenFolder : chosenFile);
                // QFileDialog's accept is protected; through QDialog it is the same call.
                QDialog* asDialog = dialog;
                if (accept)
                    asDialog->accept();
                else
                    asDialog->reject();
            });
            button->click();
            EXPECT_TRUE(script.Done()) << "no dialog titled " << title.toStdString();
            EXPECT_EQ(c.Edit->text(), accept ? (c.Folder ? chosenFolder : chosenFile) : before);
            c.Edit->setText(before);
        }
    }
}

// "Manage Users..." on the local store opens its administration at once: the users of the local
// store are listed, a user made there signs in to that store with the plug-ins ticked in the
// permission editor, which lists "File Server" and then every REST plug-in class by ID and
// description; a granted plug-in the factory does not know shows ticked at the end and stays.
TEST(RESTRemoteFormTest, ManageUsersOpensTheLocalStoresAdministrationWithThePluginsAsPermissions)
{
    TStartupInstance run(Options(kRemote));
    {
        std::unique_ptr<TSimpleAuthManager> local = TRESTRemote::OpenUserAdministration(run.get(), {}, {}, {});
        AddUser(*local, u"alice"_s, u"FileServer,RetiredPlugin"_s);
    }
    // What the factory knows: the editor's entries after "File Server".
    QStringList plugins;
    QStringList pluginIDs;
    for (const Ref<IFactoryClass>& plugin : FactoryOf(run.get())->GetClasses(IID_IRESTPlugin)) {
        plugins << plugin->GetClassID() + u" ("_s + plugin->GetClassDescription() + u")"_s;
        pluginIDs << plugin->GetClassID();
    }
    ASSERT_TRUE(pluginIDs.contains(u"ExecuteCommand"_s)) << pluginIDs.join(u", "_s).toStdString();
    ASSERT_TRUE(pluginIDs.contains(u"GeneralRead"_s));
    const int executeEntry = 1 + int(pluginIDs.indexOf(u"ExecuteCommand"_s));

    std::unique_ptr<TRESTRemoteConfigForm> form = Open(run);
    ASSERT_TRUE(form);
    form->show();
    Enter(form->Database(), kLocal);

    TModalScript script;
    QStringList editorEntries;
    QStringList aliceEntries;
    QList<bool> aliceTicks;
    script.Then(u"User Management"_s, [&](QWidget* iWindow) {
        auto* admin = dynamic_cast<TSimpleAuthConfigForm*>(iWindow);
        ASSERT_NE(admin, nullptr);
        EXPECT_EQ(Column(admin->UserList(), 0), QStringList {u"alice"_s});
        TModalScript::Click(admin->NewUserButton());
    });
    script.Then(u"Create User"_s, [&](QWidget* iWindow) {
        auto* user = dynamic_cast<TSimpleAuthConfigUserForm*>(iWindow);
        ASSERT_NE(user, nullptr);
        user->NameEdit()->setText(u"bob"_s);
        user->PasswordEdit()->setText(u"b-pass"_s);
        user->RepeatPasswordEdit()->setText(u"b-pass"_s);
        TModalScript::Click(user->EditPermissionsButton());
    });
    script.Then(u"Edit Permissions"_s, [&](QWidget* iWindow) {
        auto* list = iWindow->findChild<QListWidget*>();
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->count(); ++i) {
            editorEntries << list->item(i)->text();
            EXPECT_EQ(list->item(i)->checkState(), Qt::Unchecked) << "a new user has no plug-ins";
        }
        ASSERT_GT(list->count(), executeEntry);
        list->item(0)->setCheckState(Qt::Checked);
        list->item(executeEntry)->setCheckState(Qt::Checked);
        TModalScript::Close(iWindow, QDialogButtonBox::AcceptRole);
    });
    script.Then(u"Create User"_s, [&](QWidget* iWindow) { TModalScript::Close(iWindow, QDialogButtonBox::AcceptRole); });
    script.Then(u"User Management"_s, [&](QWidget* iWindow) {
        auto* admin = dynamic_cast<TSimpleAuthConfigForm*>(iWindow);
        ASSERT_NE(admin, nullptr);
        EXPECT_EQ(Column(admin->UserList(), 0), (QStringList {u"alice"_s, u"bob"_s}));
        // alice: her retired plug-in is listed, ticked, and kept; File Server is taken away.
        admin->UserList()->setCurrentItem(admin->UserList()->topLevelItem(0));
        TModalScript::Click(admin->EditUserButton());
    });
    script.Then(u"Edit User"_s, [&](QWidget* iWindow) {
        auto* user = dynamic_cast<TSimpleAuthConfigUserForm*>(iWindow);
        ASSERT_NE(user, nullptr);
        TModalScript::Click(user->EditPermissionsButton());
    });
    script.Then(u"Edit Permissions"_s, [&](QWidget* iWindow) {
        auto* list = iWindow->findChild<QListWidget*>();
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->count(); ++i) {
            aliceEntries << list->item(i)->text();
            aliceTicks << (list->item(i)->checkState() == Qt::Checked);
        }
        list->item(0)->setCheckState(Qt::Unchecked);
        TModalScript::Close(iWindow, QDialogButtonBox::AcceptRole);
    });
    script.Then(u"Edit User"_s, [&](QWidget* iWindow) { TModalScript::Close(iWindow, QDialogButtonBox::AcceptRole); });
    script.Then(u"User Management"_s, [&](QWidget* iWindow) {
        guitest::SaveScreenshot(iWindow, u"rest_remote_form_users"_s);
        iWindow->close();
    });
    form->ManageUsersButton()->click();
    EXPECT_TRUE(script.Done()) << "not reached: " << script.Left().join(u", "_s).toStdString();

    EXPECT_EQ(editorEntries, QStringList {u"File Server"_s} + plugins);
    QList<bool> expectedTicks(plugins.size() + 2, false);
    expectedTicks.front() = true;
    expectedTicks.back() = true;
    EXPECT_EQ(aliceEntries, QStringList {u"File Server"_s} + plugins + QStringList {u"RetiredPlugin"_s});
    EXPECT_EQ(aliceTicks, expectedTicks);

    Ref<ISQLConnection> local = run->GetAuthDatabaseConnection();
    EXPECT_EQ(PluginsOf(local.get(), u"bob"_s, u"b-pass"_s), u"FileServer,ExecuteCommand"_s);
    EXPECT_EQ(PluginsOf(local.get(), u"alice"_s, u"pw"_s), u"RetiredPlugin"_s);
    // Nothing is stored by the administration in the remote's settings.
    EXPECT_EQ(Stored(run, "AuthDatabase"), u"lib-b"_s);
}

// A music database's store: the database is reached first (one that is off says so before
// anyone signs in); Cancel in "Sign In" stops; a wrong login is refused with "Access denied";
// the next "Sign In" offers the login entered last; the database's administrator gets the
// administration of the store in that database, not of the local one.
TEST(RESTRemoteFormTest, ManageUsersOfADatabaseStoreTakesASignInAsItsAdministrator)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(u"library.qvdb"_s);
    const QString databaseID = CreateLibraryWithStorage(TSQLSystem::SQLite, SQLiteConnectionString(file));
    ASSERT_FALSE(databaseID.isEmpty());
    const QByteArray databases = LibraryDatabaseIni(TSQLSystem::SQLite, SQLiteConnectionString(file), databaseID)
                                 + "CustomCaption=Library\n"
                                 + "[Database1]\nType=DBLocalSQL\nFilename=/nowhere/b.qvdb\nDatabaseID=off-db\n"
                                   "CustomCaption=Switched Off\nEnabled=off\n";
    TStartupInstance run(Options("[Remote0]\nType=REST\nEnabled=off\n", databases));
    {
        TSimpleAuthManager inLibrary(TRESTRemote::GetAuthSQLConnection(run.get(), databaseID), cRESTRemoteScope,
                                     MakeRef<TRESTPermissions>());
        AddUser(inLibrary, u"carol"_s, u"GeneralRead"_s);
        std::unique_ptr<TSimpleAuthManager> local = TRESTRemote::OpenUserAdministration(run.get(), {}, {}, {});
        AddUser(*local, u"alice"_s, u"FileServer"_s);
    }
    std::unique_ptr<TRESTRemoteConfigForm> form = Open(run);
    ASSERT_TRUE(form);
    form->show();
    ASSERT_EQ(Entries(form->Database(), Qt::DisplayRole), (QStringList {kLocal, u"Library"_s, u"Switched Off"_s}));

    // The switched-off database: its reason, and no sign-in.
    Enter(form->Database(), u"Switched Off"_s);
    {
        TModalScript script(TModalScript::TClicks::Queued);
        script.Answer(u"Error"_s, QMessageBox::Ok);
        form->ManageUsersButton()->click();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(script.fMessages, QStringList {u"Not connected"_s});
    }

    Enter(form->Database(), u"Library"_s);
    struct TCase {
        const char* What;
        const char* OfferedUser;  // what "Sign In" shows
        const char* OfferedPassword;
        const char* User;  // entered; nullptr cancels
        const char* Password;
        const char* Error;  // shown instead of the administration; nullptr when it opens
    };
    const TCase cases[] = {
        {"cancelled", "", "", nullptr, nullptr, nullptr},
        {"wrong password", "", "", "admin", "wrong", "Access denied"},
        {"unknown user", "admin", "wrong", "nobody", "admin", "Access denied"},
        {"administrator", "nobody", "admin", "admin", "admin", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TModalScript script(TModalScript::TClicks::Queued);
        QStringList listed;
        script.Then(u"Sign In"_s, [&](QWidget* iWindow) {
            const QList<QLineEdit*> edits = iWindow->findChildren<QLineEdit*>();
            ASSERT_EQ(edits.size(), 2);
            EXPECT_EQ(edits[0]->text(), QString::fromLatin1(c.OfferedUser));
            EXPECT_EQ(edits[1]->text(), QString::fromLatin1(c.OfferedPassword));
            if (!c.User) {
                TModalScript::Close(iWindow, QDialogButtonBox::RejectRole);
                return;
            }
            edits[0]->setText(QString::fromLatin1(c.User));
            edits[1]->setText(QString::fromLatin1(c.Password));
            TModalScript::Close(iWindow, QDialogButtonBox::AcceptRole);
        });
        if (c.Error)
            script.Answer(u"Error"_s, QMessageBox::Ok);
        else if (c.User)
            script.Then(u"User Management"_s, [&](QWidget* iWindow) {
                auto* admin = dynamic_cast<TSimpleAuthConfigForm*>(iWindow);
                ASSERT_NE(admin, nullptr);
                listed = Column(admin->UserList(), 0);
                iWindow->close();
            });
        form->ManageUsersButton()->click();
        EXPECT_TRUE(script.Done()) << "not reached: " << script.Left().join(u", "_s).toStdString();
        EXPECT_EQ(script.fMessages, c.Error ? QStringList {QString::fromLatin1(c.Error)} : QStringList {});
        // Cancel and refusals open nothing; the administrator sees the library's users.
        EXPECT_EQ(listed, c.User && !c.Error ? QStringList {u"carol"_s} : QStringList {});
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// Both pages as they look with the settings of kRemote, against the references.
TEST(RESTRemoteFormTest, ThePagesLookAsReviewed)
{
    TStartupInstance run(Options(kRemote));
    std::unique_ptr<TRESTRemoteConfigForm> form = Open(run);
    ASSERT_TRUE(form);
    auto* pages = form->findChild<QTabWidget*>(u"pcMain"_s);
    ASSERT_TRUE(pages);
    for (const auto& [index, name] : {std::pair {0, u"rest_remote_form_general"_s}, std::pair {1, u"rest_remote_form_file_server"_s}}) {
        pages->setCurrentIndex(index);
        ShowAndShoot(form.get(), name);
        guitest::ExpectMatchesReference(form->grab().toImage(), name);
    }
}

}  // namespace
