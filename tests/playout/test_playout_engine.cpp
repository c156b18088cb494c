// The playout engine and module on a real instance with the offline audio engine: how many
// playback controls the configuration gives, the players' routing nodes, the players on air in
// the order they started, announced events run under their conditions, and where the event
// list comes from and goes to.
#include "classes/json/document_tree.h"
#include "classes/texts/time_text.h"
#include "playout/events/event_list.h"
#include "playout_engine_bed.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "../log_texts.h"
#include "recording_action.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

// With {2, 3} the text is PlaylistCount=2, then a [Playlist0] section with PlayerCount=2 and a
// [Playlist1] section with PlayerCount=3. Sections are numbered from 0, and an empty vector gives
// a count of 0 with no sections.
QByteArray PlaylistsIni(const std::vector<int>& iPlayers)
{
    QByteArray ini = "[General]\nPlaylistCount=" + QByteArray::number(int(iPlayers.size())) + "\n";
    for (std::size_t p = 0; p < iPlayers.size(); ++p)
        ini += "[Playlist" + QByteArray::number(int(p)) + "]\nPlayerCount=" + QByteArray::number(iPlayers[p]) + "\n";
    return ini;
}

// Returns true when the file opened and took the whole text; a failed open or a short write gives
// false. The local QFile closes on return, so the bytes are on file before the caller starts the
// engine that reads them.
bool WriteFile(const QString& iPath, const QByteArray& iText)
{
    QFile file(iPath);
    return file.open(QIODevice::WriteOnly) && file.write(iText) == iText.size();
}

}  // namespace

TEST(PlayoutEngine, MakesOnePlaybackControlPerConfiguredPlaylistUpToThirtyTwo)
{
    // Without a configured count there is one playlist. A configured 0 is kept as 0 and does not
    // fall back to that default, and 40 is cut down to 32.
    struct TCase {
        const char* Ini;
        int Count;
    } cases[] = {
        {"", 1},
        {"[General]\nPlaylistCount=0\n", 0},
        {"[General]\nPlaylistCount=2\n", 2},
        {"[General]\nPlaylistCount=40\n", 32},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ini);
        TEngineBed bed(c.Ini);
        EXPECT_EQ(bed.Module->GetEngine(), nullptr) << "no engine before playout starts";
        Ref<IPlayoutEngine> engine = bed.Start();
        ASSERT_TRUE(engine);
        ASSERT_EQ(engine->GetPlaybackControlCount(), c.Count);
        for (int i = 0; i < c.Count; ++i)
            EXPECT_EQ(engine->GetPlaybackControl(i)->GetIndex(), i);
        // Valid indexes run from 0 to Count - 1, so in the case with no playlists even index 0 has
        // to throw.
        EXPECT_THROW(engine->GetPlaybackControl(c.Count), EArgumentOutOfRangeException);
        EXPECT_THROW(engine->GetPlaybackControl(-1), EArgumentOutOfRangeException);
        // The test still holds its own reference to the engine here, so a null result from the
        // module means that the module let go of it, not that the object is gone.
        bed.Module->FinalizePlayout();
        EXPECT_EQ(bed.Module->GetEngine(), nullptr);
    }
}

