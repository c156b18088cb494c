// Our provider engine against our consumer engine, joined by byte queues in the test and run on
// an injected clock: directory answers and subscriptions, the walk of a 1,000-element tree,
// pushed values, writes by identifier path, keep-alive and time-out on both sides, a provider
// restart, and the errors that leave a client connected.
#include "platform/emberplus/provider/ember_plus_provider.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Used for messages that are put together field by field, such as a parameter without its value,
// which the consumer's own send methods do not produce.
QByteArray Frame(const std::function<void(SGlowOutput&)>& iWriter)
{
    SGlowOutput output;
    glowOutput_init(output, 2048, 0);
    glowOutput_beginPackage(output, true);
    iWriter(output);
    glowOutput_finishPackage(output);
    return output.framed;
}

// Gives the exact frame, so it can be fed to an engine and also compared with what an engine sent.
// The writer returns the length used, which cuts the result out of the larger buffer.
QByteArray KeepAlive(bool iRequest)
{
    uint8_t buffer[64];
    const int length = iRequest ? emberFraming_writeKeepAliveRequest(buffer, sizeof buffer, 0)
                                : emberFraming_writeKeepAliveResponse(buffer, sizeof buffer, 0);
    return QByteArray(reinterpret_cast<const char*>(buffer), length);
}

// One provider and any number of consumers, each consumer a client of the provider under its
// own handle; bytes travel through queues until both sides are quiet.
class TLoopback {
public:
    TLoopback() { StartProvider(); }

    void StartProvider()
    {
        // Assigning the new provider destroys an old one together with its tree and clients. A
        // test that restarts it has to declare its parameters and add its clients again.
        Provider = std::make_unique<TEmberPlusProvider>();
        Provider->SetTickSource([this] { return Now; });
        // Both settings are in seconds, while Now counts milliseconds.
        Provider->KeepaliveInterval = 10;
        Provider->ReadTimeout = 20;
        // The bytes go to the queue, which Pump empties, and to the log, which grows until a test
        // clears it. The log also shows what was sent to a client that has no consumer behind it.
        Provider->OnClientSendBytes = [this](TEmberPlusProvider&, TEmberClientHandle iHandle, const QByteArray& iData) {
            fToConsumer.push_back({iHandle, iData});
            SentToConsumers[iHandle].push_back(iData);
        };
        // Keeps the path as text instead of the parameter pointer, so the entries stay valid
        // whatever happens to the tree later.
        Provider->OnParameterValueReceived
            = [this](TEmberPlusProvider&, TGlowTreeParameter* iParameter, const TGlowTreeValue& iValue) {
                  Received.push_back({iParameter->IdentifierPath(), iValue});
              };
        Provider->OnClientTimeout
            = [this](TEmberPlusProvider&, TEmberClientHandle iHandle) { TimedOut.push_back(iHandle); };
    }

    // A consumer connected to the provider; it walks nothing until asked.
    TEmberPlusConsumer& Connect()
    {
        // Held by pointer because the consumer's address is its client handle: it must not move
        // when the vector grows.
        fConsumers.push_back(std::make_unique<TEmberPlusConsumer>());
        TEmberPlusConsumer* consumer = fConsumers.back().get();
        consumer->SetTickSource([this] { return Now; });
        consumer->OnSendBytes = [this](TEmberPlusConsumer& iSender, const QByteArray& iData) {
            fToProvider.push_back({&iSender, iData});
        };
        Provider->AddClient(consumer);
        return *consumer;
    }

    void Pump()
    {
        while (!fToProvider.empty() || !fToConsumer.empty()) {
            // Bytes for the provider are delivered first. The structured binding copies the entry,
            // so it survives the pop and any entries pushed during delivery.
            if (!fToProvider.empty()) {
                const auto [handle, bytes] = fToProvider.front();
                fToProvider.pop_front();
                // After a test has reset the provider, or for a handle it does not know, the bytes
                // are dropped here instead of causing an exception.
                if (Provider && Provider->HasClient(handle)) {
                    EXPECT_TRUE(Provider->ClientDataReceived(handle, bytes).empty());
                }
            } else {
                const auto [handle, bytes] = fToConsumer.front();
                fToConsumer.pop_front();
                // A handle of no consumer is a client that never answers.
                for (const auto& consumer : fConsumers) {
                    if (consumer.get() == handle) {
                        EXPECT_TRUE(consumer->DataReceived(bytes).empty());
                    }
                }
            }
        }
    }

