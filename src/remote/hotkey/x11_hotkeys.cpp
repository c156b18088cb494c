// Xlib's headers define short macros (None, Bool, Status, KeyPress, True ...) that clash with
// names elsewhere: this file comes last in its group (hotkey.cmake) so that in a unity build no
// other file sees them.
#include "remote/hotkey/x11_hotkeys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

// Xlib reports a refused request through one error handler for the whole process. Ours notes
// the errors of our own connections and passes every other connection's on to the handler
// that was there before, so another part of the program keeps its handling.
std::mutex gX11ErrorMutex;
std::map<Display*, int> gX11Errors;  // our connections, with the last error code seen (0: none)
XErrorHandler gPreviousErrorHandler = nullptr;
XIOErrorHandler gPreviousIOErrorHandler = nullptr;

int NoteX11Error(Display* iDisplay, XErrorEvent* iError)
{
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(gX11ErrorMutex);
        auto it = gX11Errors.find(iDisplay);
        if (it != gX11Errors.end()) {
            it->second = iError->error_code;
            return 0;
        }
        previous = gPreviousErrorHandler;
    }
    return previous ? previous(iDisplay, iError) : 0;
}

int NoteX11IOError(Display* iDisplay)
{
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lock(gX11ErrorMutex);
        if (gX11Errors.count(iDisplay))
            return 0;
        previous = gPreviousIOErrorHandler;
    }
    return previous ? previous(iDisplay) : 0;
}

// Put in place again before each set of grabs: a part of the program that set a handler of its
// own since (a GL integration's, say) keeps it for its connections, and ours still sees the
// errors of ours.
void InstallX11ErrorHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
    std::lock_guard lock(gX11ErrorMutex);
    if (XErrorHandler previous = XSetErrorHandler(NoteX11Error); previous != NoteX11Error)
        gPreviousErrorHandler = previous;
    if (XIOErrorHandler previous = XSetIOErrorHandler(NoteX11IOError); previous != NoteX11IOError)
        gPreviousIOErrorHandler = previous;
}

// Instead of ending the process (Xlib's default) a broken connection of ours only stops its
// grabber.
void OnX11ConnectionLost(Display*, void* iLost)
{
    static_cast<std::atomic<bool>*>(iLost)->store(true);
}

int TakeX11Error(Display* iDisplay)
{
    std::lock_guard lock(gX11ErrorMutex);
    return std::exchange(gX11Errors[iDisplay], 0);
}

// The modifier bit the NumLock key sets on this display; 0 when no modifier carries it.
unsigned NumLockMask(Display* iDisplay)
{
    unsigned mask = 0;
    const KeyCode numLock = XKeysymToKeycode(iDisplay, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(iDisplay);
    if (!map)
        return 0;
    for (int modifier = 0; numLock && modifier < 8 && !mask; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) {
                mask = 1u << modifier;
                break;
            }
    XFreeModifiermap(map);
    return mask;
}

constexpr unsigned kHotkeyModifierMask = ShiftMask | ControlMask | Mod1Mask;

}  // namespace

struct TX11HotkeyGrabber::TState {
    Display* Connection = nullptr;
    Window Root = 0;
    int WakeFd = -1;
    struct TGrab {
        KeyCode Code = 0;
        unsigned Modifiers = 0;
    };
    std::vector<TGrab> Grabs;  // one per combination, in order
    std::vector<unsigned> LockVariants;
};

TX11HotkeyGrabber::TX11HotkeyGrabber() = default;

TX11HotkeyGrabber::~TX11HotkeyGrabber() { Stop(); }

QString TX11HotkeyGrabber::NoGrabReason()
{
    // Under Wayland an X display, where there is one, is the compatibility server: it sees keys
    // only while one of its own windows has the focus, so a grab there would not be system-wide.
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland"_s || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return u"a Wayland session offers no system-wide key grab"_s;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return u"no X display"_s;
    return {};
}

