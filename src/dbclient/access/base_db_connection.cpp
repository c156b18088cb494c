/*
 * Holds the settings for reaching a music library, opens access clients from them and answers
 * library requests through the access of the open connection. Settings are read and changed inside
 * read and update scopes, while opening an access and sending requests happen after the scope has
 * ended. A connect goes from PrepareConnect, which captures the settings, to a job that opens and
 * checks the access, and then to an installer that stores it in fCurrentAccess. Searches, lookups
 * and item writes fetch it through GetCurrentAccess, which raises when there is none;
 * sub-playlists and AutoMix rules fall back to the base class instead.
 */
#include "dbclient/access/base_db_connection.h"

#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/model/instance_data.h"
#include "classes/xml/strings.h"
#include "db/backend/db_auth.h"
#include "db/types/playlist_version_info.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_tools.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlist/search/item_search.h"
#include "playlist/search/standard_attributes.h"
#include "playlist/tools/automix_rules.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;
using namespace DBTypes;

namespace {

// The storage folders of one kind: every value "<prefix><digits>" of the section.
void ReadLocations(IConfigValues* iConfig, const QString& iPrefix, IStrings* oList)
{
    // Emptied first, so a folder that is gone from the new configuration does not survive from the
    // old one.
    oList->Clear();
    // Anchored at both ends: without "^" the pattern for "StorageLocation" would also take
    // "BackupStorageLocation3". The prefix goes in unescaped and so has to be plain letters.
    const QRegularExpression name(u"^"_s + iPrefix + u"(\\d+)$"_s);
    for (int i = 0; i < iConfig->GetCount(); ++i) {
        const QRegularExpressionMatch m = name.match(iConfig->GetName(i));
        // The digits become the name of the list line: "StorageLocation3" with the value "/music"
        // is kept as "3=/music".
        if (m.hasMatch())
            oList->Add(m.captured(1) + u'=' + iConfig->GetValueFromIndex(i));
    }
}

// The reverse of ReadLocations: the line "3=/music" goes out again as "StorageLocation3" with the
// value "/music". Both must be given the same prefix for a list, or the folders are lost on the
// next read.
void WriteLocations(IConfigValues* oConfig, const QString& iPrefix, IStrings* iList)
{
    for (int i = 0; i < iList->GetCount(); ++i)
        oConfig->WriteString(iPrefix + iList->GetName(i), iList->GetValueFromIndex(i));
}

// The setters and DoSetConfig refill the member lists in place, so a list handed out directly
// would change under its holder, and the holder could alter the settings without the lock or a
// change mark. Callers hold a read scope while copying.
Ref<IStrings> CopyOf(IStrings* iList)
{
    Ref<IStrings> copy = MakeRef<TStringsAdapter>();
    copy->Assign(iList);
    return copy;
}

}  // namespace

// Reports to the play log run on the instance's default dispatcher unless a kind asks for a
// thread of its own.
void TBaseDBConnection::DeclareClass(TClassDecl& c) { c.Queue(mqtDefault).Add(PersistentFields<TBaseDBConnection>()); }

// The Change(1) on the station and the two cache settings matches the 1 their setters pass to
// WriteField; the other fields have neither and go through WriteFieldDefault. Keep declaration and
// setter in step when a field moves from one group to the other.
void TBaseDBConnection::DeclareFields(TFieldDecl<TBaseDBConnection>& f)
{
    using C = TBaseDBConnection;
    f.String(&C::fDatabaseID, "DatabaseID", "");
    f.String(&C::fDefaultStation, "Station", "1").Change(1);
    f.String(&C::fInboxFolder, "InboxFolder", "");
    f.String(&C::fAuthMethod, "AuthMethod", "Credentials");
    // The built-in administrator of the library's own user store, as the store gives it.
    f.String(&C::fAuthUser, "AuthUser", cDBAdminUser);
    f.Password(&C::fAuthPassword, "AuthPassword", cDBAdminDefaultPassword);
    f.Password(&C::fAuthToken, "AuthToken", "");
    f.Integer(&C::fPlaylistCacheHours, "PlaylistCacheHours", 24).Change(1);
    f.Integer(&C::fPlaylistCacheInterval, "PlaylistCacheInterval", 5).Change(1);
}

