#pragma once
// SIGTERM (what a service manager sends) and SIGINT (Ctrl+C in a terminal) end the program in
// order instead of at once. The signal handler only writes the signal's number into a pipe; the
// event loop of the thread that installed the handlers reads it and makes the call, so nothing
// but that one write happens in the handler.
#include <QtCore/QString>

#include <functional>

// Installs the handlers; iOnSignal receives "SIGTERM" or "SIGINT" on the calling thread's event
// loop, once per signal. The thread must run an event loop (the main thread). Installing again
// replaces the call. False, with the reason in oError, when the pipe or the handlers cannot be
// made; the signals then keep their default action.
bool InstallShutdownSignals(std::function<void(const QString& iSignalName)> iOnSignal, QString* oError = nullptr);
