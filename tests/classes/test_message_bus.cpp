// The dispatcher: handles, posts, subscriptions, broadcasts, delayed posts; the message record.
#include "classes/system/debug_output.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_rec.h"
#include "classes/system/system_info.h"

#include "../test_support.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Entry points that only record what reaches them, standing in for queues.
class TRecorder {
public:
    // iQueue is a label chosen by the test, not a handle. All entry points made here share one
    // list, which shows the order across queues. They hold a pointer to the recorder, so it must
    // outlive the queues that use them.
    TMessageProc Proc(int iQueue)
    {
        return [this, iQueue](const TMessageRec& iMessage) {
            std::lock_guard lock(fMutex);
            // A message without data is recorded with tag 0.
            fDeliveries.push_back({iQueue, iMessage.MessageType, iMessage.Data.value(0).toInt()});
        };
    }

    // The defaulted comparison lets whole vectors of deliveries be compared in one expectation.
    struct TDelivery {
        int Queue;
        TMessageType Type;
        int Tag;
        bool operator==(const TDelivery&) const = default;
    };

    // Returns a copy taken under the lock, so a test can look through it while other threads still
    // deliver.
    std::vector<TDelivery> Deliveries() const
    {
        std::lock_guard lock(fMutex);
        return fDeliveries;
    }
    std::vector<int> Tags() const
    {
        std::lock_guard lock(fMutex);
        std::vector<int> tags;
        for (const auto& delivery : fDeliveries)
            tags.push_back(delivery.Tag);
        return tags;
    }
    std::size_t Size() const
    {
        std::lock_guard lock(fMutex);
        return fDeliveries.size();
    }

private:
    mutable std::mutex fMutex;
    std::vector<TDelivery> fDeliveries;
};

// GoogleTest finds this by its name and the argument's namespace and uses it to show deliveries in
// failure messages.
void PrintTo(const TRecorder::TDelivery& iDelivery, std::ostream* oStream)
{
    *oStream << "{queue " << iDelivery.Queue << ", type " << iDelivery.Type << ", tag " << iDelivery.Tag << '}';
}

// Puts the tag where TRecorder::Proc looks for it, in the first data element; the sender is 0.
TMessageRec Tagged(TMessageType iType, int iTag)
{
    return TMessageRec(0, iType, TVariantArray{iTag});
}

// ---------------------------------------------------------------------------------------------
// Message types and records

