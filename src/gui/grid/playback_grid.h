#pragma once
// The grid that shows one playlist under playout control: one row per item (and a gap row before
// an item that waits for its fixed time), with the player the item is loaded in, a peak meter,
// start time, title and artist, ramp, duration, end type and, below the cells, a progress bar
// while it plays and the item's content and comment. Rows have variable heights; their skin and
// layout are cached per row and recomputed only when the row's state, the skin or the width
// changes. The grid follows the playback control through IGridPlaybackState on a 50 ms timer and
// the playlist through the snapshots its feed hands it.
#include "classes/enums/enum_types.h"
#include "gui/grid/album_art_work.h"
#include "gui/grid/grid_edit_handler.h"
#include "gui/grid/grid_rows.h"
#include "gui/grid/grid_skin.h"

#include <QtWidgets/QAbstractScrollArea>

#include <functional>
#include <memory>
#include <vector>

class QTimer;
class TSkinManager;

struct TNodeLayout {
    int TotalHeight = 0;
    // Rectangles relative to the row's content origin; absent ones are null.
    std::array<QRect, kLayoutColumnCount> ColumnRect;
    std::array<QRect, 3> AreaRect;
    std::array<bool, 3> AreaVisible {};
    QRect SplitTitleRect;
    QRect SplitArtistRect;
};

// The formats and texts of the grid's configuration.
struct TGridFormats {
    QString Duration = QStringLiteral("nn:ss");
    QString Ramp = QStringLiteral("ss");
    // Empty: as Ramp, as Duration.
    QString RampOverlay;
    QString EOFWarningOverlay;
    QString Clock = QStringLiteral("tt");
    QString RampSeparator = QStringLiteral("/");
    // Hebrew and Arabic texts are laid out right to left (the instance's option).
    bool RTLText = false;
    // The automatic comment's variable pattern as configured (backslash-n pairs not yet line
    // breaks); the feed expands it per item. Empty: none.
    QString AutoComment;
};

// One colour per item type (by its ordinal); clNone where the type has none.
using TGridItemTypeColors = std::array<TColor, 32>;
TGridItemTypeColors NoItemTypeColors();

// What Space and Escape ask of the automation (with the options that enable them).
enum TGridAutomationKey { gakNext, gakStop, gakBreak };

// How a text is drawn: right to left (and, on several lines, right-aligned) when iRTL is on and
// the text holds a Hebrew or Arabic character.
struct TGridTextDirection {
    Qt::LayoutDirection Direction = Qt::LeftToRight;
    bool AlignRight = false;
};
TGridTextDirection GridTextDirection(const QString& iText, bool iMultiLine, bool iRTL);

class TPlaybackGrid : public QAbstractScrollArea {
public:
    TPlaybackGrid(QWidget* iParent, const TSkinManager* iSkinManager, int iPlaylistIndex);
    ~TPlaybackGrid() override;

    // With iReloadSkin the skin is read again (the Player column's width follows an option).
    void SetOptions(TPlaylistGUIOptions iOptions, bool iReloadSkin = true);
    TPlaylistGUIOptions Options() const { return fOptions; }
    void SetProgressBarOptions(TProgressBarOptions iOptions);
    TProgressBarOptions ProgressBarOptions() const { return fProgressBarOptions; }
    void SetTimeFormatDuration(const QString& iFormat);
    void SetFormats(const TGridFormats& iFormats);
    const TGridFormats& Formats() const { return fFormats; }
    // Rows whose item has no colour of its own take their type's colour where the options ask
    // for item colours (row or ribbon).
    void SetItemTypeColors(const TGridItemTypeColors& iColors);
    const TGridItemTypeColors& ItemTypeColors() const { return fItemTypeColors; }

    // Replaces the rows by the playlist's current entries; rows of items still present keep their
    // selection, expansion and caches.
    void SetRows(std::vector<TGridRow> iRows);
    // Not owned; null detaches. The state is read on the timer.
    void SetPlaybackState(const IGridPlaybackState* iState);
    // Rebuilds the skin from the default text and the skin manager's playlist sections, then
    // lays out every row again.
    void LoadSkin();
    const TGridSkin& Skin() const { return fSkin; }

    // One timer step: re-reads the players, marks changed rows and repaints what moves. The timer
    // calls it every 50 ms; tests and benchmarks call it themselves after StopTimer.
    void UpdateTick();
    void StopTimer();
    // The millisecond clock of the peak meters (monotonic by default).
    void SetClock(std::function<std::int64_t()> iClock);

