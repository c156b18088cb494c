// The instance: settings read with their clamps, modules created in registration order and
// finalised in reverse, and the start-up and shutdown broadcasts.
#include "app/instance/instance.h"
#include "classes/model/logic_engine_intf.h"

#include "app/factory/module_registry.h"
#include "app/remote/queue_wrappers.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "classes/threads/message_queue.h"
#include "classes/xml/strings.h"
#include "classes/threads/simple_thread.h"
#include "../classes/test_instance.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Guards gTrace. Modules add to it through Trace, and tests take a copy through TraceNow.
std::mutex gTraceMutex;
std::vector<std::string> gTrace;

void Trace(const std::string& iEvent)
{
    std::lock_guard lock(gTraceMutex);
    gTrace.push_back(iEvent);
}

// The name is a template argument, so each traced module is a type of its own with its own class
// information. It has to be an array with static storage, such as kFirst, because a string literal
// can't be a template argument of this type.
template <const char* Name>
class TTraceModule : public TModule {
public:
    explicit TTraceModule(IInstanceData* iInstance) : TModule(iInstance)
    {
        // What the instance had already created when it made the module.
        auto* instance = dynamic_cast<TInstanceData*>(iInstance);
        // Checked in the constructor because a module may use these services from its first
        // moment. If one is missing, the text of the create event changes, and the comparison of
        // the whole trace fails with the cause in it.
        const bool servicesReady = instance && instance->GetConfig() && instance->GetMessageDispatcher() &&
                                   instance->GetFactory() && instance->GetRemoteController() &&
                                   instance->GetObserveAdapter() && instance->GetModules();
        Trace(std::string("create ") + Name + (servicesReady ? "" : " (services missing)"));
    }
    void InitializeClasses(IFactory* iFactory) override
    {
        Trace(std::string("classes ") + Name);
        // The base call stays, as this step is where TModule registers the classes a module
        // declares; the trace only notes when it happens.
        TModule::InitializeClasses(iFactory);
    }
    void Initialize() override { Trace(std::string("init ") + Name); }
    void Finalize() override
    {
        Trace(std::string("finalize ") + Name);
        TModule::Finalize();
    }
};

constexpr char kFirst[] = "First";
constexpr char kSecond[] = "Second";

class TFirstModule : public TTraceModule<kFirst> {
    SENDALON_CLASS(TFirstModule, TModule)
public:
    static void DeclareClass(TClassDecl& c) { c.ID(u"First"_s); }
    using TTraceModule::TTraceModule;
};

class TSecondModule : public TTraceModule<kSecond> {
    SENDALON_CLASS(TSecondModule, TModule)
public:
    static void DeclareClass(TClassDecl& c) { c.ID(u"Second"_s); }
    using TTraceModule::TTraceModule;
};

// Stands for a module that can't start. It throws from Initialize, after it has been created and
// its classes step has run.
class TFailingModule : public TModule {
    SENDALON_CLASS(TFailingModule, TModule)
public:
    static void DeclareClass(TClassDecl& c) { c.ID(u"Failing"_s); }
    using TModule::TModule;
    void Initialize() override { throw Exception(u"module refused"_s); }
};

class InstanceTest : public ::testing::Test {
protected:
    // The list of module classes and the trace are shared by the whole process, so both are
    // emptied before each test. Otherwise modules registered by an earlier test would be created
    // here too.
    void SetUp() override
    {
        ASSERT_TRUE(fRoot.isValid());
        ASSERT_TRUE(QDir(fRoot.path()).mkpath(u"config"_s));
        ClearModuleClasses();
        std::lock_guard lock(gTraceMutex);
        gTrace.clear();
    }
    void TearDown() override { ClearModuleClasses(); }

