// A script's event procedures and timers: the engine's messages on the program's instance with
// its playout engine on the offline audio engine, each row naming the procedure called (or
// none) and its arguments; the timers on a dispatcher whose clock the test moves, so every tick
// is counted exactly.
#include "../classes/test_instance.h"
#include "../playout/playout_engine_bed.h"

#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "classes/threads/message_bus.h"
#include "playout/cartwall/cartwall_control.h"
#include "playout/cartwall/cartwall_page_control.h"
#include "playout/carts/cart_player_control.h"
#include "playout/carts/cartwall_item.h"
#include "playout/sources/source_control.h"
#include "scripting/core/core_library.h"
#include "scripting/events/core_notification.h"

#include <QStringList>
#include <condition_variable>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace script;
using namespace scripting;
using playouttest::TEngineBed;

namespace {

// What the script notes with Note(text), and how many marker messages its thread has passed.
struct TNotes {
    std::mutex Lock;
    std::condition_variable Changed;
    QStringList Lines;
    int Markers = 0;
    std::function<QString()> Stamp;    // put before each line (the timers' clock)

    void Add(const QString& iLine)
    {
        std::lock_guard lock(Lock);
        Lines << (Stamp ? Stamp() + u" "_s : QString()) + iLine;
        Changed.notify_all();
    }
    QStringList Take()
    {
        std::lock_guard lock(Lock);
        return std::exchange(Lines, {});
    }
    bool WaitFor(const std::function<bool()>& iDone)
    {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, std::chrono::seconds(30), iDone);
    }
};

// Gives the script Note, and counts the marker messages (MSG_NONE from kMarker) on its thread:
// everything queued before a marker has been handled once the marker is counted.
constexpr TObjectID kMarker = 0x5C1A7E;

class TNotePlugin : public TInterfacedObject, public IScriptPlugin {
public:
    explicit TNotePlugin(TNotes& iNotes) : fNotes(iNotes) {}
    void OnCreate(IScript&) override {}
    void OnCompile(IScript& iScript) override
    {
        iScript.AddFunction(u"procedure Note(iText: string);"_s, [this](const QString& t) { fNotes.Add(t); });
    }
    void Finalize() override {}
private:
    TNotes& fNotes;
};

class TMarkerPlugin : public TBaseNotificationScriptPlugin {
public:
    explicit TMarkerPlugin(TNotes& iNotes) : fNotes(iNotes) {}
    void ProcessMessage(const TMessageRec& iMessage) override
    {
        if (iMessage.MessageType == MSG_NONE && iMessage.Sender == kMarker) {
            std::lock_guard lock(fNotes.Lock);
            ++fNotes.Markers;
            fNotes.Changed.notify_all();
        }
    }
private:
    TNotes& fNotes;
};

TScriptHostOptions NotingOptions(TScriptHostOptions iOptions, TNotes& iNotes)
{
    iOptions.plugins.push_back([&iNotes] { return Ref<IScriptPlugin>(new TNotePlugin(iNotes)); });
    iOptions.notificationPlugins.push_back([&iNotes] { return Ref<INotificationScriptPlugin>(new TMarkerPlugin(iNotes)); });
    return iOptions;
}

// ---- timers on the dispatcher's clock ----

class ScriptTimers : public ::testing::Test {
protected:
    void SetUp() override
    {
        fInstance->SetMessageDispatcher(fDispatcher.get());
        fNotes.Stamp = [this] { return QString::number(fNow.load() - kStart); };
    }
    void TearDown() override
    {
        fRunner.reset();
        fInstance->SetMessageDispatcher(nullptr);
    }
    void Load(const char* iSource)
    {
        TScriptHostOptions options;
        fRunner = std::make_unique<TScriptEventRunner>(fInstance.get(), NotingOptions(options, fNotes));
        fRunner->Load(QString::fromUtf8(iSource), u"timers.qvs"_s);
    }
    // Moves the clock in steps of iStep up to iUntil ms after the start; after each step every
    // tick that fell due has been handled.
    void RunUntil(std::int64_t iUntil, std::int64_t iStep)
    {
        while (fNow.load() - kStart < iUntil) {
            int markers;
            {
                std::lock_guard lock(fNotes.Lock);
                markers = fNotes.Markers;
            }
            // Due with the step's end, after the ticks due then that were posted before it.
            fDispatcher->PostMessageDelayed(fRunner->MessageHandle(), int(iStep), TMessageRec(kMarker, MSG_NONE));
            fNow.fetch_add(iStep);
            fDispatcher->PostMessageDelayed(2147483646, -1, TMessageRec());
            ASSERT_TRUE(fNotes.WaitFor([&] { return fNotes.Markers > markers; })) << "at " << fNow.load() - kStart;
        }
    }
    static constexpr std::int64_t kStart = 1000000;
    std::atomic<std::int64_t> fNow{kStart};
    std::unique_ptr<TMessageDispatcher> fDispatcher =
        std::make_unique<TMessageDispatcher>(3, [this] { return fNow.load(); });
    Ref<TTestInstance> fInstance{new TTestInstance()};
    TNotes fNotes;
    std::unique_ptr<TScriptEventRunner> fRunner;
};

