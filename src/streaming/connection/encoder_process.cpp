#include "streaming/connection/encoder_process.h"

#include "streaming/connection/pcm_tap.h"

#include <QtCore/QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

// How often a blocked read or write looks whether it should give up.
constexpr int POLL_SLICE_MS = 50;

// Waits up to one slice for iEvents on iFd; false on an error other than an interruption.
bool WaitFd(int iFd, short iEvents)
{
    pollfd waiting{iFd, iEvents, 0};
    const int result = ::poll(&waiting, 1, POLL_SLICE_MS);
    return result >= 0 || errno == EINTR;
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
    const QStringList args = SplitCommandLine(iCommandLine);
    if (args.isEmpty())
        throw EEncoderStart(StartError(iCommandLine, QStringLiteral("empty command line")));
    if (const int error = fChild.Start(args, false); error != 0) {
        const QString reason = error == ENOENT ? QStringLiteral("%1 missing?").arg(args.first())
                                               : QString::fromLocal8Bit(std::strerror(error));
        throw EEncoderStart(StartError(iCommandLine, reason));
    }
    fReader = std::thread([this] { ReadLoop(); });
}

TStreamEncoderProcess::~TStreamEncoderProcess() { Stop(); }

void TStreamEncoderProcess::ReadLoop()
{
    std::vector<char> buffer(16384);
    int reason = ENCODER_ENDED;
    const int output = fChild.Output();
    while (!fAbort.load(std::memory_order_acquire)) {
        const ssize_t got = ::read(output, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN) {
            if (!WaitFd(output, POLLIN))
                break;
            continue;
        }
        if (got <= 0)
            break;
        fBytesOut.fetch_add(got, std::memory_order_relaxed);
        if (fOnData && !fOnData(buffer.data(), std::size_t(got))) {
            reason = ENCODER_SINK_FAILED;
            break;
        }
    }
    // Ended before the report: the connection the report wakes looks at IsActive at once and
    // must see the end, or it would wait a whole connect pause before reconnecting.
    fEnded.store(true, std::memory_order_release);
    if (!fAbort.load(std::memory_order_acquire) && fOnEnd)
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
    auto lastProgress = std::chrono::steady_clock::now();
    while (iSize > 0) {
        const int input = fChild.Input();
        if (input < 0 || fAbort.load(std::memory_order_acquire))
            return false;
        const ssize_t written = ::write(input, iData, iSize);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN) {
            // An encoder that takes nothing for this long hangs: its input is given up.
            if (std::chrono::steady_clock::now() - lastProgress > std::chrono::milliseconds(fWriteStallMs) || !WaitFd(input, POLLOUT))
                return false;
            continue;
        }
        if (written <= 0)
            return false;
        lastProgress = std::chrono::steady_clock::now();
        fBytesIn.fetch_add(written, std::memory_order_relaxed);
        iData += written;
        iSize -= std::size_t(written);
    }
    return true;
}

void TStreamEncoderProcess::CloseInputFd()
{
    std::lock_guard lock(fInputMutex);
    fChild.CloseInput();
}

void TStreamEncoderProcess::CloseInput()
{
    // The feeder hands over the block it holds (bounded by the write's stall limit).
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
    std::lock_guard lock(fCpuMutex);
    if (fChild.Reaped() || !fChild.Started())
        return;
    fLastCpu = ReadCpuSeconds();
    fChild.Reap(iTimeoutMs);
}

void TStreamEncoderProcess::Stop()
{
    // A stream stops at once, whatever each side is doing: the feeder may be stuck on a full
    // input (the encoder blocked on its own output), the reader on a receiver that went away,
    // and the process need not have ended just because its output did. So the flags end both
    // loops within a slice, and the whole process group is told to end; files end gracefully
    // through CloseInput and WaitFinished before they get here.
    fStopping.store(true, std::memory_order_release);
    fAbort.store(true, std::memory_order_release);
    {
        std::lock_guard lock(fCpuMutex);
        fChild.Signal(SIGTERM);
    }
    if (fFeeder.joinable())
        fFeeder.join();
    CloseInputFd();
    if (fReader.joinable())
        fReader.join();
    fChild.CloseOutput();
    Reap(STOP_GRACE_MS);
}

double TStreamEncoderProcess::ReadCpuSeconds()
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(fChild.Pid()));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Fields after the command name in parentheses; utime and stime are the 14th and 15th.
        const int close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 12) {
            const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
            return ticks / double(::sysconf(_SC_CLK_TCK));
        }
    }
    return fLastCpu;
}

double TStreamEncoderProcess::CpuSeconds()
{
    std::lock_guard lock(fCpuMutex);
    if (!fChild.Reaped() && fChild.Started())
        fLastCpu = ReadCpuSeconds();
    return fLastCpu;
}
