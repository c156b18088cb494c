// The progress window: the rate and remaining-time texts by rate mode, the bar, Cancel stopping the
// working code at its next progress call (on a worker and on the GUI thread), and what the end of
// the task does with the window for each auto-close mode.
#include "gui/dialogs/progress_form.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"

#include "gui_reference.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTreeWidget>

#include <atomic>
#include <functional>
#include <vector>
#include <thread>

using namespace Qt::Literals::StringLiterals;

// Each row starts a task, moves it once after a known time and expects the full text. The
// remaining time is elapsed * (Max - Position) / Position: 50 of 200 after 30 s leaves 150, so 90
// s, shown as 00:01:30. The byte units step by 1024: 2500000 / 1048576 gives 2.4 MB. Position 0
// gives no rate to extrapolate from, hence "wait", and a Max of 0 leaves the text empty.
TEST(ProgressTask, RateCaptionsByModeUnitAndRemainingTime)
{
    struct Case {
        TProgressRateMode Mode;
        std::int64_t Max;
        std::int64_t Position;
        std::int64_t ElapsedMs;
        const char* Caption;
    } cases[] = {
        {rmBytes, 5000000, 2500000, 10000, "2.4 of 4.8 MB, 10 seconds remaining"},
        {rmBytes, 500, 100, 1000, "100 of 500 bytes, 4 seconds remaining"},
        {rmBytes, 4096, 1024, 1000, "1 of 4 kB, 3 seconds remaining"},
        {rmPercent, 200, 50, 30000, "25.0% done, 00:01:30 remaining"},
        {rmNumber, 10, 0, 5000, "0 of 10, wait"},
        {rmNumber, 10, 10, 5000, "10 of 10, finished"},
        {rmNormal, 3, 1, 2 * 3600 * 1000, "04:00:00 remaining"},
        {rmNone, 10, 5, 1000, ""},
        {rmNumber, 0, 5, 1000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Caption);
        // The start time is 1000 rather than 0, so a text worked out from the absolute time
        // instead of the time since the start would fail.
        TProgressTaskInfo info = TProgressTaskInfo::Create({u"Task"_s, c.Mode, c.Max, {}}, 1000);
        EXPECT_EQ(info.State, tsWorking);
        info.SetPosition(c.Position, 1000 + c.ElapsedMs);
        EXPECT_EQ(info.RateCaption, QString::fromUtf8(c.Caption));
    }

    // The remaining time is only worked out again when the position moved.
    TProgressTaskInfo info = TProgressTaskInfo::Create({u"Task"_s, rmNormal, 10, {}}, 0);
    // 5 of 10 took 10 s, so the other 5 need 10 s more.
    info.SetPosition(5, 10000);
    EXPECT_EQ(info.RateCaption, u"10 seconds remaining"_s);
    // Worked out again at 50 s with the position still 5, the text would say 50 seconds. Keeping
    // 10 shows that time passing alone does not change the estimate.
    info.UpdateRateCaption(50000);
    EXPECT_EQ(info.RateCaption, u"10 seconds remaining"_s);
    // Twenty steps from 5 would reach 25; the position has to stop at the maximum of 10.
    for (int i = 0; i < 20; ++i)
        info.StepIt(60000);
    EXPECT_EQ(info.Position, 10);
}

namespace {

// A clock the tests move by hand, so that the texts and the 100 ms limit between GUI turns do not
// depend on how fast the machine is.
struct TFakeClock {
    std::atomic<std::int64_t> Now {1000};
    std::function<std::int64_t()> Function()
    {
        // The function keeps a pointer to this clock, so the clock has to outlive each form that
        // was given it. The tests declare it before the form and delete the form before they end.
        return [this] { return Now.load(); };
    }
};

}  // namespace

