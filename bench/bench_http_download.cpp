// Downloading 200 MB from the local fixture server through our HTTP client, against the curl
// tool fetching the same URL to /dev/null, alternately in the same run; the counter "ratio" is
// our time over curl's (target: at most 1.2). A second pair writes to a temporary file: the
// downloading file data (what a player reads while it arrives) against curl -o <file>. A third
// runs the download action of a started instance (streamed to its temporary file, then put in
// place of the local file) against curl -o <file>; its counter "rss_growth_mb" is how much the
// process's peak memory grew over the action's runs (flat: the body is never held whole).
#include "app/http/cached_http_file_data.h"
#include "app/http/http_client.h"

#include "tools/actions/outside_actions.h"

#include "../tests/app/http_fixture.h"
#include "../tests/app/startup_instance.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr std::int64_t SIZE = 200'000'000;

THTTPTestServer* gServer = nullptr;

double Seconds(std::chrono::steady_clock::duration iDuration)
{
    return std::chrono::duration<double>(iDuration).count();
}

// One run of the curl tool; its wall time in seconds, or a negative value on failure.
double RunCurl(const QString& iURL, const QString& iTarget)
{
    const QString curl = QStandardPaths::findExecutable(u"curl"_s);
    if (curl.isEmpty())
        return -1;
    QProcess process;
    const auto start = std::chrono::steady_clock::now();
    process.start(curl, {u"-s"_s, u"-f"_s, u"-o"_s, iTarget, iURL});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return -1;
    return Seconds(std::chrono::steady_clock::now() - start);
}

bool Ready(benchmark::State& ioState)
{
    if (!gServer || !gServer->Started()) {
        ioState.SkipWithError(gServer ? gServer->Error().toUtf8().constData() : "no server");
        return false;
    }
    if (QStandardPaths::findExecutable(u"curl"_s).isEmpty()) {
        ioState.SkipWithError("curl is not installed");
        return false;
    }
    return true;
}

// The counters both pairs report, from the summed times of our side and of curl.
void ReportAgainstCurl(benchmark::State& ioState, double iOurs, double iTheirs)
{
    ioState.SetBytesProcessed(ioState.iterations() * SIZE);
    ioState.counters["curl_s"] = iTheirs / double(ioState.iterations());
    ioState.counters["ours_s"] = iOurs / double(ioState.iterations());
    ioState.counters["ratio"] = iOurs / iTheirs;
}

void BM_Download_ClientVsCurl(benchmark::State& ioState)
{
    if (!Ready(ioState))
        return;
    const QString url = gServer->URL(u"/data?size=%1"_s.arg(SIZE));
    double ours = 0;
    double theirs = 0;
    for (auto _ : ioState) {
        std::int64_t received = 0;
        const auto start = std::chrono::steady_clock::now();
        TIdHTTPEx client(nullptr, true, 10000);
        client.Get(url, [&](const char*, std::int64_t iCount) {
            received += iCount;
            return true;
        });
        const double elapsed = Seconds(std::chrono::steady_clock::now() - start);
        if (received != SIZE) {
            ioState.SkipWithError("short download");
            return;
        }
        ioState.SetIterationTime(elapsed);
        ours += elapsed;
        const double curl = RunCurl(url, u"/dev/null"_s);
        if (curl < 0) {
            ioState.SkipWithError("curl failed");
            return;
        }
        theirs += curl;
    }
    ReportAgainstCurl(ioState, ours, theirs);
}

void BM_DownloadToFile_FileDataVsCurl(benchmark::State& ioState)
{
    if (!Ready(ioState))
        return;
    const QString url = gServer->URL(u"/data?size=%1"_s.arg(SIZE));
    QTemporaryDir dir;
    double ours = 0;
    double theirs = 0;
    for (auto _ : ioState) {
        const auto start = std::chrono::steady_clock::now();
        // Memory limit 0: the bytes go to a temporary file, as the file manager asks.
        Ref<TCachedHTTPFileData> data = Create<TCachedHTTPFileData>(nullptr, url, std::int64_t(0));
        while (data->IsIncomplete())
            data->WaitForPosition(SIZE, 100);
        const double elapsed = Seconds(std::chrono::steady_clock::now() - start);
        if (data->GetState() != csReady || data->GetDownloadPosition() != SIZE) {
            ioState.SkipWithError("download failed");
            return;
        }
        // Removing the file is not part of the download, on either side.
        data = Ref<TCachedHTTPFileData>();
        ioState.SetIterationTime(elapsed);
        ours += elapsed;
        const double curl = RunCurl(url, dir.filePath(u"curl.bin"_s));
        QFile::remove(dir.filePath(u"curl.bin"_s));
        if (curl < 0) {
            ioState.SkipWithError("curl failed");
            return;
        }
        theirs += curl;
    }
    ReportAgainstCurl(ioState, ours, theirs);
}

// The process's peak resident memory in MB.
double PeakRSSMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_DownloadAction_VsCurl(benchmark::State& ioState)
{
    if (!Ready(ioState))
        return;
    const QString url = gServer->URL(u"/data?size=%1"_s.arg(SIZE));
    QTemporaryDir dir;
    startuptest::TStartupInstance instance(
        startuptest::OfflineStartup(u"[Options]\nTempDir=%1\n"_s.arg(dir.path()).toUtf8()));
    Ref<TDownloadFileAction> action = Create<TDownloadFileAction>(instance.get());
    action->SetURL(url);
    action->SetLocalFilename(dir.filePath(u"news.bin"_s));
    const double peakBefore = PeakRSSMegabytes();
    double ours = 0;
    double theirs = 0;
    for (auto _ : ioState) {
        const auto start = std::chrono::steady_clock::now();
        try {
            action->Execute(0, 0);
        } catch (const Exception& e) {
            ioState.SkipWithError(e.Message().toUtf8().constData());
            return;
        }
        const double elapsed = Seconds(std::chrono::steady_clock::now() - start);
        if (QFileInfo(dir.filePath(u"news.bin"_s)).size() != SIZE) {
            ioState.SkipWithError("short download");
            return;
        }
        ioState.SetIterationTime(elapsed);
        ours += elapsed;
        // curl replaces a file of the same size as the action does.
        const double curl = RunCurl(url, dir.filePath(u"curl.bin"_s));
        if (curl < 0) {
            ioState.SkipWithError("curl failed");
            return;
        }
        theirs += curl;
    }
    ReportAgainstCurl(ioState, ours, theirs);
    ioState.counters["rss_growth_mb"] = PeakRSSMegabytes() - peakBefore;
}

}  // namespace

BENCHMARK(BM_Download_ClientVsCurl)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadToFile_FileDataVsCurl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadAction_VsCurl)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    THTTPTestServer server(false);
    gServer = &server;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gServer = nullptr;
    return 0;
}
