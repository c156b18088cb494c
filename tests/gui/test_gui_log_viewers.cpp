// The system log's windows offscreen on the program's start-up instance: the live view follows the
// running log (filter, search, copy, dropped entries), the archive view reads a daily file the
// running log wrote, damaged lines included, and the start-up error check asks only when errors
// were logged.
#include "../netsync_instance_guard.h"
#include "../app/startup_instance.h"
#include "gui_pump.h"
#include "gui_shots.h"

#include "app/startup/program/program_setup.h"
#include "app/syslog/system_log.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/json_reader.h"
#include "gui/dialogs/dialogs.h"
#include "gui/logviewers/system_log_viewers.h"
#include "gui/mainform/main_form.h"
#include "gui/mainform/main_window.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCommandLinkButton>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTreeWidget>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using guitest::PumpUntil;
using startuptest::OfflineStartup;
using startuptest::TStartupInstance;

namespace {

// The tests other than the studio run build an offline instance, log through its ISystemLogEx or
// fill a viewer by hand, then read the viewer back row by row. Entries logged while a live viewer
// is open reach it through the event loop, so checks on them follow a PumpUntil; an archive viewer
// has its rows once constructed. Calls that open a modal window block until it closes, so a
// TModalWatch must exist beforehand to answer from inside that window's loop, and dialogs must
// first be switched to interactive.
ISystemLogEx* LogOf(TStartupInstance& iRun) { return dynamic_cast<ISystemLogEx*>(iRun->GetSystemLog()); }

// Matches the whole message and returns the first such row, or -1. Rows the filter hides are
// counted and found too, which lets the tests follow an entry whether or not it shows. An index
// goes stale once rows are dropped from the top.
int RowOf(const TBaseSystemLogViewerForm& iViewer, const QString& iMessage)
{
    for (int row = 0; row < iViewer.RowCount(); ++row)
        if (iViewer.RowEntry(row).LogMessage == iMessage)
            return row;
    return -1;
}

// Makes an entry that never passed through a log, so the caller chooses SeqNo and should keep it
// ascending as a log would. Data stays unset, which leaves the viewer's data column empty.
TSystemLogEntry Entry(TLogCategory iCategory, const QString& iMessage, std::int64_t iSeqNo)
{
    TSystemLogEntry entry;
    entry.SeqNo = iSeqNo;
    entry.Timestamp = 46000.5;
    entry.LogLevel = iCategory;
    entry.LogMessage = iMessage;
    return entry;
}

// Calls iOnDialog with every modal window that comes up while the test waits.
class TModalWatch {
public:
    // Polls every 20 ms. The timer also fires inside the nested event loop of a modal call, which
    // is how a test can act on a dialog while its own statement is still waiting. The slot
    // captures this, and the timer is a member, so polling ends with the watch.
    explicit TModalWatch(std::function<void(QWidget*)> iOnDialog) : fOnDialog(std::move(iOnDialog))
    {
        QObject::connect(&fTimer, &QTimer::timeout, [this] {
            // A window stays up over several ticks but is reported once: one open for 100 ms meets
            // about five ticks and raises Seen by 1. fLast is only compared, never dereferenced,
            // so it may outlive its window.
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != fLast) {
                fLast = modal;
                ++Seen;
                fOnDialog(modal);
            }
        });
        fTimer.start(20);
    }
    // Windows reported so far; tests compare it with 0 or 1 to show that no question, or a single
    // one, came up.
    int Seen = 0;

private:
    std::function<void(QWidget*)> fOnDialog;
    QTimer fTimer;
    QWidget* fLast = nullptr;
};

// Searches the whole widget tree below the dialog. Callers use QStringList::contains, which
// compares complete elements, so an expected text must be the full text of one label.
QStringList LabelTexts(QWidget* iDialog)
{
    QStringList texts;
    for (QLabel* label : iDialog->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts;
}

// The caption must match exactly. The click is queued, not made here, so the watch's callback
// returns before the dialog starts to close; with the button as context, the click is dropped if
// the button is destroyed first.
void ClickChoice(QWidget* iDialog, const QString& iCaption)
{
    for (QCommandLinkButton* button : iDialog->findChildren<QCommandLinkButton*>())
        if (button->text() == iCaption) {
            QTimer::singleShot(0, button, &QCommandLinkButton::click);
            return;
        }
    ADD_FAILURE() << "no button " << iCaption.toStdString();
}

}  // namespace

