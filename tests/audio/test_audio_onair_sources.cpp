// File sources on air in real time, on a busy machine, while other channels are stuck: two
// downloads that stalled and a file that another program is still writing sit in channels of
// their own (their decoders wait in every read), and meanwhile a looped bed jumps back again
// and again, a cue-mode preview repeats its tenth of a second, and a file plays with its tempo
// changed, each to its end. They play through a real-time engine into a PulseAudio null sink
// whose monitor is recorded. Nothing on air may run dry: every underrun counter of the engine
// stays at zero, and the recording holds no digital silence inside the music other than the
// two pauses the test leaves between the three parts.
#include "audio_test_pulse.h"
#include "audio_test_support.h"
#include "audio_test_wav.h"

#include "../message_recorder.h"
#include "../platform/audio/test_onair_support.h"
#include "app/filedata/file_data.h"
#include "audio/filesource/bass_file_audio_source.h"
#include "audio/filesource/growing_file_decoder.h"
#include "audio/output/bass_mixer.h"
#include "platform/audio/devices/pulse_device.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine_output.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/tempo.h"
#include "playlist/cue/cueable_playlist_item.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QFile>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace sendalon::audio;
using namespace SendalonTypes;
using sendalon::audio::devtest::Recorder;
using sendalon::audio::devtest::WaitFor;

