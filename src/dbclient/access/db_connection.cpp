/*
 * Turns stored connection settings into a driver connection string and a deferred maker of the
 * access client that uses it. PrepareAccess copies the settings first and returns a closure, so
 * the client can be built later without going back to the connection object. The local kind keeps
 * its file name expanded in memory and converts it on the way to and from the configuration, while
 * the network kind assembles its string from separate server fields. OpenSQLConnection and
 * DoExecuteSQL depend on the current access, not on the settings, and throw while there is none.
 */
#include "dbclient/access/db_connection.h"
#include "dbclient/access/db_import_settings.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/model/instance_data.h"
#include "db/types/db_types.h"
#include "dbclient/access/sql_db_access.h"
#include "playlist/outputs/base_log_interface.h"
#include "sql/core/sql_interface.h"

#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;
using namespace DBTypes;

// ---------------------------------------------------------------------------------------------
// TSQLDBConnection

void TSQLDBConnection::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TSQLDBConnection>()); }

void TSQLDBConnection::DeclareFields(TFieldDecl<TSQLDBConnection>& f)
{
    using C = TSQLDBConnection;
    f.Enum(&C::fFTSMode, "FTSMode", "Fast");
    f.String(&C::fExtraConnectionOptions, "ExtraConnectionOptions", "");
}

TSQLDBConnection::TSQLDBConnection(IInstanceData* iInstance) : TBaseDBConnection(iInstance) { }

TSQLDBConnection::~TSQLDBConnection() = default;

TDBFTSMode TSQLDBConnection::GetFTSMode() { return ReadField(fFTSMode); }

void TSQLDBConnection::SetFTSMode(TDBFTSMode iValue)
{
    TUpdateScope update(*this);
    WriteFieldDefault(fFTSMode, iValue);
}

// The closure captures everything by value, so a settings change made after this call does not
// reach the client it builds. BuildConnectionString runs here and not in the closure, so a missing
// local file throws from this call, before there is anything to run.
std::function<Ref<TDBAccess>()> TSQLDBConnection::PrepareAccess(const TDBAuthData& iAuthData, bool iPersistentBackend)
{
    // Held over all the reads, so that server type, FTS mode and connection string belong to the
    // same state. BuildConnectionString opens a second scope inside this one on the same thread,
    // so the scope has to allow nesting.
    TReadScope read(*this);
    TDBAccessConfig config = GetAccessConfig();
    TSQLDBBackendSettings settings;
    settings.ServerType = GetSQLServerType();
    settings.AuthData = iAuthData;
    settings.FTSMode = fFTSMode;
    const QString connection = BuildConnectionString();
    return [instance = Instance(), config = std::move(config), settings, connection, iPersistentBackend]() {
        return Ref<TDBAccess>(MakeRef<TBaseSQLDBAccess>(instance, iPersistentBackend, settings, connection, config).get());
    };
}

Ref<ISQLConnection> TSQLDBConnection::OpenSQLConnection()
{
    Ref<TDBAccess> access = GetCurrentAccess();
    // The cast gives null both for no access and for an access of another class, so the two cases
    // end in the same exception. The Ref above keeps the object alive while this plain pointer is
    // used.
    auto* sqlAccess = dynamic_cast<TBaseSQLDBAccess*>(access.get());
    if (!sqlAccess)
        throw Exception(TranslateText("Not connected"));
    return sqlAccess->CreateSQLConnection();
}

void TSQLDBConnection::DoExecuteSQL(const QString& iSQL)
{
    // The temporary connection and statement live until the end of this full expression, so both
    // outlast the execution.
    OpenSQLConnection()->PrepareStatement(iSQL)->ExecuteUpdatePrepared();
}

// ---------------------------------------------------------------------------------------------
// The two kinds

void TLocalSQLDBConnection::DeclareClass(TClassDecl& c)
{
    c.ID("DBLocalSQL")
        .OtherID("DBLite")
        .OtherID("SendalonDBLite")
        .Description("SendalonDB (Local Mode)")
        .Add(PersistentFields<TLocalSQLDBConnection>());
}

void TLocalSQLDBConnection::DeclareFields(TFieldDecl<TLocalSQLDBConnection>& f)
{
    f.String(&TLocalSQLDBConnection::fFilename, "Filename", "").Change(0x10004);
    f.String(&TLocalSQLDBConnection::fSynchronousMode, "Synchronous", "").Change(0x10004);
}

namespace {

// A file name as stored: "$DATAFOLDER" with either separator after it names the instance's data
// folder (a configuration written on another system keeps its own separator).
QString ExpandStoredFilename(IInstanceData* iInstance, QString iName)
{
    static const QString forward = u"$DATAFOLDER/"_s;
    // "$DATAFOLDER/a/b.qvdb" loses its 12-character prefix and goes on as the marker followed by
    // "a/b.qvdb", the form the expansion below works with. The comparison is case-sensitive, and
    // other names pass unchanged.
    if (iName.startsWith(forward))
        iName = DATA_FOLDER_MARKER.toString() + iName.mid(forward.size());
    const QString root = InstanceRootFolder(iInstance);
    return root.isEmpty() ? iName : ExpandDataFolderPathFrom(root, iName);
}

}  // namespace

QString TLocalSQLDBConnection::GetFilename() { return ReadField(fFilename); }

