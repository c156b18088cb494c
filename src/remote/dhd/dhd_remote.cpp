/*
 * Links the playout to a mixing console over TCP or a serial port. Bytes from the console reach
 * HandleMessage through the remote's queue, a reader cuts them into messages, and HandleLogic or
 * HandleLevelReport turns these into playout commands and observer notifications. In the other
 * direction the playout's events become console messages that go out through TransmitPacket.
 * Incoming logics are looked up in fLogicTable, which is derived from the settings and the channel
 * list and has to be rebuilt when either changes. Turning on builds the channel states and that
 * table before it opens the link; turning off sends its farewell before it closes it.
 */
#include "remote/dhd/dhd_remote.h"
#include "remote/dhd/rm2200d_remote.h"
#include "remote/dhd/dhd_control_api_remote.h"
#include "remote/dhd/dhd_rest_log.h"
#include "remote/scripting/dhd_script_plugins.h"

#include "app/factory/module_registry.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/field_table.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/cartwall/cartwall_intf.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"
#include "remote/tcp/network_client_remote.h"  // LogCategoryOf
#include "remote/tcp/simple_tcp_client.h"

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;
using SendalonTypes::TRemoteGlobalState;

namespace {

// What the client's hooks post to the remote's own queue (as MSG_COMPORT_DATA from the remote
// itself: [kind, turn-on, bytes]).
enum TTCPEvent { teConnected, teData, teDisconnected };

// The longest switching off waits for its farewell to be written.
constexpr int kFarewellWaitMs = 500;

// Drops the first two characters unseen and reads the rest as hex: "0x1F" gives 31. Text that is
// too short or not hex gives 0, so callers cannot tell a bad entry from a real zero. The mask cuts
// high bits off and does not reject them: "0x12345" with mask 0xFFFF gives 0x2345.
int ReadHex(const QString& iText, int iMask)
{
    bool ok = false;
    const qlonglong value = iText.mid(2).toLongLong(&ok, 16);
    return ok ? int(value & iMask) : 0;
}

// Zero and negative numbers stand for "no logic assigned". The upper bound is inclusive, which
// fits fLogicTable with its MAX_DHD_LOGIC + 1 entries; a number that passes here can be used as an
// index into it.
bool IsSet(std::int32_t iLogic) { return iLogic > 0 && iLogic <= MAX_DHD_LOGIC; }


}  // namespace

