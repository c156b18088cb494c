#include "remote/netsync/network_sync_module.h"

#include "app/remote/queue_wrappers.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/json/json_writer.h"
#include "classes/system/system_info.h"  // GetComputerNameCached
#include "classes/texts/value_text.h"    // CreateGUIDString, ERangeError
#include "classes/threads/message_queue.h"
#include "classes/xml/strings.h"
#include "webserver/http/thread_poster.h"

#include <QtCore/QMetaObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QNetworkInterface>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QUdpSocket>

#include <future>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr const char* kConfigPart = "NetworkSync";

const QString kTypeOnAirStatus = u"ONAIR_STATUS"_s;
const QString kTypeOnAirRequest = u"ONAIR_REQUEST"_s;
const QString kTypeExecute = u"EXECUTE"_s;

// The rest of iText after iPrefix and one blank; false when iText does not begin so (letter
// case counts). An empty prefix matches nothing.
bool StripPrefix(const QString& iText, const QString& iPrefix, QString& oRest)
{
    if (iPrefix.isEmpty() || iText.size() <= iPrefix.size() || !iText.startsWith(iPrefix) ||
        iText.at(iPrefix.size()) != u' ')
        return false;
    oRest = iText.mid(iPrefix.size() + 1);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The socket on its own thread. Everything that touches the QUdpSocket runs on that thread;
// other threads post work to it through the thread poster, whose hand-over the thread sanitizer
// can follow.

class TNetworkSyncSocket {
public:
    explicit TNetworkSyncSocket(TNetworkSyncModule* iOwner) : fOwner(iOwner)
    {
        fThread.setObjectName(u"NetworkSync"_s);
        fContext = new TThreadPoster();
        fContext->moveToThread(&fThread);
        // Work is handed over only once the thread's event dispatcher exists (it does when the
        // thread announces its start): the wake-up of a dispatcher still being made races with
        // its making.
        std::promise<void> started;
        const QMetaObject::Connection connection =
            QObject::connect(&fThread, &QThread::started, [&started] { started.set_value(); });
        fThread.start();
        started.get_future().wait();
        QObject::disconnect(connection);
    }
    ~TNetworkSyncSocket()
    {
        // The thread ends its own loop, and only once the hand-over of this last work (its
        // wake-up included) is through: the dispatcher's wake-up is closed when the thread ends.
        // The poster goes on its own thread, as the thread ends; what the thread wrote is handed
        // back through the promise before this side frees the rest.
        std::promise<void> posted, done;
        std::shared_future<void> handedOver = posted.get_future().share();
        fContext->Post([this, handedOver, &done] {
            CloseAll();
            handedOver.wait();
            fContext->deleteLater();
            QThread::currentThread()->quit();
            done.set_value();
        });
        posted.set_value();
        done.get_future().wait();
        fThread.wait();
    }
    TNetworkSyncSocket(const TNetworkSyncSocket&) = delete;
    TNetworkSyncSocket& operator=(const TNetworkSyncSocket&) = delete;

    // Closes what is bound and, when iActive, listens anew on the port. Returns at once.
    //
    // A socket bound to one of the machine's addresses hears no limited broadcast here (the
    // datagrams are addressed to 255.255.255.255, not to it): the one socket listens on every
    // address, and with bind addresses given it takes only what arrives on the interfaces that
    // hold them and sends out of those interfaces.
    void Apply(int iPort, const QStringList& iAddresses, bool iActive)
    {
        fContext->Post([this, iPort, iAddresses, iActive] { Bind(iPort, iAddresses, iActive); });
    }
    // One datagram to the limited broadcast address at the port (one per interface when bind
    // addresses are given). Returns at once; dropped when nothing listens by the time it is sent.
    void Send(const QByteArray& iBytes)
    {
        fContext->Post([this, iBytes] {
            if (!fSocket)
                return;
            if (fInterfaces.isEmpty()) {
                fSocket->writeDatagram(iBytes, QHostAddress(QHostAddress::Broadcast), quint16(fPort));
                return;
            }
            for (uint index : std::as_const(fInterfaces)) {
                QNetworkDatagram datagram(iBytes, QHostAddress(QHostAddress::Broadcast), quint16(fPort));
                datagram.setInterfaceIndex(index);
                fSocket->writeDatagram(datagram);
            }
        });
    }
    bool Listening() const { return fListening.load(); }

private:
    void CloseAll()
    {
        fListening = false;
        if (fSocket)
            fSocket->close();
        fSocket.reset();
        fInterfaces.clear();
    }

    void Bind(int iPort, const QStringList& iAddresses, bool iActive)
    {
        CloseAll();
        fPort = iPort;
        if (!iActive)
            return;
        for (const QString& address : iAddresses) {
            const QHostAddress wanted(address);
            uint found = 0;
            for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
                for (const QNetworkAddressEntry& entry : interface.addressEntries())
                    if (!wanted.isNull() && entry.ip().isEqual(wanted))
                        found = uint(interface.index());
            if (found == 0)
                Log(SendalonTypes::lcError, u"%1 is no address of this computer"_s.arg(address));
            else if (!fInterfaces.contains(found))
                fInterfaces << found;
        }
        // Bind addresses of which none is ours: listening everywhere instead would be wrong.
        if (!iAddresses.isEmpty() && fInterfaces.isEmpty())
            return;
        auto socket = std::make_unique<QUdpSocket>();
        // Broadcasts on the local network never go through a proxy; without this the socket asks
        // the system's proxy settings first, on a thread of their own.
        socket->setProxy(QNetworkProxy::NoProxy);
        // Every instance on the machine listens on the same port.
        if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), quint16(iPort),
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
            Log(SendalonTypes::lcError, u"cannot listen on UDP port %1 (%2)"_s.arg(iPort).arg(socket->errorString()));
            fInterfaces.clear();
            return;
        }
        QUdpSocket* raw = socket.get();
        QObject::connect(raw, &QUdpSocket::readyRead, fContext, [this, raw] { ReadAll(raw); });
        fSocket = std::move(socket);
        fListening = true;
        Log(SendalonTypes::lcInfo, u"listening on UDP port %1"_s.arg(iPort));
    }

    void ReadAll(QUdpSocket* iSocket)
    {
        while (iSocket->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = iSocket->receiveDatagram();
            if (!datagram.isValid())
                break;
            if (!fInterfaces.isEmpty() && !fInterfaces.contains(datagram.interfaceIndex()))
                continue;
            fOwner->DatagramReceived(datagram.data());
        }
    }

    void Log(SendalonTypes::TLogCategory iCategory, const QString& iText)
    {
        if (IInstanceData* instance = fOwner->ModuleInstance())
            if (ISystemLog* log = instance->GetSystemLog())
                log->Log(iCategory, u"%1: %2"_s.arg(u"Network Sync"_s, iText));
    }

    TNetworkSyncModule* fOwner;
    QThread fThread;
    // Lives on the thread; work from other threads is posted to it.
    TThreadPoster* fContext = nullptr;
    // The socket's thread only.
    std::unique_ptr<QUdpSocket> fSocket;
    // The interfaces of the bind addresses; empty: all.
    QList<uint> fInterfaces;
    int fPort = kNetworkSyncDefaultPort;
    std::atomic<bool> fListening{false};
};

