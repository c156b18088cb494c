#pragma once
// The now-playing logger: the one place through which the system says which items start and
// stop on air. Whoever plays an item asks for a logging ticket when it starts and lets the
// ticket go when it stops; creating the ticket sends the start, releasing its last reference
// sends the stop, and while the item plays the holder may report title changes through it.
//
// For each start and stop the logger writes a "Start: %s" or "Stop: %s (%d seconds)" line to
// the system log and notifies MSG_ITEM_START / MSG_ITEM_STOP / MSG_ITEM_CURRENTTITLE on the
// caller's thread. A worker of its own then counts what is playing per item type and region
// and hands each event with those counts to every configured output (the log interface list)
// and to MSG_LOG_EVENT. Callers never wait for an output.
//
// Message data (TMessageRec::Data, in order):
//   MSG_ITEM_START         Item (Ref<IPlaylistItem>), Region (int), OnAir (bool), UniqueID (text)
//   MSG_ITEM_STOP          Item, Region, OnAir, UniqueID, ActualDuration (double, seconds)
//   MSG_ITEM_CURRENTTITLE  Item, Region, CurrentTitle (text)
//   MSG_LOG_EVENT          no data; the payload wraps the TLoggingEventAndStats
#include "app/syslog/log_interfaces.h"
#include "classes/enums/enum_types.h"
#include "classes/model/update_object.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

using SendalonTypes::TLoggingScopeOption;

// One start, stop, title change or not-playing notice.
struct TLoggingEvent {
    TDateTime CurrentTimestamp = 0;  // when it happened, on the instance's clock
    TLoggingScopeOption Scope{};     // the kind of event
    Ref<IPlaylistItem> Item;         // the item concerned
    std::uint8_t Region = 0;         // the region (studio) it plays in
    bool OnAir = false;              // whether the instance was on air when it started
    QString UniqueID;                // the play's identity, the same in all events of a ticket
    TDateTime StartTime = 0;         // when the item started, on the instance's clock
    double ActualDuration = 0;       // seconds played; stop events only
    QString CurrentTitle;            // title events only
    bool NoForward = false;          // the event is not logged at all
    std::int64_t NotPlayingSeq = 0;  // passed through untouched
};

// How many items of each type play in each region: [item type][region].
inline constexpr int LOGGING_STATS_ITEM_TYPES = 32;
inline constexpr int LOGGING_STATS_REGIONS = 256;
using TLoggingStats = std::array<std::array<std::int32_t, LOGGING_STATS_REGIONS>, LOGGING_STATS_ITEM_TYPES>;
static_assert(EnumValueCount<TPlaylistItemType> <= LOGGING_STATS_ITEM_TYPES, "one row of counters per item type");

// What the outputs receive: the event and the counts as they stood right after it was
// counted. The counts are one copy per event, shared by every receiver and never changed.
struct TLoggingEventAndStats {
    TLoggingEvent Event;
    std::shared_ptr<const TLoggingStats> Stats;

    // 0 for counts that are absent.
    std::int32_t Count(TPlaylistItemType iType, std::uint8_t iRegion) const
    {
        return Stats && int(iType) >= 0 && int(iType) < LOGGING_STATS_ITEM_TYPES ? (*Stats)[int(iType)][iRegion] : 0;
    }
};

// One play. Releasing the last reference ends it (the stop event). Any thread.
class ILoggingTicket : public virtual IInterface {
public:
    virtual Ref<IPlaylistItem> GetItem() = 0;
    virtual QString GetUniqueID() = 0;
    // A title event now; the ticket's own event does not change, so the stop event carries no
    // title.
    virtual void SetCurrentTitle(const QString& iTitle) = 0;
};

// Tickets kept by identity, so that a holder can end a play by its UniqueID.
class ILoggingTicketList : public virtual IUpdateObject {
public:
    // Stores the ticket under its UniqueID, replacing (and so perhaps ending) a ticket stored
    // under the same identity. A null ticket is ignored.
    virtual void Add(ILoggingTicket* iTicket) = 0;
    // Drops the ticket stored under iID, if any; that ends its play when it was the last
    // reference.
    virtual void RemoveByUniqueID(const QString& iID) = 0;
    virtual int GetCount() = 0;
};

