#include "gui/dhdforms/dhd_remote_form.h"

#include "app/ini/ini_file.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/update_object.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_types.h"
#include "classes/xml/strings.h"
#include "gui/dhdforms/dhd_action_forms.h"
#include "gui/dhdforms/dhd_form_tools.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/select_single_item.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QTextCursor>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;

namespace {

constexpr int kLogicRows = MAX_DHD_LOGIC + 1;
constexpr int kStateCount = EnumValueCount<TDHDPlayerState>;
constexpr int kMonitorLines = 50;

int LogicOf(const QString& iText) { return dhdforms::NumberOf(iText, MAX_DHD_LOGIC); }

QGroupBox* Group(QWidget* iParent, QBoxLayout* iLayout, const char* iName, const char* iTitle)
{
    auto* group = new QGroupBox(TranslateText(iTitle), iParent);
    group->setObjectName(QString::fromLatin1(iName));
    iLayout->addWidget(group);
    return group;
}

QPushButton* AutoSetupGroup(QWidget* iParent, QBoxLayout* iLayout, const char* iName)
{
    QGroupBox* group = Group(iParent, iLayout, "gbAutoSetup", "Automatic Setup");
    auto* button = new QPushButton(TranslateText("Select Fader Channel..."), group);
    button->setObjectName(QString::fromLatin1(iName));
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(button);
    layout->addStretch(1);
    return button;
}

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

QStringList LinesOf(IStrings* iStrings)
{
    QStringList lines;
    for (int i = 0; iStrings && i < iStrings->GetCount(); ++i)
        lines << iStrings->GetItem(i);
    return lines;
}

// The name=value lines of a section of an export file, without comments.
QStringList SectionLines(const TMemIniFile& iFile, const QString& iSection)
{
    QStringList lines;
    for (const TMemIniFile::TLine& line : iFile.SectionEntries(iSection))
        if (line.HasValue && !line.Key.startsWith(u';'))
            lines << line.Key + u'=' + DecodeIniValue(line.Value);
    return lines;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The logic field and the grids

// An edit with "..." that opens the logic picker of its form. As a grid cell's editor it hands the
// chosen logic to the cell itself, as the cell's editor may have closed while the picker was open.
class TLogicEditLink : public TInputAndButtonEditLink {
public:
    TLogicEditLink(QWidget* iParent, TDHDRemoteConfigForm* iForm) : TInputAndButtonEditLink(iParent), fForm(iForm) { }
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
    TDHDRemoteConfigForm* fForm;
};

// What each column of a grid edits with: nothing, a logic field, a list of fixed texts, or an
// editable list of the instance's commands.
enum class TCellEditor { ceNone, ceLogic, ceFixedList, ceFreeList };

class TDHDCellDelegate : public QStyledItemDelegate {
public:
    TDHDCellDelegate(QObject* iParent, TDHDRemoteConfigForm* iForm, std::vector<TCellEditor> iColumns,
                     QStringList iItems)
        : QStyledItemDelegate(iParent), fForm(iForm), fColumns(std::move(iColumns)), fItems(std::move(iItems))
    { }

    QWidget* createEditor(QWidget* iParent, const QStyleOptionViewItem&, const QModelIndex& iIndex) const override
    {
        switch (Kind(iIndex.column())) {
        case TCellEditor::ceLogic: {
            auto* link = new TLogicEditLink(iParent, fForm);
            link->setObjectName(u"lnkLogic"_s);
            const QPersistentModelIndex cell(iIndex);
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
            box->setEditable(Kind(iIndex.column()) == TCellEditor::ceFreeList);
            box->setInsertPolicy(QComboBox::NoInsert);
            box->addItems(fItems);
            return box;
        }
        case TCellEditor::ceNone:
            break;
        }
        return nullptr;
    }
    void setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const override
    {
        const QString text = iIndex.data(Qt::EditRole).toString();
        if (auto* link = dynamic_cast<TInputAndButtonEditLink*>(iEditor))
            link->Edit()->setText(text);
        else if (auto* box = qobject_cast<QComboBox*>(iEditor)) {
            if (box->isEditable())
                box->setEditText(text);
            else
                box->setCurrentIndex(box->findText(text));
        }
    }
    void setModelData(QWidget* iEditor, QAbstractItemModel* iModel, const QModelIndex& iIndex) const override
    {
        if (auto* link = dynamic_cast<TInputAndButtonEditLink*>(iEditor))
            iModel->setData(iIndex, link->Edit()->text(), Qt::EditRole);
        else if (auto* box = qobject_cast<QComboBox*>(iEditor))
            iModel->setData(iIndex, box->currentText(), Qt::EditRole);
    }

private:
    TCellEditor Kind(int iColumn) const
    {
        return iColumn >= 0 && iColumn < int(fColumns.size()) ? fColumns[std::size_t(iColumn)] : TCellEditor::ceNone;
    }

    TDHDRemoteConfigForm* fForm;
    const std::vector<TCellEditor> fColumns;
    const QStringList fItems;
};

class TDHDLogicGrid : public QTableWidget {
public:
    TDHDLogicGrid(QWidget* iParent, const char* iName, TDHDRemoteConfigForm* iForm, const QStringList& iHeaders,
                  std::vector<TCellEditor> iColumns, const QStringList& iItems = {})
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
        setItemDelegate(new TDHDCellDelegate(this, iForm, std::move(iColumns), iItems));
    }

    // Rows of read-only and editable cells, all empty.
    void SetRows(int iCount)
    {
        setRowCount(0);
        setRowCount(iCount);
        for (int row = 0; row < iCount; ++row)
            for (int column = 0; column < columnCount(); ++column) {
                auto* cell = new QTableWidgetItem();
                Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
                if (column < int(fColumns.size()) && fColumns[std::size_t(column)] != TCellEditor::ceNone)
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
    const std::vector<TCellEditor> fColumns;
};

// ---------------------------------------------------------------------------------------------
// The dialog

void TDHDRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TDHDRemoteConfigForm")
        .Description("Configure DHD Remote Control")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IDHDRemote>);
}

TDHDRemoteConfigForm::TDHDRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                           IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager),
      fConfigData(std::make_unique<TDHDRemoteConfigData>())
{
    setWindowTitle(TranslateText("Configure DHD Remote Control"));
    MakeGeneralPage();
    fToolboxPage = MakeToolboxPage();
    MakeCartwallPage();
    MakeVTPage();
    MakeLogicPage();
    auto* monitorPage = AddPage("tsMonitor", "Monitor");
    fMonitor = new QPlainTextEdit(monitorPage);
    fMonitor->setObjectName(u"mmMonitor"_s);
    fMonitor->setReadOnly(true);
    fMonitor->setLineWrapMode(QPlainTextEdit::NoWrap);
    fMonitor->setMaximumBlockCount(kMonitorLines);
    (new QVBoxLayout(monitorPage))->addWidget(fMonitor);
    UsePlayersPage();
    MakePlayerPanel();
    Pages()->setCurrentIndex(0);
    resize(640, 560);
}

