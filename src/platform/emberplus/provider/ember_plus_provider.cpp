/*
 * Serves one shared Glow tree to a set of clients, each with its own decoder, subscription set and
 * silence clock. Bytes given to ClientDataReceived run through that client's reader, whose
 * callbacks answer directory requests from the tree or report written values to the owner.
 * Replies, pushed values and keep-alive frames all leave through the client's SendBytes, which
 * passes them to the provider's send handler. The client methods take no lock themselves and rely
 * on the provider's public methods holding it. A handle must be added before bytes or silences are
 * reported for it, because ClientOf throws on an unknown one.
 */
#include "platform/emberplus/provider/ember_plus_provider.h"

namespace {

// The sizes our consumer and the devices we serve expect: packages of 2048 bytes, keep-alive
// frames built in 512 bytes, received frames of up to 1290 bytes.
constexpr int PACKAGE_SIZE = 2048;
constexpr int KEEPALIVE_BUFFER_SIZE = 512;
constexpr int RECEIVE_BUFFER_SIZE = 1290;

// A written value carries no type field: a trigger arrives as NULL and an enumeration as an
// integer. The parameter's declared type says what the consumer meant.
TGlowTreeValue WrittenValue(const TGlowTreeParameter& iParameter, const SGlowParameter& iWritten,
                            QStringConverter::Encoding iEncoding)
{
    TGlowTreeValue value = TGlowTreeValue::FromGlowValue(iWritten.value, iEncoding);
    const EGlowParameterType declared = iParameter.EffectiveParameterType();
    if (declared == GlowParameterType_Trigger && value.ParameterType == GlowParameterType_None) {
        return TGlowTreeValue::NewTrigger();
    }
    // An integer 2 written to an enumeration becomes enumeration value 2; written to an integer
    // parameter it falls through unchanged.
    if (declared == GlowParameterType_Enum && value.ParameterType == GlowParameterType_Integer) {
        return TGlowTreeValue::NewEnum(value.IntegerValue);
    }
    // Any other mismatch with the declared type is passed on as received.
    return value;
}

}  // namespace

// Clients

TEmberPlusProviderClient::TEmberPlusProviderClient(TEmberPlusProvider& iProvider, TEmberClientHandle iHandle)
    : fProvider(iProvider), fHandle(iHandle)
{
    // The callbacks capture this, so the client must stay at one address for as long as its reader
    // exists; it is not copyable and is held through a shared pointer.
    glowReader_init(
        fGlowReader, nullptr,
        [this](const SGlowParameter& iParameter, uint32_t iFields, const int32_t* iPath, int iLength) {
            GlowParameterReceived(iParameter, iFields, GlowPathFromLibrary(iPath, iLength));
        },
        [this](const SGlowCommand& iCommand, const int32_t* iPath, int iLength) {
            GlowCommandReceived(iCommand, GlowPathFromLibrary(iPath, iLength));
        },
        nullptr, RECEIVE_BUFFER_SIZE);
    fGlowReader.onOtherPackage
        = [this](const uint8_t* iPackage, int iLength) { GlowOtherPackageReceived(iPackage, iLength); };
    // Silence counts from creation, so a client that never sends a byte still gets its keep-alive
    // request and its time-out. Left at 0, the elapsed time would be the clock's whole reading.
    fLastPacketReceived = fProvider.Now();
}

TEmberPlusProviderClient::~TEmberPlusProviderClient() { glowReader_free(fGlowReader); }

void TEmberPlusProviderClient::RestartSilence()
{
    fLastPacketReceived = fProvider.Now();
    fKeepaliveSent = false;
    fTimeoutSent = false;
}

std::vector<SEmberError> TEmberPlusProviderClient::DataReceived(const QByteArray& iData)
{
    // An empty chunk is no sign of life: it leaves the silence clock and both flags alone.
    if (iData.isEmpty()) {
        return {};
    }
    // Done before decoding, so even bytes that turn out to be broken end the silence.
    RestartSilence();
    return glowReader_readBytes(fGlowReader, reinterpret_cast<const uint8_t*>(iData.constData()), iData.size());
}

