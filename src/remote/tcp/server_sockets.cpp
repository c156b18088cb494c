#include "remote/tcp/server_sockets.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype kMaxPendingOutput = 1024 * 1024;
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
    if (fClosing || iData.isEmpty())
        return;
    // Bytes, not a shared buffer: the socket's thread sends them while the caller's copy goes.
    fOutput.append(iData.constData(), iData.size());
    if (fWake)
        fWake();
}

bool TTcpServerContext::TakeLine(QString& oLine, bool& oTooLong, int iMaxLength)
{
    oTooLong = false;
    while (true) {
        const qsizetype lf = fInput.indexOf('\n');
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
    fThread->Terminate();
    fWake->Wake();
    fThread.reset();
    std::lock_guard lock(fMutex);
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

void TTcpServerSocket::Loop()
{
    std::vector<pollfd> fds;
    while (!TSimpleThread::CurrentTerminated()) {
        fds.clear();
        std::vector<std::list<TTcpServerContext>::iterator> order;
        {
            std::lock_guard lock(fMutex);
            fds.push_back({fWake->Fd(), POLLIN, 0});
            for (const TFileHandle& listener : fListeners)
                fds.push_back({listener.Get(), POLLIN, 0});
            for (auto it = fContexts.begin(); it != fContexts.end(); ++it) {
                fds.push_back({it->fSocket.Get(), short(POLLIN | (it->fOutput.isEmpty() ? 0 : POLLOUT)), 0});
                order.push_back(it);
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (TSimpleThread::CurrentTerminated())
            return;
        if (fds[0].revents)
            fWake->Drain();

        std::lock_guard lock(fMutex);
        const std::size_t listenerCount = fListeners.size();
        for (std::size_t i = 0; i < listenerCount; ++i) {
            if (!(fds[1 + i].revents & POLLIN))
                continue;
            const int client = ::accept4(fListeners[i].Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0)
                continue;
            TTcpServerContext& context = fContexts.emplace_back();
            context.fSocket.Reset(client);
            context.PeerIP = PeerAddress(client);
            TWakeHandle* wake = fWake.get();
            context.fWake = [wake] { wake->Wake(); };
            if (OnConnect)
                OnConnect(context);
        }
        for (std::size_t i = 0; i < order.size(); ++i) {
            auto it = order[i];
            const short events = fds[1 + listenerCount + i].revents;
            bool gone = false;
            if (events & (POLLIN | POLLHUP | POLLERR)) {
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
            if (!gone && !it->fOutput.isEmpty()) {
                const long sent = SendNonBlocking(it->fSocket.Get(), it->fOutput.constData(), std::size_t(it->fOutput.size()));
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
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n >= 0 && OnRead)
                OnRead(QByteArray(buffer, n));
        }
    }
}