    // Drops what is under way without delivering it (a broken connection).
    void Drop()
    {
        // Call this when a connection ends. Otherwise bytes of the old connection would reach a
        // provider started later under the same client handle.
        fToProvider.clear();
        fToConsumer.clear();
    }

    int64_t Now = 5000000;
    std::unique_ptr<TEmberPlusProvider> Provider;
    std::vector<std::pair<QString, TGlowTreeValue>> Received;
    std::vector<TEmberClientHandle> TimedOut;
    // Looking up a handle with [] creates an empty list, so a client that was sent nothing counts
    // as 0.
    std::map<TEmberClientHandle, std::vector<QByteArray>> SentToConsumers;

private:
    std::deque<std::pair<TEmberClientHandle, QByteArray>> fToProvider;
    std::deque<std::pair<TEmberClientHandle, QByteArray>> fToConsumer;
    std::vector<std::unique_ptr<TEmberPlusConsumer>> fConsumers;
};

// Every parameter of a tree by identifier path, with its value as text, type, access and
// description.
std::map<QString, QString> Parameters(TEmberPlusBase& iEngine)
{
    std::map<QString, QString> parameters;
    TGlowTree& tree = iEngine.LockTree();
    // A std::function because the lambda has to call itself for nested nodes. The lock is held for
    // the whole walk, and nodes leave no entry of their own: a tree of nodes alone gives an empty
    // map.
    std::function<void(TGlowTreeNode*)> walk = [&](TGlowTreeNode* iNode) {
        for (TGlowTreeElement* child : iNode->Children()) {
            if (TGlowTreeNode* node = child->AsNode()) {
                walk(node);
            } else if (TGlowTreeParameter* parameter = child->AsParameter()) {
                // A parameter without a value starts with the bar: a/x, declared as a read-write
                // integer described as "Level x", gives "|1|3|Level x".
                parameters[parameter->IdentifierPath()] = QStringLiteral("%1|%2|%3|%4")
                                                              .arg(parameter->Value().ToString())
                                                              .arg(parameter->EffectiveParameterType())
                                                              .arg(parameter->Access())
                                                              .arg(parameter->Description());
            }
        }
    };
    walk(tree.RootNode());
    iEngine.UnlockTree();
    return parameters;
}

// Gives null for an unknown path and for a path that leads to a node. The pointer refers into the
// engine's tree, so read it before the tree is cleared or the engine goes away.
TGlowTreeParameter* ParameterAt(TEmberPlusBase& iEngine, const QString& iIdentifierPath)
{
    TGlowTree& tree = iEngine.LockTree();
    TGlowTreeElement* element = nullptr;
    const bool found = tree.TryFindElementByIdentifierPath(iIdentifierPath, element);
    iEngine.UnlockTree();
    return found ? element->AsParameter() : nullptr;
}

}  // namespace