void TLocalSQLDBConnection::SetFilename(const QString& iValue)
{
    TUpdateScope update(*this);
    // The field holds the expanded path, as it does after DoSetConfig, because
    // BuildConnectionString hands it to QFileInfo as it stands.
    WriteField(fFilename, ExpandStoredFilename(Instance(), iValue), 0x10004);
}

Ref<IConfigValues> TLocalSQLDBConnection::DoGetConfig()
{
    Ref<IConfigValues> config = TSQLDBConnection::DoGetConfig();
    const QString root = InstanceRootFolder(Instance());
    // Only the returned configuration gets the relative form; the field keeps the expanded path.
    // Without a root folder there is nothing to relate to, and the path is written as it is.
    config->WriteString(u"Filename"_s, root.isEmpty() ? fFilename : MakeDataFolderRelativeTo(root, fFilename));
    return config;
}

void TLocalSQLDBConnection::DoSetConfig(IConfigValues* iConfig)
{
    TSQLDBConnection::DoSetConfig(iConfig);
    // Must follow the base call, which fills the field from the configuration; done earlier, the
    // expansion would be overwritten by the stored form.
    fFilename = ExpandStoredFilename(Instance(), fFilename);
}

QString TLocalSQLDBConnection::BuildConnectionString()
{
    TReadScope read(*this);
    // An empty name or a folder is no file either and gets the same message.
    if (!QFileInfo(fFilename).isFile())
        throw EMessage(TranslateText("File not found."));
    // Only the part after the last dot counts, in either case: "main.QVDB" passes, "main.qvdb.bak"
    // is refused.
    if (QFileInfo(fFilename).suffix().toLower() != u"qvdb")
        throw EMessage(
            TranslateText("This does not seem to be a Unicode database file. Please perform a Unicode conversion "
                          "from the database connection properties dialog."));
    // The write-ahead log: readers go on while the one writer writes, and the mode stays with
    // the file for every other program that opens it.
    QString result = SQLiteConnectionString(fFilename) + u";JournalMode=WAL"_s;
    if (!fSynchronousMode.isEmpty())
        result += u";Synchronous="_s + SQLConnectionStringValue(fSynchronousMode);
    // Appended last and as it stands, not through SQLConnectionStringValue, so it can carry
    // several pairs such as "A=1;B=2".
    if (!fExtraConnectionOptions.isEmpty())
        result += u';' + fExtraConnectionOptions;
    return result;
}

void TNetworkSQLDBConnection::DeclareClass(TClassDecl& c)
{
    c.ID("DBNetworkSQL")
        .OtherID("DBPro")
        .OtherID("SendalonDBPro")
        .OtherID("SendalonDBProMSSQL")
        .OtherID("SendalonDBProMySQL")
        .Description("SendalonDB (SQL)")
        // A server that is slow to answer a play-log report holds up only this connection's
        // reports, not the other objects of the shared dispatcher.
        .Queue(mqtThread)
        .Add(PersistentFields<TNetworkSQLDBConnection>());
}

void TNetworkSQLDBConnection::DeclareFields(TFieldDecl<TNetworkSQLDBConnection>& f)
{
    using C = TNetworkSQLDBConnection;
    f.Enum(&C::fServerType, "ServerType", "PG");
    f.String(&C::fHost, "Host", "");
    f.String(&C::fPort, "Port", "");
    f.String(&C::fDatabase, "Database", "");
    f.String(&C::fUser, "User", "");
    f.Password(&C::fPassword, "Password", "");
}

TDBSQLServerType TNetworkSQLDBConnection::GetSQLServerType()
{
    TReadScope read(*this);
    return fServerType;
}

QString TNetworkSQLDBConnection::BuildConnectionString()
{
    TReadScope read(*this);
    QString driver;
    switch (fServerType) {
    // Old and current kinds share a driver name; the difference still reaches the access client
    // through the ServerType that PrepareAccess stores.
    case stPG:
    case stOldPG:
        driver = u"PG"_s;
        break;
    case stMySQL:
    case stOldMySQL:
        driver = u"MySQL"_s;
        break;
    case stMSSQL:
        driver = u"MSSQL"_s;
        break;
    // A file database has no server to address, so this kind yields an empty string instead of an
    // exception.
    case stSQLite:
        return {};
    }
    QString result = u"DriverID="_s + driver + u";Server="_s + SQLConnectionStringValue(fHost);
    // A port of blanks counts as none, and the key is left out.
    if (!fPort.trimmed().isEmpty())
        result += u";Port="_s + SQLConnectionStringValue(fPort.trimmed());
    result += u";Database="_s + SQLConnectionStringValue(fDatabase);
    // Without a user neither key is written, even if a password is stored.
    if (!fUser.isEmpty())
        result += u";User="_s + SQLConnectionStringValue(fUser) + u";Password="_s + SQLConnectionStringValue(fPassword);
    if (!fExtraConnectionOptions.isEmpty())
        result += u';' + fExtraConnectionOptions;
    return result;
}

void RegisterDatabaseClasses(IFactory* iFactory)
{
    iFactory->RegisterClass(IID_IDatabase, CreateAdapter(TLocalSQLDBConnection::ClassInfo()).get(), -2);
    iFactory->RegisterClass(IID_IDatabase, CreateAdapter(TNetworkSQLDBConnection::ClassInfo()).get(), -3);
    // NewImportSettings asks the factory for this interface with the same number 0; if the two
    // differ, it no longer finds this registration.
    iFactory->RegisterClass(IID_IDBImportSettings, CreateAdapter(TDBImportSettings::ClassInfo()).get(), 0);
}
