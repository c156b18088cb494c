// Transitions beyond one item after the other, on the offline engine with a station clock that
// moves only with the frames pulled: AutoMix rules that start the next song under the end of
// the one before and duck it, or place a short item inside the next song's ramp; linked items
// that continue in the same player with their padded items sounding after their padding;
// automatic hook containers filled from the music after them; embedded playlists unpacked in
// their place; and the now-playing entry of an item that never sounds.
#include "playout_automation_fixture.h"

#include "audio/mux/container_playlist_item.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/kinds/embedded_playlist_item.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlist/tools/automix_rules.h"
#include "playlist/tools/instance_lists.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

// The gain of a duck of iDB decibels.
float Gain(double iDB) { return float(std::pow(10.0, iDB / 20.0)); }

// A control whose instance has the program's AutoMix rule list (empty: each test adds its rules)
// and now-playing logger, with AutoMix on.
class TransitionTest : public AutomationTest {
protected:
    TransitionTest() : AutomationTest(QByteArray("[Playlist0]\nAutoMix=on\n")) { }

    // A ramp overlay from items of iFirst to items of iSecond, ducking by 6 dB in 200 ms fades.
    Ref<TRampOverlayAutoMixRule> AddRule(TPlaylistItemType iFirst, TPlaylistItemType iSecond,
                                         TAutoMixPlacement iPlacement = ampEnd, int iCueMargin = 0)
    {
        Ref<TRampOverlayAutoMixRule> rule = Create<TRampOverlayAutoMixRule>(fBed.Bed.instance());
        rule->SetItem1Types(TPlaylistItemTypes {iFirst});
        rule->SetItem2Types(TPlaylistItemTypes {iSecond});
        rule->SetDuckLevel(-6);
        rule->SetFadeDuration(200);
        rule->SetPlacement(iPlacement);
        rule->SetCueMargin(iCueMargin);
        IConfigObjectList* rules = fBed.Bed.instance()->GetAutoMixRules();
        TUpdateScope update(*rules);
        rules->Add(static_cast<IAutoMixRule*>(rule.get()));
        return rule;
    }
    void ClearRules()
    {
        IConfigObjectList* rules = fBed.Bed.instance()->GetAutoMixRules();
        TUpdateScope update(*rules);
        rules->Clear();
    }
    Ref<TControlTestItem> Typed(const QString& iTitle, TPlaylistItemType iType, double iSeconds, float iLevel,
                                double iStartNext = 0)
    {
        Ref<TControlTestItem> item = fBed.Item(iTitle, iSeconds, iLevel, iStartNext);
        item->SetItemType(iType);
        return item;
    }
    // The items in one edit, so the list is mixed once with all of them.
    void AddAll(std::initializer_list<Ref<TControlTestItem>> iItems)
    {
        TUpdateScope update(Control());
        for (const Ref<TControlTestItem>& item : iItems)
            Add(item);
    }
    // A new control for the next case of a table: the output so far and the cuts go.
    std::int64_t NextCase()
    {
        fControl.reset();
        fOut.clear();
        fCuts.clear();
        fFollow.clear();
        Make();
        return fBed.Clock.Frames();
    }
    // The mean of the left samples of the 10 ms around iFrame (the output is steady there).
    float LevelAt(std::int64_t iFrame) const
    {
        double sum = 0;
        for (std::int64_t f = iFrame - kBlock / 2; f < iFrame + kBlock / 2; ++f)
            sum += At(f);
        return float(sum / kBlock);
    }
};

