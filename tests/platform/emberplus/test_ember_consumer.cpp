// The consumer engine against a small provider built in the test from a Glow tree: the walk of
// a 1,000-element tree, the events and enumeration rules, writes by identifier path, keep-alive
// and time-out on an injected clock, and errors in handlers that stay inside DataReceived.
#include "platform/emberplus/consumer/ember_plus_consumer.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// Takes ints and casts each to char, so byte values above 0x7F can be written in a braced list
// without a narrowing error where char is signed.
QByteArray Bytes(std::initializer_list<int> iBytes)
{
    QByteArray bytes;
    for (int byte : iBytes) {
        bytes.append(char(byte));
    }
    return bytes;
}

// A provider reduced to what the consumer needs: it answers directory requests with the
// children of the element asked for, and takes written values and announces them back.
class TTestLink {
public:
    TTestLink()
    {
        // The reader's callbacks capture this, so the object must stay at one address from here
        // until glowReader_free in the destructor. The reader is handed a handler for parameters
        // and one for commands, and null for the two it does without.
        glowReader_init(
            fProviderReader, nullptr,
            [this](const SGlowParameter& iParameter, uint32_t iFields, const int32_t* iPath, int iLength) {
                // Recorded before the lookup, so a write to a path missing from Provided still
                // shows up in Written, and in the order of arrival.
                Written.push_back({GlowPathFromLibrary(iPath, iLength), iParameter.value});
                TGlowTreeElement* element = nullptr;
                if (Provided.TryFindElementByPath(GlowPathFromLibrary(iPath, iLength), element)
                    && element->AsParameter()) {
                    element->AsParameter()->SetValue(
                        TGlowTreeValue::FromGlowValue(iParameter.value, QStringConverter::Utf8));
                    // The announcement carries the value field alone. The consumer therefore has
                    // to recognise the parameter by its path, which it learnt in the walk.
                    Answer([&](SGlowOutput& ioOutput) { element->WriteGlowOutput(ioOutput, GlowFieldFlag_Value); });
                }
            },
            [this](const SGlowCommand& iCommand, const int32_t* iPath, int iLength) {
                // Counts each command that arrives, also one that is then left unanswered because
                // its path is unknown or leads to no node. An empty path stands for the root, so
                // the first request of a walk is answered with the top-level nodes.
                ++DirectoryRequests;
                TGlowTreeElement* element = nullptr;
                if (iCommand.number == GlowCommandType_GetDirectory
                    && Provided.TryFindElementByPath(GlowPathFromLibrary(iPath, iLength), element)
                    && element->AsNode()) {
                    Answer([&](SGlowOutput& ioOutput) {
                        for (TGlowTreeElement* child : element->AsNode()->Children()) {
                            child->WriteGlowOutput(ioOutput, GlowFieldFlag_All);
                        }
                    });
                }
            },
            nullptr, 1290);
        // Sending just queues the bytes. Delivering them here would run the provider, and then the
        // consumer again, inside the consumer's own callback.
        Consumer.OnSendBytes = [this](TEmberPlusConsumer&, const QByteArray& iData) { fToProvider.push_back(iData); };
        Consumer.SetTickSource([this] { return Now; });
    }
    ~TTestLink() { glowReader_free(fProviderReader); }

