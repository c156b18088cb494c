#pragma once
// The base of every database object of the instance's list: its connection state, the connect
// thread that connects, watches and reconnects, the synchronous connects, the caption and the
// hour-playlist shortcuts. Kinds of database say how a connection is opened (PrepareConnect)
// and closed (DoDisconnect) and answer the library operations.
//
// Switched on and enabled ("Connecting to %s"), the object is dsConnecting and its connect
// thread ("ConnectThread <unique ID>") tries at once and then every retry interval ("Error
// connecting to %s: %s", "Connected to %s"); connected, the thread tests the connection each
// interval and, when it is lost ("Lost connection to %s: %s"), connects anew. Switched off, the
// connection is closed. SetActiveSync connects on the caller's thread and passes its failure on.
//
// Every connection is opened outside the object's lock, which the instance's database list
// shares: reads of the state, the caption and the unique ID, lookups in the other databases and
// the list itself never wait for a server that does not answer. An attempt that was overtaken
// (switched off or on, another synchronous connect) is thrown away without a word.
#include "app/instance/database_intf.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TSimpleThread;

class TBaseDatabase : public TConfigObject, public virtual IDatabase {
    SENDALON_CLASS(TBaseDatabase, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseDatabase>& f);

    explicit TBaseDatabase(IInstanceData* iInstance);

    void SetActiveSync() override;
    TDatabaseState GetState() override;
    QString GetErrorMessage() override;
    QString GetID() override;
    // Read without the object's lock (a copy kept up to date by every change of the object).
    QString GetUniqueID() override;
    QString GetCustomCaption() override;
    void SetCustomCaption(const QString& iValue) override;

    Ref<IPlaylist> SearchItemsEx(IItemSearchQuery* iQuery) override;
    Ref<IPlaylist> GetCurrentPlaylist(int iSubPlaylist) override;
    Ref<IPlaylist> GetNextPlaylist(int iSubPlaylist) override;
    void ExecuteSQL(const QString& iSQL) override;
    TDatabaseCapabilities GetCapabilities() override;
    // "Master Playlist", 3600 seconds.
    Ref<IStrings> GetSubPlaylists() override;
    Ref<IStandardAttributes> GetStandardAttributes() override;
    Ref<IAutoMixRuleList> GetAutoMixRules() override;
    Ref<IPlaylistItem> LookupByID(const QString& iID) override;
    Ref<IPlaylistItem> LookupByInternalID(const QString& iID) override;
    Ref<IPlaylistItem> LookupByExternalID(const QString& iID) override;
    Ref<IPlaylistItem> LookupByFilename(const QString& iFilename) override;
    // A database without a browse tree of its own adds nothing.
    void FillDatabaseTree(IDatabaseTree* iTree, std::uint32_t iParent, const TDatabaseNodeData& iParentData) override;

    // How long the connect thread waits between two attempts or tests; 5000 ms unless set.
    void SetRetryInterval(std::uint32_t iMilliseconds);

protected:
    ~TBaseDatabase() override;

    // A connect in two halves: the job runs outside the object's lock and raises when the
    // connection cannot be made; what it returns runs under the lock and installs the opened
    // connection (it must not throw).
    using TInstaller = std::function<void()>;
    using TConnectJob = std::function<TInstaller()>;
    // Under the lock: the job for the current settings. Settings that cannot make a connection
    // give a job that fails with their error.
    virtual TConnectJob PrepareConnect() = 0;
    // Under the lock: closes the connection.
    virtual void DoDisconnect() = 0;
    // Asked by the connect thread while connected, outside the lock; false or an error counts as
    // a lost connection.
    virtual bool IsConnectionAlive();
    // Under the lock, from the connect thread, on each cycle in which the object is connected.
    virtual void DoWhileConnected();
    // "Not connected." unless connected.
    virtual void CheckConnected();
    virtual void DoExecuteSQL(const QString& iSQL);
    virtual QString GetDefaultCaption();
    // Under the lock: the unique ID of the current settings.
    virtual QString DoGetUniqueID() = 0;
    // Makes iID the answer of GetUniqueID at once (constructors, which cannot ask the virtual).
    void PublishUniqueID(const QString& iID);

