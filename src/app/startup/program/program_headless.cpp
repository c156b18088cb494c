// The headless entry to the program's wiring: the headless wiring (program_core.h) with nothing of
// the user interface. For what runs without one and must not link it (the concurrency tests under
// ThreadSanitizer among them): the same makers, seams, classes and modules in the same order as
// the studio's, without the user interface's own.
#include "program_core.h"
#include "program_setup.h"

void InstallProgramServices() { InstallProgramCoreServices(TProgramFrontEnd{}); }

QStringList ProgramModuleNames() { return ProgramCoreModuleNames(TProgramFrontEnd{}); }

void RegisterProgramModules(const QStringList& iLeaveOut) { RegisterProgramCoreModules(TProgramFrontEnd{}, iLeaveOut); }

void UninstallProgramServices() { UninstallProgramCoreServices(TProgramFrontEnd{}); }
