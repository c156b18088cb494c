/*
 * Keeps the rows of one playlist as nodes with three chained caches (state, then skin, then
 * layout) and turns their heights into scroll positions, hit tests and repaints. Setters store a
 * value, clear the cache flags it affects and call InvalidateHeights; the flags must be cleared
 * first, because that call lays the rows out again at once. UpdateTick polls the players on a
 * timer, compares them with the previous poll and marks the rows that differ. Skin changes and
 * finished album art come from other threads and reach the grid as queued calls on the GUI thread.
 * Row numbers count gap rows too, so they differ from playlist indexes.
 */
#include "gui/grid/playback_grid.h"
#include "gui/grid/playback_grid_node.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/texts/time_text.h"
#include "gui/icons/icon_images.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/toolbox/gui_tools.h"
#include "playlist/cue/cue_countdown.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

TPlaybackGrid::TPlaybackGrid(QWidget* iParent, const TSkinManager* iSkinManager, int iPlaylistIndex)
    : QAbstractScrollArea(iParent),
      fSkinManager(iSkinManager),
      fPlaylistIndex(iPlaylistIndex),
      fOptions {plgoSaveConfirmation, plgoRampOverlay,      plgoTruncateTime,  plgoScrollIntoView,
                plgoColorRibbon,      plgoItemColorsRibbon, plgoBreakDuration, plgoAutoRecycle},
      fClock(&PeakmeterClockMs)
{
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not clear the viewport before a paint with this attribute, so painting has to cover
    // every pixel of the area it is given.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // A window narrower than the columns scrolls sideways rather than cut Duration, End and
    // Link off.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Both scroll bars count pixels, not rows or columns, so one step moves the content by 32
    // pixels.
    horizontalScrollBar()->setSingleStep(32);
    verticalScrollBar()->setSingleStep(32);
    if (fSkinManager) {
        // The manager may change on another thread; the reload runs here, on the GUI thread.
        QPointer<TPlaybackGrid> self(this);
        // The listener captures a QPointer rather than this, and the queued call is bound to qApp.
        // A notice that is still in the event queue when the grid is destroyed then finds a null
        // pointer and does nothing.
        fSkinListener = const_cast<TSkinManager*>(fSkinManager)->AddChangeListener([self] {
            QMetaObject::invokeMethod(
                qApp,
                [self] {
                    if (self)
                        self->SkinChanged();
                },
                Qt::QueuedConnection);
        });
    }
    // This first load also runs EnsureHeights on the empty grid, which gives fOffsets its one
    // closing entry.
    LoadSkin();
    fTimer = new QTimer(this);
    fTimer->setInterval(50);
    connect(fTimer, &QTimer::timeout, this, [this] { UpdateTick(); });
    fTimer->start();
}

TPlaybackGrid::~TPlaybackGrid()
{
    // The album-art thread ends before anything it reports to goes.
    fAlbumArt.reset();
    // A listener number of 0 means that none was registered, as when the grid was built without a
    // skin manager.
    if (fSkinManager && fSkinListener)
        const_cast<TSkinManager*>(fSkinManager)->RemoveChangeListener(fSkinListener);
}

void TPlaybackGrid::SkinChanged()
{
    GuiGuarded("Playlist grid skin change", [this] { LoadSkin(); });
}

// The new options are stored before LoadSkin because loading the skin reads fOptions.
// OnOptionsChange runs last, so its receiver sees the grid with the new options and heights
// already in place.
void TPlaybackGrid::SetOptions(TPlaylistGUIOptions iOptions, bool iReloadSkin)
{
    const bool albumArtChanged = fOptions.Contains(plgoAlbumArt) != iOptions.Contains(plgoAlbumArt);
    fOptions = iOptions;
    if (iReloadSkin)
        LoadSkin();
    // LoadSkin clears the same three flags, but it does not run when iReloadSkin is false, and a
    // row's resolved skin depends on the options as well. Icons are dropped only when the album
    // art option flips, since nothing else here changes which picture a row shows.
    for (auto& node : fNodes) {
        node->CacheValid = false;
        node->SkinCacheValid = false;
        node->LayoutCacheValid = false;
        if (albumArtChanged)
            node->IconCacheValid = false;
    }
    InvalidateHeights();
    viewport()->update();
    UpdateArtwork();
    if (OnOptionsChange)
        OnOptionsChange();
}

void TPlaybackGrid::SetAlbumArtExtractor(TAlbumArtExtractor iExtractor)
{
    // The former work list goes first, so two never exist side by side. An empty extractor leaves
    // the grid without one, and UpdateArtwork then returns at once.
    fAlbumArt.reset();
    if (!iExtractor)
        return;
    QPointer<TPlaybackGrid> self(this);
    fAlbumArt = std::make_unique<TAlbumArtWorkList>(std::move(iExtractor), [self] {
        // On the album-art thread: the pass runs on the GUI thread, after the grid's events.
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self)
                    self->UpdateArtwork();
            },
            Qt::QueuedConnection);
    });
    UpdateArtwork();
}

