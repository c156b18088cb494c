/*
 * Runs a command-line encoder as a child process, feeds it through one pipe and collects its
 * output and error text through two others; separately, it turns float frames into WAV bytes.
 * Start comes first, then any number of Write calls, then Finish, which closes the input and waits
 * for the end. Write and Finish both rely on Pump, which passes output to the callback and keeps
 * the tail of the error text, so a full pipe does not stall the encoder. Trouble in either goes to
 * Fail, which kills the child and throws with that text.
 */
#include "processing/encoder/file_encoder_process.h"

#include "classes/system/child_process.h"
#include "classes/system/exception.h"

#include <QtCore/QtEndian>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Bytes of error text kept. Older text is dropped first, since the reason for a failure tends to
// come last.
constexpr int kErrorKeep = 8192;

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as a wait without end. Fractions are cut off,
// so a deadline 0.9 ms away already counts as passed.
int RemainingMs(Clock::time_point iDeadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(iDeadline - Clock::now()).count();
    return int(std::max<std::int64_t>(left, 0));
}

}  // namespace

TEncoderProcess::TEncoderProcess() = default;

TEncoderProcess::~TEncoderProcess()
{
    if (Running())
        Kill();
}

int TEncoderProcess::In() const { return fChild ? fChild->Input() : -1; }
int TEncoderProcess::Out() const { return fChild ? fChild->Output() : -1; }
int TEncoderProcess::Err() const { return fChild ? fChild->Error() : -1; }

bool TEncoderProcess::Start(const QStringList& iArguments, TOutput iOutput)
{
    fOutput = std::move(iOutput);
    // value(0) gives an empty string for an empty list, where an index would be out of range.
    fProgram = iArguments.value(0);
    fErrorNumber = 0;
    fChild = std::make_unique<TChildProcess>();
    fErrorNumber = fChild->Start(iArguments, true);
    // Dropping the child makes Running() false again, while fErrorNumber stays for the caller to
    // read.
    if (fErrorNumber != 0) {
        fChild.reset();
        return false;
    }
    return true;
}

QString TEncoderProcess::ErrorText() const { return QString::fromLocal8Bit(fErrorText).trimmed(); }

// One round of poll over the pipes still open. The fds array is packed without gaps, so the index
// variables remember which slot belongs to which pipe, with -1 for a pipe not polled. The input is
// added on request alone: an idle pipe is nearly always writable and would end each wait at once.
bool TEncoderProcess::Pump(int iTimeoutMs, bool iWantWrite, bool* oWritable)
{
    pollfd fds[3];
    int count = 0;
    int outIndex = -1, errIndex = -1, inIndex = -1;
    if (Out() >= 0) {
        outIndex = count;
        fds[count++] = {Out(), POLLIN, 0};
    }
    if (Err() >= 0) {
        errIndex = count;
        fds[count++] = {Err(), POLLIN, 0};
    }
    if (iWantWrite && In() >= 0) {
        inIndex = count;
        fds[count++] = {In(), POLLOUT, 0};
    }
    if (oWritable)
        *oWritable = false;
    if (count == 0)
        return false;
    int ready = ::poll(fds, nfds_t(count), iTimeoutMs);
    // A signal cut the wait short and revents says nothing; true makes the caller come round
    // again.
    if (ready < 0 && errno == EINTR)
        return true;
    char buffer[65536];
    // Reads until the pipe is empty, which needs non-blocking descriptors: on a blocking one the
    // last read would wait. End of file or a real error closes our end, and that is how Out() and
    // Err() become -1 and the callers' loops end. EAGAIN and EINTR leave it open for the next
    // round.
    auto drain = [&](bool iIsError) {
        const int fd = iIsError ? Err() : Out();
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n > 0) {
                if (iIsError) {
                    fErrorText.append(buffer, int(n));
                    if (fErrorText.size() > kErrorKeep)
                        fErrorText = fErrorText.right(kErrorKeep);
                } else if (fOutput) {
                    fOutput(buffer, int(n));
                }
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                if (iIsError)
                    fChild->CloseError();
                else
                    fChild->CloseOutput();
            }
            return;
        }
    };
    // POLLHUP can come without POLLIN when the child has closed its end; the read then returns 0
    // and closes ours.
    if (outIndex >= 0 && (fds[outIndex].revents & (POLLIN | POLLHUP | POLLERR)))
        drain(false);
    if (errIndex >= 0 && (fds[errIndex].revents & (POLLIN | POLLHUP | POLLERR)))
        drain(true);
    // An error or hang-up counts as writable too, so that Write tries again and gets the actual
    // errno.
    if (inIndex >= 0 && oWritable)
        *oWritable = (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
    return Out() >= 0 || Err() >= 0;
}

