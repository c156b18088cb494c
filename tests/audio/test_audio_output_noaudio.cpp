// The no-audio output consumed at a clock's pace, and the no-audio input's silence. The clock
// is a manual one: every step is pulled by the test, so the figures are exact.
#include "audio/output/bass_no_audio_device.h"
#include "audio/output/bass_mixer.h"
#include "audio/output/bass_playback_device.h"
#include "platform/audio/devices/silent_device.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "test_audio_output_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace sendalon::audio;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// Fixes the rate so that the figures below can be exact: 100 ms are 4410 frames.
const QByteArray kIni44100 = QByteArrayLiteral("[Options]\nSystemSampleRate=44100\n");

struct TNoAudio {
    audiotest::TAudioTestInstance instance {kIni44100};
    std::shared_ptr<ManualDeviceClock> clock = std::make_shared<ManualDeviceClock>();
    Ref<TBassNoAudioSinkProvider> provider;

    explicit TNoAudio(const QString& iClockSource = {}, bool iOwnThread = false)
    {
        // A null string writes no key and so tests the default. The key is written before the
        // provider is made, so it is there whenever the provider reads it.
        if (!iClockSource.isNull())
            instance->GetConfig()->WriteString(u"bass"_s, u"NoAudio"_s, u"ClockSource"_s, iClockSource);
        provider = Create<TBassNoAudioSinkProvider>(instance.get(), clock, iOwnThread);
    }
    TMixerChannel Mixer() { return provider->Open()->GetHandle(); }
};

}  // namespace

TEST(AudioOutputNoAudio, PullsWhatTheClockAdvancedAndCatchesUpAfterAStall)
{
    TNoAudio device;
    TMixerChannel mixer = device.Mixer();
    ASSERT_TRUE(mixer);
    EXPECT_EQ(mixer->format(), (StreamFormat {44100, 2}));
    EXPECT_EQ(device.provider->Pump(), 0);

    device.clock->advance(100ms);
    EXPECT_EQ(device.provider->Pump(), 4410);
    EXPECT_EQ(mixer->position(), 4410);
    // A frame is 2 channels of 4-byte floats, 8 bytes: 4410 * 8 = 35280. The 500 ms buffer is
    // 22050 frames, or 176400 bytes.
    EXPECT_EQ(mixer->framesToBytes(mixer->position()), 35280);
    EXPECT_EQ(mixer->framesToBytes(mixer->secondsToFrames(device.provider->GetBufferSize() / 1000.0)), 176400);

    // Held up for 2 s: each following step (one every 100 ms) reads the 500 ms limit, gaining
    // 400 ms on the clock, until the position has caught up.
    struct Step {
        std::chrono::milliseconds advance;
        std::int64_t frames;
    };
    // After the first step the clock stands at 2.1 s, frame 92610, while the position is 4410 +
    // 22050 = 26460. Three more full steps bring it to 92610 with the clock at 2.4 s, frame
    // 105840. At 2.5 s the gap is 110250 - 92610 = 17640, below the limit, so it is read whole;
    // the next step is back to 4410.
    const Step steps[]
        = {{2000ms, 22050}, {100ms, 22050}, {100ms, 22050}, {100ms, 22050}, {100ms, 17640}, {100ms, 4410}, {0ms, 0}};
    std::int64_t position = 4410;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "position " << position);
        device.clock->advance(step.advance);
        EXPECT_EQ(device.provider->Pump(), step.frames);
        position += step.frames;
        EXPECT_EQ(mixer->position(), position);
    }
    EXPECT_EQ(position, 44100 * 26 / 10);  // 2.6 s of clock, all of it pulled
    EXPECT_EQ(device.provider->GetFramesPulled(), position);
}

