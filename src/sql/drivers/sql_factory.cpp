/*
 * Picks the driver for a connection string by its DriverID option and lists the driver IDs on
 * offer; the string itself goes on to the driver unchanged.
 */
#include "sql/drivers/sql_drivers.h"

#include "classes/xml/strings.h"

Ref<ISQLConnection> CreateSQLConnection(const QString& iConnectionString)
{
    const QString driver = TSQLConnectionString(iConnectionString).Value(QStringLiteral("DriverID"));
    TSQLSystem system;
    // A missing DriverID is not given a default: whatever Value returns must be a known ID.
    if (!SQLSystemFromDriverID(driver, system))
        throw ESQLError(QStringLiteral("Unknown database driver \"%1\"").arg(driver));
    switch (system) {
    case TSQLSystem::SQLite: return OpenSQLiteConnection(iConnectionString);
    case TSQLSystem::PostgreSQL: return OpenPGConnection(iConnectionString);
    case TSQLSystem::MySQL: return OpenMySQLConnection(iConnectionString);
    case TSQLSystem::MSSQL: return OpenMSSQLConnection(iConnectionString);
    }
    throw ESQLError(QStringLiteral("Unknown database driver \"%1\"").arg(driver));
}

void GetSQLDriverNames(IStrings* ioList)
{
    // The list's earlier entries are dropped, not added to.
    ioList->Clear();
    for (TSQLSystem system : {TSQLSystem::SQLite, TSQLSystem::PostgreSQL, TSQLSystem::MSSQL, TSQLSystem::MySQL})
        ioList->Add(SQLSystemDriverID(system));
}
