// The cartwall page on the offline engine, driven through its controller as the window and the
// remotes drive it: 48 carts fired back to back all sound within one device period of their
// command; a cart's trigger starts another cart when the START NEXT marker passes and on stop;
// the NEXT sequence; where dropped items land and how carts are numbered; moving carts; what
// marks a page modified; and the per-cart CARTWALL commands as a table of cases.
#include "cartwall_test_bed.h"

#include "playout/carts/cartwall_trigger.h"
#include "recording_action.h"

#include <QtCore/QRect>
#include <QtCore/QTemporaryDir>

#include <set>

using namespace Qt::StringLiterals;
using namespace playouttest;

namespace {

// Also the unit for the timing checks: a command sent between two pulls must be heard in the very
// next block of this many frames.
constexpr int kPeriod = 480;  // what a card pulls at a time
// A fifth of a second in frames. The tests pull this much plus one period before judging the level
// after a stop, and take it off the marker position to stay ahead of the marker's announcement.
constexpr int kLead = kRate / 5;

::testing::AssertionResult Near(float iActual, float iExpected)
{
    // The tolerance is absolute. The quietest cart used with it plays at 0.01, a hundred times the
    // tolerance, so one cart missing or doubled in a sum cannot pass.
    if (std::fabs(iActual - iExpected) <= 1e-4f)
        return ::testing::AssertionSuccess();
    // Returning an AssertionResult instead of a bool puts both levels in the failure text, and
    // callers can still stream their own words after it.
    return ::testing::AssertionFailure() << iActual << " is not " << iExpected;
}

// Builds a trigger completely before attaching it to the cart, so the page never sees one half set
// up. The returned reference lets a test reach the additional actions afterwards.
Ref<ICartwallTrigger> AddTrigger(TInstanceData* iInstance, ICartwallItem* iCart, TCartwallTriggerCondition iCondition,
                                 TCartwallTriggerAction iAction, ICartwallItem* iOther)
{
    // The concrete class is needed here for its setters; the cart's list and the caller get it as
    // the interface.
    Ref<TCartwallTrigger> trigger = Create<TCartwallTrigger>(iInstance);
    trigger->SetCondition(iCondition);
    trigger->SetAction(iAction);
    // The other cart is named by its ID, not by pointer. Null is for actions without a target
    // cart, such as stopping the whole page, and leaves the target unset.
    if (iOther)
        trigger->SetOtherItem(iOther->GetID());
    iCart->GetTriggers()->Add(static_cast<ICartwallTrigger*>(trigger.get()));
    return Ref<ICartwallTrigger>(trigger.get());
}

}  // namespace

