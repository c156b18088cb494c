// The device pickers against a real PulseAudio server (scripts/services/pulseaudio.sh), on the
// instance the program's start-up makes with its own audio module, which lists the server's
// sinks and sources: the playback picker's test tone reaches the highlighted null sink as a
// 1 kHz sine at full scale (read back from the sink's monitor with parec) and stops with the
// test; the record picker's meter shows a -20 dBFS tone played into a sink, read through the
// sink's monitor as the input, within 1 dB. Sinks of one sort order are offered in natural
// name order.
#include "../app/startup_instance.h"
#include "../audio/audio_test_pulse.h"
#include "../platform/audio/test_device_support.h"

#include "audio/input/audio_device_list.h"
#include "gui/audiorouting/select_audio_device.h"
#include "gui/dialogs/dialogs.h"
#include "gui/paint/peakmeter.h"
#include "platform/audio/devices/device_registry.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QListWidget>

#include <cmath>
#include <cstdio>
#include <memory>

using namespace Qt::Literals::StringLiterals;
namespace devtest = sendalon::audio::devtest;

namespace {

constexpr int kRate = 48000;
constexpr double kFrequency = 1000.0;
constexpr int kAttempts = 4;

class AudioRoutingPulseTest : public audiotest::TNullSinkTest {
protected:
    AudioRoutingPulseTest() : TNullSinkTest("sendalon_routing") { }
    void SetUp() override
    {
        TNullSinkTest::SetUp();
        SetDialogsNonInteractive(true);
    }
    void TearDown() override
    {
        SetDialogsNonInteractive(false);
        TNullSinkTest::TearDown();
    }
};

double Peak(const std::vector<float>& iSamples)
{
    double peak = 0;
    for (float sample : iSamples)
        peak = std::max(peak, double(std::fabs(sample)));
    return peak;
}

// Whether the recording holds the picker's tone: 100 ms of it unbroken at 0 dBFS (within 1 dB)
// with nothing at other frequencies, and about 1000 upward zero crossings a second over all of
// it. False, after saying why, when another take is allowed.
bool ExpectTestTone(const std::vector<float>& iSamples, bool iLastAttempt)
{
    const std::size_t frames = iSamples.size() / 2;
    std::size_t first = 0;
    while (first < frames && std::abs(iSamples[2 * first]) < 0.01f)
        ++first;
    const std::vector<float> tone(iSamples.begin() + std::ptrdiff_t(2 * first), iSamples.end());
    const std::size_t length = frames - first;
    const std::size_t window = kRate / 10;
    const std::ptrdiff_t start
        = devtest::LastUnbrokenWindow(devtest::ToneBreaks(tone, 2, kRate, kFrequency, length), length, window);
    if (start < 0 && !iLastAttempt)
        return false;
    EXPECT_GE(start, 0) << "no 100 ms of unbroken tone in " << length << " frames";
    EXPECT_GE(length, std::size_t(kRate / 2)) << "the tone came late or not at all";
    if (start < 0 || length < std::size_t(kRate / 2))
        return true;
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        const double level = devtest::ToneLevelDb(tone, 2, channel, kRate, kFrequency, std::size_t(start), window);
        EXPECT_NEAR(level, 0.0, 1.0);
        for (double other : {500.0, 900.0, 1100.0, 2000.0})
            EXPECT_LT(devtest::ToneLevelDb(tone, 2, channel, kRate, other, std::size_t(start), window), -40.0) << other;
        int crossings = 0;
        for (std::size_t f = 1; f < length; ++f)
            crossings
                += tone[2 * (f - 1) + std::size_t(channel)] < 0 && tone[2 * f + std::size_t(channel)] >= 0 ? 1 : 0;
        const double frequency = crossings * double(kRate) / double(length);
        std::fprintf(stderr, "channel %d: %.2f dBFS at 1 kHz, %.1f Hz from %d crossings in %zu frames\n", channel,
                     level, frequency, crossings, length);
        EXPECT_NEAR(frequency, kFrequency, 10.0);
    }
    return true;
}

}  // namespace

