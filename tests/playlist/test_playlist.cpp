// The playlist with real items: the change pipeline (one item edit re-times the list and posts
// one change), unique IDs (their form, distinct across threads) and loading, the timing of cueable items and streams, skipping to a
// clock time past items without a start, and balancing that moves items and always stops.
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/item/playable_playlist_item.h"
#include "playlist/playlist/playlist.h"

#include "classes/threads/message_bus.h"
#include "classes/xml/sxml.h"

#include "../classes/test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QUuid>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace SendalonTypes;

namespace {

TDateTime Date(int iYear, int iMonth, int iDay)
{
    return double(station_clock_detail::DaysFromCivil(iYear, unsigned(iMonth), unsigned(iDay)) -
                  station_clock_detail::DaysFromCivil(1899, 12, 30));
}
TDateTime Clock(int iHour, int iMinute, int iSecond = 0) { return (iHour * 3600.0 + iMinute * 60 + iSecond) / 86400.0; }
const TDateTime Today = Date(2026, 5, 4);

// Seconds since midnight of Today, rounded; -1 for none.
long long SecondsOfDay(TDateTime iValue) { return iValue == -1 ? -1 : std::llround((iValue - Today) * 86400.0); }
long long At(int iHour, int iMinute, int iSecond = 0) { return iHour * 3600LL + iMinute * 60 + iSecond; }

class TTestCueItem : public TCueablePlaylistItem {
    SENDALON_CLASS(TTestCueItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TestCue").Description("Test cue"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    ~TTestCueItem() override = default;
};

// Plays, but how long is not known (a stream or a live feed).
class TTestStreamItem : public TPlayablePlaylistItem {
    SENDALON_CLASS(TTestStreamItem, TPlayablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TestStream").Description("Test stream"); }
    using TPlayablePlaylistItem::TPlayablePlaylistItem;

protected:
    ~TTestStreamItem() override = default;
};

class TPlaylistInstance final : public TInterfacedObject,
                                public IInstanceData,
                                public IInstanceFactoryClasses,
                                public IInstanceFadeSettings {
public:
    explicit TPlaylistInstance(IMessageDispatcher* iDispatcher) { fInner->SetMessageDispatcher(iDispatcher); }

    IMessageDispatcher* GetMessageDispatcher() override { return fInner->GetMessageDispatcher(); }
    ISystemLog* GetSystemLog() override { return fInner->GetSystemLog(); }
    IConfiguration* GetConfig() override { return fInner->GetConfig(); }
    bool HasOption(TGlobalOption iOption) override { return fInner->HasOption(iOption); }
    QList<Ref<IFactoryClass>> GetClasses(const QUuid& iGUID) override
    {
        if (iGUID == IID_IPlaylistItem)
            return {CreateAdapter(TTestCueItem::ClassInfo()), CreateAdapter(TTestStreamItem::ClassInfo())};
        return {};
    }
    double GetDefaultFadeDuration() override { return 0; }
    TTestSystemLog& Log() { return fInner->Log(); }

private:
    Ref<TTestInstance> fInner{new TTestInstance()};
};

// A playlist whose owner takes one item out of timing on every other pass, as a playback
// control might when its players change state between passes.
class TFlickeringPlaylist : public TPlaylist {
    SENDALON_CLASS(TFlickeringPlaylist, TPlaylist)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("FlickeringPlaylist"); }
    using TPlaylist::TPlaylist;
    IPlaylistItem* Flicker = nullptr;
    int Passes = 0;

protected:
    ~TFlickeringPlaylist() override = default;
    void DoCalculateTiming(TDateTime iBaseTime) override
    {
        ++Passes;
        TPlaylist::DoCalculateTiming(iBaseTime);
    }
    bool IsExcludedFromTiming(IPlaylistItem* iItem) override { return iItem == Flicker && Passes % 2 == 0; }
};

class PlaylistTest : public ::testing::Test {
protected:
    Ref<TTestCueItem> Cue(double iDuration, const char* iTitle = "")
    {
        Ref<TTestCueItem> item = Create<TTestCueItem>(fInstance.get());
        TUpdateScope update(*item);
        item->SetDuration(iDuration);
        item->SetTitle(QString::fromUtf8(iTitle));
        return item;
    }
    Ref<TTestCueItem> Fixed(TTiming iTiming, TDateTime iTime, double iDuration, const char* iTitle = "")
    {
        Ref<TTestCueItem> item = Cue(iDuration, iTitle);
        TUpdateScope update(*item);
        item->SetTiming(iTiming);
        item->SetFixTime(iTime);
        return item;
    }
    Ref<TTestStreamItem> Stream()
    {
        Ref<TTestStreamItem> item = Create<TTestStreamItem>(fInstance.get());
        item->SetTitle(QStringLiteral("stream"));
        return item;
    }
    template <class TList = TPlaylist>
    Ref<TList> NewPlaylist(std::initializer_list<IPlaylistItem*> iItems, TDateTime iBaseTime)
    {
        Ref<TList> playlist = Create<TList>(fInstance.get(), true);
        TUpdateScope update(*playlist);
        playlist->SetBaseTime(iBaseTime);
        for (IPlaylistItem* item : iItems)
            playlist->Add(item);
        return playlist;
    }
    static long long Start(IPlaylist& iPlaylist, int iIndex) { return SecondsOfDay(iPlaylist.GetStartTime(iIndex, sttCalculated)); }
    static QString Titles(IPlaylist& iPlaylist)
    {
        QStringList titles;
        for (int i = 0; i < iPlaylist.GetCount(); ++i)
            titles << iPlaylist.GetItem(i)->GetTitle();
        return titles.join(QLatin1Char(','));
    }

