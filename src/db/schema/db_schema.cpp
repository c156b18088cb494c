#include "db/schema/db_schema.h"

#include "db/schema/db_scripts.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>

TSQLSystem DBSQLServerSystem(TDBSQLServerType iType)
{
    switch (iType) {
    case stPG:
    case stOldPG: return TSQLSystem::PostgreSQL;
    case stMSSQL: return TSQLSystem::MSSQL;
    case stMySQL:
    case stOldMySQL: return TSQLSystem::MySQL;
    case stSQLite: return TSQLSystem::SQLite;
    }
    return TSQLSystem::SQLite;
}

namespace {

QString IndexScript(TDBSQLServerType iType)
{
    return DBSQLServerSystemName(iType) == u"mysql" ? QStringLiteral("sql_indices_mysql") : QStringLiteral("sql_indices");
}

}  // namespace

QString CreateSchema(ISQLConnection* iConnection, TDBSQLServerType iType)
{
    ExecuteSQLScript(iConnection, QStringLiteral("sql_schema_") + DBSQLServerSystemName(iType), false);
    ExecuteSQLScript(iConnection, IndexScript(iType), true);
    ExecuteSQLScript(iConnection, QStringLiteral("sql_initdata"), true);
    const QString id = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    Ref<ISQLPreparedStatement> insert = iConnection->PrepareStatement(QStringLiteral("INSERT INTO config VALUES(:name, :value)"));
    insert->SetStringByName(QStringLiteral("name"), QStringLiteral("dbid"));
    insert->SetStringByName(QStringLiteral("value"), id);
    insert->ExecuteUpdatePrepared();
    insert->SetString(1, QStringLiteral("schemaversion"));
    insert->SetString(2, QString::number(cDBSchemaVersion));
    insert->ExecuteUpdatePrepared();
    return id;
}

void RecreateIndices(ISQLConnection* iConnection, TDBSQLServerType iType)
{
    ExecuteSQLScript(iConnection, IndexScript(iType), true);
}

void SetupFullTextSearch(ISQLConnection* iConnection, TDBSQLServerType iType)
{
    if (DBSQLServerSystem(iType) != TSQLSystem::PostgreSQL)
        return;
    ExecuteSQLScript(iConnection, QStringLiteral("sql_fts_pg"), false);
}

int GetSchemaVersion(ISQLConnection* iConnection)
{
    Ref<ISQLResultSet> result =
        iConnection->PrepareStatement(QStringLiteral("SELECT value FROM config WHERE name='schemaversion'"))->ExecuteQueryPrepared();
    if (!result->First())
        throw Exception(QStringLiteral("Unable to retrieve schema version"));
    bool ok = false;
    const int version = result->GetString(1).trimmed().toInt(&ok);
    return ok ? version : 0;
}

int CheckSchemaVersion(ISQLConnection* iConnection, bool iCompatibilityMode)
{
    const int version = GetSchemaVersion(iConnection);
    const int needed = iCompatibilityMode ? cDBOldestCompatibleSchemaVersion : cDBOldestSchemaVersion;
    if (version < needed)
        throw Exception(QStringLiteral("Invalid schema version (found %1, need %2). Please upgrade your database.")
                            .arg(version)
                            .arg(needed));
    if (version > cDBSchemaVersion)
        throw Exception(QStringLiteral("Invalid schema version (found %1, need %2). Please upgrade the %3 software on this computer.")
                            .arg(version)
                            .arg(cDBSchemaVersion)
                            .arg(QStringLiteral("Sendalon")));
    return version;
}

const TDBSchemaCatalogue& TDBSchemaCatalogue::Get()
{
    static const TDBSchemaCatalogue catalogue;
    return catalogue;
}

TDBSchemaCatalogue::TDBSchemaCatalogue()
{
    static const QRegularExpression table(QStringLiteral(R"(^CREATE\s+TABLE\s+(\w+)\s*\((.*)\)$)"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression column(QStringLiteral(R"(^\s*(\w+)\s)"));
    static const QStringList notColumns{QStringLiteral("PRIMARY"), QStringLiteral("FOREIGN"), QStringLiteral("UNIQUE"),
                                        QStringLiteral("CONSTRAINT")};
    for (const QString& statement : SplitSQLStatements(LoadDBScript(QStringLiteral("sql_schema_sqlite")))) {
        const auto m = table.match(statement);
        if (!m.hasMatch())
            continue;
        QStringList columns;
        // Column definitions are separated by commas outside parentheses.
        int depth = 0;
        QString part;
        const QString body = m.captured(2) + u',';
        for (QChar c : body) {
            if (c == u'(')
                ++depth;
            else if (c == u')')
                --depth;
            if (c == u',' && depth == 0) {
                const auto cm = column.match(part);
                if (cm.hasMatch() && !notColumns.contains(cm.captured(1), Qt::CaseInsensitive))
                    columns << cm.captured(1);
                part.clear();
            } else {
                part += c;
            }
        }
        fTables.append({m.captured(1), columns});
    }
}

QStringList TDBSchemaCatalogue::Tables() const
{
    QStringList result;
    for (const auto& table : fTables)
        result << table.first;
    return result;
}

QStringList TDBSchemaCatalogue::Columns(const QString& iTable) const
{
    for (const auto& table : fTables) {
        if (table.first.compare(iTable, Qt::CaseInsensitive) == 0)
            return table.second;
    }
    return {};
}

bool TDBSchemaCatalogue::HasTable(const QString& iTable) const
{
    return Tables().contains(iTable, Qt::CaseInsensitive);
}

bool TDBSchemaCatalogue::HasColumn(const QString& iTable, const QString& iColumn) const
{
    return Columns(iTable).contains(iColumn, Qt::CaseInsensitive);
}

QString CheckedColumnIdentifier(const QString& iTable, const QString& iColumn, TSQLSystem iSystem)
{
    for (const QString& column : TDBSchemaCatalogue::Get().Columns(iTable)) {
        if (column.compare(iColumn, Qt::CaseInsensitive) != 0)
            continue;
        // The schema's spelling, never the caller's text.
        switch (iSystem) {
        case TSQLSystem::MySQL: return u'`' + column + u'`';
        case TSQLSystem::MSSQL: return u'[' + column + u']';
        case TSQLSystem::SQLite:
        case TSQLSystem::PostgreSQL: return column;  // unquoted, as the schema scripts write it
        }
    }
    throw EInvalidRequest(QStringLiteral("Invalid field: %1").arg(iColumn));
}
