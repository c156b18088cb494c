// The ASIO family on a real JACK server (the dummy-driver server of scripts/services/jack.sh):
// a tone played into a logical device of one channel group must come out of exactly that
// group's port, as a JACK client of the test records it; a tone played into the server must
// reach the logical input of the group whose port it is connected to.
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "audio/input/audio_device_list.h"
#include "audio/input/bass_record_device.h"
#include "audio/jack/bass_asio_manager.h"
#include "audio/output/bass_playback_device.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/devices/jack_device.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"

#include "../platform/audio/test_device_support.h"
#include "audio_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <numbers>

using namespace Qt::Literals::StringLiterals;
using namespace sendalon::audio;
using namespace sendalon::audio::devtest;

namespace {

constexpr int kRate = 48000;  // the service's server
constexpr double kFrequency = 1000.0;
constexpr std::size_t kWindow = 4800;  // 100 ms, a whole number of cycles
// A capture in which the dummy server missed periods (a loaded machine) proves nothing about
// our devices; it is taken again, a few times at most.
constexpr int kAttempts = 4;

class ASIOJackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SENDALON_REQUIRE_SERVICE("SENDALON_TEST_JACK_SERVER", fServer);
        fSavedSettings = GetDeviceBackendSettings();
        DeviceBackendSettings settings = fSavedSettings;
        settings.jackServer = fServer;
        SetDeviceBackendSettings(settings);
        TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList);
        fInstance = std::make_unique<audiotest::TAudioTestInstance>(
            QByteArrayLiteral("[Options]\nSystemSampleRate=48000\n"), EngineOptions {});
    }

    void TearDown() override
    {
        fManager = nullptr;
        fInstance.reset();
        TInstanceData::SetAudioDeviceListMaker({});
        if (!fServer.isEmpty())
            SetDeviceBackendSettings(fSavedSettings);
    }

    TInstanceData* instance() const { return fInstance->get(); }

    void Configure(const QString& iKey, const QString& iValue)
    {
        instance()->GetConfig()->WriteString(u"bass"_s, u"ASIO Device 0"_s, iKey, iValue);
    }

    QStringList Errors()
    {
        QStringList texts;
        Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(instance()->GetSystemLog());
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            if (entry.LogLevel == lcError)
                texts << entry.LogMessage;
        return texts;
    }

    QString fServer;
    DeviceBackendSettings fSavedSettings;
    std::unique_ptr<audiotest::TAudioTestInstance> fInstance;
    Ref<TBassASIOManager> fManager;
};

// A mono sine, continuous across calls, produced on the pulling thread.
std::function<std::int64_t(float*, std::int64_t)> Sine(double iAmplitude)
{
    auto phase = std::make_shared<double>(0.0);
    const double step = 2.0 * std::numbers::pi * kFrequency / kRate;
    return [=](float* oFrames, std::int64_t iFrames) {
        for (std::int64_t f = 0; f < iFrames; ++f) {
            oFrames[f] = float(iAmplitude * std::sin(*phase));
            *phase = std::fmod(*phase + step, 2.0 * std::numbers::pi);
        }
        return iFrames;
    };
}

// The last 100 ms of the channel without a break of the tone, or -1.
std::ptrdiff_t UnbrokenTone(const std::vector<float>& iSamples, int iChannels, int iChannel)
{
    const std::size_t frames = iSamples.size() / std::size_t(iChannels);
    std::vector<float> channel(frames);
    for (std::size_t f = 0; f < frames; ++f)
        channel[f] = iSamples[f * std::size_t(iChannels) + std::size_t(iChannel)];
    return LastUnbrokenWindow(ToneBreaks(channel, 1, kRate, kFrequency, frames), frames, kWindow);
}

}  // namespace

