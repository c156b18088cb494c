#include "gui/dhdforms/dhd_control_api_remote_form.h"

#include "app/http/http_client.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "gui/dhdforms/dhd_action_forms.h"
#include "gui/dhdforms/dhd_form_tools.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/select_single_item.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <functional>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;

namespace {

constexpr int kApiLogicRows = MAX_DHD_LOGIC + 1;
constexpr int kApiStateCount = EnumValueCount<TDHDPlayerState>;
constexpr int kApiMixerCount = MAX_DHD_MIXER - MIN_DHD_MIXER + 1;
// The core data's read timeout unless the station sets its own.
constexpr int kCoreDataTimeoutMs = 10000;

int ApiLogicOf(const QString& iText) { return dhdforms::NumberOf(iText, MAX_DHD_LOGIC); }

QGroupBox* ApiGroup(QWidget* iParent, QBoxLayout* iLayout, const char* iName, const char* iTitle)
{
    auto* group = new QGroupBox(TranslateText(iTitle), iParent);
    group->setObjectName(QString::fromLatin1(iName));
    iLayout->addWidget(group);
    return group;
}

QPushButton* ApiSelectButton(QWidget* iParent, QBoxLayout* iLayout, const char* iName)
{
    auto* button = new QPushButton(TranslateText("Select Fader Channel..."), iParent);
    button->setObjectName(QString::fromLatin1(iName));
    auto* row = new QHBoxLayout();
    row->addWidget(button);
    row->addStretch(1);
    iLayout->addLayout(row);
    return button;
}

template <class E>
QListWidget* ApiOptionList(QWidget* iParent, const char* iName)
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
void ApiShowOptions(QListWidget* iList, const S& iOptions)
{
    using E = typename S::Element;
    for (int i = 0; i < iList->count(); ++i)
        iList->item(i)->setCheckState(iOptions.Contains(E(i)) ? Qt::Checked : Qt::Unchecked);
}

template <class S>
S ApiOptionsOf(QListWidget* iList)
{
    using E = typename S::Element;
    S options;
    for (int i = 0; i < iList->count(); ++i)
        options.Set(E(i), iList->item(i)->checkState() == Qt::Checked);
    return options;
}

template <class E>
QStringList ApiCaptions()
{
    QStringList captions;
    for (int i = 0; i < EnumValueCount<E>; ++i)
        captions << TEnum<E>::ToCaption(E(i));
    return captions;
}

// The number of a member name that is a decimal integer; false for any other name.
bool ApiMemberNumber(const QString& iName, int& oNumber)
{
    bool ok = false;
    oNumber = iName.toInt(&ok);
    return ok;
}

Ref<IPersistentObject> ApiObject(const Ref<IPersistentObject>& iParent, const QString& iName)
{
    Ref<IPersistentObject> child;
    return iParent && iParent->FindObject(iName, child) ? child : Ref<IPersistentObject>();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The logic field and the grids

// An edit with "..." that opens the logic picker of its form.
class TControlAPILogicField : public TInputAndButtonEditLink {
public:
    TControlAPILogicField(QWidget* iParent, TDHDControlAPIRemoteConfigForm* iForm) : TInputAndButtonEditLink(iParent), fForm(iForm) {}
    // As a cell's editor: the chosen logic goes to the cell itself, whose editor may have closed
    // while the picker was open.
    std::function<void(const QString&)> OnPicked;

protected:
    void ButtonClick() override
    {
        QPointer<QLineEdit> edit(Edit());
        const std::function<void(const QString&)> picked = OnPicked;
        QLineEdit chosen;
        chosen.setText(Edit()->text());
        fForm->SelectLogic(&chosen);
        if (chosen.text() == (edit ? edit->text() : QString()))
            return;
        if (picked)
            picked(chosen.text());
        if (edit)
            edit->setText(chosen.text());
    }

private:
    TDHDControlAPIRemoteConfigForm* fForm;
};

// What a grid column edits with: nothing, a number, a logic field, a list of fixed texts, or an
// editable list of the instance's commands.
enum class TApiCellEditor { ceNone, ceNumber, ceLogic, ceFixedList, ceFreeList };

class TControlAPICellDelegate : public QStyledItemDelegate {
public:
    TControlAPICellDelegate(QObject* iParent, TDHDControlAPIRemoteConfigForm* iForm, std::vector<TApiCellEditor> iColumns,
                            QStringList iItems)
        : QStyledItemDelegate(iParent), fForm(iForm), fColumns(std::move(iColumns)), fItems(std::move(iItems))
    {
    }

    QWidget* createEditor(QWidget* iParent, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override
    {
        switch (Kind(iIndex.column())) {
        case TApiCellEditor::ceLogic: {
            auto* link = new TControlAPILogicField(iParent, fForm);
            link->setObjectName(u"lnkLogic"_s);
            const QPersistentModelIndex cell(iIndex);
            link->OnPicked = [cell](const QString& iText) {
                if (cell.isValid())
                    const_cast<QAbstractItemModel*>(cell.model())->setData(cell, iText, Qt::EditRole);
            };
            return link;
        }
        case TApiCellEditor::ceFixedList:
        case TApiCellEditor::ceFreeList: {
            auto* box = new QComboBox(iParent);
            box->setObjectName(u"cbCellEditor"_s);
            box->setEditable(Kind(iIndex.column()) == TApiCellEditor::ceFreeList);
            box->setInsertPolicy(QComboBox::NoInsert);
            box->addItems(fItems);
            return box;
        }
        case TApiCellEditor::ceNumber:
            return QStyledItemDelegate::createEditor(iParent, iOption, iIndex);
        case TApiCellEditor::ceNone:
            break;
        }
        return nullptr;
    }
    void setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const override
    {
        const QString text = iIndex.data(Qt::EditRole).toString();
        if (auto* link = dynamic_cast<TInputAndButtonEditLink*>(iEditor))
            link->Edit()->setText(text);
        else if (auto* box = qobject_cast<QComboBox*>(iEditor))
            box->isEditable() ? box->setEditText(text) : box->setCurrentIndex(box->findText(text));
        else
            QStyledItemDelegate::setEditorData(iEditor, iIndex);
    }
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
    TApiCellEditor Kind(int iColumn) const
    {
        return iColumn >= 0 && iColumn < int(fColumns.size()) ? fColumns[std::size_t(iColumn)] : TApiCellEditor::ceNone;
    }

    TDHDControlAPIRemoteConfigForm* fForm;
    const std::vector<TApiCellEditor> fColumns;
    const QStringList fItems;
};

class TControlAPILogicGrid : public QTableWidget {
public:
    TControlAPILogicGrid(QWidget* iParent, const char* iName, TDHDControlAPIRemoteConfigForm* iForm,
                         const QStringList& iHeaders, std::vector<TApiCellEditor> iColumns, const QStringList& iItems = {})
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
        setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed
                        | QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed);
        setItemDelegate(new TControlAPICellDelegate(this, iForm, std::move(iColumns), iItems));
    }

    void SetRows(int iCount)
    {
        setRowCount(0);
        setRowCount(iCount);
        for (int row = 0; row < iCount; ++row)
            for (int column = 0; column < columnCount(); ++column) {
                auto* cell = new QTableWidgetItem();
                Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
                if (column < int(fColumns.size()) && fColumns[std::size_t(column)] != TApiCellEditor::ceNone)
                    flags |= Qt::ItemIsEditable;
                cell->setFlags(flags);
                setItem(row, column, cell);
            }
    }
    // Stores the text of an open cell editor into its cell and closes it.
    void EndEdit()
    {
        if (QWidget* editor = indexWidget(currentIndex())) {
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }

private:
    const std::vector<TApiCellEditor> fColumns;
};

// ---------------------------------------------------------------------------------------------
// The dialog

void TDHDControlAPIRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TDHDControlAPIRemoteConfigForm")
        .Description("Configure DHD Remote Control")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IDHDControlAPIRemote>);
}