    // Carries the bytes both ways until both sides are quiet.
    void Pump()
    {
        // The front entry is copied and popped before it is delivered, because the receiver may
        // push new entries onto the queues while it handles it. Requests go ahead of answers: the
        // consumer sees the next answer once the provider has no request left.
        while (!fToProvider.empty() || !fToConsumer.empty()) {
            if (!fToProvider.empty()) {
                const QByteArray bytes = fToProvider.front();
                fToProvider.pop_front();
                Sent.push_back(bytes);
                const auto errors = glowReader_readBytes(
                    fProviderReader, reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
                EXPECT_TRUE(errors.empty());
            } else {
                const QByteArray bytes = fToConsumer.front();
                fToConsumer.pop_front();
                Consumer.DataReceived(bytes);
            }
        }
    }

    std::vector<QByteArray> TakeSent()
    {
        std::vector<QByteArray> sent(fToProvider.begin(), fToProvider.end());
        fToProvider.clear();
        return sent;
    }

    TGlowTree Provided;
    TEmberPlusConsumer Consumer;
    int64_t Now = 1000000;
    int DirectoryRequests = 0;
    std::vector<std::pair<TGlowPath, SGlowValue>> Written;
    std::vector<QByteArray> Sent;

private:
    // Runs the writer between the begin and the finish of a package and queues the framed bytes if
    // finishing gives a positive result. The bytes wait in fToConsumer until Pump reaches them.
    void Answer(const std::function<void(SGlowOutput&)>& iWriter)
    {
        SGlowOutput output;
        glowOutput_init(output, 2048, 0);
        glowOutput_beginPackage(output, true);
        iWriter(output);
        if (glowOutput_finishPackage(output) > 0) {
            fToConsumer.push_back(output.framed);
        }
    }

    SGlowReader fProviderReader;
    std::deque<QByteArray> fToProvider;
    std::deque<QByteArray> fToConsumer;
};

// Builds the framed bytes of a message without a provider behind it, so a test can feed the
// consumer messages in an order or with fields that TTestLink would not produce.
QByteArray Frame(const std::function<void(SGlowOutput&)>& iWriter)
{
    SGlowOutput output;
    glowOutput_init(output, 2048, 0);
    glowOutput_beginPackage(output, true);
    iWriter(output);
    glowOutput_finishPackage(output);
    return output.framed;
}

// A qualified node carries its whole path, so the frame can name an element whose parent was not
// announced, as {4, 2} does in the test below.
QByteArray NodeFrame(const TGlowPath& iPath, const QByteArray& iIdentifier)
{
    return Frame([&](SGlowOutput& ioOutput) {
        SGlowNode node;
        node.identifier = iIdentifier;
        glow_writeQualifiedNode(ioOutput, node, GlowFieldFlag_Identifier, iPath.data(), int(iPath.size()));
    });
}

// The value's flag tells which member of the value holds the data, so it is set together with
// integer. The frame has an identifier and a value but no type field.
QByteArray ParameterFrame(const TGlowPath& iPath, const QByteArray& iIdentifier, int64_t iValue)
{
    return Frame([&](SGlowOutput& ioOutput) {
        SGlowParameter parameter;
        parameter.identifier = iIdentifier;
        parameter.value.flag = GlowParameterType_Integer;
        parameter.value.integer = iValue;
        glow_writeQualifiedParameter(ioOutput, parameter, GlowFieldFlag_Identifier | GlowFieldFlag_Value, iPath.data(),
                                     int(iPath.size()));
    });
}

}  // namespace

// Ten nodes with 99 parameters each make 10 + 990 = 1,000 elements. The consumer starts with an
// empty tree and has to find them by asking for the root and then for each node it learns of.
TEST(EmberConsumer, WalksAThousandElementTreeCompletely)
{
    TTestLink link;
    for (int n = 0; n < 10; ++n) {
        for (int p = 0; p < 99; ++p) {
            TGlowTreeParameter* parameter
                = link.Provided.FindOrCreateParameter(QStringLiteral("bus%1/level%2").arg(n).arg(p));
            // The bus number sits above bit 36, so from bus1 on the values need more than 32 bits
            // and a truncation on the way would show. For n = 9 and p = 98 the value is
            // 618475290624 + 98 = 618475290722.
            parameter->SetValue(TGlowTreeValue::NewInteger((int64_t(n) << 36) + p));
            parameter->SetAccess(GlowAccess_ReadWrite);
        }
    }
    // Counts events flagged as new, so a parameter announced twice would not raise the total,
    // while one that is missed would lower it.
    int newParameters = 0;
    link.Consumer.OnParameterReceived
        = [&](TEmberPlusConsumer&, TGlowTreeParameter*, uint32_t, bool iIsNew) { newParameters += iIsNew ? 1 : 0; };
    link.Consumer.EnumerateRoot();
    link.Pump();

    EXPECT_EQ(link.DirectoryRequests, 11) << "the root and each of the ten nodes";
    EXPECT_EQ(newParameters, 990);
    TGlowTree& tree = link.Consumer.LockTree();
    int found = 0;
    for (int n = 0; n < 10; ++n) {
        for (int p = 0; p < 99; ++p) {
            TGlowTreeElement* element = nullptr;
            ASSERT_TRUE(tree.TryFindElementByIdentifierPath(QStringLiteral("bus%1/level%2").arg(n).arg(p), element));
            ASSERT_NE(element->AsParameter(), nullptr);
            EXPECT_EQ(element->AsParameter()->Value().IntegerValue, (int64_t(n) << 36) + p);
            // Numbers are given in the order of creation, starting from 0 under each parent, so
            // bus3/level17 is expected at {3, 17} on the consumer's side too.
            EXPECT_EQ(element->Path(), (TGlowPath {n, p}));
            ++found;
        }
    }
    link.Consumer.UnlockTree();
    EXPECT_EQ(found, 990);
}

