// What the library must never lose or corrupt, on SQLite, PostgreSQL and MariaDB: the folder
// tree stays a tree, file names are matched exactly, an upload ends registered or leaves nothing
// behind, an item reads back as it was saved (non-ASCII text, letter case, full precision), a
// long read on SQLite never holds up a writer, and storage checks resolve names before they
// compare them.
#include "db_library_support.h"

#include "classes/persist/progress.h"
#include "db/schema/db_schema.h"
#include "dbclient/access/sql_db_access.h"
#include "dbclient/library/smart_folder_config.h"
#include "playlist/playlist/playlist_intf.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

using namespace Qt::StringLiterals;
using namespace dbtest;
using namespace DBTypes;

namespace {

// A library backend whose item writes fail while Fail is set: a registration that the database
// refuses after the file was placed.
class TFailingBackend final : public TLibrarySQLDBBackend {
public:
    // iFail is kept by reference, so the flag must outlive each backend and a test can switch
    // failures on and off after the backend exists.
    TFailingBackend(IInstanceData* iInstance, const TSQLDBBackendSettings& iSettings, Ref<ISQLConnection> iConnection,
                    std::atomic<bool>& iFail)
        : TLibrarySQLDBBackend(iInstance, iSettings, std::move(iConnection)), fFail(iFail)
    { }

protected:
    // The check comes before the base class sees the request, so a refused write never reaches the
    // database. GET requests pass even while the flag is set, so lookups made during an upload
    // still work.
    Ref<IPersistentStorage> DoProcessRequest(const TDBRequest& iRequest, IProgressIndicator* iProgress) override
    {
        // startsWith also covers paths below /items, such as an update of one item, while writes
        // to /folders or /storages are let through.
        if (fFail.load() && iRequest.Method != u"GET"_s && iRequest.Document.startsWith(u"/items"_s))
            throw EDBBackendException(500, u"registration refused"_s, u"registration refused"_s);
        return TLibrarySQLDBBackend::DoProcessRequest(iRequest, iProgress);
    }

private:
    std::atomic<bool>& fFail;
};

// A client whose backends are TFailingBackend objects, so an upload made through it places its
// file as usual and then has its registration refused whenever the flag is set.
class TTestAccess final : public TBaseSQLDBAccess {
public:
    TTestAccess(IInstanceData* iInstance, const TSQLDBBackendSettings& iSettings, const QString& iConnectionString,
                const TDBAccessConfig& iConfig, std::atomic<bool>& iFail)
        : TBaseSQLDBAccess(iInstance, false, iSettings, iConnectionString, iConfig), fSettings(iSettings), fFail(iFail)
    { }
    // The base version is run for its effect and its result is dropped; the backend handed out is
    // a second one on a connection of its own.
    Ref<IDBBackend> CreateBackend() override
    {
        TBaseSQLDBAccess::CreateBackend();  // the schema check
        // The temporary Ref holds the new object until the end of the expression, so it stays
        // alive while the returned Ref takes it over as an IDBBackend.
        return Ref<IDBBackend>(MakeRef<TFailingBackend>(fInstance, fSettings, CreateSQLConnection(), fFail).get());
    }

private:
    // A copy, because NewAccess passes a local variable that is gone by the time a later
    // CreateBackend needs the settings.
    TSQLDBBackendSettings fSettings;
    std::atomic<bool>& fFail;
};

// Each test gets a new database, an empty storage directory and three ways in: fBackend for plain
// requests, fAccess for uploads and file names, and fDB for SQL that looks behind both. Tests
// compare what one way wrote with what another reads.
class DBIntegrityTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        fBackend = LibraryBackend(*fMusic, fInstance.get());
        fDB = fMusic->Open();
        // The trailing slash stays in fStore because the tests append file names to it directly;
        // only the location sent to the server is stored without it.
        fStore = fRoot.path() + u"/Store/"_s;
        QDir().mkpath(fStore);
        // This has to be the first storage made, since the uploads and the SQL checks of the
        // fixture name it as storage 1. The path is pasted into the JSON unescaped, so it must
        // hold no quotes or backslashes.
        Ask(fBackend.get(), u"POST"_s, u"/storages"_s,
            QStringLiteral(R"({"Name": "Music", "DefaultLocation": "%1"})")
                .arg(fStore.chopped(1))
                .toUtf8()
                .constData());
        // Made once the storage exists. The test that adds a second storage later calls
        // ReloadConfig before it works with it.
        fAccess = NewAccess();
    }
    // Each call gives an independent client of the same database, which lets every upload thread
    // have its own. All of them share fFail, so one switch makes them all fail.
    Ref<TTestAccess> NewAccess()
    {
        TSQLDBBackendSettings settings;
        settings.ServerType = fMusic->Type();
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        TDBAccessConfig config;
        config.DefaultStation = u"1"_s;
        return MakeRef<TTestAccess>(fInstance.get(), settings, fMusic->Database().ConnectionString(), config, fFail);
    }
    QString Get(const QString& iPath, const QStringList& iParameters = {})
    {
        return AskWith(fBackend.get(), u"GET"_s, iPath, iParameters);
    }
    QString Send(const QString& iMethod, const QString& iPath, const char* iUpload = nullptr)
    {
        return AskWith(fBackend.get(), iMethod, iPath, {}, iUpload);
    }
    // Reads the first column of the first row; columns count from 1. No row gives -1, which can't
    // be mistaken for a count of 0.
    int Scalar(const QString& iSQL)
    {
        Ref<ISQLResultSet> r = fDB->PrepareStatement(iSQL)->ExecuteQueryPrepared();
        return r->First() ? r->GetInt(1) : -1;
    }
    // Creates the folder through the backend, so the usual checks apply, and returns its number
    // for use in later paths and SQL. A reply whose ID is not a number gives 0, as toInt does.
    int Folder(const QString& iName, int iParent = 0)
    {
        const QString reply
            = Send(u"POST"_s, u"/folders"_s,
                   QStringLiteral(R"({"Name": "%1", "Parent": "%2"})").arg(iName).arg(iParent).toUtf8().constData());
        return Json(reply.toUtf8().constData())->AsObject()->FindString(u"ID"_s, {}).toInt();
    }
    // Builds the item in memory only; nothing is stored until it is uploaded or posted.
    Ref<IPlaylistItem> Song(const QString& iTitle, double iDuration = 120)
    {
        Ref<IPlaylistItem> item
            = QueryRef<IPlaylistItem>(FactoryOf(fInstance.get())->CreateObjectByClassID(IID_IPlaylistItem, u"File"_s));
        item->SetTitle(iTitle);
        item->SetDuration(iDuration);
        return item;
    }
    // The bytes and iDuration are chosen separately by the caller, so a test can tell which upload
    // supplied the file and which supplied the metadata. The source is an in-memory buffer that
    // lives until the call returns.
    Ref<IPlaylistItem> Upload(TDBAccess* iAccess, const QString& iName, const QByteArray& iBytes,
                              TDBOverwritePolicy iPolicy, double iDuration = 120)
    {
        QBuffer buffer;
        buffer.setData(iBytes);
        buffer.open(QIODevice::ReadOnly);
        Ref<IPlaylistItem> item = Song(iName, iDuration);
        return iAccess->UploadFileFromStream(&buffer, 0, item.get(), u"1"_s, iName, {}, {}, iPolicy, nullptr);
    }
    // A file that can't be opened reads as a marker text, so that it differs from an empty file in
    // a comparison.
    static QByteArray Read(const QString& iFilename)
    {
        QFile file(iFilename);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Every file of the storage (hidden ones too: a left-over temporary name is a fault).
    QStringList StoreFiles() const
    {
        // Only the top level of the storage is listed, which is where the uploads in these tests
        // go.
        QStringList result;
        const QDir root(fStore);
        for (const QFileInfo& f : root.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
            result << f.fileName();
        return result;
    }
    // The names the database holds for the storage.
    QStringList RegisteredFiles()
    {
        // Sorted here and not by ORDER BY, since the order of text depends on each database's
        // collation and would not match the order of the file list.
        QStringList result;
        Ref<ISQLResultSet> rows
            = fDB->PrepareStatement(u"SELECT filename FROM items WHERE storage=1"_s)->ExecuteQueryPrepared();
        while (rows->Next())
            result << rows->GetString(1);
        result.sort();
        return result;
    }
    // Both lists are sorted by the same QStringList rule and compared whole. A file without a row,
    // a row without a file and two rows for one file all make them differ.
    void ExpectStorageAndDatabaseAgree(const std::string& iWhere)
    {
        QStringList files = StoreFiles();
        files.sort();
        EXPECT_EQ(files, RegisteredFiles()) << iWhere;
    }

    // Members are destroyed from last to first, so the instance, which the others receive as a raw
    // pointer, goes last, and the database outlives the connections opened on it.
    Ref<TLibraryInstance> fInstance = MakeRef<TLibraryInstance>();
    std::unique_ptr<TMusicDatabase> fMusic;
    Ref<TLibrarySQLDBBackend> fBackend;
    Ref<ISQLConnection> fDB;
    QTemporaryDir fRoot;
    QString fStore;
    // Atomic because upload threads read it through their backends while the test sets it. It
    // stands before fAccess so that it is still there when the access object is destroyed.
    std::atomic<bool> fFail {false};
    Ref<TTestAccess> fAccess;
};

// --- the folder tree ---

TEST_P(DBIntegrityTest, FolderMovesThatWouldMakeACycleAreRefused)
{
    // The start is top > mid > low, with other beside top.
    const int top = Folder(u"top"_s);
    const int mid = Folder(u"mid"_s, top);
    const int low = Folder(u"low"_s, mid);
    const int other = Folder(u"other"_s);
    // Failure turns an exception into text made of its type, code and message, and gives "no
    // failure" when nothing is thrown, so one comparison covers both outcomes.
    const QString refused = u"EDBBackendException 400 A folder cannot be moved into itself or one of its subfolders"_s;
    // The cases share one tree and depend on their order. The refused moves must change nothing;
    // then low goes below other, other goes below top, which gives top > other > low, and mid
    // leaves for the top level.
    const struct {
        int Folder;
        QString Parent;
        QString Expected;
    } cases[] = {
        {top, QString::number(top), refused},           {top, QString::number(low), refused},
        {top, QString::number(mid), refused},           {mid, QString::number(low), refused},
        {low, QString::number(low), refused},           {low, QString::number(other), u"no failure"_s},
        {other, QString::number(top), u"no failure"_s}, {mid, u"root"_s, u"no failure"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Failure([&] {
                      // The parent travels as text, because it may be a folder number or the word
                      // "root".
                      Send(u"PUT"_s, u"/folders/%1"_s.arg(c.Folder),
                           QStringLiteral(R"({"Parent": "%1"})").arg(c.Parent).toUtf8().constData());
                  }),
                  c.Expected)
            << c.Folder << " below " << c.Parent.toStdString();
    // The tree as the allowed moves left it: other below top, low below other, mid at the top.
    EXPECT_EQ(Scalar(u"SELECT parent FROM folders WHERE idx=%1"_s.arg(other)), top);
    EXPECT_EQ(Scalar(u"SELECT parent FROM folders WHERE idx=%1"_s.arg(low)), other);
    // The top level is stored as NULL, which equals nothing in SQL, so the row is counted with IS
    // NULL instead of reading its parent.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM folders WHERE idx=%1 AND parent IS NULL"_s.arg(mid)), 1);
}

// Covers the three operations that follow parent links: a recursive list and a delete go down the
// tree, and a move goes up. Each must end although the links never reach a top.
TEST_P(DBIntegrityTest, ACycleStoredEarlierIsWalkedOnceAndDeleted)
{
    // A library whose parent links already run in a circle (written before moves were checked).
    const int a = Folder(u"a"_s);
    const int b = Folder(u"b"_s, a);
    const int c = Folder(u"c"_s, b);
    const int keep = Folder(u"keep"_s);
    // Closes the circle with plain SQL, since the backend refuses such a move: the parent of a is
    // now c, that of c is b, and that of b is a.
    fDB->ExecuteDirect(u"UPDATE folders SET parent=%1 WHERE idx=%2"_s.arg(c).arg(a));
    Ref<ISQLPreparedStatement> add
        = fDB->PrepareStatement(u"INSERT INTO items (title, xmltype) VALUES ('x', 'Dummy')"_s);
    add->ExecuteUpdatePrepared();
    // The one item is put into b, so a recursive list that starts at a has to go down a level to
    // find it.
    fDB->ExecuteDirect(u"INSERT INTO item_folders (item, folder) SELECT idx, %1 FROM items"_s.arg(b));

    // Exactly one hit shows both that the walk went below a and that coming round to a again did
    // not list the item twice.
    EXPECT_EQ(Get(u"/items"_s, {u"folder=%1"_s.arg(a), u"recursive=true"_s}).count(u"\"Title\":\"x\""_s), 1);
    // To check this move the backend must follow the parents of b, which run b, a, c and back to
    // b. The folder keep is not among them, so the move is allowed once the walk ends.
    EXPECT_EQ(Failure([&] {
                  Send(u"PUT"_s, u"/folders/%1"_s.arg(keep),
                       QStringLiteral(R"({"Parent": "%1"})").arg(b).toUtf8().constData());
              }),
              u"no failure"_s)
        << "a move below a circle ends its walk";
    // By now keep hangs below b, so deleting b takes all four folders: b, c, a and keep.
    EXPECT_EQ(Failure([&] { Send(u"DELETE"_s, u"/folders/%1"_s.arg(b)); }), u"no failure"_s);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM folders"_s), 0) << "the circle and what hung below it are gone";
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM item_folders"_s), 0);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM items"_s), 1) << "items stay in the library";
}

