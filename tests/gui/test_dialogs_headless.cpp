// The dialogs in a process without QApplication, as in the headless run modes: every dialog
// answers its default at once and says so on the debug output, from any thread.
#include "classes/system/debug_output.h"
#include "gui/dialogs/dialogs.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Collects the debug output of one test. The lock is needed because dialogs called on worker
// threads write to the sink from there.
class HeadlessDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        fPrevious = SetDebugOutputSink([this](const QString& iText) {
            std::lock_guard lock(fMutex);
            fLines.append(iText);
        });
    }
    // Runs even after a failed ASSERT, so the sink that points at this fixture is gone before the
    // fixture is.
    void TearDown() override { SetDebugOutputSink(std::move(fPrevious)); }

    // Returns a copy taken under the lock, so the caller can read it without holding the mutex.
    QStringList Lines()
    {
        std::lock_guard lock(fMutex);
        return fLines;
    }

    std::mutex fMutex;
    QStringList fLines;
    TDebugOutputSink fPrevious;
};

}  // namespace

TEST_F(HeadlessDialogs, EveryDialogGetsItsDefaultAnswer)
{
    EXPECT_FALSE(DialogsAreInteractive());
    EXPECT_FALSE(ConfirmYesNo(u"Delete?"_s, false));
    EXPECT_TRUE(ConfirmYesNo(u"Delete?"_s, true));
    EXPECT_FALSE(ConfirmOKCancel(u"Overwrite?"_s, false));
    EXPECT_TRUE(ConfirmOKCancel(u"Overwrite?"_s, true));
    EXPECT_EQ(ConfirmYesNoCancel(u"Save?"_s), dbcYes);
    EXPECT_EQ(WarningAbortRetryIgnore(u"Lost"_s, u""_s), dbcAbort);
    EXPECT_EQ(ShowChoiceDialog(u"Pick"_s, u"one"_s, {u"A"_s, u"B"_s, u"C"_s}, cdiQuestion, 2), 2);
    // Default 5 is outside the two captions, so the answer is cancelled instead of an invalid
    // index; the empty list below has no valid index either.
    EXPECT_EQ(ShowChoiceDialog(u"Pick"_s, u"one"_s, {u"A"_s, u"B"_s}, cdiQuestion, 5), CHOICE_DIALOG_CANCELLED);
    EXPECT_EQ(ShowChoiceDialog(u"Pick"_s, u"one"_s, {}, cdiQuestion, 0), CHOICE_DIALOG_CANCELLED);

    const QStringList lines = Lines();
    // One line for each of the nine calls, in call order: index 5 is the warning, 6 the choice of
    // "C", 7 the default out of range.
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[0], u"Dialog \"Confirmation\" not shown (no display): \"Delete?\"; default answer: No"_s);
    EXPECT_TRUE(lines[5].contains(u"\"Warning\""_s) && lines[5].endsWith(u"Abort"_s)) << lines[5].toStdString();
    EXPECT_TRUE(lines[6].endsWith(u"\"C\""_s)) << lines[6].toStdString();
    EXPECT_TRUE(lines[7].endsWith(u"cancelled"_s)) << lines[7].toStdString();
}

TEST_F(HeadlessDialogs, WorkerThreadsGetTheirAnswersAtOnce)
{
    std::vector<std::thread> threads;
    // Sized up front, so each thread writes its own element without a lock; -1 is neither an index
    // nor the cancel code.
    std::vector<int> answers(4, -1);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&answers, i] { answers[std::size_t(i)] = ShowChoiceDialog(u"Pick"_s, u""_s, {u"A"_s, u"B"_s}, cdiBlank, i % 2); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(answers, (std::vector<int>{0, 1, 0, 1}));
    // Only the count is checked, since the threads may log in any order.
    EXPECT_EQ(Lines().size(), 4);
}
