#include "gui/processing/silence_detector_config_form.h"

#include "app/instance/instance.h"  // IActionList
#include "classes/enums/enum_conv.h"
#include "processing/silence/silence_detector.h"

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QLabel* ActionsGroup(QWidget* iParent, QVBoxLayout* iLayout, const char* iTitle)
{
    auto* group = new QGroupBox(TranslateText(iTitle), iParent);
    auto* layout = new QVBoxLayout(group);
    auto* label = new QLabel(group);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMinimumHeight(40);
    layout->addWidget(label);
    iLayout->addWidget(group, 1);
    return label;
}

QString ListText(const Ref<IActionList>& iList)
{
    if (!iList || iList->GetActionCount() == 0)
        return TranslateText("(no actions)");
    return iList->GetCaptions();
}

}  // namespace

TSilenceDetectorDSPPluginConfigForm::TSilenceDetectorDSPPluginConfigForm(TSilenceDetectorDSPPlugin* iPlugin, QWidget* iParent)
    : TBaseBassDSPPluginConfigForm(iPlugin, iParent), fDetector(iPlugin)
{
    auto* detection = new QGroupBox(TranslateText("Detection Parameters"), this);
    auto* form = new QFormLayout(detection);
    fThreshold = new QSpinBox(detection);
    fThreshold->setRange(-100, 0);
    form->addRow(TranslateText("Threshold (dBFS):"), fThreshold);
    fDuration = new QSpinBox(detection);
    fDuration->setRange(1, 9999);
    form->addRow(TranslateText("Duration (seconds):"), fDuration);
    SettingsLayout()->addWidget(detection);
    fSilenceActions = ActionsGroup(this, SettingsLayout(), "Actions on Silence");
    fRecoveryActions = ActionsGroup(this, SettingsLayout(), "Actions on Recovery");
}

void TSilenceDetectorDSPPluginConfigForm::DoLoad()
{
    TBaseBassDSPPluginConfigForm::DoLoad();
    fThreshold->setValue(fDetector->GetThreshold());
    const double duration = fDetector->GetDuration();
    fDuration->setValue(std::isfinite(duration) ? int(std::lround(std::clamp(duration, 1.0, 9999.0))) : 10);
    fShownThreshold = fThreshold->value();
    fShownDuration = fDuration->value();
    fSilenceActions->setText(ListText(fDetector->GetSilenceActions()));
    fRecoveryActions->setText(ListText(fDetector->GetRecoveryActions()));
}

void TSilenceDetectorDSPPluginConfigForm::DoSave()
{
    TBaseBassDSPPluginConfigForm::DoSave();
    if (fThreshold->value() != fShownThreshold)
        fDetector->SetThreshold(fThreshold->value());
    if (fDuration->value() != fShownDuration)
        fDetector->SetDuration(fDuration->value());
}
