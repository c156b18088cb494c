// The system log under load. BM_SystemLogToFile: eight threads log 100,000 entries each with
// file logging on; the time runs until the last line is in the daily file (the log's
// destruction waits for its worker), so entries_per_second is what the file really takes.
// VmHWM_MiB is the process's peak resident memory afterwards (from /proc/self/status). The
// other benchmarks show what one Log call costs its caller.
#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "classes/threads/message_bus.h"
#include "classes/texts/time_text.h"

#include "../tests/classes/test_instance.h"

#include <benchmark/benchmark.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The peak resident set of the process in KiB; 0 when the system does not say.
double PeakResidentKiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    return 0;
}

Ref<TSystemLog> NewLog(IInstanceData* iInstance, const QString& iRoot, bool iPersistent)
{
    TSystemLogConfig config;
    config.PersistencyEnabled = iPersistent;
    const TDateTime now = EncodeDateTime(2024, 5, 1, 13, 45, 7, 120);
    Ref<TSystemLog> log = Create<TSystemLog>(iInstance, config, iRoot, [now] { return now; });
    log->SetDrainTimeout(600000);
    return log;
}

void BM_SystemLogToFile(benchmark::State& state)
{
    const int threads = int(state.range(0));
    const int perThread = int(state.range(1));
    TMessageDispatcher dispatcher;
    Ref<TTestInstance> instance = MakeRef<TTestInstance>();
    instance->SetMessageDispatcher(&dispatcher);
    for (auto _ : state) {
        QTemporaryDir root;
        Ref<TSystemLog> log = NewLog(instance.get(), root.path(), true);
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&log, t, perThread] {
                const QString prefix = u"thread %1 entry "_s.arg(t);
                for (int i = 0; i < perThread; ++i)
                    log->Log(lcInfo, prefix + QString::number(i));
            });
        for (std::thread& writer : writers)
            writer.join();
        log = nullptr;  // returns once the worker has written the last line
        state.PauseTiming();
        const qint64 size = QFileInfo(root.path() + u"/Log/2024-05-01.log"_s).size();
        if (size <= 0)
            state.SkipWithError("no log file written");
        state.counters["file_MiB"] = double(size) / (1024.0 * 1024.0);
        state.ResumeTiming();
    }
    state.counters["entries_per_second"] =
        benchmark::Counter(double(state.iterations()) * threads * perThread, benchmark::Counter::kIsRate);
    state.counters["VmHWM_MiB"] = PeakResidentKiB() / 1024.0;
}
// First, so that the peak memory it reports is its own.
BENCHMARK(BM_SystemLogToFile)->Args({8, 100000})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The caller's cost of one entry, memory only and with the file worker behind it.
void BM_SystemLogCall(benchmark::State& state)
{
    static TMessageDispatcher dispatcher;
    static Ref<TTestInstance> instance = [] {
        Ref<TTestInstance> result = MakeRef<TTestInstance>();
        result->SetMessageDispatcher(&dispatcher);
        return result;
    }();
    static QTemporaryDir root;
    static Ref<TSystemLog> log;
    if (state.thread_index() == 0)
        log = NewLog(instance.get(), root.path(), state.range(0) != 0);
    const QString message = u"Player 1: cue point reached"_s;
    for (auto _ : state)
        log->Log(lcInfo, message);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        log = nullptr;
}
// A fixed count: every entry of the file variant is written before the next run starts.
BENCHMARK(BM_SystemLogCall)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->Iterations(100000)->UseRealTime();

}  // namespace
