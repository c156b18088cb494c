/*
 * Owns FFmpeg objects for the smart pointers of the decoding units, words FFmpeg errors and
 * decides when blocking I/O has to stop. Once installed, LogHandler keeps the last error message
 * in a thread-local buffer, and ErrorText appends it to the text of the error code, so it must run
 * on the thread where the call failed. InterruptState::arm stores a deadline that Callback
 * compares with the clock whenever FFmpeg polls it.
 */
#include "platform/audio/decode/ffmpeg_support.h"
#include "platform/audio/decode/decoder_factory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace sendalon::audio::ffmpeg {

void FormatContextDeleter::operator()(AVFormatContext* iContext) const noexcept
{
    // Like the other FFmpeg free functions below, this takes a pointer to the pointer and nulls
    // it. Only the parameter is nulled here; the unique_ptr looks after its own copy.
    avformat_close_input(&iContext);
}

void CodecContextDeleter::operator()(AVCodecContext* iContext) const noexcept
{
    avcodec_free_context(&iContext);
}

void PacketDeleter::operator()(AVPacket* iPacket) const noexcept
{
    av_packet_free(&iPacket);
}

void FrameDeleter::operator()(AVFrame* iFrame) const noexcept
{
    av_frame_free(&iFrame);
}

void IoContextCloser::operator()(AVIOContext* iContext) const noexcept
{
    avio_closep(&iContext);
}

void DictionaryDeleter::operator()(AVDictionary* iDictionary) const noexcept
{
    av_dict_free(&iDictionary);
}

void ResamplerDeleter::operator()(SwrContext* iContext) const noexcept
{
    swr_free(&iContext);
}

PacketPtr NewPacket()
{
    PacketPtr packet(av_packet_alloc());
    // FFmpeg reports a failed allocation as null, which becomes an exception here so that callers
    // never hold an empty PacketPtr.
    if (!packet)
        throw std::bad_alloc();
    return packet;
}

FramePtr NewFrame()
{
    FramePtr frame(av_frame_alloc());
    if (!frame)
        throw std::bad_alloc();
    return frame;
}

namespace {

thread_local char tLastLoggedError[512];

void LogHandler(void* iAvcl, int iLevel, const char* iFormat, va_list iArgs)
{
    // FFmpeg's levels grow with verbosity, so fatal and panic messages, which are numerically
    // lower, pass as well.
    if (iLevel > AV_LOG_ERROR)
        return;
    // The message without FFmpeg's "[component @ address] " prefix, for error texts.
    va_list copy;
    // A va_list can be walked only once, and av_log_format_line2 still needs iArgs below.
    va_copy(copy, iArgs);
    std::vsnprintf(tLastLoggedError, sizeof tLastLoggedError, iFormat, copy);
    va_end(copy);
    char line[512];
    // Starts at 1 on each call, so every line on standard error names its component.
    int prefix = 1;
    av_log_format_line2(iAvcl, iLevel, iFormat, iArgs, line, sizeof line, &prefix);
    // FFmpeg messages usually end in a line break, which would otherwise land inside the
    // parentheses ErrorText adds.
    for (std::size_t n = std::strlen(tLastLoggedError); n > 0 && (tLastLoggedError[n - 1] == '\n' || tLastLoggedError[n - 1] == ' '); --n)
        tLastLoggedError[n - 1] = 0;
    std::fputs(line, stderr);
}

}  // namespace

void InstallLogHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(LogHandler); });
}

void ClearLoggedError()
{
    tLastLoggedError[0] = 0;
}

QString ErrorText(int iError)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(iError, text, sizeof text);
    QString result = QString::fromUtf8(text);
    const QString logged = QString::fromUtf8(tLastLoggedError).trimmed();
    // A logged message that only repeats the code's own text, whatever its case, is left out.
    if (!logged.isEmpty() && logged.compare(result, Qt::CaseInsensitive) != 0)
        result += QStringLiteral(" (") + logged + QLatin1Char(')');
    return result;
}

void InterruptState::arm(int iMilliseconds) noexcept
{
    // A stored 0 means no deadline, so zero and negative limits both switch the timeout off.
    if (iMilliseconds <= 0) {
        fDeadlineNs.store(0, std::memory_order_release);
        return;
    }
    // The steady clock keeps the limit independent of changes to the system time. Armed with 5000
    // at 100 s, this stores 105 s in nanoseconds: a poll at 104 s lets the call go on, one at 105
    // s stops it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMilliseconds);
    fDeadlineNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count(),
                      std::memory_order_release);
}

int InterruptState::Callback(void* iOpaque) noexcept
{
    auto* self = static_cast<InterruptState*>(iOpaque);
    // Checked before the deadline, so a call stopped by an abort is not also recorded as timed
    // out.
    if (self->aborted())
        return 1;
    const std::int64_t deadline = self->fDeadlineNs.load(std::memory_order_acquire);
    if (deadline == 0)
        return 0;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (now < deadline)
        return 0;
    // Set before returning, so that whoever sees the call fail already finds timedOut() true.
    // Neither arm nor disarm clears it.
    self->fTimedOut.store(true, std::memory_order_release);
    return 1;
}

}  // namespace sendalon::audio::ffmpeg

namespace sendalon::audio {

QString FFmpegLibraryVersion()
{
    // The libraries pack their version into one integer, a byte each for minor and micro: 0x010203
    // reads as 1.2.3.
    auto text = [](const char* iName, unsigned iVersion) {
        return QStringLiteral("%1 %2.%3.%4")
            .arg(QLatin1String(iName))
            .arg(AV_VERSION_MAJOR(iVersion))
            .arg(AV_VERSION_MINOR(iVersion))
            .arg(AV_VERSION_MICRO(iVersion));
    };
    return QStringLiteral("%1 (%2, %3, %4)")
        .arg(QString::fromUtf8(av_version_info()), text("libavformat", avformat_version()),
             text("libavcodec", avcodec_version()), text("libswresample", swresample_version()));
}

}  // namespace sendalon::audio