TEST(MessageRecTest, TypeNamesAndDebugText)
{
    EXPECT_EQ(MessageTypeName(MSG_NONE), QStringLiteral("MSG_NONE"));
    EXPECT_EQ(MessageTypeName(MSG_CHANGE), QStringLiteral("MSG_CHANGE"));
    EXPECT_EQ(MessageTypeName(MSG_ENCODERCONNETION_TITLEUPDATE), QStringLiteral("MSG_ENCODERCONNETION_TITLEUPDATE"));
    EXPECT_EQ(MessageTypeName(MSG_PLAYBACKCONTROL_PLAY_DETACHED), QStringLiteral("MSG_PLAYBACKCONTROL_PLAY_DETACHED"));
    // A number that has no name is written in decimal.
    EXPECT_EQ(MessageTypeName(TMessageType(220)), QStringLiteral("220"));

    // The sender is written as 16 upper-case hexadecimal digits with leading zeros, so -1 becomes
    // sixteen F. Data values follow, each after a space. The last case builds its expectation with
    // VariantToDebugText, so it checks how the parts are joined and not how a value is formatted.
    const struct {
        TObjectID Sender;
        TVariantArray Data;
        QString Expected;
    } cases[] = {
        {0x1234, {}, QStringLiteral("MSG_CHANGE 0000000000001234")},
        {-1, {}, QStringLiteral("MSG_CHANGE FFFFFFFFFFFFFFFF")},
        {0x7FFFFFFFFFFFFFFF, {}, QStringLiteral("MSG_CHANGE 7FFFFFFFFFFFFFFF")},
        {0xABC, {QVariant(255), QVariant(true)},
         QStringLiteral("MSG_CHANGE 0000000000000ABC ") + VariantToDebugText(QVariant(255)) + QLatin1Char(' ') +
             VariantToDebugText(QVariant(true))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageToDebugText(TMessageRec(c.Sender, MSG_CHANGE, c.Data)), c.Expected);
}

TEST(MessageRecTest, CreatedIsStampedWhenMadeAndKeptByCopies)
{
    // Ticks read before and after enclose the stamp. Equality is allowed because all three
    // readings may fall into the same tick.
    const auto before = std::int64_t(GetTickCount64());
    TMessageRec message(5, MSG_TIMER, TVariantArray{QStringLiteral("tick")});
    const auto after = std::int64_t(GetTickCount64());
    EXPECT_GE(message.Created, before);
    EXPECT_LE(message.Created, after);

    TMessageRec blank;
    EXPECT_EQ(blank.Sender, 0);
    EXPECT_EQ(blank.MessageType, MSG_NONE);
    EXPECT_TRUE(blank.Data.isEmpty());
    EXPECT_FALSE(blank.ExtData);

    message.Created = 42;  // a copy keeps the stamp of the message that was posted
    const TMessageRec copy = message;
    EXPECT_EQ(copy.Created, 42);
    EXPECT_EQ(copy.Data, message.Data);
}

// ---------------------------------------------------------------------------------------------
// Handles, posts and broadcasts

TEST(MessageDispatcherTest, HandlesAreInRangeAndNeverHandedOutTwice)
{
    TMessageDispatcher dispatcher;
    // Two dispatchers take turns, even i on other and odd i on dispatcher, and share one set of
    // seen handles. A handle must therefore be unique across dispatchers, not just within one.
    TMessageDispatcher other;
    std::set<TMessageHandle> seen;
    for (int i = 0; i < 2000; ++i) {
        TMessageDispatcher& target = i % 2 ? dispatcher : other;
        const TMessageHandle handle = target.CreateQueue([](const TMessageRec&) {}, false);
        ASSERT_GE(handle, 0);
        ASSERT_LE(handle, 2147483646);
        ASSERT_TRUE(seen.insert(handle).second) << "handle " << handle << " handed out again";
        // Multiples of 3 keep their queue and the rest are deleted, so new handles are checked
        // against living and deleted ones alike.
        if (i % 3)
            target.DeleteQueue(handle);  // deleted handles must not come back either
    }
}

TEST(MessageDispatcherTest, PostsReachOnlyRegisteredQueues)
{
    TMessageDispatcher dispatcher;
    TRecorder recorder;
    const TMessageHandle a = dispatcher.CreateQueue(recorder.Proc(1), false);
    const TMessageHandle b = dispatcher.CreateQueue(recorder.Proc(2), false);

    // The entry point runs inside PostMessage, so the recorder can be read straight afterwards
    // without waiting.
    EXPECT_TRUE(dispatcher.PostMessage(a, Tagged(MSG_EXECUTE, 1)));
    EXPECT_TRUE(dispatcher.PostMessage(b, 7, MSG_CHANGE, TVariantArray{2}, nullptr));
    // This overload carries no data, which is why its delivery is expected with tag 0.
    EXPECT_TRUE(dispatcher.PostMessage(a, 7, MSG_TIMER, nullptr));
    dispatcher.DeleteQueue(b);
    // A post to a deleted handle reports false and reaches no entry point, not even that of
    // another queue.
    EXPECT_FALSE(dispatcher.PostMessage(b, Tagged(MSG_EXECUTE, 3)));
    dispatcher.DeleteQueue(b);  // twice is harmless
    EXPECT_FALSE(dispatcher.PostMessage(123456789, Tagged(MSG_EXECUTE, 4)));

    using D = TRecorder::TDelivery;
    EXPECT_EQ(recorder.Deliveries(), (std::vector<D>{{1, MSG_EXECUTE, 1}, {2, MSG_CHANGE, 2}, {1, MSG_TIMER, 0}}));
}

TEST(MessageDispatcherTest, BroadcastsGoToSubscribersInOrderThenToCatchAllQueues)
{
    TMessageDispatcher dispatcher;
    TRecorder recorder;
    const TMessageHandle catchAll = dispatcher.CreateQueue(recorder.Proc(9), true);
    const TMessageHandle a = dispatcher.CreateQueue(recorder.Proc(1), false);
    const TMessageHandle b = dispatcher.CreateQueue(recorder.Proc(2), false);
    const TMessageHandle c = dispatcher.CreateQueue(recorder.Proc(3), false);
    dispatcher.SubscribeToMessage(b, MSG_CHANGE);
    dispatcher.SubscribeToMessage(a, MSG_CHANGE);
    dispatcher.SubscribeToMessage(b, MSG_CHANGE);  // counts once
    dispatcher.SubscribeToMessage(catchAll, MSG_CHANGE);  // subscribed and catch-all: twice
    dispatcher.SubscribeToMessage(c, MSG_TIMER);

    dispatcher.BroadcastMessage(Tagged(MSG_CHANGE, 1));
    dispatcher.BroadcastMessage(Tagged(MSG_EXECUTE, 2));  // no subscribers: catch-all only

    using D = TRecorder::TDelivery;
    // b subscribed first and so comes before a, and its second subscription adds nothing. The
    // catch-all queue gets tag 1 once as a subscriber and once more after the subscribers. c,
    // subscribed to MSG_TIMER only, gets neither message.
    EXPECT_EQ(recorder.Deliveries(), (std::vector<D>{{2, MSG_CHANGE, 1}, {1, MSG_CHANGE, 1}, {9, MSG_CHANGE, 1},
                                                     {9, MSG_CHANGE, 1}, {9, MSG_EXECUTE, 2}}));

    // A deleted subscriber drops out at the next broadcast; a deleted catch-all at once.
    dispatcher.DeleteQueue(b);
    dispatcher.DeleteQueue(catchAll);
    // Still b, a and catchAll: deleting a queue leaves its subscriptions in the list. The
    // broadcast below removes the two dead ones, and only a remains.
    EXPECT_EQ(dispatcher.SubscriberCount(MSG_CHANGE), 3);
    dispatcher.BroadcastMessage(Tagged(MSG_CHANGE, 3));
    EXPECT_EQ(dispatcher.SubscriberCount(MSG_CHANGE), 1);
    EXPECT_EQ(recorder.Deliveries().back(), (D{1, MSG_CHANGE, 3}));
    EXPECT_EQ(recorder.Size(), 6u);
}

TEST(MessageDispatcherTest, AnEntryPointThatDeletesQueuesDuringABroadcastIsSafe)
{
    TMessageDispatcher dispatcher;
    TRecorder recorder;
    // Declared ahead of the first queue because its entry point captures the variable by
    // reference; it is filled in before the broadcast.
    TMessageHandle second = -1;
    std::vector<TMessageHandle> extra;
    const TMessageHandle first = dispatcher.CreateQueue([&](const TMessageRec& iMessage) {
        recorder.Proc(1)(iMessage);
        dispatcher.DeleteQueue(second);
        // A queue that is made and deleted again while the broadcast is running.
        dispatcher.DeleteQueue(dispatcher.CreateQueue([](const TMessageRec&) {}, false));
        for (int i = 0; i < 50; ++i)  // enough to make the table grow under the running call
            extra.push_back(dispatcher.CreateQueue([](const TMessageRec&) {}, false));
    }, false);
    second = dispatcher.CreateQueue(recorder.Proc(2), false);
    dispatcher.SubscribeToMessage(first, MSG_LIST_CHANGE);
    dispatcher.SubscribeToMessage(second, MSG_LIST_CHANGE);

    dispatcher.BroadcastMessage(Tagged(MSG_LIST_CHANGE, 1));
    // The first entry point deletes the second queue before its turn, so that queue gets nothing
    // although it was subscribed when the broadcast began.
    EXPECT_EQ(recorder.Deliveries(), (std::vector<TRecorder::TDelivery>{{1, MSG_LIST_CHANGE, 1}}));
    // The dead subscriber is already gone after this one broadcast.
    EXPECT_EQ(dispatcher.SubscriberCount(MSG_LIST_CHANGE), 1);
    for (TMessageHandle handle : extra)
        dispatcher.DeleteQueue(handle);
}

// Posts run the entry point with no lock of the dispatcher held; DeleteQueue must still wait for
// calls already under way on other threads (but not for the one it is called from).
TEST(MessageDispatcherTest, NoCallIsStillRunningOnceDeleteQueueReturns)
{
    TMessageDispatcher dispatcher;
    // Set only after DeleteQueue has returned. A call that sees it was still running at that point
    // and is counted in late.
    std::atomic<bool> deleted{false};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
    const TMessageHandle handle = dispatcher.CreateQueue([&](const TMessageRec&) {
        calls.fetch_add(1);
        std::this_thread::yield();  // widens the window between the lookup and the return
        if (deleted.load())
            late.fetch_add(1);
    }, false);

    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p)
        posters.emplace_back([&] {
            while (!stop.load())
                dispatcher.PostMessage(handle, Tagged(MSG_CHANGE, 0));
        });
    // Lets the four posters get well under way, so that DeleteQueue is likely to meet calls in
    // progress.
    while (calls.load() < 2000)
        std::this_thread::yield();
    dispatcher.DeleteQueue(handle);
    deleted.store(true);
    // The posters keep trying until stop is set. As no call may run any more, the count read here
    // must also be the final one.
    const int callsAtDelete = calls.load();
    stop.store(true);
    for (auto& poster : posters)
        poster.join();

    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(calls.load(), callsAtDelete);
    EXPECT_FALSE(dispatcher.PostMessage(handle, Tagged(MSG_CHANGE, 0)));
    EXPECT_EQ(dispatcher.QueueCount(), 0);

    // An entry point deleting its own queue returns (no wait for itself), also when nested in
    // a post it made to another queue.
    TMessageHandle self = -1;
    TRecorder recorder;
    // Here self's entry point posts to other, whose entry point deletes self, all on one thread.
    // DeleteQueue thus runs inside the very call it would otherwise wait for.
    const TMessageHandle other = dispatcher.CreateQueue([&](const TMessageRec&) { dispatcher.DeleteQueue(self); }, false);
    self = dispatcher.CreateQueue([&](const TMessageRec& iMessage) {
        recorder.Proc(1)(iMessage);
        dispatcher.PostMessage(other, iMessage);
    }, false);
    // The first post counts as delivered although its queue was deleted on the way; the next one
    // finds no queue.
    EXPECT_TRUE(dispatcher.PostMessage(self, Tagged(MSG_CHANGE, 7)));
    EXPECT_FALSE(dispatcher.PostMessage(self, Tagged(MSG_CHANGE, 8)));
    EXPECT_EQ(recorder.Tags(), std::vector<int>{7});
    dispatcher.DeleteQueue(other);
}

