// Storage scans on SQLite, PostgreSQL and MariaDB: a storage folder on disk with marker files
// against the items of that storage; adding new files (mirrored folders made once, a cancelled
// run keeping what it added) and the unattended synchronisation with its log; folders that
// cannot be read, link loops and a missing storage folder never cost an item.
#include "db_library_support.h"

#include "classes/persist/progress.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/sql_db_access.h"
#include "dbclient/access/storage_scan.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/playlist/playlist_intf.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace Qt::StringLiterals;
using namespace dbtest;
using namespace DBTypes;

namespace {

using TFileInstance = TLibraryInstanceOf<TFilePlaylistItem>;

// Keeps the array's order and any repeats, so comparing the result with a list checks the order of
// a scan as well as its content.
QStringList Names(const TDBSyncItemArray& iItems)
{
    QStringList names;
    for (const TDBSyncItem& item : iItems)
        names << item.Filename;
    return names;
}

// Raises a cancellation when the sub-task of the given entry (0-based) is opened.
class TCancellingProgress final : public TInterfacedObject,
                                  public virtual IProgressIndicator,
                                  public virtual IProgressIndicatorAccess {
public:
    explicit TCancellingProgress(int iCancelAt) : fCancelAt(iCancelAt) { }
    // Both interfaces are served by this one object: the start calls with a count or with items
    // also hand it back, so sub-tasks opened through any of these handles share the counter
    // fOpened.
    Ref<IProgressIndicatorAccess> StartProgress() override { return Ref<IProgressIndicatorAccess>(this); }
    Ref<IProgressIndicatorAccess> StartProgressWithCount(std::int64_t, TProgressRateMode) override
    {
        return Ref<IProgressIndicatorAccess>(this);
    }
    Ref<IProgressIndicatorAccess> StartProgressWithItems(IStrings*) override
    {
        return Ref<IProgressIndicatorAccess>(this);
    }
    Ref<ISimpleProgressIndicatorAccess> StartSimpleProgress(std::int64_t, TProgressRateMode) override { return {}; }
    Ref<IProgressIndicator> CreateProgressIndicator(const QString&, bool, TAutoClose) override
    {
        // The comparison uses the count before it is raised. With fCancelAt = 1 the first sub-task
        // sees 0 and passes, the second sees 1 and throws. The count rises even when it throws, so
        // a later call would pass again.
        if (fOpened++ == fCancelAt)
            throw EAbort(u"Cancelled"_s);
        // The sub-task gets a separate indicator rather than this object, so work reported below
        // an entry does not raise fOpened and the count stays one per entry.
        Ref<IProgressIndicator> quiet(new TDummyProgressIndicator());
        return quiet;
    }
    TAbortRetryIgnore QueryAbortRetryIgnore(const QString&) override { return ariAbort; }
    void SetResult(const QString&) override { }
    void SetError(const QString&) override { }
    void SetCurrentItem(const QString&) override { }

private:
    int fCancelAt;
    int fOpened = 0;
};

// A lister whose folders fail as an unreadable or vanished share's would (a test run as root
// reads every folder whatever its permissions): by path ending, the failure's text; the others
// are read from the disk.
TStorageFolderLister FailingFolders(std::map<QString, QString> iFailures)
{
    // The map is captured by value because the lister is installed for later scans and outlives
    // the argument it was made from.
    return [iFailures](const QString& iPath) {
        for (const auto& [ending, error] : iFailures)
            if (iPath.endsWith(ending)) {
                // Only the error text is filled in. The scan has to recognise the failure by that
                // text and must not take the lack of entries for an empty folder.
                TStorageFolderListing failed;
                failed.Error = error;
                return failed;
            }
        return ListStorageFolder(iPath);
    };
}

class DBStorageScanTest : public testing::TestWithParam<TSQLSystem> {
protected:
    // The lister is set by a free function and not on fAccess, so a failing one left by a test
    // would otherwise still be in force for the next test.
    void TearDown() override { SetStorageFolderLister({}); }
    // The file names the database holds for storage 1, whatever is on disk. Being a set, it
    // ignores order and would hide two items with the same file.
    std::set<QString> StorageFiles()
    {
        std::set<QString> names;
        for (const auto& [id, name] : fAccess->GetStorageItemFiles(u"1"_s))
            names.insert(name);
        return names;
    }
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        // Only these two extensions are registered here, and the tests use "notes.txt" as the file
        // that is not audio.
        fInstance->GetFactory()->RegisterAudioFileExtension(u"wav"_s);
        fInstance->GetFactory()->RegisterAudioFileExtension(u"mp3"_s);
        fStore = fRoot.path() + u"/Store"_s;
        QDir().mkpath(fStore);
        Ref<TLibrarySQLDBBackend> backend = LibraryBackend(*fMusic, fInstance.get());
        // The path is put into the JSON text unescaped, which works as long as the temporary path
        // holds no quote or backslash. The tests address the storage made here as "1".
        Ask(backend.get(), u"POST"_s, u"/storages"_s,
            QStringLiteral(R"({"Name": "Music", "DefaultLocation": "%1"})").arg(fStore).toUtf8().constData());
        fAccess = NewAccess();
    }
    // Opens a further access on the same test database. The flag only changes the configuration,
    // which lets a test compare an access that uses database server URLs with the ordinary one in
    // fAccess.
    Ref<TBaseSQLDBAccess> NewAccess(bool iDBServerURLs = false)
    {
        TSQLDBBackendSettings settings;
        settings.ServerType = fMusic->Type();
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        TDBAccessConfig config;
        config.DefaultStation = u"1"_s;
        config.UseDBServerURLs = iDBServerURLs;
        return MakeRef<TBaseSQLDBAccess>(fInstance.get(), false, settings, fMusic->Database().ConnectionString(),
                                         config);
    }
    void Touch(const QString& iRelative, const QByteArray& iContent = "RIFF")
    {
        const QString name = fStore + u'/' + iRelative;
        // Parent folders are made on the way, so touching "Inc/sub/z.mp3" creates both "Inc" and
        // "Inc/sub". A failed assertion below leaves only this helper; the calling test carries
        // on.
        QDir().mkpath(QFileInfo(name).path());
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(iContent);
    }
    // An item of the storage whose file is iRelative (the file need not exist).
    QString Known(const QString& iRelative)
    {
        // Only the database is changed. The title is the relative path, and the returned ID is
        // what a scan should give for this item if its file is missing.
        Ref<IPlaylistItem> item = CreateFileItem(fInstance.get(), fStore + u'/' + iRelative);
        item->SetTitle(iRelative);
        return fAccess->AddPlaylistItem(item.get(), {});
    }
    // A sorted list and not a set, so a folder made twice under the same parent shows up as a
    // repeated name.
    QStringList FolderNames(const QString& iParent)
    {
        QStringList names;
        Ref<IPersistentArray> folders = fAccess->GetFolders(iParent);
        for (int i = 0; i < folders->GetCount(); ++i)
            names << folders->GetItem(i)->AsObject()->FindString(u"Name"_s, {});
        names.sort();
        return names;
    }
    // Compares the name exactly, including letter case, and gives an empty string when the parent
    // has no such folder.
    QString FolderID(const QString& iParent, const QString& iName)
    {
        Ref<IPersistentArray> folders = fAccess->GetFolders(iParent);
        for (int i = 0; i < folders->GetCount(); ++i)
            if (folders->GetItem(i)->AsObject()->FindString(u"Name"_s, {}) == iName)
                return folders->GetItem(i)->AsObject()->FindString(u"ID"_s, {});
        return {};
    }
    QStringList FolderTitles(const QString& iFolder)
    {
        QStringList titles;
        Ref<IPlaylist> content = fAccess->GetFolderContent(iFolder);
        for (int i = 0; i < content->GetCount(); ++i)
            titles << content->GetItem(i)->GetTitle();
        titles.sort();
        return titles;
    }

