#pragma once
// The user, group and token store behind the HTTP interfaces.
//
// Users carry a salted password digest; users and groups get per-service permissions (one row
// per scope, the service's name); bearer tokens are issued for a password grant. A store
// object serves one scope and checks names and passwords, tokens and whole HTTP requests
// against the auth_* tables, which live in the service's own database or in a local SQLite
// file ("auth.db" in the configuration folder) that CreateLocalAuthDB makes.
//
// Any thread: every query of one store runs under its own lock on its one connection.
#include "classes/enums/enum_rtti.h"
#include "classes/enums/enum_types.h"  // TAuthType(s)
#include "classes/system/exception.h"
#include "classes/model/interface.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ISQLConnection;  // sql/core/sql_interface.h
class ISQLPreparedStatement;
// The prepared statements of one connection, kept with it between store objects (user_store.cpp).
class TAuthStatementCache;
// The answers of successful checks against a local store file, kept while the file is unchanged
// (user_store.cpp).
class TAuthCheckCache;
struct TAuthHttpRequest;   // app/http_auth.h
struct TAuthHttpResponse;

// A wrong user name or password when a token is requested ("Access denied").
SENDALON_EXCEPTION(EAccessDenied, Exception);

// The name of the local store file in the configuration folder.
inline constexpr const char* cLocalAuthDBFileName = "auth.db";

// Whether a given secret equals the expected one, in time that depends only on the expected
// one's length, so the time taken says nothing about how much of a guess was right. An empty
// expected secret never matches.
bool ConstantTimeEquals(const QByteArray& iExpected, const QByteArray& iGiven);

// The permission vocabulary of one service: only the service understands the text stored in
// the permissions columns. Implementations are values: the combining operations make new
// objects and leave their operands alone.
class ISimpleAuthPermissions : public virtual IInterface {
public:
    // A short text for lists.
    virtual QString GetSummary() = 0;
    // The text stored in the permissions columns.
    virtual QString AsString() = 0;
    // Loads such a text; an empty text gives the vocabulary's defaults.
    virtual void FromString(const QString& iValue) = 0;
    virtual Ref<ISimpleAuthPermissions> Clone() = 0;
    // A new object allowing what either allows.
    virtual Ref<ISimpleAuthPermissions> Union(ISimpleAuthPermissions* iOther) = 0;
    // A new object allowing what both allow.
    virtual Ref<ISimpleAuthPermissions> Intersect(ISimpleAuthPermissions* iOther) = 0;
};

// Who a check let in, and what he may do in the store's scope.
struct TAuthInfo {
    std::int32_t UserID = 0;
    QString UserName;
    Ref<ISimpleAuthPermissions> Permissions;
};

// TAuthType(s) (atToken, atBasic) is the catalogue's (classes/enums/enum_types.h).

// The store of one scope. Not reference-counted: its owner holds and frees it.
class TSimpleAuthManager {
public:
    // The token alphabet: digits without 0, letters without l, I and O.
    static const QString& TokenAlphabet();
    // iSize characters drawn uniformly from the token alphabet by the system's cryptographic
    // generator. Exception when the generator fails; never a weaker fallback.
    static QString GetRandomChars(int iSize);
    // The table script, ready for the data-access layer: no CR, every LF a space, every key
    // column's type the conditional escape that picks the auto-increment key of the system.
    static QString GetTableDefinitions();
    // Opens or creates the SQLite file and makes sure every table and index exists; an existing
    // complete file is left as it is. ESQLError when the file cannot be opened or created.
    static Ref<ISQLConnection> CreateLocalAuthDB(const QString& iFilename);

    // The stored form of a password: the MD5 digest of the UTF-8 bytes of salt + password, as
    // 32 lower-case hexadecimal digits.
    static QString PasswordDigest(const QString& iSalt, const QString& iPassword);
    // A new salt for a password being set (8 characters of the token alphabet).
    static QString NewPasswordSalt();

