/*
 * Puts questions to the user in modal boxes and turns the button pressed into a plain result code,
 * or answers without a box when nobody could press one. The confirmation, information, error and
 * warning functions differ only in the texts, buttons and codes they hand to one shared
 * message-box helper. The choice dialog is built by hand, but starts with the same check. That
 * check reads a process-wide flag, then the application object, then the calling thread, and its
 * reason text ends up in the debug line.
 */
#include "gui/dialogs/dialogs.h"

#include "classes/system/debug_output.h"
#include "classes/enums/enum_conv.h"

#include <QtCore/QThread>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCommandLinkButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <atomic>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Atomic because any thread may set it while another is asking for a dialog.
std::atomic<bool> gNonInteractive{false};

// Why no dialog can be shown on this thread now; empty when one can.
QString WhyNotInteractive()
{
    // The flag comes first, so it wins even where a dialog could be shown.
    if (gNonInteractive.load())
        return u"dialogs are switched to non-interactive"_s;
    // The cast gives null both without an application object and with one that has no widgets; it
    // must precede the thread test, which reads the object.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application)
        return u"no display"_s;
    if (QThread::currentThread() != application->thread())
        return u"not the GUI thread"_s;
    return QString();
}

void LogDefaultAnswer(const QString& iCaption, const QString& iText, const QString& iAnswer, const QString& iWhy)
{
    // Line breaks in the question become spaces so that they don't split the log entry.
    QString text = iText;
    text.replace(u'\n', u' ');
    DebugOutput(u"Dialog \"%1\" not shown (%2): \"%3\"; default answer: %4"_s.arg(iCaption, iWhy, text, iAnswer));
}

// Names for the debug line only, hence not translated; a code without a name appears as its
// number.
QString ButtonName(int iCode)
{
    switch (iCode) {
    case dbcOK: return u"OK"_s;
    case dbcCancel: return u"Cancel"_s;
    case dbcAbort: return u"Abort"_s;
    case dbcRetry: return u"Retry"_s;
    case dbcIgnore: return u"Ignore"_s;
    case dbcYes: return u"Yes"_s;
    case dbcNo: return u"No"_s;
    default: return QString::number(iCode);
    }
}

// Pairs Qt's button with the code callers get, so the result doesn't depend on Qt's own values.
struct TBoxButton {
    QMessageBox::StandardButton Button;
    int Code;
};

// Shows a message box, or answers iDefaultCode without one. iClosedCode is the answer when the
// box is closed without a button.
int MessageBox(QMessageBox::Icon iIcon, const QString& iCaption, const QString& iText,
               const std::vector<TBoxButton>& iButtons, int iDefaultCode, int iClosedCode)
{
    const QString why = WhyNotInteractive();
    if (!why.isEmpty()) {
        LogDefaultAnswer(iCaption, iText, ButtonName(iDefaultCode), why);
        return iDefaultCode;
    }
    QMessageBox box(iIcon, iCaption, iText, QMessageBox::NoButton, QApplication::activeWindow());
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    for (const TBoxButton& button : iButtons) {
        // The button has to be in the box before it can be made the default, so both happen in one
        // pass.
        box.addButton(button.Button);
        if (button.Code == iDefaultCode)
            box.setDefaultButton(button.Button);
    }
    box.exec();
    // Without a clicked button this is NoButton, which matches no entry, and the loop falls
    // through to iClosedCode.
    const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    for (const TBoxButton& button : iButtons)
        if (button.Button == pressed)
            return button.Code;
    return iClosedCode;
}

QString Confirmation()
{
    return TranslateText("Confirmation");
}

QIcon ChoiceIcon(TChoiceDialogIcon iIcon)
{
    QStyle* style = QApplication::style();
    switch (iIcon) {
    case cdiWarning: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case cdiQuestion: return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case cdiError: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case cdiInformation: return style->standardIcon(QStyle::SP_MessageBoxInformation);
    // Not every style supplies a shield; the warning icon then takes its place.
    case cdiShield: {
        const QIcon shield = style->standardIcon(QStyle::SP_VistaShield);
        return shield.isNull() ? style->standardIcon(QStyle::SP_MessageBoxWarning) : shield;
    }
    case cdiBlank: break;
    }
    // A null icon tells the caller to leave out the icon label altogether.
    return QIcon();
}

}  // namespace

// Affects only dialogs asked for afterwards; one already open stays open and waits for its user.
void SetDialogsNonInteractive(bool iNonInteractive)
{
    gNonInteractive.store(iNonInteractive);
}

bool DialogsAreInteractive()
{
    return WhyNotInteractive().isEmpty();
}

bool ConfirmYesNo(const QString& iText, bool iDefaultYes)
{
    // iDefaultYes decides the preselected button and the unattended answer, but not closing: with
    // true, an unattended call returns true while a closed box returns false.
    const int defaultCode = iDefaultYes ? dbcYes : dbcNo;
    return MessageBox(QMessageBox::Question, Confirmation(), iText, {{QMessageBox::Yes, dbcYes}, {QMessageBox::No, dbcNo}},
                      defaultCode, dbcNo)
        == dbcYes;
}

