#include "gui/feed/grid_feed.h"

#include "fileitems/fileitem/file_playlist_item.h"

#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "gui/feed/icon_byte_cache.h"
#include "gui/grid/playback_grid.h"
#include "gui/skins/gui_log.h"
#include "gui/toolbox/bounded_look.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "app/instance/instance.h"
#include "audio/containers/region_container_playlist_item.h"
#include "audio/mux/container_playlist_item.h"
#include "classes/texts/time_text.h"
#include "playlist/kinds/embedded_playlist_item.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/audio_source_intf.h"
#include "playout/control/playback_control.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

std::mutex gExpanderMutex;
TGridItemTextExpander gExpander;

TGridItemTextExpander Expander()
{
    std::lock_guard lock(gExpanderMutex);
    return gExpander;
}

// "title (duration)" per item of iList, joined.
QString ContentEntries(IPlaylist* iList, const TGridReadOptions& iOptions)
{
    QStringList entries;
    if (!iList)
        return {};
    TReadScope read(*iList);
    for (int i = 0; i < iList->GetCount(); ++i) {
        const Ref<IPlaylistItem> inner = iList->GetItem(i);
        if (!inner)
            continue;
        const double duration = inner->IsPlayable() ? inner->GetEffectivePlaybackDuration() : 0;
        entries << u"%1 (%2)"_s.arg(inner->GetTitle(), FormatSeconds(iOptions.TimeFormatDuration, true, duration));
    }
    return entries.join(iOptions.ContentSeparator);
}

// What a row's pictures come from, taken under the playlist's lock and looked up after it: the
// item's own icon bytes, else its icon file; for album art the item's local cache copy and file.
struct TRowPictures {
    QString IconFile;
    bool AlbumArt = false;
    QString CacheFile;
    QString File;
};

TRowPictures PicturesOf(IPlaylistItem* iItem, const QString& iIconFolder, QByteArray& oIconBytes)
{
    TRowPictures pictures;
    QString iconName;
    {
        TReadScope read(*iItem);
        oIconBytes = iItem->GetIconData();
        iconName = iItem->GetIconFilename();
    }
    if (oIconBytes.isEmpty() && !iconName.isEmpty())
        pictures.IconFile = QDir::isAbsolutePath(iconName) ? iconName : QDir(iIconFolder).filePath(iconName);
    // Album art only for file items without an icon of their own.
    if (iItem->IsFile() && oIconBytes.isEmpty() && iconName.isEmpty()) {
        pictures.AlbumArt = true;
        if (auto* fileItem = dynamic_cast<IFileItem*>(iItem))
            pictures.CacheFile = fileItem->GetCacheFilename();
        if (IFilePlaylistItem* file = iItem->AsFile())
            pictures.File = file->GetFilename();
    }
    return pictures;
}

// The icon bytes and album-art file of the rows, outside the playlist's lock. iFromDisk false:
// only what the icon cache holds (the GUI thread); returns whether every icon was there.
bool CompletePictures(std::vector<TGridRow>& ioRows, const std::vector<TRowPictures>& iPictures, bool iFromDisk)
{
    bool complete = true;
    TIconByteCache& cache = TIconByteCache::Shared();
    for (std::size_t r = 0; r < ioRows.size(); ++r) {
        TGridRow& row = ioRows[r];
        const TRowPictures& pictures = iPictures[r];
        if (!pictures.IconFile.isEmpty()) {
            if (iFromDisk)
                row.IconBytes = cache.Fetch(pictures.IconFile);
            else if (!cache.Lookup(pictures.IconFile, row.IconBytes))
                complete = false;
        }
        if (pictures.AlbumArt) {
            // Whether the cache copy is there is a look at the disk: the GUI thread takes the
            // item's file, and the feed's thread puts the copy in when it reads next.
            row.AlbumArtFile = iFromDisk && !pictures.CacheFile.isEmpty() && QFileInfo::exists(pictures.CacheFile)
                                   ? pictures.CacheFile
                                   : pictures.File;
            if (!iFromDisk && !pictures.CacheFile.isEmpty())
                complete = false;
        }
    }
    return complete;
}

