#include "db/backend/sql_backend.h"

#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/model/instance_data.h"
#include "classes/persist/progress.h"
#include "classes/xml/strings.h"
#include "db/backend/db_auth.h"
#include "db/schema/db_schema.h"
#include "sql/core/sql_kept_session.h"

#include <QtCore/QRandomGenerator>

#include <thread>

namespace {

constexpr int kAttempts = 10;

// Temporary tables live in the backend's session; a process-wide counter in the name keeps two
// of one session apart however the random part falls.
std::atomic<std::uint32_t> gTempTableCounter{0};

}  // namespace

Ref<IPersistentStorage> TBaseDBBackend::ProcessRequest(const TDBRequest& iRequest, IProgressIndicator* iProgress)
{
    std::lock_guard lock(fObjectLock);
    Ref<IProgressIndicator> progress(iProgress);
    EnsureProgressIndicator(progress);
    return DoProcessRequest(iRequest, progress.get());
}

Ref<IPersistentStorage> TBaseDBBackend::ProcessRequest2(const QString& iMethod, const QString& iDocument,
                                                        const QString& iStation)
{
    TDBRequest request;
    request.APIVersion = 1;
    request.Method = iMethod;
    request.Document = iDocument;
    request.Station = iStation;
    return ProcessRequest(request, nullptr);
}

TSQLDBBackend::TSQLDBBackend(IInstanceData* iInstance, const TSQLDBBackendSettings& iSettings,
                             Ref<ISQLConnection> iConnection)
    : fInstance(iInstance), fSettings(iSettings), fConnection(std::move(iConnection))
{
    if (!fConnection)
        throw Exception(QStringLiteral("The database backend needs a connection"));
    fConnection->SetIsolationLevel(ilSerializable);
    fSchemaVersion = ::GetSchemaVersion(fConnection.get());
    if (fSchemaVersion < 25) {
        // Databases without user tables: no login, the administrator's rights.
        fAuthInfo = TAuthInfo{0, QLatin1String(cDBAdminUser), MakeRef<TDBPermissions>()};
    } else {
        TDBSimpleAuthManager auth(fConnection);
        TAuthInfo info;
        bool valid = false;
        switch (fSettings.AuthData.Method) {
        case amToken: valid = auth.AuthToken(fSettings.AuthData.Token, info); break;
        case amCredentials: valid = auth.AuthUserEx(fSettings.AuthData.User, fSettings.AuthData.Password, info); break;
        default: throw Exception(QStringLiteral("Unsupported auth method"));
        }
        if (!valid)
            throw EAccessDenied(QStringLiteral("Access denied"));
        fAuthInfo = info;
    }
    if (fSettings.FTSMode == ftsmSQLNative && fSettings.ServerType != stPG) {
        if (fInstance && fInstance->GetSystemLog())
            fInstance->GetSystemLog()->Log(
                lcWarning, TranslateText("Native SQL full text search is not supported for this server type."));
        fSettings.FTSMode = ftsmFast;
    }
    fPermissions = Ref<IDBPermissions>(dynamic_cast<IDBPermissions*>(fAuthInfo.Permissions.get()));
    if (!fPermissions)
        throw Exception(QStringLiteral("The user's permissions are not database permissions"));
    // A session kept from an earlier backend brings the empty tables that one made.
    if (Ref<ISQLKeptSession> kept = QueryRef<ISQLKeptSession>(fConnection))
        fFreeTempTables = kept->TakeTempTables();
}

TSQLDBBackend::~TSQLDBBackend()
{
    // Tables still taken by a request that never ended are unknown to the next user: such a
    // session is closed rather than kept.
    if (Ref<ISQLKeptSession> kept = QueryRef<ISQLKeptSession>(fConnection))
        kept->PutTempTables(std::move(fFreeTempTables), fRequestTempTables.empty());
}

Ref<IDBPermissions> TSQLDBBackend::GetPermissions()
{
    std::lock_guard lock(fObjectLock);
    return Ref<IDBPermissions>(dynamic_cast<IDBPermissions*>(fPermissions->Clone().get()));
}

bool TSQLDBBackend::IsConnectionAlive()
{
    std::lock_guard lock(fObjectLock);
    return fConnection->PingServer();
}

