#include "platform/audio/decode/ffmpeg_decoder.h"

#include "platform/audio/decode/decoder_factory.h"
#include "platform/audio/decode/ffmpeg_samples.h"
#include "platform/audio/decode/ffmpeg_scan.h"
#include "platform/audio/decode/ffmpeg_source.h"
#include "platform/audio/decode/ffmpeg_support.h"
#include "platform/audio/decode/icy_metadata.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <QtCore/QMap>

#include <limits>
#include <mutex>

namespace sendalon::audio::ffmpeg {

namespace {

constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();

// No compressed audio comes near this many bytes a second (lossless eight channels of 32-bit
// samples at 384 kHz is 12.3 MB/s): a file whose data is that much larger than the audio it
// decodes to is not that audio.
constexpr double kMaxAudioBytesPerSecond = 16.0 * 1024 * 1024;
// Below this a file is too small to judge by its byte rate (a frame or two with their tags).
constexpr std::int64_t kSmallestJudgedBytes = 64 * 1024;

bool IsPcmCodec(int iCodecId)
{
    return iCodecId >= AV_CODEC_ID_FIRST_AUDIO && iCodecId < AV_CODEC_ID_ADPCM_IMA_QT;
}

// Thrown inside a seek when the demuxer did not resume where the index said; the seek then
// decodes from the start instead.
struct SeekMismatch {};

bool IsDemuxer(const AVFormatContext* iContext, const char* iName)
{
    return QByteArray(iContext->iformat->name).split(',').contains(QByteArray(iName));
}

void MergeTags(QMap<QString, QString>& ioTags, const AVDictionary* iDictionary)
{
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(iDictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        const QString key = QString::fromUtf8(entry->key).toLower();
        const QString value = QString::fromUtf8(entry->value).trimmed();
        if (key.isEmpty() || value.isEmpty())
            continue;
        auto it = ioTags.find(key);
        if (it == ioTags.end())
            ioTags.insert(key, value);
        else if (!it->split(QStringLiteral("; ")).contains(value))
            *it += QStringLiteral("; ") + value;
    }
}

QString TitleFromTags(const AVDictionary* iDictionary)
{
    const AVDictionaryEntry* title = av_dict_get(iDictionary, "title", nullptr, 0);
    const AVDictionaryEntry* artist = av_dict_get(iDictionary, "artist", nullptr, 0);
    const QString t = title ? QString::fromUtf8(title->value).trimmed() : QString();
    const QString a = artist ? QString::fromUtf8(artist->value).trimmed() : QString();
    if (!a.isEmpty() && !t.isEmpty())
        return a + QStringLiteral(" - ") + t;
    return t.isEmpty() ? a : t;
}

class MediaDecoder final : public Decoder {
public:
    explicit MediaDecoder(std::unique_ptr<MediaSource> iSource) : fSource(std::move(iSource))
    {
        fPacket = NewPacket();
        fFrame = NewFrame();
    }

    void open();

    StreamFormat format() const override { return fFormat; }
    std::int64_t lengthFrames() const override { return fLength; }
    std::int64_t read(float* oFrames, std::int64_t iMaxFrames) override;
    bool seekable() const override { return !fLive; }
    bool seek(std::int64_t iFrame) override;
    QMap<QString, QString> tags() const override
    {
        std::lock_guard lock(fShared);
        return fTags;
    }
    void setMetadataHandler(std::function<void(const QString&)> iHandler) override
    {
        std::lock_guard lock(fShared);
        fHandler = std::move(iHandler);
        // A title that arrived before there was a handler goes out with the next read, on
        // the reading thread.
        fTitleUndelivered.store(fHandler && !fTitle.isEmpty(), std::memory_order_release);
    }
    void abort() override { fInterrupt.abort(); }

private:
    AVFormatContext* context() const { return fDemux->context; }
    AVStream* stream() const { return fDemux->context->streams[fStreamIndex]; }
    bool placesByTimestamp() const { return fKind != TimelineKind::DecodeCount; }

    void openDemuxer(bool iFirst);
    void openCodec();
    void measureTimeline();
    std::optional<UneditedMedia> readUneditedMedia();
    void prime();
    void countInstead();
    void checkNotEmpty() const;
    void checkHoldsItsAudio() const;
    void readTags();

    void resetDecoding(std::int64_t iDiscardBefore);
    bool decodeStep(bool iStopAfterFrame);
    bool readPacket();
    void placeFrame(const AVFrame* iFrame);
    void holdFrame(const AVFrame* iFrame, std::int64_t iAnchor);
    void placeHeld(bool iAtEnd);
    void clearHeld();
    // The part of iFrom .. iTo that plays: after the origin and a seek target, before the end.
    std::pair<std::int64_t, std::int64_t> playableRange(std::int64_t iFrom, std::int64_t iTo) const;
    void appendSilence(std::int64_t iFrom, std::int64_t iTo);
    void appendFrameRange(const AVFrame* iFrame, std::int64_t iFrameStart, std::int64_t iFrom, std::int64_t iTo);
    const AVFrame* resampled(const AVFrame* iFrame);
    void finishStream();
    std::int64_t pendingFrames() const
    {
        return fSilenceAhead + std::int64_t(fPending.size() - fPendingOffset) / std::max(1, fFormat.channels);
    }
    void dropPending();

    void rewindTo(std::int64_t iRawTarget);
    bool seekByTimestamp(std::int64_t iRawTarget);
    bool seekByIndex(std::int64_t iRawTarget);
    void skipForward(std::int64_t iFrames);