TDHDRemoteConfigForm::~TDHDRemoteConfigForm()
{
    if (fObserving)
        MessageQueue()->EndObserve(dynamic_cast<TUpdateObject*>(fRemote.get()));
}

TLogicEditLink* TDHDRemoteConfigForm::LogicField(QWidget* iParent, const char* iName)
{
    auto* field = new TLogicEditLink(iParent, this);
    field->setObjectName(QString::fromLatin1(iName));
    field->Edit()->setObjectName(QString::fromLatin1(iName).replace(u"lnk"_s, u"ed"_s));
    field->setMaximumWidth(120);
    return field;
}

QWidget* TDHDRemoteConfigForm::MakeGeneralPage()
{
    QWidget* page = AddPage("tsGeneral", "General");
    auto* layout = new QVBoxLayout(page);

    QGroupBox* communication = Group(page, layout, "gbCommunication", "Communication");
    auto* form = new QFormLayout(communication);
    fSerialRadio = new QRadioButton(TranslateText("Serial Port:"), communication);
    fSerialRadio->setObjectName(u"rbSerialPort"_s);
    fSerialPort = new QComboBox(communication);
    fSerialPort->setObjectName(u"cbSerialPort"_s);
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
        if (ISerialPortManager* ports = instance->GetSerialPortManager())
            fSerialPort->addItems(LinesOf(ports->GetPortList().get()));
    form->addRow(fSerialRadio, fSerialPort);
    fTCPRadio = new QRadioButton(TranslateText("TCP/IP"), communication);
    fTCPRadio->setObjectName(u"rbTCP"_s);
    form->addRow(fTCPRadio);
    fHostname = new QLineEdit(communication);
    fHostname->setObjectName(u"edHostname"_s);
    form->addRow(TranslateText("Hostname or IP:"), fHostname);
    fTCPPort = dhdforms::NumberEdit(communication, "edTCPPort");
    form->addRow(TranslateText("Port:"), fTCPPort);
    connect(fSerialRadio, &QRadioButton::toggled, this, [this] { UpdateCommunicationControls(); });

    QGroupBox* console = Group(page, layout, "gbConsoleType", "Console/Core Type and Firmware Version");
    fConsoleType = new QComboBox(console);
    fConsoleType->setObjectName(u"cbConsoleType"_s);
    fConsoleType->addItems(Captions<TDHDConsoleType>());
    (new QVBoxLayout(console))->addWidget(fConsoleType);

    QGroupBox* levels = Group(page, layout, "gbLevelNotification", "Fader Level Notifications");
    fLevelNotification = new QComboBox(levels);
    fLevelNotification->setObjectName(u"cbLevelNotification"_s);
    fLevelNotification->addItems(Captions<TDHDLevelNotification>());
    (new QVBoxLayout(levels))->addWidget(fLevelNotification);
    layout->addStretch(1);
    return page;
}

QWidget* TDHDRemoteConfigForm::MakeToolboxPage()
{
    QWidget* page = AddPage("tsToolboxImport", "Toolbox Import");
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(TranslateText("Import the logic IDs, audio IDs and fader channels of the console from "
                                           "an extended export of its Toolbox configuration. The pickers of the other "
                                           "pages offer what is imported here."),
                             page);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* import = new QPushButton(TranslateText("Import Toolbox Data"), page);
    import->setObjectName(u"btnToolboxImport"_s);
    connect(import, &QPushButton::clicked, this, [this] { ToolboxImportClick(); });
    auto* row = new QHBoxLayout();
    row->addWidget(import);
    row->addStretch(1);
    layout->addLayout(row);
    auto* maps = new QTabWidget(page);
    maps->setObjectName(u"pcToolbox"_s);
    auto memo = [maps](const char* iName, const char* iCaption) {
        auto* edit = new QPlainTextEdit(maps);
        edit->setObjectName(QString::fromLatin1(iName));
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        maps->addTab(edit, TranslateText(iCaption));
        return edit;
    };
    fLogicIDs = memo("mmLogicIDs", "Logic IDs");
    fAudioIDs = memo("mmAudioIDs", "Audio IDs");
    fFaderChannels = memo("mmFaderChannels", "Fader Channels");
    layout->addWidget(maps, 1);
    return page;
}

