// Actions and action lists on the instance the program's start-up makes: runs with retries and
// emergency mode, the locks a run leaves free, background runs on a copy, stored forms (unknown
// classes kept as they stand, old class names read as the program's input switch, fields at
// their defaults), variables and the target playlist of the program's playout, the item's start
// actions, the standard lists and RUNACTIONLIST, user-defined commands arriving through the
// remote controller, and the actions marker.
#include "app/factory/module_registry.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "classes/files/file_tools.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/system/station_clock.h"
#include "classes/xml/sxml.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/playlist.h"
#include "tools/actions/action_commands.h"
#include "tools/actions/action_list.h"
#include "tools/actions/actions_cue_data.h"
#include "tools/actions/encoder_actions.h"
#include "playout/control/playback_control.h"
#include "playout/cartwall/cartwall_intf.h"
#include "playout/engine/playout_engine.h"
#include "playout/events/event_list.h"
#include "tools/expand/service_seams.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "../app/startup_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// What the test actions did, in order: "<name>@<default playlist>+<time offset>".
struct TRunLog {
    // Guards Runs. Background runs write the log while the test thread reads it, so each method
    // here takes the lock first, and Get hands out a copy that later runs cannot change.
    std::mutex Lock;
    std::condition_variable Changed;
    QStringList Runs;

    void Add(const QString& iText)
    {
        std::lock_guard lock(Lock);
        Runs << iText;
        Changed.notify_all();
    }
    QStringList Get()
    {
        std::lock_guard lock(Lock);
        return Runs;
    }
    void Clear()
    {
        std::lock_guard lock(Lock);
        Runs.clear();
    }
    // Counts the entries since the last Clear, not since this call: after one logged run, a test
    // that expects one more waits for 2. False means the time ran out first, which is also how a
    // test shows that nothing further ran.
    bool WaitFor(int iCount, std::chrono::milliseconds iTimeout = std::chrono::seconds(20))
    {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, iTimeout, [&] { return Runs.size() >= iCount; });
    }
};
// One log for the whole process, because an action the factory makes from stored text cannot be
// handed a log by the test. The fixture empties it before each test.
TRunLog gRuns;

// Records its run; fails its first "FailTimes" attempts of each Execute call.
class TRecordAction : public TBaseAction {
    SENDALON_CLASS(TRecordAction, TBaseAction)
public:
    static void DeclareClass(TClassDecl& c)
    {
        // Stored forms find the class by this ID, either as Class="TestRecord" or as the element's
        // own name, so a change here must be made in the markup of the tests as well.
        c.ID("TestRecord").Description("Record").Add(PersistentFields<TRecordAction>());
    }
    static void DeclareFields(TFieldDecl<TRecordAction>& f)
    {
        // The defaults also decide what is stored: a field equal to its default is left out, so an
        // action with no name and FailTimes 0 is written as a bare element with its Class
        // attribute.
        f.String(&TRecordAction::fName, "Name", "");
        f.Integer(&TRecordAction::fFailTimes, "FailTimes", 0);
    }
    explicit TRecordAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

    QString GetName() { return ReadField(fName); }
    void SetName(const QString& iValue) { WriteFieldDefault(fName, iValue); }
    void SetFailTimes(int iValue) { WriteFieldDefault(fFailTimes, iValue); }
    QString GetCaption() override { return u"Record "_s + GetName(); }
    // Counts over the object's whole life and is not set back between calls: with FailTimes 1 the
    // first attempt throws and the later ones succeed, whichever Execute call they belong to.
    // Atomic, as the run and the test may be on different threads.
    std::atomic<int> Attempts {0};

    using TBaseAction::ExpandVariables;
    using TBaseAction::GetPlaybackControlIndex;

protected:
    ~TRecordAction() override = default;
    // The attempt is counted before it can fail, but logged in gRuns only when it succeeds. A
    // failed attempt therefore shows in Attempts and through the exception, never in the run log.
    // Name "A" run with playlist 1 and offset 7 logs "A@1+7".
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override
    {
        const int attempt = ++Attempts;
        if (attempt <= ReadField(fFailTimes))
            throw Exception(u"%1 failed attempt %2"_s.arg(GetName()).arg(attempt));
        gRuns.Add(u"%1@%2+%3"_s.arg(GetName()).arg(iDefaultPlaylist).arg(iTimeOffset));
    }

private:
    QString fName;
    std::int32_t fFailTimes = 0;
};

// Adds the emergency interface and an ID of its own; name, failures and logging come from the base
// class. The interface is what makes a list hold the action back until an ordinary one has failed.
class TRecordEmergencyAction : public TRecordAction, public virtual IEmergencyAction {
    SENDALON_CLASS(TRecordEmergencyAction, TRecordAction)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TestEmergency").Description("Emergency"); }
    using TRecordAction::TRecordAction;

protected:
    ~TRecordEmergencyAction() override = default;
};


// Holds its run open until released; counts how many runs are inside at once. Copies share the
// gate, so a background run's copy is held and released with the original.
struct TGate {
    // Guards the counters and Open. Both waits on Changed give it up while they sleep, so further
    // runs can come in and be counted.
    std::mutex Lock;
    std::condition_variable Changed;
    // Inside rises on entry and falls on leaving, MostInside keeps its peak, and Entered never
    // falls. Two runs one after the other end with Entered 2 and MostInside 1; two runs side by
    // side would give MostInside 2.
    int Inside = 0;
    int MostInside = 0;
    int Entered = 0;
    // Never set back to false, so a single Release lets through the runs that are waiting and
    // those that come later.
    bool Open = false;

