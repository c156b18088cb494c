// The cartwall controller, headless on the offline engine: what the configuration gives it, the
// on-air mode and its commands (with the VT rule and the lock options), the messages and logic
// parameters that follow a change, the pages it owns (navigation, deletion of playing pages, the
// page-list file), the player states of the active page, and the LOAD command.
#include "cartwall_test_bed.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/logic_engine_intf.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "classes/xml/sxml.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace playouttest;

namespace {

// True when the file opens and takes the whole text. Opening for writing empties an existing file,
// so a test can reuse one path for several presets.
bool WriteFile(const QString& iPath, const QByteArray& iText)
{
    QFile file(iPath);
    return file.open(QIODevice::WriteOnly) && file.write(iText) == iText.size();
}

// Polls until the parameter exists and its text equals iValue. The result is false when there is
// no logic engine or the value does not appear in time.
bool Published(IInstanceData* iInstance, const QString& iID, const QString& iValue)
{
    Ref<ILogicEngine> engine = LogicEngineOf(iInstance);
    return engine && WaitUntil([&] {
               TParameterValue value;
               return engine->TryGetParameterValue(iID, value) && value.ToString() == iValue;
           });
}

}  // namespace

TEST(CartwallControl, TheConfigurationIsReadOnceAtCreation)
{
    struct TCase {
        const char* Ini;
        int Width;
        int Height;
        TCartwallOnAirMode Mode;
        TCartwallNumbering Numbering;
        double EOFWarning;
        bool Logging;
        bool AutoOnAir;
    };
    // Sizes are limited rather than refused: 0 by 40 becomes 1 by 32. Mode and numbering names
    // must match in case, so "pfl" falls back to on air and "toptobottom" to left to right, just
    // as an unknown name does.
    const TCase cases[] = {
        {"", 3, 1, oamOnAir, cnLeftToRight, 10, true, false},
        {"[Cartwall]\nPlayerCountX=0\nPlayerCountY=40\n", 1, 32, oamOnAir, cnLeftToRight, 10, true, false},
        {"[Cartwall]\nDefaultOnAirMode=PFL\nNumbering=TopToBottom\n", 3, 1, oamPFL, cnTopToBottom, 10, true, false},
        {"[Cartwall]\nDefaultOnAirMode=pfl\nNumbering=toptobottom\n", 3, 1, oamOnAir, cnLeftToRight, 10, true, false},
        {"[Cartwall]\nDefaultOnAirMode=xyz\n", 3, 1, oamOnAir, cnLeftToRight, 10, true, false},
        {"[Cartwall]\nEOFWarning=5\nLogging=off\nAutoOnAir=on\n", 3, 1, oamOnAir, cnLeftToRight, 5, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ini);
        // The configuration is read at creation, so each case needs a bed of its own.
        TCartwallBed bed(c.Ini);
        EXPECT_EQ(bed.Control->GetGridWidth(), c.Width);
        EXPECT_EQ(bed.Control->GetGridHeight(), c.Height);
        EXPECT_EQ(bed.Control->GetPlayerCount(), c.Width * c.Height);
        EXPECT_EQ(bed.Control->GetOnAirMode(), c.Mode);
        EXPECT_EQ(bed.Control->GetNumbering(), c.Numbering);
        EXPECT_EQ(bed.Control->GetEOFWarning(), c.EOFWarning);
        EXPECT_EQ(bed.Control->GetOptions().Contains(coLogging), c.Logging);
        EXPECT_EQ(bed.Control->GetOptions().Contains(coAutoOnAir), c.AutoOnAir);
        // One empty page, active, from the start.
        EXPECT_EQ(bed.Control->GetPages()->GetCount(), 1);
        EXPECT_EQ(bed.Control->GetActivePageIndex(), 0);
        EXPECT_EQ(bed.Control->GetPadding(), 4);
        // The states are indexed by player number, and numbers start at 1. A grid of 3 by 1
        // therefore gives 4 entries.
        EXPECT_EQ(bed.Control->GetActivePagePlayerStates().size(), std::size_t(c.Width * c.Height + 1));
        // The mode is published from the start, without a change having to happen first.
        EXPECT_TRUE(Published(bed.instance(), u"Cartwall/Mode"_s, TEnum<TCartwallOnAirMode>::ToKey(c.Mode)));
    }
    TCartwallBed bed;
    // Compares the whole set as one number, so a default that is added or dropped shows here even
    // if no case above looks at it.
    EXPECT_EQ(bed.Control->GetOptions().Bits().ToInteger(), 0x1A1Fu) << "the default options";
}

