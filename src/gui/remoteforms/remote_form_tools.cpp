/*
 * Builds small pieces of user interface for the remotes' dialogs: a tabbed page, the column widths
 * of a list header and a command box filled from the instance. Each widget gets a parent when it
 * is made, so Qt deletes it with its page.
 */
#include "gui/remoteforms/remote_form_tools.h"

#include "app/instance/instance.h"
#include "classes/xml/strings.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

QVBoxLayout* AddGeneralPage(QWidget* iMainPanel)
{
    auto* mainLayout = new QVBoxLayout(iMainPanel);
    auto* tabs = new QTabWidget(iMainPanel);
    tabs->setObjectName(u"pcMain"_s);
    mainLayout->addWidget(tabs);
    auto* general = new QWidget(tabs);
    general->setObjectName(u"tsGeneral"_s);
    tabs->addTab(general, TranslateText("General"));
    return new QVBoxLayout(general);
}

void ShowCommandListColumns(QHeaderView* iHeader, std::initializer_list<int> iWidths)
{
    iHeader->setVisible(true);
    iHeader->setStretchLastSection(true);
    int column = 0;
    for (int width : iWidths)
        iHeader->resizeSection(column++, width);
}

QComboBox* AddCommandGroup(QWidget* iPage, QVBoxLayout* iLayout, IInstanceData* iInstance)
{
    auto* group = new QGroupBox(TranslateText("Command"), iPage);
    group->setObjectName(u"gbCommand"_s);
    auto* groupLayout = new QVBoxLayout(group);
    auto* box = new QComboBox(group);
    box->setObjectName(u"cbCommand"_s);
    box->setEditable(true);
    // Text typed and confirmed with Enter stays in the edit line and is not added to the offered
    // commands.
    box->setInsertPolicy(QComboBox::NoInsert);
    // Without a TInstanceData or a command list the box stays empty but can still be typed in.
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance))
        if (Ref<IStrings> commands = instance->GetCommandList())
            box->addItems(commands->ToStringArray());
    groupLayout->addWidget(box);
    iLayout->addWidget(group);
    return box;
}
