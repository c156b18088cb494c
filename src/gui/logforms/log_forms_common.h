#pragma once
// What the log interface and system-log output dialogs share: the page control with each kind's
// own pages in front, the "..." buttons' choice of a file or folder, replaceable per dialog so
// that a test (or another host) can answer in place of the operator, and the small builders of
// linked rows. GUI thread only.
#include "gui/config/dialog_base.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class QFormLayout;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QWidget;

// What a "..." button asks for.
struct TLogFormBrowse {
    enum TKind { bkOpenFile, bkSaveFile, bkFolder };
    TKind Kind = bkOpenFile;
    QString Title;
    // Where the dialog starts: the edit's current text.
    QString Start;
    // "Caption|*.ext" pairs joined by "|", as the dialogs' filters are written.
    QString Filter;
};

// The chosen name; empty when the operator cancelled.
using TLogFormChooser = std::function<QString(QWidget* iParent, const TLogFormBrowse& iRequest)>;

// The file or folder dialog of the desktop for iRequest.
QString ChooseWithFileDialog(QWidget* iParent, const TLogFormBrowse& iRequest);

// The base of both kinds' dialogs: a page control filling the main panel.
class TLogOutputConfigForm : public TBaseConfigForm {
    SENDALON_CLASS(TLogOutputConfigForm, TBaseConfigForm)
public:
    TLogOutputConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                         TSkinManager* iSkinManager = nullptr);

    QTabWidget* Tabs() const { return fTabs; }

    // Answers the "..." buttons in place of the desktop's dialogs.
    void SetChooser(TLogFormChooser iChooser) { fChooser = std::move(iChooser); }

protected:
    // A page at the end of the row: the pages every output of the kind has.
    QWidget* AddPage(const char* iName, const char* iCaption);
    // A page of the kind's own in front of the shared ones (behind front pages added before),
    // shown first.
    QWidget* FrontPage(const char* iName, const char* iCaption);
    // Runs a "..." button: iEdit's text is where the choice starts, and it changes only when a
    // name was chosen.
    void BrowseInto(QLineEdit* iEdit, TLogFormBrowse iRequest);
    // The "General" page of an e-mail output: recipients, subject and body, linked to
    // "Recipient", "Subject" and "Body".
    void AddEmailPage(QLineEdit*& oRecipient, QLineEdit*& oSubject, QPlainTextEdit*& oBody);

private:
    QTabWidget* fTabs;
    TLogFormChooser fChooser;
    int fFrontPages = 0;
};

namespace logforms {

// A one-line edit named iName linked to iKey.
QLineEdit* LinkedEdit(QWidget* iParent, const char* iName, const char* iKey, bool iPassword = false);
// A multi-line edit named iName linked to iKey.
QPlainTextEdit* LinkedMemo(QWidget* iParent, const char* iName, const char* iKey);
// A titled group with a form layout inside, added to iLayout unless null.
QGroupBox* Group(QWidget* iParent, QVBoxLayout* iLayout, const char* iName, const char* iTitle,
                 QFormLayout** oForm = nullptr);
// A row of iEdit and a "..." button named "btnBrowse" on iForm.
QPushButton* BrowseRow(QWidget* iParent, QFormLayout* iForm, const QString& iLabel, QLineEdit* iEdit);
// A titled group holding only a multi-line edit linked to iKey, taking the page's spare height.
QPlainTextEdit* MemoGroup(QWidget* iPage, QVBoxLayout* iLayout, const char* iGroupName, const char* iTitle,
                          const char* iMemoName, const char* iKey);

}  // namespace logforms