TEST(CartwallControl, ModeCommands)
{
    struct TCase {
        TCartwallOnAirMode From;
        const char* Command;
        TCartwallOnAirMode To;
    };
    // The IF forms act when the present mode is the one named after IF. The TOGGLE forms swap
    // their two modes and leave the third alone: ON AIR/PFL does nothing while the cartwall is off
    // air.
    const TCase cases[] = {
        {oamOnAir, "CARTWALL MODE OFF AIR", oamOffAir},
        {oamOffAir, "CARTWALL MODE ON AIR", oamOnAir},
        {oamOnAir, "CARTWALL MODE PFL", oamPFL},
        {oamOffAir, "CARTWALL MODE ON AIR IF OFF AIR", oamOnAir},
        {oamPFL, "CARTWALL MODE ON AIR IF OFF AIR", oamPFL},
        {oamPFL, "CARTWALL MODE ON AIR IF PFL", oamOnAir},
        {oamOnAir, "CARTWALL MODE ON AIR IF PFL", oamOnAir},
        {oamOffAir, "CARTWALL MODE PFL IF OFF AIR", oamPFL},
        {oamOnAir, "CARTWALL MODE PFL IF OFF AIR", oamOnAir},
        {oamOnAir, "CARTWALL MODE PFL IF ON AIR", oamPFL},
        {oamPFL, "CARTWALL MODE OFF AIR IF PFL", oamOffAir},
        {oamOnAir, "CARTWALL MODE OFF AIR IF ON AIR", oamOffAir},
        {oamPFL, "CARTWALL MODE OFF AIR IF ON AIR", oamPFL},
        {oamOnAir, "CARTWALL MODE TOGGLE ON AIR/OFF AIR", oamOffAir},
        {oamOffAir, "CARTWALL MODE TOGGLE ON AIR/OFF AIR", oamOnAir},
        {oamPFL, "CARTWALL MODE TOGGLE ON AIR/OFF AIR", oamPFL},
        {oamOnAir, "CARTWALL MODE TOGGLE ON AIR/PFL", oamPFL},
        {oamPFL, "CARTWALL MODE TOGGLE ON AIR/PFL", oamOnAir},
        {oamOffAir, "CARTWALL MODE TOGGLE ON AIR/PFL", oamOffAir},
        {oamOffAir, "CARTWALL MODE TOGGLE OFF AIR/PFL", oamPFL},
        {oamPFL, "CARTWALL MODE TOGGLE OFF AIR/PFL", oamOffAir},
        {oamOnAir, "CARTWALL MODE TOGGLE OFF AIR/PFL", oamOnAir},
        // Voice tracking is left only by force.
        {oamVT, "CARTWALL MODE ON AIR", oamVT},
        {oamVT, "CARTWALL MODE TOGGLE ON AIR/OFF AIR", oamVT},
        {oamVT, "CARTWALL MODE TOGGLE OFF AIR/PFL", oamVT},
        // Not the cartwall's, or not exactly.
        {oamOnAir, "CARTWALL MODE off air", oamOnAir},
        {oamOnAir, "CARTWALL MODE OFF AIR ", oamOnAir},
        {oamOnAir, "PLAYLIST 1 MODE OFF AIR", oamOnAir},
    };
    TCartwallBed bed;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command);
        // The cases share one controller, so each first forces its starting mode. Force is needed
        // after the voice-tracking rows, which would otherwise hold the mode. The second half
        // accepts a call that returns false because the mode was already set.
        ASSERT_TRUE(bed.Control->SetOnAirModeEx(c.From, true) || bed.Control->GetOnAirMode() == c.From);
        bed.Control->ExecuteCommand(QString::fromUtf8(c.Command));
        EXPECT_EQ(bed.Control->GetOnAirMode(), c.To);
    }
    ASSERT_TRUE(bed.Control->SetOnAirModeEx(oamOffAir, true));
    EXPECT_EQ(bed.Control->GetOnAirMode(), oamOffAir) << "a forced change leaves VT";
}

