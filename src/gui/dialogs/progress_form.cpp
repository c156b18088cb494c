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
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

TProgressTaskInfo TProgressTaskInfo::Create(const TProgressTaskConfig& iConfig, std::int64_t iNow)
{
    TProgressTaskInfo info;
    info.Config = iConfig;
    info.State = tsWorking;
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

void TProgressTaskInfo::SetPosition(std::int64_t iValue, std::int64_t iNow)
{
    Position = iValue;
    UpdateRateCaption(iNow);
}

void TProgressTaskInfo::StepIt(std::int64_t iNow)
{
    if (Position < Config.MaxValue)
        ++Position;
    UpdateRateCaption(iNow);
}

void TProgressTaskInfo::UpdateRateCaption(std::int64_t iNow)
{
    const std::int64_t max = Config.MaxValue;
    if (Config.RateMode == rmNone || max == 0) {
        RateCaption.clear();
        return;
    }
    if (Position >= max) {
        RemainString = TranslateText("finished");
    } else if (Position == 0) {
        RemainString = TranslateText("wait");
    } else if (Position != LastPosition) {
        const float elapsed = float(iNow - StartTimeTS);
        const float seconds = elapsed * float(max - Position) / float(Position) / 1000.0f;
        QString remaining;
        if (seconds < 60) {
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
        RateCaption
            = TranslateText("%1% done").arg(double(Position) / double(max) * 100.0, 0, 'f', 1) + u", "_s + RemainString;
        break;
    case rmNumber:
        RateCaption = TranslateText("%1 of %2").arg(Position).arg(max) + u", "_s + RemainString;
        break;
    case rmBytes:
        RateCaption = TranslateText("%1 of %2 %3")
                          .arg(QString::number(double(Position) / double(RateFactor), 'f', RateDecimals),
                               QString::number(double(max) / double(RateFactor), 'f', RateDecimals), RateUnit)
            + u", "_s + RemainString;
        break;
    case rmNone:
        break;
    }
}

TProgressForm::TProgressForm(QWidget* iOwner, const TProgressTaskConfig& iConfig, std::function<std::int64_t()> iClock)
    : QDialog(iOwner ? iOwner->window() : nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      fClock(iClock ? std::move(iClock) : std::function<std::int64_t()>(&SteadyMs))
{
    fInfo = TProgressTaskInfo::Create(iConfig, fClock());
    setWindowTitle(iConfig.Title);
    setMinimumSize(400, 100);
    resize(471, 100);
    auto* layout = new QVBoxLayout(this);
    fBar = new QProgressBar(this);
    fBar->setRange(0, 1000);
    fBar->setTextVisible(false);
    fBar->setVisible(iConfig.MaxValue > 0);
    fRate = new QLabel(this);
    auto* buttons = new QHBoxLayout();
    fCancel = new QPushButton(TranslateText("Cancel"), this);
    fCancel->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(fCancel);
    layout->addStretch(1);
    layout->addWidget(fBar);
    layout->addWidget(fRate);
    layout->addLayout(buttons);
    connect(fCancel, &QPushButton::clicked, this, [this] { Guarded("Progress cancel", [this] { reject(); }); });
    fTimer = new QTimer(this);
    fTimer->setInterval(100);
    connect(fTimer, &QTimer::timeout, this, [this] { Guarded("Progress display", [this] { UpdateDisplay(); }); });
    fTimer->start();
    UpdateDisplay();
}

TProgressForm::~TProgressForm() = default;

void TProgressForm::reject()
{
    // Once the task has ended the button closes the window; before, it asks the task to stop at
    // its next progress call.
    if (fAbandoned) {
        hide();
        deleteLater();
        return;
    }
    fCanceled = true;
    fCancel->setEnabled(false);
}

template <class F>
void TProgressForm::Update(F&& iChange)
{
    {
        std::lock_guard lock(fMutex);
        iChange(fInfo);
    }
    ProcessMessagesThrottled();
}

void TProgressForm::ProcessMessagesThrottled()
{
    if (fAborted)
        return;
    if (QThread::currentThread() == thread()) {
        const std::int64_t now = fClock();
        if (now - fLastProcessMessages >= 100) {
            fLastProcessMessages = now;
            UpdateDisplay();
            QCoreApplication::processEvents();
        }
    }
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
        ioInfo.State = tsError;
        ioInfo.ResultMessage = iValue;
        ioInfo.ErrorCount = 1;
    });
}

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
    QCoreApplication::processEvents();
    const bool stays = !fCanceled.load() && (iAutoClose == acNever || (iAutoClose == acNoErrors && errors > 0));
    if (stays) {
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

TProgressTaskInfo TProgressForm::Info() const
{
    std::lock_guard lock(fMutex);
    return fInfo;
}

QString TProgressForm::RateText() const { return fRate->text(); }

QString TProgressForm::ButtonText() const { return fCancel->text(); }

int TProgressForm::BarValue() const { return fBar->value(); }

bool TProgressForm::BarVisible() const { return !fBar->isHidden(); }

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
        const int bar = int(std::llround(double(position) * 1000.0 / double(max)));
        if (bar != fLastBarPosition) {
            fLastBarPosition = bar;
            fBar->setValue(bar);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The window as a progress indicator

namespace {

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

// One running progress: its window, the steps of a counted progress, and the end when released.
class TFormProgressAccess final : public TInterfacedObject,
                                  public virtual ISimpleProgressIndicatorAccess,
                                  public virtual IProgressIndicatorAccess {
public:
    // iOwner is only looked at on the GUI thread.
    TFormProgressAccess(const QPointer<QWidget>& iOwner, const TProgressTaskConfig& iConfig, TAutoClose iAutoClose)
        : fAutoClose(iAutoClose)
    {
        OnGui([&] {
            auto* form = new TProgressForm(iOwner.data(), iConfig);
            form->show();
            fForm = form;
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

    TAbortRetryIgnore QueryAbortRetryIgnore(const QString& iMessage) override
    {
        int answer = dbcIgnore;
        OnGui([&] { answer = WarningAbortRetryIgnore(iMessage, QString()); });
        return answer == dbcAbort ? ariAbort : answer == dbcRetry ? ariRetry : ariIgnore;
    }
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
    // One step of a counted progress: the steps done so far, and this one's title.
    Ref<IProgressIndicator> CreateProgressIndicator(const QString& iTitle, bool, TAutoClose) override
    {
        const std::int64_t done = fSteps++;
        With([&](TProgressForm& f) {
            f.SetPosition(done);
            f.SetCurrentItem(iTitle);
        });
        return Ref<IProgressIndicator>(new TDummyProgressIndicator());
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
    TAutoClose fAutoClose;
    std::atomic<std::int64_t> fSteps {0};
};

class TFormProgressIndicator final : public TInterfacedObject, public virtual IProgressIndicator {
public:
    TFormProgressIndicator(QWidget* iOwner, QString iTitle, TAutoClose iAutoClose)
        : fOwner(iOwner), fTitle(std::move(iTitle)), fAutoClose(iAutoClose)
    { }
    Ref<IProgressIndicatorAccess> StartProgress() override { return Start(0, rmNone); }
    Ref<IProgressIndicatorAccess> StartProgressWithCount(std::int64_t iCount, TProgressRateMode iRateMode) override
    {
        return Start(iCount, iRateMode);
    }
    Ref<IProgressIndicatorAccess> StartProgressWithItems(IStrings* iItems) override
    {
        return Start(iItems ? iItems->GetCount() : 0, rmNumber);
    }
    Ref<ISimpleProgressIndicatorAccess> StartSimpleProgress(std::int64_t iMax, TProgressRateMode iRateMode) override
    {
        return Ref<ISimpleProgressIndicatorAccess>(New(iMax, iRateMode));
    }
    void SetError(const QString& iValue) override { DebugOutput(u"Progress \"%1\": %2"_s.arg(fTitle, iValue)); }

private:
    Ref<IProgressIndicatorAccess> Start(std::int64_t iMax, TProgressRateMode iMode)
    {
        return Ref<IProgressIndicatorAccess>(New(iMax, iMode));
    }
    TFormProgressAccess* New(std::int64_t iMax, TProgressRateMode iMode)
    {
        return new TFormProgressAccess(fOwner, {fTitle, iMode, std::max<std::int64_t>(iMax, 0), {}}, fAutoClose);
    }

    QPointer<QWidget> fOwner;
    QString fTitle;
    TAutoClose fAutoClose;
};

}  // namespace

Ref<IProgressIndicator> CreateProgressFormIndicator(QWidget* iOwner, const QString& iTitle, TAutoClose iAutoClose)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return Ref<IProgressIndicator>(new TDummyProgressIndicator());
    return Ref<IProgressIndicator>(new TFormProgressIndicator(iOwner, iTitle, iAutoClose));
}
