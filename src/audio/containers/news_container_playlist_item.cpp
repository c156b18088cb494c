/*
 * Builds the playable arrangement of a news bulletin from a content playlist and five optional
 * role items. DoGetMultiPlaylist strings the news and bumpers into one sequence, measures it, and
 * lays opener, music bed, sequence and closer around that length, working on clones of the role
 * items. The content playlist shares this item's lock and is observed from AfterConstruction to
 * BeforeDestruction. A new role item marks the content as changed in SetItem, a change of the news
 * does so by way of HandleMessage. Both stored forms key the role items by role name.
 */
#include "audio/containers/news_container_playlist_item.h"

#include "app/factory/factory.h"
#include "audio/containers/auto_file_container_playlist_item.h"
#include "audio/containers/containers_common.h"
#include "playlist/playlist/playlist.h"
#include "audio/containers/region_container_playlist_item.h"
#include "audio/mux/container_playlist_item.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/threads/message_types.h"
#include "classes/xml/sxml.h"
#include "playlist/item/filled_in_fields.h"

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using containers::CloneItem;
using containers::ItemsOf;

namespace {

const QString kItems = u"Items"_s;
const QString kRole = u"Role"_s;
const QString kItem = u"Item"_s;

// The slot index in fItems and the ordinal of the role are the same number, so the array order
// follows the enum.
TNewsContainerItemRole RoleOf(int iIndex) { return TEnum<TNewsContainerItemRole>::FromOrd(iIndex); }

// The entries of an item that holds a plain playlist (a container, an automatic file
// container); false for any other item.
bool PlainPlaylistOf(IPlaylistItem* iItem, std::vector<Ref<IPlaylistItem>>& oEntries)
{
    if (auto* container = dynamic_cast<IContainerLikePlaylistItem*>(iItem)) {
        oEntries = ItemsOf(container->GetPlaylist().get());
        return true;
    }
    if (auto* autoFile = dynamic_cast<IAutoFileContainerPlaylistItem*>(iItem)) {
        oEntries = ItemsOf(autoFile->GetPlaylist().get());
        return true;
    }
    return false;
}

}  // namespace

void TNewsContainerPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("NewsContainer")
        .Description("News Container")
        .Add<ItemCategoryAttribute>(picContainer)
        .Add(PersistentFields<TNewsContainerPlaylistItem>());
}

void TNewsContainerPlaylistItem::DeclareFields(TFieldDecl<TNewsContainerPlaylistItem>& f)
{
    f.Serializable(&TNewsContainerPlaylistItem::fContent, "Content", true).Filter(pidOther).Change(cdPIContent);
}

TNewsContainerPlaylistItem::TNewsContainerPlaylistItem(IInstanceData* iInstance) : TAggregatedPlaylistItem(iInstance)
{
    Ref<TRegionContentPlaylist> content = Create<TRegionContentPlaylist>(iInstance);
    // The playlist uses the item's mutex from the start, so the item and its news are guarded by
    // one lock.
    content->SetSharedLock(ObjectMutex());
    fContent = Ref<IPlaylist>(content.get());
    fAutoStartNext = true;
}

TNewsContainerPlaylistItem::~TNewsContainerPlaylistItem() = default;

void TNewsContainerPlaylistItem::AfterConstruction()
{
    TAggregatedPlaylistItem::AfterConstruction();
    fItemType = pitNews;
    fTitle = TranslateText("News");
    fContent->AddObserver(GetMessageHandle());
}

// The observer goes before the inherited teardown: a playlist still held through GetContent may
// outlive this item and must not report to its handle.
void TNewsContainerPlaylistItem::BeforeDestruction()
{
    if (fContent)
        fContent->RemoveObserver(GetMessageHandle());
    TAggregatedPlaylistItem::BeforeDestruction();
}

void TNewsContainerPlaylistItem::SetMutex(Ref<IMutex> iValue)
{
    // The inherited call comes first so that ObjectMutex returns the new lock, which the news
    // playlist then has to follow.
    TAggregatedPlaylistItem::SetMutex(std::move(iValue));
    if (fContent)
        fContent->SetSharedLock(ObjectMutex());
}

