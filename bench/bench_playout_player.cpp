// How long a remote's start takes to sound: from handing "PLAYER 1-1 START" to the instance's
// remote controller to the first sample of the item at the device, for a player that holds its
// item's source control ready (taken over from the prebuffering, as the playback control does).
// The command goes the whole road: the remote controller's notification, the player's queue on
// the "Audio" dispatcher, the command language, the owner, the player's start and its source
// control's. Measured on the PulseAudio null sink "sendalon_test" through the sound-server family,
// with a real-time engine, as the audio latency benchmark measures a bare source's start.
//
// Run: source scripts/services/pulseaudio.sh; export SENDALON_SERVICE_DIR=$(mktemp -d);
//      svc_pulseaudio_start; build/<tree>/bench/bench_playout_player; svc_pulseaudio_stop
#include "../tests/audio/audio_test_items.h"
#include "../tests/audio/audio_test_support.h"
#include "../tests/playout/playout_test_routing.h"
#include "../tests/playout/playout_test_wav.h"
#include "bench_first_sound.h"

#include "app/remote/remote_controller.h"
#include "audio/input/audio_device_list.h"
#include "audio/output/bass_no_audio_device.h"
#include "audio/pulse/bass_wasapi_manager.h"
#include "audio/routing/audio_routing.h"
#include "platform/audio/engine/mixer.h"
#include "playout/players/ordinary_player_control.h"

#include <climits>

using namespace Qt::Literals::StringLiterals;
using namespace benchfirstsound;
using namespace SendalonTypes;

namespace {

using playouttest::kRate;
constexpr double kSeconds = 10;

class TBenchPlayerItem final : public audiotest::TMemoryFileItem {
    SENDALON_CLASS(TBenchPlayerItem, audiotest::TMemoryFileItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("BenchPlayerItem"); }
    using audiotest::TMemoryFileItem::TMemoryFileItem;

protected:
    ~TBenchPlayerItem() override = default;
};

void PlayerStartCommandOnSoundServerDevice(benchmark::State& state)
{
    TPulseScope pulse(state);
    if (!pulse.active())
        return;
    TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList);
    TInstanceData::SetAudioRoutingMaker(MakeAudioRouting);
    {
        audiotest::TAudioTestInstance instance {QByteArray(), RealtimeOptions()};
        TInstanceData::SetAudioDeviceListMaker({});
        TInstanceData::SetAudioRoutingMaker({});
        Ref<IAudioSinkProvider> noAudio(Create<TBassNoAudioSinkProvider>(instance.get()).get());
        Ref<TBassWASAPIManager> manager = Create<TBassWASAPIManager>(instance.get(), noAudio);
        const Ref<TBassWASAPIPhysicalPlaybackDevice> physical
            = manager->GetPlaybackDevice(manager->IndexOf(kSink, false));
        IPlaybackAudioRouting* routing = instance->GetPlaybackRouting();
        if (!physical || !routing) {
            state.SkipWithError("the server's null sink has no device");
        } else {
            playouttest::RoutePlayerNodes(*routing, u"Player0_0"_s, u"WASAPI:"_s + kSink, u"WASAPI:"_s + kSink);
            Ref<TOrdinaryPlayerControl> player
                = Create<TOrdinaryPlayerControl>(instance.get(), 0, 0, Ref<IMutex>());
            player->SetOnPlayerCommand([](TPlayerControl* iSender, TPlayerCommand iCommand) {
                if (iCommand == pcStart)
                    iSender->DoStart();
            });
            Ref<TBenchPlayerItem> item = Create<TBenchPlayerItem>(instance.get());
            item->Bytes = playouttest::ToneWav(kSeconds, 1000.0, 0.5);
            Ref<ISourceControl> prebuffered(
                Create<TOnAirSourceControl>(instance.get(), item->BuildSource(apOnAir), Ref<IAudioSink>()).get());
            player->DoOpen(item.get(), nullptr, false, prebuffered.get());
            const TMixerChannel mixer = physical->GetMixerChannel();
            auto detector = std::make_shared<TFirstSoundDetector>();
            if (player->GetState() != psLoaded) {
                state.SkipWithError("the player did not take the item over");
            } else if (physical->GetState() != TEnginePhysicalOutput::TState::Playing || !mixer
                       || !mixer->addProcessor(detector, INT_MIN)) {
                state.SkipWithError("the sink's physical output does not play");
            } else {
                IRemoteController* remotes = instance->GetRemoteController();
                MeasureStarts(
                    state, *detector, [&] { remotes->ExecuteCommand(u"PLAYER 1-1 START"_s); },
                    [&] {
                        // The command is on its way; wait for the player before stopping it.
                        WaitUntil([&] { return player->GetState() == psPlaying; }, 5s);
                        player->DoStop();
                        player->DoReset();
                    });
                mixer->removeProcessor(detector.get());
                state.counters["period_ms"] = double(physical->GetDeviceConfig().periodFrames) * 1000 / kRate;
                state.counters["buffer_ms"] = double(physical->GetDeviceConfig().bufferFrames) * 1000 / kRate;
            }
            player.reset();
            prebuffered = nullptr;
        }
        manager = nullptr;
        noAudio = nullptr;
    }
}

}  // namespace

BENCHMARK(PlayerStartCommandOnSoundServerDevice)->Iterations(kStarts)->UseManualTime()->Unit(benchmark::kMillisecond);
