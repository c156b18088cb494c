#pragma once
// What the on-air tests share: a piece of music made at test time, a machine kept busy while it
// plays, and the search for the music in what a sound server recorded.
#include "fixtures.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace sendalon::audio::onair {

// A few bars of music, not a tone: chords of notes with harmonics that strike and decay, a
// bass line, a kick drum and a hi-hat of noise, each note panned to its own place, so the
// channels differ and no two stretches of it are alike. Its peak is iPeak; it holds no
// digital silence after its first frame. Reproducible: the same arguments give the same
// samples.
inline std::vector<float> MusicSamples(int iRate, double iSeconds, double iPeak = 0.5)
{
    const std::int64_t frames = std::int64_t(iSeconds * iRate);
    std::vector<double> left(std::size_t(frames), 0.0);
    std::vector<double> right(std::size_t(frames), 0.0);
    auto addNote = [&](double iStart, double iLength, double iFrequency, double iLevel, double iPan, int iHarmonics,
                       double iDecay) {
        const std::int64_t first = std::int64_t(iStart * iRate);
        const std::int64_t count = std::min<std::int64_t>(std::int64_t(iLength * iRate), frames - first);
        const double attack = 0.008 * iRate;
        for (std::int64_t i = 0; i < count; ++i) {
            const double t = double(i) / iRate;
            double sample = 0.0;
            for (int h = 1; h <= iHarmonics; ++h)
                sample += std::sin(2.0 * std::numbers::pi * iFrequency * h * t) / h;
            const double envelope = std::min(1.0, double(i) / attack) * std::exp(-t / iDecay);
            left[std::size_t(first + i)] += sample * envelope * iLevel * (1.0 - iPan);
            right[std::size_t(first + i)] += sample * envelope * iLevel * iPan;
        }
    };
    // Four chords a bar of two seconds' time, round and round: C, A minor, F, G.
    static const double kChords[4][3] = {{261.63, 329.63, 392.00}, {220.00, 261.63, 329.63},
                                         {174.61, 220.00, 261.63}, {196.00, 246.94, 293.66}};
    static const double kBass[4] = {65.41, 55.00, 87.31, 98.00};
    const double beat = 0.25;
    for (int step = 0; step * beat < iSeconds; ++step) {
        const double start = step * beat;
        const int chord = (step / 4) % 4;
        // An arpeggio across the stereo picture, a note a beat.
        addNote(start, 1.2, kChords[chord][step % 3], 0.30, 0.2 + 0.3 * (step % 3), 5, 0.35);
        if (step % 4 == 0)
            addNote(start, 1.0, kBass[chord], 0.45, 0.5, 3, 0.5);
        if (step % 2 == 0) {  // the kick: a falling sine that dies fast
            const std::int64_t first = std::int64_t(start * iRate);
            double phase = 0.0;
            for (std::int64_t i = 0; i < std::int64_t(0.15 * iRate) && first + i < frames; ++i) {
                const double t = double(i) / iRate;
                phase += 2.0 * std::numbers::pi * (50.0 + 90.0 * std::exp(-t / 0.03)) / iRate;
                const double value = 0.6 * std::sin(phase) * std::exp(-t / 0.05);
                left[std::size_t(first + i)] += value;
                right[std::size_t(first + i)] += value;
            }
        }
    }
    // The hi-hat on every half beat: noise of a fixed seed, a little more on the right.
    std::uint32_t noise = 12345;
    for (int step = 0; step * beat / 2 < iSeconds; ++step) {
        const std::int64_t first = std::int64_t(step * beat / 2 * iRate);
        for (std::int64_t i = 0; i < std::int64_t(0.05 * iRate) && first + i < frames; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double value = (double(noise >> 8) / double(1 << 24) * 2.0 - 1.0) * 0.12 * std::exp(-double(i) / (0.012 * iRate));
            left[std::size_t(first + i)] += 0.7 * value;
            right[std::size_t(first + i)] += value;
        }
    }
    double peak = 0.0;
    for (std::int64_t f = 0; f < frames; ++f)
        peak = std::max({peak, std::abs(left[std::size_t(f)]), std::abs(right[std::size_t(f)])});
    std::vector<float> samples(std::size_t(2 * frames));
    for (std::int64_t f = 0; f < frames; ++f) {
        samples[std::size_t(2 * f)] = float(left[std::size_t(f)] / peak * iPeak);
        samples[std::size_t(2 * f + 1)] = float(right[std::size_t(f)] / peak * iPeak);
    }
    return samples;
}

