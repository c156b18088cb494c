// Update objects: one change message per outermost update, observers and subscribers, the
// notification step's failures, message batches, the message lock, owners and shared locks.
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/strings.h"
#include "classes/model/update_object.h"

#include "../test_support.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Marks the messages the recorder posts to itself, so that they can be told from those of the
// objects under test. It must differ from the ID of every object that sends to a recorder.
constexpr TObjectID MARKER_SENDER = -1;

// A queue of the test that records what reaches it.
class TRecorder {
public:
    // The queue is created first and given its handler in the body; the handler stores a copy of
    // each message. With iCatchAll the queue hears every message type without subscribing.
    TRecorder(IInstanceData* iInstance, const char* iName, bool iCatchAll = false)
        : fQueue(std::make_unique<TThreadMessageQueue>(iInstance, QString::fromUtf8(iName), iCatchAll, tpNormal))
    {
        // Runs on the queue's own thread while the test reads from another, so each access to the
        // list takes the mutex.
        fQueue->SetOnMessage([this](const TMessageRec& iMessage) {
            std::lock_guard lock(fMutex);
            fMessages.push_back(iMessage);
        });
    }

    // The queue goes first: its thread may still be recording.
    ~TRecorder() { fQueue.reset(); }
    // The handler holds a pointer to this recorder, so a copy or a moved object would leave it
    // writing to the wrong one.
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    // Needs a live queue, so it must not be called after Close(). A test that wants the handle
    // later has to fetch it before.
    TMessageHandle Handle() const { return fQueue->Handle(); }
    // Ends the queue but keeps the recorder, so what was recorded can still be read.
    void Close() { fQueue.reset(); }

    // Returns once everything posted to the queue before the call has been recorded.
    void Settle(IMessageDispatcher& iDispatcher)
    {
        // Posts a marker behind whatever is already queued and waits until it turns up; since
        // messages are recorded in order, the earlier ones are then in the list. The number is new
        // for each call, so an older marker can't end the wait too soon.
        const int tag = ++fMarkers;
        ASSERT_TRUE(iDispatcher.PostMessage(Handle(), MARKER_SENDER, MSG_NONE, TVariantArray{tag}, nullptr));
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard lock(fMutex);
            for (const TMessageRec& message : fMessages)
                if (message.Sender == MARKER_SENDER && message.Data.value(0).toInt() == tag)
                    return true;
            return false;
        }));
    }

    // Returns a copy made under the lock, without the markers, so the caller can go through it
    // while the queue keeps recording.
    std::vector<TMessageRec> Messages() const
    {
        std::lock_guard lock(fMutex);
        std::vector<TMessageRec> result;
        for (const TMessageRec& message : fMessages)
            if (message.Sender != MARKER_SENDER)
                result.push_back(message);
        return result;
    }
    // The change bits of every recorded message of type iType.
    std::vector<std::uint32_t> Bits(TMessageType iType) const
    {
        // Goes through Messages() and takes no lock itself: std::mutex isn't recursive, so locking
        // here around that call would deadlock. The change bits are the first data value of a
        // change message.
        std::vector<std::uint32_t> result;
        for (const TMessageRec& message : Messages())
            if (message.MessageType == iType)
                result.push_back(message.Data.value(0).toUInt());
        return result;
    }

private:
    // Declared first, so by default it would be destroyed last, after the mutex and the list its
    // handler uses. That is why the destructor resets it by hand.
    std::unique_ptr<TThreadMessageQueue> fQueue;
    mutable std::mutex fMutex;
    std::vector<TMessageRec> fMessages;
    int fMarkers = 0;
};

// A playlist-item-like model class with three fields.
class TTrack : public TUpdateObject {
    SENDALON_CLASS(TTrack, TUpdateObject)
public:
    // One bit per field, so that an update touching several fields can report them combined in one
    // number: title and artist give 0x1 | 0x4 = 0x5.
    static constexpr std::uint32_t ctTitle = 0x1;
    static constexpr std::uint32_t ctDuration = 0x2;
    static constexpr std::uint32_t ctArtist = 0x4;

    // Sets the type of the message a changed track sends. Classes derived from it inherit this
    // unless they declare another, as the silent track below does.
    static void DeclareClass(TClassDecl& c) { c.ID("Track").Queue(mqtDefault).ChangeMessage(MSG_PLAYLISTITEM_CHANGE); }
    explicit TTrack(IInstanceData* iInstance) : TUpdateObject(iInstance) {}

    QString GetTitle() { return ReadField(fTitle); }
    void SetTitle(const QString& iValue) { WriteField(fTitle, iValue, ctTitle); }
    QString GetArtist() { return ReadField(fArtist); }
    void SetArtist(const QString& iValue) { WriteField(fArtist, iValue, ctArtist); }
    double GetDuration() { return ReadField(fDuration); }
    // Compares with a tolerance of 0.001 and stores a rounded value, while SetDurationExactly
    // stores what it is given. The tests use the exact one to put a starting value such as NaN in
    // place.
    void SetDuration(double iValue) { SetFloatField(fDuration, ctDuration, iValue, 0.001); }
    void SetDurationExactly(double iValue) { WriteField(fDuration, iValue, ctDuration); }

