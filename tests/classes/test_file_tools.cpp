// Paths, copies, data-folder paths, safe file names, network mounts, dialog directories and
// filters, reading files and resources, and writing a file whole.
#include "classes/enums/enum_types.h"
#include "classes/files/file_tools.h"
#include "classes/system/save_file.h"
#include "classes/xml/strings_list.h"
#include "test_file_tools.h"
#include "../file_size_limit.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// A failed open ends this helper but not the calling test, which goes on and fails at its later
// checks. Existing content is truncated, and the data is flushed when the QFile is destroyed.
void WriteFile(const QString& iPath, const QByteArray& iBytes)
{
    QFile file(iPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << iPath.toStdString();
    file.write(iBytes);
}

// A file that cannot be opened reads as empty, so a comparison with an empty result would not tell
// a missing file from an empty one.
QByteArray ReadFile(const QString& iPath)
{
    QFile file(iPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The caller names the exception type E, and F is deduced from the lambda. An exception of another
// type is not caught here and makes gtest fail the test. The fallback text differs from the
// messages expected below, so a call that does not throw fails the comparison too.
template <class E, class F>
QString MessageOf(F&& iCall)
{
    try {
        iCall();
    } catch (const E& e) {
        return e.Message();
    }
    return u"<no exception>"_s;
}

// Each test works in its own temporary folder, which is removed along with the fixture.
class FileToolsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }
    QString Path(const QString& iName) const { return fDir.filePath(iName); }
    // Hidden entries are included so that a leftover temporary file with a leading dot would be
    // noticed. QDir sorts by name by default, so the result can be compared with a fixed list.
    QStringList Entries() const { return QDir(fDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

    QTemporaryDir fDir;
};

}  // namespace

TEST_F(FileToolsTest, CopyReplacesAnExistingTargetOnlyWhenAskedAndLeavesNoPartialFile)
{
    WriteFile(Path(u"from.mp3"_s), "new content");
    WriteFile(Path(u"to.mp3"_s), "old");

    // Without permission to replace, the call must fail before it touches the target, which the
    // next check confirms by reading "old" again.
    EXPECT_EQ(MessageOf<EFileToolsError>([&] { CopyFileChecked(Path(u"from.mp3"_s), Path(u"to.mp3"_s), false); }),
              u"File exists"_s);
    EXPECT_EQ(ReadFile(Path(u"to.mp3"_s)), "old");

    CopyFileChecked(Path(u"from.mp3"_s), Path(u"to.mp3"_s), true);
    EXPECT_EQ(ReadFile(Path(u"to.mp3"_s)), "new content");

    // The copy is readable as the source is, not only by its owner like a private temporary file.
    ASSERT_TRUE(QFile::setPermissions(Path(u"from.mp3"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                              | QFile::ReadOther));
    CopyFileChecked(Path(u"from.mp3"_s), Path(u"fresh.mp3"_s), false);
    EXPECT_EQ(ReadFile(Path(u"fresh.mp3"_s)), "new content");
    // The target did not exist before, so its permissions come from the copy itself and not from
    // an earlier file.
    EXPECT_EQ(QFile::permissions(Path(u"fresh.mp3"_s)), QFile::permissions(Path(u"from.mp3"_s)));

    // A missing source and a missing target folder give the same system message. Replacing is
    // allowed in these calls, so the existence check cannot be what stops them.
    EXPECT_EQ(MessageOf<EFileToolsError>([&] { CopyFileChecked(Path(u"missing.mp3"_s), Path(u"x.mp3"_s), true); }),
              u"No such file or directory"_s);
    EXPECT_EQ(MessageOf<EFileToolsError>(
                  [&] { CopyFileChecked(Path(u"from.mp3"_s), Path(u"no/such/folder/x.mp3"_s), true); }),
              u"No such file or directory"_s);
    // A folder as the source is refused. x.mp3 must not appear in the listing below, although two
    // calls named it as their target.
    EXPECT_EQ(MessageOf<EFileToolsError>([&] { CopyFileChecked(fDir.path(), Path(u"x.mp3"_s), true); }),
              u"Is a directory"_s);
    // No temporary copies stay behind after the failures.
    EXPECT_EQ(Entries(), (QStringList{u"fresh.mp3"_s, u"from.mp3"_s, u"to.mp3"_s}));
}

// The size limit stands in for a full disk. The new contents are small enough to sit in the
// writer's buffer until the end: the failure shows only when that buffer is written out.
TEST_F(FileToolsTest, SaveReplacesTheFileWholeOrLeavesTheOldOne)
{
    QString error;
    ASSERT_TRUE(SaveFileBytes(Path(u"station.ini"_s), "old contents", error)) << error.toStdString();
    EXPECT_EQ(ReadFile(Path(u"station.ini"_s)), "old contents");
    // The second save goes over an existing file with shorter content, so a remainder of "old
    // contents" would show up in the comparison.
    ASSERT_TRUE(SaveFileBytes(Path(u"station.ini"_s), "new", error));
    EXPECT_EQ(ReadFile(Path(u"station.ini"_s)), "new");

    const QByteArray large(8000, 'x');
    // Starts as true so that the false expected below can only come from the call.
    bool saved = true;
    {
        // The 8000 bytes to be saved exceed the 4096 given here. The block destroys the limit
        // before the results are checked, so the checks and the later saves run without it.
        TFileSizeLimit limit(4096);
        saved = SaveFileBytes(Path(u"station.ini"_s), large, error);
    }
    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.isEmpty());
    // The failed save must leave the previous content intact, which rules out truncating the file
    // before the new bytes are completely written.
    EXPECT_EQ(ReadFile(Path(u"station.ini"_s)), "new");

    // The text of the previous failure is cleared, so the check below proves that this call set
    // its own message.
    error.clear();
    EXPECT_FALSE(SaveFileBytes(Path(u"no/such/folder/station.ini"_s), "x", error));
    EXPECT_FALSE(error.isEmpty());
    // Nothing half written stays beside the file.
    EXPECT_EQ(Entries(), QStringList{u"station.ini"_s});
}

TEST(FilePaths, RebasePathMovesOnlyPathsBelowTheOldRoot)
{
    struct TRow {
        const char16_t* OldRoot;
        const char16_t* NewRoot;
        const char16_t* Path;
        const char16_t* Expected;
    };
    // The old root must end at a separator: C:\Music2 begins with C:\Music, but the rest starts
    // with 2, so the path stays as it is. A trailing separator on either root is accepted and not
    // doubled. The rest of the path takes on the separators of the new root, as in
    // M:\Library\Pop\x.mp3, which becomes /srv/library/Pop/x.mp3. An empty old root moves nothing.
    const TRow rows[] = {
        {u"C:\\Music", u"D:\\Audio", u"C:\\Music\\a.mp3", u"D:\\Audio\\a.mp3"},
        {u"C:\\Music", u"D:\\Audio", u"C:\\Music2\\a.mp3", u"C:\\Music2\\a.mp3"},
        {u"C:\\Music\\", u"D:\\Audio", u"C:\\Music\\Pop\\a.mp3", u"D:\\Audio\\Pop\\a.mp3"},
        {u"C:\\Music", u"D:\\Audio", u"c:\\music\\a.mp3", u"c:\\music\\a.mp3"},  // case-sensitive
        {u"C:\\Music", u"D:\\Audio", u"C:\\Music", u"C:\\Music"},              // the root itself
        {u"/srv/music", u"/mnt/audio", u"/srv/music/pop/a.mp3", u"/mnt/audio/pop/a.mp3"},
        {u"/srv/music/", u"/mnt/audio/", u"/srv/music/a.mp3", u"/mnt/audio/a.mp3"},
        {u"/srv/music", u"/mnt/audio", u"/srv/musicbox/a.mp3", u"/srv/musicbox/a.mp3"},
        {u"/srv/music", u"/mnt/audio", u"/SRV/music/a.mp3", u"/SRV/music/a.mp3"},
        // A library moved from a Windows drive onto this system.
        {u"M:\\Library", u"/srv/library", u"M:\\Library\\Pop\\x.mp3", u"/srv/library/Pop/x.mp3"},
        {u"", u"/srv", u"/a.mp3", u"/a.mp3"},
    };
    for (const TRow& row : rows) {
        // Adds the path to a failure message, since the rows share one assertion.
        SCOPED_TRACE(QString::fromUtf16(row.Path).toStdString());
        EXPECT_EQ(RebasePath(QString::fromUtf16(row.OldRoot), QString::fromUtf16(row.NewRoot), QString::fromUtf16(row.Path)),
                  QString::fromUtf16(row.Expected));
    }
}

TEST(FilePaths, DataFolderPathsAreStoredWithTheMarkerAndExpandBack)
{
    struct TRow {
        const char16_t* Root;
        const char16_t* Path;
        const char16_t* Stored;
    };
    // The marker is followed by a backslash whatever the root looks like, but the rest of the path
    // is stored untouched: jingles/id.wav keeps its forward slash. The comparison is
    // case-sensitive even for Windows paths, and a root is matched up to a separator, so C:\DataX
    // does not count as below C:\Data.
    const TRow rows[] = {
        {u"C:\\Data", u"C:\\Data\\music\\a.mp3", u"$DATAFOLDER\\music\\a.mp3"},
        {u"C:\\Data", u"c:\\data\\music\\a.mp3", u"c:\\data\\music\\a.mp3"},
        {u"C:\\Data", u"C:\\DataX\\a.mp3", u"C:\\DataX\\a.mp3"},
        {u"/home/radio/sendalon", u"/home/radio/sendalon/jingles/id.wav", u"$DATAFOLDER\\jingles/id.wav"},
        {u"/home/radio/sendalon/", u"/home/radio/sendalon/a.mp3", u"$DATAFOLDER\\a.mp3"},
        {u"/home/radio/sendalon", u"/home/radio/sendalon2/a.mp3", u"/home/radio/sendalon2/a.mp3"},
        {u"/home/radio/sendalon", u"/srv/a.mp3", u"/srv/a.mp3"},
    };
    for (const TRow& row : rows) {
        const QString root = QString::fromUtf16(row.Root);
        const QString path = QString::fromUtf16(row.Path);
        SCOPED_TRACE(path.toStdString());
        const QString stored = MakeDataFolderRelativeTo(root, path);
        EXPECT_EQ(stored, QString::fromUtf16(row.Stored));
        // Every row must survive the round trip. Paths outside the root were stored unchanged and
        // expand to themselves, and a root with a trailing slash must not lead to a doubled one.
        // With the Windows root the backslashes stay, so the separators follow the root.
        EXPECT_EQ(ExpandDataFolderPathFrom(root, stored), path);
    }
    // Stored on a Windows installation, read here.
    EXPECT_EQ(ExpandDataFolderPathFrom(u"/home/radio/sendalon"_s, u"$DATAFOLDER\\music\\pop\\a.mp3"_s),
              u"/home/radio/sendalon/music/pop/a.mp3"_s);
    // Only the exact marker counts.
    EXPECT_EQ(ExpandDataFolderPathFrom(u"/data"_s, u"$datafolder\\a.mp3"_s), u"$datafolder\\a.mp3"_s);
    // The marker counts only at the very start of the text.
    EXPECT_EQ(ExpandDataFolderPathFrom(u"/data"_s, u"x$DATAFOLDER\\a.mp3"_s), u"x$DATAFOLDER\\a.mp3"_s);

    Ref<TFileTestInstance> instance = MakeRef<TFileTestInstance>();
    // The variants that take an instance get the root from its GetRootFolder, which returns this
    // field. Expanding also turns the inner backslash of config\x.ini into a slash, because this
    // root uses slashes.
    instance->RootFolder = u"/var/lib/sendalon"_s;
    EXPECT_EQ(MakeDataFolderRelative(instance.get(), u"/var/lib/sendalon/config/x.ini"_s), u"$DATAFOLDER\\config/x.ini"_s);
    EXPECT_EQ(ExpandDataFolderPath(instance.get(), u"$DATAFOLDER\\config\\x.ini"_s), u"/var/lib/sendalon/config/x.ini"_s);
}

TEST(FilePaths, SanitizeFilenameTurnsHostileNamesIntoOneSafeName)
{
    // A run of forbidden characters and blanks becomes one space, and the ends are trimmed: in "a:
    // b//c?" the colon with its blank and the two slashes each become one space, and the question
    // mark vanishes at the end, leaving "a b c". Leading dots are kept, so "../x" gives ".. x", a
    // single name without a separator. The split literals such as "\x07" "and" are needed because
    // a hex escape would otherwise swallow the a that follows as another digit.
    const std::pair<QString, QString> rows[] = {
        {u"a: b//c?"_s, u"a b c"_s},
        {u"../x"_s, u".. x"_s},
        {u"..\\..\\etc\\passwd"_s, u".. .. etc passwd"_s},
        {u"/etc/passwd"_s, u"etc passwd"_s},
        {u"Artist - Title"_s, u"Artist - Title"_s},
        {u"  padded  "_s, u"padded"_s},
        {u"tab\there"_s, u"tab here"_s},
        {u"line\r\nbreak"_s, u"line break"_s},
        {u"bell\x07" "and\x1b" "escape"_s, u"bell and escape"_s},
        {u"nul"_s + QChar(0) + u"byte"_s, u"nul byte"_s},
        {u"del\x7f" "char"_s, u"del char"_s},
        {u"<x|y>\"z\"*"_s, u"x y z"_s},
        {u".hidden"_s, u".hidden"_s},
        {u"Caf\u00e9 \u00fcber"_s, u"Caf\u00e9 \u00fcber"_s},
    };
    for (const auto& [input, expected] : rows) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(SanitizeFilename(input), expected);
    }
    // These inputs leave nothing usable. A result of one or two dots is refused like an empty one,
    // since those names mean folders: "/../" shrinks to ".." and throws.
    for (const QString& input : {u""_s, u"???"_s, u" \t\n "_s, u".."_s, u"."_s, u"/../"_s, u"*"_s}) {
        SCOPED_TRACE(input.toStdString());
        // The message ends with the input as it was given, control characters included, not with
        // the cleaned text.
        EXPECT_EQ(MessageOf<EInvalidFileName>([&] { SanitizeFilename(input); }),
                  u"Resulting FileName was empty Input string was: "_s + input);
    }
}

TEST(FilePaths, SmallPathTextsAndLocationKinds)
{
    // Only the last extension is removed, so a.b.mp3 becomes a.b. Slashes and backslashes both end
    // the folder part.
    EXPECT_EQ(ExtractFileNameWithoutExt(u"/music/pop/a.b.mp3"_s), u"a.b"_s);
    EXPECT_EQ(ExtractFileNameWithoutExt(u"C:\\music\\track.wav"_s), u"track"_s);
    EXPECT_EQ(ExtractFileNameWithoutExt(u"noext"_s), u"noext"_s);
    // An empty path stays empty; adding a delimiter would turn it into the root folder.
    EXPECT_EQ(IncludeTrailingDelimiterOrEmpty(u""_s), u""_s);
    EXPECT_EQ(IncludeTrailingDelimiterOrEmpty(u"/srv"_s), u"/srv/"_s);
    EXPECT_EQ(IncludeTrailingDelimiterOrEmpty(u"/srv/"_s), u"/srv/"_s);
    // The delimiter follows the style already used in the path, so a Windows path gets a backslash
    // even on this system.
    EXPECT_EQ(IncludeTrailingDelimiterOrEmpty(u"C:\\Data"_s), u"C:\\Data\\"_s);
    EXPECT_TRUE(GetTempDirectory().endsWith(u'/'));

    // The URL prefixes are matched without regard to case. A colon alone does not make a URL, as
    // C:\x.mp3 shows, nor do the letters http, as httpx.mp3 shows; both are local.
    const std::pair<QString, TFileLocationKind> kinds[] = {
        {u""_s, flkEmpty},
        {u"http://host/a.mp3"_s, flkURL},
        {u"HTTPS://host/a.mp3"_s, flkURL},
        {u"Ftp://host/a.mp3"_s, flkURL},
        {u"ram:jingle"_s, flkRAM},
        {u"DBSERVER:42"_s, flkDBServer},
        {u"C:\\x.mp3"_s, flkLocal},
        {u"/srv/x.mp3"_s, flkLocal},
        {u"httpx.mp3"_s, flkLocal},
    };
    for (const auto& [reference, kind] : kinds)
        EXPECT_EQ(GetFileLocationKind(reference), kind) << reference.toStdString();
}

TEST_F(FileToolsTest, SizesAndShortcuts)
{
    WriteFile(Path(u"five.bin"_s), "12345");
    std::int64_t size = -1;
    EXPECT_TRUE(TryGetFileSize(Path(u"five.bin"_s), size));
    EXPECT_EQ(size, 5);
    // Reset to a value no file can have, so that the last check shows that both failed calls left
    // the output alone.
    size = -1;
    EXPECT_FALSE(TryGetFileSize(Path(u"missing.bin"_s), size));
    // A folder has no file size, so the call fails although the path exists.
    EXPECT_FALSE(TryGetFileSize(fDir.path(), size));
    EXPECT_EQ(size, -1);

    ASSERT_TRUE(QFile::link(Path(u"five.bin"_s), Path(u"shortcut"_s)));
    // A link resolves to the absolute path of its target. A plain file and a missing path come
    // back exactly as given, so callers need not check first.
    EXPECT_EQ(ResolveShortcut(Path(u"shortcut"_s)), QFileInfo(Path(u"five.bin"_s)).absoluteFilePath());
    EXPECT_EQ(ResolveShortcut(Path(u"five.bin"_s)), Path(u"five.bin"_s));
    EXPECT_EQ(ResolveShortcut(Path(u"missing.bin"_s)), Path(u"missing.bin"_s));
}

TEST(NetworkPaths, TheMountThatHoldsAPathDecides)
{
    // The fifth field of a line is the mount point, and the file system type follows the lone
    // dash. Optional fields such as shared:1 may be absent, as in the last three lines, so the
    // type has no fixed column. A raw string is used so that \040, the kernel's notation for a
    // space, reaches the parser as four characters.
    const QString mountInfo = uR"(22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw
30 22 0:40 / /mnt/music rw,relatime shared:5 - nfs4 server:/export/music rw,vers=4.2
31 30 8:2 / /mnt/music/local rw,relatime shared:6 - ext4 /dev/sdb1 rw
32 22 0:41 / /media/remote rw,nosuid - fuse.sshfs radio@host:/srv rw,user_id=1000
33 22 0:42 / /mnt/with\040space rw - cifs //nas/share rw
34 22 0:43 / /mnt/music2 rw - tmpfs tmpfs rw
)"_s;
    // The deepest mount point that contains the path wins: /mnt/music/local/a.mp3 lies below /,
    // /mnt/music and /mnt/music/local, and the last one makes it ext4. Mount points end at a
    // separator, so /mnt/music2 does not fall under /mnt/music. The mount point itself belongs to
    // its own mount.
    const std::pair<QString, QString> rows[] = {
        {u"/home/radio/a.mp3"_s, u"ext4"_s},
        {u"/mnt/music"_s, u"nfs4"_s},
        {u"/mnt/music/pop/a.mp3"_s, u"nfs4"_s},
        {u"/mnt/music/local/a.mp3"_s, u"ext4"_s},
        {u"/mnt/music2/a.mp3"_s, u"tmpfs"_s},
        {u"/media/remote/x"_s, u"fuse.sshfs"_s},
        {u"/mnt/with space/x.mp3"_s, u"cifs"_s},
    };
    for (const auto& [path, type] : rows)
        EXPECT_EQ(FileSystemTypeFromMountInfo(path, mountInfo), type) << path.toStdString();
    // Without a matching mount the type is empty, which the list further down treats as not being
    // a network type.
    EXPECT_EQ(FileSystemTypeFromMountInfo(u"/x"_s, u""_s), u""_s);

    for (const QString& type : {u"nfs"_s, u"nfs4"_s, u"cifs"_s, u"smb3"_s, u"fuse.sshfs"_s, u"9p"_s, u"CIFS"_s})
        EXPECT_TRUE(IsNetworkFileSystemType(type)) << type.toStdString();
    // A fuse type is not enough by itself: fuse.sshfs counts as network, while plain fuse and
    // fuse.gvfsd-fuse do not.
    for (const QString& type : {u"ext4"_s, u"tmpfs"_s, u"btrfs"_s, u"fuse"_s, u"fuse.gvfsd-fuse"_s, u""_s})
        EXPECT_FALSE(IsNetworkFileSystemType(type)) << type.toStdString();

    // Both spellings of a share are recognised by their text alone; no such server needs to be
    // mounted.
    EXPECT_TRUE(IsUNCPath(u"\\\\server\\share\\a.mp3"_s));
    EXPECT_TRUE(IsUNCPath(u"//server/share/a.mp3"_s));
    EXPECT_FALSE(IsUNCPath(u""_s));
    QTemporaryDir local;
    const QString mounts = QString::fromUtf8(ReadFile(u"/proc/self/mountinfo"_s));
    // The temporary folder may itself lie on a network mount, in which case the expectation would
    // be wrong and is skipped. The path tested does not exist yet, so the answer has to come from
    // the part of it that does.
    if (!IsNetworkFileSystemType(FileSystemTypeFromMountInfo(local.path(), mounts))) {
        EXPECT_FALSE(IsUNCPath(local.filePath(u"not/yet/created.mp3"_s)));
    }
}

