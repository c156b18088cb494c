// The one executable: every run mode starts here and is chosen by start-up.
#include "app/factory/module_registry.h"  // Exception
#include "app/startup/program/program_setup.h"
#include "app/startup/shutdown_signals.h"
#include "app/startup/startup.h"
#include "app/startup/unit_init.h"
#include "classes/system/system_info.h"
#include "gui/backup/migrate_form.h"
#include "gui/dialogs/dialogs.h"
#include "gui/mainform/main_window.h"
#include "sendalon_version.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// A display is there when Qt is pointed at one; headless run modes and servers have none and
// must never wait on a dialog nobody can answer.
bool HasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal")
        return false;
    if (!platform.isEmpty())
        return true;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

void WriteError(const QString& iText)
{
    std::fprintf(stderr, "%s\n", iText.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--help" || arg == "-help" || arg == "-h") {
            std::fputs(UsageText().toLocal8Bit().constData(), stdout);
            return 0;
        }
        if (arg == "--version" || arg == "-version") {
            std::printf("Sendalon %s\n", SENDALON_VERSION_TEXT);
            return 0;
        }
    }

    std::unique_ptr<QCoreApplication> application;
    if (HasDisplay())
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Sendalon"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SENDALON_VERSION_TEXT));
    // A service manager's SIGTERM and a terminal's Ctrl+C stop the studio in order.
    QString signalError;
    if (!InstallShutdownSignals(
            [](const QString& iSignal) {
                WriteError(QStringLiteral("%1 received: Sendalon shuts down").arg(iSignal));
                RequestStudioShutdown(QStringLiteral("Shutdown requested by %1").arg(iSignal));
            },
            &signalError))
        WriteError(signalError);

    const QStringList arguments = QCoreApplication::arguments();
    TUnitInitOptions unitOptions;
    unitOptions.Arguments = arguments;
    unitOptions.ApplicationFolder = GetApplicationFolder();
    const TUnitInitResult init = InitializeUnits(unitOptions);
    InstallProgramServices();
    for (const QString& warning : init.Warnings)
        WriteError(warning);
    if (!init.FatalError.isEmpty()) {
        WriteError(init.FatalError);
        if (DialogsAreInteractive())
            ShowChoiceDialog(init.FatalError, QString(), {QStringLiteral("OK")}, cdiError, 0);
        return EXIT_STARTUP_FATAL;
    }

    try {
        RegisterProgramModules();
    } catch (const Exception& e) {
        WriteError(e.Message());
        return EXIT_STARTUP_FATAL;
    }

    TStartupEnvironment environment = DefaultStartupEnvironment(arguments.mid(1));
    // Standard error always gets the message, so a log keeps it; a display also shows it.
    environment.ShowFatalMessage = [](const QString& iText) {
        WriteError(iText);
        if (DialogsAreInteractive())
            ShowChoiceDialog(iText, QString(), {QStringLiteral("OK")}, cdiError, 0);
    };
    environment.RunMainWindow = RunMainWindowOf;
    // Offered on a root folder without a configuration when earlier versions are installed.
    environment.OfferConfigurationImport = [](const QString& iRootFolder) { MigrateConfiguration(iRootFolder, false); };
    const int status = RunApplication(environment);
    FinalizeUnits();
    return status;
}
