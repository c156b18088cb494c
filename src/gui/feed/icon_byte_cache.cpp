/*
 * Keeps the bytes of icon files in memory by path, so that repeated reads of the same icons seldom
 * touch the disk. Lookup answers from memory alone, while Fetch compares an aged entry with the
 * file's size and modification time and reads the file again only when they differ. One mutex
 * guards the entries and the read counter, and is released during disk access.
 */
#include "gui/feed/icon_byte_cache.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

TIconByteCache& TIconByteCache::Shared()
{
    static TIconByteCache cache;
    return cache;
}

bool TIconByteCache::Lookup(const QString& iPath, QByteArray& oBytes)
{
    std::lock_guard lock(fMutex);
    const auto found = fEntries.find(iPath);
    // An entry older than kRecheck counts as a miss, and oBytes stays untouched.
    if (found == fEntries.end() || std::chrono::steady_clock::now() - found->second.Checked > kRecheck)
        return false;
    oBytes = found->second.Bytes;
    return true;
}

QByteArray TIconByteCache::Fetch(const QString& iPath)
{
    {
        std::lock_guard lock(fMutex);
        const auto found = fEntries.find(iPath);
        if (found != fEntries.end() && std::chrono::steady_clock::now() - found->second.Checked <= kRecheck)
            return found->second.Bytes;
    }
    // The file is looked at outside the cache's lock: a slow share holds up only this reader.
    const QFileInfo info(iPath);
    TEntry entry;
    // Size -1 records a missing file, so its absence is cached too: a later check finding -1 and 0
    // again just renews the entry.
    entry.Size = info.exists() ? info.size() : -1;
    entry.Modified = info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0;
    bool read = false;
    {
        std::lock_guard lock(fMutex);
        const auto found = fEntries.find(iPath);
        if (found != fEntries.end() && found->second.Size == entry.Size && found->second.Modified == entry.Modified) {
            found->second.Checked = std::chrono::steady_clock::now();
            return found->second.Bytes;
        }
    }
    if (entry.Size >= 0) {
        QFile file(iPath);
        if (file.open(QIODevice::ReadOnly)) {
            entry.Bytes = file.readAll();
            read = true;
        }
    }
    entry.Checked = std::chrono::steady_clock::now();
    std::lock_guard lock(fMutex);
    if (read)
        ++fFileReads;
    // Replacing a known path doesn't grow the map, so only a new path empties a full one.
    if (fEntries.size() >= kMaxFiles && !fEntries.contains(iPath))
        fEntries.clear();
    fEntries[iPath] = entry;
    return entry.Bytes;
}

std::int64_t TIconByteCache::FileReads() const
{
    std::lock_guard lock(fMutex);
    return fFileReads;
}

void TIconByteCache::Clear()
{
    std::lock_guard lock(fMutex);
    // The count of file reads carries on.
    fEntries.clear();
}