QString TSQLDBBackend::CreateTempTable(bool iPrimaryKey, const QString& iExtraColumns)
{
    const TSQLSystem system = fConnection->GetSystem();
    const bool mssql = system == TSQLSystem::MSSQL;
    const bool keep = fConnection->InTransaction();
    const QString shape = (iPrimaryKey ? QStringLiteral("pk") : QStringLiteral("-")) + iExtraColumns;
    if (keep) {
        std::vector<QString>& free = fFreeTempTables[shape];
        if (!free.empty()) {
            const QString name = free.back();
            free.pop_back();
            fRequestTempTables[name] = TTempTable {shape, false, false};
            return name;
        }
    }
    const std::uint32_t random = QRandomGenerator::global()->bounded(2147483647u);
    const std::uint32_t counter = gTempTableCounter.fetch_add(1) % 2147483647u;
    const QString name = (mssql ? QStringLiteral("#TEMP") : QStringLiteral("temp")) +
                         QStringLiteral("%1%2").arg(random, 8, 16, QLatin1Char('0')).arg(counter, 8, 16, QLatin1Char('0')).toUpper();
    // PostgreSQL empties a kept table with the commit, without a statement of ours and without
    // leaving dead rows behind (nothing vacuums temporary tables).
    const QString sql
        = QStringLiteral("CREATE %1 TABLE %2%3%4)%5")
              .arg(mssql ? QString() : QStringLiteral("TEMPORARY "), name,
                   iPrimaryKey ? QStringLiteral(" (idx INT PRIMARY KEY") : QStringLiteral(" (idx INT"), iExtraColumns,
                   keep && system == TSQLSystem::PostgreSQL ? QStringLiteral(" ON COMMIT DELETE ROWS") : QString());
    Prepare(sql)->ExecuteUpdatePrepared();
    if (keep)
        fRequestTempTables[name] = TTempTable {shape, true, false};
    return name;
}

void TSQLDBBackend::ReleaseTempTable(const QString& iTable)
{
    auto found = fRequestTempTables.find(iTable);
    if (found == fRequestTempTables.end()) {
        Prepare(QStringLiteral("DROP TABLE ") + iTable)->ExecuteUpdatePrepared();
        return;
    }
    if (found->second.Released)
        return;
    if (fConnection->GetSystem() != TSQLSystem::PostgreSQL)
        Prepare(QStringLiteral("DELETE FROM ") + iTable)->ExecuteUpdatePrepared();
    found->second.Released = true;
}

void TSQLDBBackend::ReleaseTempTableAfterFailure(const QString& iTable)
{
    if (fRequestTempTables.count(iTable))
        return;
    try {
        Prepare(QStringLiteral("DROP TABLE ") + iTable)->ExecuteUpdatePrepared();
    } catch (const std::exception&) {
        // The rollback of the transaction takes the table along.
    }
}

QStringList TSQLDBBackend::EndTempTables(bool iCommitted)
{
    const TSQLSystem system = fConnection->GetSystem();
    QStringList drop;
    for (const auto& [name, table] : fRequestTempTables) {
        bool usable;
        if (iCommitted)
            // Released tables are empty; PostgreSQL empties the others with the commit.
            usable = table.Released || system == TSQLSystem::PostgreSQL;
        else
            // The rollback undoes the request's rows, and the tables it made. MariaDB keeps
            // the tables (and the rows of tables it cannot roll back): they are dropped after
            // the rollback, or a kept connection would gather them request after request.
            usable = !table.Created && system != TSQLSystem::MySQL;
        if (usable)
            fFreeTempTables[table.Shape].push_back(name);
        else if (!iCommitted && system == TSQLSystem::MySQL)
            drop << name;
    }
    fRequestTempTables.clear();
    return drop;
}

int TSQLDBBackend::KeptTempTableCount() const
{
    int count = 0;
    for (const auto& [shape, names] : fFreeTempTables)
        count += int(names.size());
    return count;
}

void TSQLDBBackend::DropAfterRollback(const QStringList& iTables)
{
    for (const QString& table : iTables) {
        if (fConnection->IsLost())
            return;
        try {
            Prepare(QStringLiteral("DROP TEMPORARY TABLE IF EXISTS ") + table)->ExecuteUpdatePrepared();
        } catch (const std::exception&) {
            // The table ends with the session at the latest.
        }
    }
}

void TSQLDBBackend::RequireUpload(const TDBRouteContext& iContext, TPersistentType iKind)
{
    if (!iContext.Request.UploadDocument)
        throw EInvalidRequest(QStringLiteral("Missing upload document"));
    if (iContext.Request.UploadDocument->GetType() != iKind)
        throw EInvalidRequest(QStringLiteral("Invalid upload document type"));
}