TEST(StandardActionLists, FileNamesFollowTheKeys)
{
    // The file name is the key followed by Actions.qva, so changing a key changes which file is
    // looked up.
    const std::pair<TStandardActionList, const char16_t*> rows[] = {
        {salMenu, u"MenuActions.qva"},
        {salStartup, u"StartupActions.qva"},
        {salShutdown, u"ShutdownActions.qva"},
        {salPlaylistEmpty, u"PlaylistEmptyActions.qva"},
        {salOnAir, u"OnAirActions.qva"},
        {salOffAir, u"OffAirActions.qva"},
        {salPFLOn, u"PFLOnActions.qva"},
        {salPFLOff, u"PFLOffActions.qva"},
        {salExtPFLOn, u"ExtPFLOnActions.qva"},
        {salExtPFLOff, u"ExtPFLOffActions.qva"},
    };
    for (const auto& [kind, name] : rows)
        EXPECT_EQ(GetStandardActionListFileName(u"/var/lib/sendalon"_s, kind),
                  u"/var/lib/sendalon/config/"_s + QString::fromUtf16(name));
    // A Windows root keeps its backslashes, and its trailing one is not doubled.
    EXPECT_EQ(GetStandardActionListFileName(u"C:\\Data\\"_s, salMenu), u"C:\\Data\\config\\MenuActions.qva"_s);

    Ref<TTestInstance> plain = MakeRef<TTestInstance>();
    EXPECT_THROW(LoadStandardActionList(plain.get(), salMenu), EFileToolsError);
    // This instance does offer the file services, but its CreateActionList returns null and its
    // root folder is empty. Loading must report that with an exception, not return null.
    Ref<TFileTestInstance> noFactory = MakeRef<TFileTestInstance>();
    EXPECT_THROW(LoadStandardActionList(noFactory.get(), salMenu), EFileToolsError);
}

