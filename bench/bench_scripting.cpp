// Background scripts against C++ doing the same job, on an instance made as the program makes
// it (its audio offline), the scripts listed in part "scripting" and loaded at start-up.
// - BM_PlayerStartToScriptEvent: a player-start message, broadcast at the instance's dispatcher
//   with the player control's data (ordinary player, playlist, player, item), to the first
//   statement of a background script's ONPLAYERSTART; the peer is a C++ observer subscribed to
//   the same message on a message thread of its own, of the script's thread priority. Both get
//   every message, the observer first (it subscribed first); the first statement of each is the
//   item's SetTitle, which notes the time. 2,000 messages, one at a time, both threads idle
//   before each.
//   Counters: p50_ms and p99_ms of the script, observer_p50_ms and observer_p99_ms of the peer.
//   Target: the script's p99 at most 1 ms above the observer's.
// - BM_ScriptRESTHandlerAgainstStatusRoute: wrk (two threads, 16 connections, 10 s each) against
//   a background script's ONRESTREQUESTRAW answering "/script/onair", then against the REST
//   remote's own "/status/onair", both through the REST remote of remote.ini with the same
//   bearer token and the same reply. Counters: script_rps, onair_rps, ratio (script over
//   onair; target at least 0.3: a script's host answers one request at a time), and p99 of each.
#include "../tests/app/startup_instance.h"
#include "../tests/net_test_support.h"
#include "bench_rest.h"

#include "classes/enums/enum_types.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "playlist/item/dummy_playlist_item.h"
#include "scripting/background/notification_script.h"
#include "scripting/module/scripting_module.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using startuptest::TStartupInstance;

namespace {

constexpr int kWarmUp = 50;
constexpr int kSamples = 2000;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Notes when each side's first statement set its title: "script" or anything else (the peer).
class TStampedItem : public TDummyPlaylistItem {
    SENDALON_CLASS(TStampedItem, TDummyPlaylistItem)
public:
    using TDummyPlaylistItem::TDummyPlaylistItem;
    void SetTitle(const QString& iValue) override
    {
        (iValue == u"script"_s ? Script : Observer).store(NowNs(), std::memory_order_release);
    }
    std::atomic<std::int64_t> Script{0};
    std::atomic<std::int64_t> Observer{0};
};

// Waits (yielding) until iStamp is set; false after 10 s.
bool WaitForStamp(const std::atomic<std::int64_t>& iStamp)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (iStamp.load(std::memory_order_acquire) == 0)
        if (std::chrono::steady_clock::now() > limit)
            return false;
        else
            std::this_thread::yield();
    return true;
}

// Waits up to a minute until every background script of the instance is loaded.
bool ScriptsLoaded(const TStartupInstance& iRun, std::size_t iCount)
{
    Ref<scripting::TScriptingModule> module = iRun.Module<scripting::TScriptingModule>();
    auto* list = module ? dynamic_cast<scripting::TNotificationScriptList*>(module->GetNotificationScripts().get())
                        : nullptr;
    if (!list)
        return false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < limit) {
        const auto scripts = list->Snapshot();
        if (scripts.size() == iCount
            && std::all_of(scripts.begin(), scripts.end(), [](const auto& s) { return s->IsLoaded(); }))
            return true;
        QThread::msleep(10);
    }
    return false;
}

// The "scripting" part listing iFile as the one background script.
QByteArray ScriptingPart(const QString& iFile)
{
    return "[NotificationScript0]\nType=NotificationScript\nEnabled=on\nFilename=" + iFile.toUtf8() + "\nAutoReload=on\n";
}

void ReportPercentiles(benchmark::State& ioState, const char* iPrefix, std::vector<std::int64_t> ioSamples)
{
    std::sort(ioSamples.begin(), ioSamples.end());
    auto at = [&](double iQuantile) {
        return double(ioSamples[std::size_t(iQuantile * double(ioSamples.size() - 1))]) / 1e6;
    };
    const std::string prefix(iPrefix);
    ioState.counters[prefix + "p50_ms"] = at(0.50);
    ioState.counters[prefix + "p99_ms"] = at(0.99);
    ioState.counters[prefix + "max_ms"] = at(1.0);
}

const QByteArray kPlayerStartScript = R"(procedure ONPLAYERSTART(iPlaylist, iPlayer: integer; iItem: IPlaylistItem);
begin
  iItem.SetTitle('script');
end;
)";