    // Test access to the framework's state.
    int UpdateCount() { return ReadField(fUpdateCount); }
    // Sets the counter directly, under the lock that BeginUpdate takes. No change bit is set, so
    // EndUpdate neither sends a message nor raises the counter, and the value stays as given.
    void SetUpdateStateRaw(int iValue)
    {
        BeginUpdate();
        fUpdateState = iValue;
        EndUpdate();
    }
    void SetAutoObserveOwner(bool iValue) { fAutoObserveOwner = iValue; }
    // Hands out the object's own lock so that a test can give it to a second object.
    Ref<IMutex> ObjectMutexForTest() const { return ObjectMutex(); }
    template <class T>
    void Announce(TMessageType iType, const T& iData)
    {
        NotifyObservers<T>(iType, iData);
    }

protected:
    ~TTrack() override = default;

private:
    QString fTitle;
    QString fArtist;
    double fDuration = 0;
};

// A class that declares no change message.
class TSilentTrack : public TTrack {
    SENDALON_CLASS(TSilentTrack, TTrack)
public:
    // Overrides the inherited change message with none. The fields and setters stay those of
    // TTrack, so only the notification differs.
    static void DeclareClass(TClassDecl& c) { c.ChangeMessage(MSG_NONE); }
    using TTrack::TTrack;
};

Ref<TTestInstance> NewInstance(IMessageDispatcher* iDispatcher)
{
    // The dispatcher is set before the instance is handed out, so the queues and objects created
    // with it find it in place.
    Ref<TTestInstance> instance(new TTestInstance());
    instance->SetMessageDispatcher(iDispatcher);
    return instance;
}

class UpdateObjectTest : public ::testing::Test {
protected:

    template <class T = TTrack>
    Ref<T> NewTrack()
    {
        return Create<T>(fInstance.get());
    }
    // Observers of iTrack get their change messages; settles them all.
    void Settle()
    {
        // Each recorder has a queue of its own, and one having caught up says nothing about the
        // others, so all three are waited for.
        fObserverA.Settle(fDispatcher);
        fObserverB.Settle(fDispatcher);
        fSubscriber.Settle(fDispatcher);
    }

    // The order matters: the instance takes the dispatcher's address and the recorders take the
    // instance. Members are destroyed in reverse, so the recorders' queues go first, while the
    // dispatcher is still there.
    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInstance = NewInstance(&fDispatcher);
    TRecorder fObserverA{fInstance.get(), "TObserverA"};
    TRecorder fObserverB{fInstance.get(), "TObserverB"};
    TRecorder fSubscriber{fInstance.get(), "TSubscriber"};
};

// ---------------------------------------------------------------------------------------------

TEST_F(UpdateObjectTest, OneChangeMessageWithAllBitsPerOutermostUpdateReachesObserversAndSubscribers)
{
    Ref<TTrack> track = NewTrack();
    track->AddObserver(fObserverA.Handle());
    track->AddObserver(fObserverB.Handle());
    track->AddObserver(fObserverA.Handle());  // once is enough
    fDispatcher.SubscribeToMessage(fSubscriber.Handle(), MSG_PLAYLISTITEM_CHANGE);
    // Taken after the observers are added, so that only what the update itself does is counted.
    const int stateBefore = track->GetUpdateState();

    track->BeginUpdate();
    track->BeginUpdate();
    track->SetTitle(QStringLiteral("Intro"));
    track->SetArtist(QStringLiteral("Band"));
    track->EndUpdate();
    // Without this wait the check that follows would prove nothing, as a message might simply not
    // have arrived yet.
    Settle();
    EXPECT_TRUE(fObserverA.Messages().empty()) << "an inner EndUpdate notifies nobody";
    track->EndUpdate();
    Settle();

    // One entry of 0x5 per listener. Had the second AddObserver for A counted, A would show the
    // entry twice; had each setter notified by itself, there would be 0x1 and 0x4.
    const std::vector<std::uint32_t> expected{TTrack::ctTitle | TTrack::ctArtist};
    EXPECT_EQ(fObserverA.Bits(MSG_PLAYLISTITEM_CHANGE), expected);
    EXPECT_EQ(fObserverB.Bits(MSG_PLAYLISTITEM_CHANGE), expected);
    EXPECT_EQ(fSubscriber.Bits(MSG_PLAYLISTITEM_CHANGE), expected);
    for (const TMessageRec& message : fObserverA.Messages())
        EXPECT_EQ(message.Sender, track->GetObjectID());
    // The counter rises once per outermost update that changed something, not once per field,
    // although two fields were set.
    EXPECT_EQ(track->GetUpdateState(), stateBefore + 1);
    EXPECT_EQ(track->UpdateCount(), 0);
}

