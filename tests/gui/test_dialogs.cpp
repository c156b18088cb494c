// The dialogs shown on the offscreen platform and answered the way a user answers them: Enter
// takes the default button, Escape cancels, a click takes that button. Also the switch that
// makes them answer by default while a QApplication exists.
#include "classes/system/debug_output.h"
#include "gui/dialogs/dialogs.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCommandLinkButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMessageBox>

#include <functional>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// Runs iAct on the dialog as soon as it is shown; the modal call under test runs meanwhile.
// What the dialog looked like is kept for the test to check.
class TDialogAnswer {
public:
    // Create this before the call that opens the dialog: that call blocks, and the ticks arrive
    // only through the event loop it runs meanwhile.
    explicit TDialogAnswer(std::function<void(QWidget* iDialog)> iAct) : fAct(std::move(iAct))
    {
        fTimer.setInterval(5);
        QObject::connect(&fTimer, &QTimer::timeout, [this] {
            // Until a modal widget is up and visible the tick does nothing, and the next one tries
            // again 5 ms later.
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || !dialog->isVisible())
                return;
            // Stopped before anything is recorded, so a further tick cannot append the captions
            // twice or answer a second time.
            fTimer.stop();
            fSeen = true;
            fTitle = dialog->windowTitle();
            fOnTop = dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                fText = box->text();
                // The mnemonic marker is removed, so a caption such as "&Yes" is kept as "Yes".
                for (QAbstractButton* button : box->buttons())
                    fButtons.append(button->text().remove(u'&'));
            }
            // The choice dialog is not a QMessageBox; its answers are command links, gathered here
            // in child order, which the comparison with the caption list relies on.
            for (QCommandLinkButton* button : dialog->findChildren<QCommandLinkButton*>())
                fButtons.append(button->text());
            // Comes last because the action normally ends the dialog, so everything read from it
            // has to be stored by now.
            fAct(dialog);
        });
        fTimer.start();
        // A test that goes wrong must not hang: the dialog is closed after a while.
        QTimer::singleShot(10000, &fTimer, [] {
            // The timer is the context object of this single shot, so once the answer goes out of
            // scope the pending close is dropped and cannot hit a dialog of a later block.
            if (QWidget* dialog = QApplication::activeModalWidget())
                dialog->close();
        });
    }

    // Stays false when no modal widget came up, which tells an answered dialog from a default
    // returned without showing one.
    bool fSeen = false;
    QString fTitle;
    // Filled for message boxes only; for the choice dialog it stays empty.
    QString fText;
    QStringList fButtons;
    bool fOnTop = false;

private:
    std::function<void(QWidget*)> fAct;
    QTimer fTimer;
};

// The key goes to the widget holding the focus, as real typing would, or to the dialog itself when
// none has it.
void PressKey(QWidget* iDialog, Qt::Key iKey)
{
    QWidget* target = iDialog->focusWidget() ? iDialog->focusWidget() : iDialog;
    QTest::keyClick(target, iKey);
}

// A failed assertion leaves only this helper, not the test; the dialog then stays open until the
// delayed close ends it.
void ClickMessageBoxButton(QWidget* iDialog, QMessageBox::StandardButton iButton)
{
    auto* box = qobject_cast<QMessageBox*>(iDialog);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->button(iButton), nullptr);
    box->button(iButton)->click();
}

}  // namespace

TEST(Dialogs, EnterTakesTheDefaultButtonOfTheConfirmations)
{
    // Without interactive dialogs the calls below would return their defaults unshown, and the
    // keys would prove nothing.
    ASSERT_TRUE(DialogsAreInteractive());
    {
        // The second argument of the confirmation picks the default button: with false, Return
        // lands on No and the result is false. Each block has its own answer, so its timer is gone
        // before the next dialog opens.
        TDialogAnswer answer([](QWidget* d) { PressKey(d, Qt::Key_Return); });
        EXPECT_FALSE(ConfirmYesNo(u"Delete the playlist?"_s, false));
        EXPECT_TRUE(answer.fSeen);
        EXPECT_EQ(answer.fTitle, u"Confirmation"_s);
        EXPECT_EQ(answer.fText, u"Delete the playlist?"_s);
        EXPECT_EQ(answer.fButtons.size(), 2);
        EXPECT_TRUE(answer.fOnTop);
    }
    {
        TDialogAnswer answer([](QWidget* d) { PressKey(d, Qt::Key_Return); });
        EXPECT_TRUE(ConfirmYesNo(u"Start?"_s, true));
    }
    {
        TDialogAnswer answer([](QWidget* d) { PressKey(d, Qt::Key_Return); });
        EXPECT_FALSE(ConfirmOKCancel(u"Overwrite?"_s, false));
    }
    {
        TDialogAnswer answer([](QWidget* d) { PressKey(d, Qt::Key_Return); });
        EXPECT_TRUE(ConfirmOKCancel(u"Overwrite?"_s, true));
    }
    {
        TDialogAnswer answer([](QWidget* d) { PressKey(d, Qt::Key_Return); });
        EXPECT_EQ(ConfirmYesNoCancel(u"Save changes?"_s), dbcYes);
        EXPECT_EQ(answer.fButtons.size(), 3);
    }
}