// The processors this process may run on (taskset narrows them).
inline int UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(CPU_COUNT(&set), 1);
}

// Whether a thread of this process may run at real-time priority (root, an rtprio limit).
inline bool RealtimePriorityAllowed()
{
    bool allowed = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = 1;
        allowed = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
    });
    probe.join();
    return allowed;
}

// As many busy processes as there are processors to run on, for as long as the object lives:
// the audio threads have to win against them. Each loop also ends when the test process is gone,
// so a test killed by a timeout leaves no spinning orphans behind.
class BusyMachine {
public:
    BusyMachine()
    {
        for (int i = 0; i < UsableProcessors(); ++i)
            fLoops.push_back(std::make_unique<testing::ChildProcess>(QStringLiteral("sh"),
                                                                   QStringList{QStringLiteral("-c"), QStringLiteral("p=$PPID; while kill -0 $p 2>/dev/null; do :; done")}));
    }
    int processes() const { return int(fLoops.size()); }

private:
    std::vector<std::unique_ptr<testing::ChildProcess>> fLoops;
};

// Where a recording holds digital silence inside the music: runs of at least iMinFrames frames
// in which every channel is exactly zero, between the music's first and last sound.
struct Gap {
    std::int64_t frame = 0;
    std::int64_t frames = 0;
};

inline std::vector<Gap> FindGaps(const std::vector<float>& iInterleaved, int iChannels, std::int64_t iFrames,
                                 std::int64_t iMinFrames)
{
    auto silent = [&](std::int64_t f) {
        for (int c = 0; c < iChannels; ++c) {
            if (iInterleaved[std::size_t(f * iChannels + c)] != 0.0f)
                return false;
        }
        return true;
    };
    std::int64_t first = 0;
    while (first < iFrames && silent(first))
        ++first;
    std::int64_t last = iFrames;
    while (last > first && silent(last - 1))
        --last;
    std::vector<Gap> gaps;
    for (std::int64_t f = first; f < last;) {
        if (!silent(f)) {
            ++f;
            continue;
        }
        std::int64_t end = f;
        while (end < last && silent(end))
            ++end;
        if (end - f >= iMinFrames)
            gaps.push_back({f, end - f});
        f = end;
    }
    return gaps;
}

// Where the music was found in a recording, block by block. A sound server that ran dry, or
// a JACK cycle that was missed, plays silence or drops and repeats data: the music goes on at
// another place in the recording, so every block is looked for near where the last one was.
struct MusicFound {
    std::int64_t blocks = 0;           // of the music
    std::int64_t found = 0;            // blocks found in the recording, each as itself
    std::int64_t firstLag = 0;         // recording frame = music frame + lag, at the start
    std::int64_t jumps = 0;            // times the lag changed: data lost or repeated
    std::int64_t firstMissing = -1;    // the music frame of the first block not found
    double gainDb = -300.0;            // the least-squares gain over the blocks found
};

namespace detail {

// Normalised correlation of the music's frames iFrom .. iFrom + iCount against the recording
// from iAt, every channel together; 0 where the recording does not reach.
inline double CorrelationAt(const std::vector<float>& iMusic, const std::vector<float>& iRecording, int iChannels,
                            std::int64_t iFrom, std::int64_t iCount, std::int64_t iAt, double* oMr = nullptr,
                            double* oMm = nullptr)
{
    if (iAt < 0 || (iAt + iCount) * iChannels > std::int64_t(iRecording.size()))
        return 0.0;
    double mr = 0.0, mm = 0.0, rr = 0.0;
    const float* m = iMusic.data() + iFrom * iChannels;
    const float* r = iRecording.data() + iAt * iChannels;
    for (std::int64_t i = 0; i < iCount * iChannels; ++i) {
        mr += double(m[i]) * r[i];
        mm += double(m[i]) * m[i];
        rr += double(r[i]) * r[i];
    }
    if (oMr)
        *oMr = mr;
    if (oMm)
        *oMm = mm;
    return mm > 0.0 && rr > 0.0 ? mr / std::sqrt(mm * rr) : 0.0;
}

// Sums of iFactor frames, channels kept apart: a cheap low-passed copy for coarse searches.
inline std::vector<float> Decimated(const std::vector<float>& iInterleaved, int iChannels, int iFactor)
{
    const std::size_t frames = iInterleaved.size() / std::size_t(iChannels) / std::size_t(iFactor);
    std::vector<float> out(frames * std::size_t(iChannels), 0.0f);
    for (std::size_t f = 0; f < frames * std::size_t(iFactor); ++f)
        for (int c = 0; c < iChannels; ++c)
            out[f / std::size_t(iFactor) * std::size_t(iChannels) + std::size_t(c)] +=
                iInterleaved[f * std::size_t(iChannels) + std::size_t(c)];
    return out;
}

}  // namespace detail