TEST(PlayoutEngine, DeclaresEachPlayersPlaybackAndPreListenNodes)
{
    TEngineBed bed(PlaylistsIni({2, 3}));
    // Reads the routing afresh on each call, because the test compares the nodes both before and
    // after the update. Rows keep the order of GetNodes, so a changed order fails the comparison
    // as well.
    const auto playerNodes = [&] {
        QStringList rows;
        // The anchors at both ends matter: a longer node ID that merely begins with a player's ID,
        // as an item-type node's may, must not end up among the rows.
        static const QRegularExpression ownNode(u"^Player\\d+_\\d+(_PFL)?$"_s);
        for (const TAudioRoutingNode& node : bed.instance()->GetPlaybackRouting()->GetNodes())
            if (ownNode.match(node.NodeID).hasMatch())
                rows << u"%1 < %2 : %3"_s.arg(node.NodeID, node.DefaultNodeID, node.ReadablePath);
        return rows;
    };
    // IDs count from 0 and readable paths from 1, so Player1_2 is "Playlist 2\Player 3". Playback
    // nodes fall back to Default and the _PFL nodes to DefaultPFL.
    const QStringList expected {
        u"Player0_0 < Default : Playlist 1\\Player 1\\Playback"_s,
        u"Player0_0_PFL < DefaultPFL : Playlist 1\\Player 1\\PFL"_s,
        u"Player0_1 < Default : Playlist 1\\Player 2\\Playback"_s,
        u"Player0_1_PFL < DefaultPFL : Playlist 1\\Player 2\\PFL"_s,
        u"Player1_0 < Default : Playlist 2\\Player 1\\Playback"_s,
        u"Player1_0_PFL < DefaultPFL : Playlist 2\\Player 1\\PFL"_s,
        u"Player1_1 < Default : Playlist 2\\Player 2\\Playback"_s,
        u"Player1_1_PFL < DefaultPFL : Playlist 2\\Player 2\\PFL"_s,
        u"Player1_2 < Default : Playlist 2\\Player 3\\Playback"_s,
        u"Player1_2_PFL < DefaultPFL : Playlist 2\\Player 3\\PFL"_s,
    };
    EXPECT_EQ(playerNodes(), expected);

    // A new configuration replaces the players' nodes (also their item-type nodes) rather than
    // adding to them, and keeps the assignment of the nodes that stay.
    TPlayoutConfig smaller;
    smaller.PlaybackControlCount = 1;
    // One playlist with one player leaves Player0_0 and Player0_0_PFL, which are the first two of
    // the ten expected rows.
    smaller.PlayerCount[0] = 1;
    bed.Module->UpdateAudioRoutingNodes(smaller);
    EXPECT_EQ(playerNodes(), expected.mid(0, 2));
    // Goes over the unfiltered nodes by prefix, since the pattern in playerNodes would hide a
    // leftover node with a longer ID.
    for (const TAudioRoutingNode& node : bed.instance()->GetPlaybackRouting()->GetNodes())
        EXPECT_FALSE(node.NodeID.startsWith(u"Player1_"_s)) << node.NodeID.toStdString();
    // Player0_0 is in both configurations, so after the update it must still lead to a device, and
    // to the same one.
    Ref<IPlaybackDevice> air = bed.instance()->GetPlaybackRouting()->GetPlaybackDevice(u"Player0_0"_s);
    ASSERT_TRUE(air);
    EXPECT_EQ(air->GetID(), u"TEST:AIR"_s);
}

TEST(PlayoutEngine, ListsThePlayersOnAirMostRecentlyStartedFirst)
{
    TEngineBed bed(PlaylistsIni({2}));
    Ref<IPlayoutEngine> engine = bed.Start();
    Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
    Ref<TControlTestItem> first = bed.control().Item(u"First"_s, 30, 0.1f);
    Ref<TControlTestItem> second = bed.control().Item(u"Second"_s, 30, 0.1f);
    control->Add(first.get());
    control->Add(second.get());
    // Held as Ref<IPlayerControl> so that the expected lists below can be compared directly with
    // what GetActivePlayers returns.
    Ref<IPlayerControl> player0(control->GetPlayer(0).get());
    Ref<IPlayerControl> player1(control->GetPlayer(1).get());
    // Assist mode: the players load the first two items.
    ASSERT_TRUE(WaitUntil([&] { return player0->GetState() == psLoaded && player1->GetState() == psLoaded; },
                          std::chrono::seconds(30)));
    using TPlayers = std::vector<Ref<IPlayerControl>>;
    // Polls for up to 30 seconds, since a player's change of state need not show in the list as
    // soon as the call returns. Whole vectors are compared, so the order counts: {player0,
    // player1} would not pass for {player1, player0}.
    const auto activeBecomes = [&](const TPlayers& iExpected) {
        return WaitUntil([&] { return engine->GetActivePlayers() == iExpected; }, std::chrono::seconds(30));
    };
    EXPECT_TRUE(engine->GetActivePlayers().empty());
    player0->Start();
    EXPECT_TRUE(activeBecomes({player0}));
    bed.control().Pull(4800);
    player1->Start();
    EXPECT_TRUE(activeBecomes({player1, player0}));
    player1->Stop();
    EXPECT_TRUE(activeBecomes({player0}));
    // A paused player leaves the list just as a stopped one does, although it has not been
    // stopped.
    player0->Pause();
    EXPECT_TRUE(activeBecomes({}));
}

