// Copies of a whole library: SQLite to PostgreSQL to MariaDB and back to SQLite keep every row of
// every table (counts and contents compared table by table), tables longer than a page and runs
// of equal page values longer than a page included; PostgreSQL gives new rows keys past the
// copied ones; the cut-off dates run on the source whatever the target; the leaving-out options
// and the new database ID; a target file that is the source under another name is refused.
#include "db/clone/db_clone.h"
#include "db/schema/db_schema.h"
#include "db/schema/db_scripts.h"
#include "db_test_support.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Rows in every table, with keys that leave gaps (so a sequence counting rows would collide), a
// table of 1,500 rows, an hour of 1,200 playlist rows and 1,200 play-log rows of one start time
// (runs of one page value longer than a page), NULLs, non-ASCII text and a CHAR(168) column.
const char* const kFixture = R"sql(
INSERT INTO config VALUES ('Übersicht', 'ä € 😀');
INSERT INTO stations (idx, name) VALUES (5, 'North'), (9, 'South');
INSERT INTO station_config VALUES (5, 'a', '1'), (5, 'b', NULL), (9, 'a', '2');
INSERT INTO folders VALUES (3, NULL, 'Root', 'the top'), (12, 3, 'Child', NULL);
INSERT INTO folder_config VALUES (3, 5, 'x', '1'), (12, 9, 'y', NULL);
INSERT INTO storages VALUES (4, 'Music', 'main', '/music/', '/import/');
INSERT INTO items (idx, externalid, title, artist, type, duration, fadeduration, amplification, comment, storage,
                   filename, level_loudness, xmldata, created, updated)
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)
  SELECT i * 2, 'X' || i, 'Title ' || i, CASE WHEN i % 7 = 0 THEN NULL ELSE 'Artist ' || (i % 50) END, 'Music',
         i * 0.5, 1.25, -3.5, 'Größe ' || i, 4, '/storages/4/files/' || i || '.wav', -23.5, '<i n="' || i || '"/>',
         datetime('2024-01-01 10:00:00', '+' || i || ' minutes'), datetime('2024-02-01 08:30:00', '+' || i || ' hours')
  FROM n;
INSERT INTO item_folders VALUES (2, 3), (4, 12), (4, 3);
INSERT INTO item_attributes SELECT idx, 'Genre', 'Rock' FROM items;
INSERT INTO item_attributes VALUES (2, 'Mood', NULL);
INSERT INTO item_cuemarkers VALUES (2, 'CueIn', 0.5), (2, 'CueOut', 180.25), (4, 'Fade', 3);
INSERT INTO item_cuedata VALUES (2, 'Env', '<e/>'), (4, 'Loud', '<l/>');
INSERT INTO item_containercontent VALUES (6, 1, 2, '<c/>'), (6, 2, NULL, NULL);
INSERT INTO item_icons VALUES (2, 'a.png', 'aGVsbG8='), (4, NULL, 'd29ybGQ=');
INSERT INTO item_restrictions VALUES (2, 5, replace(hex(zeroblob(84)), '0', '1'), '2024-01-01 00:00:00', NULL);
INSERT INTO item_campaigns VALUES (8, 1, 'Spring', 'A', 2, 10, '2024-03-01 00:00:00', '2024-05-31 00:00:00', 1);
INSERT INTO item_campaign_stations VALUES (8, 1, 5);
INSERT INTO item_campaign_regions VALUES (8, 1, 3);
INSERT INTO item_campaign_entries VALUES (8, 1, 1, 7, 0), (8, 1, 2, 7, 1);
INSERT INTO playlist VALUES (5, 0, '2024-06-01 10:00:00', 0, 2, 180.5, '<p/>', 'Fixed', '10:15:00', 'Played',
                             '2024-06-01 10:15:00', 0.25, '2024-06-01 10:18:00', 'u1');
INSERT INTO playlist (station, subplaylist, slot, pos, item) VALUES (5, 1, '2024-06-01 10:00:00', 0, 4),
                                                                  (9, 0, '2024-06-01 10:00:00', 0, 4);
INSERT INTO playlist (station, subplaylist, slot, pos, item, duration)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1199)
  SELECT 5, 0, '2024-06-02 10:00:00', i, 2 * (i % 1500 + 1), 3 FROM n;
