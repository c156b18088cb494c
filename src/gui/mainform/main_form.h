#pragma once
// The playout studio's main form: it creates one playlist window per playlist of the engine and
// wires it to the playlist file commands, keeps the status bar (last log line, ON AIR / OFF AIR,
// the station clock) and the caption, starts the instance at its first show and shuts it down
// when it goes, and answers the remote commands addressed to the main window. Where the playlist
// windows go is left to the concrete form (TAutoMainForm places them by fixed rules). GUI thread.
#include "classes/enums/enum_types.h"
#include "gui/files/playlist_dialogs.h"
#include "gui/forms/instance_form.h"
#include "gui/playlistwin/insert_position.h"
#include "gui/playlistwin/playback_form.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>
#include <QtCore/QTimer>

#include <memory>

class TAlbumArtService;
#include <vector>

class IPlayoutEngine;
class IPlaylist;
class IPlaylistItem;
class TBaseBrowserHostForm;
class TBaseToolWindowForm;
class TBaseHelperWindowForm;
class TCartwallForm;
class IHelperFormAdapter;
class TEditPlaylistItemForm;
class TMixEditorForm;
class TOrdinaryPlayerForm;
class QMenu;
class TToolWindowList;
class QAction;
class QLabel;
class QToolBar;
class QMessageBox;
class QSplitter;
class QTabWidget;
class QVBoxLayout;

class TMainForm : public TBaseInstanceForm {
public:
    ~TMainForm() override;

    IPlayoutEngine* Engine() const { return fEngine.get(); }
    int PlaylistWindowCount() const { return int(fPlaybackForms.size()); }
    TPlaybackForm* PlaylistWindow(int iIndex) const { return fPlaybackForms.at(std::size_t(iIndex)); }
    // The panel of player iPlayer of playlist iPlaylist; the count per playlist.
    int PlayerPanelCount(int iPlaylist) const { return int(fPlayers.at(std::size_t(iPlaylist)).size()); }
    TOrdinaryPlayerForm* PlayerPanel(int iPlaylist, int iPlayer) const
    {
        return fPlayers.at(std::size_t(iPlaylist)).at(std::size_t(iPlayer));
    }

    // The toolbar's actions by their names: "New", "Open", "Save" and "Edit". With one playlist
    // New clears it; with several it opens a menu, as Open and Save always do.
    QAction* ToolbarAction(const QString& iName) const;
    // The entry of the New, Open or Save menu that runs iKind for playlist iIndex (with one
    // playlist New is the toolbar's action itself); null when there is none.
    QAction* FileCommandAction(TPlaylistContentCommand iKind, int iIndex) const;
    // How long any wait of the operator's for a playlist lasts at most: a playlist file command
    // (its save question, its reads and its change of the content), and each look of the close.
    // The automation holds a playlist while an item of it opens, seconds on a slow share and for
    // good on one that stopped answering; an operator waiting longer is locked out of the studio.
    static constexpr int kPlaylistWaitMs = 5000;
    // Carries out a playlist file command for playlist iIndex. When the playlist does not come
    // within kPlaylistWaitMs, nothing of it changes (the edits stay queued, the recovery copy
    // stands): the operator is told that the playlist is still opening an item and to try again,
    // the log says which command gave up.
    void PlaylistFileCommand(int iIndex, TPlaylistContentCommand iKind);
    // Whether the playlist's content may be replaced: asks to save changed content first (only
    // when its grid asks for the confirmation). False, the operator told, when the playlist did
    // not come in time.
    bool ConfirmSavePlaylist(int iIndex);
    // What a save question may come to when its look at the playlist may wait only so long.
    enum class TSaveQuestion { Go, Cancelled, Held };
    // As ConfirmSavePlaylist, but its look at the playlist (the window's queued edits first, then
    // the control's lock) waits at most iWaitMs, and so does the save that Yes asks for: Held
    // when the playlist did not come within it (nothing said to the operator: the caller decides).
    TSaveQuestion ConfirmSavePlaylistWithin(int iIndex, int iWaitMs);
    // The same for every playlist in order; false at the first Cancel.
    bool ConfirmSaveAll();
    // Closes the window as the operator's close does, without its questions (a running player,
    // changed contents): the service manager or the terminal asked the studio to stop, and
    // nobody may be there to answer. iReason goes to the system log.
    void CloseWithoutQuestions(const QString& iReason);
    // Work of the windows that may outlive them (a pre-listening open, dropped files, playlist
    // edits, cartwall files) is waited for this long altogether when the form goes. Long enough
    // for an open on a slow share, which ends within seconds when it ends at all; far less than
    // a service manager gives a stop before it kills (90 s by default). What is still under way
    // then is given up: the form names it in the log and in the list below.
    static constexpr int kCloseWaitMs = 15000;
    // The form's end adds to oLeft (which outlives the form) what it did not wait for any
    // longer: that still uses the instance and playout, whose orderly end would wait for it, so
    // the studio must not end them in order (see TBasePlayoutMainWindow::Run).
    void ReportLeftAtCloseTo(QStringList* oLeft) { fLeftAtClose = oLeft; }
    // Once closed, before the form goes: runs the GUI thread's events (no user input) until no
    // playlist window has edits waiting or under way, or iDeadline. What is still unfinished
    // then, one text per playlist naming its edits; empty when all are done. GUI thread.
    QStringList WaitForPlaylistEdits(const QDeadlineTimer& iDeadline);

