#pragma once
// The remote of the D-MAX console on a serial port of the instance's serial port manager. The
// console reports which input channel sits on each of its twelve faders, the faders' volumes and
// its GO, PFL, NEXT and OPT keys; the remote runs the command the user configured for the key of
// that input channel (OPT keys by their own number) going on or off, and a fader's volume
// command with the value filled in ("$VALUE", "$DB"). A fader's GO starts its channel only while
// the fader is open (volume above 0), and opening or closing a fader whose GO is on starts or
// stops it. Scripts set the console's GO lamps and PFL; the remote does not follow the playout.
//
// Threads. What the port receives reaches the remote's own message thread as MSG_COMPORT_DATA
// (the base's observer); framing, the console's picture and the commands run there under the
// remote's lock, and the commands go out through ExecuteCommand. Scripts call in from their own threads under
// the same lock; sends go to the port's own thread.
#include "app/factory/module_registry.h"
#include "remote/dmax/dmax_protocol.h"
#include "remote/serial/serial_remote.h"

#include <QtCore/QUuid>

#include <array>
#include <cstdint>

inline constexpr QUuid IID_IDMAXRemote {0xB1DDD645, 0xC627, 0x410A, 0x96, 0x82, 0x32, 0x10, 0x1C, 0xB6, 0xDB, 0x5E};

class IDMAXRemote : public virtual IBaseComPortRemote {
public:
    // The command run when iKey of input channel iChannel goes on (iStatus) or off; channels
    // 1..32 are stored, the others kept while the program runs.
    virtual QString GetCommand(DMAXTypes::TDMAXKey iKey, std::uint8_t iChannel, bool iStatus) = 0;
    virtual void SetCommand(DMAXTypes::TDMAXKey iKey, std::uint8_t iChannel, bool iStatus, const QString& iValue) = 0;
    // The command run on each volume report of a fader carrying iChannel.
    virtual QString GetVolumeCommand(std::uint8_t iChannel) = 0;
    virtual void SetVolumeCommand(std::uint8_t iChannel, const QString& iValue) = 0;
    // The input channel the console last routed to fader 1..12 (0 before it said); another
    // fader raises ERangeError.
    virtual std::uint8_t GetChannelOfFader(std::uint8_t iFader) = 0;
    // The lowest fader routed to iChannel, 0 when none is.
    virtual std::uint8_t GetFaderOfChannel(std::uint8_t iChannel) = 0;
    // Sets fader 1..12's GO lamp and sends all twelve (another fader raises ERangeError).
    virtual void SetGoStatus(std::uint8_t iFader, bool iStatus) = 0;
    // PFL on fader 1..12 alone; 0 switches PFL off; above 12 sends nothing.
    virtual void SetPFL(std::uint8_t iFader) = 0;
};

class TDMAXRemote : public TBaseComPortRemote, public virtual IDMAXRemote {
    SENDALON_CLASS(TDMAXRemote, TBaseComPortRemote)
public:
    // "DMAX", category "Barth", "Barth D.MAX Serial Interface".
    static void DeclareClass(TClassDecl& c);
    explicit TDMAXRemote(IInstanceData* iInstance);

    QString GetCommand(DMAXTypes::TDMAXKey iKey, std::uint8_t iChannel, bool iStatus) override;
    void SetCommand(DMAXTypes::TDMAXKey iKey, std::uint8_t iChannel, bool iStatus, const QString& iValue) override;
    QString GetVolumeCommand(std::uint8_t iChannel) override;
    void SetVolumeCommand(std::uint8_t iChannel, const QString& iValue) override;
    std::uint8_t GetChannelOfFader(std::uint8_t iFader) override;
    std::uint8_t GetFaderOfChannel(std::uint8_t iChannel) override;
    void SetGoStatus(std::uint8_t iFader, bool iStatus) override;
    void SetPFL(std::uint8_t iFader) override;

protected:
    ~TDMAXRemote() override;

    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    // Opens the port, then asks for every fader's name and level (10 ms apart).
    void DoTurnOn() override;
    void DoDataReceived(const QByteArray& iData) override;

private:
    static constexpr int kChannels = 256;
    static constexpr int kKeys = 4;

    void HandleEvent(const TDMAXEvent& iEvent);
    void GoChanged(std::uint16_t iMask);
    void VolumeChanged(int iFader, int iVolume);
    void KeysChanged(DMAXTypes::TDMAXKey iKey, std::array<bool, DMAX_FADER_COUNT + 1>& ioStates, std::uint16_t iMask);
    void OPTChanged(std::uint16_t iMask);
    void RunFaderCommand(int iFader, bool iOn);
    void Send(const QByteArray& iFrame);
    void LogText(TLogCategory iCategory, const QString& iText);

    // Under the object's lock.
    std::array<std::array<std::array<QString, 2>, kChannels>, kKeys> fCommands {};  // [key][channel][on]
    std::array<QString, kChannels> fVolumeCommands {};
    // The console's picture, by fader 1..12 (OPT keys 1..32); kept across turning off and on.
    std::array<std::uint8_t, DMAX_FADER_COUNT + 1> fInputRouter {};
    std::array<int, DMAX_FADER_COUNT + 1> fVolume {};
    std::array<bool, DMAX_FADER_COUNT + 1> fGoStatus {};
    std::array<bool, DMAX_FADER_COUNT + 1> fPFLStatus {};
    std::array<bool, DMAX_FADER_COUNT + 1> fNextStatus {};
    std::array<bool, DMAX_OPT_COUNT + 1> fOPTStatus {};
    TDMAXFrameReader fReader;
};

// "DMAX": the D-MAX remote and its script plug-in.
class TDMAXModule : public TModule {
    SENDALON_CLASS(TDMAXModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TDMAXModule() override = default;
};