// One pass over all rows, cheap to repeat because rows whose file has been dealt with are not
// offered again. It runs on the GUI thread, so it may touch the nodes directly.
void TPlaybackGrid::UpdateArtwork()
{
    if (!fAlbumArt || !fOptions.Contains(plgoAlbumArt))
        return;
    GuiGuarded("Playlist grid album art", [this] {
        // The list has one entry for each row, gaps and processed rows included, so that the row
        // number handed to the callback is also the index into fNodes.
        std::vector<QString> files(fNodes.size());
        for (std::size_t i = 0; i < fNodes.size(); ++i) {
            const TNode& node = *fNodes[i];
            if (node.NodeType == ntItem && !node.AlbumArtProcessed)
                files[i] = node.Data.AlbumArtFile;
        }
        fAlbumArt->Update(files, [this](std::size_t iRow, const TAlbumArtInfo& iInfo) {
            TNode& node = *fNodes[iRow];
            // Set before the picture is taken over, so that a file that fails is not asked for
            // again on each later pass. SetRows clears the flag when the row gets another file.
            node.AlbumArtProcessed = true;
            try {
                node.AlbumArtFound = iInfo.HasAlbumArt;
                if (iInfo.HasAlbumArt) {
                    node.AlbumArtMimeType = iInfo.MimeType;
                    node.AlbumArtData = iInfo.Data;
                    node.IconCacheValid = false;
                    RepaintRow(int(iRow));
                }
            } catch (const std::exception& e) {
                GuiLogError(TranslateText("Error loading album art for %1: %2")
                                .arg(iInfo.Filename, QString::fromUtf8(e.what())));
                node.AlbumArtFound = false;
            }
        });
    });
}

// An icon of the item's own wins over album art: with IconBytes present the answer is false even
// if a picture was found.
bool TPlaybackGrid::RowShowsAlbumArt(int iRow) const
{
    if (iRow < 0 || iRow >= int(fNodes.size()))
        return false;
    const TNode& node = *fNodes[std::size_t(iRow)];
    return node.NodeType == ntItem && node.Data.IconBytes.isEmpty() && fOptions.Contains(plgoAlbumArt)
        && node.AlbumArtFound && !node.AlbumArtData.isEmpty();
}

void TPlaybackGrid::SetProgressBarOptions(TProgressBarOptions iOptions)
{
    fProgressBarOptions = iOptions;
    // The progress bar takes up height below the cells, so switching it on or off changes the
    // layout of rows in play. State and skin do not depend on these options and stay cached.
    for (auto& node : fNodes)
        node->LayoutCacheValid = false;
    InvalidateHeights();
    viewport()->update();
    if (OnOptionsChange)
        OnOptionsChange();
}

// An explicit fill, because clNone is the mark for "this type has no colour" and has to stand in
// each entry that nobody sets.
TGridItemTypeColors NoItemTypeColors()
{
    TGridItemTypeColors colors;
    colors.fill(clNone);
    return colors;
}

void TPlaybackGrid::SetItemTypeColors(const TGridItemTypeColors& iColors)
{
    fItemTypeColors = iColors;
    for (auto& node : fNodes) {
        node->SkinCacheValid = false;
        node->LayoutCacheValid = false;
    }
    InvalidateHeights();
    viewport()->update();
}

// A repaint is enough here: a cell's size comes from the skin's column widths and row height, not
// from the text formatted into it.
void TPlaybackGrid::SetTimeFormatDuration(const QString& iFormat)
{
    fFormats.Duration = iFormat;
    viewport()->update();
}

void TPlaybackGrid::SetFormats(const TGridFormats& iFormats)
{
    fFormats = iFormats;
    for (auto& node : fNodes)
        node->LayoutCacheValid = false;
    InvalidateHeights();
    viewport()->update();
}

// Reads the skin with the current options, drops what the rows derived from the old one and lays
// them out again. Margins, column widths, fonts and paddings all come from the skin, so heights
// and scroll ranges have to follow.
void TPlaybackGrid::LoadSkin()
{
    const Ref<IConfigValues> skin = AssembleGridSkin(fSkinManager, fPlaylistIndex);
    fSkin.Load(skin.get(), fOptions);
    for (auto& node : fNodes) {
        node->CacheValid = false;
        node->SkinCacheValid = false;
        node->LayoutCacheValid = false;
    }
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, ToQColor(ResolveColor(fSkinManager, fSkin.BackgroundColor)));
    viewport()->setPalette(palette);
    InvalidateHeights();
    viewport()->update();
}