TEST(CartwallControl, AModeChangeIsAnnouncedOncePublishedAndStopsWhatPlays)
{
    TCartwallBed bed;
    bed.AddCarts(bed.Items({0.25f}).get());
    bed.Control->ExecuteCommand(u"CARTWALL 1 START"_s);
    ASSERT_EQ(bed.State(1), psPlaying);

    bed.Control->ExecuteCommand(u"CARTWALL MODE PFL"_s);
    ASSERT_TRUE(bed.Recorder.WaitFor(MSG_CARTWALLCONTROL_ONAIRMODECHANGE));
    // The message carries the old mode first and the new one second.
    const TMessageRec change = bed.Recorder.Of(MSG_CARTWALLCONTROL_ONAIRMODECHANGE).at(0);
    EXPECT_EQ(change.Data.value(0).toInt(), int(oamOnAir));
    EXPECT_EQ(change.Data.value(1).toInt(), int(oamPFL));
    // The parameter holds the key of the mode as text, the same form the configuration uses.
    EXPECT_TRUE(Published(bed.instance(), u"Cartwall/Mode"_s, u"PFL"_s));
    ASSERT_TRUE(WaitUntil([&] { return bed.State(1) == psStopped; }, std::chrono::seconds(30)))
        << "leaving on air stops the cart";

    // Refused and unchanged modes announce nothing.
    bed.Control->ExecuteCommand(u"CARTWALL MODE PFL"_s);
    // Entering voice tracking is a real change and is announced. The ON AIR command after it is
    // refused, because voice tracking is not left without force.
    bed.Control->SetOnAirModeEx(oamVT, true);
    bed.Control->ExecuteCommand(u"CARTWALL MODE ON AIR"_s);
    // Lets messages still on their way arrive, so that the count below is final.
    bed.Settle();
    // One message for on air to PFL and one for PFL to voice tracking. The repeated PFL and the
    // refused ON AIR add none.
    EXPECT_EQ(bed.Recorder.Count(MSG_CARTWALLCONTROL_ONAIRMODECHANGE), 2u);

    // A console writes the mode parameter: the controller switches as a command would.
    bed.Control->SetOnAirModeEx(oamOffAir, true);
    Ref<ILogicEngine> engine = LogicEngineOf(bed.instance());
    ASSERT_TRUE(engine);
    engine->UpdateParameterValue(u"Cartwall/Mode"_s, TParameterValue(u"OnAir"_s));
    // The written parameter reaches the controller later, so the mode has to be waited for, unlike
    // after a command.
    EXPECT_TRUE(WaitUntil([&] { return bed.Control->GetOnAirMode() == oamOnAir; }));
    engine->UpdateParameterValue(u"Cartwall/Mode"_s, TParameterValue(u"onair"_s));
    bed.Settle();
    EXPECT_EQ(bed.Control->GetOnAirMode(), oamOnAir);
}

