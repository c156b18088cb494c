#include "streaming/connection/encoder_process.h"

#include "streaming/connection/pcm_tap.h"

#include <QtCore/QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// A reader that went away must end the write with an error, never the whole program.
void IgnoreSigPipe()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

QString StartError(const QString& iCommandLine, const QString& iReason)
{
    return QStringLiteral("Error starting encoding process \"%1\": %2").arg(iCommandLine, iReason);
}

}  // namespace

QStringList TStreamEncoderProcess::SplitCommandLine(const QString& iCommandLine)
{
    return iCommandLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TStreamEncoderProcess::TStreamEncoderProcess(const QString& iCommandLine, TDataProc iOnData, TEndProc iOnEnd)
    : fOnData(std::move(iOnData)), fOnEnd(std::move(iOnEnd))
{
    IgnoreSigPipe();
    const QStringList args = SplitCommandLine(iCommandLine);
    if (args.isEmpty())
        throw EEncoderStart(StartError(iCommandLine, QStringLiteral("empty command line")));
    std::vector<QByteArray> storage;
    for (const QString& arg : args)
        storage.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        throw EEncoderStart(StartError(iCommandLine, QString::fromLocal8Bit(std::strerror(errno))));
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw EEncoderStart(StartError(iCommandLine, QString::fromLocal8Bit(std::strerror(errno))));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child starts in a group of its own, so a terminal's signals reach it only through us.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    if (result != 0) {
        ::close(in[1]);
        ::close(out[0]);
        const QString reason = result == ENOENT ? QStringLiteral("%1 missing?").arg(args.first())
                                                : QString::fromLocal8Bit(std::strerror(result));
        throw EEncoderStart(StartError(iCommandLine, reason));
    }
    fPid = pid;
    fInput = in[1];
    fOutput = out[0];
    fReader = std::thread([this] { ReadLoop(); });
}

TStreamEncoderProcess::~TStreamEncoderProcess() { Stop(); }

void TStreamEncoderProcess::ReadLoop()
{
    std::vector<char> buffer(16384);
    int reason = ENCODER_ENDED;
    for (;;) {
        const ssize_t got = ::read(fOutput, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        fBytesOut.fetch_add(got, std::memory_order_relaxed);
        if (fOnData && !fOnData(buffer.data(), std::size_t(got))) {
            reason = ENCODER_SINK_FAILED;
            break;
        }
    }
    fEnded.store(true, std::memory_order_release);
    if (!fStopping.load(std::memory_order_acquire) && fOnEnd)
        fOnEnd(reason);
}

void TStreamEncoderProcess::StartFeeding(std::shared_ptr<TPcmTap> iTap)
{
    fFeeder = std::thread([this, tap = std::move(iTap)] { FeedLoop(tap); });
}

void TStreamEncoderProcess::FeedLoop(std::shared_ptr<TPcmTap> iTap)
{
    std::vector<char> buffer(65536);
    while (!fStopping.load(std::memory_order_acquire) && !fEnded.load(std::memory_order_acquire)) {
        const std::size_t got = iTap->Read(buffer.data(), buffer.size(), std::chrono::milliseconds(50));
        if (got > 0 && !Write(buffer.data(), got))
            break;
    }
}

bool TStreamEncoderProcess::Write(const char* iData, std::size_t iSize)
{
    std::lock_guard lock(fInputMutex);
    while (iSize > 0) {
        if (fInput < 0)
            return false;
        const ssize_t written = ::write(fInput, iData, iSize);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        fBytesIn.fetch_add(written, std::memory_order_relaxed);
        iData += written;
        iSize -= std::size_t(written);
    }
    return true;
}

void TStreamEncoderProcess::CloseInputFd()
{
    std::lock_guard lock(fInputMutex);
    if (fInput >= 0) {
        ::close(fInput);
        fInput = -1;
    }
}

void TStreamEncoderProcess::CloseInput()
{
    fStopping.store(true, std::memory_order_release);
    if (fFeeder.joinable())
        fFeeder.join();
    fStopping.store(false, std::memory_order_release);
    CloseInputFd();
}

bool TStreamEncoderProcess::WaitFinished(int iTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (IsActive()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fReader.joinable())
        fReader.join();
    Reap(iTimeoutMs);
    return true;
}

void TStreamEncoderProcess::Reap(int iTimeoutMs)
{
    if (fReaped || fPid <= 0)
        return;
    CpuSeconds();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(fPid, &status, WNOHANG);
        if (done == fPid || (done < 0 && errno != EINTR)) {
            fReaped = true;
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(fPid, SIGKILL);
            ::waitpid(fPid, &status, 0);
            fReaped = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TStreamEncoderProcess::Stop()
{
    fStopping.store(true, std::memory_order_release);
    // A stream stops at once: the encoder is ended first, so that neither the feeder (blocked on
    // a full input) nor the reader waits for the other. Files end gracefully through
    // CloseInput and WaitFinished before they get here.
    if (fPid > 0 && !fReaped && IsActive())
        ::kill(fPid, SIGTERM);
    if (fFeeder.joinable())
        fFeeder.join();
    CloseInputFd();
    if (fReader.joinable())
        fReader.join();
    if (fOutput >= 0) {
        ::close(fOutput);
        fOutput = -1;
    }
    Reap(1000);
}

double TStreamEncoderProcess::CpuSeconds()
{
    std::lock_guard lock(fCpuMutex);
    if (fReaped || fPid <= 0)
        return fLastCpu;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(fPid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Fields after the command name in parentheses; utime and stime are the 14th and 15th.
        const int close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 12) {
            const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
            fLastCpu = ticks / double(::sysconf(_SC_CLK_TCK));
        }
    }
    return fLastCpu;
}
