// The SQL access client: connections opened one at a time per database, backends behind the
// schema check, and uploads into storage folders.
#include "dbclient/access/sql_db_access.h"

#include "classes/enums/enum_conv.h"
#include "classes/envelope/envelope.h"
#include "classes/files/file_tools.h"
#include "classes/model/instance_data.h"
#include "classes/xml/strings.h"
#include "db/backend/db_auth.h"
#include "db/schema/db_schema.h"
#include "dbclient/access/sql_kept_connections.h"
#include "dbclient/library/library_backend.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUuid>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace DBTypes;

namespace {

// The schema version backends are written for, and the highest one CreateBackend accepts.
constexpr int kCurrentSchema = 25;
constexpr qint64 kBlockSize = 1048576;

// Process-wide locks by name (connection strings, upload targets); created on first use and
// kept for the program's life.
class TNamedLocks {
public:
    // The returned reference stays valid without fGuard: each mutex lives on the heap and its
    // entry is never erased, so later insertions cannot move it.
    std::mutex& Get(const QString& iName)
    {
        // Held for the lookup only, so waiting for one name's lock does not hold up callers asking
        // for another.
        std::lock_guard guard(fGuard);
        std::unique_ptr<std::mutex>& lock = fLocks[iName];
        if (!lock)
            lock = std::make_unique<std::mutex>();
        return *lock;
    }

private:
    std::mutex fGuard;
    std::map<QString, std::unique_ptr<std::mutex>> fLocks;
};

// Kept apart from the upload locks: an upload holds its target's lock while its database calls may
// open connections and take a lock from here.
TNamedLocks& ConnectionLocks()
{
    static TNamedLocks locks;
    return locks;
}

TNamedLocks& UploadLocks()
{
    static TNamedLocks locks;
    return locks;
}

// Copies iLength bytes (0: all) of the stream into iFile in blocks.
void CopyStream(QIODevice* iStream, std::int64_t iLength, QFile& iFile)
{
    QByteArray block;
    // With no length given the limit is out of reach, and only the end of the stream stops the
    // loop.
    std::int64_t left = iLength > 0 ? iLength : std::numeric_limits<std::int64_t>::max();
    while (left > 0) {
        // An upload of 2500000 bytes is read as 1048576, 1048576 and 402848 at most; bytes beyond
        // iLength stay in the stream.
        block = iStream->read(std::min<std::int64_t>(left, kBlockSize));
        // An empty read counts as the end, so the stream has to block until data arrives rather
        // than return nothing for the moment.
        if (block.isEmpty())
            break;
        if (iFile.write(block) != block.size())
            throw Exception(u"Error writing %1: %2"_s.arg(iFile.fileName(), iFile.errorString()));
        left -= block.size();
    }
    // Too few bytes can only be noticed when the caller gave a length.
    if (iLength > 0 && left > 0)
        throw Exception(u"The upload of %1 ended early"_s.arg(iFile.fileName()));
}

}  // namespace

