/*
 * Ties one playback control to a button bar and a grid, keeping the GUI thread off the control's
 * lock. Clicks and inserts become closures posted to the grid editor's edit queue, and what is
 * displayed comes back through the control's published state, the feed and a 100 ms timer. The bar
 * is settled in two stages: options and state first record which buttons are wanted, then a
 * fitting pass shows those the width allows. An insert leaves the ID of its first item behind, and
 * the feed's row callback uses it to scroll once the rows exist. The parts hold plain pointers to
 * one another, so construction and destruction follow a fixed order.
 */
#include "gui/playlistwin/playback_form.h"

#include "app/instance/instance.h"
#include "classes/config/config_values.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_queue.h"
#include "gui/buttons/button_toolbar.h"
#include "gui/buttons/zt_button.h"
#include "gui/skins/skin_manager.h"
#include "gui/feed/grid_feed.h"
#include "gui/grid/grid_config.h"
#include "gui/grid/playback_grid.h"
#include "gui/gridedit/grid_editor.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "gui/playstate/control_grid_state.h"
#include "gui/skins/gui_log.h"
#include "playlist/playlist/playlist_intf.h"
#include "app/factory/factory.h"
#include "playout/control/playback_control.h"

#include <QtCore/QDateTime>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QVBoxLayout>

using namespace SendalonTypes;

namespace {

// Default is the value used when there is no configuration, and the fallback handed to the read
// when there is one.
struct TOptionKey {
    TControlBarOption Option;
    const char* Key;
    bool Default;
};
// Only options listed here are ever read; one without an entry stays out of the set whatever the
// configuration says.
constexpr TOptionKey kOptionKeys[] = {
    {cboVisible, "Visible", true},
    {cboBottom, "Bottom", false},
    {cboSeparateAutomationButtons, "SeparateAutomationButtons", true},
    {cboAssistNextButton, "AssistNextButton", true},
    {cboAssistNextButtonAutomation, "AssistNextButtonAutomation", false},
    {cboAutomationFlash, "AutomationFlash", true},
    {cboShowEvents, "ShowEvents", true},
    {cboShowDuration, "ShowDuration", true},
    {cboShowEditButton, "ShowEditButton", true},
    {cboUpDownButtons, "UpDownButtons", false},
};

// Builds the option set for one bar, e.g. index 2 reads section "ControlBar2". It uses nothing of
// the form, because the constructor calls it while the members are still being initialised.
TControlBarOptions ReadControlBarOptions(IInstanceData* iInstance, int iIndex)
{
    TControlBarOptions options;
    // Without an instance or a configuration every option takes its table default, so the form
    // still gets a usable bar.
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    const QString section = QStringLiteral("ControlBar%1").arg(iIndex);
    for (const TOptionKey& key : kOptionKeys) {
        const bool on = config ? config->ReadOnOff(QStringLiteral("gui"), section, QString::fromLatin1(key.Key), key.Default)
                               : key.Default;
        if (on)
            options.Include(key.Option);
    }
    return options;
}

}  // namespace

