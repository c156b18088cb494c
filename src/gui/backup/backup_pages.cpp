/*
 * Lays out the buttons of two configuration pages and runs what a press on one starts. The
 * handlers work on the folder that ConfigPageRootFolder derives from the page's instance and
 * return at the first refusal or failure. Questions and messages go through the callbacks in
 * fPrompts or fInform when these are set, and through the standard dialogs otherwise. Restore and
 * import replace configuration files, so a success there ends with RestartText and then DoChange;
 * a backup does neither.
 */
#include "gui/backup/backup_pages.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"  // IncludeTrailingDelimiterOrEmpty
#include "classes/model/instance_data.h"
#include "gui/backup/migrate_form.h"
#include "gui/dialogs/dialogs.h"
#include "playlist/outputs/base_log_interface.h"  // InstanceRootFolder
#include "tools/backup/config_backup.h"

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

QString RestartText()
{
    return TranslateText("Configuration files have been imported successfully. Please restart this application in "
                         "order to review the new configuration.");
}

// A group with a button and its line of explanation.
QPushButton* ActionGroup(QWidget* iParent, QVBoxLayout* iLayout, const QString& iCaption, const QString& iButton,
                         const QString& iExplanation, const QString& iName)
{
    auto* group = new QGroupBox(iCaption, iParent);
    auto* layout = new QVBoxLayout(group);
    auto* button = new QPushButton(iButton, group);
    button->setObjectName(iName);
    // Keeps the button at its own size; otherwise the layout could stretch it across the width of
    // the group.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* explanation = new QLabel(iExplanation, group);
    explanation->setWordWrap(true);
    layout->addWidget(button);
    layout->addWidget(explanation);
    iLayout->addWidget(group);
    return button;
}

// Backup and restore share title handling, filters and suffix, so an archive saved through one
// dialog matches the filter of the other; iSave alone tells them apart.
TFileDialogRequest ArchiveRequest(const QString& iTitle, bool iSave)
{
    TFileDialogRequest request;
    request.Save = iSave;
    request.Title = iTitle;
    // Captions and patterns alternate between the bars: "Zip files (*.zip)" belongs to *.zip, "Any
    // file" to *.*. A translation has to keep the bars and their order.
    request.Filters = FileDialogNameFilters(TranslateText("Zip files (*.zip)|*.zip|Any file|*.*"));
    request.DefaultSuffix = u"zip"_s;
    return request;
}

// The root folder of the instance the pages work on, with "/".
QString ConfigPageRootFolder(IInstanceData* iInstance)
{
    return IncludeTrailingDelimiterOrEmpty(InstanceRootFolder(iInstance));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void TBackupRestoreConfigPageForm::DeclareClass(TClassDecl& c)
{
    // The doubled backslash is a single one in the path, which reads Advanced\Backup/Restore. The
    // slash is part of the page's caption, as in the description.
    c.ID("TBackupRestoreConfigPageForm")
        .Description("Backup/Restore")
        .Add<ConfigPathAttribute>(u"Advanced\\Backup/Restore"_s);
}

TBackupRestoreConfigPageForm::TBackupRestoreConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                           TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"BackupRestoreConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    btnBackup = ActionGroup(MainPanel(), layout, TranslateText("Backup"), TranslateText("Backup Configuration"),
                            TranslateText("This will export all configuration files to a ZIP file."), u"btnBackup"_s);
    btnRestore = ActionGroup(MainPanel(), layout, TranslateText("Restore"), TranslateText("Restore Configuration"),
                             TranslateText("This will restore a previously backed up configuration from a ZIP file."),
                             u"btnRestore"_s);
    // The stretch takes the spare height, so both groups stay at the top of the panel.
    layout->addStretch(1);
    connect(btnBackup, &QPushButton::clicked, this, &TBackupRestoreConfigPageForm::BackupClick);
    connect(btnRestore, &QPushButton::clicked, this, &TBackupRestoreConfigPageForm::RestoreClick);
}