    // The fixed part of the text shown over the rows, for iTimeoutMs of the grid's clock (0: until
    // replaced); the countdowns of the playing players follow it when the options ask for them.
    void SetOverlayText(const QString& iText, std::int64_t iTimeoutMs = 0);
    // The text shown over the rows now (empty: none).
    QString OverlayText() const { return fOverlayText; }

    // Where album art comes from (the program gives the album-art service); starts the grid's
    // album-art thread. Without one, rows keep their item-type icons.
    void SetAlbumArtExtractor(TAlbumArtExtractor iExtractor);
    // Hands the rows' files to the album-art thread and moves finished pictures into the rows
    // (only with plgoAlbumArt). Runs after every SetRows, option change and finished file.
    void UpdateArtwork();
    // Whether a row shows album art now (tests).
    bool RowShowsAlbumArt(int iRow) const;
    const TAlbumArtWorkList* AlbumArtWork() const { return fAlbumArt.get(); }

    int RowCount() const { return int(fNodes.size()); }
    // The row at a viewport position, -1 for none.
    int RowAt(const QPoint& iPos) const;
    // The row's rectangle in viewport coordinates.
    QRect RowRect(int iRow) const;
    int FocusedRow() const { return fFocused; }
    std::vector<int> SelectedRows() const;
    // Item rows only: the playlist index of the focused row's item, -1 without one.
    int FocusedItemIndex() const;
    bool IsUnderrunRow(int iRow) const;
    // The snapshot a row shows (a gap row: that of the item it precedes); null outside.
    const TGridRow* RowData(int iRow) const;
    // The display state of a row as the skin sees it (Played, Next, PFL, the player's...).
    TPlayerState RowState(int iRow) const;
    int RowPlayer(int iRow) const;
    // The state of the first player holding the item, as last polled; psEmpty when none does.
    TPlayerState PlayerStateOfItem(std::int64_t iItemID) const;
    void SetExpanded(int iRow, bool iExpanded);
    // Scrolls so that the row is visible, centred when iCenter.
    void ScrollToRow(int iRow, bool iCenter);
    // Focuses and selects the row alone and scrolls it into view, as a click on it does.
    void FocusRow(int iRow) { MoveFocus(iRow, {}); }

