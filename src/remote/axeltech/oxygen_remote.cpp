/*
 * Links the console's TCP connection to the program's commands. DoNewConnection sends the
 * subscriptions; DoReceive posts each non-empty line as a message to this object, and
 * HandleMessage passes it to HandleLine, which updates the channel's state and executes the
 * resulting commands. The settings are a constant record behind a shared pointer: a change builds
 * a new record and swaps the pointer under fSettingsMutex.
 */
#include "remote/axeltech/oxygen_remote.h"

#include "app/factory/module_registry.h"
#include "classes/config/config_values.h"

using namespace Qt::Literals::StringLiterals;

// ---------------------------------------------------------------------------------------------
// TOxygenRemote

void TOxygenRemote::DeclareClass(TClassDecl& c)
{
    c.ID("AxelTechOxygen")
        .Category("Axel Tech")
        .Description("Axel Tech Oxygen 1000/2000/3000")
        .Add<FieldDefaultAttribute>("Port", 93);
}

TOxygenRemote::TOxygenRemote(IInstanceData* iInstance)
    : TBaseAsyncSimpleTCPClientRemote(iInstance), fConfigData(std::make_shared<const TOxygenRemoteConfigData>())
{
}

TOxygenRemote::~TOxygenRemote() = default;

// The returned pointer keeps its record alive after a swap, so the lock is needed only while the
// pointer is copied.
std::shared_ptr<const TOxygenRemoteConfigData> TOxygenRemote::Settings()
{
    std::lock_guard lock(fSettingsMutex);
    return fConfigData;
}

TOxygenRemoteConfigData TOxygenRemote::GetConfigData()
{
    TReadScope read(*this);
    return *Settings();
}

void TOxygenRemote::SetConfigData(const TOxygenRemoteConfigData& iValue)
{
    TUpdateScope update(*this);
    // An equal record returns before fChanged is touched, so setting the same values again counts
    // as no change.
    if (*Settings() == iValue)
        return;
    {
        std::lock_guard lock(fSettingsMutex);
        fConfigData = std::make_shared<const TOxygenRemoteConfigData>(iValue);
    }
    fChanged |= 1;
}

TOxygenChannelState TOxygenRemote::GetChannelState(int iChannel)
{
    TReadScope read(*this);
    if (iChannel < 1 || iChannel > OXYGEN_CHANNEL_COUNT)
        return {};
    return fChannelState[std::size_t(iChannel - 1)];
}

Ref<IConfigValues> TOxygenRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseAsyncSimpleTCPClientRemote::DoGetConfig();
    Settings()->GetConfig(config.get(), fPlayoutConfig);
    return config;
}

void TOxygenRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseAsyncSimpleTCPClientRemote::DoSetConfig(iConfig);
    // Starting from a copy keeps the values of players outside fPlayoutConfig, which SetConfig
    // does not read. Settings() locks the same mutex, so it is called before the lock below is
    // taken.
    auto data = std::make_shared<TOxygenRemoteConfigData>(*Settings());
    data->SetConfig(iConfig, fPlayoutConfig);
    std::lock_guard lock(fSettingsMutex);
    fConfigData = std::move(data);
}

void TOxygenRemote::DoTurnOn()
{
    // Counted up before the inherited turn-on, so that lines read from then on carry the new
    // number and those still queued from an earlier session no longer match in HandleMessage.
    ++fSession;
    TBaseAsyncSimpleTCPClientRemote::DoTurnOn();
}

void TOxygenRemote::DoNewConnection()
{
    TBaseAsyncSimpleTCPClientRemote::DoNewConnection();
    // Queued for the client's write thread, which sends it ahead of anything written later.
    QByteArray bytes;
    for (const QString& line : OxygenSubscriptions(*Settings(), fPlayoutConfig))
        bytes += line.toUtf8() + "\r\n";
    AsyncClient()->Write(bytes);
}

void TOxygenRemote::DoReceive()
{
    QString line;
    try {
        line = AsyncClient()->Connection().ReadLine(AsyncClient()->GetReadTimeout());
    } catch (const ELineTooLong&) {
        DoLog(TTCPLogLevel::llError, u"Line longer than 16384 characters ignored"_s);
        return;
    }
    // An empty line is also what a read time-out gives.
    if (line.isEmpty())
        return;
    PostMessageTo(GetMessageHandle(), TMessageRec(GetObjectID(), MSG_COMPORT_DATA, TVariantArray{fSession.load(), line}));
}

void TOxygenRemote::HandleMessage(const TMessageRec& iMessage)
{
    if (iMessage.MessageType == MSG_COMPORT_DATA && iMessage.Sender == GetObjectID()) {
        // A line may still be queued when the remote is switched off or turned on again; these
        // checks drop it. The message is used up either way and does not reach the inherited
        // handler.
        if (fEnabled && fActive && iMessage.Data.size() >= 2 && iMessage.Data.at(0).toInt() == fSession.load())
            HandleLine(iMessage.Data.at(1).toString());
        return;
    }
    TBaseAsyncSimpleTCPClientRemote::HandleMessage(iMessage);
}

void TOxygenRemote::HandleLine(const QString& iLine)
{
    const std::optional<TOxygenReport> report = OxygenParseReport(iLine);
    if (!report)
        return;
    TOxygenChannelState& state = fChannelState[std::size_t(report->Channel - 1)];
    const std::optional<TOxygenChannelState> next = OxygenApplyReport(state, *report);
    if (!next)
        return;
    // Copied because state refers to the stored entry, which is overwritten next. The new state is
    // in place before the first command runs, and the command list is complete by then, so
    // settings replaced meanwhile do not alter it.
    const TOxygenChannelState old = state;
    state = *next;
    for (const QString& command : OxygenCommandsForChange(*Settings(), fPlayoutConfig, report->Channel, old, *next))
        ExecuteCommand(command);
}

// ---------------------------------------------------------------------------------------------
// TAxelTechModule

void TAxelTechModule::DeclareClass(TClassDecl& c)
{
    c.ID("AxelTech")
        .Description("Axel Tech remote control")
        .Add<ProvidesClassAttribute>(IID_IRemote, TOxygenRemote::ClassInfo(), 0);
}