// Rows are matched to the old nodes by ItemID, and a matched node is moved over whole, which is
// how selection, expansion, icon and art survive. Gap nodes are built anew each time. With items
// A, B and C where B has an underrun, the nodes are A at 0, the gap at 1, B at 2 and C at 3.
void TPlaybackGrid::SetRows(std::vector<TGridRow> iRows)
{
    QHash<std::int64_t, TNode*> previous;
    std::vector<std::unique_ptr<TNode>> old = std::move(fNodes);
    for (auto& node : old)
        if (node->NodeType == ntItem)
            previous.insert(node->Data.ItemID, node.get());
    // Both values have to be read here, while old still owns its nodes; the loop below moves them
    // into kept and leaves null pointers. A gap carries the ItemID of the item it precedes, so the
    // ID alone would not tell which of the two had the focus.
    const std::int64_t focusedID = fFocused >= 0 && fFocused < int(old.size()) ? old[fFocused]->Data.ItemID : 0;
    const bool focusedGap = fFocused >= 0 && fFocused < int(old.size()) && old[fFocused]->NodeType == ntUnderrun;

    fNodes.clear();
    fNodes.reserve(iRows.size());
    std::vector<std::unique_ptr<TNode>> kept(old.size());
    for (std::size_t i = 0; i < old.size(); ++i)
        kept[i] = std::move(old[i]);
    // Maps a node's address to its slot in kept, so that the owning pointer can be moved out once
    // the ID lookup has found the raw one.
    QHash<TNode*, std::size_t> index;
    for (std::size_t i = 0; i < kept.size(); ++i)
        index.insert(kept[i].get(), i);

    // Found again during the loop by item and kind of row. If the focused item or gap is no longer
    // there, the focus stays at none.
    fFocused = -1;
    for (TGridRow& row : iRows) {
        if (row.UnderrunDuration > 0) {
            auto gap = std::make_unique<TNode>();
            gap->NodeType = ntUnderrun;
            // A copy, not a move, because the item node below still needs the row.
            gap->Data = row;
            fNodes.push_back(std::move(gap));
            if (focusedGap && row.ItemID == focusedID)
                fFocused = int(fNodes.size()) - 1;
        }
        std::unique_ptr<TNode> node;
        if (TNode* found = previous.value(row.ItemID, nullptr)) {
            node = std::move(kept[index.value(found)]);
            // Each old node can be handed out once only. Should an ItemID occur twice in the new
            // rows, the second one finds nothing and gets a fresh node instead of a pointer
            // already moved away.
            previous.remove(row.ItemID);
            node->CacheValid = false;
            node->SkinCacheValid = false;
            node->LayoutCacheValid = false;
            // These comparisons with the old data have to come before the new row is moved into
            // node->Data.
            if (node->Data.IconBytes != row.IconBytes)
                node->IconCacheValid = false;
            // Another file (a cache copy arrived, the item was re-pointed): its art is looked for anew.
            if (node->Data.AlbumArtFile != row.AlbumArtFile) {
                node->AlbumArtProcessed = false;
                node->AlbumArtFound = false;
                node->AlbumArtMimeType.clear();
                node->AlbumArtData.clear();
                node->IconCacheValid = false;
            }
        } else {
            node = std::make_unique<TNode>();
            node->Expanded = fOptions.Contains(plgoExpandNewItems);
        }
        node->Data = std::move(row);
        // The node is not in the list yet, so the current size is the index it is about to get;
        // the gap above is looked up after its push_back and therefore needs size minus one.
        if (!focusedGap && focusedID != 0 && node->Data.ItemID == focusedID)
            fFocused = int(fNodes.size());
        fNodes.push_back(std::move(node));
    }
    if (fAnchor >= int(fNodes.size()))
        fAnchor = -1;
    InvalidateHeights();
    viewport()->update();
    UpdateArtwork();
}

void TPlaybackGrid::SetPlaybackState(const IGridPlaybackState* iState)
{
    fPlayback = iState;
    fPlayers.clear();
    UpdateTick();
}

void TPlaybackGrid::StopTimer() { fTimer->stop(); }

// The overlay timeout is kept as an absolute time of this clock, so a new clock should be set
// before SetOverlayText is given a timeout.
void TPlaybackGrid::SetClock(std::function<std::int64_t()> iClock) { fClock = std::move(iClock); }

void TPlaybackGrid::SetOverlayText(const QString& iText, std::int64_t iTimeoutMs)
{
    fFixedOverlayText = iText;
    // Stored as a point in time: with the clock at 10000 and a timeout of 3000 the text goes at
    // the first tick that reads more than 13000. 0 stands for no timeout.
    fFixedOverlayTimeout = iTimeoutMs > 0 ? fClock() + iTimeoutMs : 0;
    UpdateTick();
}