class ILogger : public virtual IUpdateObject, public virtual ILoggerService {
public:
    // StartLogEx with the instance's current on-air state.
    virtual Ref<ILoggingTicket> StartLog(IPlaylistItem* iItem, std::uint8_t iRegion, bool iForceNoForward) = 0;
    // A new ticket: its start event is injected before this returns. Exception for a null
    // item. An item with pioNoLogging, or iForceNoForward, makes every event of the ticket a
    // NoForward one. Any thread.
    virtual Ref<ILoggingTicket> StartLogEx(IPlaylistItem* iItem, std::uint8_t iRegion, bool iOnAir,
                                           bool iForceNoForward) = 0;
    // Logs and announces the event on the caller's thread and queues it for the worker; does
    // nothing for a NoForward event or once the logger is going. Any thread.
    virtual void Inject(const TLoggingEvent& iEvent) = 0;
    // Queues the event for the worker as it is: no line, no item message, NoForward not
    // looked at. Nothing once the logger is going. Any thread.
    virtual void ForwardEvent(const TLoggingEvent& iEvent) = 0;
};

// What the logger asks of its surroundings; each has a default for a logger on its own.
struct TLoggerHooks {
    // The instance's on-air state for StartLog; off when absent.
    std::function<bool()> OnAir;
    // A monotonic millisecond count for the length of a play; the system's when absent.
    std::function<std::uint64_t()> TickCount;
};

class TLogger : public TUpdateObject, public virtual ILogger {
    SENDALON_CLASS(TLogger, TUpdateObject)
public:
    // How long the logger's destruction waits for its worker to hand out the events still
    // queued (the stops of a shutdown among them), in milliseconds.
    static constexpr std::uint32_t DRAIN_TIMEOUT = 2000;  // as the instance waits at shutdown

    static void DeclareClass(TClassDecl& c);

    explicit TLogger(IInstanceData* iInstance, TLoggerHooks iHooks = {});

    Ref<ILogInterfaceList> GetLogInterfaces() override;
    Ref<ILoggingTicket> StartLog(IPlaylistItem* iItem, std::uint8_t iRegion, bool iForceNoForward) override;
    Ref<ILoggingTicket> StartLogEx(IPlaylistItem* iItem, std::uint8_t iRegion, bool iOnAir,
                                   bool iForceNoForward) override;
    void Inject(const TLoggingEvent& iEvent) override;
    void ForwardEvent(const TLoggingEvent& iEvent) override;

    // Waits until the worker has handed out every event queued before the call; false when
    // iTimeout milliseconds passed first. The instance calls it before it switches the
    // outputs off at shutdown, so the last stops still reach them. Any thread but the
    // worker's.
    bool Drain(std::uint32_t iTimeout) override;

    // How long destruction waits for the worker (DRAIN_TIMEOUT unless set). Any thread.
    void SetDrainTimeout(std::uint32_t iTimeout);

    // A copy of the counters as the worker last left them. Any thread.
    TLoggingStats GetCurrentStats();

protected:
    ~TLogger() override;
    // Stops taking events, lets the worker hand out what is queued (bounded by the drain
    // timeout) and reports to the system log how many events it had to drop.
    void BeforeDestruction() override;

private:
    struct TPrivate;
    void ProcessLoggingEvent(const TLoggingEvent& iEvent);
    void Enqueue(const TLoggingEvent& iEvent);

    std::unique_ptr<TPrivate> d;
};

class TLoggingTicketList : public TUpdateObject, public virtual ILoggingTicketList {
    SENDALON_CLASS(TLoggingTicketList, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TLoggingTicketList(IInstanceData* iInstance);

    void Add(ILoggingTicket* iTicket) override;
    void RemoveByUniqueID(const QString& iID) override;
    int GetCount() override;

protected:
    ~TLoggingTicketList() override;

private:
    std::map<QString, Ref<ILoggingTicket>> fTickets;
};
