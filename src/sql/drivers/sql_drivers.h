#pragma once
// The drivers behind CreateSQLConnection, one per client library.
#include "sql/core/sql_base.h"

Ref<ISQLConnection> OpenSQLiteConnection(const QString& iConnectionString);
Ref<ISQLConnection> OpenPGConnection(const QString& iConnectionString);
Ref<ISQLConnection> OpenMySQLConnection(const QString& iConnectionString);
Ref<ISQLConnection> OpenMSSQLConnection(const QString& iConnectionString);