    // Members are destroyed in reverse order, so the access goes first, then the temporary folder,
    // the database and last the instance that the access was given as a plain pointer.
    Ref<TFileInstance> fInstance = MakeRef<TFileInstance>();
    std::unique_ptr<TMusicDatabase> fMusic;
    QTemporaryDir fRoot;
    QString fStore;
    Ref<TBaseSQLDBAccess> fAccess;
};

TEST_P(DBStorageScanTest, NewAndMissingFilesHonourTheMarkers)
{
    // Fifteen files, of which six are expected as new. "A.wav" drops out because the library knows
    // it as "a.WAV", "notes.txt" for its extension, "._hidden.wav" for its prefix, and the recycle
    // bin and ".AppleDouble" as whole folders. The markers below account for the rest.
    for (const char* name : {"A.wav", "b.wav", "10.wav", "9.wav", "notes.txt", "._hidden.wav", "Excluded/x.wav",
                             "ThisOnly/t.wav", "ThisOnly/deeper/d.wav", "Inc/keep.mp3", "Inc/skip.wav", "Inc/sub/z.mp3",
                             "$RECYCLE.BIN/r.wav", ".AppleDouble/q.wav", "._Folder/f.wav"})
        Touch(QString::fromLatin1(name));
    Touch(u"Excluded/Sendalon-exclude.txt"_s, "");
    // This marker covers only the folder's own files: "ThisOnly/t.wav" is left out while
    // "ThisOnly/deeper/d.wav" is still found.
    Touch(u"ThisOnly/Sendalon-exclude-this.txt"_s, "");
    // The pattern is matched without letter case and the blank first line is harmless: "keep.mp3"
    // is taken and "skip.wav" is not. "Inc/sub/z.mp3" stays out although its name would match, so
    // the marker does not let the subfolder in.
    Touch(u"Inc/Sendalon-include.txt"_s, "\n*.MP3\n");
    // The library: a file whose name differs only in letter case, one that is gone, one below
    // an excluded folder.
    Known(u"a.WAV"_s);
    const QString gone = Known(u"gone.wav"_s);
    const QString excluded = Known(u"Excluded/y.wav"_s);

    TDBSyncItemArray newFiles, missing;
    fAccess->ScanStorage(u"1"_s, newFiles, missing);
    // A folder whose name starts with "._" is walked; only files of that form are left out.
    // Natural order: numbers by value, other characters case-folded ("." before the digits).
    EXPECT_EQ(Names(newFiles),
              (QStringList {u"._Folder/f.wav"_s, u"9.wav"_s, u"10.wav"_s, u"b.wav"_s, u"Inc/keep.mp3"_s,
                            u"ThisOnly/deeper/d.wav"_s}));
    // A new file has no item yet, hence no ID; a missing entry carries the ID of the item whose
    // file was not found.
    for (const TDBSyncItem& item : newFiles)
        EXPECT_TRUE(item.ID.isEmpty()) << item.Filename.toStdString();
    // "Excluded/y.wav" was never created on disk. The exclusion marker keeps files from being
    // offered as new, but does not shield an item whose file is gone. This must be an ASSERT,
    // because the next lines index the array.
    ASSERT_EQ(Names(missing), (QStringList {u"Excluded/y.wav"_s, u"gone.wav"_s}));
    EXPECT_EQ(missing[0].ID, excluded);
    EXPECT_EQ(missing[1].ID, gone);
}