QString ContentOf(IPlaylistItem* iItem, const TGridReadOptions& iOptions)
{
    if (auto* container = dynamic_cast<IContainerPlaylistItem*>(iItem))
        return ContentEntries(container->GetPlaylist().get(), iOptions);
    if (auto* regions = dynamic_cast<IRegionContainerPlaylistItem*>(iItem)) {
        QStringList sections;
        for (int r = 1; r <= std::min<qsizetype>(iOptions.Regions.size(), 255); ++r) {
            QString section = iOptions.Regions[r - 1] + u": "_s;
            if (regions->HasContent(r))
                section += ContentEntries(regions->GetContent(r).get(), iOptions);
            sections << section;
        }
        return sections.join(iOptions.ContentSectionSeparator);
    }
    return {};
}

}  // namespace

void SetGridItemTextExpander(TGridItemTextExpander iExpander)
{
    std::lock_guard lock(gExpanderMutex);
    gExpander = std::move(iExpander);
}

std::vector<TGridRow> ReadGridRows(IPlaylist* iPlaylist, const QStringList& iAttributes)
{
    TGridReadOptions options;
    options.Attributes = iAttributes;
    return ReadGridRows(iPlaylist, options);
}

namespace {

// The rows as the playlist stands, taken under its lock (which the caller holds); the pictures
// are looked up afterwards (CompletePictures).
void ReadRowsLocked(IPlaylist* iPlaylist, const TGridReadOptions& iOptions, std::vector<TGridRow>& oRows,
                    std::vector<TRowPictures>& oPictures)
{
    std::vector<TGridRow>& rows = oRows;
    const TGridItemTextExpander expand = Expander();
    const bool anyDynamic = std::any_of(iOptions.Dynamic.begin(), iOptions.Dynamic.end(),
                                        [](const QString& iPattern) { return !iPattern.isEmpty(); });
    const int count = iPlaylist->GetCount();
    rows.reserve(std::size_t(count));
    oPictures.reserve(std::size_t(count));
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
        row.Options = item->GetOptions();
        row.Linked = row.Options.Contains(pioLinked);
        row.Playable = item->IsPlayable();
        row.Embedded = dynamic_cast<IEmbeddedPlaylistPlaylistItem*>(item.get()) != nullptr;
        row.Padding = item->GetPadding();
        if (!iOptions.Attributes.isEmpty()) {
            const Ref<IStrings> attributes = item->GetAttributes();
            for (const QString& name : iOptions.Attributes)
                row.Attributes << (attributes && !name.isEmpty() ? attributes->GetValue(name) : QString());
        }
        if (anyDynamic)
            for (const QString& pattern : iOptions.Dynamic)
                row.Dynamic << (expand && !pattern.isEmpty() ? expand(item.get(), pattern) : QString());
        if (!iOptions.AutoCommentFormat.isEmpty() && expand) {
            const QString automatic = expand(item.get(), iOptions.AutoCommentFormat);
            row.Comment = row.Comment.isEmpty() ? automatic : automatic + u"\r\n"_s + row.Comment;
        }
        row.Content = ContentOf(item.get(), iOptions);
        oPictures.push_back(PicturesOf(item.get(), iOptions.IconFolder, row.IconBytes));
        row.IsBreak = dynamic_cast<IBreakPlaylistItem*>(item.get()) != nullptr;
        row.DisplayDuration = item->GetEffectiveDisplayDuration();
        if (item->IsCueable()) {
            row.Cueable = true;
            // Absolute positions: a point stored counted back from the end counts too.
            row.CueIn = item->GetEffectiveCuePosition(ptCueIn);
            row.DisplayEnd = item->GetEffectiveDisplayEnd();
            row.Ramps = {item->GetEffectiveCuePosition(ptRamp1), item->GetEffectiveCuePosition(ptRamp2),
                         item->GetEffectiveCuePosition(ptRamp3)};
            row.AutoMixLocked = item->GetAutoMixLocked();
            row.AutoMixSnapshot = item->HasSnapshot();
        }
        if (metadata) {
            row.Status = metadata->GetStatusFlags();
            row.Played = metadata->GetState() == pisPlayed;
            row.Skipped = metadata->GetState() == pisSkipped;
            row.StartTime = metadata->GetStartTime(sttCalculated);
            row.UnderrunDuration = metadata->GetCalculatedDuration(cdtUnderrun);
            const TDateTime sinceBreak = metadata->GetStartTime(sttSinceLastBreak);
            row.SinceLastBreak = sinceBreak < 0 ? -1 : sinceBreak * 86400.0;
            if (auto* control = dynamic_cast<IPlaybackControlItemMetadata*>(metadata.get()))
                if (const Ref<ISourceControl> prebuffered = control->GetSourceControl()) {
                    const Ref<IAudioSource> source = prebuffered->GetSource();
                    row.Prebuffer = source && source->GetOptions().Contains(asoWarning) ? TGridRow::pbWarning
                                                                                          : TGridRow::pbReady;
                }
        }
        rows.push_back(std::move(row));
    }
}

