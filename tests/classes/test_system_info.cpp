/*
 * Tests the helpers that ask the system for facts or act on it: natural text order, tick count,
 * version text, computer name, folders, thread ids, process priority, free memory and starting
 * programs. Where a result depends on the machine, the rule is mostly tested on given input, such
 * as a host name source, a nice value or a meminfo text, and the live function is checked against
 * the system's own answer. Tests that change the environment restore it in their fixture. Those
 * that change the priority do so in a child process, and started programs are scripts that write
 * down their arguments.
 */
#include "classes/system/system_info.h"

#include "../test_support.h"
#include "sendalon_version.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// The tests rely on the sign of a comparison, not on its size, so results are cut down to -1, 0 or
// 1.
int Sign(int iValue) { return iValue < 0 ? -1 : iValue > 0 ? 1 : 0; }

struct TNaturalCase {
    const char16_t* fA;
    const char16_t* fB;
    int fExpected;
};

// fExpected is the sign of comparing fA with fB. In a01c against a1b both numbers are 1, so c
// against b decides and the result is 1; the extra zero would count only if the rest were equal.
const TNaturalCase kNaturalCases[] = {
    {u"file2", u"file10", -1},
    {u"a2", u"a10", -1},
    {u"x9", u"x10", -1},
    {u"File2", u"file10", -1},      // case does not outweigh the numbers
    {u"abc", u"ABD", -1},
    {u"ABC", u"abd", -1},
    {u"ABC", u"abc", -1},           // case alone: a fixed order, never a tie
    {u"", u"", 0},
    {u"", u"a", -1},
    {u"", u"0", -1},
    {u"track", u"track1", -1},      // digits at the end
    {u"track1", u"track1a", -1},
    {u"x", u"x0", -1},
    {u"a1", u"a01", -1},            // equal numbers: fewer leading zeros first
    {u"a001", u"a01", 1},
    {u"0", u"00", -1},
    {u"a01b", u"a1c", -1},          // leading zeros decide only when all else ties
    {u"a01c", u"a1b", 1},
    {u"n99999999999999999999", u"n100000000000000000000", -1},  // beyond 64 bits
    {u"n12345678901234567890123", u"n12345678901234567890124", -1},
    {u"1.9", u"1.10", -1},
    {u"a 2", u"a 10", -1},
    {u"9", u"a", -1},               // digits before letters
    {u"a-1", u"a1", -1},
    {u"\u00e4b", u"\u00c4c", -1},    // non-ASCII letters fold too
    {u"\u00c4pfel", u"\u00e4pfel", -1},
    {u"stra\u00dfe 2", u"STRASSE 10", 1},  // no locale expansion: "ß" is one letter
    {u"\u00e9t\u00e9 7", u"\u00c9T\u00c9 12", -1},
    {u"a\U0001F600b", u"a\U0001F600c", -1},
    {u"\U00010428x", u"\U00010400y", -1},  // letters outside the basic plane fold as a whole
};

}  // namespace

TEST(NaturalCompare, OrdersTheTableOfCases)
{
    for (const TNaturalCase& c : kNaturalCases) {
        const QString a = QString::fromUtf16(c.fA);
        const QString b = QString::fromUtf16(c.fB);
        EXPECT_EQ(Sign(CompareNatural(a, b)), c.fExpected) << "compare " << a.toStdString() << " with " << b.toStdString();
        EXPECT_EQ(Sign(CompareNatural(b, a)), -c.fExpected) << "compare " << b.toStdString() << " with " << a.toStdString();
    }
}

TEST(NaturalCompare, IsATotalOrderOverAllTableTexts)
{
    // std::sort needs a consistent order and may misbehave without one, so every pair and every
    // triple of table texts is tried. A tie is allowed only between identical texts, which is also
    // why case and leading zeros must decide in the end.
    QStringList texts;
    for (const TNaturalCase& c : kNaturalCases)
        texts << QString::fromUtf16(c.fA) << QString::fromUtf16(c.fB);
    texts.removeDuplicates();
    for (const QString& a : texts)
        for (const QString& b : texts) {
            const int ab = Sign(CompareNatural(a, b));
            ASSERT_EQ(ab == 0, a == b) << a.toStdString() << " / " << b.toStdString();
            ASSERT_EQ(ab, -Sign(CompareNatural(b, a)));
            for (const QString& c : texts) {
                // Transitivity: a before b and b before c must put a before c.
                if (ab < 0 && CompareNatural(b, c) < 0) {
                    ASSERT_LT(CompareNatural(a, c), 0) << a.toStdString() << " < " << b.toStdString() << " < " << c.toStdString();
                }
            }
        }
}

