#pragma once
// The instance of a test that plays on the real PulseAudio server (scripts/services/pulseaudio.sh):
// its device lists and routing, a real-time engine, and the sound server's endpoints as devices.
// The null sinks it plays into come from audiotest::TNullSinkTest.
#include "../audio/audio_test_support.h"

#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "audio/routing/audio_routing.h"
#include "audio/output/bass_no_audio_device.h"
#include "audio/pulse/bass_wasapi_manager.h"

#include <QtCore/QByteArray>

#include <memory>

namespace playouttest {

inline sendalon::audio::EngineOptions PulseEngineOptions()
{
    sendalon::audio::EngineOptions options;
    options.mode = sendalon::audio::EngineMode::Realtime;
    options.eventThread = true;
    return options;
}

// iIni: the main configuration file as the instance reads it.
struct TPulseBed {
    explicit TPulseBed(const QByteArray& iIni = {})
    {
        TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList);
        TInstanceData::SetAudioRoutingMaker(MakeAudioRouting);
        Instance = std::make_unique<audiotest::TAudioTestInstance>(iIni, PulseEngineOptions());
        TInstanceData::SetAudioDeviceListMaker({});
        TInstanceData::SetAudioRoutingMaker({});
        NoAudio = Ref<IAudioSinkProvider>(Create<TBassNoAudioSinkProvider>(Instance->get()).get());
        Manager = Create<TBassWASAPIManager>(Instance->get(), NoAudio);
    }
    ~TPulseBed()
    {
        // The endpoints go before the instance they belong to.
        Manager = nullptr;
        NoAudio = nullptr;
    }
    TPulseBed(const TPulseBed&) = delete;
    TPulseBed& operator=(const TPulseBed&) = delete;

    std::unique_ptr<audiotest::TAudioTestInstance> Instance;
    Ref<IAudioSinkProvider> NoAudio;
    Ref<TBassWASAPIManager> Manager;
};

}  // namespace playouttest