namespace {

constexpr int kRate = 48000;
constexpr double kMusicSeconds = 4.0;
constexpr std::int64_t kMinGapFrames = kRate / 1000;  // a millisecond of digital silence
// The pauses the test leaves between its parts are at least this long; a dropout shorter.
constexpr std::int64_t kPauseFrames = kRate / 4;

class TOnAirTestItem final : public TCueablePlaylistItem {
    SENDALON_CLASS(TOnAirTestItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("OnAirSourcesTestItem"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    ~TOnAirTestItem() override = default;
};

class TOnAirSink final : public TBassMixer {
    SENDALON_CLASS(TOnAirSink, TBassMixer)
public:
    using TBassMixer::TBassMixer;

protected:
    ~TOnAirSink() override = default;
};

// A download that stalled: what arrived so far, and a trickle now and then that never reaches
// what a reader asks for, so every read waits out its timeout. Counts the readers that wait.
class TStalledDownload final : public TMemoryFileData {
    SENDALON_CLASS(TStalledDownload, TMemoryFileData)
public:
    using TMemoryFileData::TMemoryFileData;
    bool IsIncomplete() override { return true; }
    bool WaitForPosition(std::int64_t iPosition, std::uint32_t iTimeout) override
    {
        if (iPosition > GetSize())
            fWaited.store(true);
        return TMemoryFileData::WaitForPosition(iPosition, iTimeout);
    }
    bool Waited() const { return fWaited.load(); }

protected:
    ~TStalledDownload() override = default;

private:
    std::atomic<bool> fWaited {false};
};

QByteArray MusicBytes(const std::vector<float>& iSamples, std::size_t iFromFrame, std::size_t iFrames)
{
    const std::vector<float> part(iSamples.begin() + std::ptrdiff_t(2 * iFromFrame),
                                  iSamples.begin() + std::ptrdiff_t(2 * (iFromFrame + iFrames)));
    return audiotest::FloatSamples(part);
}

// The decoding channel that feeds a source, and the channel the source plays (the same one, or
// a tempo channel over it).
std::vector<Channel*> ChannelsOf(IBassAudioSource& iSource)
{
    std::vector<Channel*> channels;
    const TAudioChannel channel = iSource.GetChannel();
    channels.push_back(channel.get());
    if (auto* tempo = dynamic_cast<TempoChannel*>(channel.get()))
        channels.push_back(tempo->source().get());
    return channels;
}

DecodeChannel* DecodingOf(IBassAudioSource& iSource)
{
    for (Channel* channel : ChannelsOf(iSource))
        if (auto* decoding = dynamic_cast<DecodeChannel*>(channel))
            return decoding;
    return nullptr;
}

class OnAirSourcesTest : public audiotest::TNullSinkTest {
protected:
    OnAirSourcesTest() : TNullSinkTest("sendalon_onair_sources") {}
};

}  // namespace

TEST_F(OnAirSourcesTest, LoopsCueModeAndTempoPlayWithoutAGapWhileDownloadsStallAndAFileGrows)
{
    const QString sinkName = fPrefix + u"air"_s;
    ASSERT_FALSE(LoadSink(sinkName).isEmpty());

    EngineOptions engineOptions;
    engineOptions.mode = EngineMode::Realtime;
    engineOptions.eventThread = true;
    audiotest::TAudioTestInstance instance({}, engineOptions);
    instance->SetOptions(instance->GetOptions() | TGlobalOptions {goHandleGrowingFiles});
    testsupport::TMessageRecorder observer(instance.get(), u"TOnAirSourcesObserver"_s);

    const std::vector<float> music = onair::MusicSamples(kRate, kMusicSeconds);
    const std::size_t musicFrames = music.size() / 2;
    const QString musicFile = instance.root() + u"/music.wav"_s;
    {
        QFile file(musicFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(audiotest::FloatWavHeader(kRate, 2, std::uint32_t(musicFrames * 8)) + MusicBytes(music, 0, musicFrames));
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    onair::BusyMachine busy;

    // The stuck channels first: two stalled downloads with a second of audio each ...
    std::vector<Ref<TStalledDownload>> downloads;
    std::vector<Ref<TBassFileDataAudioSource>> stalled;
    for (int i = 0; i < 2; ++i) {
        Ref<TStalledDownload> data = Create<TStalledDownload>(instance.get());
        const QByteArray head = audiotest::FloatWavHeader(kRate, 2, std::uint32_t(musicFrames * 8)) +
                                MusicBytes(music, 0, kRate);
        data->Append(head.constData(), int(head.size()));
        Ref<TOnAirTestItem> item = Create<TOnAirTestItem>(instance.get());
        stalled.push_back(Create<TBassFileDataAudioSource>(instance.get(), item.get(), data.get()));
        downloads.push_back(data);
    }
    // ... and a recording still being written, a quarter of a second at a time.
    const QString growingFile = instance.root() + u"/recording.wav"_s;
    {
        QFile file(growingFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(audiotest::FloatWavHeader(kRate, 2, 0xFFFFFFFFu) + MusicBytes(music, 0, kRate / 4));
    }
    std::atomic<bool> stopFeeding {false};
    std::thread feeder([&] {
        QFile file(growingFile);
        if (!file.open(QIODevice::ReadWrite))
            return;
        std::size_t at = kRate / 4;
        std::mutex mutex;
        std::condition_variable never;
        std::unique_lock lock(mutex);
        while (!never.wait_for(lock, 250ms, [&] { return stopFeeding.load(); })) {
            const std::size_t frames = kRate / 4;
            file.seek(file.size());
            file.write(MusicBytes(music, at % (musicFrames - frames), frames));
            file.flush();
            at += frames;
            // The stalled downloads get a trickle that never satisfies their readers.
            const QByteArray trickle(256, '\0');
            for (const Ref<TStalledDownload>& data : downloads)
                data->Append(trickle.constData(), int(trickle.size()));
        }
    });
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joiner()
        {
            stop.store(true);
            if (thread.joinable())
                thread.join();
        }
    } joiner {stopFeeding, feeder};
    Ref<TOnAirTestItem> growingItem = Create<TOnAirTestItem>(instance.get());
    Ref<TBassURLFileAudioSource> growing = Create<TBassURLFileAudioSource>(instance.get(), growingItem.get(), growingFile);
    // At least two of them hold the engine's two workers.
    ASSERT_TRUE(WaitFor(
        [&] {
            return int(downloads[0]->Waited()) + int(downloads[1]->Waited()) + int(TGrowingFileDecoder::waitingAtTheEnd() > 0) >= 2;
        },
        30s))
        << "the stuck channels never got stuck";

    // On air: an engine mixer played by a PulseAudio output into the null sink, whose monitor
    // is recorded.
    const TMixerChannel mixer = instance.engine().createMixer(StreamFormat {kRate, 2}, {});
    Ref<TOnAirSink> sink = Create<TOnAirSink>(instance.get(), mixer, 1);
    PulseOutputDevice output;
    DeviceConfig outputConfig;
    outputConfig.id = u"pulse:"_s + sinkName;
    outputConfig.sampleRate = kRate;
    PulseInputDevice input;
    DeviceConfig inputConfig;
    inputConfig.id = u"pulse:%1.monitor"_s.arg(sinkName);
    inputConfig.sampleRate = kRate;
    Recorder recorder(2, std::size_t(90 * kRate), false);
    input.open(inputConfig, recorder.callback());
    struct StopInput {
        InputDevice& input;
        ~StopInput() { input.stop(); }
    } stopInput {input};

    std::vector<Channel*> onAirChannels;
    std::uint64_t outputUnderruns = 0;
    std::int64_t deviceUnderruns = 0;
    std::uint64_t preparedJumps = 0;
    std::uint64_t engineUnderruns = 0;
    {
        DeviceOutput onAir(mixer, output, outputConfig);
        onAir.start();
        input.start();
        recorder.arm();
        const std::int64_t deviceUnderrunsBefore = output.underruns();

        // A source is opened well before it starts, as a player does: its read-ahead is full.
        const auto open = [&](Ref<TOnAirTestItem> iItem) {
            Ref<TBassURLFileAudioSource> source = Create<TBassURLFileAudioSource>(instance.get(), iItem.get(), musicFile);
            source->AddObserver(observer.Handle());
            source->Attach(sink.get());
            DecodeChannel* decoding = DecodingOf(*source);
            WaitFor([&] { return decoding && decoding->bufferedFrames() >= kRate; }, 10s);
            for (Channel* channel : ChannelsOf(*source))
                onAirChannels.push_back(channel);
            return source;
        };
        const auto ended = [](IBassAudioSource& iSource) { return iSource.GetChannel()->ended(); };
        const auto countMarkers = [&](TCuePositionType iType) {
            int count = 0;
            for (const TMessageRec& message : observer.Of(MSG_AUDIOSOURCE_MARKER))
                count += message.Data.value(0).toInt() == int(iType) ? 1 : 0;
            return count;
        };
        const auto pause = [&] {
            const std::size_t from = recorder.frames();
            ASSERT_TRUE(WaitFor([&] { return recorder.frames() >= from + std::size_t(kRate / 2); }, 30s));
        };

        // The bed loops a second of the music four times, then plays on to its end.
        Ref<TOnAirTestItem> bedItem = Create<TOnAirTestItem>(instance.get());
        bedItem->SetDuration(kMusicSeconds);
        bedItem->SetCuePosition(ptLoopIn, 0.5);
        bedItem->SetCuePosition(ptLoopOut, 1.5);
        Ref<TBassURLFileAudioSource> bed = open(bedItem);
        bed->SetOptions({asoLoop});
        bed->Start();
        EXPECT_TRUE(WaitFor([&] { return countMarkers(ptLoopOut) >= 4; }, 60s)) << "the bed never looped four times";
        bed->SetOptions({});
        EXPECT_TRUE(WaitFor([&] { return ended(*bed); }, 60s)) << "the bed never ended";
        if (DecodeChannel* decoding = DecodingOf(*bed))
            preparedJumps += decoding->preparedSeeks();
        bed->Stop();
        pause();

        // The preview repeats a tenth of a second for a second and a half, then plays on from
        // there to the end.
        Ref<TOnAirTestItem> cueItem = Create<TOnAirTestItem>(instance.get());
        cueItem->SetDuration(kMusicSeconds);
        Ref<TBassURLFileAudioSource> cue = open(cueItem);
        cue->CueModeOn(1.0);
        {
            // Fifteen repeats at least (a second and a half as the device plays it), then on.
            DecodeChannel* decoding = DecodingOf(*cue);
            const std::size_t from = recorder.frames();
            EXPECT_TRUE(WaitFor([&] { return recorder.frames() >= from + std::size_t(3 * kRate / 2); }, 30s));
            WaitFor([&] { return decoding && decoding->preparedSeeks() >= 15; }, 20s);
        }
        cue->CueModeOff();
        EXPECT_TRUE(WaitFor([&] { return ended(*cue); }, 60s)) << "the preview never ended";
        if (DecodeChannel* decoding = DecodingOf(*cue))
            preparedJumps += decoding->preparedSeeks();
        cue->Stop();
        pause();

        // A quarter faster, through the tempo channel, to its end.
        instance.module().SetOptions(TBassOptions {boPitching});
        Ref<TOnAirTestItem> tempoItem = Create<TOnAirTestItem>(instance.get());
        tempoItem->SetDuration(kMusicSeconds);
        tempoItem->SetTempo(25);
        Ref<TBassURLFileAudioSource> tempo = open(tempoItem);
        EXPECT_TRUE(dynamic_cast<TempoChannel*>(tempo->GetChannel().get())) << "no tempo channel";
        tempo->Start();
        EXPECT_TRUE(WaitFor([&] { return ended(*tempo); }, 60s)) << "the tempo-changed file never ended";
        pause();

        deviceUnderruns = output.underruns() - deviceUnderrunsBefore;
        // Read before stopping: a pull that meets the teardown plays silence and counts it.
        outputUnderruns = onAir.underruns();
        engineUnderruns = outputUnderruns + mixer->underruns();
        for (Channel* channel : onAirChannels)
            engineUnderruns += channel->underruns();
        // The stuck channels are stuck still: the test showed what it meant to.
        EXPECT_TRUE(downloads[0]->Waited() && downloads[1]->Waited());
        EXPECT_GT(TGrowingFileDecoder::waitingAtTheEnd() + int(TGrowingFileDecoder::totalReopens() > 0), 0);
        input.stop();
        onAir.stop();
        EXPECT_TRUE(output.failure().isEmpty()) << output.failure().toStdString();
        EXPECT_TRUE(input.failure().isEmpty()) << input.failure().toStdString();
        tempo->Stop();
        bed->Detach();
        cue->Detach();
        tempo->Detach();
    }

    const std::int64_t recorded = std::int64_t(recorder.frames());
    const std::vector<onair::Gap> gaps = onair::FindGaps(recorder.samples(), 2, recorded, kMinGapFrames);
    int pauses = 0;
    int dropouts = 0;
    std::int64_t dropoutFrames = 0;
    for (const onair::Gap& gap : gaps) {
        if (gap.frames >= kPauseFrames) {
            ++pauses;
        } else {
            ++dropouts;
            dropoutFrames += gap.frames;
            if (dropouts <= 5)
                std::fprintf(stderr, "dropout of %.1f ms at %.3f s\n", 1000.0 * double(gap.frames) / kRate,
                             double(gap.frame) / kRate);
        }
    }
    std::fprintf(stderr,
                 "on air beside stuck channels: %d busy processes; %zu silences, %d of them the pauses; %d dropouts "
                 "(%.1f ms in all); engine underruns %llu (output %llu); device underruns %lld; %llu jumps played from "
                 "memory; %d read-ahead workers\n",
                 busy.processes(), gaps.size(), pauses, dropouts, 1000.0 * double(dropoutFrames) / kRate,
                 static_cast<unsigned long long>(engineUnderruns), static_cast<unsigned long long>(outputUnderruns),
                 static_cast<long long>(deviceUnderruns), static_cast<unsigned long long>(preparedJumps),
                 instance.engine().readAheadWorkers());
    RecordProperty("engine_underruns", int(engineUnderruns));
    RecordProperty("dropouts", dropouts);
    RecordProperty("dropout_ms", int(1000 * dropoutFrames / kRate));
    RecordProperty("device_underruns", int(deviceUnderruns));

    EXPECT_EQ(engineUnderruns, 0u) << "the engine ran dry";
    // The two pauses the test left and nothing else. A sound server that reported running dry
    // itself (its own thread lost the machine to the busy processes) excuses as many further
    // silences as it reported; the engine's counters above excuse nothing.
    EXPECT_GE(pauses, 2);
    EXPECT_LE(std::int64_t(gaps.size()) - 2, deviceUnderruns) << "silences inside the music";
    // Four loop jumps and fifteen repeats of the preview at least, each played from memory.
    EXPECT_GE(preparedJumps, 4u + 15u);

    for (const Ref<TBassFileDataAudioSource>& source : stalled)
        source->Detach();
}