TDHDControlAPIRemoteConfigForm::TDHDControlAPIRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                               IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager),
      fConfigData(std::make_unique<TDHDControlAPIRemoteConfigData>())
{
    setWindowTitle(TranslateText("Configure DHD Remote Control"));
    MakeGeneralPage();
    MakeCartwallPage();
    MakeVTPage();
    MakeLogicPage();
    UsePlayersPage();
    MakePlayerPanel();
    Pages()->setCurrentIndex(0);
    resize(640, 560);
}

TDHDControlAPIRemoteConfigForm::~TDHDControlAPIRemoteConfigForm() = default;

void TDHDControlAPIRemoteConfigForm::MakeGeneralPage()
{
    QWidget* page = AddPage("tsGeneral", "General");
    auto* layout = new QVBoxLayout(page);
    QGroupBox* core = ApiGroup(page, layout, "gbCoreCommunication", "Core Communication");
    auto* form = new QFormLayout(core);
    fURL = new QLineEdit(core);
    fURL->setObjectName(u"edURL"_s);
    fToken = new QLineEdit(core);
    fToken->setObjectName(u"edToken"_s);
    form->addRow(TranslateText("URL:"), fURL);
    form->addRow(TranslateText("Token:"), fToken);
    // Another console, or the same one under another address: its core data is fetched anew.
    connect(fURL, &QLineEdit::textChanged, this, [this] { fCoreData.reset(); });

    QGroupBox* faders = ApiGroup(page, layout, "gbFaderCount", "Number of Faders of Virtual Mixers");
    auto* fadersLayout = new QVBoxLayout(faders);
    fRetrieve = new QPushButton(TranslateText("Retrieve"), faders);
    fRetrieve->setObjectName(u"btnRetrieveFaderCount"_s);
    auto* row = new QHBoxLayout();
    row->addWidget(fRetrieve);
    row->addStretch(1);
    fadersLayout->addLayout(row);
    fFaderCounts = new TControlAPILogicGrid(faders, "vstFaderCount", this, {u"Virtual Mixer"_s, u"Faders"_s},
                                            {TApiCellEditor::ceNone, TApiCellEditor::ceNumber});
    fFaderCounts->SetRows(kApiMixerCount);
    fFaderCounts->setColumnWidth(0, 120);
    fFaderCounts->setMaximumHeight(22 * (kApiMixerCount + 1) + 8);
    fadersLayout->addWidget(fFaderCounts);
    layout->addStretch(1);

    connect(fRetrieve, &QPushButton::clicked, this, [this] { Guarded([this] { RetrieveFaderCount(); }); });
    connect(fFaderCounts, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* iItem) {
        if (fShowing > 0 || iItem->column() != 1 || iItem->row() < 0 || iItem->row() >= kApiMixerCount)
            return;
        fConfigData->FaderCount[std::size_t(iItem->row())] = dhdforms::NumberOf(iItem->text(), MAX_DHD_FADER);
        ShowFaderCounts();
    });
}

