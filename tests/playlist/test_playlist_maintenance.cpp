// AutoMix, the error check and dynamic content over a playlist of real cueable items, with the
// ramp overlay rule made from its configuration section through the instance's factory.
#include "classes/config/config_values.h"
#include "classes/envelope/envelope.h"
#include "classes/persist/progress.h"
#include "classes/xml/strings.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/playlist/playlist.h"
#include "playlist/search/standard_attributes.h"
#include "playlist/tools/automix_rules.h"
#include "playlist/tools/instance_lists.h"

#include "../app/startup_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace SendalonTypes;

namespace {

class TMixItem : public TCueablePlaylistItem {
    SENDALON_CLASS(TMixItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TestMix").Description("Test mix"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

    // What the check found; set by the test, read without the item's lock like a file would be.
    std::function<QString()> Check;
    std::atomic<int> Refreshes{0};
    std::function<bool()> Refresh;

protected:
    ~TMixItem() override = default;
    QString DoErrorCheck() override { return Check ? Check() : QString(); }
    bool DoIsDynamicContent() override { return bool(Refresh); }

public:
    bool UpdateDynamicContent() override
    {
        ++Refreshes;
        return Refresh ? Refresh() : false;
    }
};

// Records the refreshed positions the playlist reports.
class TRecordingPlaylist : public TPlaylist {
    SENDALON_CLASS(TRecordingPlaylist, TPlaylist)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("RecordingPlaylist"); }
    using TPlaylist::TPlaylist;
    std::vector<int> Refreshed;

protected:
    ~TRecordingPlaylist() override = default;
    void DoDynamicContentChanged(int iIndex) override { Refreshed.push_back(iIndex); }
};

class PlaylistMaintenanceTest : public ::testing::Test {
protected:
    Ref<TMixItem> Item(TPlaylistItemType iType, double iDuration, double iRamp = 0, const char* iTitle = "")
    {
        Ref<TMixItem> item = Create<TMixItem>(fInstance.get());
        TUpdateScope update(*item);
        item->SetItemType(iType);
        item->SetDuration(iDuration);
        item->SetTitle(QString::fromUtf8(iTitle));
        if (iRamp > 0)
            item->SetCuePosition(ptRamp1, iRamp);
        return item;
    }
    template <class TList = TPlaylist>
    Ref<TList> List(std::initializer_list<IPlaylistItem*> iItems)
    {
        Ref<TList> playlist = Create<TList>(fInstance.get(), true);
        TUpdateScope update(*playlist);
        for (IPlaylistItem* item : iItems)
            playlist->Add(item);
        return playlist;
    }
    // A rule list as the instance loads it from configuration part "automix".
    Ref<IAutoMixRuleList> Rules(const QString& iSection)
    {
        Ref<TAutoMixRuleList> rules = Create<TAutoMixRuleList>(fInstance.get(), true);
        Ref<IConfigValuesList> config(new TConfigStringListList());
        Ref<IConfigValues> section(new TConfigStringList());
        section->SetText(iSection);
        config->Add(section.get());
        rules->SetConfig(config.get());
        return Ref<IAutoMixRuleList>(rules.get());
    }
    static std::vector<std::pair<double, double>> Points(IPlaylistItem* iItem)
    {
        std::vector<std::pair<double, double>> result;
        Ref<IEnvelope> envelope = iItem->GetVolumeEnvelope();
        for (int i = 0; i < envelope->GetCount(); ++i)
            result.emplace_back(std::round(envelope->GetPosition(i) * 1000) / 1000, envelope->GetValue(i));
        return result;
    }
    static bool HasError(IPlaylist& iPlaylist, int iIndex)
    {
        return iPlaylist.GetMetadata(iIndex)->GetStatusFlags().Contains(pisfError);
    }

    startuptest::TStartupInstance fInstance{startuptest::OfflineStartup()};
    const QString fSweeperOverMusic = QStringLiteral(
        "Type=RampOverlay\nItem1Types=Music,Sweeper\nItem2Types=Music\nDuckLevel=-6\nFadeDuration=200\nPlacement=End");
};

}  // namespace