// Three clients of one provider go to different depths. What each has been sent decides whether
// later values are pushed to it, so the test counts packages for each client separately.
TEST(EmberProvider, DirectoryAnswersSubscribeTheParametersAClientHasSeen)
{
    TLoopback link;
    // Numbers follow the order of declaration: a is {0} with x at {0, 0} and y at {0, 1}, and b is
    // {1}. The paths requested below rely on this.
    link.Provider->DeclareParameterWithType(u"a/x"_s, u"Level x"_s, GlowParameterType_Integer, GlowAccess_ReadWrite);
    link.Provider->DeclareParameterWithType(u"a/y"_s, u""_s, GlowParameterType_Boolean, GlowAccess_Read);
    link.Provider->DeclareParameterWithType(u"b/empty/z"_s, u""_s, GlowParameterType_Integer, GlowAccess_Read);
    TEmberPlusConsumer& browsing = link.Connect();
    TEmberPlusConsumer& rootOnly = link.Connect();
    TEmberPlusConsumer& parameterOnly = link.Connect();
    // With the automatic walk off, a request goes out only when the test makes one, so the
    // packages counted below can be matched to single requests.
    browsing.DefaultEnumerateNode = false;
    rootOnly.DefaultEnumerateNode = false;
    parameterOnly.DefaultEnumerateNode = false;

    rootOnly.EnumerateRoot();
    link.Pump();
    ASSERT_EQ(link.SentToConsumers[&rootOnly].size(), 2u) << "one package for each of the root's nodes a and b";
    EXPECT_EQ(Parameters(rootOnly).size(), 0u);

    browsing.EnumerateRoot();
    link.Pump();
    browsing.EnumeratePath({0});
    link.Pump();
    EXPECT_EQ(link.SentToConsumers[&browsing].size(), 4u) << "a and b, then x and y";
    EXPECT_EQ(Parameters(browsing),
              (std::map<QString, QString> {{u"a/x"_s, u"|1|3|Level x"_s}, {u"a/y"_s, u"|4|1|"_s}}));

    // A directory request for a parameter's own path answers it without subscribing it.
    parameterOnly.EnumerateRoot();
    link.Pump();
    parameterOnly.EnumeratePath({0});
    link.Pump();
    link.Provider->AddClient(&parameterOnly);  // a new client under the same handle: no subscriptions
    // The log still holds the answers to the first two requests; without clearing it the count of
    // 1 below would include them.
    link.SentToConsumers[&parameterOnly].clear();
    parameterOnly.EnumeratePath({0, 0});
    link.Pump();
    EXPECT_EQ(link.SentToConsumers[&parameterOnly].size(), 1u);
    EXPECT_FALSE(link.Provider->IsClientSubscribed(&parameterOnly, u"a/x"_s));
    EXPECT_TRUE(link.Provider->IsClientSubscribed(&browsing, u"a/x"_s));

    // A value is pushed to the subscribed client only, also when it did not change.
    for (int round = 0; round < 2; ++round) {
        link.SentToConsumers.clear();
        // The second round sets the same -7 again, and the subscribed client must still get a
        // package.
        link.Provider->SetParameterValue(u"a/x"_s, TGlowTreeValue::NewInteger(-7), false);
        link.Pump();
        EXPECT_EQ(link.SentToConsumers[&browsing].size(), 1u);
        EXPECT_EQ(link.SentToConsumers[&rootOnly].size(), 0u);
        EXPECT_EQ(link.SentToConsumers[&parameterOnly].size(), 0u);
        EXPECT_EQ(ParameterAt(browsing, u"a/x"_s)->Value(), TGlowTreeValue::NewInteger(-7));
    }

    // A node without children is answered with its path only; an unknown path gets nothing.
    link.Provider->LockTree().FindOrCreateNode(u"c"_s);
    // The new node c follows a and b, so its path is {2}. LockTree is called just for the
    // reference, and the lock has to be given back here.
    link.Provider->UnlockTree();
    link.SentToConsumers.clear();
    browsing.EnumeratePath({2});
    browsing.EnumeratePath({9, 9});
    link.Pump();
    // The two requests together bring one package: the one for {2} is answered, the one for {9, 9}
    // is not.
    EXPECT_EQ(link.SentToConsumers[&browsing].size(), 1u);
}