    // Has to run before Make, because the tests read the settings straight after construction,
    // without Initialize. Opening with WriteOnly truncates the file, so a second call replaces the
    // earlier text.
    void WriteMain(const QByteArray& iText)
    {
        QFile file(fRoot.path() + u"/config/Sendalon.ini"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(iText);
    }
    // Builds the instance on the temporary root but does not initialise it. Each test calls
    // Initialize itself if it needs modules, and Finalize at its end.
    Ref<TInstanceData> Make()
    {
        TInstanceSettings settings;
        settings.RootFolder = fRoot.path();
        return Ref<TInstanceData>(new TInstanceData(settings));
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    static std::vector<std::string> TraceNow()
    {
        std::lock_guard lock(gTraceMutex);
        return gTrace;
    }

    QTemporaryDir fRoot;
};

TEST_F(InstanceTest, DefaultsWithoutConfiguration)
{
    Ref<TInstanceData> instance = Make();
    EXPECT_TRUE(instance->GetRootFolder().endsWith(u'/'));
    EXPECT_EQ(instance->GetConfigFolder(), instance->GetRootFolder() + u"config"_s);
    const TPlayoutConfig playout = instance->GetPlayoutConfig();
    EXPECT_EQ(playout.PlaybackControlCount, 1);
    EXPECT_EQ(playout.PlayerCount[0], 2);
    EXPECT_EQ(playout.CartPlayerCount, 3);
    EXPECT_EQ(instance->GetSystemSampleRate(), 48000);
    EXPECT_DOUBLE_EQ(instance->GetDefaultFadeDuration(), 2.0);
    EXPECT_DOUBLE_EQ(instance->GetEndMonDuration(), 10.0);
    EXPECT_TRUE(instance->HasOption(goStartOnAir));
    EXPECT_TRUE(instance->HasOption(goControlPanelAutoSave));
    EXPECT_FALSE(instance->HasOption(goDebugMode));
    EXPECT_TRUE(instance->GetFileImportOptions().Contains(fioImportTags));
    EXPECT_FALSE(instance->GetFileImportOptions().Contains(fioImportArtwork));
    EXPECT_FALSE(instance->GetOnAir());
    // With no mapping configured, each region maps to itself. The loop uses ASSERT_EQ so that a
    // wrong table stops at the first bad entry and does not report up to 256 failures.
    const TRegionMappingArray mapping = instance->GetRegionMapping();
    for (int n = 0; n < 256; ++n)
        ASSERT_EQ(mapping[n], n);
    EXPECT_EQ(instance->GetAllRegionConfig()[0].Code, u"COMMON"_s);
    instance->Finalize();
}

TEST_F(InstanceTest, SettingsAreReadAndClamped)
{
    // Most values lie outside their range on purpose. PlaylistCount 40 becomes 32, PlayerCount 0
    // becomes 1 and 9 becomes 8, while 5 is kept. The cart wall multiplies its two sides, 40 by 2,
    // and the 80 is cut to 64. ActiveCount 300 becomes 255.
    WriteMain("[General]\nPlaylistCount=40\nInstanceName=Studio A\n"
              "[Playlist0]\nPlayerCount=0\n[Playlist1]\nPlayerCount=9\n[Playlist2]\nPlayerCount=5\n"
              "[Cartwall]\nPlayerCountX=40\nPlayerCountY=2\n"
              "[Options]\nEndMonDuration=1500\nFadeOutDuration=2500\nTimeOffset=-3600\nStartOnAir=off\nDebugMode=on\n"
              "ExtraFileExtensions=  .XYZ    abc \n"
              "[Regions]\nActiveCount=300\nMapping=2,3\nCode1=N\nItem1=North\n"
              "[RoutableItemTypes]\nMusic=on\n");
    Ref<TInstanceData> instance = Make();
    const TPlayoutConfig playout = instance->GetPlayoutConfig();
    EXPECT_EQ(playout.PlaybackControlCount, 32);
    EXPECT_EQ(playout.PlayerCount[0], 1);
    EXPECT_EQ(playout.PlayerCount[1], 8);
    EXPECT_EQ(playout.PlayerCount[2], 5);
    EXPECT_EQ(playout.CartPlayerCount, 64);
    // 1500 comes back as one whole second, not 1.5, whereas the fade of 2500 on the next line
    // keeps its fraction as 2.5.
    EXPECT_DOUBLE_EQ(instance->GetEndMonDuration(), 1.0);
    EXPECT_DOUBLE_EQ(instance->GetDefaultFadeDuration(), 2.5);
    // The setting is in seconds and the result in days: -3600 / 86400 is -1/24.
    EXPECT_DOUBLE_EQ(instance->GetTimeCorrection(), -1.0 / 24.0);
    EXPECT_FALSE(instance->HasOption(goStartOnAir));
    EXPECT_TRUE(instance->HasOption(goDebugMode));
    EXPECT_EQ(instance->GetName(), u"Studio A"_s);
    EXPECT_TRUE(instance->GetRoutableItemTypes().Contains(pitMusic));
    EXPECT_EQ(instance->GetActiveRegionCount(), 255);
    const TRegionMappingArray mapping = instance->GetRegionMapping();
    // The configured list starts at region 1, so "2,3" fills entries 1 and 2. Entry 0 stays 0, and
    // entry 3, past the end of the list, is 0 and not 3 as it would be without a mapping.
    EXPECT_EQ(mapping[0], 0);
    EXPECT_EQ(mapping[1], 2);
    EXPECT_EQ(mapping[2], 3);
    EXPECT_EQ(mapping[3], 0);
    EXPECT_EQ(instance->GetRegionConfig()[1].Name, u"North"_s);
    EXPECT_EQ(instance->GetAllRegionConfig()[1].Code, u"N"_s);
    // The extensions were given with a leading dot, in mixed case and with extra spaces. Both
    // still match, whatever the case of the file name.
    EXPECT_TRUE(instance->GetFactory()->IsAudioFile(u"/x/song.xyz"_s));
    EXPECT_TRUE(instance->GetFactory()->IsAudioFile(u"/x/song.ABC"_s));
    instance->Finalize();
}

TEST_F(InstanceTest, EndMonitorDurationAndCartwallOff)
{
    struct TCase {
        QByteArray Ini;
        double EndMon;
        int CartPlayers;
    };
    // The end monitor time is accepted in two units: 15 is taken as seconds, 5000 as milliseconds.
    // In the last case the cart wall is switched off, which gives 0 players although 4 by 4 is
    // configured.
    const std::vector<TCase> cases{
        {"[Options]\nEndMonDuration=15\n", 15.0, 3},
        {"[Options]\nEndMonDuration=5000\n", 5.0, 3},
        {"[Cartwall]\nEnabled=off\nPlayerCountX=4\nPlayerCountY=4\n", 10.0, 0},
    };
    for (const TCase& c : cases) {
        WriteMain(c.Ini);
        Ref<TInstanceData> instance = Make();
        EXPECT_DOUBLE_EQ(instance->GetEndMonDuration(), c.EndMon) << c.Ini.constData();
        EXPECT_EQ(instance->GetPlayoutConfig().CartPlayerCount, c.CartPlayers) << c.Ini.constData();
        instance->Finalize();
    }
}

TEST_F(InstanceTest, ModulesCreatedInOrderAndFinalisedInReverse)
{
    RegisterModule(&TFirstModule::ClassInfo());
    RegisterModule(&TSecondModule::ClassInfo());
    Ref<TInstanceData> instance = Make();
    instance->Initialize();
    ASSERT_EQ(instance->GetModules()->GetCount(), 2);
    EXPECT_EQ(instance->GetModules()->GetItem(0)->GetObjectClassID(), u"First"_s);
    EXPECT_EQ(instance->GetDisabledModules()->GetCount(), 0);
    instance->Finalize();
    EXPECT_EQ(instance->GetModules(), nullptr);
    // Each phase runs through all modules before the next begins, so by the time a module's
    // Initialize runs, the classes of every module are registered. Finalize goes backwards, so a
    // module can still rely on those registered before it.
    const std::vector<std::string> expected{"create First", "create Second", "classes First", "classes Second",
                                            "init First",   "init Second",   "finalize Second", "finalize First"};
    EXPECT_EQ(TraceNow(), expected);
    // A second Finalize must not run the modules' Finalize again.
    instance->Finalize();
    EXPECT_EQ(TraceNow().size(), expected.size());
}

TEST_F(InstanceTest, ModuleErrorAbortsInitialize)
{
    RegisterModule(&TFirstModule::ClassInfo());
    RegisterModule(&TFailingModule::ClassInfo());
    Ref<TInstanceData> instance = Make();
    // The error reaches the caller and is not swallowed. Finalize must then still work on an
    // instance that was only partly initialised, with the first module already running.
    EXPECT_THROW(instance->Initialize(), Exception);
    instance->Finalize();
}

TEST_F(InstanceTest, ConfiguredRemotesAreLoadedAndClearedOnFinalize)
{
    Ref<TInstanceData> instance = Make();
    instance->Initialize();
    // This reference keeps the controller alive after the instance has let go of it, so the last
    // line can check that Finalize also deactivated it.
    Ref<IRemoteController> remotes(instance->GetRemoteController());
    ASSERT_TRUE(remotes);
    EXPECT_EQ(remotes->GetCount(), 0);
    instance->Finalize();
    EXPECT_EQ(instance->GetRemoteController(), nullptr);
    EXPECT_FALSE(remotes->GetActive());
}

TEST_F(InstanceTest, StartupAndShutdownReachObservers)
{
    Ref<TInstanceData> instance = Make();
    instance->Initialize();
    // Declared outside the block so that the received list outlives the observer and can be
    // compared without the lock once the observer is gone.
    std::mutex mutex;
    std::vector<TMessageType> received;
    {
        // The block ends the observer's life before the instance is finalised, since the queue was
        // built on that instance. The handler captures the mutex and the list by reference, so
        // they must outlive it.
        TThreadMessageQueue observer(instance.get(), u"Observer"_s, false, tpNormal);
        observer.SetOnMessage([&](const TMessageRec& iMessage) {
            std::lock_guard lock(mutex);
            received.push_back(iMessage.MessageType);
        });
        // Observation has to begin before Startup, or the first broadcast would be missed.
        observer.BeginObserve(instance->GetObserveAdapter());
        instance->Startup();
        instance->Shutdown();
        // The messages are handled on another thread, so the test waits for both before it stops
        // observing. Stopping at once could lose the shutdown message.
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard lock(mutex);
            return received.size() >= 2;
        }));
        observer.EndObserve(instance->GetObserveAdapter());
    }
    EXPECT_EQ(received, (std::vector<TMessageType>{MSG_INSTANCE_STARTUP, MSG_INSTANCE_SHUTDOWN}));
    instance->Finalize();
}