// ---------------------------------------------------------------------------------------------
// TNetworkSyncModule

void TNetworkSyncModule::DeclareClass(TClassDecl& c)
{
    c.ID("NetworkSync").Description("Network Synchronization").Queue(mqtDefault);
}

TNetworkSyncModule::TNetworkSyncModule(IInstanceData* iInstance) : TModule(iInstance) {}

TNetworkSyncModule::~TNetworkSyncModule() = default;

QString TNetworkSyncModule::SenderID()
{
    static const QString id = CreateGUIDString();
    return id;
}

void TNetworkSyncModule::Initialize()
{
    TModule::Initialize();
    fSocket = std::make_unique<TNetworkSyncSocket>(this);
    IInstanceData* instance = ModuleInstance();
    IConfiguration* config = instance ? instance->GetConfig() : nullptr;
    {
        TUpdateScope update(*this);
        if (config) {
            const QString part = QString::fromLatin1(kConfigPart);
            fUDPEnabled = config->ReadOnOff(part, u"UDP"_s, u"Enabled"_s, true);
            fUDPPort = config->ReadInteger(part, u"UDP"_s, u"Port"_s, kNetworkSyncDefaultPort);
            fUDPBindIP = config->ReadString(part, u"UDP"_s, u"BindIP"_s, {});
            fOnAirSyncEnabled = config->ReadOnOff(part, u"OnAirSync"_s, u"Enabled"_s, false);
            fOnAirSyncClientID = config->ReadString(part, u"OnAirSync"_s, u"ClientID"_s, {});
            fOnAirSyncGroupID = config->ReadInteger(part, u"OnAirSync"_s, u"GroupID"_s, 0);
            fOnAirSyncDefaultClientID = config->ReadString(part, u"OnAirSync"_s, u"DefaultClientID"_s, {});
            fCommandPrefixOutgoing = config->ReadString(part, u"Commands"_s, u"OutgoingPrefix"_s, u"NETWORK"_s);
            fCommandPrefixIncoming.clear();
            for (int n = 0;; ++n) {
                const QString prefix = config->ReadString(part, u"Commands"_s, u"IncomingPrefix%1"_s.arg(n), {});
                if (prefix.isEmpty())
                    break;
                fCommandPrefixIncoming << prefix;
            }
        }
        if (fOnAirSyncClientID.isEmpty())
            fOnAirSyncClientID = GetComputerNameCached();
        fChanged |= CHANGE_UDP | CHANGE_GENERAL;
    }
    if (TMessageQueue* queue = MessageQueue(); queue && instance) {
        if (auto* data = dynamic_cast<TInstanceData*>(instance)) {
            queue->BeginObserve(data->GetObserveAdapter());
            if (auto* controller = dynamic_cast<IObservable*>(data->GetRemoteController()))
                queue->BeginObserve(controller);
            fObserving = true;
        }
    }
}

