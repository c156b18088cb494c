// Players on the offline engine, each with its on-air and PFL routing nodes on two cards the
// test pulls: the states through open, start, pause, fade, stop, rewind and close; PFL and on
// air on their nodes; the end-of-file warning and start-next reports; toggles resolved by the
// state; a prebuffered take-over that starts without a gap; background builds whose late result
// is not taken for a newer open; settings pushed even when a state change follows in the same
// update; the settings and names from the configuration; and the logic-engine parameters.
#include "playout_test_bed.h"

#include "../platform/audio/fixtures.h"
#include "../platform/audio/test_engine_support.h"
#include "audio/filesource/bass_file_audio_source.h"
#include "app/remote/remote_controller.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/command_text.h"
#include "classes/model/logic_engine_intf.h"

#include <algorithm>
#include <array>
#include <functional>
#include <future>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using sendalon::audio::testing::RampSample;

namespace {

// An item whose source is built only once the test lets it: a build that takes long.
class TSlowItem final : public audiotest::TMemoryFileItem {
    SENDALON_CLASS(TSlowItem, audiotest::TMemoryFileItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("PlayoutSlowTestItem"); }
    using audiotest::TMemoryFileItem::TMemoryFileItem;

    // Not "Release": that is the reference count's.
    std::promise<void> Unblock;
    std::shared_future<void> Unblocked = Unblock.get_future().share();
    std::atomic<bool> Built {false};

    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override
    {
        Unblocked.wait();
        Ref<IAudioSource> source = audiotest::TMemoryFileItem::BuildSource(iPurpose);
        Built = true;
        return source;
    }

protected:
    ~TSlowItem() override = default;
};

// An item that plays a file on disk straight from the disk, as a file item does with the file
// manager off.
class TDiskItem final : public audiotest::TMemoryFileItem {
    SENDALON_CLASS(TDiskItem, audiotest::TMemoryFileItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("PlayoutDiskTestItem"); }
    using audiotest::TMemoryFileItem::TMemoryFileItem;

    QString Path;

    Ref<IAudioSource> BuildSource(TAudioPurpose) override
    {
        return Ref<IAudioSource>(Create<TBassURLFileAudioSource>(Instance(), this, Path).get());
    }

protected:
    ~TDiskItem() override = default;
};

class PlayerTest : public ::testing::Test {
protected:
    explicit PlayerTest(const QByteArray& iIni = {}) : fBed(iIni)
    {
        fBed.RoutePlayer(0, 0);
        fPlayer = Create<TOrdinaryPlayerControl>(fBed.instance(), 0, 0, Ref<IMutex>());
        fOwner.Attach(*fPlayer);
        fPlayer->AddObserver(fRecorder.Handle());
    }
    ~PlayerTest() override { fPlayer.reset(); }

    // Pulls the on-air card (the PFL card) and delivers the syncs it raised.
    std::vector<float> Air(int iFrames)
    {
        std::vector<float> frames = fBed.Air->Render(iFrames);
        fBed.Dispatch();
        return frames;
    }
    std::vector<float> PFL(int iFrames)
    {
        std::vector<float> frames = fBed.PFL->Render(iFrames);
        fBed.Dispatch();
        return frames;
    }
    // The last iFrames frames of iSamples.
    static std::vector<float> Tail(const std::vector<float>& iSamples, int iFrames)
    {
        return {iSamples.end() - 2 * iFrames, iSamples.end()};
    }
    bool WaitForState(TPlayerState iState)
    {
        return WaitUntil([&] { return fPlayer->GetState() == iState; }, std::chrono::seconds(30));
    }
    // The new states of the state changes so far.
    std::vector<TPlayerState> States()
    {
        std::vector<TPlayerState> states;
        for (const TMessageRec& message : fRecorder.Of(MSG_PLAYERCONTROL_STATECHANGE))
            states.push_back(TPlayerState(message.Data.value(4).toInt()));
        return states;
    }
    // Everything the player's queue got before now has been handled: a text command posted
    // behind it has set the volume.
    void SettlePlayer()
    {
        static int round = 0;
        const float volume = -float(++round);
        fBed.instance()->GetMessageDispatcher()->PostMessage(fPlayer->GetMessageHandle(), 0, MSG_EXECUTE,
                                                             TVariantArray {u"PLAYER 1-1 VOLUME %1"_s.arg(volume)},
                                                             nullptr);
        ASSERT_TRUE(WaitUntil([&] { return fPlayer->GetVolume() == volume; }));
    }