// A change nobody can receive is not sent at all; whoever starts listening, as an observer,
// a subscriber of the type or a catch-all queue, hears every change from then on.
TEST_F(UpdateObjectTest, AChangeNobodyCanHearIsSkippedAndEveryNewListenerHearsTheNext)
{
    EXPECT_FALSE(fDispatcher.MayReachSubscribers(MSG_PLAYLISTITEM_CHANGE));
    Ref<TTrack> track = NewTrack();
    std::vector<std::uint32_t> synced;
    // The callback runs inside the setter, on this thread, so its list can be checked without
    // waiting for a queue.
    track->SetOnSyncChange([&](TUpdateObject*, TObjectID, TMessageType, std::uint32_t iBits) { synced.push_back(iBits); });
    const int stateBefore = track->GetUpdateState();
    track->SetTitle(QStringLiteral("Unheard"));
    EXPECT_EQ(track->GetUpdateState(), stateBefore + 1) << "an unheard change is still a change";
    EXPECT_EQ(synced, std::vector<std::uint32_t>{TTrack::ctTitle}) << "the callback runs all the same";

    // A subscriber of another type does not count; one of this type hears the next change only.
    fDispatcher.SubscribeToMessage(fSubscriber.Handle(), MSG_PLAYLIST_CHANGE);
    EXPECT_FALSE(fDispatcher.MayReachSubscribers(MSG_PLAYLISTITEM_CHANGE));
    fDispatcher.SubscribeToMessage(fSubscriber.Handle(), MSG_PLAYLISTITEM_CHANGE);
    EXPECT_TRUE(fDispatcher.MayReachSubscribers(MSG_PLAYLISTITEM_CHANGE));
    track->SetArtist(QStringLiteral("Band"));
    Settle();
    // Only the artist's bit: the title set before the subscription isn't delivered afterwards.
    EXPECT_EQ(fSubscriber.Bits(MSG_PLAYLISTITEM_CHANGE), std::vector<std::uint32_t>{TTrack::ctArtist});

    // An observer hears the object it watches.
    Ref<TTrack> other = NewTrack();
    other->AddObserver(fObserverA.Handle());
    other->SetDuration(12);
    Settle();
    EXPECT_EQ(fObserverA.Bits(MSG_PLAYLISTITEM_CHANGE), std::vector<std::uint32_t>{TTrack::ctDuration});

    // A catch-all queue hears every type while it exists.
    EXPECT_FALSE(fDispatcher.MayReachSubscribers(MSG_LIST_CHANGE));
    {
        // The inner scope ends the catch-all queue at its closing brace, and the check after it
        // relies on that.
        TRecorder all(fInstance.get(), "TCatchAll", true);
        EXPECT_TRUE(fDispatcher.MayReachSubscribers(MSG_LIST_CHANGE));
        track->ForceChange();
        all.Settle(fDispatcher);
        EXPECT_EQ(all.Bits(MSG_PLAYLISTITEM_CHANGE), std::vector<std::uint32_t>{TUpdateObject::CHANGE_FORCED});
    }
    EXPECT_FALSE(fDispatcher.MayReachSubscribers(MSG_LIST_CHANGE)) << "the catch-all queue is gone";
}

// What one setter call outside any update sends, and how the update state moves.
struct TSetterCase {
    const char* Name;
    // Null when the case needs no preparation.
    std::function<void(TTrack&)> Prepare;  // runs before observing
    std::function<void(TTrack&)> Act;
    std::vector<std::uint32_t> Bits;  // the change messages expected
    // By how much the update state must have risen after Act.
    int StateDelta;
};

class UpdateObjectSetterTest : public UpdateObjectTest, public ::testing::WithParamInterface<TSetterCase> {};

TEST_P(UpdateObjectSetterTest, SendsOneMessageOnlyForARealChange)
{
    const TSetterCase& setterCase = GetParam();
    Ref<TTrack> track = NewTrack();
    // Calling an empty std::function throws, so a case without preparation has to be skipped here.
    if (setterCase.Prepare)
        setterCase.Prepare(*track);
    track->AddObserver(fObserverA.Handle());
    // Read after Prepare, whose own changes would otherwise count towards the expected difference.
    const int stateBefore = track->GetUpdateState();

    setterCase.Act(*track);
    fObserverA.Settle(fDispatcher);

    EXPECT_EQ(fObserverA.Bits(MSG_PLAYLISTITEM_CHANGE), setterCase.Bits);
    EXPECT_EQ(track->GetUpdateState(), stateBefore + setterCase.StateDelta);
}

// The names become part of the test names, so they must be unique and made of letters and digits.
// Two setters outside an update are two outermost updates and send two messages; wrapped in one
// they send a single message with the combined bits, 0x08000000 | 0x4. Since NaN isn't equal to
// itself, the last case would report a change if the field were compared with a plain ==.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateObjectSetterTest,
    ::testing::Values(
        TSetterCase{"NewValue", nullptr, [](TTrack& t) { t.SetTitle(QStringLiteral("A")); }, {TTrack::ctTitle}, 1},
        TSetterCase{"SameValue", [](TTrack& t) { t.SetTitle(QStringLiteral("A")); },
                    [](TTrack& t) { t.SetTitle(QStringLiteral("A")); }, {}, 0},
        TSetterCase{"CaseMatters", [](TTrack& t) { t.SetTitle(QStringLiteral("A")); },
                    [](TTrack& t) { t.SetTitle(QStringLiteral("a")); }, {TTrack::ctTitle}, 1},
        TSetterCase{"ForceChangeWithoutChange", nullptr, [](TTrack& t) { t.ForceChange(); }, {0x08000000u}, 1},
        TSetterCase{"EmptyUpdate", nullptr,
                    [](TTrack& t) {
                        t.BeginUpdate();
                        t.EndUpdate();
                    },
                    {}, 0},
        TSetterCase{"TwoSettersTwoMessages", nullptr,
                    [](TTrack& t) {
                        t.SetTitle(QStringLiteral("A"));
                        t.SetArtist(QStringLiteral("B"));
                    },
                    {TTrack::ctTitle, TTrack::ctArtist}, 2},
        TSetterCase{"ForcedAndRealChangeInOneUpdate", nullptr,
                    [](TTrack& t) {
                        t.BeginUpdate();
                        t.ForceChange();
                        t.SetArtist(QStringLiteral("B"));
                        t.EndUpdate();
                    },
                    {0x08000000u | TTrack::ctArtist}, 1},
        TSetterCase{"NaNStaysNaN", [](TTrack& t) { t.SetDurationExactly(std::nan("")); },
                    [](TTrack& t) { t.SetDurationExactly(std::nan("")); }, {}, 0}),
    [](const ::testing::TestParamInfo<TSetterCase>& iInfo) { return std::string(iInfo.param.Name); });

