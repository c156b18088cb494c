// The audio source base and the channel source, on a real instance whose engine renders
// offline: a test source plays a ramp (or constant) decoder into an engine mixer that the test
// pulls, so every frame, every sync and every message is where the test puts it.
#include "audio_test_observer.h"
#include "audio_test_support.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "../message_recorder.h"
#include "../platform/audio/test_engine_support.h"
#include "../test_support.h"
#include "app/factory/factory.h"
#include "app/syslog/system_log.h"
#include "audio/output/bass_mixer.h"
#include "audio/source/base_bass_audio_source.h"
#include "audio/source/bass_cue_data.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/strings.h"
#include "classes/json/document_tree.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/dsp.h"
#include "platform/audio/engine/mixer.h"
#include "playlist/cue/cue_data.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/playable_playlist_item.h"
#include "playlist/logs/now_playing_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace sendalon::audio;
using sendalon::audio::testing::RampDecoder;
using sendalon::audio::testing::RampKind;
using sendalon::audio::testing::RampSample;
using sendalon::audio::testing::Render;
using SendalonTypes::asoLogging;
using SendalonTypes::asoLoop;
using SendalonTypes::asoWorkActionLists;

namespace {

// Plays synthetic decoders through an engine mixer and checks frames, syncs, messages, log entries
// and action lists. Control runs in a fixed chain: Pull renders frames and lets syncs fire,
// Dispatch runs their callbacks, these post to the source's queue, and the source handles the post
// and informs its observers. A test therefore pulls, dispatches and then waits for a message, or
// settles the queue before it claims that nothing happened. The lifetime test leaves the
// dispatching to the engine's event thread instead.
constexpr int kRate = 48000;

// ---------------------------------------------------------------------------------------------
// Items, markers and action lists

// Counts how often it was handed over to run, and runs nothing.
class TCountingActionList final : public TInterfacedObject, public IActionList {
public:
    void LoadFromFile(const QString&) override { }
    void Execute(int, int) override { ++Executed; }
    void ExecuteAsync(int iDefaultPlaylist, int iTimeOffset) override
    {
        // Markers and the item's own lists address the first playlist, whatever plays them.
        EXPECT_EQ(iDefaultPlaylist, 0);
        // No offset either: the lists are meant to run from the moment they are handed over.
        EXPECT_EQ(iTimeOffset, 0);
        ++Handed;
    }
    QString GetCaptions() override { return {}; }
    int GetActionCount() override { return 0; }
    // Atomic because a hand-over can come from the source's queue as well as from the test's
    // thread.
    std::atomic<int> Handed {0};
    // Stays at 0 in the tests: a source that called Execute itself would run the actions on its
    // caller's thread.
    std::atomic<int> Executed {0};
};

// A cueable item with action lists the test can count, told when its source starts.
class TSourceTestItem final : public TCueablePlaylistItem, public virtual INotifyItemStarted {
    SENDALON_CLASS(TSourceTestItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("SourceTestItem"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

    // Returns another reference to the same list on each call, so the counts add up on the item
    // however often the source asks.
    Ref<IActionList> GetStartActions() override { return Ref<IActionList>(StartActions.get()); }
    Ref<IActionList> GetStopActions() override { return Ref<IActionList>(StopActions.get()); }
    void ItemStarted(IAudioSource* iSource) override
    {
        ++Started;
        LastStarted = iSource;
    }

    Ref<TCountingActionList> StartActions {new TCountingActionList()};
    Ref<TCountingActionList> StopActions {new TCountingActionList()};
    std::atomic<int> Started {0};
    // A bare pointer that holds no reference, so the item does not keep its source alive. The test
    // uses it only to compare addresses.
    IAudioSource* LastStarted = nullptr;

protected:
    ~TSourceTestItem() override = default;
};

// What the factory makes for a track marker: a file item with its file name as a field.
class TTestFileItem final : public TPlayablePlaylistItem {
    SENDALON_CLASS(TTestFileItem, TPlayablePlaylistItem)
public:
    // The ID and the persistent field make up this class's stored form; a track marker's file name
    // ends up in that field.
    static void DeclareClass(TClassDecl& c) { c.ID("File").Add(PersistentFields<TTestFileItem>()); }
    static void DeclareFields(TFieldDecl<TTestFileItem>& f) { f.String(&TTestFileItem::fFilename, "Filename", ""); }
    using TPlayablePlaylistItem::TPlayablePlaylistItem;
    QString Filename() { return ReadField(fFilename); }

protected:
    ~TTestFileItem() override = default;

private:
    QString fFilename;
};

// Adds no code of its own: the interface it implements is what makes the source send
// MSG_AUDIOSOURCE_CUEDATA_EOFWARNING when playback passes it.
class TEOFWarningMarker final : public TBaseCueDataItem, public virtual IEOFWarningCueDataItem {
    SENDALON_CLASS(TEOFWarningMarker, TBaseCueDataItem)
public:
    using TBaseCueDataItem::TBaseCueDataItem;

protected:
    ~TEOFWarningMarker() override = default;
};

// Like the warning marker, but its interface leads to MSG_AUDIOSOURCE_CUEDATA_NEXTITEMPREROLL, so
// a test can tell the two apart by message type.
class TPrerollMarker final : public TBaseCueDataItem, public virtual INextItemPrerollCueDataItem {
    SENDALON_CLASS(TPrerollMarker, TBaseCueDataItem)
public:
    using TBaseCueDataItem::TBaseCueDataItem;

protected:
    ~TPrerollMarker() override = default;
};

class TActionsMarker final : public TBaseCueDataItem, public virtual IActionsCueDataItem {
    SENDALON_CLASS(TActionsMarker, TBaseCueDataItem)
public:
    using TBaseCueDataItem::TBaseCueDataItem;
    // The same list each time, so a test can read from the marker how often passing it handed the
    // actions over.
    Ref<IActionList> GetActions() override { return Ref<IActionList>(Actions.get()); }
    Ref<TCountingActionList> Actions {new TCountingActionList()};

protected:
    ~TActionsMarker() override = default;
};

// ---------------------------------------------------------------------------------------------
// Sink, source, observer

// The output's mixer as a sink, with a mute switch for the test.
class TTestSink final : public TBassMixer {
    SENDALON_CLASS(TTestSink, TBassMixer)
public:
    using TBassMixer::TBassMixer;
    bool IsMuted() override { return Muted.load(); }
    // Atomic, as the test sets it while the source's queue may be asking IsMuted for a marker it
    // is handling.
    std::atomic<bool> Muted {false};

protected:
    ~TTestSink() override = default;
};

// A channel source over a synthetic decoder, plugged into its sink while it plays, as the
// file sources are.
class TTestSource final : public TBaseBassAudioSource {
    SENDALON_CLASS(TTestSource, TBaseBassAudioSource)
public:
    TTestSource(IInstanceData* iInstance, IPlaylistItem* iItem, std::int64_t iFrames, RampKind iKind)
        : TBaseBassAudioSource(iInstance, iItem, &MakeBassCueData)
    {
        fChannel = AudioEngine().createDecodeChannel(std::make_unique<RampDecoder>(kRate, 2, iFrames, iKind));
        // Must follow the creation of the channel: InitChannel throws when there is none, which
        // TNoChannelSource relies on.
        InitChannel();
    }

    // What the hooks saw, in order.
    QStringList Calls;
    std::atomic<int> ItemChanges {0};

    void DisableOptions(TAudioSourceOptions iOptions)
    {
        TUpdateScope update(*this);
        // Takes nothing away from the options that are set; it only holds them back from the
        // effective ones.
        fDisabledOptions = iOptions;
    }
    // Playback passing markers, and the end of the audio, inside one update of the caller's.
    void Pass(ICueDataItem* iMarker)
    {
        TUpdateScope update(*this);
        HandleCueDataItem(iMarker);
    }
    // Reports the end of the audio without any sync, so a test can have it at any moment, even for
    // a source that never played.
    void EndOfAudio()
    {
        TUpdateScope update(*this);
        DoEOF();
    }
    // The ticket is there while the log entry of a track marker is open, and gone once that entry
    // has been closed.
    bool HasTrackTicket() { return ReadField(fCurrentTrackMarkerLoggingTicket) != nullptr; }
    Ref<IBassCueData> BassCueData() { return QueryRef<IBassCueData>(fCueData); }

protected:
    ~TTestSource() override = default;

    void DoAttach() override
    {
        Calls << u"attach"_s;
        PrepareSinkJoin(0);
        // A source that changes sinks while playing gets no new DoStart, so it has to join the new
        // mixer here or it would fall silent.
        if (fIsPlaying)
            PlugIntoSink(false);
    }
    void DoDetach() override
    {
        Calls << u"detach"_s;
        UnplugFromSink();
    }
    void DoStart() override
    {
        Calls << u"start"_s;
        PlugIntoSink();
    }
    // Leaves the channel's position alone, so the next start goes on with the frame after the last
    // one played.
    void DoPause() override
    {
        Calls << u"pause"_s;
        UnplugFromSink();
    }
    void DoStop() override
    {
        Calls << u"stop"_s;
        UnplugFromSink();
        // The rewind is the one difference from a pause. It comes after the unplugging, when the
        // mixer no longer pulls from the channel.
        fChannel->setPosition(0);
    }
    void DoSetVolume(float iValue) override
    {
        Calls << u"volume %1"_s.arg(iValue);
        // Recording alone would leave the gain unchanged; the base class applies it to the
        // channel.
        TBaseBassAudioSource::DoSetVolume(iValue);
    }
    void ItemChanged() override { ++ItemChanges; }
    double DoGetPosition() override { return fChannel->framesToSeconds(fChannel->position()); }
    void DoSetPosition(double iValue) override { fChannel->setPosition(fChannel->secondsToFrames(iValue)); }
};

// The messages that reach an observer's queue.
class TRecorder final : public testsupport::TMessageRecorder {
public:
    explicit TRecorder(IInstanceData* iInstance) : TMessageRecorder(iInstance, u"TSourceObserver"_s) {}
};

class AudioSourceTest : public ::testing::Test {
protected:
    // Runs before the first fixture, and so before any instance here is built. The logging tests
    // need the logger that this maker provides.
    static void SetUpTestSuite() { TInstanceData::SetLoggerMaker(MakeInstanceLogger); }

    AudioSourceTest()
    {
        fMixer = fInstance.engine().createMixer(StreamFormat {kRate, 2}, {});
        // One region on a two-channel mixer; the region test below uses two on four channels.
        fSink = Create<TTestSink>(fInstance.get(), fMixer, 1);
        fItem = Create<TSourceTestItem>(fInstance.get());
    }
    // Lets the source go while the mixer, the sink, the item and the recorder it may still reach
    // are all there.
    ~AudioSourceTest() override { fSource.reset(); }

    // Returns an attached source that is not yet playing; the caller stores it in fSource. The
    // observer is added first, so nothing sent from the attaching on is missed. By default the
    // source has ten seconds of ramp, in which each frame can be told from its neighbours.
    Ref<TTestSource> MakeSource(std::int64_t iFrames = 10 * kRate, RampKind iKind = RampKind::Ramp)
    {
        Ref<TTestSource> source = Create<TTestSource>(fInstance.get(), fItem.get(), iFrames, iKind);
        source->AddObserver(fRecorder.Handle());
        source->Attach(fSink.get());
        return source;
    }
    // Samples are interleaved: on the stereo mixer, channel c of frame f is at index 2 * f + c.
    std::vector<float> Pull(std::int64_t iFrames) { return Render(*fMixer, iFrames); }
    // Runs the syncs that fired; the number run.
    int Dispatch() { return fInstance.engine().dispatchEvents(); }
    // Everything the source's queue got before now has been handled: a marker message posted
    // behind it comes out at the observer.
    void Settle(TTestSource& iSource) { audiotest::Settle(fInstance.get(), iSource, fRecorder); }
    Ref<ILogger> Logger() { return QueryRef<ILogger>(fInstance->GetLogger()); }

    // Declared first and so destroyed last, after everything that was created from it.
    audiotest::TAudioTestInstance fInstance;
    TMixerChannel fMixer;
    Ref<TTestSink> fSink;
    Ref<TSourceTestItem> fItem;
    TRecorder fRecorder {fInstance.get()};
    Ref<TTestSource> fSource;
};

// ---------------------------------------------------------------------------------------------

TEST_F(AudioSourceTest, ANewSourceAndWhatItIgnores)
{
    fSource = MakeSource();
    TTestSource& source = *fSource;
    EXPECT_FALSE(source.GetIsPlaying());
    EXPECT_EQ(source.GetVolume(), 0.0f);
    EXPECT_EQ(source.GetAmplification(), 0.0f);
    EXPECT_TRUE(source.GetOptions().IsEmpty());
    EXPECT_TRUE(source.GetCapabilities().IsEmpty());
    EXPECT_FALSE(source.IsCueable());
    // Caught by hand because the text matters here as well as the type.
    try {
        source.GetDuration();
        ADD_FAILURE() << "a source that is not cueable has no duration";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Source is not cueable"_s);
    }
    EXPECT_THROW(source.GetDynamicTitle(), Exception);

    // Operations that do not apply now change nothing and send nothing.
    source.Calls.clear();
    // Each call meets a state it would not change: not playing, already on this sink, already at 0
    // dB. Calls was cleared first, since MakeSource has left an "attach" in it.
    source.Stop();
    source.Pause();
    source.FadeOut(1.0);
    source.Attach(fSink.get());
    source.SetVolume(0.0f);
    EXPECT_TRUE(source.Calls.isEmpty()) << source.Calls.join(u", "_s).toStdString();
    // A claim that nothing was sent holds only once the queue is empty. Settle adds exactly one
    // message, which is the one counted next.
    Settle(source);
    EXPECT_EQ(fRecorder.Types().size(), 1u) << "only the settling marker";

    source.Start();
    // Repeating a start or a volume must not reach the hooks again, hence one entry for each pair
    // of calls.
    source.Start();
    source.SetVolume(-3.0f);
    source.SetVolume(-3.0f);
    EXPECT_EQ(source.Calls, QStringList({u"start"_s, u"volume -3"_s}));

    // Moving to another sink takes the playing channel along.
    Ref<TTestSink> other
        = Create<TTestSink>(fInstance.get(), fInstance.engine().createMixer(StreamFormat {kRate, 2}, {}), 1);
    source.Calls.clear();
    source.Attach(other.get());
    // The old sink is left before the new one is joined, and no "start" appears: the source plays
    // on without being started again.
    EXPECT_EQ(source.Calls, QStringList({u"detach"_s, u"attach"_s}));
    EXPECT_EQ(fSink->GetActiveSourceCount(), 0);
    EXPECT_EQ(other->GetActiveSourceCount(), 1);
    EXPECT_FALSE(fMixer->hasChannel(source.GetChannel().get()));
    EXPECT_TRUE(other->GetHandle()->hasChannel(source.GetChannel().get()));

    // A disabled option stays set but does not act.
    source.DisableOptions({asoLogging});
    source.SetOptions({asoLogging, asoLoop});
    EXPECT_EQ(source.GetOptions(), TAudioSourceOptions({asoLogging, asoLoop}));
    EXPECT_EQ(source.GetEffectiveOptions(), TAudioSourceOptions({asoLoop}));
}

TEST_F(AudioSourceTest, OnlyMessagesFromTheItemCountAsItemChanges)
{
    fSource = MakeSource();
    // A baseline, because building and attaching the source may already have caused changes.
    const int before = fSource->ItemChanges.load();
    Ref<ICueData> other = Create<TCueData>(fInstance.get(), true);
    other->Add(Create<TBaseCueDataItem>(fInstance.get(), 1.0).get());
    fSource->SetCueData(other.get());  // the cue data changes: no item change
    // Lets a message from the cue data be handled first. Without it the comparison could run too
    // early and pass for the wrong reason.
    Settle(*fSource);
    EXPECT_EQ(fSource->ItemChanges.load(), before);
    fItem->SetTitle(u"changed"_s);
    EXPECT_TRUE(WaitUntil([&] { return fSource->ItemChanges.load() == before + 1; }));
}

TEST_F(AudioSourceTest, TransportPlaysPausesResumesAndStopsInTheMixer)
{
    fSource = MakeSource();
    TTestSource& source = *fSource;
    source.Start();
    EXPECT_EQ(fSink->GetActiveSourceCount(), 1);
    std::vector<float> out = Pull(1000);
    // Frames 0 to 999 were pulled, so index 1998 is the left sample of the last one and 1999 its
    // right sample.
    EXPECT_EQ(out[2 * 999], RampSample(999, 0));
    EXPECT_EQ(out[2 * 999 + 1], RampSample(999, 1));

    source.Pause();
    EXPECT_FALSE(source.GetIsPlaying());
    EXPECT_EQ(fSink->GetActiveSourceCount(), 0);
    out = Pull(100);
    EXPECT_EQ(out[0], 0.0f) << "a paused source is out of the mix";

    source.Start();
    out = Pull(100);
    // The first pull used frames 0 to 999. The 100 silent frames pulled during the pause did not
    // move the channel, so it resumes at 1000.
    EXPECT_EQ(out[0], RampSample(1000, 0)) << "resumes at the frame it paused at";

    source.Stop();
    source.Start();
    out = Pull(100);
    EXPECT_EQ(out[0], RampSample(0, 0)) << "this source's stop rewinds";
    source.Stop();
    EXPECT_EQ(fSink->GetActiveSourceCount(), 0);

    fItem->SetCuePosition(SendalonTypes::ptCueIn, 1.5);
    // Comes after the cue-in is set, because the reset is what puts the source there: 1.5 s is
    // frame 72000, the kRate * 3 / 2 below.
    source.Reset();
    source.Start();
    out = Pull(100);
    EXPECT_EQ(out[0], RampSample(kRate * 3 / 2, 0)) << "a reset source stands at the item's cue-in";
}

TEST_F(AudioSourceTest, ASourcePlaysIntoRegionZeroOfItsSink)
{
    TMixerChannel four = fInstance.engine().createMixer(StreamFormat {kRate, 4}, {});
    // Two regions of two channels each: samples 0 and 1 of a frame belong to region 0, samples 2
    // and 3 to region 1.
    Ref<TTestSink> regions = Create<TTestSink>(fInstance.get(), four, 2);
    fSource = MakeSource();
    fSource->Attach(regions.get());
    fSource->Start();
    const std::vector<float> out = Render(*four, 100);
    EXPECT_EQ(out[4 * 99 + 0], RampSample(99, 0));
    EXPECT_EQ(out[4 * 99 + 1], RampSample(99, 1));
    EXPECT_EQ(out[4 * 99 + 2], 0.0f) << "region 1 stays silent";
    EXPECT_EQ(out[4 * 99 + 3], 0.0f);
    EXPECT_EQ(regions->GetActiveSourceCount(), 1);
    fSource->Stop();
    EXPECT_EQ(regions->GetActiveSourceCount(), 0);
}

TEST_F(AudioSourceTest, VolumeAndAmplificationAddUpInDecibels)
{
    // A constant full-scale decoder, so each output sample is the gain itself and can be compared
    // directly.
    fSource = MakeSource(10 * kRate, RampKind::Constant);
    fSource->Start();
    const struct {
        float Volume, Amplification, Gain;
    } cases[] = {
        {-6.0f, 0.0f, std::pow(10.0f, -6.0f / 20.0f)},
        {-6.0f, 6.0f, 1.0f},
        {-12.0f, 6.0f, std::pow(10.0f, -6.0f / 20.0f)},
        {0.0f, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        fSource->SetVolume(c.Volume);
        fSource->SetAmplification(c.Amplification);
        Pull(480);  // the effect ramps to a new value over one block
        const std::vector<float> out = Pull(480);
        EXPECT_FLOAT_EQ(out[0], c.Gain) << c.Volume << " dB + " << c.Amplification << " dB";
        // First and last sample are both checked, which shows that the ramp was over before this
        // block and that the gain holds across it.
        EXPECT_FLOAT_EQ(out.back(), c.Gain);
    }
    // The meter sees the channel after the gain; a source that does not play shows zeros.
    fSource->SetVolume(-6.0f);
    Pull(960);
    std::vector<float> levels;
    fSource->GetLevelInfo()->GetLevels(levels);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_NEAR(levels[0], std::pow(10.0f, -6.0f / 20.0f), 1e-5);
    fSource->Pause();
    // The list keeps one entry per channel after the pause; only the values drop to zero.
    fSource->GetLevelInfo()->GetLevels(levels);
    EXPECT_EQ(levels, std::vector<float>({0.0f, 0.0f}));
}

TEST_F(AudioSourceTest, PendingMessagesLeaveInOrderWhenTheOutermostUpdateCloses)
{
    fSource = MakeSource();
    Ref<TEOFWarningMarker> warning = Create<TEOFWarningMarker>(fInstance.get(), 1.0);
    Ref<TPrerollMarker> preroll = Create<TPrerollMarker>(fInstance.get(), 2.0);
    fSource->BeginUpdate();
    fSource->Pass(warning.get());  // each in an update level of its own, nested in the outer
    fSource->Pass(preroll.get());
    fSource->EndOfAudio();  // the source never played: its end is reported all the same
    EXPECT_EQ(fRecorder.Posted(), 0u) << "nothing leaves while the outer level is open";
    // Closes the outermost level, and only now do the three held messages go out. They come in the
    // order they arose, with the end last.
    fSource->EndUpdate();
    ASSERT_TRUE(fRecorder.WaitFor(MSG_AUDIOSOURCE_EOF));
    EXPECT_EQ(fRecorder.Types(),
              (std::vector<TMessageType> {MSG_AUDIOSOURCE_CUEDATA_EOFWARNING, MSG_AUDIOSOURCE_CUEDATA_NEXTITEMPREROLL,
                                          MSG_AUDIOSOURCE_EOF}));
    EXPECT_EQ(fRecorder.Of(MSG_AUDIOSOURCE_EOF)[0].Sender, fSource->GetObjectID());
}

TEST_F(AudioSourceTest, EndOfFileAtTheExactFrame)
{
    // 4817 frames, which is no multiple of 480, so the end falls inside a block and not on its
    // border.
    constexpr std::int64_t kFrames = 4800 + 17;
    fSource = MakeSource(kFrames);
    fSource->Start();
    std::vector<float> out = Pull(kFrames - 1);
    EXPECT_EQ(Dispatch(), 0) << "one frame is left";
    // Gives an end sent too early the chance to be handled, so that the check that follows would
    // notice it.
    Settle(*fSource);
    EXPECT_TRUE(fSource->GetIsPlaying());
    out = Pull(10);
    EXPECT_EQ(out[0], RampSample(kFrames - 1, 0));
    // The last frame was index 4816; from the next one on the mixer has nothing but silence to
    // give.
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(Dispatch(), 1) << "the end is reached with the last frame";
    ASSERT_TRUE(fRecorder.WaitFor(MSG_AUDIOSOURCE_EOF));
    EXPECT_FALSE(fSource->GetIsPlaying());
    EXPECT_EQ(fSink->GetActiveSourceCount(), 0);
    std::vector<float> levels;
    fSource->GetLevels(levels);
    // The source has stopped by itself, and its levels are zero for both channels without any
    // further call.
    EXPECT_EQ(levels, std::vector<float>({0.0f, 0.0f}));
}

TEST_F(AudioSourceTest, FadeOutReachesSilenceOnTimeAndEndsOnceWithoutAllocatingInThePull)
{
    constexpr std::int64_t kFade = kRate * 5 / 2;  // 2.5 s
    fSource = MakeSource(20 * kRate, RampKind::Constant);
    // Lies within the first pull of 24001 frames, so a marker sync also fires inside the stretch
    // that is checked for allocations.
    fItem->GetCueData()->Add(Create<TEOFWarningMarker>(fInstance.get(), 0.5).get());
    fSource->SetCueData(fItem->GetCueData().get());
    fSource->Start();
    // The counter is running, so only the difference from this value belongs to the pulls below.
    const std::uint64_t allocations = sendalon::audio::testing::RealtimeAllocations();
    Pull(kRate / 2 + 1);
    fSource->FadeOut(5.0);
    Pull(kRate);
    fSource->FadeOut(2.5);  // replaces the running fade: one end, when this one ends
    const float start = Pull(1)[0];
    // One of five seconds has passed, so the level stands at 1 - 1/5 = 0.8 when the new fade takes
    // over.
    EXPECT_NEAR(start, 1.0f - 1.0f / 5.0f, 1e-3f) << "the second fade starts where the first stood";
    const std::vector<float> out = Pull(kFade + 100);
    EXPECT_EQ(sendalon::audio::testing::RealtimeAllocations() - allocations, 0u);
    // Linear in amplitude from where it stood to silence over 2.5 s of the channel's time:
    // frame f after the call plays L * (1 - (f + 1) / kFade) for the level L it stood at, so the
    // kFade-th frame is silent.
    const auto afterCall = [&](std::int64_t f) { return out[std::size_t(2 * (f - 1))]; };
    EXPECT_NEAR(afterCall(kFade / 2), start / 2, 1e-3f);
    // Two frames before the end the level is 0.8 / 120000, about 6.7e-6: small, but not yet
    // silence.
    EXPECT_GT(afterCall(kFade - 2), 1e-6f);
    EXPECT_NEAR(afterCall(kFade - 1), 0.0f, 1e-6f);
    EXPECT_EQ(afterCall(kFade), 0.0f);
    EXPECT_EQ(out[2 * (kFade + 99)], 0.0f);
    Dispatch();
    ASSERT_TRUE(fRecorder.WaitFor(MSG_AUDIOSOURCE_ENDOFFADE));
    EXPECT_TRUE(fRecorder.WaitFor(MSG_AUDIOSOURCE_CUEDATA_EOFWARNING));
    Settle(*fSource);
    // Two fades were started, but the first was replaced before its end and must not be reported.
    // Settle has let any late message through.
    EXPECT_EQ(fRecorder.Of(MSG_AUDIOSOURCE_ENDOFFADE).size(), 1u);
    EXPECT_FALSE(fSource->GetIsPlaying());
    EXPECT_EQ(fSink->GetActiveSourceCount(), 0);
    EXPECT_FALSE(fMixer->hasChannel(fSource->GetChannel().get()));

    // A fade whose end is still on its way when the source stops and starts again ends nothing.
    fSource->Start();
    fSource->FadeOut(0.1);
    // 9600 frames for a fade of 4800, so its end has surely been reached before the dispatch.
    Pull(kRate / 5);
    // Holding the update level keeps the posted end unhandled until the source has stopped and
    // started again.
    fSource->BeginUpdate();
    EXPECT_EQ(Dispatch(), 1);  // its end is posted; the source's queue waits for the lock
    fSource->Stop();
    fSource->Start();
    fSource->EndUpdate();
    Settle(*fSource);
    // The late end belongs to the playback before the stop. Had it been taken for a current one,
    // the source would now be silent and the count at 2.
    EXPECT_TRUE(fSource->GetIsPlaying());
    EXPECT_EQ(fRecorder.Of(MSG_AUDIOSOURCE_ENDOFFADE).size(), 1u);
}

TEST_F(AudioSourceTest, CueDataSyncsFollowMovedDeletedMarkersAndTheStartPosition)
{
    fSource = MakeSource();
    Ref<ICueData> markers = fItem->GetCueData();
    Ref<TEOFWarningMarker> warning = Create<TEOFWarningMarker>(fInstance.get(), 1.0);
    Ref<TPrerollMarker> preroll = Create<TPrerollMarker>(fInstance.get(), 2.0);
    Ref<TEOFWarningMarker> third = Create<TEOFWarningMarker>(fInstance.get(), 3.0);
    markers->Add(warning.get());
    markers->Add(preroll.get());
    markers->Add(third.get());
    fSource->SetCueData(markers.get());
    Ref<IBassCueData> cueData = fSource->BassCueData();
    // Reads the syncs in list order. The markers keep that order throughout, as 1.5 s still lies
    // before 2.0 s, so index i means the same marker before and after the move.
    const auto syncs = [&] {
        std::vector<SyncId> result;
        for (int i = 0; i < cueData->GetCount(); ++i)
            result.push_back(cueData->GetSyncInfo(i)->GetSync());
        return result;
    };
    const std::vector<SyncId> armed = syncs();
    ASSERT_EQ(armed.size(), 3u);
    for (SyncId sync : armed)
        EXPECT_NE(sync, 0u);

    warning->SetPosition(1.5);  // the item's marker moves; the source's list follows
    // The marker's change reaches the source through its queue, so the new sync appears only after
    // a while.
    ASSERT_TRUE(WaitUntil([&] { return syncs()[0] != armed[0]; }));
    const std::vector<SyncId> moved = syncs();
    EXPECT_EQ(moved[1], armed[1]) << "the other markers keep their syncs";
    EXPECT_EQ(moved[2], armed[2]);

    // Acts at once, without a wait. Sync positions count from the start of the channel, so a
    // different start position shifts them all.
    cueData->SetStartPos(0.5);
    const std::vector<SyncId> shifted = syncs();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NE(shifted[i], moved[i]) << "a new start position re-arms every marker";

    markers->Delete(1);
    // The shortened list is handed over again, and the source must drop the sync of the deleted
    // marker.
    fSource->SetCueData(markers.get());
    ASSERT_EQ(cueData->GetCount(), 2);
    EXPECT_EQ(cueData->FindItem(shifted[1]), nullptr);

    // Channel frame 0 is item time 0.5 s: the warning at 1.5 s comes after exactly 1 s.
    fSource->Start();
    // Renders frames 0 to 47999. The warning sits at frame 48000, as (1.5 - 0.5) * 48000 shows, so
    // it takes one more frame to fire.
    Pull(kRate);
    EXPECT_EQ(Dispatch(), 0);
    Pull(1);
    EXPECT_EQ(Dispatch(), 1);
    ASSERT_TRUE(fRecorder.WaitFor(MSG_AUDIOSOURCE_CUEDATA_EOFWARNING));
    // The position is now 72001, beyond frame 72000 where the preroll marker would have been.
    Pull(kRate / 2);  // past the deleted preroll marker (2.0 s item time)
    EXPECT_EQ(Dispatch(), 0) << "a deleted marker's sync is gone";
    // Reaches 120001; the third marker at 3.0 s is frame 120000, and its sync is the only one
    // left.
    Pull(kRate);
    EXPECT_EQ(Dispatch(), 1);
    ASSERT_TRUE(fRecorder.WaitFor(MSG_AUDIOSOURCE_CUEDATA_EOFWARNING, 2));
    Settle(*fSource);
    // Settling comes first, so the absence of a preroll message is certain and not a matter of
    // timing.
    EXPECT_TRUE(fRecorder.Of(MSG_AUDIOSOURCE_CUEDATA_NEXTITEMPREROLL).empty());
}

// ---------------------------------------------------------------------------------------------
// Logging and actions

class AudioSourceLoggingTest : public AudioSourceTest {
protected:
    AudioSourceLoggingTest()
    {
        Ref<ILogger> logger = Logger();
        // Without a logger the constructor carries on, and the assertion in the test reports it
        // instead of a crash here.
        if (logger)
            logger->AddObserver(fLog.Handle());
    }
    std::size_t Starts() { return fLog.Of(MSG_ITEM_START).size(); }
    std::size_t Stops() { return fLog.Of(MSG_ITEM_STOP).size(); }

    // Listens to the logger only. Kept apart from fRecorder, it leaves the source's own messages
    // out of the counts.
    TRecorder fLog {fInstance.get()};
};

TEST_F(AudioSourceLoggingTest, EveryWayOutOfPlayingClosesTheEntryAndRunsTheStopActions)
{
    ASSERT_TRUE(Logger()) << "the instance has a now-playing logger";
    enum class Way { Pause, Stop, EndOfFile, EndOfFade };
    const Way ways[] = {Way::Pause, Way::Stop, Way::EndOfFile, Way::EndOfFade};
    std::size_t round = 0;
    for (Way way : ways) {
        SCOPED_TRACE(int(way));
        // A new item for each way, so its counters start at 0. The log recorder lives on, which is
        // why its counts are compared with the round.
        fItem = Create<TSourceTestItem>(fInstance.get());
        fSource = MakeSource(kRate);
        fSource->SetOptions({asoLogging, asoWorkActionLists});
        fSource->Start();
        ++round;
        EXPECT_EQ(fItem->Started.load(), 1);
        EXPECT_EQ(fItem->LastStarted, static_cast<IAudioSource*>(fSource.get()));
        EXPECT_EQ(fItem->StartActions->Handed.load(), 1);
        ASSERT_TRUE(fLog.WaitFor(MSG_ITEM_START, round));
        EXPECT_EQ(fLog.Of(MSG_ITEM_START).back().Data[0].value<Ref<IPlaylistItem>>().get(),
                  static_cast<IPlaylistItem*>(fItem.get()));
        // Each earlier entry has been closed and the one just opened has not.
        EXPECT_EQ(Stops(), round - 1);
        switch (way) {
        case Way::Pause:
            fSource->Pause();
            break;
        case Way::Stop:
            fSource->Stop();
            break;
        case Way::EndOfFile:
            // The source is one second long; the frame beyond it makes sure that the end sync has
            // fired.
            Pull(kRate + 1);
            Dispatch();
            break;
        case Way::EndOfFade:
            fSource->FadeOut(0.1);
            // 0.2 s is past the fade of 0.1 s and well before the end of the audio, so it can only
            // be the fade that stops the source.
            Pull(kRate / 5);
            Dispatch();
            break;
        }
        ASSERT_TRUE(fLog.WaitFor(MSG_ITEM_STOP, round));
        EXPECT_FALSE(fSource->GetIsPlaying());
        // Exactly one hand-over whichever way playing ended: the end of a fade or file must not
        // add a second one.
        EXPECT_EQ(fItem->StopActions->Handed.load(), 1);
        EXPECT_EQ(fItem->StartActions->Executed.load() + fItem->StopActions->Executed.load(), 0)
            << "handed to a worker, never run on the caller's thread";
        fSource.reset();
    }
    // Without the options: no entry, no actions, no notice.
    fItem = Create<TSourceTestItem>(fInstance.get());
    fSource = MakeSource(kRate);
    fSource->Start();
    fSource->Stop();
    Settle(*fSource);
    EXPECT_EQ(fItem->Started.load(), 0);
    EXPECT_EQ(fItem->StartActions->Handed.load() + fItem->StopActions->Handed.load(), 0);
    // Still one start for each of the four rounds, so the source without options opened no entry.
    EXPECT_EQ(Starts(), round);
}

TEST_F(AudioSourceLoggingTest, TrackMarkersOpenEntriesOfTheirOwnExceptOnAMutedOutput)
{
    // The source needs a file class from the factory to make the item it logs for a track marker.
    // The next test leaves this out on purpose.
    FactoryOf(fInstance.get())->RegisterClass(IID_IPlaylistItem, CreateAdapter(TTestFileItem::ClassInfo()).get(), 0);
    fItem->SetItemType(SendalonTypes::pitMusic);
    Ref<TTrackCueDataItem> first = Create<TTrackCueDataItem>(fInstance.get(), 0.5);
    first->SetFilename(u"/music/first.wav"_s);
    first->SetTitle(u"First"_s);
    first->SetArtist(u"Band"_s);
    // Left unknown on purpose: the logged track must then take over the music type set on the
    // playing item above.
    first->SetItemType(SendalonTypes::pitUnknown);
    Ref<TTrackCueDataItem> second = Create<TTrackCueDataItem>(fInstance.get(), 1.0);
    second->SetFilename(u"/music/second.wav"_s);
    Ref<TActionsMarker> actions = Create<TActionsMarker>(fInstance.get(), 1.5);
    fItem->GetCueData()->Add(first.get());
    fItem->GetCueData()->Add(second.get());
    fItem->GetCueData()->Add(actions.get());

    fSource = MakeSource(4 * kRate);
    fSource->SetCueData(fItem->GetCueData().get());
    fSource->SetOptions({asoLogging, asoWorkActionLists});
    fSource->Start();
    // The first entry is that of the item itself; entries for tracks are counted on top of it.
    ASSERT_TRUE(fLog.WaitFor(MSG_ITEM_START));

    // Stops at 0.75 s, between the first track marker at 0.5 s and the second at 1.0 s.
    Pull(kRate * 3 / 4);  // past the first track marker
    Dispatch();
    ASSERT_TRUE(fLog.WaitFor(MSG_ITEM_START, 2));
    auto* track = dynamic_cast<TTestFileItem*>(fLog.Of(MSG_ITEM_START)[1].Data[0].value<Ref<IPlaylistItem>>().get());
    ASSERT_NE(track, nullptr) << "the track's entry is for an item of the file class";
    EXPECT_EQ(track->Filename(), u"/music/first.wav"_s);
    EXPECT_EQ(track->GetTitle(), u"First"_s);
    EXPECT_EQ(track->GetArtist(), u"Band"_s);
    EXPECT_EQ(track->GetItemType(), SendalonTypes::pitMusic) << "an unknown marker type takes the item's";
    EXPECT_TRUE(fSource->HasTrackTicket());

    // Muting does not end the first track's entry by itself; it takes effect when the next track
    // marker is passed.
    fSink->Muted = true;
    Pull(kRate / 2);  // past the second: the first entry ends, none starts
    Dispatch();
    ASSERT_TRUE(fLog.WaitFor(MSG_ITEM_STOP));
    Settle(*fSource);
    EXPECT_FALSE(fSource->HasTrackTicket());
    // The item's start and the first track's; the second track would have made it three.
    EXPECT_EQ(Starts(), 2u);

    // The position is now 1.75 s. The output is still muted, yet the action marker at 1.5 s is
    // handed over: muting holds back track entries only.
    Pull(kRate / 2);  // past the action marker
    Dispatch();
    Settle(*fSource);
    EXPECT_EQ(actions->Actions->Handed.load(), 1);

    fSource->Stop();
    // The first stop closed the track's entry; this second one closes the item's own.
    ASSERT_TRUE(fLog.WaitFor(MSG_ITEM_STOP, 2));
}

TEST_F(AudioSourceLoggingTest, WithoutAFileItemClassATrackMarkerIsReportedAndSkipped)
{
    Ref<TTrackCueDataItem> marker = Create<TTrackCueDataItem>(fInstance.get(), 0.5);
    marker->SetFilename(u"/music/lost.wav"_s);
    fSource = MakeSource();
    fSource->SetOptions({asoLogging});
    fSource->Start();
    // Hands the marker over directly, so no frame has to be rendered and its handling is complete
    // when the call returns.
    fSource->Pass(marker.get());
    EXPECT_FALSE(fSource->HasTrackTicket());
    bool reported = false;
    Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(fInstance->GetSystemLog());
    ASSERT_TRUE(log);
    // The error has to name the file, which tells it apart from any unrelated entry in the system
    // log.
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        if (entry.LogLevel == lcError && entry.LogMessage.contains(u"/music/lost.wav"_s))
            reported = true;
    EXPECT_TRUE(reported);
    fSource->Stop();
}

// ---------------------------------------------------------------------------------------------

TEST_F(AudioSourceTest, ASyncFiringWhileTheSourceGoesAwayIsDropped)
{
    fSource = MakeSource(kRate / 10);
    fSource->SetCueData(fItem->GetCueData().get());
    fItem->GetCueData()->Add(Create<TEOFWarningMarker>(fInstance.get(), 0.05).get());
    fSource->SetCueData(fItem->GetCueData().get());
    fSource->Start();
    fSource->FadeOut(0.05);
    // Marker and fade end are both due at 0.05 s, frame 2400, and the channel ends at 4800, so one
    // second covers all three.
    Pull(kRate);  // the marker, the end of the fade and the end of the channel have fired
    // An own reference keeps the channel alive after the source has gone, so the mixer can still
    // be asked about it.
    const TAudioChannel channel = fSource->GetChannel();
    fSource.reset();  // before their events are dispatched
    EXPECT_EQ(fSink->GetActiveSourceCount(), 0);
    EXPECT_FALSE(fMixer->hasChannel(channel.get()));
    // The callbacks run now, for a source that no longer exists, and must find that out without
    // touching it.
    Dispatch();
    Pull(480);
    EXPECT_TRUE(fRecorder.Types().empty());
}

// Syncs delivered on the engine's own event thread while sources come and go on this one: a
// callback that runs during or after a source's destruction must neither touch the source nor
// post anything that reaches it.
TEST(AudioSourceLifetime, SyncsOnTheEventThreadRaceSourcesGoingAway)
{
    // A plain TEST has no fixture to set the logger maker, so it is done here, before the instance
    // is built.
    TInstanceData::SetLoggerMaker(MakeInstanceLogger);
    EngineOptions options = audiotest::OfflineEngineOptions();
    options.eventThread = true;
    audiotest::TAudioTestInstance instance({}, options);
    TMixerChannel mixer = instance.engine().createMixer(StreamFormat {kRate, 2}, {});
    Ref<TTestSink> sink = Create<TTestSink>(instance.get(), mixer, 1);
    Ref<TSourceTestItem> item = Create<TSourceTestItem>(instance.get());
    item->GetCueData()->Add(Create<TEOFWarningMarker>(instance.get(), 0.001).get());
    TRecorder recorder(instance.get());
    for (int round = 0; round < 200; ++round) {
        // Short enough for everything to happen in one render: the marker at frame 48, the end of
        // the fade at 240 and the end of the audio at 480.
        Ref<TTestSource> source = Create<TTestSource>(instance.get(), item.get(), 480, RampKind::Ramp);
        source->AddObserver(recorder.Handle());
        source->Attach(sink.get());
        source->SetCueData(item->GetCueData().get());
        source->Start();
        source->FadeOut(0.005);
        Render(*mixer, 960, 240);  // marker, end of fade and end fire while the source goes
        // In every other round this thread offers its time slice first, so the release meets the
        // event thread at varying points of its work.
        if (round % 2)
            std::this_thread::yield();
        source.reset();
    }
    // However the race went, each source has left the sink by the time its reference is gone.
    EXPECT_EQ(sink->GetActiveSourceCount(), 0);
    // Whatever was handled came from a live source; the rest was dropped.
    for (TMessageType type : recorder.Types())
        EXPECT_TRUE(type == MSG_AUDIOSOURCE_EOF || type == MSG_AUDIOSOURCE_ENDOFFADE
                    || type == MSG_AUDIOSOURCE_CUEDATA_EOFWARNING)
            << type;
}

// A subclass whose channel could not be made.
class TNoChannelSource final : public TBaseBassAudioSource {
    SENDALON_CLASS(TNoChannelSource, TBaseBassAudioSource)
public:
    TNoChannelSource(IInstanceData* iInstance, IPlaylistItem* iItem) : TBaseBassAudioSource(iInstance, iItem)
    {
        // Sets the error that InitChannel will report when it finds no channel, so the order of
        // these two lines matters.
        SetLastError(ErrorCode::FileOpen);
        InitChannel();
    }

protected:
    ~TNoChannelSource() override = default;
};

TEST_F(AudioSourceTest, NoChannelNoSource)
{
    try {
        // The exception comes out of the constructor, so the caller never gets to hold a half-made
        // source.
        Create<TNoChannelSource>(fInstance.get(), fItem.get());
        ADD_FAILURE() << "a source without a channel was made";
    } catch (const EBassAudio& e) {
        // The text is that of the error set just before InitChannel, so the real cause reaches the
        // caller.
        EXPECT_EQ(e.Message(), BassErrorText(int(ErrorCode::FileOpen)));
    }
}

}  // namespace
