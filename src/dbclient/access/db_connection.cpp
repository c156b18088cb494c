#include "dbclient/access/db_connection.h"
#include "dbclient/access/db_import_settings.h"

#include "app/factory/factory.h"
#include "app/instance/database_list.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/system/debug_output.h"
#include "classes/threads/message_rec.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/strings.h"
#include "db/backend/db_auth.h"
#include "db/types/db_types.h"
#include "dbclient/access/sql_db_access.h"
#include "playlist/search/standard_attributes.h"
#include "playlist/tools/automix_rules.h"
#include "sql/core/sql_interface.h"

#include <QtCore/QFileInfo>

#include <algorithm>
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

// The object's lock as the connect thread takes it: given up when the thread is told to end,
// so a destruction that holds the lock (a list deleting its item shares the item's lock) never
// waits for a thread that waits for it. Elsewhere it waits as long as it takes.
class TConnectLock {
public:
    explicit TConnectLock(TUpdateObject& iObject) : fObject(iObject)
    {
        while (!(fHeld = fObject.BeginUpdateWithTimeout(50)))
            if (TSimpleThread::CurrentTerminated())
                return;
    }
    ~TConnectLock()
    {
        if (fHeld)
            fObject.EndUpdate();
    }
    TConnectLock(const TConnectLock&) = delete;
    TConnectLock& operator=(const TConnectLock&) = delete;
    bool Held() const { return fHeld; }

private:
    TUpdateObject& fObject;
    bool fHeld = false;
};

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

void TSQLDBConnection::Log(TLogCategory iCategory, const char* iFormat, const QStringList& iArguments)
{
    LogLine(Instance(), iCategory, FormatPercentS(TranslateText(iFormat), iArguments));
}

TSQLDBConnection::TOpener TSQLDBConnection::PrepareOpen()
{
    try {
        return MakeOpener();
    } catch (const std::exception&) {
        // Settings that cannot make a connection fail the attempt like a connection that fails.
        return [failure = std::current_exception()]() -> Ref<TDBAccess> { std::rethrow_exception(failure); };
    }
}

TSQLDBConnection::TOpener TSQLDBConnection::MakeOpener()
{
    TReadScope read(*this);
    TDBAccessConfig config;
    config.DatabaseCaption = DoGetCaption();
    config.DefaultStation = fDefaultStation;
    config.InboxFolder = fInboxFolder;
    config.OverrideLocations = CopyOf(fOverrideLocations.get());
    config.BackupLocations = CopyOf(fBackupLocations.get());
    config.CacheLocations = CopyOf(fCacheLocations.get());
    config.Options = DBOptionsFromValues(fOptionValues.get());
    TSQLDBBackendSettings settings;
    settings.ServerType = GetSQLServerType();
    settings.AuthData = fSessionLogin ? *fSessionLogin : TDBAuthData::NewCredentials(fAuthUser, fAuthPassword);
    settings.FTSMode = fFTSMode;
    const QString connection = BuildConnectionString();
    return [instance = Instance(), config = std::move(config), settings, connection, expected = fDatabaseID]() {
        Ref<TDBAccess> access(MakeRef<TBaseSQLDBAccess>(instance, false, settings, connection, config).get());
        // Another library than the configured one is never used, not even for a lookup.
        if (access->GetDatabaseID() != expected)
            throw Exception(FormatPercentS(TranslateText("Database ID does not match. Expected: %s. Found: %s"),
                                           {expected, access->GetDatabaseID()}));
        return access;
    };
}

void TSQLDBConnection::SetState(TDatabaseState iState)
{
    TUpdateScope update(*this);
    const TDatabaseState old = fState;
    WriteField(fState, iState, 0x20000);
    if (old != dsConnected && iState == dsConnected)
        NotifyObservers(MSG_DATABASE_CONNECTED, TVariantArray {}, nullptr);
    else if (old == dsConnected && iState != dsConnected)
        NotifyObservers(MSG_DATABASE_DISCONNECTED, TVariantArray {}, nullptr);
}

bool TSQLDBConnection::TryConnect(std::uint64_t iAttempt, const TOpener& iOpener)
{
    Ref<TDBAccess> access;
    QString error;
    try {
        access = iOpener();
    } catch (const std::exception&) {
        error = CurrentExceptionText();
    }
    TConnectLock lock(*this);
    // Switched off or on meanwhile: this attempt no longer counts, and says nothing.
    if (!lock.Held() || fAttempt != iAttempt || fState != dsConnecting || IsDeleting())
        return false;
    if (!access) {
        Log(lcError, "Error connecting to %s: %s", {DoGetCaption(), error});
        return false;
    }
    fCurrentAccess = access;
    fStandardAttributes = access->GetStandardAttributes();
    SetState(dsConnected);
    Log(lcInfo, "Connected to %s", {DoGetCaption()});
    return true;
}

void TSQLDBConnection::ConnectCycle()
{
    std::uint64_t attempt;
    TDatabaseState state;
    Ref<TDBAccess> access;
    TOpener opener;
    {
        TConnectLock lock(*this);
        if (!lock.Held())
            return;
        attempt = fAttempt;
        state = fState;
        access = fCurrentAccess;
        if (state == dsConnecting)
            opener = PrepareOpen();
    }
    if (state == dsConnected) {
        QString error;
        try {
            if (!IsConnectionAlive(access.get()))
                error = TranslateText("connection lost");
        } catch (const std::exception&) {
            error = CurrentExceptionText();
        }
        if (error.isEmpty())
            return;
        {
            TConnectLock lock(*this);
            if (!lock.Held() || fAttempt != attempt || fState != dsConnected)
                return;
            fCurrentAccess.reset();
            SetState(dsConnecting);
            Log(lcError, "Lost connection to %s: %s", {DoGetCaption(), error});
            opener = PrepareOpen();
        }
        state = dsConnecting;
    }
    if (state == dsConnecting)
        TryConnect(attempt, opener);
}