// The three location lists exist from here on and are only refilled, so they are used without a
// null check. fOptionValues has no such start: it is null until a configuration is read or options
// are set.
TBaseDBConnection::TBaseDBConnection(IInstanceData* iInstance)
    : TBaseDatabase(iInstance),
      fOverrideLocations(MakeRef<TStringsAdapter>()),
      fBackupLocations(MakeRef<TStringsAdapter>()),
      fCacheLocations(MakeRef<TStringsAdapter>())
{
    // Only the prefix, as fDatabaseID is still empty during construction; DoGetUniqueID builds the
    // full ID with the same prefix.
    PublishUniqueID(u"SendalonDB:"_s);
}

// Defined here because the header only forward-declares TSimpleThread, and destroying the
// unique_ptr to it needs the complete type.
TBaseDBConnection::~TBaseDBConnection() = default;

// The thread is started here and not in the constructor, where the derived part, and with it
// PrepareAccess, would not exist yet.
void TBaseDBConnection::AfterConstruction()
{
    TBaseDatabase::AfterConstruction();
    ObserveLogger(true);
    StartPlaylistCache();
}

void TBaseDBConnection::BeforeDestruction()
{
    ObserveLogger(false);
    // The cache thread reads this object: it ends before anything of the object goes.
    StopPlaylistCache();
    TBaseDatabase::BeforeDestruction();
}

QString TBaseDBConnection::GetDefaultCaption() { return TranslateText("Database"); }

// SavePlaylistItem compares an item's database with this ID to choose between adding and updating.
// With a changed format, items already in the library would be taken for foreign ones and added
// again.
QString TBaseDBConnection::DoGetUniqueID() { return u"SendalonDB:"_s + fDatabaseID; }

QString TBaseDBConnection::GetDatabaseUniqueID() { return GetUniqueID(); }

Ref<IConfigValues> TBaseDBConnection::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseDatabase::DoGetConfig();
    // Only options that have a line in fOptionValues are written, so one that was never configured
    // stays out of the configuration and does not get frozen at its present default.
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

void TBaseDBConnection::DoSetConfig(IConfigValues* iConfig)
{
    TBaseDatabase::DoSetConfig(iConfig);
    // The options are kept as text lines; GetOptions and GetAccessConfig turn them into a set on
    // each call, and DoGetConfig writes the known ones back.
    fOptionValues = iConfig->ReadValues(QString());
    ReadLocations(iConfig, u"StorageLocation"_s, fOverrideLocations.get());
    ReadLocations(iConfig, u"BackupStorageLocation"_s, fBackupLocations.get());
    ReadLocations(iConfig, u"CacheStorageLocation"_s, fCacheLocations.get());
}

// ---- settings

QString TBaseDBConnection::GetDatabaseID() { return ReadField(fDatabaseID); }
void TBaseDBConnection::SetDatabaseID(const QString& iValue) { TUpdateScope u(*this); WriteFieldDefault(fDatabaseID, iValue); }
QString TBaseDBConnection::GetDefaultStation() { return ReadField(fDefaultStation); }
void TBaseDBConnection::SetDefaultStation(const QString& iValue) { TUpdateScope u(*this); WriteField(fDefaultStation, iValue, 1); }
QString TBaseDBConnection::GetInboxFolder() { return ReadField(fInboxFolder); }
void TBaseDBConnection::SetInboxFolder(const QString& iValue) { TUpdateScope u(*this); WriteFieldDefault(fInboxFolder, iValue); }
QString TBaseDBConnection::GetAuthUser() { return ReadField(fAuthUser); }
void TBaseDBConnection::SetAuthUser(const QString& iValue) { TUpdateScope u(*this); WriteFieldDefault(fAuthUser, iValue); }
QString TBaseDBConnection::GetAuthPassword() { return ReadField(fAuthPassword); }
void TBaseDBConnection::SetAuthPassword(const QString& iValue) { TUpdateScope u(*this); WriteFieldDefault(fAuthPassword, iValue); }
QString TBaseDBConnection::GetAuthToken() { return ReadField(fAuthToken); }
void TBaseDBConnection::SetAuthToken(const QString& iValue) { TUpdateScope u(*this); WriteFieldDefault(fAuthToken, iValue); }
int TBaseDBConnection::GetPlaylistCacheHours() { return ReadField(fPlaylistCacheHours); }
void TBaseDBConnection::SetPlaylistCacheHours(int iValue) { TUpdateScope u(*this); WriteField(fPlaylistCacheHours, std::int32_t(iValue), 1); }
int TBaseDBConnection::GetPlaylistCacheInterval() { return ReadField(fPlaylistCacheInterval); }
void TBaseDBConnection::SetPlaylistCacheInterval(int iValue) { TUpdateScope u(*this); WriteField(fPlaylistCacheInterval, std::int32_t(iValue), 1); }

