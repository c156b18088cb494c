// The state the instance shares at run time: on air, PFL use, who is logged in, the clock
// correction, free runtime values, regions. Every change others must know of goes out through
// the observe adapter while the guarding lock is held, so observers see changes in the order
// they were made; the logic engine and the standard action lists only get queued work, so no
// caller ever waits on them while the lock is held.
#include "app/instance/instance.h"
#include "app/instance/logger_observer.h"

#include "sql/core/sql_interface.h"
#include "app/remote/queue_wrappers.h"
#include "app/auth/user_store.h"
#include "classes/json/document_tree.h"
#include "classes/enums/enum_conv.h"
#include "classes/xml/strings.h"
#include "classes/threads/simple_thread.h"
#include "classes/system/system_info.h"
#include "classes/texts/value_text.h"


using namespace Qt::StringLiterals;

namespace {

// Part of the configuration that every sign-in and permission check here reads from: the local
// passwords, the switch for user store logins and the level each task needs. The values are read
// again at each call and not kept in fields, so there is no cached copy to refresh.
const QString kPasswordsPart = u"passwords"_s;

// What a user of the user store may do in this program: a user level, stored in the
// permissions columns of the scope as the level's key ("Manager", "Admin"; case ignored).
class TUserLevelPermissions final : public TInterfacedObject, public ISimpleAuthPermissions {
public:
    // Starts at ulNone, so an object that has not been filled by FromString grants nothing.
    explicit TUserLevelPermissions(TUserLevel iLevel = ulNone) : fLevel(iLevel) {}
    TUserLevel Level() const { return fLevel; }

    QString GetSummary() override { return TEnum<TUserLevel>::ToCaption(fLevel); }
    // ulNone is written as an empty string, not as a key. FromString falls back to ulNone for text
    // it can't match, so the two stay a round trip.
    QString AsString() override { return fLevel == ulNone ? QString() : TEnum<TUserLevel>::ToKey(fLevel); }
    void FromString(const QString& iValue) override { fLevel = TEnum<TUserLevel>::FromKey(iValue.trimmed(), ulNone, false); }
    Ref<ISimpleAuthPermissions> Clone() override { return Ref<ISimpleAuthPermissions>(new TUserLevelPermissions(fLevel)); }
    // The higher level wins: Manager joined with Admin gives Admin. This and Intersect compare
    // enum values, so TUserLevel must stay ordered from the fewest rights to the most.
    Ref<ISimpleAuthPermissions> Union(ISimpleAuthPermissions* iOther) override
    {
        return Ref<ISimpleAuthPermissions>(new TUserLevelPermissions(TEnum<TUserLevel>::Max(fLevel, LevelOf(iOther))));
    }
    // The lower level wins. A null or foreign iOther counts as ulNone, so it can't leave rights
    // standing in an intersection.
    Ref<ISimpleAuthPermissions> Intersect(ISimpleAuthPermissions* iOther) override
    {
        return Ref<ISimpleAuthPermissions>(new TUserLevelPermissions(TEnum<TUserLevel>::Min(fLevel, LevelOf(iOther))));
    }

    static TUserLevel LevelOf(ISimpleAuthPermissions* iPermissions)
    {
        // The cast gives null both for a null pointer and for another implementation of the
        // interface; both end as ulNone, so callers need no check of their own.
        auto* levels = dynamic_cast<TUserLevelPermissions*>(iPermissions);
        return levels ? levels->fLevel : ulNone;
    }

private:
    TUserLevel fLevel;
};

// iNumber must lie within 0..255, because the array access is not range checked. The number is put
// in after translation, so a translated text can place it where its grammar wants it: region 7
// without a name becomes "Region 7" in English.
QString RegionName(const TRegionConfigArray& iRegions, int iNumber)
{
    const QString name = iRegions[std::size_t(iNumber)].Name;
    return name.isEmpty() ? TranslateText("Region %d").replace(u"%d"_s, QString::number(iNumber)) : name;
}

}  // namespace

