/*
 * Checks program start-up from the raw arguments to the main window's exit status: parsing, the
 * choice of root folder, language and mode, the making of folders, and the set-up of process-wide
 * units. The pure parsing tests stand alone; the rest share a fixture that keeps its files in a
 * temporary folder and loads the local settings from there. For RunApplication, the fixture
 * supplies callbacks that record a wait, a message or a window instead of performing it, so a test
 * runs the start and then reads the records. Local settings are shared by the whole process, so
 * each fixture test begins by loading an empty set.
 */
#include "app/factory/module_registry.h"
#include "app/startup/startup.h"
#include "app/startup/unit_init.h"

#include "classes/config/local_settings.h"
#include "classes/threads/message_queue.h"
#include "../test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

const TMainWindowClassRec kDBWindow{"TDBMainWindow"};
const TMainWindowClassRec kPlayoutWindow{"TPlayoutMainWindow"};
const TMainWindowClassRec kTagWindow{"TTagMainWindow"};

// The attribute ties a mode name to a window record and a priority. The 99 is one below playout's
// 100, and this class comes first in the list, so a choice by list position would give "db" where
// the tests expect "playout".
class TStartDBModule : public TModule {
    SENDALON_CLASS(TStartDBModule, TModule)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID(u"StartDB"_s).Add<ProvidesMainWindowAttribute>(u"db"_s, &kDBWindow, 99);
    }
    using TModule::TModule;

protected:
    ~TStartDBModule() override = default;
};
class TStartGUIModule : public TModule {
    SENDALON_CLASS(TStartGUIModule, TModule)
public:
    static void DeclareClass(TClassDecl& c)
    {
        // Priority 0 is the lowest of the three, so a run that ends in "tag" shows that the mode
        // was obeyed and not the priority.
        c.ID(u"StartGUI"_s).Add<ProvidesMainWindowAttribute>(u"tag"_s, &kTagWindow, 0);
    }
    using TModule::TModule;

protected:
    ~TStartGUIModule() override = default;
};
class TStartPlayoutModule : public TModule {
    SENDALON_CLASS(TStartPlayoutModule, TModule)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID(u"StartPlayout"_s).Add<ProvidesMainWindowAttribute>(u"playout"_s, &kPlayoutWindow, 100);
    }
    using TModule::TModule;

protected:
    ~TStartPlayoutModule() override = default;
};

// The ASSERT leaves just this function: a caller carries on after a failed open, with the failure
// recorded. The parent folders are made first because opening a file for writing doesn't create
// them.
void WriteFile(const QString& iFileName, const QByteArray& iBytes)
{
    QDir().mkpath(QFileInfo(iFileName).absolutePath());
    QFile file(iFileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(iBytes);
}

// Local settings read from a folder of the test's own, so the machine's never leak in.
class StartupTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with paths of a
    // folder that couldn't be made.
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        UseLocalSettings(QByteArray());
    }
    // Runs before the members are destroyed, so fDir still exists while the settings are read.
    void TearDown() override { LoadLocalSettings(Environment()); }

    TLocalSettingsEnvironment Environment() const
    {
        TLocalSettingsEnvironment environment;
        // Replaces the whole folder list, so this is the single place searched. It must match the
        // path that UseLocalSettings writes to.
        environment.Folders = {fDir.filePath(u"settings/"_s)};
        environment.HostName = u"teststudio"_s;
        return environment;
    }
    // An empty text means no file at all, not an empty file, which is why the old one is removed
    // first. Loading comes last, since the new text counts only once it has been read.
    void UseLocalSettings(const QByteArray& iText)
    {
        QFile::remove(fDir.filePath(u"settings/LocalSettings.ini"_s));
        if (!iText.isEmpty())
            WriteFile(fDir.filePath(u"settings/LocalSettings.ini"_s), iText);
        LoadLocalSettings(Environment());
    }

    // Registered in the order the real program registers them: db, then the GUI's, then playout.
    TStartupEnvironment MakeEnvironment(const QStringList& iArguments)
    {
        // The callbacks capture this fixture, so the returned environment must not be used after
        // the test ends.
        TStartupEnvironment environment;
        environment.Arguments = iArguments;
        environment.Sleep = [this](int iSeconds) {
            fSlept.push_back(iSeconds);
            // Taken at the moment of the call, because afterwards the folder exists either way.
            // The name is fixed, so a test that relies on this flag has to put its root folder at
            // or below "root".
            fRootExistedWhenSleeping = QFileInfo::exists(Path(u"root"_s));
        };
        environment.ShowFatalMessage = [this](const QString& iText) { fMessages.append(iText); };
        // Hands over the classes directly, so these runs don't depend on what RegisterModule has
        // collected.
        environment.ModuleClasses = [] {
            return std::vector<TModuleClass>{&TStartDBModule::ClassInfo(), &TStartGUIModule::ClassInfo(),
                                             &TStartPlayoutModule::ClassInfo()};
        };
        environment.RunMainWindow = [this](const TMainWindowChoice& iChoice, const TStartupState& iState) {
            fChosen = iChoice.ID;
            // A copy of the state as the window would receive it. The 7 returned below is an
            // arbitrary status that a test can recognise when RunApplication passes it on.
            fRunState = iState;
            return 7;
        };
        environment.ApplicationFolder = Path(u"app/"_s);
        environment.DefaultRootFolder = Path(u"default/0.x"_s);
        return environment;
    }

    QString Path(const QString& iName) const { return fDir.filePath(iName); }

    QTemporaryDir fDir;
    std::vector<int> fSlept;
    // Stays false when no wait takes place, so it says something only together with a filled
    // fSlept.
    bool fRootExistedWhenSleeping = false;
    QStringList fMessages;
    // Empty as long as no main window has run; the failure tests rely on that.
    QString fChosen;
    TStartupState fRunState;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The command line of start-up

