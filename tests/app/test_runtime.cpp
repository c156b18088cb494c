// The instance's runtime state and its own commands: on air, PFL counters, users and tasks,
// time correction, runtime data, regions, network messages, and the commands ON AIR, OFF AIR,
// SYSTEMLOG, RUNACTIONLIST and FREEZETIMEOUT arriving through the remote controller as they do
// in the running program (on the shared "Default" dispatch thread).
#include "app/instance/instance.h"

#include "sql/core/sql_interface.h"
#include "app/factory/factory.h"
#include "app/factory/module_registry.h"
#include "app/remote/queue_wrappers.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "app/auth/user_store.h"
#include "classes/json/document_tree.h"
#include "classes/enums/enum_conv.h"
#include "classes/threads/message_queue.h"
#include "classes/xml/strings.h"
#include "../classes/test_instance.h"
#include "../test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Every message broadcast through the instance's observe adapter, in order of arrival.
class TRecorder {
public:
    // The handler is set before observing begins, so no broadcast can arrive while there is
    // nothing to store it.
    explicit TRecorder(TInstanceData* iInstance)
        : fInstance(iInstance), fQueue(iInstance, u"Recorder"_s, false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            std::lock_guard lock(fMutex);
            fMessages.push_back(iMessage);
        });
        fQueue.BeginObserve(fInstance->GetObserveAdapter());
    }
    // Needs the instance alive, which is why TearDown drops the recorder before it finalizes the
    // instance.
    ~TRecorder() { fQueue.EndObserve(fInstance->GetObserveAdapter()); }

    // What was broadcast before this call: a marker sent now comes back after all of it.
    std::vector<TMessageRec> Settle()
    {
        // The number makes each marker different, the first being "marker 1", so a wait cannot be
        // satisfied by the marker of an earlier call.
        const QString marker = u"marker %1"_s.arg(++fMarkers);
        fInstance->SendNetworkMessage(marker, nullptr);
        std::vector<TMessageRec> result;
        // A timeout marks the test as failed but does not stop it; whatever has arrived by then is
        // still returned.
        EXPECT_TRUE(WaitUntil([&] {
            // Locked anew for each poll, so the handler can add messages between two looks.
            std::lock_guard lock(fMutex);
            for (const TMessageRec& message : fMessages)
                if (message.MessageType == MSG_NETWORKMSG && message.Data.value(0).toString() == marker)
                    return true;
            return false;
        }));
        std::lock_guard lock(fMutex);
        // Markers are recognised by their prefix, so a test must not send a network message of its
        // own whose type starts with "marker ".
        for (const TMessageRec& message : fMessages)
            if (!(message.MessageType == MSG_NETWORKMSG && message.Data.value(0).toString().startsWith(u"marker "_s)))
                result.push_back(message);
        // Each call hands out only what came since the previous one. Copying and clearing happen
        // under the same lock, so a message arriving in between is not lost.
        fMessages.clear();
        return result;
    }
    // Settles and empties the recorder as well, so a test that also needs the data must call
    // Settle instead.
    std::vector<TMessageType> SettleTypes()
    {
        std::vector<TMessageType> types;
        for (const TMessageRec& message : Settle())
            types.push_back(message.MessageType);
        return types;
    }

private:
    // Not owned: the instance has to outlive the recorder, whose destructor still uses it.
    TInstanceData* fInstance;
    std::mutex fMutex;
    std::vector<TMessageRec> fMessages;
    int fMarkers = 0;
    TThreadMessageQueue fQueue;  // last: its thread stops before what its handler writes goes
};

// Records the parameters the instance sets and sends parameter updates as the engine would.
class TFakeLogicEngine final : public TInterfacedObject, public ILogicEngine {
public:
    void AddObserver(TMessageHandle iHandle) override { fObservers.Add(iHandle); }
    void RemoveObserver(TMessageHandle iHandle) override { fObservers.Remove(iHandle); }
    // The same number that Update gives as the sender, so updates carry the identity of this
    // engine.
    TObjectID GetObjectID() const override { return 4711; }
    void SetParameterValue(const QString& iID, const TParameterValue& iValue) override
    {
        // Values can come from the test's thread, through a direct SetOnAir, or from the thread
        // that handles commands, so the list is guarded.
        std::lock_guard lock(fMutex);
        // Stored as one text per call, for example "State/On Air=true", which lets a test compare
        // values and their order in one go.
        fValues.push_back(iID + u'=' + iValue.ToString());
    }
    // The instance declares its parameters with the engine it made itself, before this one
    // replaces it; nothing here asks for them.
    void DeclareParameter(const TParameterInfo&) override {}
    void DeclareParameterWithValue(const TParameterInfo&, const TParameterValue&) override {}
    void UpdateParameterValue(const QString&, const TParameterValue&) override {}
    std::vector<TParameterInfo> GetParameters() override { return {}; }
    bool TryGetParameterValue(const QString&, TParameterValue&) override { return false; }
    void Update(IMessageDispatcher* iDispatcher, const QString& iID, const TParameterValue& iValue)
    {
        // The update is posted to the observers, not delivered by a direct call, so the test must
        // wait for its effect.
        fObservers.Post(*iDispatcher,
                        CreateDataMessage(MSG_LOGICENGINE_UPDATEPARAMETER, TSetLogicParameterInfo{iID, iValue}, 4711));
    }
    QStringList Values()
    {
        std::lock_guard lock(fMutex);
        return fValues;
    }

private:
    TObserverList fObservers;
    std::mutex fMutex;
    QStringList fValues;
};

