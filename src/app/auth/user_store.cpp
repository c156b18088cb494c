#include "app/auth/user_store.h"

#include "sql/core/sql_base.h"
#include "sql/core/sql_interface.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every statement of the store, in one place, so the forms of other database systems can be
// added beside them. The key columns' type is "$PKEY$" until GetTableDefinitions resolves it.
const char* const cTableScript = R"SQL(CREATE TABLE auth_scopes (
  id $PKEY$,
  name VARCHAR(255) NOT NULL UNIQUE,
  description VARCHAR(4000)
);
CREATE TABLE auth_clients (
  id $PKEY$,
  name VARCHAR(255) NOT NULL UNIQUE,
  identifier VARCHAR(255) NOT NULL UNIQUE,
  secret VARCHAR(255),
  redirect_url VARCHAR(4000)
);
CREATE TABLE auth_users (
  id $PKEY$,
  name VARCHAR(255) NOT NULL UNIQUE,
  description VARCHAR(4000),
  pw_salt VARCHAR(255) NOT NULL,
  pw_hash VARCHAR(255) NOT NULL
);
CREATE TABLE auth_user_scopes (
  user_id INT NOT NULL REFERENCES auth_users (id),
  scope_id INT NOT NULL REFERENCES auth_scopes (id),
  permissions VARCHAR(4000),
  PRIMARY KEY (user_id, scope_id)
);
CREATE TABLE auth_groups (
  id $PKEY$,
  name VARCHAR(255) NOT NULL UNIQUE,
  description VARCHAR(4000)
);
CREATE TABLE auth_group_scopes (
  group_id INT NOT NULL REFERENCES auth_groups (id),
  scope_id INT NOT NULL REFERENCES auth_scopes (id),
  permissions VARCHAR(4000),
  PRIMARY KEY (group_id, scope_id)
);
CREATE TABLE auth_group_members (
  group_id INT NOT NULL REFERENCES auth_groups (id),
  user_id INT NOT NULL REFERENCES auth_users (id),
  PRIMARY KEY (group_id, user_id)
);
CREATE TABLE auth_tokens (
  id $PKEY$,
  user_id INT NOT NULL REFERENCES auth_users (id),
  scope_id INT NOT NULL REFERENCES auth_scopes (id),
  token VARCHAR(255) NOT NULL,
  refresh_token VARCHAR(255),
  auth_code VARCHAR(255),
  permissions VARCHAR(4000),
  created TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  expires TIMESTAMP,
  FOREIGN KEY (user_id, scope_id) REFERENCES auth_user_scopes (user_id, scope_id)
);
CREATE TABLE auth_sessions (
  id $PKEY$,
  user_id INT NOT NULL REFERENCES auth_users (id),
  scope_id INT NOT NULL REFERENCES auth_scopes (id),
  sid VARCHAR(255) NOT NULL,
  expires TIMESTAMP,
  data VARCHAR(4000),
  FOREIGN KEY (user_id, scope_id) REFERENCES auth_user_scopes (user_id, scope_id)
);
CREATE INDEX auth_users_name_idx ON auth_users (name);
CREATE INDEX auth_user_scopes_userid_idx ON auth_user_scopes (user_id);
CREATE INDEX auth_group_members_userid_idx ON auth_group_members (user_id);
CREATE INDEX auth_tokens_scopeid_token_idx ON auth_tokens (scope_id, token);
CREATE INDEX auth_tokens_userid_scopeid_idx ON auth_tokens (user_id, scope_id);
CREATE INDEX auth_tokens_scope_refreshtoken_idx ON auth_tokens (scope_id, refresh_token);
CREATE INDEX auth_sessions_userid_scopeid_idx ON auth_sessions (user_id, scope_id);
CREATE INDEX auth_sessions_sid_idx ON auth_sessions (sid);
)SQL";

const char* const cKeyEscape =
    "{iif (SQLITE, INTEGER PRIMARY KEY AUTOINCREMENT, PG, SERIAL PRIMARY KEY, MSSQL, INT PRIMARY KEY IDENTITY, "
    "MYSQL, INT PRIMARY KEY AUTO_INCREMENT)}";

const char* const cSelectScope = "SELECT id FROM auth_scopes WHERE name=:name";
const char* const cInsertScope = "INSERT INTO auth_scopes (name) VALUES (:name)";
const char* const cSelectGroupPermissions =
    "SELECT gs.permissions FROM auth_groups g JOIN auth_group_scopes gs ON gs.group_id=g.id "
    "JOIN auth_group_members gm ON gm.group_id=g.id WHERE gs.scope_id=:scope_id AND gm.user_id=:user_id";