QString TInstanceData::GetProductName() const { return u"Sendalon"_s; }

void TInstanceData::GetProductVersion(int& oMajor, int& oMinor, int& oRelease, int& oBuild, QString& oBetaName) const
{
    const TProgramVersion version = GetProgramVersion();
    oMajor = version.Major;
    oMinor = version.Minor;
    oRelease = version.Patch;
    oBuild = version.Build;
    oBetaName = version.BetaName;
}

// Without an observe adapter the message is dropped. The local Ref keeps the adapter alive until
// the call returns.
void TInstanceData::Broadcast(TMessageType iType, const TVariantArray& iData, Ref<IInterface> iExtData)
{
    Ref<IObserveAdapter> adapter = GetObserveAdapter();
    if (adapter)
        adapter->BroadcastMessage(TMessageRec(adapter->GetObjectID(), iType, iData, std::move(iExtData)));
}

// Call it with fMutex held, as SetOnAirEx and ChangePFLCount do. SetLogicEngine swaps the engine
// under the same lock, so the pointer can't change between the test and the call. Without an
// engine the value is dropped.
void TInstanceData::SetLogicParameter(const QString& iID, const TParameterValue& iValue)
{
    if (fLogicEngine)
        fLogicEngine->SetParameterValue(iID, iValue);
}

// ---------------------------------------------------------------------------------------------
// Name, description, options, durations

void TInstanceData::SetName(const QString& iValue)
{
    std::lock_guard lock(fMutex);
    // Writing the same name again sends nothing, so observers that write the name back can't start
    // an endless round of messages.
    if (fName == iValue)
        return;
    fName = iValue;
    // The message carries no data and is the same one SetDescription sends, so a receiver must
    // read both values again to learn what changed. The field is set first for that reason.
    Broadcast(MSG_INSTANCE_CHANGE);
}

void TInstanceData::SetDescription(const QString& iValue)
{
    std::lock_guard lock(fMutex);
    if (fDescription == iValue)
        return;
    fDescription = iValue;
    Broadcast(MSG_INSTANCE_CHANGE);
}

void TInstanceData::SetOptions(const TGlobalOptions& iValue)
{
    std::lock_guard lock(fMutex);
    // Changes to the options and to the two durations below are not broadcast; users of these
    // values see them at their next read.
    fOptions = iValue;
}

void TInstanceData::SetDefaultFadeDuration(double iSeconds)
{
    std::lock_guard lock(fMutex);
    fDefaultFadeDuration = iSeconds;
}

void TInstanceData::SetEndMonDuration(double iSeconds)
{
    std::lock_guard lock(fMutex);
    fEndMonDuration = iSeconds;
}

// ---------------------------------------------------------------------------------------------
// Users

TUserLevel TInstanceData::GetUserLevel()
{
    std::lock_guard lock(fMutex);
    return fUserLevel;
}

QString TInstanceData::GetUserName()
{
    std::lock_guard lock(fMutex);
    return fUserName;
}

bool TInstanceData::TryLocalLogin(const QString& iPassword)
{
    struct TLocal {
        TUserLevel Level;
        QString Key;
    };
    // Admin is tried first, so if both levels have the same password, the login gets the higher
    // one.
    for (const TLocal& local : {TLocal{ulAdmin, u"Admin"_s}, TLocal{ulManager, u"Manager"_s}}) {
        const QString stored = fConfig->ReadPassword(kPasswordsPart, u"LocalPasswords"_s, local.Key, {});
        if (!ConstantTimeEquals(stored.toUtf8(), iPassword.toUtf8()))
            continue;
        fUserLevel = local.Level;
        // The suffix keeps a local login apart from a user store login, which shows the plain user
        // name.
        fUserName = TEnum<TUserLevel>::ToCaption(local.Level) + u" (local)"_s;
        return true;
    }
    return false;
}

