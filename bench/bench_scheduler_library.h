// The generated music library the scheduler benchmarks pick from, written straight into a library
// of the current schema in one transaction: iItems songs ("Song <n>") of iArtists artists
// ("Artist <n % iArtists>") in a new folder "Pool", lasting 180 to 299 s, each with a mood (one
// of kSchedulerMoods), a tempo (kSchedulerTempos) and an energy ("e0" to "e3"). The same
// statements on PostgreSQL and SQLite (numbers from a recursive query, values by CASE), so both
// libraries hold the same items. Returns the folder's ID.
#pragma once

#include "db/schema/db_schema.h"
#include "sql/core/sql_base.h"

#include <QtCore/QString>

namespace bench {

inline const char* const kSchedulerMoods[] = {"calm", "happy", "dark", "warm", "wild"};
inline const char* const kSchedulerTempos[] = {"slow", "mid", "fast"};

inline QString FillSchedulerLibrary(ISQLConnection* iDB, TDBSQLServerType iType, int iItems, int iArtists)
{
    using namespace Qt::StringLiterals;
    const QString created = iType == stSQLite ? u"'2025-01-01 00:00:00'"_s : u"TIMESTAMP '2025-01-01'"_s;
    iDB->BeginTransaction();
    iDB->ExecuteDirect(u"INSERT INTO folders (name) VALUES ('Pool')"_s);
    Ref<ISQLResultSet> folderRow = iDB->PrepareStatement(u"SELECT MAX(idx) FROM folders WHERE name = 'Pool'"_s)->ExecuteQueryPrepared();
    folderRow->Next();
    const QString folder = QString::number(folderRow->GetInt(1));
    iDB->ExecuteDirect(
        u"INSERT INTO items (title, artist, type, duration, totalduration, xmltype, created) "
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < %1) "
        "SELECT 'Song ' || i, 'Artist ' || (i % %2), 'Music', 180 + (i % 120), 180 + (i % 120), 'Dummy', %3 FROM s"_s
            .arg(iItems)
            .arg(iArtists)
            .arg(created));
    iDB->ExecuteDirect(u"INSERT INTO item_folders (item, folder) SELECT idx, %1 FROM items WHERE xmltype = 'Dummy'"_s.arg(folder));
    iDB->ExecuteDirect(u"INSERT INTO item_attributes (item, name, value) SELECT idx, 'Mood', CASE idx % 5 WHEN 0 THEN "
                       "'calm' WHEN 1 THEN 'happy' WHEN 2 THEN 'dark' WHEN 3 THEN 'warm' ELSE 'wild' END FROM items WHERE xmltype = 'Dummy'"_s);
    iDB->ExecuteDirect(u"INSERT INTO item_attributes (item, name, value) SELECT idx, 'Tempo', CASE (idx / 5) % 3 WHEN 0 "
                       "THEN 'slow' WHEN 1 THEN 'mid' ELSE 'fast' END FROM items WHERE xmltype = 'Dummy'"_s);
    iDB->ExecuteDirect(u"INSERT INTO item_attributes (item, name, value) SELECT idx, 'Energy', 'e' || ((idx / 15) % 4) "
                       "FROM items WHERE xmltype = 'Dummy'"_s);
    iDB->CommitTransaction();
    iDB->ExecuteDirect(iType == stSQLite ? u"ANALYZE"_s : u"VACUUM ANALYZE"_s);
    return folder;
}

}  // namespace bench
