#pragma once
// Keeps the program's network sync off the machine's network in the tests. Its datagrams go to
// the limited broadcast address 255.255.255.255, and such a broadcast from the machine's own
// network namespace leaves the machine on every interface with a route: a test instance could
// send a real studio's instances off air. Only the network sync tests run it with UDP on, and
// only inside network namespaces of their own; every other test instance leaves the module out
// or keeps its UDP off (netsync_instance_guard.h), and the studio runs of the tests keep it off
// in their configuration and check that their program listens on no network sync port (here).
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace netsynctest {

// The target of a link under /proc as it stands ("net:[4026531840]", "socket:[123]"); empty
// when it cannot be read.
inline QString ProcLink(const QString& iPath)
{
    char buffer[256];
    const ssize_t size = ::readlink(QFile::encodeName(iPath).constData(), buffer, sizeof(buffer) - 1);
    return size > 0 ? QString::fromLatin1(buffer, size) : QString();
}

enum class TNetworkSyncUse {
    nsuLeftOut,              // not registered: the instance has no network sync module
    nsuUDPOff,               // made, its configuration keeps UDP off
    nsuUDPOnInOwnNamespace,  // made with UDP on, in a network namespace of the tests' own
};

inline const QString kNetworkSyncModuleClass = QStringLiteral("TNetworkSyncModule");
// The program's network sync port unless configured otherwise.
inline constexpr int kNetworkSyncPort = 9393;

// The configuration part ("NetworkSync.ini") that keeps UDP off.
inline constexpr const char* kUDPOffConfig = "[UDP]\nEnabled=off\n";

// The module list to leave out for iUse.
inline QStringList LeaveOutFor(TNetworkSyncUse iUse, QStringList iLeaveOut)
{
    if (iUse == TNetworkSyncUse::nsuLeftOut && !iLeaveOut.contains(kNetworkSyncModuleClass))
        iLeaveOut << kNetworkSyncModuleClass;
    return iLeaveOut;
}

// The network namespaces of the network sync tests are named with this prefix (made by
// "ip netns add", so listed under /run/netns).
inline const QString kTestNamespacePrefix = QStringLiteral("sendalon-sync-");

// Whether this process runs in a network namespace made by the network sync tests: one named
// with their prefix under /run/netns that is the process's own.
inline bool InOwnNetworkNamespace()
{
    struct stat own {};
    if (::stat("/proc/self/ns/net", &own) != 0)
        return false;
    const QDir named(QStringLiteral("/run/netns"));
    for (const QString& name : named.entryList({kTestNamespacePrefix + u'*'}, QDir::Files | QDir::System)) {
        struct stat entry {};
        if (::stat(QFile::encodeName(named.filePath(name)).constData(), &entry) == 0 && entry.st_ino == own.st_ino &&
            entry.st_dev == own.st_dev)
            return true;
    }
    return false;
}

// The socket inodes of the UDP sockets bound to iPort in the process's network namespace.
inline QSet<QString> UDPSocketInodes(qint64 iPid, int iPort)
{
    QSet<QString> inodes;
    const QString portHex = QStringLiteral(":%1").arg(iPort, 4, 16, QLatin1Char('0')).toUpper();
    for (const char* table : {"udp", "udp6"}) {
        QFile file(QStringLiteral("/proc/%1/net/%2").arg(iPid).arg(QString::fromLatin1(table)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QStringList fields = QString::fromLatin1(lines.at(i)).simplified().split(u' ');
            // sl local_address rem_address st tx:rx tr:tm retrnsmt uid timeout inode ...
            if (fields.size() > 9 && fields.at(1).toUpper().endsWith(portHex))
                inodes << fields.at(9);
        }
    }
    return inodes;
}

// Whether the process holds a UDP socket bound to iPort: the studio runs of the tests check
// that their program, whose configuration keeps UDP off, listens on no network sync port.
inline bool ProcessHoldsUDPPort(qint64 iPid, int iPort = kNetworkSyncPort)
{
    const QSet<QString> inodes = UDPSocketInodes(iPid, iPort);
    if (inodes.isEmpty())
        return false;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(iPid));
    for (const QString& name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = ProcLink(fds.filePath(name));
        if (target.startsWith(QStringLiteral("socket:[")) && inodes.contains(target.mid(8).chopped(1)))
            return true;
    }
    return false;
}

}  // namespace netsynctest
