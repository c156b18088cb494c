/*
 * Links an RM2200D console to the playout over TCP. The client's hooks only post events to the
 * remote's own queue; HandleMessage takes them off there, the packet reader cuts the bytes into
 * packets, and HandlePacket turns fader and button reports into text commands for ExecuteCommand.
 * Lookup tables derived from the settings tell which players, cartwall or voice-tracking channels
 * a fader, source or button drives, so they must be rebuilt whenever the settings change. A
 * session number, raised at each turning on, keeps events of an earlier connection from reaching
 * the current one.
 */
#include "remote/dhd/rm2200d_remote.h"

#include "classes/config/config_values.h"
#include "classes/persist/field_table.h"
#include "classes/texts/value_text.h"  // ERangeError

#include <algorithm>
#include <iterator>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;

namespace {

// What the client's hooks post to the remote's own queue (as MSG_COMPORT_DATA from the remote
// itself: [kind, turn-on, bytes]).
enum TRM2200DEvent { reConnected, reData, reDisconnected };

// Every length or data byte from F0 up is escaped, so a bare FD on the wire can only be the start
// of a packet. The reader relies on this to find its place again after a broken one.
constexpr std::uint8_t kRMStart = 0xFD;
constexpr std::uint8_t kRMEscape = 0xF8;
constexpr std::uint8_t kRMEscaped = 0xF0;  // this and above go escaped

// The escaped form is F8 followed by the value less F0: FD goes out as F8 0D and F8 itself as F8
// 08, while EF still goes out as it is.
void RMAppendEscaped(QByteArray& ioOut, std::uint8_t iValue)
{
    if (iValue >= kRMEscaped) {
        ioOut.append(char(kRMEscape));
        ioOut.append(char(iValue - kRMEscaped));
    } else {
        ioOut.append(char(iValue));
    }
}

QString RMHex(const QByteArray& iBytes) { return QString::fromLatin1(iBytes.toHex(' ').toUpper()); }

QString RMHexByte(std::uint8_t iByte) { return RMHex(QByteArray(1, char(iByte))); }

}  // namespace

// Builds start byte, length and data. The length counts the data bytes before escaping and is
// escaped like them: the data CB FD becomes FD 02 CB F8 0D, and a length of 241 goes out as F8 01.
// Only the start byte is written bare. Throws ERangeError above 255 bytes, before the cast could
// cut the length short.
QByteArray RM2200DEncodePacket(const QByteArray& iData)
{
    QByteArray out(1, char(kRMStart));
    // The length is one byte on the wire; a longer packet is no packet of this console.
    if (iData.size() > 255)
        throw ERangeError(u"RM2200D packet of %1 bytes (at most 255)"_s.arg(iData.size()));
    RMAppendEscaped(out, std::uint8_t(iData.size()));
    for (char c : iData)
        RMAppendEscaped(out, std::uint8_t(c));
    return out;
}

// ---------------------------------------------------------------------------------------------
// TRM2200DPacketReader

void TRM2200DPacketReader::Clear()
{
    fState = rsIdle;
    fEscape = false;
    fLength = 0;
    fPacket.clear();
    fRaw.clear();
    fStray.clear();
}

// Reports the broken packet with its raw bytes and resets the reader. Feed must have appended
// iByte to fRaw already, as the chop takes it off again when it is a start byte. In that case
// reading goes on at the length of the new packet; otherwise the reader idles until the next start
// byte.
void TRM2200DPacketReader::FailAt(std::vector<TRM2200DReceived>& ioOut, char iByte, const QString& iError)
{
    // The start byte is no part of the broken packet but the first of the next one.
    const bool restart = std::uint8_t(iByte) == kRMStart;
    if (restart)
        fRaw.chop(1);
    ioOut.push_back({false, {}, iError, fRaw});
    fState = restart ? rsLength : rsIdle;
    fEscape = false;
    fPacket.clear();
    fRaw = restart ? QByteArray(1, iByte) : QByteArray();
}

// Reports the bytes collected between packets as one error entry instead of one for each byte.
// Does nothing when there are none.
void TRM2200DPacketReader::FlushStray(std::vector<TRM2200DReceived>& ioOut)
{
    if (fStray.isEmpty())
        return;
    ioOut.push_back({false, {}, u"%1 byte(s) outside a packet dropped"_s.arg(fStray.size()), fStray});
    fStray.clear();
}

