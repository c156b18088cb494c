/*
 * Connects a TEmberPlusProvider to the TCP server on one side and the logic engine on the other.
 * DoTurnOn builds the provider, fills its tree through Publish and puts it in place before the
 * server starts. Received bytes then go from DoExecute into the provider, which calls back for
 * bytes to send, time-outs and written values. Engine changes arrive as messages in HandleMessage
 * and are set in the tree. Server callbacks and queue handlers share the provider through
 * Provider(), which is null while the remote is off.
 */
#include "remote/emberprovider/ember_plus_provider_remote.h"

#include "app/remote/queue_wrappers.h"
#include "app/syslog/system_log.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/field_table.h"
#include "classes/texts/value_text.h"

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kSilenceTicker = u"EmberPlusProviderSilence"_s;
// The silence of every client is looked at this often; keep-alive and time-out come within a
// second of their due time.
constexpr int kSilenceCheckInterval = 1000;

// The switch has no default label; a value outside the listed ones ends as GlowParameterType_None.
EGlowParameterType GlowTypeOf(TParameterValueType iType)
{
    switch (iType) {
    case pvtInteger:
        return GlowParameterType_Integer;
    case pvtFloat:
        return GlowParameterType_Real;
    case pvtBoolean:
        return GlowParameterType_Boolean;
    case pvtString:
        return GlowParameterType_String;
    case pvtTrigger:
        return GlowParameterType_Trigger;
    }
    return GlowParameterType_None;
}

}  // namespace

// Keeps the type of the logic value, so the result fits the type Publish declared through
// GlowTypeOf. A trigger carries no value of its own.
TGlowTreeValue EmberValueFromLogic(const TParameterValue& iValue)
{
    switch (iValue.ValueType) {
    case pvtInteger:
        // Glow integers carry 64 bits, as the engine's do.
        return TGlowTreeValue::NewInteger(iValue.IntegerValue);
    case pvtFloat:
        return TGlowTreeValue::NewReal(iValue.FloatValue);
    case pvtBoolean:
        return TGlowTreeValue::NewBoolean(iValue.BooleanValue);
    case pvtString:
        return TGlowTreeValue::NewString(iValue.StringValue);
    case pvtTrigger:
        return TGlowTreeValue::NewTrigger();
    }
    return TGlowTreeValue::NewNone();
}

TParameterValue LogicValueFromEmber(const TGlowTreeValue& iValue, int32_t iFactor)
{
    switch (iValue.ParameterType) {
    case GlowParameterType_Integer:
        // Integers come back as floating-point values even without scaling. With factor 100, 1234
        // becomes 12.34; a factor of 0 counts as 1, which avoids a division by zero.
        return TParameterValue(iFactor != 1 && iFactor != 0 ? double(iValue.IntegerValue) / iFactor
                                                            : double(iValue.IntegerValue));
    case GlowParameterType_Real:
        return TParameterValue(iValue.RealValue);
    case GlowParameterType_String:
        return TParameterValue(iValue.StringValue);
    case GlowParameterType_Boolean:
        return TParameterValue(iValue.BooleanValue);
    case GlowParameterType_Trigger:
        return TParameterValue(true);
    case GlowParameterType_Enum:
        return TParameterValue(double(iValue.EnumValue));
    case GlowParameterType_Octets: {
        QStringList bytes;
        // The cast to uint8_t keeps bytes from 0x80 up from turning negative where char is signed.
        // The bytes 0x0A and 0xFF give "0A FF".
        for (char byte : iValue.OctetsValue)
            bytes << u"%1"_s.arg(uint8_t(byte), 2, 16, QLatin1Char('0')).toUpper();
        return TParameterValue(bytes.join(u' '));
    }
    case GlowParameterType_None:
        break;
    }
    return TParameterValue(false);
}

// ---------------------------------------------------------------------------------------------
// TEmberPlusProviderRemote

void TEmberPlusProviderRemote::DeclareClass(TClassDecl& c)
{
    // Its queue hears the engine's set messages from construction on.
    c.ID("EmberPlusProvider")
        .Category("Ember+")
        .Description("Ember+ Provider")
        .ObserveLogicEngine(true)
        .Add(PersistentFields<TEmberPlusProviderRemote>())
        .Add<FieldDefaultAttribute>("Port", 9000);
}

void TEmberPlusProviderRemote::DeclareFields(TFieldDecl<TEmberPlusProviderRemote>& f)
{
    f.OnOff(&TEmberPlusProviderRemote::fReadOnly, "ReadOnly", false);
}

TEmberPlusProviderRemote::TEmberPlusProviderRemote(IInstanceData* iInstance) : TBaseTCPServerRemote(iInstance) {}

TEmberPlusProviderRemote::~TEmberPlusProviderRemote() = default;

// Hands out a shared copy, so a caller that got the provider can finish with it even if DoTurnOff
// resets fProvider meanwhile. The mutex covers just the copying, not the calls made on the
// provider.
std::shared_ptr<TEmberPlusProvider> TEmberPlusProviderRemote::Provider()
{
    std::lock_guard lock(fProviderMutex);
    return fProvider;
}

