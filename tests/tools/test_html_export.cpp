// Playlists written for people: the printable HTML pages, checked by an independent HTML parser
// (xmllint) and their entity table against Python's, and the custom text file against text
// written out by hand.
#include "app/factory/factory.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "fileitems/import/file_import.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlistio/storage/playlist_files.h"
#include "tools/playlistexport/html_playlist_export.h"

#include "../app/startup_instance.h"
#include "../audio/audio_test_wav.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

using namespace SendalonTypes;
using namespace Qt::StringLiterals;

namespace {

// Opened without text translation, so line ends reach the tests as the exporter wrote them. A file
// that cannot be opened reads as empty, so a missing export shows up as a mismatch with the
// expected bytes.
QByteArray FileBytes(const QString& iFilename)
{
    QFile file(iFilename);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a tool; its standard output, its error output and whether it ended with 0.
struct TRun {
    QByteArray Out;
    QByteArray Err;
    bool Ok = false;
};
// The wait is limited to 30 seconds. If the program cannot be started or does not end in time, the
// untouched result goes back: both outputs empty and Ok false. Callers check Ok, or compare the
// output with text that is not empty.
TRun RunTool(const QString& iProgram, const QStringList& iArguments)
{
    QProcess process;
    process.start(iProgram, iArguments);
    TRun run;
    if (!process.waitForFinished(30000))
        return run;
    run.Out = process.readAllStandardOutput();
    run.Err = process.readAllStandardError();
    // An exit code means something only after a normal exit, so a crashed tool is ruled out first.
    run.Ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

// Looks the program up on the search path. Tests ask just before they need the tool, so checks
// placed ahead of the skip still count on a machine without it.
bool HaveTool(const char* iName) { return !QStandardPaths::findExecutable(QString::fromLatin1(iName)).isEmpty(); }

class PlaylistExportTest : public ::testing::Test {
protected:
    // The settings have to be complete before the start-up instance is built, so they arrive as a
    // constructor argument. A test that needs other settings derives a fixture and passes its own
    // text.
    explicit PlaylistExportTest(const QByteArray& iSendalonIni = {}) : fRun(Options(iSendalonIni)) {}

    // Static because it runs while fRun is still being initialised and must not touch any member.
    static startuptest::TStartupOptions Options(const QByteArray& iSendalonIni)
    {
        startuptest::TStartupOptions options = startuptest::OfflineStartup(iSendalonIni);
        options.ConfigFiles[u"gui.ini"_s] = "[General]\nClockFormat=hh:nn:ss\n";
        // Each of these two names becomes a column of the extended page, in this order. The second
        // holds an ampersand and quotes, written here as XML entities, so the page has to escape
        // an attribute name as well as a value.
        options.ConfigFiles[u"StandardAttributes.xml"_s] =
            "<StandardAttributes><StandardAttribute Name=\"Mood\"/>"
            "<StandardAttribute Name=\"Era &amp; &quot;Style&quot;\"/></StandardAttributes>";
        return options;
    }

    IFactory* Factory() { return fRun.instance()->GetFactory(); }
    // The duration is in seconds: 65 appears as 0:01:05 on the page. The caller holds the returned
    // reference, or passes a temporary one straight to Add.
    Ref<IPlaylistItem> Dummy(const QString& iTitle, const QString& iArtist, double iDuration)
    {
        Ref<IPlaylistItem> item =
            QueryRef<IPlaylistItem>(Factory()->CreateObjectByClassID(IID_IPlaylistItem, u"Dummy"_s));
        item->SetTitle(iTitle);
        item->SetArtist(iArtist);
        item->SetDuration(iDuration);
        return item;
    }
    QString File(const QString& iName) { return fRun.Root() + iName; }
    // xmllint's reading of an XPath expression over an HTML file.
    QString XPath(const QString& iFile, const QString& iExpression)
    {
        // The parser decodes entities, so answers are compared with the plain text given to the
        // item, not with its escaped form. Success is not reported here: a failed run simply gives
        // whatever text was printed, usually none.
        const TRun run = RunTool(u"xmllint"_s, {u"--html"_s, u"--nonet"_s, u"--xpath"_s, iExpression, iFile});
        QString text = QString::fromUtf8(run.Out);
        if (text.endsWith(u'\n'))  // xmllint ends its answer with a line feed
            text.chop(1);
        return text;
    }

    // GoogleTest builds a new fixture for each test, so every test has its own instance. The
    // factory and the folder for exported files both come from it.
    startuptest::TStartupInstance fRun;
};

TEST(HTMLEscapeTest, EscapesAsTheStationExpects)
{
    struct TCase {
        const char* Name;
        QString Text;
        QString Expected;
    };
    // In a run of blanks every second one becomes &nbsp;. Four blanks give blank, &nbsp;, blank,
    // &nbsp;, and the single blank after "b" starts a new run, so it stays plain. Characters
    // without an entity in the table pass through unchanged, also those made of two UTF-16 units.
    const std::vector<TCase> cases{
        {"letters, digits and underscore stay", u"Az09_"_s, u"Az09_"_s},
        {"markup characters", u"<a href=\"x\">&'"_s, u"&lt;a href=&quot;x&quot;&gt;&amp;&apos;"_s},
        {"one blank", u"a b"_s, u"a b"_s},
        {"two blanks", u"a  b"_s, u"a &nbsp;b"_s},
        {"three blanks", u"a   b"_s, u"a &nbsp; b"_s},
        {"four blanks, then a new run", u"a    b c"_s, u"a &nbsp; &nbsp;b c"_s},
        {"Latin-1 letters and signs", u"é©½\u00A0"_s, u"&eacute;&copy;&frac12;&nbsp;"_s},
        {"Greek and symbols", u"Ω→€"_s, u"&Omega;&rarr;&euro;"_s},
        {"the left-out entities are characters", u"⁄⇒〈"_s, u"⁄⇒〈"_s},
        {"no entity: as it is", u"Кино-月/:"_s, u"Кино-月/:"_s},
        {"outside the basic plane", u"\U0001F3B5"_s, u"\U0001F3B5"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(HTMLEscape(c.Text), c.Expected);
    }
}

// The table is HTML 4.01's named entities as Python knows them, with "apos" and without the
// twelve that are left out, sorted by code point.
TEST(HTMLEscapeTest, EntityTableIsPythonsLessTheExclusions)
{
    if (!HaveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    // Prints one "code name" pair per line in code point order, the same form and order the
    // program's own table is brought into below.
    const TRun run = RunTool(u"python3"_s,
                         {u"-c"_s, u"import html.entities as h\n"
                                   "for c, n in sorted(h.codepoint2name.items()): print(c, n)\n"_s});
    ASSERT_TRUE(run.Ok) << run.Err.constData();
    const QStringList excluded{u"frasl"_s, u"image"_s, u"weierp"_s, u"real"_s, u"alefsym"_s, u"lArr"_s,
                               u"uArr"_s,  u"rArr"_s,  u"dArr"_s,   u"hArr"_s, u"lang"_s,    u"rang"_s};
    QStringList expected;
    int python = 0;
    for (const QString& line : QString::fromUtf8(run.Out).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u' ');
        // Counted before the exclusions, so the 252 below checks Python's table itself and not the
        // filtered list.
        ++python;
        if (!excluded.contains(parts[1]))
            expected << u"%1 %2"_s.arg(parts[0].toInt()).arg(parts[1]);
        if (parts[1] == u"amp"_s)  // the apostrophe, 39, comes right after it
            expected << u"39 apos"_s;
    }
    EXPECT_EQ(python, 252);
    QStringList ours;
    for (const THTMLEntity& entity : HTMLEntities())
        ours << u"%1 %2"_s.arg(int(entity.Code)).arg(QString::fromLatin1(entity.Name));
    // 252 names less the 12 excluded, plus "apos", make 241.
    EXPECT_EQ(ours.size(), 241);
    // Comparing the lists as a whole checks the order as well as the codes and names.
    EXPECT_EQ(ours, expected);
}

TEST_F(PlaylistExportTest, BasicPageIsValidUtf8HtmlWithEveryTextEscaped)
{
    Ref<IPlaylist> playlist = Factory()->CreatePlaylist();
    // The title mixes an ampersand, three blanks and angle brackets. In the artist the Cyrillic
    // letters stay as they are, while the dash and the accented letter become named entities.
    Ref<IPlaylistItem> first = Dummy(u"Rock & Roll   <Live>"_s, u"Кино – é"_s, 65);
    first->SetEndType(u"fade\"<out>"_s);
    playlist->Add(first.get());
    // An empty artist still gets its span, with nothing in it. 3725 seconds are 1 hour, 2 minutes
    // and 5 seconds, shown as 1:02:05.
    playlist->Add(Dummy(u"Zweiter"_s, QString(), 3725).get());
    const QString file = File(u"page.html"_s);
    SavePlaylistToFileWithFilter(playlist.get(), file, u"HTML"_s);

    const QByteArray bytes = FileBytes(file);
    const QString text = QString::fromUtf8(bytes);
    // Decoding replaces broken sequences with a substitute character, so the bytes would not
    // survive the way back.
    EXPECT_EQ(text.toUtf8(), bytes);  // valid UTF-8
    EXPECT_TRUE(text.contains(u"<meta charset=\"utf-8\">"_s));
    EXPECT_FALSE(bytes.contains("\n\n"));
    // Each CR LF pair holds one line feed, so equal counts mean that no line feed stands alone.
    EXPECT_EQ(bytes.count("\r\n"), bytes.count("\n"));
    // The rows exactly as the page lays them out.
    const QString rows = u"<tr class=\"item\">\r\n"
                         "<td class=\"itemposition\">1</td>\r\n"
                         "<td>\r\n"
                         "<span class=\"itemtitle\">Rock &amp; Roll &nbsp; &lt;Live&gt;</span><br />\r\n"
                         "<span class=\"itemartist\">Кино &ndash; &eacute;</span><br />\r\n"
                         "</td>\r\n"
                         "<td class=\"itemduration\">0:01:05</td>\r\n"
                         "<td class=\"itemramp\"></td>\r\n"
                         "<td class=\"itemending\">fade&quot;&lt;out&gt;</td>\r\n"
                         "</tr>\r\n"
                         "<tr class=\"item\">\r\n"
                         "<td class=\"itemposition\">2</td>\r\n"
                         "<td>\r\n"
                         "<span class=\"itemtitle\">Zweiter</span><br />\r\n"
                         "<span class=\"itemartist\"></span><br />\r\n"
                         "</td>\r\n"
                         "<td class=\"itemduration\">1:02:05</td>\r\n"
                         "<td class=\"itemramp\"></td>\r\n"
                         "<td class=\"itemending\"></td>\r\n"
                         "</tr>\r\n"
                         "</table>\r\n"_s;
    EXPECT_TRUE(text.contains(rows)) << qPrintable(text);

    // An independent parser reads it without a complaint and gets every text back whole.
    if (!HaveTool("xmllint"))
        GTEST_SKIP() << "xmllint missing (libxml2-utils)";
    const TRun check = RunTool(u"xmllint"_s, {u"--html"_s, u"--nonet"_s, u"--noout"_s, file});
    EXPECT_TRUE(check.Ok);
    // Parser complaints go to the error output, so it has to be empty besides the exit code being
    // 0.
    EXPECT_EQ(check.Err, QByteArray());
    // The playlist was given no title, and the page puts this one in both places.
    EXPECT_EQ(XPath(file, u"string(//title)"_s), u"Untitled"_s);
    EXPECT_EQ(XPath(file, u"string(//h1)"_s), u"Untitled"_s);
    // The middle one of the three blanks comes back as U+00A0, because it was written as &nbsp;.
    // The parentheses in the expression pick the first match of the whole document, not the first
    // within each parent.
    EXPECT_EQ(XPath(file, u"string((//span[@class='itemtitle'])[1])"_s), u"Rock & Roll \u00A0 <Live>"_s);
    EXPECT_EQ(XPath(file, u"string((//span[@class='itemartist'])[1])"_s), u"Кино – é"_s);
    EXPECT_EQ(XPath(file, u"string((//td[@class='itemending'])[1])"_s), u"fade\"<out>"_s);
    EXPECT_EQ(XPath(file, u"count(//tr[@class='item'])"_s), u"2"_s);
    EXPECT_EQ(XPath(file, u"string(//table/@class)"_s), u"playlist"_s);
}

TEST_F(PlaylistExportTest, ExtendedPageHasStartTimesAndAttributeColumns)
{
    Ref<IPlaylist> playlist = Factory()->CreatePlaylist();
    playlist->SetTitle(u"Morning & more"_s);
    playlist->SetBaseTime(EncodeDateTime(2026, 12, 16, 10, 0, 0));
    Ref<IPlaylistItem> first = Dummy(u"One"_s, u"A"_s, 65);
    first->GetAttributes()->SetValue(u"Mood"_s, u"calm & <warm>"_s);
    first->GetAttributes()->SetValue(u"Era & \"Style\""_s, u"80s"_s);
    Ref<IPlaylistItem> excluded = Dummy(u"Two"_s, u"B"_s, 30);
    // An excluded item keeps its row and its position number, but its start time cell is empty.
    excluded->SetTiming(timExcluded);
    playlist->Add(first.get());
    playlist->Add(excluded.get());
    playlist->Add(Dummy(u"Three"_s, u"C"_s, 10).get());
    // Runs after the last Add and before saving, so the start times cover the finished list.
    playlist->UpdateBacktiming();
    const QString file = File(u"ext.html"_s);
    SavePlaylistToFileWithFilter(playlist.get(), file, u"ExtHTML"_s);
    const QString text = QString::fromUtf8(FileBytes(file));

    EXPECT_TRUE(text.contains(u"<title>Morning &amp; more</title>"_s)) << qPrintable(text);
    EXPECT_TRUE(text.contains(u"<h1>Morning &amp; more</h1>"_s));
    EXPECT_TRUE(text.contains(u"<td class=\"itemposition\">1</td>\r\n<td class=\"itemstarttime\">10:00:00</td>\r\n"_s))
        << qPrintable(text);
    EXPECT_TRUE(text.contains(u"<td class=\"itemposition\">2</td>\r\n<td class=\"itemstarttime\"></td>\r\n"_s));
    EXPECT_TRUE(text.contains(u"<td class=\"itemattribute itemattribute-Mood\">calm &amp; &lt;warm&gt;</td>\r\n"
                              "<td class=\"itemattribute itemattribute-Era &amp; &quot;Style&quot;\">80s</td>\r\n"
                              "</tr>"_s))
        << qPrintable(text);

    if (!HaveTool("xmllint"))
        GTEST_SKIP() << "xmllint missing (libxml2-utils)";
    const TRun check = RunTool(u"xmllint"_s, {u"--html"_s, u"--nonet"_s, u"--noout"_s, file});
    EXPECT_TRUE(check.Ok);
    EXPECT_EQ(check.Err, QByteArray());
    EXPECT_EQ(XPath(file, u"count(//tr[1]/td)"_s), u"8"_s);  // position, start, texts, duration, ramp, ending, 2 attributes
    // XPath counts from 1 and the playlist from 0, so cell 3 belongs to item 2. The expected text
    // comes from the playlist's own calculated start.
    EXPECT_EQ(XPath(file, u"string((//td[@class='itemstarttime'])[3])"_s),
              FormatDateTimeEx(u"hh:nn:ss"_s, false, playlist->GetStartTime(2, sttCalculated)));
    EXPECT_EQ(XPath(file, u"string(//tr[1]/td[8]/@class)"_s), u"itemattribute itemattribute-Era & \"Style\""_s);
}

// The ramp cell counts from the cue-in to each ramp point ahead of it; a position the timing pass
// marked as overflowing shows "-" as its start.
TEST_F(PlaylistExportTest, RampCountdownsAndOverflowingStarts)
{
    const QString wav = File(u"ramp.wav"_s);
    {
        // The inner block closes the file, so all its data is written before the import reads it.
        QFile out(wav);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(audiotest::RampWav(8000, 8000 * 60));
    }
    Ref<IPlaylistItem> song = Factory()->CreatePlaylistItemFromFile(wav, TFileImportTasks{fitDuration});
    ASSERT_TRUE(song->IsCueable());
    // With the cue-in at 2, the ramp points at 12 and 32.4 lie 10 and 30.4 seconds ahead, shown as
    // 0:10/0:30.
    song->SetCuePosition(ptCueIn, 2);
    song->SetCuePosition(ptRamp1, 12);
    song->SetCuePosition(ptRamp2, 32.4);
    Ref<IPlaylist> playlist = Factory()->CreatePlaylist();
    playlist->SetBaseTime(EncodeDateTime(2026, 12, 16, 10, 0, 0));
    playlist->Add(song.get());
    playlist->Add(Dummy(u"late"_s, u"x"_s, 10).get());
    playlist->UpdateBacktiming();
    // Set by hand after the timing pass, so the export sees the flag whatever the pass decided.
    // Index 1 is the row with position 2.
    playlist->GetMetadata(1)->SetStatusFlags(TPlaylistItemStatusFlags{pisfOverflow});
    const QString file = File(u"ramp.html"_s);
    SavePlaylistToFileWithFilter(playlist.get(), file, u"ExtHTML"_s);
    const QString text = QString::fromUtf8(FileBytes(file));
    EXPECT_TRUE(text.contains(u"<td class=\"itemramp\">0:10/0:30</td>"_s)) << qPrintable(text);
    EXPECT_TRUE(text.contains(u"<td class=\"itemposition\">2</td>\r\n<td class=\"itemstarttime\">-</td>"_s))
        << qPrintable(text);
}

class CustomTextExportTest : public PlaylistExportTest {
protected:
    // In the expected lines %T gives the start time in the braces' format, %a the artist and %b
    // the title. The bar is plain text and is copied to each line.
    CustomTextExportTest() : PlaylistExportTest("[CustomTextExport]\nFormat=%T{hh:nn:ss} %a - %b|\n") {}
};

TEST_F(CustomTextExportTest, OneLinePerItemFromTheTemplate)
{
    Ref<IPlaylist> playlist = Factory()->CreatePlaylist();
    playlist->SetBaseTime(EncodeDateTime(2026, 12, 16, 10, 0, 0));
    playlist->Add(Dummy(u"Café"_s, u"Ané"_s, 65).get());
    playlist->Add(Dummy(u"Night"_s, u"Band"_s, 30).get());
    playlist->UpdateBacktiming();
    const QString file = File(u"list.txt"_s);
    SavePlaylistToFileWithFilter(playlist.get(), file, u"CustomText"_s);
    // Every character fits Windows-1252: the file keeps it.
    EXPECT_EQ(FileBytes(file), QByteArray("10:00:00 An\xE9 - Caf\xE9|\r\n10:01:05 Band - Night|\r\n"));

    // A line that does not fit is no reason to lose it: the file is UTF-8 then.
    playlist->Add(Dummy(u"Группа крови"_s, u"Кино"_s, 10).get());
    playlist->UpdateBacktiming();
    SavePlaylistToFileWithFilter(playlist.get(), file, u"CustomText"_s);
    // The encoding holds for the whole file: a byte order mark comes first, and the earlier lines
    // now have é as two bytes. Saving to the same name replaced the old content.
    EXPECT_EQ(FileBytes(file), QByteArray("\xEF\xBB\xBF") + u"10:00:00 Ané - Café|\r\n10:01:05 Band - Night|\r\n"
                                                          "10:01:35 Кино - Группа крови|\r\n"_s.toUtf8());
}

TEST_F(PlaylistExportTest, CustomTextWithoutTemplateWritesEmptyLines)
{
    Ref<IPlaylist> playlist = Factory()->CreatePlaylist();
    playlist->Add(Dummy(u"a"_s, u"b"_s, 1).get());
    playlist->Add(Dummy(u"c"_s, u"d"_s, 1).get());
    const QString file = File(u"empty.txt"_s);
    SavePlaylistToFileWithFilter(playlist.get(), file, u"CustomText"_s);
    // Each of the two items still yields its line end, with no text before it.
    EXPECT_EQ(FileBytes(file), QByteArray("\r\n\r\n"));
}

}  // namespace
