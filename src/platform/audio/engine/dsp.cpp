/*
 * Changes a channel's float samples in place during a pull: a caller's procedure, a ramped gain,
 * an envelope along the channel position and a delay. Buffers are allocated in prepare or in a
 * setter, so the processing itself allocates nothing of its own. New settings reach a running
 * process through a relaxed atomic (gain) or through a published object read inside a ReadSection
 * scope (envelope, delay).
 */
#include "platform/audio/engine/dsp.h"

#include <cmath>

namespace sendalon::audio {

void DspProcessor::prepare(int iSampleRate, int iChannels, int iMaxFrames)
{
    fScratch.assign(std::size_t(iMaxFrames) * std::size_t(std::max(iChannels, 1)), 0.0f);
}

// The scratch is not cleared between calls, so the procedure finds what the last block left there.
// An empty fProc throws when called and is caught here too.
void DspProcessor::process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept
{
    try {
        fProc(ioFrames, iFrames, iContext, fScratch.data());
    } catch (...) {
        // A failing procedure leaves the block as it is; nothing may leave the pull.
    }
}

void GainEffect::process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept
{
    const float target = fTarget.load(std::memory_order_relaxed);
    const int channels = iContext.channels;
    if (target == fCurrent) {
        if (target != 1.0f)
            for (int i = 0; i < iFrames * channels; ++i)
                ioFrames[i] *= target;
        return;
    }
    // From 0.5 to 1.0 over 4 frames the step is 0.125, giving 0.625, 0.75, 0.875 and 1.0: the last
    // frame lands on the target.
    const float step = (target - fCurrent) / float(std::max(iFrames, 1));
    float gain = fCurrent;
    for (int f = 0; f < iFrames; ++f) {
        gain += step;
        for (int c = 0; c < channels; ++c)
            ioFrames[f * channels + c] *= gain;
    }
    // Stored exactly, so rounding in the summed steps cannot keep the next block off the
    // constant-gain path.
    fCurrent = target;
}

void EnvelopeEffect::setNodes(std::vector<Node> iNodes)
{
    // Stable, so nodes at the same time keep their given order and can form a step: (1 s, 1.0)
    // then (1 s, 0.0) drops at 1 s.
    std::stable_sort(iNodes.begin(), iNodes.end(), [](const Node& a, const Node& b) { return a.time < b.time; });
    std::lock_guard lock(fWriteMutex);
    fNodes.publish(iNodes.empty() ? nullptr : std::make_unique<std::vector<Node>>(std::move(iNodes)), fSection);
}

void EnvelopeEffect::process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept
{
    ReadSection::Scope scope(fSection);
    const std::vector<Node>* nodes = fNodes.get();
    if (!nodes || iContext.sampleRate <= 0)
        return;
    const int channels = iContext.channels;
    const double rate = iContext.sampleRate;
    std::size_t segment = 0;
    for (int f = 0; f < iFrames; ++f) {
        const double t = double(iContext.position + f) / rate;
        float gain;
        if (t <= nodes->front().time) {
            gain = nodes->front().level;
        } else if (t >= nodes->back().time) {
            gain = nodes->back().level;
        } else {
            // Time only rises within a block, so the search goes on from the last segment. Between
            // (0 s, 1.0) and (2 s, 0.5), t = 0.5 gives 0.875.
            while (segment + 1 < nodes->size() && (*nodes)[segment + 1].time <= t)
                ++segment;
            const Node& a = (*nodes)[segment];
            const Node& b = (*nodes)[segment + 1];
            const double span = b.time - a.time;
            gain = span > 0 ? float(a.level + (b.level - a.level) * ((t - a.time) / span)) : b.level;
        }
        for (int c = 0; c < channels; ++c)
            ioFrames[f * channels + c] *= gain;
    }
}

struct DelayEffect::Line {
    std::vector<float> samples;  // a ring of delay frames
    std::int64_t frames = 0;
    std::int64_t cursor = 0;
};

DelayEffect::DelayEffect(double iSeconds) : fSeconds(std::max(iSeconds, 0.0)) {}
DelayEffect::~DelayEffect() = default;

void DelayEffect::prepare(int iSampleRate, int iChannels, int iMaxFrames)
{
    fSampleRate = iSampleRate;
    fChannels = iChannels;
    rebuild();
}

void DelayEffect::setDelay(double iSeconds)
{
    fSeconds = std::max(iSeconds, 0.0);
    if (fSampleRate > 0)
        rebuild();
}

// The new line starts silent, so audio still held in the old one is not played. 0.01 s at 48000 Hz
// makes 480 frames.
void DelayEffect::rebuild()
{
    auto line = std::make_unique<Line>();
    line->frames = std::int64_t(std::llround(fSeconds * fSampleRate));
    line->samples.assign(std::size_t(line->frames) * std::size_t(std::max(fChannels, 1)), 0.0f);
    std::lock_guard lock(fWriteMutex);
    fLine.publish(std::move(line), fSection);
}

void DelayEffect::process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept
{
    ReadSection::Scope scope(fSection);
    Line* line = fLine.get();
    if (!line || line->frames == 0)
        return;
    const int channels = iContext.channels;
    for (int f = 0; f < iFrames; ++f) {
        float* frame = ioFrames + f * channels;
        float* stored = line->samples.data() + line->cursor * channels;
        // One swap reads the frame stored a full ring ago and stores the new one: with 3 frames,
        // input 1, 2, 3, 4 comes out as 0, 0, 0, 1.
        for (int c = 0; c < channels; ++c)
            std::swap(frame[c], stored[c]);
        if (++line->cursor == line->frames)
            line->cursor = 0;
    }
}

}  // namespace sendalon::audio
