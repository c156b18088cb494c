// The item properties dialog on the instance the program's start-up makes (its audio module's
// engine rendering offline): the pages that modules register, in their order and shown only for
// the items they apply to; the clone edited through the cue marker list while the item itself
// keeps its values until OK; Cancel and refused warnings leaving the item as it was; the cue data
// list; the Extra PFL found by its item; a screenshot to look at.
#include "../app/startup_instance.h"
#include "../playout/playout_test_bed.h"

#include "app/remote/remote_controller.h"
#include "audio/silence/silence_playlist_item.h"
#include "playout/sources/source_control.h"
#include "classes/xml/strings.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_rec.h"
#include "classes/threads/message_types.h"
#include "gui/dialogs/dialogs.h"
#include "gui/itemprops/cue_data_list.h"
#include "gui/itemprops/cue_data_page.h"
#include "gui/itemprops/cue_marker_list.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "playlist/cue/cue_data.h"
#include "playlist/cue/cueable_playlist_item.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTabWidget>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// A cueable item whose only addition is one consistency check triggered by its comment. The dialog
// clones the fixture's instance of it, so a test can make the clone inconsistent through
// SetComment while the item itself stays consistent.
class TPropsTestItem : public TCueablePlaylistItem {
    SENDALON_CLASS(TPropsTestItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("PropsTestItem").Description("Props test item"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    // Protected, so the item can neither stand on the stack nor be deleted directly; the tests
    // hold it through Ref.
    ~TPropsTestItem() override = default;
    // A comment of "inconsistent" is something to warn about.
    Ref<IStrings> DoConsistencyCheck() override
    {
        // The inherited warnings come first and are kept. The warning test compares the whole text
        // with this one sentence, so it also relies on the base class finding nothing wrong with
        // the fixture's item.
        Ref<IStrings> result = TCueablePlaylistItem::DoConsistencyCheck();
        if (GetComment() == u"inconsistent"_s)
            result->Add(u"The comment says the item is inconsistent"_s);
        return result;
    }
};

// A page that records what the dialog asks of it and applies to items whose title does not
// start with its refusal prefix.
class TRecordingPage : public TBaseEditPlaylistItemPageForm {
public:
    TRecordingPage(QWidget* iParent, IInstanceData* iInstance, QString iRefuse)
        : TBaseEditPlaylistItemPageForm(iParent, iInstance), fRefuse(std::move(iRefuse)) { }
    bool SupportsItem(const TEditPlaylistItemPageItemInfo& iInfo) override
    {
        // The test for an empty prefix is needed because startsWith is true for an empty string:
        // without it, a page made with no prefix would refuse every title instead of none.
        return fRefuse.isEmpty() || !iInfo.Item->GetTitle().startsWith(fRefuse);
    }
    // Counted per page, so a test can tell a page that was loaded or saved once from one that was
    // passed over because it is hidden.
    int Loads = 0;
    int Saves = 0;
    IPlaylistItem* LoadedItem = nullptr;
    IPlaylistItem* LoadedOriginal = nullptr;

protected:
    void LoadFromItem() override
    {
        // Keeps both pointers as the dialog hands them out, so a test can check that Item() is the
        // clone and OriginalItem() the edited item. They are only compared, never followed.
        ++Loads;
        LoadedItem = Item();
        LoadedOriginal = OriginalItem();
    }
    void SaveToItem() override { ++Saves; }

private:
    QString fRefuse;
};

// The cue markers and the cue data of the clone, as a cue editor shows them.
class TCuePage : public TBaseEditPlaylistItemPageForm {
public:
    TCuePage(QWidget* iParent, IInstanceData* iInstance) : TBaseEditPlaylistItemPageForm(iParent, iInstance)
    {
        // Passing the page as parent makes it own the layout and both editors, so nothing here
        // needs deleting. The marker list takes the spare height through its stretch of 1, while
        // the cue data form is held to 120 pixels.
        auto* layout = new QVBoxLayout(this);
        Markers = new TCueMarkerTreeView(this, iInstance, TCuePositionTypes::All());
        Other = new TEditCueDataForm(this, iInstance);
        Other->setMaximumHeight(120);
        // This is the list inside the cue data form, not a widget of its own, which is why it is
        // not added to the layout.
        CueData = Other->List();
        layout->addWidget(Markers, 1);
        layout->addWidget(Other);
    }
    bool SupportsItem(const TEditPlaylistItemPageItemInfo& iInfo) override { return iInfo.Item->IsCueable(); }
    // Lets a dialog opened with omPlayback start on this page.
    bool IsDefaultPlaybackPage() const override { return true; }
    TCueMarkerTreeView* Markers;
    TEditCueDataForm* Other;
    TCueDataTreeView* CueData;

protected:
    void LoadFromItem() override
    {
        // Both editors are given the clone's own data and change it directly. That is why this
        // page has no SaveToItem: by the time OK is pressed the clone already holds the edits.
        Markers->SetItem(Item());
        Other->SetCueData(Item()->GetCueData().get());
    }
    void DoReleaseItem() override
    {
        // Undoes LoadFromItem, so that neither editor goes on working on a clone the dialog is
        // giving up. With a null item the marker list disables its buttons.
        Markers->SetItem(nullptr);
        Other->SetCueData(nullptr);
    }
};

// Registrations that end with the test.
class TPageRegistrations {
public:
    ~TPageRegistrations()
    {
        // The registrations are static and not tied to a dialog or an instance, so a page left
        // registered would turn up as an extra tab in the dialogs of later tests.
        for (int token : fTokens)
            TEditPlaylistItemPages::Unregister(token);
    }
    // Registers a page for the rest of the test and keeps the token needed to take it back. The
    // maker runs later, when a dialog builds its pages, so whatever it captures by reference must
    // still exist then.
    void Add(const QString& iID, const QString& iCaption, int iPriority,
             std::function<TBaseEditPlaylistItemPageForm*(QWidget*, IInstanceData*)> iCreate)
    {
        fTokens.push_back(TEditPlaylistItemPages::Register({iID, iCaption, iPriority, std::move(iCreate)}));
    }

private:
    std::vector<int> fTokens;
};

void Pump()
{
    // Several short rounds, because handling one event may post others. A round ends early when
    // the queue is empty, so Pump does not wait for other threads; tests that expect something
    // from one call it in a loop with a time limit.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Gives each test a fresh instance, one 180 s item with three cue positions and two track markers,
// and the cue page at priority 100. Tests open dialogs on that item with Open and press marker
// buttons with Click.
class ItemPropsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An error box (a playback that cannot start) must not wait for an operator.
        SetDialogsNonInteractive(true);
        fItem = Create<TPropsTestItem>(fInstance);
        fItem->SetTitle(u"Morning Song"_s);
        fItem->SetArtist(u"The Testers"_s);
        fItem->SetDuration(180);
        fItem->SetCuePosition(ptCueIn, 2.0);
        fItem->SetCuePosition(ptOutro, 170.25);
        // A negative position counts back from the end: -1.5 in an item of 180 s lies at 178.5 s.
        fItem->SetCuePosition(ptCueOut, -1.5);
        // The later marker is added first, so the list test, which expects 12.5 s above 95 s,
        // shows that the list sorts by time and not by order of adding.
        fItem->GetCueData()->Add(static_cast<ICueDataItem*>(Create<TTrackCueDataItem>(fInstance, 95.0).get()));
        fItem->GetCueData()->Add(static_cast<ICueDataItem*>(Create<TTrackCueDataItem>(fInstance, 12.5).get()));
        fPages.Add(u"CueTest"_s, u"Cue Editor"_s, 100, [](QWidget* p, IInstanceData* i) { return new TCuePage(p, i); });
    }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body early, but TearDown still runs, so dialogs left
        // open are deleted here. They must go while the instance and the page registrations still
        // exist.
        for (const QPointer<TEditPlaylistItemForm>& dialog : TEditPlaylistItemForm::OpenDialogs())
            delete dialog.data();
        // A playback still being built on its worker uses the instance.
        EXPECT_TRUE(WaitForPFLSourceBuilds(60000));
        Pump();
        // The setting belongs to no instance, so it would otherwise carry over into whatever test
        // runs next.
        SetDialogsNonInteractive(false);
    }
    TEditPlaylistItemForm* Open(TEditPlaylistItemOpenMode iMode = omFirst, bool iReadOnly = false)
    {
        // The last argument is true here and false in the test that calls ShowModal. Such a
        // non-modal dialog frees itself when it closes, so a test that closes it should hold the
        // result in a QPointer, not a plain pointer.
        auto* form = new TEditPlaylistItemForm(nullptr, fInstance, nullptr, fItem.get(), iMode, false, iReadOnly, true);
        form->show();
        Pump();
        return form;
    }
    static TCuePage* CuePage(TEditPlaylistItemForm* iForm)
    {
        // Finds the page by its type and not by its tab index, since the index shifts with the
        // other pages a test registers. Returns null if the dialog has no cue page; Click relies
        // on there being one.
        for (TBaseEditPlaylistItemPageForm* page : iForm->PageForms())
            if (auto* cue = dynamic_cast<TCuePage*>(page))
                return cue;
        return nullptr;
    }
    // Clicks a button of a row in the list of the dialog's cue page.
    static void Click(TEditPlaylistItemForm* iForm, TCuePositionType iType, TCueButtonType iButton,
                      Qt::KeyboardModifiers iModifiers = {})
    {
        TCueButton* button = CuePage(iForm)->Markers->Button(iType, iButton);
        // A failed ASSERT returns from this helper only. The calling test carries on without the
        // click and then fails at its own expectations.
        ASSERT_TRUE(button->isVisible());
        // The modifiers travel with the click, as they choose the step: a second with Ctrl, a
        // tenth with Shift, a hundredth with neither.
        QTest::mouseClick(button, Qt::LeftButton, iModifiers, button->rect().center());
        Pump();
    }