// The rule comes from its section: a song ending into a song with a 12 s ramp starts the second
// 12 s before the first ends and ducks it until then; a short sweeper is placed to end at the ramp.
TEST_F(PlaylistMaintenanceTest, RampOverlaySetsTheMixOfEachPair)
{
    Ref<IAutoMixRuleList> rules = Rules(fSweeperOverMusic);
    ASSERT_EQ(rules->GetCount(), 1);
    EXPECT_EQ(rules->GetAutoMixRule(0)->GetCaption(), QStringLiteral("Ramp Overlay (Music, Sweeper -> Music)"));

    Ref<TMixItem> song = Item(pitMusic, 180);
    Ref<TMixItem> next = Item(pitMusic, 200, 12);
    Ref<TMixItem> sweeper = Item(pitSweeper, 5);
    Ref<TMixItem> last = Item(pitMusic, 150, 8);
    Ref<TMixItem> voice = Item(pitVoice, 30, 0, "no rule for a voice");
    Ref<TPlaylist> playlist = List({song.get(), next.get(), sweeper.get(), last.get(), voice.get()});
    playlist->AutoMixWithRules(rules.get());

    EXPECT_DOUBLE_EQ(song->GetCuePosition(ptStartNext), -12);
    EXPECT_DOUBLE_EQ(song->GetEffectivePlaybackDuration(), 168);
    using P = std::vector<std::pair<double, double>>;
    EXPECT_EQ(Points(next.get()), (P{{0, -6}, {11.8, -6}, {12, 0}}));
    // 8 s ramp, 5 s sweeper: it starts 3 s into the ramp and the song dips while it plays.
    EXPECT_DOUBLE_EQ(sweeper->GetPadding(), 3);
    EXPECT_EQ(Points(last.get()), (P{{0, 0}, {3, 0}, {3.2, -6}, {7.8, -6}, {8, 0}}));
    // A music item into a voice: no rule matches, nothing is touched.
    EXPECT_DOUBLE_EQ(last->GetCuePosition(ptStartNext), 0);
    EXPECT_FALSE(voice->HasSnapshot());
    EXPECT_TRUE(Points(voice.get()).empty());

    // A second run starts from the snapshots: the same mix, no second set of duck points.
    playlist->AutoMixWithRules(rules.get());
    EXPECT_EQ(Points(next.get()), (P{{0, -6}, {11.8, -6}, {12, 0}}));
    EXPECT_DOUBLE_EQ(song->GetCuePosition(ptStartNext), -12);
}

TEST_F(PlaylistMaintenanceTest, LockedItemsKeepTheirMixAndBreakTheirPairs)
{
    Ref<IAutoMixRuleList> rules = Rules(fSweeperOverMusic);
    Ref<TMixItem> first = Item(pitMusic, 180);
    Ref<TMixItem> locked = Item(pitMusic, 200, 12);
    Ref<TMixItem> third = Item(pitMusic, 150, 10);
    Ref<TPlaylist> playlist = List({first.get(), locked.get(), third.get()});
    playlist->AutoMixWithRules(rules.get());
    ASSERT_DOUBLE_EQ(first->GetCuePosition(ptStartNext), -12);
    ASSERT_DOUBLE_EQ(locked->GetCuePosition(ptStartNext), -10);

    // The operator fixes the second item's mix by hand: AutoMix neither reverts it nor mixes a
    // pair with it, while the first item goes back to how it was before AutoMix.
    locked->SetAutoMixLocked(true);
    playlist->AutoMixWithRules(rules.get());
    EXPECT_DOUBLE_EQ(first->GetCuePosition(ptStartNext), 0);
    EXPECT_FALSE(first->HasSnapshot());
    EXPECT_DOUBLE_EQ(locked->GetCuePosition(ptStartNext), -10);
    EXPECT_EQ(Points(locked.get()).size(), 3u);
    EXPECT_TRUE(Points(third.get()).empty());

    // The instance has no rules of its own: AutoMix only reverts.
    locked->SetAutoMixLocked(false);
    playlist->AutoMix();
    EXPECT_DOUBLE_EQ(locked->GetCuePosition(ptStartNext), 0);
    EXPECT_TRUE(Points(locked.get()).empty());
}

