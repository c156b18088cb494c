// The containers group: region containers (fills, mapping, stored forms), advertising
// containers, the news container's bulletin layout, the multi-track container, the automatic
// file container over a folder the test makes, and the cartwall page item. The instance runs at
// 8 kHz with three active regions; items without audio carry only their lengths, which is all a
// layout reads.
#include "audio_test_items.h"
#include "audio_test_support.h"
#include "audio_test_wav.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "app/factory/factory.h"
#include "app/filedata/file_data.h"
#include "app/syslog/system_log.h"
#include "../platform/audio/test_engine_support.h"
#include "audio/containers/ad_container_playlist_item.h"
#include "audio/containers/auto_file_container_playlist_item.h"
#include "audio/containers/cartwall_page_playlist_item.h"
#include "audio/containers/containers_registry.h"
#include "audio/containers/multi_track_container_playlist_item.h"
#include "audio/containers/news_container_playlist_item.h"
#include "audio/containers/region_container_playlist_item.h"
#include "audio/filesource/bass_file_audio_source.h"
#include "audio/mux/bass_multi_audio.h"
#include "audio/mux/container_playlist_item.h"
#include "platform/audio/engine/channel.h"
#include "audio/mux/mux_registry.h"
#include "classes/json/document_tree.h"
#include "classes/texts/value_text.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/file_playlist_item_intf.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// Checks the container items from outside: a test fills a container, asks it for its layout or a
// playable source, and compares the answer with offsets, samples or stored text worked out by
// hand. The base fixture owns the instance and hands out file items; small helpers reduce a layout
// to region, title and offset, render a source into memory, and wait for a duration to settle.
// Derived fixtures change the region mapping in the configuration, or add a temporary folder and a
// maker that counts the files read. The class registration in the fixture's constructor has to
// come before a stored form is loaded. Durations are polled after edits, while layouts are asked
// for directly.
constexpr int kRate = 8000;

// Rounds to the nearest frame instead of cutting off, so a time that binary fractions can't hold
// exactly still lands on the intended frame: 0.000125 s is frame 1, and 1.500125 s is frame 12001.
std::int64_t Frames(double iSeconds) { return std::llround(iSeconds * kRate); }

// A cueable item of a given length; with Bytes it plays them (ramp audio), without it only
// carries its length, which is all a layout reads.
class TContFileItem final : public audiotest::TMemoryFileItem {
    SENDALON_CLASS(TContFileItem, audiotest::TMemoryFileItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("ContainersTestFile").Description("Test File"); }
    using TMemoryFileItem::TMemoryFileItem;

protected:
    // Protected, so a test can't put an item on the stack or delete it directly; its life is
    // governed by the references held to it.
    ~TContFileItem() override = default;
};

// GoogleTest builds a new fixture for each test, so every test gets its own instance in its own
// temporary root folder. The set-up sits in the constructor because the configuration has to be
// known when fInstance is built, and that lets a derived fixture pass a different text.
class ContainersTest : public ::testing::Test {
protected:
    // The maker is set on the class, not on an instance, and GoogleTest runs this before it
    // constructs the suite's first fixture. That order matters: the fixture's constructor already
    // initializes an instance. Derived suites inherit the call.
    static void SetUpTestSuite() { TInstanceData::SetLoggerMaker(MakeInstanceLogger); }

    // The text is written to the configuration file before the instance starts, so sample rate and
    // region settings are fixed for the whole test. SystemSampleRate has to equal kRate: the tests
    // turn seconds into frames with kRate and compare samples exactly.
    explicit ContainersTest(const QByteArray& iIni = "[Options]\nSystemSampleRate=8000\n[Regions]\nActiveCount=3\n")
        : fInstance(iIni)
    {
        // Stored forms name their class by text, such as Class="RegionContainer", so the factory
        // needs these registrations before FromXML is used.
        RegisterPlaylistClasses(fInstance->GetFactory());
        RegisterMuxClasses(fInstance->GetFactory());
        RegisterContainersClasses(fInstance->GetFactory());
    }

    // Makes a new item on each call. With iAudio the file holds exactly Frames(iSeconds) stereo
    // frames, so length and audio agree: 0.5 s gives 4000 frames, which is 32000 data bytes behind
    // a 44-byte header. Without it Bytes stays empty, which is enough for a layout but not for a
    // test that renders.
    Ref<TContFileItem> File(const QString& iTitle, double iSeconds, bool iAudio = false)
    {
        Ref<TContFileItem> item = Create<TContFileItem>(fInstance.get());
        item->SetTitle(iTitle);
        item->SetDuration(iSeconds);
        if (iAudio)
            item->Bytes = audiotest::RampWav(kRate, Frames(iSeconds));
        return item;
    }
    // iFrames of every channel of iSource's channel, frame-major; queued syncs dispatched after
    // each block.
    std::vector<float> Pull(IAudioSource* iSource, std::int64_t iFrames, int& oChannels)
    {
        auto* multi = dynamic_cast<TBassMultiAudioSource*>(iSource);
        EXPECT_TRUE(multi);
        // On a source of another kind the result is empty and oChannels keeps the caller's value.
        // The callers start it at 0 and assert a minimum count before they index the result, so
        // they stop there instead of reading past an empty vector.
        if (!multi)
            return {};
        sendalon::audio::Channel& channel = *multi->GetChannel();
        oChannels = channel.format().channels;
        // Filled with zeros first: whatever a read leaves unwritten, for example behind the end of
        // the source, shows up as silence. The probes after the end of the audio compare with 0
        // and rely on this.
        std::vector<float> result(std::size_t(iFrames) * std::size_t(oChannels), 0.0f);
        std::int64_t done = 0;
        while (done < iFrames) {
            // Blocks of at most one second. Pulling 2 s and 100 frames more takes blocks of 8000,
            // 8000 and 100 frames.
            const std::int64_t n = std::min<std::int64_t>(iFrames - done, kRate);
            // The position counts frames while the buffer counts samples, hence the factor
            // oChannels.
            channel.read(result.data() + done * oChannels, n);
            done += n;
            fInstance.engine().dispatchEvents();
        }
        return result;
    }
    template <class T>
    Ref<T> Make()
    {
        return Create<T>(fInstance.get());
    }
    // Polls because the new duration need not be there when the edit returns. It succeeds at once
    // when the value already fits, so it can't show that a duration stayed the same after an edit;
    // a test for that has to wait for some other sign first.
    static bool DurationBecomes(IPlaylistItem* iItem, double iSeconds)
    {
        return WaitUntil([&] { return std::abs(iItem->GetDuration() - iSeconds) < 1e-6; });
    }
    // The Class attribute decides the type of the result, so callers cast it to the interface they
    // expect and assert the cast. Exceptions from loading pass through, which the test of region
    // 300 depends on.
    Ref<IPlaylistItem> FromXML(const QString& iXML)
    {
        return fInstance->GetFactory()->CreatePlaylistItemFromXMLString(iXML);
    }

    // Its destructor finalizes the instance. Items held in a test's local variables are released
    // before that, and so are the members of derived fixtures, because base members are destroyed
    // last.
    audiotest::TAudioTestInstance fInstance;
};

// What a layout test compares of an entry. Region 0 is the common output, 1 and up are the output
// regions. Offset is in seconds and belongs to the item's position 0, not to its cue-in: an entry
// at 30 s with a cue-in of 25 s is heard from 55 s on.
struct TPlaced {
    int Region;
    QString Title;
    double Offset;
};

// Keeps the order of the layout's entries, so an index into the result is also valid for GetEntry
// and GetItem of the same list.
std::vector<TPlaced> Placement(IMultiPlaylist* iList)
{
    std::vector<TPlaced> result;
    for (int i = 0; i < iList->GetCount(); ++i) {
        const TMultiPlaylistEntry entry = iList->GetEntry(i);
        result.push_back({entry.Region, entry.Item->GetTitle(), entry.Offset});
    }
    return result;
}

