/*
 * Serves one encoded stream to many HTTP clients. DoConnect starts a TStreamServer and an encoder
 * process whose output callback feeds Distribute; that keeps the latest bytes as a burst and
 * appends each block to the buffers of the live listeners, which their own threads write to the
 * sockets. The accept thread adds and reaps listeners. fMutex guards the list and the burst, each
 * listener's Mutex guards its buffer and flags, and where both are held fMutex is taken first.
 * Shutting down runs from the source outwards: encoder process, accept thread, listener threads.
 */
#include "streaming/cast/internal_server.h"

#include "classes/persist/field_table.h"
#include "classes/threads/simple_thread.h"
#include "streaming/cast/net_support.h"
#include "streaming/connection/encoder_process.h"
#include "streaming/connection/pcm_tap.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

// Mutex guards Pending, Overflowed and Closing. Finished is atomic because Distribute,
// StartServing and ReapFinished read it without that mutex. A reference must outlive the join of
// Thread: destroying a std::thread that is still joinable ends the program.
struct TStreamServer::TListener {
    explicit TListener(int iSocket) : Stream(iSocket) {}
    TTcpStream Stream;
    std::mutex Mutex;
    std::condition_variable Condition;
    QByteArray Pending;
    bool Overflowed = false;
    bool Closing = false;
    std::atomic<bool> Finished{false};
    std::thread Thread;
};

TStreamServer::TStreamServer(TOptions iOptions) : fOptions(std::move(iOptions)) {}

TStreamServer::~TStreamServer() { Stop(); }

namespace {

// The socket address to listen on: every local interface when iAddress is empty (IPv6 with
// IPv4 mapped in where the system has IPv6), else the one address the operator named ("Local
// IP"), given as a number or as a name of this machine.
struct TBindAddress {
    sockaddr_storage Address{};
    socklen_t Length = 0;
    int Family = AF_INET6;
};

std::vector<TBindAddress> BindAddresses(const QString& iAddress, int iPort, QString& oError)
{
    std::vector<TBindAddress> result;
    // IPv6 comes first because with IPV6_V6ONLY switched off one such socket takes IPv4 clients
    // too; the IPv4 entry is tried only when that one fails.
    if (iAddress.trimmed().isEmpty()) {
        TBindAddress any6;
        auto* address6 = reinterpret_cast<sockaddr_in6*>(&any6.Address);
        address6->sin6_family = AF_INET6;
        address6->sin6_port = htons(std::uint16_t(iPort));
        address6->sin6_addr = in6addr_any;
        any6.Length = sizeof(sockaddr_in6);
        result.push_back(any6);
        TBindAddress any4;
        auto* address4 = reinterpret_cast<sockaddr_in*>(&any4.Address);
        address4->sin_family = AF_INET;
        address4->sin_port = htons(std::uint16_t(iPort));
        address4->sin_addr.s_addr = htonl(INADDR_ANY);
        any4.Length = sizeof(sockaddr_in);
        any4.Family = AF_INET;
        result.push_back(any4);
        return result;
    }
    QByteArray host = iAddress.trimmed().toUtf8();
    // "[::1]" as URLs write it.
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The first pass takes only a literal address, so none of those costs a name lookup.
    // EAI_NONAME means the text is something else and starts the second pass, which does look
    // names up.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_NUMERICHOST;
    const QByteArray service = QByteArray::number(iPort);
    addrinfo* found = nullptr;
    int status = ::getaddrinfo(host.constData(), service.constData(), &hints, &found);
    if (status == EAI_NONAME) {
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        status = ::getaddrinfo(host.constData(), service.constData(), &hints, &found);
    }
    if (status != 0) {
        oError = QString::fromLocal8Bit(::gai_strerror(status));
        return result;
    }
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        TBindAddress address;
        std::memcpy(&address.Address, entry->ai_addr, entry->ai_addrlen);
        address.Length = socklen_t(entry->ai_addrlen);
        address.Family = entry->ai_family;
        result.push_back(address);
    }
    ::freeaddrinfo(found);
    if (result.empty())
        oError = QStringLiteral("no address");
    return result;
}

}  // namespace

