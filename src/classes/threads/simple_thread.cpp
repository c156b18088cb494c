/*
 * Runs a procedure on its own thread and lets other threads wake, end, rename and reprioritise it;
 * a periodic timer is built on top. The public object is thin: its state sits in a TControl that
 * the object and the running thread hold together by shared_ptr, so either may finish first. Run
 * records the thread's IDs, applies the stored name and priority and then calls the procedure.
 * Wait and Signal form a self-clearing event on fMutex and fEvent, while Terminate sets a lasting
 * flag that ends waits.
 */
#include "classes/threads/simple_thread.h"

#include "classes/system/debug_output.h"
#include "classes/system/exception.h"
#include "classes/threads/mutex.h"

#include <QtCore/QFile>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>

QString CurrentExceptionText()
{
    // A bare throw with no exception in flight would call std::terminate, so that case returns a
    // null string instead.
    if (!std::current_exception())
        return QString();
    try {
        throw;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

namespace {

// Linux keeps 15 bytes of a thread name. Names here tend to share their start ("DispatchThread
// Default", "DispatchThread Audio"), so the word "Thread" goes first to keep what tells them
// apart.
QByteArray OsThreadName(const QString& iName)
{
    QString name = iName;
    if (name.toUtf8().size() > 15)
        name = name.remove(QStringLiteral("Thread")).simplified();
    QByteArray bytes = name.toUtf8();
    // Shortening the string and encoding it again keeps a two-byte letter from being cut in half.
    // "DispatchThread Default" (22 bytes) becomes "Dispatch Default" (16) and then "Dispatch
    // Defaul" (15).
    while (bytes.size() > 15) {
        name.chop(1);
        bytes = name.toUtf8();
    }
    return bytes;
}

// The table is indexed by ordinal, so its order must follow TThreadPriority: tpNormal (3) gives
// nice 0. Values outside the enum are clamped, so 9 counts as 6 and gives -15.
int NiceOfPriority(int iPriority)
{
    static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -15};
    if (iPriority < tpIdle)
        iPriority = tpIdle;
    if (iPriority > tpTimeCritical)
        iPriority = tpTimeCritical;
    return kNice[iPriority];
}

}  // namespace

void SetCurrentThreadName(const QString& iName)
{
    pthread_setname_np(pthread_self(), OsThreadName(iName).constData());
}

struct TSimpleThread::TControl {
    explicit TControl(TThreadProc iProc, QString iName) : fProc(std::move(iProc)), fName(std::move(iName)) {}

    void Terminate()
    {
        {
            std::lock_guard lock(fMutex);
            fTerminated.store(true, std::memory_order_release);
        }
        fEvent.notify_all();
    }

    // A wait that gets past the first check clears the event, even after a timeout. A signal
    // already set skips the sleep, and the predicate sends spurious wake-ups back to sleep. Once
    // terminated, this returns at once, so a loop that does not test the flag would spin.
    void Wait(std::uint32_t iTimeout)
    {
        std::unique_lock lock(fMutex);
        if (fTerminated.load(std::memory_order_acquire))
            return;
        if (!fSignaled) {
            auto woken = [this] { return fSignaled || fTerminated.load(std::memory_order_acquire); };
            if (iTimeout == INFINITE_TIMEOUT)
                fEvent.wait(lock, woken);
            else
                fEvent.wait_for(lock, std::chrono::milliseconds(iTimeout), woken);
        }
        fSignaled = false;
    }

    void Signal()
    {
        {
            std::lock_guard lock(fMutex);
            // A set event already woke (or will wake) any waiter.
            if (fSignaled)
                return;
            fSignaled = true;
        }
        fEvent.notify_all();
    }

    // Applies the name and priority to the running thread; caller holds fMutex.
    void ApplyNameLocked()
    {
        if (!fRunning || fName.isEmpty())
            return;
        const QByteArray name = OsThreadName(fName);
        // A thread can name itself directly; for another thread only the kernel ID is kept, so the
        // name goes through procfs.
        if (gettid() == fTid) {
            pthread_setname_np(pthread_self(), name.constData());
        } else {
            // The thread is known to be alive while fRunning is set under fMutex.
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(fTid));
            if (comm.open(QIODevice::WriteOnly))
                comm.write(name);
        }
    }

    void ApplyPriorityLocked()
    {
        // Before the start only fPriority is kept, and Run applies it later. After the end the
        // system may give fTid to another thread, so it must not be used.
        if (!fRunning)
            return;
        const int nice = NiceOfPriority(fPriority);
        // On Linux, PRIO_PROCESS with a thread ID changes that one thread, not the whole process.
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(fTid), nice) != 0) {
            DebugOutput(QStringLiteral("Thread %1: priority %2 not applied: %3")
                            .arg(fName)
                            .arg(fPriority)
                            .arg(QString::fromUtf8(std::strerror(errno))));
        }
    }

    void Run()
    {
        {
            std::lock_guard lock(fMutex);
            // fTid and fRunning are set first because both Apply methods depend on them.
            fTid = static_cast<pid_t>(gettid());
            fRunning = true;
            ApplyNameLocked();
            if (fPriority != tpNormal)
                ApplyPriorityLocked();
        }
        // Stored before the procedure is called, so IsCurrentThread works inside it even if Start
        // has not reached its own store yet.
        fThreadID.store(std::this_thread::get_id(), std::memory_order_release);
        try {
            if (fProc)
                fProc();
        } catch (...) {
            // An exception leaving the thread function would end the process through
            // std::terminate. ThreadName locks fMutex, which is not recursive, so that lock must
            // not be held here.
            DebugOutput(QStringLiteral("Thread %1 ended by an exception: %2").arg(ThreadName(), CurrentExceptionText()));
        }
        std::lock_guard lock(fMutex);
        fRunning = false;
    }

    QString ThreadName() const
    {
        std::lock_guard lock(fMutex);
        return fName;
    }

    TThreadProc fProc;
    mutable std::mutex fMutex;
    std::condition_variable fEvent;
    bool fSignaled = false;                 // guarded by fMutex
    std::atomic<bool> fTerminated{false};  // written under fMutex so a waiter cannot miss it
    QString fName;                          // guarded by fMutex
    int fPriority = tpNormal;               // guarded by fMutex
    pid_t fTid = 0;                         // guarded by fMutex
    bool fRunning = false;                  // guarded by fMutex
    std::atomic<std::thread::id> fThreadID{};
};

