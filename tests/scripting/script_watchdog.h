#pragma once
// Ends the test program with a failure when a test has not finished within its time. A script
// that cannot be stopped keeps its caller, and the instance's shutdown, waiting for good; the
// test run's time limit would then end the test without saying why. Declared first in the
// test, it outlives the instance's shutdown.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace scripttest {

class TWatchdog {
public:
    explicit TWatchdog(int iSeconds)
        : fThread([this, iSeconds] {
              std::unique_lock lock(fLock);
              if (!fDone.wait_for(lock, std::chrono::seconds(iSeconds), [this] { return fFinished; })) {
                  std::fprintf(stderr, "FAILED: still waiting after %d s, a script was never stopped\n", iSeconds);
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          })
    {
    }
    ~TWatchdog()
    {
        {
            std::lock_guard lock(fLock);
            fFinished = true;
        }
        fDone.notify_all();
        fThread.join();
    }
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

private:
    std::mutex fLock;
    std::condition_variable fDone;
    bool fFinished = false;
    std::thread fThread;
};

}  // namespace scripttest