    std::atomic<double> fNow{Today + Clock(11, 0)};
    TStationClockOverride fClock{[this] { return fNow.load(); }};
    TMessageDispatcher fDispatcher;
    Ref<TPlaylistInstance> fInstance{new TPlaylistInstance(&fDispatcher)};
};

}  // namespace

TEST_F(PlaylistTest, AnItemEditRetimesTheListAndPostsOneChange)
{
    Ref<TTestCueItem> first = Cue(180);
    Ref<TTestCueItem> second = Cue(200);
    Ref<TTestCueItem> third = Cue(60);
    Ref<TPlaylist> playlist = NewPlaylist({first.get(), second.get(), third.get()}, Clock(12, 0));
    EXPECT_EQ(Start(*playlist, 2), At(12, 6, 20));
    // The owner changes of the items reach the list's queue after they were added: let them
    // through before counting.
    first->SetDuration(181);
    ASSERT_TRUE(WaitUntil([&] { return Start(*playlist, 2) == At(12, 6, 21); }));

    std::mutex mutex;
    std::vector<std::uint32_t> changes;
    playlist->SetOnSyncChange([&](TUpdateObject*, TObjectID, TMessageType iType, std::uint32_t iChanges) {
        std::lock_guard lock(mutex);
        if (iType == MSG_PLAYLIST_CHANGE)
            changes.push_back(iChanges);
    });
    const auto changeCount = [&] {
        std::lock_guard lock(mutex);
        return changes.size();
    };

    first->SetDuration(240);
    ASSERT_TRUE(WaitUntil([&] { return Start(*playlist, 2) == At(12, 7, 20); }));
    EXPECT_EQ(Start(*playlist, 1), At(12, 4));
    EXPECT_DOUBLE_EQ(playlist->GetEffectiveDuration(), 500);
    // A second edit through the same queue: had the first posted more than once, it shows now.
    second->SetCuePosition(ptCueOut, 100);
    ASSERT_TRUE(WaitUntil([&] { return Start(*playlist, 2) == At(12, 5, 40); }));
    ASSERT_TRUE(WaitUntil([&] { return changeCount() >= 2; }));
    std::lock_guard lock(mutex);
    ASSERT_EQ(changes.size(), 2u);
    for (std::uint32_t c : changes)
        EXPECT_TRUE(c & TPlaylist::cdPLTiming);
}

// The pass re-reads only the items that reported a change: an edit must still reach it after
// the positions moved or one of them went away, and a deleted item's edit must not.
TEST_F(PlaylistTest, EditsReachTheTimingAfterMovesAndDeletes)
{
    Ref<TTestCueItem> a = Cue(60, "a");
    Ref<TTestCueItem> b = Cue(60, "b");
    Ref<TTestCueItem> c = Cue(60, "c");
    Ref<TTestCueItem> d = Cue(60, "d");
    Ref<TPlaylist> playlist = NewPlaylist({a.get(), b.get(), c.get(), d.get()}, Clock(12, 0));
    b->SetDuration(120);
    ASSERT_TRUE(WaitUntil([&] { return Start(*playlist, 2) == At(12, 3); }));

    playlist->Move(3, 0);
    ASSERT_EQ(Titles(*playlist), QStringLiteral("d,a,b,c"));
    a->SetDuration(30);
    ASSERT_TRUE(WaitUntil([&] { return Start(*playlist, 3) == At(12, 3, 30); }));
    EXPECT_EQ(Start(*playlist, 2), At(12, 1, 30));

    ASSERT_TRUE(playlist->Delete(2));
    c->SetDuration(90);
    ASSERT_TRUE(WaitUntil([&] { return SecondsOfDay(playlist->GetEndTime()) == At(12, 3); }));
    b->SetDuration(10);  // no longer in the list
    d->SetDuration(50);
    ASSERT_TRUE(WaitUntil([&] { return SecondsOfDay(playlist->GetEndTime()) == At(12, 2, 50); }));
    EXPECT_EQ(Start(*playlist, 1), At(12, 0, 50));
    EXPECT_EQ(Start(*playlist, 2), At(12, 1, 20));
    EXPECT_DOUBLE_EQ(playlist->GetEffectiveDuration(), 170);
}

TEST_F(PlaylistTest, TimesCueableItemsStreamsAndFixedItems)
{
    Ref<TTestCueItem> cut = Cue(200, "cut");
    cut->SetCuePosition(ptCueIn, 5);
    cut->SetCuePosition(ptStartNext, 180);  // plays 175 seconds
    Ref<TTestCueItem> anchored = Fixed(timHard, Clock(12, 10), 60, "anchored");
    anchored->SetCuePosition(ptAnchor, 5);
    Ref<TPlaylist> playlist =
        NewPlaylist({cut.get(), Cue(60).get(), Stream().get(), Cue(30).get(), anchored.get(), Cue(60).get()}, Clock(12, 0));

    EXPECT_EQ(Start(*playlist, 0), At(12, 0));
    EXPECT_EQ(Start(*playlist, 1), At(12, 2, 55));
    EXPECT_EQ(Start(*playlist, 2), At(12, 3, 55));
    EXPECT_EQ(Start(*playlist, 3), -1);  // after the stream nothing is known ...
    EXPECT_EQ(Start(*playlist, 4), At(12, 9, 55));  // ... until the fixed item, anchored at 12:10
    EXPECT_EQ(Start(*playlist, 5), At(12, 10, 55));
    EXPECT_TRUE(playlist->GetMetadata(3)->GetStatusFlags().Contains(pisfOverflow));
    EXPECT_EQ(playlist->GetNextFixedTimeItem().get(), static_cast<IPlaylistItem*>(anchored.get()));
    EXPECT_EQ(SecondsOfDay(playlist->GetEndTime()), At(12, 11, 55));
    EXPECT_EQ(playlist->GetRemainingCount(), 6);
    EXPECT_EQ(playlist->GetUnderrunCount(), 0);  // the stream's end is unknown: no gap to report
}

TEST_F(PlaylistTest, PositionsGetUniqueIDsAndALoadedPlayingItemIsNotPlaying)
{
    Ref<TPlaylist> playlist = NewPlaylist({Cue(10).get(), Cue(20).get()}, 0);
    const QRegularExpression guid(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    const QString id0 = playlist->GetMetadata(0)->GetUniqueID();
    EXPECT_TRUE(guid.match(id0).hasMatch()) << id0.toStdString();
    EXPECT_NE(playlist->GetMetadata(1)->GetUniqueID(), id0);
    EXPECT_EQ(playlist->IndexOfUniqueID(playlist->GetMetadata(1)->GetUniqueID()), 1);
    EXPECT_EQ(playlist->IndexOfUniqueID(QStringLiteral("{nothing}")), -1);

    Ref<TPlaylist> loaded = Create<TPlaylist>(fInstance.get(), true);
    loaded->LoadFromXML(CreateXMLDocFromXML(QStringLiteral(
                            "<Playlist Title=\"Morning\">"
                            "<PlaylistItem Class=\"TestCue\" ID=\"{SAME}\" State=\"Playing\"><Duration>10.000</Duration></PlaylistItem>"
                            "<PlaylistItem Class=\"TestCue\" ID=\"{SAME}\" State=\"Played\"><Duration>20.000</Duration></PlaylistItem>"
                            "<PlaylistItem Class=\"TestStream\"/>"
                            "</Playlist>"))
                            ->GetDocumentElement()
                            .get());
    ASSERT_EQ(loaded->GetCount(), 3);
    EXPECT_EQ(loaded->GetTitle(), QStringLiteral("Morning"));
    EXPECT_EQ(loaded->GetMetadata(0)->GetState(), pisNormal);
    EXPECT_EQ(loaded->GetMetadata(1)->GetState(), pisPlayed);
    EXPECT_EQ(loaded->GetMetadata(0)->GetUniqueID(), QStringLiteral("{SAME}"));
    EXPECT_TRUE(guid.match(loaded->GetMetadata(1)->GetUniqueID()).hasMatch());
    EXPECT_TRUE(guid.match(loaded->GetMetadata(2)->GetUniqueID()).hasMatch());
    EXPECT_EQ(loaded->GetHistoryCount(), 0);
    EXPECT_EQ(loaded->GetTotalHistoryCount(), 1);
}

// New positions' IDs: the GUID form with version 4 and the standard variant, never the same
// twice, whether drawn by one thread or by several at once, each findable by its ID; an ID
// taken by a position already in the list is replaced by a new one, not by that position's.
TEST_F(PlaylistTest, NewPositionIDsAreDistinctVersion4GUIDs)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 600;
    std::vector<Ref<TPlaylist>> playlists(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Ref<TPlaylist> playlist = Create<TPlaylist>(fInstance.get(), true);
            TUpdateScope update(*playlist);
            for (int i = 0; i < kPerThread; ++i)
                playlist->Add(Cue(1).get());
            playlists[t] = playlist;
        });
    for (std::thread& thread : threads)
        thread.join();

