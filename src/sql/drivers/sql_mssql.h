#pragma once
#include <QtCore/QString>

// The ODBC driver through which SQL Server connections opened from now on are made (process
// wide; "FreeTDS" until set). A connection string's ODBCDriver option overrides it.
void SetMSSQLODBCDriver(const QString& iName);
