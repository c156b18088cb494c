// Records in messages, the logic engine's parameter queue and the observe adapter.
#include "app/remote/queue_wrappers.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/config/parameter_value.h"
#include "classes/threads/simple_thread.h"

#include "../classes/test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// Sends messages between queues and checks that the records inside them arrive whole, as separate
// copies, and only at the right receivers. Each test builds probes on a shared dispatcher, posts
// or broadcasts a message, waits until the probes have it and then compares what they stored. A
// probe's handler may run on another thread than the test, so its list is written and copied under
// one mutex. Waiting has to come before reading, because posting returns without the message
// having been handled.
struct TReceived {
    TMessageType Type = MSG_NONE;
    TObjectID Sender = 0;
    int DataCount = 0;
    TMessageRec Message;
};

class TProbe {
public:
    TProbe(IInstanceData* iInstance, const QString& iName) : fQueue(iInstance, iName, false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            std::lock_guard lock(fMutex);
            fReceived.push_back({iMessage.MessageType, iMessage.Sender, int(iMessage.Data.size()), iMessage});
        });
    }
    TThreadMessageQueue& Queue() { return fQueue; }
    std::vector<TReceived> Received()
    {
        // The copy is made under the lock, so the caller can go through it while further messages
        // arrive.
        std::lock_guard lock(fMutex);
        return fReceived;
    }
    bool WaitFor(std::size_t iCount)
    {
        // At least iCount satisfies the wait, so a test that needs an exact number must check the
        // size itself.
        return WaitUntil([&] { return Received().size() >= iCount; });
    }

private:
    std::mutex fMutex;
    std::vector<TReceived> fReceived;
    // Declared last and therefore destroyed first: its handler captures this and writes to fMutex
    // and fReceived, which must still exist then.
    TThreadMessageQueue fQueue;
};

class QueueWrappersTest : public ::testing::Test {
protected:
    QueueWrappersTest() { fInstance->SetMessageDispatcher(fDispatcher.get()); }
    // Unhooks the dispatcher while both objects exist. The members then go in reverse order, the
    // instance reference before the dispatcher.
    ~QueueWrappersTest() override { fInstance->SetMessageDispatcher(nullptr); }

    std::unique_ptr<TMessageDispatcher> fDispatcher = std::make_unique<TMessageDispatcher>();
    Ref<TTestInstance> fInstance{new TTestInstance()};
};

TEST_F(QueueWrappersTest, EachReceiverOfALogicMessageGetsItsOwnCopyOfTheRecord)
{
    TParameterInfo info(QStringLiteral("State/On Air"), QStringLiteral("On air"), QStringLiteral("Whether we are on air"),
                        TParameterValueDefinition(), paReadWrite);
    const TMessageRec message = CreateDataMessage(MSG_LOGICENGINE_DECLAREPARAMETER, info, 42);
    EXPECT_EQ(message.MessageType, MSG_LOGICENGINE_DECLAREPARAMETER);
    EXPECT_EQ(message.Sender, 42);
    EXPECT_TRUE(message.Data.isEmpty());  // the record travels only in ExtData

    TProbe first(fInstance.get(), QStringLiteral("First"));
    TProbe second(fInstance.get(), QStringLiteral("Second"));
    ASSERT_TRUE(fDispatcher->PostMessage(first.Queue().Handle(), message));
    ASSERT_TRUE(fDispatcher->PostMessage(second.Queue().Handle(), message));
    ASSERT_TRUE(first.WaitFor(1));
    ASSERT_TRUE(second.WaitFor(1));

    // The change below is made to this receiver's record; if both queues shared one, the second
    // would show the changed caption.
    TParameterInfo a = DataOf<TParameterInfo>(first.Received().at(0).Message);
    a.Caption = QStringLiteral("changed by the first receiver");
    const TParameterInfo b = DataOf<TParameterInfo>(second.Received().at(0).Message);
    EXPECT_EQ(b.Caption, QStringLiteral("On air"));
    EXPECT_EQ(b.ID, QStringLiteral("State/On Air"));
    EXPECT_EQ(b.Access, paReadWrite);
    // And the sender's record is no longer tied to what was sent.
    info.ID = QStringLiteral("other");
    EXPECT_EQ(DataOf<TParameterInfo>(message).ID, QStringLiteral("State/On Air"));
}

TEST_F(QueueWrappersTest, AReceiverExpectingAnotherRecordIsRefused)
{
    const TMessageRec update = CreateDataMessage(
        MSG_LOGICENGINE_UPDATEPARAMETER, TSetLogicParameterInfo{QStringLiteral("Level"), TParameterValue(3)}, 1);
    EXPECT_EQ(DataOf<TSetLogicParameterInfo>(update).Value.AsInteger(), 3);
    // The message does hold a record, but of another type, so the request throws instead of
    // returning a wrongly read one. The next line covers a message with no record at all.
    EXPECT_THROW(DataOf<TParameterInfo>(update), Exception);
    EXPECT_THROW(DataOf<TParameterInfo>(TMessageRec(1, MSG_LOGICENGINE_DECLAREPARAMETER)), Exception);
}

TEST_F(QueueWrappersTest, TheObserveAdapterDeliversToItsObserversAndTheSubscribers)
{
    Ref<TObserveAdapter> adapter = Create<TObserveAdapter>(fInstance.get());
    TProbe observer(fInstance.get(), QStringLiteral("Observer"));
    TProbe subscriber(fInstance.get(), QStringLiteral("Subscriber"));
    TProbe removed(fInstance.get(), QStringLiteral("Removed"));
    // This probe is never added to the adapter, so the broadcast can reach it only through its
    // subscription.
    subscriber.Queue().SubscribeToMessage(MSG_INSTANCE_ONAIRCHANGE);
    adapter->AddObserver(observer.Queue().Handle());
    adapter->AddObserver(removed.Queue().Handle());
    adapter->RemoveObserver(removed.Queue().Handle());

    // The instance sends its own state changes with sender 0, here the on-air switch.
    adapter->BroadcastMessage(TMessageRec(0, MSG_INSTANCE_ONAIRCHANGE, TVariantArray{true}));
    ASSERT_TRUE(observer.WaitFor(1));
    ASSERT_TRUE(subscriber.WaitFor(1));
    for (TProbe* probe : {&observer, &subscriber}) {
        const TReceived got = probe->Received().at(0);
        EXPECT_EQ(got.Type, MSG_INSTANCE_ONAIRCHANGE);
        EXPECT_EQ(got.Sender, 0);
        EXPECT_TRUE(got.Message.Data.value(0).toBool());
    }

    // A sentinel through the removed queue's own handle shows nothing else reached it.
    ASSERT_TRUE(fDispatcher->PostMessage(removed.Queue().Handle(), TMessageRec(0, MSG_NONE)));
    ASSERT_TRUE(removed.WaitFor(1));
    // The broadcast was sent before the sentinel, so had it reached this queue the count would be
    // 2 instead of 1.
    EXPECT_EQ(removed.Received().at(0).Type, MSG_NONE);
    EXPECT_EQ(removed.Received().size(), 1u);
    // Observers, not the adapter, are the ones to be told: it has no queue to receive on.
    EXPECT_FALSE(adapter->HasMessageQueue());
}

}  // namespace
