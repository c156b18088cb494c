#pragma once
// The remotes of the SAS consoles: the console's faders, PFL keys and GPI inputs drive players,
// the cartwall and voice tracking, and the remote reports players' PFL and the cartwall's on-air
// mode back; actions and scripts set fader levels, input gains, PFL, GPI outputs and the
// fader-start and fader-ready lamps by source name. TBaseSASRemote decides everything said in
// the byte protocol (sas_protocol.h); TSerialSASRemote and TIPSASRemote only move the bytes.
//
// The console names its inputs by eight-character source names. At the start of each dialogue
// the remote asks where every configured source sits, and the console answers with the fader of
// each; from then on it reports the faders' states by fader number.
//
// Threads. The remote has a message thread of its own, and everything the console says is
// parsed and handled there, in order, under the remote's lock: the serial port announces its
// bytes as MSG_COMPORT_DATA to that queue, and the TCP client's hooks (on the client's threads)
// only post what happened to it (bytes, a new connection, a loss), stamped with the turn-on
// they belong to; they never take the remote's lock, which switching off holds while it waits
// for the client's threads. The keep-alive and the voice-tracking level polling are delayed
// messages on the same queue. Commands for the playout go through ExecuteCommand; nothing runs
// on a read thread. Actions and scripts send from their own threads through the operations,
// which take the remote's lock and hand the bytes to the port's or the client's write thread.
#include "app/factory/module_registry.h"
#include "remote/base/base_remote.h"
#include "remote/sas/sas_protocol.h"
#include "remote/sas/sas_types.h"

#include <QtCore/QUuid>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>

class TSimpleBufferedAsyncTCPClient;

inline constexpr QUuid IID_ISASRemote{0x4D68E450, 0x4D2D, 0x4159, 0x99, 0x9F, 0xB1, 0x97, 0xB4, 0xB0, 0x45, 0xFB};
inline constexpr QUuid IID_ISerialSASRemote{0x5AFDB5EA, 0x3A10, 0x44D3, 0xBD, 0x85, 0xCF, 0x19, 0x6B, 0xE1, 0x4F, 0xF0};
inline constexpr QUuid IID_IIPSASRemote{0x9ED31702, 0xB9B4, 0x4EFE, 0xA4, 0xD9, 0xA6, 0x41, 0x89, 0xF7, 0x03, 0xC4};

// The TCP remote's port until another is configured.
inline constexpr int SAS_DEFAULT_TCP_PORT = 18512;
// The TCP remote asks for the console's status this often while connected.
inline constexpr int SAS_KEEPALIVE_MS = 10000;
// How often the voice-tracking sources' levels are asked while voice tracking runs.
inline constexpr int SAS_VT_POLL_MS = 100;

// Every operation that names a source raises ESASError "SAS: Unknown source: "<name>"" when the
// console has not reported the source on a fader, and passes on the transport's failure to send
// ("SAS: Not connected" on TCP).
class ISASRemote : public virtual IRemote {
public:
    // A copy under the read lock.
    virtual TSASRemoteConfigData GetConfigData() = 0;
    // Takes the record over and marks the remote changed when it differs.
    virtual void SetConfigData(const TSASRemoteConfigData& iValue) = 0;
    // One frame with any code and data.
    virtual void SendCommand(std::uint16_t iCommand, const QByteArray& iData) = 0;
    // The source's fader; 0 when it has none (no exception).
    virtual std::uint8_t GetFader(const QString& iSourceName) = 0;
    // Sorted, each once: the players' sources, the cartwall and voice-tracking sources, the others.
    virtual QStringList GetAllSources() = 0;
    virtual void SetFaderInputGain(const QString& iSourceName, std::int8_t iLevel) = 0;
    // iFadeTime in units of 40 ms; the console takes one byte, so more than 255 goes out as 255.
    virtual void SetFaderLevel(const QString& iSourceName, std::int8_t iLevel, std::uint16_t iFadeTime) = 0;
    virtual void SetPrelisten1On(const QString& iSourceName) = 0;
    virtual void SetPrelisten1Off(const QString& iSourceName) = 0;
    // GPI output 1..64 (ERangeError otherwise).
    virtual void SetGPI(int iNumber, std::uint8_t iValue) = 0;
    virtual void SetFaderStart(const QString& iSourceName, std::uint8_t iStatus) = 0;
    virtual void SetFaderReady(const QString& iSourceName) = 0;
    virtual void ResetFaderReady(const QString& iSourceName) = 0;
    virtual void FetchFaderStatus(const QString& iSourceName) = 0;
    virtual std::uint8_t GetFaderStatus(const QString& iSourceName) = 0;
    virtual void FetchFaderLevel(const QString& iSourceName) = 0;
    virtual std::int8_t GetFaderLevel(const QString& iSourceName) = 0;
};

