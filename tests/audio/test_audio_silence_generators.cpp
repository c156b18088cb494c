// The sine and pink noise generators behind the "sine:" and "pink:" URLs, measured on their
// client streams pulled directly: the tone's period, peak and RMS, the noise's spectrum in
// bands an octave apart (an FFT of the test's own), URL parsing, independent client streams,
// and client streams pulled on two threads at once without allocating.
#include "audio_test_support.h"

#include "../test_support.h"

#include "../platform/audio/test_engine_support.h"
#include "audio/silence/bass_generator_stream_data.h"
#include "audio/wav/silence_file_data.h"
#include "platform/audio/engine/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using sendalon::audio::RealtimeScope;
using sendalon::audio::testing::RealtimeAllocations;
using sendalon::audio::testing::Render;

namespace {

// Root of the mean square. A full-scale sine gives about 0.7071; an empty vector would divide zero
// by zero and give NaN, so callers pass at least one sample.
double Rms(const std::vector<float>& iSamples)
{
    double sum = 0;
    for (float s : iSamples)
        sum += double(s) * s;
    return std::sqrt(sum / double(iSamples.size()));
}

// Largest magnitude among the samples, so a negative swing counts like a positive one; an empty
// vector gives 0.
double Peak(const std::vector<float>& iSamples)
{
    double peak = 0;
    for (float s : iSamples)
        peak = std::max(peak, std::abs(double(s)));
    return peak;
}

// Decibels of an amplitude ratio, hence the factor 20: 0.5 gives about -6.02. Zero gives minus
// infinity.
double DB(double iValue) { return 20.0 * std::log10(iValue); }

// In-place radix-2 FFT; the size is a power of two.
void FFT(std::vector<std::complex<double>>& ioData)
{
    const std::size_t n = ioData.size();
    // Reorders the input by bit-reversed index, which the in-place passes below need. j counts
    // upwards with its carry running from the top bit down: for n = 8, i = 1, 2, 3 gives j = 4, 2,
    // 6.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swaps a pair just once; without the test the second visit would undo the first.
        if (i < j)
            std::swap(ioData[i], ioData[j]);
    }
    // Merges neighbouring transforms of half the length into one, doubling the length until it
    // spans the whole array. The factor w turns by one step for each k and starts again at 1 for
    // each block.
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi / double(length));
        for (std::size_t start = 0; start < n; start += length) {
            std::complex<double> w = 1;
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> even = ioData[start + k];
                // Both inputs are copied out before either slot is overwritten, since the results
                // go back to the same two places.
                const std::complex<double> odd = ioData[start + k + length / 2] * w;
                ioData[start + k] = even + odd;
                ioData[start + k + length / 2] = even - odd;
                w *= step;
            }
        }
    }
}

// Power per FFT bin, Hann-windowed segments of iSize averaged over the whole signal.
std::vector<double> PowerSpectrum(const std::vector<float>& iSamples, std::size_t iSize)
{
    // Real input has a mirrored spectrum, so the bins from 0 to half the sample rate suffice: 8193
    // of them for a size of 16384.
    std::vector<double> power(iSize / 2 + 1, 0.0);
    std::vector<std::complex<double>> segment(iSize);
    std::size_t segments = 0;
    // Takes whole segments without overlap and drops the rest: 70 s at 48000 Hz is 3360000
    // samples, which gives 205 segments of 16384 and leaves 1280 unused. A signal shorter than one
    // segment would leave nothing to average and end in a division by zero.
    for (std::size_t start = 0; start + iSize <= iSamples.size(); start += iSize, ++segments) {
        for (std::size_t i = 0; i < iSize; ++i) {
            // Fades each segment to zero at its edges so that strong low frequencies leak less
            // into distant bins. The power this removes is not made up for, so the results serve
            // for comparison between bins, not as absolute levels.
            const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(iSize));
            segment[i] = iSamples[start + i] * window;
        }
        FFT(segment);
        for (std::size_t k = 0; k < power.size(); ++k)
            power[k] += std::norm(segment[k]);
    }
    for (double& p : power)
        p /= double(segments);
    return power;
}

