// The consumer fed by a transport thread while another thread writes values and reads the tree
// and a third reports silences: its one lock keeps the tree and the outgoing bytes whole.
#include "platform/emberplus/consumer/ember_plus_consumer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The number serves as the one-element path, read through the address of the argument, and as part
// of the identifier: 7 gives the path {7} and the name "p7", which the writer thread looks up.
QByteArray ParameterFrame(int32_t iNumber, int64_t iValue)
{
    SGlowOutput output;
    glowOutput_init(output, 2048, 0);
    glowOutput_beginPackage(output, true);
    SGlowParameter parameter;
    parameter.identifier = QByteArray("p") + QByteArray::number(iNumber);
    parameter.value.flag = GlowParameterType_Integer;
    parameter.value.integer = iValue;
    glow_writeQualifiedParameter(output, parameter, GlowFieldFlag_Identifier | GlowFieldFlag_Value, &iNumber, 1);
    glowOutput_finishPackage(output);
    return output.framed;
}

}  // namespace

// Three threads call into one consumer without a lock of their own. What is checked after the
// joins does not depend on how their calls interleave.
TEST(EmberConsumerThreads, ReceiveWriteReadAndSilenceAtOnce)
{
    constexpr int kRounds = 3000;
    constexpr int kParameters = 50;
    TEmberPlusConsumer consumer;
    // Written by the silence thread and read by whichever thread is inside the consumer, so it
    // must be atomic. Relaxed order is enough because no other data is published through it.
    std::atomic<int64_t> now {0};
    consumer.SetTickSource([&] { return now.load(std::memory_order_relaxed); });
    consumer.KeepaliveInterval = 1;
    std::vector<QByteArray> sent;  // touched only by OnSendBytes (under the consumer's lock) and after the joins
    consumer.OnSendBytes = [&](TEmberPlusConsumer&, const QByteArray& iData) { sent.push_back(iData); };

    std::thread transport([&] {
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_TRUE(consumer.DataReceived(ParameterFrame(i % kParameters, int64_t(i) << 32)).empty());
        }
    });
    std::thread writer([&] {
        int writes = 0;
        // Only writes that went through count, so the loop keeps trying until the transport thread
        // has announced p7 and then makes 1,000 of them.
        for (int i = 0; writes < kRounds / 3; ++i) {
            try {
                consumer.SendParameterValueByIdentifierPath(QStringLiteral("p7"), TGlowTreeValue::NewInteger(i));
                ++writes;
            } catch (const EGlowTreeError&) {
                std::this_thread::yield();  // p7 not announced yet
            }
            TGlowTree& tree = consumer.LockTree();
            // The element pointers are used while the lock is held, since the transport thread may
            // change the tree as soon as it is released.
            const auto children = tree.RootNode()->Children();
            for (TGlowTreeElement* child : children) {
                EXPECT_NE(child->AsParameter(), nullptr);
            }
            consumer.UnlockTree();
        }
    });
    std::thread silence([&] {
        for (int i = 0; i < kRounds; ++i) {
            now.fetch_add(7, std::memory_order_relaxed);
            consumer.NoDataReceived();
        }
    });
    transport.join();
    writer.join();
    silence.join();

    TGlowTree& tree = consumer.LockTree();
    ASSERT_EQ(tree.RootNode()->Children().size(), size_t(kParameters));
    for (int n = 0; n < kParameters; ++n) {
        TGlowTreeElement* element = nullptr;
        ASSERT_TRUE(tree.TryFindElementByPath({n}, element));
        // The last round that touched parameter n, as 3000 is a multiple of 50: for n = 7 it is
        // 2957, and 2957 % 50 = 7. This holds for p7 too, although the writer sent other values
        // for it.
        const int last = kRounds - kParameters + n;
        EXPECT_EQ(element->AsParameter()->Value().IntegerValue, int64_t(last) << 32);
    }
    consumer.UnlockTree();

    // Every package sent is whole: our own reader takes them all without an error.
    SGlowReader reader;
    int values = 0;
    glowReader_init(
        reader, nullptr, [&](const SGlowParameter&, uint32_t, const int32_t*, int) { ++values; }, nullptr, nullptr,
        1290);
    int keepalives = 0;
    reader.onOtherPackage = [&](const uint8_t*, int) { ++keepalives; };
    for (const QByteArray& bytes : sent) {
        EXPECT_TRUE(
            glowReader_readBytes(reader, reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size()).empty());
    }
    glowReader_free(reader);
    EXPECT_EQ(values, kRounds / 3);
    // No nodes are announced, so no directory requests are sent: each buffer is either one write
    // or one keep-alive package.
    EXPECT_EQ(size_t(values + keepalives), sent.size());
}
