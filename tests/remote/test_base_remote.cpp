// The remote base on a started instance with two playback controls: the global states it
// follows (and which messages a class without playout observation never sees), hooks only while
// enabled and active, and the command texts it hands on.
#include "remote_test_support.h"

#include "../app/startup_instance.h"
#include "../playout/playout_content_bed.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "classes/persist/serializable.h"
#include "remote/base/base_remote.h"

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using namespace remotetest;
using SendalonTypes::gsAutomation1;
using SendalonTypes::gsExtPFL;
using SendalonTypes::gsOnAir;
using SendalonTypes::gsPFL;
using SendalonTypes::gsVTActive;

namespace {

// Counts every message that reaches it and records the player hooks.
class TRecordingRemote : public TBaseRemote {
    SENDALON_CLASS(TRecordingRemote, TBaseRemote)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("RecordingRemote"); }
    using TBaseRemote::TBaseRemote;
    using TBaseRemote::ExecuteCommand;

    std::atomic<int> fReceived{0};
    std::atomic<int> fHooks{0};
    std::atomic<int> fLoadedInPlaylist1{0};

protected:
    ~TRecordingRemote() override = default;
    void HandleMessage(const TMessageRec& iMessage) override
    {
        TBaseRemote::HandleMessage(iMessage);
        fReceived.fetch_add(1);
    }
    void GlobalStateChanged(TRemoteGlobalState iState, bool iValue) override
    {
        TBaseRemote::GlobalStateChanged(iState, iValue);
        fHooks.fetch_add(1);
    }
    void PlayerStateChanged(int iPlaylist, int, TPlayerState, TPlayerState iNewState, TPlayerState, IPlaylistItem* iItem,
                            bool) override
    {
        fHooks.fetch_add(1);
        if (iPlaylist == 0 && iNewState == psLoaded && iItem)
            fLoadedInPlaylist1.fetch_add(1);
    }
};

// The same with playout feedback.
class TObservingRemote : public TRecordingRemote {
    SENDALON_CLASS(TObservingRemote, TRecordingRemote)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("ObservingRemote").Add<ObservePlayoutAttribute>(true); }
    using TRecordingRemote::TRecordingRemote;

protected:
    ~TObservingRemote() override = default;
};

class BaseRemoteTest : public ::testing::Test {
protected:
    BaseRemoteTest() : fProbe(fBed.Instance()) {}
    ~BaseRemoteTest() override
    {
        fObserving.reset();
        fPlain.reset();
        for (Ref<TPlaybackControl>& control : fControl)
            control.reset();
    }

    template <class T>
    Ref<T> Make()
    {
        Ref<T> remote = Create<T>(fBed.Instance());
        remote->SetActive(true);
        return remote;
    }
    // Waits until iRemote has handled one more message than iBefore.
    static bool Handled(TRecordingRemote& iRemote, int iBefore)
    {
        return WaitUntil([&] { return iRemote.fReceived.load() > iBefore; }, std::chrono::seconds(30));
    }

    TContentBed fBed;
    TExecuteProbe fProbe;
    Ref<TPlaybackControl> fControl[2];
    Ref<TRecordingRemote> fPlain;
    Ref<TObservingRemote> fObserving;
};