void TDHDControlAPIRemoteConfigForm::MakePlayerPanel()
{
    QWidget* panel = PlayerPanel();
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    QGroupBox* assignment = ApiGroup(panel, layout, "gbPlayerAssignment", "Assignment");
    auto* assignmentLayout = new QVBoxLayout(assignment);
    auto* form = new QFormLayout();
    assignmentLayout->addLayout(form);
    fPlayerMixer = dhdforms::NumberEdit(assignment, "edPlayerMixer", 1);
    fPlayerFaderChannel = dhdforms::NumberEdit(assignment, "edPlayerFaderChannel", 3);
    fPlayerFader = dhdforms::NumberEdit(assignment, "edPlayerFader", 2);
    form->addRow(TranslateText("Mixer:"), fPlayerMixer);
    form->addRow(TranslateText("Fader channel number:"), fPlayerFaderChannel);
    form->addRow(TranslateText("or fader number:"), fPlayerFader);
    fPlayerSelect = ApiSelectButton(assignment, assignmentLayout, "btnPlayerSelectFaderChannel");

    auto* lower = new QHBoxLayout();
    layout->addLayout(lower, 1);
    auto* states = new QGroupBox(TranslateText("State Indication Logics"), panel);
    states->setObjectName(u"gbPlayerStates"_s);
    fPlayerStateLogics = new TControlAPILogicGrid(states, "tvPlayerStateLogics", this, {u"State"_s, u"Logic"_s},
                                                  {TApiCellEditor::ceNone, TApiCellEditor::ceLogic});
    fPlayerStateLogics->SetRows(kApiStateCount);
    for (int state = 0; state < kApiStateCount; ++state)
        fPlayerStateLogics->item(state, 0)->setText(TEnum<TDHDPlayerState>::ToKey(TDHDPlayerState(state)));
    (new QVBoxLayout(states))->addWidget(fPlayerStateLogics);
    lower->addWidget(states, 1);
    auto* options = new QGroupBox(TranslateText("Options"), panel);
    options->setObjectName(u"gbPlayerOptions"_s);
    fPlayerOptions = ApiOptionList<TDHDPlayerOption>(options, "clbPlayerOptions");
    (new QVBoxLayout(options))->addWidget(fPlayerOptions);
    lower->addWidget(options, 1);

    connect(fPlayerMixer, &QLineEdit::textChanged, this, [this](const QString& iText) {
        if (TDHDControlAPIPlayerConfig* p = SelectedPlayerConfig())
            p->Mixer = dhdforms::NumberOf(iText, MAX_DHD_MIXER);
    });
    connect(fPlayerFaderChannel, &QLineEdit::textChanged, this, [this](const QString& iText) {
        if (TDHDControlAPIPlayerConfig* p = SelectedPlayerConfig())
            p->FaderChannel = dhdforms::NumberOf(iText, MAX_DHD_CHANNEL);
    });
    connect(fPlayerFader, &QLineEdit::textChanged, this, [this](const QString& iText) {
        if (TDHDControlAPIPlayerConfig* p = SelectedPlayerConfig())
            p->Fader = dhdforms::NumberOf(iText, MAX_DHD_FADER);
    });
    connect(fPlayerStateLogics, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* iItem) {
        TDHDControlAPIPlayerConfig* p = SelectedPlayerConfig();
        if (!p || iItem->column() != 1)
            return;
        p->StateLogic[std::size_t(iItem->row())] = ApiLogicOf(iItem->text());
        ++fShowing;
        iItem->setText(dhdforms::NumberText(p->StateLogic[std::size_t(iItem->row())]));
        --fShowing;
    });
    connect(fPlayerOptions, &QListWidget::itemChanged, this, [this] {
        if (TDHDControlAPIPlayerConfig* p = SelectedPlayerConfig())
            p->Options = ApiOptionsOf<TDHDPlayerOptions>(fPlayerOptions);
    });
    connect(fPlayerSelect, &QPushButton::clicked, this,
            [this] { Guarded([this] { SelectMixerAndFaderChannel(fPlayerMixer, fPlayerFaderChannel); }); });
}