// An action list that records what it ran and can be held inside Execute, as a list that
// pauses between its actions would be.
struct TActionListProbe {
    // Guards the other fields, which the test and the thread running a list both use.
    std::mutex Mutex;
    // Signalled when a list starts, when it has finished and when the test lifts Hold; both sides
    // wait on it and recheck their own condition.
    std::condition_variable Changed;
    // File names without their folder, in the order in which the lists finished.
    QStringList Executed;
    // Name of the list now inside Execute, empty when there is none.
    QString Running;
    // Has to be set before the list is started. Whoever clears it must also notify Changed, or the
    // held list goes on sleeping.
    bool Hold = false;
    bool FailLoad = false;
};
// The lists are made by a factory class whose CreateInstance receives just the instance, so they
// find the fixture's probe through this pointer. It is valid from SetUp to the end of TearDown.
TActionListProbe* gProbe = nullptr;

class TFakeActionList final : public TInterfacedObject, public IActionList {
public:
    void LoadFromFile(const QString& iFileName) override
    {
        std::lock_guard lock(gProbe->Mutex);
        // The failure is chosen by the test and not by the file's contents, which are never read
        // here.
        if (gProbe->FailLoad)
            throw Exception(u"not an action list"_s);
        fFileName = iFileName;
    }
    QString GetCaptions() override { return {}; }
    int GetActionCount() override { return 0; }
    void ExecuteAsync(int, int) override { ADD_FAILURE() << "the instance runs its lists on its own worker"; }
    // Runs on the instance's worker. It announces the list as running, waits while Hold is set,
    // then records it as executed. Waiting releases the mutex, which is what lets the test see
    // Running and clear Hold. Without Hold the lock is kept from start to end, so Running is then
    // never visible to the test.
    void Execute(int, int) override
    {
        std::unique_lock lock(gProbe->Mutex);
        gProbe->Running = QFileInfo(fFileName).fileName();
        gProbe->Changed.notify_all();
        gProbe->Changed.wait(lock, [] { return !gProbe->Hold; });
        // Cleared and added to Executed under one lock, so a waiting test never finds the list in
        // neither place.
        gProbe->Running.clear();
        gProbe->Executed << QFileInfo(fFileName).fileName();
        gProbe->Changed.notify_all();
    }

private:
    QString fFileName;
};

// Offers the fake list to the instance's factory. Start registers it on request; without it the
// instance has no action list type, which ActionListProblemsAreReported relies on.
class TFakeActionListClass final : public TInterfacedObject, public IFactoryClass {
public:
    QString GetClassID() override { return u"ActionList"_s; }
    QString GetClassDescription() override { return GetClassID(); }
    QString GetClassTypeDescription() override { return {}; }
    QString GetClassCategory() override { return {}; }
    std::int32_t GetClassPriority() override { return 0; }
    QString GetClassColor() override { return {}; }
    bool SupportsClassID(const QString& iID) override { return iID == GetClassID(); }
    void InitializeClass(IInstanceData*) override {}
    // A new list for each request, so the file name loaded into one does not overwrite that of
    // another.
    Ref<IInterface> CreateInstance(IInstanceData*) override { return Ref<IInterface>(new TFakeActionList()); }
};

// Carries network messages to and from other instances.
class TSyncModule : public TModule, public virtual INetworkSyncModule {
    SENDALON_CLASS(TSyncModule, TModule)
public:
    static void DeclareClass(TClassDecl& c) { c.ID(u"NetworkSync"_s); }
    using TModule::TModule;
    // Goes nowhere: it notes the type, so a test can tell what the instance tried to send to
    // others.
    void BroadcastMessage(const QString& iType, IPersistentStorage* iData) override
    {
        std::lock_guard lock(fSentMutex);
        fSent << iType;
    }
    // Plays the part of another instance: observers of the module are told the type and the
    // sender, with the data attached as the extra object.
    void Receive(const QString& iType, const QString& iSender, IPersistentStorage* iData)
    {
        NotifyObservers(MSG_MESSAGE_RECEIVED, TVariantArray{iType, iSender}, Ref<IInterface>(iData));
    }
    QStringList Sent()
    {
        std::lock_guard lock(fSentMutex);
        return fSent;
    }

private:
    std::mutex fSentMutex;
    QStringList fSent;
};

