/*
 * Opens media for FFmpeg from a local file, a caller's ByteReader or an http(s) URL, and hands
 * back an OpenedFormat that owns the demuxer context and its I/O. Each kind of source goes through
 * NewOpened and OpenInput and turns a failure into a DecoderError with a readable reason. Sources
 * can be opened repeatedly: ReaderSource rewinds its reader, and UrlSource reuses the address it
 * resolved. The context points to the InterruptState passed in, which must therefore outlive the
 * OpenedFormat; so must a ReaderSource, whose callbacks do the reading.
 */
#include "platform/audio/decode/ffmpeg_source.h"

#include "platform/audio/decode/stream_url.h"
#include "sendalon_version.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <functional>

namespace sendalon::audio::ffmpeg {

// FFmpeg refuses a demuxer whose name is not listed, so a format missing here cannot be opened.
// kStreamDemuxers repeats the list and adds two names; a new format for both needs an entry in
// each.
const char* const kAudioDemuxers =
    "mp3,aac,ac3,eac3,ogg,flac,wav,w64,aiff,mov,asf,matroska,caf,au,wv,ape,mpc,mpc8,tta,dts,loas,amr";

namespace {

// Segmented streams (HLS) and their transport stream segments are for URLs only.
const char* const kStreamDemuxers =
    "mp3,aac,ac3,eac3,ogg,flac,wav,w64,aiff,mov,asf,matroska,caf,au,wv,ape,mpc,mpc8,tta,dts,loas,amr,hls,mpegts";
// The layers beneath count too: http runs over tcp and https over tls, and FFmpeg checks each
// nested protocol against this list.
const char* const kNetworkProtocols = "http,https,tls,tcp,crypto";
// A playlist larger than this is not a playlist.
constexpr int kMaxPlaylistBytes = 1 << 20;
// UrlSource::open counts from 0 up to and including this value, so four playlists may lead to a
// stream at the fifth address.
constexpr int kMaxPlaylistDepth = 4;

// The caller owns the returned object and must wrap it at once. Until the release, the unique_ptr
// frees everything if an allocation throws.
OpenedFormat* NewOpened(InterruptState& iInterrupt, const char* iDemuxers, const char* iProtocols)
{
    auto opened = std::make_unique<OpenedFormat>();
    opened->context = avformat_alloc_context();
    if (!opened->context)
        throw std::bad_alloc();
    opened->context->interrupt_callback.callback = &InterruptState::Callback;
    opened->context->interrupt_callback.opaque = &iInterrupt;
    // The context frees both lists itself with FFmpeg's allocator, so it needs copies rather than
    // the constants.
    opened->context->format_whitelist = av_strdup(iDemuxers);
    opened->context->protocol_whitelist = av_strdup(iProtocols);
    return opened.release();
}

// Why a file could not be opened, in words for the operator.
QString OpenErrorText(int iError)
{
    if (iError == AVERROR_EOF)
        return QStringLiteral("the file ends unexpectedly; it may be truncated");
    return ErrorText(iError);
}

// avformat_open_input frees the context when it fails; the rest of OpenedFormat stays ours.
int OpenInput(OpenedFormat& ioOpened, const QString& iUrl, AVDictionary** ioOptions, bool iUnedited)
{
    // Stands in when the caller passes no dictionary, so that the option below has somewhere to
    // go. It stays null otherwise, and freeing it then does nothing.
    AVDictionary* own = nullptr;
    if (!ioOptions)
        ioOptions = &own;
    // An option of the MP4 demuxer. Other demuxers do not know it and leave it unused in the
    // dictionary.
    if (iUnedited)
        av_dict_set(ioOptions, "ignore_editlist", "1", 0);
    ClearLoggedError();
    const int result = avformat_open_input(&ioOpened.context, iUrl.toUtf8().constData(), nullptr, ioOptions);
    av_dict_free(&own);
    if (result < 0)
        ioOpened.context = nullptr;
    return result;
}

// Whether a file that FFmpeg could not open is what an MP3 encoder writes for empty input: a
// layer 3 frame (after any ID3v2 tag) whose Xing or Info header and LAME tag count no samples
// once the encoder's delay and padding are taken off. FFmpeg refuses such a file, as it finds
// no second frame. iRead reads iSize bytes at iOffset (fewer at the end).
bool IsEmptyMp3(const std::function<QByteArray(std::int64_t iOffset, int iSize)>& iRead)
{
    const QByteArray id3 = iRead(0, 10);
    const auto byteOf = [](const QByteArray& iData, qsizetype iAt) { return std::uint32_t(std::uint8_t(iData[iAt])); };
    std::int64_t start = 0;
    // An ID3v2 size has 7 bits per byte and leaves out the 10-byte header: size bytes 0, 0, 2, 1
    // mean 2 * 128 + 1 = 257, so the frame starts at 267.
    if (id3.size() == 10 && id3.startsWith("ID3"))
        start = 10 + ((byteOf(id3, 6) & 0x7F) << 21 | (byteOf(id3, 7) & 0x7F) << 14 | (byteOf(id3, 8) & 0x7F) << 7 |
                      (byteOf(id3, 9) & 0x7F));
    const QByteArray frame = iRead(start, 512);
    // Eleven sync bits, then layer bits 01 for layer 3: a second byte of 0xFB gives (0xFB >> 1) &
    // 3 = 1.
    if (frame.size() < 4 || byteOf(frame, 0) != 0xFF || (byteOf(frame, 1) & 0xE0) != 0xE0 || ((byteOf(frame, 1) >> 1) & 3) != 1)
        return false;
    // Version bits 11 mean MPEG-1 with 1152 samples per frame; the lower sampling rate versions
    // have 576.
    const std::int64_t samplesPerFrame = (byteOf(frame, 1) & 0x18) == 0x18 ? 1152 : 576;
    qsizetype tag = frame.indexOf("Xing");
    if (tag < 0)
        tag = frame.indexOf("Info");
    // The tag follows the 4-byte frame header and the side information. Twelve bytes must remain
    // for its name, flags and frame count.
    if (tag < 4 || tag > 64 || tag + 12 > frame.size())
        return false;
    const auto be32 = [&](qsizetype iAt) {
        return byteOf(frame, iAt) << 24 | byteOf(frame, iAt + 1) << 16 | byteOf(frame, iAt + 2) << 8 | byteOf(frame, iAt + 3);
    };
    const std::uint32_t flags = be32(tag + 4);
    // Bit 0 says that the frame count is present. Without it nothing proves the file empty.
    if (!(flags & 1))
        return false;
    const std::int64_t frames = be32(tag + 8);
    // The optional fields come in flag order: byte count (4), seek table (100), quality (4). With
    // all of them present, the LAME part starts 120 bytes after the tag.
    qsizetype lame = tag + 12 + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    std::int64_t delay = 0, padding = 0;
    if (lame + 24 <= frame.size()) {
        // Two 12-bit numbers share three bytes: 0x24 0x02 0x40 give a delay of 0x240 = 576 and a
        // padding of 576. One frame of 1152 samples then leaves 0, which counts as empty.
        delay = std::int64_t(byteOf(frame, lame + 21) << 4 | byteOf(frame, lame + 22) >> 4);
        padding = std::int64_t((byteOf(frame, lame + 22) & 0x0F) << 8 | byteOf(frame, lame + 23));
    }
    return frames * samplesPerFrame - delay - padding <= 0;
}

QString EmptyText(const QString& iName)
{
    return QStringLiteral("\"%1\" is empty: it contains no audio frames").arg(iName);
}

class FileSource final : public MediaSource {
public:
    explicit FileSource(QString iFileName) : fFileName(std::move(iFileName)) {}

