// M3U and M3U8 in the system's dialect: what each item kind writes, what the reader makes of the
// directives, the text encodings, and playlists written to a file and read back.
#include "classes/texts/colour_text.h"
#include "classes/xml/strings.h"
#include "playlistio/formats/m3u_format.h"
#include "playlistio/storage/playlist_files.h"

#include "playlistio_test_support.h"
#include "../log_texts.h"
#include "classes/json/document_tree.h"  // the entries of the system log carry documents
#include "playlist/kinds/embedded_playlist_item.h"
#include "playlistio/storage/playlist_storage.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace playlistiotest;
using namespace Qt::StringLiterals;

namespace {

// Fixture the M3U tests share. EveryKind builds the playlist that the writing and round-trip tests
// use, and Read runs lines through the reader without a file. GoogleTest constructs a new fixture
// for each test, so no items or log entries carry over from one test to the next.
class M3UTest : public ::testing::Test {
protected:
    // Every kind the dialect has a directive for, nested containers included; a live feed, which
    // the format cannot carry, at the end.
    Ref<IPlaylist> EveryKind(TDateTime iAdSlot)
    {
        Ref<IPlaylistItem> command = fInstance.Titled("Command", QStringLiteral("Lights"));
        SetCommandOfItem(command.get(), QStringLiteral("PLAYER 1-1 START"));
        auto stream = fInstance.Make<IStreamPlaylistItem>("Stream");
        stream->SetTitle(QStringLiteral("Radio"));
        stream->SetURL(QStringLiteral("http://example.invalid/live"));
        stream->SetDuration(600);
        auto container = fInstance.Make<IContainerPlaylistItem>("Container");
        container->SetTitle(QStringLiteral("Block"));
        container->GetPlaylist()->Add(fInstance.Titled("Dummy", QStringLiteral("Inner"), 5).get());
        auto regions = fInstance.Make<IRegionContainerPlaylistItem>("RegionContainer");
        regions->SetTitle(QStringLiteral("Split"));
        // Region 5 is filled before region 2 on purpose: the writer is expected to put the regions
        // out in ascending number, not in the order they were filled.
        regions->GetContent(5)->Add(fInstance.Titled("Dummy", QStringLiteral("B"), 2).get());
        regions->GetContent(2)->Add(fInstance.Titled("Silence", QStringLiteral("A"), 1).get());
        auto ad = fInstance.Make<IAdContainerPlaylistItem>("AdContainer");
        ad->SetTitle(QStringLiteral("Ads"));
        // Zero stands for no slot and is written as an empty field; any other value has to survive
        // the round trip.
        ad->SetAdSlot(iAdSlot);
        ad->SetAdBlock(3);
        ad->GetPlaylist()->Add(fInstance.Titled("Dummy", QStringLiteral("Spot"), 30).get());
        // The order matters, because the tests address items by index: 1 is the dummy of 20.9
        // seconds, 3 the silence of 3.5, 7 the ad container and the last one the live feed. A new
        // kind goes before the live feed and after the ad container, or those indexes have to
        // change too.
        return fInstance.Playlist({fInstance.Titled("Break", QStringLiteral("Top of hour")),
                                   fInstance.Titled("Dummy", QStringLiteral("Placeholder"), 20.9), command,
                                   fInstance.Titled("Silence", QStringLiteral("Gap"), 3.5), stream, container, regions, ad,
                                   fInstance.Titled("LiveFeed", QStringLiteral("Studio B"))});
    }

    // The playlist that lines read into, as the importer would fill it (no file items here).
    Ref<IPlaylist> Read(const QStringList& iLines)
    {
        // Only the factory is set. With no include loader in the context, an INCLUDE line read
        // this way turns into an error entry, which one of the directive cases relies on.
        m3u::TReadContext context;
        context.Factory = fInstance.factory();
        Ref<IPlaylist> playlist = fInstance.factory()->CreatePlaylist();
        // The reader takes its position from a variable of the caller, so it has to start at 0 for
        // the first line to be read.
        int position = 0;
        m3u::LoadFromM3UData(context, playlist.get(), iLines, position);
        return playlist;
    }

