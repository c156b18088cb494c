#pragma once
// The sound-processing plug-ins' forms as object configuration dialogs: whatever configures a
// plug-in (a chain's page, a list page, ConfigureObjectInteractive) finds its form through the
// factory instead of naming it. Each dialog class declares the plug-in interfaces its form edits,
// so the most specific form wins: any plug-in gets the base form (bypass, channels, meters); the
// parameterised plug-ins, the custom downmix, the silence detector, the LV2 plug-in, the broadcast
// processor and the Windows-only family each get their own. A new LV2 plug-in asks first which
// installed plug-in it runs.
//
// The form is shown inside the dialog base's frame, whose OK, Apply and Cancel drive it: OK and
// Apply write the form's settings inside one update of the plug-in (a refused value keeps the
// dialog open with the reason shown on the form); Cancel, and Escape in the form, put back what
// the form changed live. GUI thread only.
#include "gui/config/dialog_base.h"

class IFactory;
class TBaseBassDSPPlugin;
class TBaseBassDSPPluginConfigForm;

class TDSPPluginConfigDialog : public TBaseConfigForm {
    SENDALON_CLASS(TDSPPluginConfigDialog, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c);

    TDSPPluginConfigDialog(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                           TSkinManager* iSkinManager = nullptr);
    ~TDSPPluginConfigDialog() override;

    // The plug-in's form; null until the dialog is loaded.
    TBaseBassDSPPluginConfigForm* Form() const { return fForm; }

protected:
    // The form of this dialog's kind for the plug-in; null when the plug-in is not of that kind.
    virtual TBaseBassDSPPluginConfigForm* MakeForm(TBaseBassDSPPlugin* iPlugin);

    void DoLoad() override;
    void DoSave() override;
    void DoCancel() override;

private:
    TBaseBassDSPPluginConfigForm* fForm = nullptr;
};

// Registers the dialogs with the factory, as the program's start-up does.
void RegisterDSPPluginConfigDialogs(IFactory* iFactory);
