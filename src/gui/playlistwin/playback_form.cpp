#include "gui/playlistwin/playback_form.h"

#include "app/instance/instance.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_queue.h"
#include "gui/buttons/zt_button.h"
#include "gui/feed/grid_feed.h"
#include "gui/grid/playback_grid.h"
#include "gui/playstate/control_grid_state.h"
#include "gui/players/player_panel.h"
#include "gui/skins/gui_log.h"
#include "playlist/playlist/playlist_intf.h"
#include "playout/control/playback_control.h"

#include <QtCore/QDateTime>

#include <algorithm>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

using namespace SendalonTypes;

namespace {

// The automation buttons speak in the station's usual colours: red while the machine plays
// on its own, green while the presenter drives.
const TColor kActiveRed = RGBToColor(0xE0, 0x30, 0x30);
const TColor kAssistGreen = RGBToColor(0x30, 0xB0, 0x40);
const TColor kIdle = RGBToColor(0xF0, 0xF0, 0xF0);

struct TOptionKey {
    TControlBarOption Option;
    const char* Key;
    bool Default;
};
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

TControlBarOptions ReadControlBarOptions(IInstanceData* iInstance, int iIndex)
{
    TControlBarOptions options;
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
    fBarLayout = new QHBoxLayout(fControlBar);
    fBarLayout->setContentsMargins(1, 3, 1, 3);
    fBarLayout->setSpacing(3);
    fAssistAuto = AddButton(QStringLiteral("ASSIST"), 100, false);
    fAssist = AddButton(QStringLiteral("ASSIST"), 100, false);
    fAuto = AddButton(QStringLiteral("AUTO"), 100, false);
    fStop = AddButton(QStringLiteral("\u25A0"), 50, false);
    fPlay = AddButton(QStringLiteral("\u25B6"), 50, false);
    fNext = AddButton(QStringLiteral("\u25B6\u25B6"), 50, false);
    fBarLayout->addStretch(1);
    fEndTime = AddButton(QString(), 170, true);
    fAssistAuto->SetClickHandler([this] { ClickAssistAuto(); });
    fAssist->SetClickHandler([this] { ClickAssist(); });
    fAuto->SetClickHandler([this] { ClickAuto(); });
    fStop->SetClickHandler([this] { ClickStop(); });
    fPlay->SetClickHandler([this] { ClickPlay(); });
    fNext->SetClickHandler([this] { ClickNext(); });
    fEndTime->SetClickHandler([this] { ClickEndTime(); });
    fEndTime->setVisible(fOptions.Contains(cboShowDuration));
    fControlBar->setVisible(fOptions.Contains(cboVisible));

    auto* panels = new QWidget(this);
    auto* panelRow = new QHBoxLayout(panels);
    panelRow->setContentsMargins(0, 0, 0, 0);
    panelRow->setSpacing(2);
    for (int i = 0; i < fControl->GetPlayerCount(); ++i) {
        const Ref<IPlaylistPlayerControl> player = fControl->GetPlayer(i);
        if (!player)
            continue;
        auto* panel = new TOrdinaryPlayerForm(panels, fControl, player.get(), iInstance, iSkinManager);
        panel->OnAppearanceChanged = [panel] { panel->setFixedHeight(panel->CalculateHeight()); };
        panel->setFixedHeight(panel->CalculateHeight());
        panelRow->addWidget(panel, 1);
        fPlayerPanels.push_back(panel);
    }
    panels->setVisible(!fPlayerPanels.empty());
    layout->addWidget(panels);

    fState = std::make_unique<TControlGridState>(fControl);
    fGrid = std::make_unique<TPlaybackGrid>(this, iSkinManager, fIndex);
    fGrid->SetPlaybackState(fState.get());
    if (fOptions.Contains(cboBottom)) {
        layout->addWidget(fGrid.get(), 1);
        layout->addWidget(fControlBar);
    } else {
        layout->addWidget(fControlBar);
        layout->addWidget(fGrid.get(), 1);
    }
    fFeed = std::make_unique<TPlaylistGridFeed>(iInstance, fControl, fGrid.get());

    MessageQueue()->BeginObserve(fControl);

    fTimer.setInterval(100);
    QObject::connect(&fTimer, &QTimer::timeout, this, [this] {
        UpdateControlBar();
        UpdateDurationButton();
    });
    fTimer.start();
    UpdateControlBar();
    UpdateDurationButton();
}

TPlaybackForm::~TPlaybackForm()
{
    fTimer.stop();
    MessageQueue()->EndObserve(fControl);
    // The feed posts rows to the grid from its own thread: it goes first.
    fFeed.reset();
    fGrid.reset();
    fState.reset();
}

TZtButton* TPlaybackForm::AddButton(const QString& iCaption, int iWidth, bool iRight)
{
    auto* button = new TZtButton(fControlBar);
    button->SetCaption(iCaption);
    button->setFixedWidth(iWidth);
    button->SetFocusStyle(ZtFSNone);
    QFont font = button->font();
    font.setPixelSize(14);
    font.setBold(true);
    button->setFont(font);
    if (iRight)
        fBarLayout->addWidget(button, 0, Qt::AlignRight);
    else
        fBarLayout->addWidget(button);
    return button;
}

void TPlaybackForm::ClickAssistAuto()
{
    GuiGuarded("Automation switch", [&] { fControl->SetAutomation(!fControl->GetAutomation()); });
    UpdateControlBar();
}

void TPlaybackForm::ClickAssist()
{
    GuiGuarded("Automation off", [&] { fControl->SetAutomation(false); });
    UpdateControlBar();
}

void TPlaybackForm::ClickAuto()
{
    GuiGuarded("Automation on", [&] { fControl->SetAutomation(true); });
    UpdateControlBar();
}

void TPlaybackForm::ClickStop()
{
    GuiGuarded("Automation stop", [&] { fControl->AutomationStop(); });
    UpdateControlBar();
}

void TPlaybackForm::ClickPlay()
{
    GuiGuarded("Automation play", [&] { fControl->AutomationPlay(); });
    UpdateControlBar();
}

void TPlaybackForm::ClickNext()
{
    GuiGuarded("Next", [&] {
        const auto next = [&] {
            if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)
                fControl->AutomationForceNext();
            else
                fControl->AutomationNext();
        };
        if (fControl->GetAutomation()) {
            next();
        } else if (fOptions.Contains(cboAssistNextButtonAutomation)) {
            // Automation only for the one step: it goes off again even when the step fails.
            fControl->SetAutomation(true);
            try {
                next();
            } catch (...) {
                fControl->SetAutomation(false);
                throw;
            }
            fControl->SetAutomation(false);
        } else {
            fControl->AssistNext();
        }
    });
    UpdateControlBar();
}