TEST_F(UpdateObjectTest, UpdateStateWrapsToZeroAfterTheLargestInteger)
{
    Ref<TTrack> track = NewTrack();
    // Starts one below the limit: the first change reaches INT_MAX and the second must wrap to 0,
    // as adding one to INT_MAX in a signed int would be undefined.
    track->SetUpdateStateRaw(INT_MAX - 1);
    track->ForceChange();
    EXPECT_EQ(track->GetUpdateState(), INT_MAX);
    track->ForceChange();
    EXPECT_EQ(track->GetUpdateState(), 0);
}

TEST_F(UpdateObjectTest, SyncCallbackRunsOnTheChangingThreadWithTheLockHeld)
{
    Ref<TTrack> track = NewTrack();
    struct TCall {
        TUpdateObject* Sender;
        TObjectID ID;
        TMessageType Message;
        std::uint32_t Bits;
        std::thread::id Thread;
        bool OthersLockedOut;
    };
    std::vector<TCall> calls;
    track->SetOnSyncChange([&](TUpdateObject* iSender, TObjectID iID, TMessageType iMessage, std::uint32_t iBits) {
        bool lockedOut = false;
        // The lock can be taken again by the thread that holds it, so only another thread can tell
        // whether it is held. The timeout must be 0: this thread waits in join() with the lock
        // held, and a patient attempt would keep both waiting.
        std::thread other([&] {
            lockedOut = !iSender->BeginUpdateWithTimeout(0);
            if (!lockedOut)
                iSender->EndUpdate();
        });
        // Must come before lockedOut is read, as the thread writes to it by reference.
        other.join();
        calls.push_back({iSender, iID, iMessage, iBits, std::this_thread::get_id(), lockedOut});
    });
    EXPECT_TRUE(calls.empty()) << "installing the callback is no change";

    track->SetArtist(QStringLiteral("Band"));
    // Stops the test when there is no call, since the lines below index the first one.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Sender, track.get());
    EXPECT_EQ(calls[0].ID, track->GetObjectID());
    EXPECT_EQ(calls[0].Message, MSG_PLAYLISTITEM_CHANGE);
    EXPECT_EQ(calls[0].Bits, TTrack::ctArtist);
    EXPECT_EQ(calls[0].Thread, std::this_thread::get_id());
    EXPECT_TRUE(calls[0].OthersLockedOut);
}

TEST_F(UpdateObjectTest, AClassWithoutChangeMessageSendsNothingAndSkipsTheCallback)
{
    Ref<TSilentTrack> track = NewTrack<TSilentTrack>();
    track->AddObserver(fObserverA.Handle());
    // Subscribes to MSG_NONE itself, so a message sent with the "none" type would be caught. The
    // markers from Settle have that type too, but Messages() drops them by their sender.
    fDispatcher.SubscribeToMessage(fSubscriber.Handle(), MSG_NONE);
    int calls = 0;
    track->SetOnSyncChange([&](TUpdateObject*, TObjectID, TMessageType, std::uint32_t) { ++calls; });

    track->SetTitle(QStringLiteral("A"));
    track->ForceChange();
    Settle();

    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fObserverA.Messages().empty());
    EXPECT_TRUE(fSubscriber.Messages().empty());
    // One for the title and one for the forced change, counted from 0 on a new object.
    EXPECT_EQ(track->GetUpdateState(), 2) << "the update state still counts changes";
}

TEST_F(UpdateObjectTest, AnObserverWhoseQueueIsGoneDropsOutAndTheOthersStillHearTheChange)
{
    Ref<TTrack> track = NewTrack();
    track->AddObserver(fObserverA.Handle());
    track->AddObserver(fObserverB.Handle());
    // Fetched before Close(), after which the recorder has no queue to ask.
    const TMessageHandle gone = fObserverA.Handle();
    fObserverA.Close();

    track->SetTitle(QStringLiteral("A"));
    fObserverB.Settle(fDispatcher);

    EXPECT_EQ(fObserverB.Bits(MSG_PLAYLISTITEM_CHANGE), std::vector<std::uint32_t>{TTrack::ctTitle});
    // The dead handle isn't removed when its queue closes but has left the list once a change has
    // been notified; the observer behind it in the list still got that change.
    EXPECT_EQ(track->Observers(), std::vector<TMessageHandle>{fObserverB.Handle()});
    EXPECT_NE(gone, fObserverB.Handle());
}

TEST_F(UpdateObjectTest, RecordPayloadsReachObserversAsCopies)
{
    Ref<TTrack> track = NewTrack();
    track->AddObserver(fObserverA.Handle());
    TSetLogicParameterInfo info{QStringLiteral("State/On Air"), true};
    track->Announce(MSG_LOGICENGINE_UPDATEPARAMETER, info);
    // Altered after sending but before the message is examined: if the message merely referred to
    // this record, the check of the ID below would see the new text.
    info.ID = QStringLiteral("changed afterwards");
    fObserverA.Settle(fDispatcher);

    const auto messages = fObserverA.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].MessageType, MSG_LOGICENGINE_UPDATEPARAMETER);
    EXPECT_TRUE(messages[0].Data.isEmpty());
    // A record travels in ExtData, behind a wrapper typed by the record, while Data stays empty.
    // The cast gives null when the wrapper holds another type.
    auto* wrapper = dynamic_cast<IDataWrapper<TSetLogicParameterInfo>*>(messages[0].ExtData.get());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->GetData().ID, QStringLiteral("State/On Air"));
    EXPECT_EQ(wrapper->GetData().Value.ValueType, pvtBoolean);
    EXPECT_TRUE(wrapper->GetData().Value.BooleanValue);
}

