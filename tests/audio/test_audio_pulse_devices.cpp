// The "WASAPI" family on a real PulseAudio server (scripts/services/pulseaudio.sh): the manager
// lists the server's sinks and sources as logical devices, a tone played through them arrives
// at the sink (its monitor recorded with parec), a sink unloaded while playing parks the
// device's mixer on the no-audio output and its return resumes the sound, the default devices
// follow `pactl set-default-sink`, and sinks loaded later get their devices once.
#include "app/filedata/file_data.h"
#include "audio/input/audio_device_list.h"
#include "audio/input/bass_record_device.h"
#include "audio/output/bass_no_audio_device.h"
#include "audio/output/bass_playback_device.h"
#include "audio/pulse/bass_wasapi_manager.h"

#include "../platform/audio/test_device_support.h"
#include "audio_test_pulse.h"
#include "audio_test_support.h"

#include "platform/audio/devices/device_registry.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/mixer.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstring>

using namespace Qt::Literals::StringLiterals;
using namespace sendalon::audio;
using namespace sendalon::audio::devtest;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
constexpr double kFrequency = 1000.0;
// Captures are taken again when the tone broke everywhere in them (a client of the server ran
// dry on a loaded machine), a few times at most.
constexpr int kAttempts = 4;

sendalon::audio::EngineOptions RealtimeOptions()
{
    sendalon::audio::EngineOptions options;
    options.mode = sendalon::audio::EngineMode::Realtime;
    options.eventThread = true;
    return options;
}

// A never-ending 1 kHz tone at -6 dBFS that counts the frames pulled from it.
struct TTone {
    TAudioChannel Channel;
    std::shared_ptr<std::atomic<std::int64_t>> Frames = std::make_shared<std::atomic<std::int64_t>>(0);

    explicit TTone(Engine& iEngine)
    {
        RenderCallback render = ToneRender(kFrequency, kRate, 2);
        auto frames = Frames;
        Channel = iEngine.createCallbackChannel(StreamFormat {kRate, 2},
                                                [render, frames](float* oBuffer, std::int64_t iFrames) {
                                                    render(oBuffer, int(iFrames));
                                                    frames->fetch_add(iFrames, std::memory_order_relaxed);
                                                    return iFrames;
                                                });
    }
    std::int64_t pulled() const { return Frames->load(std::memory_order_relaxed); }
};

using audiotest::RunCommand;
using audiotest::ShellQuote;

class WASAPIPulseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SENDALON_REQUIRE_SERVICE("SENDALON_TEST_PULSE_SERVER", fServer);
        fSavedSettings = GetDeviceBackendSettings();
        DeviceBackendSettings settings = fSavedSettings;
        settings.pulseServer = fServer;
        SetDeviceBackendSettings(settings);
        TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList);
        fMaker = true;
        const QString info = pactl({u"info"_s});
        for (const QString& line : info.split(u'\n')) {
            if (line.startsWith(u"Default Sink: "_s))
                fDefaultSink = line.mid(14).trimmed();
            if (line.startsWith(u"Default Source: "_s))
                fDefaultSource = line.mid(16).trimmed();
        }
        fPrefix = u"sendalon_wasapi_%1_"_s.arg(QCoreApplication::applicationPid());
    }

    void TearDown() override
    {
        if (fServer.isEmpty())
            return;
        if (!fDefaultSink.isEmpty())
            pactl({u"set-default-sink"_s, fDefaultSink});
        if (!fDefaultSource.isEmpty())
            pactl({u"set-default-source"_s, fDefaultSource});
        for (const QString& module : std::as_const(fModules))
            pactl({u"unload-module"_s, module}, false);
        if (fMaker)
            TInstanceData::SetAudioDeviceListMaker({});
        SetDeviceBackendSettings(fSavedSettings);
    }

    QString pactl(const QStringList& iArguments, bool iMustWork = true)
    {
        return audiotest::Pactl(fServer, iArguments, iMustWork);
    }

    // A null sink of this test only; its module is unloaded after the test.
    QString loadSink(const QString& iName, int iChannels = 2)
    {
        const QString module
            = pactl({u"load-module"_s, u"module-null-sink"_s, u"sink_name="_s + iName, u"rate=48000"_s,
                     u"channels=%1"_s.arg(iChannels), u"sink_properties=device.description="_s + iName + u"_desc"_s});
        if (!module.isEmpty())
            fModules.append(module);
        return module;
    }

    void unloadSink(const QString& iModule)
    {
        pactl({u"unload-module"_s, iModule});
        fModules.removeAll(iModule);
    }

    // iSeconds of the sink's monitor, as parec records it (bounded by a generous limit).
    std::vector<float> recordMonitor(const QString& iSink, double iSeconds)
    {
        const qint64 wanted = qint64(iSeconds * kRate) * 8;
        int status = -1;
        const QByteArray data
            = RunCommand(u"timeout 30 parec -s %1 -d %2 --raw --format=float32le --rate=48000 "
                         "--channels=2 --latency-msec=20 2>/dev/null | head -c %3"_s.arg(ShellQuote(fServer))
                             .arg(ShellQuote(iSink + u".monitor"_s))
                             .arg(wanted),
                         status);
        EXPECT_GE(data.size(), wanted) << "parec delivered too little";
        std::vector<float> samples(std::size_t(data.size() / 8) * 2);
        std::memcpy(samples.data(), data.constData(), samples.size() * sizeof(float));
        return samples;
    }

    // Records the sink's monitor until the tone is found in it (or the attempts run out).
    void expectToneAt(const QString& iSink)
    {
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            SCOPED_TRACE(testing::Message() << "attempt " << attempt << " at " << iSink.toStdString());
            if (audiotest::ExpectTone(recordMonitor(iSink, 1.5), kRate, kFrequency, attempt == kAttempts))
                return;
        }
    }

    QString fServer;
    QString fPrefix;
    QString fDefaultSink;
    QString fDefaultSource;
    QStringList fModules;
    bool fMaker = false;
    DeviceBackendSettings fSavedSettings;
};

// What a test needs of the program: an instance with device lists, a real-time engine, the
// no-audio output and the manager.
struct TWASAPIBed {
    audiotest::TAudioTestInstance Instance {QByteArray(), RealtimeOptions()};
    Ref<IAudioSinkProvider> NoAudio {Create<TBassNoAudioSinkProvider>(Instance.get()).get()};
    Ref<TBassWASAPIManager> Manager {Create<TBassWASAPIManager>(Instance.get(), NoAudio)};

    ~TWASAPIBed()
    {
        Manager = nullptr;
        NoAudio = nullptr;
    }

    IPlaybackDeviceList* playback() const { return Instance->GetPlaybackDevices(); }
    IRecordDeviceList* record() const { return Instance->GetRecordDevices(); }

    Ref<TBassPlaybackDevice> playbackDevice(const QString& iID) const
    {
        Ref<IAudioDevice> device;
        if (!playback()->TryFindByID(iID, device))
            return {};
        return Ref<TBassPlaybackDevice>(dynamic_cast<TBassPlaybackDevice*>(device.get()));
    }

    Ref<TBassRecordDevice> recordDevice(const QString& iID) const
    {
        Ref<IAudioDevice> device;
        if (!record()->TryFindByID(iID, device))
            return {};
        return Ref<TBassRecordDevice>(dynamic_cast<TBassRecordDevice*>(device.get()));
    }

    // How often an ID is listed.
    static int Count(IAudioDeviceList* iList, const QString& iID)
    {
        int count = 0;
        for (int i = 0; i < iList->GetCount(); ++i)
            count += iList->GetAudioDevice(i)->GetID() == iID ? 1 : 0;
        return count;
    }

    Ref<TBassWASAPIPhysicalPlaybackDevice> sinkDevice(const QString& iSink) const
    {
        return Manager->GetPlaybackDevice(Manager->IndexOf(iSink, false));
    }
};

}  // namespace