// Compares in order, so the same entries in another sequence fail. The size assertion leaves this
// helper alone, not the calling test; a caller that goes on to index the layout needs a check of
// its own.
void ExpectPlacement(IMultiPlaylist* iList, const std::vector<TPlaced>& iWant)
{
    const std::vector<TPlaced> got = Placement(iList);
    ASSERT_EQ(got.size(), iWant.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].Region, iWant[i].Region);
        EXPECT_EQ(got[i].Title, iWant[i].Title);
        EXPECT_NEAR(got[i].Offset, iWant[i].Offset, 1e-9);
    }
}

// ---------------------------------------------------------------------------------------------
// Region containers

TEST_F(ContainersTest, RegionContainerFillsTheShorterRegionsUpToTheLongest)
{
    // Region 1 holds 60 s, region 2 two entries (20 s and B2), region 3 nothing; identity
    // mapping, three active regions.
    struct TCheck {
        // Counts through the whole layout, not within a region. In the fade-out case, indices 0 to
        // 2 are A, B1 and B2, so 4 is the second filler of region 2 and 8 the last one of region
        // 3.
        int Index;  // entry of the multi-playlist
        TCuePositionType Type;
        double Value;
    };
    struct TCase {
        const char* Name;
        TAutoFillMethod Method;
        double FillerLength;  // 0: no filler
        // In seconds; 0 leaves the second entry of region 2 out.
        double B2;
        std::vector<TPlaced> Want;
        std::vector<TCheck> Checks;
    };
    // Region 1 sets the target of 60 s. With silence, region 2 has 20 + 20 = 40 s, so B2 moves
    // from 20 to 40. With the fade-in filler it has 20 + 35 = 55 s: the 30 s filler has to end at
    // 60, so it lies at 30 with a cue-in of 30 - 5 = 25, and its fade is over 2 s later at 27. In
    // region 3 the last filler is needed in full, so its cue-in is 0.
    const TCase cases[] = {
        // The missing 20 s become a pause after the first entry of region 2.
        {"silence", afmSilence, 0, 20, {{1, u"A"_s, 0}, {2, u"B1"_s, 0}, {2, u"B2"_s, 40}}, {}},
        // Silence with a single entry: nothing to spread the gap over.
        {"silence, one entry", afmSilence, 0, 0, {{1, u"A"_s, 0}, {2, u"B1"_s, 0}}, {}},
        // 40 + 15 < 60: one whole filler, then one fading out 5 s after its cue-in; region 3
        // takes three whole fillers (45 + 15 = 60 is not below 60) and one fading out after 15 s.
        {"filler fade-out",
         afmFillerFadeOut,
         15,
         20,
         {{1, u"A"_s, 0},
          {2, u"B1"_s, 0},
          {2, u"B2"_s, 20},
          {2, u"F"_s, 40},
          {2, u"F"_s, 55},
          {3, u"F"_s, 0},
          {3, u"F"_s, 15},
          {3, u"F"_s, 30},
          {3, u"F"_s, 45}},
         {{4, ptFadeOut, 5}, {8, ptFadeOut, 15}, {3, ptFadeOut, 0}}},
        // Gap 5 s with a filler ending at 30 s: it plays from 25 s and fades in until 27 s;
        // region 3 gets one whole filler and then the last 30 s of another.
        {"filler fade-in",
         afmFillerFadeIn,
         30,
         35,
         {{1, u"A"_s, 0}, {2, u"B1"_s, 0}, {2, u"B2"_s, 20}, {2, u"F"_s, 30}, {3, u"F"_s, 0}, {3, u"F"_s, 30}},
         {{3, ptCueIn, 25}, {3, ptFadeIn, 27}, {5, ptCueIn, 0}, {5, ptFadeIn, 2}}},
        // A filler method without a filler fills nothing.
        {"filler method, no filler", afmFillerFadeOut, 0, 20, {{1, u"A"_s, 0}, {2, u"B1"_s, 0}, {2, u"B2"_s, 20}}, {}},
        {"none", afmNone, 15, 20, {{1, u"A"_s, 0}, {2, u"B1"_s, 0}, {2, u"B2"_s, 20}}, {}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // A new container per case, so neither the filler nor a layout of the case before can leak
        // into this one.
        Ref<TRegionContainerPlaylistItem> container = Make<TRegionContainerPlaylistItem>();
        container->GetContent(1)->Add(File(u"A"_s, 60).get());
        container->GetContent(2)->Add(File(u"B1"_s, 20).get());
        if (test.B2 > 0)
            container->GetContent(2)->Add(File(u"B2"_s, test.B2).get());
        container->SetAutoFillMethod(test.Method);
        if (test.FillerLength > 0)
            container->SetFiller(File(u"F"_s, test.FillerLength));
        int errors = 0;
        // The first argument is the blacklist, as the news test below uses it; null stands for no
        // blacklist.
        const Ref<IMultiPlaylist> layout = container->GetMultiPlaylist(nullptr, errors);
        ExpectPlacement(layout.get(), test.Want);
        for (const TCheck& check : test.Checks) {
            // Needed although the placement was compared before: a wrong number of entries ends
            // that helper but not this test, and GetItem would then be asked for an entry that
            // isn't there.
            ASSERT_LT(check.Index, layout->GetCount());
            EXPECT_NEAR(layout->GetItem(check.Index)->GetCuePosition(check.Type), check.Value, 1e-9)
                << "entry " << check.Index;
        }
        // The filler itself is never touched: the container plays copies.
        if (test.FillerLength > 0) {
            // A cue position of 0 means not set. The fades and cue-ins belong to single entries,
            // and two entries of the same filler can need different ones, so they must not end up
            // on the shared filler.
            EXPECT_EQ(container->GetFiller()->GetCuePosition(ptFadeOut), 0);
            EXPECT_EQ(container->GetFiller()->GetCuePosition(ptCueIn), 0);
        }
    }
}

// The duration is the longest content region, whether that region is active or not: 40 s from
// region 2, then 70 s from region 7, although three regions are active. Filling shorter regions
// must not lengthen it.
TEST_F(ContainersTest, RegionContainerDurationFollowsItsLongestRegionNotTheFill)
{
    Ref<TRegionContainerPlaylistItem> container = Make<TRegionContainerPlaylistItem>();
    EXPECT_EQ(container->GetTitle(), u"Region Container"_s);
    EXPECT_EQ(container->GetItemType(), pitContainer);
    EXPECT_TRUE(container->IsEmpty());
    EXPECT_TRUE(container->IsContentEmpty());
    EXPECT_FALSE(container->HasContent(5));
    EXPECT_EQ(container->GetAutoFillMethod(), afmSilence);

    container->GetContent(2)->Add(File(u"B"_s, 40).get());
    ASSERT_TRUE(DurationBecomes(container.get(), 40));
    container->GetContent(7)->Add(File(u"G"_s, 70).get());
    ASSERT_TRUE(DurationBecomes(container.get(), 70)) << "region 7 is not active, it still counts";
    // Without a start-next of its own the container gives its duration here. The multi-track
    // container differs and gives 0.
    EXPECT_NEAR(container->GetEffectiveCuePosition(ptStartNext), 70, 1e-9);
    EXPECT_TRUE(container->HasContent(2));

    // The fill method and the filler are no content change.
    container->SetAutoFillMethod(afmFillerFadeOut);
    container->SetFiller(File(u"F"_s, 15));
    // Region 2 grows to 40 + 10 = 50 s, still less than the 70 s of region 7, so this content
    // change must leave the duration alone.
    container->GetContent(2)->Add(File(u"B2"_s, 10).get());
    // Waiting for a duration of 70 would succeed at once and prove nothing, because that is the
    // old value too. A cached layout with entries in it is the sign used here that the container
    // has caught up.
    ASSERT_TRUE(WaitUntil([&] { return container->GetCachedMultiPlaylist()->GetCount() > 0; }));
    EXPECT_NEAR(container->GetDuration(), 70, 1e-9);

    // Region 0 and regions beyond 255 are no content regions.
    for (int region : {0, 256, -1}) {
        // Content regions run from 1 to 255. The values tried are the neighbours on both sides, 0
        // and 256, and a negative number; reading and asking both have to refuse them.
        EXPECT_THROW(container->GetContent(region), ERangeError) << region;
        EXPECT_THROW(container->HasContent(region), ERangeError) << region;
    }
    // Regions of the entries: each content counts for its own region.
    const TSetOfByte regions = container->GetRegions(0);
    EXPECT_TRUE(regions.test(2));
    EXPECT_TRUE(regions.test(7));
    EXPECT_FALSE(regions.test(0));
}

class ContainersSingleRegionTest : public ContainersTest {
protected:
    // A single number as mapping selects one content region, here 4, for the common output; the
    // active output regions then get nothing of their own.
    ContainersSingleRegionTest()
        : ContainersTest("[Options]\nSystemSampleRate=8000\n[Regions]\nActiveCount=3\nMapping=4\n")
    { }
};

// The filler, the fill method and the 60 s in region 1 are there to be ignored. If the fill ran,
// fillers would follow D2 at 30 s; the expected layout ends with D2 at 20, directly behind the 20
// s of D1.
TEST_F(ContainersSingleRegionTest, OnlyTheMappedRegionPlaysOnTheCommonOutputWithoutFill)
{
    Ref<TRegionContainerPlaylistItem> container = Make<TRegionContainerPlaylistItem>();
    container->SetFiller(File(u"F"_s, 15));
    container->SetAutoFillMethod(afmFillerFadeOut);
    container->GetContent(1)->Add(File(u"A"_s, 60).get());
    // IsEmpty asks for what would play under the mapping, IsContentEmpty for content in any
    // region. With content in region 1 alone and region 4 mapped, the two answers differ.
    EXPECT_TRUE(container->IsEmpty()) << "region 4 has nothing";
    EXPECT_FALSE(container->IsContentEmpty());
    container->GetContent(4)->Add(File(u"D1"_s, 20).get());
    container->GetContent(4)->Add(File(u"D2"_s, 10).get());
    EXPECT_FALSE(container->IsEmpty());
    int errors = 0;
    ExpectPlacement(container->GetMultiPlaylist(nullptr, errors).get(), {{0, u"D1"_s, 0}, {0, u"D2"_s, 20}});
}

class ContainersUnmappedRegionTest : public ContainersTest {
protected:
    // The entries belong to output regions 1, 2 and 3 in turn and name the content region each one
    // plays; 0 means none. Content region 1 therefore serves two outputs, and content region 2 is
    // reached by none.
    ContainersUnmappedRegionTest()
        : ContainersTest("[Options]\nSystemSampleRate=8000\n[Regions]\nActiveCount=3\nMapping=1,0,1\n")
    { }
};

TEST_F(ContainersUnmappedRegionTest, AnActiveRegionMappedToNoContentPlaysNothing)
{
    // Counts warnings by level and by a part of their text, so rewording the message in the
    // container makes this count 0 and fails the test.
    const auto warnings = [&] {
        int count = 0;
        auto* log = dynamic_cast<ISystemLogEx*>(fInstance->GetSystemLog());
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            if (entry.LogLevel == lcWarning && entry.LogMessage.contains(u"mapped to no content region"_s))
                ++count;
        return count;
    };
    Ref<TRegionContainerPlaylistItem> container = Make<TRegionContainerPlaylistItem>();
    container->SetTitle(u"Traffic"_s);
    container->GetContent(1)->Add(File(u"A"_s, 60).get());
    container->GetContent(2)->Add(File(u"B"_s, 20).get());
    // Several builds on one container, so a warning written per build would give a count of 3
    // instead of 1.
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        int errors = 0;
        // Declared outside because the assertion macro puts its statement into a block of its own,
        // and the layout is used after it.
        Ref<IMultiPlaylist> layout;
        ASSERT_NO_THROW(layout = container->GetMultiPlaylist(nullptr, errors));
        // Output regions 1 and 3 both play content region 1; output region 2 nothing.
        ExpectPlacement(layout.get(), {{1, u"A"_s, 0}, {3, u"A"_s, 0}});
        // Holds after the first build and stays so on the later ones; this remembered state goes
        // with the single warning counted below.
        EXPECT_TRUE(container->ReportedUnmappedRegion());
    }
    EXPECT_EQ(warnings(), 1) << "logged once per container, not per build";
}

