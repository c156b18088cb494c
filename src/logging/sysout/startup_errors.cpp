/*
 * Reduces the logged entries to a count of errors with the first few messages, and joins both into
 * the text shown to the user.
 */
#include "logging/sysout/startup_errors.h"

#include "classes/enums/enum_conv.h"  // TranslateText

using namespace Qt::StringLiterals;

namespace {
// More than this many are shown as one line fewer and the remainder.
constexpr int kShownErrors = 6;
}  // namespace

TStartupErrors CollectStartupErrors(const TSystemLogEntryArray& iEntries)
{
    TStartupErrors result;
    for (const TSystemLogEntry& entry : iEntries) {
        if (entry.LogLevel != SendalonTypes::lcError)
            continue;
        ++result.Count;
        if (result.Lines.size() < kShownErrors)
            result.Lines << entry.LogMessage;
    }
    // Six errors fill six lines. With nine, the sixth line gives way to "+4 more": 9 less the 5
    // still shown.
    if (result.Count > kShownErrors) {
        result.Lines.removeLast();
        result.Lines << TranslateText("+%d more").replace(u"%d"_s, QString::number(result.Count - (kShownErrors - 1)));
    }
    return result;
}

QString StartupErrorsText(const TStartupErrors& iErrors)
{
    return TranslateText("%d error(s) occured during initialization:").replace(u"%d"_s, QString::number(iErrors.Count))
        + u"\n\n"_s + iErrors.Lines.join(u'\n');
}