TEST(EmberConsumer, AnnouncementsFireEventsAndEnumerateOnlyNewNodes)
{
    struct TCase {
        const char* Name;
        bool DefaultEnumerateNode;
        std::vector<QByteArray> Frames;
        // One entry for each expected OnNodeReceived call, holding its iIsNew. An empty list means
        // that the event must not fire.
        std::vector<bool> NodeEventsIsNew;
        size_t DirectoryRequests;
    };
    // In the first case the first frame creates node 1 and asks for its directory; the second
    // finds it, fires with false and asks for nothing. A node whose parent 4 is unknown, or a new
    // one without an identifier, gives neither event nor request. With walking off, {1, 0} is
    // still accepted because {1} came before it.
    const std::vector<TCase> cases = {
        {"a node announced twice", true, {NodeFrame({1}, "a"), NodeFrame({1}, "a")}, {true, false}, 1},
        {"a node under an unknown parent", true, {NodeFrame({4, 2}, "lost")}, {}, 0},
        {"a new node without identifier",
         true,
         {Frame([](SGlowOutput& o) {
             const int32_t path[] = {3};
             glow_writeQualifiedNode(o, SGlowNode {}, GlowFieldFlag_IsOnline, path, 1);
         })},
         {},
         0},
        {"walking switched off", false, {NodeFrame({1}, "a"), NodeFrame({1, 0}, "b")}, {true, true}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh consumer for each case keeps the nodes of one case from being known in the next,
        // which would turn iIsNew to false.
        TEmberPlusConsumer consumer;
        consumer.DefaultEnumerateNode = c.DefaultEnumerateNode;
        std::vector<QByteArray> sent;
        consumer.OnSendBytes = [&](TEmberPlusConsumer&, const QByteArray& iData) { sent.push_back(iData); };
        std::vector<bool> isNew;
        consumer.OnNodeReceived
            = [&](TEmberPlusConsumer&, TGlowTreeNode*, uint32_t, bool iIsNew) { isNew.push_back(iIsNew); };
        for (const QByteArray& frame : c.Frames) {
            // An empty result means no error: an element that cannot be placed in the tree is
            // passed over rather than reported.
            EXPECT_TRUE(consumer.DataReceived(frame).empty());
        }
        EXPECT_EQ(isNew, c.NodeEventsIsNew);
        // Nothing in these cases calls for a keep-alive or a write, so the number of buffers sent
        // equals the number of directory requests.
        EXPECT_EQ(sent.size(), c.DirectoryRequests);
    }

    // The veto of the handler wins over the default, and the root's request is the hand-written one.
    TEmberPlusConsumer consumer;
    std::vector<QByteArray> sent;
    consumer.OnSendBytes = [&](TEmberPlusConsumer&, const QByteArray& iData) { sent.push_back(iData); };
    // ioEnumerate goes in with the default and comes back with the decision, so the handler can
    // overrule the default in both directions.
    consumer.OnEnumerateNode = [](TEmberPlusConsumer&, TGlowTreeNode* iNode, bool& ioEnumerate) {
        ioEnumerate = iNode->Identifier() != QStringLiteral("skip");
    };
    consumer.EnumerateRoot();
    consumer.DataReceived(NodeFrame({0}, "skip"));
    consumer.DataReceived(NodeFrame({1}, "walk"));
    // One request for the root and one for "walk"; the node "skip" adds none.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], S101Frame(Bytes({0x00, 0x0E, 0x00, 0x01, 0xC0, 0x01, 0x02, 0x1F, 0x02, 0x60, 0x0B,
                                        0x6B, 0x09, 0xA0, 0x07, 0x62, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x20})));
    EXPECT_NE(sent[1], sent[0]);
    // The parentheses matter: they build a path of 33 numbers, each 1, whereas braces would give
    // the two-number path 33, 1. The overlong path is refused with an exception at the call.
    EXPECT_THROW(consumer.EnumeratePath(TGlowPath(33, 1)), EGlowTreeError);
}

