/*
 * Keeps one mixer for the default output and one for the default input, and re-plugs them as the
 * use count and the target change. On the output side the first acquire, the last release and a
 * new target all lead to Reconnect, which takes the mixer out of whatever pulls it and puts it
 * into the endpoint's mixer or the no-audio output. On the input side the chain is built at the
 * first acquire and torn down at the last release; a new target in between swaps only the feed
 * from the endpoint. fHeldBy and fDeviceStarted record what is plugged in, so a second detach does
 * nothing.
 */
#include "audio/pulse/bass_wasapi_default_device.h"

#include "app/instance/instance.h"
#include "audio/output/bass_mixer.h"
#include "audio/output/bass_playback_device.h"
#include "classes/enums/enum_conv.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/split.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// An exception from createMixer is swallowed on purpose: mixer then stays null, and both ways of
// failing end in the same RaiseBassError.
TMixerChannel MakeDefaultMixer(IInstanceData* iInstance)
{
    TMixerChannel mixer;
    try {
        mixer = GetBassAudioModule(iInstance)->GetEngine().createMixer(
            sendalon::audio::StreamFormat {SystemSampleRate(iInstance), 2},
            sendalon::audio::MixerOptions {.endsWithSources = false});
    } catch (const std::exception&) { }
    if (!mixer)
        sendalon::audio::RaiseBassError(u"createMixer"_s);
    return mixer;
}

// Sets downmix whenever the channel counts differ, in either direction: a stereo channel into a
// 6-channel target gives true, stereo into stereo false.
sendalon::audio::MixerChannelOptions Fitting(const TMixerChannel& iTarget, const TAudioChannel& iChannel)
{
    sendalon::audio::MixerChannelOptions options;
    options.downmix = iTarget->format().channels != iChannel->format().channels;
    return options;
}

