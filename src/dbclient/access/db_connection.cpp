#include "dbclient/access/db_connection.h"

#include "app/factory/factory.h"
#include "app/instance/database_list.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/threads/message_rec.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/strings.h"
#include "db/backend/db_auth.h"
#include "db/types/db_types.h"
#include "dbclient/access/sql_db_access.h"
#include "sql/core/sql_interface.h"

#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;
using namespace DBTypes;

namespace {

void LogLine(IInstanceData* iInstance, TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
        log->Log(iCategory, iText);
}

// The storage folders of one kind: every value "<prefix><digits>" of the section.
void ReadLocations(IConfigValues* iConfig, const QString& iPrefix, IStrings* oList)
{
    oList->Clear();
    const QRegularExpression name(u"^"_s + iPrefix + u"(\\d+)$"_s);
    for (int i = 0; i < iConfig->GetCount(); ++i) {
        const QRegularExpressionMatch m = name.match(iConfig->GetName(i));
        if (m.hasMatch())
            oList->Add(m.captured(1) + u'=' + iConfig->GetValueFromIndex(i));
    }
}

void WriteLocations(IConfigValues* oConfig, const QString& iPrefix, IStrings* iList)
{
    for (int i = 0; i < iList->GetCount(); ++i)
        oConfig->WriteString(iPrefix + iList->GetName(i), iList->GetValueFromIndex(i));
}

Ref<IStrings> CopyOf(IStrings* iList)
{
    Ref<IStrings> copy = MakeRef<TStringsAdapter>();
    copy->Assign(iList);
    return copy;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TSQLDBConnection

void TSQLDBConnection::DeclareClass(TClassDecl& c)
{
    c.TypeDescription("Database")
        .Add<PersistentXMLNodeNameAttribute>(u"Database"_s)
        .Add(PersistentFields<TSQLDBConnection>());
}

void TSQLDBConnection::DeclareFields(TFieldDecl<TSQLDBConnection>& f)
{
    using C = TSQLDBConnection;
    f.String(&C::fDatabaseID, "DatabaseID", "");
    f.String(&C::fDefaultStation, "Station", "1");
    f.String(&C::fInboxFolder, "InboxFolder", "");
    f.String(&C::fAuthUser, "AuthUser", cDBAdminUser);
    f.Password(&C::fAuthPassword, "AuthPassword", cDBAdminDefaultPassword);
    f.Enum(&C::fFTSMode, "FTSMode", "Fast");
    f.String(&C::fExtraConnectionOptions, "ExtraConnectionOptions", "");
}

TSQLDBConnection::TSQLDBConnection(IInstanceData* iInstance)
    : TConfigObject(iInstance),
      fOptionValues(),
      fOverrideLocations(MakeRef<TStringsAdapter>()),
      fBackupLocations(MakeRef<TStringsAdapter>()),
      fCacheLocations(MakeRef<TStringsAdapter>())
{ }

TSQLDBConnection::~TSQLDBConnection() = default;

QString TSQLDBConnection::DoGetCaption()
{
    const QString caption = TConfigObject::DoGetCaption();
    return caption.isEmpty() ? TranslateText("Database") : caption;
}

Ref<IConfigValues> TSQLDBConnection::DoGetConfig()
{
    Ref<IConfigValues> config = TConfigObject::DoGetConfig();
    if (fOptionValues)
        for (int i = 0; i < EnumValueCount<TDBOption>; ++i) {
            const QString key = TEnum<TDBOption>::ToKey(TDBOption(i));
            if (fOptionValues->IndexOfName(key) >= 0)
                config->WriteString(key, fOptionValues->GetValue(key));
        }
    WriteLocations(config.get(), u"StorageLocation"_s, fOverrideLocations.get());
    WriteLocations(config.get(), u"BackupStorageLocation"_s, fBackupLocations.get());
    WriteLocations(config.get(), u"CacheStorageLocation"_s, fCacheLocations.get());
    return config;
}

void TSQLDBConnection::DoSetConfig(IConfigValues* iConfig)
{
    TConfigObject::DoSetConfig(iConfig);
    fOptionValues = iConfig->ReadValues(QString());
    ReadLocations(iConfig, u"StorageLocation"_s, fOverrideLocations.get());
    ReadLocations(iConfig, u"BackupStorageLocation"_s, fBackupLocations.get());
    ReadLocations(iConfig, u"CacheStorageLocation"_s, fCacheLocations.get());
}

void TSQLDBConnection::DoTurnOn()
{
    TConfigObject::DoTurnOn();
    const QString caption = DoGetCaption();
    LogLine(Instance(), lcInfo, FormatPercentS(TranslateText("Connecting to %s"), {caption}));
    try {
        TDBAccessConfig config;
        config.DatabaseCaption = caption;
        config.DefaultStation = fDefaultStation;
        config.InboxFolder = fInboxFolder;
        config.OverrideLocations = CopyOf(fOverrideLocations.get());
        config.BackupLocations = CopyOf(fBackupLocations.get());
        config.CacheLocations = CopyOf(fCacheLocations.get());
        config.Options = DBOptionsFromValues(fOptionValues.get());
        TSQLDBBackendSettings settings;
        settings.ServerType = GetSQLServerType();
        settings.AuthData = TDBAuthData::NewCredentials(fAuthUser, fAuthPassword);
        settings.FTSMode = fFTSMode;
        Ref<TDBAccess> access(
            MakeRef<TBaseSQLDBAccess>(Instance(), false, settings, BuildConnectionString(), config).get());
        if (access->GetDatabaseID() != fDatabaseID)
            throw Exception(FormatPercentS(TranslateText("Database ID does not match. Expected: %s. Found: %s"),
                                           {fDatabaseID, access->GetDatabaseID()}));
        fCurrentAccess = access;
        LogLine(Instance(), lcInfo, FormatPercentS(TranslateText("Connected to %s"), {caption}));
    } catch (const std::exception&) {
        LogLine(Instance(), lcError,
                FormatPercentS(TranslateText("Error connecting to %s: %s"), {caption, CurrentExceptionText()}));
        throw;
    }
}

void TSQLDBConnection::DoTurnOff()
{
    fCurrentAccess.reset();
    TConfigObject::DoTurnOff();
}

Ref<TDBAccess> TSQLDBConnection::GetCurrentAccess()
{
    TReadScope read(*this);
    if (!fCurrentAccess)
        throw Exception(TranslateText("Not connected"));
    return fCurrentAccess;
}

Ref<IPlaylistItem> TSQLDBConnection::LookupByInternalID(const QString& iID)
{
    return GetCurrentAccess()->LookupByInternalID(iID);
}
Ref<IPlaylistItem> TSQLDBConnection::LookupByExternalID(const QString& iID)
{
    return GetCurrentAccess()->LookupByExternalID(iID);
}
Ref<IPlaylistItem> TSQLDBConnection::LookupByID(const QString& iID) { return GetCurrentAccess()->LookupByID(iID); }

QString TSQLDBConnection::GetDatabaseUniqueID()
{
    TReadScope read(*this);
    return u"SendalonDB:"_s + fDatabaseID;
}

QString TSQLDBConnection::GetConfigValue(const QString& iName, const QString& iDefault)
{
    return GetCurrentAccess()->GetConfigValue(iName, iDefault);
}

QString TSQLDBConnection::AddPlaylistItem(IPlaylistItem* iItem, const QString& iFolder)
{
    return GetCurrentAccess()->AddPlaylistItem(iItem, iFolder);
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
    f.String(&TLocalSQLDBConnection::fFilename, "Filename", "");
    f.String(&TLocalSQLDBConnection::fSynchronousMode, "Synchronous", "");
}

QString TLocalSQLDBConnection::BuildConnectionString()
{
    TReadScope read(*this);
    if (!QFileInfo(fFilename).isFile())
        throw EMessage(TranslateText("File not found."));
    if (QFileInfo(fFilename).suffix().toLower() != u"qvdb")
        throw EMessage(
            TranslateText("This does not seem to be a Unicode database file. Please perform a Unicode conversion "
                          "from the database connection properties dialog."));
    QString result = SQLiteConnectionString(fFilename);
    if (!fSynchronousMode.isEmpty())
        result += u";Synchronous="_s + SQLConnectionStringValue(fSynchronousMode);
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
    case stSQLite:
        return {};
    }
    QString result = u"DriverID="_s + driver + u";Server="_s + SQLConnectionStringValue(fHost);
    if (!fPort.trimmed().isEmpty())
        result += u";Port="_s + SQLConnectionStringValue(fPort.trimmed());
    result += u";Database="_s + SQLConnectionStringValue(fDatabase);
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
}
