/*
 * Drives WheatNet-IP mixers and BLADEs over a TCP line connection and turns their reports into
 * commands. Lines are read on the client's side and posted to the remote's own queue with the
 * number of the current switch-on; HandleMessage drops outdated ones and passes the rest to
 * ConnectionMade or LineReceived, which the derived remotes fill with meaning. Their settings are
 * constant objects behind a shared pointer, exchanged as a whole under fSettingsMutex, so a reader
 * keeps a consistent set. A delayed message that renews itself provides the keep-alive.
 */
#include "remote/wheatstone/wheatstone_remote.h"

#include "classes/config/config_values.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "remote/scripting/wheatstone_script_plugins.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// What the client's hooks post to the remote's own queue (as MSG_COMPORT_DATA from the remote
// itself: [kind, turn-on, line]).
enum TWheatNetEvent { weConnected, weLine };

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseWheatNetRemote

TBaseWheatNetRemote::TBaseWheatNetRemote(IInstanceData* iInstance) : TBaseAsyncSimpleTCPClientRemote(iInstance) {}

TBaseWheatNetRemote::~TBaseWheatNetRemote() = default;

void TBaseWheatNetRemote::AfterConstruction()
{
    TBaseAsyncSimpleTCPClientRemote::AfterConstruction();
    // Starts the one chain of keep-alive messages, whether or not the remote is switched on;
    // HandleMessage renews it.
    PostMessageDelayed(GetMessageHandle(), KEEPALIVE_INTERVAL_MS, TMessageRec(GetObjectID(), MSG_WHEATSTONE_KEEPALIVE));
}

bool TBaseWheatNetRemote::IsConnected() const
{
    return fTCPClient && fTCPClient->GetState() == TTCPConnectionState::csConnected;
}

// Has no check for a connection, unlike SendString, because WriteSubscriptions runs before the
// connection counts as made.
void TBaseWheatNetRemote::QueueBytes(const QByteArray& iData)
{
    AsyncClient()->Write(iData);
}

void TBaseWheatNetRemote::SendString(const QByteArray& iData)
{
    // Bytes handed over while no connection stands would go out on the next one, long after
    // the caller meant them: the caller learns at once instead.
    if (!IsConnected())
        throw ESocketError(u"Not connected"_s);
    QueueBytes(iData);
}

void TBaseWheatNetRemote::DoTurnOn()
{
    // Raised before the inherited call starts the client, so that whatever the new connection
    // posts already carries the new number.
    ++fSession;
    TBaseAsyncSimpleTCPClientRemote::DoTurnOn();
}

// Carries an event from the client's side to the remote's queue. The session number is taken at
// the time of posting, which lets HandleMessage tell later whether the event is still current.
void TBaseWheatNetRemote::PostToSelf(int iKind, const QString& iLine)
{
    PostMessageTo(GetMessageHandle(),
                  TMessageRec(GetObjectID(), MSG_COMPORT_DATA, TVariantArray{iKind, fSession.load(), iLine}));
}

void TBaseWheatNetRemote::DoNewConnection()
{
    TBaseAsyncSimpleTCPClientRemote::DoNewConnection();
    // Posted before the read thread can post the connection's first line.
    PostToSelf(weConnected);
    // Runs for each new connection, so a reconnect sends the subscriptions again.
    WriteSubscriptions();
}

void TBaseWheatNetRemote::DoReceive()
{
    // ESocketError when the connection ends: the client's read loop takes it.
    const QString line = AsyncClient()->Connection().ReadLine(AsyncClient()->GetReadTimeout());
    // An empty result carries no report and is not worth a message.
    if (!line.isEmpty())
        PostToSelf(weLine, line);
}

void TBaseWheatNetRemote::HandleMessage(const TMessageRec& iMessage)
{
    // The sender is tested too: the same message type from another object goes on to the inherited
    // handler.
    if (iMessage.Sender == GetObjectID() && iMessage.MessageType == MSG_COMPORT_DATA) {
        const TVariantArray& d = iMessage.Data;
        // A line posted in session 3 and handled after the remote was switched off and on again
        // meets session 4 and is dropped. The number does not change on switching off, so the two
        // flags catch lines still queued at that point.
        if (d.size() < 3 || d.at(1).toInt() != fSession.load() || !(fEnabled && fActive))
            return;
        if (d.at(0).toInt() == weConnected)
            ConnectionMade();
        else
            LineReceived(d.at(2).toString());
        return;
    }
    TBaseAsyncSimpleTCPClientRemote::HandleMessage(iMessage);
    if (iMessage.Sender == GetObjectID() && iMessage.MessageType == MSG_WHEATSTONE_KEEPALIVE) {
        // Without a connection only the sending is left out. The message is renewed in either
        // case, so a later connection finds the keep-alive running.
        if (IsConnected()) {
            try {
                QueueBytes(WHEATNET_KEEPALIVE_LINE.toUtf8() + "\r\n");
            } catch (const std::exception&) {
                // The next one tries again; a lost connection is the client's to notice.
            }
        }
        PostMessageDelayed(GetMessageHandle(), KEEPALIVE_INTERVAL_MS,
                           TMessageRec(GetObjectID(), MSG_WHEATSTONE_KEEPALIVE));
        // Counts each turn, including those that sent nothing.
        ++fKeepAliveTurns;
    }
}

