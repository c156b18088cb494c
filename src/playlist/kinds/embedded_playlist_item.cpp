/*
 * Keeps a playlist item and the playlist inside it in step. The item gives the playlist its own
 * mutex and observes it from AfterConstruction until BeforeDestruction. A change message only
 * marks cdPIContent; IncUpdateState acts on that mark and takes over the new duration. Loading and
 * assigning set the same mark and refill the existing playlist object instead of replacing it.
 * Checking and copying work on a snapshot of the entries, so the list is not locked meanwhile.
 */
#include "playlist/kinds/embedded_playlist_item.h"

#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/xml/sxml.h"
#include "classes/threads/message_types.h"
#include "playlist/playlist/playlist.h"

#include <QtCore/QStringList>

#include <vector>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// The references keep the items alive once the lock is gone, even if one is removed from the list
// in the meantime.
std::vector<Ref<IPlaylistItem>> ItemsOfPlaylist(IPlaylist* iList)
{
    std::vector<Ref<IPlaylistItem>> result;
    TReadScope read(*iList);
    const int count = iList->GetCount();
    result.reserve(count);
    for (int i = 0; i < count; ++i)
        result.push_back(iList->GetItem(i));
    return result;
}

}  // namespace

void TEmbeddedPlaylistPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("EmbeddedPlaylist").Description("Embedded Playlist");
}

TEmbeddedPlaylistPlaylistItem::TEmbeddedPlaylistPlaylistItem(IInstanceData* iInstance) : TPlaylistItem(iInstance)
{
    // The items inside keep their own locks: the playlist does not own them.
    Ref<TPlaylist> playlist = Create<TPlaylist>(iInstance, false);
    // With one mutex for both, IncUpdateState can ask the playlist for its duration while the
    // item's lock is held.
    playlist->SetSharedLock(ObjectMutex());
    fPlaylist = Ref<IPlaylist>(playlist.get());
}

TEmbeddedPlaylistPlaylistItem::~TEmbeddedPlaylistPlaylistItem() = default;

void TEmbeddedPlaylistPlaylistItem::AfterConstruction()
{
    TPlaylistItem::AfterConstruction();
    // Nobody else holds the object yet: no lock, no change message.
    fTitle = TranslateText("Embedded Playlist");
    fItemType = pitPlaylist;
    fPlaylist->AddObserver(GetMessageHandle());
}

void TEmbeddedPlaylistPlaylistItem::BeforeDestruction()
{
    // Observation ends before the base class starts its own teardown.
    if (fPlaylist)
        fPlaylist->RemoveObserver(GetMessageHandle());
    TPlaylistItem::BeforeDestruction();
}

void TEmbeddedPlaylistPlaylistItem::SetMutex(Ref<IMutex> iValue)
{
    // The base class must take the new mutex first, as ObjectMutex() would otherwise hand the old
    // one to the playlist and the two would no longer share a lock.
    TPlaylistItem::SetMutex(std::move(iValue));
    if (fPlaylist)
        fPlaylist->SetSharedLock(ObjectMutex());
}

Ref<IPlaylist> TEmbeddedPlaylistPlaylistItem::GetPlaylist() { return fPlaylist; }

void TEmbeddedPlaylistPlaylistItem::HandleMessage(const TMessageRec& iMessage)
{
    TPlaylistItem::HandleMessage(iMessage);
    // Only the mark is set here; the duration is left to IncUpdateState.
    if (iMessage.MessageType == MSG_PLAYLIST_CHANGE || iMessage.MessageType == MSG_PLAYLIST_ITEMCHANGE)
        fChanged |= cdPIContent;
}

void TEmbeddedPlaylistPlaylistItem::IncUpdateState()
{
    TPlaylistItem::IncUpdateState();
    // Updates that did not touch the content skip the recalculation, and so does an item being
    // deleted.
    if ((fChanged & cdPIContent) == 0 || IsDeleting() || !fPlaylist)
        return;
    // The playlist shares this lock, which the closing update holds.
    const double duration = fPlaylist->GetEffectiveDuration();
    // Differences within the tolerance are ignored, so rounding noise is not reported as a change
    // of duration.
    if (std::abs(duration - fDuration) > MillisecondTolerance) {
        fDuration = duration;
        fChanged |= cdPIDuration;
    }
}