void TPlaybackForm::ClickEndTime()
{
    switch (fDurationButtonType) {
    case dbtEndTime: fDurationButtonType = dbtRemainingTime; break;
    case dbtRemainingTime: fDurationButtonType = dbtTotalTime; break;
    case dbtTotalTime: fDurationButtonType = dbtEndTime; break;
    }
    UpdateDurationButton();
}

TZtButton* TPlaybackForm::ControlBarButton(TControlBarButton2 iButton) const
{
    switch (iButton) {
    case cbbAssistAuto: return fAssistAuto;
    case cbbAssist: return fAssist;
    case cbbAuto: return fAuto;
    case cbbStop: return fStop;
    case cbbPlay: return fPlay;
    case cbbNext: return fNext;
    case cbbEndTime: return fEndTime;
    default: return nullptr;
    }
}

QString TPlaybackForm::AssistAutoCaption() const { return fAssistAuto->Caption(); }
bool TPlaybackForm::StopVisible() const { return !fStop->isHidden(); }
QString TPlaybackForm::EndTimeCaption() const { return fEndTime->Caption(); }

void TPlaybackForm::UpdateControlBar()
{
    const bool allowed = fControl->GetOptions().Contains(plcoAllowAutomation);
    const bool automation = fControl->GetAutomation();
    const bool playing = automation && fControl->GetAutomationPlaying();
    const bool separate = fOptions.Contains(cboSeparateAutomationButtons);
    fAssistAuto->setVisible(allowed && !separate);
    fAssist->setVisible(allowed && separate);
    fAuto->setVisible(allowed && separate);
    fStop->setVisible(automation);
    fPlay->setVisible(automation);
    fNext->setVisible(automation || fOptions.Contains(cboAssistNextButton));
    fAssistAuto->SetCaption(automation ? QStringLiteral("AUTO") : QStringLiteral("ASSIST"));
    fAssistAuto->SetColor(automation ? kActiveRed : kAssistGreen);
    fAssist->SetColor(automation ? kIdle : kAssistGreen);
    fAssist->update();
    UpdateAutoButton(QDateTime::currentMSecsSinceEpoch());
    fStop->SetColor(playing ? kIdle : kActiveRed);
    fPlay->SetColor(playing ? kAssistGreen : kIdle);
    fAssistAuto->update();
    fStop->update();
    fPlay->update();
}