TEST_F(ScriptTimers, RestartFromInsideOnTimerSwitchesTheIntervalWithoutAStrayTick)
{
    Load("var n: integer;\nprocedure OnTimer;\nbegin\n  n := n + 1;\n  Note('tick');\n  if n = 2 then EnableTimer(5000);\nend;\n"
         "begin\n  EnableTimer(1000);\nend.");
    RunUntil(13000, 500);
    EXPECT_EQ(fNotes.Take(), (QStringList{u"1000 tick"_s, u"2000 tick"_s, u"7000 tick"_s, u"12000 tick"_s}));
}

TEST_F(ScriptTimers, DisableAndEnableWithinOneIntervalGiveOneChain)
{
    Load("procedure OnTimer;\nbegin\n  Note('tick');\nend;\nprocedure Toggle;\nbegin\n  DisableTimer;\n  EnableTimer(1000);\nend;\n"
         "begin\n  EnableTimer(1000);\nend.");
    RunUntil(500, 100);
    fRunner->Host().GetProcMethod(u"Toggle"_s).Call();
    RunUntil(4000, 100);
    EXPECT_EQ(fNotes.Take(), (QStringList{u"1500 tick"_s, u"2500 tick"_s, u"3500 tick"_s}));
}

TEST_F(ScriptTimers, TwoNamedTimersTickIndependentlyAndAStoppedOneEnds)
{
    Load("procedure OnTimerEx(iID: string);\nbegin\n  Note(iID);\nend;\n"
         "procedure StopB;\nbegin\n  DisableTimerEx('B');\n  DisableTimerEx('unknown');\nend;\n"
         "begin\n  EnableTimerEx('A', 500);\n  EnableTimerEx('B', 700);\nend.");
    RunUntil(2100, 100);
    EXPECT_EQ(fNotes.Take(), (QStringList{u"500 A"_s, u"700 B"_s, u"1000 A"_s, u"1400 B"_s, u"1500 A"_s, u"2000 A"_s,
                                          u"2100 B"_s}));
    fRunner->Host().GetProcMethod(u"StopB"_s).Call();
    RunUntil(3100, 100);
    EXPECT_EQ(fNotes.Take(), (QStringList{u"2500 A"_s, u"3000 A"_s}));
}

TEST_F(ScriptTimers, AnExceptionInOnTimerDoesNotStopTheChain)
{
    Load("procedure OnTimer;\nbegin\n  Note('tick');\n  raise Exception.Create('timer failed');\nend;\nbegin\n  EnableTimer(1000);\nend.");
    RunUntil(3000, 500);
    EXPECT_EQ(fNotes.Take(), (QStringList{u"1000 tick"_s, u"2000 tick"_s, u"3000 tick"_s}));
    int errors = 0;
    for (const TTestLogEntry& e : fInstance->Log().Entries())
        if (e.Category == SendalonTypes::lcError && e.Message.contains(u"timer failed"_s) &&
            e.Message.contains(u"timers.qvs"_s) && e.Message.contains(u"MSG_SCRIPT_TIMER"_s))
            ++errors;
    EXPECT_EQ(errors, 3);
}

// A zero or negative interval would post each tick due at once, and the script's thread would
// do nothing else: such intervals tick every 10 ms.
TEST_F(ScriptTimers, IntervalsBelowTenMillisecondsTickEveryTen)
{
    Load("procedure OnTimer;\nbegin\n  Note('t');\nend;\nprocedure OnTimerEx(iID: string);\nbegin\n  Note(iID);\nend;\n"
         "begin\n  EnableTimer(0);\n  EnableTimerEx('neg', -5);\nend.");
    RunUntil(30, 5);
    EXPECT_EQ(fNotes.Take(), (QStringList{u"10 t"_s, u"10 neg"_s, u"20 t"_s, u"20 neg"_s, u"30 t"_s, u"30 neg"_s}));
}