// A check is one statement: the scope by its name, the user's or token's row, and his groups'
// permissions in the scope (one row per group membership; g.id is null for a group without
// access to the scope). One statement is one read of the store, with no transaction around it,
// and on a local file one lock of the file.
const char* const cSelectUser =
    "SELECT au.id, au.pw_salt, au.pw_hash, us.permissions, s.id, g.id, gs.permissions FROM auth_scopes s "
    "JOIN auth_user_scopes us ON us.scope_id=s.id JOIN auth_users au ON au.id=us.user_id "
    "LEFT JOIN auth_group_members gm ON gm.user_id=au.id "
    "LEFT JOIN auth_group_scopes gs ON gs.group_id=gm.group_id AND gs.scope_id=s.id "
    "LEFT JOIN auth_groups g ON g.id=gs.group_id "
    "WHERE s.name=:scope AND au.name=:name";
// Rows of one token together (a database comparing text without regard to case may find
// several tokens).
const char* const cSelectToken =
    "SELECT at.id, at.token, at.expires, us.permissions, au.id, au.name, g.id, gs.permissions FROM auth_scopes s "
    "JOIN auth_tokens at ON at.scope_id=s.id "
    "JOIN auth_user_scopes us ON us.user_id=at.user_id AND us.scope_id=s.id "
    "JOIN auth_users au ON au.id=at.user_id "
    "LEFT JOIN auth_group_members gm ON gm.user_id=au.id "
    "LEFT JOIN auth_group_scopes gs ON gs.group_id=gm.group_id AND gs.scope_id=s.id "
    "LEFT JOIN auth_groups g ON g.id=gs.group_id "
    "WHERE s.name=:scope AND at.token=:token ORDER BY at.id";
const char* const cInsertToken =
    "INSERT INTO auth_tokens (user_id, scope_id, token, refresh_token) "
    "VALUES (:user_id, :scope_id, :token, :refresh_token)";

QString SQL(const char* iText)
{
    return QString::fromLatin1(iText);
}

}  // namespace

// Keyed by the statement texts above, which are constants: their addresses do.
class TAuthStatementCache {
public:
    // Lets go of the values bound last. They share their text with the request they came from
    // (a user name, a token): the thread that served it drops its references before the next
    // thread takes the connection, instead of leaving the last one to that thread.
    void ForgetValues()
    {
        for (auto& [text, statement] : Statements)
            for (int i = 1; i <= statement->GetParamCount(); ++i)  // the types bound stay
                statement->SetValue(i, QVariant());
    }

    std::map<const char*, Ref<ISQLPreparedStatement>> Statements;
    // The scopes found registered on this connection's store, by name. A store object made for
    // a request finds its scope here without a query of its own; the checks name the scope in
    // their statement, so a scope row made anew since is still read right.
    std::map<QString, std::int32_t> ScopeIDs;
};

// The answers of successful checks against a local SQLite store file, kept while the file is
// unchanged. Every commit to a file in one of the rollback-journal modes writes a new change
// counter into the file's header (bytes 24 to 27), so one read of the header tells whether an
// answer kept could be stale; the database's own read of a check costs several times more
// (its locks, its journal and file checks, the query). A commit under way that has not written
// the header yet is a commit not made yet: an answer from before it is what a reader taking the
// database's lock then would get too. A file in write-ahead-log mode counts its commits
// elsewhere and is never answered from here; a file put in place of another under its name starts
// with nothing kept. Keys are digests of what was checked, so no password is kept in memory.
//
// Any thread.
class TAuthCheckCache {
public:
    struct TEntry {
        TAuthInfo Info;
        std::int32_t ScopeID = 0;
        QDateTime Expires;  // a token's expiry time; invalid: none
    };

    explicit TAuthCheckCache(const QString& iPath) : fPath(QFile::encodeName(iPath)) {}
    ~TAuthCheckCache()
    {
        if (fFile >= 0)
            ::close(fFile);
    }
    TAuthCheckCache(const TAuthCheckCache&) = delete;
    TAuthCheckCache& operator=(const TAuthCheckCache&) = delete;

