// Markers and their importers: cue sheets as ripping tools and our own writer produce them, in
// every encoding they come in; marker lists of an audio editor; the stored form of the marker
// list; and imports that fail without losing the markers already there.
#include "playlist/cue/cue_data.h"
#include "playlist/cue/cue_sheet.h"
#include "playlist/cue/marker_list.h"

#include "classes/enums/enum_conv.h"
#include "classes/json/json_reader.h"
#include "classes/threads/message_bus.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"

#include "../test_support.h"
#include "../classes/test_instance.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QStringEncoder>
#include <QtCore/QTemporaryDir>

#include <atomic>
#include <functional>

#ifndef SENDALON_CUE_FIXTURES
#error "SENDALON_CUE_FIXTURES names the folder of the cue fixtures"
#endif

namespace {

// Pastes the folder macro and the slash together at compile time, so SENDALON_CUE_FIXTURES has to
// be a string literal. The path is not checked for existence, which lets tests ask for
// "missing.cue" and hand the path on to the importer.
QString Fixture(const char* iName)
{
    return QStringLiteral(SENDALON_CUE_FIXTURES "/") + QString::fromUtf8(iName);
}

// "position|artist|title|type" per marker, position to four decimals.
QString Describe(ICueData& iList)
{
    // The lines are joined without a closing newline: an empty list gives an empty string, and
    // three markers give two newlines. The import test further down counts newlines on that basis.
    QStringList result;
    for (int i = 0; i < iList.GetCount(); ++i) {
        Ref<ITrackCueDataItem> track = QueryRef<ITrackCueDataItem>(iList.GetItem(i));
        // An item that is no track marker shows up as "?" in the compared text, so the failure
        // message tells its place in the list and the null reference is not used.
        if (!track) {
            result.append(QStringLiteral("?"));
            continue;
        }
        // The three texts go in through one arg call. With one call per text, an artist holding
        // something like "%3" would have the title put into it.
        result.append(QStringLiteral("%1|%2|%3|%4")
                          .arg(track->GetPosition(), 0, 'f', 4)
                          .arg(track->GetArtist(), track->GetTitle(), TEnum<TPlaylistItemType>::ToKey(track->GetItemType())));
    }
    return result.join(QLatin1Char('\n'));
}

// "position|artist|title|type" per track, with iAll "position|artist|title|file|ID|type".
QString Describe(const std::vector<TCueSheetTrack>& iTracks, bool iAll = false)
{
    QStringList result;
    for (const TCueSheetTrack& t : iTracks) {
        // Four decimals are enough to tell neighbouring frames apart: one frame is 1/75 second, so
        // frame 1 prints as 0.0133 and frame 2 as 0.0267.
        QStringList fields{QString::number(t.Position, 'f', 4), t.Artist, t.Title};
        // File and ID go between title and type, so a track with nothing but a title A prints as
        // "0.0000||A|||-", with five separators for six fields.
        if (iAll)
            fields << t.Filename << t.DatabaseID;
        // The dash means that the sheet gave no type. A type key that was given but not recognised
        // prints as "Unknown" instead; the overload for marker lists shows "Unknown" in both
        // cases.
        fields << (t.ItemType ? TEnum<TPlaylistItemType>::ToKey(*t.ItemType) : QStringLiteral("-"));
        result.append(fields.join(QLatin1Char('|')));
    }
    return result.join(QLatin1Char('\n'));
}

// gtest builds a new object of this class for each test, so log entries, a log set to fail and the
// lists made here do not reach the next test.
class CueDataTest : public ::testing::Test {
protected:
    // Runs after both members are constructed, so the instance exists and the dispatcher's address
    // is valid.
    CueDataTest() { fInstance->SetMessageDispatcher(&fDispatcher); }

    Ref<TCueData> NewList() { return Create<TCueData>(fInstance.get(), true); }