TEST(LiveSystemLogViewer, ShowsEntriesLoggedAfterItOpenedWithDebugHiddenUntilTicked)
{
    TStartupInstance run(OfflineStartup());
    ISystemLogEx* log = LogOf(run);
    // Logged before the viewer exists, so it can only appear through the viewer's reading of what
    // the log already holds.
    log->Log(lcWarning, u"before the viewer"_s);
    TLiveSystemLogViewerForm viewer(run.get());
    viewer.show();
    EXPECT_TRUE(viewer.windowTitle().startsWith(u"System Log - "_s)) << viewer.windowTitle().toStdString();
    EXPECT_FALSE(viewer.parentWidget()) << "its own window, not owned by the main window";
    const int before = RowOf(viewer, u"before the viewer"_s);
    // Stops here on -1, which would otherwise satisfy the less-than check further down without the
    // entry being listed.
    ASSERT_GE(before, 0) << "the entries the log held when it opened";

    log->Log(lcInfo, u"after the viewer"_s);
    log->Log(lcDebug, u"a debug line"_s);
    log->Log(lcError, u"an error after it"_s);
    // The error was logged last and rows keep the logging order, so once it is listed the two
    // entries before it must be there as well.
    ASSERT_TRUE(PumpUntil([&] { return RowOf(viewer, u"an error after it"_s) >= 0; }, std::chrono::seconds(20)));
    const int after = RowOf(viewer, u"after the viewer"_s);
    const int debug = RowOf(viewer, u"a debug line"_s);
    const int error = RowOf(viewer, u"an error after it"_s);
    EXPECT_LT(before, after);
    // A hidden entry still takes a row: if the Info entry is at row n, the Debug entry is at n + 1
    // and the error at n + 2.
    EXPECT_EQ(debug, after + 1);
    EXPECT_EQ(error, debug + 1);
    // Each entry once, in the order logged.
    for (int row = 1; row < viewer.RowCount(); ++row)
        EXPECT_GT(viewer.RowEntry(row).SeqNo, viewer.RowEntry(row - 1).SeqNo) << row;
    // The columns are 0 time, 1 category caption, 2 message and 3 data.
    EXPECT_EQ(viewer.List()->topLevelItem(error)->text(1), u"Error"_s);
    EXPECT_EQ(viewer.List()->topLevelItem(error)->text(2), u"an error after it"_s);

    EXPECT_TRUE(viewer.RowShown(after));
    EXPECT_FALSE(viewer.RowShown(debug)) << "Debug is not among the categories shown at first";
    // The menu's actions are indexed by the category's enum value, so their order has to follow
    // the enum; an action inserted ahead of them would shift every lookup here.
    EXPECT_FALSE(viewer.FilterMenu()->actions().at(int(lcDebug))->isChecked());
    // trigger() flips the tick and emits triggered as a user's click does, whereas setChecked()
    // would not emit triggered.
    viewer.FilterMenu()->actions().at(int(lcDebug))->trigger();
    EXPECT_TRUE(viewer.RowShown(debug));
    EXPECT_EQ(RowOf(viewer, u"a debug line"_s), debug) << "shown in place";
    EXPECT_TRUE(viewer.FilterMenu()->actions().at(int(lcDebug))->isChecked());
    viewer.FilterMenu()->actions().at(int(lcInfo))->trigger();
    EXPECT_FALSE(viewer.RowShown(after));
    EXPECT_TRUE(viewer.RowShown(error));
    // New entries of a hidden category come hidden.
    log->Log(lcInfo, u"hidden on arrival"_s);
    ASSERT_TRUE(PumpUntil([&] { return RowOf(viewer, u"hidden on arrival"_s) >= 0; }, std::chrono::seconds(20)));
    EXPECT_FALSE(viewer.RowShown(RowOf(viewer, u"hidden on arrival"_s)));
}

