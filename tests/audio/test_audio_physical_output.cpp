// The engine-backed physical output and input that every device family builds on, over the
// engine's silent devices with a manual clock: every pull is made by the test, so the frames
// are exact. A loss of the device is announced as the backends announce it, by a device notice.
#include "audio/output/bass_mixer.h"
#include "audio/output/bass_no_audio_device.h"
#include "audio/output/bass_playback_device.h"
#include "audio/physical/engine_physical_input.h"
#include "audio/physical/engine_physical_output.h"
#include "audio/source/bass_level_info.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "audio_test_support.h"
#include "platform/audio/devices/device_notices.h"
#include "platform/audio/devices/silent_device.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/split.h"

#include "../platform/audio/test_device_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace sendalon::audio;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using sendalon::audio::devtest::WaitFor;
using TState = TEnginePhysicalOutput::TState;

namespace {

// At this rate a millisecond is 48 frames, so every step of the clock in these tests comes to a
// whole number of frames.
const QByteArray kIni48000 = QByteArrayLiteral("[Options]\nSystemSampleRate=48000\n");

QStringList LogTexts(TInstanceData* iInstance, TLogCategory iCategory)
{
    QStringList texts;
    Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(iInstance->GetSystemLog());
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        if (entry.LogLevel == iCategory)
            texts << entry.LogMessage;
    return texts;
}

// Counts the entries that contain the part, not its occurrences: an entry with the part twice
// still counts once.
int CountContaining(const QStringList& iTexts, const QString& iPart)
{
    int n = 0;
    for (const QString& text : iTexts)
        n += text.contains(iPart) ? 1 : 0;
    return n;
}

// A silent output device per start, pumped by the test on its manual clock; starts can be
// made to fail. The test pumps the latest device only while it exists (the output may drop it
// on another thread at any time).
struct TSilentDevices {
    // Wraps the engine's silent device to tell the owner when it goes away. Starting, stopping and
    // pumping share the owner's mutex, because the output may do the first two on another thread
    // while the test pumps.
    class TTracked final : public OutputDevice {
    public:
        // Without a thread of its own the device pulls nothing until pump() is called.
        TTracked(TSilentDevices& iOwner)
            : fOwner(iOwner), fInner(iOwner.clock, SilentDeviceOptions {.ownThread = false})
        { }
        // A newer device may already have taken the place by the time this one is destroyed;
        // clearing it without the check would leave play() with nothing to pump.
        ~TTracked() override
        {
            std::lock_guard lock(fOwner.mutex);
            if (fOwner.current == this)
                fOwner.current = nullptr;
        }
        void open(const DeviceConfig& iConfig, RenderCallback iRender) override
        {
            fInner.open(iConfig, std::move(iRender));
        }
        void start() override
        {
            std::lock_guard lock(fOwner.mutex);
            fInner.start();
        }
        void stop() override
        {
            // Waits for a pump that is still running, so the render callback is not in use any
            // more when stop() returns.
            std::lock_guard lock(fOwner.mutex);
            fInner.stop();
        }
        DeviceConfig config() const override { return fInner.config(); }
        std::int64_t framesPlayed() const override { return fInner.framesPlayed(); }
        std::int64_t pump() { return fInner.pump(); }  // under the owner's mutex

    private:
        // The owner has to outlive its devices. TOutputBed sees to that by declaring the devices
        // before the output.
        TSilentDevices& fOwner;
        SilentOutputDevice fInner;
    };

    // TOutputBed gives the same clock to the no-audio output, so one step forward is due on both.
    std::shared_ptr<ManualDeviceClock> clock = std::make_shared<ManualDeviceClock>();
    std::mutex mutex;
    TTracked* current = nullptr;  // the device of the latest start while it exists (under mutex)
    // Counts the devices really made; a refused start throws before it gets this far.
    std::atomic<int> made {0};
    std::atomic<int> failures {0};  // starts still to refuse