void ShowInformation(const QString& iText)
{
    MessageBox(QMessageBox::Information, TranslateText("Information"), iText, {{QMessageBox::Ok, dbcOK}}, dbcOK, dbcOK);
}

void ShowErrorMessage(const QString& iText)
{
    // Unattended, the text still reaches the debug output through the default-answer line.
    MessageBox(QMessageBox::Critical, TranslateText("Error"), iText, {{QMessageBox::Ok, dbcOK}}, dbcOK, dbcOK);
}

bool ConfirmOKCancel(const QString& iText, bool iDefaultOK)
{
    const int defaultCode = iDefaultOK ? dbcOK : dbcCancel;
    return MessageBox(QMessageBox::Question, Confirmation(), iText,
                      {{QMessageBox::Ok, dbcOK}, {QMessageBox::Cancel, dbcCancel}}, defaultCode, dbcCancel)
        == dbcOK;
}

int ConfirmYesNoCancel(const QString& iText)
{
    // The two fallbacks differ here: unattended the answer is Yes, closing the box gives Cancel.
    return MessageBox(QMessageBox::Question, Confirmation(), iText,
                      {{QMessageBox::Yes, dbcYes}, {QMessageBox::No, dbcNo}, {QMessageBox::Cancel, dbcCancel}}, dbcYes,
                      dbcCancel);
}

int WarningAbortRetryIgnore(const QString& iText, const QString& iCaption)
{
    const QString caption = iCaption.isEmpty() ? TranslateText("Warning") : iCaption;
    return MessageBox(QMessageBox::Warning, caption, iText,
                      {{QMessageBox::Abort, dbcAbort}, {QMessageBox::Retry, dbcRetry}, {QMessageBox::Ignore, dbcIgnore}},
                      dbcAbort, dbcAbort);
}

int ShowChoiceDialog(const QString& iInstruction, const QString& iContent, const QStringList& iButtons,
                     TChoiceDialogIcon iIcon, int iDefaultIndex)
{
    // With three buttons 0 to 2 are valid; -1 or 3 gives CHOICE_DIALOG_CANCELLED (2 - 100 = -98)
    // when unattended, and a shown dialog then has no default button.
    const bool validDefault = iDefaultIndex >= 0 && iDefaultIndex < iButtons.size();
    const QString why = WhyNotInteractive();
    if (!why.isEmpty()) {
        const int answer = validDefault ? iDefaultIndex : CHOICE_DIALOG_CANCELLED;
        LogDefaultAnswer(iInstruction, iContent,
                         validDefault ? u"\"%1\""_s.arg(iButtons[iDefaultIndex]) : u"cancelled"_s, why);
        return answer;
    }

    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(QGuiApplication::applicationDisplayName());
    dialog.setModal(true);
    auto* layout = new QHBoxLayout(&dialog);
    const QIcon icon = ChoiceIcon(iIcon);
    if (!icon.isNull()) {
        auto* iconLabel = new QLabel(&dialog);
        const int size = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
        iconLabel->setPixmap(icon.pixmap(size, size));
        iconLabel->setAlignment(Qt::AlignTop);
        layout->addWidget(iconLabel);
    }
    auto* column = new QVBoxLayout();
    layout->addLayout(column, 1);
    auto* instruction = new QLabel(iInstruction, &dialog);
    QFont font = instruction->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    instruction->setFont(font);
    instruction->setWordWrap(true);
    // Plain text keeps QLabel from interpreting markup in the caller's string.
    instruction->setTextFormat(Qt::PlainText);
    column->addWidget(instruction);
    if (!iContent.isEmpty()) {
        auto* content = new QLabel(iContent, &dialog);
        content->setWordWrap(true);
        content->setTextFormat(Qt::PlainText);
        column->addWidget(content);
    }
    // Holds the result from the start, so escape or the close box, which run no click handler,
    // leave it at cancelled.
    int chosen = CHOICE_DIALOG_CANCELLED;
    for (int index = 0; index < iButtons.size(); ++index) {
        auto* button = new QCommandLinkButton(iButtons[index], &dialog);
        button->setObjectName(u"choice%1"_s.arg(index));
        // Push buttons in a dialog are auto-default, so without this Enter could choose a button
        // even when iDefaultIndex names none.
        button->setAutoDefault(false);
        // Capturing locals by reference works because exec() below returns before they go out of
        // scope.
        QObject::connect(button, &QCommandLinkButton::clicked, &dialog, [&dialog, &chosen, index] {
            chosen = index;
            dialog.done(CHOICE_BUTTON_BASE_ID + index);
        });
        if (index == iDefaultIndex) {
            button->setDefault(true);
            button->setFocus();
        }
        column->addWidget(button);
    }
    dialog.exec();
    // The index comes from the click handler; the code passed to done(), 101 for the second
    // button, is not read back here.
    return chosen;
}
