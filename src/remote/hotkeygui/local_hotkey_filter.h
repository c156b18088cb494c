#pragma once
// The key presses of the program's own windows for the local hotkey remotes: an event filter on
// the application, on the GUI thread, that hands each key press to DispatchLocalHotkey before the
// focused control sees it. Only programs with a GUI application install it (the studio's seams);
// the headless core has no windows and so no keys.

// Main thread, with a GUI application; installing twice keeps one filter.
void InstallLocalHotkeyFilter();
void UninstallLocalHotkeyFilter();