TEST(ProgressForm, ShowsTheTaskAndLooksAsReviewed)
{
    // The program's light look, whatever tests before this one left.
    ApplyLookToApplication(smLight);
    TFakeClock clock;
    // Created with new and not deleted here, because the form deletes itself once TaskFinished
    // returns false. A form that stays open is deleted by the test or by a click on Close.
    auto* form = new TProgressForm(nullptr, {u"Copying files"_s, rmBytes, 5000000, {}}, clock.Function());
    QPointer<TProgressForm> guard(form);
    form->show();
    // Moving the clock by 10 s before half of the bytes are reported makes the estimate exactly 10
    // s.
    clock.Now += 10000;
    form->SetPosition(2500000);
    form->UpdateDisplay();
    EXPECT_EQ(form->windowTitle(), u"Copying files"_s);
    EXPECT_EQ(form->RateText(), u"2.4 of 4.8 MB, 10 seconds remaining"_s);
    // The bar counts in thousandths of the task, not in its own units: 2500000 of 5000000 gives
    // 500.
    EXPECT_EQ(form->BarValue(), 500);
    EXPECT_TRUE(form->BarVisible());
    // Drawn as the active window, whatever windows earlier tests left.
    form->activateWindow();
    // The frame and the focused button are drawn differently in an inactive window, so the picture
    // is taken only after activation, with the pending paint events handled.
    EXPECT_TRUE(QTest::qWaitForWindowActive(form, 10000));
    QCoreApplication::processEvents();
    guitest::ExpectMatchesReference(form->grab().toImage(), u"progress_form"_s);
    // False means that the window does not stay. Its deletion is only posted, and as the test
    // returns to no event loop, the next line has to deliver the deferred deletion itself before
    // the guard can be null.
    EXPECT_FALSE(form->TaskFinished(acAlways));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);

    // Without a maximum there is no share to show, so both the bar and the text are absent. This
    // form never gets TaskFinished and is therefore deleted by hand.
    auto* bare = new TProgressForm(nullptr, {u"Waiting"_s, rmNumber, 0, {}}, clock.Function());
    EXPECT_FALSE(bare->BarVisible());
    EXPECT_TRUE(bare->RateText().isEmpty());
    delete bare;
}

// The worker calls the form directly from its own thread, while this thread handles the events and
// then clicks Cancel. The click only marks the task as cancelled; the worker leaves its loop
// because its next StepIt throws ESilentAbort.
TEST(ProgressForm, CancelStopsAWorkerAtItsNextCallAndClosesTheWindowWhateverTheMode)
{
    auto* form = new TProgressForm(nullptr, {u"Importing"_s, rmNumber, 1000000, {}});
    QPointer<TProgressForm> guard(form);
    form->show();
    std::atomic<bool> stopped {false};
    std::atomic<int> steps {0};
    std::thread worker([&] {
        // The exception has to be caught on the worker, because one that leaves a thread's
        // function ends the whole program.
        try {
            for (int i = 0; i < 1000000; ++i) {
                form->StepIt();
                ++steps;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } catch (const ESilentAbort&) {
            stopped = true;
        }
    });
    // The wait keeps handling GUI events while the worker steps. More than 3 steps prove that
    // calls before Cancel return normally.
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps.load() > 3; }, 30000));
    EXPECT_GT(form->Info().Position, 0);
    form->findChild<QPushButton*>()->click();
    // No events are handled during the join, so StepIt has to notice the cancel without a turn of
    // the GUI thread; otherwise this would hang. Once joined, the worker no longer uses the form,
    // and the window can be finished.
    worker.join();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(form->Cancelled());
    // With acNever a finished task keeps its window, as the failed-task test shows for a task
    // without Cancel. After Cancel the answer is false all the same.
    EXPECT_FALSE(form->TaskFinished(acNever));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
}