TEST(AudioOutputNoAudio, SourcesPlayingIntoItAdvanceWithTheClock)
{
    TNoAudio device;
    Ref<IAudioSink> sink = device.provider->Open();
    // The provider keeps one sink and hands it out again, so a mixer taken from one Open is the
    // one that Pump pulls.
    EXPECT_EQ(device.provider->Open().get(), sink.get());
    EXPECT_EQ(sink->GetChannelCount(), 2);
    EXPECT_EQ(sink->GetSamplerate(), 44100);
    EXPECT_EQ(sink->GetRegionCount(), 1);
    EXPECT_FALSE(sink->IsMuted());
    EXPECT_FALSE(device.provider->IsMuted());

    std::int64_t produced = 0;
    auto source = device.instance.engine().createCallbackChannel(StreamFormat {44100, 2},
                                                                 [&](float* oFrames, std::int64_t iFrames) {
                                                                     // Two samples per frame; the return value reports
                                                                     // the frames written.
                                                                     std::fill_n(oFrames, iFrames * 2, 0.5f);
                                                                     produced += iFrames;
                                                                     return iFrames;
                                                                 });
    ASSERT_TRUE(sink->GetHandle()->addChannel(source));
    device.clock->advance(250ms);
    device.provider->Pump();
    EXPECT_EQ(source->position(), 11025);
    EXPECT_EQ(produced, 11025);
    // The callback writes to the local produced, so the source leaves the mixer before that goes
    // out of scope.
    sink->GetHandle()->removeChannel(source.get());
}

TEST(AudioOutputNoAudio, SettingsComeFromTheConfigurationAndTheClockKeyIsCaseSensitive)
{
    struct Case {
        QString key;
        TBassNoAudioClockSource clock;
        int stepLimit;
        int stepInterval;
        std::int64_t framesAfter100ms;
    };
    // An unknown value or one in the wrong case falls back to GetTickCount64. With BassDevice0 the
    // step limit is 40 ms, so 100 ms of clock yield 44100 * 0.04 = 1764 frames in one pull instead
    // of 4410.
    const Case cases[] = {
        {QString(), bnacsGetTickCount64, 500, 100, 4410},
        {u"GetTickCount64"_s, bnacsGetTickCount64, 500, 100, 4410},
        {u"BassDevice0"_s, bnacsBassDevice0, 40, 10, 1764},  // a device's period pacing
        {u"bassdevice0"_s, bnacsGetTickCount64, 500, 100, 4410},
        {u"Elsewhere"_s, bnacsGetTickCount64, 500, 100, 4410},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        TNoAudio device(c.key);
        EXPECT_EQ(device.provider->GetClockSource(), c.clock);
        EXPECT_EQ(device.provider->GetBufferSize(), 500);
        EXPECT_EQ(device.provider->GetUpdateInterval(), 100);
        EXPECT_EQ(device.provider->GetBassDevice(), 0);
        EXPECT_EQ(device.provider->GetStepLimit(), c.stepLimit);
        EXPECT_EQ(device.provider->GetStepInterval(), c.stepInterval);
        device.clock->advance(100ms);
        EXPECT_EQ(device.provider->Pump(), c.framesAfter100ms);
    }

    // TNoAudio makes its provider in the constructor, so these keys are first written to a
    // separate instance.
    audiotest::TAudioTestInstance instance(kIni44100);
    IConfiguration* config = instance->GetConfig();
    config->WriteInteger(u"bass"_s, u"NoAudio"_s, u"BufferSize"_s, 200);
    config->WriteInteger(u"bass"_s, u"NoAudio"_s, u"UpdateInterval"_s, 20);
    config->WriteInteger(u"bass"_s, u"NoAudio"_s, u"BassDevice"_s, 3);
    auto clock = std::make_shared<ManualDeviceClock>();
    Ref<TBassNoAudioSinkProvider> provider = Create<TBassNoAudioSinkProvider>(instance.get(), clock, false);
    EXPECT_EQ(provider->GetBufferSize(), 200);
    EXPECT_EQ(provider->GetUpdateInterval(), 20);
    EXPECT_EQ(provider->GetBassDevice(), 3);
    clock->advance(1s);
    EXPECT_EQ(provider->Pump(), 8820);  // 200 ms at most
}

