#pragma once
// WAV file images for the tests: the plain 32-bit float layout (a 16-byte format chunk, no
// other chunks), so a test knows where every frame lies in the file, and ramp audio whose
// every frame is distinct, so a frame lost, doubled or shifted shows.
#include "../platform/audio/test_engine_support.h"

#include <QtCore/QByteArray>

#include <cstdint>
#include <vector>

namespace audiotest {

inline QByteArray Le(std::uint32_t iValue, int iBytes)
{
    QByteArray bytes(iBytes, '\0');
    for (int i = 0; i < iBytes; ++i)
        bytes[i] = char((iValue >> (8 * i)) & 0xFF);
    return bytes;
}

// The header of a 32-bit float WAV file whose data chunk says iDataBytes; 0xFFFFFFFF (a
// writer that does not know the length yet) stands in the RIFF size as well.
inline QByteArray FloatWavHeader(int iRate, int iChannels, std::uint32_t iDataBytes)
{
    const auto rate = std::uint32_t(iRate);
    const auto channels = std::uint32_t(iChannels);
    return "RIFF" + Le(iDataBytes == 0xFFFFFFFFu ? 0xFFFFFFFFu : 36 + iDataBytes, 4) + "WAVEfmt " + Le(16, 4) + Le(3, 2)
        + Le(channels, 2) + Le(rate, 4) + Le(rate * channels * 4, 4) + Le(channels * 4, 2) + Le(32, 2) + "data"
        + Le(iDataBytes, 4);
}

inline QByteArray FloatSamples(const std::vector<float>& iSamples)
{
    return QByteArray(reinterpret_cast<const char*>(iSamples.data()), qsizetype(iSamples.size() * sizeof(float)));
}

// Stereo ramp frames from iFrom on.
inline QByteArray RampFrames(std::int64_t iFrom, std::int64_t iCount)
{
    std::vector<float> samples(std::size_t(iCount) * 2);
    for (std::int64_t f = 0; f < iCount; ++f)
        for (int c = 0; c < 2; ++c)
            samples[std::size_t(f * 2 + c)] = sendalon::audio::testing::RampSample(iFrom + f, c);
    return FloatSamples(samples);
}

// A stereo WAV file of iFrames ramp frames.
inline QByteArray RampWav(int iRate, std::int64_t iFrames)
{
    return FloatWavHeader(iRate, 2, std::uint32_t(iFrames * 8)) + RampFrames(0, iFrames);
}

}  // namespace audiotest
