#pragma once
// Network helpers of the tests: a loopback port nobody listens on, and HTTP requests through the
// curl program (as a real client would send them).
#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback port nobody listens on right now: bound by the system's choice, then released.
// 0 when no socket could be had.
inline int FreeLoopbackPort(int iType = SOCK_STREAM)
{
    const int fd = ::socket(AF_INET, iType, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

struct TCurlReply {
    int Exit = -1;     // curl's exit code; -1 when it did not end in time
    int Status = 0;    // the (first) HTTP status
    QByteArray Headers;  // the response headers as received
    QByteArray Body;     // the (first) response body
    QByteArray Out, Err;  // what curl printed: the status after each transfer, a later body
};

// Runs curl -s with iArgs (the URL among them) and a minute's limit; the headers and the body go
// to files of their own, the status after each transfer to standard output.
inline TCurlReply RunCurl(const QStringList& iArgs)
{
    TCurlReply reply;
    QTemporaryDir dir;
    const QString headers = dir.filePath(QStringLiteral("curl.headers"));
    const QString body = dir.filePath(QStringLiteral("curl.body"));
    QProcess curl;
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("60"),
                                                   QStringLiteral("-D"), headers, QStringLiteral("-o"), body,
                                                   QStringLiteral("-w"), QStringLiteral("%{http_code}")}
                                           + iArgs);
    if (!curl.waitForFinished(90000))
        return reply;
    reply.Exit = curl.exitCode();
    reply.Out = curl.readAllStandardOutput();
    reply.Err = curl.readAllStandardError();
    reply.Status = reply.Out.left(3).toInt();
    QFile h(headers), b(body);
    if (h.open(QIODevice::ReadOnly))
        reply.Headers = h.readAll();
    if (b.open(QIODevice::ReadOnly))
        reply.Body = b.readAll();
    return reply;
}
