/*
 * Translates key combinations between the stored code, Qt key presses, X11 keysyms and menu text.
 * The virtual-key code in the middle links them: digits, letters and function keys are computed by
 * offset, and the other keys are looked up in kKeyRows. HotkeyCodeFromQtKey searches that table by
 * Qt key, while X11KeysymOfVirtualKey and HotkeyCodeText search it by virtual key through RowOf,
 * so one full row serves all three. The functions change no shared state.
 */
#include "remote/hotkey/hotkey_keys.h"

#include <X11/keysym.h>
#include <X11/XF86keysym.h>

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {

// Keypad tells apart keys that share a Qt key: Qt::Key_Comma is 0xBC on the main block and 0x6E on
// the keypad.
struct THotkeyKeyRow {
    std::uint8_t VirtualKey;
    int QtKey;
    bool Keypad;          // Qt reports the key with Qt::KeypadModifier
    std::uint32_t Keysym;  // 0: the row only names another Qt key for the same virtual key
    const char* Name;
};

// One row per key; a virtual key's first row gives its keysym and name, a later row of the same
// key (Keysym 0) only adds a Qt key that stands for it.
constexpr THotkeyKeyRow kKeyRows[] = {
    {0x08, Qt::Key_Backspace, false, XK_BackSpace, "Backspace"},
    {0x09, Qt::Key_Tab, false, XK_Tab, "Tab"},
    {0x09, Qt::Key_Backtab, false, 0, nullptr},
    {0x0D, Qt::Key_Return, false, XK_Return, "Enter"},
    {0x0D, Qt::Key_Enter, true, 0, nullptr},
    {0x13, Qt::Key_Pause, false, XK_Pause, "Pause"},
    {0x14, Qt::Key_CapsLock, false, XK_Caps_Lock, "CapsLock"},
    {0x1B, Qt::Key_Escape, false, XK_Escape, "Esc"},
    {0x20, Qt::Key_Space, false, XK_space, "Space"},
    {0x21, Qt::Key_PageUp, false, XK_Prior, "PgUp"},
    {0x22, Qt::Key_PageDown, false, XK_Next, "PgDn"},
    {0x23, Qt::Key_End, false, XK_End, "End"},
    {0x24, Qt::Key_Home, false, XK_Home, "Home"},
    {0x25, Qt::Key_Left, false, XK_Left, "Left"},
    {0x26, Qt::Key_Up, false, XK_Up, "Up"},
    {0x27, Qt::Key_Right, false, XK_Right, "Right"},
    {0x28, Qt::Key_Down, false, XK_Down, "Down"},
    {0x2C, Qt::Key_Print, false, XK_Print, "PrintScreen"},
    {0x2D, Qt::Key_Insert, false, XK_Insert, "Ins"},
    {0x2E, Qt::Key_Delete, false, XK_Delete, "Del"},
    {0x5D, Qt::Key_Menu, false, XK_Menu, "Menu"},
    {0x60, Qt::Key_0, true, XK_KP_0, "Num 0"},
    {0x61, Qt::Key_1, true, XK_KP_1, "Num 1"},
    {0x62, Qt::Key_2, true, XK_KP_2, "Num 2"},
    {0x63, Qt::Key_3, true, XK_KP_3, "Num 3"},
    {0x64, Qt::Key_4, true, XK_KP_4, "Num 4"},
    {0x65, Qt::Key_5, true, XK_KP_5, "Num 5"},
    {0x66, Qt::Key_6, true, XK_KP_6, "Num 6"},
    {0x67, Qt::Key_7, true, XK_KP_7, "Num 7"},
    {0x68, Qt::Key_8, true, XK_KP_8, "Num 8"},
    {0x69, Qt::Key_9, true, XK_KP_9, "Num 9"},
    {0x6A, Qt::Key_Asterisk, true, XK_KP_Multiply, "Num *"},
    {0x6B, Qt::Key_Plus, true, XK_KP_Add, "Num +"},
    {0x6D, Qt::Key_Minus, true, XK_KP_Subtract, "Num -"},
    {0x6E, Qt::Key_Period, true, XK_KP_Decimal, "Num Del"},
    {0x6E, Qt::Key_Comma, true, 0, nullptr},
    {0x6F, Qt::Key_Slash, true, XK_KP_Divide, "Num /"},
    {0x90, Qt::Key_NumLock, false, XK_Num_Lock, "NumLock"},
    {0x91, Qt::Key_ScrollLock, false, XK_Scroll_Lock, "ScrollLock"},
    {0xAD, Qt::Key_VolumeMute, false, XF86XK_AudioMute, "Volume Mute"},
    {0xAE, Qt::Key_VolumeDown, false, XF86XK_AudioLowerVolume, "Volume Down"},
    {0xAF, Qt::Key_VolumeUp, false, XF86XK_AudioRaiseVolume, "Volume Up"},
    {0xB0, Qt::Key_MediaNext, false, XF86XK_AudioNext, "Next Track"},
    {0xB1, Qt::Key_MediaPrevious, false, XF86XK_AudioPrev, "Previous Track"},
    {0xB2, Qt::Key_MediaStop, false, XF86XK_AudioStop, "Stop Media"},
    {0xB3, Qt::Key_MediaTogglePlayPause, false, XF86XK_AudioPlay, "Play/Pause Media"},
    {0xB3, Qt::Key_MediaPlay, false, 0, nullptr},
    {0xBA, Qt::Key_Semicolon, false, XK_semicolon, ";"},
    {0xBB, Qt::Key_Equal, false, XK_equal, "="},
    {0xBC, Qt::Key_Comma, false, XK_comma, ","},
    {0xBD, Qt::Key_Minus, false, XK_minus, "-"},
    {0xBE, Qt::Key_Period, false, XK_period, "."},
    {0xBF, Qt::Key_Slash, false, XK_slash, "/"},
    {0xC0, Qt::Key_QuoteLeft, false, XK_grave, "`"},
    {0xDB, Qt::Key_BracketLeft, false, XK_bracketleft, "["},
    {0xDC, Qt::Key_Backslash, false, XK_backslash, "\\"},
    {0xDD, Qt::Key_BracketRight, false, XK_bracketright, "]"},
    {0xDE, Qt::Key_Apostrophe, false, XK_apostrophe, "'"},
};

// Digits, letters and function keys follow their virtual keys in runs.
bool IsDigit(std::uint8_t iKey) { return iKey >= 0x30 && iKey <= 0x39; }
// These codes equal the ASCII codes of A to Z, as those of IsDigit equal 0 to 9, which lets
// HotkeyCodeText use the code as the character.
bool IsLetter(std::uint8_t iKey) { return iKey >= 0x41 && iKey <= 0x5A; }
bool IsFunctionKey(std::uint8_t iKey) { return iKey >= 0x70 && iKey <= 0x87; }  // F1 .. F24

// Returns the first match, so the full row of a key has to stand above its Keysym 0 rows: 0x0D
// must find "Enter" and XK_Return, not the keypad row without a name. Null for digits, letters,
// function keys and codes without a row.
const THotkeyKeyRow* RowOf(std::uint8_t iVirtualKey)
{
    for (const THotkeyKeyRow& row : kKeyRows)
        if (row.VirtualKey == iVirtualKey)
            return &row;
    return nullptr;
}

}  // namespace

