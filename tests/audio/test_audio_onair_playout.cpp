// The program's own playout on air in real time, on a busy machine: an instance made by the
// program's start-up plays a playlist in automation into a PulseAudio null sink whose monitor
// is recorded. While the second item plays, another program overwrites its compressed file with
// garbage: the item ends where its material ran out, is logged once as erroneous, and the third
// item follows at once. The recording holds no digital silence inside the music, no channel of
// the three items ran dry, and the played-items log says how long each item was on air. Also:
// two changes at cue-out points before the files' ends follow without a hole, and so do changes
// at the ends and at a cue-out of 44.1 kHz files, converted to the engine's 48 kHz.
#include "../app/startup_instance.h"
#include "../message_recorder.h"
#include "../platform/audio/fixtures.h"
#include "../platform/audio/test_device_support.h"
#include "../platform/audio/test_onair_support.h"
#include "audio_test_pulse.h"

#include "app/factory/factory.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "audio/module/bass_audio_module.h"
#include "audio/physical/engine_physical_output.h"
#include "audio/pulse/bass_wasapi_manager.h"
#include "audio/pulse/bass_wasapi_physical_device.h"
#include "audio/source/base_bass_audio_source.h"
#include "platform/audio/devices/pulse_device.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/tempo.h"
#include "playlist/logs/now_playing_logger.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace sendalon::audio;
using namespace SendalonTypes;
using sendalon::audio::devtest::Recorder;
using sendalon::audio::devtest::WaitFor;
using sendalon::audio::testing::FixtureDir;
using sendalon::audio::testing::FixtureFormat;
using sendalon::audio::testing::FixtureSignal;
using sendalon::audio::testing::FixtureSpec;

namespace {

constexpr int kRate = 48000;
constexpr std::int64_t kMinGapFrames = kRate / 1000;  // a millisecond of digital silence
constexpr double kFirstSeconds = 3.0;
constexpr double kSpoiledSeconds = 8.0;
constexpr double kLastSeconds = 3.0;

class OnAirPlayoutTest : public audiotest::TNullSinkTest {
protected:
    OnAirPlayoutTest() : TNullSinkTest("sendalon_onair_playout") {}
};

struct TSeen {
    TDateTime Start = 0;
    TDateTime Stop = 0;
    int Starts = 0;
    int Stops = 0;
    double Duration = -1;  // as the stop reported it, seconds
};

// The program's output that plays on the sink iSink.
Ref<TBassWASAPIPhysicalPlaybackDevice> OutputOf(TInstanceData* iInstance, const QString& iSink)
{
    IModuleList* modules = iInstance->GetModules();
    for (int i = 0; modules && i < modules->GetCount(); ++i)
        if (auto* audio = dynamic_cast<TBassAudioModule*>(modules->GetItem(i).get()))
            if (Ref<TBassWASAPIManager> manager = audio->GetWASAPIManager()) {
                const int index = manager->IndexOf(iSink, false);
                return index >= 0 ? manager->GetPlaybackDevice(index) : Ref<TBassWASAPIPhysicalPlaybackDevice>();
            }
    return {};
}

// A station made by the program's start-up, one playlist of three players, whose output plays
// on the null sink iSink; the sink's monitor is recorded, and the played-items log is kept.
// Start it after the busy processes are forked: it starts threads.
class TOnAirStation {
public:
    // Fatal failures end the calling test (check HasFatalFailure after each call). iBassIni: the
    // audio module's part, when the test needs one.
    void Start(const QString& iSink, const QString& iObserverName, const QByteArray& iBassIni = {})
    {
        fSink = iSink;
        startuptest::TStartupOptions options;
        options.ConfigFiles[u"Sendalon.ini"_s] = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=3\n";
        options.ConfigFiles[u"devices.ini"_s] = u"[Playback]\nDefault=WASAPI:%1\n"_s.arg(iSink).toUtf8();
        if (!iBassIni.isEmpty())
            options.ConfigFiles[u"bass.ini"_s] = iBassIni;
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        fEngine = fRun->StartPlayout();
        ASSERT_TRUE(fEngine);
        fControl = fEngine->GetPlaybackControl(0);
        ASSERT_TRUE(fControl);
        auto* logger = dynamic_cast<ILogger*>(Instance()->GetLogger());
        ASSERT_NE(logger, nullptr);
        fPlayed = std::make_unique<testsupport::TMessageRecorder>(Instance(), iObserverName);
        logger->AddObserver(fPlayed->Handle());

        DeviceConfig inputConfig;
        inputConfig.id = u"pulse:%1.monitor"_s.arg(iSink);
        inputConfig.sampleRate = kRate;
        fInput.open(inputConfig, fRecorder.callback());
        fInput.start();
        fRecorder.arm();
    }
    ~TOnAirStation()
    {
        StopWatch();
        fInput.stop();
    }

