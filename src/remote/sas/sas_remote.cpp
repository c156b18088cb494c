/*
 * Links the playout to a SAS console over a serial port or TCP. Outgoing calls end in SendFrame,
 * which encodes the command and hands the bytes to the transport's SendData; incoming bytes pass
 * through DataReceived to HandleCommand, which updates the fader records and raises notifications
 * and application commands. Two tables are shared by both directions: fActiveSources maps a source
 * name to its fader, and fFaderInfo holds one record per fader number. They are filled from the
 * console's answers, so InitializeConsole must have asked for the sources before a call by source
 * name can find its fader.
 */
#include "remote/sas/sas_remote.h"
#include "remote/sas/sas_actions.h"
#include "remote/scripting/sas_script_plugins.h"

#include "app/factory/module_registry.h"
#include "app/syslog/system_log.h"
#include "classes/config/config_values.h"
#include "classes/persist/field_table.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "classes/threads/message_bus.h"
#include "remote/tcp/network_client_remote.h"  // LogCategoryOf
#include "remote/tcp/simple_tcp_client.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace SASTypes;

namespace {

// What the client's hooks and the keep-alive post to the TCP remote's own queue (as
// MSG_COMPORT_DATA from the remote itself: [kind, turn-on, bytes or connection]).
enum TTCPEvent { teConnected, teData, teDisconnected, teKeepAlive };

// The longest switching off waits for its reset to be written.
constexpr int kFarewellWaitMs = 500;

// The one fader status that counts as open. HandleFaderStatus looks at changes to and from this
// value; the other values all count as not open.
constexpr std::uint8_t kStatusOpen = 2;
// -90 dB: the level of a closed fader.
constexpr char kClosedLevel = char(0xA6);

// Each int is cut to its low eight bits, so fader numbers, flags and signed levels can be mixed in
// one list: -10 becomes F6, and 256 would become 00 without an error.
QByteArray Bytes(std::initializer_list<int> iBytes)
{
    QByteArray result;
    for (int b : iBytes)
        result.append(char(b));
    return result;
}

}  // namespace

void TSASFaderInfo::Clear()
{
    SourceName.clear();
    Status = 0;
    Level = 0;
    ManualLevel = 0;
    InputGain = 0;
    PFL = false;
}

// ---------------------------------------------------------------------------------------------
// TBaseSASRemote

void TBaseSASRemote::DeclareClass(TClassDecl& c)
{
    c.Category("Lawo/Studer").Queue(mqtThread).Add<ObservePlayoutAttribute>(true);
}

TBaseSASRemote::TBaseSASRemote(IInstanceData* iInstance) : TBaseRemote(iInstance) {}

TBaseSASRemote::~TBaseSASRemote() = default;

void TBaseSASRemote::LogText(TLogCategory iCategory, const QString& iText)
{
    // Without an instance or a system log the text is dropped silently, so error handlers can call
    // this in any state.
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(iCategory, iText);
}

TSASRemoteConfigData TBaseSASRemote::GetConfigData()
{
    TReadScope read(*this);
    return fConfigData;
}

void TBaseSASRemote::SetConfigData(const TSASRemoteConfigData& iValue)
{
    TUpdateScope update(*this);
    if (fConfigData == iValue)
        return;
    // Reached only for data that differs: setting an equal configuration leaves fChanged as it
    // was.
    fConfigData = iValue;
    fChanged |= 1;
}

TSASFaderInfo TBaseSASRemote::GetFaderInfo(int iFader)
{
    TReadScope read(*this);
    // A number out of range gives the nearest record instead of an error: -1 reads fader 0, and
    // 300 reads fader 255.
    return fFaderInfo[std::size_t(std::clamp(iFader, 0, 255))];
}

Ref<IConfigValues> TBaseSASRemote::DoGetConfig()
{
    // The inherited call creates the value set, and the SAS settings are then written into that
    // same object.
    Ref<IConfigValues> config = TBaseRemote::DoGetConfig();
    fConfigData.GetConfig(config.get(), fPlayoutConfig);
    return config;
}

void TBaseSASRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseRemote::DoSetConfig(iConfig);
    fConfigData.SetConfig(iConfig, fPlayoutConfig);
}

// ---------------------------------------------------------------------------------------------
// Sending

void TBaseSASRemote::SendFrame(std::uint16_t iCode, const QByteArray& iData)
{
    // Observers are told before the frame is encoded and sent, so they also hear of a command that
    // then fails, be it for a body that is too long or for a transport that is not open.
    NotifyObservers(MSG_SAS_SEND, TVariantArray{int(iCode), iData}, nullptr);
    SendData(SASEncodeFrame(iCode, iData));
}

// Turns a source name into its fader for the commands that need one, and throws when the console
// has not assigned the source. Callers hold the read scope while they use the map. GetFader is the
// variant that does not throw.
std::uint8_t TBaseSASRemote::FaderOf(const QString& iSourceName)
{
    const auto found = fActiveSources.find(iSourceName);
    if (found == fActiveSources.end())
        throw ESASError(u"SAS: Unknown source: \"%1\""_s.arg(iSourceName));
    return found->second;
}

void TBaseSASRemote::SendCommand(std::uint16_t iCommand, const QByteArray& iData)
{
    TReadScope read(*this);
    SendFrame(iCommand, iData);
}

