// The whole road of a remote command on a real PulseAudio server (scripts/services/pulseaudio.sh):
// "PLAYER 1-1 START" handed to the instance's remote controller reaches the player, whose owner
// starts it, and the item's tone arrives on the null sink its routing node is assigned to (the
// sink's monitor recorded with parec); once with a player of the test's own, once through the
// playout engine: the file added by "PLAYLIST 1 ADDFILE", played through the routing nodes its
// module declared.
#include "../audio/audio_test_pulse.h"
#include "../audio/audio_test_support.h"
#include "../platform/audio/test_device_support.h"
#include "playout_test_bed.h"
#include "pulse_test_bed.h"

#include "playout/control/playback_control.h"
#include "playout/engine/playout_module.h"

#include "app/factory/factory.h"
#include "audio/items/audio_model_classes.h"
#include "fileitems/import/file_import.h"

#include "app/remote/remote_controller.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cstring>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

constexpr double kFrequency = 1000.0;
constexpr int kAttempts = 4;

class PlayerPulseTest : public audiotest::TNullSinkTest {
protected:
    PlayerPulseTest() : TNullSinkTest("sendalon_playout") { }
};

}  // namespace

TEST_F(PlayerPulseTest, ARemoteStartCommandPlaysTheItemOnTheAssignedSink)
{
    const QString air = fPrefix + u"air"_s;
    const QString pfl = fPrefix + u"pfl"_s;
    ASSERT_FALSE(LoadSink(air).isEmpty());
    ASSERT_FALSE(LoadSink(pfl).isEmpty());
    TPulseBed bed;
    TInstanceData* instance = bed.Instance->get();
    IPlaybackAudioRouting* routing = instance->GetPlaybackRouting();
    ASSERT_TRUE(routing);
    RoutePlayerNodes(*routing, u"Player0_0"_s, u"WASAPI:"_s + air, u"WASAPI:"_s + pfl);

    TTestOwner owner;
    Ref<TOrdinaryPlayerControl> player = Create<TOrdinaryPlayerControl>(instance, 0, 0, Ref<IMutex>());
    owner.Attach(*player);
    Ref<TMemoryItem> item = Create<TMemoryItem>(instance);
    item->Bytes = ToneWav(30.0, kFrequency, sendalon::audio::devtest::kToneAmplitude);
    player->OpenSync(item.get(), nullptr, nullptr);
    ASSERT_EQ(player->GetState(), psLoaded) << player->GetErrorMessage().toStdString();

    instance->GetRemoteController()->ExecuteCommand(u"PLAYER 1-1 START"_s);
    ASSERT_TRUE(WaitUntil([&] { return player->GetState() == psPlaying; }, std::chrono::seconds(30)));
    EXPECT_EQ(owner.Commands(), std::vector<TPlayerCommand> {pcStart});
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        if (audiotest::ExpectTone(RecordMonitor(air, 1.5), kRate, kFrequency, attempt == kAttempts))
            break;
    }
    player.reset();
}

TEST_F(PlayerPulseTest, PlaylistAndPlayerCommandsPlayThroughTheEnginesRoutingNodes)
{
    const QString air = fPrefix + u"engine_air"_s;
    const QString pfl = fPrefix + u"engine_pfl"_s;
    ASSERT_FALSE(LoadSink(air).isEmpty());
    ASSERT_FALSE(LoadSink(pfl).isEmpty());
    TPulseBed bed("[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n");
    TInstanceData* instance = bed.Instance->get();
    Ref<TPlayoutModule> module = Create<TPlayoutModule>(instance);
    instance->GetModules()->Add(module.get());
    module->Initialize();
    // The user assigns the nodes the module declared.
    IPlaybackAudioRouting* routing = instance->GetPlaybackRouting();
    for (const QString& node : {u"Player0_0"_s, u"Player0_1"_s}) {
        routing->SetSingleAssignment(node, u"WASAPI:"_s + air);
        routing->SetSingleAssignment(node + u"_PFL"_s, u"WASAPI:"_s + pfl);
    }
    module->InitializePlayout();
    Ref<IPlayoutEngine> engine = module->GetEngine();
    ASSERT_TRUE(engine);
    Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
    // The item comes in as an operator's remote would add it: a file, by a PLAYLIST command.
    IFactory* factory = instance->GetFactory();
    RegisterAudioModelClasses(factory);
    RegisterFileItemClasses(factory);
    factory->RegisterAudioFileExtension(u"wav"_s);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString tone = folder.filePath(u"tone.wav"_s);
    {
        QFile file(tone);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray bytes = ToneWav(30.0, kFrequency, sendalon::audio::devtest::kToneAmplitude);
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    instance->GetRemoteController()->ExecuteCommand(u"PLAYLIST 1 ADDFILE "_s + tone);
    ASSERT_TRUE(WaitUntil([&] { return control->GetCount() == 1; }, std::chrono::seconds(30)));
    Ref<IPlayerControl> player(control->GetPlayer(0).get());
    // Assist mode: the first player loads the first item.
    ASSERT_TRUE(WaitUntil([&] { return player->GetState() == psLoaded; }, std::chrono::seconds(30)));

    instance->GetRemoteController()->ExecuteCommand(u"PLAYER 1-1 START"_s);
    ASSERT_TRUE(WaitUntil([&] { return engine->GetActivePlayers() == std::vector<Ref<IPlayerControl>> {player}; },
                          std::chrono::seconds(30)));
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        if (audiotest::ExpectTone(RecordMonitor(air, 1.5), kRate, kFrequency, attempt == kAttempts))
            break;
    }
    instance->GetRemoteController()->ExecuteCommand(u"PLAYER 1-1 STOP"_s);
    EXPECT_TRUE(WaitUntil([&] { return engine->GetActivePlayers().empty(); }, std::chrono::seconds(30)));
    engine.reset();
    control.reset();
    player.reset();
    module->FinalizePlayout();
}
