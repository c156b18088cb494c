/*
 * Provides the dialogs for DHD actions and the list from which a logic number is picked. Each
 * action dialog builds its controls in the group SettingsGroup returns, fills them in DoLoad and
 * writes them back in DoSave, calling the inherited step first; a subclass adds rows to the same
 * group. The picker keeps one row per logic number and filters by hiding rows, so row index and
 * logic number stay equal throughout. SelectDHDLogic runs it as a modal dialog, and
 * RegisterDHDConfigForms enters the dialogs in the factory.
 */
#include "gui/dhdforms/dhd_action_forms.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "gui/dhdforms/dhd_form_tools.h"
#include "gui/dhdforms/dhd_remote_form.h"
#include "gui/dhdforms/dhd_control_api_remote_form.h"
#include "gui/dhdforms/rm2200d_remote_form.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/select_single_item.h"
#include "gui/toolbox/gui_tools.h"
#include "remote/dhd/dhd_actions.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// One row for each logic from 1 to MAX_DHD_LOGIC and row 0 for "(None)". Row index, logic number
// and index into fDescriptions are the same number, so the list must not be sorted, nor rows
// removed.
constexpr int kPickerRows = MAX_DHD_LOGIC + 1;

// "On" and "Off" side by side.
QWidget* OnOffRow(QWidget* iParent, QRadioButton*& oOn, QRadioButton*& oOff)
{
    // Qt makes radio buttons with the same parent exclusive. A parent widget of their own keeps
    // this pair apart from other radio buttons in the dialog. Both out parameters point to buttons
    // owned by the row.
    auto* row = new QWidget(iParent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    oOn = new QRadioButton(TranslateText("On"), row);
    oOn->setObjectName(u"rbOn"_s);
    oOff = new QRadioButton(TranslateText("Off"), row);
    oOff->setObjectName(u"rbOff"_s);
    layout->addWidget(oOn);
    layout->addWidget(oOff);
    layout->addStretch(1);
    return row;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The edit with a button

TInputAndButtonEditLink::TInputAndButtonEditLink(QWidget* iParent) : QWidget(iParent)
{
    setObjectName(u"pnlInputAndButton"_s);
    // The widget paints its own background, so what lies beneath it does not show through between
    // its parts.
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    fEdit = new QLineEdit(this);
    fEdit->setObjectName(u"edInput"_s);
    fButton = new QPushButton(u"..."_s, this);
    fButton->setObjectName(u"btnInput"_s);
    fButton->setFixedWidth(21);
    // A click on the button leaves the keyboard focus where it is instead of taking it from the
    // edit.
    fButton->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(fEdit, 1);
    layout->addWidget(fButton);
    // Focus given to the whole widget goes to the edit, so callers need not know about the parts
    // inside.
    setFocusProxy(fEdit);
    setMinimumHeight(21);
    connect(fButton, &QPushButton::clicked, this, [this] { ButtonClick(); });
}

// ---------------------------------------------------------------------------------------------
// The logic picker

TDHDSelectLogicForm::TDHDSelectLogicForm(QWidget* iParent) : QDialog(iParent), fDescriptions(kPickerRows)
{
    setObjectName(u"DHDSelectLogicForm"_s);
    setWindowTitle(TranslateText("Select Logic"));
    auto* layout = new QVBoxLayout(this);
    fFilter = new QLineEdit(this);
    fFilter->setObjectName(u"edFilter"_s);
    fFilter->setPlaceholderText(TranslateText("Filter..."));
    fFilter->setToolTip(TranslateText("Filter..."));
    layout->addWidget(fFilter);
    fList = new QTreeWidget(this);
    fList->setObjectName(u"lvLogics"_s);
    fList->setHeaderLabels({TranslateText("Logic"), TranslateText("Description")});
    fList->setRootIsDecorated(false);
    fList->setUniformRowHeights(true);
    // Several rows can be selected at once, so UpdateOk and the double click both check that
    // exactly one is.
    fList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fList->setColumnWidth(0, 70);
    // Set before the rows are made, because each row copies its text from fDescriptions; the other
    // entries are still empty then.
    fDescriptions[0] = TranslateText("(None)");
    QList<QTreeWidgetItem*> rows;
    rows.reserve(kPickerRows);
    for (int logic = 0; logic < kPickerRows; ++logic)
        rows.append(new QTreeWidgetItem(QStringList {QString::number(logic), fDescriptions[std::size_t(logic)]}));
    fList->addTopLevelItems(rows);
    layout->addWidget(fList, 1);
    // The button must exist before the signals below are connected, since their handlers reach
    // UpdateOk, which uses fOk without a null check.
    fOk = AddDialogOkCancel(this, layout);
    connect(fFilter, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
    connect(fList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateOk(); });
    connect(fList, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (fList->selectedItems().size() == 1)
            accept();
    });
    resize(420, 480);
    UpdateOk();
}

// Replaces the descriptions with those from lines of the form key=text, where the key is a
// hexadecimal number behind a two-character prefix. Lines without '=', with an unreadable key or
// with a logic out of range are skipped. If a logic comes twice, the later line wins.
void TDHDSelectLogicForm::SetDescriptions(const QStringList& iLines)
{
    // Starts at 1 so that row 0 keeps "(None)". A logic the new lines do not mention ends up
    // without a description instead of keeping its old one.
    for (int logic = 1; logic < kPickerRows; ++logic)
        fDescriptions[std::size_t(logic)].clear();
    for (const QString& line : iLines) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        bool ok = false;
        // Drops the two prefix characters unchecked, reads the rest as hexadecimal and keeps the
        // low 16 bits. For "0x000A=Studio" the rest is "000A", giving 10; "0x2100000A" also gives
        // 10, because the upper half is masked away. Text that is not hexadecimal or exceeds 32
        // bits clears ok.
        const int logic = int(line.left(equals).trimmed().mid(2).toUInt(&ok, 16) & 0xFFFF);
        if (!ok || logic < 1 || logic > MAX_DHD_LOGIC)
            continue;
        // Only the first '=' separates, so a description may contain more of them: "0x0005=A=B"
        // gives logic 5 the text "A=B".
        fDescriptions[std::size_t(logic)] = line.mid(equals + 1);
    }
    for (int logic = 0; logic < kPickerRows; ++logic)
        fList->topLevelItem(logic)->setText(1, fDescriptions[std::size_t(logic)]);
    // The filter looks at descriptions too, so rows must be hidden or shown again after the texts
    // change.
    ApplyFilter();
}