    // The order of these members matters. The instance pointer and the item are taken from fRun,
    // so it must be made first; destruction runs backwards, ending the page registrations, then
    // releasing the item, then ending the instance.
    startuptest::TStartupInstance fRun {startuptest::OfflineStartup()};
    TInstanceData* fInstance = fRun.instance();
    Ref<TPropsTestItem> fItem;
    TPageRegistrations fPages;
};

TEST_F(ItemPropsTest, PagesStandInPriorityOrderAndOnlyForItemsTheyApplyTo)
{
    std::vector<TRecordingPage*> made;
    auto maker = [&made](QString iRefuse) {
        // The refusal prefix is copied because this inner function runs when the dialog is built,
        // long after maker has returned. The vector is shared by reference so that every page made
        // ends up in the test's own list.
        return [&made, iRefuse](QWidget* p, IInstanceData* i) {
            auto* page = new TRecordingPage(p, i, iRefuse);
            made.push_back(page);
            return page;
        };
    };
    fPages.Add(u"Earlier"_s, u"Earlier"_s, 1, maker({}));
    fPages.Add(u"General"_s, u"General"_s, 0, maker({}));
    fPages.Add(u"Later"_s, u"Later"_s, 1, maker(u"Morning"_s));

    TEditPlaylistItemForm* form = Open();
    QTabWidget* tabs = form->Pages();
    QStringList captions;
    for (int i = 0; i < tabs->count(); ++i)
        captions << tabs->tabText(i);
    // Ascending priority; of two equal ones the class made later stands first.
    EXPECT_EQ(captions, (QStringList {u"General"_s, u"Later"_s, u"Earlier"_s, u"Cue Editor"_s}));
    EXPECT_TRUE(tabs->isTabVisible(0));
    EXPECT_FALSE(tabs->isTabVisible(1)) << "the page refuses titles starting with Morning";
    EXPECT_TRUE(tabs->isTabVisible(2));
    EXPECT_EQ(form->windowTitle(), u"Morning Song - The Testers"_s);

    ASSERT_EQ(made.size(), 3u);
    // The vector is in order of making, which differs from the order of the tabs: the refusing
    // page is made last, at index 2, but stands at tab 1 because it goes before the page of equal
    // priority.
    TRecordingPage* refusing = made[2];
    EXPECT_EQ(refusing->Loads, 0);
    EXPECT_EQ(made[0]->Loads, 1);
    // Pages edit the clone and only read the item.
    EXPECT_EQ(made[0]->LoadedOriginal, fItem.get());
    // The clone has to be a different object, or edits would reach the item before OK.
    EXPECT_NE(made[0]->LoadedItem, fItem.get());
    EXPECT_EQ(made[0]->LoadedItem, form->ClonedItem());

    form->Ok();
    EXPECT_EQ(made[0]->Saves, 1);
    EXPECT_EQ(made[1]->Saves, 1);
    EXPECT_EQ(refusing->Saves, 0) << "a hidden page is never saved";
}