TEST_F(WASAPIPulseTest, TheServersEndpointsBecomeLogicalDevicesAndHotPluggedOnesFollow)
{
    const QString stereo = fPrefix + u"stereo"_s;
    const QString five = fPrefix + u"five"_s;
    const QString mono = fPrefix + u"mono"_s;
    ASSERT_FALSE(loadSink(stereo).isEmpty());
    ASSERT_FALSE(loadSink(five, 5).isEmpty());
    ASSERT_FALSE(loadSink(mono, 1).isEmpty());

    TWASAPIBed bed;
    ASSERT_TRUE(bed.Manager->IsWatching());
    IPlaybackDeviceList* playback = bed.playback();
    IRecordDeviceList* record = bed.record();

    struct TExpected {
        QString ID;
        QString DisplayName;
        int Offset;
        int Channels;
    };
    const TExpected outputs[] = {
        {u"WASAPI:%1"_s.arg(stereo), u"WASAPI: %1_desc"_s.arg(stereo), 0, 2},
        {u"WASAPI:%1"_s.arg(mono), u"WASAPI: %1_desc"_s.arg(mono), 0, 1},
        {u"WASAPI:%1"_s.arg(five), u"WASAPI: %1_desc (multichannel)"_s.arg(five), 0, 5},
        {u"WASAPI:%1:1/2"_s.arg(five), u"WASAPI: %1_desc (1/2)"_s.arg(five), 0, 2},
        {u"WASAPI:%1:3/4"_s.arg(five), u"WASAPI: %1_desc (3/4)"_s.arg(five), 2, 2},
    };
    for (const TExpected& expected : outputs) {
        SCOPED_TRACE(expected.ID.toStdString());
        Ref<TBassPlaybackDevice> device = bed.playbackDevice(expected.ID);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->GetDisplayName(), expected.DisplayName);
        EXPECT_EQ(device->GetChannelOffset(), expected.Offset);
        EXPECT_EQ(device->GetChannelCount(), expected.Channels);
        EXPECT_EQ(device->GetRegionCount(), 1);
        EXPECT_EQ(device->GetDeviceClass(), u"WASAPI"_s);
        EXPECT_EQ(device->GetSortOrder(), DEVICE_SORTORDER_WASAPI);
        EXPECT_TRUE(
            device->GetSummary().startsWith(expected.DisplayName.mid(8).section(u" ("_s, 0, 0) + u", Mode=Shared"_s))
            << device->GetSummary().toStdString();
    }
    // The fifth channel belongs to the multichannel device only.
    EXPECT_FALSE(bed.playbackDevice(u"WASAPI:%1:5/6"_s.arg(five)));

    Ref<TBassRecordDevice> loopback = bed.recordDevice(u"WASAPI:%1.monitor"_s.arg(stereo));
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->GetDisplayName(), u"WASAPI: Loopback: %1_desc"_s.arg(stereo));
    EXPECT_EQ(loopback->GetSortOrder(), DEVICE_SORTORDER_WASAPI_LOOPBACK);
    EXPECT_TRUE(loopback->IsSlaveMode());

    for (IAudioDeviceList* list : {static_cast<IAudioDeviceList*>(playback), static_cast<IAudioDeviceList*>(record)}) {
        Ref<IAudioDevice> standard;
        ASSERT_TRUE(list->TryFindByID(u"WASAPI:default"_s, standard));
        EXPECT_EQ(standard->GetSortOrder(), DEVICE_SORTORDER_DEFAULT);
        EXPECT_EQ(standard->GetDisplayName(), u"WASAPI: System Default Device"_s);
    }

    // A four-channel sink loaded now gets its devices from the server's notice.
    const QString later = fPrefix + u"later"_s;
    const QString laterModule = loadSink(later, 4);
    ASSERT_FALSE(laterModule.isEmpty());
    const QString laterID = u"WASAPI:%1"_s.arg(later);
    const QString laterPair = u"WASAPI:%1:3/4"_s.arg(later);
    const QString laterMonitor = u"WASAPI:%1.monitor"_s.arg(later);
    ASSERT_TRUE(WaitFor([&] { return bed.playbackDevice(laterPair) && bed.recordDevice(laterMonitor); }, 20s));
    EXPECT_EQ(bed.playbackDevice(laterID)->GetChannelCount(), 4);
    EXPECT_EQ(bed.playbackDevice(laterPair)->GetChannelOffset(), 2);
    EXPECT_EQ(bed.recordDevice(laterMonitor)->GetDisplayName(), u"WASAPI: Loopback: %1_desc"_s.arg(later));
    const int index = bed.Manager->IndexOf(later, false);
    ASSERT_GE(index, 0);
    EXPECT_TRUE(bed.Manager->IsEnabled(index));

    // Unplugged, it stays listed (routings that name it keep it) but is no longer enabled;
    // back again, it is enabled without being listed twice.
    unloadSink(laterModule);
    ASSERT_TRUE(WaitFor([&] { return !bed.Manager->IsEnabled(index); }, 20s));
    EXPECT_EQ(TWASAPIBed::Count(playback, laterID), 1);
    ASSERT_FALSE(loadSink(later, 4).isEmpty());
    ASSERT_TRUE(WaitFor([&] { return bed.Manager->IsEnabled(index); }, 20s));
    EXPECT_EQ(bed.Manager->IndexOf(later, false), index);
    for (const QString& id : {laterID, laterPair, u"WASAPI:%1:1/2"_s.arg(later)})
        EXPECT_EQ(TWASAPIBed::Count(playback, id), 1) << id.toStdString();
    EXPECT_EQ(TWASAPIBed::Count(record, laterMonitor), 1);
}

