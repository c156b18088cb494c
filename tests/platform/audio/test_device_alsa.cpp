// The ALSA backend against ALSA's own "null" and "file" plugins: no sound card needed, and the
// file plugin writes what reached the PCM, so the tone and its sample format can be checked.
#include "platform/audio/devices/alsa_device.h"
#include "platform/audio/devices/alsa_sample_format.h"
#include "platform/audio/devices/device_registry.h"

#include "test_device_support.h"
#include "../../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cmath>
#include <limits>

using namespace sendalon::audio;
using sendalon::audio::devtest::Recorder;
using sendalon::audio::devtest::ToneLevelDb;
using sendalon::audio::devtest::ToneRender;
using sendalon::audio::devtest::WaitFor;

namespace {

// Sets nothing but the ID, so every other field keeps its DeviceConfig default. The missing-device
// test passes its bad IDs through here too, including one that isn't ALSA's.
DeviceConfig NullConfig(const char* iId = "alsa:null")
{
    DeviceConfig config;
    config.id = QString::fromLatin1(iId);
    return config;
}

}  // namespace

TEST(AlsaSampleFormat, ConvertsFloatToEveryIntegerFormatWithClippingAndRounding)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Picks the edges on purpose: both ends of the range, values beyond them, NaN, and 2^-16,
    // which is half a step in 16 bits but a whole number of steps in the wider formats.
    const std::vector<float> input{0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -7.0f, nan, 1.0f / 65536.0f};
    struct Case {
        AlsaSampleFormat format;
        std::vector<std::int32_t> expected;
    };
    // In-range values scale by 2^(bits-1): 0.5 * 32768 = 16384. Since 1.0 would give 32768, one
    // more than Int16 holds, it clips to 32767, while -1.0 fits exactly. NaN must become silence.
    // The last sample is 0.5 of a step in Int16 and rounds to 0, but 8388608 / 65536 = 128 in
    // Int24Packed.
    const Case cases[] = {
        {AlsaSampleFormat::Int16, {0, 16384, -16384, 32767, -32768, 32767, -32768, 0, 0}},
        {AlsaSampleFormat::Int24Packed, {0, 4194304, -4194304, 8388607, -8388608, 8388607, -8388608, 0, 128}},
        {AlsaSampleFormat::Int32,
         {0, 1073741824, -1073741824, 2147483647, std::numeric_limits<std::int32_t>::min(), 2147483647,
          std::numeric_limits<std::int32_t>::min(), 0, 32768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(AlsaSampleFormatName(c.format));
        const int bytes = AlsaSampleBytes(c.format);
        std::vector<unsigned char> raw(input.size() * std::size_t(bytes));
        ConvertFromFloat(input.data(), input.size(), c.format, raw.data());
        for (std::size_t i = 0; i < input.size(); ++i) {
            // Built up byte by byte, lowest first, because a packed 24-bit sample takes three
            // bytes and can't be read as an aligned integer.
            std::uint32_t u = 0;
            for (int b = 0; b < bytes; ++b)
                u |= std::uint32_t(raw[i * std::size_t(bytes) + std::size_t(b)]) << (8 * b);
            // For three bytes the shift is 8: -4194304 is stored as 0xC00000, becomes 0xC0000000
            // and shifts back down to -4194304. For four bytes the shift is 0.
            const int shift = 32 - 8 * bytes;  // sign-extend the little-endian value
            const std::int32_t value = std::int32_t(u << shift) >> shift;
            EXPECT_EQ(value, c.expected[i]) << "sample " << i;
        }
        // Back to float: every value that was in range comes back within one step.
        std::vector<float> back(input.size());
        ConvertToFloat(raw.data(), input.size(), c.format, back.data());
        const float step = float(std::ldexp(1.0, -(8 * bytes - 1)));
        // Leaves out samples 5 to 7 (1.5, -7 and NaN), whose values were clipped or replaced and
        // can't come back.
        for (std::size_t i : {0u, 1u, 2u, 3u, 4u, 8u})
            EXPECT_NEAR(back[i], input[i], step) << "sample " << i;
    }
}

TEST(AlsaOutputDevice, PlaysPeriodsOnTheNullDevice)
{
    AlsaOutputDevice device;
    auto largest = std::make_shared<std::atomic<int>>(0);
    // The configuration asks for no rate or channel count, so the values checked next are what the
    // device settles on by default.
    device.open(NullConfig(), ToneRender(1000, 48000, 2, 0.5, largest));
    const DeviceConfig granted = device.config();
    EXPECT_EQ(granted.sampleRate, 48000);
    EXPECT_EQ(granted.channels, 2);
    EXPECT_GT(granted.periodFrames, 0);
    EXPECT_GE(granted.bufferFrames, granted.periodFrames);
    device.start();
    // Waits on the frame counter rather than for a fixed time, so a slow machine only takes
    // longer.
    ASSERT_TRUE(WaitFor([&] { return device.framesPlayed() >= 20 * granted.periodFrames; }));
    device.stop();
    EXPECT_LE(largest->load(), granted.periodFrames);
    EXPECT_EQ(device.underruns(), 0);
    EXPECT_TRUE(device.failure().isEmpty()) << device.failure().toStdString();
    // A stopped device starts again.
    const std::int64_t before = device.framesPlayed();
    // The count was read while the device was stopped, so only frames played after this second
    // start can push it higher.
    device.start();
    EXPECT_TRUE(WaitFor([&] { return device.framesPlayed() > before; }));
    device.stop();
}

// Empty because it only carries the format parameter to the TEST_P below.
class AlsaFileFormats : public ::testing::TestWithParam<AlsaSampleFormat> {};

TEST_P(AlsaFileFormats, TheToneReachesThePcmAtItsLevelInTheGrantedFormat)
{
    const AlsaSampleFormat format = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.raw"));
    constexpr int kFrames = 9600;
    {
        AlsaOutputDevice device;
        // A list of one, set before open, pins the format. The check after open matters because
        // the file is decoded below as this same format.
        device.setSampleFormats({format});
        DeviceConfig config;
        // The path is quoted because ALSA splits plugin arguments at commas. FORMAT=raw writes
        // samples without a header, so the file size alone gives their number.
        config.id = QStringLiteral("alsa:file:FILE='%1',FORMAT=raw").arg(path);
        device.open(config, ToneRender(1000, 48000, 2));
        EXPECT_EQ(device.sampleFormat(), format);
        device.start();
        ASSERT_TRUE(WaitFor([&] { return device.framesPlayed() >= kFrames; }));
        device.stop();
    }  // closing the PCM flushes the file
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    const std::size_t samples = std::size_t(raw.size()) / std::size_t(AlsaSampleBytes(format));
    // Samples are interleaved, so 9600 stereo frames mean at least 19200 samples, which is 57600
    // bytes in Int24Packed.
    ASSERT_GE(samples, std::size_t(2 * kFrames));
    std::vector<float> decoded(samples);
    ConvertToFloat(raw.constData(), samples, format, decoded.data());
    // The 4800 frames measured are 100 ms, exactly 100 cycles of the 1000 Hz tone. Starting at
    // frame 0 also requires the tone to be there from the first frame written.
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_NEAR(ToneLevelDb(decoded, 2, channel, 48000, 1000, 0, 4800), devtest::kToneDb, 0.1) << "channel " << channel;
}

// Test names must be unique and may hold only letters, digits and underscores. Three letters of
// the format name can repeat between formats, so the index is added to tell them apart.
INSTANTIATE_TEST_SUITE_P(Formats, AlsaFileFormats,
                         ::testing::Values(AlsaSampleFormat::Float32, AlsaSampleFormat::Int32,
                                           AlsaSampleFormat::Int24Packed, AlsaSampleFormat::Int16),
                         [](const auto& iInfo) { return std::string(AlsaSampleFormatName(iInfo.param)).substr(0, 3) + std::to_string(int(iInfo.index)); });

TEST(AlsaInputDevice, RecordsSilenceFromTheNullDevice)
{
    AlsaInputDevice device;
    Recorder recorder(2, 4800);
    device.open(NullConfig(), recorder.callback());
    device.start();
    ASSERT_TRUE(WaitFor([&] { return recorder.full(); }));
    device.stop();
    EXPECT_GE(device.framesCaptured(), 4800);
    // Exact comparison is right here: the null device delivers zeros, and zero converts to float
    // without rounding.
    for (float sample : recorder.samples())
        ASSERT_EQ(sample, 0.0f);
}

TEST(AlsaOutputDevice, AMissingDeviceFailsClearlyWhileAnotherKeepsPlaying)
{
    AlsaOutputDevice playing;
    playing.open(NullConfig(), ToneRender(1000, 48000, 2));
    playing.start();

    struct Case {
        const char* id;
        const char* expected;
    };
    // The first two IDs have the ALSA prefix but name nothing that exists, and the error must
    // repeat the ID. The third belongs to another backend and must be refused for that reason.
    const Case cases[] = {
        {"alsa:hw:CARD=SendalonNoSuchCard,DEV=0", "alsa:hw:CARD=SendalonNoSuchCard,DEV=0"},
        {"alsa:sendalon_no_such_pcm", "alsa:sendalon_no_such_pcm"},
        {"pulse:sendalon_test", "not an ALSA device ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        AlsaOutputDevice missing;
        try {
            missing.open(NullConfig(c.id), ToneRender(1000, 48000, 2));
            ADD_FAILURE() << "opened";
        } catch (const DeviceError& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.expected))) << e.what();
            EXPECT_TRUE(e.Message().startsWith(QLatin1String("Cannot open ALSA output"))) << e.what();
        }
        // A failed open must leave the object unopened, so starting it is an error too.
        EXPECT_THROW(missing.start(), DeviceError);
    }
    // Read after all the failed opens, so another 4800 frames prove that the first device is still
    // running.
    const std::int64_t before = playing.framesPlayed();
    EXPECT_TRUE(WaitFor([&] { return playing.framesPlayed() > before + 4800; }));
    EXPECT_TRUE(playing.failure().isEmpty());
    playing.stop();
}

TEST(AlsaDevices, EnumerationListsTheNullDeviceBothWaysUnderAStableId)
{
    QString error;
    const QList<DeviceInfo> first = ListDevices(DeviceBackend::Alsa, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // Enumerates again through the backend's own function, to compare with the list that came
    // through the registry.
    const QList<DeviceInfo> second = ListAlsaDevices();
    bool output = false;
    bool input = false;
    for (const DeviceInfo& device : first) {
        EXPECT_EQ(device.backend, DeviceBackend::Alsa);
        EXPECT_TRUE(device.id.startsWith(QLatin1String("alsa:")));
        // ALSA's device descriptions can span several lines, while a name must fit on one.
        EXPECT_FALSE(device.name.contains(QLatin1Char('\n')));
        if (device.id == QLatin1String("alsa:null")) {
            (device.isInput ? input : output) = true;
            EXPECT_EQ(device.maxChannels, 2);
        }
    }
    EXPECT_TRUE(output);
    EXPECT_TRUE(input);
    // Stops here if the lengths differ, since the loop indexes both lists. It compares position by
    // position, so the order must be stable as well as the IDs.
    ASSERT_EQ(first.size(), second.size());
    for (qsizetype i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i].id, second[i].id);
}