// ---------------------------------------------------------------------------------------------
// Failures inside the notification step

class TFailingTrack : public TTrack {
    SENDALON_CLASS(TFailingTrack, TTrack)
public:
    using TTrack::TTrack;
    std::atomic<bool> fFailEndUpdate{false};

protected:
    void DoEndUpdate() override
    {
        // The exchange clears the flag as it reads it, so exactly one update fails and the next
        // one can finish.
        if (fFailEndUpdate.exchange(false))
            throw Exception(QStringLiteral("end of update failed"));
    }
};

// The two places differ in what has already happened: the hook fails before the change message is
// sent, the callback after it.
enum class TFailingStage { EndUpdateHook, SyncCallback };

class UpdateObjectFailureTest : public UpdateObjectTest, public ::testing::WithParamInterface<TFailingStage> {};

TEST_P(UpdateObjectFailureTest, ReleasesLevelAndLockAndNeitherLosesNorRepeatsAChange)
{
    Ref<TFailingTrack> track = NewTrack<TFailingTrack>();
    track->AddObserver(fObserverA.Handle());
    std::atomic<bool> failCallback{false};
    track->SetOnSyncChange([&](TUpdateObject*, TObjectID, TMessageType, std::uint32_t) {
        if (failCallback.exchange(false))
            throw std::runtime_error("observer callback failed");
    });
    // Armed only now, right before the setter, so that nothing in the preparation can use up the
    // single failure.
    if (GetParam() == TFailingStage::EndUpdateHook)
        track->fFailEndUpdate = true;
    else
        failCallback = true;

    // Accepts any type because the stages throw different ones, Exception from the hook and
    // std::runtime_error from the callback.
    EXPECT_ANY_THROW(track->SetTitle(QStringLiteral("A")));
    fObserverA.Settle(fDispatcher);
    // A failure before the message went out sends nothing yet; one after it has sent it.
    const std::vector<std::uint32_t> sentBefore =
        GetParam() == TFailingStage::EndUpdateHook ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{TTrack::ctTitle};
    EXPECT_EQ(fObserverA.Bits(MSG_PLAYLISTITEM_CHANGE), sentBefore);

    // Level and lock are free: another thread gets the object at once. Its (empty) update
    // reports what the failed one could not.
    bool otherGotIt = false;
    std::thread other([&] {
        otherGotIt = track->BeginUpdateWithTimeout(0);
        if (otherGotIt)
            track->EndUpdate();
    });
    other.join();
    EXPECT_TRUE(otherGotIt);
    EXPECT_EQ(track->UpdateCount(), 0);

    // Later changes are notified as usual (the re-entry guard was cleared), and the title's
    // change was neither lost nor sent twice.
    track->SetArtist(QStringLiteral("B"));
    fObserverA.Settle(fDispatcher);
    // Both stages end with the same list. After a failed hook the title's bit was kept and sent by
    // the other thread's empty update; after a failed callback it had already gone out, and that
    // update had nothing left to send.
    EXPECT_EQ(fObserverA.Bits(MSG_PLAYLISTITEM_CHANGE), (std::vector<std::uint32_t>{TTrack::ctTitle, TTrack::ctArtist}));
}

INSTANTIATE_TEST_SUITE_P(Stages, UpdateObjectFailureTest,
                         ::testing::Values(TFailingStage::EndUpdateHook, TFailingStage::SyncCallback),
                         [](const ::testing::TestParamInfo<TFailingStage>& iInfo) {
                             return iInfo.param == TFailingStage::EndUpdateHook ? std::string("EndUpdateHook")
                                                                                 : std::string("SyncCallback");
                         });

TEST_F(UpdateObjectTest, AnUnpairedEndUpdateIsReportedAndReleasesNothing)
{
    Ref<TTrack> track = NewTrack();
    // Has to exist before the stray EndUpdate, as it collects the debug output the report goes to.
    TDebugOutputCapture capture;
    track->BeginRead();  // held by this thread; a stray EndUpdate must not release it
    track->EndUpdate();
    EXPECT_TRUE(capture.Contains(QStringLiteral("TTrack: EndUpdate without BeginUpdate ignored")));
    bool otherGotIt = true;
    std::thread other([&] {
        otherGotIt = track->BeginUpdateWithTimeout(0);
        if (otherGotIt)
            track->EndUpdate();
    });
    other.join();
    EXPECT_FALSE(otherGotIt);
    track->EndRead();
    EXPECT_EQ(track->UpdateCount(), 0);
}