TEST(NaturalCompare, SortingGivesTheSameOrderWhateverTheInputOrder)
{
    const QStringList expected = {QStringLiteral("Jingle 1"),  QStringLiteral("jingle 01"), QStringLiteral("Jingle 2"),
                                  QStringLiteral("jingle 2"),  QStringLiteral("Jingle 10"), QStringLiteral("Jingle 10a"),
                                  QStringLiteral("Jingle 100")};
    QStringList shuffled = expected;
    std::reverse(shuffled.begin(), shuffled.end());
    std::swap(shuffled[1], shuffled[4]);
    std::sort(shuffled.begin(), shuffled.end(),
              [](const QString& a, const QString& b) { return CompareNatural(a, b) < 0; });
    EXPECT_EQ(shuffled, expected);
}

TEST(TickCount, CountsMillisecondsOfTheMonotonicClock)
{
    using namespace std::chrono;
    const std::uint64_t before = GetTickCount64();
    const auto steady = std::uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    const std::uint64_t after = GetTickCount64();
    // Both clocks are cut to whole milliseconds, maybe at different points, hence the slack of
    // one.
    EXPECT_LE(before, steady + 1);
    EXPECT_LE(steady, after + 1);
    EXPECT_LE(before, after);
}

TEST(ProgramVersion, FormatsShortLongAndWithBuild)
{
    const TProgramVersion release{7, 3, 5, 123, QString()};
    const TProgramVersion beta{7, 3, 5, 123, QStringLiteral("beta2")};
    // Holds references, so release and beta must outlive the table. A beta name takes the place of
    // the patch number: 7.3.5 turns into 7.3-beta2.
    struct {
        const TProgramVersion& fVersion;
        bool fLong;
        bool fWithBuild;
        const char* fExpected;
    } const cases[] = {
        {release, false, false, "7.3"},
        {release, false, true, "7.3"},  // the build needs the long form
        {release, true, false, "7.3.5"},
        {release, true, true, "7.3.5 Build 123"},
        {beta, false, false, "7.3"},
        {beta, true, false, "7.3-beta2"},
        {beta, true, true, "7.3-beta2 Build 123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgramVersionString(c.fVersion, c.fLong, c.fWithBuild), QString::fromLatin1(c.fExpected));
}

TEST(ProgramVersion, ComesFromTheBuild)
{
    const TProgramVersion version = GetProgramVersion();
    EXPECT_EQ(version.Major, SENDALON_VERSION_MAJOR);
    EXPECT_EQ(version.Minor, SENDALON_VERSION_MINOR);
    EXPECT_EQ(version.Patch, SENDALON_VERSION_PATCH);
    EXPECT_EQ(version.Build, SENDALON_VERSION_BUILD);
    EXPECT_TRUE(version.BetaName.isEmpty());
    EXPECT_EQ(GetProgramVersionString(true, false), QString::fromLatin1(SENDALON_VERSION_TEXT).section(u'.', 0, 2));
}

namespace {

// Behaves like the C library's gethostname: a name that does not fit is cut and reported
// with ENAMETOOLONG.
THostNameSource LibraryLikeSource(std::string iName)
{
    return [iName](char* oBuffer, std::size_t iSize) {
        // The + 1 is for the terminating null. A name of 300 characters needs 301 bytes; a smaller
        // buffer gets as much as fits and no null.
        const std::size_t copied = std::min(iSize, iName.size() + 1);
        std::memcpy(oBuffer, iName.c_str(), copied);
        if (iName.size() + 1 > iSize) {
            errno = ENAMETOOLONG;
            return -1;
        }
        return 0;
    };
}

// Cuts a long name silently and leaves it without terminating null, as POSIX allows.
THostNameSource SilentlyTruncatingSource(std::string iName)
{
    // Success is returned even when the name was cut, so the missing null in the buffer is the one
    // sign a caller gets.
    return [iName](char* oBuffer, std::size_t iSize) {
        const std::size_t copied = std::min(iSize, iName.size() + 1);
        std::memcpy(oBuffer, iName.c_str(), copied);
        return 0;
    };
}

}  // namespace

TEST(ComputerName, ReadsNamesOfAnyLengthWhole)
{
    const std::string fifteen = "studio-b-air-01";
    const std::string long_ = "playout-server-main-studio.radio.example.internal";
    // Far beyond the 64 characters Linux allows a host name, so a reader that relies on that limit
    // would return a cut name.
    const std::string veryLong(300, 'h');
    EXPECT_EQ(ReadComputerName(LibraryLikeSource(fifteen)), QString::fromStdString(fifteen));
    EXPECT_EQ(ReadComputerName(LibraryLikeSource(long_)), QString::fromStdString(long_));
    EXPECT_EQ(ReadComputerName(LibraryLikeSource(veryLong)), QString::fromStdString(veryLong));
    EXPECT_EQ(ReadComputerName(SilentlyTruncatingSource(veryLong)), QString::fromStdString(veryLong));
}

TEST(ComputerName, IsEmptyWhenTheSourceFails)
{
    EXPECT_EQ(ReadComputerName([](char*, std::size_t) {
                  // An error other than ENAMETOOLONG has to end the reading, since a bigger buffer
                  // would not help.
                  errno = EPERM;
                  return -1;
              }),
              QString());
    EXPECT_EQ(ReadComputerName(THostNameSource()), QString());
}

TEST(ComputerName, CachesTheMachinesName)
{
    char name[256] = {};
    // One byte less than the buffer, which starts zeroed, so the name is terminated whatever
    // gethostname does.
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(GetComputerNameCached(), QString::fromLocal8Bit(name));
    EXPECT_FALSE(GetUserNameCached().isEmpty());
}

namespace {

// Points the home and XDG variables at a temporary home with its own user-dirs.dirs, so the
// expected folders do not depend on who runs the test.
class SpecialFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fHome.isValid());
        // Saved before the first change. Whether a variable was set is kept apart from its value,
        // because qgetenv gives an empty array both for unset and for empty.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            fSaved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv("HOME", fHome.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (fHome.path() + QStringLiteral("/conf/")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (fHome.path() + QStringLiteral("/data")).toLocal8Bit());
        QDir(fHome.path()).mkpath(QStringLiteral("conf"));
        QFile dirs(fHome.path() + QStringLiteral("/conf/user-dirs.dirs"));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        // $HOME is written literally: whoever reads the file has to expand it, and the quoted name
        // holds a space.
        dirs.write("XDG_MUSIC_DIR=\"$HOME/Radio Music\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    }
    void TearDown() override
    {
        for (const auto& saved : fSaved)
            if (saved.fSet)
                qputenv(saved.fName, saved.fValue);
            else
                qunsetenv(saved.fName);
    }

    QTemporaryDir fHome;
    struct TSaved {
        const char* fName;
        QByteArray fValue;
        bool fSet;
    };
    std::vector<TSaved> fSaved;
};

}  // namespace

TEST_F(SpecialFolders, MapOntoTheXdgFolders)
{
    const QString home = fHome.path();
    EXPECT_EQ(GetSpecialFolder(sfProfile), home);
    EXPECT_EQ(GetSpecialFolder(sfAppData), home + QStringLiteral("/conf"));  // no trailing delimiter
    EXPECT_EQ(GetSpecialFolder(sfLocalAppData), home + QStringLiteral("/data"));
    EXPECT_EQ(GetSpecialFolder(sfMusic), home + QStringLiteral("/Radio Music"));
    EXPECT_EQ(GetSpecialFolder(sfDocuments), home + QStringLiteral("/Papers"));
    EXPECT_EQ(GetCommonAppDataFolder(), QStringLiteral("/var/lib"));
    // Numbers without a folder, negative ones included, give an empty string.
    for (const int unknown : {-1, 36, 37, 9999})
        EXPECT_EQ(GetSpecialFolder(unknown), QString()) << unknown;
}

TEST(ApplicationFolder, IsTheExecutablesFolderWithDelimiter)
{
    EXPECT_EQ(GetApplicationFolder(), QCoreApplication::applicationDirPath() + u'/');
}

TEST(ApplicationFolder, CountsAsInstalledOnlyUnderUsrOrOpt)
{
    EXPECT_TRUE(IsInstalledUnder(QStringLiteral("/usr/bin/sendalon")));
    EXPECT_TRUE(IsInstalledUnder(QStringLiteral("/opt/sendalon/bin/sendalon")));
    // Starts with /usr but is another folder, so the match must go as far as the slash.
    EXPECT_FALSE(IsInstalledUnder(QStringLiteral("/usrlocal-build/sendalon")));
    EXPECT_FALSE(IsInstalledUnder(QStringLiteral("/optical/sendalon")));
    EXPECT_FALSE(IsInstalledUnder(QStringLiteral("/home/studio/build/sendalon")));
    EXPECT_FALSE(IsInstalledUnder(QStringLiteral("usr/bin/sendalon")));
    EXPECT_FALSE(IsInstalledUnder(QString()));
    EXPECT_EQ(IsInstalledInProgramFiles(), IsInstalledUnder(QCoreApplication::applicationFilePath()));
}

TEST(Counters, ReturnTheNewValue)
{
    int plain = 1;
    EXPECT_EQ(InterlockedDec(plain), 0);
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(InterlockedDec(plain), -1);
    EXPECT_EQ(InterlockedInc(plain), 0);
    std::atomic<int> atomic{41};
    EXPECT_EQ(InterlockedInc(atomic), 42);
    EXPECT_EQ(InterlockedDec(atomic), 41);
    EXPECT_EQ(atomic.load(), 41);
}

TEST(Threads, IdentifyTheKernelThread)
{
    EXPECT_EQ(CurrentThreadID(), int(::getpid()));  // the test runs on the main thread
    int other = 0;
    // join comes before other is read, so there is no race on it.
    std::thread([&other] { other = CurrentThreadID(); }).join();
    EXPECT_NE(other, 0);
    EXPECT_NE(other, CurrentThreadID());
}

TEST(ProcessPriority, MapsNiceValuesToTheNearestClass)
{
    // Nice value and index. The borders lie between neighbours: -16 gives 0 and -15 gives 1, 2
    // gives 3 and 3 gives 4, 12 gives 4 and 13 gives 5. A value need not be one that
    // SetProcessPriority sets.
    const std::pair<int, int> cases[] = {{-20, 0}, {-16, 0}, {-15, 1}, {-10, 1}, {-7, 2}, {-5, 2}, {-3, 2}, {-2, 3},
                                         {0, 3},   {2, 3},   {3, 4},   {5, 4},   {12, 4}, {13, 5}, {19, 5}};
    for (const auto& [nice, index] : cases)
        EXPECT_EQ(ProcessPriorityFromNice(nice), index) << "nice " << nice;
}

TEST(ProcessPriority, RefusesIndexesOutsideTheTable)
{
    EXPECT_THROW(SetProcessPriority(6), std::out_of_range);
    EXPECT_THROW(SetProcessPriority(-1), std::out_of_range);
}

TEST(ProcessPriority, SetsEveryThreadOfTheProcess)
{
    // In a child process: lowering the priority cannot be undone without privileges.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // On Linux a nice value belongs to a thread, so setting it for the process id alone would
    // leave the worker behind. The exit status tells what went wrong: 1 for a refused call, 2 for
    // the main thread, 3 for the worker, 4 for the index read back. Index 4 stands for nice value
    // 5.
    EXPECT_EXIT(
        {
            std::atomic<int> workerId{0};
            std::atomic<bool> stop{false};
            std::thread worker([&] {
                // The main thread waits for this id before it sets the priority. A thread started
                // afterwards would inherit the new value and prove nothing.
                workerId = CurrentThreadID();
                // Stays alive until its priority has been read, as the id is worthless once the
                // thread is gone.
                while (!stop)
                    std::this_thread::yield();
            });
            while (workerId == 0)
                std::this_thread::yield();
            int status = 0;
            if (!SetProcessPriority(4))
                status = 1;
            else if (::getpriority(PRIO_PROCESS, id_t(::getpid())) != 5)
                status = 2;
            else if (::getpriority(PRIO_PROCESS, id_t(workerId.load())) != 5)
                status = 3;
            else if (GetProcessPriority() != 4)
                status = 4;
            stop = true;
            worker.join();
            std::_Exit(status);
        },
        ::testing::ExitedWithCode(0), "");
}

// "Realtime" on the settings page is the highest nice value, never a real-time scheduling policy,
// which could starve the rest of the system.
TEST(ProcessPriority, TheHighestClassKeepsTheNormalSchedulingPolicy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Status 1 means a changed policy on either thread, 2 and 3 a wrong nice value or index. The
    // last two are checked only if the call succeeded, so the test also passes for a user who may
    // not raise priorities.
    EXPECT_EXIT(
        {
            std::atomic<int> workerId{0};
            std::atomic<bool> stop{false};
            std::thread worker([&] {
                workerId = CurrentThreadID();
                while (!stop)
                    std::this_thread::yield();
            });
            while (workerId == 0)
                std::this_thread::yield();
            // Without the privilege to raise the priority the call fails; the policy must stay either way.
            const bool raised = SetProcessPriority(0);
            int status = 0;
            if (::sched_getscheduler(0) != SCHED_OTHER || ::sched_getscheduler(pid_t(workerId.load())) != SCHED_OTHER)
                status = 1;
            else if (raised && ::getpriority(PRIO_PROCESS, id_t(workerId.load())) != ProcessPriorityNice[0])
                status = 2;
            else if (raised && GetProcessPriority() != 0)
                status = 3;
            stop = true;
            worker.join();
            std::_Exit(status);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Memory, ReadsTheAvailableAmount)
{
    // MemAvailable is taken, not MemFree, and kB means 1024 bytes: 9876543 kB gives 10113580032.
    EXPECT_EQ(AvailableMemoryFromMeminfo("MemTotal:       16318480 kB\nMemFree:         1012340 kB\n"
                                         "MemAvailable:    9876543 kB\nBuffers:          123 kB\n"),
              std::optional<std::int64_t>(9876543LL * 1024));
    // Without a MemAvailable line there is no result, not a guess from MemFree.
    EXPECT_EQ(AvailableMemoryFromMeminfo("MemTotal: 100 kB\nMemFree: 50 kB\n"), std::nullopt);
    // A value that is no number, or a unit other than kB, gives no result either.
    EXPECT_EQ(AvailableMemoryFromMeminfo("MemAvailable: lots kB\n"), std::nullopt);
    EXPECT_EQ(AvailableMemoryFromMeminfo("MemAvailable: 12 MB\n"), std::nullopt);

    const std::int64_t available = GetAvailablePhysicalMemory();
    const std::int64_t total = std::int64_t(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    EXPECT_GT(available, 0);
    EXPECT_LE(available, total);
}

namespace {

// Waits for a file a started program writes; the program runs on its own, so this is real
// time, bounded generously.
QByteArray WaitForFile(const QString& iPath)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        QFile file(iPath);
        // The recorder renames its finished file into place, so a file that exists is complete.
        if (file.exists() && file.open(QIODevice::ReadOnly))
            return file.readAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // No script writes this text, so the failing comparison shows that the file never came.
    return QByteArray("<not written>");
}

bool WriteScript(const QString& iPath, const QByteArray& iText)
{
    QFile file(iPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(iText);
    // Must be closed before it is run: Linux refuses to execute a file that is open for writing.
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Records its arguments, one a line, in a file beside itself, written whole by a rename.
const QByteArray kRecorder = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && /bin/mv \"$0.tmp\" \"$0.out\"\n";

class ShellOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fPath = qgetenv("PATH");
    }
    void TearDown() override { qputenv("PATH", fPath); }

    QTemporaryDir fDir;
    QByteArray fPath;
};

}  // namespace

TEST_F(ShellOpenTest, StartsAProgramWithItsParameters)
{
    const QString program = fDir.filePath(QStringLiteral("record"));
    ASSERT_TRUE(WriteScript(program, kRecorder));
    // The quotes hold two words together as one argument and are removed on the way: three
    // arguments, three lines.
    EXPECT_TRUE(ShellOpen(program, QStringLiteral("--play \"Morning Show.m3u\" 3")));
    EXPECT_EQ(WaitForFile(program + QStringLiteral(".out")), QByteArray("--play\nMorning Show.m3u\n3\n"));

    const QString hidden = fDir.filePath(QStringLiteral("record-hidden"));
    ASSERT_TRUE(WriteScript(hidden, kRecorder));
    EXPECT_TRUE(ShellOpenHidden(hidden, QString()));
    // printf runs its format once even without arguments, hence the single line break.
    EXPECT_EQ(WaitForFile(hidden + QStringLiteral(".out")), QByteArray("\n"));
}

TEST_F(ShellOpenTest, HandsDocumentsToTheDesktopOpener)
{
    QDir(fDir.path()).mkpath(QStringLiteral("bin"));
    const QString opener = fDir.filePath(QStringLiteral("bin/xdg-open"));
    ASSERT_TRUE(WriteScript(opener, kRecorder));
    // PATH holds this folder alone, so the script is found instead of a real xdg-open. The script
    // can still run because it names /bin/sh and /bin/mv in full.
    qputenv("PATH", QFile::encodeName(fDir.filePath(QStringLiteral("bin"))));
    // A name that looks like an option must reach the opener as a file name.
    EXPECT_TRUE(ShellOpen(QStringLiteral("-playlist.m3u"), QString()));
    EXPECT_EQ(WaitForFile(opener + QStringLiteral(".out")), QByteArray("./-playlist.m3u\n"));
}

TEST_F(ShellOpenTest, ReportsWhatCannotBeOpened)
{
    qputenv("PATH", QFile::encodeName(fDir.path()));  // no opener anywhere
    EXPECT_FALSE(ShellOpen(QStringLiteral("notes.txt"), QString()));
    EXPECT_FALSE(ShellOpen(QString(), QString()));
}
