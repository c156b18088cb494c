#pragma once
// A pseudo-terminal pair made by socat: Device() is the link a serial port name is pinned to (the
// program's end), the test talks through the other end. socat is spawned, not forked: the
// sanitizer stage allows no fork of a process with threads.
#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

extern char** environ;

class TPtyPair {
public:
    TPtyPair()
    {
        fDevice = fDir.filePath(QStringLiteral("device"));
        const QString peer = fDir.filePath(QStringLiteral("peer"));
        const QByteArray socat = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("socat")));
        if (socat.isEmpty())
            return;
        const QByteArray first = "pty,raw,echo=0,link=" + QFile::encodeName(fDevice);
        const QByteArray second = "pty,raw,echo=0,link=" + QFile::encodeName(peer);
        char* argv[] = {const_cast<char*>(socat.constData()), const_cast<char*>(first.constData()),
                        const_cast<char*>(second.constData()), nullptr};
        if (posix_spawn(&fPid, socat.constData(), nullptr, nullptr, argv, environ) != 0) {
            fPid = -1;
            return;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(QFileInfo::exists(fDevice) && QFileInfo::exists(peer)) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (QFileInfo::exists(fDevice) && QFileInfo::exists(peer))
            fPeer = ::open(QFile::encodeName(peer).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~TPtyPair()
    {
        if (fPeer >= 0)
            ::close(fPeer);
        Stop();
    }
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    static bool Available() { return !QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(); }
    bool IsUp() const { return fPeer >= 0; }
    QString Device() const { return fDevice; }

    // Ends socat: the device end goes away as an unplugged adapter's does.
    void Stop()
    {
        if (fPid > 0) {
            ::kill(fPid, SIGTERM);
            ::waitpid(fPid, nullptr, 0);
            fPid = -1;
        }
    }

    // All of iBytes, written from the test's end.
    void Write(const QByteArray& iBytes)
    {
        qsizetype done = 0;
        while (done < iBytes.size()) {
            const ssize_t n = ::write(fPeer, iBytes.constData() + done, std::size_t(iBytes.size() - done));
            if (n > 0)
                done += n;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The next iCount bytes that arrive at the test's end, fewer when 10 seconds pass first;
    // bytes beyond them are kept for the next read.
    QByteArray Read(qsizetype iCount)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fRead.size() < iCount && std::chrono::steady_clock::now() < until)
            Poll();
        const QByteArray result = fRead.left(iCount);
        fRead.remove(0, result.size());
        return result;
    }

    // What arrives until iEnd has arrived (left out), or with "<no end>" when 10 seconds pass.
    QByteArray ReadUntil(char iEnd)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (const qsizetype at = fRead.indexOf(iEnd); at >= 0) {
                const QByteArray result = fRead.left(at);
                fRead.remove(0, at + 1);
                return result;
            }
            if (std::chrono::steady_clock::now() >= until)
                break;
            Poll();
        }
        const QByteArray result = fRead + "<no end>";
        fRead.clear();
        return result;
    }

    // What arrived beyond the reads so far, after waiting iMs for more.
    QByteArray Surplus(int iMs = 200)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
        while (std::chrono::steady_clock::now() < until)
            Poll();
        return std::exchange(fRead, {});
    }

private:
    void Poll()
    {
        pollfd p{fPeer, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            return;
        char buffer[4096];
        const ssize_t n = ::read(fPeer, buffer, sizeof buffer);
        if (n > 0)
            fRead.append(buffer, n);
    }

    QTemporaryDir fDir;
    QString fDevice;
    pid_t fPid = -1;
    int fPeer = -1;
    QByteArray fRead;
};
