#pragma once
// A set of enumeration values shown as a check list (one tickable entry per element) or as the
// entries of a submenu, and read back as a set. Binding is by position: entry k stands for the
// k-th element of the filter in ascending ordinal order; submenu entries also carry the element's
// ordinal as their data, for click handlers. The first binding of an empty list or menu makes the
// entries (captions: the custom caption, else the element's caption, else its key); later bindings
// only set ticks. A check list also gets the check-list menu ("Select all", "Select none", "Reset
// selection") unless it has a context menu of its own. GUI thread.
#include "classes/enums/enum_conv.h"
#include "gui/dialogs/select_items.h"
#include "gui/skins/gui_log.h"

#include <QtGui/QActionGroup>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>

#include <functional>

template <class S>
class TGUIEnumSet : public TEnumSet<S> {
    using Base = TEnumSet<S>;
    using E = typename S::Element;

public:
    // Called with the chosen entry.
    using TClickHandler = std::function<void(QAction* iAction)>;

    static void ToCheckListBoxFiltered(QListWidget* iBox, const S& iValue, const S& iFilter,
                                       const TCustomEnumCaptions& iCustomCaptions = {})
    {
        if (iBox->count() == 0) {
            QStringList captions;
            Base::CaptionsToStringsFiltered(captions, iFilter, iCustomCaptions);
            for (const QString& caption : captions) {
                auto* item = new QListWidgetItem(caption, iBox);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(Qt::Unchecked);
            }
        }
        int k = 0;
        for (int i = 0; i < S::Count; ++i) {
            if (!iFilter.Contains(E(i)))
                continue;
            if (QListWidgetItem* item = iBox->item(k))
                item->setCheckState(iValue.Contains(E(i)) ? Qt::Checked : Qt::Unchecked);
            ++k;
        }
        // Made after the ticks, so "Reset selection" returns to them; a box with a context menu of
        // its own keeps it.
        if (iBox->contextMenuPolicy() == Qt::DefaultContextMenu
            && !iBox->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
            TCheckListBoxPopupMenu::Attach(iBox);
    }
    static void ToCheckListBox(QListWidget* iBox, const S& iValue, const TCustomEnumCaptions& iCustomCaptions = {})
    {
        ToCheckListBoxFiltered(iBox, iValue, Base::AllValues(), iCustomCaptions);
    }

    static S FromCheckListBoxFiltered(const QListWidget* iBox, const S& iFilter)
    {
        S result;
        int k = 0;
        for (int i = 0; i < S::Count; ++i) {
            if (!iFilter.Contains(E(i)))
                continue;
            const QListWidgetItem* item = iBox->item(k);
            if (item && item->checkState() == Qt::Checked)
                result.Include(E(i));
            ++k;
        }
        return result;
    }
    static S FromCheckListBox(const QListWidget* iBox) { return FromCheckListBoxFiltered(iBox, Base::AllValues()); }

    // With iRadioItem the entries are one exclusive group (a click chooses that entry); else each
    // entry toggles its own check mark. iEvent is connected only to entries made here.
    static void ToSubMenuFiltered(QMenu* iParent, const TClickHandler& iEvent, const S& iValue, const S& iFilter,
                                  bool iRadioItem, const TCustomEnumCaptions& iCustomCaptions = {})
    {
        if (iParent->actions().isEmpty()) {
            QStringList captions;
            Base::CaptionsToStringsFiltered(captions, iFilter, iCustomCaptions);
            QActionGroup* group = nullptr;
            if (iRadioItem) {
                group = new QActionGroup(iParent);
                group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
            }
            for (const QString& caption : captions) {
                QAction* action = iParent->addAction(caption);
                action->setCheckable(true);
                if (group)
                    group->addAction(action);
                if (iEvent)
                    QObject::connect(action, &QAction::triggered, iParent,
                                     [iEvent, action] { GuiGuarded("Set menu", [&] { iEvent(action); }); });
            }
        }
        const QList<QAction*> actions = iParent->actions();
        int k = 0;
        for (int i = 0; i < S::Count; ++i) {
            if (!iFilter.Contains(E(i)))
                continue;
            if (k < actions.size()) {
                actions[k]->setData(i);
                actions[k]->setChecked(iValue.Contains(E(i)));
            }
            ++k;
        }
    }
    static void ToSubMenu(QMenu* iParent, const TClickHandler& iEvent, const S& iValue, bool iRadioItem,
                          const TCustomEnumCaptions& iCustomCaptions = {})
    {
        ToSubMenuFiltered(iParent, iEvent, iValue, Base::AllValues(), iRadioItem, iCustomCaptions);
    }

    static S FromSubMenuFiltered(const QMenu* iParent, const S& iFilter)
    {
        S result;
        const QList<QAction*> actions = iParent->actions();
        int k = 0;
        for (int i = 0; i < S::Count; ++i) {
            if (!iFilter.Contains(E(i)))
                continue;
            if (k < actions.size() && actions[k]->isChecked())
                result.Include(E(i));
            ++k;
        }
        return result;
    }
    static S FromSubMenu(const QMenu* iParent) { return FromSubMenuFiltered(iParent, Base::AllValues()); }
};
