#include "gui/mainform/instance_window.h"

#include "classes/texts/value_text.h"
#include "gui/skins/gui_log.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <unistd.h>

namespace {

const QByteArray kRaiseRequest = QByteArrayLiteral("RAISE\n");
constexpr int kConnectTimeoutMs = 2000;

// Socket names become file names under the runtime folder: no blanks.
QString SocketName(const QString& iName)
{
    QString name = iName;
    name.replace(QLatin1Char(' '), QLatin1Char('-'));
    return name;
}

}  // namespace

QString InstanceRootIdentity(const QString& iRootFolder)
{
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(iRootFolder));
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    QString identity = canonical.isEmpty() ? absolute : canonical;
    if (identity.size() > 1 && identity.endsWith(QLatin1Char('/')))
        identity.chop(1);
    return identity;
}

int InstallationNumber() { return int(::getuid()); }

QString InstanceWindowClassName(const QString& iRootFolder, int iInstallationNumber)
{
    return QStringLiteral("Sendalon %1 %2").arg(iInstallationNumber).arg(MD5OfStringHex(InstanceRootIdentity(iRootFolder)));
}

bool FindInstanceWindow(const QString& iName, bool iRaise)
{
    QLocalSocket socket;
    socket.connectToServer(SocketName(iName));
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    if (iRaise) {
        socket.write(kRaiseRequest);
        socket.waitForBytesWritten(kConnectTimeoutMs);
    }
    socket.disconnectFromServer();
    return true;
}

TInstanceWindowServer::TInstanceWindowServer(std::function<void()> iRaise) : fRaise(std::move(iRaise)) { }

TInstanceWindowServer::~TInstanceWindowServer()
{
    if (fServer)
        fServer->close();
}

QString TInstanceWindowServer::Name() const { return fServer ? fServer->serverName() : QString(); }

bool TInstanceWindowServer::Listen(const QString& iName)
{
    if (FindInstanceWindow(iName, true))
        return false;
    fServer = std::make_unique<QLocalServer>();
    fServer->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = SocketName(iName);
    if (!fServer->listen(name)) {
        // Nobody answered, so the socket file is left from a process that died: take it over.
        QLocalServer::removeServer(name);
        if (!fServer->listen(name)) {
            GuiLogError(QStringLiteral("Cannot listen on the local socket %1: %2").arg(name, fServer->errorString()));
            fServer.reset();
            return false;
        }
    }
    QObject::connect(fServer.get(), &QLocalServer::newConnection, fServer.get(), [this] {
        while (QLocalSocket* socket = fServer->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                // Only the one request is understood; anything else is dropped unread.
                while (socket->canReadLine()) {
                    if (socket->readLine() == kRaiseRequest && fRaise)
                        fRaise();
                }
                if (socket->bytesAvailable() > 256)
                    socket->abort();
            });
        }
    });
    return true;
}