// ---------------------------------------------------------------------------------------------
// TWheatNetMixerRemote

void TWheatNetMixerRemote::DeclareClass(TClassDecl& c)
{
    c.ID("WheatNetMixer").Category("Wheatstone").Description("WheatNet-IP Mixer").Add<FieldDefaultAttribute>("Port", 55777);
}

// Starts with a default settings object, so Settings never returns null.
TWheatNetMixerRemote::TWheatNetMixerRemote(IInstanceData* iInstance)
    : TBaseWheatNetRemote(iInstance), fConfigData(std::make_shared<const TWheatNetMixerRemoteConfigData>())
{
}

TWheatNetMixerRemote::~TWheatNetMixerRemote() = default;

// The lock covers only the copy of the pointer. A caller keeps its object even if the settings are
// exchanged while it is still reading.
std::shared_ptr<const TWheatNetMixerRemoteConfigData> TWheatNetMixerRemote::Settings()
{
    std::lock_guard lock(fSettingsMutex);
    return fConfigData;
}

TWheatNetMixerRemoteConfigData TWheatNetMixerRemote::GetConfigData()
{
    TReadScope read(*this);
    return *Settings();
}

void TWheatNetMixerRemote::SetConfigData(const TWheatNetMixerRemoteConfigData& iValue)
{
    TUpdateScope update(*this);
    // Equal settings leave both the object and fChanged as they are.
    if (*Settings() == iValue)
        return;
    {
        // Readers such as WriteSubscriptions go by this mutex, not by the update scope, so the
        // exchange needs it as well.
        std::lock_guard lock(fSettingsMutex);
        fConfigData = std::make_shared<const TWheatNetMixerRemoteConfigData>(iValue);
    }
    fChanged |= 1;
}

Ref<IConfigValues> TWheatNetMixerRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseWheatNetRemote::DoGetConfig();
    Settings()->GetConfig(config.get());
    return config;
}

void TWheatNetMixerRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseWheatNetRemote::DoSetConfig(iConfig);
    // Filled completely before it is put in place: if SetConfig throws, the previous settings
    // object stays, and no reader sees a half-filled one.
    auto data = std::make_shared<TWheatNetMixerRemoteConfigData>();
    data->SetConfig(iConfig);
    std::lock_guard lock(fSettingsMutex);
    fConfigData = std::move(data);
}

void TWheatNetMixerRemote::WriteSubscriptions()
{
    // Gathered so that all subscriptions go out in a single write; with none configured nothing is
    // written.
    QByteArray bytes;
    for (const QString& line : WheatNetMixerSubscriptions(*Settings()))
        bytes += line.toUtf8() + "\r\n";
    if (!bytes.isEmpty())
        QueueBytes(bytes);
}

void TWheatNetMixerRemote::LineReceived(const QString& iLine)
{
    TWheatNetInputEvent event;
    // Lines that are no input event are ignored. The command is looked up in the settings valid
    // now, which may be newer than the line.
    if (WheatNetParseInputEvent(iLine, event))
        ExecuteCommand(Settings()->Command(event.Input, event.Command));
}

// ---------------------------------------------------------------------------------------------
// TWheatNetBladeRemote

void TWheatNetBladeRemote::DeclareClass(TClassDecl& c)
{
    c.ID("WheatNetBlade").Category("Wheatstone").Description("WheatNet-IP BLADE").Add<FieldDefaultAttribute>("Port", 55776);
}

TWheatNetBladeRemote::TWheatNetBladeRemote(IInstanceData* iInstance)
    : TBaseWheatNetRemote(iInstance), fConfigData(std::make_shared<const TWheatNetBladeRemoteConfigData>())
{
}

TWheatNetBladeRemote::~TWheatNetBladeRemote() = default;

std::shared_ptr<const TWheatNetBladeRemoteConfigData> TWheatNetBladeRemote::Settings()
{
    std::lock_guard lock(fSettingsMutex);
    return fConfigData;
}

TWheatNetBladeRemoteConfigData TWheatNetBladeRemote::GetConfigData()
{
    TReadScope read(*this);
    return *Settings();
}

