#pragma once
// An outside command-line encoder (lame, oggenc, opusenc, flac, ffmpeg...) run as a child
// process: raw PCM goes to its standard input, the encoded stream comes back on its standard
// output and is handed, block by block, to a callback on a reader thread of the process.
//
// Feeding is either from a PCM tap, by a feeder thread of the process (StartFeeding), or by
// the owner calling Write. Neither ever reaches the mix: the tap's ring is the only link.
#include "classes/system/child_process.h"
#include "classes/system/exception.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TPcmTap;

SENDALON_EXCEPTION(EEncoderStart, Exception);

class TStreamEncoderProcess {
public:
    // Encoded data, in the reader's own buffer (the receiver may edit it in place); returning
    // false ends the stream (the receiver failed).
    using TDataProc = std::function<bool(char* ioData, std::size_t iSize)>;
    // Why the stream ended: ENCODER_ENDED (the process closed its output or died),
    // ENCODER_SINK_FAILED (the data callback refused). Called once, on the reader thread.
    using TEndProc = std::function<void(int iReason)>;
    static constexpr int ENCODER_ENDED = 1;
    static constexpr int ENCODER_SINK_FAILED = 2;
    static constexpr int STOP_GRACE_MS = 1000;
    static constexpr int WRITE_STALL_MS = 10000;

    // Splits the command line at blanks (empty arguments vanish) and starts the program.
    // EEncoderStart "Error starting encoding process "%s": %s", with "%s missing?" when the
    // program is not found.
    TStreamEncoderProcess(const QString& iCommandLine, TDataProc iOnData, TEndProc iOnEnd);
    // Stops the process when it still runs (Stop).
    ~TStreamEncoderProcess();
    TStreamEncoderProcess(const TStreamEncoderProcess&) = delete;
    TStreamEncoderProcess& operator=(const TStreamEncoderProcess&) = delete;

    static QStringList SplitCommandLine(const QString& iCommandLine);

    // A feeder thread moves the tap's PCM into the encoder until Stop or CloseInput.
    void StartFeeding(std::shared_ptr<TPcmTap> iTap);
    // Blocking write to the encoder's input; false once the encoder is gone, is stopped, or
    // took nothing for the stall limit (WRITE_STALL_MS unless set). Not together with a feeder.
    bool Write(const char* iData, std::size_t iSize);
    // No more input: the encoder finishes and closes its output. Waits for the feeder to hand
    // over its last block.
    void CloseInput();
    // Waits until the encoder closed its output and ended; false when iTimeoutMs passed.
    bool WaitFinished(int iTimeoutMs);
    // Ends the stream at once: the feeder and reader give up within a slice, the encoder's
    // process group is told to end and killed after STOP_GRACE_MS; joins the threads. Never
    // calls the end callback once begun. Idempotent.
    void Stop();

    // Before feeding or writing.
    void SetWriteStallLimit(int iMs) noexcept { fWriteStallMs = iMs; }

    // Still producing output. Any thread.
    bool IsActive() const noexcept { return !fEnded.load(std::memory_order_acquire); }
    std::int64_t BytesIn() const noexcept { return fBytesIn.load(std::memory_order_relaxed); }
    std::int64_t BytesOut() const noexcept { return fBytesOut.load(std::memory_order_relaxed); }
    // User and system CPU seconds the process used, read from /proc while it runs, and kept
    // after it ended.
    double CpuSeconds();
    int Pid() const noexcept { return fChild.Pid(); }

private:
    void ReadLoop();
    void FeedLoop(std::shared_ptr<TPcmTap> iTap);
    void CloseInputFd();
    void Reap(int iTimeoutMs);
    // Under fCpuMutex, while the child runs.
    double ReadCpuSeconds();

    TChildProcess fChild;
    // Writes against closing the input.
    std::mutex fInputMutex;
    TDataProc fOnData;
    TEndProc fOnEnd;
    std::thread fReader;
    std::thread fFeeder;
    int fWriteStallMs = WRITE_STALL_MS;
    std::atomic<bool> fStopping{false};   // the feeder ends after its block
    std::atomic<bool> fAbort{false};      // Stop: everything gives up
    std::atomic<bool> fEnded{false};
    std::atomic<std::int64_t> fBytesIn{0};
    std::atomic<std::int64_t> fBytesOut{0};
    // The child's collection against reading its CPU time from another thread.
    std::mutex fCpuMutex;
    double fLastCpu = 0;
};
