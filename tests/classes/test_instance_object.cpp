// Instance objects: two-phase creation, object IDs, lifetime through the queue, tickers and
// timers, logic-engine parameters, the class configuration of the queue kinds, and the factory
// adapters.
#include "classes/model/instance_object.h"
#include "classes/model/interface_cast.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/model/update_object.h"

#include "../test_support.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// The test instance with a dispatcher (on a clock the test may move) and a logic engine.
class TModelInstance final : public TInterfacedObject, public IInstanceData, public IInstanceLogicEngine {
public:
    explicit TModelInstance(IMessageDispatcher* iDispatcher) { fBase->SetMessageDispatcher(iDispatcher); }

    IMessageDispatcher* GetMessageDispatcher() override { return fBase->GetMessageDispatcher(); }
    ISystemLog* GetSystemLog() override { return fBase->GetSystemLog(); }
    IConfiguration* GetConfig() override { return fBase->GetConfig(); }
    bool HasOption(TGlobalOption iOption) override { return fBase->HasOption(iOption); }
    // The reference is copied under the lock, so the caller's engine stays alive even if
    // SetLogicEngine replaces it right afterwards.
    Ref<IObservable> GetLogicEngine() override
    {
        std::lock_guard lock(fMutex);
        return fLogicEngine;
    }

    void SetLogicEngine(Ref<IObservable> iEngine)
    {
        std::lock_guard lock(fMutex);
        fLogicEngine = std::move(iEngine);
    }
    TTestSystemLog& Log() { return fBase->Log(); }

private:
    Ref<TTestInstance> fBase{new TTestInstance()};
    std::mutex fMutex;
    Ref<IObservable> fLogicEngine;
};

// Things handlers on other threads report, in order.
class TJournal {
public:
    void Add(const QString& iEntry)
    {
        std::lock_guard lock(fMutex);
        fEntries.append(iEntry);
    }
    // Returns a copy, so a test can compare the list while handlers go on adding to the journal.
    QStringList Entries() const
    {
        std::lock_guard lock(fMutex);
        return fEntries;
    }
    // Matches a whole entry, not a part of one: "fine" does not match "timer fine".
    bool Contains(const QString& iEntry) const
    {
        std::lock_guard lock(fMutex);
        return fEntries.contains(iEntry);
    }

private:
    mutable std::mutex fMutex;
    QStringList fEntries;
};

// The member order matters. The dispatcher reads fNow through its lambda and the instance points
// to the dispatcher, so each is declared after what it uses and destroyed before it. The clock
// starts at 1000 and moves only when a test stores a new value.
class InstanceObjectTest : public ::testing::Test {
protected:
    std::atomic<std::int64_t> fNow{1000};
    TMessageDispatcher fDispatcher{3, [this] { return fNow.load(); }};
    Ref<TModelInstance> fInstance{new TModelInstance(&fDispatcher)};
};

// ---------------------------------------------------------------------------------------------
// Two-phase creation

// A base class that posts to its own queue while it is being constructed.
template <TMessageQueueType Q>
class TEagerBase : public TInstanceObject {
    SENDALON_CLASS(TEagerBase, TInstanceObject)
public:
    static void DeclareClass(TClassDecl& c) { c.Queue(Q); }
    TEagerBase(IInstanceData* iInstance, TJournal* iJournal) : TInstanceObject(iInstance), fJournal(iJournal)
    {
        // At this point the derived part does not exist yet. If the message were handled right
        // away, the virtual call to Describe would end in this class and the journal would read
        // "early in the base".
        Dispatcher().PostMessage(GetMessageHandle(), GetObjectID(), MSG_TIMER, TVariantArray{QStringLiteral("early")}, nullptr);
    }

protected:
    void DoTimer(const QString& iName) override { fJournal->Add(Describe(iName)); }
    virtual QString Describe(const QString& iName) { return iName + QStringLiteral(" in the base"); }

    // Not owned: the journal belongs to the test and has to outlive the object, so the tests
    // declare it first.
    TJournal* const fJournal;
};

template <TMessageQueueType Q>
class TEagerDerived : public TEagerBase<Q> {
    SENDALON_CLASS(TEagerDerived, TEagerBase<Q>)
public:
    TEagerDerived(IInstanceData* iInstance, TJournal* iJournal) : TEagerBase<Q>(iInstance, iJournal)
    {
        // The delivery thread takes the early message off the queue while we still construct.
        const bool taken = WaitUntil([&] { return this->MessageQueue()->Count() == 0; });
        // An empty queue shows that the message was taken while this constructor was still
        // running. Without that, the test could pass simply because delivery started late.
        fJournal2 = taken ? QStringLiteral("taken during construction") : QStringLiteral("not taken");
        // Set last on purpose. A handler that ran before this line would already reach the derived
        // Describe, but with an empty suffix, and would write just "early".
        fSuffix = QStringLiteral(" after construction");
    }

protected:
    QString Describe(const QString& iName) override { return iName + fSuffix; }

public:
    QString fJournal2;

private:
    QString fSuffix;
};

template <class T>
class InstanceObjectCreationTest : public InstanceObjectTest {};

using TEagerClasses = ::testing::Types<TEagerDerived<mqtThread>, TEagerDerived<mqtDefault>, TEagerDerived<mqtAudio>>;
// The test below runs once for each of the three queue kinds, since holding messages back during
// construction has to work for each of them.
TYPED_TEST_SUITE(InstanceObjectCreationTest, TEagerClasses);