    // Tests a count instead of waiting for a signal, so a run that entered before this call is not
    // missed.
    bool WaitEntered(int iCount)
    {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, std::chrono::seconds(20), [&] { return Entered >= iCount; });
    }
    void Release()
    {
        std::lock_guard lock(Lock);
        Open = true;
        Changed.notify_all();
    }
};

class TGateAction : public TBaseAction {
    SENDALON_CLASS(TGateAction, TBaseAction)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TestGate").Description("Gate"); }
    explicit TGateAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

    std::shared_ptr<TGate> Gate = std::make_shared<TGate>();

protected:
    ~TGateAction() override = default;
    // Gate is not a declared field, so it is handed over here. Without this a background run's
    // copy would wait at a gate of its own that the test cannot reach, and would end in the
    // exception after 20 seconds.
    void DoAssign(ISerializable* iSource, bool iCopy) override
    {
        TBaseAction::DoAssign(iSource, iCopy);
        if (auto* source = dynamic_cast<TGateAction*>(iSource))
            Gate = source->Gate;
    }
    // Enters, reports itself and sleeps until the gate opens. Entry is announced before the wait,
    // so WaitEntered returning true means that a run has begun and, until Release, is still
    // inside.
    void DoExecute(int, int) override
    {
        TGate& gate = *Gate;
        std::unique_lock lock(gate.Lock);
        ++gate.Inside;
        ++gate.Entered;
        gate.MostInside = std::max(gate.MostInside, gate.Inside);
        gate.Changed.notify_all();
        // The time limit keeps a test that stops early from hanging: the run then ends by itself,
        // and a future that waits for it in its destructor can finish.
        const bool opened = gate.Changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate.Open; });
        --gate.Inside;
        if (!opened)
            throw Exception(u"the gate was never opened"_s);
    }
};

// The test's own actions, which no program has: given in after start-up, beside the program's.
void RegisterTestActions(IFactory* iFactory)
{
    // Registered under the action interface, the classes can be made by the factory from stored
    // text. One left out here would be loaded as an action of an unknown class and would do
    // nothing when run.
    for (const TClassInfo* info : {&TRecordAction::ClassInfo(), &TRecordEmergencyAction::ClassInfo(),
                                   &TGateAction::ClassInfo()})
        iFactory->RegisterClass(IID_IAction, CreateAdapter(*info).get(), 0);
}

// The program's instance as start-up makes it (its classes, action lists, command controller and
// playout module), its audio module rendering offline, with two playlists and the test's actions.
class TProgramInstance {
public:
    // The files have to be in the options before the instance is made, since start-up reads the
    // configuration. The test's actions follow afterwards, because the factory they go into
    // belongs to the instance; they are not yet known while start-up reads its files.
    explicit TProgramInstance(const std::map<QString, QByteArray>& iFiles = {})
    {
        startuptest::TStartupOptions options = startuptest::OfflineStartup("[General]\nPlaylistCount=2\n");
        for (const auto& [name, content] : iFiles)
            options.ConfigFiles[name] = content;
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        RegisterTestActions(FactoryOf(get()));
    }
    TInstanceData* get() const { return fRun->instance(); }
    TInstanceData* operator->() const { return fRun->instance(); }
    // The root folder, without the closing "/".
    QString root() const { return fRun->Root().chopped(1); }
    startuptest::TStartupInstance& run() const { return *fRun; }

private:
    // A pointer, because the instance can be made only after the constructor has put its options
    // together.
    std::unique_ptr<startuptest::TStartupInstance> fRun;
};

// Five commands: two enabled NEWS entries, a disabled NEWS, EMPTY without actions under an element
// name that is no class, and DONE. The tests refer to them by index, 0 to 4 in this order. The
// content is markup although the tests store it under names ending in .json.
const QByteArray kCommandsFile = "<TActionCommandList>"
                                 "<TActionCommand><Command>NEWS</Command><Actions><Action "
                                 "Class=\"TestRecord\"><Name>First</Name></Action></Actions></TActionCommand>"
                                 "<TActionCommand><Command>NEWS</Command><Actions><Action "
                                 "Class=\"TestRecord\"><Name>Second</Name></Action></Actions></TActionCommand>"
                                 "<TActionCommand><Enabled>off</Enabled><Command>NEWS</Command><Actions><Action "
                                 "Class=\"TestRecord\"><Name>Off</Name></Action></Actions></TActionCommand>"
                                 "<Anything><Command>EMPTY</Command></Anything>"
                                 "<TActionCommand><Command>DONE</Command><Actions><Action "
                                 "Class=\"TestRecord\"><Name>Done</Name></Action></Actions></TActionCommand>"
                                 "</TActionCommandList>";

// The markup of a document's element, as the XML layer writes it, for comparing stored forms.
QString Canonical(const QString& iXML) { return CreateXMLDocFromXML(iXML)->GetDocumentElement()->GetXML(false); }

class ActionsTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the instance has already started when the
    // log is emptied and the retry wait is replaced.
    ActionsTest()
    {
        gRuns.Clear();
        // Stands in for the real delay: it notes the milliseconds and returns, so a retry after 30
        // seconds costs the test no time. fOnWait is called with fWaitLock held and must not call
        // Waits(), which would lock the same mutex again.
        SetActionRetryWait([this](std::chrono::milliseconds iDelay) {
            std::lock_guard lock(fWaitLock);
            fWaits.push_back(int(iDelay.count()));
            if (fOnWait)
                fOnWait();
        });
    }
    // The order matters: the installed wait captures this fixture, so background runs have to end
    // before it is removed and the members go. EXPECT is used because GoogleTest's fatal
    // assertions do not work in a destructor.
    ~ActionsTest() override
    {
        EXPECT_TRUE(WaitForBackgroundActionRuns(std::chrono::seconds(20)));
        SetActionRetryWait({});
    }

    Ref<TActionList> NewList() { return Create<TActionList>(fInstance.get()); }
    Ref<TRecordAction> Record(const QString& iName, int iFailTimes = 0)
    {
        Ref<TRecordAction> action = Create<TRecordAction>(fInstance.get());
        action->SetName(iName);
        action->SetFailTimes(iFailTimes);
        return action;
    }
    // Returns the messages since the instance started, not those of one step. Tests that count
    // therefore take the size beforehand and look at the difference.
    QStringList LogTexts(TLogCategory iCategory)
    {
        QStringList texts;
        Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(fInstance->GetSystemLog());
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            if (entry.LogLevel == iCategory)
                texts << entry.LogMessage;
        return texts;
    }
    std::vector<int> Waits()
    {
        std::lock_guard lock(fWaitLock);
        return fWaits;
    }
    // A failed ASSERT leaves only this helper, not the calling test, which goes on without the
    // file. The file is closed on return, so its content is on disk when the next step loads it.
    void WriteConfigFile(const QString& iName, const QByteArray& iContent)
    {
        QFile file(fInstance.root() + u"/config/"_s + iName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(iContent);
    }

    std::mutex fWaitLock;
    std::vector<int> fWaits;
    std::function<void()> fOnWait;
    // Declared last and so destroyed first: the lock, the list of waits and the callback still
    // exist while the instance shuts down.
    TProgramInstance fInstance;
};

// ---------------------------------------------------------------------------------------------
// Runs