class ISerialSASRemote : public virtual ISASRemote {
public:
    virtual QString GetPort() = 0;
    virtual void SetPort(const QString& iValue) = 0;
};

class IIPSASRemote : public virtual ISASRemote {
public:
    virtual QString GetHost() = 0;
    virtual void SetHost(const QString& iValue) = 0;
    virtual int GetPort() = 0;
    virtual void SetPort(int iValue) = 0;
};

SENDALON_EXCEPTION(ESASError, Exception);

// What the remote knows of one console fader.
struct TSASFaderInfo {
    QString SourceName;
    std::uint8_t Status = 0;  // 2: open
    std::int8_t Level = 0;
    std::int8_t ManualLevel = 0;
    int LevelSum = 0;  // kept when the record is cleared
    std::int8_t InputGain = 0;
    bool PFL = false;

    void Clear();
};

class TBaseSASRemote : public TBaseRemote, public virtual ISASRemote {
    SENDALON_CLASS(TBaseSASRemote, TBaseRemote)
public:
    // Category "Lawo/Studer", an own message thread; observes the playout.
    static void DeclareClass(TClassDecl& c);
    explicit TBaseSASRemote(IInstanceData* iInstance);

    TSASRemoteConfigData GetConfigData() override;
    void SetConfigData(const TSASRemoteConfigData& iValue) override;
    void SendCommand(std::uint16_t iCommand, const QByteArray& iData) override;
    std::uint8_t GetFader(const QString& iSourceName) override;
    QStringList GetAllSources() override;
    void SetFaderInputGain(const QString& iSourceName, std::int8_t iLevel) override;
    void SetFaderLevel(const QString& iSourceName, std::int8_t iLevel, std::uint16_t iFadeTime) override;
    void SetPrelisten1On(const QString& iSourceName) override;
    void SetPrelisten1Off(const QString& iSourceName) override;
    void SetGPI(int iNumber, std::uint8_t iValue) override;
    void SetFaderStart(const QString& iSourceName, std::uint8_t iStatus) override;
    void SetFaderReady(const QString& iSourceName) override;
    void ResetFaderReady(const QString& iSourceName) override;
    void FetchFaderStatus(const QString& iSourceName) override;
    std::uint8_t GetFaderStatus(const QString& iSourceName) override;
    void FetchFaderLevel(const QString& iSourceName) override;
    std::int8_t GetFaderLevel(const QString& iSourceName) override;

    // A copy of one fader's record (tests). Any thread.
    TSASFaderInfo GetFaderInfo(int iFader);

protected:
    ~TBaseSASRemote() override;

    void HandleMessage(const TMessageRec& iMessage) override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void GlobalStateChanged(TRemoteGlobalState iState, bool iValue) override;
    void PlayerPFLChanged(int iPlaylist, int iPlayer, bool iOn) override;
    void CartwallOnAirModeChanged(TCartwallOnAirMode iOldMode, TCartwallOnAirMode iNewMode) override;

    // Writes one frame's bytes to the line; raises when it cannot.
    virtual void SendData(const QByteArray& iData) = 0;

