// The hotkey remotes' dialog, offscreen on the local and the system-wide remote the program's
// start-up made from remote.ini: it shows the stored combinations as their texts with their
// commands; Cancel leaves the remote as it was; OK gives it the rows in order, which the remotes
// page saves and a second start-up reads back; combinations are entered by pressing the keys in
// the key field (QTest key events) and stored as their codes; the remotes page opens it from both
// remotes' rows. Screenshots go to SENDALON_SCREENSHOT_DIR when it is set.
#include "../remote/remote_test_support.h"
#include "remote_forms_support.h"

#include "classes/xml/strings.h"
#include "gui/remoteforms/hotkey_remote_form.h"
#include "gui/remoteforms/usb_remote_forms.h"
#include "remote/hotkey/hotkey_remote.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;
using namespace remoteformstest;

namespace {

// Remote 0 local, remote 1 system-wide; both off, so nothing grabs the test's display.
const QByteArray kRemotes = "[Remote0]\nType=Hotkeys\nEnabled=off\n"
                            "Key0=24692\nAction0=PLAYER 1-1 START\n"  // Ctrl+Shift+F5
                            "Key1=16496\nAction1=CART 1 PLAY\n"  // Ctrl+F1
                            "Key2=255\nAction2=KEPT\n"  // a key without a name
                            "[Remote1]\nType=SystemHotkeys\nEnabled=off\n"
                            "Key0=32845\nAction0=NEXT\n";  // Alt+M

TStartupOptions Options(const QByteArray& iRemotes)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"remote.ini"_s] = iRemotes;
    return options;
}

// The remote's table as one text: "code:command" in hexadecimal, in order.
QString Table(IInterface* iRemote)
{
    auto* remote = dynamic_cast<IBaseHotkeyRemote*>(iRemote);
    if (!remote)
        return u"<no hotkey remote>"_s;
    QStringList entries;
    Ref<IStrings> table = remote->GetShortcuts();
    for (int i = 0; i < table->GetCount(); ++i)
        entries << u"%1:%2"_s.arg(table->GetData(i), 0, 16).arg(table->GetItem(i));
    return entries.join(u"; "_s);
}

// The rows as the dialog shows them: "shortcut text=command".
QStringList Rows(const TBaseHotkeyRemoteConfigForm* iForm)
{
    QStringList rows;
    for (int i = 0; i < iForm->Keys()->topLevelItemCount(); ++i)
        rows << iForm->Keys()->topLevelItem(i)->text(0) + u"="_s + iForm->Keys()->Text(i, 0);
    return rows;
}

std::unique_ptr<TBaseHotkeyRemoteConfigForm> Open(TStartupInstance& iRun, int iIndex)
{
    std::unique_ptr<TBaseConfigForm> form = OpenConfigForm(iRun, RemoteAt(iRun, iIndex).get());
    if (!form)
        return nullptr;
    EXPECT_EQ(&form->GetClassInfo(), &TBaseHotkeyRemoteConfigForm::ClassInfo())
        << form->GetClassInfo().Name().toStdString();
    form->show();
    QApplication::processEvents();
    return std::unique_ptr<TBaseHotkeyRemoteConfigForm>(dynamic_cast<TBaseHotkeyRemoteConfigForm*>(form.release()));
}

// The operator presses iKey with iModifiers in the key field.
void Press(TBaseHotkeyRemoteConfigForm* iForm, Qt::Key iKey, Qt::KeyboardModifiers iModifiers)
{
    iForm->Hotkey()->setFocus();
    QTest::keyClick(iForm->Hotkey(), iKey, iModifiers);
}

// The command cell editor that is open, null when none is.
QComboBox* OpenCommandEditor(TBaseHotkeyRemoteConfigForm* iForm)
{
    return qobject_cast<QComboBox*>(iForm->Keys()->indexWidget(iForm->Keys()->currentIndex()));
}

// Runs iAction; a message box it shows is answered with OK and its text returned.
QStringList MessagesOf(const std::function<void()>& iAction)
{
    QStringList shown;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    timer.start(10);
    iAction();
    timer.stop();
    return shown;
}

QByteArray SavedRemotes(TStartupInstance& iRun)
{
    auto page = std::make_unique<TRemotesConfigPageForm>(nullptr, true, iRun.get());
    page->SaveSettings();
    return SavedPart(iRun, u"remote"_s);
}

