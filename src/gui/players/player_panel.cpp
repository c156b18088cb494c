/*
 * Shows one player of the playout engine and passes presses and slider moves back to it.
 * UpdateDisplay copies state, texts, colours and progress out of the player under a try-lock,
 * releases it, and then sets the widgets from the copies, so painting needs no lock. TimerUpdate
 * does a lighter version of this every 100 ms for what moves, and repeats a full refresh that
 * found the player busy. Messages from the player start refreshes and open or close the cue
 * editor. FitParts decides which parts are visible from the options, the skin's sizes and the
 * room, so it runs after a change to one of them.
 */
#include "gui/players/player_panel.h"
#include "gui/players/player_panel_locks.h"
#include "gui/players/player_drag_panel.h"

#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "classes/threads/message_queue.h"
#include "app/factory/factory.h"
#include "gui/itemprops/cue_editor.h"
#include "gui/paint/peakmeter.h"
#include "gui/players/playlist_drag.h"
#include "gui/players/volume_slider.h"
#include "gui/playstate/control_grid_state.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/waveform/waveform_display.h"
#include "playlist/cue/cue_countdown.h"
#include "playlist/playlist/audio_source_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "audio/mux/container_playlist_item.h"
#include "playout/control/playback_control.h"
#include "playout/players/ordinary_player_control.h"
#include "playout/players/player_control.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

using namespace SendalonTypes;
using namespace SendalonGUITypes;
using namespace Qt::Literals::StringLiterals;
using player_panel_locks::Key;
using player_panel_locks::TPlayerRead;
using player_panel_locks::TPlayerTryUpdate;

namespace {

const QString kGui = u"gui"_s;

}  // namespace

// One graphic button of the row: a glyph of the button's kind, highlighted while active and
// drawn grey while disabled. A left press (not a click) acts, as a player button must answer at
// once.
class TPlayerButtonWidget : public QWidget {
public:
    // The tool tip is the button's key, and the object name is the same key behind "btn".
    TPlayerButtonWidget(QWidget* iParent, TPlayerButton iButton, std::function<void(TPlayerButton)> iOnPress)
        : QWidget(iParent), fButton(iButton), fOnPress(std::move(iOnPress))
    {
        setToolTip(Key(iButton));
        setObjectName(u"btn"_s + Key(iButton));
    }
    void SetActive(bool iActive)
    {
        if (iActive != fActive) {
            fActive = iActive;
            update();
        }
    }
    // A transparent button loses its frame and fill while it is inactive; an active one keeps
    // both, as the highlight is what shows the state.
    void SetTransparent(bool iValue)
    {
        fTransparent = iValue;
        update();
    }

protected:
    // The base handler, which would ignore the event, is not called, so a press on a button ends
    // here and does not travel on to the panel.
    void mousePressEvent(QMouseEvent* iEvent) override
    {
        if (iEvent->button() == ::Qt::LeftButton && isEnabled())
            GuiGuarded("Player button", [&] { fOnPress(fButton); });
    }
    void paintEvent(QPaintEvent*) override
    {
        GuiGuarded("Player button paint", [&] { Paint(); });
    }

private:
    void Paint()
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset of 1.5 pixels keeps the antialiased outline inside the widget.
        const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        if (!fTransparent || fActive) {
            p.setPen(QColor(0x70, 0x70, 0x70));
            p.setBrush(fActive ? QColor(0xFF, 0xD8, 0x40) : QColor(0xE8, 0xE8, 0xE8));
            p.drawRoundedRect(r, 3, 3);
        }
        const QColor glyph = isEnabled() ? QColor(0x20, 0x20, 0x20) : QColor(0xA0, 0xA0, 0xA0);
        p.setPen(QPen(glyph, 2));
        p.setBrush(glyph);
        // The glyph takes 40% of the frame's width: a button of 38 pixels has a frame of 35 and a
        // glyph of 14, centred.
        const double s = r.width() * 0.4;
        const QPointF c = r.center();
        const QRectF box(c.x() - s / 2, c.y() - s / 2, s, s);
        switch (fButton) {
        case btnStart: {
            QPainterPath path;
            path.moveTo(box.topLeft());
            path.lineTo(box.right(), c.y());
            path.lineTo(box.bottomLeft());
            path.closeSubpath();
            p.drawPath(path);
            break;
        }
        case btnStop: p.drawRect(box); break;
        case btnPause:
            p.drawRect(QRectF(box.left(), box.top(), s / 3, s));
            p.drawRect(QRectF(box.right() - s / 3, box.top(), s / 3, s));
            break;
        case btnClose:
            p.drawLine(box.topLeft(), box.bottomRight());
            p.drawLine(box.topRight(), box.bottomLeft());
            break;
        case btnReset: {
            p.drawRect(QRectF(box.left(), box.top(), s / 5, s));
            QPainterPath path;
            path.moveTo(box.right(), box.top());
            path.lineTo(box.left() + s / 4, c.y());
            path.lineTo(box.right(), box.bottom());
            path.closeSubpath();
            p.drawPath(path);
            break;
        }
        // Buttons without a drawn glyph show a word in letters of 30% of the frame's height, at
        // least 8 pixels: a frame of 35 gives 10.
        default: {
            QFont f = font();
            f.setPixelSize(std::max(8, int(r.height() * 0.3)));
            f.setBold(true);
            p.setFont(f);
            // Whatever is neither PFL nor Loop reads FADE here, so a new kind of button needs its
            // own case or word.
            const QString text = fButton == btnPFL ? u"PFL"_s : fButton == btnLoop ? u"LOOP"_s : u"FADE"_s;
            p.drawText(r, ::Qt::AlignCenter, text);
        }
        }
    }

    TPlayerButton fButton;
    std::function<void(TPlayerButton)> fOnPress;
    bool fActive = false;
    bool fTransparent = false;
};