void TDHDRemoteConfigForm::MakePlayerPanel()
{
    QWidget* panel = PlayerPanel();
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    fPlayerAutoSetup = AutoSetupGroup(panel, layout, "btnPlayerAutoSetup");

    QGroupBox* assignment = Group(panel, layout, "gbPlayerAssignment", "Assignment");
    auto* form = new QFormLayout(assignment);
    fPlayerStartLogic = LogicField(assignment, "lnkPlayerStartLogic");
    fPlayerPFLLogic = LogicField(assignment, "lnkPlayerPFLLogic");
    fPlayerFaderChannel = dhdforms::NumberEdit(assignment, "edPlayerFaderChannel");
    fPlayerFader = dhdforms::NumberEdit(assignment, "edPlayerFader");
    form->addRow(TranslateText("FaderStart logic:"), fPlayerStartLogic);
    form->addRow(TranslateText("PFL logic:"), fPlayerPFLLogic);
    form->addRow(TranslateText("Fader channel number:"), fPlayerFaderChannel);
    form->addRow(TranslateText("or fader number:"), fPlayerFader);

    auto* lower = new QHBoxLayout();
    layout->addLayout(lower, 1);
    auto* states = new QGroupBox(TranslateText("State Indication Logics"), panel);
    states->setObjectName(u"gbPlayerStates"_s);
    fPlayerStateLogics = new TDHDLogicGrid(states, "tvPlayerStateLogics", this, {u"State"_s, u"Logic"_s},
                                           {TCellEditor::ceNone, TCellEditor::ceLogic});
    fPlayerStateLogics->SetRows(kStateCount);
    for (int state = 0; state < kStateCount; ++state)
        fPlayerStateLogics->item(state, 0)->setText(TEnum<TDHDPlayerState>::ToKey(TDHDPlayerState(state)));
    (new QVBoxLayout(states))->addWidget(fPlayerStateLogics);
    lower->addWidget(states, 1);
    auto* options = new QGroupBox(TranslateText("Options"), panel);
    options->setObjectName(u"gbPlayerOptions"_s);
    fPlayerOptions = OptionList<TDHDPlayerOption>(options, "clbPlayerOptions");
    (new QVBoxLayout(options))->addWidget(fPlayerOptions);
    lower->addWidget(options, 1);

    auto player = [this]() -> TDHDPlayerConfig* {
        const int playlist = SelectedPlaylist();
        const int index = SelectedPlayer();
        if (fShowing > 0 || playlist < 0 || index < 0 || playlist >= CONSOLE_PLAYLIST_COUNT
            || index >= CONSOLE_PLAYER_COUNT)
            return nullptr;
        return &fConfigData->PlayerConfig[std::size_t(playlist)][std::size_t(index)];
    };
    connect(fPlayerStartLogic->Edit(), &QLineEdit::textChanged, this, [player](const QString& iText) {
        if (TDHDPlayerConfig* p = player())
            p->StartLogic = LogicOf(iText);
    });
    connect(fPlayerPFLLogic->Edit(), &QLineEdit::textChanged, this, [player](const QString& iText) {
        if (TDHDPlayerConfig* p = player())
            p->PFLLogic = LogicOf(iText);
    });
    connect(fPlayerFaderChannel, &QLineEdit::textChanged, this, [player](const QString& iText) {
        if (TDHDPlayerConfig* p = player())
            p->FaderChannel = dhdforms::NumberOf(iText, MAX_DHD_CHANNEL);
    });
    connect(fPlayerFader, &QLineEdit::textChanged, this, [player](const QString& iText) {
        if (TDHDPlayerConfig* p = player())
            p->Fader = dhdforms::NumberOf(iText, MAX_DHD_FADER);
    });
    connect(fPlayerStateLogics, &QTableWidget::itemChanged, this, [this, player](QTableWidgetItem* iItem) {
        TDHDPlayerConfig* p = player();
        if (!p || iItem->column() != 1)
            return;
        p->StateLogic[std::size_t(iItem->row())] = LogicOf(iItem->text());
        ++fShowing;
        iItem->setText(dhdforms::NumberText(p->StateLogic[std::size_t(iItem->row())]));
        --fShowing;
    });
    connect(fPlayerOptions, &QListWidget::itemChanged, this, [this, player] {
        if (TDHDPlayerConfig* p = player())
            p->Options = OptionsOf<TDHDPlayerOptions>(fPlayerOptions);
    });
    connect(fPlayerAutoSetup, &QPushButton::clicked, this, [this, player] {
        TDHDPlayerConfig* p = player();
        TDHDChannelInfo channel;
        if (!p || !SelectFaderChannel(p->FaderChannel, channel))
            return;
        p->FaderChannel = channel.Number;
        // The channel takes effect only without a fixed fader, which would go first.
        p->Fader = 0;
        p->StartLogic = channel.FaderStartLogic;
        p->PFLLogic = channel.PFLLogic;
        ShowPlayer();
    });
}

