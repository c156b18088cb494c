// How long a remote's start takes to sound: from handing "PLAYER 1-1 START" to the instance's
// remote controller to the first sample of the item at the device, for a player that holds its
// item's source control ready (taken over from the prebuffering, as the playback control does).
// The command goes the whole road: the remote controller's notification, the player's queue on
// the "Audio" dispatcher, the command language, the owner, the player's start and its source
// control's. Measured on the PulseAudio null sink "sendalon_test" through the sound-server family,
// with a real-time engine, as the audio latency benchmark measures a bare source's start, and on
// JACK dummy-driver servers at 64 and 256 frames per period that the case starts itself,
// through the port-group family (target: one period plus 5 ms at p99).
//
// Run: source scripts/services/pulseaudio.sh; export SENDALON_SERVICE_DIR=$(mktemp -d);
//      svc_pulseaudio_start; build/<tree>/bench/bench_playout_player; svc_pulseaudio_stop
#include "../tests/audio/audio_test_items.h"
#include "../tests/audio/audio_test_support.h"
#include "../tests/playout/playout_test_wav.h"
#include "bench_first_sound.h"

#include "app/remote/remote_controller.h"
#include "audio/input/audio_device_list.h"
#include "audio/jack/bass_asio_manager.h"
#include "audio/jack/bass_asio_physical_device.h"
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

// The player's routing nodes as the playout declares them and a user assigns them: the on-air
// node under the default node, its PFL node under the default PFL node. The measured path
// builds its player alone, without the program's start-up.
void RoutePlayerNodes(IPlaybackAudioRouting& iRouting, const QString& iNode, const QString& iAirDevice,
                      const QString& iPFLDevice)
{
    const QString pfl = iNode + QStringLiteral("_PFL");
    iRouting.AddNode(iNode, DEFAULT_ROUTING_NODE, QString(), QStringLiteral("Players\\") + iNode, 10,
                     TPlaybackRoutingNodeClass::ncPlayback, {});
    iRouting.AddNode(pfl, DEFAULT_PFL_ROUTING_NODE, QString(), QStringLiteral("Players\\") + pfl, 10,
                     TPlaybackRoutingNodeClass::ncPFL, {});
    iRouting.SetSingleAssignment(iNode, iAirDevice);
    iRouting.SetSingleAssignment(pfl, iPFLDevice);
}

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

// Opens the ready item in player 1-1 routed to iDevice, whose mixer iPhysical plays, and times
// the remote's starts.
void MeasurePlayerStarts(benchmark::State& state, audiotest::TAudioTestInstance& iInstance, const QString& iDevice,
                         TEnginePhysicalOutput& iPhysical, std::int64_t iRequestGapNs)
{
    IPlaybackAudioRouting* routing = iInstance->GetPlaybackRouting();
    if (!routing) {
        state.SkipWithError("the instance has no playback routing");
        return;
    }
    RoutePlayerNodes(*routing, u"Player0_0"_s, iDevice, iDevice);
    Ref<TOrdinaryPlayerControl> player = Create<TOrdinaryPlayerControl>(iInstance.get(), 0, 0, Ref<IMutex>());
    player->SetOnPlayerCommand([](TPlayerControl* iSender, TPlayerCommand iCommand) {
        if (iCommand == pcStart)
            iSender->DoStart();
    });
    Ref<TBenchPlayerItem> item = Create<TBenchPlayerItem>(iInstance.get());
    item->Bytes = playouttest::ToneWav(kSeconds, 1000.0, 0.5);
    Ref<ISourceControl> prebuffered(
        Create<TOnAirSourceControl>(iInstance.get(), item->BuildSource(apOnAir), Ref<IAudioSink>()).get());
    player->DoOpen(item.get(), nullptr, false, prebuffered.get());
    const TMixerChannel mixer = iPhysical.GetMixerChannel();
    auto detector = std::make_shared<TFirstSoundDetector>(iRequestGapNs);
    if (player->GetState() != psLoaded) {
        state.SkipWithError("the player did not take the item over");
    } else if (iPhysical.GetState() != TEnginePhysicalOutput::TState::Playing || !mixer
               || !mixer->addProcessor(detector, INT_MIN)) {
        state.SkipWithError("the device's physical output does not play");
    } else {
        IRemoteController* remotes = iInstance->GetRemoteController();
        MeasureStarts(
            state, *detector, [&] { remotes->ExecuteCommand(u"PLAYER 1-1 START"_s); },
            [&] {
                // The command is on its way; wait for the player before stopping it.
                WaitUntil([&] { return player->GetState() == psPlaying; }, 5s);
                player->DoStop();
                player->DoReset();
            });
        mixer->removeProcessor(detector.get());
        state.counters["period_ms"] = double(iPhysical.GetDeviceConfig().periodFrames) * 1000 / kRate;
        state.counters["buffer_ms"] = double(iPhysical.GetDeviceConfig().bufferFrames) * 1000 / kRate;
    }
    player.reset();
    prebuffered = nullptr;
}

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
        if (!physical)
            state.SkipWithError("the server's null sink has no device");
        else
            MeasurePlayerStarts(state, instance, u"WASAPI:"_s + kSink, *physical, 2'000'000);
        manager = nullptr;
        noAudio = nullptr;
    }
}

// The same on a JACK dummy-driver server at the period of the argument, through the port-group
// family's logical device "ASIO:0:1/2"; every cycle of the server is a request of its own.
void PlayerStartCommandOnJackDevice(benchmark::State& state)
{
    const int period = int(state.range(0));
    TJackServer server(state, period);
    if (!server.active())
        return;
    TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList);
    TInstanceData::SetAudioRoutingMaker(MakeAudioRouting);
    {
        audiotest::TAudioTestInstance instance {QByteArrayLiteral("[Options]\nSystemSampleRate=48000\n"),
                                                RealtimeOptions()};
        TInstanceData::SetAudioDeviceListMaker({});
        TInstanceData::SetAudioRoutingMaker({});
        instance->GetConfig()->WriteString(u"bass"_s, u"ASIO Device 0"_s, u"IgnoreDevice"_s, u"off"_s);
        Ref<TBassASIOManager> manager = Create<TBassASIOManager>(instance.get());
        TBassASIOPhysicalOutput* physical = manager->GetDeviceCount() == 1 ? manager->GetDevice(0)->GetOutput() : nullptr;
        if (!physical)
            state.SkipWithError("the JACK server has no output");
        else
            MeasurePlayerStarts(state, instance, u"ASIO:0:1/2"_s, *physical,
                                std::int64_t(period) * 1'000'000'000 / TJackServer::kRate / 2);
        manager = nullptr;
    }
}

}  // namespace

BENCHMARK(PlayerStartCommandOnSoundServerDevice)->Iterations(kStarts)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PlayerStartCommandOnJackDevice)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(kStarts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
