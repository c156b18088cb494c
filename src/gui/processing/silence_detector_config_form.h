#pragma once
// The silence detector's form: "Threshold (dBFS):" (-100 to 0) and "Duration (seconds):" (1 to
// 9999) under "Detection Parameters", and the two action lists it runs, "Actions on Silence"
// and "Actions on Recovery", listed by their captions. The lists are shown, not edited here: the
// detector keeps them exactly as stored.
#include "gui/processing/dsp_plugin_config_form.h"

class QSpinBox;
class TSilenceDetectorDSPPlugin;

class TSilenceDetectorDSPPluginConfigForm : public TBaseBassDSPPluginConfigForm {
public:
    TSilenceDetectorDSPPluginConfigForm(TSilenceDetectorDSPPlugin* iPlugin, QWidget* iParent);

    QSpinBox* ThresholdBox() const { return fThreshold; }
    QSpinBox* DurationBox() const { return fDuration; }
    QLabel* SilenceActionsLabel() const { return fSilenceActions; }
    QLabel* RecoveryActionsLabel() const { return fRecoveryActions; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    TSilenceDetectorDSPPlugin* fDetector;
    QSpinBox* fThreshold = nullptr;
    QSpinBox* fDuration = nullptr;
    QLabel* fSilenceActions = nullptr;
    QLabel* fRecoveryActions = nullptr;
    // What the boxes showed after loading: a box the user left alone writes nothing back.
    int fShownThreshold = 0;
    int fShownDuration = 0;
};
