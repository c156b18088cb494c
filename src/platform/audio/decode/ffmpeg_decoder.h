#pragma once
// The decoder behind OpenFileDecoder, OpenReaderDecoder and OpenUrlDecoder: FFmpeg demuxing
// and decoding with exact lengths and sample-exact seeking, ICY titles for internet streams.
#include "platform/audio/decode/decoder.h"

#include <memory>

namespace sendalon::audio::ffmpeg {

class MediaSource;

// Opens the source, finds its audio and measures its timeline. Throws DecoderError.
DecoderPtr OpenMediaDecoder(std::unique_ptr<MediaSource> iSource);

}  // namespace sendalon::audio::ffmpeg
