#pragma once
// Finding out a file's exact timeline: which kind of timeline its container allows, how far
// a decoder must start ahead of a seek target, and the scan that measures the length and
// collects seek points. Runs on the decoder's thread, on a demuxer opened for the purpose.
#include "platform/audio/decode/ffmpeg_support.h"
#include "platform/audio/decode/frame_index.h"

#include <cstdint>
#include <optional>

struct AVFormatContext;
struct AVStream;

namespace sendalon::audio::ffmpeg {

TimelineKind ChooseTimeline(const AVFormatContext* iContext, const AVStream* iStream);

// Frames a decoder needs to run before a seek target so that its output there equals that of
// a decode from the start (bit reservoirs, overlapping transforms).
std::int64_t CodecPreroll(int iCodecId, int iSampleRate);

// Opens a decoder for the stream. With iManualTrim the decoder drops nothing at the start or
// end and reports what it would have dropped; we then place and trim by timestamps ourselves.
CodecContextPtr OpenAudioCodec(const AVStream* iStream, bool iManualTrim);

// An MP4 stream as its media has it, edit list not applied: its first timestamp and its
// duration, in the stream's time base.
struct UneditedMedia {
    std::int64_t start = 0;
    std::int64_t duration = 0;
};

// Scans the packets of a demuxer opened at the start. ContainerTimestamps and PacketLabels
// only; nothing when the packets lack what the kind needs (timestamps, durations, positions),
// and the caller falls back to counting. iRate is the rate the decoder delivers. Each read
// is armed with iReadTimeoutMs on iInterrupt (0: no limit). iUnedited, for MP4, gives the
// media's exact end. Throws DecoderError.
std::optional<FrameIndex> ScanPackets(AVFormatContext* iContext, int iStreamIndex, TimelineKind iKind, int iRate,
                                      InterruptState& iInterrupt, int iReadTimeoutMs,
                                      const std::optional<UneditedMedia>& iUnedited = std::nullopt);

// Decodes everything once and counts the frames the decoder delivers.
FrameIndex CountDecodedFrames(AVFormatContext* iContext, int iStreamIndex, InterruptState& iInterrupt, int iReadTimeoutMs);

}  // namespace sendalon::audio::ffmpeg
