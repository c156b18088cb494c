#pragma once
// Small form services of the toolbox: stacking controls by number, an evenly divided grid panel,
// a menu of factory classes by category, a group box shown enabled or greyed, window bounds kept
// in memory between two showings, and telling the operator which monitor is which.
// GUI thread.
#include "classes/model/interface.h"
#include "classes/system/exception.h"

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QString>

#include <functional>
#include <utility>
#include <vector>

class IFactoryClass;
class QGroupBox;
class QMenu;
class QWidget;

// A call that breaks the rules of its caller (a grid of no columns).
SENDALON_EXCEPTION(EGuiProgrammingError, Exception);

// Brings the controls to the front in ascending order of their numbers (equal numbers in list
// order), so the highest ends on top; entries without a control are skipped.
void ApplyZOrders(const std::vector<std::pair<QWidget*, int>>& iItems);

// Gives iPanel a grid of iColumns by iRows cells of equal share (a grid layout of its own, made
// when it has none); rows and columns beyond take no share. Both counts must be positive
// (EGuiProgrammingError otherwise).
void SetupGridPanel(QWidget* iPanel, int iColumns, int iRows);

// Clears the menu; one submenu per distinct non-empty class category (in order of appearance,
// its action's data -1), then one entry per class in list order captioned with its description,
// its data the class's list index, placed in its category's submenu or at the top. Choosing an
// entry calls iHandler with that index.
void FillFactoryClassMenu(QMenu* iMenu, const QList<Ref<IFactoryClass>>& iClasses,
                          const std::function<void(int iIndex)>& iHandler);

// Enables or disables the group box; its caption turns black when enabled, grey (#808080) when
// disabled.
void SetGroupEnabled(QGroupBox* iGroupBox, bool iEnabled);

// A window's bounds kept between two showings.
struct TFormBounds {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool Maximized = false;
    bool Valid = false;
};
// The window's restored bounds and whether it is maximised (also the answer).
bool SaveFormBounds(const QWidget* iForm, TFormBounds& oBounds);
// For a valid record: the bounds, and maximised after the current event when the record says so.
void LoadFormBounds(QWidget* iForm, const TFormBounds& iBounds);

// For each screen, numbered from 1, "This is monitor %d." at the screen's centre, one after
// another. iShow shows one message (tests); by default an information box that waits for OK
// (nothing without a display).
void IdentifyMonitors(const std::function<void(const QString& iText, QPoint iCentre)>& iShow = {});