// One step in a fixed order: poll the players, compare them with fPlayers, replace fPlayers,
// update the rows, compose the overlay, then scroll. The row loop and the overlay read the new
// fPlayers, while the comparison needs both lists.
void TPlaybackGrid::UpdateTick()
{
    GuiGuarded("Playlist grid update", [this] {
        std::vector<TGridPlayerInfo> players;
        bool automation = false;
        if (fPlayback) {
            const int count = fPlayback->GetPlayerCount();
            players.reserve(count);
            for (int p = 0; p < count; ++p)
                players.push_back(fPlayback->GetPlayer(p));
            automation = fPlayback->GetAutomation();
        }
        // Items whose player, state, PFL or next mark changed get their state, skin and layout
        // again; rows that only move (position, levels) are repainted.
        QSet<std::int64_t> changed;
        std::int64_t started = 0;
        // Item ID to the index of the player that holds it.
        QHash<std::int64_t, int> moving;
        // Going up to the longer list also catches players that have disappeared. With three
        // before and two now, the third pass has no current entry and marks the item that player
        // held.
        const std::size_t common = std::max(players.size(), fPlayers.size());
        for (std::size_t p = 0; p < common; ++p) {
            const TGridPlayerInfo* now = p < players.size() ? &players[p] : nullptr;
            const TGridPlayerInfo* before = p < fPlayers.size() ? &fPlayers[p] : nullptr;
            const bool same = now && before && now->ItemID == before->ItemID && now->State == before->State
                && now->PFL == before->PFL && now->Next == before->Next && now->Caption == before->Caption;
            // Both items are marked, so the row that lost the player is refreshed together with
            // the row that gained it.
            if (!same) {
                if (now)
                    changed.insert(now->ItemID);
                if (before)
                    changed.insert(before->ItemID);
            }
            if (now && now->ItemID != 0)
                moving.insert(now->ItemID, int(p));
            // A player that has just started: its row comes into view when the option says so.
            if (now && now->ItemID != 0 && now->State == psPlaying
                && !(before && before->ItemID == now->ItemID && before->State == psPlaying))
                started = now->ItemID;
        }
        const bool automationChanged = automation != fAutomation;
        fPlayers = std::move(players);
        fAutomation = automation;
        // 0 is the ItemID of a player without an item, not of a row to refresh.
        changed.remove(0);
        bool layoutChanged = false;
        const std::int64_t now = fClock();
        for (int r = 0; r < int(fNodes.size()); ++r) {
            TNode& node = *fNodes[r];
            if (node.NodeType != ntItem)
                continue;
            const auto player = moving.constFind(node.Data.ItemID);
            if (player != moving.constEnd())
                node.PeakmeterState.Update(fPlayers[*player].Levels, now);
            else if (!node.PeakmeterState.ChannelInfo.empty())
                node.PeakmeterState.Reset();
            if (changed.contains(node.Data.ItemID)) {
                node.CacheValid = false;
                node.SkinCacheValid = false;
                node.LayoutCacheValid = false;
                // Only noted here, so that however many rows changed, the heights are computed
                // once after the loop.
                layoutChanged = true;
                RepaintRow(r);
            } else if (player != moving.constEnd()) {
                RepaintRow(r);
            } else if (automationChanged && node.InPlayer >= 0) {
                RepaintRow(r);
            }
        }
        if (layoutChanged) {
            InvalidateHeights();
            viewport()->update();
        }
        ComposeOverlay(now);
        // Comes after the heights are up to date, because a row that starts playing may just have
        // grown by its progress bar, which shifts the rows below it and its own centre.
        if (started != 0 && fOptions.Contains(plgoScrollIntoView))
            for (int r = 0; r < int(fNodes.size()); ++r)
                if (fNodes[r]->NodeType == ntItem && fNodes[r]->Data.ItemID == started) {
                    ScrollToRow(r, true);
                    break;
                }
    });
}

// Joins the fixed text and the countdowns in player order. It runs on each tick, so the result is
// compared with the text on show and the viewport is repainted only when they differ.
void TPlaybackGrid::ComposeOverlay(std::int64_t iNow)
{
    if (fFixedOverlayTimeout != 0 && iNow > fFixedOverlayTimeout) {
        fFixedOverlayText.clear();
        fFixedOverlayTimeout = 0;
    }
    QStringList parts;
    if (!fFixedOverlayText.isEmpty())
        parts << fFixedOverlayText;
    const bool truncate = fOptions.Contains(plgoTruncateTime);
    // The overlay has formats of its own; where one is empty, the format of the matching column is
    // used.
    const QString rampFormat = fFormats.RampOverlay.isEmpty() ? fFormats.Ramp : fFormats.RampOverlay;
    const QString eofFormat = fFormats.EOFWarningOverlay.isEmpty() ? fFormats.Duration : fFormats.EOFWarningOverlay;
    for (const TGridPlayerInfo& player : fPlayers) {
        // A player in the EOF state contributes this one word and no countdown, hence the
        // continue.
        if (fOptions.Contains(plgoEOFWarningOverlay) && player.State == psEOF) {
            parts << u"EOF"_s;
            continue;
        }
        if (player.State != psPlaying && player.State != psFading)
            continue;
        const TProgressData& progress = player.Progress;
        if (!progress.Playable)
            continue;
        if (fOptions.Contains(plgoRampOverlay)) {
            const TCueCountdownPoints points {progress.CueIn, progress.DisplayEnd, progress.Ramps};
            const QString ramp = CueCountdownText(points, progress.Position, rampFormat, fFormats.RampSeparator, false,
                                                  truncate, fOptions.Contains(plgoNearestRamp));
            if (!ramp.isEmpty())
                parts << ramp;
        }
        // With DisplayEnd 180000 and EOFWarning 10000 the countdown starts above position 170000.
        // At 172000 it shows the remaining 8000 with a minus sign, at exactly 180000 it shows
        // zero, and beyond that the word EOF.
        if (fOptions.Contains(plgoEOFWarningOverlay) && player.EOFWarning > 0
            && progress.Position > progress.DisplayEnd - player.EOFWarning) {
            if (progress.Position > progress.DisplayEnd)
                parts << u"EOF"_s;
            else
                // Rounded to whole seconds, as the player panels count down, so both show one time.
                parts << u"-"_s + FormatSecondsEx(eofFormat, truncate, true, progress.DisplayEnd - progress.Position);
        }
    }
    const QString text = parts.join(u" / "_s);
    if (text != fOverlayText) {
        fOverlayText = text;
        viewport()->update();
    }
}