TEST(CartwallControl, TheLockOptionsHoldTheModeWhileACartPlaysOnAnyPage)
{
    for (TCartwallOnAirMode mode : {oamOnAir, oamPFL}) {
        SCOPED_TRACE(int(mode));
        // Each lock option is tried in the mode it holds. For PFL, the cartwall therefore has to
        // start in that mode.
        TCartwallBed bed(mode == oamOnAir ? "[Cartwall]\nPlayerCountX=4\nLockOnAir=on\n"
                                          : "[Cartwall]\nPlayerCountX=4\nLockPFL=on\nDefaultOnAirMode=PFL\n");
        // The playing cart is on a page that is not active.
        bed.AddCarts(bed.Items({0.25f}).get());
        // The new page becomes the active one, which leaves the cart on page 0 in the background.
        bed.Control->AddPage(true);
        // Page and player are counted from 0 here, whereas the cart numbers in commands start at
        // 1.
        bed.Control->GetPages()->GetItem(0)->GetPlayerControl(0)->Play();
        // The count covers every page, not just the active one. The lock depends on that.
        ASSERT_EQ(bed.Control->GetActiveItemCount(), 1);
        bed.Control->ExecuteCommand(u"CARTWALL MODE OFF AIR"_s);
        EXPECT_EQ(bed.Control->GetOnAirMode(), mode);
        // Also reaches the cart on the inactive page. The count is 0 as soon as the call returns,
        // and the same command then gets through.
        bed.Control->StopAllPlayers();
        EXPECT_EQ(bed.Control->GetActiveItemCount(), 0);
        bed.Control->ExecuteCommand(u"CARTWALL MODE OFF AIR"_s);
        EXPECT_EQ(bed.Control->GetOnAirMode(), oamOffAir);
    }
}

TEST(CartwallControl, PageNavigationAndDeletion)
{
    // The controller starts with one page, so two more make three. The second of them is added as
    // the active page, at index 2.
    TCartwallBed bed;
    bed.Control->AddPage(false);
    bed.Control->AddPage(true);
    ASSERT_EQ(bed.Control->GetActivePageIndex(), 2);
    struct TStep {
        const char* Command;
        int Active;
    };
    // The steps build on each other, each starting from the page the one before left active.
    // Commands count pages from 1, so "PAGE 3" is index 2. Next and previous wrap around, from 2
    // to 0 and back. A number outside 1 to 3, one too large to read or a trailing space changes
    // nothing.
    const TStep steps[] = {
        {"CARTWALL NEXT PAGE", 0}, {"CARTWALL PREVIOUS PAGE", 2}, {"CARTWALL PREVIOUS PAGE", 1},
        {"CARTWALL PAGE 0", 1},    {"CARTWALL PAGE 4", 1},        {"CARTWALL PAGE 3", 2},
        {"CARTWALL PAGE 1", 0},    {"CARTWALL PAGE 99999999999", 0}, {"CARTWALL PAGE 2 ", 0},
    };
    for (const TStep& step : steps) {
        bed.Control->ExecuteCommand(QString::fromUtf8(step.Command));
        EXPECT_EQ(bed.Control->GetActivePageIndex(), step.Active) << step.Command;
    }
    // The methods throw on a bad index, where the commands above ignore a bad number. With three
    // pages, 3 is one too high. The low bound is tried with -2 because -1 is the value that stands
    // for no active page.
    EXPECT_THROW(bed.Control->SetActivePageIndex(3), EListError);
    EXPECT_THROW(bed.Control->SetActivePageIndex(-2), EListError);
    EXPECT_THROW(bed.Control->MovePage(0, 3), EListError);

    // Moving pages keeps the active page active.
    Ref<ICartwallPageControl> active = bed.Control->GetActivePage();
    // The last step left page 0 active. Moving it to the end must take the active index along,
    // from 0 to 2.
    bed.Control->MovePage(0, 2);
    EXPECT_EQ(bed.Control->GetActivePage().get(), active.get());
    EXPECT_EQ(bed.Control->GetActivePageIndex(), 2);

    // A page with a playing cart is not deleted; the others go; the last deletion leaves none.
    bed.AddCarts(bed.Items({0.25f}).get());
    bed.Page()->GetPlayerControl(0)->Play();
    // The refusal is silent: no exception, the same number of pages and the same active page.
    bed.Control->DeletePage(2);
    EXPECT_EQ(bed.Control->GetPages()->GetCount(), 3);
    EXPECT_EQ(bed.Control->GetActivePage().get(), active.get());
    // This page lies in front of the active one, so the active index drops from 2 to 1 while the
    // page itself stays the same.
    bed.Control->DeletePage(0);
    EXPECT_EQ(bed.Control->GetActivePageIndex(), 1) << "the active page moved up one place";
    EXPECT_EQ(bed.Control->GetActivePage().get(), active.get());
    bed.Control->StopAllPlayers();
    // Deletes the higher index first, so the index of the remaining page does not shift.
    bed.Control->DeletePage(1);
    bed.Control->DeletePage(0);
    EXPECT_EQ(bed.Control->GetPages()->GetCount(), 0);
    EXPECT_EQ(bed.Control->GetActivePageIndex(), -1);
    EXPECT_FALSE(bed.Control->GetActivePage());
    // With no page left, these commands have nothing to act on. The test passes here as long as
    // neither of them throws.
    bed.Control->ExecuteCommand(u"CARTWALL NEXT"_s);
    bed.Control->ExecuteCommand(u"CARTWALL 1 START"_s);
    // Items dropped on an empty cartwall open a page for them.
    bed.Control->AddPlaylistItems(bed.Items({0.25f}).get());
    EXPECT_EQ(bed.Control->GetActivePageIndex(), 0);
    EXPECT_EQ(bed.Page()->GetItems()->GetCount(), 1);
}

