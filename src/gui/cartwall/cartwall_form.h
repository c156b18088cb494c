#pragma once
// The cartwall window of the playout studio: a toolbar (menu, favourites, new, open, save and
// close page, design mode, cart colour, the waveform of the cart that started last, ON, PFL and
// NEXT), a row of page tabs and the view of the active page. It shows and edits the one cartwall
// controller of the instance: pages are switched, opened, saved and closed (asking first when a
// page has changes and the cartwall wants that), presets (page lists) are loaded and saved, the
// favourite page files are offered, and the window's own text commands are carried out. The
// controller and its pages live on in the playout engine; the window only reflects them.
//
// Questions and file choices go through replaceable hooks, so the studio shows its dialogs and a
// test answers them. GUI thread.
#include "classes/enums/enum_types.h"
#include "gui/buttons/button_toolbar.h"
#include "gui/cartwall/cartwall_skin.h"
#include "gui/forms/instance_form.h"

#include <QtCore/QDeadlineTimer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class ICartwallControl;
class ICartwallPageControl;
class IAudioCartwallItem;
class ICartPlayerControl;
class IPlaylist;
class IPlaylistItem;
class QMenu;
class QMimeData;
class QTabBar;
class QToolButton;
class TCartwallPageForm;
class TCartwallRetry;
class TWaveformDisplay;

// What a file dialog of the window asks for.
struct TCartwallFileDialog {
    QString Title;
    // "Caption (*.a *.b)" each.
    QStringList Filters;
    // Without the dot; empty: none.
    QString DefaultExtension;
    QString Directory;
    QString Proposed;
    bool Save = false;
    bool Multiple = false;
};

class TCartwallForm : public TBaseInstanceForm {
public:
    TCartwallForm(QWidget* iParent, bool iStandalone, ICartwallControl* iCartwallControl, IInstanceData* iInstance,
                  TSkinManager* iSkinManager);
    ~TCartwallForm() override;

    ICartwallControl* CartwallControl() const { return fCartwallControl; }
    TCartwallSkin& Skin() { return fSkin; }
    TCartwallPageForm* PageForm() const { return fPageForm; }
    QTabBar* Tabs() const { return fTabs; }
    QToolButton* AddPageButton() const { return fAddPage; }
    TZtButtonToolbarController<TCartwallToolbarButtons>& Toolbar() { return *fToolbar; }
    TWaveformDisplay* WaveformDisplay() const { return fWaveformDisplay; }
    IAudioCartwallItem* CurrentItem() const { return fCurrentItem.get(); }
    QStringList Favorites() const { return fFavorites; }
    QMenu* PopupMenu() const { return fPopup; }
    QMenu* OpenMenu() const { return fOpenMenu; }
    QMenu* SaveMenu() const { return fSaveMenu; }
    QMenu* FavoritesMenu() const { return fFavoritesMenu; }

    // "default.qcpx" of the configuration folder as page list; nothing when it does not exist.
    // Read on a worker like every cartwall file (the configuration folder may sit on a share):
    // with iWait the window waits for it a moment as for an operator's file command, handling
    // its events meanwhile; without (the studio's start) it goes on at once. The pages follow
    // once the file has been read.
    void LoadDefaultPreset(bool iWait = true);
    // The window's page and preset commands wait for the cartwall kCartwallActionWaitMs at most
    // (Open Page and Load Preset up to a second, off the GUI thread), also after a question or a
    // file choice (a cart may have taken it meanwhile), and are otherwise refused with a word in
    // the status line; page and preset files are read and written on a worker that the window
    // waits for a moment at most.
    // Activates the open page of that file name (exact comparison), else opens it on a new page.
    void OpenPage(const QString& iFilename);
    // False when the page plays, the user keeps it or the cartwall is held.
    bool ClosePage(int iIndex);
    // True when every open page may be discarded.
    bool SaveConfirmation();
    // False when the user cancelled, the cartwall was held or the file was not written (the
    // operator is told, the page stays modified). The file is written on a worker; one that
    // takes longer than the window waits marks the page saved once it is there.
    bool SavePage(int iIndex);
    void LoadPreset();
    void SavePreset();
    void LoadDefaultPresetConfirmed();
    void SaveDefaultPreset();
    // The files' tags are read on a worker; the carts are placed once they are read, when the
    // cartwall comes within kCartwallActionWaitMs (else the operator is told and nothing is
    // placed).
    void OpenAudioFiles();
    void RenamePage();
    void EditPageSettings();
    void LoadFavorites();