    TInstanceData* Instance() const { return fRun->instance(); }
    IPlaybackControl& Control() const { return *fControl; }
    testsupport::TMessageRecorder& Played() const { return *fPlayed; }
    const Recorder& Recording() const { return fRecorder; }
    // The channels each item played on (a tempo channel's source too), for their underruns.
    const std::map<IPlaylistItem*, std::vector<TAudioChannel>>& Channels() const { return fChannels; }

    // Whether the item plays now; keeps its channels.
    bool Playing(const Ref<IPlaylistItem>& iItem)
    {
        const int index = fControl->GetPlayerOfItem(iItem.get());
        if (index < 0)
            return false;
        const auto player = fControl->GetPlayer(index);
        if (player->GetState() != psPlaying)
            return false;
        Ref<IBassAudioSource> bass = QueryRef<IBassAudioSource>(player->GetSource().get());
        if (bass && fChannels[iItem.get()].empty()) {
            const TAudioChannel channel = bass->GetChannel();
            fChannels[iItem.get()].push_back(channel);
            if (auto* tempo = dynamic_cast<TempoChannel*>(channel.get()))
                fChannels[iItem.get()].push_back(tempo->source());
        }
        return true;
    }

    // The items into the playlist, then the automation on once the output runs: the first item's
    // time on air counts from its start, and an output still starting up would hold its first
    // frame back.
    void Play(const std::vector<Ref<IPlaylistItem>>& iItems)
    {
        {
            TUpdateScope update(*fControl);
            for (const Ref<IPlaylistItem>& item : iItems)
                fControl->Add(item.get());
        }
        ASSERT_TRUE(WaitFor(
            [&] {
                const Ref<TBassWASAPIPhysicalPlaybackDevice> output = OutputOf(Instance(), fSink);
                const TMixerChannel mixer = output ? output->GetMixerChannel() : TMixerChannel();
                return mixer && mixer->position() > kRate / 5;
            },
            30s))
            << "the output never ran";
        fControl->SetAutomation(true);
        fControl->AutomationPlay();
        StartWatch();
    }

