#pragma once
// The Windows-only DSP plug-in's form: the library it names ("..." picks a file) and "Show Plugin
// Configuration", which stays unavailable here because such libraries cannot run on this
// system; the form says so, and the name is kept for installations where they can.
#include "gui/processing/dsp_plugin_config_form.h"

class TBassWADSPPlugin;

class TBassWADSPPluginConfigForm : public TBaseBassDSPPluginConfigForm {
public:
    TBassWADSPPluginConfigForm(TBassWADSPPlugin* iPlugin, QWidget* iParent);

    QLineEdit* FilenameEdit() const { return fFilename; }
    QPushButton* ConfigurationButton() const { return fConfiguration; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    TBassWADSPPlugin* fPlugin;
    QLineEdit* fFilename = nullptr;
    QPushButton* fConfiguration = nullptr;
};
