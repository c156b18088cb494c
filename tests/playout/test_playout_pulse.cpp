// The whole road of a remote command on a real PulseAudio server (scripts/services/pulseaudio.sh),
// on the instance the program's start-up makes: its configuration names PulseAudio null sinks as
// the outputs of the players' routing nodes, as a station names its cards. "PLAYER 1-1 START"
// handed to the instance's remote controller reaches the player, whose owner starts it, and the
// item's tone arrives on the sink its routing node is assigned to (the sink's monitor recorded
// with parec); once with a player of the test's own, once through the program's playout: the
// file added by "PLAYLIST 1 ADDFILE", played through the routing nodes its module declared.
#include "../app/startup_instance.h"
#include "../audio/audio_test_pulse.h"
#include "../platform/audio/test_device_support.h"
#include "playout_test_bed.h"

#include "app/remote/remote_controller.h"
#include "playout/control/playback_control.h"
#include "playout/players/ordinary_player_control.h"

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

constexpr double kFrequency = 1000.0;
constexpr int kAttempts = 4;

class PlayerPulseTest : public audiotest::TNullSinkTest {
protected:
    PlayerPulseTest() : TNullSinkTest("sendalon_playout") { }

    // One playlist of iPlayers players; each player's on-air node plays on iAir, its PFL node
    // on iPFL, as the devices file of a station says.
    static startuptest::TStartupOptions Station(int iPlayers, const QString& iAir, const QString& iPFL)
    {
        startuptest::TStartupOptions options;
        options.ConfigFiles[u"Sendalon.ini"_s]
            = u"[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=%1\n"_s.arg(iPlayers).toUtf8();
        QString devices = u"[Playback]\n"_s;
        for (int player = 0; player < iPlayers; ++player)
            devices += u"Player0_%1=WASAPI:%2\nPlayer0_%1_PFL=WASAPI:%3\n"_s.arg(player).arg(iAir, iPFL);
        options.ConfigFiles[u"devices.ini"_s] = devices.toUtf8();
        return options;
    }

    void ExpectToneOn(const QString& iSink)
    {
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            SCOPED_TRACE(testing::Message() << "attempt " << attempt);
            if (audiotest::ExpectTone(RecordMonitor(iSink, 1.5), kRate, kFrequency, attempt == kAttempts))
                break;
        }
    }
};

}  // namespace

TEST_F(PlayerPulseTest, ARemoteStartCommandPlaysTheItemOnTheAssignedSink)
{
    const QString air = fPrefix + u"air"_s;
    const QString pfl = fPrefix + u"pfl"_s;
    ASSERT_FALSE(LoadSink(air).isEmpty());
    ASSERT_FALSE(LoadSink(pfl).isEmpty());
    startuptest::TStartupInstance run(Station(1, air, pfl));
    TInstanceData* instance = run.instance();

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
    ExpectToneOn(air);
    player.reset();
}

TEST_F(PlayerPulseTest, PlaylistAndPlayerCommandsPlayThroughTheEnginesRoutingNodes)
{
    const QString air = fPrefix + u"engine_air"_s;
    const QString pfl = fPrefix + u"engine_pfl"_s;
    ASSERT_FALSE(LoadSink(air).isEmpty());
    ASSERT_FALSE(LoadSink(pfl).isEmpty());
    startuptest::TStartupInstance run(Station(2, air, pfl));
    TInstanceData* instance = run.instance();
    // The file is written before playout starts, in the instance's own folder.
    const QString tone = run.Path(u"tone.wav"_s);
    startuptest::TStartupInstance::WriteFile(tone, ToneWav(30.0, kFrequency, sendalon::audio::devtest::kToneAmplitude));
    Ref<IPlayoutEngine> engine = run.StartPlayout();
    ASSERT_TRUE(engine);
    Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
    ASSERT_TRUE(control);

    // The item comes in as an operator's remote would add it: a file, by a PLAYLIST command.
    instance->GetRemoteController()->ExecuteCommand(u"PLAYLIST 1 ADDFILE "_s + tone);
    ASSERT_TRUE(WaitUntil([&] { return control->GetCount() == 1; }, std::chrono::seconds(30)));
    Ref<IPlayerControl> player(control->GetPlayer(0).get());
    // Assist mode: the first player loads the first item.
    ASSERT_TRUE(WaitUntil([&] { return player->GetState() == psLoaded; }, std::chrono::seconds(30)))
        << player->GetErrorMessage().toStdString();

    instance->GetRemoteController()->ExecuteCommand(u"PLAYER 1-1 START"_s);
    ASSERT_TRUE(WaitUntil([&] { return engine->GetActivePlayers() == std::vector<Ref<IPlayerControl>> {player}; },
                          std::chrono::seconds(30)));
    ExpectToneOn(air);
    instance->GetRemoteController()->ExecuteCommand(u"PLAYER 1-1 STOP"_s);
    EXPECT_TRUE(WaitUntil([&] { return engine->GetActivePlayers().empty(); }, std::chrono::seconds(30)));
    // What refers to playout goes before the instance finalizes it.
    player.reset();
    control.reset();
    engine.reset();
}