// GoogleTest builds a new fixture for each test, so each one runs on its own instance.
class GeneratorTest : public ::testing::Test {
protected:
    // Gives a null Ref when the URL belongs to no generator, and lets the exception for a
    // malformed one through to the caller. The cast reaches the base class, whose client stream
    // methods the tests call.
    Ref<TBaseGeneratorStreamData> Make(const QString& iURL, int iPreferred = 0)
    {
        Ref<IGeneratorStreamData> data = CreateGeneratorStreamData(fInstance.get(), iURL, iPreferred);
        return Ref<TBaseGeneratorStreamData>(dynamic_cast<TBaseGeneratorStreamData*>(data.get()));
    }
    // iSeconds of a new client stream of iURL.
    std::vector<float> Play(const QString& iURL, double iSeconds)
    {
        Ref<TBaseGeneratorStreamData> data = Make(iURL);
        TAudioChannel stream = data->CreateClientStream();
        std::vector<float> samples = Render(*stream, std::int64_t(iSeconds * data->GetSamplerate()), 4096);
        data->FreeClientStream(stream);
        return samples;
    }

    audiotest::TAudioTestInstance fInstance;
};

TEST_F(GeneratorTest, URLsGiveTheirGenerators)
{
    const int system = TSilenceFileData::SystemSampleRate(fInstance.get());
    struct TCase {
        QString URL;
        QString Description;
        int Rate;
        double Peak;  // over one second; 0.129 x the filter's gain bounds the noise loosely
    };
    // Peaks follow from the level in the URL: -20 dB is 10^(-20/20) = 0.1, -6 dB is 0.50119, and
    // -200 dB is 1e-10, which counts as 0 within the tolerance. A peak of -1 marks noise, whose
    // peak is not checked.
    const TCase cases[] = {
        {u"sine:1000"_s, u"Sine Wave 1000 Hz"_s, system, 1.0},
        {u"sine:440,-20,44100"_s, u"Sine Wave 440 Hz"_s, 44100, 0.1},
        {u"sine:1000,-6"_s, u"Sine Wave 1000 Hz"_s, system, 0.50119},
        {u"sine:50,-200,8000"_s, u"Sine Wave 50 Hz"_s, 8000, 0.0},
        {u"pink:"_s, u"Pink Noise"_s, system, -1},
        {u"pink:-12,48000"_s, u"Pink Noise"_s, 48000, -1},
        {u"pink:,22050"_s, u"Pink Noise"_s, 22050, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(qPrintable(c.URL));
        Ref<TBaseGeneratorStreamData> data = Make(c.URL);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->GetDescription(), c.Description);
        EXPECT_EQ(data->GetSamplerate(), c.Rate);
        EXPECT_TRUE(data->IsActive());
        EXPECT_FALSE(data->HasDynamicTitle());
        EXPECT_TRUE(data->GetDynamicTitle().isEmpty());
        TAudioChannel stream = data->CreateClientStream();
        EXPECT_EQ(stream->format().sampleRate, c.Rate);
        EXPECT_EQ(stream->format().channels, 1);
        const std::vector<float> second = Render(*stream, c.Rate, 4096);
        ASSERT_EQ(second.size(), std::size_t(c.Rate)) << "never ends";
        if (c.Peak >= 0) {
            EXPECT_NEAR(Peak(second), c.Peak, 1e-4);
        }
        data->FreeClientStream(stream);
    }
    // The preferred rate stands in for a missing one.
    EXPECT_EQ(Make(u"sine:1000"_s, 32000)->GetSamplerate(), 32000);
    EXPECT_EQ(Make(u"pink:-3"_s, 32000)->GetSamplerate(), 32000);
}