// Gives 0 for a source without a fader. That is unambiguous, because HandleCommand never stores 0
// as an assignment: the console uses it to report a failed selection.
std::uint8_t TBaseSASRemote::GetFader(const QString& iSourceName)
{
    TReadScope read(*this);
    const auto found = fActiveSources.find(iSourceName);
    return found == fActiveSources.end() ? 0 : found->second;
}

QStringList TBaseSASRemote::GetAllSources()
{
    TReadScope read(*this);
    QStringList sources;
    // Players that are not part of the current playout are left out, even when a source name is
    // still configured for them.
    ForEachConsolePlayer(fPlayoutConfig, [&](int iPlaylist, int iPlayer) {
        const QString& name = fConfigData.PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)].SourceName;
        if (!name.isEmpty())
            sources.append(name);
    });
    for (const QString& name : fConfigData.Sources)
        if (!name.isEmpty())
            sources.append(name);
    for (const QString& name : fConfigData.OtherSources)
        if (!name.isEmpty())
            sources.append(name);
    // One source may serve several players or also stand in the other lists. Each name is returned
    // once, so InitializeConsole selects it once.
    sources.sort();
    sources.removeDuplicates();
    return sources;
}

void TBaseSASRemote::SetFaderInputGain(const QString& iSourceName, std::int8_t iLevel)
{
    TReadScope read(*this);
    const std::uint8_t fader = FaderOf(iSourceName);
    SendFrame(SAS_SET_FADER_INPUT_GAIN, Bytes({fader, std::uint8_t(iLevel)}));
    // The new gain is not stored here. The console is asked for it, and its answer updates the
    // fader record in HandleCommand, so the record shows what the console reports.
    SendFrame(SAS_GET_FADER_INPUT_GAIN, Bytes({fader}));
}

void TBaseSASRemote::SetFaderLevel(const QString& iSourceName, std::int8_t iLevel, std::uint16_t iFadeTime)
{
    TReadScope read(*this);
    // The lookup comes before the first frame: an unknown source throws with nothing sent.
    const std::uint8_t fader = FaderOf(iSourceName);
    // The console takes the fade time in one byte: a longer fade is the longest it can do, not
    // whatever the low eight bits happen to give (500 would become 244).
    const int fade = std::min<int>(iFadeTime, 0xFF);
    // For fader 5, level -10 and fade time 500 the data bytes are 05 F6 00 FF: the level goes out
    // as a signed byte, and the fade is limited to 255. The query that follows brings the
    // resulting level back into the fader record.
    SendFrame(SAS_SET_FADER_LEVEL, Bytes({fader, std::uint8_t(iLevel), 0, fade}));
    SendFrame(SAS_GET_FADER_LEVEL, Bytes({fader}));
}

void TBaseSASRemote::SetPrelisten1On(const QString& iSourceName)
{
    TReadScope read(*this);
    SendFrame(SAS_SET_PRELISTEN1_ON, Bytes({FaderOf(iSourceName)}));
}

void TBaseSASRemote::SetPrelisten1Off(const QString& iSourceName)
{
    TReadScope read(*this);
    SendFrame(SAS_SET_PRELISTEN1_OFF, Bytes({FaderOf(iSourceName)}));
}

void TBaseSASRemote::SetGPI(int iNumber, std::uint8_t iValue)
{
    // GPI 0 would go out as 255, a GPI the console does not have.
    if (iNumber < 1 || iNumber > SAS_MAX_GPI)
        throw ERangeError(u"SAS: GPI %1 is outside 1..%2"_s.arg(iNumber).arg(SAS_MAX_GPI));
    TReadScope read(*this);
    // GPIs are counted from 1 here and from 0 on the wire: GPI 1 goes out as 0. HandleCommand adds
    // the 1 back for events from the console.
    SendFrame(SAS_SET_GPI, Bytes({iNumber - 1, iValue}));
}

void TBaseSASRemote::SetFaderStart(const QString& iSourceName, std::uint8_t iStatus)
{
    TReadScope read(*this);
    SendFrame(SAS_SET_FADER_START, Bytes({FaderOf(iSourceName), iStatus}));
}

void TBaseSASRemote::SetFaderReady(const QString& iSourceName)
{
    TReadScope read(*this);
    SendFrame(SAS_SET_FADER_READY, Bytes({FaderOf(iSourceName)}));
}

void TBaseSASRemote::ResetFaderReady(const QString& iSourceName)
{
    TReadScope read(*this);
    SendFrame(SAS_RESET_FADER_READY, Bytes({FaderOf(iSourceName)}));
}

void TBaseSASRemote::FetchFaderStatus(const QString& iSourceName)
{
    TReadScope read(*this);
    SendFrame(SAS_GET_FADERSTATUS, Bytes({FaderOf(iSourceName)}));
}

std::uint8_t TBaseSASRemote::GetFaderStatus(const QString& iSourceName)
{
    TReadScope read(*this);
    // Returns the last status the console reported and sends nothing. FetchFaderStatus asks for a
    // new one, which arrives later through HandleCommand.
    return fFaderInfo[FaderOf(iSourceName)].Status;
}

void TBaseSASRemote::FetchFaderLevel(const QString& iSourceName)
{
    TReadScope read(*this);
    SendFrame(SAS_GET_FADER_LEVEL, Bytes({FaderOf(iSourceName)}));
}

