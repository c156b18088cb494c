/*
 * Keeps an arrangement of items on a multi-playlist and hands out copies of it for playing. The
 * placement of a part (offset, level, region) lives in the multi-playlist entry, not in the item,
 * so saving adds it to the item's own stored form and loading reads it back from there.
 * ContentChanged and HandleMessage both mark the content as changed, the first for edits made
 * through GetPlaylist, the second for playlist messages. Loading and assigning clear the
 * arrangement before they refill it.
 */
#include "audio/containers/multi_track_container_playlist_item.h"

#include "app/factory/factory.h"
#include "playlist/playlist/playlist.h"
#include "classes/json/document_tree.h"
#include "classes/threads/message_types.h"
#include "classes/xml/sxml.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

const QString kItems = u"Items"_s;
const QString kLevel = u"Level"_s;
const QString kRegion = u"Region"_s;
const QString kExpanded = u"Expanded"_s;
const QString kOffset = u"Offset"_s;

// Writes seconds with three decimals and a point whatever the locale, which Number can read back:
// 12.5 becomes "12.500". Anything finer than a millisecond is rounded away in the XML form.
QString TimeText(double iSeconds) { return QString::number(iSeconds, 'f', 3); }

// Text that is no number, such as an empty string or "1,5", counts as 0 and does not stop the
// load.
double Number(const QString& iText)
{
    bool ok = false;
    const double value = iText.toDouble(&ok);
    return ok ? value : 0;
}

}  // namespace

void TMultiTrackContainerPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("MultiTrackContainer").Description("Multi-Track Container").Add<ItemCategoryAttribute>(picContainer);
}

TMultiTrackContainerPlaylistItem::TMultiTrackContainerPlaylistItem(IInstanceData* iInstance)
    : TAggregatedPlaylistItem(iInstance), fPlaylist(CreateMultiPlaylist(iInstance))
{ }

TMultiTrackContainerPlaylistItem::~TMultiTrackContainerPlaylistItem() = default;

void TMultiTrackContainerPlaylistItem::AfterConstruction()
{
    TAggregatedPlaylistItem::AfterConstruction();
    fItemType = pitContainer;
}

Ref<IMultiPlaylist> TMultiTrackContainerPlaylistItem::GetPlaylist() { return fPlaylist; }

// Callers use this after editing the list from GetPlaylist. The flag is set while the update scope
// is open.
void TMultiTrackContainerPlaylistItem::ContentChanged()
{
    TUpdateScope update(*this);
    fChanged |= cdPIContent;
}

void TMultiTrackContainerPlaylistItem::HandleMessage(const TMessageRec& iMessage)
{
    // The inherited handling runs for each message; the two playlist messages also mark the
    // content. The mark goes to fDeferChanged, because this method opens no update scope of its
    // own.
    TAggregatedPlaylistItem::HandleMessage(iMessage);
    if (iMessage.MessageType == MSG_PLAYLIST_CHANGE || iMessage.MessageType == MSG_PLAYLIST_ITEMCHANGE)
        fDeferChanged |= cdPIContent;
}

// The result is a separate multi-playlist, so adding to it leaves the container's own arrangement
// alone. The blacklist is ignored, and the error count is set to 0, not added to.
Ref<IMultiPlaylist> TMultiTrackContainerPlaylistItem::DoGetMultiPlaylist(IPlaylist*, int& ioErrorCount)
{
    ioErrorCount = 0;
    Ref<IMultiPlaylist> result = CreateMultiPlaylist(Instance());
    result->Assign(fPlaylist.get());
    return result;
}

bool TMultiTrackContainerPlaylistItem::DoIsContentEmpty(bool) { return fPlaylist->GetCount() == 0; }

void TMultiTrackContainerPlaylistItem::DoTraverse(const TItemCallback& iBeforeCallback,
                                                  const TItemCallback& iAfterCallback, const TSetOfByte& iRegions)
{
    const int count = fPlaylist->GetCount();
    for (int i = 0; i < count; ++i) {
        const TMultiPlaylistEntry entry = fPlaylist->GetEntry(i);
        // The range is checked before the cast: a region of -1 would turn into a huge index for
        // the set. Parts outside 0 to 255 are not visited.
        if (entry.Region >= 0 && entry.Region <= 255 && iRegions.test(std::size_t(entry.Region)))
            entry.Item->TraverseEx(iBeforeCallback, iAfterCallback, iRegions, true);
    }
}

// With iCopy the parts are cloned; without it both containers refer to the same item objects.
// Offset, region and level are carried over in either case.
void TMultiTrackContainerPlaylistItem::DoAssign(ISerializable* iSource, bool iCopy)
{
    TAggregatedPlaylistItem::DoAssign(iSource, iCopy);
    auto* other = dynamic_cast<TMultiTrackContainerPlaylistItem*>(iSource ? iSource->GetImplementor() : nullptr);
    // Assigning an item to itself must stop here, since the Clear below would empty the source as
    // well.
    if (!other || other == this)
        return;
    TReadScope read(*other);
    fPlaylist->Clear();
    const int count = other->fPlaylist->GetCount();
    for (int i = 0; i < count; ++i) {
        const TMultiPlaylistEntry entry = other->fPlaylist->GetEntry(i);
        Ref<IPlaylistItem> item = entry.Item;
        if (iCopy)
            item = QueryRef<IPlaylistItem>(item->Clone());
        fPlaylist->AddItem(item.get(), entry.Offset, false, entry.Region, entry.Level, nullptr);
    }
}

