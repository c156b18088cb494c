/*
 * Wraps the plug-in forms as dialogs that the factory can match to an object by its interfaces.
 * The base class holds the shared path: DoLoad casts the object, lets the virtual MakeForm build
 * the form, embeds it in the main panel and then loads it, while DoSave and DoCancel pass on to
 * that form. The subclasses differ in the interface they declare and the form they make, and a
 * null from MakeForm becomes an exception in DoLoad. The LV2 dialog also runs a chooser before a
 * new plug-in is added.
 */
#include "gui/processing/dsp_plugin_dialogs.h"

#include "app/factory/factory.h"
#include "classes/system/exception.h"
#include "gui/processing/downmix_config_form.h"
#include "gui/processing/dsp_plugin_config_form.h"
#include "gui/processing/lv2_plugin_editor.h"
#include "gui/processing/silence_detector_config_form.h"
#include "gui/processing/stereo_tool_config_form.h"
#include "gui/processing/winamp_dsp_config_form.h"
#include "gui/skins/gui_log.h"
#include "gui/dialogs/dialogs.h"
#include "classes/enums/enum_conv.h"
#include "processing/downmix/downmix_plugins.h"
#include "processing/external/lv2_plugin.h"
#include "processing/external/stereo_tool_plugin.h"
#include "processing/external/winamp_dsp_plugin.h"
#include "processing/params/dsp_parameters.h"
#include "processing/silence/silence_detector.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

void TDSPPluginConfigDialog::DeclareClass(TClassDecl& c)
{
    // The widest match of the family: it asks for nothing beyond IDSPPlugin, so a plug-in without
    // a dialog of its own still finds this one.
    c.ID("TDSPPluginConfigDialog").Description("Sound Processing Configuration").Add<SupportsObjectAttribute>(&ObjectImplements<IDSPPlugin>);
}

TDSPPluginConfigDialog::TDSPPluginConfigDialog(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                               IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    // The panel gets an empty layout here and the form follows in DoLoad, because MakeForm is
    // virtual and a call from this constructor would reach the base version instead of the
    // subclass's.
    auto* layout = new QVBoxLayout(MainPanel());
    layout->setContentsMargins(0, 0, 0, 0);
}

// Deleting the form also takes it out of its parent panel, so Qt does not delete it again with the
// panel. When DoLoad made no form, fForm is null and the delete does nothing.
TDSPPluginConfigDialog::~TDSPPluginConfigDialog()
{
    // The form's own end (meters stopped, an outside editor hidden) runs while the dialog is whole.
    delete fForm;
}

// The form is made without a parent and belongs to the dialog from then on. This version takes any
// TBaseBassDSPPlugin; the overrides return null when their cast fails.
TBaseBassDSPPluginConfigForm* TDSPPluginConfigDialog::MakeForm(TBaseBassDSPPlugin* iPlugin)
{
    return new TBaseBassDSPPluginConfigForm(iPlugin, nullptr);
}

void TDSPPluginConfigDialog::DoLoad()
{
    // The class declaration asks for IDSPPlugin, but the forms need TBaseBassDSPPlugin, so an
    // object that implements the interface in some other way is turned down here.
    auto* plugin = dynamic_cast<TBaseBassDSPPlugin*>(Object().get());
    if (!plugin)
        throw Exception(u"%1 cannot configure this object: it is no sound-processing plug-in of the program"_s.arg(GetClassInfo().Name()));
    fForm = MakeForm(plugin);
    if (!fForm)
        throw Exception(u"%1 cannot configure %2"_s.arg(GetClassInfo().Name(), plugin->GetObjectClassDescription()));
    // Escape inside the form is the frame's Cancel, so the live changes are put back once.
    fForm->SetEmbedded([this] { CancelClick(); });
    // A QDialog is a window of its own by default; the Qt::Widget flag makes it an ordinary child
    // that the panel's layout can place.
    fForm->setParent(MainPanel(), Qt::Widget);
    MainPanel()->layout()->addWidget(fForm);
    fForm->Load();
    setWindowTitle(fForm->windowTitle());
    const QSize form = fForm->sizeHint();
    // The dialog grows to fit but does not shrink: at 400 x 300, with a form hint of 520 x 260 and
    // a button panel 50 high, it becomes 520 x 310.
    resize(std::max(width(), form.width()), std::max(height(), form.height() + ButtonPanel()->height()));
}

// Needs the form that DoLoad made. The exception is what tells the caller that saving failed,
// since Save itself reports with a plain false.
void TDSPPluginConfigDialog::DoSave()
{
    // A refusal is on the form already (and in the system log): the dialog stays open quietly.
    if (!fForm->Save())
        throw ESilentAbort(u"the plug-in refused the settings"_s);
}