void TBackupRestoreConfigPageForm::BackupClick()
{
    TFileDialogRequest request = ArchiveRequest(TranslateText("Backup Configuration"), true);
    // Worked out at the press rather than in the constructor, so a page left open for long still
    // proposes a name for the current time.
    request.DefaultFilename = DefaultBackupArchiveName(QDateTime::currentDateTime());
    TFileDialogAnswer answer;
    // An unset std::function tests false, which selects the standard dialog. The test for an empty
    // list belongs to the same condition because front() below needs at least one file.
    if (!(fPrompts.AskFile ? fPrompts.AskFile(request, answer) : ShowFileDialog(request, answer))
        || answer.Files.isEmpty())
        return;
    // The configuration store writes on its own schedule: what the files hold now is the backup.
    if (IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr)
        config->Flush();
    // A failure ends in an error message and a success in none. DoChange is not called, since no
    // configuration file was replaced by a backup.
    try {
        WriteConfigBackup(ConfigPageRootFolder(Instance()), answer.Files.front());
    } catch (const Exception& e) {
        fPrompts.ShowError ? fPrompts.ShowError(e.Message()) : ShowErrorMessage(e.Message());
    }
}

void TBackupRestoreConfigPageForm::RestoreClick()
{
    const TFileDialogRequest request = ArchiveRequest(TranslateText("Restore Configuration"), false);
    TFileDialogAnswer answer;
    if (!(fPrompts.AskFile ? fPrompts.AskFile(request, answer) : ShowFileDialog(request, answer))
        || answer.Files.isEmpty())
        return;
    const QString archive = answer.Files.front();
    const QString question = ConfigurationImportQuestion(archive);
    // The question names the chosen archive. Up to here nothing was written, so answering No
    // leaves the configuration as it is.
    if (!(fPrompts.ConfirmYesNo ? fPrompts.ConfirmYesNo(question) : ConfirmYesNo(question, false)))
        return;
    try {
        RestoreConfigBackup(ConfigPageRootFolder(Instance()), archive);
    } catch (const Exception& e) {
        fPrompts.ShowError ? fPrompts.ShowError(e.Message()) : ShowErrorMessage(e.Message());
        // Leaves before the restart text and DoChange, which would otherwise report a failed
        // restore as a success.
        return;
    }
    const QString done = RestartText();
    // The message comes before DoChange because the configuration program closes on that call.
    // Both branches of the conditional have to be void, as its result is not used.
    fPrompts.Inform ? fPrompts.Inform(done) : ShowInformation(done);
    DoChange();
}

// ---------------------------------------------------------------------------------------------

void TUpgradeConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TUpgradeConfigPageForm").Description("Upgrade").Add<ConfigPathAttribute>(u"Advanced\\Upgrade"_s);
}

TUpgradeConfigPageForm::TUpgradeConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                               TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"UpgradeConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    btnImport = ActionGroup(MainPanel(), layout, TranslateText("Upgrade"), TranslateText("Import configuration"),
                            TranslateText("If you have an older version of the software installed, you can import "
                                          "the existing configuration into this new version."),
                            u"btnImport"_s);
    layout->addStretch(1);
    connect(btnImport, &QPushButton::clicked, this, &TUpgradeConfigPageForm::ImportClick);
}

void TUpgradeConfigPageForm::ImportClick()
{
    // Passing true for iForced opens the dialog even when this root already has a configuration or
    // no earlier installation was found. Without an instance the log is null, and the dialog then
    // writes its log lines to qWarning. False covers a cancelled dialog as well as a run that
    // cannot show one; in both cases no restart is asked for.
    if (!MigrateConfiguration(ConfigPageRootFolder(Instance()), true,
                              Instance() ? Instance()->GetSystemLog() : nullptr))
        return;
    const QString done = RestartText();
    fInform ? fInform(done) : ShowInformation(done);
    DoChange();
}

// ---------------------------------------------------------------------------------------------

void RegisterBackupConfigPages(IFactory* iFactory)
{
    // Without a factory the call does nothing.
    if (!iFactory)
        return;
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TBackupRestoreConfigPageForm>().get(), -11);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TUpgradeConfigPageForm>().get(), -12);
}