    TPlayoutBed fBed;
    TTestOwner fOwner;
    testsupport::TMessageRecorder fRecorder {fBed.instance(), u"TPlayerObserver"_s};
    Ref<TOrdinaryPlayerControl> fPlayer;
};

// A lead of the routing's reader: what a card has pulled before a change may still sound for up
// to this long afterwards.
constexpr int kLead = kRate / 5;

}  // namespace

TEST_F(PlayerTest, StatesRunThroughOpenStartPauseFadeStopRewindAndClose)
{
    Ref<TMemoryItem> item = fBed.Item(ConstantWav(2 * kRate, 0.25f), u"Song"_s);
    fPlayer->SetFadeDuration(0.1);
    fPlayer->OpenSync(item.get(), nullptr, nullptr);
    ASSERT_EQ(fPlayer->GetState(), psLoaded) << fPlayer->GetErrorMessage().toStdString();
    EXPECT_EQ(fPlayer->GetItem().get(), static_cast<IPlaylistItem*>(item.get()));
    EXPECT_TRUE(AllAre(Air(4800), 0.0f)) << "loaded is silent";

    fPlayer->Start();
    EXPECT_EQ(fPlayer->GetState(), psPlaying);
    EXPECT_TRUE(fPlayer->IsActive());
    EXPECT_TRUE(AllAre(Tail(Air(4800), 2400), 0.25f)) << "playing on air";

    fPlayer->Pause();
    EXPECT_EQ(fPlayer->GetState(), psPaused);
    EXPECT_TRUE(AllAre(Tail(Air(kLead + 4800), 2400), 0.0f)) << "paused is silent";
    EXPECT_FALSE(fPlayer->IsActive());

    fPlayer->Start();
    EXPECT_EQ(fPlayer->GetState(), psPlaying);
    const std::size_t commands = fOwner.Commands().size();
    fPlayer->FadeOut();  // at once, not through the owner
    EXPECT_EQ(fOwner.Commands().size(), commands);
    EXPECT_EQ(fPlayer->GetState(), psFading);
    Air(kLead + kRate / 5);  // the fade lasts 0.1 s
    ASSERT_TRUE(WaitForState(psEOF));
    EXPECT_TRUE(AllAre(Tail(Air(kLead + 4800), 2400), 0.0f)) << "silent after the fade";

    fPlayer->Stop();
    EXPECT_EQ(fPlayer->GetState(), psStopped);
    EXPECT_FALSE(fPlayer->DoStart()) << "a stopped player is rewound before it starts again";
    fPlayer->Reset();
    EXPECT_EQ(fPlayer->GetState(), psLoaded);
    EXPECT_DOUBLE_EQ(fPlayer->GetPosition(), 0.0);
    fPlayer->Close();
    EXPECT_EQ(fPlayer->GetState(), psEmpty);
    EXPECT_FALSE(fPlayer->GetItem());

    const std::vector<TPlayerState> expected {psLoaded, psPlaying, psPaused, psPlaying, psFading,
                                              psEOF,    psStopped, psLoaded, psEmpty};
    ASSERT_TRUE(fRecorder.WaitFor(MSG_PLAYERCONTROL_STATECHANGE, expected.size()));
    EXPECT_EQ(States(), expected);
    EXPECT_EQ(fRecorder.Count(MSG_PLAYERCONTROL_START), 2u);
    // One for the pause, one for the end of the fade; the stop at EOF sends none.
    ASSERT_TRUE(fRecorder.WaitFor(MSG_PLAYERCONTROL_STOP, 2));
    EXPECT_EQ(fRecorder.Count(MSG_PLAYERCONTROL_STOP), 2u);
    const TMessageRec start = fRecorder.Of(MSG_PLAYERCONTROL_START).at(0);
    EXPECT_EQ(start.Data.value(0).toInt(), int(ptOrdinaryPlayer));
    EXPECT_EQ(start.Data.value(1).toInt(), 0);
    EXPECT_EQ(start.Data.value(2).toInt(), 0);
    EXPECT_EQ(ItemOfVariant(start.Data.value(3)).get(), static_cast<IPlaylistItem*>(item.get()));
}

