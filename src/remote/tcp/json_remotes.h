#pragma once
// The JSON remotes: a TCP server that any number of programs connect to and a TCP client that
// connects to one server, exchanging JSON documents. On the wire each document is one JSON
// value as UTF-8 text ended by one 0x00 byte, with no header and no line end; what these remotes
// write is compact with every character outside printable 7-bit ASCII escaped, in the member
// order of our document tree (peers see both).
//
// They run no commands. Every document received becomes a message of the bus (the remote, the
// client's handle on the server, the document) for scripts to handle on their own queues, and
// scripts answer through the send operations.
//
// A document is at most 1 MiB: a peer that sends more without its 0x00 is disconnected (the
// server's other clients go on), with an entry in the system log, so nobody can make the remote
// hold an endless buffer.
#include "remote/tcp/text_remotes.h"
#include "classes/json/document_tree.h"

#include <map>

inline constexpr QUuid IID_IJSONServerRemote{0x3F6A1C52, 0x8B07, 0x4E9D, 0xA2, 0x15, 0x7C, 0x40, 0xD3, 0x9E, 0x61, 0xB8};
inline constexpr QUuid IID_IJSONClientRemote{0x94D2E7B0, 0x1C63, 0x4A58, 0x8E, 0x27, 0x05, 0xBF, 0x6A, 0x13, 0xC8, 0x4D};

// The largest document either remote takes, without its 0x00.
inline constexpr qsizetype JSON_REMOTE_MAX_DOCUMENT = 1024 * 1024;

class IJSONServerRemote : public virtual IBaseTCPServerRemote {
public:
    // To the connection with that handle; nothing when none is open with it. Any thread.
    virtual void SendTo(quint32 iClient, IPersistentStorage* iData) = 0;
    // To every connection.
    virtual void Broadcast(IPersistentStorage* iData) = 0;
    // To every connection but the one with that handle.
    virtual void BroadcastExcept(quint32 iClient, IPersistentStorage* iData) = 0;
};

class IJSONClientRemote : public virtual ITCPRemote {
public:
    // Written to the server on the caller's thread; ESocketError without a connection.
    virtual void Send(IPersistentStorage* iData) = 0;
};

// The payload (ExtData, as TDataWrapper) of MSG_JSONSERVER_CLIENTCONNECT,
// MSG_JSONSERVER_CLIENTDISCONNECT and MSG_JSONSERVER_CLIENTDATA; the message's first data value
// is the client handle too. Data only with CLIENTDATA.
struct TJSONServerRemoteEvent {
    Ref<IJSONServerRemote> Remote;
    quint32 Client = 0;
    Ref<IPersistentStorage> Data;
};

// The payload of MSG_JSONCLIENT_DATA.
struct TJSONClientRemoteEvent {
    Ref<IJSONClientRemote> Remote;
    Ref<IPersistentStorage> Data;
};

// The bytes of one document on the wire: its compact escaped JSON text and 0x00.
QByteArray JSONRemoteMessage(const IPersistentStorage& iData);

// Bytes received and not yet taken as documents, split at each 0x00.
class TJSONMessageBuffer {
public:
    enum class TTake { None, Message, TooLong };
    void Append(const QByteArray& iData) { fBuffer += iData; }
    // The next document's bytes (possibly empty, for two 0x00 in a row). TooLong when the next
    // document, complete or not, is over JSON_REMOTE_MAX_DOCUMENT: the caller drops the peer.
    TTake Take(QByteArray& oMessage);
    // What is left without its 0x00, and empty afterwards.
    QByteArray TakeRest();
    void Clear() { fBuffer.clear(); }

private:
    QByteArray fBuffer;
};

class TJSONServerRemote : public TBaseTCPServerRemote, public virtual IJSONServerRemote {
    SENDALON_CLASS(TJSONServerRemote, TBaseTCPServerRemote)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TJSONServerRemote(IInstanceData* iInstance);

    void SendTo(quint32 iClient, IPersistentStorage* iData) override;
    void Broadcast(IPersistentStorage* iData) override;
    void BroadcastExcept(quint32 iClient, IPersistentStorage* iData) override;

protected:
    ~TJSONServerRemote() override;
    void DoTurnOn() override;
    void DoConnect(TTcpServerContext& iContext) override;
    void DoDisconnect(TTcpServerContext& iContext) override;
    void DoExecute(TTcpServerContext& iContext) override;

private:
    struct TClientData;
    void HandleMessage(const TClientData& iClient, const QByteArray& iMessage);
    void Post(TMessageType iType, quint32 iClient, const Ref<IPersistentStorage>& iData);
    void WriteSelected(const QByteArray& iBytes, const std::function<bool(quint32 iClient)>& iSelect);
    void LogEntry(TLogCategory iCategory, const QString& iText);

    // The open connections by handle; touched only under the server's lock (its handlers and
    // RunLocked), which also keeps every context here open while it is written to.
    std::map<quint32, TTcpServerContext*> fClients;
    quint32 fLastHandle = 0;
};

class TJSONClientRemote : public TBaseAsyncSimpleTCPClientRemote, public virtual IJSONClientRemote {
    SENDALON_CLASS(TJSONClientRemote, TBaseAsyncSimpleTCPClientRemote)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TJSONClientRemote(IInstanceData* iInstance);

    void Send(IPersistentStorage* iData) override;

protected:
    ~TJSONClientRemote() override;
    void DoReceive() override;
    void DoDisconnect() override;

private:
    void HandleMessage(const QByteArray& iMessage);

    // The read thread's; emptied after its connection, once that thread has ended.
    TJSONMessageBuffer fReceived;
    // Sends from several threads must not interleave their bytes.
    std::mutex fSendMutex;
};
