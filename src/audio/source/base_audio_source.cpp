/*
 * Carries the state and control flow that audio sources have in common and leaves the audio itself
 * to the Do... hooks. Start sets the playing flag; Pause, Stop, DoEOF and DoEndOfFade clear it and
 * share FinishPlayback, which closes log entries and launches the stop actions. Messages raised on
 * the way gather in fPendingMessages until DoNotifyChange hands them to the observers. In the
 * other direction, item changes arrive through HandleMessage, and markers passed by playback
 * through HandleCueDataItem, which turns them into messages, log entries or actions.
 */
#include "audio/source/base_audio_source.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/system/system_info.h"  // GetTickCount64
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "classes/xml/strings.h"
#include "playlist/cue/cue_data.h"
#include "playlist/playlist/playlist_item_intf.h"

using namespace Qt::StringLiterals;
using SendalonTypes::asoLogging;
using SendalonTypes::asoWorkActionLists;

void TBaseAudioSource::DeclareClass(TClassDecl& c) { c.Queue(mqtAudio).ChangeMessage(MSG_NONE); }

Ref<ICueData> TBaseAudioSource::MakePlainCueData(IInstanceData* iInstance)
{
    // Not owning: the markers stay the item's (and under the item's lock); this list only
    // follows them.
    return Ref<ICueData>(Create<TCueData>(iInstance, false).get());
}

TBaseAudioSource::TBaseAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, TCueDataMaker iCueDataMaker)
    : TUpdateObject(iInstance), fItem(iItem)
{
    // A null maker is accepted and means plain cue data. The lock is shared here, before
    // AfterConstruction starts observing the list.
    fCueData = (iCueDataMaker ? iCueDataMaker : &MakePlainCueData)(iInstance);
    fCueData->SetSharedLock(ObjectMutex());
}

TBaseAudioSource::~TBaseAudioSource() = default;

void TBaseAudioSource::AfterConstruction()
{
    TUpdateObject::AfterConstruction();
    // Without a queue nothing is observed and item changes do not arrive by this route. fObserving
    // remembers which case applied, so that BeforeDestruction undoes only registrations that were
    // made.
    if (TMessageQueue* queue = MessageQueue()) {
        queue->BeginObserve(fCueData.get());
        queue->BeginObserve(fItem.get());
        fObserving = true;
    }
}

void TBaseAudioSource::BeforeDestruction()
{
    TUpdateObject::BeforeDestruction();
    if (fObserving) {
        // The registrations are undone while fCueData and fItem are still held, since the members
        // themselves go only after this step.
        const TMessageHandle handle = GetMessageHandle();
        if (fCueData)
            fCueData->RemoveObserver(handle);
        if (fItem)
            fItem->RemoveObserver(handle);
        fObserving = false;
    }
}

// ---------------------------------------------------------------------------------------------
// Attachment

void TBaseAudioSource::Attach(IAudioSink* iSink)
{
    TUpdateScope update(*this);
    // Attaching the current sink again must not interrupt it with a detach and attach. A Detach
    // with nothing attached also ends here, as both pointers are null.
    if (iSink == fAttachedSink.get())
        return;
    if (fAttachedSink) {
        // The hooks find their sink in fAttachedSink: on a change from A to B, DoDetach still sees
        // A and DoAttach sees B. Moving the reset or the assignment across its hook would break
        // that.
        DoDetach();
        fAttachedSink.reset();
    }
    if (iSink) {
        fAttachedSink = Ref<IAudioSink>(iSink);
        DoAttach();
    }
}

void TBaseAudioSource::Detach() { Attach(nullptr); }

void TBaseAudioSource::ChangeDevice(IPlaybackDevice* iDevice)
{
    if (!iDevice)
        throw Exception(u"No playback device"_s);
    // Opened outside the lock: a device may take its own locks and wait for its output.
    Ref<IAudioSink> sink = iDevice->Open();
    // If Open throws, this line is not reached and the old sink stays attached.
    Attach(sink.get());
}

