// The engine's broadcast messages as a background script's event procedures, and the script's
// timers; and the smallest owner of such a script: a host with a message thread of its own.
//
// Every event procedure and every timer tick runs on the runner's message thread, one message
// at a time, under the host's lock. Timer ticks are delayed posts to that thread's queue, so
// they follow the instance dispatcher's clock.
#pragma once

#include "classes/threads/message_queue.h"
#include "script/host/script_host.h"

#include <QHash>
#include <memory>

struct TSystemLogEntry;

namespace scripting {

// System-log entries a script's thread wrote itself, known again when they come back as
// messages: numbered between two moments and carrying a text written then (other threads may
// log meanwhile). Handed back, an entry written while handling an entry would be handled and
// written again without end.
class TOwnLogEntries {
public:
    // iFirst: the log's last number before writing; iLast: after.
    void Add(std::int64_t iFirst, std::int64_t iLast, const QStringList& iTexts);
    // Whether iEntry is one of them; each is known once.
    bool Take(const TSystemLogEntry& iEntry);

private:
    struct TRange {
        std::int64_t First = 0;
        std::int64_t Last = 0;
        QStringList Texts;  // each text once per entry
    };
    std::vector<TRange> fRanges;
};

class TCoreNotificationScriptPlugin : public script::TBaseNotificationScriptPlugin {
public:
    // The ID of the unnamed timer of EnableTimer and DisableTimer.
    static inline const QString UNNAMED_TIMER = QStringLiteral("$TIMER$");
    // Intervals below this become this: a timer of 0 ms would keep the script's thread busy.
    static constexpr int MIN_TIMER_INTERVAL = 10;

    // iMessageHandle: the script's own queue; timer ticks are posted there.
    TCoreNotificationScriptPlugin(IInstanceData* iInstance, TMessageHandle iMessageHandle);

    void OnCompile(script::IScript& iScript) override;
    void AfterCompile(script::IScript& iScript) override;
    void ProcessMessage(const TMessageRec& iMessage) override;
    std::vector<TMessageType> GetSubscribedMessages() override;

    void EnableTimerEx(const QString& iID, int iInterval);
    void DisableTimerEx(const QString& iID);

private:
    struct TTimerInfo {
        int RandomValue = 0;    // the stamp of the timer's current run
        int Interval = 0;       // milliseconds between ticks
    };
    enum TEvent {
        evOnAir, evOffAir, evAutomationOn, evAutomationOff, evPlayerStart, evPlayerStop, evPlayerEOFWarning,
        evPlayerStateChange, evPlayerPFLOn, evPlayerPFLOff, evCartwallOnAirModeChange, evCartwallPlayerStateChange,
        evCartwallPlayerStateChangeEx, evCartwallActivePageChange, evCartwallPlayerStart, evCartwallPlayerStop,
        evCartwallPlayerEOFWarning, evItemStart, evItemStop, evItemCueMarker, evItemMetadata, evPFLOn, evPFLOff,
        evExtPFLOn, evExtPFLOff, evPlaylistEmpty, evExecuteCommand, evPlaylistChange, evTimerEx, evTimer,
        evRuntimeDataChange, evSerialData, evSystemLog, evAfterEditPlaylistItem, evStartup, evShutdown, evCount
    };
    static const char* const kEventNames[evCount];

    void HandleTimer(const TMessageRec& iMessage);
    void HandleSystemLog(const TMessageRec& iMessage);
    void PostTick(const QString& iID, const TTimerInfo& iInfo);
    int PlaybackControlIndexOf(TObjectID iSender);

    IInstanceData* fInstance;
    TMessageHandle fMessageHandle;
    script::TScriptMethod fEvents[evCount];
    QHash<QString, TTimerInfo> fTimers;
    // What this script wrote while its own ONSYSTEMLOG ran: not handed back to it.
    TOwnLogEntries fOwnLogEntries;
};

// A script that takes the engine's events: owns the host and a queue with its own thread
// (mqtThread), subscribes the queue to every message type the host's notification plug-ins
// ask for, and hands each message to the host. An error of an event procedure goes to the
// system log with the message it was handling; the script stays loaded.
class TScriptEventRunner {
public:
    // iOptions: the host's options; the runner makes it a background script whose first
    // notification plug-in is the core one, bound to the runner's queue.
    TScriptEventRunner(IInstanceData* iInstance, script::TScriptHostOptions iOptions);
    // Stops the queue's delivery before the host goes; pending timer ticks then fall away.
    ~TScriptEventRunner();
    TScriptEventRunner(const TScriptEventRunner&) = delete;
    TScriptEventRunner& operator=(const TScriptEventRunner&) = delete;

    // Compiles and runs the script's main block on the calling thread. Throws EScriptError.
    void Load(const QString& iText, const QString& iFileName = {});
    void LoadFromFile(const QString& iFileName);
    // A background script: reads the file and compiles it with an empty main block after it,
    // so a file of procedures only compiles as well; the main block is never run. Messages are
    // dropped until Start. Throws EScriptError.
    void CompileBackground(const QString& iFileName);
    // Messages reach the script's procedures from now on / no longer. Under the host's lock,
    // Start lets the first message wait for what the caller runs next (ONLOAD).
    void Start() { fLoaded = true; }
    void Stop() { fLoaded = false; }

    TMessageHandle MessageHandle() const { return fQueue->Handle(); }
    script::TSendalonScript& Host() { return *fHost; }

private:
    void HandleMessage(const TMessageRec& iMessage);
    void Subscribe();

    IInstanceData* fInstance;
    std::unique_ptr<TThreadMessageQueue> fQueue;
    std::unique_ptr<script::TSendalonScript> fHost;
    // The runner's reports of an ONSYSTEMLOG that raised: handed back, a procedure that fails
    // on every entry would fail on its own reports without end.
    TOwnLogEntries fOwnReports;
    std::atomic<bool> fLoaded{false};
};

} // namespace scripting