QWidget* TDHDRemoteConfigForm::MakeCartwallPage()
{
    QWidget* page = AddPage("tsCartwall", "Cartwall");
    auto* layout = new QVBoxLayout(page);
    QGroupBox* fader = Group(page, layout, "gbCartwallFader", "Cartwall Fader");
    auto* form = new QFormLayout(fader);
    fCartwallStartLogic = LogicField(fader, "lnkCartwallStartLogic");
    fCartwallPFLLogic = LogicField(fader, "lnkCartwallPFLLogic");
    fCartwallFaderChannel = dhdforms::NumberEdit(fader, "edCartwallFaderChannel");
    fCartwallFader = dhdforms::NumberEdit(fader, "edCartwallFader");
    form->addRow(TranslateText("FaderStart logic:"), fCartwallStartLogic);
    form->addRow(TranslateText("PFL logic:"), fCartwallPFLLogic);
    form->addRow(TranslateText("Fader channel number:"), fCartwallFaderChannel);
    form->addRow(TranslateText("or fader number:"), fCartwallFader);
    fCartwallAutoSetup = AutoSetupGroup(page, layout, "btnCartwallAutoSetup");

    QGroupBox* players = Group(page, layout, "gbCartPlayers", "Player Logic IDs");
    QStringList headers {u"#"_s, u"Start"_s, u"Type"_s};
    std::vector<TCellEditor> columns {TCellEditor::ceNone, TCellEditor::ceLogic, TCellEditor::ceFixedList};
    for (int state = 0; state < kStateCount; ++state) {
        headers << TEnum<TDHDPlayerState>::ToKey(TDHDPlayerState(state));
        columns.push_back(TCellEditor::ceLogic);
    }
    QStringList types;
    for (int type = 0; type < EnumValueCount<TDHDLogicType>; ++type)
        types << TEnum<TDHDLogicType>::ToKey(TDHDLogicType(type));
    fCartPlayers = new TDHDLogicGrid(players, "tvCartPlayers", this, headers, columns, types);
    fCartPlayers->setColumnWidth(0, 40);
    for (int column = 1; column < fCartPlayers->columnCount(); ++column)
        fCartPlayers->setColumnWidth(column, 60);
    (new QVBoxLayout(players))->addWidget(fCartPlayers);
    layout->setStretchFactor(players, 1);

    QGroupBox* options = Group(page, layout, "gbCartwallOptions", "Options");
    fCartwallOptions = OptionList<TDHDCartwallOption>(options, "clbCartwallOptions");
    (new QVBoxLayout(options))->addWidget(fCartwallOptions);

    connect(fCartPlayers, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* iItem) {
        const int cartPlayer = iItem->row() + 1;
        if (fShowing > 0 || iItem->column() == 0 || !TCartPlayerConfigArray<int>::InRange(cartPlayer))
            return;
        TDHDCartPlayerConfig& config = fConfigData->CartPlayerConfig[cartPlayer];
        if (iItem->column() == 1)
            config.StartLogic = LogicOf(iItem->text());
        else if (iItem->column() == 2)
            TEnum<TDHDLogicType>::TryFromKey(iItem->text().trimmed(), config.StartLogicType, false);
        else
            config.StateLogic[std::size_t(iItem->column() - 3)] = LogicOf(iItem->text());
        ++fShowing;
        if (iItem->column() == 2)
            iItem->setText(TEnum<TDHDLogicType>::ToKey(config.StartLogicType));
        else
            iItem->setText(dhdforms::NumberText(LogicOf(iItem->text())));
        --fShowing;
    });
    connect(fCartwallAutoSetup, &QPushButton::clicked, this, [this] {
        TDHDChannelInfo channel;
        if (!SelectFaderChannel(dhdforms::NumberOf(fCartwallFaderChannel->text(), MAX_DHD_CHANNEL), channel))
            return;
        fCartwallFaderChannel->setText(dhdforms::NumberText(channel.Number));
        fCartwallFader->clear();
        fCartwallStartLogic->Edit()->setText(dhdforms::NumberText(channel.FaderStartLogic));
        fCartwallPFLLogic->Edit()->setText(dhdforms::NumberText(channel.PFLLogic));
    });
    return page;
}

