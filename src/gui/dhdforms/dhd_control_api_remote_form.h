#pragma once
// The dialog of the DHD Control API remote: the console's address and token; the number of faders
// of each of the four virtual mixers, typed or retrieved from the console; the mixer, source
// (fader channel) or fixed fader of every player, the cartwall and each voice-tracking channel;
// the cart players' logics and the cartwall's button list; the global states' logics; the
// commands of the 4096 logics.
//
// Instead of a Toolbox export the dialog reads the console's own description (its core data)
// over HTTP, once per dialog and again after the address changes: the faders of each mixer, the
// sources each mixer offers ("Select Fader Channel...") and the logics' names (the logic picker).
// A mixer of the core data outside the four the settings hold is ignored, as are faders beyond
// the 96 of a mixer.
//
// The dialog edits a working copy of the remote's configuration record, taken when it loads and
// handed back on OK. Numbers are decimal, 0 (not assigned) shown as an empty text and an empty or
// invalid text stored as 0. GUI thread only.
#include "gui/remoteforms/remote_config_forms.h"
#include "remote/dhd/dhd_control_api_remote.h"

#include <functional>
#include <memory>

class IPersistentObject;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabBar;
class QTableWidget;
class TDHDLogicGrid;
class TLogicEditLink;

class TDHDControlAPIRemoteConfigForm : public TBaseRemoteConfigForm {
    SENDALON_CLASS(TDHDControlAPIRemoteConfigForm, TBaseRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TDHDControlAPIRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                   TSkinManager* iSkinManager = nullptr);
    ~TDHDControlAPIRemoteConfigForm() override;

    // The core data's address: the URL edit's with http for ws (https for wss, http for none),
    // "api/rest" appended to its path and the token edit's text as "token" (UTF-8, percent-encoded).
    static QString CoreDataURL(const QString& iURL, const QString& iToken);

    // "Retrieve": each mixer's fader count from the core data (the highest fader number present),
    // shown in the grid. An error of the request or the reply is raised before anything changes.
    void RetrieveFaderCount();
    // "Select Fader Channel..." for a mixer and a channel edit: the sources of the core data's
    // mixers; the choice is written into the two edits. False when cancelled.
    bool SelectMixerAndFaderChannel(QLineEdit* iMixer, QLineEdit* iChannel);
    // The logic picker over the core data's logic names for iEdit's number; OK writes the choice.
    void SelectLogic(QLineEdit* iEdit);

    const TDHDControlAPIRemoteConfigData& ConfigData() const { return *fConfigData; }

    QLineEdit* URLEdit() const { return fURL; }
    QLineEdit* TokenEdit() const { return fToken; }
    QPushButton* RetrieveButton() const { return fRetrieve; }
    QTableWidget* FaderCounts() const;
    QLineEdit* PlayerMixer() const { return fPlayerMixer; }
    QLineEdit* PlayerFaderChannel() const { return fPlayerFaderChannel; }
    QLineEdit* PlayerFader() const { return fPlayerFader; }
    QPushButton* PlayerSelectChannel() const { return fPlayerSelect; }
    QTableWidget* PlayerStateLogics() const;
    QListWidget* PlayerOptions() const { return fPlayerOptions; }
    QLineEdit* CartwallMixer() const { return fCartwallMixer; }
    QLineEdit* CartwallFaderChannel() const { return fCartwallFaderChannel; }
    QLineEdit* CartwallFader() const { return fCartwallFader; }
    QLineEdit* CartwallButtonList() const { return fCartwallButtonList; }
    QPushButton* CartwallSelectChannel() const { return fCartwallSelect; }
    QTableWidget* CartPlayers() const;
    QListWidget* CartwallOptions() const { return fCartwallOptions; }
    QTabBar* VTChannelTabs() const { return fVTTabs; }
    QLineEdit* VTMixer() const { return fVTMixer; }
    QLineEdit* VTFaderChannel() const { return fVTFaderChannel; }
    QLineEdit* VTFader() const { return fVTFader; }
    QPushButton* VTSelectChannel() const { return fVTSelect; }
    QTabBar* GlobalStateTabs() const { return fGlobalStateTabs; }
    QLineEdit* GlobalStateLogic() const;
    QPushButton* GlobalStateLogicButton() const;
    QListWidget* GlobalStateOptions() const { return fGlobalStateOptions; }
    QTableWidget* LogicCommands() const;

protected:
    void DoLoad() override;
    void DoSave() override;
    void DoPlayerTabChange() override;

private:
    // The logic picker the dialog's logic fields and grids open.
    std::function<void(QLineEdit*)> LogicPicker();
    void MakeGeneralPage();
    void MakePlayerPanel();
    void MakeCartwallPage();
    void MakeVTPage();
    void MakeLogicPage();
    // Fetches the core data unless it is there; raises what fails.
    void LoadCoreData();
    // Runs iWork, showing what it raises.
    template <class F>
    void Guarded(F&& iWork);
    void ShowFaderCounts();
    void ShowPlayer();
    void ShowCartPlayers();
    void ShowVTChannel();
    void ShowGlobalState();
    void ShowLogicCommands();
    void EndGridEdits();
    TDHDControlAPIPlayerConfig* SelectedPlayerConfig();
    TDHDControlAPIVTConfig* SelectedVTConfig();

    std::unique_ptr<TDHDControlAPIRemoteConfigData> fConfigData;
    Ref<IDHDControlAPIRemote> fRemote;
    Ref<IPersistentObject> fCoreData;
    int fShowing = 0;  // above 0 while controls are filled from the record

    QLineEdit* fURL;
    QLineEdit* fToken;
    QPushButton* fRetrieve;
    TDHDLogicGrid* fFaderCounts;
    QLineEdit* fPlayerMixer;
    QLineEdit* fPlayerFaderChannel;
    QLineEdit* fPlayerFader;
    QPushButton* fPlayerSelect;
    TDHDLogicGrid* fPlayerStateLogics;
    QListWidget* fPlayerOptions;
    QLineEdit* fCartwallMixer;
    QLineEdit* fCartwallFaderChannel;
    QLineEdit* fCartwallFader;
    QLineEdit* fCartwallButtonList;
    QPushButton* fCartwallSelect;
    TDHDLogicGrid* fCartPlayers;
    QListWidget* fCartwallOptions;
    QTabBar* fVTTabs;
    QLineEdit* fVTMixer;
    QLineEdit* fVTFaderChannel;
    QLineEdit* fVTFader;
    QPushButton* fVTSelect;
    QTabBar* fGlobalStateTabs;
    TLogicEditLink* fGlobalStateLogic;
    QListWidget* fGlobalStateOptions;
    TDHDLogicGrid* fLogicCommands;
};
