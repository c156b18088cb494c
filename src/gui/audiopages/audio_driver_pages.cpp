/*
 * Builds the settings pages for the audio engine and for its ALSA and PulseAudio devices, with the
 * widget helpers they share. Each constructor lays out the widgets, reads the running module or
 * the configuration, and connects its signals last. The two device pages hold one record per
 * listed device: choosing a device shows its record, the edit handlers write into it, and
 * SaveSettings stores the records of all listed devices. Their fLoading flag tells values set by
 * code from the operator's changes. The general page has no records; ApplySettings hands its
 * widgets' values to the running module and SaveSettings writes them to the configuration.
 */
#include "gui/audiopages/audio_driver_pages.h"

#include "app/factory/factory.h"
#include "audio/module/bass_audio_module.h"
#include "classes/config/config_sets.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/model/instance_data.h"
#include "gui/audiopages/jack_page.h"
#include "gui/paint/peakmeter.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QVBoxLayout>

#include <QtCore/QTimer>

#include <algorithm>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kGeneral = u"General"_s;

// What the module uses while a "General" key is not set.
constexpr int kDefaultNetworkBufferMs = 1000;
// In milliseconds, as in the settings; the page shows seconds, so 5000 appears as 5.
constexpr int kDefaultConnectTimeoutMs = 5000;
constexpr int kDefaultReadTimeoutMs = 10000;
constexpr int kDefaultPreBufferPercent = 75;
// In bytes, while the spin box counts kB: 65536 / 1024 = 64.
constexpr int kDefaultFileBufferBytes = 65536;

IConfiguration* Config(IInstanceData* iInstance) { return iInstance ? iInstance->GetConfig() : nullptr; }

// Gives null both for no module and for a module of another class. The general values and the
// device timings need this class; the recording pre-buffer, the threshold and the options are
// reached through the interface alone.
TBassAudioModule* Module(const Ref<IBassAudioModule>& iModule)
{
    return dynamic_cast<TBassAudioModule*>(iModule.get());
}

// Without an instance Config() gives null as well, so the pages then show the defaults written in
// the code.
Ref<IBassAudioModule> FindModule(IInstanceData* iInstance)
{
    return iInstance ? GetBassAudioModule(iInstance) : Ref<IBassAudioModule>();
}