// All carts play a constant level, so the output divided by that level gives the number of carts
// sounding. The states alone would not show a cart that starts a period late.
TEST(CartwallPage, FortyEightCartsFiredBackToBackAllSoundWithinOneDevicePeriod)
{
    // 8 × 6 gives exactly 48 cells, one for each cart; with a smaller grid some items would find
    // no place.
    TCartwallBed bed("[Cartwall]\nPlayerCountX=8\nPlayerCountY=6\n");
    // 48 carts at 0.01 add up to 0.48, well below full scale, so the sum stays a true count of the
    // carts.
    constexpr float kLevel = 0.01f;
    bed.AddCarts(bed.Items(std::vector<float>(48, kLevel), 4).get());
    ASSERT_EQ(bed.Page()->GetItems()->GetCount(), 48);
    // A set of pointers drops duplicates, so two carts sharing a player would leave it with fewer
    // than 48 entries.
    std::set<ICartPlayerControl*> players;
    for (int n = 1; n <= 48; ++n) {
        ASSERT_TRUE(bed.Cart(n)) << "cart number " << n;
        ASSERT_EQ(bed.State(n), psStopped) << bed.Player(n)->GetErrorMessage().toStdString();
        players.insert(bed.Player(n).get());
    }
    EXPECT_EQ(players.size(), 48u) << "one player per cart";

    // The first half in one burst: the period after the burst carries all 24 from its first frame.
    for (int n = 1; n <= 24; ++n)
        bed.Control->ExecuteCommand(u"CARTWALL %1 START"_s.arg(n));
    // One pull follows all 24 commands. Its first and last values must both be 0.24: no cart may
    // join late and none may drop out within the period.
    std::vector<float> burst = bed.Pull(kPeriod);
    EXPECT_TRUE(Near(burst[0], 24 * kLevel)) << "first frame after the burst";
    EXPECT_TRUE(Near(LastLevel(burst), 24 * kLevel));

    // The second half one command per period: each period carries every cart fired so far.
    for (int n = 25; n <= 48; ++n) {
        bed.Control->ExecuteCommand(u"CARTWALL %1 START"_s.arg(n));
        std::vector<float> period = bed.Pull(kPeriod);
        // With cart 25 the first value must be 0.25, with cart 26 it must be 0.26. Checking the
        // first value rather than the last means the new cart fills the whole period.
        EXPECT_TRUE(Near(period[0], float(n) * kLevel)) << "cart " << n << " at the start of its period";
    }
    EXPECT_EQ(bed.Page()->GetActiveItemCount(), 48);
    EXPECT_EQ(bed.Control->GetActiveItemCount(), 48);

    bed.Control->ExecuteCommand(u"CARTWALL STOP ALL"_s);
    // The count is read right after the command without waiting, so the carts must already count
    // as stopped; the output gets a lead and a period to fall silent.
    EXPECT_EQ(bed.Page()->GetActiveItemCount(), 0);
    EXPECT_TRUE(Near(LastLevel(bed.Pull(kLead + kPeriod)), 0.0f)) << "silent after STOP ALL";
}

TEST(CartwallPage, ATriggerStartsAnotherCartAtTheStartNextMarkerAndOnStop)
{
    // The levels chosen below halve from cart to cart, so each sum belongs to one set of carts:
    // 0.375 can only be A with B, and 0.1875 only B with C.
    TCartwallBed bed;
    Ref<IPlaylist> items = bed.Items({0.25f, 0.125f, 0.0625f}, 1);
    // The marker is set on the playlist item before it becomes a cart, half a second into A.
    items->GetItem(0)->SetCuePosition(ptStartNext, 0.5);
    bed.AddCarts(items.get());
    Ref<ICartwallItem> a = bed.Cart(1), b = bed.Cart(2), c = bed.Cart(3);
    // Both triggers sit on A and differ in condition and target, so a condition that fired at the
    // wrong moment would show up as the wrong cart playing.
    Ref<ICartwallTrigger> atMarker = AddTrigger(bed.instance(), a.get(), tcOnStartNext, taStartItem, b.get());
    Ref<ICartwallTrigger> onStop = AddTrigger(bed.instance(), a.get(), tcOnStop, taStartItem, c.get());
    // The triggers' additional actions, in the program's action list, record their runs.
    TRecordedRuns::Clear();
    // Runs are looked up by title, so each trigger's action needs its own title to be told apart.
    const QString markerRuns = u"at marker"_s, stopRuns = u"on stop"_s;
    AddRecordingAction(bed.instance(), atMarker->GetAdditionalActions().get(), markerRuns);
    AddRecordingAction(bed.instance(), onStop->GetAdditionalActions().get(), stopRuns);
    const auto runs = [](const QString& iTitle) { return TRecordedRuns::Of(iTitle); };

    bed.Control->ExecuteCommand(u"CARTWALL 1 START"_s);
    // Up to just before the marker is announced: only A.
    bed.Pull(kRate / 2 - kLead - kPeriod);
    // With the pull before it this makes kRate / 2 - kLead frames, or 0.3 s of A, while the marker
    // lies at 0.5 s.
    EXPECT_TRUE(Near(LastLevel(bed.Pull(kPeriod)), 0.25f));
    EXPECT_EQ(bed.State(2), psStopped);

    // Past the marker: the page runs A's trigger and B joins A.
    bed.Pull(kRate / 4);
    // A has now been pulled to 0.55 s, beyond its marker. B's start is waited for, as it need not
    // have happened by the time the pull returns.
    ASSERT_TRUE(WaitUntil([&] { return bed.State(2) == psPlaying; }, std::chrono::seconds(30)));
    EXPECT_EQ(bed.State(3), psStopped) << "the stop trigger waits for the stop";
    // Comparing the whole list checks two things at once: the 0 is the playlist the action was
    // given, and a single entry means a single run. A second run would make it {0, 0}.
    EXPECT_TRUE(WaitUntil([&] { return runs(markerRuns) == std::vector<int>{0}; }))
        << "the additional actions, with the first playlist as default";
    EXPECT_TRUE(runs(stopRuns).empty());
    EXPECT_TRUE(Near(LastLevel(bed.Pull(kPeriod)), 0.375f));

    // A stopped by command: its stop trigger starts C; B plays on.
    bed.Control->ExecuteCommand(u"CARTWALL 1 STOP"_s);
    ASSERT_TRUE(WaitUntil([&] { return bed.State(3) == psPlaying; }, std::chrono::seconds(30)));
    EXPECT_EQ(bed.State(2), psPlaying);
    EXPECT_TRUE(Near(LastLevel(bed.Pull(kLead + kPeriod)), 0.1875f));
    EXPECT_TRUE(WaitUntil([&] { return runs(stopRuns) == std::vector<int>{0}; }));
    // Background runs must finish before the marker's list is read again, or a late second run
    // would go unnoticed.
    EXPECT_TRUE(WaitForBackgroundActionRuns(std::chrono::seconds(30)));
    EXPECT_EQ(runs(markerRuns), std::vector<int>{0}) << "the marker's actions ran once";
}

