// The system-wide hotkey remote on an instance made by the program's start-up from remote.ini,
// on an Xvfb of the test's own driven with xdotool: exact modifiers, NumLock and CapsLock held, a
// combination another client grabbed first, a second remote, the table changed while running,
// an error handler another part of the program sets, and sessions without a global grab. Its
// grabs run on a thread of their own, so it runs under the thread checker too.
#include "hotkey_test_support.h"
#include "../virtual_display.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <optional>

// Last: Xlib's macros must not meet the names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

// The test starts Xvfb and xdotool beside the instance's threads; after such a fork the child
// only runs exec, so the thread checker's refusal to go on after it does not apply.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() { return "die_after_fork=0"; }

using namespace Qt::Literals::StringLiterals;
using namespace remotetest;
using namespace hotkeytest;

namespace {

// ---------------------------------------------------------------------------------------------
// System-wide hotkeys on an Xvfb of the test's own

// Sets environment variables for the scope and puts them back after.
class TEnvironment {
public:
    void Set(const char* iName, const std::optional<QByteArray>& iValue)
    {
        fSaved.emplace_back(iName, qEnvironmentVariableIsSet(iName) ? std::optional(qgetenv(iName)) : std::nullopt);
        if (iValue)
            qputenv(iName, *iValue);
        else
            qunsetenv(iName);
    }
    ~TEnvironment()
    {
        for (auto it = fSaved.rbegin(); it != fSaved.rend(); ++it)
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
    }

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> fSaved;
};

class SystemHotkeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
        if (xvfb.isEmpty() || QStandardPaths::findExecutable(u"xdotool"_s).isEmpty())
            GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/deps/gui.txt)";
        QString error;
        fDisplayName = StartVirtualDisplay(fXvfb, xvfb, 640, 480, error);
        ASSERT_FALSE(fDisplayName.isEmpty()) << error.toStdString();
        fEnvironment.Set("DISPLAY", fDisplayName.toLocal8Bit());
        fEnvironment.Set("WAYLAND_DISPLAY", std::nullopt);
        fEnvironment.Set("XDG_SESSION_TYPE", std::nullopt);
    }
    void TearDown() override
    {
        if (fOther)
            XCloseDisplay(fOther);
        fXvfb.kill();
        fXvfb.waitForFinished(10000);
    }

    // xdotool's key sequences in turn, then the marker Ctrl+Alt+M; the texts run before it.
    QStringList Press(HotkeyInstance& iRun, const QStringList& iKeys)
    {
        QStringList arguments{u"key"_s, u"--delay"_s, u"20"_s};
        arguments << iKeys << u"ctrl+alt+m"_s;
        if (QProcess::execute(u"xdotool"_s, arguments) != 0)
            return {u"<xdotool failed>"_s};
        return iRun.Probe().TakeUntil(u"MARK"_s);
    }

    // Another X client that grabs Ctrl+Alt+K before the remote does. (Not Ctrl+Alt+F<n>: the X
    // server's keymap switches consoles with those and passes no press on.)
    void GrabAsAnotherClient()
    {
        fOther = XOpenDisplay(fDisplayName.toLocal8Bit().constData());
        ASSERT_TRUE(fOther);
        fOtherK = XKeysymToKeycode(fOther, XK_k);
        XGrabKey(fOther, fOtherK, ControlMask | Mod1Mask, DefaultRootWindow(fOther), 1, GrabModeAsync, GrabModeAsync);
        XSync(fOther, 0);
    }
    // Whether the other client received a press of its combination.
    bool OtherClientGotK()
    {
        return WaitUntil(
            [&] {
                while (XPending(fOther) > 0) {
                    XEvent event;
                    XNextEvent(fOther, &event);
                    if (event.type == KeyPress && event.xkey.keycode == fOtherK)
                        return true;
                }
                return false;
            },
            std::chrono::seconds(30));
    }

    QProcess fXvfb;
    QString fDisplayName;
    TEnvironment fEnvironment;
    Display* fOther = nullptr;
    unsigned fOtherK = 0;
};