// Runs the bytes through a state machine of idle, length and data, and returns packets and errors
// in the order they came. State, escape flag and partial packet outlast the call, so a packet may
// be split anywhere between two reads, even between F8 and the byte after it. Stray bytes do not
// wait: they are reported at the end of the call at the latest.
std::vector<TRM2200DReceived> TRM2200DPacketReader::Feed(const QByteArray& iBytes)
{
    std::vector<TRM2200DReceived> out;
    for (char c : iBytes) {
        const auto byte = std::uint8_t(c);
        if (fState == rsIdle) {
            if (byte == kRMStart) {
                FlushStray(out);
                fState = rsLength;
                fRaw = QByteArray(1, c);
            } else {
                fStray.append(c);
            }
            continue;
        }
        fRaw.append(c);
        int value = byte;
        if (fEscape) {
            fEscape = false;
            // Only 00 to 0F may follow F8, giving F0 to FF; anything higher cannot come from the
            // encoder's rule.
            if (byte >= 16) {
                FailAt(out, c, u"Malformed escape F8 %1"_s.arg(RMHexByte(byte)));
                continue;
            }
            value = kRMEscaped + byte;
        } else if (byte == kRMEscape) {
            fEscape = true;
            continue;
        } else if (byte >= kRMEscaped) {
            FailAt(out, c, u"Unescaped byte %1 inside a packet"_s.arg(RMHexByte(byte)));
            continue;
        }
        if (fState == rsLength) {
            fLength = value;
            fPacket.clear();
            fState = rsData;
        } else {
            fPacket.append(char(value));
        }
        // Checked right after the length byte too, so a packet of length 0 is complete at once and
        // does not swallow the byte that follows.
        if (fState == rsData && fPacket.size() == fLength) {
            out.push_back({true, fPacket, {}, fRaw});
            fState = rsIdle;
            fPacket.clear();
            fRaw.clear();
        }
    }
    FlushStray(out);
    return out;
}

// ---------------------------------------------------------------------------------------------
// TRM2200DRemote

void TRM2200DRemote::DeclareClass(TClassDecl& c)
{
    c.ID("RM2200D")
        .Category("DHD")
        .Description("DHD RM2200D")
        .Queue(mqtThread)
        .Add<ObservePlayoutAttribute>(true)
        .Add<FieldDefaultAttribute>("Port", 2200);
}

// The records' own defaults differ: a voice-tracking channel starts with source 0, which
// RebuildTables would enter as a real source, since only -1 means none there.
TRM2200DRemote::TRM2200DRemote(IInstanceData* iInstance) : TBaseBufferedAsyncSimpleTCPClientRemote(iInstance)
{
    // No source is the cartwall's or a voice-tracking channel's until the settings say so.
    fConfigData.CartwallConfig.AudioID = -1;
    for (TRM2200DVTConfig& vt : fConfigData.VTConfig)
        vt.AudioID = -1;
}

TRM2200DRemote::~TRM2200DRemote() = default;

void TRM2200DRemote::AfterConstruction()
{
    TBaseBufferedAsyncSimpleTCPClientRemote::AfterConstruction();
    TUpdateScope update(*this);
    RebuildTables();
}

// Called from the client's hooks. Stamps the event with the current session, which HandleTCPEvent
// compares when the message is finally taken off the queue.
void TRM2200DRemote::PostToSelf(int iKind, const QByteArray& iData)
{
    // The message carries bytes of its own, and the client's thread lets go of every other
    // reference to them before the message leaves: the queue's thread frees them alone.
    TVariantArray data {iKind, fSession.load(), QVariant()};
    {
        const QByteArray copy(iData.constData(), iData.size());
        data[2] = QVariant(copy);
    }
    PostMessageTo(GetMessageHandle(), TMessageRec(GetObjectID(), MSG_COMPORT_DATA, std::move(data)));
}

void TRM2200DRemote::DoNewConnection() { PostToSelf(reConnected); }

void TRM2200DRemote::DoDisconnect() { PostToSelf(reDisconnected); }

void TRM2200DRemote::DoData(const QByteArray& iData) { PostToSelf(reData, iData); }

// Drops the text silently when there is no instance or no system log.
void TRM2200DRemote::LogText(TLogCategory iCategory, const QString& iText)
{
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(iCategory, u"%1: %2"_s.arg(LogCaption(), iText));
}