// Each entry has the channel number as its name and "name;fader start;PFL;audio ID" as its value.
// The last three parts are counted from the end, so the channel name may contain semicolons:
// "Mic;1;0x0010;0x0011;0x0003" gives the name "Mic;1", fader start 16, PFL 17 and audio ID 3. A
// null list gives an empty result, and entries with fewer than four parts are skipped. Duplicate
// numbers are all kept here.
TDHDChannelInfoArray DHDParseChannelList(IStrings* iConfig)
{
    TDHDChannelInfoArray result;
    if (!iConfig)
        return result;
    for (int i = 0; i < iConfig->GetCount(); ++i) {
        TDHDChannelInfo info;
        info.Number = ReadHex(iConfig->GetName(i), 0x7FFFFFFF);
        // ReadHex also answers 0 for unreadable text, so an entry without a usable number is
        // dropped along with a channel numbered 0.
        if (info.Number == 0)
            continue;
        const QStringList parts = iConfig->GetValueFromIndex(i).split(u';');
        if (parts.size() <= 3)
            continue;
        const qsizetype n = parts.size();
        info.Name = parts.mid(0, n - 3).join(u';');
        info.FaderStartLogic = std::uint16_t(ReadHex(parts[n - 3], 0xFFFF));
        info.PFLLogic = std::uint16_t(ReadHex(parts[n - 2], 0xFFFF));
        info.InputAudioID = std::uint32_t(ReadHex(parts[n - 1], 0xFFFF));
        result.push_back(info);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// TDHDRemote

void TDHDRemote::DeclareClass(TClassDecl& c)
{
    // The queue declared here is where PostToSelf delivers, so HandleMessage works through the
    // console's data there and not on the TCP client's threads.
    c.ID("DHD")
        .OtherID("RM4200D")
        .Category("DHD")
        .Description("DHD ECP (Series 52, RM4200D, RM3200D)")
        .Queue(mqtThread)
        .Add<ObservePlayoutAttribute>(true)
        .Add(PersistentFields<TDHDRemote>());
}

void TDHDRemote::DeclareFields(TFieldDecl<TDHDRemote>& f)
{
    // The console type is read and written by hand: a missing or unknown key keeps the type.
    f.Enum(&TDHDRemote::fCommunicationMode, "CommunicationMode", "TCP");
    // The constructor sets the same default port name; change both together.
    f.String(&TDHDRemote::fSerialPort, "SerialPort", "COM1");
    f.String(&TDHDRemote::fHostname, "Hostname", "");
    f.Integer(&TDHDRemote::fTCPPort, "TCPPort", 2008);
    f.Enum(&TDHDRemote::fLevelNotification, "LevelNotification", "None");
    f.StringsMap(&TDHDRemote::fToolboxLogicIDs, "ToolboxLogicIDs", "Item", "Name", "Value", false);
    f.StringsMap(&TDHDRemote::fToolboxAudioIDs, "ToolboxAudioIDs", "Item", "Name", "Value", false);
    f.StringsMap(&TDHDRemote::fToolboxFaderChannels, "ToolboxFaderChannels", "Item", "Name", "Value", false);
}

// Both tables have one entry more than their highest number, because logics and cart players count
// from 1 and are used as indexes directly; entry 0 stays unused. The string lists are created here
// so that the getters and DoGetConfig find a list before any settings have been loaded.
TDHDRemote::TDHDRemote(IInstanceData* iInstance)
    : TBaseRemote(iInstance),
      fSerialPort(u"COM1"_s),
      fToolboxLogicIDs(new TConfigStringList()),
      fToolboxAudioIDs(new TConfigStringList()),
      fToolboxFaderChannels(new TConfigStringList()),
      fConsoleConfig(new TConfigStringList()),
      fLogicTable(MAX_DHD_LOGIC + 1),
      fCartPlayerLastState(CONSOLE_CART_PLAYER_COUNT + 1, psIdle)
{
}

TDHDRemote::~TDHDRemote() = default;

// The hooks capture this and run on the client's threads. Apart from OnLog, which writes its line
// at once, they only post to the remote's queue, so the readers and the state tables are not
// touched from those threads.
void TDHDRemote::AfterConstruction()
{
    TBaseRemote::AfterConstruction();
    fTCPClient = std::make_unique<TSimpleBufferedAsyncTCPClient>();
    fTCPClient->SetThreadNamePostfix(GetObjectClassID());
    fTCPClient->OnNewConnection = [this](TBaseSimpleTCPClient*) { PostToSelf(teConnected); };
    fTCPClient->OnDisconnect = [this](TBaseSimpleTCPClient*) { PostToSelf(teDisconnected); };
    fTCPClient->OnData = [this](TBaseSimpleTCPClient*, const QByteArray& iData) { PostToSelf(teData, iData); };
    fTCPClient->OnLog = [this](TBaseSimpleTCPClient*, TTCPLogLevel iLevel, const QString& iText) {
        LogText(LogCategoryOf(iLevel), u"DHD: %1"_s.arg(iText));
    };
}

void TDHDRemote::BeforeDestruction()
{
    // The work stops first (inherited), then the client's threads end while every hook they
    // call still exists.
    TBaseRemote::BeforeDestruction();
    fTCPClient.reset();
}

// Each event carries the number of the session it was posted in, and HandleTCPEvent drops those
// whose number is no longer current. fSession is loaded atomically because this runs on the
// client's threads while DoTurnOn may raise it.
void TDHDRemote::PostToSelf(int iKind, const QByteArray& iData)
{
    // The message carries bytes of its own, and the client's thread lets go of every other
    // reference to them before the message leaves: the queue's thread frees them alone.
    TVariantArray data{iKind, fSession.load(), QVariant()};
    {
        // Building from pointer and length makes a deep copy, where copying iData itself would
        // only share its buffer. The surrounding block ends this local reference before the
        // message is posted.
        const QByteArray copy(iData.constData(), iData.size());
        data[2] = QVariant(copy);
    }
    PostMessageTo(GetMessageHandle(), TMessageRec(GetObjectID(), MSG_COMPORT_DATA, std::move(data)));
}

// Without an instance or a system log the line is dropped silently.
void TDHDRemote::LogText(TLogCategory iCategory, const QString& iText)
{
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(iCategory, iText);
}

// Speaks of the TCP link only: in a serial session fTCPActive stays false, and so does the result,
// even with an open port.
bool TDHDRemote::IsConnected() const
{
    return fTCPActive && fTCPClient && fTCPClient->GetState() == TTCPConnectionState::csConnected;
}

// ---------------------------------------------------------------------------------------------
// Settings

TDHDConsoleType TDHDRemote::GetConsoleType()
{
    return ReadField(fConsoleType);
}

// The logic table does not depend on the console type, so nothing is rebuilt here, unlike in
// SetConfigData. The type is read anew for each message that is built or parsed.
void TDHDRemote::SetConsoleType(TDHDConsoleType iValue)
{
    WriteFieldDefault(fConsoleType, iValue);
}

TDHDRemoteConfigData TDHDRemote::GetConfigData()
{
    TReadScope read(*this);
    return fConfigData;
}

// An equal value returns early and leaves fChanged alone. Otherwise the logic table is rebuilt
// within the same update scope, because its targets are taken from these records and would point
// to the old assignment.
void TDHDRemote::SetConfigData(const TDHDRemoteConfigData& iValue)
{
    TUpdateScope update(*this);
    if (fConfigData == iValue)
        return;
    fConfigData = iValue;
    fChanged |= 1;
    RebuildLogicTable();
}

// Hands out a copy, so a caller can edit the list without changing the remote's own.
Ref<IConfigValues> TDHDRemote::GetConsoleConfig()
{
    TReadScope read(*this);
    Ref<IConfigValues> copy(new TConfigStringList());
    copy->Assign(fConsoleConfig.get());
    return copy;
}

// The values are copied into the remote's own list; null empties it.
void TDHDRemote::SetConsoleConfig(IConfigValues* iValue)
{
    TUpdateScope update(*this);
    fConsoleConfig->Clear();
    if (iValue)
        fConsoleConfig->Assign(iValue);
}

Ref<IConfigValues> TDHDRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseRemote::DoGetConfig();
    config->WriteString(u"ConsoleType"_s, TEnum<TDHDConsoleType>::ToKey(fConsoleType));
    fConfigData.GetConfig(config.get(), fPlayoutConfig);
    Ref<IConfigValues> console(new TConfigStringList());
    console->Assign(fConsoleConfig.get());
    // The key is removed from the copy made for saving; fConsoleConfig itself keeps it.
    console->DeleteKey(u"Type"_s);
    config->WriteValues(u"Console"_s, console.get());
    return config;
}

// The table is rebuilt last because it is derived from the fConfigData read just before. A missing
// ConsoleType leaves the present type, and an unknown key falls back to it as well.
void TDHDRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseRemote::DoSetConfig(iConfig);
    if (iConfig->IndexOfName(u"ConsoleType"_s) >= 0)
        fConsoleType = TEnum<TDHDConsoleType>::FromKey(iConfig->ReadString(u"ConsoleType"_s, QString()), fConsoleType, true);
    fConfigData.SetConfig(iConfig, fPlayoutConfig);
    fConsoleConfig = iConfig->ReadValues(u"Console"_s);
    RebuildLogicTable();
}

