#pragma once
// A mixing console of the test's own on loopback TCP, for the tests of the console remotes: it
// listens on a free port, takes one connection at a time on a poll thread and keeps the bytes
// each connection brought, as they arrived. Each test reads those bytes with its console's own
// framing; the peer knows no protocol.
#include "remote_test_support.h"

#include <QtCore/QByteArray>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace remotetest {

class TLoopbackConsolePeer {
public:
    TLoopbackConsolePeer()
    {
        fListener = TFileHandle(::socket(AF_INET, SOCK_STREAM, 0));
        const int yes = 1;
        ::setsockopt(fListener.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Another process may take the free port between the look-up and the bind.
        for (int attempt = 0; attempt < 20 && Port == 0; ++attempt) {
            const int port = FreeLoopbackPort();
            address.sin_port = htons(std::uint16_t(port));
            if (::bind(fListener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                Port = port;
        }
        if (Port == 0 || ::listen(fListener.Get(), 4) != 0)
            throw std::runtime_error("no loopback port for the console");
        fThread = std::thread([this] { Run(); });
    }
    ~TLoopbackConsolePeer()
    {
        fStop = true;
        fThread.join();
    }
    TLoopbackConsolePeer(const TLoopbackConsolePeer&) = delete;
    TLoopbackConsolePeer& operator=(const TLoopbackConsolePeer&) = delete;

    // The connections accepted so far, the current one among them.
    int Connections()
    {
        std::lock_guard lock(fMutex);
        return int(fReceived.size());
    }
    bool WaitConnections(int iCount)
    {
        return WaitUntil([&] { return Connections() >= iCount; }, std::chrono::seconds(30));
    }
    // Bytes as they are, to the current connection, in one write; nothing when there is none.
    void Send(const QByteArray& iBytes)
    {
        std::lock_guard lock(fMutex);
        for (qsizetype at = 0; fSocket.Get() >= 0 && at < iBytes.size();) {
            const ssize_t sent
                = ::send(fSocket.Get(), iBytes.constData() + at, std::size_t(iBytes.size() - at), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            at += sent;
        }
    }
    // Closes the current connection as a console switched off would.
    void Drop()
    {
        std::lock_guard lock(fMutex);
        fSocket = TFileHandle();
    }
    // The bytes connection iConnection (from 1) received; empty for a connection not made.
    QByteArray ReceivedBytes(int iConnection)
    {
        std::lock_guard lock(fMutex);
        return iConnection >= 1 && iConnection <= int(fReceived.size()) ? fReceived[std::size_t(iConnection - 1)]
                                                                        : QByteArray();
    }

    int Port = 0;

private:
    void Run()
    {
        while (!fStop) {
            std::vector<pollfd> fds {{fListener.Get(), POLLIN, 0}};
            {
                std::lock_guard lock(fMutex);
                if (fSocket.Get() >= 0)
                    fds.push_back({fSocket.Get(), POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            std::lock_guard lock(fMutex);
            if (fds[0].revents & POLLIN) {
                // A new connection replaces the current one, as the console serves one at a time.
                TFileHandle accepted(::accept(fListener.Get(), nullptr, nullptr));
                if (accepted.Get() >= 0) {
                    fSocket = std::move(accepted);
                    fReceived.emplace_back();
                }
                continue;
            }
            // The socket polled may have been dropped (and its number reused) meanwhile.
            if (fds.size() < 2 || fds[1].fd != fSocket.Get() || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(fSocket.Get(), buffer, sizeof buffer, 0);
            if (got <= 0)
                fSocket = TFileHandle();
            else
                fReceived.back().append(buffer, qsizetype(got));
        }
    }

    TFileHandle fListener;
    TFileHandle fSocket;
    std::thread fThread;
    std::atomic<bool> fStop {false};
    std::mutex fMutex;
    std::vector<QByteArray> fReceived;
};

}  // namespace remotetest