    // Binds the store to the connection, the scope and the scope's permission vocabulary and
    // registers the scope (one transaction). Database errors propagate. iStatements, when
    // given, keeps the store's prepared queries for the next store on the same connection (only
    // one store uses a connection and its statements at a time).
    TSimpleAuthManager(Ref<ISQLConnection> iConnection, const QString& iScope,
                       Ref<ISimpleAuthPermissions> iDefaultPermissions,
                       std::shared_ptr<TAuthStatementCache> iStatements = {});
    virtual ~TSimpleAuthManager();
    TSimpleAuthManager(const TSimpleAuthManager&) = delete;
    TSimpleAuthManager& operator=(const TSimpleAuthManager&) = delete;

    // Checks the user and issues a new token pair (every request a new row; older tokens of the
    // user stay valid). EAccessDenied "Access denied" when the check fails; database errors
    // propagate.
    virtual void RequestToken(const QString& iUser, const QString& iPassword, QString& oToken,
                              QString& oRefreshToken);
    // Checks a user name and password in this scope. Unknown user, wrong password and a user
    // without access to the scope all give false, after the same work.
    virtual bool AuthUserEx(const QString& iUser, const QString& iPassword, TAuthInfo& oAuthInfo);
    // Whether a name is acceptable for a new user (the administration asks before saving): any
    // name but an empty one and the bearer name.
    virtual bool ValidateUsername(const QString& iUser);

    // Checks a bearer token in this scope. A token works while its row and its user's access to
    // the scope exist, and, when the row carries an expiry time, until that time.
    bool AuthToken(const QString& iToken, TAuthInfo& oAuthInfo);

    // A new connection with the settings of the store's one (for the administration).
    Ref<ISQLConnection> CreateDBConnection();

    // Serves POST iAuthPathPrefix + "/token" (password grant). True when it answered the
    // request; false for any other request and for a refused login (status 403 set), which the
    // caller then authenticates as any other request.
    bool HandleOAuth(const TAuthHttpRequest& iRequest, TAuthHttpResponse& oResponse,
                     const QString& iAuthPathPrefix);
    // Authenticates a request by bearer token and/or basic credentials. True when it may
    // proceed, with oAuthInfo filled; otherwise the refusal is set in oResponse.
    bool HTTPAuth(const TAuthHttpRequest& iRequest, TAuthHttpResponse& oResponse,
                  TAuthTypes iAllowedAuthTypes, TAuthInfo& oAuthInfo);

    const QString& GetScope() const { return fScope; }
    std::int32_t GetScopeID() const { return fScopeID; }
    // A copy of the scope's default permissions (the vocabulary's starting point).
    Ref<ISimpleAuthPermissions> GetDefaultPermissions() { return fDefaultPermissions->Clone(); }
    // A set of the scope's vocabulary loaded from its stored text.
    Ref<ISimpleAuthPermissions> LoadPermissions(const QString& iText);

    // A stored time stamp as UTC: "yyyy-mm-dd hh:mm:ss[.zzz]" as databases write them, the ISO
    // form with "T", with or without a zone (none means UTC, as the database's own clock writes
    // it), or a date alone. Invalid when unreadable.
    static QDateTime ParseStoredTime(QString iText);

    // The clock against which token expiry times are read (UTC). Tests set their own.
    void SetClock(std::function<QDateTime()> iClock);

    // The user name under which the HTTP server hands in a bearer token (the token is the
    // password).
    static const QString& BearerUserName();

protected:
    // The union of the user's group permissions in this scope; empty when he has none.
    // Caller holds fDBLock.
    Ref<ISimpleAuthPermissions> GetGroupPermissions(std::int32_t iUserID);

private:
    QDateTime Now();
    // A copy with permissions of its own.
    static TAuthInfo CopyOf(const TAuthInfo& iInfo);
    // AuthUserEx, also giving the ID the scope has in the row that let the user in.
    bool CheckUser(const QString& iUser, const QString& iPassword, TAuthInfo& oAuthInfo, std::int32_t& oScopeID);
    // iOwn widened by each of the stored group permission texts.
    Ref<ISimpleAuthPermissions> WithGroups(Ref<ISimpleAuthPermissions> iOwn, const QStringList& iGroups);
    // Notes the scope's ID with the connection's kept statements, for the next store.
    void RememberScope();
    // Finds the scope's row, registering it when there is none, and notes its ID.
    void RegisterScope();
    // After a refused check: the scope this store's connection remembers may have been deleted
    // (or made anew under another ID) since; it is read again, and registered again when it is
    // gone, as a store on a new connection would. Failures leave the refusal as it is.
    void RefreshScope();
    // Runs one read of a check. A connection the server dropped while the pool kept it is
    // replaced once by a new one (fReopen) and the read runs again there.
    template <class TRead>
    auto WithReconnect(TRead iRead) -> decltype(iRead());
    // The query of iSQL on the connection: the kept one when there is a statement cache.
    Ref<ISQLPreparedStatement> Prepare(const char* iSQL);