    const QRegularExpression guid(
        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}$"));
    QSet<QString> all;
    for (const Ref<TPlaylist>& playlist : playlists) {
        ASSERT_EQ(playlist->GetCount(), kPerThread);
        for (int i = 0; i < kPerThread; ++i) {
            const QString id = playlist->GetMetadata(i)->GetUniqueID();
            ASSERT_TRUE(guid.match(id).hasMatch()) << id.toStdString();
            // The text of the GUID it reads as, digit for digit.
            EXPECT_EQ(QUuid::fromString(id).toString(QUuid::WithBraces).toUpper(), id);
            all.insert(id);
            EXPECT_EQ(playlist->IndexOfUniqueID(id), i);
        }
    }
    EXPECT_EQ(all.size(), kThreads * kPerThread);

    // A position loaded with the ID of one already there gets a new ID; the first keeps its own.
    Ref<TPlaylist> playlist = playlists[0];
    const QString first = playlist->GetMetadata(0)->GetUniqueID();
    Ref<TPlaylistItemMetadata> metadata = Create<TPlaylistItemMetadata>(fInstance.get());
    metadata->SetUniqueID(first);
    playlist->AddWithMetadata(Cue(2).get(), metadata.get());
    const QString added = playlist->GetMetadata(kPerThread)->GetUniqueID();
    EXPECT_TRUE(guid.match(added).hasMatch()) << added.toStdString();
    EXPECT_FALSE(all.contains(added));
    EXPECT_EQ(playlist->GetMetadata(0)->GetUniqueID(), first);
    EXPECT_EQ(playlist->IndexOfUniqueID(first), 0);
    EXPECT_EQ(playlist->IndexOfUniqueID(added), kPerThread);
    // Saved and loaded again, every position keeps its ID.
    Ref<TPlaylist> loaded = Create<TPlaylist>(fInstance.get(), true);
    loaded->LoadFromXML(CreateXMLDocFromXML(playlist->GetXML(true))->GetDocumentElement().get());
    ASSERT_EQ(loaded->GetCount(), playlist->GetCount());
    for (int i = 0; i < loaded->GetCount(); ++i)
        ASSERT_EQ(loaded->GetMetadata(i)->GetUniqueID(), playlist->GetMetadata(i)->GetUniqueID()) << i;
}

