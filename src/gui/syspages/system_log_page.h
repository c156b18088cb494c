#pragma once
// The page "Miscellaneous\System Log": whether and where the running system log keeps its daily
// files, which categories go there, which components write debug lines, and the log's outputs
// (file, journal, e-mail) added, configured through their dialogs and removed in place.
// ApplySettings hands the settings to the running log; SaveSettings writes part "systemlog":
// section "SystemLog" and the outputs as "SystemLogInterface0", "SystemLogInterface1"...
// ("Type" first in each), the sections there before erased. GUI thread only.
#include "app/syslog/system_log.h"
#include "gui/config/page_base.h"

#include <functional>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class TConfigObjectListConfigPageForm;

class TSystemLogConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TSystemLogConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TSystemLogConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                             TSkinManager* iSkinManager = nullptr);

    void ApplySettings() override;
    void SaveSettings() override;

    // Answers "..." in place of the desktop's folder dialog: the chosen folder, empty when
    // cancelled.
    using TFolderChooser = std::function<QString(const QString& iTitle, const QString& iStart)>;
    void SetFolderChooser(TFolderChooser iChooser) { fChooseFolder = std::move(iChooser); }
    void BrowseClick();

    QTabWidget* Tabs() const { return fTabs; }
    QCheckBox* FileLogEnabled() const { return fFileLogEnabled; }
    QLineEdit* Folder() const { return fFolder; }
    QPushButton* Browse() const { return fBrowse; }
    QListWidget* FileCategories() const { return fFileCategories; }
    QListWidget* DebugCategories() const { return fDebugCategories; }
    // The embedded list of the log's outputs.
    TConfigObjectListConfigPageForm* Outputs() const { return fOutputs; }

private:
    Ref<ISystemLogEx> Log() const;
    // The controls taken into the copy of the settings.
    void TakeControls();

    TSystemLogSettings fSettings;
    TFolderChooser fChooseFolder;
    QTabWidget* fTabs;
    QCheckBox* fFileLogEnabled;
    QLineEdit* fFolder;
    QPushButton* fBrowse;
    QListWidget* fFileCategories;
    QListWidget* fDebugCategories;
    TConfigObjectListConfigPageForm* fOutputs;
};