// Entries logged by another thread while viewers open: each viewer lists every entry from the
// first it shows to the last logged, each once (an entry logged between its observing the log
// and reading what the log holds is neither lost nor doubled).
TEST(LiveSystemLogViewer, EntriesLoggedWhileItOpensShowOnceAndNoneIsMissed)
{
    TStartupInstance run(OfflineStartup());
    ISystemLogEx* log = LogOf(run);
    constexpr int kEntries = 1500;
    // Written by the writer thread and read by the loop that opens viewers, hence atomic. It is
    // raised after Log returns, so it counts finished entries.
    std::atomic<int> logged {0};
    std::thread writer([&] {
        for (int i = 0; i < kEntries; ++i) {
            log->Log(lcInfo, u"busy %1"_s.arg(i));
            logged = i + 1;
            QThread::usleep(50);
        }
    });
    std::vector<std::unique_ptr<TLiveSystemLogViewerForm>> viewers;
    // Opens up to eight viewers while the writer is still busy. The writer sleeps at least 50 µs
    // per entry, so 1500 entries take 75 ms or more, which gives several constructions the chance
    // to fall between two Log calls.
    while (logged < kEntries && viewers.size() < 8) {
        viewers.push_back(std::make_unique<TLiveSystemLogViewerForm>(run.get()));
        QThread::usleep(200);
    }
    // Must come before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // std::thread that is still joinable terminates the program.
    writer.join();
    // With no viewer the loop below would check nothing and pass.
    ASSERT_FALSE(viewers.empty()) << "no viewer opened while the writer logged";
    const QString last = u"busy %1"_s.arg(kEntries - 1);
    for (std::size_t v = 0; v < viewers.size(); ++v) {
        SCOPED_TRACE(v);
        TLiveSystemLogViewerForm& viewer = *viewers[v];
        ASSERT_TRUE(PumpUntil([&] { return RowOf(viewer, last) >= 0; }, std::chrono::seconds(20)));
        // Stricter than ascending order: 40, 41, 43 fails as a lost entry and 40, 41, 41 as a
        // doubled one. The first row is not compared with a fixed number, because each viewer
        // starts wherever the log stood when it opened.
        for (int row = 1; row < viewer.RowCount(); ++row)
            ASSERT_EQ(viewer.RowEntry(row).SeqNo, viewer.RowEntry(row - 1).SeqNo + 1) << "row " << row;
    }
}

TEST(LiveSystemLogViewer, DropsTheRowsTheSystemLogNoLongerHolds)
{
    TStartupInstance run(OfflineStartup());
    ISystemLogEx* log = LogOf(run);
    TLiveSystemLogViewerForm viewer(run.get());
    // The settings are read, changed in one field and set back, so the other settings keep their
    // values.
    TSystemLogSettings settings = log->GetSettings();
    settings.EntryLimit = 5;
    log->SetSettings(settings);
    for (int i = 1; i <= 20; ++i)
        log->Log(lcInfo, u"line %1"_s.arg(i));
    ASSERT_TRUE(PumpUntil([&] { return RowOf(viewer, u"line 20"_s) >= 0; }, std::chrono::seconds(20)));
    EXPECT_GE(RowOf(viewer, u"line 1"_s), 0) << "kept until the timer's round";
    // Called directly instead of waiting for the timer. Rows older than the log's first entry go,
    // and the remaining ones must line up with the log at both ends.
    viewer.TrimDroppedEntries();
    ASSERT_GT(viewer.RowCount(), 0);
    EXPECT_EQ(viewer.RowEntry(0).SeqNo, log->GetFirstSeqNo());
    // Compared with what the log really holds rather than with the limit of 5, so the check does
    // not depend on how closely the log keeps to its limit.
    EXPECT_EQ(viewer.RowCount(), int(log->GetEntries(0).size()));
    EXPECT_EQ(RowOf(viewer, u"line 1"_s), -1);
    EXPECT_EQ(viewer.RowEntry(viewer.RowCount() - 1).LogMessage, u"line 20"_s);
    EXPECT_EQ(TLiveSystemLogViewerForm::TRIM_INTERVAL, 10000);
}