    // The function keeps a pointer to this object, so the object must stay where it is while an
    // output can still start a device.
    TEnginePhysicalOutput::TDeviceFactory factory()
    {
        return [this]() -> std::unique_ptr<OutputDevice> {
            if (failures.load() > 0) {
                --failures;
                throw DeviceError(u"Cannot open silent output: unplugged"_s);
            }
            auto device = std::make_unique<TTracked>(*this);
            std::lock_guard lock(mutex);
            // From here on play() pumps the new device, even if the previous one has not been
            // destroyed yet.
            current = device.get();
            ++made;
            return device;
        };
    }
    // Moves the clock and lets the latest device pull it.
    std::int64_t play(std::chrono::milliseconds iStep)
    {
        // The clock moves even when there is no device. The call then returns 0, but the time is
        // still due on the no-audio output, which the test of the lost device uses.
        clock->advance(iStep);
        std::lock_guard lock(mutex);
        return current ? current->pump() : 0;
    }
};

// One output with all it needs. The order of the members keeps the instance and the devices alive
// until the output is gone.
struct TOutputBed {
    audiotest::TAudioTestInstance instance {kIni48000};
    TSilentDevices devices;
    Ref<TBassNoAudioSinkProvider> noAudio;
    Ref<TEnginePhysicalOutput> output;

    // With the default of 0 a test decides alone when the device is tried again. A positive
    // interval lets the output do so by itself.
    explicit TOutputBed(int iChannels = 2, int iRetryMs = 0)
    {
        noAudio = Create<TBassNoAudioSinkProvider>(instance.get(), devices.clock, false);
        TEnginePhysicalOutputSettings settings;
        // Lose() announces the same backend and id. They have to agree, or the output would take
        // the notice for another device's.
        settings.Backend = DeviceBackend::Silent;
        settings.DeviceID = u"silent"_s;
        settings.DeviceName = u"Test card"_s;
        settings.SampleRate = 48000;
        settings.Channels = iChannels;
        settings.RetryIntervalMs = iRetryMs;
        output = Create<TEnginePhysicalOutput>(instance.get(), settings, noAudio);
        output->SetDeviceFactory(devices.factory());
    }
    ~TOutputBed()
    {
        // The output goes first, as its mixer may still be parked on the no-audio output.
        output = nullptr;
        noAudio = nullptr;
    }
    // A source of constant 0.5 counting what it was asked for.
    std::shared_ptr<CallbackChannel> CountingSource(std::atomic<std::int64_t>& oProduced, int iChannels = 2)
    {
        return instance.engine().createCallbackChannel(StreamFormat {48000, iChannels},
                                                       [&oProduced, iChannels](float* oFrames, std::int64_t iFrames) {
                                                           // The count is in frames and the buffer interleaved,
                                                           // so stereo needs twice as many values.
                                                           std::fill_n(oFrames, iFrames * iChannels, 0.5f);
                                                           oProduced += iFrames;
                                                           return iFrames;
                                                       });
    }
    // The defaults report the loss of the bed's own device; another id or kind turns it into a
    // notice to be ignored or into the device's return. The notice is not handled by the time this
    // returns, so the tests wait for the new state.
    void Lose(const QString& iId = u"silent"_s, DeviceNoticeKind iKind = DeviceNoticeKind::Lost)
    {
        DeviceNotice notice;
        notice.kind = iKind;
        notice.backend = DeviceBackend::Silent;
        notice.id = iId;
        notice.text = u"silent output stopped: unplugged"_s;
        PostDeviceNotice(notice);
    }
};

}  // namespace