// Runs under the lock taken by UserLogin. The level and name are written only after every check
// has passed, so a refusal or an exception leaves the present login as it was.
bool TInstanceData::TryUserStoreLogin(const QString& iUser, const QString& iPassword)
{
    try {
        // The object passed here ties the store's permissions to this class. With another type,
        // LevelOf below would return ulNone and refuse every user.
        TSimpleAuthManager store(GetAuthDatabaseConnection(), USER_STORE_SCOPE,
                                 Ref<ISimpleAuthPermissions>(new TUserLevelPermissions()));
        TAuthInfo info;
        if (!store.AuthUserEx(iUser, iPassword, info))
            return false;
        const TUserLevel level = TUserLevelPermissions::LevelOf(info.Permissions.get());
        // A correct password is not enough: a user without a level in this program's scope is
        // refused as well.
        if (level == ulNone)
            return false;
        fUserLevel = level;
        fUserName = iUser;
        return true;
    } catch (...) {
        // The caller only learns "Access denied."; the station engineer learns why here.
        Log(lcWarning, u"User store not available for login: %1"_s.arg(CurrentExceptionText()));
        return false;
    }
}

Ref<ISQLConnection> TInstanceData::GetAuthDatabaseConnection()
{
    // fConfigFolder has no trailing delimiter, so the slash must be added here.
    return TSimpleAuthManager::CreateLocalAuthDB(fConfigFolder + u'/' + QLatin1String(cLocalAuthDBFileName));
}

void TInstanceData::UserLogin(const QString& iUser, const QString& iPassword)
{
    std::lock_guard lock(fMutex);
    bool accepted = false;
    // An empty user name means a local login, any other name a user store login, and neither falls
    // back to the other. With DatabaseAuth off, named users are refused without opening the store.
    if (iUser.isEmpty())
        accepted = TryLocalLogin(iPassword);
    else if (fConfig->ReadOnOff(kPasswordsPart, u"General"_s, u"DatabaseAuth"_s, false))
        accepted = TryUserStoreLogin(iUser, iPassword);
    if (!accepted)
        throw EMessage(TranslateText("Access denied."));
    // Level first, then name; UserLogout sends the same message with ulNone and an empty name, so
    // one handler can serve both.
    Broadcast(MSG_INSTANCE_USERLOGIN, TVariantArray{int(fUserLevel), fUserName});
}

void TInstanceData::UserLogout()
{
    std::lock_guard lock(fMutex);
    fUserLevel = ulNone;
    fUserName.clear();
    Broadcast(MSG_INSTANCE_USERLOGIN, TVariantArray{int(ulNone), QString()});
}

