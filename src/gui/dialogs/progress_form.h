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
#include <mutex>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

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
    void UpdateDisplay();

protected:
    void reject() override;

private:
    template <class F>
    void Update(F&& iChange);
    void ProcessMessagesThrottled();

    std::function<std::int64_t()> fClock;
    mutable std::mutex fMutex;
    TProgressTaskInfo fInfo;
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

// A progress indicator shown as a progress window over iOwner's window, for work that runs on a
// worker (RunOffGuiThread) or on the GUI thread. Each Start... opens a window (made on the GUI
// thread; a worker waits for that); a counted progress moves one step per nested indicator asked
// for and shows its title; the window finishes with iAutoClose when the progress's access is
// released. Failures are asked about with Abort, Retry and Ignore. Without a QApplication it shows
// nothing and answers like the do-nothing indicator.
Ref<IProgressIndicator> CreateProgressFormIndicator(QWidget* iOwner, const QString& iTitle, TAutoClose iAutoClose);
