/*
 * Times silence in a playing stream and starts stored action lists when it begins to count as an
 * alarm and when it ends. Attaching copies the settings into a measuring state and hangs that on
 * the channel with a callback. The callback posts through fCallbackInfo to the plug-in's message
 * handle, and HandleMessage then counts the event, starts the matching list and tells the
 * observers. The callback shares ownership of fCallbackInfo and holds no pointer to the plug-in.
 * Detaching takes the measuring off the channel before its state is freed.
 */
#include "processing/silence/silence_detector.h"
#include "processing/silence/silence_detector_module.h"

#include "app/instance/instance.h"
#include "audio/source/bass_callback_info.h"
#include "classes/persist/field_table.h"
#include "classes/system/debug_output.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/engine/channel.h"
#include "playlist/item/playlist_item.h"

#include <algorithm>
#include <cmath>

void TSilenceDetectorDSPPlugin::DeclareClass(TClassDecl& c)
{
    c.ID("SilenceDetector").Description("Silence Detector").Queue(mqtDefault)
        .Add(PersistentFields<TSilenceDetectorDSPPlugin>());
}

void TSilenceDetectorDSPPlugin::DeclareFields(TFieldDecl<TSilenceDetectorDSPPlugin>& f)
{
    // The attach copies threshold and duration into the measuring state, so a running detector
    // would not see a new value; CHANGE_RESTART makes it attach again.
    f.Integer(&TSilenceDetectorDSPPlugin::fThreshold, "Threshold", -20).Change(CHANGE_RESTART);
    f.Float(&TSilenceDetectorDSPPlugin::fDuration, "Duration", kDefaultAlarmDuration).Change(CHANGE_RESTART);
    // A list given back by an editor must not restart the timing of a silence in progress.
    f.Serializable(&TSilenceDetectorDSPPlugin::fSilenceActions, "SilenceActions").Change(ctActions);
    f.Serializable(&TSilenceDetectorDSPPlugin::fRecoveryActions, "RecoveryActions").Change(ctActions);
}

TSilenceDetectorDSPPlugin::TSilenceDetectorDSPPlugin(IInstanceData* iInstance)
    : TBaseBassDSPPlugin(iInstance), fCallbackInfo(std::make_shared<TBassCallbackInfo>())
{
    // The lists are held as ISerializable because a stored list need not be one that can run;
    // whoever wants to run it asks for IActionList at that moment.
    fSilenceActions = QueryRef<ISerializable>(CreateStoredActionList(iInstance));
    fRecoveryActions = QueryRef<ISerializable>(CreateStoredActionList(iInstance));
    // A list that is a TUpdateObject works under the plug-in's own mutex from here on. A list of
    // another kind is left as it is.
    for (const Ref<ISerializable>& list : {fSilenceActions, fRecoveryActions})
        if (auto* shared = dynamic_cast<TUpdateObject*>(list.get()))
            shared->SetSharedLock(ObjectMutex());
}

TSilenceDetectorDSPPlugin::~TSilenceDetectorDSPPlugin() = default;

void TSilenceDetectorDSPPlugin::BeforeDestruction()
{
    // The measuring callback may still hold the callback info after this object is gone, so the
    // info is disconnected before anything else is taken down.
    fCallbackInfo->Disconnect();
    TBaseBassDSPPlugin::BeforeDestruction();
    // A caller of GetSilenceActions or GetRecoveryActions can keep a list longer than the plug-in
    // lives. The list must therefore let go of the plug-in's mutex before that mutex is destroyed.
    for (const Ref<ISerializable>& list : {fSilenceActions, fRecoveryActions})
        if (auto* shared = dynamic_cast<TUpdateObject*>(list.get()))
            shared->SetSharedLock(nullptr);
}

TDSPPluginCapabilities TSilenceDetectorDSPPlugin::GetCapabilities() { return {SendalonTypes::pcHandleStream}; }

std::int32_t TSilenceDetectorDSPPlugin::GetThreshold() { return ReadField(fThreshold); }
void TSilenceDetectorDSPPlugin::SetThreshold(std::int32_t iValue) { WriteField(fThreshold, iValue, 0xFFFFFFFFu); }
double TSilenceDetectorDSPPlugin::GetDuration() { return ReadField(fDuration); }
void TSilenceDetectorDSPPlugin::SetDuration(double iValue) { WriteField(fDuration, iValue, 0xFFFFFFFFu); }
Ref<IActionList> TSilenceDetectorDSPPlugin::GetSilenceActions() { return QueryRef<IActionList>(fSilenceActions); }
Ref<IActionList> TSilenceDetectorDSPPlugin::GetRecoveryActions() { return QueryRef<IActionList>(fRecoveryActions); }
int TSilenceDetectorDSPPlugin::GetAlarmCount() { return ReadField(fAlarmCount); }
int TSilenceDetectorDSPPlugin::GetRecoveryCount() { return ReadField(fRecoveryCount); }

