#include "remote/auron/auron_remote.h"

#include "app/factory/module_registry.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"

using namespace Qt::Literals::StringLiterals;
using namespace AuronTypes;

namespace {

// A console value read as a switch: on is true, a positive number, or "true" / "1".
bool IsOn(const TGlowTreeValue& iValue)
{
    switch (iValue.ParameterType) {
    case GlowParameterType_Enum:
        return iValue.EnumValue > 0;
    case GlowParameterType_Integer:
    case GlowParameterType_Real:
    case GlowParameterType_String:
    case GlowParameterType_Boolean:
        try {
            return iValue.ToType(GlowParameterType_Boolean).BooleanValue;
        } catch (const Exception&) {
            return false;
        }
    default:
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TAuronRemote

void TAuronRemote::DeclareClass(TClassDecl& c)
{
    c.ID("Auron")
        .Category("D&R")
        .Description("D&R AURON")
        .Add<ObservePlayoutAttribute>(true)
        .Add<FieldDefaultAttribute>("Port", 9000);
}

TAuronRemote::TAuronRemote(IInstanceData* iInstance)
    : TBaseBufferedAsyncSimpleTCPClientRemote(iInstance),
      fConfigData(std::make_shared<const TAuronRemoteConfigData>()),
      fTicks([] { return int64_t(GetTickCount64()); })
{
}


TAuronRemote::~TAuronRemote() = default;

std::shared_ptr<const TAuronRemoteConfigData> TAuronRemote::Settings()
{
    std::lock_guard lock(fSettingsMutex);
    return fConfigData;
}

std::shared_ptr<TEmberPlusConsumer> TAuronRemote::Consumer()
{
    std::lock_guard lock(fConsumerMutex);
    return fConsumer;
}

TAuronRemoteConfigData TAuronRemote::GetConfigData()
{
    TReadScope read(*this);
    return *Settings();
}

void TAuronRemote::SetConfigData(const TAuronRemoteConfigData& iValue)
{
    TUpdateScope update(*this);
    if (*Settings() == iValue)
        return;
    {
        std::lock_guard lock(fSettingsMutex);
        fConfigData = std::make_shared<const TAuronRemoteConfigData>(iValue);
    }
    fChanged |= 1;
}

void TAuronRemote::SetTickSource(TEmberTickSource iTicks)
{
    std::shared_ptr<TEmberPlusConsumer> consumer;
    {
        std::lock_guard lock(fConsumerMutex);
        fTicks = std::move(iTicks);
        consumer = fConsumer;
        if (consumer)
            consumer->SetTickSource(fTicks);
    }
}

Ref<IConfigValues> TAuronRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseBufferedAsyncSimpleTCPClientRemote::DoGetConfig();
    Settings()->GetConfig(config.get(), fPlayoutConfig);
    return config;
}

void TAuronRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseBufferedAsyncSimpleTCPClientRemote::DoSetConfig(iConfig);
    auto data = std::make_shared<TAuronRemoteConfigData>(*Settings());
    data->SetConfig(iConfig, fPlayoutConfig);
    std::lock_guard lock(fSettingsMutex);
    fConfigData = std::move(data);
}

void TAuronRemote::LogError(const QString& iText)
{
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(lcError, u"%1: %2"_s.arg(GetObjectClassDescription(), iText));
}

void TAuronRemote::DoTurnOn()
{
    // The consumer exists before the client can make its first connection.
    auto consumer = std::make_shared<TEmberPlusConsumer>();
    consumer->DefaultEnumerateMatrix = false;
    consumer->KeepaliveInterval = KEEPALIVE_SECONDS;
    consumer->OnEnumerateNode = [](TEmberPlusConsumer&, TGlowTreeNode* iNode, bool& ioEnumerate) {
        ioEnumerate = AuronEnumeratesNode(iNode->IdentifierPath());
    };
    consumer->OnSendBytes = [this](TEmberPlusConsumer&, const QByteArray& iData) {
        // Queued for the client's write thread: nothing waits on the network under the
        // consumer's lock.
        static_cast<TBaseSimpleAsyncTCPClient*>(fTCPClient.get())->Write(iData);
    };
    consumer->OnParameterReceived = [this](TEmberPlusConsumer& iSender, TGlowTreeParameter* iParameter,
                                           std::uint32_t iFields, bool iIsNew) {
        ParameterReceived(iSender, iParameter, iFields, iIsNew);
    };
    // A broken package or a failing handler is logged once the decode is done; the connection
    // and the rest of the package go on.
    consumer->OnDataReceivedException = [this](TEmberPlusConsumer&, const QString& iHandler, const QString& iError) {
        LogError(u"%1: %2"_s.arg(iHandler, iError));
    };
    consumer->OnReadTimeout = [this](TEmberPlusConsumer&) {
        LogError(TranslateText("Read timeout"));
        // The client notices the loss and connects again by itself.
        fTCPClient->Connection().Disconnect();
    };
    {
        std::lock_guard lock(fConsumerMutex);
        consumer->SetTickSource(fTicks);
        fConsumer = consumer;
    }
    try {
        TBaseBufferedAsyncSimpleTCPClientRemote::DoTurnOn();
    } catch (...) {
        std::lock_guard lock(fConsumerMutex);
        fConsumer.reset();
        throw;
    }
}

void TAuronRemote::DoTurnOff()
{
    // The client's threads end first; only then can nothing reach the consumer from them.
    TBaseBufferedAsyncSimpleTCPClientRemote::DoTurnOff();
    std::lock_guard lock(fConsumerMutex);
    fConsumer.reset();
}

void TAuronRemote::DoNewConnection()
{
    TBaseBufferedAsyncSimpleTCPClientRemote::DoNewConnection();
    std::shared_ptr<TEmberPlusConsumer> consumer;
    TEmberTickSource ticks;
    {
        std::lock_guard lock(fConsumerMutex);
        consumer = fConsumer;
        ticks = fTicks;
    }
    if (!consumer)
        return;
    // The silence of the new connection counts from now, not from the last bytes of the old one
    // (else a console back after a long break would time out before it answered the walk).
    consumer->SetTickSource(std::move(ticks));
    consumer->ClearTree();
    consumer->EnumerateRoot();
}

void TAuronRemote::DoData(const QByteArray& iData)
{
    if (std::shared_ptr<TEmberPlusConsumer> consumer = Consumer())
        consumer->DataReceived(iData);
}

void TAuronRemote::DoNoData()
{
    if (std::shared_ptr<TEmberPlusConsumer> consumer = Consumer())
        consumer->NoDataReceived();
}

void TAuronRemote::ParameterReceived(TEmberPlusConsumer&, TGlowTreeParameter* iParameter, std::uint32_t iFields,
                                     bool iIsNew)
{
    // What the walk announces is the console's state, not a change: it runs nothing.
    if (iIsNew || !(iFields & GlowFieldFlag_Value) || !iParameter)
        return;
    const QStringList commands = AuronCommandsForParameter(*Settings(), fPlayoutConfig, iParameter->IdentifierPath(),
                                                           IsOn(iParameter->Value()));
    for (const QString& command : commands)
        ExecuteCommand(command);
}

void TAuronRemote::CartPlayerStateChanged(int iPlayer, TPlayerState iOldState, TPlayerState iNewState)
{
    TBaseBufferedAsyncSimpleTCPClientRemote::CartPlayerStateChanged(iPlayer, iOldState, iNewState);
    std::shared_ptr<TEmberPlusConsumer> consumer = Consumer();
    if (!consumer || int(iNewState) < 0 || int(iNewState) >= EnumValueCount<TPlayerState>)
        return;
    const std::shared_ptr<const TAuronRemoteConfigData> settings = Settings();
    TAuronControlButton button = acb_a_1;
    if (!AuronCartPlayerToButton(settings->CartwallButtons, iPlayer, button))
        return;
    const TAuronLEDValues values = AuronLEDValues(settings->CartwallLEDConfig[std::size_t(iNewState)]);
    const QString prefix = AuronControlButtonPrefix(button);
    try {
        consumer->SendParameterValueByIdentifierPath(prefix + u"mode"_s, TGlowTreeValue::NewInteger(values.Mode));
        consumer->SendParameterValueByIdentifierPath(prefix + u"color_on"_s,
                                                     TGlowTreeValue::NewInteger(values.ColorOn));
        consumer->SendParameterValueByIdentifierPath(prefix + u"color_off"_s,
                                                     TGlowTreeValue::NewInteger(values.ColorOff));
    } catch (const Exception& e) {
        // A button the console has not announced (yet): the playout goes on without its LED.
        LogError(e.Message());
    }
}

// ---------------------------------------------------------------------------------------------
// TAuronModule

void TAuronModule::DeclareClass(TClassDecl& c)
{
    c.ID("Auron")
        .Description("D&R AURON remote control")
        .Add<ProvidesClassAttribute>(IID_IRemote, TAuronRemote::ClassInfo(), 0);
}
