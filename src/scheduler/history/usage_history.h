#pragma once
// When each artist and title was last scheduled on the run's station: read from the stored hour
// playlists before the run's reference slot when the run starts, then moved on by every item
// the run places, so later hours of the run see the picks of the earlier ones. Nothing of it is
// written back; the next run reads the stored hours again.
//
// Artists are kept by name (every name of an artist text's identity, see TArtistIdentity),
// titles by their key (NormalizeTitle). Alternative artists and titles come from the item
// attributes the configuration names.
//
// Every name and key gets a number the first time the run meets it; an item keeps the numbers
// of its names and keys (TItemCacheEntry::ArtistKeys, TitleKeys), so the smart pick, which
// weighs thousands of items per pick, reads their last uses by number instead of hashing and
// comparing their texts again in every pick.
#include "classes/system/date_time.h"
#include "scheduler/history/artist_identity.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <vector>

class IPlaylistItem;
class TDBAccess;
class TItemCacheEntry;
class TSchedulerFolders;
class TSchedulerLog;
struct TSchedulerRunConfig;

// The last uses of one kind of name (artists, or title keys), each name numbered once.
class TLastUseTable {
public:
    // The name's number; a name met for the first time is numbered, not stored (no use yet).
    int Key(const QString& iName);
    const QString& Name(int iKey) const { return fNames[std::size_t(iKey)]; }
    // 0 when never (or not stored).
    TDateTime LastUse(int iKey) const { return fUses[std::size_t(iKey)]; }
    TDateTime LastUse(const QString& iName) const;
    void Store(int iKey, TDateTime iTime);
    // Stores iTime unless the name holds a later use already.
    void StoreLatest(int iKey, TDateTime iTime);
    // The stored names with their last uses.
    QHash<QString, TDateTime> Stored() const;

private:
    QHash<QString, int> fKeys;
    std::vector<QString> fNames;
    std::vector<TDateTime> fUses;
    std::vector<bool> fStored;
};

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
    // The numbers of the entry's artist identity (in ItemArtistGroups' order) and of its title's
    // and alternative titles' keys (title first), worked out once per entry; for ArtistTable()
    // and TitleTable().
    const std::vector<int>& ItemArtistKeys(TItemCacheEntry& ioEntry);
    const std::vector<int>& ItemTitleKeys(TItemCacheEntry& ioEntry);

    // 0 when never.
    TDateTime ArtistLastUse(const QString& iName) const { return fArtists.LastUse(iName); }
    TDateTime TitleLastUse(const QString& iKey) const { return fTitles.LastUse(iKey); }
    QHash<QString, TDateTime> Artists() const { return fArtists.Stored(); }
    QHash<QString, TDateTime> Titles() const { return fTitles.Stored(); }
    const TLastUseTable& ArtistTable() const { return fArtists; }
    const TLastUseTable& TitleTable() const { return fTitles; }
    TArtistIdentity& Identity() { return fIdentity; }

private:
    void LogTable(const TLastUseTable& iTable);
    // Forgets the entry's numbers and artist identity when another history made them.
    void ClaimKeys(TItemCacheEntry& ioEntry) const;

    TSchedulerLog& fLog;
    TArtistIdentity fIdentity;
    QString fAlternativeArtistAttribute, fAlternativeTitleAttribute;
    TLastUseTable fArtists;
    TLastUseTable fTitles;
    const std::uint64_t fNumbering;  // what items' keys belong to
};
