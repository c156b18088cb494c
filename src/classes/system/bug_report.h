#pragma once
// Bug reports: a text file with the time, the program version, the reporting thread and its
// backtrace, written on request or by the crash handler when the program dies of a signal.
#include <QtCore/QString>

// Where reports go. Process-wide; the default is "bugreports" in the user's data folder
// (XDG_DATA_HOME, normally ~/.local/share/sendalon/bugreports). Setting an empty text
// restores the default. Any thread; a crash handler already installed keeps the folder it
// was installed with until it is installed again.
void SetBugReportFolder(const QString& iFolder);
QString GetBugReportFolder();

// Named sections every report carries after its header, in the order first set (the running
// program's audio device assignments, for one). An empty text removes the section. Any thread; a
// crash handler already installed keeps the sections it was installed with until it is
// installed again.
void SetBugReportSection(const QString& iName, const QString& iText);
QString GetBugReportSection(const QString& iName);

// A new, unused report file name in the report folder. Any thread.
QString NewBugReportFileName();

struct TBugReportResult {
    bool fSaved = false;
    QString fFileName;
    QString fError;  // why it was not saved
};

// Writes a report of the calling thread with the given reason into a new file of the report
// folder (the folder is created when missing). Any thread; never throws.
TBugReportResult SaveBugReport(const QString& iReason);

// The report text itself, with the calling thread's backtrace symbolised where the debug
// information allows. iSkipFrames leaves out that many innermost frames of the caller.
QString BugReportText(const QString& iReason, int iSkipFrames = 0);

// The calling thread's backtrace, one line per frame, innermost first, without this
// function's own frame. Symbolised with function, source file and line where possible.
QStringList CurrentBacktrace(int iSkipFrames = 0);

// Installs the handler of fatal signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL): it writes
// a report with the raw backtrace and the memory map into a file of the report folder, says
// where on standard error, and lets the signal kill the process as it would have. Call at
// start-up and again after the report folder changes. Returns false, with oError set, when
// the folder cannot be made or a handler cannot be installed.
bool InstallCrashHandler(QString* oError = nullptr);
