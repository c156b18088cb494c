// The hotkey remotes' key table against Qt keys and X11 keysyms, their stored settings, and the
// local remotes on an instance made by the program's start-up from remote.ini, on key events
// sent to a window of the test: several switched on at once all react, switching one off leaves
// the others, the key is kept from the window. (The system-wide remote: test_system_hotkeys.cpp.)
#include "hotkey_test_support.h"

#include "classes/config/config_values.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "remote/hotkey/hotkey_keys.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>

// The keysyms only (no Xlib macros).
#include <X11/keysym.h>

using namespace Qt::Literals::StringLiterals;
using namespace remotetest;
using namespace hotkeytest;

namespace {

// ---------------------------------------------------------------------------------------------
// The key table

TEST(HotkeyKeys, QtKeysAndModifiersGiveTheStoredCodes)
{
    struct TCase {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        int Code;
    };
    const TCase cases[] = {
        {Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier, 0x6074},
        {Qt::Key_F5, Qt::NoModifier, 0x0074},
        {Qt::Key_F5, Qt::ControlModifier, 0x4074},
        {Qt::Key_F24, Qt::AltModifier, 0x8087},
        {Qt::Key_A, Qt::ShiftModifier, 0x2041},
        {Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier, 0xC05A},
        {Qt::Key_5, Qt::NoModifier, 0x0035},
        {Qt::Key_5, Qt::KeypadModifier, 0x0065},
        {Qt::Key_Asterisk, Qt::KeypadModifier, 0x006A},
        {Qt::Key_Minus, Qt::NoModifier, 0x00BD},
        {Qt::Key_Minus, Qt::KeypadModifier, 0x006D},
        {Qt::Key_Enter, Qt::KeypadModifier, 0x000D},
        {Qt::Key_Return, Qt::ControlModifier, 0x400D},
        {Qt::Key_Space, Qt::NoModifier, 0x0020},
        {Qt::Key_PageDown, Qt::ShiftModifier, 0x2022},
        {Qt::Key_MediaTogglePlayPause, Qt::NoModifier, 0x00B3},
        // Modifier keys alone and keys the table lacks are no combination.
        {Qt::Key_Shift, Qt::ShiftModifier, 0},
        {Qt::Key_Control, Qt::ControlModifier, 0},
        {Qt::Key_Exclam, Qt::ShiftModifier, 0},
    };
    for (const TCase& test : cases)
        EXPECT_EQ(HotkeyCodeFromQtKey(test.Key, test.Modifiers), test.Code)
            << std::hex << test.Key << " " << int(test.Modifiers);
}

TEST(HotkeyKeys, CodesSplitIntoKeysymsAndTexts)
{
    struct TCase {
        int Code;
        std::uint32_t Keysym;
        const char* Text;
    };
    const TCase cases[] = {
        {0x6074, XK_F5, "Ctrl+Shift+F5"},
        {0xC04D, XK_m, "Ctrl+Alt+M"},
        {0x2031, XK_1, "Shift+1"},
        {0x0065, XK_KP_5, "Num 5"},
        {0x80BD, XK_minus, "Alt+-"},
        {0x0087, XK_F24, "F24"},
        {0x0024, XK_Home, "Home"},
        {0x40FF, 0, "Ctrl+#255"},
        {0x0000, 0, ""},
    };
    for (const TCase& test : cases) {
        const THotkeyCombination c = SplitHotkeyCode(test.Code);
        EXPECT_EQ(MakeHotkeyCode(c), test.Code);
        EXPECT_EQ(X11KeysymOfVirtualKey(c.VirtualKey), test.Keysym) << std::hex << test.Code;
        EXPECT_EQ(HotkeyCodeText(test.Code), QString::fromUtf8(test.Text));
    }
    const THotkeyCombination ctrlShiftF5 = SplitHotkeyCode(0x6074);
    EXPECT_EQ(ctrlShiftF5, (THotkeyCombination{0x74, true, true, false}));
}

TEST(HotkeySettings, EntriesLoadUpToTheFirstGapAndBadKeysAreLeftOutWithAnError)
{
    struct TCase {
        const char* Title;
        QByteArray Keys;
        std::vector<std::pair<int, QString>> Table;
        int Errors;
    };
    const TCase cases[] = {
        {"entries 0 and 2 without 1 load one", "Key0=24692\nAction0=CART 1\nKey2=112\nAction2=CART 2\n",
         {{0x6074, u"CART 1"_s}}, 0},
        {"an empty key ends the table", "Key0=65\nAction0=A\nKey1=\nAction1=B\nKey2=66\n", {{65, u"A"_s}}, 0},
        {"a missing action is an empty text", "Key0=112\n", {{112, u""_s}}, 0},
        {"no number, and beyond 65535, are left out", "Key0=F5\nAction0=X\nKey1=70000\nAction1=Y\nKey2=-1\nKey3=116\n"
                                                      "Action3=PLAY\n",
         {{116, u"PLAY"_s}}, 3},
    };
    QByteArray ini;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        ini += "[Remote" + QByteArray::number(qulonglong(i)) + "]\nType=" + (i % 2 ? "SystemHotkeys" : "Hotkeys") + "\n"
               + cases[i].Keys;
    HotkeyInstance run(ini);
    ASSERT_EQ(run.RemoteCount(), int(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Ref<IBaseHotkeyRemote> remote = run.Remote<IBaseHotkeyRemote>(int(i));
        ASSERT_TRUE(remote) << cases[i].Title;
        EXPECT_EQ(Table(remote.get()), cases[i].Table) << cases[i].Title;
    }
    EXPECT_EQ(LogCount(run.Instance(), u"is no key code from 0 to 65535"_s), 3);
    EXPECT_EQ(LogCount(run.Instance(), u"Key1 \"70000\" is no key code from 0 to 65535; the hotkey \"Y\" is left out"_s), 1);

    // Written back numbered from 0, only what loaded.
    Ref<IConfigValues> written = run.Remote<IBaseHotkeyRemote>(0)->GetConfig();
    EXPECT_EQ(written->ReadString(u"Key0"_s, {}), u"24692"_s);
    EXPECT_EQ(written->ReadString(u"Action0"_s, {}), u"CART 1"_s);
    EXPECT_EQ(written->ReadString(u"Key1"_s, u"none"_s), u"none"_s);

    // A table set through the interface is read back in its order.
    Ref<IStrings> table(new TStringsAdapter());
    table->AddObject(u"SECOND"_s, 0x4032);
    table->AddObject(u"FIRST"_s, 0x4031);
    run.Remote<IBaseHotkeyRemote>(3)->SetShortcuts(table.get());
    const std::vector<std::pair<int, QString>> set{{0x4032, u"SECOND"_s}, {0x4031, u"FIRST"_s}};
    EXPECT_EQ(Table(run.Remote<IBaseHotkeyRemote>(3).get()), set);
    // A code beyond 16 bits (0x10074 would be F5 once cut) refuses the whole table.
    table->AddObject(u"TOO FAR"_s, 0x10074);
    try {
        run.Remote<IBaseHotkeyRemote>(3)->SetShortcuts(table.get());
        ADD_FAILURE() << "a code above 65535 was taken";
    } catch (const ERangeError& e) {
        EXPECT_EQ(e.Message(), u"Key code 65652 of \"TOO FAR\" is out of range (0 to 65535)"_s);
    }
    EXPECT_EQ(Table(run.Remote<IBaseHotkeyRemote>(3).get()), set);
}

// ---------------------------------------------------------------------------------------------
// Local hotkeys: key events sent to a window of the test

class TKeyWindow : public QWindow {
public:
    int Presses = 0;

protected:
    void keyPressEvent(QKeyEvent* iEvent) override
    {
        ++Presses;
        iEvent->accept();
    }
};

TEST(LocalHotkeys, EverySwitchedOnLocalRemoteReactsAndTheKeyIsKeptFromTheWindow)
{
    // Remote 2 holds the marker the texts before it are read up to.
    HotkeyInstance run("[Remote0]\nType=Hotkeys\nKey0=24692\nAction0=ONE\n"
                       "[Remote1]\nType=Hotkeys\nKey0=24692\nAction0=TWO\nKey1=16449\nAction1=TWO A\n"
                       "[Remote2]\nType=Hotkeys\nKey0=49229\nAction0=MARK\n");
    run.Start();
    Ref<IBaseHotkeyRemote> first = run.Remote<IBaseHotkeyRemote>(0);
    Ref<IBaseHotkeyRemote> second = run.Remote<IBaseHotkeyRemote>(1);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->GetActive() && second->GetActive() && run.Remote<IBaseHotkeyRemote>(2)->GetActive());

    TKeyWindow window;
    struct TKey {
        int Key;
        Qt::KeyboardModifiers Modifiers;
    };
    auto press = [&](const TKey& iKey) {
        QKeyEvent event(QEvent::KeyPress, iKey.Key, iKey.Modifiers);
        QCoreApplication::sendEvent(&window, &event);
    };
    // The texts the keys ran, in order, and how many of the keys reached the window.
    auto run_keys = [&](const std::vector<TKey>& iKeys) {
        window.Presses = 0;
        for (const TKey& key : iKeys)
            press(key);
        const int presses = window.Presses;
        press({Qt::Key_M, Qt::ControlModifier | Qt::AltModifier});
        QStringList texts = run.Probe().TakeUntil(u"MARK"_s);
        texts.sort();
        return std::make_pair(texts, presses);
    };
    const TKey ctrlShiftF5{Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier};
    using TResult = std::pair<QStringList, int>;

    struct TCase {
        const char* Title;
        std::function<void()> Before;
        std::vector<TKey> Keys;
        TResult Expected;
    };
    const TCase cases[] = {
        {"both remotes react", {}, {ctrlShiftF5}, {{u"ONE"_s, u"TWO"_s}, 0}},
        {"F5 alone and Ctrl+F5 reach the window", {},
         {{Qt::Key_F5, Qt::NoModifier}, {Qt::Key_F5, Qt::ControlModifier}, {Qt::Key_F5, Qt::ShiftModifier}},
         {{}, 3}},
        {"Ctrl+Shift+Alt+F5 is another combination", {}, {{Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier}},
         {{}, 1}},
        {"Ctrl+A of the second remote", {}, {{Qt::Key_A, Qt::ControlModifier}}, {{u"TWO A"_s}, 0}},
        {"the first switched off leaves the second", [&] { first->SetActive(false); }, {ctrlShiftF5}, {{u"TWO"_s}, 0}},
        {"both off: the window has the key", [&] { second->SetActive(false); }, {ctrlShiftF5}, {{}, 1}},
        {"the first on again reacts alone", [&] { first->SetActive(true); }, {ctrlShiftF5}, {{u"ONE"_s}, 0}},
        {"the second on again: both", [&] { second->SetActive(true); }, {ctrlShiftF5, ctrlShiftF5},
         {{u"ONE"_s, u"ONE"_s, u"TWO"_s, u"TWO"_s}, 0}},
    };
    for (const TCase& test : cases) {
        if (test.Before)
            test.Before();
        EXPECT_EQ(run_keys(test.Keys), test.Expected) << test.Title;
    }

    // A shortcut of the window (a menu's, a button's) does not take a combination a remote
    // holds: the override request is claimed; others are left alone.
    for (const auto& [key, claimed] : {std::pair{ctrlShiftF5, true}, std::pair{TKey{Qt::Key_F6, Qt::NoModifier}, false}}) {
        QKeyEvent override(QEvent::ShortcutOverride, key.Key, key.Modifiers);
        override.ignore();
        QCoreApplication::sendEvent(&window, &override);
        EXPECT_EQ(override.isAccepted(), claimed) << key.Key;
    }
    EXPECT_EQ(run_keys({}).first, QStringList()) << "claiming the override runs nothing";

    // A new table takes effect on the running remote at once.
    Ref<IStrings> table(new TStringsAdapter());
    table->AddObject(u"TWO NEW"_s, 0x0071);
    second->SetShortcuts(table.get());
    EXPECT_TRUE(second->GetActive());
    EXPECT_EQ(run_keys({ctrlShiftF5, {Qt::Key_F2, Qt::NoModifier}}),
              (TResult{{u"ONE"_s, u"TWO NEW"_s}, 0}));
}

}  // namespace
