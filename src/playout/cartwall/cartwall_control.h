#pragma once
// The cartwall controller: the model behind the cartwall window, made by the playout engine when
// playout starts and released when it ends. It owns the open pages (their carts and cart
// players), the grid size (fixed for its life), the numbering, the options, the end-of-file
// warning time and the on-air mode; it hands out one audio output per player number and output
// kind; it publishes a state record per player number to its observers and to the logic engine;
// it loads and saves the page list; and it carries out the CARTWALL text commands.
//
// Settings, part "Sendalon", section "Cartwall", read once at creation and never written:
// "PlayerCountX"/"PlayerCountY" (3 × 1, each clamped to 1 .. 32), one on/off key per cartwall
// option, "EOFWarning" (seconds, 10), "Numbering" and "DefaultOnAirMode" (enumeration keys,
// case-sensitive; empty or unknown keeps left to right and ON).
//
// Logic engine: "Cartwall/Mode" (read and write, the mode's key) and, for every player number n,
// "Cartwall/Players/Player n/" + "State", "Selected", "Title", "Artist" (read) and "Click"
// (write; a write clicks the cart at that number on the active page).
//
// Page-list file (".qcpx"): element "CartwallPages" with one "CartwallPage" element per page
// that has a file, its "Filename" attribute naming the page file.
//
// Threads: one recursive lock (the controller's) guards controller, page list, pages and cart
// players. Messages (the page list's changes, logic parameter writes) are handled on the shared
// "Audio" dispatcher under that lock. The remote controller's texts arrive on a follower thread
// of the controller's own ("CartwallCommandFollower"), so a LOAD that reads a file holds up
// neither the dispatcher nor the lock. The GUI and tests call the operations directly, each
// taking the lock itself.
#include "playout/cartwall/cartwall_intf.h"

#include <array>

class TCartwallPageControlList;
class IRemoteController;

// The player prefix of the logic-engine parameters of player number iNumber.
QString CartwallPlayerLogicPrefix(int iNumber);

class TCartwallControl : public TUpdateObject, public virtual ICartwallControl {
    SENDALON_CLASS(TCartwallControl, TUpdateObject)
public:
    // Change details.
    static constexpr std::uint32_t ctOnAirMode = 0x01;
    static constexpr std::uint32_t ctNumbering = 0x02;
    static constexpr std::uint32_t ctOptions = 0x04;
    static constexpr std::uint32_t ctActivePage = 0x08;
    static constexpr std::uint32_t ctSettings = 0x10;  // padding, default size, EOF warning

    // Queue mqtAudio, observes the logic engine, change message MSG_CARTWALLCONTROL_CHANGE.
    static void DeclareClass(TClassDecl& c);

    explicit TCartwallControl(IInstanceData* iInstance);

    // Carries out one command text; texts that are not the cartwall's are ignored, numbers
    // out of range too. Any thread: it takes the lock itself (LOAD reads its file first). The
    // remote controller's texts come here on a follower thread of the controller's own.
    void ExecuteCommand(const QString& iText);
    // Closes every page that may close (none with a playing cart); active index -1.
    void CloseAllPages();

    // ICartPlayerHost / ICartwallControl
    Ref<ICartwallPageControlList> GetPages() override;
    int GetGridWidth() override;
    int GetGridHeight() override;
    int GetPlayerCount() override;
    Ref<IAudioSink> GetAudioSink(int iIndex, TCartwallSourceType iType) override;
    int GetPadding() override;
    void SetPadding(int iValue) override;
    int GetDefaultWidth() override;
    void SetDefaultWidth(int iValue) override;
    int GetDefaultHeight() override;
    void SetDefaultHeight(int iValue) override;
    TCartwallOptions GetOptions() override;
    void SetOptions(const TCartwallOptions& iValue) override;
    double GetEOFWarning() override;
    void SetEOFWarning(double iValue) override;
    TCartwallNumbering GetNumbering() override;
    void SetNumbering(TCartwallNumbering iValue) override;
    TCartwallOnAirMode GetOnAirMode() override;
    bool SetOnAirMode(TCartwallOnAirMode iValue) override;
    bool SetOnAirModeEx(TCartwallOnAirMode iValue, bool iForce) override;
    int GetActivePageIndex() override;
    void SetActivePageIndex(int iIndex) override;
    Ref<ICartwallPageControl> GetActivePage() override;
    TCartwallPlayerStateInfoArray GetActivePagePlayerStates() override;
    int GetActiveItemCount() override;
    QPoint IndexToPosition(int iIndex) override;
    Ref<ICartwallPageControl> AddPage(bool iMakeActive) override;
    void DeletePage(int iIndex) override;
    void MovePage(int iOldIndex, int iNewIndex) override;
    void LoadPageListFromXML(ISXMLNode* iNode) override;
    Ref<ISXMLNode> SavePageListAsXML(ISXMLDocument* iDocument) override;
    void LoadPageListFromFile(const QString& iFilename) override;
    void SavePageListToFile(const QString& iFilename) override;
    void StopAllPlayers() override;
    void AddPlaylistItems(IPlaylist* iItems) override;

protected:
    ~TCartwallControl() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    void DoLogicParameterUpdate(const TSetLogicParameterInfo& iInfo) override;
    void DoQueryChanged(bool& ioChanged) override;
    void DoNotifyChange() override;
    // After every effective change: the player-state refresh.
    void IncUpdateState() override;
    void DoBeginUpdate() override;

private:
    void ReadConfiguration();
    void DeclareParameters();
    void UpdatePlayerStates();
    void SetParameter(const QString& iID, const TParameterValue& iValue);
    bool ExecuteModeCommand(const QString& iText);
    void ExecuteCartCommand(const QString& iSelector, const QString& iAction);
    void ExecuteColumnCommand(int iColumn, const QString& iAction);
    void ExecuteLoadCommand(int iNumber, const QString& iFilename);
    void Log(SendalonTypes::TLogCategory iCategory, const QString& iText);

    Ref<TCartwallPageControlList> fPages;
    int fActivePageIndex = -1;
    int fGridWidth = 6;
    int fGridHeight = 6;
    int fPadding = 4;
    int fDefaultWidth = 1;
    int fDefaultHeight = 1;
    TCartwallOptions fOptions;
    double fEOFWarning = 10;
    TCartwallNumbering fNumbering = SendalonTypes::cnLeftToRight;
    TCartwallOnAirMode fOnAirMode = SendalonTypes::oamOnAir;
    TCartwallOnAirMode fOldOnAirMode = SendalonTypes::oamOnAir;
    TCartwallPlayerStateInfoArray fPlayerStates;
    bool fItemStatesMayHaveChanged = false;
    Ref<ICartwallPageControl> fLastActivePage;
    std::vector<std::array<Ref<IAudioSink>, 3>> fAudioSinks;
    Ref<IRemoteController> fRemoteController;
    Ref<IInterface> fCommandFollower;
};
