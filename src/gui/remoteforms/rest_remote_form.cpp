/*
 * Builds and runs the settings dialog of a REST remote. The constructor lays out two pages, whose
 * line edits and check boxes are tied to the remote's fields by key through LinkToField. The mode
 * and the user database have no such link, so DoLoad and DoSave carry them between the boxes and
 * the remote. Validate checks the two ports. Managing users works on the database selected in the
 * box at that moment, saved or not, and the administration dialog calls back into this one to edit
 * permissions.
 */
#include "gui/remoteforms/rest_remote_form.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "gui/auth/simple_auth_forms.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/select_items.h"
#include "gui/toolbox/gui_tools.h"
#include "remote/rest/rest_remote.h"
#include "sql/core/sql_source.h"
#include "webserver/rest/rest_plugin.h"

#include <QtCore/QFileInfo>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using SendalonTypes::TRESTServerMode;

namespace {

QGroupBox* AddGroup(QWidget* iPage, QVBoxLayout* iLayout, const char* iName, const char* iTitle, QFormLayout*& oForm)
{
    auto* group = new QGroupBox(TranslateText(iTitle), iPage);
    group->setObjectName(QString::fromLatin1(iName));
    oForm = new QFormLayout(group);
    iLayout->addWidget(group);
    return group;
}

QLineEdit* AddPortEdit(QWidget* iGroup, const char* iName, const char* iKey)
{
    auto* edit = new QLineEdit(iGroup);
    edit->setObjectName(QString::fromLatin1(iName));
    // This only limits typing to at most five digits. An empty text, 0 or 70000 still passes here,
    // and it is Validate that refuses them.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(u"\\d{0,5}"_s), edit));
    LinkToField(edit, QString::fromLatin1(iKey));
    return edit;
}

QCheckBox* AddCheck(QWidget* iGroup, QFormLayout* iForm, const char* iName, const char* iCaption, const char* iKey)
{
    auto* check = new QCheckBox(TranslateText(iCaption), iGroup);
    check->setObjectName(QString::fromLatin1(iName));
    LinkToField(check, QString::fromLatin1(iKey));
    iForm->addRow(check);
    return check;
}

// The labels of every group on iPage as wide as the widest, so the fields of the groups line up.
void AlignLabels(QWidget* iPage)
{
    // Two passes are needed because the widest label is known only after every form has been read:
    // hints of 60 and 95 pixels give both labels a minimum of 95. Check box rows span both columns
    // and have no label item, so they are passed over. Rows added after this call are not aligned.
    QList<QWidget*> labels;
    int width = 0;
    for (QFormLayout* form : iPage->findChildren<QFormLayout*>())
        for (int row = 0; row < form->rowCount(); ++row)
            if (QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole); item && item->widget()) {
                labels << item->widget();
                width = std::max(width, item->widget()->sizeHint().width());
            }
    for (QWidget* label : labels)
        label->setMinimumWidth(width);
}

// The ID under which the configuration names a database; empty for an object without one.
QString DatabaseIDOf(ISerializable* iDatabase)
{
    // An Exception from GetField becomes an empty ID, which the constructor skips, so one such
    // object does not keep the dialog from opening.
    try {
        return iDatabase->GetField(u"DatabaseID"_s).toString();
    } catch (const Exception&) {
        return QString();
    }
}

QString ErrorText(const std::exception& iError)
{
    // An Exception supplies its own message; any other standard exception has only what(), whose
    // bytes are read as UTF-8.
    if (const auto* error = dynamic_cast<const Exception*>(&iError))
        return error->Message();
    return QString::fromUtf8(iError.what());
}

}  // namespace

void TRESTRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TRESTRemoteConfigForm")
        .Description("Configure REST Remote")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IRESTRemote>);
}

