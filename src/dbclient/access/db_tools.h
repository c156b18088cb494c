#pragma once
// Small routines the database clients share: the folder tree and station lists made from
// replies, station groups from "Group\Name" station names, an item search as request
// parameters, the scheduler's options, the standard attributes of a database, an item's caption
// by its ID, and the recognition of the message that announces a changed hour playlist. None
// keeps state; every result belongs to the caller.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "db/types/db_types.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <memory>
#include <vector>

class IInstanceData;
class IItemSearchQuery;
class IPersistentArray;
class IPlaylist;
class IPlaylistVersionInfo;
class IStandardAttributes;
class IStrings;
class TDBAccess;
struct TDBStationInfo;
struct TMessageRec;

// One folder of the tree; a node owns its subfolders.
class TDBFolderTreeNode {
public:
    QString ID;  // "root" for the root, "unsorted" for the node of unfiled items
    QString Name;
    bool IsSmartFolder = false;
    TDBFolderTreeNode* Parent = nullptr;  // none for the root and the unfiled node
    std::vector<std::unique_ptr<TDBFolderTreeNode>> Subfolders;

    TDBFolderTreeNode* AddSubfolder(std::unique_ptr<TDBFolderTreeNode> iChild);
    // Depth first in list order; an empty ID looks for "unsorted". IDs compare exactly.
    TDBFolderTreeNode* FindByID(const QString& iID);
    // "?" when not found; empty for an empty ID that is not found.
    QString NameOfID(const QString& iID);
    // The names from the top-level folder down, joined by iDelimiter (the root not included).
    QString FullNameOfID(const QString& iID, const QString& iDelimiter);
};

// The tree of a "/folders" reply ("ID", "Name", "Parent" (missing: top level), "Smart").
// Folders whose parent is not in the tree are left out; iIncludeUnsorted appends the node
// "unsorted" ("Unsorted", translated) to the root's children.
std::unique_ptr<TDBFolderTreeNode> FolderTreeFromArray(IPersistentArray* iFolders, bool iIncludeUnsorted);
// "ID=Name" per folder, depth first, each line's data its depth (0 for top-level folders).
Ref<IStrings> FolderTreeToStrings(IPersistentArray* iFolders, bool iIncludeUnsorted);
// "ID=Name" per station.
Ref<IStrings> StationInfoToStrings(const std::vector<TDBStationInfo>& iStations);

struct TDBStationGroup {
    QString Name;
    std::vector<TDBStationInfo> Stations;
    // -1 when absent.
    int IndexOfStation(const QString& iID) const;
};
// "All" (translated) with every station first, then one group per distinct (ignoring case)
// prefix before the last backslash of a station name, sorted; a group holds the stations whose
// names begin with its name and a backslash (case counts), named by the rest.
std::vector<TDBStationGroup> BuildStationGroups(const std::vector<TDBStationInfo>& iStations);

// The parameters of a database search for the query: "term", the advanced filter's fields and
// conditions, and "limit".
Ref<IStrings> ItemSearchQueryToParams(IItemSearchQuery* iQuery);

// The options that are on in the configuration values ("RecursiveOpenerCloser"); a missing
// value takes its state from iDefaults.
DBTypes::TDBSchedulerOptions LoadSchedulerOptions(IStrings* iValues, const DBTypes::TDBSchedulerOptions& iDefaults);

// Hours a scheduler run generated for several stations, as the window that previews them gets
// them.
struct TDBSlotPlaylistsEntry {
    QString Station;
    QDateTime Slot;
    Ref<IPlaylist> Playlist;
};
using TDBSlotPlaylists = std::vector<TDBSlotPlaylistsEntry>;

// Seasons 1 to 8 from a station's configuration values ("SeasonConfig1" .. "SeasonConfig8", each
// the JSON text of one season). A season that is missing or cannot be read completely stays
// empty (no name, no periods), so a half-read season never claims dates; the others are read.
TDBSeasonConfigArray LoadSeasonConfigs(IStrings* iValues);

// A copy of the instance's standard attributes with the database's merged in (iAccess may be
// null); the instance's list stays as it is.
Ref<IStandardAttributes> GetStandardAttributeList(IInstanceData* iInstance, TDBAccess* iAccess);
// "ID: Title"; empty for an empty ID.
QString FormatIDAndName(TDBAccess* iAccess, const QString& iID);
// The stored item's title; "?" when it cannot be read.
QString ItemTitleOfID(TDBAccess* iAccess, const QString& iID);

// Whether the message announces a change of this hour playlist of this database. With a
// version stamp, the announcement of that very version (the echo of one's own save) is not one.
bool IsDBPlaylistChangeMessage(const TMessageRec& iMessage, const QString& iDatabaseID, int iSubPlaylist,
                               IPlaylistVersionInfo* iVersionInfo, const QDateTime& iSlot);