Ref<IAudioSink> TBaseAudioSource::GetAttachedSink() { return ReadField(fAttachedSink); }

// ---------------------------------------------------------------------------------------------
// Fields

Ref<IPlaylistItem> TBaseAudioSource::GetItem() { return ReadField(fItem); }
std::uint8_t TBaseAudioSource::GetRegion() { return ReadField(fRegion); }
void TBaseAudioSource::SetRegion(std::uint8_t iValue) { WriteFieldDefault(fRegion, iValue); }
TAudioSourceCapabilities TBaseAudioSource::GetCapabilities() { return {}; }
TAudioSourceOptions TBaseAudioSource::GetOptions() { return ReadField(fOptions); }
TAudioSourceOptions TBaseAudioSource::GetEffectiveOptions() { return ReadField(fEffectiveOptions); }

void TBaseAudioSource::SetOptions(const TAudioSourceOptions& iValue)
{
    TUpdateScope update(*this);
    if (iValue != fOptions)
        DoSetOptions(iValue);
}

void TBaseAudioSource::DoSetOptions(const TAudioSourceOptions& iValue)
{
    fOptions = iValue;
    // With asoLogging disabled, setting asoLogging and asoWorkActionLists leaves only
    // asoWorkActionLists effective, while GetOptions still returns both. Code that acts on an
    // option has to test the effective set.
    fEffectiveOptions = iValue - fDisabledOptions;
}

namespace {
// Stores a changed value and calls the hook with it; an unchanged value does nothing.
template <class T, class THook>
void SetValue(TUpdateObject& iObject, T& ioField, T iValue, THook&& iHook)
{
    TUpdateScope update(iObject);
    if (ioField == iValue)
        return;
    // Stored before the hook runs, so an override that reads the field finds the new value. A
    // field still at its initial 0 counts as unchanged when set to 0, and the hook is not called.
    ioField = iValue;
    iHook(iValue);
}
}  // namespace

float TBaseAudioSource::GetVolume() { return ReadField(fVolume); }
void TBaseAudioSource::SetVolume(float iValue)
{
    SetValue(*this, fVolume, iValue, [this](float v) { DoSetVolume(v); });
}
float TBaseAudioSource::GetAmplification() { return ReadField(fAmplification); }
void TBaseAudioSource::SetAmplification(float iValue)
{
    SetValue(*this, fAmplification, iValue, [this](float v) { DoSetAmplification(v); });
}
float TBaseAudioSource::GetTempo() { return ReadField(fTempo); }
void TBaseAudioSource::SetTempo(float iValue)
{
    SetValue(*this, fTempo, iValue, [this](float v) { DoSetTempo(v); });
}
float TBaseAudioSource::GetPitch() { return ReadField(fPitch); }
void TBaseAudioSource::SetPitch(float iValue)
{
    SetValue(*this, fPitch, iValue, [this](float v) { DoSetPitch(v); });
}
double TBaseAudioSource::GetPreroll() { return ReadField(fPreroll); }
void TBaseAudioSource::SetPreroll(double iValue)
{
    SetValue(*this, fPreroll, iValue, [this](double v) { DoSetPreroll(v); });
}
double TBaseAudioSource::GetNextItemPreroll() { return ReadField(fNextItemPreroll); }
void TBaseAudioSource::SetNextItemPreroll(double iValue)
{
    SetValue(*this, fNextItemPreroll, iValue, [this](double v) { DoSetNextItemPreroll(v); });
}

bool TBaseAudioSource::GetIsPlaying() { return ReadField(fIsPlaying); }
bool TBaseAudioSource::IsGrowing() { return ReadField(fIsGrowing); }
// Goes through the virtual GetCapabilities, which is empty in this class, so a source is cueable
// only once a derived class reports ascCueable.
bool TBaseAudioSource::IsCueable() { return GetCapabilities().Contains(SendalonTypes::ascCueable); }
Ref<ILevelInfo> TBaseAudioSource::GetLevelInfo() { return nullptr; }
void TBaseAudioSource::CueModeOn(double) { }
void TBaseAudioSource::CueModeOff() { }

