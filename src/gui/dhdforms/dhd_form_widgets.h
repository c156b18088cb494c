#pragma once
// The controls both DHD remote dialogs (the console remote's and the Control API remote's) are
// built of: the logic field with "..." and the grids whose cells edit logics, numbers or commands;
// the option lists of an enumeration; and the parts of the pages the two dialogs lay out alike
// (player state logics, cart players, global states, logic commands), with what they store into
// the remote's configuration record.
//
// The logic picker differs by dialog (the Toolbox map or the console's core data): a dialog hands
// its own as a TLogicPicker. The pieces that change the record skip what happens while the dialog
// fills its controls: iShowing, the dialog's counter, is above 0 then. GUI thread only.
#include "classes/enums/enum_conv.h"
#include "gui/dhdforms/dhd_action_forms.h"
#include "gui/dhdforms/dhd_form_tools.h"
#include "remote/dhd/dhd_types.h"

#include <QtCore/QStringList>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTableWidget>

#include <functional>
#include <vector>

class QBoxLayout;
class QFormLayout;
class QGroupBox;
class QTabBar;

// Opens a dialog's logic picker for an edit's number; a choice is written back into the edit.
using TLogicPicker = std::function<void(QLineEdit*)>;

// An edit with "..." that opens the logic picker of its dialog. As a grid cell's editor it hands
// the chosen logic to the cell itself, as the cell's editor may have closed while the picker was open.
class TLogicEditLink : public TInputAndButtonEditLink {
public:
    TLogicEditLink(QWidget* iParent, TLogicPicker iPicker);
    std::function<void(const QString&)> OnPicked;

protected:
    void ButtonClick() override;

private:
    const TLogicPicker fPicker;
};

// What each column of a grid edits with: nothing, a number, a logic field, a list of fixed texts,
// or an editable list of the instance's commands.
enum class TCellEditor { ceNone, ceNumber, ceLogic, ceFixedList, ceFreeList };

class TDHDLogicGrid : public QTableWidget {
public:
    TDHDLogicGrid(QWidget* iParent, const char* iName, const TLogicPicker& iPicker, const QStringList& iHeaders,
                  std::vector<TCellEditor> iColumns, const QStringList& iItems = {});

    // Rows of read-only and editable cells, all empty.
    void SetRows(int iCount);
    // Stores the text of an open cell editor into its cell and closes it.
    void EndEdit();

private:
    const std::vector<TCellEditor> fColumns;
};

