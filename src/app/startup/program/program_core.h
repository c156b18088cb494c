#pragma once
// The headless part of the program's wiring: every instance maker, seam, class provider, core
// initialiser and module class that is not the user interface's. The program's two entries
// (program_setup.h) stand on it: the studio's (library sendalon_program) hands it the user
// interface's additions, the headless one (sendalon_program_headless) none, so a program or test
// without a user interface runs the very same start-up minus the user interface, and links none
// of it.
//
// It uses no header of the user interface: what the user interface adds reaches it as plain
// functions and module classes (TProgramFrontEnd), each put in its place in the one fixed order.
#include "app/factory/module_registry.h"

#include <QtCore/QStringList>

#include <vector>

// One module class of the program, by its class name (the name the fixed module order knows).
struct TProgramModule {
    const char* Name;
    TModuleClass Class;
};

// What a program with a user interface adds to the headless wiring. Each part goes where the
// studio has always installed it, so the studio's order stays the one order.
struct TProgramFrontEnd {
    // Seams the user interface installs, right after the headless seams and before the class
    // providers; and their removal, after the headless ones are removed.
    void (*InstallSeams)() = nullptr;
    void (*UninstallSeams)() = nullptr;
    // Forms that configure objects of the headless areas (plug-ins, actions): right after the
    // processing classes, before the action classes.
    std::vector<TClassProvider> ConfigFormProviders;
    // The user interface's own classes (panels): after every headless class provider, before
    // the core initialisers.
    std::vector<TClassProvider> PanelProviders;
    // Makers of main windows: last.
    void (*InstallWindowMakers)() = nullptr;
    // Module classes, registered in the fixed module order with the headless ones; named after
    // the headless ones.
    std::vector<TProgramModule> Modules;
};

// The headless part of InstallProgramServices, with iFrontEnd's additions in their places.
// Main thread, before the first instance is made; again installs nothing twice.
void InstallProgramCoreServices(const TProgramFrontEnd& iFrontEnd);

// Registers the headless module classes and iFrontEnd's but those named in iLeaveOut, in the
// fixed module order. EModuleError when the order does not know one.
void RegisterProgramCoreModules(const TProgramFrontEnd& iFrontEnd, const QStringList& iLeaveOut);

// The class names of the headless module classes, then of iFrontEnd's.
QStringList ProgramCoreModuleNames(const TProgramFrontEnd& iFrontEnd);

// Undoes InstallProgramCoreServices and the module registration: module list and core providers
// emptied, makers and seams removed (iFrontEnd's seams last).
void UninstallProgramCoreServices(const TProgramFrontEnd& iFrontEnd);
