// The script engine against CPython 3 on the same three programs, in the same run: recursive
// Fibonacci of 27, building and sorting 100,000 strings (the same quicksort written in each
// language), and 1,000,000 calls of a host function (ours bound through the typed binding API,
// CPython's operator.add, a C function). Only the programs' own running time counts: our
// compile and CPython's start-up are left out (CPython times itself with perf_counter).
#include "script/engine/binding.h"
#include "script/engine/compiler.h"
#include "script/engine/script_engine.h"

#include <QProcess>
#include <benchmark/benchmark.h>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace script;

namespace {

// Pairs three programs, each written once for the script engine and once for Python, and times
// both through Google Benchmark's manual timing. RunOurs compiles its source with CompileProgram
// and runs it in-process, again and again on one engine; RunPython starts a new python3 for each
// iteration and reads the seconds it prints. Each program checks its own result and raises on a
// wrong one, so a program and its twin have to change together.
const char* const kFibScript = R"(
function Fib(n: Integer): Integer;
begin
  if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2);
end;
begin
  if Fib(27) <> 196418 then raise Exception.Create('wrong');
end.
)";

const char* const kFibPython = R"(
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
assert fib(27) == 196418
)";

// The keys (i * 7919) mod 100003 are all different, since 7919 and 100003 share no factor: i = 1
// gives 7919, i = 13 gives 2944. The sort recurses into the smaller part and loops on the larger,
// so the depth stays within about log2(100000), or 17.
const char* const kSortScript = R"(
type TStrings = array of string;
procedure QuickSort(var a: TStrings; lo, hi: Integer);
var i, j: Integer; pivot, t: string;
begin
  while lo < hi do begin
    pivot := a[(lo + hi) div 2];
    i := lo; j := hi;
    while i <= j do begin
      while a[i] < pivot do i := i + 1;
      while a[j] > pivot do j := j - 1;
      if i <= j then begin t := a[i]; a[i] := a[j]; a[j] := t; i := i + 1; j := j - 1; end;
    end;
    if j - lo < hi - i then begin QuickSort(a, lo, j); lo := i; end
    else begin QuickSort(a, i, hi); hi := j; end;
  end;
end;
var a: TStrings; i: Integer;
begin
  SetLength(a, 100000);
  for i := 0 to 99999 do a[i] := 'item ' + IntToStr((i * 7919) mod 100003);
  QuickSort(a, 0, 99999);
  for i := 1 to 99999 do if a[i - 1] > a[i] then raise Exception.Create('unsorted');
end.
)";

const char* const kSortPython = R"(
def quicksort(a, lo, hi):
    while lo < hi:
        pivot = a[(lo + hi) // 2]
        i = lo; j = hi
        while i <= j:
            while a[i] < pivot: i = i + 1
            while a[j] > pivot: j = j - 1
            if i <= j:
                t = a[i]; a[i] = a[j]; a[j] = t; i = i + 1; j = j - 1
        if j - lo < hi - i:
            quicksort(a, lo, j); lo = i
        else:
            quicksort(a, i, hi); hi = j
a = [None] * 100000
for i in range(0, 100000):
    a[i] = 'item ' + str((i * 7919) % 100003)
quicksort(a, 0, 99999)
for i in range(1, 100000):
    if a[i - 1] > a[i]: raise Exception('unsorted')
)";

const char* const kCallsScript = R"(
var i, total: Integer;
begin
  total := 0;
  for i := 1 to 1000000 do total := HostAdd(total, 1);
  if total <> 1000000 then raise Exception.Create('wrong');
end.
)";

const char* const kCallsPython = R"(
from operator import add
total = 0
for i in range(1, 1000001):
    total = add(total, 1)
assert total == 1000000
)";

// HostAdd is bound before compiling, into a registry made for this program from the system one, so
// that the compiler can resolve the name.
std::shared_ptr<const TProgram> CompileProgram(const char* iSource)
{
    auto registry = std::make_shared<TRegistry>(SystemRegistry());
    Bind(*registry, u"function HostAdd(a, b: Integer): Integer;"_s, [](int a, int b) { return a + b; });
    TPreprocessor pp;
    const std::vector<Token> tokens = pp.Run(QString::fromUtf8(iSource), u"bench.qvs"_s);
    return TCompiler(registry).Compile(tokens, pp.Files());
}

// Compiling stays outside the loop. The engine is reused, so a program has to set its globals anew
// in each run, as the sort refills its array and the calls program resets total; otherwise later
// iterations would measure other work.
void RunOurs(benchmark::State& state, const char* iSource)
{
    const auto program = CompileProgram(iSource);
    TEngine engine(program);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        engine.RunMain();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// Runs the program in CPython once per iteration; the program is wrapped so CPython reports
// its own running time, without start-up.
void RunPython(benchmark::State& state, const char* iSource)
{
    // arg() fills only the exec literal, whose %1 receives the source between triple quotes; the
    // source must therefore hold no triple quotes, and a backslash in it would be read as an
    // escape. exec gets an empty dictionary as globals, so the program runs apart from _t0. The
    // clock starts before compile(), so that step counts.
    const QString wrapped = u"import time\n_t0 = time.perf_counter()\n"_s + u"exec(compile(%1, 'bench', 'exec'), {})\n"_s
                                .arg(u"'''"_s + QString::fromUtf8(iSource) + u"'''"_s) +
                            u"print(time.perf_counter() - _t0)\n"_s;
    for (auto _ : state) {
        QProcess python;
        python.start(u"python3"_s, {u"-c"_s, wrapped});
        // Allows two minutes. A failed assert or a raise in the program ends python3 with a
        // non-zero code, so a wrong result is caught here too.
        if (!python.waitForFinished(120000) || python.exitCode() != 0) {
            state.SkipWithError("python3 did not run the program");
            return;
        }
        bool ok = false;
        const double seconds = QString::fromUtf8(python.readAllStandardOutput()).trimmed().toDouble(&ok);
        if (!ok) {
            state.SkipWithError("python3 gave no time");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// UseManualTime makes the library count what SetIterationTime was given. The Python runs are held
// to five iterations, as each starts a process; ours run as often as the library decides.
BENCHMARK_CAPTURE(RunOurs, fib27, kFibScript)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunPython, fib27, kFibPython)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunOurs, sort100k, kSortScript)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunPython, sort100k, kSortPython)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunOurs, hostcalls1m, kCallsScript)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunPython, hostcalls1m, kCallsPython)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