std::int8_t TBaseSASRemote::GetFaderLevel(const QString& iSourceName)
{
    TReadScope read(*this);
    // This is the last reported level alone, without the manual level that LevelUpdate adds to it.
    return fFaderInfo[FaderOf(iSourceName)].Level;
}

void TBaseSASRemote::SelectSource(const QString& iName)
{
    // The name field has a fixed length: longer names are cut, shorter ones filled up with blanks.
    // Two names that differ only behind that length are therefore the same to the console, and a
    // cut name comes back in its short form.
    QByteArray name = iName.left(SAS_SOURCE_NAME_LENGTH).toLatin1();
    name.append(SAS_SOURCE_NAME_LENGTH - name.size(), ' ');
    SendFrame(SAS_SELECT_SOURCE, name);
}

void TBaseSASRemote::SendReset() { SendFrame(SAS_RESET, {}); }

// Both tables are emptied together, since the numbers in fActiveSources refer to the records in
// fFaderInfo. Until the console assigns sources again, calls by source name throw and GetFader
// gives 0.
void TBaseSASRemote::ClearFaderState()
{
    fActiveSources.clear();
    for (TSASFaderInfo& info : fFaderInfo)
        info.Clear();
}

// Starts a session with the console: reset it, forget the old assignments, then request every
// configured source. The assignments are not there yet on return; each arrives as a
// SAS_SOURCE_SELECTED answer. The transport must already be able to send, because a failing send
// leaves this method with an exception.
void TBaseSASRemote::InitializeConsole()
{
    SendReset();
    ClearFaderState();
    for (const QString& source : GetAllSources())
        SelectSource(source);
}

// ---------------------------------------------------------------------------------------------
// Receiving

void TBaseSASRemote::DataReceived(const QByteArray& iData)
{
    // One call may yield several frames or none, as the reader keeps an incomplete frame for the
    // next bytes.
    for (const TSASReceived& received : fReader.Feed(iData)) {
        try {
            // The answer goes out before the command is handled, so it precedes any frames that
            // the handling sends. If it cannot be sent, the command is still carried out.
            SendData(QByteArray(1, received.Answer));
        } catch (const Exception& e) {
            LogText(lcError, u"SAS Receive: %1"_s.arg(e.Message()));
        }
        if (!received.Ok) {
            LogText(lcWarning, u"SAS: Frame with a wrong check: %1"_s.arg(SASHexBytes(received.Raw)));
            continue;
        }
        // Caught for each frame on its own: the reader has already taken all these frames out of
        // its buffer, so an exception leaving the loop would lose the ones behind the failing
        // command.
        try {
            HandleCommand(received.Frame);
        } catch (const Exception& e) {
            LogText(lcError, u"SAS Receive: %1"_s.arg(e.Message()));
        }
    }
}