// With a grace period the input is closed and the pipes are read until both end or the time is up;
// without one the child is killed directly. The error text is taken after Kill, because Kill still
// collects what is left in the pipe.
void TEncoderProcess::Fail(const QString& iWhat, int iGraceMs)
{
    if (iGraceMs > 0 && Running()) {
        // An encoder that gave up usually says why on its way out: let it, within the bound.
        fChild->CloseInput();
        const auto deadline = Clock::now() + std::chrono::milliseconds(iGraceMs);
        while ((Out() >= 0 || Err() >= 0) && RemainingMs(deadline) > 0)
            Pump(std::min(RemainingMs(deadline), 100), false, nullptr);
    }
    Kill();
    const QString errors = ErrorText();
    throw Exception(errors.isEmpty() ? QStringLiteral("%1: %2").arg(fProgram, iWhat)
                                     : QStringLiteral("%1: %2: %3").arg(fProgram, iWhat, errors));
}

void TEncoderProcess::Write(const void* iData, std::int64_t iLength, int iTimeoutMs)
{
    const char* data = static_cast<const char*>(iData);
    std::int64_t done = 0;
    // The timeout measures standstill, not the whole transfer: each accepted piece renews the
    // deadline. With 5000 ms, a long write may take minutes as long as no single gap reaches 5 s.
    auto deadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (done < iLength) {
        if (In() < 0)
            Fail(QStringLiteral("the encoder closed its input"));
        const ssize_t n = ::write(In(), data + done, std::size_t(std::min<std::int64_t>(iLength - done, 1 << 20)));
        if (n > 0) {
            done += n;
            deadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
            continue;
        }
        // The reading end is gone, so the encoder is probably exiting; the grace period lets its
        // error text arrive.
        if (n < 0 && errno == EPIPE)
            Fail(QStringLiteral("the encoder ended before its input did"), iTimeoutMs);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            Fail(QString::fromLocal8Bit(std::strerror(errno)));
        const int left = RemainingMs(deadline);
        if (left == 0)
            Fail(QStringLiteral("the encoder took no input for %1 ms").arg(iTimeoutMs));
        bool writable = false;
        // Waits at most 200 ms at a time, so that a dead child is noticed well before a long
        // timeout runs out.
        Pump(std::min(left, 200), true, &writable);
        // A child that died leaves the pipe unwritable for good: notice it.
        int status = 0;
        if (!writable && fChild->TryReap(&status)) {
            // The child is gone but its last output may still sit in the pipes; it is read before
            // the error is put together.
            while (Pump(50, false, nullptr)) { }
            Fail(WIFSIGNALED(status) ? QStringLiteral("the encoder was ended by signal %1").arg(WTERMSIG(status))
                                     : QStringLiteral("the encoder ended with status %1").arg(WEXITSTATUS(status)));
        }
    }
    // Keep the output flowing, so a full output pipe never stops the encoder.
    Pump(0, false, nullptr);
}

void TEncoderProcess::Finish(int iTimeoutMs)
{
    if (!fChild)
        return;
    // End of file on its input tells the encoder to finish. The pipes are read to their end before
    // the child is collected, as it may block on a full pipe and never exit.
    fChild->CloseInput();
    const auto deadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (Out() >= 0 || Err() >= 0) {
        const int left = RemainingMs(deadline);
        if (left == 0)
            Fail(QStringLiteral("the encoder did not end within %1 ms").arg(iTimeoutMs));
        Pump(std::min(left, 200), false, nullptr);
    }
    int status = 0;
    // Closed pipes do not mean the process has ended, so it is polled every 2 ms against the same
    // deadline.
    while (!fChild->TryReap(&status)) {
        if (RemainingMs(deadline) == 0)
            Fail(QStringLiteral("the encoder did not end within %1 ms").arg(iTimeoutMs));
        ::usleep(2000);
    }
    // Released before the status is judged: Fail then finds no child to kill, and fErrorText, a
    // member here, is still there to quote.
    fChild.reset();
    if (status == -1)
        return;  // collected elsewhere: nothing to tell
    if (WIFSIGNALED(status))
        Fail(QStringLiteral("the encoder was ended by signal %1").arg(WTERMSIG(status)));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        Fail(QStringLiteral("the encoder ended with status %1").arg(WEXITSTATUS(status)));
}