TEST(CartwallPage, AStopAllTriggerSparesItsOwnCart)
{
    TCartwallBed bed;
    bed.AddCarts(bed.Items({0.25f, 0.125f, 0.0625f}).get());
    // The action covers the whole page, so there is no other cart to pass. The trigger belongs to
    // the last cart started, so carts 1 and 2 are already playing when it fires.
    AddTrigger(bed.instance(), bed.Cart(3).get(), tcOnStart, taStopAllOnThisPage, nullptr);
    bed.Control->ExecuteCommand(u"CARTWALL 1 START"_s);
    bed.Control->ExecuteCommand(u"CARTWALL 2 START"_s);
    bed.Control->ExecuteCommand(u"CARTWALL 3 START"_s);
    ASSERT_TRUE(WaitUntil([&] { return bed.State(1) == psStopped && bed.State(2) == psStopped; },
                          std::chrono::seconds(30)));
    // Read only after carts 1 and 2 have stopped: by then the trigger has acted, so a cart that
    // stopped itself would be caught.
    EXPECT_EQ(bed.State(3), psPlaying);
    EXPECT_TRUE(Near(LastLevel(bed.Pull(kLead + kPeriod)), 0.0625f));
}

TEST(CartwallPage, TheNextSequenceStopsTheCurrentCartAndStartsTheNextStoppedOne)
{
    TCartwallBed bed;
    bed.AddCarts(bed.Items({0.25f, 0.125f, 0.0625f}).get());
    Ref<ICartwallItem> a = bed.Cart(1), b = bed.Cart(2), c = bed.Cart(3);
    Ref<IStrings> sequence(new TStringsAdapter());
    // The unknown ID stands between A and B, so stepping on from A must pass over it instead of
    // ending the sequence or returning nothing.
    sequence->AddStringArray({a->GetID(), u"{no such cart}"_s, b->GetID(), c->GetID()});
    bed.Page()->SetSequence(sequence.get());
    bed.Renumber();
    EXPECT_FALSE(bed.Page()->GetCurrentInSequence());
    EXPECT_EQ(bed.Page()->GetNextInSequence().get(), a.get()) << "none plays: the first";

    bed.Control->ExecuteCommand(u"CARTWALL NEXT"_s);
    EXPECT_EQ(bed.State(1), psPlaying);
    // The cart's state is checked at once, but the place in the sequence is waited for. The second
    // NEXT goes out only when B is known to be next.
    ASSERT_TRUE(WaitUntil([&] { return bed.Page()->GetNextInSequence().get() == b.get(); }, std::chrono::seconds(30)));
    EXPECT_EQ(bed.Page()->GetCurrentInSequence().get(), a.get());

    bed.Control->ExecuteCommand(u"CARTWALL NEXT"_s);
    // No wait here: one NEXT must have stopped A and started B by the time the command returns.
    EXPECT_EQ(bed.State(1), psStopped);
    EXPECT_EQ(bed.State(2), psPlaying);
    ASSERT_TRUE(WaitUntil([&] { return bed.Page()->GetNextInSequence().get() == c.get(); }, std::chrono::seconds(30)));
    EXPECT_EQ(bed.Page()->GetCurrentItem().get(), b.get()) << "the most recently started cart";
    EXPECT_TRUE(Near(LastLevel(bed.Pull(kLead + kPeriod)), 0.125f));
}