TEST_F(UpdateObjectTest, UpdateScopeEndsItsLevelAlsoWhenTheBodyThrows)
{
    Ref<TTrack> track = NewTrack();
    track->AddObserver(fObserverA.Handle());
    try {
        // The scope's destructor ends the update while the exception unwinds, before the catch is
        // reached. Nothing is rolled back: the title set before the throw stays and is notified.
        TUpdateScope<TTrack> scope(*track);
        track->SetTitle(QStringLiteral("A"));
        throw std::runtime_error("body failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(track->UpdateCount(), 0);
    fObserverA.Settle(fDispatcher);
    EXPECT_EQ(fObserverA.Bits(MSG_PLAYLISTITEM_CHANGE), std::vector<std::uint32_t>{TTrack::ctTitle});
}

// ---------------------------------------------------------------------------------------------
// Floating-point fields

struct TFloatCase {
    double Field;
    double Value;
    bool Changes;
    double Stored;  // compared bit for bit; NaN when NaN is expected
};

class UpdateObjectFloatTest : public UpdateObjectTest, public ::testing::WithParamInterface<TFloatCase> {};

TEST_P(UpdateObjectFloatTest, ComparesWithinEpsilonAndRoundsToThreeDecimalsHalvesToEven)
{
    const TFloatCase& floatCase = GetParam();
    Ref<TTrack> track = NewTrack();
    // The exact setter puts the starting value in place without tolerance or rounding. The state
    // is read afterwards, so this step doesn't count as a change.
    track->SetDurationExactly(floatCase.Field);
    const int stateBefore = track->GetUpdateState();

    track->SetDuration(floatCase.Value);

    EXPECT_EQ(track->GetUpdateState() - stateBefore, floatCase.Changes ? 1 : 0);
    const double stored = track->GetDuration();
    // NaN needs its own check, as EXPECT_EQ fails on two NaNs.
    if (std::isnan(floatCase.Stored))
        EXPECT_TRUE(std::isnan(stored));
    else
        EXPECT_EQ(stored, floatCase.Stored);
}

const double NaN = std::numeric_limits<double>::quiet_NaN();

// The halves are sums of powers of two and so exact in a double, which makes them real ties:
// 0.0625 * 1000 = 62.5 goes to 62, 187.5 to 188 and -2062.5 to -2062. A value like 0.0005 would
// already be slightly off the tie.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateObjectFloatTest,
                         ::testing::Values(TFloatCase{1.0, 1.0009, false, 1.0},      // within epsilon
                                           TFloatCase{1.0, 1.0011, true, 1.001},     // beyond it, rounded
                                           TFloatCase{0.0, 0.0625, true, 0.062},     // half to even, down
                                           TFloatCase{0.0, 0.1875, true, 0.188},     // half to even, up
                                           TFloatCase{0.0, -2.0625, true, -2.062},   // negative half
                                           TFloatCase{NaN, 5.0, true, 5.0},          // NaN is left behind
                                           TFloatCase{5.0, NaN, true, NaN},          // NaN can be stored
                                           TFloatCase{NaN, NaN, false, NaN}));       // and compares equal

// ---------------------------------------------------------------------------------------------
// Owners, shared locks and temporary data

TEST_F(UpdateObjectTest, SetOwnerReportsOnlyARealChangeWithBit26)
{
    Ref<TTrack> owner = NewTrack();
    Ref<TTrack> other = NewTrack();
    Ref<TTrack> track = NewTrack();
    track->AddObserver(fObserverA.Handle());

    // Three calls but two changes. The second passes the same object as another interface, whose
    // pointer may have a different address, so the owner must be compared by identity and not by
    // raw pointer.
    track->SetOwner(owner.get());
    track->SetOwner(static_cast<IUpdateObject*>(owner.get()));  // the same object through another interface
    track->SetOwner(other.get());
    fObserverA.Settle(fDispatcher);

    EXPECT_EQ(fObserverA.Bits(MSG_PLAYLISTITEM_CHANGE), (std::vector<std::uint32_t>{0x04000000u, 0x04000000u}));
    EXPECT_EQ(track->GetOwner().get(), static_cast<IInterface*>(other.get()));
    // Clearing the owner is a change as well, so it comes after the recorded bits have been
    // compared.
    track->SetOwner(nullptr);
}

TEST_F(UpdateObjectTest, AutoObserveOwnerMovesObservationToTheNewOwner)
{
    Ref<TTrack> first = NewTrack();
    Ref<TTrack> second = NewTrack();
    Ref<TTrack> track = NewTrack();
    // Switched on before the first owner is set, since it is SetOwner that adds the track's queue
    // to the new owner's observers and removes it from the old one's.
    track->SetAutoObserveOwner(true);

    track->SetOwner(first.get());
    EXPECT_EQ(first->Observers(), std::vector<TMessageHandle>{track->GetMessageHandle()});
    track->SetOwner(second.get());
    EXPECT_TRUE(first->Observers().empty());
    EXPECT_EQ(second->Observers(), std::vector<TMessageHandle>{track->GetMessageHandle()});
    track->SetOwner(nullptr);
    EXPECT_TRUE(second->Observers().empty());
}

// Whether another thread gets iObject's lock at once.
bool FreeForOthers(TUpdateObject& iObject)
{
    bool got = false;
    // Asked from another thread because the calling thread may hold the lock itself and would
    // simply get it again. The update it opens is ended at once and changes nothing.
    std::thread other([&] {
        got = iObject.BeginUpdateWithTimeout(0);
        if (got)
            iObject.EndUpdate();
    });
    other.join();
    return got;
}

TEST_F(UpdateObjectTest, SharedLockMakesOwnerAndPartOneLockAndNullGivesAPrivateOneBack)
{
    Ref<TTrack> owner = NewTrack();
    Ref<TTrack> part = NewTrack();
    // From here on both objects use the owner's mutex, so holding either of them shuts other
    // threads out of both.
    part->SetSharedLock(owner->ObjectMutexForTest());

    owner->BeginRead();
    EXPECT_FALSE(FreeForOthers(*part)) << "locking the owner locks its part";
    owner->EndRead();
    EXPECT_TRUE(FreeForOthers(*part));

    part->SetSharedLock(nullptr);
    owner->BeginRead();
    EXPECT_TRUE(FreeForOthers(*part)) << "the part has a lock of its own again";
    owner->EndRead();

    // Swapping the mutex now would make EndUpdate unlock one that BeginUpdate never locked, so the
    // call has to be refused.
    part->BeginUpdate();
    EXPECT_THROW(part->SetSharedLock(nullptr), Exception) << "the lock cannot change under its holder";
    part->EndUpdate();
}

TEST_F(UpdateObjectTest, TemporaryDataIsSharedAndNeverNotified)
{
    Ref<TTrack> track = NewTrack();
    track->AddObserver(fObserverA.Handle());
    Ref<IStrings> data = track->GetTempData();
    data->SetValue(QStringLiteral("Cue"), QStringLiteral("12.5"));
    // Each call returns the same list, not a copy, so data set through one reference is seen
    // through the next.
    EXPECT_EQ(track->GetTempData().get(), data.get());
    EXPECT_EQ(track->GetTempData()->GetValue(QStringLiteral("Cue")), QStringLiteral("12.5"));
    fObserverA.Settle(fDispatcher);
    EXPECT_TRUE(fObserverA.Messages().empty());
    EXPECT_EQ(track->GetUpdateState(), 0);
}

// ---------------------------------------------------------------------------------------------
// Messages handled by update objects

// Defers an item-change bit per MSG_LIST_ITEMCHANGE; a message with Data [true] fails.
class TBatchList : public TUpdateObject {
    SENDALON_CLASS(TBatchList, TUpdateObject)
public:
    // The message the list sends about itself, MSG_LIST_CHANGE, differs from the
    // MSG_LIST_ITEMCHANGE it handles, so the two can't be confused in the counts.
    static void DeclareClass(TClassDecl& c) { c.Queue(mqtThread).ChangeMessage(MSG_LIST_CHANGE); }
    explicit TBatchList(IInstanceData* iInstance) : TUpdateObject(iInstance) {}

    // Atomic because the handlers run on the queue's thread while the test polls these from its
    // own.
    std::atomic<int> fHandled{0};
    std::atomic<int> fBatchEnds{0};

protected:
    void HandleMessage(const TMessageRec& iMessage) override
    {
        TUpdateObject::HandleMessage(iMessage);
        if (iMessage.MessageType != MSG_LIST_ITEMCHANGE)
            return;
        // Only notes the bit and sends nothing; the step at the end of the batch turns all noted
        // bits into one change. It comes before the throw below, so a message that fails still has
        // its bit and its count recorded.
        fDeferChanged |= 0x2;
        ++fHandled;
        if (iMessage.Data.value(0).toBool())
            throw EMessage(QStringLiteral("item change refused"));
    }
    void DoMessageBatchEnd() override { ++fBatchEnds; }
};

class UpdateObjectBatchTest : public UpdateObjectTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UpdateObjectBatchTest, ABatchOfMessagesDeferringABitSendsOneChangeMessageAtItsEnd)
{
    const bool lastFails = GetParam();
    Ref<TBatchList> list = NewTrack<TBatchList>();
    list->AddObserver(fObserverA.Handle());
    auto post = [&](TMessageType iType, bool iFail) {
        // The flag becomes the first data value, which tells the handler whether to throw.
        ASSERT_TRUE(fDispatcher.PostMessage(list->GetMessageHandle(), 0, iType, TVariantArray{iFail}, nullptr));
    };