    bool DesignMode() const { return fDesignMode; }
    void SetDesignMode(bool iValue);
    void ResizeHorizontally() { }
    // Fits the window's height to the grid.
    void ResizeVertically();

    // A toolbar button as the user presses it (buttons with a menu open it).
    void ExecuteToolbarButton(TCartwallToolbarButtons iButton);
    // The window's commands; false for any other text. "CARTWALL LOAD PAGE" and "CARTWALL LOAD
    // PRESET" read their file on a worker (WaitForCartwallLoads): the page or pages follow.
    bool ExecuteCommand(const QString& iCommand);
    // Items dropped onto the window outside the page view, at a point of the window.
    void DropItems(IPlaylist* iItems, const QPoint& iPoint);
    // The items of a drop for iApply on the GUI thread: a cart's drag at once, local files once
    // their tags are read on the window's file worker (never, when the window went first). False
    // when the drop carries nothing the cartwall takes.
    bool ReadDrop(const QMimeData* iData, std::function<void(IPlaylist* iItems)> iApply);

    void UpdatePageForm();
    void UpdateTabs();
    void UpdateControls();
    void UpdateCurrentItem();

    // The text of a tab as the tab row shows it.
    static QString TabText(const QString& iCaption, const QString& iFilename, bool iModified);

    // Hooks; each starts with the real dialog.
    std::function<QStringList(const TCartwallFileDialog&)> OnFileDialog;
    // A question with Yes and No (and Cancel when asked); the code of the answer.
    std::function<int(const QString& iText, bool iWithCancel, bool iDefaultYes)> OnQuestion;
    std::function<bool(const QString& iTitle, const QString& iPrompt, QString& ioValue)> OnInputQuery;
    // The index of the chosen entry, -1 when none was chosen.
    std::function<int(const QString& iTitle, const QStringList& iEntries)> OnChooseEntry;
    std::function<bool(TColor& ioColor)> OnChooseColor;
    // Shows the page editor modally.
    std::function<void(QDialog&)> OnShowModal;

protected:
    void DoProcessMessage(const TMessageRec& iMessage) override;
    void ApplySkin() override;
    void showEvent(QShowEvent* iEvent) override;
    void hideEvent(QHideEvent* iEvent) override;
    void contextMenuEvent(QContextMenuEvent* iEvent) override;
    void dragEnterEvent(QDragEnterEvent* iEvent) override;
    void dragMoveEvent(QDragMoveEvent* iEvent) override;
    void dropEvent(QDropEvent* iEvent) override;

private:
    // What the close and its questions need of a page, looked at under a moment's look.
    struct TPageLook {
        Ref<ICartwallPageControl> Page;
        bool Confirm = false;
        bool ConfirmClose = false;
        bool Playing = false;
        bool Modified = false;
        bool HasCarts = false;
        QString Filename;
    };
    TPageLook LookAtPage(int iIndex) const;
    // A page being written to a file on a worker: what was written, for the mark once it is there.
    struct TSavedPage {
        Ref<ICartwallPageControl> Page;
        QString Filename;
        // The page's XML as written.
        QString Written;
        bool Shown = false;
    };
    // The page under its new file name, no longer modified unless it changed meanwhile; once.
    void ShowPageSaved(TSavedPage& ioSaved);
    // Asks with the cartwall let go.
    bool CloseCheck(const TPageLook& iPage, int iIndex, bool iAskToClose);
    // The active page's index under a moment's look; -1, the operator told about iWhat, when
    // the cartwall is held.
    int ActivePageIndex(const QString& iWhat);
    void LoadPresetFile(const QString& iFilename);
    void SavePresetFile(const QString& iFilename);
    bool AcceptsDropAt(const QMimeData* iData, const QPoint& iPoint) const;
    QString ConfigFolder() const;
    QString DefaultDirectory(SendalonTypes::TDefaultDirectory iKind) const;
    void BuildMenus();
    // The menu's Numbering and Options entries from what the window last read under the
    // cartwall's lock (fMenuLook): opening the menu never waits for the cartwall.
    void UpdatePopupMenu();
    // A change the operator chose from the menu: made now when the cartwall is free this
    // moment, else kept and tried again shortly, in the order chosen, until kMenuChangeKeptMs
    // have passed; then the operator is told that iWhat was not done.
    void ApplyMenuChange(const QString& iWhat, std::function<void()> iChange);
    void ApplyMenuChanges(std::uint32_t iWaitMs = 0);
    void ToggleMode(TCartwallOnAirMode iMode);
    void ChooseCartColor();
    void OpenFavorite(int iIndex);
    void ReadWaveformOptions();
    void ApplyTabStyle();
    // Runs iLoad on a worker; a failure goes to the system log as iFailure with the reason as %2
    // (%1 already filled in). Once it is done, iThen (when given) runs on the GUI thread with
    // whether iLoad failed, unless the window has gone meanwhile, and the window follows the
    // pages. The result is set once iLoad is done (failed or not).
    std::shared_ptr<std::atomic<bool>> LoadInBackground(const QString& iFailure, std::function<void()> iLoad,
                                                        std::function<void(bool iFailed)> iThen = {});
    // LoadInBackground for an operator's command: waits for it a moment, handling the GUI
    // thread's events (not input) meanwhile; true when it was done within that (the window shows
    // the outcome then, else once it is done). False, with nothing of the window touched after
    // the wait, when the window was deleted during it (the worker's outcome goes with it).
    bool RunFileWork(const QString& iFailure, std::function<void()> iWork,
                     std::function<void(bool iFailed)> iThen = {});
    void FileWorkDone(int iTicket, bool iFailed);
    // How long a menu change the cartwall refused is kept (as a cart's close in design mode).
    static constexpr int kMenuChangeKeptMs = 5000;
    // The pages, tabs and toolbar again once the cartwall's lock is free this moment (else
    // later), then the steps and commands that waited for it.
    void Refresh();
    // Whether the cartwall's lock is free this moment; if not, the operator hears that iWhat
    // was not done.
    bool CartwallFree(const QString& iWhat);
    // As CartwallFree, waiting for the cartwall up to iWaitMs off the GUI thread (its events go
    // on); false also when the window was deleted meanwhile. An empty iWhat tells nothing.
    bool CartwallComesWithin(const QString& iWhat, std::uint32_t iWaitMs);

