// The grid's painting: the header, each row's cells (text, icons, progress, level meter, album
// art), the underrun rows and the overlay text.
#include "gui/grid/playback_grid.h"
#include "gui/grid/playback_grid_node.h"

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

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QScrollBar>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// A square of iSize pixels centred in iCell.
QRectF CentredSquare(const QRect& iCell, int iSize)
{
    // The halves are whole-number divisions, so the icon starts on a whole pixel: a cell 31 wide
    // and an icon of 16 give an offset of 7. An icon larger than its cell gets a negative offset
    // and sticks out on both sides.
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

// Gives the horizontal part alone; callers add the vertical one. Left is the result after the
// switch, so a value that matches no case aligns left too.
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

// An empty prefix is a valid answer for a loaded player, so oUnknown tells it apart from a state
// that has no case here. For a loaded player PFL goes before NEXT, and NEXT before AUTO.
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

// One character from the Hebrew or Arabic blocks (U+0590 to U+06FF) is enough to turn the whole
// text right to left, even in a mostly Latin title. AlignRight is set for multi-line text alone,
// because one-line cells keep the alignment of their column.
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

QFont TPlaybackGrid::FontOf(const TNodeSkinFont& iFont) const { return MakeFont(iFont.Name, iFont.Size, iFont.Style); }

// Paints from back to front: background, rows, header, overlay. The rows are clipped below the
// header, and the overlay comes last so that nothing covers it.
void TPlaybackGrid::paintEvent(QPaintEvent* iEvent)
{
    GuiGuarded("Playlist grid paint", [&] {
        QPainter painter(viewport());
        // Kept ahead of HeaderHeight, RowAt and RowRect, whose results place everything painted
        // below.
        EnsureHeights();
        const QRect dirty = iEvent->rect();
        painter.fillRect(dirty, ToQColor(ResolveColor(fSkinManager, fSkin.BackgroundColor)));
        const int header = HeaderHeight();
        painter.save();
        // A row scrolled halfway under the header has a rect that reaches into it; the clip keeps
        // that part from being painted.
        painter.setClipRect(QRect(0, header, viewport()->width(), viewport()->height() - header) & dirty);
        // The search starts at the first dirty line below the header, so rows above the dirty area
        // are not visited.
        int first = RowAt(QPoint(0, std::max(dirty.top(), header)));
        // No row at the very top of the row area does not mean that none follows, so the loop then
        // starts at row 0. When the dirty area begins further down, a miss leaves just the
        // background.
        if (first < 0 && !fNodes.empty() && dirty.top() <= header)
            first = 0;
        if (first >= 0) {
            for (int r = first; r < int(fNodes.size()); ++r) {
                const QRect rect = RowRect(r);
                // Rows lie from top to bottom in index order, so the first one below the dirty
                // area ends the loop.
                if (rect.top() > dirty.bottom())
                    break;
                if (rect.intersects(dirty))
                    PaintRow(painter, r, rect);
            }
        }
        painter.restore();
        // Skipped when the header has no height or the dirty area starts below it.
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
    // The captions scroll sideways with the rows.
    const int scrolled = horizontalScrollBar()->value();
    QFont font;
    const TColor colour = AssignFontConfig(fSkinManager, font, fSkin.HeaderFont);
    iPainter.setFont(font);
    iPainter.setPen(ToQColor(colour));
    // The scroll offset is part of the start, so it moves the captions, while the background above
    // is filled from x = 0 over the full width.
    const int start = fSkin.GlobalDimensions[gdtRibbonPadding] + fSkin.GlobalDimensions[gdtRibbonWidth]
        + fSkin.GlobalDimensions[gdtMarginLeft] + 6 - scrolled;
    // The scroll offset is added back, so that the columns keep their width while scrolling. With
    // an unscrolled start of 16, a layout width of 600 and a right margin of 4, 580 is available;
    // scrolled by 50 the start is -34, yet -34 + 50 is again 16 and the width stays 580.
    const int available = LayoutWidth() - (start + scrolled) - fSkin.GlobalDimensions[gdtMarginRight];
    for (const auto& [column, left, width] : ColumnSpans(start, available))
        iPainter.drawText(QRect(left, 0, width, HeaderHeight()),
                          int(ToAlignment(fSkin.Columns[column].Alignment) | Qt::AlignVCenter | Qt::TextSingleLine),
                          fSkin.HeaderCaptions[column]);
}

// Paints one row in layers, later ones over earlier ones: background, ribbon and cells first, the
// focus frame and grid lines at the end. The cells' layout is relative to the content corner and
// is moved to the row's place here, so the cell painters get viewport coordinates.
void TPlaybackGrid::PaintRow(QPainter& iPainter, int iRow, const QRect& iRect)
{
    TNode& node = *fNodes[iRow];
    const TNodeSkin& skin = NodeSkin(node);
    const bool selected = node.Selected;

    // Background: the player's progress, or the row colour.
    bool progressBackground = false;
    // InPlayer is -1 for a row in no player, and the upper check guards fPlayers against an index
    // beyond its end.
    if (fOptions.Contains(plgoPlayerProgress) && node.NodeType == ntItem && node.InPlayer >= 0
        && node.InPlayer < int(fPlayers.size())) {
        const TGridPlayerInfo& player = fPlayers[node.InPlayer];
        const double duration = player.Progress.DisplayEnd - player.Progress.CueIn;
        // The duration has to be above 0 because it divides the position below. Without progress
        // to show, the row falls back to its plain colour.
        if ((player.State == psPlaying || player.State == psPaused) && player.Progress.Playable && duration > 0) {
            // The share of the way from CueIn to DisplayEnd. With CueIn 10, DisplayEnd 210 and
            // Position 60 it is 50 / 200 = 0.25, so a row 800 wide gets 200 elapsed pixels. The
            // clamp covers positions before the cue-in or past the end.
            const double fraction = std::clamp((player.Progress.Position - player.Progress.CueIn) / duration, 0.0, 1.0);
            // The remaining colour fills the full row and the elapsed part goes over it, so
            // rounding the width cannot leave a gap between the two.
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
        // An item's own colour replaces the skin's ribbon colour when the option is on; clNone
        // means that the item has none.
        if (node.NodeType == ntItem && fOptions.Contains(plgoItemColorsRibbon) && node.Data.Color != clNone)
            ribbon = ColorToRGB(node.Data.Color);
        const int ribbonWidth = fSkin.GlobalDimensions[gdtRibbonWidth];
        // One pixel is left free above and below, so the ribbons of neighbouring rows do not run
        // together.
        iPainter.fillRect(QRect(content.left(), content.top() + 1, ribbonWidth, content.height() - 2),
                          ToQColor(ribbon));
        // CellRect adds the same ribbon width and padding to find cells under the mouse; change
        // both together.
        content.setLeft(content.left() + ribbonWidth + fSkin.GlobalDimensions[gdtRibbonPadding]);
    }
    // A copy, because the rects are moved to the row's place below. The node's cached layout has
    // to stay relative to the content corner, as CellRect adds the position itself.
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

    // Underrun cells are not told about the selection, so their text keeps the skin's colours even
    // in a selected row.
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
            // With a one-pixel pen drawRect covers one pixel more than the rect to the right and
            // below, so the rect is made smaller to keep the outline inside the cell.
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
        // HideSelection works only while the grid lacks the focus; with the focus the selection is
        // painted either way.
        if (!(fSkin.HideSelection && !hasFocus())) {
            highlight.setAlpha(fSkin.UseBlendedSelection ? 0x50 : 0xFF);
            iPainter.fillRect(iRect, highlight);
        }
    }
    // Independent of the selection: after a Ctrl move the focused row may be unselected, and this
    // frame is then what shows where the focus is.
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

// Draws one line of text, cut with an ellipsis where the cell is too narrow. Empty text or a null
// rect returns before the painter is touched. Otherwise the font and pen stay changed for the
// caller, while the layout direction is put back.
void TPlaybackGrid::DrawCellText(QPainter& iPainter, const TNodeSkin& iSkin, TPlaylistFontCategory iCategory,
                                 bool iSelected, const QRect& iRect, TLayoutColumnAlignment iAlignment,
                                 const QString& iText)
{
    if (iText.isEmpty() || iRect.isNull())
        return;
    const TNodeSkinFont& font = iSkin.Fonts[iCategory];
    iPainter.setFont(FontOf(font));
    // The selection's font colour goes with a focused grid; without the focus, selected text keeps
    // the skin's colour.
    const bool useSelection = iSelected && hasFocus();
    iPainter.setPen(ToQColor(useSelection ? ResolveColor(fSkinManager, fSkin.SelectedFontColor) : font.Color));
    const QFontMetrics metrics(iPainter.font());
    const QString shown = metrics.elidedText(iText, Qt::ElideRight, iRect.width());
    // Judged on the full text, not the shortened one, so a right-to-left character lost behind the
    // ellipsis still sets the reading order.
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
    // A negative start time means there is none, and the cell stays empty.
    if (fSkin.Visible[lcTime] && row.StartTime >= 0) {
        TDateTime start = row.StartTime;
        // TDateTime counts in days and the duration in seconds, hence the 86400. A start of
        // 12:00:30 with an underrun of 30 seconds shows 12:00:00.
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
        // Icon, a gap of 8 and text are measured as one block. An icon of 16 and a text of 60 make
        // 84; in a cell 200 wide the block starts at 58 and the text at 58 + 24 = 82.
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

// Draws an item row column by column, each behind its own visibility test, then the areas for
// progress, content and comment. The node is not const because painting updates its level meter
// state and its icon cache.
void TPlaybackGrid::PaintItemCells(QPainter& iPainter, TNode& ioNode, const TNodeSkin& iSkin,
                                   const TNodeLayout& iLayout, bool iSelected)
{
    const TGridRow& row = ioNode.Data;
    // Null when the row is in no player or the index is out of range; the code below has to test
    // it before use.
    const TGridPlayerInfo* player
        = ioNode.InPlayer >= 0 && ioNode.InPlayer < int(fPlayers.size()) ? &fPlayers[ioNode.InPlayer] : nullptr;
    // Fading counts as playing, paused does not. True also implies that player is set, which the
    // progress bar below relies on.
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
        // The one-pixel pen is centred on the outline, so moving that inwards by half a pixel puts
        // the line on whole pixels and keeps it sharp with antialiasing on.
        iPainter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        iPainter.restore();
        QString caption = player->Caption;
        if (fOptions.Contains(plgoPlayerState)) {
            bool unknown = false;
            const QString prefix = PlayerStatePrefix(player->State, player->PFL, player->Next, fAutomation, unknown);
            // A state without a known prefix replaces the whole caption, so a player name is not
            // shown beside a state nobody can read.
            caption = unknown ? u"???"_s : prefix + caption;
        }
        DrawCellText(iPainter, iSkin, plfcPlayer, false, box, lcaCenter, caption);
    }
    // The meter's state is kept in the node, so it carries over from one repaint to the next.
    if (visible(lcPeakmeter) && playing)
        DrawPeakmeter(iPainter, iLayout.ColumnRect[lcPeakmeter], poVertical, fSkinManager, fSkin.PeakmeterSkin,
                      TPeakmeterOptions {pmoVisible}, fPeakmeterSettings, ioNode.PeakmeterState, fClock());
    if (visible(lcTiming)) {
        QString category = u"timing"_s;
        QString name;
        bool grey = false;
        // The first match wins: played, skipped, error, padding, then the row's timing. A played
        // row with an error therefore shows "played" here, and the error appears as a badge on its
        // icon instead.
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
    // One icon serves both states: it is grey while the row is closed and coloured once it is
    // open.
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
        // The cached picture is made again when the size or greying changes, but the bytes are not
        // compared: new bytes show only once IconCacheValid is cleared. A null result is cached
        // too, so bytes that are no image are not decoded at each repaint.
        if (!bytes.isEmpty()
            && (!ioNode.IconCacheValid || ioNode.IconCacheSize != size || ioNode.IconCacheGrey != grey)) {
            ioNode.IconCache = IconImageFromBytes(bytes, size, grey);
            ioNode.IconCacheValid = true;
            ioNode.IconCacheSize = size;
            ioNode.IconCacheGrey = grey;
        }
        // Without a usable picture the icon of the item type is drawn. Asking Contains first gives
        // a type without an icon the "unknown" one instead of an empty cell.
        if (!bytes.isEmpty() && !ioNode.IconCache.isNull())
            iPainter.drawImage(square.topLeft(), ioNode.IconCache);
        else
            DrawIcon(iPainter, square, u"itemtype"_s,
                     TSVGCache::Global().Contains(u"itemtype"_s, type) ? type : u"unknown"_s, grey);
        QString badge;
        // One badge at most, the gravest first. An error counts here for played rows alone, since
        // an unplayed row that is not skipped shows it in the timing column.
        if (row.Played && row.Status.Contains(pisfError))
            badge = u"error"_s;
        else if (row.Status.Contains(pisfPrebufferError))
            badge = u"prebuffer_error"_s;
        else if (row.Status.Contains(pisfPrebuffering))
            badge = u"prebuffer_running"_s;
        else if (row.Prebuffer != TGridRow::pbNone)
            badge = row.Prebuffer == TGridRow::pbWarning ? u"prebuffer_warning"_s : u"prebuffer_ok"_s;
        if (!badge.isEmpty()) {
            // A third of the square, in the lower right corner. For a square of 48 at x = 10 the
            // side is 16 and the badge runs from 42 to 58; QRectF's right edge is left plus width,
            // without QRect's one pixel less.
            const double side = std::min(square.width(), square.height()) / 3;
            DrawIcon(iPainter, QRectF(square.right() - side, square.bottom() - side, side, side), u"playlist"_s, badge,
                     false);
        }
        // A locked mix wins over a mere snapshot.
        const QString automix = row.AutoMixLocked ? u"automixlocked"_s
            : row.AutoMixSnapshot                 ? u"automix"_s
                                                  : QString();
        if (!automix.isEmpty()) {
            // The dimension is a percentage of the icon, not a pixel size: 50 in a square of 48
            // gives 24. It goes to the lower left, across from the badge.
            const double side
                = std::min(square.width(), square.height()) * iSkin.Dimensions[dtAutoMixIconSize] / 100.0;
            DrawIcon(iPainter, QRectF(square.left(), square.bottom() - side, side, side), u"playlist"_s, automix, false);
        }
    }
    if (visible(lcLink)) {
        // "endofchain" is for a row that belongs to a chain but is not linked itself.
        const QString name = row.Linked            ? u"linked"_s
            : row.Status.Contains(pisfInLinkChain) ? u"endofchain"_s
                                                   : u"notlinked"_s;
        DrawIcon(iPainter, CentredSquare(iLayout.ColumnRect[lcLink], iSkin.Dimensions[dtLinkIconSize]), u"playlist"_s,
                 name, false);
    }
    if (visible(lcTime)) {
        QString text;
        // The order decides which mark a row gets: excluded rows stay empty even on overflow, and
        // overflow goes before padding. A negative start time becomes "?" only if none of these
        // apply.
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
        // Trimmed for the joined modes, so that an artist of nothing but spaces counts as missing
        // and leaves no stray separator.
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
            // With "/" as separator, "Song" and "Band" give "Song / Band"; if one is empty the
            // other stands alone.
            if (!first.isEmpty() && !second.isEmpty())
                text = first + u' ' + fSkin.TitleSeparator + u' ' + second;
            else if (first.isEmpty())
                text = second;
            DrawCellText(iPainter, iSkin, plfcTitle, iSelected, iLayout.ColumnRect[lcTitle], lcaLeft, text);
            break;
        }
        default:
            // The remaining modes give title and artist a rect and a font each, so a long title is
            // shortened without cutting the artist.
            DrawCellText(iPainter, iSkin, plfcTitle, iSelected, iLayout.SplitTitleRect, lcaLeft, row.Title);
            DrawCellText(iPainter, iSkin, plfcArtist, iSelected, iLayout.SplitArtistRect, lcaLeft, row.Artist);
            break;
        }
    }
    if (visible(lcDuration)) {
        // The first case that fits decides. A break shows the time since the last break or
        // nothing, even if it has a duration. A playable row in a player shows what is left, never
        // below zero. A growing one goes on to its DisplayDuration, and a zero is written out only
        // with the option.
        QString text;
        const bool truncate = fOptions.Contains(plgoTruncateTime);
        if (row.IsBreak) {
            if (fOptions.Contains(plgoBreakDuration) && row.SinceLastBreak >= 0)
                text = FormatSeconds(fFormats.Duration, truncate, row.SinceLastBreak);
        } else if (player && player->Progress.Playable && !player->Growing) {
            // The time left, rounded to whole seconds as the player panels show it: one rule, so
            // the grid and the panel never tell the operator two different times.
            text = FormatSecondsEx(fFormats.Duration, truncate, true,
                                   std::max(0.0, player->Progress.DisplayEnd - player->Progress.Position));
        } else if (row.DisplayDuration > 0) {
            text = FormatSeconds(fFormats.Duration, truncate, row.DisplayDuration);
        } else if (fOptions.Contains(plgoAlwaysShowDuration)) {
            text = FormatSeconds(fFormats.Duration, truncate, 0);
        }
        DrawCellText(iPainter, iSkin, plfcDuration, iSelected, iLayout.ColumnRect[lcDuration],
                     fSkin.Columns[lcDuration].Alignment, text);
    }
    // The sums need the eight attribute values to be consecutive in both enums. A row with fewer
    // attributes gets an empty string from value(), which DrawCellText skips.
    for (int a = 0; a < 8; ++a)
        if (visible(TLayoutColumn(lcAttribute1 + a)))
            DrawCellText(iPainter, iSkin, TPlaylistFontCategory(plfcAttribute1 + a), iSelected,
                         iLayout.ColumnRect[lcAttribute1 + a], fSkin.Columns[lcAttribute1 + a].Alignment,
                         row.Attributes.value(a));
    // The same rule holds for the dynamic columns and their fonts.
    for (int d = 0; d < 8; ++d)
        if (visible(TLayoutColumn(lcDynamic1 + d)))
            DrawCellText(iPainter, iSkin, TPlaylistFontCategory(plfcDynamic1 + d), iSelected,
                         iLayout.ColumnRect[lcDynamic1 + d], fSkin.Columns[lcDynamic1 + d].Alignment,
                         row.Dynamic.value(d));
    if (visible(lcRamp) && row.Cueable) {
        // Outside a playable player the countdown is worked out from the cue-in, as if the item
        // were about to start.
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

    // playing is true only with a player set, so the pointer needs no test of its own here.
    if (iLayout.AreaVisible[laProgressBar] && playing)
        PaintProgressBar(player->Progress, fProgressBarOptions, fSkinManager, fSkin.ProgressBarSkin,
                         iLayout.AreaRect[laProgressBar], iPainter);
    // Wraps its text over several lines instead of shortening it, so it cannot use DrawCellText
    // and sets the font, colour and direction itself.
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
        // Qt mirrors left and right alignment when the layout runs right to left. AlignAbsolute
        // stops that; without it right-to-left text asked to align right would end up on the left.
        iPainter.drawText(iLayout.AreaRect[iArea],
                          int(Qt::TextWordWrap | (direction.AlignRight ? Qt::AlignRight : Qt::AlignLeft)
                              | Qt::AlignAbsolute | Qt::AlignTop),
                          iText);
        iPainter.setLayoutDirection(before);
    };
    paintArea(laContent, plfcContent, row.Content);
    paintArea(laComment, plfcComment, row.Comment);
}

// Places the text by the letters in OverlayPosition, centring it on an axis that has none; W wins
// over E and N over S. With "SE", a viewport of 800 by 600, a text of 200 by 40 and paddings of
// 10, x is 800 - 200 - 10 = 590 and y is 600 - 40 - 10 = 550.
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
    // With a background colour the text stands on a filled box of its own size. Without one, an
    // outline in a second colour sets it off from the rows behind.
    if (fSkin.OverlayBackgroundColorSet) {
        iPainter.fillRect(QRect(x, y, textWidth, textHeight),
                          ToQColor(ResolveColor(fSkinManager, fSkin.OverlayBackgroundColor)));
        iPainter.setPen(ToQColor(fontColour));
        // This drawText takes the baseline, while y is the top of the text, so the ascent is added
        // to keep the text inside the box.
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
