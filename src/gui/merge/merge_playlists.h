#pragma once
// The dialog in which a user settles the conflicts of two edits of one playlist: one line per row
// of the three-way merger with the local and the remote version side by side (added, removed and
// changed entries marked), the action chosen for each conflicting row, and below it the merged
// playlist as it would be saved, or the note that it cannot be merged yet. "Auto..." resolves
// every conflict one way at once. The caller merges again after "Save".
//
// GUI thread. The merger is the caller's and outlives the dialog.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"

#include <QtWidgets/QDialog>

class IInstanceData;
class IPlaylist;
class IPlaylistItem;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTreeView;
class TMergeResultModel;
class TMergeRowModel;
class TPlaylistMerger;


// The text of an entry in the merge lists: "artist - title" (the title alone without an artist),
// after "hh:nn:ss: " for a hard or soft fixed time and after "<< " for a backtimed item.
QString MergeItemText(IPlaylistItem* iItem);

class TMergePlaylistsForm : public QDialog {
public:
    // iMerger has been diffed; its rows are shown as they stand.
    TMergePlaylistsForm(QWidget* iOwner, TPlaylistMerger* iMerger, IInstanceData* iInstance);
    ~TMergePlaylistsForm() override;

    // The resolution of a row's item conflict, as the drop-down of its action cell sets it; false
    // (nothing changed) for a row without an item conflict.
    bool SetRowResolution(int iRow, TConflictResolution iResolution);
    // What each entry of "Auto..." does.
    void AutoResolve(TConflictResolution iResolution);

    QTreeView* RowList() const { return fRowList; }
    QTreeView* ResultView() const { return fResultView; }
    QPushButton* SaveButton() const { return fSave; }
    QMenu* AutoMenu() const { return fAutoMenu; }
    // Whether the merged playlist is shown (else the panel's note is).
    bool ResultShown() const;
    // The merged playlist last built; null while conflicts are open.
    Ref<IPlaylist> ResultPlaylist() const { return fResultPlaylist; }

protected:
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

private:
    void UpdateResult();
    void FitSideColumns();

    TPlaylistMerger* fMerger;
    IInstanceData* fInstance;
    QStringList fResolutions;
    TMergeRowModel* fRows = nullptr;
    TMergeResultModel* fResult = nullptr;
    QTreeView* fRowList = nullptr;
    QTreeView* fResultView = nullptr;
    QStackedWidget* fResultPanel = nullptr;
    QLabel* fCannotMerge = nullptr;
    QPushButton* fAuto = nullptr;
    QPushButton* fSave = nullptr;
    QPushButton* fCancel = nullptr;
    QMenu* fAutoMenu = nullptr;
    Ref<IPlaylist> fResultPlaylist;
};