    // The file's present version (which file, and its change counter); none when it cannot be
    // told, and then nothing is answered or kept.
    std::optional<std::uint64_t> Version()
    {
        struct stat info {};
        if (::stat(fPath.constData(), &info) != 0)
            return std::nullopt;
        std::lock_guard lock(fLock);
        if (fFile < 0 || std::uint64_t(info.st_dev) != fDevice || std::uint64_t(info.st_ino) != fInode) {
            // A new file under the name (or the first look): what was kept was of another.
            if (fFile >= 0)
                ::close(fFile);
            fEntries.clear();
            ++fGeneration;
            fFile = ::open(fPath.constData(), O_RDONLY | O_CLOEXEC);
            struct stat opened {};
            if (fFile < 0 || ::fstat(fFile, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
                if (fFile >= 0)
                    ::close(fFile);
                fFile = -1;
                return std::nullopt;
            }
            fDevice = std::uint64_t(info.st_dev);
            fInode = std::uint64_t(info.st_ino);
        }
        unsigned char header[100];
        if (::pread(fFile, header, sizeof header, 0) != ssize_t(sizeof header))
            return std::nullopt;
        static const char cMagic[] = "SQLite format 3";  // with its terminating zero: 16 bytes
        if (std::memcmp(header, cMagic, sizeof cMagic) != 0)
            return std::nullopt;
        // File format write and read versions: 1 for the rollback journal, 2 for the
        // write-ahead log.
        if (header[18] != 1 || header[19] != 1)
            return std::nullopt;
        const std::uint32_t counter = (std::uint32_t(header[24]) << 24) | (std::uint32_t(header[25]) << 16) |
                                      (std::uint32_t(header[26]) << 8) | std::uint32_t(header[27]);
        return (fGeneration << 32) | counter;
    }

    // What a check of iKey found at iVersion, the present version.
    bool Find(const QByteArray& iKey, std::uint64_t iVersion, TEntry& oEntry)
    {
        std::lock_guard lock(fLock);
        MoveTo(iVersion);
        const auto found = fEntries.find(iKey);
        if (found == fEntries.end())
            return false;
        oEntry = found->second;
        return true;
    }

    // Keeps a successful check's answer, read at iVersion.
    void Keep(const QByteArray& iKey, std::uint64_t iVersion, TEntry iEntry)
    {
        std::lock_guard lock(fLock);
        MoveTo(iVersion);
        // Bounded: many clients with many tokens only make the answers be read again.
        if (fEntries.size() >= cMaxEntries)
            fEntries.clear();
        fEntries.insert_or_assign(iKey, std::move(iEntry));
    }

    // The key of a check: its kind, the scope and what was given, digested.
    static QByteArray Key(char iKind, const QString& iScope, const QString& iUser, const QString& iSecret)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        const QByteArray scope = iScope.toUtf8(), user = iUser.toUtf8(), secret = iSecret.toUtf8();
        // Lengths first, so no two different triples give the same bytes.
        const std::array<qsizetype, 3> sizes {scope.size(), user.size(), secret.size()};
        hash.addData(QByteArrayView(&iKind, 1));
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(sizes.data()), qsizetype(sizeof sizes)));
        hash.addData(scope);
        hash.addData(user);
        hash.addData(secret);
        return hash.result();
    }

private:
    static constexpr std::size_t cMaxEntries = 1024;

    // Caller holds fLock. Answers of another version are of no use any more.
    void MoveTo(std::uint64_t iVersion)
    {
        if (iVersion != fVersion) {
            fEntries.clear();
            fVersion = iVersion;
        }
    }

    struct THash {
        std::size_t operator()(const QByteArray& iKey) const { return qHash(iKey); }
    };

    const QByteArray fPath;
    std::mutex fLock;
    int fFile = -1;
    std::uint64_t fDevice = 0;
    std::uint64_t fInode = 0;
    std::uint64_t fGeneration = 0;
    std::uint64_t fVersion = 0;
    std::unordered_map<QByteArray, TEntry, THash> fEntries;
};

bool ConstantTimeEquals(const QByteArray& iExpected, const QByteArray& iGiven)
{
    if (iExpected.isEmpty())
        return false;
    // Compares over the expected length in every case, so a given text of another length costs
    // the same as a wrong one of the right length.
    QByteArray given = iGiven.left(iExpected.size());
    if (given.size() < iExpected.size())
        given.append(iExpected.size() - given.size(), '\0');
    const bool same = CRYPTO_memcmp(iExpected.constData(), given.constData(), std::size_t(iExpected.size())) == 0;
    return same & (iGiven.size() == iExpected.size());
}