TEST(PlayoutEngine, RunsAnAnnouncedEventWhenItsModeAndAirStateFit)
{
    // Fixes the zone so that hour 12 of the patterns means the clock's noon on whatever machine
    // the test runs. Being declared before the bed, it is also destroyed after it.
    TEventTimeZoneOverride zone(QTimeZone::utc());
    TEngineBed bed(PlaylistsIni({2, 2}));
    // The recorded runs are static and outlive a test, so those of an earlier one have to go
    // first.
    TRecordedRuns::Clear();
    Ref<IPlayoutEngine> engine = bed.Start();
    auto* list = dynamic_cast<TEventList*>(engine->GetEventList().get());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetCount(), 0);
    Ref<IPlaybackControl> second = engine->GetPlaybackControl(1);

    // The clock starts at noon; each case's event is due a minute later than the last, and a
    // marker event that always runs follows it within the minute: once the marker has run, the
    // engine has handled the case's announcement too (one queue, in order), and the background
    // run of the case's actions, if any, has begun. Each event's actions, in the program's
    // action list, are one action recording its runs under the event's name.
    struct TCase {
        const char* Name;
        bool RunInAutomation, RunInAssist, RunOffAir;
        int Playlist;
        bool Automation;
        // None is written as -2 because -1 is a real outcome: an event of no playlist runs with -1
        // as its default playlist.
        int Expected;  // the default playlist of the run; -2: none
    } cases[] = {
        {"automation event, playlist in assist", true, false, true, 1, false, -2},
        {"assist event, playlist in assist", false, true, true, 1, false, 1},
        {"automation event, playlist in automation", true, false, true, 1, true, 1},
        {"assist event, playlist in automation", false, true, true, 1, true, -2},
        {"event of no playlist", true, false, true, -1, false, -1},
        {"on-air-only event while off air", true, true, false, 0, false, -2},
    };
    // Seconds after noon; the events are made a whole half minute before they are due.
    const auto advanceTo = [&](int iSeconds) {
        // The target is counted from the start of the clock and the frames already passed are
        // taken off, so repeated calls do not add up. After advanceTo(60), advanceTo(90) moves on
        // by 30 seconds' worth of frames.
        bed.control().Clock.Advance(std::int64_t(kRate) * iSeconds - bed.control().Clock.Frames());
    };
    int minute = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Counted up before use, so the first case is due at 12:01:00 and the sixth at 12:06:00.
        ++minute;
        second->SetAutomation(c.Automation);
        Ref<TEventListItem> event = Create<TEventListItem>(bed.instance());
        Ref<TEventListItem> marker = Create<TEventListItem>(bed.instance());
        for (TEventListItem* e : {event.get(), marker.get()}) {
            e->SetHour(u"12"_s);
            e->SetMinute(QString::number(minute));
        }
        event->SetDescription(QString::fromUtf8(c.Name));
        event->SetRunInAutomation(c.RunInAutomation);
        event->SetRunInAssist(c.RunInAssist);
        event->SetRunOffAir(c.RunOffAir);
        event->SetPlaylist(c.Playlist);
        marker->SetSecond(u"30"_s);
        // Belonging to no playlist, the marker cannot be held back by the mode that the case has
        // set.
        marker->SetRunInAssist(true);
        marker->SetPlaylist(-1);
        const QString markerName = u"marker %1"_s.arg(minute);
        AddRecordingAction(bed.instance(), event->GetActions().get(), event->GetDescription());
        AddRecordingAction(bed.instance(), marker->GetActions().get(), markerName);
        // Events of earlier cases stay in the list. They do not disturb the later ones, as their
        // pattern next matches at the same minute of the following day.
        list->Add(event.get());
        list->Add(marker.get());
        advanceTo(minute * 60);
        // The list returns the event even in the cases where nothing may run: it goes by time
        // alone, and the run conditions are looked at when the engine handles the announcement.
        EXPECT_EQ(list->ExecuteDue().get(), static_cast<IEventListItem*>(event.get()));
        advanceTo(minute * 60 + 30);
        EXPECT_EQ(list->ExecuteDue().get(), static_cast<IEventListItem*>(marker.get()));
        ASSERT_TRUE(WaitUntil([&] { return !TRecordedRuns::Of(markerName).empty(); }, std::chrono::seconds(30)));
        // Has to come after the wait for the marker. Before that the case's run may not have
        // started, and there would be nothing to wait for, so an empty result would prove nothing.
        ASSERT_TRUE(WaitForBackgroundActionRuns(std::chrono::seconds(30)));
        const std::vector<int> runs = TRecordedRuns::Of(event->GetDescription());
        EXPECT_EQ(runs, c.Expected == -2 ? std::vector<int> {} : std::vector<int> {c.Expected});
        // The list of texts is searched for a whole entry, so an event held back by its conditions
        // must not leave this line in the log either.
        EXPECT_EQ(SystemLogTexts(bed.instance(), SendalonTypes::lcInfo)
                      .contains(u"Executing event "_s + event->GetDescription()),
                  c.Expected != -2);
        second->SetAutomation(false);
    }
}

