#pragma once
// What the playlist grid hands to the editing layer above it. The grid itself only shows
// snapshots; moving, dropping, pasting, deleting and the context menu need the playlist and the
// playback control, which that layer (gui/gridedit) holds. Without a handler the grid is a view:
// no drags start, drops are refused and there is no menu.
//
// GUI thread.
#include <QtCore/QPoint>
#include <QtCore/Qt>

class QKeyEvent;
class QMimeData;
class QObject;

// Where at a row a drop goes.
enum TGridDropMode { gdmNowhere, gdmAbove, gdmOnNode, gdmBelow };

class IGridEditHandler {
public:
    virtual ~IGridEditHandler() = default;
    // The user began to drag the selection (a press on an item row, then a move).
    virtual void GridStartDrag() = 0;
    // Whether a drop at iRow (-1: below the rows) would be taken. iSource: the drag's source
    // object (null from another process).
    virtual bool GridDragOver(const QMimeData* iData, QObject* iSource, int iRow, TGridDropMode iMode) = 0;
    virtual void GridDrop(const QMimeData* iData, QObject* iSource, int iRow, TGridDropMode iMode,
                          Qt::KeyboardModifiers iModifiers) = 0;
    virtual void GridContextMenu(const QPoint& iGlobalPos) = 0;
    // A key the grid does not handle itself (shortcuts); true when taken.
    virtual bool GridKeyPressed(QKeyEvent* iEvent) = 0;
};
