/*
 * Tests how bug reports are named, put together and saved, and what a process leaves behind when a
 * fatal signal ends it. The crash cases run as death tests: a child process installs the handler
 * and crashes, and the parent then reads the report from a folder both know through an environment
 * variable. Folder and sections are state of the whole process, so tests that set them in the test
 * process empty them again.
 */
#include "classes/system/bug_report.h"

#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

TEST(BugReportFiles, GetNamesOfTheirOwnInTheFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The folder goes in with a trailing slash and must come back without one, so that a slash and
    // a name can be appended.
    SetBugReportFolder(root.path() + QStringLiteral("/reports/"));
    EXPECT_EQ(GetBugReportFolder(), root.path() + QStringLiteral("/reports"));
    QSet<QString> names;
    for (int i = 0; i < 500; ++i)
        names.insert(NewBugReportFileName());
    EXPECT_EQ(names.size(), 500);
    for (const QString& name : std::as_const(names))
        ASSERT_TRUE(name.startsWith(root.path() + QStringLiteral("/reports/bugreport-"))) << name.toStdString();

    // An empty folder brings back the default, so later tests no longer point into the temporary
    // one.
    SetBugReportFolder(QString());
    EXPECT_TRUE(GetBugReportFolder().endsWith(QStringLiteral("/sendalon/bugreports"))) << GetBugReportFolder().toStdString();
}

namespace {

// Keeps the crashing child from leaving a core file behind.
void NoCoreFile()
{
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

// The sanitizers would catch these faults before the signal does; the test is about our handler.
__attribute__((noinline, no_sanitize("address", "undefined"))) void DereferenceNull()
{
    // Both volatiles matter: one makes the compiler read the pointer without assuming it is null,
    // the other makes the store itself happen.
    volatile int* volatile pointer = nullptr;
    *pointer = 1;
}

// Deep enough to exhaust any stack; the volatile buffer keeps each frame real.
__attribute__((noinline, no_sanitize("address", "undefined"))) int Recurse(int iDepth)
{
    if (iDepth < 0)  // never: the stack runs out long before the count wraps
        return 0;
    // With 8 MiB of stack, for example, fewer than 16384 such frames fit.
    volatile char frame[512];
    frame[0] = char(iDepth);
    // The addition after the call keeps this from being a tail call, which the compiler could turn
    // into a loop that uses no stack.
    return Recurse(iDepth + 1) + frame[0];
}

void Crash(int iKind)
{
    switch (iKind) {
    case 0: DereferenceNull(); break;
    case 1: std::abort();
    case 2: Recurse(0); break;
    // Sent, not caused by an instruction, so the handler also has to end the process for a signal
    // that would not come again by itself.
    case 3: ::raise(SIGFPE); break;
    }
}

// One way to crash: fKind picks the branch in Crash, fSignal must be what kills the child, and
// fSignalName is looked for in its output and report.
struct TCrashCase {
    int fKind;
    int fSignal;
    const char* fSignalName;
};

class CrashHandler : public ::testing::TestWithParam<TCrashCase> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

std::string CrashCaseName(const ::testing::TestParamInfo<TCrashCase>& iInfo)
{
    // Indexed by fKind, so the order must follow the cases in Crash, and a new kind needs a name
    // here too.
    static const char* const kNames[] = {"NullPointer", "Abort", "StackOverflow", "SentSignal"};
    return kNames[iInfo.param.fKind];
}

}  // namespace

TEST_P(CrashHandler, WritesAReportAndDiesOfTheSignal)
{
    const TCrashCase crash = GetParam();
    const std::string expectedNote = std::string("Sendalon crashed: ") + crash.fSignalName + ".*report saved as .*crash-";
    // The death-test child is a fresh run of this program that runs this test body again; it
    // learns the folder from us and must not make one of its own.
    const char* const kFolderVariable = "SENDALON_TEST_CRASH_FOLDER";
    // Stays null in the child, which finds the variable already set, so the parent alone owns the
    // folder and removes it.
    std::unique_ptr<QTemporaryDir> root;
    if (!qEnvironmentVariableIsSet(kFolderVariable)) {
        root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(root->isValid());
        qputenv(kFolderVariable, QFile::encodeName(root->filePath(QStringLiteral("data/bugreports"))));
    }
    const QString folder = QFile::decodeName(qgetenv(kFolderVariable));
    // Exit code 3 means the handler could not be installed and 4 that the process outlived the
    // crash; neither counts as killed by a signal, so both fail the test.
    EXPECT_EXIT(
        {
            NoCoreFile();
            SetBugReportFolder(folder);
            SetBugReportSection(QStringLiteral("audio"), QStringLiteral("default=pulse:studio\r\n"));
            QString error;
            if (!InstallCrashHandler(&error))
                std::_Exit(3);
            Crash(crash.fKind);
            std::_Exit(4);  // not reached when the crash kills
        },
        ::testing::KilledBySignal(crash.fSignal), expectedNote);
    // Without this the next case would take itself for a child and use a folder that is already
    // deleted.
    qunsetenv(kFolderVariable);

    const QStringList reports = QDir(folder).entryList({QStringLiteral("crash-*.txt")}, QDir::Files);
    ASSERT_EQ(reports.size(), 1);
    QFile file(folder + u'/' + reports.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("Sendalon crash report\n"))) << text.left(500).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Signal: ") + QString::fromLatin1(crash.fSignalName)));
    EXPECT_TRUE(text.contains(QStringLiteral("\n[audio]\ndefault=pulse:studio\r\n"))) << "the sections of the installation";
    const QString backtrace = text.section(QStringLiteral("Backtrace:\n"), 1).section(QStringLiteral("\nMemory map:\n"), 0, 0);
    // Raw frames: module, symbol offset, address; enough to symbolise with the memory map.
    const qsizetype frames = backtrace.count(QRegularExpression(QStringLiteral("\\[0x[0-9a-f]+\\]\n")));
    EXPECT_GE(frames, 3) << backtrace.toStdString();
    EXPECT_TRUE(text.section(QStringLiteral("\nMemory map:\n"), 1).contains(QStringLiteral("r-xp")));
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashHandler,
                         ::testing::Values(TCrashCase{0, SIGSEGV, "SIGSEGV"}, TCrashCase{1, SIGABRT, "SIGABRT"},
                                           TCrashCase{2, SIGSEGV, "SIGSEGV"}, TCrashCase{3, SIGFPE, "SIGFPE"}),
                         CrashCaseName);

