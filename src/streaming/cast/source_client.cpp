/*
 * Speaks the source side of Icecast and Shoutcast servers over a TCP stream, and sends title
 * updates as separate HTTP requests. Connect picks the handshake by protocol; the handshake uses a
 * local stream and stores it in fStream under fMutex only once it has succeeded. From then on Send
 * writes the encoded data to that stream until Close takes it away. Failures are thrown as
 * ENetError with a short reason, which the entry points complete with the address.
 */
#include "streaming/cast/source_client.h"

namespace {

QString ConnectError(const QString& iAddress, const QString& iReason)
{
    return QStringLiteral("Error connecting to streaming server %1: %2").arg(iAddress, iReason);
}

// Takes the second word of the first line: "HTTP/1.0 200 OK" gives 200. A line with no second
// word, or one that is not a number, gives 0, which ConnectIcecast treats as a failure.
int StatusOf(const QByteArray& iHead)
{
    const QList<QByteArray> words = iHead.left(iHead.indexOf('\n')).trimmed().split(' ');
    return words.size() > 1 ? words[1].toInt() : 0;
}

// Each header ends with its own line break, but the blank line that closes the head is left to
// ConnectIcecast, which may still add Expect. Empty texts and a bitrate of 0 are left out, while
// the three icy- lines go out even when empty.
QByteArray IceHeaders(const TCastSettings& iSettings)
{
    QByteArray headers = "Content-Type: " + iSettings.ContentType + "\r\n";
    headers += "Ice-Public: " + QByteArray(iSettings.Public ? "1" : "0") + "\r\n";
    if (!iSettings.Name.isEmpty())
        headers += "Ice-Name: " + iSettings.Name + "\r\n";
    if (!iSettings.Url.isEmpty())
        headers += "Ice-Url: " + iSettings.Url + "\r\n";
    if (!iSettings.Genre.isEmpty())
        headers += "Ice-Genre: " + iSettings.Genre + "\r\n";
    if (!iSettings.Description.isEmpty())
        headers += "Ice-Description: " + iSettings.Description + "\r\n";
    if (iSettings.Bitrate > 0)
        headers += "Ice-Bitrate: " + QByteArray::number(iSettings.Bitrate) + "\r\n";
    headers += "icy-aim: " + iSettings.Aim + "\r\nicy-irc: " + iSettings.Irc + "\r\nicy-icq: " + iSettings.Icq + "\r\n";
    return headers;
}

}  // namespace

// The inner functions throw the bare reason and the outer catch adds the address once, so a
// failure of the fallback attempt is worded like any other.
void TCastClient::Connect(const TCastSettings& iSettings, TCastProtocol iProtocol, const QString& iAddress)
{
    try {
        if (iProtocol == TCastProtocol::ShoutcastV1) {
            ConnectShoutcast(iSettings);
        } else if (iProtocol == TCastProtocol::IcecastSource) {
            ConnectIcecast(iSettings, false);
        } else {
            try {
                ConnectIcecast(iSettings, true);
            } catch (const ENetError& error) {
                // Servers from before PUT answer the method as unknown; those take SOURCE.
                if (!error.Message().startsWith(QStringLiteral("method ")))
                    throw;
                // This attempt opens a connection of its own; the stream of the refused PUT was
                // local to the failed call and never reached fStream.
                ConnectIcecast(iSettings, false);
            }
        }
    } catch (const ENetError& error) {
        throw ENetError(ConnectError(iAddress, error.Message()));
    }
}