TEST(SystemLogViewer, SearchHighlightsRowsHoldingEveryWordAndEnterWalksThem)
{
    TStartupInstance run(OfflineStartup());
    // The base form is used on its own, so its rows are just the ones added here and the row
    // numbers below can be fixed: 0 to 3 now, 4 for the one added later.
    TBaseSystemLogViewerForm viewer(nullptr, run.get());
    viewer.show();
    viewer.AddEntries({Entry(lcInfo, u"Player 1 started Song A"_s, 1), Entry(lcError, u"Database offline"_s, 2),
                       Entry(lcInfo, u"player 2 STARTED song b"_s, 3), Entry(lcWarning, u"Song A skipped"_s, 4)});
    struct TCase {
        QString Text;
        // Row numbers in ascending order, since the list they are compared with is collected from
        // row 0 upwards.
        QList<int> Highlighted;
    };
    // Words are split at blanks and each must occur somewhere in the line. For "SONG  a", row 1
    // drops out because "Database offline" has an "a" but no "song"; row 2 stays because "song" is
    // there and "player" supplies the "a". Text without a word highlights nothing rather than
    // everything.
    const TCase cases[] = {
        {u""_s, {}},
        {u"   "_s, {}},
        {u"started player"_s, {0, 2}},     // any order, any case
        {u"SONG  a"_s, {0, 2, 3}},         // "a" inside "player" counts
        {u"song skipped"_s, {3}},
        {u"error offline"_s, {1}},         // the category caption is part of the line
        {u"player missing"_s, {}},
    };
    viewer.ToggleSearch();
    // isVisible() is true only if the parents are visible too, which is why the viewer itself was
    // shown first.
    EXPECT_TRUE(viewer.SearchBox()->isVisible());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        viewer.SearchBox()->setText(c.Text);
        QList<int> highlighted;
        for (int row = 0; row < viewer.RowCount(); ++row) {
            if (viewer.RowHighlighted(row))
                highlighted << row;
            // Checks the painted colour against the viewer's own answer, so a highlight that is
            // recorded but not drawn, or left behind by the previous case, fails.
            const bool yellow = viewer.List()->topLevelItem(row)->background(2).color()
                                == QColor::fromRgb(TBaseSystemLogViewerForm::HIGHLIGHT_COLOR);
            EXPECT_EQ(yellow, viewer.RowHighlighted(row)) << row;
        }
        EXPECT_EQ(highlighted, c.Highlighted);
    }
    // A row added while searching is matched at once.
    viewer.SearchBox()->setText(u"started"_s);
    viewer.AddEntry(Entry(lcInfo, u"Player 3 started"_s, 5));
    EXPECT_TRUE(viewer.RowHighlighted(4));

    // Enter: the next highlighted row after the focused one, from the top again after the last.
    viewer.List()->setCurrentItem(viewer.List()->topLevelItem(0));
    // "started" matches rows 0, 2 and 4. The focus begins on 0, so the first Enter goes to 2 and
    // not to the current row; the second reaches 4, and the third wraps round to 0.
    const QList<int> walk = {2, 4, 0};
    for (int expected : walk) {
        QTest::keyClick(viewer.SearchBox(), Qt::Key_Return);
        EXPECT_EQ(viewer.List()->indexOfTopLevelItem(viewer.List()->currentItem()), expected);
    }
    // Escape: clears the text, then hides the box.
    QTest::keyClick(viewer.SearchBox(), Qt::Key_Escape);
    // The first Escape only empties the text, which also removes the highlights; the box stays
    // until a second Escape finds it empty.
    EXPECT_TRUE(viewer.SearchBox()->text().isEmpty());
    EXPECT_TRUE(viewer.SearchBox()->isVisible());
    EXPECT_FALSE(viewer.RowHighlighted(0));
    QTest::keyClick(viewer.SearchBox(), Qt::Key_Escape);
    EXPECT_FALSE(viewer.SearchBox()->isVisible());
}

