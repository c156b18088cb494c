// A recording as the program makes one: a tone played into a PulseAudio null sink (the server
// of scripts/services/pulseaudio.sh) is recorded from the sink's monitor through a logical
// record device into file data, and the file data must hold the tone at the level it was
// played.
#include "app/filedata/file_data.h"
#include "audio/input/bass_record_device.h"

#include "../platform/audio/test_device_support.h"
#include "audio_input_test_support.h"
#include "audio_test_pulse.h"
#include "audio_test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include <cstdio>
#include <cstring>

using namespace Qt::Literals::StringLiterals;
using namespace sendalon::audio;
using namespace sendalon::audio::devtest;

namespace {

constexpr int kRate = 48000;
constexpr double kFrequency = 1000.0;
// Captures are taken again when the tone broke everywhere in them (a client of the server ran
// dry on a loaded machine), a few times at most.
constexpr int kAttempts = 4;

class PulseRecordDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SENDALON_REQUIRE_SERVICE("SENDALON_TEST_PULSE_SERVER", fServer);
        fSavedSettings = GetDeviceBackendSettings();
        DeviceBackendSettings settings = fSavedSettings;
        settings.pulseServer = fServer;
        SetDeviceBackendSettings(settings);
        // A sink of this process only, so tests running beside it cannot add to what it records.
        fSink = u"sendalon_rec_%1"_s.arg(QCoreApplication::applicationPid());
        fSinkModule = pactl(
            {u"load-module"_s, u"module-null-sink"_s, u"sink_name="_s + fSink, u"rate=48000"_s, u"channels=2"_s});
        ASSERT_FALSE(fSinkModule.isEmpty());
    }

    void TearDown() override
    {
        if (!fSinkModule.isEmpty())
            pactl({u"unload-module"_s, fSinkModule});
        if (!fServer.isEmpty())
            SetDeviceBackendSettings(fSavedSettings);
    }

    QString pactl(const QStringList& iArguments) { return audiotest::Pactl(fServer, iArguments); }

    QString fServer;
    QString fSink;
    QString fSinkModule;
    DeviceBackendSettings fSavedSettings;
};

}  // namespace

TEST_F(PulseRecordDeviceTest, ARecordingOfTheSinkMonitorHoldsTheTonePlayedIntoTheSink)
{
    audiotest::TAudioTestInstance instance;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        std::unique_ptr<OutputDevice> output = audiotest::PlayTone(fSink, kRate, kFrequency);
        ASSERT_TRUE(WaitFor([&] { return output->framesPlayed() > kRate / 10; }));

        const QString monitor = u"pulse:%1.monitor"_s.arg(fSink);
        Ref<audiotest::TPulseMonitorInput> physical(
            new audiotest::TPulseMonitorInput(instance.engine(), monitor, kRate));
        Ref<TBassRecordDevice> logical = Create<TBassRecordDevice>(
            instance.get(), Ref<IRecordDeviceAccess>(physical.get()), 0, 2, 1, true, u"PULSE"_s, monitor,
            u"Monitor of the test sink"_s, QString(), DEVICE_SORTORDER_NATIVE);
        Ref<IWritableFileData> file(Create<TMemoryFileData>(instance.get()).get());
        Ref<IFileDataRecorder> recorder = logical->RecordToFileData(file.get());
        EXPECT_EQ(recorder->GetSamplerate(), kRate);
        EXPECT_EQ(recorder->GetChannelCount(), 2);

        // The device's meter sees the tone's peaks (-6 dBFS, 0.5) while it records.
        std::vector<float> levels;
        EXPECT_TRUE(WaitFor(
            [&] {
                logical->GetLevels(levels);
                return levels.size() == 2 && levels[0] > 0.45f && levels[1] > 0.45f;
            },
            std::chrono::seconds(10)));

        const std::int64_t wanted = std::int64_t(kRate) * 8 * 3 / 2;  // 1.5 s
        const bool enough = WaitFor([&] { return recorder->GetBytesWritten() >= wanted; }, std::chrono::seconds(20));
        const double duration = recorder->GetDuration();
        recorder.reset();
        output->stop();
        ASSERT_TRUE(enough) << "recorded " << duration << " s";
        EXPECT_FALSE(physical->running()) << "the recorder kept the input open";

        const std::int64_t size = file->GetSize();
        ASSERT_GE(size, wanted);
        std::vector<float> samples(std::size_t(size / 8) * 2);  // whole frames
        ASSERT_EQ(file->Read(0, samples.data(), int(samples.size() * sizeof(float))),
                  int(samples.size() * sizeof(float)));
        if (audiotest::ExpectTone(samples, kRate, kFrequency, attempt == kAttempts))
            return;
    }
}
