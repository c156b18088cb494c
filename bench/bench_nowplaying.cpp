// The now-playing outputs under a burst of 10,000 item starts on an instance made by the
// program's own start-up: a line log file, an HTTP POST to the recording web server of the
// output tests and a SQLite table, all three at once. Counters per output: events per second
// (from the first start to the last arrival), p99 in ms from an item's start to its arrival at
// the sink, and reorderings (arrivals of an event after a later one). Case /1 adds an e-mail
// output whose server takes the connection and never answers: the others' p99 should not move.
// The peer: one curl process posting the same 10,000 bodies to the same recording server, one
// after the other, each on a connection of its own.
//
// Arrivals are seen by one watcher thread polling the three sinks every millisecond: the line
// file and the server's record file are read on from where they were, the table by its row ids.
#include "../tests/app/startup_instance.h"

#include "app/syslog/log_interfaces.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/logs/now_playing_logger.h"
#include "sql/core/sql_interface.h"

#include <benchmark/benchmark.h>

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEvents = 10000;

// The recording web server of the now-playing output tests; it prints "PORT <n>" when ready.
class TRecordingSink {
public:
    TRecordingSink()
    {
        fRecord = fDir.filePath(u"requests.jsonl"_s);
        fProcess.start(u"python3"_s, {QStringLiteral(SENDALON_SOURCE_DIR "/tests/logging/nowplaying_sink.py"), u"--record"_s, fRecord});
        if (!fProcess.waitForReadyRead(20000))
            throw std::runtime_error("the recording server did not start");
        const QByteArray line = fProcess.readLine().trimmed();
        if (!line.startsWith("PORT "))
            throw std::runtime_error("the recording server said no port");
        fPort = line.mid(5).toInt();
    }
    ~TRecordingSink()
    {
        fProcess.closeWriteChannel();
        if (!fProcess.waitForFinished(5000))
            fProcess.kill();
        fProcess.waitForFinished(2000);
    }
    QString Url() const { return u"http://127.0.0.1:%1/np"_s.arg(fPort); }
    const QString& Record() const { return fRecord; }

private:
    QTemporaryDir fDir;
    QString fRecord;
    QProcess fProcess;
    int fPort = 0;
};

// A mail server that takes every connection and never says a word.
class TStalledMailServer {
public:
    TStalledMailServer()
    {
        fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fSocket < 0 || ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(fSocket, 64) != 0 || ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no listening socket");
        fPort = ntohs(address.sin_port);
    }
    ~TStalledMailServer() { ::close(fSocket); }
    int Port() const { return fPort; }

private:
    // Never accepted: the system completes the connections into the backlog, nobody answers.
    int fSocket = -1;
    int fPort = 0;
};

// The arrivals at one sink, in the order they were seen.
struct TArrivals {
    std::vector<Clock::time_point> At = std::vector<Clock::time_point>(kEvents);
    std::vector<bool> Seen = std::vector<bool>(kEvents);
    int Count = 0;
    int Reorderings = 0;
    int Highest = -1;
    Clock::time_point Last;

    void Arrived(int iSeq, Clock::time_point iNow)
    {
        if (iSeq < 0 || iSeq >= kEvents || Seen[iSeq])
            return;
        Seen[iSeq] = true;
        At[iSeq] = iNow;
        Last = iNow;
        ++Count;
        if (iSeq < Highest)
            ++Reorderings;
        Highest = std::max(Highest, iSeq);
    }
};

// New whole lines of a growing file, read on from where the last call stopped.
class TTail {
public:
    explicit TTail(QString iName) : fName(std::move(iName)) { }
    QList<QByteArray> NewLines()
    {
        QList<QByteArray> lines;
        QFile file(fName);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(fOffset))
            return lines;
        fPending += file.readAll();
        qsizetype end;
        while ((end = fPending.indexOf('\n')) >= 0) {
            lines << fPending.left(end).trimmed();
            fPending.remove(0, end + 1);
        }
        fOffset = file.pos();
        return lines;
    }

