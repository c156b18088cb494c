// Source controls over a source of an in-memory WAV item playing into a mixer the test pulls,
// on the instance the program's start-up makes, its audio module's engine rendering offline and
// raising its syncs only when the test dispatches them: the end-of-file warning and the next-item preroll at their frames, where the
// warning stands for each setting, the end on air and in PFL, the fade clipped to what is left,
// and the station clock set by an item with a fixed time, across midnight.
#include "../audio/audio_test_card.h"
#include "../audio/audio_test_items.h"
#include "../app/startup_instance.h"
#include "playout_test_wav.h"
#include "../message_recorder.h"

#include "audio/output/bass_mixer.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "playout/sources/source_control.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

using playouttest::ConstantWav;
using playouttest::kRate;

class TSourceTestItem final : public audiotest::TMemoryFileItem {
    SENDALON_CLASS(TSourceTestItem, audiotest::TMemoryFileItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("SourceControlTestItem"); }
    using audiotest::TMemoryFileItem::TMemoryFileItem;

protected:
    ~TSourceTestItem() override = default;
};

class SourceControlTest : public ::testing::Test {
protected:
    SourceControlTest()
    {
        fMixer = fRun.Engine().createMixer(sendalon::audio::StreamFormat {kRate, 2}, {});
        fSink = Create<TBassMixer>(fInstance, fMixer, 1);
    }
    ~SourceControlTest() override
    {
        fControl.reset();
        fItem.reset();
    }

    Ref<TSourceTestItem> MakeItem(double iSeconds)
    {
        Ref<TSourceTestItem> item = Create<TSourceTestItem>(fInstance);
        item->Bytes = ConstantWav(std::int64_t(iSeconds * kRate), 0.25f);
        item->SetTitle(u"Test"_s);
        return item;
    }
    template <class TControl>
    Ref<TControl> MakeControl(IPlaylistItem* iItem)
    {
        Ref<TControl> control
            = Create<TControl>(fInstance, iItem->BuildSource(apOnAir), Ref<IAudioSink>(fSink.get()));
        control->AddObserver(fRecorder.Handle());
        return control;
    }
    std::vector<float> Pull(std::int64_t iFrames) { return audiotest::PullMixer(fMixer, int(iFrames)); }
    int Dispatch() { return fRun.Engine().dispatchEvents(); }
    startuptest::TStartupInstance fRun {startuptest::OfflineStartup()};
    TInstanceData* fInstance = fRun.instance();
    TMixerChannel fMixer;
    Ref<TBassMixer> fSink;
    testsupport::TMessageRecorder fRecorder {fInstance, u"TSourceControlObserver"_s};
    Ref<TSourceTestItem> fItem;
    Ref<TBaseSourceControl> fControl;
};

}  // namespace

TEST_F(SourceControlTest, TheEndOfFileWarningAndTheNextItemPrerollFireAtTheirFrames)
{
    fItem = MakeItem(2.0);
    fControl = MakeControl<TOnAirSourceControl>(fItem.get());
    EXPECT_DOUBLE_EQ(fControl->GetDuration(), 2.0);
    EXPECT_DOUBLE_EQ(fItem->GetDuration(), 2.0) << "the item learns the decoded length";
    fControl->SetNextItemPreroll(0.25);
    EXPECT_DOUBLE_EQ(fControl->GetNextItemPrerollPosition(), 0.0) << "the preroll alone moves no marker";
    fControl->SetEOFWarning(0.5);
    EXPECT_DOUBLE_EQ(fControl->GetEOFWarningPosition(), 1.5);
    EXPECT_DOUBLE_EQ(fControl->GetNextItemPrerollPosition(), 1.75);

    fControl->Play();
    EXPECT_EQ(fControl->GetState(), scsPlaying);
    struct TMarker {
        std::int64_t Frame;
        TMessageType Message;
    };
    const TMarker markers[] = {{72000, MSG_SOURCECONTROL_EOFWARNING}, {84000, MSG_SOURCECONTROL_STARTNEXT}};
    std::int64_t at = 0;
    for (const TMarker& marker : markers) {
        SCOPED_TRACE(MessageTypeName(marker.Message).toStdString());
        Pull(marker.Frame - at);
        EXPECT_EQ(Dispatch(), 0) << "nothing before frame " << marker.Frame;
        EXPECT_FALSE(fControl->IsAfterEOFWarning() && marker.Message == MSG_SOURCECONTROL_EOFWARNING);
        Pull(1);
        at = marker.Frame + 1;
        EXPECT_EQ(Dispatch(), 1) << "the marker at frame " << marker.Frame;
        ASSERT_TRUE(fRecorder.WaitFor(marker.Message));
    }
    EXPECT_TRUE(fControl->IsAfterEOFWarning());
    EXPECT_TRUE(fControl->IsAfterStartNext());
    EXPECT_EQ(fRecorder.Count(MSG_SOURCECONTROL_EOFWARNING), 1u);
}