TEST_F(ContainersTest, RegionContainerStoredForms)
{
    // Read from hand-written forms.
    struct TRead {
        const char* Name;
        QString XML;
        TAutoFillMethod Method;
        // The loop below asks for all 255 regions, so a region missing from this list must be
        // without content. That is how the skipped region 0 and the one named by a word are
        // checked: they may not turn up elsewhere.
        std::vector<int> Regions;  // with content
        QString Filler;  // title; empty: none
    };
    // Region 12 lies outside the three active regions and is kept all the same: loading stores
    // content by its own region number, independent of the mapping.
    const TRead read[] = {
        {"content and filler",
         u"<PlaylistItem Class=\"RegionContainer\"><Title>Weather</Title><AutoFill>FillerFadeIn</AutoFill>"
         "<RegionContent Region=\"2\"><PlaylistItem Class=\"Dummy\"><Title>W2</Title></PlaylistItem></RegionContent>"
         "<RegionContent Region=\"12\"><PlaylistItem Class=\"Dummy\"><Title>W12</Title></PlaylistItem></RegionContent>"
         "<Filler><PlaylistItem Class=\"Dummy\"><Title>Bed</Title></PlaylistItem></Filler></PlaylistItem>"_s,
         afmFillerFadeIn,
         {2, 12},
         u"Bed"_s},
        {"defaults",
         u"<PlaylistItem Class=\"RegionContainer\"><Title>Weather</Title></PlaylistItem>"_s,
         afmSilence,
         {},
         {}},
        {"region 0 and a region that is no number are skipped",
         u"<PlaylistItem Class=\"RegionContainer\"><AutoFill>None</AutoFill>"
         "<RegionContent Region=\"0\"><PlaylistItem Class=\"Dummy\"><Title>X</Title></PlaylistItem></RegionContent>"
         "<RegionContent Region=\"north\"><PlaylistItem Class=\"Dummy\"><Title>Y</Title></PlaylistItem></RegionContent>"
         "<RegionContent Region=\"3\"><PlaylistItem Class=\"Dummy\"><Title>Z</Title></PlaylistItem></RegionContent>"
         "</PlaylistItem>"_s,
         afmNone,
         {3},
         {}},
    };
    for (const TRead& test : read) {
        SCOPED_TRACE(test.Name);
        const Ref<IPlaylistItem> item = FromXML(test.XML);
        auto* container = dynamic_cast<IRegionContainerPlaylistItem*>(item.get());
        ASSERT_TRUE(container);
        EXPECT_EQ(container->GetAutoFillMethod(), test.Method);
        for (int r = 1; r <= 255; ++r) {
            const bool want = std::find(test.Regions.begin(), test.Regions.end(), r) != test.Regions.end();
            ASSERT_EQ(container->HasContent(r), want) << r;
        }
        // No filler and an expected empty title both come out as an empty string, so cases without
        // a filler need no branch.
        EXPECT_EQ(container->GetFiller() ? container->GetFiller()->GetTitle() : QString(), test.Filler);

        // Written and read again, XML and JSON keep it.
        const QString written = item->GetFilteredXML(0);
        // Compares the second writing with the first, not with the text in the table: the
        // hand-written form may hold parts that are dropped on loading, such as the content of
        // region 0.
        EXPECT_EQ(FromXML(written)->GetFilteredXML(0).toStdString(), written.toStdString());
        // The JSON way goes through the saved object tree instead of text. Writing the item read
        // from it as XML makes both forms comparable with one string.
        const Ref<IPlaylistItem> fromJSON
            = fInstance->GetFactory()->CreatePlaylistItemFromPersistentObject(item->Save(0)->AsObject().get());
        EXPECT_EQ(fromJSON->GetFilteredXML(0).toStdString(), written.toStdString());
    }

    // A region above 255 fails the load.
    EXPECT_THROW(FromXML(u"<PlaylistItem Class=\"RegionContainer\"><RegionContent Region=\"300\"><PlaylistItem "
                         "Class=\"Dummy\"/></RegionContent></PlaylistItem>"_s),
                 std::exception);

    // Saved: the default fill method is not written; without its content, neither the regions nor
    // the filler are, while the JSON form keeps both.
    Ref<TRegionContainerPlaylistItem> container = Make<TRegionContainerPlaylistItem>();
    // The whole text is compared, so this also fixes the order of the elements and that a new
    // container writes neither AutoFill nor region elements.
    EXPECT_EQ(container->GetFilteredXML(0),
              u"<PlaylistItem Class=\"RegionContainer\"><Title>Region Container</Title><Type>Container</Type>"
              "</PlaylistItem>"_s);
    container->SetAutoFillMethod(afmFillerFadeOut);
    Ref<TDummyPlaylistItem> dummy = Make<TDummyPlaylistItem>();
    dummy->SetTitle(u"D"_s);
    container->GetContent(5)->Add(dummy.get());
    container->SetFiller(Ref<IPlaylistItem>(Make<TDummyPlaylistItem>().get()));
    // pidContainerContent is the filter that leaves the content out. The fill method is a setting
    // and no content, so it is written now that it differs from the default.
    EXPECT_EQ(container->GetFilteredXML(pidContainerContent),
              u"<PlaylistItem Class=\"RegionContainer\"><AutoFill>FillerFadeOut</AutoFill><Title>Region "
              "Container</Title><Type>Container</Type></PlaylistItem>"_s);
    const QString full = container->GetFilteredXML(0);
    EXPECT_TRUE(full.contains(u"<RegionContent Region=\"5\"><PlaylistItem Class=\"Dummy\""_s)) << full.toStdString();
    EXPECT_TRUE(full.contains(u"<Filler><PlaylistItem Class=\"Dummy\">"_s)) << full.toStdString();
    // Saved with the same filter as the short XML above, to show that the two forms treat it
    // differently.
    const Ref<IPersistentObject> json = container->Save(pidContainerContent)->AsObject();
    Ref<IPersistentObject> content, filler;
    ASSERT_TRUE(json->FindObject(u"Content"_s, content));
    // In the JSON form the region number is the name of a member under Content, where XML has a
    // Region attribute.
    EXPECT_TRUE(content->HasName(u"5"_s));
    EXPECT_TRUE(json->FindObject(u"Filler"_s, filler));
}

