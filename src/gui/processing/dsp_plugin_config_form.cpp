/*
 * Provides the dialog shared by the sound processing plug-ins, a variant that edits a parameter
 * list, and the function that picks the form for a given plug-in. Load copies the plug-in's state
 * into the controls and remembers what Cancel needs; the enabled state and the parameters then
 * reach the plug-in as the user changes them, while the channels wait for Save. OK saves and
 * closes, Cancel puts the remembered state back and closes. A host that embeds the form takes over
 * both decisions through SetEmbedded. Load must follow construction, because it relies on
 * overrides in the derived forms.
 */
#include "gui/processing/dsp_plugin_config_form.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/debug_output.h"
#include "gui/paint/peakmeter.h"
#include "gui/processing/downmix_config_form.h"
#include "gui/processing/dsp_parameter_editor.h"
#include "gui/processing/lv2_plugin_editor.h"
#include "gui/processing/silence_detector_config_form.h"
#include "gui/processing/stereo_tool_config_form.h"
#include "processing/external/stereo_tool_plugin.h"
#include "gui/processing/winamp_dsp_config_form.h"
#include "processing/external/winamp_dsp_plugin.h"
#include "processing/external/lv2_plugin.h"
#include "processing/silence/silence_detector.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

namespace {

// A meter that reads iLevel; it shows nothing while the plug-in is not running.
TPeakmeter* MakeMeter(QWidget* iParent, const Ref<ILevelInfo>& iLevel)
{
    auto* meter = new TPeakmeter(iParent, nullptr, TPeakmeterSettings {});
    meter->setMinimumSize(220, 14);
    // The reader captures its own copy of the Ref and does not depend on the form's members.
    // Clearing first leaves an empty list when there is no level object.
    meter->SetLevelSource([iLevel](std::vector<float>& oLevels) {
        oLevels.clear();
        if (iLevel)
            iLevel->GetLevels(oLevels);
    });
    return meter;
}

Ref<ILevelInfo> LevelOf(TBaseBassDSPPlugin* iPlugin, bool iBefore)
{
    // A plug-in that is not attached has no meter; the form still opens.
    try {
        return iBefore ? iPlugin->GetLevelBefore() : iPlugin->GetLevelAfter();
    } catch (...) {
        return {};
    }
}

}  // namespace