// Finds the player that holds the item and picks the one state the skin sees. Played comes before
// Skipped, and both before anything a player reports. For an item in no player, an error comes
// before overflow. For an item in a player, PFL beats Next and Next beats the player's own state,
// so a player with both flags gives psPFL.
void TPlaybackGrid::UpdateNodeState(TNode& ioNode)
{
    if (ioNode.CacheValid || ioNode.NodeType != ntItem)
        return;
    ioNode.InPlayer = -1;
    for (int p = 0; p < int(fPlayers.size()); ++p)
        if (fPlayers[p].ItemID != 0 && fPlayers[p].ItemID == ioNode.Data.ItemID) {
            ioNode.InPlayer = p;
            break;
        }
    const TGridRow& row = ioNode.Data;
    if (row.Played) {
        ioNode.State = psPlayed;
    } else if (row.Skipped) {
        ioNode.State = psSkipped;
    } else if (ioNode.InPlayer < 0) {
        if (row.Status.Contains(pisfError) || row.Status.Contains(pisfPrebufferError))
            ioNode.State = psError;
        else if (row.Status.Contains(pisfOverflow))
            ioNode.State = psOverflow;
        else
            ioNode.State = psEmpty;
    } else {
        const TGridPlayerInfo& player = fPlayers[ioNode.InPlayer];
        ioNode.State = player.State;
        if (player.Next)
            ioNode.State = psNext;
        if (player.PFL)
            ioNode.State = psPFL;
    }
    // The state selects the skin and decides whether there is a progress bar, so anything cached
    // from the former state goes with it.
    ioNode.SkinCacheValid = false;
    ioNode.LayoutCacheValid = false;
    ioNode.CacheValid = true;
}

// Brings the state up to date first, which may clear SkinCacheValid, and only then looks at that
// flag. The result refers to the node's own cache and changes with the next resolve.
const TNodeSkin& TPlaybackGrid::NodeSkin(TNode& ioNode)
{
    UpdateNodeState(ioNode);
    if (!ioNode.SkinCacheValid) {
        TRowSkinQuery query;
        if (ioNode.NodeType == ntItem) {
            // Striping follows the playlist index rather than the row number, so a gap row does
            // not shift the pattern of the items after it.
            query.Selector.Alternate = (ioNode.Data.PlaylistIndex % 2) != 0;
            query.Selector.NodeType = ntItem;
            query.Selector.PlayerIndex = ioNode.InPlayer;
            query.Selector.PlayerState = ioNode.State;
            query.Selector.ItemType = ioNode.Data.ItemType;
            query.Selector.ItemCategory = ioNode.Data.ItemCategory;
            query.ItemColor = ioNode.Data.Color;
            const int type = int(ioNode.Data.ItemType);
            // The table has a fixed number of entries; a type whose ordinal lies outside it leaves
            // the query's colour as it was.
            if (type >= 0 && type < int(fItemTypeColors.size()))
                query.ItemTypeColor = fItemTypeColors[std::size_t(type)];
        } else {
            query.Selector.NodeType = ntUnderrun;
            query.Selector.ItemCategory = picOther;
        }
        fSkin.ResolveNodeSkin(query, fOptions, fSkinManager, ioNode.SkinCache);
        ioNode.SkinCacheValid = true;
    }
    return ioNode.SkinCache;
}

