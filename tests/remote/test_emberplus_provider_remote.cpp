// The Ember+ provider remote on a started instance, made by the factory from its module, with
// our consumer engine over loopback TCP: the logic engine's parameters published and followed, a
// consumer's write reaching the engine through its owner, read-only access, the listening
// address without a bind address, a parameter declared after switch-on logged once, keep-alive
// and time-out of a silent client on the provider's clock; and the value conversions as a table.
#include "remote_test_support.h"

#include "../playout/playout_content_bed.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/model/logic_engine_intf.h"
#include "remote/emberprovider/ember_plus_provider_remote.h"

#include <QtCore/QProcess>

#include <atomic>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using namespace remotetest;

namespace {

// Our consumer engine on a TCP connection: a reader thread hands it what arrives, and it writes
// what it sends. It walks the whole tree once connected.
class TTcpConsumer {
public:
    // The order matters: the connection must stand before anything is sent, OnSendBytes must be
    // set before EnumerateRoot produces its first request, and the thread starts only after
    // Connect, so a failed connect throws while there is no thread to join. The handler and the
    // thread keep this, so the object must stay where it is.
    explicit TTcpConsumer(int iPort)
    {
        fConnection.Connect(u"127.0.0.1"_s, iPort, 5000);
        // A write to a connection that has already gone is dropped here, so the error does not
        // travel up through the consumer engine. The reader thread notices the lost connection by
        // itself.
        Consumer.OnSendBytes = [this](TEmberPlusConsumer&, const QByteArray& iData) {
            try {
                fConnection.Write(iData);
            } catch (const ESocketError&) {
            }
        };
        fThread = std::thread([this] {
            while (!fStop) {
                try {
                    // An empty result means that nothing came within the wait, and an exception
                    // means that the connection is gone. The short wait brings the loop back to
                    // fStop regularly even when the provider is quiet.
                    const QByteArray bytes = fConnection.ReadAvailable(50);
                    if (!bytes.isEmpty())
                        Consumer.DataReceived(bytes);
                } catch (const ESocketError&) {
                    Closed = true;
                    return;
                }
            }
        });
        Consumer.EnumerateRoot();
    }
    ~TTcpConsumer()
    {
        // The flag ends the loop after the current read and the disconnect ends the traffic. The
        // join has to come before the members go away, because the thread uses Consumer and
        // fConnection, and destroying a std::thread that is still joinable ends the program.
        fStop = true;
        fConnection.Disconnect();
        fThread.join();
    }

    // The value text of the parameter at the path; "<none>" while it is unknown.
    QString Value(const QString& iPath)
    {
        // The reader thread changes the tree while the test looks at it, so the lookup runs under
        // the lock, and the text is taken out before UnlockTree because the element pointer is
        // good only until then. The unlock is done by hand: an early return in between would leave
        // the tree locked and stall the reader.
        TGlowTree& tree = Consumer.LockTree();
        TGlowTreeElement* element = nullptr;
        QString value = u"<none>"_s;
        if (tree.TryFindElementByIdentifierPath(iPath, element) && element->AsParameter())
            value = element->AsParameter()->Value().ToString();
        Consumer.UnlockTree();
        return value;
    }
    // "type access description" of the parameter at the path; empty while it is unknown.
    QString Declaration(const QString& iPath)
    {
        TGlowTree& tree = Consumer.LockTree();
        TGlowTreeElement* element = nullptr;
        QString text;
        if (tree.TryFindElementByIdentifierPath(iPath, element) && element->AsParameter()) {
            const TGlowTreeParameter* parameter = element->AsParameter();
            // Type and access are printed as their numbers, so an integer that can only be read,
            // with the caption Level, gives "1 1 Level". An empty description leaves the blank at
            // the end, as in "2 3 ". The description is filled in last, so a percent sign in it is
            // not taken for a place marker.
            text = u"%1 %2 %3"_s.arg(parameter->EffectiveParameterType()).arg(parameter->Access()).arg(
                parameter->Description());
        }
        Consumer.UnlockTree();
        return text;
    }

