// The real executable, started as a station engineer would start it.
#include "../test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The defaults stand for a run that never ended by itself: Run hands them back untouched after a
// timeout, so -1 is then no code the program returned.
struct TRun {
    int ExitCode = -1;
    bool Crashed = false;
    QString Output;  // standard output and error together
};

// GoogleTest builds a new fixture for each test, so each one starts with an empty temporary
// folder; runs within one test share it and see what earlier runs left there.
class StartupProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }

    // No display, and data and settings folders of the test's own: no dialog can wait and
    // nothing of the machine's settings leaks in.
    TRun Run(const QStringList& iArguments)
    {
        // The rest of the environment is inherited, so the program still finds its libraries and
        // tools; only the variables that could lead it to a display or choose a Qt platform are
        // taken out.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(u"XDG_DATA_HOME"_s, Path(u"data"_s));
        environment.insert(u"XDG_CONFIG_HOME"_s, Path(u"cfg"_s));
        environment.insert(u"HOME"_s, Path(u"home"_s));
        QProcess process;
        process.setProcessEnvironment(environment);
        // Has to be set before start; readAll then returns both streams, and the tests need not
        // know which one a message went to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(SENDALON_EXECUTABLE), iArguments);
        TRun run;
        // False after 30 seconds, but also when the executable could not be started. The second
        // wait lets the killed process end before its output is read, and ADD_FAILURE is used
        // because ASSERT macros cannot return a value.
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "sendalon did not end: " << process.readAll().toStdString();
            return run;
        }
        // After a crash the exit code means nothing, so the tests that expect a failure check
        // Crashed as well as a non-zero code.
        run.Crashed = process.exitStatus() != QProcess::NormalExit;
        run.ExitCode = process.exitCode();
        run.Output = QString::fromLocal8Bit(process.readAll());
        return run;
    }

    // Only joins the names; nothing is created, so a folder found later was made by the program or
    // by the test itself.
    QString Path(const QString& iName) const { return fDir.filePath(iName); }

    QTemporaryDir fDir;
};

// The studio is the run mode of a bare command line; without a display it cannot open.
const QString kNoWindow = u"Sendalon needs a display to open its window"_s;

}  // namespace

TEST_F(StartupProcessTest, RootFolderOptionCreatesRootAndConfig)
{
    // Two levels are missing here, "station" and "root" below it, so the program has to create the
    // parent too.
    const QString root = Path(u"station/root"_s);
    const TRun run = Run({u"-rootfolder"_s, root});
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_TRUE(QFileInfo(root + u"/config"_s).isDir());
    // Without a display the program says in one line how to run it and fails; it does not hang.
    EXPECT_FALSE(run.Crashed);
    EXPECT_NE(run.ExitCode, 0);
    EXPECT_TRUE(run.Output.contains(kNoWindow)) << run.Output.toStdString();
    const QStringList lines = run.Output.split(u'\n', Qt::SkipEmptyParts).filter(kNoWindow);
    // Stops the test unless exactly one line matches, which also keeps first() below from reading
    // an empty list.
    ASSERT_EQ(lines.size(), 1) << run.Output.toStdString();
    EXPECT_TRUE(lines.first().contains(u"xvfb-run sendalon"_s)) << run.Output.toStdString();
    // Nothing of the studio was made: no instance wrote its configuration.
    EXPECT_EQ(QDir(root + u"/config"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST_F(StartupProcessTest, UnknownModeIsNamedAndFails)
{
    const TRun run = Run({u"-rootfolder"_s, Path(u"r"_s), u"-mode"_s, u"nosuchmode"_s});
    EXPECT_FALSE(run.Crashed);
    EXPECT_NE(run.ExitCode, 0);
    EXPECT_TRUE(run.Output.contains(u"\"nosuchmode\""_s)) << run.Output.toStdString();
    EXPECT_TRUE(run.Output.contains(u"not available"_s)) << run.Output.toStdString();
}

TEST_F(StartupProcessTest, RootFolderUnderAFileFails)
{
    // A folder can never be made below a regular file, whatever rights the test runs with, so this
    // fails for the superuser too.
    QFile file(Path(u"plain"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString root = Path(u"plain/root"_s);
    const TRun run = Run({u"-rootfolder"_s, root});
    EXPECT_FALSE(run.Crashed);
    EXPECT_NE(run.ExitCode, 0);
    // The root is passed without a closing slash, yet the message shows it with one.
    EXPECT_TRUE(run.Output.contains(u"Fatal: Unable to create root folder "_s + root + u'/')) << run.Output.toStdString();
    EXPECT_FALSE(run.Output.contains(kNoWindow));
}

TEST_F(StartupProcessTest, WithoutOptionsUsesTheDefaultRootThenTheLocalSetting)
{
    // No settings file exists yet, so the root comes from XDG_DATA_HOME, which Run points at
    // "data".
    TRun run = Run({});
    EXPECT_TRUE(QFileInfo(Path(u"data/sendalon/0.x/config"_s)).isDir());
    EXPECT_NE(run.ExitCode, 0);
    EXPECT_TRUE(run.Output.contains(kNoWindow)) << run.Output.toStdString();

    const QString local = Path(u"fromsettings"_s);
    // Run only names the "cfg" folder, and QFile does not create missing parents when it opens a
    // file for writing.
    QDir().mkpath(Path(u"cfg/sendalon"_s));
    QFile settings(Path(u"cfg/sendalon/LocalSettings.ini"_s));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[Default]\nRootFolder=" + local.toUtf8() + "\nRunMode=studio\n");
    // Closing flushes the text to disk, so the next process reads the complete file.
    settings.close();
    run = Run({});
    EXPECT_TRUE(QFileInfo(local + u"/config"_s).isDir());
    EXPECT_TRUE(run.Output.contains(u"\"studio\""_s)) << run.Output.toStdString();
    // The command line's mode wins over the setting's.
    run = Run({u"-mode"_s, u"other"_s});
    // The settings file still says "studio" during this run, so "other" can only come from the
    // argument.
    EXPECT_TRUE(run.Output.contains(u"\"other\""_s)) << run.Output.toStdString();
    EXPECT_NE(run.ExitCode, 0);
}

TEST_F(StartupProcessTest, VersionAnswersWithoutStarting)
{
    const TRun run = Run({u"--version"_s, u"-rootfolder"_s, Path(u"never"_s)});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.Output.startsWith(u"Sendalon "_s)) << run.Output.toStdString();
    // The root folder was passed along just for this check: had start-up gone as far as creating
    // it, it would exist.
    EXPECT_FALSE(QFileInfo::exists(Path(u"never"_s)));
}

TEST_F(StartupProcessTest, HelpPrintsUsageWithoutStarting)
{
    const TRun run = Run({u"--help"_s, u"-rootfolder"_s, Path(u"never"_s)});
    EXPECT_FALSE(run.Crashed);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.Output.startsWith(u"Usage: sendalon"_s)) << run.Output.toStdString();
    // SIGTERM is no option; the usage text has to mention the signal as well.
    for (const QString& option : {u"-rootfolder"_s, u"-mode"_s, u"--version"_s, u"SIGTERM"_s})
        EXPECT_TRUE(run.Output.contains(option)) << option.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path(u"never"_s)));
}
