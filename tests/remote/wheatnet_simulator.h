#pragma once
// WheatNet-IP equipment of the test's own on loopback TCP, written from the line protocol the
// remotes speak (requests and reports in angle brackets; the device ends its lines with CR LF
// and reads requests with or without a line end). No real device exists here; this is the peer.
// As a mixer it notes the inputs subscribed; as a BLADE it keeps a level per SLIO, reports the
// level of a SLIO when it is subscribed, answers queries, takes levels set and reports their
// changes to subscribers. It answers "<SYS?MODEL>" with its model. One connection at a time;
// what each connection brought is kept as the requests in it.
#include "remote_test_support.h"

#include <QtCore/QByteArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace remotetest {

class TWheatNetSimulator {
public:
    TWheatNetSimulator()
    {
        // Another process may take the free port between the look-up and the bind.
        for (int attempt = 0; attempt < 20 && Port == 0; ++attempt) {
            const int port = FreeLoopbackPort();
            fListener = Listen(port);
            if (fListener.Get() >= 0)
                Port = port;
        }
        if (Port == 0)
            throw std::runtime_error("no loopback port for the simulator");
        fThread = std::thread([this] { Run(); });
    }
    ~TWheatNetSimulator()
    {
        fStop = true;
        fThread.join();
    }
    TWheatNetSimulator(const TWheatNetSimulator&) = delete;
    TWheatNetSimulator& operator=(const TWheatNetSimulator&) = delete;

    int Connections()
    {
        std::lock_guard lock(fMutex);
        return int(fRequests.size());
    }
    bool WaitConnections(int iCount)
    {
        return WaitUntil([&] { return Connections() >= iCount; }, std::chrono::seconds(60));
    }
    // The requests connection iConnection (from 1) brought, in order.
    QStringList Requests(int iConnection)
    {
        std::lock_guard lock(fMutex);
        return iConnection >= 1 && iConnection <= int(fRequests.size()) ? fRequests[std::size_t(iConnection - 1)]
                                                                        : QStringList();
    }
    // The raw bytes connection iConnection brought.
    QByteArray Bytes(int iConnection)
    {
        std::lock_guard lock(fMutex);
        return iConnection >= 1 && iConnection <= int(fBytes.size()) ? fBytes[std::size_t(iConnection - 1)]
                                                                     : QByteArray();
    }
    bool WaitRequests(int iConnection, int iCount)
    {
        return WaitUntil([&] { return Requests(iConnection).size() >= iCount; }, std::chrono::seconds(60));
    }
    bool WaitRequest(int iConnection, const QString& iRequest)
    {
        return WaitUntil([&] { return Requests(iConnection).contains(iRequest); }, std::chrono::seconds(60));
    }
    // Lines to the current connection, each ended with CR LF, in one write.
    void SendLines(const QStringList& iLines)
    {
        QByteArray bytes;
        for (const QString& line : iLines)
            bytes += line.toLatin1() + "\r\n";
        std::lock_guard lock(fMutex);
        SendLocked(bytes);
    }
    void SendRaw(const QByteArray& iBytes)
    {
        std::lock_guard lock(fMutex);
        SendLocked(iBytes);
    }
    // Closes the current connection as a device switched off would; iLevels change while no
    // connection stands.
    void Drop(const std::map<int, bool>& iLevels = {})
    {
        std::lock_guard lock(fMutex);
        fSocket = TFileHandle();
        for (const auto& [slio, on] : iLevels)
            fLevels[slio] = on;
    }
    // Switched off: the connection ends and nobody is answered on the port until Resume.
    void Pause()
    {
        std::lock_guard lock(fMutex);
        fSocket = TFileHandle();
        fListener = TFileHandle();
    }
    void Resume()
    {
        std::lock_guard lock(fMutex);
        fListener = Listen(Port);
        if (fListener.Get() < 0)
            throw std::runtime_error("the simulator's port was taken meanwhile");
    }
    // A SLIO's level changes on the device; its subscribers hear of it.
    void SetLevel(int iSLIO, bool iOn)
    {
        std::lock_guard lock(fMutex);
        SetLevelLocked(iSLIO, iOn);
    }
    bool Level(int iSLIO)
    {
        std::lock_guard lock(fMutex);
        return fLevels[iSLIO];
    }

