/*
 * Lets the operator enter a key combination by pressing it, and edits a remote's table of
 * combinations and commands. An application-wide filter hands the field its key events, and the
 * field turns a press into a stored code and its text. Adding a row takes that code and keeps it
 * in the row's user data beside the text. Loading fills the rows from the remote and saving builds
 * a new table from them, so edits in between touch the dialog only.
 */
#include "gui/remoteforms/hotkey_remote_form.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/xml/strings.h"
#include "gui/dialogs/dialogs.h"
#include "gui/remoteforms/usb_remote_forms.h"  // TRemoteCommandTree
#include "remote/hotkey/hotkey_keys.h"
#include "remote/hotkey/hotkey_remote.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Meta and AltGr count as modifier keys although ModifierOfKey has no flag for them: pressed alone
// they leave the field's code as it is.
bool IsModifierKey(int iKey)
{
    return iKey == Qt::Key_Shift || iKey == Qt::Key_Control || iKey == Qt::Key_Alt || iKey == Qt::Key_Meta
        || iKey == Qt::Key_AltGr;
}

// The modifier a modifier key stands for (none for the others and for those no code holds).
Qt::KeyboardModifiers ModifierOfKey(int iKey)
{
    switch (iKey) {
    case Qt::Key_Shift:
        return Qt::ShiftModifier;
    case Qt::Key_Control:
        return Qt::ControlModifier;
    case Qt::Key_Alt:
        return Qt::AltModifier;
    default:
        return Qt::NoModifier;
    }
}

// The modifiers held, as the key table writes them in front of a key ("Ctrl+Shift+").
QString ModifierText(Qt::KeyboardModifiers iModifiers)
{
    THotkeyCombination c;
    // The letter only completes a combination and is cut off again: with Ctrl and Shift held,
    // "Ctrl+Shift+A" becomes "Ctrl+Shift+". With no modifier held the result is empty.
    c.VirtualKey = 'A';
    c.Shift = iModifiers.testFlag(Qt::ShiftModifier);
    c.Ctrl = iModifiers.testFlag(Qt::ControlModifier);
    c.Alt = iModifiers.testFlag(Qt::AltModifier);
    QString text = HotkeyCodeText(MakeHotkeyCode(c));
    text.chop(1);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The key field

THotkeyEdit::THotkeyEdit(QWidget* iParent) : QLineEdit(iParent)
{
    setObjectName(u"hkHotkey"_s);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // The line edit's own menu could change the text by cut or paste without touching fCode, so it
    // stays off.
    setContextMenuPolicy(Qt::NoContextMenu);
    setPlaceholderText(TranslateText("None"));
    TakeKeysFirst();
}

THotkeyEdit::~THotkeyEdit()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

void THotkeyEdit::TakeKeysFirst()
{
    // The filter installed last sees an event first: ahead of the studio's local hotkey filter,
    // which would otherwise run a combination a remote holds instead of letting it be entered.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
        application->installEventFilter(this);
    }
}

void THotkeyEdit::SetCode(int iCode)
{
    fCode = iCode;
    ShowCode();
}

void THotkeyEdit::ShowCode() { setText(HotkeyCodeText(fCode)); }

// Installed on the application, the filter is offered other objects' events too and lets them
// pass. It handles the field's key events itself by calling event() and returns true, so neither
// later filters nor normal delivery handle them again.
bool THotkeyEdit::eventFilter(QObject* iWatched, QEvent* iEvent)
{
    if (iWatched != this)
        return false;
    const QEvent::Type type = iEvent->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    event(iEvent);
    return true;
}

bool THotkeyEdit::event(QEvent* iEvent)
{
    switch (iEvent->type()) {
    case QEvent::ShortcutOverride:
        // No shortcut of the dialog or the studio takes a key pressed here.
        iEvent->accept();
        return true;
    case QEvent::KeyPress:
        // Tab and Shift+Tab are combinations too, not a move to the next control.
        keyPressEvent(static_cast<QKeyEvent*>(iEvent));
        return true;
    case QEvent::KeyRelease:
        keyReleaseEvent(static_cast<QKeyEvent*>(iEvent));
        return true;
    default:
        return QLineEdit::event(iEvent);
    }
}

// A filter installed on the application since the last call would come before this one; each focus
// puts the field back in front before keys are typed.
void THotkeyEdit::focusInEvent(QFocusEvent* iEvent)
{
    TakeKeysFirst();
    QLineEdit::focusInEvent(iEvent);
}

// The line edit's own handler is not called, so no character is typed into the text. Holding Ctrl
// shows "Ctrl+"; F5 pressed with it then stores the code and shows "Ctrl+F5".
void THotkeyEdit::keyPressEvent(QKeyEvent* iEvent)
{
    // An ignored key press would travel on to the parent widgets, where a dialog acts on Enter and
    // Esc.
    iEvent->accept();
    if (IsModifierKey(iEvent->key())) {
        // Platforms differ in whether a modifier's own press already carries its flag.
        setText(ModifierText(iEvent->modifiers() | ModifierOfKey(iEvent->key())));
        return;
    }
    // A result of 0 means there is no code for this key: fCode keeps its value, and showing it
    // again also replaces modifier text such as "Ctrl+".
    if (const int code = HotkeyCodeFromQtKey(iEvent->key(), iEvent->modifiers()))
        fCode = code;
    ShowCode();
}

// A release changes only the text, not fCode. After Ctrl+Shift+F5 the release of F5 is passed
// over, that of Shift shows "Ctrl+", and that of Ctrl brings the stored combination back.
void THotkeyEdit::keyReleaseEvent(QKeyEvent* iEvent)
{
    iEvent->accept();
    if (!IsModifierKey(iEvent->key()))
        return;
    // The modifiers still held once this one is up; none: the combination shows again.
    const Qt::KeyboardModifiers held = iEvent->modifiers() & ~ModifierOfKey(iEvent->key())
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (held)
        setText(ModifierText(held));
    else
        ShowCode();
}