// Turns the settings around: from "player has start logic" to "logic has targets", so that
// HandleLogic finds its work by index. With StartLogic 17 in PlayerConfig[0][1], entry 17 gets
// {tkPlayerStart, 0, 1}, which later runs "PLAYER 1-2 START". Several targets may share a logic;
// they are then carried out in the order in which they are added here. Call it after each change
// to fConfigData or fChannelStates.
void TDHDRemote::RebuildLogicTable()
{
    // Only the target lists are emptied. The table keeps its size, which the index in add relies
    // on.
    for (auto& targets : fLogicTable)
        targets.clear();
    auto add = [&](std::int32_t iLogic, TLogicTarget iTarget) {
        if (IsSet(iLogic))
            fLogicTable[std::size_t(iLogic)].push_back(iTarget);
    };
    ForEachConsolePlayer(fPlayoutConfig, [&](int iPlaylist, int iPlayer) {
        const TDHDPlayerConfig& player = fConfigData.PlayerConfig[iPlaylist][iPlayer];
        add(player.StartLogic, {TLogicTarget::tkPlayerStart, iPlaylist, iPlayer});
        // Where both functions share one logic, the start wins; otherwise a single key would start
        // the player and switch its PFL at once. The cartwall and the channels follow the same
        // rule.
        if (player.PFLLogic != player.StartLogic)
            add(player.PFLLogic, {TLogicTarget::tkPlayerPFL, iPlaylist, iPlayer});
    });
    const TDHDCartwallConfig& cartwall = fConfigData.CartwallConfig;
    add(cartwall.StartLogic, {TLogicTarget::tkCartwallStart});
    if (cartwall.PFLLogic != cartwall.StartLogic)
        add(cartwall.PFLLogic, {TLogicTarget::tkCartwallPFL});
    // Every cart player the records hold, the last one (1024) included.
    ForEachConsoleCartPlayer(fPlayoutConfig, [&](int iCartPlayer) {
        add(fConfigData.CartPlayerConfig[iCartPlayer].StartLogic, {TLogicTarget::tkCartPlayer, iCartPlayer});
    });
    for (int vt = 0; vt < EnumValueCount<TDHDVTChannel>; ++vt)
        add(fConfigData.VTConfig[std::size_t(vt)].StartLogic, {TLogicTarget::tkVT, vt});
    // Only Logic is listened to. OutLogic is a number for sending and gets no target.
    for (int state = 0; state < EnumValueCount<TRemoteGlobalState>; ++state)
        add(fConfigData.GlobalStateConfig[std::size_t(state)].Logic, {TLogicTarget::tkGlobalState, state});
    // The channels come from fChannelStates, which DoTurnOn fills; that is why it rebuilds the
    // table even when the settings have not changed.
    for (const auto& [number, channel] : fChannelStates) {
        const TDHDChannelInfo& info = channel.first;
        add(info.FaderStartLogic, {TLogicTarget::tkChannelOn, number});
        if (info.PFLLogic != info.FaderStartLogic)
            add(info.PFLLogic, {TLogicTarget::tkChannelPFL, number});
    }
}

// ---------------------------------------------------------------------------------------------
// Sending

void TDHDRemote::TransmitPacket(const TDHDMessage& iMessage)
{
    // Observers are told before the write, so they also see packets that then fail to go out.
    // Failures while encoding or writing end in the log and do not reach the caller, so a sequence
    // of sends goes on after one of them.
    NotifyObservers(MSG_DHD_SEND, TVariantArray{QVariant::fromValue(iMessage.ID), iMessage.Data}, nullptr);
    try {
        if (fCommunicationMode == cmTCP) {
            fTCPClient->Write(DHDEncodeTCPPacket(iMessage));
        } else {
            // Without an open port the send takes the same way into the log as a failed write.
            if (!fComPort)
                throw EDHDError(TranslateText("Serial port is not open."));
            // On the serial line the RM3200D has a frame format of its own; over TCP all console
            // types share one encoding.
            fComPort->SendStr(fConsoleType == ctRM3200D ? DHDEncodeRM3200DFrame(iMessage)
                                                        : DHDEncodeSerialFrame(iMessage));
        }
    } catch (const Exception& e) {
        LogText(lcError, u"DHD: Cannot send packet: %1"_s.arg(e.Message()));
    }
}

// Keeps the order of the list. Each packet's failure is logged on its own, so one that fails does
// not hold back those after it.
void TDHDRemote::Transmit(const std::vector<TDHDMessage>& iMessages)
{
    for (const TDHDMessage& message : iMessages)
        TransmitPacket(message);
}

void TDHDRemote::SendPacket(std::uint32_t iID, const QByteArray& iData)
{
    TUpdateScope update(*this);
    TransmitPacket({iID, iData});
}

// Sends the first iLength of the eight bytes: 3 sends iData0 to iData2, 12 is cut to all eight,
// and a negative length sends no data. The lower bound matters because QByteArray takes a negative
// size as "up to the terminating zero", which these bytes need not contain.
void TDHDRemote::SendPacketRaw(std::uint32_t iID, int iLength, std::uint8_t iData0, std::uint8_t iData1,
                               std::uint8_t iData2, std::uint8_t iData3, std::uint8_t iData4, std::uint8_t iData5,
                               std::uint8_t iData6, std::uint8_t iData7)
{
    const char bytes[] = {char(iData0), char(iData1), char(iData2), char(iData3),
                          char(iData4), char(iData5), char(iData6), char(iData7)};
    SendPacket(iID, QByteArray(bytes, std::clamp(iLength, 0, 8)));
}

// This and the following senders share one pattern: take the update scope, build the message for
// the current console type, transmit it. The message is built outside TransmitPacket's try block,
// so an EDHDError for something the console type does not know reaches the caller; reactions that
// must go on regardless wrap the call in OwnStep.
void TDHDRemote::SetMonitorChannel(std::uint8_t iNumber, std::uint16_t iLeft, std::uint16_t iRight)
{
    TUpdateScope update(*this);
    // The builder takes the left channel before the monitor number, unlike this method. The
    // integer types convert silently, so the compiler would not notice a swap.
    TransmitPacket(DHDMonitorChannelMessage(fConsoleType, iLeft, iNumber, iRight));
}

void TDHDRemote::SetPFL(std::uint16_t iChannel, bool iValue, bool iAutoMute)
{
    TUpdateScope update(*this);
    TransmitPacket(DHDPFLMessage(fConsoleType, iChannel, iValue, iAutoMute));
}

void TDHDRemote::SetAllPFLOff()
{
    TUpdateScope update(*this);
    TransmitPacket(DHDAllPFLOffMessage(fConsoleType));
}

void TDHDRemote::SetFaderOn(std::uint16_t iChannel, bool iValue)
{
    TUpdateScope update(*this);
    TransmitPacket(DHDFaderOnMessage(fConsoleType, iChannel, iValue));
}

void TDHDRemote::SetFaderLevel(std::uint16_t iFader, std::int16_t iValue)
{
    TUpdateScope update(*this);
    TransmitPacket(DHDFaderLevelMessage(fConsoleType, iFader, iValue));
}

void TDHDRemote::SetLogic(std::uint16_t iAddress, bool iValue)
{
    TUpdateScope update(*this);
    TransmitPacket(DHDLogicMessage(fConsoleType, iAddress, iValue));
}

// Returns nothing itself: what the console answers comes in later through HandleDHDMessage, like a
// change made at the desk. The other Request methods work the same way.
void TDHDRemote::RequestLogic(std::uint16_t iAddress)
{
    TUpdateScope update(*this);
    TransmitPacket(DHDLogicRequestMessage(fConsoleType, iAddress));
}

void TDHDRemote::SetChannelInputNumber(std::uint16_t iFader, std::uint16_t iChannel)
{
    TUpdateScope update(*this);
    TransmitPacket(DHDChannelInputNumberMessage(fConsoleType, iFader, iChannel));
}

