// The folder routes: the folder tree, per-station folder values with the shared smart-folder
// query, and the items of a folder.
#include "dbclient/library/library_backend.h"

#include "classes/json/document_tree.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"

using namespace Qt::StringLiterals;

namespace {

// Answers requests for the folder tree, the per-station values of folders and the item links in
// them, with one function for each route that AddFolderRoutes registers. A handler checks the user
// level and library right a write needs, takes the folder from the first group of the path, runs
// prepared statements and puts anything the client is to receive into ioContext.Result. The
// handlers share nothing but the database. The row stored in folder_config under this key links
// them: PutFolderConfig writes it for all stations, and GetFolders reports a folder as smart where
// the calling station has one.
const QString kSmartKey = u"SmartFolderConfig"_s;

// Serves one level of the tree or all of it: parent=root picks the top folders, a number picks the
// direct children of that folder, and an absent or empty parent drops the condition, so every
// folder comes back in one flat list.
void GetFolders(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    Ref<IPersistentArray> result = CreatePersistentArray();
    const QString parent = ioContext.Parameters->GetValue(u"parent"_s);
    QString where;
    if (parent == u"root"_s)
        where = u" WHERE f.parent IS NULL"_s;
    else if (!parent.isEmpty())
        where = u" WHERE f.parent=:parent"_s;
    // The self join counts direct children only. As it is a LEFT JOIN and COUNT(cf.idx) skips
    // NULL, a folder without children gets 0 instead of dropping out. The subselect yields 1 or
    // NULL, which column 5 turns into the Smart member.
    Ref<ISQLPreparedStatement> query = iBackend.Prepare(
        u"SELECT f.idx, f.name, f.parent, COUNT(cf.idx), (SELECT 1 FROM folder_config WHERE folder=f.idx AND station=:station AND name=:key) AS smart "
        "FROM folders f LEFT JOIN folders cf ON cf.parent=f.idx"_s +
        where + u" GROUP BY f.idx, f.name, f.parent ORDER BY f.name {IF SQLite}COLLATE NOCASE{FI}"_s);
    query->SetStringByName(u"key"_s, kSmartKey);
    query->SetIntByName(u"station"_s, ioContext.StationID);
    if (!parent.isEmpty() && parent != u"root"_s)
        query->SetIntByName(u"parent"_s, TSQLDBBackend::ToInt(parent));
    Ref<ISQLResultSet> rows = query->ExecuteQueryPrepared();
    while (rows->Next()) {
        Ref<IPersistentObject> folder = result->AddObject();
        folder->SetString(u"ID"_s, rows->GetString(1));
        folder->SetString(u"Name"_s, rows->GetString(2));
        // A top folder has a NULL parent and is shown as "root", the word that the parent
        // parameter and both folder writes accept, so a client can send back what it has read.
        folder->SetString(u"Parent"_s, rows->IsNull(3) ? u"root"_s : rows->GetString(3));
        folder->SetNumber(u"SubfolderCount"_s, double(rows->GetInt64(4)));
        if (!rows->IsNull(5))
            folder->SetBoolean(u"Smart"_s, true);
    }
    ioContext.Result = result;
}

void PostFolder(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulFolderManager);
    iBackend.RequireLibrary(lpAddFolders);
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    Ref<IPersistentObject> upload = ioContext.Request.UploadDocument->AsObject();
    const QString parentText = upload->FindString(u"Parent"_s, {});
    const QString name = upload->FindString(u"Name"_s, {});
    Ref<ISQLPreparedInsertStatement> insert =
        iBackend.GetConnection()->PrepareInsertStatement(u"idx"_s, u"INSERT INTO folders (parent, name) VALUES (:parent, :name)"_s);
    // toInt gives 0 for text that is no number, so "root", an empty parent and "0" all end below 1
    // and are stored as NULL, while "12" is stored as 12.
    const int parent = parentText.trimmed().toInt();
    if (parent < 1)
        insert->SetNullByName(u"parent"_s, ftInteger);
    else
        insert->SetIntByName(u"parent"_s, parent);
    insert->SetStringByName(u"name"_s, name);
    const std::int32_t id = insert->ExecuteInsert();
    Ref<IPersistentObject> result = CreatePersistentObject();
    result->SetString(u"ID"_s, QString::number(id));
    result->SetString(u"Parent"_s, parentText);
    result->SetString(u"Name"_s, name);
    ioContext.Result = result;
}