QWidget* TDHDRemoteConfigForm::MakeVTPage()
{
    QWidget* page = AddPage("tsVoiceTracking", "Voice Tracking");
    auto* layout = new QVBoxLayout(page);
    fVTTabs = new QTabBar(page);
    fVTTabs->setObjectName(u"tcVTChannel"_s);
    fVTTabs->setExpanding(false);
    for (const QString& caption : Captions<TDHDVTChannel>())
        fVTTabs->addTab(caption);
    layout->addWidget(fVTTabs);
    QGroupBox* assignment = Group(page, layout, "gbVTAssignment", "Assignment");
    auto* form = new QFormLayout(assignment);
    fVTStartLogic = LogicField(assignment, "lnkVTStartLogic");
    fVTFaderChannel = dhdforms::NumberEdit(assignment, "edVTFaderChannel");
    fVTFader = dhdforms::NumberEdit(assignment, "edVTFader");
    form->addRow(TranslateText("FaderStart logic:"), fVTStartLogic);
    form->addRow(TranslateText("Fader channel number:"), fVTFaderChannel);
    form->addRow(new QLabel(TranslateText("or"), assignment));
    auto* faderRow = new QWidget(assignment);
    auto* faderLayout = new QHBoxLayout(faderRow);
    faderLayout->setContentsMargins(0, 0, 0, 0);
    faderLayout->addWidget(fVTFader);
    faderLayout->addWidget(new QLabel(TranslateText("(Firmware 06.xx.xx and up)"), faderRow));
    faderLayout->addStretch(1);
    form->addRow(TranslateText("Fixed fader number:"), faderRow);
    fVTAutoSetup = AutoSetupGroup(page, layout, "btnVTAutoSetup");
    layout->addStretch(1);

    auto vt = [this]() -> TDHDVTConfig* {
        const int channel = fVTTabs->currentIndex();
        if (fShowing > 0 || channel < 0 || channel >= int(fConfigData->VTConfig.size()))
            return nullptr;
        return &fConfigData->VTConfig[std::size_t(channel)];
    };
    connect(fVTTabs, &QTabBar::currentChanged, this, [this] { ShowVTChannel(); });
    connect(fVTStartLogic->Edit(), &QLineEdit::textChanged, this, [vt](const QString& iText) {
        if (TDHDVTConfig* c = vt())
            c->StartLogic = LogicOf(iText);
    });
    connect(fVTFaderChannel, &QLineEdit::textChanged, this, [vt](const QString& iText) {
        if (TDHDVTConfig* c = vt())
            c->FaderChannel = dhdforms::NumberOf(iText, MAX_DHD_CHANNEL);
    });
    connect(fVTFader, &QLineEdit::textChanged, this, [vt](const QString& iText) {
        if (TDHDVTConfig* c = vt())
            c->Fader = dhdforms::NumberOf(iText, MAX_DHD_FADER);
    });
    connect(fVTAutoSetup, &QPushButton::clicked, this, [this, vt] {
        TDHDVTConfig* c = vt();
        TDHDChannelInfo channel;
        if (!c || !SelectFaderChannel(c->FaderChannel, channel))
            return;
        c->FaderChannel = channel.Number;
        c->Fader = 0;
        c->StartLogic = channel.FaderStartLogic;
        ShowVTChannel();
    });
    return page;
}

QWidget* TDHDRemoteConfigForm::MakeLogicPage()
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
    for (const QString& caption : Captions<TRemoteGlobalState>())
        fGlobalStateTabs->addTab(caption);
    statesLayout->addWidget(fGlobalStateTabs);
    QGroupBox* general = Group(states, statesLayout, "gbGlobalStateGeneral", "General");
    auto* form = new QFormLayout(general);
    fGlobalStateLogic = LogicField(general, "lnkGlobalStateLogic");
    fGlobalStateOutLogic = LogicField(general, "lnkGlobalStateOutLogic");
    form->addRow(TranslateText("Logic:"), fGlobalStateLogic);
    form->addRow(TranslateText("Outgoing Logic:"), fGlobalStateOutLogic);
    QGroupBox* options = Group(states, statesLayout, "gbGlobalStateOptions", "Options");
    fGlobalStateOptions = OptionList<TDHDGlobalStateOption>(options, "clbGlobalStateOptions");
    (new QVBoxLayout(options))->addWidget(fGlobalStateOptions);
    statesLayout->addStretch(1);

    auto* commands = new QWidget(pages);
    commands->setObjectName(u"tsCommands"_s);
    pages->addTab(commands, TranslateText("Commands"));
    fLogicCommands
        = new TDHDLogicGrid(commands, "tvLogic", this, {u"Address"_s, u"On"_s, u"Off"_s},
                            {TCellEditor::ceNone, TCellEditor::ceFreeList, TCellEditor::ceFreeList}, CommandList());
    fLogicCommands->SetRows(kLogicRows);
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
            s->Logic = LogicOf(iText);
    });
    connect(fGlobalStateOutLogic->Edit(), &QLineEdit::textChanged, this, [state](const QString& iText) {
        if (TDHDGlobalStateConfig* s = state())
            s->OutLogic = LogicOf(iText);
    });
    connect(fGlobalStateOptions, &QListWidget::itemChanged, this, [this, state] {
        if (TDHDGlobalStateConfig* s = state())
            s->Options = OptionsOf<TDHDGlobalStateOptions>(fGlobalStateOptions);
    });
    connect(fLogicCommands, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* iItem) {
        if (fShowing > 0 || iItem->column() < 1 || iItem->row() < 0 || iItem->row() >= kLogicRows)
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
    return page;
}

// ---------------------------------------------------------------------------------------------
// Loading and saving

