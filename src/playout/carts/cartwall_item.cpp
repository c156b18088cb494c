/*
 * Implements the carts of a cartwall page: a base cart with position, options and triggers, an
 * audio cart that adds one playlist item, and the list that holds and searches them. A cart
 * observes its trigger list and its playlist item; their messages are matched by sender ID and
 * become change bits of the cart. After construction the playlist item is replaced only through
 * SetItem, so the observation always follows the item held. Saving and loading exist in two forms,
 * XML and persistent objects, and both keep the playlist item under the same name.
 */
#include "playout/carts/cartwall_item.h"

#include "app/factory/factory.h"
#include "classes/json/document_tree.h"
#include "classes/texts/value_text.h"
#include "classes/threads/message_queue.h"
#include "classes/xml/sxml.h"
#include "playlist/playlist/playlist_item_intf.h"

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

const QString kPlaylistItem = u"PlaylistItem"_s;

// Gives 0 for null and for an object that is not observable. The audio cart uses the same 0 to
// mean that no item is observed.
TObjectID ObjectIDOf(IInterface* iObject)
{
    if (auto* observable = dynamic_cast<IObservable*>(iObject))
        return observable->GetObjectID();
    return 0;
}

// Clones the item and asks the clone for the playlist item interface, so the result shares no
// object with the source; null stays null.
Ref<IPlaylistItem> CopyOfItem(IPlaylistItem* iItem)
{
    if (!iItem)
        return nullptr;
    return QueryRef<IPlaylistItem>(iItem->Clone().get());
}

}  // namespace

QString NewCartwallItemID() { return CreateGUIDString(); }

// ---------------------------------------------------------------------------------------------
// TBaseCartwallItem

void TBaseCartwallItem::DeclareClass(TClassDecl& c)
{
    c.ID("BaseCartwallItem")
        .Description("Cartwall item")
        .Add<PersistentXMLNodeNameAttribute>(u"CartwallItem"_s)
        .Add<PersistencyUseClassNameAttribute>(true)
        .Queue(mqtAudio)
        .ChangeMessage(MSG_CARTWALLITEM_CHANGE)
        .Add(PersistentFields<TBaseCartwallItem>());
}

void TBaseCartwallItem::DeclareFields(TFieldDecl<TBaseCartwallItem>& f)
{
    // fIndex and fSelected are not declared here, so these fields do not carry them into saved
    // data. The position fields share one change bit.
    f.String(&TBaseCartwallItem::fID, "ID", "").XMLAttribute();
    f.Integer(&TBaseCartwallItem::fLeft, "Left", 0).XMLAttribute().Change(ctPosition);
    f.Integer(&TBaseCartwallItem::fTop, "Top", 0).XMLAttribute().Change(ctPosition);
    f.Integer(&TBaseCartwallItem::fWidth, "Width", 1).XMLAttribute().Change(ctPosition);
    f.Integer(&TBaseCartwallItem::fHeight, "Height", 1).XMLAttribute().Change(ctPosition);
    f.EnumSet(&TBaseCartwallItem::fOptions, "Options", "Option", "").Change(ctOptions);
    f.Serializable(&TBaseCartwallItem::fTriggers, "Triggers", true);
}

TBaseCartwallItem::TBaseCartwallItem(IInstanceData* iInstance)
    : TSerializableObject(iInstance), fTriggers(Create<TCartwallTriggerList>(iInstance, true))
{ }

TBaseCartwallItem::~TBaseCartwallItem() = default;

void TBaseCartwallItem::AfterConstruction()
{
    TSerializableObject::AfterConstruction();
    // The list works under the cart's own lock, so cart fields and triggers are guarded together.
    // This happens before the list is observed.
    fTriggers->SetSharedLock(ObjectMutex());
    if (TMessageQueue* queue = MessageQueue())
        queue->BeginObserve(fTriggers.get());
}

void TBaseCartwallItem::BeforeDestruction()
{
    if (TMessageQueue* queue = MessageQueue())
        queue->EndObserve(fTriggers.get());
    TSerializableObject::BeforeDestruction();
}

