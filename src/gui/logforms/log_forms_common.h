#pragma once
// What the log interface and system-log output dialogs share: the "..." buttons' choice of a
// file or folder, replaceable per dialog so that a test (or another host) can answer in place of
// the operator, and the small builders of linked rows. GUI thread only.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class QFormLayout;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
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

}  // namespace logforms