TDBAuthenticationMethod TBaseDBConnection::GetAuthMethod()
{
    // Anything but "Token" in any case counts as credentials: "TOKEN" gives amToken, while an
    // empty or misspelled value gives amCredentials.
    return ReadField(fAuthMethod).compare(u"Token", Qt::CaseInsensitive) == 0 ? amToken : amCredentials;
}

void TBaseDBConnection::SetAuthMethod(TDBAuthenticationMethod iValue)
{
    TUpdateScope u(*this);
    WriteFieldDefault(fAuthMethod, iValue == amToken ? u"Token"_s : u"Credentials"_s);
}

TDBOptions TBaseDBConnection::GetOptions()
{
    TReadScope read(*this);
    return DBOptionsFromValues(fOptionValues.get());
}

// Setting the options already in force marks no change. GetOptions opens a read scope inside the
// update scope here, so the lock has to let its own holder in again.
void TBaseDBConnection::SetOptions(const TDBOptions& iValue)
{
    TUpdateScope update(*this);
    if (GetOptions() == iValue)
        return;
    Ref<IConfigValues> values = MakeRef<TConfigStringList>();
    // Writes a line for every option, on or off, so that from now on DoGetConfig puts out all of
    // them, including those that had no line before. The loop relies on the enum values running
    // from 0 without gaps.
    for (int i = 0; i < EnumValueCount<TDBOption>; ++i)
        values->WriteOnOff(TEnum<TDBOption>::ToKey(TDBOption(i)), iValue.Contains(TDBOption(i)));
    fOptionValues = values;
    // The reference is replaced without WriteField, so the change has to be marked by hand.
    fChanged |= 0x40000;
}

Ref<IStrings> TBaseDBConnection::GetOverrideLocations() { TReadScope r(*this); return CopyOf(fOverrideLocations.get()); }
Ref<IStrings> TBaseDBConnection::GetBackupLocations() { TReadScope r(*this); return CopyOf(fBackupLocations.get()); }
Ref<IStrings> TBaseDBConnection::GetCacheLocations() { TReadScope r(*this); return CopyOf(fCacheLocations.get()); }

// The content is replaced in the existing list, which no field write notices, hence the explicit
// change mark. There is no comparison as in SetOptions: assigning the same folders counts as a
// change too. The other two location setters work the same way.
void TBaseDBConnection::SetOverrideLocations(IStrings* iValue)
{
    TUpdateScope update(*this);
    fOverrideLocations->Assign(iValue);
    fChanged |= fDefaultChangedDetails;
}
void TBaseDBConnection::SetBackupLocations(IStrings* iValue)
{
    TUpdateScope update(*this);
    fBackupLocations->Assign(iValue);
    fChanged |= fDefaultChangedDetails;
}
void TBaseDBConnection::SetCacheLocations(IStrings* iValue)
{
    TUpdateScope update(*this);
    fCacheLocations->Assign(iValue);
    fChanged |= fDefaultChangedDetails;
}

TDBAuthData TBaseDBConnection::GetDefaultAuthData()
{
    // One scope around method, user and password: read separately, an old user name could be
    // paired with a new password.
    TReadScope read(*this);
    if (GetAuthMethod() == amToken)
        return TDBAuthData::NewToken(fAuthToken);
    return TDBAuthData::NewCredentials(fAuthUser, fAuthPassword);
}