TEST(CartwallControl, ThePageListFile)
{
    QTemporaryDir folder;
    const QString first = folder.filePath(u"first.qcp"_s);
    const QString third = folder.filePath(u"third.qcp"_s);
    const QString preset = folder.filePath(u"default.qcpx"_s);
    TCartwallBed bed;
    bed.AddCarts(bed.Items({0.25f}).get());
    bed.Page()->SetCaption(u"Jingles"_s);
    // Saving gives the page its file name, and the page list refers to pages by that name.
    bed.Page()->SaveToFile(first);
    bed.Control->AddPage(true);  // never saved
    bed.Control->AddPage(true)->SaveToFile(third);
    bed.Control->SavePageListToFile(preset);
    {
        // Reads the list back as plain XML and not through the controller, so the element and
        // attribute names are fixed by the test as well.
        Ref<ISXMLDocument> document = FactoryOf(bed.instance())->CreateXMLDocument();
        document->LoadFromFile(preset);
        Ref<ISXMLNode> root = document->GetDocumentElement();
        EXPECT_EQ(root->GetNodeName(), u"CartwallPages"_s);
        Ref<ISXMLNodeList> pages = root->GetChildNodes();
        ASSERT_EQ(pages->GetCount(), 2) << "the page without a file is left out";
        EXPECT_EQ(pages->GetItem(0)->GetAttribute(u"Filename"_s), first);
        EXPECT_EQ(pages->GetItem(1)->GetAttribute(u"Filename"_s), third);
    }

    // A preset whose second page is missing opens three pages, the second empty.
    ASSERT_TRUE(WriteFile(preset, "<CartwallPages><CartwallPage Filename=\"" + first.toUtf8()
                                      + "\"/><Other/><CartwallPage Filename=\"" + folder.filePath(u"gone.qcp"_s).toUtf8()
                                      + "\"/><CartwallPage Filename=\"" + third.toUtf8() + "\"/></CartwallPages>"));
    // Takes the place of the three pages opened so far. The unknown element is skipped, while the
    // missing file still gets its own empty page, so the later pages keep their positions.
    bed.Control->LoadPageListFromFile(preset);
    bed.WaitLoaded();
    // The list object stays the same across loads. The checks after the next load use this
    // reference without asking for it again.
    Ref<ICartwallPageControlList> pages = bed.Control->GetPages();
    ASSERT_EQ(pages->GetCount(), 3);
    EXPECT_EQ(bed.Control->GetActivePageIndex(), 0);
    EXPECT_EQ(pages->GetItem(0)->GetCaption(), u"Jingles"_s);
    EXPECT_EQ(pages->GetItem(0)->GetItems()->GetCount(), 1);
    EXPECT_EQ(pages->GetItem(1)->GetItems()->GetCount(), 0);
    EXPECT_EQ(pages->GetItem(2)->GetFilename(), third);

    // Loading while a cart plays: its page stays, first, and the preset's first page is active.
    // (The carts read back from a file have no audio here: the test's items live in memory.)
    Ref<ICartwallPageControl> playing = pages->GetItem(1);
    // Puts a cart with audio on the page that came up empty, so that there is something to play.
    ASSERT_TRUE(playing->AddPlaylistItems(bed.Items({0.25f}).get(), QPoint(0, 0), false));
    bed.Control->SetActivePageIndex(1);
    bed.WaitLoaded();
    playing->GetPlayerControl(0)->Play();
    ASSERT_EQ(bed.Control->GetActiveItemCount(), 1);
    ASSERT_TRUE(WriteFile(preset, "<CartwallPages><CartwallPage Filename=\"" + third.toUtf8() + "\"/></CartwallPages>"));
    bed.Control->LoadPageListFromFile(preset);
    // The playing page and the one page of the preset. The two idle pages are gone.
    ASSERT_EQ(pages->GetCount(), 2);
    EXPECT_EQ(pages->GetItem(0).get(), playing.get());
    // The kept page takes index 0, so the preset's first page is found at 1.
    EXPECT_EQ(bed.Control->GetActivePageIndex(), 1);
    EXPECT_EQ(bed.Control->GetActivePage()->GetFilename(), third);

    // A broken file changes nothing.
    ASSERT_TRUE(WriteFile(preset, "<CartwallPages><CartwallPage"));
    // The text breaks off in the middle of an element. The load must fail before it touches the
    // pages, which the unchanged count confirms.
    EXPECT_ANY_THROW(bed.Control->LoadPageListFromFile(preset));
    EXPECT_EQ(pages->GetCount(), 2);
}