TEST_F(SystemHotkeys, CombinationsFireWithExactlyTheirModifiersAndATakenOneStaysUnregistered)
{
    GrabAsAnotherClient();
    // 0x6074 Ctrl+Shift+F5; 0xC04B Ctrl+Alt+K, held by the other client; 0xC04D Ctrl+Alt+M the
    // marker. Remote 1 asks for Ctrl+Shift+F5 too, and is switched on by hand later.
    HotkeyInstance run("[Remote0]\nType=SystemHotkeys\nKey0=24692\nAction0=CSF5\nKey1=49227\nAction1=TAKEN\n"
                       "Key2=49229\nAction2=MARK\n"
                       "[Remote1]\nType=SystemHotkeys\nEnabled=off\nKey0=24692\nAction0=SECOND\n");
    run.Start();
    Ref<ISystemHotkeyRemote> remote = run.Remote<ISystemHotkeyRemote>(0);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(remote->GetActive());
    EXPECT_EQ(LogCount(run.Instance(), u"not registered"_s), 0);
    EXPECT_TRUE(remote->IsRegistered(0));
    EXPECT_FALSE(remote->IsRegistered(1)) << "another client holds Ctrl+Alt+K";
    EXPECT_TRUE(remote->IsRegistered(2));

    struct TCase {
        const char* Title;
        QStringList Keys;
        QStringList Texts;
    };
    const TCase cases[] = {
        {"Ctrl+Shift+F5", {u"ctrl+shift+F5"_s}, {u"CSF5"_s}},
        {"F5 alone", {u"F5"_s}, {}},
        {"Ctrl+F5", {u"ctrl+F5"_s}, {}},
        {"Shift+F5", {u"shift+F5"_s}, {}},
        {"Ctrl+Shift+Alt+F5", {u"ctrl+shift+alt+F5"_s}, {}},
        {"with NumLock on", {u"Num_Lock"_s, u"ctrl+shift+F5"_s, u"Num_Lock"_s}, {u"CSF5"_s}},
        {"with CapsLock on", {u"Caps_Lock"_s, u"ctrl+shift+F5"_s, u"Caps_Lock"_s}, {u"CSF5"_s}},
        {"twice", {u"ctrl+shift+F5"_s, u"ctrl+shift+F5"_s}, {u"CSF5"_s, u"CSF5"_s}},
        {"the taken combination", {u"ctrl+alt+k"_s}, {}},
    };
    for (const TCase& test : cases)
        EXPECT_EQ(Press(run, test.Keys), test.Texts) << test.Title;
    EXPECT_TRUE(OtherClientGotK()) << "the press went to the client that holds the grab";

    // A second remote cannot take a combination the first holds; once the first is off it can.
    Ref<ISystemHotkeyRemote> second = run.Remote<ISystemHotkeyRemote>(1);
    ASSERT_TRUE(second);
    second->SetEnabled(true);
    ASSERT_TRUE(second->GetActive());
    EXPECT_FALSE(second->IsRegistered(0));
    EXPECT_EQ(Press(run, {u"ctrl+shift+F5"_s}), QStringList{u"CSF5"_s});

    // A new table: everything is registered again in the new order.
    Ref<IStrings> table(new TStringsAdapter());
    table->AddObject(u"MARK"_s, 0xC04D);
    table->AddObject(u"CSF5 NEW"_s, 0x6074);
    remote->SetShortcuts(table.get());
    ASSERT_TRUE(remote->GetActive());
    EXPECT_TRUE(remote->IsRegistered(0));
    EXPECT_TRUE(remote->IsRegistered(1));
    EXPECT_FALSE(remote->IsRegistered(2));
    EXPECT_EQ(Press(run, {u"ctrl+shift+F5"_s, u"ctrl+alt+k"_s}), QStringList{u"CSF5 NEW"_s});

    // Switched off, the first lets go: the second remote gets the combination when it restarts.
    remote->SetActive(false);
    EXPECT_FALSE(remote->IsRegistered(0));
    second->SetActive(false);
    second->SetActive(true);
    EXPECT_TRUE(second->IsRegistered(0));
    // The marker is the first remote's: on again, it is held by it once more.
    remote->SetActive(true);
    EXPECT_EQ(Press(run, {u"ctrl+shift+F5"_s}), QStringList{u"SECOND"_s});
}

// Errors of other X connections of the program, counted by a handler set after the remote's.
int gOtherHandlerErrors = 0;
int CountOtherError(Display*, XErrorEvent* iError)
{
    if (iError->error_code == BadAccess)
        ++gOtherHandlerErrors;
    return 0;
}

