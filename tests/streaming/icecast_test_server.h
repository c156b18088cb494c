#pragma once
// A real Icecast server for the streaming tests, in a folder of its own (so that a test can kill
// it and start it again on the same port), with a Shoutcast-compatible mount on a second port;
// ffprobe to read a mount; a server connection set up for quick reconnects.
#include "streaming_test_bed.h"

#include "streaming/cast/net_support.h"
#include "streaming/cast/server_connection.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace streamtest {

using namespace Qt::Literals::StringLiterals;

inline QString ProbeCodec(const QString& iUrl)
{
    QByteArray output;
    RunProgram(u"ffprobe"_s,
               {u"-v"_s, u"error"_s, u"-rw_timeout"_s, u"10000000"_s, u"-show_entries"_s, u"stream=codec_name"_s,
                u"-of"_s, u"default=nw=1:nk=1"_s, iUrl},
               &output, 30000);
    return QString::fromUtf8(output).trimmed();
}

// An Icecast server in a folder of its own, with a Shoutcast-compatible mount on a second port.
class TIcecast {
public:
    TIcecast()
    {
        QDir(fDir.path()).mkpath(u"log"_s);
        ChoosePorts();
    }
    ~TIcecast() { Kill(); }

    static bool Available() { return !QStandardPaths::findExecutable(u"icecast2"_s).isEmpty(); }
    // Starts the server and waits until it answers. Other tests on the machine pick free ports
    // too: when one of them took a port before our server bound it, our server exits, and on
    // its first start it moves to new ports (a restart must keep its port). The status page
    // names our server by its location, so another server on the port is never taken for it.
    bool Start()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            fProcess = std::make_unique<QProcess>();
            fProcess->setProcessChannelMode(QProcess::MergedChannels);
            fProcess->start(u"icecast2"_s, {u"-c"_s, fDir.filePath(u"icecast.xml"_s)});
            if (!fProcess->waitForStarted(5000))
                return false;
            const bool answers = WaitFor(
                [&] {
                    if (fProcess->state() != QProcess::Running)
                        return true;
                    try {
                        const THttpReply reply = HttpGet(u"127.0.0.1"_s, fPort, "/status-json.xsl", {}, {}, 1000);
                        return reply.Status == 200
                            && QJsonDocument::fromJson(reply.Body)
                                   .object()
                                   .value(u"icestats"_s)
                                   .toObject()
                                   .value(u"location"_s)
                                   .toString()
                            == fLocation
                            && Listens(fShoutcastPort + 1);
                    } catch (...) {
                        return false;
                    }
                },
                15000);
            if (answers && fProcess->state() == QProcess::Running) {
                fStarted = true;
                return true;
            }
            Kill();
            if (fStarted)
                return false;
            ChoosePorts();
        }
        return false;
    }