TEST_F(ItemPropsTest, MarkerEditsReachTheItemOnlyThroughOk)
{
    // Subscribed before the dialog opens, so the message that follows OK cannot be missed.
    TVCLMessageQueue after(fInstance, u"ItemPropsTest"_s, false);
    std::vector<TMessageRec> broadcasts;
    after.SetOnMessage([&broadcasts](const TMessageRec& iMessage) { broadcasts.push_back(iMessage); });
    after.SubscribeToMessage(MSG_AFTEREDITPLAYLISTITEM);

    // A QPointer turns null when the dialog is destroyed, which is how the test sees that OK has
    // freed it.
    QPointer<TEditPlaylistItemForm> form = Open(omPlayback);
    ASSERT_EQ(form->Pages()->currentIndex(), 0) << "the Extra PFL opens on the playback page";
    TCuePage* page = CuePage(form);
    ASSERT_TRUE(page);
    IPlaylistItem* clone = form->ClonedItem();
    EXPECT_EQ(page->Markers->Item(), clone);

    // Ctrl steps a whole second, Shift a tenth, nothing a hundredth.
    Click(form, ptCueIn, btPlus, Qt::ControlModifier);
    Click(form, ptCueIn, btPlus, Qt::ShiftModifier);
    Click(form, ptCueIn, btPlus);
    // From 2.0 the three clicks give 2.0 + 1 + 0.1 + 0.01 = 3.11. The tolerance is there because
    // these fractions have no exact binary form and their sum may be off in the last digits.
    EXPECT_NEAR(clone->GetCuePosition(ptCueIn), 3.11, 1e-9);
    TCuePositionType selected;
    // Nothing has selected a row explicitly, so this shows that clicking a row's button selects
    // the row as well.
    ASSERT_TRUE(page->Markers->GetSelectedPositionType(selected));
    EXPECT_EQ(selected, ptCueIn);
    Click(form, ptOutro, btClear);
    // Reverse turns the end-relative -1.5 into the same place counted from the start, 180 - 1.5 =
    // 178.5. Clear, one line up, sets the position to 0, which means unset.
    Click(form, ptCueOut, btReverse);
    EXPECT_EQ(clone->GetCuePosition(ptOutro), 0);
    EXPECT_NEAR(clone->GetCuePosition(ptCueOut), 178.5, 1e-9);
    // The item itself is untouched while the dialog is open.
    EXPECT_EQ(fItem->GetCuePosition(ptCueIn), 2.0);
    EXPECT_EQ(fItem->GetCuePosition(ptOutro), 170.25);
    EXPECT_EQ(fItem->GetCuePosition(ptCueOut), -1.5);

    form->OkButton()->click();
    Pump();
    EXPECT_TRUE(form.isNull()) << "OK closes and frees a non-modal dialog";
    EXPECT_NEAR(fItem->GetCuePosition(ptCueIn), 3.11, 1e-9);
    EXPECT_EQ(fItem->GetCuePosition(ptOutro), 0);
    EXPECT_NEAR(fItem->GetCuePosition(ptCueOut), 178.5, 1e-9);

    QElapsedTimer timer;
    timer.start();
    // The message arrives through the event loop, so the test pumps until it is there and gives up
    // after 30 s. The size check that follows also fails if more than one had come in by then.
    while (broadcasts.empty() && timer.elapsed() < 30000)
        Pump();
    ASSERT_EQ(broadcasts.size(), 1u);
    // The message must carry the item itself, not the clone. Both sides are brought to
    // IPlaylistItem first, because pointers to different interfaces of one object need not be
    // equal.
    EXPECT_EQ(QueryRef<IPlaylistItem>(broadcasts[0].Data.value(0).value<Ref<IInterface>>().get()).get(),
              static_cast<IPlaylistItem*>(fItem.get()));
}

