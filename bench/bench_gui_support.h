#pragma once
// What the GUI benchmarks share: frame times reported as p50/p99 counters, and a main that
// renders offscreen at 96 DPI with the Fusion style and the Liberation fonts, as the GUI tests do.
#include <benchmark/benchmark.h>

#include <QtGui/QFont>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>

#include <algorithm>
#include <vector>

// iFrames: milliseconds per frame (sorted in place).
inline void ReportFrameTimes(benchmark::State& ioState, std::vector<double>& iFrames)
{
    std::sort(iFrames.begin(), iFrames.end());
    const auto at = [&](double q) { return iFrames.empty() ? 0.0 : iFrames[std::size_t(q * double(iFrames.size() - 1))]; };
    ioState.counters["p50_ms"] = at(0.5);
    ioState.counters["p99_ms"] = at(0.99);
}

inline int RunGuiBenchmarks(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