TRESTRemoteConfigForm::TRESTRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                             IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Configure REST Remote"));

    QWidget* general = AddPage("tsGeneral", "General");
    auto* generalLayout = new QVBoxLayout(general);
    QFormLayout* form = nullptr;
    QGroupBox* group = AddGroup(general, generalLayout, "gbServer", "Server Settings", form);
    fPort = AddPortEdit(group, "edPort", "Port");
    fSSLPort = AddPortEdit(group, "edSSLPort", "SSLPort");
    fMode = new QComboBox(group);
    fMode->setObjectName(u"cbMode"_s);
    // Each item shows the mode's caption and carries its key as data. Loading and saving go by the
    // key, so the displayed text does not matter to the configuration.
    for (int mode = 0; mode < EnumValueCount<TRESTServerMode>; ++mode)
        fMode->addItem(TEnum<TRESTServerMode>::ToCaption(TRESTServerMode(mode)),
                       TEnum<TRESTServerMode>::ToKey(TRESTServerMode(mode)));
    form->addRow(TranslateText("HTTP Port:"), fPort);
    form->addRow(TranslateText("HTTPS Port:"), fSSLPort);
    form->addRow(TranslateText("Mode:"), fMode);

    // AddGroup points form at the new group's layout, so all rows of the previous group must have
    // been added before this call.
    group = AddGroup(general, generalLayout, "gbSSL", "SSL Certificate Files", form);
    fCertificate = AddFileRow(group, form, "edCertificate", "Certificate:", "SSLCertificateFile", false);
    fKey = AddFileRow(group, form, "edKey", "Key:", "SSLKeyFile", false);
    fRootCertificate = AddFileRow(group, form, "edRootCertificate", "Root Certificate:", "SSLRootCertificateFile", false);

    group = AddGroup(general, generalLayout, "gbUsers", "User Management", form);
    fDatabase = new QComboBox(group);
    fDatabase->setObjectName(u"cbDatabase"_s);
    // The local store is the entry at index 0 and has an empty ID. DoLoad falls back to that index
    // and ManageUsersClick recognises the entry by the empty ID, so it has to stay first.
    fDatabase->addItem(TranslateText("Local configuration (auth.db file)"), QString());
    // Only a database on an SQL server can hold the store; one without an ID cannot be named.
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    IConfigObjectList* databases = instance ? instance->GetDatabases() : nullptr;
    // Without an instance or a database list the loop does not run, and the local store is the
    // only choice.
    for (int i = 0; databases && i < databases->GetCount(); ++i) {
        const Ref<IInterface> item = databases->GetItem(i);
        const Ref<ISerializable> settings = QueryRef<ISerializable>(item.get());
        if (!settings || !QueryRef<ISQLConnectionSource>(item.get()))
            continue;
        const QString id = DatabaseIDOf(settings.get());
        if (id.isEmpty())
            continue;
        const Ref<IConfigObject> database = QueryRef<IConfigObject>(item.get());
        // The caption is what the user sees, with the ID standing in when the item is no
        // IConfigObject; the data is the ID in both cases.
        fDatabase->addItem(database ? database->GetCaption() : id, id);
    }
    // The button at its own width below the list, not stretched across the row.
    auto* buttonRow = new QWidget(group);
    auto* buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    fManageUsers = new QPushButton(TranslateText("Manage Users..."), buttonRow);
    fManageUsers->setObjectName(u"btnManageUsers"_s);
    fManageUsers->setMinimumWidth(fManageUsers->sizeHint().width() + 24);
    connect(fManageUsers, &QPushButton::clicked, this, [this] { ManageUsersClick(); });
    buttonLayout->addWidget(fManageUsers);
    buttonLayout->addStretch(1);
    form->addRow(TranslateText("Database:"), fDatabase);
    form->addRow(QString(), buttonRow);
    generalLayout->addStretch(1);
    // Runs last because it measures the labels of all three groups, which must already have their
    // rows.
    AlignLabels(general);

    QWidget* files = AddPage("tsFileServer", "File Server");
    auto* filesLayout = new QVBoxLayout(files);
    group = AddGroup(files, filesLayout, "gbFileServer", "File Server", form);
    fFileServerEnabled = AddCheck(group, form, "cbFileServerEnabled", "Enable File Server", "FileServerEnabled");
    fFileServerUnauthenticated = AddCheck(group, form, "cbFileServerUnauthenticated", "Allow unauthenticated access",
                                          "FileServerUnauthenticated");
    fFileServerPrefix = new QLineEdit(group);
    fFileServerPrefix->setObjectName(u"edFileServerPrefix"_s);
    LinkToField(fFileServerPrefix, u"FileServerPrefix"_s);
    form->addRow(TranslateText("URL Prefix:"), fFileServerPrefix);
    fDocumentRoot = AddFileRow(group, form, "edDocumentRoot", "Document Root:", "FileServerDocumentRoot", true);
    filesLayout->addStretch(1);
    AlignLabels(files);

    resize(480, 460);
}