TEST(AudioPhysicalOutput, OpensOnTheFirstSinkAndClosesWithTheLastAndTheSinksShareOneMixer)
{
    // Four channels, so that a width fixed at stereo somewhere on the way would show.
    TOutputBed bed(4);
    EXPECT_EQ(bed.output->GetState(), TState::Closed);
    EXPECT_FALSE(bed.output->GetMixerChannel());
    EXPECT_FALSE(bed.output->GetLevelInfo());

    Ref<IAudioSink> first = bed.output->Open();
    Ref<IAudioSink> second = bed.output->Open();
    // The second sink finds the device running and must not start another.
    EXPECT_EQ(bed.devices.made, 1);
    EXPECT_EQ(bed.output->GetUseCount(), 2);
    EXPECT_EQ(bed.output->GetState(), TState::Playing);
    TMixerChannel mixer = bed.output->GetMixerChannel();
    ASSERT_TRUE(mixer);
    // The sinks are separate objects because each stands for one use; only the mixer behind them
    // is shared.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->GetHandle(), mixer);
    EXPECT_EQ(second->GetHandle(), mixer);
    EXPECT_EQ(first->GetChannelCount(), 4);
    EXPECT_EQ(first->GetSamplerate(), 48000);
    EXPECT_EQ(first->GetRegionCount(), 1);
    EXPECT_FALSE(bed.output->IsMuted());
    EXPECT_EQ(bed.output->GetDeviceConfig().channels, 4);

    // The mixer never ends: the device pulls silence when nothing plays, the clock's worth.
    EXPECT_EQ(bed.devices.play(100ms), 4800);
    EXPECT_EQ(mixer->position(), 4800);

    // A source counted in one sink counts in the output's mixer; its sink going gives it back.
    Ref<IAudioSink> third = bed.output->Open();
    // The count is deliberately not lowered again before the sink goes.
    third->IncActiveSourceCount(1);
    third = nullptr;
    EXPECT_EQ(bed.output->GetUseCount(), 2);

    first = nullptr;
    EXPECT_EQ(bed.output->GetUseCount(), 1);
    EXPECT_EQ(bed.output->GetState(), TState::Playing);
    second = nullptr;
    EXPECT_EQ(bed.output->GetUseCount(), 0);
    EXPECT_EQ(bed.output->GetState(), TState::Closed);
    EXPECT_FALSE(bed.output->GetMixerChannel());
    // A closed output reports an empty configuration and not that of the last device.
    EXPECT_EQ(bed.output->GetDeviceConfig().sampleRate, 0);

    // Opening again makes a new mixer on a new device.
    Ref<IAudioSink> again = bed.output->Open();
    EXPECT_EQ(bed.devices.made, 2);
    // The variable still holds the old mixer, so a new one cannot happen to get the same address
    // and pass for it.
    EXPECT_NE(again->GetHandle(), mixer);
    again = nullptr;
    // The count is already 0, and one release too many has to raise an error instead of making it
    // negative.
    EXPECT_THROW(bed.output->ReleasePlaybackDevice(), Exception);
}

TEST(AudioPhysicalOutput, AFailedStartRaisesUndoesEverythingAndTheNextOpenStartsOver)
{
    TOutputBed bed;
    // Just the first start is refused, so the second Open() below can succeed.
    bed.devices.failures = 1;
    try {
        bed.output->Open();
        ADD_FAILURE() << "opened";
    } catch (const EBassAudio& e) {
        // The message has to name the device with its id and also carry the reason the device
        // itself gave.
        EXPECT_TRUE(e.Message().contains(u"Test card (silent)"_s)) << e.what();
        EXPECT_TRUE(e.Message().contains(u"unplugged"_s)) << e.what();
    }
    // If the failed attempt were still counted, the next Open() would take itself for a second
    // user and start no device.
    EXPECT_EQ(bed.output->GetUseCount(), 0);
    EXPECT_EQ(bed.output->GetState(), TState::Closed);
    EXPECT_FALSE(bed.output->GetMixerChannel());

    Ref<IAudioSink> sink = bed.output->Open();
    EXPECT_EQ(bed.output->GetState(), TState::Playing);
    EXPECT_EQ(bed.devices.play(10ms), 480);
}

TEST(AudioPhysicalOutput, TheLevelMeterIsMadeOnDemandWhileOpenAndMeasuresTheMixer)
{
    TOutputBed bed;
    Ref<IAudioSink> sink = bed.output->Open();
    Ref<ILevelInfo> meter = bed.output->GetLevelInfo();
    ASSERT_TRUE(meter);
    // While the output is open it hands out the same meter, so its callers share one.
    EXPECT_EQ(bed.output->GetLevelInfo().get(), meter.get());
    std::atomic<std::int64_t> produced {0};
    auto source = bed.CountingSource(produced);
    ASSERT_TRUE(sink->GetHandle()->addChannel(source));
    // 2400 frames of a constant 0.5. For a constant the peak and the average level are the same,
    // so the expected value holds for either.
    bed.devices.play(50ms);
    std::vector<float> levels;
    meter->GetLevels(levels);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_FLOAT_EQ(levels[0], 0.5f);
    EXPECT_FLOAT_EQ(levels[1], 0.5f);
    sink->GetHandle()->removeChannel(source.get());
    sink = nullptr;
    // The test still holds the old meter, yet the closed output no longer offers it.
    EXPECT_FALSE(bed.output->GetLevelInfo());
}