void TDHDRemoteConfigForm::DoLoad()
{
    TBaseRemoteConfigForm::DoLoad();
    fRemote = Ref<IDHDRemote>(dynamic_cast<IDHDRemote*>(Object().get()));
    if (!fRemote)
        return;
    ++fShowing;
    (fRemote->GetCommunicationMode() == cmTCP ? fTCPRadio : fSerialRadio)->setChecked(true);
    const int port = fSerialPort->findText(fRemote->GetSerialPort());
    fSerialPort->setCurrentIndex(port >= 0 ? port : (fSerialPort->count() > 0 ? 0 : -1));
    fHostname->setText(fRemote->GetHostname());
    fTCPPort->setText(dhdforms::NumberText(fRemote->GetTCPPort()));
    fConsoleType->setCurrentIndex(int(fRemote->GetConsoleType()));
    fLevelNotification->setCurrentIndex(int(fRemote->GetLevelNotification()));
    fLogicIDs->setPlainText(LinesOf(fRemote->GetToolboxLogicIDs().get()).join(u'\n'));
    fAudioIDs->setPlainText(LinesOf(fRemote->GetToolboxAudioIDs().get()).join(u'\n'));
    fFaderChannels->setPlainText(LinesOf(fRemote->GetToolboxFaderChannels().get()).join(u'\n'));
    *fConfigData = fRemote->GetConfigData();

    const TDHDCartwallConfig& cartwall = fConfigData->CartwallConfig;
    fCartwallStartLogic->Edit()->setText(dhdforms::NumberText(cartwall.StartLogic));
    fCartwallPFLLogic->Edit()->setText(dhdforms::NumberText(cartwall.PFLLogic));
    fCartwallFaderChannel->setText(dhdforms::NumberText(cartwall.FaderChannel));
    fCartwallFader->setText(dhdforms::NumberText(cartwall.Fader));
    ShowOptions(fCartwallOptions, cartwall.Options);
    --fShowing;
    UpdateCommunicationControls();
    ShowCartPlayers();
    ShowLogicCommands();
    fVTTabs->setCurrentIndex(0);
    ShowVTChannel();
    fGlobalStateTabs->setCurrentIndex(0);
    ShowGlobalState();
    // Its sent and received packets reach the monitor.
    if (auto* observed = dynamic_cast<TUpdateObject*>(fRemote.get()); observed && !fObserving) {
        MessageQueue()->BeginObserve(observed);
        fObserving = true;
    }
}

void TDHDRemoteConfigForm::EndGridEdits()
{
    fPlayerStateLogics->EndEdit();
    fCartPlayers->EndEdit();
    fLogicCommands->EndEdit();
}

void TDHDRemoteConfigForm::DoSave()
{
    TBaseRemoteConfigForm::DoSave();
    if (!fRemote)
        return;
    EndGridEdits();
    TDHDCartwallConfig& cartwall = fConfigData->CartwallConfig;
    cartwall.StartLogic = LogicOf(fCartwallStartLogic->Edit()->text());
    cartwall.PFLLogic = LogicOf(fCartwallPFLLogic->Edit()->text());
    cartwall.FaderChannel = dhdforms::NumberOf(fCartwallFaderChannel->text(), MAX_DHD_CHANNEL);
    cartwall.Fader = dhdforms::NumberOf(fCartwallFader->text(), MAX_DHD_FADER);
    cartwall.Options = OptionsOf<TDHDCartwallOptions>(fCartwallOptions);
    fRemote->SetCommunicationMode(fSerialRadio->isChecked() ? cmSerial : cmTCP);
    if (fSerialPort->currentIndex() >= 0)
        fRemote->SetSerialPort(fSerialPort->currentText());
    fRemote->SetHostname(fHostname->text().trimmed());
    if (const int port = dhdforms::NumberOf(fTCPPort->text(), 65535); port > 0)
        fRemote->SetTCPPort(port);
    if (fConsoleType->currentIndex() >= 0)
        fRemote->SetConsoleType(TDHDConsoleType(fConsoleType->currentIndex()));
    if (fLevelNotification->currentIndex() >= 0)
        fRemote->SetLevelNotification(TDHDLevelNotification(fLevelNotification->currentIndex()));
    const std::pair<QPlainTextEdit*, Ref<IConfigValues>> maps[]
        = {{fLogicIDs, fRemote->GetToolboxLogicIDs()},
           {fAudioIDs, fRemote->GetToolboxAudioIDs()},
           {fFaderChannels, fRemote->GetToolboxFaderChannels()}};
    for (const auto& [memo, list] : maps) {
        if (!list)
            continue;
        list->Clear();
        list->AddStringArray(MemoLines(memo));
    }
    fRemote->SetConfigData(*fConfigData);
}

