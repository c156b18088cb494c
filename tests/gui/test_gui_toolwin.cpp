// Screen objects: the shared settings of the tool-window base and their stored form, commands
// routed by RemoteID, the one-line text window, clocks at set station times and the player
// countdown over a real playback control on the offline engine at simulated instants, with
// screenshots of a clock and a countdown.
#include "../playout/playout_control_bed.h"

#include "classes/config/config_values.h"
#include "classes/system/station_clock.h"
#include "classes/texts/value_text.h"
#include "gui/config/colour_dialog.h"
#include "gui/playstate/control_grid_state.h"
#include "gui/toolwin/time_tool_window.h"
#include "gui/toolwin/tool_window_config.h"
#include "gui/toolwin/tool_window_list.h"
#include "gui/toolwin/adjust_time.h"
#include "classes/texts/time_text.h"
#include "app/remote/remote_controller.h"
#include "held_lock.h"
#include "playlist/playlist/playlist.h"
#include "playout/events/event_list.h"
#include "playout/events/event_list_item.h"

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLayout>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

// Frames pulled per step by Play(); simulated playing time therefore moves in whole blocks.
constexpr int kBlock = 480;

// Builds a stored section from "Key=Value" lines, in the order given. The split is at the first
// equals sign, so a value may itself contain one. Each line needs a sign: without one indexOf()
// gives -1, and the whole line would become both key and value.
Ref<IConfigValues> Section(const QStringList& iLines)
{
    Ref<IConfigValues> values(new TConfigStringList());
    for (const QString& line : iLines) {
        const qsizetype eq = line.indexOf(u'=');
        values->WriteString(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

// A kind that takes commands, and its descendant that declares nothing of its own.
class TCommandWindow : public TBaseTextToolWindowForm {
public:
    explicit TCommandWindow(IInstanceData* iInstance = nullptr) : TBaseTextToolWindowForm(iInstance, nullptr) { }
    QString ClassID() const override { return u"StaticText"_s; }
    QString Description() const override { return u"Static Text"_s; }
    // The command capability alone, without auto-hide. It is what makes the window store and read
    // its RemoteID.
    TToolWindowCapabilities Capabilities() const override { return twcExecuteCommand; }
    QStringList Commands;
    QString Failure;

protected:
    // Records what is left after the RemoteID has been cut off, in order of arrival, so that a
    // test can compare the whole list.
    void DoExecuteCommand(const QString& iCommand) override { Commands << iCommand; }
    QString DoGetText() override
    {
        // A non-empty Failure makes the text source throw, which drives UpdateText() down its
        // error path: the message then becomes the window's text.
        if (!Failure.isEmpty())
            throw EConvertError(Failure);
        return u"ON AIR"_s;
    }
};
// Only the class ID differs, so a RemoteID that is stored and obeyed here must come from the
// inherited Capabilities() and not from a lookup by class ID.
class TDerivedCommandWindow : public TCommandWindow {
public:
    QString ClassID() const override { return u"DynamicText"_s; }
};

TDateTime At(int iHour, int iMinute, double iSecond)
{
    // 13 December 2026.
    return 46369.0 + (iHour * 3600.0 + iMinute * 60.0 + iSecond) / 86400.0;
}

// Saves the window's picture beside the test executable. Events are processed after show() so that
// pending layout and paint work is done before the grab. Just a failed save fails the test; the
// picture is not compared with anything, and the window stays shown afterwards.
void Screenshot(QWidget& iWindow, const QString& iName)
{
    iWindow.show();
    QCoreApplication::processEvents();
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(iName + u".png"_s);
    EXPECT_TRUE(iWindow.grab().save(path)) << path.toStdString();
}

}  // namespace

// Runs one clock through reading, writing and copying of its section. The steps build on each
// other: the border width of 4 and the custom caption set in the middle are still expected at the
// end.
TEST(ToolWindowBase, StoresTheSharedSettingsAndReadsThemBackAsTheSectionSays)
{
    TTimeToolWindowForm clock(nullptr, nullptr);
    // The periodic update is stopped so that the results do not depend on how long the test runs.
    clock.StopTimer();
    EXPECT_EQ(clock.GetCaption(), u"Date or time (tt)"_s);

    // "Align" of older sections wins over "Position"; anything else leaves "Position".
    struct {
        QStringList Lines;
        TToolWindowPlacement Expected;
    } cases[] = {
        {{u"Position=ToolsWindowLeft"_s, u"Align=Bottom"_s}, twcBrowserBottom},
        {{u"Position=ToolsWindowLeft"_s, u"Align=Top"_s}, twcBrowserTop},
        {{u"Position=ToolsWindowLeft"_s, u"Align=Client"_s}, twcToolsWindowLeft},
        {{u"Position=SeparateWindowTop"_s}, twcSeparateWindowTop},
        {{u"Position=toolswindowleft"_s}, twcBrowserTop},
        {{u"Position=Nowhere"_s}, twcBrowserTop},
        {{}, twcBrowserTop},
    };
    for (const auto& c : cases) {
        // Starts each case from a placement that no case expects. Otherwise a value left by the
        // case before could pass for one read from the section, above all where an unknown,
        // wrongly cased or missing position must give twcBrowserTop.
        clock.SetPlacement(twcToolsWindowFill);
        // The temporary section lives until the end of the statement, so the raw pointer is valid
        // for the whole call.
        clock.SetConfig(Section(c.Lines).get());
        EXPECT_EQ(clock.Placement(), c.Expected) << c.Lines.join(u' ').toStdString();
    }

    // A kind without auto-hide or remote commands neither writes nor reads those keys.
    clock.SetConfig(Section({u"AutoHide=on"_s, u"RemoteID=CLOCK"_s, u"BorderWidth=4"_s, u"BorderColor=#FF0000"_s,
                             u"CustomCaption=Studio clock"_s})
                        .get());
    EXPECT_FALSE(clock.AutoHide());
    EXPECT_TRUE(clock.RemoteID().isEmpty());
    EXPECT_EQ(clock.BorderWidth(), 4);
    // The window has not been shown, so the layout is made to apply the new border at once; the
    // geometry read next would otherwise still be the old one.
    clock.layout()->activate();
    EXPECT_EQ(clock.MainPanel()->geometry().left(), 4) << "the border frames the content panel";
    // TColor keeps red in the lowest byte, while the stored text has it first: #FF0000 becomes
    // 0x0000FF.
    EXPECT_EQ(clock.BorderColor(), TColor(0x0000FF));
    EXPECT_EQ(clock.GetCaption(), u"Studio clock"_s);
    const Ref<IConfigValues> stored = clock.GetConfig();
    // The default "absent" tells a key that was not written from one that was written with an
    // empty value.
    EXPECT_EQ(stored->ReadString(u"AutoHide"_s, u"absent"_s), u"absent"_s);
    EXPECT_EQ(stored->ReadString(u"RemoteID"_s, u"absent"_s), u"absent"_s);
    // Collects the key names in the order they were stored. The checks below fix that order as
    // well as the set: first the base window's four keys, then six for the look of the text, then
    // the three of the time window, with nothing after them.
    const QStringList keys = [&] {
        QStringList names;
        const Ref<IStrings> lines = stored->AsStrings();
        for (int i = 0; i < lines->GetCount(); ++i)
            names << lines->GetName(i);
        return names;
    }();
    EXPECT_EQ(keys.mid(0, 4), (QStringList {u"Position"_s, u"BorderWidth"_s, u"BorderColor"_s, u"CustomCaption"_s}));
    EXPECT_EQ(keys.mid(4, 6), (QStringList {u"FontColor"_s, u"BackgroundColor"_s, u"FontName"_s, u"FontSize"_s,
                                            u"FontStyle"_s, u"Alignment"_s}));
    EXPECT_EQ(keys.mid(10), (QStringList {u"TimeFormat"_s, u"TextFormat"_s, u"Offset"_s}));

    // What one window writes, another reads back the same.
    clock.SetPlacement(twcSeparateWindow);
    clock.SetTimeFormat(u"hh:nn"_s);
    clock.SetOffset(30);
    // A fresh window, so that each value found in it must have come through the stored section.
    TTimeToolWindowForm copy(nullptr, nullptr);
    copy.StopTimer();
    copy.SetConfig(clock.GetConfig().get());
    EXPECT_EQ(copy.Placement(), twcSeparateWindow);
    EXPECT_EQ(copy.TimeFormat(), u"hh:nn"_s);
    EXPECT_EQ(copy.Offset(), 30);
    EXPECT_EQ(copy.GetCaption(), u"Studio clock"_s);

    // A negative width is refused by the setter and, from a stored section, ignored.
    EXPECT_THROW(clock.SetBorderWidth(-1), ERangeError);
    // Reading a section is more lenient than the setter: the bad width raises no error and the 4
    // set earlier stays.
    clock.SetConfig(Section({u"BorderWidth=-3"_s}).get());
    EXPECT_EQ(clock.BorderWidth(), 4);
}

TEST(ToolWindowBase, CommandsReachTheWindowOnlyBehindItsUpperCaseRemoteIDAndABlank)
{
    // The ID must be followed directly by a blank, which rules out "CLOCKS ON" and a bare "CLOCK".
    // The received text is compared in upper case but the RemoteID is taken as it stands, so
    // "News" cannot match even its own spelling. Extra blanks before the command and white space
    // after it are dropped, while the command keeps its case: "news TEXT Traffic" yields "TEXT
    // Traffic". An empty ID matches nothing, not even a text that begins with a blank.
    struct {
        QString RemoteID;
        QString Text;
        bool Matches;
        QString Command;
    } cases[] = {
        {u"CLOCK"_s, u"CLOCK"_s, false, {}},
        {u"CLOCK"_s, u"CLOCKS ON"_s, false, {}},
        {u"CLOCK"_s, u"clock  ON"_s, true, u"ON"_s},
        {u"CLOCK"_s, u"CLOCK ON\t\r\n"_s, true, u"ON"_s},
        {u"NEWS"_s, u"news TEXT Traffic"_s, true, u"TEXT Traffic"_s},
        {u"News"_s, u"News TEXT Traffic"_s, false, {}},
        {u""_s, u" ON"_s, false, {}},
    };
    for (const auto& c : cases) {
        // The result is compared for matching cases only; what a failed match leaves in the
        // variable is not laid down here.
        QString command = u"untouched"_s;
        EXPECT_EQ(MatchRemoteCommand(c.RemoteID, c.Text, command), c.Matches) << c.Text.toStdString();
        if (c.Matches)
            EXPECT_EQ(command, c.Command) << c.Text.toStdString();
    }

    // A descendant has the capability of its ancestor and stores the RemoteID.
    TDerivedCommandWindow window;
    window.SetConfig(Section({u"RemoteID=NEWS"_s}).get());
    EXPECT_EQ(window.RemoteID(), u"NEWS"_s);
    EXPECT_EQ(window.GetConfig()->ReadString(u"RemoteID"_s, {}), u"NEWS"_s);
    // Three texts go in and one comes out. "NEWSFLASH ON" begins with the ID but has no blank
    // after it, and the playlist command is meant for another receiver.
    window.ProcessRemoteText(u"news TEXT Traffic"_s);
    window.ProcessRemoteText(u"NEWSFLASH ON"_s);
    window.ProcessRemoteText(u"PLAYLIST 1 PLAY"_s);
    EXPECT_EQ(window.Commands, QStringList {u"TEXT Traffic"_s});

    // A clock takes no commands, whatever its RemoteID field says.
    TTimeToolWindowForm clock(nullptr, nullptr);
    clock.StopTimer();
    // The field can be set on a window without the capability; it is HasCapability() that says
    // whether commands are taken.
    clock.SetRemoteID(u"CLOCK"_s);
    EXPECT_FALSE(clock.HasCapability(twcExecuteCommand));
}

TEST(TextToolWindow, ShowsTheTextOrTheErrorAndKeepsItsLookUnderThePrefix)
{
    // The window is never shown in this test, so UpdateText() and the preferred height must work
    // on a hidden one.
    TCommandWindow window;
    window.UpdateText();
    EXPECT_EQ(window.Text(), u"ON AIR"_s);
    window.Failure = u"Division by zero"_s;
    window.UpdateText();
    EXPECT_EQ(window.Text(), u"Division by zero"_s);

    window.SetConfig(Section({u"Alignment=Right"_s}).get());
    // The mask removes the vertical alignment bits, which are not part of the stored setting.
    EXPECT_EQ(window.TextAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // The lower-case word is not recognised and leaves the Right of the call before. Had the
    // section reset the alignment to a default, this check would fail.
    window.SetConfig(Section({u"Alignment=center"_s}).get());
    EXPECT_EQ(window.TextAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight) << "exact case only";

    // Size 24 points is 32 pixels; the border adds to both ends.
    EXPECT_EQ(window.GetPreferredHeight(), 32);
    // The border counts at top and bottom: 32 + 2 * 3 = 38.
    window.SetBorderWidth(3);
    EXPECT_EQ(window.GetPreferredHeight(), 38);

    window.SetConfig(Section({u"FontColor=#00FF00"_s, u"FontSize=18"_s,
                              u"FontStyle=B"_s})
                         .get());
    EXPECT_EQ(window.TextFont().Size, 18);
    EXPECT_EQ(window.FontColor().ToString(), u"#00FF00"_s);
    const Ref<IConfigValues> stored = window.GetConfig();
    EXPECT_EQ(stored->ReadString(u"FontStyle"_s, {}), u"B"_s);
    EXPECT_EQ(stored->ReadString(u"FontColor"_s, {}), u"#00FF00"_s);
}

TEST(TimeToolWindows, ShowTheStationTimeInTheirFormats)
{
    TDateTime now = At(10, 59, 59.2);
    // The override reads the variable by reference, so assigning to now moves the station time for
    // both windows. It is declared before them and therefore outlives them.
    TStationClockOverride clockOverride([&] { return now; });
    TTimeToolWindowForm clock(nullptr, nullptr);
    clock.StopTimer();
    THourCountdownToolWindowForm hour(nullptr, nullptr);
    hour.StopTimer();

    // An offset is in seconds and is added before formatting: 10:59:59.2 and 30 give 11:00:29.2,
    // shown as 11:00:29. Fractions are cut off here and not rounded, unlike in the countdowns
    // below. The formatted time takes the place of %s, and a doubled percent sign gives a single
    // one.
    struct {
        QString TimeFormat;
        QString TextFormat;
        int Offset;
        QString Expected;
    } cases[] = {
        {u"hh:nn:ss"_s, u"%s"_s, 0, u"10:59:59"_s},
        {u"hh:nn:ss"_s, u"%s"_s, 30, u"11:00:29"_s},
        {u"dd.mm.yyyy"_s, u"Today %s"_s, 0, u"Today 13.12.2026"_s},
        {u"hh:nn:ss.zzz"_s, u"%s"_s, 0, u"10:59:59.200"_s},
        {u"hh:nn"_s, u"%s (100%%)"_s, 0, u"10:59 (100%)"_s},
    };
    for (const auto& c : cases) {
        // No UpdateText() follows, so the case also requires that SetConfig() itself renews the
        // text.
        clock.SetConfig(Section({u"TimeFormat="_s + c.TimeFormat, u"TextFormat="_s + c.TextFormat,
                                 u"Offset="_s + QString::number(c.Offset)})
                            .get());
        EXPECT_EQ(clock.Text(), c.Expected) << c.TimeFormat.toStdString();
    }
    // A text format the formatter cannot take shows its error instead of a wrong time.
    clock.SetConfig(Section({u"TextFormat=%d"_s}).get());
    EXPECT_TRUE(clock.Text().contains(u"invalid"_s)) << clock.Text().toStdString();

    // At 10:59:59.2 there are 0.8 seconds left. Rounding up shows 00:01, so the zero does not
    // appear while part of a second remains.
    hour.UpdateText();
    EXPECT_EQ(hour.Text(), u"- 00:01"_s) << "rounded up";
    // On the hour the next one is 3600 seconds away. That is 60 minutes, which the minutes field
    // of nn:ss shows as 00.
    now = At(11, 0, 0);
    hour.UpdateText();
    EXPECT_EQ(hour.Text(), u"- 00:00"_s) << "the whole hour in nn:ss";
    // From 11:15:30.5 there remain 2669.5 seconds, or 44:29.5, which is rounded up to 44:30.
    now = At(11, 15, 30.5);
    hour.UpdateText();
    EXPECT_EQ(hour.Text(), u"- 44:30"_s);

    clock.SetConfig(Section({u"TimeFormat=hh:nn:ss"_s, u"TextFormat=%s"_s, u"BorderWidth=3"_s,
                             u"BorderColor=#C00000"_s, u"BackgroundColor=#101820"_s, u"FontColor=#F0C000"_s})
                        .get());
    // A fixed size keeps the picture the same from run to run.
    clock.resize(252, 72);
    Screenshot(clock, u"test_gui_toolwin_clock"_s);
}

namespace {

// A playback control with two items on the simulated engine, a grid state that reads the control,
// and a countdown window that reads the grid state. Time passes for the players when Play() pulls
// audio, and the window sees the result after the state has been refreshed, which Shown() does.
class PlayerCountdownTest : public ::testing::Test {
protected:
    PlayerCountdownTest() : fBed({}, 0, 2)
    {
        // The chain is built from the bottom up, since each object is handed the one before it:
        // control, items, state, window.
        fControl = Create<TPlaybackControl>(fBed.Bed.instance(), 0);
        fItems.push_back(fBed.Item(u"Morning Song"_s, 10, 0.25f));
        fItems.push_back(fBed.Item(u"Station ID"_s, 5, 0.25f));
        for (const auto& item : fItems)
            fControl->Add(item.get());
        fState = std::make_unique<TControlGridState>(fControl.get(), 0);
        fWindow = std::make_unique<TPlayerCountdownToolWindowForm>(fBed.Bed.instance(), nullptr);
        fWindow->StopTimer();
        fWindow->SetPlaybackStates({fState.get()});
    }
    // Releases in the reverse order of construction. The window was given a raw pointer to the
    // state and the state one to the control, so each user goes before what it uses. The items and
    // the bed follow as members.
    ~PlayerCountdownTest() override
    {
        fWindow.reset();
        fState.reset();
        fControl.reset();
    }

    // The index must name an existing player of the ordinary kind, as the cast is dereferenced
    // unchecked. The Ref ends with the return, so the reference is good for as long as the control
    // keeps that player.
    TOrdinaryPlayerControl& Player(int iIndex)
    {
        return *dynamic_cast<TOrdinaryPlayerControl*>(fControl->GetPlayer(iIndex).get());
    }
    // Loading goes on in the background, hence the wait of up to 30 seconds. The item is compared
    // as well as the state, because a player may be loaded with a different item.
    bool WaitLoaded(int iPlayer, int iItem)
    {
        return WaitUntil(
            [&] {
                return Player(iPlayer).GetState() == psLoaded && Player(iPlayer).GetItem().get() == fItems[std::size_t(iItem)].get();
            },
            std::chrono::seconds(30));
    }
    // Lets simulated time pass by pulling audio, without waiting in real time. The length is
    // rounded up to whole blocks: 1000 frames would take three blocks, 1440 frames.
    void Play(double iSeconds)
    {
        for (int f = 0; f < int(iSeconds * kRate); f += kBlock)
            fBed.Pull(kBlock);
    }
    // Sets the type, refreshes the state and then updates the text. The order matters: the window
    // counts from the state, so without the refresh it would show the players as they were at the
    // last one.
    QString Shown(TPlayerCountdownType iType)
    {
        fWindow->SetCountdownType(iType);
        fState->Refresh();
        fWindow->UpdateText();
        return fWindow->Text();
    }

    // Declared first so that it is built first and destroyed last; the objects below are created
    // with its instance.
    TControlBed fBed;
    Ref<TPlaybackControl> fControl;
    std::vector<Ref<TControlTestItem>> fItems;
    std::unique_ptr<TControlGridState> fState;
    std::unique_ptr<TPlayerCountdownToolWindowForm> fWindow;
};

}  // namespace

// One timeline for the whole test: item one lasts 10 seconds and starts at 0, item two lasts 5
// seconds and starts at 3. Each expected text follows from these and from the seconds played so
// far.
TEST_F(PlayerCountdownTest, CountsDownThePlayingItemAtSimulatedInstants)
{
    fWindow->SetAutoHide(true);
    fWindow->SetActive(true);
    fWindow->show();
    // Both players must have their items before the first Start(), so that no loading time gets
    // into the timeline.
    ASSERT_TRUE(WaitLoaded(0, 0));
    ASSERT_TRUE(WaitLoaded(1, 1));
    // With no player running the text is empty, and auto-hide takes away the window that was shown
    // a moment ago.
    EXPECT_EQ(Shown(pctRemain), QString()) << "nothing on air";
    EXPECT_FALSE(fWindow->isVisible()) << "auto-hide with nothing to count";

    Player(0).Start();
    ASSERT_EQ(Player(0).GetState(), psPlaying);
    // Three of ten seconds have gone: 7 remain and 3 have elapsed.
    Play(3.0);
    EXPECT_EQ(Shown(pctRemain), u"0:07"_s);
    EXPECT_TRUE(fWindow->isVisible());
    EXPECT_EQ(Shown(pctElapsed), u"0:03"_s);
    EXPECT_EQ(Shown(pctDuration), u"0:10"_s);
    EXPECT_EQ(Shown(pctOutro), u"0:00"_s) << "no outro cue point";

    // A second player started later: the largest value wins, unless only the most recent counts.
    Player(1).Start();
    ASSERT_EQ(Player(1).GetState(), psPlaying);
    // At 4 seconds the first item has 10 - 4 = 6 seconds left and the second 5 - 1 = 4.
    Play(1.0);
    EXPECT_EQ(Shown(pctRemain), u"0:06"_s) << "6 s left of the first beat 4 s of the second";
    TPlayerCountdownOptions mostRecent;
    mostRecent.Include(pcoOnlyMostRecentPlayer);
    fWindow->SetCountdownOptions(mostRecent);
    EXPECT_EQ(Shown(pctRemain), u"0:04"_s) << "the second player, started last";
    EXPECT_EQ(Shown(pctElapsed), u"0:01"_s);
    // Without the option the largest value counts again.
    fWindow->SetCountdownOptions({});
    // At 6 seconds the first item has 4 seconds left against 2 of the second, and has played 6
    // against 3, so both texts come from the first.
    Play(2.0);
    EXPECT_EQ(Shown(pctRemain), u"0:04"_s);
    EXPECT_EQ(Shown(pctElapsed), u"0:06"_s);

    fWindow->resize(252, 72);
    Screenshot(*fWindow, u"test_gui_toolwin_countdown"_s);

    // Once every player has stopped the window has nothing to count and hides itself again.
    Player(0).Stop();
    Player(1).Stop();
    // Stopping may take a while to show in the state. Each poll goes through Shown(), which
    // refreshes the state and updates the window, so the auto-hide has been applied by the time
    // the text is empty.
    EXPECT_TRUE(WaitUntil([&] { return Shown(pctRemain).isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(fWindow->isVisible());
}

TEST_F(PlayerCountdownTest, StoresTypeAndOptionsAndAStoredSectionWithoutOptionsHasNone)
{
    // A new window has this option switched on. A section that does not mention it switches it
    // off, as the next SetConfig() shows: for options a missing key means off and not unchanged,
    // whereas an unknown countdown type leaves the current one.
    EXPECT_TRUE(fWindow->CountdownOptions().Contains(pcoEOFWarningAfterEffectiveEnd));
    EXPECT_EQ(fWindow->GetCaption(), u"Player countdown (Remaining time)"_s);
    fWindow->SetConfig(Section({u"CountdownType=Outro"_s}).get());
    EXPECT_EQ(fWindow->CountdownType(), pctOutro);
    EXPECT_FALSE(fWindow->CountdownOptions().Contains(pcoEOFWarningAfterEffectiveEnd));
    fWindow->SetConfig(Section({u"CountdownType=Sideways"_s, u"NearestRamp=on"_s, u"AutoHide=on"_s}).get());
    EXPECT_EQ(fWindow->CountdownType(), pctOutro) << "an unknown type keeps the current one";
    EXPECT_TRUE(fWindow->CountdownOptions().Contains(pcoNearestRamp));
    EXPECT_TRUE(fWindow->AutoHide());
    const Ref<IConfigValues> stored = fWindow->GetConfig();
    EXPECT_EQ(stored->ReadString(u"CountdownType"_s, {}), u"Outro"_s);
    EXPECT_EQ(stored->ReadString(u"NearestRamp"_s, {}), u"on"_s);
    // Options that are off are written too, so the stored section spells out the state of each
    // option read here.
    EXPECT_EQ(stored->ReadString(u"OnlyMostRecentPlayer"_s, {}), u"off"_s);
    EXPECT_EQ(stored->ReadString(u"AutoHide"_s, {}), u"on"_s);
}

TEST(ToolWindowConfig, TheDialogOfTheMostSpecificKindEditsTheLiveWindow)
{
    TDateTime now = At(9, 30, 0);
    TStationClockOverride clockOverride([&] { return now; });
    TTimeToolWindowForm clock(nullptr, nullptr);
    clock.StopTimer();
    TPlayerCountdownToolWindowForm countdown(nullptr, nullptr);
    countdown.StopTimer();
    TCommandWindow text;

    // The number ranks how closely a dialog fits the window, and 0 means it does not fit at all.
    // For a countdown the ranks are 4, 3 and 2 from its own dialog down to the general text
    // dialog, and CreateFor() returns the one with 4. A null object is allowed and gives 0.
    EXPECT_EQ(TPlayerCountdownToolWindowConfigForm::SupportsObject(&countdown), 4);
    EXPECT_EQ(TBaseTimeToolWindowConfigForm::SupportsObject(&countdown), 3);
    EXPECT_EQ(TBaseTextToolWindowConfigForm::SupportsObject(&countdown), 2);
    EXPECT_EQ(TPlayerCountdownToolWindowConfigForm::SupportsObject(&clock), 0);
    EXPECT_EQ(TBaseTimeToolWindowConfigForm::SupportsObject(&text), 0);
    EXPECT_EQ(TBaseTextToolWindowConfigForm::SupportsObject(nullptr), 0);
    EXPECT_NE(dynamic_cast<TPlayerCountdownToolWindowConfigForm*>(
                  TBaseToolWindowConfigForm::CreateFor(nullptr, &countdown, nullptr).get()),
              nullptr);

    // A clock: no auto-hide, no remote group; saving keeps the RemoteID field as it was.
    clock.SetRemoteID(u"KEPT"_s);
    clock.SetOffset(30);
    auto dialog = TBaseToolWindowConfigForm::CreateFor(nullptr, &clock, nullptr);
    auto* timeDialog = dynamic_cast<TBaseTimeToolWindowConfigForm*>(dialog.get());
    ASSERT_NE(timeDialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), u"Date or time"_s);
    EXPECT_FALSE(dialog->cbAutoHide->isEnabled());
    EXPECT_TRUE(dialog->gbRemoteControl->isHidden());
    EXPECT_EQ(dialog->cbPosition->count(), 9);
    EXPECT_EQ(dialog->cbPosition->itemText(8), u"Separate window - always on top"_s);

    // The preview follows each edit at once, before anything is saved. It shows 09:30:00 although
    // the clock has an offset of 30 seconds; the window itself shows 09:30:30 at the end.
    timeDialog->cbTimeFormat->setCurrentText(u"hh:nn:ss"_s);
    timeDialog->edTextFormat->setText(u"Now %s"_s);
    EXPECT_EQ(timeDialog->pnlTextPreview->text(), u"Now 09:30:00"_s) << "the preview leaves the offset out";
    timeDialog->edTextFormat->setText(u"%d"_s);
    EXPECT_TRUE(timeDialog->pnlTextPreview->text().contains(u"invalid"_s));
    // Puts a valid format back, since this text is saved with the dialog below.
    timeDialog->edTextFormat->setText(u"Now %s"_s);

    // The entries stand in the order of the placement enumeration, so the enumerator serves as the
    // index.
    dialog->cbPosition->setCurrentIndex(int(twcToolsWindowRight));
    dialog->udBorderWidth->setValue(5);
    dialog->edCustomCaption->setText(u"Studio"_s);
    // Replaces the modal colour choice by a function that answers at once; otherwise the click
    // below would wait for a user.
    dialog->SelectColor = [](TColor) { return TColor(0x00FF00); };
    dialog->btnSelectBorderColor->click();
    // Background and text colours are colour settings of any kind, chosen in the colour dialog:
    // a skin palette entry for the background, a cancelled choice for the text.
    const TColorConfig fontBefore = timeDialog->fFontColor;
    // The same steps run twice, accepted for the background and cancelled for the text, so the two
    // colours show the difference between the outcomes.
    for (QPushButton* button : {timeDialog->btnChangeBackgroundColor, timeDialog->btnChangeFontColor}) {
        const bool ok = button == timeDialog->btnChangeBackgroundColor;
        bool seen = false;
        // Must be queued before the click, which returns only when the modal dialog has closed.
        // The dialog's own event loop runs the timer, and the function finds the dialog as the
        // active modal widget and closes it. The locals captured by reference are still alive
        // then, because click() has not returned.
        QTimer::singleShot(0, dialog.get(), [&] {
            auto* colours = dynamic_cast<TEditColorConfigForm*>(QApplication::activeModalWidget());
            // If another modal widget or none is active, seen stays false and the check after the
            // click fails.
            if (!colours)
                return;
            seen = true;
            colours->SetTab(cdtDynamic);
            // The palette entry is selected in both runs, so the cancelled one really has a
            // changed choice to discard. The tree lists the entries in enumeration order.
            colours->ColorList()->setCurrentItem(colours->ColorList()->topLevelItem(int(scButtonActiveBackground)));
            ok ? colours->accept() : colours->reject();
        });
        button->click();
        EXPECT_TRUE(seen);
    }
    EXPECT_TRUE(timeDialog->fBackgroundColor.SameAs(TColorConfig(scButtonActiveBackground)));
    EXPECT_TRUE(timeDialog->fFontColor.SameAs(fontBefore));
    // click() and not setChecked(), so that handlers of the clicked signal run as they do for a
    // user.
    timeDialog->rbAlignmentLeft->click();
    // Writes the fields to the clock. The checks below read the window, not the dialog.
    dialog->accept();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(clock.Placement(), twcToolsWindowRight);
    EXPECT_EQ(clock.BorderWidth(), 5);
    EXPECT_EQ(clock.BorderColor(), TColor(0x00FF00));
    EXPECT_EQ(clock.GetCaption(), u"Studio"_s);
    EXPECT_EQ(clock.RemoteID(), u"KEPT"_s);
    EXPECT_TRUE(clock.BackgroundColor().SameAs(TColorConfig(scButtonActiveBackground)));
    EXPECT_EQ(clock.TextAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_EQ(clock.Text(), u"Now 09:30:30"_s) << "the window keeps its offset";

    // A cancelled colour choice leaves the swatch; the countdown's own tab reads and writes.
    auto countdownDialog = TBaseToolWindowConfigForm::CreateFor(nullptr, &countdown, nullptr);
    auto* own = dynamic_cast<TPlayerCountdownToolWindowConfigForm*>(countdownDialog.get());
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->cbAutoHide->isEnabled());
    const TColor before = own->BorderColorShown();
    // Returning the colour it was given stands for a cancelled choice.
    own->SelectColor = [](TColor iColor) { return iColor; };
    own->btnSelectBorderColor->click();
    EXPECT_EQ(own->BorderColorShown(), before);
    // The rows are in a fixed order: row 1 is the warning after the effective end, row 2 the most
    // recent player only. Row 1 is left alone below and must still be on after saving.
    ASSERT_EQ(own->clbCountdownOptions->count(), 3);
    EXPECT_EQ(own->clbCountdownOptions->item(1)->checkState(), Qt::Checked) << "EOF warning after the end, by default";
    own->cbCountdownType->setCurrentIndex(int(pctElapsed));
    own->cbAutoHide->setChecked(true);
    own->clbCountdownOptions->item(2)->setCheckState(Qt::Checked);
    own->accept();
    EXPECT_EQ(countdown.CountdownType(), pctElapsed);
    EXPECT_TRUE(countdown.AutoHide());
    EXPECT_TRUE(countdown.CountdownOptions().Contains(pcoOnlyMostRecentPlayer));
    EXPECT_TRUE(countdown.CountdownOptions().Contains(pcoEOFWarningAfterEffectiveEnd));

    // accept() has only hidden the dialog; the object still exists, and Screenshot() shows it
    // again.
    own->resize(420, 556);
    Screenshot(*own, u"test_gui_toolwin_dialog"_s);
    own->pcMain->setCurrentIndex(1);
    Screenshot(*own, u"test_gui_toolwin_dialog_appearance"_s);
}

// Four sections cover an enabled window, a kind that cannot be made, a disabled window and one
// without an Enabled key.
TEST(ToolWindowList, RecreatesTheWindowsFromTheirSectionsAndKeepsUnknownKinds)
{
    Ref<IConfigValuesList> sections(new TConfigStringListList());
    sections->Add(Section({u"Type=Time"_s, u"Enabled=on"_s, u"Position=SeparateWindow"_s, u"TimeFormat=hh:nn"_s}).get());
    sections->Add(Section({u"Type=VSTPlugin"_s, u"Enabled=off"_s, u"RemoteID=VST"_s, u"Plugin=Reverb"_s}).get());
    sections->Add(Section({u"Type=PlayerCountdown"_s, u"Enabled=off"_s, u"CountdownType=Elapsed"_s}).get());
    sections->Add(Section({u"Type=Time"_s, u"Position=ToolsWindowTop"_s}).get());

    TToolWindowList list(nullptr, nullptr);
    list.SetConfig(sections.get());
    ASSERT_EQ(list.Count(), 4);
    ASSERT_NE(list.Form(0), nullptr);
    // The unknown kind keeps its place with a null form, so indexes in the list agree with those
    // of the sections. Callers must allow for a null Form().
    EXPECT_EQ(list.Form(1), nullptr) << "no module provides that kind here";
    EXPECT_EQ(list.Form(0)->Placement(), twcSeparateWindow);
    // The ID is the class ID and a counter kept for each kind, from 0 in list order: the two
    // clocks at 0 and 3 become Time0 and Time1, and the countdown between them has its own 0.
    EXPECT_EQ(list.Form(0)->AlternativeID(), u"Time0"_s);
    EXPECT_EQ(list.Form(3)->AlternativeID(), u"Time1"_s);
    EXPECT_EQ(list.Form(2)->AlternativeID(), u"PlayerCountdown0"_s);
    EXPECT_FALSE(list.Enabled(2));
    EXPECT_TRUE(list.Enabled(3)) << "Enabled defaults to on";
    // A disabled window is created and configured all the same.
    EXPECT_EQ(dynamic_cast<TPlayerCountdownToolWindowForm*>(list.Form(2))->CountdownType(), pctElapsed);

    const Ref<IConfigValuesList> stored = list.GetConfig();
    ASSERT_EQ(stored->GetCount(), 4);
    // The list puts Type and Enabled ahead of the keys that the window writes itself.
    const Ref<IStrings> first = stored->Get(0)->AsStrings();
    EXPECT_EQ(first->GetName(0), u"Type"_s);
    EXPECT_EQ(first->GetName(1), u"Enabled"_s);
    EXPECT_EQ(first->GetName(2), u"Position"_s);
    EXPECT_EQ(stored->Get(0)->ReadString(u"TimeFormat"_s, {}), u"hh:nn"_s);
    EXPECT_EQ(stored->Get(1)->ReadString(u"Plugin"_s, {}), u"Reverb"_s) << "the unknown kind's section is kept";
    EXPECT_EQ(stored->Get(2)->ReadString(u"Enabled"_s, {}), u"off"_s);

    ASSERT_NE(list.Add(u"HourCountdown"_s), nullptr);
    // A kind that cannot be made gives null and adds no entry, so the count is 4 + 1 = 5. This
    // differs from SetConfig(), which keeps such an entry for the sake of its stored settings.
    EXPECT_EQ(list.Add(u"NoSuchKind"_s), nullptr);
    EXPECT_EQ(list.Count(), 5);
    // The second clock moves from index 3 to 2 and, now the first of its kind, is renamed from
    // Time1 to Time0. An AlternativeID is therefore no lasting name for a window.
    list.Delete(0);
    EXPECT_EQ(list.Form(2)->AlternativeID(), u"Time0"_s) << "counters follow the list";
}

TEST_F(PlayerCountdownTest, AdjustingTheInternalTimeMovesTheClockAndResetBringsItBack)
{
    auto* instance = dynamic_cast<TInstanceData*>(fBed.Bed.instance());
    ASSERT_NE(instance, nullptr);
    // Made with the instance, so its time includes the correction that the dialog sets there.
    TTimeToolWindowForm clock(instance, nullptr);
    clock.StopTimer();
    clock.SetTimeFormat(u"hh:nn:ss"_s);
    clock.UpdateText();
    const QString before = clock.Text();

    {
        TAdjustTimeForm dialog(nullptr, instance);
        // Five minutes ahead of the simulated clock. The dialog stores the difference, as a
        // fraction of a day, in the instance: 300 / 86400.
        dialog.SetChosenMoment(fBed.Clock.Now() + 5 * 60 / 86400.0);
        dialog.btnSet->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // Multiplying by 86400 turns days into seconds; a deviation of up to one second is allowed.
    EXPECT_NEAR(instance->GetTimeCorrection() * 86400.0, 300.0, 1.0);
    clock.UpdateText();
    // The expected text is worked out from the clock and the actual correction, so that the
    // tolerance above cannot make the two differ by a second.
    EXPECT_EQ(clock.Text(), FormatDateTimeEx(u"hh:nn:ss"_s, true, fBed.Clock.Now() + instance->GetTimeCorrection()));
    EXPECT_NE(clock.Text(), before);

    {
        TAdjustTimeForm dialog(nullptr, instance);
        dialog.btnCancel->click();
        EXPECT_NEAR(instance->GetTimeCorrection() * 86400.0, 300.0, 1.0) << "Cancel changes nothing";
        TAdjustTimeForm reset(nullptr, instance);
        reset.btnReset->click();
    }
    // Reset gives exactly zero and not a small remainder, hence the strict comparison.
    EXPECT_EQ(instance->GetTimeCorrection(), 0.0);
    clock.UpdateText();
    // Equal to the first text because nothing in this test moves the simulated clock.
    EXPECT_EQ(clock.Text(), before);
}

TEST_F(PlayerCountdownTest, CommandsFromTheRemoteControllerReachTheWindowOfTheirRemoteID)
{
    auto* instance = dynamic_cast<TInstanceData*>(fBed.Bed.instance());
    ASSERT_NE(instance, nullptr);
    // The windows are tied to the controller through the instance they share; nothing else
    // connects them here.
    TCommandWindow news(instance);
    news.SetRemoteID(u"NEWS"_s);
    TCommandWindow other(instance);
    other.SetRemoteID(u"WEATHER"_s);
    instance->GetRemoteController()->ExecuteCommand(u"news TEXT Traffic"_s);
    instance->GetRemoteController()->ExecuteCommand(u"NEWSFLASH ON"_s);
    instance->GetRemoteController()->ExecuteCommand(u"NEWS TEXT Weather"_s);
    // Delivery is not immediate, so events are pumped until two commands have come. Comparing the
    // whole list then also shows that the NEWSFLASH text did not slip in and that the order was
    // kept.
    ASSERT_TRUE(PumpUntil([&] { return news.Commands.size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(news.Commands, (QStringList {u"TEXT Traffic"_s, u"TEXT Weather"_s}));
    // One command contains the word Weather, but the ID counts only at the start of the text.
    EXPECT_TRUE(other.Commands.isEmpty());
}

// The event windows at set station times: the next event of a real event list, the countdown to
// it rounded up, the countdown to the earliest fixed time of two playback controls; "----" and
// auto-hide without one; a control whose lock another thread holds (as while a file opens) is
// not waited for: its last value stands.
TEST_F(PlayerCountdownTest, EventWindowsCountDownToTheNextEventAndTheEarliestFixedTime)
{
    auto* instance = dynamic_cast<TInstanceData*>(fBed.Bed.instance());
    ASSERT_NE(instance, nullptr);
    const TDateTime noon = fBed.Clock.Now();

    Ref<TEventList> events = Create<TEventList>(instance, true, false);
    TNextEventToolWindowForm next(instance, nullptr);
    TEventCountdownToolWindowForm countdown(instance, nullptr);
    // The cast gives both entries the same pointer type, which the braced list needs. Both windows
    // share the reader and visibility handling of the next-event window.
    for (TNextEventToolWindowForm* window : {&next, static_cast<TNextEventToolWindowForm*>(&countdown)}) {
        window->StopTimer();
        window->Reader().SetEventList(events.get());
        window->SetActive(true);
        window->SetAutoHide(true);
        window->show();
    }
    struct {
        const char* Name;
        bool AutoHide;
        QString Next;
        QString Countdown;
        bool Shown;
    } empty[] = {
        {"no event, auto-hide", true, u"----"_s, u"----"_s, false},
        {"no event, always shown", false, u"----"_s, u"----"_s, true},
    };
    // The second case follows the first on the same windows, so turning auto-hide off must also
    // bring back a window that was hidden.
    for (const auto& c : empty) {
        SCOPED_TRACE(c.Name);
        next.SetAutoHide(c.AutoHide);
        countdown.SetAutoHide(c.AutoHide);
        next.UpdateText();
        countdown.UpdateText();
        EXPECT_EQ(next.Text(), c.Next);
        EXPECT_EQ(countdown.Text(), c.Countdown);
        EXPECT_EQ(next.isVisible(), c.Shown);
        EXPECT_EQ(countdown.isVisible(), c.Shown);
    }

    // An event at 12:02:30, the clock at 12:00:59.4: 90.6 seconds show as 1:31 (rounded up).
    Ref<TEventListItem> event = Create<TEventListItem>(instance);
    event->SetHour(u"12"_s);
    event->SetMinute(u"2"_s);
    event->SetSecond(u"30"_s);
    events->Add(event.get());
    // The clock is advanced in frames, hence the multiplication by the rate.
    fBed.Clock.Advance(std::int64_t(59.4 * kRate));
    next.SetAutoHide(true);
    countdown.SetAutoHide(true);
    next.UpdateText();
    countdown.UpdateText();
    // 12:02:30 is 150 seconds after noon. With 59.4 of them gone, 90.6 are left, which rounds up
    // to 91, or 1:31.
    EXPECT_EQ(next.Text(), FormatDateTimeEx(u"tt"_s, true, noon + 150 / 86400.0));
    EXPECT_EQ(countdown.Text(), u"- 01:31"_s);
    EXPECT_TRUE(countdown.isVisible()) << "a hidden countdown shows itself when a time comes up";
    // The offset is not applied to events.
    countdown.SetOffset(30);
    countdown.UpdateText();
    EXPECT_EQ(countdown.Text(), u"- 01:31"_s);

    // Two playlists with a fixed time in 90 and in 300 seconds: the earlier one counts.
    Ref<TPlaylist> second = Create<TPlaylist>(instance, true);
    // Read after the advance, so the 90 and 300 seconds below count from 12:00:59.4.
    const TDateTime now = fBed.Clock.Now();
    // Makes a 10-second item with hard timing, due the given number of seconds after now; the
    // division turns seconds into days.
    auto fixed = [&](const QString& iTitle, double iInSeconds) {
        Ref<TControlTestItem> item = fBed.Item(iTitle, 10, 0.25f);
        TUpdateScope update(*item);
        item->SetTiming(timHard);
        item->SetFixTime(now + iInSeconds / 86400.0);
        return item;
    };
    Ref<TControlTestItem> late = fixed(u"Late news"_s, 300);
    Ref<TControlTestItem> early = fixed(u"Early news"_s, 90);
    fControl->Add(late.get());
    second->Add(early.get());
    // The next fixed time is worked out in the background. A positive value is a time; a negative
    // one, as waited for further down, means there is none.
    ASSERT_TRUE(WaitUntil([&] { return fControl->GetNextFixedTime() > 0 && second->GetNextFixedTime() > 0; },
                          std::chrono::seconds(30)));
    TFixedTimeCountdownToolWindowForm fixedTime(instance, nullptr);
    fixedTime.StopTimer();
    fixedTime.SetActive(true);
    fixedTime.SetAutoHide(true);
    fixedTime.Reader().SetPlaylists({Ref<IPlaylist>(fControl.get()), Ref<IPlaylist>(second.get())});
    fixedTime.UpdateText();
    EXPECT_EQ(fixedTime.Text(), u"- 01:30"_s);

    {
        // The earlier playlist is busy: the GUI does not wait and shows what it read last, also
        // after the clock moved on.
        guitest::THeldLock busy(*second);
        // What is kept from the last reading is the fixed time and not the text, so the countdown
        // goes on without the playlist: 90 - 10 = 80 seconds, 1:20.
        fBed.Clock.Advance(std::int64_t(10 * kRate));
        fixedTime.UpdateText();
        EXPECT_EQ(fixedTime.Text(), u"- 01:20"_s);
        EXPECT_FALSE(busy.Release()) << "the window waited for the held lock";
    }
    // The lock was released at the end of the block above, so the playlist can be changed again.
    second->Delete(0);
    ASSERT_TRUE(WaitUntil([&] { return second->GetNextFixedTime() < 0; }, std::chrono::seconds(30)));
    fixedTime.UpdateText();
    // The later item was due in 300 seconds and 10 have passed: 290 seconds are 4:50.
    EXPECT_EQ(fixedTime.Text(), u"- 04:50"_s) << "the other playlist's fixed time";
    // The remaining playlist has no fixed time, and the time of the one taken out must not linger.
    fixedTime.Reader().SetPlaylists({Ref<IPlaylist>(second.get())});
    fixedTime.UpdateText();
    EXPECT_EQ(fixedTime.Text(), u"----"_s);
    EXPECT_FALSE(fixedTime.isVisible());
    fixedTime.Reader().SetPlaylists({});

    // The kinds are made by class ID from stored sections.
    for (const QString& id : {u"NextEvent"_s, u"EventCountdown"_s, u"FixedTimeCountdown"_s}) {
        TToolWindowList list(instance, nullptr);
        ASSERT_NE(list.Add(id), nullptr) << id.toStdString();
        EXPECT_EQ(list.Form(0)->ClassID(), id);
        // Compared for equality: these kinds have auto-hide and nothing else, so they take no
        // remote commands.
        EXPECT_EQ(list.Form(0)->Capabilities(), twcAutoHide);
        // Their settings are a time window's: the time dialog configures them.
        const auto dialog = TBaseToolWindowConfigForm::CreateFor(nullptr, list.Form(0), instance);
        EXPECT_NE(dynamic_cast<TBaseTimeToolWindowConfigForm*>(dialog.get()), nullptr) << id.toStdString();
    }

    countdown.SetOffset(0);
    countdown.SetConfig(Section({u"BorderWidth=3"_s, u"BorderColor=#C00000"_s, u"BackgroundColor=#101820"_s,
                                 u"FontColor=#F0C000"_s})
                            .get());
    countdown.resize(252, 72);
    countdown.UpdateText();
    Screenshot(countdown, u"test_gui_toolwin_event_countdown"_s);
    // The readers were given the list as a raw pointer; they are detached while it still exists.
    countdown.Reader().SetEventList(nullptr);
    next.Reader().SetEventList(nullptr);
}