TDBAccessConfig TBaseDBConnection::GetAccessConfig()
{
    // All values come from one moment, as no setter can get in between. The result shares no list
    // with this object, so it can be used after the scope ends.
    TReadScope read(*this);
    TDBAccessConfig config;
    config.DatabaseCaption = DoGetCaption();
    config.DefaultStation = fDefaultStation;
    config.InboxFolder = fInboxFolder;
    config.OverrideLocations = CopyOf(fOverrideLocations.get());
    config.BackupLocations = CopyOf(fBackupLocations.get());
    config.CacheLocations = CopyOf(fCacheLocations.get());
    config.Options = DBOptionsFromValues(fOptionValues.get());
    return config;
}

// ---- accesses and the connection

Ref<TDBAccess> TBaseDBConnection::CreateAccessWithAuthentication(const TDBAuthData& iAuthData, bool iPersistentBackend)
{
    // PrepareAccess captures the settings under the lock; the opening, which may take long, runs
    // after the scope so that it does not hold up other users of this object.
    std::function<Ref<TDBAccess>()> open;
    {
        TReadScope read(*this);
        open = PrepareAccess(iAuthData, iPersistentBackend);
    }
    return open();
}

Ref<TDBAccess> TBaseDBConnection::CreateAccess(bool iPersistentBackend)
{
    return CreateAccessWithAuthentication(GetDefaultAuthData(), iPersistentBackend);
}

// iPersistentBackend counts only when a new access is made; an existing one is returned as it is.
Ref<TDBAccess> TBaseDBConnection::CreateOrReuseAccess(bool iPersistentBackend)
{
    {
        TReadScope read(*this);
        if (fCurrentAccess)
            return fCurrentAccess;
    }
    return CreateAccess(iPersistentBackend);
}

namespace {

// The stored hours of one sub-playlist of one station through an access of the reader's own.
class THourPlaylistReader final : public TInterfacedObject, public virtual IHourPlaylistReader {
public:
    // fStation is read from the member fAccess, since iAccess has been moved from by then. That
    // works because fAccess is declared before fStation; swapping the two fields would read a null
    // reference. The station stays fixed for the reader's life.
    THourPlaylistReader(Ref<TDBAccess> iAccess, int iSubPlaylist)
        : fAccess(std::move(iAccess)), fStation(fAccess->GetDefaultStation()), fSubPlaylist(iSubPlaylist) {}
    Ref<IPlaylistVersionInfo> GetHourVersionInfo(const QDateTime& iSlot) override
    {
        return fAccess->GetPlaylistVersionInfo(fStation, iSlot, fSubPlaylist);
    }
    Ref<IPlaylist> GetHourPlaylist(const QDateTime& iSlot, Ref<IPlaylistVersionInfo>& oVersionInfo) override
    {
        return fAccess->GetPlaylist(iSlot, fStation, fSubPlaylist, oVersionInfo);
    }

private:
    Ref<TDBAccess> fAccess;
    QString fStation;
    int fSubPlaylist;
};

}  // namespace

Ref<IHourPlaylistReader> TBaseDBConnection::OpenHourPlaylistReader(int iSubPlaylist)
{
    // The reader's own access, independent of fCurrentAccess: it can be opened while not connected
    // and outlives a disconnect.
    return MakeRef<THourPlaylistReader>(CreateAccess(true), iSubPlaylist);
}

// The caller gets a counted reference, so the access stays alive through its request even if
// another thread disconnects meanwhile.
Ref<TDBAccess> TBaseDBConnection::GetCurrentAccess()
{
    TReadScope read(*this);
    if (!fCurrentAccess)
        throw Exception(TranslateText("Not connected"));
    return fCurrentAccess;
}

// Reads the settings now and returns the work for later. The login of ConnectSync goes before the
// stored one. The expected database ID is copied into the job, so a setter running meanwhile
// cannot disturb the check.
TBaseDatabase::TConnectJob TBaseDBConnection::PrepareConnect()
{
    std::function<Ref<TDBAccess>()> open
        = PrepareAccess(fSessionLogin ? *fSessionLogin : GetDefaultAuthData(), false);
    return [this, open = std::move(open), expected = fDatabaseID]() -> TInstaller {
        Ref<TDBAccess> access = open();
        // Another library than the configured one is never used, not even for a lookup.
        if (access->GetDatabaseID() != expected)
            throw Exception(FormatPercentS(TranslateText("Database ID does not match. Expected: %s. Found: %s"),
                                           {expected, access->GetDatabaseID()}));
        // Fetched in the job, as this is a request to the library; the installer is left with two
        // assignments. If the request fails, nothing is installed.
        Ref<IStandardAttributes> attributes = access->GetStandardAttributes();
        return [this, access, attributes] {
            fCurrentAccess = access;
            fStandardAttributes = attributes;
        };
    };
}