TEST(AudioPhysicalOutput, ALostDeviceParksTheMixerOnTheNoAudioOutputAndPlaysOnItAgainWhenBack)
{
    TOutputBed bed(4);
    Ref<IAudioSink> sink = bed.output->Open();
    TMixerChannel mixer = sink->GetHandle();
    std::atomic<std::int64_t> produced {0};
    auto source = bed.CountingSource(produced);
    ASSERT_TRUE(mixer->addChannel(source));
    bed.devices.play(100ms);
    EXPECT_EQ(produced, 4800);
    // The sink opened here is gone at the end of the statement; what stays is the reference to the
    // mixer, to look into it later.
    TMixerChannel noAudioMixer = bed.noAudio->Open()->GetHandle();
    EXPECT_EQ(bed.noAudio->Pump(), 4800);  // its clock is the same; it pulled nothing of ours yet
    EXPECT_EQ(produced, 4800);

    // Notices of other devices and of inputs are not this output's.
    bed.Lose(u"silent:other"_s);
    bed.Lose(u"silent"_s, DeviceNoticeKind::Changed);  // while playing: nothing to do
    bed.Lose();
    ASSERT_TRUE(WaitFor([&] { return bed.output->GetState() == TState::Parked; }));
    // The mixer itself has become a source of the no-audio mixer, which therefore goes on pulling
    // it.
    EXPECT_TRUE(noAudioMixer->hasChannel(mixer.get()));
    // Being parked is not a release. The use and the mixer stay as they were, so holders of a sink
    // need not open it again.
    EXPECT_EQ(bed.output->GetUseCount(), 1);
    EXPECT_EQ(sink->GetHandle(), mixer);
    EXPECT_EQ(CountContaining(LogTexts(bed.instance.get(), lcError),
                              u"Output Test card (silent) disappeared, audio is disabled: silent output stopped"_s),
              1);

    // Time goes on at the no-audio output's pace (the old device is gone: nothing else pulls),
    // without sound reaching the no-audio output.
    EXPECT_EQ(bed.devices.play(50ms), 0);
    // Made after the parking, so it measures only what the parked mixer adds to the no-audio
    // output.
    Ref<ILevelInfo> noAudioLevel = Create<TBassLevelInfo>(bed.instance.get(), TAudioChannel(noAudioMixer), 0);
    // The 50 ms that found no device above are due here: 48 frames times 50 is 2400.
    EXPECT_EQ(bed.noAudio->Pump(), 2400);
    bed.devices.clock->advance(250ms);
    EXPECT_EQ(bed.noAudio->Pump(), 12000);
    // 19200 frames in all. The sources are asked for every frame the clock has passed, so their
    // positions do not stand still during the loss.
    EXPECT_EQ(produced, 4800 + 2400 + 12000);
    std::vector<float> levels;
    noAudioLevel->GetLevels(levels);
    // Exact zeros, although the source delivers 0.5 all the time.
    EXPECT_EQ(levels, (std::vector<float> {0.0f, 0.0f}));
    noAudioLevel = nullptr;

    // The device is back (as a backend that announces devices tells it): the same mixer plays on
    // a new device and leaves the no-audio output.
    bed.Lose(u"silent"_s, DeviceNoticeKind::Added);
    ASSERT_TRUE(WaitFor([&] { return bed.output->GetState() == TState::Playing; }));
    EXPECT_EQ(bed.devices.made, 2);
    EXPECT_FALSE(noAudioMixer->hasChannel(mixer.get()));
    EXPECT_EQ(bed.output->GetMixerChannel(), mixer);
    EXPECT_EQ(CountContaining(LogTexts(bed.instance.get(), lcInfo), u"Output Test card (silent) reappeared"_s), 1);
    // Taken afresh, so that the next check sees this one step only. 4800 more means the source was
    // pulled once for it and not twice.
    const std::int64_t before = produced;
    EXPECT_EQ(bed.devices.play(100ms), 4800);
    EXPECT_EQ(produced, before + 4800);

    // The counter is destroyed before the bed, so the source that writes to it has to leave the
    // mixer first.
    mixer->removeChannel(source.get());
    sink = nullptr;
    EXPECT_EQ(bed.output->GetState(), TState::Closed);
}