TEST(BugReportSections, ReportsCarryTheSectionsInForceInTheOrderFirstSet)
{
    SetBugReportSection(QStringLiteral("audio"), QStringLiteral("default=alsa:hw0"));
    SetBugReportSection(QStringLiteral("network"), QStringLiteral("stream up\n"));
    SetBugReportSection(QStringLiteral("audio"), QStringLiteral("default=pulse:studio"));
    QString text = BugReportText(QStringLiteral("asked"));
    const qsizetype audio = text.indexOf(QStringLiteral("\n[audio]\ndefault=pulse:studio\n"));
    const qsizetype network = text.indexOf(QStringLiteral("\n[network]\nstream up\n"));
    EXPECT_GE(audio, 0) << text.toStdString();
    EXPECT_GT(network, audio) << "a replaced section keeps its place";
    EXPECT_LT(network, text.indexOf(QStringLiteral("Backtrace:")));
    EXPECT_FALSE(text.contains(QStringLiteral("alsa:hw0")));
    EXPECT_EQ(GetBugReportSection(QStringLiteral("network")), QStringLiteral("stream up\n"));

    // Empty text takes a section out together with its heading.
    SetBugReportSection(QStringLiteral("audio"), QString());
    SetBugReportSection(QStringLiteral("network"), QString());
    text = BugReportText(QStringLiteral("asked"));
    EXPECT_FALSE(text.contains(QStringLiteral("[audio]")));
    EXPECT_FALSE(text.contains(QStringLiteral("[network]")));
    EXPECT_TRUE(GetBugReportSection(QStringLiteral("audio")).isEmpty());
}

TEST(CrashHandlerInstall, ReportsAFolderItCannotCreate)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // A plain file in the place of a parent folder makes creation fail for every user, which
    // missing permissions would not do for root.
    QFile blocker(root.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SetBugReportFolder(blocker.fileName() + QStringLiteral("/reports"));
    QString error;
    EXPECT_FALSE(InstallCrashHandler(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot be created"))) << error.toStdString();
    SetBugReportFolder(QString());
}

TEST(CrashHandlerInstall, MakesTheFolderOnlyWhenAReportIsDue)
{
    // A run that never crashes must leave no empty report folders behind; the crash tests above
    // show the folder (and its missing parents) is made when a report is written.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath(QStringLiteral("not/yet/there"));
    SetBugReportFolder(folder);
    QString error;
    EXPECT_TRUE(InstallCrashHandler(&error)) << error.toStdString();
    // The topmost missing folder is enough to check, since nothing can exist below it.
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("not"))));
    SetBugReportFolder(QString());
}