TEST_F(FileToolsTest, DialogDirectoryIsHandedOverAndTheWorkingDirectoryStays)
{
    Ref<TFileTestInstance> instance = MakeRef<TFileTestInstance>();
    instance->Config().SetString(u"defaultdirectories"_s, u"DefaultDirectories"_s, u"OpenPlaylist"_s, fDir.path());
    // Configured, but never created. It separates the dialog lookup, which checks that the folder
    // exists, from a plain read of the setting.
    instance->Config().SetString(u"defaultdirectories"_s, u"DefaultDirectories"_s, u"ExportAudio"_s,
                                 Path(u"gone"_s));
    // Taken before the lookups so that the last check can show that none of them changed the
    // directory of the process.
    const QString workingDirectory = QDir::currentPath();

    EXPECT_EQ(GetDefaultDirectory(instance->GetConfig(), ddOpenPlaylist, u"/fallback"_s), fDir.path());
    EXPECT_EQ(GetDefaultDirectory(instance->GetConfig(), ddSavePlaylist, u"/fallback"_s), u"/fallback"_s);
    // A null configuration is allowed and behaves like one without an entry.
    EXPECT_EQ(GetDefaultDirectory(nullptr, ddSavePlaylist, u"/fallback"_s), u"/fallback"_s);

    EXPECT_EQ(GetDefaultDialogDirectory(instance.get(), ddOpenPlaylist), fDir.path());
    EXPECT_EQ(GetDefaultDialogDirectory(instance.get(), ddExportAudio), u""_s);  // configured, but missing
    // Where nothing is configured or the instance is null, the result is empty, which leaves the
    // choice of folder to the dialog.
    EXPECT_EQ(GetDefaultDialogDirectory(instance.get(), ddRunScript), u""_s);
    EXPECT_EQ(GetDefaultDialogDirectory(nullptr, ddRunScript), u""_s);
    EXPECT_EQ(QDir::currentPath(), workingDirectory);
}