INSERT INTO playlist (station, subplaylist, slot, pos, item) VALUES (5, 0, '2024-06-03 10:00:00', 0, 2),
                                                                  (5, 0, '2024-06-03 10:00:00', 1, 6);
INSERT INTO playlist_info VALUES (5, 0, '2024-06-01 10:00:00', 1, 'ed', 'pc', '2024-05-30 12:00:00', 3600, 0, 0),
                                 (5, 0, '2024-06-02 10:00:00', 2, NULL, NULL, NULL, 3599.5, 1, 0),
                                 (5, 0, '2024-06-03 10:00:00', 1, 'ed', 'pc', '2024-05-30 12:00:00', 60, 0, 1);
INSERT INTO playlist_attributes VALUES (5, '2024-06-01 10:00:00', 'Note', 'x'), (5, '2024-06-02 10:00:00', 'Note', NULL),
                                       (9, '2024-06-03 10:00:00', 'Show', 'Late');
INSERT INTO subplaylists VALUES (0, 'Main', 'G', 3600), (1, 'Alt', NULL, 1800);
INSERT INTO templates VALUES (7, 'Morning', 'd', '<t/>');
INSERT INTO musictemplates VALUES (3, 'Rotation', NULL, '<m/>');
INSERT INTO transitiontemplates VALUES (4, 'Smooth', 'd', '<x/>');
INSERT INTO template_assignment
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 23) SELECT 5, 0, 'Default', 1, i, 7 FROM n;
INSERT INTO musictemplate_assignment VALUES (5, 0, 'Default', 2, 6, 3);
INSERT INTO transitiontemplate_assignment VALUES (5, 0, 'Summer', 3, 7, 4);
INSERT INTO playlistlog
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1299)
  SELECT datetime('2024-06-01 00:00:00', '+' || i || ' minutes'), 5, 'A', 2 * (i % 1500 + 1), 'u' || i, 'p', 180.5,
         i % 10, NULL, CASE WHEN i % 3 = 0 THEN NULL ELSE 'i' END FROM n;
INSERT INTO playlistlog
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1199)
  SELECT '2024-06-10 12:00:00', 9, 'B', 4, 'v' || i, NULL, 60, 1, 2, NULL FROM n;
INSERT INTO auth_scopes VALUES (20, 'music', 'the library');
INSERT INTO auth_clients VALUES (21, 'app', 'id1', 's', 'http://localhost/');
INSERT INTO auth_users VALUES (22, 'ann', NULL, 'salt', 'hash');
INSERT INTO auth_user_scopes VALUES (22, 20, 'rw');
INSERT INTO auth_groups VALUES (23, 'staff', 'd');
INSERT INTO auth_group_scopes VALUES (23, 20, 'r');
INSERT INTO auth_group_members VALUES (23, 22);
INSERT INTO auth_tokens VALUES (24, 22, 20, 'tok', 'ref', NULL, 'rw', '2024-01-01 00:00:00', '2025-01-01 00:00:00');
INSERT INTO auth_sessions VALUES (25, 22, 20, 'sid', '2025-01-01 00:00:00', '{}');
)sql";

// One cell as text that reads the same from every system.
QString Cell(const QVariant& iValue)
{
    // NULL gets a marker of its own, so a NULL that turns into an empty string on the way from one
    // system to another shows up as a difference.
    if (!iValue.isValid() || iValue.isNull())
        return u"<null>"_s;
    switch (iValue.typeId()) {
    // Dates and times are written with fixed patterns down to the millisecond, so a lost fraction
    // is noticed while the locale plays no part.
    case QMetaType::QDateTime: return iValue.toDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
    case QMetaType::QDate: return iValue.toDate().toString(Qt::ISODate);
    case QMetaType::QTime: return iValue.toTime().toString(u"HH:mm:ss.zzz"_s);
    // Whole numbers, floating-point numbers and booleans share one path through double, because
    // systems may report the same column with different types: true, 1 and 1.0 all read "1".
    // Seventeen significant digits tell any two doubles apart, so a rounded value such as a
    // changed 180.25 is caught. Integers beyond 2^53 would lose digits here.
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return QString::number(iValue.toDouble(), 'g', 17);
    case QMetaType::QByteArray: return QString::fromLatin1(iValue.toByteArray().toHex());
    // Text is taken as it comes, without trimming, so padding added to a value would count as a
    // difference. The fixture's CHAR(168) value fills its column: 84 zero bytes give 168 hex
    // digits.
    default: return iValue.toString();
    }
}