// ---- events from the engine ----

const char* const kEventScript =
    "function Obj(i: IPlaylistItem): string;\nbegin\n  if i <> nil then Result := i.GetTitle else Result := 'nil';\nend;\n"
    "function Cart(i: IAudioCartwallItem): string;\nbegin\n  if i <> nil then Result := 'cart ' + Obj(i.GetPlaylistItem) else Result := 'nil';\nend;\n"
    "procedure OnOnAir;\nbegin\n  Note('ONONAIR');\nend;\n"
    "procedure OnOffAir;\nbegin\n  Note('ONOFFAIR');\nend;\n"
    "procedure OnPlayerStart(iPlaylist, iPlayer: integer; iItem: IPlaylistItem);\nbegin\n  Note('ONPLAYERSTART ' + IntToStr(iPlaylist) + ' ' + IntToStr(iPlayer) + ' ' + Obj(iItem));\nend;\n"
    "procedure OnPlayerStop(iPlaylist, iPlayer: integer; iDuration: double; iItem: IPlaylistItem);\nbegin\n  Note('ONPLAYERSTOP ' + IntToStr(iPlaylist) + ' ' + IntToStr(iPlayer) + ' ' + Obj(iItem));\nend;\n"
    "procedure OnPlaylistChange(iPlaylist: integer);\nbegin\n  Note('ONPLAYLISTCHANGE ' + IntToStr(iPlaylist));\nend;\n"
    "procedure OnPlayerPFLOn(iPlaylist, iPlayer, iPFLCount: integer);\nbegin\n  Note('ONPLAYERPFLON ' + IntToStr(iPlaylist) + ' ' + IntToStr(iPlayer) + ' ' + IntToStr(iPFLCount));\nend;\n"
    "procedure OnPlayerPFLOff(iPlaylist, iPlayer, iPFLCount: integer);\nbegin\n  Note('ONPLAYERPFLOFF ' + IntToStr(iPlaylist) + ' ' + IntToStr(iPlayer) + ' ' + IntToStr(iPFLCount));\nend;\n"
    "procedure OnPFLOn(iItem: IPlaylistItem; iCount: integer);\nbegin\n  Note('ONPFLON ' + Obj(iItem) + ' ' + IntToStr(iCount));\nend;\n"
    "procedure OnPFLOff(iItem: IPlaylistItem; iCount: integer);\nbegin\n  Note('ONPFLOFF ' + Obj(iItem) + ' ' + IntToStr(iCount));\nend;\n"
    "procedure OnExtPFLOn(iItem: IPlaylistItem; iCount: integer);\nbegin\n  Note('ONEXTPFLON ' + Obj(iItem) + ' ' + IntToStr(iCount));\nend;\n"
    "procedure OnExtPFLOff(iItem: IPlaylistItem; iCount: integer);\nbegin\n  Note('ONEXTPFLOFF ' + Obj(iItem) + ' ' + IntToStr(iCount));\nend;\n"
    "procedure OnCartwallPlayerStart(iIndex: integer; iCart: IAudioCartwallItem; iItem: IPlaylistItem);\nbegin\n  Note('ONCARTWALLPLAYERSTART ' + IntToStr(iIndex) + ' ' + Cart(iCart) + ' ' + Obj(iItem));\nend;\n"
    "procedure OnCartwallPlayerStop(iIndex: integer; iCart: IAudioCartwallItem; iItem: IPlaylistItem; iDuration: double);\nbegin\n  Note('ONCARTWALLPLAYERSTOP ' + IntToStr(iIndex) + ' ' + Cart(iCart) + ' ' + Obj(iItem));\nend;\n"
    "procedure OnCartwallPlayerStateChange(iPlayer, iOld, iNew: integer; iCart: IAudioCartwallItem; iItem: IPlaylistItem; iMode: integer);\n"
    "begin\n  Note('ONCARTWALLPLAYERSTATECHANGE ' + IntToStr(iPlayer) + ' ' + IntToStr(iOld) + ' ' + IntToStr(iNew) + ' ' + Cart(iCart) + ' ' + Obj(iItem) + ' ' + IntToStr(iMode));\nend;\n"
    "procedure OnCartwallPlayerStateChangeEx(iPlayer, iOld, iNew: integer; iCart: IAudioCartwallItem; iItem: IPlaylistItem; iMode: integer; iSelected: boolean);\n"
    "begin\n  if iSelected then Note('ONCARTWALLPLAYERSTATECHANGEEX ' + IntToStr(iPlayer) + ' selected') else Note('ONCARTWALLPLAYERSTATECHANGEEX ' + IntToStr(iPlayer));\nend;\n"
    "begin\nend.";

class ScriptEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        IPlaybackAudioRouting* routing = fBed.instance()->GetPlaybackRouting();
        routing->SetSingleAssignment(u"Cartwall_OnAir"_s, u"TEST:AIR"_s);
        routing->SetSingleAssignment(u"Cartwall_PFL"_s, u"TEST:PFL"_s);
        fEngine = fBed.Start();
        ASSERT_TRUE(fEngine);
    }
    void TearDown() override { fRunner.reset(); }
    void Load(const char* iSource)
    {
        fRunner = std::make_unique<TScriptEventRunner>(
            fBed.instance(), NotingOptions(InstanceScriptHostOptions(fBed.instance()), fNotes));
        fRunner->Load(QString::fromUtf8(iSource), u"events.qvs"_s);
    }
    // What the script noted for everything queued to it so far (and for iExpected lines that
    // arrive from the engine's threads after that).
    QStringList Settle(int iAtLeast = 0)
    {
        int markers;
        {
            std::lock_guard lock(fNotes.Lock);
            markers = fNotes.Markers;
        }
        fBed.instance()->GetMessageDispatcher()->PostMessage(fRunner->MessageHandle(), TMessageRec(kMarker, MSG_NONE));
        EXPECT_TRUE(fNotes.WaitFor([&] { return fNotes.Markers > markers && fNotes.Lines.size() >= iAtLeast; }));
        return fNotes.Take();
    }
    void Broadcast(TMessageType iType, const TVariantArray& iData)
    {
        fBed.instance()->GetMessageDispatcher()->BroadcastMessage(TMessageRec(0, iType, iData, {}));
    }

    TEngineBed fBed{"[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=2\n[Playlist1]\nPlayerCount=2\n"
                    "[Cartwall]\nPlayerCountX=2\nPlayerCountY=1\n"};
    Ref<IPlayoutEngine> fEngine;
    TNotes fNotes;
    std::unique_ptr<TScriptEventRunner> fRunner;
};

