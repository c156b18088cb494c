#pragma once
// The actions that work with the music database: load, insert or append the hour playlists of a
// database into a playlist of the playout, bring loaded hours up to date, and fill the coming
// hours of a station with generated playlists. Their classes need the database's access client,
// which lies above this area, so they live in the scheduler area and register themselves from
// there; their interfaces stand here, beside the other actions', so the action forms reach them.
#include "tools/actions/action.h"

#include "classes/enums/enum_types.h"

// An action that works on one configured database of the instance.
class IDatabaseAction : public virtual IAction {
public:
    // The unique ID of the configured database ("SendalonDB:<dbid>"); empty: the first enabled
    // database of the instance's list.
    virtual QString GetDatabaseID() = 0;
    virtual void SetDatabaseID(const QString& iValue) = 0;
    // The number of the sub-playlist of an hour the action fetches or saves.
    virtual std::int32_t GetSubPlaylist() = 0;
    virtual void SetSubPlaylist(std::int32_t iValue) = 0;
};

// An action that brings hour playlists of the database into a playlist of the playout.
class IDatabasePlaylistAction : public virtual IDatabaseAction {
public:
    virtual DatabaseAction::TPlaylistActionOptions GetPlaylistOptions() = 0;
    virtual void SetPlaylistOptions(const DatabaseAction::TPlaylistActionOptions& iValue) = 0;
};

// A database action configured with the database action dialog.
class IDBAction : public virtual IDatabaseAction { };

// Fills the coming hours of the database's station with generated hour playlists.
class IDBGeneratePlaylistsAction : public virtual IDBAction { };
