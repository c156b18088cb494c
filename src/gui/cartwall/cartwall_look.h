#pragma once
// The cartwall's one lock (its pages, carts and cart players share it) as the GUI thread takes
// it: through a TBoundedLook, only when it is free this moment for painting and following
// changes, kCartwallActionWaitMs at most for an operator's action. A cart keeps the lock while it
// calls into its source (a stop, a rewind, a start, the end of a load), on a share that stopped
// answering perhaps for ever; the studio must go on painting and answering meanwhile. A step that
// does not get the lock keeps what is shown and tries again shortly (TCartwallRetry); an action
// that does not get it is refused and the operator told (TellCartwallBusy). GUI thread.
#include "gui/toolbox/bounded_look.h"

#include <QtCore/QTimer>

#include <cstdint>
#include <functional>

// How long an operator's action (a click, a page switch, a move in design mode) waits for the
// cartwall: every cart's report takes the lock for a moment, which must not refuse the action.
inline constexpr std::uint32_t kCartwallActionWaitMs = 40;

// A step put off because the cartwall was held: tried again after a short while until it gets
// the lock. Requests while one is pending fold into it.
class TCartwallRetry {
public:
    static constexpr int kRetryMs = 50;

    explicit TCartwallRetry(std::function<void()> iStep) : fStep(std::move(iStep))
    {
        fTimer.setSingleShot(true);
        fTimer.setInterval(kRetryMs);
        QObject::connect(&fTimer, &QTimer::timeout, [this] { fStep(); });
    }
    void Schedule()
    {
        if (!fTimer.isActive())
            fTimer.start();
    }
    void Cancel() { fTimer.stop(); }
    bool Pending() const { return fTimer.isActive(); }

private:
    std::function<void()> fStep;
    QTimer fTimer;
};

class IInstanceData;

// Tells the operator (the system log, shown in the studio's status line) that iWhat was not
// done because the cartwall is held; nothing was changed.
void TellCartwallBusy(IInstanceData* iInstance, const QString& iWhat);