TEST(CartwallControl, ThePlayerStatesOfTheActivePage)
{
    TCartwallBed bed;
    bed.AddCarts(bed.Items({0.25f, 0.125f}).get());
    bed.Cart(2)->SetSelected(true);
    bed.Control->ExecuteCommand(u"CARTWALL 2 START"_s);
    // The state entries follow the players with some delay, so the start is waited for. Index 2 is
    // player number 2.
    ASSERT_TRUE(WaitUntil([&] {
        const TCartwallPlayerStateInfoArray states = bed.Control->GetActivePagePlayerStates();
        return states[2].State == psPlaying;
    }));
    const TCartwallPlayerStateInfoArray states = bed.Control->GetActivePagePlayerStates();
    EXPECT_EQ(states[1].State, psStopped);
    EXPECT_EQ(states[2].Title, u"Cart 2"_s);
    EXPECT_TRUE(states[2].Selected);
    // A player without a cart still has an entry, with the state psEmpty.
    EXPECT_EQ(states[3].State, psEmpty);
    // Each player has its own group of parameters under a prefix made from its number. Flags are
    // published as the text "true".
    EXPECT_TRUE(Published(bed.instance(), CartwallPlayerLogicPrefix(2) + u"State"_s, u"Playing"_s));
    EXPECT_TRUE(Published(bed.instance(), CartwallPlayerLogicPrefix(2) + u"Title"_s, u"Cart 2"_s));
    EXPECT_TRUE(Published(bed.instance(), CartwallPlayerLogicPrefix(2) + u"Selected"_s, u"true"_s));
    EXPECT_TRUE(Published(bed.instance(), CartwallPlayerLogicPrefix(3) + u"State"_s, u"Empty"_s));
    // The data hold the player number at 0, the state at 2 and the cart at 3. The recorder also
    // has changes of other players and earlier states of this one, so the loop looks for the first
    // message that fits both number and state, then checks its cart.
    ASSERT_TRUE(WaitUntil([&] {
        for (const TMessageRec& m : bed.Recorder.Of(MSG_CARTWALLCONTROL_PLAYERSTATECHANGE))
            if (m.Data.value(0).toInt() == 2 && m.Data.value(2).toInt() == int(psPlaying))
                return CartOfVariant(m.Data.value(3)).get() == bed.Cart(2).get();
        return false;
    }));

    // A console's click on player 1 starts cart 1; another page hides both.
    LogicEngineOf(bed.instance())->UpdateParameterValue(CartwallPlayerLogicPrefix(1) + u"Click"_s,
                                                        TParameterValue::NewTrigger());
    EXPECT_TRUE(WaitUntil([&] { return bed.State(1) == psPlaying; }));
    // The states belong to the active page, so the new empty page makes player 1 read as empty
    // although its cart is on the first page.
    bed.Control->AddPage(true);
    EXPECT_EQ(bed.Control->GetActivePagePlayerStates()[1].State, psEmpty);
    EXPECT_TRUE(Published(bed.instance(), CartwallPlayerLogicPrefix(1) + u"State"_s, u"Empty"_s));
    // The highest valid number is the player count, and one more must throw. Number 0 is accepted,
    // as the next check shows.
    EXPECT_THROW(bed.Control->GetAudioSink(bed.Control->GetPlayerCount() + 1, cstOnAir), ERangeError);
    // Both references live until the comparison is done, so equal addresses really mean one and
    // the same sink.
    EXPECT_EQ(bed.Control->GetAudioSink(0, cstPFL).get(), bed.Control->GetAudioSink(0, cstPFL).get())
        << "made once and kept";
}

