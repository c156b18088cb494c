#include "platform/audio/engine/engine_resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace sendalon::audio {

// The converter allocates when it is made and whenever one of its internal queues first meets
// a larger amount, and its own ways to start afresh (clear) or to give out its tail (a flush)
// allocate again. None of that may happen while pulling, so the converter is made once, run
// through blocks of the largest sizes here, and never cleared or flushed: to start afresh it
// is fed silence until its memory holds nothing of the old signal, and the output that still
// belongs before the new start is dropped; the tail at the end is pushed out with silence.
// Silence is fed up to a whole period of the rate ratio, so the new start falls on the same
// phase of the filter as in a fresh converter.
struct Resampler::State {
    soxr_t soxr = nullptr;
    int channels = 0;
    int maxFrames = 0;
    std::int64_t periodIn = 1;   // input frames of one period of the ratio
    std::int64_t periodOut = 1;  // output frames of the same period
    std::int64_t flushFrames = 0;
    std::vector<float> input;
    std::vector<float> zeros;
    std::vector<float> dropped;
    std::int64_t inputStart = 0;
    std::int64_t inputEnd = 0;
    bool inputEnded = false;
    bool drained = false;
    // Since the current start: input frames the converter took (silence included), output
    // frames it gave, and of those the ones that belong to the signal.
    std::int64_t fed = 0;
    std::int64_t given = 0;
    std::int64_t signalFed = 0;
    std::int64_t delivered = 0;
    std::int64_t toDrop = 0;  // output frames still to come that lie before the start

    // One call of the converter; returns the output frames.
    std::int64_t process(const float* iInput, std::int64_t iInputFrames, std::int64_t& oUsed, float* oOutput,
                         std::int64_t iRoom) noexcept
    {
        size_t idone = 0, odone = 0;
        soxr_process(soxr, iInput, size_t(iInputFrames), &idone, oOutput, size_t(iRoom), &odone);
        oUsed = std::int64_t(idone);
        fed += oUsed;
        given += std::int64_t(odone);
        return std::int64_t(odone);
    }

    // Silence goes in in small blocks, so that the output of each fits the room given and the
    // converter's queues empty on every call instead of growing.
    std::int64_t silenceBlock() const noexcept { return std::max<std::int64_t>(1, std::min(maxFrames / 8, 512)); }

    // Feeds silence until nothing of what came before can reach the output and the next input
    // frame starts a period; the output up to there is dropped.
    void startAfresh() noexcept
    {
        std::int64_t silence = flushFrames;
        silence += (periodIn - (fed + silence) % periodIn) % periodIn;
        for (int round = 0; silence > 0 && round < 1 << 16; ++round) {
            std::int64_t used = 0;
            process(zeros.data(), std::min(silence, silenceBlock()), used, dropped.data(), maxFrames);
            silence -= used;
        }
        // What it owes for the time before this start, and what it still owed for the time
        // before the previous one.
        toDrop += fed / periodIn * periodOut - given;
        fed = given = 0;
        signalFed = delivered = 0;
        inputStart = inputEnd = 0;
        inputEnded = false;
        drained = false;
    }
};