void TBaseCartwallItem::SetMutex(Ref<IMutex> iValue)
{
    // The base takes the new lock first, because ObjectMutex is then read again and handed to the
    // trigger list. Without this the list would go on using the previous lock.
    TSerializableObject::SetMutex(std::move(iValue));
    if (fTriggers)
        fTriggers->SetSharedLock(ObjectMutex());
}

void TBaseCartwallItem::HandleMessage(const TMessageRec& iMessage)
{
    TSerializableObject::HandleMessage(iMessage);
    // Only the cart's own trigger list counts, and nothing is marked once destruction has begun.
    if (IsDeleting() || !fTriggers || iMessage.Sender != fTriggers->GetObjectID())
        return;
    switch (iMessage.MessageType) {
    case MSG_LIST_CHANGE:
    case MSG_LIST_ITEMCHANGE:
    case MSG_CARTWALLTRIGGERLIST_ITEMCHANGE:
        // An edit inside the trigger list counts as a change of the whole cart, so whoever
        // observes the cart need not observe its triggers too.
        fChanged |= ctAll;
        break;
    default:
        break;
    }
}

int TBaseCartwallItem::GetIndex() { return ReadField(fIndex); }
void TBaseCartwallItem::SetIndex(int iValue) { WriteField(fIndex, iValue, ctIndex); }
QString TBaseCartwallItem::GetID() { return ReadField(fID); }
void TBaseCartwallItem::SetID(const QString& iValue) { WriteField(fID, iValue, ctAll); }
int TBaseCartwallItem::GetLeft() { return ReadField(fLeft); }
void TBaseCartwallItem::SetLeft(int iValue) { WriteField(fLeft, std::int32_t(iValue), ctPosition); }
int TBaseCartwallItem::GetTop() { return ReadField(fTop); }
void TBaseCartwallItem::SetTop(int iValue) { WriteField(fTop, std::int32_t(iValue), ctPosition); }
int TBaseCartwallItem::GetWidth() { return ReadField(fWidth); }
void TBaseCartwallItem::SetWidth(int iValue) { WriteField(fWidth, std::int32_t(iValue), ctPosition); }
int TBaseCartwallItem::GetHeight() { return ReadField(fHeight); }
void TBaseCartwallItem::SetHeight(int iValue) { WriteField(fHeight, std::int32_t(iValue), ctPosition); }

TCartRect TBaseCartwallItem::GetRect()
{
    // All four values are read in one scope, so a concurrent SetRect cannot mix old and new edges.
    // Right and Bottom lie just past the cart: Left 2 with Width 3 gives Right 5.
    TReadScope read(*this);
    return TCartRect{fLeft, fTop, fLeft + fWidth, fTop + fHeight};
}

void TBaseCartwallItem::SetRect(const TCartRect& iValue)
{
    TUpdateScope update(*this);
    fLeft = iValue.Left;
    fTop = iValue.Top;
    // The size is derived back from the edges: Left 2 and Right 5 store Width 3, the inverse of
    // GetRect.
    fWidth = iValue.Right - iValue.Left;
    fHeight = iValue.Bottom - iValue.Top;
    fChanged |= ctAll;
}

TCartwallItemOptions TBaseCartwallItem::GetOptions() { return ReadField(fOptions); }

void TBaseCartwallItem::SetOptions(const TCartwallItemOptions& iValue)
{
    TUpdateScope update(*this);
    // Setting equal options leaves without a change bit, so observers are not told about a change
    // that did not happen.
    if (fOptions == iValue)
        return;
    DoSetOptions(iValue);
    fChanged |= ctOptions;
}

void TBaseCartwallItem::DoSetOptions(const TCartwallItemOptions& iValue) { fOptions = iValue; }

// Hands out the live list, not a copy; edits made through it come back to the cart as messages in
// HandleMessage.
Ref<ICartwallTriggerList> TBaseCartwallItem::GetTriggers() { return Ref<ICartwallTriggerList>(fTriggers.get()); }
// The placeholder caption, which an audio cart also shows while it has no playlist item.
QString TBaseCartwallItem::GetCaption() { return u"?"_s; }
bool TBaseCartwallItem::GetSelected() { return ReadField(fSelected); }
void TBaseCartwallItem::SetSelected(bool iValue) { WriteField(fSelected, iValue, ctAll); }