void TDHDSelectLogicForm::SetFilter(const QString& iText) { fFilter->setText(iText); }

// Shows the rows that contain every word of the filter, in any order and regardless of case. The
// number is part of the searched text: "1 mic" finds logic 12 "Mic Studio" but not logic 20 "Mic
// Studio". An empty filter leaves no words and shows all rows.
void TDHDSelectLogicForm::ApplyFilter()
{
    const QStringList words = fFilter->text().toLower().trimmed().split(u' ', Qt::SkipEmptyParts);
    // Holds back repainting until all rows are done; otherwise the list could redraw many times
    // for one typed letter.
    fList->setUpdatesEnabled(false);
    for (int logic = 0; logic < kPickerRows; ++logic) {
        const QString text = QString::number(logic) + u' ' + fDescriptions[std::size_t(logic)].toLower();
        bool shown = true;
        for (const QString& word : words)
            if (!text.contains(word)) {
                shown = false;
                break;
            }
        // Rows are hidden, not removed, which keeps topLevelItem(logic) valid for every logic.
        fList->topLevelItem(logic)->setHidden(!shown);
    }
    fList->setUpdatesEnabled(true);
    UpdateOk();
}

// Returns the logics that pass the filter in ascending order, including 0 if "(None)" is shown.
std::vector<int> TDHDSelectLogicForm::VisibleLogics() const
{
    std::vector<int> logics;
    for (int logic = 0; logic < kPickerRows; ++logic)
        if (!fList->topLevelItem(logic)->isHidden())
            logics.push_back(logic);
    return logics;
}

void TDHDSelectLogicForm::UpdateOk() { fOk->setEnabled(fList->selectedItems().size() == 1); }

// Makes the given logic the only selected row, with 0 selecting "(None)". A number outside 0 to
// MAX_DHD_LOGIC throws before the old selection is touched.
void TDHDSelectLogicForm::SetValue(int iLogic)
{
    if (iLogic < 0 || iLogic > MAX_DHD_LOGIC)
        throw ERangeError(u"Logic %1 out of range"_s.arg(iLogic));
    fList->clearSelection();
    QTreeWidgetItem* row = fList->topLevelItem(iLogic);
    row->setSelected(true);
    fList->setCurrentItem(row);
    fList->setFocus();
    fList->scrollToItem(row, QAbstractItemView::PositionAtCenter);
}

// Returns the lowest selected logic. No selection gives 0, the same as "(None)", so the two cannot
// be told apart by the result.
int TDHDSelectLogicForm::GetValue() const
{
    for (int logic = 0; logic < kPickerRows; ++logic)
        if (fList->topLevelItem(logic)->isSelected())
            return logic;
    return 0;
}