TEST_F(ContainersTest, RegionContainerPlaysEveryRegionOnItsOwnChannels)
{
    // Region 1: A of 2 s; region 2: B1 and B2 of 0.5 s each with the missing second as a pause
    // after B1; region 3: nothing. Region r plays on channels 2r and 2r + 1.
    Ref<TRegionContainerPlaylistItem> container = Make<TRegionContainerPlaylistItem>();
    container->GetContent(1)->Add(File(u"A"_s, 2, true).get());
    container->GetContent(2)->Add(File(u"B1"_s, 0.5, true).get());
    container->GetContent(2)->Add(File(u"B2"_s, 0.5, true).get());
    const Ref<IAudioSource> source = container->BuildSource(apOnAir);
    EXPECT_NEAR(source->GetDuration(), 2, 1e-9);
    EXPECT_NEAR(container->GetDuration(), 2, 1e-9);
    int channels = 0;
    // The 100 frames beyond the end make it possible to probe 2.0 s, which is frame 16000 and the
    // first one after the audio.
    const std::vector<float> out = Pull(source.get(), Frames(2) + 100, channels);
    // The common output and three regions take two channels each, so 8 in all. The check also
    // protects the index computed in the loop below.
    ASSERT_GE(channels, 8);
    using sendalon::audio::testing::RampSample;
    struct TProbe {
        double At;
        int Channel;
        double ItemStart;  // -1: silence
    };
    // Region 2 is 2 - (0.5 + 0.5) = 1 s short, so the pause runs from 0.5 to 1.5 s and B2 starts
    // at 1.5. The probes sit close to both sides of these borders, where an item starting or
    // ending a little off would show.
    const TProbe probes[] = {
        // The first frame of a ramp is 0, so every start is probed one frame in.
        {0.000125, 2, 0},   {1.999, 2, 0},   {2.0, 2, -1},  // region 1 (left): A, then nothing
        {0, 3, 0},          {1.0, 3, 0},  // region 1 (right)
        {0.000125, 4, 0},   {0.499, 4, 0},   {0.5, 4, -1},  {1.499, 4, -1},
        {1.500125, 4, 1.5}, {1.999, 4, 1.5}, {0.25, 6, -1}, {1.75, 6, -1},  // region 3 plays nothing
        {0.25, 0, -1},      {1.75, 0, -1},  // nor does the common output
    };
    for (const TProbe& probe : probes) {
        SCOPED_TRACE(::testing::Message() << probe.At << " s, channel " << probe.Channel);
        const std::int64_t frame = Frames(probe.At);
        // The ramp value depends on the frame within the item and on left or right, hence the
        // remainder by 2. At 1.999 s on channel 4 the frame is 15992 and B2 began at 12000, so
        // frame 3992 of its ramp is due.
        const float want = probe.ItemStart < 0 ? 0.0f : RampSample(frame - Frames(probe.ItemStart), probe.Channel % 2);
        // Exact equality is meant: the files already have the instance's sample rate, and no level
        // change or fade may touch these samples.
        EXPECT_EQ(out[std::size_t(frame * channels + probe.Channel)], want);
    }
}

// ---------------------------------------------------------------------------------------------
// Advertising containers

TEST_F(ContainersTest, AdvertisingContainersCarryTheirBlockAndPlayFailsafe)
{
    Ref<TAdContainerPlaylistItem> plain = Make<TAdContainerPlaylistItem>();
    Ref<TAdRegionContainerPlaylistItem> region = Make<TAdRegionContainerPlaylistItem>();
    // The two classes are different types, and the braced list needs one common type to iterate
    // over, hence the casts.
    for (IPlaylistItem* item : {static_cast<IPlaylistItem*>(plain.get()), static_cast<IPlaylistItem*>(region.get())}) {
        EXPECT_EQ(item->GetTitle(), u"Advertising"_s);
        EXPECT_EQ(item->GetItemType(), pitAdvertising);
        EXPECT_TRUE(item->GetOptions().Contains(pioFailsafeContainerPlayback));
    }
    EXPECT_DOUBLE_EQ(plain->GetInnerFadeDuration(), 2.0);
    // The failsafe option is set from the start and gets written even for an untouched container,
    // unlike the default fill method of a region container.
    EXPECT_EQ(plain->GetFilteredXML(0),
              u"<PlaylistItem Class=\"AdContainer\"><Title>Advertising</Title><Type>Advertising</Type>"
              "<Options><FailsafeContainerPlayback/></Options></PlaylistItem>"_s);

    struct TCase {
        const char* Name;
        QString XML;
        QString Database, Station;
        // The second case has no AdStation attribute; the station then reads as an empty string
        // instead of failing the load.
        int Block;
    };
    const TCase cases[] = {
        {"plain",
         u"<PlaylistItem Class=\"AdContainer\" AdDatabase=\"Main\" AdStation=\"1\" AdBlock=\"2\"><Title>Break</Title>"
         "</PlaylistItem>"_s,
         u"Main"_s, u"1"_s, 2},
        {"region",
         u"<PlaylistItem Class=\"AdRegionContainer\" AdDatabase=\"Main\" AdBlock=\"3\"><Title>Break</Title>"
         "<RegionContent Region=\"1\"><PlaylistItem Class=\"Dummy\"/></RegionContent></PlaylistItem>"_s,
         u"Main"_s,
         {},
         3},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const Ref<IPlaylistItem> item = FromXML(test.XML);
        auto* ad = dynamic_cast<IAdContainer*>(item.get());
        ASSERT_TRUE(ad);
        EXPECT_EQ(ad->GetAdDatabase(), test.Database);
        EXPECT_EQ(ad->GetAdStation(), test.Station);
        EXPECT_EQ(ad->GetAdBlock(), test.Block);
        const QString written = item->GetFilteredXML(0);
        EXPECT_TRUE(written.contains(u"AdDatabase=\"Main\""_s)) << written.toStdString();
        // Writing, loading and writing again must give the same text, which covers the attributes
        // that aren't looked at one by one.
        EXPECT_EQ(FromXML(written)->GetFilteredXML(0), written);
    }
}

