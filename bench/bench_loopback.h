/*
 * Gives the flood benchmarks a clock, a percentile and blocking IPv4 loopback sockets. Listen
 * chooses the port and hands it back for Connect; SendAll then writes to a connected descriptor.
 * The caller owns each descriptor returned and must close it, and -1 means none was made.
 */
#pragma once
// What the loopback flood benchmarks share: a monotonic stamp, a percentile of measured values, and
// the plain sockets of a console stand-in listening on a free loopback port.
#include "../tests/net_test_support.h"  // FreeLoopbackPort

#include <QtCore/QByteArray>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

inline std::int64_t Now()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

inline double Percentile(std::vector<double> iValues, double iFraction)
{
    if (iValues.empty())
        return 0;
    std::sort(iValues.begin(), iValues.end());
    // The index is truncated, then clamped: of 4 values, 0.5 picks index 2, while 1.0 gives 4 and
    // is held at 3.
    return iValues[std::min(iValues.size() - 1, std::size_t(iFraction * double(iValues.size())))];
}

inline int Listen(int& oPort)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port may be taken between its choice and the bind, so a failed try draws another.
    for (int attempt = 0; attempt < 20; ++attempt) {
        oPort = FreeLoopbackPort();
        address.sin_port = htons(std::uint16_t(oPort));
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener, 4) == 0)
            return listener;
    }
    ::close(listener);
    return -1;
}

inline int Connect(int iPort)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(iPort));
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

inline void SendAll(int iSocket, const QByteArray& iBytes)
{
    qsizetype at = 0;
    while (at < iBytes.size()) {
        // One send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an error
        // return instead of a SIGPIPE that would end the process.
        const ssize_t sent = ::send(iSocket, iBytes.constData() + at, std::size_t(iBytes.size() - at), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        at += sent;
    }
}

}  // namespace bench
