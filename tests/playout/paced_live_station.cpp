/*
 * Plays an MP3 in a loop over HTTP on the loopback interface, no faster than a clock allows, so
 * that a test has a live station whose pace it can control. The constructor opens the port and
 * starts an accept thread, which gives each connection a thread of its own. That thread reads the
 * request, sends the answer head and then sends as many bytes as the time since the connection
 * began permits. The queries read what those threads record, and Die stops the threads and closes
 * the sockets.
 */
#include "paced_live_station.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace playouttest {

namespace {

// The frames of an MP3 without its tags: played round and round, a tag at each turn would be
// noise to skip for the listener's decoder.
QByteArray StreamBody(const QByteArray& iAudio)
{
    QByteArray body = iAudio;
    if (body.size() > 10 && body.startsWith("ID3")) {
        // An ID3v2 size uses seven bits of each byte, so the top bit is masked off. The bytes 0,
        // 0, 2, 1 give 2 * 128 + 1 = 257, and with the 10 byte header 267 bytes are cut.
        const auto b = [&](int i) { return std::int64_t(std::uint8_t(body[i]) & 0x7f); };
        const std::int64_t size = 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9));
        // A size beyond the end of the data is limited to it, which leaves an empty body for the
        // constructor to reject.
        body = body.mid(qsizetype(std::min<std::int64_t>(size, body.size())));
    }
    // An ID3v1 tag is the last 128 bytes and starts with TAG.
    if (body.size() > 128 && body.mid(body.size() - 128, 3) == "TAG")
        body.chop(128);
    return body;
}

std::int64_t RealTimeMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Mutex guards Connections and Accepted. Sent and Open are atomic because Serve updates them
// without the lock, and Serve must stay free of it, since Die joins the connection threads while
// holding it.
struct TPacedLiveStation::Impl {
    struct TConnection {
        int Fd = -1;
        std::thread Thread;
        std::int64_t StartMs = 0;
        std::atomic<std::int64_t> Sent {0};
        std::atomic<bool> Open {true};
    };

    QByteArray Body;
    double BytesPerMs = 0;
    std::function<std::int64_t()> ClockMs;
    QByteArray Name;
    int LeadMs = 0;
    int ListenFd = -1;
    int Port = 0;
    std::atomic<bool> Dying {false};
    std::thread AcceptThread;
    mutable std::mutex Mutex;
    std::list<TConnection> Connections;  // stable addresses for the threads
    int Accepted = 0;

    // What a connection that began at iStartMs may have sent by now.
    std::int64_t Allowed(std::int64_t iStartMs, std::int64_t iNowMs) const
    {
        // With a lead of 2000 ms and 16 bytes per ms, a connection 500 ms old may have sent (500 +
        // 2000) * 16 = 40000 bytes. A clock that steps back behind the start counts as no time
        // passed.
        return std::int64_t(double(std::max<std::int64_t>(0, iNowMs - iStartMs) + LeadMs) * BytesPerMs);
    }

    // False on a timeout, on an error, and when poll reports just other events than the wanted
    // ones.
    bool WaitFor(int iFd, short iEvents, int iMs)
    {
        pollfd entry {iFd, iEvents, 0};
        return ::poll(&entry, 1, iMs) > 0 && (entry.revents & iEvents);
    }

    void AcceptLoop()
    {
        while (!Dying.load()) {
            // The short timeout lets the loop notice Dying within about 20 ms even if nobody
            // connects.
            if (!WaitFor(ListenFd, POLLIN, 20))
                continue;
            const int fd = ::accept(ListenFd, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::lock_guard lock(Mutex);
            if (Dying.load()) {
                ::close(fd);
                break;
            }
            ++Accepted;
            TConnection& connection = Connections.emplace_back();
            connection.Fd = fd;
            connection.StartMs = ClockMs();
            // Started last, when Fd and StartMs are set, because Serve reads both without the
            // lock.
            connection.Thread = std::thread([this, &connection] { Serve(connection); });
        }
    }

    bool SendSome(int iFd, const char* iData, std::size_t iSize, std::size_t* oSent)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process. MSG_DONTWAIT keeps a slow listener from blocking the thread,
        // which could then not see Dying.
        const ssize_t count = ::send(iFd, iData, iSize, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0) {
            *oSent = 0;
            // A full buffer or an interrupted call counts as success with 0 bytes sent, so callers
            // try again. Other errors mean the connection is lost.
            return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        }
        *oSent = std::size_t(count);
        return true;
    }