QDateTime TSimpleAuthManager::ParseStoredTime(QString iText)
{
    iText = iText.trimmed();
    if (iText.size() > 10 && iText[10] == u' ')
        iText[10] = u'T';
    QDateTime result = QDateTime::fromString(iText, Qt::ISODateWithMs);
    if (!result.isValid())
        return {};
    if (result.timeSpec() == Qt::LocalTime)
        result = QDateTime(result.date(), result.time(), Qt::UTC);
    return result.toUTC();
}

const QString& TSimpleAuthManager::TokenAlphabet()
{
    static const QString alphabet = QStringLiteral("123456789abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ");
    return alphabet;
}

QString TSimpleAuthManager::GetRandomChars(int iSize)
{
    const QString& alphabet = TokenAlphabet();
    const int count = int(alphabet.size());
    // Bytes at or above the largest multiple of the alphabet size are drawn again, so every
    // character is equally likely.
    const int limit = 256 - 256 % count;
    QString result;
    result.reserve(iSize);
    std::array<unsigned char, 64> pool{};
    while (result.size() < iSize) {
        if (RAND_bytes(pool.data(), int(pool.size())) != 1) {
            const unsigned long code = ERR_get_error();
            char text[256] = {};
            ERR_error_string_n(code, text, sizeof(text));
            throw Exception(QStringLiteral("The random generator failed: %1").arg(QString::fromLatin1(text)));
        }
        for (unsigned char b : pool) {
            if (b >= limit)
                continue;
            result += alphabet[b % count];
            if (result.size() == iSize)
                break;
        }
    }
    return result;
}

QString TSimpleAuthManager::GetTableDefinitions()
{
    QString script = QString::fromLatin1(cTableScript);
    script.remove(u'\r');
    script.replace(u'\n', u' ');
    script.replace(QStringLiteral("$PKEY$"), QString::fromLatin1(cKeyEscape));
    return script;
}

Ref<ISQLConnection> TSimpleAuthManager::CreateLocalAuthDB(const QString& iFilename)
{
    // The tables are made once per file and process: the REST remote opens the store for every
    // request, and seventeen statements each time would cost more than the check itself. A
    // file that has gone since (deleted by hand) is prepared again.
    static std::mutex preparedLock;
    static QSet<QString> prepared;
    const QString key = QFileInfo(iFilename).absoluteFilePath();
    std::lock_guard lock(preparedLock);
    // Looked at before opening, which makes an empty file where there was none.
    const bool ready = prepared.contains(key) && QFileInfo::exists(key);
    Ref<ISQLConnection> connection = CreateSQLConnection(SQLiteConnectionString(iFilename));
    if (ready)
        return connection;
    QString script = GetTableDefinitions();
    script.replace(QStringLiteral("CREATE TABLE"), QStringLiteral("CREATE TABLE IF NOT EXISTS"));
    script.replace(QStringLiteral("CREATE INDEX"), QStringLiteral("CREATE INDEX IF NOT EXISTS"));
    for (const QString& statement : script.split(u';')) {
        if (!statement.trimmed().isEmpty())
            connection->ExecuteDirect(statement);
    }
    prepared.insert(key);
    return connection;
}

QString TSimpleAuthManager::PasswordDigest(const QString& iSalt, const QString& iPassword)
{
    return QString::fromLatin1(QCryptographicHash::hash((iSalt + iPassword).toUtf8(), QCryptographicHash::Md5).toHex());
}

QString TSimpleAuthManager::NewPasswordSalt()
{
    return GetRandomChars(8);
}

const QString& TSimpleAuthManager::BearerUserName()
{
    static const QString name = QStringLiteral("$$$BEARER$$$");
    return name;
}

TSimpleAuthManager::TSimpleAuthManager(Ref<ISQLConnection> iConnection, const QString& iScope,
                                       Ref<ISimpleAuthPermissions> iDefaultPermissions,
                                       std::shared_ptr<TAuthStatementCache> iStatements)
    : fConnection(std::move(iConnection)), fStatements(std::move(iStatements)), fScope(iScope),
      fDefaultPermissions(std::move(iDefaultPermissions))
{
    if (!fConnection)
        throw Exception(QStringLiteral("The user store needs a database connection"));
    if (!fDefaultPermissions)
        throw Exception(QStringLiteral("The user store needs a permission vocabulary"));
    if (fStatements) {
        const auto known = fStatements->ScopeIDs.find(fScope);
        if (known != fStatements->ScopeIDs.end()) {
            fScopeID = known->second;
            return;
        }
    }
    RegisterScope();
}

