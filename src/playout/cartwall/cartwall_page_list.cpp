/*
 * Keeps the pages of a cartwall as a list that shares the controller's lock, hands them out by
 * index, and refuses to delete a page that still has active carts.
 */
#include "playout/cartwall/cartwall_page_list.h"

using namespace Qt::StringLiterals;

void TCartwallPageControlList::DeclareClass(TClassDecl& c)
{
    // A page's own change message goes out under a separate ID, so listeners can tell a changed
    // page from a changed list.
    c.ID("CartwallPageControlList")
        .Add<PersistentXMLNodeNameAttribute>(u"CartwallPages"_s)
        .Add<ListGUIDAttribute>(IID_ICartwallPageControlList)
        .Add<ItemGUIDAttribute>(IID_ICartwallPageControl)
        .Add<ReceivedItemChangeMessageAttribute>(MSG_CARTWALLPAGE_CHANGE)
        .Add<ForwardedItemChangeMessageAttribute>(MSG_CARTWALLPAGELIST_PAGECHANGE)
        .Queue(mqtAudio)
        .ChangeMessage(MSG_CARTWALLPAGELIST_CHANGE);
}

TCartwallPageControlList::TCartwallPageControlList(IInstanceData* iInstance, bool iOwnsObjects)
    : TSerializableList(iInstance, iOwnsObjects)
{ }

// Passes false for ownership because the controller owns the pages.
TCartwallPageControlList::TCartwallPageControlList(IInstanceData* iInstance, Ref<IMutex> iMutex,
                                                   ICartwallControl* iCartwallControl)
    : TSerializableList(iInstance, false), fCartwallControl(iCartwallControl)
{
    if (iMutex)
        SetSharedLock(std::move(iMutex));
}

Ref<ICartwallPageControl> TCartwallPageControlList::GetItem(int iIndex)
{
    // Held across check and fetch, so the index cannot go stale between them; with three pages, 0
    // to 2 pass, -1 and 3 throw.
    TReadScope read(*this);
    if (iIndex < 0 || iIndex >= GetCount())
        throw EArgumentOutOfRangeException(u"Argument out of range"_s);
    return QueryRef<ICartwallPageControl>(GetListItem(iIndex).get());
}

void TCartwallPageControlList::DoQueryDelete(IInterface* iItem, IInterface* iMetadata, bool& ioAllow, int iIndex)
{
    // The base decides first; the check below can only turn its answer into a refusal.
    TSerializableList::DoQueryDelete(iItem, iMetadata, ioAllow, iIndex);
    // Closing a page must never cut a cart off the air.
    if (auto* page = dynamic_cast<ICartwallPageControl*>(iItem); page && page->GetActiveItemCount() > 0)
        ioAllow = false;
}
