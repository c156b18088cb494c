// The player panel over a real playlist player on the offline engine: it follows the player from
// loaded to on air as the audio is pulled, its Start button starts the player, the time and the
// progress move with the play position, automation locks the buttons, the panel's remote
// commands switch its options, and a screenshot of a panel on air.
#include "../playout/playout_control_bed.h"
#include "gui_reference.h"
#include "held_lock.h"

#include "gui/paint/peakmeter.h"
#include "gui/players/player_panel.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/waveform/waveform_display.h"
#include "classes/texts/value_text.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSlider>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using namespace guitest;
using namespace SendalonTypes;
using namespace SendalonGUITypes;

namespace {

// Frames pulled from the engine in one step by PlaySeconds.
constexpr int kBlock = 480;

// The panel's message handling reached directly, as the remote controller's queue would.
class TTestPanel : public TOrdinaryPlayerForm {
public:
    using TOrdinaryPlayerForm::DoProcessMessage;
    using TOrdinaryPlayerForm::TOrdinaryPlayerForm;
};

// Holds one playlist control and one panel at a time. Tests move time themselves: PlaySeconds
// advances the audio, Tick lets the panel read the player, and Pump delivers the messages in
// between.
class PlayerPanelTest : public ::testing::Test {
protected:
    PlayerPanelTest() : fBed({}, 0, 2)
    {
        // The skin file lies in the fixture's temporary directory. It does not exist until a test
        // calls WriteSkin, so the other tests see the panel's defaults.
        fSkin = std::make_unique<TSkinManager>(fDir.path() + u"/skin.ini"_s);
        fSkin->InstallAsColorResolver();
        fSkin->SetMessageDispatcher(fBed.Bed.instance()->GetMessageDispatcher());
        ApplyLookToApplication(smLight);
        fControl = Create<TPlaybackControl>(fBed.Bed.instance(), 0);
        for (int i = 0; i < 3; ++i) {
            // The times expected in the tests rest on these 10 seconds, and the meter level in the
            // screenshot test on the amplitude 0.25, which is about -12 dB.
            Ref<TControlTestItem> item = fBed.Item(u"Song number %1"_s.arg(i + 1), 10, 0.25f);
            item->SetArtist(u"The Harbour Band"_s);
            fItems.push_back(item);
            fControl->Add(item.get());
        }
    }
    // The panel goes first, because it was given raw pointers to the control and to one of its
    // players.
    ~PlayerPanelTest() override
    {
        fPanel.reset();
        fControl.reset();
    }