void TDHDControlAPIRemoteConfigForm::MakeCartwallPage()
{
    QWidget* page = AddPage("tsCartwall", "Cartwall");
    auto* layout = new QVBoxLayout(page);
    QGroupBox* fader = ApiGroup(page, layout, "gbCartwallFader", "Cartwall Fader");
    auto* faderLayout = new QVBoxLayout(fader);
    auto* form = new QFormLayout();
    faderLayout->addLayout(form);
    fCartwallMixer = dhdforms::NumberEdit(fader, "edCartwallMixer", 1);
    fCartwallFaderChannel = dhdforms::NumberEdit(fader, "edCartwallFaderChannel", 3);
    fCartwallFader = dhdforms::NumberEdit(fader, "edCartwallFader", 2);
    form->addRow(TranslateText("Mixer:"), fCartwallMixer);
    form->addRow(TranslateText("Fader channel number:"), fCartwallFaderChannel);
    form->addRow(TranslateText("or fader number:"), fCartwallFader);
    fCartwallSelect = ApiSelectButton(fader, faderLayout, "btnCartwallSelectFaderChannel");

    QGroupBox* players = ApiGroup(page, layout, "gbCartPlayers", "Player Logic IDs");
    QStringList headers{u"#"_s, u"Start"_s, u"Type"_s};
    std::vector<TApiCellEditor> columns{TApiCellEditor::ceNone, TApiCellEditor::ceLogic, TApiCellEditor::ceFixedList};
    for (int state = 0; state < kApiStateCount; ++state) {
        headers << TEnum<TDHDPlayerState>::ToKey(TDHDPlayerState(state));
        columns.push_back(TApiCellEditor::ceLogic);
    }
    QStringList types;
    for (int type = 0; type < EnumValueCount<TDHDLogicType>; ++type)
        types << TEnum<TDHDLogicType>::ToKey(TDHDLogicType(type));
    fCartPlayers = new TControlAPILogicGrid(players, "tvCartPlayers", this, headers, columns, types);
    fCartPlayers->setColumnWidth(0, 40);
    for (int column = 1; column < fCartPlayers->columnCount(); ++column)
        fCartPlayers->setColumnWidth(column, 60);
    (new QVBoxLayout(players))->addWidget(fCartPlayers);
    layout->setStretchFactor(players, 1);

    auto* lower = new QHBoxLayout();
    layout->addLayout(lower);
    QGroupBox* options = new QGroupBox(TranslateText("Options"), page);
    options->setObjectName(u"gbCartwallOptions"_s);
    fCartwallOptions = ApiOptionList<TDHDCartwallOption>(options, "clbCartwallOptions");
    (new QVBoxLayout(options))->addWidget(fCartwallOptions);
    lower->addWidget(options, 1);
    auto* list = new QGroupBox(TranslateText("External Button List for Cart Players"), page);
    list->setObjectName(u"gbButtonList"_s);
    auto* listForm = new QFormLayout(list);
    fCartwallButtonList = dhdforms::NumberEdit(list, "edCartwallButtonList", 4);
    listForm->addRow(TranslateText("List ID:"), fCartwallButtonList);
    lower->addWidget(list, 1);

    connect(fCartPlayers, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* iItem) {
        const int cartPlayer = iItem->row() + 1;
        if (fShowing > 0 || iItem->column() == 0 || !TCartPlayerConfigArray<int>::InRange(cartPlayer))
            return;
        TDHDCartPlayerConfig& config = fConfigData->CartPlayerConfig[cartPlayer];
        if (iItem->column() == 1)
            config.StartLogic = ApiLogicOf(iItem->text());
        else if (iItem->column() == 2)
            TEnum<TDHDLogicType>::TryFromKey(iItem->text().trimmed(), config.StartLogicType, false);
        else
            config.StateLogic[std::size_t(iItem->column() - 3)] = ApiLogicOf(iItem->text());
        ++fShowing;
        if (iItem->column() == 2)
            iItem->setText(TEnum<TDHDLogicType>::ToKey(config.StartLogicType));
        else
            iItem->setText(dhdforms::NumberText(ApiLogicOf(iItem->text())));
        --fShowing;
    });
    connect(fCartwallSelect, &QPushButton::clicked, this,
            [this] { Guarded([this] { SelectMixerAndFaderChannel(fCartwallMixer, fCartwallFaderChannel); }); });
}

void TDHDControlAPIRemoteConfigForm::MakeVTPage()
{
    QWidget* page = AddPage("tsVoiceTracking", "Voice Tracking");
    auto* layout = new QVBoxLayout(page);
    fVTTabs = new QTabBar(page);
    fVTTabs->setObjectName(u"tcVTChannel"_s);
    fVTTabs->setExpanding(false);
    for (const QString& caption : ApiCaptions<TDHDVTChannel>())
        fVTTabs->addTab(caption);
    layout->addWidget(fVTTabs);
    QGroupBox* assignment = ApiGroup(page, layout, "gbVTAssignment", "Assignment");
    auto* assignmentLayout = new QVBoxLayout(assignment);
    auto* form = new QFormLayout();
    assignmentLayout->addLayout(form);
    fVTMixer = dhdforms::NumberEdit(assignment, "edVTMixer", 1);
    fVTFaderChannel = dhdforms::NumberEdit(assignment, "edVTFaderChannel", 3);
    fVTFader = dhdforms::NumberEdit(assignment, "edVTFader", 2);
    form->addRow(TranslateText("Mixer:"), fVTMixer);
    form->addRow(TranslateText("Fader channel number:"), fVTFaderChannel);
    form->addRow(new QLabel(TranslateText("or"), assignment));
    form->addRow(TranslateText("Fixed fader number:"), fVTFader);
    fVTSelect = ApiSelectButton(assignment, assignmentLayout, "btnVTSelectFaderChannel");
    layout->addStretch(1);

    connect(fVTTabs, &QTabBar::currentChanged, this, [this] { ShowVTChannel(); });
    connect(fVTMixer, &QLineEdit::textChanged, this, [this](const QString& iText) {
        if (TDHDControlAPIVTConfig* c = SelectedVTConfig())
            c->Mixer = dhdforms::NumberOf(iText, MAX_DHD_MIXER);
    });
    connect(fVTFaderChannel, &QLineEdit::textChanged, this, [this](const QString& iText) {
        if (TDHDControlAPIVTConfig* c = SelectedVTConfig())
            c->FaderChannel = dhdforms::NumberOf(iText, MAX_DHD_CHANNEL);
    });
    connect(fVTFader, &QLineEdit::textChanged, this, [this](const QString& iText) {
        if (TDHDControlAPIVTConfig* c = SelectedVTConfig())
            c->Fader = dhdforms::NumberOf(iText, MAX_DHD_FADER);
    });
    connect(fVTSelect, &QPushButton::clicked, this,
            [this] { Guarded([this] { SelectMixerAndFaderChannel(fVTMixer, fVTFaderChannel); }); });
}

