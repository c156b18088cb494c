// Cutting playlist files into hours and blocks, what a playlist file's name says, and the cue
// sheet of a mixdown read back as an item's markers.
#include "audio/mux/multi_playlist.h"
#include "classes/texts/time_text.h"
#include "playlist/cue/cue_data.h"
#include "playlist/cue/cue_sheet.h"
#include "playlistio/formats/cue_sheet_writer.h"
#include "playlistio/storage/playlist_files.h"

#include "playlistio_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <QtCore/QDateTime>

using namespace playlistiotest;
using namespace Qt::StringLiterals;

namespace {

// Runs small playlists of silence through playlist splitting, the reading of slots from file
// names, an importer's kept hours and blocks, and the writing and reading of cue sheets. The
// fixture builds each playlist from short tuples and turns the resulting parts into one line of
// text, so a whole split is compared as a single string. The splitting and file name cases are
// tables walked by one loop. The cue sheet cases lay items out in a multi playlist, write the
// sheet and read it back, so writer and reader are checked against each other as well as against
// literal text.
class SplitTest : public ::testing::Test {
protected:
    // Silence items: title, seconds, and "h"/"s" for a hard or soft fixed time.
    Ref<IPlaylist> List(const std::vector<std::tuple<QString, double, char>>& iItems)
    {
        Ref<IPlaylist> playlist = fInstance.factory()->CreatePlaylist();
        for (const auto& [title, seconds, timing] : iItems) {
            Ref<IPlaylistItem> item = fInstance.Titled("Silence", title, seconds);
            // A timing of 0 leaves the item's timing as it was created; any other character than
            // 'h' counts as soft, so a typing error in a table passes as a soft time.
            if (timing)
                item->SetTiming(timing == 'h' ? timHard : timSoft);
            playlist->Add(item.get());
        }
        return playlist;
    }
    // Gives text such as "1:[a] 3:[b]". The part's own number is printed instead of a running
    // count, so a number without a part shows up as a gap.
    static QString Parts(const TPlaylistParts& iParts)
    {
        QStringList text;
        for (const auto& [number, part] : iParts) {
            QStringList titles;
            for (int i = 0; i < part->GetCount(); ++i)
                titles << part->GetItem(i)->GetTitle();
            text << u"%1:[%2]"_s.arg(number).arg(titles.join(u' '));
        }
        return text.join(u' ');
    }

