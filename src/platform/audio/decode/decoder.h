#pragma once
// The contract between decoding and the engine: a source of 32-bit float interleaved frames.
// Decoders are created, read and sought by one worker thread at a time (the engine's
// read-ahead thread); they are never called from a device callback.
#include <QtCore/QMap>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace sendalon::audio {

struct StreamFormat {
    int sampleRate = 0;
    int channels = 0;
    friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

class Decoder {
public:
    virtual ~Decoder() = default;

    virtual StreamFormat format() const = 0;
    // Exact length in frames; -1 while unknown (live streams, a download still arriving).
    virtual std::int64_t lengthFrames() const = 0;
    // Reads up to iMaxFrames frames into oFrames (iMaxFrames * channels floats). Returns the
    // frames read; 0 at the end of the stream. Throws on a read error.
    virtual std::int64_t read(float* oFrames, std::int64_t iMaxFrames) = 0;
    virtual bool seekable() const = 0;
    // Sample-exact: the next read starts at frame iFrame. False when it cannot seek there.
    virtual bool seek(std::int64_t iFrame) = 0;
    // Tags of the file or stream (title, artist, ...), keys in lower case.
    virtual QMap<QString, QString> tags() const = 0;
    // Called on the reading thread when the stream's metadata changes (an ICY "StreamTitle").
    virtual void setMetadataHandler(std::function<void(const QString& iTitle)> iHandler) = 0;
    // Makes a blocking read return soon with an error. Any thread.
    virtual void abort() = 0;
};

using DecoderPtr = std::unique_ptr<Decoder>;

}  // namespace sendalon::audio