TEST_P(DBStorageScanTest, RefusalsComeBeforeAnyChange)
{
    Touch(u"one.wav"_s);
    TDBSyncItemArray newFiles, missing;
    // Turns a call into its failure text. A call that goes through gives a text of its own, so a
    // refusal that did not happen fails the comparison.
    const auto message = [](const auto& iCall) -> QString {
        try {
            iCall();
        } catch (const Exception& e) {
            return e.Message();
        }
        return u"(no failure)"_s;
    };
    EXPECT_EQ(message([&] { fAccess->ScanStorage(u"7"_s, newFiles, missing); }), u"Invalid storage ID"_s);
    // With server URLs the storage's location is a "dbserver:" address and not a folder path, so
    // there is nothing on disk to walk and the scan has to refuse.
    Ref<TBaseSQLDBAccess> remote = NewAccess(true);
    EXPECT_EQ(message([&] { remote->ScanStorage(u"1"_s, newFiles, missing); }),
              u"Cannot handle storage location: dbserver:%1:1:"_s.arg(remote->GetDatabaseID()));

    TDBSyncItemArray items {{{}, u"one.wav"_s, {}}};
    TDBSyncSettings settings;
    // "unsorted" together with a preserved folder structure is the refused combination; the later
    // tests use "unsorted" without it.
    settings.Folder = u"unsorted"_s;
    settings.PreserveFolderStructure = true;
    EXPECT_TRUE(message([&] {
                    fAccess->AddStorageItems(u"1"_s, items, settings);
                }).startsWith(u"Preserving the folder structure"_s));
    // Neither the passed item nor the database may have changed: the item has no ID, and a second
    // scan still offers "one.wav" as new.
    EXPECT_TRUE(items[0].ID.isEmpty());
    fAccess->ScanStorage(u"1"_s, newFiles, missing);
    EXPECT_EQ(Names(newFiles), QStringList {u"one.wav"_s});
}