TEST_F(ScriptEvents, EngineMessagesCallTheirProceduresWithTheirArguments)
{
    Load(kEventScript);
    TInstanceData* instance = fBed.instance();
    Ref<IPlaybackControl> control = fEngine->GetPlaybackControl(1);

    // An item added to an engine playlist: its change names the playlist's index.
    Ref<playouttest::TControlTestItem> song = fBed.control().Item(u"Song"_s, 30, 0.1f);
    control->Add(song.get());
    Ref<IPlayerControl> player(control->GetPlayer(0).get());
    ASSERT_TRUE(WaitUntil([&] { return player->GetState() == psLoaded; }, std::chrono::seconds(30)));
    QStringList added = Settle(1);
    added.removeDuplicates();   // the load may change the list again
    EXPECT_EQ(added, QStringList{u"ONPLAYLISTCHANGE 1"_s});

    // A playlist open elsewhere (not one of the engine's) is no engine playlist.
    Ref<IPlaylist> editor = FactoryOf(instance)->CreatePlaylist();
    editor->Add(fBed.control().Item(u"Elsewhere"_s, 5, 0.1f).get());
    EXPECT_EQ(Settle(), QStringList{});

    // The player's PFL on and off: the player's own procedure with the PFL count asked at the
    // call, and the PFL source's with its item and the count after the change. The two come
    // from different senders, so their order is not fixed.
    const auto sorted = [](QStringList iNotes) {
        iNotes.sort();
        return iNotes;
    };
    player->SetPFL(true);
    ASSERT_TRUE(WaitUntil([&] { return player->GetPFL(); }, std::chrono::seconds(30)));
    EXPECT_EQ(sorted(Settle(2)), (QStringList{u"ONPFLON Song 1"_s, u"ONPLAYERPFLON 1 0 1"_s}));
    player->SetPFL(false);
    ASSERT_TRUE(WaitUntil([&] { return !player->GetPFL(); }, std::chrono::seconds(30)));
    EXPECT_EQ(sorted(Settle(2)), (QStringList{u"ONPFLOFF Song 0"_s, u"ONPLAYERPFLOFF 1 0 0"_s}));

    // The PFL player (the screen object that pre-listens outside the players) starting and
    // stopping: both PFL counts go up and down, and no player procedure is called.
    {
        Ref<IPlaylistItem> preview(fBed.control().Item(u"Preview"_s, 5, 0.1f).get());
        Ref<IAudioSink> sink = FactoryOf(instance)->CreatePlaybackSink(u"PFLScreenObject"_s);
        ASSERT_TRUE(sink);
        Ref<TExtPFLSourceControl> pfl = Create<TExtPFLSourceControl>(instance, preview->BuildSource(apPFL), sink);
        pfl->Play();
        EXPECT_EQ(sorted(Settle(2)), (QStringList{u"ONEXTPFLON Preview 1"_s, u"ONPFLON Preview 1"_s}));
        pfl->Stop();
        EXPECT_EQ(sorted(Settle(2)), (QStringList{u"ONEXTPFLOFF Preview 0"_s, u"ONPFLOFF Preview 0"_s}));
    }
    EXPECT_EQ(instance->GetPFLCount(), 0);
    EXPECT_EQ(instance->GetExtPFLCount(), 0);

    // An ordinary player starting and stopping.
    player->Start();
    EXPECT_EQ(Settle(1), QStringList{u"ONPLAYERSTART 1 0 Song"_s});
    player->Stop();
    QStringList stopped = Settle(1);
    EXPECT_EQ(stopped.value(0), u"ONPLAYERSTOP 1 0 Song"_s);

    // A player control of another type than the ordinary one (ptPFLPlayer first in its data, as
    // the player control sends it) calls neither procedure.
    Broadcast(MSG_PLAYERCONTROL_START, {1, 0, 0, QVariant::fromValue(Ref<IInterface>(song.get()))});
    Broadcast(MSG_PLAYERCONTROL_STOP, {1, 0, 0, 1.5, QVariant::fromValue(Ref<IInterface>(song.get()))});
    EXPECT_EQ(Settle(), QStringList{});

    // On air to true, then to false: one procedure each.
    instance->SetOnAir(!instance->GetOnAir());
    instance->SetOnAir(!instance->GetOnAir());
    const QStringList onAir = Settle(2);
    EXPECT_EQ(onAir.size(), 2);
    EXPECT_TRUE(onAir.contains(u"ONONAIR"_s) && onAir.contains(u"ONOFFAIR"_s)) << onAir.join(u'|').toStdString();
}

