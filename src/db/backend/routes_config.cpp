// Routes 1 to 11: the liveness test, the database's configuration values, the stations and each
// station's own values.
#include "db/backend/db_auth.h"
#include "db/backend/sql_backend.h"

#include "classes/json/document_tree.h"

namespace {

// The administrator's password hash is never read or written through requests. The name is
// compared without regard to case: databases whose collation ignores case would otherwise
// find the row under "AdminPassword".
void RefusePasswordRow(const QString& iName)
{
    // The whole name is compared, so "adminpassword" is refused while "AdminPassword2" passes.
    // Callers run this before their first statement, so a refused request ends in the exception
    // without having touched the config table.
    if (iName.compare(QLatin1String(cDBAdminPasswordConfigKey), Qt::CaseInsensitive) == 0)
        throw EAccessDenied(QStringLiteral("Access denied"));
}

// One string member per row (name, value).
Ref<IPersistentObject> ValuesObject(ISQLResultSet* iRows, bool iHidePassword)
{
    // Without rows the result is an empty object, not null. The callers' queries must select the
    // name first and the value second, because columns are read by position, counted from 1.
    Ref<IPersistentObject> result = CreatePersistentObject();
    while (iRows->Next()) {
        const QString name = iRows->GetString(1);
        // A listing leaves the row out instead of throwing as RefusePasswordRow does; otherwise
        // this one row would make every listing of the config table fail.
        if (iHidePassword && name.compare(QLatin1String(cDBAdminPasswordConfigKey), Qt::CaseInsensitive) == 0)
            continue;
        result->SetString(name, iRows->GetString(2));
    }
    return result;
}

// A missing row and a row with an empty value both give an empty string, so the two look the same
// to the requester, and asking for an unset value is no error.
Ref<IPersistentStorage> FirstValueOrEmpty(ISQLResultSet* iRows)
{
    return CreatePersistentString(iRows->First() ? iRows->GetString(1) : QString());
}

// Reads no table, but DoProcessRequest has already begun a read transaction when a handler runs,
// so the answer also depends on the connection being able to begin one.
void Ping(TSQLDBBackend&, TDBRouteContext& ioContext)
{
    ioContext.Result = CreatePersistentString(QStringLiteral("pong"));
}

void GetConfig(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    // The statement is a temporary that ends with this line, while the rows are read afterwards:
    // the code relies on the result set staying usable without the caller's reference to its
    // statement.
    Ref<ISQLResultSet> rows = iBackend.Prepare(QStringLiteral("SELECT name, value FROM config"))->ExecuteQueryPrepared();
    ioContext.Result = ValuesObject(rows.get(), true);
}

void GetConfigValue(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    // MatchDocument stores the whole match as group 0, so captures start at 1: "/config/Foo" gives
    // "Foo". The pattern's (.+) also takes slashes, so "/config/a/b" asks for the name "a/b".
    const QString name = ioContext.Groups.value(1);
    RefusePasswordRow(name);
    Ref<ISQLPreparedStatement> query = iBackend.Prepare(QStringLiteral("SELECT value FROM config WHERE name=:name"));
    query->SetStringByName(QStringLiteral("name"), name);
    // The result set lives until the end of this full expression, which is long enough because
    // FirstValueOrEmpty builds a new string document from it.
    ioContext.Result = FirstValueOrEmpty(query->ExecuteQueryPrepared().get());
}

void PostConfig(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    // Rights come before the document, so a user without them learns nothing about the upload's
    // form. RequireLevel passes an empty station, as the config table belongs to no single
    // station.
    iBackend.RequireLevel(dbulAdmin);
    // Must precede AsObject below: it throws when the document is missing or is not an object.
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    Ref<IPersistentObject> upload = ioContext.Request.UploadDocument->AsObject();
    const QStringList names = upload->GetNamesArray();
    if (names.isEmpty())
        throw EInvalidRequest(QStringLiteral("The upload document names no value"));
    // Only the first member counts; its node must be a string.
    const QString value = upload->GetValue(names.first())->AsString()->GetValue();
    RefusePasswordRow(names.first());
    // Updates the row and inserts one only if the update changed none. An empty value is written
    // like any other, unlike in PutStationConfigValue. No result is set, so the answer stays the
    // null document that DoProcessRequest put into the context.
    WriteDBConfigValue(iBackend, names.first(), value);
}

void GetStations(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    Ref<IPersistentArray> result = CreatePersistentArray();
    Ref<ISQLResultSet> rows = iBackend.Prepare(QStringLiteral("SELECT idx, name FROM stations ORDER BY idx"))->ExecuteQueryPrepared();
    while (rows->Next()) {
        // The array creates the element and hands it back, so filling it here fills the result.
        // The number goes out as a string, the same form PostStation returns.
        Ref<IPersistentObject> station = result->AddObject();
        station->SetString(QStringLiteral("ID"), rows->GetString(1));
        station->SetString(QStringLiteral("Name"), rows->GetString(2));
    }
    ioContext.Result = result;
}

void PostStation(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulAdmin);
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    const QString name = ioContext.Request.UploadDocument->AsObject()->FindString(QStringLiteral("Name"), QString());
    // The first argument names the key column whose generated number ExecuteInsert returns. That
    // number is needed below, both for the copied folder rows and for the answer.
    Ref<ISQLPreparedInsertStatement> insert =
        iBackend.GetConnection()->PrepareInsertStatement(QStringLiteral("idx"), QStringLiteral("INSERT INTO stations (name) VALUES (:name)"));
    insert->SetStringByName(QStringLiteral("name"), name);
    const std::int32_t id = insert->ExecuteInsert();