// ---------------------------------------------------------------------------------------------
// TAudioCartwallItem

void TAudioCartwallItem::DeclareClass(TClassDecl& c)
{
    c.ID("Audio").Description("Audio").Add(PersistentFields<TAudioCartwallItem>());
}

void TAudioCartwallItem::DeclareFields(TFieldDecl<TAudioCartwallItem>&) { }

TAudioCartwallItem::TAudioCartwallItem(IInstanceData* iInstance) : TBaseCartwallItem(iInstance) { }

TAudioCartwallItem::TAudioCartwallItem(IInstanceData* iInstance, IPlaylistItem* iPlaylistItem)
    : TBaseCartwallItem(iInstance), fPlaylistItem(iPlaylistItem)
{ }

TAudioCartwallItem::~TAudioCartwallItem() = default;

void TAudioCartwallItem::AfterConstruction()
{
    TBaseCartwallItem::AfterConstruction();
    // The item given at creation is observed from here on, as every later one.
    Ref<IPlaylistItem> item = std::exchange(fPlaylistItem, nullptr);
    // SetItem returns early for the item already held, so the field had to be emptied first;
    // otherwise the observation of the initial item would never begin.
    SetItem(std::move(item));
}

void TAudioCartwallItem::BeforeDestruction()
{
    {
        // The flag is set under the update lock before the item goes, so HandleMessage ignores
        // anything that still arrives during the teardown.
        TUpdateScope update(*this);
        SetDeletingFlag();
    }
    SetItem(nullptr);
    TBaseCartwallItem::BeforeDestruction();
}

// Swaps the playlist item and moves the observation with it. The order matters: the old item is
// released from observation while the cart still holds its reference, then the new one is stored
// and observed. It sets no change bit itself.
void TAudioCartwallItem::SetItem(Ref<IPlaylistItem> iItem)
{
    if (iItem.get() == fPlaylistItem.get())
        return;
    TMessageQueue* queue = MessageQueue();
    if (queue && fPlaylistItem && fObservedItemID != 0)
        queue->EndObserve(fPlaylistItem.get());
    fObservedItemID = 0;
    fPlaylistItem = std::move(iItem);
    if (queue && fPlaylistItem) {
        queue->BeginObserve(fPlaylistItem.get());
        // The ID is kept so that HandleMessage can recognise the sender without asking the item.
        // It stays 0 when there is no queue or no item.
        fObservedItemID = ObjectIDOf(fPlaylistItem.get());
    }
}

Ref<IPlaylistItem> TAudioCartwallItem::GetPlaylistItem() { return ReadField(fPlaylistItem); }

QString TAudioCartwallItem::GetCaption()
{
    Ref<IPlaylistItem> item = GetPlaylistItem();
    return item ? item->GetTitle() : TBaseCartwallItem::GetCaption();
}

void TAudioCartwallItem::HandleMessage(const TMessageRec& iMessage)
{
    TBaseCartwallItem::HandleMessage(iMessage);
    // A message from an item that has since been replaced carries a different sender ID and is
    // dropped here.
    if (!IsDeleting() && iMessage.MessageType == MSG_PLAYLISTITEM_CHANGE && fObservedItemID != 0
        && iMessage.Sender == fObservedItemID)
        fDeferChanged |= ctPlaylistItem;
}

void TAudioCartwallItem::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    TBaseCartwallItem::DoSaveXMLData(iNode, iFilter);
    if (fPlaylistItem) {
        const Ref<ISXMLDocument> document = iNode->GetOwnerDocument();
        // The element is renamed to the fixed name, whatever kind of item it holds, because
        // DoLoadFromXML finds it by that name alone. A cart without an item writes no element.
        const Ref<ISXMLNode> element = fPlaylistItem->SaveAsXMLRenamed(document.get(), kPlaylistItem, iFilter);
        iNode->AppendChild(element.get());
    }
}