    int Port = 0;

private:
    static TFileHandle Listen(int iPort)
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
            return TFileHandle();
        return listener;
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
    void SetLevelLocked(int iSLIO, bool iOn)
    {
        fLevels[iSLIO] = iOn;
        if (fSubscribed.count(iSLIO))
            SendLocked("<SLIOEVENT:" + QByteArray::number(iSLIO) + "|LVL:" + (iOn ? "1" : "0") + ">\r\n");
    }
    // One request of the current connection.
    void Answer(const QString& iRequest)
    {
        static const QRegularExpression subscribe(QStringLiteral("^<SLIOSUB:(\\d+)\\|LVL:1>$"));
        static const QRegularExpression query(QStringLiteral("^<SLIO:(\\d+)\\?LVL>$"));
        static const QRegularExpression set(QStringLiteral("^<SLIO:(\\d+)\\|LVL:([01])>$"));
        fRequests.back() << iRequest;
        QRegularExpressionMatch m;
        if ((m = subscribe.match(iRequest)).hasMatch()) {
            const int slio = m.captured(1).toInt();
            fSubscribed.insert(slio);
            SendLocked("<SLIOEVENT:" + QByteArray::number(slio) + "|LVL:" + (fLevels[slio] ? "1" : "0") + ">\r\n");
        } else if ((m = query.match(iRequest)).hasMatch()) {
            const int slio = m.captured(1).toInt();
            SendLocked("<SLIO:" + QByteArray::number(slio) + "|LVL:" + (fLevels[slio] ? "1" : "0") + ">\r\n");
        } else if ((m = set.match(iRequest)).hasMatch()) {
            SetLevelLocked(m.captured(1).toInt(), m.captured(2) == QStringLiteral("1"));
        } else if (iRequest == QStringLiteral("<SYS?MODEL>")) {
            SendLocked("<SYS|MODEL:SIMULATOR>\r\n");
        }
    }
    void Run()
    {
        while (!fStop) {
            // Both descriptors as they stand now; either may be closed (and its number reused)
            // while the poll waits, so each result is checked against them again.
            pollfd fds[2]{{-1, POLLIN, 0}, {-1, POLLIN, 0}};
            {
                std::lock_guard lock(fMutex);
                fds[0].fd = fListener.Get();
                fds[1].fd = fSocket.Get();
            }
            if (::poll(fds, 2, 20) <= 0)
                continue;
            std::lock_guard lock(fMutex);
            if (fds[0].fd >= 0 && fds[0].fd == fListener.Get() && (fds[0].revents & POLLIN)) {
                TFileHandle accepted(::accept(fListener.Get(), nullptr, nullptr));
                if (accepted.Get() >= 0) {
                    // A new connection starts with no subscriptions; the levels stay.
                    fSocket = std::move(accepted);
                    fRequests.emplace_back();
                    fBytes.emplace_back();
                    fPending.clear();
                    fSubscribed.clear();
                }
                continue;
            }
            if (fds[1].fd < 0 || fds[1].fd != fSocket.Get() || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(fSocket.Get(), buffer, sizeof buffer, 0);
            if (got <= 0) {
                fSocket = TFileHandle();
                continue;
            }
            fBytes.back().append(buffer, qsizetype(got));
            fPending.append(buffer, qsizetype(got));
            // Requests are what stands between "<" and ">"; line ends between them are no part.
            for (qsizetype end = fPending.indexOf('>'); end >= 0; end = fPending.indexOf('>')) {
                const qsizetype start = fPending.lastIndexOf('<', end);
                if (start >= 0)
                    Answer(QString::fromLatin1(fPending.mid(start, end - start + 1)));
                fPending.remove(0, end + 1);
            }
        }
    }

    TFileHandle fListener;
    TFileHandle fSocket;
    std::thread fThread;
    std::atomic<bool> fStop{false};
    std::mutex fMutex;
    std::vector<QStringList> fRequests;
    std::vector<QByteArray> fBytes;
    QByteArray fPending;
    std::set<int> fSubscribed;
    std::map<int, bool> fLevels;
};

}  // namespace remotetest
