// Message queues of every kind: delivery thread, order, batches, handler failures, closing,
// and owners that release themselves inside their own handler.
#include "classes/system/exception.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"

#include "../test_support.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Drives each kind of message queue the way its owner would: MakeQueue builds it, a test sets a
// handler and posts to its handle through fDispatcher, and Await waits for the effect. Handlers
// run on the queue's delivery thread, so results come back through TSink or atomics. GUI queues
// deliver on the main thread, where the tests themselves run, so waiting for them has to pump
// events. Messages carry a number and sometimes a sender, from which lost, repeated or reordered
// ones can be told. Several tests hold a handler in one message until a backlog has built up
// behind it.
enum class TKind { Thread, Default, Audio, Logging, Gui };

const char* KindName(TKind iKind)
{
    switch (iKind) {
    case TKind::Thread: return "thread";
    case TKind::Default: return "Default";
    case TKind::Audio: return "Audio";
    case TKind::Logging: return "Logging";
    case TKind::Gui: return "GUI";
    }
    return "?";
}

// Default, Audio and Logging queues differ only in the process-wide dispatcher whose thread they
// share, while a Thread queue brings its own thread. Tests cast the result back to the concrete
// class by kind, so the class made for a kind must match those casts.
std::unique_ptr<TMessageQueue> MakeQueue(TKind iKind, IInstanceData* iInstance, const QString& iOwner = QStringLiteral("TTestOwner"))
{
    switch (iKind) {
    case TKind::Thread:
        return std::make_unique<TThreadMessageQueue>(iInstance, iOwner, false, tpLower);
    case TKind::Default:
        return std::make_unique<TSharedMessageQueue>(iInstance, &GetSharedMessageDispatcher(mqtDefault), iOwner, false);
    case TKind::Audio:
        return std::make_unique<TSharedMessageQueue>(iInstance, &GetSharedMessageDispatcher(mqtAudio), iOwner, false);
    case TKind::Logging:
        return std::make_unique<TSharedMessageQueue>(iInstance, &GetSharedMessageDispatcher(mqtLogging), iOwner, false);
    case TKind::Gui:
        return std::make_unique<TVCLMessageQueue>(iInstance, iOwner, false);
    }
    return nullptr;
}

// Waits for work on other threads; GUI queues need the main thread's event loop running.
bool Await(TKind iKind, const std::function<bool()>& iDone)
{
    return iKind == TKind::Gui ? PumpUntil(iDone) : WaitUntil(iDone);
}

