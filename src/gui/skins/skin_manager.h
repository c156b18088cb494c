#pragma once
// The look of the whole user interface: the sections of the skin file "skin.ini", the skin
// palette for the light and the dark mode, the skin's custom named colours and the mode itself.
// Forms ask it for skin sections and for the effective colour of a TColorConfig; after a reload
// or a mode change it tells its listeners, and every form applies the skin again.
//
// Any thread: reads and reloads take the manager's mutex; listeners are called after the change,
// without it, on the thread that made the change (a widget queues its own repaint). Reading the
// file happens in Reload, which the commands run; a form never needs to call it.
#include "classes/model/interface.h"
#include "classes/model/observable.h"
#include "gui/skins/colour_config.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

class QFont;

// The default palette entry of a skin colour in a mode (system colours as references).
TColor DefaultSkinColor(TSkinColor iColor, TSkinMode iMode);

class TSkinManager {
public:
    // Light mode, default palette, then Reload from iFilename (a missing file reads as empty).
    explicit TSkinManager(const QString& iFilename);
    ~TSkinManager();
    TSkinManager(const TSkinManager&) = delete;
    TSkinManager& operator=(const TSkinManager&) = delete;

    // Reads the file again, rebuilds palette and custom colours for the mode in force, then
    // tells the listeners once.
    void Reload();
    QString GetFilename() const;
    TSkinMode GetMode() const;
    // Nothing happens when the mode is already iMode; else the skin is reloaded for it and the
    // listeners are told.
    void SetMode(TSkinMode iMode);

    // A new list: section iSection with "iSection.Light" or "iSection.Dark" merged over it.
    Ref<IConfigValues> GetSectionValues(const QString& iSection) const;
    // Each name in turn with its mode companion, later names overriding earlier ones.
    Ref<IConfigValues> GetSectionValuesEx(const QStringList& iSections) const;

    TColorPair GetEffectiveColors(const TColorConfig& iColor) const;
    TColor GetEffectiveColorForMode(const TColorConfig& iColor, TSkinMode iMode) const;
    TColor GetEffectiveColor(const TColorConfig& iColor) const;
    // The empty text gives iDefault.
    TColor GetEffectiveColorFromString(const QString& iColor, TColor iDefault) const;
    // Name, size and style of iConfig set on ioFont; the effective font colour returned.
    TColor AssignFont(QFont& ioFont, const TFontConfig& iConfig) const;
    // The pixel height of the font iConfig describes.
    int GetFontHeight(const TFontConfig& iConfig) const;
    // Sorted by name, digit runs compared as numbers ("Color2" before "Color10").
    QList<TCustomColor> GetCustomColors() const;

    // "SKIN RELOAD", "DARKMODE ON", "DARKMODE OFF", "DARKMODE ON/OFF" (toggles); false for any
    // other text, which is left to other windows.
    bool ExecuteCommand(const QString& iCommand);

    // Called after every reload and mode change. The returned number removes it again.
    int AddChangeListener(std::function<void()> iListener);
    void RemoveChangeListener(int iID);
    // Message queues told of every reload and mode change with MSG_SKIN_CHANGE (after the
    // listeners), posted through the dispatcher set here (the instance's); without one nothing
    // is posted. The message is also broadcast there. Any thread.
    void SetMessageDispatcher(IMessageDispatcher* iDispatcher);
    void AddObserver(TMessageHandle iHandle);
    void RemoveObserver(TMessageHandle iHandle);
    // The sender of the change messages.
    TObjectID GetObjectID() const { return fObjectID; }

    // This manager's mode answers the system-colour references of ColorToRGB and ColorToHTML
    // (until another manager is installed or this one is destroyed).
    void InstallAsColorResolver();
    // The running program's manager: it answers the colour references as above, the application
    // takes the palette of its mode now, and every later mode change switches the palette on the
    // GUI thread (a "DARKMODE" command runs on a message thread) before the listeners and
    // observers hear of it there. GUI thread.
    void InstallAsApplicationLook();

private:
    void ReloadLocked();
    void NotifyListeners();
    TColor EffectiveLocked(const TColorConfig& iColor, TSkinMode iMode) const;
    Ref<IConfigValues> SectionLocked(const QStringList& iSections) const;

    mutable std::mutex fMutex;
    QString fFilename;
    TSkinMode fMode = smLight;
    // Section name (lower case, as INI names compare) to its lines, stored values decoded.
    QHash<QString, QList<QPair<QString, QString>>> fSections;
    std::vector<std::array<TColor, 2>> fSkinColors;
    std::map<QString, TColorConfig> fCustomColors;

    std::mutex fListenerMutex;
    std::map<int, std::function<void()>> fListeners;
    int fNextListenerID = 1;
    const TObjectID fObjectID;
    std::atomic<IMessageDispatcher*> fDispatcher {nullptr};
    TObserverList fObservers;
};

// The RGB value of a colour as iSkinManager resolves it; without a manager as a skin without a
// file in light mode resolves it.
TColor ResolveColor(const TSkinManager* iSkinManager, const TColorConfig& iColor);

// TSkinManager::AssignFont, or without a manager the font and the colour as ResolveColor gives it.
TColor AssignFontConfig(const TSkinManager* iSkinManager, QFont& ioFont, const TFontConfig& iConfig);

// The manager's section, or an empty list without a manager.
Ref<IConfigValues> GetSectionOrEmpty(const TSkinManager* iSkinManager, const QString& iSection);

// Makes the mode's palette the application's (GUI thread, with a QApplication).
void ApplyLookToApplication(TSkinMode iMode);
