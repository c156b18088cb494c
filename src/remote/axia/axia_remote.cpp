#include "remote/axia/axia_remote.h"

#include "remote/axia/livewire_actions.h"
#include "remote/scripting/axia_script_plugin.h"

#include "classes/config/config_values.h"
#include "classes/persist/field_table.h"
#include "tools/actions/action.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// What the read thread posts to the remote's own queue (as MSG_COMPORT_DATA from the remote
// itself): [turn-on, line].
constexpr int kLineSession = 0;
constexpr int kLineText = 1;

// The longest a write waits for the device to take the bytes.
constexpr int kWriteTimeoutMs = 5000;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TAxiaRemote

void TAxiaRemote::DeclareClass(TClassDecl& c)
{
    c.ID("AxiaTCPClient")
        .Category("Livewire")
        .Description("Axia GPIO TCP/IP Direct Interface (LWRP)")
        .Queue(mqtThread)
        .Add<FieldDefaultAttribute>("Port", 93);
}

TAxiaRemote::TAxiaRemote(IInstanceData* iInstance) : TBaseAsyncSimpleTCPClientRemote(iInstance) {}

TAxiaRemote::~TAxiaRemote() = default;

void TAxiaRemote::AfterConstruction()
{
    TBaseAsyncSimpleTCPClientRemote::AfterConstruction();
    // A new remote addresses a device on this machine until the station names its own (after
    // the fields' defaults, which the construction sets last).
    TUpdateScope update(*this);
    fHost = u"127.0.0.1"_s;
}

TAxiaRemoteConfigData TAxiaRemote::GetConfigData()
{
    TReadScope read(*this);
    return fConfigData;
}

void TAxiaRemote::SetConfigData(const TAxiaRemoteConfigData& iValue)
{
    TUpdateScope update(*this);
    if (fConfigData == iValue)
        return;
    fConfigData = iValue;
    fChanged |= 1;
}

Ref<IConfigValues> TAxiaRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseAsyncSimpleTCPClientRemote::DoGetConfig();
    fConfigData.GetConfig(config.get(), fPlayoutConfig);
    return config;
}

void TAxiaRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseAsyncSimpleTCPClientRemote::DoSetConfig(iConfig);
    fConfigData.SetConfig(iConfig, fPlayoutConfig);
}

void TAxiaRemote::DoTurnOn()
{
    ++fSession;
    fLineTimeout = fReadTimeout;
    TBaseAsyncSimpleTCPClientRemote::DoTurnOn();
}

bool TAxiaRemote::IsConnected() const
{
    return fTCPClient && fTCPClient->GetState() == TTCPConnectionState::csConnected;
}

void TAxiaRemote::SendString(const QByteArray& iData)
{
    std::lock_guard lock(fWriteMutex);
    TTcpConnection& connection = fTCPClient->Connection();
    try {
        connection.Write(iData, kWriteTimeoutMs);
    } catch (const ESocketError&) {
        // A device that stopped reading would hold the caller (an event, a cart, a script) for
        // good; and what part of the line went out would run into the next one. The connection
        // goes instead, and the client connects, logs in and subscribes again.
        if (connection.Connected())
            connection.Disconnect();
        throw;
    }
}

void TAxiaRemote::DoNewConnection()
{
    TBaseAsyncSimpleTCPClientRemote::DoNewConnection();
    // Every connection, the first and each one after a loss, logs in and asks for the GPO
    // reports again: the device forgets both with the connection.
    try {
        WriteLine(u"LOGIN"_s);
        WriteLine(u"ADD GPO"_s);
    } catch (const ESocketError& e) {
        // Lost at once: the client notices and connects again.
        DoLog(TTCPLogLevel::llError, u"Cannot log in: %1"_s.arg(e.Message()));
    }
}

void TAxiaRemote::DoReceive()
{
    QString line;
    try {
        line = AsyncClient()->Connection().ReadLine(fLineTimeout.load());
    } catch (const ELineTooLong&) {
        DoLog(TTCPLogLevel::llError, u"Line longer than 16384 characters ignored"_s);
        return;
    }
    if (line.isEmpty())
        return;
    // Handled on the remote's own queue, in the order read.
    PostMessageTo(GetMessageHandle(),
                  TMessageRec(GetObjectID(), MSG_COMPORT_DATA, TVariantArray{fSession.load(), line}));
}

void TAxiaRemote::HandleMessage(const TMessageRec& iMessage)
{
    if (iMessage.MessageType == MSG_COMPORT_DATA && iMessage.Sender == GetObjectID()) {
        const TVariantArray& d = iMessage.Data;
        if (!(fEnabled && fActive) || d.size() <= kLineText || d.at(kLineSession).toInt() != fSession.load())
            return;
        for (const QString& command : AxiaCommandsForLine(fConfigData, fPlayoutConfig, d.at(kLineText).toString()))
            ExecuteCommand(command);
        return;
    }
    TBaseAsyncSimpleTCPClientRemote::HandleMessage(iMessage);
}

// ---------------------------------------------------------------------------------------------
// TAxiaModule

void TAxiaModule::DeclareClass(TClassDecl& c)
{
    c.ID("Axia")
        .Description("Axia Livewire remote control")
        .Add<ProvidesClassAttribute>(IID_IRemote, TAxiaRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IAction, TLivewireSetGPIAction::ClassInfo(), 0)
        .Add<ProvidesFormAttribute>(script::IID_IScriptPlugin, &AxiaScriptPluginClass, 0);
}