// A list filled by handlers on other threads.
template <class T>
class TSink {
public:
    void Add(T iValue)
    {
        std::lock_guard lock(fMutex);
        fItems.push_back(std::move(iValue));
    }
    // Hands out a copy, so a test can go through the items without holding the lock. Tests wait
    // for the expected Size first and then read the items.
    std::vector<T> Items() const
    {
        std::lock_guard lock(fMutex);
        return fItems;
    }
    std::size_t Size() const
    {
        std::lock_guard lock(fMutex);
        return fItems.size();
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex fMutex;
    std::vector<T> fItems;
};

// The sender is free for the tests to use; those with several posting threads number the threads
// with it.
TMessageRec QueueTagged(int iTag, TObjectID iSender = 0, TMessageType iType = MSG_EXECUTE)
{
    return TMessageRec(iSender, iType, TVariantArray{iTag});
}

int TagOf(const TMessageRec& iMessage)
{
    return iMessage.Data.value(0).toInt();
}

// The instance is given a plain pointer to fDispatcher, which is declared before it and so is
// destroyed after it.
class MessageQueueTest : public ::testing::Test {
protected:
    MessageQueueTest() { fInstance->SetMessageDispatcher(&fDispatcher); }

    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInstance = MakeRef<TTestInstance>();
};

// ---------------------------------------------------------------------------------------------

TEST_F(MessageQueueTest, EachQueueDeliversInPostingOrderOnItsOwnThread)
{
    const TKind kinds[] = {TKind::Thread, TKind::Default, TKind::Audio, TKind::Logging, TKind::Gui};
    std::set<std::thread::id> deliveryThreads;
    std::vector<std::unique_ptr<TMessageQueue>> queues;  // kept, so no thread ID is reused
    for (TKind kind : kinds) {
        SCOPED_TRACE(KindName(kind));
        struct TSeen {
            TObjectID Sender;
            int Tag;
            std::thread::id Thread;
        };
        TSink<TSeen> seen;
        queues.push_back(MakeQueue(kind, fInstance.get()));
        TMessageQueue* queue = queues.back().get();
        queue->SetOnMessage([&](const TMessageRec& iMessage) {
            seen.Add({iMessage.Sender, TagOf(iMessage), std::this_thread::get_id()});
        });

        // Four posting threads; each one's messages must arrive in its own order.
        constexpr int kSenders = 4, kPerSender = 300;
        // Four threads with 300 messages each, so 1200 deliveries are awaited below.
        std::vector<std::thread> senders;
        for (int s = 1; s <= kSenders; ++s)
            senders.emplace_back([&, s] {
                // A failed assertion in here ends only this thread's function; the wait below then
                // fails because messages are missing.
                for (int i = 0; i < kPerSender; ++i)
                    ASSERT_TRUE(fDispatcher.PostMessage(queue->Handle(), QueueTagged(i, s)));
            });
        ASSERT_TRUE(Await(kind, [&] { return seen.Size() == kSenders * kPerSender; }));
        for (auto& sender : senders)
            sender.join();

        // next[s] is the tag expected from sender s. Senders count from 1, so slot 0 stays unused.
        std::vector<int> next(kSenders + 1, 0);
        std::set<std::thread::id> threads;
        for (const TSeen& item : seen.Items()) {
            // Any mixture of the four senders is accepted, but each one's tags must run 0, 1, 2
            // and so on without a gap.
            ASSERT_EQ(item.Tag, next[item.Sender]++) << "sender " << item.Sender;
            threads.insert(item.Thread);
        }
        // One thread must have handled all messages of the queue. The switch below then checks
        // that it is the right one for the kind.
        ASSERT_EQ(threads.size(), 1u);
        const std::thread::id thread = *threads.begin();
        switch (kind) {
        case TKind::Thread:
            EXPECT_EQ(thread, static_cast<TThreadMessageQueue&>(*queue).Thread().ThreadID());
            break;
        case TKind::Gui:
            EXPECT_EQ(thread, std::this_thread::get_id());
            break;
        default:
            EXPECT_EQ(thread, static_cast<TSharedMessageQueue&>(*queue).Dispatcher()->ThreadID());
        }
        deliveryThreads.insert(thread);
        // The queue lives on in queues while seen ends with this round, so the handler that refers
        // to seen must be removed first.
        queue->SetOnMessage({});
    }
    // Five kinds must have delivered on five different threads.
    EXPECT_EQ(deliveryThreads.size(), std::size(kinds));

    // Queues of one shared type share its thread; another thread queue has its own.
    auto a = MakeQueue(TKind::Audio, fInstance.get());
    auto b = MakeQueue(TKind::Audio, fInstance.get());
    EXPECT_EQ(static_cast<TSharedMessageQueue&>(*a).Dispatcher(), static_cast<TSharedMessageQueue&>(*b).Dispatcher());
    EXPECT_EQ(GetSharedMessageDispatcher(mqtAudio).ID(), QStringLiteral("Audio"));
    auto t = MakeQueue(TKind::Thread, fInstance.get(), QStringLiteral("TPlaybackControl"));
    auto& thread = static_cast<TThreadMessageQueue&>(*t).Thread();
    // The thread name contains the owner's name, which tells the threads of several queues apart.
    EXPECT_EQ(thread.ThreadName(), QStringLiteral("MessageThread TPlaybackControl"));
    EXPECT_EQ(deliveryThreads.count(thread.ThreadID()), 0u);
    // mqtThread is the kind that is not shared, so asking for its shared dispatcher is refused.
    EXPECT_THROW(GetSharedMessageDispatcher(mqtThread), Exception);
}

TEST_F(MessageQueueTest, AQueueNeedsAnInstanceWithADispatcher)
{
    // Never given a dispatcher, so a queue has nowhere to register its handle. A null instance
    // must be refused in the same way.
    Ref<TTestInstance> bare = MakeRef<TTestInstance>();
    for (TKind kind : {TKind::Thread, TKind::Default, TKind::Gui}) {
        EXPECT_THROW(MakeQueue(kind, bare.get()), Exception) << KindName(kind);
        EXPECT_THROW(MakeQueue(kind, nullptr), Exception) << KindName(kind);
    }
    EXPECT_EQ(fDispatcher.QueueCount(), 0);
}

TEST_F(MessageQueueTest, BatchesEndWhenTheQueueRunsEmptyAndAfterEvery1000Messages)
{
    TThreadMessageQueue queue(fInstance.get(), QStringLiteral("TBatchOwner"), false, tpNormal);
    struct TCall {
        int Tag;
        int Remaining;
        bool IsLast;
    };
    TSink<TCall> calls;
    std::atomic<int> plainCalls{0};
    std::atomic<bool> entered{false}, open{false};
    queue.SetOnMessage([&](const TMessageRec&) { ++plainCalls; });
    // Both handlers are set at once, to check that one does not replace the other.
    queue.SetOnMessageEx([&](const TMessageRec& iMessage, int iRemaining, bool iIsLast) {
        // Message 0 is the gate: it reports that the thread is inside the handler and then keeps
        // it there until open is set.
        if (TagOf(iMessage) == 0) {
            entered = true;
            while (!open)
                std::this_thread::sleep_for(1ms);
        }
        calls.Add({TagOf(iMessage), iRemaining, iIsLast});
    });

    // Hold the thread in the first message while a burst of 2500 piles up behind it.
    ASSERT_TRUE(fDispatcher.PostMessage(queue.Handle(), QueueTagged(0)));
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    // Large enough for two full batches of 1000 and a remainder of 500.
    constexpr int kBurst = 2500;
    for (int i = 1; i <= kBurst; ++i)
        fDispatcher.PostMessage(queue.Handle(), QueueTagged(i));
    // The message being handled is no longer counted; only the 2500 behind it are.
    EXPECT_EQ(queue.Count(), kBurst);
    open = true;
    ASSERT_TRUE(WaitUntil([&] { return calls.Size() == kBurst + 1; }));

    const auto items = calls.Items();
    EXPECT_EQ(plainCalls, kBurst + 1);  // OnMessage and OnMessageEx both see every message
    // Message 0 was alone when it was taken. The burst came during its handler and does not change
    // the values already passed to it.
    EXPECT_EQ(items[0].Remaining, 0);
    EXPECT_TRUE(items[0].IsLast);
    std::vector<int> lasts;
    for (int i = 1; i <= kBurst; ++i) {
        ASSERT_EQ(items[i].Tag, i);
        // The count covers everything still waiting and not just the current batch: message 1000
        // is the last of its batch and yet has 1500 remaining.
        ASSERT_EQ(items[i].Remaining, kBurst - i);
        if (items[i].IsLast)
            lasts.push_back(i);
    }
    // Message 0 formed a batch of its own, so counting starts again with message 1.
    EXPECT_EQ(lasts, (std::vector<int>{1000, 2000, 2500}));
}

TEST_F(MessageQueueTest, ASharedDispatcherDeliversAcrossItsQueuesInEnqueueOrder)
{
    // A dispatcher of its own keeps other queues off this thread. Declared before a and b, it also
    // outlives them.
    TSharedMessageDispatcher dispatcher(QStringLiteral("Test"));
    TSharedMessageQueue a(fInstance.get(), &dispatcher, QStringLiteral("A"), false);
    TSharedMessageQueue b(fInstance.get(), &dispatcher, QStringLiteral("B"), false);
    TSink<int> order;
    std::atomic<bool> entered{false}, open{false};
    auto handler = [&](const TMessageRec& iMessage) {
        // Holds the shared thread, so the messages posted below are all waiting before the first
        // of them is handled.
        if (TagOf(iMessage) == 0) {
            entered = true;
            while (!open)
                std::this_thread::sleep_for(1ms);
            return;
        }
        order.Add(TagOf(iMessage));
    };
    a.SetOnMessage(handler);
    b.SetOnMessage(handler);

    fDispatcher.PostMessage(a.Handle(), QueueTagged(0));
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    // Tags below 20 go to a, the others to b. Emptying one queue before the other would give 11,
    // 12, 13 first, so this mixture shows that the order holds across queues.
    const std::vector<int> expected = {11, 21, 22, 12, 23, 13};
    for (int tag : expected)
        fDispatcher.PostMessage(tag < 20 ? a.Handle() : b.Handle(), QueueTagged(tag));
    open = true;
    ASSERT_TRUE(WaitUntil([&] { return order.Size() == expected.size(); }));
    EXPECT_EQ(order.Items(), expected);
}

// Many posters at once on one shared thread, with queues made and closed among them: nothing
// posted to a live queue is lost or reordered, nothing reaches a closed queue's handler, and a
// thread gone idle is woken by the next post every time.
TEST_F(MessageQueueTest, ASharedDispatcherUnderManyPostersLosesNothingAndWakesForEveryPost)
{
    TSharedMessageDispatcher dispatcher(QStringLiteral("Busy"));
    // Eight posters with 1500 messages each make 12000. Every poster visits the six queues in
    // turn, so each queue gets 250 messages from each poster.
    constexpr int kQueues = 6, kPosters = 8, kPerPoster = 1500;
    struct TReceived {
        TSink<std::pair<TObjectID, int>> fSeen;
        std::atomic<int> fElsewhere{0};  // deliveries on a thread other than the dispatcher's
    };
    // Created at full size and never resized, as the mutexes and atomics inside cannot be moved.
    // It is declared before queues, whose handlers refer to its elements.
    std::vector<TReceived> received(kQueues);
    std::vector<std::unique_ptr<TSharedMessageQueue>> queues;
    for (int q = 0; q < kQueues; ++q) {
        queues.push_back(std::make_unique<TSharedMessageQueue>(fInstance.get(), &dispatcher, QStringLiteral("TBusy"), false));
        queues.back()->SetOnMessage([&, q](const TMessageRec& iMessage) {
            received[q].fSeen.Add({iMessage.Sender, TagOf(iMessage)});
            if (std::this_thread::get_id() != dispatcher.ThreadID())
                ++received[q].fElsewhere;
        });
    }

    // Meanwhile queues come and go with messages still waiting for them.
    std::atomic<bool> posting{true};
    std::atomic<int> afterClose{0}, churned{0};
    std::thread churn([&] {
        while (posting) {
            // Shared with the handler, so the flag still exists if the handler were called after
            // this round of the loop has ended.
            auto closed = std::make_shared<std::atomic<bool>>(false);
            auto queue = std::make_unique<TSharedMessageQueue>(fInstance.get(), &dispatcher, QStringLiteral("TChurn"), false);
            queue->SetOnMessage([closed, &afterClose](const TMessageRec&) {
                if (*closed)
                    ++afterClose;
            });
            // Gives the queue something to drop: some of these are probably still waiting when it
            // is closed.
            for (int i = 0; i < 20; ++i)
                fDispatcher.PostMessage(queue->Handle(), QueueTagged(i));
            // The flag is set only after this returns. Before that a running handler is allowed,
            // after that each call counts as an error.
            queue.reset();
            *closed = true;
            ++churned;
        }
    });

    std::vector<std::thread> posters;
    for (int p = 1; p <= kPosters; ++p)
        posters.emplace_back([&, p] {
            // Poster 1 sends tag 0 to queue 1, tag 1 to queue 2 and tag 5 to queue 0. One queue
            // therefore sees tags of the same poster six apart.
            for (int i = 0; i < kPerPoster; ++i)
                ASSERT_TRUE(fDispatcher.PostMessage(queues[std::size_t((p + i) % kQueues)]->Handle(), QueueTagged(i, p)));
        });
    for (auto& poster : posters)
        poster.join();
    // Makes sure that at least one queue was closed during the run before the loop is stopped.
    ASSERT_TRUE(WaitUntil([&] { return churned.load() > 0; }));
    posting = false;
    churn.join();

    auto total = [&] {
        std::size_t sum = 0;
        for (const TReceived& r : received)
            sum += r.fSeen.Size();
        return sum;
    };
    // The posters are done at this point, but the dispatcher's thread may still be working through
    // the backlog.
    ASSERT_TRUE(WaitUntil([&] { return total() == std::size_t(kPosters) * kPerPoster; }));
    for (int q = 0; q < kQueues; ++q) {
        SCOPED_TRACE(q);
        // Starts at -1 so that tag 0 passes. The tags of one poster skip those sent to other
        // queues, so they are checked for rising and not for following directly.
        std::vector<int> next(kPosters + 1, -1);
        for (const auto& [sender, tag] : received[q].fSeen.Items()) {
            ASSERT_GT(tag, next[sender]) << "sender " << sender;  // each poster's own order
            next[sender] = tag;
        }
        EXPECT_EQ(received[q].fElsewhere, 0);
    }
    EXPECT_EQ(afterClose, 0);

    // One message at a time, each posted only once the last was handled: the thread goes idle
    // between them and must be woken by every post. A lost wake-up costs seconds, so a few of
    // them overrun a limit that a working bus meets hundreds of times over.
    std::atomic<int> pongs{0};
    // Replaces the recording handler; all earlier messages have been delivered, so only pings are
    // counted.
    queues[0]->SetOnMessage([&](const TMessageRec&) { ++pongs; });
    std::thread pinger([&] {
        for (int i = 1; i <= 300; ++i) {
            fDispatcher.PostMessage(queues[0]->Handle(), QueueTagged(i));
            // posting has been false since the churn ended and now serves as the signal to give
            // up. Without it a ping that never gets its answer would keep this loop, and the join
            // below, from ending.
            while (pongs.load() < i && posting.load() == false)
                std::this_thread::yield();
        }
    });
    const bool answered = WaitUntil([&] { return pongs.load() == 300; }, std::chrono::seconds(60));
    if (!answered)
        posting = true;  // lets the pinger finish
    pinger.join();
    EXPECT_TRUE(answered) << pongs.load() << " of 300 answered";
}

TEST_F(MessageQueueTest, TheGuiQueueLetsTheEventLoopRunBetweenNotifications)
{
    // With two notifications waiting, the first delivers one message and yields, so other
    // events of the main thread are not starved by a flood of messages.
    auto queue = MakeQueue(TKind::Gui, fInstance.get());
    TSink<QString> order;
    queue->SetOnMessage([&](const TMessageRec& iMessage) { order.Add(QStringLiteral("M%1").arg(TagOf(iMessage))); });
    fDispatcher.PostMessage(queue->Handle(), QueueTagged(1));
    // Queues an ordinary event between the notifications of messages 1 and 2. A queue that
    // delivered everything on its first notification would give M1, M2, X.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { order.Add(QStringLiteral("X")); }, Qt::QueuedConnection);
    fDispatcher.PostMessage(queue->Handle(), QueueTagged(2));
    ASSERT_TRUE(PumpUntil([&] { return order.Size() == 3; }));
    EXPECT_EQ(order.Items(), (std::vector<QString>{QStringLiteral("M1"), QStringLiteral("X"), QStringLiteral("M2")}));
}

TEST_F(MessageQueueTest, PollingDeliversAGuiMessageWhoseNotificationWasLost)
{
    // Set before the queues are made and put back to 1000 at the end, because the interval is
    // static and applies to later tests as well.
    TVCLMessageQueue::SetPollingInterval(10);
    auto unpolled = MakeQueue(TKind::Gui, fInstance.get());
    // Switched on between the two constructions: the queue that already exists stays without
    // polling, the next one gets it.
    fInstance->Config().SetOnOff(QStringLiteral("Sendalon"), QStringLiteral("Options"), QStringLiteral("MessageQueuePolling"), true);
    auto polled = MakeQueue(TKind::Gui, fInstance.get());
    TSink<int> seen;
    // The sign tells the queues apart; a -1 in the list would mean that the queue without polling
    // had delivered.
    unpolled->SetOnMessage([&](const TMessageRec& iMessage) { seen.Add(-TagOf(iMessage)); });
    polled->SetOnMessage([&](const TMessageRec& iMessage) { seen.Add(TagOf(iMessage)); });

    fDispatcher.PostMessage(unpolled->Handle(), QueueTagged(1));
    fDispatcher.PostMessage(polled->Handle(), QueueTagged(2));
    // A null receiver removes the pending events of every object, so both queues lose their
    // notification while their messages stay queued.
    QCoreApplication::removePostedEvents(nullptr);  // the notifications
    EXPECT_TRUE(PumpUntil([&] { return seen.Size() == 1; }));
    EXPECT_EQ(seen.Items(), (std::vector<int>{2}));
    EXPECT_EQ(unpolled->Count(), 1);  // its notification really was lost
    TVCLMessageQueue::SetPollingInterval(1000);
}

TEST_F(MessageQueueTest, AThrowingHandlerIsReportedAndTheQueueGoesOn)
{
    struct TCase {
        TKind Kind;
        bool BusException;  // EMessage, or anything else
        bool LogFails;
    };
    const TCase cases[] = {
        {TKind::Thread, true, false},  {TKind::Thread, false, false}, {TKind::Default, true, false},
        {TKind::Default, false, false}, {TKind::Gui, true, false},    {TKind::Gui, false, false},
        {TKind::Thread, false, true},  {TKind::Logging, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << KindName(c.Kind) << (c.BusException ? " EMessage" : " other")
                                        << (c.LogFails ? " failing log" : ""));
        // A new instance for each case, so its log starts empty and the number of entries can be
        // checked exactly.
        Ref<TTestInstance> instance = MakeRef<TTestInstance>();
        instance->SetMessageDispatcher(&fDispatcher);
        instance->Log().SetFailing(c.LogFails);
        TDebugOutputCapture debug;
        auto queue = MakeQueue(c.Kind, instance.get(), QStringLiteral("TFaultyOwner"));
        TSink<int> handled;
        // Records the tag before throwing, so two entries show that the message after the failure
        // was delivered as well.
        queue->SetOnMessage([&](const TMessageRec& iMessage) {
            handled.Add(TagOf(iMessage));
            if (TagOf(iMessage) == 1) {
                if (c.BusException)
                    throw EMessage(QStringLiteral("Playlist is locked"));
                throw std::runtime_error("boom");
            }
        });
        // Built by hand to give it sender 7, which then appears in the debug text of the message.
        const TMessageRec failing(7, MSG_EXECUTE, TVariantArray{1});
        fDispatcher.PostMessage(queue->Handle(), failing);
        fDispatcher.PostMessage(queue->Handle(), QueueTagged(2));
        // Message 2 is handled only after message 1 has been dealt with, so the report about
        // message 1 is complete once both tags are there.
        ASSERT_TRUE(Await(c.Kind, [&] { return handled.Size() == 2; }));
        EXPECT_EQ(handled.Items(), (std::vector<int>{1, 2}));

        const QString debugText = MessageToDebugText(failing);
        const QString exceptionText = c.BusException ? QStringLiteral("Playlist is locked") : QStringLiteral("boom");
        EXPECT_TRUE(debug.Contains(QStringLiteral("%1: Exception in %2: %3").arg(queue->ClassName(), debugText, exceptionText)));
        const auto entries = instance->Log().Entries();
        // A log that fails itself must not stop the queue: no entry is made, and the debug output
        // holds the handler's exception as well as the log's own error.
        if (c.LogFails) {
            EXPECT_TRUE(entries.empty());
            EXPECT_TRUE(debug.Contains(QStringLiteral("system log unavailable")));
            continue;
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].Category, lcError);
        EXPECT_FALSE(entries[0].LocalOnly);
        // The text of an EMessage is logged as it stands. Any other exception is wrapped in a
        // sentence that names the message and the queue's owner.
        if (c.BusException)
            EXPECT_EQ(entries[0].Message, QStringLiteral("Playlist is locked"));
        else
            EXPECT_EQ(entries[0].Message, QStringLiteral("Exception in passing %1 to TFaultyOwner: boom").arg(debugText));
    }
}