    // Parameters in the consumer's tree, and how many of them have a value.
    std::pair<int, int> ParameterCount()
    {
        TGlowTree& tree = Consumer.LockTree();
        std::pair<int, int> count{0, 0};
        // A std::function and not auto, because the lambda calls itself by name to go down into
        // child nodes.
        std::function<void(TGlowTreeNode*)> walk = [&](TGlowTreeNode* iNode) {
            for (TGlowTreeElement* child : iNode->Children()) {
                if (TGlowTreeNode* node = child->AsNode())
                    walk(node);
                else if (TGlowTreeParameter* parameter = child->AsParameter()) {
                    ++count.first;
                    // A parameter declared without a value, such as a trigger, raises only the
                    // first number. Nodes raise neither.
                    count.second += (parameter->Fields() & GlowFieldFlag_Value) ? 1 : 0;
                }
            }
        };
        walk(tree.RootNode());
        Consumer.UnlockTree();
        return count;
    }

    TEmberPlusConsumer Consumer;
    std::atomic<bool> Closed{false};

private:
    TTcpConnection fConnection;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

class EmberPlusProviderRemoteTest : public ::testing::Test {
protected:
    // Remotes are switched off while the bed and its instance still exist; the members are
    // destroyed only after this body.
    ~EmberPlusProviderRemoteTest() override
    {
        for (Ref<TEmberPlusProviderRemote>& remote : fRemotes)
            remote->SetActive(false);
    }

    ILogicEngine& Engine() { return *LogicEngineOf(fBed.Instance()); }

    // The remote as the factory makes it from the "EmberPlusProvider" module, on a free port,
    // configured by iSetup and switched on.
    Ref<TEmberPlusProviderRemote> Start(const std::function<void(TEmberPlusProviderRemote&)>& iSetup = {})
    {
        // The factory returns a plain interface, and the cast checks that the module really made
        // the provider class. Both references share the object; fRemotes keeps one until the
        // fixture ends.
        Ref<IInterface> made = fBed.Factory()->CreateObjectByClassID(IID_IRemote, u"EmberPlusProvider"_s);
        Ref<TEmberPlusProviderRemote> remote(dynamic_cast<TEmberPlusProviderRemote*>(made.get()));
        EXPECT_TRUE(remote);
        // Each call picks a new port and overwrites fPort, so a test with two remotes has to copy
        // the first port if it still needs it. Port and iSetup come before SetActive, so that the
        // remote starts listening with its final settings.
        fPort = FreeLoopbackPort();
        remote->SetPort(fPort);
        if (iSetup)
            iSetup(*remote);
        fBed.Instance()->GetRemoteController()->Add(remote.get());
        remote->SetActive(true);
        fRemotes.push_back(remote);
        EXPECT_TRUE(remote->Provider());
        return remote;
    }

    void DeclareStudio()
    {
        // One parameter for each access kind: read with a value, write without one, and read-write
        // with an empty caption. The tests expect them as "1 1 Level", "5 2 Fire" and "2 3 ".
        Engine().DeclareParameterWithValue(TParameterInfo(u"studio/level"_s, u"Level"_s, {},
                                                          TParameterValueDefinition::NewInteger(), paRead),
                                           TParameterValue(std::int32_t(7)));
        Engine().DeclareParameter(TParameterInfo(u"studio/fire"_s, u"Fire"_s, {},
                                                 TParameterValueDefinition::NewTrigger(), paWrite));
        Engine().DeclareParameterWithValue(TParameterInfo(u"studio/gain"_s, QString(), {},
                                                          TParameterValueDefinition::NewFloat(), paReadWrite),
                                           TParameterValue(0.5));
    }

