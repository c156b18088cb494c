#pragma once
// The cartwall as its carts and cart players see it: the controller (one per running playout,
// owner of the pages, the grid, the numbering, the options and the on-air mode), its pages and
// the page list. The carts, triggers and cart players are in playout/carts; this header only
// names them, so both groups can include it.
//
// Locks: the controller, its page list, every page, the pages' cart lists and all cart players
// share the controller's one recursive mutex. Every operation below takes it (read or update)
// itself; callers may hold it already.
#include "classes/enums/enum_types.h"
#include "classes/model/update_object.h"
#include "classes/lists/serializable_list.h"
#include "classes/persist/serializable.h"
#include "playout/carts/cart_player_control.h"
#include "playout/carts/cartwall_item.h"

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <cstdint>
#include <vector>

class IPlaylist;
class ISXMLDocument;
class ISXMLNode;
class IStrings;

using SendalonTypes::TCartwallNumbering;
using SendalonTypes::TCartwallOnAirMode;
using SendalonTypes::TCartwallOptions;
using SendalonTypes::TCartwallSourceType;
using SendalonTypes::TPlayerState;

class ICartwallControl;
class ICartwallPageControlList;

inline constexpr QUuid IID_ICartwallControl{0x5B0E2C47, 0x91D3, 0x4F6A, 0x8E, 0x12, 0x3C, 0x7A, 0xD9, 0x40, 0x1B, 0x66};
inline constexpr QUuid IID_ICartwallPageControl{0x0C6F9E31, 0x2A48, 0x4D7B, 0xB5, 0x63, 0x9E, 0x0D, 0x17, 0xC2, 0x84, 0xA5};
inline constexpr QUuid IID_ICartwallPageControlList{0xE41D7B08, 0x65C2, 0x4B39, 0x9A, 0x7F, 0x20, 0x8B, 0x5E, 0x3D, 0xC1, 0x94};

// What a player number shows: the state of the cart at that number on the active page.
struct TCartwallPlayerStateInfo {
    TPlayerState State = SendalonTypes::psEmpty;
    QString Artist;
    QString Title;
    bool Selected = false;
};
// Entries 0 .. player count; entry 0 is unused.
using TCartwallPlayerStateInfoArray = std::vector<TCartwallPlayerStateInfo>;

// One page of the cartwall: its carts on the grid, one cart player per audio cart, the NEXT
// sequence, and the file it came from.
class ICartwallPageControl : public virtual ISerializable {
public:
    // The owning controller; null once the controller is gone.
    virtual Ref<ICartwallControl> GetCartwallControl() = 0;
    virtual QString GetCaption() = 0;
    virtual void SetCaption(const QString& iValue) = 0;
    virtual QString GetFilename() = 0;
    virtual void SetFilename(const QString& iValue) = 0;
    // Changed since the last load or save.
    virtual bool GetModified() = 0;
    virtual void SetModified(bool iValue) = 0;
    // The page's cart list itself.
    virtual Ref<ICartwallItemList> GetItems() = 0;
    // A copy of the cart IDs in NEXT order.
    virtual Ref<IStrings> GetSequence() = 0;
    virtual void SetSequence(IStrings* iValue) = 0;
    // Null for a cart without player (not an audio cart) and outside the list.
    virtual Ref<ICartPlayerControl> GetPlayerControl(int iIndex) = 0;
    virtual Ref<ICartPlayerControl> GetPlayerControlOfItem(ICartwallItem* iItem) = 0;
    // The most recently started cart that still plays or fades, with its start tick count.
    virtual Ref<ICartwallItem> GetCurrentItem() = 0;
    virtual void GetCurrentItemEx(Ref<ICartwallItem>& oItem, std::int64_t& oStartTickCount) = 0;
    // iNewRect in whole cells, right and bottom the last column and row covered (inclusive).
    // False when the cart is not on the page or the rectangle covers another cart's cell.
    virtual bool PositionItem(ICartwallItem* iItem, const QRect& iNewRect) = 0;
    // The first cart in list order covering the cell; null when none.
    virtual Ref<ICartwallItem> GetItemAtPos(const QPoint& iPosition) = 0;
    // The first free cell from iFrom on, in the scan order of the numbering mode.
    virtual bool GetFirstFreeSpot(const QPoint& iFrom, QPoint& oResult) = 0;
    // Places the playlist's items as new audio carts from iPoint on; false when nothing fitted.
    virtual bool AddPlaylistItems(IPlaylist* iItems, const QPoint& iPoint, bool iAllowReplaceForFirst) = 0;
    // Carts whose player plays (fading ones do not count).
    virtual int GetActiveItemCount() = 0;
    virtual Ref<ICartwallItem> GetCurrentInSequence() = 0;
    virtual Ref<ICartwallItem> GetNextInSequence() = 0;
    // Clicks the current cart of the sequence (stops it) and then the next one (starts it).
    virtual void StartNext() = 0;
    virtual void StopAll() = 0;
    virtual void FadeOutAll() = 0;
    // False while the cart's player plays or fades.
    virtual bool CanCloseItem(ICartwallItem* iItem) = 0;
    virtual void SelectItem(ICartwallItem* iItem) = 0;
    virtual void UnselectItem(ICartwallItem* iItem) = 0;
    // A page file (".qcp") or a legacy cart set (".qvc"); the XML layer's error before anything
    // changes when the file cannot be read.
    virtual void LoadFromFile(const QString& iFilename) = 0;
    virtual void LoadFromV4XML(ISXMLNode* iXML) = 0;
    virtual void SaveToFile(const QString& iFilename) = 0;
};