void TPlaybackForm::UpdateAutoButton(std::int64_t iTicks)
{
    bool active = fControl->GetAutomation();
    if (active && fOptions.Contains(cboAutomationFlash) && fControl->GetAutomationPlaying() && (iTicks / 500) % 2 == 1)
        active = false;
    const TColor colour = active ? kActiveRed : kIdle;
    if (fAuto->Color() != colour) {
        fAuto->SetColor(colour);
        fAuto->update();
    }
}

void TPlaybackForm::UpdateDurationButton()
{
    QString caption;
    QString hint;
    GuiGuarded("Duration box", [&] {
        const TDateTime endTime = fControl->GetEndTime();
        const int remaining = fControl->GetRemainingCount();
        const bool known = endTime >= 0;
        switch (fDurationButtonType) {
        case dbtEndTime:
            caption = known ? QStringLiteral("%1 / %2").arg(remaining).arg(FormatDateTimeEx(QStringLiteral("hh:nn:ss"), true, endTime))
                            : QStringLiteral("%1 / --:--:--").arg(remaining);
            hint = known ? tr("%1 items remaining, playing until %2").arg(remaining).arg(FormatDateTimeEx(QStringLiteral("hh:nn:ss"), true, endTime))
                         : tr("%1 items remaining, end of playback unknown").arg(remaining);
            break;
        case dbtRemainingTime: {
            const double seconds = known ? (endTime - Instance()->FakeNow()) * 86400.0 : -1;
            caption = known ? QStringLiteral("%1 / %2").arg(remaining).arg(SecondsToHMS(seconds))
                            : QStringLiteral("%1 / --:--:--").arg(remaining);
            hint = known ? tr("%1 items remaining, remaining duration %2").arg(remaining).arg(SecondsToHMS(seconds))
                         : tr("%1 items remaining, remaining duration unknown").arg(remaining);
            break;
        }
        case dbtTotalTime: {
            const int count = fControl->GetCount();
            const QString total = SecondsToHMS(fControl->GetEffectiveDuration());
            caption = QStringLiteral("%1 / %2").arg(count).arg(total);
            hint = tr("%1 items, total duration %2").arg(count).arg(total);
            break;
        }
        }
    });
    if (caption != fEndTime->Caption()) {
        fEndTime->SetCaption(caption);
        fEndTime->update();
    }
    fEndTime->setToolTip(hint);
}

bool TPlaybackForm::CurrentInsertionPoint(int& oIndex) const
{
    if (!fControl)
        return false;
    const int count = fControl->GetCount();
    oIndex = count;
    const TGridRow* row = fGrid->RowData(fGrid->FocusedRow());
    if (!row)
        return true;
    // The grid shows a snapshot: the row's position counts only while the same item is there.
    if (row->PlaylistIndex >= 0 && row->PlaylistIndex < count) {
        const Ref<IPlaylistItem> item = fControl->GetItem(row->PlaylistIndex);
        if (item && std::int64_t(item->GetObjectID()) == row->ItemID)
            oIndex = row->PlaylistIndex;
    }
    return true;
}

Ref<IPlaylistItem> TPlaybackForm::FocusedItem() const
{
    const int index = fGrid->FocusedItemIndex();
    const TGridRow* row = fGrid->RowData(fGrid->FocusedRow());
    if (index < 0 || !row || index >= fControl->GetCount())
        return {};
    Ref<IPlaylistItem> item = fControl->GetItem(index);
    return item && std::int64_t(item->GetObjectID()) == row->ItemID ? item : Ref<IPlaylistItem>();
}

int TPlaybackForm::RowOfItem(IPlaylistItem* iItem) const
{
    if (!iItem)
        return -1;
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

bool TPlaybackForm::InsertItems(IPlaylist* iItems, int iIndex)
{
    if (!iItems || iItems->GetCount() == 0)
        return false;
    const Ref<IPlaylistItem> first = iItems->GetItem(0);
    fControl->InsertList(std::clamp(iIndex, 0, fControl->GetCount()), iItems, true);
    fFeed->ForceUpdate();
    const int row = RowOfItem(first.get());
    if (row >= 0)
        fGrid->ScrollToRow(row, false);
    return true;
}

bool TPlaybackForm::InsertItemsAt(IPlaylist* iItems, TInsertPosition iPosition)
{
    int index = 0;
    switch (iPosition) {
    case ipAuto:
    case ipCursor:
        if (!CurrentInsertionPoint(index))
            return false;
        break;
    case ipNext: index = fControl->GetNextIndex(); break;
    case ipTop: index = 0; break;
    case ipBottom: index = fControl->GetCount(); break;
    }
    return InsertItems(iItems, index);
}

void TPlaybackForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseInstanceForm::DoProcessMessage(iMessage);
    if (iMessage.MessageType == MSG_PLAYLIST_CHANGE) {
        UpdateControlBar();
        UpdateDurationButton();
    }
}
