#pragma once
// The file pages of the control panel: "Miscellaneous\File Import" (what happens when audio
// files become playlist items: import options, default tasks, the central QMD folder, the
// default item type, held by the factory), "Miscellaneous\File Management" (the file manager
// that caches and write-protects files while they play), "Miscellaneous\Audio Editor" (the
// outside editor program and its parameters, "$FILENAME" standing for the file) and
// "Advanced\Data Folders" (shows the root and configuration folders). GUI thread only.
#include "gui/config/page_base.h"
#include "gui/generalpages/path_edit.h"

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class TUpDownEdit;

class TFileImportConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TFileImportConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TFileImportConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                              TSkinManager* iSkinManager = nullptr);

    void ApplySettings() override;
    void SaveSettings() override;

    QListWidget* OptionList() const { return fOptions; }
    QListWidget* TaskList() const { return fTasks; }
    QLineEdit* QMDFolder() const { return fQMDFolder; }
    QPushButton* QMDFolderButton() const { return fQMDFolderButton; }
    QComboBox* DefaultItemType() const { return fItemType; }
    void SetFolderAsker(TPathAsker iAsker) { fAskFolder = std::move(iAsker); }

private:
    QListWidget* fOptions;
    QListWidget* fTasks;
    QLineEdit* fQMDFolder;
    QPushButton* fQMDFolderButton;
    QComboBox* fItemType;
    TPathAsker fAskFolder;
};

class TFileManagementConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TFileManagementConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TFileManagementConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                  TSkinManager* iSkinManager = nullptr);

    void ApplySettings() override;
    void SaveSettings() override;

    QCheckBox* EnableFileManagement() const { return fEnabled; }
    QGroupBox* SettingsGroup() const { return fSettingsGroup; }
    QGroupBox* OptionsGroup() const { return fOptionsGroup; }
    TUpDownEdit* MemoryFileLimit() const { return fMemoryLimit; }
    // Cache network files, cache all files, write-protect files.
    QCheckBox* Option(int iIndex) const { return fOptionBoxes[std::size_t(iIndex)]; }

private:
    void EnabledClick();

    QCheckBox* fEnabled;
    QGroupBox* fSettingsGroup;
    QGroupBox* fOptionsGroup;
    TUpDownEdit* fMemoryLimit;
    std::array<QCheckBox*, 3> fOptionBoxes{};
};

class TAudioEditorConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TAudioEditorConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TAudioEditorConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                               TSkinManager* iSkinManager = nullptr);

    // Writes both keys; the page has nothing else to save.
    void ApplySettings() override;

    QLineEdit* Executable() const { return fExecutable; }
    QLineEdit* Parameters() const { return fParameters; }
    QPushButton* ExecutableButton() const { return fExecutableButton; }
    void SetFileAsker(TPathAsker iAsker) { fAskFile = std::move(iAsker); }

private:
    QLineEdit* fExecutable;
    QLineEdit* fParameters;
    QPushButton* fExecutableButton;
    TPathAsker fAskFile;
};

class TDataFoldersConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TDataFoldersConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TDataFoldersConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                               TSkinManager* iSkinManager = nullptr);

    QLineEdit* DataFolder() const { return fDataFolder; }
    QLineEdit* ConfigFolder() const { return fConfigFolder; }
    QPushButton* ExploreData() const { return fExploreData; }
    QPushButton* ExploreConfig() const { return fExploreConfig; }
    // Opens a folder with the desktop's handler; tests see the folder here instead.
    void SetFolderOpener(std::function<void(const QString&)> iOpener) { fOpen = std::move(iOpener); }

private:
    void Explore(const QString& iFolder);

    QLineEdit* fDataFolder;
    QLineEdit* fConfigFolder;
    QPushButton* fExploreData;
    QPushButton* fExploreConfig;
    std::function<void(const QString&)> fOpen;
};