// The status line and the progress bar draw through the panel.
class TPlayerStatusLine : public QWidget {
public:
    TPlayerStatusLine(QWidget* iParent, TBasePlayerForm* iForm) : QWidget(iParent), fForm(iForm)
    {
        setObjectName(u"pbStatus"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        GuiGuarded("Player status paint", [&] {
            QPainter p(this);
            fForm->PaintStatus(p, rect());
        });
    }
    // The status line keeps its presses: a press on the time waits for its release.
    void mousePressEvent(QMouseEvent* iEvent) override
    {
        if (iEvent->button() == ::Qt::LeftButton)
            fForm->PanelPress(iEvent->pos(), true, iEvent->modifiers(), iEvent->globalPosition().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* iEvent) override
    {
        fForm->PanelMove(iEvent->globalPosition().toPoint(), iEvent->buttons());
    }
    void mouseReleaseEvent(QMouseEvent* iEvent) override
    {
        // The release of any button ends a drag that might have begun; the left one alone also
        // completes a press on the time.
        fForm->fDragStart.reset();
        if (iEvent->button() == ::Qt::LeftButton)
            fForm->TimeReleased(false);
    }
    void mouseDoubleClickEvent(QMouseEvent* iEvent) override
    {
        if (iEvent->button() != ::Qt::LeftButton)
            return;
        // Qt delivers the second press of a double click as this event and not as a press, so it
        // is passed on as one here before the release is reported as double.
        fForm->PanelPress(iEvent->pos(), true, iEvent->modifiers(), iEvent->globalPosition().toPoint());
        fForm->TimeReleased(true);
    }

private:
    TBasePlayerForm* fForm;
};

class TPlayerProgressBox : public QWidget {
public:
    TPlayerProgressBox(QWidget* iParent, TBasePlayerForm* iForm) : QWidget(iParent), fForm(iForm)
    {
        setObjectName(u"pbProgressBar"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        GuiGuarded("Player progress paint", [&] {
            QPainter p(this);
            fForm->PaintProgress(p, rect());
        });
    }

private:
    TBasePlayerForm* fForm;
};

// The order matters: the configuration is read before the parts are built, since it decides which
// buttons exist; the skin is loaded after them, since it sets their sizes; options and the first
// refresh come last. Without a parent the panel is a window of its own.
TBasePlayerForm::TBasePlayerForm(QWidget* iParent, IPlayerControl* iPlayer, IInstanceData* iInstance,
                                 TSkinManager* iSkinManager, const TPlayerPanelSetup& iSetup)
    : TBaseInstanceForm(iParent, iInstance, iSkinManager, iParent ? ::Qt::Widget : ::Qt::Window),
      fPlayerControl(iPlayer),
      fConfigSection(iSetup.ConfigSection),
      fSkinSections(iSetup.SkinSections),
      fOptions(iSetup.Options),
      fWaveformOptions(iSetup.WaveformOptions),
      fUsedButtons(iSetup.UsedButtons)
{
    resize(319, 168);
    setAcceptDrops(true);
    // The values from iSetup serve as the defaults of the keys, so they must be in the fields
    // before this call.
    ReadConfiguration();

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    // The owner gives the panel its size; what does not fit goes (FitParts), the panel never
    // insists on the room of everything.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    fMain = new QWidget(this);
    fMain->setObjectName(u"pnlMain"_s);
    fMain->setAutoFillBackground(true);
    outer->addWidget(fMain);
    auto* mainRow = new QHBoxLayout(fMain);
    mainRow->setContentsMargins(0, 0, 0, 0);
    mainRow->setSpacing(0);

    fInner = new QWidget(fMain);
    fInner->setObjectName(u"pnlInner"_s);
    auto* column = new QVBoxLayout(fInner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    fTitle = new QLabel(fInner);
    fTitle->setObjectName(u"lblTitle"_s);
    fTitle->setTextFormat(::Qt::PlainText);
    fArtist = new QLabel(fInner);
    fArtist->setObjectName(u"lblArtist"_s);
    fArtist->setTextFormat(::Qt::PlainText);
    for (QLabel* label : {fTitle, fArtist}) {
        label->setContentsMargins(3, 0, 3, 0);
        // Ignored across lets a long title be cut at the edge where its size hint would otherwise
        // claim the width of the whole text.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        column->addWidget(label);
    }
    fStatus = new TPlayerStatusLine(fInner, this);
    // The status line alone has a stretch, so it takes the height that the fixed parts leave.
    column->addWidget(fStatus, 1);

    fWaveformPanel = new QWidget(fInner);
    fWaveformPanel->setObjectName(u"pnlWaveform"_s);
    fWaveformPanel->setFixedHeight(40);
    auto* waveLayout = new QVBoxLayout(fWaveformPanel);
    waveLayout->setContentsMargins(1, 1, 1, 0);
    fWaveformDisplay = new TWaveformDisplay(fWaveformPanel, iInstance, iSkinManager);
    fWaveformDisplay->SetOptions(fWaveformOptions);
    // When the player is busy the last known position is returned, so the cursor stays where it
    // was; -1 stands for no cueable source.
    fWaveformDisplay->OnGetPosition = [this]() -> double {
        GuiGuarded("Player waveform position", [&] {
            TPlayerTryUpdate lock(fPlayerControl);
            if (!lock.Locked())
                return;
            ISourceControl* source = CurrentSource();
            fWaveformPosition = source && source->IsCueable() ? source->GetPosition() : -1;
        });
        return fWaveformPosition;
    };
    // The inner block gives the lock back before UpdateDisplay runs, because that takes a lock of
    // its own.
    fWaveformDisplay->OnSetPosition = [this](double iPosition) {
        if (!fWaveformOptions.Contains(woSeeking))
            return;
        GuiGuarded("Player waveform seek", [&] {
            {
                TPlayerRead read(fPlayerControl);
                if (ISourceControl* source = CurrentSource(); source && source->IsCueable())
                    source->SetPosition(iPosition);
            }
            UpdateDisplay();
        });
    };
    waveLayout->addWidget(fWaveformDisplay);
    column->addWidget(fWaveformPanel);

    fProgressBar = new TPlayerProgressBox(fInner, this);
    fProgressBar->setFixedHeight(26);
    fProgressHolder = new QWidget(fInner);
    auto* progressLayout = new QVBoxLayout(fProgressHolder);
    progressLayout->setContentsMargins(1, 1, 1, 1);
    progressLayout->addWidget(fProgressBar);
    column->addWidget(fProgressHolder);

    fButtonPanel = new QWidget(fInner);
    fButtonPanel->setObjectName(u"pnlButtons"_s);
    fButtonPanel->setFixedHeight(38);
    auto* buttonRow = new QHBoxLayout(fButtonPanel);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(1);
    // Name, state and time as labels, hidden: the status line draws them, and a layout that
    // shows them finds them current.
    for (auto [label, name] : {std::pair(&fNameLabel, u"lblName"_s), std::pair(&fStateLabel, u"lblState"_s),
                               std::pair(&fTimeLabel, u"lblTime"_s)}) {
        *label = new QLabel(fButtonPanel);
        (*label)->setObjectName(name);
        (*label)->setTextFormat(::Qt::PlainText);
        (*label)->hide();
    }
    // Only a button in fUsedButtons gets a widget and an entry in fButtons; the loops over
    // fButtons therefore test each pointer.
    const auto addButton = [&](TPlayerButton iButton) {
        if (!fUsedButtons.Contains(iButton))
            return;
        auto* button = new TPlayerButtonWidget(fButtonPanel, iButton, [this](TPlayerButton b) { ExecuteButton(b); });
        button->setFixedSize(38, 38);
        fButtons[std::size_t(iButton)] = button;
        buttonRow->addWidget(button);
    };
    // PFL and Loop on the left; the transport reads Close, Reset, Stop, FadeOut, Pause, Start
    // towards the right edge, Start outermost.
    addButton(btnPFL);
    addButton(btnLoop);
    // The stretch keeps PFL and Loop at the left edge and pushes the transport to the right.
    buttonRow->addStretch(1);
    for (TPlayerButton button : {btnClose, btnReset, btnStop, btnFadeOut, btnPause, btnStart})
        addButton(button);
    column->addWidget(fButtonPanel);
    mainRow->addWidget(fInner, 1);

    fVolume = NewVolumeSlider(fMain);
    fVolume->setTickPosition(QSlider::TicksLeft);
    fVolume->setTickInterval(6);
    fVolume->setFixedWidth(35);
    QObject::connect(fVolume, &QSlider::valueChanged, this, [this](int iValue) { VolumeChanged(iValue); });
    mainRow->addWidget(fVolume);

    TPeakmeterSettings settings;
    fPeakmeter = new TPeakmeter(fMain, iSkinManager, settings);
    fPeakmeter->setObjectName(u"pnlPeakmeter"_s);
    fPeakmeter->setFixedWidth(26);
    fPeakmeter->SetOrientation(poVertical);
    fPeakmeter->SetOptions(fPeakmeterOptions);
    // The lambda holds its own reference, so the level info lives as long as the meter may ask it.
    // A player without one leaves the meter without a source.
    if (Ref<ILevelInfo> levels = fPlayerControl->GetLevelInfo())
        fPeakmeter->SetLevelSource([levels](std::vector<float>& oLevels) { levels->GetLevels(oLevels); });
    mainRow->addWidget(fPeakmeter);
    fDragPanel = new TPlayerDragPanel(this, fPlayerControl, iInstance);
    fDragPanel->hide();

    // Needs the finished parts: it sets their sizes and takes present sizes as defaults for
    // missing keys.
    LoadPlayerSkin();

    // Both observations are ended again in the destructor; a new one here needs its counterpart
    // there.
    MessageQueue()->BeginObserve(fPlayerControl);
    // Text commands reach the panel from the remote controller.
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
        MessageQueue()->BeginObserve(instance->GetRemoteController());

    fTimer.setInterval(100);
    QObject::connect(&fTimer, &QTimer::timeout, this, [this] { GuiGuarded("Player panel timer", [&] { TimerUpdate(); }); });
    fTimer.start();

    // Handing the panel its own options applies them to the parts: transparent buttons, the order
    // of title and artist, and what is visible.
    SetOptions(fOptions);
    UpdateDisplay();
}

TBasePlayerForm::~TBasePlayerForm()
{
    // Stopped first, so that no timer step meets a panel that is half taken down.
    fTimer.stop();
    // The editor's callback reads fCueEditorSource. Left to Qt's deletion of child widgets it
    // would go after the panel's members, so it is deleted while they still exist.
    delete fCueEditor.data();
    MessageQueue()->EndObserve(fPlayerControl);
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
        MessageQueue()->EndObserve(instance->GetRemoteController());
}

// Each option's present value is the default of its key, so a missing key leaves the setup's
// choice alone. Without a configuration nothing is changed. It only fills fields; the constructor
// applies them to the parts.
void TBasePlayerForm::ReadConfiguration()
{
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    const auto onOff = [&](const QString& iKey, bool iDefault) {
        return config->ReadOnOff(kGui, fConfigSection, iKey, iDefault);
    };
    for (int i = 0; i < EnumValueCount<TPlayerOption>; ++i) {
        const auto option = TPlayerOption(i);
        fOptions.Set(option, onOff(Key(option), fOptions.Contains(option)));
    }
    // All sets of options share the panel's one section; the prefixes ProgressBar, Waveform and
    // Peakmeter keep equal option names apart.
    for (int i = 0; i < EnumValueCount<TProgressBarOption>; ++i) {
        const auto option = TProgressBarOption(i);
        fProgressBarOptions.Set(option, onOff(u"ProgressBar"_s + Key(option), fProgressBarOptions.Contains(option)));
    }
    for (int i = 0; i < EnumValueCount<TWaveformOption>; ++i) {
        const auto option = TWaveformOption(i);
        fWaveformOptions.Set(option, onOff(u"Waveform"_s + Key(option), fWaveformOptions.Contains(option)));
    }
    // A button's key is its name between "Show" and "Button". The result is used once, when the
    // constructor builds the row, so reading it later would add or remove no widget.
    for (int i = 0; i < EnumValueCount<TPlayerButton>; ++i) {
        const auto button = TPlayerButton(i);
        fUsedButtons.Set(button, onOff(u"Show"_s + Key(button) + u"Button"_s, fUsedButtons.Contains(button)));
    }
    fDisplayMode = TEnum<TPlayerDisplayMode>::FromKey(config->ReadString(kGui, fConfigSection, u"DisplayMode"_s, {}),
                                                      dmRemain, true);
    fTimeFormatRemain = config->ReadString(kGui, fConfigSection, u"TimeFormatRemain"_s, u"nn:ss"_s);
    fTimeFormatElapsed = config->ReadString(kGui, fConfigSection, u"TimeFormatElapsed"_s, u"nn:ss"_s);
    fTimeFormatRamp = config->ReadString(kGui, fConfigSection, u"TimeFormatRamp"_s, u"ss"_s);
    fClickCommand = TEnum<TPlayerCommand>::FromKey(config->ReadString(kGui, fConfigSection, u"ClickCommand"_s, {}),
                                                   pcNone, true);
    // Shared by every panel: a player's own section does not change it.
    fRampSeparator = config->ReadString(kGui, u"General"_s, u"RampSeparator"_s, u"/"_s);
    for (int i = 0; i < EnumValueCount<TPeakmeterOption>; ++i) {
        const auto option = TPeakmeterOption(i);
        fPeakmeterOptions.Set(option, onOff(u"Peakmeter"_s + Key(option), fPeakmeterOptions.Contains(option)));
    }
}

// Sets every colour and font to a default first and then lays the skin's values over them, so the
// panel is complete without a skin manager and no colour or font of an earlier skin survives a
// change. Colours are resolved after that, and the parts are fitted last because their sizes may
// have changed.
void TBasePlayerForm::LoadPlayerSkin()
{
    fProgressBarSkin = TProgressBarSkin::CreateDefault();
    fStatusHeightAdjustment = 2;
    const TColorConfig configured(fPlayerControl->GetColor());
    const TColorConfig panel(u"scPanel"_s);
    // Playing, fading, end of file and PFL take the player's own colour, the other states the
    // neutral panel colour; the skin may replace both.
    for (int s = 0; s < kPlayerStateCount; ++s) {
        const auto state = TPlayerState(s);
        fColorConfigs[std::size_t(s)] = StateIn(state, {psPlaying, psFading, psEOF, psPFL}) ? configured : panel;
    }
    for (int c = 0; c < kPlayerFontCategoryCount; ++c) {
        TFontConfig font;
        switch (TPlayerFontCategory(c)) {
        case pfcName: font.Name = u"Arial"_s; font.Size = 48; break;
        case pfcTime: font.Name = u"Arial"_s; font.Size = 32; break;
        case pfcTitle:
        case pfcArtist:
            font.Name = u"Arial"_s;
            font.Size = 12;
            font.Style.Include(fsBold);
            break;
        case pfcState: font.Name = u"Arial Narrow"_s; font.Size = 20; break;
        }
        for (int s = 0; s < kPlayerStateCount; ++s) {
            TFontConfig stateFont = font;
            // Black letters go with the player's own colour, the caption colour with the neutral
            // panel, so this split has to match the one of the backgrounds above.
            stateFont.Color = StateIn(TPlayerState(s), {psPlaying, psFading, psEOF, psPFL}) ? TColorConfig(RGBToColor(0, 0, 0))
                                                                                           : TColorConfig(u"sfCaptionTextNormal"_s);
            fFonts[std::size_t(c)][std::size_t(s)] = stateFont;
        }
    }
    // Resolved before the skin is read, as it is the fallback for the skin's BorderColor.
    fBorderColor = ResolveColor(SkinManager(), TColorConfig(u"clWindowFrame"_s));

    TSkinManager* skin = SkinManager();
    const Ref<IConfigValues> values = skin ? skin->GetSectionValuesEx(fSkinSections) : Ref<IConfigValues>();
    if (values) {
        for (int s = 0; s < kPlayerStateCount; ++s) {
            TColorConfig& colour = fColorConfigs[std::size_t(s)];
            // The general key is applied first and the state's own key second, so that the
            // narrower one has the last word.
            colour.FromString(values->ReadString(u"Color"_s, {}));
            colour.FromString(values->ReadString(Key(TPlayerState(s)) + u"Color"_s, {}));
        }
        fProgressBarSkin.LoadSkin(values.get(), u"ProgressBar"_s);
        fBorderColor = skin->GetEffectiveColorFromString(values->ReadString(u"BorderColor"_s, {}), fBorderColor);
    }
    fRampPrefix = values ? values->ReadString(u"RampPrefix"_s, u"R "_s) : u"R "_s;
    if (values) {
        for (int c = 0; c < kPlayerFontCategoryCount; ++c) {
            const QString category = Key(TPlayerFontCategory(c));
            for (int s = 0; s < kPlayerStateCount; ++s) {
                const QString state = Key(TPlayerState(s));
                TFontConfig& font = fFonts[std::size_t(c)][std::size_t(s)];
                // From general to specific: no prefix, the state, the category, then state and
                // category together. The order decides which value wins when a skin sets several.
                for (const QString& prefix : {QString(), state, category, state + category})
                    font.Load(values.get(), prefix);
            }
        }
        fStatusHeightAdjustment = values->ReadInteger(u"StatusHeightAdjustment"_s, 2);
        // Sizes are held at 0 or above, as a widget cannot have a negative one. ButtonSize falls
        // back to 38, while the progress bar, the waveform and the slider keep their present size
        // without a key.
        fButtonPanel->setFixedHeight(std::max(0, values->ReadInteger(u"ButtonSize"_s, 38)));
        fProgressBar->setFixedHeight(std::max(0, values->ReadInteger(u"ProgressBarHeight"_s, fProgressBar->height())));
        fWaveformPanel->setFixedHeight(std::max(0, values->ReadInteger(u"WaveformHeight"_s, fWaveformPanel->height())));
        // Margins below 0 would overlap the parts above them.
        const auto setTop = [&](QWidget* iWidget, const QString& iKey) {
            // Only the top margin comes from the skin; the other three stay as the constructor set
            // them.
            QMargins margins = iWidget->layout()->contentsMargins();
            margins.setTop(std::max(0, values->ReadInteger(iKey, margins.top())));
            iWidget->layout()->setContentsMargins(margins);
        };
        setTop(fProgressHolder, u"ProgressBarMargin"_s);
        setTop(fWaveformPanel, u"WaveformMargin"_s);
        fVolume->setFixedWidth(std::max(0, values->ReadInteger(u"VolumeSliderWidth"_s, fVolume->width())));
    }
    // Buttons are square with the row's height as their side, so ButtonSize sets both directions
    // and the width that FitParts counts with.
    for (TPlayerButtonWidget* button : fButtons)
        if (button)
            button->setFixedSize(fButtonPanel->height(), fButtonPanel->height());
    // The state colours are resolved once here; GetStateColor then picks from fColors without
    // asking the skin.
    for (int s = 0; s < kPlayerStateCount; ++s)
        fColors[std::size_t(s)] = ResolveColor(skin, fColorConfigs[std::size_t(s)]);
    // This background shows only in the one-pixel margin around fMain and so forms the panel's
    // border.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ToQColor(fBorderColor));
    setPalette(palette);
    setAutoFillBackground(true);
    FitParts();
    if (OnAppearanceChanged)
        OnAppearanceChanged();
}

QFont TBasePlayerForm::StateFont(TPlayerFontCategory iCategory, TPlayerState iState) const
{
    QFont font;
    AssignFontConfig(SkinManager(), font, fFonts[std::size_t(iCategory)][std::size_t(iState)]);
    return font;
}

QWidget* TBasePlayerForm::Button(TPlayerButton iButton) const { return fButtons[std::size_t(iButton)]; }

QString TBasePlayerForm::TitleText() const { return fTitle->text(); }
QString TBasePlayerForm::ArtistText() const { return fArtist->text(); }

// While PFL is on the panel follows the PFL source, otherwise the one on air. The result may be
// null and must not be kept beyond the caller's lock.
ISourceControl* TBasePlayerForm::CurrentSource()
{
    // The players keep their source controls for as long as they hold them under the lock the
    // caller holds, so a plain pointer is enough inside it.
    const Ref<ISourceControl> source = fPFL ? fPlayerControl->GetPFLSourceControl() : fPlayerControl->GetOnAirSourceControl();
    return source.get();
}

// Must run first in a refresh and under the player's lock, since the text, colour and button
// methods read the fState, fPFL and fIsNext it stores. The result differs from fState only where
// PFL, or a loaded player that is next, gets a look of its own; PFL goes before next.
TPlayerState TBasePlayerForm::ComputeDisplayState()
{
    fState = fPlayerControl->GetState();
    fPFL = fPlayerControl->GetPFL();
    fIsNext = fPlayerControl->GetIsNext();
    if (fPFL)
        return psPFL;
    if (fState == psLoaded && fIsNext)
        return psNext;
    return fState;
}

// Later steps override earlier ones: the state's colour, the item's own colour, next, PFL, and at
// the end the flash of the end warning. The item's colour beats next, but PFL beats the item's.
// The caller holds the player's lock and has refreshed fPFL and fIsNext.
TColor TBasePlayerForm::GetStateColor(TPlayerState iState)
{
    TColor colour = fColors[std::size_t(iState)];
    const Ref<IPlaylistItem> item = fPlayerControl->GetItem();
    bool itemColour = false;
    // An item's colour counts only while the player is loaded or paused, so it never hides the
    // colours of playing, fading or an error.
    if (fOptions.Contains(poItemColor) && (iState == psLoaded || iState == psPaused) && item && item->GetColor() != clNone) {
        colour = item->GetColor();
        itemColour = true;
    }
    if (!itemColour && iState == psLoaded && fIsNext)
        colour = fColors[std::size_t(psNext)];
    if (fPFL)
        colour = fColors[std::size_t(psPFL)];
    if (!fOptions.Contains(poFlashEOFWarning))
        return colour;
    // Only a source in use can warn: the PFL source, or the one on air while playing or fading. In
    // other cases source stays null and the colour is returned as it is.
    Ref<ISourceControl> source;
    if (fPFL)
        source = fPlayerControl->GetPFLSourceControl();
    else if (iState == psPlaying || iState == psFading)
        source = fPlayerControl->GetOnAirSourceControl();
    if (!source || !source->IsCueable())
        return colour;
    const Ref<IAudioSource> audio = source->GetSource();
    const Ref<IPlaylistItem> sourceItem = source->GetItem();
    // Audio that is still growing has no final end to count towards, so it gives no warning.
    if (!sourceItem || (audio && audio->IsGrowing()))
        return colour;
    const double position = source->GetPosition();
    // Flashes in halves of a second by the position, not by the clock. With an end at 180 s and a
    // warning of 10 s it starts after 170: position 171.0 doubles to 342, even, and flashes; 171.5
    // gives 343, odd, and shows the normal colour.
    if (position > sourceItem->GetEffectiveDisplayEnd() - source->GetEOFWarning()
        && std::int64_t(std::trunc(position * 2)) % 2 == 0)
        colour = fColors[std::size_t(psFlashEOF)];
    return colour;
}

// States without a case give an empty text. The parts add up: a loaded player that is next, has a
// cue-in after 0 and is in PFL reads "PFL NEXT CUE ".
QString TBasePlayerForm::GetStateText(TPlayerState iState)
{
    QString text;
    switch (iState) {
    case psLoading: text = u"LOADING"_s; break;
    case psLoaded: {
        if (fIsNext)
            text = u"NEXT "_s;
        const Ref<IPlaylistItem> item = fPlayerControl->GetItem();
        if (item && item->IsCueable() && item->GetEffectiveCuePosition(ptCueIn) > 0)
            text += u"CUE "_s;
        break;
    }
    case psPlaying: text = u"ON AIR"_s; break;
    case psFading: text = u"FADE"_s; break;
    case psEOF: text = u"EOF"_s; break;
    case psError: text = u"ERROR"_s; break;
    case psPaused: text = u"PAUSE"_s; break;
    default: break;
    }
    return fPFL ? u"PFL "_s + text : text;
}

// Without an item the title is empty even in the error state; with one, the error message takes
// its place.
QString TBasePlayerForm::GetTitleText(TPlayerState iState)
{
    const Ref<IPlaylistItem> item = fPlayerControl->GetItem();
    if (!item)
        return {};
    if (iState == psError)
        return fPlayerControl->GetErrorMessage();
    // Both texts go in through a single arg call, so a "%2" inside the dynamic title is not taken
    // for a placeholder.
    if (!fLastDynamicTitle.isEmpty())
        return QStringLiteral("%1 [%2]").arg(fLastDynamicTitle, item->GetTitle());
    return item->GetTitle();
}

// Tries the countdown to the ramp first and falls back to the display mode when that gives no
// text. It needs the player's lock and the fPFL and fState of the same refresh; without a cueable
// item and source the time is empty.
QString TBasePlayerForm::GetTimeText()
{
    const Ref<IPlaylistItem> item = fPlayerControl->GetItem();
    const Ref<ISourceControl> source = fPFL ? fPlayerControl->GetPFLSourceControl() : fPlayerControl->GetOnAirSourceControl();
    if (!item || !item->IsCueable() || !source || !source->IsCueable())
        return {};
    const double position = source->GetPosition();
    const bool truncate = fOptions.Contains(poTruncateTime);
    // In PFL the ramp is tried whatever the options say. Otherwise poShowRamp must be on, and
    // outside playing and fading poShowRampWhenIdle as well.
    if (fPFL
        || (fOptions.Contains(poShowRamp)
            && (fOptions.Contains(poShowRampWhenIdle) || fState == psPlaying || fState == psFading))) {
        const TCueCountdownPoints points {
            item->GetCuePosition(ptCueIn),
            item->GetEffectiveDisplayEnd(),
            {item->GetCuePosition(ptRamp1), item->GetCuePosition(ptRamp2), item->GetCuePosition(ptRamp3)}};
        const QString ramp = CueCountdownText(points, position, fTimeFormatRamp, fRampSeparator, false, truncate,
                                              fOptions.Contains(poNearestRamp));
        if (!ramp.isEmpty())
            return fRampPrefix + ramp;
    }
    const Ref<IAudioSource> audio = source->GetSource();
    const bool growing = audio && audio->IsGrowing();
    double length = 0;
    TPlayerDisplayMode mode = fDisplayMode;
    // In PFL the length is that of the source. An end by the clock has no meaning while listening
    // ahead, so backtime turns into remaining time.
    if (fPFL) {
        length = source->GetDuration();
        if (mode == dmBacktime)
            mode = dmRemain;
    } else {
        // On air the end comes from the source's own item, and from the player's item when the
        // source has none.
        const Ref<IPlaylistItem> sourceItem = source->GetItem();
        length = (sourceItem ? sourceItem : item)->GetEffectiveDisplayEnd();
    }
    // A growing file has no fixed length, so elapsed time is the one mode that holds; this also
    // overrides the choice made for PFL.
    if (growing)
        mode = dmElapsed;
    switch (mode) {
    case dmElapsed: return u"+"_s + FormatSecondsEx(fTimeFormatElapsed, truncate, true, position);
    // With a length of 200 s and a position of 75 s the elapsed time is 75 s and the remaining
    // time 125 s; past the end it stays at 0 and does not turn negative.
    case dmRemain: return u"-"_s + FormatSecondsEx(fTimeFormatRemain, truncate, true, std::max(0.0, length - position));
    case dmBoth:
        return FormatSecondsEx(fTimeFormatElapsed, truncate, true, position) + u" / "_s
             + FormatSecondsEx(fTimeFormatRemain, truncate, true, std::max(0.0, length - position));
    case dmBacktime: {
        // TDateTime counts in days, so the seconds left are divided by 86400: 125 s left at
        // 12:00:00 give 12:02:05.
        const TDateTime now = Instance() ? Instance()->FakeNow() : 0;
        return FormatDateTimeEx(u"hh:nn:ss"_s, true, now + (length - position) / 86400.0);
    }
    }
    return {};
}

// The highlight shows the state, not what can be pressed: Stop is lit while the player is loaded
// and at rest. Unless PFL is independent, Stop and Pause stay dark during PFL.
void TBasePlayerForm::UpdateActiveButtons(TPlayerState iState)
{
    const TPlayerControlOptions options = fPlayerControl->GetOptions();
    const bool independent = options.Contains(poIndependentPFL);
    TPlayerButtons active;
    active.Set(btnStart, iState == psPlaying);
    active.Set(btnStop, iState == psLoaded && (independent || !fPFL));
    active.Set(btnFadeOut, iState == psFading);
    active.Set(btnPause, iState == psPaused && (independent || !fPFL));
    active.Set(btnPFL, fPFL);
    active.Set(btnLoop, options.Contains(poLoopAudio) && iState != psEmpty && iState != psError);
    fActiveButtons = active;
}

// Without independent PFL the transport is locked while PFL is on. A loaded player in PFL then has
// Start, Stop, FadeOut, Pause and Reset off, and Close, PFL and Loop on.
void TBasePlayerForm::UpdateEnabledButtons(TPlayerState iState)
{
    const bool independent = fPlayerControl->GetOptions().Contains(poIndependentPFL);
    const bool some = iState != psEmpty && iState != psError;
    TPlayerButtons enabled;
    for (TPlayerButton button : {btnStart, btnStop, btnFadeOut, btnPause})
        enabled.Set(button, some && (independent || !fPFL));
    // Close stays enabled in the error state, so that an item that failed can still be taken out;
    // Reset does not.
    enabled.Set(btnClose, !StateIn(iState, {psEmpty, psPlaying, psFading}));
    // A player without independent PFL offers it only when loaded, at the end or paused, and so
    // not while it is on air.
    enabled.Set(btnPFL, some && (independent || StateIn(iState, {psLoaded, psEOF, psPaused})));
    enabled.Set(btnLoop, some);
    enabled.Set(btnReset, !StateIn(iState, {psEmpty, psPlaying, psFading, psError}) && (independent || !fPFL));
    fEnabledButtons = enabled;
}

// The full refresh. Everything from the player is copied inside the block, and the widgets are set
// after it, so the player is not held up by layout and painting.
void TBasePlayerForm::UpdateDisplay()
{
    GuiGuarded("Player panel refresh", [&] {
        float volume = 0;
        TColor colour = clNone;
        Ref<IPlaylistItem> item;
        {
            // A try-lock, so the interface does not wait for a busy player. On failure the display
            // stays as it was and fRefreshPending makes the next timer step call this again.
            TPlayerTryUpdate lock(fPlayerControl);
            if (!lock.Locked()) {
                // The timer tries again.
                fRefreshPending = true;
                return;
            }
            fRefreshPending = false;
            // Comes before the other reads, because they build on the state fields it sets.
            fDisplayState = ComputeDisplayState();
            fName = fPlayerControl->GetCaption();
            item = fPlayerControl->GetItem();
            fArtistText = item ? item->GetArtist() : QString();
            volume = fPlayerControl->GetVolume();
            fTitleText = GetTitleText(fState);
            fTimeText = GetTimeText();
            fStateText = GetStateText(fState);
            colour = GetStateColor(fState);
            UpdateActiveButtons(fState);
            UpdateEnabledButtons(fState);
            // Read inside the lock, as the plain pointer from CurrentSource counts only there;
            // PaintProgress later uses the result alone.
            fProgress = ReadProgressData(item.get(), CurrentSource());
        }
        SetPanelColor(colour);
        ApplyFonts();
        fTitle->setText(fTitleText);
        fArtist->setText(fArtistText);
        fNameLabel->setText(fName);
        fTimeLabel->setText(fTimeText);
        fStateLabel->setText(fStateText);
        for (int b = 0; b < kPlayerButtonCount; ++b)
            if (TPlayerButtonWidget* button = fButtons[std::size_t(b)]) {
                button->setEnabled(fEnabledButtons.Contains(TPlayerButton(b)));
                button->SetActive(fActiveButtons.Contains(TPlayerButton(b)));
                button->update();
            }
        // An item is handed over only when it differs from the one shown, so ordinary refreshes do
        // not start the waveform again. While the player is loading, or with the waveform switched
        // off, the display is emptied.
        if (fWaveformOptions.Contains(woVisible) && fState != psLoading) {
            if (fWaveformDisplay->Item() != item.get())
                fWaveformDisplay->SetItem(item.get());
        } else if (fWaveformDisplay->Item()) {
            fWaveformDisplay->SetItem(nullptr);
        }
        fProgressBar->update();
        fStatus->update();
        SetVolumeSlider(volume);
        // The meter moves only while playing, fading or in PFL.
        fPeakmeter->SetMuted(!StateIn(fDisplayState, {psPlaying, psFading, psPFL}));
    });
}

// Differs from ComputeDisplayState for a player that is not just loaded: one playing with PFL on
// gives psPlaying here and psPFL there. The painted status line uses this state, the labels use
// fDisplayState.
TPlayerState TBasePlayerForm::FontState() const
{
    if (fState == psLoaded && fPFL)
        return psPFL;
    if (fState == psLoaded && fIsNext)
        return psNext;
    return fState;
}

// Each label's font and letter colour come from one entry of fFonts, picked by category and
// display state; AssignFontConfig fills in the font and returns the colour.
void TBasePlayerForm::ApplyFonts()
{
    const TPlayerState state = fDisplayState;
    const auto apply = [&](QLabel* iLabel, TPlayerFontCategory iCategory) {
        QFont font = iLabel->font();
        const TColor colour = AssignFontConfig(SkinManager(), font, fFonts[std::size_t(iCategory)][std::size_t(state)]);
        iLabel->setFont(font);
        QPalette palette = iLabel->palette();
        palette.setColor(QPalette::WindowText, ToQColor(colour));
        iLabel->setPalette(palette);
    };
    apply(fTitle, pfcTitle);
    apply(fArtist, pfcArtist);
    apply(fNameLabel, pfcName);
    apply(fStateLabel, pfcState);
    apply(fTimeLabel, pfcTime);
}

// clNone gives a light grey. The button row and the slider get the same palette, so the panel
// reads as one surface.
void TBasePlayerForm::SetPanelColor(TColor iColor)
{
    fPanelColor = iColor;
    const QColor colour = iColor == clNone ? QColor(0xF0, 0xF0, 0xF0) : ToQColor(iColor);
    QPalette palette = fMain->palette();
    // The timer calls this on every step while something moves; an unchanged colour ends here and
    // spares the palette change and its repaints.
    if (palette.color(QPalette::Window) == colour)
        return;
    palette.setColor(QPalette::Window, colour);
    fMain->setPalette(palette);
    fButtonPanel->setPalette(palette);
    fVolume->setPalette(palette);
}

// Works in three steps: collect the pieces that have text, shrink or drop them until they fit,
// then draw them and note where they landed in fStatusTexts and fTimeRect.
void TBasePlayerForm::PaintStatus(QPainter& iPainter, const QRect& iRect)
{
    // Painting reads what the last refresh took from the player.
    const TPlayerState fontState = FontState();
    struct TPiece {
        QString Text;
        QFont Font;
        QColor Colour;
        QFont Drawn;
        int Width = 0;
    };
    const auto piece = [&](const QString& iText, TPlayerFontCategory iCategory) -> std::optional<TPiece> {
        // A font size below 1 in the skin switches a piece off, just as an empty text does.
        const TFontConfig& config = fFonts[std::size_t(iCategory)][std::size_t(fontState)];
        if (iText.isEmpty() || config.Size < 1)
            return std::nullopt;
        TPiece result;
        result.Text = iText;
        result.Colour = ToQColor(AssignFontConfig(SkinManager(), result.Font, config));
        return result;
    };
    // The name is drawn here only while its label is hidden; a layout that shows the label would
    // otherwise have the name twice.
    std::optional<TPiece> name = fNameLabel->isHidden() ? piece(fName, pfcName) : std::nullopt;
    std::optional<TPiece> state = piece(fStateText, pfcState);
    std::optional<TPiece> time = piece(fTimeText, pfcTime);

    // A line too narrow or too low for the skin's letters draws them smaller; where even the
    // smallest do not hold everything, the name goes first, then the state: the time stays.
    constexpr int kNameGap = 16;
    constexpr int kTimeGap = 8;
    constexpr int kSmallestPixels = 7;
    // Four pixels below the baseline are for descenders. The room leaves out 2 pixels on the left
    // and 4 on the right, the same edges that the drawing below uses.
    const int baseline = iRect.height() - 4;
    const int room = iRect.width() - 6;
    double factor = 1.0;
    // Each pass measures the pieces at the present factor and ends the loop when they fit;
    // otherwise it makes the factor smaller or gives up a piece.
    for (int attempt = 0;; ++attempt) {
        int total = 0;
        int ascent = 0;
        bool smallest = true;
        for (std::optional<TPiece>* p : {&name, &state, &time}) {
            if (!*p)
                continue;
            TPiece& each = **p;
            each.Drawn = each.Font;
            if (factor < 1.0)
                each.Drawn.setPixelSize(
                    std::max(kSmallestPixels, int(std::lround(QFontInfo(each.Font).pixelSize() * factor))));
            const QFontMetrics metrics(each.Drawn);
            each.Width = metrics.horizontalAdvance(each.Text);
            total += each.Width;
            ascent = std::max(ascent, metrics.ascent());
            smallest = smallest && QFontInfo(each.Drawn).pixelSize() <= kSmallestPixels;
        }
        // The gap after the name shrinks with the letters, the one between state and time does
        // not.
        if (name && (state || time))
            total += int(std::lround(kNameGap * factor));
        if (state && time)
            total += kTimeGap;
        if ((total <= room && ascent < baseline) || total == 0)
            break;
        // With every piece at 7 pixels, or after 17 passes, shrinking has no more to give and a
        // piece is dropped. When a single piece is left and still does not fit, it is drawn as it
        // is.
        if (smallest || attempt >= 16) {
            if (name)
                name.reset();
            else if (state && time)
                state.reset();
            else
                break;
            // What remains starts again at full size, since it may fit without the dropped piece;
            // the loop's increment turns -1 into 0.
            factor = 1.0;
            attempt = -1;
            continue;
        }
        // The tighter direction counts: 400 pixels of text in a room of 200 give 0.5, an ascent of
        // 45 over a baseline of 30 gives 29/45 or about 0.64, so 0.5 is taken. The factor falls by
        // at least a tenth each pass, so rounding cannot keep the loop in place.
        const double fit = std::min(room > 0 ? double(room) / total : 0.0, baseline > 1 ? double(baseline - 1) / ascent : 0.0);
        factor = std::min(factor * 0.9, factor * fit);
    }

    // Cleared before drawing, so a piece that was dropped leaves no text area from the last paint
    // behind; the time's area starts out empty.
    fStatusTexts = {};
    fTimeRect = QRect(-1, -1, 0, 0);
    const auto draw = [&](const TPiece& iPiece, int iX) {
        iPainter.setFont(iPiece.Drawn);
        iPainter.setPen(iPiece.Colour);
        iPainter.drawText(iX, baseline, iPiece.Text);
        const int ascent = QFontMetrics(iPiece.Drawn).ascent();
        return QRect(iX, baseline - ascent, iPiece.Width, ascent);
    };
    int x = 2;
    if (name) {
        fStatusTexts.Name = draw(*name, x);
        x += name->Width + int(std::lround(kNameGap * factor));
    }
    if (state)
        fStatusTexts.State = draw(*state, x);
    if (time) {
        const int right = iRect.width() - 4;
        fStatusTexts.Time = draw(*time, right - time->Width);
        const QFontMetrics metrics(time->Drawn);
        // A QRect made from two points includes both, hence the -1: 136 to 195 are 60 pixels.
        // Unlike the area noted in fStatusTexts, this one also covers the descenders.
        fTimeRect = QRect(QPoint(right - time->Width, baseline - metrics.ascent()),
                          QPoint(right - 1, baseline + metrics.descent() - 1));
    }
}

void TBasePlayerForm::resizeEvent(QResizeEvent* iEvent)
{
    TBaseInstanceForm::resizeEvent(iEvent);
    FitParts();
}

void TBasePlayerForm::FitParts()
{
    // The slider and the meter are the last of the parts used here to be built, so before they
    // exist there is nothing to fit.
    if (!fPeakmeter || !fVolume)
        return;
    // Across: the row of buttons and the status line beside the slider and the meter. What
    // goes first is what the operator misses least; Start goes last.
    constexpr int kStatusWidth = 60;
    // setFixedHeight and setFixedWidth also set the maximum, so the maximum gives the intended
    // size even for a part that is hidden or not laid out yet.
    const int buttonSize = fButtonPanel->maximumHeight();
    bool volume = fOptions.Contains(poVolumeSlider);
    bool meter = fPeakmeterOptions.Contains(pmoVisible);
    TPlayerButtons buttons;
    for (int b = 0; b < kPlayerButtonCount; ++b)
        if (fButtons[std::size_t(b)])
            buttons.Include(TPlayerButton(b));
    // Buttons lie one pixel apart. In a panel 319 wide with slider 35 and meter 26 the room is 319
    // - 2 - 35 - 26 = 256; eight buttons of 38 need 311, seven 272 and six 233, so Loop and Reset
    // go.
    const auto across = [&] {
        int count = 0;
        for (int b = 0; b < kPlayerButtonCount; ++b)
            count += buttons.Contains(TPlayerButton(b)) ? 1 : 0;
        const int row = count > 0 ? count * buttonSize + (count - 1) : 0;
        const int room = width() - 2 - (volume ? fVolume->maximumWidth() : 0) - (meter ? fPeakmeter->maximumWidth() : 0);
        return std::max(row, kStatusWidth) <= room;
    };
    enum TAcross { aButton, aMeter, aVolume };
    // For the meter and the volume slider the button in the pair is a filler that the switch does
    // not read.
    const std::pair<TAcross, TPlayerButton> acrossOrder[] = {
        {aButton, btnLoop}, {aButton, btnReset}, {aMeter, btnStart},   {aButton, btnClose}, {aVolume, btnStart},
        {aButton, btnFadeOut}, {aButton, btnPFL}, {aButton, btnPause}, {aButton, btnStop}, {aButton, btnStart}};
    for (const auto& [kind, button] : acrossOrder) {
        if (across())
            break;
        switch (kind) {
        case aButton: buttons.Exclude(button); break;
        case aMeter: meter = false; break;
        case aVolume: volume = false; break;
        }
    }

    // Down: the status line keeps at least half its letters' height; the waveform goes first,
    // then the progress bar, the artist, the title and the row of buttons.
    const int statusFull = StatusHeight();
    // Half the full height, at least 16, but never more than the full height: 60 gives 30, 24
    // gives 16 and 10 gives 10.
    const int statusLeast = std::min(statusFull, std::max(16, statusFull / 2));
    const QMargins progressMargins = fProgressHolder->layout()->contentsMargins();
    struct TDown {
        QWidget* Widget;
        bool Wanted;
        int Height;
    };
    // The order of the entries is the order in which they are given up. The button row counts only
    // if a button survived the step across, so that step has to come first.
    TDown down[] = {
        {fWaveformPanel, fWaveformOptions.Contains(woVisible), fWaveformPanel->maximumHeight()},
        {fProgressHolder, fProgressBarOptions.Contains(pboEnabled),
         fProgressBar->maximumHeight() + progressMargins.top() + progressMargins.bottom()},
        {fArtist, true, fArtist->sizeHint().height()},
        {fTitle, true, fTitle->sizeHint().height()},
        {fButtonPanel, !buttons.IsEmpty(), fButtonPanel->maximumHeight()},
    };
    int needed = statusLeast;
    for (const TDown& part : down)
        needed += part.Wanted ? part.Height : 0;
    // Stops as soon as the rest fits. For a panel 168 high there are 166; with 30 for the status
    // line, 40 waveform, 28 progress bar, 18 for each label and 38 for the buttons 172 are needed,
    // so the waveform goes and 132 remain.
    for (TDown& part : down) {
        if (needed <= height() - 2)
            break;
        if (part.Wanted) {
            part.Wanted = false;
            needed -= part.Height;
        }
    }
    // isHidden tells what was last asked of the widget itself, while isVisible is also false as
    // long as the panel is not shown. Only a real change is passed on, which spares needless
    // layout runs.
    for (const TDown& part : down)
        if (part.Widget->isHidden() == part.Wanted)
            part.Widget->setVisible(part.Wanted);
    for (int b = 0; b < kPlayerButtonCount; ++b)
        if (TPlayerButtonWidget* button = fButtons[std::size_t(b)]; button && button->isHidden() == buttons.Contains(TPlayerButton(b)))
            button->setVisible(buttons.Contains(TPlayerButton(b)));
    if (fVolume->isHidden() == volume)
        fVolume->setVisible(volume);
    if (fPeakmeter->isHidden() == meter)
        fPeakmeter->setVisible(meter);
}

TBaseCueEditorForm* TBasePlayerForm::CueEditor() const { return fCueEditor.data(); }

// Runs when PFL is switched on, and again from the timer if the player was busy then. The player
// is read under the lock; the editor is built after its release.
void TBasePlayerForm::OpenCueEditor()
{
    fCueEditorPending = false;
    if (!fOptions.Contains(poCueEditor))
        return;
    // An editor still open is kept, so a repeated message does not replace it.
    if (fCueEditor && fCueEditor->isVisible())
        return;
    // One closed by the operator waits for the PFL to end; a new PFL gets a new editor.
    delete fCueEditor.data();
    Ref<IPlaylistItem> item;
    Ref<ISourceControl> source;
    {
        // fCueEditorPending was cleared above and is set again only here, so the timer repeats the
        // attempt just for a busy player and not when PFL or a fitting item is lacking.
        TPlayerTryUpdate lock(fPlayerControl);
        if (!lock.Locked()) {
            fCueEditorPending = true;
            return;
        }
        // PFL may have ended between the message and this call, above all on a delayed attempt.
        if (!fPlayerControl->GetPFL())
            return;
        item = fPlayerControl->GetItem();
        if (!item || !item->IsCueable())
            return;
        source = fPlayerControl->GetPFLSourceControl();
    }
    auto* editor = new TBaseCueEditorForm(this, Instance(), SkinManager(), ::Qt::Tool);
    fCueEditor = editor;
    // The editor and its callback get plain pointers; this reference keeps the source alive until
    // CloseCueEditor.
    fCueEditorSource = source;
    editor->setObjectName(u"PFLCueEditor"_s);
    editor->SetItem(item.get());
    editor->SetSourceControl(source.get());
    editor->OnGetPFLSourceControl = [this]() -> ISourceControl* { return fCueEditorSource.get(); };
    editor->SetExportButtons(fOptions.Contains(poPFLSaveButtons));
    editor->setWindowTitle(u"PFL "_s + editor->windowTitle());
    // Only the height is remembered, shared by the editors of all panels, and never set below the
    // editor's minimum.
    if (IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr)
        editor->resize(editor->width(),
                       std::max(editor->minimumHeight(),
                                config->ReadInteger(u"preferences"_s, u"CueEditor"_s, u"Height"_s, editor->height())));
    // Lets eventFilter see the operator closing the window.
    editor->installEventFilter(this);
    editor->show();
}

// Runs when PFL is switched off. It also cancels an attempt to open that is still waiting, and
// saves the editor's height for the next one.
void TBasePlayerForm::CloseCueEditor()
{
    fCueEditorPending = false;
    if (!fCueEditor)
        return;
    if (IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr)
        config->WriteInteger(u"preferences"_s, u"CueEditor"_s, u"Height"_s, fCueEditor->height());
    // Removed first, so that the editor going away is not taken for the operator closing it.
    fCueEditor->removeEventFilter(this);
    // The editor must let go of the source before fCueEditorSource is released below, as it lives
    // on until the event loop deletes it.
    fCueEditor->SetSourceControl(nullptr);
    // Deleted by the event loop and not at once, so that the editor is not destroyed beneath an
    // event handler of its own that may still be running.
    fCueEditor->deleteLater();
    fCueEditor = nullptr;
    fCueEditorSource = nullptr;
}

// Only PFL is switched off here; the event goes on to the base class, so the window closes as
// usual, and the player's PFL message then leads to CloseCueEditor.
bool TBasePlayerForm::eventFilter(QObject* iWatched, QEvent* iEvent)
{
    // The operator closing the editor ends the PFL it belongs to.
    if (fCueEditor && iWatched == fCueEditor.data() && iEvent->type() == QEvent::Close)
        GuiGuarded("Player cue editor close", [&] { fPlayerControl->SetPFL(false); });
    return TBaseInstanceForm::eventFilter(iWatched, iEvent);
}

void TBasePlayerForm::PaintProgress(QPainter& iPainter, const QRect& iRect)
{
    PaintProgressBar(fProgress, fProgressBarOptions, SkinManager(), fProgressBarSkin, iRect, iPainter);
}

// One timer step; false means that the player was busy and nothing was brought up to date. It
// renews colour, time, state text and progress while something moves, and the title when a dynamic
// one changes; buttons, fonts and volume wait for UpdateDisplay.
bool TBasePlayerForm::TimerUpdate()
{
    // A missed full refresh covers all that a step would do, so it takes the step's place.
    if (fRefreshPending) {
        UpdateDisplay();
        return !fRefreshPending;
    }
    // Before the lock below, because OpenCueEditor takes the lock itself.
    if (fCueEditorPending)
        OpenCueEditor();
    bool moving = false;
    bool titleChanged = false;
    TColor colour = fPanelColor;
    {
        TPlayerTryUpdate lock(fPlayerControl);
        if (!lock.Locked())
            return false;
        fState = fPlayerControl->GetState();
        fPFL = fPlayerControl->GetPFL();
        fIsNext = fPlayerControl->GetIsNext();
        const Ref<ISourceControl> source = fPFL ? fPlayerControl->GetPFLSourceControl() : fPlayerControl->GetOnAirSourceControl();
        // In backtime mode the end by the clock moves on even while the source rests, so the time
        // has to be renewed then too.
        if (source && (fPFL || source->IsPlaying() || fDisplayMode == dmBacktime)) {
            moving = true;
            colour = GetStateColor(fState);
            fTimeText = GetTimeText();
            fStateText = GetStateText(fState);
            fProgress = ReadProgressData(fPlayerControl->GetItem().get(), source.get());
        }
        // Stays empty without a source or without audio that offers dynamic titles, so an old
        // dynamic title disappears along with its source.
        QString dynamic;
        if (source)
            if (const Ref<IAudioSource> audio = source->GetSource(); audio && audio->GetCapabilities().Contains(ascDynamicTitle))
                dynamic = audio->GetDynamicTitle();
        // The new title is stored before GetTitleText is called, since that reads it from the
        // field.
        if (dynamic != fLastDynamicTitle) {
            fLastDynamicTitle = dynamic;
            fTitleText = GetTitleText(fState);
            titleChanged = true;
        }
    }
    // The widgets are set after the lock is released, as in UpdateDisplay.
    if (moving) {
        SetPanelColor(colour);
        fTimeLabel->setText(fTimeText);
        fStateLabel->setText(fStateText);
        fProgressBar->update();
        fStatus->update();
    }
    if (titleChanged)
        fTitle->setText(fTitleText);
    return true;
}

// Has no test for equal options, unlike the setters below: the constructor passes fOptions itself
// in order to apply them to the parts.
void TBasePlayerForm::SetOptions(TPlayerOptions iOptions)
{
    fOptions = iOptions;
    const bool transparent = fOptions.Contains(poTransparentButtons);
    for (TPlayerButtonWidget* button : fButtons)
        if (button)
            button->SetTransparent(transparent);
    // The cast relies on the constructor giving fInner a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(fInner->layout());
    QLabel* top = fOptions.Contains(poSwapArtistTitle) ? fArtist : fTitle;
    QLabel* second = top == fTitle ? fArtist : fTitle;
    // Both labels are taken out before they go back at 0 and 1, so the status line and the parts
    // below it keep their order.
    column->removeWidget(top);
    column->removeWidget(second);
    column->insertWidget(0, top);
    column->insertWidget(1, second);
    FitParts();
}

// Equal options end the call without a notice. Otherwise the parts are fitted and refreshed before
// OnAppearanceChanged, so an owner that asks CalculateHeight there gets the new height.
void TBasePlayerForm::SetProgressBarOptions(TProgressBarOptions iOptions)
{
    if (iOptions == fProgressBarOptions)
        return;
    fProgressBarOptions = iOptions;
    FitParts();
    UpdateDisplay();
    if (OnAppearanceChanged)
        OnAppearanceChanged();
}

// Goes the same way as SetProgressBarOptions, and also hands the options to the display, which
// keeps its own.
void TBasePlayerForm::SetWaveformOptions(TWaveformOptions iOptions)
{
    if (iOptions == fWaveformOptions)
        return;
    fWaveformOptions = iOptions;
    fWaveformDisplay->SetOptions(fWaveformOptions);
    FitParts();
    UpdateDisplay();
    if (OnAppearanceChanged)
        OnAppearanceChanged();
}

// The meter needs its own copy too; whether it is visible at all is decided in FitParts from
// fPeakmeterOptions.
void TBasePlayerForm::SetPeakmeterOptions(TPeakmeterOptions iOptions)
{
    if (iOptions == fPeakmeterOptions)
        return;
    fPeakmeterOptions = iOptions;
    fPeakmeter->SetOptions(fPeakmeterOptions);
    FitParts();
    UpdateDisplay();
    if (OnAppearanceChanged)
        OnAppearanceChanged();
}

// The height at which nothing has to be given up: it counts each part that is switched on, even if
// FitParts has hidden it for lack of room, and the full status line instead of the least one. The
// 2 stands for the outer margins.
int TBasePlayerForm::CalculateHeight() const
{
    int height = 2 + fTitle->sizeHint().height() + fArtist->sizeHint().height();
    if (fProgressBarOptions.Contains(pboEnabled)) {
        const QMargins margins = fProgressHolder->layout()->contentsMargins();
        height += fProgressBar->maximumHeight() + margins.top() + margins.bottom();
    }
    if (fWaveformOptions.Contains(woVisible))
        height += fWaveformPanel->maximumHeight();
    if (!fUsedButtons.IsEmpty())
        height += fButtonPanel->maximumHeight();
    return height + StatusHeight();
}

// Takes the tallest font of name, state and time over all player states, so the height does not
// jump when the state changes. The skin's adjustment, 2 by default, is added.
int TBasePlayerForm::StatusHeight() const
{
    int font = 0;
    for (TPlayerFontCategory category : {pfcName, pfcState, pfcTime})
        for (const TFontConfig& config : fFonts[std::size_t(category)]) {
            QFont f;
            AssignFontConfig(SkinManager(), f, config);
            // Without a skin manager the height is measured from the font itself.
            font = std::max(font, SkinManager() ? SkinManager()->GetFontHeight(config) : QFontMetrics(f).height());
        }
    return font + fStatusHeightAdjustment;
}

// The base class sees each message first. Messages about a player are acted on only when the
// sender is this panel's player, as the identity is compared in each case.
void TBasePlayerForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseInstanceForm::DoProcessMessage(iMessage);
    switch (iMessage.MessageType) {
    case MSG_PLAYERCONTROL_CHANGE:
        if (iMessage.Sender != fPlayerControl->GetObjectID())
            break;
        // A first value of 2 leads to a read of the volume alone, which spares a full refresh;
        // other values, or none, refresh everything.
        if (!iMessage.Data.isEmpty() && iMessage.Data.at(0).toInt() == 2) {
            float volume = 0;
            bool read = false;
            GuiGuarded("Player volume", [&] {
                TPlayerTryUpdate lock(fPlayerControl);
                // The assignment is intended: read keeps whether the lock was held, for use after
                // the block. If it was not, the timer makes up for it with a full refresh.
                if ((read = lock.Locked()))
                    volume = fPlayerControl->GetVolume();
            });
            if (read)
                SetVolumeSlider(volume);
            else
                fRefreshPending = true;
        } else {
            UpdateDisplay();
        }
        break;
    case MSG_PLAYERCONTROL_ITEMCHANGE:
        if (iMessage.Sender == fPlayerControl->GetObjectID())
            UpdateDisplay();
        break;
    // UpdateDisplay compares items by pointer, so without this the old waveform would stay when
    // the same item comes back after the reload.
    case MSG_PLAYERCONTROL_RELOADING:
        if (iMessage.Sender == fPlayerControl->GetObjectID())
            fWaveformDisplay->SetItem(nullptr);
        break;
    case MSG_PLAYERCONTROL_PFLON:
        if (iMessage.Sender == fPlayerControl->GetObjectID())
            GuiGuarded("Player cue editor", [&] { OpenCueEditor(); });
        break;
    case MSG_PLAYERCONTROL_PFLOFF:
        if (iMessage.Sender == fPlayerControl->GetObjectID())
            GuiGuarded("Player cue editor", [&] { CloseCueEditor(); });
        break;
    // Concerns every panel, so no sender is compared. The skin is loaded first, because the
    // refresh then carries its colours and fonts into the labels.
    case MSG_SKIN_CHANGE:
        GuiGuarded("Player skin", [&] { LoadPlayerSkin(); });
        UpdateDisplay();
        break;
    default: break;
    }
}
