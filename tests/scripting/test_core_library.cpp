// The core script function library as scripts see it, on the program's instance with its
// playout engine (two playlists) on the offline audio engine and the station clock set by the
// test: a table of small scripts with what they write or the error the host reports, and the
// effects on the instance that scripts cannot see themselves.
#include "../app/http_fixture.h"
#include "../app/http_fixture_require.h"
#include "../log_texts.h"
#include "../playout/playout_engine_bed.h"
#include "../script/script_test_support.h"
#include "../test_support.h"

#include "classes/json/document_tree.h"  // IPersistentObject, for the log entries
#include "classes/system/station_clock.h"
#include "script/library/system_unit.h"
#include "scripting/core/core_library.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace script;
using namespace script::test;
using playouttest::TEngineBed;

namespace {

// Two engine playlists of two players each, so the valid playlist indexes are 0 and 1 and index 2
// is the first one refused. The tables' counts depend on these numbers.
QByteArray TwoPlaylists()
{
    return "[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=2\n[Playlist1]\nPlayerCount=2\n";
}

// Gives a moment as the number scripts hold for it: days since 1899-12-30 with the time of day as
// the fraction, so noon adds 0.5. The QDateTime carries no zone and is therefore local time.
double At(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond, int iMs)
{
    return ScriptDateTime(QDateTime(QDate(iYear, iMonth, iDay), QTime(iHour, iMinute, iSecond, iMs)));
}

// One script and the exact texts it must leave. `output` is what was written up to the end or the
// failure, so a row may have both an output and an error; an empty `error` means the script has to
// finish normally. The strings are read as UTF-8, which the rows with umlauts and the euro sign
// need.
struct TLibraryCase {
    const char* name;
    const char* source;
    const char* output;
    const char* error;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside TLibraryCase.
// The suites get numbered test names, and a failure is matched to its row by the name printed
// here; without it the struct would be dumped as bytes.
void PrintTo(const TLibraryCase& c, std::ostream* os) { *os << c.name; }

// Runs a script in a host of the bed's instance; "$DIR" in the script is a fresh folder.
TRunResult RunOn(IInstanceData* iInstance, const QString& iSource, Ref<IInterface> iCurrentPlaylist = {})
{
    // Lives until the function returns, so the folder is there for the whole run and is deleted
    // with its files afterwards. Nothing a script writes to $DIR can be examined by the caller.
    QTemporaryDir dir;
    // With no iCurrentPlaylist the script's CurrentPlaylist is the selected playback control; with
    // one it is that object seen as an IPlaylist, which changes what compiles.
    TScriptHostOptions options = InstanceScriptHostOptions(iInstance, std::move(iCurrentPlaylist));
    // replace() edits in place, hence the copy of the const source.
    TRunResult r = RunScript(QString(iSource).replace(u"$DIR"_s, dir.path()), &options);
    // The folder's name differs on each run, so it is turned back into "$DIR" for the expected
    // errors to be constant. The output is not treated this way: a row that prints a path must cut
    // the folder off first, as the "files" row does with ExtractFileName.
    r.error.replace(dir.path(), u"$DIR"_s);
    return r;
}

// Carries no state: the test body builds a new bed for each row, so a playlist selected or
// run-time data set by one script cannot reach the next.
class CoreLibrary : public ::testing::TestWithParam<TLibraryCase> {};

TEST_P(CoreLibrary, WritesItsOutputOrReportsItsError)
{
    const TLibraryCase& c = GetParam();
    // 10:59:59.9 on a leap day.
    TEngineBed bed(TwoPlaylists());
    // The playout functions raise "Engine not found" until the engine has started, so this has to
    // come before the script runs.
    ASSERT_TRUE(bed.Start());
    // After the bed, whose own clock it replaces.
    const double now = At(2024, 2, 29, 10, 59, 59, 900);
    // The lambda returns one fixed value, so time stands still for the script however long it
    // runs, and the hour cannot turn between two calls. Being declared after the bed, the override
    // is also destroyed before it.
    TStationClockOverride clock([now] { return now; });
    const TRunResult r = RunOn(bed.instance(), QString::fromUtf8(c.source));
    EXPECT_EQ(r.error, QString::fromUtf8(c.error));
    EXPECT_EQ(r.output, QString::fromUtf8(c.output));
}

// A refused SelectPlaylist returns False and keeps the selection, while Playlist with a bad index
// raises. Digits are printed without separators: "0122" is playlist 0, playback control 1, two
// controls and two players. Error positions are line and column counted from 1: in (3,20) column
// 20 is where "Playlist(5)" begins, after two spaces, "WriteLn(" and "IntToStr(".
const TLibraryCase kPlayout[] = {
    {"playlists_and_their_selection",
     "begin\n  WriteLn(IntToStr(PlaylistCount) + ' ' + IntToStr(CurrentPlaybackControl.GetIndex) + ' ' + IntToStr(CurrentPlaylist.GetIndex));\n"
     "  if not SelectPlaylist(2) then WriteLn('2 refused, still ' + IntToStr(CurrentPlaybackControl.GetIndex));\n"
     "  if SelectPlaylist(1) then WriteLn('selected ' + IntToStr(CurrentPlaybackControl.GetIndex) + IntToStr(CurrentPlaylist.GetIndex));\n"
     "  if not SelectPlaylist(2) then WriteLn('2 refused, still ' + IntToStr(CurrentPlaybackControl.GetIndex));\n"
     "  WriteLn(IntToStr(Playlist(0).GetIndex) + IntToStr(PlaybackControl(1).GetIndex) + IntToStr(PlayoutEngine.GetPlaybackControlCount) + IntToStr(Playlist(1).GetPlayerCount));\n"
     "  if PlayoutEngine.GetPlaybackControl(1).IsPlaying then WriteLn('playing') else WriteLn('stopped');\nend.",
     "2 0 0\n2 refused, still 0\nselected 11\n2 refused, still 1\n0122\nstopped\n", ""},
    {"playlist_out_of_range_ends_the_script",
     "begin\n  WriteLn('before');\n  WriteLn(IntToStr(Playlist(5).GetIndex));\nend.",
     "before\n", "Runtime error: (3,20) Playlist index 5 out of range"},
};
// The first argument becomes part of the test names and must differ between the instantiations of
// this fixture.
INSTANTIATE_TEST_SUITE_P(Playout, CoreLibrary, ::testing::ValuesIn(kPlayout));

// The clock stands 100 ms before 11:00, so ThisHour has to cut down to 10:00 and not round, and
// Tomorrow has to pass from 29 February to 1 March. A missing database is treated in two ways:
// SelectDatabase(0) returns False, Database(0) raises. In the devices row SendMail stands outside
// any try, so its exception ends the script and appears as the error. EMaxAge must pass by the
// EMessage handler, or "wrong" would be printed.
const TLibraryCase kInstance[] = {
    {"station_clock_hours_and_days",
     "begin\n  WriteLn(FormatDateTime('yyyy-mm-dd hh:nn:ss.zzz', FakeNow));\n  WriteLn(FormatDateTime('yyyy-mm-dd hh:nn:ss', ThisHour));\n"
     "  WriteLn(FormatDateTime('yyyy-mm-dd hh:nn:ss', NextHour));\n  WriteLn(FormatDateTime('yyyy-mm-dd hh:nn:ss', Today) + ' ' + FormatDateTime('yyyy-mm-dd hh:nn:ss', Tomorrow));\nend.",
     "2024-02-29 10:59:59.900\n2024-02-29 10:00:00\n2024-02-29 11:00:00\n2024-02-29 00:00:00 2024-03-01 00:00:00\n", ""},
    {"runtime_data_and_databases",
     "begin\n  WriteLn('[' + GetRuntimeData('Show') + ']');\n  SetRuntimeData('Show', 'Morning');\n  WriteLn(GetRuntimeData('Show'));\n"
     "  WriteLn(IntToStr(DatabaseCount));\n  if not SelectDatabase(0) then WriteLn('no database');\nend.",
     "[]\nMorning\n0\nno database\n", ""},
    // The serial ports and mixers of the machine (the scripts' own test drives them); the album
    // art service's module is not loaded.
    {"devices_and_a_module_not_loaded",
     "var m: IMixer;\nbegin\n  try ComPort('ttyS0'); except on E: Exception do WriteLn(E.Message); end;\n  if MixerCount >= 1 then WriteLn('mixers');\n"
     "  try m := Mixer(-1); except on E: Exception do WriteLn(E.Message); end;\n  try AlbumArtService; except on E: Exception do WriteLn(E.Message); end;\n  SendMail('dj@example.org', 'Hi', 'Body');\nend.",
     "Invalid serial port: ttyS0\nmixers\nInvalid mixer index: -1\nModule not found\n",
     // The mail module is the program's own now: a station without an SMTP server says so.
     "Runtime error: (7,3) No SMTP server is configured"},
    {"instance_services_and_the_cartwall",
     "begin\n  if (Factory <> nil) and (Config <> nil) and (Instance <> nil) then WriteLn('services');\n"
     "  if (Cartwall <> nil) and (Cartwall.GetPlayerCount >= 0) then WriteLn('cartwall');\n"
     "  try RunScript('other.qvs'); except on E: Exception do WriteLn(E.Message); end;\n"
     "  WriteLn(FormatTimeValue('hh:nn:ss', False, 65) + ' ' + FormatTimeValue('hh:nn:ss', True, 65) + ' ' + FloatToStr(ScaleToDB(0.5, 0)) + ' ' + FloatToStr(DBToScale(-20, 0)));\n"
     "  if (Pos(' KB', GetAllocatedMemory) > 1) and (Pos(' KB', GetLargestFreeBlock) > 1) then WriteLn('memory');\n"
     "  if Database(0) = nil then WriteLn('none');\nend.",
     "services\ncartwall\nCannot open script file other.qvs: No such file or directory\n00:01:05 0:01:05 -20 0.5\nmemory\n", "Runtime error: (7,6) Argument out of range"},
    {"program_binding_units",
     "uses Classes, DateUtils, ExportInterfaces, SimpleXMLInterface, SimpleSQLInterface, PersistentStorageInterface, SendalonTypes, SendalonInterfaces;\n"
     "begin\n  try raise EMaxAge.Create('too old'); except on E: EMessage do WriteLn('wrong'); on E: EMaxAge do WriteLn(E.ClassName + ' ' + E.Message); end;\n"
     "  WriteLn(IID_IDatabase);\nend.",
     "EMaxAge too old\n{6B0C41F2-93D7-4E0A-8F2B-51C47A0E36D9}\n", ""},
};
INSTANTIATE_TEST_SUITE_P(Instance, CoreLibrary, ::testing::ValuesIn(kInstance));

// A failed preg_match empties the list. URLEncode writes the euro sign as the single byte %80,
// URLEncodeUTF8 as three. The first flag of DateTimeToISO8601 turns a zero date into an empty
// text, the second adds milliseconds. Silence is held at -200 dB both ways, so LinearToDB(0) is
// finite. 3 January 2021 is a Sunday still in week 53 of 2020. The saved "hello" is 7 bytes, since
// the string list adds CR LF. CopyFile replaces an existing target only when its last argument is
// True; MoveFile refuses one, leaving b.txt and c.txt to be found.
const TLibraryCase kTextAndFiles[] = {
    {"preg_match_gives_the_whole_match_then_the_groups",
     "var m: IStrings;\nbegin\n  if preg_match('(\\d+):(\\d+)', 'at 10:45 today', m) then WriteLn(IntToStr(m.GetCount) + ' ' + m.GetItem(0) + ' ' + m.GetItem(1) + ' ' + m.GetItem(2));\n"
     "  if not preg_match('x(y)', 'abc', m) then WriteLn('none ' + IntToStr(m.GetCount));\nend.",
     "3 10:45 10 45\nnone 0\n", ""},
    {"url_encodings",
     "begin\n  WriteLn(URLEncode('a b&ä'));\n  WriteLn(URLEncodeAnsi('a b&ä'));\n  WriteLn(URLEncodeUTF8('a b&ä'));\n  WriteLn(URLEncode('€') + ' ' + URLEncodeUTF8('€'));\nend.",
     "a%20b%26%E4\na%20b%26%E4\na%20b%26%C3%A4\n%80 %E2%82%AC\n", ""},
    {"iso8601",
     "var d: TDateTime;\nbegin\n  WriteLn('[' + DateTimeToISO8601(0, True, False) + '] ' + DateTimeToISO8601(0, False, False));\n"
     "  d := EncodeDate(2024, 2, 29) + EncodeTime(7, 5, 3, 42);\n  WriteLn(DateTimeToISO8601(d, True, True) + ' ' + DateTimeToISO8601(d, True, False));\n"
     "  if TryISO8601ToDateTime('2024-02-29T07:05:03.042', d) then WriteLn(FormatDateTime('hh:nn:ss.zzz', d));\n"
     "  if not TryISO8601ToDateTime('2024-02-30T07:05:03', d) then WriteLn('invalid day');\n"
     "  WriteLn(FloatToStr(ISO8601ToDateTime('yesterday', 1.5)) + ' ' + FormatDateTime('yyyy-mm-dd hh:nn', ISO8601ToDateTime('2001-09-09T01:46:00', 0)));\nend.",
     "[] 1899-12-30T00:00:00\n2024-02-29T07:05:03.042 2024-02-29T07:05:03\n07:05:03.042\ninvalid day\n1.5 2001-09-09 01:46\n", ""},
    {"numbers_and_times",
     "begin\n  WriteLn(FloatToStr(DBToLinear(-200)) + ' ' + FloatToStr(Round(DBToLinear(-6) * 1000)) + ' ' + FloatToStr(LinearToDB(0)) + ' ' + FloatToStr(Round(LinearToDB(0.5) * 10)));\n"
     "  WriteLn(FloatToStr(TimeValueToSeconds(SecondsToTimeValue(90.5))) + ' ' + FloatToStr(DateTimeToTimeValue(TimeValueToDateTime(3600))) + ' ' + FloatToStr(TimeValueToDateTime(43200)));\n"
     "  WriteLn(IntToStr(ISOWeek(EncodeDate(2021, 1, 3))) + ' ' + IntToStr(ISOWeek(EncodeDate(2024, 2, 29))));\n"
     "  WriteLn(StringReplace('a-b-a', 'a', 'xy') + ' ' + StringReplace('AaA', 'a', '') + ' ' + StringReplace('abc', '', 'z'));\n"
     "  WriteLn(WrapText('the quick brown fox jumps', 10));\n  if GetTickCount64 >= 0 then WriteLn('ticks');\n"
     "  if (Random(1) = 0) and (Random(10) < 10) then WriteLn('random');\nend.",
     "0 501 -200 -60\n90.5 3600 0.5\n53 9\nxy-b-xy AA abc\nthe quick\r\nbrown fox\r\njumps\nticks\nrandom\n", ""},
    {"files",
     "var sl: TStringList; age: TDateTime; l: IStrings;\nbegin\n  sl := TStringList.Create; sl.Text := 'hello'; sl.SaveToFile('$DIR/a.txt'); sl.Free;\n"
     "  WriteLn(IntToStr(FileSize('$DIR/a.txt')) + ' ' + ExtractFileName('$DIR/a.txt') + ' ' + ExtractFileExt('$DIR/a.txt') + ' ' + ExtractFileName(ChangeFileExt('$DIR/a.txt', '.qvs')) + ' [' + ExtractFileExt('noext') + ']');\n"
     "  if FileAge('$DIR/a.txt', age) and (age > 40000) and not FileAge('$DIR/none', age) then WriteLn('aged');\n"
     "  if CopyFile('$DIR/a.txt', '$DIR/b.txt', False) and not CopyFile('$DIR/a.txt', '$DIR/b.txt', False) and CopyFile('$DIR/a.txt', '$DIR/b.txt', True) then WriteLn('copied');\n"
     "  if not MoveFile('$DIR/a.txt', '$DIR/b.txt') and MoveFile('$DIR/a.txt', '$DIR/c.txt') then WriteLn('moved');\n"
     "  l := FindFiles('$DIR/*.txt', False); WriteLn(IntToStr(l.GetCount) + ' ' + ExtractFileName(l.GetItem(0)) + ' ' + ExtractFileName(l.GetItem(1)));\n"
     "  if DeleteFile('$DIR/b.txt') and not DeleteFile('$DIR/b.txt') and FileExists('$DIR/c.txt') and not FileExists('$DIR/b.txt') then WriteLn('deleted');\n"
     "  WriteLn(IntToStr(FileSize('$DIR/none')));\nend.",
     "7 a.txt .txt a.qvs []\naged\ncopied\nmoved\n2 b.txt c.txt\ndeleted\n",
     "Runtime error: (10,20) Cannot open file \"$DIR/none\". No such file or directory"},
};
INSTANTIATE_TEST_SUITE_P(TextAndFiles, CoreLibrary, ::testing::ValuesIn(kTextAndFiles));

// What scripts change on the instance: the system log, commands to the remote controller,
// run-time data others read.
TEST(CoreLibraryEffects, LogCommandsAndRuntimeDataReachTheInstance)
{
    TEngineBed bed(TwoPlaylists());
    ASSERT_TRUE(bed.Start());
    TInstanceData* instance = bed.instance();
    // If the instance were on air already, the check after the script would pass without
    // ExecuteCommand having done anything.
    ASSERT_FALSE(instance->GetOnAir());
    const TRunResult r = RunOn(instance, u"begin\n  SystemLog('from the script');\n  ExecuteCommand('ON AIR');\n  SetRuntimeData('Show', 'Evening');\nend."_s);
    // Stops here on a failed script, as the checks below would only repeat that one failure.
    ASSERT_EQ(r.error, QString());
    EXPECT_TRUE(SystemLogTexts(instance, SendalonTypes::lcInfo).contains(u"from the script"_s));
    EXPECT_TRUE(instance->GetOnAir()) << "ExecuteCommand hands the text to the remote controller";
    // Read from the C++ side: the value outlives the script's host and belongs to the instance,
    // not to the script.
    EXPECT_EQ(instance->GetRuntimeData(u"Show"_s), u"Evening"_s);
}

// Without a started engine the playout functions raise the engine's absence; a host with a
// current playlist sees CurrentPlaylist as that IPlaylist, so code written for the
// playback-control form does not compile there.
TEST(CoreLibraryEffects, EngineAbsenceAndTheTwoFormsOfCurrentPlaylist)
{
    // Left unstarted on purpose; the same bed is started further down, so both halves run on one
    // instance.
    TEngineBed bed(TwoPlaylists());
    // Each error is placed at the name that needs the engine: column 3 for the bare statement,
    // column 20 inside WriteLn(IntToStr(.
    const struct { const char* source; const char* error; } absent[] = {
        {"begin\n  PlayoutEngine;\nend.", "Runtime error: (2,3) Engine not found"},
        {"begin\n  WriteLn(IntToStr(CurrentPlaybackControl.GetIndex));\nend.", "Runtime error: (2,20) Engine not found"},
        {"begin\n  WriteLn(IntToStr(PlaylistCount));\nend.", "Runtime error: (2,20) Engine not found"},
    };
    for (const auto& c : absent)
        EXPECT_EQ(RunOn(bed.instance(), QString::fromUtf8(c.source)).error, QString::fromUtf8(c.error)) << c.source;

    Ref<IPlayoutEngine> engine = bed.Start();
    ASSERT_TRUE(engine);
    const QString source = u"begin\n  WriteLn(IntToStr(CurrentPlaylist.GetIndex));\nend."_s;
    // No playlist is handed over, so CurrentPlaylist is the playback control form, which has
    // GetIndex; index 0 is selected at the start.
    EXPECT_EQ(RunOn(bed.instance(), source).output, u"0\n"_s);
    const TRunResult withPlaylist = RunOn(bed.instance(), source, Ref<IInterface>(engine->GetPlaybackControl(1)));
    // A compile error, told apart by "[Error] (line:column)" from the "Runtime error:
    // (line,column)" of a running script. Column 36 is GetIndex itself, after "CurrentPlaylist."
    // starting at 20.
    EXPECT_EQ(withPlaylist.error, u"[Error] (2:36): Unknown method 'GetIndex' of 'IPlaylist'\n\r"_s);
    // Comparing with nil needs no method of either form, so this compiles and shows that the
    // object handed over really arrives.
    const TRunResult assigned = RunOn(bed.instance(), u"begin\n  if CurrentPlaylist <> nil then WriteLn('a playlist');\nend."_s,
                                      Ref<IInterface>(engine->GetPlaybackControl(1)));
    EXPECT_EQ(assigned.output, u"a playlist\n"_s);
}


// The transfers against the local HTTP and FTP fixtures: bodies come back as text, form lines
// and headers arrive, a file lands where asked, and a failure ends the script with its message.
TEST(CoreLibraryNetwork, TransfersReachTheServersAndFailuresReachTheScript)
{
    THTTPTestServer http;
    RequireStarted(http, "HTTP");
    QTemporaryDir ftpRoot;
    {
        // The inner block closes the file, and so flushes it, before the FTP server is asked for
        // it.
        QFile file(ftpRoot.filePath(u"news.txt"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("top of the hour");
    }
    TFTPTestServer ftp(ftpRoot.path());
    RequireStarted(ftp, "FTP");
    TEngineBed bed(TwoPlaylists());
    // The script makes its header list with preg_match: '.*' matches all of 'X-Station=One', so
    // item 0 is one name=value line. HTTPPost takes form fields as lines and sends them joined
    // with "&". HTTPGetFile returns an empty text when it succeeds, hence "[]". HTTPGetAsync gives
    // the script nothing to wait for, so the test shows only that the call lets the script go on.
    // The 404 comes last because its exception ends the script.
    const QString source = uR"(var h: IStrings; s: string; sl: TStringList;
begin
  WriteLn(HTTPGet('$URL/charset?text=hello'));
  preg_match('.*', 'X-Station=One', h);
  s := HTTPGetEx('$URL/echo', h);
  if Pos('"X-Station", "One"', s) > 0 then WriteLn('header sent');
  s := HTTPPost('$URL/echo', 'show=Morning' + #13#10 + 'host=Ann');
  if (Pos('"POST"', s) > 0) and (Pos('show=Morning&host=Ann', s) > 0) then WriteLn('form sent');
  s := HTTPPostRaw('$URL/echo', 'text/x-cue', 'TITLE raw');
  if (Pos('text/x-cue', s) > 0) and (Pos('TITLE raw', s) > 0) then WriteLn('raw sent');
  s := HTTPPutRaw('$URL/echo', 'application/json', '{"a": 1}', h);
  if (Pos('"PUT"', s) > 0) and (Pos('X-Station', s) > 0) then WriteLn('put sent');
  WriteLn('[' + HTTPGetFile('$URL/charset?text=filed', '$DIR/got.txt') + ']');
  sl := TStringList.Create; sl.LoadFromFile('$DIR/got.txt'); WriteLn(sl[0]);
  FTPGet('127.0.0.1', $FTPPORT, 'station', 'secret', 'news.txt', '$DIR/news.txt');
  sl.LoadFromFile('$DIR/news.txt'); WriteLn(sl[0]); sl.Free;
  HTTPGetAsync('$URL/charset?text=later');
  WriteLn(HTTPGet('$URL/status?code=404'));
end.)"_s;
    const QString url = http.URL(QString());
    // $DIR is left in the text here, since RunOn fills it in.
    const TRunResult r = RunOn(bed.instance(), QString(source).replace(u"$URL"_s, url).replace(u"$FTPPORT"_s, QString::number(ftp.Port())));
    EXPECT_EQ(r.output, u"hello\nheader sent\nform sent\nraw sent\nput sent\n[]\nfiled\ntop of the hour\n"_s);
    EXPECT_EQ(r.error, u"Runtime error: (18,11) HTTP 404: Not Found"_s);
}


// GetNextItems lists an item and the upcoming items of the types asked for; TraversePlaylist
// walks an engine playlist in order, flat or recursively, and a callback that raises ends the
// walk with its exception.
TEST(CoreLibraryEffects, TraversePlaylistVisitsTheItemsInOrder)
{
    TEngineBed bed(TwoPlaylists());
    Ref<IPlayoutEngine> engine = bed.Start();
    ASSERT_TRUE(engine);
    Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
    for (const QString& title : {u"one"_s, u"two"_s, u"three"_s}) {
        Ref<IPlaylistItem> item = bed.control().Item(title, 5, 0.1f);
        // The middle item gets another type, so a filter for music has to skip over it and still
        // reach "three".
        item->SetItemType(title == u"two"_s ? SendalonTypes::pitJingle : SendalonTypes::pitMusic);
        control->Add(item.get());
    }
    // An item of another playlist is no upcoming item of playlist 0.
    Ref<IPlaylistItem> elsewhere = bed.control().Item(u"elsewhere"_s, 5, 0.1f);
    elsewhere->SetItemType(SendalonTypes::pitMusic);
    engine->GetPlaybackControl(1)->Add(elsewhere.get());
    const TRunResult next = RunOn(bed.instance(), uR"(var l: IPlaylist;
begin
  l := GetNextItems(Playlist(0).GetItem(0), [pitMusic]);
  WriteLn(IntToStr(l.GetCount) + ' ' + l.GetItem(0).GetTitle + ' ' + l.GetItem(l.GetCount - 1).GetTitle);
  l := GetNextItems(Playlist(0).GetItem(0), [pitMusic, pitJingle]);
  WriteLn(IntToStr(l.GetCount));
  l := GetNextItems(Playlist(0).GetItem(1), []);
  WriteLn(IntToStr(l.GetCount) + ' ' + l.GetItem(0).GetTitle);
  l := GetNextItems(Playlist(1).GetItem(0), [pitMusic]);
  WriteLn(IntToStr(l.GetCount) + ' ' + l.GetItem(0).GetTitle);
end.)"_s);
    EXPECT_EQ(next.error, QString());
    // The item asked about comes first in the list and is counted: "one" with music gives one and
    // three, both types give all 3. With the empty set "two" is still listed, alone, so the filter
    // does not apply to the starting item.
    EXPECT_EQ(next.output, u"2 one three\n3\n1 two\n1 elsewhere\n"_s);
    // n is global and runs on through both walks: the flat one takes it to 3, the recursive one
    // stops at 5, on "two". CurrentPlaylist is playlist 0 here, so the titles repeat. Visit writes
    // before it raises, which is why "5 two" is still in the output.
    const TRunResult r = RunOn(bed.instance(), uR"(var n: Integer;
procedure Visit(iItem: IPlaylistItem);
begin
  n := n + 1;
  WriteLn(IntToStr(n) + ' ' + iItem.GetTitle);
  if n = 5 then raise Exception.Create('enough');
end;
begin
  TraversePlaylist(Playlist(0), False, @Visit);
  TraversePlaylist(CurrentPlaylist, True, @Visit);
  WriteLn('not reached');
end.)"_s);
    EXPECT_EQ(r.output, u"1 one\n2 two\n3 three\n4 one\n5 two\n"_s);
    // The position is that of the raise inside Visit, not of the TraversePlaylist call that
    // invoked it.
    EXPECT_EQ(r.error, u"Runtime error: (6,17) enough"_s);
}


// A host made with the instance's options reads "$rootfolder\" includes from the instance's
// data folder.
TEST(CoreLibraryEffects, RootFolderIncludesComeFromTheInstance)
{
    // The engine is not started: includes are resolved while compiling and need only the instance.
    TEngineBed bed(TwoPlaylists());
    const QString root = bed.instance()->GetRootFolder();
    // QDir takes an empty path as the working directory, so without this stop the test would write
    // its lib folder there.
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(QDir(root).mkpath(u"lib"_s));
    QFile common(QDir(root).filePath(u"lib/common.qvs"_s));
    ASSERT_TRUE(common.open(QIODevice::WriteOnly));
    common.write("function Greeting: string; begin Result := 'from the station'; end;\n");
    // Closing flushes the text to disk before the compiler opens the file.
    common.close();
    // The include names neither the extension nor forward slashes: "$rootfolder\lib\common" has to
    // become lib/common.qvs under the root folder. The doubled backslashes are C++ escapes for
    // single ones.
    const TRunResult r = RunOn(bed.instance(), u"{$I $rootfolder\\lib\\common}\nbegin\n  WriteLn(Greeting);\nend."_s);
    EXPECT_EQ(r.error, QString());
    EXPECT_EQ(r.output, u"from the station\n"_s);
}

} // namespace
