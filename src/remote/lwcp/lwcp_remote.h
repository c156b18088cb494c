#pragma once
// The LWCP remotes (Livewire Control Protocol: one text line per message, "verb object
// properties"). TBaseLWCPRemote sends such lines and reads them on its TCP client, publishes every
// line sent and received and every parsed message to its observers and subscribers, and hands
// each parsed message to HandleCommand. TVXLWCPRemote drives a VX broadcast phone system: it logs
// in after every connection, selects its studio once the log-in is answered, offers call control
// to scripts and turns the phone system's line events into MSG_VX_LINEEVENT.
//
// Threads. The read thread only reads a line and posts it to the remote's queue, stamped with the
// turn-on it belongs to; parsing, publishing, HandleCommand and the studio selection run there,
// in order. The log-in is written on the client's connect thread with the user, password and
// studio copied when the remote was switched on (the client's hooks never take the remote's
// lock). Call control writes on the calling script's thread. One mutex keeps lines from several
// threads whole.
#include "app/factory/module_registry.h"
#include "remote/lwcp/lwcp_parser.h"
#include "remote/tcp/network_client_remote.h"

#include <atomic>
#include <mutex>

inline constexpr QUuid IID_IBaseLWCPRemote{0x6E8D6DBA, 0x5A1F, 0x44CA, 0xB4, 0xB7, 0xB4, 0xE3, 0xF3, 0xD5, 0xA4, 0x38};
inline constexpr QUuid IID_IVXLWCPRemote{0xA4DB5F3C, 0x37C3, 0x44C3, 0x86, 0x59, 0x77, 0xAE, 0x86, 0xC9, 0x57, 0xB8};

class IBaseLWCPRemote : public virtual ITCPRemote {};

class IVXLWCPRemote : public virtual IBaseLWCPRemote {
public:
    // A studio of digits selects by number ("id=12"), anything else by name (quoted).
    virtual void SelectStudio(const QString& iValue) = 0;
    virtual void CallNumber(int iLine, const QString& iNumber) = 0;
    virtual void DropCall(int iLine) = 0;
    virtual void TakeCall(int iLine) = 0;
    virtual void HoldCall(int iLine, bool iReady) = 0;
};

// Every double quote preceded by a backslash; nothing else changes.
QString LWCPQuote(const QString& iText);
// "TRUE" or "FALSE".
QString LWCPBoolToText(bool iValue);
// Line 0 is "studio.line", line n "studio.line#n".
QString VXLineObject(int iLine);

class TBaseLWCPRemote : public TBaseAsyncSimpleTCPClientRemote, public virtual IBaseLWCPRemote {
    SENDALON_CLASS(TBaseLWCPRemote, TBaseAsyncSimpleTCPClientRemote)
public:
    explicit TBaseLWCPRemote(IInstanceData* iInstance);

    // "verb object arguments" (or "verb object" without arguments), published as MSG_LWCP_SEND
    // and written as one line. ESocketError without a connection. Any thread.
    void SendCommand(const QString& iVerb, const QString& iObject, const QString& iArguments);

protected:
    ~TBaseLWCPRemote() override;
    void DoTurnOn() override;
    void DoReceive() override;
    void HandleMessage(const TMessageRec& iMessage) override;

    // One parsed message from the peer, on the remote's queue; nothing in the base.
    virtual void HandleCommand(const QString& iVerb, const QString& iObject, const Ref<IPersistentObject>& iValues,
                               const TLWCPProperties& iProperties);

    void LogText(TLogCategory iCategory, const QString& iText);

private:
    void HandleLine(const QString& iLine);

    std::mutex fSendMutex;
    // Counts the turn-ons: a line read before the last one is not handled after it.
    std::atomic<int> fSession{0};
};

class TVXLWCPRemote : public TBaseLWCPRemote, public virtual IVXLWCPRemote {
    SENDALON_CLASS(TVXLWCPRemote, TBaseLWCPRemote)
public:
    // "VXLWCP", category "Livewire", "Telos VX LWCP"; port 20518.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TVXLWCPRemote>& f);
    explicit TVXLWCPRemote(IInstanceData* iInstance);

    QString GetUser() { return ReadField(fUser); }
    void SetUser(const QString& iValue) { WriteFieldDefault(fUser, iValue); }
    QString GetPassword() { return ReadField(fPassword); }
    void SetPassword(const QString& iValue) { WriteFieldDefault(fPassword, iValue); }
    QString GetStudio() { return ReadField(fStudio); }
    void SetStudio(const QString& iValue) { WriteFieldDefault(fStudio, iValue); }

    void SelectStudio(const QString& iValue) override;
    void CallNumber(int iLine, const QString& iNumber) override;
    void DropCall(int iLine) override;
    void TakeCall(int iLine) override;
    void HoldCall(int iLine, bool iReady) override;

protected:
    ~TVXLWCPRemote() override;
    void DoTurnOn() override;
    void DoNewConnection() override;
    void HandleCommand(const QString& iVerb, const QString& iObject, const Ref<IPersistentObject>& iValues,
                       const TLWCPProperties& iProperties) override;

    QString fUser;
    QString fPassword;
    QString fStudio;

private:
    // What the connect thread and the queue use, copied at switch-on (a change of the settings
    // switches the remote off and on).
    std::mutex fSnapshotMutex;
    QString fSnapshotUser;
    QString fSnapshotPassword;
    QString fSnapshotStudio;
};

// Registers the VX remote and the family's two script plug-ins with the factory.
class TLWCPModule : public TModule {
    SENDALON_CLASS(TLWCPModule, TModule)
public:
    // "LWCP", "Livewire Control Protocol (LWCP)".
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TLWCPModule() override = default;
};