TEST(CartwallPage, DroppedItemsFindFreeCellsAndAreNumberedByTheGrid)
{
    // A 4 × 2 grid, default size 1 × 1, left to right: three items from (0, 0) on.
    {
        TCartwallBed bed;
        bed.AddCarts(bed.Items({0.1f, 0.1f, 0.1f}).get());
        bed.Renumber();
        for (int n = 1; n <= 3; ++n) {
            ASSERT_TRUE(bed.Cart(n)) << n;
            // Right and bottom lie one past the last cell: cart 2 is {1, 0, 2, 1}, one cell wide
            // at column 1.
            EXPECT_EQ(bed.Cart(n)->GetRect(), (TCartRect{n - 1, 0, n, 1})) << n;
        }
        // The rest of the grid, then nothing more fits.
        bed.AddCarts(bed.Items(std::vector<float>(5, 0.1f)).get());
        EXPECT_EQ(bed.Page()->GetItems()->GetCount(), 8);
        // With 3 + 5 = 8 carts the 4 × 2 grid is full. The call must report that by returning
        // false and must leave the list as it was.
        EXPECT_FALSE(bed.Page()->AddPlaylistItems(bed.Items({0.1f}).get(), QPoint(0, 0), false));
        EXPECT_EQ(bed.Page()->GetItems()->GetCount(), 8);
    }
    // Default size 2 × 1 with a cart at (1, 0): the new cart at (0, 0) shrinks to 1 × 1.
    {
        TCartwallBed bed;
        bed.AddCarts(bed.Items({0.1f}).get());
        // QRect built from two points includes both corners, so the same point twice means one
        // cell, unlike TCartRect with its exclusive edges.
        ASSERT_TRUE(bed.Page()->PositionItem(bed.Page()->GetItems()->GetItem(0).get(), QRect(QPoint(1, 0), QPoint(1, 0))));
        bed.Control->SetDefaultWidth(2);
        bed.AddCarts(bed.Items({0.1f}).get());
        // At its default width the cart would cover (0, 0) and (1, 0), and the second is taken. It
        // gives up width rather than moving to a place with more room.
        EXPECT_EQ(bed.Page()->GetItems()->GetItem(1)->GetRect(), (TCartRect{0, 0, 1, 1}));
        // A 2 × 1 cart where there is room.
        bed.AddCarts(bed.Items({0.1f}).get());
        // Columns 0 and 1 are occupied now, so the first free cell is (2, 0), and columns 2 and 3
        // hold the full width of two.
        EXPECT_EQ(bed.Page()->GetItems()->GetItem(2)->GetRect(), (TCartRect{2, 0, 4, 1}));
    }
    // Top to bottom on a 3 × 2 grid: the scan goes column by column, (1, 1) is number 4.
    {
        TCartwallBed bed("[Cartwall]\nPlayerCountX=3\nPlayerCountY=2\nNumbering=TopToBottom\n");
        bed.AddCarts(bed.Items({0.1f, 0.1f, 0.1f, 0.1f}).get());
        bed.Renumber();
        EXPECT_EQ(bed.Page()->GetItems()->GetItem(1)->GetRect(), (TCartRect{0, 1, 1, 2}));
        EXPECT_EQ(bed.Page()->GetItems()->GetItem(3)->GetRect(), (TCartRect{1, 1, 2, 2}));
        // Counting down the columns with two rows, the number is x * 2 + y + 1, so (1, 1) gives 2
        // + 1 + 1 = 4. The next line checks the way back from number to cell.
        EXPECT_EQ(bed.Page()->GetItems()->GetItem(3)->GetIndex(), 4);
        EXPECT_EQ(bed.Control->IndexToPosition(4), QPoint(1, 1));
    }
}

