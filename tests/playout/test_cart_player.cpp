// The cart player on the offline engine: the cart's audio is built in the background, plays on
// the output of the cartwall's on-air mode and stops when the mode leaves it; the cart commands
// resolve their toggles by the state; the VOLUME forms; the trigger conditions at start, pause,
// stop, the START NEXT marker and the end; a failed load; and releasing a player under the
// cartwall's lock while its load still runs.
#include "playout_test_bed.h"
#include "blocked_item.h"
#include "../log_texts.h"
#include "classes/json/document_tree.h"

#include "playout/carts/cart_player_control.h"

#include "classes/threads/mutex.h"

#include <future>

using namespace Qt::StringLiterals;
using namespace playouttest;

namespace {

// The cartwall as a cart player sees it: the on-air mode and options the test sets, and three
// cards the test pulls, one per output.
class TTestCartwall final : public TUpdateObject, public virtual ICartPlayerHost {
    SENDALON_CLASS(TTestCartwall, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TestCartwall").ChangeMessage(MSG_CARTWALLCONTROL_CHANGE); }
    TTestCartwall(IInstanceData* iInstance, std::array<Ref<TTestCard>, 3> iCards)
        : TUpdateObject(iInstance), fCards(std::move(iCards))
    { }

    // Tests assign this directly before a cart plays. It stays zero except in the marker test,
    // which sets 0.25.
    std::atomic<double> EOFWarning {0};
    // Counts the GetAudioSink calls for the three outputs together, so one complete attachment of
    // a player to its outputs raises it by 3.
    std::atomic<int> SinkRequests {0};

    // Uses change bit 1, the same bit that SetOnAirMode sets by hand. A mode change can still be
    // told apart, because it sends its own message as well.
    void SetOptions(const TCartwallOptions& iValue) { WriteField(fOptions, iValue, 1); }

    double GetEOFWarning() override { return EOFWarning; }
    TCartwallOnAirMode GetOnAirMode() override { return ReadField(fMode); }
    // Accepts whatever mode it is given, voice tracking included. Setting the current mode again
    // returns true but neither marks a change nor sends a message.
    bool SetOnAirMode(TCartwallOnAirMode iValue) override
    {
        TUpdateScope update(*this);
        const TCartwallOnAirMode old = fMode;
        if (old == iValue)
            return true;
        fMode = iValue;
        fChanged |= 1;
        // The data carry the old mode first and the new mode second. The old one matters to a
        // player, because leaving off air must not stop a cart that has just started.
        NotifyObservers(MSG_CARTWALLCONTROL_ONAIRMODECHANGE, {int(old), int(iValue)}, nullptr);
        return true;
    }
    TCartwallOptions GetOptions() override { return ReadField(fOptions); }
    // Ignores the player number and uses the source type as an index into fCards. The array must
    // therefore hold its cards in the order of the enum, which the fixture keeps as on air, PFL
    // and VT.
    Ref<IAudioSink> GetAudioSink(int, TCartwallSourceType iSinkType) override
    {
        ++SinkRequests;
        return fCards[std::size_t(iSinkType)]->Open();
    }

protected:
    ~TTestCartwall() override = default;

private:
    std::array<Ref<TTestCard>, 3> fCards;
    // Starts on air, so a freshly loaded cart plays on the Air card unless the test changes the
    // mode first.
    TCartwallOnAirMode fMode = oamOnAir;
    TCartwallOptions fOptions;
};

// A fifth of a second in frames, the margin for audio already handed on ahead of the card. Tests
// pull this much more before they expect silence, and this much less when a marker must not have
// been reached yet.
constexpr int kLead = kRate / 5;

// Members are built in the order they are declared and destroyed in reverse. fBed has to stay
// first, because the cards, the cartwall and the recorder are made from its instance.
class CartPlayerTest : public ::testing::Test {
protected:
    // The bed supplies the Air and PFL cards, while the VT card is made here. The order in the
    // array decides which card each source type opens.
    CartPlayerTest()
    {
        fVT = Ref<TTestCard>(new TTestCard(fBed.instance(), fBed.engine()));
        fCartwall = Create<TTestCartwall>(fBed.instance(), std::array<Ref<TTestCard>, 3>{fBed.Air, fBed.PFL, fVT});
    }
    // The order matters. The players go first, then the wait lets loads that outlive their player
    // finish, and the cartwall those players were given goes last.
    ~CartPlayerTest() override
    {
        fPlayers.clear();
        EXPECT_TRUE(WaitForCartPlayerLoads(std::chrono::seconds(30)));
        fCartwall.reset();
    }

