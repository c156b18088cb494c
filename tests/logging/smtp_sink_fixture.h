#pragma once
// The mail sink of the SMTP tests (smtp_sink.py over aiosmtpd) on 127.0.0.1, with a test CA
// made by openssl in a folder of its own, and the messages it accepted read back.
#include "../app/http_fixture_require.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <chrono>
#include <ostream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Test output shows texts as text.
inline void PrintTo(const QString& iText, std::ostream* oStream)
{
    *oStream << '"' << iText.toStdString() << '"';
}

// A CA ("<prefix>ca.pem") and a server certificate for 127.0.0.1 signed by it
// ("<prefix>server.pem", "<prefix>server.key") in iDir; the error text, or empty.
inline QString MakeSMTPTestCA(const QString& iDir, const QString& iPrefix)
{
    const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
    if (openssl.isEmpty())
        return u"openssl is not installed"_s;
    QFile ext(iDir + u"/"_s + iPrefix + u"server.ext"_s);
    if (!ext.open(QIODevice::WriteOnly))
        return u"cannot write the certificate extensions"_s;
    ext.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    ext.close();
    const QStringList ecKey{u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s};
    const QString p = iPrefix;
    const QList<QStringList> steps{
        QStringList{u"req"_s, u"-x509"_s} + ecKey
            + QStringList{u"-keyout"_s, p + u"ca.key"_s, u"-out"_s, p + u"ca.pem"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                          u"/CN=Mail Test CA "_s + p, u"-addext"_s, u"basicConstraints=critical,CA:TRUE"_s,
                          u"-addext"_s, u"keyUsage=critical,keyCertSign,cRLSign"_s},
        QStringList{u"req"_s} + ecKey
            + QStringList{u"-keyout"_s, p + u"server.key"_s, u"-out"_s, p + u"server.csr"_s, u"-subj"_s,
                          u"/CN=127.0.0.1"_s},
        QStringList{u"x509"_s, u"-req"_s, u"-in"_s, p + u"server.csr"_s, u"-CA"_s, p + u"ca.pem"_s, u"-CAkey"_s,
                    p + u"ca.key"_s, u"-CAcreateserial"_s, u"-out"_s, p + u"server.pem"_s, u"-days"_s, u"2"_s,
                    u"-extfile"_s, p + u"server.ext"_s},
    };
    for (const QStringList& step : steps) {
        QProcess process;
        process.setWorkingDirectory(iDir);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(openssl, step);
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return u"openssl %1 failed: %2"_s.arg(step.join(u' '), QString::fromLocal8Bit(process.readAll()));
    }
    return QString();
}

// A mail server that never says a word: a loopback socket listening without ever accepting, so
// the system completes a connection and nobody answers it. Port() is 0 when it could not listen.
class TSilentMailServer {
public:
    TSilentMailServer()
    {
        fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fSocket >= 0 && ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
            && ::listen(fSocket, 8) == 0 && ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            fPort = ntohs(address.sin_port);
    }
    ~TSilentMailServer() { Close(); }
    TSilentMailServer(const TSilentMailServer&) = delete;
    TSilentMailServer& operator=(const TSilentMailServer&) = delete;

    int Port() const { return fPort; }
    // Ends the listener: connections waiting on it are dropped, new ones refused.
    void Close()
    {
        if (fSocket < 0)
            return;
        ::shutdown(fSocket, SHUT_RDWR);
        ::close(fSocket);
        fSocket = -1;
    }

private:
    int fSocket = -1;
    int fPort = 0;
};

// One message the sink accepted.
struct TSunkMail {
    QString MailFrom;
    QStringList Recipients;
    bool TLS = false;
    QString Mechanism;   // empty: no authentication
    QString User;
    QString CRAMAnswer;  // the client's CRAM-MD5 answer as it came
    QString Headers;     // as sent, CR LF between lines
    QString Body;        // the decoded text

