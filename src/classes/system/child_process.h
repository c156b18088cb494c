#pragma once
// A program run as a child process with pipes to its standard input and output (and its
// standard error when asked; else that goes to /dev/null). Our ends of the pipes are
// non-blocking, so that the owner decides how long it waits. The child leads a process group
// of its own: a terminal's signals reach it only through us, and ending it ends whatever
// helpers it started.
//
// Writes to a pipe whose reader has gone fail with EPIPE instead of ending the program; the
// child itself starts with the default SIGPIPE.
#include <QtCore/QStringList>

#include <sys/types.h>

class TChildProcess {
public:
    TChildProcess() = default;
    // Kills the process group when the child still runs, waits for it, closes the pipes.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts iArguments[0] (looked up in PATH) with the rest as arguments. 0, or the error
    // number (ENOENT: the program is missing).
    int Start(const QStringList& iArguments, bool iCaptureErrors);

    pid_t Pid() const noexcept { return fPid; }
    bool Started() const noexcept { return fPid > 0; }
    bool Reaped() const noexcept { return fReaped; }
    // Our ends; -1 once closed.
    int Input() const noexcept { return fInput; }
    int Output() const noexcept { return fOutput; }
    int Error() const noexcept { return fError; }
    void CloseInput();
    void CloseOutput();
    void CloseError();

    // iSignal to the whole process group, while the child has not been waited for.
    void Signal(int iSignal);
    // Collects the child when it has ended; true then (or when it was collected before), with
    // its wait status in oStatus.
    bool TryReap(int* oStatus = nullptr);
    // Waits up to iTimeoutMs for the child to end; then kills the group and collects it. The
    // wait status, or -1 when there was no child to wait for.
    int Reap(int iTimeoutMs);

private:
    pid_t fPid = -1;
    bool fReaped = false;
    int fStatus = -1;
    int fInput = -1;
    int fOutput = -1;
    int fError = -1;
};