TEST_P(DBStorageScanTest, AddingMirrorsFoldersOnceAndStopsAtACancellation)
{
    const QString imports = fAccess->CreateFolder(u"Imports"_s, {});
    // Differs from the disk folder "rock" only in letter case, to show that mirroring reuses an
    // existing folder in that case.
    const QString rock = fAccess->CreateFolder(u"Rock"_s, imports);
    for (const char* name : {"top.wav", "rock/one.wav", "rock/two.wav", "Jazz/Live/three.wav", "Jazz/Live/four.wav"})
        Touch(QString::fromLatin1(name));
    TDBSyncItemArray items, missing;
    fAccess->ScanStorage(u"1"_s, items, missing);
    ASSERT_EQ(items.size(), 5u);

    TDBSyncSettings settings;
    settings.Folder = imports;
    settings.PreserveFolderStructure = true;
    settings.ItemType = SendalonTypes::pitMusic;
    QStringList reported;
    // The callback records the name first and then throws every time. All five names must still
    // arrive, and no item may end up with an error, so a failing report neither stops the run nor
    // marks the item.
    fAccess->AddStorageItemsWithCallback(u"1"_s, items, settings, [&](const TDBSyncItem& iItem) {
        reported << iItem.Filename;
        throw Exception(u"a report that fails changes nothing"_s);
    });
    EXPECT_EQ(reported, Names(items));
    // The call writes its outcome back into the passed array: an ID for a stored item, or an error
    // text.
    for (const TDBSyncItem& item : items) {
        EXPECT_FALSE(item.ID.isEmpty()) << item.Filename.toStdString() << ": " << item.ErrorMessage.toStdString();
        EXPECT_TRUE(item.ErrorMessage.isEmpty());
    }
    // "rock" went into the existing "Rock"; "Jazz/Live" was made once for both of its files.
    EXPECT_EQ(FolderNames(imports), (QStringList {u"Jazz"_s, u"Rock"_s}));
    const QString jazz = FolderID(imports, u"Jazz"_s);
    EXPECT_EQ(FolderNames(jazz), QStringList {u"Live"_s});
    // Titles are the file names without extension, and the helper sorts them, so "four" comes
    // before "three".
    EXPECT_EQ(FolderTitles(FolderID(jazz, u"Live"_s)), (QStringList {u"four"_s, u"three"_s}));
    EXPECT_EQ(FolderTitles(rock), (QStringList {u"one"_s, u"two"_s}));
    EXPECT_EQ(FolderTitles(imports), QStringList {u"top"_s});
    EXPECT_EQ(fAccess->CreatePlaylistItem(items[0].ID, false)->GetItemType(), SendalonTypes::pitMusic);

    // A cancellation at the second of three files keeps the first item and ends the call.
    for (const char* name : {"late/a.wav", "late/b.wav", "late/c.wav"})
        Touch(QString::fromLatin1(name));
    // The five earlier files are items by now, so this scan offers just the three late ones.
    TDBSyncItemArray late;
    fAccess->ScanStorage(u"1"_s, late, missing);
    ASSERT_EQ(Names(late), (QStringList {u"late/a.wav"_s, u"late/b.wav"_s, u"late/c.wav"_s}));
    settings.PreserveFolderStructure = false;
    // Index 1 is the second entry: "late/a.wav" opens sub-task 0 and is stored, "late/b.wav" opens
    // sub-task 1 and throws, and "late/c.wav" is never reached.
    Ref<TCancellingProgress> cancel(new TCancellingProgress(1));
    // Unlike an exception from the report callback, EAbort has to leave the call. The IDs checked
    // next show how far it came.
    EXPECT_THROW(fAccess->AddStorageItems(u"1"_s, late, settings, cancel.get()), EAbort);
    EXPECT_FALSE(late[0].ID.isEmpty());
    EXPECT_TRUE(late[1].ID.isEmpty());
    EXPECT_TRUE(late[2].ID.isEmpty());
    // The array still holds the five earlier entries. Expecting exactly two names also shows that
    // a scan replaces the content of its output arrays and does not append to it.
    fAccess->ScanStorage(u"1"_s, items, missing);
    EXPECT_EQ(Names(items), (QStringList {u"late/b.wav"_s, u"late/c.wav"_s}));
}

