#pragma once
// One page of the cartwall: a caption, the carts on the grid with one cart player per audio cart,
// the NEXT sequence (cart IDs) and the file the page came from. The page numbers its carts,
// finds free cells, places playlist items as new carts, moves carts, runs the carts' triggers
// when their players report a condition, keeps the most recently started cart, and tells
// whether it changed since it was last loaded or saved.
//
// Stored form: element "CartwallPage" without "Class": "Caption", "CartwallItems" (the carts)
// and "Sequence" with one "Item" per cart ID. Cart numbers, selection and player states are not
// stored, so renumbering or selecting never marks a page modified.
//
// Pages are made and owned by the cartwall controller, which hands every page its own mutex:
// controller, page list, pages, cart lists and cart players work under one recursive lock. The
// page's messages (its list's changes, its players' reports and triggers, the controller's
// changes) are handled on the shared "Audio" dispatcher under that lock; a trigger therefore
// calls the other cart's player directly, and only the additional actions run on a worker.
#include "playout/cartwall/cartwall_intf.h"

#include "classes/lists/list_metadata.h"

#include <cstdint>

class TCartwallPageControl;

// The metadata of a cart on a page: its player (none for a cart that is no audio cart, and none
// in a list that belongs to no page, such as one loaded apart before its carts move over).
class TActiveCartwallItemMetadata : public TSerializableListMetadata {
    SENDALON_CLASS(TActiveCartwallItemMetadata, TSerializableListMetadata)
public:
    static void DeclareClass(TClassDecl& c);
    TActiveCartwallItemMetadata(IInstanceData* iInstance, TSerializableList* iOwner);

    Ref<ICartPlayerControl> GetPlayerControl() const { return fPlayerControl; }
    void SetPlayerControl(Ref<ICartPlayerControl> iValue) { fPlayerControl = std::move(iValue); }

protected:
    ~TActiveCartwallItemMetadata() override = default;

private:
    Ref<ICartPlayerControl> fPlayerControl;
};

// The cart list of a page: does not own its carts, uses the page's lock, gives every audio cart
// a player when it enters and lets the player go when the cart leaves, and keeps cart IDs
// unique.
class TActiveCartwallItemList : public TCartwallItemList {
    SENDALON_CLASS(TActiveCartwallItemList, TCartwallItemList)
public:
    static void DeclareClass(TClassDecl& c);
    // A list of no page (CreateEmpty, loading apart): no players.
    explicit TActiveCartwallItemList(IInstanceData* iInstance, bool iOwnsObjects = false);
    TActiveCartwallItemList(IInstanceData* iInstance, TCartwallPageControl* iPage, Ref<IMutex> iMutex);

    // Null outside the list or for a cart without player. Under the read lock.
    Ref<ICartPlayerControl> GetPlayerControl(int iIndex);
    Ref<TActiveCartwallItemMetadata> GetMetadata(int iIndex);
    // The page is going, or leaves its controller: every player is stopped and let go (a player
    // must not outlive the cartwall it plays on), and no cart gets one any more.
    void DetachPage();

protected:
    ~TActiveCartwallItemList() override = default;
    Ref<IInterface> CreateItemMetadata(IInterface* iItem) override;
    void DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex) override;

private:
    TCartwallPageControl* fPage = nullptr;  // weak; cleared by the page before it goes
};

class TCartwallPageControl : public TSerializableObject, public virtual ICartwallPageControl {
    SENDALON_CLASS(TCartwallPageControl, TSerializableObject)
public:
    // Change bits.
    static constexpr std::uint32_t ctItems = 0x01;   // the cart list changed
    static constexpr std::uint32_t ctItem = 0x02;    // a cart changed
    static constexpr std::uint32_t ctPlayer = 0x04;  // a cart player changed
    static constexpr std::uint32_t ctAll = 0xFFFFFFFFu;

    // XML node "CartwallPage" without "Class", queue mqtAudio, change message
    // MSG_CARTWALLPAGE_CHANGE.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TCartwallPageControl>& f);