void TBaseSASRemote::HandleCommand(const TSASFrame& iFrame)
{
    // Observers get every command with a right check, including those that the switch ignores for
    // their code or their data length.
    NotifyObservers(MSG_SAS_COMMAND, TVariantArray{int(iFrame.Code), iFrame.Data}, nullptr);
    const QByteArray& d = iFrame.Data;
    // Read as unsigned, since these bytes serve as indexes: fader 200 must not become -56. Each
    // case checks the data size before it calls this.
    const auto byte = [&](int i) { return std::uint8_t(d[i]); };
    switch (iFrame.Code) {
    case SAS_GET_DEVSTATUS:
        SendFrame(SAS_DEVSTATUS, "w");
        break;
    case SAS_FADERSTATUS:
        // Fader 0 and status FF change nothing: no record is updated and no command is run.
        if (d.size() == 2 && byte(0) != 0 && byte(1) != 0xFF)
            HandleFaderStatus(byte(0), byte(1));
        break;
    case SAS_SOURCE_SELECTED: {
        if (d.size() != SAS_SOURCE_NAME_LENGTH + 1)
            break;
        // The name comes back filled up to its fixed length. Blanks and control characters, zero
        // bytes among them, are stripped from both ends, so that the result equals the configured
        // name used for lookups: "CD1" followed by blanks becomes "CD1".
        QString name = QString::fromLatin1(d.left(SAS_SOURCE_NAME_LENGTH));
        const auto isBlank = [](QChar c) { return c.unicode() <= 32; };
        while (!name.isEmpty() && isBlank(name.back()))
            name.chop(1);
        while (!name.isEmpty() && isBlank(name.front()))
            name.remove(0, 1);
        const std::uint8_t fader = byte(SAS_SOURCE_NAME_LENGTH);
        // Fader 0 is the console's way of saying that the selection failed. No assignment is
        // stored, so the source stays unknown to FaderOf.
        if (fader == 0) {
            LogText(lcError, u"SAS: Error selecting \"%1\""_s.arg(name));
            break;
        }
        // Both directions are recorded: name to fader for sending, fader to name for what the
        // console reports. A source that had another fader before now points to the new one.
        fActiveSources[name] = fader;
        fFaderInfo[fader].SourceName = name;
        if (auto* log = dynamic_cast<ISystemLogEx*>(Instance() ? Instance()->GetSystemLog() : nullptr))
            log->DebugLog(dlcRemoteControl, u"SAS: Source \"%1\" assigned to fader %2"_s.arg(name).arg(fader));
        // Asks for the values that the assignment itself does not carry. The answers fill Level
        // and InputGain.
        SendFrame(SAS_GET_FADER_LEVEL, Bytes({fader}));
        SendFrame(SAS_GET_FADER_INPUT_GAIN, Bytes({fader}));
        break;
    }
    case SAS_SOURCE_DESELECTED:
        if (d.size() == 1 && byte(0) != 0) {
            TSASFaderInfo& info = fFaderInfo[byte(0)];
            // The source may have moved to another fader meanwhile: only its entry for this
            // fader goes.
            const auto found = fActiveSources.find(info.SourceName);
            // If a source went from fader 3 to fader 5 and the console then releases 3, the map
            // holds 5 and keeps its entry; only the record of fader 3 is cleared.
            if (found != fActiveSources.end() && found->second == byte(0))
                fActiveSources.erase(found);
            info.Clear();
        }
        break;
    case SAS_SET_PRELISTEN1_ON:
    case SAS_SET_PRELISTEN1_OFF:
        if (d.size() == 1)
            HandlePFL(byte(0), iFrame.Code == SAS_SET_PRELISTEN1_ON);
        break;
    case SAS_FADER_LEVEL:
        if (d.size() == 2) {
            // The level is a signed byte: A6 is stored as -90. The manual level below is read the
            // same way, and either change leads to a new sum in LevelUpdate.
            fFaderInfo[byte(0)].Level = std::int8_t(byte(1));
            LevelUpdate(byte(0));
        }
        break;
    case SAS_FADER_LEVEL_MANUAL:
        if (d.size() == 2) {
            fFaderInfo[byte(0)].ManualLevel = std::int8_t(byte(1));
            LevelUpdate(byte(0));
        }
        break;
    case SAS_FADER_INPUT_GAIN:
        if (d.size() == 2)
            fFaderInfo[byte(0)].InputGain = std::int8_t(byte(1));
        break;
    case SAS_GPI_EVENT:
        if (d.size() == 2) {
            // Back to counting from 1: byte 0 is GPI 1. Numbers above SAS_MAX_GPI are dropped
            // before a command is looked up for them.
            const int gpi = byte(0) + 1;
            if (gpi > SAS_MAX_GPI)
                break;
            // Only the value 1 means on; every other value is handled as off.
            const bool on = byte(1) == 1;
            NotifyObservers(on ? MSG_SAS_GPI_ON : MSG_SAS_GPI_OFF, TVariantArray{gpi}, nullptr);
            ExecuteCommand(fConfigData.GPICommand(gpi, on));
        }
        break;
    default:
        break;
    }
}

bool TBaseSASRemote::IsSource(const QString& iName, TSASConfigurableSource iSource) const
{
    // An unset source matches nothing, not even a fader whose own name is empty.
    const QString& configured = fConfigData.Sources[std::size_t(iSource)];
    return !configured.isEmpty() && iName == configured;
}

std::optional<std::pair<int, int>> TBaseSASRemote::FindPlayer(const QString& iName) const
{
    std::optional<std::pair<int, int>> found;
    if (iName.isEmpty())
        return found;
    // The break leaves only the inner loop. If several players share the source, the result is the
    // last playlist that has it and, in that playlist, the player with the lowest number.
    for (int playlist = 0; playlist < CONSOLE_PLAYLIST_COUNT; ++playlist)
        for (int player = 0; player < CONSOLE_PLAYER_COUNT; ++player)
            if (ConsolePlayerInPlayout(fPlayoutConfig, playlist, player)
                && fConfigData.PlayerConfig[std::size_t(playlist)][std::size_t(player)].SourceName == iName) {
                found = {playlist, player};
                break;
            }
    return found;
}

void TBaseSASRemote::HandleFaderStatus(int iFader, std::uint8_t iStatus)
{
    TSASFaderInfo& info = fFaderInfo[std::size_t(iFader)];
    // The old status is kept before it is overwritten, because starts and stops follow from the
    // change and not from the status itself.
    const std::uint8_t old = info.Status;
    info.Status = iStatus;
    const QString name = info.SourceName;
    if (!name.isEmpty())
        NotifyObservers(MSG_SAS_FADERSTATUS, TVariantArray{name, int(iStatus)}, nullptr);
    // From 0 to 2 is an opening and from 2 to 1 a closing, while 2 to 2 and 0 to 1 are neither. A
    // status that the console repeats therefore does not start or stop a player again.
    const bool opened = old != kStatusOpen && iStatus == kStatusOpen;
    const bool closed = old == kStatusOpen && iStatus != kStatusOpen;
    // The rows stand in the same order as vtSources below, start before stop; the loop uses one
    // index for both.
    static const char* const kVTCommands[][2] = {{"VT PLAYER A START", "VT PLAYER A STOP"},
                                                 {"VT PLAYER B START", "VT PLAYER B STOP"},
                                                 {"VT RECORD START", "VT RECORD STOP"}};
    const TSASConfigurableSource vtSources[] = {csVTPlayerA, csVTPlayerB, csVTMic};
    for (int vt = 0; vt < 3; ++vt)
        if (IsSource(name, vtSources[vt])) {
            if (opened)
                ExecuteCommand(QString::fromLatin1(kVTCommands[vt][0]));
            else if (closed)
                ExecuteCommand(QString::fromLatin1(kVTCommands[vt][1]));
            // A VT source is finished here even when the status brought no opening or closing, so
            // it never also acts as cartwall or player.
            return;
        }
    // A fader without a source is no cartwall fader, configured or not: otherwise, with no
    // cartwall source set, every fader without a source would switch the cartwall.
    if (IsSource(name, csCartwall)) {
        // Unlike the other sources, the cartwall gets its command on every status report, repeated
        // ones included.
        ExecuteCommand(iStatus == kStatusOpen ? u"CARTWALL MODE ON AIR"_s : u"CARTWALL MODE OFF AIR IF ON AIR"_s);
        return;
    }
    if (!opened && !closed)
        return;
    const auto player = FindPlayer(name);
    if (!player)
        return;
    // The indexes count from 0, the command from 1: playlist 0, player 1 gives "PLAYER 1-2 START"
    // when the fader opens.
    const auto [playlist, number] = *player;
    const TSASPlayerConfig& config = fConfigData.PlayerConfig[std::size_t(playlist)][std::size_t(number)];
    const QString action =
        opened ? u"START"_s : (config.Options.Contains(spoUsePause) ? u"PAUSE/STOP"_s : u"STOP"_s);
    ExecuteCommand(u"PLAYER %1-%2 %3"_s.arg(playlist + 1).arg(number + 1).arg(action));
}

