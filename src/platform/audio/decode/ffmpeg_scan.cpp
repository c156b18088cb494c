#include "platform/audio/decode/ffmpeg_scan.h"

#include "platform/audio/decode/decoder_factory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

#include <QtCore/QByteArrayList>

#include <limits>

namespace sendalon::audio::ffmpeg {

namespace {

bool HasDemuxer(const AVFormatContext* iContext, const char* iName)
{
    // FFmpeg names some demuxers by several short names ("mov,mp4,m4a,3gp,3g2,mj2").
    return QByteArray(iContext->iformat->name).split(',').contains(QByteArray(iName));
}

bool IsPcm(int iCodecId)
{
    return iCodecId >= AV_CODEC_ID_FIRST_AUDIO && iCodecId < AV_CODEC_ID_ADPCM_IMA_QT;
}

bool IsFramedElementary(int iCodecId)
{
    switch (iCodecId) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3: return true;
    default: return false;
    }
}

std::int64_t ToFrames(std::int64_t iTimestamp, AVRational iTimeBase, int iRate)
{
    return av_rescale_q(iTimestamp, iTimeBase, AVRational{1, iRate});
}

// Frames the demuxer asks the decoder to drop at the end of a packet (encoder padding).
std::int64_t EndDiscard(const AVPacket* iPacket)
{
    std::size_t size = 0;
    const std::uint8_t* side = av_packet_get_side_data(iPacket, AV_PKT_DATA_SKIP_SAMPLES, &size);
    return side && size >= 8 ? std::int64_t(AV_RL32(side + 4)) : 0;
}

// One packet, within the read timeout.
int ReadPacket(AVFormatContext* iContext, AVPacket* oPacket, InterruptState& iInterrupt, int iReadTimeoutMs)
{
    iInterrupt.arm(iReadTimeoutMs);
    const int result = av_read_frame(iContext, oPacket);
    iInterrupt.disarm();
    if (result < 0 && (iInterrupt.aborted() || iInterrupt.timedOut()))
        throw DecoderError(iInterrupt.aborted() ? QStringLiteral("aborted")
                                                : QStringLiteral("no data for %1 ms").arg(iReadTimeoutMs));
    return result;
}

// PCM: the length follows from the header, unless the file was cut short of it.
std::optional<FrameIndex> ScanPcm(AVFormatContext* iContext, int iStreamIndex, int iRate, InterruptState& iInterrupt,
                                  int iReadTimeoutMs)
{
    const AVStream* stream = iContext->streams[iStreamIndex];
    const int blockAlign = stream->codecpar->block_align;
    if (blockAlign <= 0)
        return std::nullopt;
    PacketPtr packet = NewPacket();
    for (;;) {
        const int result = ReadPacket(iContext, packet.get(), iInterrupt, iReadTimeoutMs);
        if (result < 0)
            return std::nullopt;
        if (packet->stream_index == iStreamIndex)
            break;
        av_packet_unref(packet.get());
    }
    if (packet->pts == AV_NOPTS_VALUE || packet->pos < 0)
        return std::nullopt;
    const std::int64_t fileSize = avio_size(iContext->pb);
    const std::int64_t first = ToFrames(packet->pts, stream->time_base, iRate);
    std::int64_t frames = fileSize > packet->pos ? (fileSize - packet->pos) / blockAlign : 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        frames = std::min(frames, ToFrames(stream->duration, stream->time_base, iRate));
    FrameIndex index;
    index.kind = TimelineKind::ContainerTimestamps;
    index.rawEnd = first + frames;
    return index;
}

}  // namespace

TimelineKind ChooseTimeline(const AVFormatContext* iContext, const AVStream* iStream)
{
    const int codec = iStream->codecpar->codec_id;
    if (HasDemuxer(iContext, "ogg") || HasDemuxer(iContext, "mov") || HasDemuxer(iContext, "flac"))
        return TimelineKind::ContainerTimestamps;
    if (HasDemuxer(iContext, "wav") || HasDemuxer(iContext, "w64") || HasDemuxer(iContext, "aiff") ||
        HasDemuxer(iContext, "au") || HasDemuxer(iContext, "caf")) {
        if (IsPcm(codec))
            return TimelineKind::ContainerTimestamps;
        // MPEG audio in a WAV file (broadcast wave with layer 2) is framed like a raw stream.
        if (IsFramedElementary(codec))
            return TimelineKind::PacketLabels;
        return TimelineKind::DecodeCount;
    }
    if ((HasDemuxer(iContext, "mp3") || HasDemuxer(iContext, "aac") || HasDemuxer(iContext, "ac3") ||
         HasDemuxer(iContext, "eac3")) &&
        IsFramedElementary(codec))
        return TimelineKind::PacketLabels;
    return TimelineKind::DecodeCount;
}

