#pragma once
// Where the GUI reports what it could not use (a bad skin line, a failed paint): the instance's
// system log once the program has installed it, the debug output always. A paint or event handler
// that catches an exception reports it here and goes on.
#include "classes/system/exception.h"

#include <QtCore/QString>

class ISystemLog;

// Ends the operation of a slot or handler without a message (a cancelled sign-in): GuiGuarded lets
// it go silently.
SENDALON_EXCEPTION(ESilentAbort, Exception);

// The program installs its instance's log at start-up and removes it (nullptr) before the
// instance goes. GUI thread.
void SetGuiSystemLog(ISystemLog* iLog);
void GuiLogError(const QString& iMessage);
void GuiLogWarning(const QString& iMessage);

// Runs iStep, catching anything it throws; the failure is logged with iWhere. For paint, slot and
// event handlers, which must never let an exception reach Qt.
template <class F>
void GuiGuarded(const char* iWhere, F&& iStep) noexcept;
void GuiReportException(const char* iWhere, const char* iWhat) noexcept;

#include <exception>

template <class F>
void GuiGuarded(const char* iWhere, F&& iStep) noexcept
{
    try {
        iStep();
    } catch (const ESilentAbort&) {
    } catch (const std::exception& e) {
        GuiReportException(iWhere, e.what());
    } catch (...) {
        GuiReportException(iWhere, "unknown exception");
    }
}