TEST(EmberProvider, ConsumerWalksAThousandElementTreeAndFollowsItsValues)
{
    TLoopback link;
    // 10 nodes of 9 nodes of 10 parameters: 10 + 90 + 900 = 1,000 elements.
    for (int n = 0; n < 10; ++n) {
        for (int m = 0; m < 9; ++m) {
            for (int p = 0; p < 10; ++p) {
                const QString path = QStringLiteral("bus%1/group%2/p%3").arg(n).arg(m).arg(p);
                link.Provider->DeclareParameterWithType(path, QStringLiteral("Parameter %1").arg(p),
                                                        GlowParameterType_Integer, GlowAccess_ReadWrite);
                // The lower part runs from 0 to 89 within a bus and the bus number sits above bit
                // 40, so no two parameters share a value and a mix-up would show. For
                // bus9/group8/p9 it is (9 << 40) + 8 * 10 + 9.
                link.Provider->SetParameterValue(path, TGlowTreeValue::NewInteger((int64_t(n) << 40) + m * 10 + p),
                                                 false);
            }
        }
    }
    TEmberPlusConsumer& consumer = link.Connect();
    consumer.EnumerateRoot();
    link.Pump();
    // A picture of the provider's tree taken through the same function as the consumer's, so the
    // comparison covers value, type, access and description of the 900 parameters.
    const std::map<QString, QString> published = Parameters(*link.Provider);
    ASSERT_EQ(published.size(), 900u);
    EXPECT_EQ(Parameters(consumer), published);
    EXPECT_EQ(ParameterAt(consumer, u"bus9/group8/p9"_s)->Value().IntegerValue, (int64_t(9) << 40) + 89);

    // Changes of every kind reach the consumer as they were set.
    const std::vector<std::pair<QString, TGlowTreeValue>> changes = {
        {u"bus0/group0/p0"_s, TGlowTreeValue::NewInteger(int64_t(1) << 50)},
        {u"bus1/group2/p3"_s, TGlowTreeValue::NewReal(-0.25)},
        {u"bus2/group3/p4"_s, TGlowTreeValue::NewString(QStringLiteral("Studio ä"))},
        {u"bus3/group4/p5"_s, TGlowTreeValue::NewBoolean(true)},
        {u"bus4/group5/p6"_s, TGlowTreeValue::NewOctets(QByteArray("\x00\xFE\xFF", 3))},
    };
    // The parameters were declared as integers, so apart from the first each change also replaces
    // the kind of value. The octets start with a zero byte, which is why their length of 3 is
    // given: read as a C string they would be empty.
    for (const auto& [path, value] : changes) {
        link.Provider->SetParameterValue(path, value, false);
    }
    link.Pump();
    for (const auto& [path, value] : changes) {
        EXPECT_EQ(ParameterAt(consumer, path)->Value(), value) << path.toStdString();
    }
    // Comparing the whole trees again also shows that the pushes left the other 895 parameters as
    // they were.
    EXPECT_EQ(Parameters(consumer), Parameters(*link.Provider));
}

TEST(EmberProvider, PushedTriggersAndEnumerationsKeepTheirKind)
{
    // A push carries the value without the type field: a trigger travels as NULL and an
    // enumeration as an integer, and the consumer reads them by the type it learnt in the walk.
    TLoopback link;
    // The last argument asks for missing elements to be created, so panel and its two parameters
    // need no declaration and take their type from the first value.
    link.Provider->SetParameterValue(u"panel/go"_s, TGlowTreeValue::NewTrigger(), true);
    link.Provider->SetParameterValue(u"panel/mode"_s, TGlowTreeValue::NewEnum(1), true);
    TEmberPlusConsumer& consumer = link.Connect();
    consumer.EnumerateRoot();
    link.Pump();
    // Checked before the push because the consumer depends on the type learnt here: the 4 that
    // follows arrives as a plain integer and becomes an enumeration value through it.
    ASSERT_EQ(ParameterAt(consumer, u"panel/mode"_s)->Value(), TGlowTreeValue::NewEnum(1));
    link.Provider->SetParameterValue(u"panel/go"_s, TGlowTreeValue::NewTrigger(), false);
    link.Provider->SetParameterValue(u"panel/mode"_s, TGlowTreeValue::NewEnum(4), false);
    link.Pump();
    EXPECT_EQ(ParameterAt(consumer, u"panel/go"_s)->Value(), TGlowTreeValue::NewTrigger());
    EXPECT_EQ(ParameterAt(consumer, u"panel/mode"_s)->Value(), TGlowTreeValue::NewEnum(4));
    EXPECT_EQ(ParameterAt(consumer, u"panel/mode"_s)->EffectiveParameterType(), GlowParameterType_Enum);
}

