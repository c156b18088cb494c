// Throughput of our HTTP server against nginx serving the same bytes: wrk with 64 connections
// for 10 seconds against a small JSON route of ours (answered by a JSON handler on the server's
// one thread) and against nginx with one worker serving a file holding that route's exact
// reply. Counters: requests per second of each and "ratio" (ours over nginx's; higher is better).
#include "webserver/http/rest_server.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

Ref<IPersistentStorage> Reply()
{
    Ref<IPersistentObject> answer = CreatePersistentObject();
    answer->SetBoolean(u"onair"_s, true);
    answer->SetString(u"title"_s, u"Morning Show"_s);
    answer->SetNumber(u"listeners"_s, 42);
    return answer;
}

int FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct TWrkResult {
    double RequestsPerSecond = -1;  // negative when wrk failed
    double P99Ms = -1;
};

// Milliseconds of a wrk latency text ("850.00us", "1.23ms", "2.01s").
double WrkMilliseconds(const QString& iValue, const QString& iUnit)
{
    const double value = iValue.toDouble();
    return iUnit == u"us"_s ? value / 1000 : iUnit == u"s"_s ? value * 1000 : value;
}

// Requests per second and the 99th percentile of the latency that wrk reports.
TWrkResult RunWrk(const QString& iURL)
{
    TWrkResult result;
    QProcess wrk;
    wrk.start(QStandardPaths::findExecutable(u"wrk"_s), {u"-t2"_s, u"-c64"_s, u"-d10s"_s, u"--latency"_s, iURL});
    if (!wrk.waitForFinished(60000) || wrk.exitCode() != 0)
        return result;
    const QString output = QString::fromUtf8(wrk.readAllStandardOutput());
    const auto match = QRegularExpression(u"Requests/sec:\\s*([0-9.]+)"_s).match(output);
    if (!match.hasMatch() || output.contains(u"Non-2xx"_s))
        return result;
    result.RequestsPerSecond = match.captured(1).toDouble();
    const auto p99 = QRegularExpression(u"\\n\\s*99%\\s+([0-9.]+)(us|ms|s)\\b"_s).match(output);
    if (p99.hasMatch())
        result.P99Ms = WrkMilliseconds(p99.captured(1), p99.captured(2));
    return result;
}

void BM_JSONRouteAgainstNginx(benchmark::State& ioState)
{
    for (const char* tool : {"wrk", "nginx"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
            QStandardPaths::findExecutable(QString::fromLatin1(tool), {u"/usr/sbin"_s}).isEmpty()) {
            ioState.SkipWithError((std::string(tool) + " is not installed").c_str());
            return;
        }
    QTemporaryDir dir;
    const QByteArray body = Reply()->AsJSon(true, true).toUtf8();
    {
        QFile file(dir.filePath(u"json"_s));
        file.open(QIODevice::WriteOnly);
        file.write(body);
    }
    TSimpleRESTServer server;
    server.fPort = 0;
    server.fListenAddress = u"127.0.0.1"_s;
    server.fOnHandleJSONRequestUnauthenticated = [](const TSimpleRESTJSONRequest& r, Ref<IPersistentStorage>& o) {
        if (r.Document == QLatin1String("/json"))
            o = Reply();
    };
    server.SetActive(true);

    const int nginxPort = FreePort();
    {
        QFile conf(dir.filePath(u"nginx.conf"_s));
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("worker_processes 1; pid %1/nginx.pid; error_log %1/error.log;\n"
                                  "events { worker_connections 1024; }\n"
                                  "http { access_log off; client_body_temp_path %1; proxy_temp_path %1; fastcgi_temp_path %1;"
                                  " uwsgi_temp_path %1; scgi_temp_path %1;\n"
                                  "  server { listen 127.0.0.1:%2; root %1; default_type application/json;"
                                  " charset utf-8; location = /json { } } }\n")
                       .arg(dir.path())
                       .arg(nginxPort)
                       .toUtf8());
    }
    QString nginxPath = QStandardPaths::findExecutable(u"nginx"_s);
    if (nginxPath.isEmpty())
        nginxPath = QStandardPaths::findExecutable(u"nginx"_s, {u"/usr/sbin"_s});
    QProcess nginx;
    nginx.start(nginxPath, {u"-c"_s, dir.filePath(u"nginx.conf"_s), u"-p"_s, dir.path(), u"-g"_s, u"daemon off;"_s});
    nginx.waitForStarted(10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    TWrkResult ours, theirs;
    for (auto _ : ioState) {
        ours = RunWrk(u"http://127.0.0.1:%1/json"_s.arg(server.BoundPort()));
        theirs = RunWrk(u"http://127.0.0.1:%1/json"_s.arg(nginxPort));
        ioState.SetIterationTime(20);
    }
    nginx.terminate();
    nginx.waitForFinished(10000);
    server.SetActive(false);
    if (ours.RequestsPerSecond < 0 || theirs.RequestsPerSecond < 0) {
        ioState.SkipWithError("wrk failed");
        return;
    }
    ioState.counters["ours_rps"] = ours.RequestsPerSecond;
    ioState.counters["nginx_rps"] = theirs.RequestsPerSecond;
    ioState.counters["ratio"] = ours.RequestsPerSecond / theirs.RequestsPerSecond;
    ioState.counters["ours_p99_ms"] = ours.P99Ms;
    ioState.counters["nginx_p99_ms"] = theirs.P99Ms;
}
BENCHMARK(BM_JSONRouteAgainstNginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
