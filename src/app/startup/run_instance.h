#pragma once
// The instance of one run: what a run mode's main window makes before it shows anything. The
// main windows and the tests that stand in for them both make it here, so a test's instance is
// the program's instance.
#include "app/instance/instance.h"
#include "app/startup/startup.h"

// The kinds of main window that make an instance, with what each declares about its instance.
enum class TRunWindowKind {
    // The playout studio and the layout designer: playout run mode, a persistent system log.
    rwkPlayout,
    // Every other main window: the defaults.
    rwkOther,
};

// The settings a main window of iKind hands to its instance: the decided root folder, name and
// icon text, the run mode and the system log's persistence.
TInstanceSettings RunInstanceSettings(const TStartupState& iState, TRunWindowKind iKind);

// A new instance of those settings, its modules made and initialised and its configured lists
// loaded. A module's error propagates.
Ref<TInstanceData> CreateRunInstance(const TStartupState& iState, TRunWindowKind iKind);