bool TInstanceData::UserCanPerformTask(TUserTask iTask)
{
    const QString stored =
        fConfig->ReadString(kPasswordsPart, u"UserTaskLevels"_s, TEnum<TUserTask>::ToKey(iTask), {});
    const TUserTasklevel required = TEnum<TUserTasklevel>::FromKey(stored, utlAnyone, true);
    // Disabled and "anyone" don't depend on who is logged in, so they are settled before the lock
    // is taken. Disabled refuses even an admin.
    if (required == utlDisabled)
        return false;
    if (required == utlAnyone)
        return true;
    std::lock_guard lock(fMutex);
    switch (fUserLevel) {
    case ulAdmin:
        return true;
    case ulManager:
        // Of the levels left at this point a manager passes only utlManager, while an admin passes
        // all of them.
        return required == utlManager;
    default:
        // Not logged in: the sign-in prompt and the hiding of tool windows rely on anything
        // above "anyone" being refused here.
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Clock

TDateTime TInstanceData::FakeNow() { return StationNow() + GetTimeCorrection(); }

void TInstanceData::SetTimeCorrection(double iValue)
{
    std::lock_guard lock(fTimeCorrectionMutex);
    // Counted in days: 0.5 puts FakeNow twelve hours ahead of StationNow. The value has its own
    // mutex, which unlike fMutex is not recursive, so code running under it must not lock it
    // again.
    fTimeCorrection = iValue;
    Broadcast(MSG_INSTANCE_TIMECORRECTION_CHANGE);
}

// ---------------------------------------------------------------------------------------------
// Runtime data

QString TInstanceData::GetRuntimeData(const QString& iKey)
{
    std::lock_guard lock(fMutex);
    return fRuntimeData ? fRuntimeData->GetValue(iKey) : QString();
}

void TInstanceData::SetRuntimeData(const QString& iKey, const QString& iValue)
{
    std::lock_guard lock(fMutex);
    // Only a real change is stored and announced; setting a key to the value it already has sends
    // nothing.
    if (!fRuntimeData || fRuntimeData->GetValue(iKey) == iValue)
        return;
    fRuntimeData->SetValue(iKey, iValue);
    Broadcast(MSG_RUNTIMEDATA_CHANGE, TVariantArray{iKey, iValue});
}

// ---------------------------------------------------------------------------------------------
// Regions

Ref<IStrings> TInstanceData::GetEffectiveRegionNames(bool iAll)
{
    Ref<IStrings> names(new TStringsAdapter());
    // Entry 0 of the configuration is unused, so both loops run from 1, and the active count must
    // not exceed 255.
    const int last = iAll ? 255 : GetActiveRegionCount();
    for (int n = 1; n <= last; ++n)
        names->Add(RegionName(fRegionConfig, n));
    return names;
}

Ref<IStrings> TInstanceData::GetDefinedRegionNames()
{
    Ref<IStrings> names(new TStringsAdapter());
    int last = 0;
    // Searches down from the top for the highest region with a name. If only 1 and 4 are named,
    // last becomes 4 and the list holds four entries, with 2 and 3 under their default names.
    // Filling the gaps keeps region n at list index n - 1. With no names the list is empty.
    for (int n = 255; n >= 1 && last == 0; --n)
        if (!fRegionConfig[std::size_t(n)].Name.isEmpty())
            last = n;
    for (int n = 1; n <= last; ++n)
        names->Add(RegionName(fRegionConfig, n));
    return names;
}

// ---------------------------------------------------------------------------------------------
// On air and PFL

void TInstanceData::SetOnAir(bool iValue) { SetOnAirEx(iValue, {}); }

void TInstanceData::SetOnAirEx(bool iValue, const QString& iSource)
{
    std::lock_guard lock(fMutex);
    // Without this test a repeated call would run the on air or off air action list again.
    if (fOnAir == iValue)
        return;
    fOnAir = iValue;
    Broadcast(MSG_INSTANCE_ONAIRCHANGE, TVariantArray{iValue, iSource});
    SetLogicParameter(u"State/On Air"_s, iValue);
    RunStandardActionList(iValue ? salOnAir : salOffAir);
}

// Shared by both PFL counters; the caller holds fMutex and passes the counter by reference. Only
// the edges are announced: going 0, 1, 2, 1, 0 switches on at the first step and off at the last,
// and the steps between change only the count.
std::int32_t TInstanceData::ChangePFLCount(std::int32_t& ioCount, int iDelta, bool iExternal)
{
    if (iDelta < 0 && ioCount <= 0) {
        // Every decrement must pair with an earlier increment. A stray one must not push the
        // count below zero: the next increment would then not switch PFL on.
        Log(lcError, iExternal ? u"DecExtPFLCount called while the external PFL count is 0"_s
                               : u"DecPFLCount called while the PFL count is 0"_s);
        ioCount = 0;
        return 0;
    }
    ioCount += iDelta;
    // The test for exactly 1 relies on steps of one. A step of 2 from 0 would pass over it and PFL
    // would never be announced as on.
    const bool switchedOn = iDelta > 0 && ioCount == 1;
    const bool switchedOff = iDelta < 0 && ioCount == 0;
    if (switchedOn || switchedOff) {
        if (iExternal) {
            Broadcast(switchedOn ? MSG_INSTANCE_EXTPFLON : MSG_INSTANCE_EXTPFLOFF);
            SetLogicParameter(u"State/ExtPFL"_s, switchedOn);
            RunStandardActionList(switchedOn ? salExtPFLOn : salExtPFLOff);
        } else {
            Broadcast(switchedOn ? MSG_INSTANCE_PFLON : MSG_INSTANCE_PFLOFF);
            SetLogicParameter(u"State/PFL"_s, switchedOn);
            RunStandardActionList(switchedOn ? salPFLOn : salPFLOff);
        }
    }
    return ioCount;
}

std::int32_t TInstanceData::IncPFLCount()
{
    std::lock_guard lock(fMutex);
    return ChangePFLCount(fPFLCount, 1, false);
}

std::int32_t TInstanceData::DecPFLCount()
{
    std::lock_guard lock(fMutex);
    return ChangePFLCount(fPFLCount, -1, false);
}

std::int32_t TInstanceData::GetPFLCount()
{
    std::lock_guard lock(fMutex);
    return fPFLCount;
}

std::int32_t TInstanceData::IncExtPFLCount()
{
    std::lock_guard lock(fMutex);
    // The flag must match the counter: it picks the messages, the logic parameter and the action
    // lists. The external count switches independently of fPFLCount.
    return ChangePFLCount(fExtPFLCount, 1, true);
}

std::int32_t TInstanceData::DecExtPFLCount()
{
    std::lock_guard lock(fMutex);
    return ChangePFLCount(fExtPFLCount, -1, true);
}

std::int32_t TInstanceData::GetExtPFLCount()
{
    std::lock_guard lock(fMutex);
    return fExtPFLCount;
}

// ---------------------------------------------------------------------------------------------
// Temporary files, network messages, freeze time-out

QString TInstanceData::GetTempFilename(const QString& iExtension)
{
    QString folder = fTempDir;
    // An empty folder gets no slash, which would otherwise turn the relative name into one in the
    // root directory.
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    // Builds a name only and creates no file. iExtension must bring its own dot, as in ".wav"; the
    // GUID keeps names from different calls apart.
    return folder + u"Sendalon-"_s + CreateGUIDString() + iExtension;
}

void TInstanceData::SendNetworkMessage(const QString& iType, IPersistentStorage* iData)
{
    // Observers of this instance are told first and whether or not a network sync module exists;
    // the module then carries the message to other instances. The Ref lets the message hold its
    // own reference to iData.
    Broadcast(MSG_NETWORKMSG, TVariantArray{iType, QString()}, Ref<IInterface>(iData));
    if (Ref<INetworkSyncModule> sync = Ref<INetworkSyncModule>(GetNetworkSyncModule()))
        sync->BroadcastMessage(iType, iData);
}

std::int32_t TInstanceData::GetFreezeTimeout()
{
    std::lock_guard lock(fMutex);
    return fFreezeTimeout;
}

Ref<IObservable> TInstanceData::GetLogicEngine()
{
    std::lock_guard lock(fMutex);
    // Returns a counted reference, so the engine stays alive for the caller even if SetLogicEngine
    // replaces it once the lock is released.
    return Ref<IObservable>(fLogicEngine.get());
}

void TInstanceData::SetLogicEngine(Ref<ILogicEngine> iValue)
{
    std::lock_guard lock(fMutex);
    // Null is allowed and detaches the engine; SetLogicParameter then skips its call.
    fLogicEngine = std::move(iValue);
}

void TInstanceData::SetActionCommandController(Ref<IActionCommandController> iValue)
{
    std::lock_guard lock(fMutex);
    fActionCommandController = std::move(iValue);
}

void ObserveNowPlayingLogger(IInstanceData* iInstance, TMessageHandle iHandle, bool iOn, bool& ioObserving)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    Ref<IObservable> logger = instance ? QueryRef<IObservable>(instance->GetLogger()) : nullptr;
    // ioObserving stays untouched when there is no logger, so a later call can still add the
    // observer. The caller must keep one flag for each handle.
    if (!logger || ioObserving == iOn)
        return;
    if (iOn)
        logger->AddObserver(iHandle);
    else
        logger->RemoveObserver(iHandle);
    // Set only after the call has returned, so an exception while adding or removing leaves the
    // flag at its old state.
    ioObserving = iOn;
}