    TContentBed fBed;
    int fPort = 0;
    std::vector<Ref<TEmberPlusProviderRemote>> fRemotes;
};

// For results that arrive through other threads. The check can run many times, so it must bear
// repeating; the limit is generous and is used up only when a test fails.
bool Eventually(const std::function<bool()>& iCheck)
{
    return WaitUntil(iCheck, std::chrono::seconds(30));
}

}  // namespace

TEST(EmberPlusProviderValues, ConvertBetweenTheLogicEngineAndGlow)
{
    const std::vector<std::pair<TParameterValue, TGlowTreeValue>> toGlow = {
        {TParameterValue(std::int32_t(-3)), TGlowTreeValue::NewInteger(-3)},
        {TParameterValue(2.5), TGlowTreeValue::NewReal(2.5)},
        {TParameterValue(true), TGlowTreeValue::NewBoolean(true)},
        {TParameterValue(u"Studio 1"_s), TGlowTreeValue::NewString(u"Studio 1"_s)},
        {TParameterValue::NewTrigger(), TGlowTreeValue::NewTrigger()},
    };
    for (const auto& [logic, glow] : toGlow)
        EXPECT_EQ(EmberValueFromLogic(logic), glow) << glow.ToString().toStdString();
    // The value is put into the field directly because the std::int32_t used above cannot hold 2
    // to the power of 40. The cast comes before the shift, as shifting a plain int by 40 is
    // undefined.
    TParameterValue wide = TParameterValue::NewInteger();
    wide.IntegerValue = std::int64_t(1) << 40;
    EXPECT_EQ(EmberValueFromLogic(wide), TGlowTreeValue::NewInteger(std::int64_t(1) << 40)) << "64 bits are kept";

    struct TCase {
        TGlowTreeValue Glow;
        int32_t Factor;
        TParameterValueType Type;
        QString Text;
    };
    // The factor divides integers only: 5 with factor 10 becomes 0.5, while the real -1.25 stays
    // as it is. Integers and enums arrive as floats even with factor 1. A trigger counts as true,
    // and no value as false but still set. The octets carry their length because they contain a
    // zero byte.
    const std::vector<TCase> toLogic = {
        {TGlowTreeValue::NewInteger(5), 10, pvtFloat, u"0.5"_s},
        {TGlowTreeValue::NewInteger(5), 1, pvtFloat, u"5"_s},
        {TGlowTreeValue::NewReal(-1.25), 10, pvtFloat, u"-1.25"_s},
        {TGlowTreeValue::NewString(u"x"_s), 1, pvtString, u"x"_s},
        {TGlowTreeValue::NewBoolean(true), 1, pvtBoolean, u"true"_s},
        {TGlowTreeValue::NewTrigger(), 1, pvtBoolean, u"true"_s},
        {TGlowTreeValue::NewNone(), 1, pvtBoolean, u"false"_s},
        {TGlowTreeValue::NewEnum(3), 1, pvtFloat, u"3"_s},
        {TGlowTreeValue::NewOctets(QByteArray("\x0A\xFF\x00", 3)), 1, pvtString, u"0A FF 00"_s},
    };
    for (const TCase& c : toLogic) {
        SCOPED_TRACE(c.Glow.ToString().toStdString());
        const TParameterValue value = LogicValueFromEmber(c.Glow, c.Factor);
        EXPECT_EQ(value.ValueType, c.Type);
        EXPECT_TRUE(value.IsSet);
        EXPECT_EQ(value.ToString(), c.Text);
    }
}

TEST_F(EmberPlusProviderRemoteTest, PublishesTheLogicEngineAndTakesWritesBack)
{
    // Declared before Start, since the remote publishes what the engine knows at switch-on.
    DeclareStudio();
    Ref<TEmberPlusProviderRemote> remote = Start();
    TTcpConsumer consumer(fPort);

    // The instance's own parameters and the studio's, as the engine declares them.
    const std::vector<std::pair<QString, QString>> declared = {
        {u"State/On Air"_s, u"4 3 On Air"_s},   // Boolean, read-write, caption as description
        {u"State/PFL"_s, u"4 1 PFL active"_s},  // Boolean, read
        {u"Execute"_s, u"4 2 Execute command"_s},
        {u"studio/level"_s, u"1 1 Level"_s},
        {u"studio/fire"_s, u"5 2 Fire"_s},
        {u"studio/gain"_s, u"2 3 "_s},
    };
    // The tree arrives piece by piece, so each path is waited for by itself. The values below are
    // read once without waiting, which relies on a value arriving together with its declaration.
    for (const auto& [path, declaration] : declared)
        EXPECT_TRUE(Eventually([&] { return consumer.Declaration(path) == declaration; }))
            << path.toStdString() << ": " << consumer.Declaration(path).toStdString();
    EXPECT_EQ(consumer.Value(u"studio/level"_s), u"7"_s);
    EXPECT_EQ(consumer.Value(u"State/On Air"_s), u"false"_s);

    // A value the engine sets is pushed.
    Engine().SetParameterValue(u"studio/level"_s, TParameterValue(std::int32_t(9)));
    EXPECT_TRUE(Eventually([&] { return consumer.Value(u"studio/level"_s) == u"9"_s; }));

    // A write goes to the parameter's owner (the instance for the on-air state), which sets it
    // in the engine; the set value comes back to the consumer.
    consumer.Consumer.SendParameterValueByIdentifierPath(u"State/On Air"_s, TGlowTreeValue::NewBoolean(true));
    EXPECT_TRUE(Eventually([&] {
        TParameterValue value;
        return Engine().TryGetParameterValue(u"State/On Air"_s, value) && value.ToBoolean();
    }));
    EXPECT_TRUE(Eventually([&] { return consumer.Value(u"State/On Air"_s) == u"true"_s; }));
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"Ember+ Provider: Connect from 127.0.0.1"_s));
}