TEST_F(ItemPropsTest, CancelAndRefusedWarningsLeaveTheItemAsItWas)
{
    // The whole XML is compared, so a change to any property it contains is noticed, not just one
    // to the cue position the test edits.
    const QString before = fItem->GetXML(false);
    {
        QPointer<TEditPlaylistItemForm> form = Open();
        Click(form, ptCueIn, btMinus, Qt::ControlModifier);
        EXPECT_NEAR(form->ClonedItem()->GetCuePosition(ptCueIn), 1.0, 1e-9);
        form->CancelButton()->click();
        Pump();
        EXPECT_TRUE(form.isNull());
        EXPECT_EQ(fItem->GetXML(false), before);
    }
    {
        // Refusing the warnings keeps the dialog open and the item as it was; ignoring them saves.
        QPointer<TEditPlaylistItemForm> form = Open();
        // Only the clone gets the comment, so the warning below shows that the check runs on the
        // edited values before they are copied to the item.
        form->ClonedItem()->SetComment(u"inconsistent"_s);
        QString warned;
        bool ignore = false;
        // The answer is captured by reference, so the second Ok gets a different reply from the
        // same callback.
        form->OnConfirmWarnings = [&](const QString& iWarnings) {
            warned = iWarnings;
            return ignore;
        };
        form->Ok();
        Pump();
        EXPECT_EQ(warned, u"The comment says the item is inconsistent"_s);
        ASSERT_FALSE(form.isNull()) << "a refused warning keeps the dialog open";
        EXPECT_EQ(fItem->GetXML(false), before);
        ignore = true;
        form->Ok();
        Pump();
        EXPECT_TRUE(form.isNull());
        EXPECT_EQ(fItem->GetComment(), u"inconsistent"_s);
    }
}

TEST_F(ItemPropsTest, ReadOnlyDialogAndRemoteCommands)
{
    const QString before = fItem->GetXML(false);
    QPointer<TEditPlaylistItemForm> readOnly = Open(omFirst, true);
    EXPECT_FALSE(readOnly->OkButton()->isEnabled());
    // Changes the clone so that a save, if one happened, would show up in the item's XML.
    readOnly->ClonedItem()->SetCuePosition(ptCueIn, 9);
    fInstance->GetRemoteController()->ExecuteCommand(u"EXTRAPFL SAVE"_s);
    QElapsedTimer timer;
    timer.start();
    // Nothing announces that a command was ignored, so this loop cannot end early: it gives the
    // command 300 ms to take effect and then checks that it did not.
    while (timer.elapsed() < 300)
        Pump();
    ASSERT_FALSE(readOnly.isNull()) << "a read-only dialog ignores EXTRAPFL SAVE";
    EXPECT_EQ(fItem->GetXML(false), before);

    fInstance->GetRemoteController()->ExecuteCommand(u"EXTRAPFL CLOSE"_s);
    timer.restart();
    while (!readOnly.isNull() && timer.elapsed() < 30000)
        Pump();
    EXPECT_TRUE(readOnly.isNull()) << "EXTRAPFL CLOSE closes every open dialog";
    EXPECT_EQ(fItem->GetXML(false), before);

    QPointer<TEditPlaylistItemForm> editable = Open();
    editable->ClonedItem()->SetCuePosition(ptCueIn, 7);
    fInstance->GetRemoteController()->ExecuteCommand(u"EXTRAPFL SAVE"_s);
    timer.restart();
    while (!editable.isNull() && timer.elapsed() < 30000)
        Pump();
    EXPECT_TRUE(editable.isNull());
    EXPECT_EQ(fItem->GetCuePosition(ptCueIn), 7);
}

