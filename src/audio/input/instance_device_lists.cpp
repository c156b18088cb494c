// The instance's typed device-list getters: the instance (app) holds its lists as plain
// interfaces, made by the maker the program installs, and cannot name these types itself.
#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"

IPlaybackDeviceList* TInstanceData::GetPlaybackDevices()
{
    return dynamic_cast<IPlaybackDeviceList*>(fPlaybackDevices.get());
}

IRecordDeviceList* TInstanceData::GetRecordDevices() { return dynamic_cast<IRecordDeviceList*>(fRecordDevices.get()); }

IAudioDeviceList* TInstanceData::GetAudioDevices(SendalonTypes::TAudioDeviceType iDeviceType)
{
    return dynamic_cast<IAudioDeviceList*>(iDeviceType == SendalonTypes::adtPlayback ? fPlaybackDevices.get()
                                                                                     : fRecordDevices.get());
}