    QString displayName() const override { return fFileName; }

    // Gives no key when MakeFrameIndexKey fails for the file.
    std::optional<FrameIndexKey> cacheKey() const override
    {
        FrameIndexKey key;
        if (!MakeFrameIndexKey(fFileName, key))
            return std::nullopt;
        return key;
    }

    // The checks before NewOpened give common mistakes a plain reason instead of an FFmpeg error
    // code. They cannot replace the test of the result, as the file may change in between.
    OpenedFormatPtr open(InterruptState& iInterrupt, bool iUnedited) override
    {
        const QFileInfo info(fFileName);
        if (fFileName.isEmpty())
            throw DecoderError(QStringLiteral("Cannot open an audio file without a name"));
        if (!info.exists())
            throw DecoderError(QStringLiteral("Cannot open audio file \"%1\": the file does not exist").arg(fFileName));
        if (!info.isFile())
            throw DecoderError(QStringLiteral("Cannot open audio file \"%1\": it is not a file").arg(fFileName));
        if (!info.isReadable())
            throw DecoderError(QStringLiteral("Cannot open audio file \"%1\": the file cannot be read").arg(fFileName));
        if (info.size() == 0)
            throw DecoderError(QStringLiteral("Cannot open audio file \"%1\": the file is empty (0 bytes)").arg(fFileName));

        OpenedFormatPtr opened(NewOpened(iInterrupt, kAudioDemuxers, "file"));
        // The "file:" prefix keeps FFmpeg from reading a protocol name out of a file name
        // such as "concat:a|b".
        const int result = OpenInput(*opened, QStringLiteral("file:") + info.absoluteFilePath(), nullptr, iUnedited);
        if (result < 0) {
            QFile file(fFileName);
            // Opens the file at the first read only. A failed open or seek yields no bytes, which
            // IsEmptyMp3 answers with false, so the general error below is thrown.
            const auto read = [&](std::int64_t iOffset, int iSize) {
                return file.isOpen() || file.open(QIODevice::ReadOnly) ? (file.seek(iOffset) ? file.read(iSize) : QByteArray())
                                                                       : QByteArray();
            };
            if (IsEmptyMp3(read))
                throw DecoderError(EmptyText(fFileName));
            throw DecoderError(QStringLiteral("Cannot open audio file \"%1\": %2").arg(fFileName, OpenErrorText(result)));
        }
        return opened;
    }

private:
    QString fFileName;
};

// Feeds FFmpeg from a ByteReader through the static callbacks Read and Seek, which get this object
// as their opaque pointer.
class ReaderSource final : public MediaSource {
public:
    ReaderSource(std::unique_ptr<ByteReader> iReader, QString iNameHint)
        : fReader(std::move(iReader)), fNameHint(std::move(iNameHint))
    {
    }

