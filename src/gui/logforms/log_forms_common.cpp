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
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

QString ChooseWithFileDialog(QWidget* iParent, const TLogFormBrowse& iRequest)
{
    // With dialogs off (tests, unattended runs) nothing may wait for an operator.
    if (!DialogsAreInteractive())
        return {};
    if (iRequest.Kind == TLogFormBrowse::bkFolder)
        return QFileDialog::getExistingDirectory(iParent, iRequest.Title, iRequest.Start);
    if (iRequest.Kind == TLogFormBrowse::bkSaveFile) {
        TFileDialogRequest request;
        request.Save = true;
        request.Title = iRequest.Title;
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

namespace logforms {

QLineEdit* LinkedEdit(QWidget* iParent, const char* iName, const char* iKey, bool iPassword)
{
    auto* edit = new QLineEdit(iParent);
    edit->setObjectName(QString::fromLatin1(iName));
    if (iPassword)
        edit->setEchoMode(QLineEdit::Password);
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

}  // namespace logforms