struct TParseCase {
    const char* Name;
    QStringList Arguments;
    QString Mode;
    QString InstanceName;
    QString IconText;
    int Sleep;
    QStringList Files;
};

TEST(StartupCommandLine, ReadsOptionsAndWords)
{
    // In the first case "-sleep" consumes "2", and the words left over become Files in their
    // order. An unknown option such as "-MODE" isn't dropped: it and "db" both end up in Files.
    // "-instancename" takes "-icontext" as its value, which leaves "A" as a file. Text, a negative
    // number and 99999999999, which is above the int maximum of 2147483647, all give a sleep of 0.
    const TParseCase cases[] = {
        {"words around a sleep", {u"a.qvp"_s, u"-sleep"_s, u"2"_s, u"b.qvp"_s}, {}, {}, {}, 2, {u"a.qvp"_s, u"b.qvp"_s}},
        {"mode last gives the default", {u"x.qvp"_s, u"-mode"_s}, {}, {}, {}, 0, {u"x.qvp"_s}},
        {"a repeated option: last wins", {u"-mode"_s, u"db"_s, u"-mode"_s, u"vt"_s}, u"vt"_s, {}, {}, 0, {}},
        {"names are case-sensitive", {u"-MODE"_s, u"db"_s}, {}, {}, {}, 0, {u"-MODE"_s, u"db"_s}},
        {"the value is taken even when it looks like an option",
         {u"-instancename"_s, u"-icontext"_s, u"A"_s}, {}, u"-icontext"_s, {}, 0, {u"A"_s}},
        {"names and icon text", {u"-instancename"_s, u"Studio A"_s, u"-icontext"_s, u"SA"_s}, {}, u"Studio A"_s, u"SA"_s, 0, {}},
        {"non-numeric sleep", {u"-sleep"_s, u"two"_s}, {}, {}, {}, 0, {}},
        {"negative sleep", {u"-sleep"_s, u"-3"_s}, {}, {}, {}, 0, {}},
        {"sleep beyond an int", {u"-sleep"_s, u"99999999999"_s}, {}, {}, {}, 0, {}},
    };
    for (const TParseCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh state for each case, so that values from one can't show up in the next.
        TStartupState state;
        ParseCommandLine(c.Arguments, state);
        EXPECT_EQ(state.Mode, c.Mode);
        EXPECT_EQ(state.InstanceName, c.InstanceName);
        EXPECT_EQ(state.IconText, c.IconText);
        EXPECT_EQ(state.SleepSeconds, c.Sleep);
        EXPECT_EQ(state.Files, c.Files);
        // No case gives a root folder, and empty is how DecideRootFolder is told to go on to its
        // next candidate.
        EXPECT_TRUE(state.RootFolder.isEmpty());
    }
}

TEST(StartupCommandLine, RelativeRootFolderBecomesAbsoluteWithDelimiter)
{
    TStartupState state;
    ParseCommandLine({u"-rootfolder"_s, u"data"_s}, state);
    EXPECT_EQ(state.RootFolder, QDir::current().absoluteFilePath(u"data"_s) + u'/');

    // The same state is parsed into again, and the new value replaces the old. The ".." is
    // resolved in the text alone, so "/srv/station/../radio" becomes "/srv/radio/" without either
    // folder having to exist.
    ParseCommandLine({u"-rootfolder"_s, u"/srv/station/../radio"_s}, state);
    EXPECT_EQ(state.RootFolder, u"/srv/radio/"_s);
}