// Places cells and areas from top to bottom, with y as the running edge, relative to the row's own
// origin. NodeSkin has to be called before the cache check, because a stale state clears
// LayoutCacheValid on the way. The cache is also tied to the width, since wrapped text changes
// height with it.
const TNodeLayout& TPlaybackGrid::NodeLayout(TNode& ioNode, int iWidth)
{
    const TNodeSkin& skin = NodeSkin(ioNode);
    if (ioNode.LayoutCacheValid && ioNode.LayoutCacheLastWidth == iWidth)
        return ioNode.LayoutCache;
    TNodeLayout& layout = ioNode.LayoutCache;
    const int marginLeft = fSkin.GlobalDimensions[gdtMarginLeft];
    const int marginRight = fSkin.GlobalDimensions[gdtMarginRight];
    const int w = iWidth - marginLeft - marginRight;
    int y = skin.Dimensions[dtRowPadding];
    const int rowHeight = skin.Dimensions[dtRowHeight];
    for (const auto& [column, left, width] : ColumnSpans(marginLeft, w))
        layout.ColumnRect[column] = QRect(left, y, width, rowHeight);
    y += rowHeight;
    // The layout object is reused, so what an earlier state made visible has to be cleared before
    // the areas are placed again.
    layout.AreaVisible.fill(false);
    layout.SplitTitleRect = QRect();
    layout.SplitArtistRect = QRect();
    if (ioNode.NodeType == ntItem) {
        const QRect t = layout.ColumnRect[lcTitle];
        // The second half takes the remainder, so no pixel is lost on odd sizes: a height of 21
        // splits into 10 and 11.
        const QRect topHalf(t.left(), t.top(), t.width(), t.height() / 2);
        const QRect bottomHalf(t.left(), t.top() + t.height() / 2, t.width(), t.height() - t.height() / 2);
        const QRect leftHalf(t.left(), t.top(), t.width() / 2, t.height());
        const QRect rightHalf(t.left() + t.width() / 2, t.top(), t.width() - t.width() / 2, t.height());
        switch (skin.TitleDisplayMode) {
        case tdmVSplitTitleArtist:
            layout.SplitTitleRect = topHalf;
            layout.SplitArtistRect = bottomHalf;
            break;
        case tdmVSplitArtistTitle:
            layout.SplitTitleRect = bottomHalf;
            layout.SplitArtistRect = topHalf;
            break;
        case tdmHSplitTitleArtist:
            layout.SplitTitleRect = leftHalf;
            layout.SplitArtistRect = rightHalf;
            break;
        case tdmHSplitArtistTitle:
            layout.SplitTitleRect = rightHalf;
            layout.SplitArtistRect = leftHalf;
            break;
        default:
            break;
        }
        const bool inPlay = ioNode.State == psPlaying || ioNode.State == psFading || ioNode.State == psEOF;
        if (fProgressBarOptions.Contains(pboEnabled) && ioNode.InPlayer >= 0 && inPlay) {
            y += skin.Dimensions[dtProgressBarPadding];
            layout.AreaRect[laProgressBar]
                = QRect(marginLeft, y, std::max(0, w - marginLeft), skin.Dimensions[dtProgressBarHeight]);
            layout.AreaVisible[laProgressBar] = true;
            y += skin.Dimensions[dtProgressBarHeight];
        }
        // Places one wrapped text area at y and moves y below it. The height of 100000 is just a
        // box large enough that wrapping is limited by the width alone; the height used is the one
        // the font metrics return.
        const auto measure = [&](TLayoutArea iArea, TPlaylistFontCategory iFont, const QString& iText) {
            // A left margin of -1 in the skin means that the text lines up with the title column;
            // other values count from the row's left margin.
            const int left = fSkin.Areas[iArea].MarginLeft == -1 ? layout.ColumnRect[lcTitle].left()
                                                                 : fSkin.Areas[iArea].MarginLeft + marginLeft;
            const int right = marginLeft + w - fSkin.Areas[iArea].MarginRight;
            const QFontMetrics metrics(FontOf(skin.Fonts[iFont]));
            const QRect bound = metrics.boundingRect(QRect(left, y, std::max(1, right - left), 100000),
                                                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, iText);
            layout.AreaRect[iArea] = QRect(left, y, std::max(1, right - left), bound.height());
            layout.AreaVisible[iArea] = true;
            y += bound.height();
        };
        const bool canExpand = !ioNode.Data.Content.isEmpty() || !ioNode.Data.Comment.isEmpty();
        ioNode.CanExpand = canExpand;
        // A row with nothing to unfold counts as expanded, so that content or a comment arriving
        // with a later SetRows shows without a click.
        if (!canExpand)
            ioNode.Expanded = true;
        if (ioNode.Expanded && !ioNode.Data.Content.isEmpty()) {
            y += skin.Dimensions[dtContentPadding];
            measure(laContent, plfcContent, ioNode.Data.Content);
        }
        if (ioNode.Expanded && !ioNode.Data.Comment.isEmpty()) {
            y += skin.Dimensions[dtCommentPadding];
            measure(laComment, plfcComment, ioNode.Data.Comment);
        }
    }
    // The row padding is applied above and below. With a padding of 2 and a row height of 20 a
    // plain row is 24 high; a progress bar of height 4 with a padding of 1 makes it 29.
    y += skin.Dimensions[dtRowPadding];
    layout.TotalHeight = y;
    ioNode.LayoutCacheValid = true;
    ioNode.LayoutCacheLastWidth = iWidth;
    return layout;
}

