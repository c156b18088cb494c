#include "gui/grid/playback_grid.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/texts/time_text.h"
#include "gui/icons/icon_images.h"
#include "gui/icons/svg_cache.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/toolbox/gui_tools.h"
#include "playlist/cue/cue_countdown.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

struct TPlaybackGrid::TNode {
    TGridRow Data;
    TPlaylistNodeType NodeType = ntItem;
    bool CacheValid = false;
    TPlayerState State = psEmpty;
    int InPlayer = -1;
    bool Expanded = false;
    bool CanExpand = false;
    bool Selected = false;
    bool SkinCacheValid = false;
    TNodeSkin SkinCache;
    bool LayoutCacheValid = false;
    int LayoutCacheLastWidth = -1;
    TNodeLayout LayoutCache;
    TPeakmeterState PeakmeterState;
    // The row's icon picture at IconCacheSize, grey or not; null when the bytes are no image.
    bool IconCacheValid = false;
    int IconCacheSize = 0;
    bool IconCacheGrey = false;
    QImage IconCache;
    // Album art: looked for once per row and file.
    bool AlbumArtProcessed = false;
    bool AlbumArtFound = false;
    QString AlbumArtMimeType;
    QByteArray AlbumArtData;
};

namespace {

// A square of iSize pixels centred in iCell.
QRectF CentredSquare(const QRect& iCell, int iSize)
{
    return QRectF(iCell.left() + (iCell.width() - iSize) / 2, iCell.top() + (iCell.height() - iSize) / 2, iSize, iSize);
}

// An icon of the collection; a missing one draws nothing (the rest of the row still does).
void DrawIcon(QPainter& iPainter, const QRectF& iRect, const QString& iCategory, const QString& iName, bool iGrey)
{
    try {
        TSVGCache::Global().Paint(iPainter, iRect, iCategory, iName, iGrey);
    } catch (const std::exception& e) {
        GuiLogWarning(QString::fromUtf8(e.what()));
    }
}

Qt::Alignment ToAlignment(TLayoutColumnAlignment iAlignment)
{
    switch (iAlignment) {
    case lcaRight:
        return Qt::AlignRight;
    case lcaCenter:
        return Qt::AlignHCenter;
    case lcaLeft:
        break;
    }
    return Qt::AlignLeft;
}

QString PlayerStatePrefix(TPlayerState iState, bool iPFL, bool iNext, bool iAutomation, bool& oUnknown)
{
    oUnknown = false;
    switch (iState) {
    case psEmpty:
        return u"EMPTY - "_s;
    case psLoading:
        return u"LOAD - "_s;
    case psLoaded:
        if (iPFL)
            return u"PFL - "_s;
        if (iNext)
            return u"NEXT - "_s;
        return iAutomation ? u"AUTO - "_s : QString();
    case psPlaying:
        return u"ON AIR - "_s;
    case psFading:
        return u"FADE - "_s;
    case psEOF:
        return u"EOF - "_s;
    case psError:
        return u"ERROR - "_s;
    case psPaused:
        return u"PAUSE - "_s;
    case psStopped:
        return u"STOP - "_s;
    default:
        oUnknown = true;
        return QString();
    }
}

}  // namespace

TGridTextDirection GridTextDirection(const QString& iText, bool iMultiLine, bool iRTL)
{
    TGridTextDirection direction;
    if (!iRTL)
        return direction;
    const bool rightToLeft = std::any_of(iText.begin(), iText.end(), [](QChar iChar) {
        return iChar.unicode() >= 0x0590 && iChar.unicode() <= 0x06FF;
    });
    if (rightToLeft) {
        direction.Direction = Qt::RightToLeft;
        direction.AlignRight = iMultiLine;
    }
    return direction;
}

TPlaybackGrid::TPlaybackGrid(QWidget* iParent, const TSkinManager* iSkinManager, int iPlaylistIndex)
    : QAbstractScrollArea(iParent),
      fSkinManager(iSkinManager),
      fPlaylistIndex(iPlaylistIndex),
      fOptions {plgoSaveConfirmation, plgoRampOverlay,      plgoTruncateTime,  plgoScrollIntoView,
                plgoColorRibbon,      plgoItemColorsRibbon, plgoBreakDuration, plgoAutoRecycle},
      fClock(&PeakmeterClockMs)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(32);
    if (fSkinManager) {
        // The manager may change on another thread; the reload runs here, on the GUI thread.
        QPointer<TPlaybackGrid> self(this);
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
    if (fSkinManager && fSkinListener)
        const_cast<TSkinManager*>(fSkinManager)->RemoveChangeListener(fSkinListener);
}

void TPlaybackGrid::SkinChanged()
{
    GuiGuarded("Playlist grid skin change", [this] { LoadSkin(); });
}

void TPlaybackGrid::SetOptions(TPlaylistGUIOptions iOptions, bool iReloadSkin)
{
    const bool albumArtChanged = fOptions.Contains(plgoAlbumArt) != iOptions.Contains(plgoAlbumArt);
    fOptions = iOptions;
    if (iReloadSkin)
        LoadSkin();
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
}

