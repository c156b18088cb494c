#pragma once
// Advertising in playlists that already exist. Advertising containers remember their origin
// (database, station, hour slot, block), so a playlist made hours or days ago can have its blocks
// made again from the current campaigns (UpdateAdvertisingInPlaylist), and a hand-made hour can
// get the blocks of its hour at their projected times (InsertAdvertising). Both make the blocks
// with the advertising scheduler and run in the caller's thread.
//
// The access client's automatic update of stored hours reaches the refresh through the hook the
// program installs (SetAdvertisingRefreshRunMaker): one TAdvertisingRefreshRun for all the
// hours of one update. The script procedures "UpdateAdvertising" and
// "UpdateAdvertisingEx" are UpdateAdvertisingForScript and UpdateAdvertisingInPlaylist; their
// script bindings come with the playlist bindings of the script language.
#include "classes/system/date_time.h"
#include "dbclient/access/db_access.h"  // IAdvertisingRefreshRun

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

class IInstanceData;
class IPlaylist;
class IProgressIndicator;

// What changes in a container's content counts, when the new block is compared with the old
// one: everything but the items' timing and their position data.
inline constexpr std::uint32_t kAdContentComparisonFilter = 0x480000;

// Makes every advertising container of iPlaylist (in playlist order, as they were when the run
// began) again from its origin and puts the new spots into the old container when they differ:
// the container itself (its place, title, colour, origin) stays. A container of another kind
// than the block now makes (a plain block that became regional, say) is left as it is. The
// database is the configured one with the container's ID, else the first connection marked to
// serve advertising updates by default; the station is the container's, else the connection's
// default. One scheduler per database and station serves the whole run.
//
// oInspected: containers made again; oChanged: containers whose content was replaced; oErrors
// (cleared first): with the connection's option to refuse blocks with errors, the error check's
// messages and "<time>, block <n> has errors, refusing to update" for each block left alone.
// Raises, ending the run with what was done so far kept, for a container without a database
// ("Database information missing"), an unknown database ("Unknown database: %s"), a database
// that is no library connection ("Invalid database type") and what the scheduler raises.
// iProgress may be null.
void UpdateAdvertisingInPlaylist(IInstanceData* iInstance, IPlaylist* iPlaylist, int& oInspected, int& oChanged,
                                 QStringList& oErrors, IProgressIndicator* iProgress);

// UpdateAdvertisingInPlaylist over several playlists with one scheduler per database and station
// for all of them: the campaigns, the blocks' configuration and the spots are read at the first
// container of a pair and serve every later one, so changes made to them while the run lives are
// not seen (a new run sees them).
class TAdvertisingRefreshRun final : public IAdvertisingRefreshRun {
public:
    explicit TAdvertisingRefreshRun(IInstanceData* iInstance);
    ~TAdvertisingRefreshRun() override;
    TAdvertisingRefreshRun(const TAdvertisingRefreshRun&) = delete;
    TAdvertisingRefreshRun& operator=(const TAdvertisingRefreshRun&) = delete;

    void Refresh(IPlaylist* iPlaylist, int& oInspected, int& oChanged, QStringList& oErrors) override;
    // The same with a progress indicator (may be null).
    void Refresh(IPlaylist* iPlaylist, int& oInspected, int& oChanged, QStringList& oErrors,
                 IProgressIndicator* iProgress);

private:
    class TSchedulerPool;
    IInstanceData* fInstance;
    std::unique_ptr<TSchedulerPool> fSchedulers;
};

// The script procedure "UpdateAdvertising": the refresh without progress, every message to the
// system log as an error, then "Advertising containers inspected: %d, changed: %d" as
// information. Failures pass to the caller.
void UpdateAdvertisingForScript(IInstanceData* iInstance, IPlaylist* iPlaylist);

// Adds the advertising blocks of the hour slot iSlot (the start of the hour) of iStation in
// iDatabase to the hour playlist iPlaylist: each block that the playlist does not hold yet (a
// container of this database, station, slot and block), in the order of their projected times,
// before the first item that starts at or after the block's projected time and after the block
// inserted before it. Raises EMessage "Cannot execute Insert Advertising because block %d is
// not configured as container" for the first block that is not packed into a container, and
// ERangeError for a configuration of more than 128 blocks, both before anything is changed.
//
// The items' start times are read within the hour of iSlot whatever day the playlist was timed
// on (a playlist times itself around the station clock's day), so an hour of another day gets
// its blocks where they belong.
void InsertAdvertising(IInstanceData* iInstance, IPlaylist* iPlaylist, TDBAccess* iDatabase, const QString& iStation,
                       TDateTime iSlot);