TEST_F(ASIOJackTest, TheServerIsListedAsADriverWithItsPorts)
{
    QString error;
    const QList<TBassASIODriverInfo> drivers = ListASIODrivers(&error);
    ASSERT_EQ(drivers.size(), 1) << error.toStdString();
    EXPECT_EQ(drivers[0].DriverName, u"jack:"_s + fServer);
    EXPECT_EQ(drivers[0].Outputs, 2);
    EXPECT_EQ(drivers[0].Inputs, 2);
    EXPECT_EQ(drivers[0].OutputChannelNames, (QStringList {u"out_1"_s, u"out_2"_s}));

    Configure(u"IgnoreDevice"_s, u"off"_s);
    fManager = Create<TBassASIOManager>(instance());
    ASSERT_EQ(fManager->GetDeviceCount(), 1);
    EXPECT_TRUE(fManager->IsDeviceEnabled(0));
    EXPECT_NO_THROW(fManager->InitDevice(0));
    EXPECT_NO_THROW(fManager->FreeDevice(0));
    EXPECT_TRUE(instance()->GetPlaybackDevices()->IndexOfID(u"ASIO:0:1/2"_s) >= 0);
    EXPECT_TRUE(instance()->GetRecordDevices()->IndexOfID(u"ASIO:0:1/2"_s) >= 0);
}

// Channel 2 alone is the first group, so its tone is the mixer's first channel: it must still
// leave by port 2, and port 1 (the second group) must stay silent.
TEST_F(ASIOJackTest, AToneThroughALogicalDeviceLeavesByItsGroupsPortOnly)
{
    Configure(u"IgnoreDevice"_s, u"off"_s);
    Configure(u"OutputChannelGroups"_s, u"2;1"_s);
    Configure(u"InputChannelGroups"_s, u"-"_s);
    fManager = Create<TBassASIOManager>(instance());
    ASSERT_EQ(fManager->GetDeviceCount(), 1);
    EXPECT_TRUE(Errors().isEmpty()) << Errors().join(u'\n').toStdString();
    Ref<IAudioDevice> found = instance()->GetPlaybackDevices()->FindByID(u"ASIO:0:2"_s);
    Ref<IPlaybackDevice> device = QueryRef<IPlaybackDevice>(found.get());
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetDisplayName(), u"ASIO: JACK server \"%1\" (out_2)"_s.arg(fServer));
    TBassASIOPhysicalOutput* output = fManager->GetDevice(0)->GetOutput();
    ASSERT_NE(output, nullptr);

    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        Ref<IAudioSink> sink = device->Open();
        ASSERT_TRUE(sink);
        EXPECT_EQ(sink->GetChannelCount(), 1);
        const QStringList ours = output->GetPortNames();
        ASSERT_EQ(ours.size(), 2);
        auto tone = fInstance->engine().createCallbackChannel(StreamFormat {kRate, 1}, Sine(kToneAmplitude));
        ASSERT_TRUE(sink->GetHandle()->addChannel(tone));

        // The capture client of the test, our port n into its port n.
        JackInputDevice capture;
        Recorder recorder(2, 24000, false);
        DeviceConfig config;
        config.id = u"jack:"_s + fServer;
        capture.open(config, recorder.callback());
        capture.start();
        const QStringList theirs = capture.portNames();
        ASSERT_EQ(theirs.size(), 2);
        for (int port = 0; port < 2; ++port)
            capture.connectPorts(ours[port], theirs[port]);
        const std::int64_t xrunsBefore = capture.overruns();
        recorder.arm();
        // The configuration page's meter of the server's output: the tone's peak (-6 dBFS) on
        // the mixer's first channel, nothing on the second.
        Ref<ILevelInfo> meter = fManager->GetPlaybackLevelInfo(0);
        ASSERT_TRUE(meter);
        std::vector<float> levels;
        EXPECT_TRUE(WaitFor(
            [&] {
                meter->GetLevels(levels);
                return levels.size() == 2 && levels[0] > 0.45f;
            },
            std::chrono::seconds(10)));
        EXPECT_LT(levels.size() == 2 ? levels[1] : 1.0f, 0.01f);
        meter = nullptr;
        const bool full = WaitFor([&] { return recorder.full(); }, std::chrono::seconds(20));
        const std::int64_t xruns = capture.overruns() - xrunsBefore;
        capture.stop();
        sink->GetHandle()->removeChannel(tone.get());
        sink = nullptr;
        ASSERT_TRUE(full) << recorder.frames() << " frames recorded";
        EXPECT_EQ(output->GetUseCount(), 0) << "the sink kept the output open";
        EXPECT_FALSE(fManager->GetPlaybackLevelInfo(0)) << "a closed output has no meter";
        EXPECT_TRUE(output->GetPortNames().isEmpty());

        const std::ptrdiff_t start = UnbrokenTone(recorder.samples(), 2, 1);
        std::fprintf(stderr, "%lld xruns; unbroken tone from %td\n", static_cast<long long>(xruns), start);
        if ((xruns > 0 || start < 0) && attempt < kAttempts)
            continue;
        ASSERT_GE(start, 0) << "no 100 ms of unbroken tone on port 2";
        const std::vector<float>& samples = recorder.samples();
        EXPECT_NEAR(ToneLevelDb(samples, 2, 1, kRate, kFrequency, std::size_t(start), kWindow), kToneDb, 1.0);
        EXPECT_LT(ToneLevelDb(samples, 2, 1, kRate, 1500.0, std::size_t(start), kWindow), kToneDb - 40.0);
        EXPECT_LT(ToneLevelDb(samples, 2, 0, kRate, kFrequency, std::size_t(start), kWindow), -80.0)
            << "port 1 carries the tone of port 2's group";
        return;
    }
}