    // The new station gets the smart folders the others have: for every folder with a
    // definition at some other station, the row of the lowest-numbered such station.
    Ref<ISQLPreparedStatement> copy = iBackend.Prepare(QStringLiteral(
        "  INSERT INTO folder_config (station, folder, name, value)\r\n"
        "  SELECT :station, fc.folder, fc.name, fc.value\r\n"
        "  FROM folder_config fc\r\n"
        "  WHERE fc.name=:name AND fc.station<>:station\r\n"
        "    AND NOT EXISTS (\r\n"
        "      SELECT 1\r\n"
        "      FROM folder_config fc2\r\n"
        "      WHERE fc2.folder=fc.folder AND fc2.name=fc.name\r\n"
        "        AND fc2.station<>:station AND fc2.station<fc.station\r\n"
        "    )"));
    // One bind by name serves all three places of :station. Example: folder 7 has definitions at
    // stations 2 and 3, and the new station is 4. The row of 3 drops out because station 2 is
    // lower; the row of 2 has no lower one and is copied to station 4.
    copy->SetIntByName(QStringLiteral("station"), id);
    copy->SetStringByName(QStringLiteral("name"), QStringLiteral("SmartFolderConfig"));
    copy->ExecuteUpdatePrepared();

    Ref<IPersistentObject> result = CreatePersistentObject();
    result->SetString(QStringLiteral("ID"), QString::number(id));
    result->SetString(QStringLiteral("Name"), name);
    ioContext.Result = result;
}

void PutStation(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulAdmin);
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    Ref<ISQLPreparedStatement> update = iBackend.Prepare(QStringLiteral("UPDATE stations SET name=:name WHERE idx=:idx"));
    update->SetStringByName(QStringLiteral("name"),
                            ioContext.Request.UploadDocument->AsObject()->FindString(QStringLiteral("Name"), QString()));
    // The route admits digits only, but ToInt still throws EConvertError when the number does not
    // fit 32 bits, such as 3000000000.
    update->SetIntByName(QStringLiteral("idx"), TSQLDBBackend::ToInt(ioContext.Groups.value(1)));
    update->ExecuteUpdatePrepared();
}

void DeleteStation(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulAdmin);
    const std::int32_t station = TSQLDBBackend::ToInt(ioContext.Groups.value(1));
    Ref<ISQLPreparedStatement> exists = iBackend.Prepare(QStringLiteral("SELECT idx FROM stations WHERE idx=:idx"));
    exists->SetIntByName(QStringLiteral("idx"), station);
    // This has to come before the check for another station. With only station 1 present, deleting
    // 9 would pass that check, as station 1 differs from 9, and the request would report success
    // for a station that does not exist.
    if (!exists->ExecuteQueryPrepared()->First())
        throw EDBBackendException(404, QString(), QStringLiteral("Station not found"));
    // One row is enough; SQL Server limits rows with TOP instead of LIMIT.
    Ref<ISQLPreparedStatement> other = iBackend.Prepare(
        QStringLiteral("SELECT {if MSSQL}TOP 1 {fi}idx FROM stations WHERE idx<>:idx {iif (MSSQL,,LIMIT 1)}"));
    // On SQL Server the text becomes "SELECT TOP 1 idx FROM stations WHERE idx<>:idx"; elsewhere
    // it has no TOP and ends in "LIMIT 1".
    other->SetIntByName(QStringLiteral("idx"), station);
    if (!other->ExecuteQueryPrepared()->First())
        throw EDBBackendException(400, QString(), QStringLiteral("Cannot delete the last station"));
    // Rows that refer to the station go first and its own row last, so no step leaves rows
    // pointing to a deleted station. All run in the request's one transaction: if one fails, the
    // rollback restores what the earlier ones removed.
    static const char* const statements[] = {
        "DELETE FROM folder_config WHERE station=:station",
        "DELETE FROM template_assignment WHERE station=:station",
        "DELETE FROM musictemplate_assignment WHERE station=:station",
        "DELETE FROM transitiontemplate_assignment WHERE station=:station",
        "DELETE FROM playlistlog WHERE station=:station",
        "DELETE FROM playlist_info WHERE station=:station",
        "DELETE FROM playlist_attributes WHERE station=:station",
        "DELETE FROM playlist WHERE station=:station",
        "DELETE FROM item_restrictions WHERE station=:station",
        "DELETE FROM item_campaign_stations WHERE station=:station",
        "DELETE FROM station_config WHERE station=:station",
        "DELETE FROM stations WHERE idx=:station",
    };
    // Each statement must use the parameter name :station, even the last one, which compares it
    // with idx, because the loop binds nothing else.
    for (const char* sql : statements) {
        Ref<ISQLPreparedStatement> remove = iBackend.Prepare(QString::fromLatin1(sql));
        remove->SetIntByName(QStringLiteral("station"), station);
        remove->ExecuteUpdatePrepared();
    }
}

