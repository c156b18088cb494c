/*
 * Gives windows and dialogs a set of independent helpers that act directly on the Qt objects
 * passed in and keep no state between calls. The only pair is SaveFormBounds and LoadFormBounds,
 * which share a record owned by the caller. Two helpers leave work for later: the class menu runs
 * its handler when an entry is chosen, and a maximised window is restored from a zero timer.
 */
#include "gui/toolbox/gui_forms.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/instance_object.h"
#include "gui/dialogs/dialogs.h"
#include "gui/skins/gui_log.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

void ApplyZOrders(const std::vector<std::pair<QWidget*, int>>& iItems)
{
    std::vector<std::pair<QWidget*, int>> items;
    for (const auto& item : iItems)
        if (item.first)
            items.push_back(item);
    // Each raise() puts a control above its siblings, so the last one raised wins: numbers 3, 1, 2
    // are raised as 1, 2, 3. The sort must be stable, or controls with equal numbers could swap
    // places.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& item : items)
        item.first->raise();
}

void SetupGridPanel(QWidget* iPanel, int iColumns, int iRows)
{
    if (!iPanel || iColumns <= 0 || iRows <= 0)
        throw EGuiProgrammingError(
            u"A grid panel needs a panel and at least one column and one row (%1 by %2)"_s.arg(iColumns).arg(iRows));
    // An existing grid is reused with its margins and spacing. Any other layout has to go first,
    // because a widget holds one layout at a time; deleting it leaves the child widgets alive.
    auto* grid = qobject_cast<QGridLayout*>(iPanel->layout());
    if (!grid) {
        delete iPanel->layout();
        grid = new QGridLayout(iPanel);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
    }
    // A QGridLayout does not shrink, so the loop also covers columns of an earlier, larger setup.
    // Going from 5 to 3 columns sets the stretch of columns 3 and 4 back to 0.
    const int columns = std::max(grid->columnCount(), iColumns);
    for (int c = 0; c < columns; ++c) {
        grid->setColumnStretch(c, c < iColumns ? 1 : 0);
        grid->setColumnMinimumWidth(c, 0);
    }
    const int rows = std::max(grid->rowCount(), iRows);
    for (int r = 0; r < rows; ++r) {
        grid->setRowStretch(r, r < iRows ? 1 : 0);
        grid->setRowMinimumHeight(r, 0);
    }
}

void FillFactoryClassMenu(QMenu* iMenu, const QList<Ref<IFactoryClass>>& iClasses,
                          const std::function<void(int iIndex)>& iHandler)
{
    iMenu->clear();
    std::map<QString, QMenu*> categories;
    // The submenus are made in a pass of their own, which puts them above the entries that have no
    // category.
    for (const Ref<IFactoryClass>& factoryClass : iClasses) {
        const QString category = factoryClass ? factoryClass->GetClassCategory() : QString();
        if (category.isEmpty() || categories.count(category))
            continue;
        QMenu* submenu = iMenu->addMenu(category);
        // -1 tells a submenu's action from a class entry, whose index may be 0.
        submenu->menuAction()->setData(-1);
        categories.emplace(category, submenu);
    }
    for (int i = 0; i < iClasses.size(); ++i) {
        // A null class gets no entry but still uses up its index, so the data keeps matching the
        // caller's list.
        const Ref<IFactoryClass>& factoryClass = iClasses[i];
        if (!factoryClass)
            continue;
        const QString category = factoryClass->GetClassCategory();
        QMenu* target = category.isEmpty() ? iMenu : categories.at(category);
        QAction* action = target->addAction(factoryClass->GetClassDescription());
        action->setData(i);
        // The handler is captured by copy because the choice comes after this call has returned.
        if (iHandler)
            QObject::connect(action, &QAction::triggered, iMenu,
                             [iHandler, i] { GuiGuarded("Class menu", [&] { iHandler(i); }); });
    }
}

void SetGroupEnabled(QGroupBox* iGroupBox, bool iEnabled)
{
    iGroupBox->setEnabled(iEnabled);
    QPalette palette = iGroupBox->palette();
    const QColor caption = iEnabled ? QColor(Qt::black) : QColor(0x80, 0x80, 0x80);
    // A disabled box paints from the Disabled group, so the caption colour is set in all three
    // groups.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, caption);
    iGroupBox->setPalette(palette);
}

bool SaveFormBounds(const QWidget* iForm, TFormBounds& oBounds)
{
    const bool maximized = iForm->isMaximized();
    // A maximised window's own rectangle is the screen's; the one to come back to is the normal one.
    const QRect bounds = maximized ? iForm->normalGeometry() : iForm->geometry();
    oBounds.Left = bounds.left();
    oBounds.Top = bounds.top();
    oBounds.Width = bounds.width();
    oBounds.Height = bounds.height();
    oBounds.Maximized = maximized;
    // LoadFormBounds ignores a record until this flag is set.
    oBounds.Valid = true;
    return maximized;
}

void LoadFormBounds(QWidget* iForm, const TFormBounds& iBounds)
{
    if (!iBounds.Valid)
        return;
    // The normal rectangle is set before maximising, so that leaving the maximised state returns
    // to it.
    iForm->setGeometry(iBounds.Left, iBounds.Top, iBounds.Width, iBounds.Height);
    if (iBounds.Maximized) {
        QPointer<QWidget> form(iForm);
        QTimer::singleShot(0, iForm, [form] {
            if (form)
                form->setWindowState(form->windowState() | Qt::WindowMaximized);
        });
    }
}

void IdentifyMonitors(const std::function<void(const QString& iText, QPoint iCentre)>& iShow)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        const QString text = TranslateText("This is monitor %1.").arg(i + 1);
        const QPoint centre = screens[i]->geometry().center();
        if (iShow) {
            iShow(text, centre);
            continue;
        }
        // Checked only when no iShow is given, as exec() below would wait for an operator who
        // isn't there.
        if (!DialogsAreInteractive())
            return;
        QMessageBox box(QMessageBox::Information, TranslateText("Information"), text, QMessageBox::Ok);
        // The box needs its final size before it can be centred: 300 by 120 around (960, 540)
        // starts at (810, 480).
        box.adjustSize();
        box.move(centre - QPoint(box.width() / 2, box.height() / 2));
        box.exec();
    }
}
