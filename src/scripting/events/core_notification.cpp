/*
 * Turns broadcast messages into calls of a script's event procedures, and runs the thread, timers
 * and error reports around them. A message comes from the runner's queue to
 * TScriptEventRunner::HandleMessage, goes through the host to
 * TCoreNotificationScriptPlugin::ProcessMessage, and there picks a procedure that AfterCompile
 * looked up. Timer ticks take the same path, but the plug-in posts them to the queue's handle
 * itself. Two TOwnLogEntries lists, one in the plug-in and one in the runner, keep entries logged
 * while handling a log entry from being handled in turn. Messages are dropped while fLoaded is
 * false, so a script must be loaded, or compiled and started, first.
 */
#include "scripting/events/core_notification.h"

#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "classes/files/command_text.h"  // TSystemLogEntry
#include "classes/json/document_tree.h"  // IPersistentObject, held by log entries
#include "classes/threads/message_bus.h"
#include "classes/threads/simple_thread.h"
#include "playout/carts/cartwall_item.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"
#include "script/host/object_binding.h"
#include "scripting/core/core_library.h"
#include "tools/itemops/item_tools.h"

#include <QRandomGenerator>
#include <algorithm>

using namespace Qt::StringLiterals;
using namespace script;

namespace scripting {

void TOwnLogEntries::Add(std::int64_t iFirst, std::int64_t iLast, const QStringList& iTexts)
{
    // A text logged twice must be in iTexts twice, because Take uses up one copy per entry.
    fRanges.push_back({iFirst, iLast, iTexts});
    // Entries that never came back (a log without messages) are not kept for ever.
    if (fRanges.size() > 64)
        fRanges.erase(fRanges.begin());
}

bool TOwnLogEntries::Take(const TSystemLogEntry& iEntry)
{
    // The range excludes First, which was read before the writing, and includes Last: with First
    // 10 and Last 12, entries 11 and 12 can match and 10 cannot. The text is tested last because
    // removeOne changes the list when it matches, and an entry outside the range must not use up a
    // text.
    for (auto it = fRanges.begin(); it != fRanges.end(); ++it)
        if (iEntry.SeqNo > it->First && iEntry.SeqNo <= it->Last && it->Texts.removeOne(iEntry.LogMessage)) {
            // A range without texts can match nothing more. Erasing invalidates the iterator, so
            // the loop has to be left at once, as the return below does.
            if (it->Texts.isEmpty())
                fRanges.erase(it);
            return true;
        }
    return false;
}

namespace {

// The change detail playlists set when items are added, inserted, moved, deleted or cleared.
constexpr std::uint32_t PLAYLIST_CONTENTS_CHANGED = 0x1;

// A message shorter than its handler expects raises here, which ends the handling of that message
// instead of passing made-up arguments to the script. The returned reference points into iMessage
// and must not outlive it.
const QVariant& At(const TMessageRec& iMessage, int iIndex)
{
    if (iIndex >= iMessage.Data.size())
        throw Exception(u"Message %1 carries %2 values, value %3 was asked for"_s
                              .arg(MessageTypeName(iMessage.MessageType)).arg(iMessage.Data.size()).arg(iIndex));
    return iMessage.Data.at(iIndex);
}

// These helpers use QVariant's own conversions, so a value of an unfitting type becomes 0, false
// or an empty string without an error. An index past the end does raise, through At.
Value IntArg(const TMessageRec& iMessage, int iIndex) { return Value::Int(At(iMessage, iIndex).toInt()); }
Value BoolArg(const TMessageRec& iMessage, int iIndex) { return Value::Bool(At(iMessage, iIndex).toBool()); }
Value FloatArg(const TMessageRec& iMessage, int iIndex) { return Value::Float(At(iMessage, iIndex).toDouble()); }
Value StrArg(const TMessageRec& iMessage, int iIndex) { return MakeStr(At(iMessage, iIndex).toString()); }
Value ObjectArg(const Ref<IInterface>& iObject) { return MakeProgramValue(iObject); }
Value ObjectArg(const TMessageRec& iMessage, int iIndex) { return ObjectArg(At(iMessage, iIndex).value<Ref<IInterface>>()); }

} // namespace

// In the order of the event table; the first check that applies ends a message's handling.
const char* const TCoreNotificationScriptPlugin::kEventNames[evCount] = {
    "ONONAIR", "ONOFFAIR", "ONAUTOMATIONON", "ONAUTOMATIONOFF", "ONPLAYERSTART", "ONPLAYERSTOP", "ONPLAYEREOFWARNING",
    "ONPLAYERSTATECHANGE", "ONPLAYERPFLON", "ONPLAYERPFLOFF", "ONCARTWALLONAIRMODECHANGE", "ONCARTWALLPLAYERSTATECHANGE",
    "ONCARTWALLPLAYERSTATECHANGEEX", "ONCARTWALLACTIVEPAGECHANGE", "ONCARTWALLPLAYERSTART", "ONCARTWALLPLAYERSTOP",
    "ONCARTWALLPLAYEREOFWARNING", "ONITEMSTART", "ONITEMSTOP", "ONITEMCUEMARKER", "ONITEMMETADATA", "ONPFLON", "ONPFLOFF",
    "ONEXTPFLON", "ONEXTPFLOFF", "ONPLAYLISTEMPTY", "ONEXECUTECOMMAND", "ONPLAYLISTCHANGE", "ONTIMEREX", "ONTIMER",
    "ONRUNTIMEDATACHANGE", "ONSERIALDATA", "ONSYSTEMLOG", "ONAFTEREDITPLAYLISTITEM", "ONSTARTUP", "ONSHUTDOWN"};

TCoreNotificationScriptPlugin::TCoreNotificationScriptPlugin(IInstanceData* iInstance, TMessageHandle iMessageHandle)
    : fInstance(iInstance), fMessageHandle(iMessageHandle)
{
}

void TCoreNotificationScriptPlugin::OnCompile(IScript& iScript)
{
    // The lambdas capture this, so the script must not call these functions once the plug-in is
    // gone. EnableTimer and DisableTimer work on the reserved ID, so a script passing that ID to
    // EnableTimerEx addresses the unnamed timer.
    iScript.AddFunction(u"procedure EnableTimerEx(iID: string; iInterval: integer);"_s,
                        [this](const QString& id, int interval) { EnableTimerEx(id, interval); });
    iScript.AddFunction(u"procedure EnableTimer(iInterval: integer);"_s,
                        [this](int interval) { EnableTimerEx(UNNAMED_TIMER, interval); });
    iScript.AddFunction(u"procedure DisableTimerEx(iID: string);"_s, [this](const QString& id) { DisableTimerEx(id); });
    iScript.AddFunction(u"procedure DisableTimer;"_s, [this]() { DisableTimerEx(UNNAMED_TIMER); });
}

void TCoreNotificationScriptPlugin::AfterCompile(IScript& iScript)
{
    // The index ties fEvents to both TEvent and kEventNames, so a new event must be put at the
    // same position in the enum and in the name table. A method that tests false afterwards marks
    // a procedure that cannot be called; ProcessMessage and HandleTimer test for that.
    for (int e = 0; e < evCount; ++e)
        fEvents[e] = iScript.GetProcMethod(QString::fromLatin1(kEventNames[e]));
}

std::vector<TMessageType> TCoreNotificationScriptPlugin::GetSubscribedMessages()
{
    // MSG_SCRIPT_TIMER is not listed because ticks are posted straight to the queue's handle and
    // need no subscription. A broadcast type given a new case in ProcessMessage has to be added
    // here too.
    return {MSG_INSTANCE_ONAIRCHANGE, MSG_PLAYBACKCONTROL_AUTOMATIONON, MSG_PLAYBACKCONTROL_AUTOMATIONOFF,
            MSG_PLAYERCONTROL_START, MSG_PLAYERCONTROL_STOP, MSG_PLAYERCONTROL_EOFWARNING, MSG_PLAYERCONTROL_STATECHANGE,
            MSG_PLAYERCONTROL_PFLON, MSG_PLAYERCONTROL_PFLOFF, MSG_CARTWALLCONTROL_ONAIRMODECHANGE,
            MSG_CARTWALLCONTROL_PLAYERSTATECHANGE, MSG_CARTPLAYERCONTROL_START, MSG_CARTPLAYERCONTROL_STOP,
            MSG_CARTPLAYERCONTROL_EOFWARNING, MSG_CARTWALLCONTROL_ACTIVEPAGECHANGE, MSG_ITEM_START, MSG_ITEM_STOP,
            MSG_ITEM_CURRENTTITLE, MSG_PFLSOURCECONTROL_START, MSG_PFLSOURCECONTROL_STOP, MSG_EXTPFLSOURCECONTROL_START,
            MSG_EXTPFLSOURCECONTROL_STOP, MSG_PLAYBACKCONTROL_PLAYLISTEMPTY, MSG_EXECUTE, MSG_PLAYLIST_CHANGE,
            MSG_RUNTIMEDATA_CHANGE, MSG_COMPORT_DATA, MSG_AFTEREDITPLAYLISTITEM, MSG_SYSTEMLOG_LOG,
            MSG_ONAIRSOURCECONTROL_MARKER};
}

void TCoreNotificationScriptPlugin::EnableTimerEx(const QString& iID, int iInterval)
{
    // A start draws a new stamp from 0 to 2147483646, and the insert replaces an entry with the
    // same ID. A tick still queued from the earlier run then carries a stamp that, barring an
    // equal draw, no longer matches, so a restart does not double the ticks. An interval of 3 is
    // raised to 10, while 250 stays 250.
    const TTimerInfo info{int(QRandomGenerator::global()->bounded(2147483647)), std::max(iInterval, MIN_TIMER_INTERVAL)};
    fTimers.insert(iID, info);
    // This starts the chain; later ticks are posted by HandleTimer after the one before was
    // handled.
    PostTick(iID, info);
}

// The tick already posted is not withdrawn. It still arrives, finds no entry in fTimers and ends
// the chain there.
void TCoreNotificationScriptPlugin::DisableTimerEx(const QString& iID) { fTimers.remove(iID); }

void TCoreNotificationScriptPlugin::PostTick(const QString& iID, const TTimerInfo& iInfo)
{
    // The ID and the stamp travel as values 0 and 1, the places HandleTimer reads them from.
    // Without an instance or dispatcher nothing is posted, and as a tick is what leads to the next
    // one, the chain stops.
    if (IMessageDispatcher* dispatcher = fInstance ? fInstance->GetMessageDispatcher() : nullptr)
        dispatcher->PostMessageDelayed(fMessageHandle, 0, iInfo.Interval, MSG_SCRIPT_TIMER,
                                       TVariantArray{iID, iInfo.RandomValue}, {});
}

void TCoreNotificationScriptPlugin::HandleTimer(const TMessageRec& iMessage)
{
    const QString id = At(iMessage, 0).toString();
    auto timer = fTimers.constFind(id);
    // A stopped timer, or the older run of a restarted one.
    if (timer == fTimers.constEnd() || timer->RandomValue != At(iMessage, 1).toInt())
        return;
    // This is a copy because the procedure may call EnableTimerEx or DisableTimerEx, which change
    // fTimers and would leave the iterator invalid.
    const TTimerInfo info = *timer;
    // The next tick is posted when the procedure returns, whatever it raised: the chain goes on,
    // and the interval counts from the procedure's end (a long procedure never piles up ticks).
    struct TNext {
        TCoreNotificationScriptPlugin* self;
        const QString& id;
        const TTimerInfo& info;
        // If the procedure stopped or restarted its own timer, this still posts a tick with the
        // old stamp, and the check at the top of HandleTimer drops it on arrival. The references
        // stay valid because id and info are declared before next and so are destroyed after it.
        ~TNext() { self->PostTick(id, info); }
    } next{this, id, info};
    // A timer whose procedure the script does not define still keeps its chain, since next posts
    // in either case.
    if (id != UNNAMED_TIMER) {
        if (fEvents[evTimerEx])
            fEvents[evTimerEx].Call({MakeStr(id)});
    } else if (fEvents[evTimer]) {
        fEvents[evTimer].Call();
    }
}

// Hands one log entry to the script while noting what the procedure logs meanwhile. The caller has
// already tested that the procedure exists, so it is called here without a check.
void TCoreNotificationScriptPlugin::HandleSystemLog(const TMessageRec& iMessage)
{
    auto entry = QueryRef<IDataWrapper<TSystemLogEntry>>(iMessage.ExtData.get());
    if (!entry)
        return;
    const TSystemLogEntry data = entry->GetData();
    // An entry the script itself wrote while handling an entry: handing it back would make a
    // script that logs what it is told log without end.
    if (fOwnLogEntries.Take(data))
        return;
    Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(fInstance ? fInstance->GetSystemLog() : nullptr);
    // Example: the log stands at 100, the procedure logs "a" as 101 and another thread logs "b" as
    // 102. The range becomes 100 to 102 with the text "a", so entry 101 is taken when it comes
    // back and entry 102 reaches the script.
    struct TOwn {
        TCoreNotificationScriptPlugin* self;
        Ref<ISystemLogEx> log;
        std::int64_t before;
        QStringList texts;
        ~TOwn()
        {
            // The capture ends first because texts is about to be destroyed and must not be
            // written to any more. As this is a destructor, it also runs when the procedure
            // raises, so entries logged before the error are still recognised.
            SetScriptSystemLogCapture(nullptr);
            if (log && !texts.isEmpty())
                self->fOwnLogEntries.Add(before, log->GetLastSeqNo(), texts);
        }
    } own{this, log, log ? log->GetLastSeqNo() : 0, {}};
    // The capture starts after own exists, so its destructor is certain to end it, and after the
    // log's number was read, so what the procedure logs is numbered above it.
    SetScriptSystemLogCapture(&own.texts);
    fEvents[evSystemLog].Call({Value::Int(int(data.LogLevel)), MakeStr(data.LogMessage)});
}

int TCoreNotificationScriptPlugin::PlaybackControlIndexOf(TObjectID iSender)
{
    // Finds the sender by comparing object IDs and returns its position among the engine's
    // playback controls. It returns -1 without an engine or when no control has that ID, as for a
    // change in a playlist not held by the playout.
    Ref<IPlayoutEngine> engine = GetPlayoutEngine(fInstance);
    if (!engine)
        return -1;
    const int count = engine->GetPlaybackControlCount();
    for (int n = 0; n < count; ++n)
        if (Ref<IObservable> control = QueryRef<IObservable>(engine->GetPlaybackControl(n));
            control && control->GetObjectID() == iSender)
            return n;
    return -1;
}

void TCoreNotificationScriptPlugin::ProcessMessage(const TMessageRec& iMessage)
{
    // The base class sees the message first, whatever the switch below does with it.
    TBaseNotificationScriptPlugin::ProcessMessage(iMessage);
    const TMessageType type = iMessage.MessageType;
    // The cases test this before building arguments, so a message's values are not read or
    // converted for a procedure the script lacks.
    auto has = [this](TEvent e) { return bool(fEvents[e]); };
    auto call = [this](TEvent e, std::vector<Value> args = {}) { fEvents[e].Call(args); };
    // Value 0 of the player messages only filters: anything but 0 is not reported to the script,
    // and the arguments start at value 1.
    auto ordinaryPlayer = [&] { return At(iMessage, 0).toInt() == 0; };
    // The count is read when the message is handled, not when it was sent, so it can already
    // include later changes. It is 0 if the instance is not a TInstanceData.
    auto pflCount = [this] {
        auto* instance = dynamic_cast<TInstanceData*>(fInstance);
        return Value::Int(instance ? instance->GetPFLCount() : 0);
    };
    auto cartArgs = [&](std::vector<Value> extra) {
        // The cart procedures share their first three arguments: cart index, cart and playlist
        // item, with the extra ones after them. If value 0 is no audio cart, the index is -1 and
        // both objects are null.
        Ref<IAudioCartwallItem> cart = QueryRef<IAudioCartwallItem>(At(iMessage, 0).value<Ref<IInterface>>());
        std::vector<Value> args{Value::Int(cart ? cart->GetIndex() : -1),
                                ObjectArg(Ref<IInterface>(static_cast<ICartwallItem*>(cart.get()))),
                                ObjectArg(Ref<IInterface>(cart ? cart->GetPlaylistItem().get() : nullptr))};
        for (Value& v : extra)
            args.push_back(std::move(v));
        return args;
    };

    switch (type) {
    case MSG_INSTANCE_ONAIRCHANGE:
        if (At(iMessage, 0).toBool()) {
            if (has(evOnAir))
                call(evOnAir);
        } else if (has(evOffAir)) {
            call(evOffAir);
        }
        return;
    case MSG_PLAYBACKCONTROL_AUTOMATIONON:
        if (has(evAutomationOn))
            call(evAutomationOn, {IntArg(iMessage, 0)});
        return;
    case MSG_PLAYBACKCONTROL_AUTOMATIONOFF:
        if (has(evAutomationOff))
            call(evAutomationOff, {IntArg(iMessage, 0)});
        return;
    case MSG_PLAYERCONTROL_START:
        if (has(evPlayerStart) && ordinaryPlayer())
            call(evPlayerStart, {IntArg(iMessage, 1), IntArg(iMessage, 2), ObjectArg(iMessage, 3)});
        return;
    case MSG_PLAYERCONTROL_STOP:
        if (has(evPlayerStop) && ordinaryPlayer())
            call(evPlayerStop, {IntArg(iMessage, 1), IntArg(iMessage, 2), FloatArg(iMessage, 3), ObjectArg(iMessage, 4)});
        return;
    case MSG_PLAYERCONTROL_EOFWARNING:
        if (has(evPlayerEOFWarning) && ordinaryPlayer())
            call(evPlayerEOFWarning, {IntArg(iMessage, 1), IntArg(iMessage, 2)});
        return;
    case MSG_PLAYERCONTROL_STATECHANGE:
        if (has(evPlayerStateChange) && ordinaryPlayer())
            call(evPlayerStateChange, {IntArg(iMessage, 1), IntArg(iMessage, 2), IntArg(iMessage, 3), IntArg(iMessage, 4),
                                       ObjectArg(iMessage, 5)});
        return;
    case MSG_PLAYERCONTROL_PFLON:
        if (has(evPlayerPFLOn) && ordinaryPlayer())
            call(evPlayerPFLOn, {IntArg(iMessage, 1), IntArg(iMessage, 2), pflCount()});
        return;
    case MSG_PLAYERCONTROL_PFLOFF:
        if (has(evPlayerPFLOff) && ordinaryPlayer())
            call(evPlayerPFLOff, {IntArg(iMessage, 1), IntArg(iMessage, 2), pflCount()});
        return;
    case MSG_CARTWALLCONTROL_ONAIRMODECHANGE:
        if (has(evCartwallOnAirModeChange))
            call(evCartwallOnAirModeChange, {IntArg(iMessage, 0), IntArg(iMessage, 1)});
        return;
    case MSG_CARTWALLCONTROL_PLAYERSTATECHANGE: {
        // Both procedures when both are present, the plain one first.
        auto six = [&] {
            // The list is built anew for each procedure, since call takes its arguments by value
            // and the second procedure gets one more.
            return std::vector<Value>{IntArg(iMessage, 0), IntArg(iMessage, 1), IntArg(iMessage, 2),
                                      ObjectArg(iMessage, 3), ObjectArg(iMessage, 4), IntArg(iMessage, 5)};
        };
        if (has(evCartwallPlayerStateChange))
            call(evCartwallPlayerStateChange, six());
        // If the plain procedure raises, the exception leaves ProcessMessage and this one is not
        // called for the message.
        if (has(evCartwallPlayerStateChangeEx)) {
            std::vector<Value> args = six();
            args.push_back(BoolArg(iMessage, 6));
            call(evCartwallPlayerStateChangeEx, std::move(args));
        }
        return;
    }
    case MSG_CARTWALLCONTROL_ACTIVEPAGECHANGE:
        if (has(evCartwallActivePageChange))
            call(evCartwallActivePageChange, {ObjectArg(iMessage, 0), ObjectArg(iMessage, 1)});
        return;
    case MSG_CARTPLAYERCONTROL_START:
        if (has(evCartwallPlayerStart))
            call(evCartwallPlayerStart, cartArgs({}));
        return;
    case MSG_CARTPLAYERCONTROL_STOP:
        if (has(evCartwallPlayerStop))
            call(evCartwallPlayerStop, cartArgs({FloatArg(iMessage, 1)}));
        return;
    case MSG_CARTPLAYERCONTROL_EOFWARNING:
        if (has(evCartwallPlayerEOFWarning))
            call(evCartwallPlayerEOFWarning, cartArgs({}));
        return;
    case MSG_ITEM_START:
        if (has(evItemStart))
            call(evItemStart, {ObjectArg(iMessage, 0), IntArg(iMessage, 1), BoolArg(iMessage, 2), StrArg(iMessage, 3)});
        return;
    case MSG_ITEM_STOP:
        if (has(evItemStop))
            call(evItemStop, {ObjectArg(iMessage, 0), IntArg(iMessage, 1), BoolArg(iMessage, 2), StrArg(iMessage, 3),
                              FloatArg(iMessage, 4)});
        return;
    case MSG_ONAIRSOURCECONTROL_MARKER:
        if (has(evItemCueMarker))
            call(evItemCueMarker, {ObjectArg(iMessage, 0), IntArg(iMessage, 1)});
        return;
    case MSG_ITEM_CURRENTTITLE:
        // Value 1 of the message is left out; the script gets values 0 and 2.
        if (has(evItemMetadata))
            call(evItemMetadata, {ObjectArg(iMessage, 0), StrArg(iMessage, 2)});
        return;
    case MSG_PFLSOURCECONTROL_START:
        if (has(evPFLOn))
            call(evPFLOn, {ObjectArg(iMessage, 0), IntArg(iMessage, 1)});
        return;
    case MSG_PFLSOURCECONTROL_STOP:
        if (has(evPFLOff))
            call(evPFLOff, {ObjectArg(iMessage, 0), IntArg(iMessage, 1)});
        return;
    case MSG_EXTPFLSOURCECONTROL_START:
        if (has(evExtPFLOn))
            call(evExtPFLOn, {ObjectArg(iMessage, 0), IntArg(iMessage, 1)});
        return;
    case MSG_EXTPFLSOURCECONTROL_STOP:
        if (has(evExtPFLOff))
            call(evExtPFLOff, {ObjectArg(iMessage, 0), IntArg(iMessage, 1)});
        return;
    case MSG_PLAYBACKCONTROL_PLAYLISTEMPTY:
        if (has(evPlaylistEmpty))
            call(evPlaylistEmpty, {IntArg(iMessage, 0)});
        return;
    case MSG_EXECUTE:
        if (has(evExecuteCommand))
            call(evExecuteCommand, {StrArg(iMessage, 0)});
        return;
    case MSG_PLAYLIST_CHANGE:
        // The detail is a set of bits, so 0x3 passes and 0x2 does not. The script gets an index
        // instead of the playlist, and a sender that is not one of the engine's controls is passed
        // over.
        if (has(evPlaylistChange) && (At(iMessage, 0).toUInt() & PLAYLIST_CONTENTS_CHANGED))
            if (const int index = PlaybackControlIndexOf(iMessage.Sender); index >= 0)
                call(evPlaylistChange, {Value::Int(index)});
        return;
    case MSG_SCRIPT_TIMER:
        HandleTimer(iMessage);
        return;
    case MSG_RUNTIMEDATA_CHANGE:
        if (has(evRuntimeDataChange))
            call(evRuntimeDataChange, {StrArg(iMessage, 0), StrArg(iMessage, 1)});
        return;
    case MSG_COMPORT_DATA:
        // The data is passed on as bytes, not through StrArg, so it is not decoded as text.
        if (has(evSerialData))
            call(evSerialData, {StrArg(iMessage, 0), MakeBytes(At(iMessage, 1).toByteArray())});
        return;
    case MSG_SYSTEMLOG_LOG:
        if (has(evSystemLog))
            HandleSystemLog(iMessage);
        return;
    case MSG_AFTEREDITPLAYLISTITEM:
        if (has(evAfterEditPlaylistItem))
            call(evAfterEditPlaylistItem, {ObjectArg(iMessage, 0)});
        return;
    default:
        return;
    }
}

// ---- runner ----

TScriptEventRunner::TScriptEventRunner(IInstanceData* iInstance, TScriptHostOptions iOptions) : fInstance(iInstance)
{
    // The queue comes first because the core plug-in needs its handle. The callback is set before
    // the subscriptions below, and messages arriving before a script is loaded are dropped in
    // HandleMessage.
    fQueue = std::make_unique<TThreadMessageQueue>(iInstance, u"ScriptEventRunner"_s, false, tpLower);
    fQueue->SetOnMessage([this](const TMessageRec& m) { HandleMessage(m); });
    iOptions.instance = iInstance;
    iOptions.backgroundScript = true;
    const TMessageHandle handle = fQueue->Handle();
    // The factory captures the instance and the handle by value, so it does not depend on this
    // constructor's locals after the host has stored it.
    iOptions.notificationPlugins.insert(iOptions.notificationPlugins.begin(), [iInstance, handle] {
        return Ref<INotificationScriptPlugin>(new TCoreNotificationScriptPlugin(iInstance, handle));
    });
    fHost = std::make_unique<TSendalonScript>(std::move(iOptions));
    for (TMessageType type : fHost->Subscriptions())
        fQueue->SubscribeToMessage(type);
}

TScriptEventRunner::~TScriptEventRunner()
{
    // Closing comes first because the queue's callback uses fHost. The queue object itself goes
    // last, since the plug-in inside the host still holds its handle.
    fQueue->Close();
    fHost.reset();
    fQueue.reset();
}

void TScriptEventRunner::Load(const QString& iText, const QString& iFileName)
{
    std::lock_guard lock(fHost->Lock());
    // The flag stays false until the main block has finished, so messages arriving meanwhile are
    // dropped. If compiling or running throws, it stays false and the script gets no events.
    fLoaded = false;
    fHost->SetScript(iText, iFileName);
    fHost->Compile();
    fHost->Execute();
    fLoaded = true;
}

void TScriptEventRunner::LoadFromFile(const QString& iFileName)
{
    std::lock_guard lock(fHost->Lock());
    fLoaded = false;
    fHost->LoadFromFile(iFileName);
    fHost->Compile();
    fHost->Execute();
    fLoaded = true;
}

void TScriptEventRunner::CompileBackground(const QString& iFileName)
{
    // On a line of its own: a file ending in a line comment would swallow it.
    const QString text = TSendalonScript::ReadScriptFile(iFileName) + u"\n begin end."_s;
    // The file is read before this point, so one that cannot be read leaves the present script and
    // fLoaded untouched. The flag is not set again here; that is left to Start.
    std::lock_guard lock(fHost->Lock());
    fLoaded = false;
    fHost->SetScript(text, iFileName);
    fHost->Compile();
}

void TScriptEventRunner::HandleMessage(const TMessageRec& iMessage)
{
    // Messages before the script is loaded find no procedures.
    if (!fLoaded)
        return;
    // The type is remembered because only a report caused by a log entry can feed itself. A
    // failure in another procedure is reported as an ordinary entry, which the script's
    // ONSYSTEMLOG does get.
    const bool logEntry = iMessage.MessageType == MSG_SYSTEMLOG_LOG;
    if (logEntry) {
        auto entry = QueryRef<IDataWrapper<TSystemLogEntry>>(iMessage.ExtData.get());
        if (entry && fOwnReports.Take(entry->GetData()))
            return;
    }
    // Errors are caught for each message, so one failing procedure does not keep the next message
    // from being handled.
    try {
        fHost->ProcessMessage(iMessage);
    } catch (const std::exception& e) {
        const QString text = dynamic_cast<const EScriptError*>(&e) ? static_cast<const EScriptError&>(e).Text
                                                                    : QString::fromUtf8(e.what());
        ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr;
        if (!log)
            return;
        Ref<ISystemLogEx> numbered = QueryRef<ISystemLogEx>(log);
        // The number is read just before logging. If it is 200 and the report becomes entry 201,
        // the range 200 to 201 with the report's text lets Take recognise it. The plug-in's own
        // list cannot do this, as its capture has ended by the time the exception gets here.
        const std::int64_t before = numbered ? numbered->GetLastSeqNo() : 0;
        const QString report = u"Runtime error \"%1\" in background script %2, handling message: %3"_s.arg(
            text, fHost->ScriptFileName(), MessageToDebugText(iMessage));
        log->Log(SendalonTypes::lcError, report);
        if (logEntry && numbered)
            fOwnReports.Add(before, numbered->GetLastSeqNo(), {report});
    }
}

} // namespace scripting