    TInstance fInstance;
};

TEST_F(M3UTest, EveryKindWritesItsDirectiveAndContainersTheirContent)
{
    // Nine items go in but only eight show up in the lines: the live feed is left out silently,
    // without an error or a placeholder line.
    const QStringList lines = m3u::PlaylistToM3ULines(EveryKind(0).get(), {});
    const QStringList expected{
        u"#Sendalon BREAK Top of hour"_s,
        u"#Sendalon DUMMY 20 Placeholder"_s,  // whole seconds, cut off
        u"#Sendalon COMMAND [Lights] PLAYER 1-1 START"_s,
        u"#Sendalon SILENCE 3 Gap"_s,
        u"#Sendalon STREAM 600 [Radio] http://example.invalid/live"_s,
        u"#Sendalon BEGINCONTAINER Block"_s,
        u"#Sendalon DUMMY 5 Inner"_s,
        u"#Sendalon ENDCONTAINER"_s,
        u"#Sendalon BEGINREGIONCONTAINER Split"_s,
        u"#Sendalon BEGINREGION 2"_s,
        u"#Sendalon SILENCE 1 A"_s,
        u"#Sendalon ENDREGION"_s,
        u"#Sendalon BEGINREGION 5"_s,
        u"#Sendalon DUMMY 2 B"_s,
        u"#Sendalon ENDREGION"_s,
        u"#Sendalon ENDREGIONCONTAINER"_s,
        u"#Sendalon BEGINADCONTAINER \"Ads\"  3"_s,  // a slot of zero is an empty field
        u"#Sendalon DUMMY 30 Spot"_s,
        u"#Sendalon ENDADCONTAINER"_s,
    };
    EXPECT_EQ(lines, expected);
    // The extended form adds only its header when there is no file.
    m3u::TWriteOptions extended;
    extended.ExtM3U = true;
    EXPECT_EQ(m3u::PlaylistToM3ULines(EveryKind(0).get(), extended), QStringList{u"#EXTM3U"_s} + expected);
}

// Written to a file and read back through the registered classes, in both encodings: the same
// kinds, titles, commands, URLs and nesting. An ad container without a slot reads back too (its
// empty slot field used to hide the block and end the reading at its closing line).
TEST_F(M3UTest, PlaylistsReadBackWithTheirStructure)
{
    for (const QString& name : {u"every.m3u"_s, u"every.m3u8"_s}) {
        // The fraction of a TDateTime is the time of day, so 46146.5 is a day at noon. It checks
        // that both the date and the time come back, while 0.0 takes the path with the empty slot
        // field.
        for (const TDateTime slot : {0.0, 46146.5}) {
            SCOPED_TRACE(name.toStdString() + (slot == 0 ? " without slot" : " with slot"));
            // Built anew in each round, because the original is edited below to match what the
            // format can hold.
            Ref<IPlaylist> original = EveryKind(slot);
            SavePlaylistToFile(original.get(), fInstance.File(name));
            Ref<IPlaylist> loaded = CreatePlaylistFromFile(fInstance.get(), fInstance.File(name), nullptr);
            // These edits come after the save, so the file still gets the live feed and the
            // fractional durations. Removing the last item leaves the indexes used below as they
            // were.
            original->Delete(original->GetCount() - 1);  // the live feed has no directive
            // 20.9 seconds were written as 20 and 3.5 as 3, cut off and not rounded; without these
            // two lines the structures would differ in the durations alone.
            original->GetItem(1)->SetDuration(20);        // written in whole seconds
            original->GetItem(3)->SetDuration(3);
            EXPECT_EQ(Structure(loaded.get()), Structure(original.get()));
            auto ad = QueryRef<IAdContainerPlaylistItem>(loaded->GetItem(7));
            // ASSERT leaves the test here, since the next line would go through a null reference
            // if item 7 came back as another kind.
            ASSERT_TRUE(ad);
            EXPECT_DOUBLE_EQ(ad->GetAdSlot(), slot);
        }
    }
}

// One row of the reader's table: Name labels a failure, Lines are fed to Read, and Structure is
// the expected text, with one "Kind(title|value)" per item separated by blanks. The rows are
// filled by position, so the order of the fields counts.
struct TDirectiveCase {
    const char* Name;
    QStringList Lines;
    QString Structure;
};

TEST_F(M3UTest, DirectivesReadAsTheyAreWritten)
{
    // Some of the results need a closer look. "1:05.5" is one minute and 5.5 seconds, so 65.5.
    // Blanks around a line are ignored, and a bare DUMMY is titled by its kind with duration 0.
    // Region 300 ends its container at once: the opening line becomes the error entry, reading
    // goes on after BEGINREGION, and the two closing lines then have nothing to close and become
    // error entries of their own, before the break reads normally.
    const std::vector<TDirectiveCase> cases{
        {"dummy and silence durations as duration text",
         {u"#Sendalon DUMMY 1:05.5 Long"_s, u"  #Sendalon SILENCE 2  "_s, u"#Sendalon DUMMY"_s},
         u"Dummy(Long|65.5) Silence(Silence|2) Dummy(Dummy|0)"_s},
        {"a stream without duration keeps its own and is titled by its URL",
         {u"#Sendalon STREAM - http://example.invalid/a"_s},
         u"Stream(http://example.invalid/a|http://example.invalid/a)"_s},
        {"a command without title", {u"#Sendalon COMMAND PLAYER 1-1 STOP"_s}, u"Command(COMMAND|PLAYER 1-1 STOP)"_s},
        {"comments and the header are not items", {u"#EXTM3U"_s, u"#EXTINF:12,Someone - Something"_s, u"# note"_s}, u""_s},
        {"an impossible fixed time is an error entry and the next line still reads",
         {u"#Sendalon FIXTIME 25:00:00"_s, u"#Sendalon BREAK after"_s},
         u"Dummy(M3U IMPORT ERROR: #Sendalon FIXTIME 25:00:00|0) Break(after)"_s},
        {"a stray closing line is an error entry instead of the end of the file",
         {u"#Sendalon ENDCONTAINER"_s, u"#Sendalon BREAK after"_s},
         u"Dummy(M3U IMPORT ERROR: #Sendalon ENDCONTAINER|0) Break(after)"_s},
        {"a region above 255 fails its container only",
         {u"#Sendalon BEGINREGIONCONTAINER R"_s, u"#Sendalon BEGINREGION 300"_s, u"#Sendalon ENDREGION"_s,
          u"#Sendalon ENDREGIONCONTAINER"_s, u"#Sendalon BREAK after"_s},
         u"Dummy(M3U IMPORT ERROR: #Sendalon BEGINREGIONCONTAINER R|0) Dummy(M3U IMPORT ERROR: #Sendalon ENDREGION|0) "
         u"Dummy(M3U IMPORT ERROR: #Sendalon ENDREGIONCONTAINER|0) Break(after)"_s},
        {"an INCLUDE without a loader is an error entry",
         {u"#Sendalon INCLUDE other.m3u"_s, u"#Sendalon BREAK after"_s},
         u"Dummy(M3U IMPORT ERROR: #Sendalon INCLUDE other.m3u|0) Break(after)"_s},
    };
    for (const TDirectiveCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Structure(Read(c.Lines).get()), c.Structure);
    }
    // The title of an error entry only repeats the line that failed; the reason is kept in an
    // attribute, which the structure text above does not show.
    Ref<IPlaylist> failed = Read({u"#Sendalon FIXTIME 25:00:00"_s});
    EXPECT_FALSE(failed->GetItem(0)->GetAttributes()->GetValue(u"Error Message"_s).isEmpty());
}