// Renames, moves or does both, depending on which members the upload fills. An empty or absent
// member leaves that side unchanged, and each change asks for its own library right.
void PutFolder(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulFolderManager);
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    Ref<IPersistentObject> upload = ioContext.Request.UploadDocument->AsObject();
    const std::int32_t folder = TSQLDBBackend::ToInt(ioContext.Groups.value(1));
    const QString name = upload->FindString(u"Name"_s, {});
    if (!name.isEmpty()) {
        iBackend.RequireLibrary(lpEditFolders);
        Ref<ISQLPreparedStatement> update = iBackend.Prepare(u"UPDATE folders SET name=:name WHERE idx=:idx"_s);
        update->SetStringByName(u"name"_s, name);
        update->SetIntByName(u"idx"_s, folder);
        update->ExecuteUpdatePrepared();
    }
    const QString parent = upload->FindString(u"Parent"_s, {});
    if (!parent.isEmpty()) {
        iBackend.RequireLibrary(lpMoveFolders);
        // 0 stands for the top level from here on: it needs no cycle check and is written as NULL.
        // For other targets the check walks up from the new parent: with 9 below 5, moving 5 into
        // 9 meets 5 on the way and is refused.
        const std::int32_t newParent = parent == u"root"_s ? 0 : TSQLDBBackend::ToInt(parent);
        // A folder below itself would make the tree a cycle: every later walk of it (listing a
        // subtree, deleting one) would never reach the top.
        if (newParent != 0 && LibraryBackend(iBackend).IsFolderInSubtree(newParent, folder))
            throw EDBBackendException(400, u"A folder cannot be moved into itself or one of its subfolders"_s,
                                      u"A folder cannot be moved into itself or one of its subfolders"_s);
        Ref<ISQLPreparedStatement> update = iBackend.Prepare(u"UPDATE folders SET parent=:parent WHERE idx=:idx"_s);
        if (newParent == 0)
            update->SetNullByName(u"parent"_s, ftInteger);
        else
            update->SetIntByName(u"parent"_s, newParent);
        update->SetIntByName(u"idx"_s, folder);
        update->ExecuteUpdatePrepared();
    }
}

void DeleteFolder(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulFolderManager);
    iBackend.RequireLibrary(lpDeleteFolders);
    LibraryBackend(iBackend).DeleteFolderRecursive(TSQLDBBackend::ToInt(ioContext.Groups.value(1)));
}

void GetFolderConfig(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    Ref<IPersistentObject> result = CreatePersistentObject();
    // The route lets through more than digits here, so the text is read leniently: "root" becomes
    // 0 and gets an empty object instead of an error.
    const int folder = ioContext.Groups.value(1).trimmed().toInt();
    if (folder >= 1) {
        Ref<ISQLPreparedStatement> query =
            iBackend.Prepare(u"SELECT name, value FROM folder_config WHERE station=:station AND folder=:folder"_s);
        query->SetIntByName(u"station"_s, ioContext.StationID);
        query->SetIntByName(u"folder"_s, folder);
        Ref<ISQLResultSet> rows = query->ExecuteQueryPrepared();
        while (rows->Next())
            result->SetString(rows->GetString(1), rows->GetMemo(2));
    }
    ioContext.Result = result;
}