TEST_F(PlayerTest, PFLSoundsOnThePFLNodeAndOnAirOnTheOnAirNode)
{
    Ref<TMemoryItem> item = fBed.Item(ConstantWav(4 * kRate, 0.25f));
    fPlayer->OpenSync(item.get(), nullptr, nullptr);
    ASSERT_EQ(fPlayer->GetState(), psLoaded);

    fPlayer->SetPFL(true);
    EXPECT_TRUE(fPlayer->GetPFL());
    EXPECT_EQ(fBed.instance()->GetPFLCount(), 1);
    EXPECT_TRUE(AllAre(Tail(PFL(4800), 2400), 0.25f)) << "PFL on the PFL card";
    EXPECT_TRUE(AllAre(Air(4800), 0.0f)) << "nothing on air";
    EXPECT_FALSE(fPlayer->DoStart()) << "no start while PFL is on";

    fPlayer->SetPFL(false);
    EXPECT_FALSE(fPlayer->GetPFL());
    EXPECT_EQ(fBed.instance()->GetPFLCount(), 0);
    EXPECT_TRUE(AllAre(Tail(PFL(kLead + 4800), 2400), 0.0f));

    fPlayer->Start();
    EXPECT_TRUE(AllAre(Tail(Air(4800), 2400), 0.25f)) << "on air on the on-air card";
    EXPECT_TRUE(AllAre(PFL(4800), 0.0f));

    // Playing, without independent PFL: nothing starts.
    fPlayer->SetPFL(true);
    EXPECT_FALSE(fPlayer->GetPFL());
    EXPECT_EQ(fBed.instance()->GetPFLCount(), 0);

    // With it, PFL plays the item's last seconds while it goes on on air.
    TPlayerControlOptions options = fPlayer->GetOptions();
    options.Include(poIndependentPFL);
    fPlayer->SetOptions(options);
    fPlayer->SetPFL(true);
    EXPECT_TRUE(fPlayer->GetPFL());
    EXPECT_EQ(fPlayer->GetState(), psPlaying);
    EXPECT_TRUE(AllAre(Tail(PFL(4800), 2400), 0.25f));
    EXPECT_TRUE(AllAre(Tail(Air(4800), 2400), 0.25f));

    ASSERT_TRUE(fRecorder.WaitFor(MSG_PLAYERCONTROL_PFLON, 2));
    EXPECT_EQ(fRecorder.Count(MSG_PLAYERCONTROL_PFLOFF), 1u);
    fPlayer->Close();
    EXPECT_FALSE(fPlayer->GetPFL()) << "closing switches PFL off";
    EXPECT_EQ(fBed.instance()->GetPFLCount(), 0);
}

TEST_F(PlayerTest, TheEndOfFileWarningAndTheStartNextPointAreReported)
{
    Ref<TMemoryItem> item = fBed.Item(ConstantWav(kRate, 0.25f));
    fPlayer->SetEOFWarning(0.5);
    fPlayer->SetNextItemPreroll(0.25);
    fPlayer->OpenSync(item.get(), nullptr, nullptr);
    fPlayer->Start();
    EXPECT_FALSE(fPlayer->IsAfterEOFWarning());
    EXPECT_TRUE(fPlayer->IsActive());
    // Up to the warning's frame the source is pulled ahead by the lead at most.
    Air(kRate / 2 - kLead - 480);
    EXPECT_FALSE(fPlayer->IsAfterEOFWarning());
    Air(kRate / 2);
    ASSERT_TRUE(fRecorder.WaitFor(MSG_PLAYERCONTROL_EOFWARNING));
    EXPECT_TRUE(fPlayer->IsAfterEOFWarning());
    ASSERT_TRUE(WaitUntil([&] { return fPlayer->IsAfterStartNext(); }));
    EXPECT_FALSE(fPlayer->IsActive()) << "past the start-next point the player no longer holds the playlist";
    Air(kRate / 2);
    ASSERT_TRUE(WaitForState(psEOF));
    EXPECT_EQ(fRecorder.Count(MSG_PLAYERCONTROL_EOFWARNING), 1u);
}