// The early message is posted by the base constructor and the late one after Create has returned.
// The journal shows both that the early one was held until the object was complete and that it was
// not overtaken.
TYPED_TEST(InstanceObjectCreationTest, MessagesWaitUntilTheMostDerivedConstructorHasRunAndKeepTheirOrder)
{
    TJournal journal;
    Ref<TypeParam> object = Create<TypeParam>(this->fInstance.get(), &journal);
    EXPECT_EQ(object->fJournal2, QStringLiteral("taken during construction"));
    ASSERT_TRUE(this->fDispatcher.PostMessage(object->GetMessageHandle(), 0, MSG_TIMER,
                                              TVariantArray{QStringLiteral("late")}, nullptr));

    // Waits for at least two entries; the exact comparison that follows then also fails on a
    // message handled twice by then.
    ASSERT_TRUE(WaitUntil([&] { return journal.Entries().size() >= 2; }));
    EXPECT_EQ(journal.Entries(),
              (QStringList{QStringLiteral("early after construction"), QStringLiteral("late after construction")}));
}

class TPlainObject : public TInstanceObject {
    SENDALON_CLASS(TPlainObject, TInstanceObject)
public:
    explicit TPlainObject(IInstanceData* iInstance) : TInstanceObject(iInstance) {}
};

TEST_F(InstanceObjectTest, ObjectsAreOnlyMadeThroughCreate)
{
    // The constructor is public, so this compiles; the refusal comes at run time. As the
    // expression throws, there is no pointer left to release.
    EXPECT_THROW(new TPlainObject(fInstance.get()), Exception);
    Ref<TPlainObject> object = Create<TPlainObject>(fInstance.get());
    // The reference returned by Create is the sole one, so dropping it ends the object.
    EXPECT_EQ(object->RefCount(), 1);
    EXPECT_EQ(object->ClassName(), QStringLiteral("TPlainObject"));
}

// Differs from TPlainObject in declaring a queue, which is what makes a null instance an error in
// the test below.
class TQueuedPlain : public TInstanceObject {
    SENDALON_CLASS(TQueuedPlain, TInstanceObject)
public:
    static void DeclareClass(TClassDecl& c) { c.Queue(mqtDefault); }
    explicit TQueuedPlain(IInstanceData* iInstance) : TInstanceObject(iInstance) {}
};

class TFailingConstruction : public TInstanceObject {
    SENDALON_CLASS(TFailingConstruction, TInstanceObject)
public:
    static void DeclareClass(TClassDecl& c) { c.Queue(mqtThread); }
    explicit TFailingConstruction(IInstanceData* iInstance) : TInstanceObject(iInstance)
    {
        // Thrown after the TInstanceObject part is complete. C++ then destroys that base part but
        // does not run this class's destructor, so the queue's cleanup cannot depend on the
        // derived class.
        throw Exception(QStringLiteral("no device"));
    }
};

TEST_F(InstanceObjectTest, AFailedConstructorLeavesNoQueueBehind)
{
    // The count is compared with its earlier value, not with zero, so queues that exist already do
    // not disturb the test.
    const int queuesBefore = fDispatcher.QueueCount();
    EXPECT_THROW(Create<TFailingConstruction>(fInstance.get()), Exception);
    EXPECT_THROW(Create<TQueuedPlain>(nullptr), Exception) << "a queue needs the instance";
    EXPECT_EQ(fDispatcher.QueueCount(), queuesBefore);
    // The next creation on this thread is not confused by the failed one.
    Ref<TPlainObject> object = Create<TPlainObject>(fInstance.get());
    // State that the failed creation left behind on this thread would show here, as a refused
    // creation or a wrong class name.
    EXPECT_EQ(object->ClassName(), QStringLiteral("TPlainObject"));
}

// ---------------------------------------------------------------------------------------------
// Object IDs

TEST_F(InstanceObjectTest, ObjectIDsArePositiveAndUniqueAcrossThreads)
{
    constexpr int threads = 6;
    constexpr int perThread = 2000;
    // Each worker appends to its own inner vector, and the outer one has its full size before the
    // first thread starts. That is why no lock is needed.
    std::vector<std::vector<TObjectID>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // The reference is a temporary, so the object is gone before the next one is made. IDs
            // must stay unique even when an object's memory is used again.
            for (int i = 0; i < perThread; ++i)
                ids[std::size_t(t)].push_back(Create<TPlainObject>(fInstance.get())->GetObjectID());
        });
    // The joins come before the lists are read; they make the workers' writes visible to this
    // thread.
    for (std::thread& worker : workers)
        worker.join();

    std::set<TObjectID> all;
    for (const auto& list : ids)
        for (TObjectID id : list) {
            EXPECT_GT(id, 0);
            // A set drops duplicates, so its size reaches 6 * 2000 = 12000 only if no ID occurred
            // twice.
            all.insert(id);
        }
    EXPECT_EQ(all.size(), std::size_t(threads * perThread));
}

// ---------------------------------------------------------------------------------------------
// Lifetime

// Holds a reference to itself and drops it inside its own handler.
template <TMessageQueueType Q>
class TSelfRelease : public TInstanceObject {
    SENDALON_CLASS(TSelfRelease, TInstanceObject)
public:
    static void DeclareClass(TClassDecl& c) { c.Queue(Q); }
    TSelfRelease(IInstanceData* iInstance, TJournal* iJournal) : TInstanceObject(iInstance), fJournal(iJournal) {}

    // A deliberate cycle: while it is set, the object keeps itself alive without the test. The
    // handler has to clear it or the object would never go.
    Ref<TSelfRelease> fSelf;

protected:
    // Writes a member that the handler set after dropping fSelf. "destroyed bye" therefore shows
    // that the object was still whole at that time.
    ~TSelfRelease() override { fJournal->Add(QStringLiteral("destroyed ") + fLastName); }
    void DoTimer(const QString& iName) override
    {
        fSelf.reset();  // the last reference
        fLastName = iName;  // still ours until the handler returns
        fJournal->Add(QStringLiteral("handled ") + iName);
    }

private:
    TJournal* const fJournal;
    QString fLastName;
};

