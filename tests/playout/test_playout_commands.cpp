// The player command language: every volume form against the level it sets (with the floor of
// -200 dB for a gain lowered to nothing or below), and texts through a player: its command ID
// exactly, the OPTION form, the command texts, and the refusals.
#include "playout_test_bed.h"

#include "classes/texts/value_text.h"
#include "playout/players/player_commands.h"

#include <optional>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

// A player whose text commands the test hands over directly.
class TTextPlayer final : public TOrdinaryPlayerControl {
    SENDALON_CLASS(TTextPlayer, TOrdinaryPlayerControl)
public:
    using TOrdinaryPlayerControl::TOrdinaryPlayerControl;
    using TOrdinaryPlayerControl::DoExecuteCommand;

protected:
    ~TTextPlayer() override = default;
};

}  // namespace

TEST(PlayerCommands, EveryVolumeFormSetsItsLevel)
{
    struct TCase {
        QString Text;
        float From;
        std::optional<float> To;  // none: no volume form, or one that changes nothing
    };
    const TCase cases[] = {
        {u"VOLUME 50%"_s, 0.0f, LinearToDB(0.5f)},
        {u"VOLUME 0%"_s, 0.0f, -200.0f},
        {u"VOLUME 100%"_s, -10.0f, 0.0f},
        {u"VOLUME 200%"_s, 0.0f, LinearToDB(2.0f)},
        {u"VOLUME +10%"_s, -200.0f, -20.0f},
        {u"VOLUME +50%"_s, LinearToDB(0.5f), 0.0f},
        {u"VOLUME -10%"_s, 0.0f, LinearToDB(0.9f)},
        {u"VOLUME -100%"_s, 0.0f, -200.0f},   // lowered to nothing
        {u"VOLUME -150%"_s, 0.0f, -200.0f},   // and below: silence, not the logarithm of a negative gain
        {u"VOLUME -10%"_s, -200.0f, -200.0f},
        {u"VOLUME   -10"_s, 0.0f, -10.0f},    // decibels
        {u"VOLUME 3.5"_s, 0.0f, 3.5f},
        {u"VOLUME -300"_s, 0.0f, -200.0f},    // never below the floor
        {u"VOLUME 3/4"_s, 0.0f, -10.0f},      // the fader curve
        {u"VOLUME 1/2"_s, 0.0f, -20.0f},
        {u"VOLUME 0/7"_s, 0.0f, -200.0f},
        {u"VOLUME 3/0"_s, 5.0f, std::nullopt},
        {u"VOLUME 3/4/dB"_s, 0.0f, -15.0f},   // scaled between -60 and 0 dB
        {u"VOLUME 3/4/DB"_s, 0.0f, LinearToDB(0.75f)},  // "DB" is no unit: the fraction alone, in percent
        {u"VOLUME 3/4/dB/-40/-10"_s, 0.0f, -17.5f},
        {u"VOLUME 1/2/dB/-30"_s, 0.0f, -30.0f},  // one bound alone is no range
        {u"VOLUME 1/2/%/0/50"_s, 0.0f, LinearToDB(0.25f)},
        {u"VOLUME 1/2/%"_s, 0.0f, LinearToDB(0.5f)},
        {u"VOLUME 0/2/%"_s, 0.0f, -200.0f},
        {u"VOLUME 1/0/dB"_s, 5.0f, std::nullopt},
        {u"VOLUME CURVE DEFAULT 50"_s, 0.0f, -20.0f},
        {u"VOLUME CURVE DHD 64 0 127"_s, 0.0f, -(1.0f - (64.0f / 127.0f - 0.5f) / 0.5f) * 20.0f},
        {u"VOLUME CURVE RODECASTER 84"_s, -10.0f, 0.0f},
        {u"VOLUME CURVE default 50"_s, 3.0f, std::nullopt},
        {u"VOLUME CURVE DHD 64 127 0"_s, 3.0f, std::nullopt},
        {u"VOLUME 50 %"_s, 0.0f, std::nullopt},
        {u"volume 50%"_s, 0.0f, std::nullopt},
        {u"VOLUME"_s, 0.0f, std::nullopt},
        {u"VOLUME 1,5"_s, 0.0f, std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        float volume = 12345.0f;
        const bool set = PlayerVolumeCommand(c.Text, c.From, volume);
        ASSERT_EQ(set, c.To.has_value());
        if (c.To)
            EXPECT_NEAR(volume, *c.To, 1e-3f);
        else
            EXPECT_EQ(volume, 12345.0f);
    }
    float volume = 0.0f;
    EXPECT_THROW(PlayerVolumeCommand(u"VOLUME 99999999999%"_s, 0.0f, volume), EConvertError);
}

namespace {

class PlayerTextTest : public ::testing::Test {
protected:
    PlayerTextTest()
    {
        fBed.RoutePlayer(0, 0);
        fPlayer = Create<TTextPlayer>(fBed.instance(), 0, 0, Ref<IMutex>());
        fOwner.Attach(*fPlayer);
    }
    ~PlayerTextTest() override { fPlayer.reset(); }
    void Execute(const QString& iText)
    {
        TUpdateScope update(*fPlayer);
        fPlayer->DoExecuteCommand(iText);
    }

    TPlayoutBed fBed;
    TTestOwner fOwner;
    Ref<TTextPlayer> fPlayer;
};

}  // namespace

TEST_F(PlayerTextTest, TextsAddressedToThePlayerAreParsedExactly)
{
    struct TCase {
        QString Text;
        std::vector<TPlayerCommand> Commands;
        float Volume;
    };
    const TCase cases[] = {
        {u"PLAYER 1-1 START"_s, {pcStart}, 0.0f},
        {u"PLAYER 1-1 START/STOP"_s, {pcStart}, 0.0f},  // empty: start
        {u"PLAYER 1-1 PFL ON/OFF"_s, {pcPFLOn}, 0.0f},
        {u"PLAYER 1-1 CLOSE"_s, {pcClose}, 0.0f},
        {u"PLAYER 1-1 VOLUME -6"_s, {}, -6.0f},
        {u"PLAYER 1-1 VOLUME 3/4/dB"_s, {}, -15.0f},
        {u"PLAYER 1-1 start"_s, {}, 0.0f},         // command texts are capitals
        {u"player 1-1 START"_s, {}, 0.0f},         // and so is the command ID
        {u"PLAYER 1-1  START"_s, {}, 0.0f},        // one blank exactly
        {u"PLAYER 1-2 START"_s, {}, 0.0f},         // another player's
        {u"PLAYER 1-10 START"_s, {}, 0.0f},
        {u"PLAYER 1-1 volume 50%"_s, {}, 0.0f},
        {u"PLAYER 1-1 VOLUME 3/0"_s, {}, 0.0f},    // divisor 0
        {u"PLAYER 1-1 JUMP"_s, {}, 0.0f},
        {u"PLAYER 1-1"_s, {}, 0.0f},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        fOwner.Obey = false;
        fOwner.Clear();
        fPlayer->SetVolume(0.0f);
        Execute(c.Text);
        EXPECT_EQ(fOwner.Commands(), c.Commands);
        EXPECT_FLOAT_EQ(fPlayer->GetVolume(), c.Volume);
    }
    EXPECT_THROW(Execute(u"PLAYER 1-1 VOLUME 4294967296/2"_s), EConvertError);
}

TEST_F(PlayerTextTest, TheOptionFormSwitchesRuntimeOptionsByTheirKeys)
{
    struct TCase {
        QString Text;
        bool AutoLoad;
        bool LoopAudio;
    };
    // From the defaults: AutoLoad on, LoopAudio off.
    const TCase cases[] = {
        {u"PLAYER 1-1 OPTION AutoLoad OFF"_s, false, false},
        {u"PLAYER 1-1 OPTION autoload on"_s, false, false},  // the switch word is capitals
        {u"PLAYER 1-1 OPTION autoload ON"_s, true, false},   // the key in any case
        {u"PLAYER 1-1 OPTION LOOPAUDIO ON/OFF"_s, true, true},
        {u"PLAYER 1-1 OPTION LoopAudio ON/OFF"_s, true, false},
        {u"PLAYER 1-1 OPTION Nonsense ON"_s, true, false},
        {u"PLAYER 1-1 OPTION AutoLoad"_s, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        Execute(c.Text);
        EXPECT_EQ(fPlayer->GetOptions().Contains(poAutoLoad), c.AutoLoad);
        EXPECT_EQ(fPlayer->GetOptions().Contains(poLoopAudio), c.LoopAudio);
    }
}