// Replaces the values instead of merging them: a name missing from the upload is gone for this
// station afterwards. The smart query is one value shared by all stations, so leaving it out
// removes it for every one of them.
void PutFolderConfig(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    iBackend.RequireLevel(dbulManager);
    iBackend.RequireLibrary(lpEditFolders);
    TSQLDBBackend::RequireUpload(ioContext, ptObject);
    const std::int32_t folder = TSQLDBBackend::ToInt(ioContext.Groups.value(1));
    Ref<ISQLPreparedStatement> clear = iBackend.Prepare(u"DELETE FROM folder_config WHERE station=:station AND folder=:folder"_s);
    clear->SetIntByName(u"station"_s, ioContext.StationID);
    clear->SetIntByName(u"folder"_s, folder);
    clear->ExecuteUpdatePrepared();
    // With no station in the condition, this also takes the copies held by other stations, which
    // the shared insert below would otherwise duplicate. Their ordinary values stay.
    Ref<ISQLPreparedStatement> clearSmart = iBackend.Prepare(u"DELETE FROM folder_config WHERE folder=:folder AND name=:name"_s);
    clearSmart->SetIntByName(u"folder"_s, folder);
    clearSmart->SetStringByName(u"name"_s, kSmartKey);
    clearSmart->ExecuteUpdatePrepared();
    Ref<ISQLPreparedStatement> own = iBackend.Prepare(
        u"INSERT INTO folder_config (station, folder, name, value) VALUES (:station, :folder, :name, :value)"_s);
    own->SetIntByName(u"station"_s, ioContext.StationID);
    own->SetIntByName(u"folder"_s, folder);
    // One execution writes a row for each entry of the stations table: with stations 1, 2 and 3
    // the same query text is stored three times.
    Ref<ISQLPreparedStatement> shared = iBackend.Prepare(
        u"INSERT INTO folder_config (station, folder, name, value) SELECT idx, :folder, :name, :value FROM stations"_s);
    shared->SetIntByName(u"folder"_s, folder);
    shared->SetStringByName(u"name"_s, kSmartKey);
    Ref<IPersistentObject> upload = ioContext.Request.UploadDocument->AsObject();
    for (const QString& name : upload->GetNamesArray()) {
        Ref<IPersistentStorage> value = upload->GetValue(name);
        // The old rows are already deleted, so skipping an empty value amounts to removing it.
        if (value->GetType() != ptString || value->AsString()->GetValue().isEmpty())
            continue;
        if (name == kSmartKey) {
            shared->SetMemoByName(u"value"_s, value->AsString()->GetValue());
            shared->ExecuteUpdatePrepared();
        } else {
            // Station and folder stay bound from above; only name and value change between
            // executions.
            own->SetStringByName(u"name"_s, name);
            own->SetMemoByName(u"value"_s, value->AsString()->GetValue());
            own->ExecuteUpdatePrepared();
        }
    }
}

