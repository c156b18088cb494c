#include "app/startup/unit_init.h"

#include "app/factory/module_registry.h"
#include "app/startup/startup.h"
#include "classes/system/bug_report.h"
#include "classes/enums/enum_conv.h"
#include "classes/config/local_settings.h"
#include "classes/threads/message_queue.h"

#include <QtCore/QFileInfo>

#include <atomic>

namespace {

std::atomic<bool> gCrashReportingPaused{false};
std::atomic<bool> gCrashHandlerInstalled{false};

}  // namespace

TUnitInitResult InitializeUnits(const TUnitInitOptions& iOptions)
{
    TUnitInitResult result;

    // A settings file that exists but cannot be read may hold the root folder or run mode:
    // starting on guesses would put a station on the air with the wrong configuration.
    try {
        if (iOptions.LocalSettings)
            LoadLocalSettings(*iOptions.LocalSettings);
        else
            LoadLocalSettings();
    } catch (const Exception& e) {
        result.FatalError = QStringLiteral("Fatal: Unable to read the local settings: %1").arg(e.Message());
        return result;
    }

    const QString localeFolder = GetLocalSettingFolder(QStringLiteral("LocaleFolder"), QString());
    if (!localeFolder.isEmpty())
        SetTranslationFolder(localeFolder);

    // The dispatch threads come first, so every queue made later has its thread waiting.
    try {
        GetSharedMessageDispatcher(mqtDefault);
    } catch (const Exception& e) {
        result.FatalError = QStringLiteral("Fatal: Unable to start the message dispatchers: %1").arg(e.Message());
        return result;
    }

    ClearModuleClasses();
    InitCommandLineOptions(iOptions.Arguments);

    const bool paused = !iOptions.ApplicationFolder.isEmpty() &&
                        QFileInfo::exists(iOptions.ApplicationFolder + QLatin1String(CRASH_REPORTING_OFF_FILE));
    gCrashReportingPaused = paused;
    if (!paused && iOptions.InstallCrashHandler) {
        QString error;
        if (InstallCrashHandler(&error))
            gCrashHandlerInstalled = true;
        else
            result.Warnings.append(QStringLiteral("Crash reports are off: %1").arg(error));
    }
    return result;
}

void FinalizeUnits()
{
    ClearModuleClasses();
}

bool CrashReportingPaused()
{
    return gCrashReportingPaused;
}

bool MoveBugReportsTo(const QString& iFolder, QString* oError)
{
    SetBugReportFolder(iFolder);
    if (!gCrashHandlerInstalled || gCrashReportingPaused)
        return true;
    return InstallCrashHandler(oError);
}
