#pragma once
// The REST remote: while switched on it runs one authenticating HTTP/HTTPS server, offers each
// request to the REST plug-ins the modules registered (and to an optional static file server),
// lets a user reach only the plug-ins his permissions name, and passes WebSocket traffic to the
// plug-ins and to its observers. Plug-ins and scripts send to WebSocket clients through
// IRESTRemote; the remote itself sends nothing on its own.
//
// Threads: requests run on the server's connection threads. The plug-in list changes only in
// DoTurnOn, while the server is down, and is only read by those threads. The WebSocket
// operations never take the remote's object lock: switching off holds it while it waits for the
// server's threads, and a plug-in on one of them may be sending at that moment.
#include "app/auth/user_store.h"
#include "remote/base/base_remote.h"
#include "webserver/http/auth_rest_server.h"
#include "webserver/rest/rest_plugin.h"

#include <QtCore/QStringList>

#include <map>
#include <memory>
#include <shared_mutex>

class ISQLConnection;

inline constexpr QUuid IID_IRESTRemote{0x8E2B47D0, 0x6F13, 0x4A9C, 0xB5, 0x07, 0x2D, 0xE8, 0x91, 0x4C, 0x3A, 0x66};
inline constexpr QUuid IID_IRESTPermissions{0x1F7C0A93, 0xD24E, 0x4B61, 0x8E, 0x3A, 0x70, 0x95, 0xC6, 0x1B, 0xE2, 0x48};

// The scope of the REST remote's users in the user store, also the realm of its 401 replies.
inline const QString cRESTRemoteScope = QStringLiteral("RESTRemote");
// The name under which permissions grant the static file server.
inline const QString cFileServerPluginID = QStringLiteral("FileServer");

class IRESTRemote : public virtual IRemote {
public:
    virtual QString GetAuthDatabase() = 0;
    virtual void SetAuthDatabase(const QString& iValue) = 0;
    // To every connection of the endpoint of path iDocument; nothing when none was opened.
    virtual void WSBroadcastText(const QString& iDocument, const QString& iData) = 0;
    virtual void WSBroadcastExceptText(const QString& iDocument, std::uint32_t iConnection, const QString& iData) = 0;
    // Exception "Unknown WebSocket endpoint: <path>" when no client opened that path yet.
    virtual void WSSendText(const QString& iDocument, std::uint32_t iConnection, const QString& iData) = 0;
    // The same with a document tree, sent as compact JSON with characters outside 32..127
    // escaped.
    virtual void WSBroadcastJSON(const QString& iDocument, IPersistentStorage* iData) = 0;
    virtual void WSBroadcastExceptJSON(const QString& iDocument, std::uint32_t iConnection, IPersistentStorage* iData) = 0;
    virtual void WSSendJSON(const QString& iDocument, std::uint32_t iConnection, IPersistentStorage* iData) = 0;
    // Disconnects one connection of a known path, if it is still open.
    virtual void WSCloseConnection(const QString& iDocument, std::uint32_t iConnection) = 0;
};

class IRESTPermissions : public virtual IInterface {
public:
    virtual QStringList GetPlugins() = 0;
    virtual void SetPlugins(const QStringList& iValue) = 0;
};

// The permission vocabulary of the REST remote's user store: the class IDs of the plug-ins a
// user, group or token may use ("FileServer" for the file server), stored comma-separated.
class TRESTPermissions final : public TInterfacedObject, public ISimpleAuthPermissions, public IRESTPermissions {
public:
    TRESTPermissions() = default;
    explicit TRESTPermissions(QStringList iPlugins) : fPlugins(std::move(iPlugins)) {}

    QStringList GetPlugins() override { return fPlugins; }
    void SetPlugins(const QStringList& iValue) override { fPlugins = iValue; }

    QString GetSummary() override { return fPlugins.join(QStringLiteral(", ")); }
    QString AsString() override { return fPlugins.join(u','); }
    void FromString(const QString& iValue) override;
    Ref<ISimpleAuthPermissions> Clone() override;
    // Other must be a REST permission set (a programming error otherwise).
    Ref<ISimpleAuthPermissions> Union(ISimpleAuthPermissions* iOther) override;
    Ref<ISimpleAuthPermissions> Intersect(ISimpleAuthPermissions* iOther) override;

private:
    QStringList fPlugins;
};

// Serves files of a document root below a path prefix.
class TFileServerRESTPlugin final : public TBaseRESTPlugin {
public:
    TFileServerRESTPlugin(bool iUnauthenticated, QString iDocumentRoot, QString iPrefix);

    void HandleRequestRawUnauthenticated(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse) override;
    void HandleRequestRaw(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse) override;

    // The file a path names: the rest after the prefix ("index.html" for an empty rest or one
    // ending in "/"), inside the document root once "..", "." and links are resolved; empty
    // when the path lies outside the prefix or the root, or names no file.
    QString FileOf(const QString& iDocument) const;

private:
    void Serve(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse);

    QString fPrefix;
    QString fDocumentRoot;
    bool fUnauthenticated;
};