TEST_F(PlayerTest, TogglesAreResolvedByTheState)
{
    struct TRow {
        TPlayerCommand Command;
        // In psEmpty, psLoaded, psPlaying, psPaused, psStopped, psEOF, psError; pcNone: no command.
        std::array<TPlayerCommand, 7> Resolved;
    };
    const TRow rows[] = {
        {pcStartPause, {pcStart, pcStart, pcPause, pcStart, pcStart, pcPause, pcStart}},
        {pcPauseStop, {pcStop, pcStop, pcPause, pcStop, pcStop, pcStop, pcStop}},
        {pcPausePauseStop, {pcStop, pcStop, pcPause, pcNone, pcStop, pcStop, pcStop}},
        {pcStartPauseStop, {pcStart, pcStart, pcPause, pcStart, pcStop, pcStop, pcStop}},
        {pcStartStop, {pcStart, pcStart, pcStop, pcStop, pcStart, pcStop, pcStop}},
        {pcStartFadeOut, {pcStart, pcStart, pcFadeOut, pcFadeOut, pcStart, pcFadeOut, pcFadeOut}},
        {pcPFLOnOff, {pcPFLOn, pcPFLOn, pcPFLOn, pcPFLOn, pcPFLOn, pcPFLOn, pcPFLOn}},
        {pcStart, {pcStart, pcStart, pcStart, pcStart, pcStart, pcStart, pcStart}},
        {pcClose, {pcClose, pcClose, pcClose, pcClose, pcClose, pcClose, pcClose}},
    };
    Ref<TMemoryItem> item = fBed.Item(ConstantWav(kRate / 10, 0.25f));
    Ref<TMemoryItem> broken = fBed.Item(QByteArray("RIFF\x04\x00\x00\x00WAVEnothing here", 20), u"Broken"_s);
    // Brings the player into the state of column iColumn.
    const std::function<void(int)> reach[] = {
        [&](int) {},
        [&](int) { fPlayer->OpenSync(item.get(), nullptr, nullptr); },
        [&](int) { fPlayer->Start(); },
        [&](int) { fPlayer->Pause(); },
        [&](int) { fPlayer->Stop(); },
        [&](int) {
            fPlayer->Reset();
            fPlayer->Start();
            Air(kLead + kRate / 5);
            ASSERT_TRUE(WaitForState(psEOF));
        },
        [&](int) {
            fPlayer->Close();
            fPlayer->OpenSync(broken.get(), nullptr, nullptr);
        },
    };
    const TPlayerState states[] = {psEmpty, psLoaded, psPlaying, psPaused, psStopped, psEOF, psError};
    for (int column = 0; column < 7; ++column) {
        fOwner.Obey = true;
        reach[column](column);
        ASSERT_EQ(fPlayer->GetState(), states[column]) << "column " << column;
        fOwner.Obey = false;
        for (const TRow& row : rows) {
            SCOPED_TRACE(testing::Message() << PlayerCommandToText(row.Command).toStdString() << " in state "
                                            << TEnum<TPlayerState>::ToKey(states[column]).toStdString());
            fOwner.Clear();
            fPlayer->ExecutePlayerCommand(row.Command);
            const std::vector<TPlayerCommand> got = fOwner.Commands();
            if (row.Resolved[std::size_t(column)] == pcNone)
                EXPECT_TRUE(got.empty());
            else
                EXPECT_EQ(got, std::vector<TPlayerCommand> {row.Resolved[std::size_t(column)]});
        }
    }
    EXPECT_FALSE(fPlayer->GetErrorMessage().isEmpty()) << "a broken item says why it failed";
}