TEST(FileDialogFilters, TextsOfTheFixedAndTheFactoryFilters)
{
    // A filter text alternates caption and masks, separated by bars, with several masks joined by
    // semicolons.
    EXPECT_EQ(GetScriptFileFilter(), u"Sendalon Script files (*.qvs, *.qvsx)|*.qvs;*.qvsx|All files|*.*"_s);
    EXPECT_EQ(GetActionListFileFilter(), u"Sendalon Action List (*.qva)|*.qva|All files|*.*"_s);

    Ref<TFileTestInstance> instance = MakeRef<TFileTestInstance>();
    instance->AudioExtensions = {u"mp3"_s, u"wav"_s, u"flac"_s};
    EXPECT_EQ(GetAudioFileFilter(instance.get()),
              u"Audio files (*.mp3;*.wav;*.flac)|*.mp3;*.wav;*.flac|All files|*.*"_s);

    QList<Ref<IFactoryClass>> classes;
    // Without importers the first entry still has a mask, the bare "*.", so that captions and
    // masks stay paired.
    EXPECT_EQ(GetPlaylistFileFilterEx(instance.get(), classes), u"All supported files|*.|All files|*.*"_s);
    EXPECT_TRUE(classes.isEmpty());

    // The second class has no extensions and must vanish from both the filter text and the class
    // list. The extension m3u is shared by the first and third classes.
    instance->ImporterClasses = {
        Ref<IFactoryClass>(new TTestImporterClass(u"M3U"_s, u"M3U playlist"_s, {u"m3u8"_s, u"m3u"_s})),
        Ref<IFactoryClass>(new TTestImporterClass(u"None"_s, u"Nothing"_s, {})),
        Ref<IFactoryClass>(new TTestImporterClass(u"PLS"_s, u"PLS playlist"_s, {u"pls"_s, u"m3u"_s})),
    };
    // The combined entry is sorted and lists m3u once, while the entry of a class keeps its own
    // order, m3u8 before m3u.
    EXPECT_EQ(GetPlaylistFileFilterEx(instance.get(), classes),
              u"All supported files|*.m3u;*.m3u8;*.pls|M3U playlist|*.m3u8;*.m3u|PLS playlist|*.pls;*.m3u|All files|*.*"_s);
    // The classes line up with the filter entries between the combined one and the last, so a
    // chosen filter can be traced back to its class.
    ASSERT_EQ(classes.size(), 2);
    EXPECT_EQ(classes[0]->GetClassID(), u"M3U"_s);
    EXPECT_EQ(classes[1]->GetClassID(), u"PLS"_s);
    EXPECT_EQ(GetPlaylistFileFilter(instance.get()), GetPlaylistFileFilterEx(instance.get(), classes));

    // A caption listing its own patterns shows them once, as the dialog reads them (no commas).
    EXPECT_EQ(FileDialogNameFilters(GetScriptFileFilter()),
              (QStringList{u"Sendalon Script files (*.qvs *.qvsx)"_s, u"All files (*)"_s}));
    // The trailing bar adds no entry. The word JSON in brackets is not a pattern, so the masks are
    // appended after it. Where a caption names *.txt but the mask is *.csv, both are shown, since
    // only a matching list is merged. An entry with empty masks is dropped, and *.* becomes a
    // plain star, which also covers names without a dot.
    const struct {
        const char16_t* Filter;
        QStringList Expected;
    } kFilters[] = {
        {u"XML File (*.xml)|*.xml|", {u"XML File (*.xml)"_s}},
        {u"Playlist (JSON)|*.qvpj;*.json|", {u"Playlist (JSON) (*.qvpj *.json)"_s}},
        {u"Text (*.txt)|*.csv|All (*.*)|*.*", {u"Text (*.txt) (*.csv)"_s, u"All (*)"_s}},
        {u"None||Any|*.*|", {u"Any (*)"_s}},
    };
    for (const auto& row : kFilters)
        EXPECT_EQ(FileDialogNameFilters(QString::fromUtf16(row.Filter)), row.Expected) << QString::fromUtf16(row.Filter).toStdString();

    // Two of the classes accept m3u, and the earlier one in the list wins. The upper-case
    // extension must not matter.
    Ref<IPlaylistImporter> importer = FindPlaylistImporterForFile(instance.get(), u"/srv/lists/Morning.M3U"_s);
    ASSERT_TRUE(importer);
    // The importer carries the ID of the class that made it, which shows here which one was
    // chosen.
    EXPECT_EQ(dynamic_cast<TTestImporter*>(importer.get())->ClassID, u"M3U"_s);
    importer = FindPlaylistImporterForFile(instance.get(), u"x.pls"_s);
    EXPECT_EQ(dynamic_cast<TTestImporter*>(importer.get())->ClassID, u"PLS"_s);
    // The extension is taken from the file name, after its last dot; the dot in the folder a.b
    // plays no part. A name without a dot reports an empty extension.
    EXPECT_EQ(MessageOf<EUnknownFileExtension>([&] { FindPlaylistImporterForFile(instance.get(), u"a.b/list.xyz"_s); }),
              u"Unknown file extension: xyz"_s);
    EXPECT_EQ(MessageOf<EUnknownFileExtension>([&] { FindPlaylistImporterForFile(instance.get(), u"noext"_s); }),
              u"Unknown file extension: "_s);
}

