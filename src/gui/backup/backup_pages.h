#pragma once
// The pages "Advanced\Backup/Restore" and "Advanced\Upgrade" of the configuration program: a
// backup of the configuration files to a ZIP archive, a restore from one, and the import of an
// earlier installation's configuration. They act when their buttons are pressed and have nothing
// to apply or save; after replacing files they call DoChange, on which the configuration program
// closes without writing its own values over them. Not offered inside the running program.
// GUI thread only.
#include "gui/config/page_base.h"
#include "gui/files/playlist_dialogs.h"  // TFileDialogRequest

#include <functional>

class IFactory;
class QPushButton;

// What the pages ask and tell; each unset one is the standard dialog.
struct TBackupPagePrompts {
    std::function<bool(const TFileDialogRequest& iRequest, TFileDialogAnswer& oAnswer)> AskFile;
    std::function<bool(const QString& iQuestion)> ConfirmYesNo;
    std::function<void(const QString& iText)> Inform;
    std::function<void(const QString& iText)> ShowError;
};

class TBackupRestoreConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TBackupRestoreConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBackupRestoreConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                 TSkinManager* iSkinManager = nullptr);

    void SetPrompts(TBackupPagePrompts iPrompts) { fPrompts = std::move(iPrompts); }
    void BackupClick();
    void RestoreClick();

    QPushButton* BackupButton() const { return btnBackup; }
    QPushButton* RestoreButton() const { return btnRestore; }

private:
    TBackupPagePrompts fPrompts;
    QPushButton* btnBackup;
    QPushButton* btnRestore;
};

class TUpgradeConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TUpgradeConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TUpgradeConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                           TSkinManager* iSkinManager = nullptr);

    void SetInform(std::function<void(const QString& iText)> iInform) { fInform = std::move(iInform); }
    void ImportClick();

    QPushButton* ImportButton() const { return btnImport; }

private:
    std::function<void(const QString& iText)> fInform;
    QPushButton* btnImport;
};

// Registers both pages with the factory.
void RegisterBackupConfigPages(IFactory* iFactory);