TEST_F(AudioRoutingPulseTest, PlaybackPickerPlaysItsToneOnTheHighlightedSinkUntilTheTestEnds)
{
    const QString sink = fPrefix + u"out"_s;
    ASSERT_FALSE(LoadSink(sink).isEmpty());
    startuptest::TStartupInstance run;
    IAudioDeviceList* devices = run->GetPlaybackDevices();
    const QString id = u"WASAPI:"_s + sink;
    Ref<IAudioDevice> device;
    ASSERT_TRUE(devices->TryFindByID(id, device)) << "the instance lists the null sink";
    {
        TSelectPlaybackDeviceForm picker(nullptr, {}, id, devices, run.instance());
        ASSERT_EQ(picker.GetSelectedID(), id);
        picker.show();
        QApplication::processEvents();
        if (!picker.TestBox()->isChecked())
            picker.TestBox()->click();
        ASSERT_TRUE(picker.TestSource());
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            SCOPED_TRACE(testing::Message() << "attempt " << attempt);
            if (ExpectTestTone(RecordMonitor(sink, 1.5), attempt == kAttempts))
                break;
        }
        // "Not set" ends the test: the sink falls silent.
        picker.DeviceList()->setCurrentRow(0);
        EXPECT_FALSE(picker.TestSource());
        bool silent = false;
        for (int attempt = 1; attempt <= kAttempts && !silent; ++attempt)
            silent = Peak(RecordMonitor(sink, 0.5)) < 1e-3;
        EXPECT_TRUE(silent) << "the sink falls silent once the test ends";
        picker.TestBox()->click();
        EXPECT_FALSE(picker.TestBox()->isChecked());
    }
}

TEST_F(AudioRoutingPulseTest, RecordPickerMeterShowsTheInputLevel)
{
    constexpr double kLevelDb = -20.0;
    const QString sink = fPrefix + u"line"_s;
    ASSERT_FALSE(LoadSink(sink).isEmpty());
    // The studio line: a -20 dBFS tone into the sink, whose monitor is the input the picker tries.
    std::unique_ptr<sendalon::audio::OutputDevice> line
        = sendalon::audio::CreateOutputDevice(sendalon::audio::DeviceBackend::Pulse);
    sendalon::audio::DeviceConfig config;
    config.id = u"pulse:"_s + sink;
    config.sampleRate = kRate;
    line->open(config, devtest::ToneRender(kFrequency, kRate, 2, std::pow(10.0, kLevelDb / 20.0)));
    line->start();

    startuptest::TStartupInstance run;
    IAudioDeviceList* devices = run->GetRecordDevices();
    const QString id = u"WASAPI:%1.monitor"_s.arg(sink);
    Ref<IAudioDevice> device;
    ASSERT_TRUE(devices->TryFindByID(id, device)) << "the instance lists the sink's monitor";
    {
        TSelectRecordDeviceForm picker(nullptr, {}, id, devices, run.instance());
        picker.show();
        QApplication::processEvents();
        if (!picker.TestBox()->isChecked())
            picker.TestBox()->click();
        ASSERT_EQ(picker.TestDevice(), dynamic_cast<IRecordDevice*>(device.get()));
        const auto levels = [&] {
            std::vector<float> result;
            for (const TPeakmeterChannel& channel : picker.Peakmeter()->State().ChannelInfo)
                result.push_back(channel.DrawLevel);
            return result;
        };
        const auto near = [&](const std::vector<float>& iLevels) {
            return iLevels.size() == 2 && std::fabs(iLevels[0] - kLevelDb) <= 1.0
                && std::fabs(iLevels[1] - kLevelDb) <= 1.0;
        };
        // The meter runs on its own timer; the input needs a moment to arrive.
        QElapsedTimer clock;
        clock.start();
        while (!near(levels()) && clock.elapsed() < 15000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // And it stays there while the tone goes on.
        for (int tick = 0; tick < 10; ++tick) {
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < 100)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const std::vector<float> shown = levels();
            ASSERT_EQ(shown.size(), 2u);
            if (tick == 0)
                std::fprintf(stderr, "the meter shows %.2f and %.2f dBFS\n", shown[0], shown[1]);
            EXPECT_NEAR(shown[0], kLevelDb, 1.0) << "tick " << tick;
            EXPECT_NEAR(shown[1], kLevelDb, 1.0) << "tick " << tick;
        }
        // "Not set" gives the input back.
        picker.DeviceList()->setCurrentRow(0);
        EXPECT_FALSE(picker.TestDevice());
        picker.TestBox()->click();
        EXPECT_FALSE(picker.TestBox()->isChecked());
    }
    line->stop();
}

// The server's sinks are devices of one sort order: the picker offers them by display name with
// runs of digits compared as numbers, "card2" before "card10" (text order has them the other way
// round).
TEST_F(AudioRoutingPulseTest, PickerOffersDevicesOfOneSortOrderInNaturalNameOrder)
{
    for (const QString& name : {u"card10"_s, u"card2"_s})
        ASSERT_FALSE(LoadSink(fPrefix + name).isEmpty());
    startuptest::TStartupInstance run;
    TSelectPlaybackDeviceForm picker(nullptr, {}, {}, run->GetPlaybackDevices(), run.instance());
    QStringList offered;
    for (int k = 1; k < picker.DeviceList()->count(); ++k)
        if (picker.DeviceList()->item(k)->text().contains(fPrefix + u"card"_s))
            offered << picker.DeviceList()->item(k)->text();
    EXPECT_EQ(offered, (QStringList {u"WASAPI: %1card2"_s.arg(fPrefix), u"WASAPI: %1card10"_s.arg(fPrefix)}));
}