// Per table of the schema: the row count and a digest of the rows, each row's cells in the
// schema's column order, the rows sorted (every system orders text its own way).
std::map<std::string, std::string> Contents(ISQLConnection* iConnection)
{
    // Each entry reads as the row count, a colon and the digest, for example "1500:" followed by
    // 40 hex digits. Comparing two of these maps therefore compares every table at once, and a
    // failure shows whether rows are missing or merely differ.
    std::map<std::string, std::string> result;
    const TDBSchemaCatalogue& catalogue = TDBSchemaCatalogue::Get();
    for (const QString& table : catalogue.Tables()) {
        Ref<ISQLResultSet> rows = iConnection->PrepareStatement(u"SELECT * FROM "_s + table)->ExecuteQueryPrepared();
        QStringList lines;
        while (rows->Next()) {
            QStringList cells;
            // Cells are fetched by name in the catalogue's order, so the physical column order
            // behind SELECT * may differ between systems without affecting the digest.
            for (const QString& column : catalogue.Columns(table))
                cells << Cell(rows->GetValueByName(column));
            // The unit separator keeps cell borders visible: the cells "ab" and "c" give another
            // line than "a" and "bc".
            lines << cells.join(u'\x1f');
        }
        // Sorting happens here on the finished lines, not with ORDER BY, so that one rule applies
        // to every system. Equal lines stay in the list, so a row copied twice changes both the
        // count and the digest.
        lines.sort();
        const QByteArray digest = QCryptographicHash::hash(lines.join(u'\n').toUtf8(), QCryptographicHash::Sha1).toHex();
        result[table.toStdString()] = std::to_string(lines.size()) + ":" + digest.toStdString();
    }
    return result;
}

// The table name is joined into the SQL because a placeholder can only stand for a value. A result
// without a row gives -1, which no real count can equal, so it cannot pass for an empty table.
std::int64_t Count(ISQLConnection* iConnection, const QString& iTable)
{
    Ref<ISQLResultSet> count = iConnection->PrepareStatement(u"SELECT COUNT(*) FROM "_s + iTable)->ExecuteQueryPrepared();
    return count->First() ? count->GetInt64(1) : -1;
}

// Reads the ID from the config row named 'dbid'; without such a row the result is a null string.
// Tests compare it between source and copy to see whether the ID was kept or replaced.
QString DatabaseID(ISQLConnection* iConnection)
{
    Ref<ISQLResultSet> row =
        iConnection->PrepareStatement(u"SELECT value FROM config WHERE name='dbid'"_s)->ExecuteQueryPrepared();
    return row->First() ? row->GetString(1) : QString();
}

// Turns a test database's connection string back into the separate fields that CloneDatabase
// takes, so a clone lands in the same database that the test later opens with Open().
TDBCloneTarget TargetOf(const TTestDatabase& iDatabase)
{
    const TSQLConnectionString parts(iDatabase.ConnectionString());
    TDBCloneTarget target;
    switch (iDatabase.System()) {
    case TSQLSystem::SQLite: target.ServerType = stSQLite; break;
    case TSQLSystem::PostgreSQL: target.ServerType = stPG; break;
    // Every system other than SQLite and PostgreSQL ends here, which is how the MariaDB test
    // database gets its server type.
    default: target.ServerType = stMySQL; break;
    }
    target.Database = parts.Value(u"Database"_s);
    target.Host = parts.Value(u"Server"_s);
    target.Port = parts.Value(u"Port"_s);
    target.User = parts.Value(u"User"_s);
    target.Password = parts.Value(u"Password"_s);
    return target;
}

// A file target needs nothing but the type and the path; the server fields keep their defaults.
TDBCloneTarget SQLiteFile(const QString& iFile)
{
    TDBCloneTarget target;
    target.ServerType = stSQLite;
    target.Database = iFile;
    return target;
}