// --- file names ---

TEST_P(DBIntegrityTest, FileNamesAreMatchedExactly)
{
    // Each pair would be taken for one name by a looser match: by ignoring letter case, by reading
    // _ or % as LIKE wildcards (a_b matches axb, 50% matches 50x), or by ignoring accents. The
    // first pair also needs a file system that tells letter case apart.
    const struct {
        QString Stored, Uploaded;
    } cases[] = {
        {u"Song.mp3"_s, u"song.mp3"_s},
        {u"a_b.mp3"_s, u"axb.mp3"_s},
        {u"50%.mp3"_s, u"50x.mp3"_s},
        {u"Énergie.mp3"_s, u"Energie.mp3"_s},
    };
    for (const auto& c : cases) {
        const std::string where = c.Stored.toStdString() + " / " + c.Uploaded.toStdString();
        const Ref<IPlaylistItem> stored = Upload(fAccess.get(), c.Stored, "old", opSkip);
        // Another name is another file, whatever the policy: nothing is refused or taken over.
        for (TDBOverwritePolicy policy : {opSkip, opReplace, opReplaceMetadata}) {
            // Stays null when the upload throws, which is why the comparison of IDs below is
            // guarded; the failure itself is already reported by then.
            Ref<IPlaylistItem> other;
            EXPECT_EQ(Failure([&] { other = Upload(fAccess.get(), c.Uploaded, "new", policy); }), u"no failure"_s)
                << where;
            if (other)
                EXPECT_NE(other->GetDatabaseID(), stored->GetDatabaseID()) << where;
        }
        // The first file keeps its bytes through all three uploads of the other name, so no policy
        // wrote to the wrong file.
        EXPECT_EQ(Read(fStore + c.Stored), "old") << where;
        EXPECT_EQ(Read(fStore + c.Uploaded), "new") << where;
        // Goes from the path back to the item. Both names are now registered, so a loose match
        // could return either one, and each lookup must give its own.
        Ref<IPlaylistItem> found = fAccess->ReverseLookup(fStore + c.Stored);
        ASSERT_TRUE(found) << where;
        EXPECT_EQ(found->GetDatabaseID(), stored->GetDatabaseID()) << where;
        found = fAccess->ReverseLookup(fStore + c.Uploaded);
        ASSERT_TRUE(found) << where;
        EXPECT_NE(found->GetDatabaseID(), stored->GetDatabaseID()) << where;
    }
    // Both Song.mp3 and song.mp3 are registered, yet neither is spelt this way, so nothing may be
    // found.
    EXPECT_FALSE(fAccess->ReverseLookup(fStore + u"SONG.MP3"_s));
    // Read as a LIKE pattern this name would match both a_b.mp3 and axb.mp3; as an exact name it
    // matches neither.
    EXPECT_FALSE(fAccess->ReverseLookup(fStore + u"a%b.mp3"_s));
    ExpectStorageAndDatabaseAgree("after the uploads");
}