    // Stores the state; moving into or out of dsConnected tells the observers.
    void SetState(TDatabaseState iState);
    // Connects now on the calling thread with iJob, as switch number iAttempt (taken with the
    // lock held, by ++fAttempt). On success the state is dsConnected; a failure is stored for
    // GetErrorMessage, the state set to iFailedState (unless the object went on elsewhere) and
    // the error raised again; iOnFailure runs under the lock first. An attempt overtaken
    // meanwhile raises "Not connected".
    void ConnectOnCaller(std::uint64_t iAttempt, const TConnectJob& iJob, TDatabaseState iFailedState,
                         const std::function<void()>& iOnFailure = {});

    void DoTurnOn() override;
    void DoTurnOff() override;
    void BeforeDestruction() override;
    void IncUpdateState() override;
    QString DoGetCaption() override;
    void Log(TLogCategory iCategory, const char* iFormat, const QStringList& iArguments);
    // PrepareConnect, with settings that cannot make a connection turned into a job that fails
    // like a connection that fails.
    TConnectJob SafePrepareConnect();

    TDatabaseState fState = dsDisconnected;
    // Counts switches and synchronous connects; an attempt begun under another number is dropped.
    std::uint64_t fAttempt = 0;
    QString fErrorMessage;
    Ref<IStandardAttributes> fStandardAttributes;

private:
    // One attempt of the connect thread; true when installed.
    bool TryConnect(std::uint64_t iAttempt, const TConnectJob& iJob);
    void ConnectCycle();

    QString fCustomCaption;
    std::atomic<std::uint32_t> fRetryInterval {5000};
    std::unique_ptr<TSimpleThread> fConnectThread;
    std::mutex fUniqueIDMutex;
    QString fPublishedUniqueID;  // guarded by fUniqueIDMutex
};

// A database whose library operations each run under the object's lock on a connected object
// ("Not connected." otherwise), for kinds of database whose connection serves one caller at a
// time. The workers do nothing here (or raise "not implemented"). The lock is the one the
// instance's database list shares, so a worker that waits for a server holds up the list's
// readers as long: kinds that talk to a server must keep their calls short.
class TBaseAutoLockingDatabase : public TBaseDatabase {
    SENDALON_CLASS(TBaseAutoLockingDatabase, TBaseDatabase)
public:
    using TBaseDatabase::TBaseDatabase;

    Ref<IPlaylist> SearchItems(const QString& iTerm) override;
    Ref<IPlaylistItem> CreatePlaylistItem(const QString& iID) override;
    void SavePlaylistItem(IPlaylistItem* iItem) override;
    Ref<IPlaylist> GetPlaylist(const QDateTime& iSlot, int iSubPlaylist) override;
    void FillDatabaseTree(IDatabaseTree* iTree, std::uint32_t iParent, const TDatabaseNodeData& iParentData) override;
    // Null while not connected and instead of any error of the worker.
    Ref<IPlaylistItem> ReverseLookup(const QString& iFilename) override;

protected:
    ~TBaseAutoLockingDatabase() override = default;

    virtual Ref<IPlaylistItem> DoCreatePlaylistItem(const QString& iID);
    virtual void DoSavePlaylistItem(IPlaylistItem* iItem);
    virtual Ref<IPlaylist> DoGetPlaylist(const QDateTime& iSlot, int iSubPlaylist);
    virtual Ref<IPlaylist> DoSearchItems(const QString& iTerm);
    virtual void DoFillDatabaseTree(IDatabaseTree* iTree, std::uint32_t iParent, const TDatabaseNodeData& iParentData);
    virtual Ref<IPlaylistItem> DoReverseLookup(const QString& iFilename);
};