TEST_F(M3UTest, PendingValuesGoToTheNextItemOfTheirLevel)
{
    // FIXTIME, COLOR and TYPE are held back until an item follows. Here that item is the container
    // and not its first child, although the child's line comes before the container is closed. The
    // TYPE inside belongs to the inner level, so it must neither overwrite the Jingle waiting
    // outside nor leak out to "After".
    Ref<IPlaylist> playlist = Read({
        u"#Sendalon FIXTIME 14:30:00"_s,
        u"#Sendalon COLOR #123456"_s,
        u"#Sendalon TYPE Jingle"_s,
        u"#Sendalon BEGINCONTAINER Outer"_s,
        u"#Sendalon TYPE Music"_s,
        u"#Sendalon DUMMY 4 Inside"_s,
        u"#Sendalon DUMMY 5 Plain"_s,
        u"#Sendalon ENDCONTAINER"_s,
        u"#Sendalon DUMMY 6 After"_s,
    });
    // Two items on the outer level, Outer and After; the two dummies inside belong to the
    // container's own playlist.
    ASSERT_EQ(playlist->GetCount(), 2);
    IPlaylistItem* outer = playlist->GetItem(0).get();
    EXPECT_EQ(outer->GetColor(), RGBToColor(0x12, 0x34, 0x56));
    EXPECT_EQ(outer->GetItemType(), pitJingle);
    EXPECT_EQ(outer->GetTiming(), timHard);
    // A fixed time is kept as a fraction of a day: 14:30 is 14.5 hours of 24, about 0.604. The
    // tolerance of 1e-9 days is less than a tenth of a millisecond.
    EXPECT_NEAR(outer->GetFixTime(), 14.5 / 24, 1e-9);
    Ref<IPlaylist> inner = QueryRef<IContainerPlaylistItem>(outer)->GetPlaylist();
    EXPECT_EQ(inner->GetItem(0)->GetItemType(), pitMusic);
    // The Music type was used up by the item before, so this one has the default again.
    EXPECT_EQ(inner->GetItem(1)->GetItemType(), pitDummy);
    IPlaylistItem* after = playlist->GetItem(1).get();
    // The outer values were spent on the container: neither the type nor the fixed time may reach
    // the item that follows it.
    EXPECT_EQ(after->GetItemType(), pitDummy);
    EXPECT_NE(after->GetTiming(), timHard);
}