bool TX11HotkeyGrabber::Start(const std::vector<THotkeyCombination>& iCombinations, TPressed iPressed, TLost iLost,
                              const QString& iDisplay, QString& oError)
{
    Stop();
    InstallX11ErrorHandlers();
    const QByteArray name = iDisplay.toLocal8Bit();
    Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display) {
        oError = u"cannot open the X display \"%1\""_s.arg(iDisplay.isEmpty() ? qEnvironmentVariable("DISPLAY")
                                                                             : iDisplay);
        return false;
    }
    {
        std::lock_guard lock(gX11ErrorMutex);
        gX11Errors[display] = 0;
    }
    fLost = false;
    XSetIOErrorExitHandler(display, OnX11ConnectionLost, &fLost);
    fState = std::make_unique<TState>();
    fState->Connection = display;
    fState->Root = DefaultRootWindow(display);
    fState->WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const unsigned numLock = NumLockMask(display);
    for (unsigned variant : {0u, unsigned(LockMask), numLock, unsigned(LockMask) | numLock})
        if (std::find(fState->LockVariants.begin(), fState->LockVariants.end(), variant) == fState->LockVariants.end())
            fState->LockVariants.push_back(variant);

    fRegistered.assign(iCombinations.size(), false);
    fState->Grabs.resize(iCombinations.size());
    for (std::size_t i = 0; i < iCombinations.size(); ++i) {
        const THotkeyCombination& c = iCombinations[i];
        const std::uint32_t keysym = X11KeysymOfVirtualKey(c.VirtualKey);
        const KeyCode code = keysym ? XKeysymToKeycode(display, keysym) : 0;
        if (!code)
            continue;
        TState::TGrab grab{code, unsigned((c.Shift ? ShiftMask : 0) | (c.Ctrl ? ControlMask : 0) | (c.Alt ? Mod1Mask : 0))};
        // A second entry with the same combination would only take over the first one's grab.
        bool duplicate = false;
        for (std::size_t j = 0; j < i && !duplicate; ++j)
            duplicate = fRegistered[j] && fState->Grabs[j].Code == grab.Code && fState->Grabs[j].Modifiers == grab.Modifiers;
        if (duplicate)
            continue;
        TakeX11Error(display);
        for (unsigned variant : fState->LockVariants)
            XGrabKey(display, grab.Code, grab.Modifiers | variant, fState->Root, 1, GrabModeAsync, GrabModeAsync);
        XSync(display, 0);
        if (TakeX11Error(display) != 0) {
            // Held by another client (BadAccess): let go of the variants that were granted.
            for (unsigned variant : fState->LockVariants)
                XUngrabKey(display, grab.Code, grab.Modifiers | variant, fState->Root);
            XSync(display, 0);
            TakeX11Error(display);
            continue;
        }
        fState->Grabs[i] = grab;
        fRegistered[i] = true;
    }
    fPressed = std::move(iPressed);
    fOnLost = std::move(iLost);
    fThread = std::thread([this] { Run(); });
    return true;
}

void TX11HotkeyGrabber::Run()
{
    Display* display = fState->Connection;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {fState->WakeFd, POLLIN, 0}};
    while (!fLost) {
        // Events Xlib already read wait in its queue, not on the socket.
        while (!fLost && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != KeyPress)
                continue;
            const unsigned modifiers = event.xkey.state & kHotkeyModifierMask;
            for (std::size_t i = 0; i < fState->Grabs.size(); ++i)
                if (fRegistered[i] && fState->Grabs[i].Code == event.xkey.keycode
                    && fState->Grabs[i].Modifiers == modifiers) {
                    fPressed(int(i));
                    break;
                }
        }
        if (fLost)
            break;
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN)
            return;
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            // XPending meets the broken connection and reports it through our handler.
            XPending(display);
            fLost = true;
        }
    }
    if (fLost && fOnLost)
        fOnLost();
}

void TX11HotkeyGrabber::Stop()
{
    if (!fState)
        return;
    if (fThread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fState->WakeFd, &one, sizeof one);
        fThread.join();
    }
    Display* display = fState->Connection;
    if (!fLost) {
        for (std::size_t i = 0; i < fState->Grabs.size(); ++i)
            if (fRegistered[i])
                for (unsigned variant : fState->LockVariants)
                    XUngrabKey(display, fState->Grabs[i].Code, fState->Grabs[i].Modifiers | variant, fState->Root);
        XSync(display, 0);
        XCloseDisplay(display);
    }
    // A broken connection is left as it is: Xlib holds it unusable after its error, and
    // XCloseDisplay on it waits for ever. Its few bytes stay allocated, once per lost display.
    {
        std::lock_guard lock(gX11ErrorMutex);
        gX11Errors.erase(display);
    }
    ::close(fState->WakeFd);
    fState.reset();
    fRegistered.clear();
    fPressed = nullptr;
    fOnLost = nullptr;
}

bool TX11HotkeyGrabber::IsRegistered(int iIndex) const
{
    return iIndex >= 0 && iIndex < int(fRegistered.size()) && fRegistered[std::size_t(iIndex)];
}