    // Once iStops items have stopped, half a second more, so the last end is inside the
    // recording; then the underruns are read while the output still plays (its counts go with
    // its device), the recording stops and the automation goes off.
    void Finish(std::size_t iStops)
    {
        EXPECT_TRUE(WaitFor([&] { return fPlayed->Count(MSG_ITEM_STOP) >= iStops; }, 30s)) << "the last item never ended";
        const std::size_t from = fRecorder.frames();
        EXPECT_TRUE(WaitFor([&] { return fRecorder.frames() >= from + std::size_t(kRate / 2); }, 30s));
        StopWatch();
        std::uint64_t items = 0;
        std::uint64_t render = 0;
        std::uint64_t mix = 0;
        std::string where;
        for (const auto& [item, list] : fChannels)
            for (std::size_t i = 0; i < list.size(); ++i)
                if (const std::uint64_t count = list[i]->underruns()) {
                    items += count;
                    // The item's own channel, or the file under its stretcher.
                    where += "; " + item->GetTitle().toStdString() + (i == 0 ? "" : " (its file)") + " "
                             + std::to_string(count);
                }
        const Ref<TBassWASAPIPhysicalPlaybackDevice> output = OutputOf(Instance(), fSink);
        EXPECT_TRUE(output) << "no output of the program plays on the sink";
        if (output) {
            const TEnginePhysicalOutput::TUnderruns counts = output->GetUnderruns();
            render = counts.Engine;
            fDeviceUnderruns = counts.Device;
            if (const TMixerChannel mixer = output->GetMixerChannel())
                mix = mixer->underruns();
        }
        fUnderruns += items + render + mix;
        // Where the engine ran dry, for whoever reads a failure: an item's channels, the output's
        // mixer, or the output's render.
        fUnderrunDetail = "items " + std::to_string(items) + where + ", mixer " + std::to_string(mix) + ", render "
                          + std::to_string(render);
        fInput.stop();
        fControl->SetAutomation(false);
    }

    // The titles of the items started, in order.
    QString Order() const
    {
        QStringList order;
        for (const TMessageRec& message : fPlayed->Of(MSG_ITEM_START))
            if (const Ref<IPlaylistItem> item = message.Data.value(0).value<Ref<IPlaylistItem>>())
                order << item->GetTitle();
        return order.join(u", "_s);
    }

    // The frames of sound in the recording: from the first sound to the last, less the silences
    // inside. An item cut short (its last frames never heard) makes it shorter.
    std::int64_t HeardFrames() const
    {
        const std::vector<float>& samples = fRecorder.samples();
        const std::int64_t recorded = std::int64_t(fRecorder.frames());
        auto sounds = [&](std::int64_t f) {
            return samples[std::size_t(2 * f)] != 0.0f || samples[std::size_t(2 * f + 1)] != 0.0f;
        };
        std::int64_t first = 0;
        while (first < recorded && !sounds(first))
            ++first;
        std::int64_t last = recorded - 1;
        while (last > first && !sounds(last))
            --last;
        if (first >= recorded)
            return 0;
        std::int64_t heard = last - first + 1;
        for (const onair::Gap& gap : onair::FindGaps(samples, 2, recorded, kMinGapFrames))
            heard -= gap.frames;
        return heard;
    }
    std::int64_t DeviceUnderruns() const { return fDeviceUnderruns; }

    // The recording has no silence between the first sound and the last, except as many as the
    // sound server reported running dry itself (its thread lost the machine to the busy
    // processes); the engine's counts excuse nothing. iWhat and iDetail head the printed figures.
    void ExpectNoGaps(const char* iWhat, const onair::BusyMachine& iBusy, const std::string& iDetail = {}) const
    {
        const std::int64_t recorded = std::int64_t(fRecorder.frames());
        const std::vector<onair::Gap> gaps = onair::FindGaps(fRecorder.samples(), 2, recorded, kMinGapFrames);
        std::int64_t gapFrames = 0;
        for (const onair::Gap& gap : gaps) {
            gapFrames += gap.frames;
            std::fprintf(stderr, "silence of %.1f ms at %.3f s\n", 1000.0 * double(gap.frames) / kRate,
                         double(gap.frame) / kRate);
        }
        for (const std::int64_t frame : fDryAt)
            std::fprintf(stderr, "the sound server ran dry as %.3f s were recorded\n", double(frame) / kRate);
        std::fprintf(stderr, "%s: %d busy processes; %s%zu silences (%.1f ms); engine underruns %llu (%s); device underruns %lld\n",
                     iWhat, iBusy.processes(), iDetail.c_str(), gaps.size(), 1000.0 * double(gapFrames) / kRate,
                     static_cast<unsigned long long>(fUnderruns), fUnderrunDetail.c_str(),
                     static_cast<long long>(fDeviceUnderruns));
        EXPECT_EQ(fUnderruns, 0u) << "the engine ran dry";
        EXPECT_LE(std::int64_t(gaps.size()), fDeviceUnderruns) << gaps.size() << " silences inside the music";
        EXPECT_TRUE(fInput.failure().isEmpty()) << fInput.failure().toStdString();
    }

private:
    // Notes how much was recorded whenever the sound server's count of running dry rises, so a
    // silence can be told from one the server made itself.
    void StartWatch()
    {
        const Ref<TBassWASAPIPhysicalPlaybackDevice> output = OutputOf(Instance(), fSink);
        if (!output)
            return;
        fWatching = true;
        fWatch = std::thread([this, output] {
            std::int64_t seen = output->GetUnderruns().Device;
            while (fWatching.load()) {
                std::this_thread::sleep_for(2ms);
                const std::int64_t now = output->GetUnderruns().Device;
                for (; seen < now; ++seen)
                    fDryAt.push_back(std::int64_t(fRecorder.frames()));
            }
        });
    }
    void StopWatch()
    {
        fWatching = false;
        if (fWatch.joinable())
            fWatch.join();
    }

