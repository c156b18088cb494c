#pragma once
// Opening decoders. Every function throws DecoderError with a readable message (file name
// or redacted URL included) when the source cannot be opened.
#include "classes/system/exception.h"
#include "platform/audio/decode/decoder.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace sendalon::audio {

SENDALON_EXCEPTION(DecoderError, Exception);

// Bytes of a file that the system supplies itself (cached files, downloads in progress).
// Called on the decoder's reading thread.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Reads up to iSize bytes; returns the bytes read, 0 at the end, -1 on error.
    virtual std::int64_t read(void* oData, std::int64_t iSize) = 0;
    virtual bool seek(std::int64_t iPosition) = 0;
    // Total size in bytes; -1 while unknown.
    virtual std::int64_t size() const = 0;
};

struct UrlOptions {
    QString userAgent;
    int connectTimeoutMs = 5000;
    int readTimeoutMs = 10000;
};

DecoderPtr OpenFileDecoder(const QString& iFileName);
DecoderPtr OpenReaderDecoder(std::unique_ptr<ByteReader> iReader, const QString& iNameHint);
DecoderPtr OpenUrlDecoder(const QString& iUrl, const UrlOptions& iOptions);
// About OpenReaderDecoder: a reader whose size is still unknown gives a decoder without a
// length that cannot seek.
// About OpenUrlDecoder: only http and https; certificates are verified; an empty userAgent
// sends "Sendalon/" and the program version. .pls and .m3u/.m3u8 playlist URLs are followed to
// their first stream (segmented HLS playlists are played as they are). A file on a server that
// serves byte ranges gets its exact length and seeks; a live stream (no length) ends when its
// connection ends, closed or broken: read returns 0. A read that gets no data for
// readTimeoutMs, or that abort() ends, throws DecoderError.

// The FFmpeg release the program runs with ("7.1.1") and the versions of the libraries it
// decodes with ("libavformat 61.7.100, ..."), as the loaded libraries report them. Any thread.
QString FFmpegLibraryVersion();

}  // namespace sendalon::audio