// ---------------------------------------------------------------------------------------------
// Settings

TRM2200DRemoteConfigData TRM2200DRemote::GetConfigData()
{
    // Returns a copy made under the read lock, so the caller can keep and edit it without holding
    // anything.
    TReadScope read(*this);
    return fConfigData;
}

// Equal settings return early and leave both the change flag and the tables alone. The tables are
// rebuilt under the same update lock, so no reader that takes the lock sees new settings with old
// tables.
void TRM2200DRemote::SetConfigData(const TRM2200DRemoteConfigData& iValue)
{
    TUpdateScope update(*this);
    if (fConfigData == iValue)
        return;
    fConfigData = iValue;
    fChanged |= 1;
    RebuildTables();
}

Ref<IConfigValues> TRM2200DRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseBufferedAsyncSimpleTCPClientRemote::DoGetConfig();
    fConfigData.GetConfig(config.get(), fPlayoutConfig);
    return config;
}

void TRM2200DRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseBufferedAsyncSimpleTCPClientRemote::DoSetConfig(iConfig);
    fConfigData.SetConfig(iConfig, fPlayoutConfig);
    RebuildTables();
}

// Derives the fader, source and button tables from fConfigData and fPlayoutConfig. A target is one
// number: playlist * CONSOLE_PLAYER_COUNT + player for a player, then kCartwallTarget, then
// kVTTarget plus the channel. Players are added first, the cartwall next and the channels last,
// because the std::set_union in HandleFaderStatus needs its lists in ascending order.
void TRM2200DRemote::RebuildTables()
{
    for (auto& targets : fFaderTargets)
        targets.clear();
    fAudioTargets.clear();
    for (auto& players : fButtonCartPlayers)
        players.clear();
    // Fader 0 and source -1 mean none and get no entry. A target with both a fader and a source
    // stands in both tables.
    auto add = [&](int iFader, int iAudioID, int iTarget) {
        if (iFader >= 1 && iFader <= kFaderCount)
            fFaderTargets[std::size_t(iFader)].push_back(iTarget);
        if (iAudioID != -1)
            fAudioTargets[iAudioID].push_back(iTarget);
    };
    const TRM2200DVTConfigArray& vts = fConfigData.VTConfig;
    ForEachConsolePlayer(fPlayoutConfig, [&](int iPlaylist, int iPlayer) {
        const TRM2200DPlayerConfig& player = fConfigData.PlayerConfig[iPlaylist][iPlayer];
        add(player.Fader, player.AudioID, iPlaylist * CONSOLE_PLAYER_COUNT + iPlayer);
        // True for a player that shares its fader or its source with a voice-tracking channel. Its
        // commands then carry the NOVT prefix, as the same fader movement also runs the channel's
        // VT command. The tests for 0 and -1 keep two unassigned entries from counting as shared.
        fNoVT[iPlaylist][iPlayer] = std::any_of(vts.begin(), vts.end(), [&](const TRM2200DVTConfig& iVT) {
            return (player.Fader != 0 && player.Fader == iVT.Fader)
                || (player.AudioID != -1 && player.AudioID == iVT.AudioID);
        });
    });
    add(fConfigData.CartwallConfig.Fader, fConfigData.CartwallConfig.AudioID, kCartwallTarget);
    for (int vt = 0; vt < EnumValueCount<TDHDVTChannel>; ++vt)
        add(vts[std::size_t(vt)].Fader, vts[std::size_t(vt)].AudioID, kVTTarget + vt);
    ForEachConsoleCartPlayer(fPlayoutConfig, [&](int iCartPlayer) {
        const int button = fConfigData.CartPlayerConfig[iCartPlayer].StartButton;
        if (button >= 1 && button <= MAX_RM2200D_BUTTON)
            fButtonCartPlayers[std::size_t(button)].push_back(iCartPlayer);
    });
}

// ---------------------------------------------------------------------------------------------
// Turning on and off

void TRM2200DRemote::DoTurnOn()
{
    // Raised before anything else, so events still queued from the previous connection no longer
    // match.
    ++fSession;
    fReader.Clear();
    // Every fader starts with its status cleared, so a first report with the start or PFL bit set
    // counts as a change and runs its command, while one with both bits clear runs nothing.
    fFaderState = {};
    RebuildTables();
    // Set before the inherited call, as HandleTCPEvent discards events while it is false; taken
    // back if that call throws.
    fTCPActive = true;
    try {
        TBaseBufferedAsyncSimpleTCPClientRemote::DoTurnOn();
    } catch (...) {
        fTCPActive = false;
        throw;
    }
}

