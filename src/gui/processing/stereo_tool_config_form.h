#pragma once
// The broadcast processor's form: its own editor inside the tab "Settings" (or why it cannot be
// shown), and on "Configuration" the preset loaded at the first start ("Load a specific preset at
// startup", the preset file and which of its settings to take, or a built-in preset as the
// processor lists them) and the FM multiplex output with its buffer. The editor works on the
// processor directly; the other settings are written with OK, those the user left alone as
// they were stored.
#include "gui/processing/dsp_plugin_config_form.h"

class QComboBox;
class QSpinBox;
class TStereoToolDSPPlugin;

class TStereoToolDSPPluginConfigForm : public TBaseBassDSPPluginConfigForm {
public:
    TStereoToolDSPPluginConfigForm(TStereoToolDSPPlugin* iPlugin, QWidget* iParent);
    ~TStereoToolDSPPluginConfigForm() override;

    QWidget* EditorPanel() const { return fPanel; }
    QLabel* EditorNotice() const { return fNotice; }
    QCheckBox* LoadPresetBox() const { return fLoadPreset; }
    QLineEdit* PresetFileEdit() const { return fPresetFile; }
    QComboBox* PresetSettingsBox() const { return fPresetSettings; }
    QComboBox* BuiltInPresetBox() const { return fBuiltInPreset; }
    QCheckBox* ProcessFMBox() const { return fProcessFM; }
    QSpinBox* BufferSizeBox() const { return fBufferSize; }

    void done(int iResult) override;

protected:
    void DoLoad() override;
    void AfterLoad() override;
    void DoSave() override;
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

private:
    TStereoToolDSPPlugin* fPlugin;
    QWidget* fPanel = nullptr;
    QLabel* fNotice = nullptr;
    QCheckBox* fLoadPreset = nullptr;
    QLineEdit* fPresetFile = nullptr;
    QComboBox* fPresetSettings = nullptr;
    QComboBox* fBuiltInPreset = nullptr;
    QCheckBox* fProcessFM = nullptr;
    QSpinBox* fBufferSize = nullptr;
    bool fEditorShown = false;
    Ref<IConfigValues> fLoaded;  // the settings as the form found them
};