// Looks for every iBlockFrames block of the music in the recording: first where the previous
// block's lag puts it, then anywhere within iSearchFrames of that. A block counts as found where
// it correlates by at least iThreshold. The first block with sound is looked for from the
// recording's start.
inline MusicFound FindMusic(const std::vector<float>& iMusic, const std::vector<float>& iRecording, int iChannels,
                            std::int64_t iBlockFrames, std::int64_t iSearchFrames, double iThreshold = 0.99)
{
    constexpr int kFactor = 8;
    const std::vector<float> coarseMusic = detail::Decimated(iMusic, iChannels, kFactor);
    const std::vector<float> coarseRecording = detail::Decimated(iRecording, iChannels, kFactor);
    const std::int64_t recordedFrames = std::int64_t(iRecording.size()) / iChannels;

    // The best place for the block within iFrom .. iTo: coarse, then to the frame.
    auto search = [&](std::int64_t iBlock, std::int64_t iFrom, std::int64_t iTo) {
        std::int64_t best = -1;
        double bestScore = -2.0;
        for (std::int64_t at = std::max<std::int64_t>(iFrom, 0) / kFactor; at <= iTo / kFactor; ++at) {
            const double score = detail::CorrelationAt(coarseMusic, coarseRecording, iChannels, iBlock / kFactor,
                                                       iBlockFrames / kFactor, at);
            if (score > bestScore) {
                bestScore = score;
                best = at * kFactor;
            }
        }
        std::int64_t fine = -1;
        bestScore = -2.0;
        for (std::int64_t at = best - 2 * kFactor; best >= 0 && at <= best + 2 * kFactor; ++at) {
            const double score = detail::CorrelationAt(iMusic, iRecording, iChannels, iBlock, iBlockFrames, at);
            if (score > bestScore) {
                bestScore = score;
                fine = at;
            }
        }
        return std::pair{fine, bestScore};
    };

    MusicFound result;
    const std::int64_t musicFrames = std::int64_t(iMusic.size()) / iChannels;
    result.blocks = musicFrames / iBlockFrames;
    double mr = 0.0, mm = 0.0;
    std::int64_t lag = 0;
    bool placed = false;
    for (std::int64_t block = 0; block < result.blocks; ++block) {
        const std::int64_t from = block * iBlockFrames;
        double blockMr = 0.0, blockMm = 0.0;
        double score = placed ? detail::CorrelationAt(iMusic, iRecording, iChannels, from, iBlockFrames, from + lag)
                              : 0.0;
        if (score < iThreshold) {
            const auto [at, found] = placed ? search(from, from + lag - iSearchFrames, from + lag + iSearchFrames)
                                            : search(from, 0, recordedFrames - iBlockFrames);
            if (found >= iThreshold) {
                if (placed)
                    ++result.jumps;
                else
                    result.firstLag = at - from;
                lag = at - from;
                placed = true;
                score = found;
            }
        }
        if (score >= iThreshold) {
            detail::CorrelationAt(iMusic, iRecording, iChannels, from, iBlockFrames, from + lag, &blockMr, &blockMm);
            mr += blockMr;
            mm += blockMm;
            ++result.found;
        } else if (result.firstMissing < 0) {
            result.firstMissing = from;
        }
    }
    if (mm > 0.0 && mr > 0.0)
        result.gainDb = 20.0 * std::log10(mr / mm);
    return result;
}

}  // namespace sendalon::audio::onair