    QString displayName() const override { return fNameHint.isEmpty() ? QStringLiteral("(stream)") : fNameHint; }

    OpenedFormatPtr open(InterruptState& iInterrupt, bool iUnedited) override
    {
        if (!fReader)
            throw DecoderError(QStringLiteral("Cannot open \"%1\": no reader").arg(displayName()));
        // The first open takes the reader where it stands; later ones must rewind it. The count
        // rises even if the open then fails, since FFmpeg may have moved the reader by then.
        if (fOpenCount++ > 0 && !fReader->seek(0))
            throw DecoderError(QStringLiteral("Cannot read \"%1\" again from its start").arg(displayName()));
        fPosition = 0;
        fInterrupt = &iInterrupt;
        // Only a known size of zero is refused; a negative size means that it is unknown.
        if (fReader->size() == 0)
            throw DecoderError(QStringLiteral("Cannot open \"%1\": it is empty (0 bytes)").arg(displayName()));

        OpenedFormatPtr opened(NewOpened(iInterrupt, kAudioDemuxers, "file"));
        constexpr int kBufferSize = 32 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        if (!buffer)
            throw std::bad_alloc();
        // From here the I/O context holds the buffer, and FFmpeg may replace it with another. The
        // null argument is the write callback: this input is only read.
        opened->ownIo = avio_alloc_context(buffer, kBufferSize, 0, this, &ReaderSource::Read, nullptr, &ReaderSource::Seek);
        if (!opened->ownIo) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        opened->context->pb = opened->ownIo;
        // Marks the I/O as ours, so that FFmpeg does not close it; ~OpenedFormat frees it.
        opened->context->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The name only helps the probe (by its extension); nothing is opened by it.
        const int result = OpenInput(*opened, fNameHint, nullptr, iUnedited);
        if (result < 0) {
            // The failed open left the reader anywhere, so each read seeks to an absolute offset
            // first. Failure becomes an empty array.
            const auto read = [this](std::int64_t iOffset, int iSize) {
                QByteArray data(iSize, '\0');
                const std::int64_t count = fReader->seek(iOffset) ? fReader->read(data.data(), iSize) : -1;
                data.resize(qsizetype(std::max<std::int64_t>(count, 0)));
                return data;
            };
            if (IsEmptyMp3(read))
                throw DecoderError(EmptyText(displayName()));
            throw DecoderError(QStringLiteral("Cannot open \"%1\": %2").arg(displayName(), OpenErrorText(result)));
        }
        return opened;
    }

private:
    static int Read(void* iOpaque, std::uint8_t* oBuffer, int iSize)
    {
        auto* self = static_cast<ReaderSource*>(iOpaque);
        // Ends an aborted read before it reaches the reader, which may block.
        if (self->fInterrupt && self->fInterrupt->aborted())
            return AVERROR_EXIT;
        std::int64_t count = -1;
        // An exception must not travel through FFmpeg's C code, so it becomes an I/O error here
        // and in Seek.
        try {
            count = self->fReader->read(oBuffer, iSize);
        } catch (...) {
            count = -1;
        }
        if (count < 0)
            return AVERROR(EIO);
        // FFmpeg expects an explicit end code; a count of zero from a read callback does not mean
        // the end.
        if (count == 0)
            return AVERROR_EOF;
        self->fPosition += count;
        return int(count);
    }

