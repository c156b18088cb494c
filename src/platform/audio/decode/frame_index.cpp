/*
 * Thins out the seek points of a scan, looks up the one to start from, and caches finished indexes
 * for the whole process. The cache is one list behind one mutex, kept in order of use: find and
 * store both put their entry at the front, and store evicts from the back.
 */
#include "platform/audio/decode/frame_index.h"

#include <QtCore/QFileInfo>

#include <algorithm>
#include <list>
#include <mutex>

namespace sendalon::audio {

const FrameIndexPoint* FrameIndex::pointAtOrBefore(std::int64_t iRawFrame) const
{
    // Finds the first point after iRawFrame and steps back one. With points at 0, 1000 and 2000,
    // frame 1000 and frame 1999 both give the point at 1000. An empty index, or a frame before the
    // first point, ends at begin().
    auto it = std::upper_bound(points.begin(), points.end(), iRawFrame,
                               [](std::int64_t frame, const FrameIndexPoint& p) { return frame < p.rawFrame; });
    if (it == points.begin())
        return nullptr;
    return &*std::prev(it);
}

void FrameIndexBuilder::addPacket(std::int64_t iBytePosition, std::int64_t iRawFrame)
{
    // The distance is measured from the last point kept, not the last packet seen. With a spacing
    // of 1000, packets at 0, 400, 1100, 1500 and 2100 leave points at 0, 1100 and 2100.
    if (fPoints.empty() || iRawFrame - fPoints.back().rawFrame >= fSpacing)
        fPoints.push_back({iBytePosition, iRawFrame});
}

bool MakeFrameIndexKey(const QString& iFileName, FrameIndexKey& oKey)
{
    const QFileInfo info(iFileName);
    if (!info.isFile())
        return false;
    // Resolves symbolic links, so different names of one file share a cache entry. It is empty if
    // the file has vanished since the check above.
    oKey.path = info.canonicalFilePath();
    if (oKey.path.isEmpty())
        return false;
    oKey.size = info.size();
    oKey.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    return true;
}

namespace {

struct CacheState {
    std::mutex mutex;
    // Most recently used first. Small enough that a linear search costs nothing next to
    // opening a file.
    std::list<std::pair<FrameIndexKey, std::shared_ptr<const FrameIndex>>> entries;
};

CacheState* State()
{
    static CacheState state;
    return &state;
}

}  // namespace

FrameIndexCache& FrameIndexCache::Instance()
{
    static FrameIndexCache cache;
    return cache;
}

std::shared_ptr<const FrameIndex> FrameIndexCache::find(const FrameIndexKey& iKey)
{
    auto* d = State();
    std::lock_guard lock(d->mutex);
    for (auto it = d->entries.begin(); it != d->entries.end(); ++it) {
        if (it->first == iKey) {
            // Relinks the node without copying it, and marks the entry as most recently used.
            d->entries.splice(d->entries.begin(), d->entries, it);
            return d->entries.front().second;
        }
    }
    return nullptr;
}

void FrameIndexCache::store(const FrameIndexKey& iKey, std::shared_ptr<const FrameIndex> iIndex)
{
    auto* d = State();
    std::lock_guard lock(d->mutex);
    // A file of the same path with another size or time is a new version: the old entry can
    // never be hit again.
    d->entries.remove_if([&](const auto& entry) { return entry.first.path == iKey.path; });
    d->entries.emplace_front(iKey, std::move(iIndex));
    // Eviction drops only the cache's reference; a decoder still holding the shared_ptr keeps its
    // index.
    while (d->entries.size() > kCapacity)
        d->entries.pop_back();
}

void FrameIndexCache::clear()
{
    auto* d = State();
    std::lock_guard lock(d->mutex);
    d->entries.clear();
}

std::size_t FrameIndexCache::size() const
{
    auto* d = State();
    std::lock_guard lock(d->mutex);
    return d->entries.size();
}

}  // namespace sendalon::audio