// Gives each test its own root folder with a config folder in it. A test first writes the files
// the instance should find, then calls Start, acts, and waits for the effects through the
// recorder, the log or the probe. TearDown takes it apart in the opposite order.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(fRoot.isValid());
        ASSERT_TRUE(QDir(fRoot.path()).mkpath(u"config"_s));
        gProbe = &fProbe;
    }
    void TearDown() override
    {
        {
            // A test that stopped early may have left a list held inside Execute; it is let go
            // before the instance is finalized. The block ends the lock at once, because the list
            // needs the mutex to finish.
            std::lock_guard lock(fProbe.Mutex);
            fProbe.Hold = false;
            fProbe.Changed.notify_all();
        }
        fRecorder.reset();
        // Empty when the test failed before it reached Start.
        if (fInstance)
            fInstance->Finalize();
        fInstance.reset();
        // Comes after the instance has been finalized and released, since a list still running
        // would use the pointer.
        gProbe = nullptr;
    }

    // Writes config/<part>.ini, so "passwords" becomes config/passwords.ini, and replaces what an
    // earlier call put there.
    void WriteConfig(const QString& iPart, const QByteArray& iText)
    {
        QFile file(fRoot.path() + u"/config/"_s + iPart + u".ini"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(iText);
    }
    void WriteConfigFile(const QString& iName)
    {
        QFile file(fRoot.path() + u"/config/"_s + iName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The fake list never parses this; the file merely has to exist under the given name.
        file.write("<actions/>");
    }
    // Builds the instance in a fixed order: the fake engine and, if wanted, the list class are in
    // place before Initialize, and the recorder is attached after it. Messages sent during
    // initialization are therefore not recorded and do not count in the tests.
    TInstanceData& Start(bool iWithActionLists = false)
    {
        TInstanceSettings settings;
        settings.RootFolder = fRoot.path();
        fInstance = Ref<TInstanceData>(new TInstanceData(settings));
        fLogic = Ref<TFakeLogicEngine>(new TFakeLogicEngine());
        fInstance->SetLogicEngine(fLogic);
        if (iWithActionLists)
            fInstance->GetFactory()->RegisterClass(IID_IActionList, Ref<TFakeActionListClass>(new TFakeActionListClass()).get(), 0);
        fInstance->Initialize();
        fRecorder = std::make_unique<TRecorder>(fInstance.get());
        return *fInstance;
    }
    // Returns before the instance has necessarily acted, because commands reach it through its
    // queue. Follow it with Drain or a wait before checking the result.
    void Execute(const QString& iCommand) { fInstance->GetRemoteController()->ExecuteCommand(iCommand); }
    QStringList LogTexts(TLogCategory iCategory)
    {
        QStringList texts;
        // Read from the instance's real system log, so these texts are what the commands and
        // failures actually left there.
        Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(fInstance->GetSystemLog());
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            if (entry.LogLevel == iCategory)
                texts << entry.LogMessage;
        return texts;
    }
    // Waits until the instance has handled every command sent before: the commands of its
    // queue are handled in order.
    void Drain()
    {
        // A new number each time, so the text of an earlier drain cannot end this wait too soon.
        const QString text = u"drained %1"_s.arg(++fDrains);
        Execute(u"SYSTEMLOG "_s + text);
        // On failure this leaves Drain but not the calling test, which goes on with its checks.
        ASSERT_TRUE(WaitUntil([&] { return LogTexts(lcInfo).contains(text); }));
    }
    // The condition is evaluated with the probe's mutex held, so it reads the fields directly and
    // must not lock the mutex itself. Returns false if it is still unmet after ten seconds.
    bool WaitForProbe(const std::function<bool()>& iDone)
    {
        std::unique_lock lock(fProbe.Mutex);
        return fProbe.Changed.wait_for(lock, std::chrono::seconds(10), iDone);
    }

    // Declared first and so destroyed last, after everything that may use files in it. It stays
    // the same when a test calls TearDown and SetUp itself.
    QTemporaryDir fRoot;
    TActionListProbe fProbe;
    Ref<TInstanceData> fInstance;
    Ref<TFakeLogicEngine> fLogic;
    std::unique_ptr<TRecorder> fRecorder;
    // Collects messages over several calls of Settle, each of which empties the recorder.
    std::vector<TMessageRec> fReceived;
    int fDrains = 0;
};

// ---------------------------------------------------------------------------------------------
// Runtime state

TEST_F(RuntimeTest, OnAirNotifiesOncePerChangeWithItsSource)
{
    TInstanceData& instance = Start();
    instance.SetOnAir(true);
    instance.SetOnAir(true);
    instance.SetOnAirEx(false, u"Console"_s);
    instance.SetOnAirEx(false, u"Console"_s);
    const std::vector<TMessageRec> messages = fRecorder->Settle();
    // Four calls but two changes: the repeated true and the repeated false announce nothing.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].MessageType, MSG_INSTANCE_ONAIRCHANGE);
    // SetOnAir names no source, so the second value is empty; SetOnAirEx passes its source on, as
    // the next line shows.
    EXPECT_EQ(messages[0].Data, (TVariantArray{true, QString()}));
    EXPECT_EQ(messages[1].Data, (TVariantArray{false, u"Console"_s}));
    EXPECT_FALSE(instance.GetOnAir());
    // The engine is likewise told once per change and not once per call.
    EXPECT_EQ(fLogic->Values(), (QStringList{u"State/On Air=true"_s, u"State/On Air=false"_s}));
}

TEST_F(RuntimeTest, PFLCountersSwitchAtTheEdgesAndClampAtZero)
{
    struct TCounter {
        // Pointers to the methods let the same steps run for both counters, which must behave
        // alike but send their own messages.
        std::int32_t (TInstanceData::*Inc)();
        std::int32_t (TInstanceData::*Dec)();
        TMessageType On;
        TMessageType Off;
        QString Parameter;
    };
    const TCounter counters[] = {
        {&TInstanceData::IncPFLCount, &TInstanceData::DecPFLCount, MSG_INSTANCE_PFLON, MSG_INSTANCE_PFLOFF,
         u"State/PFL"_s},
        {&TInstanceData::IncExtPFLCount, &TInstanceData::DecExtPFLCount, MSG_INSTANCE_EXTPFLON,
         MSG_INSTANCE_EXTPFLOFF, u"State/ExtPFL"_s},
    };
    TInstanceData& instance = Start();
    for (const TCounter& c : counters) {
        SCOPED_TRACE(c.Parameter.toStdString());
        EXPECT_EQ((instance.*c.Inc)(), 1);
        EXPECT_EQ((instance.*c.Inc)(), 2);
        EXPECT_EQ((instance.*c.Dec)(), 1);
        // The count went 0, 1, 2, 1. Only the first step left zero, so there is one "on" and
        // nothing for the steps between 1 and 2.
        EXPECT_EQ(fRecorder->SettleTypes(), (std::vector<TMessageType>{c.On}));
        EXPECT_EQ((instance.*c.Dec)(), 0);
        // A stray decrement stays at 0 and is reported; the next increment still switches on.
        const int errorsBefore = int(LogTexts(lcError).size());
        EXPECT_EQ((instance.*c.Dec)(), 0);
        EXPECT_EQ(int(LogTexts(lcError).size()), errorsBefore + 1);
        EXPECT_EQ((instance.*c.Inc)(), 1);
        EXPECT_EQ((instance.*c.Dec)(), 0);
        // From 1 the count went 0, 0, 1, 0: off, nothing for the stray decrement, on, off. Had it
        // gone to -1, the next increment would have reached 0 and returned that instead of 1.
        EXPECT_EQ(fRecorder->SettleTypes(), (std::vector<TMessageType>{c.Off, c.On, c.Off}));
    }
    EXPECT_EQ(instance.GetPFLCount(), 0);
    EXPECT_EQ(instance.GetExtPFLCount(), 0);
    // The parameters follow the same edges as the messages, four values for each counter.
    EXPECT_EQ(fLogic->Values(),
              (QStringList{u"State/PFL=true"_s, u"State/PFL=false"_s, u"State/PFL=true"_s, u"State/PFL=false"_s,
                           u"State/ExtPFL=true"_s, u"State/ExtPFL=false"_s, u"State/ExtPFL=true"_s,
                           u"State/ExtPFL=false"_s}));
}

TEST_F(RuntimeTest, TimeCorrectionMovesTheStationClockAndIsAnnounced)
{
    const TDateTime base = 46000.25;  // a fixed local time, 06:00
    // Replaces the clock before the instance starts, so the times below are exact. The lambda
    // refers to base, which is declared earlier and so outlives it.
    TStationClockOverride clock([base] { return base; });
    WriteConfig(u"Sendalon"_s, "[Options]\nTimeOffset=-3600\n");
    TInstanceData& instance = Start();
    // The offset is configured in seconds while times count in days: -3600 seconds is -1/24 day,
    // which turns 06:00 into 05:00.
    EXPECT_NEAR(instance.FakeNow(), base - 1.0 / 24.0, 1e-9);
    IInstanceData& slice = instance;  // what every model object reads
    instance.SetTimeCorrection(0.5);
    // The new correction, in days, replaces the configured one instead of adding to it: 06:00 plus
    // half a day is 18:00, not 17:00.
    EXPECT_NEAR(slice.FakeNow(), base + 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(instance.GetTimeCorrection(), 0.5);
    EXPECT_EQ(fRecorder->SettleTypes(), (std::vector<TMessageType>{MSG_INSTANCE_TIMECORRECTION_CHANGE}));
}

TEST_F(RuntimeTest, LocalLoginLevelsAndFailures)
{
    struct TCase {
        QByteArray Passwords;
        QString User;
        QString Password;
        bool Accepted;
        TUserLevel Level;
        QString Name;
    };
    const TCase cases[] = {
        {"[LocalPasswords]\nAdmin=root\nManager=boss\n", {}, u"root"_s, true, ulAdmin, u"Administrator (local)"_s},
        {"[LocalPasswords]\nAdmin=root\nManager=boss\n", {}, u"boss"_s, true, ulManager, u"Manager (local)"_s},
        // One password for both levels gives the higher one.
        {"[LocalPasswords]\nAdmin=same\nManager=same\n", {}, u"same"_s, true, ulAdmin, u"Administrator (local)"_s},
        // Stored encoded, as the configuration dialog writes it.
        {"[LocalPasswords]\nManager=base64:Ym9zcw==\n", {}, u"boss"_s, true, ulManager, u"Manager (local)"_s},
        {"[LocalPasswords]\nAdmin=root\n", {}, u"Root"_s, false, ulNone, {}},
        {"[LocalPasswords]\nAdmin=root\n", {}, u"roo"_s, false, ulNone, {}},
        // An empty stored password never lets anyone in, not even with an empty password.
        {"[LocalPasswords]\nAdmin=\n", {}, {}, false, ulNone, {}},
        // A named user never uses the local passwords; the user store is off.
        {"[LocalPasswords]\nAdmin=root\n", u"admin"_s, u"root"_s, false, ulNone, {}},
    };
    // Every case needs its own password file and a newly started instance, so the loop goes
    // through the whole life cycle each time.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Passwords.toStdString() + " / " + c.User.toStdString() + ":" + c.Password.toStdString());
        WriteConfig(u"passwords"_s, c.Passwords);
        TInstanceData& instance = Start();
        if (c.Accepted) {
            EXPECT_NO_THROW(instance.UserLogin(c.User, c.Password));
        } else {
            try {
                instance.UserLogin(c.User, c.Password);
                ADD_FAILURE() << "login accepted";
            } catch (const EMessage& e) {
                // The refusals listed here share one text, whether the password was wrong, empty
                // or given with a user name.
                EXPECT_EQ(QString::fromUtf8(e.what()), u"Access denied."_s);
            }
        }
        EXPECT_EQ(instance.GetUserLevel(), c.Level);
        EXPECT_EQ(instance.GetUserName(), c.Name);
        // Has to happen before the TearDown below, which destroys the recorder.
        const std::vector<TMessageRec> messages = fRecorder->Settle();
        if (c.Accepted) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].MessageType, MSG_INSTANCE_USERLOGIN);
            EXPECT_EQ(messages[0].Data, (TVariantArray{int(c.Level), c.Name}));
        } else {
            // A refused login is not announced to the observers.
            EXPECT_TRUE(messages.empty());
        }
        // Done by hand to start over for the next case. SetUp follows so that the fixture is ready
        // again, also for the TearDown the framework runs after the last case.
        TearDown();
        SetUp();
    }
}