    // The value of the first header named iName (case-insensitive), continuation lines joined,
    // encoded words decoded.
    QString Header(const QString& iName) const
    {
        const QStringList lines = Headers.split(u"\r\n"_s);
        for (int i = 0; i < lines.size(); ++i) {
            if (!lines[i].startsWith(iName + u":"_s, Qt::CaseInsensitive))
                continue;
            QString value = lines[i].mid(iName.size() + 1).trimmed();
            while (i + 1 < lines.size() && lines[i + 1].startsWith(u' '))
                value += u' ' + lines[++i].trimmed();
            // "=?UTF-8?B?...?=" words, joined without the blanks between them.
            QString decoded;
            qsizetype at = 0;
            bool lastWasWord = false;
            while (at < value.size()) {
                const qsizetype start = value.indexOf(u"=?UTF-8?B?"_s, at);
                if (start < 0) {
                    decoded += value.mid(at);
                    break;
                }
                const QString between = value.mid(at, start - at);
                if (!(lastWasWord && between.trimmed().isEmpty()))
                    decoded += between;
                const qsizetype end = value.indexOf(u"?="_s, start + 10);
                const QByteArray bytes = QByteArray::fromBase64(value.mid(start + 10, end - start - 10).toLatin1());
                decoded += QString::fromUtf8(bytes);
                at = end + 2;
                lastWasWord = true;
            }
            return decoded;
        }
        return QString();
    }
};

class TSMTPSink : public TFixtureProcess {
public:
    static constexpr const char* USER = "tim";               // RFC 2195's example account
    static constexpr const char* PASSWORD = "tanstaaftanstaaf";

    // iMode "plain", "starttls" or "implicit"; iMechanisms the offered ones ("PLAIN,LOGIN");
    // iCAPrefix the CA whose certificate the server shows (a sink makes "a" and "b").
    TSMTPSink(const QString& iMode, const QString& iMechanisms, const QString& iCAPrefix = u"a"_s)
    {
        if (!fDir.isValid() || !QDir(fDir.path()).mkpath(u"mail"_s)) {
            SetError(u"no temporary folder"_s);
            return;
        }
        for (const QString& prefix : {u"a"_s, u"b"_s}) {
            const QString error = MakeSMTPTestCA(fDir.path(), prefix);
            if (!error.isEmpty()) {
                SetError(error);
                return;
            }
        }
        // The fixture launcher looks in the HTTP fixtures' folder.
        Start(u"../../logging/smtp_sink.py"_s,
              {u"--dir"_s, fDir.path() + u"/mail"_s, u"--mode"_s, iMode, u"--cert"_s,
               fDir.path() + u"/"_s + iCAPrefix + u"server.pem"_s, u"--key"_s,
               fDir.path() + u"/"_s + iCAPrefix + u"server.key"_s, u"--mechs"_s, iMechanisms, u"--user"_s,
               QString::fromLatin1(USER), u"--password"_s, QString::fromLatin1(PASSWORD)});
    }

    // The PEM file of CA "a" or "b".
    QString CAFile(const QString& iPrefix = u"a"_s) const { return fDir.path() + u"/"_s + iPrefix + u"ca.pem"_s; }

    // The messages accepted so far, oldest first.
    std::vector<TSunkMail> Mails() const
    {
        std::vector<TSunkMail> result;
        QDir folder(fDir.path() + u"/mail"_s);
        for (const QString& name : folder.entryList({u"mail-*.json"_s}, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
            TSunkMail mail;
            mail.MailFrom = o.value(u"mail_from"_s).toString();
            for (const QJsonValue& r : o.value(u"rcpt_tos"_s).toArray())
                mail.Recipients << r.toString();
            mail.TLS = o.value(u"tls"_s).toBool();
            mail.Mechanism = o.value(u"mechanism"_s).toString();
            mail.User = o.value(u"user"_s).toString();
            mail.CRAMAnswer = o.value(u"cram_answer"_s).toString();
            const QString data = o.value(u"data"_s).toString();
            const qsizetype split = data.indexOf(u"\r\n\r\n"_s);
            mail.Headers = data.left(split);
            mail.Body = QString::fromUtf8(QByteArray::fromBase64(data.mid(split + 4).toLatin1()));
            result.push_back(mail);
        }
        return result;
    }

    // Waits until at least iCount messages arrived; false after iTimeoutMs.
    bool WaitMails(std::size_t iCount, int iTimeoutMs) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
        while (Mails().size() < iCount) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

private:
    QTemporaryDir fDir;
};