// Without an instance or a system log the text is dropped, so callers need not check for either.
void TEmberPlusProviderRemote::Log(TLogCategory iCategory, const QString& iText)
{
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(iCategory, iText);
}

QStringList TEmberPlusProviderRemote::ListenAddresses()
{
    const QStringList configured = TBaseTCPServerRemote::ListenAddresses();
    if (!configured.isEmpty())
        return configured;
    // Writes are taken from anybody who connects: only this machine, unless the station chose
    // the addresses itself.
    Log(lcInfo, u"%1: No bind address set; listening on 127.0.0.1 only"_s.arg(fCaption));
    return {u"127.0.0.1"_s};
}

void TEmberPlusProviderRemote::Publish(TEmberPlusProvider& ioProvider, ILogicEngine& iEngine)
{
    const bool readOnly = fReadOnly;
    for (const TParameterInfo& info : iEngine.GetParameters()) {
        // A write-only parameter has nothing to offer on a read-only remote. Its ID is remembered
        // so that HandleMessage ignores its later changes silently.
        if (readOnly && info.Access == paWrite) {
            fNotPublished.insert(info.ID);
            continue;
        }
        // On a read-only remote a read-write parameter is published as readable only; otherwise
        // the engine's access is carried over.
        const EGlowAccess access = info.Access == paRead ? GlowAccess_Read
            : readOnly                                   ? GlowAccess_Read
            : info.Access == paWrite                     ? GlowAccess_Write
                                                         : GlowAccess_ReadWrite;
        try {
            ioProvider.DeclareParameterWithType(info.ID, info.Caption, GlowTypeOf(info.ValueDefinition.ValueType),
                                                access);
            TParameterValue value;
            // A parameter that has no value yet is still declared; its value follows with the
            // engine's first set message.
            if (iEngine.TryGetParameterValue(info.ID, value))
                ioProvider.SetParameterValue(info.ID, EmberValueFromLogic(value), false);
        } catch (const Exception& e) {
            // An ID the tree cannot hold (a parameter where another one needs a node): that one
            // stays unpublished, the others are served.
            fNotPublished.insert(info.ID);
            Log(lcError, u"%1: Parameter %2 not published: %3"_s.arg(fCaption, info.ID, e.Message()));
        }
    }
}

void TEmberPlusProviderRemote::DoTurnOn()
{
    fCaption = GetObjectClassDescription();
    // ParameterValueReceived tests this copy, so changing ReadOnly while the remote is on has no
    // effect on writes until the next switch-on, just as the published access stays as declared.
    fWorkingReadOnly = fReadOnly;
    // Both sets describe the previous tree. Clearing them gives parameters refused or reported
    // last time a new chance.
    fUnpublishedLogged.clear();
    fNotPublished.clear();
    fLogicEngine = LogicEngineOf(Instance());
    auto provider = std::make_shared<TEmberPlusProvider>();
    provider->KeepaliveInterval = 10;
    provider->ReadTimeout = 20;
    provider->OnClientSendBytes = [this](TEmberPlusProvider&, TEmberClientHandle iHandle, const QByteArray& iData) {
        ClientSendBytes(iHandle, iData);
    };
    provider->OnClientTimeout = [this](TEmberPlusProvider&, TEmberClientHandle iHandle) { ClientTimeout(iHandle); };
    provider->OnParameterValueReceived
        = [this](TEmberPlusProvider&, TGlowTreeParameter* iParameter, const TGlowTreeValue& iValue) {
              ParameterValueReceived(iParameter, iValue);
          };
    provider->OnDataReceivedException
        = [this](TEmberPlusProvider&, TEmberClientHandle iHandle, const QString& iHandler, const QString& iError) {
              Log(lcError, u"%1: %2 from %3: %4"_s.arg(
                               fCaption, iHandler, static_cast<const TTcpServerContext*>(iHandle)->PeerIP, iError));
          };
    // Without a logic engine the remote still serves connections, with no parameters published.
    if (fLogicEngine)
        Publish(*provider, *fLogicEngine);
    {
        std::lock_guard lock(fProviderMutex);
        fProvider = provider;
    }
    // Connections are served from here on: each finds the provider in place.
    fServer.OnLog = [this](const QString& iText) { Log(lcWarning, u"%1: %2"_s.arg(fCaption, iText)); };
    try {
        TBaseTCPServerRemote::DoTurnOn();
    } catch (...) {
        // If the server cannot start, the provider is taken out again, so that Provider() does not
        // report a remote that is on. The error goes on to the caller.
        std::lock_guard lock(fProviderMutex);
        fProvider.reset();
        throw;
    }
    // Started last, so a failed start leaves no ticker running.
    StartTicker(kSilenceTicker, kSilenceCheckInterval);
}

void TEmberPlusProviderRemote::DoTurnOff()
{
    // The provider goes last: a disconnect handled while the server shuts down still finds it and
    // can remove its client.
    StopTicker(kSilenceTicker);
    TBaseTCPServerRemote::DoTurnOff();
    std::lock_guard lock(fProviderMutex);
    fProvider.reset();
}