TEST(EmberConsumer, HandlersThatClearTheTreeOrThrowLeaveTheWalkSound)
{
    // A handler clearing the tree: the new element is gone, no later handler gets it and no
    // directory is asked for (before, they were given the freed element).
    for (const bool parameter : {false, true}) {
        SCOPED_TRACE(parameter ? "parameter" : "node");
        TEmberPlusConsumer consumer;
        std::vector<QByteArray> sent;
        consumer.OnSendBytes = [&](TEmberPlusConsumer&, const QByteArray& iData) { sent.push_back(iData); };
        // OnElementReceived runs before the handler for the particular kind, so the element is
        // destroyed while the consumer is still in the middle of announcing it.
        consumer.OnElementReceived
            = [](TEmberPlusConsumer& iSender, TGlowTreeElement*, uint32_t, bool) { iSender.ClearTree(); };
        // Shared by the three handlers that could run after OnElementReceived, so one check covers
        // them for both kinds of element.
        int later = 0;
        consumer.OnNodeReceived = [&](TEmberPlusConsumer&, TGlowTreeNode*, uint32_t, bool) { ++later; };
        consumer.OnParameterReceived = [&](TEmberPlusConsumer&, TGlowTreeParameter*, uint32_t, bool) { ++later; };
        consumer.OnEnumerateNode = [&](TEmberPlusConsumer&, TGlowTreeNode*, bool&) { ++later; };
        EXPECT_TRUE(consumer.DataReceived(parameter ? ParameterFrame({1}, "p", 5) : NodeFrame({1}, "a")).empty());
        EXPECT_EQ(later, 0);
        EXPECT_TRUE(sent.empty());
    }

    // A handler that throws: the node stays in the tree and its directory is still asked for,
    // so its subtree is walked.
    TEmberPlusConsumer consumer;
    std::vector<QByteArray> sent;
    consumer.OnSendBytes = [&](TEmberPlusConsumer&, const QByteArray& iData) { sent.push_back(iData); };
    consumer.OnNodeReceived = [](TEmberPlusConsumer&, TGlowTreeNode*, uint32_t, bool) {
        throw EGlowTreeError(QStringLiteral("rule failed"));
    };
    // The exception does not leave DataReceived; it comes back as one entry of the returned
    // errors.
    EXPECT_EQ(consumer.DataReceived(NodeFrame({1}, "a")).size(), 1u);
    EXPECT_EQ(sent.size(), 1u);
    TGlowTree& tree = consumer.LockTree();
    TGlowTreeElement* node = nullptr;
    EXPECT_TRUE(tree.TryFindElementByPath({1}, node));
    consumer.UnlockTree();
}