// The standard attributes stay, so those of the last connect can still be read. Whoever holds a
// reference to the access can finish with it.
void TBaseDBConnection::DoDisconnect() { fCurrentAccess.reset(); }

void TBaseDBConnection::DoTurnOff()
{
    // Switched on again, the object starts with the stored login.
    fSessionLogin.reset();
    TBaseDatabase::DoTurnOff();
}

// The reference is copied under the lock and checked outside it, because an override of
// IsAccessAlive may have to ask the server. Without an access the answer is false.
bool TBaseDBConnection::IsConnectionAlive()
{
    Ref<TDBAccess> access;
    {
        TReadScope read(*this);
        access = fCurrentAccess;
    }
    return access && IsAccessAlive(access.get());
}

bool TBaseDBConnection::IsAccessAlive(TDBAccess*) { return true; }

void TBaseDBConnection::ConnectSync(TDBAuthenticationMethod iMethod, const QString& iUser, const QString& iPassword)
{
    std::uint64_t attempt;
    TConnectJob job;
    std::optional<TDBAuthData> previousLogin;
    bool active;
    {
        TUpdateScope update(*this);
        // Saved before the login is replaced, for the failure callback below to put back.
        previousLogin = fSessionLogin;
        // Overtakes whatever the connect thread has begun: its result is thrown away.
        attempt = ++fAttempt;
        if (iMethod == amToken && !iPassword.isEmpty())
            fSessionLogin = TDBAuthData::NewToken(iPassword);
        else if (iMethod == amCredentials && !iUser.isEmpty())
            fSessionLogin = TDBAuthData::NewCredentials(iUser, iPassword);
        // Has to follow the assignment of fSessionLogin, which PrepareConnect reads while building
        // the job.
        job = SafePrepareConnect();
        active = fActive && fEnabled;
    }
    // A login that failed is not the one the connect thread goes on trying; a switched-on object
    // goes on trying with the stored one.
    ConnectOnCaller(attempt, job, active ? dsConnecting : dsDisconnected,
                    [this, previousLogin] { fSessionLogin = previousLogin; });
}

// ---- library operations

Ref<IPlaylist> TBaseDBConnection::SearchItems(const QString& iTerm)
{
    Ref<IItemSearchQuery> query = FactoryOf(Instance())->CreateItemSearchQuery(iTerm);
    return SearchItemsEx(query.get());
}

// One access serves the whole search, both for the request and for turning the reply into items,
// even if the connection is replaced in between.
Ref<IPlaylist> TBaseDBConnection::SearchItemsEx(IItemSearchQuery* iQuery)
{
    Ref<TDBAccess> access = GetCurrentAccess();
    Ref<IPlaylist> result = FactoryOf(Instance())->CreatePlaylist();
    Ref<IStrings> parameters = ItemSearchQueryToParams(iQuery);
    parameters->SetValue(u"icons"_s, u"true"_s);
    Ref<IPersistentStorage> reply
        = access->ProcessRequestForStation(u"GET"_s, u"/search"_s, access->GetDefaultStation(), parameters.get());
    Ref<IPersistentArray> found = reply->AsArray();
    result->BeginUpdate();
    try {
        for (int i = 0; i < found->GetCount(); ++i)
            result->Add(access->DeserializePlaylistItem(found->GetItem(i)->AsObject().get()).get());
    } catch (...) {
        // BeginUpdate needs its EndUpdate also when an item cannot be read; the error then goes on
        // to the caller and the partial list is dropped.
        result->EndUpdate();
        throw;
    }
    result->EndUpdate();
    return result;
}

Ref<IPlaylistItem> TBaseDBConnection::CreatePlaylistItem(const QString& iID)
{
    return GetCurrentAccess()->CreatePlaylistItem(iID, false);
}