    // A page needs its controller: "Default constructor cannot be used".
    explicit TCartwallPageControl(IInstanceData* iInstance);
    // iMutex: the controller's lock, which the page, its cart list and its players share.
    TCartwallPageControl(IInstanceData* iInstance, Ref<IMutex> iMutex, ICartwallControl* iCartwallControl);

    // The page leaves its controller (deleted, closed, or the controller goes): it forgets the
    // controller and lets its players go; the carts stay. A page held elsewhere then has no grid
    // and plays nothing.
    void DetachCartwallControl();
    // The controller of the page, without a reference (null once it is gone). Under the lock.
    ICartwallControl* CartwallControl() const { return fCartwallControl; }

    // ICartwallPageControl
    Ref<ICartwallControl> GetCartwallControl() override;
    QString GetCaption() override;
    void SetCaption(const QString& iValue) override;
    QString GetFilename() override;
    void SetFilename(const QString& iValue) override;
    bool GetModified() override;
    void SetModified(bool iValue) override;
    Ref<ICartwallItemList> GetItems() override;
    Ref<IStrings> GetSequence() override;
    void SetSequence(IStrings* iValue) override;
    Ref<ICartPlayerControl> GetPlayerControl(int iIndex) override;
    Ref<ICartPlayerControl> GetPlayerControlOfItem(ICartwallItem* iItem) override;
    Ref<ICartwallItem> GetCurrentItem() override;
    void GetCurrentItemEx(Ref<ICartwallItem>& oItem, std::int64_t& oStartTickCount) override;
    bool PositionItem(ICartwallItem* iItem, const QRect& iNewRect) override;
    Ref<ICartwallItem> GetItemAtPos(const QPoint& iPosition) override;
    bool GetFirstFreeSpot(const QPoint& iFrom, QPoint& oResult) override;
    bool AddPlaylistItems(IPlaylist* iItems, const QPoint& iPoint, bool iAllowReplaceForFirst) override;
    int GetActiveItemCount() override;
    Ref<ICartwallItem> GetCurrentInSequence() override;
    Ref<ICartwallItem> GetNextInSequence() override;
    void StartNext() override;
    void StopAll() override;
    void FadeOutAll() override;
    bool CanCloseItem(ICartwallItem* iItem) override;
    void SelectItem(ICartwallItem* iItem) override;
    void UnselectItem(ICartwallItem* iItem) override;
    void LoadFromFile(const QString& iFilename) override;
    void LoadFromV4XML(ISXMLNode* iXML) override;
    void SaveToFile(const QString& iFilename) override;

    Ref<ISerializable> CreateSameClass() override;

protected:
    ~TCartwallPageControl() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    void DoQueryChanged(bool& ioChanged) override;
    // The update pass: current cart, sequence, numbering, modified detection.
    void IncUpdateState() override;
    void AfterLoad() override;

private:
    void ExecuteTriggers(ICartwallItem* iItem, SendalonTypes::TCartwallTriggerCondition iCondition);
    void UpdateCurrentItem();
    void UpdateSequence();
    void UpdateNumbering();
    void DetectModified();
    void MarkNotModified();
    // Every player of the page with its cart, in list order. Under the lock.
    std::vector<std::pair<Ref<ICartwallItem>, Ref<ICartPlayerControl>>> Players();

    QString fCaption;
    Ref<TActiveCartwallItemList> fItems;
    Ref<IStrings> fSequence;
    QString fFilename;
    bool fModified = false;
    QString fHashBeforeModified;
    ICartwallControl* fCartwallControl = nullptr;  // weak: the controller outlives its pages
    bool fCartwallControlChanged = false;
    Ref<ICartwallItem> fCurrentItem;
    std::int64_t fCurrentItemStartTickCount = 0;
    Ref<ICartwallItem> fCurrentInSequence;
    Ref<ICartwallItem> fNextInSequence;
};