TEST_F(FileToolsTest, TextFilesAreReadByByteOrderMarkOrTheGivenEncoding)
{
    // The literal is split after the byte order mark because the c of caf is a hex digit and would
    // join the escape before it.
    WriteFile(Path(u"utf8bom.txt"_s), "\xEF\xBB\xBF" "caf\xC3\xA9\r\nzwei\n");
    // The length of 8 must be given, since the text contains zero bytes at which a plain C string
    // would end: two for the mark and two for each of the three characters.
    WriteFile(Path(u"utf16le.txt"_s), QByteArray("\xFF\xFE" "a\0\n\0b\0", 8));
    WriteFile(Path(u"ansi.txt"_s), "caf\xE9\r\n\x80 5");

    // The mark is not part of the first line, CRLF and LF both end a line, and the final line
    // break does not add an empty one.
    EXPECT_EQ(LoadTextFileLines(Path(u"utf8bom.txt"_s)), (QStringList{u"caf\u00e9"_s, u"zwei"_s}));
    EXPECT_EQ(LoadTextFileLines(Path(u"utf16le.txt"_s)), (QStringList{u"a"_s, u"b"_s}));
    // Without a mark and without a given encoding the bytes are read as ANSI, where 0x80 is the
    // euro sign.
    EXPECT_EQ(LoadTextFileLines(Path(u"ansi.txt"_s)), (QStringList{u"caf\u00e9"_s, u"\u20ac 5"_s}));
    EXPECT_EQ(LoadTextFileLines(Path(u"ansi.txt"_s), TTextEncoding::teANSI),
              (QStringList{u"caf\u00e9"_s, u"\u20ac 5"_s}));
    // Naming the encoding must not let the mark slip into the text either.
    EXPECT_EQ(LoadTextFileLines(Path(u"utf8bom.txt"_s), TTextEncoding::teUTF8), (QStringList{u"caf\u00e9"_s, u"zwei"_s}));
    EXPECT_EQ(LoadTextFileLines(Path(u"utf16le.txt"_s), TTextEncoding::teUTF16LE), (QStringList{u"a"_s, u"b"_s}));

    EXPECT_THROW(LoadTextFileLines(Path(u"missing.txt"_s)), EFileToolsError);
    // The raw bytes come back unconverted, line ends included.
    EXPECT_EQ(LoadFileBytes(Path(u"ansi.txt"_s)), QByteArray("caf\xE9\r\n\x80 5"));
    EXPECT_THROW(LoadFileBytes(Path(u"missing.txt"_s)), EFileToolsError);
    EXPECT_THROW(LoadFileBytes(fDir.path()), EFileToolsError);
}