TEST_F(M3UTest, OutsideExtInfFormsCarryNamesAndCuePoints)
{
    // Six fields are too few: nothing is taken.
    Ref<IPlaylist> few = Read({u"#EXTINF:SPL:A|B|200|x|1000|2000"_s, u"#Sendalon SILENCE 9 Kept"_s});
    // The title comes from the SILENCE line, so the short form was dropped as a whole instead of
    // filling in the artist and title it does have.
    EXPECT_EQ(few->GetItem(0)->GetTitle(), u"Kept"_s);

    // Seven fields are enough. The quotes keep the bar inside the title from splitting it, the
    // duration is in seconds with a decimal comma, and the cue points are in milliseconds: 1000
    // becomes 1 and 170000 becomes 170.
    Ref<IPlaylist> spl = Read({u"#EXTINF:SPL:Artist|\"Title|with bar\"|180,5|x|1000|2000|170000"_s, u"#Sendalon SILENCE 9 x"_s});
    IPlaylistItem* item = spl->GetItem(0).get();
    EXPECT_EQ(item->GetArtist(), u"Artist"_s);
    EXPECT_EQ(item->GetTitle(), u"Title|with bar"_s);
    // The duration of the EXTINF line wins over the 9 seconds of the SILENCE line.
    EXPECT_DOUBLE_EQ(item->GetDuration(), 180.5);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), 1);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 2);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 170);

    // Two entries in one read, which also shows that the values of the first EXTINF are not
    // carried into the second item. In this form the number after the three x selects the item
    // type, 1 for a jingle and 10 for advertising, and the points after it are in milliseconds.
    Ref<IPlaylist> pipe = Read({u"#EXTINF:200.0,|Art|Tit|Cat|x|x|x|1|500|x|x|1500|2000|180000|x|60000"_s,
                                u"#Sendalon SILENCE 9 x"_s,
                                u"#EXTINF:200.0,|Art|Tit|Cat|x|x|x|10|0|x|x|0|2000|0|x|0"_s,
                                u"#Sendalon SILENCE 9 y"_s});
    item = pipe->GetItem(0).get();
    EXPECT_DOUBLE_EQ(item->GetDuration(), 200);
    EXPECT_EQ(item->GetArtist(), u"Art"_s);
    EXPECT_EQ(item->GetTitle(), u"Tit"_s);
    EXPECT_EQ(item->GetAttributes()->GetValue(u"SPL Category"_s), u"Cat"_s);
    EXPECT_EQ(item->GetItemType(), pitJingle);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 0.5);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), 1.5);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptStartNext), 180);
    // The file gives a fade length and not a position: start-next at 180000 plus a fade of 2000
    // makes 182 seconds.
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 182);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptOutro), 60);
    // Without a start-next point the fade length gives no fade-out.
    EXPECT_EQ(pipe->GetItem(1)->GetItemType(), pitAdvertising);
    // The second entry has the same fade length of 2000 but a start-next of 0. Adding them blindly
    // would put a fade-out at 2 seconds, right at the start of the item.
    EXPECT_DOUBLE_EQ(pipe->GetItem(1)->GetCuePosition(ptFadeOut), 0);
}

