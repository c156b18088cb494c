// The REST client against curl, in the same run, on the REST remote of an instance made as the
// program makes it: 10,000 small authenticated GETs of "/status/onair" (a bearer token from the
// remote's own token route), our client over one kept-alive connection, each reply parsed into a
// document, against one curl process fetching the same 10,000 URLs with the same header (curl
// keeps its connection between the URLs of one run). Three rounds, each side's best.
// Target: at least curl's requests per second (ratio >= 1).
// Counters: requests per second of each and the ratio (ours over curl's; higher is better).
#include "../tests/app/startup_instance.h"
#include "bench_rest.h"

#include "app/remote/remote_controller.h"
#include "remote/rest/rest_client.h"
#include "remote/rest/rest_remote.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRequests = 10000;

// Requests per second of our client; negative when a reply was not the route's document.
double OurRate(TInstanceData* iInstance, const QString& iBase, const QString& iToken)
{
    auto client = MakeRef<TRESTClient>(iInstance, iBase, cRESTBearerUser, RESTBearerPassword(iToken));
    client->SetKeepConnection(true);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRequests; ++i) {
        Ref<IPersistentStorage> reply = client->Get(u"/status/onair"_s, nullptr);
        if (!reply || reply->GetType() != ptBoolean)
            return -1;
    }
    return kRequests / (double(timer.nsecsElapsed()) / 1e9);
}

// Requests per second of one curl process fetching the URLs of iConfig; negative when any request
// did not answer 200.
double CurlRate(const QString& iConfig, const QString& iToken)
{
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(u"curl"_s, {u"-s"_s, u"-K"_s, iConfig, u"-H"_s, u"Authorization: Bearer "_s + iToken, u"-w"_s, u"%{http_code}\\n"_s});
    if (!curl.waitForFinished(300000) || curl.exitCode() != 0)
        return -1;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (curl.readAllStandardOutput().count("200\n") != kRequests)
        return -1;
    return kRequests / seconds;
}

void BM_RESTClientAgainstCurl(benchmark::State& ioState)
{
    if (QStandardPaths::findExecutable(u"curl"_s).isEmpty()) {
        ioState.SkipWithError("curl is not installed");
        return;
    }
    startuptest::TStartupInstance run;
    TInstanceData* instance = run.instance();
    const QString user = u"studio"_s;
    const QString password = u"on-air-2024"_s;
    bench::AddRESTUser(instance, user, password, u"GeneralRead"_s);
    Ref<TRESTRemote> remote = Create<TRESTRemote>(instance);
    remote->SetPort(0);
    remote->SetListenAddress(u"127.0.0.1"_s);
    instance->GetRemoteController()->Add(remote.get());
    remote->SetActive(true);
    if (remote->BoundPort() == 0) {
        ioState.SkipWithError("the REST remote does not listen");
        return;
    }
    const QString base = u"http://127.0.0.1:%1"_s.arg(remote->BoundPort());
    const QString token = bench::RequestBearerToken(remote->BoundPort(), user, password);
    if (token.isEmpty()) {
        ioState.SkipWithError("no token");
        remote->SetActive(false);
        return;
    }
    QTemporaryDir dir;
    const QString config = dir.filePath(u"urls.txt"_s);
    {
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        const QByteArray entry = "url = \"" + base.toUtf8() + "/status/onair\"\noutput = \"/dev/null\"\n";
        for (int i = 0; i < kRequests; ++i)
            file.write(entry);
    }

    double ours = -1, theirs = -1;
    for (auto _ : ioState) {
        QElapsedTimer timer;
        timer.start();
        for (int round = 0; round < 3; ++round) {
            const double our = OurRate(instance, base, token);
            const double their = CurlRate(config, token);
            if (our < 0 || their < 0) {
                ours = theirs = -1;
                break;
            }
            ours = std::max(ours, our);
            theirs = std::max(theirs, their);
        }
        ioState.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    remote->SetActive(false);
    if (ours < 0 || theirs < 0) {
        ioState.SkipWithError("a request failed");
        return;
    }
    ioState.counters["ours_rps"] = ours;
    ioState.counters["curl_rps"] = theirs;
    ioState.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_RESTClientAgainstCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