    void checkAborted() const;
    [[noreturn]] void failRead(int iError) const;
    void checkStreamMetadata();
    void announceTitle(const QString& iTitle);

    std::unique_ptr<MediaSource> fSource;
    InterruptState fInterrupt;
    OpenedFormatPtr fDemux;
    CodecContextPtr fCodec;
    PacketPtr fPacket;
    FramePtr fFrame;
    int fStreamIndex = -1;
    int fCodecId = 0;
    AVRational fTimeBase{1, 1};
    bool fNetwork = false;
    // Ogg: only the first packet of a page carries an exact time (the granule position of the
    // page before it); the demuxer interpolates the others from packet durations it guesses,
    // which for Vorbis are wrong wherever the block size changes. Frames are therefore placed
    // back to back, and an exact time only tells where a run of them starts.
    bool fPageTimes = false;

    StreamFormat fFormat;
    bool fLive = false;
    TimelineKind fKind = TimelineKind::DecodeCount;
    std::shared_ptr<const FrameIndex> fIndex;
    std::int64_t fOrigin = 0;   // raw frame of output frame 0
    std::int64_t fRawEnd = -1;  // raw frame after the last one that plays; -1 unknown
    std::int64_t fLength = -1;
    std::int64_t fPreroll = 0;
    std::int64_t fTolerance = 0;
    std::int64_t fMaxGap = 0;

    // Decoding state.
    std::int64_t fNext = kUnset;          // raw frame of the next frame to place
    std::int64_t fFirstPlaced = kUnset;   // raw start of the first frame placed since the reset
    std::int64_t fDiscardBefore = kUnset; // raw frames before this are dropped (a seek target)
    std::int64_t fLabel = 0;              // PacketLabels: raw frame of the next packet read
    std::int64_t fExpectPosition = -1;    // PacketLabels after a seek: the packet to resume at
    std::int64_t fLastPacketPosition = -1; // page times: byte position of the last packet read
    bool fOriginPending = false;          // page times while opening: origin set by the first run
    std::int64_t fStreamStart = 0;        // page times: raw start of the first frame decoded
    bool fSkippedDamage = false;          // the demuxer skipped data it could not read
    std::int64_t fFirstPacketPosition = -1; // byte position of the stream's first packet
    // Page times: frames decoded since the reset, waiting for exact times to place them.
    struct HeldFrame {
        std::int64_t count = 0;
        std::int64_t anchor = kUnset;  // raw start from an exact time; kUnset for none
        std::int64_t pts = kUnset;     // raw start the demuxer guessed
    };
    std::vector<HeldFrame> fHeld;
    std::vector<float> fHeldSamples;
    std::int64_t fHeldSkip = 0;        // start trimming the first held frame asks for
    std::int64_t fHeldRun = 0;         // frames held
    std::int64_t fHeldAnchor = kUnset; // the last exact time among them
    std::int64_t fHeldAnchorRun = 0;   // frames held before it
    bool fInputEnded = false;
    bool fFinished = false;
    // Decoded frames not yet read: first fSilenceAhead frames of silence (a gap is filled
    // without allocating it), then the samples in fPending from fPendingOffset on.
    std::int64_t fSilenceAhead = 0;
    std::vector<float> fPending;
    std::size_t fPendingOffset = 0;
    std::int64_t fPosition = 0;

    ResamplerPtr fResampler;
    int fResamplerRate = 0;
    int fResamplerChannels = 0;
    FramePtr fResampledFrame;

