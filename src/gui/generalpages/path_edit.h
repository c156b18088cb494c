#pragma once
// The path rows of the general pages: an edit with a "..." button beside it that asks for a
// folder or a file. Tests answer the question through a TPathAsker; without one the platform's
// dialog asks. GUI thread only.
#include <QtCore/QString>

#include <functional>

class QBoxLayout;
class QLineEdit;
class QPushButton;
class QWidget;

// Asks for a folder or an existing file (title, start path); empty for Cancel.
using TPathAsker = std::function<QString(const QString& iTitle, const QString& iStart)>;

// The narrow "..." button of a path edit, named iName.
QPushButton* NewEllipsisButton(QWidget* iParent, const QString& iName);

struct TFolderRow {
    QLineEdit* Edit;
    QPushButton* Button;
};

// Adds to iLayout a group captioned iCaption ("gb" + iName) holding the edit ("ed" + iName) and
// its "..." ("btn" + iName). The button asks for a folder titled iTitle, starting at the edit's
// folder, through iAsker when that is set at the time of the click (it must outlive the
// button) and else through the platform's folder dialog; a chosen folder replaces the edit's text.
TFolderRow AddFolderGroup(QWidget* iParent, QBoxLayout* iLayout, const QString& iCaption, const QString& iName,
                          const QString& iTitle, const TPathAsker& iAsker);
