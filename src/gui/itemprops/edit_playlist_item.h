#pragma once
// The "Edit Playlist Item" dialog: edits a clone of one item on the registered pages (one tab per
// page that applies to the item) and copies the clone into the item only on OK. Opened with
// omPlayback it is the Extra PFL, one per item, opened and closed by the grid and the players.
// GUI thread.
#include "gui/forms/instance_form.h"
#include "gui/itemprops/edit_item_page.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <vector>

class ISourceControl;
class QAction;
class QEventLoop;
class QMenu;
class QPushButton;
class QSlider;
class QTabWidget;
class QTimer;

enum TEditPlaylistItemOpenMode { omDefault, omFirst, omPlayback };

class TEditPlaylistItemForm : public TBaseInstanceForm {
public:
    // iSkinManager may be null.
    TEditPlaylistItemForm(QWidget* iParent, IInstanceData* iInstance, TSkinManager* iSkinManager,
                          IPlaylistItem* iInitialItem, TEditPlaylistItemOpenMode iOpenMode, bool iEndMon,
                          bool iReadOnly, bool iAllowPrevNext);
    ~TEditPlaylistItemForm() override;

    // Replaces the edited item (Previous/Next handlers move to a neighbour with it).
    void LoadItem(IPlaylistItem* iItem);
    IPlaylistItem* EditedItem() const { return fItem.get(); }
    IPlaylistItem* ClonedItem() const { return fClonedItem.get(); }
    void SetIsNew(bool iValue);
    bool IsNew() const { return fIsNew; }

    // Saves the pages, checks the clone and copies it into the item (through OnApplyToItem when
    // set, so perhaps later); false when the operator cancelled the warnings or OnSave refused.
    // MSG_AFTEREDITPLAYLISTITEM goes out once the item has the changes.
    bool ApplyChanges();
    void Ok();
    void Cancel();
    void Previous();
    void Next();
    // Shows the dialog and waits for OK or Cancel: 1 for OK, 0 otherwise. The dialog frees itself
    // on closing, as it does when shown non-modally.
    int ShowModal();

    QTabWidget* Pages() const { return fPageControl; }
    const std::vector<TBaseEditPlaylistItemPageForm*>& PageForms() const { return fPages; }
    QPushButton* OkButton() const { return fOkButton; }
    QPushButton* CancelButton() const { return fCancelButton; }
    QPushButton* PreviousButton() const { return fPreviousButton; }
    QPushButton* NextButton() const { return fNextButton; }
    QWidget* PlaybackPanel() const { return fPlaybackPanel; }
    QPushButton* PlayButton() const { return fPlayButton; }
    QSlider* SeekBar() const { return fSeekBar; }
    QPushButton* EndMonButton() const { return fEndMonButton; }

    // The PFL playback of the clone (with its unsaved changes): made on the first need, handed to
    // every page; null while none exists. Its source is built on a worker thread, since that
    // opens the audio file (a slow disk or share would hold every window of the studio): until
    // it is there the play controls show it loading.
    ISourceControl* PFLSourceControl() const { return fSourceControl.get(); }
    bool PFLSourceLoading() const { return bool(fPFLBuild); }
    // Whether a caller waits for it in CreatePFLSourceControl now.
    bool PFLSourceWaiting() const { return fPFLWaitLoop != nullptr; }
    // Runs iThen with the playback as soon as it exists: at once, or once the worker is done
    // (never when building fails: that is logged and shown).
    void WithPFLSourceControl(std::function<void(ISourceControl*)> iThen);
    // The playback now, for callers that cannot wait for it to come: while it is being built the
    // GUI thread runs its other events (not the user's input) until it is there.
    ISourceControl* CreatePFLSourceControl();
    void ReleasePFLSourceControl();
    // Play when paused or stopped, pause while playing or fading.
    void PlayPause();
    // The last 10 seconds of the item.
    void EndMon();
    // Moves the playback to the seek bar's position (whole seconds) and plays.
    void SeekToBar(int iBarPosition);
    // The seek bar follows the playback.
    void PlaybackTick();

    // Exports of the clone (with the pages saved into it) and re-reads into it; the edited item
    // changes only through OK, Previous or Next. Writing the tag closes the playback's file and
    // plays on afterwards from where it was, also when writing failed.
    void ExportTag();
    void ExportQMD();
    void RereadTag();
    void RereadQMD();
    QPushButton* ExportButton() const { return fExportButton; }
    QMenu* ExportMenu() const { return fExportMenu; }
    QAction* ExportTagAction() const { return fExportTag; }
    QAction* ExportQMDAction() const { return fExportQMD; }
    QAction* ExportDatabaseAction() const { return fExportDatabase; }
    QAction* RereadTagAction() const { return fRereadTag; }
    QAction* RereadQMDAction() const { return fRereadQMD; }
    QAction* RereadDatabaseAction() const { return fRereadDatabase; }
    // "Done" on the Export button for a second.
    void ShowExportDone();
    void ExportButtonTick();

