#pragma once
// The window of one playlist under playout control: a control bar (ASSIST/AUTO, Stop, Play,
// Next and the end-time box) over the playlist grid, which follows the control through its
// feed and the players' state. The main form creates one per playlist and hosts it, and places
// the player panels of its players. GUI thread.
#include "classes/enums/enum_types.h"
#include "gui/forms/instance_form.h"
#include "gui/playlistwin/insert_position.h"

#include <QtCore/QTimer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class IPlaybackControl;
class IPlaylist;
class IPlaylistItem;
class TControlGridState;
class TPlaybackGrid;
class TPlaylistGridFeed;
class TPlaybackGridEditor;
class ICartwallControl;
class IPlaylistItem;
class TZtCustomButton;
template <class T>
class TZtButtonToolbarController;

class TPlaybackForm : public TBaseInstanceForm {
public:
    TPlaybackForm(QWidget* iParent, IPlaybackControl* iControl, IInstanceData* iInstance, TSkinManager* iSkinManager);
    ~TPlaybackForm() override;

    IPlaybackControl* PlaybackControl() const { return fControl; }
    int Index() const { return fIndex; }
    TPlaybackGrid* Grid() const { return fGrid.get(); }
    // The control's players as the grid sees them (also read by the player countdowns).
    const TControlGridState* GridState() const { return fState.get(); }

    // The bar's options, read from part "gui", section "ControlBar<index>", one on/off key per
    // option without its prefix ("Visible", "Bottom", ...).
    TControlBarOptions ControlBarOptions() const { return fOptions; }

    // The control bar's buttons, as a user presses them.
    void ClickAssistAuto();
    void ClickAssist();
    void ClickAuto();
    void ClickStop();
    void ClickPlay();
    void ClickNext();
    void ClickEndTime();
    void ClickAutoFloat();
    // A click's change of the control, through the window's edit queue; the bar follows.
    void ControlEdit(const char* iWhat, std::function<void(IPlaybackControl*)> iEdit, bool iOpensItems = true);

    // The control bar's button of the kind; null for the kinds this bar does not carry.
    TZtCustomButton* ControlBarButton(TControlBarButton2 iButton) const;
    // Whether the bar shows the button now (hidden by the window's rules or by the skin: false).
    bool ControlBarButtonShown(TControlBarButton2 iButton) const;
    // Whether the button is drawn active (AUTO lit, Play while automation plays...).
    bool ControlBarButtonActive(TControlBarButton2 iButton) const;
    // A click on the control bar's button, as a user gives it.
    void ControlBarButtonClick(TControlBarButton2 iButton, Qt::KeyboardModifiers iShift);

    // What the control bar shows now (read by the main form and tests).
    QString AssistAutoCaption() const;
    bool StopVisible() const;
    QString EndTimeCaption() const;

    // Brings the bar up to date with the control; the window's timer does it every 100 ms.
    void UpdateControlBar();
    // AUTO blinks at 1 Hz while automation plays (with AutomationFlash); iTicks in ms.
    void UpdateAutoButton(std::int64_t iTicks);
    void UpdateDurationButton();

    // Inserts the items with their metadata at the position a browser or a playlist file asks
    // for (ipAuto is left to the caller, which knows the keys; here it counts as ipCursor):
    // before the focused row's item (a gap row stands for the item it precedes; the end without
    // a focused row or when that item has left the list), after the upcoming ones, at the top or
    // the end; the grid follows and the first of them is scrolled into view. Never waits for the
    // control: the insert goes through the window's edit queue, in order with the other edits.
    // False when nothing was there to insert.
    bool InsertItemsAt(IPlaylist* iItems, TInsertPosition iPosition);
    // Whether inserts handed to the worker are still to be made.
    bool InsertsPending() const;
    // Focuses the row of the item in the grid (selecting it) and scrolls it into view; false
    // when the grid shows no row for it.
    bool FocusItem(IPlaylistItem* iItem);

    // The grid's editing layer, with the window's edit queue and its reads of the playlist.
    TPlaybackGridEditor* Editor() const { return fEditor.get(); }
    // The grid row showing an item (-1: none).
    int RowOfItem(IPlaylistItem* iItem) const;
    // The items the mix editor gets in iMode: the selection, or the focused item with the item
    // row above, below or both (the items themselves, in row order). False when the grid's rows
    // for the mode are not all there (a selection needs one item, the neighbour modes two or
    // three); else they are read through the edit queue and handed to iThen on the GUI thread,
    // unless one of them has left the playlist meanwhile (named in the log).
    bool ReadMixEditorItems(TMixEditorMode iMode, std::function<void(Ref<IPlaylist>)> iThen);
    // A click on a row's icon: the row's Extra PFL opens or closes once its item is read (the
    // user needs the item properties right); an item on air starts at its last seconds.
    void IconClicked(int iRow);

    // The grid's double click on an item row the user may edit, and the editor's "Properties"
    // and keys.
    std::function<void(TPlaybackForm*, IPlaylistItem*)> OnEditItem;
    // The grid's request for the mix editor on its items.
    std::function<void(TPlaybackForm*, TMixEditorMode)> OnMixEditor;

    std::function<void(TPlaybackForm*, TPlaylistContentCommand)> OnPlaylistContentCommand;
    // Where the grid's "hooks to the cartwall" go; null while the station has no cartwall.
    void SetCartwall(ICartwallControl* iCartwall);

protected:
    void DoProcessMessage(const TMessageRec& iMessage) override;
    // The control bar's skin: its defaults (AUTO and ASSIST in the station's red and green), then
    // the sections "PlaylistToolbar" and "PlaylistToolbar<index>".
    void ApplySkin() override;
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

private:
    static constexpr std::size_t kBarButtons = std::size_t(cbbMoveDown) + 1;
    // Whether the options and the control's state want the button shown.
    void SetBarButtonWanted(TControlBarButton2 iButton, bool iWanted);
    // Shows the wanted buttons that fit the bar's width, hiding the least needed first.
    void FitControlBar();
    // Inserts before the item iAnchorID where it still is (0: none), else at iIndex (clipped).
    bool InsertItemsBefore(IPlaylist* iItems, int iIndex, std::int64_t iAnchorID);

    IPlaybackControl* fControl;
    int fIndex;
    TDurationButtonType fDurationButtonType = dbtEndTime;
    TControlBarOptions fOptions;
    std::array<bool, kBarButtons> fWanted {};
    QWidget* fControlBar = nullptr;
    std::unique_ptr<TZtButtonToolbarController<TControlBarButton2>> fBar;
    std::unique_ptr<TControlGridState> fState;
    std::unique_ptr<TPlaybackGrid> fGrid;
    std::unique_ptr<TPlaylistGridFeed> fFeed;
    // The item whose row is scrolled into view when it reaches the grid (0: none).
    std::int64_t fScrollToItem = 0;
    // Drags, drops, clipboard, the PLAYLIST commands and the context menu of the grid.
    std::unique_ptr<TPlaybackGridEditor> fEditor;
    QTimer fTimer;
};