    Ref<ISQLConnection> fConnection;
    std::shared_ptr<TAuthStatementCache> fStatements;
    QString fScope;
    Ref<ISimpleAuthPermissions> fDefaultPermissions;
    std::int32_t fScopeID = 0;
    std::mutex fDBLock;
    std::mutex fClockLock;
    std::function<QDateTime()> fClock;
    // Set by the pool for a store on one of its connections: puts a new connection (with its
    // statement cache) in place of a lost one. Used at most once.
    std::function<void()> fReopen;
    // Set by the pool of a local store file: successful checks kept while the file is unchanged.
    std::shared_ptr<TAuthCheckCache> fChecks;

    friend class TAuthConnectionPool;
};

// Open connections to one user store, kept between requests. A server checks every request
// against the store with a new store object; opening a database connection for each (a file
// opened and set up, or a login to an SQL server) cost more than the check itself. The
// connections hold no answers. For a local store file the pool keeps the answers of successful
// checks while the file stays unchanged (one look at its header tells, far cheaper than the
// database's own read); any change to the file, a server's store, a refusal and an expired
// token read the tables again, so a changed password, a removed user or a revoked token counts
// from the next request on. A kept connection to a local file whose name no longer leads to the
// file it opened (deleted, or replaced by another file) is closed when it is next handed out,
// so nobody is checked against a file that is gone.
//
// Any thread. A connection is used by one holder at a time; it comes back through Release.
class TAuthConnectionPool {
public:
    using TOpener = std::function<Ref<ISQLConnection>()>;
    // iOpen opens a new connection to the store (and may throw); at most iMaxIdle connections
    // are kept while nobody uses them.
    explicit TAuthConnectionPool(TOpener iOpen, int iMaxIdle = 8);
    ~TAuthConnectionPool();
    TAuthConnectionPool(const TAuthConnectionPool&) = delete;
    TAuthConnectionPool& operator=(const TAuthConnectionPool&) = delete;

    // A kept connection (oKept true), or a new one when none is free. The opener's errors
    // propagate.
    Ref<ISQLConnection> Acquire(bool* oKept = nullptr);
    // Takes a connection back. One that is lost or still in a transaction is closed, as is any
    // beyond the idle limit.
    void Release(Ref<ISQLConnection> iConnection);
    // How many connections wait for the next holder.
    int IdleCount() const;

    // A new store object of iScope on a connection of the pool; freeing the last reference
    // frees the store and gives its connection back. The errors of the opener and of the
    // store's constructor propagate (the connection then goes back, or is closed).
    static std::shared_ptr<TSimpleAuthManager> MakeManager(const std::shared_ptr<TAuthConnectionPool>& iPool,
                                                           const QString& iScope,
                                                           Ref<ISimpleAuthPermissions> iDefaultPermissions);

private:
    // Which file a connection to a local file opened: its path, device and inode.
    struct TFileIdentity {
        QString Path;  // empty: no local file (a database server)
        std::uint64_t Device = 0;
        std::uint64_t Inode = 0;
    };
    // A connection with the queries prepared on it so far.
    struct TKept {
        Ref<ISQLConnection> Connection;
        std::shared_ptr<TAuthStatementCache> Statements;
        TFileIdentity File;
    };
    // The file behind a new connection (nothing for a server's).
    static TFileIdentity IdentityOf(ISQLConnection* iConnection);
    // Whether the connection's path still leads to the file it opened.
    static bool StillThere(const TFileIdentity& iFile);
    TKept Open();
    TKept Take(bool* oKept);
    void Give(TKept iKept);

    TOpener fOpen;
    const int fMaxIdle;
    mutable std::mutex fLock;
    std::vector<TKept> fIdle;
    // Made with the first connection to a local file (under fLock).
    std::shared_ptr<TAuthCheckCache> fChecks;
};
