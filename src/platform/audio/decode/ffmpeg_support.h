#pragma once
// Small pieces shared by the FFmpeg-based decoding units: owning pointers for FFmpeg objects,
// error texts, and the interrupt state that makes blocking FFmpeg I/O abortable and timed.
// Internal to the decoding units; the engine sees only decoder.h and decoder_factory.h.
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVIOContext;
struct AVDictionary;
struct SwrContext;

namespace sendalon::audio::ffmpeg {

struct FormatContextDeleter { void operator()(AVFormatContext* iContext) const noexcept; };
struct CodecContextDeleter { void operator()(AVCodecContext* iContext) const noexcept; };
struct PacketDeleter { void operator()(AVPacket* iPacket) const noexcept; };
struct FrameDeleter { void operator()(AVFrame* iFrame) const noexcept; };
// Closes an AVIOContext opened with avio_open2.
struct IoContextCloser { void operator()(AVIOContext* iContext) const noexcept; };
struct DictionaryDeleter { void operator()(AVDictionary* iDictionary) const noexcept; };
struct ResamplerDeleter { void operator()(SwrContext* iContext) const noexcept; };

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextCloser>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;

PacketPtr NewPacket();
FramePtr NewFrame();

// The text of an FFmpeg error code, with the last error FFmpeg logged on this thread when it
// adds something ("Invalid data found when processing input: Header missing").
QString ErrorText(int iError);
// Forgets the error FFmpeg logged last on this thread; call before an operation whose failure
// is to be explained by ErrorText.
void ClearLoggedError();

// Routes FFmpeg's log through our handler once per process: errors are remembered per thread
// for ErrorText and written to standard error; chatter below the error level is dropped.
void InstallLogHandler();

// What an FFmpeg interrupt callback reads: an abort that any thread may raise, and a deadline
// for the blocking call in progress. One per decoder.
class InterruptState {
public:
    // Any thread. Sticky: every blocking call from now on returns at once.
    void abort() noexcept { fAborted.store(true, std::memory_order_release); }
    bool aborted() const noexcept { return fAborted.load(std::memory_order_acquire); }

    // Reading thread: the next blocking calls fail once iMilliseconds have passed (0: no limit).
    void arm(int iMilliseconds) noexcept;
    void disarm() noexcept { fDeadlineNs.store(0, std::memory_order_release); }
    // Sticky as well: FFmpeg keeps the error of an interrupted read in its I/O context and
    // returns it from every later call, so the reason must outlive the call that failed.
    bool timedOut() const noexcept { return fTimedOut.load(std::memory_order_acquire); }
    // For a new I/O context, which starts without the old one's error.
    void forgetTimeout() noexcept { fTimedOut.store(false, std::memory_order_release); }

    // The callback FFmpeg polls; iOpaque is the InterruptState. Nonzero stops the call.
    static int Callback(void* iOpaque) noexcept;

private:
    std::atomic<bool> fAborted{false};
    std::atomic<bool> fTimedOut{false};
    std::atomic<std::int64_t> fDeadlineNs{0};
};

}  // namespace sendalon::audio::ffmpeg
