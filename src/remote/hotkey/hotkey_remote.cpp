/*
 * Keeps tables of key codes and command texts and runs a text when its key is pressed. A table
 * enters through SetShortcuts or DoSetConfig, and DoTurnOn hands a copy of it to whatever watches
 * the keys: the process-wide listener list for THotkeyRemote, the X11 grabber for
 * TSystemHotkeyRemote. From there a press leads to ExecuteCommand without reading fShortcuts
 * again. gLocalHotkeyMutex guards the listener list, which DispatchLocalHotkey reads and the local
 * remotes join and leave as they switch on and off.
 */
#include "remote/hotkey/hotkey_remote.h"

#include "app/syslog/system_log.h"
#include "classes/config/config_values.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "classes/xml/strings.h"

#include <algorithm>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

// The switched-on local remotes with a copy of their tables, in the order they were switched
// on. A remote leaves in its DoTurnOff, which destruction runs too, so no entry outlives its
// remote; ExecuteCommand takes no lock of the remote, so calling it under this mutex cannot
// meet a remote that holds its own lock and waits here.
struct TLocalHotkeyListener {
    TBaseRemote* Remote;
    THotkeyTable Table;
};
std::mutex gLocalHotkeyMutex;
std::vector<TLocalHotkeyListener> gLocalHotkeyListeners;

void DetachLocalHotkeys(TBaseRemote* iRemote)
{
    std::lock_guard lock(gLocalHotkeyMutex);
    std::erase_if(gLocalHotkeyListeners, [&](const TLocalHotkeyListener& l) { return l.Remote == iRemote; });
}

void LogRemote(IInstanceData* iInstance, TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
        log->Log(iCategory, iText);
}

}  // namespace

bool HasLocalHotkey(int iCode)
{
    std::lock_guard lock(gLocalHotkeyMutex);
    return std::any_of(gLocalHotkeyListeners.begin(), gLocalHotkeyListeners.end(), [&](const TLocalHotkeyListener& l) {
        return std::any_of(l.Table.begin(), l.Table.end(), [&](const THotkeyEntry& e) { return e.Code == iCode; });
    });
}

bool DispatchLocalHotkey(int iCode)
{
    // HotkeyCodeFromQtKey gives 0 for a key it does not know, and a table may hold code 0; without
    // this test every unknown key would run such entries.
    if (!iCode)
        return false;
    bool handled = false;
    std::lock_guard lock(gLocalHotkeyMutex);
    // There is no early exit: with the same code twice in one table and once in another remote's,
    // three texts run.
    for (const TLocalHotkeyListener& listener : gLocalHotkeyListeners)
        for (const THotkeyEntry& entry : listener.Table)
            if (entry.Code == iCode) {
                // The mutex is still held, so DetachLocalHotkeys waits and this remote cannot
                // leave the list during the call.
                listener.Remote->ExecuteCommand(entry.Command);
                handled = true;
            }
    return handled;
}

// ---------------------------------------------------------------------------------------------
// TBaseHotkeyRemote

Ref<IStrings> TBaseHotkeyRemote::GetShortcuts()
{
    const THotkeyTable table = ReadField(fShortcuts);
    Ref<IStrings> list(new TStringsAdapter());
    for (const THotkeyEntry& entry : table)
        list->AddObject(entry.Command, std::uint32_t(entry.Code));
    return list;
}

void TBaseHotkeyRemote::SetShortcuts(IStrings* iTable)
{
    // Collected apart from fShortcuts, so a throw halfway loses nothing; a null iTable gives an
    // empty table.
    THotkeyTable table;
    for (int i = 0; iTable && i < iTable->GetCount(); ++i) {
        const std::uint32_t code = iTable->GetData(i);
        // Refused whole before anything changes: cut to 16 bits it would be another key.
        if (code > std::uint32_t(HOTKEY_CODE_MAX))
            throw ERangeError(u"Key code %1 of \"%2\" is out of range (0 to %3)"_s.arg(
                QString::number(code), iTable->GetItem(i), QString::number(HOTKEY_CODE_MAX)));
        table.push_back({int(code), iTable->GetItem(i)});
    }
    // A running remote works on the copy made in its DoTurnOn, so it needs the restart to get the
    // new table.
    WriteField(fShortcuts, table, fDefaultChangedDetails | CHANGE_RESTART);
}

Ref<IConfigValues> TBaseHotkeyRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseRemote::DoGetConfig();
    // Numbered from 0 without gaps, because DoSetConfig stops at the first missing key.
    for (std::size_t i = 0; i < fShortcuts.size(); ++i) {
        config->WriteInteger(u"Key%1"_s.arg(i), fShortcuts[i].Code);
        config->WriteString(u"Action%1"_s.arg(i), fShortcuts[i].Command);
    }
    return config;
}

void TBaseHotkeyRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseRemote::DoSetConfig(iConfig);
    fShortcuts.clear();
    for (int i = 0;; ++i) {
        // Read as text, so that a missing key, which ends the list, differs from a stored 0, which
        // is accepted as a code.
        const QString key = iConfig->ReadString(u"Key%1"_s.arg(i), QString()).trimmed();
        if (key.isEmpty())
            break;
        const QString action = iConfig->ReadString(u"Action%1"_s.arg(i), QString());
        bool ok = false;
        const int code = key.toInt(&ok);
        if (!ok || code < 0 || code > HOTKEY_CODE_MAX) {
            // One unreadable entry costs that entry, not the remote with all its hotkeys.
            LogRemote(Instance(), lcError,
                      u"%1: the setting Key%2 \"%3\" is no key code from 0 to %4; the hotkey \"%5\" is left out"_s.arg(
                          GetObjectClassDescription(), QString::number(i), key, QString::number(HOTKEY_CODE_MAX),
                          action));
            // The count goes on past a bad entry: Key0 "65", Key1 "x", Key2 "66" load as two
            // entries, which DoGetConfig then writes as Key0 and Key1.
            continue;
        }
        fShortcuts.push_back({code, action});
    }
}

// ---------------------------------------------------------------------------------------------
// THotkeyRemote

void THotkeyRemote::DeclareClass(TClassDecl& c)
{
    c.ID("Hotkeys").Category("Generic").Description("Hotkeys (local)");
}

void THotkeyRemote::DoTurnOn()
{
    TBaseHotkeyRemote::DoTurnOn();
    std::lock_guard lock(gLocalHotkeyMutex);
    // Keeps one entry per remote: a second one would run each text twice for one press.
    std::erase_if(gLocalHotkeyListeners, [&](const TLocalHotkeyListener& l) { return l.Remote == this; });
    gLocalHotkeyListeners.push_back({this, fShortcuts});
}

void THotkeyRemote::DoTurnOff()
{
    TBaseHotkeyRemote::DoTurnOff();
    DetachLocalHotkeys(this);
}

void THotkeyRemote::BeforeDestruction()
{
    TBaseHotkeyRemote::BeforeDestruction();
    // Changes nothing when DoTurnOff has already taken the remote off the list.
    DetachLocalHotkeys(this);
}

// ---------------------------------------------------------------------------------------------
// TSystemHotkeyRemote

void TSystemHotkeyRemote::DeclareClass(TClassDecl& c)
{
    c.ID("SystemHotkeys").Category("Generic").Description("Hotkeys (system-wide)");
}

void TSystemHotkeyRemote::DoTurnOn()
{
    TBaseHotkeyRemote::DoTurnOn();
    fGrabber.Stop();
    fRegistered.assign(fShortcuts.size(), false);
    // The grabber's thread runs the texts of the table it grabbed, by the grab's index.
    std::vector<THotkeyCombination> combinations;
    // Filled in step with combinations, so index i means the same entry in both and in fShortcuts.
    QStringList actions;
    for (const THotkeyEntry& entry : fShortcuts) {
        combinations.push_back(SplitHotkeyCode(entry.Code));
        actions << entry.Command;
    }
    // A reason found here skips the grab, so the flags in fRegistered all stay false.
    QString reason = TX11HotkeyGrabber::NoGrabReason();
    if (reason.isEmpty()) {
        // Holds its own copy of actions, so an index from the grabber still picks the text it was
        // grabbed with after fShortcuts has changed.
        auto pressed = [this, actions](int iIndex) {
            if (iIndex < actions.size())
                ExecuteCommand(actions[iIndex]);
        };
        auto lost = [this] {
            LogRemote(Instance(), lcError,
                      u"%1: the connection to the X display was lost; its hotkeys no longer fire"_s.arg(
                          GetObjectClassDescription()));
        };
        if (fGrabber.Start(combinations, pressed, lost, QString(), reason))
            for (std::size_t i = 0; i < fRegistered.size(); ++i)
                fRegistered[i] = fGrabber.IsRegistered(int(i));
    }
    // The remote stays on: its combinations are unregistered, as refused ones are.
    if (!reason.isEmpty())
        LogRemote(Instance(), lcWarning,
                  u"%1: %2; its hotkeys are not registered"_s.arg(GetObjectClassDescription(), reason));
}

void TSystemHotkeyRemote::DoTurnOff()
{
    TBaseHotkeyRemote::DoTurnOff();
    fGrabber.Stop();
    fRegistered.clear();
}

void TSystemHotkeyRemote::BeforeDestruction()
{
    TBaseHotkeyRemote::BeforeDestruction();
    // Both callbacks given to the grabber hold this, so it has to be stopped before the object
    // goes.
    fGrabber.Stop();
}

bool TSystemHotkeyRemote::IsRegistered(int iIndex)
{
    // The size and the flag come from one copy, so a switch-off in between cannot leave iIndex
    // past the end.
    const std::vector<bool> registered = ReadField(fRegistered);
    return iIndex >= 0 && iIndex < int(registered.size()) && registered[std::size_t(iIndex)];
}