bool TSilenceDetectorDSPPlugin::IsSilence()
{
    // The state exists only between attach and detach, so a detached detector answers false.
    TReadScope read(*this);
    return fState && fState->IsSilence;
}

void TSilenceDetectorDSPPlugin::DoAttachWorkerStream()
{
    // Without its module the detector does not measure; the attach fails with the reason.
    GetSilenceDetectorModule(Instance());
    TAudioChannel channel = GetAttachedChannel();
    // The callback info is filled before the measuring is installed, because a notice can come as
    // soon as the callback is in place.
    fCallbackInfo->Dispatcher.store(Instance()->GetMessageDispatcher(), std::memory_order_release);
    fCallbackInfo->SourceID.store(GetObjectID(), std::memory_order_relaxed);
    // Stored last and with release order: a thread that reads this handle with acquire order also
    // sees the source ID written before it.
    fCallbackInfo->MessageHandle.store(GetMessageHandle(), std::memory_order_release);
    auto state = std::make_unique<sendalon::audio::TSilenceDetectorState>();
    state->ThresholdLevel = float(fThreshold);
    state->AlarmDuration = TimedDuration();
    state->AlarmMessageHandle = std::int64_t(GetMessageHandle());
    state->AlarmParameter = 0;
    const std::shared_ptr<TBassCallbackInfo> info = fCallbackInfo;
    // Beside the worker at the plug-in's place: it only reads the samples.
    sendalon::audio::SetSilenceDetectionDSP(
        [info](std::int64_t, int iMessage, const QVariant& iParameter) {
            info->Post(TMessageType(iMessage), TVariantArray {iParameter});
        },
        *channel, *state, GetAttachedPriority());
    // Kept only once the measuring is installed; if that call throws, the new state is freed and
    // fState stays as it was. Moving the pointer does not move the state, so the reference handed
    // over above stays valid.
    fState = std::move(state);
}

double TSilenceDetectorDSPPlugin::TimedDuration()
{
    // The measuring counts the duration in bytes as a 64-bit integer: a value that is no number,
    // infinite or beyond it would not convert (and used to raise the alarm at the first quiet
    // sample). The stored value stays as it was read.
    const double duration = fDuration;
    // A value that is no number fails both comparisons and so goes on to the replacement below.
    if (duration >= 0 && duration <= kMaxAlarmDuration)
        return duration;
    // For example -5 is timed as 0, infinity as 1000000 and a value that is no number as 10. The
    // last is sorted out first because it has no place in the ordering clamp relies on.
    const double used = std::isnan(duration) ? kDefaultAlarmDuration : std::clamp(duration, 0.0, kMaxAlarmDuration);
    LogText(lcWarning, QStringLiteral("%1: the duration %2 cannot be timed, %3 seconds are used")
                           .arg(GetCaption(), QString::number(duration), QString::number(used)));
    return used;
}

void TSilenceDetectorDSPPlugin::LogText(TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = Instance()->GetSystemLog())
        log->Log(iCategory, iText);
    else
        DebugOutput(iText);
}

void TSilenceDetectorDSPPlugin::DoDetachWorkerStream()
{
    // Covers a second detach and an attach that failed before it kept a state.
    if (!fState)
        return;
    // With no channel left there is nothing to remove the measuring from, so just the state's DSP
    // is dropped. Either way this comes before the state is freed, since the measuring was given a
    // reference to it.
    if (TAudioChannel channel = GetAttachedChannel())
        sendalon::audio::RemoveSilenceDetectionDSP(*channel, *fState);
    else
        fState->DSP.reset();
    fState.reset();
}

void TSilenceDetectorDSPPlugin::RunActions(const Ref<ISerializable>& iList, const char* iWhat)
{
    Ref<IActionList> list = QueryRef<IActionList>(iList);
    if (!list)
        return;
    // An exception from starting the list is logged and goes no further, so that HandleMessage
    // still reaches its observers.
    try {
        list->ExecuteAsync(0, 0);
    } catch (...) {
        LogText(lcError, QStringLiteral("%1: %2 actions: %3")
                             .arg(GetCaption(), QString::fromLatin1(iWhat), CurrentExceptionText()));
    }
}

void TSilenceDetectorDSPPlugin::HandleMessage(const TMessageRec& iMessage)
{
    TBaseBassDSPPlugin::HandleMessage(iMessage);
    if (iMessage.MessageType == MSG_SILENCE_ALARM) {
        // Counted before the actions start, so an alarm whose list is missing or fails counts too.
        ++fAlarmCount;
        RunActions(fSilenceActions, "silence");
        NotifyObservers(MSG_SILENCE_ALARM, TVariantArray {0}, nullptr);
    } else if (iMessage.MessageType == MSG_SILENCE_OK) {
        ++fRecoveryCount;
        RunActions(fRecoveryActions, "recovery");
        NotifyObservers(MSG_SILENCE_OK, TVariantArray {0}, nullptr);
    }
}
