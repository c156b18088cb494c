#pragma once
// Game controllers through SDL2's joystick API: the attached controllers with an ID that stays
// the same across restarts, and one opened controller whose buttons are polled.
//
// A controller's ID is its device path as SDL reports it, given as the /dev/input/by-id link
// that points to it (else the /dev/input/by-path one), so two controllers of one model, which
// share SDL's GUID, stay apart and keep their IDs when the kernel numbers them anew. A
// controller without a device path (SDL's virtual ones) gets "sdl:" with its GUID, ":" and its
// number among the path-less controllers of that GUID, from 1 in SDL's order.
//
// SDL's hidapi drivers are switched off, so every pad is read through its input event device
// (which has the links above) and the HID boards of other remotes stay untouched; SDL installs
// no signal handlers and queues no events: the program reads states by polling.
//
// Any thread: SDL serialises its joystick calls with its own lock.
#include "classes/system/exception.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <vector>

struct _SDL_Joystick;

// "No joystick found", "Joystick not found: %1", and SDL's own failures.
SENDALON_EXCEPTION(EJoystickError, Exception);

struct TJoystickDeviceInfo {
    QString ID;
    QString Name;
};

// Initialises SDL's joystick support once for the process. EJoystickError when SDL cannot.
void InitJoysticks();

// The attached controllers in SDL's order; devices plugged in since the last look are found.
std::vector<TJoystickDeviceInfo> ListJoysticks();

// The first link among iLinkFolders (each read in sorted name order) that resolves to the same
// file as iPath; iPath itself when none does.
QString StableDevicePath(const QString& iPath, const QStringList& iLinkFolders);

// Whether iConfigured names the controller with iID: equal texts, or paths of one device file.
bool JoystickIDMatches(const QString& iConfigured, const QString& iID);

// One opened controller. Its buttons' last states start released, so a button held while it
// is opened reports its press on the first poll.
class TJoystickDevice {
public:
    // The controller whose ID matches iID, or the first attached one for an empty iID.
    // EJoystickError: "No joystick found" (empty iID, none attached), "Joystick not found: %1",
    // or SDL's text when it cannot open the device.
    explicit TJoystickDevice(const QString& iID);
    ~TJoystickDevice();
    TJoystickDevice(const TJoystickDevice&) = delete;
    TJoystickDevice& operator=(const TJoystickDevice&) = delete;

    QString ID() const { return fID; }
    QString Name() const { return fName; }
    int ButtonCount() const;

    enum class TPollResult { Read, Removed, Absent, Back };
    // Reads the state and calls iOnButton(index, pressed) for every button, from index 0 up,
    // whose state differs from the last poll's. A controller that went away reports nothing
    // (Removed on the first such poll, then Absent) and is looked for again about once a second
    // by the ID it was opened with (the first attached one for an empty ID): Back when it is
    // open again, after which its buttons report against the states before it went. One thread
    // at a time.
    TPollResult Poll(const std::function<void(int, bool)>& iOnButton);

private:
    void Open();
    void Close();

    const QString fConfiguredID;
    QString fID;
    QString fName;
    _SDL_Joystick* fJoystick = nullptr;
    std::vector<std::uint8_t> fOldState;
    std::int64_t fNextLook = 0;
};