void TEmberPlusProviderRemote::DoConnect(TTcpServerContext& iContext)
{
    Log(lcInfo, FormatPercentS(TranslateText("%s: Connect from %s"), {fCaption, iContext.PeerIP}));
    // The address of the connection's context serves as client handle. DoDisconnect and DoExecute
    // have to pass the same address, and the callbacks cast it back to reach the connection.
    if (std::shared_ptr<TEmberPlusProvider> provider = Provider())
        provider->AddClient(&iContext);
}

void TEmberPlusProviderRemote::DoDisconnect(TTcpServerContext& iContext)
{
    Log(lcInfo, FormatPercentS(TranslateText("%s: Disconnect from %s"), {fCaption, iContext.PeerIP}));
    if (std::shared_ptr<TEmberPlusProvider> provider = Provider())
        provider->RemoveClient(&iContext);
}

void TEmberPlusProviderRemote::DoExecute(TTcpServerContext& iContext)
{
    // The input is taken before the provider is looked up, so bytes that arrive without a provider
    // are discarded. The provider gets them in whatever pieces they came.
    const QByteArray bytes = iContext.TakeInput();
    if (std::shared_ptr<TEmberPlusProvider> provider = Provider(); provider && !bytes.isEmpty())
        provider->ClientDataReceived(&iContext, bytes);
}

void TEmberPlusProviderRemote::ClientSendBytes(TEmberClientHandle iHandle, const QByteArray& iData)
{
    // Under the server's lock: on its loop, or inside RunLocked.
    const_cast<TTcpServerContext*>(static_cast<const TTcpServerContext*>(iHandle))->Write(iData);
}

void TEmberPlusProviderRemote::ClientTimeout(TEmberClientHandle iHandle)
{
    auto* context = const_cast<TTcpServerContext*>(static_cast<const TTcpServerContext*>(iHandle));
    // Logged before disconnecting, while the peer's address is still at hand in the context.
    Log(lcError, u"%1: Read timeout from %2"_s.arg(fCaption, context->PeerIP));
    context->Disconnect();
}

void TEmberPlusProviderRemote::ParameterValueReceived(TGlowTreeParameter* iParameter, const TGlowTreeValue& iValue)
{
    // A consumer's write is a request to the parameter's owner; the value comes back with the
    // engine's set message once the owner has taken it.
    if (fWorkingReadOnly || !fLogicEngine)
        return;
    // The identifier path is the ID under which Publish declared the parameter, so it names the
    // engine's parameter directly. The factor undoes the scaling of integers.
    fLogicEngine->UpdateParameterValue(iParameter->IdentifierPath(),
                                       LogicValueFromEmber(iValue, iParameter->EffectiveFactor()));
}

void TEmberPlusProviderRemote::HandleMessage(const TMessageRec& iMessage)
{
    TBaseTCPServerRemote::HandleMessage(iMessage);
    if (iMessage.MessageType != MSG_LOGICENGINE_SETPARAMETER)
        return;
    const std::shared_ptr<TEmberPlusProvider> provider = Provider();
    // The queue hears set messages while the remote is off too. They can be dropped, because
    // Publish reads the current values at switch-on.
    if (!provider)
        return;
    const TSetLogicParameterInfo info = DataOf<TSetLogicParameterInfo>(iMessage);
    // Left out at switch-on on purpose, or logged then as one the tree cannot hold.
    if (fNotPublished.contains(info.ID))
        return;
    try {
        fServer.RunLocked([&] { provider->SetParameterValue(info.ID, EmberValueFromLogic(info.Value), false); });
    } catch (const EGlowTreeError& e) {
        // Declared after switch-on: it is published at the next switch-on (or its ID clashes
        // with the tree then). Said once, not at every change.
        if (!fUnpublishedLogged.contains(info.ID)) {
            fUnpublishedLogged.insert(info.ID);
            // An unknown parameter is one the tree has no entry for, which the next switch-on can
            // cure, hence a warning. Other tree errors are logged as errors with their message.
            if (dynamic_cast<const EEmberUnknownParameter*>(&e))
                Log(lcWarning, u"%1: Parameter %2 is not published until the remote is switched on again"_s.arg(
                                   fCaption, info.ID));
            else
                Log(lcError, u"%1: Parameter %2 not published: %3"_s.arg(fCaption, info.ID, e.Message()));
        }
    }
}

void TEmberPlusProviderRemote::DoTicker(const QString& iName)
{
    // Tickers under other names belong to the base class and have to be passed on.
    if (iName != kSilenceTicker) {
        TBaseTCPServerRemote::DoTicker(iName);
        return;
    }
    const std::shared_ptr<TEmberPlusProvider> provider = Provider();
    // A tick still queued when the remote is switched off finds no provider and does nothing.
    if (!provider)
        return;
    fServer.RunLocked([&] {
        // Just asks about each client; the provider judges the silence and reports a time-out
        // through ClientTimeout.
        for (TEmberClientHandle handle : provider->ClientHandles())
            provider->ClientNoDataReceived(handle);
    });
}