// A song with a ramp after a longer song: the rule starts it the ramp's length before the first
// one ends and ducks it until then. Without a rule that applies, the first song hands over at its
// own start-next point and the second plays at its full level from its start.
TEST_F(TransitionTest, ARampOverlayStartsTheNextSongUnderTheEndOfTheFirstAndDucksIt)
{
    struct TCase {
        const char* Name;
        bool Enabled;
        TPlaylistItemType RuleFirstType;
        int DuckLevel;
        bool FromSource;  // the rule comes from the installed source (a database's), not the instance
        double Handover;  // seconds into the first song
        bool Ducked;
    };
    const TCase cases[] = {
        {"rule applies", true, pitMusic, -6, false, 3.0, true},
        {"rule disabled", false, pitMusic, -6, false, 3.5, false},
        {"rule for another type", true, pitVoice, -6, false, 3.5, false},
        {"no ducking", true, pitMusic, 0, false, 3.0, false},
        {"rule of the installed source", true, pitMusic, -6, true, 3.0, true},
    };
    const float first = 0.1f;
    const float second = 0.4f;
    struct TResetSource {
        ~TResetSource() { TPlaybackControl::SetAutoMixRulesSource({}); }
    } resetSource;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ClearRules();
        Ref<TRampOverlayAutoMixRule> rule = AddRule(c.RuleFirstType, pitMusic);
        rule->SetEnabled(c.Enabled);
        rule->SetDuckLevel(c.DuckLevel);
        if (c.FromSource) {
            Ref<TAutoMixRuleList> merged = Create<TAutoMixRuleList>(fBed.Bed.instance(), true);
            merged->Add(static_cast<IAutoMixRule*>(rule.get()));
            ClearRules();
            TPlaybackControl::SetAutoMixRulesSource(
                [merged](IInstanceData*) { return Ref<IAutoMixRuleList>(merged.get()); });
        } else {
            TPlaybackControl::SetAutoMixRulesSource({});
        }
        const std::int64_t origin = NextCase();
        // 4 s with its own start-next point at 3.5 s; the second ramps up for its first second.
        Ref<TControlTestItem> song1 = Typed(u"Song 1"_s, pitMusic, 4, first, 3.5);
        Ref<TControlTestItem> song2 = Typed(u"Song 2"_s, pitMusic, 3, second, 2.5);
        song2->SetCuePosition(ptRamp1, 1.0);
        Control().SetAutomation(true);
        AddAll({song1, song2});
        EXPECT_DOUBLE_EQ(song1->GetCuePosition(ptStartNext), c.Handover == 3.0 ? -1.0 : 3.5)
            << "counted from the end of the file when mixed";
        Control().AutomationPlay();
        ASSERT_EQ(State(song1), pisPlaying);
        const std::int64_t handover = std::llround(c.Handover * kRate);
        fFollow = {song1, song2};
        fCuts = {{origin + handover + 1, song2}};
        PlayUntil(origin + 5 * kRate);

        EXPECT_EQ(ChangeAfter(0, first), handover + 1) << "the second comes in after the handover frame";
        const float duck = c.Ducked ? Gain(-6) : 1.0f;
        EXPECT_NEAR(LevelAt(handover + kRate / 4), first + second * duck, 1e-3f) << "both, the second ducked or not";
        if (c.Ducked)
            EXPECT_NEAR(LevelAt(handover + kRate * 7 / 10), first + second * duck, 1e-3f) << "still ducked";
        EXPECT_NEAR(LevelAt(std::llround(4.5 * kRate)), second, 1e-3f)
            << "the first has ended, the second at full level";
    }
}

