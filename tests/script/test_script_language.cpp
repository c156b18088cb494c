// The script language as tables of small programs with the output they write or the error the
// host reports (position and text).
#include "script_test_api.h"
#include "script_test_support.h"
#include "../test_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace script;
using namespace script::test;

namespace {

// One row of a table. The rows are brace-initialised by position, and the four members share one
// type, so swapping output and error still compiles and shows up only as a failing test. The
// pointers refer to string literals, which live for the whole run, so copying a row is cheap and
// needs no ownership.
struct TCase {
    const char* name;
    const char* source;
    // Compared for failing scripts too: text written before a runtime error must be listed here,
    // as in reraise_keeps_first_position, which expects "seen\n" together with an error. Rows that
    // fail to compile expect an empty string, since nothing has run.
    const char* output;     // what WriteLn wrote
    // Two shapes occur, and the comparison is exact. Compile errors read "[Error] (line:column):
    // text" and end in "\n\r", in that order; runtime errors read "Runtime error: (line,column)
    // text" with no line end. Lines and columns count from 1, so moving a token or a line break
    // inside a source changes the expected text.
    const char* error;      // the host's exception text; empty when the script runs to its end
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of TCase.
// Without it a failing row would be printed as raw bytes instead of by its name.
void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

// Runs one source with the animal plug-in registered, so that rows can use the host routines,
// types and exception classes it calls on next to the script's own. The options sit on this stack
// frame and are passed by address, so they must not be used once RunScript has returned.
TRunResult RunWithAnimals(const QString& iSource)
{
    TScriptHostOptions options;
    // A factory is registered, not an instance: each call builds a new TAnimalPlugin, so no
    // plug-in object is carried from one row to the next.
    options.plugins.push_back([]() { return Ref<IScriptPlugin>(new TAnimalPlugin); });
    return RunScript(iSource, &options);
}

// The fixture holds no state and has no set-up, so a row depends on nothing but its own source and
// can be run alone or in any order.
class ScriptLanguage : public ::testing::TestWithParam<TCase> {};

TEST_P(ScriptLanguage, WritesItsOutputOrReportsItsError)
{
    // The reference stays valid for the whole test, because GoogleTest owns the parameter. The
    // null case is built here since 1000 parentheses would be unreadable in a table. Its prefix
    // "begin WriteLn(IntToStr(" takes 23 columns, so the added parentheses start at column 24, and
    // the expected error column 422 falls on the 399th of them. Changing the prefix therefore
    // moves that expected position.
    const TCase& c = GetParam();
    // A null source stands for absurdly deep nesting: 1000 parentheses.
    const QString source = c.source ? QString::fromUtf8(c.source)
                                    : u"begin WriteLn(IntToStr("_s + QString(1000, u'(') + u"1"_s + QString(1000, u')') + u")); end."_s;
    const TRunResult r = RunWithAnimals(source);
    // The error is checked first, as it usually explains a difference in output. EXPECT rather
    // than ASSERT lets the output check run as well, so a failing row shows both differences. Both
    // sides are decoded as UTF-8 because the tables hold non-ASCII text.
    EXPECT_EQ(r.error, QString::fromUtf8(c.error));
    EXPECT_EQ(r.output, QString::fromUtf8(c.output));
}

const TCase kStructure[] = {
    {"program_header_and_uses",
     "program P; uses SysUtils, Animals;\nbegin WriteLn('ok'); end.", "ok\n", ""},
    {"bare_block", "begin WriteLn('x') end.", "x\n", ""},
    {"unit_with_sections",
     "unit U;\ninterface\nconst A = 2;\nimplementation\nfunction Twice(x: Integer): Integer; begin Result := x * A; end;\nbegin WriteLn(IntToStr(Twice(21))); end.",
     "42\n", ""},
    {"unknown_unit",
     "program P;\nuses SysUtils, Playout;\nbegin end.", "", "[Error] (2:16): Unknown unit 'Playout': no plug-in of this system provides it\n\r"},
    {"names_ignore_case",
     "var Count: integer;\nPROCEDURE bump; BEGIN count := COUNT + 1; END;\nbegin Bump; BUMP; writeln(inttostr(cOUNT)); end.", "2\n", ""},
    {"unknown_identifier", "begin\n  WriteLn(Foo);\nend.", "", "[Error] (2:11): Unknown identifier 'Foo'\n\r"},
    {"nesting_bounded_at_compile", nullptr, "", "[Error] (1:422): Statements or expressions nested too deeply\n\r"},
    {"missing_semicolon", "var i: Integer\nbegin end.", "", "[Error] (2:1): ';' expected but 'begin' found\n\r"},
    {"type_mismatch", "var i: Integer;\nbegin i := 'abc'; end.", "", "[Error] (2:12): Incompatible types: 'Integer' and 'string'\n\r"},
};
// ValuesIn needs the array itself to know its length, so a table must not be passed as a pointer.
// The first argument has to be unique among the instantiations of this suite. No name generator is
// given, so test names end in the row's index, and a row inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Structure, ScriptLanguage, ::testing::ValuesIn(kStructure));

// Constants, parameters, overloads and function results. In the record constant the field Y is
// left out and reads as 0; p is a copy, so p.Y := 7 leaves Origin.Y at 0, and the pieces Tue, 3,
// 5, 0, o, 7 join to "Tue350o7". In param_modes a becomes 2 inside the routine only, b becomes 10
// + 2 = 12, and x still prints 1. A wrong value count is placed at the opening parenthesis of the
// list, column 35.
const TCase kDeclarations[] = {
    {"const_type_var",
     "const N = 3; S = 'ab' + 'c'; F = 1.5 * 2;\ntype TInt = Integer;\nvar a: TInt = 7; b: string;\n"
     "begin b := S; WriteLn(IntToStr(N + a) + b + FloatToStr(F)); end.",
     "10abc3\n", ""},
    {"typed_constant_in_routine",
     "function F: Integer; const Base: Integer = 40; begin Result := Base + 2; end;\nbegin WriteLn(IntToStr(F)); end.", "42\n", ""},
    {"typed_constant_arrays_and_records",
     "type TPoint = record X, Y: Integer; Name: string; end;\n"
     "const Days: array[1..3] of string = ('Mon', 'Tue', 'Wed'); Grid: array[0..1, 0..1] of Integer = ((1, 2), (3, 4));\n"
     "  Origin: TPoint = (X: 5; Name: 'o');\n"
     "var p: TPoint;\nbegin p := Origin; p.Y := 7; WriteLn(Days[2] + IntToStr(Grid[1, 0]) + IntToStr(Origin.X) + IntToStr(Origin.Y) + Origin.Name + IntToStr(p.Y)); end.",
     "Tue35" "0o7\n", ""},
    {"typed_constant_array_count", "const A: array[0..2] of Integer = (1, 2);\nbegin end.", "", "[Error] (1:35): 2 values given for an array of 3\n\r"},
    {"param_modes",
     "procedure P(a: Integer; var b: Integer; const c: string; out d: string);\nbegin a := a + 1; b := b + a; d := c + '!'; end;\n"
     "var x, y: Integer; s: string;\nbegin x := 1; y := 10; P(x, y, 'hi', s); WriteLn(IntToStr(x) + ' ' + IntToStr(y) + ' ' + s); end.",
     "1 12 hi!\n", ""},
    {"var_param_needs_variable",
     "procedure P(var b: Integer); begin end;\nbegin P(3); end.", "", "[Error] (2:9): Variable required\n\r"},
    {"overloads",
     "function Show(i: Integer): string; overload; begin Result := 'int ' + IntToStr(i); end;\n"
     "function Show(s: string): string; overload; begin Result := 'str ' + s; end;\n"
     "function Show(a, b: Integer): string; overload; begin Result := 'two'; end;\n"
     "begin WriteLn(Show(1)); WriteLn(Show('x')); WriteLn(Show(1, 2)); end.",
     "int 1\nstr x\ntwo\n", ""},
    {"forward_and_mutual_recursion",
     "function IsOdd(n: Integer): Boolean; forward;\n"
     "function IsEven(n: Integer): Boolean; begin if n = 0 then Result := True else Result := IsOdd(n - 1); end;\n"
     "function IsOdd(n: Integer): Boolean; begin if n = 0 then Result := False else Result := IsEven(n - 1); end;\n"
     "begin if IsOdd(7) and IsEven(10) then WriteLn('yes'); end.",
     "yes\n", ""},
    {"function_name_as_result",
     "function Three: Integer; begin Three := 3; end;\nbegin WriteLn(IntToStr(Three)); end.", "3\n", ""},
    {"exit_with_value",
     "function Sign(x: Integer): Integer; begin if x < 0 then Exit(-1); if x = 0 then Exit(0); Result := 1; end;\n"
     "begin WriteLn(IntToStr(Sign(-5)) + IntToStr(Sign(0)) + IntToStr(Sign(9))); end.",
     "-101\n", ""},
    {"nested_routine_refused",
     "procedure Outer;\n  procedure Inner; begin end;\nbegin end;\nbegin end.", "", "[Error] (2:3): Nested routines are not supported\n\r"},
};
INSTANTIATE_TEST_SUITE_P(Declarations, ScriptLanguage, ::testing::ValuesIn(kDeclarations));

// Control flow. In the mixed loop row, while writes 1357 and breaks at 9; repeat then writes 8, 7,
// 6, skips 5 and ends after 3. Continue in repeat must still go on to the until test.
// for_to_maxint_ends guards the upper limit: a loop that increments before comparing would wrap
// past MaxInt to a negative value and never stop. In short_circuit, Boom writes text when called,
// so the missing "evaluated" proves the right operand was skipped.
const TCase kStatements[] = {
    {"if_else_chain",
     "var i: Integer;\nbegin for i := 1 to 3 do if i = 1 then Write('a') else if i = 2 then Write('b') else Write('c'); WriteLn(''); end.",
     "abc\n", ""},
    {"case_ordinal_ranges_else",
     "var i: Integer;\nbegin for i := 0 to 6 do case i of 0: Write('z'); 1, 2: Write('s'); 3..5: Write('m'); else Write('?'); end; WriteLn(''); end.",
     "zssmmm?\n", ""},
    {"case_char_ranges",
     "var s: string; i: Integer;\nbegin s := 'a7-Z'; for i := 1 to Length(s) do case s[i] of 'a'..'z': Write('l'); '0'..'9': Write('d'); 'A'..'Z': Write('u'); else Write('?'); end; WriteLn(''); end.",
     "ld?u\n", ""},
    {"case_string",
     "procedure T(s: string); begin case s of 'on': WriteLn('1'); 'off': WriteLn('0'); else WriteLn('-'); end; end;\n"
     "begin T('off'); T('on'); T('x'); end.",
     "0\n1\n-\n", ""},
    {"for_downto_and_empty",
     "var i: Integer;\nbegin for i := 3 downto 1 do Write(IntToStr(i)); for i := 5 to 4 do Write('never'); WriteLn(''); end.", "321\n", ""},
    {"for_to_maxint_ends",
     "var i, n: Integer;\nbegin n := 0; for i := MaxInt - 2 to MaxInt do n := n + 1; WriteLn(IntToStr(n)); end.", "3\n", ""},
    {"while_repeat_break_continue",
     "var i: Integer;\nbegin i := 0; while True do begin i := i + 1; if i mod 2 = 0 then Continue; if i > 7 then Break; Write(IntToStr(i)); end;\n"
     "repeat i := i - 1; if i = 5 then Continue; Write(IntToStr(i)); until i <= 3; WriteLn(''); end.",
     "135787643\n", ""},
    {"break_outside_loop", "begin\n  Break;\nend.", "", "[Error] (2:8): 'break' outside a loop\n\r"},
    {"with_record",
     "type TR = record A, B: Integer; end;\nvar r: TR;\nbegin with r do begin A := 1; B := A + 1; end; WriteLn(IntToStr(r.A) + IntToStr(r.B)); end.",
     "12\n", ""},
    {"short_circuit",
     "function Boom: Boolean; begin WriteLn('evaluated'); Result := True; end;\nbegin if False and Boom then WriteLn('no'); if True or Boom then WriteLn('yes'); end.",
     "yes\n", ""},
};
INSTANTIATE_TEST_SUITE_P(Statements, ScriptLanguage, ::testing::ValuesIn(kStatements));

// Order of handlers, and positions. In exit_and_break_run_finally, pass 1 writes "1" and ".", pass
// 2 breaks before writing but still runs finally, giving "1..". A plain raise keeps the place of
// the first raise, (3,5), not that of the re-raise. In the callback row the exception starts in a
// script routine, crosses the host's ForEachAnimal and must reach the script's outer handler with
// its class intact, or the typed handler would not match. An error raised by the host is placed at
// the start of the script's call.
const TCase kExceptions[] = {
    {"except_finally_order",
     "begin try try WriteLn('body'); raise Exception.Create('x'); finally WriteLn('finally'); end; except WriteLn('except'); end; end.",
     "body\nfinally\nexcept\n", ""},
    {"typed_handlers_pick_class",
     "procedure T(c: string); begin try HostRaise(c, 'm'); except on E: EMaxAge do WriteLn('maxage ' + E.Message);"
     " on E: EMessage do WriteLn('message ' + E.ClassName); else WriteLn('other'); end; end;\n"
     "begin T('EMessage'); T('EMaxAge'); T('ENotConnected'); end.",
     "message EMessage\nmaxage m\nother\n", ""},
    {"unhandled_class_passes_on",
     "begin\n  try\n    raise EMessage.Create('not mine');\n  except\n    on E: EMaxAge do WriteLn('no');\n  end;\nend.",
     "", "Runtime error: (3,5) not mine"},
    {"reraise_keeps_first_position",
     "begin\n  try\n    raise EMessage.Create('again');\n  except\n    WriteLn('seen');\n    raise;\n  end;\nend.",
     "seen\n", "Runtime error: (3,5) again"},
    {"raise_outside_handler", "begin raise; end.", "", "[Error] (1:12): 'raise' without an exception is allowed only inside an exception handler\n\r"},
    {"exit_and_break_run_finally",
     "procedure P; begin try Exit; finally WriteLn('f1'); end; WriteLn('never'); end;\nvar i: Integer;\n"
     "begin P; for i := 1 to 3 do try if i = 2 then Break; Write(IntToStr(i)); finally Write('.'); end; WriteLn(''); end.",
     "f1\n1..\n", ""},
    {"exception_in_finally_replaces",
     "begin try try raise Exception.Create('first'); finally raise Exception.Create('second'); end; except on E: Exception do WriteLn(E.Message); end; end.",
     "second\n", ""},
    {"host_exception_caught_by_class",
     "begin try HostFail('disk full'); except on E: Exception do WriteLn(E.ClassName + ': ' + E.Message); end; end.",
     "Exception: disk full\n", ""},
    {"script_exception_through_host_callback",
     "procedure CB(iName: string; iLegs: Integer); begin if iLegs = 2 then raise EMessage.Create('no birds'); WriteLn(iName); end;\n"
     "begin try ForEachAnimal(@CB); except on E: EMessage do WriteLn('script caught ' + E.Message); end; end.",
     "Rex\nscript caught no birds\n", ""},
    {"host_catches_script_exception",
     "procedure CB(iName: string; iLegs: Integer); begin raise ENotConnected.Create('offline'); end;\nbegin WriteLn(CallAndCatch(CB)); end.",
     "host caught ENotConnected: offline\n", ""},
    {"runtime_error_position_of_host_call",
     "begin\n  WriteLn('a');\n    HostRaise('EMessage', 'from host');\nend.", "a\n", "Runtime error: (3,5) from host"},
};
INSTANTIATE_TEST_SUITE_P(Exceptions, ScriptLanguage, ::testing::ValuesIn(kExceptions));

// Value ranges and conversions. Narrow types keep the low bits: 300 - 256 = 44, 70000 - 65536 =
// 4464, 200 - 256 = -56, and Inc(b, 250) gives 294 - 256 = 38. Integer times Integer stays 32 bits
// wide, so 100000 squared prints 1410065408, while an Int64 operand keeps 10000000000. Round takes
// halves to the even neighbour (2 and 4); div truncates toward zero. "Grüße" has 5 characters but
// 7 UTF-8 bytes, and byte 3 is 195, the first byte of "ü". Index errors are placed at the bracket,
// division by zero at div.
const TCase kTypes[] = {
    {"integer_wraps_at_32_bits",
     "var i: Integer; c: Cardinal; q: Int64;\nbegin i := MaxInt; i := i + 1; c := 0; c := c - 1; q := 9223372036854775807; q := q + 1;\n"
     "WriteLn(IntToStr(i)); WriteLn(IntToStr(c)); WriteLn(IntToStr(q)); end.",
     "-2147483648\n4294967295\n-9223372036854775808\n", ""},
    {"narrow_types_truncate",
     "var b: Byte; w: Word; s: ShortInt; m: SmallInt; i: Integer;\nbegin i := 300; b := i; w := 70000; s := 200; m := -32769;\n"
     "WriteLn(IntToStr(b) + ' ' + IntToStr(w) + ' ' + IntToStr(s) + ' ' + IntToStr(m)); Inc(b, 250); WriteLn(IntToStr(b)); end.",
     "44 4464 -56 32767\n38\n", ""},
    {"int64_arithmetic_keeps_width",
     "var a: Int64; i: Integer;\nbegin i := 100000; a := i; a := a * i; WriteLn(IntToStr(a)); WriteLn(IntToStr(i * i)); end.",
     "10000000000\n1410065408\n", ""},
    {"division_by_zero_position",
     "var a, b: Integer;\nbegin a := 1; b := 0;\n  a := a div b;\nend.", "", "Runtime error: (3,10) Division by zero"},
    {"div_mod_signs", "begin WriteLn(IntToStr(-7 div 2) + ' ' + IntToStr(-7 mod 2) + ' ' + IntToStr(7 mod -2)); end.", "-3 -1 1\n", ""},
    {"floats",
     "var d: Double; s: Single; e: Extended;\nbegin d := 1 / 4; s := 2.5; e := d + s; WriteLn(FloatToStr(e)); WriteLn(FloatToStr(7 / 2));"
     " WriteLn(IntToStr(Round(2.5)) + IntToStr(Round(3.5)) + IntToStr(Trunc(-2.7))); WriteLn(FloatToStr(1e20)); end.",
     "2.75\n3.5\n24-2\n1E20\n", ""},
    {"boolean_and_char",
     "var b: Boolean; c: Char;\nbegin b := not (1 > 2); c := 'A'; Inc(c); WriteLn(BoolToStr(b, True) + ' ' + c + IntToStr(Ord(c)) + Chr(97)); end.",
     "True B66a\n", ""},
    {"string_indexing_from_one",
     "var s: string;\nbegin s := 'hello'; WriteLn(s[1] + s[Length(s)]); s[1] := 'j'; WriteLn(s); WriteLn(Copy(s, 2, 3) + IntToStr(Pos('ll', s))); end.",
     "ho\njello\nell3\n", ""},
    {"string_index_zero_fails", "var s: string; c: Char;\nbegin s := 'abc';\n  c := s[0];\nend.", "", "Runtime error: (3,9) Index out of range (0)"},
    {"string_index_past_end_fails", "var s: string;\nbegin s := 'abc';\n  s[4] := 'x';\nend.", "", "Runtime error: (3,4) Index out of range (4)"},
    {"strings_are_values",
     "var a, b: string;\nbegin a := 'abc'; b := a; b[1] := 'X'; WriteLn(a + ' ' + b); end.", "abc Xbc\n", ""},
    {"byte_strings",
     "var a: AnsiString; r: RawByteString; u: UTF8String; s: string;\nbegin s := 'Grüße'; u := s; a := 'ab'; r := a + 'c';"
     " WriteLn(IntToStr(Length(s)) + ' ' + IntToStr(Length(u))); WriteLn(IntToStr(Ord(u[3]))); s := u; WriteLn(s + string(r)); end.",
     "5 7\n195\nGrüßeabc\n", ""},
    {"variant",
     "var v: Variant; i: Integer;\nbegin v := 5; v := v + 2; i := v; WriteLn(IntToStr(i)); v := 'x'; v := v + 'y'; WriteLn(VarToStr(v)); v := '12'; i := v * 2; WriteLn(IntToStr(i)); end.",
     "7\nxy\n24\n", ""},
    {"variant_conversion_fails",
     "var v: Variant; i: Integer;\nbegin v := 'abc';\n  i := v;\nend.", "", "Runtime error: (3,8) Could not convert variant of type (String) into type (Double)"},
    {"datetime",
     "var d: TDateTime; y, m, dd: Word;\nbegin d := EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 0, 0); DecodeDate(d + 1, y, m, dd);"
     " WriteLn(FormatDateTime('yyyy-mm-dd hh:nn', d)); WriteLn(IntToStr(m) + '/' + IntToStr(dd)); WriteLn(DateToStr(d)); end.",
     "2024-02-29 13:05\n3/1\n2024-02-29\n", ""},
    {"pointer_nil", "var p: Pointer;\nbegin p := nil; if p = nil then WriteLn('nil'); end.", "nil\n", ""},
};
INSTANTIATE_TEST_SUITE_P(Types, ScriptLanguage, ::testing::ValuesIn(kTypes));

// Copying against sharing. Records and static arrays are copied on assignment, but a dynamic array
// is shared: b[1] := 'y' shows up in a[1], and the later SetLength(a, 3) keeps the old elements,
// hence "32xyy". In open_array_parameter the elements SetLength adds start at 0, so [0, 5] sums to
// 5 and the empty literal to 0, printed as "50". In the format row %2:s picks an argument by
// zero-based index, so it prints "ab" again after "z". The region row relies on the host's
// MAX_REGION being 4.
const TCase kStructured[] = {
    {"records_copy_by_value",
     "type TP = record X, Y: Integer; Tag: string; end;\nvar a, b: TP;\nbegin a.X := 1; a.Tag := 'a'; b := a; b.X := 2; b.Tag := 'b';"
     " WriteLn(IntToStr(a.X) + a.Tag + IntToStr(b.X) + b.Tag); end.",
     "1a2b\n", ""},
    {"record_param_by_value_and_var",
     "type TP = record X: Integer; end;\nprocedure ByVal(p: TP); begin p.X := 9; end;\nprocedure ByRef(var p: TP); begin p.X := 7; end;\n"
     "var r: TP;\nbegin r.X := 1; ByVal(r); Write(IntToStr(r.X)); ByRef(r); WriteLn(IntToStr(r.X)); end.",
     "17\n", ""},
    {"host_record_type", "var c: TCodeName;\nbegin c.Code := 'A'; c.Name := 'Alpha'; WriteLn(c.Code + '=' + c.Name); end.", "A=Alpha\n", ""},
    {"enumerations",
     "type TDay = (Mon, Tue, Wed);\nvar d: TDay;\nbegin d := Succ(Mon); WriteLn(IntToStr(Ord(d)) + IntToStr(Ord(High(TDay)))); if d > Mon then WriteLn('later');"
     " for d := Mon to Wed do Write(IntToStr(Ord(d))); WriteLn(''); end.",
     "12\nlater\n012\n", ""},
    {"sets",
     "var s: TPlayerStates; b: set of Byte;\nbegin s := [psPlaying]; Include(s, psPaused); Exclude(s, psPlaying);"
     " if (psPaused in s) and not (psPlaying in s) then WriteLn('paused');"
     " b := [1..3, 10] - [2]; if [1, 3] <= b then WriteLn('subset'); if b * [3, 4] = [3] then WriteLn('meet'); end.",
     "paused\nsubset\nmeet\n", ""},
    {"static_arrays",
     "var a: array[1..3] of Integer; m: array[0..1, 0..1] of string; n: TRegionNames; i: Integer;\n"
     "begin for i := Low(a) to High(a) do a[i] := i * i; m[1, 0] := 'x'; n[4] := 'last';"
     " WriteLn(IntToStr(a[3]) + m[1, 0] + n[MAX_REGION] + IntToStr(Length(n))); end.",
     "9xlast4\n", ""},
    {"static_array_out_of_range",
     "var a: array[1..3] of Integer; i: Integer;\nbegin i := 4;\n  a[i] := 1;\nend.", "", "Runtime error: (3,4) Index out of range (4)"},
    {"static_arrays_copy_by_value",
     "type TA = array[0..1] of Integer;\nvar a, b: TA;\nbegin a[0] := 1; b := a; b[0] := 2; WriteLn(IntToStr(a[0]) + IntToStr(b[0])); end.", "12\n", ""},
    {"dynamic_arrays",
     "var a, b: array of string; i: Integer;\nbegin SetLength(a, 2); a[0] := 'x'; b := a; b[1] := 'y'; SetLength(a, 3);"
     " WriteLn(IntToStr(Length(a)) + IntToStr(High(a)) + a[0] + a[1] + b[1]); for i := 0 to High(a) do Write('.'); WriteLn(''); end.",
     "32xyy\n...\n", ""},
    {"dynamic_array_of_records",
     "type TP = record N: Integer; end;\nvar a: array of TP; r: TP;\nbegin SetLength(a, 2); a[1].N := 5; r := a[1]; a[1].N := 6; WriteLn(IntToStr(r.N) + IntToStr(a[1].N)); end.",
     "56\n", ""},
    {"open_array_parameter",
     "function Sum(const a: array of Integer): Integer; var i: Integer; begin Result := 0; for i := 0 to High(a) do Result := Result + a[i]; end;\n"
     "var d: array of Integer;\nbegin WriteLn(IntToStr(Sum([1, 2, 3]))); SetLength(d, 2); d[1] := 5; WriteLn(IntToStr(Sum(d)) + IntToStr(Sum([]))); end.",
     "6\n50\n", ""},
    {"procedural_variable",
     "type TF = function(x: Integer): Integer;\nfunction Dbl(x: Integer): Integer; begin Result := x * 2; end;\nvar f: TF;\n"
     "begin f := Dbl; WriteLn(IntToStr(f(21))); f := nil; if not Assigned(f) then WriteLn('none'); end.",
     "42\nnone\n", ""},
    {"routine_passed_to_host",
     "procedure Show(iName: string; iLegs: Integer); begin WriteLn(iName + ' ' + IntToStr(iLegs)); end;\nbegin ForEachAnimal(@Show); end.",
     "Rex 4\nTweety 2\n", ""},
    {"format",
     "begin WriteLn(Format('%d|%5d|%-4s|%.3f|%x|%s|%%|%2:s', [7, 42, 'ab', 2.5, 255, 'z'])); end.", "7|   42|ab  |2.500|FF|z|%|ab\n", ""},
    {"empty_set_literal_as_argument",
     "type TDay = (Mon, Tue); TDays = set of TDay;\nprocedure Show(d: TDays); begin if d = [] then WriteLn('none') else WriteLn('some'); end;\n"
     "begin Show([]); Show([Tue]); end.",
     "none\nsome\n", ""},
};
INSTANTIATE_TEST_SUITE_P(Structured, ScriptLanguage, ::testing::ValuesIn(kStructured));

// Host objects seen through interfaces. Renaming through d also changes a.Name, so the as cast
// yields another view of the same object, not a copy. Equality compares identity: a second
// MakeDog('x') has the same name yet differs from a. Nil may be passed to the host, where Describe
// answers "nobody", but calling a method on it fails at the method name, (3,13). A failed cast is
// placed at the as operator, (3,17).
const TCase kInterfaces[] = {
    {"host_interface_methods",
     "var a: IAnimal;\nbegin a := MakeDog('Rex'); WriteLn(a.Name + ' ' + IntToStr(a.Legs)); WriteLn(Describe(a)); a := nil; WriteLn(Describe(a)); end.",
     "Rex 4\nRex/4\nnobody\n", ""},
    {"cast_with_as_and_supports",
     "var a: IAnimal; d: IDog; s: string;\nbegin a := MakeDog('Rex'); d := a as IDog; WriteLn(d.Bark(2)); d.Rename('Max', s); WriteLn(s + '>' + a.Name);"
     " if Supports(MakeBird, IDog) then WriteLn('bird barks') else WriteLn('bird is no dog');"
     " if Supports(a, IID_IDog, d) then WriteLn('dog by GUID ' + IID_IDog); end.",
     "WoofWoof\nRex>Max\nbird is no dog\ndog by GUID {7A1B2C3D-4E5F-4061-9273-8495A6B7C8D9}\n", ""},
    {"declared_ahead_used_before_completion",
     "var d: IDog;\nbegin d := FirstDog; WriteLn(d.Name + ' ' + d.Bark(1)); end.", "Rex Woof\n", ""},
    {"failed_cast",
     "var d: IDog;\nbegin\n  d := MakeBird as IDog;\nend.", "", "Runtime error: (3,17) Interface not supported: IDog"},
    {"nil_interface_call",
     "var a: IAnimal;\nbegin\n  WriteLn(a.Name);\nend.", "", "Runtime error: (3,13) Method 'Name' called on a nil interface"},
    {"interface_identity",
     "var a, b: IAnimal;\nbegin a := MakeDog('x'); b := a as IAnimal; if a = b then WriteLn('same'); if a <> MakeDog('x') then WriteLn('other'); end.",
     "same\nother\n", ""},
};
INSTANTIATE_TEST_SUITE_P(Interfaces, ScriptLanguage, ::testing::ValuesIn(kInterfaces));

// Conditional compilation and refused imports. In nested_conditions the outer branch is skipped,
// yet its inner IFDEF must still be counted, or the inner ENDIF would close the outer block and
// the ELSE would be misplaced. An unclosed condition is reported at its opening directive, not at
// the end of the source. Refused names get their own message, distinct from the unknown unit or
// identifier ones, and are rejected at compile time, so CreateOleObject is never run. The position
// is that of the refused name or, for library calls, of the word external.
const TCase kPreprocessorAndImports[] = {
    {"defines",
     "{$DEFINE LIVE}\nbegin\n{$IFDEF LIVE} WriteLn('live'); {$ELSE} WriteLn('test'); {$ENDIF}\n{$IFNDEF DEBUG} WriteLn('quiet'); {$ENDIF}\n"
     "{$UNDEF LIVE}{$IFDEF live} WriteLn('still'); {$ENDIF}\nend.",
     "live\nquiet\n", ""},
    {"nested_conditions",
     "{$DEFINE A}\nbegin {$IFDEF B} {$IFDEF A} WriteLn('ab'); {$ENDIF} {$ELSE} {$IFDEF A} WriteLn('a only'); {$ENDIF} {$ENDIF} end.",
     "a only\n", ""},
    {"missing_endif", "{$IFDEF X}\nbegin end.", "", "[Error] (1:1): Missing {$ENDIF}\n\r"},
    {"missing_include", "{$I nothere.inc}\nbegin end.", "", "[Error] (1:1): Unable to find file 'nothere.inc' used from 'test.qvs'\n\r"},
    {"window_import_refused", "uses Forms;\nbegin end.", "", "[Error] (1:6): Unit 'Forms' belongs to the window, COM, data-access or library-call imports, which scripts of this system cannot use\n\r"},
    {"com_import_refused", "var v: Variant;\nbegin\n  v := CreateOleObject('Word.Application');\nend.", "",
     "[Error] (3:8): 'CreateOleObject' belongs to the window, COM, data-access or library-call imports, which scripts of this system cannot use\n\r"},
    {"library_call_refused", "function Beep(f, d: Cardinal): Boolean; external 'kernel32.dll';\nbegin end.", "",
     "[Error] (1:41): 'external' declarations belong to the library-call imports, which scripts of this system cannot use\n\r"},
    {"data_access_refused", "var d: TDataSet;\nbegin end.", "",
     "[Error] (1:8): 'TDataSet' belongs to the window, COM, data-access or library-call imports, which scripts of this system cannot use\n\r"},
};
INSTANTIATE_TEST_SUITE_P(PreprocessorAndImports, ScriptLanguage, ::testing::ValuesIn(kPreprocessorAndImports));

} // namespace