// The logical "NOAUDIO" output over it: sources played into the device advance with the clock
// and count in the no-audio mixer.
TEST(AudioOutputNoAudio, ALogicalDeviceOverItPlaysInTime)
{
    TNoAudio noAudio;
    Ref<TBassPlaybackDevice> device = Create<TBassPlaybackDevice>(
        noAudio.instance.get(), Ref<IAudioSinkProvider>(noAudio.provider.get()), 0, 2, 1, NOAUDIO_DEVICE_ID,
        NOAUDIO_DEVICE_ID, u"No audio"_s, u"No audio, 2 channels"_s, DEVICE_SORTORDER_NOAUDIO);
    Ref<IAudioSink> sink = device->Open();
    auto source = noAudio.instance.engine().createCallbackChannel(StreamFormat {44100, 2},
                                                                  [](float* oFrames, std::int64_t iFrames) {
                                                                      std::fill_n(oFrames, iFrames * 2, 0.5f);
                                                                      return iFrames;
                                                                  });
    ASSERT_TRUE(sink->GetHandle()->addChannel(source));
    sink->IncActiveSourceCount(1);
    // The sink's count passes through the range mixer to this one. The plain pointer stays valid
    // after the sink goes, because the provider keeps its mixer.
    auto* mixer = dynamic_cast<TBassMixer*>(noAudio.provider->Open().get());
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->GetActiveSourceCount(), 1);
    noAudio.clock->advance(100ms);
    noAudio.provider->Pump();
    EXPECT_EQ(source->position(), 4410);
    sink->GetHandle()->removeChannel(source.get());
    // No decrement came first: dropping the sink gives back its count of 1 by itself and, as the
    // last use, closes the device.
    sink = nullptr;
    EXPECT_EQ(mixer->GetActiveSourceCount(), 0);
    EXPECT_FALSE(device->IsOpen());
}

// The pull thread follows the clock by itself and stops with the provider.
TEST(AudioOutputNoAudio, ItsOwnThreadPullsAsTheClockMoves)
{
    TNoAudio device(QString(), true);
    device.clock->advance(300ms);
    // The thread runs in real time although the clock is manual, so the test waits for it; the 20
    // s bound the wait if nothing is pulled.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (device.provider->GetFramesPulled() < 13230 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // 300 ms at 44.1 frames each are 13230. The manual clock stands still, so the thread may not
    // go past that however long it runs.
    EXPECT_EQ(device.provider->GetFramesPulled(), 13230);
    // Held here in its own right, so that the position can still be read after the provider is
    // gone. Dropping the provider has to end the thread, or the next second of clock would move
    // the position.
    TMixerChannel mixer = device.Mixer();
    device.provider = nullptr;
    const std::int64_t stopped = mixer->position();
    device.clock->advance(1s);
    EXPECT_EQ(mixer->position(), stopped);
}

TEST(AudioOutputNoAudio, TheInputIsEndlessSilence)
{
    audiotest::TAudioTestInstance instance(kIni44100);
    Ref<TBassNoRecordDeviceAccess> input = Create<TBassNoRecordDeviceAccess>(instance.get(), 44100);
    TAudioChannel channel = input->AcquireRecordDevice();
    ASSERT_TRUE(channel);
    // A second acquire yields the same channel, so one use is left after the release below and the
    // channel is read on.
    EXPECT_EQ(input->AcquireRecordDevice(), channel);
    input->ReleaseRecordDevice();
    EXPECT_EQ(channel->format(), (StreamFormat {44100, 2}));

    std::vector<float> buffer;
    std::int64_t total = 0;
    for (std::int64_t frames : {1, 4096, 777, 44100, 100000}) {
        // NaN compares unequal to 0, so a sample that read leaves unwritten fails the check below;
        // zeros left from a previous pass would hide it.
        buffer.assign(std::size_t(frames) * 2, std::nanf(""));
        EXPECT_EQ(channel->read(buffer.data(), frames), frames);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](float s) { return s == 0.0f; }));
        total += frames;
    }
    EXPECT_FALSE(channel->ended());
    // 1 + 4096 + 777 + 44100 + 100000 = 148974 frames, with single reads from one frame to more
    // than two seconds.
    EXPECT_EQ(channel->position(), total);
}
