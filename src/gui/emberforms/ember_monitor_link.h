#pragma once
// The connection of an Ember+ dialog's own monitor: connects to the device and reads from it on
// a thread of its own, so a host that does not answer never stops the dialog; what it receives,
// that it connected and why it failed reach the dialog on the GUI thread, as queued calls to the
// handlers. A connection that has not come up after the time-out fails with "Connection timed
// out". Once closed or reopened, nothing more of the earlier connection is handed on.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QThread>

#include <atomic>
#include <functional>

class QObject;
class QTcpSocket;

class TEmberMonitorLink {
public:
    struct THandlers {
        std::function<void()> Connected;
        std::function<void(const QByteArray& iData)> Received;
        // Once per connection: refused, timed out, or lost.
        std::function<void(const QString& iError)> Failed;
    };

    // iContext: the GUI-thread object the handlers run for; they do not run once it is gone.
    TEmberMonitorLink(QObject* iContext, THandlers iHandlers);
    ~TEmberMonitorLink();
    TEmberMonitorLink(const TEmberMonitorLink&) = delete;
    TEmberMonitorLink& operator=(const TEmberMonitorLink&) = delete;

    // Returns at once; closes a connection still open.
    void Open(const QString& iHost, quint16 iPort, int iTimeoutMs = 5000);
    // Queued behind what was written before, in order.
    void Write(const QByteArray& iData);
    void Close();

private:
    void Post(int iGeneration, std::function<void()> iStep);

    QObject* fContext;
    THandlers fHandlers;
    QThread fThread;
    QObject* fWorker;
    // Worker thread only.
    QTcpSocket* fSocket = nullptr;
    bool fFailed = false;
    std::atomic<int> fGeneration{0};
};