// A write from a client is passed to the owner through OnParameterValueReceived and changes
// nothing in the provider's tree. The tree changes, and the subscribed consumer hears of it, when
// the owner calls SetParameterValue.
TEST(EmberProvider, WritesByIdentifierPathAreReportedAndLeaveTheTree)
{
    TLoopback link;
    link.Provider->DeclareParameterWithType(u"studio/on"_s, u"On air"_s, GlowParameterType_Boolean, GlowAccess_ReadWrite);
    link.Provider->DeclareParameterWithType(u"studio/level"_s, u""_s, GlowParameterType_Integer, GlowAccess_ReadWrite);
    link.Provider->DeclareParameterWithType(u"studio/go"_s, u""_s, GlowParameterType_Trigger, GlowAccess_Write);
    link.Provider->DeclareParameterWithType(u"studio/mode"_s, u""_s, GlowParameterType_Enum, GlowAccess_ReadWrite);
    link.Provider->SetParameterValue(u"studio/on"_s, TGlowTreeValue::NewBoolean(false), false);
    TEmberPlusConsumer& consumer = link.Connect();
    consumer.EnumerateRoot();
    link.Pump();

    consumer.SendParameterValueByIdentifierPath(u"studio/on"_s, TGlowTreeValue::NewBoolean(true));
    // Sent as text for an integer parameter; the owner is expected to receive the integer 42.
    consumer.SendParameterValueByIdentifierPath(u"studio/level"_s, TGlowTreeValue::NewString(u"42"_s));
    consumer.SendParameterValueByIdentifierPath(u"studio/go"_s, TGlowTreeValue::NewTrigger());
    consumer.SendParameterValueByIdentifierPath(u"studio/mode"_s, TGlowTreeValue::NewEnum(3));
    // Ignored: an unknown path, a node's path, a parameter without its value field.
    consumer.SendParameterValue({0, 7}, TGlowTreeValue::NewInteger(1));
    // {0} is the node studio itself. In {0, 7} above the parent exists, but its children end at
    // {0, 3}.
    consumer.SendParameterValue({0}, TGlowTreeValue::NewInteger(1));
    const QByteArray noValue = Frame([](SGlowOutput& o) {
        const int32_t path[] = {0, 1};
        SGlowParameter parameter;
        parameter.description = "changed";
        glow_writeQualifiedParameter(o, parameter, GlowFieldFlag_Description, path, 2);
    });
    // Handed straight to the provider, so it overtakes the writes still waiting in the queue. It
    // names studio/level and must add no entry to Received.
    EXPECT_TRUE(link.Provider->ClientDataReceived(&consumer, noValue).empty());
    link.Pump();

    const std::vector<std::pair<QString, TGlowTreeValue>> expected = {
        {u"studio/on"_s, TGlowTreeValue::NewBoolean(true)},
        {u"studio/level"_s, TGlowTreeValue::NewInteger(42)},
        {u"studio/go"_s, TGlowTreeValue::NewTrigger()},
        {u"studio/mode"_s, TGlowTreeValue::NewEnum(3)},
    };
    // Compares the order as well as the content: the writes are reported as they were sent, and
    // none of the ignored ones appears between them.
    EXPECT_EQ(link.Received, expected);
    EXPECT_EQ(ParameterAt(*link.Provider, u"studio/on"_s)->Value(), TGlowTreeValue::NewBoolean(false))
        << "the owner decides whether a written value is taken over";

    // The owner takes it over: the consumer sees it.
    link.Provider->SetParameterValue(u"studio/on"_s, TGlowTreeValue::NewBoolean(true), false);
    link.Pump();
    EXPECT_EQ(ParameterAt(consumer, u"studio/on"_s)->Value(), TGlowTreeValue::NewBoolean(true));
}

