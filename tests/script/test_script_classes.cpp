// The engine's own units as scripts use them: string lists and streams that scripts create and
// free, the base types of the program's units, and DateUtils; as a table of small scripts with
// what they write or the error the host reports. "$DIR" in a script is a fresh folder.
#include "script_test_support.h"
#include "../test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace script;
using namespace script::test;

namespace {

// Runs small scripts that use the engine's string lists, streams, base types and date functions,
// and compares what they write and the error the host reports with exact texts. The rows of three
// tables become parameters of one test body, which passes each source to RunScript together with a
// fresh folder. A separate test runs growing and churning scripts under a tighter memory bound and
// checks whether the bound stops them. Rows share no script state, because RunScript builds a new
// host for each run.
struct TClassCase {
    // Shown by PrintTo when a row fails. The generated test names carry an index instead, since
    // the suites are instantiated without a name generator.
    const char* name;
    // Read as UTF-8. The \n marks inside the literal make the script's lines, so adding or
    // removing one moves the positions expected in error.
    const char* source;
    // Each WriteLn adds a single \n, while a \r\n in here comes from the text of a list. Output
    // written before an error still counts and has to be listed.
    const char* output;
    // An empty text means that the script must run to its end. In these rows compile errors give
    // (line:column) and end with \n\r, while runtime errors give (line,column) and have no line
    // end.
    const char* error;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TClassCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const TClassCase& c, std::ostream* os) { *os << c.name; }

class ScriptClasses : public ::testing::TestWithParam<TClassCase> {};

TEST_P(ScriptClasses, WriteTheirOutputOrReportTheirError)
{
    const TClassCase& c = GetParam();
    // The folder is removed when the test body ends. By then RunScript has returned and its host
    // is gone, so files that a script left behind go with it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TScriptHostOptions options;
    // A script that fills memory by mistake ends with the engine's error at 8388608 bytes instead
    // of exhausting the test process.
    options.limits.maxMemory = 8 * 1024 * 1024;
    // The path is put into the source before it is compiled. It lengthens its line, so an expected
    // error column is stable only when it lies before $DIR, as column 8 does in the last row of
    // kStreams.
    const TRunResult r = RunScript(QString::fromUtf8(c.source).replace(u"$DIR"_s, dir.path()), &options);
    // The same replacement is made here because an error may quote the path. The check is not
    // fatal, so a failing row also shows the output it got as far as writing.
    EXPECT_EQ(r.error, QString::fromUtf8(c.error).replace(u"$DIR"_s, dir.path()));
    EXPECT_EQ(r.output, QString::fromUtf8(c.output));
}

// Two rows need tracing. In the line break row a lone #13 ends 'c', the #13#10 after it ends an
// empty line, and the last break opens no further line: a, b, c, empty and d make 5. In the sorted
// row 'APPLE' is first dropped as a duplicate of 'Apple', since case is ignored; with
// CaseSensitive and dupAccept it is added and the count becomes 5. Positions follow the same care:
// (5,13) is the index expression on the fifth script line.
const TClassCase kStringLists[] = {
    {"add_index_insert_delete",
     "var sl: TStringList;\nbegin\n  sl := TStringList.Create;\n  try\n"
     "    sl.Add('one'); sl.Add('two'); sl.Append('three');\n    sl.Insert(1, 'half');\n    sl.Delete(3);\n"
     "    sl[0] := 'ONE'; sl.Strings[2] := sl.Strings[2] + '!';\n"
     "    WriteLn(IntToStr(sl.Count) + ' ' + sl[0] + ' ' + sl[1] + ' ' + sl[2] + ' ' + IntToStr(sl.IndexOf('half')) + ' ' + IntToStr(sl.IndexOf('HALF')) + ' ' + IntToStr(sl.IndexOf('none')));\n"
     "    sl.Exchange(0, 2); sl.Move(0, 1);\n    WriteLn(sl.CommaText);\n"
     "  finally\n    sl.Free;\n  end;\nend.",
     "3 ONE half two! 1 1 -1\nhalf,two!,ONE\n", ""},
    {"text_splits_on_every_line_break_and_joins_with_crlf",
     "var sl: TStringList;\nbegin\n  sl := TStringList.Create;\n  sl.Text := 'a' + #13#10 + 'b' + #10 + 'c' + #13 + #13#10 + 'd' + #13#10;\n"
     "  WriteLn(IntToStr(sl.Count) + ' [' + sl[3] + ']');\n  if sl.Text = 'a'#13#10'b'#13#10'c'#13#10#13#10'd'#13#10 then WriteLn('crlf');\n"
     "  sl.LineBreak := '|'; WriteLn(sl.Text);\n  sl.Text := ''; WriteLn(IntToStr(sl.Count));\n  sl.Free;\nend.",
     "5 []\ncrlf\na|b|c||d|\n0\n", ""},
    {"sorted_lists_keep_order_and_refuse_duplicates",
     "var sl: TStringList; i: Integer;\nbegin\n  sl := TStringList.Create;\n  sl.Add('pear'); sl.Add('Apple'); sl.Add('fig');\n"
     "  sl.Sorted := True;\n  sl.Add('banana'); sl.Add('APPLE');\n  WriteLn(sl.CommaText);\n"
     "  if sl.Find('FIG', i) then WriteLn('fig at ' + IntToStr(i));\n  if not sl.Find('cherry', i) then WriteLn('cherry would go to ' + IntToStr(i));\n"
     "  sl.CaseSensitive := True; sl.Duplicates := dupAccept; sl.Add('APPLE');\n  WriteLn(IntToStr(sl.Count));\n"
     "  sl.Duplicates := dupError;\n  try sl.Add('fig'); except on E: EStringListError do WriteLn(E.ClassName + ': ' + E.Message); end;\n"
     "  try sl.Insert(0, 'x'); except on E: EListError do WriteLn(E.Message); end;\n  sl.Free;\nend.",
     "Apple,banana,fig,pear\nfig at 2\ncherry would go to 2\n5\nEStringListError: String list does not allow duplicates\n"
     "Operation not allowed on sorted list\n", ""},
    {"names_and_values",
     "var sl: TStringList;\nbegin\n  sl := TStringList.Create;\n  sl.Text := 'host=radio1'#13#10'port=8000'#13#10'plain';\n"
     "  sl.Values['port'] := '9000'; sl.Values['user'] := 'dj'; sl.Values['host'] := '';\n"
     "  WriteLn(sl.CommaText + ' ' + sl.Names[0] + ' ' + sl.ValueFromIndex[0] + ' [' + sl.Names[1] + '] ' + sl.Values['PORT'] + ' [' + sl.Values['none'] + '] ' + IntToStr(sl.IndexOfName('user')));\n"
     "  sl.Free;\nend.",
     "port=9000,plain,user=dj port 9000 [] 9000 [] 2\n", ""},
    {"comma_and_delimited_text_quote_and_unquote",
     "var sl: TStringList;\nbegin\n  sl := TStringList.Create;\n  sl.CommaText := 'a, \"b c\" ,\"say \"\"hi\"\"\",,d e';\n"
     "  WriteLn(IntToStr(sl.Count) + ':' + sl[0] + '|' + sl[1] + '|' + sl[2] + '|' + sl[3] + '|' + sl[4] + '|' + sl[5]);\n"
     "  WriteLn(sl.CommaText);\n"
     "  sl.Delimiter := ';'; sl.StrictDelimiter := True; sl.DelimitedText := 'x y;z';\n  WriteLn(IntToStr(sl.Count) + ':' + sl[0] + '|' + sl[1] + ' ' + sl.DelimitedText);\n"
     "  sl.Free;\nend.",
     "6:a|b c|say \"hi\"||d|e\na,\"b c\",\"say \"\"hi\"\"\",,d,e\n2:x y|z x y;z\n", ""},
    {"objects_travel_with_their_lines",
     "var sl, inner: TStringList; o: TObject;\nbegin\n  sl := TStringList.Create; inner := TStringList.Create; inner.Add('deep');\n"
     "  sl.AddObject('with', inner); sl.Add('without');\n  o := sl.Objects[0];\n"
     "  if o is TStringList then WriteLn((o as TStringList)[0] + ' ' + o.ClassName);\n"
     "  if sl.Objects[1] = nil then WriteLn('nil ' + IntToStr(sl.IndexOfObject(inner)));\n  sl.Objects[1] := sl.Objects[0];\n"
     "  WriteLn(TStringList(sl.Objects[1]).Text);\n  inner.Free; sl.Free;\nend.",
     "deep TStringList\nnil 0\ndeep\r\n\n", ""},
    {"assign_and_add_strings",
     "var a, b: TStringList; f: TFont;\nbegin\n  a := TStringList.Create; b := TStringList.Create; f := TFont.Create;\n"
     "  a.CommaText := 'x,y'; b.Assign(a); b.AddStrings(a); b.AddStrings(b);\n  WriteLn(b.CommaText);\n"
     "  try b.Assign(f); except on E: EConvertError do WriteLn(E.Message); end;\n  a.Free; b.Free; f.Free;\nend.",
     "x,y,x,y,x,y,x,y\nCannot assign a TFont to a TStringList\n", ""},
    {"streams_are_no_persistent_objects",
     "var a: TStringList; m: TMemoryStream;\nbegin\n  a := TStringList.Create; m := TMemoryStream.Create;\n  a.Assign(m);\nend.",
     "", "[Error] (4:12): Incompatible types: 'TPersistent' and 'TMemoryStream'\n\r"},
    {"files_round_trip_as_utf8",
     "var a, b: TStringList;\nbegin\n  a := TStringList.Create; a.Add('Grüße'); a.Add('ümlaut');\n  a.SaveToFile('$DIR/list.txt');\n"
     "  b := TStringList.Create; b.LoadFromFile('$DIR/list.txt');\n  WriteLn(IntToStr(b.Count) + ' ' + b[0] + ' ' + b[1]);\n"
     "  try b.LoadFromFile('$DIR/missing.txt'); except on E: EFOpenError do WriteLn(E.ClassName); end;\n  a.Free; b.Free;\nend.",
     "2 Grüße ümlaut\nEFOpenError\n", ""},
    {"index_out_of_bounds_ends_the_script",
     "var sl: TStringList;\nbegin\n  sl := TStringList.Create;\n  sl.Add('only');\n  WriteLn(sl[1]);\nend.",
     "", "Runtime error: (5,13) List index out of bounds (1)"},
    {"a_freed_object_refuses_further_use",
     "var sl: TStringList;\nbegin\n  sl := TStringList.Create;\n  sl.Free;\n  sl.Free;\n  sl := nil;\n  sl.Free;\n  WriteLn('free of nil is fine');\n"
     "  sl := TStringList.Create; sl.Free;\n  sl.Add('late');\nend.",
     "free of nil is fine\n", "Runtime error: (10,6) Access violation: the TStringList was freed"},
    {"read_only_property_and_abstract_class_do_not_compile",
     "var sl: TStringList;\nbegin\n  sl := TStringList.Create;\n  sl.Count := 3;\nend.",
     "", "[Error] (4:6): Property 'Count' cannot be written\n\r"},
    {"abstract_class_has_no_constructor",
     "var s: TStrings;\nbegin\n  s := TStrings.Create;\nend.",
     "", "[Error] (3:17): Class 'TStrings' has no constructor 'Create'\n\r"},
};
// A new row in the table becomes a test with no further change. The first argument is the prefix
// of the test names and has to differ between the three suites, because they share the
// ScriptClasses fixture.
INSTANTIATE_TEST_SUITE_P(StringLists, ScriptClasses, ::testing::ValuesIn(kStringLists));

// Sizes count bytes, not characters: 'Grüß' takes 1 + 1 + 2 + 2 = 6, and ReadString(4) returns
// 'Grü'. Read may return less than asked, even 0 at the end, where ReadBuffer raises EReadError.
// Writing one byte at position 7 of a 5-byte stream makes its size 8. CopyFrom with a count of 0
// copies the whole stream from its start, so it yields 8 although the source stands at its end;
// asking for 100 bytes when 6 are left raises. The list 'a,b' saves as 6 bytes because both lines
// get a \r\n.
const TClassCase kStreams[] = {
    {"memory_stream_writes_reads_and_seeks",
     "var m: TMemoryStream; buf: AnsiString; n: Integer;\nbegin\n  m := TMemoryStream.Create;\n"
     "  WriteLn(IntToStr(m.Write('hello world', 5)) + ' ' + IntToStr(m.Size) + ' ' + IntToStr(m.Position));\n"
     "  m.Position := 0; n := m.Read(buf, 3); WriteLn(IntToStr(n) + ' ' + buf);\n"
     "  WriteLn(IntToStr(m.Seek(-2, soFromEnd))); m.ReadBuffer(buf, 2); WriteLn(buf);\n"
     "  n := m.Read(buf, 10); WriteLn('at end ' + IntToStr(n));\n"
     "  try m.ReadBuffer(buf, 1); except on E: EReadError do WriteLn(E.Message); end;\n"
     "  m.Position := 7; m.WriteBuffer('!', 1); WriteLn(IntToStr(m.Size));\n"
     "  m.Size := 2; m.Position := 0; m.Read(buf, 100); WriteLn(buf + ' ' + IntToStr(m.Position));\n"
     "  m.Clear; WriteLn(IntToStr(m.Size));\n  m.Free;\nend.",
     "5 5 5\n3 hel\n3\nlo\nat end 0\nStream read error\n8\nhe 2\n0\n", ""},
    {"memory_stream_files_and_lists",
     "var m, n: TMemoryStream; sl: TStringList;\nbegin\n  sl := TStringList.Create; sl.CommaText := 'a,b';\n"
     "  m := TMemoryStream.Create; sl.SaveToStream(m); WriteLn(IntToStr(m.Size));\n  m.SaveToFile('$DIR/m.bin');\n"
     "  n := TMemoryStream.Create; n.LoadFromFile('$DIR/m.bin'); WriteLn(IntToStr(n.Size) + ' ' + IntToStr(n.Position));\n"
     "  sl.Clear; sl.LoadFromStream(n); WriteLn(sl.CommaText);\n"
     "  n.Clear; n.LoadFromStream(m); WriteLn(IntToStr(n.Size));\n  m.Free; n.Free; sl.Free;\nend.",
     "6\n6 0\na,b\n6\n", ""},
    {"string_stream_holds_utf8",
     "var s: TStringStream; m: TMemoryStream;\nbegin\n  s := TStringStream.Create('Grüß');\n"
     "  WriteLn(IntToStr(s.Size) + ' ' + s.DataString + ' ' + s.ReadString(4));\n"
     "  s.Position := s.Size; s.WriteString('e!'); WriteLn(s.DataString);\n"
     "  m := TMemoryStream.Create; WriteLn(IntToStr(m.CopyFrom(s, 0)) + ' ' + IntToStr(m.Size));\n"
     "  s.Position := 0; WriteLn(IntToStr(m.CopyFrom(s, 2)));\n"
     "  try m.CopyFrom(s, 100); except on E: EStreamError do WriteLn(E.ClassName); end;\n  s.Free; m.Free;\nend.",
     "6 Grüß Grü\nGrüße!\n8 8\n2\nEReadError\n", ""},
    {"file_stream_creates_opens_and_refuses",
     "var f: TFileStream; buf: AnsiString; s: TStream;\nbegin\n  f := TFileStream.Create('$DIR/f.bin', fmCreate);\n  f.Write('abcdef', 6); f.Free;\n"
     "  f := TFileStream.Create('$DIR/f.bin', fmOpenRead or fmShareDenyNone);\n  f.Seek(2, soFromBeginning); f.Read(buf, 3); WriteLn(buf + ' ' + IntToStr(f.Size));\n"
     "  try f.Write('x', 1); except on E: EWriteError do WriteLn('read only'); end;\n  f.Free;\n"
     "  f := TFileStream.Create('$DIR/f.bin', fmOpenReadWrite); f.Position := 6; f.Write('g', 1); s := f; WriteLn(IntToStr(s.Size)); f.Free;\n"
     "  f := TFileStream.Create('$DIR/none.bin', fmOpenRead);\nend.",
     "cde 6\nread only\n7\n", "Runtime error: (10,8) Cannot open file \"$DIR/none.bin\". The file does not exist"},
};
INSTANTIATE_TEST_SUITE_P(Streams, ScriptClasses, ::testing::ValuesIn(kStreams));

// Colours keep red in the lowest byte, so clRed prints 0000FF and clBlue FF0000. Month and year
// steps clamp the day: 31 January plus a month is 29 February 2024, and 29 February plus a year is
// 28 February 2025. Three hours after 22:30 is already the next month, yet DaysBetween gives 0
// because it counts whole days. Weekdays count from Monday, so Wednesday is 3. 22:30:15 plus 45
// seconds is 22:31:00, and minus 31 minutes it is 22:0:0, printed without padding.
const TClassCase kTypesAndDates[] = {
    {"base_types_of_the_program_units",
     "var p: TPoint; r: TRect; g: TGUID; c: TColor; t: TFieldType; f, f2: TFont;\nbegin\n"
     "  p.X := 3; p.Y := 4; r.Left := 1; r.Right := 11; g.D1 := $DEADBEEF; g.D4[7] := 255; c := clRed; t := ftString;\n"
     "  f := TFont.Create; f.Name := 'Mono'; f.Size := 12; f.Color := clBlue;\n  f2 := TFont.Create; f2.Assign(f);\n"
     "  WriteLn(IntToStr(p.X * p.Y) + ' ' + IntToStr(r.Right - r.Left) + ' ' + IntToHex(g.D1, 8) + ' ' + IntToStr(g.D4[7]) + ' ' + IntToHex(c, 6) + ' ' + IntToStr(Ord(t)));\n"
     "  WriteLn(f2.Name + ' ' + IntToStr(f2.Size) + ' ' + IntToHex(f2.Color, 6) + ' ' + f2.ClassName);\n  f.Free; f2.Free;\nend.",
     "12 10 DEADBEEF 255 0000FF 1\nMono 12 FF0000 TFont\n", ""},
    {"data_set_import_refused", "uses DB;\nbegin end.", "",
     "[Error] (1:6): Unit 'DB' belongs to the window, COM, data-access or library-call imports, which scripts of this system cannot use\n\r"},
    {"date_utils",
     "uses DateUtils;\nvar d, e: TDateTime; y, mo, da, h, mi, s, ms: Word;\nbegin\n"
     "  d := EncodeDateTime(2024, 1, 31, 22, 30, 15, 250);\n"
     "  WriteLn(IntToStr(YearOf(d)) + ' ' + IntToStr(MonthOf(d)) + ' ' + IntToStr(DayOf(d)) + ' ' + IntToStr(HourOf(d)) + ' ' + IntToStr(MinuteOf(d)) + ' ' + IntToStr(SecondOf(d)) + ' ' + IntToStr(MilliSecondOf(d)));\n"
     "  WriteLn(FormatDateTime('yyyy-mm-dd hh:nn:ss', IncMonth(d, 1)) + ' ' + FormatDateTime('yyyy-mm-dd', IncYear(EncodeDateTime(2024, 2, 29, 0, 0, 0, 0))));\n"
     "  e := IncHour(d, 3);\n  WriteLn(FormatDateTime('yyyy-mm-dd hh:nn', e) + ' ' + IntToStr(HoursBetween(d, e)) + ' ' + IntToStr(MinutesBetween(e, d)) + ' ' + IntToStr(DaysBetween(d, e)));\n"
     "  WriteLn(FormatDateTime('yyyy-mm-dd hh:nn:ss.zzz', StartOfTheDay(d)) + ' ' + FormatDateTime('yyyy-mm-dd hh:nn:ss.zzz', EndOfTheMonth(d)) + ' ' + FormatDateTime('yyyy-mm-dd', StartOfTheMonth(d)));\n"
     "  WriteLn(IntToStr(DayOfTheWeek(d)) + ' ' + IntToStr(WeekOf(d)) + ' ' + IntToStr(DaysInAMonth(2024, 2)) + ' ' + IntToStr(DayOfTheYear(d)));\n"
     "  DecodeDateTime(IncMinute(IncSecond(d, 45), -31), y, mo, da, h, mi, s, ms);\n  WriteLn(IntToStr(h) + ':' + IntToStr(mi) + ':' + IntToStr(s));\n"
     "  if IsSameDay(d, StartOfTheDay(d)) and (CompareDateTime(d, e) = -1) and SameDateTime(IncMilliSecond(d, 1000), IncSecond(d)) then WriteLn('same');\n"
     "  WriteLn(IntToStr(DateTimeToUnix(EncodeDateTime(2001, 9, 9, 1, 46, 40, 0))) + ' ' + FormatDateTime('yyyy-mm-dd hh:nn:ss', UnixToDateTime(86400)));\n"
     "end.",
     "2024 1 31 22 30 15 250\n2024-02-29 22:30:15 2025-02-28\n2024-02-01 01:30 3 180 0\n"
     "2024-01-31 00:00:00.000 2024-01-31 23:59:59.999 2024-01-01\n3 5 29 31\n22:0:0\nsame\n1000000000 1970-01-02 00:00:00\n", ""},
};
INSTANTIATE_TEST_SUITE_P(TypesAndDates, ScriptClasses, ::testing::ValuesIn(kTypesAndDates));

// What a list or stream holds counts against the script's memory bound, like its own strings;
// objects the script drops (or frees) give their share back.
TEST(ScriptClassesBound, ListsAndStreamsCountAgainstTheMemoryBound)
{
    // With bounded set, the run must end at the memory limit; without it, the script must finish.
    // The two churning scripts create 20000 lists of 4000 characters, 80 million in all, so they
    // can finish under the limit only if dropped and freed lists give their share back. The array
    // version keeps at most 10 lists alive at a time.
    const struct { const char* name; const char* source; bool bounded; } cases[] = {
        {"growing list", "var sl: TStringList;\nbegin sl := TStringList.Create;\n  while True do sl.Add(StringOfChar('x', 1000));\nend.", true},
        {"growing stream", "var m: TMemoryStream;\nbegin m := TMemoryStream.Create;\n  while True do m.Write(StringOfChar('x', 1000), 1000);\nend.", true},
        {"streams made with their content",
         "var l: array of TStringStream; i: Integer;\nbegin SetLength(l, 10);\n  for i := 0 to 9 do l[i] := TStringStream.Create(StringOfChar('x', 1000000));\nend.", true},
        {"huge stream size", "var m: TMemoryStream;\nbegin m := TMemoryStream.Create;\n  m.Size := 2000000000;\nend.", true},
        {"dropped lists give their memory back",
         "var l: array of TStringList; i: Integer;\nbegin SetLength(l, 10);\n"
         "  for i := 0 to 19999 do begin l[i mod 10] := TStringList.Create; l[i mod 10].Text := StringOfChar('x', 4000); end;\nend.", false},
        {"freed lists give their memory back",
         "var sl: TStringList; i: Integer;\nbegin\n"
         "  sl := TStringList.Create;\n  for i := 0 to 19999 do begin sl.Free; sl := TStringList.Create; sl.Add(StringOfChar('x', 4000)); end;\nend.", false},
    };
    for (const auto& c : cases) {
        TScriptHostOptions options;
        // This is 4194304 bytes, the number spelled out in the message below; the two have to
        // change together.
        options.limits.maxMemory = 4 * 1024 * 1024;
        const TRunResult r = RunScript(QString::fromUtf8(c.source), &options);
        // Only the end of the message is compared, because the position before it differs from
        // script to script. The other branch expects an empty error, and a null QString equals an
        // empty one.
        if (c.bounded)
            EXPECT_TRUE(r.error.endsWith(u"Out of memory: the script uses more than 4194304 bytes"_s)) << c.name << ": " << r.error.toStdString();
        else
            EXPECT_EQ(r.error, QString()) << c.name;
    }
}

} // namespace
