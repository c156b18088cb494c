#pragma once
// Plain blocking TCP with time-outs for the connections' own threads (source clients, listener
// polls, title updates, the built-in server's listeners), a small HTTP GET, and the text forms
// the streaming servers expect. No Qt event loop is involved: every call blocks its thread at
// most for its time-out.
#include "classes/system/exception.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>

SENDALON_EXCEPTION(ENetError, Exception);

class TTcpStream {
public:
    TTcpStream() = default;
    // Takes over an accepted socket.
    explicit TTcpStream(int iSocket) : fSocket(iSocket) {}
    ~TTcpStream() { Close(); }
    TTcpStream(const TTcpStream&) = delete;
    TTcpStream& operator=(const TTcpStream&) = delete;

    // ENetError with the reason (never the address's secrets: only host and port).
    void Connect(const QString& iHost, int iPort, int iTimeoutMs);
    // Time-outs of later sends and receives.
    void SetTimeouts(int iSendMs, int iReceiveMs);
    // Everything or false (time-out, peer gone).
    bool WriteAll(const char* iData, std::size_t iSize);
    bool WriteAll(const QByteArray& iData) { return WriteAll(iData.constData(), std::size_t(iData.size())); }
    // Bytes read, 0 when the peer closed, -1 on error or time-out.
    long Read(char* oData, std::size_t iSize);
    // Up to and including the first empty line (CR LF CR LF or LF LF); ENetError on time-out,
    // close or more than iLimit bytes. Whatever came after it stays in Pending.
    QByteArray ReadHead(std::size_t iLimit = 16384);
    QByteArray TakePending();
    void Close();
    // Ends the stream from another thread: a blocked Read or WriteAll returns.
    void Shutdown();
    bool IsOpen() const noexcept { return fSocket >= 0; }

private:
    int fSocket = -1;
    QByteArray fPending;
};

struct THttpReply {
    int Status = 0;
    QByteArray Head;
    QByteArray Body;
};

// GET iTarget (path and query) from iHost:iPort over plain HTTP/1.0, with basic authentication
// when iUser is not empty. ENetError names only iHost:iPort, never the target or credentials.
THttpReply HttpGet(const QString& iHost, int iPort, const QByteArray& iTarget, const QString& iUser,
                   const QString& iPassword, int iTimeoutMs);

// Every byte outside the unreserved characters (letters, digits, "-", ".", "_", "~") as "%XX".
QByteArray PercentEncodeToBytes(const QByteArray& iBytes);
// The text in Latin-1 (characters outside it become "?") or UTF-8.
QByteArray EncodeCharset(const QString& iText, bool iLatin1);
// "Basic " and the base64 of user, colon, password.
QByteArray BasicAuthorization(const QString& iUser, const QString& iPassword);
// The host name without a leading "http://" or "https://" (any case).
QString StripScheme(const QString& iHost);