TEST(SystemLogViewer, CopyPutsTheSelectedRowsOnTheClipboardAsTextLines)
{
    TStartupInstance run(OfflineStartup());
    TBaseSystemLogViewerForm viewer(nullptr, run.get());
    TSystemLogEntry withData = Entry(lcError, u"Köln: no answer"_s, 2);
    withData.Data = JSONToPersistentStorage(u"{\"Host\":\"db1\",\"Port\":\"5432\"}"_s)->AsObject();
    viewer.AddEntries({Entry(lcInfo, u"first"_s, 1), withData, Entry(lcWarning, u"third"_s, 3)});
    EXPECT_EQ(viewer.List()->topLevelItem(1)->text(3), u"{\"Host\":\"db1\",\"Port\":\"5432\"}"_s);
    EXPECT_TRUE(viewer.List()->topLevelItem(0)->text(3).isEmpty());
    viewer.List()->topLevelItem(1)->setSelected(true);
    viewer.List()->topLevelItem(2)->setSelected(true);
    // Emptied first, so text left from earlier cannot pass for the copied rows.
    QGuiApplication::clipboard()->clear();
    viewer.CopySelection();
    // Every copied row ends in CR LF, the last included, so two rows split into three pieces with
    // an empty third. Row 0 is not selected and must not turn up.
    const QStringList lines = QGuiApplication::clipboard()->text().split(u"\r\n"_s);
    ASSERT_EQ(lines.size(), 3) << QGuiApplication::clipboard()->text().toStdString();
    EXPECT_TRUE(lines[2].isEmpty());
    const QStringList first = lines[0].split(u'\t');
    ASSERT_EQ(first.size(), 4);
    EXPECT_EQ(first[0], viewer.List()->topLevelItem(1)->text(0)) << "the time as the list shows it";
    EXPECT_EQ(first.mid(1), (QStringList{u"Error"_s, u"Köln: no answer"_s, u"{\"Host\":\"db1\",\"Port\":\"5432\"}"_s}));
    // A row without data ends after its message: time, category and message, with no trailing tab
    // that would add an empty fourth field.
    EXPECT_EQ(lines[1].split(u'\t').mid(1), (QStringList{u"Warning"_s, u"third"_s}));
}

TEST(ArchiveSystemLogViewer, ReadsADailyFileOfTheRunningLogAndKeepsDamagedLines)
{
    TStartupInstance run(OfflineStartup());
    ISystemLogEx* log = LogOf(run);
    // Flush and DailyFileName are called on the concrete class, so the interface pointer is cast
    // back to it.
    auto* systemLog = dynamic_cast<TSystemLog*>(log);
    ASSERT_TRUE(systemLog);
    log->Log(lcWarning, u"Disk nearly full"_s);
    log->Log(lcInfo, u"Живой эфир: 東京"_s);
    // The quote and the tab have to be escaped in the JSON line and restored on reading; the check
    // below expects the message unchanged.
    log->Log(lcError, u"Quote \" and tab\tinside"_s);
    // Waits until the entries are in the file, with 10000 as the limit. Without it the file could
    // still lack them when the viewer reads it.
    ASSERT_TRUE(systemLog->Flush(10000));
    const QString fileName = systemLog->DailyFileName(log->GetEffectiveFileLogFolder(), log->GetEntries(0).back().Timestamp);
    QFile file(fileName);
    ASSERT_TRUE(file.exists()) << fileName.toStdString();
    // Append keeps the log's own lines, so the three lines written here become the last three
    // rows.
    ASSERT_TRUE(file.open(QIODevice::Append));
    // A line cut short by a crash, a line of another program in Windows-1252, then one more.
    file.write("{\"Timestamp\":\"2026-12-16T10:00:00.000\",\"Level\":\"Error\",\"Mess\r\n");
    // The byte E9 followed by a blank is not valid UTF-8, while in Windows-1252 it is é. The blank
    // also ends the hex escape; a letter from a to f in its place would be read as part of it.
    file.write("{\"Timestamp\":\"2026-12-16T10:00:01.000\",\"Level\":\"Info\",\"Message\":\"Caf\xE9 ouvert\"}\r\n");
    file.write("{\"Timestamp\":\"2026-12-16T10:00:02.000\",\"Level\":\"Shouting\",\"Message\":\"last line\"}\r\n");
    file.close();

    // Created with new because closing the viewer deletes it; on the stack it would be destroyed
    // twice. The QPointer turns null when that has happened.
    auto* viewer = new TArchiveSystemLogViewerForm(nullptr, fileName, run.get());
    QPointer<TArchiveSystemLogViewerForm> alive(viewer);
    viewer->show();
    EXPECT_EQ(viewer->windowTitle(), u"System Log - "_s + QFileInfo(fileName).fileName());
    // The row is looked up, not assumed to be 0, since start-up may have written lines of its own
    // to the same file. The later rows are counted from it.
    const int disk = RowOf(*viewer, u"Disk nearly full"_s);
    ASSERT_GE(disk, 0);
    EXPECT_EQ(viewer->RowEntry(disk).LogLevel, lcWarning);
    EXPECT_EQ(RowOf(*viewer, u"Живой эфир: 東京"_s), disk + 1);
    EXPECT_EQ(RowOf(*viewer, u"Quote \" and tab\tinside"_s), disk + 2);
    EXPECT_EQ(viewer->RowEntry(disk + 2).LogLevel, lcError);
    // The damaged line is shown as it stands, without a time; the lines after it still read.
    const int damaged = disk + 3;
    // Guards the reads of the two rows after the damaged one. With the first message at row d, the
    // appended lines are rows d + 3 to d + 5 and the count is d + 6.
    ASSERT_LT(damaged + 2, viewer->RowCount());
    EXPECT_EQ(viewer->RowEntry(damaged).LogLevel, lcUnknown);
    EXPECT_EQ(viewer->RowEntry(damaged).LogMessage,
              u"{\"Timestamp\":\"2026-12-16T10:00:00.000\",\"Level\":\"Error\",\"Mess"_s);
    EXPECT_TRUE(viewer->List()->topLevelItem(damaged)->text(0).isEmpty());
    EXPECT_TRUE(viewer->RowShown(damaged));
    EXPECT_EQ(viewer->RowEntry(damaged + 1).LogMessage, u"Café ouvert"_s);
    EXPECT_EQ(viewer->RowEntry(damaged + 1).LogLevel, lcInfo);
    EXPECT_EQ(viewer->RowEntry(damaged + 2).LogMessage, u"last line"_s);
    EXPECT_EQ(viewer->RowEntry(damaged + 2).LogLevel, lcUnknown) << "a level that is no key";
    EXPECT_EQ(viewer->RowCount(), damaged + 3);
    // Only the cut line counts. The line with the level "Shouting" is complete JSON, so it keeps
    // its message and just gets lcUnknown.
    EXPECT_EQ(viewer->DamagedLines(), 1);
    bool told = false;
    // Looks through all entries, as the log holds others too. The blank before "1 line" keeps a
    // count such as 11 from matching.
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        told = told || (entry.LogLevel == lcWarning && entry.LogMessage.contains(QFileInfo(fileName).fileName())
                        && entry.LogMessage.contains(u" 1 line"_s));
    EXPECT_TRUE(told) << "the system log names the file and the count";

    viewer->resize(1000, 300);
    viewer->ToggleSearch();
    viewer->SearchBox()->setText(u"caf"_s);
    viewer->List()->scrollToBottom();
    guitest::SaveScreenshot(viewer, u"archive_viewer"_s);
    viewer->close();
    ASSERT_TRUE(PumpUntil([&] { return alive.isNull(); }, std::chrono::seconds(5))) << "closing frees it";
}