// The edit both kinds get: Ctrl+Alt+F9 pressed and added, its command typed in the cell Add
// opened; the second row deleted.
void EditTable(TBaseHotkeyRemoteConfigForm* iForm)
{
    Press(iForm, Qt::Key_F9, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(iForm->Hotkey()->text(), u"Ctrl+Alt+F9"_s);
    const int rows = iForm->Keys()->topLevelItemCount();
    iForm->AddButton()->click();
    ASSERT_EQ(iForm->Keys()->topLevelItemCount(), rows + 1);
    EXPECT_EQ(iForm->Keys()->currentIndex().row(), rows);
    QComboBox* editor = OpenCommandEditor(iForm);
    ASSERT_TRUE(editor) << "Add opened no command editor";
    EXPECT_EQ(editor->currentText(), QString());
    editor->setEditText(u"PLAYER 2-1 STOP"_s);
    if (rows > 1) {
        iForm->Keys()->setCurrentItem(iForm->Keys()->topLevelItem(1));
        iForm->DeleteButton()->click();
    }
    // The typed command is still in its open editor: OK must take it from there.
    iForm->Keys()->setCurrentIndex(iForm->Keys()->model()->index(iForm->Keys()->topLevelItemCount() - 1, 1));
}

// Each remote's dialog shows what its section holds, the combinations as their texts; Cancel
// after edits leaves the remote as it was; OK stores the rows in order, the code of a key the
// table has no name for unchanged; the remotes page saves them and a second start-up reads them
// back.
TEST(HotkeyRemoteForm, ShowsTheTableStoresItOnOkOnlyAndASecondStartUpReadsItBack)
{
    TStartupInstance run(Options(kRemotes));
    struct TCase {
        const char* Shot;
        QString Stored;
        QStringList Shown;
        QString Edited;
    };
    const TCase cases[] = {
        {"remote_form_hotkeys_local",
         u"6074:PLAYER 1-1 START; 4070:CART 1 PLAY; ff:KEPT"_s,
         {u"Ctrl+Shift+F5=PLAYER 1-1 START"_s, u"Ctrl+F1=CART 1 PLAY"_s, u"#255=KEPT"_s},
         u"6074:PLAYER 1-1 START; ff:KEPT; c078:PLAYER 2-1 STOP"_s},
        {"remote_form_hotkeys_system", u"804d:NEXT"_s, {u"Alt+M=NEXT"_s}, u"804d:NEXT; c078:PLAYER 2-1 STOP"_s},
    };
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Shot);
        Ref<IInterface> remote = RemoteAt(run, i);
        ASSERT_EQ(Table(remote.get()), c.Stored);
        {
            auto form = Open(run, i);
            ASSERT_TRUE(form);
            EXPECT_EQ(form->windowTitle(), u"Hotkey Configuration"_s);
            auto* pages = form->findChild<QTabWidget*>(u"pcMain"_s);
            ASSERT_TRUE(pages);
            EXPECT_EQ(pages->tabText(0), u"Hotkeys"_s);
            EXPECT_FALSE(form->PlayersPageVisible());
            EXPECT_EQ(form->Keys()->headerItem()->text(0), u"Shortcut"_s);
            EXPECT_EQ(form->Keys()->headerItem()->text(1), u"Command"_s);
            EXPECT_EQ(Rows(form.get()), c.Shown);
            EXPECT_EQ(form->Hotkey()->Code(), 0);
            ShowAndShoot(form.get(), QString::fromLatin1(c.Shot));
            EditTable(form.get());
            form->CancelClick();
            EXPECT_EQ(form->Result(), TConfigFormResult::cfrCancel);
            EXPECT_EQ(Table(remote.get()), c.Stored) << "changed by Cancel";
        }
        auto form = Open(run, i);
        ASSERT_TRUE(form);
        EditTable(form.get());
        if (i == 0)
            ShowAndShoot(form.get(), QString::fromLatin1(c.Shot) + u"_edited"_s);
        form->OkClick();
        EXPECT_EQ(form->Result(), TConfigFormResult::cfrOK);
        EXPECT_EQ(Table(remote.get()), c.Edited) << "not stored by OK";
    }

    const QByteArray saved = SavedRemotes(run);
    EXPECT_TRUE(saved.contains("\nKey2=49272\r\n") || saved.contains("\nKey2=49272\n")) << saved.constData();
    TStartupInstance again(Options(saved));
    for (int i = 0; i < int(std::size(cases)); ++i)
        EXPECT_EQ(Table(RemoteAt(again, i).get()), cases[i].Edited) << cases[i].Shot;
}