std::int32_t TSQLDBBackend::ToInt(const QString& iText)
{
    bool ok = false;
    const int value = iText.trimmed().toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(iText));
    return value;
}

void TSQLDBBackend::ExecuteForEachItemID(ISQLPreparedStatement* iStatement, IPersistentStorage* iDocument)
{
    Ref<IPersistentArray> items = iDocument->AsArray();
    for (int i = 0; i < items->GetCount(); ++i) {
        Ref<IPersistentStorage> item = items->GetItem(i);
        const QString text = item->GetType() == ptNumber ? QString::number(item->AsNumber()->GetIntValue())
                                                         : item->AsString()->GetValue();
        iStatement->SetIntByName(QStringLiteral("item"), ToInt(text));
        iStatement->ExecuteUpdatePrepared();
    }
}

bool TSQLDBBackend::MatchDocument(const TDBRequest& iRequest, const QRegularExpression& iPattern, QStringList& oGroups)
{
    oGroups.clear();
    const auto m = iPattern.match(iRequest.Document);
    if (!m.hasMatch())
        return false;
    for (int i = 0; i <= m.lastCapturedIndex(); ++i)
        oGroups << m.captured(i);
    return true;
}

Ref<IPlaylistVersionInfo> TSQLDBBackend::ReadPlaylistVersionInfo(std::int32_t iStation, std::int32_t iSubPlaylist,
                                                                  const QDateTime& iSlot)
{
    Ref<TPlaylistVersionInfo> result = Create<TPlaylistVersionInfo>(fInstance);
    Ref<ISQLPreparedStatement> query = Prepare(QStringLiteral(
        "SELECT version, edit_user, edit_computer, edit_time FROM playlist_info WHERE station=:station AND slot=:slot AND subplaylist=:subplaylist"));
    query->SetIntByName(QStringLiteral("station"), iStation);
    query->SetTimestampByName(QStringLiteral("slot"), iSlot);
    query->SetIntByName(QStringLiteral("subplaylist"), iSubPlaylist);
    Ref<ISQLResultSet> row = query->ExecuteQueryPrepared();
    if (row->First()) {
        result->SetVersion(QString::number(row->GetInt(1)));
        result->SetEditUser(row->GetString(2));
        result->SetEditComputer(row->GetString(3));
        // The day count: days since 1899-12-30, the fraction the time of day.
        const QDateTime edited = row->GetTimestamp(4);
        if (edited.isValid()) {
            const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
            result->SetEditTime(double(zero.msecsTo(edited)) / 86400000.0);
        }
    }
    return result;
}

void TSQLDBBackend::RequireLevel(TDBUserLevel iLevel)
{
    fPermissions->RequireUserLevel(QString(), iLevel, QString());
}

void TSQLDBBackend::RequireStationLevel(const TDBRouteContext& iContext, TDBUserLevel iLevel)
{
    fPermissions->RequireUserLevel(iContext.Request.Station, iLevel, QString());
}

void TSQLDBBackend::RequireLevelForStation(const QString& iStation, TDBUserLevel iLevel)
{
    fPermissions->RequireUserLevel(iStation, iLevel, QString());
}

void TSQLDBBackend::RequireLibrary(TDBLibraryPermission iPermission)
{
    fPermissions->RequireLibraryPermission(iPermission);
}

TDBRoute MakeDBRoute(const char* iMethod, const char* iPattern, void (*iHandler)(TSQLDBBackend&, TDBRouteContext&))
{
    return TDBRoute{QString::fromLatin1(iMethod), QRegularExpression(QString::fromLatin1(iPattern)), iHandler};
}

void WriteDBConfigValue(TSQLDBBackend& iBackend, const QString& iName, const QString& iValue)
{
    Ref<ISQLPreparedStatement> update = iBackend.Prepare(QStringLiteral("UPDATE config SET value=:value WHERE name=:name"));
    update->SetMemoByName(QStringLiteral("value"), iValue);
    update->SetStringByName(QStringLiteral("name"), iName);
    if (update->ExecuteUpdatePrepared() > 0)
        return;
    Ref<ISQLPreparedStatement> insert = iBackend.Prepare(QStringLiteral("INSERT INTO config (name, value) VALUES (:name, :value)"));
    insert->SetStringByName(QStringLiteral("name"), iName);
    insert->SetMemoByName(QStringLiteral("value"), iValue);
    insert->ExecuteUpdatePrepared();
}