    QString fSink;
    std::unique_ptr<startuptest::TStartupInstance> fRun;
    Ref<IPlayoutEngine> fEngine;
    Ref<IPlaybackControl> fControl;
    std::unique_ptr<testsupport::TMessageRecorder> fPlayed;
    Recorder fRecorder {2, std::size_t(60 * kRate), false};
    PulseInputDevice fInput;
    std::map<IPlaylistItem*, std::vector<TAudioChannel>> fChannels;
    std::uint64_t fUnderruns = 0;
    std::string fUnderrunDetail;
    std::int64_t fDeviceUnderruns = 0;
    std::thread fWatch;
    std::atomic<bool> fWatching {false};
    std::vector<std::int64_t> fDryAt;  // written by fWatch until it is joined
};

}  // namespace

// The change into the spoiled item is gapless by the armed start (the engine starts the next item
// at the frame the one before ends); the change out of it follows an end by a decoding error,
// which the read-ahead knows ahead too.
TEST_F(OnAirPlayoutTest, AFileTurnedToGarbageWhileItPlaysEndsAndTheNextFollowsWithoutAGap)
{
    const QString sinkName = fPrefix + u"air"_s;
    ASSERT_FALSE(LoadSink(sinkName).isEmpty());

    // Noise never holds a millisecond of exact zero: any silence in the recording is a hole.
    FixtureDir fixtures;
    FixtureSpec spec;
    spec.signal = FixtureSignal::Noise;
    spec.amplitude = 0.3;
    spec.sampleRate = kRate;
    spec.frames = std::int64_t(kFirstSeconds * kRate);
    spec.seed = 1;
    const QString first = fixtures.write(spec, FixtureFormat::Wav16, u"first"_s);
    spec.frames = std::int64_t(kSpoiledSeconds * kRate);
    spec.seed = 2;
    const QString spoiled = fixtures.write(spec, FixtureFormat::Mp3Cbr, u"spoiled"_s);
    spec.frames = std::int64_t(kLastSeconds * kRate);
    spec.seed = 3;
    const QString last = fixtures.write(spec, FixtureFormat::Wav16, u"last"_s);

    // The busy processes are forked before the instance starts its threads.
    onair::BusyMachine busy;
    TOnAirStation station;
    station.Start(sinkName, u"TOnAirPlayoutLogObserver"_s);
    ASSERT_FALSE(HasFatalFailure());
    TInstanceData* instance = station.Instance();

    IFactory* factory = instance->GetFactory();
    std::vector<Ref<IPlaylistItem>> items;
    for (const QString& path : {first, spoiled, last}) {
        items.push_back(QueryRef<IPlaylistItem>(factory->CreateFilePlaylistItem(path, factory->GetDefaultImportTasks()).get()));
        ASSERT_TRUE(items.back());
        items.back()->SetTitle(QFileInfo(path).baseName());
    }

    station.Play(items);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] { return station.Playing(items[0]); }, 30s)) << "the first item never started";
    ASSERT_TRUE(WaitFor([&] { return station.Playing(items[1]); }, 30s)) << "the second item never started";
    // Another program writes over the file in place while it plays.
    {
        QFile file(spoiled);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(QByteArray(file.size(), '\x5a')), file.size());
    }
    EXPECT_TRUE(WaitFor([&] { return station.Playing(items[2]); }, 30s)) << "the item after the spoiled one never started";
    station.Finish(3);

    // The played-items log: each item started and stopped once, in order, and the spoiled one's
    // time on air is the time until the next one started.
    std::map<QString, TSeen> seen;
    for (const TMessageRec& message : station.Played().Of(MSG_ITEM_START)) {
        const Ref<IPlaylistItem> item = message.Data.value(0).value<Ref<IPlaylistItem>>();
        ASSERT_TRUE(item);
        ++seen[item->GetTitle()].Starts;
    }
    for (const TMessageRec& message : station.Played().Of(MSG_ITEM_STOP)) {
        const Ref<IPlaylistItem> item = message.Data.value(0).value<Ref<IPlaylistItem>>();
        ASSERT_TRUE(item);
        ++seen[item->GetTitle()].Stops;
        seen[item->GetTitle()].Duration = message.Data.value(4).toDouble();
    }
    EXPECT_EQ(station.Order(), u"first, spoiled, last"_s);
    for (const QString& title : {u"first"_s, u"spoiled"_s, u"last"_s}) {
        EXPECT_EQ(seen[title].Starts, 1) << title.toStdString();
        EXPECT_EQ(seen[title].Stops, 1) << title.toStdString();
    }
    EXPECT_NEAR(seen[u"first"_s].Duration, kFirstSeconds, 0.5);
    EXPECT_NEAR(seen[u"last"_s].Duration, kLastSeconds, 0.5);
    // What was decoded before the garbage came: its read-ahead, well short of its length.
    EXPECT_GT(seen[u"spoiled"_s].Duration, 0.0);
    EXPECT_LT(seen[u"spoiled"_s].Duration, kSpoiledSeconds - 2.0);

    // The fault is logged once, as an alarm naming the item.
    int alarms = 0;
    QStringList texts;
    if (Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(instance->GetSystemLog()))
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            if (entry.LogMessage.contains(u"spoiled"_s)) {
                texts << entry.LogMessage;
                alarms += entry.LogLevel == lcError || entry.LogLevel == lcWarning ? 1 : 0;
            }
    EXPECT_EQ(alarms, 1) << texts.join(u" | "_s).toStdString();

    // The recording: the three items back to back, with no silence between the first sound and
    // the last.
    EXPECT_EQ(station.Channels().size(), 3u) << "the channels of every item were seen";
    char detail[64];
    std::snprintf(detail, sizeof(detail), "%.2f s of it played; ", seen[u"spoiled"_s].Duration);
    station.ExpectNoGaps("a file spoiled on air", busy, detail);
}

