/*
 * Converts the samples of a decoded FFmpeg frame to interleaved floats at the tail of a vector.
 * AppendSamples turns the frame's run-time format into one of twelve Append instantiations; Append
 * maps the channels while Source locates each sample and ToFloat scales it. CanConvertSamples
 * tells beforehand whether a frame qualifies, and its formats match the cases of AppendSamples.
 * Nothing is kept between calls.
 */
#include "platform/audio/decode/ffmpeg_samples.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>

namespace sendalon::audio::ffmpeg {

namespace {

// Declared without a body, so a sample type that lacks a specialisation below fails to build.
template <typename T>
float ToFloat(T iValue);

// Unsigned with silence at 128: 0 becomes -1, 128 becomes 0 and 255 becomes 0.9921875.
template <>
float ToFloat<std::uint8_t>(std::uint8_t iValue) { return (int(iValue) - 128) * (1.0f / 128.0f); }
template <>
float ToFloat<std::int16_t>(std::int16_t iValue) { return iValue * (1.0f / 32768.0f); }
// A value whose low 8 bits are zero fits a float's 24-bit significand and stays exact; others are
// rounded, so 2147483647 becomes 1.0.
template <>
float ToFloat<std::int32_t>(std::int32_t iValue) { return float(double(iValue) * (1.0 / 2147483648.0)); }
template <>
float ToFloat<std::int64_t>(std::int64_t iValue) { return float(double(iValue) * (1.0 / 9223372036854775808.0)); }
// Float samples are not clamped: values beyond -1 and 1 pass through.
template <>
float ToFloat<float>(float iValue) { return iValue; }
template <>
float ToFloat<double>(double iValue) { return float(iValue); }

// Sample of channel c, frame f of the frame's data.
template <typename T, bool Planar>
struct Source {
    const AVFrame* frame;
    // The frame's own channel count, not the output's: it is the stride of interleaved data.
    int channels;
    float at(int iChannel, int iFrame) const
    {
        // Planar frames have one array per channel, reached through extended_data because data
        // holds only eight pointers. Interleaved frames have one array: frame 3, channel 1 of a
        // stereo frame is element 3 * 2 + 1 = 7.
        if constexpr (Planar)
            return ToFloat(reinterpret_cast<const T*>(frame->extended_data[iChannel])[iFrame]);
        else
            return ToFloat(reinterpret_cast<const T*>(frame->extended_data[0])[std::size_t(iFrame) * channels + iChannel]);
    }
};

// The caller must keep iFirst + iCount within the frame's samples.
template <typename T, bool Planar>
void Append(const AVFrame* iFrame, int iFirst, int iCount, int iChannels, std::vector<float>& ioOut)
{
    const int inChannels = iFrame->ch_layout.nb_channels;
    const Source<T, Planar> source{iFrame, inChannels};
    const std::size_t base = ioOut.size();
    ioOut.resize(base + std::size_t(iCount) * iChannels);
    // Taken after the resize, which may move the vector's storage.
    float* out = ioOut.data() + base;
    if (inChannels == iChannels) {
        for (int f = iFirst; f < iFirst + iCount; ++f)
            for (int c = 0; c < iChannels; ++c)
                *out++ = source.at(c, f);
    } else if (inChannels == 1) {
        for (int f = iFirst; f < iFirst + iCount; ++f) {
            const float value = source.at(0, f);
            for (int c = 0; c < iChannels; ++c)
                *out++ = value;
        }
    } else if (iChannels == 1) {
        // Equal counts and mono input are handled above, so channels 0 and 1 both exist here: 0.5
        // and -0.25 give 0.125.
        for (int f = iFirst; f < iFirst + iCount; ++f)
            *out++ = 0.5f * (source.at(0, f) + source.at(1, f));
    } else {
        // Six channels into two keep the first two and drop four; two into six leave channels 2 to
        // 5 at zero.
        const int common = std::min(inChannels, iChannels);
        for (int f = iFirst; f < iFirst + iCount; ++f) {
            for (int c = 0; c < iChannels; ++c)
                *out++ = c < common ? source.at(c, f) : 0.0f;
        }
    }
}

}  // namespace

// A new format needs a case here and in AppendSamples. The channel count must be positive because
// Append reads channel 0 without checking.
bool CanConvertSamples(const AVFrame* iFrame)
{
    switch (iFrame->format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: return iFrame->ch_layout.nb_channels > 0;
    default: return false;
    }
}

void AppendSamples(const AVFrame* iFrame, int iFirst, int iCount, int iChannels, std::vector<float>& ioOut)
{
    if (iCount <= 0)
        return;
    // The format is resolved once per call, so the sample loops need no format test.
    switch (iFrame->format) {
    case AV_SAMPLE_FMT_U8: Append<std::uint8_t, false>(iFrame, iFirst, iCount, iChannels, ioOut); break;
    case AV_SAMPLE_FMT_U8P: Append<std::uint8_t, true>(iFrame, iFirst, iCount, iChannels, ioOut); break;
    case AV_SAMPLE_FMT_S16: Append<std::int16_t, false>(iFrame, iFirst, iCount, iChannels, ioOut); break;
    case AV_SAMPLE_FMT_S16P: Append<std::int16_t, true>(iFrame, iFirst, iCount, iChannels, ioOut); break;
    case AV_SAMPLE_FMT_S32: Append<std::int32_t, false>(iFrame, iFirst, iCount, iChannels, ioOut); break;
    case AV_SAMPLE_FMT_S32P: Append<std::int32_t, true>(iFrame, iFirst, iCount, iChannels, ioOut); break;
    case AV_SAMPLE_FMT_S64: Append<std::int64_t, false>(iFrame, iFirst, iCount, iChannels, ioOut); break;
    case AV_SAMPLE_FMT_S64P: Append<std::int64_t, true>(iFrame, iFirst, iCount, iChannels, ioOut); break;
    case AV_SAMPLE_FMT_FLT: Append<float, false>(iFrame, iFirst, iCount, iChannels, ioOut); break;
    case AV_SAMPLE_FMT_FLTP: Append<float, true>(iFrame, iFirst, iCount, iChannels, ioOut); break;
    case AV_SAMPLE_FMT_DBL: Append<double, false>(iFrame, iFirst, iCount, iChannels, ioOut); break;
    case AV_SAMPLE_FMT_DBLP: Append<double, true>(iFrame, iFirst, iCount, iChannels, ioOut); break;
    // An unknown format still adds silence of the full length, so that later audio keeps its
    // place.
    default: ioOut.resize(ioOut.size() + std::size_t(iCount) * iChannels, 0.0f); break;
    }
}

}  // namespace sendalon::audio::ffmpeg
