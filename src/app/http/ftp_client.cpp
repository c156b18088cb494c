#include "app/http/ftp_client.h"

#include "app/http/http_transfer.h"
#include "classes/texts/value_text.h"  // ERangeError

#include <QtCore/QFile>
#include <QtCore/QUrl>

#include <curl/curl.h>

using namespace Qt::StringLiterals;

namespace {

const QString ANONYMOUS_USER = u"anonymous"_s;
const QString ANONYMOUS_PASSWORD = u"guestuser@guestuser"_s;

// The remote path as the path of an ftp URL. An absolute path keeps its root ("%2F"), so the
// server is asked for exactly the file named, not one relative to the login folder.
QByteArray RemotePathForURL(const QString& iSourceFile)
{
    const QByteArray encoded = QUrl::toPercentEncoding(iSourceFile, "/");
    if (iSourceFile.startsWith(u'/'))
        return "%2F" + encoded.mid(1);
    return encoded;
}

}  // namespace

TIdFTPEx::TIdFTPEx(IInstanceData* /*iInstance*/, int iReadTimeout) : ReadTimeout(iReadTimeout) {}

TIdFTPEx::~TIdFTPEx() = default;

void TIdFTPEx::Get(const QString& iSourceFile, const QString& iDestFile)
{
    if (Host.isEmpty())
        throw EFTPError(u"No FTP host given"_s);
    if (Port < 0 || Port > 65535)
        throw ERangeError(u"Invalid FTP port: %1"_s.arg(Port));
    // A host with a bracketed IPv6 address or a plain name; nothing that could reshape the URL.
    for (QChar c : Host)
        if (c == u'/' || c == u'@' || c == u'?' || c == u'#' || c.isSpace())
            throw EFTPError(u"Invalid FTP host: %1"_s.arg(Host));

    const QByteArray host = Host.startsWith(u'[') ? Host.toUtf8() : QUrl::toAce(Host);
    if (host.isEmpty())
        throw EFTPError(u"Invalid FTP host: %1"_s.arg(Host));
    const QByteArray url = "ftp://" + host + "/" + RemotePathForURL(iSourceFile);
    const QByteArray user = (Username.isEmpty() ? ANONYMOUS_USER : Username).toUtf8();
    const QByteArray password = (Password.isEmpty() ? ANONYMOUS_PASSWORD : Password).toUtf8();

    QFile file(iDestFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EFTPError(u"Cannot create %1: %2"_s.arg(iDestFile, file.errorString()));

    try {
        TCurlSession session;
        CURL* h = session.Handle();
        session.ReadTimeout = ReadTimeout;
        session.OnData = [&](const char* iData, std::int64_t iCount) {
            if (file.write(iData, iCount) != iCount)
                throw EFTPError(u"Cannot write %1: %2"_s.arg(iDestFile, file.errorString()));
            return true;
        };
        curl_easy_setopt(h, CURLOPT_URL, url.constData());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(h, CURLOPT_PORT, long(Port));
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
        if (ConnectTimeout > 0)
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectTimeout));
        // Passive data connections, binary transfer, the file asked for by its full path.
        curl_easy_setopt(h, CURLOPT_FTPPORT, static_cast<const char*>(nullptr));
        curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
        curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
        QString message;
        if (session.Perform(message) != 0)
            throw EFTPError(u"FTP download of %1 from %2 failed: %3"_s.arg(iSourceFile, Host, message));
        if (!file.flush())
            throw EFTPError(u"Cannot write %1: %2"_s.arg(iDestFile, file.errorString()));
        file.close();
    } catch (...) {
        file.close();
        file.remove();
        throw;
    }
}

void FTPDownloadFile(IInstanceData* iInstance, const QString& iHost, const QString& iPort,
                     const QString& iSourceFile, const QString& iDestFile, const QString& iUser,
                     const QString& iPassword)
{
    TIdFTPEx ftp(iInstance, 0);
    ftp.ConnectTimeout = TIdFTPEx::DEFAULT_CONNECT_TIMEOUT;
    // A stalled server fails the download instead of holding the file manager's caller.
    ftp.ReadTimeout = TIdFTPEx::DEFAULT_CONNECT_TIMEOUT;
    bool isNumber = false;
    const qlonglong port = iPort.trimmed().toLongLong(&isNumber);
    if (!isNumber)
        ftp.Port = TIdFTPEx::DEFAULT_PORT;
    else if (port < 0 || port > 65535)
        throw ERangeError(u"Invalid FTP port: %1"_s.arg(iPort));
    else
        ftp.Port = int(port);
    ftp.Host = iHost;
    ftp.Username = iUser;
    ftp.Password = iPassword;
    ftp.Get(iSourceFile, iDestFile);
}
