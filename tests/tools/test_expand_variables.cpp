// The variable language over a playlist of real items: a table of templates against the items
// of a playlist, the log-interface form that looks ahead with "+", and the export and import
// file-name templates, on the program's start-up instance with its configuration (the station's
// name, regions) and runtime data.
#include "app/factory/factory.h"
#include "classes/system/system_info.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "classes/xml/strings.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist.h"
#include "tools/expand/expand_variables.h"

#include "../app/startup_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QLocale>

using namespace SendalonTypes;

namespace {

// A concrete item that adds nothing but a class ID to its base, so the song values the templates
// print come from what SetUp stores in it, not from a file.
class TSongItem : public TCueablePlaylistItem {
    SENDALON_CLASS(TSongItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TestSong").Description("Test song"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    // Protected, so an item cannot live on the stack or be deleted directly; its life is governed
    // by the Refs that hold it.
    ~TSongItem() override = default;
};

// gtest builds a new fixture object for each test, so start times one test writes into the
// playlist never reach another.
class ExpandVariablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Numbers and dates formatted through the default locale would otherwise vary with the
        // machine, while the expected texts have a fixed form such as 213.4.
        QLocale::setDefault(QLocale::c());
        fInstance->SetRuntimeData(QStringLiteral("Show"), QStringLiteral("Breakfast"));

        Ref<TSongItem> song = Create<TSongItem>(fInstance.get());
        song->SetTitle(QStringLiteral("Hello"));
        song->SetArtist(QStringLiteral("Band"));
        song->SetItemType(pitMusic);
        song->SetDuration(213.4);
        song->SetCuePosition(ptRamp1, 12);
        song->SetComment(QStringLiteral("request"));
        song->SetDatabaseID(QStringLiteral("4711"));
        // Stored as name=value: %u{Mood} finds "calm", while %u{Tempo}, which has no entry,
        // expands to nothing.
        song->GetAttributes()->Add(QStringLiteral("Mood=calm"));

        Ref<TDummyPlaylistItem> dummy = Create<TDummyPlaylistItem>(fInstance.get());
        dummy->SetTitle(QStringLiteral("Placeholder"));
        dummy->SetDuration(30);

        Ref<TFilePlaylistItem> file = Create<TFilePlaylistItem>(fInstance.get());
        file->SetFilename(QStringLiteral("/music/archive/Track One.mp3"));
        file->SetTitle(QStringLiteral("Track One"));
        // The slash is deliberate input: %a must keep it in ordinary text, but an export file name
        // must not contain it.
        file->SetArtist(QStringLiteral("AC/DC"));

        fPlaylist = fInstance->GetFactory()->CreatePlaylist();
        // The order of these calls fixes the positions the tests rely on: 0 is the song, 1 the
        // dummy, 2 the file item.
        fPlaylist->Add(song.get());
        fPlaylist->Add(dummy.get());
        fPlaylist->Add(file.get());
    }

    // A negative index passes an empty Ref, which exercises a template with no item at all: %a and
    // %b then come out empty, while context values such as %$ still expand.
    QString Expand(int iItem, const TExpandVariablesContext& iContext, const char* iTemplate)
    {
        Ref<IPlaylistItem> item = iItem >= 0 ? fPlaylist->GetItem(iItem) : Ref<IPlaylistItem>();
        return DoExpandVars(fInstance.get(), iContext, item.get(), QString::fromUtf8(iTemplate));
    }

    // Region 3 has both a code and a name here because the tests read both through %N. The export
    // format pads the index to three digits. This member is initialized before SetUp runs, which
    // needs it at once.
    startuptest::TStartupInstance fInstance{startuptest::OfflineStartup(
        "[Instance]\nName=Studio A\n"
        "[Regions]\nCode3=NORTH\nItem3=North Studio\n"
        "[Options]\nExportFilenameFormat=%${3} %a - %b\n")};
    // Declared after the instance, so it is destroyed first and the playlist's reference is
    // released while the instance still exists.
    Ref<IPlaylist> fPlaylist;
};

}  // namespace

