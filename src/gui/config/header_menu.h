#pragma once
// The column menu of a tree's header: a right click on the header lists the columns the header
// had when the menu was attached, by their captions of that moment, each ticked when shown;
// choosing one shows or hides that column. The last column still shown cannot be hidden, so the
// header always keeps something to click. GUI thread.
#include <QtWidgets/QMenu>

class QAbstractItemView;
class QHeaderView;

class THeaderPopupMenu : public QMenu {
public:
    // The entries are made from the columns that exist now.
    THeaderPopupMenu(QWidget* iOwner, QHeaderView* iHeader);

    QHeaderView* Header() const { return fHeader; }
    // Sets each entry's tick from its column (done before every popup).
    void UpdateChecks();
    // Shows a hidden column or hides a shown one; false, nothing changed, when it is the last
    // column shown or no longer exists.
    bool ToggleColumn(int iColumn);

private:
    QHeaderView* fHeader;
};

// A new column menu owned by iTree for its horizontal header, opened by a right click on it.
THeaderPopupMenu* AttachHeaderPopupMenu(QAbstractItemView* iTree);
