/*
 * Runs a program with its standard streams on pipes and collects its wait status. Start spawns the
 * child in a process group of its own and keeps the parent's pipe ends, set non-blocking. TryReap
 * and Reap record the outcome in fStatus and set fReaped, which stops further waiting and
 * signalling. The destructor kills and collects a child not yet reaped, then closes the pipes.
 */
#include "classes/system/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// Resetting to -1 makes a repeated close harmless; otherwise it could hit a number reused for
// another file.
void CloseFd(int& ioFd)
{
    if (ioFd >= 0) {
        ::close(ioFd);
        ioFd = -1;
    }
}

}  // namespace

TChildProcess::~TChildProcess()
{
    if (Started() && !fReaped) {
        Signal(SIGKILL);
        Reap(0);
    }
    CloseInput();
    CloseOutput();
    CloseError();
}

int TChildProcess::Start(const QStringList& iArguments, bool iCaptureErrors)
{
    // Process-wide: writing to a child that has closed its input then fails with EPIPE instead of
    // killing this process.
    static std::once_flag sigPipe;
    std::call_once(sigPipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    if (iArguments.isEmpty() || iArguments.first().isEmpty())
        return ENOENT;
    std::vector<QByteArray> storage;
    for (const QString& argument : iArguments)
        storage.push_back(argument.toLocal8Bit());
    // These pointers refer to the bytes in storage, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    const auto closeAll = [&] {
        for (auto& pair : pipes)
            for (int& fd : pair)
                CloseFd(fd);
    };
    // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
    // input open and never see it end. The dup2 copies lack the flag.
    for (int index = 0; index < (iCaptureErrors ? 3 : 2); ++index)
        if (::pipe2(pipes[index], O_CLOEXEC) != 0) {
            const int error = errno;
            closeAll();
            return error;
        }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[0][0], 0);
    posix_spawn_file_actions_adddup2(&actions, pipes[1][1], 1);
    if (iCaptureErrors)
        posix_spawn_file_actions_adddup2(&actions, pipes[2][1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // We ignore SIGPIPE; the child gets the default back, as a program run from a shell has it.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group numbered like the child's pid, which lets Signal reach its
    // descendants through -fPid.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int result = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While the parent held the child's write ends, reading the output would never reach end of
    // file.
    CloseFd(pipes[0][0]);
    CloseFd(pipes[1][1]);
    CloseFd(pipes[2][1]);
    if (result != 0) {
        closeAll();
        return result;
    }
    fPid = pid;
    fReaped = false;
    fInput = std::exchange(pipes[0][1], -1);
    fOutput = std::exchange(pipes[1][0], -1);
    fError = std::exchange(pipes[2][0], -1);
    // Each end of a pipe is an open file of its own: the child's ends stay blocking.
    for (int fd : {fInput, fOutput, fError})
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return 0;
}

void TChildProcess::CloseInput() { CloseFd(fInput); }
void TChildProcess::CloseOutput() { CloseFd(fOutput); }
void TChildProcess::CloseError() { CloseFd(fError); }

void TChildProcess::Signal(int iSignal)
{
    // Once reaped, the pid may belong to another process, so nothing is sent.
    if (Started() && !fReaped)
        ::kill(-fPid, iSignal);
}

bool TChildProcess::TryReap(int* oStatus)
{
    if (!Started())
        return false;
    if (!fReaped) {
        int status = 0;
        // Returns 0 while the child still runs, which leaves fReaped false.
        const pid_t done = ::waitpid(fPid, &status, WNOHANG);
        if (done == fPid) {
            fReaped = true;
            fStatus = status;
        } else if (done < 0 && errno == ECHILD) {
            // Collected elsewhere (a handler that reaps every child): nothing is left to wait for.
            fReaped = true;
        }
    }
    if (fReaped && oStatus)
        *oStatus = fStatus;
    return fReaped;
}

int TChildProcess::Reap(int iTimeoutMs)
{
    if (!Started())
        return -1;
    // A timeout of 0 still checks once before killing; 50 polls every 2 ms for about 50 ms, then
    // kills the group and blocks until the child is collected.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!TryReap()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            Signal(SIGKILL);
            int status = 0;
            pid_t done;
            while ((done = ::waitpid(fPid, &status, 0)) < 0 && errno == EINTR) {
            }
            fReaped = true;
            fStatus = done == fPid ? status : -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return fStatus;
}
