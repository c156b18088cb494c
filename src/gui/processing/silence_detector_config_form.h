#pragma once
// The silence detector's form: "Threshold (dBFS):" (-100 to 0) and "Duration (seconds):" (1 to
// 9999) under "Detection Parameters", and the two action lists it runs, "Actions on Silence"
// and "Actions on Recovery", each in an action-list editor. The editors work on copies of the
// detector's lists; OK writes a list back only when the operator changed it, so an untouched
// list stays exactly as stored and Cancel leaves both as they were.
#include "gui/processing/dsp_plugin_config_form.h"

class QSpinBox;
class TEditActionListForm;
class TSilenceDetectorDSPPlugin;

class TSilenceDetectorDSPPluginConfigForm : public TBaseBassDSPPluginConfigForm {
public:
    TSilenceDetectorDSPPluginConfigForm(TSilenceDetectorDSPPlugin* iPlugin, QWidget* iParent);

    QSpinBox* ThresholdBox() const { return fThreshold; }
    QSpinBox* DurationBox() const { return fDuration; }
    TEditActionListForm* SilenceActionsEditor() const { return fSilenceActions; }
    TEditActionListForm* RecoveryActionsEditor() const { return fRecoveryActions; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    TSilenceDetectorDSPPlugin* fDetector;
    QSpinBox* fThreshold = nullptr;
    QSpinBox* fDuration = nullptr;
    TEditActionListForm* fSilenceActions = nullptr;
    TEditActionListForm* fRecoveryActions = nullptr;
    // The working lists as loaded (or last written back).
    QString fLoadedSilenceActions;
    QString fLoadedRecoveryActions;
    // What the boxes showed after loading: a box the user left alone writes nothing back.
    int fShownThreshold = 0;
    int fShownDuration = 0;
};