    // The playlist window whose grid had the keyboard focus last (playlist 0's until another
    // had it); null without playlists.
    TPlaybackForm* LastFocusedWindow() const;

    // The item dialog, non-modal, for iItem of the window's playlist: Previous and Next walk the
    // window's rows; for a new item OK inserts it at the insertion point of the last focused
    // playlist window. Null when only one dialog may be open and one is.
    TEditPlaylistItemForm* ShowItemProperties(IPlaylistItem* iItem, TPlaybackForm* iWindow, bool iIsNew);
    // The dialog for a new item, which OK inserts.
    TEditPlaylistItemForm* InsertNewItem(IPlaylistItem* iItem);
    // The toolbar's Edit: the dialog for the focused item of the last focused playlist window.
    void EditFocusedItem();

    // The playlist into which browsers and database windows insert; gui [General]
    // "BrowserInsertTarget" at start.
    int BrowserInsertTarget() const { return fBrowserInsertTarget; }
    void SetBrowserInsertTarget(int iIndex) { fBrowserInsertTarget = iIndex; }
    // Inserts what a browser hands over into the target playlist at iPosition (ipAuto: by the
    // keys held now). False when nothing was inserted: no such playlist or nothing to insert.
    bool BrowserInsert(IPlaylist* iItems, TInsertPosition iPosition);
    // What ipAuto means with these keys held: Shift the top, Ctrl the end, else the cursor.
    static TInsertPosition ResolveInsertPosition(TInsertPosition iPosition, Qt::KeyboardModifiers iModifiers);
    // The file dialogs ask through this (tests); empty: the real dialog.
    void SetFileDialogAsker(TFileDialogAsker iAsk) { fAsk = std::move(iAsk); }

    // The status bar's panels: 0 the last log line (whole; the panel shows what fits), 1 ON AIR
    // or OFF AIR, 2 the clock.
    QString StatusText(int iPanel) const;
    // What the status bar says for a log line: the line itself, except that a handler's failure
    // reported with internal names says what failed in the operator's words (the log keeps the
    // line).
    static QString OperatorStatusText(const QString& iLogMessage);
    // The box that shows remotes' "SHOWMESSAGE" texts, one at a time; null while none is open.
    QWidget* RemoteMessageBox() const { return fRemoteMessage.data(); }
    void UpdateMainCaption();
    void UpdateStatusBar();

