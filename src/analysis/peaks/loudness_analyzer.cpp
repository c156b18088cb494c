/*
 * Reduces a whole audio stream to its loudness figures in one reading pass. The three public entry
 * points differ only in how they obtain format, length and a read function, and then all run
 * Measure. There each block goes both to the libebur128 meter and into two tables that note where
 * each linear sample step first and last occurs. After the last block the tables are turned from
 * "exactly this step" into "this step or louder", and only then are they sampled at whole
 * decibels. All working state is local to the call.
 */
#include "analysis/peaks/loudness_analyzer.h"

#include "classes/system/exception.h"
#include "classes/texts/value_text.h"
#include "platform/audio/decode/decoder_factory.h"
#include "platform/audio/engine/channel.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace SendalonTypes;

namespace {

constexpr int kLevelSteps = 32768;
constexpr std::int64_t kBufferBytes = 1048576;

struct TMeterDeleter {
    // ebur128_destroy wants the address of the pointer and sets it to null, which here touches
    // only the parameter's copy.
    void operator()(ebur128_state* iState) const { ebur128_destroy(&iState); }
};

}  // namespace

TBassLoudnessAnalyzer::TBassLoudnessAnalyzer(IInstanceData* iInstance) : TInstanceObject(iInstance) { }

void TBassLoudnessAnalyzer::AnalyzeFile(IFileData* iFileData, TLoudnessInfo& oResult,
                                        const TLoudnessProgress& iProgress)
{
    std::unique_ptr<TAnalysisDecoder> channel;
    try {
        // Only a failure to open gets this wording; exceptions from the measurement itself,
        // including those of the progress callback, pass through unchanged.
        channel = std::make_unique<TAnalysisDecoder>(iFileData);
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("BASS_StreamCreateFile: Error %1").arg(QString::fromUtf8(e.what())));
    }
    AnalyzeChannel(*channel, oResult, iProgress);
}

void TBassLoudnessAnalyzer::AnalyzeChannel(TAnalysisDecoder& iChannel, TLoudnessInfo& oResult,
                                           const TLoudnessProgress& iProgress)
{
    Measure(
        iChannel.channels(), iChannel.sampleRate(), iChannel.lengthFrames(),
        [&](float* oFrames, std::int64_t iFrames) { return iChannel.decoder().read(oFrames, iFrames); }, oResult,
        iProgress);
}

void TBassLoudnessAnalyzer::AnalyzeAudioChannel(const TAudioChannel& iChannel, TLoudnessInfo& oResult,
                                                const TLoudnessProgress& iProgress)
{
    if (!iChannel)
        throw Exception(QStringLiteral("No channel to measure"));
    const sendalon::audio::StreamFormat format = iChannel->format();
    const std::int64_t length = iChannel->lengthFrames();
    // An unknown length goes in as 0, so the progress callback then sees a total of 0 and the
    // duration is filled in below.
    Measure(
        format.channels, format.sampleRate, length > 0 ? length : 0,
        [&](float* oFrames, std::int64_t iFrames) { return iChannel->read(oFrames, iFrames); }, oResult, iProgress);
    // A channel that cannot tell its length ends where the reading ended.
    if (length <= 0)
        oResult.Duration = double(iChannel->position()) / std::max(format.sampleRate, 1);
}