    // Hold the list so that the five messages queue up behind a first one its thread waits with.
    list->BeginUpdate();
    post(MSG_EXECUTE, false);
    // An empty queue means the list's thread has taken the first message and is now stuck on the
    // lock held here. Posting earlier could put item changes into the same batch as that first
    // message.
    ASSERT_TRUE(WaitUntil([&] { return list->MessageQueue()->Count() == 0; }));
    for (int i = 0; i < 5; ++i)
        post(MSG_LIST_ITEMCHANGE, lastFails && i == 4);
    list->EndUpdate();

    // The failing handler's error is logged by the queue after the batch step has run.
    const int expectedLog = lastFails ? 1 : 0;
    // Two batches are expected: the first message alone, then the five that piled up behind it.
    // The first defers no bit and so sends nothing.
    ASSERT_TRUE(WaitUntil([&] { return list->fBatchEnds.load() == 2 && fInstance->Log().Count() >= expectedLog; }));
    fObserverA.Settle(fDispatcher);
    EXPECT_EQ(list->fHandled.load(), 5);
    // Five handlers each set 0x2, yet there is one message: the bits were merged, and the failure
    // of the last handler didn't hold the message back.
    EXPECT_EQ(fObserverA.Bits(MSG_LIST_CHANGE), std::vector<std::uint32_t>{0x2u});
    EXPECT_EQ(fInstance->Log().Count(), expectedLog);
}

INSTANTIATE_TEST_SUITE_P(LastMessage, UpdateObjectBatchTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& iInfo) {
                             return iInfo.param ? std::string("Fails") : std::string("Succeeds");
                         });