void TDHDRemote::SetOutputRouting(std::uint32_t iOutput, std::uint32_t iInput)
{
    TUpdateScope update(*this);
    TransmitPacket(DHDOutputRoutingMessage(fConsoleType, iOutput, iInput));
}

void TDHDRemote::SetChannelDisplay(std::uint16_t iChannel, const QString& iText)
{
    TUpdateScope update(*this);
    // One text may need several packets, which go out within the same update scope.
    Transmit(DHDChannelDisplayMessages(fConsoleType, iChannel, iText));
}

void TDHDRemote::ResetChannelDisplay(std::uint16_t iChannel)
{
    TUpdateScope update(*this);
    TransmitPacket(DHDChannelDisplayResetMessage(fConsoleType, iChannel));
}

void TDHDRemote::RequestChannelInputNumber(std::uint16_t iFader)
{
    TUpdateScope update(*this);
    TransmitPacket(DHDChannelInputNumberRequestMessage(fConsoleType, iFader));
}

void TDHDRemote::RequestFaderOn(std::uint16_t iFader)
{
    TUpdateScope update(*this);
    TransmitPacket(DHDFaderOnRequestMessage(fConsoleType, iFader));
}

void TDHDRemote::RequestFaderLevel(std::uint16_t iFader)
{
    TUpdateScope update(*this);
    TransmitPacket(DHDFaderLevelRequestMessage(fConsoleType, iFader));
}

// Parses the stored list anew on each call, so it shows edits at once and also works while the
// remote is off. fChannels and fChannelStates keep the list as it was at the last turn-on.
TDHDChannelInfoArray TDHDRemote::GetChannels()
{
    TReadScope read(*this);
    return DHDParseChannelList(fToolboxFaderChannels.get());
}

// Knows the channels of the last turn-on; for others it returns false and leaves oState as it was.
// Until the console has reported something, a known channel gives the default state.
bool TDHDRemote::TryGetChannelState(int iChannel, TDHDChannelState& oState)
{
    TReadScope read(*this);
    const auto found = fChannelStates.find(iChannel);
    if (found == fChannelStates.end())
        return false;
    oState = found->second.second;
    return true;
}

// Runs the step in place and holds back EDHDError only; other exceptions pass through to the
// caller.
template <class F>
void TDHDRemote::OwnStep(const char* iWhat, F&& iStep)
{
    try {
        iStep();
    } catch (const EDHDError& e) {
        // The console does not know the step (an RM3200D has no fader levels and no logic
        // requests): the reaction goes on without it.
        LogText(lcWarning, u"DHD: %1 skipped: %2"_s.arg(QString::fromLatin1(iWhat), e.Message()));
    }
}

// A fader channel takes precedence over a fader. Channel 3 gives 4099; fader 3 gives 2, since the
// settings count from 1 and the console from 0. With neither set the result is -1, and callers
// have to test for that before the cast to 16 bits, which would turn it into 65535.
int TDHDRemote::FaderAddress(int iFaderChannel, int iFader)
{
    if (iFaderChannel > 0)
        return 4096 + iFaderChannel;
    if (iFader > 0)
        return iFader - 1;
    return -1;
}

// A logic can start a player and a VT channel at the same time. With both on logic 20, HandleLogic
// sends "NOVT PLAYER 1-1 START" for the player and "VT PLAYER A START" for the VT channel. An
// unset start logic gets no prefix, although unset VT records hold the same zero.
QString TDHDRemote::VTCommandPrefix(int iStartLogic) const
{
    if (iStartLogic > 0)
        for (const TDHDVTConfig& vt : fConfigData.VTConfig)
            if (vt.StartLogic == iStartLogic)
                return u"NOVT "_s;
    return {};
}

// ---------------------------------------------------------------------------------------------
// Turning on and off

void TDHDRemote::DoTurnOn()
{
    // The order matters: the channel states feed the logic table, and both have to be ready before
    // the link opens, because the console's first message may follow at once. If a channel number
    // occurs twice, the later entry wins in fChannelStates, while fChannels keeps both.
    TBaseRemote::DoTurnOn();
    fChannelStates.clear();
    fChannels = DHDParseChannelList(fToolboxFaderChannels.get());
    for (const TDHDChannelInfo& info : fChannels)
        fChannelStates[info.Number] = {info, TDHDChannelState{}};
    RebuildLogicTable();

    // Fetched before the link opens, since SendInitialState reports the cart players through it.
    // Without a module or an engine it stays empty and UpdateCartPlayerStates does nothing.
    fCartwallControl.reset();
    if (fPlayoutModule)
        if (Ref<IPlayoutEngine> engine = fPlayoutModule->GetEngine())
            fCartwallControl = engine->GetCartwallControl();

    if (fCommunicationMode == cmTCP) {
        // 0 to 65535 pass; 65536 raises ERangeError before the session number or the client has
        // been touched.
        if (fTCPPort < 0 || fTCPPort > 65535)
            throw ERangeError(u"Port %1 out of range"_s.arg(fTCPPort));
        // Raised before the client starts, so that its first event already carries the new number
        // and events still queued from an earlier connection no longer match.
        ++fSession;
        fTCPReader.Clear();
        fTCPClient->SetHost(fHostname);
        fTCPClient->SetPort(fTCPPort);
        // Has to be set before the client starts: HandleTCPEvent drops events while it is false,
        // and a quick connect would be lost together with its initial state.
        fTCPActive = true;
        fTCPClient->SetActive(true);
    } else {
        OpenSerialPort();
    }
}

// A serial port has no connect event, so the initial state is sent right here. Failures are logged
// and not thrown, so turning on succeeds even when the port cannot be opened.
void TDHDRemote::OpenSerialPort()
{
    fSerialReader.Clear();
    fRM3200DReader.Clear();
    try {
        // The cast gives null both for a missing instance and for one of another class; both end
        // in the "Invalid serial port" error below.
        auto* instance = dynamic_cast<TInstanceData*>(Instance());
        ISerialPortManager* manager = instance ? instance->GetSerialPortManager() : nullptr;
        if (!manager)
            throw Exception(u"Invalid serial port: %1"_s.arg(fSerialPort));
        Ref<IComPort> port = manager->GetPort(fSerialPort);
        port->Open();
        // From here on the port's bytes arrive as MSG_COMPORT_DATA in HandleMessage, which
        // recognises them by the port's object ID.
        port->AddObserver(GetMessageHandle());
        // Set before the initial state goes out, because TransmitPacket writes through fComPort.
        fComPort = port;
        SendInitialState();
    } catch (const Exception& e) {
        // The remote stays on without a port; its sends fail until the next turn-on.
        LogText(lcError, u"Error opening serial port for %1: %2"_s.arg(DoGetCaption(), e.Message()));
        ReleaseSerialPort();
    }
}

