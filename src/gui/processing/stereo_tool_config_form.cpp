/*
 * Connects the processor's stored settings and its own editor window to the form. The constructor
 * only builds the widgets; DoLoad fills them and keeps the configuration it read in fLoaded, and
 * DoSave compares the widgets with that, so it relies on DoLoad having run. AfterLoad places the
 * editor in fPanel and sets fEditorShown, which from then on decides whether panel resizes are
 * passed on and whether the editor still has to be hidden at the end.
 */
#include "gui/processing/stereo_tool_config_form.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "processing/external/stereo_tool_plugin.h"

#include <QtCore/QEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

namespace {
// DoLoad and DoSave share these keys and must read them with the same defaults, or a setting
// nobody touched would look changed.
const QString kLoadPreset = QStringLiteral("LoadPreset");
const QString kPresetFilename = QStringLiteral("PresetFilename");
const QString kPresetFileSettings = QStringLiteral("PresetFileSettings");
const QString kBuiltInPreset = QStringLiteral("BuiltInPreset");
const QString kProcessFM = QStringLiteral("ProcessFM");
const QString kProcessFMBufferSize = QStringLiteral("ProcessFMBufferSize");
// 67,108,864 bytes, well inside the int range a QSpinBox counts in.
constexpr int kMaxBufferBytes = 64 * 1024 * 1024;
}  // namespace

TStereoToolDSPPluginConfigForm::TStereoToolDSPPluginConfigForm(TStereoToolDSPPlugin* iPlugin, QWidget* iParent)
    : TBaseBassDSPPluginConfigForm(iPlugin, iParent), fPlugin(iPlugin)
{
    fPanel = new QWidget(this);
    fPanel->setMinimumSize(480, 240);
    auto* panelLayout = new QVBoxLayout(fPanel);
    fNotice = new QLabel(fPanel);
    fNotice->setWordWrap(true);
    fNotice->setAlignment(Qt::AlignCenter);
    panelLayout->addWidget(fNotice);
    SettingsLayout()->addWidget(fPanel, 1);
    // The panel is a plain QWidget with no resize handler of its own, so its size changes reach
    // the form through eventFilter.
    fPanel->installEventFilter(this);

    auto* configuration = new QWidget(Tabs());
    auto* form = new QFormLayout(configuration);
    fLoadPreset = new QCheckBox(TranslateText("Load a specific preset at startup"), configuration);
    form->addRow(fLoadPreset);
    auto* fileRow = new QHBoxLayout();
    fPresetFile = new QLineEdit(configuration);
    fileRow->addWidget(fPresetFile, 1);
    auto* browse = new QPushButton(QStringLiteral("..."), configuration);
    // In a dialog a push button is auto-default unless told otherwise, and Enter in the file name
    // field could then open the file picker.
    browse->setAutoDefault(false);
    browse->setFixedWidth(32);
    fileRow->addWidget(browse);
    form->addRow(TranslateText("Preset file:"), fileRow);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(
            this, QString(), fPresetFile->text(),
            TranslateText("Stereo Tool Settings") + QStringLiteral(" (*.sts);;") + TranslateText("All files") + QStringLiteral(" (*)"));
        if (!file.isEmpty())
            fPresetFile->setText(file);
    });
    fPresetSettings = new QComboBox(configuration);
    // The key travels as item data beside the caption, so loading and saving don't depend on the
    // caption's wording or the entry's position.
    for (TStereoToolSettingsType type : {stsAudio, stsAudioFM, stsAllSettings, stsTotalIni})
        fPresetSettings->addItem(TEnum<TStereoToolSettingsType>::ToCaption(type), TEnum<TStereoToolSettingsType>::ToKey(type));
    form->addRow(TranslateText("Settings to load:"), fPresetSettings);
    fBuiltInPreset = new QComboBox(configuration);
    form->addRow(TranslateText("Built-in preset:"), fBuiltInPreset);
    fProcessFM = new QCheckBox(TranslateText("Use FM output (MPX)"), configuration);
    form->addRow(fProcessFM);
    fBufferSize = new QSpinBox(configuration);
    fBufferSize->setRange(0, kMaxBufferBytes);
    form->addRow(TranslateText("Buffer size:"), fBufferSize);
    Tabs()->insertTab(1, configuration, TranslateText("Configuration"));
}

// Covers a form destroyed without passing through done(), which clears the flag after hiding, so
// the editor is hidden once. The plug-in must outlive the form.
TStereoToolDSPPluginConfigForm::~TStereoToolDSPPluginConfigForm()
{
    if (fEditorShown)
        fPlugin->HideGUI();
}

void TStereoToolDSPPluginConfigForm::done(int iResult)
{
    // The editor is taken down before the base class ends the dialog, while the panel it sits in
    // is still there. Clearing the flag also stops eventFilter from sending further sizes to it.
    if (fEditorShown) {
        fPlugin->HideGUI();
        fEditorShown = false;
    }
    TBaseBassDSPPluginConfigForm::done(iResult);
}