    // Declared before the instance and therefore destroyed after it: the instance was given this
    // object's address, and its reference here is released while the dispatcher still exists.
    // Swapping the two members would turn that order round.
    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInstance{new TTestInstance()};
};

TEST_F(CueDataTest, ReadsACueSheetOfARippingToolWithAndWithoutByteOrderMark)
{
    // Header lines of the whole sheet are not indented and name no track; INDEX 00 (the
    // pre-gap) and the other commands are ignored; a quoted group runs to the last quote.
    const QString expected = QString::fromUtf8(
        "0.0000|Band|Song A|Unknown\n"
        "200.2000|The Other Artist|Say \"Hello\" Again|Unknown\n"
        "3723.4933|Zoë & Björk|Größe – Süß|Unknown");
    // Both files are held against one expected text, so a byte order mark may neither end up in a
    // value nor change how the lines after it are read.
    for (const char* name : {"ripper.cue", "ripper_bom.cue"}) {
        SCOPED_TRACE(name);
        Ref<TCueData> list = NewList();
        list->LoadFromCueSheet(Fixture(name));
        EXPECT_EQ(Describe(*list), expected);
        Ref<ITrackCueDataItem> second = QueryRef<ITrackCueDataItem>(list->GetItem(1));
        // Qt treats a null and an empty string as equal, so this holds for either; it only says
        // that no file name was taken from the sheet.
        EXPECT_EQ(second->GetFilename(), QString());
        EXPECT_EQ(second->GetDescription(), QStringLiteral("Track Marker"));
    }
}

TEST_F(CueDataTest, ReadsACueSheetOfAnEditorAndLogsWhatItTookAsItStood)
{
    // No indentation, lower-case keywords, unquoted values, a data track at the end and frames
    // beyond 74.
    Ref<TCueData> list = NewList();
    list->LoadFromCueSheet(Fixture("editor_unindented.cue"));
    // Excess frames carry over into the seconds instead of being cut off: 200 seconds and 80
    // frames, for instance, make 200 + 80/75 = 201.0667. The data track at the end adds no third
    // line.
    EXPECT_EQ(Describe(*list), QString::fromUtf8(
                                   "0.0000|Station Voices|Morning Theme|Unknown\n"
                                   "201.0667|Band|Song A|Unknown"));
    const std::vector<TTestLogEntry> entries = fInstance->Log().Entries();
    // Has to be an ASSERT, because the checks below read entries[0]. The count also says that one
    // load writes one log entry, which names both the file and the line in question.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Category, lcWarning);
    EXPECT_TRUE(entries[0].Message.contains(QStringLiteral("editor_unindented.cue"))) << entries[0].Message.toStdString();
    EXPECT_TRUE(entries[0].Message.contains(QStringLiteral("line 12"))) << entries[0].Message.toStdString();

    // A log that fails costs the warning, not the markers.
    fInstance->Log().SetFailing(true);
    // Loads the same sheet on the instance whose log now fails and expects the same two markers.
    // The log is left failing, so checks of log entries belong above this point.
    Ref<TCueData> again = NewList();
    again->LoadFromCueSheet(Fixture("editor_unindented.cue"));
    EXPECT_EQ(again->GetCount(), 2);
}

TEST_F(CueDataTest, ReadsACueSheetOfOurOwnWriterWithItsRemarks)
{
    Ref<TCueData> list = NewList();
    list->LoadFromCueSheet(Fixture("system_writer.cue"));
    // An item-type key is matched exactly: "traffic" in lower case is no type.
    EXPECT_EQ(Describe(*list), QString::fromUtf8(
                                   "0.0000|Station Voices|Morning Theme|Jingle\n"
                                   "200.2000|Band|Song A|Music\n"
                                   "3723.4933||Travel News|Unknown"));
    // Describe leaves out file name and ID for markers, so both are read from the marker itself.
    // Index 1 is the second line of the text above, "Song A".
    Ref<ITrackCueDataItem> song = QueryRef<ITrackCueDataItem>(list->GetItem(1));
    EXPECT_EQ(song->GetFilename(), QStringLiteral("/music/band/song a.flac"));
    EXPECT_EQ(song->GetDatabaseID(), QStringLiteral("4711"));
}

// These tests need no instance: the text is split into lines, the lines become plain track
// records, and Describe turns those into the text compared.
TEST(CueSheetTest, ParsesTheLinesOfASheet)
{
    struct TCase {
        const char* Name;
        const char* Text;
        const char* Expected;
    };
    // A position is minutes * 60 + seconds + frames / 75. So 03:20:15 gives 180 + 20 + 0.2 =
    // 200.2, and 62:03:37 gives 3720 + 3 + 0.4933 = 3723.4933. Minutes have no upper limit of 59
    // and do not carry into hours, as 6000:00:00 = 360000 shows.
    const TCase cases[] = {
        {"the plain example", "  TRACK 01 AUDIO\n    TITLE \"Song A\"\n    PERFORMER \"Band\"\n    INDEX 01 03:20:15\n",
         "200.2000|Band|Song A|-"},
        {"minutes beyond 59 and text after the frames", "  TRACK 1 AUDIO\n    INDEX 01 62:03:37 trailing\n",
         "3723.4933|||-"},
        {"minutes of a recording of days", "\tTRACK 01 AUDIO\n\tINDEX 01 6000:00:00\n", "360000.0000|||-"},
        {"a track line at the first column and one in lower case are tracks",
         "TRACK 01 AUDIO\n  track 02 audio\n    INDEX 01 00:01:00\n", "0.0000|||-\n1.0000|||-"},
        {"an index before the first track is ignored", "    INDEX 01 00:05:00\n  TRACK 01 AUDIO\n", "0.0000|||-"},
        {"a track without an index stays at 0", "  TRACK 01 AUDIO\n    INDEX 01 00:10:00\n  TRACK 02 AUDIO\n    TITLE \"x\"\n",
         "10.0000|||-\n0.0000||x|-"},
        {"two blanks between the words are a track", "  TRACK  01 AUDIO\n", "0.0000|||-"},
        {"item type keys match exactly", "  TRACK 01 AUDIO\n    REM SENDALON_ITEMTYPE \"Jingle\"\n  TRACK 02 AUDIO\n    REM SENDALON_ITEMTYPE \"jingle\"\n",
         "0.0000|||Jingle\n0.0000|||Unknown"},
        {"an index with a one-digit seconds field is ignored", "  TRACK 01 AUDIO\n    INDEX 01 1:2:03\n", "0.0000|||-"},
        {"empty quotes give empty texts", "  TRACK 01 AUDIO\n    TITLE \"\"\n    PERFORMER \"\"\n", "0.0000|||-"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Called without a list for warnings, which is optional. Lines that are ignored, such as
        // the index 1:2:03, are judged here only by the track they leave behind; the warnings have
        // their own test.
        EXPECT_EQ(Describe(ParseCueSheet(SplitCueTextLines(QString::fromUtf8(c.Text)))), QString::fromUtf8(c.Expected));
    }
}

TEST(CueSheetTest, ReadsSheetsAsRippersAndEditorsWriteThem)
{
    struct TCase {
        const char* Name;
        const char* Text;
        const char* Expected;
    };
    // A TRACK line that is not audio closes the track before it, and what follows belongs to
    // nobody: in the first case title "Data", ID 9 and 40:00:00 must not reach track B, which
    // stays at 180. Indentation is judged by the sheet: after an indented TRACK, lines at the
    // first column are skipped, even TRACK 09, while a sheet whose first TRACK stands at the first
    // column is read without regard to indentation.
    const TCase cases[] = {
        // Data tracks end the marker before them and give none of their own.
        {"a data track after the audio tracks",
         "  TRACK 01 AUDIO\n    TITLE \"A\"\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE \"B\"\n    PERFORMER \"P\"\n"
         "    INDEX 01 03:00:00\n  TRACK 03 MODE2/2352\n    TITLE \"Data\"\n    PERFORMER \"X\"\n    REM ID \"9\"\n"
         "    INDEX 01 40:00:00\n",
         "0.0000||A|||-\n180.0000|P|B|||-"},
        {"a data track before the audio tracks",
         "  TRACK 01 MODE1/2352\n    TITLE \"Data\"\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 10:00:00\n",
         "600.0000|||||-"},
        {"a data track between audio tracks, in lower case",
         "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  track 02 mode1/2048\n    TITLE \"Data\"\n    INDEX 01 05:00:00\n"
         "  TRACK 03 AUDIO\n    TITLE \"C\"\n    INDEX 01 06:00:00\n",
         "0.0000|||||-\n360.0000||C|||-"},
        {"a track line without a type or number",
         "  TRACK 01 AUDIO\n    TITLE \"A\"\n  TRACK 02\n    TITLE \"?\"\n  TRACK AUDIO\n    INDEX 01 01:00:00\n",
         "0.0000||A|||-"},
        {"karaoke graphics are no audio track", "  TRACK 01 CDG\n    TITLE \"G\"\n", ""},
        // Sheets without indentation: lines before the first TRACK are the header.
        {"a sheet without indentation",
         "PERFORMER \"Various\"\nTITLE \"Album\"\nFILE \"x.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"A\"\nPERFORMER \"B\"\n"
         "INDEX 01 00:00:00\nTRACK 02 AUDIO\nTITLE \"C\"\nREM FILENAME \"c.wav\"\nINDEX 01 01:00:00\n",
         "0.0000|B|A|||-\n60.0000||C|c.wav||-"},
        {"an indented header",
         "  TITLE \"Album\"\n  PERFORMER \"X\"\n  TRACK 01 AUDIO\n    INDEX 01 00:00:01\n", "0.0133|||||-"},
        {"lines at the first column of an indented sheet belong to no track",
         "  TRACK 01 AUDIO\n    TITLE \"A\"\nTITLE \"Second Album\"\nPERFORMER \"Other\"\nFILE \"y.wav\" WAVE\nTRACK 09 AUDIO\n"
         "  TRACK 02 AUDIO\n    TITLE \"B\"\n",
         "0.0000||A|||-\n0.0000||B|||-"},
        // Keywords in any case, words apart by any blanks.
        {"keywords in lower and mixed case",
         "  track 01 audio\n    title \"a\"\n    performer \"b\"\n    index 01 00:02:00\n    rem filename \"f\"\n"
         "    Rem Id \"7\"\n    Rem Sendalon_ItemType \"Jingle\"\n",
         "2.0000|b|a|f|7|Jingle"},
        {"several blanks and tabs between words",
         "\tTRACK   01 \t AUDIO\n\t\tTITLE\t\t\"a\"\n    INDEX   01   00:03:00\n    REM   ID   \"7\"\n    REM  FILENAME\t\"f\"\n",
         "3.0000||a|f|7|-"},
        {"an index number without its leading zero", "  TRACK 01 AUDIO\n    INDEX 1 00:04:00\n", "4.0000|||||-"},
        {"the pre-gap and later indices are no position",
         "  TRACK 01 AUDIO\n    INDEX 00 00:01:00\n    INDEX 02 00:09:00\n", "0.0000|||||-"},
        // Values without quotes.
        {"unquoted values", "TRACK 01 AUDIO\nTITLE Song A\nPERFORMER  The Band  \nREM ID 4711\n",
         "0.0000|The Band|Song A||4711|-"},
        {"an unquoted value holding quotes", "  TRACK 01 AUDIO\n    TITLE Say \"Hi\" Again\n", "0.0000||Say \"Hi\" Again|||-"},
        {"a quote never closed", "  TRACK 01 AUDIO\n    TITLE \"Song\n", "0.0000||Song|||-"},
        {"a keyword without a value changes nothing",
         "  TRACK 01 AUDIO\n    TITLE \"A\"\n    TITLE\n    TITLE   \n    PERFORMER \"\n", "0.0000||A|||-"},
        {"a keyword that only starts like one", "  TRACK 01 AUDIO\n    TITLES \"x\"\n    TITLE\"y\"\n    REM IDS \"1\"\n",
         "0.0000|||||-"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Passing true selects the six-field form, so file name and ID are compared too and a
        // value landing in the wrong field is noticed.
        EXPECT_EQ(Describe(ParseCueSheet(SplitCueTextLines(QString::fromUtf8(c.Text))), true), QString::fromUtf8(c.Expected));
    }
}

TEST(CueSheetTest, SheetsInTheStrictFormReadAsTheyAlwaysHave)
{
    // Indented, upper case, quoted: the relaxed reading changes nothing for them, whatever the
    // lines the reader ignores (commands of its own, header lines, FILE lines between tracks).
    const char* sheet =
        "REM COMMENT \"x\"\nPERFORMER \"Album Artist\"\nTITLE \"Album\"\nFILE \"a.wav\" WAVE\n"
        "  TRACK 01 AUDIO\n    TITLE \"One \"quoted\" title\" trailing\n    PERFORMER \"\"\n    FLAGS DCP\n"
        "    INDEX 00 00:00:00\n    INDEX 01 00:00:32\n    REM GENRE Rock\n"
        "FILE \"b.wav\" WAVE\n  TRACK 02 AUDIO\n    PERFORMER \"P\"\n    REM SENDALON_ITEMTYPE \"Music\"\n"
        "    REM FILENAME \"/m/b.flac\"\n    REM ID \"12\"\n    INDEX 01 99:59:74\n";
    // 00:00:32 is 32/75 = 0.4267 and 99:59:74 is 5999 + 74/75 = 5999.9867. The first title runs to
    // its last quote, which keeps the inner quotes and drops "trailing". Its file field stays
    // empty because a FILE line does not fill it; only REM FILENAME does.
    EXPECT_EQ(Describe(ParseCueSheet(SplitCueTextLines(QString::fromUtf8(sheet))), true),
              QString::fromUtf8("0.4267||One \"quoted\" title|||-\n5999.9867|P||/m/b.flac|12|Music"));
}

TEST(CueSheetTest, PositionsOutOfRangeCountAsTheyStandWithAWarning)
{
    struct TCase {
        const char* Index;
        double Position;
        // Signed, because it is compared with the size of a QStringList, which is signed as well;
        // the vector sizes in this file are compared with unsigned literals instead.
        int Warnings;
    };
    // Seconds and frames that are too large still count, with a warning: 01:99:00 is 60 + 99 =
    // 159. What cannot be read, or lies too far out, leaves the track at 0. The limit is fixed to
    // within a minute: 10000000 minutes (6e8 seconds) pass without a warning, one minute more is
    // refused. The digits beyond the range of a double check that infinity is refused too.
    const TCase cases[] = {
        {"INDEX 01 00:59:74", 59 + 74 / 75.0, 0},
        {"INDEX 01 00:60:00", 60, 1},
        {"INDEX 01 01:99:00", 159, 1},
        {"INDEX 01 00:00:75", 1, 1},
        {"INDEX 01 02:03:99", 123 + 99 / 75.0, 1},
        {"INDEX 01 1:2:03", 0, 1},      // not minutes:seconds:frames: the track keeps its position
        {"INDEX 01 soon", 0, 1},
        {"INDEX 01", 0, 1},
        {"INDEX 00 99:99:99", 0, 0},    // the pre-gap is no position at all
        {"INDEX 01 10000000:00:00", 6e8, 0},  // about 19 years: still a position
        {"INDEX 01 10000001:00:00", 0, 1},    // beyond any recording: the track keeps its position
        {"INDEX 01 1000000000000000000000:00:00", 0, 1},
        {"INDEX 01 99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999:00:00", 0, 1},  // not even a finite number
    };
    // A sheet without an audio track says so: a data disc, or a file that is no cue sheet.
    for (const char* text : {"", "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", "\x89PNG\r\n"}) {
        QStringList warnings;
        EXPECT_TRUE(ParseCueSheet(SplitCueTextLines(QString::fromUtf8(text)), &warnings).empty());
        // Compares the whole list, so the index line under the data track may not add a warning of
        // its own. The message carries no line number, as it concerns the sheet as a whole.
        EXPECT_EQ(warnings, QStringList{QStringLiteral("no audio track; the sheet gives no markers")});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Index);
        QStringList warnings;
        const std::vector<TCueSheetTrack> tracks =
            ParseCueSheet(QStringList{QStringLiteral("  TRACK 01 AUDIO"), QStringLiteral("    ") + QString::fromUtf8(c.Index)}, &warnings);
        ASSERT_EQ(tracks.size(), 1u);
        // The tolerance covers the rounding of quotients such as 74/75. Near 6e8 neighbouring
        // doubles lie about 1.2e-7 apart, so there it amounts to an exact comparison.
        EXPECT_NEAR(tracks[0].Position, c.Position, 1e-9);
        // An ASSERT, since warnings[0] is read next whenever a warning is expected.
        ASSERT_EQ(warnings.size(), c.Warnings) << warnings.join(QLatin1Char('\n')).toStdString();
        if (c.Warnings)
            EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("line 2: "))) << warnings[0].toStdString();
    }
}