// The rows of the playlist; false (nothing read) when iWait is false and the lock is taken.
// iFromDisk: icon files missing from the cache are read (never on the GUI thread); oComplete
// says whether every picture was there.
bool ReadRows(IPlaylist* iPlaylist, const TGridReadOptions& iOptions, bool iWait, bool iFromDisk,
              std::vector<TGridRow>& oRows, bool* oComplete = nullptr)
{
    oRows.clear();
    if (!iPlaylist)
        return true;
    std::vector<TRowPictures> pictures;
    {
        // The GUI thread looks only when the playlist's lock is free this moment; the feed's own
        // reader waits for it as long as it takes.
        const TBoundedLook look(iPlaylist, iWait ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(0));
        if (!look)
            return false;
        ReadRowsLocked(iPlaylist, iOptions, oRows, pictures);
    }
    const bool complete = CompletePictures(oRows, pictures, iFromDisk);
    if (oComplete)
        *oComplete = complete;
    return true;
}

}  // namespace

std::vector<TGridRow> ReadGridRows(IPlaylist* iPlaylist, const TGridReadOptions& iOptions)
{
    std::vector<TGridRow> rows;
    ReadRows(iPlaylist, iOptions, true, true, rows);
    return rows;
}


// What the feed's message thread and the GUI thread share. The rows of a read are handed to the
// GUI thread with the read's number; an older read arriving after a newer one is dropped.
struct TPlaylistGridFeed::TShared {
    std::mutex Mutex;
    TGridReadOptions Options;
    std::atomic<std::uint64_t> Generation {0};
    std::atomic<int> Reads {0};
    QPointer<TPlaybackGrid> Grid;
    // GUI thread only.
    std::uint64_t Applied = 0;
    std::function<void()> OnApplied;
};

TPlaylistGridFeed::TPlaylistGridFeed(IInstanceData* iInstance, IPlaylist* iPlaylist, TPlaybackGrid* iGrid)
    : fInstance(iInstance), fPlaylist(iPlaylist), fGrid(iGrid), fShared(std::make_shared<TShared>())
{
    fShared->Grid = iGrid;
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance)) {
        if (const Ref<IStrings> regions = instance->GetEffectiveRegionNames(false))
            for (int r = 0; r < regions->GetCount(); ++r)
                fRegions << regions->GetItem(r);
        fIconFolder = instance->GetIconFolder();
    }
    ForceUpdate();
    // The playlist is read on a thread of the feed's own: a playback control's lock may be held
    // while an item opens, and the GUI thread never waits for that.
    auto queue = std::make_unique<TThreadMessageQueue>(iInstance, QStringLiteral("TPlaylistGridFeed"), false,
                                                       int(tpNormal));
    queue->SetOnMessageEx([this](const TMessageRec& iMessage, int iRemaining, bool iIsLast) {
        HandleMessage(iMessage, iRemaining, iIsLast);
    });
    queue->BeginObserve(fPlaylist);
    fQueue = std::move(queue);
    if (fReadRequested)
        RequestRead();
}

TPlaylistGridFeed::~TPlaylistGridFeed()
{
    if (fQueue) {
        fQueue->EndObserve(fPlaylist);
        // Waits for a read in progress; rows it posted are dropped with the grid or applied.
        fQueue->Close();
    }
}