TEST(CartwallPage, NumberingModes)
{
    // Carts at (2, 0), (0, 1) and (1, 0) on a 4 × 2 grid; the numbers each mode gives them.
    struct TCase {
        TCartwallNumbering Numbering;
        // In list order, not grid order: the first number belongs to the cart at (2, 0). Zero
        // means the cart has no number.
        std::array<int, 3> Numbers;
    };
    // Left to right gives y * 4 + x + 1, so (0, 1) is 5; top to bottom gives x * 2 + y + 1, so (2,
    // 0) is 5. The occupied modes follow the same scans but count only cells with a cart: left to
    // right meets (1, 0), (2, 0), (0, 1) and numbers them 1, 2, 3.
    const TCase cases[] = {
        {cnNone, {0, 0, 0}},
        {cnLeftToRight, {3, 5, 2}},
        {cnTopToBottom, {5, 2, 3}},
        {cnLeftToRightOccupied, {2, 3, 1}},
        {cnTopToBottomOccupied, {3, 1, 2}},
    };
    TCartwallBed bed;
    bed.AddCarts(bed.Items({0.1f, 0.1f, 0.1f}).get());
    Ref<ICartwallItemList> carts = bed.Page()->GetItems();
    // The carts start at (0, 0), (1, 0) and (2, 0). Cart 0 wants the cell of cart 2, which wants
    // the cell of cart 1, so cart 1 has to leave first and cart 0 goes last.
    const QPoint cells[] = {{2, 0}, {0, 1}, {1, 0}};
    // Moved in an order in which no cart lands on one not yet moved.
    for (int i : {1, 2, 0})
        ASSERT_TRUE(bed.Page()->PositionItem(carts->GetItem(i).get(), QRect(cells[i], cells[i]))) << i;
    for (const TCase& c : cases) {
        bed.Control->SetNumbering(c.Numbering);
        bed.Renumber();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(carts->GetItem(i)->GetIndex(), c.Numbers[std::size_t(i)])
                << "mode " << int(c.Numbering) << " cart " << i;
    }
    // Two carts on one cell under left to right: the first in list order keeps the number.
    bed.Control->SetNumbering(cnLeftToRight);
    Ref<TAudioCartwallItem> twin = Create<TAudioCartwallItem>(bed.instance(), bed.Bed.Item(ConstantWav(kRate, 0.1f)).get());
    twin->SetRect(TCartRect{2, 0, 3, 1});
    // Added straight to the list, because PositionItem refuses a cell that another cart holds and
    // could not produce this overlap.
    carts->Add(static_cast<ICartwallItem*>(twin.get()));
    bed.Renumber();
    EXPECT_EQ(carts->GetItem(0)->GetIndex(), 3);
    EXPECT_EQ(twin->GetIndex(), 0);
    EXPECT_NE(twin->GetID(), QString()) << "a cart entering the page gets an ID";
}