TEST_F(ItemPropsTest, MarkerStepsStayInsideTheItem)
{
    TEditPlaylistItemForm* form = Open();
    IPlaylistItem* clone = form->ClonedItem();
    struct Case {
        const char* Name;
        double Start;
        TCueButtonType Button;
        Qt::KeyboardModifiers Modifiers;
        double Expected;
    };
    // Worked out for a duration of 180 s. Steps are clamped: 179.5 + 1 stops at 180, -0.005 + 0.1
    // stops at 0 and -179.5 - 1 stops at -180, so an end-relative position stays end-relative or
    // becomes 0. Reverse subtracts the duration from a positive position (30 - 180 = -150) and
    // adds it to a negative one (-30 + 180 = 150); 0 means unset and stays 0.
    const Case cases[] = {
        {"minus at the start keeps 0", 0.0, btMinus, Qt::ControlModifier, 0.0},
        {"plus at the end keeps the duration", 179.5, btPlus, Qt::ControlModifier, 180.0},
        {"end-relative never passes 0", -0.005, btPlus, Qt::ShiftModifier, 0.0},
        {"end-relative never goes below -duration", -179.5, btMinus, Qt::ControlModifier, -180.0},
        {"end-relative steps towards the end", -10.0, btPlus, Qt::ShiftModifier, -9.9},
        {"reverse of a start position", 30.0, btReverse, {}, -150.0},
        {"reverse of an end position", -30.0, btReverse, {}, 150.0},
        {"reverse of an unset position", 0.0, btReverse, {}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case sets its own start value, so no case depends on the result of the one before.
        clone->SetCuePosition(ptFadeIn, c.Start);
        Click(form, ptFadeIn, c.Button, c.Modifiers);
        EXPECT_NEAR(clone->GetCuePosition(ptFadeIn), c.Expected, 1e-9);
    }
    clone->SetCuePosition(ptRamp1, 42.5);
    // The first click gives 42.5 - 180 = -137.5, the second adds 180 again.
    Click(form, ptRamp1, btReverse);
    Click(form, ptRamp1, btReverse);
    EXPECT_NEAR(clone->GetCuePosition(ptRamp1), 42.5, 1e-9) << "reverse twice is where it started";
}

TEST_F(ItemPropsTest, TestAndSetUseThePlaybackCallbacks)
{
    TEditPlaylistItemForm* form = Open();
    TCueMarkerTreeView* list = CuePage(form)->Markers;
    IPlaylistItem* clone = form->ClonedItem();
    std::vector<double> played;
    int loopMode = 0;
    // These callbacks take the place of a player: one records where a test would start, one counts
    // the requests for loop mode, and one reports a fixed playback position for SET to pick up.
    list->OnPlayFromPosition = [&played](double iPosition) { played.push_back(iPosition); };
    list->OnSetLoopMode = [&loopMode] { ++loopMode; };
    list->OnGetPosition = [] { return 61.25; };

    clone->SetCuePosition(ptCueOut, 1.0);
    Click(form, ptCueOut, btTest);
    clone->SetCuePosition(ptRamp2, -20);
    Click(form, ptRamp2, btTest);
    clone->SetCuePosition(ptLoopIn, 30);
    clone->SetCuePosition(ptLoopOut, 40);
    // Testing the loop's end starts one second ahead of it, 40 - 1 = 39, and asks for loop mode.
    // The cue-out and ramp tests do not, so the count ends at 1.
    Click(form, ptLoopOut, btTest);
    ASSERT_EQ(played.size(), 3u);
    EXPECT_EQ(played[0], 0.0) << "a cue-out of 1 s tests from the start";
    // -20 in an item of 180 s lies at 160 s.
    EXPECT_NEAR(played[1], 160.0, 1e-9) << "an end-relative marker tests from where it lies";
    EXPECT_NEAR(played[2], 39.0, 1e-9);
    EXPECT_EQ(loopMode, 1);

    // SET takes the playback position at the press of the button.
    TCueButton* set = list->Button(ptHookIn, btSet);
    // Press and release are sent separately so that the check between them sees what the press
    // alone has done.
    QTest::mousePress(set, Qt::LeftButton, {}, set->rect().center());
    EXPECT_NEAR(clone->GetCuePosition(ptHookIn), 61.25, 1e-9);
    QTest::mouseRelease(set, Qt::LeftButton, {}, set->rect().center());

    // AUTO only on the rows that detect, disabled without an auto-cue engine for the kind.
    EXPECT_TRUE(list->Button(ptCueIn, btAuto)->isVisible());
    EXPECT_FALSE(list->Button(ptRamp1, btAuto)->isVisible());
    EXPECT_FALSE(list->Button(ptCueIn, btAuto)->isEnabled());
    EXPECT_TRUE(list->Button(ptCueIn, btPlus)->isEnabled());
    list->SetItem(nullptr);
    EXPECT_FALSE(list->Button(ptCueIn, btPlus)->isEnabled()) << "nothing acts without an item";
}

TEST_F(ItemPropsTest, CueDataListFollowsTheCloneSortedByTime)
{
    TEditPlaylistItemForm* form = Open();
    TCueDataTreeView* list = CuePage(form)->CueData;
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), u"00:00:12.500"_s);
    EXPECT_EQ(list->topLevelItem(1)->text(0), u"00:01:35.000"_s);
    EXPECT_FALSE(list->topLevelItem(0)->text(1).isEmpty());

    // Added to the clone's data behind the list's back. The list hears of the change through the
    // event loop, so the new row has to be waited for.
    form->ClonedItem()->GetCueData()->Add(
        static_cast<ICueDataItem*>(Create<TTrackCueDataItem>(fInstance, 3.25).get()));
    QElapsedTimer timer;
    timer.start();
    while (list->topLevelItemCount() != 3 && timer.elapsed() < 30000)
        Pump();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(0), u"00:00:03.250"_s);
    EXPECT_EQ(fItem->GetCueData()->GetCount(), 2) << "the item keeps its markers until OK";
}