std::int64_t CodecPreroll(int iCodecId, int iSampleRate)
{
    if (IsPcm(iCodecId))
        return 0;
    switch (iCodecId) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_WAVPACK:
    case AV_CODEC_ID_TTA: return 0;
    // The layer 3 bit reservoir reaches back up to 511 bytes, which at the lowest bit rates
    // spans many frames; the filter banks overlap by one more.
    case AV_CODEC_ID_MP3: return 30 * 1152;
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2: return 4 * 1152;
    case AV_CODEC_ID_AAC: return 4 * 1024;
    case AV_CODEC_ID_OPUS: return std::max<std::int64_t>(iSampleRate / 10, 4800);
    default: return 8192;
    }
}

CodecContextPtr OpenAudioCodec(const AVStream* iStream, bool iManualTrim)
{
    // The floating-point MPEG audio decoders: no rounding to 16 bits, and no dither whose
    // state would make the output after a seek differ from a decode from the start.
    const AVCodec* codec = nullptr;
    switch (iStream->codecpar->codec_id) {
    case AV_CODEC_ID_MP1: codec = avcodec_find_decoder_by_name("mp1float"); break;
    case AV_CODEC_ID_MP2: codec = avcodec_find_decoder_by_name("mp2float"); break;
    case AV_CODEC_ID_MP3: codec = avcodec_find_decoder_by_name("mp3float"); break;
    default: break;
    }
    if (!codec)
        codec = avcodec_find_decoder(iStream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        throw std::bad_alloc();
    if (avcodec_parameters_to_context(context.get(), iStream->codecpar) < 0)
        return nullptr;
    context->pkt_timebase = iStream->time_base;
    context->thread_count = 1;
    if (iManualTrim)
        context->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    // (E-)AC-3 fills bands without bits with noise; by default from a generator whose state
    // depends on all that was decoded before, so no seek could reproduce it. Seeded from each
    // frame instead, the noise after a seek is that of a decode from the start.
    AVDictionary* options = nullptr;
    if (iStream->codecpar->codec_id == AV_CODEC_ID_AC3 || iStream->codecpar->codec_id == AV_CODEC_ID_EAC3)
        av_dict_set(&options, "cons_noisegen", "1", 0);
    ClearLoggedError();
    const int opened = avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return nullptr;
    return context;
}

std::optional<FrameIndex> ScanPackets(AVFormatContext* iContext, int iStreamIndex, TimelineKind iKind, int iRate,
                                      InterruptState& iInterrupt, int iReadTimeoutMs,
                                      const std::optional<UneditedMedia>& iUnedited)
{
    const AVStream* stream = iContext->streams[iStreamIndex];
    if (iKind == TimelineKind::ContainerTimestamps && IsPcm(stream->codecpar->codec_id))
        return ScanPcm(iContext, iStreamIndex, iRate, iInterrupt, iReadTimeoutMs);

    const bool ogg = HasDemuxer(iContext, "ogg");
    // FFmpeg seeks in FLAC by reading forward from the last place it knows; our own points
    // let a seek jump to a frame near its target instead.
    const bool pointsForBytes = HasDemuxer(iContext, "flac");
    FrameIndex index;
    index.kind = iKind;
    FrameIndexBuilder points(std::max(1, iRate / 2));
    std::int64_t label = 0, discarded = 0, end = INT64_MIN, previousEnd = INT64_MIN, firstPts = AV_NOPTS_VALUE;
    std::int64_t packets = 0;
    PacketPtr packet = NewPacket();
    for (;;) {
        const int result = ReadPacket(iContext, packet.get(), iInterrupt, iReadTimeoutMs);
        if (result == AVERROR_EOF)
            break;
        if (result < 0) {
            // A damaged stretch: the demuxer resynchronises; give up only when it keeps failing.
            if (result == AVERROR_INVALIDDATA && avio_feof(iContext->pb) == 0)
                continue;
            if (result == AVERROR_INVALIDDATA)
                break;
            throw DecoderError(QStringLiteral("reading failed: %1").arg(ErrorText(result)));
        }
        if (packet->stream_index != iStreamIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        ++packets;
        if (iKind == TimelineKind::PacketLabels) {
            if (packet->duration <= 0 || packet->pos < 0)
                return std::nullopt;
            points.addPacket(packet->pos, label);
            label += ToFrames(packet->duration, stream->time_base, iRate);
            discarded += EndDiscard(packet.get());
        } else {
            if (packet->pts == AV_NOPTS_VALUE)
                return std::nullopt;
            if (firstPts == AV_NOPTS_VALUE)
                firstPts = packet->pts;
            // Timestamps that start again or leap ahead (chained Ogg streams) tell nothing
            // about the length; counting does.
            const std::int64_t packetStart = ToFrames(packet->pts, stream->time_base, iRate);
            constexpr std::int64_t kSlack = 8192;  // more than any codec frame
            if (previousEnd != INT64_MIN && (packetStart < previousEnd - kSlack || packetStart > previousEnd + kSlack))
                return std::nullopt;
            // Ogg already shortens the last packet's duration by the end trimming; other
            // containers say it only in the side data.
            if (pointsForBytes && packet->pos >= 0)
                points.addPacket(packet->pos, ToFrames(packet->pts, stream->time_base, iRate));
            // Ogg gives the last packet the duration that makes it end at the last page's granule
            // position, computed in 32 bits: where its guessed times already lie beyond that
            // (a stream on a single page), the duration wraps.
            std::int64_t duration = packet->duration;
            if (ogg && duration > std::numeric_limits<std::int32_t>::max())
                duration -= std::int64_t(1) << 32;
            else
                duration = std::max<std::int64_t>(duration, 0);
            std::int64_t packetEnd = ToFrames(packet->pts + duration, stream->time_base, iRate);
            if (!ogg)
                packetEnd -= EndDiscard(packet.get());
            // Ogg's last packet ends at the last granule position, even where guessed times
            // of earlier packets reach beyond it.
            end = ogg ? packetEnd : std::max(end, packetEnd);
            previousEnd = packetEnd;
        }
        av_packet_unref(packet.get());
    }
    if (packets == 0)
        return std::nullopt;
    if (iKind == TimelineKind::PacketLabels) {
        index.rawEnd = label - discarded;
        index.points = points.take();
    } else {
        // MP4: the media's duration is exact in samples; less the priming that the edit list
        // skips at the start, it is where the audio ends. FFmpeg instead ends the last packet
        // where the edit list does, and that counts in the movie's time scale, often
        // milliseconds. An edit list may also end the audio on purpose before the media does
        // (encoders that keep their padding in the media): an end within the rounding of the
        // movie's time scale is the media's end said less precisely, an earlier one is such a
        // cut. FFmpeg does not tell the movie's time scale; the coarsest in use is 1/600 s.
        if (HasDemuxer(iContext, "mov") && stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            std::int64_t mediaEnd = end;
            if (iUnedited && firstPts != AV_NOPTS_VALUE)
                mediaEnd = ToFrames(firstPts - iUnedited->start + iUnedited->duration, stream->time_base, iRate);
            const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            const std::int64_t edited = ToFrames(start + stream->duration, stream->time_base, iRate);
            end = edited < mediaEnd - (iRate / 600 + 1) ? edited : mediaEnd;
        }
        index.rawEnd = end;
        index.points = points.take();
    }
    return index;
}

FrameIndex CountDecodedFrames(AVFormatContext* iContext, int iStreamIndex, InterruptState& iInterrupt, int iReadTimeoutMs)
{
    CodecContextPtr codec = OpenAudioCodec(iContext->streams[iStreamIndex], false);
    if (!codec)
        throw DecoderError(QStringLiteral("the decoder cannot be opened"));
    PacketPtr packet = NewPacket();
    FramePtr frame = NewFrame();
    std::int64_t frames = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            frames += frame->nb_samples;
            av_frame_unref(frame.get());
        }
    };
    for (;;) {
        const int result = ReadPacket(iContext, packet.get(), iInterrupt, iReadTimeoutMs);
        if (result == AVERROR_EOF || (result == AVERROR_INVALIDDATA && avio_feof(iContext->pb)))
            break;
        if (result == AVERROR_INVALIDDATA)
            continue;
        if (result < 0)
            throw DecoderError(QStringLiteral("reading failed: %1").arg(ErrorText(result)));
        if (packet->stream_index == iStreamIndex) {
            // A packet the decoder rejects is skipped, as the reading does.
            avcodec_send_packet(codec.get(), packet.get());
            drain();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(codec.get(), nullptr);
    drain();
    FrameIndex index;
    index.kind = TimelineKind::DecodeCount;
    index.rawEnd = frames;
    return index;
}

}  // namespace sendalon::audio::ffmpeg