void TNetworkSyncModule::Finalize()
{
    if (fObserving) {
        if (auto* data = dynamic_cast<TInstanceData*>(ModuleInstance()))
            if (TMessageQueue* queue = MessageQueue()) {
                queue->EndObserve(data->GetObserveAdapter());
                if (auto* controller = dynamic_cast<IObservable*>(data->GetRemoteController()))
                    queue->EndObserve(controller);
            }
        fObserving = false;
    }
    // Not under the module's lock: the socket's thread may be waiting for it to read a setting.
    fSocket.reset();
    TModule::Finalize();
}

Ref<IStrings> TNetworkSyncModule::GetCommandList()
{
    Ref<IStrings> list(new TStringsAdapter());
    const QString prefix = GetCommandPrefixOutgoing();
    if (!prefix.isEmpty())
        list->Add(prefix);
    return list;
}

void TNetworkSyncModule::ApplyUDPSettings()
{
    if (!fSocket)
        return;
    // Only the configuration file can bring such a port (the setter refuses it): the instance
    // starts all the same, without network sync.
    if (fUDPPort < 0 || fUDPPort > 65535) {
        if (IInstanceData* instance = ModuleInstance())
            if (ISystemLog* log = instance->GetSystemLog())
                log->Log(SendalonTypes::lcError, u"Network Sync: port %1 is out of range (0 to 65535)"_s.arg(fUDPPort));
        fSocket->Apply(fUDPPort, {}, false);
        return;
    }
    fSocket->Apply(fUDPPort, SplitBindAddresses(fUDPBindIP), fUDPEnabled);
}

void TNetworkSyncModule::IncUpdateState()
{
    TModule::IncUpdateState();
    fEffectiveOnAirClientID = fOnAirSyncClientID.isEmpty() ? GetComputerNameCached() : fOnAirSyncClientID;
    if (fChanged & CHANGE_UDP)
        ApplyUDPSettings();
}

QStringList TNetworkSyncModule::SplitBindAddresses(const QString& iBindIP)
{
    static const QRegularExpression separator(u"\\s*(,|;)\\s*"_s);
    QStringList result;
    for (const QString& address : iBindIP.trimmed().split(separator))
        if (!address.isEmpty())
            result << address;
    return result;
}

bool TNetworkSyncModule::IsListening() const { return fSocket && fSocket->Listening(); }

// ---------------------------------------------------------------------------------------------
// Settings

