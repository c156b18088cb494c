/*
 * Implements a logical playback device that opens its physical output on demand and shares one
 * range mixer among its clients. The first acquisition gets the output's mixer, makes the range
 * mixer in it, wraps that in a counting sink and attaches the DSP chain; later ones only raise the
 * use count. Clients acquire through a locker, either directly or inside the slave sink that Open
 * returns, and the last locker to go closes the device. The update lock guards the open state and
 * the use count together.
 */
#include "audio/output/bass_playback_device.h"

#include "classes/system/debug_output.h"
#include "classes/threads/simple_thread.h"

#include "audio/dsp/bass_dsp_plugin_list.h"
#include "audio/output/bass_mixer.h"
#include "classes/config/config_values.h"
#include "classes/model/instance_data.h"
#include "platform/audio/engine/audio_toolbox.h"
#include "platform/audio/engine/mixer.h"

#include <stdexcept>

namespace {

const QString kBassPart = QStringLiteral("bass");

void CheckLayout(int iChannelCount, int iRegionCount)
{
    // The range tests come first, so the remainder is never taken by 0. 8 channels in 2 regions
    // pass; 6 channels in 4 regions leave a remainder of 2 and throw.
    if (iRegionCount < 1 || iChannelCount < 1 || iChannelCount % iRegionCount != 0)
        throw EAudioLayoutError(QStringLiteral("Assertion failed: %1 channels cannot be divided into %2 regions")
                                    .arg(iChannelCount)
                                    .arg(iRegionCount));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBassPlaybackDevice

TBassPlaybackDevice::TBassPlaybackDevice(IInstanceData* iInstance, Ref<IAudioSinkProvider> iParentDevice,
                                         int iChannelOffset, int iChannelCount, int iRegionCount, QString iDeviceClass,
                                         QString iID, QString iDisplayName, QString iSummary, int iSortOrder)
    : TBaseAudioDevice(iInstance, std::move(iDeviceClass), std::move(iID), std::move(iDisplayName), std::move(iSummary),
                       iSortOrder),
      fParentDevice(std::move(iParentDevice)),
      fChannelOffset(iChannelOffset),
      fChannelCount(iChannelCount),
      fRegionCount(iRegionCount)
{
    CheckLayout(iChannelCount, iRegionCount);
    if (!fParentDevice)
        throw EAudioLayoutError(QStringLiteral("A playback device needs the output it plays on"));
    fModule = GetBassAudioModule(iInstance);
    Ref<TBassStreamDSPPluginList> chain = Create<TBassStreamDSPPluginList>(iInstance, false);
    chain->SetSharedLock(ObjectMutex());
    Ref<IConfigValuesList> config = iInstance->GetConfig()->ReadMultiSectionValues(
        kBassPart, DeviceDSPChainSections(TAudioDeviceType::adtPlayback, GetID()));
    chain->SetConfig(config.get());
    fDSPPlugins = chain;
}

TBassPlaybackDevice::~TBassPlaybackDevice() = default;

TPlaybackDeviceCapabilities TBassPlaybackDevice::GetCapabilities()
{
    TPlaybackDeviceCapabilities result;
    if (fRegionCount >= 2)
        result.Include(TPlaybackDeviceCapability::pdcMultiRegion);
    return result;
}

Ref<IInterface> TBassPlaybackDevice::GetLocker()
{
    TReadScope scope(*this);
    return Ref<IInterface>(new TPlaybackDeviceAccessLocker(Ref<IPlaybackDeviceAccess>(this)));
}

Ref<IAudioSink> TBassPlaybackDevice::Open()
{
    TUpdateScope scope(*this);
    // The locker must come before the sink: on a closed device its acquisition is what creates
    // fAudioSink, and the slave mixer refuses a null parent. The acquisition enters the update
    // lock again on this thread. If creating the slave mixer throws, the local locker goes and
    // releases the device again.
    Ref<IInterface> locker(new TPlaybackDeviceAccessLocker(Ref<IPlaybackDeviceAccess>(this)));
    return Create<TBassSlaveMixer>(Instance(), fAudioSink, locker);
}

// Asks the output itself, not the opened mixer, so it also answers while the device is closed.
bool TBassPlaybackDevice::IsMuted() { return fParentDevice->IsMuted(); }

TMixerChannel TBassPlaybackDevice::AcquirePlaybackDevice()
{
    TUpdateScope scope(*this);
    // A set fMixerChannel marks the device as open; IsOpen tests the same field.
    if (!fMixerChannel) {
        // Everything is made on the side and kept only when all of it succeeded: a failure
        // leaves the physical output released and the device closed.
        Ref<IAudioSink> parentMixer = fParentDevice->Open();
        TMixerChannel parentChannel = parentMixer ? parentMixer->GetHandle() : nullptr;
        if (!parentChannel)
            throw EBassAudio(QStringLiteral("Open: the output %1 gave no mixer").arg(GetID()));
        TMixerChannel range;
        try {
            range = sendalon::audio::CreateChannelRangeMixer(*parentChannel, fChannelOffset, fChannelCount);
        } catch (const std::out_of_range& e) {
            // Callers get a range that does not fit the output's mixer as the same exception type
            // as an output without a mixer.
            throw EBassAudio(QStringLiteral("CreateChannelRangeMixer: %1").arg(QString::fromUtf8(e.what())));
        }
        try {
            Ref<IAudioSink> sink = Create<TBassMixerWithParent>(Instance(), parentMixer, range, fRegionCount);
            fDSPPlugins->Attach(range);
            fAudioSink = std::move(sink);
        } catch (...) {
            // Attaching the chain can fail after the range mixer was made in the parent, so it is
            // taken out there before the exception passes on.
            parentChannel->removeChannel(range.get());
            throw;
        }
        fParentMixer = std::move(parentMixer);
        fMixerChannel = std::move(range);
    }
    // Reached only once the device is open, so a failed acquisition adds no use that would need a
    // release.
    ++fMixerUseCount;
    return fMixerChannel;
}

void TBassPlaybackDevice::ReleasePlaybackDevice()
{
    TUpdateScope scope(*this);
    // A release without a matching acquisition is ignored, which keeps the count from going below
    // 0.
    if (fMixerUseCount <= 0)
        return;
    // With two users the first release leaves 1 and returns; the second reaches 0 and closes the
    // device.
    if (--fMixerUseCount > 0)
        return;
    // The chain is detached while the range mixer still exists. The parent sink is let go last
    // because its handle is needed to remove the range mixer from the output's mixer.
    fDSPPlugins->Detach();
    fAudioSink = nullptr;
    if (TMixerChannel parentChannel = fParentMixer->GetHandle())
        parentChannel->removeChannel(fMixerChannel.get());
    fMixerChannel.reset();
    fParentMixer = nullptr;
}

bool TBassPlaybackDevice::IsOpen()
{
    TReadScope scope(*this);
    return fMixerChannel != nullptr;
}

int TBassPlaybackDevice::GetUseCount() { return ReadField(fMixerUseCount); }

// ---------------------------------------------------------------------------------------------
// TPlaybackDeviceAccessLocker

TPlaybackDeviceAccessLocker::TPlaybackDeviceAccessLocker(Ref<IPlaybackDeviceAccess> iDevice)
    : fDevice(std::move(iDevice))
{
    // If this throws, the constructor does not complete and the destructor never runs, so a failed
    // acquisition is not followed by a release.
    fDevice->AcquirePlaybackDevice();
    fSuccess = true;
}

TPlaybackDeviceAccessLocker::~TPlaybackDeviceAccessLocker()
{
    // A destructor: a failure of the release (its change notification) is reported, not let
    // out, which would end the program.
    try {
        if (fSuccess)
            fDevice->ReleasePlaybackDevice();
    } catch (...) {
        DebugOutput(QStringLiteral("Releasing a playback device: %1").arg(CurrentExceptionText()));
    }
}