void TBassLoudnessAnalyzer::Measure(int iChannels, int iRate, std::int64_t iLengthFrames,
                                    const std::function<std::int64_t(float*, std::int64_t)>& iRead,
                                    TLoudnessInfo& oResult, const TLoudnessProgress& iProgress)
{
    // Cleared before anything can throw, so a reused result never keeps figures from an earlier
    // file. It is next written after the reading loop, so a measurement that is broken off leaves
    // the defaults.
    oResult = TLoudnessInfo();
    const int channels = iChannels;
    const int rate = iRate;
    std::unique_ptr<ebur128_state, TMeterDeleter> meter(
        ebur128_init(unsigned(channels), unsigned(rate),
                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK));
    if (!meter)
        throw Exception(
            QStringLiteral("Loudness meter for %1 channels at %2 Hz cannot be made").arg(channels).arg(rate));
    // A mono file is heard on both sides: it counts twice, as the same signal in stereo would.
    if (channels == 1)
        ebur128_set_channel(meter.get(), 0, EBUR128_DUAL_MONO);

    // Sample offsets (in the interleaved stream, counted from where the measurement starts) of
    // the first and last sample at each of 32768 linear steps.
    std::vector<std::int64_t> first(kLevelSteps, -1);
    std::vector<std::int64_t> last(kLevelSteps, -1);
    std::int64_t pos = 0;

    const std::int64_t totalBytes = iLengthFrames * channels * 4;
    // Bytes to whole frames at 4 bytes per float sample: stereo gives 1048576 / 4 / 2 = 131072
    // frames per read.
    const std::int64_t blockFrames = kBufferBytes / 4 / channels;
    std::vector<float> buffer(std::size_t(blockFrames * channels));
    std::int64_t bytesRead = 0;
    if (iProgress)
        iProgress(0, totalBytes);
    for (;;) {
        const std::int64_t frames = iRead(buffer.data(), blockFrames);
        if (frames <= 0)
            break;
        if (ebur128_add_frames_float(meter.get(), buffer.data(), std::size_t(frames)) != EBUR128_SUCCESS)
            throw Exception(QStringLiteral("Loudness meter refused the samples"));
        const std::int64_t samples = frames * channels;
        for (std::int64_t s = 0; s < samples; ++s, ++pos) {
            // Truncates the absolute value to a step: 0.5 gives 16383, and anything at or beyond
            // full scale is held at 32767, the last index of the tables.
            const int v = int(std::min(std::fabs(buffer[std::size_t(s)]) * 32767.0f, 32767.0f));
            // The first position is written once per step, while the last is overwritten at every
            // occurrence.
            if (first[std::size_t(v)] < 0)
                first[std::size_t(v)] = pos;
            last[std::size_t(v)] = pos;
        }
        bytesRead += samples * 4;
        if (iProgress)
            iProgress(bytesRead, totalBytes);
    }

    // Works down from the loudest step so that each entry also covers all steps above it. If step
    // 3 first occurs at sample 10 and step 5 at sample 4, steps 4 and 3 both end up with 4. The -1
    // of a step that never occurred must be kept out of the minimum, but it can enter the maximum
    // because it is below every real position.
    for (int n = kLevelSteps - 2; n >= 0; --n) {
        const std::int64_t above = first[std::size_t(n + 1)];
        std::int64_t& here = first[std::size_t(n)];
        if (here < 0)
            here = above;
        else if (above >= 0)
            here = std::min(here, above);
        last[std::size_t(n)] = std::max(last[std::size_t(n)], last[std::size_t(n + 1)]);
    }

    oResult.Duration = double(iLengthFrames) / rate;

    double samplePeak = 0;
    double truePeak = 0;
    // The peaks are the highest of any channel, not an average over them.
    for (int c = 0; c < channels; ++c) {
        double value = 0;
        if (ebur128_sample_peak(meter.get(), unsigned(c), &value) == EBUR128_SUCCESS)
            samplePeak = std::max(samplePeak, value);
        if (ebur128_true_peak(meter.get(), unsigned(c), &value) == EBUR128_SUCCESS)
            truePeak = std::max(truePeak, value);
    }
    oResult.Levels[ltPeak] = LinearToDB(float(samplePeak));
    oResult.Levels[ltTruePeak] = LinearToDB(float(truePeak));
    double loudness = 0;
    // For silence the meter reports minus infinity; such a value is dropped and the level stays
    // NOT_MEASURED.
    if (ebur128_loudness_global(meter.get(), &loudness) == EBUR128_SUCCESS && std::isfinite(loudness))
        oResult.Levels[ltLoudness] = loudness;
    double range = 0;
    // Silence or audio shorter than the range's gating blocks has no range.
    if (ebur128_loudness_range(meter.get(), &range) == EBUR128_SUCCESS && std::isfinite(range)
        && oResult.Levels[ltLoudness] != TLoudnessInfo::NOT_MEASURED)
        oResult.LoudnessRange = range;

    // Positions are sample offsets; the frame of a sample gives its time.
    auto toSeconds = [&](std::int64_t iSample) { return iSample < 0 ? -1.0 : double(iSample / channels) / rate; };
    for (int d = -100; d <= 0; ++d) {
        // Must scale and truncate just as the reading loop does, or the lookup would miss by a
        // step. 0 dB gives 32767 and -20 dB gives 3276. From -91 dB down the product is below 1,
        // so those levels share step 0, which every sample reaches.
        const int v = std::clamp(int(DBToLinear(float(d)) * 32767.0f), 0, kLevelSteps - 1);
        oResult.FirstSampleValuePosition[std::size_t(d + 100)] = toSeconds(first[std::size_t(v)]);
        oResult.LastSampleValuePosition[std::size_t(d + 100)] = toSeconds(last[std::size_t(v)]);
    }
}
