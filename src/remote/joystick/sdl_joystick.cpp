/*
 * Lists game controllers through SDL and polls the buttons of one opened controller. Listing and
 * opening share ListLocked and run under SDL's joystick lock, because a position in that list is
 * only good for SDL_JoystickOpen while the device list cannot change. Poll drives an opened
 * controller's life: it reports button changes, closes a controller that went away and calls Open
 * again at intervals. The last button states outlive the closed handle, so a returning controller
 * is compared with them. InitJoysticks has to run before any other SDL call; ListJoysticks and the
 * constructor see to that.
 */
#include "remote/joystick/sdl_joystick.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <SDL.h>

#include <chrono>
#include <map>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

// Holds SDL's joystick lock, so that device indexes stay valid between listing and opening.
class TSdlJoystickLock {
public:
    // SDL's joystick calls take this same lock themselves; it is recursive, so they can run on
    // this thread while it is held.
    TSdlJoystickLock() { SDL_LockJoysticks(); }
    ~TSdlJoystickLock() { SDL_UnlockJoysticks(); }
    TSdlJoystickLock(const TSdlJoystickLock&) = delete;
    TSdlJoystickLock& operator=(const TSdlJoystickLock&) = delete;
};

const QStringList kLinkFolders{u"/dev/input/by-id"_s, u"/dev/input/by-path"_s};

// The steady clock does not jump when the system time is set, which would stretch or cut the wait
// kept in fNextLook.
std::int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// With SDL's lock held.
std::vector<TJoystickDeviceInfo> ListLocked()
{
    // Detection of devices plugged in or out happens in the update.
    SDL_JoystickUpdate();
    std::vector<TJoystickDeviceInfo> result;
    // Counts the path-less controllers per GUID. A new entry starts at 0 and is raised before use,
    // so the first gets ":1" and the second ":2".
    std::map<QString, int> pathless;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        TJoystickDeviceInfo info;
        info.Name = QString::fromUtf8(SDL_JoystickNameForIndex(i));
        if (const char* path = SDL_JoystickPathForIndex(i); path && *path) {
            info.ID = StableDevicePath(QString::fromLocal8Bit(path), kLinkFolders);
        } else {
            char guid[33] = {};
            SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof(guid));
            const QString text = QString::fromLatin1(guid);
            info.ID = u"sdl:%1:%2"_s.arg(text).arg(++pathless[text]);
        }
        result.push_back(info);
    }
    return result;
}

}  // namespace

void InitJoysticks()
{
    // A lambda that returns normally uses up the flag, even after a failure. The error text is
    // therefore kept, and later calls throw it again without a new attempt.
    static std::once_flag once;
    static QString error;
    std::call_once(once, [] {
        // The hints have to be set before SDL_InitSubSystem, which picks the joystick drivers as
        // it starts.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
            error = u"Could not initialize the joystick support: %1"_s.arg(QString::fromUtf8(SDL_GetError()));
            return;
        }
        // States are polled; queued events would pile up unread.
        SDL_JoystickEventState(SDL_IGNORE);
    });
    if (!error.isEmpty())
        throw EJoystickError(error);
}

std::vector<TJoystickDeviceInfo> ListJoysticks()
{
    InitJoysticks();
    TSdlJoystickLock lock;
    return ListLocked();
}

QString StableDevicePath(const QString& iPath, const QStringList& iLinkFolders)
{
    // Empty when the path does not exist; the path is then returned as it came.
    const QString target = QFileInfo(iPath).canonicalFilePath();
    if (target.isEmpty())
        return iPath;
    for (const QString& folder : iLinkFolders) {
        // Links to device nodes are not regular files, so QDir lists them only with the System
        // filter. A missing folder gives an empty list.
        const QFileInfoList links = QDir(folder).entryInfoList(QDir::Files | QDir::System, QDir::Name);
        for (const QFileInfo& link : links)
            if (link.isSymLink() && link.canonicalFilePath() == target)
                return link.absoluteFilePath();
    }
    return iPath;
}