// The key field takes the combination pressed, every key a combination (Tab and Esc are not
// moves or closes); a modifier held alone shows; a key the key table does not know leaves the
// field as it was. Ctrl+Shift+F5 pressed and added is stored as 0x6074.
TEST(HotkeyRemoteForm, PressedCombinationsAreTakenAsTheirCodes)
{
    TStartupInstance run(Options("[Remote0]\nType=Hotkeys\nEnabled=off\n"));
    auto form = Open(run, 0);
    ASSERT_TRUE(form);
    EXPECT_EQ(Rows(form.get()), QStringList());
    struct TCase {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        int Code;
        const char* Text;
    };
    const TCase cases[] = {
        {Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier, 0x6074, "Ctrl+Shift+F5"},
        {Qt::Key_F5, Qt::NoModifier, 0x0074, "F5"},
        {Qt::Key_A, Qt::AltModifier, 0x8041, "Alt+A"},
        {Qt::Key_Tab, Qt::NoModifier, 0x0009, "Tab"},
        {Qt::Key_Escape, Qt::ControlModifier, 0x401B, "Ctrl+Esc"},
        {Qt::Key_Return, Qt::NoModifier, 0x000D, "Enter"},
        {Qt::Key_Backspace, Qt::NoModifier, 0x0008, "Backspace"},
        {Qt::Key_5, Qt::KeypadModifier, 0x0065, "Num 5"},
        {Qt::Key_F24, Qt::ShiftModifier | Qt::AltModifier, 0xA087, "Shift+Alt+F24"},
        // Not in the key table: the last combination stays.
        {Qt::Key_Exclam, Qt::ShiftModifier, 0xA087, "Shift+Alt+F24"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        Press(form.get(), c.Key, c.Modifiers);
        EXPECT_EQ(form->Hotkey()->Code(), c.Code);
        EXPECT_EQ(form->Hotkey()->text(), QString::fromLatin1(c.Text));
        EXPECT_TRUE(form->isVisible());
    }

    // While Ctrl and Shift are held the field shows them; once they are up, the combination. Each
    // event carries the modifiers held before it, as X11 reports them.
    struct TStep {
        QEvent::Type Type;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        const char* Shown;
    };
    const TStep steps[] = {
        {QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, "Ctrl+"},
        {QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier, "Ctrl+Shift+"},
        {QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier | Qt::ShiftModifier, "Shift+"},
        {QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, "Shift+Alt+F24"},
    };
    for (const TStep& step : steps) {
        QKeyEvent event(step.Type, step.Key, step.Modifiers);
        QApplication::sendEvent(form->Hotkey(), &event);
        EXPECT_EQ(form->Hotkey()->text(), QString::fromLatin1(step.Shown)) << step.Key;
    }
    EXPECT_EQ(form->Hotkey()->Code(), 0xA087);

    Press(form.get(), Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
    form->AddButton()->click();
    EXPECT_EQ(Rows(form.get()), QStringList {u"Ctrl+Shift+F5="_s});
    ASSERT_TRUE(OpenCommandEditor(form.get()));
    OpenCommandEditor(form.get())->setEditText(u"PLAYER 1-1 START"_s);
    form->OkClick();
    auto* remote = dynamic_cast<IBaseHotkeyRemote*>(RemoteAt(run, 0).get());
    ASSERT_TRUE(remote);
    Ref<IStrings> table = remote->GetShortcuts();
    ASSERT_EQ(table->GetCount(), 1);
    EXPECT_EQ(table->GetData(0), 0x6074u);
    EXPECT_EQ(table->GetItem(0), u"PLAYER 1-1 START"_s);
    QByteArray saved = SavedRemotes(run);
    saved.replace("\r\n", "\n");
    EXPECT_TRUE(saved.contains("\nKey0=24692\nAction0=PLAYER 1-1 START\n")) << saved.constData();
}

// "Add" with an empty key field asks for a key and adds nothing; a combination the table holds
// selects its row with the command open instead of adding a second; "Delete" removes the current
// row; the command cell offers the instance's commands and takes any typed text.
TEST(HotkeyRemoteForm, AddRefusesNoKeyAndSelectsAKnownCombinationDeleteRemovesTheCurrentRow)
{
    TStartupInstance run(Options(kRemotes));
    auto form = Open(run, 0);
    ASSERT_TRUE(form);
    EXPECT_EQ(MessagesOf([&] { form->AddButton()->click(); }), QStringList {u"Select a key first."_s});
    EXPECT_EQ(form->Keys()->topLevelItemCount(), 3);

    Press(form.get(), Qt::Key_F1, Qt::ControlModifier);
    EXPECT_EQ(MessagesOf([&] { form->AddButton()->click(); }), QStringList());
    EXPECT_EQ(form->Keys()->topLevelItemCount(), 3);
    EXPECT_EQ(form->Keys()->currentIndex().row(), 1);
    QComboBox* editor = OpenCommandEditor(form.get());
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isEditable());
    EXPECT_EQ(editor->currentText(), u"CART 1 PLAY"_s);
    QStringList offered;
    for (int i = 0; i < editor->count(); ++i)
        offered << editor->itemText(i);
    EXPECT_EQ(offered, run->GetCommandList()->ToStringArray());
    EXPECT_FALSE(offered.isEmpty());
    editor->setEditText(u"ANY TEXT"_s);

    form->Keys()->setCurrentItem(form->Keys()->topLevelItem(0));
    form->DeleteButton()->click();
    EXPECT_EQ(Rows(form.get()), (QStringList {u"Ctrl+F1=ANY TEXT"_s, u"#255=KEPT"_s}));
    form->Keys()->setCurrentItem(nullptr);
    form->DeleteButton()->click();
    EXPECT_EQ(form->Keys()->topLevelItemCount(), 2) << "Delete without a current row removed one";
    form->OkClick();
    EXPECT_EQ(Table(RemoteAt(run, 0).get()), u"4070:ANY TEXT; ff:KEPT"_s);
}

// A combination a running local remote holds, pressed in the key field, is entered there, not
// run: the field sees the press before the studio's local hotkeys do. Pressed anywhere else in
// the dialog it runs as always.
TEST(HotkeyRemoteForm, TheKeyFieldTakesACombinationARunningLocalRemoteHolds)
{
    TStartupInstance run(Options("[Remote0]\nType=Hotkeys\nKey0=24692\nAction0=ONE\n"
                                 "[Remote1]\nType=Hotkeys\nKey0=49229\nAction0=MARK\n"));  // Ctrl+Alt+M
    remotetest::TExecuteProbe probe(run.get());
    run.StartPlayout();
    auto* remote = dynamic_cast<IBaseHotkeyRemote*>(RemoteAt(run, 0).get());
    ASSERT_TRUE(remote && remote->GetActive());
    auto form = Open(run, 0);
    ASSERT_TRUE(form);
    const auto mark = [&](QWidget* iWidget) {
        QTest::keyClick(iWidget, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
        return probe.TakeUntil(u"MARK"_s);
    };

    QTest::keyClick(form->Keys(), Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(mark(form->Keys()), QStringList {u"ONE"_s}) << "the remote's key does not run outside the field";

    Press(form.get(), Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(form->Hotkey()->Code(), 0x6074);
    EXPECT_EQ(mark(form->Keys()), QStringList()) << "the key field's press ran the remote's command";

    // Closed, the dialog leaves the keys to the remotes again.
    form->CancelClick();
    form.reset();
    QWidget window;
    window.show();
    QTest::keyClick(&window, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(mark(&window), QStringList {u"ONE"_s});
}

// From the remotes page: the operator focuses a hotkey remote's row and chooses "Configure"; the
// hotkey dialog opens modally for both kinds; Cancel changes nothing, OK stores the edit.
TEST(HotkeyRemoteForm, TheRemotesPageOpensItFromTheRowOfEitherKind)
{
    TStartupInstance run(Options(kRemotes));
    std::unique_ptr<TRemotesConfigPageForm> page = ShowRemotesPage(run);
    ASSERT_TRUE(page);
    struct TCase {
        int Index;
        QString Stored, Edited;
    };
    const TCase cases[] = {
        {0, u"6074:PLAYER 1-1 START; 4070:CART 1 PLAY; ff:KEPT"_s, u"4070:CART 1 PLAY; ff:KEPT"_s},
        {1, u"804d:NEXT"_s, QString()},
    };
    for (const TCase& c : cases) {
        Ref<IInterface> remote = RemoteAt(run, c.Index);
        for (const char* button : {"btnCancel", "btnOk"}) {
            SCOPED_TRACE(std::to_string(c.Index) + ", " + button);
            const TClassInfo* opened = ConfigureRow(page.get(), c.Index, [&](TBaseConfigForm* iDialog) {
                auto* form = dynamic_cast<TBaseHotkeyRemoteConfigForm*>(iDialog);
                if (form) {
                    form->Keys()->setCurrentItem(form->Keys()->topLevelItem(0));
                    form->DeleteButton()->click();
                }
                iDialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
            });
            EXPECT_EQ(opened, &TBaseHotkeyRemoteConfigForm::ClassInfo())
                << (opened ? opened->Name().toStdString() : "no dialog opened");
            EXPECT_EQ(Table(remote.get()), std::string(button) == "btnOk" ? c.Edited : c.Stored);
        }
    }
}

}  // namespace