// --- uploads ---

TEST_P(DBIntegrityTest, AFailedRegistrationLeavesTheStorageAsItWas)
{
    // Stored with length 60 while the refused uploads carry 90, so metadata taken over from a
    // refused upload would show.
    const Ref<IPlaylistItem> first = Upload(fAccess.get(), u"there.mp3"_s, "old", opRename, 60);
    // The cases run in a row on one storage. If the first left new.mp3 behind, the opSkip case
    // after it would meet an existing file and not end in the expected refusal. The pair there.mp3
    // with opSkip is not listed, as skipping an existing file is a different outcome.
    const struct {
        QString Name;
        TDBOverwritePolicy Policy;
    } cases[] = {
        {u"new.mp3"_s, opRename},
        {u"new.mp3"_s, opSkip},
        {u"new.mp3"_s, opReplace},
        {u"new.mp3"_s, opReplaceMetadata},
        {u"there.mp3"_s, opRename},
        {u"there.mp3"_s, opReplace},
        {u"there.mp3"_s, opReplaceMetadata},
    };
    for (const auto& c : cases) {
        const std::string where = c.Name.toStdString() + " " + TEnum<TDBOverwritePolicy>::ToKey(c.Policy).toStdString();
        // Set only around the one upload, so that the checks below run with the database accepting
        // writes again.
        fFail = true;
        EXPECT_EQ(Failure([&] { Upload(fAccess.get(), c.Name, "new", c.Policy, 90); }),
                  u"EDBBackendException 500 registration refused"_s)
            << where;
        fFail = false;
        ExpectStorageAndDatabaseAgree(where);
        EXPECT_EQ(Read(fStore + u"there.mp3"_s), "old") << where;
        // Reads the item back through the client: the row must still say 60, just as the file must
        // still say "old".
        EXPECT_EQ(fAccess->LookupByInternalID(first->GetDatabaseID())->GetDuration(), 60) << where;
    }
    // The same uploads go through once the database takes them; Skip is not refused forever.
    EXPECT_EQ(Failure([&] { Upload(fAccess.get(), u"new.mp3"_s, "new", opSkip); }), u"no failure"_s);
    // The name was refused four times above, so this also shows that no trace of those attempts
    // blocks it.
    EXPECT_EQ(Read(fStore + u"new.mp3"_s), "new");
    ExpectStorageAndDatabaseAgree("after the last upload");
}

// Runs the same race once per policy and then compares the storage directory with the items table.
// The counts of succeeded and refused uploads follow from the policy, whichever thread happens to
// win.
TEST_P(DBIntegrityTest, ConcurrentUploadsLeaveStorageAndDatabaseAgreeing)
{
    // With 6 threads, numbers 0, 2 and 4 write the shared name and numbers 1, 3 and 5 write names
    // of their own.
    constexpr int kThreads = 6;
    for (TDBOverwritePolicy policy : {opRename, opSkip, opReplace, opReplaceMetadata}) {
        const QString key = TEnum<TDBOverwritePolicy>::ToKey(policy);
        // The threads only count; the expectations are checked after all of them have been joined.
        std::atomic<int> succeeded {0}, refused {0}, failed {0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Every thread opens its own client, so the uploads meet in the database and the
                // file system and not in one shared object.
                Ref<TTestAccess> access = NewAccess();
                // Half the threads write one shared name, the others names of their own; one
                // registration of the shared name is refused by the database.
                const bool shared = t % 2 == 0;
                // The policy's key begins each name, so files left by an earlier round can't
                // collide with those of this one.
                const QString name = shared ? key + u"-same.mp3"_s : key + u"-own%1.mp3"_s.arg(t);
                try {
                    // Content and length carry the same number: thread 2 writes the text 3 with a
                    // length of 3. A file from one thread beside metadata from another can
                    // therefore be told.
                    Upload(access.get(), name, QByteArray::number(t + 1), policy, t + 1);
                    ++succeeded;
                } catch (const EFileExists&) {
                    // The regular answer of opSkip for a name that is taken, so it is counted
                    // apart from real failures. This handler has to stand before the general one,
                    // as handlers are tried in order.
                    ++refused;
                } catch (const std::exception&) {
                    ++failed;
                }
            });
        // All threads must be joined before the vector goes, because destroying a joinable
        // std::thread ends the program; they also refer to the counters of this round.
        for (std::thread& t : threads)
            t.join();
        const std::string where = key.toStdString();
        EXPECT_EQ(failed.load(), 0) << where;
        EXPECT_EQ(succeeded + refused, kThreads) << where;
        // Three threads want the shared name. Under opSkip one gets it and 6 / 2 - 1 = 2 are
        // refused; the other policies refuse nobody.
        EXPECT_EQ(refused.load(), policy == opSkip ? kThreads / 2 - 1 : 0) << where;
        ExpectStorageAndDatabaseAgree(where);
        // Each stored item's length is the one of the content its file holds.
        Ref<ISQLPreparedStatement> q = fDB->PrepareStatement(
            u"SELECT filename, totalduration FROM items WHERE storage=1 AND filename LIKE :p"_s);
        // The hyphen right after the key keeps the rounds apart: the pattern Replace-% does not
        // match a name that begins with a longer key.
        q->SetStringByName(u"p"_s, key + u"-%"_s);
        Ref<ISQLResultSet> rows = q->ExecuteQueryPrepared();
        int count = 0;
        while (rows->Next()) {
            ++count;
            EXPECT_EQ(Read(fStore + rows->GetString(1)), QByteArray::number(int(rows->GetFloat(2))))
                << where << ' ' << rows->GetString(1).toStdString();
        }
        // opRename keeps all 6 uploads under different names. With the other policies the shared
        // name ends as one row beside the three own names, so 6 / 2 + 1 = 4.
        EXPECT_EQ(count, policy == opRename ? kThreads : kThreads / 2 + 1) << where;
    }
    // A refused registration among concurrent uploads of one name.
    fFail = true;
    std::vector<std::future<QString>> failing;
    // These uploads go for the file that the opReplace round left behind, so each has existing
    // content that must survive the refusal.
    for (int t = 0; t < 3; ++t)
        failing.push_back(std::async(std::launch::async, [&, t] {
            Ref<TTestAccess> access = NewAccess();
            return Failure([&] { Upload(access.get(), u"Replace-same.mp3"_s, "refused", opReplace, 500 + t); });
        }));
    // get waits for each upload to end. The flag may be cleared only after that, or a late upload
    // would be accepted.
    for (auto& f : failing)
        EXPECT_EQ(f.get(), u"EDBBackendException 500 registration refused"_s);
    fFail = false;
    ExpectStorageAndDatabaseAgree("after the refused registrations");
    // The file must still hold the number written by one of the earlier threads.
    EXPECT_NE(Read(fStore + u"Replace-same.mp3"_s), "refused");
}