TEST_F(ItemPropsTest, ImportedTrackMarkersReplaceOrJoinTheOldOnes)
{
    QFile csv(fRun.Root() + u"markers.CSV"_s);
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    // The columns are separated by tabs despite the file's extension. The two rows start at
    // 0:05.000 and 1:10.250, that is at 5 s and 70.25 s.
    csv.write("Name\tStart\tDuration\tTime Format\tType\tDescription\n"
              "Band -- First Tune\t0:05.000\t0:00.000\tdecimal\tCue\t\n"
              "Second Tune\t1:10.250\t0:00.000\tdecimal\tCue\t\n");
    csv.close();
    QFile bad(fRun.Root() + u"bad.csv"_s);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("Nothing\there\nat\tall\n");
    bad.close();

    TEditPlaylistItemForm* form = Open();
    TEditCueDataForm* page = CuePage(form)->Other;
    ICueData* cueData = form->ClonedItem()->GetCueData().get();
    // A marker that is no track marker never goes.
    cueData->Add(static_cast<ICueDataItem*>(Create<TBaseCueDataItem>(fInstance, 50.0).get()));
    // Counts the entries that offer the track marker interface; for any other entry QueryRef
    // yields an empty reference, which counts as 0.
    auto tracks = [cueData] {
        int count = 0;
        for (int i = 0; i < cueData->GetCount(); ++i)
            count += QueryRef<ITrackCueDataItem>(cueData->GetItem(i).get()) ? 1 : 0;
        return count;
    };
    ASSERT_EQ(tracks(), 2);
    ASSERT_EQ(cueData->GetCount(), 3);

    int asked = 0;
    // Changed between the imports to go through the three replies. From 2 track markers and 1
    // other, Cancel leaves 3 entries, No adds 2 for 4 tracks and 5 entries, and Yes swaps all 4
    // tracks for the 2 imported ones, which makes 3 entries again.
    int answer = dbcCancel;
    page->AskReplace = [&](const QString& iText) {
        ++asked;
        EXPECT_EQ(iText, u"Replace existing track markers?"_s);
        return answer;
    };
    EXPECT_FALSE(page->ImportFile(csv.fileName()));
    EXPECT_EQ(cueData->GetCount(), 3) << "Cancel changes nothing";
    answer = dbcNo;
    EXPECT_TRUE(page->ImportFile(csv.fileName()));
    EXPECT_EQ(tracks(), 4) << "No keeps the old track markers beside the new";
    EXPECT_EQ(cueData->GetCount(), 5);
    answer = dbcYes;
    EXPECT_TRUE(page->ImportFile(csv.fileName()));
    EXPECT_EQ(tracks(), 2) << "Yes replaces every track marker";
    EXPECT_EQ(cueData->GetCount(), 3);
    EXPECT_EQ(asked, 3);

    EXPECT_ANY_THROW(page->ImportFile(bad.fileName()));
    EXPECT_EQ(cueData->GetCount(), 3) << "a rejected file leaves the list as it was";

    // The list shows the imported markers in time order once the change arrives.
    QElapsedTimer timer;
    timer.start();
    while (page->List()->topLevelItemCount() != 3 && timer.elapsed() < 30000)
        Pump();
    ASSERT_EQ(page->List()->topLevelItemCount(), 3);
    // The rows are 5 s, 50 s and 70.25 s: the marker that is no track marker sorts in between the
    // imported ones.
    EXPECT_EQ(page->List()->topLevelItem(0)->text(0), u"00:00:05.000"_s);
    EXPECT_EQ(page->List()->topLevelItem(2)->text(0), u"00:01:10.250"_s);

    // Into a list without track markers the import goes without a question.
    for (int i = cueData->GetCount() - 1; i >= 0; --i)
        cueData->Delete(i);
    asked = 0;
    EXPECT_TRUE(page->ImportFile(csv.fileName()));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(tracks(), 2);
    EXPECT_EQ(fItem->GetCueData()->GetCount(), 2) << "the item keeps its markers until OK";
}

TEST_F(ItemPropsTest, ExtraPflIsFoundByItsItem)
{
    Ref<TPropsTestItem> other = Create<TPropsTestItem>(fInstance);
    other->SetTitle(u"Other"_s);
    // Toggling opens a dialog for an item that has none and closes the one it has. Two items can
    // therefore have dialogs at the same time, and CloseExtraPFL ends only the one belonging to
    // the given item.
    ToggleExtraPFL(nullptr, fInstance, nullptr, fItem.get(), false);
    ASSERT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 1);
    ToggleExtraPFL(nullptr, fInstance, nullptr, other.get(), false);
    ASSERT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 2);
    CloseExtraPFL(fItem.get());
    ASSERT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 1);
    EXPECT_EQ(TEditPlaylistItemForm::OpenDialogs().front()->EditedItem(), static_cast<IPlaylistItem*>(other.get()));
    ToggleExtraPFL(nullptr, fInstance, nullptr, other.get(), false);
    EXPECT_TRUE(TEditPlaylistItemForm::OpenDialogs().isEmpty());

    // GetOptions is read into a local set, so the change takes effect only once SetOptions hands
    // it back.
    TGlobalOptions options = fInstance->GetOptions();
    options.Include(goSinglePropertiesDialog);
    fInstance->SetOptions(options);
    OpenExtraPFL(nullptr, fInstance, nullptr, fItem.get(), false);
    ToggleExtraPFL(nullptr, fInstance, nullptr, other.get(), false);
    EXPECT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 1) << "only one dialog may be open";
}

