// The player options a station sets, on the program's own playout rendered offline and asserted
// frame by frame: a looping item and the loop switched off when its player closes; End Mon, the
// last seconds of an item pre-listened while it plays; a loaded item rebuilt when its file
// changes; and pre-listening on the player's own output.
#include "program_render_bed.h"

#include "../platform/audio/test_engine_support.h"
#include "app/filemanager/file_manager.h"
#include "app/remote/remote_controller.h"

#include <QtCore/QThread>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using sendalon::audio::testing::RampSample;

namespace {

// One playlist of two players the operator loads by hand; End Mon lasts 2 s (written in
// milliseconds, as older configurations do). The first player loops and forgets it when closed;
// the second loops and keeps it.
constexpr const char* kIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n"
                             "[Options]\nEndMonDuration=2000\n"
                             "[Player0_0]\nAutoLoad=off\nLoopAudio=on\nResetLoop=on\n"
                             "[Player0_1]\nAutoLoad=off\nLoopAudio=on\n";

// Whether frames iFrames, the card's output from its frame 0 on, are the ramp from ramp frame
// iFrom on (with iPeriod > 0, starting again at ramp frame iLoopIn every iPeriod frames), then
// silence from frame iSilentFrom on (-1: none).
::testing::AssertionResult IsRamp(const std::vector<float>& iFrames, std::int64_t iFrom, std::int64_t iPeriod = 0,
                                   std::int64_t iSilentFrom = -1)
{
    const std::int64_t count = std::int64_t(iFrames.size() / 2);
    for (std::int64_t f = 0; f < count; ++f) {
        std::int64_t r = iFrom + f;
        if (iPeriod > 0)
            r = iFrom + f % iPeriod;
        for (int c = 0; c < 2; ++c) {
            const float want = iSilentFrom >= 0 && f >= iSilentFrom ? 0.0f : RampSample(r, c);
            const float got = iFrames[std::size_t(2 * f + c)];
            if (got != want)
                return ::testing::AssertionFailure()
                       << "frame " << f << " channel " << c << " is " << got << ", not " << want;
        }
    }
    return ::testing::AssertionSuccess();
}

class ProgramPlayerTest : public ::testing::Test {
protected:
    ProgramPlayerTest() : fBed(kIni) { }

    bool WaitState(TPlayerControl& iPlayer, TPlayerState iState)
    {
        return WaitUntil([&] { return iPlayer.GetState() == iState; }, std::chrono::seconds(30));
    }
    // A text command as a remote sends it, applied when iDone says so.
    bool Command(const QString& iText, const std::function<bool()>& iDone)
    {
        fBed.instance()->GetRemoteController()->ExecuteCommand(iText);
        return WaitUntil(iDone, std::chrono::seconds(30));
    }
    void Load(TPlayerControl& iPlayer, IPlaylistItem* iItem)
    {
        if (fBed.control().IndexOf(iItem) < 0)
            fBed.control().Add(iItem);
        iPlayer.OpenSync(iItem, nullptr, nullptr);
        ASSERT_TRUE(WaitState(iPlayer, psLoaded)) << iPlayer.GetErrorMessage().toStdString();
    }

    // Pre-listening off, the player stopped and empty, and what both cards pulled ahead gone, so
    // the next round starts from silence.
    void EndPreListening(TPlayerControl& iPlayer)
    {
        iPlayer.SetPFL(false);
        ASSERT_TRUE(WaitUntil([&] { return !iPlayer.GetPFL(); }));
        iPlayer.Stop();
        ASSERT_TRUE(WaitUntil([&] { return StateIn(iPlayer.GetState(), {psStopped, psLoaded, psEmpty}); }));
        iPlayer.Close();
        ASSERT_TRUE(WaitState(iPlayer, psEmpty));
        fBed.Render(*fBed.Air, kRate / 2);
        fBed.Render(*fBed.PFL, kRate / 2);
    }

    TProgramRenderBed fBed;
};

}  // namespace