QLineEdit* TRESTRemoteConfigForm::AddFileRow(QWidget* iGroup, QFormLayout* iForm, const char* iName,
                                             const char* iLabel, const char* iKey, bool iFolder)
{
    auto* row = new QWidget(iGroup);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* edit = new QLineEdit(row);
    edit->setObjectName(QString::fromLatin1(iName));
    LinkToField(edit, QString::fromLatin1(iKey));
    auto* browse = new QPushButton(u"..."_s, row);
    // Drops the two-letter prefix of the edit's name, so "edCertificate" gives the button
    // "btnCertificate". A name passed in iName therefore needs a prefix of exactly two characters.
    browse->setObjectName(u"btn"_s + QString::fromLatin1(iName).mid(2));
    browse->setFixedWidth(browse->fontMetrics().horizontalAdvance(u"..."_s) + 16);
    layout->addWidget(edit, 1);
    layout->addWidget(browse);
    iForm->addRow(TranslateText(iLabel), row);
    // The edit and the folder flag are captured by value, so each button keeps serving its own row
    // after this method has returned.
    connect(browse, &QPushButton::clicked, this, [this, edit, iFolder] {
        if (iFolder)
            BrowseFolder(edit);
        else
            BrowseFile(edit);
    });
    return edit;
}

void TRESTRemoteConfigForm::BrowseFile(QLineEdit* iEdit)
{
    // Running the file dialog would wait for a user, so without interactive dialogs the edit
    // simply keeps its text.
    if (!DialogsAreInteractive())
        return;
    const QString current = iEdit->text().trimmed();
    // Opens in the folder of the file already entered: "/etc/ssl/site.pem" starts in "/etc/ssl". A
    // relative path is resolved against the working directory.
    QFileDialog dialog(this, TranslateText("Select Certificate/Key File"),
                       current.isEmpty() ? QString() : QFileInfo(current).absolutePath());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(
        FileDialogNameFilters(TranslateText("Certificate/Key Files|*.pem;*.crt;*.cer;*.cert;*.key|All Files|*.*")));
    dialog.setDefaultSuffix(u"pem"_s);
    if (!current.isEmpty())
        dialog.selectFile(current);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Qt returns paths with forward slashes; the edit shows them in the platform's form.
    // Cancelling returns earlier and leaves the text as it was.
    iEdit->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
}

void TRESTRemoteConfigForm::BrowseFolder(QLineEdit* iEdit)
{
    if (!DialogsAreInteractive())
        return;
    QFileDialog dialog(this, TranslateText("Document Root"), iEdit->text().trimmed());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Together with the Directory mode this lists and accepts folders only, as the document root
    // is a folder and not a file.
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    iEdit->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
}

void TRESTRemoteConfigForm::DoLoad()
{
    TBaseRemoteConfigForm::DoLoad();
    auto* settings = dynamic_cast<ISerializable*>(Object().get());
    const QString mode = settings ? settings->GetField(u"ServerMode"_s).toString() : QString();
    // A stored mode that matches no key, whatever its case, leaves the index at 0, so the first
    // mode is shown.
    int index = 0;
    for (int i = 0; i < fMode->count(); ++i)
        if (fMode->itemData(i).toString().compare(mode, Qt::CaseInsensitive) == 0)
            index = i;
    fMode->setCurrentIndex(index);

    auto* remote = dynamic_cast<IRESTRemote*>(Object().get());
    // findData gives -1 for an ID that is not in the list, for instance one of a database since
    // removed. That case, like an object that is no IRESTRemote, selects the local store at index
    // 0.
    const int database = remote ? fDatabase->findData(remote->GetAuthDatabase()) : -1;
    fDatabase->setCurrentIndex(database > 0 ? database : 0);
}

void TRESTRemoteConfigForm::DoSave()
{
    TBaseRemoteConfigForm::DoSave();
    // Stores the item's key and not its text, the counterpart of the comparison in DoLoad.
    if (auto* settings = dynamic_cast<ISerializable*>(Object().get()))
        settings->SetField(u"ServerMode"_s, fMode->currentData().toString());
    if (auto* remote = dynamic_cast<IRESTRemote*>(Object().get()))
        remote->SetAuthDatabase(fDatabase->currentData().toString());
}

