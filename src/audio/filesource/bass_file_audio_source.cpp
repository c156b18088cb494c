#include "audio/filesource/bass_file_audio_source.h"

#include "app/filedata/file_data.h"
#include "app/instance/instance.h"
#include "audio/filesource/growing_file_decoder.h"
#include "audio/wav/file_data_stream.h"
#include "classes/files/file_tools.h"
#include "platform/audio/decode/decoder_factory.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/tempo.h"

using namespace Qt::StringLiterals;
using namespace sendalon::audio;
using namespace SendalonTypes;

namespace {
QString LastErrorText() { return BassErrorText(int(LastError())); }
}  // namespace

TBaseBassFileAudioSource::TBaseBassFileAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem)
    : TBaseBassCueableSource(iInstance, iItem)
{
    // Our decoders always seek to the sample; the flags are kept for what the module may yet
    // ask of a stream.
    fChannelCreateFlags = fModule->GetCreateFlags(iItem);
}

TBaseBassFileAudioSource::~TBaseBassFileAudioSource() = default;

void TBaseBassFileAudioSource::MakeChannel(const std::function<DecoderPtr()>& iOpen)
{
    try {
        fChannel = AudioEngine().createDecodeChannel(iOpen());
    } catch (const std::exception& e) {
        throw EBassAudio(QString::fromUtf8(e.what()));
    }
}

void TBaseBassFileAudioSource::InitChannel()
{
    if (fModule->GetOptions().Contains(boPitching)) {
        if (!fChannel)
            throw EBassAudio(LastErrorText());
        // The stretcher handles mono and stereo only.
        if (fChannel->format().channels <= 2)
            fChannel = AudioEngine().createTempoChannel(fChannel);
    }
    TBaseBassCueableSource::InitChannel();
}

bool TBaseBassFileAudioSource::GetIsPlaying() { return ReadField(fPluggedIn); }

bool TBaseBassFileAudioSource::GetPlayingChannel(TMixerChannel& oMixer, TAudioChannel& oChannel)
{
    TReadScope read(*this);
    if (!fIsPlaying || !fPluggedIn || fCueMode || !fChannel || !PluggedMixer()
        || fCallbackInfo->AutoLoop.load(std::memory_order_relaxed))
        return false;
    oMixer = PluggedMixer();
    oChannel = fChannel;
    return true;
}

bool TBaseBassFileAudioSource::ArmStartAfter(IBassAudioSource* iPrevious, const TItemHandoverPoint& iPoint)
{
    // The previous source is asked before this one's lock is taken: no two sources' locks are
    // ever held together.
    TMixerChannel mixer;
    TAudioChannel ending;
    if (!iPrevious || iPrevious == static_cast<IBassAudioSource*>(this) || !iPrevious->GetPlayingChannel(mixer, ending))
        return false;
    HandoverPoint point;
    if (iPoint.ItemPosition >= 0) {
        point.frame = iPrevious->ChannelFrameOf(iPoint.ItemPosition);
        if (point.frame < 0)
            return false;
        point.stopsEnding = iPoint.Stops;
        // The point's own frame still belongs to the running item alone, as with a start after
        // its marker; a cue-out's frame is the first one not heard.
        if (!iPoint.Stops)
            ++point.frame;
    }
    TUpdateScope update(*this);
    if (fArmed) {
        if (HandoverChannel() == ending) {
            // Started by the engine already, it stays as it is; else it follows a moved point.
            if ((fArmedAtFrame == point.frame && fArmedStops == point.stopsEnding) || !fChannel
                || fChannel->position() != fArmedPosition)
                return true;
            if (SetHandoverFrom(mixer, ending, point)) {
                fArmedAtFrame = point.frame;
                fArmedStops = point.stopsEnding;
                return true;
            }
        }
        Disarm();
    }
    if (fIsPlaying || fPluggedIn || fCueMode || !fChannel || !fAttachedSink
        || fCallbackInfo->AutoLoop.load(std::memory_order_relaxed))
        return false;
    fArmedPosition = fChannel->position();
    try {
        PlugIn(true, true);
    } catch (const std::exception&) {
        return false;  // the sink refuses it now; the ordinary start will say why
    }
    if (!IsPluggedIn())
        return false;
    if (!SetHandoverFrom(mixer, ending, point)) {
        UnplugFromSink();
        return false;
    }
    fArmed = true;
    fArmedAtFrame = point.frame;
    fArmedStops = point.stopsEnding;
    return true;
}