void TBaseDBConnection::SavePlaylistItem(IPlaylistItem* iItem)
{
    // Through the access of the checked library: an item is never written into another one.
    Ref<TDBAccess> access = GetCurrentAccess();
    if (iItem->GetDatabase() != GetUniqueID())
        access->AddPlaylistItem(iItem, {});
    else
        access->UpdatePlaylistItem(iItem);
}

Ref<IPlaylist> TBaseDBConnection::GetPlaylist(const QDateTime& iSlot, int iSubPlaylist)
{
    Ref<TDBAccess> access = GetCurrentAccess();
    // Filled by the access and dropped here; callers who need the version use
    // OpenHourPlaylistReader.
    Ref<IPlaylistVersionInfo> version;
    return access->GetPlaylist(iSlot, access->GetDefaultStation(), iSubPlaylist, version);
}

// The same whether connected or not; the operations themselves raise when there is no connection.
TDatabaseCapabilities TBaseDBConnection::GetCapabilities() { return dcUpdateItem | dcReverseLookup; }

Ref<IPlaylistItem> TBaseDBConnection::ReverseLookup(const QString& iFilename)
{
    return GetCurrentAccess()->ReverseLookup(iFilename);
}

// Does not raise without a connection, unlike the lookups. The lock is released before the library
// is asked.
Ref<IStrings> TBaseDBConnection::GetSubPlaylists()
{
    Ref<TDBAccess> access;
    {
        TReadScope read(*this);
        access = fCurrentAccess;
    }
    if (!access) {
        Ref<IStrings> result = TBaseDatabase::GetSubPlaylists();
        for (int i = 1; i <= 64; ++i)
            result->AddObject(TranslateText("Category %d").replace(u"%d"_s, QString::number(i)), 3600);
        return result;
    }
    Ref<IStrings> result = MakeRef<TStringsAdapter>();
    // Fractions are cut off and negative lengths become 0: 3599.9 gives 3599 and -5 gives 0. The
    // clamp is needed because converting a negative double to an unsigned type is undefined.
    for (const TDBSubPlaylistInfo& info : access->GetSubPlaylists())
        result->AddObject(info.Name, std::uint32_t(std::max(0.0, info.TargetDuration)));
    return result;
}

// The lookups raise "Not connected" through GetCurrentAccess. The temporary reference keeps the
// access alive until the call returns, and no lock is held during the request.
Ref<IPlaylistItem> TBaseDBConnection::LookupByID(const QString& iID) { return GetCurrentAccess()->LookupByID(iID); }
Ref<IPlaylistItem> TBaseDBConnection::LookupByInternalID(const QString& iID)
{
    return GetCurrentAccess()->LookupByInternalID(iID);
}
Ref<IPlaylistItem> TBaseDBConnection::LookupByExternalID(const QString& iID)
{
    return GetCurrentAccess()->LookupByExternalID(iID);
}
Ref<IPlaylistItem> TBaseDBConnection::LookupByFilename(const QString& iFilename)
{
    return GetCurrentAccess()->LookupByFilename(iFilename);
}

Ref<IStandardAttributes> TBaseDBConnection::GetStandardAttributes() { return TBaseDatabase::GetStandardAttributes(); }

// Asked anew on each call, unlike the standard attributes, which are read once per connect. Access
// and station are taken under one lock, and the station comes from the setting, so a changed
// station counts from the next call.
Ref<IAutoMixRuleList> TBaseDBConnection::GetAutoMixRules()
{
    Ref<TDBAccess> access;
    QString station;
    {
        TReadScope read(*this);
        access = fCurrentAccess;
        station = fDefaultStation;
    }
    if (!access)
        return TBaseDatabase::GetAutoMixRules();
    return access->GetAutoMixRules(station);
}

QString TBaseDBConnection::GetConfigValue(const QString& iName, const QString& iDefault)
{
    return GetCurrentAccess()->GetConfigValue(iName, iDefault);
}

// Adds the item whatever database it names; SavePlaylistItem is the one that chooses between
// adding and updating.
QString TBaseDBConnection::AddPlaylistItem(IPlaylistItem* iItem, const QString& iFolder)
{
    return GetCurrentAccess()->AddPlaylistItem(iItem, iFolder);
}
