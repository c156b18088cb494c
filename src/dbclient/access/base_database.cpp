/*
 * Runs the connection life cycle of a database object and supplies default library operations.
 * Switching on sets dsConnecting and wakes the connect thread, whose cycle prepares a job under
 * the object's lock, runs it unlocked and installs the result under the lock again. SetActiveSync
 * takes the same three steps on the calling thread. Both note fAttempt along with the job and
 * compare it afterwards, so a result that a switch has overtaken is dropped. The auto-locking
 * class at the end adds a lock and a connection check around its workers.
 */
#include "dbclient/access/base_database.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/system/debug_output.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_rec.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/strings.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/search/item_search.h"
#include "playlist/search/standard_attributes.h"
#include "playlist/tools/automix_rules.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The object's lock as the connect thread takes it: given up when the thread is told to end,
// so a destruction that holds the lock (a list deleting its item shares the item's lock) never
// waits for a thread that waits for it. Elsewhere it waits as long as it takes.
class TConnectLock {
public:
    explicit TConnectLock(TUpdateObject& iObject) : fObject(iObject)
    {
        // fHeld takes the outcome of each timed try, so it is still false on the early return and
        // the destructor then releases nothing. Users must ask Held() before they touch the
        // object.
        while (!(fHeld = fObject.BeginUpdateWithTimeout(50)))
            if (TSimpleThread::CurrentTerminated())
                return;
    }
    ~TConnectLock()
    {
        if (fHeld)
            fObject.EndUpdate();
    }
    // A copy would end the same update a second time.
    TConnectLock(const TConnectLock&) = delete;
    TConnectLock& operator=(const TConnectLock&) = delete;
    bool Held() const { return fHeld; }

private:
    TUpdateObject& fObject;
    bool fHeld = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseDatabase

void TBaseDatabase::DeclareClass(TClassDecl& c)
{
    c.TypeDescription("Database")
        .Add<PersistentXMLNodeNameAttribute>(u"Database"_s)
        .Add(PersistentFields<TBaseDatabase>());
}

void TBaseDatabase::DeclareFields(TFieldDecl<TBaseDatabase>& f)
{
    f.String(&TBaseDatabase::fCustomCaption, "CustomCaption", "");
}

TBaseDatabase::TBaseDatabase(IInstanceData* iInstance) : TConfigObject(iInstance) { }

TBaseDatabase::~TBaseDatabase() = default;

void TBaseDatabase::Log(TLogCategory iCategory, const char* iFormat, const QStringList& iArguments)
{
    // Without an instance or a system log the entry is dropped. The format is translated before
    // the arguments go in, so the text to translate is the one with its %s marks.
    if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
        log->Log(iCategory, FormatPercentS(TranslateText(iFormat), iArguments));
}

QString TBaseDatabase::GetDefaultCaption() { return GetObjectClassDescription(); }

QString TBaseDatabase::DoGetCaption()
{
    return fCustomCaption.isEmpty() ? GetDefaultCaption() : fCustomCaption;
}

QString TBaseDatabase::GetCustomCaption() { return ReadField(fCustomCaption); }

void TBaseDatabase::SetCustomCaption(const QString& iValue)
{
    TUpdateScope update(*this);
    WriteField(fCustomCaption, iValue, 1);
}

QString TBaseDatabase::GetID() { return GetObjectClassID(); }

QString TBaseDatabase::GetUniqueID()
{
    // Guards only the published copy, so a reader waits for a short assignment and not for whoever
    // holds the object's lock.
    std::lock_guard lock(fUniqueIDMutex);
    return fPublishedUniqueID;
}

void TBaseDatabase::PublishUniqueID(const QString& iID)
{
    std::lock_guard lock(fUniqueIDMutex);
    fPublishedUniqueID = iID;
}

void TBaseDatabase::IncUpdateState()
{
    // The ID is worked out before PublishUniqueID takes the mutex, so an override may call
    // GetUniqueID without locking itself out. Publishing before the base call lets whatever that
    // call sets off read the new ID.
    PublishUniqueID(DoGetUniqueID());
    TConfigObject::IncUpdateState();
}

TDatabaseState TBaseDatabase::GetState() { return ReadField(fState); }

QString TBaseDatabase::GetErrorMessage() { return ReadField(fErrorMessage); }

void TBaseDatabase::SetRetryInterval(std::uint32_t iMilliseconds)
{
    // Zero is stored as 1, so the connect thread is never given a wait of zero.
    fRetryInterval.store(std::max<std::uint32_t>(iMilliseconds, 1));
    // A wait in progress ends now, so the new interval counts from here.
    TReadScope read(*this);
    // There is no thread before the first switch-on; the stored interval is then used once it
    // starts.
    if (fConnectThread)
        fConnectThread->SignalEvent();
}

void TBaseDatabase::SetState(TDatabaseState iState)
{
    TUpdateScope update(*this);
    // Remembered before the write, because the messages depend on the move: dsConnecting to
    // dsConnected tells the observers, while dsDisconnected to dsConnecting or a repeated
    // dsConnected sends neither message.
    const TDatabaseState old = fState;
    WriteField(fState, iState, 0x20000);
    if (old != dsConnected && iState == dsConnected)
        NotifyObservers(MSG_DATABASE_CONNECTED, TVariantArray {}, nullptr);
    else if (old == dsConnected && iState != dsConnected)
        NotifyObservers(MSG_DATABASE_DISCONNECTED, TVariantArray {}, nullptr);
}

// The exception is captured while its handler runs and kept alive by the returned job, which
// raises it when called. TryConnect and ConnectOnCaller thus need just one path for failures, and
// preparing under the lock does not throw for bad settings.
TBaseDatabase::TConnectJob TBaseDatabase::SafePrepareConnect()
{
    try {
        return PrepareConnect();
    } catch (const std::exception&) {
        // Settings that cannot make a connection fail the attempt like a connection that fails.
        return [failure = std::current_exception()]() -> TInstaller { std::rethrow_exception(failure); };
    }
}

bool TBaseDatabase::TryConnect(std::uint64_t iAttempt, const TConnectJob& iJob)
{
    TInstaller install;
    QString error;
    try {
        // May take as long as the server does, so no lock is held here. A failure leaves the
        // installer empty, which is the sign tested below; a job that succeeds must therefore
        // return a callable one.
        install = iJob();
    } catch (const std::exception&) {
        error = CurrentExceptionText();
    }
    TConnectLock lock(*this);
    // Switched off or on meanwhile: this attempt no longer counts, and says nothing.
    if (!lock.Held() || fAttempt != iAttempt || fState != dsConnecting || IsDeleting())
        return false;
    if (!install) {
        Log(lcError, "Error connecting to %s: %s", {DoGetCaption(), error});
        return false;
    }
    // The connection is put in place before the state changes, so observers told of dsConnected
    // can use it at once.
    install();
    SetState(dsConnected);
    Log(lcInfo, "Connected to %s", {DoGetCaption()});
    return true;
}

// One turn of the connect thread. It works on a snapshot of attempt number and state taken under
// the lock: dsConnecting leads to an attempt, dsConnected to a test of the connection, and a
// switched-off object to nothing.
void TBaseDatabase::ConnectCycle()
{
    std::uint64_t attempt;
    TDatabaseState state;
    TConnectJob job;
    {
        TConnectLock lock(*this);
        if (!lock.Held())
            return;
        attempt = fAttempt;
        state = fState;
        if (state == dsConnecting)
            job = SafePrepareConnect();
    }
    if (state == dsConnected) {
        QString error;
        try {
            // Runs unlocked, so a switch-off on another thread can call DoDisconnect during the
            // test; an override has to hold on to what it uses.
            if (!IsConnectionAlive())
                error = TranslateText("connection lost");
        } catch (const std::exception&) {
            error = CurrentExceptionText();
        }
        // The state may have changed during the test. Without the second check, an old failure
        // could close a connection opened since.
        TConnectLock lock(*this);
        if (!lock.Held() || fAttempt != attempt || fState != dsConnected)
            return;
        if (error.isEmpty()) {
            DoWhileConnected();
            return;
        }
        // Closing comes before the state change, and the new job is built from the settings as
        // they are now. fAttempt is not raised, so the number noted above still fits and the
        // reconnect is tried in this same cycle.
        DoDisconnect();
        SetState(dsConnecting);
        Log(lcError, "Lost connection to %s: %s", {DoGetCaption(), error});
        job = SafePrepareConnect();
        state = dsConnecting;
    }
    // Both lock scopes have ended here, so the job runs without the lock.
    if (state == dsConnecting)
        TryConnect(attempt, job);
}

// Without an override a connection is never found lost, and the thread keeps calling
// DoWhileConnected.
bool TBaseDatabase::IsConnectionAlive() { return true; }

void TBaseDatabase::DoWhileConnected() { }

void TBaseDatabase::DoTurnOn()
{
    TConfigObject::DoTurnOn();
    // Created once and kept through later switch-offs, during which its cycles find dsDisconnected
    // and do nothing.
    if (!fConnectThread)
        fConnectThread = std::make_unique<TSimpleThread>(
            false,
            [this] {
                while (!TSimpleThread::CurrentTerminated()) {
                    // Ends early on SignalEvent, otherwise after the interval, which is read anew
                    // each time round.
                    TSimpleThread::WaitForCurrentEvent(fRetryInterval.load());
                    // Asked again after the wait, since the thread may have been told to end while
                    // it slept; no further cycle then starts on the object.
                    if (TSimpleThread::CurrentTerminated())
                        break;
                    try {
                        // An error that escapes a cycle is only written to the debug output, so
                        // the loop goes on and the next interval tries again.
                        ConnectCycle();
                    } catch (...) {
                        DebugOutput(u"ConnectThread: "_s + CurrentExceptionText());
                    }
                }
            },
            u"ConnectThread %1"_s.arg(GetUniqueID()));
    // Connected already (SetActiveSync switches on after its connect): nothing to do.
    if (fState != dsDisconnected)
        return;
    Log(lcInfo, "Connecting to %s", {DoGetCaption()});
    // Makes attempts begun under an earlier number stale before the state invites a new one.
    ++fAttempt;
    SetState(dsConnecting);
    // The thread tries at once; the switch itself never waits for a server.
    fConnectThread->SignalEvent();
}

void TBaseDatabase::DoTurnOff()
{
    // Raised even when the state is dsDisconnected, because a synchronous connect may be under way
    // in that state and must find itself overtaken.
    ++fAttempt;
    if (fState != dsDisconnected) {
        // Also reached from dsConnecting, where no connection has been installed yet, so
        // DoDisconnect must cope with having nothing to close.
        DoDisconnect();
        SetState(dsDisconnected);
    }
    TConfigObject::DoTurnOff();
}

void TBaseDatabase::BeforeDestruction()
{
    // The thread reads this object: it ends before anything of the object goes. It is stopped
    // outside the object's lock, which a cycle in progress may be waiting for.
    fConnectThread.reset();
    TConfigObject::BeforeDestruction();
}

// The caller's counterpart of TryConnect: the job runs unlocked and its outcome is applied under
// the lock. Unlike there, every failure reaches the caller as an exception.
void TBaseDatabase::ConnectOnCaller(std::uint64_t iAttempt, const TConnectJob& iJob, TDatabaseState iFailedState,
                                    const std::function<void()>& iOnFailure)
{
    TInstaller install;
    std::exception_ptr failure;
    QString error;
    try {
        install = iJob();
    } catch (...) {
        failure = std::current_exception();
        error = CurrentExceptionText();
    }
    TUpdateScope update(*this);
    // Tested before success or failure is looked at: even an opened connection is given up, its
    // installer never called, and a job's own error gives way to this one.
    if (fAttempt != iAttempt)
        // Switched off or connected anew meanwhile: this connect no longer counts.
        throw Exception(TranslateText("Not connected"));
    if (!failure) {
        fErrorMessage.clear();
        install();
        SetState(dsConnected);
        return;
    }
    // Stored before the callback, the disconnect and the state change, so that code run by any of
    // them can already read the reason.
    fErrorMessage = error;
    if (iOnFailure)
        iOnFailure();
    // A connection still standing from before the failed attempt is closed before the state leaves
    // dsConnected.
    if (fState == dsConnected)
        DoDisconnect();
    SetState(iFailedState);
    std::rethrow_exception(failure);
}

void TBaseDatabase::SetActiveSync()
{
    std::uint64_t attempt;
    TConnectJob job;
    {
        TUpdateScope update(*this);
        // An object already switched on is left to its connect thread, so returning from here does
        // not promise dsConnected.
        if (fActive)
            return;
        if (!fEnabled) {
            fErrorMessage = TranslateText("Cannot connect to database because connection is disabled.");
            SetState(dsDisconnected);
            throw Exception(fErrorMessage);
        }
        // Number and job are taken under one lock, so they belong to the same settings. Settings
        // that cannot work raise later, in ConnectOnCaller, which also records the message.
        attempt = ++fAttempt;
        job = SafePrepareConnect();
    }
    // Outside the lock: the database list shares it.
    ConnectOnCaller(attempt, job, dsDisconnected);
    // Connected: switched on, which starts the watch of the connect thread and connects nothing
    // anew.
    SetActive(true);
}

void TBaseDatabase::CheckConnected()
{
    // The answer holds only for this moment unless the caller keeps the object's lock, as the
    // auto-locking operations do.
    if (GetState() != dsConnected)
        throw Exception(TranslateText("Not connected."));
}

void TBaseDatabase::DoExecuteSQL(const QString&) { throw Exception(TranslateText("not implemented")); }

void TBaseDatabase::ExecuteSQL(const QString& iSQL)
{
    CheckConnected();
    // Outside the lock, on a connection of its own.
    DoExecuteSQL(iSQL);
}

Ref<IPlaylist> TBaseDatabase::SearchItemsEx(IItemSearchQuery* iQuery)
{
    // The database sees just the search term; the query's other conditions are applied to the list
    // it returns.
    Ref<IPlaylist> found = SearchItems(iQuery->GetTerm());
    return iQuery->FilterItems(found.get());
}

Ref<IPlaylist> TBaseDatabase::GetCurrentPlaylist(int iSubPlaylist)
{
    return GetPlaylist(DateTimeToQDateTime(Instance()->FakeNow()), iSubPlaylist);
}

Ref<IPlaylist> TBaseDatabase::GetNextPlaylist(int iSubPlaylist)
{
    // Times count in days, so 1.0 / 24 is one hour. At 23:30 this asks for 00:30 of the following
    // day, the date moving along by itself.
    return GetPlaylist(DateTimeToQDateTime(Instance()->FakeNow() + 1.0 / 24), iSubPlaylist);
}

TDatabaseCapabilities TBaseDatabase::GetCapabilities() { return {}; }

Ref<IStrings> TBaseDatabase::GetSubPlaylists()
{
    Ref<IStrings> result = MakeRef<TStringsAdapter>();
    result->AddObject(TranslateText("Master Playlist"), 3600);
    return result;
}

Ref<IStandardAttributes> TBaseDatabase::GetStandardAttributes()
{
    TReadScope read(*this);
    // Callers get a clone, so their changes do not reach the stored list; null when there is none.
    return fStandardAttributes ? QueryRef<IStandardAttributes>(fStandardAttributes->CloneList()) : Ref<IStandardAttributes>();
}

Ref<IAutoMixRuleList> TBaseDatabase::GetAutoMixRules()
{
    return Ref<IAutoMixRuleList>(Create<TAutoMixRuleList>(Instance(), true).get());
}

// By default the two kinds of ID are the same, and both lookups fail in whatever way
// CreatePlaylistItem fails.
Ref<IPlaylistItem> TBaseDatabase::LookupByID(const QString& iID) { return CreatePlaylistItem(iID); }
Ref<IPlaylistItem> TBaseDatabase::LookupByInternalID(const QString& iID) { return CreatePlaylistItem(iID); }
Ref<IPlaylistItem> TBaseDatabase::LookupByExternalID(const QString&)
{
    throw Exception(TranslateText("Not supported"));
}
Ref<IPlaylistItem> TBaseDatabase::LookupByFilename(const QString& iFilename) { return ReverseLookup(iFilename); }

void TBaseDatabase::FillDatabaseTree(IDatabaseTree*, std::uint32_t, const TDatabaseNodeData&) {}

// ---------------------------------------------------------------------------------------------
// TBaseAutoLockingDatabase

Ref<IPlaylist> TBaseAutoLockingDatabase::SearchItems(const QString& iTerm)
{
    // Lock first, then check: the connect thread needs the same lock to change the state, so the
    // connection cannot be taken away between the check and the worker. The operations below keep
    // this order.
    TUpdateScope update(*this);
    CheckConnected();
    return DoSearchItems(iTerm);
}

Ref<IPlaylistItem> TBaseAutoLockingDatabase::CreatePlaylistItem(const QString& iID)
{
    TUpdateScope update(*this);
    CheckConnected();
    return DoCreatePlaylistItem(iID);
}

void TBaseAutoLockingDatabase::SavePlaylistItem(IPlaylistItem* iItem)
{
    TUpdateScope update(*this);
    CheckConnected();
    DoSavePlaylistItem(iItem);
}

Ref<IPlaylist> TBaseAutoLockingDatabase::GetPlaylist(const QDateTime& iSlot, int iSubPlaylist)
{
    TUpdateScope update(*this);
    CheckConnected();
    return DoGetPlaylist(iSlot, iSubPlaylist);
}

void TBaseAutoLockingDatabase::FillDatabaseTree(IDatabaseTree* iTree, std::uint32_t iParent, const TDatabaseNodeData& iParentData)
{
    TUpdateScope update(*this);
    CheckConnected();
    DoFillDatabaseTree(iTree, iParent, iParentData);
}

Ref<IPlaylistItem> TBaseAutoLockingDatabase::ReverseLookup(const QString& iFilename)
{
    TUpdateScope update(*this);
    // Asks the state directly instead of calling CheckConnected, since a lookup answers null here
    // rather than raising. A caller cannot tell an unknown file from a failed lookup.
    if (fState != dsConnected)
        return {};
    try {
        return DoReverseLookup(iFilename);
    } catch (const std::exception&) {
        return {};
    }
}

Ref<IPlaylistItem> TBaseAutoLockingDatabase::DoCreatePlaylistItem(const QString&)
{
    throw Exception(TranslateText("not implemented"));
}
void TBaseAutoLockingDatabase::DoSavePlaylistItem(IPlaylistItem*) { throw Exception(TranslateText("not implemented")); }
// Playlist and search workers hand back a newly created playlist by default, while creating or
// saving an item raises, so that a missing worker cannot pass for a stored item.
Ref<IPlaylist> TBaseAutoLockingDatabase::DoGetPlaylist(const QDateTime&, int) { return FactoryOf(Instance())->CreatePlaylist(); }
Ref<IPlaylist> TBaseAutoLockingDatabase::DoSearchItems(const QString&) { return FactoryOf(Instance())->CreatePlaylist(); }
void TBaseAutoLockingDatabase::DoFillDatabaseTree(IDatabaseTree*, std::uint32_t, const TDatabaseNodeData&) {}
Ref<IPlaylistItem> TBaseAutoLockingDatabase::DoReverseLookup(const QString&) { return {}; }