void TRM2200DRemote::DoTurnOff()
{
    // Cleared first, so events handled from here on are ignored while the connection is being
    // closed.
    fTCPActive = false;
    TBaseBufferedAsyncSimpleTCPClientRemote::DoTurnOff();
}

// ---------------------------------------------------------------------------------------------
// Sending

void TRM2200DRemote::SendPacket(const QByteArray& iData)
{
    // Observers get the plain data, not the wire form. Encoding comes before the notification, so
    // a packet that is too long throws without being announced as sent.
    TUpdateScope update(*this);
    const QByteArray wire = RM2200DEncodePacket(iData);
    NotifyObservers(MSG_RM2200D_SEND, TVariantArray {iData}, nullptr);
    static_cast<TBaseSimpleAsyncTCPClient*>(fTCPClient.get())->Write(wire);
}

// ---------------------------------------------------------------------------------------------
// The console's packets

void TRM2200DRemote::HandleMessage(const TMessageRec& iMessage)
{
    // Only events the remote posted to itself are taken here. They end here even when the remote
    // is disabled or inactive; everything else goes to the inherited handler.
    if (iMessage.MessageType == MSG_COMPORT_DATA && iMessage.Sender == GetObjectID()) {
        if (fEnabled && fActive)
            HandleTCPEvent(iMessage);
        return;
    }
    TBaseBufferedAsyncSimpleTCPClientRemote::HandleMessage(iMessage);
}

void TRM2200DRemote::HandleTCPEvent(const TMessageRec& iMessage)
{
    const TVariantArray& d = iMessage.Data;
    if (d.size() < 3 || d.at(1).toInt() != fSession.load() || !fTCPActive)
        return;
    switch (d.at(0).toInt()) {
    case reConnected:
    case reDisconnected:
        // A packet cut by the loss is no start of the next connection's first one.
        fReader.Clear();
        break;
    case reData:
        // One read may yield several packets. A malformed one, or one whose handling throws an
        // Exception, is logged with its raw bytes and the loop goes on with the next.
        for (const TRM2200DReceived& received : fReader.Feed(d.at(2).toByteArray())) {
            if (!received.Ok) {
                LogText(lcError, u"%1: %2"_s.arg(received.Error, RMHex(received.Raw)));
                continue;
            }
            try {
                HandlePacket(received.Packet);
            } catch (const Exception& e) {
                LogText(lcError, u"%1: %2"_s.arg(e.Message(), RMHex(received.Raw)));
            }
        }
        break;
    default:
        break;
    }
}

// Observers hear of every packet that is not empty, also those no branch below knows. A command
// counts only with its exact length, which is what makes the fixed byte positions valid, and
// numbers outside the tables are dropped.
void TRM2200DRemote::HandlePacket(const QByteArray& iPacket)
{
    if (iPacket.isEmpty())
        return;
    NotifyObservers(MSG_RM2200D_RECEIVE, TVariantArray {iPacket}, nullptr);
    // The step through uint8_t keeps bytes from 80 up positive where char is signed; CB must read
    // as 203, not as -53.
    const auto byte = [&](int i) { return int(std::uint8_t(iPacket[i])); };
    const int command = byte(0);
    const qsizetype length = iPacket.size();
    if (command == RM2200D_CMD_PARAM_FADERASSIGN && length == 4) {
        // Fader, then the source with its high byte first: CB 05 01 2C puts source 300 on fader 5.
        // This only records the source and runs no command; the next status change of the fader
        // uses it.
        const int fader = byte(1);
        if (fader >= 1 && fader <= kFaderCount)
            fFaderState[std::size_t(fader)].AudioID = (byte(2) << 8) | byte(3);
    } else if (command == RM2200D_CMD_PARAM_FADERSTATUS && length == 6) {
        const int fader = byte(1);
        if (fader >= 1 && fader <= kFaderCount)
            HandleFaderStatus(fader, std::uint16_t((byte(2) << 8) | byte(3)));
    } else if (command == RM2200D_CMD_CTRL_BUTTON && length == 4) {
        const int button = byte(2);
        if (button >= 1 && button <= MAX_RM2200D_BUTTON)
            HandleButton(button, byte(3) != 0);
    }
}