TEST_F(PlaylistTest, SkipToTimePassesOverPositionsWithoutAStart)
{
    Ref<TTestCueItem> padded = Cue(30, "padded");
    padded->SetPadding(2);
    Ref<TPlaylist> playlist = NewPlaylist(
        {Cue(60, "A").get(), Cue(60, "B").get(), Stream().get(), Cue(60, "C").get(), padded.get()}, Clock(12, 0));
    ASSERT_EQ(Start(*playlist, 3), -1);
    ASSERT_EQ(Start(*playlist, 4), -1);

    // Before the first start: nothing changes.
    playlist->SkipToTime(Today + Clock(11, 59));
    EXPECT_EQ(Titles(*playlist), QStringLiteral("A,B,stream,C,padded"));

    // Into B: A goes, B starts 30 seconds in; the positions without a start below do not count.
    playlist->SkipToTime(Today + Clock(12, 1, 30));
    EXPECT_EQ(Titles(*playlist), QStringLiteral("B,stream,C,padded"));
    Ref<IPlaylistItem> b = playlist->GetItem(0);
    EXPECT_DOUBLE_EQ(b->GetCuePosition(ptCueIn), 30);
    EXPECT_EQ(Start(*playlist, 0), At(12, 0));  // re-timed from the base time

    // Without a base time the starts are offsets, not clock times: nothing to compare with.
    Ref<TPlaylist> untimed = NewPlaylist({Cue(60, "A").get(), Cue(60, "B").get()}, 0);
    untimed->SkipToTime(Today + Clock(12, 1, 30));
    EXPECT_EQ(Titles(*untimed), QStringLiteral("A,B"));
    EXPECT_DOUBLE_EQ(untimed->GetItem(0)->GetCuePosition(ptCueIn), 0);
}