TEST_F(PlayerTest, APrebufferedSourceControlIsTakenOverAndStartsWithoutAGap)
{
    Ref<TMemoryItem> item = fBed.Item(audiotest::RampWav(kRate, kRate));
    // Built ahead of time on an output nobody pulls, as the prebuffering does.
    TMixerChannel parking = fBed.engine().createMixer(sendalon::audio::StreamFormat {kRate, 2}, {});
    Ref<TBassMixer> parkingSink = Create<TBassMixer>(fBed.instance(), parking, 1);
    Ref<ISourceControl> prebuffered(
        Create<TOnAirSourceControl>(fBed.instance(), item->BuildSource(apOnAir), Ref<IAudioSink>(parkingSink.get()))
            .get());
    prebuffered->SetPosition(0.5);  // wherever it stood, the take-over rewinds it

    fPlayer->OpenSync(item.get(), nullptr, prebuffered.get());
    ASSERT_EQ(fPlayer->GetState(), psLoaded);
    EXPECT_EQ(fPlayer->GetOnAirSourceControl().get(), prebuffered.get()) << "taken over, not built anew";

    fPlayer->Start();
    const std::vector<float> out = Air(4800);
    for (int f = 0; f < 4800; ++f)
        ASSERT_EQ(out[std::size_t(2 * f)], RampSample(f, 0)) << "frame " << f << " of the first block after the start";
    const std::vector<float> next = Air(480);
    EXPECT_EQ(next[0], RampSample(4800, 0)) << "and on without a break";
}

// The file behind a loaded item is replaced by one 20 seconds longer, and a later look at it
// (the dynamic-content refresh, which opens the file afresh) reads the new length. What plays is
// the audio the player opened: the item's length, from which the countdown and every later start
// time follow, stays that audio's, whether the look came before the start or while it played.
TEST_F(PlayerTest, TheItemKeepsTheLengthOfTheAudioThatPlays)
{
    struct TCase {
        const char* Name;
        bool LookWhilePlaying;
    };
    for (const TCase& c : {TCase{"looked at before the start", false}, TCase{"looked at while playing", true}}) {
        SCOPED_TRACE(c.Name);
        Ref<TMemoryItem> item = fBed.Item(ConstantWav(kRate, 0.25f));
        fPlayer->OpenSync(item.get(), nullptr, nullptr);
        ASSERT_EQ(fPlayer->GetState(), psLoaded);
        ASSERT_NEAR(item->GetDuration(), 1.0, 0.001);

        item->Bytes = ConstantWav(21 * kRate, 0.25f);
        // The same look at an item nobody plays shows what it reads; on the playing item its
        // result may be taken back before the test could see it.
        Ref<TMemoryItem> unplayed = fBed.Item(item->Bytes);
        unplayed->UpdateDynamicContent();
        ASSERT_NEAR(unplayed->GetDuration(), 21.0, 0.001) << "the look reads the new file";
        const auto look = [&] { item->UpdateDynamicContent(); };
        if (!c.LookWhilePlaying)
            look();
        fPlayer->Start();
        Air(kRate / 4);
        if (c.LookWhilePlaying)
            look();
        EXPECT_TRUE(WaitUntil([&] { return std::fabs(item->GetDuration() - 1.0) < 0.001; }))
            << "the item says " << item->GetDuration() << " s";
        // The old audio plays to its own end, where the item ends.
        for (int block = 0; block < 8 && fPlayer->GetState() != psEOF; ++block)
            Air(kRate / 4);
        EXPECT_TRUE(WaitForState(psEOF));
        EXPECT_NEAR(item->GetDuration(), 1.0, 0.001);
        fPlayer->DoStop();
        fPlayer->DoClose();
    }
}

