#pragma once
// The remote of the DHD consoles that speak the JSON Control API over a WebSocket: the console's
// fader-start and PFL contacts, logic states and cartwall button list drive players, the
// cartwall, voice tracking, global states and configured commands; in the other direction the
// remote switches console channels on and off, moves motor faders, sets PFL, writes channel
// labels, sets logic outputs for player, cart-player and global states and fills a button list
// on the console with the cartwall's titles and states.
//
// A player, the cartwall or a voice-tracking channel sits on a console fader either by a fixed
// fader number or by the source (channel) it carries: the console reports each fader's source,
// and a channel assignment follows the source when the console moves it to another fader.
//
// Threads. The WebSocket base connects, serves and delivers documents on its connect thread,
// which must not take the remote's lock. Its hooks only post what happened (a new connection, a
// loss, a document) to the remote's own message thread, stamped with the turn-on they belong to;
// the state tables (the console's fader sources, the players' fader and PFL states, the last
// states sent) are read and written there alone, under the remote's lock, in the order the
// console sent. Scripts send from their own threads through the node operations, which take the
// update lock and touch no table.
//
// A value of the wrong kind for its node (a string where on/off is expected) is logged and
// skipped; the other values of the same message are still handled.
#include "app/factory/module_registry.h"
#include "remote/dhd/dhd_types.h"
#include "remote/websocket/websocket_remote.h"

#include <QtCore/QUuid>

#include <atomic>
#include <map>
#include <vector>

class ICartwallControl;
class IPersistentObject;
class IPersistentStorage;

inline constexpr QUuid IID_IDHDControlAPIRemote{0xDE78D47E, 0xFAF1, 0x4054, 0x9B, 0x18, 0x35, 0x1A, 0xCE, 0x2F, 0x66, 0x3E};

class IDHDControlAPIRemote : public virtual IWebSocketRemote {
public:
    // A copy under the read lock.
    virtual TDHDControlAPIRemoteConfigData GetConfigData() = 0;
    // Takes the record over and marks the remote changed (bits 1 and 4) when it differs.
    virtual void SetConfigData(const TDHDControlAPIRemoteConfigData& iValue) = 0;
    // A "get" request for the node; the answer arrives like a subscription's update.
    virtual void QueryNode(const QString& iPath) = 0;
    // A "set" request for the node.
    virtual void SetNodeValue(const QString& iPath, IPersistentStorage* iValue) = 0;
    virtual void SetNodeValueString(const QString& iPath, const QString& iValue) = 0;
    virtual void SetNodeValueNumber(const QString& iPath, float iValue) = 0;
    virtual void SetNodeValueBoolean(const QString& iPath, bool iValue) = 0;
};

// The WebSocket address of a console address: http becomes ws, https wss, none ws; "api/ws"
// is appended to the path (with a "/" between).
QString DHDControlAPIWebSocketURL(const QString& iURL);

class TDHDControlAPIRemote : public TBaseJSONWebSocketRemote, public virtual IDHDControlAPIRemote {
    SENDALON_CLASS(TDHDControlAPIRemote, TBaseJSONWebSocketRemote)
public:
    // "DHDControlAPI", category "DHD", "DHD Control API", an own message thread; observes the
    // playout.
    static void DeclareClass(TClassDecl& c);
    explicit TDHDControlAPIRemote(IInstanceData* iInstance);

    TDHDControlAPIRemoteConfigData GetConfigData() override;
    void SetConfigData(const TDHDControlAPIRemoteConfigData& iValue) override;
    void QueryNode(const QString& iPath) override;
    void SetNodeValue(const QString& iPath, IPersistentStorage* iValue) override;
    void SetNodeValueString(const QString& iPath, const QString& iValue) override;
    void SetNodeValueNumber(const QString& iPath, float iValue) override;
    void SetNodeValueBoolean(const QString& iPath, bool iValue) override;

    // Whether the console confirmed the token on this connection (tests). Any thread.
    bool IsAuthenticated() const { return fAuthSuccess.load(); }

protected:
    ~TDHDControlAPIRemote() override;

    void AfterConstruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void DoTurnOn() override;
    QString GetURL() override;

    // On the connect thread: posted to the queue, nothing else.
    void DoConnected() override;
    void DoDisconnected() override;
    void DoJSONMessage(IPersistentStorage& iValue) override;