// Each failing position is flagged and reported as "summary: message"; a position that passes
// loses an earlier flag. The check of an item runs without the playlist's lock: another thread
// edits the playlist meanwhile, and an item deleted during the check gets no flag.
TEST_F(PlaylistMaintenanceTest, ErrorCheckFlagsFailingPositionsWithoutHoldingTheList)
{
    std::vector<Ref<TMixItem>> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(Item(pitMusic, 60, 0, QByteArray::number(i).constData()));
    Ref<TPlaylist> playlist =
        List({items[0].get(), items[1].get(), items[2].get(), items[3].get(), items[4].get()});
    items[2]->Check = [] { return QStringLiteral("File not found"); };
    {
        TUpdateScope update(*playlist->GetMetadata(4));
        playlist->GetMetadata(4)->SetStatusFlags(TPlaylistItemStatusFlags{pisfError});
    }
    // Item 3 is erroneous by its options; item 1 edits the list from another thread while it is
    // checked, as a player taking the next item would.
    items[3]->SetOptions(TPlaylistItemOptions{pioErrorCheckError});
    bool editedMeanwhile = false;
    items[1]->Check = [&] {
        std::thread editor([&] {
            if (playlist->BeginUpdateWithTimeout(5000)) {
                playlist->Delete(playlist->IndexOf(items[4].get()));
                playlist->EndUpdate();
                editedMeanwhile = true;
            }
        });
        editor.join();
        return QString();
    };

    Ref<IStrings> messages(new TStringsAdapter());
    EXPECT_EQ(playlist->ErrorCheck(messages.get(), nullptr), 2);
    ASSERT_TRUE(editedMeanwhile) << "the check held the playlist's lock while an item checked itself";
    ASSERT_EQ(playlist->GetCount(), 4);
    EXPECT_EQ(messages->GetCount(), 2);
    EXPECT_EQ(messages->GetItem(0), QStringLiteral("Test mix (2): File not found"));
    EXPECT_EQ(messages->GetItem(1), QStringLiteral("Test mix (3): Item marked as erroneous in options"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(HasError(*playlist, i), i == 2 || i == 3) << "position " << i;

    // Fixed, the single-item check clears the flag; without a message list the count still holds.
    items[2]->Check = {};
    EXPECT_EQ(playlist->ErrorCheckItem(2), QString());
    EXPECT_FALSE(HasError(*playlist, 2));
    items[1]->Check = [] { return QStringLiteral("gone"); };
    EXPECT_EQ(playlist->ErrorCheck(nullptr, Ref<IProgressIndicator>(new TDummyProgressIndicator()).get()), 2);
    EXPECT_TRUE(HasError(*playlist, 1));
}

TEST_F(PlaylistMaintenanceTest, DynamicContentRefreshesUnlockedAndReportsTheChangedPositions)
{
    Ref<TMixItem> plain = Item(pitMusic, 60);
    Ref<TMixItem> dynamic = Item(pitNews, 60);
    Ref<TMixItem> removed = Item(pitNews, 60);
    Ref<TRecordingPlaylist> playlist = List<TRecordingPlaylist>({plain.get(), dynamic.get(), removed.get()});

    // Refreshing may read a file or the network: the list stays free for others meanwhile.
    dynamic->Refresh = [&] {
        bool free = false;
        std::thread other([&] {
            if ((free = playlist->BeginUpdateWithTimeout(5000)))
                playlist->EndUpdate();
        });
        other.join();
        return free;
    };
    // This one changes, but leaves the list while it refreshes: no report for it.
    removed->Refresh = [&] {
        playlist->Remove(removed.get());
        return true;
    };
    EXPECT_FALSE(playlist->HandleDynamicContent(false));
    EXPECT_EQ(plain->Refreshes, 0);
    EXPECT_EQ(dynamic->Refreshes, 1);
    EXPECT_EQ(removed->Refreshes, 1);
    EXPECT_EQ(playlist->Refreshed, std::vector<int>{1});

    // With all items, the plain one is asked too; nothing changed, nothing is reported.
    playlist->Refreshed.clear();
    dynamic->Refresh = [] { return false; };
    playlist->HandleDynamicContent(true);
    EXPECT_EQ(plain->Refreshes, 1);
    EXPECT_TRUE(playlist->Refreshed.empty());
}

// The program's path: the instance start-up makes builds its rule list with the program's maker
// and loads it from configuration part "automix"; a playlist runs those rules, and with
// AutoAutoMix on it mixes again after every insertion. The standard attributes come from their file alike.
TEST(PlaylistInstanceRules, TheInstancesConfiguredRulesMixItsPlaylists)
{
    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.ConfigFiles[QStringLiteral("automix.ini")] =
        "[Rule0]\nType=SweeperOverlay\nEnabled=off\nItem1Types=All\nItem2Types=All\nDuckLevel=0\nMargin=5000\n"
        "[Rule1]\nType=RampOverlay\nItem1Types=Music\nItem2Types=Music\nDuckLevel=0\n";
    options.ConfigFiles[QStringLiteral("StandardAttributes.xml")] =
        "<StandardAttributes><StandardAttribute Name=\"Mood\" Kind=\"DropDown\"/></StandardAttributes>";
    startuptest::TStartupInstance instance(options);
    Ref<IAutoMixRuleList> rules = QueryRef<IAutoMixRuleList>(instance->GetAutoMixRules());
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->GetCount(), 2);
    EXPECT_FALSE(rules->GetAutoMixRule(0)->GetEnabled());
    Ref<IStandardAttributes> attributes = QueryRef<IStandardAttributes>(instance->GetStandardAttributes());
    ASSERT_TRUE(attributes);
    ASSERT_EQ(attributes->GetCount(), 1);
    EXPECT_EQ(attributes->GetItem(0)->GetKind(), akDropDown);

    const auto song = [&](double iRamp) {
        Ref<TMixItem> item = Create<TMixItem>(instance.get());
        item->SetItemType(pitMusic);
        item->SetDuration(200);
        item->SetCuePosition(ptRamp1, iRamp);
        return item;
    };
    Ref<TMixItem> first = song(0);
    Ref<TMixItem> second = song(12);
    Ref<TPlaylist> playlist = Create<TPlaylist>(instance.get(), true);
    playlist->Add(first.get());
    playlist->Add(second.get());
    EXPECT_DOUBLE_EQ(first->GetCuePosition(ptStartNext), 0);
    playlist->AutoMix();
    // The disabled first rule would have kept 5 s of the ramp free (-7); the second sets the
    // overlay over the whole ramp, without a duck.
    EXPECT_DOUBLE_EQ(first->GetCuePosition(ptStartNext), -12);
    EXPECT_TRUE(second->GetVolumeEnvelope()->GetCount() == 0);

    playlist->SetAutoAutoMix(true);
    Ref<TMixItem> third = song(7);
    playlist->Add(third.get());
    EXPECT_DOUBLE_EQ(second->GetCuePosition(ptStartNext), -7);
    EXPECT_DOUBLE_EQ(first->GetCuePosition(ptStartNext), -12);
}