// Two passes: the first adds up what is taken, the second places the columns. Take widths of 50,
// 100 (auto-size) and 60, paddings of 4, iStart 10 and iAvailable 400. The fixed part is 118, the
// auto-size column gets 282, and the left edges are 10, 64 and 350, ending at 410. The first
// column's padding is not applied.
std::vector<TPlaybackGrid::TColumnSpan> TPlaybackGrid::ColumnSpans(int iStart, int iAvailable) const
{
    // What the columns other than the auto-size one take, paddings included.
    int fixed = 0;
    for (std::size_t i = 0; i < fSkin.ColumnOrder.size(); ++i) {
        const TLayoutColumn column = fSkin.ColumnOrder[i];
        if (i > 0)
            fixed += fSkin.Columns[column].Padding;
        if (int(column) != fSkin.AutoSizeColumn)
            fixed += fSkin.Columns[column].Width;
    }
    std::vector<TColumnSpan> spans;
    spans.reserve(fSkin.ColumnOrder.size());
    int x = iStart;
    for (std::size_t i = 0; i < fSkin.ColumnOrder.size(); ++i) {
        const TLayoutColumn column = fSkin.ColumnOrder[i];
        if (i > 0)
            x += fSkin.Columns[column].Padding;
        const int width = int(column) == fSkin.AutoSizeColumn
            ? std::max(fSkin.Columns[column].Width, iAvailable - fixed)
            : fSkin.Columns[column].Width;
        spans.push_back({column, x, width});
        x += width;
    }
    return spans;
}

int TPlaybackGrid::HeaderHeight() const { return fSkin.ShowHeader ? fSkin.HeaderHeight : 0; }

int TPlaybackGrid::MinimumContentWidth() const
{
    const int marginLeft = fSkin.GlobalDimensions[gdtMarginLeft];
    // With nothing available the auto-size column falls back to its own width, so the right edge
    // of the last column gives the least room the columns need.
    const std::vector<TColumnSpan> spans = ColumnSpans(marginLeft, 0);
    const int columns = spans.empty() ? marginLeft : spans.back().Left + spans.back().Width;
    return columns + fSkin.GlobalDimensions[gdtMarginRight] + fSkin.GlobalDimensions[gdtRibbonWidth]
        + fSkin.GlobalDimensions[gdtRibbonPadding];
}

int TPlaybackGrid::LayoutWidth() const { return std::max(viewport()->width(), MinimumContentWidth()); }

// The width left for the cells once the ribbon and its padding are taken off. Layouts and heights
// are computed for this width, while RowRect covers the full LayoutWidth.
int TPlaybackGrid::ContentWidth() const
{
    return LayoutWidth() - fSkin.GlobalDimensions[gdtRibbonWidth] - fSkin.GlobalDimensions[gdtRibbonPadding];
}

// Does not wait for the next paint: UpdateScrollBar calls EnsureHeights, so the heights are valid
// again on return. Row flags cleared after this call would not be seen by it.
void TPlaybackGrid::InvalidateHeights()
{
    fHeightsValid = false;
    UpdateScrollBar();
}

// Builds running tops from the row heights: heights of 24, 29 and 24 give offsets 0, 24, 53 and
// 77. It does not look at the rows' layout flags, so whoever changes a row's height has to go
// through InvalidateHeights. A new width or row count is noticed here.
void TPlaybackGrid::EnsureHeights()
{
    const int width = ContentWidth();
    if (fHeightsValid && fHeightsWidth == width && fOffsets.size() == fNodes.size() + 1)
        return;
    fOffsets.resize(fNodes.size() + 1);
    int y = 0;
    for (std::size_t i = 0; i < fNodes.size(); ++i) {
        fOffsets[i] = y;
        y += NodeLayout(*fNodes[i], width).TotalHeight;
    }
    fOffsets[fNodes.size()] = y;
    fHeightsValid = true;
    fHeightsWidth = width;
}

void TPlaybackGrid::UpdateScrollBar()
{
    EnsureHeights();
    // The header does not scroll, so it is taken off the page. With 1000 pixels of rows, a
    // viewport of 320 and a header of 20, the page is 300 and the largest scroll value 700.
    const int page = std::max(0, viewport()->height() - HeaderHeight());
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(0, std::max(0, fOffsets.back() - page));
    horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
    horizontalScrollBar()->setRange(0, std::max(0, MinimumContentWidth() - viewport()->width()));
}

// Only the vertical position counts. With offsets 0, 24, 53 and 77, a content position of 24 finds
// 53 as the first larger entry and yields row 1; a position of 80 lies past the total and yields
// -1.
int TPlaybackGrid::RowAt(const QPoint& iPos) const
{
    const_cast<TPlaybackGrid*>(this)->EnsureHeights();
    if (iPos.y() < HeaderHeight())
        return -1;
    const int y = iPos.y() - HeaderHeight() + verticalScrollBar()->value();
    const auto it = std::upper_bound(fOffsets.begin(), fOffsets.end(), y);
    const int row = int(it - fOffsets.begin()) - 1;
    return row >= 0 && row < int(fNodes.size()) ? row : -1;
}

// The rectangle is not clipped: it may lie outside the viewport, and its left edge is negative
// when the grid is scrolled sideways.
QRect TPlaybackGrid::RowRect(int iRow) const
{
    const_cast<TPlaybackGrid*>(this)->EnsureHeights();
    if (iRow < 0 || iRow >= int(fNodes.size()))
        return QRect();
    const int top = fOffsets[iRow] - verticalScrollBar()->value() + HeaderHeight();
    return QRect(-horizontalScrollBar()->value(), top, LayoutWidth(), fOffsets[iRow + 1] - fOffsets[iRow]);
}