// The open pages in tab order (the base list's Add, Delete, Move, Clear, IndexOf). A page with a
// playing cart is never deleted: Delete answers false and Clear leaves it.
class ICartwallPageControlList : public virtual ISerializableList {
public:
    // EArgumentOutOfRangeException outside 0 .. count - 1.
    virtual Ref<ICartwallPageControl> GetItem(int iIndex) = 0;
};

// The controller is the host of every cart player: on-air mode and options, end-of-file warning
// and the output sinks come from it (ICartPlayerHost).
class ICartwallControl : public virtual ICartPlayerHost {
public:
    virtual Ref<ICartwallPageControlList> GetPages() = 0;
    virtual int GetGridWidth() = 0;
    virtual int GetGridHeight() = 0;
    // GridWidth × GridHeight.
    virtual int GetPlayerCount() = 0;
    // The output of player number iIndex (0: carts without number) for one output kind, made on
    // first request ("Cartwall_%d_%s"); ERangeError beyond the player count. Without
    // voice-tracking nodes (no voice-tracking module) the VT output is the number's PFL node.
    Ref<IAudioSink> GetAudioSink(int iIndex, TCartwallSourceType iType) override = 0;
    virtual int GetPadding() = 0;
    virtual void SetPadding(int iValue) = 0;
    virtual int GetDefaultWidth() = 0;
    virtual void SetDefaultWidth(int iValue) = 0;
    virtual int GetDefaultHeight() = 0;
    virtual void SetDefaultHeight(int iValue) = 0;
    TCartwallOptions GetOptions() override = 0;
    virtual void SetOptions(const TCartwallOptions& iValue) = 0;
    // Seconds before a cart's end at which its end-of-file warning starts.
    double GetEOFWarning() override = 0;
    virtual void SetEOFWarning(double iValue) = 0;
    virtual TCartwallNumbering GetNumbering() = 0;
    virtual void SetNumbering(TCartwallNumbering iValue) = 0;
    TCartwallOnAirMode GetOnAirMode() override = 0;
    // Refused silently (false) in VT mode without iForce and, with the lock options, while a
    // cart plays. SetOnAirMode is SetOnAirModeEx without force.
    bool SetOnAirMode(TCartwallOnAirMode iValue) override = 0;
    virtual bool SetOnAirModeEx(TCartwallOnAirMode iValue, bool iForce) = 0;
    virtual int GetActivePageIndex() = 0;
    // EListError "Page index out of bounds" outside -1 .. count - 1.
    virtual void SetActivePageIndex(int iIndex) = 0;
    virtual Ref<ICartwallPageControl> GetActivePage() = 0;
    virtual TCartwallPlayerStateInfoArray GetActivePagePlayerStates() = 0;
    // Playing carts over all pages.
    virtual int GetActiveItemCount() = 0;
    // Column and row of player number iIndex; (-1, -1) in the numbering modes without fixed
    // positions.
    virtual QPoint IndexToPosition(int iIndex) = 0;
    virtual Ref<ICartwallPageControl> AddPage(bool iMakeActive) = 0;
    virtual void DeletePage(int iIndex) = 0;
    virtual void MovePage(int iOldIndex, int iNewIndex) = 0;
    virtual void LoadPageListFromXML(ISXMLNode* iNode) = 0;
    virtual Ref<ISXMLNode> SavePageListAsXML(ISXMLDocument* iDocument) = 0;
    virtual void LoadPageListFromFile(const QString& iFilename) = 0;
    virtual void SavePageListToFile(const QString& iFilename) = 0;
    virtual void StopAllPlayers() = 0;
    virtual void AddPlaylistItems(IPlaylist* iItems) = 0;
};