// Values come back as the writers wrote them: \" inside a quoted value is a double quote (other
// backslashes stay), and characters no stored form carries are left out with a warning.
TEST(CueSheetTest, QuotedValuesAndControlCharacters)
{
    struct TCase {
        const char* Line;
        const char* Title;
        int Warnings;
    };
    // The last quote of the line closes the value, so the backslash before it in "C:\Music\" is no
    // escape and stays. In a\\"b only the backslash directly before the quote is taken away,
    // leaving a\"b. Two control characters in one line make one warning, not two. Cases with \x
    // escapes cannot be raw strings, and need the blank after the digits: a hex escape takes in
    // all hex digits that follow, so \x07 directly before "and" would swallow the "a".
    const TCase cases[] = {
        {R"(TITLE "He said \"hi\"")", R"(He said "hi")", 0},
        {R"(TITLE "\"Quoted\"")", R"("Quoted")", 0},
        {R"(TITLE "C:\Music\")", R"(C:\Music\)", 0},
        {R"(TITLE "a\\"b")", R"(a\"b)", 0},
        {R"(TITLE "old "inner" quotes")", R"(old "inner" quotes)", 0},
        {"TITLE \"Bell\x07 and\x01 null\"", "Bell and null", 1},
        {"TITLE \"Tab\tstays\"", "Tab\tstays", 0},
        {"TITLE Unquoted\x1B text", "Unquoted text", 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        QStringList warnings;
        const std::vector<TCueSheetTrack> tracks = ParseCueSheet(
            QStringList {QStringLiteral("  TRACK 01 AUDIO"), QStringLiteral("    ") + QString::fromUtf8(c.Line)}, &warnings);
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks[0].Title, QString::fromUtf8(c.Title));
        EXPECT_EQ(warnings.size(), c.Warnings) << warnings.join(QLatin1Char('\n')).toStdString();
    }
}