void TStereoToolDSPPluginConfigForm::DoLoad()
{
    TBaseBassDSPPluginConfigForm::DoLoad();
    fLoaded = fPlugin->GetConfig();
    fLoadPreset->setChecked(fLoaded->ReadOnOff(kLoadPreset, false));
    fPresetFile->setText(fLoaded->ReadString(kPresetFilename, QString()));
    // findData gives -1 for a key that is not in the list; the first entry, stsAudio, is shown
    // then.
    const int settings = fPresetSettings->findData(fLoaded->ReadString(kPresetFileSettings, QString()));
    fPresetSettings->setCurrentIndex(std::max(settings, 0));
    fBuiltInPreset->clear();
    for (const TStereoToolPresetName& preset : fPlugin->GetBuiltInPresetNames())
        fBuiltInPreset->addItem(QString(preset.Indent * 4, QLatin1Char(' ')) + preset.Name);
    // A stored number the processor does not list (or no processor at all) is kept.
    const int preset = fLoaded->ReadInteger(kBuiltInPreset, 0);
    // With three listed presets (0 to 2) and a stored 5, this adds "3", "4" and "5", so index 5
    // exists and can be selected. With nothing listed and a stored 0 it adds a single "0".
    for (int n = fBuiltInPreset->count(); n <= preset; ++n)
        fBuiltInPreset->addItem(QString::number(n));
    // The position in the list is the preset number itself, which is why the entries carry no data
    // and DoSave writes currentIndex(). Filtering or sorting the list would break this.
    fBuiltInPreset->setCurrentIndex(std::max(preset, 0));
    fProcessFM->setChecked(fLoaded->ReadOnOff(kProcessFM, false));
    fBufferSize->setValue(fLoaded->ReadInteger(kProcessFMBufferSize, 0));
}

// Without a handle the notice stays visible with the library's path and fEditorShown stays false,
// so no later step touches the editor. The path goes in through replace() because the text carries
// "%s", which QString::arg does not fill.
void TStereoToolDSPPluginConfigForm::AfterLoad()
{
    if (!fPlugin->GetHandle()) {
        fNotice->setText(TranslateText("Error loading %s").replace(QStringLiteral("%s"), fPlugin->GetLibraryPath()));
        return;
    }
    fNotice->hide();
    // winId() makes Qt create a native window for the panel if it has none yet, giving the editor
    // something to sit in. The size is sent right after, as the panel may already have its final
    // size and no resize event need follow.
    fEditorShown = fPlugin->ShowGUI(std::uintptr_t(fPanel->winId()));
    if (fEditorShown)
        fPlugin->SetGUISize(fPanel->width(), fPanel->height());
}

// Resizes that come before the editor is shown are ignored; AfterLoad sends the size current by
// then. The event is handed on to the base class and not swallowed here, so the panel's own layout
// still gets to react.
bool TStereoToolDSPPluginConfigForm::eventFilter(QObject* iWatched, QEvent* iEvent)
{
    if (iWatched == fPanel && iEvent->type() == QEvent::Resize && fEditorShown)
        fPlugin->SetGUISize(fPanel->width(), fPanel->height());
    return TBaseBassDSPPluginConfigForm::eventFilter(iWatched, iEvent);
}

void TStereoToolDSPPluginConfigForm::DoSave()
{
    TBaseBassDSPPluginConfigForm::DoSave();
    // Only keys whose widget differs from fLoaded are written into the configuration as it is now;
    // the others keep what GetConfig returns.
    Ref<IConfigValues> values = fPlugin->GetConfig();
    bool changed = false;
    // The default matches DoLoad: a missing ProcessFM reads as false, so an unticked box equals it
    // and the key stays missing, while a ticked one is written and sets changed.
    auto onOff = [&](const QString& iKey, bool iValue) {
        if (iValue != fLoaded->ReadOnOff(iKey, false)) {
            values->WriteOnOff(iKey, iValue);
            changed = true;
        }
    };
    auto text = [&](const QString& iKey, const QString& iValue) {
        if (iValue != fLoaded->ReadString(iKey, QString())) {
            values->WriteString(iKey, iValue);
            changed = true;
        }
    };
    auto number = [&](const QString& iKey, int iValue) {
        if (iValue != fLoaded->ReadInteger(iKey, 0)) {
            values->WriteInteger(iKey, iValue);
            changed = true;
        }
    };
    onOff(kLoadPreset, fLoadPreset->isChecked());
    text(kPresetFilename, fPresetFile->text());
    text(kPresetFileSettings, fPresetSettings->currentData().toString());
    number(kBuiltInPreset, fBuiltInPreset->currentIndex());
    onOff(kProcessFM, fProcessFM->isChecked());
    number(kProcessFMBufferSize, fBufferSize->value());
    if (changed)
        fPlugin->SetConfig(values.get());
}
