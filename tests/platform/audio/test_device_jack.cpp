// The JACK backend against the dummy-driver server of scripts/services/jack.sh: our output's
// ports feed our input's ports, and the tone must come back at the level it was played.
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/devices/jack_device.h"

#include "test_device_support.h"
#include "../../test_support.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace sendalon::audio;
using namespace sendalon::audio::devtest;

namespace {

class JackDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SENDALON_REQUIRE_SERVICE("SENDALON_TEST_JACK_SERVER", fServer);
        fSavedSettings = GetDeviceBackendSettings();
        DeviceBackendSettings settings = fSavedSettings;
        settings.jackServer = fServer;
        SetDeviceBackendSettings(settings);
    }

    void TearDown() override
    {
        if (!fServer.isEmpty())
            SetDeviceBackendSettings(fSavedSettings);
    }

    DeviceConfig config() const
    {
        DeviceConfig config;
        config.id = QStringLiteral("jack:") + fServer;
        return config;
    }

    QString fServer;
    DeviceBackendSettings fSavedSettings;
};

}  // namespace

TEST_F(JackDeviceTest, ToneComesBackThroughOurOwnInputPorts)
{
    // The dummy server runs without real-time priority, so on a loaded machine it can miss
    // periods; it reports them as xruns. A capture with xruns proves nothing about our device,
    // so it is taken again (a few times at most); one without xruns must carry the full tone.
    constexpr int kAttempts = 4;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        JackOutputDevice output;
        DeviceConfig asked = config();
        asked.sampleRate = 44100;  // the server runs at 48 kHz and has the last word
        asked.periodFrames = 64;
        auto largest = std::make_shared<std::atomic<int>>(0);
        output.open(asked, ToneRender(1000, 48000, 2, kToneAmplitude, largest));
        const DeviceConfig granted = output.config();
        EXPECT_EQ(granted.sampleRate, 48000);
        EXPECT_EQ(granted.periodFrames, 512);
        EXPECT_EQ(granted.channels, 2);
        EXPECT_EQ(granted.id, config().id);

        JackInputDevice input;
        // Armed only once the ports are connected: under load connecting can take longer than
        // the capture would, and silence recorded before it is no fault of the device.
        Recorder recorder(2, 24000, false);
        input.open(config(), recorder.callback());
        output.start();
        input.start();
        const QStringList from = output.portNames();
        const QStringList to = input.portNames();
        ASSERT_EQ(from.size(), 2);
        ASSERT_EQ(to.size(), 2);
        EXPECT_TRUE(from[0].endsWith(QLatin1String(":out_1")));
        EXPECT_TRUE(to[1].endsWith(QLatin1String(":in_2")));
        for (int channel = 0; channel < 2; ++channel)
            input.connectPorts(from[channel], to[channel]);
        const std::int64_t xrunsBefore = output.underruns();
        recorder.arm();

        ASSERT_TRUE(WaitFor([&] { return recorder.full(); })) << recorder.frames() << " frames recorded";
        const std::int64_t xruns = output.underruns() - xrunsBefore;
        input.stop();
        output.stop();
        EXPECT_LE(largest->load(), granted.periodFrames);
        EXPECT_TRUE(output.failure().isEmpty());
        EXPECT_THROW(input.connectPorts(QStringLiteral("nobody:out"), to[0]), DeviceError);

        double levels[2];
        for (int channel = 0; channel < 2; ++channel)
            levels[channel] = ToneLevelDb(recorder.samples(), 2, channel, 48000, 1000, 24000 - 4800, 4800);
        if (xruns > 0 && attempt < kAttempts) {
            std::fprintf(stderr, "attempt %d: %lld xruns while recording; taken again\n", attempt,
                         static_cast<long long>(xruns));
            continue;
        }
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR(levels[channel], kToneDb, 1.0) << "channel " << channel << ", xruns " << xruns;
        return;
    }
}

TEST_F(JackDeviceTest, EnumerationListsTheServerWithItsPhysicalChannels)
{
    QString error;
    const QList<DeviceInfo> devices = ListDevices(DeviceBackend::Jack, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(devices.size(), 2);
    for (const DeviceInfo& device : devices) {
        EXPECT_EQ(device.id, config().id);
        EXPECT_EQ(device.maxChannels, 2);
        EXPECT_EQ(device.backend, DeviceBackend::Jack);
    }
    EXPECT_NE(devices[0].isInput, devices[1].isInput);
}

TEST_F(JackDeviceTest, AMissingServerFailsClearlyWhileTheRunningClientPlaysOn)
{
    JackOutputDevice playing;
    playing.open(config(), ToneRender(1000, 48000, 2));
    playing.start();

    JackOutputDevice missing;
    DeviceConfig elsewhere = config();
    elsewhere.id = QStringLiteral("jack:sendalon_no_such_server");
    try {
        missing.open(elsewhere, ToneRender(1000, 48000, 2));
        ADD_FAILURE() << "opened";
    } catch (const DeviceError& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("jack:sendalon_no_such_server"))) << e.what();
        EXPECT_TRUE(e.Message().contains(QLatin1String("no server answers"))) << e.what();
    }
    const std::int64_t before = playing.framesPlayed();
    EXPECT_TRUE(WaitFor([&] { return playing.framesPlayed() > before + 4800; }));
    playing.stop();
    EXPECT_TRUE(playing.failure().isEmpty());
}
