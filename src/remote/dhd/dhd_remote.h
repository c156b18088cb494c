#pragma once
// The remote of the DHD consoles that speak the binary message protocol (dhd_protocol.h): the
// console's logics start, stop and pause players, switch PFL and the cartwall's on-air mode,
// fire cart players, drive voice tracking and the global states and run configured commands;
// its level reports set the voice-tracking volumes. In the other direction the remote switches
// console channels on and off as players start and stop, moves motor faders, sets PFL, writes
// channel labels and sets logic outputs for player, cart-player and global states.
//
// Transports: an own TCP client, or a serial port shared through the instance's serial port
// manager (the firmware 5/6/7 framing or the RM3200D's, acknowledged byte by byte).
//
// Threads. The remote has a message thread of its own. The TCP client's hooks run on the
// client's threads and never take the remote's lock (switching off holds it while it waits for
// those threads): they only post what happened (bytes, a new connection, a loss) to the remote's
// queue, stamped with the turn-on they belong to, and all reading, handling and the initial
// state happen there, in order. The serial port announces its bytes as MSG_COMPORT_DATA to the
// same queue. Actions and scripts send from their own threads through the sending operations,
// which take the update lock and queue the bytes for the client's write thread or the port's
// thread, so nothing waits on the line.
//
// Every logic address is looked up in a table built when the settings or the channel list
// change: a logic message never walks the players and cart players.
#include "app/factory/module_registry.h"
#include "remote/base/base_remote.h"
#include "remote/dhd/dhd_protocol.h"
#include "remote/dhd/dhd_types.h"

#include <QtCore/QUuid>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class TSimpleBufferedAsyncTCPClient;
class ICartwallControl;

inline constexpr QUuid IID_IDHDRemote{0x01AF8DBD, 0xF2CA, 0x4C14, 0xB8, 0x2C, 0xE8, 0x6D, 0x47, 0x3F, 0xDD, 0xA5};

class IDHDRemote : public virtual IRemote {
public:
    virtual DHDTypes::TDHDConsoleType GetConsoleType() = 0;
    virtual void SetConsoleType(DHDTypes::TDHDConsoleType iValue) = 0;
    virtual DHDTypes::TCommunicationMode GetCommunicationMode() = 0;
    virtual void SetCommunicationMode(DHDTypes::TCommunicationMode iValue) = 0;
    virtual QString GetSerialPort() = 0;
    virtual void SetSerialPort(const QString& iValue) = 0;
    virtual QString GetHostname() = 0;
    virtual void SetHostname(const QString& iValue) = 0;
    virtual int GetTCPPort() = 0;
    virtual void SetTCPPort(int iValue) = 0;
    virtual DHDTypes::TDHDLevelNotification GetLevelNotification() = 0;
    virtual void SetLevelNotification(DHDTypes::TDHDLevelNotification iValue) = 0;
    // The remote's own maps (shared, not copied): name/value lists from the console's
    // configuration tool.
    virtual Ref<IConfigValues> GetToolboxLogicIDs() = 0;
    virtual Ref<IConfigValues> GetToolboxAudioIDs() = 0;
    virtual Ref<IConfigValues> GetToolboxFaderChannels() = 0;
    // A copy under the read lock.
    virtual TDHDRemoteConfigData GetConfigData() = 0;
    // Takes the record over and marks the remote changed (bit 1) when it differs.
    virtual void SetConfigData(const TDHDRemoteConfigData& iValue) = 0;
    // A new copy of the values the console window keeps.
    virtual Ref<IConfigValues> GetConsoleConfig() = 0;
    virtual void SetConsoleConfig(IConfigValues* iValue) = 0;

    // Sending. A failure while sending is logged ("DHD: Cannot send packet: ..."), never
    // raised; operations the RM3200D does not know raise EDHDError "Unsupported command" on
    // that console and send nothing.
    virtual void SendPacket(std::uint32_t iID, const QByteArray& iData) = 0;
    // The first iLength of the eight bytes (none when <= 0, all when > 7).
    virtual void SendPacketRaw(std::uint32_t iID, int iLength, std::uint8_t iData0, std::uint8_t iData1,
                               std::uint8_t iData2, std::uint8_t iData3, std::uint8_t iData4, std::uint8_t iData5,
                               std::uint8_t iData6, std::uint8_t iData7) = 0;
    virtual void SetMonitorChannel(std::uint8_t iNumber, std::uint16_t iLeft, std::uint16_t iRight) = 0;
    virtual void SetPFL(std::uint16_t iChannel, bool iValue, bool iAutoMute) = 0;
    virtual void SetAllPFLOff() = 0;
    virtual void SetFaderOn(std::uint16_t iChannel, bool iValue) = 0;
    virtual void SetFaderLevel(std::uint16_t iFader, std::int16_t iValue) = 0;
    virtual void SetLogic(std::uint16_t iAddress, bool iValue) = 0;
    virtual void RequestLogic(std::uint16_t iAddress) = 0;
    virtual void SetChannelInputNumber(std::uint16_t iFader, std::uint16_t iChannel) = 0;
    virtual void SetOutputRouting(std::uint32_t iOutput, std::uint32_t iInput) = 0;
    virtual void SetChannelDisplay(std::uint16_t iChannel, const QString& iText) = 0;
    virtual void ResetChannelDisplay(std::uint16_t iChannel) = 0;
    virtual void RequestChannelInputNumber(std::uint16_t iFader) = 0;
    virtual void RequestFaderOn(std::uint16_t iFader) = 0;
    virtual void RequestFaderLevel(std::uint16_t iFader) = 0;