// Without a parent the form becomes a top-level window. fOptions is read with fIndex, which works
// because the class declares fIndex first; swapping the two members would read the section of an
// unset index.
TPlaybackForm::TPlaybackForm(QWidget* iParent, IPlaybackControl* iControl, IInstanceData* iInstance,
                             TSkinManager* iSkinManager)
    : TBaseInstanceForm(iParent, iInstance, iSkinManager, iParent ? Qt::Widget : Qt::Window),
      fControl(iControl),
      fIndex(iControl->GetIndex()),
      fOptions(ReadControlBarOptions(iInstance, fIndex))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    fControlBar = new QWidget(this);
    fControlBar->setFixedHeight(36);
    fBar = std::make_unique<TZtButtonToolbarController<TControlBarButton2>>(fControlBar, iSkinManager);
    fBar->OnClick = [this](TControlBarButton2 iButton, Qt::KeyboardModifiers iShift) { ControlBarButtonClick(iButton, iShift); };
    // Everything starts as wanted, so a button without a rule of its own, such as AutoFloat, stays
    // wanted; the lines below and UpdateControlBar only change the others.
    fWanted.fill(true);
    SetBarButtonWanted(cbbEndTime, fOptions.Contains(cboShowDuration));
    // The next event's time, the edit bar and the item moves belong to parts of the window
    // that are not there yet: their buttons stay away rather than do nothing.
    for (TControlBarButton2 button : {cbbEvent, cbbEditBar, cbbMoveUp, cbbMoveDown}) {
        // Both calls are needed: the cleared flag keeps the button's width out of FitControlBar's
        // sum, and the direct hide is needed because FitControlBar skips the kinds for which
        // ControlBarButton gives null.
        SetBarButtonWanted(button, false);
        fBar->SetVisible(button, false);
    }
    fBar->SetVisible(cbbEndTime, fOptions.Contains(cboShowDuration));
    // Resizes of the bar arrive in eventFilter, which fits the buttons to the new width.
    fControlBar->installEventFilter(this);
    // This already runs UpdateControlBar and UpdateDurationButton, so the bar and the wanted flags
    // must be ready by now. The grid does not exist yet, which is why UpdateDurationButton tests
    // fGrid.
    ApplySkin();
    fControlBar->setVisible(fOptions.Contains(cboVisible));

    // Created before the grid, which is given a plain pointer to it; the destructor lets them go
    // in the opposite order.
    fState = std::make_unique<TControlGridState>(fControl);
    fGrid = std::make_unique<TPlaybackGrid>(this, iSkinManager, fIndex);
    fGrid->SetPlaybackState(fState.get());
    ConnectGridToPlaylist(fGrid.get(), iInstance, fControl);
    fGrid->OnIconClick = [this](int iRow) { IconClicked(iRow); };
    fGrid->OnMixEditorInMode = [this](TMixEditorMode iMode) {
        if (OnMixEditor)
            OnMixEditor(this, iMode);
    };
    fGrid->OnEditItem = [this](int iRow) {
        TInstanceData* instance = dynamic_cast<TInstanceData*>(Instance());
        if (!OnEditItem || (instance && !instance->UserCanPerformTask(utItemProperties)))
            return;
        // The item comes when the control lets it be read: the automation may hold it in an open.
        fEditor->ReadItemOfRow(iRow, [this](Ref<IPlaylistItem> iItem) {
            // Tested again because the read may finish after the click has returned, and the
            // handler may have been taken away in between.
            if (OnEditItem)
                OnEditItem(this, iItem.get());
        });
    };
    // Only the order differs: the grid has the stretch factor in both cases, so it takes the spare
    // height while the bar keeps its fixed 36 pixels.
    if (fOptions.Contains(cboBottom)) {
        layout->addWidget(fGrid.get(), 1);
        layout->addWidget(fControlBar);
    } else {
        layout->addWidget(fControlBar);
        layout->addWidget(fGrid.get(), 1);
    }
    fFeed = std::make_unique<TPlaylistGridFeed>(iInstance, fControl, fGrid.get());
    // Inserted items are scrolled into view once their rows are there (at once, or when the
    // feed's thread has read a playlist that was busy).
    fFeed->SetOnRowsApplied([this] {
        // A target not found below stays set, so an insert still on its way is looked for again
        // after the next rows arrive.
        if (fScrollToItem == 0)
            return;
        for (int row = 0; row < fGrid->RowCount(); ++row)
            if (!fGrid->IsUnderrunRow(row))
                if (const TGridRow* data = fGrid->RowData(row); data && data->ItemID == fScrollToItem) {
                    // Cleared once found, otherwise every later refresh would pull the view back
                    // to this item while the user scrolls elsewhere.
                    fScrollToItem = 0;
                    fGrid->ScrollToRow(row, false);
                    return;
                }
    });
    if (!fGrid->Formats().AutoComment.isEmpty())
        fFeed->SetAutoCommentFormat(fGrid->Formats().AutoComment);
    fEditor = std::make_unique<TPlaybackGridEditor>(iInstance, fControl, fGrid.get());
    fEditor->SkinManager = iSkinManager;
    fEditor->OnSynchronize = [this] { fFeed->ForceUpdate(); };
    fEditor->OnEditItem = [this] {
        if (!OnEditItem)
            return;
        fEditor->ReadItemOfRow(-1, [this](Ref<IPlaylistItem> iItem) {
            if (OnEditItem)
                OnEditItem(this, iItem.get());
        });
    };
    fEditor->OnPlaylistContentCommand = [this](TPlaylistContentCommand iKind) {
        if (OnPlaylistContentCommand)
            OnPlaylistContentCommand(this, iKind);
    };

    // Paired with EndObserve in the destructor.
    MessageQueue()->BeginObserve(fControl);

    // Five ticks fall into each 500 ms phase of the AUTO blink, so a change of phase shows at most
    // about a tick late.
    fTimer.setInterval(100);
    QObject::connect(&fTimer, &QTimer::timeout, this, [this] {
        UpdateControlBar();
        UpdateDurationButton();
    });
    fTimer.start();
    // Fills the bar at once instead of leaving it until the first tick.
    UpdateControlBar();
    UpdateDurationButton();
}