// UTF-8 stays UTF-8: an M3U8 file is written as UTF-8 with its mark and read back as written;
// a plain M3U file keeps the legacy code page unless a name needs more; text that is valid UTF-8
// is read as UTF-8 whatever the extension, and only other bytes as the legacy code page.
TEST_F(M3UTest, TextEncodingsKeepEveryCharacter)
{
    // Every character of this title has a place in Windows-1252, the dash included (0x96), so the
    // plain M3U file can stay in the legacy code page.
    const QString latin = u"Café – Déjà vu"_s;
    // The snowman and the Polish letters Ł and ź are not in that code page, which forces UTF-8
    // even under the plain extension.
    const QString wider = u"Łódź ☃ Café"_s;
    struct TCase {
        QString File;
        QString Title;
        QByteArray Start;
    };
    // Start is the beginning of the expected file; for latin.m3u it is the whole line with its
    // CRLF. EF BB BF is the UTF-8 mark. When editing these literals, note that a hex escape in C++
    // takes in every hex digit after it, so an escape followed by a letter from a to f has to be
    // split into two strings.
    const std::vector<TCase> cases{
        {u"latin.m3u8"_s, latin, QByteArray("\xEF\xBB\xBF#Sendalon BREAK Caf\xC3\xA9")},
        {u"latin.m3u"_s, latin, QByteArray("#Sendalon BREAK Caf\xE9 \x96 D\xE9j\xE0 vu\r\n")},
        {u"wide.m3u"_s, wider, QByteArray("\xEF\xBB\xBF#Sendalon BREAK \xC5\x81\xC3\xB3")},
        {u"wide.m3u8"_s, wider, QByteArray("\xEF\xBB\xBF#Sendalon BREAK \xC5\x81\xC3\xB3")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        SavePlaylistToFile(fInstance.Playlist({fInstance.Titled("Break", c.Title)}).get(), fInstance.File(c.File));
        // The raw bytes are checked as well as the text read back, because a writer and a reader
        // that were wrong in the same way would still agree with each other.
        EXPECT_TRUE(ReadBytes(fInstance.File(c.File)).startsWith(c.Start));
        Ref<IPlaylist> loaded = CreatePlaylistFromFile(fInstance.get(), fInstance.File(c.File), nullptr);
        EXPECT_EQ(Structure(loaded.get()), u"Break(%1)"_s.arg(c.Title));
    }
    // Valid UTF-8 without a mark and with a bare LF: the content alone has to tell the encoding.
    WriteBytes(fInstance.File(u"bare.m3u8"_s), QByteArray("#Sendalon BREAK Caf\xC3\xA9\n"));
    // E9 opens a three-byte sequence in UTF-8, and the carriage return after it cannot continue
    // one. The bytes are therefore not UTF-8 and are read in the legacy code page, in spite of the
    // extension. The lone CR must also count as a line end.
    WriteBytes(fInstance.File(u"legacy.m3u8"_s), QByteArray("#Sendalon BREAK Caf\xE9\r"));
    for (const QString& name : {u"bare.m3u8"_s, u"legacy.m3u8"_s})
        EXPECT_EQ(Structure(CreatePlaylistFromFile(fInstance.get(), fInstance.File(name), nullptr).get()),
                  u"Break(Café)"_s);
}

TEST_F(M3UTest, AnM3U8ImporterSavesBackAsM3U8)
{
    // The importer is looked up by the file's name; this test never writes an a.m3u8.
    auto importer = QueryRef<IPlaylistFileImporter>(FindPlaylistImporterForFile(fInstance.get(), fInstance.File(u"a.m3u8"_s)));
    ASSERT_TRUE(importer);
    EXPECT_EQ(importer->GetObjectClassID(), u"M3U8"_s);
    Ref<IPlaylistExporter> exporter = importer->CreateExporter();
    ASSERT_TRUE(exporter);
    EXPECT_EQ(exporter->GetObjectClassID(), u"M38U"_s);
    exporter->SavePlaylist(fInstance.Playlist({fInstance.Titled("Break", u"Łódź"_s)}).get(), fInstance.File(u"back.m3u"_s),
                           nullptr);
    EXPECT_TRUE(ReadBytes(fInstance.File(u"back.m3u"_s)).startsWith("\xEF\xBB\xBF"));
}

// Playlist files that lead back to themselves, directly or over others, by INCLUDE or by a file
// line that names a playlist file, and chains too deep: the line that would recurse becomes an
// error entry, the chain is named once in the system log, and the rest loads.
TEST_F(M3UTest, APlaylistThatLeadsBackToItselfLoadsWithoutTheLoop)
{
    // Written as UTF-8 without a mark, each line closed by CRLF, the last one too.
    const auto write = [this](const QString& iName, const QStringList& iLines) {
        WriteBytes(fInstance.File(iName), (iLines.join(u"\r\n"_s) + u"\r\n"_s).toUtf8());
    };
    // The files exist by the time the chain is compared; it names their real paths.
    const auto arrow = [this](const QStringList& iNames) {
        QStringList paths;
        // QFileInfo returns an empty path for a file that does not exist, so this may only be
        // called once the files of the case are written.
        for (const QString& name : iNames)
            paths << QFileInfo(fInstance.File(name)).canonicalFilePath();
        return paths.join(u" \u2192 "_s);
    };
    // Gives a readable text instead of following a null reference when the item is of another
    // kind, so the comparison fails with a message and the remaining cases still run.
    const auto embedded = [](IPlaylist* iPlaylist, int iIndex) {
        auto item = QueryRef<IEmbeddedPlaylistPlaylistItem>(iPlaylist->GetItem(iIndex));
        return item ? Structure(item->GetPlaylist().get()) : u"(not embedded)"_s;
    };
    struct TCase {
        const char* Name;
        std::vector<std::pair<QString, QStringList>> Files;  // the first one is loaded
        QString Expected;          // the loaded playlist
        int EmbeddedAt = -1;       // an item whose playlist is checked too
        QString ExpectedEmbedded;
        QString Error;             // the one error in the log, before the chain; empty: none
        QStringList Chain;
    };
    // The two ways to name a file differ in where the error lands. INCLUDE puts the items of the
    // other file in line, so the error entry stands among the items of the loaded playlist. A file
    // line makes an embedded playlist item, and the error entry is inside that item's playlist.
    // The last case shows that only files still being read count as a loop, not files read before.
    const std::vector<TCase> cases{
        {"a file including itself",
         {{u"self.m3u"_s, {u"#Sendalon BREAK before"_s, u"#Sendalon INCLUDE self.m3u"_s, u"#Sendalon BREAK after"_s}}},
         u"Break(before) Dummy(M3U IMPORT ERROR: #Sendalon INCLUDE self.m3u|0) Break(after)"_s, -1, {},
         u"Playlist file includes itself: "_s, {u"self.m3u"_s, u"self.m3u"_s}},
        {"A includes B, B includes A",
         {{u"a.m3u"_s, {u"#Sendalon BREAK a1"_s, u"#Sendalon INCLUDE b.m3u"_s, u"#Sendalon BREAK a2"_s}},
          {u"b.m3u"_s, {u"#Sendalon BREAK b1"_s, u"#Sendalon INCLUDE a.m3u"_s, u"#Sendalon BREAK b2"_s}}},
         u"Break(a1) Break(b1) Dummy(M3U IMPORT ERROR: #Sendalon INCLUDE a.m3u|0) Break(b2) Break(a2)"_s, -1, {},
         u"Playlist file includes itself: "_s, {u"a.m3u"_s, u"b.m3u"_s, u"a.m3u"_s}},
        {"A names B as a file, B names A",
         {{u"fa.m3u"_s, {u"#Sendalon BREAK a1"_s, u"fb.m3u"_s, u"#Sendalon BREAK a2"_s}},
          {u"fb.m3u"_s, {u"#Sendalon BREAK b1"_s, u"fa.m3u"_s, u"#Sendalon BREAK b2"_s}}},
         u"Break(a1) EmbeddedPlaylist(fb) Break(a2)"_s, 1,
         u"Break(b1) Dummy(M3U IMPORT ERROR: fa.m3u|0) Break(b2)"_s,
         u"Playlist file includes itself: "_s, {u"fa.m3u"_s, u"fb.m3u"_s, u"fa.m3u"_s}},
        {"the same file included twice side by side is no loop",
         {{u"twice.m3u"_s, {u"#Sendalon INCLUDE jingle.m3u"_s, u"#Sendalon INCLUDE jingle.m3u"_s}},
          {u"jingle.m3u"_s, {u"#Sendalon BREAK j"_s}}},
         u"Break(j) Break(j)"_s, -1, {}, {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& [name, lines] : c.Files)
            write(name, lines);
        // The cases share one system log, so the errors already there are counted first and
        // skipped afterwards.
        const int errorsBefore = int(SystemLogTexts(fInstance.get(), lcError).size());
        Ref<IPlaylist> playlist = fInstance.factory()->CreatePlaylist();
        ASSERT_NO_THROW(LoadPlaylistFromFile(playlist.get(), fInstance.File(c.Files.front().first)));
        EXPECT_EQ(Structure(playlist.get()), c.Expected);
        if (c.EmbeddedAt >= 0) {
            EXPECT_EQ(embedded(playlist.get(), c.EmbeddedAt), c.ExpectedEmbedded);
        }
        const QStringList errors = SystemLogTexts(fInstance.get(), lcError).mid(errorsBefore);
        if (c.Error.isEmpty()) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        } else {
            // Exactly one entry is allowed: the loop is reported where it is found, and the files
            // further up the chain must not report it again as the load returns through them.
            EXPECT_EQ(errors, QStringList{c.Error + arrow(c.Chain)});
        }
        // The chain is asked of the class and not of a single load, so an entry left behind would
        // still be there for the next one.
        EXPECT_TRUE(TPlaylistFileReadGuard::Chain().isEmpty()) << "the chain is empty again after the load";
    }

    // The way an action loads a playlist: straight through the importer.
    auto importer = QueryRef<IPlaylistFileImporter>(FindPlaylistImporterForFile(fInstance.get(), fInstance.File(u"a.m3u"_s)));
    ASSERT_TRUE(importer);
    Ref<IPlaylist> loaded;
    ASSERT_NO_THROW(loaded = importer->LoadPlaylist(fInstance.File(u"a.m3u"_s), nullptr));
    EXPECT_EQ(Structure(loaded.get()),
              u"Break(a1) Break(b1) Dummy(M3U IMPORT ERROR: #Sendalon INCLUDE a.m3u|0) Break(b2) Break(a2)"_s);
}

TEST_F(M3UTest, AChainOfIncludesEndsAtItsBound)
{
    // deep0.m3u includes deep1.m3u and so on, each with a break of its own number first.
    const int files = kMaxPlaylistFileNesting + 3;
    for (int i = 0; i < files; ++i) {
        QStringList lines{u"#Sendalon BREAK %1"_s.arg(i)};
        // The last file includes nothing, so no file of the chain names one that is not there.
        if (i + 1 < files)
            lines << u"#Sendalon INCLUDE deep%1.m3u"_s.arg(i + 1);
        WriteBytes(fInstance.File(u"deep%1.m3u"_s.arg(i)), lines.join(u"\r\n"_s).toUtf8());
    }
    Ref<IPlaylist> playlist = fInstance.factory()->CreatePlaylist();
    ASSERT_NO_THROW(LoadPlaylistFromFile(playlist.get(), fInstance.File(u"deep0.m3u"_s)));
    QStringList expected;
    // One break for each file that was read, numbered from 0 to the bound less one; the error
    // entry comes last because each INCLUDE is the last line of its file.
    for (int i = 0; i < kMaxPlaylistFileNesting; ++i)
        expected << u"Break(%1)"_s.arg(i);
    expected << u"Dummy(M3U IMPORT ERROR: #Sendalon INCLUDE deep%1.m3u|0)"_s.arg(kMaxPlaylistFileNesting);
    EXPECT_EQ(Structure(playlist.get()), expected.join(u' '));
    // No count is taken beforehand here: the instance is new for this test, and nothing before the
    // load is expected to log an error.
    const QStringList errors = SystemLogTexts(fInstance.get(), lcError);
    // Has to stop the test on failure, since errors[0] is read below.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(u"Playlist files nested deeper than %1 files: "_s.arg(kMaxPlaylistFileNesting)))
        << errors[0].toStdString();
    const auto real = [this](int iNumber) { return QFileInfo(fInstance.File(u"deep%1.m3u"_s.arg(iNumber))).canonicalFilePath(); };
    // Only the end of the long chain is compared: the last file that was read, then the one that
    // was refused.
    EXPECT_TRUE(errors[0].endsWith(real(kMaxPlaylistFileNesting - 1) + u" \u2192 "_s + real(kMaxPlaylistFileNesting)))
        << errors[0].toStdString();
}

TEST_F(M3UTest, AFileThatCannotBeReadFailsWithItsName)
{
    // The playlist has content before the load, so that the check at the end can tell a failed
    // load that keeps it from one that empties the list first.
    Ref<IPlaylist> playlist = fInstance.Playlist({fInstance.Titled("Break", u"kept"_s)});
    try {
        LoadPlaylistFromFile(playlist.get(), fInstance.File(u"missing.m3u"_s));
        // FAIL returns from the test and throws nothing, so the handler below cannot mistake it
        // for the expected error.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Error loading "_s + fInstance.File(u"missing.m3u"_s));
    }
    // Checked after the handler, once the failed load has been fully unwound.
    EXPECT_EQ(Structure(playlist.get()), u"Break(kept)"_s);
}

}  // namespace