void TSimpleAuthManager::RegisterScope()
{
    auto findScope = [this] {
        auto select = Prepare(cSelectScope);
        select->SetStringByName(QStringLiteral("name"), fScope);
        Ref<ISQLResultSet> rows = select->ExecuteQueryPrepared();
        if (!rows->Next())
            return false;
        fScopeID = rows->GetInt(1);
        return true;
    };
    // The scope is nearly always registered already: found by a plain read, the stores the
    // servers make per request never queue for the database's write lock (whose busy wait
    // sleeps in steps of milliseconds), and only a missing scope takes the writing path.
    if (findScope()) {
        RememberScope();
        return;
    }
    try {
        ExecuteInTransaction(fConnection.get(), [&] {
            if (findScope())
                return;
            auto insert = fConnection->PrepareInsertStatement(QStringLiteral("id"), SQL(cInsertScope));
            insert->SetStringByName(QStringLiteral("name"), fScope);
            fScopeID = insert->ExecuteInsert();
        });
    } catch (const ESQLConnectionLost&) {
        throw;
    } catch (const ESQLError&) {
        // Another store on another connection may have registered the scope at the same moment
        // (the unique name refused ours, or the server cancelled one of the two): its row
        // serves. Any other failure stands.
        bool found = false;
        ExecuteInTransaction(fConnection.get(), [&] { found = findScope(); });
        if (!found)
            throw;
    }
    RememberScope();
}

void TSimpleAuthManager::RefreshScope()
{
    try {
        RegisterScope();
    } catch (const std::exception&) {
        // The check was refused already; a store that cannot be written (a read-only login)
        // or a failing database keeps that answer.
    }
}

template <class TRead>
auto TSimpleAuthManager::WithReconnect(TRead iRead) -> decltype(iRead())
{
    try {
        return iRead();
    } catch (const ESQLConnectionLost&) {
        // Each check is one read with nothing written, so running it again answers the same
        // question; a second loss, or a new connection that cannot be opened, is the answer.
        if (!fReopen)
            throw;
        const std::function<void()> reopen = std::move(fReopen);
        fReopen = nullptr;
        reopen();
        return iRead();
    }
}

void TSimpleAuthManager::RememberScope()
{
    if (fStatements)
        fStatements->ScopeIDs[fScope] = fScopeID;
}

TSimpleAuthManager::~TSimpleAuthManager() = default;

Ref<ISQLPreparedStatement> TSimpleAuthManager::Prepare(const char* iSQL)
{
    // Parsing a query costs about as much as running it on these small tables, and the servers
    // ask the same few for every request.
    if (!fStatements)
        return fConnection->PrepareStatement(SQL(iSQL));
    Ref<ISQLPreparedStatement>& kept = fStatements->Statements[iSQL];
    if (!kept)
        kept = fConnection->PrepareStatement(SQL(iSQL));
    return kept;
}

Ref<ISimpleAuthPermissions> TSimpleAuthManager::LoadPermissions(const QString& iText)
{
    Ref<ISimpleAuthPermissions> result = GetDefaultPermissions();
    result->FromString(iText);
    return result;
}

Ref<ISimpleAuthPermissions> TSimpleAuthManager::GetGroupPermissions(std::int32_t iUserID)
{
    auto statement = Prepare(cSelectGroupPermissions);
    statement->SetIntByName(QStringLiteral("scope_id"), fScopeID);
    statement->SetIntByName(QStringLiteral("user_id"), iUserID);
    Ref<ISQLResultSet> query = statement->ExecuteQueryPrepared();
    Ref<ISimpleAuthPermissions> result;
    while (query->Next()) {
        Ref<ISimpleAuthPermissions> row = LoadPermissions(query->GetString(1));
        result = result ? result->Union(row.get()) : row;
    }
    return result;
}

bool TSimpleAuthManager::AuthUserEx(const QString& iUser, const QString& iPassword, TAuthInfo& oAuthInfo)
{
    std::int32_t scopeID = 0;
    return CheckUser(iUser, iPassword, oAuthInfo, scopeID);
}