TEST_F(ItemPropsTest, DefaultModeReopensOnTheLastPageOtherModesLeaveItAlone)
{
    fPages.Add(u"General"_s, u"General"_s, 0, [](QWidget* p, IInstanceData* i) { return new TRecordingPage(p, i, {}); });
    {
        QPointer<TEditPlaylistItemForm> form = Open(omDefault);
        EXPECT_EQ(form->Pages()->currentIndex(), 0);
        // The page is remembered even though the dialog is then cancelled; Cancel discards the
        // edits to the item, not the choice of page.
        form->Pages()->setCurrentIndex(1);
        form->Cancel();
        Pump();
    }
    {
        QPointer<TEditPlaylistItemForm> form = Open(omDefault);
        EXPECT_EQ(form->Pages()->tabText(form->Pages()->currentIndex()), u"Cue Editor"_s);
        form->Pages()->setCurrentIndex(0);
        // Deleting the dialog without OK or Cancel must store the page too. If it did not, the
        // last check of this test would find page 1 still remembered from the first dialog.
        delete form.data();
    }
    {
        // omFirst neither reads nor writes the remembered page.
        QPointer<TEditPlaylistItemForm> form = Open(omFirst);
        EXPECT_EQ(form->Pages()->currentIndex(), 0);
        form->Pages()->setCurrentIndex(1);
        delete form.data();
    }
    QPointer<TEditPlaylistItemForm> form = Open(omDefault);
    EXPECT_EQ(form->Pages()->currentIndex(), 0);
}

TEST_F(ItemPropsTest, OnSaveRefusingKeepsTheDialogButTheItemIsSaved)
{
    QPointer<TEditPlaylistItemForm> form = Open();
    int previous = 0;
    int next = 0;
    bool canClose = false;
    // The second parameter is a reference: the callback answers by writing to it, and false keeps
    // the dialog where it is.
    form->OnSave = [&canClose](TEditPlaylistItemForm*, bool& ioCanClose) { ioCanClose = canClose; };
    form->OnLoadPrevious = [&previous](TEditPlaylistItemForm*) { ++previous; };
    form->OnLoadNext = [&next](TEditPlaylistItemForm*) { ++next; };
    form->ClonedItem()->SetCuePosition(ptCueIn, 4.5);
    form->Ok();
    Pump();
    ASSERT_FALSE(form.isNull()) << "OnSave answering false keeps the dialog open";
    EXPECT_EQ(fItem->GetCuePosition(ptCueIn), 4.5) << "but the item has been updated";
    // Next asks OnSave just as OK does, so while the answer is false the callback for loading the
    // next item is not reached.
    form->Next();
    EXPECT_EQ(next, 0) << "and Previous/Next do not move";
    canClose = true;
    form->Previous();
    form->Next();
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(next, 1);

    // Moving on loads the next item into the same dialog.
    Ref<TPropsTestItem> other = Create<TPropsTestItem>(fInstance);
    other->SetTitle(u"Evening Song"_s);
    // Loading makes a new clone and points the pages at it, so a pointer taken from ClonedItem()
    // before this call must not be used after it. With no artist set, the window title is the
    // title alone, without a dash.
    form->LoadItem(other.get());
    EXPECT_EQ(form->EditedItem(), static_cast<IPlaylistItem*>(other.get()));
    EXPECT_EQ(form->windowTitle(), u"Evening Song"_s);
    EXPECT_EQ(CuePage(form)->Markers->Item(), form->ClonedItem());
    EXPECT_TRUE(form->NextButton()->isEnabled());
    form->SetIsNew(true);
    EXPECT_FALSE(form->PreviousButton()->isEnabled()) << "a new item has no neighbours";
    EXPECT_FALSE(form->NextButton()->isEnabled());
    form->Cancel();
    Pump();
}

TEST(ItemPropsSeekBar, BarPositionsAndPlaybackPositions)
{
    struct Case {
        int Bar;
        double Duration;
        double Seconds;
    };
    // The bar runs from 0 to 1000 over the duration, and a seek drops the fraction of a second:
    // 700 of 10.5 s is 7.35 and gives 7, and 999 of 180 s is 179.82 and gives 179. A value of 1001
    // gives the same as 1000.
    const Case seeks[] = {{1001, 10.5, 10.0}, {1000, 10.5, 10.0}, {700, 10.5, 7.0}, {0, 10.5, 0.0}, {999, 180.0, 179.0}};
    for (const Case& c : seeks)
        EXPECT_EQ(SeekBarToSeconds(c.Bar, c.Duration), c.Seconds) << c.Bar << " of " << c.Duration;
    // The way back rounds to the nearest step: 7 / 10.5 x 1000 = 666.67 gives 667.
    EXPECT_EQ(SecondsToSeekBar(7.0, 10.5), 667);
    EXPECT_EQ(SecondsToSeekBar(10.5, 10.5), 1000);
    EXPECT_EQ(SecondsToSeekBar(3.0, 0.0), 0) << "no duration, no position";
}