// A sweeper shorter than the next song's ramp plays inside the ramp, where the placement puts it,
// while the song is ducked under it. With no history kept, the sweeper (and the song before it)
// leave the list while the song plays: the song keeps its duck.
TEST_F(TransitionTest, AShortItemPlaysInsideTheNextSongsRampWhereItsPlacementPutsIt)
{
    struct TCase {
        const char* Name;
        TAutoMixPlacement Placement;
        int History;
        double Offset;  // seconds after the song's start
    };
    // Ramp 3 s, sweeper 1 s: 2 s of room; a cue margin of 0.5 s keeps the sweeper 0.501 s in.
    const TCase cases[] = {
        {"beginning", ampBeginning, 3, 0.501},
        {"middle", ampMiddle, 3, (0.501 + 2.0) / 2},
        {"end", ampEnd, 3, 2.0},
        {"beginning, no history kept", ampBeginning, 0, 0.501},
    };
    const float opener = 0.1f;
    const float sweeper = 0.2f;
    const float song = 0.4f;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ClearRules();
        AddRule(pitSweeper, pitMusic, c.Placement, 500);
        const std::int64_t origin = NextCase();
        Control().SetMaxHistoryCount(c.History);
        Ref<TControlTestItem> first = Typed(u"Opener"_s, pitMusic, 1.2, opener, 1.0);
        Ref<TControlTestItem> over = Typed(u"Sweeper"_s, pitSweeper, 1.0, sweeper);
        Ref<TControlTestItem> next = Typed(u"Song"_s, pitMusic, 5, song, 4.5);
        next->SetCuePosition(ptRamp1, 3.0);
        Control().SetAutomation(true);
        AddAll({first, over, next});
        EXPECT_NEAR(over->GetPadding(), c.Offset, 1e-9);
        Control().AutomationPlay();
        const std::int64_t start = kRate + 1;  // after the opener's start-next frame
        fFollow = {first, over};
        fCuts = {{origin + start, over}, {origin + start, next}};
        PlayUntil(origin + start + kBlock);
        // Any edit runs the mix again while the song plays (here after the history went).
        Add(Typed(u"Later"_s, pitMusic, 1, 0.05f));
        PlayUntil(origin + 5 * kRate);

        EXPECT_EQ(ChangeAfter(0, opener), start) << "the song (and the padded sweeper) start at the handover";
        EXPECT_NEAR(At(start), opener + song, 1e-4f) << "the song at full level under the opener's end";
        const std::int64_t in = start + std::llround(c.Offset * kRate);
        const std::int64_t sweeperIn = ChangeAfter(std::llround(1.25 * kRate), song);
        EXPECT_NEAR(double(sweeperIn), double(in), 2.0) << "the sweeper sounds after its padding";
        EXPECT_NEAR(LevelAt(in + kRate / 2), sweeper + song * Gain(-6), 1e-3f) << "the song ducked under the sweeper";
        EXPECT_NEAR(LevelAt(in + kRate + kRate / 4), song, 1e-3f) << "back to full level after it";
        EXPECT_EQ(IndexOf(over) < 0 || State(over) == pisPlayed, true) << "played once, never loaded in a player";
        EXPECT_EQ(State(next), pisPlaying);
    }
}

// ---------------------------------------------------------------------------------------------
// Linked items in assist mode

// A linked song hands over at its start-next point in its own player: the padded linked item
// after it sounds after its padding, the slave after that starts at once, the song's tail goes
// on. Neither was ever loaded ahead in a player.
TEST_F(TransitionTest, ALinkedItemContinuesInItsPlayerWithThePaddedItemAfterItsPadding)
{
    Make();
    Ref<TControlTestItem> lead = fBed.Item(u"Lead"_s, 2, 0.1f, 1.0);
    Ref<TControlTestItem> padded = fBed.Item(u"Padded"_s, 1, 0.2f);
    Ref<TControlTestItem> slave = fBed.Item(u"Slave"_s, 3, 0.4f);
    lead->SetOptions(lead->GetOptions().Include(pioLinked));
    padded->SetOptions(padded->GetOptions().Include(pioLinked));
    padded->SetPadding(0.5);
    AddAll({lead, padded, slave});
    ASSERT_TRUE(WaitPlayer(0, psLoaded, lead.get()));
    for (const auto& item : {padded, slave}) {
        EXPECT_TRUE(Control().GetMetadata(IndexOf(item))->GetStatusFlags().Contains(pisfLinkSlave));
        EXPECT_LT(Control().GetPlayerOfItem(item.get()), 0) << "a slave is never loaded ahead";
    }
    Control().AssistNext();
    ASSERT_EQ(State(lead), pisPlaying);
    fFollow = {lead, slave};
    fCuts = {{kRate + 1, slave}};
    PlayUntil(3 * kRate);

    EXPECT_EQ(ChangeAfter(0, 0.1f), kRate + 1) << "the slave comes in after the lead's start-next frame";
    EXPECT_NEAR(LevelAt(std::llround(1.25 * kRate)), 0.1f + 0.4f, 1e-3f) << "lead's tail and slave";
    EXPECT_NEAR(double(ChangeAfter(std::llround(1.25 * kRate), 0.5f)), double(kRate + 1 + kRate / 2), 2.0)
        << "the padded item half a second after the handover";
    EXPECT_NEAR(LevelAt(std::llround(1.75 * kRate)), 0.1f + 0.2f + 0.4f, 1e-3f);
    EXPECT_NEAR(LevelAt(std::llround(2.75 * kRate)), 0.4f, 1e-3f) << "the lead and the padded item have ended";
    EXPECT_EQ(Control().GetPlayerOfItem(slave.get()), 0) << "in the lead's player";
    EXPECT_EQ(State(slave), pisPlaying);
    EXPECT_EQ(State(padded), pisPlayed);
    EXPECT_EQ(State(lead), pisPlayed);
}