bool TNetworkSyncModule::GetUDPEnabled() { return ReadField(fUDPEnabled); }
void TNetworkSyncModule::SetUDPEnabled(bool iValue) { WriteField(fUDPEnabled, iValue, CHANGE_UDP); }
int TNetworkSyncModule::GetUDPPort() { return ReadField(fUDPPort); }
void TNetworkSyncModule::SetUDPPort(int iValue)
{
    if (iValue < 0 || iValue > 65535)
        throw ERangeError(u"Network Sync: port %1 is out of range (0 to 65535)"_s.arg(iValue));
    WriteField(fUDPPort, iValue, CHANGE_UDP);
}
QString TNetworkSyncModule::GetUDPBindIP() { return ReadField(fUDPBindIP); }
void TNetworkSyncModule::SetUDPBindIP(const QString& iValue) { WriteField(fUDPBindIP, iValue, CHANGE_UDP); }
bool TNetworkSyncModule::GetOnAirSyncEnabled() { return ReadField(fOnAirSyncEnabled); }
void TNetworkSyncModule::SetOnAirSyncEnabled(bool iValue) { WriteField(fOnAirSyncEnabled, iValue, CHANGE_GENERAL); }
QString TNetworkSyncModule::GetOnAirSyncClientID() { return ReadField(fOnAirSyncClientID); }
void TNetworkSyncModule::SetOnAirSyncClientID(const QString& iValue) { WriteField(fOnAirSyncClientID, iValue, CHANGE_GENERAL); }
int TNetworkSyncModule::GetOnAirSyncGroupID() { return ReadField(fOnAirSyncGroupID); }
void TNetworkSyncModule::SetOnAirSyncGroupID(int iValue) { WriteField(fOnAirSyncGroupID, iValue, CHANGE_GENERAL); }
QString TNetworkSyncModule::GetOnAirSyncDefaultClientID() { return ReadField(fOnAirSyncDefaultClientID); }
void TNetworkSyncModule::SetOnAirSyncDefaultClientID(const QString& iValue)
{
    WriteField(fOnAirSyncDefaultClientID, iValue, CHANGE_GENERAL);
}
QString TNetworkSyncModule::GetCommandPrefixOutgoing() { return ReadField(fCommandPrefixOutgoing); }
void TNetworkSyncModule::SetCommandPrefixOutgoing(const QString& iValue)
{
    WriteField(fCommandPrefixOutgoing, iValue, CHANGE_GENERAL);
}
QString TNetworkSyncModule::GetEffectiveOnAirClientID() { return ReadField(fEffectiveOnAirClientID); }

Ref<IStrings> TNetworkSyncModule::GetCommandPrefixIncoming()
{
    Ref<IStrings> list(new TStringsAdapter());
    list->AddStringArray(ReadField(fCommandPrefixIncoming));
    return list;
}

void TNetworkSyncModule::SetCommandPrefixIncoming(IStrings* iValue)
{
    QStringList prefixes;
    for (int i = 0; iValue && i < iValue->GetCount(); ++i)
        prefixes << iValue->GetItem(i);
    TUpdateScope update(*this);
    fCommandPrefixIncoming = prefixes;
    fChanged |= CHANGE_GENERAL;
}

// ---------------------------------------------------------------------------------------------
// Sending

QByteArray TNetworkSyncModule::EncodeDatagram(const QString& iType, const QString& iSender, IPersistentStorage* iData)
{
    Ref<IPersistentObject> message = CreatePersistentObject();
    message->SetString(u"Type"_s, iType);
    message->SetString(u"Sender"_s, iSender);
    // A copy: the caller's document stays the caller's.
    message->SetValue(u"Data"_s, iData ? iData->Clone() : Ref<IPersistentStorage>(CreatePersistentObject()));
    return PersistentStorageToJSONUtf8(*message, false);
}

void TNetworkSyncModule::BroadcastMessage(const QString& iType, IPersistentStorage* iData)
{
    TReadScope read(*this);
    if (!fUDPEnabled || !fSocket)
        return;
    fSocket->Send(EncodeDatagram(iType, SenderID(), iData));
}

// ---------------------------------------------------------------------------------------------
// Receiving

