#pragma once
// Our own effects, each reading one parameter block (words in the order the plug-ins pack
// them; the channel selector word is read past, the plug-in base selects channels). They run
// on the pulling thread without allocating, blocking or throwing; whatever they need to hold
// (the echo's delay line) is sized on the owner thread when a block or the format arrives.
#include "processing/params/dsp_parameters.h"

#include "platform/audio/engine/engine_rcu.h"

#include <mutex>

namespace processing {

// Block: channel, volume factor. A new factor ramps over one block so it never clicks; the
// first block uses it at once.
class TVolumeFx final : public TFXProcessor {
public:
    // iVolumeWord: where the factor lies in the block.
    explicit TVolumeFx(int iVolumeWord = 1) : fVolumeWord(iVolumeWord) { }
    void process(float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext) noexcept override;

private:
    const int fVolumeWord;
    float fTarget = 1.0f;
    float fCurrent = 1.0f;
    bool fStarted = false;
};

// Automatic gain control. Block: target factor, quiet factor, rate, start gain factor, delay
// seconds, channel. The gain falls at once when the (stereo-linked) peak times the gain would
// pass the target, and after "delay" seconds without a fall rises towards target/peak in steps
// of 10 ms, each closing "rate" of the remaining distance. Below the quiet level it holds.
class TDynamicAmpFx final : public TFXProcessor {
public:
    void process(float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext) noexcept override;

private:
    float fTarget = 1, fQuiet = 0, fRate = 0, fDelay = 0;
    float fGain = 1;
    float fPeak = 0;          // envelope of the input peak
    std::int64_t fHeld = 0;   // frames since the last fall
    int fStepFrames = 0;      // frames into the current 10 ms step
};

// A feed-forward compressor on the stereo-linked peak in decibels: above the threshold the
// level is reduced by (level - threshold) * (1 - 1/ratio), the reduction following attack and
// release times, then the make-up gain is applied.
//   simple form   block: threshold factor, attack ms, release ms, channel; infinite ratio.
//   advanced form block: gain dB, threshold dB, ratio, attack ms, release ms, channel.
class TCompressorFx final : public TFXProcessor {
public:
    explicit TCompressorFx(bool iAdvanced) : fAdvanced(iAdvanced) { }
    void prepare(int iSampleRate, int iChannels, int iMaxFrames) override;
    void process(float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext) noexcept override;

private:
    void Coefficients(int iSampleRate) noexcept;
    const bool fAdvanced;
    float fGainDB = 0, fThresholdDB = 0, fSlope = 1;  // slope = 1 - 1/ratio
    float fAttackMs = 10, fReleaseMs = 50;
    float fAttackCoef = 0, fReleaseCoef = 0;
    int fCoefRate = 0;
    float fReduction = 0;  // dB, smoothed
};

// Echo. Block: dry factor, wet factor, feedback factor, delay seconds, stereo (0/1), channel.
// out = dry * in + wet * line; the line takes in + feedback * line, crossed between the two
// sides of each pair when stereo is on.
class TEchoFx final : public TFXProcessor {
public:
    TEchoFx();
    ~TEchoFx() override;
    void prepare(int iSampleRate, int iChannels, int iMaxFrames) override;
    void process(float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext) noexcept override;

protected:
    void BlockArrived(const TFXWord* iWords, int iCount) override;

private:
    struct Line;
    void Rebuild();
    float fDry = 0, fWet = 1, fFeedback = 0;
    bool fStereo = false;
    double fDelaySeconds = 0;
    int fSampleRate = 0;
    int fChannels = 0;
    std::mutex fWriteMutex;
    sendalon::audio::ReadSection fSection;
    sendalon::audio::Published<Line> fLine;
};

// Channel remapping. Block: one mask per output channel (bit k: input k is mixed in); inputs
// are averaged, so a fold of two channels is their mean. An output whose inputs the stream
// lacks keeps its own input; one whose mask is empty is silent.
class TMixFx final : public TFXProcessor {
public:
    static constexpr int MAX_CHANNELS = 30;
    void process(float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext) noexcept override;

private:
    std::uint32_t fMasks[MAX_CHANNELS] {};
    int fMaskCount = 0;
};

}  // namespace processing