THotkeyCombination SplitHotkeyCode(int iCode)
{
    THotkeyCombination c;
    c.VirtualKey = std::uint8_t(iCode & 0xFF);
    // Any non-zero result turns into true, so 0x6074 gives key 0x74 with Shift and Ctrl.
    c.Shift = iCode & HOTKEY_SHIFT;
    c.Ctrl = iCode & HOTKEY_CTRL;
    c.Alt = iCode & HOTKEY_ALT;
    return c;
}

int MakeHotkeyCode(const THotkeyCombination& iCombination)
{
    // The modifier bits lie above the low byte, so the parts cannot overlap and SplitHotkeyCode
    // gets the same combination back.
    return iCombination.VirtualKey | (iCombination.Shift ? HOTKEY_SHIFT : 0) | (iCombination.Ctrl ? HOTKEY_CTRL : 0)
           | (iCombination.Alt ? HOTKEY_ALT : 0);
}

int HotkeyCodeFromQtKey(int iKey, Qt::KeyboardModifiers iModifiers)
{
    const bool keypad = iModifiers.testFlag(Qt::KeypadModifier);
    // 0 stands for "not found" until the end, which works because no key here has virtual key 0.
    std::uint8_t key = 0;
    // The keypad test sends keypad digits on to the table: 5 on the main block becomes 0x35, on
    // the keypad 0x65.
    if (!keypad && iKey >= Qt::Key_0 && iKey <= Qt::Key_9)
        key = std::uint8_t(0x30 + (iKey - Qt::Key_0));
    else if (iKey >= Qt::Key_A && iKey <= Qt::Key_Z)
        key = std::uint8_t(0x41 + (iKey - Qt::Key_A));
    else if (iKey >= Qt::Key_F1 && iKey <= Qt::Key_F24)
        key = std::uint8_t(0x70 + (iKey - Qt::Key_F1));
    else
        for (const THotkeyKeyRow& row : kKeyRows)
            if (row.QtKey == iKey && row.Keypad == keypad) {
                // Shift+Tab, which Qt reports as Key_Backtab, gets 0x09 here and leaves as 0x2009.
                key = row.VirtualKey;
                break;
            }
    // Keypad Enter is reported without the keypad flag by some platforms.
    if (!key && iKey == Qt::Key_Enter)
        key = 0x0D;
    if (!key)
        return 0;
    THotkeyCombination c;
    c.VirtualKey = key;
    c.Shift = iModifiers.testFlag(Qt::ShiftModifier);
    c.Ctrl = iModifiers.testFlag(Qt::ControlModifier);
    c.Alt = iModifiers.testFlag(Qt::AltModifier);
    return MakeHotkeyCode(c);
}