TEST(ArchiveSystemLogViewer, AFileThatCannotBeOpenedIsLoggedAndShowsNoRows)
{
    TStartupInstance run(OfflineStartup());
    const QString missing = run.Root() + u"Log/none.log"_s;
    auto* viewer = new TArchiveSystemLogViewerForm(nullptr, missing, run.get());
    EXPECT_EQ(viewer->RowCount(), 0);
    // Never closed, so it does not delete itself and the test has to.
    delete viewer;
    bool logged = false;
    for (const TSystemLogEntry& entry : LogOf(run)->GetEntries(0))
        logged = logged || (entry.LogLevel == lcError && entry.LogMessage.contains(missing));
    EXPECT_TRUE(logged);
}

// "Open..." asks through the program's file dialog, over the viewer and starting in the log's
// folder, and shows the chosen daily file in an archive view of its own.
TEST(ArchiveSystemLogViewer, OpenAsksForAFileInTheLogFolderAndShowsItInAnArchiveView)
{
    TStartupInstance run(OfflineStartup());
    ISystemLogEx* log = LogOf(run);
    auto* systemLog = dynamic_cast<TSystemLog*>(log);
    ASSERT_TRUE(systemLog);
    log->Log(lcWarning, u"Written before the viewer opened the file"_s);
    ASSERT_TRUE(systemLog->Flush(10000));
    const QString folder = log->GetEffectiveFileLogFolder();
    const QString fileName = systemLog->DailyFileName(folder, log->GetEntries(0).back().Timestamp);
    ASSERT_TRUE(QFileInfo::exists(fileName)) << fileName.toStdString();

    TLiveSystemLogViewerForm viewer(run.get());
    QAction* open = nullptr;
    for (QAction* action : viewer.findChildren<QAction*>())
        if (action->text() == u"Open..."_s)
            open = action;
    ASSERT_TRUE(open);
    // Lets the file dialog really come up; it is switched back as soon as the dialog has been
    // dealt with.
    SetDialogsNonInteractive(false);
    QString startFolder;
    bool askedForFile = false;
    QWidget* over = nullptr;
    {
        TModalWatch watch([&](QWidget* iModal) {
            auto* dialog = qobject_cast<QFileDialog*>(iModal);
            askedForFile = dialog != nullptr;
            if (!dialog) {
                iModal->close();
                return;
            }
            // Read before setDirectory below, which would replace the folder the dialog started in
            // with that of the answer. These values are copied out because the dialog is looked at
            // only while it is open.
            startFolder = dialog->directory().absolutePath();
            over = dialog->parentWidget();
            // Typed into the name field, as the operator does: a selection leaves that field alone
            // once it has the focus, which the window gives it sooner or later by the machine's timing.
            auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
            // Without the name field no answer can be typed, so the dialog is rejected to let
            // trigger() return; the checks after it then fail.
            if (!name) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(QFileInfo(fileName).absolutePath());
            name->setText(QFileInfo(fileName).fileName());
            QTimer::singleShot(0, dialog, &QDialog::accept);
            // A dialog that refused the answer fails the test instead of waiting for a hand.
            QTimer::singleShot(10000, dialog, &QDialog::reject);
        });
        // Does not return until the dialog has closed; the watch answers it from the dialog's own
        // event loop.
        open->trigger();
    }
    SetDialogsNonInteractive(true);
    EXPECT_TRUE(askedForFile);
    EXPECT_EQ(over, &viewer) << "the dialog opens over the viewer that asked";
    // QDir drops a trailing slash, so the two spellings of the folder compare equal.
    EXPECT_EQ(startFolder, QDir(folder).absolutePath());
    TArchiveSystemLogViewerForm* archive = nullptr;
    // The command hands back no pointer, so the new view is searched for among the top-level
    // windows, which also shows that it is a window of its own.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* shown = dynamic_cast<TArchiveSystemLogViewerForm*>(window))
            archive = shown;
    ASSERT_TRUE(archive) << "no archive view came up";
    QPointer<TArchiveSystemLogViewerForm> alive(archive);
    EXPECT_TRUE(archive->isVisible());
    EXPECT_EQ(archive->windowTitle(), u"System Log - "_s + QFileInfo(fileName).fileName());
    EXPECT_GE(RowOf(*archive, u"Written before the viewer opened the file"_s), 0);
    archive->close();
    EXPECT_TRUE(PumpUntil([&] { return alive.isNull(); }, std::chrono::seconds(5))) << "closing frees it";
}

