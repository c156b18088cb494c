/*
 * Checks that normalizing brings a file to its target level, first end to end and then by the gain
 * alone. The end-to-end path builds a WAV in memory, measures it, runs it through a file chain
 * holding one normalizer, and measures the result. The gain tests skip the audio and hand the
 * plug-in made-up levels, which makes the arithmetic exact. The rest covers targets read from the
 * configuration and a file with no signal at all.
 */
#include "processing_test_support.h"

#include "app/filedata/file_data.h"
#include "audio/dsp/bass_dsp_plugin_list.h"
#include "audio/wav/virtual_wav_file.h"
#include "processing/normalize/normalize_plugins.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace processingtest;
using namespace SendalonTypes;

namespace {

class ProcessingNormalize : public ::testing::Test {
protected:
    // Two tones, the louder at iPeakDB dBFS, in a float WAV of 10 s.
    Ref<IFileData> Music(double iPeakDB, std::int64_t iFrames = kRate * 10)
    {
        // The second tone has half the amplitude of the first, so together they can reach 1.5 a,
        // and dividing by 1.5 keeps that sum at the wanted peak. For -6 dB: 0.501 / 1.5 = 0.334,
        // and 0.334 + 0.167 = 0.501.
        const double a = std::pow(10.0, iPeakDB / 20) / 1.5;
        Ref<TMemoryFileData> samples = Create<TMemoryFileData>(instance.get());
        const std::vector<float> frames = Generate(iFrames, 2, [&](std::int64_t f, int c) {
            const double t = double(f) / kRate;
            return float(a * std::sin(2 * M_PI * 997 * t + c) + 0.5 * a * std::sin(2 * M_PI * 3001 * t));
        });
        // The size is given in bytes: two channels of four-byte floats make 8 bytes a frame.
        samples->Append(frames.data(), int(frames.size() * sizeof(float)));
        return Ref<IFileData>(Create<TVirtualWAVFile>(instance.get(), kRate, 2, sfFloat, samples.get()).get());
    }

    // Used on both input and output, so one and the same analyzer judges the file before and
    // after.
    TLoudnessInfo Measure(IFileData* iFile)
    {
        TLoudnessInfo info;
        Create<TBassLoudnessAnalyzer>(instance.get())->AnalyzeFile(iFile, info);
        return info;
    }

    // Sets the target as parameter 0 and runs the file through a chain of this one plug-in. No
    // levels are handed over here, so the measurement has to take place within ProcessFile.
    Ref<IFileData> Process(IFileData* iFile, const Ref<TBaseNormalizeDSPPlugin>& iPlugin, double iTarget)
    {
        iPlugin->SetParameter(0, iTarget);
        Ref<TBassFileDSPPluginList> chain = Create<TBassFileDSPPluginList>(instance.get(), true);
        chain->Add(iPlugin.get());
        return chain->ProcessFile(iFile, nullptr);
    }

