#pragma once
// What the playout reads of a music database's stored hour playlists to bring hours it has
// loaded up to date. Here, below both the playout and the databases, so the playback control
// reaches the one interface without the database client; a database without it has no stored
// hours to follow.
#include "classes/model/interface.h"

class QDateTime;
class IPlaylist;
class IPlaylistVersionInfo;

// One session with the stored hours of one sub-playlist of the database's default station, made
// for one run and let go after it. Failures of the database reach the caller.
class IHourPlaylistReader : public virtual IInterface {
public:
    // The version stamp of the hour that starts at iSlot; an hour never stored has an empty
    // version.
    virtual Ref<IPlaylistVersionInfo> GetHourVersionInfo(const QDateTime& iSlot) = 0;
    // The hour that starts at iSlot, with the stamp it was read with.
    virtual Ref<IPlaylist> GetHourPlaylist(const QDateTime& iSlot, Ref<IPlaylistVersionInfo>& oVersionInfo) = 0;
};

class IHourPlaylistDatabase : public virtual IInterface {
public:
    // A reader of sub-playlist iSubPlaylist (0: the master playlist of each hour) on an access of
    // its own, opened on the calling thread with the stored login; the database's failure when
    // none can be made. The number goes to the database as it is, as the loading actions send it.
    virtual Ref<IHourPlaylistReader> OpenHourPlaylistReader(int iSubPlaylist) = 0;
};
