#pragma once
// Our small layer over Xlib for system-wide hotkeys: a connection of its own to the X display,
// key grabs on the root window (each combination also with NumLock and CapsLock held, since X
// counts the locks as modifiers) and a thread that reports each press of a grabbed combination
// by its index. Each grabber is a client of its own, so a combination another client (or another
// grabber) holds is refused with BadAccess: that one stays unregistered, the others work.
#include "remote/hotkey/hotkey_keys.h"

#include <QtCore/QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class TX11HotkeyGrabber {
public:
    // Called on the grabber's thread with the index of the combination pressed.
    using TPressed = std::function<void(int iIndex)>;
    // Called once on the grabber's thread when the connection breaks (the display went away);
    // no presses come after it.
    using TLost = std::function<void()>;

    TX11HotkeyGrabber();
    ~TX11HotkeyGrabber();
    TX11HotkeyGrabber(const TX11HotkeyGrabber&) = delete;
    TX11HotkeyGrabber& operator=(const TX11HotkeyGrabber&) = delete;

    // Why no global grab exists in this session ("a Wayland session", "no X display" ...), or
    // empty when an X display is named. Reads the environment.
    static QString NoGrabReason();

    // Connects to iDisplay (empty: $DISPLAY), grabs every combination in order and starts the
    // thread. False with oError when the display cannot be opened. A combination whose key the
    // display's keymap lacks, or that another client holds, is not registered (IsRegistered).
    bool Start(const std::vector<THotkeyCombination>& iCombinations, TPressed iPressed, TLost iLost,
               const QString& iDisplay, QString& oError);
    // Stops the thread, lets go of every grab and closes the connection; harmless when stopped.
    void Stop();

    int GetCount() const { return int(fRegistered.size()); }
    bool IsRegistered(int iIndex) const;
    // The connection broke while running (the display went away); no more presses come.
    bool IsLost() const { return fLost.load(); }

private:
    struct TState;
    void Run();

    std::unique_ptr<TState> fState;
    std::vector<bool> fRegistered;
    std::thread fThread;
    std::atomic<bool> fLost{false};
    TPressed fPressed;
    TLost fOnLost;
};
