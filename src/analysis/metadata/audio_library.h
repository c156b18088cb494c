#pragma once
// Decoding for analysis and metadata: a decode-only channel over an item's file data, read
// through the engine's decoder (never played, no sound card), with the stream format, the
// exact decoded length and the kind of stream the bytes hold. The kind decides which tag
// families a file can carry; it comes from the file's own signature, not from its name, so a
// renamed file is still read as what it is.
//
// Every other service the analysers need of the audio library (DSP procedures, effects,
// mixers, encoders) is the engine's own (platform/audio/engine).
#include "audio/wav/file_data_stream.h"
#include "platform/audio/decode/decoder.h"

#include <cstdint>

enum class TAudioStreamKind {
    Unknown,
    MP1,
    MP2,
    MP3,
    OggVorbis,
    OggFLAC,
    OggOther,  // Opus, Speex: Vorbis comments, no tag family of their own here
    FLAC,
    MP4,  // AAC and ALAC in an MP4 container
    WMA,
    WAV,  // RIFF WAVE, RF64, BW64
    AIFF,
};

bool IsMPEGStream(TAudioStreamKind iKind);
// Kinds whose tags are ID3v2 (MPEG audio, AIFF).
bool HasID3v2Family(TAudioStreamKind iKind);
const char* AudioStreamKindName(TAudioStreamKind iKind);

// The kind of stream in the first bytes of a file (an ID3v2 tag in front is skipped, its size
// bounded by iFileSize). Unknown when nothing matches.
TAudioStreamKind SniffAudioStreamKind(IStream* iStream);

class TDecodeChannel {
public:
    // Opens the decoder (the stream is read from its start). iNameHint, the file's name, lets
    // the format probe start from the extension. Throws DecoderError when the data cannot be
    // decoded.
    explicit TDecodeChannel(IFileData* iFileData, const QString& iNameHint = {});
    ~TDecodeChannel();
    TDecodeChannel(const TDecodeChannel&) = delete;
    TDecodeChannel& operator=(const TDecodeChannel&) = delete;

    TAudioStreamKind kind() const { return fKind; }
    const sendalon::audio::StreamFormat& format() const { return fFormat; }
    // Exact decoded length; -1 when the decoder cannot tell (a download still arriving).
    std::int64_t lengthFrames() const { return fLengthFrames; }
    // Seconds of the decoded length; 0 when the length is unknown.
    double durationSeconds() const;
    // Frames and bytes as the channel counts them: 32-bit float samples, interleaved.
    std::int64_t framesToBytes(std::int64_t iFrames) const { return iFrames * fFormat.channels * 4; }
    double bytesToSeconds(std::int64_t iBytes) const;
    std::int64_t secondsToBytes(double iSeconds) const;
    sendalon::audio::Decoder& decoder() { return *fDecoder; }
    TFileDataStream* stream() { return fStream.get(); }

private:
    Ref<TFileDataStream> fStream;
    sendalon::audio::DecoderPtr fDecoder;
    sendalon::audio::StreamFormat fFormat;
    std::int64_t fLengthFrames = -1;
    TAudioStreamKind fKind = TAudioStreamKind::Unknown;
};
