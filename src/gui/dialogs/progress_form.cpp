/*
 * Shows running work in Qt windows, either a bar with a caption or also a tree of sub-task lines,
 * and gives the working code reference-counted indicators to drive them. Starting an indicator
 * opens a window or adds a line; calls on the returned access change TProgressTaskInfo records
 * under the form's mutex, and a 100 ms timer on the GUI thread copies them into the widgets.
 * Cancel sets a flag that a later progress call turns into an ESilentAbort. Releasing the access
 * queues the end of the window, which closes or stays by auto-close mode and errors, while a
 * shared lock keeps the owner's window disabled.
 */
#include "gui/dialogs/progress_form.h"

#include "classes/enums/enum_conv.h"
#include "classes/system/debug_output.h"
#include "classes/xml/strings.h"
#include "gui/dialogs/dialogs.h"
#include "gui/skins/gui_log.h"  // ESilentAbort

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Milliseconds from a monotonic clock, so that a change of the system time disturbs neither the
// estimates nor the throttling. The value only has meaning as a difference to another reading.
std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Pads to at least two digits and cuts nothing: 7 gives "07" and 123 gives "123", which lets the
// hours grow past 99.
QString TwoDigits(std::int64_t iValue) { return u"%1"_s.arg(qlonglong(iValue), 2, 10, QChar(u'0')); }

// Slots of the window never let an exception reach Qt.
template <class F>
void Guarded(const char* iWhere, F&& iStep) noexcept
{
    try {
        iStep();
    } catch (const std::exception& e) {
        DebugOutput(u"%1: %2"_s.arg(QString::fromUtf8(iWhere), QString::fromUtf8(e.what())));
    } catch (...) {
        DebugOutput(u"%1: unknown exception"_s.arg(QString::fromUtf8(iWhere)));
    }
}

}  // namespace

// The unit for byte captions is fixed here from the maximum, so it does not jump while the
// position grows. A task counts as started at iNow, and its remaining time is reckoned from then.
TProgressTaskInfo TProgressTaskInfo::Create(const TProgressTaskConfig& iConfig, std::int64_t iNow)
{
    TProgressTaskInfo info;
    info.Config = iConfig;
    info.State = tsWorking;
    // The limits are exclusive: a maximum of 1023 is shown in bytes, 1024 already in kB and
    // 1048576 in MB with one decimal.
    if (iConfig.MaxValue < 1024) {
        info.RateUnit = TranslateText("bytes");
        info.RateFactor = 1;
        info.RateDecimals = 0;
    } else if (iConfig.MaxValue < 1048576) {
        info.RateUnit = TranslateText("kB");
        info.RateFactor = 1024;
        info.RateDecimals = 0;
    } else {
        info.RateUnit = TranslateText("MB");
        info.RateFactor = 1048576;
        info.RateDecimals = 1;
    }
    info.StartTimeTS = iNow;
    return info;
}

// Takes the value as it comes, forwards or backwards and without limiting it to the maximum.
// StepIt, in contrast, stops there.
void TProgressTaskInfo::SetPosition(std::int64_t iValue, std::int64_t iNow)
{
    Position = iValue;
    UpdateRateCaption(iNow);
}

void TProgressTaskInfo::StepIt(std::int64_t iNow)
{
    // With a maximum of 0 the position stays at 0, so steps of a task of unknown size do no harm.
    if (Position < Config.MaxValue)
        ++Position;
    UpdateRateCaption(iNow);
}

// Builds the caption from the position and the time passed, assuming that the average speed since
// StartTimeTS goes on. The remaining time is worked out anew only when the position has changed;
// between two steps the former text is kept, although the display timer calls this again and
// again. Within the forms it runs with the mutex held.
void TProgressTaskInfo::UpdateRateCaption(std::int64_t iNow)
{
    const std::int64_t max = Config.MaxValue;
    // Leaving at a maximum of 0 also protects the percent calculation below from dividing by zero.
    if (Config.RateMode == rmNone || max == 0) {
        RateCaption.clear();
        return;
    }
    if (Position >= max) {
        RemainString = TranslateText("finished");
    } else if (Position == 0) {
        RemainString = TranslateText("wait");
    } else if (Position != LastPosition) {
        // Example: 30000 ms have passed at position 25 of 100, so 75 units are left and 30000 * 75
        // / 25 / 1000 gives 90 seconds, shown as "00:01:30". Position cannot be 0 here, since the
        // branch before has taken that case.
        const float elapsed = float(iNow - StartTimeTS);
        const float seconds = elapsed * float(max - Position) / float(Position) / 1000.0f;
        QString remaining;
        if (seconds < 60) {
            // Rounded to the nearest second: 42.6 is shown as 43.
            remaining = TranslateText("%1 seconds").arg(std::lround(seconds));
        } else {
            // Whole hours, not wrapped at a day: a very long task still reads right.
            const std::int64_t total = std::int64_t(seconds);
            remaining = TwoDigits(total / 3600) + u':' + TwoDigits(total / 60 % 60) + u':' + TwoDigits(total % 60);
        }
        RemainString = TranslateText("%1 remaining").arg(remaining);
        LastPosition = Position;
    }
    switch (Config.RateMode) {
    case rmNormal:
        RateCaption = RemainString;
        break;
    case rmPercent:
        // Example: position 25 of 200 gives "12.5% done", followed by the remaining time.
        RateCaption
            = TranslateText("%1% done").arg(double(Position) / double(max) * 100.0, 0, 'f', 1) + u", "_s + RemainString;
        break;
    case rmNumber:
        RateCaption = TranslateText("%1 of %2").arg(Position).arg(max) + u", "_s + RemainString;
        break;
    case rmBytes:
        // Both numbers use the unit chosen in Create. With a maximum of 5242880 the factor is
        // 1048576, so position 1572864 reads "1.5 of 5.0 MB".
        RateCaption = TranslateText("%1 of %2 %3")
                          .arg(QString::number(double(Position) / double(RateFactor), 'f', RateDecimals),
                               QString::number(double(max) / double(RateFactor), 'f', RateDecimals), RateUnit)
            + u", "_s + RemainString;
        break;
    case rmNone:
        break;
    }
}