TEST_F(RuntimeTest, NamedUsersLogInThroughTheUserStore)
{
    WriteConfig(u"passwords"_s, "[General]\nDatabaseAuth=on\n[LocalPasswords]\nAdmin=root\n");
    TInstanceData& instance = Start();
    {
        Ref<ISQLConnection> db = instance.GetAuthDatabaseConnection();
        // Added ahead of 'Sendalon' so that the two get the scope numbers 1 and 2 that the rows
        // below refer to.
        db->ExecuteDirect(u"INSERT INTO auth_scopes (name) VALUES ('Other')"_s);
        db->ExecuteDirect(u"INSERT INTO auth_scopes (name) VALUES ('Sendalon')"_s);
        int id = 0;
        // The position gives the number: anna is 1, mark 2, otto 3, vera 4 and gina 5. The
        // password is the name followed by "-pw".
        for (const char* user : {"anna", "mark", "otto", "vera", "gina"}) {
            ++id;
            // The first arg fills both places marked %1, so user 1 gets the salt "salt1"; the
            // digest must be made with that same salt for the login to match.
            db->ExecuteDirect(u"INSERT INTO auth_users (id, name, pw_salt, pw_hash) VALUES (%1, '%2', 'salt%1', '%3')"_s
                                  .arg(id)
                                  .arg(QLatin1String(user), TSimpleAuthManager::PasswordDigest(
                                                                u"salt%1"_s.arg(id), QLatin1String(user) + u"-pw"_s)));
        }
        db->ExecuteDirect(u"INSERT INTO auth_user_scopes (user_id, scope_id, permissions) VALUES (1, 2, 'Admin')"_s);
        // Written in lower case on purpose: mark is still expected to become a manager.
        db->ExecuteDirect(u"INSERT INTO auth_user_scopes (user_id, scope_id, permissions) VALUES (2, 2, 'manager')"_s);
        db->ExecuteDirect(u"INSERT INTO auth_user_scopes (user_id, scope_id, permissions) VALUES (3, 1, 'Admin')"_s);
        // Vera has a row for the right scope but no permission in it and no group, so she is
        // refused.
        db->ExecuteDirect(u"INSERT INTO auth_user_scopes (user_id, scope_id, permissions) VALUES (4, 2, '')"_s);
        // Gina's own row gives nothing; her group makes her a manager.
        db->ExecuteDirect(u"INSERT INTO auth_user_scopes (user_id, scope_id, permissions) VALUES (5, 2, '')"_s);
        db->ExecuteDirect(u"INSERT INTO auth_groups (id, name) VALUES (1, 'Presenters')"_s);
        db->ExecuteDirect(u"INSERT INTO auth_group_scopes (group_id, scope_id, permissions) VALUES (1, 2, 'Manager')"_s);
        db->ExecuteDirect(u"INSERT INTO auth_group_members (group_id, user_id) VALUES (1, 5)"_s);
    }
    struct TCase {
        QString User;
        QString Password;
        TUserLevel Level;  // ulNone: refused
    };
    const TCase cases[] = {
        {u"anna"_s, u"anna-pw"_s, ulAdmin},  {u"mark"_s, u"mark-pw"_s, ulManager}, {u"gina"_s, u"gina-pw"_s, ulManager},
        {u"anna"_s, u"mark-pw"_s, ulNone},   {u"otto"_s, u"otto-pw"_s, ulNone},    // access to another scope only
        {u"vera"_s, u"vera-pw"_s, ulNone},   {u"nobody"_s, u"x"_s, ulNone},        {u"anna"_s, u"root"_s, ulNone},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.User.toStdString() + ":" + c.Password.toStdString());
        // A refused login leaves the previous user in place, so without this the check for ulNone
        // would see the user of the case before.
        instance.UserLogout();
        if (c.Level == ulNone) {
            EXPECT_THROW(instance.UserLogin(c.User, c.Password), EMessage);
            EXPECT_EQ(instance.GetUserLevel(), ulNone);
        } else {
            instance.UserLogin(c.User, c.Password);
            EXPECT_EQ(instance.GetUserLevel(), c.Level);
            EXPECT_EQ(instance.GetUserName(), c.User);
        }
    }
    // The local passwords still serve a login without a name.
    instance.UserLogin({}, u"root"_s);
    EXPECT_EQ(instance.GetUserLevel(), ulAdmin);
}

