#pragma once
// The colours of a tree or list view that a skin section may set ("BorderColor",
// "FocusedSelectionColor", "GridLineColor", ...). A view keeps its set with it; the standard
// palette roles follow the set (selection with and without focus, disabled text), and views that
// draw their own rows read the rest (drop marks, hot rows, grid and tree lines) from it.
// GUI thread.
#include "classes/texts/colour_text.h"

#include <QtCore/QString>

#include <array>
#include <functional>

class IConfigValues;
class QAbstractItemView;
class QHeaderView;
class QModelIndex;
class QWidget;

enum TTreeColor : int {
    tcBorder,
    tcDisabled,
    tcDropMark,
    tcDropTargetBorder,
    tcDropTarget,
    tcFocusedSelectionBorder,
    tcFocusedSelection,
    tcGridLine,
    tcHeaderHot,
    tcHot,
    tcSelectionRectangleBlend,
    tcSelectionRectangleBorder,
    tcTreeLine,
    tcUnfocusedSelectionBorder,
    tcUnfocusedSelection,
};
inline constexpr int kTreeColorCount = 15;

struct TTreeColors {
    std::array<TColor, kTreeColorCount> Colors {};
    TColor& operator[](TTreeColor iColor) { return Colors[std::size_t(iColor)]; }
    TColor operator[](TTreeColor iColor) const { return Colors[std::size_t(iColor)]; }
    bool operator==(const TTreeColors&) const = default;
};

// The key of a colour in a skin section ("BorderColor" ... "UnfocusedSelectionColor").
QString TreeColorKey(TTreeColor iColor);

// The view's set: the one given to it last, else one made from its palette.
TTreeColors TreeColorsOf(const QAbstractItemView* iView);
// Keeps the set with the view and sets the palette roles that follow it.
void SetTreeColors(QAbstractItemView* iView, const TTreeColors& iColors);

// Every colour key of iValues (the configuration colour reader: "#rrggbb", numbers, predefined
// names) replaces that colour of ioColors; an absent or unreadable key keeps it.
void LoadTreeColors(IConfigValues* iValues, TTreeColors& ioColors);
// The same for a view: its set is read from the section and given back to it.
void LoadTreeColors(IConfigValues* iValues, QAbstractItemView* iView);

// The "Select Columns" dialog: one entry per column caption, ticked when shown; on OK each
// column is shown or hidden as ticked. iRun shows the dialog (exec unless a test answers it);
// without a display nothing changes. True on OK.
class TSelectItemsForm;
bool SelectTreeColumnsDialog(QHeaderView* iHeader, const std::function<int(TSelectItemsForm&)>& iRun = {});

// Every index of the model below the view's root in pre-order: a node before its children,
// siblings in order, starting with the root's children.
void ForEachNode(const QAbstractItemView* iView, const std::function<void(const QModelIndex&)>& iProc);