void TSQLDBBackend::AddRoutes(std::vector<TDBRoute>& ioRoutes)
{
    AddConfigAndStationRoutes(ioRoutes);
    AddStorageAndSubPlaylistRoutes(ioRoutes);
}

const std::vector<TDBRoute>& TSQLDBBackend::Routes()
{
    if (!fRoutesBuilt) {
        AddRoutes(fRoutes);
        fRoutesBuilt = true;
    }
    return fRoutes;
}

void TSQLDBBackend::RetryPause(int iMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(iMilliseconds));
}

void TSQLDBBackend::RunRoutes(TDBRouteContext& ioContext)
{
    for (const TDBRoute& route : Routes()) {
        if (route.Method != ioContext.Request.Method)
            continue;
        if (!MatchDocument(ioContext.Request, route.Pattern, ioContext.Groups))
            continue;
        route.Handler(*this, ioContext);
        return;
    }
    throw EDBBackendException404(QStringLiteral("The requested resource was not found."));
}

Ref<IPersistentStorage> TSQLDBBackend::DoProcessRequest(const TDBRequest& iRequest, IProgressIndicator* iProgress)
{
    if (iRequest.APIVersion != 1)
        throw EDBBackendException(400,
                                  QStringLiteral("Invalid API Version %1, supported by this server: %2 to %3")
                                      .arg(iRequest.APIVersion)
                                      .arg(1)
                                      .arg(1),
                                  QStringLiteral("Invalid API Version"));
    // Rows handed to a receiver cannot be taken back: once one has passed, a conflict is not
    // run again (the receiver would get the rows twice) but reaches the caller.
    bool rowsPassed = false;
    TDBRequest counted;
    if (iRequest.PlaylistLogRows) {
        counted = iRequest;
        counted.PlaylistLogRows = [&rowsPassed, &iRequest](const TDBPlaylistLogRow& iRow) {
            rowsPassed = true;
            iRequest.PlaylistLogRows(iRow);
        };
    }
    TDBRouteContext context{iRequest.PlaylistLogRows ? counted : iRequest, iProgress, iRequest.Parameters, 0, {},
                            CreatePersistentNull()};
    if (!context.Parameters)
        context.Parameters = MakeRef<TStringsAdapter>();
    bool isNumber = false;
    const int station = iRequest.Station.toInt(&isNumber);
    context.StationID = isNumber ? station : 0;

    // A question begins as a read (on SQLite it then takes no write lock: a long list never
    // holds up playout's writes); a change takes its write lock up front.
    const bool reading = iRequest.Method == QStringLiteral("GET");
    for (int attempts = kAttempts; attempts > 0;) {
        try {
            if (reading)
                fConnection->BeginReadTransaction();
            else
                fConnection->BeginTransaction();
        } catch (const ESQLConflict&) {
            // The write lock did not come within the wait: try again within the bound.
            if (--attempts == 0)
                throw;
            ++fRetries;
            RetryPause(int(QRandomGenerator::global()->bounded(500u)));
            continue;
        }
        try {
            RunRoutes(context);
            fConnection->CommitTransaction();
            EndTempTables(true);
            return context.Result;
        } catch (const std::exception& e) {
            const QStringList leftOver = EndTempTables(false);
            fConnection->RollbackTransaction();
            DropAfterRollback(leftOver);
            // Conflicts with other transactions are worth another attempt: PostgreSQL's "pivot"
            // serialization failure, a deadlock the server broke, a lock SQLite could not get
            // (a read that turned into a write on an out-of-date snapshot, or a wait that ran
            // out). The same request in a new transaction no longer meets the conflict.
            const auto* failure = dynamic_cast<const Exception*>(&e);
            const QString message = failure ? failure->Message() : QString::fromUtf8(e.what());
            const bool conflict
                = dynamic_cast<const ESQLConflict*>(&e) != nullptr || message.contains(QStringLiteral("as a pivot"));
            if (dynamic_cast<const ESQLConnectionLost*>(&e) || !conflict || rowsPassed)
                throw;
            if (--attempts == 0)
                throw;
            ++fRetries;
        }
        RetryPause(int(QRandomGenerator::global()->bounded(500u)));
    }
    return context.Result;
}
