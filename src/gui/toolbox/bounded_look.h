#pragma once
// A look at a model object under its lock that waits a bounded time, as a scope. The studio's
// windows read objects whose one lock another thread may keep for long or for ever: a playback
// control while an item of it opens, the cartwall while a cart calls into its source (a stop or a
// load on a share that stopped answering). The GUI thread must go on painting and answering, so
// it never waits without bound: it tries for a moment (0: only when free this moment) and, when
// the lock did not come, keeps what it shows or tells the operator. Off the GUI thread (a worker
// the GUI thread waits for while it pumps its events) the same scope bounds a longer look.
//
// The lock is taken and let go on the thread that made the scope.
#include "classes/model/update_object.h"

#include <QtCore/QDeadlineTimer>

#include <algorithm>
#include <cstdint>

class TBoundedLook {
public:
    // An object without the shared lock (a test double, say) is read as it is; a null one too.
    template <class TControl>
    explicit TBoundedLook(TControl* iControl, std::uint32_t iWaitMs = 0)
        : fObject(dynamic_cast<TUpdateObject*>(iControl))
    {
        fHeld = !fObject || fObject->TryBeginRead(iWaitMs);
    }
    // Waits what is left of iDeadline at most (nothing once it has expired); a deadline that
    // never expires waits as long as it takes.
    template <class TControl>
    TBoundedLook(TControl* iControl, const QDeadlineTimer& iDeadline)
        : fObject(dynamic_cast<TUpdateObject*>(iControl))
    {
        if (!fObject) {
            fHeld = true;
        } else if (iDeadline.isForever()) {
            fObject->BeginRead();
            fHeld = true;
        } else {
            fHeld = fObject->TryBeginRead(RemainingMs(iDeadline));
        }
    }
    ~TBoundedLook()
    {
        if (fHeld && fObject)
            fObject->EndRead();
    }
    TBoundedLook(const TBoundedLook&) = delete;
    TBoundedLook& operator=(const TBoundedLook&) = delete;

    explicit operator bool() const { return fHeld; }

    static std::uint32_t RemainingMs(const QDeadlineTimer& iDeadline)
    {
        return std::uint32_t(std::clamp<qint64>(iDeadline.remainingTime(), 0, qint64(UINT32_MAX - 1)));
    }

private:
    TUpdateObject* fObject;
    bool fHeld = false;
};