// ---------------------------------------------------------------------------------------------
// News container

TEST_F(ContainersTest, NewsBulletinLaysOutOpenerBedNewsBumpersAndCloser)
{
    struct TCase {
        const char* Name;
        // In seconds of the bed's own time. With 8 and the bed starting at 5 s the news begin at
        // 13; with 0 they begin together with the bed at 5.
        double BedStartNext;  // 0: the bed starts with the news
        bool BlacklistBumper;
        std::vector<std::pair<QString, double>> Want;  // titles and offsets, in order
        // Also in the bed's own time, not the bulletin's: it is where the news end. With a
        // start-next of 8 that is 8 + 94 = 102, which is 5 + 102 = 107 in the bulletin and so the
        // start of the closer. Under the news it is 94, without bumpers 90.
        double BedFadeOut;
    };
    const TCase cases[] = {
        // Opener 5 s, bed intro up to 8 s, news 30 + 2 + 30 + 2 + 30 = 94 s from 13 s.
        {"bed with start-next",
         8,
         false,
         {{u"O"_s, 0},
          {u"Bed"_s, 5},
          {u"N1"_s, 13},
          {u"Bu"_s, 43},
          {u"N2"_s, 45},
          {u"Bu"_s, 75},
          {u"N3"_s, 77},
          {u"C"_s, 107}},
         102},
        {"bed under the news",
         0,
         false,
         {{u"O"_s, 0},
          {u"Bed"_s, 5},
          {u"N1"_s, 5},
          {u"Bu"_s, 35},
          {u"N2"_s, 37},
          {u"Bu"_s, 67},
          {u"N3"_s, 69},
          {u"C"_s, 99}},
         94},
        // A blacklisted bumper: no bumpers at all, the news 90 s long.
        {"bumper blacklisted",
         0,
         true,
         {{u"O"_s, 0}, {u"Bed"_s, 5}, {u"N1"_s, 5}, {u"N2"_s, 35}, {u"N3"_s, 65}, {u"C"_s, 95}},
         90},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        Ref<TNewsContainerPlaylistItem> news = Make<TNewsContainerPlaylistItem>();
        Ref<TContFileItem> bed = File(u"Bed"_s, 200);
        bed->SetCuePosition(ptStartNext, test.BedStartNext);
        // A cue-out of its own, so the layout has something to clear: the bed's end follows from
        // the length of the news. The original must still have it afterwards.
        bed->SetCuePosition(ptCueOut, 150);
        Ref<TContFileItem> bumper = File(u"Bu"_s, 2);
        news->SetItem(ncirOpener, File(u"O"_s, 5));
        news->SetItem(ncirMusicBed, bed);
        news->SetItem(ncirBumper, bumper);
        news->SetItem(ncirCloser, File(u"C"_s, 4));
        for (const QString& title : {u"N1"_s, u"N2"_s, u"N3"_s}) {
            Ref<TContFileItem> item = File(title, 30);
            // If this were respected, the first bumper would come at 13 + 25 = 38 instead of 43.
            item->SetCuePosition(ptStartNext, 25);  // news items play to their end
            news->GetContent()->Add(item.get());
        }
        // The blacklist is a playlist of its own that holds the very item serving as bumper.
        Ref<IPlaylist> blacklist = FactoryOf(fInstance.get())->CreatePlaylist();
        if (test.BlacklistBumper)
            blacklist->Add(bumper.get());
        int errors = 0;
        const Ref<IMultiPlaylist> layout = news->GetMultiPlaylist(blacklist.get(), errors);
        ASSERT_EQ(layout->GetCount(), int(test.Want.size()));
        for (int i = 0; i < layout->GetCount(); ++i) {
            SCOPED_TRACE(i);
            const TMultiPlaylistEntry entry = layout->GetEntry(i);
            EXPECT_EQ(entry.Item->GetTitle(), test.Want[std::size_t(i)].first);
            EXPECT_NEAR(entry.Offset, test.Want[std::size_t(i)].second, 1e-9);
            EXPECT_EQ(entry.Level, 0);
            // The bed is recognized by its title, because the entry holds a changed copy and not
            // the item made above.
            if (entry.Item->GetTitle() == u"Bed"_s) {
                EXPECT_NEAR(entry.Item->GetCuePosition(ptFadeOut), test.BedFadeOut, 1e-9);
                EXPECT_EQ(entry.Item->GetCuePosition(ptCueOut), 0);
            }
        }
        EXPECT_EQ(bed->GetCuePosition(ptCueOut), 150) << "the role item itself stays";
    }
}

