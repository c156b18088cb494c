// Configuration backups as ZIP archives: what a backup takes (masks by letter case, no
// subfolders), that other tools read it (unzip -t, Python's zipfile: deflate, "/" names, the
// same bytes), that a failed backup leaves the old archive whole, that a restore brings the files
// back, and that crafted or damaged archives are refused before anything below the root folder
// changes.
#include "folder_files.h"
#include "tools/backup/config_backup.h"

#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

using namespace Qt::Literals::StringLiterals;
using namespace foldertest;

namespace {

struct TRun {
    int ExitCode = -1;
    QString Output;
};

TRun RunTool(const QString& iProgram, const QStringList& iArguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(iProgram, iArguments);
    TRun run;
    if (!process.waitForFinished(60000))
        return run;
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Output = QString::fromUtf8(process.readAll());
    return run;
}

// Runs a Python program with the arguments after it (sys.argv[1:]).
TRun Python(const QString& iProgram, const QStringList& iArguments)
{
    return RunTool(u"python3"_s, QStringList {u"-c"_s, iProgram} + iArguments);
}

class ConfigBackupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        QDir(fDir.path()).mkpath(u"root/config"_s);
        Put(Root() + u"config/Sendalon.ini"_s, "[General]\r\nPlaylistCount=2\r\n");
        Put(Root() + u"config/devices.ini"_s, "[Device0]\r\nName=Main\r\n");
        Put(Root() + u"config/notes"_s, "no extension");
        Put(Root() + u"config/sub/deep.ini"_s, "below config");
        Put(Root() + u"standard.qvt"_s, "template");
        Put(Root() + u"standard0.qve"_s, "events");
        Put(Root() + u"Standard1.qvt"_s, "other letter case");
        Put(Root() + u"mystandard.qvt"_s, "ends like a template");
        Put(Root() + u"other.txt"_s, "not configuration");
    }

    QString Root() const { return fDir.filePath(u"root/"_s); }
    QString Path(const QString& iName) const { return fDir.filePath(iName); }

    QTemporaryDir fDir;
};

const QStringList kBackedUp
    = {u"config/Sendalon.ini"_s, u"config/devices.ini"_s, u"config/notes"_s, u"standard.qvt"_s, u"standard0.qve"_s};

TEST_F(ConfigBackupTest, TakesTheConfigFolderAndTheStandardFilesByCaseSensitiveMasks)
{
    EXPECT_EQ(ConfigBackupFiles(Root()), kBackedUp);
    EXPECT_EQ(WriteConfigBackup(Root(), Path(u"backup.zip"_s)), kBackedUp);
}

TEST_F(ConfigBackupTest, OtherToolsReadTheArchiveWithDeflateAndForwardSlashes)
{
    const QString archive = Path(u"backup.zip"_s);
    WriteConfigBackup(Root(), archive);

    const TRun test = RunTool(u"unzip"_s, {u"-t"_s, archive});
    EXPECT_EQ(test.ExitCode, 0) << test.Output.toStdString();
    EXPECT_TRUE(test.Output.contains(u"No errors detected"_s)) << test.Output.toStdString();

    // Each entry: its name, its compression method and whether its bytes equal the file's.
    const TRun listed = Python(u"import sys, zipfile\n"
                               u"root = sys.argv[2]\n"
                               u"with zipfile.ZipFile(sys.argv[1]) as z:\n"
                               u"    for i in z.infolist():\n"
                               u"        same = z.read(i) == open(root + i.filename, 'rb').read()\n"
                               u"        print(i.filename, i.compress_type, same)\n"_s,
                               {archive, Root()});
    ASSERT_EQ(listed.ExitCode, 0) << listed.Output.toStdString();
    QStringList expected;
    for (const QString& name : kBackedUp)
        expected << name + u" 8 True"_s;
    EXPECT_EQ(listed.Output.trimmed().split(u'\n'), expected);
}

