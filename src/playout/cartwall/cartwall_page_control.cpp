/*
 * Keeps one cartwall page: its carts, a player per audio cart, the play sequence, the cart numbers
 * and the modified flag. The cart list makes a player when a cart is inserted and silences it when
 * the cart leaves. Messages from list, players and controller reach HandleMessage, which marks
 * what changed or runs a cart's triggers; IncUpdateState then derives the current cart, the
 * sequence position, the numbers and the modified state anew. Page, cart list and players share
 * one lock. The controller is held as a plain pointer, so it must be detached from the page before
 * it goes away.
 */
#include "playout/cartwall/cartwall_page_control.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/field_table.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "playlist/item/playlist_item.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/carts/cartwall_page_file.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

bool IsPlayingOrFading(ICartPlayerControl* iPlayer)
{
    if (!iPlayer)
        return false;
    const TPlayerState state = iPlayer->GetState();
    return state == psPlaying || state == psFading;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Metadata and cart list

void TActiveCartwallItemMetadata::DeclareClass(TClassDecl& c) { c.ID("ActiveCartwallItemMetadata"); }

TActiveCartwallItemMetadata::TActiveCartwallItemMetadata(IInstanceData* iInstance, TSerializableList* iOwner)
    : TSerializableListMetadata(iInstance, iOwner)
{ }

void TActiveCartwallItemList::DeclareClass(TClassDecl& c) { c.ID("ActiveCartwallItemList"); }

TActiveCartwallItemList::TActiveCartwallItemList(IInstanceData* iInstance, bool iOwnsObjects)
    : TCartwallItemList(iInstance, iOwnsObjects)
{ }

TActiveCartwallItemList::TActiveCartwallItemList(IInstanceData* iInstance, TCartwallPageControl* iPage,
                                                 Ref<IMutex> iMutex)
    : TCartwallItemList(iInstance, false), fPage(iPage)
{
    if (iMutex)
        SetSharedLock(std::move(iMutex));
}

Ref<TActiveCartwallItemMetadata> TActiveCartwallItemList::GetMetadata(int iIndex)
{
    TReadScope read(*this);
    if (iIndex < 0 || iIndex >= GetCount())
        return {};
    return Ref<TActiveCartwallItemMetadata>(dynamic_cast<TActiveCartwallItemMetadata*>(GetListItemMetadata(iIndex).get()));
}

Ref<ICartPlayerControl> TActiveCartwallItemList::GetPlayerControl(int iIndex)
{
    Ref<TActiveCartwallItemMetadata> metadata = GetMetadata(iIndex);
    return metadata ? metadata->GetPlayerControl() : Ref<ICartPlayerControl>();
}

// Cuts the list off from its page while the carts stay in it. The page pointer is cleared under
// the lock, so a cart inserted later gets neither a player nor an observer. The message handle is
// read before that, as it is still needed to unsubscribe the page from the players.
void TActiveCartwallItemList::DetachPage()
{
    std::vector<Ref<ICartPlayerControl>> players;
    TMessageHandle page = 0;
    {
        TUpdateScope update(*this);
        if (fPage)
            page = fPage->GetMessageHandle();
        fPage = nullptr;
        for (int index = 0; index < GetCount(); ++index)
            if (Ref<TActiveCartwallItemMetadata> metadata = GetMetadata(index))
                if (Ref<ICartPlayerControl> player = metadata->GetPlayerControl()) {
                    players.push_back(player);
                    metadata->SetPlayerControl({});
                }
        for (const Ref<ICartPlayerControl>& player : players) {
            if (page)
                player->RemoveObserver(page);
            player->Stop();
        }
    }
    // The last references go here; a player's release cancels its load and never waits.
    players.clear();
}

// A player is made for audio carts while the list has a page and the page a controller; otherwise
// the metadata stays without one and GetPlayerControl answers null. The player shares the list's
// mutex and has the controller as its host.
Ref<IInterface> TActiveCartwallItemList::CreateItemMetadata(IInterface* iItem)
{
    Ref<TActiveCartwallItemMetadata> metadata = Create<TActiveCartwallItemMetadata>(Instance(), this);
    auto* cart = dynamic_cast<IAudioCartwallItem*>(iItem);
    ICartwallControl* control = fPage ? fPage->CartwallControl() : nullptr;
    if (cart && control)
        metadata->SetPlayerControl(Ref<ICartPlayerControl>(
            Create<TCartPlayerControl>(Instance(), cart, ObjectMutex(), static_cast<ICartPlayerHost*>(control)).get()));
    return Ref<IInterface>(static_cast<ISerializableListMetadata*>(metadata.get()));
}

void TActiveCartwallItemList::DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TCartwallItemList::DoAfterInsert(iItem, iMetadata, iIndex);
    if (auto* metadata = dynamic_cast<TActiveCartwallItemMetadata*>(iMetadata))
        if (Ref<ICartPlayerControl> player = metadata->GetPlayerControl(); player && fPage)
            player->AddObserver(fPage->GetMessageHandle());
    auto* cart = dynamic_cast<ICartwallItem*>(iItem);
    if (!cart)
        return;
    // Triggers and the NEXT sequence find carts by ID: a cart without one, or with the ID of
    // another cart of the page (a pasted or duplicated cart), gets a fresh one.
    const QString id = cart->GetID();
    // An empty ID skips the search at once. The loop can meet the new cart itself, hence the test
    // for identity: without it the cart would clash with its own ID.
    bool unique = !id.isEmpty();
    for (int index = 0; unique && index < GetCount(); ++index) {
        Ref<ICartwallItem> other = GetItem(index);
        if (other.get() != cart && other->GetID() == id)
            unique = false;
    }
    if (!unique)
        cart->SetID(NewCartwallItemID());
}