    void GlobalStateChanged(TRemoteGlobalState iState, bool iValue) override;
    void PlayerStateChanged(int iPlaylist, int iPlayer, TPlayerState iOldState, TPlayerState iNewState,
                            TPlayerState iCurrentState, IPlaylistItem* iItem, bool iAfterEOFWarning) override;
    void PlayerPFLChanged(int iPlaylist, int iPlayer, bool iOn) override;
    void CartwallOnAirModeChanged(TCartwallOnAirMode iOldMode, TCartwallOnAirMode iNewMode) override;
    void CartPlayerStateChanged(int iPlayer, TPlayerState iOldState, TPlayerState iNewState) override;

private:
    struct TPlayerInfo {
        bool FaderStartState = false;
        bool PFLState = false;
        DHDTypes::TDHDPlayerState LastDHDState = DHDTypes::psIdle;
    };
    struct TCartwallInfo {
        bool FaderStartState = false;
        bool PFLState = false;
    };
    // Which source the console last reported on each fader, and on which fader each source.
    // Entries are only overwritten: a source that leaves a fader keeps its entry until another
    // report names it.
    struct TMixerFaderMap {
        std::array<int, MAX_DHD_FADER> FaderSourceID{};  // by fader 0..95
        std::array<int, MAX_DHD_CHANNEL + 1> SourceFader{};  // by source 1..250: fader 1..96, 0 none
    };
    // A fader assignment, in the order a fader's report drives them: players by playlist and
    // player, then the cartwall, then the voice-tracking channels.
    static constexpr int kCartwallTarget = CONSOLE_PLAYLIST_COUNT * CONSOLE_PLAYER_COUNT;
    static constexpr int kVTTarget = kCartwallTarget + 1;
    struct TAssignment {
        int Mixer = 0;
        int FaderChannel = 0;
        int Fader = 0;
    };

    // The rest runs on the remote's queue, under the update lock.
    void RebuildTables();
    void HandleEvent(const TMessageRec& iMessage);
    void HandleDocument(IPersistentStorage& iDocument);
    void WalkPayload(const QString& iPath, IPersistentStorage* iNode);
    void HandleNodeValue(const QString& iPath, IPersistentStorage& iValue);
    void HandleLogic(int iLogic, bool iValue);
    void HandleFaderValue(int iMixer, int iFader, const QString& iLeaf, IPersistentStorage& iValue);
    void SubscribeNodes();
    void UpdateCartwallFeedback();
    TAssignment AssignmentOf(int iTarget) const;
    // "/audio/mixers/m/faders/f" (zero-based) of the assignment; false when it does not resolve.
    bool GetFaderPath(const TAssignment& iAssignment, QString& oPath) const;
    // The resolved (mixer 1..4, fader 1..96); false when it does not resolve.
    bool ResolveFader(const TAssignment& iAssignment, int& oMixer, int& oFader) const;
    QString GetVTCommandPrefix(int iMixer, int iFader) const;

    // Any thread: they only send.
    void SendRequest(const QString& iMethod, const QString& iPath);
    void SendSetRequest(const QString& iPath, const Ref<IPersistentStorage>& iValue);
    void SetLogicValue(int iLogic, bool iValue);
    void SendRPC(const Ref<IPersistentObject>& iCall);
    void PostToSelf(int iKind, const Ref<IInterface>& iData = {});
    void LogText(TLogCategory iCategory, const QString& iText);

    TDHDControlAPIRemoteConfigData fConfigData;
    std::atomic<bool> fAuthSuccess{false};
    TPlayerConfigArray<TPlayerInfo> fPlayerInfo{};
    TCartwallInfo fCartwallInfo;
    std::vector<DHDTypes::TDHDPlayerState> fCartPlayerInfo;  // by cart player 1..1024
    std::array<TMixerFaderMap, MAX_DHD_MIXER> fMixerInfo{};  // by mixer 1..4 at [mixer - 1]
    Ref<IPersistentObject> fPreviousCartwallJSON;
    Ref<ICartwallControl> fCartwallControl;

    // Built from the settings: the targets on a fixed fader by (mixer, fader 1..96) and those on
    // a source by (mixer, source), each list ascending; the cart players and global states by
    // their logic.
    std::map<std::pair<int, int>, std::vector<int>> fFaderTargets;
    std::map<std::pair<int, int>, std::vector<int>> fChannelTargets;
    std::map<int, std::vector<int>> fLogicCartPlayers;
    std::map<int, std::vector<int>> fLogicGlobalStates;

    // Counts turn-ons; what the connect thread posts carries it, so that nothing of an earlier
    // turn-on is handled after the next one.
    std::atomic<int> fSession{0};
};
