#pragma once
// Sample-rate conversion on the pulling thread, for sources whose rate differs from their
// mixer's or a device's. Everything is allocated at construction.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sendalon::audio {

class Resampler {
public:
    // Pulls up to iFrames input frames into oFrames; sets oEnded when the input has ended.
    using Pull = std::int64_t (*)(void* iContext, float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept;

    // Owner thread. Throws std::runtime_error when the converter cannot be made.
    Resampler(int iInputRate, int iOutputRate, int iChannels, int iMaxFrames);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Pulling thread: up to iFrames output frames; oEnded once the input ended and the
    // converter has given out everything it held.
    std::int64_t read(float* oFrames, std::int64_t iFrames, Pull iPull, void* iContext, bool& oEnded) noexcept;
    // Pulling thread: forget what is buffered (after a seek).
    void reset() noexcept;
    // Pulling thread: the output frames still to come before the input frame that lies
    // iInputAhead frames after the last one taken from the pull (0: the end of what was taken;
    // negative: a frame taken already and maybe still held here), counted from what read gave
    // so far. The output of n input frames since a start is n times the rate ratio rounded to
    // the nearest frame: this is exact for an end (read gives exactly that many) and within
    // half a frame of where the input frame's time falls for a frame inside.
    std::int64_t outputBefore(std::int64_t iInputAhead) const noexcept;
    // Pulling thread: the input frames taken from the pull since the start (converted, or
    // waiting to be).
    std::int64_t taken() const noexcept;

private:
    struct State;
    std::unique_ptr<State> d;
};

}  // namespace sendalon::audio