// A compressed file overwritten in place with other data after the player opened it: what the
// decoder had read plays, then decoding stops long before the file's length. The player reports
// an error, so the automation takes the item as erroneous rather than as played; the same file
// left alone plays to its end. Twenty seconds, more than the decoder reads at the open.
TEST_F(PlayerTest, AFileTurnedToGarbageAfterItWasOpenedIsAnErrorNotAnEnd)
{
    sendalon::audio::testing::FixtureDir dir;
    sendalon::audio::testing::FixtureSpec spec;
    spec.sampleRate = kRate;
    spec.frames = 20 * kRate;
    if (!sendalon::audio::testing::FixtureToolAvailable(sendalon::audio::testing::FixtureFormat::Mp3Cbr))
        GTEST_SKIP() << "no MP3 encoder";
    struct TCase {
        const char* Name;
        bool Garbage;
    };
    for (const TCase& c : {TCase{"left alone", false}, TCase{"overwritten", true}}) {
        SCOPED_TRACE(c.Name);
        Ref<TDiskItem> item = Create<TDiskItem>(fBed.instance());
        item->Path = dir.write(spec, sendalon::audio::testing::FixtureFormat::Mp3Cbr);
        item->SetTitle(QString::fromLatin1(c.Name));
        fPlayer->OpenSync(item.get(), nullptr, nullptr);
        ASSERT_EQ(fPlayer->GetState(), psLoaded) << fPlayer->GetErrorMessage().toStdString();
        if (c.Garbage) {
            QFile file(item->Path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // in place, as a copy over it writes
            file.write(QByteArray(200000, '\x5a'));
        }
        fPlayer->Start();
        for (int block = 0; block < 100 && fPlayer->GetState() == psPlaying; ++block)
            Air(kRate / 4);
        const TPlayerState end = c.Garbage ? psError : psEOF;
        EXPECT_TRUE(WaitForState(end)) << "state " << int(fPlayer->GetState());
        EXPECT_EQ(fPlayer->GetErrorMessage().isEmpty(), !c.Garbage) << fPlayer->GetErrorMessage().toStdString();
        fPlayer->DoStop();
        fPlayer->DoClose();
    }
}

TEST_F(PlayerTest, ALateBuildResultIsNotTakenForANewerOpen)
{
    Ref<TSlowItem> first = Create<TSlowItem>(fBed.instance());
    first->Bytes = ConstantWav(kRate, 0.25f);
    first->SetTitle(u"First"_s);
    Ref<TSlowItem> second = Create<TSlowItem>(fBed.instance());
    second->Bytes = ConstantWav(kRate, 0.5f);
    second->SetTitle(u"Second"_s);

    fPlayer->Open(first.get(), nullptr, nullptr);
    EXPECT_EQ(fPlayer->GetState(), psLoading);
    fPlayer->Close();
    EXPECT_EQ(fPlayer->GetState(), psEmpty);
    fPlayer->Open(second.get(), nullptr, nullptr);
    EXPECT_EQ(fPlayer->GetState(), psLoading);

    // The first build ends while the second is awaited.
    first->Unblock.set_value();
    ASSERT_TRUE(WaitUntil([&] { return first->Built.load(); }));
    SettlePlayer();
    SettlePlayer();
    EXPECT_EQ(fPlayer->GetState(), psLoading) << "the first item's source was taken for the second";

    second->Unblock.set_value();
    ASSERT_TRUE(WaitForState(psLoaded));
    EXPECT_EQ(fPlayer->GetItem()->GetTitle(), u"Second"_s);
    fPlayer->SetVolume(0.0f);  // the settling left it lowered
    fPlayer->Start();
    EXPECT_TRUE(AllAre(Tail(Air(4800), 2400), 0.5f));
}

TEST_F(PlayerTest, AVolumeSetBeforeAStateChangeInOneUpdateIsStillPushed)
{
    Ref<TMemoryItem> item = fBed.Item(ConstantWav(2 * kRate, 0.25f));
    struct TCase {
        const char* Name;
        std::function<void()> Then;
    };
    const TCase cases[] = {
        {"start", [&] { fPlayer->DoStart(); }},
        {"PFL on", [&] { fPlayer->DoSetPFL(true); }},
        {"options", [&] {
             TPlayerControlOptions options = fPlayer->GetOptions();
             options.Exclude(poAutoLoad);
             fPlayer->SetOptions(options);
         }},
    };
    float volume = -3.0f;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fPlayer->DoClose();
        fPlayer->OpenSync(item.get(), nullptr, nullptr);
        ASSERT_EQ(fPlayer->GetState(), psLoaded);
        volume -= 3.0f;
        {
            TUpdateScope update(*fPlayer);
            fPlayer->SetVolume(volume);
            c.Then();
        }
        EXPECT_FLOAT_EQ(fPlayer->GetOnAirSourceControl()->GetVolume(), volume);
    }
}

