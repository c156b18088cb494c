// Throughput of our HTTP server against nginx serving the same bytes, measured by wrk (two
// threads, 64 connections, 10 seconds) against each in turn in the same run. The peer is fair
// in threads: nginx gets as many worker processes as our server has threads serving
// connections (four); our server's one further thread only accepts connections and hands them
// to the serving threads, as nginx's master process only starts its workers.
// - BM_JSONRouteAgainstNginx: a small JSON route of the bare server against nginx serving a
//   file holding that route's exact reply.
// - BM_AuthenticatedStatusAgainstNginx: the REST remote of an instance made as the program makes
//   it, "/status/onair" with a bearer token and with basic authentication checked against the
//   instance's own user store (auth.db, 1,001 users), against nginx serving the same reply with
//   no authentication at all. Target: at least half of nginx's rate.
// Counters: requests per second of each and the ratios (ours over nginx's; higher is better).
#include "../tests/app/startup_instance.h"
#include "bench_rest.h"

#include "app/auth/user_store.h"
#include "app/remote/remote_controller.h"
#include "remote/rest/rest_remote.h"
#include "sql/core/sql_interface.h"
#include "webserver/http/rest_server.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <QtCore/QDir>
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

using bench::Curl;
using bench::TWrkResult;

// Two wrk threads and 64 connections.
TWrkResult RunWrk(const QString& iURL, const QString& iHeader = {}) { return bench::RunWrk(iURL, iHeader, 64); }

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

