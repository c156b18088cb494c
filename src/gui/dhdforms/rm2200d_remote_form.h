#pragma once
// The dialog of the RM2200D remote: the console's host and port, and on a copy of the remote's
// settings, handed back whole on OK: the source and fixed fader of every player, the cartwall
// and each voice-tracking channel, the button and kind that fire each cart player, the commands
// of the 165 buttons; and a monitor of the packets the remote sends and receives while the
// dialog is open.
//
// Number edits: a source shows empty for -1 and reads back -1 from an empty or non-numeric
// text; a fader or button shows empty for 0 and reads back 0. GUI thread only.
#include "gui/remoteforms/remote_config_forms.h"
#include "gui/remoteforms/usb_remote_forms.h"  // TRemoteCommandTree
#include "remote/dhd/rm2200d_remote.h"

class QListWidget;
class QPlainTextEdit;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;

class TRM2200DRemoteConfigForm : public TBaseTCPRemoteConfigForm {
    SENDALON_CLASS(TRM2200DRemoteConfigForm, TBaseTCPRemoteConfigForm)
public:
    static constexpr int kMonitorLines = 50;

    static void DeclareClass(TClassDecl& c);
    TRM2200DRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                             TSkinManager* iSkinManager = nullptr);
    ~TRM2200DRemoteConfigForm() override;

    const TRM2200DRemoteConfigData& ConfigData() const { return fConfigData; }
    QLineEdit* PlayerAudioID() const { return fPlayerAudioID; }
    QLineEdit* PlayerFader() const { return fPlayerFader; }
    QListWidget* PlayerOptions() const { return fPlayerOptions; }
    QLineEdit* CartwallAudioID() const { return fCartwallAudioID; }
    QLineEdit* CartwallFader() const { return fCartwallFader; }
    QTreeWidget* CartPlayers() const { return fCartPlayers; }
    QTabBar* VTChannels() const { return fVTChannels; }
    QLineEdit* VTAudioID() const { return fVTAudioID; }
    QLineEdit* VTFader() const { return fVTFader; }
    TRemoteCommandTree* Buttons() const { return fButtons; }
    QPlainTextEdit* Monitor() const { return fMonitor; }

    // "receive: 47 00 07 01 (Button 7 on)", "send: 01 F5": the packet's line without the time.
    static QString MonitorText(bool iSent, const QByteArray& iPacket);
    // Adds the line behind the current date and time, keeps the last 50 and scrolls to the end.
    void AddMonitorLine(const QString& iText);

protected:
    void DoLoad() override;
    void DoSave() override;
    void DoPlayerTabChange() override;
    void DoProcessMessage(const TMessageRec& iMessage) override;

private:
    void ShowPlayer();
    void PlayerEdited();
    void ShowVTChannel();
    void VTEdited();
    void CartPlayerEdited(QTreeWidgetItem* iItem, int iColumn);
    void ButtonEdited(QTreeWidgetItem* iItem, int iColumn);
    TRM2200DPlayerConfig* SelectedPlayerConfig();

    TRM2200DRemoteConfigData fConfigData;
    Ref<IInterface> fObserved;  // the remote whose packets the monitor shows
    bool fShowing = false;  // controls are being filled, not edited

    QLineEdit* fPlayerAudioID;
    QLineEdit* fPlayerFader;
    QListWidget* fPlayerOptions;
    QLineEdit* fCartwallAudioID;
    QLineEdit* fCartwallFader;
    QTreeWidget* fCartPlayers;
    QTabBar* fVTChannels;
    QLineEdit* fVTAudioID;
    QLineEdit* fVTFader;
    TRemoteCommandTree* fButtons;
    QPlainTextEdit* fMonitor;
};
