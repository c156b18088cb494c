#pragma once
// "Import Configuration": the dialog that copies an earlier installation's configuration into
// the root folder (tools/migration/config_migration.h does the copying). It lists the data
// folders of installed versions; choosing one, or any folder through "...", and "Import" asks
// for confirmation, copies the files with a question per file that fails, and closes with OK
// once the files are in place. Start-up offers it on a root folder without a configuration, the
// "Advanced\Upgrade" page on request. GUI thread only.
#include "classes/persist/progress.h"  // TAbortRetryIgnore
#include "tools/migration/config_migration.h"

#include <QtWidgets/QDialog>

#include <functional>

class ISystemLog;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// What the dialog asks and tells; each unset one is the standard dialog.
struct TMigratePrompts {
    std::function<bool(const QString& iQuestion)> ConfirmYesNo;
    std::function<TAbortRetryIgnore(const QString& iMessage)> AbortRetryIgnore;
    std::function<void(const QString& iText)> Inform;
    std::function<void(const QString& iText)> ShowError;
    // The chosen folder in ioFolder; false on Cancel.
    std::function<bool(QString& ioFolder)> ChooseFolder;
};

class TMigrateConfigForm : public QDialog {
public:
    // iLog receives the lines of passed-over files; without one they go to the debug output.
    TMigrateConfigForm(QWidget* iOwner, const QList<TMigrationSource>& iSources, const QString& iRootFolder,
                       ISystemLog* iLog = nullptr);

    void SetPrompts(TMigratePrompts iPrompts) { fPrompts = std::move(iPrompts); }
    // The cancel button reads "Skip" when start-up offers the import.
    void SetSkipCaption();
    void ImportClick();
    void BrowseClick();

    QTreeWidget* OldVersions() const { return lvOldVersions; }
    QLineEdit* UpgradeFolder() const { return edUpgradeFolder; }
    QPushButton* ImportButton() const { return btnImport; }
    QPushButton* CancelButton() const { return btnCancel; }

private:
    QString fRootFolder;
    QList<TMigrationSource> fSources;
    ISystemLog* fLog;
    TMigratePrompts fPrompts;
    QTreeWidget* lvOldVersions;
    QLineEdit* edUpgradeFolder;
    QPushButton* btnImport;
    QPushButton* btnCancel;
};

// The question asked before the configuration is replaced by what iSource holds (an earlier
// installation's folder or a backup archive).
QString ConfigurationImportQuestion(const QString& iSource);

// Offers the import into iRootFolder: unless iForced, nothing happens when the root folder holds
// a configuration already or no earlier version is installed. True when files were imported.
bool MigrateConfiguration(const QString& iRootFolder, bool iForced, ISystemLog* iLog = nullptr);
