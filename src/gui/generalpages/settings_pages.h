#pragma once
// The pages of the instance's own settings: "Miscellaneous\Settings" (fade and End Mon times,
// process priority, recycle bin, database search limits, export formats, icon folder),
// "Miscellaneous\Options" (the global options), "Advanced\Modules" (the loaded modules) and
// "Advanced\Software Update" (the version; updates come through the package manager). Values
// the running instance holds are read from it and applied back to it; the rest come from and go
// to the configuration. GUI thread only.
#include "gui/config/page_base.h"
#include "gui/generalpages/path_edit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class TUpDownEdit;

// A fade duration in seconds as whole milliseconds, truncated. The seconds are first taken to
// whole microseconds, so a value set from milliseconds (1.001 s) reads back as the same
// milliseconds rather than one less from the binary fraction.
int FadeSecondsToMilliseconds(double iSeconds);

class TSettingsConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TSettingsConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TSettingsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                            TSkinManager* iSkinManager = nullptr);

    void ApplySettings() override;
    void SaveSettings() override;

    TUpDownEdit* FadeTime() const { return fFadeTime; }
    TUpDownEdit* EndMonDuration() const { return fEndMon; }
    QComboBox* ProcessPriority() const { return fPriority; }
    TUpDownEdit* RecycleBinSize() const { return fRecycleBin; }
    TUpDownEdit* SearchMinChars() const { return fMinChars; }
    TUpDownEdit* SearchLimit() const { return fLimit; }
    QLineEdit* CustomTextFormat() const { return fCustomText; }
    QLineEdit* IconFolder() const { return fIconFolder; }
    QLineEdit* ExportFilenameFormat() const { return fExportFormat; }
    QPushButton* IconFolderButton() const { return fIconFolderButton; }
    // Asks for a folder (title, start folder); empty for Cancel. Tests answer here; the
    // default shows the platform's folder dialog.
    void SetFolderAsker(TPathAsker iAsker) { fAskFolder = std::move(iAsker); }

private:
    TUpDownEdit* fFadeTime;
    TUpDownEdit* fEndMon;
    QComboBox* fPriority;
    TUpDownEdit* fRecycleBin;
    TUpDownEdit* fMinChars;
    TUpDownEdit* fLimit;
    QLineEdit* fCustomText;
    QLineEdit* fIconFolder;
    QPushButton* fIconFolderButton;
    QLineEdit* fExportFormat;
    TPathAsker fAskFolder;
};

class TOptionsConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TOptionsConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TOptionsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                           TSkinManager* iSkinManager = nullptr);

    void ApplySettings() override;
    void SaveSettings() override;

    // One checkable row per global option, in declaration order.
    QListWidget* OptionList() const { return fOptions; }

private:
    QListWidget* fOptions;
};

class TModulesConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TModulesConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TModulesConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                           TSkinManager* iSkinManager = nullptr);

    // Columns "Name" (the module's class ID) and "Description", sorted by name.
    QTreeWidget* ModuleList() const { return fModules; }

private:
    QTreeWidget* fModules;
};

class TSoftwareUpdateConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TSoftwareUpdateConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TSoftwareUpdateConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                  TSkinManager* iSkinManager = nullptr);

    QLabel* Version() const { return fVersion; }
    QCheckBox* AutoCheck() const { return fAutoCheck; }
    QPushButton* CheckNow() const { return fCheckNow; }
    QLabel* Reason() const { return fReason; }

private:
    QLabel* fVersion;
    QCheckBox* fAutoCheck;
    QPushButton* fCheckNow;
    QLabel* fReason;
};