    // A cart on iWav and its player, loaded.
    Ref<TCartPlayerControl> Player(const QByteArray& iWav, const TCartwallItemOptions& iOptions = {},
                                   Ref<IPlaylistItem> iItem = nullptr)
    {
        // A given item takes precedence and iWav is then unused. The marker test relies on this to
        // set a cue position before the cart is built.
        if (!iItem)
            iItem = Ref<IPlaylistItem>(fBed.Item(iWav, u"Cart"_s).get());
        Ref<TAudioCartwallItem> cart = Create<TAudioCartwallItem>(fBed.instance(), iItem.get());
        cart->SetOptions(iOptions);
        // The number 1 comes back in the log text that the failed-load test expects.
        cart->SetIndex(1);
        // Creating the player starts its load. The players made here share fLock and the cartwall,
        // as carts on one wall would.
        Ref<TCartPlayerControl> player = Create<TCartPlayerControl>(fBed.instance(), cart.get(), fLock, fCartwall.get());
        player->AddObserver(fRecorder.Handle());
        // This second reference keeps the player alive until the fixture's destructor, even after
        // the test's own reference has gone.
        fPlayers.push_back(player);
        return player;
    }
    // Waits for psStopped, the state a successful load ends in. A failed load ends in psError
    // instead, so the wait runs its full 30 seconds and then prints the state and the error. The
    // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    Ref<TCartPlayerControl> LoadedPlayer(const QByteArray& iWav, const TCartwallItemOptions& iOptions = {})
    {
        Ref<TCartPlayerControl> player = Player(iWav, iOptions);
        EXPECT_TRUE(WaitUntil([&] { return player->GetState() == psStopped; }, std::chrono::seconds(30)))
            << "state " << int(player->GetState()) << " " << player->GetErrorMessage().toStdString();
        return player;
    }
    // Playback advances as the test pulls frames from a card. The dispatch afterwards handles what
    // the rendering queued before the test looks at the player again.
    std::vector<float> Pull(TTestCard& iCard, int iFrames)
    {
        std::vector<float> frames = iCard.Render(iFrames);
        fBed.Dispatch();
        return frames;
    }
    // Samples are interleaved stereo, hence two per frame. After a pull of 4800 frames, a tail of
    // 2400 is the last 4800 of 9600 samples, which leaves out the beginning of the pull. The input
    // must hold at least iFrames frames.
    static std::vector<float> Tail(const std::vector<float>& iSamples, int iFrames)
    {
        return {iSamples.end() - 2 * iFrames, iSamples.end()};
    }
    // The trigger conditions reported so far, in order.
    std::vector<int> Conditions()
    {
        // The condition is the second value of the message, at index 1.
        std::vector<int> result;
        for (const TMessageRec& message : fRecorder.Of(MSG_CARTPLAYERCONTROL_TRIGGERS))
            result.push_back(message.Data.value(1).toInt());
        return result;
    }