// A recursive mutex whose timed attempts fail while the test says so, standing in for another
// thread that holds the object as long as the test likes.
class TGateMutex final : public TInterfacedObject, public IMutex {
public:
    void Lock() override { fReal->Lock(); }
    bool LockWithTimeout(std::uint32_t iTimeout) override
    {
        // Only attempts with a time limit can be turned away. Lock() and an unlimited wait go to
        // the real mutex even while the gate is closed.
        if (iTimeout != INFINITE_TIMEOUT && fClosed.load()) {
            {
                std::lock_guard lock(fMutex);
                fTimeouts.push_back(iTimeout);
            }
            // Returns after about 1 ms whatever timeout was asked for, which keeps the test short
            // but stops a retrying caller from spinning at full speed.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return false;
        }
        return fReal->LockWithTimeout(iTimeout);
    }
    // Goes through the timed form, so a closed gate refuses it as well and records a timeout of 0.
    bool TryLock() override { return LockWithTimeout(0); }
    void Unlock() override { fReal->Unlock(); }

    void SetClosed(bool iClosed) { fClosed = iClosed; }
    std::vector<std::uint32_t> Timeouts() const
    {
        std::lock_guard lock(fMutex);
        return fTimeouts;
    }

private:
    Ref<IMutex> fReal = NewMutex();
    std::atomic<bool> fClosed{false};
    // Protects only the list of timeouts, which the handler's thread fills while the test reads
    // it. It is apart from fReal, so reading the list doesn't depend on who holds the object.
    mutable std::mutex fMutex;
    std::vector<std::uint32_t> fTimeouts;
};

class TTimedTrack : public TTrack {
    SENDALON_CLASS(TTimedTrack, TTrack)
public:
    static void DeclareClass(TClassDecl& c) { c.Queue(mqtThread); }
    using TTrack::TTrack;
    // Outlives the object, so a test can tell what happened after it went.
    std::shared_ptr<std::atomic<int>> fTimers = std::make_shared<std::atomic<int>>(0);

protected:
    // Runs only once the handler has the object's lock, so the count tells whether the message got
    // through.
    void DoTimer(const QString&) override { ++*fTimers; }
};

TEST_F(UpdateObjectTest, AHandlerThatCannotGetTheLockRetriesInSlicesUntilItIsFree)
{
    Ref<TTimedTrack> track = NewTrack<TTimedTrack>();
    Ref<TGateMutex> gate(new TGateMutex());
    track->SetSharedLock(gate);
    // Closed after the lock is installed but before the message is posted, so the handler's first
    // attempt already fails.
    gate->SetClosed(true);

    ASSERT_TRUE(fDispatcher.PostMessage(track->GetMessageHandle(), 0, MSG_TIMER, TVariantArray{QStringLiteral("t")}, nullptr));
    // Several attempts are needed to show that the handler retries and doesn't drop the message
    // after the first refusal.
    ASSERT_TRUE(WaitUntil([&] { return gate->Timeouts().size() >= 4; }));
    EXPECT_EQ(track->fTimers->load(), 0);
    for (std::uint32_t timeout : gate->Timeouts())
        EXPECT_EQ(timeout, MESSAGE_LOCK_TIMEOUT);

    gate->SetClosed(false);
    // The message that was held up is handled now, without being posted again.
    ASSERT_TRUE(WaitUntil([&] { return track->fTimers->load() == 1; }));
    EXPECT_EQ(track->UpdateCount(), 0);
}

TEST_F(UpdateObjectTest, AHandlerWaitingForTheLockGivesUpWhenTheObjectIsDestroyed)
{
    Ref<TTimedTrack> track = NewTrack<TTimedTrack>();
    Ref<TGateMutex> gate(new TGateMutex());
    track->SetSharedLock(gate);
    gate->SetClosed(true);
    // A second reference to the counter, because the track is gone by the time it is read.
    const std::shared_ptr<std::atomic<int>> timers = track->fTimers;

    ASSERT_TRUE(fDispatcher.PostMessage(track->GetMessageHandle(), 0, MSG_TIMER, TVariantArray{QStringLiteral("t")}, nullptr));
    // Makes sure the handler is already trying for the lock; otherwise the object might go before
    // the message was taken up, and the wait would go untested.
    ASSERT_TRUE(WaitUntil([&] { return !gate->Timeouts().empty(); }));
    // Destruction stops the queue and waits for the handler in progress, which sees the object
    // going and stops trying; a handler that kept trying would hang here.
    track.reset();
    // The gate stayed closed to the end, so the handler must have given up without running the
    // timer.
    EXPECT_EQ(timers->load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Many threads changing one object

TEST_F(UpdateObjectTest, ConcurrentSettersEachSendTheirOwnChange)
{
    Ref<TTrack> track = NewTrack();
    track->AddObserver(fObserverA.Handle());
    constexpr int threads = 4;
    constexpr int changes = 150;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Each text holds the thread's number and the round, as in "2-17", so no setter meets
            // its own value already in the field. An equal value would send no message and spoil
            // the count.
            for (int i = 0; i < changes; ++i) {
                if (t % 2 == 0)
                    track->SetTitle(QStringLiteral("%1-%2").arg(t).arg(i));
                else
                    track->SetArtist(QStringLiteral("%1-%2").arg(t).arg(i));
                (void)track->GetTitle();
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    // Waits only after all workers are joined, so every message is posted before the marker.
    fObserverA.Settle(fDispatcher);

    const auto bits = fObserverA.Bits(MSG_PLAYLISTITEM_CHANGE);
    // 4 * 150 = 600 setters outside any update must give 600 messages, none lost and none merged.
    EXPECT_EQ(int(bits.size()), threads * changes);
    // A value of 0x5 would mean that one thread's update had picked up a bit set by another.
    for (std::uint32_t bit : bits)
        EXPECT_TRUE(bit == TTrack::ctTitle || bit == TTrack::ctArtist) << bit;
    EXPECT_EQ(track->GetUpdateState(), threads * changes);
}

}  // namespace