void TBaseSASRemote::HandlePFL(int iFader, bool iOn)
{
    // May be empty when the fader has no source. Then no command is run, but the notification at
    // the end still goes out with the empty name.
    const QString name = fFaderInfo[std::size_t(iFader)].SourceName;
    if (IsSource(name, csCartwall)) {
        ExecuteCommand(iOn ? u"CARTWALL MODE PFL IF OFF AIR"_s : u"CARTWALL MODE OFF AIR IF PFL"_s);
    } else if (const auto player = FindPlayer(name)) {
        const auto [playlist, number] = *player;
        // The player follows the console's prelisten button only with this option set.
        // PlayerPFLChanged applies the same option in the other direction.
        if (fConfigData.PlayerConfig[std::size_t(playlist)][std::size_t(number)].Options.Contains(spoPFL))
            ExecuteCommand(u"PLAYER %1-%2 PFL %3"_s.arg(playlist + 1).arg(number + 1).arg(iOn ? u"ON"_s : u"OFF"_s));
    }
    NotifyObservers(iOn ? MSG_SAS_PRELISTEN1_ON : MSG_SAS_PRELISTEN1_OFF, TVariantArray{name}, nullptr);
}

void TBaseSASRemote::LevelUpdate(int iFader)
{
    TSASFaderInfo& info = fFaderInfo[std::size_t(iFader)];
    // Added as int, so two low levels do not overflow a byte: -90 and -90 give -180.
    const int sum = info.Level + info.ManualLevel;
    // Polling brings the same levels again and again; a command is run only when the sum has
    // changed. With level -10 and manual level -5, VT player A gets "VT PLAYER A VOLUME -15" once.
    if (sum == info.LevelSum)
        return;
    info.LevelSum = sum;
    if (IsSource(info.SourceName, csVTPlayerA))
        ExecuteCommand(u"VT PLAYER A VOLUME %1"_s.arg(sum));
    else if (IsSource(info.SourceName, csVTPlayerB))
        ExecuteCommand(u"VT PLAYER B VOLUME %1"_s.arg(sum));
}

// Asks for both levels of the two VT players, then posts a delayed message to the remote itself.
// HandleMessage receives it and decides whether there is another round, so the polling needs no
// timer of its own.
void TBaseSASRemote::PollVTLevels()
{
    for (TSASConfigurableSource source : {csVTPlayerA, csVTPlayerB}) {
        const QString& name = fConfigData.Sources[std::size_t(source)];
        const auto found = name.isEmpty() ? fActiveSources.end() : fActiveSources.find(name);
        if (found == fActiveSources.end())
            continue;
        // A failed query is logged and goes no further, so the other player is still asked and the
        // next round is still posted.
        try {
            SendFrame(SAS_GET_FADER_LEVEL, Bytes({found->second}));
            SendFrame(SAS_GET_FADER_LEVEL_MANUAL, Bytes({found->second}));
        } catch (const Exception& e) {
            LogText(lcError, u"SAS: %1"_s.arg(e.Message()));
        }
    }
    if (Instance() && Instance()->GetMessageDispatcher())
        Instance()->GetMessageDispatcher()->PostMessageDelayed(GetMessageHandle(), GetObjectID(), SAS_VT_POLL_MS,
                                                               MSG_SAS_POLL_VT_LEVELS, TVariantArray{}, nullptr);
}

void TBaseSASRemote::HandleMessage(const TMessageRec& iMessage)
{
    if (iMessage.MessageType == MSG_SAS_POLL_VT_LEVELS && iMessage.Sender == GetObjectID()) {
        // Checked anew on each round: the chain ends once the remote is disabled or off, or VT is
        // no longer active. If VT goes off and on again before the message arrives, fVTPolling is
        // still set and the running chain simply goes on.
        fVTPolling = fEnabled && fActive && GetGlobalState(SendalonTypes::gsVTActive);
        if (fVTPolling)
            PollVTLevels();
        return;
    }
    TBaseRemote::HandleMessage(iMessage);
}

