#pragma once
// The cartwall's one lock (its pages, carts and cart players share it) as the GUI thread takes
// it: only when it is free this moment, never waiting. A cart keeps the lock while it calls into
// its source (a stop, a rewind, a start, the end of a load), on a share that stopped answering
// perhaps for ever; the studio must go on painting and answering meanwhile. A step that does not
// get the lock keeps what is shown and tries again shortly (TCartwallRetry). GUI thread.
#include "classes/model/update_object.h"

#include <QtCore/QTimer>

#include <cstdint>
#include <functional>

// How long an operator's action (a click, a page switch, a move in design mode) waits for the
// cartwall: every cart's report takes the lock for a moment, which must not refuse the action.
inline constexpr std::uint32_t kCartwallActionWaitMs = 40;

class TCartwallLook {
public:
    // iWaitMs 0: only when free this moment (painting, following changes); an action waits
    // kCartwallActionWaitMs at most.
    template <class TControl>
    explicit TCartwallLook(TControl* iControl, std::uint32_t iWaitMs = 0)
        : fObject(dynamic_cast<TUpdateObject*>(iControl))
    {
        // A cartwall without the shared lock (none in the program) is read as it is.
        fHeld = !fObject || fObject->TryBeginRead(iWaitMs);
    }
    ~TCartwallLook()
    {
        if (fHeld && fObject)
            fObject->EndRead();
    }
    TCartwallLook(const TCartwallLook&) = delete;
    TCartwallLook& operator=(const TCartwallLook&) = delete;

    explicit operator bool() const { return fHeld; }

private:
    TUpdateObject* fObject;
    bool fHeld = false;
};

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