// Acts on changes only: the XOR with the previous status leaves the bits that flipped, so a
// repeated report runs nothing. The new status is stored before any command runs.
void TRM2200DRemote::HandleFaderStatus(int iFader, std::uint16_t iStatus)
{
    TFaderState& state = fFaderState[std::size_t(iFader)];
    const std::uint16_t old = state.Status;
    state.Status = iStatus;
    const bool startChanged = ((old ^ iStatus) & kStartBit) != 0;
    const bool pflChanged = ((old ^ iStatus) & kPFLBit) != 0;
    if (!startChanged && !pflChanged)
        return;
    const bool start = (iStatus & kStartBit) != 0;
    const bool pfl = (iStatus & kPFLBit) != 0;

    // The targets on the fixed fader and those on the fader's source, each once, in order.
    std::vector<int> targets = fFaderTargets[std::size_t(iFader)];
    if (const auto found = fAudioTargets.find(state.AudioID); found != fAudioTargets.end()) {
        std::vector<int> merged;
        // Without the merge, a player set to both this fader and the source now on it would get
        // each command twice.
        std::set_union(targets.begin(), targets.end(), found->second.begin(), found->second.end(),
                       std::back_inserter(merged));
        targets = std::move(merged);
    }

    // Indexed by voice-tracking channel, then by off and on. RebuildTables adds a target for every
    // TDHDVTChannel value, so each value needs its row here, in the same order.
    static const char* const kVTCommands[][2] = {{"VT PLAYER A STOP", "VT PLAYER A START"},
                                                 {"VT PLAYER B STOP", "VT PLAYER B START"},
                                                 {"VT RECORD STOP", "VT RECORD START"}};
    for (int target : targets) {
        if (target < kCartwallTarget) {
            // Undoes the numbering of RebuildTables. The command counts from 1, so playlist 0,
            // player 1 gives "PLAYER 1-2 START", with "NOVT " in front when a voice-tracking
            // channel shares the fader or source.
            const int playlist = target / CONSOLE_PLAYER_COUNT;
            const int player = target % CONSOLE_PLAYER_COUNT;
            const TRM2200DPlayerConfig& config = fConfigData.PlayerConfig[playlist][player];
            const QString prefix = fNoVT[playlist][player] ? u"NOVT "_s : QString();
            const QString name = u"PLAYER %1-%2 "_s.arg(playlist + 1).arg(player + 1);
            if (startChanged)
                ExecuteCommand(
                    prefix + name
                    + (start ? u"START"_s : (config.Options.Contains(rmpoUsePause) ? u"PAUSE/STOP"_s : u"STOP"_s)));
            if (pflChanged)
                ExecuteCommand(prefix + name + (pfl ? u"PFL ON"_s : u"PFL OFF"_s));
        } else if (target == kCartwallTarget) {
            if (startChanged)
                ExecuteCommand(start ? u"CARTWALL MODE ON AIR"_s : u"CARTWALL MODE OFF AIR IF ON AIR"_s);
            if (pflChanged)
                ExecuteCommand(pfl ? u"CARTWALL MODE PFL IF OFF AIR"_s : u"CARTWALL MODE OFF AIR IF PFL"_s);
        } else if (startChanged) {
            // Voice-tracking channels follow the start bit alone; a PFL change runs nothing for
            // them.
            ExecuteCommand(QString::fromLatin1(kVTCommands[target - kVTTarget][start ? 1 : 0]));
        }
    }
}

// Runs the button's configured command first, then those of the cart players started by it. With
// ltTally the cart player follows the button, starting on press and stopping on release; with any
// other type a press is a click and the release is ignored.
void TRM2200DRemote::HandleButton(int iButton, bool iPressed)
{
    ExecuteCommand(fConfigData.ButtonCommands[std::size_t(iButton)][iPressed ? 1 : 0]);
    for (int cartPlayer : fButtonCartPlayers[std::size_t(iButton)]) {
        if (fConfigData.CartPlayerConfig[cartPlayer].StartLogicType == ltTally)
            ExecuteCommand(u"CARTWALL %1 %2"_s.arg(cartPlayer).arg(iPressed ? u"START"_s : u"STOP"_s));
        else if (iPressed)
            ExecuteCommand(u"CARTWALL %1 CLICK"_s.arg(cartPlayer));
    }
}