void TBaseSASRemote::GlobalStateChanged(TRemoteGlobalState iState, bool iValue)
{
    TBaseRemote::GlobalStateChanged(iState, iValue);
    // One polling chain at a time: a second start while it runs would double the queries.
    if (iState == SendalonTypes::gsVTActive && iValue && !fVTPolling) {
        // Set before the first round, as the flag is what keeps a second start from opening
        // another chain.
        fVTPolling = true;
        PollVTLevels();
    }
}

void TBaseSASRemote::PlayerPFLChanged(int iPlaylist, int iPlayer, bool iOn)
{
    // Tested before the two indexes are used on the player configuration.
    if (!ConsolePlayerInPlayout(fPlayoutConfig, iPlaylist, iPlayer))
        return;
    const TSASPlayerConfig& config = fConfigData.PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)];
    if (config.SourceName.isEmpty() || !config.Options.Contains(spoPFL))
        return;
    const auto found = fActiveSources.find(config.SourceName);
    // Without an assigned fader there is nothing to switch. This is normal before the console has
    // answered, so it is not logged.
    if (found == fActiveSources.end())
        return;
    try {
        SendFrame(iOn ? SAS_SET_PRELISTEN1_ON : SAS_SET_PRELISTEN1_OFF, Bytes({found->second}));
    } catch (const Exception& e) {
        LogText(lcError, u"SAS: %1"_s.arg(e.Message()));
    }
}

void TBaseSASRemote::CartwallOnAirModeChanged(TCartwallOnAirMode iOldMode, TCartwallOnAirMode iNewMode)
{
    // The old mode is undone before the new one is set up. Going from PFL to on air first switches
    // the prelisten off and then, as the options say, opens the fader and turns the channel on.
    TBaseRemote::CartwallOnAirModeChanged(iOldMode, iNewMode);
    const QString& source = fConfigData.Sources[csCartwall];
    const auto found = source.isEmpty() ? fActiveSources.end() : fActiveSources.find(source);
    if (found == fActiveSources.end())
        return;
    const int fader = found->second;
    const TSASCartwallOptions options = fConfigData.CartwallOptions;
    try {
        if (iOldMode == oamPFL)
            SendFrame(SAS_SET_PRELISTEN1_OFF, Bytes({fader}));
        else if (iOldMode == oamOnAir) {
            // Three data bytes: the fader, the closed level of -90 dB and a zero.
            if (options.Contains(scoFaderOff))
                SendFrame(SAS_SET_FADER_LEVEL, QByteArray() + char(fader) + kClosedLevel + char(0));
            // This code is above 255 and takes two bytes, 80 02. For fader 5 switched off the body
            // is 80 02 05 00, which adds up to 87, so the whole frame is 02 04 80 02 05 00 79.
            if (options.Contains(scoChannelOff))
                SendFrame(SAS_EXT_SET_CHANNEL_ON, Bytes({fader, 0}));
        }
        if (iNewMode == oamPFL)
            SendFrame(SAS_SET_PRELISTEN1_ON, Bytes({fader}));
        else if (iNewMode == oamOnAir) {
            if (options.Contains(scoFaderOn))
                SendFrame(SAS_SET_FADER_LEVEL, Bytes({fader, 0, 0}));
            if (options.Contains(scoChannelOn))
                SendFrame(SAS_EXT_SET_CHANNEL_ON, Bytes({fader, 1}));
        }
    } catch (const Exception& e) {
        LogText(lcError, u"SAS: %1"_s.arg(e.Message()));
    }
}

// ---------------------------------------------------------------------------------------------
// TSerialSASRemote

void TSerialSASRemote::DeclareClass(TClassDecl& c)
{
    c.ID("SerialSAS").Description("SAS (serial port)").Add(PersistentFields<TSerialSASRemote>());
}

void TSerialSASRemote::DeclareFields(TFieldDecl<TSerialSASRemote>& f)
{
    f.String(&TSerialSASRemote::fPort, "Port", "");
}

void TSerialSASRemote::DoTurnOn()
{
    TBaseSASRemote::DoTurnOn();
    try {
        auto* instance = dynamic_cast<TInstanceData*>(Instance());
        ISerialPortManager* manager = instance ? instance->GetSerialPortManager() : nullptr;
        // A missing port manager takes the same way as a port that cannot be opened: the handler
        // below logs it, and the remote has no port.
        if (!manager)
            throw ESASError(u"SAS: Invalid serial port: %1"_s.arg(fPort));
        Ref<IComPort> port = manager->GetPort(fPort);
        port->Open();
        port->AddObserver(GetMessageHandle());
        // Must be set before InitializeConsole, whose frames go through SendData and need the
        // port.
        fComPort = port;
        // Drops what is left of a frame from an earlier session, so that it is not joined to the
        // first bytes of this one.
        ClearInput();
        InitializeConsole();
    } catch (const Exception& e) {
        // The remote stays on without a port; its sends fail until the next turn-on.
        LogText(lcError, u"SAS: Cannot open serial port %1: %2"_s.arg(fPort, e.Message()));
        // The port is set here only if the console setup failed after opening it; then the
        // observer added above has to go again.
        if (fComPort)
            fComPort->RemoveObserver(GetMessageHandle());
        fComPort.reset();
    }
}