TEST_F(GeneratorTest, MalformedURLsFail)
{
    struct TCase {
        QString URL;
        QString Error;
    };
    // Text that does not parse is told apart from numbers that parse but are out of range:
    // "sine:abc" is a format error, "sine:0" an invalid frequency. A minus sign is a format error
    // in the sine frequency, yet an invalid sample rate in the last pink case.
    const TCase cases[] = {
        {u"sine:0"_s, u"Invalid frequency"_s},      {u"sine:1000,0,0"_s, u"Invalid sample rate"_s},
        {u"pink:0,0"_s, u"Invalid sample rate"_s},  {u"sine:abc"_s, u"Invalid URL format"_s},
        {u"sine:"_s, u"Invalid URL format"_s},      {u"sine:1000,,48000"_s, u"Invalid URL format"_s},
        {u"sine:-1000"_s, u"Invalid URL format"_s}, {u"sine:99999999999"_s, u"Invalid URL format"_s},
        {u"pink:loud"_s, u"Invalid URL format"_s},  {u"pink:-3,-48000"_s, u"Invalid sample rate"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(qPrintable(c.URL));
        try {
            // Expected to throw; reaching the next line is the failure, which is recorded without
            // ending the loop over the remaining cases.
            Make(c.URL);
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Error);
        }
    }
    // Other URLs are no generators.
    for (const QString& url : {u"http://radio.example/live"_s, u"Sine:1000"_s, u"pinknoise"_s})
        EXPECT_FALSE(CreateGeneratorStreamData(fInstance.get(), url, 48000)) << qPrintable(url);
}

TEST_F(GeneratorTest, SineAt1kHzAnd48kHz)
{
    // 1000 Hz at 48000 Hz is exactly 48 samples a period, so the comparison below can demand
    // bit-equal values over all ten seconds, and any drift in phase shows up.
    const std::vector<float> samples = Play(u"sine:1000,0,48000"_s, 10.0);
    ASSERT_EQ(samples.size(), 480000u);
    EXPECT_EQ(samples[0], 0.0f) << "starts at phase 0";
    for (std::size_t i = 48; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], samples[i - 48]) << "a period of 48 samples, at " << i;
    EXPECT_NE(samples[24], samples[0]);
    // The crest falls right on a sample, the twelfth after the start, a quarter of the period, so
    // the peak can be compared exactly.
    EXPECT_EQ(Peak(samples), 1.0);
    // The RMS of a full-scale sine is 1/√2, and 20·log10(0.70711) is -3.0103 dB.
    EXPECT_NEAR(DB(Rms(samples)), -3.0103, 0.005);
}

TEST_F(GeneratorTest, ClientStreamsRunIndependently)
{
    Ref<TBaseGeneratorStreamData> sine = Make(u"sine:440,0,44100"_s);
    TAudioChannel first = sine->CreateClientStream();
    // Serves as the reference for the second stream, which is pulled in two parts: its first 1000
    // samples must match the start of this, and its next 2000 the rest, with the first stream
    // freed in between.
    const std::vector<float> firstStart = Render(*first, 3000);
    TAudioChannel second = sine->CreateClientStream();
    EXPECT_EQ(sine->ClientStreamCount(), 2);
    EXPECT_EQ(Render(*second, 1000), std::vector<float>(firstStart.begin(), firstStart.begin() + 1000))
        << "each starts at phase 0";
    sine->FreeClientStream(first);
    sine->FreeClientStream(first);  // twice, or one it never made: ignored
    sine->FreeClientStream(nullptr);
    // Still 1 after three calls: the repeated and the null one must not lower the count.
    EXPECT_EQ(sine->ClientStreamCount(), 1);
    EXPECT_EQ(Render(*second, 2000), std::vector<float>(firstStart.begin() + 1000, firstStart.end()))
        << "the other goes on where it was";
}

