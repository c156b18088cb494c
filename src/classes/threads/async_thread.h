#pragma once
// Fire-and-forget work on a thread of its own.
#include <QtCore/QString>

#include <functional>

using TAsyncProc = std::function<void()>;

class TAsyncThread {
public:
    // Starts a thread named iName that calls iProc once and then ends and frees itself; nobody
    // keeps a reference to it. An exception iProc throws is reported to the debug output.
    // Throws Exception when the system refuses a new thread. Any thread.
    static void Run(TAsyncProc iProc, const QString& iName);

    TAsyncThread() = delete;
};
