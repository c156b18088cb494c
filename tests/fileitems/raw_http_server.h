#pragma once
// A raw HTTP server for the tests of addresses and streams.
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace filetest {

// A server on 127.0.0.1 that answers every request with the same bytes (a response head and
// what follows it) and then keeps the connection open: silent, or sending iRepeat every
// iRepeatMs as a live station does. Drop breaks every open connection (new ones are still
// taken); Kill also stops taking connections: the server is gone. With iAnswer false
// connections are taken and never answered.
class TStationServer {
public:
    explicit TStationServer(QByteArray iResponse, bool iAnswer = true, QByteArray iRepeat = {}, int iRepeatMs = 20)
        : fResponse(std::move(iResponse)), fAnswer(iAnswer), fRepeat(std::move(iRepeat)), fRepeatMs(iRepeatMs)
    {
        fSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int yes = 1;
        ::setsockopt(fSocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fSocket, 8) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length);
        fPort = ntohs(address.sin_port);
        fThread = std::thread([this] { Serve(); });
    }
    ~TStationServer() { Kill(); }
    TStationServer(const TStationServer&) = delete;
    TStationServer& operator=(const TStationServer&) = delete;

    QString Url(const QString& iPath = QStringLiteral("/live")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(fPort).arg(iPath);
    }
    int Connections() const { return fConnections.load(); }
    // Breaks every open connection; new ones are still taken.
    void Drop()
    {
        std::lock_guard lock(fMutex);
        for (const auto& client : fClients)
            if (!client->Broken.exchange(true))
                ::shutdown(client->Socket, SHUT_RDWR);
    }
    // The server goes: open connections end and new ones are refused.
    void Kill()
    {
        if (!fThread.joinable())
            return;
        fStop = true;
        ::shutdown(fSocket, SHUT_RDWR);
        ::close(fSocket);
        fThread.join();
        Drop();
        std::lock_guard lock(fMutex);
        for (const auto& client : fClients) {
            if (client->Thread.joinable())
                client->Thread.join();
            ::close(client->Socket);
        }
        fClients.clear();
    }

private:
    struct TClient {
        int Socket = -1;
        std::atomic<bool> Broken {false};
        std::thread Thread;
    };

    void Serve()
    {
        while (!fStop) {
            const int socket = ::accept(fSocket, nullptr, nullptr);
            if (socket < 0)
                return;
            ++fConnections;
            auto client = std::make_shared<TClient>();
            client->Socket = socket;
            std::lock_guard lock(fMutex);
            fClients.push_back(client);
            if (fAnswer)
                client->Thread = std::thread([this, c = client.get()] { Answer(*c); });
        }
    }
    bool Send(TClient& iClient, const QByteArray& iBytes)
    {
        std::size_t sent = 0;
        while (sent < std::size_t(iBytes.size())) {
            const ssize_t put = ::send(iClient.Socket, iBytes.constData() + sent, iBytes.size() - sent, MSG_NOSIGNAL);
            if (put <= 0)
                return false;
            sent += std::size_t(put);
        }
        return true;
    }
    void Answer(TClient& iClient)
    {
        QByteArray request;
        char buffer[1024];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = ::recv(iClient.Socket, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, int(got));
        }
        if (!Send(iClient, fResponse))
            return;
        while (!fRepeat.isEmpty() && !iClient.Broken && !fStop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(fRepeatMs));
            if (!Send(iClient, fRepeat))
                return;
        }
    }

    const QByteArray fResponse;
    const bool fAnswer;
    const QByteArray fRepeat;
    const int fRepeatMs;
    int fSocket = -1;
    int fPort = 0;
    std::atomic<bool> fStop {false};
    std::atomic<int> fConnections {0};
    std::mutex fMutex;
    std::vector<std::shared_ptr<TClient>> fClients;
    std::thread fThread;
};

}  // namespace filetest