// Runs on no timer of its own: the limits are tested only when the transport reports silence. With
// the defaults of 10 and 15 seconds, a call at 10000 ms sends the request, one at 15000 ms does
// nothing and one at 15001 ms reports the time-out.
void TEmberPlusProviderClient::NoDataReceived()
{
    const int64_t elapsed = fProvider.Now() - fLastPacketReceived;
    // Both settings may change from another thread, so each is read once and the same copy serves
    // the test for zero and the comparison.
    const int32_t timeout = fProvider.ReadTimeout;
    const int32_t interval = fProvider.KeepaliveInterval;
    // Tested before the keep-alive: if the first call comes after 20 seconds, it reports the
    // time-out and sends no request. Widening to 64 bits before multiplying keeps large settings
    // from overflowing.
    if (!fTimeoutSent && timeout > 0 && elapsed > int64_t(timeout) * 1000) {
        // Set before the handler runs, so a handler that reports silence again cannot fire the
        // time-out twice.
        fTimeoutSent = true;
        fProvider.DoClientTimeout(*this);
        return;
    }
    if (!fKeepaliveSent && interval > 0 && elapsed >= int64_t(interval) * 1000) {
        fKeepaliveSent = true;
        uint8_t buffer[KEEPALIVE_BUFFER_SIZE];
        const int length = emberFraming_writeKeepAliveRequest(buffer, sizeof buffer, 0);
        if (length > 0) {
            SendBytes(QByteArray(reinterpret_cast<const char*>(buffer), length));
        }
    }
}

void TEmberPlusProviderClient::SendElement(const TGlowTreeElement& iElement, uint32_t iFieldMask, bool iIsLast)
{
    SGlowOutput output;
    glowOutput_init(output, PACKAGE_SIZE, 0);
    glowOutput_beginPackage(output, iIsLast);
    iElement.WriteGlowOutput(output, iFieldMask);
    // Nothing is sent when finishing the package yields no positive length.
    if (glowOutput_finishPackage(output) > 0) {
        SendBytes(output.framed);
    }
}

bool TEmberPlusProviderClient::IsParameterSubscribed(const TGlowTreeParameter* iParameter) const
{
    return fSubscribedParameters.contains(iParameter);
}

void TEmberPlusProviderClient::SendBytes(const QByteArray& iData)
{
    // A handler can remove this client while its decode or a push is still running; the remaining
    // sends are then dropped silently.
    if (!fDetached) {
        fProvider.DoClientSendBytes(*this, iData);
    }
}

void TEmberPlusProviderClient::GlowCommandReceived(const SGlowCommand& iCommand, const TGlowPath& iPath)
{
    // Subscribe, unsubscribe and invoke have no meaning for our tree: a client is subscribed to
    // what it has seen.
    if (iCommand.number != GlowCommandType_GetDirectory) {
        return;
    }
    // No mask (0) or "all" (-1) asks for every field; a positive mask is taken as field bits.
    const uint32_t mask = iCommand.dirFieldMask <= 0 ? GlowFieldFlag_All : uint32_t(iCommand.dirFieldMask);
    TGlowTreeElement* element = nullptr;
    // A request for a path the tree does not hold gets no answer.
    if (!fProvider.fTree.TryFindElementByPath(iPath, element)) {
        return;
    }
    // A parameter asked for directly is answered here without touching the subscription set, which
    // only the child loop below fills.
    if (TGlowTreeParameter* parameter = element->AsParameter()) {
        SendElement(*parameter, mask, true);
        return;
    }
    TGlowTreeNode* node = element->AsNode();
    if (!node) {
        return;  // our tree holds no matrices
    }
    const std::vector<TGlowTreeElement*> children = node->Children();
    if (children.empty()) {
        // A childless node answers with itself and a field mask of 0; the root, whose path is
        // empty, gives no answer.
        if (!node->Path().empty()) {
            SendElement(*node, 0, true);
        }
        return;
    }
    // Loops over a local copy of the list, so a send handler that declares new parameters does not
    // disturb it. Each child goes out as a complete package of its own.
    for (TGlowTreeElement* child : children) {
        if (TGlowTreeParameter* parameter = child->AsParameter()) {
            // Inserted before the send, so a value set from within the send handler already
            // reaches this client. Asking again adds no duplicate.
            fSubscribedParameters.insert(parameter);
        }
        SendElement(*child, mask, true);
    }
}

