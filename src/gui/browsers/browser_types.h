#pragma once
// What the browser host and its panels share: the browser options of part "gui" [Browser], the
// browser commands and their texts, where an insert goes, the panels' icons, the insert event,
// and the factory interfaces under which the panel classes are registered.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "gui/playlistwin/insert_position.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <cstdint>
#include <functional>
#include <optional>

class IInstanceData;
class IPlaylist;
class TSkinManager;
class ISXMLNode;
class QObject;
class QWidget;

// TBrowserOption, TBrowserOptions and TBrowserImage come from the enumeration catalogue.

// The configuration key of an option: its name without "bo" ("FileDuration").
QString BrowserOptionKey(TBrowserOption iOption);
TBrowserOptions DefaultBrowserOptions();
// One on/off key per option in part "gui", section "Browser"; the defaults without a configuration.
TBrowserOptions ReadBrowserOptions(IInstanceData* iInstance);

enum TBrowserCommand : int {
    bcFocus,
    bcPrevious,
    bcNext,
    bcCursorUp,
    bcCursorDown,
    bcCursorLeft,
    bcCursorRight,
    bcSelect,
    bcDeselect,
    bcToggleSelect,
    bcShow,
    bcHide,
    bcShowHide,
    bcReload,
    bcInsert,
    bcInsertCursor,
    bcInsertNext,
    bcInsertTop,
    bcInsertBottom,
};
inline constexpr int kBrowserCommandCount = 19;

// "FOCUS", "CURSOR UP", "SHOW/HIDE", "INSERT BOTTOM" ...
QString BrowserCommandToStr(TBrowserCommand iCommand);
// The command whose whole text, after "BROWSER ", is iText exactly (case-sensitive).
std::optional<TBrowserCommand> BrowserCommandFromExecuteText(const QString& iText);

// Where the owner puts inserted items (TInsertPosition); the meaning of each is the owner's.

// "recyclebin", "directory", ... (the name below the "browser" icon category).
QString BrowserImageKey(TBrowserImage iImage);

// A panel (or the host) asks its owner to insert iItems at iPosition. iSender is the panel or
// the host.
using TBrowserInsertEvent = std::function<void(QObject* iSender, IPlaylist* iItems, TInsertPosition iPosition)>;

class TBaseBrowserForm;

// The interface the browser panel classes are registered for; the factory lists them in the
// Add menu's order. A class ID of "DummyObject" is a separator.
inline constexpr QUuid IID_IBrowser{0x5B0E7A41, 0x2C6D, 0x4F8A, 0x91, 0x3E, 0x0D, 0x7C, 0x62, 0xA5, 0x18, 0xF4};
// Recycle bin panels are also registered under this one.
inline constexpr QUuid IID_IRecycleBinBrowser{0x8E21C5D3, 0x47AB, 0x4B19, 0xA6, 0x0F, 0x93, 0x2D, 0x5E, 0x71, 0xC4, 0x0A};
// The flat folder list and the folder tree, reached through IDirectoryBrowserClass.
inline const QUuid kDirectoryBrowserClassKey{QStringLiteral("{C48BF3EC-7D3E-49E0-87E9-C0B58435AC9D}")};
inline const QUuid kDirectoryTreeBrowserClassKey{QStringLiteral("{C349A942-09D4-4EC1-A030-9593EEF94BB3}")};
inline constexpr const char* kSeparatorClassID = "DummyObject";

// What a registered panel class offers besides IFactoryClass. Panels are made without parent
// (the host's list owns them and the caller takes the pointer); null when the class makes none
// (an interactive dialog cancelled). iSkinManager may be null.
class IBrowserClass : public virtual IInterface {
public:
    virtual TBaseBrowserForm* CreateInstanceDefault(IInstanceData* iInstance, TSkinManager* iSkinManager) = 0;
    virtual TBaseBrowserForm* CreateInstanceInteractive(IInstanceData* iInstance, TSkinManager* iSkinManager) = 0;
    virtual TBaseBrowserForm* CreateInstanceXML(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                                ISXMLNode* iXML) = 0;
};

class IDirectoryBrowserClass : public virtual IInterface {
public:
    virtual TBaseBrowserForm* CreateInstanceDirectory(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                                      const QString& iDirectory) = 0;
};

// The place of a panel class in the Add menu as its registration priority (the factory lists
// higher priorities first): "DirectoryBrowser", "DirectoryTreeBrowser", "PlaylistFileBrowser",
// separator, "DatabaseBrowser", "DatabaseSearchBrowser", "DatabasePlaylistBrowser", separator,
// "ClockBrowser", "LEDClockBrowser", "CommentViewerBrowser", separator, "RecycleBinBrowser".
// iSeparator picks the first, second or third separator; other IDs give 0 (after all of them).
std::int32_t BrowserClassPriority(const QString& iClassID);
std::int32_t BrowserSeparatorPriority(int iSeparator);