// Two clients fall silent at the same moments but one of them answers requests. This separates the
// keep-alive, which both get, from the time-out, which only the client without answers runs into.
TEST(EmberProvider, KeepAliveAndTimeOutOnTheInjectedClock)
{
    TLoopback link;
    // A handle is just an address, so that of a local variable will do. It matches no consumer in
    // Pump, and whatever is sent to it is logged and then discarded.
    int deaf = 0;  // a client that never answers
    link.Provider->AddClient(&deaf);
    TEmberPlusConsumer& answering = link.Connect();
    const QByteArray request = KeepAlive(true);

    // AtMs counts from the start, and the two counts are running totals for the silent client.
    struct TStep {
        int64_t AtMs;
        int RequestsToSilent;
        int TimeOuts;
    };
    // Keep-alive once at 10 s, the time-out once after more than 20 s.
    const std::vector<TStep> steps
        = {{9999, 0, 0}, {10000, 1, 0}, {15000, 1, 0}, {20000, 1, 0}, {20001, 1, 1}, {40000, 1, 1}};
    const int64_t start = link.Now;
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.AtMs);
        link.Now = start + step.AtMs;
        link.Provider->ClientNoDataReceived(&deaf);
        link.Provider->ClientNoDataReceived(&answering);
        // Pumping within the step delivers the request and its answer at the same clock time, so
        // the answering client's silence starts again at exactly that step.
        link.Pump();
        const auto& toDeaf = link.SentToConsumers[&deaf];
        EXPECT_EQ(std::count(toDeaf.begin(), toDeaf.end(), request), step.RequestsToSilent);
        EXPECT_EQ(std::count(link.TimedOut.begin(), link.TimedOut.end(), &deaf), step.TimeOuts);
        EXPECT_EQ(std::count(link.TimedOut.begin(), link.TimedOut.end(), &answering), 0);
    }
    // Our consumer answers every request, and its answer re-arms the keep-alive.
    const auto& toAnswering = link.SentToConsumers[&answering];
    // Its answer at 10 s starts the silence again, so 15 s is too early and 20 s is due. The step
    // at 40 s comes exactly 20,000 ms after that answer: enough for a request, but the time-out
    // needs more than 20 s.
    EXPECT_EQ(std::count(toAnswering.begin(), toAnswering.end(), request), 3) << "at 10 s, 20 s and 40 s";

    // A keep-alive request from a consumer is answered at once.
    answering.KeepaliveInterval = 10;
    // The consumer last received bytes at 40 s, the provider's request, so at 50 s its own
    // interval of 10 s is up and it sends a request itself.
    link.Now += 10000;
    answering.NoDataReceived();
    link.Pump();
    EXPECT_EQ(link.SentToConsumers[&answering].back(), KeepAlive(false));

    // Bytes from the deaf client re-arm both.
    EXPECT_TRUE(link.Provider->ClientDataReceived(&deaf, KeepAlive(false)).empty());
    link.Now += 10000;
    link.Provider->ClientNoDataReceived(&deaf);
    // Together with the step before this is 20,001 ms since the deaf client's bytes, just past the
    // time-out. The totals below include the request and the time-out of the first part.
    link.Now += 10001;
    link.Provider->ClientNoDataReceived(&deaf);
    EXPECT_EQ(std::count(link.SentToConsumers[&deaf].begin(), link.SentToConsumers[&deaf].end(), request), 2);
    EXPECT_EQ(std::count(link.TimedOut.begin(), link.TimedOut.end(), &deaf), 2);

    // A time-out handler that removes its client: the call returns and the client is gone.
    link.Provider->OnClientTimeout = [&](TEmberPlusProvider& iSender, TEmberClientHandle iHandle) {
        // The provider is still inside ClientNoDataReceived for this client when its entry is
        // removed, so that call must not use the entry after the handler returns.
        iSender.RemoveClient(iHandle);
    };
    // The time-out has already fired for the last silence and would not fire again; fresh bytes
    // arm it for the new handler.
    link.Provider->ClientDataReceived(&deaf, KeepAlive(false));
    link.Now += 30000;
    link.Provider->ClientNoDataReceived(&deaf);
    EXPECT_FALSE(link.Provider->HasClient(&deaf));
    // The answering client is the one that remains, so the removal touched no other entry.
    EXPECT_EQ(link.Provider->ClientCount(), 1u);
}