int TPlaylistGridFeed::Reads() const { return fShared->Reads.load(); }

void TPlaylistGridFeed::ForceUpdate()
{
    TGridReadOptions options;
    for (int a = 0; a < 8; ++a) {
        options.Attributes << fGrid->Skin().CustomColumnMapping[std::size_t(a)];
        options.Dynamic << fGrid->Skin().CustomColumnMapping[std::size_t(8 + a)];
    }
    options.AutoCommentFormat = fAutoCommentFormat;
    options.ContentSeparator = fGrid->Skin().ContentSeparator;
    options.ContentSectionSeparator = fGrid->Skin().ContentSectionSeparator;
    options.TimeFormatDuration = fGrid->Formats().Duration;
    options.Regions = fRegions;
    options.IconFolder = fIconFolder;
    {
        std::lock_guard lock(fShared->Mutex);
        fShared->Options = options;
    }
    // The GUI thread never waits: while another thread holds the playlist (an item opening under
    // a playback control's lock) the feed's own thread reads, and the rows come when it has them.
    // Icon files are never read here: what the cache lacks comes with that thread's read too.
    const std::uint64_t generation = ++fShared->Generation;
    std::vector<TGridRow> rows;
    bool complete = true;
    if (!ReadRows(fPlaylist, options, false, false, rows, &complete)) {
        RequestRead();
        return;
    }
    ++fShared->Reads;
    fShared->Applied = std::max(fShared->Applied, generation);
    fGrid->SetRows(std::move(rows));
    if (!complete)
        RequestRead();
    if (fShared->OnApplied)
        fShared->OnApplied();
}

void TPlaylistGridFeed::RequestRead()
{
    // Before the feed's thread exists (the first read, from the constructor) the request waits
    // for it.
    if (!fQueue) {
        fReadRequested = true;
        return;
    }
    if (IMessageDispatcher* dispatcher = fInstance ? fInstance->GetMessageDispatcher() : nullptr)
        dispatcher->PostMessage(fQueue->Handle(), TMessageRec(0, MSG_PLAYLIST_CHANGE, TVariantArray {}));
}

void TPlaylistGridFeed::SetOnRowsApplied(std::function<void()> iHandler) { fShared->OnApplied = std::move(iHandler); }

void TPlaylistGridFeed::SetAutoCommentFormat(const QString& iFormat)
{
    fAutoCommentFormat = QString(iFormat).replace(u"\\n"_s, u"\r\n"_s);
    ForceUpdate();
}

void TPlaylistGridFeed::HandleMessage(const TMessageRec& iMessage, int, bool iIsLast)
{
    GuiGuarded("Playlist grid feed", [&] {
        if (iMessage.MessageType == MSG_PLAYLIST_CHANGE || iMessage.MessageType == MSG_PLAYLIST_ITEMCHANGE
            || iMessage.MessageType == MSG_PLAYLIST_METADATACHANGE)
            fPending = true;
        // One read per burst: the rows are taken when the last message of the batch is in.
        if (!fPending || !iIsLast)
            return;
        fPending = false;
        TGridReadOptions options;
        {
            std::lock_guard lock(fShared->Mutex);
            options = fShared->Options;
        }
        // The lock is held only while the rows are taken; icon files are read after it, so
        // the automation never waits for a disk.
        const std::uint64_t generation = ++fShared->Generation;
        std::vector<TGridRow> rows;
        ReadRows(fPlaylist, options, true, true, rows);
        ++fShared->Reads;
        const std::shared_ptr<TShared> shared = fShared;
        // Posted to the application, not the grid: a grid that went meanwhile must not be the
        // receiver of a queued call; the guarded pointer tells the GUI thread it is gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shared, generation, rows = std::move(rows)]() mutable {
                GuiGuarded("Playlist grid rows", [&] {
                    if (!shared->Grid || generation <= shared->Applied)
                        return;
                    shared->Applied = generation;
                    shared->Grid->SetRows(std::move(rows));
                    if (shared->OnApplied)
                        shared->OnApplied();
                });
            },
            Qt::QueuedConnection);
    });
}