    TPlayoutBed fBed;
    Ref<TTestCard> fVT;
    Ref<TTestCartwall> fCartwall;
    Ref<IMutex> fLock = NewMutex();
    testsupport::TMessageRecorder fRecorder {fBed.instance(), u"TCartObserver"_s};
    std::vector<Ref<TCartPlayerControl>> fPlayers;
};

}  // namespace

TEST_F(CartPlayerTest, LoadsInTheBackgroundAndPlaysOnTheOutputOfTheMode)
{
    Ref<TCartPlayerControl> player = Player(ConstantWav(4 * kRate, 0.25f));
    // The load runs in the background and may already be over at this point, so either state is
    // right.
    EXPECT_TRUE(player->GetState() == psLoading || player->GetState() == psStopped);
    ASSERT_TRUE(WaitUntil([&] { return player->GetState() == psStopped; }, std::chrono::seconds(30)));
    ASSERT_TRUE(fRecorder.WaitFor(MSG_LEVELINFO_CHANGE));
    for (TCartwallSourceType type : {cstOnAir, cstPFL, cstVT})
        EXPECT_TRUE(player->GetSourceControl(type));
    // The current source is the one that belongs to the on-air mode. The same check is made again
    // below after the change to PFL.
    EXPECT_EQ(player->GetCurrentSourceControl().get(), player->GetSourceControl(cstOnAir).get());

    player->ExecuteCommand(u"START"_s);
    EXPECT_EQ(player->GetState(), psPlaying);
    EXPECT_TRUE(AllAre(Tail(Pull(*fBed.Air, 4800), 2400), 0.25f)) << "on air";
    // A source exists for PFL as well, but it must stay silent while the cart plays on air. The
    // whole pull is checked here, not just its tail.
    EXPECT_TRUE(AllAre(Pull(*fBed.PFL, 4800), 0.0f));
    ASSERT_TRUE(fRecorder.WaitFor(MSG_CARTPLAYERCONTROL_START));
    // The cast brings both sides to the same interface type, since the addresses of two interfaces
    // of one object may differ.
    EXPECT_EQ(CartOfVariant(fRecorder.Of(MSG_CARTPLAYERCONTROL_START).at(0).Data.value(0)).get(),
              static_cast<ICartwallItem*>(player->GetItem().get()));

    // Leaving on air stops the cart; PFL then plays it on the PFL card.
    fCartwall->SetOnAirMode(oamPFL);
    // The player learns of the mode change through a message, so the stop has to be waited for.
    // Commands, by contrast, are checked right after the call.
    ASSERT_TRUE(WaitUntil([&] { return player->GetState() == psStopped; }, std::chrono::seconds(30)));
    EXPECT_EQ(player->GetCurrentSourceControl().get(), player->GetSourceControl(cstPFL).get());
    player->Play();
    EXPECT_EQ(player->GetState(), psPlaying);
    EXPECT_TRUE(AllAre(Tail(Pull(*fBed.PFL, 4800), 2400), 0.25f)) << "on the PFL output";
    // The extra kLead frames use up what the card may still hold from before the stop. The tail
    // after them must be silent.
    EXPECT_TRUE(AllAre(Tail(Pull(*fBed.Air, kLead + 4800), 2400), 0.0f)) << "no longer on air";
    player->Stop();

    // VT plays on its own output.
    fCartwall->SetOnAirMode(oamVT);
    // The first stop message came from leaving on air and the second from the Stop call above, so
    // the VT part begins with both behind it.
    ASSERT_TRUE(fRecorder.WaitFor(MSG_CARTPLAYERCONTROL_STOP, 2));
    player->Play();
    EXPECT_TRUE(AllAre(Tail(Pull(*fVT, 4800), 2400), 0.25f)) << "on the voice-tracking output";
    player->Stop();
}

TEST_F(CartPlayerTest, OffAirStartsOnlyWithAutoOnAirAndThatChangeStopsNothing)
{
    Ref<TCartPlayerControl> player = LoadedPlayer(ConstantWav(4 * kRate, 0.25f));
    fCartwall->SetOnAirMode(oamOffAir);
    // Without coAutoOnAir, a START while off air is ignored: the cart stays stopped and the mode
    // stays as it was.
    player->ExecuteCommand(u"START"_s);
    EXPECT_EQ(player->GetState(), psStopped);
    EXPECT_EQ(fCartwall->GetOnAirMode(), oamOffAir);

    fCartwall->SetOptions(TCartwallOptions{coAutoOnAir});
    // With the option set, START itself puts the cartwall on air before the cart plays. Both are
    // already visible when the call returns.
    player->ExecuteCommand(u"START"_s);
    EXPECT_EQ(fCartwall->GetOnAirMode(), oamOnAir);
    EXPECT_EQ(player->GetState(), psPlaying);
    EXPECT_TRUE(AllAre(Tail(Pull(*fBed.Air, 4800), 2400), 0.25f));
    // The change from off air arrives after the start; it must not stop the cart.
    ASSERT_TRUE(fRecorder.WaitFor(MSG_CARTPLAYERCONTROL_START));
    fBed.instance()->GetMessageDispatcher()->PostMessage(player->GetMessageHandle(), 0, MSG_NONE, {}, nullptr);
    // This wait is meant to run out. For 300 milliseconds the state must not leave psPlaying.
    EXPECT_FALSE(WaitUntil([&] { return player->GetState() != psPlaying; }, std::chrono::milliseconds(300)));
}

TEST_F(CartPlayerTest, CartCommandsResolveByState)
{
    enum TFrom { Stopped, Playing, Paused, Fading };
    // The three flags default to false, so a row names them only up to the last one it needs. The
    // row "false, true, true" means no fade on stop, loop and exit loop.
    struct Case {
        const char* Command;
        TFrom From;
        TPlayerState Expected;
        bool FadeOnStop = false;
        bool Loop = false;
        bool ExitLoop = false;
    } cases[] = {
        {"START", Stopped, psPlaying},
        {"START", Paused, psPlaying},
        {"start", Stopped, psStopped},
        {"PAUSE", Playing, psPaused},
        {"STOP", Playing, psStopped},
        {"STOP", Playing, psFading, true},
        {"FADEOUT", Playing, psFading},
        {"FADEOUT", Paused, psPaused},
        {"START/PAUSE", Playing, psPaused},
        {"START/PAUSE", Fading, psPaused},
        {"START/PAUSE", Paused, psPlaying},
        {"PAUSE/STOP", Paused, psStopped},
        {"PAUSE/STOP", Playing, psPaused},
        {"START/PAUSE/STOP", Playing, psPaused},
        {"START/PAUSE/STOP", Paused, psStopped},
        {"START/PAUSE/STOP", Stopped, psPlaying},
        {"START/STOP", Playing, psStopped},
        {"START/STOP", Playing, psFading, true},
        {"START/STOP", Fading, psStopped, true},
        {"START/STOP", Stopped, psPlaying},
        {"START/FADEOUT", Playing, psFading},
        {"START/FADEOUT", Stopped, psPlaying},
        {"RESET", Paused, psStopped},
        {"RESET", Playing, psPlaying},
        {"CLICK", Playing, psStopped},
        {"CLICK", Playing, psFading, true},
        {"CLICK", Fading, psStopped},
        {"CLICK", Paused, psPlaying},
        {"CLICK", Playing, psPlaying, false, true, true},
        {"CLICK", Playing, psStopped, false, true, false},
        {"CLOSE", Playing, psPlaying},
        {"SELECT/DESELECT", Stopped, psStopped},
        {"VOLUME", Playing, psPlaying},
    };
    // One player serves the whole table, so each case has to set up its options and its state
    // again.
    Ref<TCartPlayerControl> player = LoadedPlayer(ConstantWav(20 * kRate, 0.25f));
    Ref<IAudioCartwallItem> cart = player->GetItem();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        TCartwallItemOptions options;
        if (c.FadeOnStop)
            options.Include(cioFadeOnStopCommand);
        if (c.Loop)
            options.Include(cioLoop);
        if (c.ExitLoop)
            options.Include(cioExitLoop);
        // Replaces the whole option set, so nothing carries over from the case before.
        cart->SetOptions(options);
        player->Stop();
        ASSERT_EQ(player->GetState(), psStopped);
        // Paused and Fading go through Play as well, and the matching call below takes them
        // further. No card is pulled in this test, so a fade is still under way when the command
        // arrives.
        if (c.From != Stopped)
            player->Play();
        if (c.From == Paused)
            player->Pause();
        if (c.From == Fading)
            player->FadeOut();
        // Commands are matched by exact case: the row with a small "start" leaves the cart
        // stopped.
        player->ExecuteCommand(QString::fromUtf8(c.Command));
        EXPECT_EQ(player->GetState(), c.Expected);
        // The state is psPlaying whether CLICK ended the loop or did nothing. The missing loop
        // option on the source is what tells the two apart.
        if (c.Loop && c.ExitLoop)
            EXPECT_FALSE(player->GetCurrentSourceControl()->GetOptions().Contains(scoLoop)) << "plays to its end";
    }
    player->Stop();
}