void TNewsContainerPlaylistItem::HandleMessage(const TMessageRec& iMessage)
{
    TAggregatedPlaylistItem::HandleMessage(iMessage);
    // Both a change of the list and a change of one entry count. The mark is deferred, because no
    // update scope is opened here.
    if (iMessage.MessageType == MSG_PLAYLIST_CHANGE || iMessage.MessageType == MSG_PLAYLIST_ITEMCHANGE)
        fDeferChanged |= cdPIContent;
}

Ref<IPlaylist> TNewsContainerPlaylistItem::GetContent() { return fContent; }

Ref<IPlaylistItem> TNewsContainerPlaylistItem::GetItem(TNewsContainerItemRole iRole)
{
    TReadScope read(*this);
    return fItems[std::size_t(iRole)];
}

// A null item empties the slot. The comparison is by identity: setting the same object again marks
// no change, even if that object has been altered meanwhile.
void TNewsContainerPlaylistItem::SetItem(TNewsContainerItemRole iRole, const Ref<IPlaylistItem>& iItem)
{
    TUpdateScope update(*this);
    Ref<IPlaylistItem>& slot = fItems[std::size_t(iRole)];
    if (slot.get() == iItem.get())
        return;
    slot = iItem;
    fChanged |= cdPIContent;
}

void TNewsContainerPlaylistItem::DoClear()
{
    TAggregatedPlaylistItem::DoClear();
    for (Ref<IPlaylistItem>& item : fItems)
        item.reset();
}

// The role items are cloned whatever iCopy says, so the two containers do not share them. An empty
// slot in the source empties the slot here, since CloneItem gives null for null.
void TNewsContainerPlaylistItem::DoAssign(ISerializable* iSource, bool iCopy)
{
    TAggregatedPlaylistItem::DoAssign(iSource, iCopy);
    auto* other = dynamic_cast<TNewsContainerPlaylistItem*>(iSource ? iSource->GetImplementor() : nullptr);
    if (!other || other == this)
        return;
    TReadScope read(*other);
    for (int i = 0; i < RoleCount; ++i)
        fItems[std::size_t(i)] = CloneItem(other->fItems[std::size_t(i)].get());
}

// The news are visited first, then the role items in slot order. The role items are visited
// whatever iRegions holds.
void TNewsContainerPlaylistItem::DoTraverse(const TItemCallback& iBeforeCallback, const TItemCallback& iAfterCallback,
                                            const TSetOfByte& iRegions)
{
    if (auto* content = dynamic_cast<TPlaylist*>(fContent.get()))
        content->TraverseEx(iBeforeCallback, iAfterCallback, iRegions);
    for (const Ref<IPlaylistItem>& item : fItems)
        if (item)
            item->TraverseEx(iBeforeCallback, iAfterCallback, iRegions, true);
}

// Only the news count: a container with an opener and a closer but no news is empty.
bool TNewsContainerPlaylistItem::DoIsContentEmpty(bool) { return fContent->IsEmpty(); }