// The input's first group is port 2, so the stream's first channel comes from port 2; a tone
// the test plays into that port only must be what the logical input of that group records.
TEST_F(ASIOJackTest, AToneIntoAGroupsPortReachesItsLogicalInput)
{
    Configure(u"IgnoreDevice"_s, u"off"_s);
    Configure(u"OutputChannelGroups"_s, u"-"_s);
    Configure(u"InputChannelGroups"_s, u"2;1"_s);
    fManager = Create<TBassASIOManager>(instance());
    Ref<IBassRecordDevice> device
        = QueryRef<IBassRecordDevice>(instance()->GetRecordDevices()->FindByID(u"ASIO:0:2"_s).get());
    ASSERT_TRUE(device);
    EXPECT_EQ(instance()->GetPlaybackDevices()->IndexOfID(u"ASIO:0:1"_s), -1);
    TBassASIOPhysicalInput* input = fManager->GetDevice(0)->GetInput();
    ASSERT_NE(input, nullptr);

    JackOutputDevice player;
    DeviceConfig config;
    config.id = u"jack:"_s + fServer;
    config.channels = 1;
    player.open(config, ToneRender(kFrequency, kRate, 1));
    player.start();
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        TAudioChannel stream = device->CreateClientStream();
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->format().channels, 1);
        const QStringList ours = input->GetPortNames();
        ASSERT_EQ(ours.size(), 2);
        player.connectPorts(player.portNames()[0], ours[1]);

        Ref<ILevelInfo> meter = fManager->GetRecordLevelInfo(0);
        ASSERT_TRUE(meter);
        std::vector<float> levels;
        EXPECT_TRUE(WaitFor(
            [&] {
                meter->GetLevels(levels);
                return levels.size() == 2 && levels[0] > 0.45f;
            },
            std::chrono::seconds(10)));
        EXPECT_LT(levels.size() == 2 ? levels[1] : 1.0f, 0.01f) << "port 1 carries nothing";
        meter = nullptr;

        // Read the client stream as a recorder would, until 24000 frames of the tone are in.
        std::vector<float> samples;
        std::vector<float> block(4800);
        const bool enough = WaitFor(
            [&] {
                std::int64_t got = 0;
                while ((got = stream->read(block.data(), std::int64_t(block.size()))) > 0) {
                    for (std::int64_t i = 0; i < got; ++i)
                        if (!samples.empty() || std::abs(block[std::size_t(i)]) > 0.01f)
                            samples.push_back(block[std::size_t(i)]);
                }
                return samples.size() >= 24000;
            },
            std::chrono::seconds(20));
        device->FreeClientStream(stream);
        ASSERT_TRUE(enough) << samples.size() << " frames of the tone recorded";
        EXPECT_EQ(input->GetUseCount(), 0);
        const std::ptrdiff_t start
            = LastUnbrokenWindow(ToneBreaks(samples, 1, kRate, kFrequency, samples.size()), samples.size(), kWindow);
        if (start < 0 && attempt < kAttempts)
            continue;
        ASSERT_GE(start, 0) << "no 100 ms of unbroken tone";
        EXPECT_NEAR(ToneLevelDb(samples, 1, 0, kRate, kFrequency, std::size_t(start), kWindow), kToneDb, 1.0);
        break;
    }
    player.stop();
}