QString ResolveInsideStorage(const QString& iLocation, const QString& iFilename)
{
    // The canonical path is empty for a folder that does not exist, so a missing storage folder
    // gives the same empty result as a name outside it.
    const QString root = QFileInfo(iLocation).canonicalFilePath();
    if (root.isEmpty())
        return {};
    // cleanPath removes "." and ".." as text: in "/srv/lib", the name "../x.mp3" becomes
    // "/srv/x.mp3" and fails the prefix test below.
    const QString joined = QDir::cleanPath(root + u'/' + iFilename);
    // The existing part of the path with its links resolved, then the rest as written.
    QString existing = joined;
    QString rest;
    // Moves trailing parts that do not exist yet into rest, since only an existing path can be
    // made canonical. For "/srv/lib/new/a.mp3" without the folder "new", existing ends as
    // "/srv/lib" and rest as "/new/a.mp3".
    while (!QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(u'/');
        if (slash <= 0)
            return {};
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath() + rest;
    // The closing slash keeps a sibling such as "/srv/lib2/a.mp3" from passing as part of
    // "/srv/lib".
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    if (!resolved.startsWith(prefix) || resolved.size() == prefix.size())
        return {};
    return resolved;
}

TBaseSQLDBAccess::TBaseSQLDBAccess(IInstanceData* iInstance, bool iPersistentBackend, const TSQLDBBackendSettings& iSettings,
                                   const QString& iConnectionString, const TDBAccessConfig& iConfig)
    : TDBAccess(iInstance, iConfig, iPersistentBackend, TDeferLoad{}), fSettings(iSettings), fConnectionString(iConnectionString)
{
    // Registered before the configuration loads, because the idle list closes a returned
    // connection whose string has no user.
    if (KeepsConnections())
        BeginKeptConnectionsUse(fConnectionString);
    try {
        // By now the settings and the connection string are set and virtual calls reach this
        // class's CreateBackend; neither is true while the base constructor runs.
        LoadConfiguration();
    } catch (...) {
        // No destructor runs for an object never made.
        if (KeepsConnections())
            EndKeptConnectionsUse(fConnectionString);
        throw;
    }
}

TBaseSQLDBAccess::~TBaseSQLDBAccess()
{
    // Pairs with the constructor's call; when the last user of the string ends, its idle
    // connections are closed.
    if (KeepsConnections())
        EndKeptConnectionsUse(fConnectionString);
}

bool TBaseSQLDBAccess::KeepsConnections() const
{
    // A library file opens in a fraction of a millisecond; kept open it would also keep reading
    // a file that an upgrade or a restore has replaced.
    return fSettings.ServerType != stSQLite;
}

Ref<ISQLConnection> TBaseSQLDBAccess::CreateSQLConnection()
{
    // Run for a server only when no idle connection passes the check in TakeKeptConnection. The
    // lock covers just the opening, so connections already open are used side by side.
    const auto open = [this] {
        std::lock_guard lock(ConnectionLocks().Get(fConnectionString));
        Ref<ISQLConnection> connection = ::CreateSQLConnection(fConnectionString);
        connection->SetLockWait(true);
        return connection;
    };
    return KeepsConnections() ? TakeKeptConnection(fConnectionString, open) : open();
}

void CloneDatabase(TDBAccess* iSource, const TDBCloneTarget& iTarget, const TDBCloneOptions& iOptions,
                   IProgressIndicator* iProgress)
{
    auto* source = dynamic_cast<TBaseSQLDBAccess*>(iSource);
    if (!source)
        throw Exception(TranslateText("Only an SQL database can be cloned"));
    // Taken directly rather than through CreateBackend, so neither the schema check nor the column
    // and index upgrades run on the source here.
    Ref<ISQLConnection> connection = source->CreateSQLConnection();
    // The connection pointer selects the overload of the request layer, not this function again.
    CloneDatabase(connection.get(), iTarget, iOptions, iProgress);
}

Ref<IDBBackend> TBaseSQLDBAccess::CreateBackend()
{
    Ref<ISQLConnection> connection = CreateSQLConnection();
    const int found = GetSchemaVersion(connection.get());
    // Compatibility mode lowers only the minimum: version 24 passes with the option and is refused
    // without it, while version 26 is refused either way.
    const int need = fConfig.Options.Contains(dboCompatibilityMode) ? 24 : kCurrentSchema;
    if (found < need)
        throw Exception(u"Invalid schema version (found %1, need %2). Please upgrade your database."_s.arg(found).arg(need));
    if (found > kCurrentSchema)
        throw Exception(u"Invalid schema version (found %1, need %2). Please upgrade the %3 software on this computer."_s.arg(found)
                            .arg(kCurrentSchema)
                            .arg(u"Sendalon"_s));
    // A library made by an earlier build may keep rounded column types; they are brought up to
    // date once per client, before its first request.
    if (!fColumnsChecked.load()) {
        // Unlike the two steps after it, an error here is not caught: no backend is made, and the
        // next call tries again because the flag is still unset.
        const int changed = UpgradeColumnTypes(connection.get(), fSettings.ServerType);
        if (changed > 0)
            if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
                log->Log(lcInfo, u"%1: %2 column types brought up to date"_s.arg(fConfig.DatabaseCaption).arg(changed));
        try {
            if (const int indices = UpgradeIndices(connection.get(), fSettings.ServerType); indices > 0)
                if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
                    log->Log(lcInfo, u"%1: %2 indices brought up to date"_s.arg(fConfig.DatabaseCaption).arg(indices));
        } catch (const ESQLError& e) {
            // A read-only library keeps the indices it has; searches still find the same items.
            if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
                log->Log(lcWarning, u"%1: cannot bring the indices up to date: %2"_s.arg(fConfig.DatabaseCaption, e.Message()));
        }
        try {
            if (UseWriteAheadLog(connection.get(), fSettings.ServerType))
                if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
                    log->Log(lcInfo, u"%1: the library file now keeps a write-ahead log, so long reads no longer "
                                     "hold up writers"_s.arg(fConfig.DatabaseCaption));
        } catch (const ESQLError& e) {
            // A read-only file or folder keeps its journal; the library still works as before.
            if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
                log->Log(lcWarning, u"%1: cannot switch the library file to a write-ahead log: %2"_s.arg(
                                        fConfig.DatabaseCaption, e.Message()));
        }
        // Set last, after steps whose SQL errors were only logged, so a read-only library is not
        // tried again for each backend of this client.
        fColumnsChecked.store(true);
    }
    // The temporary from MakeRef keeps the backend alive until the returned reference has taken
    // its own hold on it.
    return Ref<IDBBackend>(MakeRef<TLibrarySQLDBBackend>(fInstance, fSettings, connection).get());
}

std::vector<std::pair<QString, QString>> TBaseSQLDBAccess::GetStorageItemFiles(const QString& iStorage)
{
    // Goes through CreateBackend, so a database of an unsuitable schema version is refused before
    // the query runs.
    Ref<ISQLDBBackend> backend = QueryRef<ISQLDBBackend>(CreateBackend());
    Ref<ISQLPreparedStatement> query =
        backend->GetConnection()->PrepareStatement(u"SELECT idx, filename FROM items WHERE storage=:storage ORDER BY filename"_s);
    query->SetIntByName(u"storage"_s, TSQLDBBackend::ToInt(iStorage));
    std::vector<std::pair<QString, QString>> result;
    Ref<ISQLResultSet> rows = query->ExecuteQueryPrepared();
    // Result columns count from 1: idx is 1 and filename is 2.
    while (rows->Next())
        result.emplace_back(rows->GetString(1), rows->GetString(2));
    return result;
}

// The result is only a name that was free when looked at; nothing reserves it. A caller that must
// not overwrite has to create the file exclusively, as the upload does with its link.
QString TBaseSQLDBAccess::MakeUniqueFilename(const QString& iFilename, bool iForce)
{
    // iForce skips this for a name that counts as taken although no such file exists on disk.
    if (!iForce && !QFileInfo::exists(iFilename))
        return iFilename;
    const QFileInfo info(iFilename);
    const QString suffix = info.suffix().isEmpty() ? QString() : u"."_s + info.suffix();
    // completeBaseName cuts at the last dot only, so "/srv/lib/a.b.mp3" becomes "/srv/lib/a.b
    // (1).mp3", then "(2)" and so on.
    const QString stem = info.path() + u'/' + info.completeBaseName();
    for (int n = 1;; ++n) {
        const QString candidate = u"%1 (%2)%3"_s.arg(stem).arg(n).arg(suffix);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

Ref<IPlaylistItem> TBaseSQLDBAccess::UploadFileFromStream(QIODevice* iStream, std::int64_t iLength, IPlaylistItem* iItem,
                                                          const QString& iStorage, const QString& iFilename,
                                                          const QString& iFolder, const QString& iReplaceID,
                                                          TDBOverwritePolicy iPolicy, IProgressIndicator*)
{
    // Work happens on a copy, so the caller's item keeps its own file name and ID.
    Ref<IPlaylistItem> result = QueryRef<IPlaylistItem>(iItem->Clone());
    if (iFilename.isEmpty())
        throw Exception(u"Filename was not specified"_s);
    if (iStorage.isEmpty())
        throw Exception(u"Storage was not specified"_s);
    const auto storage = FindStorage(iStorage);
    if (!storage)
        throw Exception(u"Unknown storage: %1"_s.arg(iStorage));
    const QString location = storage->Location;
    // The root folder is refused even through a link, because every absolute path would then count
    // as inside the storage.
    if (location.isEmpty() || GetFileLocationKind(location) != flkLocal
        || QFileInfo(location).canonicalFilePath() == u"/"_s)
        throw Exception(u"Invalid location for storage %1: %2"_s.arg(iStorage, location));
    QString target = ResolveInsideStorage(location, iFilename);
    if (target.isEmpty())
        throw Exception(u"Destination filename %1 is outside storage location %2"_s.arg(location + iFilename, location));
    // The name the database knows the file by: the storage's location as configured.
    const QString root = QFileInfo(location).canonicalFilePath() + u'/';
    // The canonical root is replaced by the configured location: with "/media/lib/" linked to
    // "/srv/lib", "/srv/lib/a/b.mp3" becomes "/media/lib/a/b.mp3". No separator is added here, so
    // the location has to end with one.
    const auto asConfigured = [&](const QString& iResolved) { return location + iResolved.mid(root.size()); };

    // The lock goes by the resolved path, so different spellings of one file share it. It stays on
    // this first name when a rename policy picks another below; there the exclusive link settles
    // who gets the name.
    std::lock_guard targetLock(UploadLocks().Get(target));
    QString replaceID = iReplaceID;
    bool move = false;
    // Decided by the policy alone: a file on disk that the database does not know is replaced too.
    // With a replace ID no existing file may be overwritten.
    bool mayReplaceFile = iReplaceID.isEmpty() && (iPolicy == opReplace || iPolicy == opReplaceMetadata);
    if (!replaceID.isEmpty()) {
        Ref<IPlaylistItem> existing = CreatePlaylistItem(replaceID, false);
        // Only a placeholder may be given a file this way; an item of another class would lose the
        // content it stands for.
        const QString kind = existing->GetImplementor()->GetObjectClassID();
        if (kind != u"Dummy"_s && kind != u"Error"_s)
            throw Exception(u"In \"replace ID\" mode, target must by a Dummy or Error item."_s);
        if (iPolicy != opRename)
            throw Exception(u"In \"replace ID\" mode, only the \"rename\" policy is currently supported."_s);
        // The requested name is kept if it is free on disk; the database is not asked for it in
        // this mode.
        target = MakeUniqueFilename(target, false);
    } else if (Ref<IPlaylistItem> existing = ReverseLookup(asConfigured(target))) {
        switch (iPolicy) {
        case opSkip:
            throw EFileExists(
                u"File already exists in database: %1 (ID %2)"_s.arg(location + iFilename, existing->GetDatabaseID()));
        // The stored item stays as it is except for what depends on the audio: duration, cue
        // positions and volume envelope.
        case opReplace: {
            Ref<IPlaylistItem> kept = QueryRef<IPlaylistItem>(existing->Clone());
            if (!kept->GetOptions().Contains(pioDontUpdateDuration))
                kept->SetDuration(iItem->GetDuration());
            // Cue positions are copied only when both items have them; the envelope is cleared
            // because it was made for the old audio.
            if (kept->IsCueable() && iItem->IsCueable()) {
                for (int i = 0; i < CuePositionCount; ++i)
                    kept->SetCuePosition(TCuePositionType(i), iItem->GetCuePosition(TCuePositionType(i)));
                if (Ref<IEnvelope> envelope = kept->GetVolumeEnvelope())
                    envelope->Clear();
            }
            result = kept;
            replaceID = existing->GetDatabaseID();
            break;
        }
        // The reverse of opReplace: result remains the copy of the uploaded item, and its data is
        // written over the existing ID.
        case opReplaceMetadata:
            replaceID = existing->GetDatabaseID();
            break;
        case opRename:
            // Forced, because the database already holds this name even when its file is missing
            // from disk.
            target = MakeUniqueFilename(target, true);
            break;
        }
    } else if (!iItem->GetExternalID().isEmpty()) {
        Ref<IPlaylistItem> existing;
        try {
            // Reached only when the target name is new to the database, so this finds the same
            // external ID filed under another name.
            existing = CreatePlaylistItem(iItem->GetExternalID(), true);
        } catch (const std::exception&) {
            // No item of that external ID.
        }
        if (existing) {
            // An Error item is taken over by the upload and later moved to iFolder; any other item
            // stops the upload, whatever the policy.
            if (existing->GetImplementor()->GetObjectClassID() != u"Error"_s)
                throw EFileExists(u"Item with External ID already exists in database: %1 (ID %2)"_s.arg(iItem->GetExternalID(),
                                                                                                         existing->GetDatabaseID()));
            replaceID = existing->GetDatabaseID();
            move = true;
        }
    }

    // Taken once: a later rename changes only the file name, so this folder stays right for the
    // temporary and the kept file. Sharing the target's folder also lets link and rename work
    // without copying.
    const QFileInfo targetInfo(target);
    if (!QDir().mkpath(targetInfo.path()))
        throw Exception(u"Unable to create directory %1"_s.arg(targetInfo.path()));
    // Written beside the target under a name of its own, then moved into place in one step.
    const QString temporary =
        targetInfo.path() + u"/.upload-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".part"_s;
    {
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw Exception(u"Cannot create %1: %2"_s.arg(temporary, file.errorString()));
        try {
            CopyStream(iStream, iLength, file);
            // Writes are buffered, so a full disk may show only here; unchecked, a cut-off file
            // would be moved into place.
            if (!file.flush())
                throw Exception(u"Error writing %1: %2"_s.arg(temporary, file.errorString()));
        } catch (...) {
            file.close();
            QFile::remove(temporary);
            throw;
        }
    }
    // Placing the file and registering it are two steps; the storage and the database must
    // agree whichever of them fails. A new name is removed again when the registration fails.
    // A replaced file keeps its old content under a second name (a hard link) until the new one
    // is registered, and comes back when the registration fails.
    const QByteArray from = QFile::encodeName(temporary);
    // The second name of the replaced content; empty as long as there is nothing to bring back.
    QByteArray kept;
    // Set when the target did not exist before. After the loop either this is true or kept is
    // filled, so the rollback knows whether to remove or restore.
    bool placedNew = false;
    // Only a name collision under the rename policy goes round again; every other path leaves by
    // break or by an exception.
    for (;;) {
        // Encoded anew on each pass, since a collision changes target.
        const QByteArray to = QFile::encodeName(target);
        // ENOENT from link means there is no old file: kept stays empty and the rename below
        // places a new one. Another error, such as a file system refusing links, leads to the
        // attempt to move the old file aside.
        if (mayReplaceFile) {
            const QByteArray old = QFile::encodeName(targetInfo.path() + u"/.replaced-"_s
                                                     + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".part"_s);
            // A file system without hard links keeps the old content by moving it aside (the
            // name is missing for a moment then, but nothing is lost).
            if (::link(to.constData(), old.constData()) == 0
                || (errno != ENOENT && ::rename(to.constData(), old.constData()) == 0))
                kept = old;
            else if (errno != ENOENT) {
                // Read before the temporary file is removed, since that call may change errno.
                const QString reason = QString::fromLocal8Bit(std::strerror(errno));
                QFile::remove(temporary);
                throw Exception(u"Cannot keep the old content of %1: %2"_s.arg(target, reason));
            }
            // rename swaps the content in one step, so a reader that opens the target finds a
            // whole file, old or new, not a half-written one.
            if (::rename(from.constData(), to.constData()) == 0) {
                placedNew = kept.isEmpty();
                break;
            }
            // Saved because the restoring rename may overwrite errno, which the message after the
            // branches still needs.
            const int error = errno;
            if (!kept.isEmpty())
                ::rename(kept.constData(), to.constData());
            kept.clear();
            errno = error;
        } else if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            // link fails when the name exists, where rename would overwrite it; that is why new
            // names are placed this way.
            placedNew = true;
            break;
        } else if (errno == EEXIST && iPolicy == opRename) {
            // Another writer took the name meanwhile: the next free one.
            target = MakeUniqueFilename(target, true);
            continue;
        } else if (errno == EEXIST) {
            QFile::remove(temporary);
            throw EFileExists(u"File already exists: %1"_s.arg(asConfigured(target)));
        }
        // Reached by a failed rename and by link errors other than an existing name; the temporary
        // file is still there in both cases.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temporary);
        throw Exception(u"Cannot store %1: %2"_s.arg(target, reason));
    }

    try {
        // Stored in the configured form, the same form ReverseLookup was asked for above, so a
        // later upload to this name finds the item.
        SetItemFilename(result.get(), asConfigured(target));
        result->SetDatabase(GetDatabaseUniqueID());
        // An ID means an existing row is updated; without one a new item is added and gets its ID
        // from the database.
        if (!replaceID.isEmpty()) {
            result->SetDatabaseID(replaceID);
            UpdatePlaylistItem(result.get());
            // Only the item found by its external ID changes folder; items replaced by name or by
            // a given ID stay where they are filed.
            if (move && !iFolder.isEmpty())
                MoveItemToFolder(replaceID, iFolder);
        } else {
            result->SetDatabaseID(AddPlaylistItem(result.get(), {}));
        }
    } catch (...) {
        // Undoes the placing: the old content is renamed over the new file, or a file that had no
        // predecessor is removed. The original exception then goes on to the caller.
        const QByteArray to = QFile::encodeName(target);
        if (!kept.isEmpty())
            ::rename(kept.constData(), to.constData());
        else if (placedNew)
            ::unlink(to.constData());
        throw;
    }
    // Only now is the old content given up; any earlier, a failed registration would have nothing
    // to restore.
    if (!kept.isEmpty())
        ::unlink(kept.constData());
    // Registered: the file belongs to its item from here on, also when filing it fails.
    if (replaceID.isEmpty() && !iFolder.isEmpty() && iFolder != u"unsorted"_s)
        AddItemToFolder(result->GetDatabaseID(), iFolder);
    return result;
}

void TBaseSQLDBAuthClient::RequestToken(const QString& iUser, const QString& iPassword, QString& oToken, QString& oRefreshToken)
{
    // Cleared before the login, so a refused one cannot leave the caller holding tokens from an
    // earlier call.
    oToken.clear();
    oRefreshToken.clear();
    // Made for this call only; the connection it works on is the client's own and is used again by
    // the next request.
    TDBSimpleAuthManager auth(fSQLConnection);
    auth.RequestToken(iUser, iPassword, oToken, oRefreshToken);
}