TEST_F(WASAPIPulseTest, AToneThroughALogicalDeviceArrivesAndSurvivesTheSinkGoingAndComingBack)
{
    const QString sink = fPrefix + u"play"_s;
    const QString module = loadSink(sink);
    ASSERT_FALSE(module.isEmpty());
    TWASAPIBed bed;

    Ref<TBassPlaybackDevice> device = bed.playbackDevice(u"WASAPI:"_s + sink);
    ASSERT_TRUE(device);
    Ref<TBassWASAPIPhysicalPlaybackDevice> physical = bed.sinkDevice(sink);
    ASSERT_TRUE(physical);
    TTone tone(bed.Instance.engine());
    Ref<IAudioSink> audioSink = device->Open();
    ASSERT_TRUE(audioSink->GetHandle()->addChannel(tone.Channel));
    EXPECT_EQ(physical->GetState(), TEnginePhysicalOutput::TState::Playing);
    const TMixerChannel mixer = physical->GetMixerChannel();
    expectToneAt(sink);
    // The endpoint's meter, as the configuration page shows it, sees the tone's peaks (0.5).
    const Ref<ILevelInfo> meter = bed.Manager->GetLevelInfo(bed.Manager->IndexOf(sink, false));
    ASSERT_TRUE(meter);
    std::vector<float> levels;
    EXPECT_TRUE(WaitFor(
        [&] {
            meter->GetLevels(levels);
            return levels.size() == 2 && levels[0] > 0.45f && levels[0] < 0.55f && levels[1] > 0.45f;
        },
        10s));
    EXPECT_FALSE(bed.Manager->GetLevelInfo(1000));

    // The sink goes while playing: the mixer goes on at the no-audio output's pace.
    unloadSink(module);
    ASSERT_TRUE(WaitFor([&] { return physical->GetState() == TEnginePhysicalOutput::TState::Parked; }, 20s));
    const std::int64_t parkedAt = tone.pulled();
    EXPECT_TRUE(WaitFor([&] { return tone.pulled() > parkedAt + kRate / 2; }, 20s))
        << "the tone stood still while the sink was gone";
    EXPECT_EQ(physical->GetMixerChannel(), mixer);

    // Back again: the same mixer plays on the sink.
    ASSERT_FALSE(loadSink(sink).isEmpty());
    ASSERT_TRUE(WaitFor([&] { return physical->GetState() == TEnginePhysicalOutput::TState::Playing; }, 20s));
    EXPECT_EQ(physical->GetMixerChannel(), mixer);
    expectToneAt(sink);

    audioSink = nullptr;
    EXPECT_EQ(physical->GetState(), TEnginePhysicalOutput::TState::Closed);
    EXPECT_EQ(physical->GetUseCount(), 0);
}

