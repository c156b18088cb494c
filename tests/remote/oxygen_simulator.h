#pragma once
// An Axel Tech Oxygen console of the test's own, written from the console's line protocol: it
// listens on loopback TCP, serves one connection at a time on a poll thread, keeps the ON, GAIN
// and PFL values of channels 1..16 (off, gain 0, PFL off at first), answers a subscription line
// "CH <n> <parameter> +" with the parameter's current value and reports every later change of a
// subscribed parameter as "CH <n> <parameter>=<value>". It can be stopped and started again on
// the same port, as a console that is switched off and on. No real console exists here.
#include "remote_test_support.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <poll.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace remotetest {

class TOxygenSimulator {
public:
    TOxygenSimulator()
    {
        for (int channel = 1; channel <= 16; ++channel)
            for (const char* parameter : {"ON", "GAIN", "PFL"})
                fValues[{channel, QString::fromLatin1(parameter)}] = QStringLiteral("0");
        // Another process may take the free port between the look-up and the bind.
        for (int attempt = 0; attempt < 20 && Port == 0; ++attempt)
            if (Listen(FreeLoopbackPort()))
                break;
        if (Port == 0)
            throw std::runtime_error("no loopback port for the console");
        fThread = std::thread([this] { Run(); });
    }
    ~TOxygenSimulator() { Stop(); }
    TOxygenSimulator(const TOxygenSimulator&) = delete;
    TOxygenSimulator& operator=(const TOxygenSimulator&) = delete;

    // Switched off: the connection and the listener close.
    void Stop()
    {
        fStop = true;
        if (fThread.joinable())
            fThread.join();
        std::lock_guard lock(fMutex);
        fSocket = TFileHandle();
        fListener = TFileHandle();
    }
    // Switched on again on the same port (a few tries while the old socket lingers).
    bool Restart()
    {
        Stop();
        bool listening = false;
        for (int attempt = 0; attempt < 50 && !listening; ++attempt) {
            listening = Listen(Port);
            if (!listening)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!listening)
            return false;
        fStop = false;
        fThread = std::thread([this] { Run(); });
        return true;
    }

    // The console's own change of a parameter (a fader moved, a key pressed), reported when the
    // current connection subscribed it.
    void Set(int iChannel, const QString& iParameter, const QString& iValue)
    {
        std::lock_guard lock(fMutex);
        fValues[{iChannel, iParameter}] = iValue;
        if (fSubscribed.count({iChannel, iParameter}))
            SendLocked(QStringLiteral("CH %1 %2=%3\r\n").arg(iChannel).arg(iParameter, iValue).toUtf8());
    }
    // Bytes as they are to the current connection.
    void SendRaw(const QByteArray& iBytes)
    {
        std::lock_guard lock(fMutex);
        SendLocked(iBytes);
    }

    int Connections()
    {
        std::lock_guard lock(fMutex);
        return int(fReceived.size());
    }
    bool WaitConnections(int iCount, int iSeconds = 30)
    {
        return WaitUntil([&] { return Connections() >= iCount; }, std::chrono::seconds(iSeconds));
    }
    // The whole lines connection iConnection (from 1) received, without CR LF.
    QStringList Received(int iConnection)
    {
        std::lock_guard lock(fMutex);
        if (iConnection < 1 || iConnection > int(fReceived.size()))
            return {};
        QStringList lines = QString::fromUtf8(fReceived[std::size_t(iConnection - 1)]).split(QStringLiteral("\r\n"));
        lines.removeLast();  // what follows the last CR LF: an unfinished line or nothing
        return lines;
    }
    bool WaitReceived(int iConnection, int iCount)
    {
        return WaitUntil([&] { return Received(iConnection).size() >= iCount; }, std::chrono::seconds(30));
    }

    int Port = 0;

private:
    bool Listen(int iPort)
    {
        TFileHandle listener(::socket(AF_INET, SOCK_STREAM, 0));
        const int yes = 1;
        ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(std::uint16_t(iPort));
        if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener.Get(), 4) != 0)
            return false;
        std::lock_guard lock(fMutex);
        fListener = std::move(listener);
        Port = iPort;
        return true;
    }

    void SendLocked(const QByteArray& iBytes)
    {
        for (qsizetype at = 0; fSocket.Get() >= 0 && at < iBytes.size();) {
            const ssize_t sent = ::send(fSocket.Get(), iBytes.constData() + at, std::size_t(iBytes.size() - at), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            at += sent;
        }
    }

    // Every whole line not yet handled of the current connection: subscriptions answered.
    void HandleLinesLocked()
    {
        static const QRegularExpression subscription(QStringLiteral("^CH (\\d+) (ON|GAIN|PFL) \\+$"));
        QByteArray& pending = fPending;
        for (qsizetype end = pending.indexOf("\r\n"); end >= 0; end = pending.indexOf("\r\n")) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 2);
            const QRegularExpressionMatch match = subscription.match(line);
            if (!match.hasMatch())
                continue;
            const int channel = match.captured(1).toInt();
            const QString parameter = match.captured(2);
            if (channel < 1 || channel > 16)
                continue;
            fSubscribed.insert({channel, parameter});
            SendLocked(QStringLiteral("CH %1 %2=%3\r\n").arg(channel).arg(parameter, fValues[{channel, parameter}]).toUtf8());
        }
    }

    void Run()
    {
        while (!fStop) {
            std::vector<pollfd> fds;
            {
                std::lock_guard lock(fMutex);
                fds.push_back({fListener.Get(), POLLIN, 0});
                if (fSocket.Get() >= 0)
                    fds.push_back({fSocket.Get(), POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            std::lock_guard lock(fMutex);
            if (fds[0].revents & POLLIN) {
                TFileHandle accepted(::accept(fListener.Get(), nullptr, nullptr));
                if (accepted.Get() >= 0) {
                    // A new connection replaces the current one; its subscriptions start afresh.
                    fSocket = std::move(accepted);
                    fReceived.emplace_back();
                    fPending.clear();
                    fSubscribed.clear();
                }
                continue;
            }
            if (fds.size() < 2 || fds[1].fd != fSocket.Get() || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(fSocket.Get(), buffer, sizeof buffer, 0);
            if (got <= 0) {
                fSocket = TFileHandle();
                continue;
            }
            fReceived.back().append(buffer, qsizetype(got));
            fPending.append(buffer, qsizetype(got));
            HandleLinesLocked();
        }
    }

    TFileHandle fListener;
    TFileHandle fSocket;
    std::thread fThread;
    std::atomic<bool> fStop{false};
    std::mutex fMutex;
    std::vector<QByteArray> fReceived;
    QByteArray fPending;
    std::map<std::pair<int, QString>, QString> fValues;
    std::set<std::pair<int, QString>> fSubscribed;
};

}  // namespace remotetest