TEST(CartwallPage, MovingMarksThePageModifiedSelectingDoesNotAndSavingClearsIt)
{
    TCartwallBed bed;
    bed.AddCarts(bed.Items({0.1f, 0.1f}).get());
    Ref<ICartwallPageControl> page = bed.Page();
    // Clears the flag after the carts were added, so that a later true can only come from the
    // steps below.
    page->SetModified(false);
    Ref<ICartwallItem> first = page->GetItems()->GetItem(0);

    page->SelectItem(first.get());
    bed.Control->SetNumbering(cnTopToBottom);
    bed.Renumber();
    EXPECT_TRUE(first->GetSelected());
    EXPECT_FALSE(page->GetModified()) << "selection and numbers are not part of the page";

    // A refused move returns false; the accepted one after it goes to the last cell of the grid,
    // which is free.
    EXPECT_FALSE(page->PositionItem(first.get(), QRect(QPoint(1, 0), QPoint(1, 0)))) << "onto the other cart";
    EXPECT_TRUE(page->PositionItem(first.get(), QRect(QPoint(3, 1), QPoint(3, 1))));
    EXPECT_EQ(first->GetWidth(), 1);
    // The flag may follow the move with a delay, so it is waited for. Saving, in contrast, must
    // have cleared it when the call returns.
    ASSERT_TRUE(WaitUntil([&] { return page->GetModified(); }, std::chrono::seconds(30)));

    QTemporaryDir folder;
    const QString file = folder.filePath(u"page.qcp"_s);
    page->SaveToFile(file);
    EXPECT_FALSE(page->GetModified());
    EXPECT_EQ(page->GetFilename(), file);

    // The file brings back the carts where they were, with new players.
    Ref<ICartwallPageControl> other = bed.Control->AddPage(true);
    other->LoadFromFile(file);
    bed.WaitLoaded();
    ASSERT_EQ(other->GetItems()->GetCount(), 2);
    EXPECT_EQ(other->GetItems()->GetItem(0)->GetRect(), (TCartRect{3, 1, 4, 2}));
    // IDs must survive saving and loading, since triggers and the NEXT sequence refer to carts by
    // ID.
    EXPECT_EQ(other->GetItems()->GetItem(0)->GetID(), first->GetID());
    EXPECT_TRUE(other->GetPlayerControl(0));
    // The two pages hold carts with the same IDs at the same time, so the players must be separate
    // for one page not to control the other's sound.
    EXPECT_NE(other->GetPlayerControl(0).get(), page->GetPlayerControl(0).get());
    EXPECT_FALSE(other->GetModified());
}

TEST(CartwallPage, ReplacingThePlayingFirstCartKeepsItOnAir)
{
    TCartwallBed bed;
    bed.AddCarts(bed.Items({0.25f}).get());
    bed.Control->ExecuteCommand(u"CARTWALL 1 START"_s);
    Ref<ICartwallItem> playing = bed.Cart(1);
    // The last argument is true here, unlike in the call on the full grid, and the drop aims at
    // the playing cart's own cell. The playing cart stays and the new one goes to the next free
    // cell, (1, 0), so the call still succeeds.
    ASSERT_TRUE(bed.Page()->AddPlaylistItems(bed.Items({0.125f}).get(), QPoint(0, 0), true));
    bed.WaitLoaded();
    EXPECT_EQ(bed.Page()->GetItemAtPos(QPoint(0, 0)).get(), playing.get());
    EXPECT_TRUE(bed.Page()->GetItemAtPos(QPoint(1, 0)));
    EXPECT_EQ(bed.State(1), psPlaying);
    EXPECT_FALSE(bed.Page()->CanCloseItem(playing.get()));
}

