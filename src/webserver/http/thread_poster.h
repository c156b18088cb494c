#pragma once
// Runs work handed in from other threads on the thread the poster lives on. The hand-over is a
// queue under a mutex and one wake-up event that carries nothing, so everything the work reads
// was written before the mutex was released; the thread sanitizer follows that, where it cannot
// see through Qt's own hand-over of queued calls (their reference counts are atomics inside Qt).
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>

#include <deque>
#include <functional>
#include <mutex>

class TThreadPoster : public QObject {
public:
    // Any thread.
    void Post(std::function<void()> iWork)
    {
        bool wake = false;
        {
            std::lock_guard lock(fLock);
            wake = fWork.empty();
            fWork.push_back(std::move(iWork));
        }
        if (wake)
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

    // The poster's thread: runs what has been posted so far.
    void RunPending()
    {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(fLock);
            work.swap(fWork);
        }
        for (auto& item : work)
            item();
    }

protected:
    void customEvent(QEvent*) override { RunPending(); }

private:
    std::mutex fLock;
    std::deque<std::function<void()>> fWork;
};
