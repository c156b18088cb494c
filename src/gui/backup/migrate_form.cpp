/*
 * Lets the user choose the folder of an earlier installation and copies its configuration files
 * into the root folder. MigrateConfiguration decides whether the dialog is worth showing, gathers
 * the sources for its list and runs it. Inside the dialog the folder field alone holds the choice:
 * the list, the browse button and typing all write to it, and ImportClick reads it. Only a
 * completed import calls accept(), and that is what MigrateConfiguration reports as true.
 */
#include "gui/backup/migrate_form.h"

#include "classes/enums/enum_conv.h"
#include "classes/enums/enum_types.h"
#include "classes/model/instance_data.h"  // ISystemLog
#include "gui/dialogs/dialogs.h"
#include "gui/toolbox/gui_tools.h"

#include <QtCore/QDebug>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

TMigrateConfigForm::TMigrateConfigForm(QWidget* iOwner, const QList<TMigrationSource>& iSources,
                                       const QString& iRootFolder, ISystemLog* iLog)
    : QDialog(iOwner), fRootFolder(iRootFolder), fSources(iSources), fLog(iLog)
{
    setObjectName(u"MigrateConfigForm"_s);
    setWindowTitle(TranslateText("Import Configuration"));
    setModal(true);
    resize(560, 380);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        TranslateText("If you have an older version of the software installed, you can import the existing "
                      "configuration into this new version."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* choose = new QLabel(TranslateText("Please select the source version from the list below, or click the "
                                            "button to manually choose a source configuration folder."),
                              this);
    choose->setWordWrap(true);
    layout->addWidget(choose);

    lvOldVersions = new QTreeWidget(this);
    lvOldVersions->setObjectName(u"lvOldVersions"_s);
    lvOldVersions->setRootIsDecorated(false);
    lvOldVersions->setHeaderLabels({TranslateText("Version"), TranslateText("Data Folder")});
    // The version column fits its text, which leaves the remaining width to the folder paths.
    lvOldVersions->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // Each item is owned by the tree it is created in. The folder goes into column 1, from which
    // the handlers below read it back.
    for (const TMigrationSource& source : fSources)
        new QTreeWidgetItem(lvOldVersions, {source.Version, source.Folder});
    layout->addWidget(lvOldVersions, 1);

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(TranslateText("Upgrade source:"), this));
    edUpgradeFolder = new QLineEdit(this);
    edUpgradeFolder->setObjectName(u"edUpgradeFolder"_s);
    folderRow->addWidget(edUpgradeFolder, 1);
    auto* browse = new QToolButton(this);
    browse->setObjectName(u"btnBrowse"_s);
    browse->setText(u"..."_s);
    folderRow->addWidget(browse);
    layout->addLayout(folderRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnImport = new QPushButton(TranslateText("Import"), this);
    btnImport->setObjectName(u"btnImport"_s);
    btnImport->setDefault(true);
    // The folder field starts empty and has sent no textChanged yet, so the state that goes with
    // an empty field is set by hand.
    btnImport->setEnabled(false);
    btnCancel = new QPushButton(TranslateText("Cancel"), this);
    btnCancel->setObjectName(u"btnCancel"_s);
    buttons->addWidget(btnImport);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);

    connect(lvOldVersions, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* iItem) {
        // The current item can become null, for instance when the list is emptied; the folder
        // field then keeps its text.
        if (iItem)
            edUpgradeFolder->setText(iItem->text(1));
    });
    connect(lvOldVersions, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* iItem) {
        // Needed although selecting the row has already set the text: if the user picks a row,
        // types another folder and then double-clicks that same row, the current item does not
        // change and the typed folder would be imported instead.
        edUpgradeFolder->setText(iItem->text(1));
        ImportClick();
    });
    // textChanged also fires on setText, unlike textEdited, so a folder from the list or the
    // browse button enables Import just as typing does.
    connect(edUpgradeFolder, &QLineEdit::textChanged, this,
            [this](const QString& iText) { btnImport->setEnabled(!iText.isEmpty()); });
    connect(browse, &QToolButton::clicked, this, &TMigrateConfigForm::BrowseClick);
    connect(btnImport, &QPushButton::clicked, this, &TMigrateConfigForm::ImportClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Changes the caption only; the button still rejects the dialog.
void TMigrateConfigForm::SetSkipCaption() { btnCancel->setText(TranslateText("Skip")); }

void TMigrateConfigForm::BrowseClick()
{
    QString folder = edUpgradeFolder->text();
    bool chosen = false;
    if (fPrompts.ChooseFolder) {
        // folder goes in as the present text and comes back as the choice; the text is taken over
        // only when the callback returns true.
        chosen = fPrompts.ChooseFolder(folder);
    } else if (DialogsAreInteractive()) {
        folder = QFileDialog::getExistingDirectory(this, TranslateText("Source folder"), folder,
                                                   QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        // A cancelled folder dialog returns an empty string, which must not wipe out the folder
        // entered before.
        chosen = !folder.isEmpty();
    }
    if (chosen)
        edUpgradeFolder->setText(folder);
}

void TMigrateConfigForm::ImportClick()
{
    const QString source = edUpgradeFolder->text();
    // The disabled button does not cover every way in: a double click on a row calls this method
    // directly.
    if (source.isEmpty())
        return;
    const QString question = ConfigurationImportQuestion(source);
    if (!(fPrompts.ConfirmYesNo ? fPrompts.ConfirmYesNo(question) : ConfirmYesNo(question, false)))
        return;
    const auto showError = [this](const QString& iText) {
        if (fPrompts.ShowError)
            fPrompts.ShowError(iText);
        else
            ShowErrorMessage(iText);
    };

    const TMigrationLog log = [this](const QString& iText) {
        if (fLog)
            fLog->Log(lcWarning, iText);
        else
            qWarning().noquote() << iText;
    };
    // The files are collected before anything is copied. An empty result is reported and the
    // dialog stays open, so another folder can be tried.
    const QStringList files = CollectMigrationFiles(source, log);
    if (files.isEmpty()) {
        showError(TranslateText("Did not find any configuration files in the source folder."));
        return;
    }
    const TCopyErrorQuestion ask = [this](const QString& iMessage) {
        if (fPrompts.AbortRetryIgnore)
            return fPrompts.AbortRetryIgnore(iMessage);
        switch (QueryAbortRetryIgnore(iMessage, QString())) {
        case dbcRetry:
            return ariRetry;
        case dbcIgnore:
            return ariIgnore;
        // Any answer other than Retry or Ignore counts as Abort, so an unexpected result does not
        // carry the import on.
        default:
            return ariAbort;
        }
    };
    // Declared outside the try block because the abort check and the final message need it
    // afterwards.
    TMigrationImport result;
    try {
        result = ImportMigrationFiles(source, fRootFolder, files, ask);
    } catch (const Exception& e) {
        showError(e.Message());
        return;
    }
    // An abort ends the import without a word; the configuration is as it was.
    if (result.Aborted)
        return;
    // Lists one copied file per line below a blank line: with Copied holding a.ini and b.ini, the
    // sentence is followed by an empty line, then a.ini, then b.ini.
    const QString done = TranslateText("Configuration imported successfully.") + u"\n\n"_s + result.Copied.join(u'\n');
    if (fPrompts.Inform)
        fPrompts.Inform(done);
    else
        ShowInformation(done);
    accept();
}

// Also used by the restore page, with an archive as iSource. The path is put in after translation,
// so a translated text has to keep %s or the question no longer names the source.
QString ConfigurationImportQuestion(const QString& iSource)
{
    return TranslateText("Are you sure that you want to import the configuration from %s? This will overwrite the "
                         "current configuration.")
        .replace(u"%s"_s, iSource);
}

bool MigrateConfiguration(const QString& iRootFolder, bool iForced, ISystemLog* iLog)
{
    // An unforced call is an offer to a root that has no configuration yet; with one present it
    // ends here, before any search for sources.
    if (!iForced && HasStationConfiguration(iRootFolder))
        return false;
    const QList<TMigrationSource> sources = FindMigrationSources(MigrationVersionsFolder(), iRootFolder);
    // A forced call goes on with an empty list, since the user can still type or browse to a
    // folder.
    if (sources.isEmpty() && !iForced)
        return false;
    // Nobody could answer: a run without a display goes on with the configuration it has.
    if (!DialogsAreInteractive())
        return false;
    TMigrateConfigForm form(QApplication::activeWindow(), sources, iRootFolder, iLog);
    if (!iForced)
        form.SetSkipCaption();
    // Cancel, Skip and closing the window all give false. An import that failed or was aborted
    // leaves the dialog open, so it does not return from here by itself.
    return form.exec() == QDialog::Accepted;
}