    static std::int64_t Seek(void* iOpaque, std::int64_t iOffset, int iWhence)
    {
        auto* self = static_cast<ReaderSource*>(iOpaque);
        try {
            const std::int64_t size = self->fReader->size();
            // With this flag FFmpeg asks for the size and wants no movement. An error code tells
            // it that the size is unknown.
            if (iWhence & AVSEEK_SIZE)
                return size >= 0 ? size : AVERROR(ENOSYS);
            std::int64_t target = iOffset;
            // AVSEEK_FORCE is a hint bit on top of the origin and must be masked off before the
            // comparison. From position 1000, an offset of 200 with SEEK_CUR gives 1200; with
            // SEEK_END, a size of 5000 and an offset of -128 give 4872.
            switch (iWhence & ~AVSEEK_FORCE) {
            case SEEK_SET: break;
            case SEEK_CUR: target += self->fPosition; break;
            case SEEK_END:
                if (size < 0)
                    return AVERROR(ENOSYS);
                target += size;
                break;
            default: return AVERROR(EINVAL);
            }
            if (target < 0 || !self->fReader->seek(target))
                return AVERROR(EIO);
            // Updated only after the reader has moved, so a failed seek leaves the position as it
            // was.
            self->fPosition = target;
            return target;
        } catch (...) {
            return AVERROR(EIO);
        }
    }

    std::unique_ptr<ByteReader> fReader;
    QString fNameHint;
    // Set by each open for Read to consult; not owned.
    InterruptState* fInterrupt = nullptr;
    // The reader's offset as FFmpeg sees it, needed for SEEK_CUR because Seek does not ask the
    // reader for its position.
    std::int64_t fPosition = 0;
    int fOpenCount = 0;
};

// Follows playlists to the actual stream, then lets FFmpeg demux it over the connection already
// open, or over its own for a segmented stream.
class UrlSource final : public MediaSource {
public:
    UrlSource(QString iUrl, UrlOptions iOptions) : fUrl(std::move(iUrl)), fOptions(std::move(iOptions))
    {
        if (fOptions.userAgent.isEmpty())
            fOptions.userAgent = DefaultUserAgent();
    }

    QString displayName() const override { return RedactUrl(fUrl); }
    bool isNetwork() const override { return true; }
    int readTimeoutMs() const override { return fOptions.readTimeoutMs; }

