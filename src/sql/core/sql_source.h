#pragma once
// An object that stands for a database on an SQL server (or in an SQLite file) and opens
// connections to it for others: a music database of the instance's list hands the REST remote a
// connection for the user store kept in its tables, without the remote knowing database objects.
#include "sql/core/sql_interface.h"

class ISQLConnectionSource : public virtual IInterface {
public:
    // A new connection of the caller's own (one thread at a time, as every connection). An
    // exception when the database cannot be reached now.
    virtual Ref<ISQLConnection> OpenSQLConnection() = 0;
};