void TDHDControlAPIRemoteConfigForm::MakeLogicPage()
{
    QWidget* page = AddPage("tsLogic", "Logic");
    auto* pages = new QTabWidget(page);
    pages->setObjectName(u"pcLogic"_s);
    (new QVBoxLayout(page))->addWidget(pages);

    auto* states = new QWidget(pages);
    states->setObjectName(u"tsStates"_s);
    pages->addTab(states, TranslateText("States"));
    auto* statesLayout = new QVBoxLayout(states);
    fGlobalStateTabs = new QTabBar(states);
    fGlobalStateTabs->setObjectName(u"tcGlobalStates"_s);
    fGlobalStateTabs->setExpanding(false);
    for (const QString& caption : ApiCaptions<TRemoteGlobalState>())
        fGlobalStateTabs->addTab(caption);
    statesLayout->addWidget(fGlobalStateTabs);
    QGroupBox* general = ApiGroup(states, statesLayout, "gbGlobalStateGeneral", "General");
    auto* form = new QFormLayout(general);
    fGlobalStateLogic = new TControlAPILogicField(general, this);
    fGlobalStateLogic->setObjectName(u"lnkGlobalStateLogic"_s);
    fGlobalStateLogic->Edit()->setObjectName(u"edGlobalStateLogic"_s);
    fGlobalStateLogic->setMaximumWidth(120);
    form->addRow(TranslateText("Logic:"), fGlobalStateLogic);
    QGroupBox* options = ApiGroup(states, statesLayout, "gbGlobalStateOptions", "Options");
    fGlobalStateOptions = ApiOptionList<TDHDGlobalStateOption>(options, "clbGlobalStateOptions");
    (new QVBoxLayout(options))->addWidget(fGlobalStateOptions);
    statesLayout->addStretch(1);

    auto* commands = new QWidget(pages);
    commands->setObjectName(u"tsCommands"_s);
    pages->addTab(commands, TranslateText("Commands"));
    fLogicCommands = new TControlAPILogicGrid(commands, "tvLogic", this, {u"Address"_s, u"On"_s, u"Off"_s},
                                              {TApiCellEditor::ceNone, TApiCellEditor::ceFreeList, TApiCellEditor::ceFreeList},
                                              CommandList());
    fLogicCommands->SetRows(kApiLogicRows);
    fLogicCommands->setColumnWidth(0, 70);
    fLogicCommands->setColumnWidth(1, 220);
    (new QVBoxLayout(commands))->addWidget(fLogicCommands);

    auto state = [this]() -> TDHDGlobalStateConfig* {
        const int index = fGlobalStateTabs->currentIndex();
        if (fShowing > 0 || index < 0 || index >= int(fConfigData->GlobalStateConfig.size()))
            return nullptr;
        return &fConfigData->GlobalStateConfig[std::size_t(index)];
    };
    connect(fGlobalStateTabs, &QTabBar::currentChanged, this, [this] { ShowGlobalState(); });
    connect(fGlobalStateLogic->Edit(), &QLineEdit::textChanged, this, [state](const QString& iText) {
        if (TDHDGlobalStateConfig* s = state())
            s->Logic = ApiLogicOf(iText);
    });
    connect(fGlobalStateOptions, &QListWidget::itemChanged, this, [this, state] {
        if (TDHDGlobalStateConfig* s = state())
            s->Options = ApiOptionsOf<TDHDGlobalStateOptions>(fGlobalStateOptions);
    });
    connect(fLogicCommands, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* iItem) {
        if (fShowing > 0 || iItem->column() < 1 || iItem->row() < 0 || iItem->row() >= kApiLogicRows)
            return;
        // "On" is the command of the logic turning on, [logic][1].
        fConfigData->LogicCommands[std::size_t(iItem->row())][iItem->column() == 1 ? 1 : 0] = iItem->text();
    });
    // Moving to another row starts editing it in the column in focus, once the move is done.
    connect(fLogicCommands, &QTableWidget::currentCellChanged, this, [this](int iRow, int iColumn, int iOldRow) {
        if (fShowing > 0 || iRow < 0 || iRow == iOldRow || iColumn < 1)
            return;
        QTimer::singleShot(0, fLogicCommands, [this, iRow] {
            if (fLogicCommands->currentRow() == iRow)
                fLogicCommands->editItem(fLogicCommands->currentItem());
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Loading and saving

void TDHDControlAPIRemoteConfigForm::DoLoad()
{
    TBaseRemoteConfigForm::DoLoad();
    fRemote = Ref<IDHDControlAPIRemote>(dynamic_cast<IDHDControlAPIRemote*>(Object().get()));
    if (!fRemote)
        return;
    *fConfigData = fRemote->GetConfigData();
    ++fShowing;
    fURL->setText(fConfigData->URL);
    fToken->setText(fConfigData->Token);
    const TDHDControlAPICartwallConfig& cartwall = fConfigData->CartwallConfig;
    fCartwallMixer->setText(dhdforms::NumberText(cartwall.Mixer));
    fCartwallFaderChannel->setText(dhdforms::NumberText(cartwall.FaderChannel));
    fCartwallFader->setText(dhdforms::NumberText(cartwall.Fader));
    fCartwallButtonList->setText(dhdforms::NumberText(cartwall.ButtonList));
    ApiShowOptions(fCartwallOptions, cartwall.Options);
    --fShowing;
    fCoreData.reset();
    ShowFaderCounts();
    ShowCartPlayers();
    ShowLogicCommands();
    fVTTabs->setCurrentIndex(0);
    ShowVTChannel();
    fGlobalStateTabs->setCurrentIndex(0);
    ShowGlobalState();
}

void TDHDControlAPIRemoteConfigForm::EndGridEdits()
{
    fFaderCounts->EndEdit();
    fPlayerStateLogics->EndEdit();
    fCartPlayers->EndEdit();
    fLogicCommands->EndEdit();
}

void TDHDControlAPIRemoteConfigForm::DoSave()
{
    TBaseRemoteConfigForm::DoSave();
    if (!fRemote)
        return;
    EndGridEdits();
    fConfigData->URL = fURL->text().trimmed();
    fConfigData->Token = fToken->text();
    TDHDControlAPICartwallConfig& cartwall = fConfigData->CartwallConfig;
    cartwall.Mixer = dhdforms::NumberOf(fCartwallMixer->text(), MAX_DHD_MIXER);
    cartwall.FaderChannel = dhdforms::NumberOf(fCartwallFaderChannel->text(), MAX_DHD_CHANNEL);
    cartwall.Fader = dhdforms::NumberOf(fCartwallFader->text(), MAX_DHD_FADER);
    cartwall.ButtonList = dhdforms::NumberOf(fCartwallButtonList->text());
    cartwall.Options = ApiOptionsOf<TDHDCartwallOptions>(fCartwallOptions);
    fRemote->SetConfigData(*fConfigData);
}

// ---------------------------------------------------------------------------------------------
// Showing the record

TDHDControlAPIPlayerConfig* TDHDControlAPIRemoteConfigForm::SelectedPlayerConfig()
{
    const int playlist = SelectedPlaylist();
    const int player = SelectedPlayer();
    if (fShowing > 0 || playlist < 0 || player < 0 || playlist >= CONSOLE_PLAYLIST_COUNT || player >= CONSOLE_PLAYER_COUNT)
        return nullptr;
    return &fConfigData->PlayerConfig[std::size_t(playlist)][std::size_t(player)];
}

TDHDControlAPIVTConfig* TDHDControlAPIRemoteConfigForm::SelectedVTConfig()
{
    const int channel = fVTTabs->currentIndex();
    if (fShowing > 0 || channel < 0 || channel >= int(fConfigData->VTConfig.size()))
        return nullptr;
    return &fConfigData->VTConfig[std::size_t(channel)];
}

void TDHDControlAPIRemoteConfigForm::DoPlayerTabChange()
{
    fPlayerStateLogics->EndEdit();
    ShowPlayer();
}

void TDHDControlAPIRemoteConfigForm::ShowFaderCounts()
{
    ++fShowing;
    for (int mixer = 0; mixer < kApiMixerCount; ++mixer) {
        fFaderCounts->item(mixer, 0)->setText(QString::number(mixer + MIN_DHD_MIXER));
        fFaderCounts->item(mixer, 1)->setText(dhdforms::NumberText(fConfigData->FaderCount[std::size_t(mixer)]));
    }
    --fShowing;
}

void TDHDControlAPIRemoteConfigForm::ShowPlayer()
{
    const int playlist = SelectedPlaylist();
    const int player = SelectedPlayer();
    if (playlist < 0 || player < 0 || playlist >= CONSOLE_PLAYLIST_COUNT || player >= CONSOLE_PLAYER_COUNT)
        return;
    const TDHDControlAPIPlayerConfig& config = fConfigData->PlayerConfig[std::size_t(playlist)][std::size_t(player)];
    ++fShowing;
    fPlayerMixer->setText(dhdforms::NumberText(config.Mixer));
    fPlayerFaderChannel->setText(dhdforms::NumberText(config.FaderChannel));
    fPlayerFader->setText(dhdforms::NumberText(config.Fader));
    for (int state = 0; state < kApiStateCount; ++state)
        fPlayerStateLogics->item(state, 1)->setText(dhdforms::NumberText(config.StateLogic[std::size_t(state)]));
    ApiShowOptions(fPlayerOptions, config.Options);
    --fShowing;
}

void TDHDControlAPIRemoteConfigForm::ShowCartPlayers()
{
    const int count = std::clamp(PlayoutConfig().CartPlayerCount, 0, CONSOLE_CART_PLAYER_COUNT);
    ++fShowing;
    fCartPlayers->SetRows(count);
    for (int row = 0; row < count; ++row) {
        const TDHDCartPlayerConfig& config = fConfigData->CartPlayerConfig[row + 1];
        fCartPlayers->item(row, 0)->setText(QString::number(row + 1));
        fCartPlayers->item(row, 1)->setText(dhdforms::NumberText(config.StartLogic));
        fCartPlayers->item(row, 2)->setText(TEnum<TDHDLogicType>::ToKey(config.StartLogicType));
        for (int state = 0; state < kApiStateCount; ++state)
            fCartPlayers->item(row, 3 + state)->setText(dhdforms::NumberText(config.StateLogic[std::size_t(state)]));
    }
    --fShowing;
}

void TDHDControlAPIRemoteConfigForm::ShowLogicCommands()
{
    ++fShowing;
    fLogicCommands->setUpdatesEnabled(false);
    for (int logic = 0; logic < kApiLogicRows; ++logic) {
        const auto& commands = fConfigData->LogicCommands[std::size_t(logic)];
        fLogicCommands->item(logic, 0)->setText(QString::number(logic));
        fLogicCommands->item(logic, 1)->setText(commands[1]);
        fLogicCommands->item(logic, 2)->setText(commands[0]);
    }
    fLogicCommands->setUpdatesEnabled(true);
    --fShowing;
}

void TDHDControlAPIRemoteConfigForm::ShowVTChannel()
{
    const int channel = fVTTabs->currentIndex();
    if (channel < 0 || channel >= int(fConfigData->VTConfig.size()))
        return;
    const TDHDControlAPIVTConfig& config = fConfigData->VTConfig[std::size_t(channel)];
    ++fShowing;
    fVTMixer->setText(dhdforms::NumberText(config.Mixer));
    fVTFaderChannel->setText(dhdforms::NumberText(config.FaderChannel));
    fVTFader->setText(dhdforms::NumberText(config.Fader));
    --fShowing;
}

void TDHDControlAPIRemoteConfigForm::ShowGlobalState()
{
    const int index = fGlobalStateTabs->currentIndex();
    if (index < 0 || index >= int(fConfigData->GlobalStateConfig.size()))
        return;
    const TDHDGlobalStateConfig& config = fConfigData->GlobalStateConfig[std::size_t(index)];
    ++fShowing;
    fGlobalStateLogic->Edit()->setText(dhdforms::NumberText(config.Logic));
    ApiShowOptions(fGlobalStateOptions, config.Options);
    // Only on air and the automation can be asked of the console at start-up.
    const bool master = index == int(SendalonTypes::gsOnAir) || index == int(SendalonTypes::gsAutomation1);
    QListWidgetItem* item = fGlobalStateOptions->item(int(gsoConsoleIsMaster));
    item->setFlags(master ? (Qt::ItemIsEnabled | Qt::ItemIsUserCheckable) : Qt::ItemIsUserCheckable);
    --fShowing;
}

QTableWidget* TDHDControlAPIRemoteConfigForm::FaderCounts() const { return fFaderCounts; }
QTableWidget* TDHDControlAPIRemoteConfigForm::PlayerStateLogics() const { return fPlayerStateLogics; }
QTableWidget* TDHDControlAPIRemoteConfigForm::CartPlayers() const { return fCartPlayers; }
QLineEdit* TDHDControlAPIRemoteConfigForm::GlobalStateLogic() const { return fGlobalStateLogic->Edit(); }
QPushButton* TDHDControlAPIRemoteConfigForm::GlobalStateLogicButton() const { return fGlobalStateLogic->Button(); }
QTableWidget* TDHDControlAPIRemoteConfigForm::LogicCommands() const { return fLogicCommands; }

// ---------------------------------------------------------------------------------------------
// The console's core data

QString TDHDControlAPIRemoteConfigForm::CoreDataURL(const QString& iURL, const QString& iToken)
{
    QString text = iURL.trimmed();
    if (!text.contains(u"://"_s))
        text = u"http://"_s + text;
    QUrl url(text);
    if (url.scheme() == u"ws"_s || url.scheme().isEmpty())
        url.setScheme(u"http"_s);
    else if (url.scheme() == u"wss"_s)
        url.setScheme(u"https"_s);
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + u"api/rest"_s);
    // Unreserved characters stay; everything else goes as UTF-8 escapes, "+" and spaces too.
    url.setQuery(u"token="_s + QString::fromLatin1(QUrl::toPercentEncoding(iToken)), QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

template <class F>
void TDHDControlAPIRemoteConfigForm::Guarded(F&& iWork)
{
    try {
        iWork();
    } catch (const Exception& e) {
        ShowErrorMessage(e.Message());
    } catch (const std::exception& e) {
        ShowErrorMessage(QString::fromLocal8Bit(e.what()));
    }
}

void TDHDControlAPIRemoteConfigForm::LoadCoreData()
{
    if (fCoreData)
        return;
    TIdHTTPEx http(Instance(), true, kCoreDataTimeoutMs);
    const QByteArray body = http.Get(CoreDataURL(fURL->text(), fToken->text()));
    Ref<IPersistentStorage> document = JSONUtf8ToPersistentStorage(body);
    if (!document || document->GetType() != ptObject)
        throw Exception(TranslateText("The console's core data is no JSON object"));
    fCoreData = document->AsObject();
}

void TDHDControlAPIRemoteConfigForm::RetrieveFaderCount()
{
    LoadCoreData();
    std::array<std::int32_t, kApiMixerCount> counts{};
    Ref<IPersistentObject> mixers = ApiObject(ApiObject(fCoreData, u"audio"_s), u"mixers"_s);
    for (const QString& mixerName : mixers ? mixers->GetNamesArray() : QStringList()) {
        int mixer = 0;
        // The settings hold four mixers (0..3 in the core data); another one has no place.
        if (!ApiMemberNumber(mixerName, mixer) || mixer < 0 || mixer >= kApiMixerCount)
            continue;
        Ref<IPersistentObject> faders = ApiObject(ApiObject(mixers, mixerName), u"faders"_s);
        for (const QString& faderName : faders ? faders->GetNamesArray() : QStringList()) {
            int fader = 0;
            if (ApiMemberNumber(faderName, fader) && fader >= 0 && fader < MAX_DHD_FADER)
                counts[std::size_t(mixer)] = std::max(counts[std::size_t(mixer)], fader + 1);
        }
    }
    for (int mixer = 0; mixer < kApiMixerCount; ++mixer)
        fConfigData->FaderCount[std::size_t(mixer)] = counts[std::size_t(mixer)];
    ShowFaderCounts();
}

bool TDHDControlAPIRemoteConfigForm::SelectMixerAndFaderChannel(QLineEdit* iMixer, QLineEdit* iChannel)
{
    LoadCoreData();
    struct TChannelInfo {
        int MixerID = 0;
        int ChannelID = 0;
        QString Name;
    };
    std::vector<TChannelInfo> channels;
    Ref<IPersistentObject> mixers = ApiObject(ApiObject(fCoreData, u"audio"_s), u"mixers"_s);
    for (int mixer = MIN_DHD_MIXER; mixer <= MAX_DHD_MIXER; ++mixer) {
        Ref<IPersistentArray> sources;
        Ref<IPersistentObject> entry = ApiObject(mixers, QString::number(mixer - 1));
        if (!entry || !entry->FindArray(u"sourcelist"_s, sources))
            continue;
        for (int i = 0; i < sources->GetCount(); ++i) {
            Ref<IPersistentStorage> item = sources->GetItem(i);
            if (item->GetType() != ptObject)
                continue;
            Ref<IPersistentObject> source = item->AsObject();
            const std::int64_t id = source->FindInteger(u"_sourceid"_s, 0);
            if (id >= MIN_DHD_CHANNEL && id <= MAX_DHD_CHANNEL)
                channels.push_back({mixer, int(id), source->FindString(u"_defaultlabel"_s, QString())});
        }
    }
    std::stable_sort(channels.begin(), channels.end(), [](const TChannelInfo& a, const TChannelInfo& b) {
        return std::pair(a.MixerID, a.ChannelID) < std::pair(b.MixerID, b.ChannelID);
    });
    const int mixer = dhdforms::NumberOf(iMixer->text(), MAX_DHD_MIXER);
    const int channel = dhdforms::NumberOf(iChannel->text(), MAX_DHD_CHANNEL);
    QStringList lines;
    int index = -1;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        lines << TranslateText("Mixer %1, Channel %2: %3").arg(channels[i].MixerID).arg(channels[i].ChannelID).arg(channels[i].Name);
        if (index < 0 && channels[i].MixerID == mixer && channels[i].ChannelID == channel)
            index = int(i);
    }
    if (!ShowSelectSingleItemDialog(this, TranslateText("Select Fader Channel"), lines, index) || index < 0
        || index >= int(channels.size()))
        return false;
    iMixer->setText(QString::number(channels[std::size_t(index)].MixerID));
    iChannel->setText(QString::number(channels[std::size_t(index)].ChannelID));
    return true;
}

void TDHDControlAPIRemoteConfigForm::SelectLogic(QLineEdit* iEdit)
{
    Guarded([&] {
        LoadCoreData();
        QStringList descriptions;
        Ref<IPersistentObject> logics = ApiObject(ApiObject(fCoreData, u"control"_s), u"logics"_s);
        for (const QString& name : logics ? logics->GetNamesArray() : QStringList()) {
            int logic = 0;
            if (!ApiMemberNumber(name, logic))
                continue;
            Ref<IPersistentObject> entry = ApiObject(logics, name);
            descriptions << u"0x%1=%2"_s.arg(QString::number(logic, 16).toUpper().rightJustified(4, u'0'),
                                             entry ? entry->FindString(u"_name"_s, QString()) : QString());
        }
        int chosen = 0;
        if (SelectDHDLogic(this, descriptions, ApiLogicOf(iEdit->text()), chosen))
            iEdit->setText(QString::number(chosen));
    });
}
