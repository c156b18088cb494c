#include "gui/processing/silence_detector_config_form.h"

#include "app/instance/instance.h"  // IActionList
#include "classes/enums/enum_conv.h"
#include "gui/actionforms/action_list_forms.h"
#include "processing/silence/silence_detector.h"

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A group holding an action-list editor over a working list of its own.
TEditActionListForm* ActionsGroup(QWidget* iParent, QVBoxLayout* iLayout, const char* iTitle, const char* iName,
                                  IInstanceData* iInstance)
{
    auto* group = new QGroupBox(TranslateText(iTitle), iParent);
    group->setObjectName(QString::fromLatin1(iName));
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(4, 4, 4, 4);
    TEditActionListForm* editor = CreateEmbeddedActionListEditor(group, iInstance);
    editor->setMinimumHeight(150);
    iLayout->addWidget(group, 1);
    return editor;
}

// The working list becomes clones of the detector's actions, shown at once; what it then reads
// as, so an untouched list is never written back.
QString LoadWorkingList(TEditActionListForm* iEditor, const Ref<IActionList>& iSource)
{
    LoadActionListEditor(iEditor, iSource.get());
    auto* loaded = dynamic_cast<ISerializable*>(iEditor->GetActionList().get());
    return loaded ? loaded->GetXML(false) : QString();
}

// The detector's list becomes copies of the working list's actions, when the operator changed it
// since ioLoaded; ioLoaded then reads as what the detector holds, for the next Apply.
void SaveWorkingList(TEditActionListForm* iEditor, QString& ioLoaded, const Ref<IActionList>& iTarget)
{
    auto* source = dynamic_cast<ISerializable*>(iEditor->GetActionList().get());
    if (!source || !iTarget)
        return;
    QString shown = source->GetXML(false);
    if (shown == ioLoaded)
        return;
    CopyActionList(iTarget.get(), iEditor->GetActionList().get());
    ioLoaded = std::move(shown);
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
    fSilenceActions = ActionsGroup(this, SettingsLayout(), "Actions on Silence", "gbSilenceActions", iPlugin->Instance());
    fRecoveryActions = ActionsGroup(this, SettingsLayout(), "Actions on Recovery", "gbRecoveryActions", iPlugin->Instance());
    // Room for the editors' whole toolbars.
    setMinimumWidth(520);
}

void TSilenceDetectorDSPPluginConfigForm::DoLoad()
{
    TBaseBassDSPPluginConfigForm::DoLoad();
    fThreshold->setValue(fDetector->GetThreshold());
    const double duration = fDetector->GetDuration();
    fDuration->setValue(std::isfinite(duration) ? int(std::lround(std::clamp(duration, 1.0, 9999.0))) : 10);
    fShownThreshold = fThreshold->value();
    fShownDuration = fDuration->value();
    fLoadedSilenceActions = LoadWorkingList(fSilenceActions, fDetector->GetSilenceActions());
    fLoadedRecoveryActions = LoadWorkingList(fRecoveryActions, fDetector->GetRecoveryActions());
}

void TSilenceDetectorDSPPluginConfigForm::DoSave()
{
    TBaseBassDSPPluginConfigForm::DoSave();
    if (fThreshold->value() != fShownThreshold)
        fDetector->SetThreshold(fThreshold->value());
    if (fDuration->value() != fShownDuration)
        fDetector->SetDuration(fDuration->value());
    SaveWorkingList(fSilenceActions, fLoadedSilenceActions, fDetector->GetSilenceActions());
    SaveWorkingList(fRecoveryActions, fLoadedRecoveryActions, fDetector->GetRecoveryActions());
}