TEST(CartwallPage, CartCommandsOfTheVocabulary)
{
    // Four loaded carts (numbers 1 .. 4) of which 2 and 4 are selected and 1 plays when the
    // command comes; what each cart is afterwards.
    struct TCase {
        const char* Command;
        std::array<TPlayerState, 4> States;  // psEmpty: the cart is gone
        // Looked at only for carts still on the page; for a closed cart the value here has no
        // effect.
        std::array<bool, 4> Selected;
    };
    // The four carts fill the first row, so column 2 holds cart 2: columns count from 1.
    // SELECT/DESELECT flips each cart by itself, turning 2 and 4 selected into 1 and 3. CLOSE by
    // number removes even the playing cart 1. A number without a cart, one too large for a 32-bit
    // int and a lower-case verb must all leave the starting state untouched.
    const TCase cases[] = {
        {"CARTWALL 3 START", {psPlaying, psStopped, psPlaying, psStopped}, {false, true, false, true}},
        {"CARTWALL 1 STOP", {psStopped, psStopped, psStopped, psStopped}, {false, true, false, true}},
        {"CARTWALL 1 PAUSE", {psPaused, psStopped, psStopped, psStopped}, {false, true, false, true}},
        {"CARTWALL 1 START/STOP", {psStopped, psStopped, psStopped, psStopped}, {false, true, false, true}},
        {"CARTWALL 2 CLICK", {psPlaying, psPlaying, psStopped, psStopped}, {false, true, false, true}},
        {"CARTWALL ALL START", {psPlaying, psPlaying, psPlaying, psPlaying}, {false, true, false, true}},
        {"CARTWALL ALL STOP", {psStopped, psStopped, psStopped, psStopped}, {false, true, false, true}},
        {"CARTWALL SELECTED START", {psPlaying, psPlaying, psStopped, psPlaying}, {false, true, false, true}},
        {"CARTWALL SELECTED CLOSE", {psPlaying, psEmpty, psStopped, psEmpty}, {false, false, false, false}},
        {"CARTWALL 3 SELECT", {psPlaying, psStopped, psStopped, psStopped}, {false, true, true, true}},
        {"CARTWALL 2 DESELECT", {psPlaying, psStopped, psStopped, psStopped}, {false, false, false, true}},
        {"CARTWALL ALL SELECT/DESELECT", {psPlaying, psStopped, psStopped, psStopped}, {true, false, true, false}},
        {"CARTWALL 1 CLOSE", {psEmpty, psStopped, psStopped, psStopped}, {false, true, false, true}},
        {"CARTWALL ALL CLOSE", {psEmpty, psEmpty, psEmpty, psEmpty}, {false, false, false, false}},
        {"CARTWALL 9 START", {psPlaying, psStopped, psStopped, psStopped}, {false, true, false, true}},
        {"CARTWALL 99999999999 START", {psPlaying, psStopped, psStopped, psStopped}, {false, true, false, true}},
        {"CARTWALL 2 start", {psPlaying, psStopped, psStopped, psStopped}, {false, true, false, true}},
        {"CARTWALL COLUMN 2 START", {psPlaying, psPlaying, psStopped, psStopped}, {false, true, false, true}},
        {"CARTWALL COLUMN 1 STOP", {psStopped, psStopped, psStopped, psStopped}, {false, true, false, true}},
        {"CARTWALL 2 VOLUME 50%", {psPlaying, psStopped, psStopped, psStopped}, {false, true, false, true}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command);
        // A new bed for each command, so closed carts, selections and volumes do not carry over
        // into the next case.
        TCartwallBed bed;
        bed.AddCarts(bed.Items({0.1f, 0.1f, 0.1f, 0.1f}).get());
        bed.Renumber();
        // These references keep carts and players alive through a CLOSE, so they can still be
        // compared and asked for their state afterwards.
        std::array<Ref<ICartwallItem>, 4> carts;
        std::array<Ref<ICartPlayerControl>, 4> players;
        for (int n = 1; n <= 4; ++n) {
            carts[std::size_t(n - 1)] = bed.Cart(n);
            players[std::size_t(n - 1)] = bed.Player(n);
            ASSERT_TRUE(players[std::size_t(n - 1)]);
        }
        bed.Page()->SelectItem(carts[1].get());
        bed.Page()->SelectItem(carts[3].get());
        // The starting state is set through the page and the player directly, so the command under
        // test is the only one that runs.
        players[0]->Play();

        bed.Control->ExecuteCommand(QString::fromUtf8(c.Command));
        Ref<ICartwallItemList> list = bed.Page()->GetItems();
        for (std::size_t i = 0; i < 4; ++i) {
            // Looked up by pointer, not by number, so a cart is recognised whatever number the
            // command leaves it with.
            const bool present = list->IndexOf(carts[i].get()) >= 0;
            EXPECT_EQ(present, c.States[i] != psEmpty) << "cart " << i + 1;
            if (present) {
                // Read without waiting: the command must have taken full effect by the time
                // ExecuteCommand returns.
                EXPECT_EQ(players[i]->GetState(), c.States[i]) << "cart " << i + 1;
                EXPECT_EQ(carts[i]->GetSelected(), c.Selected[i]) << "cart " << i + 1;
            } else {
                // The exact state of a closed cart's player is left open; it only must not play
                // on.
                EXPECT_NE(players[i]->GetState(), psPlaying) << "a closed cart goes silent";
            }
        }
        // The player reports decibels: 50% is 20 * log10(0.5), about -6.02 dB.
        if (QString::fromUtf8(c.Command).contains(u"VOLUME"_s))
            EXPECT_NEAR(players[1]->GetVolume(), -6.0206, 0.01);
    }
}

