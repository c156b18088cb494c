/*
 * Runs a TCP client socket on a worker thread and reports to the GUI thread. Open, Write and Close
 * queue their work to fWorker, so it runs in call order and the socket is used on that thread
 * alone. Results return through Post with the generation number of their Open; Open, Close and the
 * destructor raise fGeneration, so results of an earlier connection no longer match and are
 * dropped.
 */
#include "gui/emberforms/ember_monitor_link.h"

#include "classes/enums/enum_conv.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

using namespace Qt::Literals::StringLiterals;

// The worker has no parent, because Qt does not move an object with a parent to another thread.
// The destructor deletes it.
TEmberMonitorLink::TEmberMonitorLink(QObject* iContext, THandlers iHandlers)
    : fContext(iContext), fHandlers(std::move(iHandlers)), fWorker(new QObject)
{
    fThread.setObjectName(u"Ember+ monitor"_s);
    fWorker->moveToThread(&fThread);
    fThread.start();
}

// Waits until the socket is deleted on its own thread, then ends that thread. It must not run on
// the worker thread, where the blocking call would wait for itself.
TEmberMonitorLink::~TEmberMonitorLink()
{
    fGeneration.fetch_add(1);
    QMetaObject::invokeMethod(
        fWorker,
        [this] {
            // Deleting a connected socket signals a disconnect, which must not count as a failure.
            fFailed = true;
            delete fSocket;
            fSocket = nullptr;
        },
        Qt::BlockingQueuedConnection);
    fThread.quit();
    fThread.wait();
    delete fWorker;
}

void TEmberMonitorLink::Post(int iGeneration, std::function<void()> iStep)
{
    QPointer<QObject> context(fContext);
    QMetaObject::invokeMethod(
        fContext,
        [this, context, iGeneration, step = std::move(iStep)] {
            // A handler of a connection closed since is dropped.
            if (context && iGeneration == fGeneration.load())
                step();
        },
        Qt::QueuedConnection);
}

void TEmberMonitorLink::Open(const QString& iHost, quint16 iPort, int iTimeoutMs)
{
    // The first Open gets 1; a Close then makes the counter 2, so results still queued with 1 are
    // dropped.
    const int generation = fGeneration.fetch_add(1) + 1;
    QMetaObject::invokeMethod(
        fWorker,
        [this, generation, iHost, iPort, iTimeoutMs] {
            delete fSocket;
            fSocket = new QTcpSocket(fWorker);
            fFailed = false;
            QTcpSocket* socket = fSocket;
            auto fail = [this, generation, socket](const QString& iError) {
                // Several signals can follow one fault; only the first is reported, and none from
                // a replaced socket.
                if (fSocket != socket || fFailed)
                    return;
                fFailed = true;
                Post(generation, [this, iError] {
                    if (fHandlers.Failed)
                        fHandlers.Failed(iError);
                });
            };
            QObject::connect(socket, &QTcpSocket::connected, fWorker, [this, generation] {
                Post(generation, [this] {
                    if (fHandlers.Connected)
                        fHandlers.Connected();
                });
            });
            QObject::connect(socket, &QTcpSocket::readyRead, fWorker, [this, generation, socket] {
                const QByteArray data = socket->readAll();
                if (!data.isEmpty())
                    Post(generation, [this, data] {
                        if (fHandlers.Received)
                            fHandlers.Received(data);
                    });
            });
            QObject::connect(socket, &QTcpSocket::errorOccurred, fWorker,
                             [socket, fail](QAbstractSocket::SocketError) { fail(socket->errorString()); });
            QObject::connect(socket, &QTcpSocket::disconnected, fWorker,
                             [fail] { fail(TranslateText("Connection closed")); });
            // The socket is the timer's context, so deleting it cancels the time-out.
            QTimer::singleShot(iTimeoutMs, socket, [socket, fail] {
                if (socket->state() != QAbstractSocket::ConnectedState) {
                    // Reported before the abort, so the time-out text is the one that counts.
                    fail(TranslateText("Connection timed out"));
                    socket->abort();
                }
            });
            socket->connectToHost(iHost, iPort);
        },
        Qt::QueuedConnection);
}

void TEmberMonitorLink::Write(const QByteArray& iData)
{
    QMetaObject::invokeMethod(
        fWorker,
        [this, iData] {
            if (fSocket && fSocket->state() == QAbstractSocket::ConnectedState)
                fSocket->write(iData);
        },
        Qt::QueuedConnection);
}

void TEmberMonitorLink::Close()
{
    fGeneration.fetch_add(1);
    QMetaObject::invokeMethod(
        fWorker,
        [this] {
            if (!fSocket)
                return;
            // No failure is reported for a close the dialog asked for.
            fFailed = true;
            fSocket->abort();
            fSocket->deleteLater();
            fSocket = nullptr;
        },
        Qt::QueuedConnection);
}
