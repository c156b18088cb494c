#pragma once
// The page "Audio Settings\JACK": per JACK server (the "ASIO" drivers of part "bass", section
// "ASIO Device <n>") the sample rate, the buffer, the options and the output and input channel
// groups, and the dialog that picks the groups as stereo pairs. While the server runs, the rate
// and the buffer are the server's: shown read-only, the stored keys kept. A JACK server has no
// driver control panel, so "Config..." stays disabled and says so. GUI thread only.
#include "audio/module/audio_driver_query.h"
#include "classes/enums/enum_types.h"
#include "gui/config/page_base.h"

#include <QtWidgets/QDialog>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QWidget;
class TPeakmeter;

struct TASIODeviceSettings {
    int DeviceIndex = 0;
    QString DeviceName;
    QString DeviceDriver;
    QString SectionName;
    bool InfoRetrieved = false;
    QString Version;  // of the JACK library
    int BufferMin = 0;
    int BufferMax = 0;
    int BufferDefault = 0;
    int OutputChannels = 0;
    QStringList OutputChannelNames;
    int InputChannels = 0;
    QStringList InputChannelNames;
    TBassASIODeviceOptions Options;
    int Samplerate = 0;
    int BufferSize = 0;  // samples, 0 = the server's
    QString OutputChannelGroups;
    QString InputChannelGroups;
};

// "Select Channels": the channels as stereo pairs ("<name> + <name>", an odd last channel left
// out), checked as the group text says. A text that does not parse, or holds a group that is no
// listed pair, checks nothing.
class TEditChannelGroupsForm : public QDialog {
public:
    TEditChannelGroupsForm(QWidget* iOwner, const QStringList& iChannelNames, const QString& iGroups);

    // All pairs checked: ""; none: "-"; otherwise the checked pairs as "1,2;5,6".
    QString GetGroups() const;
    QListWidget* Channels() const { return fChannels; }

private:
    QListWidget* fChannels;
    QString fGroups;
    QStringList fChannelNames;
};

class TBassASIOConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TBassASIOConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBassASIOConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                            TSkinManager* iSkinManager = nullptr);
    ~TBassASIOConfigPageForm() override;

    void SaveSettings() override;

    const std::vector<TASIODeviceSettings>& Devices() const { return fDevices; }
    const TJackServerState& ServerState() const { return fServer; }
    // The text "Info..." shows for the selected driver.
    QString InfoText();
    // The "..." buttons: the dialog on the output (or input) channels; iRun shows it (exec
    // unless set) and says whether it was confirmed.
    void EditGroups(bool iInput);
    void SetDialogRunner(std::function<bool(TEditChannelGroupsForm& iDialog)> iRun) { fRunDialog = std::move(iRun); }

private:
    TASIODeviceSettings* Selected();
    void DeviceSelected();
    void FetchDetails(TASIODeviceSettings& ioSettings);

    std::vector<TASIODeviceSettings> fDevices;
    TJackServerState fServer;
    std::function<bool(TEditChannelGroupsForm& iDialog)> fRunDialog;
    QComboBox* fCombo;
    QLabel* fIgnoredText;
    QLineEdit* fSampleRate;
    QSpinBox* fBufferSize;
    QLabel* fServerText;
    QListWidget* fOptions;
    QLineEdit* fOutputGroups;
    QLineEdit* fInputGroups;
    QPushButton* fOutputGroupsButton;
    QPushButton* fInputGroupsButton;
    QPushButton* fInfoButton;
    QPushButton* fConfigButton;
    QWidget* fMeterGrid;
    TPeakmeter* fOutputMeter;
    TPeakmeter* fInputMeter;
    bool fLoading = false;
};