TEST(PlayoutEngine, TakesItsEventsFromTheFirstFileThereIsAndSavesThemToTheConfiguration)
{
    struct TCase {
        const char* Name;
        QByteArray Events;  // config/events.qve; empty: none
        QString Loaded;  // the description of the list's first event; empty: an empty list
        bool Error;
    } cases[] = {
        {"no events.qve: standard0.qve of the root", {}, u"Standard"_s, false},
        {"events.qve", "<EventList><Event><Description>Own</Description></Event></EventList>", u"Own"_s, false},
        {"a damaged events.qve ends the search", "<EventList><Event>", QString(), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEngineBed bed;
        const QString root = bed.instance()->GetRootFolder();
        const QString events = QDir(bed.instance()->GetConfigFolder()).filePath(u"events.qve"_s);
        // Written in each case, so the damaged events.qve has a good file behind it that the
        // engine could have turned to; the empty list shows that it did not.
        ASSERT_TRUE(WriteFile(QDir(root).filePath(u"standard0.qve"_s),
                              "<EventList><Event><Description>Standard</Description></Event></EventList>"));
        if (!c.Events.isEmpty()) {
            ASSERT_TRUE(WriteFile(events, c.Events));
        }
        // The files have to be in place by now, because the started engine already has its list
        // loaded.
        Ref<IPlayoutEngine> engine = bed.Start();
        Ref<IEventList> list = engine->GetEventList();
        EXPECT_EQ(list->GetCount() ? list->GetItem(0)->GetDescription() : QString(), c.Loaded);
        // The entries are joined and searched for a part, as the logged message may carry the
        // reason after this text.
        EXPECT_EQ(
            SystemLogTexts(bed.instance(), SendalonTypes::lcError).join(u'\n').contains(u"Error loading event list"_s),
            c.Error);
        // The list is empty after the error, and GetItem(0) below would throw.
        if (c.Error)
            continue;
        list->GetItem(0)->SetDescription(u"Saved"_s);
        // In the first case the list came from standard0.qve and events.qve did not exist; saving
        // creates it in the configuration folder.
        engine->SaveEventList();
        QFile saved(events);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_TRUE(saved.readAll().contains("<Description>Saved</Description>"));
    }
}