// A stored integer when the key is there and holds one.
std::optional<int> StoredInteger(IConfiguration* iConfig, const QString& iSection, const QString& iKey)
{
    if (!iConfig)
        return std::nullopt;
    bool ok = false;
    // Read as text, because an integer read has to return some default and could not tell an
    // absent key from a stored number. " 75 " gives 75, while "75%" gives no value.
    const int value = iConfig->ReadString(BASS_CONFIG_PART, iSection, iKey, {}).trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// A "General" value as the running module holds it, else as stored, else iDefault.
int GeneralValue(TBassAudioModule* iModule, IConfiguration* iConfig, TBassGeneralKey iKey, int iDefault)
{
    // A running module settles the matter: where it holds no value the result is iDefault, and the
    // configuration is not asked.
    if (iModule)
        return iModule->GetGeneralValue(iKey).value_or(iDefault);
    // Without a module, a stored number counts from 0 up; a stored -1 is treated like an absent
    // key and gives iDefault.
    const std::optional<int> stored = StoredInteger(iConfig, kGeneral, BassGeneralKeyName(iKey));
    return stored && *stored >= 0 ? *stored : iDefault;
}

QLabel* NoteLabel(QWidget* iParent, const QString& iName, const QString& iText)
{
    auto* label = new QLabel(iText, iParent);
    label->setObjectName(iName);
    label->setWordWrap(true);
    // The font is changed in a copy and set again, so only this label turns italic and the rest of
    // the page keeps its font.
    QFont font = label->font();
    font.setItalic(true);
    label->setFont(font);
    return label;
}

// A meter panel: the meter, and the text shown in its place while the device is not active.
QWidget* MeterPanel(QWidget* iParent, const QString& iName, TPeakmeter*& oMeter, QLabel*& oText)
{
    auto* panel = new QWidget(iParent);
    panel->setObjectName(iName);
    panel->setMinimumHeight(24);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    oMeter = new TPeakmeter(panel, nullptr, TPeakmeterSettings {});
    // The children's names are built from the panel's: pnlPeakmeter gives pnlPeakmeterMeter and
    // pnlPeakmeterText. Both widgets get the same stretch; AttachLevelInfo then shows just one of
    // them, which takes the whole panel.
    oMeter->setObjectName(iName + u"Meter"_s);
    oMeter->SetOrientation(poHorizontal);
    oMeter->setMinimumHeight(16);
    oText = new QLabel(TranslateText("Peakmeter is only available when the device is active."), panel);
    oText->setObjectName(iName + u"Text"_s);
    layout->addWidget(oMeter, 1);
    layout->addWidget(oText, 1);
    return panel;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int ParsedIntegerOr(const QString& iText, int iOld)
{
    bool ok = false;
    // Meant for text that is still being typed: an emptied edit or "44k" is no number and leaves
    // iOld in force, while "44100" replaces it.
    const int value = iText.trimmed().toInt(&ok);
    return ok ? value : iOld;
}

// The range comes before any value, because QSpinBox forces values into its range: with 5 to 100,
// setting 3 gives 5. The bounds are in the unit of the suffix, which need not be the unit stored.
QSpinBox* CreateSpinBox(QWidget* iParent, const QString& iName, int iMin, int iMax, int iStep, const QString& iSuffix)
{
    auto* spin = new QSpinBox(iParent);
    spin->setObjectName(iName);
    spin->setRange(iMin, iMax);
    spin->setSingleStep(iStep);
    if (!iSuffix.isEmpty())
        spin->setSuffix(u" "_s + iSuffix);
    return spin;
}

// Row numbers stand for enum ordinals: SetCheckListBits, CheckListBits and MarkUnsupported all
// rely on row n being option n. The captions must therefore come in enum order and without gaps,
// and the list must not be sorted.
QListWidget* CreateOptionCheckList(QWidget* iParent, const QStringList& iCaptions, const QString& iName)
{
    auto* list = new QListWidget(iParent);
    list->setObjectName(iName);
    for (const QString& caption : iCaptions) {
        auto* item = new QListWidgetItem(caption, list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // Long captions wrap instead of hiding behind a scroll bar.
    list->setWordWrap(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The first row's height stands for all of them. With 18 pixels and 5 captions the list is at
    // least 98 and at most 188 pixels high. Without captions the hint is -1, but it is multiplied
    // by 0 and leaves 8.
    const int row = list->sizeHintForRow(0);
    list->setMinimumHeight(row * int(iCaptions.size()) + 8);
    // Room for each caption to wrap once, no more: the list does not take the page's space.
    list->setMaximumHeight(row * int(iCaptions.size()) * 2 + 8);
    return list;
}

// Greys out a row and adds the reason to its caption. The row is not removed, since that would
// shift the options after it away from their ordinals. Its check mark can still be set by code, so
// the stored state stays visible. An ordinal without a row is ignored.
void MarkUnsupported(QListWidget* iList, int iOrdinal, const QString& iReason)
{
    QListWidgetItem* item = iList->item(iOrdinal);
    if (!item)
        return;
    item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable));
    item->setText(u"%1 (%2)"_s.arg(item->text(), iReason));
    item->setToolTip(iReason);
}

// Each row whose state changes emits itemChanged at once, while the rows below still show the
// previous device. A page that has a handler on that signal must hold it back with fLoading, or
// the mixture would be stored.
void SetCheckListBits(QListWidget* iList, const TSetBits& iBits)
{
    for (int row = 0; row < iList->count(); ++row)
        iList->item(row)->setCheckState(iBits.Contains(row) ? Qt::Checked : Qt::Unchecked);
}

// Disabled rows count as well: a greyed option that is checked is in the result. Rows 0 and 2
// checked give the set with bits 0 and 2.
TSetBits CheckListBits(QListWidget* iList)
{
    TSetBits bits;
    for (int row = 0; row < iList->count(); ++row)
        if (iList->item(row)->checkState() == Qt::Checked)
            bits.Include(row);
    return bits;
}

// The lambda captures the Ref by value, so the level object lives as long as the meter can ask it
// for levels. A null iLevel sets an empty source, which takes the meter off the previous device.
void SetMeterLevelInfo(TPeakmeter* iMeter, const Ref<ILevelInfo>& iLevel)
{
    iMeter->SetLevelSource(iLevel ? TPeakmeter::TLevelSource(
                                        [iLevel](std::vector<float>& oLevels) { iLevel->GetLevels(oLevels); })
                                  : TPeakmeter::TLevelSource());
}

// Exactly one of the two is visible afterwards: the meter with a level source, the text without
// one.
void AttachLevelInfo(TPeakmeter* iMeter, QLabel* iPlaceholder, const Ref<ILevelInfo>& iLevel)
{
    SetMeterLevelInfo(iMeter, iLevel);
    iMeter->setVisible(iLevel != nullptr);
    iPlaceholder->setVisible(iLevel == nullptr);
}

// ---------------------------------------------------------------------------------------------
// General

void TBassAudioConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBassAudioConfigPageForm")
        .Description("Audio Settings")
        .Add<ConfigPathAttribute>(u"Audio Settings\\General"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TBassAudioConfigPageForm::TBassAudioConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                   TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager), fModule(FindModule(iInstance))
{
    setObjectName(u"BassAudioConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    auto* columns = new QHBoxLayout();
    layout->addLayout(columns, 1);
    auto* left = new QVBoxLayout();
    auto* right = new QVBoxLayout();
    columns->addLayout(left, 3);
    columns->addLayout(right, 2);

    auto* engine = new QGroupBox(TranslateText("Engine"), MainPanel());
    engine->setObjectName(u"gbEngine"_s);
    auto* engineForm = new QFormLayout(engine);
    fUpdatePeriod = CreateSpinBox(engine, u"seUpdatePeriod"_s, 5, 100, 1, TranslateText("ms"));
    fNetworkBuffer = CreateSpinBox(engine, u"seNetworkBuffer"_s, 0, 32000, 100, TranslateText("ms"));
    fPreBuffer = CreateSpinBox(engine, u"sePreBuffer"_s, 0, 100, 1, u"%"_s);
    // Both time-outs are edited in seconds, although module and settings hold milliseconds. The
    // factor 1000 therefore appears in loading, ApplySettings and SaveSettings, and has to stay
    // the same in all three.
    fConnectTimeout = CreateSpinBox(engine, u"seConnectTimeout"_s, 0, 100, 1, TranslateText("s"));
    fReadTimeout = CreateSpinBox(engine, u"seReadTimeout"_s, 0, 100, 1, TranslateText("s"));
    fFileBuffer = CreateSpinBox(engine, u"seFileBuffer"_s, 0, 16384, 1, TranslateText("kB"));
    engineForm->addRow(TranslateText("Update period:"), fUpdatePeriod);
    engineForm->addRow(TranslateText("Network buffer:"), fNetworkBuffer);
    engineForm->addRow(TranslateText("Network pre-buffer:"), fPreBuffer);
    engineForm->addRow(TranslateText("Connection timeout:"), fConnectTimeout);
    engineForm->addRow(TranslateText("Read timeout:"), fReadTimeout);
    engineForm->addRow(TranslateText("Asynchronous file buffer:"), fFileBuffer);
    // The engine decodes ahead by time and never by these sizes: the keys stay as stored.
    fPreBuffer->setEnabled(false);
    fFileBuffer->setEnabled(false);
    engineForm->addRow(
        NoteLabel(engine, u"lblIgnoredKeys"_s,
                  TranslateText("The engine decodes ahead by time, not by buffer sizes: the network pre-buffer and the "
                                "asynchronous file buffer are kept in the settings but change nothing.")));
    left->addWidget(engine);

    auto* module = new QGroupBox(TranslateText("Audio Module"), MainPanel());
    module->setObjectName(u"gbModule"_s);
    auto* moduleForm = new QFormLayout(module);
    fRecordingPrebuffer = CreateSpinBox(module, u"seRecordingPrebuffer"_s, 0, 10000, 100, TranslateText("ms"));
    fSilenceThreshold = CreateSpinBox(module, u"seSilenceThreshold"_s, -200, 0, 1, TranslateText("dBFS"));
    fClockSource = new QComboBox(module);
    fClockSource->setObjectName(u"cbClockSource"_s);
    // The row is cast to and from the enum when loading and saving, so the captions have to stay
    // in enum order.
    fClockSource->addItems(EnumCaptions<TBassNoAudioClockSource>());
    moduleForm->addRow(TranslateText("Default recording pre-buffer:"), fRecordingPrebuffer);
    moduleForm->addRow(TranslateText("Silence detection threshold:"), fSilenceThreshold);
    moduleForm->addRow(TranslateText("Clock of the no-audio output:"), fClockSource);
    moduleForm->addRow(NoteLabel(module, u"lblClockSource"_s,
                                 TranslateText("The clock takes effect when the audio module next starts.")));
    fOptions = CreateOptionCheckList(module, EnumCaptions<BassTypes::TBassOption>(), u"clbOptions"_s);
    moduleForm->addRow(fOptions);
    left->addWidget(module);
    left->addStretch(1);

    auto* info = new QGroupBox(TranslateText("Information"), MainPanel());
    info->setObjectName(u"gbInfo"_s);
    auto* infoLayout = new QVBoxLayout(info);
    fInfo = new QPlainTextEdit(info);
    fInfo->setObjectName(u"memInfo"_s);
    fInfo->setReadOnly(true);
    infoLayout->addWidget(fInfo, 1);
    auto* loadForm = new QFormLayout();
    // fLoads is indexed by the family's ordinal, and UpdateLoads and LoadText use the same index.
    // The object name drops the spaces from the family name, while the visible caption keeps them
    // and is translated.
    for (int family = 0; family < AUDIO_DRIVER_FAMILY_COUNT; ++family) {
        auto* label = new QLabel(u"0.00"_s, info);
        label->setObjectName(u"lblLoad%1"_s.arg(AudioDriverFamilyName(TAudioDriverFamily(family)).remove(u' ')));
        fLoads[family] = label;
        loadForm->addRow(TranslateText(AudioDriverFamilyName(TAudioDriverFamily(family)).toStdString()) + u":"_s,
                         label);
    }
    auto* loadBox = new QGroupBox(TranslateText("CPU load (%)"), info);
    loadBox->setObjectName(u"gbLoad"_s);
    loadBox->setLayout(loadForm);
    infoLayout->addWidget(loadBox);
    right->addWidget(info, 1);

    // The values: from the running module where there is one, else as stored.
    IConfiguration* config = Config(Instance());
    TBassAudioModule* running = Module(fModule);
    // While a module runs, the period is the one it reports for the device, not its general value.
    // The null module in the other branch makes GeneralValue go to the configuration.
    fUpdatePeriod->setValue(
        running ? running->GetDevicePeriodMs()
                : GeneralValue(nullptr, config, TBassGeneralKey::UpdatePeriod, DEFAULT_DEVICE_PERIOD_MS));
    fNetworkBuffer->setValue(GeneralValue(running, config, TBassGeneralKey::NetworkBuffer, kDefaultNetworkBufferMs));
    // Milliseconds become seconds: 5000 / 1000 = 5.
    fConnectTimeout->setValue(
        GeneralValue(running, config, TBassGeneralKey::NetworkConnectionTimeout, kDefaultConnectTimeoutMs) / 1000);
    fReadTimeout->setValue(GeneralValue(running, config, TBassGeneralKey::NetworkReadTimeout, kDefaultReadTimeoutMs)
                           / 1000);
    // Taken from the configuration even while a module runs, and kept as optionals apart from the
    // spin boxes. SaveSettings can so tell an absent key from one that holds the default, and
    // writes back the exact number of bytes rather than the kB shown. With nothing stored the
    // boxes show 75 % and 64 kB.
    fStoredPreBuffer = StoredInteger(config, kGeneral, BassGeneralKeyName(TBassGeneralKey::NetworkPreBuffer));
    fStoredFileBuffer = StoredInteger(config, kGeneral, BassGeneralKeyName(TBassGeneralKey::AsyncFileBuffer));
    fPreBuffer->setValue(fStoredPreBuffer.value_or(kDefaultPreBufferPercent));
    fFileBuffer->setValue(fStoredFileBuffer.value_or(kDefaultFileBufferBytes) / 1024);

    // bnacsGetTickCount64 stands when there is no configuration, and it is also the fallback given
    // to FromKey.
    TBassNoAudioClockSource clock = bnacsGetTickCount64;
    if (config)
        clock = TEnum<TBassNoAudioClockSource>::FromKey(
            config->ReadString(BASS_CONFIG_PART, u"NoAudio"_s, u"ClockSource"_s, {}), bnacsGetTickCount64, true);
    fClockSource->setCurrentIndex(int(clock));

    // The test is on fModule and not on running, because these calls belong to the interface: a
    // module that is no TBassAudioModule still answers here, while the boxes above took the stored
    // values.
    if (fModule) {
        fRecordingPrebuffer->setValue(fModule->GetDefaultRecordingPrebufferLength());
        fSilenceThreshold->setValue(fModule->GetSilenceDetectionThreshold());
        SetCheckListBits(fOptions, fModule->GetOptions().Bits());
    } else if (config) {
        // Without a module the stored values are shown; absent keys give 0 ms, -30 dBFS and no
        // options.
        fRecordingPrebuffer->setValue(
            config->ReadInteger(BASS_CONFIG_PART, kGeneral, u"DefaultRecordingPrebufferLength"_s, 0));
        fSilenceThreshold->setValue(
            config->ReadInteger(BASS_CONFIG_PART, kGeneral, u"SilenceDetectionThreshold"_s, -30));
        SetCheckListBits(fOptions,
                         TEnumSetConfig<BassTypes::TBassOptions>::FromConfig(config, BASS_CONFIG_PART, u"Options"_s,
                                                                             BassTypes::TBassOptions {}, {}, {})
                             .Bits());
    }

    QStringList lines;
    for (const TAudioLibraryVersion& library : GetAudioLibraryVersions())
        lines << FormatPercentS(
            TranslateText("%s Version %s"),
            {library.Library, library.Version.isEmpty() ? TranslateText("unknown") : library.Version});
    fInfo->setPlainText(lines.join(u'\n'));

    // The timer is a child of the page and is deleted with it. It starts last, when fLoads is
    // complete, because each tick writes to all of its labels. The interval of 10 ms asks for
    // about 100 updates a second.
    fLoadTimer = new QTimer(this);
    fLoadTimer->setObjectName(u"LoadTimer"_s);
    fLoadTimer->setInterval(10);
    connect(fLoadTimer, &QTimer::timeout, this, &TBassAudioConfigPageForm::UpdateLoads);
    fLoadTimer->start();
}

// Runs on every tick of the load timer, so it should stay cheap. Two fixed decimals match the
// labels' first text, 0.00: a load of 1.5 reads 1.50.
void TBassAudioConfigPageForm::UpdateLoads()
{
    for (int family = 0; family < AUDIO_DRIVER_FAMILY_COUNT; ++family)
        fLoads[family]->setText(QString::number(fLoadMeter.GetLoad(TAudioDriverFamily(family)), 'f', 2));
}

QString TBassAudioConfigPageForm::InfoText() const { return fInfo->toPlainText(); }

// iFamily has to be one of the AUDIO_DRIVER_FAMILY_COUNT families, as its ordinal is used as the
// index unchecked. Before the first tick the text is 0.00.
QString TBassAudioConfigPageForm::LoadText(TAudioDriverFamily iFamily) const { return fLoads[int(iFamily)]->text(); }

void TBassAudioConfigPageForm::ApplySettings()
{
    // Without a running TBassAudioModule there is nothing to apply to, and the values reach the
    // settings through SaveSettings alone.
    TBassAudioModule* module = Module(fModule);
    if (!module)
        return;
    // Left out on purpose are the clock, which takes effect when the module next starts, and the
    // two greyed buffer sizes, which the engine does not use.
    module->SetGeneralValue(TBassGeneralKey::UpdatePeriod, fUpdatePeriod->value());
    module->SetGeneralValue(TBassGeneralKey::NetworkBuffer, fNetworkBuffer->value());
    // Back from seconds to the module's milliseconds: 5 becomes 5000.
    module->SetGeneralValue(TBassGeneralKey::NetworkConnectionTimeout, fConnectTimeout->value() * 1000);
    module->SetGeneralValue(TBassGeneralKey::NetworkReadTimeout, fReadTimeout->value() * 1000);
    module->SetDefaultRecordingPrebufferLength(fRecordingPrebuffer->value());
    module->SetSilenceDetectionThreshold(fSilenceThreshold->value());
    module->SetOptions(BassTypes::TBassOptions::FromBits(CheckListBits(fOptions)));
}

// Takes the values from the widgets, so it works without a running module too. Without a
// configuration nothing is saved.
void TBassAudioConfigPageForm::SaveSettings()
{
    IConfiguration* config = Config(Instance());
    if (!config)
        return;
    // The file holds the engine's units: ms for the period, buffer and time-outs.
    auto write = [&](TBassGeneralKey iKey, int iValue) {
        config->WriteInteger(BASS_CONFIG_PART, kGeneral, BassGeneralKeyName(iKey), iValue);
    };
    write(TBassGeneralKey::UpdatePeriod, fUpdatePeriod->value());
    write(TBassGeneralKey::NetworkBuffer, fNetworkBuffer->value());
    write(TBassGeneralKey::NetworkConnectionTimeout, fConnectTimeout->value() * 1000);
    write(TBassGeneralKey::NetworkReadTimeout, fReadTimeout->value() * 1000);
    // The keys the engine does not use are kept as they were, and not made up when absent.
    if (fStoredPreBuffer)
        write(TBassGeneralKey::NetworkPreBuffer, *fStoredPreBuffer);
    // Written from the stored number and not from the spin box, which holds kB: a stored 65000
    // appears as 63 but goes back as 65000.
    if (fStoredFileBuffer)
        write(TBassGeneralKey::AsyncFileBuffer, *fStoredFileBuffer);
    config->WriteInteger(BASS_CONFIG_PART, kGeneral, u"DefaultRecordingPrebufferLength"_s,
                         fRecordingPrebuffer->value());
    config->WriteInteger(BASS_CONFIG_PART, kGeneral, u"SilenceDetectionThreshold"_s, fSilenceThreshold->value());
    // Stored as the enum's key, which the constructor reads back with FromKey, so the settings do
    // not depend on row numbers.
    config->WriteString(BASS_CONFIG_PART, u"NoAudio"_s, u"ClockSource"_s,
                        TEnum<TBassNoAudioClockSource>::ToKey(TBassNoAudioClockSource(fClockSource->currentIndex())));
    TEnumSetConfig<BassTypes::TBassOptions>::ToConfig(
        config, BASS_CONFIG_PART, u"Options"_s, BassTypes::TBassOptions::FromBits(CheckListBits(fOptions)), {}, {});
}

// ---------------------------------------------------------------------------------------------
// ALSA

void TBassNativeConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBassNativeConfigPageForm")
        .Description("ALSA")
        .Add<ConfigPathAttribute>(u"Audio Settings\\ALSA"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TBassNativeConfigPageForm::TBassNativeConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                     TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"BassNativeConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());

    auto* playback = new QGroupBox(TranslateText("Playback Devices"), MainPanel());
    playback->setObjectName(u"gbPlayback"_s);
    auto* playbackForm = new QFormLayout(playback);
    auto* playbackRow = new QHBoxLayout();
    fPlaybackCombo = new QComboBox(playback);
    fPlaybackCombo->setObjectName(u"cbPlaybackDevice"_s);
    fInfoButton = new QPushButton(TranslateText("Info..."), playback);
    fInfoButton->setObjectName(u"btnInfo"_s);
    playbackRow->addWidget(fPlaybackCombo, 1);
    playbackRow->addWidget(fInfoButton);
    playbackForm->addRow(TranslateText("Device:"), playbackRow);
    fPlaybackRate = new QLineEdit(playback);
    fPlaybackRate->setObjectName(u"edPlaybackSamplerate"_s);
    playbackForm->addRow(TranslateText("Sample rate (Hz):"), fPlaybackRate);
    fMixerBuffer = CreateSpinBox(playback, u"seMixerBuffer"_s, 0, 32767, 10, TranslateText("ms"));
    playbackForm->addRow(TranslateText("Mixer buffer:"), fMixerBuffer);
    fPlaybackOptions
        = CreateOptionCheckList(playback, EnumCaptions<TBassNativePlaybackDeviceOption>(), u"clbPlaybackOptions"_s);
    // ALSA opens every card with all its channels and in its own channel order.
    const QString noSpeakers = TranslateText("ALSA has no speaker assignment to force or ignore");
    // Both rows are marked before the handler for itemChanged is connected, since changing an
    // item's flags or text emits that signal too.
    MarkUnsupported(fPlaybackOptions, int(bnpdoForceMultichannel), noSpeakers);
    MarkUnsupported(fPlaybackOptions, int(bnpdoIgnoreSpeakers), noSpeakers);
    playbackForm->addRow(fPlaybackOptions);
    playbackForm->addRow(MeterPanel(playback, u"pnlPlaybackPeakmeter"_s, fPlaybackMeter, fPlaybackMeterText));
    layout->addWidget(playback);

    auto* record = new QGroupBox(TranslateText("Record Devices"), MainPanel());
    record->setObjectName(u"gbRecord"_s);
    auto* recordForm = new QFormLayout(record);
    fRecordCombo = new QComboBox(record);
    fRecordCombo->setObjectName(u"cbRecordDevice"_s);
    recordForm->addRow(TranslateText("Device:"), fRecordCombo);
    fRecordRate = new QLineEdit(record);
    fRecordRate->setObjectName(u"edRecordSamplerate"_s);
    recordForm->addRow(TranslateText("Sample rate (Hz):"), fRecordRate);
    fRecordOptions = CreateOptionCheckList(record, EnumCaptions<TBassNativeRecordDeviceOption>(), u"clbRecordOptions"_s);
    recordForm->addRow(fRecordOptions);
    recordForm->addRow(MeterPanel(record, u"pnlRecordPeakmeter"_s, fRecordMeter, fRecordMeterText));
    layout->addWidget(record);
    layout->addStretch(1);

    IConfiguration* config = Config(Instance());
    const int systemRate = InstanceSystemSampleRate(Instance());
    Ref<IBassAudioModule> module = FindModule(Instance());
    TBassAudioModule* running = Module(module);
    // 0 stands for no running module and leads to the fixed default further down.
    const int deviceBuffer = running ? running->GetDeviceBufferMs() : 0;
    // A rate of 0 or less counts as not set: a stored 0 with a system rate of 48000 gives 48000.
    // Each device has its own section, hence the parameter.
    auto readRate = [&](const QString& iSection) {
        const int rate
            = config ? config->ReadInteger(BASS_CONFIG_PART, iSection, u"Samplerate"_s, systemRate) : systemRate;
        return rate > 0 ? rate : systemRate;
    };
    for (const TAudioDriverDevice& device : ListAudioDriverDevices(Instance(), TAudioDriverFamily::ALSA, false)) {
        TPlaybackDeviceSettings settings;
        settings.DeviceIndex = device.Index;
        settings.DeviceName = device.Name;
        settings.SectionName = device.Section;
        settings.Samplerate = readRate(device.Section);
        // For an absent key the running module's device buffer is the default when it reports one
        // above 0, otherwise 100 ms. Without a configuration the value is 100 whatever the module
        // reports.
        settings.MixerBufferSize = config ? config->ReadInteger(BASS_CONFIG_PART, device.Section, u"MixerBufferSize"_s,
                                                                deviceBuffer > 0 ? deviceBuffer : 100)
                                          : 100;
        // Decides what an absent key means: bnpdoSampleFloat is on, the other options are off.
        const TBassNativePlaybackDeviceOptions defaults {bnpdoSampleFloat};
        for (int ordinal = 0; ordinal < TBassNativePlaybackDeviceOptions::Count; ++ordinal) {
            const auto option = TEnum<TBassNativePlaybackDeviceOption>::FromOrd(ordinal);
            if (config ? config->ReadOnOff(BASS_CONFIG_PART, device.Section,
                                           TEnum<TBassNativePlaybackDeviceOption>::ToKey(option),
                                           defaults.Contains(option))
                       : defaults.Contains(option))
                settings.Options.Include(option);
        }
        // Record and combo entry are added in the same pass, so entry n always belongs to record
        // n. The handlers use the combo's current index directly on the vector and check only that
        // it is not negative; neither list may be sorted or filtered alone.
        fPlaybackDevices.push_back(settings);
        fPlaybackCombo->addItem(device.Name);
    }
    for (const TAudioDriverDevice& device : ListAudioDriverDevices(Instance(), TAudioDriverFamily::ALSA, true)) {
        TRecordDeviceSettings settings;
        settings.DeviceIndex = device.Index;
        settings.DeviceName = device.Name;
        settings.SectionName = device.Section;
        settings.Samplerate = readRate(device.Section);
        // On by default, as for playback: it is left out only when the settings say off.
        if (!config || config->ReadOnOff(BASS_CONFIG_PART, device.Section, u"SampleFloat"_s, true))
            settings.Options.Include(bnrdoSampleFloat);
        fRecordDevices.push_back(settings);
        fRecordCombo->addItem(device.Name);
    }

    // Connected after the lists are filled, as the first addItem already changes the current
    // index.
    connect(fPlaybackCombo, &QComboBox::currentIndexChanged, this, [this] { PlaybackSelected(); });
    connect(fRecordCombo, &QComboBox::currentIndexChanged, this, [this] { RecordSelected(); });
    // setText does not emit textEdited, so PlaybackSelected can fill this edit and no fLoading
    // test is needed. Every keystroke is stored: typing 48000 puts 4, 48, 480, 4800 and at last
    // 48000 into the record.
    connect(fPlaybackRate, &QLineEdit::textEdited, this, [this](const QString& iText) {
        const int index = fPlaybackCombo->currentIndex();
        if (index >= 0)
            fPlaybackDevices[std::size_t(index)].Samplerate
                = ParsedIntegerOr(iText, fPlaybackDevices[std::size_t(index)].Samplerate);
    });
    connect(fRecordRate, &QLineEdit::textEdited, this, [this](const QString& iText) {
        const int index = fRecordCombo->currentIndex();
        if (index >= 0)
            fRecordDevices[std::size_t(index)].Samplerate
                = ParsedIntegerOr(iText, fRecordDevices[std::size_t(index)].Samplerate);
    });
    // setValue does emit valueChanged, hence the test of fLoading. Without it, selecting a device
    // whose stored size lies above the box's 32767 would put the clamped number into its record.
    connect(fMixerBuffer, &QSpinBox::valueChanged, this, [this](int iValue) {
        const int index = fPlaybackCombo->currentIndex();
        if (!fLoading && index >= 0)
            fPlaybackDevices[std::size_t(index)].MixerBufferSize = iValue;
    });
    connect(fPlaybackOptions, &QListWidget::itemChanged, this, [this] {
        const int index = fPlaybackCombo->currentIndex();
        if (fLoading || index < 0)
            return;
        // The options this family cannot honour keep what was stored.
        TPlaybackDeviceSettings& settings = fPlaybackDevices[std::size_t(index)];
        // The set is rebuilt from the whole list and not just from the changed row, which is why
        // the handler must not run while the list is half filled. The two greyed options are then
        // taken from the record again, whatever the rows show.
        auto options = TBassNativePlaybackDeviceOptions::FromBits(CheckListBits(fPlaybackOptions));
        for (auto kept : {bnpdoForceMultichannel, bnpdoIgnoreSpeakers}) {
            if (settings.Options.Contains(kept))
                options.Include(kept);
            else
                options.Exclude(kept);
        }
        settings.Options = options;
    });
    // Works as the playback handler does, but no recording option is greyed, so the list's state
    // is taken whole.
    connect(fRecordOptions, &QListWidget::itemChanged, this, [this] {
        const int index = fRecordCombo->currentIndex();
        if (!fLoading && index >= 0)
            fRecordDevices[std::size_t(index)].Options
                = TBassNativeRecordDeviceOptions::FromBits(CheckListBits(fRecordOptions));
    });
    connect(fInfoButton, &QPushButton::clicked, this, [this] {
        const QString text = PlaybackInfoText();
        // The text is empty when no device is chosen.
        if (!text.isEmpty())
            QMessageBox::information(this, TranslateText("Info"), text);
    });
    // The lists were filled before the signals were connected, so the first device of each has to
    // be shown by hand. With an empty list the same calls disable the widgets.
    PlaybackSelected();
    RecordSelected();
}

TBassNativeConfigPageForm::~TBassNativeConfigPageForm() = default;

// Shows the record of the chosen playback device. It runs on each change of the combo box and once
// at the end of the constructor; index -1 means that there is no device.
void TBassNativeConfigPageForm::PlaybackSelected()
{
    const int index = fPlaybackCombo->currentIndex();
    const bool selected = index >= 0;
    for (QWidget* widget : {static_cast<QWidget*>(fInfoButton), static_cast<QWidget*>(fPlaybackRate),
                            static_cast<QWidget*>(fMixerBuffer), static_cast<QWidget*>(fPlaybackOptions)})
        widget->setEnabled(selected);
    // Covers all the setters below, several of which emit change signals. It has to be cleared on
    // both paths, or later edits by the operator would no longer reach the record.
    fLoading = true;
    if (selected) {
        const TPlaybackDeviceSettings& settings = fPlaybackDevices[std::size_t(index)];
        fPlaybackRate->setText(QString::number(settings.Samplerate));
        fMixerBuffer->setValue(settings.MixerBufferSize);
        SetCheckListBits(fPlaybackOptions, settings.Options.Bits());
        // The last argument asks for the playback side; RecordSelected passes true. Where no level
        // info comes back, the text takes the meter's place.
        AttachLevelInfo(fPlaybackMeter, fPlaybackMeterText,
                        GetAudioDriverLevelInfo(Instance(), TAudioDriverFamily::ALSA, settings.DeviceIndex, false));
    } else {
        fPlaybackRate->clear();
        AttachLevelInfo(fPlaybackMeter, fPlaybackMeterText, nullptr);
    }
    fLoading = false;
}

// The recording side of PlaybackSelected, without an info button or a mixer buffer. It shares the
// fLoading flag, which also holds back the handler of the recording options.
void TBassNativeConfigPageForm::RecordSelected()
{
    const int index = fRecordCombo->currentIndex();
    const bool selected = index >= 0;
    fRecordRate->setEnabled(selected);
    fRecordOptions->setEnabled(selected);
    fLoading = true;
    if (selected) {
        const TRecordDeviceSettings& settings = fRecordDevices[std::size_t(index)];
        fRecordRate->setText(QString::number(settings.Samplerate));
        SetCheckListBits(fRecordOptions, settings.Options.Bits());
        AttachLevelInfo(fRecordMeter, fRecordMeterText,
                        GetAudioDriverLevelInfo(Instance(), TAudioDriverFamily::ALSA, settings.DeviceIndex, true));
    } else {
        fRecordRate->clear();
        AttachLevelInfo(fRecordMeter, fRecordMeterText, nullptr);
    }
    fLoading = false;
}

QString TBassNativeConfigPageForm::PlaybackInfoText()
{
    const int index = fPlaybackCombo->currentIndex();
    if (index < 0)
        return {};
    const TPlaybackDeviceSettings& settings = fPlaybackDevices[std::size_t(index)];
    // Name and index come from the record; ALSA device, channels and rate are asked for anew at
    // each call. If the list no longer has this index, device keeps its initial values and the
    // text is built from those.
    TAudioDriverDevice device;
    for (const TAudioDriverDevice& listed : ListAudioDriverDevices(Instance(), TAudioDriverFamily::ALSA, false))
        if (listed.Index == settings.DeviceIndex)
            device = listed;
    QStringList lines;
    lines << TranslateText("Device name: %s").replace(u"%s"_s, settings.DeviceName);
    lines << TranslateText("ALSA device: %s").replace(u"%s"_s, device.EngineID);
    lines << TranslateText("Speakers: %d").replace(u"%d"_s, QString::number(device.Channels));
    lines << TranslateText("Sample rate: %d").replace(u"%d"_s, QString::number(device.SampleRate));
    lines << TranslateText("In use by the running program: %s")
                 .replace(u"%s"_s,
                          IsAudioDriverDeviceInUse(Instance(), TAudioDriverFamily::ALSA, settings.DeviceIndex, false)
                              ? TranslateText("yes")
                              : TranslateText("no"));
    return lines.join(u'\n');
}

// Every listed device is written in full, including those never selected, so the first save turns
// defaults into explicit entries. Sections of devices that are not listed at the moment are left
// untouched.
void TBassNativeConfigPageForm::SaveSettings()
{
    IConfiguration* config = Config(Instance());
    if (!config)
        return;
    for (const TPlaybackDeviceSettings& settings : fPlaybackDevices) {
        config->WriteInteger(BASS_CONFIG_PART, settings.SectionName, u"Samplerate"_s, settings.Samplerate);
        config->WriteInteger(BASS_CONFIG_PART, settings.SectionName, u"MixerBufferSize"_s, settings.MixerBufferSize);
        // All options are written, on or off. An option left out when off would read as its
        // default next time, which for bnpdoSampleFloat is on.
        for (int ordinal = 0; ordinal < TBassNativePlaybackDeviceOptions::Count; ++ordinal) {
            const auto option = TEnum<TBassNativePlaybackDeviceOption>::FromOrd(ordinal);
            config->WriteOnOff(BASS_CONFIG_PART, settings.SectionName,
                               TEnum<TBassNativePlaybackDeviceOption>::ToKey(option),
                               settings.Options.Contains(option));
        }
    }
    for (const TRecordDeviceSettings& settings : fRecordDevices) {
        config->WriteInteger(BASS_CONFIG_PART, settings.SectionName, u"Samplerate"_s, settings.Samplerate);
        config->WriteOnOff(BASS_CONFIG_PART, settings.SectionName, u"SampleFloat"_s,
                           settings.Options.Contains(bnrdoSampleFloat));
    }
}

// ---------------------------------------------------------------------------------------------
// PulseAudio

void TBassWASAPIConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBassWASAPIConfigPageForm")
        .Description("PulseAudio")
        .Add<ConfigPathAttribute>(u"Audio Settings\\PulseAudio"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TBassWASAPIConfigPageForm::TBassWASAPIConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                     TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"BassWASAPIConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    // One set of widgets serves both tabs. The tab index selects one of the two lists in fDevices,
    // 0 for playback and 1 for recording.
    fTabs = new QTabBar(MainPanel());
    fTabs->setObjectName(u"tcDeviceType"_s);
    fTabs->addTab(TranslateText("Playback Devices"));
    fTabs->addTab(TranslateText("Record Devices"));
    layout->addWidget(fTabs);

    auto* box = new QGroupBox(MainPanel());
    box->setObjectName(u"gbDevice"_s);
    auto* form = new QFormLayout(box);
    fCombo = new QComboBox(box);
    fCombo->setObjectName(u"cbDevice"_s);
    form->addRow(TranslateText("Device:"), fCombo);
    auto* modeRow = new QHBoxLayout();
    fShared = new QRadioButton(TranslateText("shared"), box);
    fShared->setObjectName(u"rbShared"_s);
    fExclusive = new QRadioButton(TranslateText("exclusive"), box);
    fExclusive->setObjectName(u"rbExclusive"_s);
    auto* modes = new QButtonGroup(box);
    modes->addButton(fShared);
    modes->addButton(fExclusive);
    modeRow->addWidget(fShared);
    modeRow->addWidget(fExclusive);
    modeRow->addStretch(1);
    form->addRow(TranslateText("Mode:"), modeRow);
    // The server mixes every client into the device at the device's own format.
    const QString exclusiveReason
        = TranslateText("PulseAudio shares every device between its clients: there is no exclusive mode.");
    fExclusive->setToolTip(exclusiveReason);
    form->addRow(NoteLabel(box, u"lblExclusive"_s, exclusiveReason));
    fSampleRate = new QLineEdit(box);
    fSampleRate->setObjectName(u"edSampleRate"_s);
    form->addRow(TranslateText("Sample rate (Hz):"), fSampleRate);
    fChannels = CreateSpinBox(box, u"seChannels"_s, 0, 64, 2);
    form->addRow(TranslateText("Channels:"), fChannels);
    fBufferSize = CreateSpinBox(box, u"seBufferSize"_s, 0, 32767, 10, TranslateText("ms"));
    form->addRow(TranslateText("Buffer size:"), fBufferSize);
    fUpdatePeriod = CreateSpinBox(box, u"seUpdatePeriod"_s, 0, 32767, 100, TranslateText("ms (0 = default)"));
    form->addRow(TranslateText("Update period:"), fUpdatePeriod);
    fOptions = CreateOptionCheckList(box, EnumCaptions<TWASAPIOption>(), u"clbOptions"_s);
    const QString noSwitch = TranslateText("the sound server has no such switch");
    // The two options stay in the list as greyed rows, so that the others keep the row of their
    // ordinal.
    MarkUnsupported(fOptions, int(woEventDrivenBuffering), noSwitch);
    MarkUnsupported(fOptions, int(woRawMode), noSwitch);
    form->addRow(fOptions);
    form->addRow(MeterPanel(box, u"pnlPeakmeter"_s, fMeter, fMeterText));
    layout->addWidget(box);
    layout->addStretch(1);

    IConfiguration* config = Config(Instance());
    // list has the same numbers as the tabs, and comparing it with 1 asks for the recording
    // devices in the second pass.
    for (int list = 0; list < 2; ++list) {
        for (const TAudioDriverDevice& device :
             ListAudioDriverDevices(Instance(), TAudioDriverFamily::PulseAudio, list == 1)) {
            TWASAPIDeviceSettings settings;
            settings.DeviceIndex = device.Index;
            settings.DeviceID = device.EndpointID;
            // The prefix is for the display only; the settings are found through the device's
            // section.
            settings.DeviceName = device.Loopback ? TranslateText("Loopback: ") + device.Name : device.Name;
            // Two formats are kept: SharedSampleRate and SharedChannels are the endpoint's own,
            // SampleRate and Channels may come from the settings. SetShared copies the first pair
            // over the second.
            settings.SharedSampleRate = device.SampleRate;
            settings.SharedChannels = device.Channels;
            settings.SectionName = device.Section;
            if (config) {
                settings.Mode = TEnum<TWASAPIMode>::FromKey(
                    config->ReadString(BASS_CONFIG_PART, device.Section, u"Mode"_s, {}), wmShared, false);
                // Absent keys give the endpoint's own format, the same values the record gets when
                // there is no configuration.
                settings.SampleRate
                    = config->ReadInteger(BASS_CONFIG_PART, device.Section, u"SampleRate"_s, device.SampleRate);
                settings.Channels
                    = config->ReadInteger(BASS_CONFIG_PART, device.Section, u"Channels"_s, device.Channels);
                settings.BufferSize = config->ReadInteger(BASS_CONFIG_PART, device.Section, u"BufferSize"_s, 50);
                settings.UpdatePeriod = config->ReadInteger(BASS_CONFIG_PART, device.Section, u"UpdatePeriod"_s, 0);
                for (int ordinal = 0; ordinal < TWASAPIOptions::Count; ++ordinal) {
                    const auto option = TEnum<TWASAPIOption>::FromOrd(ordinal);
                    if (config->ReadOnOff(BASS_CONFIG_PART, device.Section, TEnum<TWASAPIOption>::ToKey(option), false))
                        settings.Options.Include(option);
                }
            } else {
                settings.SampleRate = device.SampleRate;
                settings.Channels = device.Channels;
            }
            fDevices[list].push_back(settings);
        }
    }

    connect(fTabs, &QTabBar::currentChanged, this, [this](int iTab) { SelectTab(iTab); });
    // SelectTab empties and refills the box, which moves the current index several times; only a
    // choice made outside such a refill is passed on.
    connect(fCombo, &QComboBox::currentIndexChanged, this, [this](int iIndex) {
        if (!fLoading)
            SelectDevice(iIndex);
    });
    // clicked is not emitted by setChecked, so the setChecked call in SetShared does not lead back
    // here. There is no handler for the other button, as it is never enabled.
    connect(fShared, &QRadioButton::clicked, this, [this] { SetShared(); });
    // Unlike textEdited, textChanged is also emitted by setText. ShowSelected therefore sets
    // fLoading around its own writes, while SetShared lets them through to the record.
    connect(fSampleRate, &QLineEdit::textChanged, this, [this](const QString& iText) {
        if (TWASAPIDeviceSettings* settings = Selected(); settings && !fLoading)
            settings->SampleRate = ParsedIntegerOr(iText, settings->SampleRate);
    });
    // This handler and the others ask Selected() each time instead of keeping a pointer, so the
    // value goes to the device chosen at that moment, or nowhere if there is none.
    connect(fChannels, &QSpinBox::valueChanged, this, [this](int iValue) {
        if (TWASAPIDeviceSettings* settings = Selected(); settings && !fLoading)
            settings->Channels = iValue;
    });
    connect(fBufferSize, &QSpinBox::valueChanged, this, [this](int iValue) {
        if (TWASAPIDeviceSettings* settings = Selected(); settings && !fLoading)
            settings->BufferSize = iValue;
    });
    connect(fUpdatePeriod, &QSpinBox::valueChanged, this, [this](int iValue) {
        if (TWASAPIDeviceSettings* settings = Selected(); settings && !fLoading)
            settings->UpdatePeriod = iValue;
    });
    // Fills the combo box for the playback tab and shows its first device; until here the records
    // exist but nothing is displayed.
    SelectTab(0);
}

TBassWASAPIConfigPageForm::~TBassWASAPIConfigPageForm() = default;

// The record the widgets stand for, or null without a selection. The pointer goes into a vector
// that is no longer changed in size once the constructor has filled it.
TWASAPIDeviceSettings* TBassWASAPIConfigPageForm::Selected()
{
    std::vector<TWASAPIDeviceSettings>& list = fDevices[fTabIndex];
    return fDeviceIndex >= 0 && fDeviceIndex < int(list.size()) ? &list[std::size_t(fDeviceIndex)] : nullptr;
}

void TBassWASAPIConfigPageForm::SelectTab(int iTab)
{
    // Keeps the index inside the two lists: a -1 becomes 0.
    fTabIndex = std::clamp(iTab, 0, 1);
    // When this moves the tab bar, its signal calls SelectTab once more with the same index. The
    // inner call finds the index already set and goes on to fill the box, so the nesting ends
    // there.
    if (fTabs->currentIndex() != fTabIndex)
        fTabs->setCurrentIndex(fTabIndex);
    // fDeviceIndex still belongs to the list of the tab before, so the combo box's signals must
    // not select anything until the new entries are in.
    fLoading = true;
    fCombo->clear();
    for (const TWASAPIDeviceSettings& settings : fDevices[fTabIndex])
        fCombo->addItem(settings.DeviceName);
    fLoading = false;
    // The first device is shown, or -1 is passed for an empty list, which disables the widgets.
    SelectDevice(fDevices[fTabIndex].empty() ? -1 : 0);
}

void TBassWASAPIConfigPageForm::SelectDevice(int iIndex)
{
    // An index outside the list means no device: 3 with two devices becomes -1.
    fDeviceIndex = iIndex >= 0 && iIndex < int(fDevices[fTabIndex].size()) ? iIndex : -1;
    // Brings the combo box into line when the call did not come from it. The flag keeps that
    // change from calling SelectDevice a second time.
    if (fCombo->currentIndex() != fDeviceIndex) {
        fLoading = true;
        fCombo->setCurrentIndex(fDeviceIndex);
        fLoading = false;
    }
    ShowSelected();
}

// Puts the chosen record into the widgets. The shared and the exclusive case end differently: an
// exclusive record is only displayed, while a shared one passes through SetShared, which also
// writes to the record.
void TBassWASAPIConfigPageForm::ShowSelected()
{
    TWASAPIDeviceSettings* settings = Selected();
    const bool selected = settings != nullptr;
    for (QWidget* widget : {static_cast<QWidget*>(fShared), static_cast<QWidget*>(fBufferSize),
                            static_cast<QWidget*>(fUpdatePeriod), static_cast<QWidget*>(fOptions)})
        widget->setEnabled(selected);
    // Exclusive use is never offered; a device stored so shows it until "shared" is chosen.
    fExclusive->setEnabled(false);
    if (!selected) {
        // These two are not in the loop above because they stay disabled with a device as well:
        // the format is shown, never edited.
        fSampleRate->setEnabled(false);
        fChannels->setEnabled(false);
        fSampleRate->clear();
        AttachLevelInfo(fMeter, fMeterText, nullptr);
        return;
    }
    fLoading = true;
    fBufferSize->setValue(settings->BufferSize);
    fUpdatePeriod->setValue(settings->UpdatePeriod);
    SetCheckListBits(fOptions, settings->Options.Bits());
    // The stored mode, rate and channels are only displayed and fLoading is still set, so the
    // record keeps them and SaveSettings writes them back as they were.
    if (settings->Mode == wmExclusive) {
        fExclusive->setChecked(true);
        fSampleRate->setText(QString::number(settings->SampleRate));
        fChannels->setValue(settings->Channels);
        fSampleRate->setEnabled(false);
        fChannels->setEnabled(false);
        fLoading = false;
    } else {
        // Cleared before SetShared and not after it, because there the edits' handlers are meant
        // to write into the record.
        fLoading = false;
        SetShared();
    }
    AttachLevelInfo(fMeter, fMeterText,
                    GetAudioDriverLevelInfo(Instance(), TAudioDriverFamily::PulseAudio, settings->DeviceIndex, false));
}

// Called when the operator clicks "shared" and each time a shared device is shown. From then on
// the record holds the endpoint's format, and a former exclusive rate is gone from it.
void TBassWASAPIConfigPageForm::SetShared()
{
    TWASAPIDeviceSettings* settings = Selected();
    if (!settings)
        return;
    settings->Mode = wmShared;
    fShared->setChecked(true);
    // The edits write into the record: shared use takes the endpoint's own format.
    fSampleRate->setText(QString::number(settings->SharedSampleRate));
    fChannels->setValue(settings->SharedChannels);
    // Set directly too, since Qt emits no change signal for an unchanged value. If the edit still
    // shows 48000 from the device before and this record holds 44100 for a 48000 endpoint, setText
    // changes nothing and the handler would not run. It also keeps a channel count beyond the spin
    // box's 64 intact.
    settings->SampleRate = settings->SharedSampleRate;
    settings->Channels = settings->SharedChannels;
    fSampleRate->setEnabled(false);
    fChannels->setEnabled(false);
}

// Writes the playback and the recording devices alike, whichever tab is open. A device stored as
// exclusive stays so unless "shared" was clicked for it.
void TBassWASAPIConfigPageForm::SaveSettings()
{
    IConfiguration* config = Config(Instance());
    if (!config)
        return;
    for (const auto& list : fDevices)
        for (const TWASAPIDeviceSettings& settings : list) {
            const QString& section = settings.SectionName;
            config->WriteString(BASS_CONFIG_PART, section, u"Mode"_s, TEnum<TWASAPIMode>::ToKey(settings.Mode));
            config->WriteInteger(BASS_CONFIG_PART, section, u"SampleRate"_s, settings.SampleRate);
            config->WriteInteger(BASS_CONFIG_PART, section, u"Channels"_s, settings.Channels);
            config->WriteInteger(BASS_CONFIG_PART, section, u"BufferSize"_s, settings.BufferSize);
            config->WriteInteger(BASS_CONFIG_PART, section, u"UpdatePeriod"_s, settings.UpdatePeriod);
            // Options that are off are written as well, so each key is present after a save and
            // matches the record.
            for (int ordinal = 0; ordinal < TWASAPIOptions::Count; ++ordinal) {
                const auto option = TEnum<TWASAPIOption>::FromOrd(ordinal);
                config->WriteOnOff(BASS_CONFIG_PART, section, TEnum<TWASAPIOption>::ToKey(option),
                                   settings.Options.Contains(option));
            }
        }
}

// ---------------------------------------------------------------------------------------------

void RegisterAudioDriverConfigPages(IFactory* iFactory)
{
    if (!iFactory)
        return;
    // The list holds a Ref to each page class for the whole loop, so the raw pointer given to the
    // factory is valid during its call. A new page has to be added here to be registered.
    for (const Ref<IFactoryClass>& page :
         {ConfigPageClass<TBassAudioConfigPageForm>(), ConfigPageClass<TBassNativeConfigPageForm>(),
          ConfigPageClass<TBassWASAPIConfigPageForm>(), ConfigPageClass<TBassASIOConfigPageForm>()})
        iFactory->RegisterClass(IID_IConfigPageAdapter, page.get(), 0);
}