void TMultiTrackContainerPlaylistItem::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    TAggregatedPlaylistItem::DoSaveXMLData(iNode, iFilter);
    const int count = fPlaylist->GetCount();
    // Leaving before AddChild keeps an empty "Items" node out of the stored form.
    if (count == 0)
        return;
    const Ref<ISXMLDocument> document = iNode->GetOwnerDocument();
    const Ref<ISXMLNode> items = iNode->AddChild(kItems, QString());
    for (int i = 0; i < count; ++i) {
        const TMultiPlaylistEntry entry = fPlaylist->GetEntry(i);
        const Ref<ISXMLNode> element = entry.Item->SaveAsXML(document.get(), iFilter);
        // Placement values equal to their default are left out. A part at 12.5 seconds in region 2
        // on level 0 gets "Region" 2 and "Offset" 12.500, but no "Level".
        if (entry.Level != 0)
            element->AddChild(kLevel, QString::number(entry.Level));
        if (entry.Region != 0)
            element->AddChild(kRegion, QString::number(entry.Region));
        if (entry.Expanded)
            element->AddChild(kExpanded, u"On"_s);
        if (entry.Offset != 0)
            element->AddChild(kOffset, TimeText(entry.Offset));
        items->AppendChild(element.get());
    }
}

void TMultiTrackContainerPlaylistItem::DoLoadFromXML(ISXMLNode* iNode)
{
    TAggregatedPlaylistItem::DoLoadFromXML(iNode);
    // The old arrangement goes first, so a node without parts loads as an empty container.
    fPlaylist->Clear();
    const Ref<ISXMLNodeList> elements = iNode->SelectNodes(u"Items/PlaylistItem"_s);
    for (int i = 0; i < elements->GetCount(); ++i) {
        const Ref<ISXMLNode> element = elements->GetItem(i);
        const Ref<IPlaylistItem> item = FactoryOf(Instance())->CreatePlaylistItemFromXML(element.get());
        const int region = element->GetChildNodeText(kRegion, u"0"_s).toInt();
        // Missing children read as "0". The region is forced into 0 to 255, so 300 becomes 255 and
        // -4 becomes 0, while the level is taken as it is.
        fPlaylist->AddItem(item.get(), Number(element->GetChildNodeText(kOffset, u"0"_s)), false,
                           std::clamp(region, 0, 255), element->GetChildNodeText(kLevel, u"0"_s).toInt(), nullptr);
    }
}

Ref<IPersistentObject> TMultiTrackContainerPlaylistItem::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = TAggregatedPlaylistItem::DoSave(iFilter);
    const int count = fPlaylist->GetCount();
    if (count == 0)
        return result;
    const Ref<IPersistentArray> items = result->CreateObject(kItems)->CreateArray(kItems);
    for (int i = 0; i < count; ++i) {
        const TMultiPlaylistEntry entry = fPlaylist->GetEntry(i);
        // The placement members are written into the part's own object, next to the members the
        // item saved itself; values equal to the given default are left out.
        const Ref<IPersistentObject> saved = entry.Item->Save(iFilter)->AsObject();
        saved->SetNumberDef(kLevel, entry.Level, 0);
        saved->SetNumberDef(kRegion, entry.Region, 0);
        saved->SetBooleanDef(kExpanded, entry.Expanded, false);
        saved->SetNumberDef(kOffset, entry.Offset, 0);
        items->Add(saved);
    }
    return result;
}

void TMultiTrackContainerPlaylistItem::DoLoad(IPersistentObject* iObject)
{
    TAggregatedPlaylistItem::DoLoad(iObject);
    fPlaylist->Clear();
    Ref<IPersistentObject> list;
    Ref<IPersistentArray> items;
    // DoSave writes no "Items" for an empty arrangement, so a missing object or array is a normal
    // case and leaves the list cleared.
    if (!iObject->FindObject(kItems, list) || !list->FindArray(kItems, items))
        return;
    for (int i = 0; i < items->GetCount(); ++i) {
        const Ref<IPersistentObject> saved = items->GetItem(i)->AsObject();
        const Ref<IPlaylistItem> item = FactoryOf(Instance())->CreatePlaylistItemFromPersistentObject(saved.get());
        // The defaults match those of DoSave, and the region is clamped as in the XML form.
        fPlaylist->AddItem(item.get(), saved->FindNumber(kOffset, 0), false,
                           std::clamp(int(saved->FindInteger(kRegion, 0)), 0, 255), int(saved->FindInteger(kLevel, 0)),
                           nullptr);
    }
}