bool TSimpleAuthManager::CheckUser(const QString& iUser, const QString& iPassword, TAuthInfo& oAuthInfo,
                                   std::int32_t& oScopeID)
{
    // Digested when the user is unknown, so that answer takes as long as a wrong password.
    static const QString cDummySalt = QStringLiteral("x7Kq2mPa");
    static const QString cDummyHash = QStringLiteral("00000000000000000000000000000000");

    const std::optional<std::uint64_t> version = fChecks ? fChecks->Version() : std::nullopt;
    const QByteArray key = version ? TAuthCheckCache::Key('U', fScope, iUser, iPassword) : QByteArray();
    if (version) {
        TAuthCheckCache::TEntry kept;
        if (fChecks->Find(key, *version, kept)) {
            oAuthInfo = CopyOf(kept.Info);
            oScopeID = kept.ScopeID;
            return true;
        }
    }

    std::lock_guard lock(fDBLock);
    bool found = false;
    std::int32_t userID = 0, scopeID = 0;
    QString salt, hash, permissions;
    QStringList groups;
    WithReconnect([&] {
        found = false;
        salt = cDummySalt;
        hash = cDummyHash;
        groups.clear();
        auto statement = Prepare(cSelectUser);
        statement->SetStringByName(QStringLiteral("scope"), fScope);
        statement->SetStringByName(QStringLiteral("name"), iUser);
        Ref<ISQLResultSet> query = statement->ExecuteQueryPrepared();
        while (query->Next()) {
            if (!found) {
                found = true;
                userID = query->GetInt(1);
                salt = query->GetString(2);
                hash = query->GetString(3);
                permissions = query->GetString(4);
                scopeID = query->GetInt(5);
            }
            if (!query->IsNull(6))
                groups << query->GetString(7);
        }
    });

    const bool match = ConstantTimeEquals(PasswordDigest(salt, iPassword).toLatin1(), hash.trimmed().toLower().toLatin1());
    if (!(found & match)) {
        // Every refusal alike (unknown user or wrong password), so the time says nothing more.
        RefreshScope();
        return false;
    }

    TAuthInfo info;
    info.UserID = userID;
    info.UserName = iUser;
    info.Permissions = WithGroups(LoadPermissions(permissions), groups);
    // Kept only when no commit came between the two looks, so the read saw that version.
    if (version && fChecks->Version() == version)
        fChecks->Keep(key, *version, {CopyOf(info), scopeID, {}});
    oAuthInfo = std::move(info);
    oScopeID = scopeID;
    return true;
}

TAuthInfo TSimpleAuthManager::CopyOf(const TAuthInfo& iInfo)
{
    // Permission objects are values, but a holder may still load into its own: every holder
    // gets one of its own.
    TAuthInfo copy = iInfo;
    if (copy.Permissions)
        copy.Permissions = copy.Permissions->Clone();
    return copy;
}

Ref<ISimpleAuthPermissions> TSimpleAuthManager::WithGroups(Ref<ISimpleAuthPermissions> iOwn, const QStringList& iGroups)
{
    for (const QString& text : iGroups)
        iOwn = iOwn->Union(LoadPermissions(text).get());
    return iOwn;
}

bool TSimpleAuthManager::ValidateUsername(const QString& iUser)
{
    // The server hands a bearer token in under the bearer name: a user of that name would have
    // every unknown bearer token tried as his password. An empty name never passes a basic check.
    return !iUser.isEmpty() && iUser != BearerUserName();
}

