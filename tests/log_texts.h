#pragma once
// What an instance's system log holds, for tests that check a failure was reported.
#include "app/syslog/system_log.h"
#include "classes/model/interface.h"

#include <QtCore/QStringList>

#include <optional>

// The messages of every entry, or only of those of one category.
inline QStringList SystemLogTexts(IInstanceData* iInstance,
                                  std::optional<SendalonTypes::TLogCategory> iCategory = std::nullopt)
{
    QStringList texts;
    Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(iInstance->GetSystemLog());
    if (!log)
        return texts;
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        if (!iCategory || entry.LogLevel == *iCategory)
            texts << entry.LogMessage;
    return texts;
}
