#pragma once
// Carts: a rectangle of whole cells on a cartwall page, a few playback options, a list of
// triggers and, for the audio cart (the only concrete kind), the playlist item its cart player
// plays. The cart list of a page finds carts by their unique ID and by their number.
//
// Stored form: element "CartwallItem" with "Class" ("Audio") first, then the attributes "ID",
// "Left", "Top", "Width", "Height" (each left out at its default: empty, 0, 0, 1, 1), the child
// "Options" with one "Option" (Name, Value "on") per option, "Triggers" while the cart has one,
// and last the playlist item's own element "PlaylistItem". Reading keeps the last
// "PlaylistItem" child; a cart without one has no item (and its player reports an error).
// The cart number (GetIndex) and the selection are not stored.
//
// Thread rules: each cart has its own recursive lock, shared with its trigger list; a page's
// cart list does not own its carts. Carts handle their messages on the shared "Audio"
// dispatcher.
#include "playout/carts/cartwall_trigger.h"

#include "classes/enums/enum_types.h"
#include "classes/lists/serializable_list.h"
#include "classes/persist/serializable.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <cstdint>

class IPlaylistItem;

using SendalonTypes::TCartwallItemOption;
using SendalonTypes::TCartwallItemOptions;

inline constexpr QUuid IID_ICartwallItem{0x2F6C8B13, 0x7D4E, 0x4A29, 0x9C, 0x51, 0x3E, 0x0A, 0x76, 0xB2, 0xC8, 0x45};
inline constexpr QUuid IID_IAudioCartwallItem{0x8B3E5A72, 0x1C9F, 0x4D06, 0xA4, 0x38, 0x6F, 0x25, 0xE1, 0x0D, 0x97, 0xB3};
inline constexpr QUuid IID_ICartwallItemList{0x4C7F1E28, 0xB53A, 0x4E6D, 0x91, 0x0C, 0x8A, 0x42, 0x5D, 0xF6, 0x13, 0x7E};

// A rectangle of cells; Right and Bottom are exclusive (Right = Left + Width).
struct TCartRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    friend bool operator==(const TCartRect&, const TCartRect&) = default;
    bool Contains(int iX, int iY) const { return iX >= Left && iX < Right && iY >= Top && iY < Bottom; }
    bool Intersects(const TCartRect& iOther) const
    {
        return Left < iOther.Right && iOther.Left < Right && Top < iOther.Bottom && iOther.Top < Bottom;
    }
};

class ICartwallItem : public virtual ISerializable {
public:
    // The cart number set by the page's numbering; 0: none.
    virtual int GetIndex() = 0;
    virtual void SetIndex(int iValue) = 0;
    virtual QString GetID() = 0;
    virtual void SetID(const QString& iValue) = 0;
    virtual int GetLeft() = 0;
    virtual void SetLeft(int iValue) = 0;
    virtual int GetTop() = 0;
    virtual void SetTop(int iValue) = 0;
    virtual int GetWidth() = 0;
    virtual void SetWidth(int iValue) = 0;
    virtual int GetHeight() = 0;
    virtual void SetHeight(int iValue) = 0;
    // (Left, Top, Left + Width, Top + Height), read in one look.
    virtual TCartRect GetRect() = 0;
    // In one update; all change bits, also when nothing differed.
    virtual void SetRect(const TCartRect& iValue) = 0;
    virtual TCartwallItemOptions GetOptions() = 0;
    virtual void SetOptions(const TCartwallItemOptions& iValue) = 0;
    // The cart's own list.
    virtual Ref<ICartwallTriggerList> GetTriggers() = 0;
    // "?" for a cart without title; the playlist item's title for an audio cart.
    virtual QString GetCaption() = 0;
    virtual bool GetSelected() = 0;
    virtual void SetSelected(bool iValue) = 0;
};

class IAudioCartwallItem : public virtual ICartwallItem {
public:
    // The cart's own item (null until one is read or given).
    virtual Ref<IPlaylistItem> GetPlaylistItem() = 0;
};

class ICartwallItemList : public virtual ISerializableList {
public:
    // Under the read lock; EArgumentOutOfRangeException outside the list.
    virtual Ref<ICartwallItem> GetItem(int iIndex) = 0;
    // Exact, case-sensitive comparison; -1 when none.
    virtual int IndexOfUniqueID(const QString& iID) = 0;
    virtual Ref<ICartwallItem> FindByUniqueID(const QString& iID) = 0;
    // The first cart whose number is iIndex, or null.
    virtual Ref<ICartwallItem> FindByIndex(int iIndex) = 0;
    // A new list, not owning its carts, of every cart but iThisItem (by identity), in order.
    virtual Ref<ICartwallItemList> GetOtherItems(ICartwallItem* iThisItem) = 0;
};

class TBaseCartwallItem : public TSerializableObject, public virtual ICartwallItem {
    SENDALON_CLASS(TBaseCartwallItem, TSerializableObject)
public:
    // Change bits of a cart.
    static constexpr std::uint32_t ctPlaylistItem = 0x02;  // the audio cart's item changed
    static constexpr std::uint32_t ctPosition = 0x04;      // Left, Top, Width, Height
    static constexpr std::uint32_t ctIndex = 0x08;         // the cart number
    static constexpr std::uint32_t ctOptions = 0x10;
    static constexpr std::uint32_t ctAll = 0xFFFFFFFFu;