namespace {

// A file of noise for each piece, digital silence from its cue-out on.
struct TPiece {
    QString title;
    double seconds;  // the file's length
    double cueOut;   // 0: none
    double tempo = 0;  // the item's change of speed, percent
};

// Plays iPieces (files at iRate) in automation on air in real time under load and expects no
// hole in the recording: any of a file's silence after its cue-out on air, as well as a next
// item that starts late, is one.
void PlayPiecesWithoutAGap(const QString& iSink, const std::vector<TPiece>& iPieces, int iRate, const char* iWhat)
{
    FixtureDir fixtures;
    std::vector<QString> paths;
    for (const TPiece& piece : iPieces) {
        FixtureSpec spec;
        spec.signal = FixtureSignal::Noise;
        spec.amplitude = 0.3;
        spec.sampleRate = iRate;
        spec.frames = std::int64_t(piece.seconds * iRate);
        spec.seed = std::uint32_t(10 + paths.size());
        paths.push_back(fixtures.write(spec, FixtureFormat::Wav16, piece.title));
        // The stretcher makes each stretch of its output from material up to some milliseconds
        // on either side of where it plays, so after a tempo item's cue-out its file goes on with
        // noise: silence there would leave holes of the stretcher's making before the point.
        // An item heard past its point then shows in the frames heard.
        if (piece.cueOut <= 0 || piece.tempo != 0)
            continue;
        // Silence from the cue-out to the file's end.
        QFile file(paths.back());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = file.readAll();
        const qsizetype data = bytes.indexOf("data");
        ASSERT_GT(data, 0);
        const qint64 from = data + 8 + qint64(std::llround(piece.cueOut * iRate)) * 4;
        ASSERT_TRUE(file.seek(from));
        ASSERT_EQ(file.write(QByteArray(bytes.size() - from, '\0')), bytes.size() - from);
    }

    // Items play at their tempo through the stretcher, which the module's "Pitching" option puts
    // in front of every file.
    const bool tempo = std::any_of(iPieces.begin(), iPieces.end(), [](const TPiece& iPiece) { return iPiece.tempo != 0; });
    onair::BusyMachine busy;
    TOnAirStation station;
    station.Start(iSink, u"TOnAirPiecesLogObserver"_s, tempo ? QByteArray("[Options]\nPitching=on\n") : QByteArray());
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    IFactory* factory = station.Instance()->GetFactory();
    std::vector<Ref<IPlaylistItem>> items;
    QStringList titles;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Duration only: an automatic cue would move the points this test sets.
        items.push_back(QueryRef<IPlaylistItem>(
            factory->CreateFilePlaylistItem(paths[i], TFileImportTasks {fitDuration}).get()));
        ASSERT_TRUE(items.back());
        items.back()->SetTitle(iPieces[i].title);
        titles << iPieces[i].title;
        if (iPieces[i].cueOut > 0)
            items.back()->SetCuePosition(ptCueOut, iPieces[i].cueOut);
        if (iPieces[i].tempo != 0)
            items.back()->SetTempo(iPieces[i].tempo);
    }

