/*
 * Runs a callable on a detached std::thread whose closure owns the callable and a copy of the
 * name, so Run can return before the work starts.
 */
#include "classes/threads/async_thread.h"

#include "classes/system/debug_output.h"
#include "classes/system/exception.h"
#include "classes/threads/simple_thread.h"

#include <system_error>
#include <thread>

void TAsyncThread::Run(TAsyncProc iProc, const QString& iName)
{
    try {
        std::thread([proc = std::move(iProc), iName]() mutable {
            SetCurrentThreadName(iName);
            // An exception leaving a thread's function would call std::terminate and end the
            // process.
            try {
                if (proc)
                    proc();
            } catch (...) {
                DebugOutput(QStringLiteral("Thread %1 ended by an exception: %2").arg(iName, CurrentExceptionText()));
            }
        }).detach();
    } catch (const std::system_error& e) {
        throw Exception(QStringLiteral("Cannot start thread %1: %2").arg(iName, QString::fromUtf8(e.what())));
    }
}
