#pragma once
// WAV files in memory for the players' tests and benchmark: stereo 32-bit float at 48 kHz.
#include "../audio/audio_test_wav.h"

#include <QtCore/QByteArray>

#include <cmath>
#include <cstdint>
#include <vector>

namespace playouttest {

inline constexpr int kRate = 48000;

// iFrames stereo frames of a constant level in both channels.
inline QByteArray ConstantWav(std::int64_t iFrames, float iLevel)
{
    std::vector<float> samples(std::size_t(iFrames) * 2, iLevel);
    return audiotest::FloatWavHeader(kRate, 2, std::uint32_t(iFrames * 8)) + audiotest::FloatSamples(samples);
}

// iSeconds of a stereo sine at iFrequency and iAmplitude.
inline QByteArray ToneWav(double iSeconds, double iFrequency, double iAmplitude)
{
    const std::int64_t frames = std::int64_t(iSeconds * kRate);
    std::vector<float> samples(std::size_t(frames) * 2);
    for (std::int64_t f = 0; f < frames; ++f)
        samples[std::size_t(2 * f)] = samples[std::size_t(2 * f + 1)]
            = float(iAmplitude * std::sin(2.0 * M_PI * iFrequency * double(f) / kRate));
    return audiotest::FloatWavHeader(kRate, 2, std::uint32_t(frames * 8)) + audiotest::FloatSamples(samples);
}

}  // namespace playouttest
