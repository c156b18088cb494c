#include "gui/remoteforms/remote_form_tools.h"

#include "app/instance/instance.h"
#include "classes/xml/strings.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

QComboBox* AddCommandGroup(QWidget* iPage, QVBoxLayout* iLayout, IInstanceData* iInstance)
{
    auto* group = new QGroupBox(TranslateText("Command"), iPage);
    group->setObjectName(u"gbCommand"_s);
    auto* groupLayout = new QVBoxLayout(group);
    auto* box = new QComboBox(group);
    box->setObjectName(u"cbCommand"_s);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance))
        if (Ref<IStrings> commands = instance->GetCommandList())
            box->addItems(commands->ToStringArray());
    groupLayout->addWidget(box);
    iLayout->addWidget(group);
    return box;
}