void TEmberPlusProviderClient::GlowParameterReceived(const SGlowParameter& iParameter, uint32_t iFields,
                                                     const TGlowPath& iPath)
{
    if (!(iFields & GlowFieldFlag_Value)) {
        return;
    }
    TGlowTreeElement* element = nullptr;
    // Writes to an unknown path or to a node are dropped without an error. The order matters, as
    // element is valid only after the lookup succeeds.
    if (iPath.empty() || !fProvider.fTree.TryFindElementByPath(iPath, element) || !element->AsParameter()) {
        return;
    }
    TGlowTreeParameter* parameter = element->AsParameter();
    fProvider.DoParameterValueReceived(*this, parameter,
                                       WrittenValue(*parameter, iParameter, fProvider.fTree.Encoding()));
}

void TEmberPlusProviderClient::GlowOtherPackageReceived(const uint8_t* iPackage, int iLength)
{
    // The length test protects the reads up to index 2. The request's first byte is handed to the
    // response writer; other packages need no reply, having already ended the silence in
    // DataReceived.
    if (iLength > 2 && iPackage[1] == S101::MESSAGE_EMBER && iPackage[2] == S101::COMMAND_KEEPALIVE_REQUEST) {
        uint8_t buffer[KEEPALIVE_BUFFER_SIZE];
        const int length = emberFraming_writeKeepAliveResponse(buffer, sizeof buffer, iPackage[0]);
        if (length > 0) {
            SendBytes(QByteArray(reinterpret_cast<const char*>(buffer), length));
        }
    }
}

// The provider

TEmberPlusProvider::TEmberPlusProvider() = default;

TEmberPlusProvider::~TEmberPlusProvider()
{
    std::lock_guard lock(fLock);
    for (auto& [handle, client] : fClients) {
        client->Detach();
    }
    fClients.clear();
}

void TEmberPlusProvider::AddClient(TEmberClientHandle iHandle)
{
    std::lock_guard lock(fLock);
    // Built before the map is touched: if construction throws, no empty slot is left behind for
    // the loops that dereference every client.
    auto client = std::make_shared<TEmberPlusProviderClient>(*this, iHandle);
    auto& slot = fClients[iHandle];
    if (slot) {
        // The old client may still be in use further up the call stack, so it is silenced before
        // its slot is overwritten. The new one starts without subscriptions.
        slot->Detach();
    }
    slot = std::move(client);
}

void TEmberPlusProvider::RemoveClient(TEmberClientHandle iHandle)
{
    std::lock_guard lock(fLock);
    const auto found = fClients.find(iHandle);
    if (found != fClients.end()) {
        found->second->Detach();
        fClients.erase(found);
    }
}

bool TEmberPlusProvider::HasClient(TEmberClientHandle iHandle)
{
    std::lock_guard lock(fLock);
    return fClients.contains(iHandle);
}

size_t TEmberPlusProvider::ClientCount()
{
    std::lock_guard lock(fLock);
    return fClients.size();
}

std::vector<TEmberClientHandle> TEmberPlusProvider::ClientHandles()
{
    std::lock_guard lock(fLock);
    std::vector<TEmberClientHandle> handles;
    for (const auto& [handle, client] : fClients) {
        handles.push_back(handle);
    }
    return handles;
}

std::shared_ptr<TEmberPlusProviderClient> TEmberPlusProvider::ClientOf(TEmberClientHandle iHandle)
{
    // Takes no lock, so the caller must hold it.
    const auto found = fClients.find(iHandle);
    if (found == fClients.end()) {
        throw EEmberPlusProviderError(QStringLiteral("Invalid client handle"));
    }
    return found->second;
}

std::vector<SEmberError> TEmberPlusProvider::ClientDataReceived(TEmberClientHandle iHandle, const QByteArray& iData)
{
    std::lock_guard lock(fLock);
    const std::shared_ptr<TEmberPlusProviderClient> client = ClientOf(iHandle);
    std::vector<SEmberError> errors = client->DataReceived(iData);
    // Handlers run here after the decode, even if the client was removed during it, which is why
    // they get the handle and not the client.
    if (OnDataReceivedException) {
        for (const SEmberError& error : errors) {
            const SEmberErrorSource source = EmberErrorSource(error);
            OnDataReceivedException(*this, iHandle, source.handler, source.text);
        }
    }
    return errors;
}