// The restarted provider has a different tree, and the same consumer object is taken through a
// broken connection and a second walk. The order matters: time-out, drop the queues, add the
// client, clear the tree, then ask for the root.
TEST(EmberProvider, ARestartedProviderIsWalkedAgain)
{
    TLoopback link;
    link.Provider->DeclareParameterWithType(u"old/p"_s, u""_s, GlowParameterType_Integer, GlowAccess_Read);
    link.Provider->SetParameterValue(u"old/p"_s, TGlowTreeValue::NewInteger(1), false);
    TEmberPlusConsumer& consumer = link.Connect();
    consumer.KeepaliveInterval = 10;
    int readTimeouts = 0;
    // As a consumer's transport does: a read time-out drops the connection, a new one starts
    // with an empty tree and a walk.
    consumer.OnReadTimeout = [&](TEmberPlusConsumer&) { ++readTimeouts; };
    consumer.EnumerateRoot();
    link.Pump();
    ASSERT_EQ(Parameters(consumer).size(), 1u);

    // The provider goes away; the consumer's requests go unanswered until its time-out.
    link.Provider.reset();
    // Ten seconds of silence make the consumer queue a keep-alive request. It is dropped so that
    // the new provider does not receive it.
    link.Now += 10000;
    consumer.NoDataReceived();
    link.Drop();
    // Brings the silence to 15,001 ms, just over the limit of 15 s that goes with a keep-alive
    // interval of 10.
    link.Now += 5001;
    consumer.NoDataReceived();
    ASSERT_EQ(readTimeouts, 1);

    link.StartProvider();
    link.Provider->DeclareParameterWithType(u"new/q"_s, u""_s, GlowParameterType_String, GlowAccess_ReadWrite);
    link.Provider->SetParameterValue(u"new/q"_s, TGlowTreeValue::NewString(u"fresh"_s), false);
    // The new provider knows no clients, and without this Pump would discard the consumer's
    // requests.
    link.Provider->AddClient(&consumer);
    // new/q gets the same numbers, {0, 0}, that old/p had. Without clearing, the answers would
    // meet the old elements at those paths and no new node would start the walk.
    consumer.ClearTree();
    consumer.EnumerateRoot();
    link.Pump();
    EXPECT_EQ(Parameters(consumer), (std::map<QString, QString> {{u"new/q"_s, u"fresh|3|3|"_s}}));
    // The second walk has subscribed the consumer with the new provider, so a value set afterwards
    // is pushed without another request.
    link.Provider->SetParameterValue(u"new/q"_s, TGlowTreeValue::NewString(u"pushed"_s), false);
    link.Pump();
    EXPECT_EQ(ParameterAt(consumer, u"new/q"_s)->Value().StringValue, u"pushed"_s);
}