TEST(AudioPhysicalOutput, ARestartThatFailsStaysParkedAndIsLoggedOncePerLoss)
{
    TOutputBed bed;
    Ref<IAudioSink> sink = bed.output->Open();
    TMixerChannel noAudioMixer = bed.noAudio->Open()->GetHandle();
    // Called directly and not through a notice, so the state can be read at once without waiting.
    bed.output->DeviceLost(u"gone"_s);
    EXPECT_EQ(bed.output->GetState(), TState::Parked);
    // Two refusals for the next two attempts; the third, further down, finds none left and
    // succeeds.
    bed.devices.failures = 2;
    EXPECT_FALSE(bed.output->DeviceAvailable());
    EXPECT_FALSE(bed.output->DeviceAvailable());
    EXPECT_EQ(bed.output->GetState(), TState::Parked);
    EXPECT_TRUE(noAudioMixer->hasChannel(sink->GetHandle().get()));
    // Both attempts belong to the same loss, so the second failure adds no entry.
    EXPECT_EQ(CountContaining(LogTexts(bed.instance.get(), lcError), u"reappeared, but restart failed: "_s), 1);
    EXPECT_TRUE(bed.output->DeviceAvailable());
    EXPECT_FALSE(noAudioMixer->hasChannel(sink->GetHandle().get()));

    // Closing while parked takes the mixer off the no-audio output.
    bed.output->DeviceLost(u"gone again"_s);
    ASSERT_TRUE(noAudioMixer->hasChannel(sink->GetHandle().get()));
    // An own reference, because the sink that gave access to the mixer goes next and the mixer is
    // still needed for the check.
    TMixerChannel mixer = sink->GetHandle();
    sink = nullptr;
    EXPECT_EQ(bed.output->GetState(), TState::Closed);
    EXPECT_FALSE(noAudioMixer->hasChannel(mixer.get()));
    // A closed output has nothing to restart.
    EXPECT_FALSE(bed.output->DeviceAvailable());
    EXPECT_EQ(bed.output->GetState(), TState::Closed);
}

TEST(AudioPhysicalOutput, WithoutANoticeOfItsReturnTheOutputTriesTheDeviceAgainByItself)
{
    TOutputBed bed(2, 5);
    Ref<IAudioSink> sink = bed.output->Open();
    // Three attempts fail and the fourth succeeds, with nobody announcing the device. The interval
    // of 5 ms keeps the wait short.
    bed.devices.failures = 3;
    bed.output->DeviceLost(u"gone"_s);
    ASSERT_TRUE(WaitFor([&] { return bed.output->GetState() == TState::Playing; }, 20s));
    EXPECT_EQ(bed.devices.failures, 0);
    // The first opening and the one successful attempt; refused starts are not counted.
    EXPECT_EQ(bed.devices.made, 2);
}

TEST(AudioPhysicalOutput, SinksComeAndGoWhileTheDeviceIsLostAndFoundOnOtherThreads)
{
    // The interval of 1 ms adds the output's own attempts to the two threads below, so that
    // opening, closing, losing and restarting meet in changing order.
    TOutputBed bed(2, 1);
    std::atomic<bool> stop {false};
    std::thread notices([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            // Starts with a loss and then alternates, so a return follows each loss.
            bed.Lose(u"silent"_s, i % 2 ? DeviceNoticeKind::Added : DeviceNoticeKind::Lost);
            std::this_thread::yield();
        }
    });
    std::thread users([&] {
        for (int i = 0; i < 200; ++i) {
            // Each round opens the output, keeps it open with one sink while the clock moves, and
            // closes it, unless the device was lost in between. What play() returns is therefore
            // not checked.
            Ref<IAudioSink> a = bed.output->Open();
            Ref<IAudioSink> b = bed.output->Open();
            a = nullptr;
            bed.devices.play(1ms);
            b = nullptr;
        }
    });
    // The users are joined first, so the notices go on for as long as sinks come and go unless
    // their 200 rounds run out. Both threads have to end before the bed they refer to is
    // destroyed.
    users.join();
    stop = true;
    notices.join();
    // Whatever order the events came in, no sink is left, so the output must be closed, and no
    // mixer may have stayed behind on the no-audio output.
    EXPECT_EQ(bed.output->GetUseCount(), 0);
    EXPECT_EQ(bed.output->GetState(), TState::Closed);
    EXPECT_TRUE(bed.noAudio->Open()->GetHandle()->channels().empty());
}

