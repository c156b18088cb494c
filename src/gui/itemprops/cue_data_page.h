#pragma once
// The "Other" tab of the cue editors: the item's cue data list, markers added (of the kinds the
// modules offer) and removed, and an import of track markers from a cue sheet or a tab-separated
// marker list (".csv"). GUI thread.
#include "classes/model/interface.h"
#include "gui/files/playlist_dialogs.h"

#include <QtWidgets/QWidget>

#include <functional>

class ICueData;
class IInstanceData;
class QToolButton;
class TCueDataTreeView;

class TEditCueDataForm : public QWidget {
public:
    TEditCueDataForm(QWidget* iParent, IInstanceData* iInstance);
    ~TEditCueDataForm() override;

    // The list shown and edited (null: nothing; the import is then disabled).
    void SetCueData(ICueData* iCueData);
    TCueDataTreeView* List() const { return fList; }
    QToolButton* ImportButton() const { return fImportButton; }
    QToolButton* AddButton() const { return fAddButton; }
    QToolButton* RemoveButton() const { return fRemoveButton; }

    // The kinds of marker the modules offer (class ID, description), in the factory's order.
    QList<QPair<QString, QString>> AddableKinds() const;
    // A new marker of the kind at the host's current position (0 without one); false for a kind
    // nobody provides or without a list.
    bool AddMarker(const QString& iClassID);
    // Removes the selected markers.
    void RemoveSelected();
    // Where a new marker goes: the cue editor's playback position. Unset or negative: 0.
    std::function<double()> OnGetPosition;

    // Asks for a file, then imports it.
    void ImportCueSheet();
    // Adds the markers of iFilename to the list: a name ending ".csv" (any case) is a marker
    // list, anything else a cue sheet. When the list holds track markers already the operator
    // chooses: replace them (Yes), keep them (No) or stop (Cancel, false). Other markers always
    // stay. A file the loaders reject raises their error and changes nothing.
    bool ImportFile(const QString& iFilename);

    // The file question and the replace question; unset: the dialogs. AskReplace answers
    // dbcYes, dbcNo or dbcCancel.
    TFileDialogAsker AskFile;
    std::function<int(const QString& iText)> AskReplace;

private:
    IInstanceData* fInstance;
    TCueDataTreeView* fList = nullptr;
    QToolButton* fImportButton = nullptr;
    QToolButton* fAddButton = nullptr;
    QToolButton* fRemoveButton = nullptr;
    void UpdateButtons();
};
