#pragma once
// The LV2 plug-in's editor: a form of ours, built from the plug-in's control inputs as our
// parameter model gives them (LV2ParameterList), with no toolkit of the plug-in's own. Moving a
// control reaches the running plug-in at its next block, as the operator listens; Cancel puts
// back the values the form found. "Plug-in:" chooses among the installed plug-ins that can run
// here and shows the URI it is named by (a name that is not installed is kept as it is); a new
// one takes effect at the next attach, and its controls show once the form is opened again.
// The tab "Screen Object" names the playout window's element that shows the editor.
#include "gui/processing/dsp_plugin_config_form.h"
#include "processing/params/dsp_parameters.h"

#include <set>

class QComboBox;
class TBassVSTPlugin;

class TLV2PluginConfigForm : public TBaseBassDSPPluginConfigForm {
public:
    TLV2PluginConfigForm(TBassVSTPlugin* iPlugin, QWidget* iParent);

    QComboBox* PluginBox() const { return fPlugins; }
    QLineEdit* URIEdit() const { return fURI; }
    QLineEdit* ScreenObjectEdit() const { return fScreenObject; }
    // Null when the plug-in is not installed (the reason is in NoticeLabel).
    TDSPParameterEditor* Editor() const { return fEditor; }
    QLabel* NoticeLabel() const { return fNotice; }

protected:
    void DoLoad() override;
    void DoSave() override;
    void DoCancel() override;

private:
    TBassVSTPlugin* fPlugin;
    QComboBox* fPlugins = nullptr;
    QLineEdit* fURI = nullptr;
    QLineEdit* fScreenObject = nullptr;
    QLabel* fNotice = nullptr;
    TDSPParameterEditor* fEditor = nullptr;
    TDSPParameterList fParameters;
    std::vector<float> fOpened;  // the values when the form was loaded
    std::set<int> fTouched;      // parameters the user changed
};