// Does nothing without a port, so DoTurnOff can call it after a TCP session and OpenSerialPort
// after a failed open.
void TDHDRemote::ReleaseSerialPort()
{
    // The port is shared: it stays open for its other users.
    if (fComPort)
        fComPort->RemoveObserver(GetMessageHandle());
    fComPort.reset();
}

void TDHDRemote::DoTurnOff()
{
    // The farewell switches off the state logics and takes back the labels, and so has to go out
    // while the link still stands. The sends that may be unknown to a console type run in OwnStep,
    // so that one of them cannot keep the connection from being closed.
    TBaseRemote::DoTurnOff();
    bool sent = false;
    // Notes in sent that something was queued; with nothing to say there is no wait before the TCP
    // connection ends.
    auto off = [&](std::int32_t iLogic) {
        if (IsSet(iLogic)) {
            OwnStep("Logic", [&] { SetLogic(std::uint16_t(iLogic), false); });
            sent = true;
        }
    };
    ForEachConsoleCartPlayer(fPlayoutConfig, [&](int iCartPlayer) {
        for (std::int32_t logic : fConfigData.CartPlayerConfig[iCartPlayer].StateLogic)
            off(logic);
        // The memory goes back to its starting value along with the logics, so that later changes
        // are not compared with a state the console no longer shows.
        fCartPlayerLastState[std::size_t(iCartPlayer)] = psIdle;
    });
    ForEachConsolePlayer(fPlayoutConfig, [&](int iPlaylist, int iPlayer) {
        const TDHDPlayerConfig& player = fConfigData.PlayerConfig[iPlaylist][iPlayer];
        for (std::int32_t logic : player.StateLogic)
            off(logic);
        fPlayerInfo[iPlaylist][iPlayer].LastDHDState = psIdle;
        if (player.Options.Contains(dpoChannelLabel) && player.FaderChannel > 0) {
            OwnStep("Label", [&] { ResetChannelDisplay(std::uint16_t(player.FaderChannel)); });
            sent = true;
        }
    });
    // Logics that the console itself governs are left as they are. For the others the number used
    // for sending counts: with OutLogic 40 and Logic 12 it is 40 that goes off, with OutLogic
    // unset it is 12.
    for (const TDHDGlobalStateConfig& state : fConfigData.GlobalStateConfig)
        if (!state.Options.Contains(gsoConsoleIsMaster))
            off(IsSet(state.OutLogic) ? state.OutLogic : state.Logic);
    if (fTCPActive) {
        // Ending the connection drops whatever is still queued: let the write thread hand the
        // farewell to the connection first. That takes a moment; the bound only matters when
        // the console stopped reading, and actions wait for this lock meanwhile.
        if (sent && IsConnected())
            fTCPClient->WaitWritten(kFarewellWaitMs);
        // Cleared first, so that the events which closing the connection still posts are ignored
        // by HandleTCPEvent.
        fTCPActive = false;
        fTCPClient->SetActive(false);
    }
    ReleaseSerialPort();
    fCartwallControl.reset();
}

// ---------------------------------------------------------------------------------------------
// The console's messages

void TDHDRemote::HandleMessage(const TMessageRec& iMessage)
{
    // The client's events and the serial port's bytes share one message type and are told apart by
    // their sender. Both are dropped while the remote is off, and neither goes on to the inherited
    // handler.
    if (iMessage.MessageType == MSG_COMPORT_DATA && iMessage.Sender == GetObjectID()) {
        if (fEnabled && fActive)
            HandleTCPEvent(iMessage);
        return;
    }
    if (iMessage.MessageType == MSG_COMPORT_DATA && fComPort && iMessage.Sender == fComPort->GetObjectID()) {
        if (fEnabled && fActive)
            HandleSerialData(iMessage.Data.value(1).toByteArray());
        return;
    }
    TBaseRemote::HandleMessage(iMessage);
}

void TDHDRemote::HandleTCPEvent(const TMessageRec& iMessage)
{
    const TVariantArray& d = iMessage.Data;
    // An event stamped 3 that is still queued when DoTurnOn has raised fSession to 4 belongs to
    // the old connection; its bytes would spoil the new packet stream in fTCPReader.
    if (d.size() < 3 || d.at(1).toInt() != fSession.load() || !fTCPActive)
        return;
    switch (d.at(0).toInt()) {
    case teConnected:
        SendInitialState();
        break;
    case teDisconnected:
        // A packet cut by the loss is no start of the next connection's first one.
        fTCPReader.Clear();
        break;
    case teData:
        // The bytes come in chunks of any size, so one event may complete no packet or several;
        // the reader keeps the rest for the next event. A bad packet or a failing handler costs
        // only that packet: it is logged and the loop goes on.
        for (const TDHDReceived& received : fTCPReader.Feed(d.at(2).toByteArray())) {
            if (!received.Ok) {
                LogText(lcError, u"DHD: %1"_s.arg(received.Error));
                continue;
            }
            try {
                HandleDHDMessage(received.Message);
            } catch (const Exception& e) {
                LogText(lcError, u"DHD: %1"_s.arg(e.Message()));
            }
        }
        break;
    default:
        break;
    }
}

void TDHDRemote::HandleSerialData(const QByteArray& iBytes)
{
    // Each of the two serial frame formats has its own reader, which keeps the start of an
    // unfinished frame between calls.
    const std::vector<TDHDReceived> received =
        fConsoleType == ctRM3200D ? fRM3200DReader.Feed(iBytes) : fSerialReader.Feed(iBytes);
    // The answer goes out before the check for errors, so a broken frame is answered as well when
    // the reader supplies an answer. It also goes out before the message is handled, so the
    // commands it sets off do not keep the console waiting.
    for (const TDHDReceived& item : received) {
        // The console waits for the answer to each frame before its next one.
        if (item.Answer != 0 && fComPort)
            fComPort->SendStr(QByteArray(1, item.Answer));
        if (!item.Ok) {
            LogText(lcError, u"DHD Error: %1, Data: %2"_s.arg(item.Error, DHDHexBytes(item.Raw)));
            continue;
        }
        try {
            HandleDHDMessage(item.Message);
        } catch (const Exception& e) {
            LogText(lcError, u"DHD Error: %1, Data: %2"_s.arg(e.Message(), DHDHexBytes(item.Raw)));
        }
    }
}