// ---------------------------------------------------------------------------------------------
// The physical input

namespace {

// An input device that delivers what the test hands it, as a device's capture thread would.
class TScriptedInput final : public InputDevice {
public:
    // Accepts any configuration as it is, so config() later shows exactly what the input asked
    // for.
    void open(const DeviceConfig& iConfig, CaptureCallback iCapture) override
    {
        fConfig = iConfig;
        fCapture = std::move(iCapture);
    }
    void start() override { fRunning = true; }
    void stop() override { fRunning = false; }
    DeviceConfig config() const override { return fConfig; }
    std::int64_t framesCaptured() const override { return fCaptured; }
    // Calls the capture callback on the thread of the caller. The values are interleaved, so 128
    // of them are 64 stereo frames. A stopped device passes on nothing and counts nothing.
    void deliver(const std::vector<float>& iFrames)
    {
        if (fRunning) {
            fCapture(iFrames.data(), int(iFrames.size()) / fConfig.channels);
            fCaptured += std::int64_t(iFrames.size()) / fConfig.channels;
        }
    }

private:
    DeviceConfig fConfig;
    CaptureCallback fCapture;
    bool fRunning = false;
    std::int64_t fCaptured = 0;
};

}  // namespace

TEST(AudioPhysicalInput, RecordsWhileAcquiredAndEveryClientReadsWhatArrived)
{
    audiotest::TAudioTestInstance instance(kIni48000);
    TEnginePhysicalInputSettings settings;
    settings.DeviceID = u"test:in"_s;
    settings.SampleRate = 48000;
    settings.Channels = 2;
    settings.PeriodFrames = 64;
    Ref<TEnginePhysicalInput> input = Create<TEnginePhysicalInput>(instance.get(), settings);
    // The input owns the device; this pointer is good only until the input is released.
    TScriptedInput* device = nullptr;
    int made = 0;
    input->SetDeviceFactory([&] {
        auto d = std::make_unique<TScriptedInput>();
        device = d.get();
        ++made;
        return d;
    });
    EXPECT_FALSE(input->IsRecording());
    EXPECT_FALSE(input->GetLevelInfo());

    TAudioChannel channel = input->AcquireRecordDevice();
    ASSERT_TRUE(channel);
    // A second use joins the running recording and gets the same channel; no second device is
    // made.
    EXPECT_EQ(input->AcquireRecordDevice(), channel);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(input->GetUseCount(), 2);
    EXPECT_EQ(channel->format(), (StreamFormat {48000, 2}));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->config().id, u"test:in"_s);
    EXPECT_EQ(device->config().periodFrames, 64);

    // Two clients as the logical inputs make them: slave readers, which see only what the
    // input has delivered, and all of it.
    auto first = instance.engine().createSplitChannel(channel, {}, true);
    // Picks only channel 1, the right one, so this reader delivers one value per frame.
    auto second = instance.engine().createSplitChannel(channel, {1}, true);
    Ref<ILevelInfo> meter = input->GetLevelInfo();
    ASSERT_TRUE(meter);
    std::vector<float> block;
    // Every frame has its own value and the right side is the negative of the left, so mixed-up
    // frames or channels would be noticed.
    for (int f = 0; f < 64; ++f)
        block.insert(block.end(), {float(f) / 100.0f, -float(f) / 100.0f});
    device->deliver(block);
    device->deliver(block);
    EXPECT_EQ(input->GetFramesCaptured(), 128);

    // There is room for 256 frames, but only the 128 delivered ones come back: the reader returns
    // what is there and does not wait for more.
    std::vector<float> read(256 * 2);
    ASSERT_EQ(first->read(read.data(), 256), 128);
    for (int f = 0; f < 128; ++f) {
        // The same block was delivered twice, so the values repeat after 64 frames: frame 70 reads
        // 0.06 again.
        ASSERT_FLOAT_EQ(read[std::size_t(2 * f)], float(f % 64) / 100.0f) << f;
        ASSERT_FLOAT_EQ(read[std::size_t(2 * f + 1)], -float(f % 64) / 100.0f) << f;
    }
    ASSERT_EQ(second->read(read.data(), 256), 128);
    // In a reader of one channel, index 5 is frame 5, so the right side's -0.05. In stereo data
    // the same index would be the right side of frame 2, -0.02.
    EXPECT_FLOAT_EQ(read[5], -0.05f);

    input->ReleaseRecordDevice();
    EXPECT_TRUE(input->IsRecording());
    input->ReleaseRecordDevice();
    EXPECT_FALSE(input->IsRecording());
    EXPECT_FALSE(input->GetLevelInfo());
    // The count belongs to the device in use, so without one it is 0 and not the last total.
    EXPECT_EQ(input->GetFramesCaptured(), 0);
    EXPECT_THROW(input->ReleaseRecordDevice(), Exception);

    // The next use starts a new device and a new channel.
    TAudioChannel next = input->AcquireRecordDevice();
    EXPECT_EQ(made, 2);
    // The old channel is still held here, so the two cannot share an address.
    EXPECT_NE(next, channel);
    input->ReleaseRecordDevice();
}

