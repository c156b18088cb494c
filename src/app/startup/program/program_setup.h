#pragma once
// What the program wires before start-up picks a run mode: the makers and seams that let lower
// areas reach higher ones, the classes of every area, and the module classes in their fixed
// order. The program's main block runs exactly this, and so do the tests that need an instance
// as the program makes it: nothing a test needs is registered by hand.
//
// Built outside every area (it reaches all of them), like the main block itself, in two entries
// to one headless wiring (program_core.h): the library sendalon_program, the studio's, with the
// user interface's seams, forms, panels and modules; sendalon_program_headless, without them and
// without linking the user interface. A target links one of the two, never both (the build
// refuses the pair).
#include <QtCore/QStringList>

// Installs, once per process, the instance makers, the seams of the headless areas, the class
// providers and core initialisers of the core module, and (the studio's entry) the user
// interface's seams, forms, panels and the free-layout form maker. Main thread, before the
// first instance is made. Calling it again installs nothing twice.
void InstallProgramServices();

// Registers the program's module classes in their fixed order. iLeaveOut: class names of
// modules this run goes without (tests of what a missing module costs); empty for the program.
// EModuleError when the fixed order does not know a module.
void RegisterProgramModules(const QStringList& iLeaveOut = {});

// The module class names the program registers, in their order.
QStringList ProgramModuleNames();

// Undoes both (program end and tests): the module list and the core providers are emptied and
// the makers and seams removed.
void UninstallProgramServices();