    // The channel list parsed anew from the Toolbox fader channels.
    virtual TDHDChannelInfoArray GetChannels() = 0;
    // False when no state is kept for that channel number.
    virtual bool TryGetChannelState(int iChannel, TDHDChannelState& oState) = 0;
};

// The Toolbox channel map as channel infos: names "0x0012", values "Name;0x0101;0x0102;0x0034"
// (fader-start logic, PFL logic, input audio ID; the name may hold ";").
TDHDChannelInfoArray DHDParseChannelList(IStrings* iConfig);

class TDHDRemote : public TBaseRemote, public virtual IDHDRemote {
    SENDALON_CLASS(TDHDRemote, TBaseRemote)
public:
    // "DHD" (also read as "RM4200D"), category "DHD", an own message thread; observes the
    // playout.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDHDRemote>& f);
    explicit TDHDRemote(IInstanceData* iInstance);

    DHDTypes::TDHDConsoleType GetConsoleType() override;
    void SetConsoleType(DHDTypes::TDHDConsoleType iValue) override;
    DHDTypes::TCommunicationMode GetCommunicationMode() override { return ReadField(fCommunicationMode); }
    void SetCommunicationMode(DHDTypes::TCommunicationMode iValue) override { WriteFieldDefault(fCommunicationMode, iValue); }
    QString GetSerialPort() override { return ReadField(fSerialPort); }
    void SetSerialPort(const QString& iValue) override { WriteFieldDefault(fSerialPort, iValue); }
    QString GetHostname() override { return ReadField(fHostname); }
    void SetHostname(const QString& iValue) override { WriteFieldDefault(fHostname, iValue); }
    int GetTCPPort() override { return ReadField(fTCPPort); }
    void SetTCPPort(int iValue) override { WriteFieldDefault(fTCPPort, std::int32_t(iValue)); }
    DHDTypes::TDHDLevelNotification GetLevelNotification() override { return ReadField(fLevelNotification); }
    void SetLevelNotification(DHDTypes::TDHDLevelNotification iValue) override
    {
        WriteFieldDefault(fLevelNotification, iValue);
    }
    Ref<IConfigValues> GetToolboxLogicIDs() override { return fToolboxLogicIDs; }
    Ref<IConfigValues> GetToolboxAudioIDs() override { return fToolboxAudioIDs; }
    Ref<IConfigValues> GetToolboxFaderChannels() override { return fToolboxFaderChannels; }
    TDHDRemoteConfigData GetConfigData() override;
    void SetConfigData(const TDHDRemoteConfigData& iValue) override;
    Ref<IConfigValues> GetConsoleConfig() override;
    void SetConsoleConfig(IConfigValues* iValue) override;

    void SendPacket(std::uint32_t iID, const QByteArray& iData) override;
    void SendPacketRaw(std::uint32_t iID, int iLength, std::uint8_t iData0, std::uint8_t iData1, std::uint8_t iData2,
                       std::uint8_t iData3, std::uint8_t iData4, std::uint8_t iData5, std::uint8_t iData6,
                       std::uint8_t iData7) override;
    void SetMonitorChannel(std::uint8_t iNumber, std::uint16_t iLeft, std::uint16_t iRight) override;
    void SetPFL(std::uint16_t iChannel, bool iValue, bool iAutoMute) override;
    void SetAllPFLOff() override;
    void SetFaderOn(std::uint16_t iChannel, bool iValue) override;
    void SetFaderLevel(std::uint16_t iFader, std::int16_t iValue) override;
    void SetLogic(std::uint16_t iAddress, bool iValue) override;
    void RequestLogic(std::uint16_t iAddress) override;
    void SetChannelInputNumber(std::uint16_t iFader, std::uint16_t iChannel) override;
    void SetOutputRouting(std::uint32_t iOutput, std::uint32_t iInput) override;
    void SetChannelDisplay(std::uint16_t iChannel, const QString& iText) override;
    void ResetChannelDisplay(std::uint16_t iChannel) override;
    void RequestChannelInputNumber(std::uint16_t iFader) override;
    void RequestFaderOn(std::uint16_t iFader) override;
    void RequestFaderLevel(std::uint16_t iFader) override;
    TDHDChannelInfoArray GetChannels() override;
    bool TryGetChannelState(int iChannel, TDHDChannelState& oState) override;