// The instance owns the system log: what it logs while starting is there, and in a run mode that
// keeps its log on disk, a line logged just before the instance goes is in the day's file.
TEST_F(InstanceTest, SystemLogIsCreatedAndDrainedWithTheInstance)
{
    TInstanceSettings settings;
    settings.RootFolder = fRoot.path();
    // Writing the log to disk is switched on here, as the end of the test reads the files back.
    settings.Config.SystemLogConfig.PersistencyEnabled = true;
    Ref<TInstanceData> instance(new TInstanceData(settings));
    Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(instance->GetSystemLog());
    ASSERT_TRUE(log);
    bool starting = false;
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        starting = starting || (entry.LogLevel == lcInfo && entry.LogMessage.contains(u"is starting..."_s));
    EXPECT_TRUE(starting);
    instance->Initialize();
    // Many lines in quick succession make it likely that some are still waiting to be written when
    // the instance goes. Finding number 199, the last, shows that the remainder was written out.
    for (int n = 0; n < 200; ++n)
        instance->GetSystemLog()->Log(lcInfo, u"last words %1"_s.arg(n));
    // The test's own reference has to go first. While it is held, the log would outlive the
    // instance and might not have finished writing when the files are read.
    log.reset();
    instance->Finalize();
    instance.reset();

    QByteArray written;
    // All files are joined before searching, because the lines could fall into two day files if
    // the test runs across midnight.
    for (QDirIterator files(fRoot.path() + u"/Log"_s, {u"*.log"_s}, QDir::Files); files.hasNext();) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        written += file.readAll();
    }
    EXPECT_TRUE(written.contains("is starting..."));
    EXPECT_TRUE(written.contains("last words 199"));
}

}  // namespace

