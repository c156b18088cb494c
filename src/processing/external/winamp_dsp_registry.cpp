/*
 * Keeps one list of library names in use, shared by the whole process. Taking a name adds an entry
 * with a new handle, and giving the handle back removes it. HostActive follows the list: it turns
 * on with the first entry and off with the last. Each public function holds the one lock for its
 * whole run.
 */
#include "processing/external/winamp_dsp_registry.h"

#include "classes/enums/enum_conv.h"
#include "classes/system/exception.h"

#include <QtCore/QList>

#include <mutex>

namespace {

struct TLoadedLibrary {
    QString Name;  // lower case
    std::uint32_t Handle = 0;
};

struct TRegistry {
    std::mutex Lock;
    QList<TLoadedLibrary> Loaded;
    bool HostActive = false;
    int HostStarts = 0;
    std::uint32_t LastHandle = 0;
};

TRegistry& Registry()
{
    // A function-local static is constructed once, on first use, even when threads race to it.
    static TRegistry registry;
    return registry;
}

}  // namespace

std::uint32_t AcquireWADSPPlugin(const QString& iFilename)
{
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    const QString name = iFilename.toLower();
    for (const TLoadedLibrary& loaded : registry.Loaded)
        if (loaded.Name == name)
            throw Exception(TranslateText("Plugin is already in use."));
    // HostStarts counts changes from empty to non-empty: take, take, release, release, take gives
    // 2.
    if (registry.Loaded.isEmpty() && !registry.HostActive) {
        registry.HostActive = true;
        ++registry.HostStarts;
    }
    // Handles are never reused while the process runs, so a stale one cannot free another's.
    if (++registry.LastHandle == 0)
        ++registry.LastHandle;
    // LastHandle is not 0 here, because 0 means "no library" to the plug-in.
    registry.Loaded.append({name, registry.LastHandle});
    return registry.LastHandle;
}

void ReleaseWADSPPlugin(std::uint32_t iHandle)
{
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    for (qsizetype i = 0; i < registry.Loaded.size(); ++i) {
        if (registry.Loaded[i].Handle != iHandle)
            continue;
        registry.Loaded.removeAt(i);
        if (registry.Loaded.isEmpty())
            registry.HostActive = false;
        return;
    }
    // Reached for 0 or a handle already given back; the list is unchanged.
    throw Exception(QStringLiteral("ReleaseWADSPPlugin: Invalid handle"));
}

int WADSPLoadedCount()
{
    std::lock_guard lock(Registry().Lock);
    return int(Registry().Loaded.size());
}

bool WADSPHostActive()
{
    std::lock_guard lock(Registry().Lock);
    return Registry().HostActive;
}

int WADSPHostStarts()
{
    std::lock_guard lock(Registry().Lock);
    return Registry().HostStarts;
}