void BM_PlayerStartToScriptEvent(benchmark::State& ioState)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"playerstart.qvs"_s);
    TStartupInstance::WriteFile(file, kPlayerStartScript);
    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.ConfigFiles[u"scripting.ini"_s] = ScriptingPart(file);
    TStartupInstance run(options);
    // The peer subscribes before the script loads: a broadcast reaches the subscribers in the
    // order they subscribed, so the observer's thread is woken first.
    Ref<TStampedItem> item = Create<TStampedItem>(run.instance());
    TThreadMessageQueue observer(run.instance(), u"TBenchObserver"_s, false, tpLower);
    observer.SetOnMessage([](const TMessageRec& iMessage) {
        if (iMessage.MessageType != MSG_PLAYERCONTROL_START || iMessage.Data.size() < 4)
            return;
        if (Ref<IPlaylistItem> started = QueryRef<IPlaylistItem>(iMessage.Data[3].value<Ref<IInterface>>().get()))
            started->SetTitle(u"observer"_s);
    });
    observer.SubscribeToMessage(MSG_PLAYERCONTROL_START);
    // The studio's start: playout, then the start-up message that loads the scripts.
    run.StartPlayout();
    run->Startup();
    if (!ScriptsLoaded(run, 1)) {
        ioState.SkipWithError("the background script did not load");
        return;
    }
    IMessageDispatcher* dispatcher = run->GetMessageDispatcher();
    const TVariantArray data{int(SendalonTypes::ptOrdinaryPlayer), 0, 0,
                             QVariant::fromValue(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())))};

    std::vector<std::int64_t> script, peer;
    bool lost = false;
    for (auto _ : ioState) {
        script.clear();
        peer.clear();
        for (int i = 0; i < kWarmUp + kSamples && !lost; ++i) {
            item->Script = 0;
            item->Observer = 0;
            const std::int64_t sent = NowNs();
            dispatcher->BroadcastMessage(TMessageRec(item->GetObjectID(), MSG_PLAYERCONTROL_START, data));
            lost = !WaitForStamp(item->Script) || !WaitForStamp(item->Observer);
            if (i >= kWarmUp) {
                script.push_back(item->Script - sent);
                peer.push_back(item->Observer - sent);
            }
            // Both threads go idle again: each message wakes them as a real start would.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    observer.Close();
    if (lost) {
        ioState.SkipWithError("a message did not reach the script or the observer within 10 s");
        return;
    }
    ReportPercentiles(ioState, "", script);
    ReportPercentiles(ioState, "observer_", peer);
    ioState.counters["samples"] = double(script.size());
}
BENCHMARK(BM_PlayerStartToScriptEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

// Answers "/script/onair" as the remote answers "/status/onair" while the studio is off air.
const QByteArray kRESTScript
    = R"(procedure ONRESTREQUESTRAW(const Request: TRawRESTRequest; var Response: TRawRESTResponse);
begin
  if (Request.Method = 'GET') and (Request.Document = '/script/onair') then
  begin
    Response.ResponseNo := 200;
    Response.ContentType := 'application/json';
    Response.CharSet := 'utf-8';
    Response.Data := 'false';
    Response.Handled := True;
  end;
end;
)";

void BM_ScriptRESTHandlerAgainstStatusRoute(benchmark::State& ioState)
{
    if (QStandardPaths::findExecutable(u"wrk"_s).isEmpty()) {
        ioState.SkipWithError("wrk is not installed");
        return;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(u"rest.qvs"_s);
    TStartupInstance::WriteFile(file, kRESTScript);
    const int port = FreeLoopbackPort();
    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.ConfigFiles[u"scripting.ini"_s] = ScriptingPart(file);
    options.ConfigFiles[u"remote.ini"_s] = "[Remote0]\nType=REST\nEnabled=on\nPort=" + QByteArray::number(port) + "\n";
    TStartupInstance run(options);
    // The studio's start switches the remotes on with playout and the scripts at start-up.
    run.StartPlayout();
    run->Startup();
    if (!ScriptsLoaded(run, 1)) {
        ioState.SkipWithError("the background script did not load");
        return;
    }
    const QString user = u"studio"_s;
    const QString password = u"on-air-2024"_s;
    bench::AddRESTUser(run.instance(), user, password, u"GeneralRead,Scripting"_s);
    const QString token = bench::RequestBearerToken(port, user, password);
    const QString bearer = u"Authorization: Bearer "_s + token;
    const QString script = u"http://127.0.0.1:%1/script/onair"_s.arg(port);
    const QString onair = u"http://127.0.0.1:%1/status/onair"_s.arg(port);
    const QByteArray scriptReply = bench::Curl({u"-H"_s, bearer, script});
    if (token.isEmpty() || scriptReply.isEmpty() || bench::Curl({u"-H"_s, bearer, onair}) != scriptReply) {
        ioState.SkipWithError("no token, or the script and the remote do not give the same reply");
        return;
    }
    bench::TWrkResult ours, theirs;
    for (auto _ : ioState) {
        ours = bench::RunWrk(script, bearer, 16);
        theirs = bench::RunWrk(onair, bearer, 16);
        ioState.SetIterationTime(20);
    }
    if (ours.RequestsPerSecond < 0 || theirs.RequestsPerSecond < 0) {
        ioState.SkipWithError("wrk failed (or a request was refused)");
        return;
    }
    bench::ReportAgainst(ioState, "script", ours, "onair", theirs);
}
BENCHMARK(BM_ScriptRESTHandlerAgainstStatusRoute)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