TEST_F(WASAPIPulseTest, TheDefaultDeviceFollowsTheServersDefaultSink)
{
    const QString first = fPrefix + u"first"_s;
    const QString second = fPrefix + u"second"_s;
    ASSERT_FALSE(loadSink(first).isEmpty());
    ASSERT_FALSE(loadSink(second).isEmpty());
    pactl({u"set-default-sink"_s, first});
    TWASAPIBed bed;
    Ref<TBassWASAPIDefaultPlaybackDevice> standard = bed.Manager->GetDefaultPlaybackDevice();
    const Ref<TBassWASAPIPhysicalPlaybackDevice> firstDevice = bed.sinkDevice(first);
    const Ref<TBassWASAPIPhysicalPlaybackDevice> secondDevice = bed.sinkDevice(second);
    ASSERT_TRUE(firstDevice && secondDevice);
    // The server may still be telling of the change made before the manager started.
    ASSERT_TRUE(WaitFor([&] { return standard->GetTargetDevice() == firstDevice; }, 20s));
    // Nobody uses it: no endpoint is opened for it.
    EXPECT_FALSE(standard->GetConnectedDevice());
    EXPECT_EQ(firstDevice->GetUseCount(), 0);

    Ref<TBassPlaybackDevice> device = bed.playbackDevice(u"WASAPI:default"_s);
    ASSERT_TRUE(device);
    TTone tone(bed.Instance.engine());
    Ref<IAudioSink> audioSink = device->Open();
    ASSERT_TRUE(audioSink->GetHandle()->addChannel(tone.Channel));
    EXPECT_EQ(standard->GetConnectedDevice(), firstDevice);
    expectToneAt(first);

    pactl({u"set-default-sink"_s, second});
    ASSERT_TRUE(WaitFor([&] { return standard->GetConnectedDevice() == secondDevice; }, 20s));
    expectToneAt(second);
    // The first sink is let go and closed: nobody else used it.
    EXPECT_EQ(firstDevice->GetUseCount(), 0);
    EXPECT_EQ(firstDevice->GetState(), TEnginePhysicalOutput::TState::Closed);
    EXPECT_EQ(bed.Manager->GetDefaultDevice(adtPlayback), bed.Manager->IndexOf(second, false));

    // Closing the device lets go of the endpoint; the mixer goes back to the no-audio output.
    audioSink = nullptr;
    EXPECT_FALSE(standard->GetConnectedDevice());
    EXPECT_EQ(secondDevice->GetUseCount(), 0);
}

TEST_F(WASAPIPulseTest, ASinksLoopbackInputRecordsWhatIsPlayedIntoTheSink)
{
    const QString sink = fPrefix + u"loop"_s;
    ASSERT_FALSE(loadSink(sink).isEmpty());
    TWASAPIBed bed;
    Ref<TBassRecordDevice> loopback = bed.recordDevice(u"WASAPI:%1.monitor"_s.arg(sink));
    ASSERT_TRUE(loopback);

    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        std::unique_ptr<OutputDevice> output = audiotest::PlayTone(sink, kRate, kFrequency);
        ASSERT_TRUE(WaitFor([&] { return output->framesPlayed() > kRate / 10; }, 10s));

        Ref<IWritableFileData> file(Create<TMemoryFileData>(bed.Instance.get()).get());
        Ref<IFileDataRecorder> recorder = loopback->RecordToFileData(file.get());
        EXPECT_EQ(recorder->GetSamplerate(), kRate);
        EXPECT_EQ(recorder->GetChannelCount(), 2);
        const std::int64_t wanted = std::int64_t(kRate) * 8 * 3 / 2;  // 1.5 s
        const bool enough = WaitFor([&] { return recorder->GetBytesWritten() >= wanted; }, 20s);
        recorder = nullptr;
        // A player that ran dry put its own gaps into the sink: such a take proves nothing.
        const bool clean = output->underruns() == 0;
        output->stop();
        ASSERT_TRUE(enough);
        EXPECT_EQ(loopback->GetUseCount(), 0);

        std::vector<float> samples(std::size_t(file->GetSize() / 8) * 2);
        ASSERT_EQ(file->Read(0, samples.data(), int(samples.size() * sizeof(float))),
                  int(samples.size() * sizeof(float)));
        if (!clean && attempt < kAttempts)
            continue;
        if (audiotest::ExpectTone(samples, kRate, kFrequency, attempt == kAttempts, clean))
            return;
    }
}