// When the working code runs on the GUI thread, a click can only arrive if the progress calls
// handle events themselves. They do so at most once per 100 ms, which the fake clock makes exact:
// calls at 1000, 1050 and 1150.
TEST(ProgressForm, OnTheGuiThreadProgressCallsLetTheCancelClickThrough)
{
    TFakeClock clock;
    auto* form = new TProgressForm(nullptr, {u"Analysing"_s, rmPercent, 100, {}}, clock.Function());
    form->show();
    // The first call lets the GUI look at once; within 100 ms of that it is not asked again.
    form->SetPosition(1);
    // A timer of 0 ms fires at the next handling of events, so the click waits until a progress
    // call allows it.
    QTimer::singleShot(0, form, [form] { form->findChild<QPushButton*>()->click(); });
    clock.Now += 50;
    // Only 50 ms after the first call no events are handled, so the click is still waiting and
    // nothing is thrown.
    EXPECT_NO_THROW(form->SetPosition(2));
    clock.Now += 100;
    // 150 ms after the first call events are handled again. The click arrives inside this very
    // call, which then throws.
    EXPECT_THROW(form->SetPosition(3), ESilentAbort);
    // Thrown once: whatever the working code does while unwinding does not throw again.
    EXPECT_NO_THROW(form->SetResult(u"stopped"_s));
    form->TaskFinished(acNever);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Three forms compare the ends: with acNoErrors a failed task keeps its window and a clean one
// does not, and with acNever a clean one is kept too.
TEST(ProgressForm, AFailedTaskKeepsTheWindowWithCloseUnderNoErrors)
{
    TFakeClock clock;
    auto* failed = new TProgressForm(nullptr, {u"Saving"_s, rmNumber, 2, {}}, clock.Function());
    QPointer<TProgressForm> failedGuard(failed);
    failed->StepIt();
    failed->SetError(u"Disk full"_s);
    // True means that the window stays open, and from then on the caller has nothing more to do
    // with it: the user closes it.
    EXPECT_TRUE(failed->TaskFinished(acNoErrors));
    EXPECT_EQ(failed->Info().State, tsError);
    EXPECT_EQ(failed->Info().ResultMessage, u"Disk full"_s);
    EXPECT_EQ(failed->ButtonText(), u"Close"_s);
    // Delivering deferred deletions here proves that none was posted for the kept window. Without
    // this line the guard would be valid in either case.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(failedGuard);
    // The same button that was Cancel during the work is now Close, and clicking it deletes the
    // form.
    failed->findChild<QPushButton*>()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(failedGuard);

    auto* clean = new TProgressForm(nullptr, {u"Saving"_s, rmNumber, 2, {}}, clock.Function());
    QPointer<TProgressForm> cleanGuard(clean);
    clean->StepIt();
    clean->StepIt();
    EXPECT_FALSE(clean->TaskFinished(acNoErrors));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(cleanGuard);

    auto* kept = new TProgressForm(nullptr, {u"Saving"_s, rmNumber, 2, {}}, clock.Function());
    EXPECT_TRUE(kept->TaskFinished(acNever));
    EXPECT_EQ(kept->Info().State, tsCompleted);
    delete kept;
}

namespace {

// Indicators do not hand out their window, so the tests look for it among the top-level widgets.
// It returns the first visible match, so a window left open by an earlier case could be taken for
// the new one. The cast also accepts the task list window, as that is derived from TProgressForm.
TProgressForm* OpenProgressForm()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TProgressForm*>(widget); form && form->isVisible())
            return form;
    return nullptr;
}

}  // namespace

