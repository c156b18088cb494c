#include "classes/system/debug_output.h"

#include "classes/system/bug_report.h"
#include "classes/model/instance_data.h"

#include <QtCore/QDate>
#include <QtCore/QLocale>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

bool StandardErrorWanted()
{
    // Read once: getenv is not safe against a concurrent setenv, and the switch is meant to be
    // set when the program starts.
    static const bool wanted = [] {
        const char* value = std::getenv("SENDALON_DEBUG_OUTPUT");
        return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
    }();
    return wanted;
}

void WriteToStandardError(const QString& iText) noexcept
{
    try {
        QByteArray line = iText.toUtf8();
        line.append('\n');
        // The whole line in one write where the system allows, so the lines of several threads
        // do not interleave.
        const char* data = line.constData();
        qsizetype left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(STDERR_FILENO, data, size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            data += written;
            left -= written;
        }
    } catch (...) {
    }
}

struct TSinkState {
    std::mutex fLock;
    TDebugOutputSink fSink;
    // A hook installed from inside the running hook waits here until that one returns.
    std::optional<TDebugOutputSink> fPending;
};

TSinkState& SinkState()
{
    // Never destroyed: threads that outlive the exit of main may still report.
    static TSinkState* const state = new TSinkState;
    return *state;
}

thread_local bool tInsideSink = false;

}  // namespace

void DebugOutput(const QString& iText)
{
    if (StandardErrorWanted())
        WriteToStandardError(iText);
    if (tInsideSink)
        return;
    try {
        TSinkState& state = SinkState();
        // The hook runs under the lock so that SetDebugOutputSink can promise the old hook has
        // finished; texts of other threads wait meanwhile, which debug output can afford.
        std::lock_guard guard(state.fLock);
        if (state.fSink) {
            tInsideSink = true;
            try {
                state.fSink(iText);
            } catch (...) {
            }
            tInsideSink = false;
        }
        if (state.fPending) {
            state.fSink = std::move(*state.fPending);
            state.fPending.reset();
        }
    } catch (...) {
        tInsideSink = false;
    }
}

TDebugOutputSink SetDebugOutputSink(TDebugOutputSink iSink)
{
    TSinkState& state = SinkState();
    if (tInsideSink) {
        // The lock is ours already and the running hook must not be destroyed under itself.
        TDebugOutputSink previous = state.fPending ? *state.fPending : state.fSink;
        state.fPending = std::move(iSink);
        return previous;
    }
    std::lock_guard guard(state.fLock);
    TDebugOutputSink previous = std::move(state.fSink);
    state.fSink = std::move(iSink);
    return previous;
}

namespace {

QString FormatArgument(QChar iKind, const QVariant& iValue)
{
    bool ok = false;
    switch (iKind.unicode()) {
    case u'd': {
        const qlonglong number = iValue.toLongLong(&ok);
        return ok ? QString::number(number) : iValue.toString();
    }
    case u'u': {
        const qulonglong number = iValue.toULongLong(&ok);
        return ok ? QString::number(number) : iValue.toString();
    }
    case u'x': {
        // A negative 32-bit value shows in its own width, not sign-extended to 64 bits.
        const qulonglong number = iValue.typeId() == QMetaType::Int ? quint32(iValue.toInt(&ok))
                                                                     : iValue.toULongLong(&ok);
        return ok ? QString::number(number, 16).toUpper() : iValue.toString();
    }
    default:
        return iValue.toString();
    }
}

}  // namespace

void DebugOutputFmt(const QString& iFormat, const QVariantList& iArguments)
{
    QString text;
    try {
        text.reserve(iFormat.size() + 16 * iArguments.size());
        qsizetype next = 0;
        for (qsizetype i = 0; i < iFormat.size(); ++i) {
            const QChar c = iFormat[i];
            if (c != u'%' || i + 1 >= iFormat.size()) {
                text += c;
                continue;
            }
            const QChar kind = iFormat[i + 1];
            if (kind == u'%') {
                text += u'%';
                ++i;
            } else if (kind == u's' || kind == u'd' || kind == u'u' || kind == u'x') {
                text += next < iArguments.size() ? FormatArgument(kind, iArguments[next]) : QStringLiteral("<?>");
                ++next;
                ++i;
            } else {
                text += c;
            }
        }
    } catch (...) {
        text = iFormat;
    }
    DebugOutput(text);
}