// Changes the contents of the existing list and keeps the object, because the observer
// registration and the shared lock belong to that object. Null empties the list.
void TBaseAudioSource::SetCueData(ICueData* iValue)
{
    TUpdateScope update(*this);
    if (iValue)
        fCueData->Sync(iValue, true);
    else
        fCueData->Clear();
}

double TBaseAudioSource::GetDuration()
{
    TReadScope read(*this);
    return DoGetDuration();
}

double TBaseAudioSource::GetPosition()
{
    TReadScope read(*this);
    return DoGetPosition();
}

void TBaseAudioSource::SetPosition(double iValue)
{
    TUpdateScope update(*this);
    DoSetPosition(iValue);
}

QString TBaseAudioSource::GetDynamicTitle()
{
    TReadScope read(*this);
    return DoGetDynamicTitle();
}

void TBaseAudioSource::SetVolumeEnvelope(IEnvelope* iValue)
{
    TUpdateScope update(*this);
    DoSetVolumeEnvelope(iValue);
}

double TBaseAudioSource::DoGetDuration() { throw Exception(u"Source is not cueable"_s); }
double TBaseAudioSource::DoGetPosition() { throw Exception(u"Source is not cueable"_s); }
void TBaseAudioSource::DoSetPosition(double) { throw Exception(u"Source is not cueable"_s); }
QString TBaseAudioSource::DoGetDynamicTitle() { throw Exception(u"Source does not support dynamic titles."_s); }

// ---------------------------------------------------------------------------------------------
// Transport

void TBaseAudioSource::Start()
{
    TUpdateScope update(*this);
    if (fIsPlaying)
        return;
    // Read once, so that the ItemStarted call and the log entry follow the same decision even if
    // the item's reaction changes the options.
    const bool logging = fEffectiveOptions.Contains(asoLogging);
    if (logging)
        if (Ref<INotifyItemStarted> notify = QueryRef<INotifyItemStarted>(fItem))
            notify->ItemStarted(this);
    // The flag is set only after the hook: if DoStart throws, the source stays not playing, with
    // no log entry and no start actions. ItemStarted has already been called by then.
    DoStart();
    fIsPlaying = true;
    fStartTime = GetTickCount64();
    if (logging)
        if (Ref<ILogger> logger = Logger()) {
            // A muted output plays for nobody: its entry is kept out of what is forwarded.
            const bool muted = fAttachedSink && fAttachedSink->IsMuted();
            fLoggingTicket = logger->StartLog(fItem.get(), fRegion, muted);
        }
    if (fEffectiveOptions.Contains(asoWorkActionLists))
        RunActionsAsync(fItem->GetStartActions());
}

// For the log and the actions a pause is a full end of playing: the entry closes and the stop
// actions run. A later Start opens a new entry and runs the start actions again.
void TBaseAudioSource::Pause()
{
    TUpdateScope update(*this);
    if (!fIsPlaying)
        return;
    // Cleared before the hook, so a DoPause that leads back into Stop or DoEOF finds the source
    // idle and FinishPlayback runs once.
    fIsPlaying = false;
    DoPause();
    FinishPlayback();
}

void TBaseAudioSource::Stop()
{
    TUpdateScope update(*this);
    if (!fIsPlaying)
        return;
    fIsPlaying = false;
    DoStop();
    FinishPlayback();
}

void TBaseAudioSource::FadeOut(double iDuration)
{
    TUpdateScope update(*this);
    // This only begins the fade. fIsPlaying stays true until DoEndOfFade or another end of playing
    // clears it.
    if (fIsPlaying)
        DoFadeOut(iDuration);
}

void TBaseAudioSource::Reset()
{
    TUpdateScope update(*this);
    DoReset();
}