void TAudioCartwallItem::DoLoadFromXML(ISXMLNode* iNode)
{
    TBaseCartwallItem::DoLoadFromXML(iNode);
    // Starts as null, so data without a playlist item element clears the cart's item instead of
    // leaving the previous one. If several such elements exist, the last one wins.
    Ref<IPlaylistItem> item;
    const Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    for (int i = 0; i < children->GetCount(); ++i) {
        const Ref<ISXMLNode> child = children->GetItem(i);
        if (child->GetNodeName() == kPlaylistItem)
            item = FactoryOf(Instance())->CreatePlaylistItemFromXML(child.get());
    }
    SetItem(std::move(item));
}

Ref<IPersistentObject> TAudioCartwallItem::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = TBaseCartwallItem::DoSave(iFilter);
    // Uses the same key that DoLoad looks up; without an item the key is left out, and loading
    // then leaves the cart empty.
    if (fPlaylistItem)
        result->Add(kPlaylistItem, fPlaylistItem->Save(iFilter));
    return result;
}

void TAudioCartwallItem::DoLoad(IPersistentObject* iObject)
{
    TBaseCartwallItem::DoLoad(iObject);
    Ref<IPlaylistItem> item;
    Ref<IPersistentObject> stored;
    if (iObject->FindObject(kPlaylistItem, stored))
        item = FactoryOf(Instance())->CreatePlaylistItemFromPersistentObject(stored.get());
    SetItem(std::move(item));
}

void TAudioCartwallItem::DoAssign(ISerializable* iSource, bool iCopy)
{
    TBaseCartwallItem::DoAssign(iSource, iCopy);
    // A null source, another kind of cart or the cart itself ends here, after the base part has
    // been assigned.
    auto* other = dynamic_cast<TAudioCartwallItem*>(iSource ? iSource->GetImplementor() : nullptr);
    if (!other || other == this)
        return;
    // The other cart's item is fetched through its getter, which reads it under that cart's lock
    // and keeps a reference for the rest of the assignment.
    Ref<IPlaylistItem> source = other->GetPlaylistItem();
    if (!source) {
        SetItem(nullptr);
        return;
    }
    // The cart's own item takes the other's content and stays the same object; a cart without
    // one, or with an item of another kind that could take only the common part, gets a copy.
    if (fPlaylistItem && fPlaylistItem->GetObjectClassID() == source->GetObjectClassID()) {
        // Since the object stays the same, the observation and the remembered ID remain valid and
        // SetItem is not needed.
        if (iCopy)
            fPlaylistItem->AssignCopy(source.get());
        else
            fPlaylistItem->Assign(source.get());
    } else {
        SetItem(CopyOfItem(source.get()));
    }
}

void TAudioCartwallItem::TakeLoadedState(TSerializableObject& iLoaded)
{
    // The loaded item nobody else holds is taken as it is, not copied.
    auto* loaded = dynamic_cast<TAudioCartwallItem*>(&iLoaded);
    // The reference is taken before the loaded cart lets go of the item, which keeps the item
    // alive in between. If the loaded object is no audio cart, this is null and the cart ends up
    // without an item.
    Ref<IPlaylistItem> item = loaded ? loaded->fPlaylistItem : nullptr;
    // Ends the loaded cart's observation before this cart begins its own.
    if (loaded)
        loaded->SetItem(nullptr);
    // Names the base version on purpose: this class's DoAssign would find the loaded cart already
    // emptied and clear the item here as well.
    TBaseCartwallItem::DoAssign(&iLoaded, true);
    SetItem(std::move(item));
}

// ---------------------------------------------------------------------------------------------
// TCartwallItemList

void TCartwallItemList::DeclareClass(TClassDecl& c)
{
    // The received message has to be the change message that the carts declare,
    // MSG_CARTWALLITEM_CHANGE; the list passes it on under its own item change message.
    c.ID("CartwallItemList")
        .Add<PersistentXMLNodeNameAttribute>(u"CartwallItems"_s)
        .Add<ListGUIDAttribute>(IID_ICartwallItemList)
        .Add<ItemGUIDAttribute>(IID_ICartwallItem)
        .ChangeMessage(MSG_CARTWALLITEMS_CHANGE)
        .Add<ReceivedItemChangeMessageAttribute>(MSG_CARTWALLITEM_CHANGE)
        .Add<ForwardedItemChangeMessageAttribute>(MSG_CARTWALLITEMS_ITEMCHANGE)
        .Add(PersistentFields<TCartwallItemList>());
}

