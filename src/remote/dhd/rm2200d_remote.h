#pragma once
// The remote of the DHD RM2200D console, which reports its faders and buttons in small packets
// over TCP (port 2200): a fader's start and PFL bits start, stop and pre-listen the players, the
// cartwall and voice tracking that sit on that fader, either by a fixed fader number or by the
// audio source the console last assigned to it; a button runs its configured commands and fires
// the cart players started by it. The remote sends nothing by itself; scripts send raw packets.
//
// A packet on the wire: 0xFD, the length, the bytes. The length and every byte of 240 or more go
// as 0xF8 and (value - 240).
//
// Threads. The TCP client's hooks run on its threads and never take the remote's lock (switching
// off holds it while it waits for them): they only post what happened (bytes, a new connection,
// a loss) to the remote's own message thread, stamped with the turn-on they belong to. Framing,
// the settings and the fader states are read and written there alone, under the remote's lock.
// Each packet is looked up in tables built when the settings load: no packet walks the players.
#include "app/factory/module_registry.h"
#include "remote/dhd/dhd_types.h"
#include "remote/tcp/network_client_remote.h"

#include <QtCore/QByteArray>
#include <QtCore/QUuid>

#include <array>
#include <atomic>
#include <map>
#include <vector>

inline constexpr QUuid IID_IRM2200DRemote {0xF95B5B02, 0x2870, 0x4E85, 0xAF, 0x85, 0x0A, 0xC5, 0x25, 0x2C, 0x01, 0x35};

class IRM2200DRemote : public virtual ITCPRemote {
public:
    // A copy under the read lock.
    virtual TRM2200DRemoteConfigData GetConfigData() = 0;
    // Takes the record over and marks the remote changed (bit 1) when it differs.
    virtual void SetConfigData(const TRM2200DRemoteConfigData& iValue) = 0;
    // The packet's bytes (command first), framed and queued for the client's write thread.
    virtual void SendPacket(const QByteArray& iData) = 0;
};

// The packet as it goes on the wire.
QByteArray RM2200DEncodePacket(const QByteArray& iData);

// One packet read from the wire, or what was dropped instead.
struct TRM2200DReceived {
    bool Ok = false;
    QByteArray Packet;  // the unescaped bytes (command first); empty for a length of 0
    QString Error;  // when not Ok
    QByteArray Raw;  // the bytes as they arrived, for the log
};

// Reads packets from a byte stream however it is cut. A byte outside a packet is dropped; an
// escape followed by 16 or more, or a byte of 240 or more that is not escaped, drops the packet
// that holds it, and when that byte is 0xFD a new packet starts with it (a packet cut short by
// the next one loses only itself).
class TRM2200DPacketReader {
public:
    std::vector<TRM2200DReceived> Feed(const QByteArray& iBytes);
    void Clear();

private:
    enum TState { rsIdle, rsLength, rsData };
    // Drops the packet at iByte, which broke it.
    void FailAt(std::vector<TRM2200DReceived>& ioOut, char iByte, const QString& iError);
    void FlushStray(std::vector<TRM2200DReceived>& ioOut);

    TState fState = rsIdle;
    bool fEscape = false;
    int fLength = 0;
    QByteArray fPacket;
    QByteArray fRaw;
    QByteArray fStray;
};

class TRM2200DRemote : public TBaseBufferedAsyncSimpleTCPClientRemote, public virtual IRM2200DRemote {
    SENDALON_CLASS(TRM2200DRemote, TBaseBufferedAsyncSimpleTCPClientRemote)
public:
    // Status bits of a fader.
    static constexpr std::uint16_t kStartBit = 0x4000;
    static constexpr std::uint16_t kPFLBit = 0x1000;
    static constexpr int kFaderCount = 16;

    // "RM2200D", category "DHD", "DHD RM2200D", an own message thread; observes the playout.
    static void DeclareClass(TClassDecl& c);
    explicit TRM2200DRemote(IInstanceData* iInstance);

    TRM2200DRemoteConfigData GetConfigData() override;
    void SetConfigData(const TRM2200DRemoteConfigData& iValue) override;
    void SendPacket(const QByteArray& iData) override;

protected:
    ~TRM2200DRemote() override;

    // The console's port, 2200, unless the section says otherwise.
    void AfterConstruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void DoTurnOn() override;
    void DoTurnOff() override;

    // On the client's threads: posted to the queue, nothing else.
    void DoNewConnection() override;
    void DoDisconnect() override;
    void DoData(const QByteArray& iData) override;

private:
    struct TFaderState {
        int AudioID = 0;
        std::uint16_t Status = 0;
    };
    // A target of a fader, in the order a status report drives them: players by playlist and
    // player, then the cartwall, then the voice-tracking channels.
    static constexpr int kCartwallTarget = CONSOLE_PLAYLIST_COUNT * CONSOLE_PLAYER_COUNT;
    static constexpr int kVTTarget = kCartwallTarget + 1;

    // Under the update lock.
    void RebuildTables();
    void HandleTCPEvent(const TMessageRec& iMessage);
    void HandlePacket(const QByteArray& iPacket);
    void HandleFaderStatus(int iFader, std::uint16_t iStatus);
    void HandleButton(int iButton, bool iPressed);
    void PostToSelf(int iKind, const QByteArray& iData = {});
    void LogText(TLogCategory iCategory, const QString& iText);

    TRM2200DRemoteConfigData fConfigData;

    // Run time, under the update lock.
    std::array<TFaderState, kFaderCount + 1> fFaderState {};  // by fader 1..16
    std::array<std::vector<int>, kFaderCount + 1> fFaderTargets {};  // targets with that fixed fader
    std::map<int, std::vector<int>> fAudioTargets;  // targets by audio source ID
    std::array<std::vector<int>, MAX_RM2200D_BUTTON + 1> fButtonCartPlayers {};  // by button
    TPlayerConfigArray<bool> fNoVT {};  // players that share a fader or source with voice tracking
    TRM2200DPacketReader fReader;

    // Counts turn-ons; what the client's hooks post carries it, so that nothing of an earlier
    // turn-on is read after the next one.
    std::atomic<int> fSession {0};
    std::atomic<bool> fTCPActive {false};
};
