#pragma once
// Child processes of a test started without Qt's process start (the thread checker loses track of
// the test thread's locks after it): the child only runs exec after the spawn. A test binary that
// uses these beside threads of its own also sets die_after_fork=0 in its thread checker options.
#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace childprocess {

// Starts iArgs[0] (looked up in PATH) with iArgs, its output and errors appended to iLog, its input
// /dev/null, with iExtraEnv ("NAME=value") added to this process's environment; -1 when it did not
// start.
inline pid_t Spawn(const QStringList& iArgs, const QString& iLog, const QStringList& iExtraEnv = {})
{
    std::vector<QByteArray> strings;
    for (const QString& arg : iArgs)
        strings.push_back(arg.toLocal8Bit());
    std::vector<QByteArray> environment;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    for (const QString& e : iExtraEnv)
        environment.push_back(e.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (QByteArray& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (QByteArray& s : environment)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    const QByteArray logName = QFile::encodeName(iLog);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logName.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

// Waits up to iSeconds for the child; kills it when it does not end.
inline void Reap(pid_t iPid, int iSeconds)
{
    if (iPid <= 0)
        return;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
    while (::waitpid(iPid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(iPid, SIGKILL);
            ::waitpid(iPid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The whole of a file a child writes; empty when it is not there (yet).
inline QByteArray ReadAll(const QString& iFile)
{
    QFile file(iFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace childprocess