TEST_F(MessageQueueTest, AClosedQueueFinishesTheRunningMessageAndNeverReceivesAnother)
{
    for (TKind kind : {TKind::Thread, TKind::Default, TKind::Gui}) {
        SCOPED_TRACE(KindName(kind));
        auto queue = MakeQueue(kind, fInstance.get());
        // Kept separately because the queue object will be gone when the handle is tried again.
        const TMessageHandle handle = queue->Handle();
        queue->SubscribeToMessage(MSG_CHANGE);
        EXPECT_EQ(fDispatcher.SubscriberCount(MSG_CHANGE), 1);
        TSink<int> handled;
        std::atomic<bool> entered{false}, finished{false};
        // The handler takes the plain pointer by value. The closing thread resets the variable
        // queue, which is already null while the queue's destructor is still running.
        queue->SetOnMessage([&, q = queue.get()](const TMessageRec& iMessage) {
            handled.Add(TagOf(iMessage));
            if (TagOf(iMessage) == 1) {
                entered = true;
                // Stays in message 1 until closing has begun, then a little longer, so a close
                // that did not wait would return before finished is set.
                while (!q->IsClosing())
                    std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(5ms);
                finished = true;
            }
        });
        // Another thread closes the queue while its delivery thread is inside message 1, with
        // more messages waiting behind it.
        auto closer = std::async(std::launch::async, [&] {
            // Closing starts only once message 1 is being handled; otherwise the queue might be
            // gone before it was delivered.
            if (!WaitUntil([&] { return entered.load(); }))
                return false;
            for (int i = 2; i <= 5; ++i)
                fDispatcher.PostMessage(handle, QueueTagged(i));
            // Comes due when the queue is probably closed already, which covers a delayed post to
            // a closed queue.
            fDispatcher.PostMessageDelayed(handle, 1, QueueTagged(6));
            queue.reset();  // waits for message 1 and drops the rest
            return finished.load();
        });
        fDispatcher.PostMessage(handle, QueueTagged(1));
        // This thread must not simply block on the future: for a GUI queue it is also the delivery
        // thread and has to run message 1.
        ASSERT_TRUE(Await(kind, [&] { return closer.wait_for(0s) == std::future_status::ready; }));
        EXPECT_TRUE(closer.get());

        // The stale handle: posts fail, the subscription drops out, later queues get nothing.
        EXPECT_FALSE(fDispatcher.PostMessage(handle, QueueTagged(7)));
        // A queue of the same kind made after the close, to catch anything meant for the old one.
        auto later = MakeQueue(kind, fInstance.get());
        EXPECT_NE(later->Handle(), handle);
        TSink<int> laterHandled;
        later->SetOnMessage([&](const TMessageRec& iMessage) { laterHandled.Add(TagOf(iMessage)); });
        // The broadcast makes the dispatcher drop the dead subscription. The new queue has not
        // subscribed and gets nothing from it.
        fDispatcher.BroadcastMessage(QueueTagged(8, 0, MSG_CHANGE));
        EXPECT_EQ(fDispatcher.SubscriberCount(MSG_CHANGE), 0);
        ASSERT_TRUE(WaitUntil([&] { return fDispatcher.DelayedCount() == 0; }));
        // Sent last, so anything delivered to the new queue by mistake would stand before the 9 in
        // its list.
        fDispatcher.PostMessage(later->Handle(), QueueTagged(9));
        ASSERT_TRUE(Await(kind, [&] { return laterHandled.Size() == 1; }));
        EXPECT_EQ(laterHandled.Items(), (std::vector<int>{9}));
        if (kind == TKind::Gui)
            QCoreApplication::processEvents();  // the notifications of 2..5 find the queue closed
        EXPECT_EQ(handled.Items(), std::vector<int>{1});
    }
}