TEST_F(PlayerTest, TheStateIsPublishedAndTheLogicEngineSwitchesPFL)
{
    Ref<ILogicEngine> engine = LogicEngineOf(fBed.instance());
    ASSERT_TRUE(engine);
    const QString prefix = u"Playlist/Playlist 1/Players/Player 1/"_s;
    TParameterValue value;
    ASSERT_TRUE(engine->TryGetParameterValue(prefix + u"State"_s, value));
    EXPECT_EQ(value.AsString(), u"Empty"_s);

    Ref<TMemoryItem> item = fBed.Item(ConstantWav(2 * kRate, 0.25f), u"Title A"_s);
    item->SetArtist(u"Artist A"_s);
    fPlayer->OpenSync(item.get(), nullptr, nullptr);
    const auto published = [&](const QString& iName, const QString& iValue) {
        return WaitUntil([&] {
            TParameterValue v;
            return engine->TryGetParameterValue(prefix + iName, v) && v.ToString() == iValue;
        });
    };
    EXPECT_TRUE(published(u"State"_s, u"Loaded"_s));
    EXPECT_TRUE(published(u"Title"_s, u"Title A"_s));
    EXPECT_TRUE(published(u"Artist"_s, u"Artist A"_s));

    // A console asks for PFL: the request goes to the owner as a command.
    engine->UpdateParameterValue(prefix + u"PFL"_s, true);
    ASSERT_TRUE(WaitUntil([&] { return fPlayer->GetPFL(); }));
    EXPECT_TRUE(published(u"PFL"_s, u"true"_s));
    // Another player's parameter is not this one's business.
    engine->UpdateParameterValue(u"Playlist/Playlist 1/Players/Player 2/PFL"_s, false);
    engine->UpdateParameterValue(prefix + u"PFL"_s, false);
    ASSERT_TRUE(WaitUntil([&] { return !fPlayer->GetPFL(); }));
    const std::vector<TPlayerCommand> commands = fOwner.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), pcPFLOn), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), pcPFLOff), 1);
}

TEST_F(PlayerTest, ACommandFromTheRemoteControllerReachesItsPlayerOnly)
{
    fBed.RoutePlayer(0, 1);
    Ref<TOrdinaryPlayerControl> other = Create<TOrdinaryPlayerControl>(fBed.instance(), 0, 1, Ref<IMutex>());
    TTestOwner otherOwner;
    otherOwner.Attach(*other);
    Ref<TMemoryItem> item = fBed.Item(ConstantWav(2 * kRate, 0.25f));
    fPlayer->OpenSync(item.get(), nullptr, nullptr);

    fBed.instance()->GetRemoteController()->ExecuteCommand(u"PLAYER 1-1 START"_s);
    ASSERT_TRUE(WaitForState(psPlaying));
    EXPECT_TRUE(AllAre(Tail(Air(4800), 2400), 0.25f));
    fBed.instance()->GetRemoteController()->ExecuteCommand(u"PLAYER 1-1 VOLUME 50%; PLAYER 1-2 STOP"_s);
    ASSERT_TRUE(WaitUntil([&] { return fPlayer->GetOnAirSourceControl()->GetVolume() < -6.0f; }));
    EXPECT_NEAR(fPlayer->GetVolume(), -6.0206f, 1e-3f);
    EXPECT_TRUE(AllAre(Tail(Air(kLead + 4800), 2400), 0.125f)) << "half the gain on air";
    // The text for the second player went there only, where it found nothing to stop.
    ASSERT_TRUE(WaitUntil([&] { return !otherOwner.Commands().empty(); }));
    EXPECT_EQ(otherOwner.Commands(), std::vector<TPlayerCommand> {pcStop});
    EXPECT_EQ(fOwner.Commands(), std::vector<TPlayerCommand> {pcStart});
    other.reset();
}