// ---------------------------------------------------------------------------------------------
// Delayed posts, on a clock the test moves

class DelayedPostTest : public ::testing::Test {
protected:
    // Posts a sentinel due at once and waits for it, so everything due before it has been
    // delivered: the delay thread works through due entries in due order.
    void Settle()
    {
        // Counts down from -1, so every sentinel is different from earlier ones and from the
        // positive tags of the tests.
        const int sentinel = --fSentinel;
        // The delay is -1 and not 0, because a zero delay is delivered inside the call. It would
        // overtake the waiting entries and prove nothing about them.
        fDispatcher.PostMessageDelayed(fHandle, -1, Tagged(MSG_TIMER, sentinel));
        ASSERT_TRUE(WaitUntil([&] {
            const auto tags = fRecorder.Tags();
            return std::find(tags.begin(), tags.end(), sentinel) != tags.end();
        }));
    }
    std::vector<int> TagsWithoutSentinels() const
    {
        std::vector<int> tags;
        for (int tag : fRecorder.Tags())
            if (tag > 0)
                tags.push_back(tag);
        return tags;
    }

    // Atomic because the test moves it while the dispatcher's delay thread reads it. It is
    // declared before the dispatcher, whose clock function uses it.
    std::atomic<std::int64_t> fNow{1000};
    TRecorder fRecorder;  // outlives the dispatcher's delay thread
    TMessageDispatcher fDispatcher{3, [this] { return fNow.load(); }};
    // Needs fRecorder and fDispatcher, so it has to stay below both of them.
    TMessageHandle fHandle = fDispatcher.CreateQueue(fRecorder.Proc(1), false);
    int fSentinel = 0;
};