void TStreamServer::Start()
{
    const QString address = fOptions.Address.trimmed();
    // "Cannot serve on port 8000: ..." or "Cannot serve on port 8000 of 10.1.2.3: ...".
    auto fail = [&](const QString& iReason) {
        const QString where = address.isEmpty() ? QString::number(fOptions.Port)
                                                : QStringLiteral("%1 of %2").arg(fOptions.Port).arg(address);
        // Both texts go in with one arg call, so a percent sign in the address is not read as a
        // place marker: an IPv6 scope written %2 would otherwise be replaced by the reason.
        return ENetError(QStringLiteral("Cannot serve on port %1: %2").arg(where, iReason));
    };
    QString reason;
    const std::vector<TBindAddress> candidates = BindAddresses(address, fOptions.Port, reason);
    if (candidates.empty())
        throw fail(reason);
    // The first address that takes the socket; a name with several addresses, or a system
    // without IPv6, goes on to the next.
    for (const TBindAddress& candidate : candidates) {
        fSocket = ::socket(candidate.Family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fSocket < 0) {
            reason = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        const int one = 1;
        ::setsockopt(fSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (candidate.Family == AF_INET6 && address.isEmpty()) {
            const int zero = 0;
            ::setsockopt(fSocket, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
        }
        if (::bind(fSocket, reinterpret_cast<const sockaddr*>(&candidate.Address), candidate.Length) == 0 && ::listen(fSocket, 64) == 0)
            break;
        // Taken before close, which may change errno.
        reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fSocket);
        fSocket = -1;
        // A port that is taken stays taken on the next address of every interface.
        if (address.isEmpty() && reason == QString::fromLocal8Bit(std::strerror(EADDRINUSE)))
            break;
    }
    if (fSocket < 0)
        throw fail(reason);
    fStop.store(false);
    fAcceptThread = std::thread([this] { AcceptLoop(); });
}

// The order matters. Once the accept thread is joined nothing adds a listener any more, so the
// swap below gets all of them. They are taken out under fMutex but joined without it, so that
// Distribute is not held up meanwhile.
void TStreamServer::Stop()
{
    fStop.store(true);
    if (fAcceptThread.joinable())
        fAcceptThread.join();
    if (fSocket >= 0) {
        ::close(fSocket);
        fSocket = -1;
    }
    std::list<std::shared_ptr<TListener>> listeners;
    {
        std::lock_guard lock(fMutex);
        listeners.swap(fListeners);
    }
    // All are told to close before the first is joined, so they wind down side by side. Shutdown
    // also ends a send that is blocked on a slow client.
    for (const auto& listener : listeners) {
        {
            std::lock_guard lock(listener->Mutex);
            listener->Closing = true;
        }
        listener->Condition.notify_all();
        listener->Stream.Shutdown();
    }
    for (const auto& listener : listeners)
        if (listener->Thread.joinable())
            listener->Thread.join();
    fListenerCount.store(0);
}

// Runs on the accept thread at each turn of its loop. Setting Finished is the last step of a
// listener's work, so the joins are short; they still wait until the lock is released.
void TStreamServer::ReapFinished()
{
    std::list<std::shared_ptr<TListener>> finished;
    {
        std::lock_guard lock(fMutex);
        for (auto it = fListeners.begin(); it != fListeners.end();) {
            if ((*it)->Finished.load()) {
                finished.push_back(*it);
                it = fListeners.erase(it);
            } else {
                ++it;
            }
        }
        // The count is the length of the list, so a listener that has ended is counted until it is
        // reaped.
        fListenerCount.store(int(fListeners.size()));
    }
    for (const auto& listener : finished)
        if (listener->Thread.joinable())
            listener->Thread.join();
}

namespace {

// Clients whose request head is still coming in: they hold a socket and a few bytes, never a
// thread. Beyond this many the one waiting longest is let go.
constexpr std::size_t kMaxPendingHeads = 64;
// The whole head must arrive within this; a client dribbling it keeps nothing for long.
constexpr auto kHeadDeadline = std::chrono::seconds(10);
// Checked after each read of up to 2048 bytes, so an unfinished head reaches at most 16384 + 2048
// = 18432 bytes before it is dropped.
constexpr qsizetype kMaxHeadBytes = 16384;

bool HeadComplete(const QByteArray& iData)
{
    return iData.contains("\r\n\r\n") || iData.contains("\n\n");
}

}  // namespace

// One thread polls the listening socket and all the unfinished heads. The 100 ms limit on poll
// makes it look at fStop and at the deadlines even when no client sends anything.
void TStreamServer::AcceptLoop()
{
    struct TPendingHead {
        int Socket = -1;
        QByteArray Data;
        std::chrono::steady_clock::time_point Deadline;
    };
    std::list<TPendingHead> heads;
    auto drop = [&](std::list<TPendingHead>::iterator iHead) {
        ::close(iHead->Socket);
        return heads.erase(iHead);
    };
    std::chrono::steady_clock::time_point acceptPause;
    while (!fStop.load()) {
        ReapFinished();
        const auto now = std::chrono::steady_clock::now();
        std::vector<pollfd> fds;
        // poll ignores a negative descriptor and leaves its revents at 0, so during a pause the
        // heads are still read but no client is accepted.
        fds.push_back({now >= acceptPause ? fSocket : -1, POLLIN, 0});
        for (const TPendingHead& head : heads)
            fds.push_back({head.Socket, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR)
            continue;
        // fds[0] is the listening socket and fds[index] belongs to the head at it. The for
        // statement raises index on continue too, so the pairing holds when a head is erased; new
        // heads are added only after this walk.
        std::size_t index = 1;
        for (auto it = heads.begin(); it != heads.end(); ++index) {
            if (fds[index].revents) {
                char buffer[2048];
                const ssize_t got = ::recv(it->Socket, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    it = drop(it);
                    continue;
                }
                if (got > 0)
                    it->Data.append(buffer, got);
                if (HeadComplete(it->Data)) {
                    // StartServing takes over the socket, so the entry is erased here and not
                    // dropped, which would close it.
                    const int socket = it->Socket;
                    it = heads.erase(it);
                    StartServing(socket);
                    continue;
                }
                if (it->Data.size() > kMaxHeadBytes) {
                    it = drop(it);
                    continue;
                }
            }
            // The deadline was set at accept and no read extends it: a client sending one byte a
            // second is still dropped after ten seconds.
            if (std::chrono::steady_clock::now() >= it->Deadline) {
                it = drop(it);
                continue;
            }
            ++it;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = ::accept4(fSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            // Out of descriptors: the client stays queued and the socket readable; wait a little
            // instead of spinning on it.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptPause = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            continue;
        }
        heads.push_back({client, QByteArray(), std::chrono::steady_clock::now() + kHeadDeadline});
        if (heads.size() > kMaxPendingHeads)
            drop(heads.begin());
    }
    while (!heads.empty())
        drop(heads.begin());
}

// fMutex is held from the count to the end. The burst is copied and the listener enters the list
// as one step, so Distribute cannot bring a block in between that this client would miss or get
// twice.
void TStreamServer::StartServing(int iSocket)
{
    std::lock_guard lock(fMutex);
    int serving = 0;
    for (const auto& other : fListeners)
        if (!other->Finished.load())
            ++serving;
    if (serving >= fOptions.MaxListeners) {
        // Answered without a thread: a short reply the socket's buffer takes at once.
        fRefused.fetch_add(1);
        static const QByteArray full("HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain\r\n\r\nServer full\r\n");
        [[maybe_unused]] const ssize_t sent = ::send(iSocket, full.constData(), std::size_t(full.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(iSocket);
        return;
    }
    // Accepted sockets do not block, for the sake of the poll loop. The listener thread wants
    // blocking writes, limited by the timeouts set next: a send that gets nothing out for 10
    // seconds fails and ends the listener.
    const int blocking = 0;
    ::ioctl(iSocket, FIONBIO, &blocking);
    auto listener = std::make_shared<TListener>(iSocket);
    listener->Stream.SetTimeouts(10000, 5000);
    listener->Pending = fBurst;
    fListeners.push_back(listener);
    fListenerCount.store(int(fListeners.size()));
    listener->Thread = std::thread([this, listener] { ServeListener(listener); });
}

// Thread of one listener. The request itself is not looked at, so any path gets the same stream,
// and as the reply head gives no length, the stream ends when the socket closes.
void TStreamServer::ServeListener(const std::shared_ptr<TListener>& iListener)
{
    // Finished comes last, since ReapFinished may join as soon as it sees it.
    auto finish = [&] {
        iListener->Stream.Close();
        iListener->Finished.store(true);
    };
    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: " + fOptions.ContentType
                            + "\r\nCache-Control: no-cache\r\nServer: Sendalon\r\n\r\n";
    if (!iListener->Stream.WriteAll(head)) {
        finish();
        return;
    }
    QByteArray chunk;
    for (;;) {
        {
            std::unique_lock lock(iListener->Mutex);
            // The 200 ms limit lets the thread look at fStop without being notified.
            iListener->Condition.wait_for(lock, std::chrono::milliseconds(200), [&] {
                return iListener->Closing || iListener->Overflowed || !iListener->Pending.isEmpty();
            });
            if (iListener->Closing || iListener->Overflowed || fStop.load())
                break;
            // The buffer is taken whole and written after the lock is released, so a slow socket
            // holds up neither Distribute nor the other listeners.
            chunk = std::exchange(iListener->Pending, QByteArray());
        }
        if (!chunk.isEmpty() && !iListener->Stream.WriteAll(chunk))
            break;
    }
    finish();
}

void TStreamServer::Distribute(const char* iData, std::size_t iSize)
{
    std::lock_guard lock(fMutex);
    fBurst.append(iData, qsizetype(iSize));
    // Keeps the newest bytes: with 4000 held and a limit of 4000, a block of 1000 makes 5000 and
    // the first 1000 go.
    if (std::size_t(fBurst.size()) > fOptions.BurstBytes)
        fBurst.remove(0, fBurst.size() - qsizetype(fOptions.BurstBytes));
    for (const auto& listener : fListeners) {
        if (listener->Finished.load())
            continue;
        bool wake = false;
        {
            std::lock_guard listenerLock(listener->Mutex);
            if (listener->Overflowed)
                continue;
            // With 38000 bytes waiting and the default limit of 40000, a block of 4096 would make
            // 42096, so the listener overflows. Its thread then leaves without sending what is
            // waiting, and the check above keeps it from being counted twice in fDropped.
            if (std::size_t(listener->Pending.size()) + iSize > fOptions.ListenerBufferBytes) {
                // Too slow for the stream: let it go before it holds anything up.
                listener->Overflowed = true;
                fDropped.fetch_add(1);
            } else {
                listener->Pending.append(iData, qsizetype(iSize));
            }
            wake = true;
        }
        if (wake)
            listener->Condition.notify_all();
    }
}

// ---------------------------------------------------------------------------------------------

void TInternalServerEncoderConnection::DeclareClass(TClassDecl& c)
{
    c.ID("Internal Server").Description("Integrated Streaming Server").Add(PersistentFields<TInternalServerEncoderConnection>());
}

void TInternalServerEncoderConnection::DeclareFields(TFieldDecl<TInternalServerEncoderConnection>& f)
{
    f.Integer(&TInternalServerEncoderConnection::fMaxListeners, "MaxListeners", 500).Change(cdECConnectionDetails);
}

TInternalServerEncoderConnection::TInternalServerEncoderConnection(IInstanceData* iInstance)
    : TBaseBassEncEncoderConnection(iInstance)
{
}

// Defined here, where encoder_process.h is included: the header only declares
// TStreamEncoderProcess, and unique_ptr needs the full type to delete it.
TInternalServerEncoderConnection::~TInternalServerEncoderConnection() = default;

void TInternalServerEncoderConnection::BeforeDestruction()
{
    TBaseBassEncEncoderConnection::BeforeDestruction();
    TUpdateScope update(*this);
    StopServing();
}

int TInternalServerEncoderConnection::GetServedListeners()
{
    TReadScope read(*this);
    return fServer ? fServer->ListenerCount() : 0;
}

double TInternalServerEncoderConnection::GetEncoderCpuSeconds()
{
    TReadScope read(*this);
    return fProcess ? fProcess->CpuSeconds() : 0.0;
}

// The process goes first because its callback holds a plain pointer to the server; the other way
// round, Distribute could be called on a server already destroyed. Each step checks for null, so a
// second call or one after a failed connect does no harm.
void TInternalServerEncoderConnection::StopServing()
{
    if (fProcess)
        fProcess->Stop();
    if (fServer)
        fServer->Stop();
    fProcess.reset();
    fServer.reset();
    if (fStreamTap)
        SetTap(nullptr);
    fStreamTap.reset();
}

void TInternalServerEncoderConnection::DoConnect()
{
    try {
        const int rate = GetStreamSampleRate();
        const QString commandLine = GetEncoderCommandLine(rate);
        TStreamServer::TOptions options;
        options.Port = fPort;
        options.Address = fHostname;
        // A setting of 0 or less still admits one listener.
        options.MaxListeners = std::max(1, int(fMaxListeners));
        switch (fAudioFormat) {
        case EncoderTypes::sfMP3: options.ContentType = "audio/mpeg"; break;
        case EncoderTypes::sfCustom: options.ContentType = fMimeType.isEmpty() ? QByteArray("application/octet-stream") : fMimeType.toUtf8(); break;
        default: options.ContentType = "audio/ogg"; break;
        }
        auto server = std::make_unique<TStreamServer>(options);
        // Started before the encoder process is created, so a port that is taken fails the connect
        // without one.
        server->Start();
        auto tap = std::make_shared<TPcmTap>(rate, 2, 5000);
        // The server object stays where it is when its unique_ptr moves to fServer below, so the
        // pointer held by the callback stays valid.
        TStreamServer* target = server.get();
        auto process = std::make_unique<TStreamEncoderProcess>(
            commandLine,
            [target](const char* iData, std::size_t iSize) {
                target->Distribute(iData, iSize);
                return true;
            },
            [this](int) { LogText(SendalonTypes::lcWarning, QStringLiteral("Encoder process died")); });
        process->StartFeeding(tap);
        // The members are set only after the steps above have succeeded. If one of those throws,
        // the locals are destroyed in reverse order, the process before the server its callback
        // points to.
        fServer = std::move(server);
        fProcess = std::move(process);
        fStreamTap = tap;
        SetTap(tap);
        SetState(ecsConnected);
    } catch (...) {
        StopServing();
        LogText(SendalonTypes::lcError, CurrentExceptionText());
        SetState(ecsError);
    }
}

void TInternalServerEncoderConnection::DoDisconnect() { StopServing(); }