TBaseBassDSPPluginConfigForm::TBaseBassDSPPluginConfigForm(TBaseBassDSPPlugin* iPlugin, QWidget* iParent)
    : QDialog(iParent), fObject(iPlugin)
{
    setWindowTitle(TranslateText("Sound Processing Configuration") + QStringLiteral(" - ")
                   + TranslateText(iPlugin->GetObjectClassDescription().toStdString()));
    auto* layout = new QVBoxLayout(this);
    fTabs = new QTabWidget(this);
    layout->addWidget(fTabs);

    auto* settings = new QWidget(fTabs);
    fSettings = new QVBoxLayout(settings);
    fEnabled = new QCheckBox(TranslateText("Enable (uncheck to bypass)"), settings);
    fSettings->addWidget(fEnabled);
    // The bypass is heard at once.
    connect(fEnabled, &QCheckBox::clicked, this, [this](bool iOn) {
        // Only a user's click gets here: clicked, unlike toggled, is not emitted by the setChecked
        // in DoLoad, so loading never writes the state back. The exception is caught because it
        // must not pass through Qt's signal delivery.
        try {
            fObject->SetEnabled(iOn);
        } catch (...) {
            ShowError(CurrentExceptionText());
        }
    });
    fTabs->addTab(settings, TranslateText("Settings"));

    auto* advanced = new QWidget(fTabs);
    auto* advancedLayout = new QVBoxLayout(advanced);
    auto* channels = new QFormLayout();
    fChannels = new QLineEdit(advanced);
    channels->addRow(TranslateText("Channels:"), fChannels);
    advancedLayout->addLayout(channels);
    advancedLayout->addWidget(new QLabel(TranslateText("Leave empty to apply effect to all channels"), advanced));
    advancedLayout->addStretch(1);
    fTabs->addTab(advanced, TranslateText("Advanced"));

    // The level objects are fetched once, here. If the plug-in had none at this moment, the meters
    // stay empty for the life of the form.
    fLevelBefore = LevelOf(iPlugin, true);
    fLevelAfter = LevelOf(iPlugin, false);
    auto* meters = new QFormLayout();
    fMeterBefore = MakeMeter(this, fLevelBefore);
    fMeterAfter = MakeMeter(this, fLevelAfter);
    meters->addRow(TranslateText("In"), fMeterBefore);
    meters->addRow(TranslateText("Out"), fMeterAfter);
    layout->addLayout(meters);

    fError = new QLabel(this);
    fError->setWordWrap(true);
    fError->setStyleSheet(QStringLiteral("color: #b00000"));
    fError->hide();
    layout->addWidget(fError);

    fButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept and reject are virtual, so these connections reach the overrides below even though
    // they name QDialog's methods.
    connect(fButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(fButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(fButtons);
}

// The meters are child widgets, deleted by QWidget's destructor only after this body has run and
// the members have gone, so both pointers are still good here.
TBaseBassDSPPluginConfigForm::~TBaseBassDSPPluginConfigForm()
{
    // The meters read the level objects from their timers: stop them before those go.
    fMeterBefore->StopTimer();
    fMeterAfter->StopTimer();
}

// Kept out of the constructor, where a virtual call would not reach the derived form's DoLoad.
// Unlike Save and Cancel it catches nothing: a failure goes to the caller.
void TBaseBassDSPPluginConfigForm::Load()
{
    DoLoad();
    AfterLoad();
}

void TBaseBassDSPPluginConfigForm::DoLoad()
{
    // Remembered because the check box changes the plug-in at once; DoCancel writes this value
    // back.
    fWasEnabled = fObject->GetEnabled();
    fEnabled->setChecked(fWasEnabled);
    fChannels->setText(fObject->GetChannels());
}

void TBaseBassDSPPluginConfigForm::DoSave()
{
    // Unchanged text is not written, so pressing OK without an edit sets no channels.
    if (fChannels->text() != fObject->GetChannels())
        fObject->SetChannels(fChannels->text());
}

void TBaseBassDSPPluginConfigForm::DoCancel() { fObject->SetEnabled(fWasEnabled); }

bool TBaseBassDSPPluginConfigForm::Save()
{
    try {
        // The scope covers the whole of DoSave, including a derived form's part, and has ended by
        // the time the handler below runs.
        TUpdateScope update(*fObject);
        DoSave();
    } catch (...) {
        ShowError(CurrentExceptionText());
        return false;
    }
    // An earlier error stays visible until a save succeeds.
    fError->hide();
    return true;
}

void TBaseBassDSPPluginConfigForm::ShowError(const QString& iText)
{
    const QString text = QStringLiteral("%1: %2").arg(fObject->GetCaption(), iText);
    fError->setText(text);
    fError->show();
    IInstanceData* instance = fObject->Instance();
    // Without an instance, or with an instance that has no system log, the text goes to the debug
    // output instead.
    if (ISystemLog* log = instance ? instance->GetSystemLog() : nullptr)
        log->Log(lcError, text);
    else
        DebugOutput(text);
}

void TBaseBassDSPPluginConfigForm::Cancel()
{
    try {
        DoCancel();
    } catch (...) {
        // The error is shown and not passed on, so reject still closes the dialog when the old
        // state could not be put back.
        ShowError(CurrentExceptionText());
    }
}

void TBaseBassDSPPluginConfigForm::SetEmbedded(std::function<void()> iCancel)
{
    // This function doubles as the mark of an embedded form: accept and reject test it, so iCancel
    // must not be empty.
    fHostCancel = std::move(iCancel);
    fButtons->hide();
}

void TBaseBassDSPPluginConfigForm::accept()
{
    // Inside a host only the host's OK saves.
    if (fHostCancel)
        return;
    // When saving fails the dialog stays open with the error shown, and the user can correct the
    // input or cancel.
    if (Save())
        QDialog::accept();
}

void TBaseBassDSPPluginConfigForm::reject()
{
    // Escape also ends up here although the buttons are hidden. The form neither restores nor
    // closes anything itself then; it only tells the host.
    if (fHostCancel) {
        fHostCancel();
        return;
    }
    Cancel();
    QDialog::reject();
}

// ---------------------------------------------------------------------------------------------

TParameterizedDSPPluginConfigForm::TParameterizedDSPPluginConfigForm(TBaseBassDSPPlugin* iPlugin,
                                                                     IParameterizedDSPPlugin* iParameters, QWidget* iParent)
    : TBaseBassDSPPluginConfigForm(iPlugin, iParent), fParameters(iParameters)
{
    fEditor = new TDSPParameterEditor(fParameters->GetParameterList(), this);
    SettingsLayout()->addWidget(fEditor);
    // Each change goes to the plug-in at once, under the index the parameter has in the list the
    // editor was built from.
    fEditor->SetOnChanged([this](int iIndex, const QVariant& iValue) {
        try {
            fParameters->SetParameter(iIndex, iValue);
        } catch (...) {
            ShowError(CurrentExceptionText());
        }
    });
    auto* defaults = new QPushButton(TranslateText("Load Defaults"), this);
    // A push button in a dialog is an auto-default button otherwise, and Return could then press
    // it.
    defaults->setAutoDefault(false);
    connect(defaults, &QPushButton::clicked, this, [this] {
        if (QMessageBox::question(this, windowTitle(), TranslateText("Load default values?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes)
            LoadDefaults();
    });
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(defaults);
    SettingsLayout()->addLayout(row);
}

void TParameterizedDSPPluginConfigForm::LoadDefaults()
{
    // SetValues reports no changes, so the plug-in hears nothing until the complete set is sent in
    // one call. fOriginal stays as it was, which lets Cancel undo the defaults too.
    fEditor->SetValues({});
    fParameters->SetAllParameters(fEditor->Values());
}

void TParameterizedDSPPluginConfigForm::DoLoad()
{
    TBaseBassDSPPluginConfigForm::DoLoad();
    // The values are kept as the plug-in gave them, not as the editor rounds them for display, so
    // Cancel restores them exactly.
    fOriginal = fParameters->GetAllParameters();
    fEditor->SetValues(fOriginal);
}

void TParameterizedDSPPluginConfigForm::DoCancel()
{
    TBaseBassDSPPluginConfigForm::DoCancel();
    // Values that were not changed are equal and set no change: one block at most.
    fParameters->SetAllParameters(fOriginal);
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TBaseBassDSPPluginConfigForm> CreateDSPPluginConfigForm(IDSPPlugin* iPlugin, QWidget* iParent)
{
    // A null iPlugin also ends here, since dynamic_cast of a null pointer gives null.
    auto* plugin = dynamic_cast<TBaseBassDSPPlugin*>(iPlugin);
    if (!plugin)
        return nullptr;
    // The first match wins, so the concrete classes are tested before the interfaces and the plain
    // form comes last. A plug-in with both the downmix and the parameter interface would get the
    // matrix form.
    std::unique_ptr<TBaseBassDSPPluginConfigForm> form;
    if (auto* detector = dynamic_cast<TSilenceDetectorDSPPlugin*>(plugin))
        form = std::make_unique<TSilenceDetectorDSPPluginConfigForm>(detector, iParent);
    else if (auto* lv2 = dynamic_cast<TBassVSTPlugin*>(plugin))
        form = std::make_unique<TLV2PluginConfigForm>(lv2, iParent);
    else if (auto* stereoTool = dynamic_cast<TStereoToolDSPPlugin*>(plugin))
        form = std::make_unique<TStereoToolDSPPluginConfigForm>(stereoTool, iParent);
    else if (auto* winamp = dynamic_cast<TBassWADSPPlugin*>(plugin))
        form = std::make_unique<TBassWADSPPluginConfigForm>(winamp, iParent);
    else if (auto* downmix = dynamic_cast<ICustomDownmixDSPPlugin*>(plugin))
        form = std::make_unique<TCustomDownmixDSPPluginConfigForm>(plugin, downmix, iParent);
    else if (auto* parameters = dynamic_cast<IParameterizedDSPPlugin*>(plugin))
        form = std::make_unique<TParameterizedDSPPluginConfigForm>(plugin, parameters, iParent);
    else
        form = std::make_unique<TBaseBassDSPPluginConfigForm>(plugin, iParent);
    // The form is complete now, so the virtual calls reach its own overrides. If loading throws,
    // the unique_ptr deletes the form. The caller owns the result even when iParent is set and
    // must let it go before that parent is destroyed.
    form->Load();
    return form;
}
