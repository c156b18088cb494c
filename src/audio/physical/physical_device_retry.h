#pragma once
// The attempts of a physical device to get its lost device back: while armed, an attempt every
// interval on a thread of its own. The attempt takes the device's lock, so the thread is ended
// (Stop, or the destructor) only where that lock is not held.
#include "classes/threads/simple_thread.h"

#include <QtCore/QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TPhysicalDeviceRetry {
public:
    TPhysicalDeviceRetry(QString iThreadName, std::function<void()> iAttempt)
        : fThreadName(std::move(iThreadName)), fAttempt(std::move(iAttempt))
    { }
    ~TPhysicalDeviceRetry() { Stop(); }
    TPhysicalDeviceRetry(const TPhysicalDeviceRetry&) = delete;
    TPhysicalDeviceRetry& operator=(const TPhysicalDeviceRetry&) = delete;

    // Attempts from one interval from now on, until disarmed; nothing for an interval of 0.
    // Any thread, also from inside an attempt.
    void Arm(int iIntervalMs)
    {
        if (iIntervalMs <= 0)
            return;
        {
            std::lock_guard lock(fMutex);
            if (fStop)
                return;
            fIntervalMs = iIntervalMs;
            fArmed = true;
            if (!fThread.joinable())
                fThread = std::thread([this] { Loop(); });
        }
        fWake.notify_all();
    }
    void Disarm()
    {
        std::lock_guard lock(fMutex);
        fArmed = false;
    }
    // Ends the thread after an attempt under way. Never from inside an attempt.
    void Stop()
    {
        {
            std::lock_guard lock(fMutex);
            fStop = true;
        }
        fWake.notify_all();
        if (fThread.joinable())
            fThread.join();
    }

private:
    void Loop()
    {
        SetCurrentThreadName(fThreadName);
        std::unique_lock lock(fMutex);
        for (;;) {
            fWake.wait(lock, [&] { return fStop || fArmed; });
            if (fStop)
                return;
            if (fWake.wait_for(lock, std::chrono::milliseconds(fIntervalMs), [&] { return fStop; }))
                return;
            if (!fArmed)
                continue;
            lock.unlock();
            try {
                fAttempt();
            } catch (...) { }
            lock.lock();
        }
    }

    const QString fThreadName;
    const std::function<void()> fAttempt;
    std::mutex fMutex;
    std::condition_variable fWake;
    std::thread fThread;
    int fIntervalMs = 0;  // under fMutex
    bool fArmed = false;  // under fMutex
    bool fStop = false;  // under fMutex
};