// Pink noise: the power density falls 3 dB per octave. Measured in third-octave bands an octave
// apart, each against the ideal line through their mean.
TEST_F(GeneratorTest, PinkNoiseFallsThreeDecibelsPerOctave)
{
    constexpr int kRate = 48000;
    constexpr std::size_t kSize = 16384;
    const std::vector<float> samples = Play(u"pink:0,48000"_s, 70.0);
    const std::vector<double> power = PowerSpectrum(samples, kSize);
    // About 2.93 Hz between bins, fine enough for the narrowest band, around 100 Hz, to hold 8 of
    // them.
    const double binHz = double(kRate) / double(kSize);
    const double centres[] = {100, 200, 400, 800, 1600, 3200, 6400, 10000};
    std::vector<double> excess;  // dB over a density of 1/f
    for (double centre : centres) {
        double sum = 0, ideal = 0;
        int bins = 0;
        // Starts at 1 because bin 0 has frequency 0, where 1/f is undefined.
        for (std::size_t k = 1; k < power.size(); ++k) {
            const double f = double(k) * binHz;
            // A sixth of an octave to either side makes a third-octave band: for 100 Hz, about
            // 89.1 to 112.2 Hz.
            if (f >= centre * std::pow(2.0, -1.0 / 6) && f <= centre * std::pow(2.0, 1.0 / 6)) {
                sum += power[k];
                ideal += 1.0 / f;
                ++bins;
            }
        }
        ASSERT_GT(bins, 5);
        // Measured power over what a 1/f density would put into the same bins. Ideal pink noise
        // gives the same figure in every band, and level and window scaling shift all bands alike,
        // so only the distance from the mean is tested.
        excess.push_back(10.0 * std::log10(sum / ideal));
    }
    double mean = 0;
    for (double e : excess)
        mean += e / double(excess.size());
    for (std::size_t i = 0; i < excess.size(); ++i)
        EXPECT_NEAR(excess[i], mean, 0.5) << "band at " << centres[i] << " Hz";
    // And the level: -12 dB is 12 dB less.
    EXPECT_NEAR(DB(Rms(Play(u"pink:-12,48000"_s, 20.0))) - DB(Rms(Play(u"pink:0,48000"_s, 20.0))), -12.0, 0.2);
}

// Client streams of one noise generator and of a tone pulled on three threads at once share no
// state, and none of them allocates while pulled.
TEST_F(GeneratorTest, ClientStreamsPullOnTheirOwnThreadsWithoutAllocating)
{
    Ref<TBaseGeneratorStreamData> pink = Make(u"pink:-6,48000"_s);
    Ref<TBaseGeneratorStreamData> sine = Make(u"sine:997,0,48000"_s);
    std::vector<TAudioChannel> streams {pink->CreateClientStream(), pink->CreateClientStream(),
                                        sine->CreateClientStream()};
    // Sized before the threads start, so that pulling writes into memory that already exists; each
    // thread has its own buffer.
    std::vector<std::vector<float>> outputs(streams.size(), std::vector<float>(96000));
    // Starting the threads below allocates too, after this reading, so the test depends on the
    // counter covering just the code under a RealtimeScope.
    const std::uint64_t allocationsBefore = RealtimeAllocations();
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads run; the vectors
    // are captured by reference and outlive the threads, which are joined below.
    for (std::size_t i = 0; i < streams.size(); ++i)
        threads.emplace_back([&, i] {
            RealtimeScope realtime;
            // 200 reads of 480 samples fill the 96000, two seconds at 48000 Hz.
            for (std::int64_t done = 0; done < 96000; done += 480)
                streams[i]->read(outputs[i].data() + done, 480);
        });
    // Must come before the checks: joining makes the buffers and the allocations of the threads
    // visible here.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(RealtimeAllocations(), allocationsBefore);
    EXPECT_NE(outputs[0], outputs[1]) << "two noise streams draw their own numbers";
    for (const std::vector<float>& output : outputs)
        EXPECT_GT(Rms(output), 0.05);
    // Each stream is offered to both generators, as the one that did not make it ignores the call;
    // a total of 0 then shows that all three were released.
    for (const TAudioChannel& stream : streams) {
        pink->FreeClientStream(stream);
        sine->FreeClientStream(stream);
    }
    EXPECT_EQ(pink->ClientStreamCount() + sine->ClientStreamCount(), 0);
}

}  // namespace
