#include "remote/tcp/json_remotes.h"

#include "classes/json/json_reader.h"
#include "classes/json/json_writer.h"
#include "classes/persist/field_table.h"

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kServerCaption = u"JSON Server"_s;

// A document that cannot be sent at all is the caller's mistake, not a peer's.
const IPersistentStorage& Document(IPersistentStorage* iData)
{
    if (!iData)
        throw Exception(u"No JSON document to send"_s);
    return *iData;
}

// The document of one message; null for an empty message or text that is not JSON (oError
// says why for the latter).
Ref<IPersistentStorage> ParseMessage(const QByteArray& iMessage, QString& oError)
{
    if (iMessage.isEmpty())
        return nullptr;
    try {
        return JSONUtf8ToPersistentStorage(iMessage);
    } catch (const EPersistentStorageError& e) {
        oError = e.Message();
        return nullptr;
    }
}

QString TooLongText(const QString& iPeer)
{
    return u"Document from %1 longer than %2 bytes; the connection is closed"_s.arg(iPeer).arg(JSON_REMOTE_MAX_DOCUMENT);
}

}  // namespace

QByteArray JSONRemoteMessage(const IPersistentStorage& iData)
{
    QByteArray bytes = PersistentStorageToJSONUtf8(iData, false);
    bytes.append('\0');
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// TJSONMessageBuffer

TJSONMessageBuffer::TTake TJSONMessageBuffer::Take(QByteArray& oMessage)
{
    const qsizetype end = fBuffer.indexOf('\0');
    if (end < 0)
        return fBuffer.size() > JSON_REMOTE_MAX_DOCUMENT ? TTake::TooLong : TTake::None;
    if (end > JSON_REMOTE_MAX_DOCUMENT)
        return TTake::TooLong;
    oMessage = fBuffer.left(end);
    fBuffer.remove(0, end + 1);
    return TTake::Message;
}

QByteArray TJSONMessageBuffer::TakeRest()
{
    QByteArray rest;
    rest.swap(fBuffer);
    return rest;
}

// ---------------------------------------------------------------------------------------------
// TJSONServerRemote

struct TJSONServerRemote::TClientData {
    quint32 Handle = 0;
    QString PeerIP;
    TJSONMessageBuffer Buffer;
    // Dropped for a document over the limit: what is left of it is no document.
    bool Dropped = false;
};

void TJSONServerRemote::DeclareClass(TClassDecl& c)
{
    c.ID("JSONServer").Category("Network").Description("JSON Server").Add<FieldDefaultAttribute>("Port", 9303);
}

TJSONServerRemote::TJSONServerRemote(IInstanceData* iInstance) : TBaseTCPServerRemote(iInstance) {}

TJSONServerRemote::~TJSONServerRemote() = default;

void TJSONServerRemote::DoTurnOn()
{
    fServer.OnLog = [this](const QString& iText) { LogEntry(lcWarning, u"%1: %2"_s.arg(kServerCaption, iText)); };
    TBaseTCPServerRemote::DoTurnOn();
}

void TJSONServerRemote::LogEntry(TLogCategory iCategory, const QString& iText)
{
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(iCategory, iText);
}

void TJSONServerRemote::Post(TMessageType iType, quint32 iClient, const Ref<IPersistentStorage>& iData)
{
    // The server's stop in BeforeDestruction closes the clients still connected; their events
    // would carry a reference to a remote that is being deleted.
    if (IsDeleting() || !MayBeHeard(iType))
        return;
    const TJSONServerRemoteEvent event{Ref<IJSONServerRemote>(this), iClient, iData};
    NotifyObservers(iType, TVariantArray{QVariant(uint(iClient))}, Ref<IInterface>(new TDataWrapper<TJSONServerRemoteEvent>(event)));
}

void TJSONServerRemote::DoConnect(TTcpServerContext& iContext)
{
    // Under the server's lock, like every access to fClients. A handle is not reused while its
    // connection is open, so a script holding an old one never reaches a newer client by it
    // until the counter has gone round.
    quint32 handle = fLastHandle;
    do {
        ++handle;
    } while (handle == 0 || fClients.contains(handle));
    fLastHandle = handle;
    auto data = std::make_shared<TClientData>();
    data->Handle = handle;
    data->PeerIP = iContext.PeerIP;
    iContext.Data = data;
    fClients.emplace(handle, &iContext);
    Post(MSG_JSONSERVER_CLIENTCONNECT, handle, nullptr);
}

void TJSONServerRemote::DoExecute(TTcpServerContext& iContext)
{
    auto* data = static_cast<TClientData*>(iContext.Data.get());
    const QByteArray input = iContext.TakeInput();
    if (!data || data->Dropped)
        return;
    data->Buffer.Append(input);
    QByteArray message;
    while (true) {
        switch (data->Buffer.Take(message)) {
        case TJSONMessageBuffer::TTake::None:
            return;
        case TJSONMessageBuffer::TTake::Message:
            HandleMessage(*data, message);
            break;
        case TJSONMessageBuffer::TTake::TooLong:
            LogEntry(lcError, u"%1: %2"_s.arg(kServerCaption, TooLongText(data->PeerIP)));
            data->Dropped = true;
            data->Buffer.Clear();
            iContext.Disconnect();
            return;
        }
    }
}

void TJSONServerRemote::DoDisconnect(TTcpServerContext& iContext)
{
    auto* data = static_cast<TClientData*>(iContext.Data.get());
    if (!data)
        return;
    // A peer may close instead of ending its last document.
    if (!data->Dropped)
        HandleMessage(*data, data->Buffer.TakeRest());
    const quint32 handle = data->Handle;
    fClients.erase(handle);
    iContext.Data.reset();
    Post(MSG_JSONSERVER_CLIENTDISCONNECT, handle, nullptr);
}

void TJSONServerRemote::HandleMessage(const TClientData& iClient, const QByteArray& iMessage)
{
    QString error;
    Ref<IPersistentStorage> document = ParseMessage(iMessage, error);
    if (document) {
        Post(MSG_JSONSERVER_CLIENTDATA, iClient.Handle, document);
    } else if (!error.isEmpty()) {
        // The connection goes on: the next document may well be fine.
        LogEntry(lcWarning, u"%1: Text from %2 is no JSON document and was dropped (%3)"_s.arg(kServerCaption, iClient.PeerIP, error));
    }
}

void TJSONServerRemote::WriteSelected(const QByteArray& iBytes, const std::function<bool(quint32 iClient)>& iSelect)
{
    fServer.RunLocked([&] {
        for (const auto& [handle, context] : fClients)
            if (iSelect(handle))
                context->Write(iBytes);
    });
}

void TJSONServerRemote::SendTo(quint32 iClient, IPersistentStorage* iData)
{
    const QByteArray bytes = JSONRemoteMessage(Document(iData));
    fServer.RunLocked([&] {
        if (const auto it = fClients.find(iClient); it != fClients.end())
            it->second->Write(bytes);
    });
}

void TJSONServerRemote::Broadcast(IPersistentStorage* iData)
{
    WriteSelected(JSONRemoteMessage(Document(iData)), [](quint32) { return true; });
}

void TJSONServerRemote::BroadcastExcept(quint32 iClient, IPersistentStorage* iData)
{
    WriteSelected(JSONRemoteMessage(Document(iData)), [iClient](quint32 iHandle) { return iHandle != iClient; });
}

// ---------------------------------------------------------------------------------------------
// TJSONClientRemote

void TJSONClientRemote::DeclareClass(TClassDecl& c)
{
    c.ID("JSONClient").Category("Network").Description("JSON Client").Add<FieldDefaultAttribute>("Port", 9303);
}

TJSONClientRemote::TJSONClientRemote(IInstanceData* iInstance) : TBaseAsyncSimpleTCPClientRemote(iInstance) {}

TJSONClientRemote::~TJSONClientRemote() = default;

void TJSONClientRemote::Send(IPersistentStorage* iData)
{
    const QByteArray bytes = JSONRemoteMessage(Document(iData));
    std::lock_guard lock(fSendMutex);
    SendString(bytes);
}

void TJSONClientRemote::DoDisconnect()
{
    TBaseAsyncSimpleTCPClientRemote::DoDisconnect();
    // Bytes of this connection are no start of the next one's documents. The connection's read
    // thread has ended by now and the next one starts after this.
    fReceived.Clear();
}

void TJSONClientRemote::DoReceive()
{
    const int timeout = AsyncClient()->GetReadTimeout();
    QByteArray data;
    try {
        // A wait that ends without bytes only lets the read thread check whether to stop.
        data = AsyncClient()->Connection().ReadAvailable(timeout > 0 ? timeout : 1000);
    } catch (const ESocketError&) {
        // The server may close instead of ending its last document.
        HandleMessage(fReceived.TakeRest());
        throw;
    }
    fReceived.Append(data);
    QByteArray message;
    while (true) {
        switch (fReceived.Take(message)) {
        case TJSONMessageBuffer::TTake::None:
            return;
        case TJSONMessageBuffer::TTake::Message:
            HandleMessage(message);
            break;
        case TJSONMessageBuffer::TTake::TooLong:
            fReceived.Clear();
            // The read loop logs it and ends the connection; the client connects again.
            throw ESocketError(TooLongText(AsyncClient()->GetHost()));
        }
    }
}

void TJSONClientRemote::HandleMessage(const QByteArray& iMessage)
{
    QString error;
    Ref<IPersistentStorage> document = ParseMessage(iMessage, error);
    if (document) {
        // A document completed while the remote is deleted is not passed on (see the server's Post).
        if (IsDeleting() || !MayBeHeard(MSG_JSONCLIENT_DATA))
            return;
        const TJSONClientRemoteEvent event{Ref<IJSONClientRemote>(this), document};
        NotifyObservers(MSG_JSONCLIENT_DATA, TVariantArray{}, Ref<IInterface>(new TDataWrapper<TJSONClientRemoteEvent>(event)));
    } else if (!error.isEmpty()) {
        DoLog(TTCPLogLevel::llWarning, u"Text from the server is no JSON document and was dropped (%1)"_s.arg(error));
    }
}
