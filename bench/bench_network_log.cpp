// The TCP now-playing output under a burst: 1,000 items reported on air at once through the
// logger of an instance made as the program makes it, each event's title ("%b") sent on its own
// connection from the output's ordered worker to a peer of the benchmark's own on loopback, which
// reads every connection to its close. Timed from the first report to the 1,000th text in; the
// texts must arrive complete and in the order of the reports.
// Peer: socat sending the same 1,000 texts to the same peer, one connection (one socat run) per
// text, from one shell loop. Needs socat.
#include "../tests/app/startup_instance.h"

#include "playlist/item/dummy_playlist_item.h"
#include "playlist/logs/now_playing_logger.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kEvents = 1000;

QString Title(int iIndex) { return u"Title %1 – Ärger"_s.arg(iIndex, 4, 10, QChar(u'0')); }

// A loopback listener that reads each connection to its close, one after the other, and keeps
// what each brought.
class TReadingPeer {
public:
    TReadingPeer()
    {
        fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fListener < 0 || ::bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(fListener, 128) != 0 || ::getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        fPort = ntohs(address.sin_port);
        fThread = std::thread([this] { Run(); });
    }
    ~TReadingPeer()
    {
        fStop = true;
        if (fThread.joinable())
            fThread.join();
        if (fListener >= 0)
            ::close(fListener);
    }
    int Port() const { return fPort; }

    void Clear()
    {
        std::lock_guard lock(fMutex);
        fTexts.clear();
    }
    // Waits until iCount texts are in; the texts, or fewer after a minute.
    std::vector<QByteArray> Wait(std::size_t iCount)
    {
        std::unique_lock lock(fMutex);
        fChanged.wait_for(lock, std::chrono::minutes(1), [&] { return fTexts.size() >= iCount; });
        return fTexts;
    }

private:
    void Run()
    {
        while (!fStop) {
            pollfd p{fListener, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int connection = ::accept(fListener, nullptr, nullptr);
            if (connection < 0)
                continue;
            QByteArray text;
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(connection, buffer, sizeof(buffer), 0)) > 0)
                text.append(buffer, n);
            ::close(connection);
            std::lock_guard lock(fMutex);
            fTexts.push_back(text);
            fChanged.notify_all();
        }
    }

    int fListener = -1;
    int fPort = 0;
    std::atomic<bool> fStop{false};
    std::thread fThread;
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::vector<QByteArray> fTexts;
};

bool InOrder(const std::vector<QByteArray>& iTexts)
{
    if (iTexts.size() != std::size_t(kEvents))
        return false;
    for (int i = 0; i < kEvents; ++i)
        if (iTexts[std::size_t(i)] != Title(i).toUtf8())
            return false;
    return true;
}

void BM_TCPLogThousandEventsInOrder(benchmark::State& ioState)
{
    TReadingPeer peer;
    if (!peer.Port()) {
        ioState.SkipWithError("no loopback port");
        return;
    }
    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.ConfigFiles[u"logging.ini"_s]
        = u"[LogInterface0]\nType=TCP\nEnabled=on\nOptions=-\nHost=127.0.0.1\nPort=%1\nTemplate=%b\n"_s.arg(peer.Port()).toUtf8();
    startuptest::TStartupInstance run(options);
    run.StartPlayout();
    Ref<ILogger> logger = QueryRef<ILogger>(run.instance()->GetLogger());
    std::vector<Ref<IPlaylistItem>> items;
    for (int i = 0; i < kEvents; ++i) {
        Ref<TDummyPlaylistItem> item = Create<TDummyPlaylistItem>(run.instance());
        item->SetTitle(Title(i));
        items.push_back(item);
    }
    for (auto _ : ioState) {
        ioState.PauseTiming();
        peer.Clear();
        std::vector<Ref<ILoggingTicket>> tickets;
        tickets.reserve(items.size());
        ioState.ResumeTiming();
        for (const Ref<IPlaylistItem>& item : items)
            tickets.push_back(logger->StartLogEx(item.get(), 0, true, false));
        const std::vector<QByteArray> received = peer.Wait(kEvents);
        if (!InOrder(received)) {
            const std::string what = "the texts did not all arrive, or not in order: " + std::to_string(received.size())
                + " texts, the first " + (received.empty() ? std::string() : received.front().toStdString());
            ioState.SkipWithError(what.c_str());
            return;
        }
        ioState.PauseTiming();
        tickets.clear();
        ioState.ResumeTiming();
    }
    ioState.counters["events_per_s"] = benchmark::Counter(double(kEvents), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TCPLogThousandEventsInOrder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SocatLoopThousandTexts(benchmark::State& ioState)
{
    const QString socat = QStandardPaths::findExecutable(u"socat"_s);
    TReadingPeer peer;
    QTemporaryDir dir;
    if (socat.isEmpty() || !peer.Port() || !dir.isValid()) {
        ioState.SkipWithError("no socat or no loopback port");
        return;
    }
    QFile texts(dir.filePath(u"texts"_s));
    if (!texts.open(QIODevice::WriteOnly))
        return ioState.SkipWithError("cannot write the texts");
    for (int i = 0; i < kEvents; ++i)
        texts.write(Title(i).toUtf8() + '\n');
    texts.close();
    const QString loop = u"while IFS= read -r t; do printf '%s' \"$t\" | '%1' -u STDIN TCP:127.0.0.1:%2; done < '%3'"_s
                             .arg(socat)
                             .arg(peer.Port())
                             .arg(texts.fileName());
    for (auto _ : ioState) {
        ioState.PauseTiming();
        peer.Clear();
        ioState.ResumeTiming();
        QProcess shell;
        shell.start(u"bash"_s, {u"-c"_s, loop});
        if (!shell.waitForFinished(120000) || !InOrder(peer.Wait(kEvents))) {
            ioState.SkipWithError("socat's texts did not all arrive, or not in order");
            return;
        }
    }
    ioState.counters["events_per_s"] = benchmark::Counter(double(kEvents), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SocatLoopThousandTexts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
