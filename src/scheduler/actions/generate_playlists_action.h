#pragma once
// The action that fills the coming hours of a station's schedule with generated hour playlists,
// unattended (the event scheduler, an action list, a remote command or a script runs it): for
// each hour of a range that starts now or at the next full hour, the hour, music and transition
// templates assigned to that hour go through one scheduler run, and the result is saved as the
// hour's playlist. Hours that already have a playlist are left alone unless the action overwrites
// them (or, when asked, they hold errors). Progress goes to the system log.
//
// "Now" is the station's clock (the instance's FakeNow with its time correction) moved by the
// offsets; only the scheduler log's file name takes the wall clock. The hour the clocks skip when
// daylight saving time begins is neither generated nor counted, as the playlist actions do not
// load it; the hour passed twice when it ends is one hour of the library and is generated once.
//
// A failing request, generation or save ends the run with its error; the hours saved before stay.
#include "scheduler/actions/database_actions.h"

// A database action configured with the database action dialog.
class TBaseDBAction : public TBaseDatabaseAction, public virtual IDBAction {
    SENDALON_CLASS(TBaseDBAction, TBaseDatabaseAction)
public:
    explicit TBaseDBAction(IInstanceData* iInstance) : TBaseDatabaseAction(iInstance) { }

    QString GetDatabaseID() override { return TBaseDatabaseAction::GetDatabaseID(); }
    void SetDatabaseID(const QString& iValue) override { TBaseDatabaseAction::SetDatabaseID(iValue); }
    std::int32_t GetSubPlaylist() override { return TBaseDatabaseAction::GetSubPlaylist(); }
    void SetSubPlaylist(std::int32_t iValue) override { TBaseDatabaseAction::SetSubPlaylist(iValue); }

protected:
    ~TBaseDBAction() override;
};

class TDBGeneratePlaylistsAction : public TBaseDBAction, public virtual IDBGeneratePlaylistsAction {
    SENDALON_CLASS(TDBGeneratePlaylistsAction, TBaseDBAction)
public:
    // Class ID "DatabaseGeneratePlaylists", description "Generate playlists".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDBGeneratePlaylistsAction>& f);
    explicit TDBGeneratePlaylistsAction(IInstanceData* iInstance) : TBaseDBAction(iInstance) { }

    // The number of hours to generate; 0 does nothing at all.
    std::int32_t GetHours();
    void SetHours(std::int32_t iValue);
    // Begin with the current hour instead of the next one.
    bool GetIncludeCurrent();
    void SetIncludeCurrent(bool iValue);
    // Generate hours that already have a playlist, replacing it.
    bool GetOverwrite();
    void SetOverwrite(bool iValue);
    // Without Overwrite: generate an existing hour again when its playlist has items in error.
    bool GetOverwriteErrors();
    void SetOverwriteErrors(bool iValue);
    // Let the scheduler write its log file.
    bool GetDebugLog();
    void SetDebugLog(bool iValue);

protected:
    ~TDBGeneratePlaylistsAction() override;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;

private:
    std::int32_t fHours = 1;
    bool fIncludeCurrent = false;
    bool fOverwrite = false;
    bool fOverwriteErrors = false;
    bool fDebugLog = false;
};

// Registers the generate-playlists action for IID_IAction (RegisterDatabaseActionClasses calls it).
void RegisterGeneratePlaylistsActionClass(IFactory* iFactory);