// Works in three steps: pick the role items and news the blacklist allows, join news and bumpers
// into a sequence, then place everything on a time line. The length of the sequence must be known
// before the bed can be placed, because its fade-out depends on it.
Ref<IMultiPlaylist> TNewsContainerPlaylistItem::DoGetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount)
{
    const auto allowed = [iBlacklist](IPlaylistItem* iItem) { return !iBlacklist || !iBlacklist->Contains(iItem); };
    // A blacklisted role item is treated like an empty slot, so the steps below need only one test
    // for both.
    std::array<Ref<IPlaylistItem>, RoleCount> roles;
    for (int i = 0; i < RoleCount; ++i)
        if (fItems[std::size_t(i)] && allowed(fItems[std::size_t(i)].get()))
            roles[std::size_t(i)] = fItems[std::size_t(i)];
    const auto role = [&roles](TNewsContainerItemRole iRole) { return roles[std::size_t(iRole)]; };

    // Every news item plays to its natural end; the next starts only then.
    std::vector<Ref<IPlaylistItem>> news;
    for (const Ref<IPlaylistItem>& entry : ItemsOf(fContent.get()))
        if (allowed(entry.get())) {
            // The cue points are reset on a clone, so the stored news item keeps its own. An item
            // that cannot be cued is taken as it is.
            const Ref<IPlaylistItem> copy = CloneItem(entry.get());
            if (copy->IsCueable()) {
                copy->SetCuePosition(ptStartNext, 0);
                copy->SetCuePosition(ptFadeOut, 0);
                copy->SetCuePosition(ptCueOut, 0);
            }
            news.push_back(copy);
        }

    const Ref<IPlaylist> sequence = containers::NewPlaylist(Instance());
    sequence->BeginUpdate();
    try {
        // The bumper goes between news items and not after the last: A, B, C become A, bumper, B,
        // bumper, C. Each place gets a fresh clone, so no bumper object stands in the sequence
        // twice.
        for (std::size_t i = 0; i < news.size(); ++i) {
            std::vector<Ref<IPlaylistItem>> entries;
            // With a content bumper set, a container among the news is replaced by its entries: x
            // and y become x, content bumper, y. Without one it stays a single entry.
            if (role(ncirContainerContentBumper) && PlainPlaylistOf(news[i].get(), entries)) {
                bool first = true;
                for (const Ref<IPlaylistItem>& entry : entries) {
                    // Only allowed entries clear the first flag, so a blacklisted first entry
                    // leaves no bumper at the front.
                    if (!allowed(entry.get()))
                        continue;
                    if (!first)
                        sequence->Add(CloneItem(role(ncirContainerContentBumper).get()).get());
                    first = false;
                    sequence->Add(entry.get());
                }
            } else {
                sequence->Add(news[i].get());
            }
            if (role(ncirBumper) && i + 1 < news.size())
                sequence->Add(CloneItem(role(ncirBumper).get()).get());
        }
    } catch (...) {
        // The update has to be closed on an error too, or the sequence would be left in update
        // mode.
        sequence->EndUpdate();
        throw;
    }
    sequence->EndUpdate();
    ioErrorCount = sequence->GetErrorCount();
    // Read after EndUpdate, with all entries in place; the bed and the closer are placed by this
    // length.
    const double newsLength = sequence->GetEffectiveDuration();

    Ref<IMultiPlaylist> result = CreateMultiPlaylist(Instance());
    double position = 0;
    if (const Ref<IPlaylistItem> opener = CloneItem(role(ncirOpener).get())) {
        // The offset is moved back by the cue-in so that the audible start falls on the position:
        // with a cue-in of 1.5 the opener lies at -1.5 and is heard from 0.
        result->AddItem(opener.get(), position - opener->GetEffectiveCuePosition(ptCueIn), true, 0, 0, nullptr);
        position += opener->GetEffectivePlaybackDuration();
    }
    if (const Ref<IPlaylistItem> bed = CloneItem(role(ncirMusicBed).get())) {
        // The end of the bed is set by the fade-out point below, so a cue-out of its own is
        // removed from the clone.
        bed->SetCuePosition(ptCueOut, 0);
        const double cueIn = bed->GetEffectiveCuePosition(ptCueIn);
        // A start-next point of 0 means none is set. With a start-next point at 8 and 60 seconds
        // of news, the fade-out point becomes 68, which is 60 seconds after the news begin.
        if (bed->GetCuePosition(ptStartNext) != 0) {
            // The intro runs up to the start-next point, the news starts there, and the bed
            // fades out as the news ends.
            bed->SetCuePosition(ptFadeOut, bed->GetEffectiveCuePosition(ptStartNext) + newsLength);
            result->AddItem(bed.get(), position - cueIn, true, 0, 0, nullptr);
            position += bed->GetEffectivePlaybackDuration();
        } else {
            // Without an intro, bed and news start together and the position stays. With a cue-in
            // of 2 and 60 seconds of news the fade-out point is 62; the bed lies 2 seconds early,
            // so it fades at position + 60.
            bed->SetCuePosition(ptFadeOut, cueIn + newsLength);
            result->AddItem(bed.get(), position - cueIn, true, 0, 0, nullptr);
        }
    }
    result->AddPlaylist(sequence.get(), position, true, 0, 0, 0, nullptr);
    position += newsLength;
    // The closer's cue-in falls on the end of the news. With an opener of 5 seconds, no bed and 60
    // seconds of news that is second 65.
    if (const Ref<IPlaylistItem> closer = CloneItem(role(ncirCloser).get()))
        result->AddItem(closer.get(), position - closer->GetEffectiveCuePosition(ptCueIn), true, 0, 0, nullptr);
    return result;
}