bool TSimpleAuthManager::AuthToken(const QString& iToken, TAuthInfo& oAuthInfo)
{
    if (iToken.isEmpty())
        return false;
    const QDateTime now = Now();
    const QByteArray given = iToken.toUtf8();

    const std::optional<std::uint64_t> version = fChecks ? fChecks->Version() : std::nullopt;
    const QByteArray key = version ? TAuthCheckCache::Key('T', fScope, QString(), iToken) : QByteArray();
    if (version) {
        TAuthCheckCache::TEntry kept;
        if (fChecks->Find(key, *version, kept) && (!kept.Expires.isValid() || kept.Expires > now)) {
            oAuthInfo = CopyOf(kept.Info);
            return true;
        }
    }

    std::lock_guard lock(fDBLock);
    bool valid = false;
    QDateTime validUntil;
    TAuthInfo info;
    QString permissions;
    QStringList groups;
    WithReconnect([&] {
        valid = false;
        validUntil = QDateTime();
        info = TAuthInfo();
        groups.clear();
        auto statement = Prepare(cSelectToken);
        statement->SetStringByName(QStringLiteral("scope"), fScope);
        statement->SetStringByName(QStringLiteral("token"), iToken);
        Ref<ISQLResultSet> query = statement->ExecuteQueryPrepared();
        // The rows of one token come together: its own columns in each, then one group each.
        std::int64_t tokenID = 0;
        while (query->Next()) {
            const std::int64_t rowToken = query->GetInt64(1);
            if (rowToken != tokenID || !valid) {
                if (valid)
                    break;  // the token found is complete
                tokenID = rowToken;
                // The database found the row; the token itself is checked again here, exactly and
                // in constant time, so a database that compares text without regard to case cannot
                // widen what a token matches.
                if (!ConstantTimeEquals(query->GetString(2).toUtf8(), given))
                    continue;
                if (!query->IsNull(3) && !query->GetString(3).trimmed().isEmpty()) {
                    // An expiry time we cannot read refuses the token rather than granting it forever.
                    const QDateTime expires = ParseStoredTime(query->GetString(3));
                    if (!expires.isValid() || expires <= now)
                        continue;
                    validUntil = expires;
                }
                valid = true;
                permissions = query->GetString(4);
                info.UserID = query->GetInt(5);
                info.UserName = query->GetString(6);
            }
            if (!query->IsNull(7))
                groups << query->GetString(8);
        }
    });
    if (!valid) {
        RefreshScope();
        return false;
    }
    info.Permissions = WithGroups(LoadPermissions(permissions), groups);
    if (version && fChecks->Version() == version)
        fChecks->Keep(key, *version, {CopyOf(info), 0, validUntil});
    oAuthInfo = std::move(info);
    return true;
}

void TSimpleAuthManager::RequestToken(const QString& iUser, const QString& iPassword, QString& oToken,
                                      QString& oRefreshToken)
{
    TAuthInfo info;
    std::int32_t scopeID = 0;
    if (!CheckUser(iUser, iPassword, info, scopeID))
        throw EAccessDenied(QStringLiteral("Access denied"));
    QString token = GetRandomChars(16);
    QString refreshToken = GetRandomChars(16);

    std::lock_guard lock(fDBLock);
    auto insert = fConnection->PrepareInsertStatement(QStringLiteral("id"), SQL(cInsertToken));
    insert->SetIntByName(QStringLiteral("user_id"), info.UserID);
    insert->SetIntByName(QStringLiteral("scope_id"), scopeID);
    insert->SetStringByName(QStringLiteral("token"), token);
    insert->SetStringByName(QStringLiteral("refresh_token"), refreshToken);
    insert->ExecuteInsert();
    oToken = std::move(token);
    oRefreshToken = std::move(refreshToken);
}

Ref<ISQLConnection> TSimpleAuthManager::CreateDBConnection()
{
    return fConnection->Clone();
}

void TSimpleAuthManager::SetClock(std::function<QDateTime()> iClock)
{
    std::lock_guard lock(fClockLock);
    fClock = std::move(iClock);
}

QDateTime TSimpleAuthManager::Now()
{
    std::function<QDateTime()> clock;
    {
        std::lock_guard lock(fClockLock);
        clock = fClock;
    }
    return clock ? clock().toUTC() : QDateTime::currentDateTimeUtc();
}

// ---------------------------------------------------------------------------------------------
// TAuthConnectionPool

TAuthConnectionPool::TAuthConnectionPool(TOpener iOpen, int iMaxIdle) : fOpen(std::move(iOpen)), fMaxIdle(iMaxIdle)
{
    if (!fOpen)
        throw Exception(QStringLiteral("The connection pool needs a way to open connections"));
}

TAuthConnectionPool::~TAuthConnectionPool() = default;

TAuthConnectionPool::TFileIdentity TAuthConnectionPool::IdentityOf(ISQLConnection* iConnection)
{
    TFileIdentity result;
    if (!iConnection || iConnection->GetSystem() != TSQLSystem::SQLite)
        return result;
    // Looked at right after the opening: the file the connection holds is the one there now.
    const QString path = TSQLConnectionString(iConnection->GetSafeConnectionString()).Value(QStringLiteral("Database"));
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return result;
    result.Path = path;
    result.Device = std::uint64_t(info.st_dev);
    result.Inode = std::uint64_t(info.st_ino);
    return result;
}

bool TAuthConnectionPool::StillThere(const TFileIdentity& iFile)
{
    if (iFile.Path.isEmpty())
        return true;
    struct stat info {};
    return ::stat(QFile::encodeName(iFile.Path).constData(), &info) == 0 && std::uint64_t(info.st_dev) == iFile.Device &&
           std::uint64_t(info.st_ino) == iFile.Inode;
}

