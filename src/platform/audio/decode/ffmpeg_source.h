#pragma once
// Where a decoder's bytes come from: a local file, a ByteReader the system supplies, or an
// http(s) URL (with .pls and .m3u playlists followed to their first stream). A source can be
// opened again and again (the scan of a file, a rewind), never twice at the same time.
#include "platform/audio/decode/decoder_factory.h"
#include "platform/audio/decode/frame_index.h"
#include "platform/audio/decode/ffmpeg_support.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

struct AVFormatContext;
struct AVIOContext;

namespace sendalon::audio::ffmpeg {

// An open demuxer and the I/O it reads through; closing it closes both.
class OpenedFormat {
public:
    OpenedFormat() = default;
    ~OpenedFormat();
    OpenedFormat(const OpenedFormat&) = delete;
    OpenedFormat& operator=(const OpenedFormat&) = delete;

    AVFormatContext* context = nullptr;
    AVIOContext* ownIo = nullptr;     // our AVIOContext over a ByteReader, freed after the context
    AVIOContext* openedIo = nullptr;  // an avio_open2 context handed to the demuxer, closed after it
};
using OpenedFormatPtr = std::unique_ptr<OpenedFormat>;

class MediaSource {
public:
    virtual ~MediaSource() = default;

    // The file name or the URL without its user info, for messages.
    virtual QString displayName() const = 0;
    // Opens a demuxer at the start of the media, its blocking I/O watched by iInterrupt.
    // iUnedited: MP4 edit lists are not applied, so streams keep the media's own timeline and
    // duration. Throws DecoderError.
    virtual OpenedFormatPtr open(InterruptState& iInterrupt, bool iUnedited = false) = 0;
    // A network source: reads are timed (readTimeoutMs) and ICY metadata may arrive.
    virtual bool isNetwork() const { return false; }
    virtual int readTimeoutMs() const { return 0; }
    // The key under which a local file's scan is cached.
    virtual std::optional<FrameIndexKey> cacheKey() const { return std::nullopt; }
};

std::unique_ptr<MediaSource> MakeFileSource(const QString& iFileName);
std::unique_ptr<MediaSource> MakeReaderSource(std::unique_ptr<ByteReader> iReader, const QString& iNameHint);
std::unique_ptr<MediaSource> MakeUrlSource(const QString& iUrl, const UrlOptions& iOptions);

// The demuxers we let FFmpeg pick from: audio containers and elementary streams only, so that
// a file can never make FFmpeg read other files or go on the network behind our back.
extern const char* const kAudioDemuxers;

// The user agent sent when the caller names none: "Sendalon/" and the program version.
QString DefaultUserAgent();

}  // namespace sendalon::audio::ffmpeg
