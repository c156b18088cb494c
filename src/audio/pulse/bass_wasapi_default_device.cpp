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

int SystemSampleRate(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return instance && instance->GetSystemSampleRate() > 0 ? instance->GetSystemSampleRate() : 48000;
}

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

Ref<IAudioSink> OpenNoAudio(IInstanceData* iInstance, const Ref<IAudioSinkProvider>& iNoAudio)
{
    try {
        if (iNoAudio)
            return iNoAudio->Open();
        return GetBassAudioModule(iInstance)->GetNoAudioMixer();
    } catch (...) {
        return {};
    }
}

// Only the time of the no-audio output is wanted, not the sound: every gain is 0.
bool AddSilently(const TMixerChannel& iTarget, const TAudioChannel& iChannel)
{
    sendalon::audio::MixerChannelOptions options;
    options.matrix.assign(std::size_t(iTarget->format().channels) * std::size_t(iChannel->format().channels), 0.0f);
    return iTarget->addChannel(iChannel, options);
}

sendalon::audio::MixerChannelOptions Fitting(const TMixerChannel& iTarget, const TAudioChannel& iChannel)
{
    sendalon::audio::MixerChannelOptions options;
    options.downmix = iTarget->format().channels != iChannel->format().channels;
    return options;
}

QString TargetName(TBaseBassWASAPIPhysicalDevice* iDevice) { return iDevice ? iDevice->GetDeviceName() : QString(); }

// The endpoint records at its own clock, the default mixer is pulled at the no-audio output's:
// read directly, each pull that comes a little before the endpoint's next block would find
// too little and cut a gap into the recording. So the recording is taken with a lead of
// JITTER_MS: a pull that finds less waits (silence) until the lead is built up again, and a
// lead grown past three times that (the clocks drift apart) is cut back.
constexpr int JITTER_MS = 100;

TAudioChannel MakeJitterBuffer(sendalon::audio::Engine& iEngine, const TAudioChannel& iRecorded)
{
    // A slave reader takes what the endpoint delivered and never pulls its push channel ahead
    // of the recording.
    std::shared_ptr<sendalon::audio::SplitChannel> split = iEngine.createSplitChannel(iRecorded, {}, true);
    if (!split)
        sendalon::audio::RaiseBassError(u"createSplitChannel"_s);
    const sendalon::audio::StreamFormat format = split->format();
    const std::int64_t lead = std::max<std::int64_t>(std::int64_t(format.sampleRate) * JITTER_MS / 1000, 1);
    auto channel = iEngine.createCallbackChannel(
        format, [split, lead, primed = false](float* oFrames, std::int64_t iFrames) mutable {
            const std::size_t channels = std::size_t(split->format().channels);
            std::int64_t got = 0;
            if (!primed && split->available() >= lead + iFrames)
                primed = true;
            if (primed) {
                if (split->available() > 3 * lead + iFrames)
                    split->reset(lead + iFrames);
                got = split->read(oFrames, iFrames);
                if (got < iFrames)
                    primed = false;
            }
            std::fill(oFrames + std::size_t(got) * channels, oFrames + std::size_t(iFrames) * channels, 0.0f);
            // Never fewer than asked: that would end the channel.
            return iFrames;
        });
    if (!channel)
        sendalon::audio::RaiseBassError(u"createCallbackChannel"_s);
    return channel;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBassWASAPIDefaultPlaybackDevice

TBassWASAPIDefaultPlaybackDevice::TBassWASAPIDefaultPlaybackDevice(IInstanceData* iInstance,
                                                                   Ref<IAudioSinkProvider> iNoAudio)
    : TUpdateObject(iInstance),
      fMixerChannel(MakeDefaultMixer(iInstance)),
      fAudioSink(Create<TBassMixer>(iInstance, fMixerChannel, 1)),
      fNoAudioSink(OpenNoAudio(iInstance, iNoAudio))
{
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
    Ref<IInterface> locker(new TPlaybackDeviceAccessLocker(Ref<IPlaybackDeviceAccess>(this)));
    return Create<TBassSlaveMixer>(Instance(), fAudioSink, locker);
}

TMixerChannel TBassWASAPIDefaultPlaybackDevice::AcquirePlaybackDevice()
{
    TUpdateScope scope(*this);
    if (fUseCount++ == 0)
        Reconnect();
    return fMixerChannel;
}

void TBassWASAPIDefaultPlaybackDevice::ReleasePlaybackDevice()
{
    TUpdateScope scope(*this);
    if (fUseCount <= 0)
        throw Exception(u"Assertion failed: the default output released more often than acquired"_s);
    if (--fUseCount == 0)
        Reconnect();
}

void TBassWASAPIDefaultPlaybackDevice::SetTargetDevice(const Ref<TBassWASAPIPhysicalPlaybackDevice>& iDevice)
{
    TUpdateScope scope(*this);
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

void TBassWASAPIDefaultPlaybackDevice::Reconnect()
{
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
        fHeldBy = target;
        fCurrentDeviceMixer = std::move(sink);
        fConnectedDevice = fCurrentDevice;
    } catch (...) {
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
    if (noAudio && AddSilently(noAudio, fMixerChannel))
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
    if (fUseCount == 0) {
        try {
            fMixerChannel = MakeDefaultMixer(Instance());
            fSplitChannel = GetBassAudioModule(Instance())->GetEngine().createSplitChannel(fMixerChannel);
            if (!fSplitChannel)
                sendalon::audio::RaiseBassError(u"createSplitChannel"_s);
            // The mixer runs in real time through its own split; the clients are slaves of it.
            fNoAudioMixer = OpenNoAudio(Instance(), fNoAudio);
            const TMixerChannel noAudio = fNoAudioMixer ? fNoAudioMixer->GetHandle() : nullptr;
            if (!noAudio || !AddSilently(noAudio, fSplitChannel))
                throw EBassAudio(u"The default input cannot run without the no-audio output"_s);
        } catch (...) {
            CloseMixer();
            throw;
        }
        ConnectTarget();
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
    bool acquired = false;
    try {
        const TAudioChannel recorded = fCurrentDevice->AcquireRecordDevice();
        acquired = true;
        fRecordChannel = MakeJitterBuffer(GetBassAudioModule(Instance())->GetEngine(), recorded);
        if (!fMixerChannel->addChannel(fRecordChannel, Fitting(fMixerChannel, fRecordChannel)))
            sendalon::audio::RaiseBassError(u"addChannel"_s);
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
    fMixerChannel->removeChannel(fRecordChannel.get());
    fRecordChannel.reset();
    fDeviceStarted = false;
    try {
        fCurrentDevice->ReleaseRecordDevice();
    } catch (...) { }
}

void TBassWASAPIDefaultRecordDevice::CloseMixer()
{
    DisconnectTarget();
    if (fNoAudioMixer && fSplitChannel)
        if (const TMixerChannel noAudio = fNoAudioMixer->GetHandle())
            noAudio->removeChannel(fSplitChannel.get());
    fNoAudioMixer = nullptr;
    fSplitChannel.reset();
    fMixerChannel.reset();
}