namespace {
// Set while the calling thread runs a procedure. A plain pointer is enough because the thread's
// lambda holds the shared_ptr meanwhile.
thread_local TSimpleThread::TControl* tCurrentControl = nullptr;
}

TSimpleThread::TSimpleThread(bool iCreateSuspended, TThreadProc iProc, const QString& iName)
    : fControl(std::make_shared<TControl>(std::move(iProc), iName))
{
    if (!iCreateSuspended)
        Start();
}

TSimpleThread::~TSimpleThread()
{
    fControl->Terminate();
    // A thread that was never started has nothing to wait for, and its procedure is never called.
    if (!fThread.joinable())
        return;
    if (fThread.get_id() == std::this_thread::get_id())
        fThread.detach();  // the running procedure holds the shared state until it returns
    else
        fThread.join();
}

void TSimpleThread::Start()
{
    if (fThread.joinable() || fControl->fThreadID.load(std::memory_order_acquire) != std::thread::id())
        return;
    try {
        // The lambda copies the shared_ptr and does not capture this, so the state outlives an
        // object destroyed by its own procedure.
        fThread = std::thread([control = fControl] {
            tCurrentControl = control.get();
            control->Run();
            tCurrentControl = nullptr;
        });
    } catch (const std::system_error& e) {
        throw Exception(QStringLiteral("Cannot start thread %1: %2").arg(ThreadName(), QString::fromUtf8(e.what())));
    }
    // Stored here as well as in Run, so ThreadID is valid once Start returns, even if the new
    // thread has not run yet.
    fControl->fThreadID.store(fThread.get_id(), std::memory_order_release);
}

void TSimpleThread::Terminate()
{
    fControl->Terminate();
}

bool TSimpleThread::Terminated() const
{
    return fControl->fTerminated.load(std::memory_order_acquire);
}

void TSimpleThread::WaitForEvent(std::uint32_t iTimeout)
{
    fControl->Wait(iTimeout);
}

void TSimpleThread::SignalEvent()
{
    fControl->Signal();
}

void TSimpleThread::SetThreadName(const QString& iName)
{
    std::lock_guard lock(fControl->fMutex);
    fControl->fName = iName;
    fControl->ApplyNameLocked();
}

QString TSimpleThread::ThreadName() const
{
    return fControl->ThreadName();
}

void TSimpleThread::SetPriority(int iPriority)
{
    std::lock_guard lock(fControl->fMutex);
    fControl->fPriority = iPriority;
    fControl->ApplyPriorityLocked();
}

int TSimpleThread::Priority() const
{
    std::lock_guard lock(fControl->fMutex);
    return fControl->fPriority;
}

std::thread::id TSimpleThread::ThreadID() const
{
    return fControl->fThreadID.load(std::memory_order_acquire);
}

bool TSimpleThread::IsCurrentThread() const
{
    return ThreadID() == std::this_thread::get_id();
}

bool TSimpleThread::CurrentTerminated()
{
    return tCurrentControl && tCurrentControl->fTerminated.load(std::memory_order_acquire);
}

void TSimpleThread::WaitForCurrentEvent(std::uint32_t iTimeout)
{
    if (tCurrentControl)
        tCurrentControl->Wait(iTimeout);
}

TSimpleTimer::TSimpleTimer(int iInterval, TThreadProc iProc, const QString& iName) : fInterval(iInterval)
{
    if (iInterval < 1)
        throw Exception(QStringLiteral("Timer %1: invalid interval %2 ms").arg(iName).arg(iInterval));
    auto proc = std::make_shared<TThreadProc>(std::move(iProc));
    const QString name = iName;
    const std::uint32_t interval = static_cast<std::uint32_t>(iInterval);
    // Created suspended so that fThread is assigned before the first call, which may already use
    // Thread(). The lambda captures no this, and the Current* functions keep working after the
    // procedure destroys the timer. Signalling the thread's event brings the next call forward.
    // With an interval of 100 ms and calls of 30 ms, calls start about 130 ms apart.
    fThread = std::make_unique<TSimpleThread>(true, [proc, name, interval] {
        while (!TSimpleThread::CurrentTerminated()) {
            try {
                if (*proc)
                    (*proc)();
            } catch (...) {
                DebugOutput(QStringLiteral("Timer %1: exception in the timer procedure: %2").arg(name, CurrentExceptionText()));
            }
            TSimpleThread::WaitForCurrentEvent(interval);
        }
    }, iName);
    fThread->Start();
}

TSimpleTimer::~TSimpleTimer() = default;
