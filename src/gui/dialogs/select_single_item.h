#pragma once
// The modal single-choice dialog: a list of texts of which the user picks one. OK is enabled only
// while an entry is selected; a double click on an entry chooses it. Where no dialog can be shown
// (dialogs.h: no display, non-interactive, not the GUI thread) the answer is Cancel, so nothing is
// chosen for the user. GUI thread.
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

class QBoxLayout;
class QListWidget;
class QPushButton;

// OK ("btnOk", the default button) and Cancel ("btnCancel") at the end of iLayout; OK accepts
// iDialog, Cancel rejects it. OK, for dialogs that enable it only with a valid choice.
QPushButton* AddDialogOkCancel(QDialog* iDialog, QBoxLayout* iLayout);

class TSelectSingleItemForm : public QDialog {
public:
    explicit TSelectSingleItemForm(QWidget* iParent = nullptr);
    // The entries; iIndex is selected and scrolled into view (none when outside the list).
    void SetItems(const QStringList& iItems, int iIndex);
    // The selected entry's index; -1 when none is.
    int SelectedIndex() const;
    QListWidget* List() const { return fItems; }
    QPushButton* OkButton() const { return fOk; }

private:
    void UpdateOk();

    QListWidget* fItems;
    QPushButton* fOk;
};

// iCaption over iChoices, starting at ioIndex. True with the chosen index in ioIndex on OK; false
// (ioIndex unchanged) on Cancel, with no choices, or where no dialog can be shown.
bool ShowSelectSingleItemDialog(QWidget* iParent, const QString& iCaption, const QStringList& iChoices, int& ioIndex);