void TDHDRemote::SendInitialState()
{
    // Runs on each TCP connect and after a serial port has opened. It sends the full state without
    // comparing it with what was sent before.
    for (int state = 0; state < EnumValueCount<TRemoteGlobalState>; ++state) {
        const TDHDGlobalStateConfig& config = fConfigData.GlobalStateConfig[std::size_t(state)];
        if (!IsSet(config.Logic))
            continue;
        // Where the console is master its state is asked for and not overwritten. Otherwise ours
        // is sent, and the comparison does the inversion: an active state with gsoInvert gives
        // true != true, so the logic goes off.
        if (config.Options.Contains(gsoConsoleIsMaster))
            OwnStep("Logic request", [&] { RequestLogic(std::uint16_t(config.Logic)); });
        else
            SetLogic(std::uint16_t(config.Logic),
                     GetGlobalState(TRemoteGlobalState(state)) != config.Options.Contains(gsoInvert));
    }
    Transmit(DHDLevelNotificationMessage(fLevelNotification));
    // A console that comes up (again) knows nothing of our players: every connection tells it
    // each state logic as it stands, changes made while the link was down included; sending only
    // what changed would leave its lamps as they were before it went away.
    ForEachConsolePlayer(fPlayoutConfig, [&](int iPlaylist, int iPlayer) {
        // The position in the array is the state's number: with a current state of 2, logics[2] is
        // switched on and the other assigned ones off.
        const TDHDPlayerStateLogicArray& logics = fConfigData.PlayerConfig[iPlaylist][iPlayer].StateLogic;
        const TDHDPlayerState current = fPlayerInfo[iPlaylist][iPlayer].LastDHDState;
        for (int s = 0; s < int(logics.size()); ++s)
            if (IsSet(logics[std::size_t(s)]))
                SetLogic(std::uint16_t(logics[std::size_t(s)]), s == int(current));
    });
    // True sends each cart player on the active page, changed or not, for the same reason.
    UpdateCartPlayerStates(true);
}

void TDHDRemote::HandleDHDMessage(const TDHDMessage& iMessage)
{
    // Observers get each decoded message, including those nothing below recognises. A message is
    // tried as a logic first and then as a level report; if it is neither, it is passed over
    // without an error.
    NotifyObservers(MSG_DHD_RECEIVE, TVariantArray{QVariant::fromValue(iMessage.ID), iMessage.Data}, nullptr);
    int address = 0;
    bool on = false;
    TDHDLevelReport report;
    if (DHDParseLogic(fConsoleType, iMessage, address, on))
        HandleLogic(address, on);
    else if (DHDParseLevelReport(iMessage, report))
        HandleLevelReport(report);
}

void TDHDRemote::HandleLogic(int iAddress, bool iOn)
{
    // Carries out each target of the logic and then the command configured for the address.
    // iAddress indexes fLogicTable directly, so it must lie in 0 to MAX_DHD_LOGIC.
    NotifyObservers(MSG_DHD_LOGIC, TVariantArray{iAddress, iOn}, nullptr);
    // The rows follow the order of TDHDVTChannel and the columns are off and on, since target.A
    // and iOn serve as indexes. A new channel needs a row here and a text in HandleLevelReport.
    static const char* const kVTCommands[][2] = {{"VT PLAYER A STOP", "VT PLAYER A START"},
                                                 {"VT PLAYER B STOP", "VT PLAYER B START"},
                                                 {"VT RECORD STOP", "VT RECORD START"}};
    for (const TLogicTarget& target : fLogicTable[std::size_t(iAddress)]) {
        switch (target.Kind) {
        case TLogicTarget::tkPlayerStart: {
            const TDHDPlayerConfig& player = fConfigData.PlayerConfig[target.A][target.B];
            // Remembered before the command runs, because PlayerStateChanged uses it to see that
            // the fader is already up and needs no motor move. Indexes count from 0 and commands
            // from 1: target 0, 1 going off with dpoUsePause gives "PLAYER 1-2 PAUSE/PAUSE/STOP".
            fPlayerInfo[target.A][target.B].StartLogicState = iOn;
            const QString action = iOn ? u"START"_s
                                       : (player.Options.Contains(dpoUsePause) ? u"PAUSE/PAUSE/STOP"_s : u"STOP"_s);
            ExecuteCommand(VTCommandPrefix(player.StartLogic)
                           + u"PLAYER %1-%2 %3"_s.arg(target.A + 1).arg(target.B + 1).arg(action));
            break;
        }
        case TLogicTarget::tkPlayerPFL: {
            const TDHDPlayerConfig& player = fConfigData.PlayerConfig[target.A][target.B];
            // PlayerPFLChanged compares with this value, so the PFL change that the command below
            // causes is not sent back to the console. The prefix depends on the start logic here
            // too, not on the PFL logic.
            fPlayerInfo[target.A][target.B].PFLLogicState = iOn;
            ExecuteCommand(VTCommandPrefix(player.StartLogic)
                           + u"PLAYER %1-%2 PFL %3"_s.arg(target.A + 1).arg(target.B + 1).arg(iOn ? u"ON"_s : u"OFF"_s));
            break;
        }
        case TLogicTarget::tkCartwallStart:
            // The conditions in the commands keep the two keys apart: letting go of the start
            // logic ends only the on-air mode, and letting go of the PFL logic ends only PFL.
            fCartwallInfo.StartLogicState = iOn;
            ExecuteCommand(iOn ? u"CARTWALL MODE ON AIR"_s : u"CARTWALL MODE OFF AIR IF ON AIR"_s);
            break;
        case TLogicTarget::tkCartwallPFL:
            fCartwallInfo.PFLLogicState = iOn;
            ExecuteCommand(iOn ? u"CARTWALL MODE PFL IF OFF AIR"_s : u"CARTWALL MODE OFF AIR IF PFL"_s);
            break;
        case TLogicTarget::tkCartPlayer:
            // A tally logic is followed both ways, with START when it goes on and STOP when it
            // goes off. Other types act as a push button: going on sends a click, and going off is
            // ignored. Cart players already count from 1, so the number needs no correction.
            if (fConfigData.CartPlayerConfig[target.A].StartLogicType == ltTally)
                ExecuteCommand(u"CARTWALL %1 %2"_s.arg(target.A).arg(iOn ? u"START"_s : u"STOP"_s));
            else if (iOn)
                ExecuteCommand(u"CARTWALL %1 CLICK"_s.arg(target.A));
            break;
        case TLogicTarget::tkVT:
            ExecuteCommand(QString::fromLatin1(kVTCommands[target.A][iOn ? 1 : 0]));
            break;
        case TLogicTarget::tkGlobalState:
            ExecuteGlobalStateCommand(
                TRemoteGlobalState(target.A),
                iOn != fConfigData.GlobalStateConfig[std::size_t(target.A)].Options.Contains(gsoInvert));
            break;
        case TLogicTarget::tkChannelOn:
            if (auto found = fChannelStates.find(target.A); found != fChannelStates.end()) {
                // The state is stored before observers are told, so one that calls
                // TryGetChannelState in response already gets the new value.
                found->second.second.IsOn = iOn;
                NotifyObservers(MSG_DHD_CHANNEL_ON, TVariantArray{target.A, iOn}, nullptr);
            }
            break;
        case TLogicTarget::tkChannelPFL:
            if (auto found = fChannelStates.find(target.A); found != fChannelStates.end()) {
                found->second.second.PFL = iOn;
                NotifyObservers(MSG_DHD_CHANNEL_PFL, TVariantArray{target.A, iOn}, nullptr);
            }
            break;
        }
    }
    // The free command for this address comes after the fixed targets, and also when the logic has
    // none.
    ExecuteCommand(fConfigData.LogicCommands[std::size_t(iAddress)][iOn ? 1 : 0]);
}