void TEncoderProcess::Kill()
{
    // Without a child this does nothing, so Fail and the destructor can call it in any state. The
    // final Pump calls may still invoke the output callback, even during destruction; what the
    // callback refers to has to live that long.
    if (!fChild)
        return;
    if (!fChild->Reaped()) {
        fChild->Signal(SIGKILL);
        fChild->Reap(0);
    }
    // Whatever it still wrote to its error output explains why.
    while (Err() >= 0 && Pump(0, false, nullptr)) { }
    fChild.reset();
}

// ---------------------------------------------------------------------------------------------
// TWavWriter

TWavWriter::TWavWriter(int iRate, int iChannels, bool iFloat, bool iRF64)
    : fRate(iRate), fChannels(iChannels), fFloat(iFloat), fRF64(iRF64)
{ }

// The length depends on fRF64 alone, 44 bytes for RIFF and 80 for RF64, so a header with the final
// sizes can overwrite the first one in place.
QByteArray TWavWriter::Header(std::int64_t iDataBytes) const
{
    QByteArray header;
    auto u16 = [&](std::uint16_t v) {
        char b[2];
        qToLittleEndian(v, b);
        header.append(b, 2);
    };
    auto u32 = [&](std::uint32_t v) {
        char b[4];
        qToLittleEndian(v, b);
        header.append(b, 4);
    };
    auto u64 = [&](std::uint64_t v) {
        char b[8];
        qToLittleEndian(v, b);
        header.append(b, 8);
    };
    // Any negative length means unknown; 0 is a known, empty length.
    const bool known = iDataBytes >= 0;
    const std::uint64_t data = known ? std::uint64_t(iDataBytes) : 0;
    const std::uint32_t fmtSize = 16;
    if (fRF64) {
        // RF64: the sizes live in the ds64 chunk; the 32-bit fields say so with -1.
        const std::uint64_t riff = 4 + (8 + 28) + (8 + fmtSize) + 8 + data;
        header.append("RF64", 4);
        u32(0xFFFFFFFFu);
        header.append("WAVE", 4);
        header.append("ds64", 4);
        // 28 bytes follow: three 64-bit values (RIFF size, data size, frame count) and a 32-bit
        // table length, here 0.
        u32(28);
        u64(known ? riff : 0);
        u64(data);
        u64(known ? data / std::uint64_t(BytesPerFrame()) : 0);
        u32(0);
    } else {
        // Counts what follows the size field: 1000 bytes of samples give 4 + 24 + 8 + 1000 = 1036.
        const std::uint64_t riff = 4 + (8 + fmtSize) + 8 + data;
        header.append("RIFF", 4);
        u32(known && riff <= 0xFFFFFFFFu ? std::uint32_t(riff) : 0xFFFFFFFFu);
        header.append("WAVE", 4);
    }
    header.append("fmt ", 4);
    u32(fmtSize);
    u16(fFloat ? 3 : 1);
    u16(std::uint16_t(fChannels));
    u32(std::uint32_t(fRate));
    // Bytes per second: 44100 Hz in 16-bit stereo is 44100 * 4 = 176400.
    u32(std::uint32_t(fRate * BytesPerFrame()));
    u16(std::uint16_t(BytesPerFrame()));
    u16(fFloat ? 32 : 16);
    header.append("data", 4);
    u32(fRF64 || !known || data > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(data));
    return header;
}

QByteArray TWavWriter::Samples(const float* iData, std::int64_t iFrames) const
{
    const std::int64_t samples = iFrames * fChannels;
    QByteArray out;
    if (fFloat) {
        out.resize(qsizetype(samples * 4));
        for (std::int64_t i = 0; i < samples; ++i)
            qToLittleEndian(iData[i], out.data() + i * 4);
        return out;
    }
    out.resize(qsizetype(samples * 2));
    for (std::int64_t i = 0; i < samples; ++i) {
        // Clamped first, since a sample beyond full scale would not fit 16 bits. 1.0 becomes
        // 32767, -1.0 becomes -32767 and 0.5 becomes 16384. The float format above keeps such
        // peaks as they are.
        const float s = std::clamp(iData[i], -1.0f, 1.0f);
        qToLittleEndian(std::int16_t(std::lrint(s * 32767.0f)), out.data() + i * 2);
    }
    return out;
}
