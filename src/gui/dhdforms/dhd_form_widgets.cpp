/*
 * Builds the shared controls and keeps them in step with the configuration record the dialog hands
 * in. Data runs two ways: the Show functions write the record into the cells, while a user's edit
 * goes from the delegate's editor into a cell, whose itemChanged handler stores it in the record.
 * Both paths fire the same signals, so filling code raises the dialog's counter and the handlers
 * return while it is above 0. The handlers hold the record and the counter by reference, so both
 * must outlive the page. A grid needs SetRows before its texts are set, as a cell has no item
 * until then.
 */
#include "gui/dhdforms/dhd_form_widgets.h"

#include "classes/xml/strings.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;

namespace {

// Logics run from 0 to MAX_DHD_LOGIC inclusive, so there is one row more than the highest number,
// and the row is the logic's number.
constexpr int kLogicRows = MAX_DHD_LOGIC + 1;
// States are reached by casting an index from 0 up to this count, so the enumeration must run from
// 0 without gaps.
constexpr int kStateCount = EnumValueCount<TDHDPlayerState>;

// Picks a cell's editor by its column. Filling and committing then go by the type of the editor
// itself, so a new kind of editor widget needs a branch in setEditorData and setModelData too.
class TDHDCellDelegate : public QStyledItemDelegate {
public:
    TDHDCellDelegate(QObject* iParent, TLogicPicker iPicker, std::vector<TCellEditor> iColumns, QStringList iItems)
        : QStyledItemDelegate(iParent), fPicker(std::move(iPicker)), fColumns(std::move(iColumns)),
          fItems(std::move(iItems))
    { }

    // The view owns the editor returned here and may delete it as soon as it loses focus, which
    // the logic picker's dialog can cause.
    QWidget* createEditor(QWidget* iParent, const QStyleOptionViewItem& iOption,
                          const QModelIndex& iIndex) const override
    {
        switch (Kind(iIndex.column())) {
        case TCellEditor::ceLogic: {
            auto* link = new TLogicEditLink(iParent, fPicker);
            link->setObjectName(u"lnkLogic"_s);
            // A persistent index follows its cell when rows move and turns invalid when the row is
            // removed, for instance by SetRows while the picker is open. The choice is then
            // dropped.
            const QPersistentModelIndex cell(iIndex);
            // The index gives out its model as const, hence the cast. Going through setData makes
            // a picked logic reach the itemChanged handlers just as a typed one does.
            link->OnPicked = [cell](const QString& iText) {
                if (cell.isValid())
                    const_cast<QAbstractItemModel*>(cell.model())->setData(cell, iText, Qt::EditRole);
            };
            return link;
        }
        case TCellEditor::ceFixedList:
        case TCellEditor::ceFreeList: {
            auto* box = new QComboBox(iParent);
            box->setObjectName(u"cbCellEditor"_s);
            // A free list also takes text that is not among its items, while a fixed list can only
            // yield one of them.
            box->setEditable(Kind(iIndex.column()) == TCellEditor::ceFreeList);
            // Without this, Enter in an editable box would add the typed text to the box's own
            // items.
            box->setInsertPolicy(QComboBox::NoInsert);
            box->addItems(fItems);
            return box;
        }
        // The base class makes its standard editor for the cell's value, and its own code fills
        // and commits it in the two methods below.
        case TCellEditor::ceNumber:
            return QStyledItemDelegate::createEditor(iParent, iOption, iIndex);
        case TCellEditor::ceNone:
            break;
        }
        // With no editor returned, the view leaves the cell closed.
        return nullptr;
    }
    void setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const override
    {
        const QString text = iIndex.data(Qt::EditRole).toString();
        if (auto* link = dynamic_cast<TInputAndButtonEditLink*>(iEditor))
            link->Edit()->setText(text);
        else if (auto* box = qobject_cast<QComboBox*>(iEditor)) {
            // An editable box shows a text outside its list as it stands. A fixed box has to
            // select by index, and a text that is not found gives -1, so no entry is selected.
            if (box->isEditable())
                box->setEditText(text);
            else
                box->setCurrentIndex(box->findText(text));
        } else
            QStyledItemDelegate::setEditorData(iEditor, iIndex);
    }
    // Each branch ends in the model's setData, which changes the cell's item and so fires the
    // grid's itemChanged. The record is updated from there, not here.
    void setModelData(QWidget* iEditor, QAbstractItemModel* iModel, const QModelIndex& iIndex) const override
    {
        if (auto* link = dynamic_cast<TInputAndButtonEditLink*>(iEditor))
            iModel->setData(iIndex, link->Edit()->text(), Qt::EditRole);
        else if (auto* box = qobject_cast<QComboBox*>(iEditor))
            iModel->setData(iIndex, box->currentText(), Qt::EditRole);
        else
            QStyledItemDelegate::setModelData(iEditor, iModel, iIndex);
    }

private:
    // A column beyond the list counts as ceNone, so a grid with more headers than column kinds
    // keeps the extra columns read-only. SetRows applies the same rule to the flags.
    TCellEditor Kind(int iColumn) const
    {
        return iColumn >= 0 && iColumn < int(fColumns.size()) ? fColumns[std::size_t(iColumn)] : TCellEditor::ceNone;
    }