// The stage variable hands the turns over: the worker sets 1 when its calls are made, the test
// sets 2 when it has looked, and the worker sets 3 once its access is released. The worker holds
// the access in between, so the window cannot close while it is examined.
TEST(ProgressFormIndicator, AWorkersCountedProgressShowsItsStepsAndEndsWithItsAccess)
{
    Ref<IProgressIndicator> indicator = CreateProgressFormIndicator(nullptr, u"Importing"_s, acAlways);
    std::atomic<int> stage {0};
    std::thread worker([&] {
        {
            Ref<IProgressIndicatorAccess> task = indicator->StartProgressWithCount(4, rmNumber);
            // The returned sub-indicator is dropped at the end of the statement without ever being
            // started. In this plain window it only names the current item and counts towards the
            // steps.
            task->CreateProgressIndicator(u"a.qvp"_s, false, acNever);
            task->CreateProgressIndicator(u"b.qvp"_s, false, acNever);
            stage = 1;
            while (stage.load() != 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stage = 3;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return stage.load() == 1; }, 30000));
    QPointer<TProgressForm> form = OpenProgressForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->windowTitle(), u"Importing"_s);
    // Two items were named but the position is 1: the item named last, b.qvp, is shown as current
    // and not yet counted.
    EXPECT_EQ(form->Info().Position, 1);
    EXPECT_EQ(form->Info().Config.MaxValue, 4);
    EXPECT_EQ(form->Info().CurrentItem, u"b.qvp"_s);
    stage = 2;
    worker.join();
    // The indicator itself is still alive here, so it is the release of the access that ends the
    // window. The release happened on the worker, and the window goes once this thread handles its
    // events.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 30000));
}

