#pragma once
// One connection to a PulseAudio server (also PipeWire's Pulse server): a threaded main loop
// and a context. Every stream and watch has its own, so a connection that breaks takes only
// its own user down.
#include <QtCore/QString>

#include <functional>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace sendalon::audio {

class PulseConnection {
public:
    // Connects to the server of the backend settings, never spawning one. Throws DeviceError
    // naming the server and the reason when it cannot connect within the connect timeout.
    // Owner thread.
    PulseConnection();
    // Disconnects and stops the main loop thread. Owner thread, without the lock.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* loop() const { return fLoop; }
    pa_context* context() const { return fContext; }
    // The server as the settings name it, or "the default server".
    QString serverText() const { return fServerText; }
    // The text of the context's last error. With the lock held.
    QString errorText() const;
    // False once the connection failed or ended. With the lock held.
    bool isAlive() const;

    // Called on the main loop thread, with the lock held, when the connection to the server
    // breaks after it was made. Owner thread, with the lock held, before anything can fail.
    void setLostHandler(std::function<void(const QString& iReason)> iHandler);

    // Waits for iOperation (which it releases) to finish, the connection to fail or the
    // connect timeout to pass; true when it finished. With the lock held, off the loop thread.
    bool wait(pa_operation* iOperation);
    // Waits until iDone() holds, the connection fails or the timeout passes; true when it holds.
    // The callbacks that change what iDone() reads must signal the loop. Same rules as wait().
    bool waitUntil(const std::function<bool()>& iDone);

    class Lock {
    public:
        explicit Lock(const PulseConnection& iConnection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* fLoop;
    };

private:
    void shutdown();
    static void contextStateChanged(pa_context* iContext, void* iSelf);

    pa_threaded_mainloop* fLoop = nullptr;
    pa_context* fContext = nullptr;
    QString fServerText;
    int fTimeoutMs = 5000;
    bool fReady = false;
    std::function<void(const QString&)> fLostHandler;
};

}  // namespace sendalon::audio