TPlaybackForm::~TPlaybackForm()
{
    // Stopped first, since a tick reads the bar, the grid and the options.
    fTimer.stop();
    MessageQueue()->EndObserve(fControl);
    // The editor may still wait for a drop's import, which inserts through the feed; the feed
    // posts rows to the grid from its own thread: both go before the grid.
    fEditor.reset();
    fFeed.reset();
    fGrid.reset();
    // Last of the four, because the grid was given a plain pointer to it.
    fState.reset();
}

void TPlaybackForm::SetCartwall(ICartwallControl* iCartwall)
{
    fEditor->Cartwall = iCartwall;
}

// iEdit may run on the queue's thread, so it must work on the control it is given and carry values
// copied from the form rather than touch widgets. The bar is refreshed in the follow-up call.
// Callers that leave iOpensItems out get the queued way.
void TPlaybackForm::ControlEdit(const char* iWhat, std::function<void(IPlaybackControl*)> iEdit, bool iOpensItems)
{
    // Switching automation on opens the next item, and the control's lock is held while one
    // opens: the clicks go to the window's edit queue and the bar follows the published state.
    // What opens items always runs on the queue's thread; the rest at once when it can.
    if (iOpensItems)
        fEditor->Edits().PostQueued(iWhat, std::move(iEdit), this, [this] { UpdateControlBar(); });
    else
        fEditor->Edits().Post(iWhat, std::move(iEdit), this, [this] { UpdateControlBar(); });
}

void TPlaybackForm::ClickAssistAuto()
{
    // The state is read when the edit runs, not when the click is made. Two quick clicks from
    // ASSIST therefore go on and then off again, rather than both asking for on.
    ControlEdit("Automation switch", [](IPlaybackControl* iControl) { iControl->SetAutomation(!iControl->GetAutomation()); });
}

void TPlaybackForm::ClickAssist()
{
    // Sets a fixed state instead of toggling, so a repeated click asks for the same thing again.
    ControlEdit("Automation off", [](IPlaybackControl* iControl) { iControl->SetAutomation(false); });
}

void TPlaybackForm::ClickAuto()
{
    ControlEdit("Automation on", [](IPlaybackControl* iControl) { iControl->SetAutomation(true); });
}

void TPlaybackForm::ClickStop()
{
    ControlEdit("Automation stop", [](IPlaybackControl* iControl) { iControl->AutomationStop(); });
}

void TPlaybackForm::ClickPlay()
{
    ControlEdit("Automation play", [](IPlaybackControl* iControl) { iControl->AutomationPlay(); });
}

void TPlaybackForm::ClickNext()
{
    // The keyboard is asked now, as the click was made.
    const bool force = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
    // Copied into the closure like the Shift state, because the edit may run later and on another
    // thread.
    const bool assistAutomation = fOptions.Contains(cboAssistNextButtonAutomation);
    ControlEdit("Next", [force, assistAutomation](IPlaybackControl* iControl) {
        const auto next = [&] {
            if (force)
                iControl->AutomationForceNext();
            else
                iControl->AutomationNext();
        };
        // Automation is asked when the edit runs, so a switch queued before this click already
        // counts. Shift matters in the first two branches only; the plain assist step ignores it.
        if (iControl->GetAutomation()) {
            next();
        } else if (assistAutomation) {
            // Automation only for the one step: it goes off again even when the step fails.
            iControl->SetAutomation(true);
            try {
                next();
            } catch (...) {
                iControl->SetAutomation(false);
                // Thrown on so that the queue still learns of the failure after automation has
                // been switched off.
                throw;
            }
            iControl->SetAutomation(false);
        } else {
            iControl->AssistNext();
        }
    });
}

