#pragma once
// A worker thread that runs one procedure and can be woken, and a periodic timer on its own
// thread.
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

using TThreadProc = std::function<void()>;

// Thread priorities by ordinal; mapped onto the scheduler's nice values of the thread.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The text of the exception being handled; call only inside a catch block. Never throws.
QString CurrentExceptionText();

// Gives the calling thread a debug name; the system keeps 15 bytes of it.
void SetCurrentThreadName(const QString& iName);

// Runs fProc once on its own thread. Procedures that loop call WaitForEvent between rounds
// and end when Terminated is set; destroying the object is the way to stop them.
//
// The thread's state is shared with the running thread, so an object destroyed by its own
// thread (a procedure that ends its owner) does not wait for itself: the thread is told to
// terminate and left to finish on its own. Procedures that may run into that use the Current*
// functions instead of the object, which may be gone by then.
class TSimpleThread {
public:
    // Creates the thread, started unless iCreateSuspended; iName is its debug name. Throws
    // Exception when the system refuses a new thread.
    TSimpleThread(bool iCreateSuspended, TThreadProc iProc, const QString& iName);
    // Asks the thread to terminate, wakes it and waits until it has ended. Any thread but its
    // own (see above).
    ~TSimpleThread();

    TSimpleThread(const TSimpleThread&) = delete;
    TSimpleThread& operator=(const TSimpleThread&) = delete;

    // Starts a suspended thread; later calls do nothing. Throws Exception when the system
    // refuses a new thread.
    void Start();
    // Asks the procedure to end and wakes it. Any thread.
    void Terminate();
    bool Terminated() const;

    // Returns at once when the thread has been asked to terminate; otherwise waits until the
    // event is set or iTimeout milliseconds have passed (INFINITE_TIMEOUT: no limit), then
    // clears the event. A signal given while nobody waits is kept for the next wait; several
    // count as one. Callers never learn why the wait ended. Any thread.
    void WaitForEvent(std::uint32_t iTimeout);
    // Sets the event. Any thread.
    void SignalEvent();

    // Renames the thread for debugging. The system limits names to 15 characters; the full
    // name stays with the object. Any thread.
    void SetThreadName(const QString& iName);
    QString ThreadName() const;

    // A TThreadPriority ordinal; applied at once when running, else when started. A priority
    // the system does not grant (raising needs privileges) is reported to the debug output and
    // the thread runs at the priority it has. Any thread.
    void SetPriority(int iPriority);
    int Priority() const;

    // The thread's ID once started, else a default ID. Any thread.
    std::thread::id ThreadID() const;
    bool IsCurrentThread() const;

    // The calling thread's own view when it runs a TSimpleThread procedure; outside one,
    // CurrentTerminated is false and WaitForCurrentEvent returns at once.
    static bool CurrentTerminated();
    static void WaitForCurrentEvent(std::uint32_t iTimeout);

    struct TControl;

private:
    std::shared_ptr<TControl> fControl;
    std::thread fThread;
};

// Calls fProc on its own thread at once and then again iInterval milliseconds after each call
// returned, so calls never overlap and a slow call delays the next. A procedure that throws is
// reported to the debug output and called again at the next round.
class TSimpleTimer {
public:
    // Starts the timer thread named iName. Throws Exception for an interval below 1 ms (it
    // would keep a core busy) and when the system refuses a new thread.
    TSimpleTimer(int iInterval, TThreadProc iProc, const QString& iName);
    // Stops the thread: terminate, wake, wait. Destroying a timer from its own procedure is
    // safe: no further call is made.
    ~TSimpleTimer();

    TSimpleTimer(const TSimpleTimer&) = delete;
    TSimpleTimer& operator=(const TSimpleTimer&) = delete;

    int Interval() const noexcept { return fInterval; }
    TSimpleThread& Thread() noexcept { return *fThread; }

private:
    int fInterval;
    std::unique_ptr<TSimpleThread> fThread;
};