    station.Play(items);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (const Ref<IPlaylistItem>& item : items)
        ASSERT_TRUE(WaitFor([&] { return station.Playing(item); }, 30s)) << item->GetTitle().toStdString() << " never started";
    station.Finish(items.size());

    EXPECT_EQ(station.Order().toStdString(), titles.join(u", "_s).toStdString());
    EXPECT_EQ(station.Played().Count(MSG_ITEM_STOP), items.size());
    EXPECT_EQ(station.Channels().size(), items.size()) << "the channels of every item were seen";
    station.ExpectNoGaps(iWhat, busy);
    // Every item heard to its cue-out or end, for as long as its tempo makes that: none was cut
    // short by a stop or a next item that came early. A sound server that ran dry itself may have
    // dropped frames: then this says nothing.
    double seconds = 0;
    for (const TPiece& piece : iPieces)
        seconds += (piece.cueOut > 0 ? piece.cueOut : piece.seconds) / (1.0 + piece.tempo / 100.0);
    const std::int64_t heard = station.HeardFrames();
    std::fprintf(stderr, "%s: %.1f ms heard of %.1f ms\n", iWhat, 1000.0 * double(heard) / kRate, 1000.0 * seconds);
    if (station.DeviceUnderruns() == 0) {
        EXPECT_NEAR(double(heard), seconds * kRate, double(kMinGapFrames)) << "frames of sound on air";
    }
}

}  // namespace

