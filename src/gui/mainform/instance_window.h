#pragma once
// One running window per configuration: the name every process of one root folder computes
// alike, and the local socket under that name through which a second start finds the first and
// asks it to come to the front. Used by the playout studio and the configuration program alike.
#include <QtCore/QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

// The root folder as the file system knows it: absolute, symbolic links resolved, letter case
// kept (two folders that differ only in case are two configurations here), no trailing "/".
// A folder that does not exist yet is only made absolute and cleaned.
QString InstanceRootIdentity(const QString& iRootFolder);

// Any integer the processes of one installation on one machine share: the user's id, since the
// local sockets are per user anyway.
int InstallationNumber();

// "Sendalon <installation> <MD5 of the root identity as 32 lower-case hex digits>".
QString InstanceWindowClassName(const QString& iRootFolder, int iInstallationNumber = InstallationNumber());

// What a start finds when it claims its configuration.
enum TInstanceClaimResult {
    // This process owns the configuration now and listens for later starts.
    icrClaimed,
    // A studio of this configuration runs and answered; it was asked to come to the front.
    icrRunning,
    // Another start of this configuration holds it but does not answer yet (two starts racing).
    icrStarting,
    // The claim could not be made (the runtime folder or the socket): nothing can tell later
    // starts that this one runs, so it must not run.
    icrFailed
};

// The claim of a running window on its configuration: a lock file held while it lives (so two
// starts racing can never both win, and a process that died leaves nothing that blocks the next
// one) and the socket under that name through which a later start asks it to the front. GUI
// thread (the socket lives on the thread's event loop).
class TInstanceWindowServer {
public:
    // iRaise runs on the GUI thread when a later start asks to come to the front.
    explicit TInstanceWindowServer(std::function<void()> iRaise = {});
    ~TInstanceWindowServer();
    TInstanceWindowServer(const TInstanceWindowServer&) = delete;
    TInstanceWindowServer& operator=(const TInstanceWindowServer&) = delete;

    void SetRaise(std::function<void()> iRaise) { fRaise = std::move(iRaise); }
    // Claims iName: takes its lock, then listens on its socket. A socket file left behind is
    // removed only while this process holds the lock and nobody answers on it.
    TInstanceClaimResult Claim(const QString& iName);
    // Why the last claim did not succeed, in the operator's words (empty after a success).
    QString ErrorText() const { return fError; }
    // Claim(iName) == icrClaimed.
    bool Listen(const QString& iName);
    QString Name() const;
    // Whether this object holds a claim.
    bool Claimed() const { return bool(fServer); }

private:
    std::function<void()> fRaise;
    std::unique_ptr<QLockFile> fLock;
    std::unique_ptr<QLocalServer> fServer;
    QString fError;
};

// Where the claim of iName keeps its lock file (beside the socket).
QString InstanceLockFileName(const QString& iName);

// Whether a window listens under iName; with iRaise it is asked to come to the front.
bool FindInstanceWindow(const QString& iName, bool iRaise);