TEST(CueSheetTest, DecodesEveryEncodingASheetComesIn)
{
    // The dash and the euro sign are 0x96 and 0x80 in Windows-1252, where Latin-1 has control
    // characters. With the ë alone, which is 0xEB in both, a decoder using Latin-1 would pass as
    // well.
    const QString text = QString::fromUtf8("  TITLE \"Zoë – €\"");
    // The encoders write no byte order mark unless told to, so the UTF-16 cases below put FF FE or
    // FE FF in front by hand.
    QStringEncoder le(QStringConverter::Utf16LE);
    QStringEncoder be(QStringConverter::Utf16BE);
    struct TCase {
        const char* Name;
        QByteArray Bytes;
    };
    // The cases also vary the line end: CR LF, LF and a lone CR. Each expects exactly one line, so
    // a break at the end of the data must not give an additional empty line, and the mark must not
    // remain in front of the two leading blanks.
    const TCase cases[] = {
        {"UTF-8 without a mark", text.toUtf8() + "\r\n"},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + text.toUtf8() + "\n"},
        {"UTF-16 little-endian", QByteArray("\xFF\xFE", 2) + QByteArray(le(text + QStringLiteral("\r\n")))},
        {"UTF-16 big-endian", QByteArray("\xFE\xFF", 2) + QByteArray(be(text + QStringLiteral("\r\n")))},
        {"Windows-1252", QByteArray("  TITLE \"Zo\xEB \x96 \x80\"\r")},
        // A UTF-8 mark before bytes that are not UTF-8: no byte is lost to a replacement character.
        {"Windows-1252 behind a UTF-8 mark", QByteArray("\xEF\xBB\xBF  TITLE \"Zo\xEB \x96 \x80\"\n")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(DecodeCueTextLines(c.Bytes), QStringList{text});
    }
    // CR LF counts as one break, a lone CR as one too, and the empty line between c and d is kept.
    // Dropping empty lines would shift the line numbers that the parser gives in its warnings.
    EXPECT_EQ(SplitCueTextLines(QStringLiteral("a\r\nb\rc\n\nd")), (QStringList{QStringLiteral("a"), QStringLiteral("b"),
                                                                             QStringLiteral("c"), QString(), QStringLiteral("d")}));
}