    ICartwallControl* fCartwallControl;
    std::unique_ptr<TCartwallRetry> fRetry;
    QStringList fPendingCommands;
    // What the menu shows of the cartwall, as last read under its lock (UpdateControls).
    struct TMenuLook {
        SendalonTypes::TCartwallOptions Options;
        SendalonTypes::TCartwallNumbering Numbering = SendalonTypes::cnLeftToRight;
    };
    TMenuLook fMenuLook;
    // Menu changes waiting for the cartwall, in the order chosen.
    struct TMenuChange {
        QString What;
        std::function<void()> Change;
        QDeadlineTimer Kept;
    };
    std::deque<TMenuChange> fMenuChanges;
    std::unique_ptr<TCartwallRetry> fMenuRetry;
    // Outcomes of file work shown under the cartwall's lock (a written page marked saved), kept
    // until the lock comes, in their order.
    std::vector<std::function<void()>> fPendingSteps;
    // What runs on the GUI thread once a worker's file work is done, by ticket; held by the
    // window, so what it keeps goes with the window, before the instance.
    std::map<int, std::function<void(bool)>> fFileWorkThen;
    int fNextTicket = 0;
    // The active page as the tabs show it.
    int fShownPageIndex = -1;
    double fWaveformPosition = 0;
    TCartwallSkin fSkin;
    bool fDesignMode = false;
    QWidget* fToolbarPanel = nullptr;
    std::unique_ptr<TZtButtonToolbarController<TCartwallToolbarButtons>> fToolbar;
    TWaveformDisplay* fWaveformDisplay = nullptr;
    TWaveformOptions fWaveformOptions;
    Ref<IAudioCartwallItem> fCurrentItem;
    Ref<ICartPlayerControl> fCurrentPlayerControl;
    QStringList fFavorites;
    bool fFavoritesLoaded = false;
    int fFavoritesMaxDropdown = 15;
    QWidget* fTabRow = nullptr;
    QTabBar* fTabs = nullptr;
    QToolButton* fAddPage = nullptr;
    QWidget* fPageArea = nullptr;
    TCartwallPageForm* fPageForm = nullptr;
    bool fDontUpdate = false;
    QPoint fLastMousePos;
    QMenu* fPopup = nullptr;
    QMenu* fNumberingMenu = nullptr;
    QMenu* fOptionsMenu = nullptr;
    QMenu* fOpenMenu = nullptr;
    QMenu* fSaveMenu = nullptr;
    QMenu* fFavoritesMenu = nullptr;
    QAction* fRenameAction = nullptr;
    QAction* fSettingsAction = nullptr;
    QAction* fSavePageAction = nullptr;
};

// Waits (at most iTimeoutMs, -1 for ever) until no cartwall command's file is being read any
// more. False on timeout. The studio calls it before the instance goes.
bool WaitForCartwallLoads(int iTimeoutMs = -1);
