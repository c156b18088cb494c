// Silence and slave sources on a manual clock: the test moves the time a millisecond (or a few)
// at a time and waits until the source's clock thread has made its pass at the new time, so
// ends, fades and markers are checked to the millisecond and nothing waits on the wall clock.
#include "audio_test_support.h"

#include "../test_support.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "../message_recorder.h"
#include "audio/silence/silence_audio.h"
#include "classes/threads/message_queue.h"
#include "playlist/cue/cue_data.h"
#include "playlist/cue/cueable_playlist_item.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

class TSilenceTestItem final : public TCueablePlaylistItem {
    SENDALON_CLASS(TSilenceTestItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("SilenceSourceTestItem"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    ~TSilenceTestItem() override = default;
};

// Messages reaching an observer queue, in order.
class TRecorder final : public testsupport::TMessageRecorder {
public:
    explicit TRecorder(IInstanceData* iInstance) : TMessageRecorder(iInstance, u"TSilenceObserver"_s) {}
};

class SilenceSourceTest : public ::testing::Test {
protected:
    SilenceSourceTest() { fItem = Create<TSilenceTestItem>(fInstance.get()); }
    ~SilenceSourceTest() override
    {
        fSource.reset();
        fSlave.reset();
    }

    Ref<TSilenceAudioSource> MakeSource(double iDuration)
    {
        fItem->SetDuration(iDuration);
        fSource = Create<TSilenceAudioSource>(fInstance.get(), fItem.get(), iDuration, fClock);
        fSource->AddObserver(fRecorder.Handle());
        EXPECT_TRUE(fClock->Settle());
        return fSource;
    }
    // Moves the clock 1 ms at a time until the source stops playing or iLimitMs passed;
    // returns the milliseconds it took.
    std::int64_t RunUntilStopped(std::int64_t iLimitMs, std::int64_t iStepMs = 1)
    {
        for (std::int64_t ms = iStepMs; ms <= iLimitMs; ms += iStepMs) {
            fClock->Advance(iStepMs);
            EXPECT_TRUE(fClock->Settle());
            if (!fSource->GetIsPlaying())
                return ms;
        }
        return -1;
    }
    void Run(std::int64_t iMs, std::int64_t iStepMs = 1) { ASSERT_TRUE(fClock->Run(iMs, iStepMs)); }

    audiotest::TAudioTestInstance fInstance;
    std::shared_ptr<TManualSilenceClock> fClock = std::make_shared<TManualSilenceClock>();
    Ref<TSilenceTestItem> fItem;
    Ref<TSilenceAudioSource> fSource;
    Ref<IAudioSource> fSlave;
    TRecorder fRecorder {fInstance.get()};
};

// How a source ends after a sequence of transport steps: which message, after how many
// milliseconds of the last step, at which position; and that the other end message never
// comes.
TEST_F(SilenceSourceTest, EndsAtItsDurationOrFadeEnd)
{
    struct TStep {
        std::int64_t RunMs;  // clock time before the action
        std::function<void(IAudioSource&)> Action;
        bool PlayingBefore = true;
    };
    struct TCase {
        const char* Name;
        double Duration;
        std::vector<TStep> Steps;  // after the start
        TMessageType End;
        std::int64_t EndAfterMs;  // after the last step
        double EndPosition;
        std::int64_t StepMs = 1;  // clock steps after the last step
    };
    auto pause = [](IAudioSource& s) { s.Pause(); };
    auto start = [](IAudioSource& s) { s.Start(); };
    auto fade = [](double d) { return [d](IAudioSource& s) { s.FadeOut(d); }; };
    auto seek = [](double p) { return [p](IAudioSource& s) { s.SetPosition(p); }; };
    const TCase cases[] = {
        {"left alone", 3.0, {}, MSG_AUDIOSOURCE_EOF, 3001, 3.0},
        {"paused at 1.2 s, started again", 3.0, {{1200, pause}, {10000, start, false}}, MSG_AUDIOSOURCE_EOF, 1801, 3.0},
        {"faded out at 1.0 s over 0.5 s", 3.0, {{1000, fade(0.5)}}, MSG_AUDIOSOURCE_ENDOFFADE, 501, 1.501},
        {"fade beyond the end", 1.0, {{800, fade(0.5)}}, MSG_AUDIOSOURCE_EOF, 201, 1.0},
        {"fade ending exactly at the end", 1.0, {{500, fade(0.5)}}, MSG_AUDIOSOURCE_EOF, 501, 1.0},
        // The fade and the duration end in the same pass: one end, the fade's.
        {"fade and end in one pass", 1.0, {{500, fade(0.499)}}, MSG_AUDIOSOURCE_ENDOFFADE, 504, 1.0, 7},
        {"moved to 2.5 s while playing", 3.0, {{100, seek(2.5)}}, MSG_AUDIOSOURCE_EOF, 501, 3.0},
        {"fade cut short by a new start",
         3.0,
         {{1000, fade(0.5)}, {100, pause}, {0, start, false}},
         MSG_AUDIOSOURCE_EOF,
         1901,
         3.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecorder recorder {fInstance.get()};
        Ref<TSilenceAudioSource> source = Create<TSilenceAudioSource>(fInstance.get(), fItem.get(), c.Duration, fClock);
        source->AddObserver(recorder.Handle());
        fSource = source;
        source->Start();
        for (const TStep& step : c.Steps) {
            Run(step.RunMs, 5);
            ASSERT_EQ(source->GetIsPlaying(), step.PlayingBefore);
            step.Action(*source);
        }
        EXPECT_EQ(RunUntilStopped(c.EndAfterMs + 100, c.StepMs), c.EndAfterMs);
        EXPECT_NEAR(source->GetPosition(), c.EndPosition, 1e-9);
        const TMessageType other = c.End == MSG_AUDIOSOURCE_EOF ? MSG_AUDIOSOURCE_ENDOFFADE : MSG_AUDIOSOURCE_EOF;
        ASSERT_TRUE(WaitUntil([&] { return recorder.Count(c.End) == 1; }));
        // Nothing more after the end, however long the clock runs.
        Run(2000, 50);
        EXPECT_EQ(recorder.Count(c.End), 1u);
        EXPECT_EQ(recorder.Count(other), 0u);
        EXPECT_FALSE(source->GetIsPlaying());
        fSource.reset();
    }
}

TEST_F(SilenceSourceTest, StopsTheClockWhileNotPlaying)
{
    MakeSource(3.0);
    Run(5000, 50);
    EXPECT_EQ(fSource->GetPosition(), 0.0);
    fSource->Start();
    Run(1000);
    fSource->Stop();
    Run(5000, 50);
    EXPECT_DOUBLE_EQ(fSource->GetPosition(), 1.0);
    EXPECT_EQ(fRecorder.Count(MSG_AUDIOSOURCE_EOF), 0u);
}

// A cue position is reported once as playback passes it; a move skips what lies between, and
// a move back passes it again. Nothing beyond the source's end is reported.
TEST_F(SilenceSourceTest, ReportsCuePositionsAsTheyArePassed)
{
    fItem->SetDuration(10.0);
    fItem->SetCuePosition(ptStartNext, 2.0);
    fItem->SetCuePosition(ptFadeOut, 3.002);
    fSource = Create<TSilenceAudioSource>(fInstance.get(), fItem.get(), 3.0, fClock);
    fSource->AddObserver(fRecorder.Handle());
    auto startNexts = [&] {
        std::size_t n = 0;
        for (const TMessageRec& m : fRecorder.Of(MSG_AUDIOSOURCE_MARKER))
            n += m.Data.value(0).toInt() == ptStartNext;
        return n;
    };
    fSource->Start();
    Run(1999);
    EXPECT_EQ(startNexts(), 0u);
    Run(1);
    ASSERT_TRUE(WaitUntil([&] { return startNexts() == 1; })) << "reported when the position reaches it";
    Run(300);
    fSource->SetPosition(2.5);
    Run(300);
    fSource->SetPosition(1.9);
    Run(200);
    ASSERT_TRUE(WaitUntil([&] { return startNexts() == 2; })) << "passed again after a move back";
    // On to the end in steps of 5 ms: the fade-out point 2 ms after the end is not reached.
    ASSERT_TRUE(fClock->Run(1500, 5));
    ASSERT_TRUE(WaitUntil([&] { return fRecorder.Count(MSG_AUDIOSOURCE_EOF) == 1; }));
    EXPECT_EQ(startNexts(), 2u);
    for (const TMessageRec& m : fRecorder.Of(MSG_AUDIOSOURCE_MARKER))
        EXPECT_NE(m.Data.value(0).toInt(), int(ptFadeOut)) << "a position beyond the end was reported";
}

class TEOFWarningMarker final : public TBaseCueDataItem, public virtual IEOFWarningCueDataItem {
    SENDALON_CLASS(TEOFWarningMarker, TBaseCueDataItem)
public:
    using TBaseCueDataItem::TBaseCueDataItem;

protected:
    ~TEOFWarningMarker() override = default;
};

// Cue data markers are handled as the clock passes them, and only then.
TEST_F(SilenceSourceTest, PassesCueDataMarkers)
{
    MakeSource(3.0);
    fItem->GetCueData()->Add(Create<TEOFWarningMarker>(fInstance.get(), 1.0).get());
    fItem->GetCueData()->Add(Create<TEOFWarningMarker>(fInstance.get(), 2.0).get());
    fSource->SetCueData(fItem->GetCueData().get());
    fSource->Start();
    Run(999);
    fSource->SetPosition(1.5);  // skips the first
    Run(499, 5);
    EXPECT_EQ(fRecorder.Count(MSG_AUDIOSOURCE_CUEDATA_EOFWARNING), 0u);
    Run(1);
    ASSERT_TRUE(WaitUntil([&] { return fRecorder.Count(MSG_AUDIOSOURCE_CUEDATA_EOFWARNING) == 1; }));
    ASSERT_TRUE(fClock->Run(1100, 5));
    ASSERT_TRUE(WaitUntil([&] { return fRecorder.Count(MSG_AUDIOSOURCE_EOF) == 1; }));
    EXPECT_EQ(fRecorder.Count(MSG_AUDIOSOURCE_CUEDATA_EOFWARNING), 1u);
}

TEST_F(SilenceSourceTest, IsACueableSourceWithoutAudio)
{
    MakeSource(4.5);
    EXPECT_EQ(fSource->GetCapabilities(), TAudioSourceCapabilities {ascCueable});
    EXPECT_DOUBLE_EQ(fSource->GetDuration(), 4.5);
    std::vector<float> levels {0.5f, 0.5f, 0.5f};
    fSource->GetLevels(levels);
    EXPECT_EQ(levels, std::vector<float> {0.0f});
    EXPECT_FALSE(fSource->GetLevelInfo());
    // The item's duration is followed.
    fItem->SetDuration(6.0);
    EXPECT_TRUE(WaitUntil([&] { return fSource->GetDuration() == 6.0; }));
}

// ---------------------------------------------------------------------------------------------
// Slave sources

// The slave: records what the wrapper forwards; ends by itself when told.
class TRecordingSource final : public TBaseAudioSource {
    SENDALON_CLASS(TRecordingSource, TBaseAudioSource)
public:
    TRecordingSource(IInstanceData* iInstance, IPlaylistItem* iItem, TAudioSourceCapabilities iCapabilities)
        : TBaseAudioSource(iInstance, iItem), fCapabilities(iCapabilities)
    { }
    TAudioSourceCapabilities GetCapabilities() override { return fCapabilities; }
    std::vector<std::string> Calls()
    {
        TReadScope read(*this);
        return fCalls;
    }
    void EndByItself()
    {
        TUpdateScope update(*this);
        DoEOF();
    }

protected:
    ~TRecordingSource() override = default;
    void DoAttach() override { fCalls.push_back("attach"); }
    void DoDetach() override { fCalls.push_back("detach"); }
    void DoStart() override { fCalls.push_back("start"); }
    void DoPause() override { fCalls.push_back("pause"); }
    void DoStop() override { fCalls.push_back("stop"); }
    void DoFadeOut(double iDuration) override { fCalls.push_back("fade " + std::to_string(int(iDuration * 1000))); }
    void DoSetVolume(float iValue) override { fCalls.push_back("volume " + std::to_string(int(iValue))); }
    void DoSetAmplification(float iValue) override { fCalls.push_back("amplification " + std::to_string(int(iValue))); }
    void DoSetPosition(double iValue) override { fCalls.push_back("position " + std::to_string(int(iValue * 1000))); }
    double DoGetPosition() override { return 0; }
    QString DoGetDynamicTitle() override { return u"Now: Song"_s; }

private:
    TAudioSourceCapabilities fCapabilities;
    std::vector<std::string> fCalls;
};

class SlaveSourceTest : public SilenceSourceTest {
protected:
    Ref<TSlaveAudioSource> MakeSlaveSource(double iDuration, TAudioSourceCapabilities iSlaveCapabilities = {},
                                           bool iDisable = true)
    {
        fItem->SetDuration(iDuration);
        fRecording = Create<TRecordingSource>(fInstance.get(), fItem.get(), iSlaveCapabilities);
        fSlave = Ref<IAudioSource>(fRecording.get());
        Ref<TSlaveAudioSource> wrapper
            = Create<TSlaveAudioSource>(fInstance.get(), fItem.get(), iDuration, fSlave.get(), iDisable, fClock);
        wrapper->AddObserver(fRecorder.Handle());
        fSource = wrapper;
        return wrapper;
    }
    ~SlaveSourceTest() override
    {
        fSource.reset();
        fRecording.reset();
    }
    Ref<TRecordingSource> fRecording;
};

TEST_F(SlaveSourceTest, OptionsCapabilitiesAndTitle)
{
    struct TCase {
        const char* Name;
        bool Disable;
        TAudioSourceCapabilities SlaveCapabilities;
        TAudioSourceOptions Effective;
        TAudioSourceCapabilities Capabilities;
    };
    const TCase cases[] = {
        {"logging and actions disabled", true, {}, {}, {ascCueable}},
        {"logging and actions kept", false, {}, {asoLogging}, {ascCueable}},
        {"slave with a dynamic title", true, {ascDynamicTitle}, {}, {ascCueable, ascDynamicTitle}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<TSlaveAudioSource> source = MakeSlaveSource(3.0, c.SlaveCapabilities, c.Disable);
        source->SetOptions({asoLogging, asoLoop});
        EXPECT_EQ(source->GetEffectiveOptions(), c.Effective) << "the clock never loops";
        EXPECT_EQ(fRecording->GetOptions(), TAudioSourceOptions {asoLogging}) << "the slave logs, never loops";
        EXPECT_EQ(source->GetCapabilities(), c.Capabilities);
        if (c.SlaveCapabilities.Contains(ascDynamicTitle)) {
            EXPECT_EQ(source->GetDynamicTitle(), u"Now: Song"_s);
        }
        fSource.reset();
    }
}

TEST_F(SlaveSourceTest, ForwardsTransportAndEndsItsSlave)
{
    Ref<TSlaveAudioSource> source = MakeSlaveSource(2.0, {ascCueable});
    source->SetVolume(-6);
    source->SetAmplification(3);
    source->Start();
    Run(500);
    source->SetPosition(1.0);
    source->Pause();
    source->Start();
    source->FadeOut(5.0);  // beyond the end: the clock ends it first
    EXPECT_EQ(RunUntilStopped(1100), 1001);
    ASSERT_TRUE(WaitUntil([&] { return fRecorder.Count(MSG_AUDIOSOURCE_EOF) == 1; }));
    const std::vector<std::string> expected {"volume -6", "amplification 3", "start",     "position 1000",
                                             "pause",     "start",           "fade 5000", "stop"};
    EXPECT_EQ(fRecording->Calls(), expected);
    EXPECT_FALSE(fSlave->GetIsPlaying());
}

TEST_F(SlaveSourceTest, ASlaveThatEndsEndsTheWrapperOnce)
{
    Ref<TSlaveAudioSource> source = MakeSlaveSource(2.0);
    source->Start();
    Run(700);
    fRecording->EndByItself();
    ASSERT_TRUE(WaitUntil([&] { return fRecorder.Count(MSG_AUDIOSOURCE_EOF) == 1; }));
    EXPECT_FALSE(source->GetIsPlaying());

    // The slave's end arriving after the wrapper's own end adds none.
    source->SetPosition(0);
    source->Start();
    Run(2001, 1);
    ASSERT_TRUE(WaitUntil([&] { return fRecorder.Count(MSG_AUDIOSOURCE_EOF) == 2; }));
    fRecording->EndByItself();
    // The item's change reaches the wrapper's queue after the slave's message.
    fItem->SetDuration(5.0);
    ASSERT_TRUE(WaitUntil([&] { return source->GetDuration() == 5.0; }));
    // Whatever the wrapper sent by then reaches the observer before the end of a fade.
    source->Start();
    source->FadeOut(0.1);
    Run(101);
    ASSERT_TRUE(WaitUntil([&] { return fRecorder.Count(MSG_AUDIOSOURCE_ENDOFFADE) == 1; }));
    EXPECT_EQ(fRecorder.Count(MSG_AUDIOSOURCE_EOF), 2u);
}

TEST_F(SlaveSourceTest, LevelsAreTheSlaves)
{
    Ref<TSlaveAudioSource> source = MakeSlaveSource(1.0);
    EXPECT_FALSE(source->GetLevelInfo()) << "the slave has no meter";
    std::vector<float> levels;
    source->GetLevels(levels);
    EXPECT_EQ(levels, std::vector<float> {0.0f});
}

}  // namespace