bool TSQLDBConnection::IsConnectionAlive(TDBAccess*) { return true; }

void TSQLDBConnection::DoTurnOn()
{
    TConfigObject::DoTurnOn();
    if (fState != dsDisconnected)
        return;
    Log(lcInfo, "Connecting to %s", {DoGetCaption()});
    const std::uint64_t attempt = ++fAttempt;
    SetState(dsConnecting);
    if (!fConnectThread)
        fConnectThread = std::make_unique<TSimpleThread>(
            false,
            [this] {
                // The first attempt was made by the switch; the thread waits before its own.
                while (!TSimpleThread::CurrentTerminated()) {
                    TSimpleThread::WaitForCurrentEvent(fRetryInterval.load());
                    if (TSimpleThread::CurrentTerminated())
                        break;
                    try {
                        ConnectCycle();
                    } catch (...) {
                        DebugOutput(u"ConnectThread: "_s + CurrentExceptionText());
                    }
                }
            },
            u"ConnectThread %1"_s.arg(GetDatabaseUniqueID()));
    // The first attempt on the switching thread, so a configuration that is loaded and switched
    // on has its library when the switch returns.
    TryConnect(attempt, PrepareOpen());
}

void TSQLDBConnection::DoTurnOff()
{
    ++fAttempt;
    fCurrentAccess.reset();
    fSessionLogin.reset();
    if (fState != dsDisconnected)
        SetState(dsDisconnected);
    TConfigObject::DoTurnOff();
}

void TSQLDBConnection::BeforeDestruction()
{
    // The thread reads this object: it ends before anything of the object goes. It is stopped
    // outside the object's lock, which a cycle in progress may be waiting for.
    fConnectThread.reset();
    TConfigObject::BeforeDestruction();
}

void TSQLDBConnection::ConnectSync(TDBAuthenticationMethod iMethod, const QString& iUser, const QString& iPassword)
{
    std::uint64_t attempt;
    TOpener opener;
    std::optional<TDBAuthData> previousLogin;
    {
        TUpdateScope update(*this);
        previousLogin = fSessionLogin;
        // Overtakes whatever the connect thread has begun: its result is thrown away.
        attempt = ++fAttempt;
        if (iMethod == amToken && !iPassword.isEmpty())
            fSessionLogin = TDBAuthData::NewToken(iPassword);
        else if (iMethod == amCredentials && !iUser.isEmpty())
            fSessionLogin = TDBAuthData::NewCredentials(iUser, iPassword);
        opener = PrepareOpen();
    }
    // Outside the lock: the database list shares it, and a server that does not answer must not
    // hold up the lookups of every other database.
    Ref<TDBAccess> access;
    std::exception_ptr failure;
    QString error;
    try {
        access = opener();
    } catch (...) {
        failure = std::current_exception();
        error = CurrentExceptionText();
    }
    TUpdateScope update(*this);
    if (fAttempt != attempt)
        // Switched off or connected anew meanwhile: this connect no longer counts.
        throw Exception(TranslateText("Not connected"));
    if (!failure) {
        fErrorMessage.clear();
        fCurrentAccess = access;
        fStandardAttributes = access->GetStandardAttributes();
        SetState(dsConnected);
        return;
    }
    fErrorMessage = error;
    fCurrentAccess.reset();
    // A login that failed is not the one the connect thread goes on trying.
    fSessionLogin = previousLogin;
    if (GetActive() && fConnectThread) {
        SetState(dsConnecting);
    } else {
        SetState(dsDisconnected);
    }
    std::rethrow_exception(failure);
}

QString TSQLDBConnection::GetErrorMessage()
{
    TReadScope read(*this);
    return fErrorMessage;
}

TDatabaseState TSQLDBConnection::GetState()
{
    TReadScope read(*this);
    return fState;
}

void TSQLDBConnection::SetRetryInterval(std::uint32_t iMilliseconds)
{
    fRetryInterval.store(std::max<std::uint32_t>(iMilliseconds, 1));
    // A wait in progress ends now, so the new interval counts from here.
    TReadScope read(*this);
    if (fConnectThread)
        fConnectThread->SignalEvent();
}

Ref<TDBAccess> TSQLDBConnection::GetCurrentAccess()
{
    TReadScope read(*this);
    if (!fCurrentAccess)
        throw Exception(TranslateText("Not connected"));
    return fCurrentAccess;
}

Ref<ISQLConnection> TSQLDBConnection::OpenSQLConnection()
{
    Ref<TDBAccess> access = GetCurrentAccess();
    auto* sqlAccess = dynamic_cast<TBaseSQLDBAccess*>(access.get());
    if (!sqlAccess)
        throw Exception(TranslateText("Not connected"));
    return sqlAccess->CreateSQLConnection();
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

Ref<IStandardAttributes> TSQLDBConnection::GetStandardAttributes()
{
    TReadScope read(*this);
    return fStandardAttributes ? QueryRef<IStandardAttributes>(fStandardAttributes->CloneList()) : Ref<IStandardAttributes>();
}

Ref<IAutoMixRuleList> TSQLDBConnection::GetAutoMixRules()
{
    Ref<TDBAccess> access;
    QString station;
    {
        TReadScope read(*this);
        access = fCurrentAccess;
        station = fDefaultStation;
    }
    if (!access)
        return Ref<IAutoMixRuleList>(Create<TAutoMixRuleList>(Instance(), true).get());
    return access->GetAutoMixRules(station);
}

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
    iFactory->RegisterClass(IID_IDBImportSettings, CreateAdapter(TDBImportSettings::ClassInfo()).get(), 0);
}