void TBaseAudioSource::DoReset()
{
    // The item is asked here, not the source, so a source that plays cueable items needs its own
    // DoSetPosition or DoReset; the inherited DoSetPosition throws.
    if (fItem->IsCueable())
        DoSetPosition(fItem->GetEffectiveCuePosition(SendalonTypes::ptCueIn));
}

void TBaseAudioSource::FinishPlayback()
{
    // Dropping a ticket is what ends its entry. The track marker's entry closes first, inside the
    // span of the item's own entry; both resets do nothing when nothing was logged.
    EndTrackMarkerLog();
    fLoggingTicket.reset();
    if (fEffectiveOptions.Contains(asoWorkActionLists))
        RunActionsAsync(fItem->GetStopActions());
}

void TBaseAudioSource::EndTrackMarkerLog() { fCurrentTrackMarkerLoggingTicket.reset(); }

void TBaseAudioSource::DoEOF()
{
    // Where the material ran out, before the stop moves the source (-1: not cueable): its
    // control tells from it an item that decoded nothing.
    double reached = -1;
    // A position that cannot be read must not keep the end of file from being reported, so a
    // failure here only gives -1.
    try {
        if (IsCueable())
            reached = DoGetPosition();
    } catch (...) {
        reached = -1;
    }
    // Skipped when Pause or Stop came first, so the stop actions do not run twice for one start.
    // The message below goes out in either case.
    if (fIsPlaying) {
        fIsPlaying = false;
        DoStop();
        FinishPlayback();
    }
    QueueMessage(MSG_AUDIOSOURCE_EOF, {reached});
}

void TBaseAudioSource::DoEndOfFade()
{
    if (fIsPlaying) {
        fIsPlaying = false;
        DoStop();
        FinishPlayback();
    }
    // Unlike the end-of-file message, this one carries no position.
    QueueMessage(MSG_AUDIOSOURCE_ENDOFFADE);
}

// ---------------------------------------------------------------------------------------------
// Messages

void TBaseAudioSource::QueueMessage(TMessageType iMessageType, const TVariantArray& iData)
{
    fPendingMessages.push_back(TMessageRec(GetObjectID(), iMessageType, iData, nullptr));
}

void TBaseAudioSource::DoNotifyChange()
{
    TUpdateObject::DoNotifyChange();
    // Taken out first: an observer's reaction that reaches this source again queues anew.
    std::vector<TMessageRec> pending;
    pending.swap(fPendingMessages);
    // Anything queued during this loop lands in the emptied member list, so the vector being
    // walked does not change under the iteration.
    for (const TMessageRec& message : pending)
        DeliverToObservers(message);
}

void TBaseAudioSource::HandleMessage(const TMessageRec& iMessage)
{
    TUpdateObject::HandleMessage(iMessage);
    // The cue data is observed too, but its messages stop at the inherited handler; only the item
    // as sender leads to ItemChanged.
    if (fItem && iMessage.Sender == fItem->GetObjectID())
        ItemChanged();
}

// ---------------------------------------------------------------------------------------------
// Cue data markers

void TBaseAudioSource::HandleCueDataItem(ICueDataItem* iItem)
{
    // A source being deleted starts no more messages, log entries or actions. The tests below run
    // in order and the first match ends the method, except for a track marker that is not logged,
    // which goes on to the actions test.
    if (!iItem || IsDeleting())
        return;
    if (dynamic_cast<IEOFWarningCueDataItem*>(iItem)) {
        QueueMessage(MSG_AUDIOSOURCE_CUEDATA_EOFWARNING);
        return;
    }
    if (dynamic_cast<INextItemPrerollCueDataItem*>(iItem)) {
        QueueMessage(MSG_AUDIOSOURCE_CUEDATA_NEXTITEMPREROLL);
        return;
    }
    if (auto* track = dynamic_cast<ITrackCueDataItem*>(iItem)) {
        // A track marker of an item that is not logged is an ordinary marker here.
        if (fEffectiveOptions.Contains(asoLogging) && !fItem->GetOptions().Contains(SendalonTypes::pioNoLogging)) {
            // The previous track ends at this marker even if the new one cannot be logged, so at
            // most one track entry is open at a time.
            EndTrackMarkerLog();
            Ref<IPlaylistItem> trackItem = MakeTrackItem(track);
            // Unlike Start, a muted output starts no entry at all.
            if (trackItem && fAttachedSink && !fAttachedSink->IsMuted())
                if (Ref<ILogger> logger = Logger())
                    fCurrentTrackMarkerLoggingTicket = logger->StartLog(trackItem.get(), fRegion, false);
            // Left even when no entry was started: once logging applies, a track marker is not
            // tried as an actions marker.
            return;
        }
    }
    if (auto* actions = dynamic_cast<IActionsCueDataItem*>(iItem))
        if (fEffectiveOptions.Contains(asoWorkActionLists))
            RunActionsAsync(actions->GetActions());
}