bool SelectDHDLogic(QWidget* iParent, const QStringList& iDescriptions, int iLogic, int& oLogic)
{
    // Where dialogs may not be shown, this ends like a cancelled dialog: the result is false and
    // oLogic stays as it was.
    if (!DialogsAreInteractive())
        return false;
    TDHDSelectLogicForm form(iParent);
    form.SetDescriptions(iDescriptions);
    // SetValue throws on numbers out of range, so a stored value is brought into range first: -1
    // opens the list on "(None)".
    form.SetValue(std::clamp(iLogic, 0, MAX_DHD_LOGIC));
    if (form.exec() != QDialog::Accepted)
        return false;
    oLogic = form.GetValue();
    return true;
}

// ---------------------------------------------------------------------------------------------
// The action dialogs

void TBaseDHDActionConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseDHDActionConfigForm").Description("DHD").Add<SupportsObjectAttribute>(&ObjectImplements<IDHDAction>);
}

TBaseDHDActionConfigForm::TBaseDHDActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                   IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseRemoteActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager,
                                  &ObjectImplements<IDHDRemote>)
{ }

// Builds the "General" page on the first call and returns the same group afterwards, so
// constructors along the class chain can add to one group. A dialog that never calls it has no
// such page. The group comes without a layout; the first class to use it sets one.
QWidget* TBaseDHDActionConfigForm::SettingsGroup()
{
    if (fSettings)
        return fSettings;
    auto* page = new QWidget(Tabs());
    page->setObjectName(u"tsGeneral"_s);
    Tabs()->insertTab(0, page, TranslateText("General"));
    // Inserting a tab in front leaves the former page current, so the new one has to be chosen
    // explicitly.
    Tabs()->setCurrentIndex(0);
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(TranslateText("Settings"), page);
    group->setObjectName(u"gbSettings"_s);
    layout->addWidget(group);
    layout->addStretch(1);
    fSettings = group;
    return group;
}

void TBaseDHDChannelValueActionConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseDHDChannelValueActionConfigForm")
        .Description("DHD")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IDHDChannelValueAction>);
}

TBaseDHDChannelValueActionConfigForm::TBaseDHDChannelValueActionConfigForm(QWidget* iOwner, void* iData,
                                                                           Ref<IInterface> iObject,
                                                                           IInstanceData* iInstance,
                                                                           TSkinManager* iSkinManager)
    : TBaseDHDActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* group = SettingsGroup();
    // TDHDSetPFLActionConfigForm casts this group's layout to QFormLayout to add its row, so the
    // type must not change here alone.
    auto* form = new QFormLayout(group);
    form->addRow(TranslateText("Value:"), OnOffRow(group, fOn, fOff));
    fFaderChannel = dhdforms::NumberEdit(group, "edFaderChannel");
    form->addRow(TranslateText("Fader channel number:"), fFaderChannel);
    form->addRow(new QLabel(TranslateText("or"), group));
    fFader = dhdforms::NumberEdit(group, "edFader");
    auto* faderRow = new QWidget(group);
    auto* faderLayout = new QHBoxLayout(faderRow);
    faderLayout->setContentsMargins(0, 0, 0, 0);
    faderLayout->addWidget(fFader);
    faderLayout->addWidget(new QLabel(TranslateText("(Firmware 06.xx.xx and up)"), faderRow));
    faderLayout->addStretch(1);
    form->addRow(TranslateText("Fixed fader number:"), faderRow);
}

void TBaseDHDChannelValueActionConfigForm::DoLoad()
{
    TBaseDHDActionConfigForm::DoLoad();
    // An object without this interface leaves the controls as they were built; DoSave makes the
    // same test and then writes nothing of its own.
    auto* action = dynamic_cast<IDHDChannelValueAction*>(Object().get());
    if (!action)
        return;
    (action->GetValue() ? fOn : fOff)->setChecked(true);
    fFaderChannel->setText(dhdforms::NumberText(action->GetFaderChannel()));
    fFader->setText(dhdforms::NumberText(action->GetFader()));
}

void TBaseDHDChannelValueActionConfigForm::DoSave()
{
    TBaseDHDActionConfigForm::DoSave();
    auto* action = dynamic_cast<IDHDChannelValueAction*>(Object().get());
    if (!action)
        return;
    // Only "On" is read, so with neither button checked the action is saved as off.
    action->SetValue(fOn->isChecked());
    // Both numbers are written, even if only one was entered; Validate asks for at least one above
    // zero.
    action->SetFaderChannel(dhdforms::NumberOf(fFaderChannel->text()));
    action->SetFader(dhdforms::NumberOf(fFader->text()));
}