TEST_F(ConfigBackupTest, DefaultNameHoldsTheFourteenDigitsOfTheLocalTime)
{
    const struct {
        QDateTime Time;
        QString Name;
    } cases[] = {
        {QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), u"config-20260102030405.zip"_s},
        {QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)), u"config-19991231235959.zip"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultBackupArchiveName(c.Time), c.Name);
}

TEST_F(ConfigBackupTest, AFailedBackupLeavesTheOldArchiveWholeAndNoTemporaryFile)
{
    QDir(fDir.path()).mkpath(u"out"_s);
    const QString archive = Path(u"out/backup.zip"_s);
    Put(archive, "the previous backup");
    // A configuration file that cannot be read: the process's memory fails at its first byte.
    ASSERT_TRUE(QFile::link(u"/proc/self/mem"_s, Root() + u"config/unreadable.ini"_s));
    EXPECT_THROW(WriteConfigBackup(Root(), archive), EConfigBackupError);
    EXPECT_EQ(Read(archive), "the previous backup");
    EXPECT_EQ(QDir(Path(u"out"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList {u"backup.zip"_s});

    // Once the file is readable again the archive is replaced, with the old one's permissions.
    QFile::remove(Root() + u"config/unreadable.ini"_s);
    QFile::setPermissions(archive, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    WriteConfigBackup(Root(), archive);
    EXPECT_EQ(RunTool(u"unzip"_s, {u"-t"_s, archive}).ExitCode, 0);
    EXPECT_EQ(QFile::permissions(archive) & QFileDevice::Permissions(0x7077),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_EQ(QDir(Path(u"out"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList {u"backup.zip"_s});
}

TEST_F(ConfigBackupTest, RestorePutsBackTheArchivedFilesAndLeavesOthersAlone)
{
    const QString archive = Path(u"backup.zip"_s);
    WriteConfigBackup(Root(), archive);
    const std::map<QString, QByteArray> before = Snapshot(Root());

    Put(Root() + u"config/Sendalon.ini"_s, "[General]\r\nPlaylistCount=7\r\n");
    QFile::remove(Root() + u"config/devices.ini"_s);
    QFile::remove(Root() + u"standard0.qve"_s);
    Put(Root() + u"config/added.ini"_s, "made after the backup");

    EXPECT_EQ(RestoreConfigBackup(Root(), archive), kBackedUp);
    std::map<QString, QByteArray> expected = before;
    expected[u"config/added.ini"_s] = "made after the backup";
    EXPECT_EQ(Snapshot(Root()), expected);
    // Nothing of the restore's work is left beside the root folder.
    EXPECT_EQ(QDir(fDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList {u"backup.zip"_s, u"root"_s}));
}

TEST_F(ConfigBackupTest, RestoreOnAnotherRootRecreatesTheConfigFolder)
{
    const QString archive = Path(u"backup.zip"_s);
    WriteConfigBackup(Root(), archive);
    const QString other = Path(u"elsewhere/"_s);
    QDir().mkpath(other);
    RestoreConfigBackup(other, archive);
    for (const QString& name : kBackedUp)
        EXPECT_EQ(Read(other + name), Read(Root() + name)) << name.toStdString();
}

TEST_F(ConfigBackupTest, AnEmptyOrRelativeRootFolderIsRefusedNotTakenAgainstTheWorkingFolder)
{
    const QString archive = Path(u"backup.zip"_s);
    WriteConfigBackup(Root(), archive);
    const QString saved = QDir::currentPath();
    const QString work = Path(u"work"_s);
    QDir().mkpath(work);
    QDir::setCurrent(work);
    for (const QString& root : {QString(), u"root"_s, u"."_s}) {
        SCOPED_TRACE(root.toStdString());
        EXPECT_THROW(RestoreConfigBackup(root, archive), EConfigBackupError);
        EXPECT_THROW(WriteConfigBackup(root, Path(u"other.zip"_s)), EConfigBackupError);
    }
    QDir::setCurrent(saved);
    EXPECT_TRUE(QDir(work).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path(u"other.zip"_s)));
}

// Archives that must change nothing: each is written by Python's zipfile with a changed
// Sendalon.ini first, so a restore that wrote before judging the whole archive shows.
TEST_F(ConfigBackupTest, CraftedAndDamagedArchivesAreRefusedAndChangeNothing)
{
    const QString outside = Path(u"escaped"_s);
    const struct {
        const char* Case;
        QString Entry;
        QString Kind;  // "file", "link", "fifo", "truncated" or "corrupt"
        int System = 3;  // the entry's "made by" system: 3 Unix, 0 MS-DOS, 19 macOS
    } cases[] = {
        {"parent folder", u"../escaped"_s, u"file"_s},
        {"parent folder inside a path", u"config/../../escaped"_s, u"file"_s},
        {"parent folder with backslashes", u"config\\..\\..\\escaped"_s, u"file"_s},
        {"absolute path", u"/etc/x"_s, u"file"_s},
        {"absolute path into the test folder", outside, u"file"_s},
        {"drive letter", u"C:\\escaped"_s, u"file"_s},
        {"symbolic link", u"config/link.ini"_s, u"link"_s},
        // Other tools read a Unix type from every system that stores one, not only from Unix.
        {"symbolic link made on macOS", u"config/link.ini"_s, u"link"_s, 19},
        {"symbolic link made on MS-DOS", u"config/link.ini"_s, u"link"_s, 0},
        {"named pipe", u"config/pipe.ini"_s, u"fifo"_s},
        {"truncated archive", u"config/devices.ini"_s, u"truncated"_s},
        {"data that does not match its checksum", u"config/devices.ini"_s, u"corrupt"_s},
    };
    const QString program = uR"(import sys, zipfile
archive, entry, kind, system = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
with zipfile.ZipFile(archive, 'w') as z:
    z.writestr('config/Sendalon.ini', b'[General]\r\nPlaylistCount=99\r\n', zipfile.ZIP_DEFLATED)
    if kind in ('link', 'fifo'):
        info = zipfile.ZipInfo(entry)
        info.create_system = system
        info.external_attr = ((0o120777 if kind == 'link' else 0o010644) << 16)
        z.writestr(info, '/etc/passwd')
    else:
        z.writestr(entry, b'MARKER-' * 200, zipfile.ZIP_STORED)
data = open(archive, 'rb').read()
if kind == 'truncated':
    data = data[:len(data) // 2]
if kind == 'corrupt':
    at = data.index(b'MARKER-')
    data = data[:at] + b'X' + data[at + 1:]
open(archive, 'wb').write(data)
)"_s;
    const std::map<QString, QByteArray> before = Snapshot(Root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const QString archive = Path(u"crafted.zip"_s);
        const TRun made = Python(program, {archive, c.Entry, c.Kind, QString::number(c.System)});
        ASSERT_EQ(made.ExitCode, 0) << made.Output.toStdString();
        EXPECT_THROW(RestoreConfigBackup(Root(), archive), EConfigBackupError);
        EXPECT_EQ(Snapshot(Root()), before);
        EXPECT_FALSE(QFileInfo::exists(outside));
        EXPECT_EQ(QDir(fDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList {u"crafted.zip"_s, u"root"_s}));
    }
}

TEST_F(ConfigBackupTest, AnArchiveThatCannotTakeItsPlaceChangesNothing)
{
    const QString archive = Path(u"backup.zip"_s);
    WriteConfigBackup(Root(), archive);
    Put(Root() + u"config/Sendalon.ini"_s, "changed since");
    // The archive's last file meets a folder of that name: found after every entry was read,
    // before the first file moved.
    QFile::remove(Root() + u"standard0.qve"_s);
    QDir(Root()).mkpath(u"standard0.qve/inside"_s);
    const std::map<QString, QByteArray> before = Snapshot(Root());
    EXPECT_THROW(RestoreConfigBackup(Root(), archive), EConfigBackupError);
    EXPECT_EQ(Snapshot(Root()), before);
}

}  // namespace
