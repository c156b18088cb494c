// The player panel's commands: its buttons, volume and time clicks, files and list items dropped
// on it, its context menu, and the panel of a playlist's player with its menu and text commands.
#include "gui/players/player_panel.h"
#include "gui/players/player_panel_locks.h"

#include "app/instance/instance.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "app/factory/factory.h"
#include "gui/dialogs/dialogs.h"
#include "gui/files/playlist_dialogs.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "gui/paint/peakmeter.h"
#include "gui/players/player_drag_panel.h"
#include "gui/players/playlist_drag.h"
#include "gui/players/volume_slider.h"
#include "gui/textree/list_drag.h"
#include "gui/playstate/control_grid_state.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "playlist/playlist/audio_source_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "audio/mux/container_playlist_item.h"
#include "playout/control/playback_control.h"
#include "playout/players/ordinary_player_control.h"
#include "playout/players/player_control.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QDrag>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include <cmath>

using namespace SendalonTypes;
using namespace SendalonGUITypes;
using namespace Qt::Literals::StringLiterals;
using player_panel_locks::Key;
using player_panel_locks::TPlayerRead;
using player_panel_locks::TPlayerTryUpdate;

// Runs one button's command on the player, with the whole switch inside one update. UpdateDisplay
// comes after that update has ended, so the panel is refreshed from the state the command left
// behind.
void TBasePlayerForm::ExecuteButton(TPlayerButton iButton)
{
    GuiGuarded("Player button", [&] {
        // Begun outside the try on purpose: if it throws, no update is open and EndUpdate must not
        // run. From here on each way out passes exactly one EndUpdate, the catch before it
        // rethrows or the line after it.
        fPlayerControl->BeginUpdate();
        try {
            switch (iButton) {
            case btnStart: fPlayerControl->ExecutePlayerCommand(pcStart); break;
            case btnStop: fPlayerControl->ExecutePlayerCommand(pcStop); break;
            case btnPause: fPlayerControl->ExecutePlayerCommand(pcPause); break;
            case btnClose: fPlayerControl->ExecutePlayerCommand(pcClose); break;
            case btnPFL: fPlayerControl->ExecutePlayerCommand(pcPFLOnOff); break;
            case btnFadeOut: fPlayerControl->ExecutePlayerCommand(pcFadeOut); break;
            case btnReset: fPlayerControl->ExecutePlayerCommand(pcReset); break;
            // Looping is an option and not a command, so the set is read, one element is flipped
            // and the whole set is written back. The other options keep their values: a set with
            // looping and one more option comes back with only the other one.
            case btnLoop: {
                TPlayerControlOptions options = fPlayerControl->GetOptions();
                options.Set(poLoopAudio, !options.Contains(poLoopAudio));
                fPlayerControl->SetOptions(options);
                break;
            }
            }
        } catch (...) {
            fPlayerControl->EndUpdate();
            throw;
        }
        fPlayerControl->EndUpdate();
    });
    UpdateDisplay();
}

// Shows a level on the slider and in its tooltip without calling SetVolume on the player; the way
// from slider to player is VolumeChanged.
void TBasePlayerForm::SetVolumeSlider(float iDB)
{
    SetVolumeSliderLevel(*fVolume, iDB);
    fVolume->setToolTip(VolumeSliderText(iDB));
}

void TBasePlayerForm::VolumeChanged(int iPosition)
{
    // The position is turned into decibels on the slider's own scale. The player gets the level
    // first, so a SetVolume that throws leaves the shown level as it was.
    GuiGuarded("Player volume", [&] {
        const float db = VolumeSliderLevel(*fVolume, iPosition);
        fPlayerControl->SetVolume(db);
        ShowVolumeSliderLevel(*fVolume, db);
    });
}

// Decides what a left press means, in a fixed order: a click on the time, then the configured
// click command, then a possible drag. True means the press is used up; on false mousePressEvent
// hands it to the base class. Shift bypasses the click command, so on a panel that has one, Shift
// is needed both to click the time and to start a drag.
bool TBasePlayerForm::PanelPress(const QPoint& iStatusPos, bool iOnStatus, ::Qt::KeyboardModifiers iModifiers,
                                 const QPoint& iGlobalPos)
{
    const bool shift = iModifiers.testFlag(::Qt::ShiftModifier);
    // A start point left by an earlier press must not survive, or the next move would measure its
    // distance from the old place.
    fDragStart.reset();
    // The press is only noted here and the mode changes in TimeReleased. A time rectangle with a
    // negative left edge is never hit, whatever the position.
    if (iOnStatus && (fClickCommand == pcNone || shift) && fTimeRect.left() >= 0 && fTimeRect.contains(iStatusPos)) {
        fTimeClicked = true;
        return false;
    }
    fTimeClicked = false;
    if (fClickCommand != pcNone && !shift) {
        GuiGuarded("Player click command", [&] { fPlayerControl->ExecutePlayerCommand(fClickCommand); });
        UpdateDisplay();
        return true;
    }
    // With dragging allowed, this press may become a drag of the item once the mouse moves far
    // enough; a press without a move is no drag.
    if (fOptions.Contains(poDragging) && fState != psEmpty) {
        fDragStart = iGlobalPos;
        return true;
    }
    return false;
}