// The page stops observing before the player is stopped, so the stop of a cart that has left is
// not reported to it.
void TActiveCartwallItemList::DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TCartwallItemList::DoAfterDelete(iItem, iMetadata, iIndex);
    if (auto* metadata = dynamic_cast<TActiveCartwallItemMetadata*>(iMetadata)) {
        if (Ref<ICartPlayerControl> player = metadata->GetPlayerControl()) {
            if (fPage)
                player->RemoveObserver(fPage->GetMessageHandle());
            // A cart that leaves the page goes silent with it; the player's release cancels a
            // running load and never waits for it.
            player->Stop();
            metadata->SetPlayerControl({});
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Page

void TCartwallPageControl::DeclareClass(TClassDecl& c)
{
    c.ID("CartwallPageControl")
        .Add<PersistentXMLNodeNameAttribute>(u"CartwallPage"_s)
        .Add<PersistencyUseClassNameAttribute>(false)
        .Queue(mqtAudio)
        .ChangeMessage(MSG_CARTWALLPAGE_CHANGE)
        .Add(PersistentFields<TCartwallPageControl>());
}

void TCartwallPageControl::DeclareFields(TFieldDecl<TCartwallPageControl>& f)
{
    // These three fields make up a saved page. File name, modified flag and the current and next
    // carts are left out, as they are set or derived while the page is open.
    f.String(&TCartwallPageControl::fCaption, "Caption", "");
    f.Serializable(&TCartwallPageControl::fItems, "CartwallItems");
    f.Strings(&TCartwallPageControl::fSequence, "Sequence", "Item");
}

TCartwallPageControl::TCartwallPageControl(IInstanceData* iInstance) : TSerializableObject(iInstance)
{
    throw Exception(u"Default constructor cannot be used"_s);
}

TCartwallPageControl::TCartwallPageControl(IInstanceData* iInstance, Ref<IMutex> iMutex,
                                           ICartwallControl* iCartwallControl)
    : TSerializableObject(iInstance), fCartwallControl(iCartwallControl)
{
    // The shared lock has to be in place before the list is created, since the list gets whatever
    // ObjectMutex() answers at that moment.
    if (iMutex)
        SetSharedLock(iMutex);
    fItems = Create<TActiveCartwallItemList>(iInstance, this, ObjectMutex());
    fSequence = Ref<IStrings>(new TStringsAdapter());
}

TCartwallPageControl::~TCartwallPageControl() = default;

Ref<ISerializable> TCartwallPageControl::CreateSameClass()
{
    throw Exception(u"Default constructor cannot be used"_s);
}

// The page subscribes to its list and to the controller; BeforeDestruction undoes both,
// DetachCartwallControl the second. The hash of the empty page then becomes the first baseline for
// DetectModified.
void TCartwallPageControl::AfterConstruction()
{
    TSerializableObject::AfterConstruction();
    const TMessageHandle handle = GetMessageHandle();
    fItems->AddObserver(handle);
    if (fCartwallControl)
        fCartwallControl->AddObserver(handle);
    TUpdateScope update(*this);
    MarkNotModified();
}

// The deleting flag comes first, so HandleMessage and IncUpdateState leave the page's state alone
// while it is taken apart. Clear must run before DetachPage, because DoAfterDelete needs the
// page's handle to unsubscribe from the players. DetachPage then clears the list's pointer to the
// page, which matters when someone still holds the list from GetItems.
void TCartwallPageControl::BeforeDestruction()
{
    SetDeletingFlag();
    const TMessageHandle handle = GetMessageHandle();
    ICartwallControl* control = nullptr;
    {
        TUpdateScope update(*this);
        control = std::exchange(fCartwallControl, nullptr);
        fCurrentItem.reset();
        fCurrentInSequence.reset();
        fNextInSequence.reset();
    }
    if (control)
        control->RemoveObserver(handle);
    fItems->RemoveObserver(handle);
    // The carts leave the page, and their players with them.
    fItems->Clear();
    fItems->DetachPage();
    TSerializableObject::BeforeDestruction();
}

// For a page that outlives its controller: it keeps carts, caption and file name but loses its
// players, and from then on finds no free cell and assigns no numbers. The pointer is swapped for
// null under the lock, so a second call does not unsubscribe again.
void TCartwallPageControl::DetachCartwallControl()
{
    ICartwallControl* control = nullptr;
    {
        TUpdateScope update(*this);
        control = std::exchange(fCartwallControl, nullptr);
        fCurrentItem.reset();
        fCurrentInSequence.reset();
        fNextInSequence.reset();
    }
    if (control)
        control->RemoveObserver(GetMessageHandle());
    fItems->DetachPage();
}

// ---------------------------------------------------------------------------------------------
// Properties

Ref<ICartwallControl> TCartwallPageControl::GetCartwallControl()
{
    TReadScope read(*this);
    return Ref<ICartwallControl>(fCartwallControl);
}

QString TCartwallPageControl::GetCaption() { return ReadField(fCaption); }
void TCartwallPageControl::SetCaption(const QString& iValue) { WriteFieldDefault(fCaption, iValue); }
QString TCartwallPageControl::GetFilename() { return ReadField(fFilename); }
void TCartwallPageControl::SetFilename(const QString& iValue) { WriteFieldDefault(fFilename, iValue); }
bool TCartwallPageControl::GetModified() { return ReadField(fModified); }

// Clearing the flag also takes a new baseline hash; otherwise DetectModified would compare with
// the old one and could set the flag again at the next pass.
void TCartwallPageControl::SetModified(bool iValue)
{
    TUpdateScope update(*this);
    if (fModified != iValue) {
        fModified = iValue;
        fChanged |= ctAll;
    }
    if (!fModified)
        fHashBeforeModified = GetHash(0);
}

void TCartwallPageControl::MarkNotModified()
{
    fModified = false;
    fHashBeforeModified = GetHash(0);
    fChanged |= ctAll;
}

Ref<ICartwallItemList> TCartwallPageControl::GetItems() { return Ref<ICartwallItemList>(fItems.get()); }

Ref<IStrings> TCartwallPageControl::GetSequence()
{
    TReadScope read(*this);
    Ref<IStrings> copy(new TStringsAdapter());
    copy->Assign(fSequence.get());
    return copy;
}

void TCartwallPageControl::SetSequence(IStrings* iValue)
{
    TUpdateScope update(*this);
    fSequence->Clear();
    if (iValue)
        fSequence->Assign(iValue);
    fChanged |= ctAll;
}

Ref<ICartPlayerControl> TCartwallPageControl::GetPlayerControl(int iIndex) { return fItems->GetPlayerControl(iIndex); }

// The read scope spans both calls, so the index cannot shift between finding the cart and fetching
// its player. A null cart and one that is not on the page both give null.
Ref<ICartPlayerControl> TCartwallPageControl::GetPlayerControlOfItem(ICartwallItem* iItem)
{
    TReadScope read(*fItems);
    const int index = iItem ? fItems->IndexOf(iItem) : -1;
    return index < 0 ? Ref<ICartPlayerControl>() : fItems->GetPlayerControl(index);
}

Ref<ICartwallItem> TCartwallPageControl::GetCurrentItem() { return ReadField(fCurrentItem); }

void TCartwallPageControl::GetCurrentItemEx(Ref<ICartwallItem>& oItem, std::int64_t& oStartTickCount)
{
    TReadScope read(*this);
    oItem = fCurrentItem;
    oStartTickCount = fCurrentItemStartTickCount;
}

// Makes a snapshot of the carts that have a player, with references held. Callers can therefore
// stop or start players while looping, without depending on the list staying as it is.
std::vector<std::pair<Ref<ICartwallItem>, Ref<ICartPlayerControl>>> TCartwallPageControl::Players()
{
    std::vector<std::pair<Ref<ICartwallItem>, Ref<ICartPlayerControl>>> players;
    TReadScope read(*fItems);
    const int count = fItems->GetCount();
    players.reserve(std::size_t(count));
    for (int index = 0; index < count; ++index)
        if (Ref<ICartPlayerControl> player = fItems->GetPlayerControl(index))
            players.emplace_back(fItems->GetItem(index), player);
    return players;
}

// ---------------------------------------------------------------------------------------------
// Grid

Ref<ICartwallItem> TCartwallPageControl::GetItemAtPos(const QPoint& iPosition)
{
    TReadScope read(*fItems);
    for (int index = 0; index < fItems->GetCount(); ++index) {
        Ref<ICartwallItem> cart = fItems->GetItem(index);
        if (cart->GetRect().Contains(iPosition.x(), iPosition.y()))
            return cart;
    }
    return {};
}

// Walks the grid in lines: columns in the two top-to-bottom modes, rows in the others, cnNone
// included. On a 6 × 4 grid by rows, a start at column 4, row 1 tries columns 4 and 5 of row 1,
// then row 2 from column 0; cells before the start are not tried. oResult is left alone when no
// cell is free.
bool TCartwallPageControl::GetFirstFreeSpot(const QPoint& iFrom, QPoint& oResult)
{
    TReadScope read(*this);
    if (!fCartwallControl)
        return false;
    const int width = fCartwallControl->GetGridWidth();
    const int height = fCartwallControl->GetGridHeight();
    const TCartwallNumbering numbering = fCartwallControl->GetNumbering();
    const bool columns = numbering == cnTopToBottom || numbering == cnTopToBottomOccupied;
    const int outer = columns ? width : height;
    const int inner = columns ? height : width;
    const int fromOuter = columns ? iFrom.x() : iFrom.y();
    const int fromInner = columns ? iFrom.y() : iFrom.x();
    for (int o = std::max(0, fromOuter); o < outer; ++o)
        for (int i = o == fromOuter ? std::max(0, fromInner) : 0; i < inner; ++i) {
            const QPoint cell = columns ? QPoint(o, i) : QPoint(i, o);
            if (!GetItemAtPos(cell)) {
                oResult = cell;
                return true;
            }
        }
    return false;
}

// QRect's right and bottom are the last cells covered, while TCartRect ends one past them: a
// rectangle over columns 2 to 3 of row 1 becomes {2, 1, 4, 2}. The cart's own cells are left out
// of the test, so it can move or grow over the place it already covers.
bool TCartwallPageControl::PositionItem(ICartwallItem* iItem, const QRect& iNewRect)
{
    TReadScope read(*fItems);
    if (!iItem || fItems->IndexOf(iItem) < 0)
        return false;
    // Cells covered, inclusive on both ends, against every other cart's cells.
    const TCartRect wanted{iNewRect.left(), iNewRect.top(), iNewRect.right() + 1, iNewRect.bottom() + 1};
    for (int index = 0; index < fItems->GetCount(); ++index) {
        Ref<ICartwallItem> other = fItems->GetItem(index);
        if (other.get() == iItem)
            continue;
        if (other->GetRect().Intersects(wanted))
            return false;
    }
    iItem->SetRect(wanted);
    return true;
}

bool TCartwallPageControl::AddPlaylistItems(IPlaylist* iItems, const QPoint& iPoint, bool iAllowReplaceForFirst)
{
    TUpdateScope update(*this);
    if (!iItems || !fCartwallControl)
        return false;
    const int defaultWidth = fCartwallControl->GetDefaultWidth();
    const int defaultHeight = fCartwallControl->GetDefaultHeight();
    bool added = false;
    const int count = iItems->GetCount();
    for (int index = 0; index < count; ++index) {
        // Just the first item may push out a cart, and just one that neither plays nor fades. A
        // playing occupant stays, and the item goes to the next free cell.
        if (index == 0 && iAllowReplaceForFirst)
            if (Ref<ICartwallItem> occupant = GetItemAtPos(iPoint); occupant && CanCloseItem(occupant.get()))
                fItems->Remove(occupant.get());
        QPoint cell;
        if (!GetFirstFreeSpot(iPoint, cell))
            return false;
        std::optional<TCartRect> rect;
        // Starts with the default size and shrinks until no other cart is covered, height first: a
        // default of 2 × 2 tries 2 × 2, 2 × 1, 1 × 2 and 1 × 1 (width × height). The last one
        // fits, as the cell itself is free.
        for (int w = defaultWidth; w >= 1 && !rect; --w)
            for (int h = defaultHeight; h >= 1 && !rect; --h) {
                const TCartRect candidate{cell.x(), cell.y(), cell.x() + w, cell.y() + h};
                bool free = true;
                for (int c = 0; free && c < fItems->GetCount(); ++c)
                    free = !fItems->GetItem(c)->GetRect().Intersects(candidate);
                if (free)
                    rect = candidate;
            }
        if (!rect)
            continue;
        Ref<IPlaylistItem> item = iItems->GetItem(index);
        Ref<TAudioCartwallItem> cart = Create<TAudioCartwallItem>(Instance(), item.get());
        cart->SetRect(*rect);
        fItems->Add(static_cast<ICartwallItem*>(cart.get()));
        added = true;
    }
    return added;
}

// ---------------------------------------------------------------------------------------------
// Playing

int TCartwallPageControl::GetActiveItemCount()
{
    int active = 0;
    for (const auto& [cart, player] : Players())
        if (player->GetState() == psPlaying)
            ++active;
    return active;
}

Ref<ICartwallItem> TCartwallPageControl::GetCurrentInSequence() { return ReadField(fCurrentInSequence); }
Ref<ICartwallItem> TCartwallPageControl::GetNextInSequence() { return ReadField(fNextInSequence); }

// Works on the carts found by the last UpdateSequence. Either may be null: with nothing playing,
// the first stopped cart is just started; with no stopped cart left behind it, the current one is
// just stopped.
void TCartwallPageControl::StartNext()
{
    TUpdateScope update(*this);
    // Both are looked up before either click: stopping the current cart must not make it the
    // next one again.
    Ref<ICartPlayerControl> current = GetPlayerControlOfItem(fCurrentInSequence.get());
    Ref<ICartPlayerControl> next = GetPlayerControlOfItem(fNextInSequence.get());
    if (current)
        current->Click();
    if (next)
        next->Click();
}

void TCartwallPageControl::StopAll()
{
    TUpdateScope update(*this);
    for (const auto& [cart, player] : Players())
        player->StopOrFadeOut();
}

void TCartwallPageControl::FadeOutAll()
{
    TUpdateScope update(*this);
    for (const auto& [cart, player] : Players())
        player->FadeOut();
}

bool TCartwallPageControl::CanCloseItem(ICartwallItem* iItem)
{
    TReadScope read(*this);
    return !IsPlayingOrFading(GetPlayerControlOfItem(iItem).get());
}

void TCartwallPageControl::SelectItem(ICartwallItem* iItem)
{
    TUpdateScope update(*this);
    if (!iItem || iItem->GetSelected())
        return;
    // The column rule needs fixed positions, so it applies in the two plain numbering modes and is
    // passed over in the others. A cart's column is worked out from its number, not its rectangle:
    // on a 6-wide grid by rows, number 9 stands for column 2.
    if (fCartwallControl && fCartwallControl->GetOptions().Contains(coSelectionInterlockColumn)) {
        const TCartwallNumbering numbering = fCartwallControl->GetNumbering();
        if (numbering == cnLeftToRight || numbering == cnTopToBottom) {
            const int column = fCartwallControl->IndexToPosition(iItem->GetIndex()).x();
            std::vector<std::pair<Ref<ICartwallItem>, Ref<ICartPlayerControl>>> inColumn;
            {
                TReadScope read(*fItems);
                for (int index = 0; index < fItems->GetCount(); ++index) {
                    Ref<ICartwallItem> cart = fItems->GetItem(index);
                    if (fCartwallControl->IndexToPosition(cart->GetIndex()).x() == column)
                        inColumn.emplace_back(cart, fItems->GetPlayerControl(index));
                }
            }
            // With the second option the whole request is dropped while a cart in the column plays
            // or fades, before a selection has changed.
            if (fCartwallControl->GetOptions().Contains(coSelectionInterlockColumnPlaying))
                for (const auto& [cart, player] : inColumn)
                    if (IsPlayingOrFading(player.get()))
                        return;
            for (const auto& [cart, player] : inColumn)
                cart->SetSelected(false);
        }
    }
    iItem->SetSelected(true);
}

void TCartwallPageControl::UnselectItem(ICartwallItem* iItem)
{
    TUpdateScope update(*this);
    if (iItem)
        iItem->SetSelected(false);
}

// ---------------------------------------------------------------------------------------------
// Files

void TCartwallPageControl::SaveToFile(const QString& iFilename)
{
    // File name and baseline change after the write has returned; if it throws, the page keeps its
    // old name and its modified flag.
    TUpdateScope update(*this);
    SaveCartwallPageFile(this, iFilename);
    fFilename = iFilename;
    MarkNotModified();
}

void TCartwallPageControl::LoadFromFile(const QString& iFilename)
{
    // Read and parsed before the page is touched: a broken file changes nothing.
    Ref<ISXMLDocument> document = LoadCartwallPageDocument(Instance(), iFilename);
    TUpdateScope update(*this);
    // A legacy cart set gets its caption from the file name and leaves fFilename as it was; a page
    // file is read through the persistent fields, caption included, and becomes the page's file.
    if (IsLegacyCartSetFile(iFilename)) {
        if (Ref<ISXMLNode> cartWall = LegacyCartWallNode(document.get())) {
            LoadFromV4XML(cartWall.get());
            fCaption = LegacyCartSetCaption(iFilename);
        }
    } else {
        LoadFromXML(document->GetDocumentElement().get());
        fFilename = iFilename;
    }
    MarkNotModified();
}

void TCartwallPageControl::LoadFromV4XML(ISXMLNode* iXML)
{
    // The loader gets the page's own cell search, so the carts it places that way follow the
    // current numbering direction. Without a controller that search finds nothing.
    TUpdateScope update(*this);
    LoadLegacyCartSet(Instance(), iXML, fItems.get(),
                      [this](const QPoint& iFrom, QPoint& oCell) { return GetFirstFreeSpot(iFrom, oCell); });
}

void TCartwallPageControl::AfterLoad()
{
    TSerializableObject::AfterLoad();
    MarkNotModified();
}

// ---------------------------------------------------------------------------------------------
// Messages and the update pass

void TCartwallPageControl::HandleMessage(const TMessageRec& iMessage)
{
    TSerializableObject::HandleMessage(iMessage);
    if (IsDeleting())
        return;
    switch (iMessage.MessageType) {
    case MSG_CARTWALLITEMS_CHANGE: fChanged |= ctItems; break;
    case MSG_CARTWALLITEMS_ITEMCHANGE: fChanged |= ctItem; break;
    case MSG_CARTPLAYERCONTROL_CHANGE: fChanged |= ctPlayer; break;
    case MSG_CARTPLAYERCONTROL_TRIGGERS: {
        if (iMessage.Data.size() < 2)
            break;
        Ref<ICartwallItem> cart = QueryRef<ICartwallItem>(iMessage.Data.at(0).value<Ref<IInterface>>().get());
        const int condition = iMessage.Data.at(1).toInt();
        if (cart && condition >= 0 && condition < EnumValueCount<TCartwallTriggerCondition>)
            ExecuteTriggers(cart.get(), TEnum<TCartwallTriggerCondition>::FromOrd(condition));
        break;
    }
    // Not a change of the page's own data, so it is kept apart from fChanged until DoQueryChanged
    // reports it. The update pass then renumbers the carts if the numbering mode has changed.
    case MSG_CARTWALLCONTROL_CHANGE: fCartwallControlChanged = true; break;
    default: break;
    }
}

// Runs the cart's triggers for one condition. The message may be handled after the cart has left
// the page, and then nothing happens.
void TCartwallPageControl::ExecuteTriggers(ICartwallItem* iItem, TCartwallTriggerCondition iCondition)
{
    if (fItems->IndexOf(iItem) < 0)
        return;
    Ref<ICartwallTriggerList> triggers = iItem->GetTriggers();
    if (!triggers)
        return;
    // Matching triggers are collected first, so the list is no longer being walked, nor its read
    // scope held, while players start and stop.
    std::vector<Ref<ICartwallTrigger>> matching;
    {
        TReadScope read(*triggers);
        for (int index = 0; index < triggers->GetCount(); ++index)
            if (Ref<ICartwallTrigger> trigger = triggers->GetItem(index); trigger->GetCondition() == iCondition)
                matching.push_back(trigger);
    }
    for (const Ref<ICartwallTrigger>& trigger : matching) {
        // The other cart is looked up by ID, and that ID may name a cart that is gone. Then no
        // player is found and a start, stop or fade does nothing, but the additional actions still
        // run.
        Ref<ICartwallItem> other = fItems->FindByUniqueID(trigger->GetOtherItem());
        Ref<ICartPlayerControl> player = other ? GetPlayerControlOfItem(other.get()) : Ref<ICartPlayerControl>();
        switch (trigger->GetAction()) {
        case taStartItem:
            if (player)
                player->Play();
            break;
        case taStopItem:
            if (player)
                player->Stop();
            break;
        case taFadeOutItem:
            if (player)
                player->FadeOut();
            break;
        case taStopAllOnThisPage:
        case taFadeOutAllOnThisPage:
            for (const auto& [cart, each] : Players()) {
                // The triggering cart is spared, so a cart can silence the rest of the page as it
                // starts.
                if (cart.get() == iItem)
                    continue;
                if (trigger->GetAction() == taStopAllOnThisPage)
                    each->StopOrFadeOut();
                else
                    each->FadeOut();
            }
            break;
        default: break;
        }
        // As for remotes and cue markers: actions without a playlist of their own act on the first.
        if (Ref<IActionList> actions = trigger->GetAdditionalActions())
            actions->ExecuteAsync(0, 0);
    }
}

void TCartwallPageControl::DoQueryChanged(bool& ioChanged)
{
    TSerializableObject::DoQueryChanged(ioChanged);
    // The flag is cleared as it is read, so one change of the controller is reported once and not
    // again at later queries.
    if (fCartwallControlChanged) {
        fCartwallControlChanged = false;
        ioChanged = true;
    }
}

void TCartwallPageControl::IncUpdateState()
{
    TSerializableObject::IncUpdateState();
    if (IsDeleting())
        return;
    // DetectModified comes last, so its hash is taken after the numbers have been assigned.
    UpdateCurrentItem();
    UpdateSequence();
    UpdateNumbering();
    DetectModified();
}

void TCartwallPageControl::UpdateCurrentItem()
{
    fCurrentItem.reset();
    fCurrentItemStartTickCount = 0;
    for (const auto& [cart, player] : Players()) {
        if (!IsPlayingOrFading(player.get()))
            continue;
        Ref<ISourceControl> source = player->GetCurrentSourceControl();
        const std::int64_t started = source ? source->GetStartTickCount() : 0;
        // The test for an empty fCurrentItem lets a cart without a source, whose start is 0, still
        // become current when nothing else plays. With starts of 0, 500 and 300 the second cart is
        // chosen; equal starts keep the earlier cart in the list.
        if (!fCurrentItem || started > fCurrentItemStartTickCount) {
            fCurrentItem = cart;
            fCurrentItemStartTickCount = started;
        }
    }
}

// The current cart is the last playing one in the sequence, the next is the first stopped one
// behind it. States stopped, playing, empty, stopped make entry 1 current and entry 3 next. The
// search does not wrap around, and with nothing playing it begins at entry 0 because current is
// -1. A fading cart does not hold the position.
void TCartwallPageControl::UpdateSequence()
{
    fCurrentInSequence.reset();
    fNextInSequence.reset();
    std::vector<std::pair<Ref<ICartwallItem>, TPlayerState>> entries;
    for (int index = 0; index < fSequence->GetCount(); ++index) {
        Ref<ICartwallItem> cart = fItems->FindByUniqueID(fSequence->GetItem(index));
        if (!cart)
            continue;
        Ref<ICartPlayerControl> player = GetPlayerControlOfItem(cart.get());
        entries.emplace_back(cart, player ? player->GetState() : psEmpty);
    }
    int current = -1;
    for (int index = 0; index < int(entries.size()); ++index)
        if (entries[std::size_t(index)].second == psPlaying)
            current = index;
    if (current >= 0)
        fCurrentInSequence = entries[std::size_t(current)].first;
    for (int index = current + 1; index < int(entries.size()); ++index)
        if (entries[std::size_t(index)].second == psStopped) {
            fNextInSequence = entries[std::size_t(index)].first;
            break;
        }
}

// Gives the carts the numbers by which they are addressed, with 0 for none. The modes by position
// leave gaps for empty cells, the occupied modes count the carts through; an unknown mode leaves
// the numbers alone.
void TCartwallPageControl::UpdateNumbering()
{
    if (!fCartwallControl)
        return;
    const TCartwallNumbering numbering = fCartwallControl->GetNumbering();
    const int width = fCartwallControl->GetGridWidth();
    const int height = fCartwallControl->GetGridHeight();
    std::vector<Ref<ICartwallItem>> carts;
    {
        TReadScope read(*fItems);
        for (int index = 0; index < fItems->GetCount(); ++index)
            carts.push_back(fItems->GetItem(index));
    }
    struct TPlaced {
        Ref<ICartwallItem> Cart;
        int Left;
        int Top;
    };
    std::vector<TPlaced> placed;
    placed.reserve(carts.size());
    for (const Ref<ICartwallItem>& cart : carts) {
        const TCartRect rect = cart->GetRect();
        placed.push_back({cart, rect.Left, rect.Top});
    }
    switch (numbering) {
    case cnNone:
        for (const TPlaced& p : placed)
            p.Cart->SetIndex(0);
        break;
    case cnLeftToRight:
    case cnTopToBottom: {
        std::vector<int> taken;
        for (const TPlaced& p : placed) {
            // On a 6 × 4 grid, column 2 and row 1 give 1 × 6 + 2 + 1 = 9 by rows and 2 × 4 + 1 + 1
            // = 10 by columns.
            int number = numbering == cnLeftToRight ? p.Top * width + p.Left + 1 : p.Left * height + p.Top + 1;
            // A number is given out once: of two carts with the same one, the first in list order
            // keeps it and the other gets 0.
            if (number == 0 || std::find(taken.begin(), taken.end(), number) != taken.end())
                number = 0;
            else
                taken.push_back(number);
            p.Cart->SetIndex(number);
        }
        break;
    }
    case cnLeftToRightOccupied:
    case cnTopToBottomOccupied: {
        const bool rowsFirst = numbering == cnLeftToRightOccupied;
        // Sorts by row and then column, or the reverse. Carts at (4, 0), (1, 0) and (0, 2), as
        // column and row, get 2, 1 and 3 by rows, and 3, 2 and 1 by columns. The stable sort keeps
        // list order for equal positions, so their numbers do not swap between passes.
        std::stable_sort(placed.begin(), placed.end(), [rowsFirst](const TPlaced& a, const TPlaced& b) {
            return rowsFirst ? std::pair(a.Top, a.Left) < std::pair(b.Top, b.Left)
                             : std::pair(a.Left, a.Top) < std::pair(b.Left, b.Top);
        });
        int number = 0;
        for (const TPlaced& p : placed)
            p.Cart->SetIndex(++number);
        break;
    }
    default: break;
    }
}

// Compares the page's hash with the baseline from the last save, load or reset. Once set, the flag
// stays until MarkNotModified or SetModified(false): taking an edit back by hand does not clear
// it, and no hash is computed here meanwhile.
void TCartwallPageControl::DetectModified()
{
    if (fModified)
        return;
    if (GetHash(0) != fHashBeforeModified) {
        fModified = true;
        fChanged |= ctAll;
    }
}