void TDHDRemote::HandleLevelReport(const TDHDLevelReport& iReport)
{
    // The texts follow the order of TDHDVTChannel. The level goes into them with one decimal
    // place, so -12.34 becomes "-12.3".
    static const char* const kVolumeCommands[] = {"VT PLAYER A VOLUME %1", "VT PLAYER B VOLUME %1", "VT MIC VOLUME %1"};
    const QString level = QString::number(iReport.Level, 'f', 1);
    for (int vt = 0; vt < EnumValueCount<TDHDVTChannel>; ++vt) {
        const TDHDVTConfig& config = fConfigData.VTConfig[std::size_t(vt)];
        // A channel report matches by channel number. A fader report counts from 0, so number 2
        // matches the setting Fader 3, and only in records without a fader channel; this is the
        // same precedence as in FaderAddress.
        const bool matches = iReport.ChannelBased ? config.FaderChannel > 0 && config.FaderChannel == iReport.Number
                                                  : config.FaderChannel == 0 && config.Fader == iReport.Number + 1;
        if (matches)
            ExecuteCommand(QString::fromLatin1(kVolumeCommands[vt]).arg(level));
    }
    // fChannelStates is keyed by channel number, so reports by fader do not change it. The
    // notification carries only the number; observers read the level through TryGetChannelState.
    if (iReport.ChannelBased)
        if (auto found = fChannelStates.find(iReport.Number); found != fChannelStates.end()) {
            found->second.second.Level = float(iReport.Level);
            NotifyObservers(MSG_DHD_CHANNEL_LEVEL, TVariantArray{iReport.Number}, nullptr);
        }
}

// ---------------------------------------------------------------------------------------------
// The playout's events

void TDHDRemote::GlobalStateChanged(TRemoteGlobalState iState, bool iValue)
{
    // OutLogic takes precedence and Logic stands in when it is unset. With Logic 12, OutLogic 40
    // and gsoInvert, a state that becomes active switches 40 off.
    TBaseRemote::GlobalStateChanged(iState, iValue);
    const TDHDGlobalStateConfig& config = fConfigData.GlobalStateConfig[std::size_t(iState)];
    const std::int32_t logic = IsSet(config.OutLogic) ? config.OutLogic : config.Logic;
    if (IsSet(logic))
        SetLogic(std::uint16_t(logic), iValue != config.Options.Contains(gsoInvert));
}

// The fader and the state logics follow iCurrentState, while the channel label follows iNewState.
void TDHDRemote::PlayerStateChanged(int iPlaylist, int iPlayer, TPlayerState iOldState, TPlayerState iNewState,
                                    TPlayerState iCurrentState, IPlaylistItem* iItem, bool iAfterEOFWarning)
{
    TBaseRemote::PlayerStateChanged(iPlaylist, iPlayer, iOldState, iNewState, iCurrentState, iItem, iAfterEOFWarning);
    if (!ConsolePlayerInPlayout(fPlayoutConfig, iPlaylist, iPlayer))
        return;
    const TDHDPlayerConfig& player = fConfigData.PlayerConfig[iPlaylist][iPlayer];
    TPlayerInfo& info = fPlayerInfo[iPlaylist][iPlayer];

    // Stays false when there is no module, engine or control for this playlist. While the playlist
    // runs in automation, the faders and the channel switch are left alone.
    bool automation = false;
    if (fPlayoutModule)
        if (Ref<IPlayoutEngine> engine = fPlayoutModule->GetEngine())
            if (iPlaylist < engine->GetPlaybackControlCount())
                if (Ref<IPlaybackControl> control = engine->GetPlaybackControl(iPlaylist))
                    automation = control->GetAutomation();
    if (!automation) {
        const int address = FaderAddress(player.FaderChannel, player.Fader);
        if (address < 0)
            return;
        // Fading and the end-of-file phase still count as playing, so a change from playing to
        // fading moves nothing. A pause counts only with dpoPausedChannelOn.
        auto playing = [&](TPlayerState iState) {
            return iState == SendalonTypes::psPlaying || iState == SendalonTypes::psFading
                   || iState == SendalonTypes::psEOF
                   || (iState == SendalonTypes::psPaused && player.Options.Contains(dpoPausedChannelOn));
        };
        const bool motor = player.Options.Contains(dpoMotorFaderControl);
        const bool channelOnOff = !player.Options.Contains(dpoDisableChannelOnOff);
        // Acts only when playing begins or ends. At the start the level is set before the channel
        // goes on; at the end the channel goes off before the fader runs down. If the start logic
        // is on, the console's own fader began this and the motor stays still.
        if (!playing(iOldState) && playing(iCurrentState)) {
            if (motor && !info.StartLogicState)
                OwnStep("Fader level", [&] { SetFaderLevel(std::uint16_t(address), 0); });
            if (channelOnOff)
                SetFaderOn(std::uint16_t(address), true);
        } else if (playing(iOldState) && !playing(iCurrentState)) {
            if (channelOnOff)
                SetFaderOn(std::uint16_t(address), false);
            if (motor)
                OwnStep("Fader level", [&] { SetFaderLevel(std::uint16_t(address), -32768); });
        }
    }

    // The old logic goes off before the new one goes on, so the console does not show two states
    // at once; if both states share one number, it still ends up on. The new state is remembered
    // even when it has no logic assigned, because SendInitialState and the next change build on
    // it.
    const TDHDPlayerState state = DHDPlayerStateOf(iCurrentState);
    if (state != info.LastDHDState) {
        const std::int32_t oldLogic = player.StateLogic[std::size_t(info.LastDHDState)];
        if (IsSet(oldLogic))
            SetLogic(std::uint16_t(oldLogic), false);
        info.LastDHDState = state;
        const std::int32_t newLogic = player.StateLogic[std::size_t(state)];
        if (IsSet(newLogic))
            SetLogic(std::uint16_t(newLogic), true);
    }

    // Labels need a fader channel; a plain fader number is not enough. A loaded player without an
    // item leaves the present label in place.
    if (player.Options.Contains(dpoChannelLabel) && player.FaderChannel > 0) {
        if (iNewState == SendalonTypes::psLoaded && iItem)
            SetChannelDisplay(std::uint16_t(player.FaderChannel), iItem->GetTitle());
        else if (iNewState == SendalonTypes::psEmpty)
            ResetChannelDisplay(std::uint16_t(player.FaderChannel));
    }
}