TEST(StartupOptionStore, SplitsShortLongAndWords)
{
    // "--port" takes "8080" and "-v" takes "1", so "file" is the one word left. Unlike
    // ParseCommandLine, this parser doesn't take an argument that looks like an option as a value:
    // "-x" before "-y" has none.
    const TSimpleCmdLineParser store({u"/usr/bin/sendalon"_s, u"--port"_s, u"8080"_s, u"-x"_s, u"-y"_s, u"-v"_s, u"1"_s,
                                      u"file"_s, u"--last"_s});
    EXPECT_EQ(store.ProgramPath(), u"/usr/bin/sendalon"_s);
    EXPECT_EQ(store.GetFlagValue(u"p"_s, u"port"_s, u"?"_s), u"8080"_s);
    EXPECT_TRUE(store.HasShortOption(u"x"_s));
    EXPECT_TRUE(store.HasShortOption(u"y"_s));
    // An option that is present without a value gives an empty string; the default "?" is for
    // options that are absent.
    EXPECT_EQ(store.GetFlagValue(u"x"_s, u"x"_s, u"?"_s), QString());
    EXPECT_EQ(store.GetFlagValue(u"v"_s, u""_s, u"?"_s), u"1"_s);
    EXPECT_TRUE(store.HasLongOption(u"last"_s));
    EXPECT_FALSE(store.HasShortOption(u"port"_s));
    EXPECT_EQ(store.Words(), QStringList{u"file"_s});
    EXPECT_EQ(store.GetFlagValue(u"q"_s, u"quiet"_s, u"dflt"_s), u"dflt"_s);
    EXPECT_EQ(store.GetFlagValue(u"V"_s, u"V"_s, u"dflt"_s), u"dflt"_s);  // case-sensitive
}

TEST(StartupOptionStore, ShortNameIsLookedUpBeforeLongName)
{
    // The long "--n" comes first on the line, yet the short "-n" wins, so the order of the names
    // decides and not the order of the arguments. With "m" absent, the lookup goes on to the long
    // name.
    const TSimpleCmdLineParser store({u"prog"_s, u"--n"_s, u"long"_s, u"-n"_s, u"short"_s});
    EXPECT_EQ(store.GetFlagValue(u"n"_s, u"n"_s, {}), u"short"_s);
    EXPECT_EQ(store.GetFlagValue(u"m"_s, u"n"_s, {}), u"long"_s);
}

// ---------------------------------------------------------------------------------------------
// Root folder and language

TEST_F(StartupTest, RootFolderTakesTheFirstThatApplies)
{
    const QString app = Path(u"app/"_s);
    QDir().mkpath(app);
    const QString fallback = Path(u"default/0.x"_s);
    // The given folders need not exist, and each result ends in exactly one delimiter, whether the
    // input had it or not.
    EXPECT_EQ(DecideRootFolder(u"/a/cmd"_s, u"/a/local"_s, app, fallback), u"/a/cmd/"_s);
    EXPECT_EQ(DecideRootFolder({}, u"/a/local/"_s, app, fallback), u"/a/local/"_s);
    // Beside the executable only when a "config" folder is there; a file of that name is not one.
    WriteFile(app + u"config"_s, "x");
    EXPECT_EQ(DecideRootFolder({}, {}, app, fallback), fallback + u'/');
    // The file has to go first, as a folder can't be made under a name that is taken.
    QFile::remove(app + u"config"_s);
    QDir().mkpath(app + u"config"_s);
    EXPECT_EQ(DecideRootFolder({}, {}, app, fallback), app);
}

TEST_F(StartupTest, DefaultRootFolderIsPerMajorVersionInTheDataFolder)
{
    // Just the ending and absoluteness are compared, since the leading part depends on the user
    // and the platform.
    const QString folder = DefaultRootFolder();
    EXPECT_TRUE(folder.endsWith(u"/sendalon/0.x/"_s)) << folder.toStdString();
    EXPECT_TRUE(QDir::isAbsolutePath(folder));
}

TEST_F(StartupTest, LanguageFromGuiIniUnlessTheLocalSettingIsThere)
{
    const QString root = Path(u"lang/"_s);
    EXPECT_EQ(DecideLanguage(root), QString());  // no file at all
    // The same key stands in two sections, and the earlier "xx" must be passed over for the one
    // under [General].
    WriteFile(root + u"config/GUI.ini"_s, "[Other]\r\nLocale=xx\r\n[General]\r\nLocale=de\r\n");
    EXPECT_EQ(DecideLanguage(root), u"de"_s);
    // GUI.ini is still there with "de", so this shows precedence. The list "fr_CH:fr" comes back
    // whole, not split at the colon.
    UseLocalSettings("[Default]\r\nLocale=fr_CH:fr\r\n");
    EXPECT_EQ(DecideLanguage(root), u"fr_CH:fr"_s);
}

