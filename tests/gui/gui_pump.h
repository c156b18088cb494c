#pragma once
// Waiting in GUI tests: the GUI thread keeps running its events while a test waits for what
// other threads and queued messages bring.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>

#include <chrono>
#include <functional>

namespace guitest {

// Runs the GUI thread's events until iDone, calling iStep between rounds; false after iLimit.
// The short sleep lets worker threads run on a loaded machine instead of spinning against them.
inline bool PumpUntil(const std::function<bool()>& iDone, const std::function<void()>& iStep = {},
                      std::chrono::milliseconds iLimit = std::chrono::seconds(60))
{
    QElapsedTimer timer;
    timer.start();
    while (!iDone()) {
        if (timer.elapsed() > iLimit.count())
            return false;
        if (iStep)
            iStep();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// The same with a limit and nothing to do between rounds.
inline bool PumpUntil(const std::function<bool()>& iDone, std::chrono::milliseconds iLimit)
{
    return PumpUntil(iDone, {}, iLimit);
}

} // namespace guitest