bool TBaseBassFileAudioSource::DisarmStart()
{
    TUpdateScope update(*this);
    return Disarm();
}

bool TBaseBassFileAudioSource::IsArmed() { return ReadField(fArmed); }

bool TBaseBassFileAudioSource::Disarm()
{
    if (!fArmed)
        return false;
    fArmed = false;
    UnplugFromSink();
    // Out of the mixer its position no longer moves: if it moved, the engine had started it.
    if (!fChannel || fChannel->position() == fArmedPosition)
        return false;
    fChannel->setPosition(fArmedPosition);
    return true;
}

void TBaseBassFileAudioSource::Pause()
{
    TUpdateScope update(*this);
    Disarm();
    if (!fIsPlaying && fPluggedIn) {
        CueModeOff();
        DoPause();
        return;
    }
    TBaseBassCueableSource::Pause();
}

void TBaseBassFileAudioSource::Stop()
{
    TUpdateScope update(*this);
    Disarm();
    if (!fIsPlaying && fPluggedIn) {
        CueModeOff();
        DoStop();
        return;
    }
    TBaseBassCueableSource::Stop();
}

void TBaseBassFileAudioSource::PlugIn(bool iResetVolume, bool iPaused)
{
    PlugIntoSink(iResetVolume, iPaused);
    ApplyCueOutCut();
}

void TBaseBassFileAudioSource::CueOutChanged() { ApplyCueOutCut(); }

void TBaseBassFileAudioSource::SetCutAtCueOut(bool iCut)
{
    TUpdateScope update(*this);
    if (fCutAtCueOut == iCut)
        return;
    fCutAtCueOut = iCut;
    ApplyCueOutCut();
}

void TBaseBassFileAudioSource::ApplyCueOutCut()
{
    const TMixerChannel& mixer = PluggedMixer();
    if (!mixer || !fChannel)
        return;
    // Looping without a loop-out point, the cue-out is where the loop jumps back, not an end.
    const bool loopsThere = fCallbackInfo->AutoLoop.load(std::memory_order_relaxed)
                            && !fCallbackInfo->HasLoopOut.load(std::memory_order_relaxed);
    mixer->setChannelCut(fChannel.get(), !fCutAtCueOut || fCueMode || loopsThere ? -1 : CueOutFrame());
}

void TBaseBassFileAudioSource::Unplug()
{
    SetLoopMixer(nullptr);
    UnplugFromSink();
}

void TBaseBassFileAudioSource::DoAttach()
{
    PrepareSinkJoin(0);
    if (fPluggedIn) {
        // It played while it moved: on into the new mixer, its volume as it is.
        PlugIn(false);
        if (fAttachedSink)
            SetLoopMixer(fAttachedSink->GetHandle());
    }
}

void TBaseBassFileAudioSource::DoDetach()
{
    Disarm();
    // fPluggedIn stays: the next attach plugs the channel into the new sink.
    if (fPluggedIn)
        Unplug();
}

void TBaseBassFileAudioSource::DoStart()
{
    if (fPluggedIn)
        return;
    if (fArmed) {
        fArmed = false;
        ClearHandover();
        if (const TMixerChannel mixer = PluggedMixer(); mixer && fChannel) {
            // Plays on from where the engine started it, or starts now.
            mixer->setChannelPaused(fChannel.get(), false);
            fPluggedIn = true;
            SetLoopMixer(mixer);
            // A short item can have played to its end before this start came: that end was
            // told while the source did not count as playing, and is told again.
            if (fChannel->ended())
                fCallbackInfo->Post(MSG_BASS_EOF);
            return;
        }
        UnplugFromSink();
    }
    PlugIn(true);
    fPluggedIn = true;
    if (fAttachedSink)
        SetLoopMixer(fAttachedSink->GetHandle());
}

void TBaseBassFileAudioSource::DoPause()
{
    if (!fPluggedIn)
        return;
    Unplug();
    fPluggedIn = false;
}

void TBaseBassFileAudioSource::DoStop()
{
    DoPause();
    if (fChannel)
        fChannel->setPosition(0);
}

void TBaseBassFileAudioSource::EndOfFadeCallback()
{
    TUpdateScope update(*this);
    DoPause();
    // Volume and amplification live in the gain effect; the attribute only carries fades.
    if (fChannel)
        fChannel->setAttribute(ChannelAttribute::Volume, 1.0f);
    DoEndOfFade();
}