void TEmberPlusProvider::ClientNoDataReceived(TEmberClientHandle iHandle)
{
    std::lock_guard lock(fLock);
    const std::shared_ptr<TEmberPlusProviderClient> client = ClientOf(iHandle);
    // Unlike errors met while decoding, an exception from a time-out or send handler reaches the
    // caller from here.
    client->NoDataReceived();
}

bool TEmberPlusProvider::IsClientSubscribed(TEmberClientHandle iHandle, const QString& iIdentifierPath)
{
    std::lock_guard lock(fLock);
    TGlowTreeElement* element = nullptr;
    // The handle is checked last: an unknown path or a node gives false even for an invalid
    // handle, and only a real parameter lets ClientOf throw.
    return fTree.TryFindElementByIdentifierPath(iIdentifierPath, element) && element->AsParameter()
        && ClientOf(iHandle)->IsParameterSubscribed(element->AsParameter());
}

void TEmberPlusProvider::DeclareParameterWithType(const QString& iIdentifierPath, const QString& iDescription,
                                                  EGlowParameterType iParameterType, EGlowAccess iAccess)
{
    std::lock_guard lock(fLock);
    TGlowTreeParameter* parameter = fTree.FindOrCreateParameter(iIdentifierPath);
    if (!iDescription.isEmpty()) {
        parameter->SetDescription(iDescription);
    }
    // Access and type are overwritten by each declaration, unlike the description. Nothing is sent
    // to clients.
    parameter->SetAccess(iAccess);
    parameter->SetParameterType(iParameterType);
}

void TEmberPlusProvider::SetParameterValue(const QString& iIdentifierPath, const TGlowTreeValue& iValue,
                                           bool iCreateIfMissing)
{
    std::lock_guard lock(fLock);
    TGlowTreeElement* element = nullptr;
    if (!fTree.TryFindElementByIdentifierPath(iIdentifierPath, element)) {
        if (!iCreateIfMissing) {
            throw EEmberUnknownParameter(QStringLiteral("Unknown parameter: %1").arg(iIdentifierPath));
        }
        element = fTree.FindOrCreateParameter(iIdentifierPath);
    }
    TGlowTreeParameter* parameter = element->AsParameter();
    if (!parameter) {
        throw EGlowTreeError(QStringLiteral("Not a parameter: %1").arg(iIdentifierPath));
    }
    parameter->SetValue(iValue);
    // A send handler may remove clients: push to the ones subscribed when the value was set.
    std::vector<std::shared_ptr<TEmberPlusProviderClient>> subscribed;
    for (const auto& [handle, client] : fClients) {
        if (client->IsParameterSubscribed(parameter)) {
            subscribed.push_back(client);
        }
    }
    // Each send reads the parameter afresh. If 5 is being pushed to A and B and A's send handler
    // sets 7, the nested call sends 7 to both, and this loop then sends B 7 again, not 5.
    for (const auto& client : subscribed) {
        client->SendElement(*parameter, GlowFieldFlag_Value, true);
    }
}

void TEmberPlusProvider::SetTickSource(TEmberTickSource iTicks)
{
    std::lock_guard lock(fLock);
    fTicks = std::move(iTicks);
    // Old time stamps mean nothing on the new clock: a stored 50000 against a clock starting at 0
    // would give a negative silence and hold back both limits.
    for (auto& [handle, client] : fClients) {
        client->RestartSilence();
    }
}

void TEmberPlusProvider::DoClientSendBytes(TEmberPlusProviderClient& iClient, const QByteArray& iData)
{
    if (OnClientSendBytes) {
        OnClientSendBytes(*this, iClient.Handle(), iData);
    }
}

void TEmberPlusProvider::DoClientTimeout(TEmberPlusProviderClient& iClient)
{
    if (OnClientTimeout) {
        OnClientTimeout(*this, iClient.Handle());
    }
}

void TEmberPlusProvider::DoParameterValueReceived(TEmberPlusProviderClient&, TGlowTreeParameter* iParameter,
                                                  const TGlowTreeValue& iValue)
{
    if (OnParameterValueReceived) {
        OnParameterValueReceived(*this, iParameter, iValue);
    }
}
