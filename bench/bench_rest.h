// Pieces the REST benchmarks share: wrk's rate and 99th percentile against a URL, and a user of
// the instance's own store (auth.db) with the REST plug-ins it may use, signed in for a bearer
// token as a client would be.
#pragma once

#include "app/auth/user_store.h"
#include "app/instance/instance.h"
#include "remote/rest/rest_remote.h"
#include "sql/core/sql_interface.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace bench {

struct TWrkResult {
    double RequestsPerSecond = -1;  // negative when wrk failed or a request was refused
    double P99Ms = -1;
};

// Milliseconds of a wrk latency text ("850.00us", "1.23ms", "2.01s").
inline double WrkMilliseconds(const QString& iValue, const QString& iUnit)
{
    const double value = iValue.toDouble();
    return iUnit == QLatin1String("us") ? value / 1000 : iUnit == QLatin1String("s") ? value * 1000 : value;
}

// Requests per second and the 99th percentile of the latency that wrk reports: two threads,
// iConnections connections, 10 seconds; iHeader: one more request header, when not empty.
inline TWrkResult RunWrk(const QString& iURL, const QString& iHeader, int iConnections)
{
    TWrkResult result;
    QProcess wrk;
    QStringList arguments{QStringLiteral("-t2"), QStringLiteral("-c%1").arg(iConnections), QStringLiteral("-d10s"),
                          QStringLiteral("--latency")};
    if (!iHeader.isEmpty())
        arguments << QStringLiteral("-H") << iHeader;
    wrk.start(QStandardPaths::findExecutable(QStringLiteral("wrk")), arguments << iURL);
    if (!wrk.waitForFinished(60000) || wrk.exitCode() != 0)
        return result;
    const QString output = QString::fromUtf8(wrk.readAllStandardOutput());
    const auto match = QRegularExpression(QStringLiteral("Requests/sec:\\s*([0-9.]+)")).match(output);
    if (!match.hasMatch() || output.contains(QLatin1String("Non-2xx")))
        return result;
    result.RequestsPerSecond = match.captured(1).toDouble();
    const auto p99 = QRegularExpression(QStringLiteral("\\n\\s*99%\\s+([0-9.]+)(us|ms|s)\\b")).match(output);
    if (p99.hasMatch())
        result.P99Ms = WrkMilliseconds(p99.captured(1), p99.captured(2));
    return result;
}

// Both runs' rates and 99th percentiles as counters iOurs + "_rps", iPeer + "_rps" and so on, and
// "ratio": our rate over the peer's (higher is better).
inline void ReportAgainst(benchmark::State& ioState, const std::string& iOurs, const TWrkResult& iOurResult,
                          const std::string& iPeer, const TWrkResult& iPeerResult)
{
    ioState.counters[iOurs + "_rps"] = iOurResult.RequestsPerSecond;
    ioState.counters[iPeer + "_rps"] = iPeerResult.RequestsPerSecond;
    ioState.counters["ratio"] = iOurResult.RequestsPerSecond / iPeerResult.RequestsPerSecond;
    ioState.counters[iOurs + "_p99_ms"] = iOurResult.P99Ms;
    ioState.counters[iPeer + "_p99_ms"] = iPeerResult.P99Ms;
}

// A user of the instance's store with iPermissions (REST plug-in IDs, comma-separated) in the
// REST remote's scope; its row ID.
inline std::int64_t AddRESTUser(TInstanceData* iInstance, const QString& iUser, const QString& iPassword,
                                const QString& iPermissions)
{
    Ref<ISQLConnection> db = iInstance->GetAuthDatabaseConnection();
    TSimpleAuthManager store(db, cRESTRemoteScope, MakeRef<TRESTPermissions>());
    const QString salt = TSimpleAuthManager::NewPasswordSalt();
    auto insert = db->PrepareInsertStatement(
        QStringLiteral("id"), QStringLiteral("INSERT INTO auth_users (name, pw_salt, pw_hash) VALUES (:n, :s, :h)"));
    insert->SetStringByName(QStringLiteral("n"), iUser);
    insert->SetStringByName(QStringLiteral("s"), salt);
    insert->SetStringByName(QStringLiteral("h"), TSimpleAuthManager::PasswordDigest(salt, iPassword));
    const auto id = insert->ExecuteInsert();
    insert.reset();
    auto grant = db->PrepareStatement(
        QStringLiteral("INSERT INTO auth_user_scopes (user_id, scope_id, permissions) VALUES (:u, :s, :p)"));
    grant->SetIntByName(QStringLiteral("u"), id);
    grant->SetIntByName(QStringLiteral("s"), store.GetScopeID());
    grant->SetStringByName(QStringLiteral("p"), iPermissions);
    grant->ExecuteUpdatePrepared();
    return id;
}

// curl's answer body to iArgs (the URL among them); empty when curl fails.
inline QByteArray Curl(const QStringList& iArgs)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               QStringList{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--max-time"), QStringLiteral("30")}
                   + iArgs);
    if (!curl.waitForFinished(60000) || curl.exitCode() != 0)
        return {};
    return curl.readAllStandardOutput();
}

// The access token the remote on iPort grants iUser for iPassword; empty when it grants none.
inline QString RequestBearerToken(int iPort, const QString& iUser, const QString& iPassword)
{
    const QByteArray grant = Curl({QStringLiteral("-d"),
                                   QStringLiteral("grant_type=password&username=%1&password=%2").arg(iUser, iPassword),
                                   QStringLiteral("http://127.0.0.1:%1/auth/token").arg(iPort)});
    return QJsonDocument::fromJson(grant).object().value(QStringLiteral("access_token")).toString();
}

}  // namespace bench
