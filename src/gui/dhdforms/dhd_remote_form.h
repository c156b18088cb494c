#pragma once
// The dialog of the DHD console remote: how it reaches the console (serial port or TCP), the
// console type and level notifications; the maps exported by the console's configuration tool,
// Toolbox (logic IDs, audio IDs, fader channels), imported from its export file; the logics and
// faders of each player, the cartwall and its cart players, the voice-tracking channels and the
// global states; the commands of the 4096 logics; and a monitor of the remote's traffic.
//
// The dialog edits a working copy of the remote's configuration record, taken when it loads and
// handed back on OK; the Toolbox maps go back to the remote with it. Numbers are decimal, 0 (not
// assigned) shown as an empty text and an empty or invalid text stored as 0.
//
// Toolbox import: the export file is read as INI text whatever its extension. Its "Logic.<device>"
// sections name the devices (one is taken, several are offered in "Select Device"); the logic and
// audio maps are the name=value lines of "Logic.<device>" and "Audio.<device>"; the fader channels
// those of "Channels.<device>.<mixer>" (several mixers are offered in "Select Mixer"). A file
// without devices imports nothing; one without mixers keeps the logic and audio maps and clears
// the channels. GUI thread only.
#include "gui/remoteforms/remote_config_forms.h"
#include "remote/dhd/dhd_remote.h"

#include <functional>
#include <memory>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabBar;
class QTableWidget;
class TDHDLogicGrid;
class TLogicEditLink;

class TDHDRemoteConfigForm : public TBaseRemoteConfigForm {
    SENDALON_CLASS(TDHDRemoteConfigForm, TBaseRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TDHDRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                         TSkinManager* iSkinManager = nullptr);
    ~TDHDRemoteConfigForm() override;

    // Reads a Toolbox export into the three map memos, asking for the device and the mixer when
    // there are several; messages as the operator sees them. False when nothing was imported.
    bool ImportToolboxFile(const QString& iFileName);
    // "Select Fader Channel...": the channel chosen from the fader channel map, starting at
    // iChannel; false when there is none to choose from or the choice was cancelled.
    bool SelectFaderChannel(int iChannel, TDHDChannelInfo& oChannel);
    // Opens the logic picker over the logic ID map for iEdit's number; OK writes the choice back.
    void SelectLogic(QLineEdit* iEdit);

    const TDHDRemoteConfigData& ConfigData() const { return *fConfigData; }

    // The controls, by page.
    QRadioButton* SerialPortRadio() const { return fSerialRadio; }
    QRadioButton* TCPRadio() const { return fTCPRadio; }
    QComboBox* SerialPortBox() const { return fSerialPort; }
    QLineEdit* HostnameEdit() const { return fHostname; }
    QLineEdit* TCPPortEdit() const { return fTCPPort; }
    QComboBox* ConsoleTypeBox() const { return fConsoleType; }
    QComboBox* LevelNotificationBox() const { return fLevelNotification; }
    QPlainTextEdit* LogicIDsMemo() const { return fLogicIDs; }
    QPlainTextEdit* AudioIDsMemo() const { return fAudioIDs; }
    QPlainTextEdit* FaderChannelsMemo() const { return fFaderChannels; }
    QLineEdit* PlayerStartLogic() const;
    QLineEdit* PlayerPFLLogic() const;
    QLineEdit* PlayerFaderChannel() const { return fPlayerFaderChannel; }
    QLineEdit* PlayerFader() const { return fPlayerFader; }
    QTableWidget* PlayerStateLogics() const;
    QListWidget* PlayerOptions() const { return fPlayerOptions; }
    QPushButton* PlayerAutoSetupButton() const { return fPlayerAutoSetup; }
    QLineEdit* CartwallStartLogic() const;
    QLineEdit* CartwallPFLLogic() const;
    QLineEdit* CartwallFaderChannel() const { return fCartwallFaderChannel; }
    QLineEdit* CartwallFader() const { return fCartwallFader; }
    QTableWidget* CartPlayers() const;
    QListWidget* CartwallOptions() const { return fCartwallOptions; }
    QTabBar* VTChannelTabs() const { return fVTTabs; }
    QLineEdit* VTStartLogic() const;
    QLineEdit* VTFaderChannel() const { return fVTFaderChannel; }
    QLineEdit* VTFader() const { return fVTFader; }
    QTabBar* GlobalStateTabs() const { return fGlobalStateTabs; }
    QLineEdit* GlobalStateLogic() const;
    QLineEdit* GlobalStateOutLogic() const;
    QListWidget* GlobalStateOptions() const { return fGlobalStateOptions; }
    QTableWidget* LogicCommands() const;
    QPlainTextEdit* Monitor() const { return fMonitor; }

protected:
    void DoLoad() override;
    void DoSave() override;
    void DoPlayerTabChange() override;
    void DoProcessMessage(const TMessageRec& iMessage) override;

private:
    QWidget* MakeGeneralPage();
    QWidget* MakeToolboxPage();
    void MakePlayerPanel();
    QWidget* MakeCartwallPage();
    QWidget* MakeVTPage();
    QWidget* MakeLogicPage();
    // The logic picker the dialog's logic fields and grids open.
    std::function<void(QLineEdit*)> LogicPicker();
    TLogicEditLink* LogicField(QWidget* iParent, const char* iName);
    void ShowPlayer();
    void ShowCartPlayers();
    void ShowVTChannel();
    void ShowGlobalState();
    void ShowLogicCommands();
    void UpdateCommunicationControls();
    void EndGridEdits();
    void AddMonitorLine(const QString& iLine);
    void ToolboxImportClick();
    QStringList MemoLines(QPlainTextEdit* iMemo) const;

    std::unique_ptr<TDHDRemoteConfigData> fConfigData;
    Ref<IDHDRemote> fRemote;
    bool fObserving = false;
    int fShowing = 0;  // above 0 while controls are filled from the record

    QRadioButton* fSerialRadio;
    QComboBox* fSerialPort;
    QRadioButton* fTCPRadio;
    QLineEdit* fHostname;
    QLineEdit* fTCPPort;
    QComboBox* fConsoleType;
    QComboBox* fLevelNotification;
    QWidget* fToolboxPage;
    QPlainTextEdit* fLogicIDs;
    QPlainTextEdit* fAudioIDs;
    QPlainTextEdit* fFaderChannels;
    QPushButton* fPlayerAutoSetup;
    TLogicEditLink* fPlayerStartLogic;
    TLogicEditLink* fPlayerPFLLogic;
    QLineEdit* fPlayerFaderChannel;
    QLineEdit* fPlayerFader;
    TDHDLogicGrid* fPlayerStateLogics;
    QListWidget* fPlayerOptions;
    TLogicEditLink* fCartwallStartLogic;
    TLogicEditLink* fCartwallPFLLogic;
    QLineEdit* fCartwallFaderChannel;
    QLineEdit* fCartwallFader;
    QPushButton* fCartwallAutoSetup;
    TDHDLogicGrid* fCartPlayers;
    QListWidget* fCartwallOptions;
    QTabBar* fVTTabs;
    TLogicEditLink* fVTStartLogic;
    QLineEdit* fVTFaderChannel;
    QLineEdit* fVTFader;
    QPushButton* fVTAutoSetup;
    QTabBar* fGlobalStateTabs;
    TLogicEditLink* fGlobalStateLogic;
    TLogicEditLink* fGlobalStateOutLogic;
    QListWidget* fGlobalStateOptions;
    TDHDLogicGrid* fLogicCommands;
    QPlainTextEdit* fMonitor;
};
