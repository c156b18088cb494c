#pragma once
// Key combinations as the hotkey remotes store them, and the one table that maps their keys to
// Qt's keys (the studio's own windows) and to X11 keysyms (the system-wide grab).
//
// A stored code is 16 bits: the low byte is a Windows virtual-key code, 0x2000 adds Shift,
// 0x4000 Ctrl and 0x8000 Alt (the form earlier configurations hold). Code 0 is no key.
#include <QtCore/QString>
#include <QtCore/Qt>

#include <cstdint>

inline constexpr int HOTKEY_SHIFT = 0x2000;
inline constexpr int HOTKEY_CTRL = 0x4000;
inline constexpr int HOTKEY_ALT = 0x8000;
// The highest stored code; anything above it is no combination.
inline constexpr int HOTKEY_CODE_MAX = 0xFFFF;

struct THotkeyCombination {
    std::uint8_t VirtualKey = 0;
    bool Shift = false;
    bool Ctrl = false;
    bool Alt = false;
    bool operator==(const THotkeyCombination&) const = default;
};

// Splits a stored code (bits other than the key and the three modifiers are ignored).
THotkeyCombination SplitHotkeyCode(int iCode);
int MakeHotkeyCode(const THotkeyCombination& iCombination);

// The stored code of a Qt key press, 0 for a key the table does not know (modifier keys alone
// among them). Keypad keys count only with Qt::KeypadModifier, the others without it.
int HotkeyCodeFromQtKey(int iKey, Qt::KeyboardModifiers iModifiers);

// The X11 keysym of a virtual-key code, 0 when the table has none.
std::uint32_t X11KeysymOfVirtualKey(std::uint8_t iVirtualKey);

// The text of a code as menus show it: "Ctrl+Shift+F5", "Alt+A"; an unknown key shows its
// number ("Ctrl+#255"); code 0 is empty.
QString HotkeyCodeText(int iCode);
