// Pieces the message benchmarks share: waiting for a receiving thread to catch up, and the Qt
// baseline's receiver object living in its own thread.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QThread>

#include <atomic>
#include <thread>

namespace bench {

// Yields rather than sleeps: a sleep's granularity would swamp the microseconds being measured.
inline void SpinUntil(const std::atomic<long>& iCounter, long iTarget)
{
    while (iCounter.load(std::memory_order_acquire) < iTarget)
        std::this_thread::yield();
}

struct TQtReceiver {
    TQtReceiver()
    {
        thread.start();
        object.moveToThread(&thread);
    }
    ~TQtReceiver()
    {
        thread.quit();
        thread.wait();
    }
    QThread thread;
    QObject object;
};

}  // namespace bench
