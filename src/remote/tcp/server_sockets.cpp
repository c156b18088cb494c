/*
 * Runs a TCP and a UDP server, each as one poll loop on its own thread. In the TCP loop each pass
 * closes overdue pending clients, builds the poll list under fMutex, waits without the lock, then
 * takes it again to accept, receive, call the handlers and send. Other threads only queue bytes or
 * set a close request under that lock and wake the loop; the sockets themselves are served by the
 * loop. While the loop runs, it alone removes contexts, and Stop does so once the thread has
 * ended. The UDP server keeps no connections and needs no lock.
 */
#include "remote/tcp/server_sockets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype kMaxPendingOutput = 1024 * 1024;
// A longer datagram is cut by recv: of 9000 bytes the first 8192 are handed over and the rest is
// discarded.
constexpr int kMaxDatagram = 8192;

QString AsciiText(const QByteArray& iLine)
{
    QString text(iLine.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < iLine.size(); ++i)
        text[i] = QLatin1Char(static_cast<unsigned char>(iLine[i]) > 127 ? '?' : iLine[i]);
    return text;
}

std::vector<TFileHandle> OpenAll(const QStringList& iAddresses, int iPort, int iType)
{
    std::vector<TFileHandle> result;
    if (iAddresses.isEmpty())
        result.push_back(OpenListeningSocket(QString(), iPort, iType));
    for (const QString& address : iAddresses)
        result.push_back(OpenListeningSocket(address, iPort, iType));
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TTcpServerContext

void TTcpServerContext::Write(const QByteArray& iData)
{
    // Close sets fClosing before OnDisconnect, so a farewell written in that handler is ignored.
    if (fClosing || iData.isEmpty())
        return;
    // Bytes, not a shared buffer: the socket's thread sends them while the caller's copy goes.
    fOutput.append(iData.constData(), iData.size());
    // The loop may be asleep in poll without watching this socket for writing; waking it makes it
    // look at fOutput again.
    if (fWake)
        fWake();
}

void TTcpServerContext::Disconnect()
{
    if (fClosing)
        return;
    fCloseRequested = true;
    if (fWake)
        fWake();
}

QByteArray TTcpServerContext::TakeInput()
{
    QByteArray input;
    input.swap(fInput);
    return input;
}

bool TTcpServerContext::TakeLine(QString& oLine, bool& oTooLong, int iMaxLength)
{
    oTooLong = false;
    while (true) {
        const qsizetype lf = fInput.indexOf('\n');
        // The start of this line was already reported as too long. Its remainder is dropped
        // silently up to the LF, and the search then goes on with the line after it.
        if (fSkipping) {
            if (lf < 0) {
                fInput.clear();
                return false;
            }
            fInput.remove(0, lf + 1);
            fSkipping = false;
            continue;
        }
        if (lf < 0) {
            // One byte more than the limit is allowed because it may be the CR: with a limit of 4,
            // "abcd" and CR wait for their LF, while a sixth byte proves the line too long.
            if (fInput.size() > iMaxLength + 1) {
                fInput.clear();
                fSkipping = true;
                oTooLong = true;
            }
            return false;
        }
        QByteArray line = fInput.left(lf);
        fInput.remove(0, lf + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        // The line is already out of fInput and further complete lines may follow it, so after
        // false with oTooLong set the caller has to call again.
        if (line.size() > iMaxLength) {
            oTooLong = true;
            return false;
        }
        oLine = AsciiText(line);
        return true;
    }
}

// ---------------------------------------------------------------------------------------------
// TTcpServerSocket

void TTcpServerSocket::Start(const QStringList& iAddresses, int iPort, const QString& iThreadName)
{
    Stop();
    // Opened into a local before the lock is taken: if one address fails, the exception leaves the
    // members as Stop left them.
    std::vector<TFileHandle> listeners = OpenAll(iAddresses, iPort, SOCK_STREAM);
    std::lock_guard lock(fMutex);
    fListeners = std::move(listeners);
    fWake = std::make_unique<TWakeHandle>();
    // Started once the member is set: the loop reads it.
    fThread = std::make_unique<TSimpleThread>(true, [this] { Loop(); }, iThreadName);
    fThread->Start();
}

void TTcpServerSocket::Stop()
{
    if (!fThread)
        return;
    // The flag is set before the wake-up; the other way round the loop could drain the wake, see
    // no flag and go back to sleep. The thread is awaited without fMutex, which the loop needs to
    // finish its pass. Stop is therefore not for handlers or work inside RunLocked.
    fThread->Terminate();
    fWake->Wake();
    fThread.reset();
    std::lock_guard lock(fMutex);
    // Contexts go before fWake, because each holds a plain pointer to it.
    while (!fContexts.empty())
        Close(fContexts.begin());
    fListeners.clear();
    fWake.reset();
}

void TTcpServerSocket::WriteToAll(const QByteArray& iData)
{
    std::lock_guard lock(fMutex);
    for (TTcpServerContext& context : fContexts)
        context.Write(iData);
}

void TTcpServerSocket::RunLocked(const std::function<void()>& iWork)
{
    std::lock_guard lock(fMutex);
    iWork();
}

int TTcpServerSocket::ConnectionCount()
{
    std::lock_guard lock(fMutex);
    return int(fContexts.size());
}

void TTcpServerSocket::Close(std::list<TTcpServerContext>::iterator iContext)
{
    iContext->fClosing = true;
    if (OnDisconnect)
        OnDisconnect(*iContext);
    fContexts.erase(iContext);
}

// Takes one client per call. Others still waiting keep the listener readable, so the next poll
// returns at once for them.
bool TTcpServerSocket::Accept(int iListener)
{
    const int client = ::accept4(iListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
        const int error = errno;
        // Out of descriptors or memory: the client stays in the backlog and the listener stays
        // readable, so polling it again at once would only spin.
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            // Once a minute at most: at the edge of the limit accepting comes and goes.
            const auto now = std::chrono::steady_clock::now();
            // The zero test means "never logged"; the steady clock may count from boot, so the
            // difference alone could silence a first failure soon after it. A failure logged at 0
            // s, over at 10 s and back at 20 s stays quiet the second time, and so does its
            // recovery if that comes before the minute is up.
            if (!fAcceptFailureLogged && (fLastAcceptFailureLog.time_since_epoch().count() == 0 ||
                                          now - fLastAcceptFailureLog >= std::chrono::minutes(1))) {
                if (OnLog)
                    OnLog(u"Cannot accept connections: %1; new clients wait until resources are free"_s.arg(
                        QString::fromLocal8Bit(std::strerror(error))));
                fAcceptFailureLogged = true;
                fLastAcceptFailureLog = now;
            }
            return false;
        }
        return true;
    }
    if (fAcceptFailureLogged && OnLog)
        OnLog(u"Accepting connections again"_s);
    fAcceptFailureLogged = false;
    fPauseLength = std::chrono::milliseconds(0);
    // The refused client has been accepted first, since left in the backlog it would keep the
    // listener readable and the loop spinning.
    if (int(fContexts.size()) >= MaxConnections) {
        ::close(client);
        if (OnLog)
            OnLog(u"Connection refused: %1 connections already open"_s.arg(MaxConnections));
        return true;
    }
    TTcpServerContext& context = fContexts.emplace_back();
    context.fSocket.Reset(client);
    context.PeerIP = PeerAddress(client);
    context.fAccepted = std::chrono::steady_clock::now();
    TWakeHandle* wake = fWake.get();
    context.fWake = [wake] { wake->Wake(); };
    if (OnConnect)
        OnConnect(context);
    return true;
}

int TTcpServerSocket::EnforcePending()
{
    const auto now = std::chrono::steady_clock::now();
    int pending = 0;
    for (const TTcpServerContext& context : fContexts)
        pending += context.Pending ? 1 : 0;
    int next = -1;
    // Oldest first: the list is in the order of acceptance.
    for (auto it = fContexts.begin(); it != fContexts.end();) {
        // The iterator moves on before Close erases the element it pointed to.
        auto current = it++;
        if (!current->Pending)
            continue;
        const auto due = current->fAccepted + PendingTimeout;
        // With 66 pending and a limit of 64 the two oldest are closed; each closing lowers the
        // count, so the third compares 64 with 64 and stays unless its time is up.
        if (pending > MaxPending || due <= now) {
            --pending;
            Close(current);
            continue;
        }
        // Rounded up: 0.4 ms left would otherwise become a timeout of 0 and poll would spin until
        // the client is due.
        const int wait = int(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        next = next < 0 ? wait : std::min(next, wait);
    }
    return next;
}

void TTcpServerSocket::Loop()
{
    std::vector<pollfd> fds;
    while (!TSimpleThread::CurrentTerminated()) {
        fds.clear();
        // These iterators outlive the unlocked wait: only this thread erases contexts while it
        // runs, and adding to or erasing from a list leaves iterators to the other elements valid.
        std::vector<std::list<TTcpServerContext>::iterator> order;
        int timeout = -1;
        bool listening = true;
        {
            std::lock_guard lock(fMutex);
            timeout = EnforcePending();
            const auto now = std::chrono::steady_clock::now();
            if (fListenPause > now) {
                listening = false;
                const int pause = int(std::chrono::ceil<std::chrono::milliseconds>(fListenPause - now).count());
                timeout = timeout < 0 ? pause : std::min(timeout, pause);
            }
            // The order is fixed: the wake handle at 0, the listeners from 1, then the contexts in
            // the order of the vector. The code after poll finds its entries by these positions.
            fds.push_back({fWake->Fd(), POLLIN, 0});
            // A paused listener keeps its place with -1, which poll skips, so the later positions
            // do not shift.
            for (const TFileHandle& listener : fListeners)
                fds.push_back({listening ? listener.Get() : -1, POLLIN, 0});
            for (auto it = fContexts.begin(); it != fContexts.end(); ++it) {
                // POLLOUT is asked for only with bytes queued; an idle socket is nearly always
                // writable and would end every wait at once.
                fds.push_back({it->fSocket.Get(), short(POLLIN | (it->fOutput.isEmpty() ? 0 : POLLOUT)), 0});
                order.push_back(it);
            }
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            return;
        if (TSimpleThread::CurrentTerminated())
            return;
        // Drained before the lock is taken: bytes queued earlier are found in this pass, and a
        // wake that comes later ends the next poll.
        if (fds[0].revents)
            fWake->Drain();

        std::lock_guard lock(fMutex);
        const std::size_t listenerCount = fListeners.size();
        for (std::size_t i = 0; i < listenerCount; ++i) {
            if (!(fds[1 + i].revents & POLLIN))
                continue;
            if (!Accept(fListeners[i].Get())) {
                // Back off, growing from 50 ms to a second while the shortage lasts.
                fPauseLength = std::clamp(fPauseLength * 2, std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
                // Failures in a row pause 50, 100, 200, 400, 800 and then 1000 ms; the clamp lifts
                // the initial 0 to 50 and cuts 1600 to 1000.
                fListenPause = std::chrono::steady_clock::now() + fPauseLength;
                // Descriptors and memory are shared, so the other listeners would meet the same
                // shortage.
                break;
            }
        }
        for (std::size_t i = 0; i < order.size(); ++i) {
            auto it = order[i];
            const short events = fds[1 + listenerCount + i].revents;
            bool gone = false;
            if (events & (POLLIN | POLLHUP | POLLERR)) {
                // One read of at most 8192 bytes per pass gives the other connections their turn;
                // what remains keeps the socket readable.
                char buffer[8192];
                const ssize_t n = ::recv(it->fSocket.Get(), buffer, sizeof(buffer), 0);
                if (n > 0) {
                    it->fInput.append(buffer, n);
                    if (OnExecute)
                        OnExecute(*it);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    gone = true;
                }
            }
            if (it->fCloseRequested)
                gone = true;
            // Tried whatever poll reported, so an answer written in OnExecute leaves in the same
            // pass.
            if (!gone && !it->fOutput.isEmpty()) {
                const long sent = SendNonBlocking(it->fSocket.Get(), it->fOutput.constData(), std::size_t(it->fOutput.size()));
                // The limit applies to what is left after sending: of 1,500,000 queued bytes,
                // 500,000 sent leave 1,000,000 and the client stays; 400,000 sent leave 1,100,000,
                // over 1,048,576, and it is dropped.
                if (sent < 0 || it->fOutput.size() - sent > kMaxPendingOutput)
                    gone = true;
                else
                    it->fOutput.remove(0, sent);
            }
            if (gone)
                Close(it);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TUdpServerSocket

void TUdpServerSocket::Start(const QStringList& iAddresses, int iPort, const QString& iThreadName)
{
    Stop();
    fSockets = OpenAll(iAddresses, iPort, SOCK_DGRAM);
    fWake = std::make_unique<TWakeHandle>();
    // Started once the member is set: the loop reads it.
    fThread = std::make_unique<TSimpleThread>(true, [this] { Loop(); }, iThreadName);
    fThread->Start();
}

void TUdpServerSocket::Stop()
{
    if (!fThread)
        return;
    fThread->Terminate();
    fWake->Wake();
    fThread.reset();
    fSockets.clear();
    fWake.reset();
}

void TUdpServerSocket::Loop()
{
    std::vector<pollfd> fds;
    // Entry 0 serves only to end the wait. Stop wakes it after setting the termination flag, so it
    // is never drained. The list is built once because the sockets stay the same while the thread
    // runs.
    fds.push_back({fWake->Fd(), POLLIN, 0});
    for (const TFileHandle& socket : fSockets)
        fds.push_back({socket.Get(), POLLIN, 0});
    while (!TSimpleThread::CurrentTerminated()) {
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (TSimpleThread::CurrentTerminated())
            return;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            char buffer[kMaxDatagram];
            // MSG_DONTWAIT keeps the loop from blocking when a socket reported readable has
            // nothing to deliver after all. An empty datagram gives 0 and is still handed over.
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n >= 0 && OnRead)
                OnRead(QByteArray(buffer, n));
        }
    }
}
