// The grid's input: focus and selection moves, keys, mouse clicks on rows, expand buttons and
// icons, and the editing hooks (drag, drop, context menu) handed on to the edit handler.
#include "gui/grid/playback_grid.h"
#include "gui/grid/playback_grid_node.h"

#include "gui/skins/gui_log.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <algorithm>

// Turns key, mouse and drag events into changes of the focused row, the anchor and the Selected
// flags in fNodes, then has the viewport repaint. Navigation keys and plain clicks end in
// MoveFocus, which applies the Shift, Ctrl or plain rule. Clicks on the expand, link and icon
// cells are found through CellRect and handled ahead of the selection rules. fDragStartPos ties
// press, move and release together: a left press on an item arms it, a long enough move hands the
// drag to the edit handler, and a release with it still armed counts as a plain click.
void TPlaybackGrid::MoveFocus(int iRow, Qt::KeyboardModifiers iModifiers)
{
    // With no rows the clamp below would get an upper bound of -1 under a lower bound of 0, which
    // std::clamp does not allow.
    if (fNodes.empty())
        return;
    // Callers pass rows past either end. With nothing focused (-1), Up asks for row -2 and Down
    // for row 0, and both land on row 0; Down on the last row stays there.
    iRow = std::clamp(iRow, 0, int(fNodes.size()) - 1);
    if (iModifiers & Qt::ShiftModifier) {
        // The anchor stays put through repeated Shift moves while the focus travels, so the range
        // can shrink or flip. With the anchor at 3, Shift to row 6 selects 3 to 6, and Shift to
        // row 2 then selects 2 to 3 and drops the rest.
        if (fAnchor < 0)
            fAnchor = fFocused >= 0 ? fFocused : iRow;
        const int from = std::min(fAnchor, iRow);
        const int to = std::max(fAnchor, iRow);
        for (int r = 0; r < int(fNodes.size()); ++r)
            fNodes[r]->Selected = r >= from && r <= to;
    } else if (iModifiers & Qt::ControlModifier) {
        // Ctrl moves the focus without touching the selection; the next Shift range starts from
        // here.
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
        // A page is the height left for rows in pixels, at least 1 so that a viewport no taller
        // than its header still moves.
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
            // The page added here is taken off again in the lookup below, after the scroll, so the
            // focus goes to the row that the scroll brought to the old row's height. With a
            // viewport of 500 and a header of 20, a page is 480: a row centred at 100 gives y =
            // 580 and the lookup is at 100 again.
            const int y = current.center().y() + (iEvent->key() == Qt::Key_PageDown ? page : -page);
            verticalScrollBar()->setValue(verticalScrollBar()->value()
                                          + (iEvent->key() == Qt::Key_PageDown ? page : -page));
            int row = RowAt(QPoint(1,
                                   std::clamp(y - (iEvent->key() == Qt::Key_PageDown ? page : -page), HeaderHeight(),
                                              viewport()->height() - 1)));
            // No row lies at that height, so the focus goes to the end of the list in the
            // direction of travel.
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
        case Qt::Key_Space:
            // With the option Space is the automation's Next and never toggles the selection.
            if (fOptions.Contains(plgoSpacebarAutomationNext) && iEvent->modifiers() == Qt::NoModifier) {
                // The key is used up even with no callback set. Space with a modifier does not get
                // here and goes on to the edit handler.
                if (OnAutomationKey)
                    OnAutomationKey(gakNext);
                break;
            }
            if (fEditHandler && fEditHandler->GridKeyPressed(iEvent))
                break;
            QAbstractScrollArea::keyPressEvent(iEvent);
            break;
        case Qt::Key_Escape:
            // Stop wins over Break when both are asked for.
            if (fOptions.Contains(plgoEscapeAutomationStop) || fOptions.Contains(plgoEscapeAutomationBreak)) {
                if (OnAutomationKey)
                    OnAutomationKey(fOptions.Contains(plgoEscapeAutomationStop) ? gakStop : gakBreak);
                break;
            }
            QAbstractScrollArea::keyPressEvent(iEvent);
            break;
        case Qt::Key_A:
            // Selects the rows without moving the focus or the anchor. A without Ctrl falls
            // through to the edit handler like an ordinary key.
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
        // Disarmed on each press, so a start point left by an earlier press cannot begin a drag.
        fDragStartPos = QPoint(-1, -1);
        if (row < 0)
            return;
        if (iEvent->button() == Qt::LeftButton && fNodes[row]->NodeType == ntItem)
            fDragStartPos = iEvent->position().toPoint();
        // Tested before the cell checks, so a Ctrl click on an expand, link or icon cell toggles
        // the row's selection instead of using the cell.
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
            if (CellRect(row, lcExpand).contains(iEvent->position().toPoint())) {
                SetExpanded(row, !fNodes[row]->Expanded);
                return;
            }
        }
        if (iEvent->button() == Qt::LeftButton && OnLinkClick && fNodes[row]->NodeType == ntItem
            && !(iEvent->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))
            && LinkRect(row).contains(iEvent->position().toPoint())) {
            // The focus moves first, so that the callback finds its row focused and selected.
            MoveFocus(row, {});
            OnLinkClick(row);
            return;
        }
        if (iEvent->button() == Qt::LeftButton && fOptions.Contains(plgoIconClickPFL) && OnIconClick
            && IconRect(row).contains(iEvent->position().toPoint())) {
            MoveFocus(row, {});
            OnIconClick(row);
            return;
        }
        // A right press inside the selection keeps it, so the context menu can act on several
        // rows. Outside the selection it goes on to MoveFocus, which without Shift selects that
        // row alone.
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

