#pragma once
// The page "Regionalization": how many regions playout uses, a code and a name for regions 1 to
// 255 (edited in "Edit Region Names") and a custom mapping of region numbers, in section
// "Regions" of the main configuration. The instance reads them at its next start; the page is
// for the configuration program only. GUI thread only.
#include "app/instance/instance.h"  // TRegionConfigArray: records 1 to 255 are regions 1 to 255
#include "gui/config/page_base.h"

#include <QtWidgets/QDialog>

#include <functional>

class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// "Edit Region Names": a table of the 255 regions with their code and name, working on a copy.
// A cell of "Code" or "Name" starts editing as soon as it gets the focus.
class TEditRegionConfigForm : public QDialog {
public:
    TEditRegionConfigForm(QWidget* iOwner, const TRegionConfigArray& iConfig);

    // The records with the table's edits, an edit in progress included.
    TRegionConfigArray Config();
    QTableWidget* Table() const { return fTable; }

private:
    QTableWidget* fTable;
    TRegionConfigArray fConfig;
};

class TRegionsConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TRegionsConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TRegionsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                           TSkinManager* iSkinManager = nullptr);

    // Erases section "Regions" and writes "ActiveCount", "Mapping" and the codes and names that
    // are not empty.
    void SaveSettings() override;

    // Runs the dialog on a copy of the records; iRun shows it (ShowModal unless set) and says
    // whether it was confirmed, when the records are taken over.
    void EditClick();
    void SetDialogRunner(std::function<bool(TEditRegionConfigForm& iDialog)> iRun) { fRunDialog = std::move(iRun); }

    const TRegionConfigArray& Records() const { return fRecords; }
    QSpinBox* Count() const { return fCount; }
    QLineEdit* Mapping() const { return fMapping; }
    QPushButton* Edit() const { return fEdit; }

private:
    TRegionConfigArray fRecords;
    std::function<bool(TEditRegionConfigForm& iDialog)> fRunDialog;
    QSpinBox* fCount;
    QLineEdit* fMapping;
    QPushButton* fEdit;
};