TEST(ProgramResources, AreReadByNameAndType)
{
    // The macro holds the path of the file that was built in as a resource, so both copies can be
    // compared byte for byte.
    const QByteArray source = LoadFileBytes(QStringLiteral(SENDALON_TEST_RESOURCE_SOURCE));
    // Guards the comparisons below, which two empty results would also pass.
    ASSERT_FALSE(source.isEmpty());
    EXPECT_EQ(LoadResourceBytes(u"test_file_tools.cpp"_s), source);
    // The type may also be part of the name when the separate type is empty. Left out, it defaults
    // to RCDATA, as the path in the error message below shows.
    EXPECT_EQ(LoadResourceBytes(u"RCDATA/test_file_tools.cpp"_s, u""_s), source);
    EXPECT_EQ(LoadUTF8ResourceText(u"test_file_tools.cpp"_s), QString::fromUtf8(source));
    EXPECT_EQ(MessageOf<EFileToolsError>([] { LoadResourceBytes(u"missing.txt"_s); }),
              u"Resource not found: :/RCDATA/missing.txt"_s);
    EXPECT_THROW(LoadResourceBytes(u"test_file_tools.cpp"_s, u"OTHER"_s), EFileToolsError);
    EXPECT_THROW(LoadResourceBytes(u""_s), EFileToolsError);
}