void GetStationConfig(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    Ref<ISQLPreparedStatement> query = iBackend.Prepare(QStringLiteral("SELECT name, value FROM station_config WHERE station=:station"));
    query->SetIntByName(QStringLiteral("station"), TSQLDBBackend::ToInt(ioContext.Groups.value(1)));
    // Nothing is hidden here: the password row is kept in the config table, not among a station's
    // values.
    ioContext.Result = ValuesObject(query->ExecuteQueryPrepared().get(), false);
}

void GetStationConfigValue(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    Ref<ISQLPreparedStatement> query =
        iBackend.Prepare(QStringLiteral("SELECT value FROM station_config WHERE station=:station AND name=:name"));
    // Group 1 is the station and group 2 the name: "/stations/5/config/Color" gives 5 and "Color".
    query->SetIntByName(QStringLiteral("station"), TSQLDBBackend::ToInt(ioContext.Groups.value(1)));
    query->SetStringByName(QStringLiteral("name"), ioContext.Groups.value(2));
    ioContext.Result = FirstValueOrEmpty(query->ExecuteQueryPrepared().get());
}

void PutStationConfigValue(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    // The row written belongs to the path's station, so that is the station the user must be
    // allowed to change (whatever station the request came from).
    const std::int32_t station = TSQLDBBackend::ToInt(ioContext.Groups.value(1));
    // The check gets the parsed number, not the path's text: "/stations/007/..." is checked as
    // "7", the same station whose row is written below.
    iBackend.RequireLevelForStation(QString::number(station), dbulAdmin);
    TSQLDBBackend::RequireUpload(ioContext, ptString);
    const QString name = ioContext.Groups.value(2);
    const QString value = ioContext.Request.UploadDocument->AsString()->GetValue();
    // Deleting first covers both outcomes: a new value replaces the old one without leaving a
    // second row, and an empty value just removes it.
    Ref<ISQLPreparedStatement> remove = iBackend.Prepare(QStringLiteral("DELETE FROM station_config WHERE station=:station AND name=:name"));
    remove->SetIntByName(QStringLiteral("station"), station);
    remove->SetStringByName(QStringLiteral("name"), name);
    remove->ExecuteUpdatePrepared();
    // An empty value is stored as no row at all. GetStationConfigValue still answers with an empty
    // string, but GetStationConfig no longer lists the name.
    if (value.isEmpty())
        return;
    Ref<ISQLPreparedStatement> insert =
        iBackend.Prepare(QStringLiteral("INSERT INTO station_config (station, name, value) VALUES (:station, :name, :value)"));
    insert->SetIntByName(QStringLiteral("station"), station);
    insert->SetStringByName(QStringLiteral("name"), name);
    insert->SetMemoByName(QStringLiteral("value"), value);
    insert->ExecuteUpdatePrepared();
}

}  // namespace

// RunRoutes takes the first entry whose method and pattern both fit. No two patterns here with the
// same method match the same path, so their order among themselves does not matter; a broader
// pattern put in front would take requests from those behind it.
void AddConfigAndStationRoutes(std::vector<TDBRoute>& ioRoutes)
{
    ioRoutes.push_back(MakeDBRoute("GET", "^/ping$", Ping));
    ioRoutes.push_back(MakeDBRoute("GET", "^/config$", GetConfig));
    ioRoutes.push_back(MakeDBRoute("GET", "^/config/(.+)$", GetConfigValue));
    ioRoutes.push_back(MakeDBRoute("POST", "^/config$", PostConfig));
    ioRoutes.push_back(MakeDBRoute("GET", "^/stations$", GetStations));
    ioRoutes.push_back(MakeDBRoute("POST", "^/stations$", PostStation));
    ioRoutes.push_back(MakeDBRoute("PUT", "^/stations/(\\d+)$", PutStation));
    // Anchored at the end: DELETE /stations/5/config must not delete station 5.
    ioRoutes.push_back(MakeDBRoute("DELETE", "^/stations/(\\d+)$", DeleteStation));
    ioRoutes.push_back(MakeDBRoute("GET", "^/stations/(\\d+)/config$", GetStationConfig));
    ioRoutes.push_back(MakeDBRoute("GET", "^/stations/(\\d+)/config/(.+)$", GetStationConfigValue));
    ioRoutes.push_back(MakeDBRoute("PUT", "^/stations/(\\d+)/config/(.+)$", PutStationConfigValue));
}
