#pragma once
// The debug-output channel and bug reports.
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <functional>
#include <string>
#include <type_traits>

class IInstanceData;

// The debug sink for texts that have nowhere else to go. Every text goes to the installed
// sink hook, and to standard error when the environment variable SENDALON_DEBUG_OUTPUT is set
// (to anything but "0"). Any thread; never throws.
void DebugOutput(const QString& iText);

// Formats iFormat with iArguments and passes the text to DebugOutput. Placeholders: %s (any
// value as text), %d (integer), %u (unsigned), %x (upper-case hexadecimal), %% (a percent
// sign); a missing argument shows as "<?>", surplus arguments are ignored. Any thread; never
// throws.
void DebugOutputFmt(const QString& iFormat, const QVariantList& iArguments);

namespace debug_output_detail {
template <class T>
QVariant ToVariant(const T& iValue)
{
    if constexpr (std::is_convertible_v<const T&, const char*>)
        return QString::fromUtf8(static_cast<const char*>(iValue));
    else if constexpr (std::is_same_v<T, std::string>)
        return QString::fromStdString(iValue);
    else if constexpr (std::is_same_v<T, QVariant>)
        return iValue;
    else if constexpr (std::is_same_v<T, QStringView> || std::is_same_v<T, QLatin1String>)
        return iValue.toString();
    else if constexpr (std::is_enum_v<T>)
        return QVariant(qlonglong(iValue));
    else if constexpr (std::is_pointer_v<T>)
        return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(iValue), 0, 16);
    else
        return QVariant::fromValue(iValue);
}
}  // namespace debug_output_detail

template <class... Args>
void DebugOutputFmt(const QString& iFormat, const Args&... iArguments)
{
    DebugOutputFmt(iFormat, QVariantList{debug_output_detail::ToVariant(iArguments)...});
}

// The hook every debug text reaches. Replaces the hook and returns the previous one; an empty
// function removes it. After this returns, the old hook is no longer running and is never
// called again. A hook may call DebugOutput itself (that text then only goes to standard
// error) and may replace the hook (the change takes effect when it returns). Hooks run one at
// a time, so a hook must not wait for another thread that may be writing debug output.
// Any thread.
using TDebugOutputSink = std::function<void(const QString& iText)>;
TDebugOutputSink SetDebugOutputSink(TDebugOutputSink iSink);

// A short debug form of a variant value: integers in upper-case hexadecimal of their width,
// floating-point values as their shortest decimal text, dates as dd/mm/yyyy, Booleans as "T"
// or "F", texts with every character outside 32..127 replaced by "_", anything else "?".
// Any thread.
QString VariantToDebugText(const QVariant& iValue);

// Writes a bug report of the current state when iForce is set or the instance runs in debug
// mode, and logs where it went (or why it could not be written) to the instance's system log.
// A null instance writes only when forced and logs to the debug output. Any thread; never
// throws.
void WriteBugReport(IInstanceData* iInstance, bool iForce);