TEST_F(ActionsTest, AListRunsItsOrdinaryActionsUntilOneFailsAndThenOnlyItsEmergencyActions)
{
    struct TStep {
        const char* Name;
        bool Fails;
        bool Emergency;
        bool IgnoreErrors;
    };
    // Ran holds the log lines of the runs that succeeded, in order. Errors counts the failures
    // written to the system log, and an ignored failure is among them.
    struct TCase {
        const char* What;
        std::vector<TStep> Steps;
        QStringList Ran;
        int Errors;
    };
    const TCase cases[] = {
        {"empty list", {}, {}, 0},
        {"no failure: the emergency action stays out",
         {{"A", false, false, false}, {"E", false, true, false}, {"B", false, false, false}},
         {u"A@1+7"_s, u"B@1+7"_s},
         0},
        {"a failure switches to the emergency actions",
         {{"A", false, false, false}, {"B", true, false, false}, {"C", false, false, false}, {"E", false, true, false}},
         {u"A@1+7"_s, u"E@1+7"_s},
         1},
        {"a failure that is ignored changes nothing",
         {{"A", false, false, false}, {"B", true, false, true}, {"C", false, false, false}, {"E", false, true, false}},
         {u"A@1+7"_s, u"C@1+7"_s},
         1},
        {"a failing emergency action does not stop the others",
         {{"B", true, false, false}, {"E", true, true, false}, {"F", false, true, false}},
         {u"F@1+7"_s},
         2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        gRuns.Clear();
        // The instance and its log serve all the cases of the loop, so each case is judged by the
        // errors added after this point.
        const int errorsBefore = int(LogTexts(lcError).size());
        Ref<TActionList> list = NewList();
        for (const TStep& step : c.Steps) {
            // The two branches have different types; converting the first to a reference to the
            // base class gives the conditional a common one.
            Ref<TRecordAction> action = step.Emergency
                ? Ref<TRecordAction>(Create<TRecordEmergencyAction>(fInstance.get()))
                : Create<TRecordAction>(fInstance.get());
            action->SetName(QString::fromUtf8(step.Name));
            // 100 is far above the number of attempts made here, so the action fails each time it
            // is tried.
            action->SetFailTimes(step.Fails ? 100 : 0);
            if (step.IgnoreErrors)
                action->SetOptions(TActionOptions {aoIgnoreErrors});
            list->Add(static_cast<IAction*>(action.get()));
        }
        // A failing action does not make this call throw: the list logs the error and goes on by
        // its rules. For A, failing B, C and emergency E it runs A, logs B's error, passes over C
        // and runs E.
        list->Execute(1, 7);
        EXPECT_EQ(gRuns.Get(), c.Ran);
        // Skipping the first errorsBefore messages works because the log lists its entries oldest
        // first.
        const QStringList errors = LogTexts(lcError).mid(errorsBefore);
        EXPECT_EQ(errors.size(), c.Errors) << errors.join(u'\n').toStdString();
        for (const QString& error : errors)
            EXPECT_TRUE(error.startsWith(u"Error executing action Record "_s)) << error.toStdString();
    }
}

// A retry count of 2 means up to 3 attempts with 2 waits between them, and a delay of 3 seconds
// reaches the wait as 3000. A negative delay still calls the wait, with 0. When the attempts are
// used up, Execute throws the failure to its caller.
TEST_F(ActionsTest, AFailedActionIsTriedAgainAfterItsDelayAndANegativeDelayWaitsNone)
{
    struct TCase {
        int RetryCount;
        int RetryDelay;
        int FailTimes;
        int Attempts;
        std::vector<int> Waits;  // milliseconds
        bool Succeeds;
    };
    const TCase cases[] = {
        {2, 3, 100, 3, {3000, 3000}, false},
        {2, 3, 1, 2, {3000}, true},
        {0, 3, 1, 1, {}, false},
        {1, -5, 1, 2, {0}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "retries " << c.RetryCount << ", delay " << c.RetryDelay << ", fails "
                                        << c.FailTimes);
        gRuns.Clear();
        {
            std::lock_guard lock(fWaitLock);
            // The block ends before Execute is called, since the replaced wait takes the same lock
            // during the run.
            fWaits.clear();
        }
        const int errorsBefore = int(LogTexts(lcError).size());
        Ref<TRecordAction> action = Record(u"R"_s, c.FailTimes);
        action->SetRetryCount(c.RetryCount);
        action->SetRetryDelay(c.RetryDelay);
        if (c.Succeeds)
            EXPECT_NO_THROW(action->Execute(0, 0));
        else
            EXPECT_THROW(action->Execute(0, 0), Exception);
        EXPECT_EQ(action->Attempts.load(), c.Attempts);
        EXPECT_EQ(Waits(), c.Waits);
        // The action itself logs the failures that are followed by another attempt. Three failures
        // give 2 entries and an exception; one failure and then a success give 1 entry. Both are
        // one less than the attempts.
        EXPECT_EQ(int(LogTexts(lcError).size()) - errorsBefore, c.Attempts - 1);
        EXPECT_EQ(gRuns.Get(), c.Succeeds ? QStringList {u"R@0+0"_s} : QStringList {});
        EXPECT_EQ(action->GetRetryDelay(), c.RetryDelay);  // kept as stored
    }

    // In a list: every attempt's failure logged once, the last by the list, then emergency.
    const int errorsBefore = int(LogTexts(lcError).size());
    Ref<TActionList> list = NewList();
    Ref<TRecordAction> failing = Record(u"F"_s, 100);
    failing->SetRetryCount(2);
    list->Add(static_cast<IAction*>(failing.get()));
    list->Add(static_cast<IAction*>(Record(u"After"_s).get()));
    list->Execute(0, 0);
    EXPECT_EQ(failing->Attempts.load(), 3);
    // Two entries come from the action's own retries and the third from the list, which catches
    // the final exception.
    EXPECT_EQ(int(LogTexts(lcError).size()) - errorsBefore, 3);
    EXPECT_FALSE(gRuns.Get().contains(u"After@0+0"_s));
}

// ---------------------------------------------------------------------------------------------
// Locks

TEST_F(ActionsTest, OneActionRunsOneCallAtATimeWithoutHoldingItsOwnOrItsListsLock)
{
    // The action is reached in two ways, through the list and directly, so the one-at-a-time rule
    // has to lie in the action and not in the list.
    Ref<TGateAction> gate = Create<TGateAction>(fInstance.get());
    Ref<TActionList> list = NewList();
    list->Add(static_cast<IAction*>(gate.get()));

    // Either thread may get to the gate first, and the list may take its snapshot before or after
    // "Late" is added. The test therefore leaves open whether "Late" ran. The futures wait for
    // their threads when destroyed, also after a failed ASSERT.
    auto first = std::async(std::launch::async, [&] { list->Execute(0, 0); });
    auto second = std::async(std::launch::async, [&] { gate->Execute(0, 0); });
    ASSERT_TRUE(gate->Gate->WaitEntered(1));

    // While the action runs, another thread changes the action and its list.
    auto edit = std::async(std::launch::async, [&] {
        gate->SetTitle(u"Edited"_s);
        list->Add(static_cast<IAction*>(Record(u"Late"_s).get()));
    });
    // The title needs the action's lock and the new entry the list's, so a lock held across the
    // run would keep this thread waiting until the time is up.
    EXPECT_EQ(edit.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a lock is held across the run";

    // The second caller waits for the first run instead of running alongside.
    {
        // The wait gives up the gate's lock, so a second run that wrongly got past the action
        // would be able to enter and be seen here. Running out of time is the expected result.
        std::unique_lock lock(gate->Gate->Lock);
        EXPECT_FALSE(gate->Gate->Changed.wait_for(lock, std::chrono::milliseconds(200),
                                                  [&] { return gate->Gate->Entered > 1; }));
    }
    gate->Gate->Release();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(gate->Gate->Entered, 2);
    // Both calls have run by now, yet never at the same time.
    EXPECT_EQ(gate->Gate->MostInside, 1);
    EXPECT_EQ(gate->GetTitle(), u"Edited"_s);
    EXPECT_EQ(list->GetActionCount(), 2);
}

// Fails once, then retries after a nominal 30 seconds; the edits are made from inside that wait,
// which is the moment at which a held lock would block other threads.
TEST_F(ActionsTest, NoLockIsHeldWhileAFailedActionWaitsForItsRetry)
{
    Ref<TActionList> list = NewList();
    Ref<TRecordAction> action = Record(u"R"_s, 1);
    action->SetRetryCount(1);
    action->SetRetryDelay(30);
    list->Add(static_cast<IAction*>(action.get()));
    bool editedDuringWait = false;
    fOnWait = [&] {
        // The edit needs a thread of its own: the callback runs on the thread that executes the
        // list, where a recursive lock would let it through and prove nothing.
        auto edit = std::async(std::launch::async, [&] {
            action->SetTitle(u"Edited"_s);
            list->Add(static_cast<IAction*>(Record(u"Late"_s).get()));
        });
        editedDuringWait = edit.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    list->Execute(0, 0);
    EXPECT_TRUE(editedDuringWait);
    EXPECT_EQ(gRuns.Get(), QStringList {u"R@0+0"_s});  // the snapshot: "Late" came after the run began
    // The delay is stored in seconds and handed to the wait in milliseconds: 30 becomes 30000.
    EXPECT_EQ(Waits(), std::vector<int> {30000});
}

// The gate stands first in the list, so the copy is held before it reaches the second action. That
// leaves time to change the original and see that the run keeps the old name and does not get the
// added action.
TEST_F(ActionsTest, ABackgroundRunWorksOnACopyOfTheList)
{
    Ref<TGateAction> gate = Create<TGateAction>(fInstance.get());
    Ref<TActionList> list = NewList();
    list->Add(static_cast<IAction*>(gate.get()));
    Ref<TRecordAction> second = Record(u"Before"_s);
    list->Add(static_cast<IAction*>(second.get()));

    list->ExecuteAsync(1, 30);  // returns at once, with the copy held at its gate
    ASSERT_TRUE(gate->Gate->WaitEntered(1));
    second->SetName(u"After"_s);
    list->Add(static_cast<IAction*>(Record(u"Added"_s).get()));
    // The copy is still held at the gate, so a short wait has to report an unfinished run.
    EXPECT_FALSE(WaitForBackgroundActionRuns(std::chrono::milliseconds(50)));
    gate->Gate->Release();
    EXPECT_TRUE(WaitForBackgroundActionRuns(std::chrono::seconds(30)));
    EXPECT_EQ(gRuns.Get(), QStringList {u"Before@1+30"_s});

    // One action in the background: a list of its own made by the factory.
    Record(u"Alone"_s)->ExecuteAsync(2, 5);
    // The count includes "Before" from the first part, so 2 means that "Alone" has run. The test
    // keeps no reference to that action after the call, so the background run has to hold what it
    // needs.
    ASSERT_TRUE(gRuns.WaitFor(2));
    EXPECT_EQ(gRuns.Get().last(), u"Alone@2+5"_s);
}

// ---------------------------------------------------------------------------------------------
// Stored forms

TEST_F(ActionsTest, AnActionOfAnUnknownClassIsKeptAsStoredWhileTheRestLoadsAndRuns)
{
    const QString unknown
        = u"<Action Class=\"FutureThing\"><Title>Later</Title><Target a=\"1\"><Deep>x &amp; y</Deep></Target></Action>"_s;
    // The second way to name a class, by the element itself. Both spellings have to survive when
    // the class is unknown.
    const QString byName = u"<FutureKind><Value>3</Value></FutureKind>"_s;
    const QString stored = u"<ActionList><Action Class=\"TestRecord\"><Name>A</Name></Action>"_s + unknown + byName
        + u"<Action Class=\"TestRecord\"><Name>C</Name></Action></ActionList>"_s;
    const QString fileName = fInstance.root() + u"/config/Mixed.qva"_s;
    WriteConfigFile(u"Mixed.qva"_s, stored.toUtf8());

    Ref<TActionList> list = NewList();
    list->LoadFromFile(fileName);
    // Unknown actions count as entries and keep their places between the known ones, which is what
    // allows the list to be written back in the same order.
    ASSERT_EQ(list->GetActionCount(), 4);
    // Taken before the loads further down, which read the same unknown classes again and could add
    // warnings of their own.
    const QStringList warnings = LogTexts(lcWarning);
    EXPECT_TRUE(warnings.filter(u"FutureThing"_s).size() == 1) << warnings.join(u'\n').toStdString();
    EXPECT_TRUE(warnings.filter(u"FutureKind"_s).size() == 1) << warnings.join(u'\n').toStdString();

    list->Execute(0, 0);
    // An unknown action does nothing and does not count as a failure. If it did, the list would
    // switch to emergency mode and C would be missing.
    EXPECT_EQ(gRuns.Get(), (QStringList {u"A@0+0"_s, u"C@0+0"_s}));  // no emergency mode
    EXPECT_TRUE(LogTexts(lcError).isEmpty()) << LogTexts(lcError).join(u'\n').toStdString();

    // Written back unchanged, also after a trip through the JSON form and a copy.
    EXPECT_EQ(list->GetXML(false), Canonical(stored));
    Ref<TActionList> fromJSON = NewList();
    // Each of the three trips starts from the loaded list and is compared with the original
    // markup, so a loss shows up in the trip that caused it.
    fromJSON->Load(list->Save(0).get());
    EXPECT_EQ(fromJSON->GetXML(false), Canonical(stored));
    Ref<ISerializableList> copy = list->CloneList();
    EXPECT_EQ(copy->GetXML(false), Canonical(stored));
    list->SaveToFile(fileName);
    Ref<TActionList> reread = NewList();
    reread->LoadFromFile(fileName);
    EXPECT_EQ(reread->GetXML(false), Canonical(stored));
}

TEST_F(ActionsTest, StoredFormsOfActions)
{
    // Fields at their defaults are not written; an element may be named by its class.
    Ref<TActionList> list = NewList();
    list->Add(static_cast<IAction*>(Create<TRecordAction>(fInstance.get()).get()));
    Ref<TRecordAction> full = Record(u"N"_s);
    full->SetOptions(TActionOptions {aoUseVariables});
    full->SetPlaylist(2);
    full->SetRetryCount(1);
    list->Add(static_cast<IAction*>(full.get()));
    // The order of the written elements does not follow the setter calls: the options were set
    // before the playlist but come after it.
    EXPECT_EQ(list->GetXML(false),
              Canonical(u"<ActionList><Action Class=\"TestRecord\"/><Action Class=\"TestRecord\"><Name>N</Name>"
                        "<Playlist>2</Playlist><Options><Option Name=\"UseVariables\" Value=\"on\"/></Options>"
                        "<RetryCount>1</RetryCount></Action></ActionList>"_s));

    // The former per-input class names read as the program's input switch with the input and
    // state their name says.
    struct TCase {
        QString Element;
        EncoderTypes::TEncoderInput Input;
        bool NewState;
    };
    // Without attributes the input switch means the microphone, switched on. The last two cases
    // give a former name once as the element and once as the Class attribute;
    // "EncoderLineInputDisable" has to become input Line with the new state off.
    const TCase cases[] = {
        {u"<Action Class=\"EncoderSwitchInput\"/>"_s, EncoderTypes::eiMic, true},
        {u"<Action Class=\"EncoderSwitchInput\" Input=\"Line\" NewState=\"off\"/>"_s, EncoderTypes::eiLine, false},
        {u"<EncoderMicInputEnable/>"_s, EncoderTypes::eiMic, true},
        {u"<Action Class=\"EncoderLineInputDisable\"/>"_s, EncoderTypes::eiLine, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Element.toStdString());
        Ref<TActionList> read = NewList();
        read->LoadFromXML(
            CreateXMLDocFromXML(u"<ActionList>"_s + c.Element + u"</ActionList>"_s)->GetDocumentElement().get());
        ASSERT_EQ(read->GetActionCount(), 1);
        Ref<IEncoderSwitchInputAction> action = QueryRef<IEncoderSwitchInputAction>(read->GetItem(0));
        ASSERT_TRUE(action);
        EXPECT_EQ(action->GetInput(), c.Input);
        EXPECT_EQ(action->GetNewState(), c.NewState);
    }
    Ref<TActionList> byClass = NewList();
    byClass->LoadFromXML(CreateXMLDocFromXML(u"<ActionList><TestRecord><Name>X</Name></TestRecord></ActionList>"_s)
                             ->GetDocumentElement()
                             .get());
    ASSERT_EQ(byClass->GetActionCount(), 1);
    EXPECT_EQ(byClass->GetCaptions(), u"Record X"_s);
}

// ---------------------------------------------------------------------------------------------
// Variables and the target playlist

TEST_F(ActionsTest, VariablesAreExpandedOnTheStationClockMovedByBothOffsets)
{
    // The fixed time is 10:15:30, written as a day number plus a fraction of a day. The 30 seconds
    // keep it clear of a minute boundary, where rounding of the fraction could change the minutes
    // shown.
    TStationClockOverride clock([] { return TDateTime(46000.0 + (10 * 3600 + 15 * 60 + 30) / 86400.0); });
    Ref<TRecordAction> action = Record(u"V"_s);
    const QString text = u"at %T{hh:nn} 100%"_s;
    EXPECT_EQ(action->ExpandVariables(text, 0), text);  // no aoUseVariables, not forced
    action->SetTimeOffset(3600);
    EXPECT_EQ(action->ExpandVariables(text, 0), text);
    // Forcing expands the text even without the option. The action's own 3600 seconds move 10:15
    // to 11:15, and the single percent sign at the end stays as it is.
    EXPECT_EQ(action->ExpandVariables(text, 0, true), u"at 11:15 100%"_s);
    action->SetOptions(TActionOptions {aoUseVariables});
    // Both offsets add up: 3600 - 7200 = -3600 seconds, so 10:15 becomes 09:15. With the option
    // set, forcing is not needed.
    EXPECT_EQ(action->ExpandVariables(text, -7200), u"at 09:15 100%"_s);
}

// Playlist -1 stands for the caller's default; other values are taken as they are, so -3 is an
// error and not another way to say default. The result is then checked against the two playlists,
// 0 and 1, and the message names the number that was rejected.
TEST_F(ActionsTest, TheTargetPlaylistIsTheActionsOwnOrTheCallersDefault)
{
    Ref<TRecordAction> action = Record(u"P"_s);
    try {
        // Start-up alone leaves the instance without an engine, so this check has to come before
        // StartPlayout below.
        action->GetPlaybackControlIndex(0);
        ADD_FAILURE() << "no engine, yet a playlist";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Engine not found"_s);
    }
    // The program's playout, started as the studio starts it, with its two playlists.
    ASSERT_EQ(fInstance.run().StartPlayout()->GetPlaybackControlCount(), 2);
    struct TCase {
        int Playlist;
        int Default;
        int Index;  // -1: "Invalid playlist <Shown>"
        int Shown;
    };
    // For example, {-1, 2} falls back to the default 2, which is one past the last playlist, so
    // the message shows 2. {0, 1} stays with the action's own 0.
    const TCase cases[] = {
        {-1, 1, 1, 0}, {0, 1, 0, 0}, {-1, 2, -1, 2}, {5, 0, -1, 5}, {-3, 0, -1, -3}, {-1, -1, -1, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Playlist << " / " << c.Default);
        action->SetPlaylist(c.Playlist);
        if (c.Index >= 0) {
            EXPECT_EQ(action->GetPlaybackControlIndex(c.Default), c.Index);
            continue;
        }
        try {
            action->GetPlaybackControlIndex(c.Default);
            ADD_FAILURE() << "a playlist the engine does not have";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Invalid playlist %1"_s.arg(c.Shown));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Where lists are held and run

TEST_F(ActionsTest, AnItemsStartActionsAreARealListThatRunsAndStoresUnchanged)
{
    const QString stored = u"<PlaylistItem Class=\"Dummy\"><StartActions><Action Class=\"TestRecord\"><Name>S</Name>"
                           "</Action><Action Class=\"Elsewhere\"><X>1</X></Action></StartActions></PlaylistItem>"_s;
    Ref<IPlaylistItem> item = FactoryOf(fInstance.get())->CreatePlaylistItemFromXMLString(stored);
    ASSERT_TRUE(item);
    Ref<IActionList> start = item->GetStartActions();
    ASSERT_NE(dynamic_cast<TActionList*>(start.get()), nullptr);
    EXPECT_EQ(start->GetActionCount(), 2);
    EXPECT_EQ(item->GetStopActions()->GetActionCount(), 0);
    start->ExecuteAsync(0, 0);
    // The run is in the background, so the test waits for the entry. The action of the unknown
    // class "Elsewhere" leaves none.
    ASSERT_TRUE(gRuns.WaitFor(1));
    EXPECT_EQ(gRuns.Get(), QStringList {u"S@0+0"_s});

    Ref<ISXMLDocument> saved = CreateXMLDocFromXML(item->GetXML(false));
    Ref<ISXMLNode> actions = saved->GetDocumentElement()->SelectNode(u"StartActions"_s);
    ASSERT_TRUE(actions);
    EXPECT_EQ(actions->GetXML(false),
              CreateXMLDocFromXML(stored)->GetDocumentElement()->SelectNode(u"StartActions"_s)->GetXML(false));
    EXPECT_FALSE(saved->GetDocumentElement()->SelectNode(u"StopActions"_s)) << "an empty list is left out";

    // The JSON form the fallback list wrote (its elements as markup) reads as the same actions.
    const QString json = u"{\"Class\":\"Dummy\",\"StartActions\":{\"XML\":["
                         "\"<Action Class=\\\"TestRecord\\\"><Name>S</Name></Action>\","
                         "\"<Action Class=\\\"Elsewhere\\\"><X>1</X></Action>\"]}}"_s;
    // Here each action is a string of markup inside a JSON array. The item read from it has to
    // write the same StartActions element as the one read from XML.
    Ref<IPlaylistItem> fromJSON
        = FactoryOf(fInstance.get())
              ->CreatePlaylistItemFromPersistentObject(JSONToPersistentStorage(json)->AsObject().get());
    ASSERT_TRUE(fromJSON);
    Ref<ISXMLNode> readBack
        = CreateXMLDocFromXML(fromJSON->GetXML(false))->GetDocumentElement()->SelectNode(u"StartActions"_s);
    ASSERT_TRUE(readBack);
    EXPECT_EQ(readBack->GetXML(false), actions->GetXML(false));
}

// The files are written after the instance has started, so each list is read when it is run. Going
// on air, an empty playlist and the remote command each start one; "Empty" carries the playlist 1
// it was called with, the others 0.
TEST_F(ActionsTest, StandardListsAndRunActionListRunTheirFilesOnTheInstancesWorker)
{
    WriteConfigFile(u"OnAirActions.qva"_s,
                    "<ActionList><Action Class=\"TestRecord\"><Name>OnAir</Name></Action></ActionList>");
    WriteConfigFile(
        u"Named.qva"_s,
        "<ActionList><Action Class=\"Lost\"/><Action Class=\"TestRecord\"><Name>Named</Name></Action></ActionList>");
    WriteConfigFile(u"PlaylistEmptyActions.qva"_s,
                    "<ActionList><Action Class=\"TestRecord\"><Name>Empty</Name></Action></ActionList>");
    fInstance->SetOnAir(true);
    fInstance->RunStandardActionList(salShutdown);  // no file: nothing
    fInstance->RunStandardActionList(salPlaylistEmpty, 1);
    fInstance->GetRemoteController()->ExecuteCommand(u"RUNACTIONLIST Named.qva"_s);
    ASSERT_TRUE(gRuns.WaitFor(3));
    QStringList runs = gRuns.Get();
    // Sorted, so the comparison does not depend on the order in which the three lists ran.
    runs.sort();
    EXPECT_EQ(runs, (QStringList {u"Empty@1+0"_s, u"Named@0+0"_s, u"OnAir@0+0"_s}));

    // The loader and saver of the configuration pages.
    Ref<TActionList> onAir = LoadStandardActionList(fInstance.get(), salOnAir);
    EXPECT_EQ(onAir->GetCaptions(), u"Record OnAir"_s);
    // A file that does not exist gives an empty list, not a null one.
    EXPECT_EQ(LoadStandardActionList(fInstance.get(), salShutdown)->GetActionCount(), 0);
    onAir->Add(static_cast<IAction*>(Record(u"Second"_s).get()));
    SaveStandardActionList(fInstance.get(), onAir.get(), salOnAir);
    EXPECT_EQ(LoadStandardActionList(fInstance.get(), salOnAir)->GetCaptions(), u"Record OnAir, Record Second"_s);
}

TEST_F(ActionsTest, UserDefinedCommandsRunForTheirExactTextWhileActive)
{
    const QString fileName = fInstance.root() + u"/config/Commands.json"_s;
    WriteConfigFile(u"Commands.json"_s, kCommandsFile);
    // Loading a file and reaching the command list are done through the class, not through the
    // interface the instance returns.
    auto* controller = dynamic_cast<TActionCommandController*>(fInstance->GetActionCommandController());
    ASSERT_NE(controller, nullptr);
    controller->LoadFromFile(fileName);
    // The texts include the disabled command and the one without actions; whether a command may
    // run is decided later.
    EXPECT_EQ(controller->GetCommandTexts(), (QStringList {u"NEWS"_s, u"NEWS"_s, u"NEWS"_s, u"EMPTY"_s, u"DONE"_s}));

    IRemoteController* remote = fInstance->GetRemoteController();
    controller->GetCommands()->SetActive(true);
    // Neither this nor "NEWS NOW" matches: case counts, and so does the whole text. In " NEWS
    // ;DONE" the semicolon separates two commands and the blanks around each are dropped, so both
    // enabled NEWS entries and DONE run, three in all.
    remote->ExecuteCommand(u"news"_s);
    remote->ExecuteCommand(u"NEWS NOW"_s);
    remote->ExecuteCommand(u"EMPTY"_s);
    remote->ExecuteCommand(u" NEWS ;DONE"_s);
    ASSERT_TRUE(gRuns.WaitFor(3));
    // WaitFor returns at the third entry. Waiting for the background runs as well gives a wrong
    // fourth one the chance to appear in the comparison.
    ASSERT_TRUE(WaitForBackgroundActionRuns(std::chrono::seconds(20)));
    QStringList runs = gRuns.Get();
    runs.sort();
    EXPECT_EQ(runs, (QStringList {u"Done@0+0"_s, u"First@0+0"_s, u"Second@0+0"_s}));

    // Inactive (the playout stopped): nothing runs.
    controller->GetCommands()->SetActive(false);
    remote->ExecuteCommand(u"NEWS;DONE"_s);
    // Three entries are in the log already, so a fourth would mean that an inactive list had run
    // something.
    EXPECT_FALSE(gRuns.WaitFor(4, std::chrono::milliseconds(500)));

    // Saved in the form it was read: "off" for the disabled one, no "Actions" while empty.
    controller->GetCommands()->SaveToFile(fileName);
    Ref<ISXMLDocument> saved = CreateXMLDocFromFile(fileName);
    Ref<ISXMLNodeList> commands = saved->GetDocumentElement()->GetChildNodes();
    ASSERT_EQ(commands->GetCount(), 5);
    EXPECT_EQ(commands->GetItem(2)->GetChildNodeText(u"Enabled"_s, {}), u"off"_s);
    EXPECT_FALSE(commands->GetItem(0)->SelectNode(u"Enabled"_s));
    EXPECT_FALSE(commands->GetItem(3)->SelectNode(u"Actions"_s));
    // Entry 3 was read from an element called "Anything"; the name is not kept, and saving writes
    // the usual one.
    EXPECT_EQ(commands->GetItem(3)->GetNodeName(), u"TActionCommand"_s);
    EXPECT_FALSE(commands->GetItem(0)->HasAttribute(u"Class"_s));
}

// The instance reads "ActionCommands.json" when it starts. A station of its own: start-up's
// seams belong to the process, so it is not made beside the fixture's.
TEST(ActionCommandsAtStart, TheInstanceReadsActionCommandsJsonWhenItStarts)
{
    // Start-up reads the file before the test's actions are registered, so only the command texts
    // are compared here, not what the commands would run.
    TProgramInstance instance({{u"ActionCommands.json"_s, kCommandsFile}});
    ASSERT_TRUE(instance->GetActionCommandController());
    EXPECT_EQ(instance->GetActionCommandController()->GetCommandTexts(),
              (QStringList {u"NEWS"_s, u"NEWS"_s, u"NEWS"_s, u"EMPTY"_s, u"DONE"_s}));
}

// An empty marker writes no Actions element and has no parameters. Once filled, its markup is put
// into a cue data element and loaded again, and the list read back is run to show that the actions
// arrived complete and in order.
TEST_F(ActionsTest, TheActionsMarkerStoresItsListAndShowsItsCaptions)
{
    Ref<TActionsCueDataItem> marker = Create<TActionsCueDataItem>(fInstance.get(), 12.5);
    EXPECT_EQ(marker->GetDescription(), u"Action List"_s);
    EXPECT_EQ(marker->GetParameters(), QString());
    EXPECT_FALSE(CreateXMLDocFromXML(marker->GetXML(false))->GetDocumentElement()->SelectNode(u"Actions"_s));

    marker->GetActionList()->Add(static_cast<IAction*>(Record(u"One"_s).get()));
    marker->GetActionList()->Add(static_cast<IAction*>(Record(u"Two"_s).get()));
    EXPECT_EQ(marker->GetParameters(), u"Record One, Record Two"_s);

    Ref<ICueData> cueData = Create<TCueData>(fInstance.get());
    cueData->LoadFromXML(
        CreateXMLDocFromXML(u"<CueData>"_s + marker->GetXML(false) + u"</CueData>"_s)->GetDocumentElement().get());
    ASSERT_EQ(cueData->GetCount(), 1);
    Ref<IActionsCueDataItem> read = QueryRef<IActionsCueDataItem>(cueData->GetItem(0));
    ASSERT_TRUE(read);
    EXPECT_EQ(cueData->GetItem(0)->GetPosition(), 12.5);
    // Runs on this thread, so the log can be compared straight away without a wait.
    read->GetActions()->Execute(0, 0);
    EXPECT_EQ(gRuns.Get(), (QStringList {u"One@0+0"_s, u"Two@0+0"_s}));
}

}  // namespace