    // The browser host (the side column, or a window of its own with boSeparateWindow) and what
    // "BROWSER SHOW", "BROWSER HIDE", "BROWSER SHOW/HIDE" and the Browser button show and hide.
    TBaseBrowserHostForm* BrowserHost() const { return fBrowserHost.get(); }
    QWidget* BrowserShowHideControl() const { return fBrowserShowHideControl; }
    void SetBrowserVisible(bool iVisible);

    // The mix editor, one window reused for every request; null until the first.
    TMixEditorForm* MixEditor() const { return fMixEditor; }
    // Opens the mix editor on the window's items for iMode (nothing when the grid has not got
    // them); every mode but the selection zooms to the first mix point. False when not opened.
    bool ShowMixEditor(TPlaybackForm* iWindow, TMixEditorMode iMode);
    // The toolbar's mode ("preferences" [MainForm] "MixEditorMode"); setting it writes it.
    TMixEditorMode MixEditorMode() const { return fMixEditorMode; }
    void SetMixEditorMode(TMixEditorMode iMode);
    // The menu of the four modes (the Mix Editor button's right click).
    QMenu* MixEditorModeMenu() const { return fMixEditorModeMenu; }

    // The cartwall window; null when the engine has no cartwall. With gui [Cartwall] "OwnWindow"
    // it is a window of its own, else the concrete form places it (PlaceCartwall).
    TCartwallForm* Cartwall() const { return fCartwall; }
    bool CartwallOwnWindow() const { return fCartwallOwnWindow; }
    TCartwallWindowOptions CartwallWindowOptions() const { return fCartwallWindowOptions; }
    // The Cartwall button: a window of its own comes to the front, an embedded one shows or hides.
    void ToggleCartwall();

    // The "Windows" menu (a toolbar button) with one entry per helper window available for the
    // instance; the button is hidden when there is none.
    QMenu* WindowsMenu() const { return fWindowsMenu; }
    // Opens the helper window of entry iIndex once its user task is allowed (asking to sign in),
    // the same window again on every later choice; null when refused or there is no such entry.
    TBaseHelperWindowForm* ShowHelperWindow(int iIndex);
    // The "Control Panel" command: once the configuration task is allowed (asking to sign in),
    // the control panel on the page last active, shown modally; false when refused or cancelled.
    bool ShowControlPanel();

    // The screen objects of part "screenobjects"; null before the windows are made.
    TToolWindowList* ScreenObjects() const { return fScreenObjects.get(); }

    // Shown with mfoStatusBar.
    QWidget* StatusBar() const { return fStatusBar; }
    // gui [MainWindow], one on/off key per option without "mfo".
    TMainFormOptions MainFormOptions() const { return fMainFormOptions; }

    // GetPreferencesSection: "MainWindow".
    QString GetPreferencesSection() const override { return QStringLiteral("MainWindow"); }

protected:
    TMainForm(IInstanceData* iInstance, TSkinManager* iSkinManager);
    // The second half of the construction, once the concrete form is complete: makes the
    // windows through the placement operations below.
    void CreateWindows();

    // Before any playlist window exists.
    virtual void PrepareLayout() = 0;
    // Puts the playlist window of playlist iIndex in its place.
    virtual void PlacePlaylistWindow(int iIndex, TPlaybackForm* iForm) = 0;
    // Puts the panel of player iPlayer of playlist iPlaylist in its place.
    virtual void PlacePlayer(int iPlaylist, int iPlayer, TOrdinaryPlayerForm* iPanel) = 0;
    // A panel's look changed (and once all exist): the layout follows the panels' heights.
    virtual void UpdatePlayerHeights() { }
    // Puts the embedded cartwall window in its place.
    virtual void PlaceCartwall(TCartwallForm* iCartwall) = 0;
    // Puts the browser host in its place; returns what shows and hides it.
    virtual QWidget* PlaceBrowser(TBaseBrowserHostForm* iHost) = 0;
    // Puts a screen object placed at the browser's top or bottom; false leaves it to the rows
    // above and below the playlists.
    virtual bool PlaceScreenObject(TBaseToolWindowForm* iForm) { Q_UNUSED(iForm); return false; }
    bool PlayersInitialized() const { return fPlayersInitialized; }

