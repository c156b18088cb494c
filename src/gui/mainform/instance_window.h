#pragma once
// One running window per configuration: the name every process of one root folder computes
// alike, and the local socket under that name through which a second start finds the first and
// asks it to come to the front. Used by the playout studio and the configuration program alike.
#include <QtCore/QString>

#include <functional>
#include <memory>

class QLocalServer;

// The root folder as the file system knows it: absolute, symbolic links resolved, letter case
// kept (two folders that differ only in case are two configurations here), no trailing "/".
// A folder that does not exist yet is only made absolute and cleaned.
QString InstanceRootIdentity(const QString& iRootFolder);

// Any integer the processes of one installation on one machine share: the user's id, since the
// local sockets are per user anyway.
int InstallationNumber();

// "Sendalon <installation> <MD5 of the root identity as 32 lower-case hex digits>".
QString InstanceWindowClassName(const QString& iRootFolder, int iInstallationNumber = InstallationNumber());

// The socket of a running window. GUI thread (it lives on the thread's event loop).
class TInstanceWindowServer {
public:
    // iRaise runs on the GUI thread when a second start asks to come to the front.
    explicit TInstanceWindowServer(std::function<void()> iRaise);
    ~TInstanceWindowServer();
    TInstanceWindowServer(const TInstanceWindowServer&) = delete;
    TInstanceWindowServer& operator=(const TInstanceWindowServer&) = delete;

    // Listens under iName; false when another process answers there already (that one was asked
    // to come to the front) or the socket cannot be made (logged).
    bool Listen(const QString& iName);
    QString Name() const;

private:
    std::function<void()> fRaise;
    std::unique_ptr<QLocalServer> fServer;
};

// Whether a window listens under iName; with iRaise it is asked to come to the front.
bool FindInstanceWindow(const QString& iName, bool iRaise);