TEST_F(BaseRemoteTest, FollowsTheGlobalStatesThatItsClassObserves)
{
    TInstanceData* instance = fBed.Instance();
    instance->SetOnAir(true);  // before creation: read at once
    fPlain = Make<TRecordingRemote>();
    fObserving = Make<TObservingRemote>();
    for (TRecordingRemote* remote : {static_cast<TRecordingRemote*>(fPlain.get()), static_cast<TRecordingRemote*>(fObserving.get())}) {
        EXPECT_TRUE(remote->GetGlobalState(gsOnAir));
        EXPECT_FALSE(remote->GetGlobalState(gsPFL));
        EXPECT_FALSE(remote->GetGlobalState(gsVTActive));
    }

    instance->IncPFLCount();
    instance->IncExtPFLCount();
    instance->SetOnAir(false);
    for (TRecordingRemote* remote : {static_cast<TRecordingRemote*>(fPlain.get()), static_cast<TRecordingRemote*>(fObserving.get())}) {
        EXPECT_TRUE(WaitUntil([&] { return !remote->GetGlobalState(gsOnAir); }));
        EXPECT_TRUE(remote->GetGlobalState(gsPFL));
        EXPECT_TRUE(remote->GetGlobalState(gsExtPFL));
    }

    // Automation of playlist 1 counts, of playlist 2 not; the plain class never hears of it.
    for (int c = 0; c < 2; ++c) {
        fControl[c] = Create<TPlaybackControl>(instance, c);
        fControl[c]->Add(fBed.Bed.Item(u"Item%1"_s.arg(c), 5, 0.1f).get());
    }
    fControl[0]->SetAutomation(true);
    EXPECT_TRUE(WaitUntil([&] { return fObserving->GetGlobalState(gsAutomation1); }));
    fControl[1]->SetAutomation(true);
    fControl[1]->SetAutomation(false);
    instance->SetOnAir(true);  // the marker: handled after both
    EXPECT_TRUE(WaitUntil([&] { return fObserving->GetGlobalState(gsOnAir) && fPlain->GetGlobalState(gsOnAir); }));
    EXPECT_TRUE(fObserving->GetGlobalState(gsAutomation1));
    EXPECT_FALSE(fPlain->GetGlobalState(gsAutomation1));

    // Player hooks: the items loaded in playlist 1's players, with their items.
    EXPECT_TRUE(WaitUntil([&] { return fObserving->fLoadedInPlaylist1.load() >= 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(fPlain->fLoadedInPlaylist1.load(), 0);
}

TEST_F(BaseRemoteTest, ADisabledOrInactiveRemoteHearsButNeitherStoresNorCallsHooks)
{
    TInstanceData* instance = fBed.Instance();
    fObserving = Make<TObservingRemote>();
    fObserving->SetEnabled(false);
    int before = fObserving->fReceived.load();
    instance->SetOnAir(true);
    ASSERT_TRUE(Handled(*fObserving, before));
    EXPECT_FALSE(fObserving->GetGlobalState(gsOnAir));
    EXPECT_EQ(fObserving->fHooks.load(), 0);

    fObserving->SetEnabled(true);
    fObserving->SetActive(false);
    before = fObserving->fReceived.load();
    instance->IncPFLCount();
    ASSERT_TRUE(Handled(*fObserving, before));
    EXPECT_FALSE(fObserving->GetGlobalState(gsPFL));
    EXPECT_EQ(fObserving->fHooks.load(), 0);

    // Working again, it follows from the next change on; the missed ones stay missed.
    fObserving->SetActive(true);
    instance->SetOnAir(false);
    instance->SetOnAir(true);
    EXPECT_TRUE(WaitUntil([&] { return fObserving->GetGlobalState(gsOnAir); }));
    EXPECT_FALSE(fObserving->GetGlobalState(gsPFL));
}

TEST_F(BaseRemoteTest, HandsOnCommandTextsAndGlobalStateCommands)
{
    fPlain = Make<TRecordingRemote>();
    fBed.Instance()->GetRemoteController()->Add(fPlain.get());
    fPlain->ExecuteCommand(QString());
    fPlain->ExecuteGlobalStateCommand(gsAutomation1, true);
    fPlain->ExecuteGlobalStateCommand(gsPFL, true);
    fPlain->ExecuteGlobalStateCommand(gsVTActive, false);
    fPlain->ExecuteGlobalStateCommand(gsAutomation1, false);
    fPlain->ExecuteGlobalStateCommand(gsOnAir, true);
    fPlain->ExecuteGlobalStateCommand(gsOnAir, false);
    fPlain->ExecuteCommand(u"END"_s);
    EXPECT_EQ(fProbe.TakeUntil(u"END"_s),
              (QStringList{u"AUTOMATION 1 ON"_s, u"AUTOMATION 1 OFF"_s, u"ON AIR"_s, u"OFF AIR"_s}));
}

}  // namespace

// Remotes are made while the instance loads its lists under its own lock, and making one asks
// the playout module for its engine; starting playout afterwards makes the engine, which asks the
// instance for its modules. Neither may hold its lock while waiting for the other's (the thread
// thread checker reports the cycle: two threads doing both at once would stand still).
TEST(BaseRemoteAtStartUp, PlayoutStartsAfterRemotesWereLoadedWithTheInstance)
{
    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.ConfigFiles[u"remote.ini"_s] = "[Remote0]\nType=TCPServer\nPort=0\nBindIP=127.0.0.1\nEnabled=off\n";
    startuptest::TStartupInstance run(options);
    ASSERT_EQ(run.instance()->GetRemoteController()->GetCount(), 1);
    EXPECT_TRUE(run.StartPlayout());
}

// Each remote kind's own port: what a new remote starts with and saves, and what a stored
// section without a port reads back. (A kind's port set in its constructor was
// overwritten by the inherited default, so new console remotes showed the TCP base's port, and a
// section without "Port" read that port back.)
TEST(RemotePorts, EachKindStartsAtItsOwnPortAndASectionWithoutOneReadsItBack)
{
    struct Case {
        const char* type;
        int port;
    };
    const Case cases[] = {
        {"TCPClient", 9303}, {"EmberPlusConsumer", 9000}, {"Lawo EmberPlusConsumer", 9000},
        {"Auron", 9000},     {"RM2200D", 2200},  {"JSONServer", 9303}, {"JSONClient", 9303}, {"TCPServer", 9302}, {"EmberPlusProvider", 9000},
        {"AxelTechOxygen", 93}, {"VXLWCP", 20518}, {"IPSAS", 18512}, {"AxiaTCPClient", 93}, {"WheatNetMixer", 55777},
        {"WheatNetBlade", 55776},
    };
    QByteArray ini;
    int index = 0;
    for (const Case& c : cases)
        ini += "[Remote" + QByteArray::number(index++) + "]\nType=" + c.type + "\nEnabled=off\nHost=127.0.0.1\n";
    // The base's port given explicitly is kept, not taken for the kind's own.
    ini += "[Remote" + QByteArray::number(index) + "]\nType=EmberPlusConsumer\nEnabled=off\nPort=12577\n";
    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.ConfigFiles[u"remote.ini"_s] = ini;
    startuptest::TStartupInstance run(options);
    IRemoteController* controller = run.instance()->GetRemoteController();
    ASSERT_EQ(controller->GetCount(), int(std::size(cases)) + 1);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.type);
        Ref<ISerializable> loaded = QueryRef<ISerializable>(controller->GetRemote(i));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->GetField(u"Port"_s).toInt(), c.port) << "a section without a port";
        Ref<ISerializable> made = QueryRef<ISerializable>(
            FactoryOf(run.instance())->CreateObjectByClassID(IID_IRemote, QString::fromUtf8(c.type)));
        ASSERT_TRUE(made);
        EXPECT_EQ(made->GetField(u"Port"_s).toInt(), c.port) << "a new remote";
        Ref<IConfigObject> config = QueryRef<IConfigObject>(made);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->GetConfig()->ReadInteger(u"Port"_s, -1), c.port) << "a new remote's saved section";
    }
    Ref<ISerializable> explicitPort = QueryRef<ISerializable>(controller->GetRemote(int(std::size(cases))));
    EXPECT_EQ(explicitPort->GetField(u"Port"_s).toInt(), 12577);
    EXPECT_EQ(QueryRef<IConfigObject>(explicitPort)->GetConfig()->ReadString(u"Port"_s, {}), u"12577"_s);
}