void TSerialSASRemote::DoTurnOff()
{
    TBaseSASRemote::DoTurnOff();
    if (fComPort) {
        try {
            // Sent while fComPort is still set, as SendData needs it. A failure is only logged, so
            // the observer and the fader records are cleaned up in any case.
            SendReset();
        } catch (const Exception& e) {
            LogText(lcError, u"SAS: %1"_s.arg(e.Message()));
        }
        // The port is shared: it stays open for its other users.
        fComPort->RemoveObserver(GetMessageHandle());
    }
    ClearFaderState();
    fComPort.reset();
}

void TSerialSASRemote::SendData(const QByteArray& iData)
{
    if (!fComPort)
        throw ESASError(TranslateText("SAS: Serial port is not open"));
    fComPort->SendStr(iData);
}

void TSerialSASRemote::HandleMessage(const TMessageRec& iMessage)
{
    // Only data from the port in use is taken. It is consumed even while the remote is off, so it
    // does not reach the inherited handler.
    if (iMessage.MessageType == MSG_COMPORT_DATA && fComPort && iMessage.Sender == fComPort->GetObjectID()) {
        if (fEnabled && fActive)
            DataReceived(iMessage.Data.value(1).toByteArray());
        return;
    }
    TBaseSASRemote::HandleMessage(iMessage);
}

// ---------------------------------------------------------------------------------------------
// TIPSASRemote

void TIPSASRemote::DeclareClass(TClassDecl& c)
{
    c.ID("IPSAS").Description("SAS (TCP/IP)").Add(PersistentFields<TIPSASRemote>());
}

void TIPSASRemote::DeclareFields(TFieldDecl<TIPSASRemote>& f)
{
    f.String(&TIPSASRemote::fHost, "Host", "");
    f.Integer(&TIPSASRemote::fPort, "Port", SAS_DEFAULT_TCP_PORT);
}

TIPSASRemote::TIPSASRemote(IInstanceData* iInstance) : TBaseSASRemote(iInstance) {}

TIPSASRemote::~TIPSASRemote() = default;

void TIPSASRemote::AfterConstruction()
{
    TBaseSASRemote::AfterConstruction();
    fTCPClient = std::make_unique<TSimpleBufferedAsyncTCPClient>();
    fTCPClient->SetThreadNamePostfix(GetObjectClassID());
    // The hooks run on the client's threads: they post and return, and never take the remote's
    // lock, which switching off holds while it waits for those threads.
    fTCPClient->OnNewConnection = [this](TBaseSimpleTCPClient*) { PostToSelf(teConnected); };
    fTCPClient->OnDisconnect = [this](TBaseSimpleTCPClient*) { PostToSelf(teDisconnected); };
    fTCPClient->OnData = [this](TBaseSimpleTCPClient*, const QByteArray& iData) { PostToSelf(teData, iData); };
    // The one hook that does not post: LogText writes straight to the system log, from the
    // client's thread, and does not take the remote's lock either.
    fTCPClient->OnLog = [this](TBaseSimpleTCPClient*, TTCPLogLevel iLevel, const QString& iText) {
        LogText(LogCategoryOf(iLevel), u"SAS: %1"_s.arg(iText));
    };
}

void TIPSASRemote::BeforeDestruction()
{
    // The work stops first (inherited), then the client's threads end while every hook they
    // call still exists.
    TBaseSASRemote::BeforeDestruction();
    fTCPClient.reset();
}

bool TIPSASRemote::IsConnected() const
{
    // Asks the client for its present state. fConnected, by contrast, follows the queued events
    // and may lag behind it.
    return fTCPActive && fTCPClient && fTCPClient->GetState() == TTCPConnectionState::csConnected;
}

// Called on the client's threads. The event carries the number of the current session, by which
// HandleTCPEvent recognizes events of an earlier turn-on.
void TIPSASRemote::PostToSelf(int iKind, const QByteArray& iData)
{
    // The message carries bytes of its own, and the client's thread lets go of every other
    // reference to them before the message leaves: the queue's thread frees them alone.
    TVariantArray data{iKind, fSession.load(), QVariant()};
    {
        const QByteArray copy(iData.constData(), iData.size());
        data[2] = QVariant(copy);
    }
    PostMessageTo(GetMessageHandle(), TMessageRec(GetObjectID(), MSG_COMPORT_DATA, std::move(data)));
}

void TIPSASRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseSASRemote::DoSetConfig(iConfig);
    if (fPort < 0 || fPort > 65535) {
        const std::int32_t port = fPort;
        // The default is put back before the error is thrown, so the object does not keep an
        // unusable port. For 70000 the message still names 70000, which is why the value is saved
        // first.
        fPort = SAS_DEFAULT_TCP_PORT;
        throw ERangeError(u"SAS: Port %1 out of range"_s.arg(port));
    }
}