QString TargetName(TBaseBassWASAPIPhysicalDevice* iDevice) { return iDevice ? iDevice->GetDeviceName() : QString(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBassWASAPIDefaultPlaybackDevice

TBassWASAPIDefaultPlaybackDevice::TBassWASAPIDefaultPlaybackDevice(IInstanceData* iInstance,
                                                                   Ref<IAudioSinkProvider> iNoAudio)
    : TUpdateObject(iInstance),
      fMixerChannel(MakeDefaultMixer(iInstance)),
      fAudioSink(Create<TBassMixer>(iInstance, fMixerChannel, 1)),
      fNoAudioSink(OpenWASAPINoAudio(iInstance, iNoAudio))
{
    // The use count is 0 here, so the mixer starts on the no-audio output; this needs
    // fMixerChannel and fNoAudioSink, both initialised above.
    AttachToNoAudio();
}

TBassWASAPIDefaultPlaybackDevice::~TBassWASAPIDefaultPlaybackDevice()
{
    Detach();
    fCurrentDeviceMixer = nullptr;
}

Ref<IAudioSink> TBassWASAPIDefaultPlaybackDevice::Open()
{
    TUpdateScope scope(*this);
    // The locker goes into the new sink and ties the device's use to it; the sinks themselves are
    // all slaves of the one fAudioSink.
    Ref<IInterface> locker(new TPlaybackDeviceAccessLocker(Ref<IPlaybackDeviceAccess>(this)));
    return Create<TBassSlaveMixer>(Instance(), fAudioSink, locker);
}

TMixerChannel TBassWASAPIDefaultPlaybackDevice::AcquirePlaybackDevice()
{
    TUpdateScope scope(*this);
    // Only the step from 0 to 1 touches the endpoint. The count is raised before the call because
    // Reconnect reads it and would choose the no-audio output at 0.
    if (fUseCount++ == 0)
        Reconnect();
    return fMixerChannel;
}

void TBassWASAPIDefaultPlaybackDevice::ReleasePlaybackDevice()
{
    TUpdateScope scope(*this);
    // Checked before the decrement, so a surplus release leaves the count at 0. At -1 the next
    // acquire would not see 0 and would not connect.
    if (fUseCount <= 0)
        throw Exception(u"Assertion failed: the default output released more often than acquired"_s);
    if (--fUseCount == 0)
        Reconnect();
}

void TBassWASAPIDefaultPlaybackDevice::SetTargetDevice(const Ref<TBassWASAPIPhysicalPlaybackDevice>& iDevice)
{
    TUpdateScope scope(*this);
    // Naming the same endpoint again must not interrupt the sound, as Reconnect takes the mixer
    // out before putting it back.
    if (iDevice == fCurrentDevice)
        return;
    fCurrentDevice = iDevice;
    Reconnect();
}

Ref<TBassWASAPIPhysicalPlaybackDevice> TBassWASAPIDefaultPlaybackDevice::GetTargetDevice()
{
    return ReadField(fCurrentDevice);
}

Ref<TBassWASAPIPhysicalPlaybackDevice> TBassWASAPIDefaultPlaybackDevice::GetConnectedDevice()
{
    return ReadField(fConnectedDevice);
}

int TBassWASAPIDefaultPlaybackDevice::GetUseCount() { return ReadField(fUseCount); }

// Brings the plugging in line with fUseCount and fCurrentDevice. fCurrentDevice is the endpoint
// wanted, fConnectedDevice the one reached; they differ while the device is unused or after a
// failed attempt.
void TBassWASAPIDefaultPlaybackDevice::Reconnect()
{
    // Has to come first: fHeldBy has room for one puller only, and the branches below set it anew.
    Detach();
    if (fUseCount == 0 || !fCurrentDevice) {
        fCurrentDeviceMixer = nullptr;
        fConnectedDevice = nullptr;
        AttachToNoAudio();
        return;
    }
    try {
        // The new endpoint is opened before the old one is let go: when both are the same
        // device it stays open throughout.
        Ref<IAudioSink> sink = fCurrentDevice->Open();
        const TMixerChannel target = sink ? sink->GetHandle() : nullptr;
        if (!target)
            throw EBassAudio(u"the output gave no mixer"_s);
        if (!target->addChannel(fMixerChannel, Fitting(target, fMixerChannel)))
            sendalon::audio::RaiseBassError(u"addChannel"_s);
        // Set only once addChannel has succeeded. If an earlier step throws, fHeldBy is still null
        // from Detach and the handler can attach to the no-audio output.
        fHeldBy = target;
        fCurrentDeviceMixer = std::move(sink);
        fConnectedDevice = fCurrentDevice;
    } catch (...) {
        // Nothing leaves this handler on an endpoint failure, so AcquirePlaybackDevice still
        // counts the use and returns the mixer.
        Instance()->GetSystemLog()->Log(lcError,
                                        TranslateText("Error setting WASAPI default device to %1: %2")
                                            .arg(TargetName(fCurrentDevice.get()), CurrentExceptionText()));
        fCurrentDeviceMixer = nullptr;
        fConnectedDevice = nullptr;
        AttachToNoAudio();
    }
}

void TBassWASAPIDefaultPlaybackDevice::Detach()
{
    if (fHeldBy)
        fHeldBy->removeChannel(fMixerChannel.get());
    fHeldBy = nullptr;
}

void TBassWASAPIDefaultPlaybackDevice::AttachToNoAudio()
{
    const TMixerChannel noAudio = fNoAudioSink ? fNoAudioSink->GetHandle() : nullptr;
    // Without a no-audio output the mixer stands still until an endpoint pulls it.
    if (noAudio && AddWASAPISilently(noAudio, fMixerChannel))
        fHeldBy = noAudio;
}

// ---------------------------------------------------------------------------------------------
// TBassWASAPIDefaultRecordDevice

TBassWASAPIDefaultRecordDevice::TBassWASAPIDefaultRecordDevice(IInstanceData* iInstance,
                                                               Ref<IAudioSinkProvider> iNoAudio)
    : TUpdateObject(iInstance), fNoAudio(std::move(iNoAudio))
{ }

TBassWASAPIDefaultRecordDevice::~TBassWASAPIDefaultRecordDevice() { CloseMixer(); }

TAudioChannel TBassWASAPIDefaultRecordDevice::AcquireRecordDevice()
{
    TUpdateScope scope(*this);
    // The count is raised only after the whole chain stands, so a failed first acquire leaves it
    // at 0 and the next one builds everything again.
    if (fUseCount == 0) {
        try {
            fMixerChannel = MakeDefaultMixer(Instance());
            fSplitChannel = GetBassAudioModule(Instance())->GetEngine().createSplitChannel(fMixerChannel);
            if (!fSplitChannel)
                sendalon::audio::RaiseBassError(u"createSplitChannel"_s);
            // The endpoint first: its mixer then joins the no-audio output before this one and
            // is pulled first in every period.
            ConnectTarget();
            // The mixer runs in real time through its own split; the clients are slaves of it.
            fNoAudioMixer = OpenWASAPINoAudio(Instance(), fNoAudio);
            const TMixerChannel noAudio = fNoAudioMixer ? fNoAudioMixer->GetHandle() : nullptr;
            // Unlike the output, the input cannot do without the no-audio output: nothing else
            // would pull its mixer, so this is an error.
            if (!noAudio || !AddWASAPISilently(noAudio, fSplitChannel))
                throw EBassAudio(u"The default input cannot run without the no-audio output"_s);
        } catch (...) {
            // Undoes whatever was built so far, including an endpoint that ConnectTarget has
            // already acquired.
            CloseMixer();
            throw;
        }
    }
    ++fUseCount;
    return fMixerChannel;
}

void TBassWASAPIDefaultRecordDevice::ReleaseRecordDevice()
{
    TUpdateScope scope(*this);
    if (fUseCount <= 0)
        throw Exception(u"Assertion failed: the default input released more often than acquired"_s);
    if (--fUseCount == 0)
        CloseMixer();
}

void TBassWASAPIDefaultRecordDevice::SetTargetDevice(const Ref<TBassWASAPIPhysicalRecordDevice>& iDevice)
{
    TUpdateScope scope(*this);
    if (iDevice == fCurrentDevice)
        return;
    // Must precede the assignment: DisconnectTarget releases through fCurrentDevice, and after the
    // change it would release an endpoint that was not acquired.
    if (fUseCount > 0)
        DisconnectTarget();
    fCurrentDevice = iDevice;
    if (fUseCount > 0)
        ConnectTarget();
}

Ref<TBassWASAPIPhysicalRecordDevice> TBassWASAPIDefaultRecordDevice::GetTargetDevice()
{
    return ReadField(fCurrentDevice);
}

bool TBassWASAPIDefaultRecordDevice::IsConnected() { return ReadField(fDeviceStarted); }

int TBassWASAPIDefaultRecordDevice::GetUseCount() { return ReadField(fUseCount); }

void TBassWASAPIDefaultRecordDevice::ConnectTarget()
{
    if (!fCurrentDevice || !fMixerChannel)
        return;
    // Tells the handler whether a release is owed; if AcquireRecordDevice itself throws, none is.
    bool acquired = false;
    try {
        const TAudioChannel recorded = fCurrentDevice->AcquireRecordDevice();
        acquired = true;
        // Both mixers run at the no-audio output's clock, but in its own order of pulls: read
        // with a lead, the endpoint's mixer never has too little when this one pulls.
        fRecordChannel = MakeWASAPIRecordFeed(GetBassAudioModule(Instance())->GetEngine(), recorded);
        if (!fMixerChannel->addChannel(fRecordChannel, Fitting(fMixerChannel, fRecordChannel)))
            sendalon::audio::RaiseBassError(u"addChannel"_s);
        // Set last, so after a failure DisconnectTarget returns at once and does not release the
        // endpoint a second time.
        fDeviceStarted = true;
    } catch (...) {
        Instance()->GetSystemLog()->Log(lcError,
                                        TranslateText("Error setting WASAPI default device to %1: %2")
                                            .arg(TargetName(fCurrentDevice.get()), CurrentExceptionText()));
        fRecordChannel.reset();
        if (acquired) {
            try {
                fCurrentDevice->ReleaseRecordDevice();
            } catch (...) { }
        }
    }
}

void TBassWASAPIDefaultRecordDevice::DisconnectTarget()
{
    if (!fDeviceStarted)
        return;
    // The feed leaves the mixer and is dropped before the endpoint it reads from is released.
    fMixerChannel->removeChannel(fRecordChannel.get());
    fRecordChannel.reset();
    fDeviceStarted = false;
    try {
        fCurrentDevice->ReleaseRecordDevice();
    } catch (...) { }
}

// DisconnectTarget still uses fMixerChannel, and the split reads from it, so the mixer is let go
// last.
void TBassWASAPIDefaultRecordDevice::CloseMixer()
{
    DisconnectTarget();
    DetachWASAPINoAudio(fNoAudioMixer, fSplitChannel);
    fMixerChannel.reset();
}