// PFLLogicState holds what the console last reported. If its own key switched the PFL on, both
// values are true and nothing is sent, which avoids an echo; a change made in the playout differs
// and goes out.
void TDHDRemote::PlayerPFLChanged(int iPlaylist, int iPlayer, bool iOn)
{
    TBaseRemote::PlayerPFLChanged(iPlaylist, iPlayer, iOn);
    if (!ConsolePlayerInPlayout(fPlayoutConfig, iPlaylist, iPlayer))
        return;
    const TDHDPlayerConfig& player = fConfigData.PlayerConfig[iPlaylist][iPlayer];
    const int address = FaderAddress(player.FaderChannel, player.Fader);
    if (player.Options.Contains(dpoPFL) && iOn != fPlayerInfo[iPlaylist][iPlayer].PFLLogicState && address >= 0)
        SetPFL(std::uint16_t(address), iOn, false);
}

// The VT mode leaves the cartwall's fader and PFL untouched. The cart players are updated in each
// case, because the on-air mode takes part in the state they show.
void TDHDRemote::CartwallOnAirModeChanged(TCartwallOnAirMode iOldMode, TCartwallOnAirMode iNewMode)
{
    TBaseRemote::CartwallOnAirModeChanged(iOldMode, iNewMode);
    const TDHDCartwallConfig& cartwall = fConfigData.CartwallConfig;
    const int address = FaderAddress(cartwall.FaderChannel, cartwall.Fader);
    if (address >= 0 && iNewMode != SendalonTypes::oamVT) {
        auto fader = [&](bool iOn) {
            if (cartwall.Options.Contains(dcoMotorFaderControl))
                OwnStep("Fader level", [&] { SetFaderLevel(std::uint16_t(address), iOn ? 0 : -32768); });
            if (!cartwall.Options.Contains(dcoDisableChannelOnOff))
                SetFaderOn(std::uint16_t(address), iOn);
        };
        // Both hold what the console last reported, and only what differs from the new mode is
        // sent. Changing to PFL with the start logic on and the PFL logic off closes the fader and
        // switches PFL on; with the two the other way round nothing is sent.
        const bool started = fCartwallInfo.StartLogicState;
        const bool pfl = fCartwallInfo.PFLLogicState;
        switch (iNewMode) {
        case SendalonTypes::oamOnAir:
            if (!started)
                fader(true);
            if (pfl)
                SetPFL(std::uint16_t(address), false, false);
            break;
        case SendalonTypes::oamOffAir:
            if (started)
                fader(false);
            if (pfl)
                SetPFL(std::uint16_t(address), false, false);
            break;
        case SendalonTypes::oamPFL:
            if (started)
                fader(false);
            if (!pfl)
                SetPFL(std::uint16_t(address), true, false);
            break;
        default:
            break;
        }
    }
    UpdateCartPlayerStates();
}

// The arguments only go to the inherited method. The states are read afresh from the active page,
// and the comparison there finds what has changed.
void TDHDRemote::CartPlayerStateChanged(int iPlayer, TPlayerState iOldState, TPlayerState iNewState)
{
    TBaseRemote::CartPlayerStateChanged(iPlayer, iOldState, iNewState);
    UpdateCartPlayerStates();
}

// Sends the cart players whose state differs from the one last sent, or all of them with iAll,
// which a new connection needs. Does nothing without a cartwall control or while the remote is
// off.
void TDHDRemote::UpdateCartPlayerStates(bool iAll)
{
    if (!fCartwallControl || !(fEnabled && fActive))
        return;
    const TCartwallPlayerStateInfoArray states = fCartwallControl->GetActivePagePlayerStates();
    const bool offAir = fCartwallControl->GetOnAirMode() == SendalonTypes::oamOffAir;
    // Entry 0 of the list is unused, hence the -1: with 64 configured cart players and 33 entries,
    // 32 are handled. An empty list gives -1 and the loop does not run.
    const int count = std::min({fPlayoutConfig.CartPlayerCount, int(states.size()) - 1, CONSOLE_CART_PLAYER_COUNT});
    for (int n = 1; n <= count; ++n) {
        // The same player state can map to another console state when the cartwall is off air, so
        // a change of mode alone may lead to sends.
        const TDHDPlayerState state = DHDCartPlayerStateOf(states[std::size_t(n)].State, offAir);
        if (!iAll && state == fCartPlayerLastState[std::size_t(n)])
            continue;
        fCartPlayerLastState[std::size_t(n)] = state;
        const TDHDPlayerStateLogicArray& logics = fConfigData.CartPlayerConfig[n].StateLogic;
        for (int s = 0; s < int(logics.size()); ++s)
            if (IsSet(logics[std::size_t(s)]))
                SetLogic(std::uint16_t(logics[std::size_t(s)]), s == int(state));
    }
}

// ---------------------------------------------------------------------------------------------
// TDHDModule

void TDHDModule::DeclareClass(TClassDecl& c)
{
    // Registers what the module offers, each class under the interface it is looked up by. The
    // three remotes share IID_IRemote; a further remote class needs its own entry here.
    c.ID("DHD")
        .Description("DHD remote control")
        .Add<ProvidesClassAttribute>(IID_IRemote, TDHDRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, TRM2200DRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, TDHDControlAPIRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_ILogInterface, TDHDRESTLogInterface::ClassInfo(), 0)
        .Add<ProvidesFormAttribute>(script::IID_IScriptPlugin, &DHDScriptPluginClass, 0)
        .Add<ProvidesFormAttribute>(script::IID_INotificationScriptPlugin, &DHDNotificationScriptPluginClass, 0);
}
