#pragma once
// The colour dialog for every kind of colour setting: a tab per kind (fixed palette entries, the
// skin's palette, the look's colours and font colours, system colours, the skin's custom colours)
// listing its entries with their light and dark swatches, the colour text typed by hand, and the
// light and dark colours picked separately (linked when they are one). GUI thread.
#include "gui/skins/colour_config.h"

#include <QtWidgets/QDialog>

#include <functional>

class QLineEdit;
class QPushButton;
class QTabBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TSkinManager;

// The tabs, in their order.
enum TColorDialogTab : int { cdtFixed, cdtDynamic, cdtTheme, cdtThemeFont, cdtSystem, cdtCustom };

class TEditColorConfigForm : public QDialog {
public:
    TEditColorConfigForm(QWidget* iOwner, TSkinManager* iSkinManager, const TColorConfig& iConfig);

    const TColorConfig& Config() const { return fConfig; }
    TColorDialogTab Tab() const;
    void SetTab(TColorDialogTab iTab);
    // The colour of entry iIndex of tab iTab.
    TColorConfig EntryColor(TColorDialogTab iTab, int iIndex) const;
    int EntryCount(TColorDialogTab iTab) const;

    // The controls (tests).
    QTreeWidget* ColorList() const { return vstColors; }
    QLineEdit* ColorText() const { return edColorString; }
    QToolButton* LinkButton() const { return sbLink; }
    QPushButton* LightButton() const { return btnSelectLight; }
    QPushButton* DarkButton() const { return btnSelectDark; }
    QToolButton* LightPreview() const { return shPreviewLight; }
    QToolButton* DarkPreview() const { return shPreviewDark; }

    // The system colour dialog for "Light..." and "Dark..." (ioColor in: where it starts, out: the
    // choice; false is Cancel). Tests replace it.
    std::function<bool(QColor& ioColor)> PickColor;

protected:
    void showEvent(QShowEvent* iEvent) override;

private:
    void FillList();
    void EntryFocused(QTreeWidgetItem* iItem);
    void UpdatePreviews();
    void TextEdited(const QString& iText);
    void SelectLight();
    void SelectDark();
    void LinkToggled(bool iDown);
    TColorPair Effective() const;

    TSkinManager* fSkinManager;
    TColorConfig fConfig;
    QList<TCustomColor> fCustomColors;
    bool fDontUpdate = false;
    bool fFirstShow = true;
    QTabBar* tcMode;
    QTreeWidget* vstColors;
    QLineEdit* edColorString;
    QToolButton* shPreviewLight;
    QToolButton* shPreviewDark;
    QToolButton* sbLink;
    QPushButton* btnSelectLight;
    QPushButton* btnSelectDark;
    QPushButton* btnOk;
    QPushButton* btnCancel;
};

// Runs the dialog modally on a copy of ioConfig; on OK the edited colour goes back to ioConfig and
// the answer is true, else ioConfig stays as it was. iRun shows the dialog (exec unless a test
// answers it) and gives its result.
bool ShowEditColorConfigDialog(TColorConfig& ioConfig, TSkinManager* iSkinManager, QWidget* iOwner = nullptr,
                               const std::function<int(TEditColorConfigForm&)>& iRun = {});