void TWheatNetBladeRemote::SetConfigData(const TWheatNetBladeRemoteConfigData& iValue)
{
    TUpdateScope update(*this);
    // As in the mixer remote, an equal value returns before anything is marked as changed.
    if (*Settings() == iValue)
        return;
    {
        std::lock_guard lock(fSettingsMutex);
        fConfigData = std::make_shared<const TWheatNetBladeRemoteConfigData>(iValue);
    }
    fChanged |= 1;
}

Ref<IConfigValues> TWheatNetBladeRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseWheatNetRemote::DoGetConfig();
    Settings()->GetConfig(config.get());
    return config;
}

void TWheatNetBladeRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseWheatNetRemote::DoSetConfig(iConfig);
    // Built outside the lock and exchanged at the end, as in the mixer remote.
    auto data = std::make_shared<TWheatNetBladeRemoteConfigData>();
    data->SetConfig(iConfig);
    std::lock_guard lock(fSettingsMutex);
    fConfigData = std::move(data);
}

// Goes through SendString, so it throws ESocketError when no connection stands, as QuerySLIO does.
void TWheatNetBladeRemote::SubscribeSLIO(int iIndex) { SendString(WheatNetSubscribeSLIOText(iIndex)); }

void TWheatNetBladeRemote::QuerySLIO(int iIndex) { SendString(WheatNetQuerySLIOText(iIndex)); }

void TWheatNetBladeRemote::SetSLIO(int iIndex, bool iState) { WriteLine(WheatNetSetSLIOLine(iIndex, iState)); }

// Returns the level the device last reported; SetSLIO does not touch it, so a level just requested
// shows only after a report.
bool TWheatNetBladeRemote::GetSLIOState(int iIndex)
{
    // Numbers start at 1 and index the array directly, without subtracting one, so the array needs
    // an element more than the highest number.
    if (iIndex < 1 || iIndex > WHEATSTONE_BLADE_MAX_SLIO)
        throw ERangeError(u"SLIO %1 out of range (1..%2)"_s.arg(iIndex).arg(WHEATSTONE_BLADE_MAX_SLIO));
    TReadScope read(*this);
    return fSLIOState[std::size_t(iIndex)];
}

void TWheatNetBladeRemote::WriteSubscriptions()
{
    // The connection does not count as made yet, so SubscribeSLIO's check would refuse.
    QByteArray bytes;
    for (int slio : WheatNetBladeSubscribedSLIOs(*Settings()))
        bytes += WheatNetSubscribeSLIOText(slio);
    if (!bytes.isEmpty())
        QueueBytes(bytes);
}

void TWheatNetBladeRemote::ConnectionMade()
{
    // Only the marks are cleared, not the levels: GetSLIOState keeps answering with the last known
    // ones. The event for this was posted ahead of the connection's lines, so no mark of the new
    // connection is lost.
    fSLIOEventReceived.fill(false);
}

void TWheatNetBladeRemote::LineReceived(const QString& iLine)
{
    TWheatNetSLIOReport report;
    if (!WheatNetParseSLIOReport(iLine, report))
        return;
    const auto slio = std::size_t(report.SLIO);
    fSLIOState[slio] = report.On;
    // A state report informs observers but runs no command, and it does not count as the first
    // event either.
    if (report.Kind == TWheatNetSLIOReport::skState) {
        NotifyObservers(MSG_WHEATNETBLADE_SLIOSTATE, TVariantArray{report.SLIO, report.On}, nullptr);
        return;
    }
    // The first event after a connection is the level the device reports on subscribing, no
    // change: it is only recorded.
    if (fSLIOEventReceived[slio]) {
        NotifyObservers(MSG_WHEATNETBLADE_SLIOEVENT, TVariantArray{report.SLIO, report.On}, nullptr);
        ExecuteCommand(Settings()->Command(report.SLIO, report.On));
    }
    fSLIOEventReceived[slio] = true;
}

// ---------------------------------------------------------------------------------------------
// TWheatstoneModule

void TWheatstoneModule::DeclareClass(TClassDecl& c)
{
    // Both remotes are offered under IID_IRemote and the two plugin classes under their script
    // interfaces; a further remote class would be announced by one more entry here.
    c.ID("Wheatstone")
        .Description("Wheatstone WheatNet-IP remote control")
        .Add<ProvidesClassAttribute>(IID_IRemote, TWheatNetMixerRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, TWheatNetBladeRemote::ClassInfo(), 0)
        .Add<ProvidesFormAttribute>(script::IID_IScriptPlugin, &WheatstoneScriptPluginClass, 0)
        .Add<ProvidesFormAttribute>(script::IID_INotificationScriptPlugin, &WheatstoneNotificationScriptPluginClass, 0);
}