void TPlaybackForm::ClickEndTime()
{
    // Changes only what the box displays, in the circle end time, remaining time, total; the
    // control is not involved, so no edit is posted.
    switch (fDurationButtonType) {
    case dbtEndTime: fDurationButtonType = dbtRemainingTime; break;
    case dbtRemainingTime: fDurationButtonType = dbtTotalTime; break;
    case dbtTotalTime: fDurationButtonType = dbtEndTime; break;
    }
    UpdateDurationButton();
}

void TPlaybackForm::ClickAutoFloat()
{
    ControlEdit(
        "AutoFloat",
        [](IPlaybackControl* iControl) {
            // The whole option set is read, changed and written back within one edit, so the other
            // options keep the values they have at that moment.
            TPlaybackControlOptions options = iControl->GetOptions();
            if (options.Contains(plcoAutoFloat))
                options.Exclude(plcoAutoFloat);
            else
                options.Include(plcoAutoFloat);
            iControl->SetOptions(options);
        },
        false);
}

void TPlaybackForm::ControlBarButtonClick(TControlBarButton2 iButton, Qt::KeyboardModifiers iShift)
{
    Q_UNUSED(iShift);  // Next asks the keyboard itself, as a click on it does
    switch (iButton) {
    case cbbAssistAuto: ClickAssistAuto(); break;
    case cbbAssist: ClickAssist(); break;
    case cbbAuto: ClickAuto(); break;
    case cbbStop: ClickStop(); break;
    case cbbPlay: ClickPlay(); break;
    case cbbNext: ClickNext(); break;
    case cbbEndTime: ClickEndTime(); break;
    case cbbAutoFloat: ClickAutoFloat(); break;
    default: break;
    }
}

TZtCustomButton* TPlaybackForm::ControlBarButton(TControlBarButton2 iButton) const
{
    // FitControlBar relies on this null to leave these four hidden, so a kind taken off this list
    // also needs its wanted flag and its click handling settled.
    switch (iButton) {
    case cbbEvent:
    case cbbEditBar:
    case cbbMoveUp:
    case cbbMoveDown: return nullptr;
    default: return fBar->GetButton(iButton);
    }
}

bool TPlaybackForm::ControlBarButtonShown(TControlBarButton2 iButton) const
{
    // isHidden tells whether the panel itself was hidden, so the answer also holds while the whole
    // window is not on screen; isVisible would be false then.
    return ControlBarButton(iButton) && !fBar->GetButtonPanel(iButton)->isHidden();
}

bool TPlaybackForm::ControlBarButtonActive(TControlBarButton2 iButton) const { return fBar->IsActive(int(iButton)); }

QString TPlaybackForm::AssistAutoCaption() const { return fBar->GetButton(cbbAssistAuto)->Caption(); }
bool TPlaybackForm::StopVisible() const { return ControlBarButtonShown(cbbStop); }
QString TPlaybackForm::EndTimeCaption() const { return fBar->GetButton(cbbEndTime)->Caption(); }