    // XML node "CartwallItem" with "Class", description "Cartwall item", queue mqtAudio, change
    // message MSG_CARTWALLITEM_CHANGE.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseCartwallItem>& f);

    explicit TBaseCartwallItem(IInstanceData* iInstance);

    // ICartwallItem
    int GetIndex() override;
    void SetIndex(int iValue) override;
    QString GetID() override;
    void SetID(const QString& iValue) override;
    int GetLeft() override;
    void SetLeft(int iValue) override;
    int GetTop() override;
    void SetTop(int iValue) override;
    int GetWidth() override;
    void SetWidth(int iValue) override;
    int GetHeight() override;
    void SetHeight(int iValue) override;
    TCartRect GetRect() override;
    void SetRect(const TCartRect& iValue) override;
    TCartwallItemOptions GetOptions() override;
    void SetOptions(const TCartwallItemOptions& iValue) override;
    Ref<ICartwallTriggerList> GetTriggers() override;
    QString GetCaption() override;
    bool GetSelected() override;
    void SetSelected(bool iValue) override;

protected:
    ~TBaseCartwallItem() override;
    // Observes its trigger list.
    void AfterConstruction() override;
    void BeforeDestruction() override;
    // The trigger list shares the cart's lock.
    void SetMutex(Ref<IMutex> iValue) override;
    // A change of the trigger list raises all bits of the cart.
    void HandleMessage(const TMessageRec& iMessage) override;
    // The option store; under the update lock.
    virtual void DoSetOptions(const TCartwallItemOptions& iValue);

    int fIndex = 0;
    QString fID;
    std::int32_t fLeft = 0;
    std::int32_t fTop = 0;
    std::int32_t fWidth = 1;
    std::int32_t fHeight = 1;
    TCartwallItemOptions fOptions;
    Ref<TCartwallTriggerList> fTriggers;
    bool fSelected = false;
};

class TAudioCartwallItem : public TBaseCartwallItem, public virtual IAudioCartwallItem {
    SENDALON_CLASS(TAudioCartwallItem, TBaseCartwallItem)
public:
    // Class ID "Audio", description "Audio".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TAudioCartwallItem>& f);

    // By class ID (factory, loading): no item until one is read.
    explicit TAudioCartwallItem(IInstanceData* iInstance);
    // Takes iPlaylistItem itself, not a copy.
    TAudioCartwallItem(IInstanceData* iInstance, IPlaylistItem* iPlaylistItem);

    Ref<IPlaylistItem> GetPlaylistItem() override;
    QString GetCaption() override;

protected:
    ~TAudioCartwallItem() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    // MSG_PLAYLISTITEM_CHANGE of the item: deferred bit ctPlaylistItem.
    void HandleMessage(const TMessageRec& iMessage) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    void DoLoadFromXML(ISXMLNode* iNode) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    void DoLoad(IPersistentObject* iObject) override;
    // The item is assigned into the cart's own; a cart without one receives a copy of the
    // other's item (a clone would otherwise lose the audio).
    void DoAssign(ISerializable* iSource, bool iCopy) override;
    void TakeLoadedState(TSerializableObject& iLoaded) override;

private:
    void SetItem(Ref<IPlaylistItem> iItem);

    Ref<IPlaylistItem> fPlaylistItem;
    TObjectID fObservedItemID = 0;
};

class TCartwallItemList : public TSerializableList, public virtual ICartwallItemList {
    SENDALON_CLASS(TCartwallItemList, TSerializableList)
public:
    // Class ID "CartwallItemList", XML node "CartwallItems", change message
    // MSG_CARTWALLITEMS_CHANGE; forwards MSG_CARTWALLITEM_CHANGE as MSG_CARTWALLITEMS_ITEMCHANGE.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TCartwallItemList>& f);

    explicit TCartwallItemList(IInstanceData* iInstance, bool iOwnsObjects = true);

    // ICartwallItemList
    Ref<ICartwallItem> GetItem(int iIndex) override;
    int IndexOfUniqueID(const QString& iID) override;
    Ref<ICartwallItem> FindByUniqueID(const QString& iID) override;
    Ref<ICartwallItem> FindByIndex(int iIndex) override;
    Ref<ICartwallItemList> GetOtherItems(ICartwallItem* iThisItem) override;

protected:
    ~TCartwallItemList() override;
    // A class the factory cannot make is skipped, not an error of the whole list.
    Ref<ISerializable> CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                             const QString& iClassName) override;
};

// A new cart ID: the braced text form of a fresh GUID (38 characters).
QString NewCartwallItemID();

class IFactory;
// Registers the audio cart (class ID "Audio") for IID_ICartwallItem. A core class provider.
void RegisterCartClasses(IFactory* iFactory);
// Registers the trigger for IID_ICartwallTrigger; the cartwall module's registration.
void RegisterCartwallTriggerClass(IFactory* iFactory);