namespace {

// The separator of the locale's short date form, which the debug text of dates uses.
QString DateSeparator()
{
    const QString format = QLocale().dateFormat(QLocale::ShortFormat);
    for (const QChar c : format)
        if (!c.isLetter() && c != u'\'')
            return QString(c);
    return QStringLiteral("/");
}

// A float widened to double shows its binary noise (0.1f becomes 0.10000000149011612); the
// double nearest the float's own shortest text shows as that text.
double FloatAsShortestDouble(float iValue)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, iValue);
    double result = iValue;
    if (written.ec == std::errc())
        std::from_chars(text, written.ptr, result);
    return result;
}

QString Hex(quint64 iValue, int iDigits)
{
    return QStringLiteral("%1").arg(iValue, iDigits, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

QString VariantToDebugText(const QVariant& iValue)
{
    switch (iValue.typeId()) {
    case QMetaType::Short:
        return Hex(quint16(iValue.value<short>()), 4);
    case QMetaType::UShort:
        return Hex(iValue.value<ushort>(), 4);
    case QMetaType::Int:
        return Hex(quint32(iValue.toInt()), 8);
    case QMetaType::UInt:
        return Hex(iValue.toUInt(), 8);
    case QMetaType::UChar:
        return Hex(iValue.value<uchar>(), 2);
    case QMetaType::LongLong:
    case QMetaType::Long:  // 64 bits on this platform
        return Hex(quint64(iValue.toLongLong()), 16);
    case QMetaType::Float:
        return QLocale().toString(FloatAsShortestDouble(iValue.toFloat()), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Double:
        return QLocale().toString(iValue.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDate:
    case QMetaType::QDateTime: {
        const QDate date = iValue.typeId() == QMetaType::QDate ? iValue.toDate() : iValue.toDateTime().date();
        if (!date.isValid())
            return QStringLiteral("?");
        const QString separator = DateSeparator();
        return QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0')) + separator +
               QStringLiteral("%1").arg(date.month(), 2, 10, QLatin1Char('0')) + separator +
               QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
    }
    case QMetaType::Bool:
        return iValue.toBool() ? QStringLiteral("T") : QStringLiteral("F");
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString source = iValue.typeId() == QMetaType::QString ? iValue.toString()
                                                                     : QString::fromLatin1(iValue.toByteArray());
        QString text;
        text.reserve(source.size());
        for (qsizetype i = 0; i < source.size(); ++i) {
            const QChar c = source[i];
            if (c.unicode() >= 32 && c.unicode() <= 127) {
                text += c;
                continue;
            }
            // A character outside the basic plane is one character, not two.
            if (c.isHighSurrogate() && i + 1 < source.size() && source[i + 1].isLowSurrogate())
                ++i;
            text += u'_';
        }
        return text;
    }
    default:
        return QStringLiteral("?");
    }
}

void WriteBugReport(IInstanceData* iInstance, bool iForce)
{
    try {
        if (!iForce && (iInstance == nullptr || !iInstance->HasOption(goDebugMode)))
            return;
        const TBugReportResult result = SaveBugReport(QStringLiteral("Bug report requested"));
        const QString text = result.fSaved
                                 ? QStringLiteral("Bug report saved as %1").arg(result.fFileName)
                                 : QStringLiteral("Bug report could not be saved as %1: %2")
                                       .arg(result.fFileName, result.fError);
        ISystemLog* log = iInstance != nullptr ? iInstance->GetSystemLog() : nullptr;
        if (log != nullptr)
            log->Log(lcError, text);
        else
            DebugOutput(text);
    } catch (const std::exception& e) {
        DebugOutput(QStringLiteral("Bug report failed: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        DebugOutput(QStringLiteral("Bug report failed"));
    }
}
