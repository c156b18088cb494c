#pragma once
// The Ember+ consumer: the protocol engine that talks to a provider (a console, a router, or
// our own provider) without owning a socket. Its owner feeds it the received bytes
// (DataReceived) and the silences of the connection (NoDataReceived), and sends what OnSendBytes
// hands it. It builds the provider's tree, asks for the contents of every node it learns (unless
// told not to), answers keep-alive requests, sends one itself after KeepaliveInterval seconds of
// silence and reports a read time-out five seconds later.
//
// Thread rules: every operation takes the engine's re-entrant lock; all events fire on the
// calling thread with the lock held, so a handler must not wait for a thread that needs it.
// OnSendBytes must write synchronously. Errors met while decoding (broken input, or an exception
// thrown by an event handler) never leave DataReceived: they go to OnDataReceivedException once
// the decode is done, and are returned.
#include "classes/system/system_info.h"
#include "platform/emberplus/tree/glow_tree.h"

#include <QtCore/QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// Milliseconds of a monotonic clock; tests put their own in.
using TEmberTickSource = std::function<int64_t()>;

// The tree and the lock that guards it, shared by the consumer and the provider.
class TEmberPlusBase {
public:
    TEmberPlusBase() = default;
    virtual ~TEmberPlusBase() = default;
    TEmberPlusBase(const TEmberPlusBase&) = delete;
    TEmberPlusBase& operator=(const TEmberPlusBase&) = delete;

    void Lock() { fLock.lock(); }
    void Unlock() { fLock.unlock(); }
    TGlowTree& LockTree()
    {
        Lock();
        return fTree;
    }
    void UnlockTree() { Unlock(); }

protected:
    std::recursive_mutex fLock;
    TGlowTree fTree;
};

class TEmberPlusConsumer : public TEmberPlusBase {
public:
    TEmberPlusConsumer();
    ~TEmberPlusConsumer() override;

    // Received bytes; returns the errors the decode met (also given to OnDataReceivedException).
    std::vector<SEmberError> DataReceived(const QByteArray& iData);
    // The transport waited in vain for bytes.
    void NoDataReceived();
    void EnumerateRoot();
    void EnumeratePath(const TGlowPath& iPath);
    void ClearTree();
    // Writes a value to the parameter at a number path as it is.
    void SendParameterValue(const TGlowPath& iPath, const TGlowTreeValue& iValue);
    // Writes a value converted to the parameter's type; "Unknown identifier path: %s",
    // "Not a parameter: %s" and the conversion errors are raised.
    void SendParameterValueByIdentifierPath(const QString& iIdentifierPath, const TGlowTreeValue& iValue);

    // The silence is counted from this call on the new clock.
    void SetTickSource(TEmberTickSource iTicks);

    bool DefaultEnumerateNode = true;
    bool DefaultEnumerateMatrix = true;
    // Seconds; 0 switches keep-alive and time-out off. May be set from any thread.
    std::atomic<int32_t> KeepaliveInterval = 0;

    std::function<void(TEmberPlusConsumer& iSender, const QByteArray& iData)> OnSendBytes;
    std::function<void(TEmberPlusConsumer& iSender, TGlowTreeElement* iElement, uint32_t iFields, bool iIsNew)>
        OnElementReceived;
    std::function<void(TEmberPlusConsumer& iSender, TGlowTreeNode* iNode, uint32_t iFields, bool iIsNew)>
        OnNodeReceived;
    std::function<void(TEmberPlusConsumer& iSender, TGlowTreeParameter* iParameter, uint32_t iFields, bool iIsNew)>
        OnParameterReceived;
    std::function<void(TEmberPlusConsumer& iSender, TGlowTreeMatrix* iMatrix, bool iIsNew)> OnMatrixReceived;
    std::function<void(TEmberPlusConsumer& iSender, TGlowTreeMatrix* iMatrix, int32_t iTarget)>
        OnMatrixConnectionChanged;
    // iHandler names the receive step ("OnGlowNode", "OnGlowParameter", ...) or "Decoder".
    std::function<void(TEmberPlusConsumer& iSender, const QString& iHandler, const QString& iError)>
        OnDataReceivedException;
    std::function<void(TEmberPlusConsumer& iSender)> OnReadTimeout;
    std::function<void(TEmberPlusConsumer& iSender, TGlowTreeNode* iNode, bool& ioEnumerate)> OnEnumerateNode;
    std::function<void(TEmberPlusConsumer& iSender, TGlowTreeMatrix* iMatrix, bool& ioEnumerate)> OnEnumerateMatrix;

private:
    void SendGlowPackage(const std::function<void(SGlowOutput&)>& iWriter);
    void DoSendBytes(const QByteArray& iData);
    void DoEnumeratePath(const TGlowPath& iPath, EGlowElementType iType);
    void GlowNodeReceived(const SGlowNode& iNode, uint32_t iFields, const TGlowPath& iPath);
    void GlowParameterReceived(const SGlowParameter& iParameter, uint32_t iFields, const TGlowPath& iPath);
    void GlowMatrixReceived(const SGlowMatrix& iMatrix, const TGlowPath& iPath);
    void GlowConnectionReceived(const SGlowConnection& iConnection, const TGlowPath& iPath);
    void GlowOtherPackageReceived(const uint8_t* iPackage, int iLength);

    SGlowReader fGlowReader;
    TEmberTickSource fTicks = [] { return int64_t(GetTickCount64()); };
    int64_t fLastPacketReceived = 0;
    bool fKeepaliveSent = false;
    bool fTimeoutSent = false;
};