// An object whose only reference goes inside its own handler, as a model object does when
// its handler drops the last link to it.
class TSelfReleasingOwner : public TInterfacedObject {
public:
    TSelfReleasingOwner(TKind iKind, IInstanceData* iInstance, TSink<QString>& oEvents) : fEvents(oEvents)
    {
        fQueue = MakeQueue(iKind, iInstance, QStringLiteral("TSelfReleasingOwner"));
        fQueue->SetOnMessage([this](const TMessageRec&) { HandleMessage(); });
        // The object holds the only reference to itself and so lives until its handler lets go of
        // it. The test's plain pointer does not keep it alive.
        fSelf = this;
    }
    TMessageHandle Handle() const { return fQueue->Handle(); }

protected:
    ~TSelfReleasingOwner() override
    {
        fEvents.Add(QStringLiteral("destroyed"));
        // Reset by hand between the two events, so that the second one proves the queue could be
        // destroyed from within its owner's destructor.
        fQueue.reset();
        fEvents.Add(QStringLiteral("queue gone"));
    }
    void DestroyObject() const noexcept override
    {
        // Leaves the moment of deletion to the queue. Deleting right here would destroy the object
        // and its queue under the handler that is still running.
        fQueue->DestroyOwner([this] { delete this; });
    }

private:
    void HandleMessage()
    {
        fEvents.Add(QStringLiteral("handler start"));
        // Leads to DestroyObject while this method is still on the stack. The lines after it may
        // use members only because the deletion is put off.
        fSelf.reset();  // the last reference
        ++fHandled;     // the object must still be here
        fEvents.Add(QStringLiteral("handler end %1").arg(fHandled));
    }