    // Set by the caller after construction.
    std::function<void(TEditPlaylistItemForm* iSender, bool& ioCanClose)> OnSave;
    std::function<void(TEditPlaylistItemForm* iSender)> OnRelease;
    std::function<void(TEditPlaylistItemForm* iSender)> OnLoadPrevious;
    std::function<void(TEditPlaylistItemForm* iSender)> OnLoadNext;
    void* ExtData = nullptr;
    // How OK, Previous and Next put the checked clone into the item: the playlist window that
    // opened the dialog makes it one of its ordered edits, under its playback control's lock.
    // iEdited is a copy of the clone the dialog no longer touches; iThen runs on the GUI thread
    // once the item has it (the dialog may have gone by then). Unset, and while the item is new
    // (in no playlist yet): the clone goes into the item at once.
    std::function<void(Ref<IPlaylistItem> iItem, Ref<IPlaylistItem> iEdited, std::function<void()> iThen)> OnApplyToItem;
    // Asked for the answer to the consistency warnings: true saves anyway. Unset: the choice
    // dialog ("Ignore" / "Cancel", Cancel the default).
    std::function<bool(const QString& iWarnings)> OnConfirmWarnings;

    // Every open dialog, oldest first.
    static const QList<QPointer<TEditPlaylistItemForm>>& OpenDialogs();

    QString GetPreferencesSection() const override;

protected:
    void DoProcessMessage(const TMessageRec& iMessage) override;
    void keyPressEvent(QKeyEvent* iEvent) override;
    // Key preview: a key pressed anywhere in the dialog goes to the active page first; what the
    // page takes goes no further (Space plays the cue editor even while OK has the focus).
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override;
    void showEvent(QShowEvent* iEvent) override;

private:
    void BuildPages();
    void LoadPages();
    void SavePages();
    void UpdateCaption();
    void ExecuteCommand(const QString& iCommand);
    void Finish(int iResult);
    void UpdatePlaybackControls();
    void StartPlayback();
    void UpdateExportStates();
    TBaseEditPlaylistItemPageForm* ActivePage() const;
    struct TPFLBuild;
    // Starts building the playback's source and sink on a worker (nothing when one exists or is
    // being built).
    void StartPFLBuild();
    void PFLBuildDone(const std::shared_ptr<TPFLBuild>& iBuild);

    Ref<IPlaylistItem> fInitialItem;
    Ref<IPlaylistItem> fItem;
    Ref<IPlaylistItem> fClonedItem;
    std::vector<TBaseEditPlaylistItemPageForm*> fPages;
    std::vector<QString> fPageClassIDs;
    TEditPlaylistItemPageItemInfo fPageItemInfo;
    TEditPlaylistItemOpenMode fOpenMode;
    bool fEndMon;
    bool fReadOnly;
    bool fAllowPrevNext;
    bool fIsNew = false;
    bool fFirstShow = true;
    bool fFinished = false;
    int fActivePage = 0;
    QTabWidget* fPageControl = nullptr;
    QWidget* fPreviousNextPanel = nullptr;
    QWidget* fPlaybackPanel = nullptr;
    QPushButton* fPlayButton = nullptr;
    QSlider* fSeekBar = nullptr;
    QPushButton* fEndMonButton = nullptr;
    QTimer* fPlaybackTimer = nullptr;
    Ref<ISourceControl> fSourceControl;
    // The build under way (a newer item drops it: its result is then ignored), the actions
    // waiting for it, and the local loop of a caller that waits.
    std::shared_ptr<TPFLBuild> fPFLBuild;
    std::vector<std::function<void(ISourceControl*)>> fPFLWaiting;
    QEventLoop* fPFLWaitLoop = nullptr;
    bool fDontSeek = false;
    QPushButton* fPreviousButton = nullptr;
    QPushButton* fNextButton = nullptr;
    QPushButton* fOkButton = nullptr;
    QPushButton* fCancelButton = nullptr;
    QPushButton* fExportButton = nullptr;
    QMenu* fExportMenu = nullptr;
    QAction* fExportTag = nullptr;
    QAction* fExportQMD = nullptr;
    QAction* fExportDatabase = nullptr;
    QAction* fRereadTag = nullptr;
    QAction* fRereadQMD = nullptr;
    QAction* fRereadDatabase = nullptr;
    QTimer* fExportButtonTimer = nullptr;
    QEventLoop* fModalLoop = nullptr;
    int* fModalResultOut = nullptr;
};

// The seek bar (0 .. 1001) and the playback position: a bar position seeks to whole seconds,
// the end of the bar (1000 and above) to the item's whole duration; a playback position shows
// rounded up.
double SeekBarToSeconds(int iBarPosition, double iDuration);
int SecondsToSeekBar(double iPosition, double iDuration);

// The Extra PFL. Open: a non-modal dialog in omPlayback, unless only one dialog may be open and
// one is. Close: frees the first open dialog of the item (the same object). Toggle: closes the
// item's dialog when there is one, else opens one (returned; null when it closed one or none
// may open).
TEditPlaylistItemForm* OpenExtraPFL(QWidget* iOwner, IInstanceData* iInstance, TSkinManager* iSkinManager,
                                    IPlaylistItem* iItem, bool iEndMon);
void CloseExtraPFL(IPlaylistItem* iItem);
// Runs on the worker before it builds a dialog's PFL source: tests hold the build there to stand
// for a file that is slow to open. Empty: none.
void SetPFLSourceBuildHook(std::function<void(IPlaylistItem*)> iHook);
// Waits (at most iTimeoutMs, -1 for ever) until no dialog's PFL source is being built any more
// and lets go of the results nobody took: the instance they use must outlive them. False on
// timeout. GUI thread; the studio calls it before the instance goes.
bool WaitForPFLSourceBuilds(int iTimeoutMs = -1);
TEditPlaylistItemForm* ToggleExtraPFL(QWidget* iOwner, IInstanceData* iInstance, TSkinManager* iSkinManager,
                                      IPlaylistItem* iItem, bool iEndMon);
