/*
 * Shared building blocks for the configuration forms of log outputs. The form class holds a tab
 * widget to which pages are added at the front or the end, and fills line edits from a file or
 * folder dialog. The logforms functions create named controls and tie them to a field by key
 * through LinkToField, so the forms need no copying code of their own for them. Widgets are
 * created with a Qt parent, which owns and deletes them.
 */
#include "gui/logforms/log_forms_common.h"

#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "gui/dialogs/dialogs.h"
#include "gui/files/playlist_dialogs.h"
#include "gui/toolbox/gui_tools.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

// An empty result means that nothing was chosen, whether the dialog was cancelled or dialogs are
// off; BrowseInto relies on this to keep the old text.
QString ChooseWithFileDialog(QWidget* iParent, const TLogFormBrowse& iRequest)
{
    // With dialogs off (tests, unattended runs) nothing may wait for an operator.
    if (!DialogsAreInteractive())
        return {};
    if (iRequest.Kind == TLogFormBrowse::bkFolder)
        return QFileDialog::getExistingDirectory(iParent, iRequest.Title, iRequest.Start);
    if (iRequest.Kind == TLogFormBrowse::bkSaveFile) {
        TFileDialogRequest request;
        request.Parent = iParent;
        request.Save = true;
        request.Title = iRequest.Title;
        // The folder is cut from the current name while the full name is the default:
        // "/logs/day.txt" opens in "/logs".
        request.Folder = QFileInfo(iRequest.Start).path();
        request.DefaultFilename = iRequest.Start;
        request.Filters = FileDialogNameFilters(iRequest.Filter);
        TFileDialogAnswer answer;
        return ShowFileDialog(request, answer) ? answer.Files.constFirst() : QString();
    }
    // A log file need not exist yet: it is made by the first event, so any name is taken.
    QFileDialog dialog(iParent, iRequest.Title, iRequest.Start);
    dialog.setNameFilters(FileDialogNameFilters(iRequest.Filter));
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!iRequest.Start.isEmpty())
        dialog.selectFile(iRequest.Start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// Creates only the empty tab widget; pages come from later calls to AddPage, FrontPage or
// AddEmailPage.
TLogOutputConfigForm::TLogOutputConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                           IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    auto* mainLayout = new QVBoxLayout(MainPanel());
    fTabs = new QTabWidget(MainPanel());
    fTabs->setObjectName(u"pcMain"_s);
    mainLayout->addWidget(fTabs);
}

QWidget* TLogOutputConfigForm::AddPage(const char* iName, const char* iCaption)
{
    auto* page = new QWidget(fTabs);
    page->setObjectName(QString::fromLatin1(iName));
    fTabs->addTab(page, TranslateText(iCaption));
    return page;
}

QWidget* TLogOutputConfigForm::FrontPage(const char* iName, const char* iCaption)
{
    auto* page = new QWidget(fTabs);
    page->setObjectName(QString::fromLatin1(iName));
    // Front pages keep their order of creation ahead of the others. With tabs A and B present and
    // the counter at 0, adding F1 and then F2 gives F1, F2, A, B.
    fTabs->insertTab(fFrontPages++, page, TranslateText(iCaption));
    // Inserting a tab before the current one leaves the old page selected at a shifted index, so
    // the first tab is selected again.
    fTabs->setCurrentIndex(0);
    return page;
}

void TLogOutputConfigForm::BrowseInto(QLineEdit* iEdit, TLogFormBrowse iRequest)
{
    // The request is a by-value copy, so the caller's one keeps its own Start. The dialog begins
    // at whatever the edit holds now, including text typed but not yet saved.
    iRequest.Start = iEdit->text();
    // A chooser that has been set replaces the real dialog entirely and is held to the same rule:
    // empty means no change.
    const QString chosen = fChooser ? fChooser(this, iRequest) : ChooseWithFileDialog(this, iRequest);
    if (!chosen.isEmpty())
        iEdit->setText(chosen);
}

// The out parameters receive controls owned by the new page, so the caller must not delete them.
void TLogOutputConfigForm::AddEmailPage(QLineEdit*& oRecipient, QLineEdit*& oSubject, QPlainTextEdit*& oBody)
{
    QWidget* page = FrontPage("tsGeneral", "General");
    auto* form = new QFormLayout(page);
    oRecipient = logforms::LinkedEdit(page, "edRecipient", "Recipient");
    oSubject = logforms::LinkedEdit(page, "edSubject", "Subject");
    oBody = logforms::LinkedMemo(page, "memBody", "Body");
    form->addRow(TranslateText("Recipients:"), oRecipient);
    form->addRow(TranslateText("Subject:"), oSubject);
    form->addRow(TranslateText("Body:"), oBody);
}

namespace logforms {

QLineEdit* LinkedEdit(QWidget* iParent, const char* iName, const char* iKey, bool iPassword)
{
    auto* edit = new QLineEdit(iParent);
    edit->setObjectName(QString::fromLatin1(iName));
    if (iPassword)
        edit->setEchoMode(QLineEdit::Password);
    // iKey selects the linked field, while iName is only the widget's object name; the two may
    // differ, as with "edRecipient" and "Recipient".
    LinkToField(edit, QString::fromLatin1(iKey));
    return edit;
}

QPlainTextEdit* LinkedMemo(QWidget* iParent, const char* iName, const char* iKey)
{
    auto* memo = new QPlainTextEdit(iParent);
    memo->setObjectName(QString::fromLatin1(iName));
    LinkToField(memo, QString::fromLatin1(iKey));
    return memo;
}

// Both iLayout and oForm may be null: without a layout the caller has to place the group itself,
// and without oForm the inner form layout is simply not handed out.
QGroupBox* Group(QWidget* iParent, QVBoxLayout* iLayout, const char* iName, const char* iTitle, QFormLayout** oForm)
{
    auto* group = new QGroupBox(TranslateText(iTitle), iParent);
    group->setObjectName(QString::fromLatin1(iName));
    auto* form = new QFormLayout(group);
    if (oForm)
        *oForm = form;
    if (iLayout)
        iLayout->addWidget(group);
    return group;
}

// Puts iEdit and a "..." button in one row. The button is returned unconnected, so the caller has
// to attach the action, such as BrowseInto. An empty label makes the row span both columns.
QPushButton* BrowseRow(QWidget* iParent, QFormLayout* iForm, const QString& iLabel, QLineEdit* iEdit)
{
    auto* row = new QHBoxLayout();
    auto* button = new QPushButton(u"..."_s, iParent);
    button->setObjectName(u"btnBrowse"_s);
    button->setMaximumWidth(32);
    row->addWidget(iEdit, 1);
    row->addWidget(button);
    if (iLabel.isEmpty())
        iForm->addRow(row);
    else
        iForm->addRow(iLabel, row);
    return button;
}

// Unlike Group, this needs a layout that is not null, because the stretch is set on it. The factor
// of 1 lets memo groups on the same page share the spare height.
QPlainTextEdit* MemoGroup(QWidget* iPage, QVBoxLayout* iLayout, const char* iGroupName, const char* iTitle,
                          const char* iMemoName, const char* iKey)
{
    QFormLayout* form = nullptr;
    QGroupBox* group = Group(iPage, iLayout, iGroupName, iTitle, &form);
    QPlainTextEdit* memo = LinkedMemo(group, iMemoName, iKey);
    form->addRow(memo);
    iLayout->setStretchFactor(group, 1);
    return memo;
}

}  // namespace logforms