void TCartwallItemList::DeclareFields(TFieldDecl<TCartwallItemList>&) { }

TCartwallItemList::TCartwallItemList(IInstanceData* iInstance, bool iOwnsObjects)
    : TSerializableList(iInstance, iOwnsObjects)
{ }

TCartwallItemList::~TCartwallItemList() = default;

Ref<ICartwallItem> TCartwallItemList::GetItem(int iIndex)
{
    TReadScope read(*this);
    return QueryRef<ICartwallItem>(GetListItem(iIndex));
}

// Gives the list position of the first cart with this ID, or -1. Entries that are not carts are
// skipped but still count as positions.
int TCartwallItemList::IndexOfUniqueID(const QString& iID)
{
    TReadScope read(*this);
    const int count = GetCount();
    for (int i = 0; i < count; ++i)
        if (Ref<ICartwallItem> item = QueryRef<ICartwallItem>(GetListItem(i)); item && item->GetID() == iID)
            return i;
    return -1;
}

Ref<ICartwallItem> TCartwallItemList::FindByUniqueID(const QString& iID)
{
    // Held across the search and the fetch, so the position found cannot shift in between.
    // IndexOfUniqueID and GetItem enter read scopes of their own inside it.
    TReadScope read(*this);
    const int index = IndexOfUniqueID(iID);
    return index < 0 ? nullptr : GetItem(index);
}

// Searches by the cart's own index, not its list position: with carts of index 5 and 7 in the
// list, FindByIndex(7) returns the second one, at position 1. Of several with the same index the
// first is returned.
Ref<ICartwallItem> TCartwallItemList::FindByIndex(int iIndex)
{
    TReadScope read(*this);
    const int count = GetCount();
    for (int i = 0; i < count; ++i)
        if (Ref<ICartwallItem> item = QueryRef<ICartwallItem>(GetListItem(i)); item && item->GetIndex() == iIndex)
            return item;
    return nullptr;
}

Ref<ICartwallItemList> TCartwallItemList::GetOtherItems(ICartwallItem* iThisItem)
{
    // The new list is created as not owning its entries, because they are the same cart objects
    // that this list holds, not copies.
    Ref<TCartwallItemList> result = Create<TCartwallItemList>(Instance(), false);
    TReadScope read(*this);
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<ICartwallItem> item = QueryRef<ICartwallItem>(GetListItem(i));
        // Carts are compared by object, not by ID. With null for iThisItem every cart is included.
        if (item && item.get() != iThisItem)
            result->Add(item.get());
    }
    return Ref<ICartwallItemList>(result.get());
}

Ref<ISerializable> TCartwallItemList::CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                                          const QString& iClassName)
{
    // The base is asked only when some class in the list supports the name; an unknown name gives
    // null. The base then receives the full class list, not just the match.
    for (const Ref<IFactoryClass>& candidate : iClasses)
        if (candidate && candidate->SupportsClassID(iClassName))
            return TSerializableList::CreateItemByClassName(iClasses, iClassName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Registration

void RegisterCartClasses(IFactory* iFactory)
{
    // Without a factory nothing is registered and no error is raised.
    if (!iFactory)
        return;
    // The audio cart is the only class registered here for the cart interface; the base cart is
    // not.
    Ref<IFactoryClass> adapter = CreateAdapter(TAudioCartwallItem::ClassInfo());
    iFactory->RegisterClass(IID_ICartwallItem, adapter.get(), 0);
}

void RegisterCartwallTriggerClass(IFactory* iFactory)
{
    if (!iFactory)
        return;
    // Triggers are registered separately from the carts, so a caller that needs both has to call
    // both functions.
    Ref<IFactoryClass> adapter = CreateAdapter(TCartwallTrigger::ClassInfo());
    iFactory->RegisterClass(IID_ICartwallTrigger, adapter.get(), 0);
}