template <class T>
class InstanceObjectSelfReleaseTest : public InstanceObjectTest {};

using TSelfReleaseClasses = ::testing::Types<TSelfRelease<mqtThread>, TSelfRelease<mqtDefault>>;
TYPED_TEST_SUITE(InstanceObjectSelfReleaseTest, TSelfReleaseClasses);

TYPED_TEST(InstanceObjectSelfReleaseTest, AnObjectReleasedInsideItsOwnHandlerGoesAfterTheHandlerReturned)
{
    TJournal journal;
    {
        Ref<TypeParam> object = Create<TypeParam>(this->fInstance.get(), &journal);
        // From here the object has two references, the test's and its own. Leaving the block drops
        // the test's, so afterwards the test can look only at the journal.
        object->fSelf = object;
        ASSERT_TRUE(this->fDispatcher.PostMessage(object->GetMessageHandle(), 0, MSG_TIMER,
                                                  TVariantArray{QStringLiteral("bye")}, nullptr));
    }
    // The destructor may run on a delivery thread, so the test waits for its entry as well and not
    // just for the handler's.
    ASSERT_TRUE(WaitUntil([&] { return journal.Entries().size() == 2; }));
    EXPECT_EQ(journal.Entries(), (QStringList{QStringLiteral("handled bye"), QStringLiteral("destroyed bye")}));
}

class TOwnedDevice : public TInstanceObject {
    SENDALON_CLASS(TOwnedDevice, TInstanceObject)
public:
    // Turns counting off: references may come and go without ending the object, and CreateOwned
    // has to be used in place of Create.
    static void DeclareClass(TClassDecl& c) { c.RefCounted(false).Queue(mqtDefault); }
    TOwnedDevice(IInstanceData* iInstance, TJournal* iJournal) : TInstanceObject(iInstance), fJournal(iJournal) {}

protected:
    // Protected, so code outside the class cannot delete the object directly and has to go through
    // its owner.
    ~TOwnedDevice() override { fJournal->Add(QStringLiteral("destroyed")); }

private:
    TJournal* const fJournal;
};

TEST_F(InstanceObjectTest, NonCountedObjectsLiveUntilTheirOwnerFreesThem)
{
    TJournal journal;
    TOwned<TOwnedDevice> device = CreateOwned<TOwnedDevice>(fInstance.get(), &journal);
    // Each round takes two references and drops them. With counting on, the end of the first round
    // would already destroy the device and the second would use a dead object.
    for (int i = 0; i < 5; ++i) {
        Ref<IInterface> reference(static_cast<IInterface*>(device.get()));
        Ref<IDebugObject> debug = QueryRef<IDebugObject>(reference);
        EXPECT_EQ(debug->GetObjectInfo(), QStringLiteral("TOwnedDevice"));
    }
    EXPECT_FALSE(journal.Contains(QStringLiteral("destroyed")));
    device.reset();
    // Read without waiting: the destructor has to have run by the time reset returns.
    EXPECT_EQ(journal.Entries(), QStringList{QStringLiteral("destroyed")});
}