    // For the transports, under the remote's lock.
    void DataReceived(const QByteArray& iData);
    // SAS_RESET, the fader state cleared, then every source of GetAllSources selected.
    void InitializeConsole();
    void SendReset();
    void ClearFaderState();
    void ClearInput() { fReader.Clear(); }
    void LogText(TLogCategory iCategory, const QString& iText);
    // Tells the observers (MSG_SAS_SEND), then writes the frame.
    void SendFrame(std::uint16_t iCode, const QByteArray& iData);

private:
    void SelectSource(const QString& iName);
    // The fader of the source; ESASError when it has none.
    std::uint8_t FaderOf(const QString& iSourceName);
    void HandleCommand(const TSASFrame& iFrame);
    void HandleFaderStatus(int iFader, std::uint8_t iStatus);
    void HandlePFL(int iFader, bool iOn);
    void LevelUpdate(int iFader);
    void PollVTLevels();
    // Playlist and player (from 0) whose configured source is iName: the first player of the
    // last playlist that has one.
    std::optional<std::pair<int, int>> FindPlayer(const QString& iName) const;
    // Whether a fader's source is the configured source iSource; an unset source is nobody's.
    bool IsSource(const QString& iName, SASTypes::TSASConfigurableSource iSource) const;

    TSASRemoteConfigData fConfigData;
    TSASFrameReader fReader;
    std::array<TSASFaderInfo, 256> fFaderInfo{};
    std::map<QString, std::uint8_t> fActiveSources;
    bool fVTPolling = false;
};

class TSerialSASRemote : public TBaseSASRemote, public virtual ISerialSASRemote {
    SENDALON_CLASS(TSerialSASRemote, TBaseSASRemote)
public:
    // "SerialSAS", "SAS (serial port)".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TSerialSASRemote>& f);
    using TBaseSASRemote::TBaseSASRemote;

    QString GetPort() override { return ReadField(fPort); }
    void SetPort(const QString& iValue) override { WriteFieldDefault(fPort, iValue); }

protected:
    ~TSerialSASRemote() override = default;
    void HandleMessage(const TMessageRec& iMessage) override;
    void DoTurnOn() override;
    void DoTurnOff() override;
    // ESASError "SAS: Serial port is not open" while the remote has no port.
    void SendData(const QByteArray& iData) override;

private:
    QString fPort;
    Ref<IComPort> fComPort;
};

class TIPSASRemote : public TBaseSASRemote, public virtual IIPSASRemote {
    SENDALON_CLASS(TIPSASRemote, TBaseSASRemote)
public:
    // "IPSAS", "SAS (TCP/IP)".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TIPSASRemote>& f);
    explicit TIPSASRemote(IInstanceData* iInstance);

    QString GetHost() override { return ReadField(fHost); }
    void SetHost(const QString& iValue) override { WriteFieldDefault(fHost, iValue); }
    int GetPort() override { return ReadField(fPort); }
    void SetPort(int iValue) override { WriteFieldDefault(fPort, std::int32_t(iValue)); }

    // Whether the client holds a live connection (tests). Any thread.
    bool IsConnected() const;

protected:
    ~TIPSASRemote() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    // A port outside 0..65535 raises ERangeError.
    void DoSetConfig(IConfigValues* iConfig) override;
    void DoTurnOn() override;
    void DoTurnOff() override;
    // ESASError "SAS: Not connected" while there is no connection.
    void SendData(const QByteArray& iData) override;

private:
    void PostToSelf(int iKind, const QByteArray& iData = {});
    void HandleTCPEvent(const TMessageRec& iMessage);
    void ScheduleKeepAlive();

    QString fHost;
    std::int32_t fPort = SAS_DEFAULT_TCP_PORT;
    std::unique_ptr<TSimpleBufferedAsyncTCPClient> fTCPClient;
    // Counts turn-ons; what the client's hooks post carries it, so that nothing of an earlier
    // turn-on is read after the next one.
    std::atomic<int> fSession{0};
    std::atomic<bool> fTCPActive{false};
    // Counts connections of this turn-on: a keep-alive belongs to the connection that set it up.
    int fConnection = 0;
    bool fConnected = false;
};

// Registers the SAS remotes, the actions and the family's two script plug-ins.
class TSASModule : public TModule {
    SENDALON_CLASS(TSASModule, TModule)
public:
    // "SAS", "SAS/Monitora remote control".
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TSASModule() override = default;
};