TEST_F(EmberPlusProviderRemoteTest, AThousandElementTreeIsWalkedCompletelyOverTcp)
{
    // 10 nodes of 99 parameters each.
    for (int n = 0; n < 10; ++n)
        for (int p = 0; p < 99; ++p)
            Engine().DeclareParameterWithValue(TParameterInfo(u"bank%1/p%2"_s.arg(n).arg(p), QString(), {},
                                                              TParameterValueDefinition::NewInteger(), paReadWrite),
                                               TParameterValue(std::int32_t(n * 1000 + p)));
    // And whatever the instance and its playout declare themselves.
    std::pair<int, int> published{0, 0};
    for (const TParameterInfo& info : Engine().GetParameters()) {
        TParameterValue value;
        ++published.first;
        published.second += Engine().TryGetParameterValue(info.ID, value) ? 1 : 0;
    }
    // The 990 parameters from the loops plus at least four from the instance itself. Together with
    // the ten bank nodes the loops alone make 1000 elements. The expected pair is counted before
    // Start, so nothing may be declared after it.
    ASSERT_GE(published.first, 994);
    Start();
    TTcpConsumer consumer(fPort);
    // Both numbers must match exactly, so a missing parameter, an extra one or a lost value fails
    // alike.
    EXPECT_TRUE(Eventually([&] { return consumer.ParameterCount() == published; }))
        << consumer.ParameterCount().first << " parameters, " << consumer.ParameterCount().second << " with a value";
    // Each value is n * 1000 + p and so belongs to one path only: bank 9 and parameter 98 give
    // 9098. A value attached to the wrong parameter would show.
    EXPECT_EQ(consumer.Value(u"bank9/p98"_s), u"9098"_s);
    EXPECT_EQ(consumer.Value(u"bank0/p0"_s), u"0"_s);
}

