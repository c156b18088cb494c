/*
 * Puts an action the cartwall refused into the instance's system log as a warning; without an
 * instance or a log it does nothing.
 */
#include "gui/cartwall/cartwall_look.h"

#include "app/instance/instance.h"

void TellCartwallBusy(IInstanceData* iInstance, const QString& iWhat)
{
    if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
        log->Log(lcWarning, QStringLiteral("The cartwall is busy (a cart is waiting for its sound file), so %1 "
                                           "was not done. Nothing was changed; please try again in a moment.")
                                .arg(iWhat));
}
