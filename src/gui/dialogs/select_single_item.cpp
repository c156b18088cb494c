/*
 * Shows a list in a modal dialog and hands back the picked row. What counts as picked comes from
 * SelectedIndex, read from the list's selection on demand; it decides whether OK is enabled,
 * whether a double click accepts and whether ShowSelectSingleItemDialog reports success. That
 * function builds the form on the stack, fills it, runs it and copies the index out at the end.
 */
#include "gui/dialogs/select_single_item.h"

#include "classes/enums/enum_conv.h"
#include "gui/dialogs/dialogs.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

QPushButton* AddDialogOkCancel(QDialog* iDialog, QBoxLayout* iLayout)
{
    auto* buttons = new QDialogButtonBox(iDialog);
    QPushButton* ok = buttons->addButton(TranslateText("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(u"btnOk"_s);
    ok->setDefault(true);
    buttons->addButton(TranslateText("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(u"btnCancel"_s);
    iLayout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, iDialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, iDialog, &QDialog::reject);
    return ok;
}

TSelectSingleItemForm::TSelectSingleItemForm(QWidget* iParent) : QDialog(iParent)
{
    setObjectName(u"SelectSingleItemForm"_s);
    auto* layout = new QVBoxLayout(this);
    fItems = new QListWidget(this);
    fItems->setObjectName(u"lbItems"_s);
    fItems->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(fItems);
    fOk = AddDialogOkCancel(this, layout);
    connect(fItems, &QListWidget::itemSelectionChanged, this, [this] { UpdateOk(); });
    // accept() here bypasses the OK button, so the button's disabled state would not stop it; the
    // selection is tested again.
    connect(fItems, &QListWidget::itemDoubleClicked, this, [this] {
        if (SelectedIndex() >= 0)
            accept();
    });
    resize(400, 320);
    UpdateOk();
}

void TSelectSingleItemForm::SetItems(const QStringList& iItems, int iIndex)
{
    fItems->clear();
    fItems->addItems(iItems);
    // With 3 entries, 0 to 2 select a row; -1 or 3 leaves none selected and OK disabled.
    if (iIndex >= 0 && iIndex < fItems->count()) {
        fItems->setCurrentRow(iIndex);
        fItems->scrollToItem(fItems->item(iIndex), QAbstractItemView::PositionAtCenter);
    }
    // Called directly because an index outside the list may bring no selection signal.
    UpdateOk();
}

int TSelectSingleItemForm::SelectedIndex() const
{
    const QList<QListWidgetItem*> selected = fItems->selectedItems();
    return selected.isEmpty() ? -1 : fItems->row(selected.first());
}

void TSelectSingleItemForm::UpdateOk() { fOk->setEnabled(SelectedIndex() >= 0); }

bool ShowSelectSingleItemDialog(QWidget* iParent, const QString& iCaption, const QStringList& iChoices, int& ioIndex)
{
    if (iChoices.isEmpty() || !DialogsAreInteractive())
        return false;
    TSelectSingleItemForm form(iParent ? iParent : QApplication::activeWindow());
    form.setWindowTitle(iCaption);
    form.SetItems(iChoices, ioIndex);
    if (form.exec() != QDialog::Accepted || form.SelectedIndex() < 0)
        return false;
    // Written only after both tests, so the caller's index survives a false answer.
    ioIndex = form.SelectedIndex();
    return true;
}