TEST_F(EmberPlusProviderRemoteTest, ReadOnlyLeavesOutWriteOnlyParametersAndIgnoresWrites)
{
    DeclareStudio();
    // A second observer of the engine counts the requests to change a parameter. It starts before
    // the remote, so that no request is missed, and the counter is atomic because the messages may
    // be handled on another thread.
    TThreadMessageQueue requests(fBed.Instance(), u"UpdateRequests"_s, false, tpNormal);
    std::atomic<int> updates{0};
    requests.SetOnMessage([&](const TMessageRec& iMessage) {
        if (iMessage.MessageType == MSG_LOGICENGINE_UPDATEPARAMETER)
            ++updates;
    });
    requests.BeginObserve(&Engine());
    Start([](TEmberPlusProviderRemote& r) { r.SetReadOnly(true); });
    TTcpConsumer consumer(fPort);

    // This one is waited for first: the checks below look only once, and an empty declaration
    // could also mean that the tree has not arrived yet.
    EXPECT_TRUE(Eventually([&] { return consumer.Declaration(u"studio/gain"_s) == u"2 1 "_s; }))
        << "read-write is published as read";
    EXPECT_EQ(consumer.Declaration(u"State/On Air"_s), u"4 1 On Air"_s);
    EXPECT_EQ(consumer.Declaration(u"studio/level"_s), u"1 1 Level"_s);
    EXPECT_EQ(consumer.Declaration(u"studio/fire"_s), QString()) << "write-only is left out";
    EXPECT_EQ(consumer.Declaration(u"Execute"_s), QString());

    consumer.Consumer.SendParameterValueByIdentifierPath(u"studio/gain"_s, TGlowTreeValue::NewReal(0.9));
    // A pushed value after the write: the provider has read the write by then.
    Engine().SetParameterValue(u"studio/level"_s, TParameterValue(std::int32_t(11)));
    EXPECT_TRUE(Eventually([&] { return consumer.Value(u"studio/level"_s) == u"11"_s; }));
    // A set of a parameter left out on purpose is no news for the log.
    Engine().SetParameterValue(u"Execute"_s, TParameterValue(true));
    // This value is a marker: when 12 reaches the consumer, the set of Execute before it has been
    // handled, and the missing log line means something.
    Engine().SetParameterValue(u"studio/level"_s, TParameterValue(std::int32_t(12)));
    EXPECT_TRUE(Eventually([&] { return consumer.Value(u"studio/level"_s) == u"12"_s; }));
    EXPECT_EQ(updates.load(), 0);
    EXPECT_EQ(LogCount(fBed.Instance(), u"is not published"_s), 0);
    requests.EndObserve(&Engine());
}

TEST_F(EmberPlusProviderRemoteTest, WithoutBindAddressOnlyThisMachineReachesIt)
{
    auto listening = [&](int iPort) {
        QProcess ss;
        ss.start(u"ss"_s, {u"-ltnH"_s});
        ss.waitForFinished(10000);
        QStringList addresses;
        for (const QString& line : QString::fromUtf8(ss.readAllStandardOutput()).split(u'\n')) {
            const QStringList fields = line.simplified().split(u' ');
            if (fields.size() >= 4 && fields.at(3).endsWith(u":%1"_s.arg(iPort)))
                addresses << fields.at(3);
        }
        return addresses;
    };
#if defined(__SANITIZE_THREAD__)
    // GTEST_SKIP returns from the test, so nothing below runs in such a build.
    GTEST_SKIP() << "ss runs as a child process, which the thread checker does not allow";
#endif
    Ref<TEmberPlusProviderRemote> closed = Start();
    const int closedPort = fPort;
    // The whole list is compared, so a second listener on another address would fail as well.
    EXPECT_EQ(listening(closedPort), QStringList{u"127.0.0.1:%1"_s.arg(closedPort)});
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"Ember+ Provider: No bind address set; listening on 127.0.0.1 only"_s));

    Start([](TEmberPlusProviderRemote& r) { r.SetBindIP(u"0.0.0.0"_s); });
    EXPECT_EQ(listening(fPort), QStringList{u"0.0.0.0:%1"_s.arg(fPort)});
}

