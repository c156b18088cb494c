#pragma once
// The list that watches its items and their metadata and tells its own observers which of them
// changed. The items post their change messages to the list's queue; the list gathers the
// changes of a whole message batch per object and, when the batch's last message has been
// handled, posts its own change message, then one forwarded item-change message and one
// forwarded metadata-change message, each at most once and each carrying the changed objects
// with the OR of their change bits (TObjectsChangeMessagePayload as the message's ExtData).
//
// Every item of an observable list is observable; anything else is refused before it enters.
// The received messages are handled on the thread that serves the list's queue, under the list's
// update lock; the pending changes and the ID maps are only touched under that lock.
#include "classes/lists/base_list.h"

#include <QtCore/QHash>

#include <cstdint>
#include <vector>

// An object of the wrong kind where an interface is required: "Interface not supported".
SENDALON_EXCEPTION(EIntfCastError, Exception);

inline constexpr QUuid IID_IObservableList{0xE9CE75BB, 0x0A06, 0x4CF6, 0xB0, 0x3F, 0xCF, 0x9D, 0x7F, 0xFA, 0x64, 0x2B};
inline constexpr QUuid IID_IObjectsChangeMessagePayload{0x08FD3A6B, 0x75C7, 0x4E43, 0xA0, 0x56, 0xD3, 0x74, 0xB0, 0x40, 0xEB, 0xC0};

// The list's message types, as class attributes of the list class.
SENDALON_SINGLE_ATTRIBUTE(ReceivedItemChangeMessageAttribute, TMessageType);
SENDALON_SINGLE_ATTRIBUTE(ForwardedItemChangeMessageAttribute, TMessageType);
SENDALON_SINGLE_ATTRIBUTE(ReceivedMetadataChangeMessageAttribute, TMessageType);
SENDALON_SINGLE_ATTRIBUTE(ForwardedMetadataChangeMessageAttribute, TMessageType);

struct TObjectChanges {
    TObjectID ObjectID = 0;
    std::uint32_t ChangedDetails = 0;
};
using TObjectChangesArray = std::vector<TObjectChanges>;

// Accumulated change bits per object ID. A list fills it anew for every batch, and after an edit
// of a long playlist that is every later position: so it keeps its room when cleared, and it is
// an open-addressing table over an array of entries rather than a node per object.
class TObjectChangesDict {
public:
    // Where an object's entry stands in the current batch, kept by whoever reports that object
    // (a position's metadata) from one report to the next.
    struct THint {
        std::uint32_t Batch = 0;
        std::uint32_t Entry = 0;
    };

    void Add(TObjectID iObjectID, std::uint32_t iDetails);
    // The same for a reporter that keeps a hint, which finds the entry again without the table:
    // a pass over a long list reports every later position, and a table that size is a cache
    // miss per report. No two hints may be kept for one object ID.
    void Add(TObjectID iObjectID, std::uint32_t iDetails, THint& ioHint);
    bool IsEmpty() const noexcept { return fEntries.empty(); }
    int Count() const noexcept { return int(fEntries.size()); }
    // Empties the table and keeps its room.
    void Clear() noexcept;
    // The entries in the order their objects were first added.
    TObjectChangesArray ToChangesArray() const { return fEntries; }

private:
    // The entry of the object, added when missing; the table holds every entry.
    std::uint32_t IndexedAdd(TObjectID iObjectID, std::uint32_t iDetails);
    // Puts the entries added by hint alone into the table.
    void IndexAll();
    void Grow();

    // A slot: the entry's position + 1 (0: free) and the upper half of its ID's hash, so that a
    // probe past other objects' slots does not read their entries.
    struct TSlot {
        std::uint32_t Entry = 0;
        std::uint32_t Tag = 0;
    };

    TObjectChangesArray fEntries;
    std::vector<TSlot> fSlots;  // a power of two, at most half full
    std::vector<std::uint32_t> fSlotOfEntry;
    // False while every entry came with a hint: the table is then empty and unused.
    bool fIndexed = false;
    std::uint32_t fBatch = 1;  // hints of earlier batches do not count
};

// The payload of a forwarded change message. Immutable; any thread.
class IObjectsChangeMessagePayload : public virtual IInterface {
public:
    virtual TObjectChangesArray GetChanges() const = 0;
    // The OR of the change bits of all entries.
    virtual std::uint32_t GetAllChangedDetails() const = 0;
};