TEST_F(InstanceTest, TheLogicEngineComesWithTheInstanceAndItsOwnParameters)
{
    Ref<TInstanceData> instance = Make();
    instance->Initialize();
    Ref<ILogicEngine> engine = LogicEngineOf(instance.get());
    ASSERT_TRUE(engine);
    // Holds ID and access in the order the engine lists them, so the comparison also fails if
    // parameters are reordered.
    std::vector<std::pair<QString, TParameterAccess>> declared;
    for (const TParameterInfo& info : engine->GetParameters())
        declared.emplace_back(info.ID, info.Access);
    const std::vector<std::pair<QString, TParameterAccess>> expected {
        {u"State/On Air"_s, paReadWrite}, {u"State/PFL"_s, paRead}, {u"State/ExtPFL"_s, paRead}, {u"Execute"_s, paWrite}};
    EXPECT_EQ(declared, expected);
    TParameterValue value;
    ASSERT_TRUE(engine->TryGetParameterValue(u"State/On Air"_s, value));
    EXPECT_FALSE(value.AsBoolean());
    EXPECT_FALSE(engine->TryGetParameterValue(u"Execute"_s, value)) << "a command has no value";

    // A console asks for on air through the engine; the instance switches and publishes it.
    engine->UpdateParameterValue(u"State/On Air"_s, true);
    // The request is carried out asynchronously, hence the waiting. The instance's state and the
    // engine's published value are awaited separately, as the second may follow the first with a
    // delay.
    ASSERT_TRUE(WaitUntil([&] { return instance->GetOnAir(); }));
    ASSERT_TRUE(WaitUntil([&] { return engine->TryGetParameterValue(u"State/On Air"_s, value) && value.AsBoolean(); }));
    instance->Finalize();
}