// Changes a folder's item links by one of five operations, each a bare word in the parameters
// except movefrom, which carries the source folder. The tests run in the order written and the
// first hit wins, so "add" together with "delete" only adds.
void PostFolderItems(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
{
    TLibrarySQLDBBackend& library = LibraryBackend(iBackend);
    library.RequireLibrary(lpMoveItems);
    const std::int32_t folder = TSQLDBBackend::ToInt(ioContext.Groups.value(1));
    if (library.IsSmartFolder(folder, ioContext.StationID))
        throw EDBBackendException(400, u"Cannot manually manage items in Smart Folders"_s, u"Cannot manually manage items in Smart Folders"_s);
    IStrings* p = ioContext.Parameters.get();
    const auto word = [&](const char* iWord) { return p->IndexOf(QLatin1String(iWord)) >= 0; };
    // iFolder must be true exactly when the statement contains :folder. The :item parameter is
    // left to ExecuteForEachItemID, which runs the statement for the uploaded IDs.
    const auto forEach = [&](const QString& iSQL, bool iFolder) {
        Ref<ISQLPreparedStatement> s = library.Prepare(iSQL);
        if (iFolder)
            s->SetIntByName(u"folder"_s, folder);
        TSQLDBBackend::ExecuteForEachItemID(s.get(), ioContext.Request.UploadDocument.get());
    };
    const auto insertAndTouch = [&](bool iInsert) {
        if (iInsert)
            forEach(u"INSERT INTO item_folders (item, folder) VALUES (:item, :folder)"_s, true);
        Ref<ISQLPreparedStatement> touch = library.Prepare(u"UPDATE items SET updated=:updated WHERE idx=:item"_s);
        touch->SetTimestampByName(u"updated"_s, DateTimeToQDateTime(StationNow()));
        TSQLDBBackend::ExecuteForEachItemID(touch.get(), ioContext.Request.UploadDocument.get());
    };
    if (word("add")) {
        library.RequireLevel(dbulVTDJ);
        TSQLDBBackend::RequireUpload(ioContext, ptArray);
        // Removing the link first makes adding repeatable: an item already in the folder ends up
        // with one link, not two.
        forEach(u"DELETE FROM item_folders WHERE folder=:folder AND item=:item"_s, true);
        insertAndTouch(true);
    } else if (word("move")) {
        library.RequireLevel(dbulFolderManager);
        TSQLDBBackend::RequireUpload(ioContext, ptArray);
        forEach(u"DELETE FROM item_folders WHERE item=:item"_s, false);
        insertAndTouch(true);
    } else if (!p->GetValue(u"movefrom"_s).isEmpty()) {
        library.RequireLevel(dbulFolderManager);
        TSQLDBBackend::RequireUpload(ioContext, ptArray);
        // The target is cleared along with the source, so an item already there is not linked
        // twice, and its other folders keep it. An item in 3, 4 and 7 that moves from 3 to 4 loses
        // 3 and 4, gains 4 and ends in 4 and 7.
        Ref<ISQLPreparedStatement> s =
            library.Prepare(u"DELETE FROM item_folders WHERE (folder=:folder OR folder=:folder2) AND item=:item"_s);
        s->SetIntByName(u"folder"_s, TSQLDBBackend::ToInt(p->GetValue(u"movefrom"_s)));
        s->SetIntByName(u"folder2"_s, folder);
        TSQLDBBackend::ExecuteForEachItemID(s.get(), ioContext.Request.UploadDocument.get());
        insertAndTouch(true);
    } else if (word("delete")) {
        library.RequireLevel(dbulFolderManager);
        TSQLDBBackend::RequireUpload(ioContext, ptArray);
        forEach(u"DELETE FROM item_folders WHERE folder=:folder AND item=:item"_s, true);
        insertAndTouch(false);
    } else if (word("deleteall")) {
        // Needs no upload, since the folder alone decides which links go.
        library.RequireLevel(dbulFolderManager);
        Ref<ISQLPreparedStatement> s = library.Prepare(u"DELETE FROM item_folders WHERE folder=:folder"_s);
        s->SetIntByName(u"folder"_s, folder);
        s->ExecuteUpdatePrepared();
    } else {
        throw EInvalidRequest(u"Invalid operation"_s);
    }
}

}  // namespace

// The patterns are anchored at both ends, so /folders/5/config cannot land in a handler for
// /folders/5.
void AddFolderRoutes(std::vector<TDBRoute>& ioRoutes)
{
    ioRoutes.push_back(MakeDBRoute("GET", "^/folders$", GetFolders));
    ioRoutes.push_back(MakeDBRoute("POST", "^/folders$", PostFolder));
    ioRoutes.push_back(MakeDBRoute("PUT", "^/folders/(\\d+)$", PutFolder));
    ioRoutes.push_back(MakeDBRoute("DELETE", "^/folders/(\\d+)$", DeleteFolder));
    ioRoutes.push_back(MakeDBRoute("GET", "^/folders/(\\S+)/config$", GetFolderConfig));
    ioRoutes.push_back(MakeDBRoute("PUT", "^/folders/(\\d+)/config$", PutFolderConfig));
    ioRoutes.push_back(MakeDBRoute("POST", "^/folders/(\\d+)/items$", PostFolderItems));
}
