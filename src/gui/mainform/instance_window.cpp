#include "gui/mainform/instance_window.h"

#include "classes/texts/value_text.h"
#include "gui/skins/gui_log.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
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

QString InstanceLockFileName(const QString& iName)
{
    // QLocalServer puts a relative name's socket in the temporary folder; the lock goes beside it.
    return QDir(QDir::tempPath()).absoluteFilePath(SocketName(iName) + QStringLiteral(".lock"));
}

TInstanceWindowServer::TInstanceWindowServer(std::function<void()> iRaise) : fRaise(std::move(iRaise)) { }

TInstanceWindowServer::~TInstanceWindowServer()
{
    if (fServer)
        fServer->close();
    fServer.reset();
    // The lock goes last: until the socket is gone a later start must not take it over.
    if (fLock)
        fLock->unlock();
}

QString TInstanceWindowServer::Name() const { return fServer ? fServer->serverName() : QString(); }

bool TInstanceWindowServer::Listen(const QString& iName) { return Claim(iName) == icrClaimed; }

TInstanceClaimResult TInstanceWindowServer::Claim(const QString& iName)
{
    fError.clear();
    if (fServer)
        return icrClaimed;
    const QString name = SocketName(iName);
    auto lock = std::make_unique<QLockFile>(InstanceLockFileName(iName));
    // Only a lock whose process is gone is stale; an old lock of a live studio never is.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError) {
            if (FindInstanceWindow(iName, true)) {
                fError = QStringLiteral("Sendalon already runs on this configuration; its window was asked to come "
                                        "to the front.");
                return icrRunning;
            }
            fError = QStringLiteral("Another start of Sendalon on this configuration is under way (it holds %1); "
                                    "this one stops so that only one studio plays from it.")
                         .arg(InstanceLockFileName(iName));
            return icrStarting;
        }
        fError = QStringLiteral("Cannot create the lock file %1 that keeps a second studio off this configuration "
                                "(check that the temporary folder %2 is writable).")
                     .arg(InstanceLockFileName(iName), QDir::tempPath());
        GuiLogError(fError);
        return icrFailed;
    }
    // A studio that answers without holding the lock (another program version) still owns it.
    if (FindInstanceWindow(iName, true)) {
        fError = QStringLiteral("Sendalon already runs on this configuration; its window was asked to come to the "
                                "front.");
        return icrRunning;
    }
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        // This process holds the lock and nobody answered: the socket file is left from a process
        // that died, and only now may it be taken over.
        if (server->serverError() == QAbstractSocket::AddressInUseError) {
            QLocalServer::removeServer(name);
            server->listen(name);
        }
        if (!server->isListening()) {
            fError = QStringLiteral("Cannot open the local socket %1 through which a second start finds this "
                                    "studio: %2")
                         .arg(name, server->errorString());
            GuiLogError(fError);
            return icrFailed;
        }
    }
    fLock = std::move(lock);
    fServer = std::move(server);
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
    return icrClaimed;
}
