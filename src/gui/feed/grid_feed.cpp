#include "gui/feed/grid_feed.h"

#include "classes/threads/message_queue.h"
#include "gui/grid/playback_grid.h"
#include "gui/skins/gui_log.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

std::vector<TGridRow> ReadGridRows(IPlaylist* iPlaylist, const QStringList& iAttributes)
{
    std::vector<TGridRow> rows;
    if (!iPlaylist)
        return rows;
    TReadScope read(*iPlaylist);
    const int count = iPlaylist->GetCount();
    rows.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const Ref<IPlaylistItem> item = iPlaylist->GetItem(i);
        const Ref<IPlaylistItemMetadata> metadata = iPlaylist->GetMetadata(i);
        if (!item)
            continue;
        TGridRow row;
        row.ItemID = std::int64_t(item->GetObjectID());
        row.PlaylistIndex = i;
        row.Title = item->GetTitle();
        row.Artist = item->GetArtist();
        row.Comment = item->GetComment();
        row.EndType = item->GetEndType();
        row.ItemType = item->GetItemType();
        row.ItemCategory = item->GetItemCategory();
        row.Color = item->GetColor();
        row.Timing = item->GetTiming();
        row.Linked = item->GetOptions().Contains(pioLinked);
        row.Padding = item->GetPadding();
        if (!iAttributes.isEmpty()) {
            const Ref<IStrings> attributes = item->GetAttributes();
            for (const QString& name : iAttributes)
                row.Attributes << (attributes && !name.isEmpty() ? attributes->GetValue(name) : QString());
        }
        row.DisplayDuration = item->GetEffectiveDisplayDuration();
        if (metadata) {
            row.Status = metadata->GetStatusFlags();
            row.Played = metadata->GetState() == pisPlayed;
            row.Skipped = metadata->GetState() == pisSkipped;
            row.StartTime = metadata->GetStartTime(sttCalculated);
            row.UnderrunDuration = metadata->GetCalculatedDuration(cdtUnderrun);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TPlaylistGridFeed::TPlaylistGridFeed(IInstanceData* iInstance, IPlaylist* iPlaylist, TPlaybackGrid* iGrid)
    : fPlaylist(iPlaylist), fGrid(iGrid)
{
    auto queue = std::make_unique<TVCLMessageQueue>(iInstance, QStringLiteral("TPlaylistGridFeed"), false);
    queue->SetOnMessageEx([this](const TMessageRec& iMessage, int iRemaining, bool iIsLast) {
        HandleMessage(iMessage, iRemaining, iIsLast);
    });
    queue->BeginObserve(fPlaylist);
    fQueue = std::move(queue);
    ForceUpdate();
}

TPlaylistGridFeed::~TPlaylistGridFeed()
{
    if (fQueue) {
        fQueue->EndObserve(fPlaylist);
        fQueue->Close();
    }
}

void TPlaylistGridFeed::ForceUpdate()
{
    ++fReads;
    fPending = false;
    QStringList attributes;
    for (int a = 0; a < 8; ++a)
        attributes << fGrid->Skin().CustomColumnMapping[std::size_t(a)];
    fGrid->SetRows(ReadGridRows(fPlaylist, attributes));
}

void TPlaylistGridFeed::HandleMessage(const TMessageRec& iMessage, int, bool iIsLast)
{
    GuiGuarded("Playlist grid feed", [&] {
        if (iMessage.MessageType == MSG_PLAYLIST_CHANGE || iMessage.MessageType == MSG_PLAYLIST_ITEMCHANGE
            || iMessage.MessageType == MSG_PLAYLIST_METADATACHANGE)
            fPending = true;
        // One read per burst: the rows are taken when the last message of the batch is in.
        if (fPending && iIsLast)
            ForceUpdate();
    });
}
