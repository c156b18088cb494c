#pragma once
// The Control API console of the tests (test_dhd_control_api_console.py) in a process of its own:
// lines to its standard input, the lines it prints. SENDALON_CONTROL_API_CONSOLE names the script.
#include "../classes/test_instance.h"  // WaitUntil

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace controlapitest {

// The console in a process of its own, spawned rather than forked (the sanitizer build allows no
// fork of a process with threads): lines to its standard input, the lines it prints.
class TControlAPIConsole {
public:
    explicit TControlAPIConsole(const QStringList& iArguments = {})
    {
        // The system's interpreter, which has the Debian modules (python3-websockets).
        const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
            ? QStringLiteral("/usr/bin/python3")
            : QStandardPaths::findExecutable(QStringLiteral("python3"));
        QList<QByteArray> arguments{QFile::encodeName(python), QByteArray(SENDALON_CONTROL_API_CONSOLE)};
        for (const QString& argument : iArguments)
            arguments << argument.toUtf8();
        std::vector<char*> argv;
        for (QByteArray& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int output[2];
        int input[2];
        if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        if (posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            fPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        ::close(input[0]);
        fOutput = output[0];
        fInput = input[1];
        fPort = WaitForLine(QStringLiteral("READY ")).mid(6).toInt();
    }
    ~TControlAPIConsole()
    {
        if (fInput >= 0)
            ::close(fInput);
        if (fPid > 0) {
            ::kill(fPid, SIGKILL);
            ::waitpid(fPid, nullptr, 0);
        }
        if (fOutput >= 0)
            ::close(fOutput);
    }
    TControlAPIConsole(const TControlAPIConsole&) = delete;
    TControlAPIConsole& operator=(const TControlAPIConsole&) = delete;

    int Port() const { return fPort; }

    // One line to the console ("SEND <text>", "DROP").
    void Command(const QString& iLine)
    {
        const QByteArray bytes = iLine.toUtf8() + '\n';
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fInput, bytes.constData() + done, std::size_t(bytes.size() - done));
            if (n <= 0)
                return;
            done += n;
        }
    }
    void Send(const QString& iJSON) { Command(QStringLiteral("SEND ") + iJSON); }

    // The first line not yet taken that starts with iPrefix; empty after 30 s without one.
    QString WaitForLine(const QString& iPrefix)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            for (qsizetype i = 0; i < fLines.size(); ++i)
                if (fLines[i].startsWith(iPrefix))
                    return fLines.takeAt(i);
            if (std::chrono::steady_clock::now() > deadline)
                return {};
            ReadLines(200);
        }
    }
    // The next iCount messages the remote sent (after "RECV "), in order; fewer after 30 s.
    QStringList Received(int iCount)
    {
        QStringList messages;
        while (messages.size() < iCount) {
            const QString line = WaitForLine(QStringLiteral("RECV "));
            if (line.isEmpty())
                break;
            messages << line.mid(5);
        }
        return messages;
    }
    // The messages the remote sent until every one of iWanted came (at most 30 s), in order.
    QStringList ReceivedUntil(const QStringList& iWanted)
    {
        QStringList messages;
        QStringList missing = iWanted;
        while (!missing.isEmpty()) {
            const QString line = WaitForLine(QStringLiteral("RECV "));
            if (line.isEmpty())
                break;
            messages << line.mid(5);
            missing.removeOne(messages.last());
        }
        return messages;
    }
    // Every line not yet taken, once the console has been quiet for iQuietMs (at most 10 s).
    QStringList Lines(int iQuietMs = 500)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && ReadLines(iQuietMs)) {
        }
        return fLines;
    }
    // Takes every line up to and including the first one equal to iLine; false when none came.
    bool SkipPast(const QString& iLine)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            if (const qsizetype at = fLines.indexOf(iLine); at >= 0) {
                fLines.remove(0, at + 1);
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            ReadLines(200);
        }
    }

private:
    bool ReadLines(int iTimeoutMs)
    {
        pollfd poller{fOutput, POLLIN, 0};
        if (fOutput < 0 || ::poll(&poller, 1, iTimeoutMs) <= 0)
            return false;
        char buffer[8192];
        const ssize_t count = ::read(fOutput, buffer, sizeof(buffer));
        if (count <= 0)
            return false;
        fPending.append(buffer, qsizetype(count));
        for (qsizetype end = fPending.indexOf('\n'); end >= 0; end = fPending.indexOf('\n')) {
            fLines << QString::fromUtf8(fPending.left(end));
            fPending.remove(0, end + 1);
        }
        return true;
    }

    pid_t fPid = -1;
    int fOutput = -1;
    int fInput = -1;
    int fPort = 0;
    QByteArray fPending;
    QStringList fLines;
};

}  // namespace controlapitest