TEST_F(RuntimeTest, FailedLoginKeepsTheUserAndLogoutAnnouncesNobody)
{
    WriteConfig(u"passwords"_s, "[LocalPasswords]\nManager=boss\n");
    TInstanceData& instance = Start();
    instance.UserLogin({}, u"boss"_s);
    EXPECT_THROW(instance.UserLogin({}, u"wrong"_s), EMessage);
    // The failed attempt neither logs the manager out nor lowers the level.
    EXPECT_EQ(instance.GetUserLevel(), ulManager);
    instance.UserLogout();
    EXPECT_EQ(instance.GetUserLevel(), ulNone);
    EXPECT_EQ(instance.GetUserName(), QString());
    const std::vector<TMessageRec> messages = fRecorder->Settle();
    // One message for the login and one for the logout; the failed attempt in between adds none.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].Data, (TVariantArray{int(ulNone), QString()}));
}

TEST_F(RuntimeTest, UserCanPerformTaskByLevel)
{
    WriteConfig(u"passwords"_s,
                "[LocalPasswords]\nAdmin=root\nManager=boss\n"
                "[UserTaskLevels]\nConfig=Manager\nShutdown=Admin\nMixdown=Disabled\nPadding=Anyone\n"
                "SkinEditor=manager\nSaveToTag=Nonsense\n");
    struct TRow {
        TUserTask Task;
        bool Nobody, Manager, Admin;
    };
    // The columns are the expected answers with nobody, the manager and the administrator logged
    // in. Config=Manager gives false, true, true, while Disabled shuts out even the administrator.
    const TRow rows[] = {
        {utConfig, false, true, true},
        {utShutdown, false, false, true},
        {utMixdown, false, false, false},
        {utPadding, true, true, true},
        {utSkinEditor, true, true, true},  // keys compare case-sensitively: unrecognised = anyone
        {utSaveToTag, true, true, true},
        {utItemProperties, true, true, true},  // not configured
    };
    TInstanceData& instance = Start();
    for (const TRow& row : rows) {
        SCOPED_TRACE(TEnum<TUserTask>::ToKey(row.Task).toStdString());
        instance.UserLogout();
        EXPECT_EQ(instance.UserCanPerformTask(row.Task), row.Nobody);
        instance.UserLogin({}, u"boss"_s);
        EXPECT_EQ(instance.UserCanPerformTask(row.Task), row.Manager);
        // No logout is needed in between: a successful login replaces the manager.
        instance.UserLogin({}, u"root"_s);
        EXPECT_EQ(instance.UserCanPerformTask(row.Task), row.Admin);
    }
}