    // Editing: the layer above the grid (gui/gridedit) drives these. Not owned; null detaches.
    void SetEditHandler(IGridEditHandler* iHandler);
    IGridEditHandler* EditHandler() const { return fEditHandler; }
    // Focuses a row (-1: none); with iSelectOnly only that row stays selected.
    void SetFocusedRow(int iRow, bool iSelectOnly);
    // Exactly these rows are selected; the focus stays.
    void SelectRows(const std::vector<int>& iRows);
    // No selection and no focus.
    void ClearSelection();
    bool IsExpanded(int iRow) const;
    // The row and drop mode at a viewport position: the upper quarter of a row is above it, the
    // lower quarter below, the rest on it; below the last row is row -1 (append).
    TGridDropMode DropModeAt(const QPoint& iPos, int& oRow) const;
    // The icon cell of a row in viewport coordinates; null for gap rows and a hidden column.
    QRect IconRect(int iRow);
    // The link cell of a row in viewport coordinates; null for gap rows and a hidden column.
    QRect LinkRect(int iRow);
    // The width the columns need at least; a narrower grid scrolls sideways.
    int MinimumContentWidth() const;
    // After every change of the GUI or progress bar options.
    std::function<void()> OnOptionsChange;
    // Space with plgoSpacebarAutomationNext, Escape with plgoEscapeAutomationStop (else with
    // plgoEscapeAutomationBreak).
    std::function<void(TGridAutomationKey iKey)> OnAutomationKey;
    // A left click on an item row's link icon: the owner toggles the item's link.
    std::function<void(int iRow)> OnLinkClick;
    // A left click on an item row's icon with plgoIconClickPFL (the owner checks the user's
    // right and toggles the Extra PFL).
    std::function<void(int iRow)> OnIconClick;
    // A double click on the focused, selected item row away from its expand button: the owner
    // opens the item's dialog when the user may.
    std::function<void(int iRow)> OnEditItem;
    // Asks the owner to open the mix editor on this grid's items for iMode (the MIXEDITOR
    // commands and menu entries of the grid).
    std::function<void(TMixEditorMode iMode)> OnMixEditorInMode;
    void RunMixEditor(TMixEditorMode iMode)
    {
        if (OnMixEditorInMode)
            OnMixEditorInMode(iMode);
    }

protected:
    void paintEvent(QPaintEvent* iEvent) override;
    void resizeEvent(QResizeEvent* iEvent) override;
    void keyPressEvent(QKeyEvent* iEvent) override;
    void mousePressEvent(QMouseEvent* iEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
    void focusInEvent(QFocusEvent* iEvent) override;
    void focusOutEvent(QFocusEvent* iEvent) override;
    void scrollContentsBy(int iDx, int iDy) override;
    void mouseMoveEvent(QMouseEvent* iEvent) override;
    void mouseReleaseEvent(QMouseEvent* iEvent) override;
    void dragEnterEvent(QDragEnterEvent* iEvent) override;
    void dragMoveEvent(QDragMoveEvent* iEvent) override;
    void dropEvent(QDropEvent* iEvent) override;
    void contextMenuEvent(QContextMenuEvent* iEvent) override;

private:
    struct TNode;
    struct TColumnSpan {
        TLayoutColumn Column;
        int Left;
        int Width;
    };

    // The columns of the order from iStart, the auto-size column taking what iAvailable leaves
    // (never less than its own width).
    std::vector<TColumnSpan> ColumnSpans(int iStart, int iAvailable) const;

    void SkinChanged();
    // The overlay text now: the fixed text (until its timeout), then each playing player's ramp
    // and end countdowns as the options ask; repaints when it changed.
    void ComposeOverlay(std::int64_t iNow);
    void UpdateNodeState(TNode& ioNode);
    const TNodeSkin& NodeSkin(TNode& ioNode);
    const TNodeLayout& NodeLayout(TNode& ioNode, int iWidth);
    void InvalidateHeights();
    void EnsureHeights();
    int ContentWidth() const;
    int HeaderHeight() const;
    void UpdateScrollBar();
    // The width the rows are laid out at: the viewport's, or more when the columns need it.
    int LayoutWidth() const;
    // A cell of a row in viewport coordinates (the ribbon, the sideways scroll and the row's top
    // taken into account); null when the row has no such cell.
    QRect CellRect(int iRow, TLayoutColumn iColumn);
    void InvalidateRow(int iRow, bool iLayout);
    void RepaintRow(int iRow);
    void MoveFocus(int iRow, Qt::KeyboardModifiers iModifiers);

    void PaintHeader(QPainter& iPainter);
    void PaintRow(QPainter& iPainter, int iRow, const QRect& iRect);
    void PaintItemCells(QPainter& iPainter, TNode& ioNode, const TNodeSkin& iSkin, const TNodeLayout& iLayout,
                        bool iSelected);
    void PaintUnderrunCells(QPainter& iPainter, TNode& ioNode, const TNodeSkin& iSkin, const TNodeLayout& iLayout);
    void PaintOverlay(QPainter& iPainter);
    void DrawCellText(QPainter& iPainter, const TNodeSkin& iSkin, TPlaylistFontCategory iCategory, bool iSelected,
                      const QRect& iRect, TLayoutColumnAlignment iAlignment, const QString& iText);
    QFont FontOf(const TNodeSkinFont& iFont) const;

    const TSkinManager* fSkinManager;
    int fPlaylistIndex;
    int fSkinListener = 0;
    TPlaylistGUIOptions fOptions;
    TProgressBarOptions fProgressBarOptions {pboEnabled, pboRamp, pboSplit};
    TGridFormats fFormats;
    TGridItemTypeColors fItemTypeColors = NoItemTypeColors();
    TGridSkin fSkin;
    TPeakmeterSettings fPeakmeterSettings;
    std::vector<std::unique_ptr<TNode>> fNodes;
    // fOffsets[i]: top of row i in content coordinates; one more entry for the total height.
    std::vector<int> fOffsets;
    bool fHeightsValid = false;
    int fHeightsWidth = -1;
    int fFocused = -1;
    int fAnchor = -1;
    const IGridPlaybackState* fPlayback = nullptr;
    std::vector<TGridPlayerInfo> fPlayers;
    bool fAutomation = false;
    QTimer* fTimer = nullptr;
    std::function<std::int64_t()> fClock;
    QString fOverlayText;
    QString fFixedOverlayText;
    std::int64_t fFixedOverlayTimeout = 0;
    std::unique_ptr<TAlbumArtWorkList> fAlbumArt;
    IGridEditHandler* fEditHandler = nullptr;
    // Where a left press on an item row began (a drag starts from it); -1: none.
    QPoint fDragStartPos {-1, -1};
};