    void Serve(TConnection& iConnection)
    {
        // The request head; what it asks for does not matter, every path is the station.
        QByteArray head;
        char buffer[2048];
        while (!head.contains("\r\n\r\n") && head.size() < 16384 && !Dying.load()) {
            if (!WaitFor(iConnection.Fd, POLLIN, 20))
                continue;
            const ssize_t count = ::recv(iConnection.Fd, buffer, sizeof buffer, 0);
            // Zero means that the peer closed. The descriptor stays open until Die closes it.
            if (count <= 0) {
                iConnection.Open = false;
                return;
            }
            head.append(buffer, count);
        }
        // Bytes per ms times 8 is kilobits per second, so 16 gives an icy-br of 128. There is no
        // Content-Length, so the stream ends when the connection closes.
        const QByteArray answer = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: " + Name
            + "\r\nicy-genre: Test\r\nicy-br: " + QByteArray::number(qint64(BytesPerMs * 8 + 0.5))
            + "\r\nCache-Control: no-cache\r\n\r\n";
        qsizetype headSent = 0;
        while (!Dying.load() && headSent < answer.size()) {
            std::size_t sent = 0;
            if (!SendSome(iConnection.Fd, answer.constData() + headSent, std::size_t(answer.size() - headSent), &sent))
                break;
            headSent += qsizetype(sent);
            if (sent == 0)
                WaitFor(iConnection.Fd, POLLOUT, 5);
        }
        // Entered when the whole head went out. Sent counts body bytes alone, so the head does not
        // use up any of the allowance.
        while (!Dying.load() && headSent == answer.size()) {
            const std::int64_t allowed = Allowed(iConnection.StartMs, ClockMs());
            std::int64_t sent = iConnection.Sent.load();
            bool failed = false;
            while (sent < allowed && !Dying.load()) {
                // Sent keeps growing over the turns and the remainder is the place in the body:
                // with 1000 bytes of audio and 2300 sent, the next piece starts at 300 and has at
                // most 700 bytes.
                const qsizetype offset = qsizetype(sent % Body.size());
                const std::size_t size = std::size_t(std::min<std::int64_t>(allowed - sent, Body.size() - offset));
                std::size_t count = 0;
                if (!SendSome(iConnection.Fd, Body.constData() + offset, size, &count)) {
                    failed = true;
                    break;
                }
                if (count == 0)
                    break;  // the listener's buffers are full: it reads on its own pace
                sent += std::int64_t(count);
                iConnection.Sent = sent;
            }
            if (failed)
                break;  // the listener went away
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        iConnection.Open = false;
    }
};

TPacedLiveStation::TPacedLiveStation(const QByteArray& iAudio, std::int64_t iAudioMs,
                                     std::function<std::int64_t()> iClockMs, const QByteArray& iName, int iLeadMs)
    : fImpl(std::make_unique<Impl>())
{
    fImpl->Body = StreamBody(iAudio);
    // Serve takes a remainder by the body size and the rate is divided by the length, so neither
    // may be zero.
    if (fImpl->Body.isEmpty() || iAudioMs <= 0)
        throw std::runtime_error("a live station needs audio");
    // The whole file's bytes over its length: the tags are a rounding error in the rate.
    fImpl->BytesPerMs = double(iAudio.size()) / double(iAudioMs);
    fImpl->ClockMs = iClockMs ? std::move(iClockMs) : std::function<std::int64_t()>(RealTimeMs);
    fImpl->Name = iName;
    fImpl->LeadMs = iLeadMs;
    fImpl->ListenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The destructor does not run when a constructor throws, so the failure path further down
    // closes the socket itself, and the thread is started last.
    if (fImpl->ListenFd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fImpl->ListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0
        || ::listen(fImpl->ListenFd, 16) < 0
        || ::getsockname(fImpl->ListenFd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        ::close(fImpl->ListenFd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // The address was bound with port 0, so the system picked a free port and getsockname reported
    // it.
    fImpl->Port = ntohs(address.sin_port);
    fImpl->AcceptThread = std::thread([this] { fImpl->AcceptLoop(); });
}

TPacedLiveStation::~TPacedLiveStation() { Die(); }

int TPacedLiveStation::Port() const { return fImpl->Port; }

QString TPacedLiveStation::Url() const { return QStringLiteral("http://127.0.0.1:%1/live.mp3").arg(fImpl->Port); }

void TPacedLiveStation::Die()
{
    // Makes a second call return at once, such as the destructor's after a test has already called
    // Die.
    if (fImpl->Dying.exchange(true))
        return;
    // The accept thread takes Mutex for each new connection, so it is joined before the lock is
    // taken. After that the list can no longer grow.
    if (fImpl->AcceptThread.joinable())
        fImpl->AcceptThread.join();
    // No new connection from here on: the port is closed and a connect is refused.
    ::close(fImpl->ListenFd);
    std::lock_guard lock(fImpl->Mutex);
    for (Impl::TConnection& connection : fImpl->Connections) {
        if (connection.Thread.joinable())
            connection.Thread.join();
        // What was sent is still read; then the listener meets the end of the stream.
        ::shutdown(connection.Fd, SHUT_RDWR);
        ::close(connection.Fd);
    }
    fImpl->Connections.clear();
}

bool TPacedLiveStation::Dead() const { return fImpl->Dying.load(); }

int TPacedLiveStation::OpenConnections() const
{
    std::lock_guard lock(fImpl->Mutex);
    return int(std::count_if(fImpl->Connections.begin(), fImpl->Connections.end(),
                             [](const Impl::TConnection& c) { return c.Open.load(); }));
}

// Counts connections since the start, including those that have ended, and keeps its value after
// Die.
int TPacedLiveStation::AcceptedConnections() const
{
    std::lock_guard lock(fImpl->Mutex);
    return fImpl->Accepted;
}

// True when each open connection has sent all it may by now, and also when none is open. A
// listener that does not read keeps it false once the buffers are full.
bool TPacedLiveStation::CaughtUp() const
{
    std::lock_guard lock(fImpl->Mutex);
    const std::int64_t now = fImpl->ClockMs();
    for (const Impl::TConnection& connection : fImpl->Connections)
        if (connection.Open.load() && connection.Sent.load() < fImpl->Allowed(connection.StartMs, now))
            return false;
    return true;
}

}  // namespace playouttest