private:
    // Whether something takes connections on the loopback port. The server runs on as long as
    // one of its sockets could be had: a compatible source port taken meanwhile by another test
    // leaves it without one, and then other ports are chosen.
    static bool Listens(int iPort)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(std::uint16_t(iPort));
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return connected;
    }

    void ChoosePorts()
    {
        fPort = FreeLoopbackPort();
        // The compatible mount takes its source on the port above its own.
        for (int attempt = 0; attempt < 50; ++attempt) {
            fShoutcastPort = FreeLoopbackPort();
            if (fShoutcastPort != fPort && fShoutcastPort + 1 != fPort && fShoutcastPort < 65000)
                break;
        }
        fPassword = u"src-%1"_s.arg(QString::number(qulonglong(::getpid()) * 7919u + qulonglong(fPort), 16));
        fLocation = u"sendalon-test-%1-%2"_s.arg(::getpid()).arg(fPort);
        QString owner;
        if (::getuid() == 0) {
            owner = u"<changeowner><user>nobody</user><group>nogroup</group></changeowner>"_s;
            QFile::setPermissions(fDir.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ExeGroup | QFileDevice::ExeOther);
            RunProgram(u"chown"_s, {u"nobody:nogroup"_s, fDir.filePath(u"log"_s)});
        }
        QFile config(fDir.filePath(u"icecast.xml"_s));
        config.open(QIODevice::WriteOnly);
        config.write(
            u"<icecast><location>%6</location><admin>nobody@localhost</admin>"
            "<limits><clients>50</clients><sources>10</sources><queue-size>524288</queue-size>"
            "<client-timeout>30</client-timeout><header-timeout>15</header-timeout><source-timeout>5</source-timeout>"
            "<burst-on-connect>1</burst-on-connect><burst-size>65535</burst-size></limits>"
            "<authentication><source-password>%1</source-password><admin-user>admin</admin-user>"
            "<admin-password>admin-%1</admin-password></authentication>"
            "<hostname>127.0.0.1</hostname>"
            "<listen-socket><port>%2</port><bind-address>127.0.0.1</bind-address></listen-socket>"
            "<listen-socket><port>%3</port><bind-address>127.0.0.1</bind-address><shoutcast-mount>/sc.mp3</"
            "shoutcast-mount></listen-socket>"
            "<fileserve>1</fileserve><paths><basedir>/usr/share/icecast2</basedir><logdir>%4</logdir>"
            "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
            "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>"
            "<security><chroot>0</chroot>%5</security></icecast>"_s.arg(fPassword)
                .arg(fPort)
                .arg(fShoutcastPort)
                .arg(fDir.filePath(u"log"_s), owner, fLocation)
                .toUtf8());
        config.close();
    }

public:
    void Kill()
    {
        if (!fProcess)
            return;
        fProcess->kill();
        fProcess->waitForFinished(5000);
        fProcess.reset();
    }
    // The mount's title on the status page; empty while the mount is not there.
    QString Title(const QString& iMount)
    {
        try {
            const THttpReply reply = HttpGet(u"127.0.0.1"_s, fPort, "/status-json.xsl", {}, {}, 2000);
            const QJsonValue sources
                = QJsonDocument::fromJson(reply.Body).object().value(u"icestats"_s).toObject().value(u"source"_s);
            QJsonArray list = sources.isArray() ? sources.toArray() : QJsonArray {sources};
            for (const QJsonValue& source : list)
                if (source.toObject().value(u"listenurl"_s).toString().endsWith(iMount))
                    return source.toObject().value(u"title"_s).toString(u"(none)"_s);
        } catch (...) { }
        return {};
    }
    // The mount's entry on the status page; empty while the mount is not there.
    QJsonObject Source(const QString& iMount)
    {
        try {
            const THttpReply reply = HttpGet(u"127.0.0.1"_s, fPort, "/status-json.xsl", {}, {}, 2000);
            const QJsonValue sources
                = QJsonDocument::fromJson(reply.Body).object().value(u"icestats"_s).toObject().value(u"source"_s);
            QJsonArray list = sources.isArray() ? sources.toArray() : QJsonArray {sources};
            for (const QJsonValue& source : list)
                if (source.toObject().value(u"listenurl"_s).toString().endsWith(iMount))
                    return source.toObject();
        } catch (...) { }
        return {};
    }
    int Port() const { return fPort; }
    int ShoutcastPort() const { return fShoutcastPort; }
    QString Password() const { return fPassword; }
    QString Url(const QString& iMount) const { return u"http://127.0.0.1:%1%2"_s.arg(fPort).arg(iMount); }

private:
    QTemporaryDir fDir;
    int fPort = 0;
    int fShoutcastPort = 0;
    QString fPassword;
    QString fLocation;
    bool fStarted = false;
    std::unique_ptr<QProcess> fProcess;
};

template <class T>
Ref<T> MakeServerConnection(IInstanceData* iInstance, int iPort, const QString& iPassword)
{
    Ref<T> connection = Create<T>(iInstance);
    connection->SetHostname(u"127.0.0.1"_s);
    connection->SetPort(iPort);
    connection->SetField(u"Password"_s, iPassword);
    connection->SetField(u"ConnectDelay"_s, 1);
    connection->SetField(u"ReconnectDelay"_s, 1);
    connection->SetField(u"FetchListenersInterval"_s, 1);
    connection->SetField(u"Title"_s, u"Sendalon test"_s);
    return connection;
}

}  // namespace streamtest
