#include "platform/audio/engine/engine_resampler.h"

#include <soxr.h>

#include <stdexcept>
#include <string>

namespace sendalon::audio {

struct Resampler::State {
    soxr_t soxr = nullptr;
    int channels = 0;
    int maxFrames = 0;
    std::vector<float> input;
    std::int64_t inputStart = 0;
    std::int64_t inputEnd = 0;
    bool inputEnded = false;
    bool drained = false;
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
    d->channels = iChannels;
    d->maxFrames = iMaxFrames;
    d->input.resize(std::size_t(iMaxFrames) * std::size_t(iChannels));
    // The converter sets up its filters on the first call; make that happen here, not while
    // pulling.
    std::vector<float> out(std::size_t(iMaxFrames) * std::size_t(iChannels));
    size_t idone = 0, odone = 0;
    soxr_process(d->soxr, d->input.data(), size_t(iMaxFrames), &idone, out.data(), size_t(iMaxFrames), &odone);
    soxr_clear(d->soxr);
}

Resampler::~Resampler()
{
    if (d->soxr)
        soxr_delete(d->soxr);
}

void Resampler::reset() noexcept
{
    soxr_clear(d->soxr);
    d->inputStart = d->inputEnd = 0;
    d->inputEnded = false;
    d->drained = false;
}

std::int64_t Resampler::read(float* oFrames, std::int64_t iFrames, Pull iPull, void* iContext, bool& oEnded) noexcept
{
    State& s = *d;
    std::int64_t done = 0;
    for (int round = 0; done < iFrames && round < 64; ++round) {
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
        size_t idone = 0, odone = 0;
        if (s.inputStart < s.inputEnd) {
            soxr_process(s.soxr, s.input.data() + s.inputStart * s.channels, size_t(s.inputEnd - s.inputStart),
                         &idone, oFrames + done * s.channels, size_t(iFrames - done), &odone);
            s.inputStart += std::int64_t(idone);
        } else if (s.inputEnded) {
            // Draining: the converter gives out its tail.
            soxr_process(s.soxr, nullptr, 0, nullptr, oFrames + done * s.channels, size_t(iFrames - done), &odone);
            if (odone == 0)
                s.drained = true;
        }
        done += std::int64_t(odone);
    }
    return done;
}

}  // namespace sendalon::audio