    // Belongs to the test and outlives the object, so the destructor can still report to it.
    TSink<QString>& fEvents;
    std::unique_ptr<TMessageQueue> fQueue;
    Ref<TSelfReleasingOwner> fSelf;
    int fHandled = 0;
};

TEST_F(MessageQueueTest, AnOwnerReleasedInsideItsOwnHandlerIsDestroyedOnlyAfterTheHandler)
{
    for (TKind kind : {TKind::Thread, TKind::Default, TKind::Gui}) {
        SCOPED_TRACE(KindName(kind));
        TSink<QString> events;
        auto* owner = new TSelfReleasingOwner(kind, fInstance.get(), events);
        fDispatcher.PostMessage(owner->Handle(), QueueTagged(1));
        // The fourth event comes from the end of the destructor, so the object has been torn down
        // by then.
        ASSERT_TRUE(Await(kind, [&] { return events.Size() == 4; }));
        EXPECT_EQ(events.Items(), (std::vector<QString>{QStringLiteral("handler start"), QStringLiteral("handler end 1"),
                                                        QStringLiteral("destroyed"), QStringLiteral("queue gone")}));
        // The handle must be unregistered too, not just the object deleted.
        EXPECT_TRUE(WaitUntil([&] { return fDispatcher.QueueCount() == 0; }));
    }
}