private:
    QString fName;
    qint64 fOffset = 0;
    QByteArray fPending;
};

int SeqOfPost(const QByteArray& iRecordLine)
{
    const QJsonObject entry = QJsonDocument::fromJson(iRecordLine).object();
    const QByteArray body = QByteArray::fromBase64(entry[u"body"_s].toString().toLatin1());
    return body.startsWith("seq=") ? body.mid(4).toInt() : -1;
}

double P99Ms(const std::vector<Clock::time_point>& iStarts, const TArrivals& iArrivals)
{
    std::vector<double> delays;
    for (int i = 0; i < kEvents; ++i)
        if (iArrivals.Seen[i])
            delays.push_back(std::chrono::duration<double, std::milli>(iArrivals.At[i] - iStarts[i]).count());
    if (delays.empty())
        return -1;
    std::sort(delays.begin(), delays.end());
    return delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
}

double PerSecond(Clock::time_point iFirst, const TArrivals& iArrivals)
{
    const double seconds = std::chrono::duration<double>(iArrivals.Last - iFirst).count();
    return seconds > 0 ? iArrivals.Count / seconds : 0;
}

// arg 0: file, HTTP POST and database; arg 1: the same with an e-mail output to a stalled server.
void BM_NowPlayingOutputs(benchmark::State& state)
{
    const bool stalledMail = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        TRecordingSink http;
        TStalledMailServer mail;
        const QString lineFile = dir.filePath(u"np.log"_s);
        const QString dbFile = dir.filePath(u"np.sqlite"_s);
        {
            Ref<ISQLConnection> db = CreateSQLConnection(SQLiteConnectionString(dbFile));
            db->ExecuteDirect(u"PRAGMA journal_mode=WAL"_s);
            db->ExecuteDirect(u"CREATE TABLE np (seq INTEGER)"_s);
        }
        QByteArray logging = "[LogInterface0]\nType=File\nEnabled=on\nOptions=-\nFilename=" + lineFile.toUtf8()
                             + "\nFormat=%b\n"
                               "[LogInterface1]\nType=HTTPPOST\nEnabled=on\nOptions=-\nBaseURL="
                             + http.Url().toUtf8()
                             + "\nParam0=seq\nValue0=%b\n"
                               "[LogInterface2]\nType=Database\nEnabled=on\nOptions=-\nURL="
                             + SQLiteConnectionString(dbFile).toUtf8() + "\nStatement=INSERT INTO np (seq) VALUES (%b)\n";
        if (stalledMail)
            logging += "[LogInterface3]\nType=Email\nEnabled=on\nOptions=-\nSubject=%b\nBody=%b\n";
        startuptest::TStartupOptions options = startuptest::OfflineStartup(
            "[SMTP]\nHost=127.0.0.1\nPort=" + QByteArray::number(mail.Port())
            + "\nEncryption=none\nDefaultRecipient=desk@station.example\n");
        options.ConfigFiles[u"logging.ini"_s] = logging;
        startuptest::TStartupInstance run(options);
        Ref<ILogger> logger = QueryRef<ILogger>(run->GetLogger());
        logger->GetLogInterfaces()->SetActive(true);
        std::vector<Ref<TDummyPlaylistItem>> items;
        for (int i = 0; i < kEvents; ++i) {
            items.push_back(Create<TDummyPlaylistItem>(run.get()));
            items.back()->SetTitle(QString::number(i));
        }

        TArrivals file, post, table;
        std::atomic<bool> stop{false};
        std::thread watcher([&] {
            TTail lines(lineFile), posts(http.Record());
            Ref<ISQLConnection> db = CreateSQLConnection(SQLiteConnectionString(dbFile));
            std::int64_t lastRow = 0;
            while (!stop.load()) {
                const Clock::time_point now = Clock::now();
                for (const QByteArray& line : lines.NewLines())
                    file.Arrived(line.isEmpty() ? -1 : line.toInt(), now);
                for (const QByteArray& line : posts.NewLines())
                    post.Arrived(SeqOfPost(line), now);
                try {
                    Ref<ISQLResultSet> rows =
                        db->PrepareStatement(u"SELECT rowid, seq FROM np WHERE rowid > %1 ORDER BY rowid"_s.arg(lastRow))
                            ->ExecuteQueryPrepared();
                    while (rows->Next()) {
                        lastRow = rows->GetInt64(1);
                        table.Arrived(rows->GetInt(2), now);
                    }
                } catch (const Exception&) {
                    // Busy for a moment: the next round reads it.
                }
                if (file.Count == kEvents && post.Count == kEvents && table.Count == kEvents)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

        state.ResumeTiming();
        std::vector<Clock::time_point> starts(kEvents);
        const Clock::time_point first = Clock::now();
        Ref<ILoggingTicket> ticket;
        for (int i = 0; i < kEvents; ++i) {
            starts[i] = Clock::now();
            ticket = logger->StartLogEx(items[i].get(), 0, true, false);
        }
        ticket = nullptr;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(300);
        while (Clock::now() < deadline && !(file.Count == kEvents && post.Count == kEvents && table.Count == kEvents))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
        watcher.join();
        state.PauseTiming();

        if (file.Count < kEvents || post.Count < kEvents || table.Count < kEvents)
            state.SkipWithError(QStringLiteral("arrived: file %1, post %2, database %3 of %4")
                                    .arg(file.Count)
                                    .arg(post.Count)
                                    .arg(table.Count)
                                    .arg(kEvents)
                                    .toStdString()
                                    .c_str());
        state.counters["file_eps"] = PerSecond(first, file);
        state.counters["http_eps"] = PerSecond(first, post);
        state.counters["db_eps"] = PerSecond(first, table);
        state.counters["file_p99_ms"] = P99Ms(starts, file);
        state.counters["http_p99_ms"] = P99Ms(starts, post);
        state.counters["db_p99_ms"] = P99Ms(starts, table);
        state.counters["reorderings"] = file.Reorderings + post.Reorderings + table.Reorderings;
        // The instance's end aborts the mail in hand and drops the queued ones.
        logger->GetLogInterfaces()->SetActive(false);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NowPlayingOutputs)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bodies posted by one curl process to the same server, one after the other.
void BM_CurlLoopPost(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        TRecordingSink http;
        QByteArray config;
        // Each post on a connection of its own: on one kept connection every answer of the
        // recording server (head and body written apart) waits for the delayed acknowledgement,
        // 40 ms a post.
        for (int i = 0; i < kEvents; ++i)
            config += QByteArray(i ? "next\n" : "") + "url = \"" + http.Url().toUtf8() + "\"\ndata = \"seq="
                      + QByteArray::number(i) + "\"\noutput = \"/dev/null\"\nheader = \"Connection: close\"\n";
        QFile configFile(dir.filePath(u"posts.conf"_s));
        if (!configFile.open(QIODevice::WriteOnly) || configFile.write(config) != config.size())
            throw std::runtime_error("cannot write the curl configuration");
        configFile.close();
        TArrivals post;
        TTail posts(http.Record());
        state.ResumeTiming();
        const Clock::time_point first = Clock::now();
        QProcess curl;
        curl.start(u"curl"_s, {u"-s"_s, u"-K"_s, configFile.fileName()});
        while (post.Count < kEvents && curl.state() != QProcess::NotRunning) {
            const Clock::time_point now = Clock::now();
            for (const QByteArray& line : posts.NewLines())
                post.Arrived(SeqOfPost(line), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            curl.waitForFinished(0);
        }
        curl.waitForFinished(300000);
        const Clock::time_point now = Clock::now();
        for (const QByteArray& line : posts.NewLines())
            post.Arrived(SeqOfPost(line), now);
        state.PauseTiming();
        if (post.Count < kEvents)
            state.SkipWithError(QStringLiteral("curl posted %1 of %2").arg(post.Count).arg(kEvents).toStdString().c_str());
        state.counters["posts_per_second"] = PerSecond(first, post);
        state.counters["reorderings"] = post.Reorderings;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CurlLoopPost)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
