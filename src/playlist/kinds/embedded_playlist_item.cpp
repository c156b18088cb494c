#include "playlist/kinds/embedded_playlist_item.h"

#include "classes/enums/enum_conv.h"
#include "classes/threads/message_types.h"
#include "playlist/playlist/playlist.h"

#include <QtCore/QStringList>

#include <vector>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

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
    c.ID("EmbeddedPlaylist").Description("Embedded Playlist").Add(PersistentFields<TEmbeddedPlaylistPlaylistItem>());
}

void TEmbeddedPlaylistPlaylistItem::DeclareFields(TFieldDecl<TEmbeddedPlaylistPlaylistItem>& f)
{
    f.Serializable(&TEmbeddedPlaylistPlaylistItem::fPlaylist, "Playlist", true)
        .Filter(pidEmbeddedPlaylist)
        .Change(cdPIContent);
}

TEmbeddedPlaylistPlaylistItem::TEmbeddedPlaylistPlaylistItem(IInstanceData* iInstance) : TPlaylistItem(iInstance)
{
    // The items inside keep their own locks: the playlist does not own them.
    Ref<TPlaylist> playlist = Create<TPlaylist>(iInstance, false);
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
    if (fPlaylist)
        fPlaylist->RemoveObserver(GetMessageHandle());
    TPlaylistItem::BeforeDestruction();
}

void TEmbeddedPlaylistPlaylistItem::SetMutex(Ref<IMutex> iValue)
{
    TPlaylistItem::SetMutex(std::move(iValue));
    if (fPlaylist)
        fPlaylist->SetSharedLock(ObjectMutex());
}

Ref<IPlaylist> TEmbeddedPlaylistPlaylistItem::GetPlaylist() { return fPlaylist; }

void TEmbeddedPlaylistPlaylistItem::HandleMessage(const TMessageRec& iMessage)
{
    TPlaylistItem::HandleMessage(iMessage);
    if (iMessage.MessageType == MSG_PLAYLIST_CHANGE || iMessage.MessageType == MSG_PLAYLIST_ITEMCHANGE)
        fChanged |= cdPIContent;
}

void TEmbeddedPlaylistPlaylistItem::IncUpdateState()
{
    TPlaylistItem::IncUpdateState();
    if ((fChanged & cdPIContent) == 0 || IsDeleting() || !fPlaylist)
        return;
    // The playlist shares this lock, which the closing update holds.
    const double duration = fPlaylist->GetEffectiveDuration();
    if (std::abs(duration - fDuration) > MillisecondTolerance) {
        fDuration = duration;
        fChanged |= cdPIDuration;
    }
}

QString TEmbeddedPlaylistPlaylistItem::DoErrorCheck()
{
    // Each entry checks its own audio, without this item's lock.
    QStringList lines;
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
    TPlaylistItem::DoTraverse(iBeforeCallback, iAfterCallback, iRegions);
    if (auto* playlist = dynamic_cast<TPlaylist*>(fPlaylist.get()))
        playlist->TraverseEx(iBeforeCallback, iAfterCallback, iRegions);
}