    OpenedFormatPtr open(InterruptState& iInterrupt, bool iUnedited) override
    {
        // A rewind goes straight to the stream a playlist named the first time.
        QString url = fResolved.isEmpty() ? fUrl : fResolved;
        for (int depth = 0; depth <= kMaxPlaylistDepth; ++depth) {
            // Tested in every round, because the address may come from a playlist.
            if (!IsStreamUrl(url))
                throw DecoderError(QStringLiteral("Cannot open stream \"%1\": only http and https URLs are supported")
                                       .arg(RedactUrl(url)));
            AVIOContext* io = openIo(url, iInterrupt);
            // The content type belongs to the open connection, so it is read before readBody or
            // openFormat takes io over.
            const PlaylistKind kind = PlaylistKindOf(url, readOption(io, "mime_type"));
            if (kind == PlaylistKind::None) {
                fResolved = url;
                return openFormat(url, io, iInterrupt, iUnedited);
            }
            const QByteArray body = readBody(io, url, iInterrupt);
            // A segmented stream is a playlist that FFmpeg must read itself. readBody has used up
            // and closed the connection, so null makes openFormat have FFmpeg open the address
            // anew.
            if (kind == PlaylistKind::M3u && IsSegmentPlaylist(body)) {
                fResolved = url;
                return openFormat(url, nullptr, iInterrupt, iUnedited);
            }
            const QStringList entries = ParsePlaylist(body, kind, url);
            if (entries.isEmpty())
                throw DecoderError(QStringLiteral("The playlist \"%1\" names no http or https stream").arg(RedactUrl(url)));
            // Only the first entry is followed; the others are not tried if it fails.
            url = entries.first();
        }
        throw DecoderError(QStringLiteral("Cannot open stream \"%1\": playlists nest deeper than %2 levels")
                               .arg(displayName())
                               .arg(kMaxPlaylistDepth));
    }

private:
    // The caller owns the dictionary. The icy option asks the server for stream titles, and
    // tls_verify makes FFmpeg check the server's certificate.
    AVDictionary* httpOptions() const
    {
        AVDictionary* options = nullptr;
        av_dict_set(&options, "user_agent", fOptions.userAgent.toUtf8().constData(), 0);
        av_dict_set(&options, "icy", "1", 0);
        av_dict_set(&options, "tls_verify", "1", 0);
        av_dict_set(&options, "protocol_whitelist", kNetworkProtocols, 0);
        return options;
    }

    // Abort and timeout come before the error code, because FFmpeg reports both merely as an
    // interrupted call. Callers disarm first, so this relies on timedOut() keeping its answer
    // after disarm().
    [[noreturn]] void fail(const QString& iWhat, const QString& iUrl, int iError, const InterruptState& iInterrupt,
                           int iTimeoutMs) const
    {
        if (iInterrupt.aborted())
            throw DecoderError(QStringLiteral("%1 \"%2\": aborted").arg(iWhat, RedactUrl(iUrl)));
        if (iInterrupt.timedOut())
            throw DecoderError(QStringLiteral("%1 \"%2\": no answer within %3 ms").arg(iWhat, RedactUrl(iUrl)).arg(iTimeoutMs));
        throw DecoderError(QStringLiteral("%1 \"%2\": %3").arg(iWhat, RedactUrl(iUrl), ErrorText(iError)));
    }

    AVIOContext* openIo(const QString& iUrl, InterruptState& iInterrupt) const
    {
        AVDictionary* options = httpOptions();
        std::unique_ptr<AVDictionary, DictionaryDeleter> guard(options);
        AVIOInterruptCB callback{&InterruptState::Callback, &iInterrupt};
        AVIOContext* io = nullptr;
        ClearLoggedError();
        iInterrupt.arm(fOptions.connectTimeoutMs);
        const int result = avio_open2(&io, iUrl.toUtf8().constData(), AVIO_FLAG_READ, &callback, &options);
        // FFmpeg replaces the dictionary by one of the options it did not use. The guard must
        // forget the old pointer without freeing it and take the new one.
        guard.release();
        guard.reset(options);
        iInterrupt.disarm();
        if (result < 0)
            fail(QStringLiteral("Cannot open stream"), iUrl, result, iInterrupt, fOptions.connectTimeoutMs);
        return io;
    }

    static QString readOption(AVIOContext* iIo, const char* iName)
    {
        std::uint8_t* value = nullptr;
        // The option sits on the protocol's own object below the I/O context, hence the search
        // through children. A missing option gives an empty string.
        if (av_opt_get(iIo, iName, AV_OPT_SEARCH_CHILDREN, &value) < 0 || !value)
            return {};
        QString text = QString::fromUtf8(reinterpret_cast<const char*>(value));
        av_free(value);
        return text;
    }

