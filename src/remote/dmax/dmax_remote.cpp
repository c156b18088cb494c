/*
 * Turns what the console reports over the serial line into the commands configured for it, and
 * sends GO lamp and PFL frames back. Received bytes pass through the frame reader and the decoder
 * to HandleEvent, which compares each report with the state kept from earlier ones and runs
 * commands for the differences. Fader, PFL, NEXT and volume commands are looked up by the input
 * channel last routed to the fader, so a routing report changes what later key reports do. OPT
 * commands go by key number instead.
 */
#include "remote/dmax/dmax_remote.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "remote/scripting/dmax_script_plugin.h"

#include <chrono>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace DMAXTypes;

namespace {

// Throws rather than clamps: faders count from 1, so 0 and 13 are refused and 12 passes.
void CheckFader(int iFader)
{
    if (iFader < 1 || iFader > DMAX_FADER_COUNT)
        throw ERangeError(u"D.MAX fader %1 out of range (1..%2)"_s.arg(iFader).arg(DMAX_FADER_COUNT));
}

// Bit n-1 stands for number n: a mask of 0x0005 is true for 1 and 3. Numbers start at 1, as 0
// would shift by -1.
bool Bit(std::uint16_t iMask, int iNumber) { return iNumber <= 16 && (iMask >> (iNumber - 1)) & 1; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDMAXRemote

void TDMAXRemote::DeclareClass(TClassDecl& c)
{
    // A message thread of its own: turning on holds the remote's lock through its queries, and
    // what arrives meanwhile waits there rather than on a dispatcher other objects share.
    c.ID("DMAX").Category("Barth").Description("Barth D.MAX Serial Interface").Queue(mqtThread);
}

TDMAXRemote::TDMAXRemote(IInstanceData* iInstance) : TBaseComPortRemote(iInstance) {}

TDMAXRemote::~TDMAXRemote() = default;

QString TDMAXRemote::GetCommand(TDMAXKey iKey, std::uint8_t iChannel, bool iStatus)
{
    TReadScope read(*this);
    return fCommands[std::size_t(iKey)][iChannel][iStatus ? 1 : 0];
}

void TDMAXRemote::SetCommand(TDMAXKey iKey, std::uint8_t iChannel, bool iStatus, const QString& iValue)
{
    // Looked up at each report: a running remote goes on without a restart.
    WriteField(fCommands[std::size_t(iKey)][iChannel][iStatus ? 1 : 0], iValue, 1u);
}

QString TDMAXRemote::GetVolumeCommand(std::uint8_t iChannel)
{
    TReadScope read(*this);
    return fVolumeCommands[iChannel];
}

void TDMAXRemote::SetVolumeCommand(std::uint8_t iChannel, const QString& iValue)
{
    WriteField(fVolumeCommands[iChannel], iValue, 1u);
}

std::uint8_t TDMAXRemote::GetChannelOfFader(std::uint8_t iFader)
{
    CheckFader(iFader);
    TReadScope read(*this);
    return fInputRouter[iFader];
}

std::uint8_t TDMAXRemote::GetFaderOfChannel(std::uint8_t iChannel)
{
    // Channel 0 stands for a fader the console has not reported yet.
    if (iChannel == 0)
        return 0;
    TReadScope read(*this);
    // The lowest fader wins when several carry the same channel; 0 means that no fader carries it.
    for (int fader = 1; fader <= DMAX_FADER_COUNT; ++fader)
        if (fInputRouter[std::size_t(fader)] == iChannel)
            return std::uint8_t(fader);
    return 0;
}

void TDMAXRemote::SetGoStatus(std::uint8_t iFader, bool iStatus)
{
    CheckFader(iFader);
    TUpdateScope update(*this);
    // Stored before sending, so a GO report that merely repeats this state is no change to
    // GoChanged and runs no command.
    fGoStatus[iFader] = iStatus;
    // The frame carries the lamps of all faders, so the mask is rebuilt from every stored state:
    // faders 1 and 3 on give 0x0005.
    std::uint16_t mask = 0;
    for (int fader = 1; fader <= DMAX_FADER_COUNT; ++fader)
        if (fGoStatus[std::size_t(fader)])
            mask |= std::uint16_t(1u << (fader - 1));
    Send(DMAXGoFrame(mask));
}

void TDMAXRemote::SetPFL(std::uint8_t iFader)
{
    // Ignored without an exception, unlike in SetGoStatus.
    if (iFader > DMAX_FADER_COUNT)
        return;
    TUpdateScope update(*this);
    // Selects a single fader, 3 giving 0x0004, while 0 sends an empty mask. fPFLStatus stays as it
    // is, so the console's own report of the change still runs the PFL commands.
    Send(DMAXPFLFrame(iFader == 0 ? 0 : std::uint16_t(1u << (iFader - 1))));
}

void TDMAXRemote::Send(const QByteArray& iFrame)
{
    // Switched off, the console is not ours to talk to.
    if (!fComPort) {
        LogText(lcWarning, u"D.MAX: Not sent (the remote is off): %1"_s.arg(QString::fromLatin1(iFrame.toHex(' ').toUpper())));
        return;
    }
    fComPort->SendStr(iFrame);
}

void TDMAXRemote::LogText(TLogCategory iCategory, const QString& iText)
{
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(iCategory, iText);
}

// ---------------------------------------------------------------------------------------------
// Settings

Ref<IConfigValues> TDMAXRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseComPortRemote::DoGetConfig();
    // Slot 0 is not part of the settings. For the OPT key the number is that of the key, not of an
    // input channel.
    for (int channel = DMAX_INPUT_MIN; channel <= DMAX_INPUT_MAX; ++channel) {
        for (int key = 0; key < kKeys; ++key)
            for (bool on : {false, true}) {
                const QString& command = fCommands[std::size_t(key)][std::size_t(channel)][on ? 1 : 0];
                if (!command.isEmpty())
                    config->WriteString(DMAXCommandKey(TDMAXKey(key), on, channel), command);
            }
        if (!fVolumeCommands[std::size_t(channel)].isEmpty())
            config->WriteString(u"Volume%1"_s.arg(channel), fVolumeCommands[std::size_t(channel)]);
    }
    return config;
}

void TDMAXRemote::DoSetConfig(IConfigValues* iConfig)
{
    // The key names must stay those DoGetConfig writes, or stored commands are no longer found.
    TBaseComPortRemote::DoSetConfig(iConfig);
    for (int channel = DMAX_INPUT_MIN; channel <= DMAX_INPUT_MAX; ++channel) {
        for (int key = 0; key < kKeys; ++key)
            for (bool on : {false, true}) {
                QString& command = fCommands[std::size_t(key)][std::size_t(channel)][on ? 1 : 0];
                command = iConfig->ReadString(DMAXCommandKey(TDMAXKey(key), on, channel), command);
            }
        QString& volume = fVolumeCommands[std::size_t(channel)];
        volume = iConfig->ReadString(u"Volume%1"_s.arg(channel), volume);
    }
}

// ---------------------------------------------------------------------------------------------
// The console

void TDMAXRemote::DoTurnOn()
{
    // A frame begun before the remote was switched off is not continued by what comes now.
    fReader.Clear();
    // Must come before the queries, which use fComPort directly without the null check that Send
    // makes.
    TBaseComPortRemote::DoTurnOn();
    for (int fader = 1; fader <= DMAX_FADER_COUNT; ++fader) {
        fComPort->SendStr(DMAXNameQuery(fader));
        // With two pauses for each of the twelve faders, turning on takes at least 240 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fComPort->SendStr(DMAXLevelQuery(fader));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TDMAXRemote::DoDataReceived(const QByteArray& iData)
{
    // The reader's count runs on across calls and Clear does not reset it, so the difference is
    // what this call dropped.
    const qsizetype droppedBefore = fReader.Dropped();
    const std::vector<QByteArray> messages = fReader.Feed(iData);
    if (fReader.Dropped() > droppedBefore)
        LogText(lcWarning, u"D.MAX: %1 byte(s) outside a frame dropped"_s.arg(fReader.Dropped() - droppedBefore));
    for (const QByteArray& message : messages) {
        // Caught for each message, so that one failing command does not cost the others that came
        // in the same chunk.
        try {
            HandleEvent(DMAXDecode(message));
        } catch (const Exception& e) {
            // The frame is gone from the buffer all the same; the next one is read as usual.
            LogText(lcError, u"D.MAX: %1"_s.arg(e.Message()));
        }
    }
}

void TDMAXRemote::HandleEvent(const TDMAXEvent& iEvent)
{
    switch (iEvent.Kind) {
    case TDMAXEvent::ekRouting:
        // The decoder passes the fader on unchecked, and it is an array index here. A new routing
        // runs no command by itself.
        if (iEvent.Fader >= 1 && iEvent.Fader <= DMAX_FADER_COUNT)
            fInputRouter[std::size_t(iEvent.Fader)] = std::uint8_t(iEvent.Channel);
        break;
    case TDMAXEvent::ekGo:
        GoChanged(iEvent.Mask);
        break;
    case TDMAXEvent::ekVolume:
        VolumeChanged(iEvent.Fader, iEvent.Volume);
        break;
    case TDMAXEvent::ekPFL:
        KeysChanged(dkPFL, fPFLStatus, iEvent.Mask);
        break;
    case TDMAXEvent::ekNext:
        KeysChanged(dkNext, fNextStatus, iEvent.Mask);
        break;
    case TDMAXEvent::ekOPT:
        OPTChanged(iEvent.Mask);
        break;
    case TDMAXEvent::ekNone:
        break;
    }
}

void TDMAXRemote::RunFaderCommand(int iFader, bool iOn)
{
    // Uses the channel routed at this moment, so the off command may belong to another channel
    // than the on command did if the routing changed in between.
    ExecuteCommand(fCommands[dkFader][fInputRouter[std::size_t(iFader)]][iOn ? 1 : 0]);
}

void TDMAXRemote::GoChanged(std::uint16_t iMask)
{
    for (int fader = 1; fader <= DMAX_FADER_COUNT; ++fader) {
        const bool on = Bit(iMask, fader);
        // Runs commands for changed faders alone: with fader 1 already on, a mask of 0x0003
        // concerns just fader 2.
        if (on == fGoStatus[std::size_t(fader)])
            continue;
        // Kept for a closed fader too, because VolumeChanged needs it to start the fader once it
        // opens.
        fGoStatus[std::size_t(fader)] = on;
        // A closed fader starts nothing: opening it does.
        if (fVolume[std::size_t(fader)] != 0)
            RunFaderCommand(fader, on);
    }
}

void TDMAXRemote::VolumeChanged(int iFader, int iVolume)
{
    if (iFader < 1 || iFader > DMAX_FADER_COUNT)
        return;
    const auto f = std::size_t(iFader);
    if (iVolume != fVolume[f]) {
        // Only crossing zero with GO on counts: 0 to 5000 runs the on command, 5000 to 0 the off
        // command, 5000 to 6000 neither.
        if (iVolume > 0 && fVolume[f] == 0 && fGoStatus[f])
            RunFaderCommand(iFader, true);
        else if (iVolume == 0 && fVolume[f] != 0 && fGoStatus[f])
            RunFaderCommand(iFader, false);
        // Set after the comparisons above, which need the previous volume.
        fVolume[f] = iVolume;
    }
    // A copy, so that the placeholders survive in the configured text. It runs for a repeated
    // volume as well, being outside the check for a change.
    QString command = fVolumeCommands[fInputRouter[f]];
    if (command.isEmpty())
        return;
    // A volume of 6144, half of the 0 dB value, puts 6144 for $VALUE and -6.02 for $DB.
    command.replace(u"$VALUE"_s, QString::number(iVolume));
    command.replace(u"$DB"_s, DMAXDecibelText(iVolume));
    ExecuteCommand(command);
}

// Shared by PFL and NEXT, with ioStates being the remembered states of the key in question. Unlike
// GO, these keys run their commands whether the fader is open or closed.
void TDMAXRemote::KeysChanged(TDMAXKey iKey, std::array<bool, DMAX_FADER_COUNT + 1>& ioStates, std::uint16_t iMask)
{
    for (int fader = 1; fader <= DMAX_FADER_COUNT; ++fader) {
        const bool on = Bit(iMask, fader);
        if (on == ioStates[std::size_t(fader)])
            continue;
        ioStates[std::size_t(fader)] = on;
        ExecuteCommand(fCommands[std::size_t(iKey)][fInputRouter[std::size_t(fader)]][on ? 1 : 0]);
    }
}

void TDMAXRemote::OPTChanged(std::uint16_t iMask)
{
    // By key number, not through the routing; keys above 16 have no bit and stay off.
    for (int key = 1; key <= DMAX_OPT_COUNT; ++key) {
        const bool on = Bit(iMask, key);
        if (on == fOPTStatus[std::size_t(key)])
            continue;
        fOPTStatus[std::size_t(key)] = on;
        // The key number takes the place of the channel index, which fits because DMAX_OPT_COUNT
        // equals DMAX_INPUT_MAX; raising it alone would run past the table that the settings fill.
        ExecuteCommand(fCommands[dkOPT][std::size_t(key)][on ? 1 : 0]);
    }
}

// ---------------------------------------------------------------------------------------------
// TDMAXModule

void TDMAXModule::DeclareClass(TClassDecl& c)
{
    c.ID("DMAX")
        .Description("Barth D.MAX remote control")
        .Add<ProvidesClassAttribute>(IID_IRemote, TDMAXRemote::ClassInfo(), 0)
        .Add<ProvidesFormAttribute>(script::IID_IScriptPlugin, &DMAXScriptPluginClass, 0);
}