TEST(AudioPhysicalInput, AnInputThatCannotOpenRaisesAndCountsNothing)
{
    audiotest::TAudioTestInstance instance(kIni48000);
    TEnginePhysicalInputSettings settings;
    // No factory is set yet, so the input really asks ALSA, which does not know the name.
    settings.Backend = DeviceBackend::Alsa;
    settings.DeviceID = u"alsa:sendalon_no_such_pcm"_s;
    settings.DeviceName = u"Nowhere"_s;
    Ref<TEnginePhysicalInput> input = Create<TEnginePhysicalInput>(instance.get(), settings);
    try {
        input->AcquireRecordDevice();
        ADD_FAILURE() << "opened";
    } catch (const EBassAudio& e) {
        EXPECT_TRUE(e.Message().startsWith(u"Open input Nowhere (alsa:sendalon_no_such_pcm): "_s)) << e.what();
    }
    // The failed use is not counted, which lets the same object start normally below.
    EXPECT_EQ(input->GetUseCount(), 0);
    EXPECT_FALSE(input->IsRecording());

    // The silent input records at its clock's pace.
    auto clock = std::make_shared<ManualDeviceClock>();
    SilentInputDevice* silent = nullptr;
    input->SetDeviceFactory([&] {
        auto d = std::make_unique<SilentInputDevice>(clock, SilentDeviceOptions {.ownThread = false});
        silent = d.get();
        return d;
    });
    TAudioChannel channel = input->AcquireRecordDevice();
    auto client = instance.engine().createSplitChannel(channel, {}, true);
    clock->advance(20ms);
    ASSERT_TRUE(silent);
    silent->pump();
    // Filled with ones, so that a 0 read afterwards must come from the input and not from the
    // buffer.
    std::vector<float> read(2000 * 2, 1.0f);
    // 20 ms at 48000 frames per second are 960 frames, fewer than the reader asks for.
    EXPECT_EQ(client->read(read.data(), 2000), 960);
    EXPECT_EQ(read[0], 0.0f);
    input->ReleaseRecordDevice();
}

