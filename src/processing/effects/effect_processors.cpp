/*
 * Changes interleaved float samples in place for volume, automatic gain, compression, echo and
 * channel mixing. Each process call first asks TakeBlock for a new parameter block and stores its
 * words in members, then goes through the frames with the state kept from the last call, so
 * envelopes and delays run on across block borders. The echo also shares a delay line between
 * threads: Rebuild makes and publishes it, and process uses it within a ReadSection scope.
 */
#include "processing/effects/effect_processors.h"

#include <algorithm>
#include <cmath>

using sendalon::audio::ProcessContext;
using sendalon::audio::ReadSection;

namespace processing {

namespace {

// Turns NaN and infinities into a usable value. A NaN taken into a gain would spread to the
// samples it multiplies, and in the echo's feedback it would keep circulating in the line.
inline float FiniteOr(float iValue, float iFallback) noexcept { return std::isfinite(iValue) ? iValue : iFallback; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Volume

void TVolumeFx::process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept
{
    TFXWord words[MAX_WORDS];
    if (TakeBlock(words))
        fTarget = FiniteOr(words[fVolumeWord].Float, 1.0f);
    // The first call has no earlier gain to ramp from, so it starts at the target.
    if (!fStarted) {
        fCurrent = fTarget;
        fStarted = true;
    }
    const int channels = iContext.channels;
    if (fTarget == fCurrent) {
        if (fTarget != 1.0f)
            for (int i = 0; i < iFrames * channels; ++i)
                ioFrames[i] *= fTarget;
        return;
    }
    // The step is added before it is used, so the last frame gets exactly the new gain, apart from
    // rounding. From 1.0 to 0.5 over 4 frames the step is -0.125 and the gains are 0.875, 0.75,
    // 0.625 and 0.5.
    const float step = (fTarget - fCurrent) / float(std::max(iFrames, 1));
    float gain = fCurrent;
    for (int f = 0; f < iFrames; ++f) {
        gain += step;
        for (int c = 0; c < channels; ++c)
            ioFrames[f * channels + c] *= gain;
    }
    // Set from the target, not from the summed gain, so rounding cannot keep the equality test
    // above from holding in the next block.
    fCurrent = fTarget;
}

// ---------------------------------------------------------------------------------------------
// Dynamic amplification

void TDynamicAmpFx::process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept
{
    TFXWord words[MAX_WORDS];
    if (TakeBlock(words)) {
        fTarget = FiniteOr(words[0].Float, 1.0f);
        fQuiet = FiniteOr(words[1].Float, 0.0f);
        fRate = std::clamp(FiniteOr(words[2].Float, 0.0f), 0.0f, 1.0f);
        // Each block taken sets the gain anew, so a change to any of the parameters also restarts
        // the adjustment from this word.
        fGain = std::max(FiniteOr(words[3].Float, 1.0f), 0.0f);
        fDelay = std::max(FiniteOr(words[4].Float, 0.0f), 0.0f);
    }
    const int channels = iContext.channels;
    const int rate = std::max(iContext.sampleRate, 1);
    const int stepFrames = std::max(rate / 100, 1);
    // In frames: 0.5 s at 48 kHz is 24000.
    const std::int64_t delayFrames = std::int64_t(double(fDelay) * rate);
    // The peak envelope falls by half in 100 ms, so a steady tone reads as its peak.
    const float decay = std::pow(0.5f, 1.0f / (0.1f * float(rate)));
    for (int f = 0; f < iFrames; ++f) {
        float* frame = ioFrames + f * channels;
        float peak = 0;
        for (int c = 0; c < channels; ++c)
            peak = std::max(peak, std::fabs(frame[c]));
        fPeak = std::max(peak, fPeak * decay);
        // Checked before this frame is multiplied, so the peak that causes a fall is already
        // brought down to the target. With target 0.9, gain 2 and peak 0.6 the product is 1.2, and
        // the gain drops to 1.5.
        if (fPeak * fGain > fTarget && fPeak > 0) {
            fGain = fTarget / fPeak;
            fHeld = 0;
        } else {
            ++fHeld;
        }
        if (++fStepFrames >= stepFrames) {
            fStepFrames = 0;
            // The test for a peak above zero guards the division, since the quiet level may itself
            // be zero or less.
            if (fHeld >= delayFrames && fPeak > fQuiet && fPeak > 0) {
                const float wanted = fTarget / fPeak;
                // With rate 0.01, gain 1 and a wanted gain of 3 this step leads to 1.02. The rate
                // is clamped to 1, so a step cannot overshoot.
                if (wanted > fGain)
                    fGain += fRate * (wanted - fGain);
            }
        }
        for (int c = 0; c < channels; ++c)
            frame[c] *= fGain;
    }
}

// ---------------------------------------------------------------------------------------------
// Compressor

void TCompressorFx::prepare(int iSampleRate, int, int) { Coefficients(iSampleRate); }

// Turns the times into one-pole smoothing factors: after the given time about 37 % of the distance
// is left. 10 ms at 48 kHz is 480 frames and a factor of exp(-1/480), about 0.998; zero time gives
// 0, which follows at once.
void TCompressorFx::Coefficients(int iSampleRate) noexcept
{
    auto coef = [&](float iMs) {
        const float frames = iMs * 0.001f * float(std::max(iSampleRate, 1));
        return frames <= 0.0f ? 0.0f : std::exp(-1.0f / frames);
    };
    fAttackCoef = coef(fAttackMs);
    fReleaseCoef = coef(fReleaseMs);
    fCoefRate = iSampleRate;
}

void TCompressorFx::process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept
{
    TFXWord words[MAX_WORDS];
    if (TakeBlock(words)) {
        if (fAdvanced) {
            fGainDB = FiniteOr(words[0].Float, 0.0f);
            fThresholdDB = FiniteOr(words[1].Float, 0.0f);
            const float ratio = std::max(FiniteOr(words[2].Float, 1.0f), 1.0f);
            // Ratio 3 gives a slope of about 0.667 and ratio 1 gives 0, no reduction. The clamp
            // above keeps a smaller ratio from making the slope negative.
            fSlope = 1.0f - 1.0f / ratio;
            fAttackMs = std::max(FiniteOr(words[3].Float, 0.0f), 0.0f);
            fReleaseMs = std::max(FiniteOr(words[4].Float, 0.0f), 0.0f);
        } else {
            const float threshold = std::max(FiniteOr(words[0].Float, 1.0f), 0.0f);
            // The logarithm of zero is minus infinity, so a zero threshold becomes a very low
            // finite one.
            fThresholdDB = threshold > 0 ? 20.0f * std::log10(threshold) : -400.0f;
            fSlope = 1.0f;
            fGainDB = 0.0f;
            fAttackMs = std::max(FiniteOr(words[1].Float, 0.0f), 0.0f);
            fReleaseMs = std::max(FiniteOr(words[2].Float, 0.0f), 0.0f);
        }
        // No sample rate equals -1, so the new times are turned into coefficients just below.
        fCoefRate = -1;
    }
    if (fCoefRate != iContext.sampleRate)
        Coefficients(iContext.sampleRate);
    const int channels = iContext.channels;
    // Below this peak the level cannot pass the threshold: no logarithm needed.
    const float thresholdLinear = std::pow(10.0f, fThresholdDB / 20.0f);
    const float makeUp = std::pow(10.0f, fGainDB / 20.0f);
    for (int f = 0; f < iFrames; ++f) {
        float* frame = ioFrames + f * channels;
        float peak = 0;
        for (int c = 0; c < channels; ++c)
            peak = std::max(peak, std::fabs(frame[c]));
        float wanted = 0;
        if (peak > thresholdLinear)
            wanted = (20.0f * std::log10(peak) - fThresholdDB) * fSlope;
        // A growing reduction follows the attack time, a shrinking one the release time. For
        // example, a peak 9 dB over the threshold at ratio 3 heads for 6 dB of reduction and
        // leaves 3 dB over.
        const float coef = wanted > fReduction ? fAttackCoef : fReleaseCoef;
        fReduction = wanted + coef * (fReduction - wanted);
        float gain = makeUp;
        // The release approaches zero without quite reaching it; below this limit the precomputed
        // make-up gain spares a power per frame. Rounding at the threshold can turn the reduction
        // slightly negative, which the other branch sets back to zero.
        if (fReduction > 1e-6f)
            gain = std::pow(10.0f, (fGainDB - fReduction) / 20.0f);
        else
            fReduction = std::max(fReduction, 0.0f);
        if (gain != 1.0f)
            for (int c = 0; c < channels; ++c)
                frame[c] *= gain;
    }
}

// ---------------------------------------------------------------------------------------------
// Echo

struct TEchoFx::Line {
    std::vector<float> samples;  // a ring of frames
    std::int64_t frames = 0;
    // The frame that is read next and then overwritten; it was stored exactly "frames" frames ago.
    std::int64_t cursor = 0;
};

// Line is only declared in the header, so constructor and destructor stand here, where the type is
// complete.
TEchoFx::TEchoFx() = default;
TEchoFx::~TEchoFx() = default;

void TEchoFx::prepare(int iSampleRate, int iChannels, int)
{
    fSampleRate = iSampleRate;
    fChannels = iChannels;
    Rebuild();
}

void TEchoFx::BlockArrived(const TFXWord* iWords, int iCount)
{
    // The delay is word 3; a shorter block does not contain it.
    if (iCount < 4)
        return;
    const double seconds = std::isfinite(iWords[3].Float) ? std::max(double(iWords[3].Float), 0.0) : 0.0;
    // A rebuild empties the line and so cuts off the echo still sounding. Changes to the other
    // words must not cause one.
    if (seconds != fDelaySeconds) {
        fDelaySeconds = seconds;
        // Before prepare the rate is unknown; the delay is kept and prepare builds the line from
        // it.
        if (fSampleRate > 0)
            Rebuild();
    }
}

void TEchoFx::Rebuild()
{
    auto line = std::make_unique<Line>();
    line->frames = std::int64_t(std::llround(fDelaySeconds * fSampleRate));
    // Starts as silence. 2 s of stereo at 48 kHz are 96000 frames or 192000 samples, allocated
    // before the lock is taken.
    line->samples.assign(std::size_t(line->frames) * std::size_t(std::max(fChannels, 1)), 0.0f);
    std::lock_guard lock(fWriteMutex);
    fLine.publish(std::move(line), fSection);
}

void TEchoFx::process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept
{
    TFXWord words[MAX_WORDS];
    if (TakeBlock(words)) {
        fDry = FiniteOr(words[0].Float, 0.0f);
        fWet = FiniteOr(words[1].Float, 1.0f);
        fFeedback = FiniteOr(words[2].Float, 0.0f);
        fStereo = words[4].Int != 0;
    }
    // Has to be entered before the line is fetched and to last until its final use, as Rebuild may
    // publish another line meanwhile.
    ReadSection::Scope scope(fSection);
    Line* line = fLine.get();
    const int channels = iContext.channels;
    // The ring is laid out for fChannels; another channel count would index it with the wrong
    // stride.
    if (!line || line->frames == 0 || channels != fChannels) {
        // No delay: the echo lies on the sound itself.
        const float factor = fDry + fWet;
        if (factor != 1.0f)
            for (int i = 0; i < iFrames * channels; ++i)
                ioFrames[i] *= factor;
        return;
    }
    const bool cross = fStereo && channels >= 2;
    for (int f = 0; f < iFrames; ++f) {
        float* frame = ioFrames + f * channels;
        float* stored = line->samples.data() + line->cursor * channels;
        for (int c = 0; c < channels; c += 2) {
            // A pair at a time, so the crossed feedback reads both delayed samples first.
            const bool pair = c + 1 < channels;
            const float d0 = stored[c];
            const float d1 = pair ? stored[c + 1] : 0.0f;
            const float x0 = frame[c];
            frame[c] = fDry * x0 + fWet * d0;
            // Crossed feedback makes the echo change sides. With dry 0, wet 1 and feedback 0.5, a
            // click of 1 on the left comes back as 1 on the left after one delay and as 0.5 on the
            // right after two. A last channel without a partner feeds itself.
            stored[c] = x0 + fFeedback * (cross && pair ? d1 : d0);
            if (pair) {
                const float x1 = frame[c + 1];
                frame[c + 1] = fDry * x1 + fWet * d1;
                stored[c + 1] = x1 + fFeedback * (cross ? d0 : d1);
            }
        }
        if (++line->cursor == line->frames)
            line->cursor = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Mix

void TMixFx::process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept
{
    TFXWord words[MAX_WORDS];
    if (TakeBlock(words)) {
        for (int i = 0; i < MAX_CHANNELS; ++i)
            fMasks[i] = std::uint32_t(words[i].Int);
        fMaskCount = MAX_CHANNELS;
    }
    const int channels = std::min(iContext.channels, MAX_CHANNELS);
    // Until a first block has brought masks, the sound passes unchanged.
    if (fMaskCount == 0)
        return;
    // One bit for each input the stream has: binary 11 for stereo.
    const std::uint32_t usable = channels >= 32 ? ~0u : ((1u << channels) - 1u);
    float in[MAX_CHANNELS];
    for (int f = 0; f < iFrames; ++f) {
        float* frame = ioFrames + f * iContext.channels;
        // The inputs are copied first because the outputs overwrite the same frame; otherwise
        // output 1 would mix in the new output 0.
        std::copy_n(frame, channels, in);
        for (int o = 0; o < channels; ++o) {
            const std::uint32_t mask = fMasks[o] & usable;
            if (mask == 0) {
                // Only inputs this stream lacks (the right side of a mono stream): the channel
                // keeps its own sound. An output that names no input at all is silent.
                frame[o] = fMasks[o] == 0 ? 0.0f : in[o];
                continue;
            }
            float sum = 0;
            int count = 0;
            for (int k = 0; k < channels; ++k)
                if (mask & (1u << k)) {
                    sum += in[k];
                    ++count;
                }
            // At least one bit is set here, so the count is not zero. Inputs of 0.5 and 0.1 give
            // 0.3.
            frame[o] = count == 1 ? sum : sum / float(count);
        }
    }
}

}  // namespace processing