// ---------------------------------------------------------------------------------------------
// RunApplication

TEST_F(StartupTest, CreatesRootAndConfigThenRunsTheChosenWindow)
{
    // Neither level exists yet, so the run has to make "root" as well as "deeper".
    const QString root = Path(u"root/deeper"_s);
    const int status = RunApplication(MakeEnvironment({u"-rootfolder"_s, root, u"-sleep"_s, u"3"_s, u"a.qvp"_s,
                                                       u"-instancename"_s, u"Studio"_s, u"b.qvp"_s}));
    EXPECT_EQ(status, 7);  // the main window's own status
    EXPECT_TRUE(fMessages.isEmpty()) << fMessages.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo(root + u"/config"_s).isDir());
    EXPECT_EQ(fSlept, std::vector<int>{3});
    EXPECT_FALSE(fRootExistedWhenSleeping);  // the wait comes before anything is made
    EXPECT_EQ(fChosen, u"playout"_s);        // highest priority without a mode
    EXPECT_EQ(fRunState.RootFolder, root + u'/');
    EXPECT_EQ(fRunState.InstanceName, u"Studio"_s);
    // The inner parentheses keep the preprocessor from splitting the braced list at its comma into
    // extra macro arguments.
    EXPECT_EQ((fRunState.Files), (QStringList{u"a.qvp"_s, u"b.qvp"_s}));
}

TEST_F(StartupTest, OffersTheConfigurationImportOnTheMadeRootFolderBeforeTheMainWindow)
{
    const QString root = Path(u"fresh"_s);
    TStartupEnvironment environment = MakeEnvironment({u"-rootfolder"_s, root});
    QStringList offered;
    bool configExisted = false;
    // The folder arrives with its delimiter, so "config" can be appended directly. Both its
    // existence and the empty fChosen are checked inside the callback, because after the run they
    // would no longer prove the order.
    environment.OfferConfigurationImport = [&](const QString& iRootFolder) {
        offered << iRootFolder;
        configExisted = QFileInfo(iRootFolder + u"config"_s).isDir();
        EXPECT_TRUE(fChosen.isEmpty()) << "offered before the main window";
    };
    EXPECT_EQ(RunApplication(environment), 7);
    EXPECT_EQ(offered, QStringList{root + u'/'});
    EXPECT_TRUE(configExisted);
}

TEST_F(StartupTest, ModeComesFromLocalSettingUnlessGivenOnTheCommandLine)
{
    // With no arguments, both the mode and the root folder must come from this file. The settings
    // stay loaded for the second run, where "-mode db" has to beat RunMode=tag.
    UseLocalSettings(("[Default]\r\nRunMode=tag\r\nRootFolder=" + Path(u"root"_s).toUtf8() + "\r\n"));
    TStartupState state;
    EXPECT_EQ(RunApplication(MakeEnvironment({}), &state), 7);
    EXPECT_EQ(fChosen, u"tag"_s);
    EXPECT_EQ(state.RootFolder, Path(u"root"_s) + u'/');

    EXPECT_EQ(RunApplication(MakeEnvironment({u"-mode"_s, u"db"_s})), 7);
    EXPECT_EQ(fChosen, u"db"_s);
    EXPECT_TRUE(fMessages.isEmpty());
}

TEST_F(StartupTest, UnavailableModesEndTheStartNamingTheMode)
{
    fChosen.clear();
    const QString root = Path(u"root"_s);
    // "DB" differs from the registered "db" in case alone, and must fail just like an unknown name
    // instead of falling back to the window with the highest priority.
    for (const QString& mode : {u"DB"_s, u"nosuchmode"_s}) {
        fMessages.clear();
        EXPECT_EQ(RunApplication(MakeEnvironment({u"-rootfolder"_s, root, u"-mode"_s, mode})), EXIT_STARTUP_FATAL);
        // Has to be an ASSERT, since first() on an empty list is not allowed.
        ASSERT_EQ(fMessages.size(), 1);
        EXPECT_TRUE(fMessages.first().contains(u'"' + mode + u'"')) << fMessages.first().toStdString();
        EXPECT_TRUE(fMessages.first().contains(u"not available"_s));
    }
    EXPECT_TRUE(fChosen.isEmpty());

    // With no module offering a window at all, even the default mode has nothing to run.
    TStartupEnvironment none = MakeEnvironment({u"-rootfolder"_s, root});
    none.ModuleClasses = [] { return std::vector<TModuleClass>(); };
    fMessages.clear();
    EXPECT_EQ(RunApplication(none), EXIT_STARTUP_FATAL);
    ASSERT_EQ(fMessages.size(), 1);
    EXPECT_TRUE(fChosen.isEmpty());
}