TEST_F(CartPlayerTest, VolumeFormsSetTheCartAndItsOutputs)
{
    // A percentage is a share of the amplitude, so 50% is 20 * log10(0.5) = -6.0206 dB. With
    // "1/2/%/0/50", half of the range 0 to 50 is 25%, or -12.0412 dB. A signed percentage is added
    // to the present one: 50% plus 50% gives 100%, which is 0 dB, and a result at or below zero
    // becomes -200 dB. Rows where From equals Expected are commands that must leave the volume
    // alone.
    struct Case {
        const char* Command;
        float From;
        float Expected;
    } cases[] = {
        {"VOLUME 50%", 0, -6.0206f},
        {"VOLUME -3.5", 0, -3.5f},
        {"VOLUME 1/0", -1, -1},
        {"VOLUME 3/4/dB", 0, -15.0f},
        {"VOLUME 1/2/%/0/50", 0, -12.0412f},
        {"VOLUME +50%", -6.0206f, 0.0f},
        {"VOLUME -100%", 0, -200.0f},
        {"VOLUME -150%", -6.0206f, -200.0f},
        {"VOLUME 0%", 0, -200.0f},
        {"VOLUME CURVE nonsense 12", -2, -2},
        {"VOLUME", -2, -2},
        {"volume 50%", -2, -2},
        {"VOLUME 99999999999%", -2, -2},
    };
    Ref<TCartPlayerControl> player = LoadedPlayer(ConstantWav(kRate, 0.25f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        // Set before each command because the signed forms start from the present volume, and
        // because an ignored command must leave this value in place.
        player->SetVolume(c.From);
        player->ExecuteCommand(QString::fromUtf8(c.Command));
        EXPECT_NEAR(player->GetVolume(), c.Expected, 1e-3);
        // Each output has a source with its own volume. A command must reach the three of them,
        // not just the source of the current mode.
        for (TCartwallSourceType type : {cstOnAir, cstPFL, cstVT})
            EXPECT_NEAR(player->GetSourceControl(type)->GetVolume(), c.Expected, 1e-3);
    }
    // What is heard follows: -6.02 dB is half the level.
    player->ExecuteCommand(u"VOLUME 50%"_s);
    player->Play();
    // The cart's constant level of 0.25 is halved to 0.125.
    EXPECT_TRUE(AllAre(Tail(Pull(*fBed.Air, 4800), 2400), 0.125f));
    player->Stop();
}

TEST_F(CartPlayerTest, PauseAndStopReportTheirConditionsAndOneStopMessage)
{
    Ref<TCartPlayerControl> player = LoadedPlayer(ConstantWav(4 * kRate, 0.25f));
    player->Play();
    Pull(*fBed.Air, 4800);
    // Pausing already reports tcOnStop, and the Stop that follows reports it again. That makes
    // three conditions, yet one stop message.
    player->Pause();
    player->Stop();
    ASSERT_TRUE(fRecorder.WaitFor(MSG_CARTPLAYERCONTROL_TRIGGERS, 3));
    EXPECT_EQ(Conditions(), (std::vector<int>{tcOnStart, tcOnStop, tcOnStop}));
    ASSERT_TRUE(fRecorder.WaitFor(MSG_CARTPLAYERCONTROL_STOP));
    // A message to the recorder itself serves as an end mark. Once it has arrived, those posted
    // before it have arrived too, so the count of stop messages below is final.
    fBed.instance()->GetMessageDispatcher()->PostMessage(fRecorder.Handle(), 0, MSG_NONE, {}, nullptr);
    ASSERT_TRUE(fRecorder.WaitFor(MSG_NONE));
    const std::vector<TMessageRec> stops = fRecorder.Of(MSG_CARTPLAYERCONTROL_STOP);
    ASSERT_EQ(stops.size(), 1u) << "a paused cart that is stopped sends no second stop";
    EXPECT_EQ(stops[0].Data.size(), 2);
    EXPECT_TRUE(stops[0].Data.value(1).canConvert<double>());
}

TEST_F(CartPlayerTest, TheStartNextMarkerAndTheEndRaiseTheirConditions)
{
    Ref<TMemoryItem> item = fBed.Item(ConstantWav(kRate, 0.25f), u"Cart"_s);
    // The cart lasts one second with the marker in the middle. The warning time of 0.25 seconds
    // puts the end warning at 0.75 seconds.
    item->SetCuePosition(ptStartNext, 0.5);
    fCartwall->EOFWarning = 0.25;
    Ref<TCartPlayerControl> player = Player({}, {}, Ref<IPlaylistItem>(item.get()));
    ASSERT_TRUE(WaitUntil([&] { return player->GetState() == psStopped; }, std::chrono::seconds(30)));
    player->Play();
    // Pulls 0.5 seconds less the 0.2 seconds of kLead and another 480 frames. Even a source that
    // runs ahead by kLead is then still short of the marker.
    Pull(*fBed.Air, kRate / 2 - kLead - 480);
    fBed.instance()->GetMessageDispatcher()->PostMessage(fRecorder.Handle(), 0, MSG_NONE, {}, nullptr);
    ASSERT_TRUE(fRecorder.WaitFor(MSG_NONE));
    EXPECT_EQ(Conditions(), std::vector<int>{tcOnStart}) << "not before the marker";
    // Brings the total to 0.55 seconds less 480 frames, just past the marker.
    Pull(*fBed.Air, kRate / 4);
    ASSERT_TRUE(fRecorder.WaitFor(MSG_CARTPLAYERCONTROL_TRIGGERS, 2));
    EXPECT_EQ(Conditions(), (std::vector<int>{tcOnStart, tcOnStartNext}));
    Pull(*fBed.Air, kRate / 2);
    ASSERT_TRUE(fRecorder.WaitFor(MSG_CARTPLAYERCONTROL_EOFWARNING));
    // Takes the total beyond 1.5 seconds, well past the end of the cart, so it stops by itself.
    Pull(*fBed.Air, kRate / 2);
    ASSERT_TRUE(WaitUntil([&] { return player->GetState() == psStopped; }, std::chrono::seconds(30)));
    ASSERT_TRUE(fRecorder.WaitFor(MSG_CARTPLAYERCONTROL_TRIGGERS, 3));
    // Reaching the end reports the same condition as a Stop call.
    EXPECT_EQ(Conditions(), (std::vector<int>{tcOnStart, tcOnStartNext, tcOnStop}));
    EXPECT_EQ(fRecorder.Count(MSG_CARTPLAYERCONTROL_STOP), 1u);
}

TEST_F(CartPlayerTest, AFailedLoadLeavesTheCartInErrorAndDeaf)
{
    Ref<TCartPlayerControl> broken = Player(QByteArray("not a sound file"));
    ASSERT_TRUE(WaitUntil([&] { return broken->GetState() == psError; }, std::chrono::seconds(30)));
    EXPECT_FALSE(broken->GetErrorMessage().isEmpty());
    EXPECT_FALSE(broken->GetCurrentSourceControl());
    // The log entry names the cart's number and repeats the player's own error message.
    EXPECT_TRUE(SystemLogTexts(fBed.instance(), lcError).contains(u"Error loading cart player 1: "_s + broken->GetErrorMessage()))
        << SystemLogTexts(fBed.instance()).join(u'\n').toStdString();
    // A cart in error stays there. None of these commands starts it, clears the error or loads it
    // again.
    for (const char* command : {"START", "CLICK", "STOP", "START/STOP"}) {
        broken->ExecuteCommand(QString::fromUtf8(command));
        EXPECT_EQ(broken->GetState(), psError) << command;
    }

    Ref<TAudioCartwallItem> empty = Create<TAudioCartwallItem>(fBed.instance());
    Ref<TCartPlayerControl> none = Create<TCartPlayerControl>(fBed.instance(), empty.get(), fLock, fCartwall.get());
    // Checked without a wait: with no item, the error is set while the player is being created.
    EXPECT_EQ(none->GetState(), psError) << "a cart without item has nothing to load";
    EXPECT_FALSE(none->GetErrorMessage().isEmpty());
}

// The cartwall holds its lock while it removes a cart; the player's release must neither wait
// for its load there nor let the load's late result touch the released player.
TEST_F(CartPlayerTest, ReleasingAPlayerUnderTheCartwallLockDuringItsLoadDoesNotWait)
{
    Ref<TBlockedItem> item = Create<TBlockedItem>(fBed.instance());
    item->Bytes = ConstantWav(kRate, 0.25f);
    item->SetTitle(u"Blocked"_s);
    Ref<TAudioCartwallItem> cart = Create<TAudioCartwallItem>(fBed.instance(), item.get());
    // The count before a player exists is the baseline. The check at the end expects the abandoned
    // load to have brought it back to this number.
    const int holders = item->RefCount();
    // Made directly rather than through Player(), which would keep a second reference in fPlayers.
    // The reset below must drop the last one.
    Ref<TCartPlayerControl> player = Create<TCartPlayerControl>(fBed.instance(), cart.get(), fLock, fCartwall.get());
    // Makes sure the load is already inside the item, so the release really happens in the middle
    // of it.
    ASSERT_TRUE(WaitUntil([&] { return item->Entered.load(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(player->IsLoading());

    // The release runs on a thread of its own, so a deadlock shows as a wait that times out and
    // not as a test that hangs.
    auto released = std::async(std::launch::async, [&] {
        fLock->Lock();
        player.reset();
        fLock->Unlock();
    });
    const bool done = released.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Must come after the wait, or the load could finish and hide a release that waits for it. It
    // must also come before the ASSERT, or a failure would leave the load blocked while the
    // fixture waits for it.
    item->Unblock.set_value();
    // The destructor of a future from std::async blocks until its task ends, so the future is
    // moved to the heap and never destroyed.
    if (!done)
        new std::future<void>(std::move(released));  // left hanging, so the failure is reported
    ASSERT_TRUE(done) << "the release waited for the load under the cartwall's lock";
    ASSERT_TRUE(WaitForCartPlayerLoads(std::chrono::seconds(30)));
    // The given-up load has let go of what it built by the time the wait says it is over: the
    // instance may go right after.
    EXPECT_EQ(item->RefCount(), holders);
}

// A source that reports new content while the cart is stopped: the cart is built again, keeps
// its volume, and a new cart number moves it to that number's outputs.
TEST_F(CartPlayerTest, AContentChangeReloadsWithTheCartsVolumeAndANewNumberReattaches)
{
    Ref<TCartPlayerControl> player = LoadedPlayer(ConstantWav(4 * kRate, 0.25f));
    player->ExecuteCommand(u"VOLUME 50%"_s);
    // Holding this reference keeps the old source alive, so the new one cannot turn up at the same
    // address and look unchanged.
    Ref<ISourceControl> before = player->GetSourceControl(cstOnAir);
    // Stands in for the source's own notice, which is why the source's object ID is given as the
    // sender.
    fBed.instance()->GetMessageDispatcher()->PostMessage(player->GetMessageHandle(), before->GetObjectID(),
                                                         MSG_SOURCECONTROL_CONTENTCHANGE, {}, nullptr);
    // The state alone proves nothing, since it was psStopped before the reload began. The source
    // may also be absent for a while, hence the null check before the comparison.
    ASSERT_TRUE(WaitUntil([&] { return player->GetSourceControl(cstOnAir) && player->GetSourceControl(cstOnAir) != before
                                       && player->GetState() == psStopped; },
                          std::chrono::seconds(30)));
    EXPECT_NEAR(player->GetSourceControl(cstOnAir)->GetVolume(), -6.0206, 1e-3) << "the reload keeps the volume";
    player->Play();
    EXPECT_TRUE(AllAre(Tail(Pull(*fBed.Air, 4800), 2400), 0.125f));
    player->Stop();

    // Read just before the number changes, so the sinks requested by the two loads above are not
    // counted.
    const int requests = fCartwall->SinkRequests;
    player->GetItem()->SetIndex(7);
    EXPECT_TRUE(WaitUntil([&] { return fCartwall->SinkRequests == requests + 3; }, std::chrono::seconds(30)))
        << "the outputs of the new number are asked for";
}

// The cartwall's logging option reaches the on-air output at the load and whenever the cart's
// options change; the other outputs are never logged.
TEST_F(CartPlayerTest, TheLoggingOptionFollowsTheCartwall)
{
    // Set before the player is created, so the load itself has to pick the option up.
    fCartwall->SetOptions(TCartwallOptions{coLogging});
    Ref<TCartPlayerControl> player = LoadedPlayer(ConstantWav(kRate, 0.25f));
    EXPECT_TRUE(player->GetSourceControl(cstOnAir)->GetOptions().Contains(scoLogging));
    EXPECT_FALSE(player->GetSourceControl(cstPFL)->GetOptions().Contains(scoLogging));
    EXPECT_FALSE(player->GetSourceControl(cstVT)->GetOptions().Contains(scoLogging));

    fCartwall->SetOptions(TCartwallOptions{});
    // The icon option has nothing to do with logging. It just makes the cart report an options
    // change, upon which the player must read the cartwall's options again.
    player->GetItem()->SetOptions(TCartwallItemOptions{cioNoIcon});
    EXPECT_TRUE(WaitUntil([&] { return !player->GetSourceControl(cstOnAir)->GetOptions().Contains(scoLogging); },
                          std::chrono::seconds(30)));
}