Resampler::Resampler(int iInputRate, int iOutputRate, int iChannels, int iMaxFrames) : d(std::make_unique<State>())
{
    if (iInputRate <= 0 || iOutputRate <= 0 || iChannels <= 0 || iMaxFrames <= 0)
        throw std::invalid_argument("invalid resampler format");
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    d->soxr = soxr_create(double(iInputRate), double(iOutputRate), unsigned(iChannels), &error, &io, &quality, nullptr);
    if (!d->soxr || error)
        throw std::runtime_error(std::string("cannot create the sample-rate converter: ") + (error ? error : "?"));
    State& s = *d;
    s.channels = iChannels;
    s.maxFrames = iMaxFrames;
    const int common = std::gcd(iInputRate, iOutputRate);
    s.periodIn = iInputRate / common;
    s.periodOut = iOutputRate / common;
    const std::size_t samples = std::size_t(iMaxFrames) * std::size_t(iChannels);
    s.input.assign(samples, 0.0f);
    s.zeros.assign(samples, 0.0f);
    s.dropped.assign(samples, 0.0f);
    // Enough silence to clear the filters: their delay (in output frames) on either side,
    // in input frames, with room to spare.
    const double delayIn = soxr_delay(s.soxr) * double(iInputRate) / double(iOutputRate);
    s.flushFrames = std::max<std::int64_t>(std::int64_t(std::ceil(4.0 * delayIn)) + 64, iMaxFrames);
    // Its queues grow to what they meet and never shrink: let them meet four times the largest
    // block in and out, in both orders, then pull silence through it as a pull would, in
    // blocks from one frame to the largest.
    {
        const std::size_t large = 4 * samples;
        std::vector<float> zeros(large, 0.0f), sink(large);
        const std::int64_t big = 4 * std::int64_t(iMaxFrames);
        const std::int64_t pattern[][2] = {{big, big}, {big, 1}, {1, big}, {big, big}, {big, 64}, {64, big}};
        for (const auto& step : pattern)
            for (int round = 0; round < 4; ++round) {
                std::int64_t used = 0;
                s.process(zeros.data(), step[0], used, sink.data(), step[1]);
            }
    }
    std::vector<float> out(samples);
    const Pull silence = [](void*, float* oFrames, std::int64_t iFrames, bool&) noexcept {
        std::fill_n(oFrames, iFrames, 0.0f);  // one channel's worth is enough: the rest is zero
        return iFrames;
    };
    const std::int64_t blocks[] = {iMaxFrames, 1, iMaxFrames / 2 + 1, 441, 480, 64, 7, iMaxFrames / 3 + 5, 1024, 256};
    for (std::int64_t block : blocks) {
        block = std::clamp<std::int64_t>(block, 1, iMaxFrames);
        for (int round = 0; round < 24; ++round) {
            bool ended = false;
            read(out.data(), block, silence, nullptr, ended);
        }
    }
    s.startAfresh();
    s.startAfresh();  // the second pass meets the queues as a reset while pulling will
}

Resampler::~Resampler()
{
    if (d->soxr)
        soxr_delete(d->soxr);
}

void Resampler::reset() noexcept { d->startAfresh(); }

std::int64_t Resampler::taken() const noexcept { return d->signalFed + (d->inputEnd - d->inputStart); }

std::int64_t Resampler::outputBefore(std::int64_t iInputAhead) const noexcept
{
    const State& s = *d;
    return std::llround(double(taken() + iInputAhead) * double(s.periodOut) / double(s.periodIn)) - s.delivered;
}

std::int64_t Resampler::read(float* oFrames, std::int64_t iFrames, Pull iPull, void* iContext, bool& oEnded) noexcept
{
    State& s = *d;
    std::int64_t done = 0;
    for (int round = 0; done < iFrames && round < 256; ++round) {
        if (s.drained) {
            oEnded = true;
            break;
        }
        if (s.inputStart >= s.inputEnd && !s.inputEnded) {
            bool ended = false;
            const std::int64_t got = iPull(iContext, s.input.data(), s.maxFrames, ended);
            s.inputStart = 0;
            s.inputEnd = got;
            s.inputEnded = ended;
            if (got == 0 && !ended)
                break;  // the input stalls
        }
        // Output before the start is dropped; after the input's end only its tail is wanted.
        const bool dropping = s.toDrop > 0;
        std::int64_t room = dropping ? std::min<std::int64_t>(s.toDrop, s.maxFrames) : iFrames - done;
        const bool tail = s.inputStart >= s.inputEnd;
        if (tail && !dropping) {
            const std::int64_t owed =
                std::llround(double(s.signalFed) * double(s.periodOut) / double(s.periodIn)) - s.delivered;
            if (owed <= 0) {
                s.drained = true;
                continue;
            }
            room = std::min(room, owed);
        }
        float* target = dropping ? s.dropped.data() : oFrames + done * s.channels;
        std::int64_t used = 0;
        std::int64_t out = 0;
        if (!tail) {
            out = s.process(s.input.data() + s.inputStart * s.channels, s.inputEnd - s.inputStart, used, target, room);
            s.inputStart += used;
            s.signalFed += used;
        } else {
            out = s.process(s.zeros.data(), s.silenceBlock(), used, target, room);
        }
        if (dropping) {
            s.toDrop -= out;
            s.given -= out;  // it belonged to the time before the start
        } else {
            done += out;
            s.delivered += out;
        }
    }
    return done;
}

}  // namespace sendalon::audio