// Started by hand, an item takes the padded linked item above it along.
TEST_F(TransitionTest, AnItemStartedByHandTakesThePaddedItemAboveItAlong)
{
    Make();
    Ref<TControlTestItem> padded = fBed.Item(u"Padded"_s, 1, 0.2f);
    Ref<TControlTestItem> song = fBed.Item(u"Song"_s, 3, 0.4f);
    padded->SetOptions(padded->GetOptions().Include(pioLinked));
    padded->SetPadding(0.25);
    AddAll({padded, song});
    ASSERT_TRUE(WaitPlayer(0, psLoaded, song.get())) << "the padded slave is passed over";
    Player(0).Start();
    ASSERT_EQ(State(song), pisPlaying);
    EXPECT_EQ(State(padded), pisPlayed);
    PlayUntil(2 * kRate);
    EXPECT_NEAR(At(0), 0.4f, 1e-4f);
    EXPECT_NEAR(double(ChangeAfter(0, 0.4f)), double(kRate / 4), 2.0) << "after its padding";
    EXPECT_NEAR(LevelAt(kRate / 2), 0.6f, 1e-3f);
    EXPECT_NEAR(LevelAt(std::llround(1.5 * kRate)), 0.4f, 1e-3f);
}

// ---------------------------------------------------------------------------------------------
// Automatic hook containers