// The window is parented to the top-level window of iOwner, so Qt deletes it together with that
// window; holders elsewhere therefore keep it in a QPointer. A caller may pass its own clock in
// milliseconds, otherwise SteadyMs is used.
TProgressForm::TProgressForm(QWidget* iOwner, const TProgressTaskConfig& iConfig, std::function<std::int64_t()> iClock)
    : QDialog(iOwner ? iOwner->window() : nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      fClock(iClock ? std::move(iClock) : std::function<std::int64_t()>(&SteadyMs))
{
    // The clock is already set by the initializer list. The task starts with the creation of its
    // window.
    fInfo = TProgressTaskInfo::Create(iConfig, fClock());
    setWindowTitle(iConfig.Title);
    setMinimumSize(400, 100);
    resize(471, 100);
    auto* layout = new QVBoxLayout(this);
    fBar = new QProgressBar(this);
    // The bar runs in thousandths of the task instead of its own units, because positions are
    // 64-bit and a QProgressBar takes int.
    fBar->setRange(0, 1000);
    fBar->setTextVisible(false);
    // A maximum of 0 means that the amount is unknown: there is no bar, and UpdateDisplay leaves
    // its value alone.
    fBar->setVisible(iConfig.MaxValue > 0);
    fRate = new QLabel(this);
    auto* buttons = new QHBoxLayout();
    fCancel = new QPushButton(TranslateText("Cancel"), this);
    fCancel->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(fCancel);
    // This stretch must stay the first item of the layout: TProgressWithItemsForm takes item 0 out
    // and puts its list there.
    layout->addStretch(1);
    layout->addWidget(fBar);
    layout->addWidget(fRate);
    layout->addLayout(buttons);
    connect(fCancel, &QPushButton::clicked, this, [this] { Guarded("Progress cancel", [this] { reject(); }); });
    // The timer brings changes made by a worker thread to the screen. Workers only write to the
    // records and touch no widget.
    fTimer = new QTimer(this);
    fTimer->setInterval(100);
    connect(fTimer, &QTimer::timeout, this, [this] { Guarded("Progress display", [this] { UpdateDisplay(); }); });
    fTimer->start();
    // Fills the label before the first timer tick. During construction this is the base version,
    // also when a TProgressWithItemsForm is being built, whose list does not exist yet.
    UpdateDisplay();
}

TProgressForm::~TProgressForm() = default;

// Reached from the button, and through QDialog also from Escape and from closing the window.
// Overriding it keeps the window open in all these cases while the task still runs.
void TProgressForm::reject()
{
    // Once the task has ended the button closes the window; before, it asks the task to stop at
    // its next progress call.
    if (fAbandoned) {
        hide();
        // Deletion is deferred because this may run inside the clicked signal of a button that
        // belongs to the window.
        deleteLater();
        return;
    }
    // The flag is read in ProcessMessagesThrottled, possibly on another thread. The disabled
    // button shows that the request was taken; the window itself goes in TaskFinished.
    fCanceled = true;
    fCancel->setEnabled(false);
}

// Common path of the setters: change the record under the lock, then give the window its turn. The
// lock must be released before that, because the display update takes the same mutex and the
// processed events can run further code of the form. May throw ESilentAbort after the change has
// been made.
template <class F>
void TProgressForm::Update(F&& iChange)
{
    {
        std::lock_guard lock(fMutex);
        iChange(fInfo);
    }
    ProcessMessagesThrottled();
}

// On the GUI thread the work itself blocks the event loop, so its progress calls have to repaint
// and to let clicks on Cancel through, at most about every 100 ms. On another thread just the
// cancel flag is checked, as the event loop and the timer do the rest.
void TProgressForm::ProcessMessagesThrottled()
{
    // ESilentAbort is thrown once per window. After that, code that still reports progress while
    // it cleans up is not interrupted again, and no more events are processed from here.
    if (fAborted)
        return;
    if (QThread::currentThread() == thread()) {
        const std::int64_t now = fClock();
        if (now - fLastProcessMessages >= 100) {
            // Set before the events are processed: a progress call made from one of them then
            // finds the interval not yet over and does not process events a second time inside the
            // first.
            fLastProcessMessages = now;
            UpdateDisplay();
            QCoreApplication::processEvents();
        }
    }
    // Checked after the events, so that a click handled just above takes effect in this very call.
    if (fCanceled.load()) {
        fAborted = true;
        throw ESilentAbort(u"Cancelled by the user"_s);
    }
}

void TProgressForm::SetPosition(std::int64_t iValue)
{
    const std::int64_t now = fClock();
    Update([&](TProgressTaskInfo& ioInfo) { ioInfo.SetPosition(iValue, now); });
}

void TProgressForm::StepIt()
{
    const std::int64_t now = fClock();
    Update([&](TProgressTaskInfo& ioInfo) { ioInfo.StepIt(now); });
}

void TProgressForm::SetCurrentItem(const QString& iValue)
{
    Update([&](TProgressTaskInfo& ioInfo) { ioInfo.CurrentItem = iValue; });
}

void TProgressForm::SetResult(const QString& iValue)
{
    Update([&](TProgressTaskInfo& ioInfo) { ioInfo.ResultMessage = iValue; });
}

void TProgressForm::SetError(const QString& iValue)
{
    Update([&](TProgressTaskInfo& ioInfo) {
        // The error state is final for the record: TaskFinished does not turn it into tsCompleted.
        ioInfo.State = tsError;
        ioInfo.ResultMessage = iValue;
        // Set rather than counted up, since the task's own error counts once however often it is
        // reported. TaskFinished only asks whether the count is above 0.
        ioInfo.ErrorCount = 1;
    });
}

// Ends the task on the GUI thread and returns true if the window stays open for the user. It stays
// with acNever, and with acNoErrors when errors were counted; a cancelled task closes in every
// mode. If it stays, the button becomes "Close" and reject deletes the window.
bool TProgressForm::TaskFinished(TAutoClose iAutoClose)
{
    int errors = 0;
    {
        std::lock_guard lock(fMutex);
        if (fInfo.State != tsError)
            fInfo.State = tsCompleted;
        fInfo.EndTimeTS = fClock();
        errors = fInfo.ErrorCount;
    }
    UpdateDisplay();
    // Shows the final state and handles a click on Cancel that is still waiting, before fCanceled
    // is read below.
    QCoreApplication::processEvents();
    const bool stays = !fCanceled.load() && (iAutoClose == acNever || (iAutoClose == acNoErrors && errors > 0));
    if (stays) {
        // From here on reject closes the window instead of asking for a cancel. The button may
        // have been disabled and is needed again.
        fAbandoned = true;
        fCancel->setEnabled(true);
        fCancel->setText(TranslateText("Close"));
        return true;
    }
    fTimer->stop();
    hide();
    deleteLater();
    return false;
}

// Returns a copy taken under the lock, so the caller gets a consistent record while another thread
// goes on changing the original.
TProgressTaskInfo TProgressForm::Info() const
{
    std::lock_guard lock(fMutex);
    return fInfo;
}

// This and the next three read the widgets directly, so they show the state of the last
// UpdateDisplay and belong on the GUI thread.
QString TProgressForm::RateText() const { return fRate->text(); }

QString TProgressForm::ButtonText() const { return fCancel->text(); }

int TProgressForm::BarValue() const { return fBar->value(); }

// Asks for the bar's own hidden flag, since isVisible would also be false as long as the window
// has not been shown.
bool TProgressForm::BarVisible() const { return !fBar->isHidden(); }

// Copies what it needs under the lock and touches the widgets afterwards, so a worker is never
// held up by drawing. The caption is refreshed first, because the record may not have been touched
// since the last tick.
void TProgressForm::UpdateDisplay()
{
    QString caption;
    std::int64_t position = 0;
    std::int64_t max = 0;
    {
        std::lock_guard lock(fMutex);
        fInfo.UpdateRateCaption(fClock());
        caption = fInfo.RateCaption;
        position = fInfo.Position;
        max = fInfo.Config.MaxValue;
    }
    fRate->setText(caption);
    if (max > 0) {
        // Example: position 250 of 2000 gives 125 thousandths. Calculating in double avoids an
        // overflow of the 64-bit product for very large positions.
        const int bar = int(std::llround(double(position) * 1000.0 / double(max)));
        if (bar != fLastBarPosition) {
            fLastBarPosition = bar;
            fBar->setValue(bar);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The window with a task list

namespace {

// A 16-pixel image drawn antialiased on transparency by iDraw.
QIcon DrawnIcon(const std::function<void(QPainter&)>& iDraw)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    iDraw(painter);
    // Painting has to be finished before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

// A white mark on a filled dot.
QIcon MarkedDotIcon(const QColor& iDot, const std::function<void(QPainter&)>& iMark)
{
    return DrawnIcon([&](QPainter& ioPainter) {
        ioPainter.setPen(Qt::NoPen);
        ioPainter.setBrush(iDot);
        ioPainter.drawEllipse(QRectF(2, 2, 12, 12));
        ioPainter.setPen(QPen(Qt::white, 2));
        iMark(ioPainter);
    });
}

// One small image per line state: a ring while prepared, filled while working, a green dot once
// completed and a red one after an error.
QIcon TaskStateIcon(TProgressTaskState iState)
{
    // The order must match the values of TProgressTaskState, which index the array. The icons are
    // built at the first call, when the application object that pixmaps need already exists.
    static const QIcon icons[] = {
        DrawnIcon([](QPainter& ioPainter) {
            ioPainter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1.5));
            ioPainter.drawEllipse(QRectF(3, 3, 10, 10));
        }),
        DrawnIcon([](QPainter& ioPainter) {
            ioPainter.setPen(QPen(QColor(0x1E, 0x5A, 0xB4), 1.5));
            ioPainter.setBrush(QColor(0x5A, 0x96, 0xE6));
            ioPainter.drawEllipse(QRectF(3, 3, 10, 10));
        }),
        MarkedDotIcon(QColor(0x2E, 0x9E, 0x44),
                      [](QPainter& ioPainter) {
                          ioPainter.drawPolyline(QPolygonF({QPointF(5, 8), QPointF(7, 10.5), QPointF(11, 5.5)}));
                      }),
        MarkedDotIcon(QColor(0xD0, 0x30, 0x30),
                      [](QPainter& ioPainter) {
                          ioPainter.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
                          ioPainter.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
                      }),
    };
    return icons[int(iState)];
}

// The second column: while working the current item, else the rate; afterwards the result.
QString TaskLineStatus(const TProgressTaskInfo& iInfo)
{
    if (iInfo.State == tsWorking)
        return iInfo.CurrentItem.isEmpty() ? iInfo.RateCaption : iInfo.CurrentItem;
    return iInfo.ResultMessage;
}

}  // namespace

// Extends the plain window by the tree. The lines live twice: fLines holds the records, is guarded
// by the mutex and is changed by any thread; fItems holds the tree items and is only used on the
// GUI thread. UpdateDisplay carries the first over into the second.
TProgressWithItemsForm::TProgressWithItemsForm(QWidget* iOwner, const TProgressTaskConfig& iConfig,
                                               std::function<std::int64_t()> iClock)
    : TProgressForm(iOwner, iConfig, std::move(iClock))
{
    setSizeGripEnabled(true);
    fTasks = new QTreeWidget(this);
    fTasks->setObjectName(u"vstTasks"_s);
    fTasks->setColumnCount(2);
    fTasks->setHeaderHidden(true);
    fTasks->setIconSize(QSize(16, 16));
    fTasks->setRootIsDecorated(true);
    fTasks->setSelectionMode(QAbstractItemView::NoSelection);
    fTasks->setFocusPolicy(Qt::NoFocus);
    fTasks->setTextElideMode(Qt::ElideRight);
    fTasks->header()->setStretchLastSection(true);
    fTasks->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    fTasks->setColumnWidth(0, 200);
    // The list takes the room the plain window keeps empty above the bar.
    auto* column = static_cast<QVBoxLayout*>(layout());
    // takeAt hands the stretch over to the caller, hence the delete. The list then goes in at the
    // same place with a stretch of 1 and takes all spare height.
    delete column->takeAt(0);
    column->insertWidget(0, fTasks, 1);
    resize(461, 313);
}

TProgressWithItemsForm::~TProgressWithItemsForm() = default;

// Adds a line and returns its number, by which all later calls name it. Numbers rise and are not
// reused, so a parent has a lower number than its children; the removal in TaskFinishedOfNode and
// the building of the tree depend on that. The tree item itself follows with the next
// UpdateDisplay.
std::int64_t TProgressWithItemsForm::SetupNode(std::int64_t iParent, const TProgressTaskConfig& iConfig)
{
    std::int64_t node = 0;
    {
        std::lock_guard lock(fMutex);
        node = fNextNode++;
        TLine line;
        // 0 stands for no parent. A line whose parent has already gone is put at the top level.
        line.Parent = fLines.contains(iParent) ? iParent : 0;
        line.Info = TProgressTaskInfo::Create(iConfig, fClock());
        fLines.emplace(node, std::move(line));
    }
    ProcessMessagesThrottled();
    return node;
}

// Like Update, for one line. An unknown or already removed number changes nothing, but the call
// still processes events and can still throw the cancel.
template <class F>
void TProgressWithItemsForm::UpdateNode(std::int64_t iNode, F&& iChange)
{
    {
        std::lock_guard lock(fMutex);
        auto found = fLines.find(iNode);
        if (found != fLines.end())
            iChange(found->second.Info);
    }
    ProcessMessagesThrottled();
}

void TProgressWithItemsForm::SetCurrentItemOfNode(std::int64_t iNode, const QString& iValue)
{
    UpdateNode(iNode, [&](TProgressTaskInfo& ioInfo) { ioInfo.CurrentItem = iValue; });
}

void TProgressWithItemsForm::SetResultOfNode(std::int64_t iNode, const QString& iValue)
{
    UpdateNode(iNode, [&](TProgressTaskInfo& ioInfo) { ioInfo.ResultMessage = iValue; });
}

void TProgressWithItemsForm::SetPositionOfNode(std::int64_t iNode, std::int64_t iValue)
{
    const std::int64_t now = fClock();
    UpdateNode(iNode, [&](TProgressTaskInfo& ioInfo) { ioInfo.SetPosition(iValue, now); });
}

void TProgressWithItemsForm::StepItOfNode(std::int64_t iNode)
{
    const std::int64_t now = fClock();
    UpdateNode(iNode, [&](TProgressTaskInfo& ioInfo) { ioInfo.StepIt(now); });
}

void TProgressWithItemsForm::SetErrorOfNode(std::int64_t iNode, const QString& iValue)
{
    {
        std::lock_guard lock(fMutex);
        auto found = fLines.find(iNode);
        if (found != fLines.end()) {
            found->second.Info.State = tsError;
            found->second.Info.ResultMessage = iValue;
            // The count climbs to the top, so that every line above stays for the user to read.
            for (auto line = found; line != fLines.end(); line = fLines.find(line->second.Parent))
                ++line->second.Info.ErrorCount;
            ++fInfo.ErrorCount;
        }
    }
    ProcessMessagesThrottled();
}

// Unlike the other calls for a line, this one processes no events and so throws no cancel: it is
// called from the destructor of TSubProgressIndicator, which an exception must not leave.
void TProgressWithItemsForm::TaskFinishedOfNode(std::int64_t iNode, TAutoClose iAutoClose)
{
    std::lock_guard lock(fMutex);
    auto found = fLines.find(iNode);
    if (found == fLines.end())
        return;
    TProgressTaskInfo& info = found->second.Info;
    info.EndTimeTS = fClock();
    // ErrorCount includes the errors of lines below, so with acNoErrors a line stays as soon as
    // anything beneath it has failed.
    if (iAutoClose == acAlways || (iAutoClose == acNoErrors && info.ErrorCount == 0)) {
        // The line goes with every line below it. Children always have higher numbers.
        std::vector<std::int64_t> gone {iNode};
        for (auto line = std::next(found); line != fLines.end(); ++line)
            if (std::find(gone.begin(), gone.end(), line->second.Parent) != gone.end())
                gone.push_back(line->first);
        for (std::int64_t node : gone)
            fLines.erase(node);
        return;
    }
    if (info.State != tsError)
        info.State = tsCompleted;
}

std::optional<TProgressTaskInfo> TProgressWithItemsForm::NodeInfo(std::int64_t iNode) const
{
    std::lock_guard lock(fMutex);
    auto found = fLines.find(iNode);
    if (found == fLines.end())
        return std::nullopt;
    return found->second.Info;
}

// Returns null for a line that has no item yet, and for parent 0, which makes UpdateDisplay put
// the line at the top level.
QTreeWidgetItem* TProgressWithItemsForm::NodeItem(std::int64_t iNode) const
{
    auto found = fItems.find(iNode);
    return found == fItems.end() ? nullptr : found->second;
}

// Brings the tree in line with the records in three steps: copy the lines under the lock, delete
// the items of lines that are gone, then create or update the rest. GUI thread only.
void TProgressWithItemsForm::UpdateDisplay()
{
    TProgressForm::UpdateDisplay();
    std::vector<std::pair<std::int64_t, TLine>> lines;
    {
        std::lock_guard lock(fMutex);
        const std::int64_t now = fClock();
        lines.reserve(fLines.size());
        for (auto& [node, line] : fLines) {
            // Ended lines are left out, so their rate text is no longer changed.
            if (line.Info.State == tsWorking)
                line.Info.UpdateRateCaption(now);
            lines.emplace_back(node, line);
        }
    }
    // Lines gone (a line goes with the lines below it): only the topmost items are deleted, each
    // taking its children with it.
    std::vector<QTreeWidgetItem*> gone;
    // The binary search needs the copied lines sorted by number, which is the order in which the
    // loop above took them from the map. Removed entries leave fItems here, before their items are
    // deleted below, so no dangling pointer stays behind.
    for (auto item = fItems.begin(); item != fItems.end();) {
        const bool kept = std::binary_search(lines.begin(), lines.end(), std::pair<std::int64_t, TLine>(item->first, {}),
                                             [](const auto& a, const auto& b) { return a.first < b.first; });
        if (kept) {
            ++item;
        } else {
            gone.push_back(item->second);
            item = fItems.erase(item);
        }
    }
    std::vector<QTreeWidgetItem*> topmost;
    // Deleting a QTreeWidgetItem deletes its children too. An item with an ancestor in the list is
    // therefore skipped, or it would be deleted twice.
    for (QTreeWidgetItem* widget : gone) {
        bool below = false;
        for (QTreeWidgetItem* up = widget->parent(); up && !below; up = up->parent())
            below = std::find(gone.begin(), gone.end(), up) != gone.end();
        if (!below)
            topmost.push_back(widget);
    }
    for (QTreeWidgetItem* widget : topmost)
        delete widget;
    for (const auto& [node, line] : lines) {
        QTreeWidgetItem* item = NodeItem(node);
        if (!item) {
            // The list follows new lines unless the user scrolled up: it was at the bottom when
            // no line is shown at the bottom edge or the one shown there is the last of its parent.
            QTreeWidgetItem* bottom = fTasks->itemAt(QPoint(1, fTasks->viewport()->height() - 1));
            bool atBottom = !bottom;
            if (bottom) {
                QTreeWidgetItem* parent = bottom->parent();
                atBottom = parent ? parent->indexOfChild(bottom) == parent->childCount() - 1
                                  : fTasks->indexOfTopLevelItem(bottom) == fTasks->topLevelItemCount() - 1;
            }
            // The parent's item already exists at this point, because lines come in ascending
            // order and a parent has the lower number.
            QTreeWidgetItem* parent = NodeItem(line.Parent);
            item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(fTasks);
            if (parent)
                parent->setExpanded(true);
            item->setData(0, Qt::UserRole + 1, QVariant::fromValue<qlonglong>(node));
            fItems.emplace(node, item);
            if (atBottom)
                fTasks->scrollToItem(item, QAbstractItemView::PositionAtBottom);
        }
        // Texts and icons are set only when they differ, which spares the tree needless repaints
        // at every tick.
        if (item->text(0) != line.Info.Config.Title)
            item->setText(0, line.Info.Config.Title);
        const QString status = TaskLineStatus(line.Info);
        if (item->text(1) != status)
            item->setText(1, status);
        // The state shown last is kept in the item's own data. A new item has none, so its first
        // pass always sets the icon.
        const QVariant state = int(line.Info.State);
        if (item->data(0, Qt::UserRole) != state) {
            item->setData(0, Qt::UserRole, state);
            item->setIcon(0, TaskStateIcon(line.Info.State));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The window as a progress indicator

namespace {

// Also false when there is no QApplication. The callers here run only after
// CreateProgressFormIndicator has found one.
bool OnGuiThread()
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    return application && QThread::currentThread() == application->thread();
}

// Runs iStep on the GUI thread and waits for it (at once when already there).
template <class F>
void OnGui(F&& iStep)
{
    if (OnGuiThread())
        iStep();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(iStep), Qt::BlockingQueuedConnection);
}

// The windows kept disabled while progresses over them live, counted, with the state each had
// before. Windows already open over one (an earlier progress window, a tool window) would be
// disabled with it, and nothing in them could be clicked: they are enabled again. Windows opened
// later keep their own state. GUI thread.
class TDisabledOwners final {
public:
    static TDisabledOwners& Get()
    {
        static TDisabledOwners owners;
        return owners;
    }

    void Disable(QWidget* iWindow)
    {
        Prune();
        for (TEntry& entry : fEntries)
            if (entry.Window == iWindow) {
                // Example: two progresses over one window bring the count to 2. The first release
                // lowers it to 1 and the window stays disabled; the second restores the state
                // noted at the first Disable.
                ++entry.Count;
                return;
            }
        fEntries.push_back({iWindow, 1, iWindow->isEnabled()});
        // The open child windows are collected before the owner is disabled, because afterwards
        // isEnabled would be false for them as well.
        QList<QWidget*> windows;
        for (QWidget* child : iWindow->findChildren<QWidget*>())
            if (child->isWindow() && child->isEnabled())
                windows << child;
        iWindow->setEnabled(false);
        for (QWidget* window : windows)
            window->setEnabled(true);
    }

    void Enable(const QPointer<QWidget>& iWindow)
    {
        for (auto entry = fEntries.begin(); entry != fEntries.end(); ++entry)
            if (entry->Window == iWindow) {
                if (--entry->Count == 0) {
                    // The window may have been destroyed in the meantime; its QPointer is then
                    // null and only the entry goes.
                    if (entry->Window)
                        entry->Window->setEnabled(entry->WasEnabled);
                    // The erase invalidates the iterator, so the loop must end right after it.
                    fEntries.erase(entry);
                }
                break;
            }
        Prune();
    }

private:
    struct TEntry {
        QPointer<QWidget> Window;
        int Count = 0;
        bool WasEnabled = true;
    };
    void Prune()
    {
        std::erase_if(fEntries, [](const TEntry& iEntry) { return iEntry.Window.isNull(); });
    }
    std::vector<TEntry> fEntries;
};

// The owner's window disabled from creation to release (released on any thread).
class TOwnerLock {
public:
    explicit TOwnerLock(QWidget* iOwner)
    {
        OnGui([&] {
            if (iOwner) {
                fWindow = iOwner->window();
                TDisabledOwners::Get().Disable(fWindow);
            }
        });
    }
    ~TOwnerLock()
    {
        if (!fWindow)
            return;
        // Copied because the queued call runs after this object is gone. It is not waited for, so
        // releasing on a worker thread does not block.
        QPointer<QWidget> window = fWindow;
        if (OnGuiThread())
            TDisabledOwners::Get().Enable(window);
        else
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [window] { TDisabledOwners::Get().Enable(window); }, Qt::QueuedConnection);
    }
    TOwnerLock(const TOwnerLock&) = delete;
    TOwnerLock& operator=(const TOwnerLock&) = delete;

private:
    QPointer<QWidget> fWindow;
};

TAbortRetryIgnore AskAbortRetryIgnore(const QString& iMessage)
{
    // Any answer other than abort or retry counts as ignore. The calling thread waits until the
    // user has answered.
    int answer = dbcIgnore;
    OnGui([&] { answer = WarningAbortRetryIgnore(iMessage, QString()); });
    return answer == dbcAbort ? ariAbort : answer == dbcRetry ? ariRetry : ariIgnore;
}

// What a line's end tells the indicator above it.
class ITaskLineParent : public virtual IInterface {
public:
    // Steps the parent's task or line; never throws.
    virtual void SubTaskEnded() noexcept = 0;
};

// A nested indicator shown as a line of the task list, below its parent's line. It serves one
// task: it is its own access.
class TSubProgressIndicator final : public TInterfacedObject,
                                    public virtual IProgressIndicator,
                                    public virtual ISimpleProgressIndicatorAccess,
                                    public virtual IProgressIndicatorAccess,
                                    public virtual ITaskLineParent {
public:
    TSubProgressIndicator(const QPointer<TProgressWithItemsForm>& iForm, std::int64_t iParentNode,
                          Ref<ITaskLineParent> iParent, QString iTitle, bool iAllowSubIndicator, TAutoClose iAutoClose)
        : fForm(iForm), fParentNode(iParentNode), fParent(std::move(iParent)), fTitle(std::move(iTitle)),
          fAllowSubIndicator(iAllowSubIndicator), fAutoClose(iAutoClose)
    { }
    ~TSubProgressIndicator() override
    {
        // The line is finished before the parent is stepped, so the parent's next display already
        // shows it closed or completed.
        if (fNode != 0)
            if (TProgressWithItemsForm* form = fForm.data())
                form->TaskFinishedOfNode(fNode, fAutoClose);
        // Also for a line never started: a parent counting its sub-tasks still reaches its end.
        fParent->SubTaskEnded();
    }

    Ref<IProgressIndicatorAccess> StartProgress() override { return Begin({fTitle, rmNone, 0, {}}); }
    Ref<IProgressIndicatorAccess> StartProgressWithCount(std::int64_t iCount, TProgressRateMode iRateMode) override
    {
        return Begin({fTitle, iRateMode, std::max<std::int64_t>(iCount, 0), {}});
    }
    Ref<IProgressIndicatorAccess> StartProgressWithItems(IStrings* iItems) override
    {
        return Begin({fTitle, rmNumber, iItems ? iItems->GetCount() : 0, {}});
    }
    Ref<ISimpleProgressIndicatorAccess> StartSimpleProgress(std::int64_t iMax, TProgressRateMode iRateMode) override
    {
        // The returned access is this same object, so the result of Begin is not needed.
        Begin({fTitle, iRateMode, std::max<std::int64_t>(iMax, 0), {}});
        return Ref<ISimpleProgressIndicatorAccess>(this);
    }
    // The indicator's and the access's: an error before any start starts the line first.
    void SetError(const QString& iValue) override
    {
        // Without a line there would be no place to show the error.
        if (fNode == 0)
            StartProgress();
        With([&](TProgressWithItemsForm& f) { f.SetErrorOfNode(fNode, iValue); });
    }
    TAbortRetryIgnore QueryAbortRetryIgnore(const QString& iMessage) override { return AskAbortRetryIgnore(iMessage); }
    void SetResult(const QString& iValue) override
    {
        With([&](TProgressWithItemsForm& f) { f.SetResultOfNode(fNode, iValue); });
    }
    void SetCurrentItem(const QString& iValue) override
    {
        With([&](TProgressWithItemsForm& f) { f.SetCurrentItemOfNode(fNode, iValue); });
    }
    void SetPosition(std::int64_t iValue) override
    {
        With([&](TProgressWithItemsForm& f) { f.SetPositionOfNode(fNode, iValue); });
    }
    void StepIt() override
    {
        With([&](TProgressWithItemsForm& f) { f.StepItOfNode(fNode); });
    }
    Ref<IProgressIndicator> CreateProgressIndicator(const QString& iTitle, bool iAllowSubIndicator,
                                                    TAutoClose iAutoClose) override
    {
        if (!fAllowSubIndicator)
            return Ref<IProgressIndicator>(new TDummyProgressIndicator());
        return Ref<IProgressIndicator>(
            new TSubProgressIndicator(fForm, fNode, Ref<ITaskLineParent>(this), iTitle, iAllowSubIndicator, iAutoClose));
    }
    void SubTaskEnded() noexcept override
    {
        // Without a line of its own there is nothing to step.
        if (fNode == 0)
            return;
        try {
            With([&](TProgressWithItemsForm& f) { f.StepItOfNode(fNode); });
        } catch (...) {
            // A cancel is thrown to the working code by its own next call, not to a release.
        }
    }

private:
    Ref<IProgressIndicatorAccess> Begin(const TProgressTaskConfig& iConfig)
    {
        // One indicator has one line, so a second start is an error of the caller.
        if (fNode != 0)
            throw Exception(u"Progress already started"_s);
        if (TProgressWithItemsForm* form = fForm.data())
            fNode = form->SetupNode(fParentNode, iConfig);
        else
            fNode = -1;  // no window left: the calls change nothing
        return Ref<IProgressIndicatorAccess>(this);
    }
    template <class F>
    void With(F&& iStep)
    {
        // Leaves out both 0, not started, and -1, started without a window.
        if (fNode > 0)
            if (TProgressWithItemsForm* form = fForm.data())
                iStep(*form);
    }

    QPointer<TProgressWithItemsForm> fForm;
    std::int64_t fParentNode;
    Ref<ITaskLineParent> fParent;
    QString fTitle;
    bool fAllowSubIndicator;
    TAutoClose fAutoClose;
    // 0 before the start, the number of the line afterwards, or -1 if the window was already gone
    // at the start.
    std::int64_t fNode = 0;
};

// One running progress: its window, its sub-task lines or the steps of a counted progress, and
// the end when released.
class TFormProgressAccess final : public TInterfacedObject,
                                  public virtual ISimpleProgressIndicatorAccess,
                                  public virtual IProgressIndicatorAccess,
                                  public virtual ITaskLineParent {
public:
    // iOwner is only looked at on the GUI thread.
    TFormProgressAccess(const QPointer<QWidget>& iOwner, const TProgressTaskConfig& iConfig, bool iWithTaskList,
                        bool iAllowSubIndicator, TAutoClose iAutoClose, std::shared_ptr<TOwnerLock> iOwnerLock)
        : fAutoClose(iAutoClose), fAllowSubIndicator(iAllowSubIndicator && iWithTaskList),
          fOwnerLock(std::move(iOwnerLock))
    {
        // Widgets may only be created on the GUI thread; a worker waits here until its window is
        // shown.
        OnGui([&] {
            TProgressForm* form = iWithTaskList ? new TProgressWithItemsForm(iOwner.data(), iConfig)
                                                : new TProgressForm(iOwner.data(), iConfig);
            form->show();
            fForm = form;
            // Null for the plain window. It is used only when fAllowSubIndicator is set, which
            // implies the list.
            fItemsForm = dynamic_cast<TProgressWithItemsForm*>(form);
        });
    }
    ~TFormProgressAccess() override
    {
        // The end is the GUI thread's; the working code does not wait for it.
        QPointer<TProgressForm> form = fForm;
        const TAutoClose autoClose = fAutoClose;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [form, autoClose] {
                if (form)
                    Guarded("Progress end", [&] { form->TaskFinished(autoClose); });
            },
            Qt::QueuedConnection);
    }

    TAbortRetryIgnore QueryAbortRetryIgnore(const QString& iMessage) override { return AskAbortRetryIgnore(iMessage); }
    void SetResult(const QString& iValue) override
    {
        With([&](TProgressForm& f) { f.SetResult(iValue); });
    }
    void SetError(const QString& iValue) override
    {
        With([&](TProgressForm& f) { f.SetError(iValue); });
    }
    void SetCurrentItem(const QString& iValue) override
    {
        With([&](TProgressForm& f) { f.SetCurrentItem(iValue); });
    }
    void SetPosition(std::int64_t iValue) override
    {
        With([&](TProgressForm& f) { f.SetPosition(iValue); });
    }
    void StepIt() override
    {
        With([&](TProgressForm& f) { f.StepIt(); });
    }
    Ref<IProgressIndicator> CreateProgressIndicator(const QString& iTitle, bool iAllowSubIndicator,
                                                    TAutoClose iAutoClose) override
    {
        // Sub-task lines start at the top level, with parent 0. They hold a reference to this
        // access, so the window is not finished before they are.
        if (fAllowSubIndicator)
            return Ref<IProgressIndicator>(new TSubProgressIndicator(fItemsForm, 0, Ref<ITaskLineParent>(this), iTitle,
                                                                     iAllowSubIndicator, iAutoClose));
        // Without lines, one step of a counted progress: the steps done so far, and this one's title.
        const std::int64_t done = fSteps++;
        With([&](TProgressForm& f) {
            f.SetPosition(done);
            f.SetCurrentItem(iTitle);
        });
        return Ref<IProgressIndicator>(new TDummyProgressIndicator());
    }
    void SubTaskEnded() noexcept override
    {
        try {
            With([&](TProgressForm& f) { f.StepIt(); });
        } catch (...) {
            // A cancel is thrown to the working code by its own next call, not to a release.
        }
    }

private:
    template <class F>
    void With(F&& iStep)
    {
        // The window stays until the GUI thread finishes it, which happens only after this object
        // is gone; a user who closed it meanwhile leaves nothing to show.
        if (TProgressForm* form = fForm.data())
            iStep(*form);
    }

    QPointer<TProgressForm> fForm;
    QPointer<TProgressWithItemsForm> fItemsForm;
    TAutoClose fAutoClose;
    bool fAllowSubIndicator;
    std::shared_ptr<TOwnerLock> fOwnerLock;
    std::atomic<std::int64_t> fSteps {0};
};

// Opens the windows. Each start creates a window of its own, and unlike a sub-task line it may be
// started more than once. The owner's window is disabled as soon as the indicator exists, not only
// from the first start.
class TFormProgressIndicator final : public TInterfacedObject, public virtual IProgressIndicator {
public:
    TFormProgressIndicator(QWidget* iOwner, QString iTitle, TAutoClose iAutoClose, bool iAllowSubIndicator)
        : fOwner(iOwner), fTitle(std::move(iTitle)), fAutoClose(iAutoClose), fAllowSubIndicator(iAllowSubIndicator),
          fOwnerLock(std::make_shared<TOwnerLock>(iOwner))
    { }
    Ref<IProgressIndicatorAccess> StartProgress() override { return Start(0, rmNone, true); }
    Ref<IProgressIndicatorAccess> StartProgressWithCount(std::int64_t iCount, TProgressRateMode iRateMode) override
    {
        return Start(iCount, iRateMode, true);
    }
    Ref<IProgressIndicatorAccess> StartProgressWithItems(IStrings* iItems) override
    {
        return Start(iItems ? iItems->GetCount() : 0, rmNumber, true);
    }
    Ref<ISimpleProgressIndicatorAccess> StartSimpleProgress(std::int64_t iMax, TProgressRateMode iRateMode) override
    {
        return Ref<ISimpleProgressIndicatorAccess>(New(iMax, iRateMode, false));
    }
    // Before any start the error opens a window of its own, kept while the indicator lives, so
    // that an error always has a window; afterwards it belongs to the progress's access.
    void SetError(const QString& iValue) override
    {
        DebugOutput(u"Progress \"%1\": %2"_s.arg(fTitle, iValue));
        if (!fErrorTask) {
            // A progress has been started elsewhere and shows its own errors; here the message
            // only goes to the debug output.
            if (fStarted.load())
                return;
            fErrorTask = StartProgress();
        }
        fErrorTask->SetError(iValue);
    }

private:
    Ref<IProgressIndicatorAccess> Start(std::int64_t iMax, TProgressRateMode iMode, bool iWithTaskList)
    {
        return Ref<IProgressIndicatorAccess>(New(iMax, iMode, iWithTaskList));
    }
    TFormProgressAccess* New(std::int64_t iMax, TProgressRateMode iMode, bool iWithTaskList)
    {
        fStarted = true;
        // A negative maximum becomes 0 and is then treated as an unknown amount, without bar or
        // rate caption.
        return new TFormProgressAccess(fOwner, {fTitle, iMode, std::max<std::int64_t>(iMax, 0), {}}, iWithTaskList,
                                       fAllowSubIndicator, fAutoClose, fOwnerLock);
    }

    QPointer<QWidget> fOwner;
    QString fTitle;
    TAutoClose fAutoClose;
    bool fAllowSubIndicator;
    std::shared_ptr<TOwnerLock> fOwnerLock;
    std::atomic<bool> fStarted {false};
    // Holding this access keeps the error window from being finished until the indicator is
    // released. Later errors go to the same window.
    Ref<IProgressIndicatorAccess> fErrorTask;
};

}  // namespace

Ref<IProgressIndicator> CreateProgressFormIndicator(QWidget* iOwner, const QString& iTitle, TAutoClose iAutoClose,
                                                    bool iAllowSubIndicator)
{
    // A program without a QApplication, such as a console tool, cannot show widgets and gets the
    // dummy. This check is also what allows OnGui to rely on an existing application object.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return Ref<IProgressIndicator>(new TDummyProgressIndicator());
    return Ref<IProgressIndicator>(new TFormProgressIndicator(iOwner, iTitle, iAutoClose, iAllowSubIndicator));
}
