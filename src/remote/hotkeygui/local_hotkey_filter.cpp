/*
 * Turns key presses in the application's windows into hotkey codes and offers them to the local
 * hotkeys ahead of the controls. The one filter object on the application claims a known hotkey at
 * its shortcut override and dispatches it at the key press. Installing and uninstalling share one
 * guarded pointer to that filter.
 */
#include "remote/hotkeygui/local_hotkey_filter.h"

#include "remote/hotkey/hotkey_keys.h"
#include "remote/hotkey/hotkey_remote.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>

namespace {

class TLocalHotkeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override
    {
        const QEvent::Type type = iEvent->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
            return QObject::eventFilter(iWatched, iEvent);
        auto* key = static_cast<QKeyEvent*>(iEvent);
        const int code = HotkeyCodeFromQtKey(key->key(), key->modifiers());
        if (!code)
            return false;
        if (type == QEvent::ShortcutOverride) {
            // Claimed here, so that no shortcut of a menu or button takes the key before the
            // press reaches the remotes.
            if (!HasLocalHotkey(code))
                return false;
            iEvent->accept();
            return true;
        }
        // A true result ends delivery here, so the focused control does not get the press.
        return DispatchLocalHotkey(code);
    }
};

// Becomes null when the application deletes its child or uninstalling does, so a later install
// makes a new filter.
QPointer<TLocalHotkeyFilter> gLocalHotkeyFilter;

}  // namespace

void InstallLocalHotkeyFilter()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || gLocalHotkeyFilter)
        return;
    gLocalHotkeyFilter = new TLocalHotkeyFilter(application);
    application->installEventFilter(gLocalHotkeyFilter);
}

void UninstallLocalHotkeyFilter()
{
    delete gLocalHotkeyFilter.data();
}