TEST_F(RuntimeTest, NameDescriptionAndRuntimeDataAnnounceOnlyChanges)
{
    WriteConfig(u"runtimedata"_s, "[Init]\nShow=Morning\n");
    TInstanceData& instance = Start();
    // The [Init] section supplies values that are there from the start.
    EXPECT_EQ(instance.GetRuntimeData(u"Show"_s), u"Morning"_s);
    instance.SetRuntimeData(u"Show"_s, u"Morning"_s);
    instance.SetRuntimeData(u"Show"_s, u"Drive"_s);
    instance.SetRuntimeData(u"Host"_s, u"Ann"_s);
    // Giving an empty value to a key that does not exist counts as no change.
    instance.SetRuntimeData(u"Missing"_s, {});
    instance.SetName(instance.GetName());
    instance.SetName(u"Studio B"_s);
    instance.SetDescription(u"Backup"_s);
    instance.SetDescription(u"Backup"_s);
    const std::vector<TMessageRec> messages = fRecorder->Settle();
    // Eight calls, four messages: the same Show, the empty Missing, the instance's own name and
    // the second Backup stay silent. Drive, Ann, Studio B and the first Backup remain.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].MessageType, MSG_RUNTIMEDATA_CHANGE);
    EXPECT_EQ(messages[0].Data, (TVariantArray{u"Show"_s, u"Drive"_s}));
    EXPECT_EQ(messages[1].Data, (TVariantArray{u"Host"_s, u"Ann"_s}));
    EXPECT_EQ(messages[2].MessageType, MSG_INSTANCE_CHANGE);
    EXPECT_EQ(messages[3].MessageType, MSG_INSTANCE_CHANGE);
    EXPECT_EQ(instance.GetRuntimeData()->GetValue(u"Host"_s), u"Ann"_s);
    EXPECT_EQ(instance.GetName(), u"Studio B"_s);
}

TEST_F(RuntimeTest, RegionNamesFillGapsWithNumbers)
{
    WriteConfig(u"Sendalon"_s, "[Regions]\nActiveCount=2\nItem1=North\nItem4=South\n");
    TInstanceData& instance = Start();
    // ActiveCount limits the list to the first two, and the missing Item2 is given its number as a
    // name.
    EXPECT_EQ(instance.GetEffectiveRegionNames(false)->Join(u","_s), u"North,Region 2"_s);
    // The defined names ignore ActiveCount and reach up to the highest configured item, here 4,
    // with 2 and 3 filled in.
    EXPECT_EQ(instance.GetDefinedRegionNames()->Join(u","_s), u"North,Region 2,Region 3,South"_s);
    // With true the list has its full length, whatever the active count is.
    EXPECT_EQ(instance.GetEffectiveRegionNames(true)->GetCount(), 255);
}

TEST_F(RuntimeTest, NoRegionNamesGiveNoDefinedRegions)
{
    TInstanceData& instance = Start();
    // Gaps are filled only up to a configured item, so with none configured there is nothing to
    // number.
    EXPECT_EQ(instance.GetDefinedRegionNames()->GetCount(), 0);
    EXPECT_EQ(instance.GetEffectiveRegionNames(false)->GetCount(), 0);
}

TEST_F(RuntimeTest, TempFilenamesAreUniqueInTheTempFolder)
{
    // Points the temporary folder into the test's own root, which gives the pattern below a known
    // path to match.
    WriteConfig(u"Sendalon"_s, "[Options]\nTempDir=" + fRoot.path().toUtf8() + "/tmp\n");
    TInstanceData& instance = Start();
    const QString first = instance.GetTempFilename(u".wav"_s);
    // The path is escaped because it may contain characters with a meaning in a pattern. The name
    // itself must hold 36 upper-case hexadecimal digits and hyphens in braces, then the requested
    // ending.
    const QRegularExpression form(u"^"_s + QRegularExpression::escape(fRoot.path()) +
                                  u"/tmp/Sendalon-\\{[0-9A-F-]{36}\\}\\.wav$"_s);
    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(first, instance.GetTempFilename(u".wav"_s));
}

