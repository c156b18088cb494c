// The instance's routings: made by the maker the program installs (the instance lies below the
// audio model and holds them as plain interfaces), and its typed getters.
#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "audio/routing/audio_routing.h"

Ref<IInterface> MakeAudioRouting(TInstanceData* iInstance, TAudioDeviceType iDeviceType)
{
    IAudioDeviceList* devices = iInstance->GetAudioDevices(iDeviceType);
    if (iDeviceType == SendalonTypes::adtPlayback) {
        Ref<TPlaybackAudioRouting> routing
            = Create<TPlaybackAudioRouting>(iInstance, devices, PlaybackRoutingSetupOf(iInstance));
        routing->RegisterDefaultNodes();
        routing->LoadAssignment();
        return Ref<IInterface>(static_cast<IPlaybackAudioRouting*>(routing.get()));
    }
    Ref<TRecordAudioRouting> routing = Create<TRecordAudioRouting>(iInstance, devices);
    routing->RegisterDefaultNodes();
    routing->LoadAssignment();
    return Ref<IInterface>(static_cast<IRecordAudioRouting*>(routing.get()));
}

IPlaybackAudioRouting* TInstanceData::GetPlaybackRouting()
{
    return dynamic_cast<IPlaybackAudioRouting*>(fPlaybackRouting.get());
}

IRecordAudioRouting* TInstanceData::GetRecordRouting() { return dynamic_cast<IRecordAudioRouting*>(fRecordRouting.get()); }