// ---------------------------------------------------------------------------------------------
// The dialog

void TBaseHotkeyRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseHotkeyRemoteConfigForm")
        .Description("Hotkey Configuration")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IBaseHotkeyRemote>);
}

TBaseHotkeyRemoteConfigForm::TBaseHotkeyRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                         IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Hotkey Configuration"));
    QWidget* page = AddPage("tsHotkeys", "Hotkeys");
    auto* layout = new QVBoxLayout(page);

    auto* keys = new QGroupBox(TranslateText("Hotkeys"), page);
    keys->setObjectName(u"gbHotkeys"_s);
    auto* keysLayout = new QVBoxLayout(keys);
    fKeys = new TRemoteCommandTree(keys, "vleKeys", {u"Shortcut"_s, u"Command"_s}, {150, 283}, CommandList());
    keysLayout->addWidget(fKeys, 1);
    fDelete = new QPushButton(TranslateText("Delete"), keys);
    fDelete->setObjectName(u"btnDelete"_s);
    auto* deleteRow = new QHBoxLayout;
    deleteRow->addStretch(1);
    deleteRow->addWidget(fDelete);
    keysLayout->addLayout(deleteRow);
    layout->addWidget(keys, 1);

    auto* add = new QGroupBox(TranslateText("Add Hotkey"), page);
    add->setObjectName(u"gbAddHotkey"_s);
    auto* addRow = new QHBoxLayout(add);
    auto* label = new QLabel(TranslateText("Shortcut:"), add);
    fHotkey = new THotkeyEdit(add);
    label->setBuddy(fHotkey);
    fAdd = new QPushButton(TranslateText("Add"), add);
    fAdd->setObjectName(u"btnAdd"_s);
    addRow->addWidget(label);
    addRow->addWidget(fHotkey, 1);
    addRow->addWidget(fAdd);
    layout->addWidget(add);

    connect(fAdd, &QPushButton::clicked, this, [this] { AddHotkey(); });
    connect(fDelete, &QPushButton::clicked, this, [this] { DeleteHotkey(); });
    resize(500, 470);
}

// AddHotkey and DoLoad put the code into the user data of column 0. A row outside the list gives
// 0, the value for no combination.
int TBaseHotkeyRemoteConfigForm::RowCode(int iRow) const
{
    const QTreeWidgetItem* row = fKeys->topLevelItem(iRow);
    return row ? row->data(0, Qt::UserRole).toInt() : 0;
}

void TBaseHotkeyRemoteConfigForm::EditCommand(int iRow)
{
    fKeys->setFocus();
    // Made current afresh, so the command cell opens even when it was current already.
    fKeys->setCurrentIndex(QModelIndex());
    fKeys->setCurrentIndex(fKeys->model()->index(iRow, 1));
}

void TBaseHotkeyRemoteConfigForm::AddHotkey()
{
    fKeys->EndEdit();
    const int code = fHotkey->Code();
    if (!code) {
        ShowInformation(TranslateText("Select a key first."));
        fHotkey->setFocus();
        return;
    }
    // Rows are compared by code, not by text, so two codes that share a text can each have a row.
    for (int i = 0; i < fKeys->topLevelItemCount(); ++i)
        if (RowCode(i) == code) {
            EditCommand(i);
            return;
        }
    // The new row comes last, so its number is the count less one. The field keeps its
    // combination, so a second click on "Add" finds this row and opens its command again.
    QTreeWidgetItem* row = fKeys->AddRow(HotkeyCodeText(code), {QString()});
    row->setData(0, Qt::UserRole, code);
    EditCommand(fKeys->topLevelItemCount() - 1);
}

void TBaseHotkeyRemoteConfigForm::DeleteHotkey()
{
    fKeys->EndEdit();
    // Deleting a tree widget item also takes it out of its tree; with no current row nothing
    // happens.
    if (QTreeWidgetItem* row = fKeys->currentItem())
        delete row;
}

void TBaseHotkeyRemoteConfigForm::DoLoad()
{
    TBaseRemoteConfigForm::DoLoad();
    fKeys->clear();
    auto* remote = dynamic_cast<IBaseHotkeyRemote*>(Object().get());
    Ref<IStrings> table = remote ? remote->GetShortcuts() : Ref<IStrings>();
    // Without a remote or a table the list stays empty. The code is the number stored beside each
    // text, and DoSave writes it back the same way.
    for (int i = 0; table && i < table->GetCount(); ++i) {
        const int code = int(table->GetData(i));
        QTreeWidgetItem* row = fKeys->AddRow(HotkeyCodeText(code), {table->GetItem(i)});
        row->setData(0, Qt::UserRole, code);
    }
}

void TBaseHotkeyRemoteConfigForm::DoSave()
{
    TBaseRemoteConfigForm::DoSave();
    // The command texts are read from the rows below, so an open edit has to end first.
    fKeys->EndEdit();
    auto* remote = dynamic_cast<IBaseHotkeyRemote*>(Object().get());
    if (!remote)
        return;
    // A new table is filled in row order and handed over in one call, so rows deleted in the
    // dialog are simply absent from it.
    Ref<IStrings> table(new TStringsAdapter());
    for (int i = 0; i < fKeys->topLevelItemCount(); ++i)
        table->AddObject(fKeys->Text(i, 0), std::uint32_t(RowCode(i)));
    remote->SetShortcuts(table.get());
}

// ---------------------------------------------------------------------------------------------

void RegisterHotkeyRemoteConfigForms(IFactory* iFactory)
{
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TBaseHotkeyRemoteConfigForm>().get(), 0);
}