// Gives each test a freshly filled SQLite source and a temporary folder for the files it writes.
// GoogleTest builds a new object for each test, so rows or files from one test do not reach the
// next.
class DBCloneTest : public testing::Test {
protected:
    void SetUp() override
    {
        SENDALON_REQUIRE_TEST_DATABASE(fSourceDB, TSQLSystem::SQLite);
        fSource = fSourceDB->Open();
        // The tables have to exist before the fixture's INSERT statements run.
        CreateSchema(fSource.get(), stSQLite);
        // The script holds umlauts and an emoji, so it must be decoded as UTF-8; reading it as
        // Latin-1 would garble the text before any copy is made.
        ExecuteSQLScriptText(fSource.get(), QString::fromUtf8(kFixture), false);
        fSourceFile = TSQLConnectionString(fSourceDB->ConnectionString()).Value(u"Database"_s);
    }

    // Declared before the connection, because members are destroyed in reverse order: fSource
    // drops its reference before the database object goes away.
    std::unique_ptr<TTestDatabase> fSourceDB;
    Ref<ISQLConnection> fSource;
    QString fSourceFile;
    QTemporaryDir fFiles;
};

// The copies form a chain in which each one is read from the copy before it, so a loss in any step
// stays in all later ones. Comparing with the original after every hop names the system where the
// difference first appears.
TEST_F(DBCloneTest, ARoundOfAllSystemsKeepsEveryRow)
{
    std::unique_ptr<TTestDatabase> pg, maria;
    SENDALON_REQUIRE_TEST_DATABASE(pg, TSQLSystem::PostgreSQL);
    SENDALON_REQUIRE_TEST_DATABASE(maria, TSQLSystem::MySQL);
    const auto expected = Contents(fSource.get());
    // An empty table would compare equal even if the clone skipped it, so each table in the schema
    // needs at least one fixture row. A table newly added to the schema fails here until the
    // fixture fills it. A count of 10 is no false alarm, as its first two characters are "10".
    for (const auto& [table, content] : expected)
        EXPECT_NE(content.substr(0, 2), "0:") << table << " has no rows in the fixture";
    EXPECT_EQ(expected.at("items").substr(0, 5), "1500:");

    const QString back = fFiles.filePath(u"back.qvdb"_s);
    {
        // Empty options mean a full copy that keeps the database ID.
        CloneDatabase(fSource.get(), TargetOf(*pg), {});
        Ref<ISQLConnection> onPG = pg->Open();
        EXPECT_EQ(Contents(onPG.get()), expected) << "PostgreSQL";
        CloneDatabase(onPG.get(), TargetOf(*maria), {});
        Ref<ISQLConnection> onMaria = maria->Open();
        EXPECT_EQ(Contents(onMaria.get()), expected) << "MariaDB";
        CloneDatabase(onMaria.get(), SQLiteFile(back), {});
    }
    Ref<ISQLConnection> onSQLite = CreateSQLConnection(SQLiteConnectionString(back));
    EXPECT_EQ(Contents(onSQLite.get()), expected) << "SQLite";
    // Matching rows alone would not show this: the copy must also report the current schema
    // version and, as no new ID was asked for, carry the source's ID.
    EXPECT_EQ(GetSchemaVersion(onSQLite.get()), cDBSchemaVersion);
    EXPECT_EQ(DatabaseID(onSQLite.get()), DatabaseID(fSource.get()));

    // New rows on PostgreSQL get keys past the copied ones, in every table whose key the
    // database makes.
    Ref<ISQLConnection> onPG = pg->Open();
    // LastCopied is the highest key the fixture puts into the table. For items, 1500 rows with
    // keys i * 2 end at 3000; a sequence set from the row count would hand out 1501 or, soon
    // after, an even key already taken.
    struct {
        const char* Table;
        const char* Key;
        const char* Insert;
        int LastCopied;
    } fresh[] = {
        {"stations", "idx", "INSERT INTO stations (name) VALUES ('East')", 9},
        {"folders", "idx", "INSERT INTO folders (name) VALUES ('New')", 12},
        {"storages", "idx", "INSERT INTO storages (name) VALUES ('More')", 4},
        {"items", "idx", "INSERT INTO items (title) VALUES ('New')", 3000},
        {"templates", "idx", "INSERT INTO templates (name) VALUES ('T')", 7},
        {"musictemplates", "idx", "INSERT INTO musictemplates (name) VALUES ('M')", 3},
        {"transitiontemplates", "idx", "INSERT INTO transitiontemplates (name) VALUES ('X')", 4},
        {"auth_scopes", "id", "INSERT INTO auth_scopes (name) VALUES ('s2')", 20},
        {"auth_clients", "id", "INSERT INTO auth_clients (name, identifier) VALUES ('c2', 'i2')", 21},
        {"auth_users", "id", "INSERT INTO auth_users (name, pw_salt, pw_hash) VALUES ('bob', 's', 'h')", 22},
        {"auth_groups", "id", "INSERT INTO auth_groups (name) VALUES ('g2')", 23},
        {"auth_tokens", "id", "INSERT INTO auth_tokens (user_id, scope_id, token) VALUES (22, 20, 't2')", 24},
        {"auth_sessions", "id", "INSERT INTO auth_sessions (user_id, scope_id, sid) VALUES (22, 20, 's2')", 25},
    };
    for (const auto& row : fresh) {
        SCOPED_TRACE(row.Table);
        // A key collision surfaces as an exception; it is recorded for this table and the loop
        // goes on, so one run reports every table affected.
        try {
            const int key = onPG->PrepareInsertStatement(QString::fromLatin1(row.Key), QString::fromLatin1(row.Insert))
                                ->ExecuteInsert();
            // Only "greater than" is required, since a sequence may leave gaps.
            EXPECT_GT(key, row.LastCopied);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message().toStdString();
        }
    }
    // The references hold on the copy as on a new database: rows naming no item are refused.
    for (const char* orphan : {"INSERT INTO item_folders VALUES (7777, 3)",
                               "INSERT INTO playlistlog (starttime, item) VALUES ('2024-01-01 00:00:00', 7777)",
                               "INSERT INTO auth_tokens (user_id, scope_id, token) VALUES (22, 99, 't3')"}) {
        // Each statement has a single broken reference: folder 3 and user 22 do exist, while item
        // 7777 and, in the last one, scope 99 do not. The refusal can thus only come from the
        // reference under test.
        SCOPED_TRACE(orphan);
        EXPECT_THROW(onPG->ExecuteDirect(QString::fromLatin1(orphan)), ESQLError);
    }
}