// A container among the news is taken apart when there is a bumper for its content, which then
// goes between its items: A, CB, B. There is no ordinary bumper in these cases, so nothing
// separates N1 from A.
TEST_F(ContainersTest, NewsContainerSplicesContainerContentWithItsBumper)
{
    struct TCase {
        const char* Name;
        bool ContentBumper;
        std::vector<QString> Want;
    };
    const TCase cases[] = {
        {"with a container content bumper", true, {u"N1"_s, u"A"_s, u"CB"_s, u"B"_s}},
        // Without one the container stays one entry, expanded one level deeper.
        {"without", false, {u"N1"_s, u"A"_s, u"B"_s}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        Ref<TNewsContainerPlaylistItem> news = Make<TNewsContainerPlaylistItem>();
        Ref<TContainerPlaylistItem> inner = Make<TContainerPlaylistItem>();
        inner->GetPlaylist()->Add(File(u"A"_s, 10).get());
        inner->GetPlaylist()->Add(File(u"B"_s, 10).get());
        // The inner container's length settles only after its items were added; waiting here keeps
        // the news from being laid out with an old one.
        ASSERT_TRUE(DurationBecomes(inner.get(), 20));
        news->GetContent()->Add(File(u"N1"_s, 10).get());
        news->GetContent()->Add(inner.get());
        if (test.ContentBumper)
            news->SetItem(ncirContainerContentBumper, File(u"CB"_s, 1));
        int errors = 0;
        const Ref<IMultiPlaylist> layout = news->GetMultiPlaylist(nullptr, errors);
        std::vector<QString> titles;
        for (const TPlaced& placed : Placement(layout.get()))
            titles.push_back(placed.Title);
        EXPECT_EQ(titles, test.Want);
    }
}

TEST_F(ContainersTest, NewsBulletinPlaysItsPartsBackToBack)
{
    // Opener 1 s, N1 2 s, bumper 0.5 s, N2 2 s (its start-next at 1 s is ignored: news play to
    // their end), closer 1 s: 0, 1, 3, 3.5, 5.5; 6.5 s in all.
    Ref<TNewsContainerPlaylistItem> news = Make<TNewsContainerPlaylistItem>();
    news->SetItem(ncirOpener, File(u"O"_s, 1, true));
    news->SetItem(ncirBumper, File(u"Bu"_s, 0.5, true));
    news->SetItem(ncirCloser, File(u"C"_s, 1, true));
    news->GetContent()->Add(File(u"N1"_s, 2, true).get());
    Ref<TContFileItem> n2 = File(u"N2"_s, 2, true);
    // Respected, it would bring the closer in at 4.5 s instead of 5.5, over the second half of N2.
    n2->SetCuePosition(ptStartNext, 1);
    news->GetContent()->Add(n2.get());
    const Ref<IAudioSource> source = news->BuildSource(apOnAir);
    EXPECT_NEAR(source->GetDuration(), 6.5, 1e-9);
    EXPECT_NEAR(news->GetDuration(), 6.5, 1e-9);
    int channels = 0;
    const std::vector<float> out = Pull(source.get(), Frames(6.5) + 100, channels);
    ASSERT_GE(channels, 2);
    using sendalon::audio::testing::RampSample;
    // The last value is no start but the end of the bulletin; it gives the closer a right border,
    // so five parts come from six numbers.
    const double starts[] = {0, 1, 3, 3.5, 5.5, 6.5};
    for (std::size_t part = 0; part + 1 < std::size(starts); ++part) {
        SCOPED_TRACE(part);
        // The last frame of a part is the one before the next start. For N1 that is 8000 to 23999,
        // so the ramp has to arrive at 15999, its final frame: nothing cut off and nothing
        // overlapped.
        const std::int64_t first = Frames(starts[part]), last = Frames(starts[part + 1]) - 1;
        // Frame 0 of the left ramp is 0 and looks like silence, so the left channel is probed one
        // frame in. The right channel is compared at the start itself.
        EXPECT_EQ(out[std::size_t((first + 1) * channels)], RampSample(1, 0));
        EXPECT_EQ(out[std::size_t(first * channels + 1)], RampSample(0, 1)) << "right channel: starts exactly here";
        EXPECT_EQ(out[std::size_t(last * channels)], RampSample(last - first, 0));
    }
    EXPECT_EQ(out[std::size_t(Frames(6.5) * channels)], 0.0f) << "nothing after the closer";
}

TEST_F(ContainersTest, NewsContainerDurationFollowsItsNews)
{
    Ref<TNewsContainerPlaylistItem> news = Make<TNewsContainerPlaylistItem>();
    EXPECT_EQ(news->GetTitle(), u"News"_s);
    EXPECT_EQ(news->GetItemType(), pitNews);
    news->SetItem(ncirOpener, File(u"O"_s, 5));
    news->SetItem(ncirCloser, File(u"C"_s, 4));
    // Opener and closer alone: 5 + 4 = 9 s. The later figures add the news to this base: 39 with
    // 30 s of news, 49 once the item is changed to 40 s, and 9 again without it.
    ASSERT_TRUE(DurationBecomes(news.get(), 9));
    // Emptiness is judged by the news content alone; the layout asked for next still holds the
    // opener and the closer.
    EXPECT_TRUE(news->IsEmpty()) << "role items are no news";
    int errors = 0;
    EXPECT_EQ(news->GetMultiPlaylist(nullptr, errors)->GetCount(), 2);

    // Editing the news alone changes the duration: no stale figure until the next role change.
    news->GetContent()->Add(File(u"N1"_s, 30).get());
    ASSERT_TRUE(DurationBecomes(news.get(), 39));
    EXPECT_FALSE(news->IsEmpty());
    // Changes the item inside the list without touching the list, so the container has to notice
    // changes of its items as well as additions and removals.
    news->GetContent()->GetItem(0)->SetDuration(40);
    ASSERT_TRUE(DurationBecomes(news.get(), 49)) << "a change of a news item counts too";
    news->GetContent()->Delete(0);
    ASSERT_TRUE(DurationBecomes(news.get(), 9));
}

TEST_F(ContainersTest, NewsContainerStoredForms)
{
    // The item with the unknown role must be dropped quietly: the load succeeds, the other roles
    // arrive, and the later check of the written text finds no trace of it.
    const Ref<IPlaylistItem> item = FromXML(
        u"<PlaylistItem Class=\"NewsContainer\"><Title>Noon</Title>"
        "<Content><PlaylistItem Class=\"Dummy\"><Title>N1</Title></PlaylistItem></Content>"
        "<Items><PlaylistItem Class=\"Dummy\" Role=\"Opener\"><Title>O</Title></PlaylistItem>"
        "<PlaylistItem Class=\"Dummy\" Role=\"Unknown\"><Title>U</Title></PlaylistItem>"
        "<PlaylistItem Class=\"Dummy\" Role=\"ContainerContentBumper\"><Title>CB</Title></PlaylistItem></Items>"
        "</PlaylistItem>"_s);
    auto* news = dynamic_cast<INewsContainerPlaylistItem*>(item.get());
    ASSERT_TRUE(news);
    EXPECT_EQ(item->GetTitle(), u"Noon"_s);
    EXPECT_EQ(news->GetContent()->GetCount(), 1);
    struct TRole {
        TNewsContainerItemRole Role;
        QString Title;
    };
    // Goes through the roles that were not stored too; there the expected title is empty, which
    // stands for no item.
    for (const TRole& role : {TRole {ncirOpener, u"O"_s}, TRole {ncirMusicBed, {}}, TRole {ncirBumper, {}},
                              TRole {ncirContainerContentBumper, u"CB"_s}, TRole {ncirCloser, {}}}) {
        const Ref<IPlaylistItem> roleItem = news->GetItem(role.Role);
        EXPECT_EQ(roleItem ? roleItem->GetTitle() : QString(), role.Title) << int(role.Role);
    }
    const QString written = item->GetFilteredXML(0);
    EXPECT_TRUE(written.contains(u"<PlaylistItem Class=\"Dummy\" Role=\"Opener\">"_s)) << written.toStdString();
    EXPECT_FALSE(written.contains(u"Unknown"_s));
    EXPECT_EQ(FromXML(written)->GetFilteredXML(0), written);
    const Ref<IPlaylistItem> fromJSON
        = fInstance->GetFactory()->CreatePlaylistItemFromPersistentObject(item->Save(0)->AsObject().get());
    EXPECT_EQ(fromJSON->GetFilteredXML(0), written);
    // The news are left out with the filter pidOther, the role items are not.
    const QString other = item->GetFilteredXML(pidOther);
    EXPECT_FALSE(other.contains(u"N1"_s)) << other.toStdString();
    EXPECT_TRUE(other.contains(u"Role=\"Opener\""_s)) << other.toStdString();

    // An untouched container writes an empty Items element but no Content element, so the two
    // lists are not treated alike when empty.
    const Ref<TNewsContainerPlaylistItem> empty = Make<TNewsContainerPlaylistItem>();
    EXPECT_EQ(
        empty->GetFilteredXML(0).toStdString(),
        u"<PlaylistItem Class=\"NewsContainer\"><Title>News</Title><Type>News</Type><Items></Items></PlaylistItem>"_s
            .toStdString());
}

// ---------------------------------------------------------------------------------------------
// Multi-track container

TEST_F(ContainersTest, MultiTrackContainerPlaysItsArrangement)
{
    Ref<TMultiTrackContainerPlaylistItem> container = Make<TMultiTrackContainerPlaylistItem>();
    EXPECT_EQ(container->GetTitle(), u"Multi-Track Container"_s);
    EXPECT_TRUE(container->IsEmpty());
    EXPECT_EQ(container->GetEffectiveCuePosition(ptStartNext), 0) << "no automatic start-next";
    EXPECT_EQ(container->GetFilteredXML(0),
              u"<PlaylistItem Class=\"MultiTrackContainer\"><Title>Multi-Track Container</Title><Type>Container</Type>"
              "</PlaylistItem>"_s);

    container->GetPlaylist()->AddItem(File(u"Bed"_s, 60).get(), 0, false, 0, 1, nullptr);
    // The second argument is the offset in seconds. The voice lies from 10 to 40 s within the 60 s
    // of the bed, so the container's duration is 60: the latest end counts, not the sum.
    container->GetPlaylist()->AddItem(File(u"Voice"_s, 30).get(), 10, false, 0, 0, nullptr);
    // The arrangement was edited through its own list, so the container is told of the change
    // before its new duration is awaited.
    container->ContentChanged();
    ASSERT_TRUE(DurationBecomes(container.get(), 60));
    int errors = 0;
    ExpectPlacement(container->GetMultiPlaylist(nullptr, errors).get(), {{0, u"Bed"_s, 0}, {0, u"Voice"_s, 10}});

    const Ref<IPlaylistItem> item = FromXML(
        u"<PlaylistItem Class=\"MultiTrackContainer\"><Title>Mix</Title><Items>"
        "<PlaylistItem Class=\"Dummy\"><Title>Bed</Title><Level>1</Level></PlaylistItem>"
        "<PlaylistItem Class=\"Dummy\"><Title>Voice</Title><Offset>10.5</Offset><Region>2</Region></PlaylistItem>"
        "</Items></PlaylistItem>"_s);
    auto* loaded = dynamic_cast<IMultiTrackContainerPlaylistItem*>(item.get());
    ASSERT_TRUE(loaded);
    // Asserted, because the two entries are fetched by index right after it.
    ASSERT_EQ(loaded->GetPlaylist()->GetCount(), 2);
    const TMultiPlaylistEntry bed = loaded->GetPlaylist()->GetEntry(0), voice = loaded->GetPlaylist()->GetEntry(1);
    EXPECT_EQ(bed.Level, 1);
    EXPECT_NEAR(voice.Offset, 10.5, 1e-9);
    EXPECT_EQ(voice.Region, 2);
    const QString written = item->GetFilteredXML(0);
    EXPECT_EQ(FromXML(written)->GetFilteredXML(0), written);
    const Ref<IPlaylistItem> fromJSON
        = fInstance->GetFactory()->CreatePlaylistItemFromPersistentObject(item->Save(0)->AsObject().get());
    EXPECT_EQ(fromJSON->GetFilteredXML(0), written);
}

// ---------------------------------------------------------------------------------------------
// Automatic file container

class AutoFileContainerTest : public ContainersTest {
protected:
    // The maker is global, not part of the instance, and it captures this fixture, so it has to be
    // taken back before the fixture is gone. It stands in for reading a file: the files hold no
    // audio, and every item gets a fixed 10 s.
    AutoFileContainerTest()
    {
        fInstance->GetFactory()->RegisterAudioFileExtension(u"wav"_s);
        SetAutoFileItemMaker([this](IInstanceData* iInstance, const QString& iName, const TFileImportTasks&) {
            // Counts how many files were turned into items, which is how the tests see whether a
            // scan reused its cache. Atomic, so the count may be read and raised on different
            // threads.
            ++fMade;
            if (fDuringMake)
                fDuringMake();
            Ref<TContFileItem> item = Create<TContFileItem>(iInstance);
            // The file name serves as title, so a test can compare titles with the names it wrote.
            item->SetTitle(QFileInfo(iName).fileName());
            item->SetDuration(10);
            return Ref<IPlaylistItem>(item.get());
        });
    }
    // Runs before the members and the base fixture are destroyed, so the maker can no longer reach
    // fMade or the hook once they are gone.
    ~AutoFileContainerTest() override { SetAutoFileItemMaker({}); }

    // A file of iBytes bytes written iMinutesAgo minutes ago.
    void Put(const QString& iName, int iMinutesAgo, int iBytes = 16)
    {
        QFile file(fFolder.filePath(iName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(iBytes, 'x'));
        file.close();
        // Opened a second time so that the date is set after the content is written and closed; a
        // later write would replace it. ReadWrite keeps the content, whereas WriteOnly would empty
        // the file.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The date is counted back from now, so the minutes give an order between files: 180 lies
        // before 120, whenever the test runs.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60 * iMinutesAgo),
                                     QFileDevice::FileModificationTime));
    }
    static std::vector<QString> Titles(IPlaylist* iList)
    {
        std::vector<QString> result;
        for (int i = 0; i < iList->GetCount(); ++i)
            result.push_back(iList->GetItem(i)->GetTitle());
        return result;
    }

    QTemporaryDir fFolder;
    std::atomic<int> fMade {0};
    // Called inside the maker, in the middle of a scan; empty unless a test sets it.
    std::function<void()> fDuringMake;
};