TEST(Dialogs, ButtonsReturnTheirCodes)
{
    const std::pair<QMessageBox::StandardButton, int> yesNoCancel[] = {
        {QMessageBox::Yes, dbcYes}, {QMessageBox::No, dbcNo}, {QMessageBox::Cancel, dbcCancel}};
    for (const auto& [button, code] : yesNoCancel) {
        // The loop runs one dialog per button, so each code is tied to the button that was really
        // clicked.
        TDialogAnswer answer([button](QWidget* d) { ClickMessageBoxButton(d, button); });
        EXPECT_EQ(ConfirmYesNoCancel(u"Save changes?"_s), code);
    }
    {
        TDialogAnswer answer([](QWidget* d) { PressKey(d, Qt::Key_Escape); });
        EXPECT_EQ(ConfirmYesNoCancel(u"Save changes?"_s), dbcCancel);
    }
    const std::pair<QMessageBox::StandardButton, int> abortRetryIgnore[] = {
        {QMessageBox::Abort, dbcAbort}, {QMessageBox::Retry, dbcRetry}, {QMessageBox::Ignore, dbcIgnore}};
    for (const auto& [button, code] : abortRetryIgnore) {
        TDialogAnswer answer([button](QWidget* d) { ClickMessageBoxButton(d, button); });
        EXPECT_EQ(WarningAbortRetryIgnore(u"Device lost"_s, u"Audio"_s), code);
        EXPECT_EQ(answer.fTitle, u"Audio"_s);
    }
    {
        TDialogAnswer answer([](QWidget* d) { PressKey(d, Qt::Key_Return); });
        EXPECT_EQ(WarningAbortRetryIgnore(u"Device lost"_s, u""_s), dbcAbort);
        EXPECT_EQ(answer.fTitle, u"Warning"_s);
    }
    {
        // Yes is clicked against a default of No, so a true result can only come from the click.
        TDialogAnswer answer([](QWidget* d) { ClickMessageBoxButton(d, QMessageBox::Yes); });
        EXPECT_TRUE(ConfirmYesNo(u"Really?"_s, false));
    }
}

TEST(Dialogs, ChoiceDialogReturnsTheIndexOfTheChosenCaption)
{
    const QStringList captions = {u"Replace"_s, u"Append"_s, u"Insert"_s};
    for (int index = 0; index < captions.size(); ++index) {
        TDialogAnswer answer([index](QWidget* d) {
            // The links are found by object name, "choice0" to "choice2", numbered from zero like
            // the returned index.
            d->findChild<QCommandLinkButton*>(u"choice%1"_s.arg(index))->click();
        });
        // The default stays 1 in every round, so the results 0 and 2 show that the click decides,
        // not the default.
        EXPECT_EQ(ShowChoiceDialog(u"Open playlist"_s, u"What to do with it?"_s, captions, cdiQuestion, 1), index);
        // The title is the application display name set in main; the first argument does not
        // appear there.
        EXPECT_EQ(answer.fTitle, u"Sendalon Test"_s);
        EXPECT_EQ(answer.fButtons, captions);
    }
    {
        TDialogAnswer answer([](QWidget* d) { PressKey(d, Qt::Key_Return); });
        EXPECT_EQ(ShowChoiceDialog(u"Open playlist"_s, u""_s, captions, cdiWarning, 2), 2);
    }
    {
        TDialogAnswer answer([](QWidget* d) { PressKey(d, Qt::Key_Escape); });
        // Escape gives the cancel code although index 1 is the default; being negative, the code
        // cannot be mistaken for an index.
        EXPECT_EQ(ShowChoiceDialog(u"Open playlist"_s, u""_s, captions, cdiShield, 1), CHOICE_DIALOG_CANCELLED);
        EXPECT_EQ(CHOICE_DIALOG_CANCELLED, -98);
    }
    {
        TDialogAnswer answer([](QWidget* d) { d->close(); });
        EXPECT_EQ(ShowChoiceDialog(u"Open playlist"_s, u""_s, captions, cdiBlank, 0), CHOICE_DIALOG_CANCELLED);
    }
}

TEST(Dialogs, NonInteractiveSwitchAnswersByDefaultAndLogs)
{
    SetDialogsNonInteractive(true);
    EXPECT_FALSE(DialogsAreInteractive());
    std::mutex mutex;
    QStringList lines;
    // The sink refers to the local mutex and list, so it has to be replaced before they go out of
    // scope.
    TDebugOutputSink previous = SetDebugOutputSink([&](const QString& iText) {
        std::lock_guard lock(mutex);
        lines.append(iText);
    });
    EXPECT_TRUE(ConfirmYesNo(u"Go on?"_s, true));
    EXPECT_EQ(ShowChoiceDialog(u"Pick"_s, u""_s, {u"A"_s, u"B"_s}, cdiBlank, 1), 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Sink and switch are put back before the ASSERT below, which leaves the test on failure;
    // otherwise later tests would run with a dangling sink and with dialogs that never show.
    SetDebugOutputSink(std::move(previous));
    SetDialogsNonInteractive(false);
    EXPECT_TRUE(DialogsAreInteractive());
    std::lock_guard lock(mutex);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(u"Go on?"_s) && lines[0].contains(u"Yes"_s)) << lines[0].toStdString();
    // Default index 1 of A and B is logged as the quoted caption, not as a number.
    EXPECT_TRUE(lines[1].contains(u"\"B\""_s)) << lines[1].toStdString();
}