// The cut-offs are bound on the source, whichever system it is; the options leave tables out
// and a new database ID goes to the copy only.
TEST_F(DBCloneTest, CutOffsAndOptionsChooseTheRows)
{
    std::unique_ptr<TTestDatabase> pg;
    SENDALON_REQUIRE_TEST_DATABASE(pg, TSQLSystem::PostgreSQL);
    // This full copy is the source of the third case, where the same cut-offs must pick the same
    // rows from PostgreSQL as from SQLite.
    CloneDatabase(fSource.get(), TargetOf(*pg), {});
    Ref<ISQLConnection> onPG = pg->Open();
    const QString sourceID = DatabaseID(fSource.get());

    TDBCloneOptions cutOff;
    // Drops the three playlist rows of 1 June, so 1205 become 1202, and one row each of
    // playlist_info and playlist_attributes, so 3 become 2.
    cutOff.PlaylistsSince = QDateTime(QDate(2024, 6, 2), QTime(0, 0));
    // The log has one row a minute from midnight, so 20:00 is row i = 1200. Rows 1200 to 1299 make
    // 100, and the 1200 rows of 10 June bring the total to 1300. The row at exactly 20:00 is
    // included; leaving it out would give 1299.
    cutOff.HistorySince = QDateTime(QDate(2024, 6, 1), QTime(20, 0));
    TDBCloneOptions leftOut;
    leftOut.CopyIcons = false;
    // This one switch empties three tables: playlist, playlist_info and playlist_attributes.
    leftOut.CopyPlaylists = false;
    leftOut.CopyHistory = false;
    leftOut.NewDatabaseID = u"{COPY}"_s;
    struct {
        const char* Name;
        ISQLConnection* Source;
        TDBCloneOptions Options;
        // item_icons, playlist, playlist_info, playlist_attributes, playlistlog
        std::vector<std::int64_t> Counts;
        QString ID;
    } cases[] = {
        {"everything", fSource.get(), {}, {2, 1205, 3, 3, 2500}, sourceID},
        {"cut off, SQLite source", fSource.get(), cutOff, {2, 1202, 2, 2, 1300}, sourceID},
        {"cut off, PostgreSQL source", onPG.get(), cutOff, {2, 1202, 2, 2, 1300}, sourceID},
        {"left out", fSource.get(), leftOut, {0, 0, 0, 0, 0}, u"{COPY}"_s},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The counter gives every case its own file, copy1 to copy4, so no case counts rows left
        // by another.
        const QString file = fFiles.filePath(u"copy%1.qvdb"_s.arg(++n));
        CloneDatabase(c.Source, SQLiteFile(file), c.Options);
        Ref<ISQLConnection> copy = CreateSQLConnection(SQLiteConnectionString(file));
        std::vector<std::int64_t> counts;
        for (const char* table : {"item_icons", "playlist", "playlist_info", "playlist_attributes", "playlistlog"})
            counts.push_back(Count(copy.get(), QString::fromLatin1(table)));
        EXPECT_EQ(counts, c.Counts);
        // No option touches the items, so all 1500 must arrive even when playlists and history
        // stay behind.
        EXPECT_EQ(Count(copy.get(), u"items"_s), 1500);
        EXPECT_EQ(DatabaseID(copy.get()), c.ID);
    }
    // The last case wrote a new ID into its copy; the source must still have the one read at the
    // start.
    EXPECT_EQ(DatabaseID(fSource.get()), sourceID);
}