TEST_F(SourceControlTest, TheWarningStandsBeforeTheOutroOrTheEndAndNeverBelowZero)
{
    struct TCase {
        double Outro;
        bool OutroOption;
        double Warning;
        double Position;
    };
    const TCase cases[] = {
        {0.0, false, 0.5, 1.5},  // before the end
        {1.0, false, 0.5, 1.5},  // the outro counts only with the option
        {1.0, true, 0.5, 0.5},   // before the outro
        {0.0, true, 0.5, 1.5},   // the option without an outro: the end
        {0.0, false, 5.0, 0.0},  // longer than the item: at the start
        {0.0, false, 0.0, 2.0},  // no warning: nothing before the end
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "outro " << c.Outro << ", option " << c.OutroOption << ", warning "
                                        << c.Warning);
        TGlobalOptions options = fInstance->GetOptions();
        options.Set(goOutroEOFWarning, c.OutroOption);
        fInstance->SetOptions(options);
        Ref<TSourceTestItem> item = MakeItem(2.0);
        item->SetCuePosition(ptOutro, c.Outro);
        Ref<TBaseSourceControl> control = MakeControl<TOnAirSourceControl>(item.get());
        control->SetEOFWarning(c.Warning);
        EXPECT_DOUBLE_EQ(control->GetEOFWarningPosition(), c.Position);
    }
}

TEST_F(SourceControlTest, AnEndStaysAtTheEndOnAirAndRewindsInPFL)
{
    struct TCase {
        bool PFL;
        TSourceControlState After;
    };
    for (const TCase c : {TCase {false, scsEOF}, TCase {true, scsStopped}}) {
        SCOPED_TRACE(c.PFL ? "PFL" : "on air");
        Ref<TSourceTestItem> item = MakeItem(0.1);
        Ref<TBaseSourceControl> control = c.PFL ? Ref<TBaseSourceControl>(MakeControl<TPFLSourceControl>(item.get()))
                                                : Ref<TBaseSourceControl>(MakeControl<TOnAirSourceControl>(item.get()));
        const std::size_t ends = fRecorder.Count(MSG_SOURCECONTROL_EOF);
        control->Play();
        EXPECT_EQ(fInstance->GetPFLCount(), c.PFL ? 1 : 0);
        Pull(kRate / 5);
        Dispatch();
        ASSERT_TRUE(fRecorder.WaitFor(MSG_SOURCECONTROL_EOF, ends + 1));
        ASSERT_TRUE(WaitUntil([&] { return control->GetState() == c.After; }));
        EXPECT_EQ(fInstance->GetPFLCount(), 0) << "a PFL control that ended no longer counts";
        // On air the control stays at the end until its owner stops or rewinds it: it can no
        // longer be started, as an ended PFL control can.
        control->Play();
        EXPECT_EQ(control->GetState(), c.PFL ? scsPlaying : scsEOF);
        control->Stop();
    }
}

TEST_F(SourceControlTest, TwoPFLControlsCountTwiceAndStoppingOneLeavesOne)
{
    Ref<TSourceTestItem> a = MakeItem(1.0);
    Ref<TSourceTestItem> b = MakeItem(1.0);
    Ref<TBaseSourceControl> first = MakeControl<TPFLSourceControl>(a.get());
    Ref<TBaseSourceControl> second = MakeControl<TExtPFLSourceControl>(b.get());
    first->Play();
    second->Play();
    EXPECT_EQ(fInstance->GetPFLCount(), 2);
    EXPECT_EQ(fInstance->GetExtPFLCount(), 1);
    first->Stop();
    ASSERT_TRUE(fRecorder.WaitFor(MSG_PFLSOURCECONTROL_STOP));
    EXPECT_EQ(fRecorder.Of(MSG_PFLSOURCECONTROL_STOP).at(0).Data.value(1).toInt(), 1);
    second.reset();  // destroyed while playing: it stops counting
    EXPECT_EQ(fInstance->GetPFLCount(), 0);
    EXPECT_EQ(fInstance->GetExtPFLCount(), 0);
}