TEST_F(PlaylistTest, BalanceFixTimesFillsGapsAndPushesOverflowsBehind)
{
    // A gap of 60 seconds before 12:00, an untimed item below the fixed one: it moves up.
    Ref<TPlaylist> playlist =
        NewPlaylist({Cue(60, "A").get(), Fixed(timHard, Clock(12, 0), 60, "F").get(), Cue(60, "B").get()}, Clock(11, 58));
    EXPECT_EQ(playlist->GetUnderrunCount(), 1);
    playlist->BalanceFixTimes();
    EXPECT_EQ(Titles(*playlist), QStringLiteral("A,B,F"));
    EXPECT_EQ(playlist->GetUnderrunCount(), 0);

    // An item that must not float blocks the move.
    Ref<TTestCueItem> anchor = Cue(10, "keep");
    anchor->SetOptions(TPlaylistItemOptions{pioPreventFloat});
    playlist = NewPlaylist({Cue(60, "A").get(), Fixed(timHard, Clock(12, 0), 60, "F").get(), anchor.get(), Cue(60, "B").get()},
                           Clock(11, 58));
    playlist->BalanceFixTimes();
    EXPECT_EQ(Titles(*playlist), QStringLiteral("A,F,keep,B"));

    // An item that cannot get on air before the fixed time, no regular item below: to the end.
    playlist = NewPlaylist({Cue(150, "A").get(), Cue(60, "late").get(), Fixed(timHard, Clock(12, 0), 60, "F").get()}, Clock(11, 58));
    EXPECT_TRUE(playlist->GetMetadata(1)->GetStatusFlags().Contains(pisfOverflow));
    playlist->BalanceFixTimes();
    EXPECT_EQ(Titles(*playlist), QStringLiteral("A,F,late"));
    EXPECT_FALSE(playlist->GetMetadata(2)->GetStatusFlags().Contains(pisfOverflow));
}

TEST_F(PlaylistTest, BalanceFixTimesStopsWhenTheListKeepsChanging)
{
    // Y decides: timed, X behind it overflows the fixed time and is pushed below; excluded, a gap
    // opens before the fixed time and the item below is pulled up again. Round and round.
    Ref<TTestCueItem> y = Cue(170, "Y");
    Ref<TFlickeringPlaylist> playlist = NewPlaylist<TFlickeringPlaylist>(
        {Cue(60, "A").get(), y.get(), Cue(60, "X").get(), Fixed(timHard, Clock(12, 0), 60, "F").get(), Cue(60, "W").get()},
        Clock(11, 57));
    playlist->Flicker = y.get();
    playlist->BalanceFixTimes();
    EXPECT_LE(playlist->Passes, 2 * 5 + 2 + 5);
    EXPECT_EQ(playlist->GetCount(), 5);
    EXPECT_EQ(fInstance->Log().Count(), 1);
}

TEST_F(PlaylistTest, TheTemporaryPlaylistIsNotTimed)
{
    Ref<TTemporaryPlaylist> playlist = NewPlaylist<TTemporaryPlaylist>({Cue(60).get(), Cue(60).get()}, Clock(12, 0));
    EXPECT_EQ(playlist->GetStartTime(1, sttCalculated), -1);
    EXPECT_EQ(playlist->GetCount(), 2);
}