// Skips the benchmark when wrk or nginx is missing.
bool ToolsInstalled(benchmark::State& ioState)
{
    for (const char* tool : {"wrk", "nginx"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
            QStandardPaths::findExecutable(QString::fromLatin1(tool), {u"/usr/sbin"_s}).isEmpty()) {
            ioState.SkipWithError((std::string(tool) + " is not installed").c_str());
            return false;
        }
    return true;
}

// nginx on a loopback port serving the files of iDir with iWorkers worker processes; iLocations
// are its location blocks.
struct TNginx {
    TNginx(const QTemporaryDir& iDir, const QString& iLocations, int iWorkers)
    {
        {
            QFile conf(iDir.filePath(u"nginx.conf"_s));
            conf.open(QIODevice::WriteOnly);
            conf.write(QStringLiteral("worker_processes %3; pid %1/nginx.pid; error_log %1/error.log;\n"
                                      "events { worker_connections 1024; }\n"
                                      "http { access_log off; client_body_temp_path %1; proxy_temp_path %1; fastcgi_temp_path %1;"
                                      " uwsgi_temp_path %1; scgi_temp_path %1;\n"
                                      "  server { listen 127.0.0.1:%2; root %1; default_type application/json;"
                                      " charset utf-8; %4 } }\n")
                           .arg(iDir.path())
                           .arg(Port)
                           .arg(iWorkers)
                           .arg(iLocations)
                           .toUtf8());
        }
        QString path = QStandardPaths::findExecutable(u"nginx"_s);
        if (path.isEmpty())
            path = QStandardPaths::findExecutable(u"nginx"_s, {u"/usr/sbin"_s});
        Process.start(path, {u"-c"_s, iDir.filePath(u"nginx.conf"_s), u"-p"_s, iDir.path(), u"-g"_s, u"daemon off;"_s});
        Process.waitForStarted(10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~TNginx() { Stop(); }
    void Stop()
    {
        if (Process.state() == QProcess::NotRunning)
            return;
        Process.terminate();
        Process.waitForFinished(10000);
    }

    const int Port = FreePort();
    QProcess Process;
};

void BM_JSONRouteAgainstNginx(benchmark::State& ioState)
{
    if (!ToolsInstalled(ioState))
        return;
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

    // As many nginx workers as the server has threads serving connections.
    TNginx nginx(dir, u"location = /json { }"_s, server.fThreadCount);
    TWrkResult ours, theirs;
    for (auto _ : ioState) {
        ours = RunWrk(u"http://127.0.0.1:%1/json"_s.arg(server.BoundPort()));
        theirs = RunWrk(u"http://127.0.0.1:%1/json"_s.arg(nginx.Port));
        ioState.SetIterationTime(20);
    }
    nginx.Stop();
    server.SetActive(false);
    if (ours.RequestsPerSecond < 0 || theirs.RequestsPerSecond < 0) {
        ioState.SkipWithError("wrk failed");
        return;
    }
    ioState.counters["threads"] = server.fThreadCount;
    bench::ReportAgainst(ioState, "ours", ours, "nginx", theirs);
}
BENCHMARK(BM_JSONRouteAgainstNginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_AuthenticatedStatusAgainstNginx(benchmark::State& ioState)
{
    if (!ToolsInstalled(ioState))
        return;
    // The instance as the program makes it; its user store is the local auth.db.
    startuptest::TStartupInstance run;
    TInstanceData* instance = run.instance();
    const QString user = u"studio"_s;
    const QString password = u"on-air-2024"_s;
    bench::AddRESTUser(instance, user, password, u"GeneralRead"_s);
    {
        // Other users, so that the name lookup is a real index search.
        Ref<ISQLConnection> db = instance->GetAuthDatabaseConnection();
        db->ExecuteInTransaction([&] {
            auto more = db->PrepareStatement(u"INSERT INTO auth_users (name, pw_salt, pw_hash) VALUES (:n, 'x', 'y')"_s);
            for (int i = 0; i < 1000; ++i) {
                more->SetStringByName(u"n"_s, u"user%1"_s.arg(i));
                more->ExecuteUpdatePrepared();
            }
        });
    }
    Ref<TRESTRemote> remote = Create<TRESTRemote>(instance);
    remote->SetPort(0);
    remote->SetListenAddress(u"127.0.0.1"_s);
    instance->GetRemoteController()->Add(remote.get());
    remote->SetActive(true);
    if (remote->BoundPort() == 0) {
        ioState.SkipWithError("the REST remote does not listen");
        return;
    }
    const QString status = u"http://127.0.0.1:%1/status/onair"_s.arg(remote->BoundPort());
    const QString token = bench::RequestBearerToken(remote->BoundPort(), user, password);
    const QString bearer = u"Authorization: Bearer "_s + token;
    const QString basic = u"Authorization: Basic "_s + QString::fromLatin1((user + u':' + password).toUtf8().toBase64());
    // nginx serves the reply ours gives, byte for byte.
    const QByteArray reply = Curl({u"-H"_s, bearer, status});
    if (token.isEmpty() || reply.isEmpty() || Curl({u"-H"_s, basic, status}) != reply) {
        ioState.SkipWithError("no token, or the authenticated route does not answer");
        remote->SetActive(false);
        return;
    }
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(u"status"_s);
    {
        QFile file(dir.filePath(u"status/onair"_s));
        file.open(QIODevice::WriteOnly);
        file.write(reply);
    }
    // As many nginx workers as the remote's server has threads serving connections.
    const int threads = remote->ServingThreadCount();
    TNginx nginx(dir, u"location = /status/onair { }"_s, threads);

    TWrkResult withToken, withBasic, theirs;
    for (auto _ : ioState) {
        withToken = RunWrk(status, bearer);
        withBasic = RunWrk(status, basic);
        theirs = RunWrk(u"http://127.0.0.1:%1/status/onair"_s.arg(nginx.Port));
        ioState.SetIterationTime(30);
    }
    nginx.Stop();
    remote->SetActive(false);
    if (withToken.RequestsPerSecond < 0 || withBasic.RequestsPerSecond < 0 || theirs.RequestsPerSecond < 0) {
        ioState.SkipWithError("wrk failed (or a request was refused)");
        return;
    }
    ioState.counters["threads"] = threads;
    ioState.counters["bearer_rps"] = withToken.RequestsPerSecond;
    ioState.counters["basic_rps"] = withBasic.RequestsPerSecond;
    ioState.counters["nginx_rps"] = theirs.RequestsPerSecond;
    ioState.counters["bearer_ratio"] = withToken.RequestsPerSecond / theirs.RequestsPerSecond;
    ioState.counters["basic_ratio"] = withBasic.RequestsPerSecond / theirs.RequestsPerSecond;
    ioState.counters["bearer_p99_ms"] = withToken.P99Ms;
    ioState.counters["basic_p99_ms"] = withBasic.P99Ms;
    ioState.counters["nginx_p99_ms"] = theirs.P99Ms;
}
BENCHMARK(BM_AuthenticatedStatusAgainstNginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
