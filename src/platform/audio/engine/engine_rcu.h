#pragma once
// Publishing lists that pulling threads and lookups read without a lock (copy, edit, swap),
// and knowing when a retired version can be freed: the writer waits until every read that
// might still hold it has finished. Readers on any number of threads enter and leave in a few
// atomic operations and never wait for a writer; a writer waits at most for the reads that
// were already running when it published.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sendalon::audio {

namespace detail {
// The read sections the calling thread is inside, so a writer on the reading thread itself
// (a mixtime callback) never waits for its own read.
bool ThreadIsInside(const void* iSection) noexcept;
void ThreadEnter(const void* iSection) noexcept;
void ThreadLeave(const void* iSection) noexcept;
}  // namespace detail

// Readers count themselves in one of two phases. A writer flips the phase and waits until the
// old phase has no reader left: readers that enter later count in the new phase and can only
// see what was published before the flip. Flips are serialised, so a reader that entered two
// phases ago was already waited for by the previous writer.
class ReadSection {
public:
    // Any thread; returns the phase leave() needs.
    unsigned enter() noexcept
    {
        for (;;) {
            const unsigned phase = fPhase.load(std::memory_order_seq_cst) & 1u;
            fReaders[phase].fetch_add(1, std::memory_order_seq_cst);
            // Counted before the flip, or not at all: a reader that lost the race to a flip
            // counts itself again in the new phase.
            if ((fPhase.load(std::memory_order_seq_cst) & 1u) == phase) {
                detail::ThreadEnter(this);
                return phase;
            }
            fReaders[phase].fetch_sub(1, std::memory_order_release);
        }
    }
    void leave(unsigned iPhase) noexcept
    {
        detail::ThreadLeave(this);
        fReaders[iPhase].fetch_sub(1, std::memory_order_release);
    }
    // Writer thread, after it published a new version: returns once no read that began
    // before the publication is still running. False when called from inside a read of this
    // section on the same thread (the caller must then keep the old version alive).
    bool waitQuiescent() noexcept
    {
        if (detail::ThreadIsInside(this))
            return false;
        std::lock_guard lock(fFlipMutex);
        const unsigned old = fPhase.fetch_add(1, std::memory_order_seq_cst) & 1u;
        while (fReaders[old].load(std::memory_order_acquire) != 0)
            std::this_thread::yield();
        return true;
    }

    class Scope {
    public:
        explicit Scope(ReadSection& iSection) noexcept : fSection(iSection), fPhase(iSection.enter()) {}
        ~Scope() { fSection.leave(fPhase); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ReadSection& fSection;
        const unsigned fPhase;
    };

private:
    std::atomic<unsigned> fPhase{0};
    std::atomic<std::uint32_t> fReaders[2]{};
    std::mutex fFlipMutex;  // writers only
};

// A version of T that a reader inside iSection may use until it leaves.
template <class T>
class Published {
public:
    Published() = default;
    explicit Published(std::unique_ptr<T> iInitial) : fCurrent(iInitial.release()) {}
    ~Published()
    {
        delete fCurrent.load();
        for (T* old : fDeferred)
            delete old;
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // Reader, inside the section.
    T* get() const noexcept { return fCurrent.load(std::memory_order_seq_cst); }

    // Writer threads (serialised by the caller). Publishes iNext and frees the old version
    // once no reader can hold it. From inside a read on the same thread the old version is
    // kept until a later publication from outside has waited for every reader.
    void publish(std::unique_ptr<T> iNext, ReadSection& iSection)
    {
        const bool inside = detail::ThreadIsInside(&iSection);
        if (inside)
            fDeferred.reserve(fDeferred.size() + 1);  // may throw, before anything changed
        T* old = fCurrent.exchange(iNext.release(), std::memory_order_seq_cst);
        if (!inside && iSection.waitQuiescent()) {
            delete old;
            for (T* deferred : fDeferred)
                delete deferred;
            fDeferred.clear();
        } else if (old) {
            fDeferred.push_back(old);
        }
    }

private:
    std::atomic<T*> fCurrent{nullptr};
    std::vector<T*> fDeferred;
};

}  // namespace sendalon::audio