TEST_F(EmberPlusProviderRemoteTest, AParameterDeclaredAfterSwitchOnIsLoggedOnce)
{
    // "clash" cannot be a parameter where "clash/inner" needs a node: left out, said once.
    for (const QString& id : {u"clash/inner"_s, u"clash"_s})
        Engine().DeclareParameterWithValue(
            TParameterInfo(id, QString(), {}, TParameterValueDefinition::NewInteger(), paRead),
            TParameterValue(std::int32_t(0)));
    Ref<TEmberPlusProviderRemote> remote = Start();
    Engine().DeclareParameterWithValue(TParameterInfo(u"late/count"_s, u"Late"_s, {},
                                                      TParameterValueDefinition::NewInteger(), paRead),
                                       TParameterValue(std::int32_t(0)));
    // "State" is already a node in the published tree, because of "State/On Air" and "State/PFL".
    Engine().DeclareParameterWithValue(TParameterInfo(u"State"_s, QString(), {},
                                                      TParameterValueDefinition::NewInteger(), paRead),
                                       TParameterValue(std::int32_t(0)));
    for (int i = 1; i <= 5; ++i) {
        Engine().SetParameterValue(u"late/count"_s, TParameterValue(std::int32_t(i)));
        Engine().SetParameterValue(u"clash"_s, TParameterValue(std::int32_t(i)));
        Engine().SetParameterValue(u"State"_s, TParameterValue(std::int32_t(i)));
    }
    // The engine's set messages reach the remote's queue in order: once the last one is
    // handled, all five are.
    Engine().SetParameterValue(u"State/PFL"_s, TParameterValue(true));
    TTcpConsumer consumer(fPort);
    // LogCount looks once and does not wait, so this marker has to arrive before the lines are
    // counted.
    EXPECT_TRUE(Eventually([&] { return consumer.Value(u"State/PFL"_s) == u"true"_s; }));
    const QString text = u"Ember+ Provider: Parameter late/count is not published until the remote is switched on again"_s;
    EXPECT_EQ(LogCount(fBed.Instance(), text), 1);
    EXPECT_EQ(LogCount(fBed.Instance(), u"Ember+ Provider: Parameter clash not published: Element \"clash\" exists but is not a parameter"_s), 1);
    // Declared later where the tree has a node: the first change says why, the others nothing.
    EXPECT_EQ(LogCount(fBed.Instance(), u"Ember+ Provider: Parameter State not published: Not a parameter: State"_s), 1);
    EXPECT_EQ(consumer.Value(u"late/count"_s), u"<none>"_s);

    // Published at the next switch-on.
    remote->SetActive(false);
    // The port is kept across the switch, but a new consumer connects to read the newly published
    // tree. It sees 5, the last value of the loop, which the engine kept while the parameter was
    // unpublished.
    remote->SetActive(true);
    TTcpConsumer next(fPort);
    EXPECT_TRUE(Eventually([&] { return next.Value(u"late/count"_s) == u"5"_s; }));
}

TEST_F(EmberPlusProviderRemoteTest, ASilentClientGetsAKeepAliveAndIsDisconnectedAfterItsTimeOut)
{
    Ref<TEmberPlusProviderRemote> remote = Start();
    // Milliseconds that move only when the test adds to them. The clock is installed before the
    // client connects, so the client's times all come from it, and it is atomic because the
    // provider may read it from another thread.
    std::atomic<std::int64_t> now{1000000};
    remote->Provider()->SetTickSource([&] { return now.load(); });
    TTcpConnection silent;
    silent.Connect(u"127.0.0.1"_s, fPort, 5000);
    // The clock may move only once the client is counted; otherwise its silence would begin at a
    // later time than the test assumes.
    ASSERT_TRUE(Eventually([&] { return remote->Provider()->ClientCount() == 1; }));

    uint8_t buffer[64];
    const QByteArray request(reinterpret_cast<const char*>(buffer),
                             emberFraming_writeKeepAliveRequest(buffer, sizeof buffer, 0));
    now += 9000;
    // The clock stands at 9 s of silence. The read waits 2.5 s of real time, to give the provider
    // the chance to send something too early.
    EXPECT_EQ(silent.ReadAvailable(2500), QByteArray()) << "nothing before 10 s";
    // Exactly 10 s of silence now, which must already be enough for the request.
    now += 1000;
    QByteArray received;
    EXPECT_TRUE(Eventually([&] {
        // TCP may deliver the request in pieces, so they are collected until its full length is
        // there. The comparison afterwards also catches surplus bytes.
        received += silent.ReadAvailable(100);
        return received.size() >= request.size();
    }));
    EXPECT_EQ(received, request);

    // The client never answers, and the clock now stands 20001 ms after the connect.
    now += 10001;
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"Ember+ Provider: Read timeout from 127.0.0.1"_s));
    EXPECT_TRUE(Eventually([&] {
        try {
            // An empty read only means that nothing came and the connection is still open; the
            // exception is the sign that it was closed. Bytes still waiting are read and dropped
            // on the way.
            silent.ReadAvailable(100);
            return false;
        } catch (const ESocketError&) {
            return true;
        }
    })) << "the connection is closed";
    EXPECT_TRUE(Eventually([&] { return remote->Provider()->ClientCount() == 0; }));
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"Ember+ Provider: Disconnect from 127.0.0.1"_s));
}