// Gives the cell in viewport coordinates. A bad row, a hidden column or a cell without a place
// gives an empty rect, which contains no point, so the click tests need no checks of their own.
QRect TPlaybackGrid::CellRect(int iRow, TLayoutColumn iColumn)
{
    if (iRow < 0 || iRow >= RowCount() || !fSkin.Visible[iColumn])
        return {};
    // Has to match the offset PaintRow gives its content, or clicks would miss the cells as drawn.
    const int ribbon = fOptions.Contains(plgoColorRibbon)
        ? fSkin.GlobalDimensions[gdtRibbonWidth] + fSkin.GlobalDimensions[gdtRibbonPadding]
        : 0;
    const QRect row = RowRect(iRow);
    const QRect cell = NodeLayout(*fNodes[iRow], ContentWidth()).ColumnRect[iColumn];
    return cell.isNull() ? QRect() : cell.translated(row.left() + ribbon, row.top());
}

QRect TPlaybackGrid::IconRect(int iRow) { return IsUnderrunRow(iRow) ? QRect() : CellRect(iRow, lcIcon); }

QRect TPlaybackGrid::LinkRect(int iRow) { return IsUnderrunRow(iRow) ? QRect() : CellRect(iRow, lcLink); }

void TPlaybackGrid::mouseDoubleClickEvent(QMouseEvent* iEvent)
{
    GuiGuarded("Playlist grid double click", [&] {
        const QPoint pos = iEvent->position().toPoint();
        const int row = RowAt(pos);
        // The row must already be focused and selected, as the first click leaves it. If the two
        // clicks fall on different rows, nothing opens.
        if (iEvent->button() != Qt::LeftButton || row < 0 || row != fFocused || !fNodes[row]->Selected || IsUnderrunRow(row))
            return;
        // The expand button's second click only toggles the row again.
        if (fNodes[row]->CanExpand && CellRect(row, lcExpand).contains(pos))
            return;
        // Nor does a double click on the link icon, whose clicks toggle the link.
        if (OnLinkClick && LinkRect(row).contains(pos))
            return;
        if (OnEditItem)
            OnEditItem(row);
    });
}

void TPlaybackGrid::focusInEvent(QFocusEvent* iEvent)
{
    QAbstractScrollArea::focusInEvent(iEvent);
    // PaintRow picks the selection colour, the text colour and the focus frame by hasFocus(), so a
    // change of focus needs a repaint.
    viewport()->update();
}

void TPlaybackGrid::focusOutEvent(QFocusEvent* iEvent)
{
    QAbstractScrollArea::focusOutEvent(iEvent);
    viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// Editing hooks: the grid finds rows and drop positions; what a drag, drop or menu does is the
// edit handler's.

void TPlaybackGrid::SetEditHandler(IGridEditHandler* iHandler)
{
    // The grid keeps the bare pointer and calls it from later events, so null has to be set before
    // the handler goes away.
    fEditHandler = iHandler;
    setAcceptDrops(iHandler != nullptr);
    // The viewport covers the scroll area under the mouse, so it has to accept drops as well.
    viewport()->setAcceptDrops(iHandler != nullptr);
}

void TPlaybackGrid::SetFocusedRow(int iRow, bool iSelectOnly)
{
    // A row out of range takes the focus away but leaves the selection and the anchor as they
    // were.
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

// Replaces the selection but leaves focus and anchor alone. Rows out of range are skipped and
// duplicates do no harm.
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
    // The outer quarters mean above and below, the middle means on the row. A row of height 20 at
    // y = 100 has a quarter of 5: 100 to 104 is above, 105 to 113 on the row, 114 to 119 below.
    // The minimum of 1 keeps an "above" strip on very low rows.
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
        // A shorter move is taken for an unsteady click and leaves the start point armed for the
        // release.
        if ((iEvent->position().toPoint() - fDragStartPos).manhattanLength() < QApplication::startDragDistance())
            return;
        // Disarmed before the handler runs, so that further moves do not start a second drag and
        // the release is not taken for a plain click.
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
        // Qt sends move events only after an accepted enter, so the enter is accepted whatever the
        // data; dragMoveEvent then asks the handler about the row and the data.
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
        // A drop away from the rows still reaches the handler, with row -1 and gdmNowhere.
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