void TCastClient::ConnectIcecast(const TCastSettings& iSettings, bool iPut)
{
    auto stream = std::make_shared<TTcpStream>();
    stream->Connect(iSettings.Host, iSettings.Port, iSettings.TimeoutMs);
    const QString user = iSettings.User.isEmpty() ? QStringLiteral("source") : iSettings.User;
    // A mount of "/live" gives "PUT /live HTTP/1.1" or "SOURCE /live HTTP/1.0". The mount is
    // inserted as it stands, so it must bring its leading slash.
    QByteArray request = (iPut ? "PUT " : "SOURCE ") + iSettings.Mount.toUtf8() + (iPut ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
    request += "Host: " + StripScheme(iSettings.Host).toUtf8() + ":" + QByteArray::number(iSettings.Port) + "\r\n";
    request += "Authorization: " + BasicAuthorization(user, iSettings.Password) + "\r\n";
    request += "User-Agent: Sendalon\r\n";
    request += IceHeaders(iSettings);
    // Makes the server judge the request before any body arrives; ReadHead below waits for that
    // answer while no audio has been sent yet.
    if (iPut)
        request += "Expect: 100-continue\r\n";
    request += "\r\n";
    if (!stream->WriteAll(request))
        throw ENetError(QStringLiteral("cannot send the request"));
    const QByteArray head = stream->ReadHead();
    const int status = StatusOf(head);
    // 100 is the go-ahead that Expect asks for, 200 the plain acceptance.
    if (status == 100 || status == 200) {
        // The lock covers only the hand-over, not the network calls above, so Send and Close do
        // not wait out a slow handshake.
        std::lock_guard lock(fMutex);
        fStream = stream;
        fUsed = iPut ? TCastProtocol::IcecastPut : TCastProtocol::IcecastSource;
        return;
    }
    // Connect recognises this case by the leading "method " of the text. Rewording it here alone
    // would end the fallback to SOURCE.
    if (iPut && (status == 400 || status == 405 || status == 501))
        throw ENetError(QStringLiteral("method PUT refused (%1)").arg(status));
    // Icecast answers 403 for a busy mount point or a format it does not take: only 401 is
    // about the login, and the rest goes out with the server's own status line.
    if (status == 401)
        throw ENetError(QStringLiteral("login refused (%1)").arg(status));
    throw ENetError(QStringLiteral("the server answered %1").arg(QString::fromLatin1(head.left(head.indexOf('\n')).trimmed())));
}

// The order is fixed: password line, the server's "OK", then the stream headers. The stream is
// published last, so Send cannot put audio in front of the headers.
void TCastClient::ConnectShoutcast(const TCastSettings& iSettings)
{
    auto stream = std::make_shared<TTcpStream>();
    // A version 1 server takes its source on the port above the listeners'.
    stream->Connect(iSettings.Host, iSettings.Port + 1, iSettings.TimeoutMs);
    // With a user set the server takes "user:password" as its password line.
    QByteArray password = iSettings.User.isEmpty() ? iSettings.Password.toLatin1()
                                                   : iSettings.User.toLatin1() + ':' + iSettings.Password.toLatin1();
    // User "dj", password "pw" and stream 2 make the line "dj:pw:#2".
    if (!iSettings.StreamID.isEmpty())
        password += ":#" + iSettings.StreamID.toLatin1();
    if (!stream->WriteAll(password + "\r\n"))
        throw ENetError(QStringLiteral("cannot send the login"));
    const QByteArray head = stream->ReadHead();
    // An unknown answer is quoted in the error, cut to 80 characters.
    if (!head.startsWith("OK"))
        throw ENetError(head.contains("invalid password") || head.contains("Invalid")
                            ? QStringLiteral("login refused")
                            : QStringLiteral("the server answered %1").arg(QString::fromLatin1(head.trimmed().left(80))));
    // Unlike the Icecast headers, empty texts and a bitrate of 0 are sent too. The double line
    // break at the end closes the block.
    QByteArray headers = "content-type: " + iSettings.ContentType + "\r\n";
    headers += "icy-name: " + iSettings.Name + "\r\n";
    headers += "icy-genre: " + iSettings.Genre + "\r\n";
    headers += "icy-url: " + iSettings.Url + "\r\n";
    headers += "icy-pub: " + QByteArray(iSettings.Public ? "1" : "0") + "\r\n";
    headers += "icy-br: " + QByteArray::number(iSettings.Bitrate) + "\r\n";
    headers += "icy-aim: " + iSettings.Aim + "\r\nicy-irc: " + iSettings.Irc + "\r\nicy-icq: " + iSettings.Icq + "\r\n\r\n";
    if (!stream->WriteAll(headers))
        throw ENetError(QStringLiteral("cannot send the stream headers"));
    std::lock_guard lock(fMutex);
    fStream = stream;
    fUsed = TCastProtocol::ShoutcastV1;
}

// Copies the pointer under the lock and writes outside it. Close can therefore take the mutex
// during a blocked write, and the copy keeps the stream alive until the write returns.
bool TCastClient::Send(const char* iData, std::size_t iSize)
{
    std::shared_ptr<TTcpStream> stream;
    {
        std::lock_guard lock(fMutex);
        stream = fStream;
    }
    return stream && stream->WriteAll(iData, iSize);
}

// Moving the pointer out leaves fStream empty, so a later Send returns false and a second Close
// does nothing.
void TCastClient::Close()
{
    std::shared_ptr<TTcpStream> stream;
    {
        std::lock_guard lock(fMutex);
        stream = std::move(fStream);
    }
    if (stream)
        stream->Shutdown();
}

void SendCastTitle(const TCastSettings& iSettings, TCastProtocol iProtocol, const QByteArray& iEncodedTitle,
                   const QString& iAddress)
{
    THttpReply reply;
    try {
        if (iProtocol == TCastProtocol::ShoutcastV1) {
            // Password and title are encoded because a plain "&" in either would end the parameter
            // early. This request goes to the configured port itself, not the one above it that
            // ConnectShoutcast uses.
            QByteArray target = "/admin.cgi?pass=" + PercentEncodeToBytes(iSettings.Password.toLatin1()) + "&mode=updinfo&song="
                                + PercentEncodeToBytes(iEncodedTitle);
            if (!iSettings.StreamID.isEmpty())
                target += "&sid=" + iSettings.StreamID.toLatin1();
            reply = HttpGet(iSettings.Host, iSettings.Port, target, QString(), QString(), iSettings.TimeoutMs);
        } else {
            const QByteArray target = "/admin/metadata?mount=" + PercentEncodeToBytes(iSettings.Mount.toUtf8())
                                      + "&mode=updinfo&song=" + PercentEncodeToBytes(iEncodedTitle);
            const QString user = iSettings.User.isEmpty() ? QStringLiteral("source") : iSettings.User;
            reply = HttpGet(iSettings.Host, iSettings.Port, target, user, iSettings.Password, iSettings.TimeoutMs);
        }
    } catch (const ENetError& error) {
        throw ENetError(QStringLiteral("Error updating title on %1: %2").arg(iAddress, error.Message()));
    }
    // Stands outside the try block, as the catch would otherwise put the "Error updating title"
    // prefix in front a second time.
    if (reply.Status != 200)
        throw ENetError(QStringLiteral("Error updating title on %1: the server answered %2").arg(iAddress).arg(reply.Status));
}
