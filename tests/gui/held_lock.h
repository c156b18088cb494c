#pragma once
// Another thread that holds an object's lock (as a playback control holds its own while an item
// opens) until the test lets go, for tests that the GUI thread never waits for it. Were the GUI
// thread to wait, the holder gives up after 20 seconds and GaveUp says so.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace guitest {

class THeldLock {
public:
    // iWhileHeld runs on the holder's thread once it has the lock (a change of its own, made
    // under the lock, as a playback control changes its list and keeps the lock while an item
    // opens). Made before taking the lock, the change could be read by an observer first.
    template <class TObject>
    explicit THeldLock(TObject& iObject, std::function<void()> iWhileHeld = {})
    {
        fThread = std::thread([this, &iObject, whileHeld = std::move(iWhileHeld)] {
            iObject.BeginRead();
            if (whileHeld)
                whileHeld();
            std::unique_lock lock(fMutex);
            fHolding = true;
            fChanged.notify_all();
            fGaveUp = !fChanged.wait_for(lock, std::chrono::seconds(20), [this] { return fDone; });
            lock.unlock();
            iObject.EndRead();
        });
        std::unique_lock lock(fMutex);
        fChanged.wait(lock, [this] { return fHolding; });
    }
    ~THeldLock() { Release(); }
    THeldLock(const THeldLock&) = delete;
    THeldLock& operator=(const THeldLock&) = delete;

    // Lets go and waits for the holder; whether it had given up before.
    bool Release()
    {
        if (fThread.joinable()) {
            {
                std::lock_guard lock(fMutex);
                fDone = true;
            }
            fChanged.notify_all();
            fThread.join();
        }
        return fGaveUp;
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fHolding = false;
    bool fDone = false;
    bool fGaveUp = false;
    std::thread fThread;
};

}  // namespace guitest
