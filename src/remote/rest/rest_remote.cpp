/*
 * Runs the REST server and spreads its requests over a list of plug-ins. The constructor ties the
 * server's callbacks to this object; DoTurnOn checks the settings, stops the server, rebuilds
 * fPlugins and the pool of login connections, and starts it again. An unauthenticated request
 * visits the plug-ins in list order until one answers, an authenticated one only those its
 * permissions name. The callbacks read fPlugins without a lock, so the list may change only while
 * the server is down. fWSLock guards the pool and the two maps that tie WebSocket connections to
 * the numbers plug-ins see.
 */
#include "remote/rest/rest_remote.h"

#include "app/factory/factory.h"
#include "app/instance/database_list.h"
#include "classes/persist/field_table.h"
#include "classes/system/system_info.h"
#include "classes/texts/value_text.h"
#include "db/backend/db_auth.h"
#include "db/permissions/db_permissions.h"
#include "sql/core/sql_interface.h"
#include "sql/core/sql_source.h"

#include <QtCore/QDir>

#include <cassert>

using namespace Qt::Literals::StringLiterals;

namespace {

// Case does not matter. An unknown key throws, and as DoTurnOn asks for the mode before it stops
// the server or touches the plug-in list, neither is disturbed.
TSimpleRESTServerMode ServerModeOf(const QString& iKey)
{
    if (iKey.compare(u"HTTP"_s, Qt::CaseInsensitive) == 0)
        return TSimpleRESTServerMode::smHTTP;
    if (iKey.compare(u"HTTPS"_s, Qt::CaseInsensitive) == 0)
        return TSimpleRESTServerMode::smHTTPS;
    if (iKey.compare(u"Both"_s, Qt::CaseInsensitive) == 0)
        return TSimpleRESTServerMode::smBoth;
    throw Exception(u"Invalid server mode: %1"_s.arg(iKey));
}

void CheckPort(int iPort)
{
    if (iPort < 0 || iPort > 65535)
        throw ERangeError(u"Port %1 out of range"_s.arg(iPort));
}

// A null set counts as empty, so Union with null yields a copy and Intersect with null yields no
// plug-ins at all.
QStringList PluginsOf(ISimpleAuthPermissions* iPermissions)
{
    Ref<IRESTPermissions> permissions = QueryRef<IRESTPermissions>(iPermissions);
    // Sets of another vocabulary never reach here: the store makes its sets from our default.
    assert(permissions || !iPermissions);
    return permissions ? permissions->GetPlugins() : QStringList();
}

// The ID under which the configuration names a database; empty for an object without one.
QString DatabaseIDOf(ISerializable* iDatabase)
{
    try {
        // A missing field raises an exception; turning it into an empty ID lets the search in
        // GetAuthSQLConnection move on to the next database.
        return iDatabase->GetField(u"DatabaseID"_s).toString();
    } catch (const Exception&) {
        return QString();
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TRESTPermissions

void TRESTPermissions::FromString(const QString& iValue)
{
    // Replaces the old set. " A,B,,A " yields "A" and "B": blanks are trimmed, empty pieces and
    // repeats dropped, and the first order is kept. IDs that differ only in case stay distinct.
    fPlugins.clear();
    for (const QString& id : iValue.split(u',', Qt::SkipEmptyParts))
        if (const QString trimmed = id.trimmed(); !trimmed.isEmpty() && !fPlugins.contains(trimmed))
            fPlugins << trimmed;
}

Ref<ISimpleAuthPermissions> TRESTPermissions::Clone()
{
    return MakeRef<TRESTPermissions>(fPlugins);
}

// Own IDs come first, then those only the other set has: "A,B" with "B,C" gives "A,B,C". Both
// operands stay as they are.
Ref<ISimpleAuthPermissions> TRESTPermissions::Union(ISimpleAuthPermissions* iOther)
{
    QStringList plugins = fPlugins;
    for (const QString& id : PluginsOf(iOther))
        if (!plugins.contains(id))
            plugins << id;
    return MakeRef<TRESTPermissions>(plugins);
}

Ref<ISimpleAuthPermissions> TRESTPermissions::Intersect(ISimpleAuthPermissions* iOther)
{
    const QStringList other = PluginsOf(iOther);
    QStringList plugins;
    for (const QString& id : fPlugins)
        if (other.contains(id))
            plugins << id;
    return MakeRef<TRESTPermissions>(plugins);
}

// ---------------------------------------------------------------------------------------------
// TFileServerRESTPlugin

TFileServerRESTPlugin::TFileServerRESTPlugin(bool iUnauthenticated, QString iDocumentRoot, QString iPrefix)
    : TBaseRESTPlugin(cFileServerPluginID), fPrefix(std::move(iPrefix)), fDocumentRoot(std::move(iDocumentRoot)),
      fUnauthenticated(iUnauthenticated)
{
}

// With the prefix "/files", "/files/a.txt" leaves "/a.txt", and "/files/" leaves "/", which
// becomes "/index.html". An empty prefix matches every document. An empty result tells Serve not
// to answer.
QString TFileServerRESTPlugin::FileOf(const QString& iDocument) const
{
    if (!iDocument.startsWith(fPrefix))
        return QString();
    QString rest = iDocument.mid(fPrefix.size());
    if (rest.isEmpty() || rest.endsWith(u'/'))
        rest += u"index.html"_s;
    // Resolved through "..", "." and symbolic links: nothing outside the root is served.
    return TSimpleRESTServer::ResolveFileInRoot(fDocumentRoot, rest);
}

void TFileServerRESTPlugin::Serve(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse)
{
    const QString file = FileOf(iRequest.Document);
    // The response stays untouched, so the server callback finds no flag set and asks the next
    // plug-in.
    if (file.isEmpty())
        return;
    oResponse.ResponseNo = 200;
    oResponse.SendFile = true;
    oResponse.Filename = file;
}

// The plug-in takes part in just one of the two passes, chosen by fUnauthenticated, and stays
// silent in the other. In the authenticated pass PermittedPlugins has already compared the login's
// permissions with the plug-in list.
void TFileServerRESTPlugin::HandleRequestRawUnauthenticated(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse)
{
    if (fUnauthenticated)
        Serve(iRequest, oResponse);
}

void TFileServerRESTPlugin::HandleRequestRaw(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse)
{
    if (!fUnauthenticated)
        Serve(iRequest, oResponse);
}

// ---------------------------------------------------------------------------------------------
// TRESTRemote

void TRESTRemote::DeclareClass(TClassDecl& c)
{
    c.ID("REST").Category("Network").Description("REST Remote Access").Add(PersistentFields<TRESTRemote>());
}

void TRESTRemote::DeclareFields(TFieldDecl<TRESTRemote>& f)
{
    f.String(&TRESTRemote::fServerMode, "ServerMode", "HTTP");
    f.Integer(&TRESTRemote::fPort, "Port", 9300);
    f.Integer(&TRESTRemote::fSSLPort, "SSLPort", 9301);
    f.String(&TRESTRemote::fSSLCertificateFile, "SSLCertificateFile", "");
    f.String(&TRESTRemote::fSSLKeyFile, "SSLKeyFile", "");
    f.String(&TRESTRemote::fSSLRootCertificateFile, "SSLRootCertificateFile", "");
    f.String(&TRESTRemote::fAuthDatabase, "AuthDatabase", "");
    f.OnOff(&TRESTRemote::fFileServerEnabled, "FileServerEnabled", false);
    f.OnOff(&TRESTRemote::fFileServerUnauthenticated, "FileServerUnauthenticated", false);
    f.String(&TRESTRemote::fFileServerPrefix, "FileServerPrefix", "");
    f.String(&TRESTRemote::fFileServerDocumentRoot, "FileServerDocumentRoot", "");
}

// Only wires up the callbacks; the server is started in DoTurnOn. The callbacks hold a bare this,
// which is why BeforeDestruction stops the server.
TRESTRemote::TRESTRemote(IInstanceData* iInstance) : TBaseRemote(iInstance)
{
    fServer.fPort = fPort;
    fServer.fServerSoftware = u"Sendalon/%1"_s.arg(GetProgramVersionString(true, false));

    fServer.fOnGetAuthManager = [this] { return MakeAuthManager(); };
    fServer.fOnLogError = [this](const QString& iText) { Log(lcError, iText); };
    fServer.fOnLogWarning = [this](const QString& iText) { Log(lcWarning, iText); };

    fServer.fOnHandleJSONRequestUnauthenticated = [this](const TSimpleRESTJSONRequest& r, Ref<IPersistentStorage>& o) {
        const TRESTRequest request{r.Method, r.Document, r.Parameters, r.UploadDocument, GetObjectID()};
        for (const Ref<IRESTPlugin>& plugin : fPlugins) {
            plugin->HandleRequestUnauthenticated(request, o);
            if (o)
                return;
        }
    };
    fServer.fOnHandleRawRequestUnauthenticated = [this](const TSimpleRESTRawRequest& r, TSimpleRESTRawResponse& o) {
        const TRawRESTRequest request{r.Method, r.Document, r.Parameters};
        for (const Ref<IRESTPlugin>& plugin : fPlugins) {
            // A fresh response for each plug-in: what one writes before declining cannot reach the
            // next one or the client.
            TRawRESTResponse response;
            plugin->HandleRequestRawUnauthenticated(request, response);
            if (response.Handled || response.Upgrade || response.SendFile) {
                o = response;
                return;
            }
        }
    };
    fServer.fOnHandleJSONRequestAuthenticated = [this](const TSimpleRESTJSONRequest& r, Ref<IPersistentStorage>& o) {
        const TRESTRequest request{r.Method, r.Document, r.Parameters, r.UploadDocument, GetObjectID()};
        // The permitted list is worked out for each request from the login in r.Context, so no
        // plug-in outside it sees the request.
        for (const Ref<IRESTPlugin>& plugin : PermittedPlugins(r.Context)) {
            plugin->HandleRequest(request, o);
            if (o)
                return;
        }
    };
    fServer.fOnHandleRawRequestAuthenticated = [this](const TSimpleRESTRawRequest& r, TSimpleRESTRawResponse& o) {
        const TRawRESTRequest request{r.Method, r.Document, r.Parameters};
        for (const Ref<IRESTPlugin>& plugin : PermittedPlugins(r.Context)) {
            TRawRESTResponse response;
            plugin->HandleRequestRaw(request, response);
            if (response.Handled || response.Upgrade || response.SendFile) {
                o = response;
                return;
            }
        }
    };

    fServer.fOnWSNewConnection = [this](const QString& iDocument, TSimpleWSConnection* iConnection) {
        // Registering the connection comes first, so the number in the event already resolves in
        // ConnectionOf while plug-ins and observers handle it.
        const TRESTWSNewConnectionEvent event{this, iDocument, ConnectionInfo(iConnection, true, false)};
        for (const Ref<IRESTPlugin>& plugin : fPlugins)
            plugin->WSNewConnection(event);
        NotifyObservers(MSG_WEBSOCKETSERVER_NEWCONNECTION, event);
    };
    fServer.fOnWSConnectionClosed = [this](const QString& iDocument, TSimpleWSConnection* iConnection) {
        // The entry is removed before anyone is told: during these calls the number in the event
        // no longer resolves in ConnectionOf.
        const TRESTWSConnectionClosedEvent event{this, iDocument, ConnectionInfo(iConnection, false, true)};
        for (const Ref<IRESTPlugin>& plugin : fPlugins)
            plugin->WSConnectionClosed(event);
        NotifyObservers(MSG_WEBSOCKETSERVER_CONNECTIONCLOSED, event);
    };
    fServer.fOnWSTextData = [this](const QString& iDocument, TSimpleWSConnection* iConnection, const QString& iData) {
        const TRESTWSTextDataEvent event{this, iDocument, ConnectionInfo(iConnection, false, false), iData};
        for (const Ref<IRESTPlugin>& plugin : fPlugins)
            plugin->WSTextData(event);
        NotifyObservers(MSG_WEBSOCKETSERVER_TEXTDATA, event);
    };
    // Binary messages mean nothing to the plug-ins.
    fServer.fOnWSBinaryData = nullptr;
}

TRESTRemote::~TRESTRemote() = default;

void TRESTRemote::BeforeDestruction()
{
    TBaseRemote::BeforeDestruction();
    // The callbacks use this object, so the server has to stop while it is still whole; the
    // plug-ins go only after no request can reach them.
    fServer.SetActive(false);
    fPlugins.clear();
}

void TRESTRemote::Log(TLogCategory iCategory, const QString& iText)
{
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(iCategory, u"%1: %2"_s.arg(GetObjectClassDescription(), iText));
}

Ref<ISQLConnection> TRESTRemote::GetAuthSQLConnection(IInstanceData* iInstance, const QString& iDatabaseID)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    if (!instance)
        throw Exception(u"No instance"_s);
    // An empty ID means the instance's own login database; anything else must match a configured
    // DatabaseID exactly, case included.
    if (iDatabaseID.isEmpty())
        return instance->GetAuthDatabaseConnection();
    IConfigObjectList* databases = instance->GetDatabases();
    for (int i = 0; databases && i < databases->GetCount(); ++i) {
        Ref<ISerializable> database = QueryRef<ISerializable>(databases->GetItem(i).get());
        // The first match decides: one without SQL access ends in an exception, and later entries
        // with the same ID are not tried.
        if (!database || DatabaseIDOf(database.get()) != iDatabaseID)
            continue;
        // A database that keeps its tables on an SQL server opens a connection to it; the
        // user store lives in its auth_* tables.
        if (Ref<ISQLConnectionSource> source = QueryRef<ISQLConnectionSource>(database.get()))
            return source->OpenSQLConnection();
        throw Exception(u"Invalid database type: %1"_s.arg(database->GetObjectClassID()));
    }
    throw Exception(u"Unknown database: %1"_s.arg(iDatabaseID));
}

// For a named database one connection serves twice: first for the login check against the
// database's own users, then for the returned manager, which works in the scope cRESTRemoteScope
// on the same store.
std::unique_ptr<TSimpleAuthManager> TRESTRemote::OpenUserAdministration(IInstanceData* iInstance, const QString& iDatabaseID,
                                                                        const QString& iUser, const QString& iPassword)
{
    Ref<ISQLConnection> connection = GetAuthSQLConnection(iInstance, iDatabaseID);
    if (!iDatabaseID.isEmpty()) {
        // The database's users decide who may hand out access to its tables.
        TDBSimpleAuthManager databaseStore(connection);
        TAuthInfo info;
        if (!databaseStore.AuthUserEx(iUser, iPassword, info))
            throw EAccessDenied(u"Access denied"_s);
        Ref<IDBPermissions> permissions = QueryRef<IDBPermissions>(info.Permissions);
        if (!permissions)
            throw EAccessDenied(u"Access denied"_s);
        if (permissions->GetUserLevel() < dbulAdmin)
            permissions->RequireUserLevel(QString(), dbulAdmin, QString());
    }
    return std::make_unique<TSimpleAuthManager>(connection, cRESTRemoteScope, MakeRef<TRESTPermissions>());
}

std::shared_ptr<TSimpleAuthManager> TRESTRemote::MakeAuthManager()
{
    std::shared_ptr<TAuthConnectionPool> connections;
    {
        // Copying the pointer under the lock keeps the pool alive for this request even if
        // DoTurnOff drops it meanwhile, and the lock is free again before a manager is made.
        std::shared_lock lock(fWSLock);
        connections = fAuthConnections;
    }
    if (!connections)
        throw Exception(u"The remote is off"_s);
    // A new store object for every request, on a connection kept from earlier requests.
    return TAuthConnectionPool::MakeManager(connections, cRESTRemoteScope, MakeRef<TRESTPermissions>());
}

// A context of another type or without permissions yields an empty list, so no plug-in is asked.
// The order of fPlugins is kept, and with it which plug-in answers first.
std::vector<Ref<IRESTPlugin>> TRESTRemote::PermittedPlugins(TBaseRESTContext* iContext)
{
    auto* context = dynamic_cast<TSimpleAuthRESTContext*>(iContext);
    if (!context || !context->AuthInfo.Permissions)
        return {};
    const QStringList permitted = PluginsOf(context->AuthInfo.Permissions.get());
    std::vector<Ref<IRESTPlugin>> plugins;
    for (const Ref<IRESTPlugin>& plugin : fPlugins)
        if (permitted.contains(plugin->GetObjectClassID()))
            plugins.push_back(plugin);
    return plugins;
}

// One update for several fields: a running server restarts once.
void TRESTRemote::SetSSLFiles(const QString& iCertificate, const QString& iKey, const QString& iRootCertificate)
{
    TUpdateScope update(*this);
    WriteFieldDefault(fSSLCertificateFile, iCertificate);
    WriteFieldDefault(fSSLKeyFile, iKey);
    WriteFieldDefault(fSSLRootCertificateFile, iRootCertificate);
}

void TRESTRemote::SetFileServer(bool iEnabled, bool iUnauthenticated, const QString& iPrefix, const QString& iDocumentRoot)
{
    TUpdateScope update(*this);
    WriteFieldDefault(fFileServerEnabled, iEnabled);
    WriteFieldDefault(fFileServerUnauthenticated, iUnauthenticated);
    WriteFieldDefault(fFileServerPrefix, iPrefix);
    WriteFieldDefault(fFileServerDocumentRoot, iDocumentRoot);
}

void TRESTRemote::SetListenAddress(const QString& iAddress)
{
    TUpdateScope update(*this);
    // Not among the stored fields, and DoTurnOn leaves it alone, so the address set here holds for
    // later starts of this object until it is set again.
    fServer.fListenAddress = iAddress;
}

// DoTurnOff leaves fPlugins filled, so a remote that has been switched off still reports the
// plug-ins of its last start.
QStringList TRESTRemote::GetPluginIDs()
{
    BeginRead();
    QStringList ids;
    for (const Ref<IRESTPlugin>& plugin : fPlugins)
        ids << plugin->GetObjectClassID();
    EndRead();
    return ids;
}

void TRESTRemote::DoTurnOn()
{
    TBaseRemote::DoTurnOn();
    // All three checks come before the server is stopped, so a bad setting throws with the old
    // list and pool intact. fSSLPort is checked even in the mode "HTTP".
    const TSimpleRESTServerMode mode = ServerModeOf(fServerMode);
    CheckPort(fPort);
    CheckPort(fSSLPort);
    // The server is down here: its threads are gone, nobody reads the list.
    fServer.SetActive(false);
    fPlugins.clear();
    if (IFactory* factory = FactoryOf(Instance()))
        for (const Ref<IFactoryClass>& pluginClass : factory->GetClasses(IID_IRESTPlugin)) {
            pluginClass->InitializeClass(Instance());
            if (Ref<IRESTPlugin> plugin = QueryRef<IRESTPlugin>(pluginClass->CreateInstance(Instance()).get()))
                fPlugins.push_back(plugin);
        }
    // Last in the list, so within a pass the factory's plug-ins get the first chance at a document
    // both could answer. Without a document root it is left out even when enabled.
    if (fFileServerEnabled && !fFileServerDocumentRoot.isEmpty())
        fPlugins.push_back(MakeRef<TFileServerRESTPlugin>(fFileServerUnauthenticated, fFileServerDocumentRoot, fFileServerPrefix));
    {
        std::unique_lock lock(fWSLock);
        // Connections to the store of this turn-on only: another store, or the same one's
        // changed settings, is opened afresh.
        fAuthConnections = std::make_shared<TAuthConnectionPool>(
            [instance = Instance(), database = fAuthDatabase] { return GetAuthSQLConnection(instance, database); });
        // The old pointers belong to connections of the previous run. fNextConnectionID is not
        // reset, so a number from before does not soon turn up for another connection.
        fConnections.clear();
        fConnectionInfos.clear();
    }
    fServer.fServerMode = mode;
    fServer.fPort = fPort;
    fServer.fServerSoftware = u"Sendalon/%1"_s.arg(GetProgramVersionString(true, false));
    fServer.fSSLPort = fSSLPort;
    fServer.fSSLCertificateFile = fSSLCertificateFile;
    fServer.fSSLKeyFile = fSSLKeyFile;
    fServer.fSSLRootCertificateFile = fSSLRootCertificateFile;
    // Comes last, because requests may arrive at once and their callbacks read the plug-ins, the
    // pool and the settings above.
    fServer.SetActive(true);
}

void TRESTRemote::DoTurnOff()
{
    TBaseRemote::DoTurnOff();
    // Stopped before fWSLock is taken: callbacks still running need that lock in ConnectionInfo
    // and MakeAuthManager, and the stop could not finish while they wait for it.
    fServer.SetActive(false);
    std::unique_lock lock(fWSLock);
    fAuthConnections.reset();
    fConnections.clear();
    fConnectionInfos.clear();
}

// Looks a connection up and enters it if unknown, so the events of one connection carry the same
// number. Only a close for an unknown connection enters nothing and returns an empty record. With
// iRemove the entry is taken out after its data has been copied.
TRESTWSConnectionInfo TRESTRemote::ConnectionInfo(TSimpleWSConnection* iConnection, bool iNew, bool iRemove)
{
    std::unique_lock lock(fWSLock);
    auto found = fConnectionInfos.find(iConnection);
    if (found == fConnectionInfos.end()) {
        if (!iNew && iRemove)
            return {};
        // Numbered by the remote: a freed connection's address may come back for another one.
        TRESTWSConnectionInfo info;
        info.ID = fNextConnectionID++;
        if (fNextConnectionID == 0)
            fNextConnectionID = 1;
        info.IP = iConnection->IP();
        info.Port = iConnection->Port();
        // The login of the upgrade request stays with the connection's context.
        if (auto* context = dynamic_cast<TSimpleAuthRESTContext*>(static_cast<TBaseRESTContext*>(iConnection->Data()))) {
            info.UserID = context->AuthInfo.UserID;
            info.UserName = context->AuthInfo.UserName;
        }
        // The two maps mirror each other: entries are added and erased in pairs under the one
        // lock, or ConnectionOf could return a pointer to a closed connection.
        found = fConnectionInfos.emplace(iConnection, info).first;
        fConnections[info.ID] = iConnection;
    }
    const TRESTWSConnectionInfo info = found->second;
    if (iRemove) {
        fConnections.erase(info.ID);
        fConnectionInfos.erase(found);
    }
    return info;
}

// Null for a number never given out or already closed. The lock ends on return, so the connection
// may go away at any moment; the callers here pass the pointer on and never read through it.
TSimpleWSConnection* TRESTRemote::ConnectionOf(std::uint32_t iID)
{
    std::shared_lock lock(fWSLock);
    auto found = fConnections.find(iID);
    return found == fConnections.end() ? nullptr : found->second;
}

void TRESTRemote::WSBroadcastText(const QString& iDocument, const QString& iData)
{
    fServer.WSBroadcastText(iDocument, iData);
}

void TRESTRemote::WSBroadcastExceptText(const QString& iDocument, std::uint32_t iConnection, const QString& iData)
{
    fServer.WSBroadcastExceptText(iDocument, ConnectionOf(iConnection), iData);
}

void TRESTRemote::WSSendText(const QString& iDocument, std::uint32_t iConnection, const QString& iData)
{
    // Raises for an endpoint nobody opened, whether or not the connection is known. The server
    // finds the endpoint and sends under one lock: an endpoint pointer held past it could be
    // freed by a switch-off meanwhile. The connection is only a key the endpoint looks up.
    fServer.WSSendText(iDocument, ConnectionOf(iConnection), iData);
}

void TRESTRemote::WSBroadcastJSON(const QString& iDocument, IPersistentStorage* iData)
{
    if (iData)
        WSBroadcastText(iDocument, iData->AsJSon(false, true));
}

void TRESTRemote::WSBroadcastExceptJSON(const QString& iDocument, std::uint32_t iConnection, IPersistentStorage* iData)
{
    if (iData)
        WSBroadcastExceptText(iDocument, iConnection, iData->AsJSon(false, true));
}

// Without data nothing happens, not even the exception WSSendText raises for an endpoint nobody
// opened.
void TRESTRemote::WSSendJSON(const QString& iDocument, std::uint32_t iConnection, IPersistentStorage* iData)
{
    if (iData)
        WSSendText(iDocument, iConnection, iData->AsJSon(false, true));
}

void TRESTRemote::WSCloseConnection(const QString& iDocument, std::uint32_t iConnection)
{
    // Unlike in WSSendText, an unknown number ends here and the server is not called.
    if (TSimpleWSConnection* connection = ConnectionOf(iConnection))
        fServer.WSCloseConnection(iDocument, connection);
}
