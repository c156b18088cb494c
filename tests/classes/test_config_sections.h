#pragma once
// Multi-section configuration values written inline in a test: one list of "Key=Value" lines per
// section, as a configured list of objects reads them.
#include "classes/config/config_values.h"

#include <initializer_list>

inline Ref<IConfigValuesList> Sections(std::initializer_list<std::initializer_list<const char*>> iSections)
{
    Ref<IConfigValuesList> result(new TConfigStringListList());
    for (const auto& lines : iSections) {
        Ref<IConfigValues> section(new TConfigStringList());
        for (const char* line : lines)
            section->Add(QString::fromUtf8(line));
        result->Add(section.get());
    }
    return result;
}
