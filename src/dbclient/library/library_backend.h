#pragma once
// The SQL backend with the library's routes: items (lists, searches, single items, writes),
// folders, templates and hour playlists. Items pass through the item model: rows become playlist
// items of the classes the instance's factory knows, and those items become the documents a
// client gets.
//
// Sets of item IDs travel between steps in temporary tables (column idx) that their creator
// always drops; search text and filter values reach SQL only as bound parameters.
#include "db/backend/sql_backend.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QHash>

#include <map>
#include <optional>

class IFactory;
class IPlaylist;

// One loaded item: the item and its document.
struct TPlaylistItemDictEntry {
    Ref<IPlaylistItem> Item;
    Ref<IPersistentObject> Obj;
};
using TPlaylistItemDict = std::map<std::int32_t, TPlaylistItemDictEntry>;

// The search a client asks for: a term and optional filters. Conditions by their keys.
struct TLibrarySearchTextFilter {
    SendalonTypes::TItemSearchTextCondition Condition = SendalonTypes::istcEquals;
    QString Value;
};
struct TLibrarySearchAttribute {
    QString Attribute;
    SendalonTypes::TItemSearchAttributeCondition Condition = SendalonTypes::isacEquals;
    QString Value, MinValue, MaxValue;
};
struct TLibrarySearch {
    QString Term;
    int Limit = 0;
    TLibrarySearchTextFilter Title, Artist, Comment{SendalonTypes::istcContains, {}}, EndType, DatabaseID, ExternalID;
    SendalonTypes::TItemSearchEnumSetCondition ItemTypesCondition = SendalonTypes::isescOneOf;
    TPlaylistItemTypes ItemTypes;
    double DurationMin = 0, DurationMax = 0, RampMin = 0, RampMax = 0;
    std::vector<TLibrarySearchAttribute> Attributes;

    // Whether nothing at all is asked (no term, no filter): such a query finds nothing.
    bool IsEmpty() const;
    // The stored form of a smart folder's query, and back (unknown members ignored).
    Ref<IPersistentObject> Save() const;
    static TLibrarySearch Load(IPersistentObject* iObject);
};

// A search term split into its words: blanks separate words, a double-quoted phrase is one
// word without its quotes. EInvalidRequest "Invalid search term: ..." for an unclosed quote.
QStringList SplitSearchTerm(const QString& iTerm);

struct TLibrarySearchFilter;

class TLibrarySQLDBBackend : public TSQLDBBackend {
public:
    // iInstance is needed: items are made by its factory.
    TLibrarySQLDBBackend(IInstanceData* iInstance, const TSQLDBBackendSettings& iSettings, Ref<ISQLConnection> iConnection);

    IInstanceData* Instance() const { return fLibraryInstance; }
    IFactory* Factory() const;

    // The requested items of the table (column idx) with their documents; contained items are
    // loaded too and complete their containers.
    TPlaylistItemDict LoadItems(const QString& iSourceTable, bool iLoadIcons, IProgressIndicator* iProgress);
    // EDBBackendException404 for text that is no number or an ID that is not stored.
    Ref<IPlaylistItem> LoadSingleItem(const QString& iID);
    // The documents of the table's items with their use times, folders and restrictions; the
    // first iLimit rows of the table when iLimit > 0. iWithinLimit: the selection itself stopped
    // at the limit, so the table is not counted.
    virtual Ref<IPersistentArray> ServeItemList(const QString& iTable, const QString& iFilterID, IProgressIndicator* iProgress,
                                                bool iSort, int iLimit, bool iLoadIcons, const QDateTime& iSlot,
                                                std::int32_t iStation, bool iWithinLimit = false);

    static TLibrarySearch ParamsToSearchQuery(IStrings* iParameters, bool iAdvanced);
    // The items the term finds that pass every filter, in one statement. With a limit only the
    // first of them by ID (by rank on PostgreSQL's full text), as many as the limit; then true
    // (the table holds no more rows than the limit).
    bool SearchItemsIntoTable(const TLibrarySearch& iQuery, const QString& iTable);
    void FolderItemsIntoTable(std::int32_t iFolder, bool iRecursive, const QString& iTable, std::int32_t iStation);
    bool IsSmartFolder(std::int32_t iFolder, std::int32_t iStation);
    // Deletes the folder and every folder below it (their item links and values; the items
    // stay). A stored tree that already holds a cycle is walked once per folder.
    void DeleteFolderRecursive(std::int32_t iFolder);
    // Whether iFolder is iRoot or lies below it (walking up from iFolder; a cycle met on the way
    // ends the walk).
    bool IsFolderInSubtree(std::int32_t iFolder, std::int32_t iRoot);