// --- storage locations ---

TEST_P(DBIntegrityTest, StorageChecksResolveNamesAndRefuseAnEmptyLocation)
{
    // A storage without a location is not the root of the file system.
    Send(u"POST"_s, u"/storages"_s, R"({"Name": "Nowhere", "DefaultLocation": ""})");
    // The client keeps its own view of the storages and has to reload it to learn about storage 2.
    fAccess->ReloadConfig();
    EXPECT_EQ(fAccess->GetStorageLocation(u"2"_s), QString());
    // If an empty location counted as a prefix, every absolute path would seem to lie in storage
    // 2. The path must come back unchanged, and so must the storage path in the other direction.
    EXPECT_EQ(fAccess->AdjustSingleFilenameBackward(u"/etc/hostname"_s), u"/etc/hostname"_s);
    EXPECT_EQ(fAccess->AdjustSingleFilenameForward(u"/storages/2/files/etc/hostname"_s),
              u"/storages/2/files/etc/hostname"_s);
    // Only the start of the message is compared, as the rest is not part of what is tested. The
    // buffer is empty because the upload has to be refused for its location.
    EXPECT_TRUE(Failure([&] {
                    QBuffer b;
                    b.open(QIODevice::ReadOnly);
                    fAccess->UploadFileFromStream(&b, 0, Song(u"x"_s).get(), u"2"_s, u"x.mp3"_s, {}, {}, opRename,
                                                  nullptr);
                }).startsWith(u"Exception Invalid location for storage 2"_s));

    // Deleting: the name is resolved ("..", links) before it is compared with the storages.
    const QString outside = fRoot.path() + u"/outside.mp3"_s;
    // A directory beside the storage; the link made below will lead into it from inside the
    // storage.
    const QString linkedDir = fRoot.path() + u"/elsewhere"_s;
    QDir().mkpath(linkedDir);
    // All three files really exist, so a refusal can't come from an absent file, and the checks
    // afterwards can show which ones are left.
    for (const QString& f : {outside, linkedDir + u"/x.mp3"_s, fStore + u"inside.mp3"_s}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Makes out/x.mp3 a path that begins with the storage's location but whose file lies
    // elsewhere.
    ASSERT_TRUE(QFile::link(linkedDir, fStore + u"out"_s));
    // The message names the file as the caller gave it and not in its resolved form, so the loop
    // fills in the same text that it passed.
    const QString notInStorage
        = u"Exception The file %1 cannot be deleted because it is not located in one of the registered storages."_s;
    // All three names begin with the storage path and would pass a comparison of text. Resolved,
    // Store/../outside.mp3 and Store/sub/../../outside.mp3 both end beside the storage, and the
    // third leaves it through the link. The directory sub does not even exist.
    for (const QString& name :
         {fStore + u"../outside.mp3"_s, fStore + u"sub/../../outside.mp3"_s, fStore + u"out/x.mp3"_s})
        EXPECT_EQ(Failure([&] { fAccess->DeleteFile(name); }), notInStorage.arg(name)) << name.toStdString();
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(linkedDir + u"/x.mp3"_s));
    // The opposite case: a name that is not in its plain form but resolves to a file within the
    // storage must still be deleted.
    EXPECT_EQ(Failure([&] { fAccess->DeleteFile(fStore + u"./inside.mp3"_s); }), u"no failure"_s);
    EXPECT_FALSE(QFile::exists(fStore + u"inside.mp3"_s));
}

// Two threads run against each other under a time limit, so a deadlock ends as a reported failure
// and not as a test run that hangs.
TEST_P(DBIntegrityTest, ReloadingWhileNamesAreResolvedNeverDeadlocks)
{
    QFile song(fStore + u"a.wav"_s);
    ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    song.close();
    // Names the file by the database's ID, so the resolver has to find the client that belongs to
    // that database.
    const QString reference = u"dbserver:%1:1:a.wav"_s.arg(fAccess->GetDatabaseID());
    std::atomic<bool> stop{false};
    std::atomic<int> resolved{0};
    // One thread reloads the client's configuration, the other resolves names through the
    // registry of clients; each takes both locks.
    auto reloads = std::async(std::launch::async, [&] {
        // Ends early once stop is set, so a slow run does not go on after the test has given up
        // waiting.
        for (int i = 0; i < 40 && !stop; ++i)
            fAccess->ReloadConfig();
    });
    auto resolves = std::async(std::launch::async, [&] {
        QString path;
        // Runs until the reloads are over but at least 20 times, so there are attempts to count
        // even if the reloads finish first.
        for (int n = 0; !stop || n < 20; ++n) {
            if (ResolveDatabaseURL(fInstance.get(), reference, path))
                ++resolved;
        }
    });
    const bool finished = reloads.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    // Has to be set before the wait for the resolver, whose loop runs until it sees it.
    stop = true;
    // When the reloads did not finish, the second wait is skipped, as the outcome is already
    // known.
    if (!finished || resolves.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the reload and the resolver wait for each other";
        // _Exit runs no destructors and need not flush the streams, so the failure message is
        // written out first. A normal return would block, because the future of std::async waits
        // for its thread when it is destroyed.
        std::fflush(nullptr);
        std::_Exit(1);  // the two threads can never be joined
    }
    // Passes on an exception thrown by a reload, which would otherwise go unseen.
    reloads.get();
    // Without one successful lookup the two threads might never have met, and the test would have
    // shown nothing.
    EXPECT_GT(resolved.load(), 0);
}

