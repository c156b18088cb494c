#pragma once
// The standard confirmation and warning message boxes and the choice dialog with command-link
// buttons. All are modal, owned by the application's active window; the message boxes stay on
// top.
//
// Without a display nobody can answer: when the process has no QApplication (a headless run
// mode) or was switched to non-interactive, or when a dialog is asked for from a thread other
// than the GUI thread, no dialog is shown. The call then returns its default answer at once and
// writes a line to the debug output naming the question and the answer. A dialog never raises
// and never waits for an answer that cannot come.
#include <QtCore/QString>
#include <QtCore/QStringList>

// The codes of the message-box buttons.
enum TDialogButtonCode : int {
    dbcOK = 1,
    dbcCancel = 2,
    dbcAbort = 3,
    dbcRetry = 4,
    dbcIgnore = 5,
    dbcYes = 6,
    dbcNo = 7,
};

// The main icon of the choice dialog.
enum TChoiceDialogIcon : int { cdiBlank, cdiWarning, cdiQuestion, cdiError, cdiInformation, cdiShield };

// The first button of a choice dialog has this ID; the result is the button's ID minus it.
inline constexpr int CHOICE_BUTTON_BASE_ID = 100;
// What a cancelled choice dialog returns: the cancel code minus the base ID.
inline constexpr int CHOICE_DIALOG_CANCELLED = dbcCancel - CHOICE_BUTTON_BASE_ID;

// Switches every dialog of the process to its default answer (or back). Tests and services
// that must never block on a question set it. Any thread.
void SetDialogsNonInteractive(bool iNonInteractive);
// Whether a dialog asked for on the calling thread would be shown.
bool DialogsAreInteractive();

// "Confirmation", Yes and No, question icon; No is the default button unless iDefaultYes. True
// for Yes.
bool ConfirmYesNo(const QString& iText, bool iDefaultYes);
// "Information" or "Error" with an OK button and the matching icon.
void ShowInformation(const QString& iText);
void ShowErrorMessage(const QString& iText);
// "Confirmation", OK and Cancel; Cancel is the default unless iDefaultOK. True for OK.
bool ConfirmOKCancel(const QString& iText, bool iDefaultOK);
// "Confirmation", Yes, No and Cancel with Yes the default; the code of the button pressed
// (closing the box is Cancel).
int ConfirmYesNoCancel(const QString& iText);
// iCaption (or "Warning" when empty), Abort, Retry and Ignore with Abort the default, warning
// icon; the code of the button pressed (closing the box is Abort).
int WarningAbortRetryIgnore(const QString& iText, const QString& iCaption);
// A dialog titled with the application's name: iInstruction as the main instruction, iContent
// below it, one command-link button per caption; the button of iDefaultIndex is the default.
// The index of the chosen caption, or CHOICE_DIALOG_CANCELLED when the dialog was cancelled
// (escape key or close box). Without a display the default index is the answer; a default
// index that names no button answers "cancelled".
int ShowChoiceDialog(const QString& iInstruction, const QString& iContent, const QStringList& iButtons,
                     TChoiceDialogIcon iIcon, int iDefaultIndex);