TEST_F(SourceControlTest, AManualFadeEndsWithWhatIsLeftOfTheItem)
{
    fItem = MakeItem(1.0);
    fItem->SetFadeDuration(8.0);
    fControl = MakeControl<TOnAirSourceControl>(fItem.get());
    fControl->Play();
    Pull(kRate / 2);
    fControl->FadeOut();
    EXPECT_EQ(fControl->GetState(), scsFading);
    ASSERT_TRUE(fRecorder.WaitFor(MSG_SOURCECONTROL_FADE));
    // Half a second is left, not eight: the item has ended (or the fade reached silence) by
    // then, and the control reports the end.
    Pull(kRate / 2 + 480);
    Dispatch();
    ASSERT_TRUE(fRecorder.WaitFor(MSG_SOURCECONTROL_EOF));
    ASSERT_TRUE(WaitUntil([&] { return fControl->GetState() == scsEOF; }));
}

TEST(SourceControlClock, TheCorrectionWrapsAtMidnight)
{
    const double second = 1.0 / 86400.0;
    struct TCase {
        double Fix;  // seconds of the day
        double Now;
        double Correction;  // seconds
    };
    const TCase cases[] = {
        {10 * 3600, 10 * 3600 - 2, 2},       {10 * 3600, 10 * 3600 + 5, -5},
        {86400 - 2, 1, -3},                   // due just before midnight, started just after
        {1, 86400 - 3, 4},                    // due just after midnight, started just before
        {12 * 3600, 0, 12 * 3600},            // exactly half a day stays forward
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "fix " << c.Fix << ", now " << c.Now);
        const TDateTime today = EncodeDateTime(2026, 12, 12);
        EXPECT_NEAR(ClockCorrectionFor(c.Fix * second, today + c.Now * second) / second, c.Correction, 1e-3);
    }
}

TEST_F(SourceControlTest, AnItemWithAFixedTimeSetsTheStationClockWhenItStarts)
{
    const double second = 1.0 / 86400.0;
    const TDateTime now = EncodeDateTime(2026, 12, 13, 0, 0, 1);
    TStationClockOverride clock([now] { return now; });
    fItem = MakeItem(1.0);
    fItem->SetTiming(timHard);
    fItem->SetFixTime(EncodeDateTime(2026, 12, 12, 23, 59, 58) - EncodeDateTime(2026, 12, 12));
    TPlaylistItemOptions options = fItem->GetOptions();
    options.Include(pioAdjustTime);
    fItem->SetOptions(options);
    fControl = MakeControl<TOnAirSourceControl>(fItem.get());
    fControl->Play();
    EXPECT_NEAR(fInstance->GetTimeCorrection() / second, -3.0, 1e-3) << "back three seconds, not ahead a day";
    EXPECT_NEAR((fInstance->FakeNow() - now) / second, -3.0, 1e-3);
}

TEST_F(SourceControlTest, TheFadeOutAndCueOutMarkersEndTheItemByThemselves)
{
    struct TCase {
        const char* Name;
        std::vector<std::pair<TCuePositionType, double>> Cues;
        bool AutoFadeOut;
        double PullTo;  // seconds by which the item must have ended
        bool Fades;
    };
    const TCase cases[] = {
        // The automatic fade lasts from the Fade Out to the Fade End marker, not the default fade.
        {"automatic fade", {{ptFadeOut, 0.5}, {ptFadeEnd, 0.7}}, true, 0.75, true},
        {"cue out", {{ptCueOut, 0.4}}, false, 0.45, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<TSourceTestItem> item = MakeItem(1.0);
        for (const auto& [type, seconds] : c.Cues)
            item->SetCuePosition(type, seconds);
        Ref<TBaseSourceControl> control = MakeControl<TOnAirSourceControl>(item.get());
        TSourceControlOptions options = control->GetOptions();
        options.Set(scoAutoFadeOut, c.AutoFadeOut);
        control->SetOptions(options);
        const std::size_t fades = fRecorder.Count(MSG_SOURCECONTROL_FADE);
        const std::size_t ends = fRecorder.Count(MSG_SOURCECONTROL_EOF);
        control->Play();
        if (c.Fades) {
            // The fade begins where the marker is handled: just past it.
            Pull(std::int64_t(c.Cues.front().second * kRate) + 1);
            Dispatch();
            ASSERT_TRUE(fRecorder.WaitFor(MSG_SOURCECONTROL_FADE, fades + 1));
            EXPECT_EQ(control->GetState(), scsFading);
        }
        Pull(std::int64_t(c.PullTo * kRate));
        Dispatch();
        ASSERT_TRUE(fRecorder.WaitFor(MSG_SOURCECONTROL_EOF, ends + 1));
        ASSERT_TRUE(WaitUntil([&] { return control->GetState() == scsEOF; }));
        EXPECT_EQ(fRecorder.Count(MSG_SOURCECONTROL_FADE), fades + (c.Fades ? 1 : 0));
        control->Stop();
    }
}