TEST(AudioPhysicalInput, ALostDeviceIsStoodInForWithSilenceAndRecordsAgainWhenBack)
{
    audiotest::TAudioTestInstance instance(kIni48000);
    TEnginePhysicalInputSettings settings;
    settings.DeviceID = u"test:in"_s;
    settings.DeviceName = u"Test input"_s;
    settings.Channels = 1;
    settings.PeriodFrames = 64;
    settings.RetryIntervalMs = 0;
    Ref<TEnginePhysicalInput> input = Create<TEnginePhysicalInput>(instance.get(), settings);
    // The factory can run on the thread that handles a notice while the test looks at the list.
    std::mutex mutex;
    std::vector<TScriptedInput*> made;  // every device made, in order (under mutex)
    std::atomic<int> refusals {0};
    auto factory = [&]() -> std::unique_ptr<InputDevice> {
        if (refusals.load() > 0) {
            --refusals;
            throw DeviceError(u"Cannot open test input: unplugged"_s);
        }
        auto device = std::make_unique<TScriptedInput>();
        std::lock_guard lock(mutex);
        made.push_back(device.get());
        return device;
    };
    input->SetDeviceFactory(factory);
    input->SetStandInFactory(factory);
    // Only the newest device is sure to exist still; the pointers to earlier ones may have become
    // invalid.
    auto latest = [&] {
        std::lock_guard lock(mutex);
        return made.back();
    };
    // Ones stand for the sound of the device and zeros for silence, so what is read shows which of
    // the two delivered it.
    const std::vector<float> ones(64, 1.0f);
    const std::vector<float> zeros(64, 0.0f);

    TAudioChannel channel = input->AcquireRecordDevice();
    auto client = instance.engine().createSplitChannel(channel, {}, true);
    latest()->deliver(ones);
    std::vector<float> read(256, -1.0f);
    ASSERT_EQ(client->read(read.data(), 256), 64);

    DeviceNotice notice;
    notice.kind = DeviceNoticeKind::Lost;
    notice.backend = DeviceBackend::Silent;
    notice.id = u"test:in"_s;
    notice.isInput = false;  // an output of the same name is not this input
    // Posted first and without a text. Were it taken for this input, the entry expected in the log
    // would lack its reason.
    PostDeviceNotice(notice);
    notice.isInput = true;
    notice.text = u"test input stopped: unplugged"_s;
    PostDeviceNotice(notice);
    ASSERT_TRUE(WaitFor([&] { return input->GetState() == TEnginePhysicalInput::TState::Parked; }));
    EXPECT_EQ(CountContaining(LogTexts(instance.get(), lcError),
                              u"Input Test input (test:in) disappeared, recording silence: test input stopped"_s),
              1);
    // The stand-in records into the same channel at the same format, and the client reads on.
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(made.size(), 2u);
        EXPECT_EQ(made[1]->config().id, QString());
        EXPECT_EQ(made[1]->config().channels, 1);
    }
    latest()->deliver(zeros);
    // The client was made before the loss and is not replaced: the channel it reads has stayed the
    // same.
    ASSERT_EQ(client->read(read.data(), 256), 64);
    EXPECT_EQ(read[0], 0.0f);

    // A failed restart keeps the stand-in (a new one) and is told once.
    refusals = 1;
    EXPECT_FALSE(input->DeviceAvailable());
    EXPECT_EQ(input->GetState(), TEnginePhysicalInput::TState::Parked);
    EXPECT_EQ(CountContaining(LogTexts(instance.get(), lcError),
                              u"Input Test input (test:in) reappeared, but restart failed"_s),
              1);
    latest()->deliver(zeros);
    ASSERT_EQ(client->read(read.data(), 256), 64);

    // Back: recorded from the device again, into the same channel.
    notice.kind = DeviceNoticeKind::Added;
    PostDeviceNotice(notice);
    ASSERT_TRUE(WaitFor([&] { return input->GetState() == TEnginePhysicalInput::TState::Recording; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(made.size(), 4u);
        EXPECT_EQ(made.back()->config().id, u"test:in"_s);
    }
    latest()->deliver(ones);
    ASSERT_EQ(client->read(read.data(), 256), 64);
    // The last frame is checked, so the whole block has to come from the device and not from what
    // was left of the silence.
    EXPECT_EQ(read[63], 1.0f);
    EXPECT_EQ(CountContaining(LogTexts(instance.get(), lcInfo), u"Input Test input (test:in) reappeared"_s), 1);
    // The reader goes before the use of the channel it reads from is given back.
    client.reset();
    input->ReleaseRecordDevice();
    EXPECT_EQ(input->GetState(), TEnginePhysicalInput::TState::Idle);
}