QStringList TDHDRemoteConfigForm::MemoLines(QPlainTextEdit* iMemo) const
{
    QStringList lines;
    for (const QString& line : iMemo->toPlainText().split(u'\n'))
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Showing the record

void TDHDRemoteConfigForm::DoPlayerTabChange()
{
    fPlayerStateLogics->EndEdit();
    ShowPlayer();
}

void TDHDRemoteConfigForm::ShowPlayer()
{
    const int playlist = SelectedPlaylist();
    const int player = SelectedPlayer();
    if (playlist < 0 || player < 0 || playlist >= CONSOLE_PLAYLIST_COUNT || player >= CONSOLE_PLAYER_COUNT)
        return;
    const TDHDPlayerConfig& config = fConfigData->PlayerConfig[std::size_t(playlist)][std::size_t(player)];
    ++fShowing;
    fPlayerStartLogic->Edit()->setText(dhdforms::NumberText(config.StartLogic));
    fPlayerPFLLogic->Edit()->setText(dhdforms::NumberText(config.PFLLogic));
    fPlayerFaderChannel->setText(dhdforms::NumberText(config.FaderChannel));
    fPlayerFader->setText(dhdforms::NumberText(config.Fader));
    for (int state = 0; state < kStateCount; ++state)
        fPlayerStateLogics->item(state, 1)->setText(dhdforms::NumberText(config.StateLogic[std::size_t(state)]));
    ShowOptions(fPlayerOptions, config.Options);
    --fShowing;
}

void TDHDRemoteConfigForm::ShowCartPlayers()
{
    const int count = std::clamp(PlayoutConfig().CartPlayerCount, 0, CONSOLE_CART_PLAYER_COUNT);
    ++fShowing;
    fCartPlayers->SetRows(count);
    for (int row = 0; row < count; ++row) {
        const TDHDCartPlayerConfig& config = fConfigData->CartPlayerConfig[row + 1];
        fCartPlayers->item(row, 0)->setText(QString::number(row + 1));
        fCartPlayers->item(row, 1)->setText(dhdforms::NumberText(config.StartLogic));
        fCartPlayers->item(row, 2)->setText(TEnum<TDHDLogicType>::ToKey(config.StartLogicType));
        for (int state = 0; state < kStateCount; ++state)
            fCartPlayers->item(row, 3 + state)->setText(dhdforms::NumberText(config.StateLogic[std::size_t(state)]));
    }
    --fShowing;
}

void TDHDRemoteConfigForm::ShowLogicCommands()
{
    ++fShowing;
    fLogicCommands->setUpdatesEnabled(false);
    for (int logic = 0; logic < kLogicRows; ++logic) {
        const auto& commands = fConfigData->LogicCommands[std::size_t(logic)];
        fLogicCommands->item(logic, 0)->setText(QString::number(logic));
        fLogicCommands->item(logic, 1)->setText(commands[1]);
        fLogicCommands->item(logic, 2)->setText(commands[0]);
    }
    fLogicCommands->setUpdatesEnabled(true);
    --fShowing;
}

void TDHDRemoteConfigForm::ShowVTChannel()
{
    const int channel = fVTTabs->currentIndex();
    if (channel < 0 || channel >= int(fConfigData->VTConfig.size()))
        return;
    const TDHDVTConfig& config = fConfigData->VTConfig[std::size_t(channel)];
    ++fShowing;
    fVTStartLogic->Edit()->setText(dhdforms::NumberText(config.StartLogic));
    fVTFaderChannel->setText(dhdforms::NumberText(config.FaderChannel));
    fVTFader->setText(dhdforms::NumberText(config.Fader));
    --fShowing;
}

void TDHDRemoteConfigForm::ShowGlobalState()
{
    const int index = fGlobalStateTabs->currentIndex();
    if (index < 0 || index >= int(fConfigData->GlobalStateConfig.size()))
        return;
    const TDHDGlobalStateConfig& config = fConfigData->GlobalStateConfig[std::size_t(index)];
    ++fShowing;
    fGlobalStateLogic->Edit()->setText(dhdforms::NumberText(config.Logic));
    fGlobalStateOutLogic->Edit()->setText(dhdforms::NumberText(config.OutLogic));
    ShowOptions(fGlobalStateOptions, config.Options);
    // Only on air and the automation can be asked of the console at start-up.
    const bool master = index == int(gsOnAir) || index == int(gsAutomation1);
    QListWidgetItem* item = fGlobalStateOptions->item(int(gsoConsoleIsMaster));
    item->setFlags(master ? (Qt::ItemIsEnabled | Qt::ItemIsUserCheckable) : Qt::ItemIsUserCheckable);
    --fShowing;
}

void TDHDRemoteConfigForm::UpdateCommunicationControls()
{
    const bool serial = fSerialRadio->isChecked();
    fSerialPort->setEnabled(serial);
    fHostname->setEnabled(!serial);
    fTCPPort->setEnabled(!serial);
}

QLineEdit* TDHDRemoteConfigForm::PlayerStartLogic() const { return fPlayerStartLogic->Edit(); }
QLineEdit* TDHDRemoteConfigForm::PlayerPFLLogic() const { return fPlayerPFLLogic->Edit(); }
QTableWidget* TDHDRemoteConfigForm::PlayerStateLogics() const { return fPlayerStateLogics; }
QLineEdit* TDHDRemoteConfigForm::CartwallStartLogic() const { return fCartwallStartLogic->Edit(); }
QLineEdit* TDHDRemoteConfigForm::CartwallPFLLogic() const { return fCartwallPFLLogic->Edit(); }
QTableWidget* TDHDRemoteConfigForm::CartPlayers() const { return fCartPlayers; }
QLineEdit* TDHDRemoteConfigForm::VTStartLogic() const { return fVTStartLogic->Edit(); }
QLineEdit* TDHDRemoteConfigForm::GlobalStateLogic() const { return fGlobalStateLogic->Edit(); }
QLineEdit* TDHDRemoteConfigForm::GlobalStateOutLogic() const { return fGlobalStateOutLogic->Edit(); }
QTableWidget* TDHDRemoteConfigForm::LogicCommands() const { return fLogicCommands; }

// ---------------------------------------------------------------------------------------------
// Pickers

void TDHDRemoteConfigForm::SelectLogic(QLineEdit* iEdit)
{
    int logic = 0;
    if (SelectDHDLogic(this, MemoLines(fLogicIDs), LogicOf(iEdit->text()), logic))
        iEdit->setText(QString::number(logic));
}

bool TDHDRemoteConfigForm::SelectFaderChannel(int iChannel, TDHDChannelInfo& oChannel)
{
    Ref<IConfigValues> lines(new TConfigStringList());
    lines->AddStringArray(MemoLines(fFaderChannels));
    const TDHDChannelInfoArray channels = DHDParseChannelList(lines.get());
    if (channels.empty()) {
        if (ConfirmYesNo(TranslateText("In order to fill out the values automatically, you must first import Toolbox "
                                       "data into the configuration. Do you want to do that now?"),
                         true)) {
            Pages()->setCurrentWidget(fToolboxPage);
            ToolboxImportClick();
        }
        return false;
    }
    QStringList choices;
    int index = -1;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        choices << u"%1 (%2)"_s.arg(channels[i].Name).arg(channels[i].Number);
        if (channels[i].Number == iChannel && index < 0)
            index = int(i);
    }
    if (!ShowSelectSingleItemDialog(this, TranslateText("Select Fader Channel"), choices, index) || index < 0)
        return false;
    oChannel = channels[std::size_t(index)];
    return true;
}