// A looping item plays round and round without a gap; closing the player switches looping off
// where "ResetLoop" says so, and the item then plays once to its end.
TEST_F(ProgramPlayerTest, ALoopingItemLoopsAndClosingThePlayerEndsLoopingWhereResetLoopSaysSo)
{
    constexpr std::int64_t kLength = kRate / 4;
    const struct {
        int Player;
        bool ResetLoop;
    } rows[] = {{0, true}, {1, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Player);
        TPlayerControl& player = fBed.Player(row.Player);
        ASSERT_TRUE(player.GetOptions().Contains(poLoopAudio)) << "from the configuration";
        Ref<IPlaylistItem> item = fBed.File(u"loop%1.wav"_s.arg(row.Player), audiotest::RampWav(kRate, kLength),
                                            u"Loop %1"_s.arg(row.Player));
        Load(player, item.get());
        player.Start();
        ASSERT_TRUE(WaitState(player, psPlaying));
        EXPECT_TRUE(IsRamp(fBed.Render(*fBed.Air, int(5 * kLength + kLength / 3)), 0, kLength)) << "round and round";
        EXPECT_EQ(player.GetState(), psPlaying);

        // Stopped this soon after its start the item stays loaded, rewound (the grace period);
        // otherwise the player may close on the stop.
        player.Stop();
        ASSERT_TRUE(WaitUntil([&] { return StateIn(player.GetState(), {psStopped, psLoaded, psEmpty}); }));
        player.Close();
        ASSERT_TRUE(WaitState(player, psEmpty));
        EXPECT_EQ(player.GetOptions().Contains(poLoopAudio), !row.ResetLoop);
        // What was pulled ahead of the stop has gone by now.
        fBed.Render(*fBed.Air, kRate / 2);

        Load(player, item.get());
        player.Start();
        ASSERT_TRUE(WaitState(player, psPlaying));
        const std::vector<float> again = fBed.Render(*fBed.Air, int(3 * kLength));
        if (row.ResetLoop) {
            EXPECT_TRUE(IsRamp(again, 0, 0, kLength)) << "once, then silence";
            // At its end the player goes on to its end-of-file rules (rewind, close).
            EXPECT_TRUE(WaitUntil([&] { return player.GetState() != psPlaying; }));
        } else {
            EXPECT_TRUE(IsRamp(again, 0, kLength)) << "still looping";
        }
        player.Stop();
        ASSERT_TRUE(WaitUntil([&] { return StateIn(player.GetState(), {psStopped, psLoaded, psEmpty}); }));
        player.Close();
        ASSERT_TRUE(WaitState(player, psEmpty));
        fBed.Render(*fBed.Air, kRate / 2);
    }
}

// End Mon: pre-listening a playing item plays its last seconds (the station's End Mon length)
// while it goes on on air; without the option pre-listening starts at the beginning, and so it
// does for an item that is not playing.
TEST_F(ProgramPlayerTest, PreListeningAPlayingItemPlaysItsLastSecondsWhileItGoesOnOnAir)
{
    constexpr std::int64_t kLength = 3 * kRate;
    EXPECT_DOUBLE_EQ(fBed.instance()->GetEndMonDuration(), 2.0);
    const struct {
        const char* Name;
        bool Playing;
        bool EndMonOption;
        std::int64_t PFLFrom;  // the ramp frame the pre-listening starts at
    } rows[] = {
        {"playing, End Mon", true, true, kLength - 2 * kRate},
        {"playing, without End Mon", true, false, 0},
        {"loaded, End Mon", false, true, 0},
    };
    TPlayerControl& player = fBed.Player(0);
    ASSERT_TRUE(Command(u"PLAYER 1-1 OPTION IndependentPFL ON"_s,
                        [&] { return player.GetOptions().Contains(poIndependentPFL); }));
    ASSERT_TRUE(player.GetOptions().Contains(poIndependentPFLEndMon)) << "on by default";
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const QString state = row.EndMonOption ? u"ON"_s : u"OFF"_s;
        ASSERT_TRUE(Command(u"PLAYER 1-1 OPTION IndependentPFLEndMon "_s + state, [&] {
            return player.GetOptions().Contains(poIndependentPFLEndMon) == row.EndMonOption;
        }));
        ++round;
        Ref<IPlaylistItem> item
            = fBed.File(u"endmon%1.wav"_s.arg(round), audiotest::RampWav(kRate, kLength), u"End %1"_s.arg(round));
        Load(player, item.get());
        std::int64_t onAir = 0;
        if (row.Playing) {
            player.Start();
            ASSERT_TRUE(WaitState(player, psPlaying));
            ASSERT_TRUE(IsRamp(fBed.Render(*fBed.Air, 4800), 0));
            onAir = 4800;
        }
        player.SetPFL(true);
        ASSERT_TRUE(WaitUntil([&] { return player.GetPFL(); }));
        EXPECT_EQ(player.GetState(), row.Playing ? psPlaying : psLoaded);
        EXPECT_TRUE(IsRamp(fBed.Render(*fBed.PFL, 9600), row.PFLFrom)) << "pre-listening";
        if (row.Playing)
            EXPECT_TRUE(IsRamp(fBed.Render(*fBed.Air, 9600), onAir)) << "on air, on without a break";
        else
            EXPECT_TRUE(AllAre(fBed.Render(*fBed.Air, 9600), 0.0f)) << "nothing on air";

        EndPreListening(player);
    }
}

