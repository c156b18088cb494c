#pragma once
// The hotkey remotes: key combinations run command texts. Both keep one table of combination
// (the stored code of hotkey_keys.h) and command text, in order.
//
// - The local remote ("Hotkeys") sees the keys of the program's own windows: the GUI thread
//   hands every key press to DispatchLocalHotkey (the studio installs the filter that does so,
//   remote/hotkeygui). Every switched-on local remote reacts, each entry of its table that
//   matches, and the key is then kept from the focused control.
// - The system-wide remote ("SystemHotkeys") grabs its combinations on the X display, so they
//   fire whatever program has the focus. A combination another client holds stays unregistered
//   while the others work; on a Wayland session, or without an X display, the remote switches
//   on with one warning in the system log and registers nothing.
//
// Texts go out through the remote base's ExecuteCommand. Neither remote gives feedback.
//
// Settings after the base's: "Key<n>" (the code in decimal) and "Action<n>" (the text) for
// n = 0, 1, 2 ... up to the first missing or empty "Key<n>". A key that is no number from 0 to
// 65535 is left out with an error in the system log; the other entries load.
#include "remote/base/base_remote.h"
#include "remote/hotkey/x11_hotkeys.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <vector>

class IStrings;

inline constexpr QUuid IID_IBaseHotkeyRemote{0x5B0E92C4, 0x7A13, 0x4F6D, 0x9B, 0x28, 0xC1, 0x44, 0x0D, 0xE7, 0x63, 0xA5};
inline constexpr QUuid IID_ISystemHotkeyRemote{0xE8D1374A, 0x2C6B, 0x4A90, 0x83, 0x5F, 0x76, 0x19, 0xB2, 0x0C, 0x4E, 0xD3};

struct THotkeyEntry {
    int Code = 0;
    QString Command;
    bool operator==(const THotkeyEntry&) const = default;
};
using THotkeyTable = std::vector<THotkeyEntry>;

class IBaseHotkeyRemote : public virtual IRemote {
public:
    // A copy of the table: each line's text is the command, its data the code.
    virtual Ref<IStrings> GetShortcuts() = 0;
    // Replaces the table; a running remote is switched off and on again, so it takes the new
    // combinations at once. ERangeError for a code above 65535, with the table unchanged.
    virtual void SetShortcuts(IStrings* iTable) = 0;
};

class ISystemHotkeyRemote : public virtual IBaseHotkeyRemote {
public:
    // Whether the table's entry iIndex holds its grab now (false while switched off).
    virtual bool IsRegistered(int iIndex) = 0;
};

class TBaseHotkeyRemote : public TBaseRemote, public virtual IBaseHotkeyRemote {
    SENDALON_CLASS(TBaseHotkeyRemote, TBaseRemote)
public:
    using TBaseRemote::TBaseRemote;

    Ref<IStrings> GetShortcuts() override;
    void SetShortcuts(IStrings* iTable) override;

protected:
    ~TBaseHotkeyRemote() override = default;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;

    THotkeyTable fShortcuts;
};

class THotkeyRemote : public TBaseHotkeyRemote {
    SENDALON_CLASS(THotkeyRemote, TBaseHotkeyRemote)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseHotkeyRemote::TBaseHotkeyRemote;

protected:
    ~THotkeyRemote() override = default;
    void DoTurnOn() override;
    void DoTurnOff() override;
    void BeforeDestruction() override;
};

class TSystemHotkeyRemote : public TBaseHotkeyRemote, public virtual ISystemHotkeyRemote {
    SENDALON_CLASS(TSystemHotkeyRemote, TBaseHotkeyRemote)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseHotkeyRemote::TBaseHotkeyRemote;

    bool IsRegistered(int iIndex) override;

protected:
    ~TSystemHotkeyRemote() override = default;
    void DoTurnOn() override;
    void DoTurnOff() override;
    void BeforeDestruction() override;

private:
    TX11HotkeyGrabber fGrabber;
    // Per table entry, whether its grab is held; under the object's lock.
    std::vector<bool> fRegistered;
};

// Whether a switched-on local remote has iCode in its table. Any thread.
bool HasLocalHotkey(int iCode);
// Runs iCode's texts on every switched-on local remote, each matching entry in table order;
// true when any matched (the key is then kept from the focused control). Any thread; the GUI's
// key filter calls it.
bool DispatchLocalHotkey(int iCode);
