// The main of the benchmarks that need a QCoreApplication (queued Qt calls, QThread, objects
// asking the application for its name or folders). Linked by sendalon_bench(... QT_MAIN).
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
