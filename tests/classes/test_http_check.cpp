// The status check on the answers of a real HTTP server on the loopback interface, reached with
// a real request; the error's message, and the user agent the requests send.
#include "classes/files/http_check.h"
#include "classes/system/system_info.h"
#include "test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Answers GET /<code> with that status and its reason phrase, and remembers the user agent of
// the last request.
class TStatusServer {
public:
    TStatusServer()
    {
        // One newConnection signal can stand for several waiting connections, so the loop takes
        // sockets until nextPendingConnection returns null.
        QObject::connect(&fServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = fServer.nextPendingConnection()) {
                // A request may arrive in pieces, so Serve runs on each readyRead and collects
                // them. The socket as context ends the connection when it is deleted.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Serve(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // Port 0 lets the system choose a free port, so Url gives a usable address only after Listen
    // has succeeded.
    bool Listen() { return fServer.listen(QHostAddress::LocalHost, 0); }
    QUrl Url(int iStatus) const { return QUrl(u"http://127.0.0.1:%1/%2"_s.arg(fServer.serverPort()).arg(iStatus)); }
    QByteArray LastUserAgent() const { return fUserAgent; }

private:
    static QByteArray Reason(int iStatus)
    {
        switch (iStatus) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Unknown";
        }
    }

    void Serve(QTcpSocket* iSocket)
    {
        // The first piece creates an empty entry. The reference is valid until the entry is
        // removed below, and nothing reads it after that.
        QByteArray& request = fPending[iSocket];
        request += iSocket->readAll();
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = request.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // For "GET /404 HTTP/1.1" value(1) is "/404" and mid(1) leaves "404". A malformed line
        // gives 0, because value() returns an empty array past the end.
        const int status = requestLine.value(1).mid(1).toInt();
        // Header names ignore case, so a lowered copy is compared while the value is cut from the
        // original line; 11 is the length of "user-agent:".
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("user-agent:"))
                fUserAgent = line.mid(11).trimmed();
        // The key is an address that a later socket may get again; a leftover entry would be put
        // in front of that socket's request.
        fPending.remove(iSocket);

        const QByteArray body = status == 204 ? QByteArray() : "status " + QByteArray::number(status) + "\n";
        QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + Reason(status) + "\r\n";
        // The target is this same server, so a client that followed the redirect would report 200
        // instead of 301.
        if (status == 301)
            response += "Location: /200\r\n";
        // A 204 answer carries no body and so no length. For 200 the body is "status 200" and a
        // newline, 11 bytes.
        if (status != 204)
            response += "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        response += "Connection: close\r\n\r\n" + body;
        iSocket->write(response);
        // Qt sends what is still waiting to be written before it closes the socket.
        iSocket->disconnectFromHost();
    }

    QTcpServer fServer;
    QHash<QTcpSocket*, QByteArray> fPending;
    QByteArray fUserAgent;
};

struct TResponse {
    int StatusCode = 0;
    QString StatusText;
};

// One GET as the program's clients make it: the program's user agent, redirects not followed.
TResponse Get(QNetworkAccessManager& iManager, const QUrl& iUrl)
{
    QNetworkRequest request(iUrl);
    request.setHeader(QNetworkRequest::UserAgentHeader, GetHTTPUserAgent());
    // Qt 6 follows redirects by default, which would hide the 301 from the test.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(iManager.get(request));
    // Server and client share this thread, so the wait has to run the event loop; a plain blocking
    // wait would stall both.
    const bool finished = PumpUntil([&] { return reply->isFinished(); });
    EXPECT_TRUE(finished) << iUrl.toString().toStdString();
    // Without an HTTP answer the attributes are invalid variants, which convert to 0 and an empty
    // string.
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()};
}

}  // namespace

TEST(HTTPCheck, EverySuccessPassesAndEveryOtherStatusRaises)
{
    TStatusServer server;
    ASSERT_TRUE(server.Listen());
    QNetworkAccessManager manager;
    // Keeps a proxy configured on the machine from getting the loopback request.
    manager.setProxy(QNetworkProxy::NoProxy);

    struct TRow {
        int Status;
        const char16_t* Message;  // null: a success
    };
    const TRow rows[] = {
        {200, nullptr},
        {201, nullptr},
        {204, nullptr},
        {301, u"HTTP 301: Moved Permanently"},
        {404, u"HTTP 404: Not Found"},
        {500, u"HTTP 500: Internal Server Error"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Status);
        const TResponse response = Get(manager, server.Url(row.Status));
        // Stops the test here, since the checks below mean nothing if the server's status did not
        // arrive.
        ASSERT_EQ(response.StatusCode, row.Status);
        if (!row.Message) {
            EXPECT_NO_THROW(CheckHTTPResponse(response.StatusCode, response.StatusText));
            continue;
        }
        try {
            CheckHTTPResponse(response.StatusCode, response.StatusText);
            ADD_FAILURE() << "no EHTTPError";
        } catch (const EHTTPError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf16(row.Message));
            EXPECT_EQ(e.StatusCode(), row.Status);
            EXPECT_EQ(e.StatusText(), response.StatusText);
        }
    }
    EXPECT_EQ(QString::fromUtf8(server.LastUserAgent()), GetHTTPUserAgent());
}

TEST(HTTPCheck, StatusesAtTheEdgesOfTheSuccessRange)
{
    // 200 and 299 are the last values inside the range; 199 and 300 in the next list are the first
    // outside it.
    for (int status : {200, 202, 206, 299})
        EXPECT_NO_THROW(CheckHTTPResponse(status, u"x"_s)) << status;
    for (int status : {0, -1, 100, 199, 300, 304, 401, 503, 600})
        EXPECT_THROW(CheckHTTPResponse(status, u"x"_s), EHTTPError) << status;
    // A transport failure has no status: the caller passes 0 and the error says so.
    try {
        // With no status text the message still ends in the colon and a space.
        CheckHTTPResponse(0, u""_s);
        ADD_FAILURE() << "no EHTTPError";
    } catch (const EHTTPError& e) {
        EXPECT_EQ(e.Message(), u"HTTP 0: "_s);
    }
}

TEST(HTTPCheck, UserAgentNamesTheProgramAndItsFourVersionNumbers)
{
    // The beta name is set although the expected text lacks it, and the patch number 0 is still
    // written out.
    TProgramVersion version;
    version.Major = 3;
    version.Minor = 14;
    version.Patch = 0;
    version.Build = 2718;
    version.BetaName = u"beta2"_s;
    EXPECT_EQ(HTTPUserAgentFor(version), u"Mozilla/5.0 (compatible; Sendalon/3.14.0.2718)"_s);
    const TProgramVersion running = GetProgramVersion();
    EXPECT_EQ(GetHTTPUserAgent(), HTTPUserAgentFor(running));
}
