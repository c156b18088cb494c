#pragma once
// The Ember+ provider: the protocol engine of our own Ember+ server, without sockets. It keeps
// a Glow tree of the parameters the program publishes and serves any number of consumers, each
// known by an opaque handle of the transport: received bytes and silences come in through
// ClientDataReceived and ClientNoDataReceived, bytes for a client leave through
// OnClientSendBytes. A client is subscribed to the parameters it has seen in a directory answer;
// a value set later is pushed to those clients only. Values written by a client are reported
// through OnParameterValueReceived and leave the tree as it is: the owner decides whether to take
// them over and publish them with SetParameterValue.
//
// Silence per client: after KeepaliveInterval seconds a keep-alive request goes out once; after
// more than ReadTimeout seconds OnClientTimeout fires once. Received bytes re-arm both.
//
// Thread rules: every operation takes the engine's re-entrant lock; events fire on the calling
// thread with the lock held, so OnClientSendBytes must write without waiting for a thread that
// needs the lock. Errors met while decoding a client's bytes (broken input, or an exception
// thrown by an event handler) never leave ClientDataReceived: they go to OnDataReceivedException
// once the decode is done, and are returned; the client stays connected.
#include "platform/emberplus/consumer/ember_plus_consumer.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// "Invalid client handle".
SENDALON_EXCEPTION(EEmberPlusProviderError, EGlowTreeError);
// "Unknown parameter: %s" from SetParameterValue: its own class so owners can tell it apart.
SENDALON_EXCEPTION(EEmberUnknownParameter, EGlowTreeError);

// The transport's key of one connection; the provider never looks behind it.
using TEmberClientHandle = const void*;

class TEmberPlusProvider;

class TEmberPlusProviderClient {
public:
    TEmberPlusProviderClient(TEmberPlusProvider& iProvider, TEmberClientHandle iHandle);
    ~TEmberPlusProviderClient();
    TEmberPlusProviderClient(const TEmberPlusProviderClient&) = delete;
    TEmberPlusProviderClient& operator=(const TEmberPlusProviderClient&) = delete;

    TEmberClientHandle Handle() const { return fHandle; }
    std::vector<SEmberError> DataReceived(const QByteArray& iData);
    void NoDataReceived();
    // One package with the element's fields that iFieldMask allows.
    void SendElement(const TGlowTreeElement& iElement, uint32_t iFieldMask, bool iIsLast);
    bool IsParameterSubscribed(const TGlowTreeParameter* iParameter) const;
    size_t SubscribedParameterCount() const { return fSubscribedParameters.size(); }
    // The clock moved: silence counts from now.
    void RestartSilence();
    // Removed from its provider: sends nothing more.
    void Detach() { fDetached = true; }

private:
    void SendBytes(const QByteArray& iData);
    void GlowCommandReceived(const SGlowCommand& iCommand, const TGlowPath& iPath);
    void GlowParameterReceived(const SGlowParameter& iParameter, uint32_t iFields, const TGlowPath& iPath);
    void GlowOtherPackageReceived(const uint8_t* iPackage, int iLength);

    TEmberPlusProvider& fProvider;
    TEmberClientHandle fHandle;
    SGlowReader fGlowReader;
    // Elements of the provider's tree are never removed while it lives, so their addresses stay.
    std::unordered_set<const TGlowTreeParameter*> fSubscribedParameters;
    int64_t fLastPacketReceived = 0;
    bool fKeepaliveSent = false;
    bool fTimeoutSent = false;
    bool fDetached = false;
};

class TEmberPlusProvider : public TEmberPlusBase {
public:
    TEmberPlusProvider();
    ~TEmberPlusProvider() override;

    // A client stored under a handle already known replaces (and frees) the old one.
    void AddClient(TEmberClientHandle iHandle);
    void RemoveClient(TEmberClientHandle iHandle);
    bool HasClient(TEmberClientHandle iHandle);
    size_t ClientCount();
    std::vector<TEmberClientHandle> ClientHandles();
    // "Invalid client handle" for a handle not added (or removed).
    std::vector<SEmberError> ClientDataReceived(TEmberClientHandle iHandle, const QByteArray& iData);
    void ClientNoDataReceived(TEmberClientHandle iHandle);
    // Whether the client has seen the parameter at the identifier path in a directory answer.
    bool IsClientSubscribed(TEmberClientHandle iHandle, const QString& iIdentifierPath);

    // Finds or creates the parameter (and the nodes on its way); an empty description leaves
    // the one it has. Declaring again updates the same parameter.
    void DeclareParameterWithType(const QString& iIdentifierPath, const QString& iDescription,
                                  EGlowParameterType iParameterType, EGlowAccess iAccess);
    // Sets the value and pushes it to every client subscribed to the parameter, changed or not.
    // "Unknown parameter: %s" (EEmberUnknownParameter) when it is missing and iCreateIfMissing
    // is off; "Not a parameter: %s" when the path names a node.
    void SetParameterValue(const QString& iIdentifierPath, const TGlowTreeValue& iValue, bool iCreateIfMissing);

    // The silence of every client counts from this call on the new clock.
    void SetTickSource(TEmberTickSource iTicks);
    int64_t Now() { return fTicks(); }

    // Seconds; may be set from any thread.
    std::atomic<int32_t> KeepaliveInterval = 10;
    std::atomic<int32_t> ReadTimeout = 15;

    std::function<void(TEmberPlusProvider& iSender, TEmberClientHandle iHandle, const QByteArray& iData)>
        OnClientSendBytes;
    std::function<void(TEmberPlusProvider& iSender, TEmberClientHandle iHandle)> OnClientTimeout;
    std::function<void(TEmberPlusProvider& iSender, TGlowTreeParameter* iParameter, const TGlowTreeValue& iValue)>
        OnParameterValueReceived;
    // iHandler names the receive step ("OnGlowCommand", "OnGlowParameter", ...) or "Decoder".
    std::function<void(TEmberPlusProvider& iSender, TEmberClientHandle iHandle, const QString& iHandler,
                       const QString& iError)>
        OnDataReceivedException;

private:
    friend class TEmberPlusProviderClient;
    std::shared_ptr<TEmberPlusProviderClient> ClientOf(TEmberClientHandle iHandle);
    void DoClientSendBytes(TEmberPlusProviderClient& iClient, const QByteArray& iData);
    void DoClientTimeout(TEmberPlusProviderClient& iClient);
    void DoParameterValueReceived(TEmberPlusProviderClient& iClient, TGlowTreeParameter* iParameter,
                                  const TGlowTreeValue& iValue);

    // Shared so that a client removed by a handler of its own call lives until that call returns.
    std::unordered_map<TEmberClientHandle, std::shared_ptr<TEmberPlusProviderClient>> fClients;
    TEmberTickSource fTicks = [] { return int64_t(GetTickCount64()); };
};