// ---------------------------------------------------------------------------------------------

namespace {

class ConfiguredPlayerTest : public PlayerTest {
protected:
    ConfiguredPlayerTest()
        // Players exist where the configuration makes them: of 32 playlists (the most a station
        // has) the second with three players and the last with eight (the most a playlist has).
        : PlayerTest("[General]\nPlaylistCount=32\n[Playlist1]\nPlayerCount=3\n[Playlist31]\nPlayerCount=8\n"
                     "[Player0_1]\nName=Jingles\nColor=Green\nFadeDuration=2500\nEOFWarning=7\nAutoLoad=off\n"
                     "LoopAudio=on\nAutoLoadItemTypes=Music,Bogus,Jingle\n")
    { }
};

}  // namespace

TEST_F(ConfiguredPlayerTest, NamesAndSettingsComeFromIndicesAndConfiguration)
{
    struct TCase {
        int Playlist;
        int Index;
        QString Routing;
        QString CommandID;
        QString Caption;
        QString Color;
    };
    const TCase cases[] = {
        {0, 0, u"Player0_0"_s, u"PLAYER 1-1"_s, u"A"_s, u"Red"_s},
        {0, 1, u"Player0_1"_s, u"PLAYER 1-2"_s, u"Jingles"_s, u"Green"_s},
        {1, 2, u"Player1_2"_s, u"PLAYER 2-3"_s, u"C"_s, u"Yellow"_s},
        {31, 7, u"Player31_7"_s, u"PLAYER 32-8"_s, u"H"_s, u"Green"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Routing.toStdString());
        if (c.Playlist != 0 || c.Index != 0)
            fBed.RoutePlayer(c.Playlist, c.Index);
        Ref<TOrdinaryPlayerControl> player
            = c.Playlist == 0 && c.Index == 0
                  ? fPlayer
                  : Create<TOrdinaryPlayerControl>(fBed.instance(), c.Playlist, c.Index, Ref<IMutex>());
        EXPECT_EQ(player->GetDeviceConfigID(), c.Routing);
        EXPECT_EQ(player->GetCommandID(), c.CommandID);
        EXPECT_EQ(player->GetCaption(), c.Caption);
        EXPECT_EQ(player->GetColor(), c.Color);
        EXPECT_EQ(player->GetPlaybackControlIndex(), c.Playlist);
        EXPECT_EQ(player->GetIndex(), c.Index);
        EXPECT_EQ(player->GetRuntimeOptions(), TPlayerControlOptions::All());
        EXPECT_EQ(player->GetLogicEnginePrefix(),
                  u"Playlist/Playlist %1/Players/Player %2/"_s.arg(c.Playlist + 1).arg(c.Index + 1));
    }
    EXPECT_DOUBLE_EQ(fPlayer->GetEOFWarning(), 0.0);
    EXPECT_DOUBLE_EQ(fPlayer->GetFadeDuration(), 0.0);
    EXPECT_EQ(fPlayer->GetOptions(), DefaultPlayerControlOptions());
    EXPECT_EQ(fPlayer->GetAutoLoadItemTypes(), TPlaylistItemTypes::All()) << "no text: every type";

    Ref<TOrdinaryPlayerControl> jingles = Create<TOrdinaryPlayerControl>(fBed.instance(), 0, 1, Ref<IMutex>());
    EXPECT_DOUBLE_EQ(jingles->GetEOFWarning(), 7.0);
    EXPECT_DOUBLE_EQ(jingles->GetFadeDuration(), 2.5);
    TPlayerControlOptions expected = DefaultPlayerControlOptions();
    expected.Exclude(poAutoLoad).Include(poLoopAudio);
    EXPECT_EQ(jingles->GetOptions(), expected);
    EXPECT_EQ(jingles->GetAutoLoadItemTypes(), (TPlaylistItemTypes {pitMusic, pitJingle})) << "unknown keys skipped";
}