TEST_F(CueDataTest, ImportsReplaceTheMarkersAsOneChangeAndFailingReadsKeepThem)
{
    Ref<TCueData> list = NewList();
    list->LoadFromCueSheet(Fixture("ripper.cue"));
    const QString before = Describe(*list);
    // Changes of the list's contents (the markers' own changes reach it later, through its queue).
    std::atomic<int> contentChanges{0};
    // Set after the first load, so that load is not counted. iChanges is a set of bits; testing
    // the one for contents counts a notification that reports other changes along with it and
    // passes over those that do not touch the contents.
    list->SetOnSyncChange([&](TUpdateObject*, TObjectID, TMessageType, std::uint32_t iChanges) {
        if (iChanges & TBaseList::ctContents)
            ++contentChanges;
    });

    struct TCase {
        const char* Name;
        std::function<void()> Import;
        bool Throws;
    };
    // The cases run one after another on the same list, which works because none of them may
    // change it. A marker list with only its header is no error, yet it keeps the old markers too:
    // an import that yields nothing does not empty the list.
    const TCase cases[] = {
        {"missing cue sheet", [&] { list->LoadFromCueSheet(Fixture("missing.cue")); }, true},
        {"a folder for a cue sheet", [&] { list->LoadFromCueSheet(QStringLiteral(SENDALON_CUE_FIXTURES)); }, true},
        {"missing marker list", [&] { list->LoadFromAuditionCSV(Fixture("missing.csv")); }, true},
        {"marker list without its header", [&] { list->LoadFromAuditionCSV(Fixture("markers_invalid.csv")); }, true},
        {"marker list with only its header", [&] { list->LoadFromAuditionCSV(Fixture("markers_header_only.csv")); }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Throws) {
            EXPECT_ANY_THROW(c.Import());
        } else {
            EXPECT_NO_THROW(c.Import());
        }
        EXPECT_EQ(Describe(*list), before);
        // The counter is not reset between the cases, so 0 here covers all imports up to this one.
        // It catches a list that was emptied and filled again with the same markers, which the
        // text comparison would miss.
        EXPECT_EQ(contentChanges.load(), 0);
    }
    // The loop accepts any exception; these two lines fix the types. Contents that cannot be used
    // and a file that cannot be read are told apart.
    EXPECT_THROW(list->LoadFromAuditionCSV(Fixture("markers_invalid.csv")), ECueDataImportError);
    EXPECT_THROW(list->LoadFromCueSheet(Fixture("missing.cue")), ECueFileReadError);

    list->LoadFromCueSheet(Fixture("system_writer.cue"));
    // Three markers are replaced by three others, yet the contents are reported as changed once,
    // not per marker removed or added.
    EXPECT_EQ(contentChanges.load(), 1);
    EXPECT_EQ(Describe(*list).count(QLatin1Char('\n')), 2);
    // Both sheets give three markers, so the count above cannot tell old from new; the text can.
    EXPECT_NE(Describe(*list), before);
}

