/*
 * Shows and hides the columns of a tree or table view from a menu on its header.
 * AttachHeaderPopupMenu finds the header and builds the menu, whose entries each carry their
 * column number as data. That number ties an entry to its section: ToggleColumn changes the
 * section, and UpdateChecks reads the header's state back into the entries. The menu keeps no
 * visibility state of its own.
 */
#include "gui/config/header_menu.h"

#include "gui/skins/gui_log.h"

#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTreeView>

THeaderPopupMenu::THeaderPopupMenu(QWidget* iOwner, QHeaderView* iHeader) : QMenu(iOwner), fHeader(iHeader)
{
    QAbstractItemModel* model = fHeader->model();
    for (int column = 0; model && column < fHeader->count(); ++column) {
        QAction* entry = addAction(model->headerData(column, fHeader->orientation(), Qt::DisplayRole).toString());
        entry->setData(column);
        entry->setCheckable(true);
        connect(entry, &QAction::triggered, this, [this, column] {
            GuiGuarded("Header column menu", [&] {
                ToggleColumn(column);
                // Qt has already flipped the entry's tick when triggered arrives, so a toggle that
                // ToggleColumn refused needs this to put the tick right.
                UpdateChecks();
            });
        });
    }
    connect(this, &QMenu::aboutToShow, this, [this] { GuiGuarded("Header column menu", [&] { UpdateChecks(); }); });
}

void THeaderPopupMenu::UpdateChecks()
{
    // count() includes hidden sections: with 4 columns and 3 hidden this gives 1, and the entry of
    // the column still shown is disabled.
    const int shown = fHeader->count() - fHeader->hiddenSectionCount();
    for (QAction* entry : actions()) {
        const int column = entry->data().toInt();
        const bool exists = column < fHeader->count();
        const bool visible = exists && !fHeader->isSectionHidden(column);
        entry->setChecked(visible);
        // Hiding the last column shown would leave a header with nothing to right-click.
        entry->setEnabled(exists && !(visible && shown <= 1));
    }
}

bool THeaderPopupMenu::ToggleColumn(int iColumn)
{
    if (iColumn < 0 || iColumn >= fHeader->count())
        return false;
    const bool visible = !fHeader->isSectionHidden(iColumn);
    if (visible && fHeader->count() - fHeader->hiddenSectionCount() <= 1)
        return false;
    // The present visibility is passed as the new hidden flag, which is what makes this a toggle.
    fHeader->setSectionHidden(iColumn, visible);
    return true;
}

THeaderPopupMenu* AttachHeaderPopupMenu(QAbstractItemView* iTree)
{
    QHeaderView* header = nullptr;
    if (auto* tree = qobject_cast<QTreeView*>(iTree))
        header = tree->header();
    else if (auto* table = qobject_cast<QTableView*>(iTree))
        header = table->horizontalHeader();
    if (!header)
        return nullptr;
    auto* menu = new THeaderPopupMenu(iTree, header);
    // The header emits customContextMenuRequested only under this policy.
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(header, &QHeaderView::customContextMenuRequested, menu,
                     [menu, header](const QPoint& iPos) { menu->popup(header->viewport()->mapToGlobal(iPos)); });
    return menu;
}