// Every bit of a double, so a failure shows the digits that were lost.
std::string Digits(double iValue)
{
    // 17 significant digits tell any two different finite doubles apart: 0.1 + 0.2 prints
    // 0.30000000000000004, while 0.3 prints 0.29999999999999999. The longest such text has 24
    // characters, so 40 are enough.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", iValue);
    return text;
}

// --- the same item on every system ---

// The item's own stored form carries times to the millisecond and other numbers to 15 digits;
// the database must keep exactly what that form carries, on every system, in the document and
// in the columns that lists and searches read.
TEST_P(DBIntegrityTest, ItemsReadBackAsSavedWithTextAndPrecision)
{
    const double kDuration = 1.0 / 3.0 * 1000.0 + 1e-9;  // needs all 53 bits
    const double kCueIn = 0.1 + 0.2;
    // A 4-byte number has steps of about 0.000002 near 23 and would turn this into exactly -23, so
    // a column that is too narrow shows at once.
    const double kLevel = -23.000000123456789;
    // Every item holds "Énergie" beside "Energie"; two items hold names that differ in letter
    // case only.
    const struct {
        QString Title, Attribute, Value;
    } cases[] = {
        {u"Énergie"_s, u"Tempo"_s, u"Forte"_s},
        {u"Energie"_s, u"Tempo"_s, u"forte"_s},
        {u"ÉNERGIE ünïcødé 日本語"_s, u"MiXeD"_s, u"MIXED"_s},
        {u"mixed Case"_s, u"mixed"_s, u"Ωmega"_s},
    };
    QStringList ids;
    for (const auto& c : cases) {
        Ref<IPlaylistItem> item = Song(c.Title, kDuration);
        item->SetCuePosition(SendalonTypes::ptCueIn, kCueIn);
        item->SetAmplification(kLevel);
        item->GetAttributes()->SetValue(c.Attribute, c.Value);
        item->GetAttributes()->SetValue(u"Énergie"_s, u"accent "_s + c.Value);
        item->GetAttributes()->SetValue(u"Energie"_s, u"plain "_s + c.Value);
        SetItemFilename(item.get(), u"/storages/1/files/"_s + c.Title + u".mp3"_s);
        // The document is taken before anything is sent, and this same text is posted below.
        const QString saved = QueryRef<ISerializable>(item)->Save(0)->AsJSon(false, false);
        // What the item itself carries, read back without any database in between.
        Ref<IPlaylistItem> carried = FactoryOf(fInstance.get())->CreatePlaylistItemFromPersistentObject(
            QueryRef<ISerializable>(item)->Save(0)->AsObject().get());
        // The expected values come from this copy and not from the constants, since the stored
        // form rounds by itself: 333.333333334 becomes 333.333. Any further difference is then the
        // database's doing.
        const double duration = carried->GetDuration();
        const double cueIn = carried->GetCuePosition(SendalonTypes::ptCueIn);
        const double level = carried->GetAmplification();
        // First makes sure that the stored form lost no more than it may: half a millisecond for
        // times, and far less for the level. Otherwise the exact comparisons below could agree on
        // a wrong value.
        ASSERT_NEAR(duration, kDuration, 0.0005);
        ASSERT_NEAR(cueIn, kCueIn, 0.0005);
        ASSERT_NEAR(level, kLevel, 1e-12);
        const QString reply = Send(u"POST"_s, u"/items"_s, saved.toUtf8().constData());
        // The reply to a new item is a bare JSON string with its ID, unlike the reply for a
        // folder, which is an object.
        const QString id = Json(reply.toUtf8().constData())->AsString()->GetValue();
        ids << id;
        Ref<IPlaylistItem> back = fBackend->LoadSingleItem(id);
        const std::string where = c.Title.toStdString();
        EXPECT_EQ(back->GetTitle(), c.Title) << where;
        EXPECT_EQ(Digits(back->GetDuration()), Digits(duration)) << where;
        EXPECT_EQ(Digits(back->GetCuePosition(SendalonTypes::ptCueIn)), Digits(cueIn)) << where;
        EXPECT_EQ(Digits(back->GetAmplification()), Digits(level)) << where;
        EXPECT_EQ(back->GetAttributes()->GetValue(c.Attribute), c.Value) << where;
        EXPECT_EQ(back->GetAttributes()->GetValue(u"Énergie"_s), u"accent "_s + c.Value) << where;
        EXPECT_EQ(back->GetAttributes()->GetValue(u"Energie"_s), u"plain "_s + c.Value) << where;
        EXPECT_EQ(ItemFilename(back.get()), u"/storages/1/files/"_s + c.Title + u".mp3"_s) << where;
        // The columns themselves keep every bit (lists and searches read them, not the document).
        Ref<ISQLResultSet> row
            = fDB->PrepareStatement(u"SELECT i.totalduration, m.value, i.amplification FROM items i JOIN "
                                    "item_cuemarkers m ON m.item=i.idx WHERE i.idx="_s
                                    + id)
                  ->ExecuteQueryPrepared();
        // Everything below reads from this row, so the test stops here if the item has no cue
        // marker row to join.
        ASSERT_TRUE(row->First()) << where;
        EXPECT_EQ(Digits(row->GetFloat(1)), Digits(duration)) << where;
        EXPECT_EQ(Digits(row->GetFloat(2)), Digits(cueIn)) << where;
        EXPECT_EQ(Digits(row->GetFloat(3)), Digits(level)) << where;
    }
    // Times keep their milliseconds (the play log's start of an item).
    const QDateTime started(QDate(2026, 1, 2), QTime(3, 4, 5, 678));
    // Written with bound values and without an item document, so here the database has to keep
    // kDuration in full and not just its rounded form.
    Ref<ISQLPreparedStatement> log = fDB->PrepareStatement(
        u"INSERT INTO playlistlog (starttime, station, item, duration) VALUES (:t, 1, :i, :d)"_s);
    log->SetTimestampByName(u"t"_s, started);
    log->SetIntByName(u"i"_s, ids[0].toInt());
    log->SetFloatByName(u"d"_s, kDuration);
    log->ExecuteUpdatePrepared();
    Ref<ISQLResultSet> logged
        = fDB->PrepareStatement(u"SELECT starttime, duration FROM playlistlog"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(logged->First());
    // The time carries 678 milliseconds; a column that keeps whole seconds would not give it back.
    EXPECT_EQ(logged->GetTimestamp(1), started);
    EXPECT_EQ(Digits(logged->GetFloat(2)), Digits(kDuration));

    // Attribute names are told apart exactly everywhere: names that differ by an accent or by
    // letter case are different attributes.
    EXPECT_EQ(Scalar(u"SELECT COUNT(DISTINCT name) FROM item_attributes"_s), 5);
    // One per item. A comparison blind to accents would also count the four named Énergie and give
    // 8.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM item_attributes WHERE name='Energie'"_s), 4);
    // Ignoring letter case would count MiXeD as well and give 2.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM item_attributes WHERE name='mixed'"_s), 1);

    // Searches: letters A to Z match in either case on every system; what else a system folds
    // is its own (see the architecture notes): MariaDB's collation ignores accents and folds
    // every letter, PostgreSQL folds every letter by the database's character type, SQLite
    // folds A to Z only.
    const bool mariadb = GetParam() == TSQLSystem::MySQL;
    const bool sqlite = GetParam() == TSQLSystem::SQLite;
    const QString t1 = u"Énergie"_s, t2 = u"Energie"_s, t3 = u"ÉNERGIE ünïcødé 日本語"_s;
    // The three titles that are the same word at their start once accents and letter case are
    // ignored.
    const QStringList all = {t1, t2, t3};
    // Take énergie: MariaDB ignores accent and case and finds all three titles. PostgreSQL folds É
    // to é but keeps the accent, so it finds t1 and t3. SQLite does not fold É at all and finds
    // none.
    const struct {
        QString Term;
        QStringList Expected;
    } searches[] = {
        {u"energie"_s, mariadb ? all : QStringList {t2}},
        {u"ENERGIE"_s, mariadb ? all : QStringList {t2}},
        {u"Énergie"_s, mariadb ? all : QStringList {t1, t3}},
        {u"énergie"_s,
         mariadb      ? all
             : sqlite ? QStringList {}
                      : QStringList {t1, t3}},
        {u"MIXED case"_s, {u"mixed Case"_s}},
        // The quick search asks for the beginning of a column: words in that order, the last
        // one a prefix, CJK included.
        {u"énergie ünïcødé 日本"_s, mariadb ? QStringList {t3} : sqlite ? QStringList {} : QStringList {t3}},
        {u"ÉNERGIE ünïcødé 日本"_s, {t3}},
    };
    for (const auto& s : searches) {
        QStringList titles;
        Ref<IPersistentArray> found = Json(Get(u"/items"_s, {u"search="_s + s.Term}).toUtf8().constData())->AsArray();
        for (int i = 0; i < found->GetCount(); ++i)
            titles << found->GetItem(i)->AsObject()->FindString(u"Title"_s, {});
        // Both lists are sorted, because only the set of hits matters here and not the order of
        // the reply.
        titles.sort();
        QStringList expected = s.Expected;
        expected.sort();
        EXPECT_EQ(titles, expected) << s.Term.toStdString();
    }
}

// Turns the columns back to their older types, runs the upgrade and then writes values that those
// types could not have held.
TEST_P(DBIntegrityTest, OlderColumnTypesAreBroughtUpToDate)
{
    if (GetParam() == TSQLSystem::SQLite)
        GTEST_SKIP() << "SQLite stores every number as it is given";
    // A library as an earlier build made it: 4-byte numbers, and on MariaDB times without
    // milliseconds and attribute names compared by its accent-blind collation.
    const bool pg = GetParam() == TSQLSystem::PostgreSQL;
    fDB->ExecuteDirect(pg ? u"ALTER TABLE items ALTER COLUMN totalduration TYPE REAL"_s
                          : u"ALTER TABLE items MODIFY totalduration FLOAT"_s);
    fDB->ExecuteDirect(pg ? u"ALTER TABLE item_cuemarkers ALTER COLUMN value TYPE REAL"_s
                          : u"ALTER TABLE item_cuemarkers MODIFY value FLOAT NOT NULL"_s);
    // Only MariaDB gets these two changes, which is why the upgrade below has four columns to
    // convert there and two on PostgreSQL.
    if (!pg) {
        fDB->ExecuteDirect(u"ALTER TABLE item_attributes MODIFY name VARCHAR(191) CHARACTER SET utf8mb4 "
                           "COLLATE utf8mb4_unicode_ci NOT NULL"_s);
        fDB->ExecuteDirect(u"ALTER TABLE playlistlog MODIFY starttime DATETIME NOT NULL"_s);
    }
    EXPECT_EQ(UpgradeColumnTypes(fDB.get(), fMusic->Type()), pg ? 2 : 4);
    // The upgrade goes by the types it finds, so on an up-to-date library it must change nothing
    // and report 0.
    EXPECT_EQ(UpgradeColumnTypes(fDB.get(), fMusic->Type()), 0) << "a second run finds nothing to do";
    // A 4-byte column would return about 0.33333334, so the exact comparison below passes only if
    // the column is a full double again.
    const double precise = 1.0 / 3.0;
    Ref<ISQLPreparedStatement> insert
        = fDB->PrepareStatement(u"INSERT INTO items (title, totalduration) VALUES ('p', :d)"_s);
    insert->SetFloatByName(u"d"_s, precise);
    insert->ExecuteUpdatePrepared();
    Ref<ISQLResultSet> row
        = fDB->PrepareStatement(u"SELECT totalduration FROM items WHERE title='p'"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(row->First());
    EXPECT_EQ(row->GetFloat(1), precise);
    const QDateTime started(QDate(2026, 1, 2), QTime(3, 4, 5, 678));
    Ref<ISQLPreparedStatement> log
        = fDB->PrepareStatement(u"INSERT INTO playlistlog (starttime, station, item) VALUES (:t, 1, 1)"_s);
    log->SetTimestampByName(u"t"_s, started);
    log->ExecuteUpdatePrepared();
    Ref<ISQLResultSet> logged = fDB->PrepareStatement(u"SELECT starttime FROM playlistlog"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(logged->First());
    EXPECT_EQ(logged->GetTimestamp(1), started);
    fDB->ExecuteDirect(u"INSERT INTO item_attributes (item, name, value) VALUES (1, 'Énergie', 'a')"_s);
    // The second insert is the real check: under the accent-blind collation Énergie and Energie
    // are equal, so a unique key over the name would refuse it for the same item.
    EXPECT_EQ(Failure([&] {
                  fDB->ExecuteDirect(u"INSERT INTO item_attributes (item, name, value) VALUES (1, 'Energie', 'b')"_s);
              }),
              u"no failure"_s);
}

// --- transactions ---

// Holds the list request inside its transaction (at its first progress) until the test lets it
// go, or for at most a generous cap.
class THoldingProgress final : public TInterfacedObject, public virtual IProgressIndicator {
public:
    Ref<IProgressIndicatorAccess> StartProgress() override { return fDummy->StartProgress(); }
    Ref<IProgressIndicatorAccess> StartProgressWithCount(std::int64_t iCount, TProgressRateMode iMode) override
    {
        return fDummy->StartProgressWithCount(iCount, iMode);
    }
    Ref<IProgressIndicatorAccess> StartProgressWithItems(IStrings* iItems) override
    {
        return fDummy->StartProgressWithItems(iItems);
    }
    // Marks the request as held and then waits. The wait gives up the mutex, which lets
    // WaitUntilHolding and Release run meanwhile. The other ways to start a progress go straight
    // to the dummy and never hold.
    Ref<ISimpleProgressIndicatorAccess> StartSimpleProgress(std::int64_t iMax, TProgressRateMode iMode) override
    {
        std::unique_lock lock(fMutex);
        fHolding = true;
        fChanged.notify_all();
        // wait_for returns the value of its condition, so it is false only if the 60 seconds
        // passed without a release. Once released, later calls go through without waiting.
        fTimedOut = !fChanged.wait_for(lock, std::chrono::seconds(60), [&] { return fReleased; });
        return fDummy->StartSimpleProgress(iMax, iMode);
    }
    void SetError(const QString&) override { }

    // Works in either order: the condition is checked before waiting, so a hold that began earlier
    // is not overlooked. False means that the request did not get there within 60 seconds.
    bool WaitUntilHolding()
    {
        std::unique_lock lock(fMutex);
        return fChanged.wait_for(lock, std::chrono::seconds(60), [&] { return fHolding; });
    }
    void Release()
    {
        std::lock_guard lock(fMutex);
        fReleased = true;
        fChanged.notify_all();
    }
    // Stays false while the request is still held and turns true only after the cap has ended the
    // hold.
    bool TimedOut()
    {
        std::lock_guard lock(fMutex);
        return fTimedOut;
    }

private:
    Ref<TDummyProgressIndicator> fDummy = MakeRef<TDummyProgressIndicator>();
    // Guards the three flags. Both sides wait on the one condition variable, each with its own
    // condition, so a wake-up meant for the other side does no harm.
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fHolding = false, fReleased = false, fTimedOut = false;
};

// A list held inside its read transaction while playout writes its hour playlist, a play log row
// and a login: no writer waits for the reader (on SQLite the library file keeps a write-ahead log).
TEST_P(DBIntegrityTest, ALongListDoesNotHoldUpWriters)
{
    if (GetParam() == TSQLSystem::MySQL)
        GTEST_SKIP() << "MariaDB's serializable reads lock the rows they read; this is SQLite's question (and "
                        "PostgreSQL's, whose readers never lock)";
    fMusic->AddUser(u"dj"_s, dbulDJ);  // whose login is one of the writes
    for (int i = 0; i < 20; ++i)
        Send(u"POST"_s, u"/items"_s,
             QStringLiteral(R"({"Class": "Dummy", "Title": "t%1"})").arg(i).toUtf8().constData());
    Ref<IPlaylist> playlist = FactoryOf(fInstance.get())->CreatePlaylist();
    playlist->Add(fBackend->LoadSingleItem(u"1"_s).get());
    // Kept in a variable because the request below gets only a pointer to its characters.
    const QByteArray upload = playlist->Save(0)->AsJSon(false, false).toUtf8();
    Ref<THoldingProgress> progress = MakeRef<THoldingProgress>();
    // ProcessRequest does not return while the progress holds it, so the list needs a thread of
    // its own.
    auto list = std::async(std::launch::async, [&] {
        TDBRequest request;
        request.Method = u"GET"_s;
        request.Document = u"/items"_s;
        request.Station = u"1"_s;
        return fBackend->ProcessRequest(request, progress.get())->AsArray()->GetCount();
    });
    // From here on the list is inside its transaction. Writing earlier would prove nothing, as the
    // reader might not have started.
    ASSERT_TRUE(progress->WaitUntilHolding());

    // Meanwhile playout writes: its hour playlist, a play log row, and a login token.
    Ref<TLibrarySQLDBBackend> writer = LibraryBackend(*fMusic, fInstance.get());
    const QString hour = u"/playlists/2026/01/02/03/0"_s;
    // Uses a second backend with its own connection, since fBackend is busy with the held list.
    EXPECT_EQ(Failure([&] { AskWith(writer.get(), u"PUT"_s, hour, {u"force=true"_s}, upload.constData()); }),
              u"no failure"_s);
    // A write that succeeds after retries would also give "no failure"; the count of 0 rules that
    // out.
    EXPECT_EQ(writer->GetRetryCount(), 0u) << "the write never met a lock";
    Ref<ISQLConnection> log = fMusic->Open();
    EXPECT_EQ(Failure([&] {
                  log->ExecuteInTransaction([&] {
                      Ref<ISQLPreparedStatement> insert = log->PrepareStatement(
                          u"INSERT INTO playlistlog (starttime, station, item, duration) VALUES (:t, 1, 1, 1.5)"_s);
                      insert->SetTimestampByName(u"t"_s, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678)));
                      insert->ExecuteUpdatePrepared();
                  });
              }),
              u"no failure"_s);
    QString token, refresh;
    EXPECT_EQ(Failure([&] {
                  MakeRef<TBaseSQLDBAuthClient>(fMusic->Open())->RequestToken(u"dj"_s, u"pw"_s, token, refresh);
              }),
              u"no failure"_s);
    EXPECT_FALSE(token.isEmpty());
    // Has to be asked before Release: had the hold ended by its time limit, the writers might have
    // been waiting for the reader after all.
    EXPECT_FALSE(progress->TimedOut()) << "the writers finished while the list still ran";
    progress->Release();
    // Waits for the list to end. It still has its 20 items, so the writes in between did not
    // disturb it.
    EXPECT_EQ(list.get(), 20);
    EXPECT_FALSE(progress->TimedOut());
}

TEST_P(DBIntegrityTest, FullTextSetupStaysInsideTheCallersTransaction)
{
    if (GetParam() != TSQLSystem::PostgreSQL)
        GTEST_SKIP() << "the full-text script is PostgreSQL's";
    // Removes the search table, and with CASCADE what depends on it, so that the set-up has
    // something to create.
    fDB->ExecuteDirect(u"DROP TABLE item_search CASCADE"_s);
    // The marker row stands for a caller's unfinished work. If the set-up committed by itself, the
    // rollback could not remove the row any more and the count below would be 1.
    fDB->BeginTransaction();
    fDB->ExecuteDirect(u"INSERT INTO config (name, value) VALUES ('marker', 'x')"_s);
    SetupFullTextSearch(fDB.get(), fMusic->Type());
    fDB->RollbackTransaction();
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM config WHERE name='marker'"_s), 0) << "the caller's work was not committed";
    // PostgreSQL undoes table definitions on rollback too, so the index made by the first call
    // must be gone.
    EXPECT_FALSE(HasWordIndex(fDB.get(), fMusic->Type()));
    // Run again without a surrounding transaction, where its work has to last.
    SetupFullTextSearch(fDB.get(), fMusic->Type());
    EXPECT_TRUE(HasWordIndex(fDB.get(), fMusic->Type()));
}

// A connection that notes the temporary tables made on it.
class TNotingConnection final : public TInterfacedObject, public ISQLConnection {
public:
    // Everything is passed on to the inner connection; only PrepareStatement looks at what goes
    // by.
    explicit TNotingConnection(Ref<ISQLConnection> iInner) : fInner(std::move(iInner)) { }
    Ref<ISQLPreparedStatement> PrepareStatement(const QString& iSQL) override
    {
        // Matches only at the start of the statement and in upper case, and captures the table's
        // name. Being static, the expression is compiled once for all calls.
        static const QRegularExpression kCreate(u"^CREATE\\s+TEMPORARY\\s+TABLE\\s+(\\w+)"_s);
        if (const auto m = kCreate.match(iSQL); m.hasMatch())
            Made << m.captured(1);
        return fInner->PrepareStatement(iSQL);
    }
    Ref<ISQLPreparedInsertStatement> PrepareInsertStatement(const QString& iField, const QString& iSQL) override
    {
        return fInner->PrepareInsertStatement(iField, iSQL);
    }
    QString GetDriverID() const override { return fInner->GetDriverID(); }
    TSQLSystem GetSystem() const override { return fInner->GetSystem(); }
    bool PingServer() override { return fInner->PingServer(); }
    bool IsLost() const override { return fInner->IsLost(); }
    // Gives the bare clone, so tables made on a clone are not noted; it is another session in any
    // case.
    Ref<ISQLConnection> Clone() override { return fInner->Clone(); }
    void SetLockWait(bool iValue) override { fInner->SetLockWait(iValue); }
    void SetIsolationLevel(TSQLIsolationLevel iLevel) override { fInner->SetIsolationLevel(iLevel); }
    void BeginTransaction() override { fInner->BeginTransaction(); }
    void BeginReadTransaction() override { fInner->BeginReadTransaction(); }
    void CommitTransaction() override { fInner->CommitTransaction(); }
    void RollbackTransaction() override { fInner->RollbackTransaction(); }
    bool InTransaction() const override { return fInner->InTransaction(); }
    QString GetSafeConnectionString() const override { return fInner->GetSafeConnectionString(); }

    // The noted tables that still exist in the session.
    int Existing()
    {
        // Asks for each noted table and takes an SQL error as the sign that it is gone. This must
        // go through the same connection, since temporary tables can't be seen from other
        // sessions.
        int count = 0;
        for (const QString& table : Made)
            try {
                fInner->PrepareStatement(u"SELECT COUNT(*) FROM "_s + table)->ExecuteQueryPrepared();
                ++count;
            } catch (const ESQLError&) {
            }
        return count;
    }

    // One entry for every CREATE, so a name that was made twice appears twice and is probed twice.
    QStringList Made;

private:
    Ref<ISQLConnection> fInner;
};

// A request that fails half-way on a kept connection: every temporary table left in the session
// is one the backend keeps for its next request, so none leaks however often it fails.
TEST_P(DBIntegrityTest, AFailedRequestLeavesNoTemporaryTablesBehind)
{
    Send(u"POST"_s, u"/items"_s, R"({"Class": "Dummy", "Title": "Alpha"})");
    // The list finds this row, but no item can be built from its class name, which makes a request
    // fail after it has begun its work.
    fDB->ExecuteDirect(u"INSERT INTO items (title, xmltype) VALUES ('?', 'NoSuchKind')"_s);
    const int broken = Scalar(u"SELECT MAX(idx) FROM items"_s);
    Ref<TNotingConnection> connection = MakeRef<TNotingConnection>(fMusic->Open());
    TSQLDBBackendSettings settings;
    settings.ServerType = fMusic->Type();
    settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
    Ref<TLibrarySQLDBBackend> kept = MakeRef<TLibrarySQLDBBackend>(fInstance.get(), settings, connection);
    // The same connection serves a failing and a working request in turn, so tables left by one
    // round would add up over four rounds. The working request also shows that a failure does not
    // spoil the connection.
    for (int round = 0; round < 4; ++round) {
        EXPECT_EQ(Failure([&] { AskWith(kept.get(), u"GET"_s, u"/items"_s, {u"ids=1,%1"_s.arg(broken)}); }),
                  u"Exception Unknown class: NoSuchKind"_s);
        EXPECT_EQ(Failure([&] { AskWith(kept.get(), u"GET"_s, u"/items"_s, {u"search=Alpha"_s}); }), u"no failure"_s);
    }
    // Without this the comparison below could pass as 0 against 0 when no temporary table was
    // noted at all.
    ASSERT_FALSE(connection->Made.isEmpty());
    // Every table the session still has is one the backend keeps for its next request.
    EXPECT_EQ(connection->Existing(), kept->KeptTempTableCount()) << connection->Made.join(u' ').toStdString();
}

// --- smart folders ---

TEST_P(DBIntegrityTest, SmartFoldersStoredByTheItemModelAreRead)
{
    Send(u"POST"_s, u"/items"_s, R"({"Class": "Dummy", "Title": "Jingle one", "Type": "Jingle"})");
    Send(u"POST"_s, u"/items"_s, R"({"Class": "Dummy", "Title": "Song", "Type": "Music"})");
    Send(u"POST"_s, u"/items"_s, R"({"Class": "Dummy", "Title": "Jingle two", "Type": "Jingle"})");
    // No item is ever put into this folder, so whatever it lists later can come only from its
    // stored search.
    const int folder = Folder(u"jingles"_s);
    Ref<TDBSmartFolderConfig> config = Create<TDBSmartFolderConfig>(fInstance.get());
    config->GetSearchQuery()->GetAdvancedFilters()->GetItemTypes()->SetItemTypes(
        TPlaylistItemTypes {SendalonTypes::pitJingle});
    const QString stored = config->Save(0)->AsJSon(false, false);
    // The stored text does not name its class, so the code that reads it has to know what it is
    // without that hint.
    EXPECT_FALSE(stored.contains(u"\"Class\":\"DBSmartFolderConfig\""_s)) << stored.toStdString();
    Ref<IPersistentObject> values = CreatePersistentObject();
    // The configuration is stored as a string within another JSON object, and SetString with
    // AsJSon takes care of the quoting that pasting it in would need.
    values->SetString(u"SmartFolderConfig"_s, stored);
    Send(u"PUT"_s, u"/folders/%1/config"_s.arg(folder), values->AsJSon(false, false).toUtf8().constData());
    const QString listed = Get(u"/items"_s, {u"folder=%1"_s.arg(folder)});
    // Both jingles and not the song: the filter for the item type was read and applied, not just
    // stored.
    EXPECT_EQ(listed.count(u"\"Title\":\"Jingle"_s), 2) << listed.toStdString();
    EXPECT_FALSE(listed.contains(u"\"Title\":\"Song\""_s));

    // The stored text reads back into the same query.
    Ref<IDBSmartFolderConfig> back = LoadSmartFolderConfig(fInstance.get(), stored);
    EXPECT_EQ(back->GetSearchQuery()->GetAdvancedFilters()->GetItemTypes()->GetItemTypes(),
              TPlaylistItemTypes {SendalonTypes::pitJingle});
    // Saving again must give the identical text, so nothing in the configuration was lost or
    // changed on the way.
    EXPECT_EQ(back->Save(0)->AsJSon(false, false), stored);
}

// Runs every test of the fixture once for each system in kLiveDBSystems; a test that does not
// apply to a system skips itself.
INSTANTIATE_TEST_SUITE_P(Systems, DBIntegrityTest, kLiveDBSystems, DBTestParamName);

}  // namespace