TAuthConnectionPool::TKept TAuthConnectionPool::Open()
{
    TKept result{fOpen(), std::make_shared<TAuthStatementCache>(), {}};
    result.File = IdentityOf(result.Connection.get());
    if (!result.File.Path.isEmpty()) {
        std::lock_guard lock(fLock);
        if (!fChecks)
            fChecks = std::make_shared<TAuthCheckCache>(result.File.Path);
    }
    return result;
}

TAuthConnectionPool::TKept TAuthConnectionPool::Take(bool* oKept)
{
    if (oKept)
        *oKept = false;
    for (;;) {
        TKept kept;
        {
            std::lock_guard lock(fLock);
            if (fIdle.empty())
                break;
            kept = std::move(fIdle.back());
            fIdle.pop_back();
        }
        // A file deleted (or replaced) while its connections waited would go on answering
        // from the deleted file's data, which the disk keeps while a connection holds it
        // open: such a connection is closed (one look at the path per request).
        if (!StillThere(kept.File))
            continue;
        if (oKept)
            *oKept = true;
        return kept;
    }
    // Opened outside the lock: a server's connection may take a while, and the other threads
    // need not wait for it.
    return Open();
}

void TAuthConnectionPool::Give(TKept iKept)
{
    // A connection that lost its server, or one left inside a transaction by a failure, would
    // carry that state into the next request: it is closed instead (with its statements).
    if (!iKept.Connection || iKept.Connection->IsLost() || iKept.Connection->InTransaction())
        return;
    if (iKept.Statements) {
        iKept.Statements->ForgetValues();
    } else {
        // Handed out by Acquire, which gives the connection alone.
        iKept.Statements = std::make_shared<TAuthStatementCache>();
        iKept.File = IdentityOf(iKept.Connection.get());
    }
    std::lock_guard lock(fLock);
    if (int(fIdle.size()) < fMaxIdle)
        fIdle.push_back(std::move(iKept));
}

Ref<ISQLConnection> TAuthConnectionPool::Acquire(bool* oKept)
{
    return Take(oKept).Connection;
}

void TAuthConnectionPool::Release(Ref<ISQLConnection> iConnection)
{
    Give(TKept{std::move(iConnection), nullptr, {}});
}

int TAuthConnectionPool::IdleCount() const
{
    std::lock_guard lock(fLock);
    return int(fIdle.size());
}

std::shared_ptr<TSimpleAuthManager> TAuthConnectionPool::MakeManager(const std::shared_ptr<TAuthConnectionPool>& iPool,
                                                                     const QString& iScope,
                                                                     Ref<ISimpleAuthPermissions> iDefaultPermissions)
{
    bool kept = false;
    TKept connection = iPool->Take(&kept);
    std::unique_ptr<TSimpleAuthManager> manager;
    try {
        try {
            manager = std::make_unique<TSimpleAuthManager>(connection.Connection, iScope, iDefaultPermissions,
                                                           connection.Statements);
        } catch (const ESQLConnectionLost&) {
            // A kept connection to a server may have been dropped while it waited (the server
            // restarted): that is no reason to refuse the request; a new connection is tried
            // once. A new connection that fails is the answer.
            if (!kept)
                throw;
            // The others kept beside it went the same way.
            std::vector<TKept> dropped;
            {
                std::lock_guard lock(iPool->fLock);
                dropped.swap(iPool->fIdle);
            }
            connection = iPool->Open();
            manager = std::make_unique<TSimpleAuthManager>(connection.Connection, iScope, iDefaultPermissions,
                                                           connection.Statements);
        }
    } catch (...) {
        iPool->Give(std::move(connection));
        throw;
    }
    {
        std::lock_guard lock(iPool->fLock);
        manager->fChecks = iPool->fChecks;
    }
    // The connection the store holds now: a lost one it replaces during a check is given back
    // in its place.
    auto current = std::make_shared<TKept>(std::move(connection));
    manager->fReopen = [iPool, current, store = manager.get()] {
        *current = iPool->Open();
        store->fConnection = current->Connection;
        store->fStatements = current->Statements;
        store->RememberScope();
    };
    // The manager goes first, so that no other store shares the connection or its statements.
    return std::shared_ptr<TSimpleAuthManager>(manager.release(), [iPool, current](TSimpleAuthManager* iManager) {
        delete iManager;
        try {
            iPool->Give(std::move(*current));
        } catch (...) {
            // Freeing must not throw: a connection that cannot be handed back is closed.
        }
    });
}