bool JoystickIDMatches(const QString& iConfigured, const QString& iID)
{
    if (iConfigured == iID)
        return true;
    // IDs such as "sdl:..." are no paths and match by equal text alone.
    if (!iConfigured.startsWith(u'/') || !iID.startsWith(u'/'))
        return false;
    // A by-path link in the settings thus still matches a by-id link when both lead to the same
    // node. Paths that no longer exist resolve to an empty text, and two of those must not count
    // as equal.
    const QString configured = QFileInfo(iConfigured).canonicalFilePath();
    return !configured.isEmpty() && configured == QFileInfo(iID).canonicalFilePath();
}

TJoystickDevice::TJoystickDevice(const QString& iID) : fConfiguredID(iID)
{
    InitJoysticks();
    Open();
}

TJoystickDevice::~TJoystickDevice()
{
    Close();
}

void TJoystickDevice::Open()
{
    TSdlJoystickLock lock;
    const std::vector<TJoystickDeviceInfo> devices = ListLocked();
    int index = -1;
    // ListLocked adds one entry per SDL index, so a position in the list is the index
    // SDL_JoystickOpen expects. The first match ends the search.
    for (int i = 0; i < int(devices.size()) && index < 0; ++i)
        if (fConfiguredID.isEmpty() || JoystickIDMatches(fConfiguredID, devices[std::size_t(i)].ID))
            index = i;
    if (index < 0)
        throw EJoystickError(fConfiguredID.isEmpty() ? u"No joystick found"_s
                                                     : u"Joystick not found: %1"_s.arg(fConfiguredID));
    fJoystick = SDL_JoystickOpen(index);
    if (!fJoystick)
        throw EJoystickError(u"Could not open joystick %1: %2"_s.arg(devices[std::size_t(index)].ID,
                                                                    QString::fromUtf8(SDL_GetError())));
    fID = devices[std::size_t(index)].ID;
    fName = devices[std::size_t(index)].Name;
    // The states only grow and are never cleared: a button that was down when the controller went
    // and is up when it returns reports its release. Added entries start at 0, released.
    const int buttons = SDL_JoystickNumButtons(fJoystick);
    if (buttons > int(fOldState.size()))
        fOldState.resize(std::size_t(buttons), 0);
}

void TJoystickDevice::Close()
{
    // The null handle is what tells Poll to look for the controller again, and it makes a second
    // Close harmless.
    if (fJoystick)
        SDL_JoystickClose(std::exchange(fJoystick, nullptr));
}

int TJoystickDevice::ButtonCount() const
{
    // While the controller is away, the number of remembered states stands in. SDL returns a
    // negative count on failure, hence the lower bound of 0.
    return fJoystick ? std::max(0, SDL_JoystickNumButtons(fJoystick)) : int(fOldState.size());
}

TJoystickDevice::TPollResult TJoystickDevice::Poll(const std::function<void(int, bool)>& iOnButton)
{
    TPollResult result = TPollResult::Read;
    if (!fJoystick) {
        if (NowMs() < fNextLook)
            return TPollResult::Absent;
        // Set before the attempt, so that a failed Open waits a second as well; each attempt lists
        // all devices.
        fNextLook = NowMs() + 1000;
        try {
            Open();
        } catch (const EJoystickError&) {
            return TPollResult::Absent;
        }
        result = TPollResult::Back;
    }
    // No event loop refreshes the states here, so without this call the buttons and the attached
    // flag would stay as they were.
    SDL_JoystickUpdate();
    if (!SDL_JoystickGetAttached(fJoystick)) {
        Close();
        fNextLook = NowMs() + 1000;
        return TPollResult::Removed;
    }
    // The smaller count keeps the index inside fOldState; a negative count from SDL skips the
    // loop.
    const int buttons = std::min(SDL_JoystickNumButtons(fJoystick), int(fOldState.size()));
    for (int i = 0; i < buttons; ++i) {
        const std::uint8_t pressed = SDL_JoystickGetButton(fJoystick, i) ? 1 : 0;
        if (pressed == fOldState[std::size_t(i)])
            continue;
        // Stored before the callback, so a change is not reported twice if iOnButton throws.
        fOldState[std::size_t(i)] = pressed;
        iOnButton(i, pressed != 0);
    }
    return result;
}