// A target that is the source's own file, under any name, is refused before it is deleted; an
// existing other file is replaced.
TEST_F(DBCloneTest, TheSourceFileIsNeverTheTarget)
{
    const QString folder = QFileInfo(fSourceFile).absolutePath();
    const QString symlink = fFiles.filePath(u"link.qvdb"_s);
    // The hard link sits beside the source because hard links cannot cross file systems, and the
    // temporary folder might be on another one.
    const QString hardlink = folder + u"/hard.qvdb"_s;
    ASSERT_TRUE(QFile::link(fSourceFile, symlink));
    // QFile::link makes a symbolic link on Unix, so the hard link needs the POSIX call. Resolving
    // paths does not unmask a hard link: both names are equally real, and only the identity of the
    // file shows they are the same.
    ASSERT_EQ(::link(QFile::encodeName(fSourceFile).constData(), QFile::encodeName(hardlink).constData()), 0);
    const QString names[] = {fSourceFile, folder + u"/./sub/../"_s + QFileInfo(fSourceFile).fileName(), symlink,
                             hardlink};
    // The second name runs through "sub/..", which Unix resolves only if the folder exists, so it
    // is made before the first clone.
    QDir(folder).mkdir(u"sub"_s);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_THROW(CloneDatabase(fSource.get(), SQLiteFile(name), {}), Exception);
        // Checked along with the row count, because on Unix an open connection can go on reading a
        // file whose name has already been deleted.
        EXPECT_TRUE(QFileInfo::exists(fSourceFile));
        EXPECT_EQ(Count(fSource.get(), u"items"_s), 1500);
    }
    // A new connection goes through the file name again, so it would notice a source file that had
    // been deleted and replaced by an empty one.
    Ref<ISQLConnection> reopened = fSourceDB->Open();
    EXPECT_EQ(Count(reopened.get(), u"items"_s), 1500);

    const QString other = fFiles.filePath(u"other.qvdb"_s);
    {
        // The inner block closes the file, and so flushes its text, before the clone starts.
        // SQLite would reject this content as a database, so the clone succeeds only if it
        // replaces the file instead of opening it.
        QFile stale(other);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("not a database");
    }
    CloneDatabase(fSource.get(), SQLiteFile(other), {});
    Ref<ISQLConnection> copy = CreateSQLConnection(SQLiteConnectionString(other));
    EXPECT_EQ(Count(copy.get(), u"items"_s), 1500);
}

}  // namespace