TEST_F(RuntimeTest, NetworkMessagesReachObserversAsLocal)
{
    TInstanceData& instance = Start();
    Ref<IPersistentObject> data = CreatePersistentObject();
    instance.SendNetworkMessage(u"Chat"_s, data.get());
    const std::vector<TMessageRec> messages = fRecorder->Settle();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].MessageType, MSG_NETWORKMSG);
    // The empty second value is the sender, which marks the message as coming from this instance.
    EXPECT_EQ(messages[0].Data, (TVariantArray{u"Chat"_s, QString()}));
    // Compares addresses: observers get the very object that was sent, not a copy.
    EXPECT_EQ(messages[0].ExtData.get(), static_cast<IInterface*>(data.get()));
}

TEST_F(RuntimeTest, NetworkMessagesGoOutAndComeInThroughTheSyncModule)
{
    // Leaves the test module as the only registered one when the instance starts. Clearing again
    // after Start keeps it from reaching later tests.
    ClearModuleClasses();
    RegisterModule(&TSyncModule::ClassInfo());
    TInstanceData& instance = Start();
    ClearModuleClasses();
    // The cast gives null if the instance holds no sync module or one of another type, which the
    // next line turns into a failure.
    Ref<TSyncModule> sync(dynamic_cast<TSyncModule*>(instance.GetNetworkSyncModule()));
    ASSERT_TRUE(sync);
    Ref<IPersistentObject> data = CreatePersistentObject();
    instance.SendNetworkMessage(u"Chat"_s, data.get());
    sync->Receive(u"Chat"_s, u"Studio B"_s, data.get());
    // The relay runs on the instance's queue: wait for it before settling.
    ASSERT_TRUE(WaitUntil([&] {
        Drain();
        for (const TMessageRec& message : fRecorder->Settle())
            fReceived.push_back(message);
        // Two are expected, the message sent here and the one received. The check for exactly two
        // after the wait catches a surplus one.
        return fReceived.size() >= 2;
    }));
    ASSERT_EQ(fReceived.size(), 2u);
    EXPECT_EQ(fReceived[0].Data, (TVariantArray{u"Chat"_s, QString()}));
    EXPECT_EQ(fReceived[1].MessageType, MSG_NETWORKMSG);
    EXPECT_EQ(fReceived[1].Data, (TVariantArray{u"Chat"_s, u"Studio B"_s}));
    EXPECT_EQ(fReceived[1].ExtData.get(), static_cast<IInterface*>(data.get()));
    // The recorder's markers travel the same way; the received message is not sent back.
    EXPECT_EQ(sync->Sent().filter(u"Chat"_s), (QStringList{u"Chat"_s}));
}

// ---------------------------------------------------------------------------------------------
// Commands, as they arrive from the remote controller

TEST_F(RuntimeTest, OnAirCommandsChangeStateAndNotifyOnce)
{
    TInstanceData& instance = Start();
    struct TStep {
        QString Command;
        bool OnAir;
        int Messages;
    };
    // The number is how many messages the step may cause: 1 if it changes the state, otherwise 0.
    // The last two steps use the toggle, which goes on from false to true and back.
    const TStep steps[] = {
        {u"ON AIR"_s, true, 1},       {u"ON AIR"_s, true, 0},      {u"on air"_s, true, 0},
        {u"ON AIR "_s, true, 0},      {u"OFF AIR"_s, false, 1},    {u"OFF AIR"_s, false, 0},
        {u"ON/OFF AIR"_s, true, 1},   {u"ON/OFF AIR"_s, false, 1},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Command.toStdString());
        Execute(step.Command);
        // Makes sure the command has been handled before the state is read. The SYSTEMLOG command
        // it uses adds no message to the recorder, so the counts stay right.
        Drain();
        EXPECT_EQ(instance.GetOnAir(), step.OnAir);
        const std::vector<TMessageType> types = fRecorder->SettleTypes();
        EXPECT_EQ(int(types.size()), step.Messages);
        for (TMessageType type : types)
            EXPECT_EQ(type, MSG_INSTANCE_ONAIRCHANGE);
    }
}

TEST_F(RuntimeTest, SystemLogAndFreezeTimeoutCommands)
{
    TInstanceData& instance = Start();
    // The two spaces are deliberate: the logged text is expected without the extra one.
    Execute(u"SYSTEMLOG  Hello studio"_s);
    Execute(u"SYSTEMLOG"_s);
    Execute(u"systemlog lower"_s);
    Execute(u"FREEZETIMEOUT 45"_s);
    Execute(u"FREEZETIMEOUT 0"_s);
    // Beyond the integer range: it has to leave the timeout at 0 and produce a single warning that
    // shows the number.
    Execute(u"FREEZETIMEOUT 99999999999"_s);
    Execute(u"FREEZETIMEOUT soon"_s);
    Drain();
    const QStringList info = LogTexts(lcInfo);
    EXPECT_TRUE(info.contains(u"Hello studio"_s));
    EXPECT_FALSE(info.contains(u"lower"_s));
    // Exactly two entries, for 45 and 0, so neither the oversized number nor the word was taken as
    // a value.
    EXPECT_EQ(info.filter(u"FreezeTimeout set to"_s), (QStringList{u"FreezeTimeout set to 45"_s, u"FreezeTimeout set to 0"_s}));
    EXPECT_EQ(instance.GetFreezeTimeout(), 0);
    EXPECT_EQ(LogTexts(lcWarning).filter(u"99999999999"_s).size(), 1);
}

