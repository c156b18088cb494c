#pragma once
// What the playlist actions share for their log lines and hours: a translated message with its
// places filled, and the hour the clocks skip.
#include "classes/enums/enum_conv.h"
#include "classes/texts/time_text.h"

#include <QtCore/QDateTime>
#include <QtCore/QStringList>

#include <string_view>

namespace ActionTexts {

// A translated message with its "%d" and "%s" places filled in order: the translation may
// reorder nothing, and a place without a value stays as it is.
inline QString FormatMessage(std::string_view iFormat, const QStringList& iValues)
{
    return FormatPercentS(TranslateText(iFormat).replace(QStringLiteral("%d"), QStringLiteral("%s")), iValues);
}

// An hour that does not exist on this computer's clock: the one skipped when daylight saving
// time begins. Nothing plays in it.
inline bool IsSkippedLocalHour(TDateTime iSlot) { return !DateTimeToQDateTime(iSlot).isValid(); }

}  // namespace ActionTexts