// Without iLayout the offsets are left alone, so that form suits only changes that keep the row's
// height.
void TPlaybackGrid::InvalidateRow(int iRow, bool iLayout)
{
    if (iRow < 0 || iRow >= int(fNodes.size()))
        return;
    TNode& node = *fNodes[iRow];
    node.CacheValid = false;
    if (iLayout) {
        node.LayoutCacheValid = false;
        InvalidateHeights();
        viewport()->update();
    } else {
        RepaintRow(iRow);
    }
}

void TPlaybackGrid::RepaintRow(int iRow)
{
    if (!fHeightsValid) {
        viewport()->update();
        return;
    }
    // A row number out of range gives a null rectangle, which intersects nothing, so no repaint is
    // asked for.
    const QRect rect = RowRect(iRow);
    if (rect.intersects(viewport()->rect()))
        viewport()->update(rect);
}

// The result is in ascending order and includes selected gap rows.
std::vector<int> TPlaybackGrid::SelectedRows() const
{
    std::vector<int> rows;
    for (int r = 0; r < int(fNodes.size()); ++r)
        if (fNodes[r]->Selected)
            rows.push_back(r);
    return rows;
}

// A gap row also holds a copy of the next item's data, so the node type is checked before its
// index is handed out.
int TPlaybackGrid::FocusedItemIndex() const
{
    if (fFocused < 0 || fFocused >= int(fNodes.size()) || fNodes[fFocused]->NodeType != ntItem)
        return -1;
    return fNodes[fFocused]->Data.PlaylistIndex;
}

bool TPlaybackGrid::IsUnderrunRow(int iRow) const
{
    return iRow >= 0 && iRow < int(fNodes.size()) && fNodes[iRow]->NodeType == ntUnderrun;
}

// The pointer leads into the node itself, so it should not be kept across a SetRows.
const TGridRow* TPlaybackGrid::RowData(int iRow) const
{
    return iRow >= 0 && iRow < int(fNodes.size()) ? &fNodes[iRow]->Data : nullptr;
}

// UpdateTick only marks a row as changed, so the state is worked out here before it is read. This
// may in turn clear the row's skin and layout flags.
TPlayerState TPlaybackGrid::RowState(int iRow) const
{
    if (iRow < 0 || iRow >= int(fNodes.size()))
        return psEmpty;
    auto* self = const_cast<TPlaybackGrid*>(this);
    self->UpdateNodeState(*self->fNodes[iRow]);
    return fNodes[iRow]->State;
}

int TPlaybackGrid::RowPlayer(int iRow) const
{
    if (iRow < 0 || iRow >= int(fNodes.size()))
        return -1;
    auto* self = const_cast<TPlaybackGrid*>(this);
    self->UpdateNodeState(*self->fNodes[iRow]);
    return fNodes[iRow]->InPlayer;
}

// Gives the player's own state, where RowState may put Played, Skipped, Next or PFL in its place.
TPlayerState TPlaybackGrid::PlayerStateOfItem(std::int64_t iItemID) const
{
    for (const TGridPlayerInfo& player : fPlayers)
        if (iItemID != 0 && player.ItemID == iItemID)
            return player.State;
    return psEmpty;
}

// Collapsing a row that has neither content nor comment has no lasting effect, because the layout
// triggered here sets it to expanded again.
void TPlaybackGrid::SetExpanded(int iRow, bool iExpanded)
{
    if (iRow < 0 || iRow >= int(fNodes.size()) || fNodes[iRow]->Expanded == iExpanded)
        return;
    fNodes[iRow]->Expanded = iExpanded;
    InvalidateRow(iRow, true);
}

void TPlaybackGrid::ScrollToRow(int iRow, bool iCenter)
{
    if (iRow < 0 || iRow >= int(fNodes.size()))
        return;
    EnsureHeights();
    const int page = verticalScrollBar()->pageStep();
    const int top = fOffsets[iRow];
    const int height = fOffsets[iRow + 1] - top;
    int value = verticalScrollBar()->value();
    // Centring with a page of 300, a row top of 500 and a height of 40 gives 370, leaving 130
    // pixels on either side; the scroll bar limits the value near the ends. Otherwise the view
    // moves just far enough, and a row already in full view leaves it where it is.
    if (iCenter)
        value = top - (page - height) / 2;
    else if (top < value)
        value = top;
    else if (top + height > value + page)
        value = top + height - page;
    verticalScrollBar()->setValue(value);
}

// The rows move below a header that keeps its place, and row positions are worked out from the
// scroll bar values, so the whole viewport is painted again.
void TPlaybackGrid::scrollContentsBy(int, int) { viewport()->update(); }

void TPlaybackGrid::resizeEvent(QResizeEvent* iEvent)
{
    QAbstractScrollArea::resizeEvent(iEvent);
    // A new width wraps the texts anew through EnsureHeights; if only the height changed, the
    // offsets stay and just the page and the ranges are set.
    GuiGuarded("Playlist grid resize", [this] { UpdateScrollBar(); });
}
