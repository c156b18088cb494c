#pragma once
// The actions that bring hour playlists of a music database into a playlist of the playout:
// load, load and play, insert, insert and play, or append the playlists of one or more hours,
// each hour optionally with its advertising refreshed, empty advertising containers removed, a
// fixed time on its first item and a post-processing script run over it; the whole result
// optionally skipped forward to the station's clock. A sync action brings hours already loaded
// up to date with the database.
//
// Each hour's items carry the attribute "$PLAYLISTSLOT" with the hour's start, and the playback
// control is told the version of each hour it gets: that is what skipping hours already loaded
// and the later sync go by.
//
// Hours are fetched, refreshed and scripted before the playback control is locked; the lock is
// held only for the delivery. A failing fetch ends the action and delivers nothing. The actions
// run in their list's thread. "Now" is the station's clock (the instance's FakeNow).
#include "tools/actions/database_action_intf.h"

class IDatabase;
class IPlaylist;
class TDBAccess;

// The database action base: the database the action works on, and the sub-playlist.
class TBaseDatabaseAction : public TBaseAction, public virtual IDatabaseAction {
    SENDALON_CLASS(TBaseDatabaseAction, TBaseAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseDatabaseAction>& f);
    explicit TBaseDatabaseAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

    QString GetDatabaseID() override;
    void SetDatabaseID(const QString& iValue) override;
    std::int32_t GetSubPlaylist() override;
    void SetSubPlaylist(std::int32_t iValue) override;

protected:
    ~TBaseDatabaseAction() override;

    // Under the read lock of the instance's database list: the database whose unique ID is the
    // action's DatabaseID ("Unknown database: %s" when none is), or without an ID the first
    // enabled one ("No active database connection found." when none is).
    Ref<IDatabase> GetDatabase();

private:
    QString fDatabaseID;
    std::int32_t fSubPlaylist = 0;
};

// What a playlist action does with the hours it fetched.
enum class TDatabasePlaylistDelivery { Replace, ReplaceAndPlay, Insert, InsertAndPlay, Append };

class TBaseDatabasePlaylistAction : public TBaseDatabaseAction, public virtual IDatabasePlaylistAction {
    SENDALON_CLASS(TBaseDatabasePlaylistAction, TBaseDatabaseAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseDatabasePlaylistAction>& f);
    explicit TBaseDatabasePlaylistAction(IInstanceData* iInstance) : TBaseDatabaseAction(iInstance) { }

    QString GetDatabaseID() override { return TBaseDatabaseAction::GetDatabaseID(); }
    void SetDatabaseID(const QString& iValue) override { TBaseDatabaseAction::SetDatabaseID(iValue); }
    std::int32_t GetSubPlaylist() override { return TBaseDatabaseAction::GetSubPlaylist(); }
    void SetSubPlaylist(std::int32_t iValue) override { TBaseDatabaseAction::SetSubPlaylist(iValue); }
    DatabaseAction::TPlaylistActionOptions GetPlaylistOptions() override;
    void SetPlaylistOptions(const DatabaseAction::TPlaylistActionOptions& iValue) override;
    // The number of consecutive hours; below 1 nothing is fetched.
    std::int32_t GetHours();
    void SetHours(std::int32_t iValue);
    // A script file run over each fetched hour; empty: none.
    QString GetPostprocessingScript();
    void SetPostprocessingScript(const QString& iValue);

protected:
    ~TBaseDatabasePlaylistAction() override;

    // The run every playlist action shares: the hours from the station's clock (moved by
    // iTimeOffset and the action's own offset) fetched, prepared and delivered to the target
    // playlist as iDelivery says.
    void LoadPlaylists(int iDefaultPlaylist, int iTimeOffset, TDatabasePlaylistDelivery iDelivery);

private:
    std::int32_t fHours = 1;
    DatabaseAction::TPlaylistActionOptions fPlaylistOptions;
    QString fPostprocessingScript;

    // One hour's playlist of iDatabase with what the options ask done to it; the version text of
    // its fetch. iAccess is the run's one access to the database (null when the database is not
    // a library connection): fetch and advertising save share it.
    Ref<IPlaylist> FetchHour(TDateTime iSlot, IDatabase& iDatabase, TDBAccess* iAccess, QString& oVersion);
};

#define SENDALON_DATABASE_PLAYLIST_ACTION(NAME)                                                                        \
    class NAME : public TBaseDatabasePlaylistAction {                                                                  \
        SENDALON_CLASS(NAME, TBaseDatabasePlaylistAction)                                                              \
    public:                                                                                                            \
        static void DeclareClass(TClassDecl& c);                                                                       \
        explicit NAME(IInstanceData* iInstance);                                                                       \
                                                                                                                       \
    protected:                                                                                                         \
        ~NAME() override;                                                                                              \
        void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;                                                \
    };
SENDALON_DATABASE_PLAYLIST_ACTION(TDatabaseLoadPlaylistAction)
SENDALON_DATABASE_PLAYLIST_ACTION(TDatabaseLoadAndPlayPlaylistAction)
SENDALON_DATABASE_PLAYLIST_ACTION(TDatabaseInsertPlaylistAction)
SENDALON_DATABASE_PLAYLIST_ACTION(TDatabaseInsertAndPlayPlaylistAction)
#undef SENDALON_DATABASE_PLAYLIST_ACTION

class TDatabaseAppendPlaylistAction : public TBaseDatabasePlaylistAction {
    SENDALON_CLASS(TDatabaseAppendPlaylistAction, TBaseDatabasePlaylistAction)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TDatabaseAppendPlaylistAction(IInstanceData* iInstance);

protected:
    ~TDatabaseAppendPlaylistAction() override;
    // A new one starts with the next hour (NextPlaylist); a stored one keeps its own options.
    void AfterConstruction() override;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;
};

// Brings the database hours loaded into the target playlist up to date: the playback control's
// sync with the action's database, reading the hours of the action's sub-playlist.
class TDatabaseSyncAction : public TBaseDatabaseAction {
    SENDALON_CLASS(TDatabaseSyncAction, TBaseDatabaseAction)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TDatabaseSyncAction(IInstanceData* iInstance) : TBaseDatabaseAction(iInstance) { }

protected:
    ~TDatabaseSyncAction() override;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;
};

// Registers the database actions (and the generate-playlists action) for IID_IAction: a class
// provider the program installs with the core module, beside the other action classes.
void RegisterDatabaseActionClasses(IFactory* iFactory);