void TPlaybackGrid::SetAlbumArtExtractor(TAlbumArtExtractor iExtractor)
{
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

void TPlaybackGrid::UpdateArtwork()
{
    if (!fAlbumArt || !fOptions.Contains(plgoAlbumArt))
        return;
    GuiGuarded("Playlist grid album art", [this] {
        std::vector<QString> files(fNodes.size());
        for (std::size_t i = 0; i < fNodes.size(); ++i) {
            const TNode& node = *fNodes[i];
            if (node.NodeType == ntItem && !node.AlbumArtProcessed)
                files[i] = node.Data.AlbumArtFile;
        }
        fAlbumArt->Update(files, [this](std::size_t iRow, const TAlbumArtInfo& iInfo) {
            TNode& node = *fNodes[iRow];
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
    for (auto& node : fNodes)
        node->LayoutCacheValid = false;
    InvalidateHeights();
    viewport()->update();
}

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

void TPlaybackGrid::SetRows(std::vector<TGridRow> iRows)
{
    QHash<std::int64_t, TNode*> previous;
    std::vector<std::unique_ptr<TNode>> old = std::move(fNodes);
    for (auto& node : old)
        if (node->NodeType == ntItem)
            previous.insert(node->Data.ItemID, node.get());
    const std::int64_t focusedID = fFocused >= 0 && fFocused < int(old.size()) ? old[fFocused]->Data.ItemID : 0;
    const bool focusedGap = fFocused >= 0 && fFocused < int(old.size()) && old[fFocused]->NodeType == ntUnderrun;

    fNodes.clear();
    fNodes.reserve(iRows.size());
    std::vector<std::unique_ptr<TNode>> kept(old.size());
    for (std::size_t i = 0; i < old.size(); ++i)
        kept[i] = std::move(old[i]);
    QHash<TNode*, std::size_t> index;
    for (std::size_t i = 0; i < kept.size(); ++i)
        index.insert(kept[i].get(), i);

    fFocused = -1;
    for (TGridRow& row : iRows) {
        if (row.UnderrunDuration > 0) {
            auto gap = std::make_unique<TNode>();
            gap->NodeType = ntUnderrun;
            gap->Data = row;
            fNodes.push_back(std::move(gap));
            if (focusedGap && row.ItemID == focusedID)
                fFocused = int(fNodes.size()) - 1;
        }
        std::unique_ptr<TNode> node;
        if (TNode* found = previous.value(row.ItemID, nullptr)) {
            node = std::move(kept[index.value(found)]);
            previous.remove(row.ItemID);
            node->CacheValid = false;
            node->SkinCacheValid = false;
            node->LayoutCacheValid = false;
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

void TPlaybackGrid::SetClock(std::function<std::int64_t()> iClock) { fClock = std::move(iClock); }

void TPlaybackGrid::SetOverlayText(const QString& iText, std::int64_t iTimeoutMs)
{
    fFixedOverlayText = iText;
    fFixedOverlayTimeout = iTimeoutMs > 0 ? fClock() + iTimeoutMs : 0;
    UpdateTick();
}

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
        const std::size_t common = std::max(players.size(), fPlayers.size());
        for (std::size_t p = 0; p < common; ++p) {
            const TGridPlayerInfo* now = p < players.size() ? &players[p] : nullptr;
            const TGridPlayerInfo* before = p < fPlayers.size() ? &fPlayers[p] : nullptr;
            const bool same = now && before && now->ItemID == before->ItemID && now->State == before->State
                && now->PFL == before->PFL && now->Next == before->Next && now->Caption == before->Caption;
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
        if (started != 0 && fOptions.Contains(plgoScrollIntoView))
            for (int r = 0; r < int(fNodes.size()); ++r)
                if (fNodes[r]->NodeType == ntItem && fNodes[r]->Data.ItemID == started) {
                    ScrollToRow(r, true);
                    break;
                }
    });
}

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
    const QString rampFormat = fFormats.RampOverlay.isEmpty() ? fFormats.Ramp : fFormats.RampOverlay;
    const QString eofFormat = fFormats.EOFWarningOverlay.isEmpty() ? fFormats.Duration : fFormats.EOFWarningOverlay;
    for (const TGridPlayerInfo& player : fPlayers) {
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
        if (fOptions.Contains(plgoEOFWarningOverlay) && player.EOFWarning > 0
            && progress.Position > progress.DisplayEnd - player.EOFWarning) {
            if (progress.Position > progress.DisplayEnd)
                parts << u"EOF"_s;
            else
                parts << u"-"_s + FormatSeconds(eofFormat, truncate, progress.DisplayEnd - progress.Position);
        }
    }
    const QString text = parts.join(u" / "_s);
    if (text != fOverlayText) {
        fOverlayText = text;
        viewport()->update();
    }
}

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
    ioNode.SkinCacheValid = false;
    ioNode.LayoutCacheValid = false;
    ioNode.CacheValid = true;
}

const TNodeSkin& TPlaybackGrid::NodeSkin(TNode& ioNode)
{
    UpdateNodeState(ioNode);
    if (!ioNode.SkinCacheValid) {
        TRowSkinQuery query;
        if (ioNode.NodeType == ntItem) {
            query.Selector.Alternate = (ioNode.Data.PlaylistIndex % 2) != 0;
            query.Selector.NodeType = ntItem;
            query.Selector.PlayerIndex = ioNode.InPlayer;
            query.Selector.PlayerState = ioNode.State;
            query.Selector.ItemType = ioNode.Data.ItemType;
            query.Selector.ItemCategory = ioNode.Data.ItemCategory;
            query.ItemColor = ioNode.Data.Color;
        } else {
            query.Selector.NodeType = ntUnderrun;
            query.Selector.ItemCategory = picOther;
        }
        fSkin.ResolveNodeSkin(query, fOptions, fSkinManager, ioNode.SkinCache);
        ioNode.SkinCacheValid = true;
    }
    return ioNode.SkinCache;
}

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
    layout.AreaVisible.fill(false);
    layout.SplitTitleRect = QRect();
    layout.SplitArtistRect = QRect();
    if (ioNode.NodeType == ntItem) {
        const QRect t = layout.ColumnRect[lcTitle];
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
        const auto measure = [&](TLayoutArea iArea, TPlaylistFontCategory iFont, const QString& iText) {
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
    y += skin.Dimensions[dtRowPadding];
    layout.TotalHeight = y;
    ioNode.LayoutCacheValid = true;
    ioNode.LayoutCacheLastWidth = iWidth;
    return layout;
}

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

int TPlaybackGrid::ContentWidth() const
{
    return viewport()->width() - fSkin.GlobalDimensions[gdtRibbonWidth] - fSkin.GlobalDimensions[gdtRibbonPadding];
}

void TPlaybackGrid::InvalidateHeights()
{
    fHeightsValid = false;
    UpdateScrollBar();
}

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
    const int page = std::max(0, viewport()->height() - HeaderHeight());
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(0, std::max(0, fOffsets.back() - page));
}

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

QRect TPlaybackGrid::RowRect(int iRow) const
{
    const_cast<TPlaybackGrid*>(this)->EnsureHeights();
    if (iRow < 0 || iRow >= int(fNodes.size()))
        return QRect();
    const int top = fOffsets[iRow] - verticalScrollBar()->value() + HeaderHeight();
    return QRect(0, top, viewport()->width(), fOffsets[iRow + 1] - fOffsets[iRow]);
}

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
    const QRect rect = RowRect(iRow);
    if (rect.intersects(viewport()->rect()))
        viewport()->update(rect);
}

std::vector<int> TPlaybackGrid::SelectedRows() const
{
    std::vector<int> rows;
    for (int r = 0; r < int(fNodes.size()); ++r)
        if (fNodes[r]->Selected)
            rows.push_back(r);
    return rows;
}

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

const TGridRow* TPlaybackGrid::RowData(int iRow) const
{
    return iRow >= 0 && iRow < int(fNodes.size()) ? &fNodes[iRow]->Data : nullptr;
}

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
    if (iCenter)
        value = top - (page - height) / 2;
    else if (top < value)
        value = top;
    else if (top + height > value + page)
        value = top + height - page;
    verticalScrollBar()->setValue(value);
}

void TPlaybackGrid::MoveFocus(int iRow, Qt::KeyboardModifiers iModifiers)
{
    if (fNodes.empty())
        return;
    iRow = std::clamp(iRow, 0, int(fNodes.size()) - 1);
    if (iModifiers & Qt::ShiftModifier) {
        if (fAnchor < 0)
            fAnchor = fFocused >= 0 ? fFocused : iRow;
        const int from = std::min(fAnchor, iRow);
        const int to = std::max(fAnchor, iRow);
        for (int r = 0; r < int(fNodes.size()); ++r)
            fNodes[r]->Selected = r >= from && r <= to;
    } else if (iModifiers & Qt::ControlModifier) {
        fAnchor = iRow;
    } else {
        for (auto& node : fNodes)
            node->Selected = false;
        fNodes[iRow]->Selected = true;
        fAnchor = iRow;
    }
    fFocused = iRow;
    ScrollToRow(iRow, false);
    viewport()->update();
}

void TPlaybackGrid::keyPressEvent(QKeyEvent* iEvent)
{
    GuiGuarded("Playlist grid key", [&] {
        const int page = std::max(1, viewport()->height() - HeaderHeight());
        switch (iEvent->key()) {
        case Qt::Key_Up:
            MoveFocus(fFocused - 1, iEvent->modifiers());
            break;
        case Qt::Key_Down:
            MoveFocus(fFocused + 1, iEvent->modifiers());
            break;
        case Qt::Key_Home:
            MoveFocus(0, iEvent->modifiers());
            break;
        case Qt::Key_End:
            MoveFocus(int(fNodes.size()) - 1, iEvent->modifiers());
            break;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            if (fFocused < 0) {
                MoveFocus(0, iEvent->modifiers());
                break;
            }
            const QRect current = RowRect(fFocused);
            const int y = current.center().y() + (iEvent->key() == Qt::Key_PageDown ? page : -page);
            verticalScrollBar()->setValue(verticalScrollBar()->value()
                                          + (iEvent->key() == Qt::Key_PageDown ? page : -page));
            int row = RowAt(QPoint(1,
                                   std::clamp(y - (iEvent->key() == Qt::Key_PageDown ? page : -page), HeaderHeight(),
                                              viewport()->height() - 1)));
            if (row < 0)
                row = iEvent->key() == Qt::Key_PageDown ? int(fNodes.size()) - 1 : 0;
            MoveFocus(row, iEvent->modifiers());
            break;
        }
        case Qt::Key_Plus:
        case Qt::Key_Right:
            SetExpanded(fFocused, true);
            break;
        case Qt::Key_Minus:
        case Qt::Key_Left:
            SetExpanded(fFocused, false);
            break;
        case Qt::Key_A:
            if (iEvent->modifiers() & Qt::ControlModifier) {
                for (auto& node : fNodes)
                    node->Selected = true;
                viewport()->update();
                break;
            }
            [[fallthrough]];
        default:
            if (fEditHandler && fEditHandler->GridKeyPressed(iEvent))
                break;
            QAbstractScrollArea::keyPressEvent(iEvent);
        }
    });
}

void TPlaybackGrid::mousePressEvent(QMouseEvent* iEvent)
{
    GuiGuarded("Playlist grid mouse", [&] {
        setFocus(Qt::MouseFocusReason);
        const int row = RowAt(iEvent->position().toPoint());
        fDragStartPos = QPoint(-1, -1);
        if (row < 0)
            return;
        if (iEvent->button() == Qt::LeftButton && fNodes[row]->NodeType == ntItem)
            fDragStartPos = iEvent->position().toPoint();
        if (iEvent->modifiers() & Qt::ControlModifier) {
            fNodes[row]->Selected = !fNodes[row]->Selected;
            fFocused = row;
            fAnchor = row;
            viewport()->update();
            return;
        }
        // A click on the expand button of a row that has something to show opens or closes it.
        if (iEvent->button() == Qt::LeftButton && fSkin.Visible[lcExpand] && fNodes[row]->CanExpand
            && !(iEvent->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
            int left = fOptions.Contains(plgoColorRibbon)
                ? fSkin.GlobalDimensions[gdtRibbonWidth] + fSkin.GlobalDimensions[gdtRibbonPadding]
                : 0;
            const QRect rowRect = RowRect(row);
            const QRect cell
                = NodeLayout(*fNodes[row], ContentWidth()).ColumnRect[lcExpand].translated(left, rowRect.top());
            if (cell.contains(iEvent->position().toPoint())) {
                SetExpanded(row, !fNodes[row]->Expanded);
                return;
            }
        }
        if (iEvent->button() == Qt::LeftButton && fOptions.Contains(plgoIconClickPFL) && OnIconClick
            && IconRect(row).contains(iEvent->position().toPoint())) {
            MoveFocus(row, {});
            OnIconClick(row);
            return;
        }
        if (iEvent->button() == Qt::RightButton && fNodes[row]->Selected) {
            fFocused = row;
            viewport()->update();
            return;
        }
        // A press inside the selection keeps it: it may be the start of a drag of all of it.
        if (iEvent->button() == Qt::LeftButton && fNodes[row]->Selected && fEditHandler
            && !(iEvent->modifiers() & Qt::ShiftModifier)) {
            fFocused = row;
            viewport()->update();
            return;
        }
        MoveFocus(row, iEvent->modifiers() & Qt::ShiftModifier);
    });
}

QRect TPlaybackGrid::IconRect(int iRow)
{
    if (iRow < 0 || iRow >= RowCount() || IsUnderrunRow(iRow) || !fSkin.Visible[lcIcon])
        return {};
    const int left = fOptions.Contains(plgoColorRibbon) ? fSkin.GlobalDimensions[gdtRibbonWidth] + fSkin.GlobalDimensions[gdtRibbonPadding] : 0;
    const QRect cell = NodeLayout(*fNodes[iRow], ContentWidth()).ColumnRect[lcIcon];
    return cell.isNull() ? QRect() : cell.translated(left, RowRect(iRow).top());
}

void TPlaybackGrid::mouseDoubleClickEvent(QMouseEvent* iEvent)
{
    GuiGuarded("Playlist grid double click", [&] {
        const QPoint pos = iEvent->position().toPoint();
        const int row = RowAt(pos);
        if (iEvent->button() != Qt::LeftButton || row < 0 || row != fFocused || !fNodes[row]->Selected || IsUnderrunRow(row))
            return;
        // The expand button's second click only toggles the row again.
        if (fSkin.Visible[lcExpand] && fNodes[row]->CanExpand) {
            const int left = fOptions.Contains(plgoColorRibbon)
                ? fSkin.GlobalDimensions[gdtRibbonWidth] + fSkin.GlobalDimensions[gdtRibbonPadding]
                : 0;
            if (NodeLayout(*fNodes[row], ContentWidth()).ColumnRect[lcExpand].translated(left, RowRect(row).top()).contains(pos))
                return;
        }
        if (OnEditItem)
            OnEditItem(row);
    });
}

void TPlaybackGrid::focusInEvent(QFocusEvent* iEvent)
{
    QAbstractScrollArea::focusInEvent(iEvent);
    viewport()->update();
}

void TPlaybackGrid::focusOutEvent(QFocusEvent* iEvent)
{
    QAbstractScrollArea::focusOutEvent(iEvent);
    viewport()->update();
}

void TPlaybackGrid::scrollContentsBy(int, int) { viewport()->update(); }

void TPlaybackGrid::resizeEvent(QResizeEvent* iEvent)
{
    QAbstractScrollArea::resizeEvent(iEvent);
    GuiGuarded("Playlist grid resize", [this] { UpdateScrollBar(); });
}

QFont TPlaybackGrid::FontOf(const TNodeSkinFont& iFont) const { return MakeFont(iFont.Name, iFont.Size, iFont.Style); }

void TPlaybackGrid::paintEvent(QPaintEvent* iEvent)
{
    GuiGuarded("Playlist grid paint", [&] {
        QPainter painter(viewport());
        EnsureHeights();
        const QRect dirty = iEvent->rect();
        painter.fillRect(dirty, ToQColor(ResolveColor(fSkinManager, fSkin.BackgroundColor)));
        const int header = HeaderHeight();
        painter.save();
        painter.setClipRect(QRect(0, header, viewport()->width(), viewport()->height() - header) & dirty);
        int first = RowAt(QPoint(0, std::max(dirty.top(), header)));
        if (first < 0 && !fNodes.empty() && dirty.top() <= header)
            first = 0;
        if (first >= 0) {
            for (int r = first; r < int(fNodes.size()); ++r) {
                const QRect rect = RowRect(r);
                if (rect.top() > dirty.bottom())
                    break;
                if (rect.intersects(dirty))
                    PaintRow(painter, r, rect);
            }
        }
        painter.restore();
        if (header > 0 && dirty.top() < header)
            PaintHeader(painter);
        if (!fOverlayText.isEmpty())
            PaintOverlay(painter);
    });
}

void TPlaybackGrid::PaintHeader(QPainter& iPainter)
{
    const QRect rect(0, 0, viewport()->width(), HeaderHeight());
    iPainter.fillRect(rect, ToQColor(ResolveColor(fSkinManager, fSkin.HeaderBackgroundColor)));
    QFont font;
    const TColor colour = AssignFontConfig(fSkinManager, font, fSkin.HeaderFont);
    iPainter.setFont(font);
    iPainter.setPen(ToQColor(colour));
    const int start = fSkin.GlobalDimensions[gdtRibbonPadding] + fSkin.GlobalDimensions[gdtRibbonWidth]
        + fSkin.GlobalDimensions[gdtMarginLeft] + 6;
    const int available = viewport()->width() - start - fSkin.GlobalDimensions[gdtMarginRight];
    for (const auto& [column, left, width] : ColumnSpans(start, available))
        iPainter.drawText(QRect(left, 0, width, HeaderHeight()),
                          int(ToAlignment(fSkin.Columns[column].Alignment) | Qt::AlignVCenter | Qt::TextSingleLine),
                          fSkin.HeaderCaptions[column]);
}

void TPlaybackGrid::PaintRow(QPainter& iPainter, int iRow, const QRect& iRect)
{
    TNode& node = *fNodes[iRow];
    const TNodeSkin& skin = NodeSkin(node);
    const bool selected = node.Selected;

    // Background: the player's progress, or the row colour.
    bool progressBackground = false;
    if (fOptions.Contains(plgoPlayerProgress) && node.NodeType == ntItem && node.InPlayer >= 0
        && node.InPlayer < int(fPlayers.size())) {
        const TGridPlayerInfo& player = fPlayers[node.InPlayer];
        const double duration = player.Progress.DisplayEnd - player.Progress.CueIn;
        if ((player.State == psPlaying || player.State == psPaused) && player.Progress.Playable && duration > 0) {
            const double fraction = std::clamp((player.Progress.Position - player.Progress.CueIn) / duration, 0.0, 1.0);
            iPainter.fillRect(iRect, ToQColor(skin.Colors[ctRemaining]));
            iPainter.fillRect(QRect(iRect.left(), iRect.top(), int(iRect.width() * fraction), iRect.height()),
                              ToQColor(skin.Colors[ctElapsed]));
            progressBackground = true;
        }
    }
    if (!progressBackground)
        iPainter.fillRect(iRect, ToQColor(skin.Colors[ctRow]));

    QRect content = iRect;
    if (fOptions.Contains(plgoColorRibbon)) {
        TColor ribbon = skin.Colors[ctRibbon];
        if (node.NodeType == ntItem && fOptions.Contains(plgoItemColorsRibbon) && node.Data.Color != clNone)
            ribbon = ColorToRGB(node.Data.Color);
        const int ribbonWidth = fSkin.GlobalDimensions[gdtRibbonWidth];
        iPainter.fillRect(QRect(content.left(), content.top() + 1, ribbonWidth, content.height() - 2),
                          ToQColor(ribbon));
        content.setLeft(content.left() + ribbonWidth + fSkin.GlobalDimensions[gdtRibbonPadding]);
    }
    TNodeLayout layout = NodeLayout(node, ContentWidth());
    const QPoint origin = content.topLeft();
    for (QRect& r : layout.ColumnRect)
        if (!r.isNull())
            r.translate(origin);
    for (QRect& r : layout.AreaRect)
        if (!r.isNull())
            r.translate(origin);
    if (!layout.SplitTitleRect.isNull())
        layout.SplitTitleRect.translate(origin);
    if (!layout.SplitArtistRect.isNull())
        layout.SplitArtistRect.translate(origin);

    if (node.NodeType == ntItem)
        PaintItemCells(iPainter, node, skin, layout, selected);
    else
        PaintUnderrunCells(iPainter, node, skin, layout);

    if (fSkin.Debug) {
        iPainter.save();
        iPainter.setBrush(Qt::NoBrush);
        iPainter.setPen(QPen(ToQColor(skin.Colors[ctDebug]), 1));
        for (const TLayoutColumn column : fSkin.ColumnOrder) {
            const QRect r = layout.ColumnRect[column];
            iPainter.drawRect(r.adjusted(0, 0, -1, -1));
            DrawCellText(iPainter, skin, plfcDebug, false, r, fSkin.Columns[column].Alignment,
                         TEnum<TLayoutColumn>::ToKey(column));
        }
        for (int a = 0; a < 3; ++a) {
            if (!layout.AreaVisible[a])
                continue;
            iPainter.drawRect(layout.AreaRect[a].adjusted(0, 0, -1, -1));
            DrawCellText(iPainter, skin, plfcDebug, false, layout.AreaRect[a], lcaLeft,
                         TEnum<TLayoutArea>::ToKey(TLayoutArea(a)));
        }
        iPainter.restore();
    }

    if (selected) {
        QColor highlight = palette().color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
        if (!(fSkin.HideSelection && !hasFocus())) {
            highlight.setAlpha(fSkin.UseBlendedSelection ? 0x50 : 0xFF);
            iPainter.fillRect(iRect, highlight);
        }
    }
    if (iRow == fFocused && hasFocus()) {
        iPainter.save();
        iPainter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        iPainter.setBrush(Qt::NoBrush);
        iPainter.drawRect(iRect.adjusted(0, 0, -1, -1));
        iPainter.restore();
    }
    if (fSkin.GridLines) {
        iPainter.save();
        iPainter.setPen(QPen(QColor(0xC0, 0xC0, 0xC0), 1, fSkin.SolidGridLines ? Qt::SolidLine : Qt::DotLine));
        iPainter.drawLine(iRect.left(), iRect.bottom(), iRect.right(), iRect.bottom());
        if (fSkin.VertGridLines)
            for (const TLayoutColumn column : fSkin.ColumnOrder)
                iPainter.drawLine(layout.ColumnRect[column].right(), iRect.top(), layout.ColumnRect[column].right(),
                                  iRect.bottom());
        iPainter.restore();
    }
}

void TPlaybackGrid::DrawCellText(QPainter& iPainter, const TNodeSkin& iSkin, TPlaylistFontCategory iCategory,
                                 bool iSelected, const QRect& iRect, TLayoutColumnAlignment iAlignment,
                                 const QString& iText)
{
    if (iText.isEmpty() || iRect.isNull())
        return;
    const TNodeSkinFont& font = iSkin.Fonts[iCategory];
    iPainter.setFont(FontOf(font));
    const bool useSelection = iSelected && hasFocus();
    iPainter.setPen(ToQColor(useSelection ? ResolveColor(fSkinManager, fSkin.SelectedFontColor) : font.Color));
    const QFontMetrics metrics(iPainter.font());
    const QString shown = metrics.elidedText(iText, Qt::ElideRight, iRect.width());
    const TGridTextDirection direction = GridTextDirection(iText, false, fFormats.RTLText);
    const Qt::LayoutDirection before = iPainter.layoutDirection();
    iPainter.setLayoutDirection(direction.Direction);
    // Absolute: the reading order turns, the skin's alignment stays.
    iPainter.drawText(iRect, int(ToAlignment(iAlignment) | Qt::AlignAbsolute | Qt::AlignVCenter | Qt::TextSingleLine),
                      shown);
    iPainter.setLayoutDirection(before);
}

void TPlaybackGrid::PaintUnderrunCells(QPainter& iPainter, TNode& ioNode, const TNodeSkin& iSkin,
                                       const TNodeLayout& iLayout)
{
    const TGridRow& row = ioNode.Data;
    if (fSkin.Visible[lcTime] && row.StartTime >= 0) {
        TDateTime start = row.StartTime;
        if (row.Status.Contains(pisfFixedStartWait))
            start -= row.UnderrunDuration / 86400.0;
        DrawCellText(iPainter, iSkin, plfcTime, false, iLayout.ColumnRect[lcTime], fSkin.Columns[lcTime].Alignment,
                     FormatDateTimeEx(u"hh:nn:ss"_s, true, start));
    }
    if (fSkin.Visible[lcTitle]) {
        // The warning icon and the text, together centred in the cell.
        const QRect cell = iLayout.ColumnRect[lcTitle];
        const QString text = TranslateText("Underrun");
        const TNodeSkinFont& font = iSkin.Fonts[plfcTitle];
        const QFontMetrics metrics(FontOf(font));
        const int iconSize = metrics.height();
        const int total = iconSize + 8 + metrics.horizontalAdvance(text);
        const int left = cell.left() + (cell.width() - total) / 2;
        DrawIcon(iPainter, QRectF(left, cell.top() + (cell.height() - iconSize) / 2, iconSize, iconSize), u"timing"_s,
                 u"warning"_s, false);
        DrawCellText(iPainter, iSkin, plfcTitle, false,
                     QRect(left + iconSize + 8, cell.top(), total - iconSize - 8, cell.height()), lcaLeft, text);
    }
    if (fSkin.Visible[lcDuration])
        DrawCellText(iPainter, iSkin, plfcDuration, false, iLayout.ColumnRect[lcDuration],
                     fSkin.Columns[lcDuration].Alignment,
                     FormatSeconds(fFormats.Duration, fOptions.Contains(plgoTruncateTime), row.UnderrunDuration));
}

void TPlaybackGrid::PaintItemCells(QPainter& iPainter, TNode& ioNode, const TNodeSkin& iSkin,
                                   const TNodeLayout& iLayout, bool iSelected)
{
    const TGridRow& row = ioNode.Data;
    const TGridPlayerInfo* player
        = ioNode.InPlayer >= 0 && ioNode.InPlayer < int(fPlayers.size()) ? &fPlayers[ioNode.InPlayer] : nullptr;
    const bool playing = player && (player->State == psPlaying || player->State == psFading);
    const auto visible = [&](TLayoutColumn iColumn) { return fSkin.Visible[iColumn]; };

    if (visible(lcPlayer) && player) {
        const QRect cell = iLayout.ColumnRect[lcPlayer];
        const int height = iSkin.Dimensions[dtPlayerNameHeight];
        const QRect box(cell.left(), cell.top() + (cell.height() - height) / 2, cell.width(), height);
        iPainter.save();
        iPainter.setRenderHint(QPainter::Antialiasing, true);
        iPainter.setPen(QPen(ToQColor(iSkin.Colors[ctPlayerBorder]), 1));
        iPainter.setBrush(ToQColor(ResolveColor(fSkinManager, player->Color)));
        iPainter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        iPainter.restore();
        QString caption = player->Caption;
        if (fOptions.Contains(plgoPlayerState)) {
            bool unknown = false;
            const QString prefix = PlayerStatePrefix(player->State, player->PFL, player->Next, fAutomation, unknown);
            caption = unknown ? u"???"_s : prefix + caption;
        }
        DrawCellText(iPainter, iSkin, plfcPlayer, false, box, lcaCenter, caption);
    }
    if (visible(lcPeakmeter) && playing)
        DrawPeakmeter(iPainter, iLayout.ColumnRect[lcPeakmeter], poVertical, fSkinManager, fSkin.PeakmeterSkin,
                      TPeakmeterOptions {pmoVisible}, fPeakmeterSettings, ioNode.PeakmeterState, fClock());
    if (visible(lcTiming)) {
        QString category = u"timing"_s;
        QString name;
        bool grey = false;
        if (row.Played) {
            category = u"playlist"_s;
            name = u"played"_s;
            grey = true;
        } else if (row.Skipped) {
            category = u"playlist"_s;
            name = u"skipped"_s;
        } else if (row.Status.Contains(pisfError)) {
            category = u"playlist"_s;
            name = u"error"_s;
        } else if (row.Padding > 0) {
            name = u"padding"_s;
        } else {
            name = TEnum<TTiming>::ToKey(row.Timing);
            grey = row.Status.Contains(pisfOverflow);
        }
        DrawIcon(iPainter, CentredSquare(iLayout.ColumnRect[lcTiming], iSkin.Dimensions[dtTimingIconSize]), category,
                 name, grey);
    }
    if (visible(lcExpand) && ioNode.CanExpand)
        DrawIcon(iPainter, CentredSquare(iLayout.ColumnRect[lcExpand], iSkin.Dimensions[dtExpandIconSize]),
                 u"playlist"_s, u"expand"_s, !ioNode.Expanded);
    if (visible(lcIcon)) {
        const QRectF square = CentredSquare(iLayout.ColumnRect[lcIcon], iSkin.Dimensions[dtIconSize]);
        const QString type = TEnum<TPlaylistItemType>::ToKey(row.ItemType);
        const bool grey = row.Played || row.Skipped;
        const int size = int(std::min(square.width(), square.height()));
        // The item's own picture, else (with the option) its file's album art.
        const QByteArray& bytes = !row.IconBytes.isEmpty() ? row.IconBytes
            : fOptions.Contains(plgoAlbumArt) && ioNode.AlbumArtFound ? ioNode.AlbumArtData
                                                                      : row.IconBytes;
        if (!bytes.isEmpty()
            && (!ioNode.IconCacheValid || ioNode.IconCacheSize != size || ioNode.IconCacheGrey != grey)) {
            ioNode.IconCache = IconImageFromBytes(bytes, size, grey);
            ioNode.IconCacheValid = true;
            ioNode.IconCacheSize = size;
            ioNode.IconCacheGrey = grey;
        }
        if (!bytes.isEmpty() && !ioNode.IconCache.isNull())
            iPainter.drawImage(square.topLeft(), ioNode.IconCache);
        else
            DrawIcon(iPainter, square, u"itemtype"_s,
                     TSVGCache::Global().Contains(u"itemtype"_s, type) ? type : u"unknown"_s, grey);
        QString badge;
        if (row.Played && row.Status.Contains(pisfError))
            badge = u"error"_s;
        else if (row.Status.Contains(pisfPrebufferError))
            badge = u"prebuffer_error"_s;
        else if (row.Status.Contains(pisfPrebuffering))
            badge = u"prebuffer_running"_s;
        else if (row.Prebuffer != TGridRow::pbNone)
            badge = row.Prebuffer == TGridRow::pbWarning ? u"prebuffer_warning"_s : u"prebuffer_ok"_s;
        if (!badge.isEmpty()) {
            const double side = std::min(square.width(), square.height()) / 3;
            DrawIcon(iPainter, QRectF(square.right() - side, square.bottom() - side, side, side), u"playlist"_s, badge,
                     false);
        }
        const QString automix = row.AutoMixLocked ? u"automixlocked"_s
            : row.AutoMixSnapshot                 ? u"automix"_s
                                                  : QString();
        if (!automix.isEmpty()) {
            const double side
                = std::min(square.width(), square.height()) * iSkin.Dimensions[dtAutoMixIconSize] / 100.0;
            DrawIcon(iPainter, QRectF(square.left(), square.bottom() - side, side, side), u"playlist"_s, automix, false);
        }
    }
    if (visible(lcLink)) {
        const QString name = row.Linked            ? u"linked"_s
            : row.Status.Contains(pisfInLinkChain) ? u"endofchain"_s
                                                   : u"notlinked"_s;
        DrawIcon(iPainter, CentredSquare(iLayout.ColumnRect[lcLink], iSkin.Dimensions[dtLinkIconSize]), u"playlist"_s,
                 name, false);
    }
    if (visible(lcTime)) {
        QString text;
        if (row.Timing == timExcluded)
            text.clear();
        else if (row.Status.Contains(pisfOverflow))
            text = u"-"_s;
        else if (row.Padding > 0)
            text = u" "_s;
        else if (row.StartTime < 0)
            text = u"?"_s;
        else
            text = FormatDateTimeEx(row.Status.Contains(pisfRealtime) ? fFormats.Clock : u"hh:nn:ss"_s, true,
                                    row.StartTime);
        DrawCellText(iPainter, iSkin, plfcTime, iSelected, iLayout.ColumnRect[lcTime], fSkin.Columns[lcTime].Alignment,
                     text);
    }
    if (visible(lcTitle)) {
        const QString title = row.Title.trimmed();
        const QString artist = row.Artist.trimmed();
        switch (iSkin.TitleDisplayMode) {
        case tdmTitle:
            DrawCellText(iPainter, iSkin, plfcTitle, iSelected, iLayout.ColumnRect[lcTitle], lcaLeft, row.Title);
            break;
        case tdmJoinTitleArtist:
        case tdmJoinArtistTitle: {
            const QString first = iSkin.TitleDisplayMode == tdmJoinTitleArtist ? title : artist;
            const QString second = iSkin.TitleDisplayMode == tdmJoinTitleArtist ? artist : title;
            QString text = first;
            if (!first.isEmpty() && !second.isEmpty())
                text = first + u' ' + fSkin.TitleSeparator + u' ' + second;
            else if (first.isEmpty())
                text = second;
            DrawCellText(iPainter, iSkin, plfcTitle, iSelected, iLayout.ColumnRect[lcTitle], lcaLeft, text);
            break;
        }
        default:
            DrawCellText(iPainter, iSkin, plfcTitle, iSelected, iLayout.SplitTitleRect, lcaLeft, row.Title);
            DrawCellText(iPainter, iSkin, plfcArtist, iSelected, iLayout.SplitArtistRect, lcaLeft, row.Artist);
            break;
        }
    }
    if (visible(lcDuration)) {
        QString text;
        const bool truncate = fOptions.Contains(plgoTruncateTime);
        if (row.IsBreak) {
            if (fOptions.Contains(plgoBreakDuration) && row.SinceLastBreak >= 0)
                text = FormatSeconds(fFormats.Duration, truncate, row.SinceLastBreak);
        } else if (player && player->Progress.Playable && !player->Growing) {
            text = FormatSeconds(fFormats.Duration, truncate,
                                 std::max(0.0, player->Progress.DisplayEnd - player->Progress.Position));
        } else if (row.DisplayDuration > 0) {
            text = FormatSeconds(fFormats.Duration, truncate, row.DisplayDuration);
        } else if (fOptions.Contains(plgoAlwaysShowDuration)) {
            text = FormatSeconds(fFormats.Duration, truncate, 0);
        }
        DrawCellText(iPainter, iSkin, plfcDuration, iSelected, iLayout.ColumnRect[lcDuration],
                     fSkin.Columns[lcDuration].Alignment, text);
    }
    for (int a = 0; a < 8; ++a)
        if (visible(TLayoutColumn(lcAttribute1 + a)))
            DrawCellText(iPainter, iSkin, TPlaylistFontCategory(plfcAttribute1 + a), iSelected,
                         iLayout.ColumnRect[lcAttribute1 + a], fSkin.Columns[lcAttribute1 + a].Alignment,
                         row.Attributes.value(a));
    for (int d = 0; d < 8; ++d)
        if (visible(TLayoutColumn(lcDynamic1 + d)))
            DrawCellText(iPainter, iSkin, TPlaylistFontCategory(plfcDynamic1 + d), iSelected,
                         iLayout.ColumnRect[lcDynamic1 + d], fSkin.Columns[lcDynamic1 + d].Alignment,
                         row.Dynamic.value(d));
    if (visible(lcRamp) && row.Cueable) {
        const double position = player && player->Progress.Playable ? player->Progress.Position : row.CueIn;
        const QString text = CueCountdownText({row.CueIn, row.DisplayEnd, row.Ramps}, position, fFormats.Ramp,
                                              fFormats.RampSeparator, fOptions.Contains(plgoAlwaysShowRamp),
                                              fOptions.Contains(plgoTruncateTime), fOptions.Contains(plgoNearestRamp));
        DrawCellText(iPainter, iSkin, plfcRamp, iSelected, iLayout.ColumnRect[lcRamp], fSkin.Columns[lcRamp].Alignment,
                     text);
    }
    if (visible(lcEndType))
        DrawCellText(iPainter, iSkin, plfcEndType, iSelected, iLayout.ColumnRect[lcEndType],
                     fSkin.Columns[lcEndType].Alignment, row.EndType);

    if (iLayout.AreaVisible[laProgressBar] && playing)
        PaintProgressBar(player->Progress, fProgressBarOptions, fSkinManager, fSkin.ProgressBarSkin,
                         iLayout.AreaRect[laProgressBar], iPainter);
    const auto paintArea = [&](TLayoutArea iArea, TPlaylistFontCategory iFont, const QString& iText) {
        if (!iLayout.AreaVisible[iArea])
            return;
        const TNodeSkinFont& font = iSkin.Fonts[iFont];
        iPainter.setFont(FontOf(font));
        iPainter.setPen(
            ToQColor(iSelected && hasFocus() ? ResolveColor(fSkinManager, fSkin.SelectedFontColor) : font.Color));
        const TGridTextDirection direction = GridTextDirection(iText, true, fFormats.RTLText);
        const Qt::LayoutDirection before = iPainter.layoutDirection();
        iPainter.setLayoutDirection(direction.Direction);
        iPainter.drawText(iLayout.AreaRect[iArea],
                          int(Qt::TextWordWrap | (direction.AlignRight ? Qt::AlignRight : Qt::AlignLeft)
                              | Qt::AlignAbsolute | Qt::AlignTop),
                          iText);
        iPainter.setLayoutDirection(before);
    };
    paintArea(laContent, plfcContent, row.Content);
    paintArea(laComment, plfcComment, row.Comment);
}

void TPlaybackGrid::PaintOverlay(QPainter& iPainter)
{
    QFont font;
    const TColor fontColour = AssignFontConfig(fSkinManager, font, fSkin.OverlayFont);
    const QFontMetrics metrics(font);
    const int textWidth = metrics.horizontalAdvance(fOverlayText);
    const int textHeight = metrics.height();
    const QString& position = fSkin.OverlayPosition;
    int x = (viewport()->width() - textWidth) / 2;
    if (position.contains(u'W'))
        x = fSkin.OverlayPaddingX;
    else if (position.contains(u'E'))
        x = viewport()->width() - textWidth - fSkin.OverlayPaddingX;
    int y = (viewport()->height() - textHeight) / 2;
    if (position.contains(u'N'))
        y = fSkin.OverlayPaddingY;
    else if (position.contains(u'S'))
        y = viewport()->height() - textHeight - fSkin.OverlayPaddingY;
    iPainter.save();
    iPainter.setFont(font);
    if (fSkin.OverlayBackgroundColorSet) {
        iPainter.fillRect(QRect(x, y, textWidth, textHeight),
                          ToQColor(ResolveColor(fSkinManager, fSkin.OverlayBackgroundColor)));
        iPainter.setPen(ToQColor(fontColour));
        iPainter.drawText(QPoint(x, y + metrics.ascent()), fOverlayText);
    } else {
        iPainter.setRenderHint(QPainter::Antialiasing, true);
        iPainter.setPen(
            QPen(ToQColor(ResolveColor(fSkinManager, fSkin.OverlayOutlineColor)), fSkin.OverlayOutlineWidth));
        iPainter.setBrush(ToQColor(fontColour));
        DrawOutlinedText(iPainter, x, y, fOverlayText);
    }
    iPainter.restore();
}

// ---------------------------------------------------------------------------------------------
// Editing hooks: the grid finds rows and drop positions; what a drag, drop or menu does is the
// edit handler's.

void TPlaybackGrid::SetEditHandler(IGridEditHandler* iHandler)
{
    fEditHandler = iHandler;
    setAcceptDrops(iHandler != nullptr);
    viewport()->setAcceptDrops(iHandler != nullptr);
}

void TPlaybackGrid::SetFocusedRow(int iRow, bool iSelectOnly)
{
    if (iRow < 0 || iRow >= int(fNodes.size())) {
        fFocused = -1;
    } else {
        fFocused = iRow;
        if (iSelectOnly) {
            for (auto& node : fNodes)
                node->Selected = false;
            fNodes[iRow]->Selected = true;
            fAnchor = iRow;
        }
    }
    viewport()->update();
}

void TPlaybackGrid::SelectRows(const std::vector<int>& iRows)
{
    for (auto& node : fNodes)
        node->Selected = false;
    for (int row : iRows)
        if (row >= 0 && row < int(fNodes.size()))
            fNodes[row]->Selected = true;
    viewport()->update();
}

void TPlaybackGrid::ClearSelection()
{
    for (auto& node : fNodes)
        node->Selected = false;
    fFocused = -1;
    fAnchor = -1;
    viewport()->update();
}

bool TPlaybackGrid::IsExpanded(int iRow) const
{
    return iRow >= 0 && iRow < int(fNodes.size()) && fNodes[iRow]->Expanded;
}

TGridDropMode TPlaybackGrid::DropModeAt(const QPoint& iPos, int& oRow) const
{
    oRow = RowAt(iPos);
    if (oRow < 0)
        return gdmNowhere;
    const QRect rect = RowRect(oRow);
    const int quarter = std::max(1, rect.height() / 4);
    if (iPos.y() < rect.top() + quarter)
        return gdmAbove;
    if (iPos.y() >= rect.bottom() - quarter)
        return gdmBelow;
    return gdmOnNode;
}

void TPlaybackGrid::mouseMoveEvent(QMouseEvent* iEvent)
{
    GuiGuarded("Playlist grid drag", [&] {
        if (!fEditHandler || fDragStartPos.x() < 0 || !(iEvent->buttons() & Qt::LeftButton))
            return;
        if ((iEvent->position().toPoint() - fDragStartPos).manhattanLength() < QApplication::startDragDistance())
            return;
        fDragStartPos = QPoint(-1, -1);
        fEditHandler->GridStartDrag();
    });
}

void TPlaybackGrid::mouseReleaseEvent(QMouseEvent* iEvent)
{
    GuiGuarded("Playlist grid mouse", [&] {
        // A press inside the selection that did not become a drag is a plain click after all.
        const bool plainClick = fEditHandler && fDragStartPos.x() >= 0 && iEvent->button() == Qt::LeftButton
            && !(iEvent->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
        fDragStartPos = QPoint(-1, -1);
        if (plainClick) {
            const int row = RowAt(iEvent->position().toPoint());
            if (row >= 0)
                MoveFocus(row, {});
        }
    });
}

void TPlaybackGrid::dragEnterEvent(QDragEnterEvent* iEvent)
{
    GuiGuarded("Playlist grid drag", [&] {
        if (fEditHandler)
            iEvent->acceptProposedAction();
    });
}

void TPlaybackGrid::dragMoveEvent(QDragMoveEvent* iEvent)
{
    GuiGuarded("Playlist grid drag", [&] {
        int row = -1;
        const TGridDropMode mode = DropModeAt(iEvent->position().toPoint(), row);
        if (fEditHandler && fEditHandler->GridDragOver(iEvent->mimeData(), iEvent->source(), row, mode))
            iEvent->acceptProposedAction();
        else
            iEvent->ignore();
    });
}

void TPlaybackGrid::dropEvent(QDropEvent* iEvent)
{
    GuiGuarded("Playlist grid drop", [&] {
        if (!fEditHandler)
            return;
        int row = -1;
        const TGridDropMode mode = DropModeAt(iEvent->position().toPoint(), row);
        fEditHandler->GridDrop(iEvent->mimeData(), iEvent->source(), row, mode, iEvent->modifiers());
        // The source never deletes anything: a move inside the grid is done by the drop itself.
        iEvent->setDropAction(Qt::CopyAction);
        iEvent->accept();
    });
}

void TPlaybackGrid::contextMenuEvent(QContextMenuEvent* iEvent)
{
    GuiGuarded("Playlist grid menu", [&] {
        if (fEditHandler)
            fEditHandler->GridContextMenu(iEvent->globalPos());
    });
}