    // Whether the TCP client holds a live connection (tests, the console window). Any thread.
    bool IsConnected() const;

protected:
    ~TDHDRemote() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void DoTurnOn() override;
    void DoTurnOff() override;
    void GlobalStateChanged(TRemoteGlobalState iState, bool iValue) override;
    void PlayerStateChanged(int iPlaylist, int iPlayer, TPlayerState iOldState, TPlayerState iNewState,
                            TPlayerState iCurrentState, IPlaylistItem* iItem, bool iAfterEOFWarning) override;
    void PlayerPFLChanged(int iPlaylist, int iPlayer, bool iOn) override;
    void CartwallOnAirModeChanged(TCartwallOnAirMode iOldMode, TCartwallOnAirMode iNewMode) override;
    void CartPlayerStateChanged(int iPlayer, TPlayerState iOldState, TPlayerState iNewState) override;

private:
    // What a logic address drives, in the order the console's message is handled.
    struct TLogicTarget {
        enum TKind : std::uint8_t {
            tkPlayerStart, tkPlayerPFL, tkCartwallStart, tkCartwallPFL, tkCartPlayer, tkVT, tkGlobalState,
            tkChannelOn, tkChannelPFL
        };
        TKind Kind;
        int A = 0;  // playlist, cart player, VT channel, global state or channel number
        int B = 0;  // player
    };
    struct TPlayerInfo {
        bool StartLogicState = false;
        bool PFLLogicState = false;
        DHDTypes::TDHDPlayerState LastDHDState = DHDTypes::psIdle;
    };
    struct TCartwallInfo {
        bool StartLogicState = false;
        bool PFLLogicState = false;
    };

    // Under the update lock.
    void RebuildLogicTable();
    void SendInitialState();
    // iAll: every cart player's state logics, changed or not (a new connection).
    void UpdateCartPlayerStates(bool iAll = false);
    void HandleDHDMessage(const TDHDMessage& iMessage);
    void HandleLogic(int iAddress, bool iOn);
    void HandleLevelReport(const TDHDLevelReport& iReport);
    void HandleTCPEvent(const TMessageRec& iMessage);
    void HandleSerialData(const QByteArray& iBytes);
    void OpenSerialPort();
    void ReleaseSerialPort();
    // Encodes and writes without taking the lock; failures are logged.
    void TransmitPacket(const TDHDMessage& iMessage);
    void Transmit(const std::vector<TDHDMessage>& iMessages);
    // One step of the remote's own reactions: a step the console does not support is skipped
    // with a warning, so the steps after it still run.
    template <class F>
    void OwnStep(const char* iWhat, F&& iStep);
    QString VTCommandPrefix(int iStartLogic) const;
    // 4096 + FaderChannel, else Fader - 1, else -1. The channel goes first, unlike in the
    // channel actions, which give a fixed fader the lead.
    static int FaderAddress(int iFaderChannel, int iFader);
    void PostToSelf(int iKind, const QByteArray& iData = {});
    void LogText(TLogCategory iCategory, const QString& iText);

    // Persistent.
    DHDTypes::TDHDConsoleType fConsoleType = DHDTypes::ctFirmware7;
    DHDTypes::TCommunicationMode fCommunicationMode = DHDTypes::cmTCP;
    QString fSerialPort;
    QString fHostname;
    std::int32_t fTCPPort = 2008;
    DHDTypes::TDHDLevelNotification fLevelNotification = DHDTypes::lnNone;
    Ref<IConfigValues> fToolboxLogicIDs;
    Ref<IConfigValues> fToolboxAudioIDs;
    Ref<IConfigValues> fToolboxFaderChannels;
    TDHDRemoteConfigData fConfigData;
    Ref<IConfigValues> fConsoleConfig;

    // Run time, under the update lock.
    TDHDChannelInfoArray fChannels;
    std::map<int, std::pair<TDHDChannelInfo, TDHDChannelState>> fChannelStates;
    std::vector<std::vector<TLogicTarget>> fLogicTable;  // by address 0..4095
    TPlayerConfigArray<TPlayerInfo> fPlayerInfo{};
    TCartwallInfo fCartwallInfo;
    std::vector<DHDTypes::TDHDPlayerState> fCartPlayerLastState;  // by cart player 1..1024
    Ref<ICartwallControl> fCartwallControl;
    TDHDTCPPacketReader fTCPReader;
    Ref<IComPort> fComPort;  // the open serial port in serial mode
    TDHDSerialFrameReader fSerialReader;
    TDHDRM3200DFrameReader fRM3200DReader;

    std::unique_ptr<TSimpleBufferedAsyncTCPClient> fTCPClient;
    // Counts turn-ons; what the client's hooks post carries it, so that nothing of an earlier
    // turn-on is read after the next one.
    std::atomic<int> fSession{0};
    std::atomic<bool> fTCPActive{false};
};

// Registers the DHD remote with the factory.
class TDHDModule : public TModule {
    SENDALON_CLASS(TDHDModule, TModule)
public:
    // "DHD", "DHD remote control".
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TDHDModule() override = default;
};
