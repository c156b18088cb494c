#pragma once
// The vocabulary of the SQL layer: database systems, isolation levels, the data types of
// parameters and columns, and the layer's failures.
#include "classes/system/exception.h"

#include <QtCore/QString>

// Any failure of the layer or of a database driver: opening, preparing, binding, running,
// reading. The message is the driver's where the driver gave one.
SENDALON_EXCEPTION(ESQLError, Exception);
// The connection to the server is gone. The connection object refuses every statement from
// then on with this error ("connection lost"), so nothing runs on a half-open session;
// reconnecting is the owner's work (a new connection).
SENDALON_EXCEPTION(ESQLConnectionLost, ESQLError);
// The statement met another transaction: a lock still held when the wait ended (SQLite's
// "database is locked"), or a deadlock the server broke by choosing this transaction (MariaDB,
// PostgreSQL). The transaction is spoiled; the same work in a new transaction may succeed.
SENDALON_EXCEPTION(ESQLConflict, ESQLError);

// The database systems, as the drivers name them and the conditional escapes test them.
enum class TSQLSystem { SQLite, PostgreSQL, MSSQL, MySQL };

// The driver ID of a system ("SQLite", "PG", "MSSQL", "MySQL").
QString SQLSystemDriverID(TSQLSystem iSystem);
// The system of a driver ID, compared without regard to case; false for an unknown ID.
bool SQLSystemFromDriverID(const QString& iDriverID, TSQLSystem& oSystem);

enum TSQLIsolationLevel { ilUnspecified, ilDirtyRead, ilReadCommitted, ilRepeatableRead, ilSnapshot, ilSerializable };

// The data types of parameters and columns, in their stored ordinal order.
enum TFieldType {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate, ftTime,
    ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
    ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet,
    ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar,
    ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended, ftConnection,
    ftParams, ftStream, ftTimeStampOffset, ftObject, ftSingle
};