namespace dhdforms {

inline int LogicOf(const QString& iText) { return NumberOf(iText, MAX_DHD_LOGIC); }

QGroupBox* Group(QWidget* iParent, QBoxLayout* iLayout, const char* iName, const char* iTitle);

// A logic field named iName ("lnk…"), its edit named alike with "ed" for "lnk".
TLogicEditLink* LogicField(QWidget* iParent, const char* iName, const TLogicPicker& iPicker);

// A check list of the captions of an enumeration.
template <class E>
QListWidget* OptionList(QWidget* iParent, const char* iName)
{
    auto* list = new QListWidget(iParent);
    list->setObjectName(QString::fromLatin1(iName));
    for (int i = 0; i < EnumValueCount<E>; ++i) {
        auto* item = new QListWidgetItem(TEnum<E>::ToCaption(E(i)), list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    list->setMaximumHeight(list->sizeHintForRow(0) * (EnumValueCount<E> + 1) + 6);
    return list;
}

template <class S>
void ShowOptions(QListWidget* iList, const S& iOptions)
{
    using E = typename S::Element;
    for (int i = 0; i < iList->count(); ++i)
        iList->item(i)->setCheckState(iOptions.Contains(E(i)) ? Qt::Checked : Qt::Unchecked);
}

template <class S>
S OptionsOf(QListWidget* iList)
{
    using E = typename S::Element;
    S options;
    for (int i = 0; i < iList->count(); ++i)
        options.Set(E(i), iList->item(i)->checkState() == Qt::Checked);
    return options;
}

template <class E>
QStringList Captions()
{
    QStringList captions;
    for (int i = 0; i < EnumValueCount<E>; ++i)
        captions << TEnum<E>::ToCaption(E(i));
    return captions;
}

// The entry of player iPlayer of playlist iPlaylist (both from 0); none outside the array.
template <class C>
C* PlayerEntry(TPlayerConfigArray<C>& iConfigs, int iPlaylist, int iPlayer)
{
    if (iPlaylist < 0 || iPlayer < 0 || iPlaylist >= CONSOLE_PLAYLIST_COUNT || iPlayer >= CONSOLE_PLAYER_COUNT)
        return nullptr;
    return &iConfigs[std::size_t(iPlaylist)][std::size_t(iPlayer)];
}

// Entry iIndex (a tab's index) of iArray; none outside it.
template <class A>
typename A::value_type* TabEntry(A& iArray, int iIndex)
{
    return iIndex >= 0 && iIndex < int(iArray.size()) ? &iArray[std::size_t(iIndex)] : nullptr;
}

// A tab bar of the captions of an enumeration, added to iLayout.
QTabBar* CaptionTabs(QWidget* iParent, QBoxLayout* iLayout, const char* iName, const QStringList& iCaptions);

// ---------------------------------------------------------------------------------------------
// A player's state logics and options

// The lower part of a player panel: the state logics grid beside the option list.
TDHDLogicGrid* PlayerStatesAndOptions(QWidget* iPanel, QBoxLayout* iLayout, const TLogicPicker& iPicker,
                                      QListWidget*& oOptions);

void ShowPlayerStates(TDHDLogicGrid* iGrid, const TDHDPlayerStateLogicArray& iLogics);

// Stores the grid's state logics and the option list into the player iPlayer() returns (none
// while the dialog fills its controls).
template <class GetPlayer>
void ConnectPlayerStates(QObject* iContext, TDHDLogicGrid* iGrid, QListWidget* iOptions, int& iShowing,
                         GetPlayer iPlayer)
{
    QObject::connect(iGrid, &QTableWidget::itemChanged, iContext, [iPlayer, &iShowing](QTableWidgetItem* iItem) {
        auto* p = iPlayer();
        if (!p || iItem->column() != 1)
            return;
        p->StateLogic[std::size_t(iItem->row())] = LogicOf(iItem->text());
        ++iShowing;
        iItem->setText(NumberText(p->StateLogic[std::size_t(iItem->row())]));
        --iShowing;
    });
    QObject::connect(iOptions, &QListWidget::itemChanged, iContext, [iPlayer, iOptions] {
        if (auto* p = iPlayer())
            p->Options = OptionsOf<DHDTypes::TDHDPlayerOptions>(iOptions);
    });
}

// ---------------------------------------------------------------------------------------------
// The cart players

using TDHDCartPlayerConfigs = TCartPlayerConfigArray<TDHDCartPlayerConfig>;

// The "Player Logic IDs" group of the cartwall page with its grid: number, start logic and type,
// then a logic for each state. Edits are stored into iConfigs.
TDHDLogicGrid* CartPlayersGroup(QWidget* iPage, QBoxLayout* iLayout, const TLogicPicker& iPicker,
                                TDHDCartPlayerConfigs& iConfigs, int& iShowing);
// A row for each of the playout's iCartPlayerCount cart players (at most as many as there are).
void ShowCartPlayers(TDHDLogicGrid* iGrid, const TDHDCartPlayerConfigs& iConfigs, int iCartPlayerCount,
                     int& iShowing);

// ---------------------------------------------------------------------------------------------
// The logic page

// The logic page's two tabs: "States" with the global state tabs, a "General" group the dialog
// fills with its logic fields, and the options; "Commands" with the grid of the logics' commands,
// whose edits are stored into iCommands.
struct TLogicPageControls {
    QTabBar* StateTabs = nullptr;
    QFormLayout* General = nullptr;
    QGroupBox* GeneralGroup = nullptr;
    QListWidget* StateOptions = nullptr;
    TDHDLogicGrid* Commands = nullptr;
};
TLogicPageControls MakeLogicPage(QWidget* iPage, const TLogicPicker& iPicker, const QStringList& iCommandList,
                                 TDHDLogicCommandArray& iCommands, int& iShowing,
                                 const std::function<void(QGroupBox*, QFormLayout*)>& iAddLogicFields);

// The global state the tabs show (none while the dialog fills its controls).
std::function<TDHDGlobalStateConfig*()> SelectedGlobalState(QTabBar* iTabs, TDHDGlobalStateConfigArray& iStates,
                                                            const int& iShowing);
// The options of the global state iIndex; only on air and the automation may take the console as master.
void ShowGlobalStateOptions(QListWidget* iList, int iIndex, const DHDTypes::TDHDGlobalStateOptions& iOptions);

void ShowLogicCommands(TDHDLogicGrid* iGrid, const TDHDLogicCommandArray& iCommands, int& iShowing);

}  // namespace dhdforms