void TNetworkSyncModule::DatagramReceived(const QByteArray& iBytes)
{
    // Whatever a peer (or anyone on the network) sends, a bad datagram goes no further.
    try {
        Ref<IPersistentStorage> document = JSONUtf8ToPersistentStorage(iBytes);
        Ref<IPersistentObject> message = document ? QueryRef<IPersistentObject>(document) : Ref<IPersistentObject>();
        if (message)
            ProcessNetworkMessage(message.get());
    } catch (...) {
    }
}

void TNetworkSyncModule::ProcessNetworkMessage(IPersistentObject* iMessage)
{
    const QString sender = iMessage->FindString(u"Sender"_s, {});
    // Our own broadcast came back.
    if (sender == SenderID())
        return;
    const QString type = iMessage->FindString(u"Type"_s, {});
    Ref<IPersistentObject> data = iMessage->FindObjectOrEmpty(u"Data"_s);
    NotifyObservers(MSG_MESSAGE_RECEIVED, TVariantArray{type, sender}, Ref<IInterface>(data));

    bool onAirSync = false;
    int group = 0;
    QString client;
    QStringList incoming;
    {
        TReadScope read(*this);
        onAirSync = fOnAirSyncEnabled;
        group = fOnAirSyncGroupID;
        client = fEffectiveOnAirClientID;
        incoming = fCommandPrefixIncoming;
    }
    auto* instance = dynamic_cast<TInstanceData*>(ModuleInstance());
    if (!instance)
        return;
    if (onAirSync && type == kTypeOnAirStatus && data->FindInteger(u"Group"_s, 0) == group) {
        instance->SetOnAirEx(false, QString::fromLatin1(kNetworkSyncOnAirSource));
        return;
    }
    if (onAirSync && type == kTypeOnAirRequest && data->FindInteger(u"Group"_s, 0) == group &&
        data->FindString(u"Client"_s, {}) == client) {
        instance->SetOnAir(true);
        return;
    }
    if (type == kTypeExecute) {
        const QString command = data->FindString(u"Command"_s, {});
        QString rest;
        for (const QString& prefix : incoming) {
            if (!StripPrefix(command, prefix, rest))
                continue;
            // To the remote controller's queue, never run here: a SLEEP in it would stop this
            // thread and with it everything the peers send.
            auto* controller = dynamic_cast<TInstanceObject*>(instance->GetRemoteController());
            if (controller && controller->HasMessageQueue())
                PostMessageTo(controller->GetMessageHandle(), TMessageRec(GetObjectID(), MSG_REMOTE_COMMAND, TVariantArray{rest}));
            break;
        }
    }
}

void TNetworkSyncModule::HandleMessage(const TMessageRec& iMessage)
{
    TModule::HandleMessage(iMessage);
    switch (iMessage.MessageType) {
    case MSG_INSTANCE_ONAIRCHANGE: {
        if (iMessage.Data.size() < 1)
            return;
        bool onAirSync = false;
        int group = 0;
        QString client, defaultClient;
        {
            TReadScope read(*this);
            onAirSync = fOnAirSyncEnabled;
            group = fOnAirSyncGroupID;
            client = fEffectiveOnAirClientID;
            defaultClient = fOnAirSyncDefaultClientID;
        }
        if (!onAirSync)
            return;
        const bool onAir = iMessage.Data.at(0).toBool();
        const QString source = iMessage.Data.value(1).toString();
        Ref<IPersistentObject> data = CreatePersistentObject();
        data->SetNumber(u"Group"_s, group);
        if (onAir) {
            data->SetString(u"Client"_s, client);
            BroadcastMessage(kTypeOnAirStatus, data.get());
        } else if (source != QString::fromLatin1(kNetworkSyncOnAirSource) && !defaultClient.isEmpty()) {
            data->SetString(u"Client"_s, defaultClient);
            BroadcastMessage(kTypeOnAirRequest, data.get());
        }
        break;
    }
    case MSG_EXECUTE: {
        if (iMessage.Data.isEmpty())
            return;
        QString rest;
        if (!StripPrefix(iMessage.Data.at(0).toString(), GetCommandPrefixOutgoing(), rest))
            return;
        Ref<IPersistentObject> data = CreatePersistentObject();
        data->SetString(u"Command"_s, rest);
        BroadcastMessage(kTypeExecute, data.get());
        break;
    }
    default:
        break;
    }
}