TEST_P(DBStorageScanTest, UnattendedSynchronisationAddsDeletesAndLogs)
{
    Touch(u"new.wav"_s);
    const QString gone = Known(u"gone.wav"_s);
    TDBSyncSettings settings;
    settings.Folder = u"unsorted"_s;
    auto* log = dynamic_cast<TTestSystemLog*>(fInstance->GetSystemLog());
    ASSERT_TRUE(log);

    // Neither adding nor deleting: a scan that changes nothing.
    fAccess->AutoSyncStorage(u"1"_s, settings, false, false);
    TDBSyncItemArray newFiles, missing;
    fAccess->ScanStorage(u"1"_s, newFiles, missing);
    EXPECT_EQ(Names(newFiles), QStringList {u"new.wav"_s});
    EXPECT_EQ(Names(missing), QStringList {u"gone.wav"_s});
    EXPECT_EQ(log->Count(), 0);

    // The first flag permits adding, the second deleting.
    fAccess->AutoSyncStorage(u"1"_s, settings, true, true);
    fAccess->ScanStorage(u"1"_s, newFiles, missing);
    EXPECT_TRUE(newFiles.empty());
    EXPECT_TRUE(missing.empty());
    QStringList lines;
    for (const TTestLogEntry& entry : log->Entries())
        lines << entry.Message;
    // The added item is logged before the deleted one. The new item's ID is not known here, so its
    // line is compared only up to the bracket, while the deleted item's line is compared whole.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(u"Synchronize: Added new item: new.wav ("_s)) << lines[0].toStdString();
    EXPECT_EQ(lines[1], u"Synchronize: Deleted item: gone.wav (%1)"_s.arg(gone));
}

// An unattended run that deletes: a folder whose listing fails, a link that points nowhere (a
// share not mounted) and a link loop are reported or passed over, and none of their items is
// deleted, while the item of a file truly removed still goes.
TEST_P(DBStorageScanTest, UnreadFoldersAndLinkLoopsKeepTheirItems)
{
    for (const char* name : {"kept.wav", "Broken/a.wav", "Loop/x.wav", "Loop/Deep/y.wav"})
        Touch(QString::fromLatin1(name));
    // "Loop/Deep/Up" leads back to "Loop", "Archive" to a folder that is not there.
    ASSERT_TRUE(QFile::link(fStore + u"/Loop"_s, fStore + u"/Loop/Deep/Up"_s));
    // The first argument is the link's target. "Unmounted" is never created, so the link exists
    // but leads nowhere.
    ASSERT_TRUE(QFile::link(fRoot.path() + u"/Unmounted"_s, fStore + u"/Archive"_s));
    // Items that must survive, for different reasons: files present on disk, items below the
    // folder that cannot be listed (of which "b.wav" has no file at all), paths that run through
    // the link loop, and items below the dead link. "archive/Old/d.wav" is in lower case, so an
    // unread folder has to protect its items whatever the letter case.
    const std::set<QString> kept {u"kept.wav"_s,          u"Broken/a.wav"_s,       u"Broken/b.wav"_s,
                                  u"Loop/x.wav"_s,        u"Loop/Deep/Up/x.wav"_s, u"Loop/Deep/Up/Deep/y.wav"_s,
                                  u"Archive/c.wav"_s,     u"archive/Old/d.wav"_s,  u"Loop/Deep/y.wav"_s};
    for (const QString& name : kept)
        Known(name);
    Known(u"gone.wav"_s);
    // Lies in a folder that is read properly but contains the loop further down. It must count as
    // missing, so the loop may not protect everything below "Loop".
    Known(u"Loop/gone.wav"_s);
    SetStorageFolderLister(FailingFolders({{u"/Broken/"_s, u"Input/output error"_s}}));

    TDBSyncItemArray newFiles, missing, unread;
    fAccess->ScanStorage(u"1"_s, newFiles, missing, unread);
    EXPECT_TRUE(newFiles.empty()) << Names(newFiles).join(u' ').toStdString();
    EXPECT_EQ(Names(missing), (QStringList {u"gone.wav"_s, u"Loop/gone.wav"_s}));
    // The dead link is listed without a trailing slash, the folder that failed with one.
    // "Loop/Deep/Up" is absent: a loop is passed over, not reported as unread.
    ASSERT_EQ(Names(unread), (QStringList {u"Archive"_s, u"Broken/"_s}));
    // The text for a dead link is not fixed by this test; it only has to be there, and the log
    // check below reuses it.
    EXPECT_FALSE(unread[0].ErrorMessage.isEmpty());
    EXPECT_EQ(unread[1].ErrorMessage, u"Input/output error"_s);
    auto* log = dynamic_cast<TTestSystemLog*>(fInstance->GetSystemLog());
    ASSERT_TRUE(log);
    QStringList errors;
    for (const TTestLogEntry& entry : log->Entries())
        if (entry.Category == SendalonTypes::lcError)
            errors << entry.Message;
    EXPECT_EQ(errors,
              (QStringList {u"Cannot read %1/Archive: %2"_s.arg(fStore, unread[0].ErrorMessage),
                            u"Cannot read %1/Broken/: Input/output error"_s.arg(fStore)}));

    TDBSyncSettings settings;
    settings.Folder = u"unsorted"_s;
    // The failing lister is still installed, so this run meets the same unread folders. Of the
    // eleven items only the two without a file in a readable folder may go.
    fAccess->AutoSyncStorage(u"1"_s, settings, false, true);
    EXPECT_EQ(StorageFiles(), kept);
}