class TRESTRemote : public TBaseRemote, public virtual IRESTRemote {
    SENDALON_CLASS(TRESTRemote, TBaseRemote)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TRESTRemote>& f);
    explicit TRESTRemote(IInstanceData* iInstance);

    // The connection of the user store: the instance's local "auth.db" for an empty ID, else
    // a new connection to the configured database of that ID, which must be an SQL database
    // (ISQLConnectionSource) and connected. Exception "Unknown database: %s", "Invalid database
    // type: %s" or the database's own ("Not connected").
    static Ref<ISQLConnection> GetAuthSQLConnection(IInstanceData* iInstance, const QString& iDatabaseID);
    // The user store of the remote for its administration ("Manage Users..."), scope
    // "RESTRemote" with TRESTPermissions. The local store opens as it is; the store in a music
    // database only for a login of that database's own users (its administrator included) whose
    // user level is the administrator's: EAccessDenied "Access denied" for a wrong login, the
    // database's "You must be %s to perform this operation" for a lower level. The errors of
    // GetAuthSQLConnection pass on.
    static std::unique_ptr<TSimpleAuthManager> OpenUserAdministration(IInstanceData* iInstance, const QString& iDatabaseID,
                                                                      const QString& iUser, const QString& iPassword);

    QString GetAuthDatabase() override { return ReadField(fAuthDatabase); }
    void SetAuthDatabase(const QString& iValue) override { WriteFieldDefault(fAuthDatabase, iValue); }
    QString GetServerMode() { return ReadField(fServerMode); }
    void SetServerMode(const QString& iValue) { WriteFieldDefault(fServerMode, iValue); }
    int GetPort() { return ReadField(fPort); }
    void SetPort(int iValue) { WriteFieldDefault(fPort, std::int32_t(iValue)); }
    int GetSSLPort() { return ReadField(fSSLPort); }
    void SetSSLPort(int iValue) { WriteFieldDefault(fSSLPort, std::int32_t(iValue)); }
    void SetSSLFiles(const QString& iCertificate, const QString& iKey, const QString& iRootCertificate);
    void SetFileServer(bool iEnabled, bool iUnauthenticated, const QString& iPrefix, const QString& iDocumentRoot);

    // Where the server listens: 127.0.0.1 in tests, every local address otherwise. Taken at
    // the next switch-on.
    void SetListenAddress(const QString& iAddress);
    // The ports listened on while on (the configured ones, or those picked for port 0).
    int BoundPort() const { return fServer.BoundPort(); }
    int BoundSSLPort() const { return fServer.BoundSSLPort(); }
    // The threads that serve its connections (one more only accepts them).
    int ServingThreadCount() const { return fServer.fThreadCount; }
    // The class IDs of the plug-ins made at the last switch-on, in order.
    QStringList GetPluginIDs();

    void WSBroadcastText(const QString& iDocument, const QString& iData) override;
    void WSBroadcastExceptText(const QString& iDocument, std::uint32_t iConnection, const QString& iData) override;
    void WSSendText(const QString& iDocument, std::uint32_t iConnection, const QString& iData) override;
    void WSBroadcastJSON(const QString& iDocument, IPersistentStorage* iData) override;
    void WSBroadcastExceptJSON(const QString& iDocument, std::uint32_t iConnection, IPersistentStorage* iData) override;
    void WSSendJSON(const QString& iDocument, std::uint32_t iConnection, IPersistentStorage* iData) override;
    void WSCloseConnection(const QString& iDocument, std::uint32_t iConnection) override;

protected:
    ~TRESTRemote() override;
    void BeforeDestruction() override;
    void DoTurnOn() override;
    void DoTurnOff() override;

    QString fServerMode = QStringLiteral("HTTP");
    std::int32_t fPort = 9300;
    std::int32_t fSSLPort = 9301;
    QString fSSLCertificateFile;
    QString fSSLKeyFile;
    QString fSSLRootCertificateFile;
    QString fAuthDatabase;
    bool fFileServerEnabled = false;
    bool fFileServerUnauthenticated = false;
    QString fFileServerPrefix;
    QString fFileServerDocumentRoot;

private:
    std::shared_ptr<TSimpleAuthManager> MakeAuthManager();
    // The plug-ins the request's login permits, in list order.
    std::vector<Ref<IRESTPlugin>> PermittedPlugins(TBaseRESTContext* iContext);
    TRESTWSConnectionInfo ConnectionInfo(TSimpleWSConnection* iConnection, bool iNew, bool iRemove);
    TSimpleWSConnection* ConnectionOf(std::uint32_t iID);
    void Log(TLogCategory iCategory, const QString& iText);

    TSimpleAuthRESTServer fServer;
    // Changed only while the server is down (DoTurnOn), read by the server's threads.
    std::vector<Ref<IRESTPlugin>> fPlugins;
    // The connections to the user store named at the last turn-on, which the per-request store
    // objects use (under fWSLock; empty while off).
    std::shared_ptr<TAuthConnectionPool> fAuthConnections;

    // The WebSocket connections by the IDs handed to plug-ins, with what plug-ins learn of them.
    std::shared_mutex fWSLock;
    std::uint32_t fNextConnectionID = 1;
    std::map<std::uint32_t, TSimpleWSConnection*> fConnections;
    std::map<TSimpleWSConnection*, TRESTWSConnectionInfo> fConnectionInfos;
};
