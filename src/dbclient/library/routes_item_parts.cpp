// The parts of an item kept in tables of their own, read and replaced on their own: the folders
// it belongs to, and its scheduling restriction at the calling station (the hours of the week it
// may play and the dates it may play between).
#include "dbclient/library/library_backend.h"

#include "classes/json/document_tree.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

std::int32_t PathItem(const TDBRouteContext& iContext)
{
    return TSQLDBBackend::ToInt(iContext.Groups.value(1));
}

// The folder numbers, as text.
void GetItemFolders(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    Ref<ISQLPreparedStatement> query = iBackend.Prepare(u"SELECT folder FROM item_folders WHERE item=:item"_s);
    query->SetIntByName(u"item"_s, PathItem(ioContext));
    Ref<ISQLResultSet> rows = query->ExecuteQueryPrepared();
    Ref<IPersistentArray> result = CreatePersistentArray();
    while (rows->Next())
        result->AddString(QString::number(rows->GetInt(1)));
    ioContext.Result = result;
}

// Replaces the item's folders by those of the upload (an empty list takes it out of every
// folder). A smart folder lists what its query finds, so none may be named: the whole list is
// checked before anything is written.
void PutItemFolders(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    TLibrarySQLDBBackend& library = LibraryBackend(iBackend);
    library.RequireLevel(dbulVTDJ);
    library.RequireLibrary(lpMoveItems);
    TSQLDBBackend::RequireUpload(ioContext, ptArray);
    const std::int32_t item = PathItem(ioContext);
    Ref<IPersistentArray> upload = ioContext.Request.UploadDocument->AsArray();
    std::vector<std::int32_t> folders;
    for (int i = 0; i < upload->GetCount(); ++i) {
        const std::int32_t folder = TSQLDBBackend::ToInt(upload->GetItem(i)->AsString()->GetValue());
        if (library.IsSmartFolder(folder, ioContext.StationID))
            throw EDBBackendException(400, u"Cannot manually manage items in Smart Folders"_s,
                                      u"Cannot manually manage items in Smart Folders"_s);
        folders.push_back(folder);
    }

    Ref<ISQLPreparedStatement> remove = library.Prepare(u"DELETE FROM item_folders WHERE item=:item"_s);
    remove->SetIntByName(u"item"_s, item);
    remove->ExecuteUpdatePrepared();
    Ref<ISQLPreparedStatement> insert = library.Prepare(u"INSERT INTO item_folders (item, folder) VALUES (:item, :folder)"_s);
    insert->SetIntByName(u"item"_s, item);
    for (std::int32_t folder : folders) {
        insert->SetIntByName(u"folder"_s, folder);
        insert->ExecuteUpdatePrepared();
    }
    Ref<ISQLPreparedStatement> touch = library.Prepare(u"UPDATE items SET updated=:updated WHERE idx=:item"_s);
    touch->SetTimestampByName(u"updated"_s, DateTimeToQDateTime(StationNow()));
    touch->SetIntByName(u"item"_s, item);
    touch->ExecuteUpdatePrepared();
}

// The calling station's restriction of the item; the empty object when it has none there.
void GetItemRestrictions(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    Ref<ISQLPreparedStatement> query
        = iBackend.Prepare(u"SELECT hours, not_before, not_after FROM item_restrictions WHERE item=:item AND station=:station"_s);
    query->SetIntByName(u"item"_s, PathItem(ioContext));
    query->SetIntByName(u"station"_s, ioContext.StationID);
    Ref<ISQLResultSet> rows = query->ExecuteQueryPrepared();
    Ref<IPersistentObject> result = CreatePersistentObject();
    if (rows->Next()) {
        if (!rows->IsNull(1))
            result->SetString(u"Hours"_s, rows->GetString(1));
        if (!rows->IsNull(2))
            result->SetString(u"NotBefore"_s, StoredTimeText(rows->GetTimestamp(2)));
        if (!rows->IsNull(3))
            result->SetString(u"NotAfter"_s, StoredTimeText(rows->GetTimestamp(3)));
    }
    ioContext.Result = result;
}

// Replaces the calling station's restriction of the item. Without an object, or with one whose
// three members are all empty, the item is left unrestricted there.
void PutItemRestrictions(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireStationLevel(ioContext, dbulManager);
    iBackend.RequireLibrary(lpEditItems);
    const std::int32_t item = PathItem(ioContext);
    Ref<ISQLPreparedStatement> remove = iBackend.Prepare(u"DELETE FROM item_restrictions WHERE item=:item AND station=:station"_s);
    remove->SetIntByName(u"item"_s, item);
    remove->SetIntByName(u"station"_s, ioContext.StationID);
    remove->ExecuteUpdatePrepared();

    const Ref<IPersistentStorage>& upload = ioContext.Request.UploadDocument;
    if (!upload || upload->GetType() != ptObject)
        return;
    Ref<IPersistentObject> restriction = upload->AsObject();
    const QString hours = restriction->FindString(u"Hours"_s, {});
    if (hours.isEmpty() && restriction->FindString(u"NotBefore"_s, {}).isEmpty()
        && restriction->FindString(u"NotAfter"_s, {}).isEmpty())
        return;
    Ref<ISQLPreparedStatement> insert = iBackend.Prepare(
        u"INSERT INTO item_restrictions (item, station, hours, not_before, not_after) "
        "VALUES (:item, :station, :hours, :not_before, :not_after)"_s);
    insert->SetIntByName(u"item"_s, item);
    insert->SetIntByName(u"station"_s, ioContext.StationID);
    if (hours.isEmpty())
        insert->SetNullByName(u"hours"_s, ftString);
    else
        insert->SetStringByName(u"hours"_s, hours);
    BindOptionalTime(insert.get(), u"not_before"_s, restriction.get(), u"NotBefore"_s);
    BindOptionalTime(insert.get(), u"not_after"_s, restriction.get(), u"NotAfter"_s);
    insert->ExecuteUpdatePrepared();
}

}  // namespace

void AddItemPartRoutes(std::vector<TDBRoute>& ioRoutes)
{
    ioRoutes.push_back(MakeDBRoute("GET", "^/items/(\\S+)/folders$", GetItemFolders));
    ioRoutes.push_back(MakeDBRoute("PUT", "^/items/(\\S+)/folders$", PutItemFolders));
    ioRoutes.push_back(MakeDBRoute("GET", "^/items/(\\S+)/restrictions$", GetItemRestrictions));
    ioRoutes.push_back(MakeDBRoute("PUT", "^/items/(\\S+)/restrictions$", PutItemRestrictions));
}