void TPlaybackForm::ApplySkin()
{
    // The layers go from general to particular: built-in defaults, the station's colours, then the
    // configured sections. Another order would let the defaults overwrite the configuration.
    fBar->LoadDefaultSkin();
    const auto colours = [this](TControlBarButton2 iButton, std::optional<TPredefinedColor> iActive,
                                std::optional<TPredefinedColor> iInactive) {
        TZtButtonSkin& skin = fBar->GetSkin(iButton);
        // Colour and gradient colour get the same value, which gives a flat fill; an empty
        // optional leaves that state as the default skin has it.
        if (iActive)
            skin.GetStateConfig(bsActive).Color = skin.GetStateConfig(bsActive).GradientColor = TColorConfig(*iActive);
        if (iInactive)
            skin.GetStateConfig(bsInactive).Color = skin.GetStateConfig(bsInactive).GradientColor = TColorConfig(*iInactive);
    };
    colours(cbbAssistAuto, pcRed, pcGreen);
    colours(cbbAuto, pcRed, std::nullopt);
    colours(cbbAssist, pcGreen, std::nullopt);
    colours(cbbEvent, std::nullopt, pcYellow);
    if (TSkinManager* skin = SkinManager()) {
        const Ref<IConfigValues> values
            = skin->GetSectionValuesEx({QStringLiteral("PlaylistToolbar"), QStringLiteral("PlaylistToolbar%1").arg(fIndex)});
        fBar->LoadSkin(values.get());
    }
    fBar->Arrange();
    // Refits the buttons after the new arrangement, as the space each one needs is asked afresh.
    UpdateControlBar();
    UpdateDurationButton();
}

void TPlaybackForm::UpdateControlBar()
{
    // The control's published state: its lock may be held for as long as an item takes to open.
    const TPlaybackControlState state = fControl->GetPublishedState();
    const bool allowed = state.Options.Contains(plcoAllowAutomation);
    const bool automation = state.Automation;
    // Playing counts only while automation is on, so Play is not lit in ASSIST whatever the other
    // flag says.
    const bool playing = automation && state.AutomationPlaying;
    const bool separate = fOptions.Contains(cboSeparateAutomationButtons);
    // Either the single toggle or the ASSIST and AUTO pair is wanted, never both; where the
    // control does not allow automation, none of the three is.
    SetBarButtonWanted(cbbAssistAuto, allowed && !separate);
    SetBarButtonWanted(cbbAssist, allowed && separate);
    SetBarButtonWanted(cbbAuto, allowed && separate);
    SetBarButtonWanted(cbbStop, automation);
    SetBarButtonWanted(cbbPlay, automation);
    SetBarButtonWanted(cbbNext, automation || fOptions.Contains(cboAssistNextButton));
    // The calls above only record wishes; visibility changes here, so this must come after the
    // last of them.
    FitControlBar();
    TZtCustomButton* assistAuto = fBar->GetButton(cbbAssistAuto);
    const QString caption = automation ? QStringLiteral("AUTO") : QStringLiteral("ASSIST");
    // Compared first because this runs ten times a second and would otherwise repaint an unchanged
    // button each time.
    if (assistAuto->Caption() != caption) {
        assistAuto->SetCaption(caption);
        assistAuto->update();
    }
    fBar->SetActive(cbbAssistAuto, automation);
    fBar->SetActive(cbbAssist, !automation);
    UpdateAutoButton(QDateTime::currentMSecsSinceEpoch());
    fBar->SetActive(cbbStop, !playing);
    fBar->SetActive(cbbPlay, playing);
    fBar->SetActive(cbbAutoFloat, state.Options.Contains(plcoAutoFloat));
}

void TPlaybackForm::UpdateAutoButton(std::int64_t iTicks)
{
    const TPlaybackControlState state = fControl->GetPublishedState();
    bool active = state.Automation;
    // Even half seconds are lit and odd ones dark: 1200 / 500 = 2 leaves AUTO lit, 1700 / 500 = 3
    // turns it dark. Without the flash option, or while nothing plays, it is lit steadily as long
    // as automation is on.
    if (active && fOptions.Contains(cboAutomationFlash) && state.AutomationPlaying && (iTicks / 500) % 2 == 1)
        active = false;
    if (fBar->IsActive(int(cbbAuto)) != active)
        fBar->SetActive(cbbAuto, active);
}