void TRESTRemoteConfigForm::Validate(QString& oError, QWidget*& oControl)
{
    // Both ports are checked whatever the mode, HTTP first, and the first bad one ends the check
    // with its edit in oControl. Empty text fails in toInt, while 0 and 70000 convert but fall
    // outside the range.
    for (QLineEdit* edit : {fPort, fSSLPort}) {
        bool ok = false;
        const int port = edit->text().toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            oError = TranslateText("The port must be a number from 1 to 65535.");
            oControl = edit;
            return;
        }
    }
}

void TRESTRemoteConfigForm::ManageUsersClick()
{
    // Taken from the box and not from the remote, so a newly chosen database can be managed before
    // the dialog is saved.
    const QString databaseID = fDatabase->currentData().toString();
    try {
        QString user;
        QString password;
        // The local store needs no sign-in, so user and password stay empty for it.
        if (!databaseID.isEmpty()) {
            // Reached before anyone is asked to sign in: a database that is off says so at once.
            TRESTRemote::GetAuthSQLConnection(Instance(), databaseID);
            TSignInForm signIn(this);
            signIn.SetUser(fAdminUser);
            signIn.SetPassword(fAdminPassword);
            if (signIn.exec() != QDialog::Accepted)
                return;
            // Kept before the store is opened, so if opening fails the next attempt starts with
            // the same entries filled in.
            fAdminUser = user = signIn.User();
            fAdminPassword = password = signIn.Password();
        }
        std::unique_ptr<TSimpleAuthManager> store
            = TRESTRemote::OpenUserAdministration(Instance(), databaseID, user, password);
        // The administration dialog works on the store by reference. The store is declared first
        // and so is destroyed after the dialog.
        TSimpleAuthConfigForm administration(this, *store);
        administration.SetOnEditPermissions(
            [this](QObject* iSender, Ref<ISimpleAuthPermissions>& ioPermissions) { EditPermissions(iSender, ioPermissions); });
        administration.exec();
    } catch (const std::exception& e) {
        ShowErrorMessage(ErrorText(e));
    }
}

void TRESTRemoteConfigForm::EditPermissions(QObject* iSender, Ref<ISimpleAuthPermissions>& ioPermissions)
{
    // Permissions of another kind are left untouched, as only IRESTPermissions has a list of
    // plug-ins.
    const Ref<IRESTPermissions> permissions = QueryRef<IRESTPermissions>(ioPermissions.get());
    if (!permissions)
        return;
    const QStringList granted = permissions->GetPlugins();
    // ids and captions run in parallel: row i of the dialog stands for ids[i], so every entry must
    // be added to both. With plug-ins A and B registered and B and C granted, the rows are File
    // Server, A, B and C, with B and C ticked; unticking B leaves C as the result.
    QStringList ids {cFileServerPluginID};
    QStringList captions {TranslateText("File Server")};
    if (IFactory* factory = FactoryOf(Instance()))
        for (const Ref<IFactoryClass>& plugin : factory->GetClasses(IID_IRESTPlugin)) {
            ids << plugin->GetClassID();
            captions << u"%1 (%2)"_s.arg(plugin->GetClassID(), plugin->GetClassDescription());
        }
    // Granted plug-ins the list does not offer stay visible, and so stay granted unless unticked.
    for (const QString& id : granted)
        if (!ids.contains(id)) {
            ids << id;
            captions << id;
        }
    // Makes the window that asked the parent, so this dialog opens over the user administration; a
    // sender that is no widget falls back to this form.
    auto* parent = qobject_cast<QWidget*>(iSender);
    TSelectItemsForm dialog(parent ? parent : this);
    dialog.setWindowTitle(TranslateText("Edit Permissions"));
    dialog.SetItems(captions);
    for (int i = 0; i < ids.size(); ++i)
        dialog.SetSelected(i, granted.contains(ids[i]));
    if (dialog.exec() != QDialog::Accepted)
        return;
    QStringList chosen;
    for (int i = 0; i < ids.size(); ++i)
        if (dialog.GetSelected(i))
            chosen << ids[i];
    // The caller's reference is replaced by a new object and the old one is not changed.
    // Cancelling returns before this, so the previous permissions stay in place.
    ioPermissions = MakeRef<TRESTPermissions>(chosen);
}

void RegisterRESTRemoteConfigForm(IFactory* iFactory)
{
    if (iFactory)
        iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TRESTRemoteConfigForm>().get(), 0);
}