TEST(StartupErrorCheck, AsksOnlyWhenErrorsWereLoggedAndShowsTheSummary)
{
    TStartupInstance run(OfflineStartup());
    ISystemLogEx* log = LogOf(run);
    SetDialogsNonInteractive(false);
    // The summary below counts every error in the log, so one from start-up would turn the
    // expected 7 into 8.
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        ASSERT_NE(entry.LogLevel, lcError) << "start-up logged: " << entry.LogMessage.toStdString();
    {
        log->Log(lcWarning, u"only a warning"_s);
        TModalWatch watch([](QWidget* iDialog) { iDialog->close(); });
        EXPECT_FALSE(TLiveSystemLogViewerForm::CheckStartupErrors(run.get(), true));
        // The condition is never true, so this pumps for the full 100 ms, about five ticks of the
        // watch, and a dialog that came up late would still be counted.
        PumpUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(watch.Seen, 0) << "nothing to tell";
    }
    for (int i = 1; i <= 7; ++i)
        log->Log(lcError, u"Failure %1"_s.arg(i));
    // The first five messages are listed and the rest only counted: 7 - 5 gives "+2 more". The
    // warning logged earlier is not included.
    const QString summary =
        u"7 error(s) occured during initialization:\n\nFailure 1\nFailure 2\nFailure 3\nFailure 4\nFailure 5\n+2 more"_s;
    struct TCase {
        QString Button;
        bool ShowViewer;
        bool Result;
        bool ViewerShown;
    };
    // The result tells which button was chosen, not whether a viewer came up: the third case
    // returns true with no viewer, because the caller asked for none.
    const TCase cases[] = {
        {u"Continue"_s, true, false, false},
        {u"Show System Log"_s, true, true, true},
        {u"Show System Log"_s, false, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Button.toStdString() + (c.ShowViewer ? " with viewer" : " without viewer"));
        QStringList texts;
        bool viewerShown = false;
        int viewerErrors = 0;
        // Called for the question first and, if the viewer is wanted, again for the viewer, which
        // is modal here. Each has to be closed before CheckStartupErrors returns.
        TModalWatch watch([&](QWidget* iModal) {
            if (auto* viewer = dynamic_cast<TLiveSystemLogViewerForm*>(iModal)) {
                viewerShown = true;
                for (int row = 0; row < viewer->RowCount(); ++row)
                    viewerErrors += viewer->RowEntry(row).LogMessage.startsWith(u"Failure "_s) ? 1 : 0;
                guitest::SaveScreenshot(viewer, u"live_viewer"_s);
                QTimer::singleShot(0, viewer, &QWidget::close);
                return;
            }
            texts = LabelTexts(iModal);
            guitest::SaveScreenshot(iModal, u"startup_errors"_s);
            ClickChoice(iModal, c.Button);
        });
        EXPECT_EQ(TLiveSystemLogViewerForm::CheckStartupErrors(run.get(), c.ShowViewer), c.Result);
        EXPECT_TRUE(texts.contains(u"Startup Errors"_s)) << texts.join(u'|').toStdString();
        EXPECT_TRUE(texts.contains(summary)) << texts.join(u'|').toStdString();
        EXPECT_EQ(viewerShown, c.ViewerShown);
        // The viewer lists all seven errors, while the question named only five.
        EXPECT_EQ(viewerErrors, c.ViewerShown ? 7 : 0);
    }
}