TEST_F(SystemHotkeys, AnErrorHandlerSetLaterKeepsItsErrorsAndTheRemoteStillSeesItsOwn)
{
    GrabAsAnotherClient();
    HotkeyInstance run("[Remote0]\nType=SystemHotkeys\nKey0=24692\nAction0=CSF5\nKey1=49227\nAction1=TAKEN\n");
    run.Start();
    Ref<ISystemHotkeyRemote> remote = run.Remote<ISystemHotkeyRemote>(0);
    ASSERT_TRUE(remote && remote->GetActive());
    EXPECT_TRUE(remote->IsRegistered(0));
    EXPECT_FALSE(remote->IsRegistered(1));

    // Another part of the program puts a handler of its own in place; the remote restarts.
    XSetErrorHandler(CountOtherError);
    remote->SetActive(false);
    remote->SetActive(true);
    EXPECT_TRUE(remote->IsRegistered(0));
    EXPECT_FALSE(remote->IsRegistered(1)) << "the refusal reached the remote";
    EXPECT_EQ(gOtherHandlerErrors, 0) << "the remote's own refusal is not the other part's";

    // A refusal on the other part's connection still reaches its handler.
    XGrabKey(fOther, XKeysymToKeycode(fOther, XK_F5), ControlMask | ShiftMask, DefaultRootWindow(fOther), 1,
             GrabModeAsync, GrabModeAsync);
    XSync(fOther, 0);
    EXPECT_EQ(gOtherHandlerErrors, 1);
}

// Xlib ends the process when a connection breaks unless told otherwise: the display going away
// must cost only the hotkeys.
TEST_F(SystemHotkeys, TheDisplayGoingAwayIsLoggedOnceAndTheRemoteStillSwitchesOff)
{
    HotkeyInstance run("[Remote0]\nType=SystemHotkeys\nKey0=24692\nAction0=CSF5\nKey1=49229\nAction1=MARK\n");
    run.Start();
    Ref<ISystemHotkeyRemote> remote = run.Remote<ISystemHotkeyRemote>(0);
    ASSERT_TRUE(remote && remote->GetActive());
    ASSERT_EQ(Press(run, {u"ctrl+shift+F5"_s}), QStringList{u"CSF5"_s});

    const QString lost = u"Hotkeys (system-wide): the connection to the X display was lost; its hotkeys no longer fire"_s;
    fXvfb.kill();
    fXvfb.waitForFinished(10000);
    EXPECT_TRUE(WaitForLog(run.Instance(), lost));
    EXPECT_TRUE(remote->GetActive());
    remote->SetActive(false);
    EXPECT_FALSE(remote->GetActive());
    EXPECT_EQ(LogCount(run.Instance(), lost), 1);
    EXPECT_EQ(LogCount(run.Instance(), u"activating"_s), 0);
}

TEST_F(SystemHotkeys, WithoutAGlobalGrabTheRemoteSwitchesOnWithOneWarning)
{
    struct TCase {
        const char* Title;
        std::vector<std::pair<const char*, std::optional<QByteArray>>> Environment;
        QString Warning;
    };
    const TCase cases[] = {
        {"a Wayland session with its X compatibility display",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
         u"Hotkeys (system-wide): a Wayland session offers no system-wide key grab; its hotkeys are not registered"_s},
        {"no display at all", {{"DISPLAY", std::nullopt}},
         u"Hotkeys (system-wide): no X display; its hotkeys are not registered"_s},
        {"a display that does not answer", {{"DISPLAY", ":9999"}},
         u"Hotkeys (system-wide): cannot open the X display \":9999\"; its hotkeys are not registered"_s},
    };
    for (const TCase& test : cases) {
        TEnvironment environment;
        for (const auto& [name, value] : test.Environment)
            environment.Set(name, value);
        HotkeyInstance run("[Remote0]\nType=SystemHotkeys\nKey0=24692\nAction0=CSF5\n");
        run.Start();
        Ref<ISystemHotkeyRemote> remote = run.Remote<ISystemHotkeyRemote>(0);
        ASSERT_TRUE(remote) << test.Title;
        EXPECT_TRUE(remote->GetActive()) << test.Title;
        EXPECT_FALSE(remote->IsRegistered(0)) << test.Title;
        EXPECT_EQ(LogCount(run.Instance(), test.Warning), 1) << test.Title;
        EXPECT_EQ(LogCount(run.Instance(), u"not registered"_s), 1) << test.Title;
        EXPECT_EQ(LogCount(run.Instance(), u"activating"_s), 0) << test.Title;
    }
}

}  // namespace