    mutable std::mutex fShared;  // tags and handler, read from other threads
    QMap<QString, QString> fTags;
    std::function<void(const QString&)> fHandler;
    QByteArray fLastIcyBlock;
    QString fTitle;
    std::atomic<bool> fTitleUndelivered{false};
};

void MediaDecoder::open()
{
    InstallLogHandler();
    fNetwork = fSource->isNetwork();
    openDemuxer(true);

    const AVIOContext* io = context()->pb;
    const bool finite = io && (io->seekable & AVIO_SEEKABLE_NORMAL) && avio_size(context()->pb) > 0;
    fLive = !finite || IsDemuxer(context(), "hls");
    fKind = fLive ? TimelineKind::DecodeCount : ChooseTimeline(context(), stream());
    fCodecId = stream()->codecpar->codec_id;
    fTimeBase = stream()->time_base;
    fPageTimes = fKind == TimelineKind::ContainerTimestamps && IsDemuxer(context(), "ogg");

    if (!fLive)
        measureTimeline();
    openCodec();
    prime();
    checkNotEmpty();
    checkHoldsItsAudio();
    readTags();
}

void MediaDecoder::openDemuxer(bool iFirst)
{
    fDemux.reset();
    fInterrupt.forgetTimeout();
    fDemux = fSource->open(fInterrupt);
    const QString name = fSource->displayName();
    fInterrupt.arm(fSource->readTimeoutMs());
    ClearLoggedError();
    const int found = avformat_find_stream_info(context(), nullptr);
    fInterrupt.disarm();
    checkAborted();
    if (found < 0) {
        if (fInterrupt.timedOut())
            throw DecoderError(QStringLiteral("Cannot read \"%1\": no data within %2 ms").arg(name).arg(fSource->readTimeoutMs()));
        throw DecoderError(QStringLiteral("Cannot read \"%1\": %2").arg(name, ErrorText(found)));
    }
    // A container written with nothing in it (an encoder that got no input).
    if (context()->nb_streams == 0)
        throw DecoderError(QStringLiteral("\"%1\" is empty: it contains no audio frames").arg(name));
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(context(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index == AVERROR_DECODER_NOT_FOUND) {
        const int any = av_find_best_stream(context(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        const char* codecName = any >= 0 ? avcodec_get_name(context()->streams[any]->codecpar->codec_id) : "unknown";
        throw DecoderError(QStringLiteral("Cannot decode \"%1\": no decoder for its audio format (%2)")
                               .arg(name, QString::fromUtf8(codecName)));
    }
    if (index < 0)
        throw DecoderError(QStringLiteral("\"%1\" contains no audio").arg(name));
    if (!iFirst && index != fStreamIndex)
        throw DecoderError(QStringLiteral("\"%1\" changed while it was being read").arg(name));
    fStreamIndex = index;
    for (unsigned i = 0; i < context()->nb_streams; ++i) {
        if (int(i) != fStreamIndex)
            context()->streams[i]->discard = AVDISCARD_ALL;
    }
}

void MediaDecoder::openCodec()
{
    fCodec = OpenAudioCodec(stream(), placesByTimestamp());
    if (!fCodec)
        throw DecoderError(QStringLiteral("Cannot decode \"%1\": the decoder for %2 cannot be opened")
                               .arg(fSource->displayName(), QString::fromUtf8(avcodec_get_name(AVCodecID(fCodecId)))));
}

void MediaDecoder::measureTimeline()
{
    const std::optional<FrameIndexKey> key = fSource->cacheKey();
    if (key) {
        fIndex = FrameIndexCache::Instance().find(*key);
        if (fIndex && fIndex->kind != fKind && fIndex->kind != TimelineKind::DecodeCount)
            fIndex.reset();
    }
    if (fIndex) {
        fKind = fIndex->kind;
        fRawEnd = fIndex->rawEnd;
        return;
    }
    {
        const int rate = stream()->codecpar->sample_rate;
        if (rate <= 0)
            throw DecoderError(QStringLiteral("\"%1\" has no valid sample rate").arg(fSource->displayName()));
        std::optional<FrameIndex> scanned;
        try {
            if (fKind != TimelineKind::DecodeCount)
                scanned = ScanPackets(context(), fStreamIndex, fKind, rate, fInterrupt, fSource->readTimeoutMs(),
                                      readUneditedMedia());
            if (!scanned) {
                if (fKind != TimelineKind::DecodeCount)
                    openDemuxer(false);
                scanned = CountDecodedFrames(context(), fStreamIndex, fInterrupt, fSource->readTimeoutMs());
            }
        } catch (const DecoderError& error) {
            throw DecoderError(QStringLiteral("Cannot measure \"%1\": %2").arg(fSource->displayName(), error.Message()));
        }
        fIndex = std::make_shared<const FrameIndex>(std::move(*scanned));
        if (key)
            FrameIndexCache::Instance().store(*key, fIndex);
    }
    fKind = fIndex->kind;
    fRawEnd = fIndex->rawEnd;
    openDemuxer(false);
}

std::optional<UneditedMedia> MediaDecoder::readUneditedMedia()
{
    if (fKind != TimelineKind::ContainerTimestamps || !IsDemuxer(context(), "mov"))
        return std::nullopt;
    // MP4 keeps its index in the header: opening it once more reads no audio.
    try {
        const OpenedFormatPtr unedited = fSource->open(fInterrupt, true);
        if (!unedited->context || unsigned(fStreamIndex) >= unedited->context->nb_streams)
            return std::nullopt;
        AVStream* media = unedited->context->streams[fStreamIndex];
        if (media->duration == AV_NOPTS_VALUE || media->duration <= 0 || av_cmp_q(media->time_base, fTimeBase) != 0)
            return std::nullopt;
        UneditedMedia result;
        result.duration = media->duration;
        if (const AVIndexEntry* first = avformat_index_get_entry(media, 0))
            result.start = first->timestamp;
        return result;
    } catch (const DecoderError&) {
        // The edited timeline still gives a length, rounded as its edit list is.
        return std::nullopt;
    }
}

void MediaDecoder::prime()
{
    // The first decoded frame tells the format and where the audio starts (the encoder delay
    // the decoder reports in manual trim mode).
    resetDecoding(kUnset);
    fNext = placesByTimestamp() ? kUnset : 0;
    // Packets that all decode without error to no samples (no packets, or only the one a
    // Vorbis decoder needs before its first output) make an empty file, not a broken one.
    int rejected = 0;
    for (;;) {
        const int received = avcodec_receive_frame(fCodec.get(), fFrame.get());
        if (received == 0)
            break;
        if (received == AVERROR_EOF || (received != AVERROR(EAGAIN) && fInputEnded)) {
            if (rejected == 0 && !fSkippedDamage && received == AVERROR_EOF)
                throw DecoderError(QStringLiteral("\"%1\" is empty: it contains no audio frames").arg(fSource->displayName()));
            throw DecoderError(QStringLiteral("\"%1\" contains no audio that can be decoded").arg(fSource->displayName()));
        }
        if (received != AVERROR(EAGAIN)) {
            ++rejected;
            continue;
        }
        if (!fInputEnded && !readPacket()) {
            fInputEnded = true;
            avcodec_send_packet(fCodec.get(), nullptr);
            continue;
        }
        // A packet the decoder rejects is skipped.
        if (avcodec_send_packet(fCodec.get(), fPacket.get()) < 0)
            ++rejected;
        av_packet_unref(fPacket.get());
    }

    if (!CanConvertSamples(fFrame.get()) || fFrame->sample_rate <= 0)
        throw DecoderError(QStringLiteral("Cannot decode \"%1\": unsupported sample format").arg(fSource->displayName()));
    fFormat.sampleRate = fFrame->sample_rate;
    fFormat.channels = fFrame->ch_layout.nb_channels;
    fPreroll = CodecPreroll(fCodecId, fFormat.sampleRate);
    fMaxGap = fKind == TimelineKind::PacketLabels ? std::numeric_limits<std::int64_t>::max() : 10LL * fFormat.sampleRate;
    const AVRational frameBase{1, fFormat.sampleRate};
    if (fKind == TimelineKind::ContainerTimestamps && av_cmp_q(fTimeBase, frameBase) != 0 &&
        !(fTimeBase.num == 1 && fTimeBase.den % fFormat.sampleRate == 0))
        fTolerance = av_rescale_q(1, fTimeBase, frameBase) + 1;

    if (placesByTimestamp()) {
        if (fFrame->pts == AV_NOPTS_VALUE || fFormat.sampleRate != stream()->codecpar->sample_rate) {
            // Timestamps we cannot place by (a decoder that doubles the rate, frames without
            // times): count the frames instead.
            av_frame_unref(fFrame.get());
            countInstead();
            return;
        }
        if (fPageTimes) {
            // Where the first frame starts is known once the frames up to an exact time are in.
            fOriginPending = true;
            placeFrame(fFrame.get());
            av_frame_unref(fFrame.get());
            while (fOriginPending && !fFinished)
                decodeStep(true);
            if (fOriginPending)
                throw DecoderError(QStringLiteral("\"%1\" contains no audio that can be decoded").arg(fSource->displayName()));
            if (fRawEnd >= 0)
                fLength = std::max<std::int64_t>(0, fRawEnd - fOrigin);
            return;
        }
        const std::int64_t first =
            fKind == TimelineKind::PacketLabels ? fFrame->pts : av_rescale_q(fFrame->pts, fTimeBase, frameBase);
        std::int64_t skip = 0;
        if (const AVFrameSideData* side = av_frame_get_side_data(fFrame.get(), AV_FRAME_DATA_SKIP_SAMPLES); side && side->size >= 8)
            skip = AV_RL32(side->data);
        fOrigin = first + skip;
    }
    if (fRawEnd >= 0)
        fLength = std::max<std::int64_t>(0, fRawEnd - fOrigin);
    placeFrame(fFrame.get());
    av_frame_unref(fFrame.get());
}

void MediaDecoder::countInstead()
{
    openDemuxer(false);
    FrameIndex counted;
    try {
        counted = CountDecodedFrames(context(), fStreamIndex, fInterrupt, fSource->readTimeoutMs());
    } catch (const DecoderError& error) {
        throw DecoderError(QStringLiteral("Cannot measure \"%1\": %2").arg(fSource->displayName(), error.Message()));
    }
    fIndex = std::make_shared<const FrameIndex>(std::move(counted));
    if (const std::optional<FrameIndexKey> key = fSource->cacheKey())
        FrameIndexCache::Instance().store(*key, fIndex);
    fKind = TimelineKind::DecodeCount;
    fRawEnd = fIndex->rawEnd;
    fOrigin = 0;
    fTolerance = 0;
    fPageTimes = false;
    openDemuxer(false);
    openCodec();
    prime();
}

void MediaDecoder::checkNotEmpty() const
{
    // Frames that all fall into the encoder's delay and padding: nothing plays.
    if (!fLive && fLength == 0)
        throw DecoderError(QStringLiteral("\"%1\" is empty: it contains no audio frames").arg(fSource->displayName()));
}

void MediaDecoder::checkHoldsItsAudio() const
{
    // Other data under an audio file's name (a file overwritten with something else) can still
    // be taken for that format: the demuxer finds a stray frame header or two in it, and the
    // "file" decodes to a few milliseconds. Played, it would end at once and count as played.
    // PCM has no frames to find by chance; its length follows from its header.
    if (fLive || fLength <= 0 || fFormat.sampleRate <= 0 || IsPcmCodec(fCodecId) || !context()->pb)
        return;
    const std::int64_t size = avio_size(context()->pb);
    const std::int64_t dataBytes = size - std::max<std::int64_t>(fFirstPacketPosition, 0);
    const double seconds = double(fLength) / fFormat.sampleRate;
    if (dataBytes >= kSmallestJudgedBytes && double(dataBytes) > seconds * kMaxAudioBytesPerSecond)
        throw DecoderError(QStringLiteral("\"%1\" is damaged or not an audio file: its %2 bytes decode to only %3 ms of audio")
                               .arg(fSource->displayName())
                               .arg(dataBytes)
                               .arg(qRound64(seconds * 1000)));
}

void MediaDecoder::readTags()
{
    QMap<QString, QString> tags;
    MergeTags(tags, context()->metadata);
    MergeTags(tags, stream()->metadata);
    if (fNetwork && context()->pb) {
        std::uint8_t* headers = nullptr;
        if (av_opt_get(context()->pb, "icy_metadata_headers", AV_OPT_SEARCH_CHILDREN, &headers) >= 0 && headers) {
            const QMap<QString, QString> icy = ParseIcyHeaders(QByteArray(reinterpret_cast<const char*>(headers)));
            for (auto it = icy.begin(); it != icy.end(); ++it)
                tags.insert(it.key(), it.value());
        }
        av_free(headers);
    }
    // Titles from the stream itself came in while priming; they win over the headers.
    std::lock_guard lock(fShared);
    if (!fTitle.isEmpty())
        tags.insert(QStringLiteral("title"), fTitle);
    fTags = std::move(tags);
}

void MediaDecoder::dropPending()
{
    fSilenceAhead = 0;
    fPending.clear();
    fPendingOffset = 0;
}

void MediaDecoder::resetDecoding(std::int64_t iDiscardBefore)
{
    if (fCodec)
        avcodec_flush_buffers(fCodec.get());
    dropPending();
    fNext = placesByTimestamp() ? kUnset : 0;
    fFirstPlaced = kUnset;
    fDiscardBefore = iDiscardBefore;
    fExpectPosition = -1;
    fLastPacketPosition = -1;
    fSkippedDamage = false;
    clearHeld();
    fInputEnded = false;
    fFinished = false;
}

std::int64_t MediaDecoder::read(float* oFrames, std::int64_t iMaxFrames)
{
    if (!oFrames || iMaxFrames <= 0)
        return 0;
    checkAborted();
    if (fTitleUndelivered.exchange(false, std::memory_order_acq_rel)) {
        std::function<void(const QString&)> handler;
        QString title;
        {
            std::lock_guard lock(fShared);
            handler = fHandler;
            title = fTitle;
        }
        if (handler)
            handler(title);
    }
    std::int64_t done = 0;
    const int channels = fFormat.channels;
    while (done < iMaxFrames) {
        if (fSilenceAhead > 0) {
            const std::int64_t count = std::min(fSilenceAhead, iMaxFrames - done);
            std::memset(oFrames + done * channels, 0, std::size_t(count * channels) * sizeof(float));
            fSilenceAhead -= count;
            done += count;
            fPosition += count;
            continue;
        }
        const std::int64_t available = pendingFrames();
        if (available > 0) {
            const std::int64_t count = std::min(available, iMaxFrames - done);
            std::memcpy(oFrames + done * channels, fPending.data() + fPendingOffset, std::size_t(count * channels) * sizeof(float));
            fPendingOffset += std::size_t(count * channels);
            done += count;
            fPosition += count;
            continue;
        }
        dropPending();
        if (fFinished || !decodeStep(false))
            break;
    }
    return done;
}

// Decodes until frames are pending (or, with iStopAfterFrame, until a frame was placed).
// False at the end of the stream.
bool MediaDecoder::decodeStep(bool iStopAfterFrame)
{
    while (!fFinished) {
        const int received = avcodec_receive_frame(fCodec.get(), fFrame.get());
        if (received == 0) {
            placeFrame(fFrame.get());
            av_frame_unref(fFrame.get());
            if (pendingFrames() > 0 || iStopAfterFrame)
                return true;
            continue;
        }
        if (received == AVERROR_EOF) {
            finishStream();
            break;
        }
        if (received != AVERROR(EAGAIN)) {
            // A frame the decoder could not make; what it lacks shows as a gap and is filled.
            if (fInputEnded) {
                finishStream();
                break;
            }
            continue;
        }
        if (fInputEnded) {
            finishStream();
            break;
        }
        if (!readPacket()) {
            fInputEnded = true;
            avcodec_send_packet(fCodec.get(), nullptr);
            continue;
        }
        avcodec_send_packet(fCodec.get(), fPacket.get());
        av_packet_unref(fPacket.get());
    }
    return pendingFrames() > 0;
}

bool MediaDecoder::readPacket()
{
    int invalid = 0;
    for (;;) {
        checkAborted();
        if (fNetwork)
            fInterrupt.arm(fSource->readTimeoutMs());
        const int result = av_read_frame(context(), fPacket.get());
        fInterrupt.disarm();
        if (result == AVERROR_EOF)
            return false;
        if (result < 0) {
            checkAborted();
            if (fInterrupt.timedOut())
                failRead(result);
            // A damaged stretch of a file: the demuxer resynchronises on the next call.
            if (result == AVERROR_INVALIDDATA)
                fSkippedDamage = true;
            if (result == AVERROR_INVALIDDATA && !fNetwork && ++invalid < 1000 && !avio_feof(context()->pb))
                continue;
            if (result == AVERROR_INVALIDDATA && !fNetwork)
                return false;
            // A live stream has no end but the end of its connection; FFmpeg reports a
            // server's close as an error since the length was never known.
            if (fLive && fNetwork)
                return false;
            failRead(result);
        }
        if (fPacket->stream_index != fStreamIndex) {
            av_packet_unref(fPacket.get());
            continue;
        }
        if (fFirstPacketPosition < 0 && fPacket->pos >= 0)
            fFirstPacketPosition = fPacket->pos;
        if (fNetwork)
            checkStreamMetadata();
        if (fKind == TimelineKind::PacketLabels) {
            if (fExpectPosition >= 0) {
                if (fPacket->pos < fExpectPosition) {
                    av_packet_unref(fPacket.get());
                    continue;
                }
                if (fPacket->pos != fExpectPosition) {
                    av_packet_unref(fPacket.get());
                    throw SeekMismatch{};
                }
                fExpectPosition = -1;
            }
            const int rate = fFormat.sampleRate > 0 ? fFormat.sampleRate : stream()->codecpar->sample_rate;
            fPacket->pts = fPacket->dts = fLabel;
            fLabel += av_rescale_q(fPacket->duration, fTimeBase, AVRational{1, rate});
        }
        if (fPageTimes) {
            // The decoder hands the packet's dts on to its frame: it marks the exact times. A
            // packet on a new page starts where the granule position of the page before it
            // says; the first packet after a reset has a new page but a time computed from
            // guessed durations.
            const bool pageStart = fLastPacketPosition >= 0 && fPacket->pos >= 0 && fPacket->pos != fLastPacketPosition;
            fLastPacketPosition = fPacket->pos;
            fPacket->dts = pageStart ? fPacket->pts : AV_NOPTS_VALUE;
        }
        return true;
    }
}

const AVFrame* MediaDecoder::resampled(const AVFrame* iFrame)
{
    // A stream that changes its rate mid-way keeps playing at the rate it started with.
    if (!fResampler || fResamplerRate != iFrame->sample_rate || fResamplerChannels != iFrame->ch_layout.nb_channels) {
        SwrContext* context = nullptr;
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, fFormat.channels);
        const int made = swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_FLT, fFormat.sampleRate, const_cast<AVChannelLayout*>(&iFrame->ch_layout),
                                             AVSampleFormat(iFrame->format), iFrame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        fResampler.reset(context);
        if (made < 0 || swr_init(context) < 0) {
            fResampler.reset();
            return nullptr;
        }
        fResamplerRate = iFrame->sample_rate;
        fResamplerChannels = iFrame->ch_layout.nb_channels;
        if (!fResampledFrame)
            fResampledFrame = NewFrame();
    }
    av_frame_unref(fResampledFrame.get());
    fResampledFrame->format = AV_SAMPLE_FMT_FLT;
    fResampledFrame->sample_rate = fFormat.sampleRate;
    av_channel_layout_default(&fResampledFrame->ch_layout, fFormat.channels);
    fResampledFrame->nb_samples = int(swr_get_out_samples(fResampler.get(), iFrame->nb_samples));
    if (fResampledFrame->nb_samples <= 0 || av_frame_get_buffer(fResampledFrame.get(), 0) < 0)
        return nullptr;
    const int converted = swr_convert(fResampler.get(), fResampledFrame->extended_data, fResampledFrame->nb_samples,
                                      const_cast<const std::uint8_t**>(iFrame->extended_data), iFrame->nb_samples);
    if (converted < 0)
        return nullptr;
    fResampledFrame->nb_samples = converted;
    return fResampledFrame.get();
}

void MediaDecoder::placeFrame(const AVFrame* iFrame)
{
    const AVFrame* frame = iFrame;
    bool contiguous = !placesByTimestamp();
    if (frame->sample_rate != fFormat.sampleRate && fFormat.sampleRate > 0) {
        frame = resampled(iFrame);
        contiguous = true;
        if (!frame)
            return;
    }
    const std::int64_t count = frame->nb_samples;
    if (count <= 0 || !CanConvertSamples(frame))
        return;

    if (fPageTimes && !contiguous) {
        if (fNext == kUnset) {
            const std::int64_t anchor = frame->pkt_dts != AV_NOPTS_VALUE && frame->pts != AV_NOPTS_VALUE
                                            ? av_rescale_q(frame->pts, fTimeBase, AVRational{1, fFormat.sampleRate})
                                            : kUnset;
            holdFrame(frame, anchor);
            return;
        }
        contiguous = true;
    }
    std::int64_t start = fNext;
    if (!contiguous && frame->pts != AV_NOPTS_VALUE) {
        start = fKind == TimelineKind::PacketLabels ? frame->pts
                                                    : av_rescale_q(frame->pts, fTimeBase, AVRational{1, fFormat.sampleRate});
    }
    if (fNext == kUnset) {
        if (start == kUnset)
            start = 0;
        fNext = start;
    }
    const std::int64_t delta = start - fNext;
    if (delta != 0) {
        if (std::abs(delta) <= fTolerance)
            start = fNext;
        else if (delta > 0 && delta <= fMaxGap)
            appendSilence(fNext, start);  // frames the decoder could not make
        else if (delta < 0 && -delta < count)
            ;  // overlaps what was placed: its head is dropped below
        else
            start = fNext;  // a jump in the timestamps: carry on seamlessly
    }
    if (fFirstPlaced == kUnset)
        fFirstPlaced = start;
    appendFrameRange(frame, start, std::max(start, fNext), start + count);
    fNext = std::max(fNext, start + count);
}

void MediaDecoder::holdFrame(const AVFrame* iFrame, std::int64_t iAnchor)
{
    HeldFrame held;
    held.count = iFrame->nb_samples;
    held.anchor = iAnchor;
    held.pts = iFrame->pts != AV_NOPTS_VALUE ? av_rescale_q(iFrame->pts, fTimeBase, AVRational{1, fFormat.sampleRate}) : kUnset;
    if (fHeld.empty()) {
        fHeldSkip = 0;
        if (const AVFrameSideData* side = av_frame_get_side_data(iFrame, AV_FRAME_DATA_SKIP_SAMPLES); side && side->size >= 8)
            fHeldSkip = AV_RL32(side->data);
    }
    fHeld.push_back(held);
    AppendSamples(iFrame, 0, iFrame->nb_samples, fFormat.channels, fHeldSamples);

    // Two exact times in a row that agree with the frames between them. A packet that
    // continues from an earlier page starts a page too, but its time is guessed; the next
    // exact time contradicts it.
    const std::int64_t run = fHeldRun;
    fHeldRun += held.count;
    if (iAnchor != kUnset) {
        if (fHeldAnchor != kUnset && iAnchor - fHeldAnchor == run - fHeldAnchorRun) {
            fNext = fHeldAnchor - fHeldAnchorRun;
            placeHeld(false);
            return;
        }
        fHeldAnchor = iAnchor;
        fHeldAnchorRun = run;
    }
    // Pages far longer than usual: the first exact time will do.
    if (fHeldRun > 20LL * fFormat.sampleRate)
        placeHeld(true);
}

// Places the held frames back to back from fNext, or, at the end of the input (or of a
// patience), from the first exact time there is, else from the first guessed one.
void MediaDecoder::placeHeld(bool iAtEnd)
{
    if (fHeld.empty())
        return;
    if (iAtEnd) {
        std::int64_t run = 0;
        fNext = kUnset;
        for (const HeldFrame& frame : fHeld) {
            if (frame.anchor != kUnset) {
                fNext = frame.anchor - run;
                break;
            }
            run += frame.count;
        }
        // No exact time at all: the whole stream is on one page. FFmpeg then counts the first
        // Vorbis packet, which only primes the decoder, as if it had made a block of audio;
        // the stream starts at position 0 as granule positions do.
        if (fNext == kUnset && fOriginPending && fCodecId == AV_CODEC_ID_VORBIS)
            fNext = 0;
        if (fNext == kUnset)
            fNext = fHeld.front().pts != kUnset ? fHeld.front().pts : 0;
    }
    if (fOriginPending) {
        fStreamStart = fNext;
        fOrigin = fNext + fHeldSkip;
        fOriginPending = false;
    }
    // The held frames lie back to back from fNext: one run whose playable part is one range.
    const std::int64_t start = fNext;
    if (fFirstPlaced == kUnset)
        fFirstPlaced = start;
    const auto [from, to] = playableRange(start, start + fHeldRun);
    if (to > from) {
        const std::size_t first = std::size_t((from - start) * fFormat.channels);
        const std::size_t last = std::size_t((to - start) * fFormat.channels);
        if (fPending.size() == fPendingOffset) {
            // Nothing decoded waits to be read (a short file or a quiet one can be held whole
            // while the decoder opens): the held samples become the pending ones instead of
            // being copied, which would take a second buffer as large for every file opened.
            fPending.swap(fHeldSamples);
            fPending.resize(last);
            fPendingOffset = first;
        } else {
            fPending.insert(fPending.end(), fHeldSamples.begin() + std::ptrdiff_t(first),
                            fHeldSamples.begin() + std::ptrdiff_t(last));
        }
    }
    fNext = start + fHeldRun;
    clearHeld();
}

void MediaDecoder::clearHeld()
{
    fHeld.clear();
    fHeldSamples.clear();
    fHeldSkip = 0;
    fHeldRun = 0;
    fHeldAnchor = kUnset;
    fHeldAnchorRun = 0;
}

std::pair<std::int64_t, std::int64_t> MediaDecoder::playableRange(std::int64_t iFrom, std::int64_t iTo) const
{
    return {std::max(iFrom, std::max(fOrigin, fDiscardBefore)), fRawEnd >= 0 && !fLive ? std::min(iTo, fRawEnd) : iTo};
}

void MediaDecoder::appendSilence(std::int64_t iFrom, std::int64_t iTo)
{
    const auto [from, to] = playableRange(iFrom, iTo);
    if (to > from) {
        // Frames are only placed once everything before them was read, so the silence
        // comes first.
        if (fPending.size() == fPendingOffset)
            fSilenceAhead += to - from;
        else
            fPending.resize(fPending.size() + std::size_t((to - from) * fFormat.channels), 0.0f);
    }
    fNext = std::max(fNext, iTo);
}

void MediaDecoder::appendFrameRange(const AVFrame* iFrame, std::int64_t iFrameStart, std::int64_t iFrom, std::int64_t iTo)
{
    const auto [from, to] = playableRange(iFrom, iTo);
    if (to > from)
        AppendSamples(iFrame, int(from - iFrameStart), int(to - from), fFormat.channels, fPending);
}

void MediaDecoder::finishStream()
{
    placeHeld(true);
    // The scan promised this many frames; a last frame or two the decoder could not make are
    // silence. Far more missing means the scan misjudged the file: better to end than to
    // play minutes of silence.
    if (!fLive && fRawEnd >= 0 && fNext != kUnset && fNext < fRawEnd && fRawEnd - fNext <= fFormat.sampleRate)
        appendSilence(fNext, fRawEnd);
    fFinished = true;
}

bool MediaDecoder::seek(std::int64_t iFrame)
{
    if (fLive || iFrame < 0 || (fLength >= 0 && iFrame > fLength))
        return false;
    checkAborted();
    if (iFrame == fPosition)
        return true;
    // Close ahead, or anywhere ahead when the only way to seek is decoding from the start.
    if (iFrame > fPosition && (iFrame - fPosition <= fFormat.sampleRate || fKind == TimelineKind::DecodeCount)) {
        skipForward(iFrame - fPosition);
        return true;
    }
    const std::int64_t target = fOrigin + iFrame;
    try {
        bool done = false;
        if (fKind == TimelineKind::ContainerTimestamps)
            done = seekByTimestamp(target);
        else if (fKind == TimelineKind::PacketLabels)
            done = seekByIndex(target);
        if (!done)
            rewindTo(target);
    } catch (const SeekMismatch&) {
        rewindTo(target);
    }
    fPosition = iFrame;
    return true;
}

void MediaDecoder::skipForward(std::int64_t iFrames)
{
    std::int64_t left = iFrames;
    while (left > 0) {
        if (fSilenceAhead > 0) {
            const std::int64_t count = std::min(fSilenceAhead, left);
            fSilenceAhead -= count;
            left -= count;
            continue;
        }
        const std::int64_t available = pendingFrames();
        if (available == 0) {
            dropPending();
            if (fFinished || !decodeStep(false))
                break;
            continue;
        }
        const std::int64_t count = std::min(available, left);
        fPendingOffset += std::size_t(count * fFormat.channels);
        left -= count;
    }
    fPosition += iFrames - left;
}

void MediaDecoder::rewindTo(std::int64_t iRawTarget)
{
    openDemuxer(false);
    openCodec();
    resetDecoding(iRawTarget);
    fLabel = 0;
    fResampler.reset();
    // From the start, the frames' places are known from the open.
    if (fPageTimes)
        fNext = fStreamStart;
}

bool MediaDecoder::seekByTimestamp(std::int64_t iRawTarget)
{
    const AVRational frameBase{1, fFormat.sampleRate};
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::int64_t back = fPreroll * (std::int64_t(1) << (2 * attempt)) + attempt * std::int64_t(fFormat.sampleRate);
        const std::int64_t start = iRawTarget - back;
        if (start <= fOrigin)
            return false;
        ClearLoggedError();
        if (fIndex && !fIndex->points.empty()) {
            const FrameIndexPoint* point = fIndex->pointAtOrBefore(start);
            if (!point || point == &fIndex->points.front() ||
                av_seek_frame(context(), -1, point->bytePosition, AVSEEK_FLAG_BYTE) < 0)
                return false;
        } else if (av_seek_frame(context(), fStreamIndex, av_rescale_q(start, frameBase, fTimeBase), AVSEEK_FLAG_BACKWARD) < 0) {
            return false;
        }
        resetDecoding(iRawTarget);
        // The first frame must start early enough for the decoder to have settled by the
        // target; a demuxer that lands late is asked again further back.
        while (fFirstPlaced == kUnset && !fFinished)
            decodeStep(true);
        if (fFirstPlaced != kUnset && fFirstPlaced <= iRawTarget - fPreroll)
            return true;
    }
    return false;
}

bool MediaDecoder::seekByIndex(std::int64_t iRawTarget)
{
    if (!fIndex)
        return false;
    const FrameIndexPoint* point = fIndex->pointAtOrBefore(iRawTarget - fPreroll);
    if (!point || point == &fIndex->points.front())
        return false;
    ClearLoggedError();
    if (av_seek_frame(context(), -1, point->bytePosition, AVSEEK_FLAG_BYTE) < 0)
        return false;
    resetDecoding(iRawTarget);
    fLabel = point->rawFrame;
    fExpectPosition = point->bytePosition;
    while (fFirstPlaced == kUnset && !fFinished)
        decodeStep(true);
    return fFirstPlaced != kUnset && fFirstPlaced <= iRawTarget;
}

void MediaDecoder::checkAborted() const
{
    if (fInterrupt.aborted())
        throw DecoderError(QStringLiteral("Reading \"%1\" was aborted").arg(fSource->displayName()));
}

void MediaDecoder::failRead(int iError) const
{
    checkAborted();
    if (fInterrupt.timedOut())
        throw DecoderError(QStringLiteral("Reading \"%1\" failed: no data for %2 ms")
                               .arg(fSource->displayName())
                               .arg(fSource->readTimeoutMs()));
    throw DecoderError(QStringLiteral("Reading \"%1\" failed: %2").arg(fSource->displayName(), ErrorText(iError)));
}

void MediaDecoder::checkStreamMetadata()
{
    if (AVIOContext* io = context()->pb) {
        std::uint8_t* value = nullptr;
        if (av_opt_get(io, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &value) >= 0 && value) {
            const QByteArray block(reinterpret_cast<const char*>(value));
            av_free(value);
            if (!block.isEmpty() && block != fLastIcyBlock) {
                fLastIcyBlock = block;
                if (const std::optional<QString> title = ParseStreamTitle(block))
                    announceTitle(*title);
            }
        }
    }
    // Ogg streams carry new titles as comments of a new logical stream.
    AVStream* audio = stream();
    if ((context()->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED) ||
        (audio->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED)) {
        context()->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
        audio->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
        QString title = TitleFromTags(audio->metadata);
        if (title.isEmpty())
            title = TitleFromTags(context()->metadata);
        if (!title.isEmpty())
            announceTitle(title);
    }
}

void MediaDecoder::announceTitle(const QString& iTitle)
{
    std::function<void(const QString&)> handler;
    {
        std::lock_guard lock(fShared);
        if (iTitle == fTitle)
            return;
        fTitle = iTitle;
        fTags.insert(QStringLiteral("title"), iTitle);
        handler = fHandler;
        fTitleUndelivered.store(false, std::memory_order_release);
    }
    if (handler)
        handler(iTitle);
}

}  // namespace

DecoderPtr OpenMediaDecoder(std::unique_ptr<MediaSource> iSource)
{
    auto decoder = std::make_unique<MediaDecoder>(std::move(iSource));
    decoder->open();
    return decoder;
}

}  // namespace sendalon::audio::ffmpeg

namespace sendalon::audio {

DecoderPtr OpenFileDecoder(const QString& iFileName)
{
    return ffmpeg::OpenMediaDecoder(ffmpeg::MakeFileSource(iFileName));
}

DecoderPtr OpenReaderDecoder(std::unique_ptr<ByteReader> iReader, const QString& iNameHint)
{
    return ffmpeg::OpenMediaDecoder(ffmpeg::MakeReaderSource(std::move(iReader), iNameHint));
}

DecoderPtr OpenUrlDecoder(const QString& iUrl, const UrlOptions& iOptions)
{
    return ffmpeg::OpenMediaDecoder(ffmpeg::MakeUrlSource(iUrl, iOptions));
}

}  // namespace sendalon::audio
