#pragma once
// The control panel's pages of the audio engine and the sound-card families, all of them on
// configuration part "bass":
//   "Audio Settings\General"     TBassAudioConfigPageForm: the engine's "General" values, the
//                                module's options, the no-audio clock; library versions and the
//                                processor load of each family
//   "Audio Settings\ALSA"        TBassNativeConfigPageForm: per ALSA output ("Device <n>") and
//                                input ("Record Device <n>")
//   "Audio Settings\PulseAudio"  TBassWASAPIConfigPageForm: per sink and source ("WASAPI
//                                Playback Device <name>", "WASAPI Record Device <name>")
// The JACK page is in jack_page.h. The device pages only write the configuration: the audio
// module reads it when it opens the devices, so device changes apply when the devices are next
// set up. The general page also hands its values to the running module on Apply. Every page
// learns what it shows of the audio layer through audio_driver_query.h. An option the family
// cannot honour is shown disabled with the reason, and its stored key is kept as it is.
// GUI thread only.
#include "audio/module/audio_driver_query.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/enums/enum_types.h"
#include "gui/config/page_base.h"

#include <QtWidgets/QDialog>

#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabBar;
class QTimer;
class TPeakmeter;
class IFactory;

// Registers the driver pages (and the JACK page) with the factory.
void RegisterAudioDriverConfigPages(IFactory* iFactory);

// The configuration part of the audio settings.
inline const QString BASS_CONFIG_PART = QStringLiteral("bass");

// The number iText holds, or iOld when it holds none (an edit keeps its value on bad text).
int ParsedIntegerOr(const QString& iText, int iOld);
// A spin box named iName; iSuffix follows the number after a space.
QSpinBox* CreateSpinBox(QWidget* iParent, const QString& iName, int iMin, int iMax, int iStep,
                        const QString& iSuffix = {});
// The translated captions of an enumeration, in declaration order.
template <class E>
QStringList EnumCaptions()
{
    QStringList captions;
    for (int ordinal = 0; ordinal < EnumValueCount<E>; ++ordinal)
        captions << TranslateText(TEnum<E>::ToCaption(TEnum<E>::FromOrd(ordinal)).toStdString());
    return captions;
}
// A check list of the captions of an option set; item k is ordinal k.
QListWidget* CreateOptionCheckList(QWidget* iParent, const QStringList& iCaptions, const QString& iName);
// The option of a check list that the family cannot honour: disabled, with the reason as its
// tool tip and in its text.
void MarkUnsupported(QListWidget* iList, int iOrdinal, const QString& iReason);
void SetCheckListBits(QListWidget* iList, const TSetBits& iBits);
TSetBits CheckListBits(QListWidget* iList);
// iMeter reads iLevel, or nothing when there is none.
void SetMeterLevelInfo(TPeakmeter* iMeter, const Ref<ILevelInfo>& iLevel);
// Shows the level meter of iLevel on iMeter, or hides the meter and shows iPlaceholder when
// there is none.
void AttachLevelInfo(TPeakmeter* iMeter, QLabel* iPlaceholder, const Ref<ILevelInfo>& iLevel);

class TBassAudioConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TBassAudioConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBassAudioConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                             TSkinManager* iSkinManager = nullptr);

    void ApplySettings() override;
    void SaveSettings() override;

    // The info list's text and the load labels, as shown.
    QString InfoText() const;
    QString LoadText(TAudioDriverFamily iFamily) const;
    // One timer step of the load labels.
    void UpdateLoads();

private:
    Ref<IBassAudioModule> fModule;
    TAudioCPULoadMeter fLoadMeter;
    QSpinBox* fUpdatePeriod;
    QSpinBox* fNetworkBuffer;
    QSpinBox* fPreBuffer;
    QSpinBox* fConnectTimeout;
    QSpinBox* fReadTimeout;
    QSpinBox* fFileBuffer;
    QSpinBox* fRecordingPrebuffer;
    QSpinBox* fSilenceThreshold;
    QComboBox* fClockSource;
    QListWidget* fOptions;
    QPlainTextEdit* fInfo;
    QLabel* fLoads[AUDIO_DRIVER_FAMILY_COUNT] = {};
    QTimer* fLoadTimer;
    // The values of the keys the engine keeps without using them, as stored (unset: absent).
    std::optional<int> fStoredPreBuffer;
    std::optional<int> fStoredFileBuffer;
};

struct TBaseDeviceSettings {
    int DeviceIndex = 0;
    QString DeviceName;
    QString SectionName;
    int Samplerate = 0;
};

struct TPlaybackDeviceSettings : TBaseDeviceSettings {
    int MixerBufferSize = 100;
    TBassNativePlaybackDeviceOptions Options;
};

struct TRecordDeviceSettings : TBaseDeviceSettings {
    TBassNativeRecordDeviceOptions Options;
};

class TBassNativeConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TBassNativeConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBassNativeConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                              TSkinManager* iSkinManager = nullptr);
    ~TBassNativeConfigPageForm() override;

    void SaveSettings() override;

    const std::vector<TPlaybackDeviceSettings>& PlaybackDevices() const { return fPlaybackDevices; }
    const std::vector<TRecordDeviceSettings>& RecordDevices() const { return fRecordDevices; }
    // The text "Info..." shows for the selected output.
    QString PlaybackInfoText();

private:
    void PlaybackSelected();
    void RecordSelected();

    std::vector<TPlaybackDeviceSettings> fPlaybackDevices;
    std::vector<TRecordDeviceSettings> fRecordDevices;
    QComboBox* fPlaybackCombo;
    QLineEdit* fPlaybackRate;
    QSpinBox* fMixerBuffer;
    QListWidget* fPlaybackOptions;
    QPushButton* fInfoButton;
    TPeakmeter* fPlaybackMeter;
    QLabel* fPlaybackMeterText;
    QComboBox* fRecordCombo;
    QLineEdit* fRecordRate;
    QListWidget* fRecordOptions;
    TPeakmeter* fRecordMeter;
    QLabel* fRecordMeterText;
    bool fLoading = false;
};

struct TWASAPIDeviceSettings {
    int DeviceIndex = -1;
    QString DeviceID;
    QString DeviceName;
    int SharedSampleRate = 0;
    int SharedChannels = 0;
    QString SectionName;
    TWASAPIMode Mode = wmShared;
    int SampleRate = 0;
    int Channels = 0;
    int BufferSize = 50;
    int UpdatePeriod = 0;
    TWASAPIOptions Options;
};

class TBassWASAPIConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TBassWASAPIConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBassWASAPIConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                              TSkinManager* iSkinManager = nullptr);
    ~TBassWASAPIConfigPageForm() override;

    void SaveSettings() override;

    // Index 0 playback, 1 record.
    const std::vector<TWASAPIDeviceSettings>& Devices(int iList) const { return fDevices[iList]; }
    void SelectTab(int iTab);
    void SelectDevice(int iIndex);
    void SetShared();

private:
    TWASAPIDeviceSettings* Selected();
    void ShowSelected();

    std::vector<TWASAPIDeviceSettings> fDevices[2];
    int fTabIndex = 0;
    int fDeviceIndex = -1;
    QTabBar* fTabs;
    QComboBox* fCombo;
    QRadioButton* fShared;
    QRadioButton* fExclusive;
    QLineEdit* fSampleRate;
    QSpinBox* fChannels;
    QSpinBox* fBufferSize;
    QSpinBox* fUpdatePeriod;
    QListWidget* fOptions;
    TPeakmeter* fMeter;
    QLabel* fMeterText;
    bool fLoading = false;
};