QString TEmbeddedPlaylistPlaylistItem::DoErrorCheck()
{
    // Each entry checks its own audio, without this item's lock.
    QStringList lines;
    // One "summary: message" per failing entry, joined with commas. An empty result means that no
    // entry reported an error.
    for (const Ref<IPlaylistItem>& item : ItemsOfPlaylist(fPlaylist.get())) {
        const QString message = item->ErrorCheck();
        if (!message.isEmpty())
            lines << u"%1: %2"_s.arg(item->GetSummary(), message);
    }
    return lines.join(u", "_s);
}

void TEmbeddedPlaylistPlaylistItem::DoTraverse(const TItemCallback& iBeforeCallback,
                                               const TItemCallback& iAfterCallback, const TSetOfByte& iRegions)
{
    // The base class walk is finished before the entries inside are visited with the same
    // callbacks and regions.
    TPlaylistItem::DoTraverse(iBeforeCallback, iAfterCallback, iRegions);
    if (auto* playlist = dynamic_cast<TPlaylist*>(fPlaylist.get()))
        playlist->TraverseEx(iBeforeCallback, iAfterCallback, iRegions);
}

// ---------------------------------------------------------------------------------------------
// Stored form

namespace {
const QString kPlaylist = QStringLiteral("Playlist");
}

void TEmbeddedPlaylistPlaylistItem::DoLoadFromXML(ISXMLNode* iNode)
{
    TPlaylistItem::DoLoadFromXML(iNode);
    Ref<ISXMLNode> element;
    Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    // The loop does not stop at a match, so the last "Playlist" child is used if there are
    // several.
    for (int i = 0; children && i < children->GetCount(); ++i)
        if (Ref<ISXMLNode> child = children->GetItem(i); child->GetNodeName() == kPlaylist)
            element = child;
    if (element)
        fPlaylist->LoadFromXML(element.get());
    else
        fPlaylist->Clear();
    // Makes IncUpdateState compare the loaded duration with that of the playlist just read.
    fChanged |= cdPIContent;
}

void TEmbeddedPlaylistPlaylistItem::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    TPlaylistItem::DoSaveXMLData(iNode, iFilter);
    // An empty playlist needs no element, since loading without one clears the playlist.
    if ((iFilter & pidEmbeddedPlaylist) || fPlaylist->IsEmpty())
        return;
    // The same filter goes down to the entries, so what is left out of this item is left out of
    // them too.
    Ref<ISXMLNode> element = fPlaylist->SaveAsXMLRenamed(iNode->GetOwnerDocument().get(), kPlaylist, iFilter);
    iNode->AppendChild(element.get());
}

void TEmbeddedPlaylistPlaylistItem::DoLoad(IPersistentObject* iObject)
{
    TPlaylistItem::DoLoad(iObject);
    Ref<IPersistentStorage> stored;
    // A member that is present but null counts as missing and empties the playlist.
    if (iObject->TryGetValue(kPlaylist, stored) && stored)
        fPlaylist->Load(stored.get());
    else
        fPlaylist->Clear();
    fChanged |= cdPIContent;
}

Ref<IPersistentObject> TEmbeddedPlaylistPlaylistItem::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = TPlaylistItem::DoSave(iFilter);
    if (!(iFilter & pidEmbeddedPlaylist) && !fPlaylist->IsEmpty())
        result->Add(kPlaylist, fPlaylist->Save(iFilter));
    return result;
}

void TEmbeddedPlaylistPlaylistItem::DoAssign(ISerializable* iSource, bool iCopy)
{
    TPlaylistItem::DoAssign(iSource, iCopy);
    // A source of another class, or none, leaves the playlist as it is.
    auto* source = dynamic_cast<TEmbeddedPlaylistPlaylistItem*>(iSource ? iSource->GetImplementor() : nullptr);
    if (!source || source == this)
        return;
    // Copies of the entries: an item belongs to one list at a time.
    std::vector<Ref<IPlaylistItem>> copies;
    // All copies are made before the old entries are cleared, so a Clone that throws leaves this
    // playlist untouched.
    for (const Ref<IPlaylistItem>& item : ItemsOfPlaylist(source->fPlaylist.get()))
        copies.push_back(QueryRef<IPlaylistItem>(item->Clone()));
    fPlaylist->Clear();
    for (const Ref<IPlaylistItem>& copy : copies)
        fPlaylist->Add(copy.get());
    fChanged |= cdPIContent;
}