void TPlaybackForm::UpdateDurationButton()
{
    QString caption;
    QString hint;
    GuiGuarded("Duration box", [&] {
        // Two or more selected rows: their count and total, from the grid's own rows.
        int selected = 0;
        double selectedDuration = 0;
        // Null during the first call, which comes from ApplySkin in the constructor.
        if (fGrid)
            for (int row : fGrid->SelectedRows())
                if (const TGridRow* data = fGrid->RowData(row); data && !fGrid->IsUnderrunRow(row)) {
                    ++selected;
                    // A negative duration adds nothing instead of shortening the total: 180, -1
                    // and 60 seconds give 240, though all three rows are counted.
                    selectedDuration += std::max(data->DisplayDuration, 0.0);
                }
        // A single selected row is not summed up; the box then keeps the display chosen with
        // ClickEndTime.
        if (selected >= 2) {
            const QString total = SecondsToHMS(selectedDuration);
            caption = QStringLiteral("( %1 / %2 )").arg(selected).arg(total);
            hint = tr("%1 items selected, %2").arg(selected).arg(total);
            return;
        }
        const TPlaybackControlState state = fControl->GetPublishedState();
        const TDateTime endTime = state.EndTime;
        const int remaining = state.RemainingCount;
        // A negative end time stands for unknown, and the two time displays then show dashes.
        const bool known = endTime >= 0;
        switch (fDurationButtonType) {
        case dbtEndTime:
            caption = known ? QStringLiteral("%1 / %2").arg(remaining).arg(FormatDateTimeEx(QStringLiteral("hh:nn:ss"), true, endTime))
                            : QStringLiteral("%1 / --:--:--").arg(remaining);
            hint = known ? tr("%1 items remaining, playing until %2").arg(remaining).arg(FormatDateTimeEx(QStringLiteral("hh:nn:ss"), true, endTime))
                         : tr("%1 items remaining, end of playback unknown").arg(remaining);
            break;
        case dbtRemainingTime: {
            // Date-times count in days, so the difference is turned into seconds: half an hour is
            // 1/48 day, times 86400 gives 1800. The -1 is never displayed, as the texts below test
            // known first.
            const double seconds = known ? (endTime - Instance()->FakeNow()) * 86400.0 : -1;
            caption = known ? QStringLiteral("%1 / %2").arg(remaining).arg(SecondsToHMS(seconds))
                            : QStringLiteral("%1 / --:--:--").arg(remaining);
            hint = known ? tr("%1 items remaining, remaining duration %2").arg(remaining).arg(SecondsToHMS(seconds))
                         : tr("%1 items remaining, remaining duration unknown").arg(remaining);
            break;
        }
        case dbtTotalTime: {
            const int count = state.Count;
            const QString total = SecondsToHMS(state.EffectiveDuration);
            caption = QStringLiteral("%1 / %2").arg(count).arg(total);
            hint = tr("%1 items, total duration %2").arg(count).arg(total);
            break;
        }
        }
    });
    TZtCustomButton* endTime = fBar->GetButton(cbbEndTime);
    // The box is repainted only when its text changes, in practice about once a second while a
    // time runs.
    if (caption != endTime->Caption()) {
        endTime->SetCaption(caption);
        endTime->update();
    }
    endTime->setToolTip(hint);
}

void TPlaybackForm::SetBarButtonWanted(TControlBarButton2 iButton, bool iWanted)
{
    // Records the wish only; nothing changes on the bar until the next FitControlBar.
    fWanted[std::size_t(iButton)] = iWanted;
}

void TPlaybackForm::FitControlBar()
{
    // What the options and the state want, less what does not fit: the bar drops the least
    // needed first (AutoFloat, then the duration box, then Next ...) rather than let a
    // right-aligned box cover the automation buttons.
    static constexpr TControlBarButton2 kDropOrder[] = {cbbAutoFloat, cbbEndTime, cbbNext, cbbPlay, cbbStop};
    // Worked on as a copy, so fWanted keeps the full wish and dropped buttons return when the bar
    // gets wider.
    std::array<bool, kBarButtons> shown = fWanted;
    const int available = fControlBar->width();
    const auto needed = [&] {
        int total = 0;
        for (std::size_t b = 0; b < kBarButtons; ++b)
            if (shown[b])
                total += fBar->ButtonSpace(int(b));
        return total;
    };
    // With 400 pixels needed, 350 available and 60 for AutoFloat, dropping it leaves 340 and the
    // loop ends. A button that was not wanted frees nothing, so the loop goes on to the next. The
    // ASSIST and AUTO buttons are not in the list and stay even if the bar is still too narrow.
    for (TControlBarButton2 button : kDropOrder) {
        if (needed() <= available)
            break;
        shown[std::size_t(button)] = false;
    }
    for (std::size_t b = 0; b < kBarButtons; ++b)
        if (ControlBarButton(TControlBarButton2(b)))
            fBar->SetVisible(TControlBarButton2(b), shown[b]);
}