    TInstance fInstance;
};

TEST_F(SplitTest, EachModeCutsWhereItSays)
{
    struct TCase {
        const char* Name;
        TPlaylistSplitMode Mode;
        QString Parameter;
        std::vector<std::tuple<QString, double, char>> Items;
        // The number given to the first part; later parts count on from it.
        int First;
        QString Parts;
    };
    // In the marker row "a" is part 1, "--1" opens 2, "--2" opens 3, and both markers are dropped.
    // "b" therefore lands in 3 and nothing is left for 2. In the fixed time row "a" has a hard
    // time but stays in part 0, while the soft time of "c" is enough to open part 1.
    const std::vector<TCase> cases{
        {"none: one copy", smNone, {}, {{u"a"_s, 10, 0}, {u"b"_s, 10, 0}}, 1, u"1:[a b]"_s},
        {"fixed times open parts; the first item never does", smFixedTime, {},
         {{u"a"_s, 10, 'h'}, {u"b"_s, 10, 0}, {u"c"_s, 10, 's'}, {u"d"_s, 10, 0}}, 0, u"0:[a b] 1:[c d]"_s},
        {"a duration closes a part once reached", smDuration, u"30"_s,
         {{u"a"_s, 40, 0}, {u"b"_s, 40, 0}, {u"c"_s, 40, 0}, {u"d"_s, 40, 0}}, 1, u"1:[a b] 2:[c] 3:[d]"_s},
        {"a title part opens a part", smTitle, u"News"_s,
         {{u"a"_s, 1, 0}, {u"World News"_s, 1, 0}, {u"b"_s, 1, 0}}, 1, u"1:[a] 2:[World News b]"_s},
        {"an exact title must be equal", smExactTitle, u"News"_s,
         {{u"a"_s, 1, 0}, {u"World News"_s, 1, 0}, {u"News"_s, 1, 0}}, 1, u"1:[a World News] 2:[News]"_s},
        {"removed markers in a row leave a number without part", smTitleRemove, u"--"_s,
         {{u"a"_s, 1, 0}, {u"--1"_s, 1, 0}, {u"--2"_s, 1, 0}, {u"b"_s, 1, 0}}, 1, u"1:[a] 3:[b]"_s},
        {"an exact title nobody has: one part", smExactTitleRemove, u"zzz"_s,
         {{u"a"_s, 1, 0}, {u"b"_s, 1, 0}}, 0, u"0:[a b]"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPlaylistParts parts;
        SplitPlaylist(fInstance.get(), List(c.Items).get(), c.Mode, c.Parameter, parts, c.First);
        EXPECT_EQ(Parts(parts), c.Parts);
    }
    // Modes that need a parameter refuse an unusable one with an exception, and the exact message
    // is part of what is checked: "soon" is no duration, and an empty title is refused for the
    // partial and the exact match alike.
    const std::vector<std::tuple<TPlaylistSplitMode, QString, QString>> refused{
        {smDuration, u"soon"_s, u"When splitting by duration, a valid duration must be specified."_s},
        {smTitle, {}, u"Title was not specified."_s},
        {smExactTitleRemove, {}, u"Title was not specified."_s},
    };
    for (const auto& [mode, parameter, message] : refused) {
        TPlaylistParts parts;
        try {
            SplitPlaylist(fInstance.get(), List({{u"a"_s, 1, 0}}).get(), mode, parameter, parts, 0);
            // Reached only if the split accepted the parameter; without this line a missing
            // exception would pass unnoticed.
            ADD_FAILURE() << "no exception for " << message.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

TEST_F(SplitTest, FileNamesGiveTheirSlot)
{
    // The importer is looked up by the name "x.qvp" alone. The names in the table have other
    // extensions or none, so they exercise the parsing of names and not the choice of importer.
    auto importer = QueryRef<IPlaylistFileImporter>(FindPlaylistImporterForFile(fInstance.get(), u"x.qvp"_s));
    ASSERT_TRUE(importer);
    struct TCase {
        QString Name;
        TPlaylistImportStyle Style;
        bool Matches;
        int Year, Month, Day, Hour, Block;
    };
    // Folder and extension do not disturb the match, and a two-digit year such as 24 means 2024.
    // Hour 25 of 31 January is carried over to 1 February, 01:00. A name with fewer parts than its
    // style needs, such as "2024-01" for an hour, is no match.
    const std::vector<TCase> cases{
        {u"/logs/2024-01-31-14-2.txt"_s, isBlock, true, 2024, 1, 31, 14, 2},
        {u"24-01-31.log"_s, isDay, true, 2024, 1, 31, 0, 0},
        {u"20-01-31"_s, isDay, true, 2020, 1, 31, 0, 0},
        {u"20240131"_s, isDay, true, 2024, 1, 31, 0, 0},
        {u"2024-01-31-25"_s, isHour, true, 2024, 2, 1, 1, 0},
        {u"2024-01"_s, isHour, false, 0, 0, 0, 0, 0},
        {u"monday"_s, isDay, false, 0, 0, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        // -7 is a value no row expects, so an output left untouched can be told from one set to 0.
        // Rows with block 0 thus prove that the importer wrote the block.
        TDateTime slot = -7;
        int block = -7;
        ASSERT_EQ(importer->FilenameToSlot(c.Name, c.Style, slot, block), c.Matches);
        if (!c.Matches) {
            EXPECT_EQ(slot, -7);
            continue;
        }
        TDateTime date = 0;
        ASSERT_TRUE(TryEncodeDate(c.Year, c.Month, c.Day, date));
        // A TDateTime counts days, so an hour is 1/24: 14 o'clock adds 0.5833 to the date. The
        // tolerance of 1e-9 days is below a tenth of a millisecond.
        EXPECT_NEAR(slot, date + c.Hour / 24.0, 1e-9);
        EXPECT_EQ(block, c.Block);
    }
    TDateTime slot = 0;
    int block = 0;
    // A name that has the form of a date but names an impossible day throws, unlike "monday",
    // which just returns false.
    EXPECT_THROW(importer->FilenameToSlot(u"2024-02-30"_s, isDay, slot, block), Exception);
}

// The parts of a file are kept while the file stays the same, and read again when a new version
// of it arrives under the same name: a different size, or the same size with a newer time.
TEST_F(SplitTest, KeptPartsBelongToOneVersionOfTheFile)
{
    const QString file = fInstance.File(u"day.qvp"_s);
    // Sets the modification time by hand after saving, since otherwise it would depend on when and
    // how fast the test runs. The file is opened for reading and writing because setFileTime needs
    // an open file and opening it for writing alone would empty it. A failed ASSERT in here leaves
    // only the lambda, not the test.
    const auto write = [&](const QString& iFirst, const QString& iSecond, qint64 iSecondsLater) {
        SavePlaylistToFile(List({{iFirst, 60, 'h'}, {u"x"_s, 60, 0}, {iSecond, 60, 'h'}}).get(), file);
        QFile touched(file);
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
        ASSERT_TRUE(touched.setFileTime(QDateTime(QDate(2024, 1, 31), QTime(6, 0)).addSecs(iSecondsLater),
                                        QFileDevice::FileModificationTime));
    };
    auto importer = QueryRef<IPlaylistFileImporter>(FindPlaylistImporterForFile(fInstance.get(), file));
    ASSERT_TRUE(importer);
    // With these settings the list a, x, b falls into hour 0 [a x] and hour 1 [b], as a and b have
    // hard times. Hour 0 is then cut at the title "x" into block 1 [a] and block 2 [x].
    importer->SetHourSplitMode(smFixedTime);
    importer->SetBlockSplitMode(smTitle);
    importer->SetBlockSplitParameter(u"x"_s);

    write(u"a"_s, u"b"_s, 0);
    const qint64 firstSize = QFileInfo(file).size();
    Ref<IPlaylist> hour0 = importer->LoadPlaylistHour(file, 0, nullptr);
    EXPECT_EQ(Parts({{0, hour0}}), u"0:[a x]"_s);
    // Compares the pointers, not the contents: a second load of an unchanged file must hand out
    // the very same playlist.
    EXPECT_EQ(importer->LoadPlaylistHour(file, 0, nullptr).get(), hour0.get());
    // An hour the file does not have gives an empty playlist, not null and not an exception.
    EXPECT_EQ(importer->LoadPlaylistHour(file, 5, nullptr)->GetCount(), 0);
    EXPECT_EQ(Parts({{2, importer->LoadPlaylistBlock(file, 0, 2, nullptr)}}), u"2:[x]"_s);

    struct TVersion {
        const char* Name;
        QString First;
        qint64 Later;
    };
    // The order of the two versions matters. "c" has the length of "a" but is stamped 60 seconds
    // later, so only the time differs. "dd" is stamped with those same 60 seconds, so against the
    // version just before it only the size differs.
    for (const TVersion& v : {TVersion{"same size, newer", u"c"_s, 60}, TVersion{"other size, same time", u"dd"_s, 60}}) {
        SCOPED_TRACE(v.Name);
        write(v.First, u"b"_s, v.Later);
        // Makes sure the files really differ in the way the case claims; if the stored form
        // changed so that sizes no longer followed the titles, the case would prove nothing.
        EXPECT_EQ(QFileInfo(file).size() == firstSize, v.First.size() == 1);
        EXPECT_EQ(Parts({{0, importer->LoadPlaylistHour(file, 0, nullptr)}}), u"0:[%1 x]"_s.arg(v.First));
        EXPECT_EQ(Parts({{1, importer->LoadPlaylistBlock(file, 0, 1, nullptr)}}), u"1:[%1]"_s.arg(v.First));
        EXPECT_EQ(Parts({{1, importer->LoadPlaylistBlock(file, -1, 1, nullptr)}}), u"1:[%1]"_s.arg(v.First));
    }

    // The parts of this file version are already kept at this point, so the exception also shows
    // that a change of mode is not answered from them.
    importer->SetHourSplitMode(smAutomatic);
    try {
        importer->LoadPlaylistHour(file, 0, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Automatic splitting of hours is not supported for this file type."_s);
    }
}

// The cue sheet of a mixdown: where each item and each track marker inside it begins. Written to
// a file, it reads back into an item's markers with the same times, names and types.
TEST_F(SplitTest, CueSheetOfAMixdownReadsBackAsMarkers)
{
    const auto silence = [&](const QString& iTitle, const QString& iArtist, double iDuration, double iCueIn,
                             TPlaylistItemType iType) {
        Ref<IPlaylistItem> item = fInstance.Titled("Silence", iTitle, iDuration);
        item->SetArtist(iArtist);
        item->SetCuePosition(ptCueIn, iCueIn);
        item->SetItemType(iType);
        return item;
    };
    Ref<IPlaylistItem> song = silence(u"Song"_s, u"Band"_s, 100, 5, pitMusic);
    Ref<TTrackCueDataItem> marker = Create<TTrackCueDataItem>(fInstance.get(), 20);
    marker->SetTitle(u"Second part"_s);
    marker->SetArtist(u"Band"_s);
    marker->SetItemType(pitUnknown);
    song->GetCueData()->Add(marker.get());
    // Lies at 2 seconds, ahead of the song's cue-in at 5, so it must not become a track.
    Ref<TTrackCueDataItem> outside = Create<TTrackCueDataItem>(fInstance.get(), 2);  // before the cue-in
    song->GetCueData()->Add(outside.get());

    Ref<IMultiPlaylist> mix = CreateMultiPlaylist(fInstance.get());
    // Starts at 0.5, which is before the sheet's own start of 1 second; the resulting -0.5 is
    // written as 00:00:00.
    mix->AddItem(silence(u"Early"_s, u"Clamped"_s, 10, 0, pitJingle).get(), 0.5, false, 0, 0, nullptr);
    mix->AddItem(song.get(), 60, false, 0, 0, nullptr);
    // Has the same position as the next item, "Late". Only the later added of the two appears in
    // the sheet.
    mix->AddItem(silence(u"Hidden"_s, u"Replaced"_s, 10, 0, pitMusic).get(), 3723.5, false, 0, 0, nullptr);
    mix->AddItem(silence(u"Late"_s, u"Unknown"_s, 10, 0, pitUnknown).get(), 3723.5, false, 0, 0, nullptr);
    mix->AddItem(silence(u"Elsewhere"_s, u"Region 3"_s, 10, 0, pitMusic).get(), 30, false, 3, 0, nullptr);
    mix->AddItem(silence(u"Advert"_s, u"Not wanted"_s, 10, 0, pitAdvertising).get(), 40, false, 0, 0, nullptr);

    TSetOfByte regions;
    regions.set(0);
    const TPlaylistItemTypes types{pitMusic, pitJingle, pitUnknown};
    // The sheet starts at second 1 of the mix, which is taken off every time. The song gives 60 +
    // 5 (cue-in) - 1 = 64 seconds, or 01:04:00, and its marker 60 + 20 - 1 = 79, or 01:19:00.
    // "Late" gives 3722.5 seconds: minutes run on past 59 to 62:02, and the half second is 37.5 of
    // 75 frames, cut to 37. Items of other regions or types are left out without a gap in the
    // track numbers.
    const QStringList lines = CreateCueSheet(mix.get(), u"/mixes/mix.wav"_s, 1, regions, types);
    const QStringList expected{
        u"FILE \"mix.wav\" WAVE"_s,
        u"  TRACK 01 AUDIO"_s, u"    TITLE \"Early\""_s, u"    PERFORMER \"Clamped\""_s,
        u"    REM SENDALON_ITEMTYPE \"Jingle\""_s, u"    INDEX 01 00:00:00"_s,
        u"  TRACK 02 AUDIO"_s, u"    TITLE \"Song\""_s, u"    PERFORMER \"Band\""_s,
        u"    REM SENDALON_ITEMTYPE \"Music\""_s, u"    INDEX 01 01:04:00"_s,
        u"  TRACK 03 AUDIO"_s, u"    TITLE \"Second part\""_s, u"    PERFORMER \"Band\""_s,
        u"    INDEX 01 01:19:00"_s,
        u"  TRACK 04 AUDIO"_s, u"    TITLE \"Late\""_s, u"    PERFORMER \"Unknown\""_s,
        u"    INDEX 01 62:02:37"_s,
    };
    EXPECT_EQ(lines, expected);

    QFile sheet(fInstance.File(u"mix.cue"_s));
    ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
    sheet.write(lines.join(u"\r\n"_s).toUtf8());
    // Closed before the sheet is read by name, so that buffered data has reached the file.
    sheet.close();
    Ref<IPlaylistItem> rendered = fInstance.Titled("Silence", u"Mixdown"_s, 4000);
    rendered->GetCueData()->LoadFromCueSheet(sheet.fileName());
    Ref<ICueData> markers = rendered->GetCueData();
    ASSERT_EQ(markers->GetCount(), 4);
    const std::vector<std::tuple<double, QString, TPlaylistItemType>> want{
        {0, u"Early"_s, pitJingle}, {64, u"Song"_s, pitMusic}, {79, u"Second part"_s, pitUnknown}, {3722.5 - 0.0066, u"Late"_s, pitUnknown}};
    for (int i = 0; i < 4; ++i) {
        auto track = QueryRef<ITrackCueDataItem>(markers->GetItem(i));
        ASSERT_TRUE(track);
        // A sheet counts in frames of 1/75 second, so a time can lose up to 0.0133 seconds when
        // written; the tolerance is just above that.
        EXPECT_NEAR(track->GetPosition(), std::get<0>(want[std::size_t(i)]), 0.014) << i;
        EXPECT_EQ(track->GetTitle(), std::get<1>(want[std::size_t(i)]));
        // The unknown type has no REM line in the sheet, and a track without that line must read
        // back as unknown.
        EXPECT_EQ(track->GetItemType(), std::get<2>(want[std::size_t(i)]));
    }
}

// Whatever a title or performer holds, each value stays on its own line and the reader takes
// back what was written (a line break or another control character as a blank); a marker at an
// absurd time (tens of thousands of years) is written at the latest time a sheet may give, never as an overflowed count.
TEST_F(SplitTest, CueSheetValuesStayOnTheirLinesAndReadBack)
{
    struct Case {
        QString title, artist;
        QString readTitle, readArtist;
    };
    // Quotes and backslashes come back unchanged, even at the end of a value or when they are all
    // of it. Each control character becomes one blank, so "\r\n" turns into two. The last row
    // tries to close its title early and add an INDEX line of its own; it must stay one title.
    const Case cases[] = {
        {u"He said \"hi\""_s, u"\"Band\""_s, u"He said \"hi\""_s, u"\"Band\""_s},
        {u"Ends in \\"_s, u"a\\\"b"_s, u"Ends in \\"_s, u"a\\\"b"_s},
        {u"Two\r\nlines"_s, u"Tab\there"_s, u"Two  lines"_s, u"Tab here"_s},
        {u"\"\""_s, QString(), u"\"\""_s, QString()},
        {u"INDEX 01 00:00:00\"\n    INDEX 01 99:00:00"_s, u"x"_s, u"INDEX 01 00:00:00\"     INDEX 01 99:00:00"_s, u"x"_s},
    };
    Ref<IMultiPlaylist> mix = CreateMultiPlaylist(fInstance.get());
    double offset = 0;
    for (const Case& c : cases) {
        Ref<IPlaylistItem> item = fInstance.Titled("Silence", c.title, 10);
        item->SetArtist(c.artist);
        mix->AddItem(item.get(), offset, false, 0, 0, nullptr);
        offset += 10;
    }
    Ref<IPlaylistItem> last = fInstance.Titled("Silence", u"Far"_s, 2e12);
    Ref<TTrackCueDataItem> far = Create<TTrackCueDataItem>(fInstance.get(), 1e12);
    // The item is 2e12 seconds long so that this marker at 1e12 lies inside it. That is over 16
    // billion minutes, more than a 32-bit integer holds.
    far->SetTitle(u"Never reached"_s);
    last->GetCueData()->Add(far.get());
    mix->AddItem(last.get(), offset, false, 0, 0, nullptr);

    TSetOfByte regions;
    regions.set(0);
    const QStringList lines
        = CreateCueSheet(mix.get(), u"/mixes/the \"best\" mix.wav"_s, 0, regions, TPlaylistItemTypes::All());
    EXPECT_EQ(lines.first(), u"FILE \"the \\\"best\\\" mix.wav\" WAVE"_s);
    // One track for each case, one for the last item and one for the marker inside it: 5 + 2 = 7.
    const qsizetype tracks = std::size(cases) + 2;
    // Every line is one of the sheet's own; no value broke out onto a line of its own.
    const QStringList forms {u"  TRACK "_s, u"    TITLE \""_s, u"    PERFORMER \""_s, u"    REM SENDALON_ITEMTYPE \""_s,
                             u"    INDEX 01 "_s};
    qsizetype trackLines = 0;
    // Skips the FILE line, which was compared on its own above.
    for (const QString& line : lines.mid(1)) {
        EXPECT_TRUE(std::any_of(forms.begin(), forms.end(), [&](const QString& f) { return line.startsWith(f); }))
            << line.toStdString();
        trackLines += line.startsWith(forms[0]) ? 1 : 0;
    }
    EXPECT_EQ(trackLines, tracks);
    EXPECT_EQ(lines.last(), u"    INDEX 01 10000000:00:00"_s);

    QStringList warnings;
    const std::vector<TCueSheetTrack> read = ParseCueSheet(lines, &warnings);
    EXPECT_EQ(warnings, QStringList());
    // Must be fatal, because the loop below indexes the tracks that were read.
    ASSERT_EQ(read.size(), std::size_t(tracks));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].Title, cases[i].readTitle);
        EXPECT_EQ(read[i].Artist, cases[i].readArtist);
        // Exact comparison works here because the items start at whole seconds, with no fraction
        // of a frame to lose.
        EXPECT_EQ(read[i].Position, 10.0 * double(i));
    }
    EXPECT_EQ(read.back().Title, u"Never reached"_s);
    EXPECT_EQ(read.back().Position, kMaxCueSheetMinutes * 60);
    // Times that cannot be counted in frames, not a number or negative, are written as the start
    // of the sheet.
    EXPECT_EQ(CueSheetIndexTime(std::numeric_limits<double>::quiet_NaN()), u"00:00:00"_s);
    EXPECT_EQ(CueSheetIndexTime(-5), u"00:00:00"_s);
}

}  // namespace
