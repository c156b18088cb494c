/*
 * Turns the life of a ticket into start, title and stop events and carries them to the outputs in
 * two stages. A ticket reaches the logger through a shared link; Inject then writes the log line,
 * notifies observers on the calling thread and queues the event. On the worker,
 * ProcessLoggingEvent updates the counters and hands the event out together with a snapshot of
 * them. A pair of running counts, queued and handled, tells Drain and the shutdown code what is
 * still outstanding. Destruction cuts the link first, then drains the queue and destroys it before
 * the members its handler uses.
 */
#include "playlist/logs/now_playing_logger.h"

#include "app/syslog/log_interface_list.h"
#include "classes/threads/async_queue.h"
#include "classes/system/debug_output.h"
#include "classes/model/instance_data.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/system_info.h"
#include "classes/texts/value_text.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

using namespace Qt::StringLiterals;

namespace {

// Shared by a logger and its tickets. A ticket may outlive its logger (a player still holding
// one when the instance goes): it then ends without touching the logger, which clears the
// link, waiting for the tickets that are injecting right now, before it goes.
struct TLoggerLink {
    // Held shared while an event is injected, so tickets on different threads do not block each
    // other here, and exclusively when the link is cleared.
    std::shared_mutex Lock;
    ILogger* Logger = nullptr;  // under Lock; null once the logger is going
    std::function<std::uint64_t()> TickCount;  // fixed at creation
};

// Builds the event and injects it while the logger is there; nothing once it has gone, not
// even a look at the clock.
template <class F>
void InjectThroughLink(TLoggerLink& iLink, F&& iMakeEvent)
{
    // Stays held until Inject returns; the logger cannot finish clearing the link, and so cannot
    // go away, while a call into it is running.
    std::shared_lock lock(iLink.Lock);
    if (iLink.Logger)
        iLink.Logger->Inject(iMakeEvent());
}

QVariant ItemVariant(const Ref<IPlaylistItem>& iItem)
{
    return QVariant::fromValue(iItem);
}

QString ItemSummary(const Ref<IPlaylistItem>& iItem)
{
    // An event without an item is allowed here and gives an empty summary in the log line.
    return iItem ? iItem->GetSummary() : QString();
}

void LogLine(ISystemLog* iLog, const QString& iText)
{
    if (!iLog)
        return;
    try {
        iLog->Log(lcPlaylist, iText);
    } catch (...) {
        // The event still goes to the message bus and the outputs.
        DebugOutput(u"Logger: %1 not logged: %2"_s.arg(iText, CurrentExceptionText()));
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TLoggingTicket

class TLoggingTicket : public TInstanceObject, public virtual ILoggingTicket {
    SENDALON_CLASS(TLoggingTicket, TInstanceObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("LoggingTicket").Description("Logging ticket"); }

    // iItem must not be null, since its options are read below; StartLogEx rejects null before it
    // creates a ticket.
    TLoggingTicket(IInstanceData* iInstance, std::shared_ptr<TLoggerLink> iLink, IPlaylistItem* iItem,
                   std::uint8_t iRegion, bool iOnAir, bool iForceNoForward)
        : TInstanceObject(iInstance), fLink(std::move(iLink))
    {
        // The length of the play is measured with this count, not with the instance's clock, which
        // supplies only the timestamps.
        fStartTS = fLink->TickCount();
        const TDateTime now = iInstance->FakeNow();
        fEvent.CurrentTimestamp = now;
        fEvent.StartTime = now;
        fEvent.Item = Ref<IPlaylistItem>(iItem);
        fEvent.Region = iRegion;
        fEvent.OnAir = iOnAir;
        fEvent.UniqueID = CreateGUIDString();
        fEvent.NoForward = iForceNoForward || iItem->GetOptions().Contains(pioNoLogging);
        // Comes last because the start is a copy of fEvent and needs the fields above filled in.
        // fEvent keeps its default Scope; the start, title and stop events each set theirs on
        // their own copy.
        InjectThroughLink(*fLink, [this] {
            TLoggingEvent start = fEvent;
            start.Scope = lsoOnStart;
            return start;
        });
    }

    Ref<IPlaylistItem> GetItem() override { return fEvent.Item; }
    QString GetUniqueID() override { return fEvent.UniqueID; }

    void SetCurrentTitle(const QString& iTitle) override
    {
        // Reads fEvent and changes only a local copy, so concurrent title calls need no lock in
        // the ticket.
        InjectThroughLink(*fLink, [&] {
            TLoggingEvent title = fEvent;
            title.CurrentTimestamp = Instance()->FakeNow();
            title.Scope = lsoCurrentTitle;
            title.CurrentTitle = iTitle;
            return title;
        });
    }

protected:
    ~TLoggingTicket() override = default;

    // On the thread that let the last reference go.
    void BeforeDestruction() override
    {
        TInstanceObject::BeforeDestruction();
        // The last reference may be let go in a destructor or while another exception unwinds, so
        // no failure may leave this method.
        try {
            InjectThroughLink(*fLink, [this] {
                TLoggingEvent stop = fEvent;
                stop.CurrentTimestamp = Instance()->FakeNow();
                stop.Scope = lsoOnStop;
                const std::uint64_t now = fLink->TickCount();
                // The counts are unsigned: without the comparison, a clock that had not advanced
                // past the start could wrap to a huge duration. A start at 5000 and a stop at 8250
                // give 3.25 seconds.
                stop.ActualDuration = now > fStartTS ? double(now - fStartTS) / 1000.0 : 0.0;
                return stop;
            });
        } catch (...) {
            DebugOutput(u"LoggingTicket %1: the stop was not logged: %2"_s.arg(fEvent.UniqueID, CurrentExceptionText()));
        }
    }

private:
    // Shared ownership keeps the lock and the tick source valid for a ticket that outlives the
    // logger.
    const std::shared_ptr<TLoggerLink> fLink;
    TLoggingEvent fEvent;  // the start event, fixed after construction
    std::uint64_t fStartTS = 0;
};

// ---------------------------------------------------------------------------------------------
// TLogger

struct TLogger::TPrivate {
    std::shared_ptr<TLoggerLink> Link = std::make_shared<TLoggerLink>();
    std::function<bool()> OnAir;
    Ref<ILogInterfaceList> LogInterfaces;  // shares the logger's lock
    TLoggingStats CurrentStats{};          // worker only, under the logger's lock
    std::unique_ptr<TAsyncQueue<TLoggingEvent>> WorkerQueue;

    // How many events went to the worker and how many it has handed out, for Drain.
    std::mutex CountLock;
    // Signalled after each event the worker is done with, and waited on under CountLock.
    std::condition_variable Handled;
    // Both counts only grow; their difference is the number of events still queued or being worked
    // on.
    std::uint64_t EnqueuedCount = 0;
    std::uint64_t HandledCount = 0;
    std::atomic<std::uint32_t> DrainTimeout{DRAIN_TIMEOUT};
};

void TLogger::DeclareClass(TClassDecl& c)
{
    c.ID("Logger").Description("Now-playing logger");
}

TLogger::TLogger(IInstanceData* iInstance, TLoggerHooks iHooks) : TUpdateObject(iInstance), d(std::make_unique<TPrivate>())
{
    d->OnAir = std::move(iHooks.OnAir);
    // Set before a ticket can exist and not replaced afterwards, which is why tickets may call it
    // without taking the link's lock.
    d->Link->TickCount = iHooks.TickCount ? std::move(iHooks.TickCount) : std::function<std::uint64_t()>(GetTickCount64);
    d->LogInterfaces = Create<TLogInterfaceList>(iInstance);
    d->LogInterfaces->SetSharedLock(ObjectMutex());
    d->WorkerQueue = std::make_unique<TAsyncQueue<TLoggingEvent>>(true, u"Logger WorkerQueue"_s);
    // The handler holds a plain pointer to this logger, so the queue must be destroyed while the
    // logger is still intact; BeforeDestruction does that.
    d->WorkerQueue->SetOnProcessItem(
        [this](TAsyncQueue<TLoggingEvent>*, const TLoggingEvent& iEvent, bool&) { ProcessLoggingEvent(iEvent); });
    // Started once its handler is set, and before the link is opened, so the first ticket already
    // finds a working queue.
    d->WorkerQueue->Start();
    // The tickets reach this logger from now on. Not a reference: tickets never keep it.
    d->Link->Logger = this;
}

TLogger::~TLogger() = default;

void TLogger::BeforeDestruction()
{
    TUpdateObject::BeforeDestruction();
    {
        // Waits for tickets injecting right now; later ones end without a logger.
        std::unique_lock lock(d->Link->Lock);
        d->Link->Logger = nullptr;
    }
    if (!d->WorkerQueue)
        return;
    // Read once, so the wait and the message below name the same figure even if the setting
    // changes meanwhile.
    const std::uint32_t timeout = d->DrainTimeout.load();
    Drain(timeout);
    // Drain has already spent the permitted wait; the queue gets a timeout of 0 so that its own
    // shutdown does not add another.
    d->WorkerQueue->SetDrainTimeout(0);
    d->WorkerQueue.reset();
    std::uint64_t dropped = 0;
    {
        // Read after the queue is gone, so events finished during its shutdown are not reported as
        // dropped. With 12 queued and 9 handled, the report says 3.
        std::lock_guard lock(d->CountLock);
        dropped = d->EnqueuedCount - d->HandledCount;
    }
    if (dropped == 0)
        return;
    const QString text = u"Logger: %1 now-playing events were not handed to the outputs within %2 ms at shutdown"_s
                             .arg(dropped)
                             .arg(timeout);
    DebugOutput(text);
    // The text has already gone to the debug output, so a failing system log is ignored here and
    // destruction goes on.
    try {
        if (ISystemLog* systemLog = Instance() ? Instance()->GetSystemLog() : nullptr)
            systemLog->Log(lcError, text);
    } catch (...) {
    }
}

Ref<ILogInterfaceList> TLogger::GetLogInterfaces()
{
    return d->LogInterfaces;  // fixed from construction on
}

Ref<ILoggingTicket> TLogger::StartLog(IPlaylistItem* iItem, std::uint8_t iRegion, bool iForceNoForward)
{
    // The state is sampled once and stays with the ticket, so a stop still carries the on-air
    // state of its start when the instance has gone off air in between.
    return StartLogEx(iItem, iRegion, d->OnAir ? d->OnAir() : false, iForceNoForward);
}

Ref<ILoggingTicket> TLogger::StartLogEx(IPlaylistItem* iItem, std::uint8_t iRegion, bool iOnAir, bool iForceNoForward)
{
    if (!iItem)
        throw Exception(u"Logger: no item to log"_s);
    return Ref<ILoggingTicket>(
        Create<TLoggingTicket>(Instance(), d->Link, iItem, iRegion, iOnAir, iForceNoForward).get());
}

void TLogger::Inject(const TLoggingEvent& iEvent)
{
    // A NoForward event does not reach the counters either. A ticket carries the flag in its start
    // and its stop alike, so the counts stay balanced.
    if (IsDeleting() || iEvent.NoForward)
        return;
    ISystemLog* systemLog = Instance() ? Instance()->GetSystemLog() : nullptr;
    switch (iEvent.Scope) {
    case lsoOnStart:
        LogLine(systemLog, u"Start: %1"_s.arg(ItemSummary(iEvent.Item)));
        NotifyObservers(MSG_ITEM_START,
                        TVariantArray{ItemVariant(iEvent.Item), int(iEvent.Region), iEvent.OnAir, iEvent.UniqueID},
                        nullptr);
        break;
    case lsoOnStop:
        // The cast cuts off the fraction, so 3.9 seconds reads as 3 in the line; the message below
        // carries the full value.
        LogLine(systemLog, u"Stop: %1 (%2 seconds)"_s.arg(ItemSummary(iEvent.Item))
                         .arg(static_cast<long long>(iEvent.ActualDuration)));
        NotifyObservers(MSG_ITEM_STOP,
                        TVariantArray{ItemVariant(iEvent.Item), int(iEvent.Region), iEvent.OnAir, iEvent.UniqueID,
                                      iEvent.ActualDuration},
                        nullptr);
        break;
    case lsoCurrentTitle:
        NotifyObservers(MSG_ITEM_CURRENTTITLE,
                        TVariantArray{ItemVariant(iEvent.Item), int(iEvent.Region), iEvent.CurrentTitle}, nullptr);
        break;
    // Other scopes have no line or message of their own but are still queued for the worker.
    default:
        break;
    }
    // Queued last, so the line and the message for an event are dealt with before an output can
    // receive it.
    Enqueue(iEvent);
}

void TLogger::ForwardEvent(const TLoggingEvent& iEvent)
{
    if (IsDeleting())
        return;
    Enqueue(iEvent);
}

void TLogger::Enqueue(const TLoggingEvent& iEvent)
{
    {
        // Counted before it is queued. The other way round, the worker could finish the event
        // first, and HandledCount would briefly exceed EnqueuedCount, which breaks the unsigned
        // subtraction in BeforeDestruction.
        std::lock_guard lock(d->CountLock);
        ++d->EnqueuedCount;
    }
    d->WorkerQueue->Enqueue(iEvent);
}

bool TLogger::Drain(std::uint32_t iTimeout)
{
    if (d->WorkerQueue && d->WorkerQueue->ProcessThread().IsCurrentThread())
        return false;  // the worker would wait for itself
    std::unique_lock lock(d->CountLock);
    // Fixed at the time of the call, so events queued during the wait do not prolong it. With 10
    // queued and 7 handled, it waits until the handled count reaches 10, whatever arrives later.
    const std::uint64_t target = d->EnqueuedCount;
    // The condition is tested before waiting, so the result is true at once when nothing is
    // outstanding, even with a timeout of 0.
    return d->Handled.wait_for(lock, std::chrono::milliseconds(iTimeout), [&] { return d->HandledCount >= target; });
}

void TLogger::SetDrainTimeout(std::uint32_t iTimeout)
{
    d->DrainTimeout.store(iTimeout);
}

TLoggingStats TLogger::GetCurrentStats()
{
    TReadScope<TLogger> read(*this);
    // Copies the whole table, 32 by 256 counters of 4 bytes or 32 KB, while the read scope is
    // still open.
    return d->CurrentStats;
}

void TLogger::ProcessLoggingEvent(const TLoggingEvent& iEvent)
{
    try {
        // Covers the hand-out as well as the counting. The output list shares this lock, so the
        // count taken before the loop stays valid while the loop runs.
        TUpdateScope<TLogger> update(*this);
        // Title events and events without an item leave the counters alone but are handed out all
        // the same.
        const bool counts = iEvent.Item && (iEvent.Scope == lsoOnStart || iEvent.Scope == lsoOnStop);
        if (counts) {
            const int type = int(iEvent.Item->GetItemType());
            if (type >= 0 && type < LOGGING_STATS_ITEM_TYPES) {
                // Only the type needs the range check above: Region is an 8-bit value and cannot
                // leave the 256 columns.
                std::int32_t& counter = d->CurrentStats[type][iEvent.Region];
                if (iEvent.Scope == lsoOnStart)
                    ++counter;
                else if (counter > 0)
                    --counter;  // a stop without its start leaves 0
            }
        }
        TLoggingEventAndStats eventAndStats;
        eventAndStats.Event = iEvent;
        // A snapshot instead of a view of the live counters, because a receiver may look at it
        // only after the worker has counted further events.
        eventAndStats.Stats = std::make_shared<const TLoggingStats>(d->CurrentStats);
        NotifyObservers<TLoggingEventAndStats>(MSG_LOG_EVENT, eventAndStats);

        const int count = d->LogInterfaces->GetCount();
        for (int i = 0; i < count; ++i) {
            Ref<ILogInterface> output;
            // Guards each output on its own, so a failing one does not keep the event from those
            // after it.
            try {
                output = d->LogInterfaces->GetLogInterface(i);
                output->Log(eventAndStats);
            } catch (...) {
                const QString error = CurrentExceptionText();
                QString caption;
                // The output that has just failed is asked for its caption and may throw again;
                // its index then serves as the name, as it does when the output could not be
                // fetched.
                try {
                    caption = output ? output->GetCaption() : QString::number(i);
                } catch (...) {
                    caption = QString::number(i);
                }
                // Local only: an output of the system log must not be fed a failure of a
                // now-playing output, which may fail the same way.
                if (ISystemLog* systemLog = Instance() ? Instance()->GetSystemLog() : nullptr)
                    systemLog->Log(lcError, FormatPercentS(TranslateText("Logging error (%s): %s"), {caption, error}), nullptr, true);
                WriteBugReport(Instance(), false);
            }
        }
    } catch (...) {
        DebugOutput(u"Logger: event not handed out: %1"_s.arg(CurrentExceptionText()));
    }
    {
        // Reached after a failure too. An event left uncounted would make later Drain calls run
        // into their timeout and would be reported as dropped at shutdown.
        std::lock_guard lock(d->CountLock);
        ++d->HandledCount;
    }
    // Wakes all waiters, since several threads may be draining with different targets.
    d->Handled.notify_all();
}

// ---------------------------------------------------------------------------------------------
// TLoggingTicketList

void TLoggingTicketList::DeclareClass(TClassDecl& c)
{
    c.ID("LoggingTicketList").Description("Logging ticket list");
}

TLoggingTicketList::TLoggingTicketList(IInstanceData* iInstance) : TUpdateObject(iInstance) {}

TLoggingTicketList::~TLoggingTicketList() = default;

void TLoggingTicketList::Add(ILoggingTicket* iTicket)
{
    if (!iTicket)
        return;
    Ref<ILoggingTicket> replaced;  // let go after the lock: its stop takes the logger's way
    {
        TUpdateScope<TLoggingTicketList> update(*this);
        // A new identity gets an empty slot here, so nothing is replaced. Adding the same ticket
        // again swaps one reference for another and does not end its play.
        Ref<ILoggingTicket>& slot = fTickets[iTicket->GetUniqueID()];
        replaced = std::exchange(slot, Ref<ILoggingTicket>(iTicket));
    }
}

void TLoggingTicketList::RemoveByUniqueID(const QString& iID)
{
    Ref<ILoggingTicket> removed;
    {
        TUpdateScope<TLoggingTicketList> update(*this);
        auto found = fTickets.find(iID);
        if (found == fTickets.end())
            return;
        // Moved out before the erase, which would otherwise release the ticket inside the update
        // scope and could run its stop event under this list's lock.
        removed = std::move(found->second);
        fTickets.erase(found);
    }
}

int TLoggingTicketList::GetCount()
{
    TReadScope<TLoggingTicketList> read(*this);
    return int(fTickets.size());
}