void TNewsContainerPlaylistItem::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    TAggregatedPlaylistItem::DoSaveXMLData(iNode, iFilter);
    const Ref<ISXMLDocument> document = iNode->GetOwnerDocument();
    const Ref<ISXMLNode> items = iNode->AddChild(kItems, QString());
    for (int i = 0; i < RoleCount; ++i)
        if (const Ref<IPlaylistItem>& item = fItems[std::size_t(i)]) {
            // Role items are saved with filter 0, whatever filter the container itself is saved
            // with.
            const Ref<ISXMLNode> element = item->SaveAsXML(document.get(), 0);
            element->SetAttribute(kRole, TEnum<TNewsContainerItemRole>::ToKey(RoleOf(i)));
            items->AppendChild(element.get());
        }
}

void TNewsContainerPlaylistItem::DoLoadFromXML(ISXMLNode* iNode)
{
    TAggregatedPlaylistItem::DoLoadFromXML(iNode);
    // All slots are emptied first, so a role that is not stored ends up unset and does not keep
    // its former item.
    for (Ref<IPlaylistItem>& item : fItems)
        item.reset();
    const Ref<ISXMLNodeList> elements = iNode->SelectNodes(u"Items/PlaylistItem"_s);
    for (int i = 0; i < elements->GetCount(); ++i) {
        const Ref<ISXMLNode> element = elements->GetItem(i);
        TNewsContainerItemRole role;
        // An element whose role is not recognised is skipped. If a role occurs twice, the later
        // element replaces the earlier one.
        if (!TEnum<TNewsContainerItemRole>::TryFromKey(element->GetAttribute(kRole), role, true))
            continue;
        fItems[std::size_t(role)] = FactoryOf(Instance())->CreatePlaylistItemFromXML(element.get());
    }
}

Ref<IPersistentObject> TNewsContainerPlaylistItem::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = TAggregatedPlaylistItem::DoSave(iFilter);
    // The array is created even when no role is filled. Only filled slots get an entry, which is
    // why each entry names its role.
    const Ref<IPersistentArray> items = result->CreateArray(kItems);
    for (int i = 0; i < RoleCount; ++i)
        if (const Ref<IPlaylistItem>& item = fItems[std::size_t(i)]) {
            const Ref<IPersistentObject> entry = items->AddObject();
            entry->SetString(kRole, TEnum<TNewsContainerItemRole>::ToKey(RoleOf(i)));
            // Compared forms look at the entries as they were given, as at the items of a list.
            entry->Add(kItem, item->Save(iFilter & pidFilledIn));
        }
    return result;
}

void TNewsContainerPlaylistItem::DoLoad(IPersistentObject* iObject)
{
    TAggregatedPlaylistItem::DoLoad(iObject);
    // This has to come before the search for "Items": when the array is missing, the method
    // returns with all role slots empty.
    for (Ref<IPlaylistItem>& item : fItems)
        item.reset();
    Ref<IPersistentArray> items;
    if (!iObject->FindArray(kItems, items))
        return;
    for (int i = 0; i < items->GetCount(); ++i) {
        const Ref<IPersistentStorage> value = items->GetItem(i);
        // Values that are not objects, and objects with an unknown role, are skipped; an entry
        // without "Item" leaves its slot as it is.
        if (value->GetType() != TPersistentType::ptObject)
            continue;
        const Ref<IPersistentObject> entry = value->AsObject();
        TNewsContainerItemRole role;
        if (!TEnum<TNewsContainerItemRole>::TryFromKey(entry->FindString(kRole, QString()), role, true))
            continue;
        Ref<IPersistentObject> item;
        if (entry->FindObject(kItem, item))
            fItems[std::size_t(role)] = FactoryOf(Instance())->CreatePlaylistItemFromPersistentObject(item.get());
    }
}