TEST(MarkerListTest, ReadsStartTimesArithmetically)
{
    struct TCase {
        const char* Text;
        std::optional<double> Expected;
    };
    // Fields are summed without a check against 59 or 24: 1:75:80.000 is 3600 + 4500 + 80 = 8180
    // seconds. The form itself is strict: two or three fields, exactly three decimals and nothing
    // before the first digit, otherwise there is no value.
    const TCase cases[] = {
        {"1:02.500", 62.5},
        {"0:00.000", 0},
        {"1:02:03.004", 3723.004},
        {"23:59:59.999", 86399.999},
        {"25:00:00.000", 90000},  // a recording of more than a day
        {"1:75:80.000", 3600 + 75 * 60 + 80},
        {"100:00:00.000", 360000},
        {"1:2:3:4.000", std::nullopt},
        {"1:02.50", std::nullopt},
        {"62.500", std::nullopt},
        {" 1:02.500", std::nullopt},
        {"Start", std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::optional<double> actual = ParseMarkerListStart(QString::fromUtf8(c.Text));
        // Stops the test when only one side has a value; the comparison below reads both after
        // asking only the actual one.
        ASSERT_EQ(actual.has_value(), c.Expected.has_value());
        if (actual) {
            EXPECT_NEAR(*actual, *c.Expected, 1e-9);
        }
    }
}

TEST(MarkerListTest, SplitsNamesIntoArtistAndTitle)
{
    struct TCase {
        const char* Name;
        const char* Artist;
        const char* Title;
    };
    // The last separator counts, so "A -- B -- C" gives the artist "A -- B". A hyphen needs blanks
    // around it, which keeps "Half-Time" whole. Trimming is partial: in "Band  -  Song " one of
    // the two blanks stays with the artist, the title loses those before it and keeps the one
    // after it.
    const TCase cases[] = {
        {"Artist -- Title~1", "Artist", "Title"},
        {"Artist -- Title", "Artist", "Title"},
        {"A -- B -- C", "A -- B", "C"},
        {"Band - Live - Song", "Band - Live", "Song"},
        {"Band  -  Song ", "Band ", "Song "},
        {"01 (Band) 03? Song", "Band", "Song"},
        {"(Band) Song", "Band", "Song"},
        {"Intro", "", "Intro"},
        {"Half-Time", "", "Half-Time"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Starts with a leftover value because the artist has to be overwritten even when the name
        // holds none: "Intro" must give an empty artist, not "stale".
        QString artist = QStringLiteral("stale");
        QString title;
        SplitMarkerName(QString::fromUtf8(c.Name), artist, title);
        EXPECT_EQ(artist, QString::fromUtf8(c.Artist));
        EXPECT_EQ(title, QString::fromUtf8(c.Title));
    }
}

TEST_F(CueDataTest, ImportsAMarkerList)
{
    Ref<TCueData> list = NewList();
    list->LoadFromAuditionCSV(Fixture("markers.csv"));
    // The markers are not sorted by position: "Intro" at 0 stands fourth, after the one at
    // 3723.004. The last one, at 90000 seconds, is 25 hours in.
    EXPECT_EQ(Describe(*list), QString::fromUtf8(
                                   "62.5000|Artist|Title|Unknown\n"
                                   "200.2000|Band - Live|Song|Unknown\n"
                                   "3723.0040|Band|Song|Unknown\n"
                                   "0.0000||Intro|Unknown\n"
                                   "90000.0000|Late Night|Closing|Unknown"));
}

TEST_F(CueDataTest, TrackMarkersDescribeThemselvesAndKeepTheirAttributesApart)
{
    struct TCase {
        const char* Artist;
        const char* Title;
        const char* Expected;
    };
    // The " - " appears only when both texts are present, so a missing artist or title leaves no
    // stray separator.
    const TCase cases[] = {
        {"Band", "", "Band"}, {"", "Song", "Song"}, {"Band", "Song", "Band - Song"}, {"", "", ""}};
    for (const TCase& c : cases) {
        Ref<TTrackCueDataItem> marker = Create<TTrackCueDataItem>(fInstance.get(), 5.0);
        marker->SetArtist(QString::fromUtf8(c.Artist));
        marker->SetTitle(QString::fromUtf8(c.Title));
        EXPECT_EQ(marker->GetParameters(), QString::fromUtf8(c.Expected));
    }

    Ref<TTrackCueDataItem> marker = Create<TTrackCueDataItem>(fInstance.get(), 12.5);
    EXPECT_EQ(marker->GetPosition(), 12.5);
    EXPECT_EQ(marker->GetItemType(), pitUnknown);
    Ref<IStrings> lines = MakeRef<TStringsAdapter>();
    lines->Add(QStringLiteral("Mood=calm"));
    // Taken directly before the call, so the check below sees the effect of SetAttributes alone:
    // one call raises the state by exactly one.
    const int state = marker->GetUpdateState();
    marker->SetAttributes(lines.get());
    EXPECT_EQ(marker->GetUpdateState(), state + 1);
    lines->Add(QStringLiteral("Tempo=slow"));  // the caller's list stays the caller's
    Ref<IStrings> copy = marker->GetAttributes();
    copy->Clear();  // and the copy handed out is a copy
    EXPECT_EQ(marker->GetAttributes()->ToStringArray(), QStringList{QStringLiteral("Mood=calm")});
    // Null clears the attributes. The getter still hands out a list afterwards, one with no
    // entries, so callers can ask for its count without a null check.
    marker->SetAttributes(nullptr);
    EXPECT_EQ(marker->GetAttributes()->GetCount(), 0);

    Ref<TBaseCueDataItem> plain = Create<TBaseCueDataItem>(fInstance.get(), 3.0);
    EXPECT_EQ(plain->GetParameters(), QString());
    EXPECT_EQ(plain->GetPosition(), 3.0);
}

TEST_F(CueDataTest, StoredMarkersRoundTripAndOldPositionEntriesAreSkipped)
{
    const QString stored = QStringLiteral(
        "<CueData>"
        "<CueDataItem Class=\"Marker\" Type=\"CueIn\" Position=\"1.500\"/>"
        "<CueDataItem Class=\"Track\" Position=\"12.500\"><Title>Song &amp; Dance</Title><Artist>Band</Artist>"
        "<Attributes><Item><Name>Mood</Name><Value>calm</Value></Item></Attributes><ItemType>Jingle</ItemType></CueDataItem>"
        "<CueDataItem Class=\"Track\" Position=\"80.000\"><Title>Second</Title></CueDataItem>"
        "</CueData>");
    Ref<TCueData> list = NewList();
    // The document and its root element are temporaries that live until the end of this statement,
    // hence through the whole load. Keeping the raw pointer in a variable for a later statement
    // would leave it dangling.
    list->LoadFromXML(CreateXMLDocFromXML(stored)->GetDocumentElement().get());
    EXPECT_EQ(Describe(*list), QStringLiteral("12.5000|Band|Song & Dance|Jingle\n80.0000||Second|Unknown"));
    EXPECT_EQ(QueryRef<ITrackCueDataItem>(list->GetItem(0))->GetAttributes()->GetValue(QStringLiteral("Mood")),
              QStringLiteral("calm"));
    // Three entries are stored but only two became markers: the one with Class "Marker" is skipped
    // without leaving a gap, so index 2 is already past the end.
    EXPECT_THROW(list->GetItem(2), EArgumentOutOfRangeException);

    // The new document is a temporary as well, so saving and turning the result into text stay in
    // one statement. Splitting it up would need a reference that holds the document.
    const QString xml = list->SaveAsXML(CreateXMLDoc().get(), 0)->GetXML(false);
    EXPECT_TRUE(xml.contains(QStringLiteral("Class=\"Track\""))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("Position=\"12.500\""))) << xml.toStdString();
    Ref<TCueData> fromXML = NewList();
    fromXML->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement().get());
    EXPECT_TRUE(fromXML->Equals(list.get(), 0));

    Ref<TCueData> fromJSON = NewList();
    // The list is saved to a storage, written as JSON text, parsed back into a storage and loaded
    // from there, so the text form is tested along with the list's own Load and Save.
    fromJSON->Load(JSONToPersistentStorage(list->Save(0)->AsJSon(false, false)).get());
    EXPECT_EQ(Describe(*fromJSON), Describe(*list));
    EXPECT_TRUE(fromJSON->Equals(list.get(), 0));

    // The enumerator walks the markers as they were when it was made.
    Ref<ICueDataEnumerator> walk = list->GetCueDataEnumerator();
    // A new enumerator stands before the first marker; MoveNext has to be called before GetCurrent
    // has anything to give.
    EXPECT_THROW(walk->GetCurrent(), EArgumentOutOfRangeException);
    list->Delete(0);
    QStringList titles;
    while (walk->MoveNext())
        titles.append(QueryRef<ITrackCueDataItem>(walk->GetCurrent())->GetTitle());
    // The deleted first marker is still delivered, title included, so the walk depends neither on
    // the list's present contents nor on its indices.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Song & Dance"), QStringLiteral("Second")}));
    EXPECT_FALSE(walk->MoveNext());

    // An unknown class fails the load and keeps what was there.
    EXPECT_ANY_THROW(list->LoadFromXML(CreateXMLDocFromXML(QStringLiteral(
        "<CueData><CueDataItem Class=\"Nonsense\" Position=\"1\"/></CueData>"))->GetDocumentElement().get()));
    // Only "Second" is left because of the Delete above, not because of the failed load.
    EXPECT_EQ(Describe(*list), QStringLiteral("80.0000||Second|Unknown"));
}

}  // namespace
