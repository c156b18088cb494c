// Routes 12 to 18: the storages (where the library's files live) and the sub-playlists with the
// master playlist's target duration.
#include "db/backend/sql_backend.h"

#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"

#include <limits>

namespace {

// Ends before any WHERE or ORDER BY, so callers append their own clause with a leading space.
// StorageObject reads the five columns by position, so both must change together. The subquery
// counts items per storage, which keeps storages without items in the list with a count of 0.
const char* const kSelectStorages =
    "SELECT s.idx, s.name, s.description, s.defaultLocation,  (SELECT COUNT(*) FROM items WHERE storage=s.idx) "
    "FROM storages s";

// Reads the current row and does not move it: the caller must have reached a row with Next or
// First.
Ref<IPersistentObject> StorageObject(ISQLResultSet* iRow)
{
    Ref<IPersistentObject> result = CreatePersistentObject();
    result->SetString(QStringLiteral("ID"), iRow->GetString(1));
    result->SetString(QStringLiteral("Name"), iRow->GetString(2));
    result->SetString(QStringLiteral("Description"), iRow->GetString(3));
    result->SetString(QStringLiteral("DefaultLocation"), iRow->GetString(4));
    // JSON numbers are set as double, which holds whole counts exactly up to 2^53.
    result->SetNumber(QStringLiteral("ItemCount"), double(iRow->GetInt64(5)));
    return result;
}

// Shared by insert and update, so both must use these three parameter names. A member missing from
// the upload is bound as an empty string: a PUT with only "Name" clears the description and the
// default location instead of keeping them.
void BindStorage(ISQLPreparedStatement* iStatement, IPersistentObject* iUpload)
{
    iStatement->SetStringByName(QStringLiteral("name"), iUpload->FindString(QStringLiteral("Name"), QString()));
    iStatement->SetStringByName(QStringLiteral("description"), iUpload->FindString(QStringLiteral("Description"), QString()));
    iStatement->SetStringByName(QStringLiteral("defaultLocation"), iUpload->FindString(QStringLiteral("DefaultLocation"), QString()));
}

void GetStorages(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    Ref<IPersistentArray> result = CreatePersistentArray();
    Ref<ISQLResultSet> rows = iBackend.Prepare(QString::fromLatin1(kSelectStorages) + QStringLiteral(" ORDER BY s.idx"))->ExecuteQueryPrepared();
    while (rows->Next())
        result->Add(StorageObject(rows.get()));
    ioContext.Result = result;
}

void PostStorage(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulAdmin);
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    Ref<IPersistentObject> upload = ioContext.Request.UploadDocument->AsObject();
    Ref<ISQLPreparedInsertStatement> insert = iBackend.GetConnection()->PrepareInsertStatement(
        QStringLiteral("idx"),
        QStringLiteral("INSERT INTO storages (name, description, defaultLocation) VALUES (:name, :description, :defaultLocation)"));
    // Only the three named members are bound. If the commit meets a conflict and the request runs
    // again, the "ID" already put into the upload by the first attempt has no effect on the new
    // insert.
    BindStorage(insert.get(), upload.get());
    const std::int32_t id = insert->ExecuteInsert();
    // The answer is the uploaded object itself with the new number added, so other members the
    // requester sent come back too, though they were not stored.
    upload->SetString(QStringLiteral("ID"), QString::number(id));
    ioContext.Result = upload;
}

void GetStorage(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    Ref<ISQLPreparedStatement> query =
        iBackend.Prepare(QString::fromLatin1(kSelectStorages) + QStringLiteral(" WHERE s.idx=:idx ORDER BY s.idx"));
    query->SetIntByName(QStringLiteral("idx"), TSQLDBBackend::ToInt(ioContext.Groups.value(1)));
    Ref<ISQLResultSet> row = query->ExecuteQueryPrepared();
    // An unknown number gives a 404 here, whereas GetStorages answers with an empty array when
    // there is nothing to list.
    if (!row->First())
        throw EDBBackendException404(QStringLiteral("The requested resource was not found."));
    ioContext.Result = StorageObject(row.get());
}

void PutStorage(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulAdmin);
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    Ref<ISQLPreparedStatement> update = iBackend.Prepare(QStringLiteral(
        "UPDATE storages SET name=:name, description=:description, defaultLocation=:defaultLocation WHERE idx=:idx"));
    BindStorage(update.get(), ioContext.Request.UploadDocument->AsObject().get());
    // The path alone decides which storage changes; an "ID" member in the upload is not read.
    update->SetIntByName(QStringLiteral("idx"), TSQLDBBackend::ToInt(ioContext.Groups.value(1)));
    update->ExecuteUpdatePrepared();
}

void DeleteStorage(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulAdmin);
    const std::int32_t storage = TSQLDBBackend::ToInt(ioContext.Groups.value(1));
    Ref<ISQLPreparedStatement> count = iBackend.Prepare(QStringLiteral("SELECT COUNT(*) FROM items WHERE storage=:storage"));
    count->SetIntByName(QStringLiteral("storage"), storage);
    Ref<ISQLResultSet> rows = count->ExecuteQueryPrepared();
    // Counting and deleting share one transaction, which the backend runs as serializable, so the
    // count still holds when the row is removed. Throwing here leaves the storage as it was.
    if (rows->First() && rows->GetInt64(1) != 0)
        throw EInvalidRequest(TranslateText("The storage cannot be removed because it is in use."));
    Ref<ISQLPreparedStatement> remove = iBackend.Prepare(QStringLiteral("DELETE FROM storages WHERE idx=:storage"));
    remove->SetIntByName(QStringLiteral("storage"), storage);
    remove->ExecuteUpdatePrepared();
}