TEST_F(AutoFileContainerTest, ScansTheFolderSortedAndCut)
{
    Put(u"news_0900.wav"_s, 180);
    Put(u"news_1000.wav"_s, 120);
    Put(u"news_1100.wav"_s, 60);
    // The track files are older or newer against the order of their numbers: track10 is the oldest
    // file and track2 one of the newest. Sorting by date therefore can't pass for sorting by name.
    Put(u"track2.wav"_s, 30);
    Put(u"track10.wav"_s, 240);
    Put(u"readme.txt"_s, 10);
    // A folder whose name fits both the registered extension and the pattern *.*, so only its
    // being a folder keeps it out.
    ASSERT_TRUE(QDir(fFolder.path()).mkdir(u"sub.wav"_s));

    struct TCase {
        const char* Name;
        QString Pattern;
        TFileSortKey Key;
        TFileSortOrder Order;
        // 0 means no limit. The cut comes after the sorting, so 2 with ascending dates gives the
        // two oldest files.
        int Count;
        std::vector<QString> Want;
    };
    // By value 2 comes before 10, so track2 leads; compared letter by letter, track10 would. With
    // a pattern the file extension no longer matters, which is why readme.txt appears for *.* but
    // not without a pattern.
    const TCase cases[] = {
        {"defaults: newest first",
         u"news_*"_s,
         skDate,
         soDescending,
         0,
         {u"news_1100.wav"_s, u"news_1000.wav"_s, u"news_0900.wav"_s}},
        {"only the newest", u"news_*"_s, skDate, soDescending, 1, {u"news_1100.wav"_s}},
        {"oldest first", u"news_*"_s, skDate, soAscending, 2, {u"news_0900.wav"_s, u"news_1000.wav"_s}},
        // Digit runs compare by value.
        {"natural name order", u"track*"_s, skName, soAscending, 0, {u"track2.wav"_s, u"track10.wav"_s}},
        {"natural name order, descending", u"track*"_s, skName, soDescending, 0, {u"track10.wav"_s, u"track2.wav"_s}},
        // No pattern: audio files only; no folders in any case.
        {"no pattern",
         {},
         skName,
         soAscending,
         0,
         {u"news_0900.wav"_s, u"news_1000.wav"_s, u"news_1100.wav"_s, u"track2.wav"_s, u"track10.wav"_s}},
        {"a pattern takes every file",
         u"*.*"_s,
         skName,
         soAscending,
         0,
         {u"news_0900.wav"_s, u"news_1000.wav"_s, u"news_1100.wav"_s, u"readme.txt"_s, u"track2.wav"_s,
          u"track10.wav"_s}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        Ref<TAutoFileContainerPlaylistItem> container = Make<TAutoFileContainerPlaylistItem>();
        container->SetFolder(fFolder.path());
        container->SetPattern(test.Pattern);
        container->SetSortKey(test.Key);
        container->SetSortOrder(test.Order);
        container->SetItemCount(test.Count);
        EXPECT_EQ(Titles(container->GetPlaylist().get()), test.Want);
        // Laid out back to back: 10 s each.
        int errors = 0;
        const Ref<IMultiPlaylist> layout = container->GetMultiPlaylist(nullptr, errors);
        ASSERT_EQ(layout->GetCount(), int(test.Want.size()));
        for (int i = 0; i < layout->GetCount(); ++i)
            EXPECT_NEAR(layout->GetEntry(i).Offset, 10.0 * i, 1e-9);
        EXPECT_NEAR(layout->GetDuration(), 10.0 * double(test.Want.size()), 1e-9);
    }

    // An empty or missing folder: nothing to play.
    Ref<TAutoFileContainerPlaylistItem> missing = Make<TAutoFileContainerPlaylistItem>();
    missing->SetFolder(fFolder.filePath(u"nowhere"_s));
    EXPECT_EQ(missing->GetPlaylist()->GetCount(), 0);
    // A folder that doesn't exist gives an empty list without an error; the exception comes when a
    // source is built from it.
    EXPECT_THROW(missing->BuildSource(apOnAir), EContainerIsEmpty);
}

// Follows the maker's count through the cache: 2 for the first scan, still 2 for the second, 3
// after a new size, 4 after a new date, and 5 once a removed file has returned.
TEST_F(AutoFileContainerTest, UnchangedFilesKeepTheirItems)
{
    Put(u"a.wav"_s, 20);
    Put(u"b.wav"_s, 10);
    Ref<TAutoFileContainerPlaylistItem> container = Make<TAutoFileContainerPlaylistItem>();
    container->SetFolder(fFolder.path());
    const Ref<IPlaylist> first = container->GetPlaylist();
    EXPECT_EQ(fMade.load(), 2);
    const Ref<IPlaylist> second = container->GetPlaylist();
    EXPECT_EQ(fMade.load(), 2) << "no file changed: nothing is read again";
    // The cache saves reading the file, not the copy: two playlists must not share items, or a
    // change in one would show in the other.
    EXPECT_NE(first->GetItem(0).get(), second->GetItem(0).get()) << "each scan plays copies";

    Put(u"a.wav"_s, 20, 32);  // replaced: other size
    // The default order is newest first, so b, 10 minutes old, comes before a with 20.
    EXPECT_EQ(Titles(container->GetPlaylist().get()), (std::vector<QString> {u"b.wav"_s, u"a.wav"_s}));
    EXPECT_EQ(fMade.load(), 3);
    Put(u"b.wav"_s, 5);  // replaced: other date
    container->GetPlaylist();
    EXPECT_EQ(fMade.load(), 4);

    // A removed file leaves the cache: back again, it is read again.
    ASSERT_TRUE(QFile::remove(fFolder.filePath(u"a.wav"_s)));
    // This scan is needed, not just checked: it is the one that finds the file missing and drops
    // it from the cache. The file then returns with the same size and age, so a kept entry could
    // pass for current.
    EXPECT_EQ(Titles(container->GetPlaylist().get()), (std::vector<QString> {u"b.wav"_s}));
    Put(u"a.wav"_s, 20, 32);
    container->GetPlaylist();
    EXPECT_EQ(fMade.load(), 5);
}

TEST_F(AutoFileContainerTest, ScanningLeavesTheItemFreeForOthers)
{
    Put(u"a.wav"_s, 20);
    Ref<TAutoFileContainerPlaylistItem> container;
    // While an item is made (which reads the file), another thread edits the container.
    bool edited = false;
    // The editor is joined only after the scan returned, so a scan that held the lock fails
    // the test instead of hanging it.
    std::thread editor;
    // Runs on the scanning thread while the item is being made and waits for the other thread's
    // edit. If the scan held the container's lock, the edit could not finish, the wait would end
    // after 30 s, and edited would stay false.
    fDuringMake = [&] {
        // Shared with the editor thread because that thread may still be running when the wait
        // gives up and this function returns; the promise has to outlive it.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        editor = std::thread([&container, done] {
            container->SetComment(u"edited"_s);
            done->set_value();
        });
        edited = finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    };
    struct TCase {
        const char* Name;
        std::function<void()> Run;
    };
    // Three ways into a scan. Each one has to leave the container free while files are read.
    const TCase cases[] = {
        {"GetPlaylist", [&] { container->GetPlaylist(); }},
        {"GetMultiPlaylist",
         [&] {
             int errors = 0;
             container->GetMultiPlaylist(nullptr, errors);
         }},
        {"GetCachedMultiPlaylist", [&] { container->GetCachedMultiPlaylist(); }},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // A new container has nothing cached, so the file is made again and the hook runs. Reusing
        // the last one would skip the maker, and no edit would take place.
        container = Make<TAutoFileContainerPlaylistItem>();
        container->SetFolder(fFolder.path());
        edited = false;
        const int before = fMade.load();
        test.Run();
        // Has to happen before the next pass: assigning a new thread to one that is still joinable
        // ends the program. If the maker was not called there is no thread to join, hence the
        // question.
        if (editor.joinable())
            editor.join();
        // One file, one call. A second one would also start a second editor over the first.
        EXPECT_EQ(fMade.load(), before + 1);
        EXPECT_TRUE(edited);
        EXPECT_EQ(container->GetComment(), u"edited"_s);
    }
    // The hook refers to local variables of this test, so it is dropped before they go out of
    // scope.
    fDuringMake = nullptr;
}