    // A new items row for the item; its new ID. The detail rows follow (SaveItemData).
    std::int32_t InsertItem(IPlaylistItem* iItem);
    // Replaces item iID and its detail rows with the document's item.
    void UpdateItemData(std::int32_t iID, IPersistentObject* iDocument);
    void SaveItemData(std::int32_t iID, IPlaylistItem* iItem);

    void DropTable(const QString& iTable);
    // On the way out of a failure: a table that cannot be dropped now (PostgreSQL refuses every
    // statement of a failed transaction) goes with the rollback; the first failure is reported.
    void DropTableAfterFailure(const QString& iTable);

protected:
    ~TLibrarySQLDBBackend() override = default;
    void AddRoutes(std::vector<TDBRoute>& ioRoutes) override;

private:
    void SaveContainerContent(std::int32_t iID, IPlaylist* iPlaylist, std::int32_t iFirstPosition);
    // The term's matches that pass every filter; whether the selection stopped at the query's
    // limit itself.
    bool SearchTermIntoTable(const TLibrarySearch& iQuery, const QString& iTable,
                             const std::vector<TLibrarySearchFilter>& iFilters);
    // iLimit > 0: only the best iLimit matches.
    void NativeSearchIntoTable(const QString& iTerm, const QString& iTable, int iLimit,
                               const std::vector<TLibrarySearchFilter>& iFilters);
    // Whether the table holds no more than iLimit rows.
    bool WithinLimit(const QString& iTable, int iLimit);
    // Whether the database keeps the word index of its system (asked once per backend).
    bool WordIndexPresent();

    IInstanceData* fLibraryInstance;  // back link, not counted
    std::optional<bool> fWordIndex;
    bool fJitOff = false;  // PostgreSQL: the session compiles no statements
};

// The document of a loaded item: its saved form with "EffectiveDuration", "Created" and
// "Updated".
Ref<IPersistentObject> ItemDocument(IPlaylistItem* iItem, const QDateTime& iCreated, const QDateTime& iUpdated);
// Whether the item's class declares the persistent field (file name, URL, backup names).
bool HasItemField(IPlaylistItem* iItem, const QString& iName);
// "yyyy-mm-ddThh:nn:ss", empty for an invalid date-time.
QString DBDateTimeText(const QDateTime& iValue);
// An ISO 8601 date-time or date (then its midnight), local time; invalid when the text is neither.
QDateTime ISODateTime(const QString& iText);
// A stored time as documents show it: empty when it was never given (invalid, or the zero day
// 1899-12-30 that stored date-times count from).
QString StoredTimeText(const QDateTime& iValue);
// A date-time member of a document for a column that may be NULL: NULL when empty, the zero day
// when the text cannot be read.
void BindOptionalTime(ISQLPreparedStatement* iStatement, const QString& iParameter, IPersistentObject* iDocument,
                      const QString& iName);
// The time a request names in iName ("yyyy-mm-ddThh:nn:ss"), or now when absent or unreadable.
QDateTime ParamDateTime(IStrings* iParameters, const QString& iName, bool iNowWhenMissing);

// Routes of the library, in the dispatcher's order.
void AddFolderRoutes(std::vector<TDBRoute>& ioRoutes);
// Hour, music and transition templates and their assignments (seven routes per kind).
void AddTemplateRoutes(std::vector<TDBRoute>& ioRoutes);
void AddItemRoutes(std::vector<TDBRoute>& ioRoutes);
// An item's folders and its restrictions at the calling station, read and replaced.
void AddItemPartRoutes(std::vector<TDBRoute>& ioRoutes);
// An item's campaigns, read and replaced.
void AddItemCampaignRoutes(std::vector<TDBRoute>& ioRoutes);
void AddPlaylistRoutes(std::vector<TDBRoute>& ioRoutes);
// The play log (start and stop reports, lists and statistics) and the campaigns by date.
void AddPlaylistLogRoutes(std::vector<TDBRoute>& ioRoutes);
TLibrarySQLDBBackend& LibraryBackend(TSQLDBBackend& iBackend);
