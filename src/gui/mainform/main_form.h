#pragma once
// The playout studio's main form: it creates one playlist window per playlist of the engine and
// wires it to the playlist file commands, keeps the status bar (last log line, ON AIR / OFF AIR,
// the station clock) and the caption, starts the instance at its first show and shuts it down
// when it goes, and answers the remote commands addressed to the main window. Where the playlist
// windows go is left to the concrete form (TAutoMainForm places them by fixed rules). GUI thread.
#include "classes/enums/enum_types.h"
#include "gui/files/playlist_dialogs.h"
#include "gui/forms/instance_form.h"
#include "gui/playlistwin/playback_form.h"

#include <QtCore/QTimer>

#include <memory>
#include <vector>

class IPlayoutEngine;
class TToolWindowList;
class QAction;
class QLabel;
class QToolBar;
class QMessageBox;
class QSplitter;
class QVBoxLayout;

class TMainForm : public TBaseInstanceForm {
public:
    ~TMainForm() override;

    IPlayoutEngine* Engine() const { return fEngine.get(); }
    int PlaylistWindowCount() const { return int(fPlaybackForms.size()); }
    TPlaybackForm* PlaylistWindow(int iIndex) const { return fPlaybackForms.at(std::size_t(iIndex)); }

    // The toolbar's actions by their names: "New", "Open", "Save", "SaveAs" (playlist 0).
    QAction* ToolbarAction(const QString& iName) const;
    // Carries out a playlist file command for playlist iIndex.
    void PlaylistFileCommand(int iIndex, TPlaylistContentCommand iKind);
    // Whether the playlist's content may be replaced: asks to save changed content first.
    bool ConfirmSavePlaylist(int iIndex);
    // The file dialogs ask through this (tests); empty: the real dialog.
    void SetFileDialogAsker(TFileDialogAsker iAsk) { fAsk = std::move(iAsk); }

    QString StatusText(int iPanel) const;
    void UpdateMainCaption();
    void UpdateStatusBar();

    // The screen objects of part "screenobjects"; null before the windows are made.
    TToolWindowList* ScreenObjects() const { return fScreenObjects.get(); }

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

    QWidget* MainArea() const { return fMainArea; }

    void DoProcessMessage(const TMessageRec& iMessage) override;
    void showEvent(QShowEvent* iEvent) override;
    void closeEvent(QCloseEvent* iEvent) override;

private:
    void ExecuteRemoteCommand(const QString& iCommand);
    void ShowMessageNonModal(const QString& iText);
    void FirstShow();
    // Creates and shows the enabled screen objects: floating ones as tool windows (above the
    // studio with "always on top"), the others docked in a row above (placements at the top,
    // left, right or middle) or below (placements at the bottom) the playlist windows.
    void CreateScreenObjects();

    Ref<IPlayoutEngine> fEngine;
    // gui [General] "ClockFormat" (clock and log lines) and [LogStatusbar] (the categories whose
    // entries reach panel 0).
    QString fClockFormat;
    SendalonTypes::TLogCategories fLogCategories;
    std::vector<TPlaybackForm*> fPlaybackForms;
    QToolBar* fToolBar = nullptr;
    QWidget* fMainArea = nullptr;
    QWidget* fToolsTop = nullptr;
    QWidget* fToolsBottom = nullptr;
    std::unique_ptr<TToolWindowList> fScreenObjects;
    QLabel* fStatusLog = nullptr;
    QLabel* fStatusOnAir = nullptr;
    QLabel* fStatusClock = nullptr;
    QTimer fClock;
    TFileDialogAsker fAsk;
    bool fFirstShow = true;
    bool fShutDown = false;
};

// The default main form: the playlist windows above each other (with splitters) in the main
// area, or the one playlist window filling it.
class TAutoMainForm : public TMainForm {
public:
    TAutoMainForm(IInstanceData* iInstance, TSkinManager* iSkinManager);

protected:
    void PrepareLayout() override;
    void PlacePlaylistWindow(int iIndex, TPlaybackForm* iForm) override;

private:
    QSplitter* fSplitter = nullptr;
};