TEST(CartwallPage, OneSelectedCartPerColumnAndNoneWhileTheColumnPlays)
{
    // With four columns cart n lies in column (n - 1) % 4, so carts 1 and 5 meet in column 0.
    // Eight carts fill both rows.
    TCartwallBed bed("[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\nSelectionInterlockColumn=on\n");
    bed.AddCarts(bed.Items(std::vector<float>(8, 0.1f)).get());
    Ref<ICartwallPageControl> page = bed.Page();
    // Carts 1 and 5 share column 0, cart 2 is in column 1.
    page->SelectItem(bed.Cart(1).get());
    page->SelectItem(bed.Cart(2).get());
    page->SelectItem(bed.Cart(5).get());
    // The latest selection wins within a column, and cart 2 shows that other columns are left
    // alone.
    EXPECT_FALSE(bed.Cart(1)->GetSelected()) << "deselected by its column neighbour";
    EXPECT_TRUE(bed.Cart(2)->GetSelected());
    EXPECT_TRUE(bed.Cart(5)->GetSelected());

    // The options are a local value, so the added flag takes effect only through SetOptions.
    // Starting from the current set keeps the column interlock switched on.
    TCartwallOptions options = bed.Control->GetOptions();
    options.Include(coSelectionInterlockColumnPlaying);
    bed.Control->SetOptions(options);
    bed.Player(1)->Play();
    page->SelectItem(bed.Cart(1).get());
    // The refused selection must change nothing: cart 5 keeps its own, rather than being
    // deselected for a cart that then is not selected either.
    EXPECT_FALSE(bed.Cart(1)->GetSelected()) << "its column plays";
    EXPECT_TRUE(bed.Cart(5)->GetSelected());
    // Once nothing plays in the column the plain interlock applies again, so selecting cart 1 now
    // succeeds and takes the selection from cart 5.
    bed.Player(1)->Stop();
    page->SelectItem(bed.Cart(1).get());
    EXPECT_TRUE(bed.Cart(1)->GetSelected());
    EXPECT_FALSE(bed.Cart(5)->GetSelected());
}