// The studio's run mode asks once, over its shown window, when start-up logged errors.
TEST(StartupErrorCheck, TheStudioRunModeAsksOnceOverItsShownWindow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + u"/config"_s));
    QFile config(dir.path() + u"/config/Sendalon.ini"_s);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n");
    config.close();
    TStartupState state;
    state.RootFolder = dir.path() + u"/"_s;
    state.InstanceName = u"Studio E"_s;
    // Services and modules have to be in place before the main window is made. The inner block
    // destroys the window before UninstallProgramServices takes them away again.
    InstallProgramServices();
    RegisterProgramModules(netsynctest::LeaveOutFor(netsynctest::TNetworkSyncUse::nsuLeftOut, {}));
    ASSERT_FALSE(netsynctest::NetworkSyncRegistered());
    SetDialogsNonInteractive(false);
    QStringList texts;
    bool formShownFirst = false;
    // A QPointer, so it turns null instead of dangling once the form is gone.
    QPointer<QWidget> mainForm;
    int status = -1;
    {
        TPlayoutMainWindow window(state);
        window.OnFormShown = [&](TMainForm& iForm) {
            mainForm = &iForm;
            // An error of the start-up, as a module that failed would log it.
            iForm.Instance()->GetSystemLog()->Log(lcError, u"Database server not reachable"_s);
            // Ends the run when no question comes, so that shows as a failure, not a hang.
            QTimer::singleShot(15000, &iForm, [&iForm] { iForm.close(); });
        };
        TModalWatch watch([&](QWidget* iDialog) {
            formShownFirst = mainForm && mainForm->isVisible();
            texts = LabelTexts(iDialog);
            ClickChoice(iDialog, u"Continue"_s);
            // Ends the run 100 ms after the answer. The delay leaves the watch about five more
            // ticks, in which a second question would raise Seen to 2.
            QTimer::singleShot(100, mainForm.data(), [&] { mainForm->close(); });
        });
        status = window.Run({});
        EXPECT_EQ(watch.Seen, 1) << "asked once";
    }
    UninstallProgramServices();
    EXPECT_EQ(status, EXIT_STARTUP_OK);
    EXPECT_TRUE(formShownFirst);
    EXPECT_TRUE(texts.contains(u"1 error(s) occured during initialization:\n\nDatabase server not reachable"_s))
        << texts.join(u'|').toStdString();
}
