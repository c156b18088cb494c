#pragma once
// A table from non-zero 64-bit keys (object addresses, object IDs) to small values, open
// addressing over one array. A list keeps such tables of its items and changes them once per
// insertion and deletion; clearing a long list removes every entry in turn. A node per entry
// (std::unordered_map, QHash) cost an allocation on the way in and, on the way out, a walk to the
// node and a free, each a cache miss of its own.
//
// Linear probing at most half full; a removal shifts the entries after it back, so no marks of
// removed entries pile up. Pointers into the table hold until the next change.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <class TValue>
class TKeyTable {
public:
    std::size_t Size() const noexcept { return fSize; }

    // The key's value, or null.
    TValue* Find(std::uint64_t iKey) noexcept
    {
        const std::size_t slot = SlotOf(iKey);
        return slot == npos ? nullptr : &fSlots[slot].Value;
    }
    const TValue* Find(std::uint64_t iKey) const noexcept
    {
        const std::size_t slot = SlotOf(iKey);
        return slot == npos ? nullptr : &fSlots[slot].Value;
    }
    bool Contains(std::uint64_t iKey) const noexcept { return SlotOf(iKey) != npos; }

    // The key's value, a value-initialised one added when the key is new. iKey is not 0.
    TValue& FindOrAdd(std::uint64_t iKey)
    {
        if (2 * (fSize + 1) > fSlots.size())
            Rebuild(fSlots.empty() ? kMinSlots : 2 * fSlots.size());
        const std::size_t mask = fSlots.size() - 1;
        for (std::size_t slot = HomeOf(iKey, mask);; slot = (slot + 1) & mask) {
            TSlot& probe = fSlots[slot];
            if (probe.Key == iKey)
                return probe.Value;
            if (probe.Key == 0) {
                probe.Key = iKey;
                probe.Value = TValue();
                ++fSize;
                return probe.Value;
            }
        }
    }

    // Removes the key; nothing when it is absent.
    void Erase(std::uint64_t iKey) noexcept
    {
        std::size_t hole = SlotOf(iKey);
        if (hole == npos)
            return;
        const std::size_t mask = fSlots.size() - 1;
        // Every later entry of the run that may stand in the hole (its home is not between the
        // hole and itself) moves back into it.
        for (std::size_t next = (hole + 1) & mask; fSlots[next].Key != 0; next = (next + 1) & mask) {
            const std::size_t home = HomeOf(fSlots[next].Key, mask);
            if (((next - home) & mask) >= ((next - hole) & mask)) {
                fSlots[hole] = std::move(fSlots[next]);
                hole = next;
            }
        }
        fSlots[hole] = TSlot();
        --fSize;
    }

    // Removes every key; the room stays.
    void Clear() noexcept
    {
        if (fSize == 0)
            return;
        for (TSlot& slot : fSlots)
            slot = TSlot();
        fSize = 0;
    }

    // Room for iCount keys without growing.
    void Reserve(std::size_t iCount)
    {
        std::size_t size = fSlots.empty() ? kMinSlots : fSlots.size();
        while (2 * iCount > size)
            size *= 2;
        if (size > fSlots.size())
            Rebuild(size);
    }

private:
    static constexpr std::size_t npos = std::size_t(-1);
    static constexpr std::size_t kMinSlots = 16;

    struct TSlot {
        std::uint64_t Key = 0;  // 0: free
        TValue Value{};
    };

    // Addresses and random IDs alike: the multiplication spreads them over the high bits.
    static std::size_t HomeOf(std::uint64_t iKey, std::size_t iMask) noexcept
    {
        const std::uint64_t hash = iKey * 0x9E3779B97F4A7C15ull;
        return std::size_t(hash ^ (hash >> 32)) & iMask;
    }

    std::size_t SlotOf(std::uint64_t iKey) const noexcept
    {
        if (fSize == 0 || iKey == 0)
            return npos;
        const std::size_t mask = fSlots.size() - 1;
        for (std::size_t slot = HomeOf(iKey, mask);; slot = (slot + 1) & mask) {
            const std::uint64_t key = fSlots[slot].Key;
            if (key == iKey)
                return slot;
            if (key == 0)
                return npos;
        }
    }

    void Rebuild(std::size_t iSlots)
    {
        std::vector<TSlot> old(iSlots);
        old.swap(fSlots);
        const std::size_t mask = iSlots - 1;
        for (TSlot& entry : old) {
            if (entry.Key == 0)
                continue;
            std::size_t slot = HomeOf(entry.Key, mask);
            while (fSlots[slot].Key != 0)
                slot = (slot + 1) & mask;
            fSlots[slot] = std::move(entry);
        }
    }

    std::vector<TSlot> fSlots;  // a power of two, at most half full
    std::size_t fSize = 0;
};