// With an interval of 10 seconds the request is due at 10,000 ms of silence and the time-out once
// more than 15,000 ms have passed. Each fires once per silence, until bytes arrive.
TEST(EmberConsumer, KeepAliveAndTimeOutOnTheInjectedClock)
{
    TEmberPlusConsumer consumer;
    int64_t now = 500000;
    consumer.SetTickSource([&] { return now; });  // the silence counts from here, before any byte
    consumer.KeepaliveInterval = 10;
    std::vector<QByteArray> sent;
    consumer.OnSendBytes = [&](TEmberPlusConsumer&, const QByteArray& iData) { sent.push_back(iData); };
    int timeouts = 0;
    consumer.OnReadTimeout = [&](TEmberPlusConsumer&) { ++timeouts; };
    const QByteArray request = Bytes({0xFE, 0x00, 0x0E, 0x01, 0x01, 0x94, 0xE4, 0xFF});

    // Elapsed is measured from the start, not from the previous step, and Sent and Timeouts are
    // running totals. The steps at 15,000 and 15,001 pin the limit: exactly 15 seconds is not yet
    // a time-out.
    struct TStep {
        int64_t Elapsed;
        size_t Sent;
        int Timeouts;
    };
    const std::vector<TStep> steps = {
        {9999, 0, 0}, {10000, 1, 0}, {12000, 1, 0}, {15000, 1, 0}, {15001, 1, 1}, {30000, 1, 1},
    };
    for (const TStep& step : steps) {
        now = 500000 + step.Elapsed;
        consumer.NoDataReceived();
        EXPECT_EQ(sent.size(), step.Sent) << step.Elapsed;
        EXPECT_EQ(timeouts, step.Timeouts) << step.Elapsed;
    }
    EXPECT_EQ(sent[0], request);

    // Received bytes re-arm both.
    consumer.DataReceived(Bytes({0xFE, 0x00, 0x0E, 0x02, 0x01, 0xFD, 0xDC, 0xCE, 0xFF}));
    // The bytes came in at 530,000, so 540,000 is 10,000 ms of silence and brings the second
    // request, and 545,001 is 15,001 ms and brings the second time-out. They were a keep-alive
    // response, which is not answered and so does not disturb the count of sent packages.
    now += 10000;
    consumer.NoDataReceived();
    now += 5001;
    consumer.NoDataReceived();
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(timeouts, 2);

    consumer.KeepaliveInterval = 0;
    now += 100000;
    consumer.NoDataReceived();
    EXPECT_EQ(sent.size(), 2u) << "an interval of 0 switches both off";
}

TEST(EmberConsumer, AnswersKeepAliveRequestsOnly)
{
    TEmberPlusConsumer consumer;
    std::vector<QByteArray> sent;
    consumer.OnSendBytes = [&](TEmberPlusConsumer&, const QByteArray& iData) { sent.push_back(iData); };
    // If a response were answered as well, two engines would go on answering each other without
    // end.
    consumer.DataReceived(Bytes({0xFE, 0x00, 0x0E, 0x02, 0x01, 0xFD, 0xDC, 0xCE, 0xFF}));
    EXPECT_TRUE(sent.empty()) << "a response is not answered";
    consumer.DataReceived(Bytes({0xFE, 0x00, 0x0E, 0x01, 0x01, 0x94, 0xE4, 0xFF}));
    ASSERT_EQ(sent.size(), 1u);
    // The answer is byte for byte the response that was fed in above without effect.
    EXPECT_EQ(sent[0], Bytes({0xFE, 0x00, 0x0E, 0x02, 0x01, 0xFD, 0xDC, 0xCE, 0xFF}));
}

