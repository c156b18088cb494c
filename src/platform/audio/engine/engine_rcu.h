#pragma once
// Publishing lists that a pulling thread reads without a lock (copy, edit, swap), and knowing
// when a retired version can be freed: the writer waits until the read that might still hold
// it has finished. Reads take nanoseconds to enter and leave; a writer waits at most for the
// one read in progress.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace sendalon::audio {

namespace detail {
// The read sections the calling thread is inside, so a writer on the reading thread itself
// (a mixtime callback) never waits for its own read.
bool ThreadIsInside(const void* iSection) noexcept;
void ThreadEnter(const void* iSection) noexcept;
void ThreadLeave(const void* iSection) noexcept;
}  // namespace detail

class ReadSection {
public:
    // Pulling thread.
    void enter() noexcept
    {
        fSeq.fetch_add(1, std::memory_order_seq_cst);
        detail::ThreadEnter(this);
    }
    void leave() noexcept
    {
        detail::ThreadLeave(this);
        fSeq.fetch_add(1, std::memory_order_release);
    }
    // Writer thread, after it published a new version: returns once no read that began
    // before the publication is still running. False when called from inside a read of this
    // section on the same thread (the caller must then keep the old version alive).
    bool waitQuiescent() const noexcept
    {
        if (detail::ThreadIsInside(this))
            return false;
        const std::uint64_t seq = fSeq.load(std::memory_order_seq_cst);
        if (seq & 1) {
            while (fSeq.load(std::memory_order_acquire) == seq)
                std::this_thread::yield();
        }
        return true;
    }

    class Scope {
    public:
        explicit Scope(ReadSection& iSection) noexcept : fSection(iSection) { fSection.enter(); }
        ~Scope() { fSection.leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ReadSection& fSection;
    };

private:
    std::atomic<std::uint64_t> fSeq{0};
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
        delete fDeferred;
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // Reader, inside the section.
    T* get() const noexcept { return fCurrent.load(std::memory_order_seq_cst); }

    // Writer threads (serialised by the caller). Publishes iNext and frees the old version
    // once no reader can hold it. From inside a read on the same thread the old version is
    // kept until the next publication from outside.
    void publish(std::unique_ptr<T> iNext, const ReadSection& iSection)
    {
        T* old = fCurrent.exchange(iNext.release(), std::memory_order_seq_cst);
        if (iSection.waitQuiescent()) {
            delete old;
            delete fDeferred;
            fDeferred = nullptr;
        } else {
            delete fDeferred;  // the previous deferred version predates this read
            fDeferred = old;
        }
    }

private:
    std::atomic<T*> fCurrent{nullptr};
    T* fDeferred = nullptr;
};

}  // namespace sendalon::audio