void TIPSASRemote::DoTurnOn()
{
    TBaseSASRemote::DoTurnOn();
    if (fPort < 0 || fPort > 65535)
        throw ERangeError(u"SAS: Port %1 out of range"_s.arg(fPort));
    // Events of the previous session may still wait in the queue. With the new number
    // HandleTCPEvent ignores them.
    ++fSession;
    fConnected = false;
    ClearInput();
    fTCPClient->SetHost(fHost);
    fTCPClient->SetPort(fPort);
    fTCPClient->SetConnectTimeout(10000);
    // Set before the client starts, because a connection may come up at once and HandleTCPEvent
    // drops events while this is false. The console itself is set up only when teConnected
    // arrives.
    fTCPActive = true;
    fTCPClient->SetActive(true);
}

void TIPSASRemote::DoTurnOff()
{
    TBaseSASRemote::DoTurnOff();
    if (fTCPActive) {
        if (IsConnected()) {
            try {
                SendReset();
            } catch (const Exception& e) {
                LogText(lcError, u"SAS: %1"_s.arg(e.Message()));
            }
            // Ending the connection drops whatever is still queued: let the write thread hand
            // the reset to the connection first. The client's hooks only post, so nothing they
            // do waits for this lock meanwhile.
            fTCPClient->WaitWritten(kFarewellWaitMs);
        }
        // Cleared first, so the events that the shutdown posts find the remote inactive and are
        // dropped.
        fTCPActive = false;
        fTCPClient->SetActive(false);
    }
    fConnected = false;
    // The disconnect event that would normally clear the fader state is no longer handled at this
    // point, so it is done here.
    ClearFaderState();
}

void TIPSASRemote::SendData(const QByteArray& iData)
{
    // Nothing is kept for a later connection: InitializeConsole sets the console up from the start
    // each time one is made.
    if (!IsConnected())
        throw ESASError(TranslateText("SAS: Not connected"));
    fTCPClient->Write(iData);
}

void TIPSASRemote::HandleMessage(const TMessageRec& iMessage)
{
    // The client's events and the keep-alive share this message type with serial data; the
    // remote's own ID as sender marks them. The VT polling message has another type and goes on to
    // the base class.
    if (iMessage.MessageType == MSG_COMPORT_DATA && iMessage.Sender == GetObjectID()) {
        if (fEnabled && fActive)
            HandleTCPEvent(iMessage);
        return;
    }
    TBaseSASRemote::HandleMessage(iMessage);
}

void TIPSASRemote::ScheduleKeepAlive()
{
    // The third element is the connection number, where data events carry their bytes. Each
    // keep-alive schedules the next one.
    if (Instance() && Instance()->GetMessageDispatcher())
        Instance()->GetMessageDispatcher()->PostMessageDelayed(
            GetMessageHandle(), GetObjectID(), SAS_KEEPALIVE_MS, MSG_COMPORT_DATA,
            TVariantArray{int(teKeepAlive), fSession.load(), fConnection}, nullptr);
}

void TIPSASRemote::HandleTCPEvent(const TMessageRec& iMessage)
{
    const TVariantArray& d = iMessage.Data;
    // Drops events that are too short, belong to an earlier session or come after switching off.
    if (d.size() < 3 || d.at(1).toInt() != fSession.load() || !fTCPActive)
        return;
    try {
        switch (d.at(0).toInt()) {
        case teConnected:
            fConnected = true;
            // The client can reconnect within one session, so the session number alone does not
            // tell connections apart. If connection 1 is lost and 2 comes up, a keep-alive still
            // waiting from 1 carries the wrong number and ends its chain.
            ++fConnection;
            // The reader must be empty before the first bytes of the new connection are handled.
            ClearInput();
            InitializeConsole();
            SendFrame(SAS_GET_DEVSTATUS, {});
            ScheduleKeepAlive();
            break;
        case teDisconnected:
            fConnected = false;
            // The assignments belonged to the lost connection. They are built up again by
            // InitializeConsole after the next one.
            ClearFaderState();
            // A frame cut by the loss is no start of the next connection's first one.
            ClearInput();
            break;
        case teData:
            DataReceived(d.at(2).toByteArray());
            break;
        case teKeepAlive:
            // Only the newest connection's chain goes on; an older one's ends here.
            if (fConnected && d.at(2).toInt() == fConnection) {
                SendFrame(SAS_GET_DEVSTATUS, {});
                ScheduleKeepAlive();
            }
            break;
        default:
            break;
        }
    } catch (const Exception& e) {
        LogText(lcError, u"SAS: %1"_s.arg(e.Message()));
    }
}

// ---------------------------------------------------------------------------------------------
// TSASModule

void TSASModule::DeclareClass(TClassDecl& c)
{
    // Registers what the module offers: the two remotes, one for each transport, the actions and
    // the two script plugins.
    c.ID("SAS")
        .Description("SAS/Monitora remote control")
        .Add<ProvidesClassAttribute>(IID_IRemote, TSerialSASRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, TIPSASRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IAction, TSASSetFaderLevelAction::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IAction, TSASSetFaderInputGainAction::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IAction, TSASSetPFLOnAction::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IAction, TSASSetPFLOffAction::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IAction, TSASSetFaderStartOnAction::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IAction, TSASSetFaderStartOffAction::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IAction, TSASSetGPIOnAction::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IAction, TSASSetGPIOffAction::ClassInfo(), 0)
        .Add<ProvidesFormAttribute>(script::IID_IScriptPlugin, &SASScriptPluginClass, 0)
        .Add<ProvidesFormAttribute>(script::IID_INotificationScriptPlugin, &SASNotificationScriptPluginClass, 0);
}