// A storage folder that is gone, is no folder or cannot be listed fails the scan and the
// unattended run before anything is deleted.
TEST_P(DBStorageScanTest, AStorageFolderThatCannotBeReadFailsTheScan)
{
    const QString gone = Known(u"one.wav"_s);
    const QString moved = fRoot.path() + u"/Moved"_s;
    // Mend has to undo Break completely, because the next case starts from the same folder and the
    // same item.
    struct TCase {
        const char* Name;
        std::function<void()> Break, Mend;
        QString Message;
    };
    const std::vector<TCase> cases {
        {"missing", [&] { QDir().rename(fStore, moved); }, [&] { QDir().rename(moved, fStore); },
         u"Storage folder not found: %1/"_s.arg(fStore)},
        {"a file",
         [&] {
             QDir().rename(fStore, moved);
             QFile file(fStore);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         [&] {
             // The file occupies the folder's name, so it must go before the real folder can be
             // moved back.
             QFile::remove(fStore);
             QDir().rename(moved, fStore);
         },
         u"Storage folder not found: %1/"_s.arg(fStore)},
        {"unlistable", [] { SetStorageFolderLister(FailingFolders({{u"/Store/"_s, u"Permission denied"_s}})); },
         [] { SetStorageFolderLister({}); }, u"Cannot read storage folder %1/: Permission denied"_s.arg(fStore)},
    };
    TDBSyncSettings settings;
    settings.Folder = u"unsorted"_s;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Break();
        TDBSyncItemArray newFiles, missing;
        // Written out, since the text of the exception is compared as well as the fact that one is
        // thrown.
        try {
            fAccess->ScanStorage(u"1"_s, newFiles, missing);
            ADD_FAILURE() << "the scan went through";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        // Deleting is permitted here, so only the early failure keeps the item: an unreadable root
        // taken as empty would make every item look missing.
        EXPECT_THROW(fAccess->AutoSyncStorage(u"1"_s, settings, true, true), Exception);
        c.Mend();
        EXPECT_EQ(StorageFiles(), std::set<QString> {u"one.wav"_s});
    }
    // Mended, the same run deletes the item whose file is not there.
    fAccess->AutoSyncStorage(u"1"_s, settings, false, true);
    // Shows that the item survived the cases above because of the failed scans and not because it
    // could not be deleted.
    EXPECT_TRUE(StorageFiles().empty()) << gone.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Systems, DBStorageScanTest, kLiveDBSystems, DBTestParamName);

}  // namespace