// A source that goes while it is recorded: the recording goes on in silence (its clients keep
// their streams), and once the source is back its sound is recorded again.
TEST_F(WASAPIPulseTest, ALoopbackInputRecordsOnWhileItsSinkIsGoneAndResumesWhenItReturns)
{
    const QString sink = fPrefix + u"relo"_s;
    const QString module = loadSink(sink);
    ASSERT_FALSE(module.isEmpty());
    TWASAPIBed bed;
    Ref<TBassRecordDevice> loopback = bed.recordDevice(u"WASAPI:%1.monitor"_s.arg(sink));
    ASSERT_TRUE(loopback);
    const Ref<TBassWASAPIPhysicalRecordDevice> physical
        = bed.Manager->GetRecordDevice(bed.Manager->IndexOf(sink + u".monitor"_s, true));
    ASSERT_TRUE(physical);

    Ref<IWritableFileData> file(Create<TMemoryFileData>(bed.Instance.get()).get());
    Ref<IFileDataRecorder> recorder = loopback->RecordToFileData(file.get());
    ASSERT_TRUE(physical->IsEndpointStarted());
    constexpr std::int64_t kSecond = std::int64_t(kRate) * 8;
    ASSERT_TRUE(WaitFor([&] { return recorder->GetBytesWritten() >= kSecond / 2; }, 20s));

    unloadSink(module);
    ASSERT_TRUE(WaitFor([&] { return !physical->IsEndpointStarted(); }, 20s));
    const std::int64_t gone = recorder->GetBytesWritten();
    EXPECT_TRUE(WaitFor([&] { return recorder->GetBytesWritten() >= gone + kSecond / 2; }, 20s))
        << "the recording stood still while the source was gone";
    EXPECT_EQ(physical->GetUseCount(), 1);

    ASSERT_FALSE(loadSink(sink).isEmpty());
    ASSERT_TRUE(WaitFor([&] { return physical->IsEndpointStarted(); }, 20s));
    std::unique_ptr<OutputDevice> output = audiotest::PlayTone(sink, kRate, kFrequency);
    ASSERT_TRUE(WaitFor([&] { return output->framesPlayed() > kRate / 10; }, 10s));
    const std::int64_t back = recorder->GetBytesWritten();
    const bool enough = WaitFor([&] { return recorder->GetBytesWritten() >= back + kSecond * 3 / 2; }, 20s);
    recorder = nullptr;
    output->stop();
    ASSERT_TRUE(enough);
    EXPECT_EQ(physical->GetUseCount(), 0);
    EXPECT_FALSE(physical->IsEndpointStarted());

    std::vector<float> samples(std::size_t((file->GetSize() - back) / 8) * 2);
    ASSERT_EQ(file->Read(back, samples.data(), int(samples.size() * sizeof(float))),
              int(samples.size() * sizeof(float)));
    audiotest::ExpectTone(samples, kRate, kFrequency, true);
}