TEST(EmberConsumer, WritesByIdentifierPathAreConvertedToTheParametersType)
{
    TTestLink link;
    link.Provided.FindOrCreateParameter(QStringLiteral("studio/onair"))->SetValue(TGlowTreeValue::NewBoolean(false));
    link.Provided.FindOrCreateParameter(QStringLiteral("studio/position"))->SetValue(TGlowTreeValue::NewInteger(0));
    // The walk has to come first: a write by identifier path is looked up in the consumer's own
    // tree, which supplies both the numeric path and the type to convert to.
    link.Consumer.EnumerateRoot();
    link.Pump();

    // The text "1" has to become the boolean true here, and "6000000000" below an integer, which
    // is larger than 32 bits can hold.
    link.Consumer.SendParameterValueByIdentifierPath(QStringLiteral("studio/onair"),
                                                     TGlowTreeValue::NewString(QStringLiteral("1")));
    link.Consumer.SendParameterValueByIdentifierPath(QStringLiteral("studio/position"),
                                                     TGlowTreeValue::NewString(QStringLiteral("6000000000")));
    link.Pump();
    ASSERT_EQ(link.Written.size(), 2u);
    EXPECT_EQ(link.Written[0].first, (TGlowPath {0, 0}));
    EXPECT_EQ(link.Written[0].second.flag, GlowParameterType_Boolean);
    EXPECT_TRUE(link.Written[0].second.boolean);
    EXPECT_EQ(link.Written[1].second.flag, GlowParameterType_Integer);
    EXPECT_EQ(link.Written[1].second.integer, 6000000000);

    // The new values arrive from the provider's answers.
    TGlowTree& tree = link.Consumer.LockTree();
    TGlowTreeElement* position = nullptr;
    ASSERT_TRUE(tree.TryFindElementByIdentifierPath(QStringLiteral("studio/position"), position));
    EXPECT_EQ(position->AsParameter()->Value().IntegerValue, 6000000000);
    link.Consumer.UnlockTree();

    // Returns the message of the exception, or an empty string if the call went through, so a
    // missing error fails the comparison as well.
    auto errorOf = [&](const QString& iPath) {
        try {
            link.Consumer.SendParameterValueByIdentifierPath(iPath, TGlowTreeValue::NewInteger(1));
        } catch (const Exception& e) {
            return e.Message();
        }
        return QString();
    };
    // "studio" is in the tree but is a node, while "nope" is not there at all; the two are told
    // apart by their messages.
    EXPECT_EQ(errorOf(QStringLiteral("studio")), QStringLiteral("Not a parameter: studio"));
    EXPECT_EQ(errorOf(QStringLiteral("nope")), QStringLiteral("Unknown identifier path: nope"));
}

TEST(EmberConsumer, ErrorsInHandlersAndBrokenInputStayInsideTheDecode)
{
    TEmberPlusConsumer consumer;
    consumer.DefaultEnumerateNode = false;
    consumer.OnParameterReceived = [](TEmberPlusConsumer&, TGlowTreeParameter* iParameter, uint32_t, bool) {
        if (iParameter->Identifier() == QStringLiteral("bad")) {
            throw EGlowTreeError(QStringLiteral("rule failed"));
        }
    };
    std::vector<std::pair<QString, QString>> reported;
    consumer.OnDataReceivedException = [&](TEmberPlusConsumer&, const QString& iHandler, const QString& iError) {
        reported.emplace_back(iHandler, iError);
    };
    QByteArray badCrc = ParameterFrame({1}, "x", 1);
    // The frame's last byte is its end marker, so the one before it belongs to the checksum.
    // Flipping one bit there leaves the framing whole but makes the check fail.
    badCrc[badCrc.size() - 2] = char(badCrc[badCrc.size() - 2] ^ 0x10);
    // The three frames go in as one buffer. The first fails in the handler and the second in the
    // decoder, and the third must still be taken, which shows that an error ends neither the
    // decoding nor the call.
    const auto errors
        = consumer.DataReceived(ParameterFrame({0}, "bad", 1) + badCrc + ParameterFrame({2}, "good", int64_t(1) << 40));
    EXPECT_EQ(errors.size(), 2u);
    ASSERT_EQ(reported.size(), 2u);
    // The error is reported under the name of the decoding step, OnGlowParameter, not under that
    // of the event whose handler threw.
    EXPECT_EQ(reported[0], std::make_pair(QStringLiteral("OnGlowParameter"), QStringLiteral("rule failed")));
    EXPECT_EQ(reported[1].first, QStringLiteral("Decoder"));

    TGlowTree& tree = consumer.LockTree();
    TGlowTreeElement* good = nullptr;
    ASSERT_TRUE(tree.TryFindElementByPath({2}, good));
    EXPECT_EQ(good->AsParameter()->Value().IntegerValue, int64_t(1) << 40);
    consumer.UnlockTree();
}