void TDSPPluginConfigDialog::DoCancel()
{
    // There is no form when loading failed or has not happened yet, and then nothing was changed
    // live either.
    if (fForm)
        fForm->Cancel();
}

namespace {

// Asks the operator which installed LV2 plug-in a new LV2 plug-in runs ("dlgChooseLV2Plugin",
// iCurrent preselected when installed); false when cancelled, when none is installed (said in a
// message) or when nobody can answer.
bool ChooseLV2Plugin(const QString& iCurrent, QString& oURI)
{
    // Checked before any window is built, so an unattended run does not block in exec.
    if (!DialogsAreInteractive())
        return false;
    const std::vector<TLV2PluginInfo> installed = LV2InstalledPlugins();
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(u"dlgChooseLV2Plugin"_s);
    dialog.setWindowTitle(TranslateText("Add LV2 Plugin"));
    dialog.setLabelText(TranslateText("LV2 effect plugin:"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setComboBoxEditable(false);
    QStringList names;
    // Stays 0 when iCurrent is not among the installed plug-ins, so the first entry is preselected
    // then.
    int current = 0;
    for (const TLV2PluginInfo& info : installed) {
        if (info.URI == iCurrent)
            current = int(names.size());
        // The URI in the text keeps two plug-ins of the same name apart. The names are appended in
        // the order of the installed list, so an index into one is valid in the other.
        names.append(u"%1 (%2)"_s.arg(info.Name, info.URI));
    }
    if (names.isEmpty()) {
        ShowErrorMessage(TranslateText("No LV2 effect plugin is installed."));
        return false;
    }
    dialog.setComboBoxItems(names);
    dialog.setTextValue(names[current]);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The dialog gives back the text, not a position, so the entry is looked up again. Picking the
    // third entry gives index 2 and therefore installed[2].
    const qsizetype chosen = names.indexOf(dialog.textValue());
    if (chosen < 0)
        return false;
    oURI = installed[std::size_t(chosen)].URI;
    return true;
}

// Serves plug-ins that describe their settings as typed parameters. The form receives the same
// object twice, as the plug-in and as its parameter interface.
class TParameterizedDSPPluginConfigDialog : public TDSPPluginConfigDialog {
    SENDALON_CLASS(TParameterizedDSPPluginConfigDialog, TDSPPluginConfigDialog)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TParameterizedDSPPluginConfigDialog").Add<SupportsObjectAttribute>(&ObjectImplements<IParameterizedDSPPlugin>);
    }
    using TDSPPluginConfigDialog::TDSPPluginConfigDialog;

protected:
    TBaseBassDSPPluginConfigForm* MakeForm(TBaseBassDSPPlugin* iPlugin) override
    {
        auto* parameters = dynamic_cast<IParameterizedDSPPlugin*>(iPlugin);
        return parameters ? new TParameterizedDSPPluginConfigForm(iPlugin, parameters, nullptr) : nullptr;
    }
};

// Follows the same pattern for ICustomDownmixDSPPlugin: the cast succeeds for whatever class
// implements that interface.
class TCustomDownmixDSPPluginConfigDialog : public TDSPPluginConfigDialog {
    SENDALON_CLASS(TCustomDownmixDSPPluginConfigDialog, TDSPPluginConfigDialog)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TCustomDownmixDSPPluginConfigDialog").Add<SupportsObjectAttribute>(&ObjectImplements<ICustomDownmixDSPPlugin>);
    }
    using TDSPPluginConfigDialog::TDSPPluginConfigDialog;

protected:
    TBaseBassDSPPluginConfigForm* MakeForm(TBaseBassDSPPlugin* iPlugin) override
    {
        auto* downmix = dynamic_cast<ICustomDownmixDSPPlugin*>(iPlugin);
        return downmix ? new TCustomDownmixDSPPluginConfigForm(iPlugin, downmix, nullptr) : nullptr;
    }
};

class TSilenceDetectorDSPPluginConfigDialog : public TDSPPluginConfigDialog {
    SENDALON_CLASS(TSilenceDetectorDSPPluginConfigDialog, TDSPPluginConfigDialog)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TSilenceDetectorDSPPluginConfigDialog").Add<SupportsObjectAttribute>(&ObjectImplements<ISilenceDetectorDSPPlugin>);
    }
    using TDSPPluginConfigDialog::TDSPPluginConfigDialog;

protected:
    TBaseBassDSPPluginConfigForm* MakeForm(TBaseBassDSPPlugin* iPlugin) override
    {
        // The dialog is declared for the interface, but the form works on the concrete class.
        // Another implementation of ISilenceDetectorDSPPlugin gives null here, and DoLoad reports
        // it.
        auto* detector = dynamic_cast<TSilenceDetectorDSPPlugin*>(iPlugin);
        return detector ? new TSilenceDetectorDSPPluginConfigForm(detector, nullptr) : nullptr;
    }
};