// The default input records the server's default source and moves with it. Its clients read
// only what the device's real-time pull has taken: a recording of 1.5 s takes 1.5 s, and is
// not made at once from the silence of a mixer that never ends.
TEST_F(WASAPIPulseTest, TheDefaultInputRecordsTheServersDefaultSourceInRealTime)
{
    const QString first = fPrefix + u"recfirst"_s;
    const QString second = fPrefix + u"recsecond"_s;
    ASSERT_FALSE(loadSink(first).isEmpty());
    ASSERT_FALSE(loadSink(second).isEmpty());
    pactl({u"set-default-source"_s, first + u".monitor"_s});
    TWASAPIBed bed;
    Ref<TBassWASAPIDefaultRecordDevice> standard = bed.Manager->GetDefaultRecordDevice();
    const Ref<TBassWASAPIPhysicalRecordDevice> firstDevice
        = bed.Manager->GetRecordDevice(bed.Manager->IndexOf(first + u".monitor"_s, true));
    const Ref<TBassWASAPIPhysicalRecordDevice> secondDevice
        = bed.Manager->GetRecordDevice(bed.Manager->IndexOf(second + u".monitor"_s, true));
    ASSERT_TRUE(firstDevice && secondDevice);
    ASSERT_TRUE(WaitFor([&] { return standard->GetTargetDevice() == firstDevice; }, 20s));
    Ref<TBassRecordDevice> device = bed.recordDevice(u"WASAPI:default"_s);
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->IsSlaveMode());

    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        std::unique_ptr<OutputDevice> output = audiotest::PlayTone(first, kRate, kFrequency);
        ASSERT_TRUE(WaitFor([&] { return output->framesPlayed() > kRate / 10; }, 10s));

        Ref<IWritableFileData> file(Create<TMemoryFileData>(bed.Instance.get()).get());
        const auto started = std::chrono::steady_clock::now();
        Ref<IFileDataRecorder> recorder = device->RecordToFileData(file.get());
        EXPECT_TRUE(standard->IsConnected());
        EXPECT_EQ(firstDevice->GetUseCount(), 1);
        const std::int64_t wanted = std::int64_t(kRate) * 8 * 3 / 2;  // 1.5 s
        const bool enough = WaitFor([&] { return recorder->GetBytesWritten() >= wanted; }, 20s);
        const auto took = std::chrono::steady_clock::now() - started;
        recorder = nullptr;
        // A player that ran dry put its own gaps into the sink: such a take proves nothing.
        const bool clean = output->underruns() == 0;
        output->stop();
        ASSERT_TRUE(enough);
        // The recorder's own preroll and the no-audio output's first step may come at once.
        EXPECT_GE(took, 1000ms) << "1.5 s were recorded faster than they passed";
        EXPECT_EQ(standard->GetUseCount(), 0);
        EXPECT_EQ(firstDevice->GetUseCount(), 0);

        std::vector<float> samples(std::size_t(file->GetSize() / 8) * 2);
        ASSERT_EQ(file->Read(0, samples.data(), int(samples.size() * sizeof(float))),
                  int(samples.size() * sizeof(float)));
        // The endpoint's and the no-audio output's clocks differ: without a lead the recording
        // would have a gap wherever a pull came just before the endpoint's next block.
        if (!clean && attempt < kAttempts)
            continue;
        if (audiotest::ExpectTone(samples, kRate, kFrequency, attempt == kAttempts, clean))
            break;
    }

    // A new default source while in use: the old one is let go, the new one recorded.
    Ref<IWritableFileData> file(Create<TMemoryFileData>(bed.Instance.get()).get());
    Ref<IFileDataRecorder> recorder = device->RecordToFileData(file.get());
    EXPECT_EQ(firstDevice->GetUseCount(), 1);
    pactl({u"set-default-source"_s, second + u".monitor"_s});
    ASSERT_TRUE(WaitFor([&] { return standard->GetTargetDevice() == secondDevice; }, 20s));
    EXPECT_TRUE(standard->IsConnected());
    EXPECT_EQ(firstDevice->GetUseCount(), 0);
    EXPECT_EQ(secondDevice->GetUseCount(), 1);
    recorder = nullptr;
    EXPECT_EQ(secondDevice->GetUseCount(), 0);
}