// Two changes at cue-out points before the files' ends, on air in real time under load: each
// file holds digital silence from its cue-out on, so any of it on air, as well as a next item
// that starts late, is a hole in the recording. The engine silences the running item at its
// cue-out frame and starts the armed next one there; the playout's stop at the cue-out marker
// comes later and cuts nothing more.
TEST_F(OnAirPlayoutTest, ItemsEndingAtTheirCueOutsAreFollowedWithoutAGap)
{
    const QString sinkName = fPrefix + u"cut"_s;
    ASSERT_FALSE(LoadSink(sinkName).isEmpty());
    PlayPiecesWithoutAGap(sinkName, {{u"first"_s, 3.0, 2.0}, {u"second"_s, 3.0, 2.5}, {u"third"_s, 1.5, 0}}, kRate,
                          "changes at cue-outs");
}

// Files at 44.1 kHz on the 48 kHz engine, as most station libraries hold them: their converter
// reads the file ahead of what is heard, yet the changes at the files' ends and at a cue-out
// (the second item) follow without a hole, the fourth item back on the first player (whose
// mixer may be pulled before the ending item's).
TEST_F(OnAirPlayoutTest, ItemsAt44100HzAreFollowedWithoutAGap)
{
    const QString sinkName = fPrefix + u"rate"_s;
    ASSERT_FALSE(LoadSink(sinkName).isEmpty());
    PlayPiecesWithoutAGap(
        sinkName,
        {{u"first"_s, 2.0, 0}, {u"second"_s, 2.5, 1.8}, {u"third"_s, 1.5, 0}, {u"fourth"_s, 1.5, 0}}, 44100,
        "changes between 44.1 kHz files");
}

// Items with a changed tempo, played through the stretcher faster and slower, in 48 kHz files and
// in 44.1 kHz files converted to the engine's rate, to their ends and to cue-outs: each is heard
// for as long as its tempo makes its length or its cue-out, and the next item follows it without
// a hole.
TEST_F(OnAirPlayoutTest, ItemsWithAChangedTempoAreFollowedWithoutAGap)
{
    struct TCase {
        const char* what;
        int rate;
    };
    for (const TCase& c : {TCase {"changes between tempo-changed 48 kHz files", kRate},
                           TCase {"changes between tempo-changed 44.1 kHz files", 44100}}) {
        SCOPED_TRACE(c.what);
        const QString sinkName = fPrefix + u"tempo%1"_s.arg(c.rate);
        ASSERT_FALSE(LoadSink(sinkName).isEmpty());
        PlayPiecesWithoutAGap(sinkName,
                              {{u"first"_s, 2.0, 0, 5}, {u"second"_s, 2.5, 1.8, 5}, {u"third"_s, 1.5, 0, -4},
                               {u"fourth"_s, 1.5, 1.2, 8}, {u"fifth"_s, 1.0, 0, 5}},
                              c.rate, c.what);
        if (HasFatalFailure())
            return;
    }
}

// A chain of short tempo-changed items (half a second each, faster and slower, three of them to
// cue-outs): the automation plays them on one player, the next item's source prebuffered on its
// output while the one before plays, so stretchers are made on the air's heels and every change
// comes within half a second of the one before. The first next item becomes ready only after the
// first item started (the players loaded before the automation went on are closed then, and
// their items were never prebuffered); it is armed as soon as it is ready, not left to the
// control to start a block or more late at the running item's end (before: a hole of 4-34 ms
// there in most runs under load). The engine runs dry nowhere and every change is without a hole.
TEST_F(OnAirPlayoutTest, AChainOfShortTempoItemsIsFollowedWithoutAGap)
{
    const QString sinkName = fPrefix + u"chain"_s;
    ASSERT_FALSE(LoadSink(sinkName).isEmpty());
    std::vector<TPiece> pieces;
    const double tempos[] = {5, -4, 8, -6, 3, 10, -3, 6};
    for (int i = 0; i < 12; ++i)
        pieces.push_back({u"short%1"_s.arg(i + 1), 0.5 + 0.05 * (i % 3), i % 4 == 1 ? 0.45 : 0.0, tempos[i % 8]});
    PlayPiecesWithoutAGap(sinkName, pieces, kRate, "a chain of short tempo-changed items");
}