// Besides making the editor form, this dialog has a step that runs before configuration and can
// stop a new plug-in from being added.
class TLV2PluginConfigDialog : public TDSPPluginConfigDialog {
    SENDALON_CLASS(TLV2PluginConfigDialog, TDSPPluginConfigDialog)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TLV2PluginConfigDialog").Add<SupportsObjectAttribute>(&ObjectImplements<IBassVSTPlugin>);
    }
    using TDSPPluginConfigDialog::TDSPPluginConfigDialog;

    // Before a new one joins a chain: the operator picks the installed plug-in it runs; Cancel,
    // or nobody there to pick, abandons the addition.
    static bool PreConfigureObject(IInstanceData*, IInterface* iObject, void*)
    {
        auto* plugin = dynamic_cast<IBassVSTPlugin*>(iObject);
        // An object of another kind has nothing to choose, so its addition goes on unchanged.
        if (!plugin)
            return true;
        QString uri;
        if (!ChooseLV2Plugin(plugin->GetFilename(), uri))
            return false;
        // The name is set after a confirmed choice, so a cancelled one leaves the plug-in as it
        // was. The form built later reads this name to find its controls.
        plugin->SetFilename(uri);
        return true;
    }

protected:
    TBaseBassDSPPluginConfigForm* MakeForm(TBaseBassDSPPlugin* iPlugin) override
    {
        auto* lv2 = dynamic_cast<TBassVSTPlugin*>(iPlugin);
        return lv2 ? new TLV2PluginConfigForm(lv2, nullptr) : nullptr;
    }
};

// Declared for IStereoToolDSPPlugin but tied to the concrete TStereoToolDSPPlugin, as its form
// takes that class.
class TStereoToolDSPPluginConfigDialog : public TDSPPluginConfigDialog {
    SENDALON_CLASS(TStereoToolDSPPluginConfigDialog, TDSPPluginConfigDialog)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TStereoToolDSPPluginConfigDialog").Add<SupportsObjectAttribute>(&ObjectImplements<IStereoToolDSPPlugin>);
    }
    using TDSPPluginConfigDialog::TDSPPluginConfigDialog;

protected:
    TBaseBassDSPPluginConfigForm* MakeForm(TBaseBassDSPPlugin* iPlugin) override
    {
        auto* processor = dynamic_cast<TStereoToolDSPPlugin*>(iPlugin);
        return processor ? new TStereoToolDSPPluginConfigForm(processor, nullptr) : nullptr;
    }
};

// Also matched by interface and then narrowed to the concrete class, with null for any other
// implementation.
class TBassWADSPPluginConfigDialog : public TDSPPluginConfigDialog {
    SENDALON_CLASS(TBassWADSPPluginConfigDialog, TDSPPluginConfigDialog)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TBassWADSPPluginConfigDialog").Add<SupportsObjectAttribute>(&ObjectImplements<IBassWADSPPlugin>);
    }
    using TDSPPluginConfigDialog::TDSPPluginConfigDialog;

protected:
    TBaseBassDSPPluginConfigForm* MakeForm(TBaseBassDSPPlugin* iPlugin) override
    {
        auto* winamp = dynamic_cast<TBassWADSPPlugin*>(iPlugin);
        return winamp ? new TBassWADSPPluginConfigForm(winamp, nullptr) : nullptr;
    }
};

}  // namespace

// A null factory is accepted and nothing is registered. A new dialog class has to be added to this
// list as well, or the factory will not know it.
void RegisterDSPPluginConfigDialogs(IFactory* iFactory)
{
    if (!iFactory)
        return;
    for (const Ref<IFactoryClass>& dialog :
         {ConfigFormClass<TDSPPluginConfigDialog>(), ConfigFormClass<TParameterizedDSPPluginConfigDialog>(),
          ConfigFormClass<TCustomDownmixDSPPluginConfigDialog>(), ConfigFormClass<TSilenceDetectorDSPPluginConfigDialog>(),
          ConfigFormClass<TLV2PluginConfigDialog>(), ConfigFormClass<TStereoToolDSPPluginConfigDialog>(),
          ConfigFormClass<TBassWADSPPluginConfigDialog>()})
        iFactory->RegisterClass(IID_IConfigFormAdapter, dialog.get(), 0);
}
