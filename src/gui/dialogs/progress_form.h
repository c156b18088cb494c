#pragma once
// The small window that shows the progress of one long task: a bar, a line with the rate and the
// time remaining, and Cancel (Close once the task has ended and the window stays open).
//
// The working code may run on the GUI thread (each progress call then lets the GUI handle its
// events, at most every 100 ms) or on a worker (RunOffGuiThread): the task's state sits behind a
// mutex and the window shows it on its own 100 ms timer. Either way, once the user has pressed
// Cancel the next progress call throws ESilentAbort, which unwinds the working code.
#include "classes/persist/progress.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

struct TProgressTaskConfig {
    QString Title;
    TProgressRateMode RateMode = rmNone;
    std::int64_t MaxValue = 0;
    QStringList Items;
};

enum TProgressTaskState { tsPrepared, tsWorking, tsCompleted, tsError };

// The state of a task and the texts made of it. iNow: a millisecond tick count.
struct TProgressTaskInfo {
    TProgressTaskConfig Config;
    TProgressTaskState State = tsPrepared;
    std::int64_t StartTimeTS = 0;
    std::int64_t EndTimeTS = 0;
    std::int64_t Position = 0;
    std::int64_t LastPosition = 0;
    // "bytes", "kB" or "MB" by the size of MaxValue, with its divisor and number format.
    QString RateUnit;
    std::int64_t RateFactor = 1;
    int RateDecimals = 0;
    QString RateCaption;
    QString RemainString;
    QString CurrentItem;
    QString ResultMessage;
    int ErrorCount = 0;

    static TProgressTaskInfo Create(const TProgressTaskConfig& iConfig, std::int64_t iNow);
    void SetPosition(std::int64_t iValue, std::int64_t iNow);
    // One more, never beyond MaxValue.
    void StepIt(std::int64_t iNow);
    void UpdateRateCaption(std::int64_t iNow);
};

class TProgressForm : public QDialog {
public:
    // iClock: the millisecond tick count (monotonic by default).
    TProgressForm(QWidget* iOwner, const TProgressTaskConfig& iConfig, std::function<std::int64_t()> iClock = {});
    ~TProgressForm() override;

    // Any thread. Each throws ESilentAbort once the user has cancelled.
    void SetPosition(std::int64_t iValue);
    void StepIt();
    void SetCurrentItem(const QString& iValue);
    void SetResult(const QString& iValue);
    // Marks the task failed (one error).
    void SetError(const QString& iValue);

    // GUI thread. Cancelled, acAlways, or acNoErrors without errors: the window closes and frees
    // itself (later events). Else it stays open with "Close" and the answer is true.
    bool TaskFinished(TAutoClose iAutoClose);

    bool Cancelled() const { return fCanceled.load(); }
    // What the window shows now (tests).
    TProgressTaskInfo Info() const;
    QString RateText() const;
    QString ButtonText() const;
    int BarValue() const;
    bool BarVisible() const;
    // Shows the task's state now; the timer does it every 100 ms.
    virtual void UpdateDisplay();

protected:
    void reject() override;
    // After a change made under fMutex: lets the GUI look (GUI thread, at most every 100 ms), and
    // throws ESilentAbort once the user has cancelled.
    void ProcessMessagesThrottled();

    std::function<std::int64_t()> fClock;
    mutable std::mutex fMutex;
    TProgressTaskInfo fInfo;

private:
    template <class F>
    void Update(F&& iChange);

    std::atomic<bool> fCanceled {false};
    std::atomic<bool> fAborted {false};
    bool fAbandoned = false;
    std::int64_t fLastProcessMessages = 0;
    int fLastBarPosition = -1;
    QProgressBar* fBar;
    QLabel* fRate;
    QPushButton* fCancel;
    QTimer* fTimer;
};

// The progress window with a task list above the bar: one line per sub-task, nested to any depth,
// each with its state's image, its title and, while it works, its current item or rate (else its
// result). Lines are numbered (0 is the top level); like the window's own task, they may be
// changed from any thread and are shown by the GUI thread.
class TProgressWithItemsForm : public TProgressForm {
public:
    TProgressWithItemsForm(QWidget* iOwner, const TProgressTaskConfig& iConfig, std::function<std::int64_t()> iClock = {});
    ~TProgressWithItemsForm() override;

    // Any thread. A new working line as the last child of iParent (0: the top level); its number.
    std::int64_t SetupNode(std::int64_t iParent, const TProgressTaskConfig& iConfig);
    // Any thread. Each throws ESilentAbort once the user has cancelled; a line that is gone is
    // left alone.
    void SetCurrentItemOfNode(std::int64_t iNode, const QString& iValue);
    void SetResultOfNode(std::int64_t iNode, const QString& iValue);
    void SetPositionOfNode(std::int64_t iNode, std::int64_t iValue);
    void StepItOfNode(std::int64_t iNode);
    // The line fails; the error counts of the line, of every line above it and of the window's task
    // grow by one.
    void SetErrorOfNode(std::int64_t iNode, const QString& iValue);
    // The line's end: acAlways, or acNoErrors without errors on it or below it, removes it (with
    // the lines below it); else it stays, completed unless failed.
    void TaskFinishedOfNode(std::int64_t iNode, TAutoClose iAutoClose);

    // What the window holds and shows now (tests).
    std::optional<TProgressTaskInfo> NodeInfo(std::int64_t iNode) const;
    QTreeWidget* TaskList() const { return fTasks; }
    // The shown line of a node, or nullptr; a shown line holds its node's number as Qt::UserRole + 1.
    QTreeWidgetItem* NodeItem(std::int64_t iNode) const;
    void UpdateDisplay() override;

private:
    struct TLine {
        std::int64_t Parent = 0;
        TProgressTaskInfo Info;
    };
    template <class F>
    void UpdateNode(std::int64_t iNode, F&& iChange);

    std::map<std::int64_t, TLine> fLines;  // under fMutex
    std::int64_t fNextNode = 1;            // under fMutex
    std::map<std::int64_t, QTreeWidgetItem*> fItems;  // GUI thread
    QTreeWidget* fTasks;
};

// A progress indicator shown as a progress window over iOwner's window, for work that runs on a
// worker (RunOffGuiThread) or on the GUI thread. While the indicator or a progress started on it
// lives, iOwner's window is disabled (windows already open over it, earlier progress windows
// included, stay usable). Each Start... opens a window (made on the GUI thread; a worker waits for that): the
// simple progress a plain one, the others one with a task list. With iAllowSubIndicator, each
// nested indicator of a progress is a line of that list (and may have lines of its own when it was
// asked for with sub-indicators allowed); releasing it ends its line by its own auto-close mode and
// steps its parent, whether it was started or not. Without, a counted progress moves one step per
// nested indicator asked for and shows its title, and the nested indicators do nothing. The window
// finishes with iAutoClose when the progress's access is released. Once the user has cancelled,
// the next progress call of the task or of any of its lines throws ESilentAbort. Failures are asked
// about with Abort, Retry and Ignore. Without a QApplication it shows nothing and answers like the
// do-nothing indicator.
Ref<IProgressIndicator> CreateProgressFormIndicator(QWidget* iOwner, const QString& iTitle, TAutoClose iAutoClose,
                                                    bool iAllowSubIndicator = false);
