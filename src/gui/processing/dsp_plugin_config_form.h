#pragma once
// The configuration forms of the sound-processing plug-ins. Every form shows the plug-in's own
// settings on the tab "Settings" under "Enable (uncheck to bypass)", the channel selection on the
// tab "Advanced", and meters "In" and "Out" of the signal before and after the plug-in while it
// runs. The plug-in is live in its chain: the bypass box and the controls that shape the sound
// reach it at once, so the operator hears them; the other settings are written with OK inside
// one update. Cancel puts back what was there when the form opened.
//
// A setting the form shows but the user did not touch is written back as it was stored, even
// where the control cannot show it exactly (a value beyond its range, a fraction in a whole-number
// box).
//
// CreateDSPPluginConfigForm picks the form by what the plug-in is: the silence detector's
// form, the LV2 plug-in editor, the broadcast processor's form, the Windows-only family's form, the custom downmix's matrix, the
// generic form of the parameterised plug-ins, else the base.
#include "audio/dsp/base_bass_dsp_plugin.h"
#include "processing/params/dsp_parameters.h"

#include <QtWidgets/QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class TDSPParameterEditor;
class TPeakmeter;

class TBaseBassDSPPluginConfigForm : public QDialog {
public:
    TBaseBassDSPPluginConfigForm(TBaseBassDSPPlugin* iPlugin, QWidget* iParent);
    ~TBaseBassDSPPluginConfigForm() override;

    // Fills the controls from the plug-in (DoLoad, then AfterLoad). Called once by
    // CreateDSPPluginConfigForm after the form is built.
    void Load();
    // Writes the controls into the plug-in (DoSave in one update). False, with the reason shown
    // on the form and in the system log, when the plug-in refused the values.
    bool Save();
    // Puts back what the form changed live, without closing it; a failure is shown on the form.
    void Cancel();
    // Shown inside another window that has the OK, Apply and Cancel buttons (the factory's object
    // dialog): the form's own buttons are hidden, and Escape in the form calls iCancel instead
    // of closing the form alone.
    void SetEmbedded(std::function<void()> iCancel);

    TBaseBassDSPPlugin* Plugin() const { return fObject.get(); }
    QTabWidget* Tabs() const { return fTabs; }
    QCheckBox* EnabledBox() const { return fEnabled; }
    QLineEdit* ChannelsEdit() const { return fChannels; }
    TPeakmeter* MeterBefore() const { return fMeterBefore; }
    TPeakmeter* MeterAfter() const { return fMeterAfter; }
    QLabel* ErrorLabel() const { return fError; }

    void accept() override;
    void reject() override;

protected:
    // The layout of the tab "Settings", below the enable box: derived forms add their controls.
    QVBoxLayout* SettingsLayout() const { return fSettings; }
    // Derived forms call the inherited DoLoad and DoSave first.
    virtual void DoLoad();
    virtual void AfterLoad() { }
    virtual void DoSave();
    // Cancel: undo what the form changed live. Derived forms call the inherited one first.
    virtual void DoCancel();
    void ShowError(const QString& iText);

    Ref<TBaseBassDSPPlugin> fObject;

private:
    QTabWidget* fTabs = nullptr;
    QVBoxLayout* fSettings = nullptr;
    QCheckBox* fEnabled = nullptr;
    QLineEdit* fChannels = nullptr;
    TPeakmeter* fMeterBefore = nullptr;
    TPeakmeter* fMeterAfter = nullptr;
    QLabel* fError = nullptr;
    QDialogButtonBox* fButtons = nullptr;
    std::function<void()> fHostCancel;
    Ref<ILevelInfo> fLevelBefore;
    Ref<ILevelInfo> fLevelAfter;
    bool fWasEnabled = true;
};

// The generic form of a plug-in described by typed parameters: one row of controls per
// parameter, each change sent at once with SetParameter, and "Load Defaults" (after the question
// "Load default values?").
class TParameterizedDSPPluginConfigForm : public TBaseBassDSPPluginConfigForm {
public:
    TParameterizedDSPPluginConfigForm(TBaseBassDSPPlugin* iPlugin, IParameterizedDSPPlugin* iParameters, QWidget* iParent);

    TDSPParameterEditor* Editor() const { return fEditor; }
    // Every value to its default, sent at once.
    void LoadDefaults();

protected:
    void DoLoad() override;
    void DoCancel() override;

private:
    IParameterizedDSPPlugin* fParameters;
    TDSPParameterValues fOriginal;
    TDSPParameterEditor* fEditor = nullptr;
};

// The form for iPlugin, its controls filled; null when iPlugin is no plug-in of ours.
std::unique_ptr<TBaseBassDSPPluginConfigForm> CreateDSPPluginConfigForm(IDSPPlugin* iPlugin, QWidget* iParent = nullptr);