TEST_F(StartupTest, FoldersThatCannotBeMadeEndTheStartWithTheirMessage)
{
    // A folder can't be made beneath a plain file whatever rights the user has, so this fails for
    // an administrator too.
    WriteFile(Path(u"plain"_s), "not a folder");
    const QString underFile = Path(u"plain/root"_s);
    EXPECT_EQ(RunApplication(MakeEnvironment({u"-rootfolder"_s, underFile})), EXIT_STARTUP_FATAL);
    // Comparing the whole list also shows that the start ends at the first failure, with no second
    // message about "config".
    EXPECT_EQ(fMessages, QStringList{u"Fatal: Unable to create root folder "_s + underFile + u'/'});

    // The root is there, but "config" is taken by a file.
    const QString root = Path(u"blocked/"_s);
    // Writing the file also makes its parent, so the root folder exists and the start gets as far
    // as "config".
    WriteFile(root + u"config"_s, "in the way");
    fMessages.clear();
    EXPECT_EQ(RunApplication(MakeEnvironment({u"-rootfolder"_s, root})), EXIT_STARTUP_FATAL);
    EXPECT_EQ(fMessages, QStringList{u"Fatal: Unable to create config folder "_s + root + u"config"_s});
    EXPECT_TRUE(fChosen.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Unit initialisation

TEST_F(StartupTest, UnitInitialisationMakesWhatTheMainBlockNeeds)
{
    // Registered beforehand on purpose: the registry is expected to be empty after
    // InitializeUnits, so modules that are to count must be registered after that call.
    RegisterModule(&TStartDBModule::ClassInfo());
    const QString app = Path(u"app/"_s);
    TUnitInitOptions options;
    options.Arguments = {u"prog"_s, u"--port"_s, u"8080"_s, u"word"_s};
    options.ApplicationFolder = app;
    // The options hold a pointer to this object, so it must outlive both calls of InitializeUnits
    // below.
    const TLocalSettingsEnvironment environment = Environment();
    options.LocalSettings = &environment;
    options.InstallCrashHandler = false;

    const TUnitInitResult result = InitializeUnits(options);
    EXPECT_TRUE(result.FatalError.isEmpty()) << result.FatalError.toStdString();
    EXPECT_TRUE(GetModuleClasses().empty());
    EXPECT_EQ(CommandLineOptions().GetFlagValue({}, u"port"_s, {}), u"8080"_s);
    EXPECT_EQ(CommandLineOptions().Words(), QStringList{u"word"_s});
    // The shared dispatcher belongs to a thread other than the one that ran the initialisation.
    EXPECT_NE(GetSharedMessageDispatcher(mqtDefault).ThreadID(), std::this_thread::get_id());
    EXPECT_EQ(GetSharedMessageDispatcher(mqtDefault).ID(), u"Default"_s);
    EXPECT_FALSE(CrashReportingPaused());

    // An empty file is enough, as its presence is what counts. The second InitializeUnits follows
    // without a FinalizeUnits in between, and the same options now give a paused state.
    WriteFile(app + QLatin1String(CRASH_REPORTING_OFF_FILE), "");
    EXPECT_TRUE(InitializeUnits(options).FatalError.isEmpty());
    EXPECT_TRUE(CrashReportingPaused());
    FinalizeUnits();
}

TEST_F(StartupTest, UnreadableLocalSettingsStopTheStart)
{
    // A file that is there but fails to read (reading this one at offset 0 is an I/O error,
    // for any user, root included).
    QDir().mkpath(Path(u"settings"_s));
    ASSERT_TRUE(QFile::link(u"/proc/self/mem"_s, Path(u"settings/LocalSettings.ini"_s)));
    TUnitInitOptions options;
    const TLocalSettingsEnvironment environment = Environment();
    options.LocalSettings = &environment;
    options.InstallCrashHandler = false;
    // The failure comes back in the result, so the caller has to look at FatalError before going
    // on.
    const TUnitInitResult result = InitializeUnits(options);
    EXPECT_TRUE(result.FatalError.startsWith(u"Fatal: Unable to read the local settings"_s))
        << result.FatalError.toStdString();
    // Removes the link, not its target. It must be gone before TearDown, which loads the settings
    // from this same folder.
    QFile::remove(Path(u"settings/LocalSettings.ini"_s));
}