bool TPlaybackForm::eventFilter(QObject* iWatched, QEvent* iEvent)
{
    if (iWatched == fControlBar && iEvent->type() == QEvent::Resize)
        GuiGuarded("Control bar fit", [this] { FitControlBar(); });
    // The event is only watched: the base class decides the result, so the bar still handles its
    // own resize.
    return TBaseInstanceForm::eventFilter(iWatched, iEvent);
}

int TPlaybackForm::RowOfItem(IPlaylistItem* iItem) const
{
    if (!iItem)
        return -1;
    // Compared by object ID and not by pointer, because the grid rows carry only the ID. Gap rows
    // are passed over, as they stand for no item of their own.
    const auto id = std::int64_t(iItem->GetObjectID());
    for (int row = 0; row < fGrid->RowCount(); ++row)
        if (!fGrid->IsUnderrunRow(row))
            if (const TGridRow* data = fGrid->RowData(row); data && data->ItemID == id)
                return row;
    return -1;
}

bool TPlaybackForm::FocusItem(IPlaylistItem* iItem)
{
    const int row = RowOfItem(iItem);
    if (row < 0)
        return false;
    fGrid->FocusRow(row);
    return true;
}

bool TPlaybackForm::InsertItemsBefore(IPlaylist* iItems, int iIndex, std::int64_t iAnchorID)
{
    if (!iItems || iItems->GetCount() == 0)
        return false;
    const Ref<IPlaylistItem> first = iItems->GetItem(0);
    // Set before the edit is posted, since the edit may run at once and bring the rows in straight
    // away. A newer insert replaces a target still waiting.
    fScrollToItem = first ? std::int64_t(first->GetObjectID()) : 0;
    // Where the items go is settled under the control's lock: before the anchor item where it
    // still is, else at the index (clipped). The insert goes through the grid editor's queue, in
    // order with the window's other edits: at once when that cannot wait, else on the queue's
    // thread, and the rows come through the feed once it is done.
    fEditor->Edits().Post(
        "Inserting into the playlist",
        [items = Ref<IPlaylist>(iItems), iIndex, iAnchorID](IPlaybackControl* iControl) {
            // If the anchor was at 7 and one item before it has since been played out, it is found
            // at 6 and the items still land right before it. An anchor of 0 skips the search.
            const int anchor = iAnchorID != 0 ? iControl->IndexOfID(TObjectID(iAnchorID)) : -1;
            // The clip turns the largest int into the end of the list: with 5 items it becomes 5,
            // which appends.
            iControl->InsertList(anchor >= 0 ? anchor : std::clamp(iIndex, 0, iControl->GetCount()), items.get(), true);
        },
        this, [this] { fFeed->ForceUpdate(); });
    // True means the insert was handed over, not that it has been made; InsertsPending tells
    // whether edits are outstanding.
    return true;
}

bool TPlaybackForm::InsertItemsAt(IPlaylist* iItems, TInsertPosition iPosition)
{
    // Settled from the grid's rows and the control's published state, so that a browser insert
    // never waits for the control: the worker places the items by the anchor item.
    const TPlaybackControlState state = fControl->GetPublishedState();
    int index = 0;
    std::int64_t anchor = 0;
    switch (iPosition) {
    case ipAuto:
    case ipCursor: {
        // Stays in force when no row is focused and is clipped to the list's end when the insert
        // runs.
        index = std::numeric_limits<int>::max();
        const int focused = fGrid->FocusedRow();
        if (const TGridRow* row = fGrid->RowData(focused)) {
            // The index is only the fallback for an anchor that is gone by the time the edit runs.
            index = row->PlaylistIndex;
            anchor = row->ItemID;
        }
        break;
    }
    // Has no anchor, so the published index is used as it stands, clipped to the list's length at
    // the time of the edit.
    case ipNext: index = state.NextIndex; break;
    case ipTop: index = 0; break;
    case ipBottom: index = std::numeric_limits<int>::max(); break;
    }
    return InsertItemsBefore(iItems, index, anchor);
}

