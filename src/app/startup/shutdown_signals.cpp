/*
 * Turns SIGTERM and SIGINT into ordinary calls on an event loop. The handler writes one byte per
 * signal into a non-blocking pipe, the notifier wakes the loop, and ReadSignals drains the pipe
 * and calls the stored function. Pipe, function and notifier are shared by the whole process and
 * stand ready before the handlers go in.
 */
#include "app/startup/shutdown_signals.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

int gPipe[2] = {-1, -1};
std::function<void(const QString&)> gOnSignal;
std::unique_ptr<QSocketNotifier> gNotifier;

extern "C" void WriteSignalToPipe(int iSignal)
{
    // The handler may interrupt code that is about to look at errno, so whatever write leaves
    // there is undone.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(iSignal);
    // A full pipe already holds a request to stop; losing this one changes nothing.
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &number, 1);
    errno = savedErrno;
}

void ReadSignals()
{
    unsigned char numbers[16];
    ssize_t count = 0;
    // Ends when the empty pipe returns -1; a blocking pipe would hang the event loop here.
    while ((count = ::read(gPipe[0], numbers, sizeof numbers)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            if (gOnSignal)
                gOnSignal(numbers[i] == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
}

}  // namespace

bool InstallShutdownSignals(std::function<void(const QString& iSignalName)> iOnSignal, QString* oError)
{
    gOnSignal = std::move(iOnSignal);
    if (gPipe[0] >= 0)
        return true;
    if (::pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        if (oError)
            *oError = QStringLiteral("Cannot make the signal pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        // A descriptor of 0 or more counts as installed above, so -1 lets a later call try again.
        gPipe[0] = gPipe[1] = -1;
        return false;
    }
    gNotifier = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    QObject::connect(gNotifier.get(), &QSocketNotifier::activated, [] { ReadSignals(); });
    // The notifier lives as long as the application that serves it.
    if (QCoreApplication* application = QCoreApplication::instance())
        QObject::connect(application, &QObject::destroyed, [] { gNotifier.reset(); });
    struct sigaction action {};
    action.sa_handler = WriteSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT})
        if (::sigaction(signal, &action, nullptr) != 0) {
            if (oError)
                *oError = QStringLiteral("Cannot handle signal %1: %2").arg(signal).arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    return true;
}