TEST_F(InstanceObjectTest, CountingAndOwnershipCannotBeMixedUp)
{
    TJournal journal;
    // Both wrong pairings are refused: a class without counting through Create, and a counted one
    // through CreateOwned.
    EXPECT_THROW(Create<TOwnedDevice>(fInstance.get(), &journal), Exception);
    EXPECT_THROW(CreateOwned<TPlainObject>(fInstance.get()), Exception);

    Ref<TPlainObject> counted = Create<TPlainObject>(fInstance.get());
    try {
        // Freeing by hand would leave the counted reference pointing at a dead object, so Free has
        // to throw and change nothing.
        counted->Free();
        FAIL() << "a referenced object was freed";
    } catch (const EInvalidPointer& iError) {
        EXPECT_EQ(iError.Message(), QStringLiteral("Invalid pointer operation."));
    }
    // The count is untouched by the refused call, so the reference can still release the object in
    // the normal way.
    EXPECT_EQ(counted->RefCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// Tickers and timers

class TTickerObject : public TInstanceObject {
    SENDALON_CLASS(TTickerObject, TInstanceObject)
public:
    static void DeclareClass(TClassDecl& c) { c.Queue(mqtThread); }
    TTickerObject(IInstanceData* iInstance, TJournal* iJournal) : TInstanceObject(iInstance), fJournal(iJournal) {}

protected:
    void DoTicker(const QString& iName) override
    {
        fJournal->Add(iName);
        // Stops the ticker from inside its own tick, before the handler returns, to show that the
        // object does not post a further tick afterwards.
        if (iName == QStringLiteral("once"))
            StopTicker(iName);
    }
    // The prefix keeps timer entries apart from ticks: Ticks("beat") counts whole entries equal to
    // "beat", so the markers of AdvanceTo are not counted.
    void DoTimer(const QString& iName) override { fJournal->Add(QStringLiteral("timer ") + iName); }

private:
    TJournal* const fJournal;
};

// The object's initializer needs the instance from the base fixture and the journal declared just
// above it; the journal is also destroyed after the object.
class InstanceObjectTickerTest : public InstanceObjectTest {
protected:
    // Moves the clock to iNow and waits until everything due by then has been handled: the
    // marker posted last falls due with (or after) all of it and is handled after it.
    void AdvanceTo(std::int64_t iNow)
    {
        // The clock moves before the marker is posted, so the marker's due time is reckoned from
        // the new time.
        fNow = iNow;
        // Numbered, because the journal keeps old entries: a repeated name would be found at once
        // and end the wait too early.
        const QString marker = QStringLiteral("settle %1").arg(++fMarkers);
        // Goes the same delayed way as the ticks; a message posted directly could be handled
        // before a tick that is still waiting for its time.
        fDispatcher.PostMessageDelayed(fObject->GetMessageHandle(), 0, -1, MSG_TIMER, TVariantArray{marker}, nullptr);
        // ASSERT leaves only this helper. After a timeout the calling test goes on, and its own
        // checks fail as well.
        ASSERT_TRUE(WaitUntil([&] { return fJournal.Contains(QStringLiteral("timer ") + marker); }));
    }
    int Ticks(const QString& iName) const { return int(fJournal.Entries().count(iName)); }

    TJournal fJournal;
    Ref<TTickerObject> fObject = Create<TTickerObject>(fInstance.get(), &fJournal);
    int fMarkers = 0;
};

// A tick is posted again from the time it was handled, not from the time it was due, so the due
// times drift with the clock steps: 1500, then 1501 + 500 = 2001, then 2002 + 500 = 2502. The
// steps go one past each due time, or just short of it where no tick is expected.
TEST_F(InstanceObjectTickerTest, TicksEveryIntervalAndANewIntervalAppliesFromTheNextTick)
{
    fObject->StartTicker(QStringLiteral("beat"), 500);
    AdvanceTo(1499);
    EXPECT_EQ(Ticks(QStringLiteral("beat")), 0);
    AdvanceTo(1501);  // due at 1500
    EXPECT_EQ(Ticks(QStringLiteral("beat")), 1);
    AdvanceTo(2002);  // re-posted at 1501, due at 2001
    EXPECT_EQ(Ticks(QStringLiteral("beat")), 2);

    // The waiting tick was posted at 2002 with the old interval and is due at 2502. Once it is
    // handled at 2503 the new interval applies, which gives 2503 + 2000 = 4503.
    fObject->StartTicker(QStringLiteral("beat"), 2000);  // the waiting tick keeps its time
    AdvanceTo(2503);
    EXPECT_EQ(Ticks(QStringLiteral("beat")), 3);
    AdvanceTo(4502);  // next due at 4503
    EXPECT_EQ(Ticks(QStringLiteral("beat")), 3);
    AdvanceTo(4504);
    EXPECT_EQ(Ticks(QStringLiteral("beat")), 4);

    fObject->StopTicker(QStringLiteral("beat"));
    // Far past 4504 + 2000 = 6504, when the tick that was waiting at the stop would have fallen
    // due.
    AdvanceTo(20000);
    EXPECT_EQ(Ticks(QStringLiteral("beat")), 4);
    EXPECT_EQ(fDispatcher.DelayedCount(), 0) << "a stopped ticker is not posted again";
}

TEST_F(InstanceObjectTickerTest, ATickerStoppedInsideItsTickEndsWithoutAFurtherPost)
{
    fObject->StartTicker(QStringLiteral("once"), 100);
    // Started at 1000 with an interval of 100, so the tick is due at 1100.
    AdvanceTo(1101);
    EXPECT_EQ(Ticks(QStringLiteral("once")), 1);
    EXPECT_FALSE(fObject->HasTicker(QStringLiteral("once")));
    EXPECT_EQ(fDispatcher.DelayedCount(), 0);
}

TEST_F(InstanceObjectTickerTest, TickersNeedAPositiveIntervalAndAQueue)
{
    EXPECT_THROW(fObject->StartTicker(QStringLiteral("spin"), 0), Exception);
    // The refused call must not leave a half-registered ticker behind.
    EXPECT_FALSE(fObject->HasTicker(QStringLiteral("spin")));
    // TPlainObject declares no queue. Ticks arrive as queue messages, so it has nowhere to receive
    // them, and it has no handle to give out either.
    Ref<TPlainObject> queueless = Create<TPlainObject>(fInstance.get());
    EXPECT_THROW(queueless->StartTicker(QStringLiteral("beat"), 100), Exception);
    EXPECT_THROW(queueless->GetMessageHandle(), Exception);
}

// ---------------------------------------------------------------------------------------------
// Logic-engine parameters

class TTestLogicEngine : public TUpdateObject {
    SENDALON_CLASS(TTestLogicEngine, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("LogicEngine"); }
    using TUpdateObject::TUpdateObject;
    // Sends the change to the registered observers as a message, so a watcher handles it through
    // its own queue and not inside this call.
    void Update(const TSetLogicParameterInfo& iInfo) { NotifyObservers(MSG_LOGICENGINE_UPDATEPARAMETER, iInfo); }
};

class TParameterWatcher : public TInstanceObject {
    SENDALON_CLASS(TParameterWatcher, TInstanceObject)
public:
    // Updates arrive as messages, so a class that observes the engine also declares a queue.
    static void DeclareClass(TClassDecl& c) { c.Queue(mqtDefault).ObserveLogicEngine(true); }
    TParameterWatcher(IInstanceData* iInstance, TJournal* iJournal) : TInstanceObject(iInstance), fJournal(iJournal) {}

protected:
    void DoLogicParameterUpdate(const TSetLogicParameterInfo& iInfo) override
    {
        // The engine here sends on/off states only.
        fJournal->Add(iInfo.ID + QLatin1Char('=') + QLatin1StringView(iInfo.Value.BooleanValue ? "true" : "false"));
    }
    void DoTimer(const QString& iName) override { fJournal->Add(QStringLiteral("timer ") + iName); }

private:
    TJournal* const fJournal;
};

// Declares no interest in the logic engine.
class TDeafWatcher : public TParameterWatcher {
    SENDALON_CLASS(TDeafWatcher, TParameterWatcher)
public:
    // Overrides just the inherited interest in the engine. The queue kind still comes from the
    // parent, so this class could receive updates and is left out by its declaration alone.
    static void DeclareClass(TClassDecl& c) { c.ObserveLogicEngine(false); }
    using TParameterWatcher::TParameterWatcher;
};

TEST_F(InstanceObjectTest, ClassesThatObserveTheLogicEngineReceiveParameterUpdates)
{
    Ref<TTestLogicEngine> engine = Create<TTestLogicEngine>(fInstance.get());
    // The engine has to be in place before the watchers are created, because the observer list is
    // checked right after their creation, with no further call to register them.
    fInstance->SetLogicEngine(engine);
    TJournal heard;
    TJournal deaf;
    Ref<TParameterWatcher> watcher = Create<TParameterWatcher>(fInstance.get(), &heard);
    Ref<TDeafWatcher> other = Create<TDeafWatcher>(fInstance.get(), &deaf);
    // Compares the whole list, so it fails if the watcher is missing, is registered twice, or if
    // the deaf one is registered too.
    EXPECT_EQ(engine->Observers(), std::vector<TMessageHandle>{watcher->GetMessageHandle()});

    engine->Update({QStringLiteral("State/On Air"), true});
    ASSERT_TRUE(WaitUntil([&] { return !heard.Entries().isEmpty(); }));
    EXPECT_EQ(heard.Entries(), QStringList{QStringLiteral("State/On Air=true")});
    // Otherwise the fixture's instance would keep the engine alive until its own teardown.
    fInstance->SetLogicEngine(nullptr);
}

TEST_F(InstanceObjectTest, MalformedFrameworkMessagesAreReportedAndTheNextOneIsHandled)
{
    TJournal journal;
    Ref<TParameterWatcher> watcher = Create<TParameterWatcher>(fInstance.get(), &journal);
    const TMessageHandle handle = watcher->GetMessageHandle();
    // The first three messages lack the argument that their type needs; the fourth is complete and
    // shows that the queue goes on after the errors.
    fDispatcher.PostMessage(handle, 0, MSG_TIMER, TVariantArray{}, nullptr);
    fDispatcher.PostMessage(handle, 0, MSG_TICKER, TVariantArray{}, nullptr);
    fDispatcher.PostMessage(handle, 0, MSG_LOGICENGINE_UPDATEPARAMETER, TVariantArray{}, nullptr);
    fDispatcher.PostMessage(handle, 0, MSG_TIMER, TVariantArray{QStringLiteral("fine")}, nullptr);

    // The good message was posted last to the same queue. Once its entry is there, the three
    // before it have been dealt with and the log can be read without a further wait.
    ASSERT_TRUE(WaitUntil([&] { return journal.Contains(QStringLiteral("timer fine")); }));
    const auto entries = fInstance->Log().Entries();
    // ASSERT, because the loop indexes the first three entries. Being exact, it also fails if the
    // good message was logged as an error.
    ASSERT_EQ(entries.size(), 3u);
    const char* types[] = {"MSG_TIMER", "MSG_TICKER", "MSG_LOGICENGINE_UPDATEPARAMETER"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].Category, lcError);
        EXPECT_TRUE(entries[i].Message.startsWith(QStringLiteral("Exception in passing %1").arg(QString::fromUtf8(types[i]))))
            << entries[i].Message.toStdString();
        EXPECT_TRUE(entries[i].Message.contains(QStringLiteral("to TParameterWatcher"))) << entries[i].Message.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Class configuration of instance objects

class TQueuedBase : public TUpdateObject {
    SENDALON_CLASS(TQueuedBase, TUpdateObject)
public:
    // Sets three values away from their defaults, so the table below can show which class each
    // value came from. Objects of this class are not made here; the tests read its configuration.
    static void DeclareClass(TClassDecl& c) { c.Queue(mqtAudio).RefCounted(false).ChangeMessage(MSG_VOLUME); }
    using TUpdateObject::TUpdateObject;
};
// Declares nothing of its own, so the three values must reach it unchanged from TQueuedBase.
class TQueuedChild : public TQueuedBase {
    SENDALON_CLASS(TQueuedChild, TQueuedBase)
public:
    using TQueuedBase::TQueuedBase;
};
class TQueuedGrandChild : public TQueuedChild {
    SENDALON_CLASS(TQueuedGrandChild, TQueuedChild)
public:
    // Replaces two of the inherited values and leaves out the change message, which has to come
    // from two levels up.
    static void DeclareClass(TClassDecl& c) { c.Queue(mqtLogging).RefCounted(true); }
    using TQueuedChild::TQueuedChild;
};

// Info is a function pointer, so the rows can name classes. MSG_NONE as ChangeMessage marks a
// class whose configuration has no such setting.
struct TQueueConfigCase {
    const TClassInfo& (*Info)();
    TMessageQueueType Queue;
    bool Counted;
    TMessageType ChangeMessage;
};

// Each value is looked up by itself: TQueuedGrandChild has its own queue kind and counting, but
// MSG_VOLUME from TQueuedBase.
TEST(InstanceObjectConfigTest, QueueKindCountingAndChangeMessageComeFromTheNearestDeclaration)
{
    const TQueueConfigCase cases[] = {
        {&TInstanceObject::ClassInfo, mqtNone, true, MSG_NONE},
        {&TUpdateObject::ClassInfo, mqtNone, true, MSG_CHANGE},
        {&TQueuedBase::ClassInfo, mqtAudio, false, MSG_VOLUME},
        {&TQueuedChild::ClassInfo, mqtAudio, false, MSG_VOLUME},
        {&TQueuedGrandChild::ClassInfo, mqtLogging, true, MSG_VOLUME},
    };
    for (const TQueueConfigCase& configCase : cases) {
        const TClassInfo& info = configCase.Info();
        SCOPED_TRACE(info.Name().toStdString());
        const auto& config = GetClassConfigAs<TInstanceObjectClassConfig>(info);
        EXPECT_EQ(config.MessageQueueType, configCase.Queue);
        EXPECT_EQ(config.IsRefCounted, configCase.Counted);
        // None of these classes declares an ID, so the class name takes its place.
        EXPECT_EQ(config.ID, info.Name());
        EXPECT_FALSE(config.ObserveLogicEngine);
        // A configuration of the plain instance-object kind has no change message. The pointer
        // form of dynamic_cast gives null for it, and the row must then say MSG_NONE.
        if (auto* update = dynamic_cast<const TUpdateObjectClassConfig*>(&config))
            EXPECT_EQ(update->ChangeMessage, configCase.ChangeMessage);
        else
            EXPECT_EQ(configCase.ChangeMessage, MSG_NONE);
    }
}

TEST_F(InstanceObjectTest, AnObjectTakesItsQueueFromItsClass)
{
    Ref<TQueuedGrandChild> object = Create<TQueuedGrandChild>(fInstance.get());
    ASSERT_TRUE(object->HasMessageQueue());
    EXPECT_EQ(object->MessageQueue()->ClassName(), QStringLiteral("TSharedMessageQueue"));
    // The cast relies on the class name checked just above. A logging queue hangs on the shared
    // dispatcher of its kind, not on the fixture's fDispatcher.
    EXPECT_EQ(static_cast<TSharedMessageQueue*>(object->MessageQueue())->Dispatcher(), &GetSharedMessageDispatcher(mqtLogging));
    EXPECT_EQ(object->GetChangeMessage(), MSG_VOLUME);
    EXPECT_EQ(object->GetObjectClassID(), QStringLiteral("TQueuedGrandChild"));
}

// Shows its lock to the test.
class TLockedObject : public TQueuedGrandChild {
    // Inherits the logging queue and the counting from TQueuedGrandChild, so it can be made with
    // Create.
    SENDALON_CLASS(TLockedObject, TQueuedGrandChild)
public:
    using TQueuedGrandChild::TQueuedGrandChild;
    Ref<IMutex> Mutex() const { return ObjectMutex(); }
};

// An object that makes a part of its own while it is constructed, before its bases are: the
// part comes first, so only the nesting keeps it from taking a lock offered to the object.
class TObjectWithPart : public TQueuedGrandChild {
    SENDALON_CLASS(TObjectWithPart, TQueuedGrandChild)
public:
    // The argument of the delegated constructor is evaluated first, so the part's Create runs from
    // start to end while the outer Create is under way but before the outer object's base exists.
    explicit TObjectWithPart(IInstanceData* iInstance) : TObjectWithPart(iInstance, Create<TLockedObject>(iInstance)) {}
    Ref<IMutex> Mutex() const { return ObjectMutex(); }
    Ref<TLockedObject> fPart;

private:
    TObjectWithPart(IInstanceData* iInstance, Ref<TLockedObject> iPart)
        : TQueuedGrandChild(iInstance), fPart(std::move(iPart))
    {
    }
};

// A lock offered for construction goes to the one object made next at the top, from its start;
// neither the part its constructor makes nor the objects made after it take it.
TEST_F(InstanceObjectTest, AnOfferedLockGoesToTheNextObjectMadeAndToNoOther)
{
    const Ref<IMutex> offered = NewMutex();
    // Declared outside the scope, so the objects are still there for the checks after the offer
    // has ended.
    Ref<TObjectWithPart> first;
    Ref<TLockedObject> second;
    {
        TConstructionLockScope scope(offered.get());
        // This creation uses up the offer, so the next one gets a lock of its own although the
        // scope is still open.
        first = Create<TObjectWithPart>(fInstance.get());
        second = Create<TLockedObject>(fInstance.get());
    }
    EXPECT_EQ(first->Mutex().get(), offered.get());
    EXPECT_NE(first->fPart->Mutex().get(), offered.get()) << "the part made inside the constructor";
    EXPECT_NE(second->Mutex().get(), offered.get()) << "the object made after";
    EXPECT_NE(Create<TLockedObject>(fInstance.get())->Mutex().get(), offered.get()) << "after the scope";
    // Nested scopes: the inner offer is spent by its object, the outer one is back afterwards.
    const Ref<IMutex> inner = NewMutex();
    // Stays open to the end of the test. Its offer is still unused when the inner scope closes, so
    // the next object can take it.
    TConstructionLockScope outer(offered.get());
    {
        TConstructionLockScope scope(inner.get());
        EXPECT_EQ(Create<TLockedObject>(fInstance.get())->Mutex().get(), inner.get());
    }
    EXPECT_EQ(Create<TLockedObject>(fInstance.get())->Mutex().get(), offered.get());
    // The object holds its own reference to the offered lock.
    Ref<TLockedObject> holder;
    {
        Ref<IMutex> shortLived = NewMutex();
        TConstructionLockScope scope(shortLived.get());
        holder = Create<TLockedObject>(fInstance.get());
    }
    // The local reference ended with the block. If the object had kept a bare pointer, these calls
    // would reach a mutex that no longer exists.
    holder->Mutex()->Lock();
    holder->Mutex()->Unlock();
}

// The queue and the mutex are made by whichever thread needs them first: every thread gets the
// same ones, a message posted to that queue is handled, and a mutex handed in before anyone
// locked the object is the one every thread then locks.
TEST_F(InstanceObjectTest, AQueueAndAMutexMadeOnFirstUseAreTheSameForEveryThread)
{
    constexpr int kThreads = 8;
    // A race on first use shows up only now and then, so it is tried with a fresh object in each
    // of 20 rounds.
    for (int round = 0; round < 20; ++round) {
        Ref<TLockedObject> object = Create<TLockedObject>(fInstance.get());
        // Holds the threads back until they have been started, so that their first uses of the
        // object fall close together.
        std::atomic<bool> go{false};
        // One slot for each thread, sized beforehand, so the threads write without a lock.
        std::vector<TMessageHandle> handles(kThreads);
        std::vector<IMutex*> mutexes(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                while (!go.load())
                    std::this_thread::yield();
                // Odd threads ask for the queue before they lock the object, even ones while they
                // hold its lock. So the queue's first creation is tried from both sides, and a
                // deadlock between the two orders would show.
                if (i % 2)
                    handles[std::size_t(i)] = object->GetMessageHandle();
                // The address is enough for the comparison; the object lives through the round and
                // holds the mutex.
                mutexes[std::size_t(i)] = object->Mutex().get();
                TUpdateScope update(*object);
                if (!(i % 2))
                    handles[std::size_t(i)] = object->GetMessageHandle();
            });
        go = true;
        for (std::thread& thread : threads)
            thread.join();
        for (int i = 1; i < kThreads; ++i) {
            EXPECT_EQ(handles[std::size_t(i)], handles[0]) << round;
            EXPECT_EQ(mutexes[std::size_t(i)], mutexes[0]) << round;
        }
        EXPECT_EQ(object->MessageQueue()->Handle(), handles[0]);
    }

    // A part given its owner's mutex before it was ever locked locks that mutex.
    Ref<TLockedObject> owner = Create<TLockedObject>(fInstance.get());
    Ref<TLockedObject> part = Create<TLockedObject>(fInstance.get());
    // Done before anything locks the part, so its first lock is already the owner's.
    part->SetSharedLock(owner->Mutex());
    EXPECT_EQ(part->Mutex().get(), owner->Mutex().get());
    std::atomic<bool> locked{false};
    // Holds the shared lock on this thread, so the update scope in the other thread has to wait
    // for it.
    owner->BeginUpdate();
    std::thread other([&] {
        TUpdateScope partUpdate(*part);
        locked = true;
    });
    // Here the timeout is the expected result: the thread must still be blocked after 100 ms.
    EXPECT_FALSE(WaitUntil([&] { return locked.load(); }, std::chrono::milliseconds(100)))
        << "the part's lock is the owner's";
    // Has to come before the join: the other thread needs the lock to finish, and waiting for it
    // while holding the lock would hang the test.
    owner->EndUpdate();
    other.join();
    EXPECT_TRUE(locked);
}

// ---------------------------------------------------------------------------------------------
// Factory adapters

std::atomic<int> gInitializeCalls{0};
// At namespace scope because InitializeClass is static and has no object to report through.
std::atomic<IInstanceData*> gInitializedFor{nullptr};

class TFactoryItem : public TUpdateObject {
    SENDALON_CLASS(TFactoryItem, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c)
    {
        // The primary ID and the other ID are separate names for the class. The derived classes
        // below replace some of these values and inherit the rest.
        c.ID("Item").OtherID("LegacyItem").Description("Item").Category("Items").TypeDescription("Playlist item").Priority(10).Color("ItemColor");
    }
    static void InitializeClass(IInstanceData* iInstance)
    {
        ++gInitializeCalls;
        gInitializedFor = iInstance;
    }
    using TUpdateObject::TUpdateObject;
};

// Inherits its parent's class preparation.
class TSpecialItem : public TFactoryItem {
    SENDALON_CLASS(TSpecialItem, TFactoryItem)
public:
    // The description, category, colour and other ID still come from TFactoryItem, so this class
    // also answers to "LegacyItem".
    static void DeclareClass(TClassDecl& c) { c.ID("SpecialItem").Priority(20); }
    using TFactoryItem::TFactoryItem;
};

// Answers to the same ID as TFactoryItem.
class TItemReplacement : public TFactoryItem {
    SENDALON_CLASS(TItemReplacement, TFactoryItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("Item"); }
    using TFactoryItem::TFactoryItem;
};

class TAbstractItem : public TUpdateObject {
    SENDALON_CLASS(TAbstractItem, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("Abstract"); }
    using TUpdateObject::TUpdateObject;
    // Left pure, so the class can be described by its configuration although no object of it can
    // exist.
    virtual void Play() = 0;
};

TEST_F(InstanceObjectTest, FactoryAdaptersShowTheConfigurationAndCreateObjectsOfTheirClass)
{
    Ref<IFactoryClass> adapter = CreateAdapter(TSpecialItem::ClassInfo());
    EXPECT_EQ(adapter->GetClassID(), QStringLiteral("SpecialItem"));
    EXPECT_EQ(adapter->GetClassDescription(), QStringLiteral("Item"));
    EXPECT_EQ(adapter->GetClassCategory(), QStringLiteral("Items"));
    EXPECT_EQ(adapter->GetClassTypeDescription(), QStringLiteral("Playlist item"));
    EXPECT_EQ(adapter->GetClassPriority(), 20);
    EXPECT_EQ(adapter->GetClassColor(), QStringLiteral("ItemColor"));
    // The other ID is inherited from TFactoryItem and matches without regard to case.
    EXPECT_TRUE(adapter->SupportsClassID(QStringLiteral("legacyITEM")));

    // The counter is global and keeps its value between tests and repeated runs, so it starts from
    // a known value.
    gInitializeCalls = 0;
    adapter->InitializeClass(fInstance.get());
    EXPECT_EQ(gInitializeCalls.load(), 1) << "the nearest class preparation runs";
    EXPECT_EQ(gInitializedFor.load(), fInstance.get());

    Ref<IInterface> created = adapter->CreateInstance(fInstance.get());
    // Only borrowed from created, which holds the single reference. The cast shows that the object
    // has the described class and not just its parent's.
    auto* item = dynamic_cast<TSpecialItem*>(created.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->RefCount(), 1);
    EXPECT_EQ(item->GetObjectClassID(), QStringLiteral("SpecialItem"));

    EXPECT_THROW(CreateAdapter(TAbstractItem::ClassInfo())->CreateInstance(fInstance.get()), Exception);
}

TEST_F(InstanceObjectTest, FindFactoryClassByIDLetsTheFirstClassAnsweringTheIDCreate)
{
    // The order decides. TItemReplacement and TFactoryItem share the ID "Item", and the
    // replacement wins because it stands first; in the opposite order TFactoryItem would be
    // created.
    const QList<Ref<IFactoryClass>> classes{CreateAdapter(TSpecialItem::ClassInfo()),
                                            CreateAdapter(TItemReplacement::ClassInfo()),
                                            CreateAdapter(TFactoryItem::ClassInfo())};
    struct TCase {
        const char* ID;
        const char* ExpectedClass;
    };
    const TCase cases[] = {{"Item", "TItemReplacement"},
                           {"SpecialItem", "TSpecialItem"},
                           {"LegacyItem", "TSpecialItem"},  // every class of the line answers to it
                           {"legacyitem", "TSpecialItem"}};
    for (const TCase& findCase : cases) {
        // For "LegacyItem" the search ends at the first entry, because TSpecialItem inherits that
        // other ID. For "Item" it passes that entry and stops at the second.
        Ref<IInterface> created = FindFactoryClassByID(fInstance.get(), classes, QString::fromUtf8(findCase.ID));
        Ref<IDebugObject> debug = QueryRef<IDebugObject>(created);
        ASSERT_TRUE(debug) << findCase.ID;
        EXPECT_EQ(debug->GetObjectInfo(), QString::fromUtf8(findCase.ExpectedClass)) << findCase.ID;
    }
    try {
        // "legacyitem" was found above but "item" is not: other IDs ignore case, primary ones do
        // not. An unknown ID raises an error instead of giving a null reference.
        FindFactoryClassByID(fInstance.get(), classes, QStringLiteral("item"));
        FAIL() << "class IDs compare with regard to case";
    } catch (const Exception& iError) {
        EXPECT_EQ(iError.Message(), QStringLiteral("Unknown class: item"));
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The remembered interface cast gives what dynamic_cast gives: for objects of several classes in
// turn, for casts that fail, and for an object still being constructed, whose class is the base
// under construction even where a finished object of the derived class was cast before.

namespace {

// Virtual inheritance gives an object one shared IInterface for these interfaces, so the
// conversion to it is unambiguous. From a virtual base the way back needs a run-time cast;
// static_cast does not compile.
class ICastA : public virtual IInterface {};
class ICastB : public virtual IInterface {};
class ICastC : public virtual IInterface {};

class TCastAB : public TInterfacedObject, public virtual ICastA, public virtual ICastB {
public:
    TCastAB()
    {
        auto* self = static_cast<IInterface*>(static_cast<ICastA*>(this));
        // While this constructor runs the object counts as a TCastAB, even when a TCastABC is
        // being built, so a cast to ICastC has to give null. Both results are stored for the test
        // to read later.
        fCastInConstructor = InterfaceCast<ICastC>(self);
        fDynamicInConstructor = dynamic_cast<ICastC*>(self);
    }
    ICastC* fCastInConstructor = nullptr;
    ICastC* fDynamicInConstructor = nullptr;
};
class TCastABC : public TCastAB, public virtual ICastC {
public:
    int fPadding[3] = {};
};
// Has just one of the three interfaces, so most casts from it fail; failed casts have to agree as
// well.
class TCastB : public TInterfacedObject, public virtual ICastB {};

}  // namespace

TEST(InterfaceCast, AgreesWithDynamicCast)
{
    Ref<TCastAB> ab = MakeRef<TCastAB>();
    Ref<TCastABC> abc = MakeRef<TCastABC>();
    Ref<TCastB> b = MakeRef<TCastB>();
    // The null at the end checks that casting a null pointer gives null, as dynamic_cast does.
    const std::vector<IInterface*> objects = {static_cast<ICastA*>(ab.get()), static_cast<ICastA*>(abc.get()),
                                              static_cast<ICastB*>(b.get()), nullptr};
    // Later rounds repeat casts made before, so a remembered answer is compared too, including one
    // remembered for a failed cast.
    for (int round = 0; round < 3; ++round) {
        for (IInterface* object : objects) {
            EXPECT_EQ(InterfaceCast<ICastA>(object), dynamic_cast<ICastA*>(object));
            EXPECT_EQ(InterfaceCast<ICastB>(object), dynamic_cast<ICastB*>(object));
            EXPECT_EQ(InterfaceCast<ICastC>(object), dynamic_cast<ICastC*>(object));
            EXPECT_EQ(InterfaceCast<TCastABC>(object), dynamic_cast<TCastABC*>(object));
        }
    }
    // Agreement alone would also hold if both casts gave null, so one cast that has to succeed is
    // checked by itself.
    EXPECT_NE(InterfaceCast<ICastC>(static_cast<IInterface*>(static_cast<ICastA*>(abc.get()))), nullptr);
    EXPECT_EQ(InterfaceCast<ICastB>(static_cast<IInterface*>(static_cast<ICastB*>(b.get()))),
              static_cast<ICastB*>(b.get()));

    // A finished object of the derived class was cast above: one under construction is not it.
    Ref<TCastABC> another = MakeRef<TCastABC>();
    // Shows first that the language itself gives null here; the next line then holds the
    // remembered cast to the same answer, although the casts of abc to ICastC succeeded before.
    EXPECT_EQ(another->fDynamicInConstructor, nullptr);
    EXPECT_EQ(another->fCastInConstructor, nullptr);
}