void TBaseDHDChannelValueActionConfigForm::Validate(QString& oError, QWidget*& oControl)
{
    // An error found by the base class is kept, since the caller gets only one message and one
    // control.
    TBaseDHDActionConfigForm::Validate(oError, oControl);
    if (!oError.isEmpty())
        return;
    // Without either, the action would switch the console's address 4096, channel 0.
    if (dhdforms::NumberOf(fFaderChannel->text()) <= 0 && dhdforms::NumberOf(fFader->text()) <= 0) {
        oError = TranslateText("Please enter a fader channel number or a fixed fader number.");
        oControl = fFaderChannel;
    }
}

void TDHDSetPFLActionConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TDHDSetPFLActionConfigForm")
        .Description("Set PFL")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IDHDSetPFLAction>);
}

TDHDSetPFLActionConfigForm::TDHDSetPFLActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                       IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseDHDChannelValueActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* group = SettingsGroup();
    fAutoMute = new QCheckBox(TranslateText("Auto Mute (switch off PFL for all other channels)"), group);
    fAutoMute->setObjectName(u"cbAutoMute"_s);
    // This value goes through the field link, which is why the class needs no DoLoad or DoSave for
    // it, unlike the rows it inherits.
    LinkToField(fAutoMute, u"AutoMute"_s);
    // The cast holds because the base constructor has already run and given the group its
    // QFormLayout.
    static_cast<QFormLayout*>(group->layout())->addRow(fAutoMute);
}

void TDHDSetLogicActionConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TDHDSetLogicActionConfigForm")
        .Description("Set Logic")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IDHDSetLogicAction>);
}

TDHDSetLogicActionConfigForm::TDHDSetLogicActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                           IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseDHDActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* group = SettingsGroup();
    auto* form = new QFormLayout(group);
    fAddress = new QSpinBox(group);
    fAddress->setObjectName(u"udAddress"_s);
    // The spin box accepts nothing outside these bounds, so DoSave can take its value without a
    // check.
    fAddress->setRange(MIN_DHD_LOGIC, MAX_DHD_LOGIC);
    fAddress->setValue(0);
    fAddress->setMaximumWidth(90);
    form->addRow(TranslateText("Address:"), fAddress);
    form->addRow(TranslateText("Value:"), OnOffRow(group, fOn, fOff));
}

void TDHDSetLogicActionConfigForm::DoLoad()
{
    TBaseDHDActionConfigForm::DoLoad();
    auto* action = dynamic_cast<IDHDSetLogicAction*>(Object().get());
    if (!action)
        return;
    // An address out of range appears as the nearest bound, and saving then stores that bound. The
    // cast to int is there because std::clamp needs its arguments to be of one type.
    fAddress->setValue(std::clamp(int(action->GetAddress()), MIN_DHD_LOGIC, MAX_DHD_LOGIC));
    (action->GetValue() ? fOn : fOff)->setChecked(true);
}

void TDHDSetLogicActionConfigForm::DoSave()
{
    TBaseDHDActionConfigForm::DoSave();
    auto* action = dynamic_cast<IDHDSetLogicAction*>(Object().get());
    if (!action)
        return;
    action->SetAddress(fAddress->value());
    action->SetValue(fOn->isChecked());
}

// ---------------------------------------------------------------------------------------------

void RegisterDHDConfigForms(IFactory* iFactory)
{
    if (!iFactory)
        return;
    // Besides the action dialogs, the list holds those of the DHD remotes. It keeps the references
    // alive during the loop; after that an entry lives on only through a reference the factory
    // takes. A new dialog class has to be added here to be registered with the others.
    for (const Ref<IFactoryClass>& form :
         {ConfigFormClass<TBaseDHDActionConfigForm>(), ConfigFormClass<TBaseDHDChannelValueActionConfigForm>(),
          ConfigFormClass<TDHDSetPFLActionConfigForm>(), ConfigFormClass<TDHDSetLogicActionConfigForm>(),
          ConfigFormClass<TDHDRemoteConfigForm>(), ConfigFormClass<TRM2200DRemoteConfigForm>(),
          ConfigFormClass<TDHDControlAPIRemoteConfigForm>()})
        iFactory->RegisterClass(IID_IConfigFormAdapter, form.get(), 0);
}