// A loaded item whose file changes on disk is opened anew in the background, and the start
// plays the new content; the item takes the new length.
TEST_F(ProgramPlayerTest, ALoadedItemWhoseFileChangesIsRebuiltAndPlaysTheNewContent)
{
    auto* files = dynamic_cast<TFileManager*>(fBed.instance()->GetFileManager());
    ASSERT_TRUE(files);
    files->SetMonitorInterval(100);
    TPlayerControl& player = fBed.Player(0);
    testsupport::TMessageRecorder recorder {fBed.instance(), u"TProgramPlayerObserver"_s};
    player.AddObserver(recorder.Handle());

    Ref<IPlaylistItem> item = fBed.File(u"changing.wav"_s, ConstantWav(kRate, 0.25f), u"Changing"_s);
    {
        TPlaylistItemOptions options = item->GetOptions();
        options.Include(pioAutoReload);
        item->SetOptions(options);
    }
    Load(player, item.get());
    ASSERT_NEAR(item->GetDuration(), 1.0, 0.001);

    fBed.WriteWav(u"changing.wav"_s, audiotest::RampWav(kRate, 2 * kRate));
    ASSERT_TRUE(recorder.WaitFor(MSG_PLAYERCONTROL_RELOADING)) << "the change was not seen";
    ASSERT_TRUE(WaitState(player, psLoaded)) << player.GetErrorMessage().toStdString();
    EXPECT_NEAR(item->GetDuration(), 2.0, 0.001);

    player.Start();
    ASSERT_TRUE(WaitState(player, psPlaying));
    EXPECT_TRUE(IsRamp(fBed.Render(*fBed.Air, kRate), 0)) << "the new content from its first frame";
    player.RemoveObserver(recorder.Handle());
}

// With "PFLOutputPlayback" a player that is not playing pre-listens on its own output, and
// after pre-listening the output is chosen anew: a playing player pre-listens on the PFL output.
TEST_F(ProgramPlayerTest, PFLOutputPlaybackPreListensOnThePlayersOwnOutputWhileItIsNotPlaying)
{
    constexpr std::int64_t kLength = 2 * kRate;
    TPlayerControl& player = fBed.Player(1);
    ASSERT_TRUE(Command(u"PLAYER 1-2 OPTION IndependentPFL ON"_s,
                        [&] { return player.GetOptions().Contains(poIndependentPFL); }));
    const struct {
        const char* Name;
        bool Option;
        bool Playing;
        bool OnOwnOutput;
    } rows[] = {
        {"without the option", false, false, false},
        {"loaded", true, false, true},
        {"playing", true, true, false},
        {"loaded again", true, false, true},
    };
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const QString state = row.Option ? u"ON"_s : u"OFF"_s;
        ASSERT_TRUE(Command(u"PLAYER 1-2 OPTION PFLOutputPlayback "_s + state,
                            [&] { return player.GetOptions().Contains(poPFLOutputPlayback) == row.Option; }));
        ++round;
        Ref<IPlaylistItem> item
            = fBed.File(u"pfl%1.wav"_s.arg(round), audiotest::RampWav(kRate, kLength), u"PFL %1"_s.arg(round));
        Load(player, item.get());
        if (row.Playing) {
            player.Start();
            ASSERT_TRUE(WaitState(player, psPlaying));
            ASSERT_TRUE(IsRamp(fBed.Render(*fBed.Air, 4800), 0));
        }
        player.SetPFL(true);
        ASSERT_TRUE(WaitUntil([&] { return player.GetPFL(); }));
        const std::vector<float> air = fBed.Render(*fBed.Air, 4800);
        const std::vector<float> pfl = fBed.Render(*fBed.PFL, 4800);
        if (row.Playing) {
            EXPECT_TRUE(IsRamp(air, 4800)) << "on air goes on";
            // End Mon is on by default: the last two seconds, here the whole item.
            EXPECT_TRUE(IsRamp(pfl, 0)) << "pre-listening on the PFL output";
        } else if (row.OnOwnOutput) {
            EXPECT_TRUE(IsRamp(air, 0)) << "pre-listening on the player's own output";
            EXPECT_TRUE(AllAre(pfl, 0.0f)) << "nothing on the PFL output";
        } else {
            EXPECT_TRUE(AllAre(air, 0.0f)) << "nothing on air";
            EXPECT_TRUE(IsRamp(pfl, 0)) << "pre-listening on the PFL output";
        }
        EndPreListening(player);
    }
}