TEST(CartwallControl, LoadPutsAFileOnTheCellOfItsNumber)
{
    // Declared before the controllers, so the folder and the sound file outlast them.
    QTemporaryDir folder;
    const QString file = folder.filePath(u"jingle.wav"_s);
    ASSERT_TRUE(WriteFile(file, ConstantWav(kRate, 0.5f)));
    {
        // Number 5 would fit this grid of 8 cells. Nothing is loaded because a wall without
        // numbering has no cell that a number could stand for.
        TCartwallBed bed("[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\nNumbering=None\n");
        bed.Control->ExecuteCommand(u"CARTWALL 5 LOAD "_s + file);
        EXPECT_EQ(bed.Page()->GetItems()->GetCount(), 0) << "carts have no numbers";
    }
    TCartwallBed bed;
    bed.AddCarts(bed.Items(std::vector<float>(5, 0.1f)).get());
    Ref<ICartwallItem> old = bed.Cart(5);
    ASSERT_TRUE(old);
    // Cart 5 sits in column 0 of row 1, which means four carts to a row when counting from left to
    // right: (5 - 1) / 4 is 1 with nothing left over.
    EXPECT_EQ(old->GetRect(), (TCartRect{0, 1, 1, 2}));
    bed.Control->ExecuteCommand(u"CARTWALL 9 LOAD "_s + file);
    bed.Control->ExecuteCommand(u"CARTWALL 5 LOAD "_s + file);
    bed.WaitLoaded();
    // Still five carts after both commands: the load on 9 adds none, and the load on 5 replaces
    // the cart that was there.
    EXPECT_EQ(bed.Page()->GetItems()->GetCount(), 5);
    // The reference held in old keeps the replaced cart alive, so this looks for that very object.
    EXPECT_EQ(bed.Page()->GetItems()->IndexOf(old.get()), -1);
    Ref<ICartwallItem> loaded = bed.Page()->GetItemAtPos(QPoint(0, 1));
    ASSERT_TRUE(loaded);
    // Numbers are given out by this call, so the index of the new cart is read after it.
    bed.Renumber();
    EXPECT_EQ(loaded->GetIndex(), 5);
    Ref<IAudioCartwallItem> audio = QueryRef<IAudioCartwallItem>(loaded.get());
    ASSERT_TRUE(audio);
    bed.Control->ExecuteCommand(u"CARTWALL 5 START"_s);
    // Playing proves that the file's audio was really loaded, not just that a cart was placed.
    EXPECT_EQ(bed.State(5), psPlaying) << bed.Player(5)->GetErrorMessage().toStdString();

    // A playing cart keeps its cell.
    bed.Control->ExecuteCommand(u"CARTWALL 5 LOAD "_s + file);
    // The load is ignored while the cell's cart plays: the same object stays in place and goes on
    // playing.
    EXPECT_EQ(bed.Page()->GetItemAtPos(QPoint(0, 1)).get(), loaded.get());
    EXPECT_EQ(bed.State(5), psPlaying);
}