// The Extra PFL on the offline engine: the dialog's playback sink "CueEditor" routed to the test
// PFL card.
TEST(ItemPropsPlayback, ExtraPflPlaysTheCloneAndTheDialogControlsIt)
{
    // This test does not use the fixture, so it has to switch the error boxes off and on again
    // itself.
    SetDialogsNonInteractive(true);
    playouttest::TPlayoutBed bed;
    // The node is the program's (its playout module declares it); the test assigns it.
    bed.instance()->GetPlaybackRouting()->SetSingleAssignment(u"CueEditor"_s, u"TEST:PFL"_s);
    Ref<TSilencePlaylistItem> silence = Create<TSilencePlaylistItem>(bed.instance());
    silence->SetTitle(u"Pause"_s);
    silence->SetDuration(20);
    QPointer<TEditPlaylistItemForm> form = OpenExtraPFL(nullptr, bed.instance(), nullptr, silence.get(), false);
    ASSERT_FALSE(form.isNull());
    // The playback's source is built on a worker; it plays once that is done.
    QElapsedTimer loading;
    loading.start();
    // The dialog is checked in every round because it could be closed while events are handled,
    // which would leave nothing to ask.
    while (form && form->PFLSourceLoading() && loading.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    Pump();
    // Good only until the dialog drops its playback, which LoadItem does further down; it is not
    // used after that.
    ISourceControl* playback = form->PFLSourceControl();
    ASSERT_NE(playback, nullptr) << "the Extra PFL starts playing at once";
    EXPECT_EQ(playback->GetItem().get(), form->ClonedItem()) << "it plays the clone, not the item";
    EXPECT_TRUE(form->PlaybackPanel()->isVisibleTo(form));
    EXPECT_EQ(playback->GetState(), scsPlaying);

    form->PlayButton()->click();
    EXPECT_EQ(playback->GetState(), scsPaused);
    // A seek moves to whole seconds and plays.
    form->SeekBar()->setValue(700);
    EXPECT_NEAR(playback->GetPosition(), 14.0, 0.5);
    EXPECT_EQ(playback->GetState(), scsPlaying);
    // The bar follows the playback without seeking it.
    playback->SetPosition(5);
    // Called directly, so the test need not wait for a timer. 5 s of 20 s is 250 on the bar; if
    // setting the bar counted as a seek by the user, it would act on the playback, which the
    // position check guards against.
    form->PlaybackTick();
    EXPECT_EQ(form->SeekBar()->value(), 250);
    EXPECT_NEAR(playback->GetPosition(), 5.0, 0.5);

    // END MON plays the last ten seconds.
    form->EndMonButton()->click();
    // 20 s less the last ten gives 10 s.
    EXPECT_NEAR(playback->GetPosition(), 10.0, 0.5);

    // Loading another item drops the playback.
    Ref<TSilencePlaylistItem> other = Create<TSilencePlaylistItem>(bed.instance());
    other->SetDuration(5);
    form->LoadItem(other.get());
    EXPECT_EQ(form->PFLSourceControl(), nullptr);
    delete form.data();
    Pump();
    SetDialogsNonInteractive(false);
}

TEST_F(ItemPropsTest, ShownModallyTheDialogAnswersOkOrCancel)
{
    // The order matters: OK stores 8.0 first, then Cancel tries 9.0, so both rounds end with 8.0
    // in the item.
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        auto* form = new TEditPlaylistItemForm(nullptr, fInstance, nullptr, fItem.get(), omFirst, false, false, false);
        QPointer<TEditPlaylistItemForm> guard(form);
        // ShowModal blocks until the dialog is answered, so the click is queued beforehand and
        // runs inside its event loop. With the form as context, the call is dropped if the form is
        // destroyed first.
        QTimer::singleShot(0, form, [form, ok] {
            form->ClonedItem()->SetCuePosition(ptCueIn, ok ? 8.0 : 9.0);
            (ok ? form->OkButton() : form->CancelButton())->click();
        });
        EXPECT_EQ(form->ShowModal(), ok ? 1 : 0);
        Pump();
        EXPECT_TRUE(guard.isNull()) << "the dialog frees itself";
        EXPECT_EQ(fItem->GetCuePosition(ptCueIn), 8.0);
    }
}

TEST_F(ItemPropsTest, Screenshot)
{
    TEditPlaylistItemForm* form = Open();
    CuePage(form)->Markers->SelectPositionType(ptCueIn);
    Pump();
    // The grab renders the widget itself and does not copy the screen, so other windows cannot
    // cover it. The width checked below is in device pixels and grows with the display's scale
    // factor.
    const QImage image = form->grab().toImage();
    const QString path = QCoreApplication::applicationDirPath() + u"/test_gui_itemprops.png"_s;
    ASSERT_TRUE(image.save(path));
    EXPECT_GE(image.width(), 780);
}

} // namespace