TEST(ProgressFormIndicator, CancelInTheWindowStopsTheWorker)
{
    Ref<IProgressIndicator> indicator = CreateProgressFormIndicator(nullptr, u"Saving"_s, acNever);
    std::atomic<bool> started {false};
    std::atomic<bool> stopped {false};
    std::thread worker([&] {
        try {
            Ref<ISimpleProgressIndicatorAccess> task = indicator->StartSimpleProgress(1000000, rmPercent);
            for (int i = 0; i < 1000000; ++i) {
                task->StepIt();
                // Set only after a step has returned, so the window is open when the test looks
                // for it.
                started = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } catch (const ESilentAbort&) {
            stopped = true;
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 30000));
    QPointer<TProgressForm> form = OpenProgressForm();
    ASSERT_TRUE(form);
    form->findChild<QPushButton*>()->click();
    worker.join();
    EXPECT_TRUE(stopped);
    // Cancelled: the window goes even though the mode would keep it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 30000));
}

namespace {

TProgressWithItemsForm* OpenTaskListForm()
{
    // Gives null for a plain progress window, so the callers' asserts also check that the list
    // variant was opened.
    return dynamic_cast<TProgressWithItemsForm*>(OpenProgressForm());
}

// The shown line with that title, anywhere in the list.
QTreeWidgetItem* LineItem(TProgressWithItemsForm* iForm, const QString& iTitle)
{
    // Brings the list up to date with the tasks first, as the search only sees items already in
    // the widget. Lines may have been added or removed since the last look, so the tests search
    // again instead of keeping items.
    iForm->UpdateDisplay();
    const QList<QTreeWidgetItem*> found
        = iForm->TaskList()->findItems(iTitle, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return found.isEmpty() ? nullptr : found.first();
}

TProgressTaskInfo LineInfo(TProgressWithItemsForm* iForm, QTreeWidgetItem* iItem)
{
    // The item carries the number of its task in its first column under this role; the texts are
    // not used for it. An unknown number gives a default info, while the item itself must not be
    // null.
    return iForm->NodeInfo(iItem->data(0, Qt::UserRole + 1).toLongLong()).value_or(TProgressTaskInfo {});
}

}  // namespace

// An error counts for its own line, each line above it and the window. With acNoErrors this keeps
// File, Folder and Library, while Extras, which has no error below it, goes. With acAlways all
// four go, and with acNever all four stay.
TEST(ProgressFormIndicator, AnErrorThreeLevelsDownKeepsEveryLineAboveItByTheLinesOwnModes)
{
    // Lines: Library (2 sub-tasks: Folder and Extras), Folder (1: File), File fails; Extras ends
    // cleanly; Skipped is never started. The lines all end with one mode, the window with acNoErrors.
    struct Case {
        TAutoClose Lines;
        bool Library, Folder, File, Extras;
    } cases[] = {
        {acNoErrors, true, true, true, false},
        {acAlways, false, false, false, false},
        {acNever, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Lines));
        // Declared outside the block that holds the indicators, so that the window can still be
        // checked after they are released.
        QPointer<TProgressWithItemsForm> form;
        {
            Ref<IProgressIndicator> indicator = CreateProgressFormIndicator(nullptr, u"Importing"_s, acNoErrors, true);
            Ref<IProgressIndicatorAccess> task = indicator->StartProgressWithCount(2, rmNumber);
            form = OpenTaskListForm();
            ASSERT_TRUE(form);
            {
                // The true allows lines below this one; File gets false. The inner blocks set when
                // each line ends: its references are released at the closing brace, innermost
                // first, and the end of a sub-task steps the line above.
                Ref<IProgressIndicator> library = task->CreateProgressIndicator(u"Library"_s, true, c.Lines);
                Ref<IProgressIndicatorAccess> libraryTask = library->StartProgressWithCount(2, rmNumber);
                {
                    Ref<IProgressIndicator> folder = libraryTask->CreateProgressIndicator(u"Folder"_s, true, c.Lines);
                    Ref<IProgressIndicatorAccess> folderTask = folder->StartProgressWithCount(1, rmNumber);
                    Ref<IProgressIndicator> file = folderTask->CreateProgressIndicator(u"File"_s, false, c.Lines);
                    Ref<IProgressIndicatorAccess> fileTask = file->StartProgress();
                    fileTask->SetCurrentItem(u"a.wav"_s);
                    ASSERT_TRUE(LineItem(form, u"File"_s));
                    EXPECT_EQ(LineItem(form, u"File"_s)->text(1), u"a.wav"_s);
                    EXPECT_EQ(LineItem(form, u"File"_s)->parent(), LineItem(form, u"Folder"_s));
                    EXPECT_EQ(LineItem(form, u"Folder"_s)->parent(), LineItem(form, u"Library"_s));
                    EXPECT_EQ(LineItem(form, u"Library"_s)->parent(), nullptr);
                    // Not allowed below File: a do-nothing indicator, whose end steps nobody.
                    {
                        Ref<IProgressIndicator> none = fileTask->CreateProgressIndicator(u"None"_s, true, c.Lines);
                        none->StartProgress()->SetError(u"ignored"_s);
                    }
                    EXPECT_FALSE(LineItem(form, u"None"_s));
                    fileTask->SetError(u"Unreadable file"_s);
                    EXPECT_EQ(LineInfo(form, LineItem(form, u"File"_s)).State, tsError);
                    EXPECT_EQ(LineItem(form, u"File"_s)->text(1), u"Unreadable file"_s);
                    // A single error on File gives a count of 1 on each of the three lines, not a
                    // sum that grows on the way up.
                    for (const char* title : {"File", "Folder", "Library"})
                        EXPECT_EQ(LineInfo(form, LineItem(form, QString::fromUtf8(title))).ErrorCount, 1) << title;
                    EXPECT_EQ(form->Info().ErrorCount, 1);
                }
                {
                    Ref<IProgressIndicator> extras = libraryTask->CreateProgressIndicator(u"Extras"_s, false, c.Lines);
                    // The access is a temporary, so Extras starts, makes one of its 3 steps and
                    // ends within this statement. Ending early is not an error.
                    extras->StartSimpleProgress(3, rmNumber)->StepIt();
                }
                // Folder and Extras make the 2. The steps of lines further down, such as the one
                // Extras made itself, do not count here.
                EXPECT_EQ(LineInfo(form, LineItem(form, u"Library"_s)).Position, 2) << "two sub-tasks ended";
            }
            // Released without a start: still one step of the window's task.
            task->CreateProgressIndicator(u"Skipped"_s, false, c.Lines);
            EXPECT_FALSE(LineItem(form, u"Skipped"_s));
            // Library is one step and the never started Skipped is the other, which completes the
            // window's count of 2.
            EXPECT_EQ(form->Info().Position, 2);
            const struct {
                const char* Title;
                bool Kept;
            } lines[] = {{"Library", c.Library}, {"Folder", c.Folder}, {"File", c.File}, {"Extras", c.Extras}};
            for (const auto& line : lines)
                EXPECT_EQ(LineItem(form, QString::fromUtf8(line.Title)) != nullptr, line.Kept) << line.Title;
            if (QTreeWidgetItem* folder = LineItem(form, u"Folder"_s)) {
                // Folder had an error below it but none of its own, so its state is completed;
                // only its error count tells of File.
                EXPECT_EQ(LineInfo(form, folder).State, tsCompleted);
            }
        }
        // The window's task had an error: it stays with Close.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(form);
        EXPECT_EQ(form->ButtonText(), u"Close"_s);
        // Nobody clicks Close here, and a window left open would be found by OpenProgressForm in
        // the next case.
        delete form.data();
    }
}

// Cancel belongs to the whole window, so it has to reach any access, whichever line it was started
// for. Each case makes one kind of call after the click, with Folder as the line above and File as
// the deepest line.
TEST(ProgressFormIndicator, AfterCancelTheNextCallOfAnyLineAborts)
{
    using TCall = std::function<void(IProgressIndicatorAccess&, ISimpleProgressIndicatorAccess&)>;
    const struct {
        const char* Name;
        TCall Call;
    } cases[] = {
        {"a step of the deepest line", [](IProgressIndicatorAccess&, ISimpleProgressIndicatorAccess& iLine) { iLine.StepIt(); }},
        {"a position of the deepest line",
         [](IProgressIndicatorAccess&, ISimpleProgressIndicatorAccess& iLine) { iLine.SetPosition(5); }},
        {"the current item of a line above",
         [](IProgressIndicatorAccess& iAbove, ISimpleProgressIndicatorAccess&) { iAbove.SetCurrentItem(u"b.wav"_s); }},
        {"a new line", [](IProgressIndicatorAccess& iAbove, ISimpleProgressIndicatorAccess&) {
             iAbove.CreateProgressIndicator(u"Next"_s, false, acNever)->StartProgress();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QPointer<TProgressForm> form;
        bool aborted = false;
        try {
            Ref<IProgressIndicator> indicator = CreateProgressFormIndicator(nullptr, u"Scanning"_s, acNever, true);
            Ref<IProgressIndicatorAccess> task = indicator->StartProgress();
            form = OpenProgressForm();
            ASSERT_TRUE(form);
            Ref<IProgressIndicator> folder = task->CreateProgressIndicator(u"Folder"_s, true, acNever);
            Ref<IProgressIndicatorAccess> folderTask = folder->StartProgress();
            Ref<IProgressIndicator> file = folderTask->CreateProgressIndicator(u"File"_s, true, acNever);
            Ref<ISimpleProgressIndicatorAccess> fileTask = file->StartSimpleProgress(10, rmPercent);
            // A step before the click returns normally, so the abort can only come from the call
            // under test.
            fileTask->StepIt();
            form->findChild<QPushButton*>()->click();
            EXPECT_TRUE(form->Cancelled());
            // The exception unwinds the try block and releases the lines, the task and the
            // indicator. That release is what lets the cancelled window close, although the mode
            // is acNever.
            c.Call(*folderTask, *fileTask);
        } catch (const ESilentAbort&) {
            aborted = true;
        }
        EXPECT_TRUE(aborted);
        // Cancelled: the window goes once the operation let its progress go, whatever the mode.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 30000));
    }
}

// The indicator is given a button inside the window, yet the whole window is disabled. It stays so
// until the last indicator over it is gone, and only then returns to the state it had before.
TEST(ProgressFormIndicator, TheOwnerIsDisabledWhileTheIndicatorLivesAndQuestionsStayUsable)
{
    QWidget owner;
    auto* inside = new QPushButton(u"Start"_s, &owner);
    owner.resize(300, 200);
    owner.show();
    owner.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner, 10000));
    // A window already open over the owner (a tool window) stays usable.
    QDialog over(inside);
    over.show();
    {
        Ref<IProgressIndicator> indicator = CreateProgressFormIndicator(inside, u"Saving"_s, acAlways, true);
        EXPECT_FALSE(owner.isEnabled());
        EXPECT_FALSE(inside->isEnabled());
        // Qt disables the children of a widget along with it, but a child that is a window may be
        // enabled on its own. The dialog, the progress window and a question over the owner depend
        // on this.
        EXPECT_TRUE(over.isEnabled());
        Ref<IProgressIndicatorAccess> task = indicator->StartProgressWithCount(3, rmNumber);
        QPointer<TProgressForm> form = OpenProgressForm();
        ASSERT_TRUE(form);
        EXPECT_TRUE(form->isEnabled());
        EXPECT_TRUE(form->findChild<QPushButton*>()->isEnabled());
        // A question over the disabled owner can be answered.
        bool questionEnabled = false;
        QTimer poll;
        // QueryAbortRetryIgnore returns only when it is answered, so the test cannot click after
        // calling it. The timer has to run before the call; it fires while the question is open
        // and presses Abort.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Null until the question is on screen; the timer then simply tries again 20 ms later.
            if (QWidget* box = QApplication::activeModalWidget()) {
                questionEnabled = box->isEnabled();
                for (auto* button : box->findChildren<QPushButton*>())
                    if (button->text().contains(u"Abort"_s))
                        button->click();
            }
        });
        poll.start(20);
        EXPECT_EQ(task->QueryAbortRetryIgnore(u"Cannot write the file."_s), ariAbort);
        poll.stop();
        EXPECT_TRUE(questionEnabled);
        // A second indicator over the same window: the owner comes back after both.
        Ref<IProgressIndicator> second = CreateProgressFormIndicator(&owner, u"Second"_s, acAlways);
        // The first indicator is gone after these two lines, but the second still holds the owner
        // disabled.
        task = nullptr;
        indicator = nullptr;
        EXPECT_FALSE(owner.isEnabled());
        // Released on a worker: enabled once the GUI thread had its turn.
        std::thread([&] { second = nullptr; }).join();
        EXPECT_TRUE(QTest::qWaitFor([&] { return owner.isEnabled(); }, 30000));
        EXPECT_TRUE(inside->isEnabled());
    }
    // A window disabled before stays so.
    owner.setEnabled(false);
    // Indicator and access are both temporaries and end with this statement. An owner simply
    // enabled at the end would lose the disabled state that was set before.
    CreateProgressFormIndicator(&owner, u"Again"_s, acAlways)->StartProgress();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(owner.isEnabled());
    owner.setEnabled(true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(ProgressFormIndicator, AnErrorBeforeAnyStartOpensAWindowWithTheTaskFailed)
{
    QPointer<TProgressForm> form;
    {
        Ref<IProgressIndicator> indicator = CreateProgressFormIndicator(nullptr, u"Export"_s, acNoErrors, true);
        // No task was started, so the error itself has to open the window; otherwise the message
        // would never be seen.
        indicator->SetError(u"No target folder"_s);
        form = OpenProgressForm();
        ASSERT_TRUE(form);
        EXPECT_EQ(form->Info().State, tsError);
        EXPECT_EQ(form->Info().ResultMessage, u"No target folder"_s);
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The indicator has been released, but the failed task under acNoErrors keeps the window until
    // Close.
    ASSERT_TRUE(form);
    EXPECT_EQ(form->ButtonText(), u"Close"_s);
    delete form.data();
}

// Builds one line of each kind: finished with a result, failed below a parent line, and still
// working at 15 of 40. The picture is saved beside the test program for viewing; only the size of
// the window is compared.
TEST(ProgressFormIndicator, TaskListWindowLooksAsReviewed)
{
    ApplyLookToApplication(smLight);
    Ref<IProgressIndicator> indicator = CreateProgressFormIndicator(nullptr, u"Importing files"_s, acNever, true);
    Ref<IProgressIndicatorAccess> task = indicator->StartProgressWithCount(4, rmNumber);
    auto* form = OpenTaskListForm();
    ASSERT_TRUE(form);
    {
        Ref<IProgressIndicator> done = task->CreateProgressIndicator(u"Morning show"_s, false, acNever);
        done->StartProgressWithCount(12, rmNumber)->SetResult(u"12 items"_s);
    }
    Ref<IProgressIndicator> failed = task->CreateProgressIndicator(u"Jingles"_s, true, acNever);
    Ref<IProgressIndicatorAccess> failedTask = failed->StartProgress();
    Ref<IProgressIndicator> file = failedTask->CreateProgressIndicator(u"Station ID.wav"_s, false, acNever);
    file->StartProgress()->SetError(u"Unsupported format"_s);
    Ref<IProgressIndicator> working = task->CreateProgressIndicator(u"Evening show"_s, false, acNever);
    Ref<ISimpleProgressIndicatorAccess> workingTask = working->StartSimpleProgress(40, rmNumber);
    workingTask->SetPosition(15);
    workingTask->SetCurrentItem(u"Track 16.flac"_s);
    form->UpdateDisplay();
    QCoreApplication::processEvents();
    const QString screenshot = QCoreApplication::applicationDirPath() + u"/test_gui_progress_task_list.png"_s;
    EXPECT_TRUE(form->grab().save(screenshot));
    EXPECT_EQ(form->size(), QSize(461, 313));
    QPointer<TProgressForm> guard(form);
    // Released from the innermost line outwards, as working code would do it. The window has
    // acNever, so it must still be there afterwards and is deleted by hand.
    workingTask = nullptr;
    working = nullptr;
    file = nullptr;
    failedTask = nullptr;
    failed = nullptr;
    task = nullptr;
    indicator = nullptr;
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(guard);
    delete guard.data();
}

TEST(ProgressFormIndicator, TheTaskListFollowsNewLinesUnlessScrolledUp)
{
    Ref<IProgressIndicator> indicator = CreateProgressFormIndicator(nullptr, u"Scanning"_s, acAlways, true);
    Ref<IProgressIndicatorAccess> task = indicator->StartProgress();
    QPointer<TProgressWithItemsForm> form = OpenTaskListForm();
    ASSERT_TRUE(form);
    QTreeWidget* list = form->TaskList();
    const auto shown = [&](QTreeWidgetItem* iItem) {
        // A line counts as shown only when its whole rectangle lies in the visible area; a partly
        // cut one does not.
        return list->viewport()->rect().contains(list->visualItemRect(iItem));
    };
    std::vector<Ref<IProgressIndicator>> lines;
    const auto addLine = [&](int iNumber) {
        lines.push_back(task->CreateProgressIndicator(u"Folder %1"_s.arg(iNumber), false, acNever));
        // The access is dropped at once, so the line has ended already, but acNever keeps it in
        // the list.
        lines.back()->StartProgress();
        form->UpdateDisplay();
        return LineItem(form, u"Folder %1"_s.arg(iNumber));
    };
    for (int i = 0; i < 40; ++i) {
        QTreeWidgetItem* item = addLine(i);
        ASSERT_TRUE(item);
        EXPECT_TRUE(shown(item)) << i;
    }
    // With no scroll range every line would be visible anyway, and the checks before and after
    // would prove nothing.
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0) << "the lines do not fill the list";
    // Scrolled up by the user: the list stays where it is.
    list->verticalScrollBar()->setValue(0);
    QTreeWidgetItem* added = addLine(40);
    ASSERT_TRUE(added);
    EXPECT_FALSE(shown(added));
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(shown(LineItem(form, u"Folder 0"_s)));
    // The sub-tasks go before the task and the indicator; with acAlways the window then closes by
    // itself.
    lines.clear();
    task = nullptr;
    indicator = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 30000));
}