TEST_F(ExpandVariablesTest, TemplatesExpandOverThePlaylistsItems)
{
    TExpandVariablesContext context;
    // The song's end time is worked out from this: 10:30:07 plus 213.4 s gives the 10:33:40
    // expected of %F. The -3600 in %T{hh:nn-3600} shifts it by seconds, from 10:30 to 09:30.
    context.CurrentTime = EncodeDateTime(2024, 3, 5, 10, 30, 7);
    // With an item, %e{2} rounds this to 3.46 and %d gives it in 100 ns units, 34560000. Without
    // an item, both are empty although the value is set.
    context.ActualDuration = 3.456;
    context.Index = 7;
    context.Region = 3;
    context.UniqueID = QStringLiteral("{u-1}");
    context.CurrentTitle = QStringLiteral("Now On Air");
    context.StartTime = EncodeDateTime(2024, 3, 5, 10, 26, 0);

    struct TCase {
        int Item;  // -1: none
        const char* Template;
        QString Expected;
    };
    // An unknown variable disappears together with its braces, as %Q{ignored} shows, but a lone %
    // at the end stays. Cue names are case-sensitive: %c{Ramp1} gives 12 and %c{ramp1} nothing.
    const TCase cases[] = {
        {-1, "%Y-%M-%D %h:%m:%s", QStringLiteral("2024-03-05 10:30:07")},
        {-1, "week %w{2} of %W", QStringLiteral("week 10 of 2024")},
        {-1, "%T{hh:nn-3600}", QStringLiteral("09:30")},
        {-1, "%S{hh:nn}", QStringLiteral("10:26")},
        {-1, "100%% %", QStringLiteral("100% %")},
        {-1, "%Q{ignored}x%", QStringLiteral("x%")},
        {-1, "%$|%${3}", QStringLiteral("7|007")},
        {-1, "%N|%N{2}|%N{code}|%N{Name}", QStringLiteral("3|03|NORTH|North Studio")},
        {-1, "%e|%e{2}|%e{nn:ss}|%d", QStringLiteral("|||")},
        {-1, "%X on %x: %R{Show}, %g, %B", QStringLiteral("Studio A on ") + GetComputerNameCached() +
                                               QStringLiteral(": Breakfast, {u-1}, Now On Air")},
        {-1, "%a%b%1", QString()},
        {-1, "a%tb%nc%r", QStringLiteral("a\tb\nc\r")},
        {0, "%^b by %a", QStringLiteral("HELLO by Band")},
        {0, "%e|%e{2}|%e{nn:ss}|%d", QStringLiteral("3.456|3.46|00:03|34560000")},
        {0, "%l|%l{0}|%L|%p{nn:ss}", QStringLiteral("213.4|213|00:03:33|03:33")},
        {0, "%c{Ramp1}|%c{ramp1}|%c{CueIn}", QStringLiteral("12||0")},
        {0, "%F{hh:nn:ss}", QStringLiteral("10:33:40")},
        {0, "%I/%J %u{Mood}%u{Tempo} %C #%U", QStringLiteral("Music/Music calm request #4711")},
        {0, "[%1%2%3%4%i{TITLE}]", QStringLiteral("[]")},
        {1, "%b (%l s, %I)%c{Ramp1}", QStringLiteral("Placeholder (30 s, Dummy)")},
        {2, "%1|%2|%3|%4", QDir::toNativeSeparators(QStringLiteral("/music/archive/Track One.mp3")) +
                               QStringLiteral("|Track One.mp3|Track One|T")},
        {2, "%^a: %b", QStringLiteral("AC/DC: Track One")},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Expand(c.Item, context, c.Template), c.Expected) << c.Template << " on item " << c.Item;

    TExpandVariablesContext year2009;
    year2009.CurrentTime = EncodeDateTime(2009, 12, 31);
    // The two-digit year keeps its leading zero.
    EXPECT_EQ(ExpandVarsWithContext(fInstance.get(), year2009, QStringLiteral("%y")), QStringLiteral("09"));
    // No context time: the instance's clock.
    const QString now = ExpandVars(fInstance.get(), QStringLiteral("%Y"));
    EXPECT_EQ(now, QString::number(DateTimeToQDateTime(fInstance->FakeNow()).date().year()));
}

