/*
 * Sends every GUI report to the debug output first and then, while one is installed, to the system
 * log; errors, warnings and caught exceptions all pass through Write.
 */
#include "gui/skins/gui_log.h"

#include "classes/model/instance_data.h"
#include "classes/system/debug_output.h"

#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace {
std::atomic<ISystemLog*> gLog {nullptr};

void Write(TLogCategory iCategory, const QString& iMessage)
{
    DebugOutput(iMessage);
    if (ISystemLog* log = gLog.load()) {
        // A log that throws must not turn a report into a new failure for the caller.
        try {
            log->Log(iCategory, iMessage);
        } catch (...) {
            DebugOutput(u"GUI: the system log refused a message"_s);
        }
    }
}
}  // namespace

void SetGuiSystemLog(ISystemLog* iLog) { gLog.store(iLog); }

void GuiLogError(const QString& iMessage) { Write(lcError, iMessage); }

void GuiLogWarning(const QString& iMessage) { Write(lcWarning, iMessage); }

void GuiReportException(const char* iWhere, const char* iWhat) noexcept
{
    try {
        GuiLogError(u"%1: %2"_s.arg(QString::fromUtf8(iWhere), QString::fromUtf8(iWhat)));
    } catch (...) { }
}