bool TPlaybackForm::InsertsPending() const { return fEditor->EditsPending(); }

void TPlaybackForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseInstanceForm::DoProcessMessage(iMessage);
    // Refreshes the bar without waiting for the next tick; the grid's rows are not touched here,
    // as they come through the feed.
    if (iMessage.MessageType == MSG_PLAYLIST_CHANGE) {
        UpdateControlBar();
        UpdateDurationButton();
    }
}

bool TPlaybackForm::ReadMixEditorItems(TMixEditorMode iMode, std::function<void(Ref<IPlaylist>)> iThen)
{
    // Which items, from the grid's rows; the items themselves come through the edit queue once
    // the control lets them be read (the automation may hold it inside an open).
    const auto idOf = [this](int iRow) -> std::int64_t {
        const TGridRow* data = fGrid->RowData(iRow);
        // 0 means no item, for a missing row as well as for a gap row, and add leaves such rows
        // out.
        return data && !fGrid->IsUnderrunRow(iRow) ? data->ItemID : 0;
    };
    std::vector<std::int64_t> ids;
    QStringList titles;
    const auto add = [&](int iRow) {
        if (const std::int64_t id = idOf(iRow)) {
            ids.push_back(id);
            titles << fGrid->RowData(iRow)->Title;
        }
    };
    std::size_t needed = 1;
    if (iMode == memSelection) {
        for (int row : fGrid->SelectedRows())
            add(row);
    } else {
        const int focused = fGrid->FocusedRow();
        if (!idOf(focused))
            return false;
        // The nearest item row on either side; gap rows stand for no item.
        const auto neighbour = [&](int iStep) {
            // With the focus on row 4, a gap on 5 and an item on 6, a step of 1 passes over 5 and
            // returns 6.
            for (int row = focused + iStep; row >= 0 && row < fGrid->RowCount(); row += iStep)
                if (!fGrid->IsUnderrunRow(row))
                    return row;
            return -1;
        };
        // Previous, focused, next: the order of these calls gives the row order in which the items
        // are asked for.
        if (iMode != memThisAndNext)
            add(neighbour(-1));
        add(focused);
        if (iMode != memPreviousAndThis)
            add(neighbour(1));
        // On the first item row, the mode for the previous and this item finds one ID where two
        // are needed, so the request is refused below.
        needed = iMode == memPreviousAndThisAndNext ? 3 : 2;
    }
    if (ids.size() < needed)
        return false;
    // Counted before the IDs are moved into the read, after which the vector's size can no longer
    // be relied on.
    const std::size_t wanted = ids.size();
    fEditor->ReadItems("Mix editor", std::move(ids), [this, wanted, titles, then = std::move(iThen)](Ref<IPlaylist> iItems) {
        // A shorter result means an item has gone: with 3 asked for and 2 returned, iThen is not
        // called and the log names all three titles, which were copied beforehand as their rows
        // may have gone too.
        if (std::size_t(iItems->GetCount()) == wanted) {
            then(iItems);
            return;
        }
        const QString text = tr("Mix editor: not all of %1 were still in the playlist; the mix editor was not opened")
                                 .arg(titles.join(QStringLiteral(", ")));
        if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
            log->Log(lcWarning, text);
        else
            GuiLogWarning(text);
    });
    // Only says that the read was requested; iThen may still not be called.
    return true;
}

void TPlaybackForm::IconClicked(int iRow)
{
    GuiGuarded("Extra PFL", [&] {
        TInstanceData* instance = dynamic_cast<TInstanceData*>(Instance());
        if (instance && !instance->UserCanPerformTask(utItemProperties))
            return;
        // On air as the grid last polled the players; the item comes when the control lets it
        // be read (the automation may hold it inside an open).
        const bool onAir = fGrid->RowState(iRow) == psPlaying;
        fEditor->ReadItemOfRow(iRow, [this, onAir](Ref<IPlaylistItem> iItem) {
            // Needs a guard of its own, because this callback may run after the outer one has
            // already returned.
            GuiGuarded("Extra PFL", [&] {
                fEditor->AttachItemDialog(ToggleExtraPFL(window(), Instance(), SkinManager(), iItem.get(), onAir));
            });
        });
    });
}