void TBasePlayerForm::PanelMove(const QPoint& iGlobalPos, ::Qt::MouseButtons iButtons)
{
    if (!fDragStart)
        return;
    // The left button is already up, so the release never reached this panel; the pending drag is
    // dropped instead of starting under a free mouse.
    if (!iButtons.testFlag(::Qt::LeftButton)) {
        fDragStart.reset();
        return;
    }
    // The distance is the sum of both axes: with a start distance of 10, a move of 6 across and 4
    // down starts the drag, while 5 and 4 does not.
    if ((iGlobalPos - *fDragStart).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before StartDrag, because QDrag::exec runs until the drop and handles events
    // meanwhile; a move arriving then must not start a second drag.
    fDragStart.reset();
    StartDrag();
}

void TBasePlayerForm::mousePressEvent(QMouseEvent* iEvent)
{
    // Passes no status position and false for iOnStatus, so a press that arrives here can never
    // count as a click on the time.
    if (iEvent->button() != ::Qt::LeftButton
        || !PanelPress({}, false, iEvent->modifiers(), iEvent->globalPosition().toPoint()))
        TBaseInstanceForm::mousePressEvent(iEvent);
}

void TBasePlayerForm::mouseMoveEvent(QMouseEvent* iEvent)
{
    PanelMove(iEvent->globalPosition().toPoint(), iEvent->buttons());
    TBaseInstanceForm::mouseMoveEvent(iEvent);
}

void TBasePlayerForm::mouseReleaseEvent(QMouseEvent* iEvent)
{
    fDragStart.reset();
    TBaseInstanceForm::mouseReleaseEvent(iEvent);
}

QWidget* TBasePlayerForm::DragSource() const { return fDragPanel; }

// Builds the data for a drag of the player's item, or returns null when there is no factory or the
// player is empty. The caller owns the result; StartDrag passes it on to the QDrag.
TPlaylistDragData* TBasePlayerForm::CreateDragData()
{
    IFactory* factory = FactoryOf(Instance());
    if (!factory)
        return nullptr;
    Ref<IPlaylist> items = QueryRef<IPlaylist>(fDragPanel->GetDragData(IID_IPlaylist));
    if (!items || items->GetCount() == 0)
        return nullptr;
    auto* data = new TPlaylistDragData(items, fDragPanel);
    // Targets that do not know the studio's own drag read the item from the list format.
    std::unique_ptr<QMimeData> list(MakeListDragMimeData(items.get()));
    // The formats are copied over one by one, as the list object is freed at the end of this
    // method while the drag data lives on.
    for (const QString& format : list->formats())
        data->setData(format, list->data(format));
    return data;
}

void TBasePlayerForm::StartDrag()
{
    TPlaylistDragData* data = nullptr;
    GuiGuarded("Player drag", [&] { data = CreateDragData(); });
    if (!data)
        return;
    // Counts only drags that really begin; an empty player has already returned above.
    ++fDragCount;
    // Not deleted here: Qt disposes of the drag object once the drag is over, and the drag owns
    // its mime data.
    auto* drag = new QDrag(fDragPanel);
    drag->setMimeData(data);
    // The player keeps its item: whatever the target answers, this is a copy.
    drag->exec(::Qt::CopyAction);
}

TPlayerDragPanel::TPlayerDragPanel(QWidget* iParent, IPlayerControl* iPlayer, IInstanceData* iInstance)
    : QWidget(iParent), fPlayer(iPlayer), fInstance(iInstance)
{
    setObjectName(u"PlayerDragPanel"_s);
}

// Answers whether GetDragData would find an item. Another list type gives false here, where
// GetDragData throws. The read lock may wait for the player.
bool TPlayerDragPanel::HasDragData(const QUuid& iListGUID)
{
    if (iListGUID != IID_IPlaylist)
        return false;
    TPlayerRead read(fPlayer);
    return bool(fPlayer->GetItem());
}

// Returns a new list with a copy of the player's item. An empty player gives an empty list and a
// missing factory gives null, so callers have to test for both, as CreateDragData does.
Ref<ISerializableList> TPlayerDragPanel::GetDragData(const QUuid& iListGUID)
{
    if (iListGUID != IID_IPlaylist)
        throw Exception(u"Invalid data type"_s);
    IFactory* factory = FactoryOf(fInstance);
    if (!factory)
        return {};
    Ref<IPlaylist> list = factory->CreatePlaylist();
    Ref<IPlaylistItem> item;
    {
        // The lock covers only fetching the item. The reference keeps the item alive afterwards,
        // so the cloning below does not hold up the player.
        TPlayerRead read(fPlayer);
        item = fPlayer->GetItem();
    }
    // A copy: the target may load or insert it while this player keeps playing its own.
    if (item)
        list->Add(QueryRef<IPlaylistItem>(item->Clone().get()).get());
    return QueryRef<ISerializableList>(list);
}

// Turns foreign drag data into a playlist and remembers it, since CanDrop asks again at each mouse
// move and reading files each time would be slow. Only a list is remembered: after a null result
// the next call tries again.
Ref<IPlaylist> TBasePlayerForm::DroppedFiles(const QMimeData* iData)
{
    if (fDroppedFilesOf != iData || !fDroppedFiles) {
        // The key is set and the old list dropped before anything is read, so a read that throws
        // cannot leave the previous drag's items standing for this data.
        fDroppedFilesOf = iData;
        fDroppedFiles = nullptr;
        if (iData && iData->hasFormat(ListDragMimeType())) {
            // A list of the studio's (the playlist grid, another studio's list): its items as
            // the program's playlist XML, read as copies. Malformed XML takes nothing.
            try {
                fDroppedFiles = PlaylistFromListDrop(Instance(), iData, nullptr);
            } catch (const std::exception& e) {
                GuiLogWarning(u"A dropped list could not be read: %1"_s.arg(QString::fromUtf8(e.what())));
            }
        } else if (iData && iData->hasUrls()) {
            // The list format is preferred; file URLs count only without it. With no factory there
            // are no default import tasks, and the files are read with an empty set.
            IFactory* factory = FactoryOf(Instance());
            fDroppedFiles = DroppedFilesToPlaylistItems(Instance(), iData, factory ? factory->GetDefaultImportTasks()
                                                                                    : SendalonTypes::TFileImportTasks(),
                                                        nullptr);
        }
    }
    return fDroppedFiles;
}

// Asks the player whether it would open the dragged data, without changing the player. The answer
// starts as false, and each early return in the guarded part leaves it so.
bool TBasePlayerForm::CanDrop(const QMimeData* iData)
{
    bool accept = false;
    GuiGuarded("Player drag", [&] {
        IPlaylist* items = nullptr;
        // Declared outside the branch because the bare pointer above will point at this list;
        // within the branch the list could be released before CanOpen uses it.
        Ref<IPlaylist> files;
        if (const auto* drag = dynamic_cast<const TPlaylistDragData*>(iData)) {
            // The panel's own item dragged back onto it.
            if (drag->Source() == this || (drag->Source() && drag->Source()->isWidgetType()
                                           && isAncestorOf(static_cast<const QWidget*>(drag->Source()))))
                return;
            // A studio drag may carry several items here. Only the first is shown to CanOpen; how
            // several are loaded is settled in LoadDroppedItems.
            items = drag->Items();
        } else {
            // A list dragged from the grid or another application's drop: one item, as a player
            // holds one.
            files = DroppedFiles(iData);
            if (!files || files->GetCount() != 1)
                return;
            items = files.get();
        }
        if (!items || items->GetCount() == 0)
            return;
        fPlayerControl->CanOpen(items->GetItem(0).get(), accept);
    });
    return accept;
}

// Opens an item in the player and turns a standard exception into a log entry, a message to the
// user and false. The metadata may be null, as it is for the containers LoadDroppedItems builds.
bool TBasePlayerForm::OpenDropped(IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata)
{
    try {
        fPlayerControl->Open(iItem, iMetadata, nullptr);
        return true;
    } catch (const std::exception& e) {
        // The text is translated with its placeholder still in it and the reason is filled in
        // afterwards; the other way round, no translation could match.
        const QString text = TranslateText("Error loading player: %s").replace(u"%s"_s, QString::fromUtf8(e.what()));
        if (ISystemLog* log = Instance()->GetSystemLog())
            log->Log(SendalonTypes::lcError, text);
        ShowErrorMessage(text);
        return false;
    }
}

// Tests the data once more before loading, since the player may have changed after the last mouse
// move. Data from outside comes from the list that CanDrop has just read, so the files are not
// read twice.
bool TBasePlayerForm::Drop(const QMimeData* iData, ::Qt::KeyboardModifiers iModifiers)
{
    bool done = false;
    if (CanDrop(iData))
        GuiGuarded("Player drop", [&] {
            if (const auto* drag = dynamic_cast<const TPlaylistDragData*>(iData)) {
                LoadDroppedItems(drag->Items(), iModifiers);
                done = true;
            } else if (Ref<IPlaylist> files = DroppedFiles(iData); files && files->GetCount() == 1) {
                done = OpenDropped(files->GetItem(0).get(), files->GetMetadata(0).get());
            }
        });
    // The remembered list is keyed by the address of the mime data, and a later drag may get the
    // same address. It is therefore forgotten after each drop, taken or not, and when the drag
    // leaves the panel.
    fDroppedFilesOf = nullptr;
    fDroppedFiles = nullptr;
    UpdateDisplay();
    return done;
}

void TBasePlayerForm::dragEnterEvent(QDragEnterEvent* iEvent)
{
    if (CanDrop(iEvent->mimeData()))
        iEvent->acceptProposedAction();
    else
        iEvent->ignore();
}

void TBasePlayerForm::dragMoveEvent(QDragMoveEvent* iEvent)
{
    // Asked again at each move, because the player may start or stop accepting items while the
    // mouse is over the panel.
    if (CanDrop(iEvent->mimeData()))
        iEvent->acceptProposedAction();
    else
        iEvent->ignore();
}

void TBasePlayerForm::dragLeaveEvent(QDragLeaveEvent* iEvent)
{
    fDroppedFilesOf = nullptr;
    fDroppedFiles = nullptr;
    TBaseInstanceForm::dragLeaveEvent(iEvent);
}

void TBasePlayerForm::dropEvent(QDropEvent* iEvent)
{
    if (Drop(iEvent->mimeData(), iEvent->modifiers()))
        iEvent->acceptProposedAction();
    else
        iEvent->ignore();
}

// Finishes a click that PanelPress noted on the time; other releases do nothing. Single clicks go
// from remaining to elapsed to both and back to remaining. A double click selects the back time,
// and the next single click leads from there to remaining.
void TBasePlayerForm::TimeReleased(bool iDoubleClick)
{
    if (!fTimeClicked)
        return;
    fTimeClicked = false;
    // Only for this panel's life: the configured mode comes back with a new panel.
    if (iDoubleClick) {
        fDisplayMode = dmBacktime;
    } else {
        switch (fDisplayMode) {
        case dmRemain: fDisplayMode = dmElapsed; break;
        case dmElapsed: fDisplayMode = dmBoth; break;
        case dmBoth:
        case dmBacktime: fDisplayMode = dmRemain; break;
        }
    }
    GuiGuarded("Player time mode", [&] {
        // If the player is busy, the old text stays for now; the new mode is already stored and
        // applies when the text is next built.
        TPlayerTryUpdate lock(fPlayerControl);
        if (lock.Locked())
            fTimeText = GetTimeText();
    });
    fStatus->update();
}

// Builds a fresh menu at each call, with the entries of AddMenuItems between PFL and Properties.
// The menu is a child of the panel, but a caller should delete it after use, or one more stays
// with the panel each time.
QMenu* TBasePlayerForm::CreatePopupMenu()
{
    auto* menu = new QMenu(this);
    // Read only when the player's lock comes at once; else what the panel shows (the
    // automation may hold it inside an open, and the menu must not wait for that).
    bool hasItem = fDisplayState != psEmpty;
    GuiGuarded("Player menu", [&] {
        TPlayerTryUpdate lock(fPlayerControl);
        if (lock.Locked())
            hasItem = bool(fPlayerControl->GetItem());
    });
    // Fixed when the menu is built. The player may lose its item while the menu is open, which is
    // why both actions go through ReadPlayerItem, where a missing item ends the matter.
    const bool mayOpen = hasItem && MayOpenItemDialogs();
    QAction* pfl = menu->addAction(tr("PFL"));
    pfl->setObjectName(u"miPFL"_s);
    pfl->setEnabled(mayOpen);
    QObject::connect(pfl, &QAction::triggered, this, [this] { GuiGuarded("Player Extra PFL", [&] { OpenExtraPFLDialog(); }); });
    menu->addSeparator();
    AddMenuItems(*menu);
    menu->addSeparator();
    QAction* properties = menu->addAction(tr("Properties"));
    properties->setObjectName(u"miProperties"_s);
    properties->setEnabled(mayOpen);
    QObject::connect(properties, &QAction::triggered, this, [this] { ShowItemProperties(); });
    return menu;
}

// Only a TInstanceData has user rights to ask. With another kind of instance, or none, the dialogs
// are allowed.
bool TBasePlayerForm::MayOpenItemDialogs() const
{
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    return !instance || instance->UserCanPerformTask(utItemProperties);
}

// Reads the item and playing state under the player's lock, then calls iThen outside it, and only
// if there is an item and the panel still exists. iWhat is kept as a bare pointer and may be used
// after this call has returned, so pass a string literal.
void TBasePlayerForm::ReadPlayerItem(const char* iWhat,
                                     std::function<void(Ref<IPlaylistItem> iItem, bool iPlaying)> iThen)
{
    struct TRead {
        Ref<IPlaylistItem> Item;
        bool Playing = false;
    };
    // Shared by both steps, since either may run after this method has returned and its locals are
    // gone.
    auto result = std::make_shared<TRead>();
    // The player is held: the read may run on the edit queue's thread after the panel went.
    auto read = [player = Ref<IPlayerControl>(fPlayerControl), result] {
        // One lock spans both reads, so the playing state belongs to the item returned with it.
        TPlayerRead lock(player.get());
        result->Item = player->GetItem();
        result->Playing = player->GetState() == psPlaying;
    };
    const QPointer<TBasePlayerForm> self(this);
    auto then = [self, result, iWhat, then = std::move(iThen)] {
        if (self && result->Item)
            GuiGuarded(iWhat, [&] { then(result->Item, result->Playing); });
    };
    // With a handler set, both steps are handed over and nothing may have run yet on return.
    // Without one they run here in turn, and the read may wait for the player.
    if (OnReadItem) {
        OnReadItem(std::move(read), std::move(then));
        return;
    }
    GuiGuarded(iWhat, read);
    then();
}

// Accepts null, so what OpenExtraPFL and ToggleExtraPFL return can be passed on without a test.
void TBasePlayerForm::AttachItemDialog(TEditPlaylistItemForm* iDialog)
{
    if (iDialog && OnItemDialog)
        OnItemDialog(iDialog);
}

void TBasePlayerForm::OpenExtraPFLDialog()
{
    // Items are compared by object and not by content: a copy of the same item, as a drag makes,
    // counts as another item and may have its own dialog.
    ReadPlayerItem("Player Extra PFL", [this](Ref<IPlaylistItem> iItem, bool iPlaying) {
        // One Extra PFL per item: a second would be one that OFF never closes.
        for (const QPointer<TEditPlaylistItemForm>& dialog : TEditPlaylistItemForm::OpenDialogs())
            if (dialog && dialog->EditedItem() == iItem.get())
                return;
        AttachItemDialog(OpenExtraPFL(window(), Instance(), SkinManager(), iItem.get(), iPlaying));
    });
}

void TBasePlayerForm::ShowItemProperties()
{
    ReadPlayerItem("Player properties", [this](Ref<IPlaylistItem> iItem, bool) {
        // With this option set, one open item dialog is enough to stop a new one, whichever item
        // it edits.
        if (Instance() && Instance()->HasOption(goSinglePropertiesDialog))
            for (const QPointer<TEditPlaylistItemForm>& dialog : TEditPlaylistItemForm::OpenDialogs())
                if (dialog)
                    return;
        // Declared outside the try so that the catch can delete it. If the constructor itself
        // throws, it is still null and the delete does nothing.
        TEditPlaylistItemForm* dialog = nullptr;
        try {
            dialog = new TEditPlaylistItemForm(window(), Instance(), SkinManager(), iItem.get(), omDefault, false,
                                               false, false);
            AttachItemDialog(dialog);
            dialog->show();
        } catch (...) {
            // The operator asked for a window that could not open: nothing to answer, the log says why.
            delete dialog;
            GuiLogError(u"Player properties: "_s + CurrentExceptionText());
        }
    });
}

void TBasePlayerForm::contextMenuEvent(QContextMenuEvent* iEvent)
{
    QMenu* menu = CreatePopupMenu();
    // popup returns at once while the menu is still open, so the menu has to delete itself when it
    // closes.
    menu->setAttribute(::Qt::WA_DeleteOnClose);
    menu->popup(iEvent->globalPos());
}

// The panel of a playlist's player.

namespace {

TPlayerPanelSetup OrdinarySetup(IPlaybackControl* iControl, IPlayerControl* iPlayer)
{
    TPlayerPanelSetup setup;
    // The section comes from two indexes: playlist 1 and player 0 give Player1_0. The same name
    // ends the list of skin sections, which runs from the general name to this one player's.
    setup.ConfigSection = QStringLiteral("Player%1_%2").arg(iControl->GetIndex()).arg(iPlayer->GetIndex());
    setup.SkinSections = {u"Player"_s, u"PlaylistPlayer"_s, setup.ConfigSection};
    setup.Options = {poTruncateTime, poCueEditor, poFlashEOFWarning, poShowRamp, poCueMode, poVolumeSlider};
    setup.UsedButtons = TPlayerButtons::All();
    setup.WaveformOptions = {woVisible, woCurrentPositionLine, woCurrentPositionColor, woCueData, woMouseNavigation};
    return setup;
}

}  // namespace

TOrdinaryPlayerForm::TOrdinaryPlayerForm(QWidget* iParent, IPlaybackControl* iPlaybackControl, IPlayerControl* iPlayer,
                                         IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBasePlayerForm(iParent, iPlayer, iInstance, iSkinManager, OrdinarySetup(iPlaybackControl, iPlayer)),
      fPlaybackControl(iPlaybackControl),
      // Fixed for the player's life; read once, as every command to the studio is offered to
      // every panel, and the player's lock may be the automation's at that moment.
      fCommandID(iPlayer->GetCommandID())
{
    // Observing starts before the refresh, so a change of the playlist in between is still
    // reported. The destructor ends it for the same object.
    MessageQueue()->BeginObserve(fPlaybackControl);
    // The base refreshed before this class could lock the buttons for automation.
    UpdateDisplay();
}

TOrdinaryPlayerForm::~TOrdinaryPlayerForm() { MessageQueue()->EndObserve(fPlaybackControl); }

void TOrdinaryPlayerForm::UpdateEnabledButtons(TPlayerState iState)
{
    // Automation drives the players: the buttons stay locked meanwhile.
    if (fPlaybackControl && fPlaybackControl->GetAutomation()) {
        fEnabledButtons = {};
        return;
    }
    TBasePlayerForm::UpdateEnabledButtons(iState);
}

bool TOrdinaryPlayerForm::CanDrop(const QMimeData* iData)
{
    // A studio drag that reports a level above 0 for this player's playlist is refused before the
    // player is asked. All other data goes on to the base class's tests.
    if (const auto* drag = dynamic_cast<const TPlaylistDragData*>(iData))
        if (drag->DragDataLevel(fPlaybackControl) > 0)
            return false;
    return TBasePlayerForm::CanDrop(iData);
}

// Makes one item out of what was dropped, as a player holds one. With Shift a hook container is
// built from the list, even for a single item. Otherwise a single item is loaded itself, with its
// metadata, and three items become one container of three. Without a factory, several items load
// nothing.
void TOrdinaryPlayerForm::LoadDroppedItems(IPlaylist* iItems, ::Qt::KeyboardModifiers iModifiers)
{
    if (!iItems || iItems->GetCount() == 0)
        return;
    IFactory* factory = FactoryOf(Instance());
    Ref<IPlaylistItem> item;
    Ref<IPlaylistItemMetadata> metadata;
    if (iModifiers.testFlag(::Qt::ShiftModifier) && factory) {
        item = Ref<IPlaylistItem>(factory->CreateHookContainer(iItems).get());
    } else if (iItems->GetCount() < 2) {
        item = iItems->GetItem(0);
        metadata = iItems->GetMetadata(0);
    } else if (factory) {
        Ref<IContainerPlaylistItem> container = factory->CreateContainerPlaylistItem();
        container->GetPlaylist()->Assign(iItems);
        item = Ref<IPlaylistItem>(container.get());
    }
    if (item)
        OpenDropped(item.get(), metadata.get());
}

void TOrdinaryPlayerForm::DoProcessMessage(const TMessageRec& iMessage)
{
    // The base class sees each message first. A playlist change counts only when it comes from
    // this panel's own playlist; a command is taken from any sender, and ExecuteCommand picks out
    // its own by the command ID.
    TBasePlayerForm::DoProcessMessage(iMessage);
    if (iMessage.MessageType == MSG_PLAYLIST_CHANGE && iMessage.Sender == fPlaybackControl->GetObjectID()) {
        UpdateDisplay();
    } else if (iMessage.MessageType == MSG_EXECUTE && !iMessage.Data.isEmpty()) {
        const QString command = iMessage.Data.at(0).toString();
        GuiGuarded("Player panel command", [&] { ExecuteCommand(command); });
    }
}

namespace {

// A submenu of one check item per element of iShown, checked as iCurrent says (unset: the
// values could not be read now, and the submenu stays dark); a click hands the element and its
// new state to iToggle.
template <class E>
QMenu* AddSetMenu(QMenu& ioMenu, const QString& iTitle, TSet<E> iShown, std::optional<TSet<E>> iCurrent,
                  std::function<void(E, bool)> iToggle)
{
    QMenu* sub = ioMenu.addMenu(iTitle);
    sub->setEnabled(iCurrent.has_value());
    const QStringList captions = TEnumSet<TSet<E>>::CaptionsToStringList();
    for (int i = 0; i < EnumValueCount<E>; ++i) {
        // Skipped elements leave a gap in the count, so i stays the enum's position and still
        // picks the right caption: with element 1 hidden, the actions carry 0 and 2.
        if (!iShown.Contains(E(i)))
            continue;
        QAction* action = sub->addAction(captions.value(i));
        action->setCheckable(true);
        action->setChecked(iCurrent && iCurrent->Contains(E(i)));
        action->setData(i);
        // The function is captured by value, as the menu is used after this call has returned. The
        // connection ends with the submenu.
        QObject::connect(action, &QAction::triggered, sub, [i, iToggle](bool iChecked) {
            GuiGuarded("Player option menu", [&] { iToggle(E(i), iChecked); });
        });
    }
    return sub;
}

// A toggle of one element of a set the panel keeps itself.
template <class E>
std::function<void(E, bool)> Toggle(std::function<TSet<E>()> iGet, std::function<void(TSet<E>)> iSet)
{
    // The set is read at the click and not when the menu is built, so a change made while the menu
    // was open is kept and only the clicked element differs.
    return [iGet, iSet](E iElement, bool iChecked) {
        TSet<E> value = iGet();
        value.Set(iElement, iChecked);
        iSet(value);
    };
}

}  // namespace

// Runs a change of the player and then refreshes the panel, through OnEditPlayer if it is set,
// else directly. The refresh checks that the panel still exists. An edit has no such check, so
// iEdit should hold the player by reference and not use the panel.
void TBasePlayerForm::EditPlayer(const char* iWhat, std::function<void()> iEdit)
{
    const QPointer<TBasePlayerForm> self(this);
    auto then = [self] {
        if (self)
            self->UpdateDisplay();
    };
    if (OnEditPlayer) {
        OnEditPlayer(iWhat, std::move(iEdit), std::move(then));
        return;
    }
    GuiGuarded(iWhat, iEdit);
    then();
}

void TOrdinaryPlayerForm::AddMenuItems(QMenu& ioMenu)
{
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    const bool mayChange = !instance || instance->UserCanPerformTask(utRuntimePlayerOptions);
    const Ref<IPlayerControl> player(PlayerControl());
    // Null for a player that is not a playlist's; then the item types are neither read nor
    // offered. It is a bare pointer into the same object, so the actions below also capture the
    // player reference that keeps it alive.
    auto* playlistPlayer = dynamic_cast<IPlaylistPlayerControl*>(player.get());
    // The player's own settings are read only when its lock comes at once (the automation may
    // hold it inside an open); a change goes in as an edit of the playlist, which never waits.
    std::optional<TPlayerControlOptions> playerOptions;
    std::optional<TPlaylistItemTypes> itemTypes;
    GuiGuarded("Player menu", [&] {
        TPlayerTryUpdate lock(player.get());
        if (!lock.Locked())
            return;
        playerOptions = player->GetOptions();
        if (playlistPlayer)
            itemTypes = playlistPlayer->GetAutoLoadItemTypes();
    });

    QMenu* options = AddSetMenu<TPlayerControlOption>(
        ioMenu, tr("Options"), TPlayerControlOptions::All(), playerOptions,
        [this, player](TPlayerControlOption iOption, bool iChecked) {
            EditPlayer("Player options", [player, iOption, iChecked] {
                // Read again inside the edit: the options shown in the menu may be out of date by
                // now, and writing those back would undo changes made in between.
                TPlayerControlOptions value = player->GetOptions();
                value.Set(iOption, iChecked);
                player->SetOptions(value);
            });
        });
    // Dragging is left out of the submenu, though the GUIOPTION text command can still switch it.
    TPlayerOptions gui = TPlayerOptions::All();
    gui.Exclude(poDragging);
    QMenu* guiOptions = AddSetMenu<TPlayerOption>(
        ioMenu, tr("GUI Options"), gui, Options(), Toggle<TPlayerOption>([this] { return Options(); }, [this](TPlayerOptions iValue) {
            SetOptions(iValue);
            UpdateDisplay();
            if (OnAppearanceChanged)
                OnAppearanceChanged();
        }));
    TProgressBarOptions bar = TProgressBarOptions::All();
    bar.Exclude(pboAutoHide);
    QMenu* progress = AddSetMenu<TProgressBarOption>(
        ioMenu, tr("Progress Bar"), bar, ProgressBarOptions(),
        Toggle<TProgressBarOption>([this] { return ProgressBarOptions(); },
                                   [this](TProgressBarOptions iValue) { SetProgressBarOptions(iValue); }));
    TWaveformOptions wave = TWaveformOptions::All();
    wave.Exclude(woCueDataTest);
    wave.Exclude(woTitles);
    QMenu* waveform = AddSetMenu<TWaveformOption>(
        ioMenu, tr("Waveform"), wave, WaveformOptions(),
        Toggle<TWaveformOption>([this] { return WaveformOptions(); },
                                [this](TWaveformOptions iValue) { SetWaveformOptions(iValue); }));
    AddSetMenu<TPeakmeterOption>(
        ioMenu, tr("Peakmeter"), TPeakmeterOptions::All(), PeakmeterOptions(),
        Toggle<TPeakmeterOption>([this] { return PeakmeterOptions(); },
                                 [this](TPeakmeterOptions iValue) { SetPeakmeterOptions(iValue); }));
    ioMenu.addSeparator();
    if (playlistPlayer)
        AddSetMenu<TPlaylistItemType>(
            ioMenu, tr("Item Types"), TPlaylistItemTypes::All(), itemTypes,
            [this, player, playlistPlayer](TPlaylistItemType iType, bool iChecked) {
                EditPlayer("Player item types", [player, playlistPlayer, iType, iChecked] {
                    TPlaylistItemTypes value = playlistPlayer->GetAutoLoadItemTypes();
                    value.Set(iType, iChecked);
                    playlistPlayer->SetAutoLoadItemTypes(value);
                });
            });
    // A submenu is hidden through its menu action, the entry that the parent menu shows. The
    // waveform entry below also needs a waveform display in the panel.
    for (QMenu* sub : {options, guiOptions, progress})
        sub->menuAction()->setVisible(mayChange);
    waveform->menuAction()->setVisible(mayChange && WaveformDisplay());
}

// Handles a text command that starts with this player's command ID. True means the command was
// recognised, even if nothing changed; false means it is for another player or has an unknown
// form.
bool TOrdinaryPlayerForm::ExecuteCommand(const QString& iCommand)
{
    const QString& ownID = fCommandID;
    if (iCommand.startsWith(ownID + u" EXTRAPFL "_s)) {
        // 10 is the length of the word EXTRAPFL with a space on each side. With the ID P1, the
        // command P1 EXTRAPFL ON is cut at 12 and leaves ON.
        const QString how = iCommand.mid(ownID.size() + 10);
        if (how != u"ON"_s && how != u"OFF"_s && how != u"ON/OFF"_s)
            return false;
        // OFF needs no right, as it only closes. Without the right, ON and ON/OFF are recognised
        // but do nothing.
        if (how != u"OFF"_s && !MayOpenItemDialogs())
            return true;
        if (how == u"ON"_s) {
            OpenExtraPFLDialog();
            return true;
        }
        ReadPlayerItem("Player EXTRAPFL", [this, how](Ref<IPlaylistItem> iItem, bool iPlaying) {
            if (how == u"OFF"_s)
                CloseExtraPFL(iItem.get());
            else
                AttachItemDialog(ToggleExtraPFL(window(), Instance(), SkinManager(), iItem.get(), iPlaying));
        });
        return true;
    }
    // Escaped so that a dot or bracket in the ID matches only itself in the patterns below.
    const QString id = QRegularExpression::escape(ownID);
    // Applies a switch command to a copy of a set; the caller writes the copy back. iTag only
    // carries the enum type, its value is not used.
    const auto switchSet = [&](auto& ioSet, const QString& iWord, auto iTag) -> bool {
        using E = decltype(iTag);
        // The closing anchor lets ON/OFF match as a whole, since plain ON would leave /OFF over.
        // The switch word must be in capitals, while the option's name is compared without regard
        // to case.
        const QRegularExpression pattern(u"^"_s + id + u" "_s + iWord + u"\\s+(.*)\\s+(ON|OFF|ON/OFF)$"_s);
        const QRegularExpressionMatch match = pattern.match(iCommand);
        if (!match.hasMatch())
            return false;
        const QString key = match.captured(1).toUpper();
        for (int i = 0; i < EnumValueCount<E>; ++i) {
            if (Key(E(i)).toUpper() != key)
                continue;
            const QString how = match.captured(2);
            const bool on = how == u"ON"_s ? true : how == u"OFF"_s ? false : !ioSet.Contains(E(i));
            ioSet.Set(E(i), on);
            return true;
        }
        // The form fits but no option has this name: the command still counts as recognised and
        // the set stays as it was.
        return true;
    };
    TPlayerOptions options = Options();
    if (switchSet(options, u"GUIOPTION"_s, TPlayerOption {})) {
        // Switching on what is already on changes nothing, so the refresh and the appearance
        // notice are left out.
        if (options != Options()) {
            SetOptions(options);
            UpdateDisplay();
            if (OnAppearanceChanged)
                OnAppearanceChanged();
        }
        return true;
    }
    TProgressBarOptions progress = ProgressBarOptions();
    if (switchSet(progress, u"PROGRESSBAR"_s, TProgressBarOption {})) {
        SetProgressBarOptions(progress);
        return true;
    }
    return false;
}