TEST_F(MessageQueueTest, AQueueDestroyedInsideItsOwnHandlerStopsWithoutWaitingForItself)
{
    for (TKind kind : {TKind::Thread, TKind::Logging, TKind::Gui}) {
        SCOPED_TRACE(KindName(kind));
        // Shared with the delivery thread, which may outlive the queue object here.
        struct TShared {
            std::mutex fMutex;
            std::unique_ptr<TMessageQueue> fQueue;
            TSink<int> fHandled;
            std::atomic<bool> fGone{false};
        };
        auto shared = std::make_shared<TShared>();
        TMessageHandle handle;
        {
            // The handler takes the same mutex. A delivery thread that already has message 1 waits
            // there until fQueue is stored and all three messages are posted.
            std::lock_guard lock(shared->fMutex);
            shared->fQueue = MakeQueue(kind, fInstance.get());
            handle = shared->fQueue->Handle();
            // The handler holds its own reference to shared, so the record stays alive for the
            // delivery thread even if the test has moved on. The reference cycle this makes
            // through fQueue ends when the handler resets the queue.
            shared->fQueue->SetOnMessage([shared](const TMessageRec& iMessage) {
                std::lock_guard lock(shared->fMutex);
                shared->fHandled.Add(TagOf(iMessage));
                // Destroys the queue from inside its own call. Waiting for running calls here
                // would wait forever, and the captured pointer must stay usable for the next line.
                shared->fQueue.reset();
                shared->fGone = true;
            });
            for (int i = 1; i <= 3; ++i)
                fDispatcher.PostMessage(handle, QueueTagged(i));
        }
        ASSERT_TRUE(Await(kind, [&] { return shared->fGone.load(); }));
        // fGone is set after the reset, so the handle is already invalid here. Messages 2 and 3
        // were waiting and must never be handled.
        EXPECT_FALSE(fDispatcher.PostMessage(handle, QueueTagged(4)));
        if (kind == TKind::Gui)
            QCoreApplication::processEvents();  // the other notifications find the queue closed
        EXPECT_EQ(shared->fHandled.Items(), (std::vector<int>{1}));
    }
}

}  // namespace