TEST_F(ScriptEvents, ACartPlayerCallsTheCartwallProceduresAndBothStateChangesInOrder)
{
    Load(kEventScript);
    Ref<ICartwallControl> cartwall = fEngine->GetCartwallControl();
    ASSERT_TRUE(cartwall);
    Ref<IPlaylist> items = FactoryOf(fBed.instance())->CreatePlaylist();
    items->Add(fBed.control().Bed.Item(playouttest::ConstantWav(2 * playouttest::kRate, 0.25f), u"Jingle"_s).get());
    cartwall->AddPlaylistItems(items.get());
    Ref<ICartPlayerControl> cart = cartwall->GetActivePage()->GetPlayerControl(0);
    ASSERT_TRUE(cart);
    ASSERT_TRUE(WaitUntil([&] { return cart->GetState() == psStopped; }, std::chrono::seconds(60)));
    // The cartwall reads its players' states when a page change reaches it, on its own queue:
    // until it has read "stopped" it would report the start as coming from "loading".
    const QString nowStopped = u" %1 cart Jingle Jingle "_s.arg(int(psStopped));
    QStringList loadedNotes;
    const auto loadDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!loadedNotes.join(u'|').contains(nowStopped) && std::chrono::steady_clock::now() < loadDeadline)
        loadedNotes += Settle();
    ASSERT_TRUE(loadedNotes.join(u'|').contains(nowStopped)) << loadedNotes.join(u'|').toStdString();
    Ref<IAudioCartwallItem> loaded = cart->GetItem();
    ASSERT_TRUE(loaded);
    const int index = loaded->GetIndex();

    cart->ExecuteItemCommand(SendalonTypes::cicStart);
    ASSERT_TRUE(WaitUntil([&] { return cart->GetState() == psPlaying; }, std::chrono::seconds(30)));
    const int mode = int(cartwall->GetOnAirMode());
    const QString plain = u"ONCARTWALLPLAYERSTATECHANGE 1 %1 %2 cart Jingle Jingle %3"_s.arg(int(psStopped)).arg(int(psPlaying)).arg(mode);
    // What arrives is gathered until the start's procedures are there.
    QStringList started;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(started.contains(plain) && started.indexOf(plain) + 1 < started.size()
             && started.join(u'|').contains(u"ONCARTWALLPLAYERSTART"_s))
           && std::chrono::steady_clock::now() < deadline)
        started += Settle();
    EXPECT_TRUE(started.contains(u"ONCARTWALLPLAYERSTART %1 cart Jingle Jingle"_s.arg(index))) << started.join(u'|').toStdString();
    const qsizetype at = started.indexOf(plain);
    ASSERT_GE(at, 0) << started.join(u'|').toStdString();
    EXPECT_EQ(started.value(at + 1), u"ONCARTWALLPLAYERSTATECHANGEEX 1"_s) << "the plain procedure first, then the other";
    EXPECT_FALSE(started.join(u'|').contains(u"ONPLAYERSTART"_s)) << "a cart player is no ordinary player";

    cart->Stop();
    ASSERT_TRUE(WaitUntil([&] { return cart->GetState() == psStopped; }, std::chrono::seconds(30)));
    const QString stop = u"ONCARTWALLPLAYERSTOP %1 cart Jingle Jingle"_s.arg(index);
    QStringList stopped;
    const auto stopDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stopped.contains(stop) && std::chrono::steady_clock::now() < stopDeadline)
        stopped += Settle();
    EXPECT_TRUE(stopped.contains(stop)) << stopped.join(u'|').toStdString();
}

// A script that writes what the system log tells it: once per entry from outside, never for
// the entries it wrote itself.
TEST_F(ScriptEvents, OnSystemLogThatLogsIsCalledOncePerOutsideEntry)
{
    Load("procedure OnSystemLog(iCategory: integer; iMessage: string);\nbegin\n"
         "  if Pos('outside', iMessage) > 0 then begin\n    Note(iMessage);\n    SystemLog('seen ' + iMessage);\n  end;\nend;\nbegin\nend.");
    ISystemLog* log = fBed.instance()->GetSystemLog();
    for (int n = 1; n <= 3; ++n)
        log->Log(SendalonTypes::lcInfo, u"outside %1"_s.arg(n));
    QStringList seen = Settle(3);
    // The script's own entries were queued while it ran: a second round sees them through.
    seen += Settle();
    seen += Settle();
    EXPECT_EQ(seen, (QStringList{u"outside 1"_s, u"outside 2"_s, u"outside 3"_s}));
    int own = 0;
    for (const TSystemLogEntry& e : QueryRef<ISystemLogEx>(log)->GetEntries(0))
        own += e.LogMessage.startsWith(u"seen outside"_s) ? 1 : 0;
    EXPECT_EQ(own, 3) << "each outside entry answered once";
}

// An ONSYSTEMLOG that raises on every entry: the report of its failure is an entry too, and
// handed back it would fail and be reported again without end.
TEST_F(ScriptEvents, AFailingOnSystemLogIsReportedOncePerOutsideEntry)
{
    Load("procedure OnSystemLog(iCategory: integer; iMessage: string);\nvar z: integer;\nbegin\n"
         "  Note(iMessage);\n  z := 0;\n  z := 1 div z;\nend;\nbegin\nend.");
    ISystemLog* log = fBed.instance()->GetSystemLog();
    for (int n = 1; n <= 2; ++n)
        log->Log(SendalonTypes::lcInfo, u"outside %1"_s.arg(n));
    QStringList seen = Settle(2);
    for (int round = 0; round < 5; ++round)
        seen += Settle();
    EXPECT_EQ(seen, (QStringList{u"outside 1"_s, u"outside 2"_s}));
    int reports = 0;
    for (const TSystemLogEntry& e : QueryRef<ISystemLogEx>(log)->GetEntries(0))
        reports += e.LogMessage.startsWith(u"Runtime error"_s) && e.LogMessage.contains(u"events.qvs"_s) ? 1 : 0;
    EXPECT_EQ(reports, 2) << "one report per outside entry";
}

} // namespace