    // Takes ownership of iIo and closes it on return or throw. The timeout covers each read, not
    // the whole body.
    QByteArray readBody(AVIOContext* iIo, const QString& iUrl, InterruptState& iInterrupt) const
    {
        IoContextPtr io(iIo);
        QByteArray body;
        char buffer[16 * 1024];
        // Tested before each read, so the body can pass the limit by less than one buffer. What
        // was read up to then is still returned.
        while (body.size() < kMaxPlaylistBytes) {
            iInterrupt.arm(fOptions.readTimeoutMs);
            const int count = avio_read(io.get(), reinterpret_cast<unsigned char*>(buffer), sizeof buffer);
            iInterrupt.disarm();
            if (count == AVERROR_EOF || count == 0)
                break;
            // Servers that send no length end the body by closing, which FFmpeg reports as
            // an error once it has data.
            if (count < 0 && !body.isEmpty() && !iInterrupt.aborted() && !iInterrupt.timedOut())
                break;
            if (count < 0)
                fail(QStringLiteral("Cannot read the playlist"), iUrl, count, iInterrupt, fOptions.readTimeoutMs);
            body.append(buffer, count);
        }
        return body;
    }

    OpenedFormatPtr openFormat(const QString& iUrl, AVIOContext* iIo, InterruptState& iInterrupt, bool iUnedited) const
    {
        // Closes the connection if NewOpened throws, before the OpenedFormat has taken it over.
        IoContextPtr io(iIo);
        OpenedFormatPtr opened(NewOpened(iInterrupt, kStreamDemuxers, kNetworkProtocols));
        // A live stream arrives in real time: probing it as long as a file would delay the
        // start by seconds.
        opened->context->probesize = 64 * 1024;
        // In FFmpeg's time units of a microsecond, this is half a second.
        opened->context->max_analyze_duration = AV_TIME_BASE / 2;
        AVDictionary* options = nullptr;
        if (io) {
            opened->openedIo = io.release();
            opened->context->pb = opened->openedIo;
            opened->context->flags |= AVFMT_FLAG_CUSTOM_IO;
        } else {
            // Needed only where FFmpeg connects by itself; an open connection already has its
            // options.
            options = httpOptions();
        }
        std::unique_ptr<AVDictionary, DictionaryDeleter> guard(options);
        iInterrupt.arm(io ? fOptions.readTimeoutMs : fOptions.connectTimeoutMs + fOptions.readTimeoutMs);
        const int result = OpenInput(*opened, iUrl, &options, iUnedited);
        guard.release();
        guard.reset(options);
        iInterrupt.disarm();
        if (result < 0)
            fail(QStringLiteral("Cannot open stream"), iUrl, result, iInterrupt, fOptions.readTimeoutMs);
        return opened;
    }

    QString fUrl;
    UrlOptions fOptions;
    // Empty until an address proves to be a stream. It is set before openFormat runs, so it stays
    // even if the demuxer then fails.
    QString fResolved;
};

}  // namespace

// The context goes first, as closing a demuxer may still use its I/O. avio_context_free leaves the
// buffer alone, so that is freed before it, through ownIo, since FFmpeg may have swapped the
// original. The openedIo connection needs avio_closep, which also closes the protocol below.
OpenedFormat::~OpenedFormat()
{
    if (context)
        avformat_close_input(&context);
    if (ownIo) {
        av_freep(&ownIo->buffer);
        avio_context_free(&ownIo);
    }
    if (openedIo)
        avio_closep(&openedIo);
}

// Touches no file yet: a bad name is reported by open.
std::unique_ptr<MediaSource> MakeFileSource(const QString& iFileName)
{
    return std::make_unique<FileSource>(iFileName);
}

// Takes over the reader. A null one is accepted here and reported by open.
std::unique_ptr<MediaSource> MakeReaderSource(std::unique_ptr<ByteReader> iReader, const QString& iNameHint)
{
    return std::make_unique<ReaderSource>(std::move(iReader), iNameHint);
}

std::unique_ptr<MediaSource> MakeUrlSource(const QString& iUrl, const UrlOptions& iOptions)
{
    return std::make_unique<UrlSource>(iUrl, iOptions);
}

// Used by UrlSource when the options name no user agent.
QString DefaultUserAgent()
{
    return QStringLiteral("Sendalon/%1.%2.%3")
        .arg(SENDALON_VERSION_MAJOR)
        .arg(SENDALON_VERSION_MINOR)
        .arg(SENDALON_VERSION_PATCH);
}

}  // namespace sendalon::audio::ffmpeg