// Reading and writing both take the name from here, so they address the same config row. The
// string is built once, at the first call.
const QString& MasterDurationKey()
{
    static const QString key = QStringLiteral("MasterPlaylistTargetDuration");
    return key;
}

void GetSubPlaylists(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    Ref<IPersistentArray> result = CreatePersistentArray();
    Ref<ISQLPreparedStatement> query = iBackend.Prepare(QStringLiteral("SELECT value FROM config WHERE name=:name"));
    query->SetStringByName(QStringLiteral("name"), MasterDurationKey());
    Ref<ISQLResultSet> row = query->ExecuteQueryPrepared();
    // This default stays when the row is missing or its text is no integer. " 1800 " is trimmed
    // and gives 1800, while "abc" leaves 3600.
    int master = 3600;
    if (row->First()) {
        bool ok = false;
        const int value = row->GetString(1).trimmed().toInt(&ok);
        // toInt returns 0 on failure, so without this test unreadable text would replace the
        // default with 0. A stored "0" does count.
        if (ok)
            master = value;
    }
    // Element 0 is the master playlist, present even when there are no sub-playlists.
    // PutSubPlaylists expects the same layout, so a list that was read can be sent back as it is.
    Ref<IPersistentObject> first = result->AddObject();
    first->SetString(QStringLiteral("Name"), TranslateText("Master Playlist"));
    first->SetString(QStringLiteral("Group"), QString());
    first->SetNumber(QStringLiteral("TargetDuration"), master);
    // The number is selected but not sent; it only sets the order, which the array position then
    // carries.
    Ref<ISQLResultSet> rows =
        iBackend.Prepare(QStringLiteral("SELECT idx, name, groupname, target_duration FROM subplaylists ORDER BY idx"))->ExecuteQueryPrepared();
    while (rows->Next()) {
        Ref<IPersistentObject> entry = result->AddObject();
        entry->SetString(QStringLiteral("Name"), rows->GetString(2));
        entry->SetString(QStringLiteral("Group"), rows->GetString(3));
        entry->SetNumber(QStringLiteral("TargetDuration"), rows->GetInt(4));
    }
    ioContext.Result = result;
}

std::int32_t ReadDuration(IPersistentObject* iEntry)
{
    const std::int64_t value = iEntry->FindInteger(QStringLiteral("TargetDuration"), 0);
    // The range is checked in 64 bits before narrowing: 3000000000 would otherwise turn into
    // -1294967296. A missing member counts as 0 and passes.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw EConvertError(QStringLiteral("Target duration %1 is out of range").arg(value));
    return std::int32_t(value);
}

void PutSubPlaylists(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulAdmin);
    TSQLDBBackend::RequireUpload(ioContext, ptArray);
    Ref<IPersistentArray> upload = ioContext.Request.UploadDocument->AsArray();
    // The upload replaces the whole list, so sub-playlists not in it are gone. An exception
    // further down, such as a duration out of range, rolls this delete back as well.
    iBackend.Prepare(QStringLiteral("DELETE FROM subplaylists"))->ExecuteUpdatePrepared();
    Ref<ISQLPreparedStatement> insert = iBackend.Prepare(QStringLiteral(
        "INSERT INTO subplaylists (idx, name, groupname, target_duration) VALUES (:idx, :name, :groupname, :target_duration)"));
    // Starts at 1 because element 0 is the master, which has no row in this table. The position
    // becomes idx: an upload of three elements writes rows 1 and 2, and GetSubPlaylists returns
    // them in that order.
    for (int i = 1; i < upload->GetCount(); ++i) {
        Ref<IPersistentObject> entry = upload->GetItem(i)->AsObject();
        insert->SetIntByName(QStringLiteral("idx"), i);
        insert->SetStringByName(QStringLiteral("name"), entry->FindString(QStringLiteral("Name"), QString()));
        insert->SetStringByName(QStringLiteral("groupname"), entry->FindString(QStringLiteral("Group"), QString()));
        insert->SetIntByName(QStringLiteral("target_duration"), ReadDuration(entry.get()));
        insert->ExecuteUpdatePrepared();
    }
    // An empty array fails here (no element 0) and the request rolls back.
    const QString master = QString::number(ReadDuration(upload->GetItem(0)->AsObject().get()));
    // Of element 0 only the duration is kept, as text in the config table; its name and group are
    // not stored, since GetSubPlaylists makes them up itself.
    WriteDBConfigValue(iBackend, MasterDurationKey(), master);
}

}  // namespace

// AddRoutes calls this after AddConfigAndStationRoutes, so these entries are tried after those.
// The list is built once per backend, at its first request.
void AddStorageAndSubPlaylistRoutes(std::vector<TDBRoute>& ioRoutes)
{
    ioRoutes.push_back(MakeDBRoute("GET", "^/storages$", GetStorages));
    ioRoutes.push_back(MakeDBRoute("POST", "^/storages$", PostStorage));
    ioRoutes.push_back(MakeDBRoute("GET", "^/storages/(\\d+)$", GetStorage));
    // Anchored at the end, as every other route.
    ioRoutes.push_back(MakeDBRoute("PUT", "^/storages/(\\d+)$", PutStorage));
    ioRoutes.push_back(MakeDBRoute("DELETE", "^/storages/(\\S+)$", DeleteStorage));
    ioRoutes.push_back(MakeDBRoute("GET", "^/subplaylists$", GetSubPlaylists));
    ioRoutes.push_back(MakeDBRoute("PUT", "^/subplaylists$", PutSubPlaylists));
}
