/*
 * Opens a PulseAudio context on a threaded main loop and turns the library's asynchronous replies
 * into blocking waits with a timeout. The constructor creates the loop and context, starts the
 * thread, then waits under the lock for the context to become ready. Callbacks on the loop thread
 * signal the loop, and waitUntil() wakes on a signal to test its condition again. A failure after
 * that goes to the lost handler, no longer to the constructor's exception.
 */
#include "platform/audio/devices/pulse_connection.h"

#include "platform/audio/devices/device.h"
#include "platform/audio/devices/device_registry.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

namespace sendalon::audio {

PulseConnection::PulseConnection()
{
    const DeviceBackendSettings settings = GetDeviceBackendSettings();
    fTimeoutMs = std::max(settings.connectTimeoutMs, 1);
    fServerText = settings.pulseServer.isEmpty() ? QStringLiteral("the default server")
                                                 : QStringLiteral("\"%1\"").arg(settings.pulseServer);
    auto fail = [&](const QString& iReason) {
        return DeviceError(QStringLiteral("Cannot connect to PulseAudio at %1: %2").arg(fServerText, iReason));
    };

    fLoop = pa_threaded_mainloop_new();
    if (!fLoop)
        throw fail(QStringLiteral("no main loop"));
    const QByteArray clientName = settings.clientName.toUtf8();
    fContext = pa_context_new(pa_threaded_mainloop_get_api(fLoop), clientName.constData());
    if (!fContext) {
        pa_threaded_mainloop_free(fLoop);
        throw fail(QStringLiteral("no context"));
    }
    pa_context_set_state_callback(fContext, &PulseConnection::contextStateChanged, this);
    // The destructor does not run when a constructor throws, so each early exit frees what exists
    // by then, the context before the loop whose API it uses.
    if (pa_threaded_mainloop_start(fLoop) < 0) {
        pa_context_unref(fContext);
        pa_threaded_mainloop_free(fLoop);
        throw fail(QStringLiteral("the main loop thread does not start"));
    }

    QString error;
    {
        Lock lock(*this);
        const QByteArray server = settings.pulseServer.toUtf8();
        if (pa_context_connect(fContext, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0) {
            error = errorText();
        } else {
            const bool ready = waitUntil([this] { return pa_context_get_state(fContext) == PA_CONTEXT_READY; });
            // A context still alive here means the time ran out; otherwise the library has the
            // reason, read now because shutdown() releases the context.
            if (!ready)
                error = isAlive() ? QStringLiteral("no answer within %1 ms").arg(fTimeoutMs) : errorText();
            else
                fReady = true;
        }
    }
    // Runs after the block has released the lock: joining the loop thread while holding it would
    // deadlock.
    if (!error.isEmpty()) {
        shutdown();
        throw fail(error);
    }
}

PulseConnection::~PulseConnection()
{
    shutdown();
}

void PulseConnection::shutdown()
{
    if (!fLoop)
        return;
    {
        Lock lock(*this);
        // Disconnecting changes the context's state, so the callback goes first and a wanted end
        // is not taken for a lost connection.
        pa_context_set_state_callback(fContext, nullptr, nullptr);
        pa_context_disconnect(fContext);
        pa_context_unref(fContext);
        fContext = nullptr;
    }
    pa_threaded_mainloop_stop(fLoop);
    pa_threaded_mainloop_free(fLoop);
    fLoop = nullptr;
}

QString PulseConnection::errorText() const
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(fContext)));
}

bool PulseConnection::isAlive() const
{
    const pa_context_state_t state = pa_context_get_state(fContext);
    return state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED;
}

void PulseConnection::setLostHandler(std::function<void(const QString&)> iHandler)
{
    fLostHandler = std::move(iHandler);
}

void PulseConnection::contextStateChanged(pa_context* iContext, void* iSelf)
{
    auto* self = static_cast<PulseConnection*>(iSelf);
    const pa_context_state_t state = pa_context_get_state(iContext);
    // fReady is false while the constructor waits, so a refused connection ends as its exception.
    // Clearing it here makes the handler run at most once.
    if (self->fReady && (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)) {
        self->fReady = false;
        if (self->fLostHandler)
            self->fLostHandler(QString::fromUtf8(pa_strerror(pa_context_errno(iContext))));
    }
    pa_threaded_mainloop_signal(self->fLoop, 0);
}

namespace {

// Lives on the stack of waitUntil(), which frees the timer before returning so the loop cannot
// write to it later.
struct Deadline {
    pa_threaded_mainloop* loop;
    bool passed = false;
};

void DeadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* iDeadline)
{
    auto* deadline = static_cast<Deadline*>(iDeadline);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}

}  // namespace

bool PulseConnection::waitUntil(const std::function<bool()>& iDone)
{
    Deadline deadline{fLoop};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(fLoop);
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(fTimeoutMs) * PA_USEC_PER_MSEC);
    pa_time_event* timer = api->time_new(api, &when, &DeadlinePassed, &deadline);
    bool done = iDone();
    // The wait releases the lock while it sleeps, which lets the callbacks run. The condition is
    // read again before the deadline is tested, so a reply that arrives together with the timeout
    // still counts.
    while (!done && !deadline.passed && isAlive()) {
        pa_threaded_mainloop_wait(fLoop);
        done = iDone();
    }
    api->time_free(timer);
    return done;
}

bool PulseConnection::wait(pa_operation* iOperation)
{
    if (!iOperation)
        return false;
    pa_operation_set_state_callback(
        iOperation, [](pa_operation*, void* iLoop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(iLoop), 0); },
        fLoop);
    const bool done = waitUntil([iOperation] { return pa_operation_get_state(iOperation) != PA_OPERATION_RUNNING; });
    // A cancelled operation also leaves the running state, so it ends the wait yet returns false.
    const bool finished = done && pa_operation_get_state(iOperation) == PA_OPERATION_DONE;
    pa_operation_set_state_callback(iOperation, nullptr, nullptr);
    if (!done)
        pa_operation_cancel(iOperation);
    pa_operation_unref(iOperation);
    return finished;
}

PulseConnection::Lock::Lock(const PulseConnection& iConnection) : fLoop(iConnection.fLoop)
{
    pa_threaded_mainloop_lock(fLoop);
}

PulseConnection::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(fLoop);
}

}  // namespace sendalon::audio