TEST_F(RuntimeTest, RunActionListDoesNotHoldTheDefaultThread)
{
    WriteConfigFile(u"Jingles.qva"_s);
    TInstanceData& instance = Start(true);
    {
        std::lock_guard lock(fProbe.Mutex);
        // Set before the command goes out, otherwise the list could be finished before the test
        // gets to hold it.
        fProbe.Hold = true;
    }
    Execute(u"RUNACTIONLIST Jingles.qva"_s);
    // From here on the list is certainly inside Execute, so what follows really happens while it
    // runs.
    ASSERT_TRUE(WaitForProbe([&] { return fProbe.Running == u"Jingles.qva"_s; }));
    // The list is still running; the instance and every other object of the shared thread go on.
    Execute(u"ON AIR"_s);
    // If the list ran on the thread that handles commands, this one would stay queued behind it
    // and the wait would time out.
    ASSERT_TRUE(WaitUntil([&] { return instance.GetOnAir(); }));
    {
        std::lock_guard lock(fProbe.Mutex);
        // Checked after the switch to on air, which proves that the list had not ended in the
        // meantime.
        EXPECT_EQ(fProbe.Running, u"Jingles.qva"_s);
        fProbe.Hold = false;
        fProbe.Changed.notify_all();
    }
    ASSERT_TRUE(WaitForProbe([&] { return fProbe.Executed.contains(u"Jingles.qva"_s); }));
}

TEST_F(RuntimeTest, ActionListsRunInOrderAndStandardListsFollowTheState)
{
    WriteConfigFile(u"First.qva"_s);
    WriteConfigFile(u"OnAirActions.qva"_s);
    WriteConfigFile(u"PFLOffActions.qva"_s);
    TInstanceData& instance = Start(true);
    // A full path is accepted here, while the other tests give a bare name that is looked up in
    // the config folder.
    Execute(u"RUNACTIONLIST "_s + fRoot.path() + u"/config/First.qva"_s);
    // The changes below are made directly from the test's thread and do not pass through the
    // command queue. Without this wait they could overtake the command, and OnAirActions.qva might
    // run ahead of First.qva.
    Drain();
    instance.SetOnAir(true);
    // No change of state, so the standard list must not run a second time.
    instance.SetOnAir(true);
    instance.SetOnAir(false);  // no OffAirActions.qva: nothing to run
    instance.IncPFLCount();    // no PFLOnActions.qva
    instance.DecPFLCount();
    ASSERT_TRUE(WaitForProbe([&] { return fProbe.Executed.size() >= 3; }));
    Drain();
    std::lock_guard lock(fProbe.Mutex);
    // The whole list is compared, so an extra run or another order fails as well.
    EXPECT_EQ(fProbe.Executed, (QStringList{u"First.qva"_s, u"OnAirActions.qva"_s, u"PFLOffActions.qva"_s}));
}

TEST_F(RuntimeTest, ActionListProblemsAreReported)
{
    WriteConfigFile(u"Broken.qva"_s);
    {
        // Started without the list class, so even a file that exists cannot be loaded.
        TInstanceData& instance = Start(false);
        (void)instance;
        Execute(u"RUNACTIONLIST Broken.qva"_s);
        ASSERT_TRUE(WaitUntil([&] { return !LogTexts(lcError).filter(u"no action list type"_s).isEmpty(); }));
    }
    // A second instance is needed, as the class can be registered only while one is being started.
    TearDown();
    SetUp();
    WriteConfigFile(u"Broken.qva"_s);
    Start(true);
    {
        std::lock_guard lock(fProbe.Mutex);
        // Affects Broken.qva alone: Missing.qva is reported as not found and never gets as far as
        // loading.
        fProbe.FailLoad = true;
    }
    Execute(u"RUNACTIONLIST Missing.qva"_s);
    Execute(u"RUNACTIONLIST Broken.qva"_s);
    ASSERT_TRUE(WaitUntil([&] { return LogTexts(lcError).size() >= 2; }));
    const QStringList errors = LogTexts(lcError);
    EXPECT_EQ(errors.filter(u"Missing.qva not found"_s).size(), 1) << errors.join(u'\n').toStdString();
    // Both filters must match the same entry, so the text of the exception has to be part of the
    // logged error.
    EXPECT_EQ(errors.filter(u"Error loading "_s).filter(u"not an action list"_s).size(), 1)
        << errors.join(u'\n').toStdString();
    std::lock_guard lock(fProbe.Mutex);
    // A list that could not be found or loaded must not be run.
    EXPECT_TRUE(fProbe.Executed.isEmpty());
}

TEST_F(RuntimeTest, LogicEngineUpdatesSwitchOnAirAndExecuteCommands)
{
    TInstanceData& instance = Start();
    fLogic->Update(instance.GetMessageDispatcher(), u"State/On Air"_s, true);
    // Repeats the value already set, so it must cause neither a message nor a new parameter value.
    fLogic->Update(instance.GetMessageDispatcher(), u"State/On Air"_s, true);
    // The value of this parameter is carried out as a command.
    fLogic->Update(instance.GetMessageDispatcher(), u"Execute"_s, u"SYSTEMLOG from logic"_s);
    fLogic->Update(instance.GetMessageDispatcher(), u"Other"_s, u"ignored"_s);
    // The updates are handled in order, so once this text is logged both on-air updates before it
    // have been dealt with.
    ASSERT_TRUE(WaitUntil([&] { return LogTexts(lcInfo).contains(u"from logic"_s); }));
    EXPECT_TRUE(instance.GetOnAir());
    // The engine's echo of the instance's own update changes nothing and is not sent back.
    EXPECT_EQ(fLogic->Values(), (QStringList{u"State/On Air=true"_s}));
    EXPECT_EQ(fRecorder->SettleTypes(), (std::vector<TMessageType>{MSG_INSTANCE_ONAIRCHANGE}));
}

}  // namespace