Ref<IPlaylistItem> TBaseAudioSource::MakeTrackItem(ICueDataItem* iMarker)
{
    auto* track = dynamic_cast<ITrackCueDataItem*>(iMarker);
    IFactory* factory = FactoryOf(Instance());
    if (!track || !factory)
        return nullptr;
    static const QString kFileClass = u"File"_s;
    Ref<IFactoryClass> fileClass;
    // The first registered playlist item class with the ID "File" is taken. If there is none, the
    // caller gets null and starts no entry.
    for (const Ref<IFactoryClass>& candidate : factory->GetClasses(IID_IPlaylistItem))
        if (candidate->GetClassID() == kFileClass) {
            fileClass = candidate;
            break;
        }
    if (!fileClass) {
        Instance()->GetSystemLog()->Log(
            lcError, u"Track marker \"%1\" not logged: no file item class is registered"_s.arg(track->GetFilename()));
        return nullptr;
    }
    try {
        // An object that is no playlist item turns into null here; the throw below sends that case
        // through the same catch and log message as a failing setter.
        Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(fileClass->CreateInstance(Instance()));
        if (!item)
            throw Exception(u"the file item class makes no playlist item"_s);
        TUpdateScope update(*item);
        item->SetValue(u"Filename"_s, track->GetFilename());
        item->SetTitle(track->GetTitle());
        item->SetArtist(track->GetArtist());
        item->SetDatabaseID(track->GetDatabaseID());
        if (Ref<IStrings> attributes = track->GetAttributes())
            item->GetAttributes()->Assign(attributes.get());
        const TPlaylistItemType type = track->GetItemType();
        // The marker's own type wins. A marker of type pitUnknown inside a pitSilence item, for
        // example, gives a track item of type pitSilence.
        item->SetItemType(type != SendalonTypes::pitUnknown ? type : fItem->GetItemType());
        // HandleCueDataItem has already checked that the playing item lacks pioNoLogging, so the
        // copied options do not bring it to the track item.
        item->SetOptions(fItem->GetOptions());
        return item;
    } catch (...) {
        // The failure ends here: a marker that cannot be turned into an item costs its log entry,
        // not the playback that passed it.
        Instance()->GetSystemLog()->Log(
            lcError, u"Track marker \"%1\" not logged: %2"_s.arg(track->GetFilename(), CurrentExceptionText()));
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Services

Ref<ILogger> TBaseAudioSource::Logger() const
{
    // An instance that is not a TInstanceData counts as one without a logger, so callers have to
    // test the result.
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    return instance ? QueryRef<ILogger>(instance->GetLogger()) : nullptr;
}

void TBaseAudioSource::RunActionsAsync(const Ref<IActionList>& iList)
{
    // A null list simply means there is nothing to run.
    if (!iList)
        return;
    try {
        // An exception escaping from here would leave Start after playing had begun, or DoEOF
        // before its message was queued, so it is caught and logged instead.
        iList->ExecuteAsync(0, 0);
    } catch (...) {
        Instance()->GetSystemLog()->Log(lcError,
                                        u"Actions of %1 not run: %2"_s.arg(ClassName(), CurrentExceptionText()));
    }
}