TEST_F(ControlTest, AnAutomaticHookContainerTakesTheMusicAfterItOrAfterItsMarker)
{
    struct TCase {
        const char* Name;
        bool Marker;
        std::vector<QString> Expected;
    };
    const TCase cases[] = {
        {"without a marker", false, {u"M0"_s, u"M1"_s}},
        {"after the marker", true, {u"M1"_s, u"M2"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fControl.reset();
        Make();
        Ref<TAutoHookContainerPlaylistItem> hook = Create<TAutoHookContainerPlaylistItem>(fBed.Bed.instance());
        hook->SetCount(2);
        auto music = [&](const QString& iTitle) {
            Ref<TControlTestItem> item = fBed.Item(iTitle, 1, 0.1f);
            item->SetItemType(pitMusic);
            return item;
        };
        Ref<TControlTestItem> voice = fBed.Item(u"Voice"_s, 1, 0.1f);
        voice->SetItemType(pitVoice);
        Ref<TControlTestItem> played = music(u"Played"_s);
        {
            TUpdateScope update(Control());
            Control().Add(hook.get());
            Add(music(u"M0"_s));
            if (c.Marker)
                Control().Add(Create<TAutoHookContainerMarkerPlaylistItem>(fBed.Bed.instance()).get());
            Add(voice);
            Add(played);
            Control().GetMetadata(IndexOf(played))->SetState(pisPlayed);
            Add(music(u"M1"_s));
            Add(music(u"M2"_s));
            Add(music(u"M3"_s));
        }
        std::vector<QString> titles;
        {
            Ref<IPlaylist> inner = hook->GetPlaylist();
            TReadScope read(*inner);
            for (int i = 0; i < inner->GetCount(); ++i)
                titles.push_back(inner->GetItem(i)->GetTitle());
        }
        EXPECT_EQ(titles, c.Expected) << "music only, unplayed, up to its count";
    }
}

// ---------------------------------------------------------------------------------------------
// Embedded playlists

TEST_F(ControlTest, AnEmbeddedPlaylistIsUnpackedInItsPlaceWithATraceWhenAsked)
{
    for (const bool trace : {false, true}) {
        SCOPED_TRACE(trace ? "with a trace" : "without a trace");
        fControl.reset();
        Make();
        TPlaybackControlOptions options = Control().GetOptions();
        options.Include(plcoAutoUnpackEmbeddedPlaylists).Set(plcoUnpackEmbeddedPlaylistsDummy, trace);
        Control().SetOptions(options);
        auto dummy = [&](const QString& iTitle) {
            Ref<TDummyPlaylistItem> item = Create<TDummyPlaylistItem>(fBed.Bed.instance());
            item->SetTitle(iTitle);
            return item;
        };
        Ref<TEmbeddedPlaylistPlaylistItem> embedded = Create<TEmbeddedPlaylistPlaylistItem>(fBed.Bed.instance());
        embedded->SetTitle(u"Block"_s);
        embedded->SetDatabaseID(u"42"_s);
        {
            Ref<IPlaylist> inner = embedded->GetPlaylist();
            TUpdateScope update(*inner);
            for (int k = 0; k < 4; ++k)
                inner->Add(dummy(u"E%1"_s.arg(k)).get());
        }
        QString uniqueID;
        {
            TUpdateScope update(Control());
            Control().Add(dummy(u"Before"_s).get());
            Control().Add(embedded.get());
            Control().Add(dummy(u"After"_s).get());
            uniqueID = Control().GetMetadata(1)->GetUniqueID();
        }
        ASSERT_FALSE(uniqueID.isEmpty());
        std::vector<QString> titles;
        for (int i = 0; i < Control().GetCount(); ++i)
            titles.push_back(Control().GetItem(i)->GetTitle());
        std::vector<QString> expected {u"Before"_s, u"E0"_s, u"E1"_s, u"E2"_s, u"E3"_s, u"After"_s};
        if (trace)
            expected.insert(expected.begin() + 1, u"Block"_s);
        EXPECT_EQ(titles, expected);
        EXPECT_EQ(Control().IndexOf(embedded.get()), -1);
        if (trace) {
            Ref<IPlaylistItem> mark = Control().GetItem(1);
            EXPECT_TRUE(dynamic_cast<IDummyPlaylistItem*>(mark.get()));
            EXPECT_EQ(mark->GetDatabaseID(), u"0"_s) << "the trace refers to no database entry";
            EXPECT_EQ(Control().GetMetadata(1)->GetUniqueID(), uniqueID) << "it keeps the embedded item's metadata";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Non-playable items in the now-playing log

TEST_F(TransitionTest, ANonPlayableItemGetsANowPlayingEntryOnlyWhenTheOptionAsks)
{
    auto* logger = dynamic_cast<ILogger*>(fBed.Bed.instance()->GetLogger());
    ASSERT_NE(logger, nullptr);
    testsupport::TMessageRecorder log(fBed.Bed.instance(), u"TTransitionLogObserver"_s);
    logger->AddObserver(log.Handle());
    struct TCase {
        const char* Name;
        bool Automation;
        bool LogNonPlayables;
    };
    const TCase cases[] = {
        {"automation, logged", true, true},
        {"automation, not logged", true, false},
        {"assist, logged", false, true},
        {"assist, not logged", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        NextCase();
        TPlaybackControlOptions options = Control().GetOptions();
        options.Set(plcoLogNonPlayables, c.LogNonPlayables);
        options.Include(plcoCleanUpNonPlayables);
        Control().SetOptions(options);
        Ref<TDummyPlaylistItem> note = Create<TDummyPlaylistItem>(fBed.Bed.instance());
        const QString title = u"Note %1"_s.arg(QString::fromUtf8(c.Name));
        note->SetTitle(title);
        Ref<TControlTestItem> song = fBed.Item(u"Song"_s, 0.5, 0.1f);
        Control().SetAutomation(c.Automation);
        {
            TUpdateScope update(Control());
            Control().Add(note.get());
            Add(song);
        }
        if (c.Automation)
            Control().AutomationPlay();
        ASSERT_TRUE(WaitUntil([&] { return StateOf(Control(), Control().IndexOf(note.get())) == pisPlayed; }));
        if (!c.Automation) {
            ASSERT_TRUE(WaitPlayer(0, psLoaded, song.get()));
            Player(0).Start();
        }
        // The song's start follows the note's entry, if any: once it is logged, so is the note.
        ASSERT_TRUE(WaitUntil([&] {
            for (const TMessageRec& message : log.Of(MSG_ITEM_START))
                if (Ref<IPlaylistItem> item = message.Data.value(0).value<Ref<IPlaylistItem>>();
                    item && item.get() == static_cast<IPlaylistItem*>(song.get()))
                    return true;
            return false;
        }));
        auto entries = [&] {
            int count = 0;
            for (const TMessageRec& message : log.Of(MSG_ITEM_START))
                if (Ref<IPlaylistItem> item = message.Data.value(0).value<Ref<IPlaylistItem>>();
                    item && item->GetTitle() == title)
                    ++count;
            return count;
        };
        if (c.LogNonPlayables)
            EXPECT_TRUE(WaitUntil([&] { return entries() == 1; })) << entries() << " entries";
        else
            EXPECT_EQ(entries(), 0);
    }
    fControl.reset();
    logger->RemoveObserver(log.Handle());
}

}  // namespace