std::uint32_t X11KeysymOfVirtualKey(std::uint8_t iVirtualKey)
{
    // The offsets work because X11 numbers the keysyms of each run consecutively: 0x35 becomes
    // XK_5, 0x41 XK_a and 0x74 XK_F5.
    if (IsDigit(iVirtualKey))
        return XK_0 + (iVirtualKey - 0x30);
    // The unshifted keysym: the grab names the key, the modifiers come apart.
    if (IsLetter(iVirtualKey))
        return XK_a + (iVirtualKey - 0x41);
    if (IsFunctionKey(iVirtualKey))
        return XK_F1 + (iVirtualKey - 0x70);
    const THotkeyKeyRow* row = RowOf(iVirtualKey);
    return row ? row->Keysym : 0;
}

QString HotkeyCodeText(int iCode)
{
    const THotkeyCombination c = SplitHotkeyCode(iCode);
    // Tests the key, not the whole code, so modifiers without a key, such as 0x2000, give an empty
    // text too.
    if (!c.VirtualKey)
        return {};
    // Function keys count from 0x6F, one below F1, so 0x74 reads "F5".
    QString key;
    if (IsDigit(c.VirtualKey) || IsLetter(c.VirtualKey))
        key = QChar(char16_t(c.VirtualKey));
    else if (IsFunctionKey(c.VirtualKey))
        key = u"F%1"_s.arg(c.VirtualKey - 0x6F);
    else if (const THotkeyKeyRow* row = RowOf(c.VirtualKey))
        key = QString::fromLatin1(row->Name);
    else
        key = u"#%1"_s.arg(c.VirtualKey);
    // The order is fixed here and differs from that of the bits: 0xE041 reads "Ctrl+Shift+Alt+A".
    QString text;
    if (c.Ctrl)
        text += u"Ctrl+"_s;
    if (c.Shift)
        text += u"Shift+"_s;
    if (c.Alt)
        text += u"Alt+"_s;
    return text + key;
}
