#pragma once
// When each artist and title was last scheduled on the run's station: read from the stored hour
// playlists before the run's reference slot when the run starts, then moved on by every item
// the run places, so later hours of the run see the picks of the earlier ones. Nothing of it is
// written back; the next run reads the stored hours again.
//
// Artists are kept by name (every name of an artist text's identity, see TArtistIdentity),
// titles by their key (NormalizeTitle). Alternative artists and titles come from the item
// attributes the configuration names.
#include "classes/system/date_time.h"
#include "scheduler/history/artist_identity.h"

#include <QtCore/QHash>
#include <QtCore/QString>

class IPlaylistItem;
class TDBAccess;
class TItemCacheEntry;
class TSchedulerFolders;
class TSchedulerLog;
struct TSchedulerRunConfig;

class TUsageHistory {
public:
    // Takes the configured separators and artist groups (malformed JSON raises, which ends the
    // run before it starts) and the names of the alternative attributes.
    TUsageHistory(const TSchedulerRunConfig& iConfig, TSchedulerLog& iLog);

    // The artists' and titles' latest slots before iReferenceSlot (0: no limit) in the station's
    // stored hours, each logged as a table. A name met twice keeps its later slot.
    void Load(TDBAccess* iAccess, const QString& iStation, TDateTime iReferenceSlot);

    // Records the use of an item and, for a container, of every item inside it in iSlot: every
    // name of its artist, its alternative artists, its title's key and its alternative titles'
    // keys take iSlot (even when they held a later one). An item of the run's own database
    // (iDatabaseUniqueID) that the run loaded (iFolders, may be null) gets iSlot as its last use
    // and moves to the end of the folders that hold it.
    void UpdateItemStatistics(IPlaylistItem* iItem, TDateTime iSlot, const QString& iDatabaseUniqueID,
                              TSchedulerFolders* iFolders);

    // The entry's artist identity: its artist's and its alternative artists' names with their
    // groups, worked out once per entry.
    const QStringList& ItemArtistGroups(TItemCacheEntry& ioEntry);

    // 0 when never.
    TDateTime ArtistLastUse(const QString& iName) const { return fArtists.value(iName, 0); }
    TDateTime TitleLastUse(const QString& iKey) const { return fTitles.value(iKey, 0); }
    const QHash<QString, TDateTime>& Artists() const { return fArtists; }
    const QHash<QString, TDateTime>& Titles() const { return fTitles; }
    TArtistIdentity& Identity() { return fIdentity; }

private:
    static void StoreLatestUse(QHash<QString, TDateTime>& ioTable, const QString& iKey, TDateTime iTime);
    void LogTable(const QHash<QString, TDateTime>& iTable);

    TSchedulerLog& fLog;
    TArtistIdentity fIdentity;
    QString fAlternativeArtistAttribute, fAlternativeTitleAttribute;
    QHash<QString, TDateTime> fArtists;
    QHash<QString, TDateTime> fTitles;
};
