#pragma once
// What the device tests share: a tone to play, a level meter for one frequency, a recorder
// that the capture callback can fill without locking, and the services' addresses.
#include "platform/audio/devices/device.h"
#include "../../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace sendalon::audio::devtest {

// -6 dBFS: the level the tone tests play and expect back.
inline constexpr double kToneDb = -6.0;
inline const double kToneAmplitude = std::pow(10.0, kToneDb / 20.0);

// A sine of iFrequency on every channel, continuous across calls. The callback only touches
// its own state, as a real-time callback must.
inline RenderCallback ToneRender(double iFrequency, int iRate, int iChannels, double iAmplitude = kToneAmplitude,
                                 std::shared_ptr<std::atomic<int>> oLargestCall = nullptr)
{
    auto phase = std::make_shared<double>(0.0);
    const double step = 2.0 * std::numbers::pi * iFrequency / iRate;
    return [=](float* oBuffer, int iFrames) {
        if (oLargestCall && iFrames > oLargestCall->load())
            oLargestCall->store(iFrames);
        for (int f = 0; f < iFrames; ++f) {
            const float value = float(iAmplitude * std::sin(*phase));
            *phase = std::fmod(*phase + step, 2.0 * std::numbers::pi);
            for (int c = 0; c < iChannels; ++c)
                oBuffer[f * iChannels + c] = value;
        }
    };
}

// The level in dBFS of the iFrequency component of one channel over iFrames frames from iStart
// (Goertzel; a whole number of cycles in the window makes it exact for a pure tone).
inline double ToneLevelDb(const std::vector<float>& iInterleaved, int iChannels, int iChannel, int iRate,
                          double iFrequency, std::size_t iStart, std::size_t iFrames)
{
    const double w = 2.0 * std::numbers::pi * iFrequency / iRate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t f = iStart; f < iStart + iFrames; ++f) {
        const double s0 = iInterleaved[f * std::size_t(iChannels) + std::size_t(iChannel)] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    const double amplitude = 2.0 * std::sqrt(std::max(power, 0.0)) / double(iFrames);
    return 20.0 * std::log10(std::max(amplitude, 1e-12));
}

// Frames at which a recorded tone of iFrequency breaks, in any channel: where a sample is not
// what the sine's recurrence x[n] = 2 cos(w) x[n-1] - x[n-2] predicts from the two before it.
// A stretch of silence, lost or repeated data all break it; the rounding of a 16-bit server
// format (a few 1e-5) does not. Frames of one break lie together; FirstFramesOfBreaks counts
// each once.
inline std::vector<std::size_t> ToneBreaks(const std::vector<float>& iInterleaved, int iChannels, int iRate,
                                           double iFrequency, std::size_t iFrames)
{
    constexpr double kTolerance = 1e-3;
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * iFrequency / iRate);
    std::vector<std::size_t> breaks;
    const auto at = [&](std::size_t iFrame, int iChannel) {
        return double(iInterleaved[iFrame * std::size_t(iChannels) + std::size_t(iChannel)]);
    };
    for (std::size_t f = 2; f < iFrames; ++f) {
        for (int c = 0; c < iChannels; ++c) {
            if (std::abs(at(f, c) - coefficient * at(f - 1, c) + at(f - 2, c)) > kTolerance) {
                breaks.push_back(f);
                break;
            }
        }
    }
    return breaks;
}

// The breaks that do not follow another within a few frames: one for each place the tone broke.
inline std::size_t CountBreakPlaces(const std::vector<std::size_t>& iBreaks)
{
    std::size_t places = 0;
    for (std::size_t i = 0; i < iBreaks.size(); ++i)
        places += i == 0 || iBreaks[i] > iBreaks[i - 1] + 2 ? 1 : 0;
    return places;
}

// The first frame of the last window of iWindow frames, within iFrames, that no break touches
// (a break at frame f involves frames f - 2 .. f); -1 when there is none.
inline std::ptrdiff_t LastUnbrokenWindow(const std::vector<std::size_t>& iBreaks, std::size_t iFrames,
                                         std::size_t iWindow)
{
    std::size_t end = iFrames;  // the window ends before this frame
    for (auto it = iBreaks.rbegin(); it != iBreaks.rend(); ++it) {
        if (end >= *it + 1 + iWindow)
            break;
        end = std::min(end, *it >= 2 ? *it - 2 : 0);
    }
    return end >= iWindow ? std::ptrdiff_t(end - iWindow) : -1;
}

// Collects captured frames up to a fixed capacity; the callback writes, the test reads once
// frames() says the data is there.
class Recorder {
public:
    // A recorder made unarmed drops what arrives until arm(): for captures whose routing is
    // only complete some time after the stream started.
    Recorder(int iChannels, std::size_t iCapacityFrames, bool iArmed = true)
        : fChannels(iChannels), fSamples(iCapacityFrames * std::size_t(iChannels), 0.0f), fArmed(iArmed)
    {
    }

    void arm() { fArmed.store(true, std::memory_order_release); }

    CaptureCallback callback()
    {
        return [this](const float* iBuffer, int iFrames) {
            fOffered.fetch_add(std::size_t(iFrames), std::memory_order_relaxed);
            if (!fArmed.load(std::memory_order_acquire))
                return;
            const std::size_t have = fFrames.load(std::memory_order_relaxed);
            const std::size_t room = fSamples.size() / std::size_t(fChannels) - have;
            const std::size_t take = std::min(room, std::size_t(iFrames));
            std::copy(iBuffer, iBuffer + take * std::size_t(fChannels), fSamples.begin() + std::ptrdiff_t(have * std::size_t(fChannels)));
            fFrames.store(have + take, std::memory_order_release);
        };
    }

    std::size_t frames() const { return fFrames.load(std::memory_order_acquire); }
    // Every frame the callback was given, kept or not.
    std::size_t offered() const { return fOffered.load(std::memory_order_relaxed); }
    bool full() const { return frames() * std::size_t(fChannels) == fSamples.size(); }
    const std::vector<float>& samples() const { return fSamples; }

private:
    int fChannels;
    std::vector<float> fSamples;
    std::atomic<std::size_t> fFrames{0};
    std::atomic<std::size_t> fOffered{0};
    std::atomic<bool> fArmed;
};

// Polls iDone until it holds or iLimit passes. For what only a real server's clock can bring
// about; everything the tests can simulate, they do.
inline bool WaitFor(const std::function<bool()>& iDone, std::chrono::milliseconds iLimit = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + iLimit;
    while (!iDone()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The address a service script exported, or "" when the test has to skip (outside CI) or fail
// (in CI, where the services must be there).
inline QString ServiceAddress(const char* iVariable)
{
    return QString::fromLocal8Bit(qgetenv(iVariable));
}

inline bool InCi()
{
    return qgetenv("CI") == "true";
}

}  // namespace sendalon::audio::devtest

// Skips outside CI, fails in CI, when the service of iVariable is not running.
#define SENDALON_REQUIRE_SERVICE(iVariable, oAddress)                                                  \
    do {                                                                                              \
        oAddress = ::sendalon::audio::devtest::ServiceAddress(iVariable);                             \
        if (oAddress.isEmpty()) {                                                                     \
            if (::sendalon::audio::devtest::InCi())                                                   \
                FAIL() << iVariable << " is not set: the service script did not start the server"     \
                       << ::ServiceStartFailures();                                                   \
            GTEST_SKIP() << iVariable << " is not set; start the services with scripts/test";        \
        }                                                                                             \
    } while (false)