TEST_F(ContainersTest, AutoFileContainerStoredForm)
{
    Ref<TAutoFileContainerPlaylistItem> container = Make<TAutoFileContainerPlaylistItem>();
    EXPECT_EQ(container->GetTitle(), u"Automatic File Container"_s);
    EXPECT_EQ(container->GetSortKey(), skDate);
    EXPECT_EQ(container->GetSortOrder(), soDescending);
    // Compared with the factory's answer instead of a fixed set, so the test holds when the
    // defaults change.
    EXPECT_EQ(container->GetImportTasks(), fInstance->GetFactory()->GetDefaultImportTasks());
    const Ref<IPlaylistItem> item = FromXML(
        u"<PlaylistItem Class=\"AutoFileContainer\"><Title>Weather</Title><Folder>/srv/weather</Folder>"
        "<Pattern>wx_*.wav</Pattern><ItemCount>1</ItemCount><SortKey>Name</SortKey><SortOrder>Ascending</SortOrder>"
        "</PlaylistItem>"_s);
    auto* loaded = dynamic_cast<IAutoFileContainerPlaylistItem*>(item.get());
    ASSERT_TRUE(loaded);
    // The folder is plain text here and need not exist: this test loads and writes the settings
    // and doesn't ask for a playlist.
    EXPECT_EQ(loaded->GetFolder(), u"/srv/weather"_s);
    EXPECT_EQ(loaded->GetPattern(), u"wx_*.wav"_s);
    EXPECT_EQ(loaded->GetItemCount(), 1);
    EXPECT_EQ(loaded->GetSortKey(), skName);
    EXPECT_EQ(loaded->GetSortOrder(), soAscending);
    const QString written = item->GetFilteredXML(0);
    EXPECT_EQ(FromXML(written)->GetFilteredXML(0), written);
}

// ---------------------------------------------------------------------------------------------
// Cartwall page item

TEST_F(ContainersTest, CartwallPageItemCarriesItsFile)
{
    Ref<TCartwallPagePlaylistItem> page = Make<TCartwallPagePlaylistItem>();
    EXPECT_EQ(page->GetTitle(), u"Cartwall Page"_s);
    EXPECT_EQ(page->GetItemType(), pitCartwallPage);
    // The item points to a page file and has no audio of its own to play, so it must not pass as
    // playable.
    EXPECT_FALSE(page->IsPlayable());
    EXPECT_EQ(page->GetFilteredXML(0),
              u"<PlaylistItem Class=\"CartwallPage\"><Title>Cartwall Page</Title><Type>CartwallPage</Type>"
              "</PlaylistItem>"_s);
    const Ref<IPlaylistItem> item = FromXML(
        u"<PlaylistItem Class=\"CartwallPage\"><Title>Jingles</Title><Filename>/srv/carts/jingles.qcp</Filename>"
        "</PlaylistItem>"_s);
    auto* loaded = dynamic_cast<ICartwallPagePlaylistItem*>(item.get());
    ASSERT_TRUE(loaded);
    // Title and file name are separate values here, unlike in the memory file item of these tests,
    // where the title is the file name.
    EXPECT_EQ(loaded->GetFilename(), u"/srv/carts/jingles.qcp"_s);
    EXPECT_EQ(item->GetTitle(), u"Jingles"_s);
}

}  // namespace
