#pragma once
// Turning decoded FFmpeg frames into our float interleaved frames.
#include <cstdint>
#include <vector>

struct AVFrame;

namespace sendalon::audio::ffmpeg {

// Whether AppendSamples handles the frame's sample format.
bool CanConvertSamples(const AVFrame* iFrame);

// Appends frames iFirst .. iFirst + iCount - 1 of iFrame to ioOut as interleaved floats with
// iChannels channels. A frame of another channel count (a stream that changes mid-way) is
// mapped: mono feeds every channel, a mono output takes the mean of the first two channels,
// otherwise channels are copied in order and missing ones stay silent. Integer samples are
// scaled by their full scale (a 16-bit value v becomes v / 32768), so lossless sources come
// out bit-exact.
void AppendSamples(const AVFrame* iFrame, int iFirst, int iCount, int iChannels, std::vector<float>& ioOut);

}  // namespace sendalon::audio::ffmpeg
