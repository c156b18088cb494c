/*
 * Builds the "..." button and the folder row that the settings pages share, and wires the button
 * so that a chosen folder lands in the edit.
 */
#include "gui/generalpages/path_edit.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace Qt::Literals::StringLiterals;

QPushButton* NewEllipsisButton(QWidget* iParent, const QString& iName)
{
    auto* button = new QPushButton(u"..."_s, iParent);
    button->setObjectName(iName);
    // Measured from the button's own font, five dots plus 12 pixels, so the width follows the font
    // size.
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(u"....."_s) + 12);
    return button;
}

TFolderRow AddFolderGroup(QWidget* iParent, QBoxLayout* iLayout, const QString& iCaption, const QString& iName,
                          const QString& iTitle, const TPathAsker& iAsker)
{
    auto* group = new QGroupBox(iCaption, iParent);
    group->setObjectName(u"gb"_s + iName);
    auto* row = new QHBoxLayout(group);
    auto* edit = new QLineEdit(group);
    edit->setObjectName(u"ed"_s + iName);
    QPushButton* button = NewEllipsisButton(group, u"btn"_s + iName);
    row->addWidget(edit);
    row->addWidget(button);
    iLayout->addWidget(group);
    // The title is copied because the caller's string may be gone by the click, while the asker
    // stays a reference.
    QObject::connect(button, &QPushButton::clicked, group, [edit, iTitle, &iAsker] {
        const QString chosen = iAsker ? iAsker(iTitle, edit->text())
                                      : QFileDialog::getExistingDirectory(edit->window(), iTitle, edit->text());
        if (!chosen.isEmpty())
            edit->setText(chosen);
    });
    return {edit, button};
}
