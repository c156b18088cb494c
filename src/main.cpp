// The one executable. Run modes arrive with start-up; until then it answers --version and
// otherwise starts its event loop on the default root folder until it is told to stop.
#include "classes/bug_report.h"
#include "sendalon_version.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QTextStream>

#include <csignal>
#include <cstdio>
#include <thread>

#include <pthread.h>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--version" || arg == "-version") {
            std::printf("Sendalon %s\n", SENDALON_VERSION_TEXT);
            return 0;
        }
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sendalon"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SENDALON_VERSION_TEXT));

    QString rootFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QStringList args = app.arguments();
    const qsizetype rootIndex = args.indexOf(QStringLiteral("-rootfolder"));
    if (rootIndex >= 0 && rootIndex + 1 < args.size())
        rootFolder = args.at(rootIndex + 1);

    if (!QDir().mkpath(rootFolder + QStringLiteral("/config"))) {
        std::fprintf(stderr, "Cannot create the root folder %s\n", qPrintable(rootFolder));
        return 1;
    }
    SetBugReportFolder(rootFolder + QStringLiteral("/bugreports"));
    QString crashHandlerError;
    if (!InstallCrashHandler(&crashHandlerError))
        std::fprintf(stderr, "Crash reports are off: %s\n", qPrintable(crashHandlerError));

    // Stop signals are taken by one waiting thread, which asks the event loop to quit: a
    // signal handler itself may not touch Qt.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::thread([stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }).detach();
    QTextStream(stdout) << "Sendalon " << SENDALON_VERSION_TEXT << " running on root folder " << rootFolder
                        << " (Ctrl+C stops)\n";
    return app.exec();
}