    TProgramInstance instance;
};

TEST_F(ProcessingNormalize, FilesReachTheirTargetsAfterProcessing)
{
    struct Case {
        const char* what;
        // A function instead of a finished plug-in, so that each case gets a fresh one only when
        // its turn comes.
        std::function<Ref<TBaseNormalizeDSPPlugin>()> make;
        double inputPeakDB;
        double target;
        TLevelType measured;
        double tolerance;
    };
    IInstanceData* i = instance.get();
    // The first input peaks near -30 dBFS, so raising it to -23 leaves the true peak far below its
    // -1 ceiling, which would otherwise hold the gain back and miss the target.
    const Case cases[] = {
        {"loudness", [i] { return Ref<TBaseNormalizeDSPPlugin>(Create<TNormalizeLoudnessDSPPlugin>(i).get()); }, -30, -23,
         ltLoudness, 0.1},
        {"loudness down", [i] { return Ref<TBaseNormalizeDSPPlugin>(Create<TNormalizeLoudnessDSPPlugin>(i).get()); }, -6,
         -23, ltLoudness, 0.1},
        {"sample peak", [i] { return Ref<TBaseNormalizeDSPPlugin>(Create<TNormalizePeakDSPPlugin>(i).get()); }, -14, -3,
         ltPeak, 0.01},
        {"true peak", [i] { return Ref<TBaseNormalizeDSPPlugin>(Create<TNormalizeTruePeakDSPPlugin>(i).get()); }, -14, -1,
         ltTruePeak, 0.05},
    };
    for (const Case& c : cases) {
        Ref<IFileData> input = Music(c.inputPeakDB);
        const TLoudnessInfo before = Measure(input.get());
        // Without this distance, a chain that changes nothing could pass.
        ASSERT_GT(std::fabs(before.Levels[c.measured] - c.target), 1.0) << c.what << ": the file starts off target";
        Ref<IFileData> output = Process(input.get(), c.make(), c.target);
        const TLoudnessInfo after = Measure(output.get());
        EXPECT_NEAR(after.Levels[c.measured], c.target, c.tolerance) << c.what;
        // A gain change may neither add nor drop frames.
        EXPECT_NEAR(after.Duration, before.Duration, 1e-9) << c.what;
    }
}

TEST_F(ProcessingNormalize, TheGainFollowsTheMeasurementAndTheTruePeakCeiling)
{
    struct Case {
        const char* what;
        Ref<TBaseNormalizeDSPPlugin> plugin;
        double target;
        double peak, truePeak, loudness;
        double gainDB;
    };
    // The gain is the target minus the measured level: 0 - (-6) = 6. For loudness, -23 - (-30) = 7
    // would lift the true peak from -3 to +4, so the ceiling of -1 cuts it to -1 - (-3) = 2.
    // Turning down by 5 stays clear of the ceiling.
    const Case cases[] = {
        {"peak -6 to 0", Create<TNormalizePeakDSPPlugin>(instance.get()), 0, -6, -5, -20, 6},
        {"loudness, ceiling binds", Create<TNormalizeLoudnessDSPPlugin>(instance.get()), -23, -4, -3, -30, 2},
        {"loudness down", Create<TNormalizeLoudnessDSPPlugin>(instance.get()), -23, -2, -1, -18, -5},
        {"true peak", Create<TNormalizeTruePeakDSPPlugin>(instance.get()), -1, -3, -2.5, -20, 1.5},
    };
    for (const Case& c : cases) {
        TLoudnessInfo info;
        // The order matters: sample peak, true peak, loudness.
        info.Levels = {c.peak, c.truePeak, c.loudness};
        c.plugin->SetLoudnessInfo(info);
        c.plugin->SetParameter(0, c.target);
        EXPECT_NEAR(c.plugin->GetGainDB(), c.gainDB, 1e-9) << c.what;
        // The block carries a linear factor, not decibels: 6 dB becomes about 1.995.
        EXPECT_FLOAT_EQ(c.plugin->BuildParameterBlock()[1].Float, float(std::pow(10.0, c.gainDB / 20))) << c.what;
        EXPECT_EQ(c.plugin->BuildParameterBlock()[0].Int, -1) << c.what;
    }
    // Unmeasured: every level reads 0.
    EXPECT_FLOAT_EQ(Create<TNormalizePeakDSPPlugin>(instance.get())->BuildParameterBlock()[1].Float, 1.0f);
    // -23 - 0 gives -23 dB, a factor of 10^(-1.15), or about 0.0708.
    EXPECT_NEAR(Create<TNormalizeLoudnessDSPPlugin>(instance.get())->BuildParameterBlock()[1].Float, 0.0708, 1e-4);
    EXPECT_FALSE(Create<TNormalizeLoudnessDSPPlugin>(instance.get())->GetCapabilities().Contains(pcHandleStream));
}

TEST(ProcessingNormalizeTargets, TargetsComeFromTheNormalizationSectionWhenMade)
{
    struct Case {
        const char* ini;
        double peak, truePeak, loudness;
    };
    const Case cases[] = {
        {"", 0.0, -1.0, -23.0},  // the defaults
        {"[Normalization]\nPeakTargetLevel=-2\nTruePeakTargetLevel=-1.5\nLoudnessTargetLevel=-16\n", -2.0, -1.5, -16.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        // Each case has its own program instance, because a plug-in takes its target from the
        // configuration when it is created.
        TProgramInstance instance(c.ini);
        EXPECT_EQ(Create<TNormalizePeakDSPPlugin>(instance.get())->GetParameter(0).toDouble(), c.peak);
        EXPECT_EQ(Create<TNormalizeTruePeakDSPPlugin>(instance.get())->GetParameter(0).toDouble(), c.truePeak);
        EXPECT_EQ(Create<TNormalizeLoudnessDSPPlugin>(instance.get())->GetParameter(0).toDouble(), c.loudness);
    }
}

TEST_F(ProcessingNormalize, ASilentFileStaysSilent)
{
    Ref<TMemoryFileData> samples = Create<TMemoryFileData>(instance.get());
    // One second of stereo. The level of pure zeros is minus infinity in decibels, so the gain
    // towards 0 dB has no finite value; multiplying zeros by infinity would give NaN, which the
    // final comparison rejects.
    const std::vector<float> zeros(std::size_t(kRate * 2), 0.0f);
    samples->Append(zeros.data(), int(zeros.size() * sizeof(float)));
    Ref<IFileData> input(Create<TVirtualWAVFile>(instance.get(), kRate, 2, sfFloat, samples.get()).get());
    Ref<IFileData> output = Process(input.get(), Ref<TBaseNormalizeDSPPlugin>(Create<TNormalizePeakDSPPlugin>(instance.get()).get()), 0);
    // Cast back to the WAV class to reach the bare samples, without the header that reading the
    // file itself would include.
    auto* wav = dynamic_cast<TVirtualWAVFile*>(output.get());
    ASSERT_TRUE(wav);
    Ref<IFileData> data = wav->GetSampleData();
    std::vector<float> out(std::size_t(data->GetSize()) / sizeof(float));
    data->Read(0, out.data(), int(out.size() * sizeof(float)));
    ASSERT_EQ(out.size(), zeros.size());
    EXPECT_EQ(out, zeros);
}

}  // namespace