TEST_F(DelayedPostTest, MessagesArriveInDueOrderAndEqualTimesInPostingOrder)
{
    // With the clock at 1000 the due times are 1300, 1100, 1200, 1100 and 1050 for tags 1 to 5.
    fDispatcher.PostMessageDelayed(fHandle, 300, Tagged(MSG_TIMER, 1));
    // The other overload: the 0 is the sender and the 100 is the delay.
    fDispatcher.PostMessageDelayed(fHandle, 0, 100, MSG_TIMER, TVariantArray{2}, nullptr);
    fDispatcher.PostMessageDelayed(fHandle, 200, Tagged(MSG_TIMER, 3));
    fDispatcher.PostMessageDelayed(fHandle, 100, Tagged(MSG_TIMER, 4));
    fDispatcher.PostMessageDelayed(fHandle, 50, Tagged(MSG_TIMER, 5));  // posted last, due first
    // The clock has not moved, so all five are still waiting.
    EXPECT_EQ(fDispatcher.DelayedCount(), 5);

    // Due by now are 1050 and the two at 1100. Tags 2 and 4 share a time and keep their posting
    // order.
    fNow = 1150;
    Settle();
    EXPECT_EQ(TagsWithoutSentinels(), (std::vector<int>{5, 2, 4}));

    // Releases the rest, tag 3 due at 1200 ahead of tag 1 due at 1300.
    fNow = 5000;
    Settle();
    EXPECT_EQ(TagsWithoutSentinels(), (std::vector<int>{5, 2, 4, 3, 1}));
    EXPECT_EQ(fDispatcher.DelayedCount(), 0);
}