    const TLogicPicker fPicker;
    const std::vector<TCellEditor> fColumns;
    // One list serves each list column of the grid: the logic types for the cart players, the
    // commands for both "On" and "Off".
    const QStringList fItems;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The logic field and the grids

TLogicEditLink::TLogicEditLink(QWidget* iParent, TLogicPicker iPicker)
    : TInputAndButtonEditLink(iParent), fPicker(std::move(iPicker))
{ }

// The picker can take the focus from a cell's editor and so have this object deleted. What is
// needed afterwards is therefore copied into locals first, and no member is used once the picker
// returns.
void TLogicEditLink::ButtonClick()
{
    QPointer<QLineEdit> edit(Edit());
    const std::function<void(const QString&)> picked = OnPicked;
    // The picker works on a stand-by edit, which lives on the stack and cannot vanish with the
    // cell's editor.
    QLineEdit chosen;
    chosen.setText(Edit()->text());
    fPicker(&chosen);
    // An unchanged text means that nothing was picked. With the real edit gone, any non-empty text
    // is passed on to the cell, even the one it started with.
    if (chosen.text() == (edit ? edit->text() : QString()))
        return;
    // Set for a cell's editor. A field on a page leaves it empty and relies on the textChanged
    // that setText below fires.
    if (picked)
        picked(chosen.text());
    if (edit)
        edit->setText(chosen.text());
}

// The column kinds are kept twice: the copy in fColumns decides which cells are editable, and the
// delegate gets the moved original to choose editors. The copy has to be taken before the move.
TDHDLogicGrid::TDHDLogicGrid(QWidget* iParent, const char* iName, const TLogicPicker& iPicker,
                             const QStringList& iHeaders, std::vector<TCellEditor> iColumns, const QStringList& iItems)
    : QTableWidget(iParent), fColumns(iColumns)
{
    setObjectName(QString::fromLatin1(iName));
    setColumnCount(int(iHeaders.size()));
    QStringList captions;
    for (const QString& header : iHeaders)
        captions << TranslateText(header.toStdString());
    setHorizontalHeaderLabels(captions);
    verticalHeader()->setVisible(false);
    verticalHeader()->setDefaultSectionSize(22);
    horizontalHeader()->setStretchLastSection(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // AnyKeyPressed lets typing open the editor of the current cell without a click first.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed);
    // A view does not take ownership of its delegate, so the grid is given as parent to delete it.
    setItemDelegate(new TDHDCellDelegate(this, iPicker, std::move(iColumns), iItems));
}

// Leaves each cell with an empty item, so callers can use item() without a null check. Inserting
// items can fire itemChanged, so once a handler is connected the caller must raise its counter
// first.
void TDHDLogicGrid::SetRows(int iCount)
{
    // Going through 0 drops the old items. Setting the same count again would otherwise keep their
    // texts.
    setRowCount(0);
    setRowCount(iCount);
    for (int row = 0; row < iCount; ++row)
        for (int column = 0; column < columnCount(); ++column) {
            auto* cell = new QTableWidgetItem();
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (column < int(fColumns.size()) && fColumns[std::size_t(column)] != TCellEditor::ceNone)
                flags |= Qt::ItemIsEditable;
            // The flags are set before the item joins the table, as changing them afterwards would
            // signal a change. The table owns the item from setItem on.
            cell->setFlags(flags);
            setItem(row, column, cell);
        }
}

// Commits before closing, since closing alone would lose the typed text. The itemChanged handlers
// have run when this returns, so the record is then up to date. Without an open editor on the
// current cell it does nothing.
void TDHDLogicGrid::EndEdit()
{
    if (QWidget* editor = indexWidget(currentIndex())) {
        commitData(editor);
        // NoHint keeps the view from opening the editor of a neighbouring cell.
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

namespace dhdforms {

// The group comes without a layout of its own, so the caller gives it one. The title is translated
// here and must be passed untranslated.
QGroupBox* Group(QWidget* iParent, QBoxLayout* iLayout, const char* iName, const char* iTitle)
{
    auto* group = new QGroupBox(TranslateText(iTitle), iParent);
    group->setObjectName(QString::fromLatin1(iName));
    iLayout->addWidget(group);
    return group;
}

TLogicEditLink* LogicField(QWidget* iParent, const char* iName, const TLogicPicker& iPicker)
{
    auto* field = new TLogicEditLink(iParent, iPicker);
    field->setObjectName(QString::fromLatin1(iName));
    // The replacement changes each "lnk" in the name, so it should stand only at the start:
    // "lnkVTStartLogic" gives "edVTStartLogic".
    field->Edit()->setObjectName(QString::fromLatin1(iName).replace(u"lnk"_s, u"ed"_s));
    field->setMaximumWidth(120);
    return field;
}

// The captions are shown as given, without translation. Their order matters, as the tab's index is
// later used as the index of the entry it shows. Callers connect currentChanged afterwards, so
// adding the first tab reaches no handler.
QTabBar* CaptionTabs(QWidget* iParent, QBoxLayout* iLayout, const char* iName, const QStringList& iCaptions)
{
    auto* tabs = new QTabBar(iParent);
    tabs->setObjectName(QString::fromLatin1(iName));
    tabs->setExpanding(false);
    for (const QString& caption : iCaptions)
        tabs->addTab(caption);
    iLayout->addWidget(tabs);
    return tabs;
}

// ---------------------------------------------------------------------------------------------
// A player's state logics and options

TDHDLogicGrid* PlayerStatesAndOptions(QWidget* iPanel, QBoxLayout* iLayout, const TLogicPicker& iPicker,
                                      QListWidget*& oOptions)
{
    auto* lower = new QHBoxLayout();
    iLayout->addLayout(lower, 1);
    auto* states = new QGroupBox(TranslateText("State Indication Logics"), iPanel);
    states->setObjectName(u"gbPlayerStates"_s);
    auto* grid = new TDHDLogicGrid(states, "tvPlayerStateLogics", iPicker, {u"State"_s, u"Logic"_s},
                                   {TCellEditor::ceNone, TCellEditor::ceLogic});
    // The rows are made and named here, before ConnectPlayerStates attaches its handler, so no
    // counter is needed.
    grid->SetRows(kStateCount);
    // The row is the state's value, which both ShowPlayerStates and the storing handler use as
    // index of the logic array.
    for (int state = 0; state < kStateCount; ++state)
        grid->item(state, 0)->setText(TEnum<TDHDPlayerState>::ToKey(TDHDPlayerState(state)));
    (new QVBoxLayout(states))->addWidget(grid);
    lower->addWidget(states, 1);
    auto* options = new QGroupBox(TranslateText("Options"), iPanel);
    options->setObjectName(u"gbPlayerOptions"_s);
    oOptions = OptionList<TDHDPlayerOption>(options, "clbPlayerOptions");
    // The list keeps its own height at the top of the group, level with the logic grid beside it.
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->addWidget(oOptions);
    optionsLayout->addStretch(1);
    lower->addWidget(options, 1);
    return grid;
}

// Takes no counter itself: the caller must have raised its own, or each text set here would be
// stored back into the record.
void ShowPlayerStates(TDHDLogicGrid* iGrid, const TDHDPlayerStateLogicArray& iLogics)
{
    for (int state = 0; state < kStateCount; ++state)
        iGrid->item(state, 1)->setText(NumberText(iLogics[std::size_t(state)]));
}

// ---------------------------------------------------------------------------------------------
// The cart players

TDHDLogicGrid* CartPlayersGroup(QWidget* iPage, QBoxLayout* iLayout, const TLogicPicker& iPicker,
                                TDHDCartPlayerConfigs& iConfigs, int& iShowing)
{
    QGroupBox* players = Group(iPage, iLayout, "gbCartPlayers", "Player Logic IDs");
    QStringList headers{u"#"_s, u"Start"_s, u"Type"_s};
    std::vector<TCellEditor> columns{TCellEditor::ceNone, TCellEditor::ceLogic, TCellEditor::ceFixedList};
    // Headers and column kinds grow together, so that state n lands in column 3 + n with a logic
    // editor.
    for (int state = 0; state < kStateCount; ++state) {
        headers << TEnum<TDHDPlayerState>::ToKey(TDHDPlayerState(state));
        columns.push_back(TCellEditor::ceLogic);
    }
    QStringList types;
    for (int type = 0; type < EnumValueCount<TDHDLogicType>; ++type)
        types << TEnum<TDHDLogicType>::ToKey(TDHDLogicType(type));
    // The grid has no rows until ShowCartPlayers knows how many cart players there are.
    auto* grid = new TDHDLogicGrid(players, "tvCartPlayers", iPicker, headers, columns, types);
    grid->setColumnWidth(0, 40);
    for (int column = 1; column < grid->columnCount(); ++column)
        grid->setColumnWidth(column, 60);
    (new QVBoxLayout(players))->addWidget(grid);
    iLayout->setStretchFactor(players, 1);

    QObject::connect(grid, &QTableWidget::itemChanged, iPage, [&iConfigs, &iShowing](QTableWidgetItem* iItem) {
        // Cart players count from 1 and rows from 0, so row 0 edits cart player 1. Column 0 shows
        // that number and is not stored.
        const int cartPlayer = iItem->row() + 1;
        if (iShowing > 0 || iItem->column() == 0 || !TDHDCartPlayerConfigs::InRange(cartPlayer))
            return;
        TDHDCartPlayerConfig& config = iConfigs[cartPlayer];
        if (iItem->column() == 1)
            config.StartLogic = LogicOf(iItem->text());
        else if (iItem->column() == 2)
            TEnum<TDHDLogicType>::TryFromKey(iItem->text().trimmed(), config.StartLogicType, false);
        else
            config.StateLogic[std::size_t(iItem->column() - 3)] = LogicOf(iItem->text());
        // The cell is rewritten with what was understood, a type from the record or a logic as a
        // number. That fires itemChanged again, and the raised counter stops the handler from
        // calling itself.
        ++iShowing;
        if (iItem->column() == 2)
            iItem->setText(TEnum<TDHDLogicType>::ToKey(config.StartLogicType));
        else
            iItem->setText(NumberText(LogicOf(iItem->text())));
        --iShowing;
    });
    return grid;
}

void ShowCartPlayers(TDHDLogicGrid* iGrid, const TDHDCartPlayerConfigs& iConfigs, int iCartPlayerCount,
                     int& iShowing)
{
    // A negative count gives no rows, and a larger one than the record holds is cut, so that row +
    // 1 stays a valid cart player.
    const int count = std::clamp(iCartPlayerCount, 0, CONSOLE_CART_PLAYER_COUNT);
    // Raised before SetRows, as the new empty cells may signal too and would overwrite the record
    // before it is shown.
    ++iShowing;
    iGrid->SetRows(count);
    for (int row = 0; row < count; ++row) {
        const TDHDCartPlayerConfig& config = iConfigs[row + 1];
        iGrid->item(row, 0)->setText(QString::number(row + 1));
        iGrid->item(row, 1)->setText(NumberText(config.StartLogic));
        iGrid->item(row, 2)->setText(TEnum<TDHDLogicType>::ToKey(config.StartLogicType));
        for (int state = 0; state < kStateCount; ++state)
            iGrid->item(row, 3 + state)->setText(NumberText(config.StateLogic[std::size_t(state)]));
    }
    --iShowing;
}

// ---------------------------------------------------------------------------------------------
// The logic page

TLogicPageControls MakeLogicPage(QWidget* iPage, const TLogicPicker& iPicker, const QStringList& iCommandList,
                                 TDHDLogicCommandArray& iCommands, int& iShowing,
                                 const std::function<void(QGroupBox*, QFormLayout*)>& iAddLogicFields)
{
    TLogicPageControls controls;
    auto* pages = new QTabWidget(iPage);
    pages->setObjectName(u"pcLogic"_s);
    (new QVBoxLayout(iPage))->addWidget(pages);

    auto* states = new QWidget(pages);
    states->setObjectName(u"tsStates"_s);
    pages->addTab(states, TranslateText("States"));
    auto* statesLayout = new QVBoxLayout(states);
    controls.StateTabs = CaptionTabs(states, statesLayout, "tcGlobalStates", Captions<TRemoteGlobalState>());
    controls.GeneralGroup = Group(states, statesLayout, "gbGlobalStateGeneral", "General");
    controls.General = new QFormLayout(controls.GeneralGroup);
    // Called at once, while the page is being built, so the fields the dialog makes in it exist
    // when this function returns.
    iAddLogicFields(controls.GeneralGroup, controls.General);
    QGroupBox* options = Group(states, statesLayout, "gbGlobalStateOptions", "Options");
    controls.StateOptions = OptionList<TDHDGlobalStateOption>(options, "clbGlobalStateOptions");
    (new QVBoxLayout(options))->addWidget(controls.StateOptions);
    statesLayout->addStretch(1);

    auto* commands = new QWidget(pages);
    commands->setObjectName(u"tsCommands"_s);
    pages->addTab(commands, TranslateText("Commands"));
    auto* grid = new TDHDLogicGrid(commands, "tvLogic", iPicker, {u"Address"_s, u"On"_s, u"Off"_s},
                                   {TCellEditor::ceNone, TCellEditor::ceFreeList, TCellEditor::ceFreeList},
                                   iCommandList);
    // The rows are made once for all logics, before the handlers are connected. ShowLogicCommands
    // only replaces their texts.
    grid->SetRows(kLogicRows);
    grid->setColumnWidth(0, 70);
    grid->setColumnWidth(1, 220);
    (new QVBoxLayout(commands))->addWidget(grid);
    controls.Commands = grid;

    QObject::connect(grid, &QTableWidget::itemChanged, iPage, [&iCommands, &iShowing](QTableWidgetItem* iItem) {
        if (iShowing > 0 || iItem->column() < 1 || iItem->row() < 0 || iItem->row() >= kLogicRows)
            return;
        // "On" is the command of the logic turning on, [logic][1].
        iCommands[std::size_t(iItem->row())][iItem->column() == 1 ? 1 : 0] = iItem->text();
    });
    // Moving to another row starts editing it in the column in focus, once the move is done.
    QObject::connect(grid, &QTableWidget::currentCellChanged, iPage,
                     [grid, &iShowing](int iRow, int iColumn, int iOldRow) {
                         // Moving within a row opens nothing, and neither does column 0, which
                         // cannot be edited.
                         if (iShowing > 0 || iRow < 0 || iRow == iOldRow || iColumn < 1)
                             return;
                         QTimer::singleShot(0, grid, [grid, iRow] {
                             // Several quick moves queue several timers. Only one whose row is
                             // still current opens an editor, and the timers end with the grid.
                             if (grid->currentRow() == iRow)
                                 grid->editItem(grid->currentItem());
                         });
                     });
    return controls;
}

std::function<TDHDGlobalStateConfig*()> SelectedGlobalState(QTabBar* iTabs, TDHDGlobalStateConfigArray& iStates,
                                                            const int& iShowing)
{
    // The tab is read at each call, so one function serves as the user changes tabs. It must not
    // outlive the tab bar, the array or the counter.
    return [iTabs, &iStates, &iShowing]() -> TDHDGlobalStateConfig* {
        return iShowing > 0 ? nullptr : TabEntry(iStates, iTabs->currentIndex());
    };
}

void ShowGlobalStateOptions(QListWidget* iList, int iIndex, const TDHDGlobalStateOptions& iOptions)
{
    ShowOptions(iList, iOptions);
    // Only on air and the automation can be asked of the console at start-up.
    const bool master = iIndex == int(SendalonTypes::gsOnAir) || iIndex == int(SendalonTypes::gsAutomation1);
    // OptionList adds the options in the order of the enumeration, so the option's value is its
    // row.
    QListWidgetItem* item = iList->item(int(gsoConsoleIsMaster));
    // A greyed option keeps its check mark and is still read by OptionsOf. Changing flags signals
    // too, so the caller's counter must be raised.
    item->setFlags(master ? (Qt::ItemIsEnabled | Qt::ItemIsUserCheckable) : Qt::ItemIsUserCheckable);
}

void ShowLogicCommands(TDHDLogicGrid* iGrid, const TDHDLogicCommandArray& iCommands, int& iShowing)
{
    ++iShowing;
    // Painting is held back until the rows are filled, instead of being asked for with each of the
    // three texts per logic.
    iGrid->setUpdatesEnabled(false);
    for (int logic = 0; logic < kLogicRows; ++logic) {
        const auto& commands = iCommands[std::size_t(logic)];
        iGrid->item(logic, 0)->setText(QString::number(logic));
        iGrid->item(logic, 1)->setText(commands[1]);
        iGrid->item(logic, 2)->setText(commands[0]);
    }
    iGrid->setUpdatesEnabled(true);
    --iShowing;
}

}  // namespace dhdforms