    QWidget* MainArea() const { return fMainArea; }

    void DoProcessMessage(const TMessageRec& iMessage) override;
    void showEvent(QShowEvent* iEvent) override;
    void closeEvent(QCloseEvent* iEvent) override;

private:
    void ExecuteRemoteCommand(const QString& iCommand);
    void CreateFileMenus();
    void UpdateActions();
    // The row of the dialog's item in its window, walked by iStep with wrapping over the item
    // rows; the dialog loads the item found.
    void StepItemDialog(TEditPlaylistItemForm* iDialog, int iStep);
    bool SaveNewItem(TEditPlaylistItemForm* iDialog);
    void ShowMessageNonModal(const QString& iText);
    void FirstShow();
    // Creates and shows the enabled screen objects: floating ones as tool windows (above the
    // studio with "always on top"), the others docked in a row above (placements at the top,
    // left, right or middle) or below (placements at the bottom) the playlist windows.
    void CreateScreenObjects();
    void CreateBrowserHost();
    void CreateMixEditorButton();
    void CreateCartwall();
    void CreateHelperWindowsMenu();
    // A player of playlist window iIndex plays, without waiting for its playlist.
    bool PlaylistPlays(std::size_t iIndex) const;
    // No cart of any page plays.
    bool CartwallIdle() const;

    Ref<IPlayoutEngine> fEngine;
    // The cover pictures of the grids, cached in the root folder's "AlbumArt.db"; null when the
    // cache could not be made (the grids then read tags each time).
    Ref<TAlbumArtService> fAlbumArt;
    TMainFormOptions fMainFormOptions;
    // gui [General] "ClockFormat" (clock and log lines) and [LogStatusbar] (the categories whose
    // entries reach panel 0).
    QString fClockFormat;
    SendalonTypes::TLogCategories fLogCategories;
    std::vector<TPlaybackForm*> fPlaybackForms;
    std::vector<std::vector<TOrdinaryPlayerForm*>> fPlayers;
    bool fPlayersInitialized = false;
    QToolBar* fToolBar = nullptr;
    QMenu* fNewMenu = nullptr;
    QMenu* fOpenMenu = nullptr;
    QMenu* fSaveMenu = nullptr;
    QAction* fEditAction = nullptr;
    TPlaybackForm* fLastFocused = nullptr;
    int fBrowserInsertTarget = 0;
    QWidget* fMainArea = nullptr;
    QWidget* fToolsTop = nullptr;
    QWidget* fToolsBottom = nullptr;
    std::unique_ptr<TToolWindowList> fScreenObjects;
    std::unique_ptr<TBaseBrowserHostForm> fBrowserHost;
    QWidget* fBrowserShowHideControl = nullptr;
    QAction* fBrowserAction = nullptr;
    TMixEditorForm* fMixEditor = nullptr;
    TMixEditorMode fMixEditorMode = memSelection;
    QAction* fMixEditorAction = nullptr;
    QMenu* fMixEditorModeMenu = nullptr;
    TCartwallForm* fCartwall = nullptr;
    bool fCartwallOwnWindow = false;
    TCartwallWindowOptions fCartwallWindowOptions;
    QAction* fCartwallAction = nullptr;
    QMenu* fWindowsMenu = nullptr;
    QAction* fWindowsAction = nullptr;
    QAction* fControlPanelAction = nullptr;
    QList<Ref<IHelperFormAdapter>> fHelperAdapters;
    // One window per entry, made at its first choice; they have no parent and go with the form.
    std::vector<std::unique_ptr<TBaseHelperWindowForm>> fHelperWindows;
    QWidget* fStatusBar = nullptr;
    QLabel* fStatusLog = nullptr;
    QPointer<QMessageBox> fRemoteMessage;
    QLabel* fStatusOnAir = nullptr;
    QLabel* fStatusClock = nullptr;
    QTimer fClock;
    TFileDialogAsker fAsk;
    // The caption is read again shortly: the first playlist's control was busy.
    bool fCaptionRetry = false;
    bool fFirstShow = true;
    bool fShutDown = false;
    bool fCloseWithoutQuestions = false;
    QStringList* fLeftAtClose = nullptr;
    // A playlist file command: false when the playlist did not come within iWaitMs at one of its
    // waits (then nothing of the playlist changed and nothing is said).
    bool RunPlaylistFileCommand(int iIndex, TPlaylistContentCommand iKind, int iWaitMs);
    // Tells the operator that playlist iIndex is still opening an item, so iCommand (a command's
    // name for the log) was not carried out.
    void TellPlaylistHeld(int iIndex, const QString& iCommand);
    // By playlist window: whether its control's lock did not come within iWaitMs altogether.
    // GUI thread; its events go on meanwhile (no user input).
    std::vector<bool> BusyPlaylists(int iWaitMs);
};