TEST_F(DelayedPostTest, ZeroDelayIsAnOrdinaryPostAndAGoneQueueLosesItsDelayedMessages)
{
    fDispatcher.PostMessageDelayed(fHandle, 0, Tagged(MSG_TIMER, 1));
    EXPECT_EQ(fRecorder.Tags(), (std::vector<int>{1}));  // delivered before the call returned

    TRecorder other;
    const TMessageHandle gone = fDispatcher.CreateQueue(other.Proc(2), false);
    fDispatcher.PostMessageDelayed(gone, 10, Tagged(MSG_TIMER, 2));
    fDispatcher.DeleteQueue(gone);
    // Made after gone was deleted, and recording into the same list. It would show a delayed
    // message that went to a newer queue by mistake.
    const TMessageHandle later = fDispatcher.CreateQueue(other.Proc(3), false);
    fNow = 2000;
    Settle();
    EXPECT_EQ(other.Size(), 0u);
    // The entry for the deleted queue is dropped once it is due and does not stay in the list.
    EXPECT_EQ(fDispatcher.DelayedCount(), 0);
    // The recorder named other is destroyed at the end of this test, before the fixture's
    // dispatcher, so the queue that points to it has to go first.
    fDispatcher.DeleteQueue(later);
}

}  // namespace