double TBaseBassFileAudioSource::DoGetPosition()
{
    if (!fChannel)
        return 0;
    return fChannel->framesToSeconds(fCueMode ? fCueModePosition : fChannel->position());
}

void TBaseBassFileAudioSource::DoSetPosition(double iValue)
{
    if (fCueMode || !fChannel)
        return;
    const std::int64_t frame = std::max<std::int64_t>(fChannel->secondsToFrames(iValue), 0);
    // An armed start stays armed where it already stands; anywhere else it is taken back.
    if (fArmed) {
        if (frame == fArmedPosition && fChannel->position() == fArmedPosition)
            return;
        Disarm();
    }
    // Through the mixer while in it: a channel that ended there plays again from the new place.
    if (fPluggedIn && fAttachedSink)
        if (const TMixerChannel mixer = fAttachedSink->GetHandle())
            if (mixer->setChannelPosition(fChannel.get(), frame))
                return;
    fChannel->setPosition(frame);
}

void TBaseBassFileAudioSource::DoEOF()
{
    const DecodeChannel* decoding = fChannel ? DecodingChannelOf(fChannel.get()) : nullptr;
    const QString error = decoding ? decoding->decodeError() : QString();
    if (error.isEmpty()) {
        TBaseBassCueableSource::DoEOF();
        return;
    }
    // As the inherited end, with the error beside where the material ran out.
    double reached = -1;
    try {
        reached = DoGetPosition();
    } catch (...) {
        reached = -1;
    }
    if (!fDecodeErrorLogged) {
        fDecodeErrorLogged = true;
        QString title;
        try {
            title = fItem ? fItem->GetTitle() : QString();
        } catch (...) {
        }
        Instance()->GetSystemLog()->Log(lcError, u"Audio of \"%1\" ended early: %2"_s.arg(title, error));
    }
    if (fIsPlaying) {
        fIsPlaying = false;
        DoStop();
        FinishPlayback();
    }
    QueueMessage(MSG_AUDIOSOURCE_EOF, {reached, error});
}

// ---------------------------------------------------------------------------------------------

TBassURLFileAudioSource::TBassURLFileAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, const QString& iURL)
    : TBaseBassFileAudioSource(iInstance, iItem)
{
    switch (GetFileLocationKind(iURL)) {
    case flkLocal: {
        auto* instance = dynamic_cast<TInstanceData*>(iInstance);
        const bool growing = instance && instance->GetOptions().Contains(goHandleGrowingFiles);
        MakeChannel([&]() -> DecoderPtr {
            if (growing)
                return std::make_unique<TGrowingFileDecoder>(iURL);
            return OpenFileDecoder(iURL);
        });
        fFileSizeFilename = iURL;
        break;
    }
    case flkURL:
        MakeChannel([&] { return OpenUrlDecoder(iURL, {}); });
        if (fChannel->lengthFrames() < 0)
            throw EBassAudio(u"getLength: error %1 (%2 has no length)"_s.arg(int(ErrorCode::NotAvailable)).arg(iURL));
        break;
    default:
        throw Exception(u"Invalid file location type"_s);
    }
    InitChannel();
}

TBassURLFileAudioSource::~TBassURLFileAudioSource() = default;

// ---------------------------------------------------------------------------------------------

TBassFileDataAudioSource::TBassFileDataAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, IFileData* iData)
    : TBaseBassFileAudioSource(iInstance, iItem), fData(iData)
{
    if (!iData)
        throw Exception(u"No file data"_s);
    // The engine reads ahead on its own workers whether the data is complete or not, so an
    // incomplete download needs no other way of opening.
    iData->AddObserver(GetMessageHandle());
    fStream = Ref<TFileDataStream>(new TFileDataStream(iData));
    MakeChannel([&] { return OpenReaderDecoder(CreateFileDataStreamReader(fStream.get()), iData->GetSummary()); });
    InitChannel();
}

TBassFileDataAudioSource::~TBassFileDataAudioSource()
{
    if (fStream)
        fStream->Abort();
}

void TBassFileDataAudioSource::BeforeDestruction()
{
    if (fStream)
        fStream->Abort();
    if (fData)
        fData->RemoveObserver(GetMessageHandle());
    TBaseBassFileAudioSource::BeforeDestruction();
}