// The default main form: one playlist window fills the main area; several are stacked (side by
// side with mfoPlaylistsSideBySide) with splitters, sized evenly at the first resize, or put on
// tabs with mfoPlaylistTabs (captions gui [Playlist<n>] "TabCaption"). The player panels of all
// playlists share one row below them, as tall as the tallest panel asks; with tabs and
// mfoPlayerTabs each tab carries the row of its own playlist's players instead. The browser host
// takes a column at the right ("preferences" [MainForm] "BrowserWidth"), above the players' row
// or, with boFullHeight, beside it too.
class TAutoMainForm : public TMainForm {
public:
    TAutoMainForm(IInstanceData* iInstance, TSkinManager* iSkinManager);
    ~TAutoMainForm() override;

    // The splitter between the playlist windows; null with one playlist or with tabs.
    QSplitter* PlaylistSplitter() const { return fSplitter; }
    // The tabs of the playlist windows; null unless mfoPlaylistTabs with several playlists.
    QTabWidget* PlaylistTabs() const { return fTabs; }
    // The row of the player panels (of every playlist, or of playlist iIndex with player tabs).
    QWidget* PlayerRow(int iIndex = 0) const;
    bool PlayersInTabs() const { return fPlayersInTabs; }
    // The browser column right of the playlists (beside the players too with boFullHeight);
    // null when the browser has a window of its own.
    QWidget* BrowserColumn() const { return fRight; }

protected:
    void PrepareLayout() override;
    void PlacePlaylistWindow(int iIndex, TPlaybackForm* iForm) override;
    void PlacePlayer(int iPlaylist, int iPlayer, TOrdinaryPlayerForm* iPanel) override;
    void UpdatePlayerHeights() override;
    // Below the playlists, 300 pixels high (then fitted to its grid); without playlists it
    // takes the whole area left of the browser column.
    void PlaceCartwall(TCartwallForm* iCartwall) override;
    QWidget* PlaceBrowser(TBaseBrowserHostForm* iHost) override;
    // Into the browser column: browser-top objects above the host in list order, browser-bottom
    // ones below it.
    bool PlaceScreenObject(TBaseToolWindowForm* iForm) override;
    void showEvent(QShowEvent* iEvent) override;

private:
    // Each playlist but the last gets the n-th part of the area less the 2-pixel splitter after
    // it; the last takes the rest.
    void InitializeSplitter();

    QWidget* NewPlayerRow(QWidget* iParent);
    // The column right of the playlists, made on first need.
    QWidget* BrowserColumnMade();

    QWidget* fPlaylists = nullptr;
    QSplitter* fLeftRight = nullptr;
    QWidget* fLeft = nullptr;
    QWidget* fRight = nullptr;
    int fTopScreenObjects = 0;
    QSplitter* fSplitter = nullptr;
    QTabWidget* fTabs = nullptr;
    QWidget* fPlayerRow = nullptr;
    std::vector<QWidget*> fTabPlayerRows;
    bool fPlayersInTabs = false;
    bool fMustInitializeSplitters = false;
};