class TObjectsChangeMessagePayload final : public TInterfacedObject, public IObjectsChangeMessagePayload {
public:
    explicit TObjectsChangeMessagePayload(TObjectChangesArray iChanges);

    TObjectChangesArray GetChanges() const override { return fChanges; }
    std::uint32_t GetAllChangedDetails() const override { return fAllChangedDetails; }

private:
    const TObjectChangesArray fChanges;
    const std::uint32_t fAllChangedDetails;
};

class IObservableList : public virtual IBaseList {
public:
    // The forwarded message types of the class.
    virtual TMessageType GetItemChangeMessage() = 0;
    virtual TMessageType GetMetadataChangeMessage() = 0;
    // The first position whose item has the object ID; -1 when none.
    virtual int IndexOfID(TObjectID iID) = 0;
    // Null when absent.
    virtual Ref<IObservable> FindByID(TObjectID iID) = 0;
    // The item whose metadata has the object ID; null when absent.
    virtual Ref<IObservable> FindByMetadataID(TObjectID iID) = 0;
};

class TObservableListClassConfig : public TBaseListClassConfig {
public:
    using TBaseListClassConfig::TBaseListClassConfig;

    TMessageType ReceivedItemChangeMessage = MSG_CHANGE;
    TMessageType ForwardedItemChangeMessage = MSG_LIST_ITEMCHANGE;
    TMessageType ReceivedMetadataChangeMessage = MSG_METADATA_CHANGE;
    TMessageType ForwardedMetadataChangeMessage = MSG_LIST_METADATACHANGE;

protected:
    void ApplyAttribute(const TCustomAttribute& A) override;
};

class TObservableList : public TBaseList, public virtual IObservableList {
    SENDALON_CLASS(TObservableList, TBaseList)
public:
    // Change bits: an item changed, an item's metadata changed. Both are reported with the
    // last message of a batch.
    static constexpr std::uint32_t ctItemChange = 0x2;
    static constexpr std::uint32_t ctMetadataChange = 0x4;

    static void DeclareClass(TClassDecl& c);

    explicit TObservableList(IInstanceData* iInstance);

    const TObservableListClassConfig& ObservableListClassConfig() const noexcept { return *fObservableListClassConfig; }

    // IObservableList
    TMessageType GetItemChangeMessage() override;
    TMessageType GetMetadataChangeMessage() override;
    int IndexOfID(TObjectID iID) override;
    Ref<IObservable> FindByID(TObjectID iID) override;
    Ref<IObservable> FindByMetadataID(TObjectID iID) override;

protected:
    ~TObservableList() override;

    // Under the update lock. An item change: its bits are added to the item's entry and the
    // deferred item bit is raised.
    virtual void QueueItemChange(TObjectID iObjectID, std::uint32_t iDetails);
    // A metadata change known by the metadata's object ID: recorded through
    // QueueItemMetadataChange under the ID of the metadata's item (nothing when the metadata is
    // not in the list).
    void QueueMetadataChange(TObjectID iMetadataID, std::uint32_t iDetails, bool iBroadcast);
    // A change of the metadata of the item iItemID, recorded under that ID. iBroadcast: forward
    // when the update level closes, without waiting for the end of a message batch.
    virtual void QueueItemMetadataChange(TObjectID iItemID, std::uint32_t iDetails, bool iBroadcast);

    // While set, QueueItemMetadataChange records through this hint of the reporting metadata
    // (only where no item can be in the list twice). Under the update lock.
    TObjectChangesDict::THint* fMetadataHint = nullptr;

    // Refuses an item that is not observable, before it enters.
    void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void ReserveItems(int iCount) override;
    void HandleMessageEx(const TMessageRec& iMessage, int iRemaining, bool iIsLast) override;
    void DoNotifyChange() override;

private:
    struct TItemEntry {
        IObservable* Item = nullptr;  // held by the list's entries while it is in the map
        int Count = 0;                // how often the item is in the list
    };

    const TObservableListClassConfig* const fObservableListClassConfig;
    bool fBroadcastPending = false;
    TObjectChangesDict fPendingItemChanges;
    TObjectChangesDict fPendingMetadataChanges;
    TKeyTable<TItemEntry> fItemIDMap;  // by item ID
    QHash<TObjectID, TObjectID> fMetadataIDMap;  // metadata ID -> item ID
    // Both maps are left alone through a bulk change and rebuilt when next asked.
    bool fIDMapsStale = false;
    void EnsureIDMaps();
};