// ---------------------------------------------------------------------------------------------
// Toolbox import

void TDHDRemoteConfigForm::ToolboxImportClick()
{
    if (!DialogsAreInteractive())
        return;
    const QString fileName = QFileDialog::getOpenFileName(this, TranslateText("Import Toolbox Data"), QString(),
                                                          TranslateText("Toolbox Ext. AudioID/LogicID Export (*.dpx)")
                                                              + u";;"_s + TranslateText("Toolbox XML Export (*.xp5)")
                                                              + u";;"_s + TranslateText("Any file") + u" (*)"_s);
    if (!fileName.isEmpty())
        ImportToolboxFile(fileName);
}

bool TDHDRemoteConfigForm::ImportToolboxFile(const QString& iFileName)
{
    TMemIniFile file;
    QString error;
    if (!file.LoadFromFile(iFileName, error)) {
        ShowErrorMessage(error);
        return false;
    }
    const QStringList sections = file.Sections();
    QStringList devices;
    for (const QString& section : sections)
        if (section.startsWith(u"Logic."_s, Qt::CaseInsensitive))
            devices << section.mid(6);
    if (devices.isEmpty()) {
        ShowErrorMessage(TranslateText("This does not appear to be a valid *.dpx file."));
        return false;
    }
    int device = 0;
    if (devices.size() > 1 && !ShowSelectSingleItemDialog(this, TranslateText("Select Device"), devices, device))
        return false;
    const QString name = devices[device];
    fLogicIDs->setPlainText(SectionLines(file, u"Logic."_s + name).join(u'\n'));
    fAudioIDs->setPlainText(SectionLines(file, u"Audio."_s + name).join(u'\n'));

    const QString channelsPrefix = u"Channels."_s + name + u'.';
    QStringList mixers;
    for (const QString& section : sections)
        if (section.startsWith(channelsPrefix, Qt::CaseInsensitive))
            mixers << section.mid(channelsPrefix.size());
    if (mixers.isEmpty()) {
        fFaderChannels->clear();
        ShowInformation(TranslateText("No Fader Channel information found in *.dpx file. Please make sure you use the "
                                      "\"extended\" export format in Toolbox."));
        return true;
    }
    int mixer = 0;
    if (mixers.size() > 1 && !ShowSelectSingleItemDialog(this, TranslateText("Select Mixer"), mixers, mixer))
        return true;
    fFaderChannels->setPlainText(SectionLines(file, channelsPrefix + mixers[mixer]).join(u'\n'));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Monitor

void TDHDRemoteConfigForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseRemoteConfigForm::DoProcessMessage(iMessage);
    if ((iMessage.MessageType != MSG_DHD_SEND && iMessage.MessageType != MSG_DHD_RECEIVE) || iMessage.Data.size() < 2)
        return;
    const std::uint32_t id = iMessage.Data.at(0).toUInt();
    const QByteArray data = iMessage.Data.at(1).toByteArray();
    QString line = (iMessage.MessageType == MSG_DHD_SEND ? u"send: "_s : u"receive: "_s)
        + u"%1 "_s.arg(id, 8, 16, QLatin1Char('0')) + QString::fromLatin1(data.toHex(' ').toUpper());
    if (iMessage.MessageType == MSG_DHD_RECEIVE && (id == 0x110E0000 || id == 0x10E || id == 0x50E)) {
        const QString logic = data.size() >= 3
            ? u"SETLOGIC %1 %2"_s.arg(std::uint8_t(data[0]) * 256 + std::uint8_t(data[1])).arg(std::uint8_t(data[2]))
            : u"?"_s;
        line += u" ("_s + logic + u')';
    }
    AddMonitorLine(line);
}

void TDHDRemoteConfigForm::AddMonitorLine(const QString& iLine)
{
    // The memo keeps the last lines itself (its block limit) and follows the end.
    fMonitor->appendPlainText(QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) + u": "_s + iLine);
    fMonitor->moveCursor(QTextCursor::End);
    fMonitor->ensureCursorVisible();
}