    // The index must name an existing player that is a TOrdinaryPlayerControl, because the cast
    // result is dereferenced without a check.
    TOrdinaryPlayerControl& Player(int iIndex)
    {
        return *dynamic_cast<TOrdinaryPlayerControl*>(fControl->GetPlayer(iIndex).get());
    }
    // Runs the GUI queue until iDone; the player's messages reach the panel through it.
    bool Pump(const std::function<bool()>& iDone)
    {
        return WaitUntil(
            [&] {
                // Events are handled before the condition is tested, so messages already waiting
                // count in the first round.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return iDone();
            },
            std::chrono::seconds(30));
    }
    // Configuration and skin that are to shape the panel have to be written before this call. The
    // section follows the player: index 0 reads Player0_0 and index 1 reads Player0_1.
    void MakePanel(int iPlayer = 0)
    {
        ASSERT_TRUE(WaitUntil([&] { return Player(iPlayer).GetState() == psLoaded; }, std::chrono::seconds(30)));
        fPanel = std::make_unique<TTestPanel>(nullptr, fControl.get(), &Player(iPlayer), fBed.Bed.instance(), fSkin.get());
        fPanel->resize(420, fPanel->CalculateHeight());
        fPanel->show();
        // The peakmeter's own timer is stopped, so in these tests the meter moves when it is
        // ticked by hand.
        fPanel->Peakmeter()->StopTimer();
    }
    // The offline engine plays as much as is pulled from it, so play time does not depend on the
    // clock. The length is rounded up to whole blocks, which can add up to 479 frames; position
    // checks therefore need a tolerance.
    void PlaySeconds(double iSeconds)
    {
        for (int f = 0; f < int(iSeconds * kRate); f += kBlock)
            fBed.Pull(kBlock);
    }
    // One tick that read the player (another thread may hold its lock for a moment).
    void Tick()
    {
        ASSERT_TRUE(WaitUntil([&] { return fPanel->TimerUpdate(); }, std::chrono::seconds(30)));
    }
    // Replaces the whole file, so sections from an earlier call are gone. The panel learns of the
    // new skin through a message, so a test with an open panel has to pump afterwards.
    void WriteSkin(const QByteArray& iText)
    {
        QFile file(fDir.path() + u"/skin.ini"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(iText);
        // Closing writes out what QFile still buffers. Reloading before that could read an
        // incomplete file.
        file.close();
        fSkin->Reload();
    }
    // Calls the panel's handler directly, so a change to the panel's own options can be checked as
    // soon as this returns.
    void Command(const QString& iText)
    {
        fPanel->DoProcessMessage(TMessageRec(0, MSG_EXECUTE, TVariantArray {iText}));
    }

    // Members are destroyed in reverse order of declaration. The bed stands first because the
    // control and the skin use its instance, and the directory stands before the skin manager that
    // keeps its file there.
    TControlBed fBed;
    QTemporaryDir fDir;
    std::unique_ptr<TSkinManager> fSkin;
    Ref<TPlaybackControl> fControl;
    std::vector<Ref<TControlTestItem>> fItems;
    std::unique_ptr<TTestPanel> fPanel;
};

// Follows one item from loaded through on air to paused. After each step the player is checked
// directly and the panel after pumping or a tick, since the panel learns of the change later.
TEST_F(PlayerPanelTest, StartOnThePanelPutsThePlayerOnAirAndTheTimeAndProgressMove)
{
    MakePanel();
    EXPECT_EQ(fPanel->ConfigSection(), u"Player0_0"_s);
    // The panel is filled through the queue. Once the title is there, the texts and buttons below
    // are read without further waiting.
    ASSERT_TRUE(Pump([&] { return fPanel->TitleText() == u"Song number 1"_s; }));
    EXPECT_EQ(fPanel->ArtistText(), u"The Harbour Band"_s);
    // The loaded first player is the one the next start takes.
    EXPECT_EQ(fPanel->DisplayState(), psNext);
    // The blank at the end belongs to the text, and the comparison is exact.
    EXPECT_EQ(fPanel->StateText(), u"NEXT "_s);
    EXPECT_EQ(fPanel->PanelColor(), fPanel->StateColor(psNext));
    EXPECT_TRUE(fPanel->EnabledButtons().Contains(btnStart));
    // Enabled means the button can be pressed, active that its function is on. Start is enabled
    // but not active while the player waits.
    EXPECT_FALSE(fPanel->ActiveButtons().Contains(btnStart));
    EXPECT_TRUE(fPanel->EnabledButtons().Contains(btnClose)) << "a loaded item can be closed";
    EXPECT_EQ(fPanel->TimeText(), u"-0:10"_s) << "remaining time of a loaded item";
    EXPECT_EQ(fPanel->WaveformDisplay()->Item(), fItems[0].get());

    // The user presses Start: the panel sends the command, the player reports back.
    QWidget* start = fPanel->Button(btnStart);
    ASSERT_NE(start, nullptr);
    // A press without a release is enough, because the button acts on the press. The player is
    // already playing when the call returns, while the panel still needs the queue to show it.
    QTest::mousePress(start, Qt::LeftButton);
    EXPECT_EQ(Player(0).GetState(), psPlaying);
    ASSERT_TRUE(Pump([&] { return fPanel->StateText() == u"ON AIR"_s; }));
    EXPECT_EQ(fPanel->DisplayState(), psPlaying);
    EXPECT_TRUE(fPanel->ActiveButtons().Contains(btnStart));
    EXPECT_FALSE(fPanel->EnabledButtons().Contains(btnClose)) << "a playing item cannot be closed";
    EXPECT_EQ(fPanel->PanelColor(), fPanel->StateColor(psPlaying));

    // After 3.2 of 10 seconds, 6.8 are left, shown as 0:07. The next step brings the total to 5.2,
    // which leaves 4.8, shown as 0:05.
    PlaySeconds(3.2);
    Tick();
    EXPECT_EQ(fPanel->TimeText(), u"-0:07"_s);
    // The position is checked only if the progress is playable, hence the ASSERT.
    ASSERT_TRUE(fPanel->Progress().Playable);
    EXPECT_NEAR(fPanel->Progress().Position, 3.2, 0.05);
    EXPECT_NEAR(fPanel->Progress().DisplayEnd, 10.0, 0.01);
    PlaySeconds(2.0);
    Tick();
    EXPECT_EQ(fPanel->TimeText(), u"-0:05"_s);
    EXPECT_NEAR(fPanel->Progress().Position, 5.2, 0.05);
    // The hidden labels a layout may show keep up with the status line.
    EXPECT_EQ(fPanel->findChild<QLabel*>(u"lblTime"_s)->text(), u"-0:05"_s);
    EXPECT_EQ(fPanel->findChild<QLabel*>(u"lblState"_s)->text(), u"ON AIR"_s);
    EXPECT_EQ(fPanel->findChild<QLabel*>(u"lblName"_s)->text(), Player(0).GetCaption());

    // Pause on the panel holds the running item.
    QTest::mousePress(fPanel->Button(btnPause), Qt::LeftButton);
    // The player's pause comes back to the panel as a message, so the display is pumped for after
    // the press.
    ASSERT_TRUE(Pump([&] { return fPanel->DisplayState() == psPaused; }));
    EXPECT_EQ(fPanel->StateText(), u"PAUSE"_s);
    EXPECT_TRUE(fPanel->ActiveButtons().Contains(btnPause));
}

// Closes the second player from its panel and checks that texts, colour, progress, waveform and
// buttons all go back to the empty state.
TEST_F(PlayerPanelTest, AClosedPlayerShowsNothingAndOffersNoButton)
{
    MakePanel(1);
    // Without this the player could load the third item after closing, and the panel would not
    // stay empty.
    Player(1).SetOptions(Player(1).GetOptions().Exclude(poAutoLoad).Exclude(poAutoLoadOnDemand));
    // Close becomes available with the item, so the test waits for the title before it looks at
    // the button.
    ASSERT_TRUE(Pump([&] { return fPanel->TitleText() == u"Song number 2"_s; }));
    ASSERT_TRUE(fPanel->EnabledButtons().Contains(btnClose));
    QTest::mousePress(fPanel->Button(btnClose), Qt::LeftButton);
    ASSERT_TRUE(Pump([&] { return fPanel->DisplayState() == psEmpty; }));
    EXPECT_TRUE(fPanel->EnabledButtons().IsEmpty());
    EXPECT_TRUE(fPanel->ActiveButtons().IsEmpty());
    EXPECT_EQ(fPanel->TitleText(), QString());
    EXPECT_EQ(fPanel->ArtistText(), QString());
    EXPECT_EQ(fPanel->StateText(), QString());
    EXPECT_EQ(fPanel->TimeText(), QString());
    EXPECT_EQ(fPanel->PanelColor(), fPanel->StateColor(psEmpty));
    EXPECT_FALSE(fPanel->Progress().Playable);
    EXPECT_EQ(fPanel->WaveformDisplay()->Item(), nullptr);
    // EnabledButtons is the panel's own record. This looks at the widgets themselves, which have
    // to agree with it.
    for (int b = 0; b < kPlayerButtonCount; ++b)
        EXPECT_FALSE(fPanel->Button(TPlayerButton(b))->isEnabled()) << b;
}

// Automation is switched on the control and not on the player. The panel has to hear of it through
// the queue and give the buttons back afterwards without disturbing the playing item.
TEST_F(PlayerPanelTest, AutomationLocksEveryButtonAndEndingItUnlocksThem)
{
    MakePanel();
    fPanel->ExecuteButton(btnStart);
    ASSERT_TRUE(Pump([&] { return fPanel->DisplayState() == psPlaying; }));
    EXPECT_TRUE(fPanel->EnabledButtons().Contains(btnPause));
    EXPECT_TRUE(fPanel->EnabledButtons().Contains(btnFadeOut));
    fControl->SetAutomation(true);
    ASSERT_TRUE(Pump([&] { return fPanel->EnabledButtons().IsEmpty(); }));
    EXPECT_FALSE(fPanel->Button(btnPause)->isEnabled());
    // A locked button does nothing when pressed.
    QTest::mousePress(fPanel->Button(btnPause), Qt::LeftButton);
    // No waiting is needed to see that nothing happened: a press that works changes the player
    // before mousePress returns, as the Start test shows.
    EXPECT_EQ(Player(0).GetState(), psPlaying);
    fControl->SetAutomation(false);
    ASSERT_TRUE(Pump([&] { return fPanel->EnabledButtons().Contains(btnPause); }));
    EXPECT_EQ(fPanel->DisplayState(), psPlaying);
}

// Sends command texts to the panel's handler and reads the options straight away, as these belong
// to the panel and need no answer from the player.
TEST_F(PlayerPanelTest, RemoteCommandsSwitchThePanelsOwnOptions)
{
    MakePanel();
    const QString id = Player(0).GetCommandID();
    ASSERT_EQ(id, u"PLAYER 1-1"_s);
    struct TCase {
        QString Text;
        bool SwapArtistTitle;
    };
    // The option key is read in any case; the fixed words and another player's ID are not ours.
    const TCase cases[] = {
        {id + u" guioption swapartisttitle ON"_s, false},
        {u"PLAYER 1-2 GUIOPTION SwapArtistTitle ON"_s, false},
        {id + u" GUIOPTION swapartisttitle ON"_s, true},
        {id + u" GUIOPTION NoSuchOption OFF"_s, true},
        {id + u" GUIOPTION SwapArtistTitle ON/OFF"_s, false},
        {id + u" GUIOPTION SwapArtistTitle ON/OFF"_s, true},
        {id + u" GUIOPTION SwapArtistTitle OFF"_s, false},
    };
    // The rows build on each other. The first two are ignored, the third switches the option on,
    // an unknown option leaves it on, the two ON/OFF rows switch it off and on again, and the last
    // one switches it off.
    for (const TCase& c : cases) {
        Command(c.Text);
        EXPECT_EQ(fPanel->Options().Contains(poSwapArtistTitle), c.SwapArtistTitle) << c.Text.toStdString();
    }

    int relayouts = 0;
    fPanel->OnAppearanceChanged = [&] { ++relayouts; };
    // Taken before the bar is enabled, so that the growth can be measured against it.
    const int before = fPanel->CalculateHeight();
    EXPECT_FALSE(fPanel->ProgressBarOptions().Contains(pboEnabled));
    Command(id + u" PROGRESSBAR Enabled ON"_s);
    EXPECT_TRUE(fPanel->ProgressBarOptions().Contains(pboEnabled));
    EXPECT_GT(fPanel->CalculateHeight(), before) << "a shown progress bar needs room";
    // The count covers the one command sent since the callback was set. A second call for the same
    // change would fail here.
    EXPECT_EQ(relayouts, 1);
    Command(id + u" PROGRESSBAR Ramp OFF"_s);
    EXPECT_FALSE(fPanel->ProgressBarOptions().Contains(pboRamp));
    // Switching Ramp off must leave the neighbouring options alone; Split stands for them.
    EXPECT_TRUE(fPanel->ProgressBarOptions().Contains(pboSplit));
}

// Checks in which order settings win: a state's own value before the general one, and the player's
// own section before [Player]. What neither of them sets falls back to the built-in default.
TEST_F(PlayerPanelTest, TheConfigurationAndTheSkinShapeThePanel)
{
    IConfiguration* config = fBed.Bed.instance()->GetConfig();
    // These keys are written before MakePanel because the panel takes them over when it is
    // created.
    config->WriteOnOff(u"gui"_s, u"Player0_0"_s, u"ShowLoopButton"_s, false);
    config->WriteString(u"gui"_s, u"Player0_0"_s, u"DisplayMode"_s, u"Both"_s);
    // A key in another case is no key: the default stands.
    config->WriteString(u"gui"_s, u"Player0_0"_s, u"ClickCommand"_s, u"start"_s);
    // [Player] holds for all players and [Player0_0] for this one. The colour in [Player0_1]
    // belongs to the other player and must not show up in any check below.
    WriteSkin("[Player]\nColor=#000080\nTitleFontSize=20\nButtonSize=30\n"
              "[Player0_0]\nPlayingColor=#FF0000\nPlayingTitleFontSize=24\n"
              "[Player0_1]\nColor=#008000\n");
    MakePanel();
    // A button switched off in the configuration is not created at all, so the pointer is null and
    // not merely a hidden widget.
    EXPECT_EQ(fPanel->Button(btnLoop), nullptr);
    ASSERT_NE(fPanel->Button(btnPFL), nullptr);
    EXPECT_EQ(fPanel->Button(btnPFL)->width(), 30) << "the buttons are square in the row's height";
    EXPECT_EQ(fPanel->Button(btnPFL)->height(), 30);
    EXPECT_EQ(fPanel->DisplayMode(), dmBoth);
    EXPECT_EQ(fPanel->ClickCommand(), pcNone);
    EXPECT_EQ(fPanel->StateColor(psLoaded), RGBToColor(0, 0, 0x80));
    // Neither section sets a colour for the next state, so it takes the general Color, just like
    // the loaded state.
    EXPECT_EQ(fPanel->StateColor(psNext), RGBToColor(0, 0, 0x80));
    EXPECT_EQ(fPanel->StateColor(psPlaying), RGBToColor(0xFF, 0, 0)) << "the player's own section overrides";
    EXPECT_EQ(fPanel->StateFont(pfcTitle, psLoaded).pointSize(), 20);
    // The playing size 24 comes from the player's section, while the loaded title keeps 20 from
    // [Player].
    EXPECT_EQ(fPanel->StateFont(pfcTitle, psPlaying).pointSize(), 24);
    EXPECT_EQ(fPanel->StateFont(pfcArtist, psPlaying).pointSize(), 12) << "the artist keeps its default";
    EXPECT_EQ(fPanel->StateFont(pfcState, psPlaying).family(), u"Arial Narrow"_s);
    EXPECT_EQ(fPanel->StateFont(pfcState, psPlaying).pointSize(), 20);
    // Both: elapsed and remaining without signs.
    ASSERT_TRUE(Pump([&] { return fPanel->TimeText() == u"0:00 / 0:10"_s; })) << fPanel->TimeText().toStdString();

    // A skin change comes as a message and repaints in the new colours.
    WriteSkin("[Player]\nColor=#FFFF00\n");
    // The second file has no [Player0_0] section and no sizes. The title therefore drops from 20
    // to 12 and the buttons grow from 30 to 38, which shows that nothing of the old skin is kept.
    ASSERT_TRUE(Pump([&] { return fPanel->StateColor(psLoaded) == RGBToColor(0xFF, 0xFF, 0); }));
    EXPECT_EQ(fPanel->StateFont(pfcTitle, psLoaded).pointSize(), 12);
    EXPECT_EQ(fPanel->Button(btnPFL)->width(), 38) << "the default row height is back";
}

// Uses the second player, whose section is Player0_1. With no buttons left, the status line is the
// place to click, and the Shift key decides between changing the display mode and running the
// command.
TEST_F(PlayerPanelTest, WithoutButtonsTheRowGoesAndAClickOnThePanelRunsTheClickCommand)
{
    IConfiguration* config = fBed.Bed.instance()->GetConfig();
    // The key is put together from the name, for example ShowStartButton. A button missing from
    // this list would keep its row and spoil the height comparison at the end.
    for (const QString& button : {u"Start"_s, u"Stop"_s, u"Pause"_s, u"Close"_s, u"PFL"_s, u"Loop"_s, u"FadeOut"_s, u"Reset"_s})
        config->WriteOnOff(u"gui"_s, u"Player0_1"_s, u"Show"_s + button + u"Button"_s, false);
    config->WriteString(u"gui"_s, u"Player0_1"_s, u"ClickCommand"_s, u"Start"_s);
    MakePanel(1);
    // Kept for the last check, as this panel is gone by then.
    const int withoutButtons = fPanel->CalculateHeight();
    EXPECT_EQ(fPanel->Button(btnStart), nullptr);
    EXPECT_EQ(fPanel->ClickCommand(), pcStart);
    ASSERT_TRUE(Pump([&] { return fPanel->TimeText() == u"-0:10"_s; }));
    QCoreApplication::processEvents();
    // The box of the time is known once the line has been drawn, so the drawing is forced before
    // TimeRect is read.
    fPanel->StatusLine()->repaint();
    const QRect time = fPanel->TimeRect();
    ASSERT_GE(time.left(), 0) << "the time is drawn and its box known";

    // Shift on the time changes the display mode and leaves the player alone.
    QTest::mouseClick(fPanel->StatusLine(), Qt::LeftButton, Qt::ShiftModifier, time.center());
    // The panel starts with the remaining time. The first Shift click leads to elapsed and the
    // second one to both.
    EXPECT_EQ(fPanel->DisplayMode(), dmElapsed);
    EXPECT_EQ(Player(1).GetState(), psLoaded);
    QTest::mouseClick(fPanel->StatusLine(), Qt::LeftButton, Qt::ShiftModifier, time.center());
    EXPECT_EQ(fPanel->DisplayMode(), dmBoth);
    // A plain click runs the command.
    QTest::mouseClick(fPanel->StatusLine(), Qt::LeftButton, {}, time.center());
    // The click has started the player by the time mouseClick returns, so its state is read
    // without pumping.
    EXPECT_EQ(Player(1).GetState(), psPlaying);
    EXPECT_EQ(fPanel->DisplayMode(), dmBoth);

    // Removes the old panel before the next is made. Assigning over it in MakePanel would build
    // the new panel while the old one still existed.
    fPanel.reset();
    MakePanel(0);
    EXPECT_GT(fPanel->CalculateHeight(), withoutButtons) << "a panel with buttons needs their row";
}

// Goes both ways: moving the slider sets the volume, and a volume set on the player moves the
// slider. The second way must not feed the slider's rounded value back.
TEST_F(PlayerPanelTest, TheVolumeSliderFollowsTheFaderLawBothWays)
{
    MakePanel();
    QSlider* slider = fPanel->VolumeSlider();
    EXPECT_EQ(slider->value(), 0) << "the top is 0 dB";
    // The scale runs downwards: value 0 is 0 dB, and the maximum is the quiet end, which matches
    // position 0 of the fader curve. setValue emits valueChanged just as moving the slider does.
    slider->setValue(slider->maximum());
    EXPECT_FLOAT_EQ(Player(0).GetVolume(), FaderCurvePositionToDB(0, 0));
    EXPECT_EQ(slider->toolTip(), QString::number(double(FaderCurvePositionToDB(0, 0)), 'f', 1) + u" dB"_s);

    // A volume set elsewhere moves the slider but is not written back in the slider's steps.
    Player(0).SetVolume(-23.3f);
    // The slider has whole steps, and -23.3 dB lands on step 57. Writing that step back would turn
    // the volume into the step's own value, so the volume is compared once more below.
    ASSERT_TRUE(Pump([&] { return slider->value() == 57; })) << slider->value();
    EXPECT_FLOAT_EQ(Player(0).GetVolume(), -23.3f);
    // The tooltip gives the player's real volume, not the one belonging to step 57.
    EXPECT_EQ(slider->toolTip(), u"-23.3 dB"_s);
}

// Puts two ramp points into the first item and follows the text from the plain time to the
// countdown and back again.
TEST_F(PlayerPanelTest, APlayingItemWithARampAheadShowsTheCountdownInsteadOfTheTime)
{
    IConfiguration* config = fBed.Bed.instance()->GetConfig();
    config->WriteString(u"gui"_s, u"General"_s, u"RampSeparator"_s, u" | "_s);
    // Only the shared section counts for the separator.
    config->WriteString(u"gui"_s, u"Player0_0"_s, u"RampSeparator"_s, u" # "_s);
    // The ramps end at 4 and 6 seconds. After 1 second of play 3 and 5 seconds remain, which gives
    // "R 3 | 5" with the separator from the General section.
    fItems[0]->SetCuePosition(ptRamp1, 4.0);
    fItems[0]->SetCuePosition(ptRamp2, 6.0);
    MakePanel();
    ASSERT_TRUE(Pump([&] { return fPanel->DisplayState() == psNext; }));
    EXPECT_EQ(fPanel->TimeText(), u"-0:10"_s) << "a loaded player shows its time, not the ramp";
    fPanel->ExecuteButton(btnStart);
    ASSERT_TRUE(Pump([&] { return fPanel->DisplayState() == psPlaying; }));
    PlaySeconds(1.0);
    Tick();
    EXPECT_EQ(fPanel->TimeText(), u"R 3 | 5"_s);
    Command(Player(0).GetCommandID() + u" GUIOPTION NearestRamp ON"_s);
    // The time text is worked out on a tick, so the new option shows after the next one.
    Tick();
    EXPECT_EQ(fPanel->TimeText(), u"R 3"_s);
    // Past the last ramp the time comes back.
    PlaySeconds(5.5);
    // 1.0 and 5.5 make 6.5 seconds, which is past the ramp at 6. Of the 10 seconds 3.5 are left,
    // shown as 0:04.
    Tick();
    EXPECT_EQ(fPanel->TimeText(), u"-0:04"_s);
    Command(Player(0).GetCommandID() + u" GUIOPTION ShowRamp OFF"_s);
    EXPECT_FALSE(fPanel->Options().Contains(poShowRamp));
}

// The flashing depends on the play position and not on a clock, so the colour at a given position
// can be foretold.
TEST_F(PlayerPanelTest, InsideTheEndWarningThePanelFlashesWithThePlayPosition)
{
    WriteSkin("[Player]\nPlayingColor=#FF0000\nFlashEOFColor=#FFFF00\n");
    // The item lasts 10 seconds, so a warning of 3 seconds begins at 7.0.
    Player(0).SetEOFWarning(3.0);
    MakePanel();
    fPanel->ExecuteButton(btnStart);
    ASSERT_TRUE(Pump([&] { return fPanel->DisplayState() == psPlaying; }));
    const TColor red = RGBToColor(0xFF, 0, 0);
    const TColor yellow = RGBToColor(0xFF, 0xFF, 0);
    // Before the warning the colour stands; after it, it alternates every half second of play.
    struct TStep {
        double PlayTo;
        TColor Colour;
    };
    // Counted from 7.0, the even half seconds are yellow and the odd ones red: 7.1 lies in the
    // first, 7.6 in the second, 8.1 in the third and 8.6 in the fourth. The points lie 0.1 behind
    // a change, so rounding to blocks does not move them across it.
    const TStep steps[] = {{6.1, red}, {6.6, red}, {7.1, yellow}, {7.6, red}, {8.1, yellow}, {8.6, red}};
    double played = 0;
    for (const TStep& step : steps) {
        // PlayTo is a position from the start of the item, so just the difference from the last
        // step is played.
        PlaySeconds(step.PlayTo - played);
        played = step.PlayTo;
        Tick();
        EXPECT_EQ(fPanel->PanelColor(), step.Colour) << "at " << step.PlayTo;
    }
    fPanel->SetOptions(fPanel->Options().Exclude(poFlashEOFWarning));
    // This leads to 9.1, the fifth half second of the warning, where a flashing panel would be
    // yellow. Red therefore shows that the option took effect.
    PlaySeconds(0.5);
    Tick();
    EXPECT_EQ(fPanel->PanelColor(), red) << "without the option the panel does not flash";
}

// A PFL normally blocks the buttons that would act on the transport, but not the PFL button
// itself. The player's option poIndependentPFL lifts the block while the PFL goes on.
TEST_F(PlayerPanelTest, PreListeningLocksTheTransportUnlessPFLIsIndependent)
{
    MakePanel();
    ASSERT_TRUE(Pump([&] { return fPanel->DisplayState() == psNext; }));
    fPanel->ExecuteButton(btnPFL);
    ASSERT_TRUE(Pump([&] { return fPanel->DisplayState() == psPFL; }));
    EXPECT_EQ(fPanel->StateText(), u"PFL NEXT "_s);
    EXPECT_EQ(fPanel->PanelColor(), fPanel->StateColor(psPFL));
    EXPECT_TRUE(fPanel->ActiveButtons().Contains(btnPFL));
    for (TPlayerButton button : {btnStart, btnStop, btnPause, btnFadeOut, btnReset})
        EXPECT_FALSE(fPanel->EnabledButtons().Contains(button)) << int(button);
    EXPECT_FALSE(fPanel->ActiveButtons().Contains(btnStop));
    EXPECT_TRUE(fPanel->EnabledButtons().Contains(btnPFL)) << "PFL can be switched off again";

    Player(0).SetOptions(Player(0).GetOptions().Include(poIndependentPFL));
    // The option is set on the player, so the panel's buttons follow through the queue.
    ASSERT_TRUE(Pump([&] { return fPanel->EnabledButtons().Contains(btnStart); }));
    EXPECT_TRUE(fPanel->EnabledButtons().Contains(btnReset));

    // The same button ends the PFL, and the panel goes back to the state it showed before.
    fPanel->ExecuteButton(btnPFL);
    ASSERT_TRUE(Pump([&] { return fPanel->DisplayState() == psNext; }));
    EXPECT_FALSE(fPanel->ActiveButtons().Contains(btnPFL));
}

// The GUI thread must not stand still while another thread works on the player. The panel may show
// old values for a moment, but it has to remember that a refresh is due.
TEST_F(PlayerPanelTest, RefreshesAndTicksNeverWaitForThePlayersLock)
{
    MakePanel();
    ASSERT_TRUE(Pump([&] { return fPanel->DisplayState() == psNext; }));
    {
        // Another thread holds the control's lock, which its players share, and starts the
        // player meanwhile; were the panel to wait for it, the holder would give up after 20
        // seconds and say so.
        THeldLock held(*fControl, [&] { Player(0).Start(); });
        // None of these calls may block. A tick that cannot read the player returns false, and the
        // display keeps what it last read.
        fPanel->UpdateDisplay();
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(fPanel->TimerUpdate());
        fPanel->StatusLine()->repaint();
        EXPECT_EQ(fPanel->DisplayState(), psNext) << "the busy player is not read";
        // False means the holder did not give up, so the calls above came back while it still held
        // the lock.
        EXPECT_FALSE(held.Release());
    }
    ASSERT_EQ(Player(0).GetState(), psPlaying);
    // The refresh that found the player busy comes with the next tick.
    Tick();
    // The queue has not been pumped since the lock was released, so the new state comes from the
    // tick and not from a message.
    EXPECT_EQ(fPanel->DisplayState(), psPlaying);
    EXPECT_EQ(fPanel->StateText(), u"ON AIR"_s);
}

// The submenu of the title in iMenu, or null.
QMenu* SubMenu(QMenu* iMenu, const QString& iTitle)
{
    // Asks for the menu first, so a plain entry with the same text is passed over.
    for (QAction* action : iMenu->actions())
        if (action->menu() && action->text() == iTitle)
            return action->menu();
    return nullptr;
}
// Compares the exact text among the menu's own entries and does not go into submenus. Null is a
// valid answer, which a test below uses to show that an entry is absent.
QAction* Entry(QMenu* iMenu, const QString& iText)
{
    for (QAction* action : iMenu->actions())
        if (action->text() == iText)
            return action;
    return nullptr;
}

// Triggers one entry each for a panel option, a player option and the progress bar. The panel's
// own options are read at once, while the player's option has to come back through the queue.
TEST_F(PlayerPanelTest, TheContextMenuSwitchesPanelAndPlayerOptions)
{
    MakePanel();
    std::unique_ptr<QMenu> menu(fPanel->CreatePopupMenu());
    struct TCount {
        QString Title;
        int Entries;
    };
    // These are exact numbers of actions, and Qt counts separators among them. Adding or removing
    // an entry in one of these menus means changing its number here.
    const TCount counts[] = {{u"Options"_s, 20}, {u"GUI Options"_s, 12}, {u"Progress Bar"_s, 4},
                             {u"Waveform"_s, 14}, {u"Peakmeter"_s, 2}, {u"Item Types"_s, 32}};
    for (const TCount& count : counts) {
        QMenu* sub = SubMenu(menu.get(), count.Title);
        ASSERT_NE(sub, nullptr) << count.Title.toStdString();
        EXPECT_EQ(sub->actions().size(), count.Entries) << count.Title.toStdString();
        EXPECT_TRUE(sub->menuAction()->isVisible()) << count.Title.toStdString();
    }
    ASSERT_NE(Entry(menu.get(), u"PFL"_s), nullptr);
    EXPECT_TRUE(Entry(menu.get(), u"PFL"_s)->isEnabled()) << "the player holds an item";
    // This menu does not offer dragging, so the entry must be missing and not just disabled.
    EXPECT_EQ(Entry(SubMenu(menu.get(), u"GUI Options"_s), u"Allow dragging"_s), nullptr);

    QAction* swap = Entry(SubMenu(menu.get(), u"GUI Options"_s), u"Swap artist and title"_s);
    ASSERT_NE(swap, nullptr);
    EXPECT_FALSE(swap->isChecked());
    swap->trigger();
    EXPECT_TRUE(fPanel->Options().Contains(poSwapArtistTitle));

    QAction* loop = Entry(SubMenu(menu.get(), u"Options"_s), u"Loop audio"_s);
    ASSERT_NE(loop, nullptr);
    loop->trigger();
    EXPECT_TRUE(Player(0).GetOptions().Contains(poLoopAudio));
    // The player has the option already; the button waits for the player's message.
    ASSERT_TRUE(Pump([&] { return fPanel->ActiveButtons().Contains(btnLoop); })) << "the Loop button lights up";

    QAction* bar = Entry(SubMenu(menu.get(), u"Progress Bar"_s), u"Enable progress bar"_s);
    ASSERT_NE(bar, nullptr);
    bar->trigger();
    EXPECT_TRUE(fPanel->ProgressBarOptions().Contains(pboEnabled));

    // A menu opened now shows the checks as they stand.
    std::unique_ptr<QMenu> again(fPanel->CreatePopupMenu());
    EXPECT_TRUE(Entry(SubMenu(again.get(), u"GUI Options"_s), u"Swap artist and title"_s)->isChecked());
    EXPECT_TRUE(Entry(SubMenu(again.get(), u"Options"_s), u"Loop audio"_s)->isChecked());
}

// Builds a fixed state, with set play time, level and meter clock, so that the picture can be
// compared with a stored reference.
TEST_F(PlayerPanelTest, ScreenshotOfAPanelOnAir)
{
    MakePanel();
    fPanel->SetWaveformOptions({});
    Command(Player(0).GetCommandID() + u" PROGRESSBAR Enabled ON"_s);
    // The progress bar just switched on needs more height than MakePanel gave the panel.
    fPanel->resize(420, fPanel->CalculateHeight());
    fPanel->ExecuteButton(btnStart);
    ASSERT_TRUE(Pump([&] { return fPanel->DisplayState() == psPlaying; }));
    PlaySeconds(4.0);
    Tick();
    QCoreApplication::processEvents();
    EXPECT_EQ(fPanel->TimeText(), u"-0:06"_s);
    // The meter reads the player's level on a clock of the test's own.
    std::int64_t now = 1000;
    // The clock reads a local variable by reference, so the meter's time stands still until the
    // test moves it.
    fPanel->Peakmeter()->SetClock([&] { return now; });
    fPanel->Peakmeter()->Tick();
    // While another thread holds the player's lock the meter gets the levels the player read
    // last, none before its first read: tick until it has read them once.
    ASSERT_TRUE(Pump([&] {
        // The time moves on by 50 with each try, so each tick finds a later clock than the one
        // before.
        now += 50;
        fPanel->Peakmeter()->Tick();
        return !fPanel->Peakmeter()->State().ChannelInfo.empty();
    }));
    // The item's amplitude of 0.25 is 20 * log10(0.25), about -12.04 dB.
    EXPECT_NEAR(fPanel->Peakmeter()->State().ChannelInfo[0].DrawLevel, -12.0f, 0.5f);
    const QImage shot = fPanel->grab().toImage();
    // Saved before the comparison, so the picture can be looked at when the comparison fails.
    shot.save(u"test_gui_players.png"_s);
    ExpectMatchesReference(shot, u"player_panel_on_air"_s);
}

}  // namespace
