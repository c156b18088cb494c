#pragma once
// The process-wide objects that must exist before the main block runs, made once on the main
// thread in dependency order: local settings, the translation folder, the shared message
// dispatchers, the empty list of module classes, the option store of the command line and the
// crash handler.
#include <QtCore/QString>
#include <QtCore/QStringList>

struct TLocalSettingsEnvironment;

struct TUnitInitOptions {
    // The process's arguments, the program path first.
    QStringList Arguments;
    // The executable's folder, with "/"; a "disablemadexcept.txt" there keeps the crash handler
    // off for the run.
    QString ApplicationFolder;
    // Where the local settings come from; null for the process's own.
    const TLocalSettingsEnvironment* LocalSettings = nullptr;
    // Tests leave the process's signal handlers alone.
    bool InstallCrashHandler = true;
};

struct TUnitInitResult {
    // Empty when everything needed to start was made; otherwise why the start must be given up.
    QString FatalError;
    // Things that work less well than they should; the start goes on.
    QStringList Warnings;
};

// The name of the file that pauses crash reporting when it lies beside the executable.
inline constexpr const char* CRASH_REPORTING_OFF_FILE = "disablemadexcept.txt";

// Runs the initialisations once per call; the main block calls it once, before anything else.
TUnitInitResult InitializeUnits(const TUnitInitOptions& iOptions);
// Undoes what InitializeUnits made that is not stopped at process exit anyway.
void FinalizeUnits();

// Whether the crash handler is off for this run because of the file above.
bool CrashReportingPaused();
// Sets the folder of bug reports and, when the crash handler is on, installs it again so that
// crashes are reported there too. False (with the reason in oError) when that fails; reports
// then still go to the folder the handler had.
bool MoveBugReportsTo(const QString& iFolder, QString* oError = nullptr);
