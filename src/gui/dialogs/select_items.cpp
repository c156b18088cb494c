/*
 * Builds the login dialog, the tick-list dialog and the menu that ticks, clears or restores a
 * list's entries. The ticks live in the list items themselves; the menu adds a snapshot of them,
 * one bool per row, taken by UpdateInitialState and written back by ResetSelection.
 * TSelectItemsForm fills its list before attaching the menu, because the menu's constructor takes
 * the snapshot at once. SetSelected refreshes the snapshot, while the user's own clicks leave it
 * alone.
 */
#include "gui/dialogs/select_items.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {
QString Tr(const char* iText) { return TranslateText(iText); }

// OK (the default button) and Cancel at the right edge.
QDialogButtonBox* OkCancelButtons(QDialog* iDialog)
{
    auto* buttons = new QDialogButtonBox(iDialog);
    QPushButton* ok = buttons->addButton(Tr("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(Tr("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, iDialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, iDialog, &QDialog::reject);
    return buttons;
}
}  // namespace

TSignInForm::TSignInForm(QWidget* iParent) : QDialog(iParent)
{
    setWindowTitle(Tr("Sign In"));
    resize(377, 158);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Tr("To sign in please enter login and password."), this));
    auto* form = new QFormLayout();
    fUser = new QLineEdit(this);
    fPassword = new QLineEdit(this);
    fPassword->setEchoMode(QLineEdit::Password);
    form->addRow(Tr("Login:"), fUser);
    form->addRow(Tr("Password:"), fPassword);
    layout->addLayout(form);
    layout->addWidget(OkCancelButtons(this));
}

QString TSignInForm::User() const { return fUser->text(); }

void TSignInForm::SetUser(const QString& iUser) { fUser->setText(iUser); }

QString TSignInForm::Password() const { return fPassword->text(); }

void TSignInForm::SetPassword(const QString& iPassword) { fPassword->setText(iPassword); }

TCheckListBoxPopupMenu::TCheckListBoxPopupMenu(QListWidget* iBox) : QMenu(iBox), fBox(iBox)
{
    addAction(Tr("Select all"), this, [this] { SelectAll(); });
    addAction(Tr("Select none"), this, [this] { SelectNone(); });
    addAction(Tr("Reset selection"), this, [this] { ResetSelection(); });
    fBox->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area such as this list reports the position in viewport coordinates, so it is
    // mapped through the viewport and not the box. popup() returns at once; the chosen action runs
    // later.
    connect(fBox, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& iPos) { popup(fBox->viewport()->mapToGlobal(iPos)); });
    // No handler can be set yet, so this first snapshot notifies nobody.
    UpdateInitialState();
}

TCheckListBoxPopupMenu* TCheckListBoxPopupMenu::Attach(QListWidget* iBox)
{
    if (auto* existing = iBox->findChild<TCheckListBoxPopupMenu*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new TCheckListBoxPopupMenu(iBox);
}

void TCheckListBoxPopupMenu::SetOnSelectionChange(std::function<void()> iHandler)
{
    fOnSelectionChange = std::move(iHandler);
}

void TCheckListBoxPopupMenu::Changed()
{
    if (fOnSelectionChange)
        fOnSelectionChange();
}

// The handler runs once after the loop, not per entry.
void TCheckListBoxPopupMenu::SelectAll()
{
    for (int i = 0; i < fBox->count(); ++i)
        fBox->item(i)->setCheckState(Qt::Checked);
    Changed();
}

void TCheckListBoxPopupMenu::SelectNone()
{
    for (int i = 0; i < fBox->count(); ++i)
        fBox->item(i)->setCheckState(Qt::Unchecked);
    Changed();
}

void TCheckListBoxPopupMenu::ResetSelection()
{
    // The list may have changed length since the snapshot: with 3 recorded rows and 5 present,
    // rows 0 to 2 are restored and rows 3 and 4 keep their ticks; with fewer rows present, the
    // surplus is ignored.
    const int count = std::min(fBox->count(), int(fInitialState.size()));
    for (int i = 0; i < count; ++i)
        fBox->item(i)->setCheckState(fInitialState[std::size_t(i)] ? Qt::Checked : Qt::Unchecked);
    Changed();
}

void TCheckListBoxPopupMenu::UpdateInitialState()
{
    fInitialState.assign(std::size_t(fBox->count()), false);
    // Only a full tick counts as true; a partly checked entry would come back unticked.
    for (int i = 0; i < fBox->count(); ++i)
        fInitialState[std::size_t(i)] = fBox->item(i)->checkState() == Qt::Checked;
    Changed();
}

TSelectItemsForm::TSelectItemsForm(QWidget* iParent) : QDialog(iParent)
{
    setWindowTitle(Tr("Select Items"));
    resize(328, 376);
    auto* layout = new QVBoxLayout(this);
    fItems = new QListWidget(this);
    layout->addWidget(fItems);
    layout->addWidget(OkCancelButtons(this));
}

void TSelectItemsForm::SetItems(const QStringList& iItems)
{
    fItems->clear();
    for (const QString& text : iItems) {
        auto* item = new QListWidgetItem(text, fItems);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // An item shows a check box only once it has a check state, so unticked is set explicitly.
        item->setCheckState(Qt::Unchecked);
    }
    TCheckListBoxPopupMenu::Attach(fItems);
}

bool TSelectItemsForm::GetSelected(int iIndex) const
{
    // A row outside the list gives null and reads as unticked.
    const QListWidgetItem* item = fItems->item(iIndex);
    return item && item->checkState() == Qt::Checked;
}

void TSelectItemsForm::SetSelected(int iIndex, bool iValue)
{
    if (QListWidgetItem* item = fItems->item(iIndex))
        item->setCheckState(iValue ? Qt::Checked : Qt::Unchecked);
    // Records the whole list, not just this row, even when iIndex was out of range. SelectEnumSet
    // sets its rows one after another, so the snapshot left by its last call holds the complete
    // starting set.
    TCheckListBoxPopupMenu::Attach(fItems)->UpdateInitialState();
}