// Mistakes of the owner come back as exceptions at the call. Errors caused by a client's data are
// collected, returned and reported, and leave the client registered.
TEST(EmberProvider, ErrorsOfTheOwnerAndOfClients)
{
    TLoopback link;
    link.Provider->DeclareParameterWithType(u"a/x"_s, u""_s, GlowParameterType_Integer, GlowAccess_ReadWrite);
    TEmberPlusConsumer& consumer = link.Connect();

    struct TCase {
        const char* Name;
        std::function<void()> Call;
        QString Error;
    };
    // a/x is a parameter, so a/x/y has nowhere to go. The address of link was not added as a
    // client, so both calls with it are refused.
    const std::vector<TCase> cases = {
        {"unknown parameter", [&] { link.Provider->SetParameterValue(u"a/z"_s, TGlowTreeValue::NewInteger(1), false); },
         u"Unknown parameter: a/z"_s},
        {"a node", [&] { link.Provider->SetParameterValue(u"a"_s, TGlowTreeValue::NewInteger(1), false); },
         u"Not a parameter: a"_s},
        {"declared under a parameter",
         [&] { link.Provider->DeclareParameterWithType(u"a/x/y"_s, u""_s, GlowParameterType_Integer, GlowAccess_Read); },
         u"Element \"x\" exists but is not a node"_s},
        {"data of an unknown handle", [&] { link.Provider->ClientDataReceived(&link, KeepAlive(true)); },
         u"Invalid client handle"_s},
        {"silence of an unknown handle", [&] { link.Provider->ClientNoDataReceived(&link); },
         u"Invalid client handle"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Call();
            // Reached when the call returns without throwing, which would otherwise pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const EGlowTreeError& e) {
            EXPECT_EQ(e.Message(), c.Error);
        }
    }
    // The table catches the base class; this pins the narrower type, which lets an owner tell an
    // unknown parameter from other errors.
    EXPECT_THROW(link.Provider->SetParameterValue(u"a/z"_s, {}, false), EEmberUnknownParameter);

    // Created when asked to, nodes included, and nobody is subscribed to it yet.
    consumer.EnumerateRoot();
    link.Pump();
    // Creates the nodes new and deep along with the parameter. The consumer's walk ended before
    // they existed, so it has not been sent the parameter and is not subscribed.
    link.Provider->SetParameterValue(u"new/deep/p"_s, TGlowTreeValue::NewInteger(3), true);
    EXPECT_NE(ParameterAt(*link.Provider, u"new/deep/p"_s), nullptr);
    EXPECT_FALSE(link.Provider->IsClientSubscribed(&consumer, u"new/deep/p"_s));

    // A broken frame and a handler that throws are reported after the decode; the client stays
    // and its next request is answered.
    std::vector<QString> reported;
    link.Provider->OnDataReceivedException
        = [&](TEmberPlusProvider&, TEmberClientHandle, const QString& iHandler, const QString&) {
              reported.push_back(iHandler);
          };
    link.Provider->OnParameterValueReceived = [](TEmberPlusProvider&, TGlowTreeParameter*, const TGlowTreeValue&) {
        throw EGlowTreeError(u"refused"_s);
    };
    QByteArray broken = KeepAlive(true);
    // The last byte is the end marker of the frame, so the change hits the checksum in front of
    // it.
    broken[broken.size() - 2] = char(broken[broken.size() - 2] ^ 0x01);  // a wrong CRC
    EXPECT_EQ(link.Provider->ClientDataReceived(&consumer, broken).size(), 1u);
    const QByteArray write = Frame([](SGlowOutput& o) {
        const int32_t path[] = {0, 0};
        SGlowParameter parameter;
        parameter.value.flag = GlowParameterType_Integer;
        parameter.value.integer = 5;
        glow_writeQualifiedParameter(o, parameter, GlowFieldFlag_Value, path, 2);
    });
    // The write reaches the handler, whose exception comes back as one returned error instead of
    // leaving the call.
    EXPECT_EQ(link.Provider->ClientDataReceived(&consumer, write).size(), 1u);
    EXPECT_EQ(reported, (std::vector<QString> {u"Decoder"_s, u"OnGlowParameter"_s}));
    link.SentToConsumers.clear();
    EXPECT_TRUE(link.Provider->ClientDataReceived(&consumer, KeepAlive(true)).empty());
    // Exactly one package, the response, so the two failures before it left nothing behind that is
    // sent late.
    EXPECT_EQ(link.SentToConsumers[&consumer], (std::vector<QByteArray> {KeepAlive(false)}));

    link.Provider->RemoveClient(&consumer);
    // Once removed, the handle is as unknown as one that was not added, and data for it throws
    // instead of being reported through the handler.
    EXPECT_THROW(link.Provider->ClientDataReceived(&consumer, KeepAlive(true)), EEmberPlusProviderError);
}