TEST_F(ExpandVariablesTest, LoggingFormLooksAheadThroughTheFollowingItems)
{
    {
        TUpdateScope update(*fPlaylist);
        // The dummy starts when the song ends, and the file item 30 s later, which is the dummy's
        // duration.
        fPlaylist->GetMetadata(1)->SetStartTime(sttExpected, EncodeDateTime(2024, 3, 5, 10, 33, 40));
        fPlaylist->GetMetadata(2)->SetStartTime(sttExpected, EncodeDateTime(2024, 3, 5, 10, 34, 10));
    }
    TExpandVariablesContext context;
    context.CurrentTime = EncodeDateTime(2024, 3, 5, 10, 30, 0);
    // No start time is set for the first item, so %S falls back to the current time less this
    // duration: 10:30:00 minus 60 s is 10:29.
    context.ActualDuration = 60;
    // Each plus sign moves one item further, and a modifier such as ^ follows them. Three plus
    // signs pass the last of the three items and give nothing. A bare %+ vanishes, leaving the
    // spaces on either side, hence the double space in the result.
    const QString text =
        ExpandLoggingVars(fInstance.get(), context, fPlaylist.get(),
                          QStringLiteral("%b (%S{hh:nn}) > %+b (%+S{hh:nn:ss}) > %++b (%++S{hh:nn}) > [%+++b] %+ %+^b"));
    EXPECT_EQ(text, QStringLiteral("Hello (10:29) > Placeholder (10:33:40) > Track One (10:34) > []  PLACEHOLDER"));

    // Without a playout engine the following items of an item are the item alone.
    Ref<IPlaylist> following = GetFollowingItems(fInstance.get(), fPlaylist->GetItem(0).get(), ~0ull);
    ASSERT_EQ(following->GetCount(), 1);
    // Compares pointers: the list must hold the same item, not a copy.
    EXPECT_EQ(following->GetItem(0).get(), fPlaylist->GetItem(0).get());
    // Two entries: a variable two ahead is empty.
    Ref<IPlaylist> two = fInstance->GetFactory()->CreatePlaylist();
    two->Add(fPlaylist->GetItem(0).get());
    two->Add(fPlaylist->GetItem(1).get());
    EXPECT_EQ(ExpandLoggingVars(fInstance.get(), context, two.get(), QStringLiteral("[%++a]")), QStringLiteral("[]"));
}

TEST_F(ExpandVariablesTest, ExportAndImportFileNames)
{
    // The configured template, made safe as a file name, with the file's extension.
    const QString exported = GetExportFilename(fInstance.get(), fPlaylist->GetItem(2).get(), 7);
    // Checked only as far as "AC", so the test does not depend on what replaces the slash.
    EXPECT_TRUE(exported.startsWith(QStringLiteral("007 AC"))) << qPrintable(exported);
    EXPECT_TRUE(exported.endsWith(QStringLiteral(" - Track One.mp3"))) << qPrintable(exported);
    EXPECT_FALSE(exported.contains(QLatin1Char('/'))) << qPrintable(exported);

    const TDateTime slot = EncodeDateTime(2024, 3, 5, 14, 0, 0);
    struct TCase {
        const char* Template;
        int Region;
        int Block;
        const char* Expected;
    };
    // Here the width stands before the letter: %3N with region 7 gives 007, where the other
    // templates write %N{3}. Braces still select a region field, so %N{code} gives NORTH for
    // region 3.
    const TCase cases[] = {
        {"%3N_%2B.m3u", 7, 5, "/import/007_05.m3u"},
        {"%Y%M%D%h_%B_%3B.txt", 0, 12, "/import/2024030514_12_012.txt"},
        {"%N{code}-%2N.xml", 3, 1, "/import/NORTH-03.xml"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ExpandImportFilenameTemplate(fInstance.get(), QStringLiteral("/import"), QString::fromUtf8(c.Template),
                                               c.Region, c.Block, slot),
                  QString::fromUtf8(c.Expected))
            << c.Template;
    // The template uses no region, so the exception comes from checking the argument itself, not
    // from expanding it.
    EXPECT_THROW(ExpandImportFilenameTemplate(fInstance.get(), QStringLiteral("/import"), QStringLiteral("x"), 256, 1, slot),
                 ERangeError);
}
