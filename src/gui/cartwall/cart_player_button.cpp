/*
 * Shows one cart of a cartwall page as a button and turns clicks, drags, drops, menu choices and
 * text commands into calls on the cart's player, item and page. Change messages and a 50 ms timer
 * copy the state of player, item and cartwall into members, and painting draws from those copies.
 * Message handling, ticks, clicks, the menu and drops first take a TBoundedLook on the cartwall.
 * When a message does not get it, a retry is scheduled that later rereads the state and runs the
 * commands held back meanwhile.
 */
#include "gui/cartwall/cart_player_button.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "classes/enums/enum_conv.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "classes/threads/message_queue.h"
#include "gui/cartwall/cartwall_drop.h"
#include "gui/cartwall/cartwall_look.h"
#include "gui/cartwall/cartwall_skin.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "gui/prompts/prompts.h"
#include "gui/paint/peakmeter.h"
#include "gui/paint/progress_bar.h"
#include "gui/players/volume_slider.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/toolbox/gui_tools.h"
#include "playlist/cue/cue_countdown.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/cartwall/cartwall_intf.h"

#include <QtCore/QMimeData>
#include <QtGui/QDrag>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSlider>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;
using namespace SendalonGUITypes;

namespace {

const QString kGui = u"gui"_s;
const QString kCartwall = u"Cartwall"_s;
// Pixels that the volume slider and the peak meter take from the right edge, 26 for either.
// SideWidth and UpdateLayout both count with it, so the title area and the two controls shift
// together.
constexpr int kSliderWidth = 26;

// A fading cart still counts as sounding: it keeps its ticks and its active colours, and its menu
// does not offer Close.
bool Sounding(TPlayerState iState) { return iState == psPlaying || iState == psFading; }

}  // namespace

// The cart's item is taken from iPlayerControl instead of being passed in, so button and player
// speak of the same cart. UpdateControls comes last because it uses the slider, the meter and the
// timer set up before it.
TCartPlayerForm::TCartPlayerForm(QWidget* iParent, TCartwallSkin* iSkin, ICartPlayerControl* iPlayerControl,
                                 ICartwallPageControl* iPage, ICartwallControl* iCartwallControl,
                                 IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseInstanceForm(iParent, iInstance, iSkinManager, Qt::Widget),
      fSkin(iSkin),
      fPlayerControl(iPlayerControl),
      fPage(iPage),
      fCartwallControl(iCartwallControl),
      fItem(iPlayerControl->GetItem().get())
{
    setObjectName(u"CartPlayerForm"_s);
    // Qt no longer clears the background before a paint, which avoids flicker but obliges
    // paintEvent to fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
    // Must run before the child widgets are made: the options read here decide whether there is a
    // peak meter at all.
    ReadConfiguration();

    fVolume = NewVolumeSlider(this);
    fVolume->setTickInterval(12);
    fVolume->setTickPosition(QSlider::TicksLeft);
    // Moving the slider leaves the keyboard focus where it was.
    fVolume->setFocusPolicy(Qt::NoFocus);
    // Starts hidden; UpdateControls shows it when coVolumeSlider is set.
    fVolume->hide();
    QObject::connect(fVolume, &QSlider::valueChanged, this, [this](int iValue) { VolumeChanged(iValue); });
    // With the option off fPeakmeter stays null, and later code takes a null pointer to mean that
    // no room is reserved and nothing needs muting.
    if (fPeakmeterOptions.Contains(pmoVisible)) {
        fPeakmeter = new TPeakmeter(this, iSkinManager, TPeakmeterSettings());
        fPeakmeter->setObjectName(u"pnlPeakmeter"_s);
        fPeakmeter->SetOrientation(poVertical);
        fPeakmeter->SetOptions(fPeakmeterOptions);
        // The lambda holds its own Ref, so the level source lives for as long as the meter may ask
        // it for levels.
        if (Ref<ILevelInfo> levels = fPlayerControl->GetLevelInfo())
            fPeakmeter->SetLevelSource([levels](std::vector<float>& oLevels) { levels->GetLevels(oLevels); });
    }

    // What is observed from here on must be released in the destructor, so a new BeginObserve
    // needs its EndObserve there. The playlist item goes through FollowPlaylistItem because the
    // cart can be given another one later.
    MessageQueue()->BeginObserve(fItem);
    FollowPlaylistItem();
    MessageQueue()->BeginObserve(fPlayerControl);
    MessageQueue()->BeginObserve(fCartwallControl);
    MessageQueue()->BeginObserve(fPage);
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
        MessageQueue()->BeginObserve(instance->GetRemoteController());

    fRetry = std::make_unique<TCartwallRetry>([this] { GuiGuarded("Cart refresh", [&] { Refresh(); }); });
    // Twenty ticks a second at most. The timer is only set up here; UpdateControls starts it once
    // the cart sounds.
    fTimer.setInterval(50);
    QObject::connect(&fTimer, &QTimer::timeout, this, [this] { GuiGuarded("Cart timer", [&] { TimerUpdate(); }); });
    UpdateControls();
}

// Timer and retry go first, so neither can call into a button that is being taken apart. The
// playlist item released is fObservedItem, the one really observed, since the cart may already
// hold another.
TCartPlayerForm::~TCartPlayerForm()
{
    fTimer.stop();
    fRetry.reset();
    MessageQueue()->EndObserve(fItem);
    MessageQueue()->EndObserve(fObservedItem.get());
    MessageQueue()->EndObserve(fPlayerControl);
    MessageQueue()->EndObserve(fCartwallControl);
    MessageQueue()->EndObserve(fPage);
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
        MessageQueue()->EndObserve(instance->GetRemoteController());
}

// Moves the observation to the playlist item the cart holds now and drops the cached icon with the
// old item. Nothing happens when the item is the same, including when there was none and still is
// none.
void TCartPlayerForm::FollowPlaylistItem()
{
    Ref<IPlaylistItem> item = fItem->GetPlaylistItem();
    if (item.get() == fObservedItem.get())
        return;
    // Has to come before the assignment below, which gives up the pointer to the old item.
    MessageQueue()->EndObserve(fObservedItem.get());
    fObservedItem = std::move(item);
    MessageQueue()->BeginObserve(fObservedItem.get());
    fIconCacheValid = false;
}

// Sets the built-in texts first and hands them to the reads as fallbacks, so without a
// configuration the button still has usable formats.
void TCartPlayerForm::ReadConfiguration()
{
    fTimeFormatRemain = u"hh:n!n:ss"_s;
    fTimeFormatRamp = u"ss"_s;
    fRampPrefix = u"R "_s;
    fRampSeparator = u"/"_s;
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    GuiGuarded("Cart configuration", [&] {
        fTimeFormatRemain = config->ReadString(kGui, kCartwall, u"TimeFormatRemain"_s, fTimeFormatRemain);
        fTimeFormatRamp = config->ReadString(kGui, kCartwall, u"TimeFormatRamp"_s, fTimeFormatRamp);
        fRampPrefix = config->ReadString(kGui, kCartwall, u"RampPrefix"_s, fRampPrefix);
        fRampSeparator = config->ReadString(kGui, u"General"_s, u"RampSeparator"_s, fRampSeparator);
        // The key is the prefix plus the option's own key, and the present value serves as the
        // fallback. An option added to the enum is read without a change here.
        for (int i = 0; i < EnumValueCount<TPeakmeterOption>; ++i) {
            const auto option = TPeakmeterOption(i);
            fPeakmeterOptions.Set(option,
                                  config->ReadOnOff(kGui, kCartwall,
                                                    u"Peakmeter"_s + TEnum<TPeakmeterOption>::ToKey(option),
                                                    fPeakmeterOptions.Contains(option)));
        }
        for (int i = 0; i < EnumValueCount<TProgressBarOption>; ++i) {
            const auto option = TProgressBarOption(i);
            fProgressBarOptions.Set(option,
                                    config->ReadOnOff(kGui, kCartwall,
                                                      u"ProgressBar"_s + TEnum<TProgressBarOption>::ToKey(option),
                                                      fProgressBarOptions.Contains(option)));
        }
    });
}

bool TCartPlayerForm::HasOption(TCartwallOption iOption) const { return fOptions.Contains(iOption); }

bool TCartPlayerForm::Playing() const { return Sounding(fState); }

// With coAutoOnAir an off-air cartwall is coloured as if on air; other modes pass unchanged. fMode
// keeps the real mode, so switching the option off takes effect at the next update.
TCartwallOnAirMode TCartPlayerForm::EffectiveMode() const
{
    const TCartwallOnAirMode mode = fMode;
    return mode == oamOffAir && HasOption(coAutoOnAir) ? oamOnAir : mode;
}

// Full reread, run by the retry and by a message that arrives while a retry is pending. If the
// cartwall is still held it schedules itself again and leaves the waiting commands untouched.
void TCartPlayerForm::Refresh()
{
    const TBoundedLook look(fCartwallControl);
    if (!look) {
        fRetry->Schedule();
        return;
    }
    FollowPlaylistItem();
    // A playlist item change may have been among the messages skipped while the cartwall was held,
    // so the icon cannot be relied on even if the item is the same.
    fIconCacheValid = false;
    UpdateControls();
    // Commands heard while the cartwall was held, in their order.
    const QStringList commands = std::exchange(fPendingCommands, {});
    // The list was emptied by the exchange before the first command runs, so a command queued
    // during the loop waits for the next Refresh and none is run twice.
    for (const QString& command : commands)
        ExecuteCommand(command);
}

// Collects what the progress bar needs into fProgress. Item and source must both be cueable;
// otherwise default data replaces the old, so no position of an earlier item stays on the bar.
void TCartPlayerForm::ReadProgress()
{
    TProgressData data;
    const Ref<IPlaylistItem> item = fItem->GetPlaylistItem();
    const Ref<ISourceControl> source = fPlayerControl->GetCurrentSourceControl();
    if (item && source && item->IsCueable() && source->IsCueable()) {
        data.Playable = true;
        data.Position = source->GetPosition();
        data.CueIn = item->GetEffectiveCuePosition(ptCueIn);
        data.DisplayEnd = item->GetEffectiveDisplayEnd();
        data.Outro = item->GetCuePosition(ptOutro);
        data.Ramps = {item->GetCuePosition(ptRamp1), item->GetCuePosition(ptRamp2), item->GetCuePosition(ptRamp3)};
    }
    fProgress = data;
}

// Rereads what the button shows. The order counts: options, mode and state are copied first
// because HasOption, EffectiveMode and Playing answer from those copies, and the texts and colours
// below ask them.
void TCartPlayerForm::UpdateControls()
{
    fOptions = fCartwallControl->GetOptions();
    fMode = fCartwallControl->GetOnAirMode();
    fItemOptions = fItem->GetOptions();
    // Numbering decides whether the index row has any height, so the layout is computed again, but
    // only on a change.
    if (const TCartwallNumbering numbering = fCartwallControl->GetNumbering(); numbering != fNumbering) {
        fNumbering = numbering;
        UpdateLayout();
    }
    fState = fPlayerControl->GetState();
    ReadProgress();
    // Only a sounding cart ticks: a page of idle carts leaves the GUI thread and the players'
    // locks alone. The player's change message starts the ticks, the first silent tick ends them.
    if (Playing() && !fTimer.isActive())
        fTimer.start();
    UpdateTexts();
    UpdateColors();
    UpdateStatusText();
    const bool slider = HasOption(coVolumeSlider);
    // Layout follows only when the visibility differs, because showing or hiding the slider
    // changes the width left for the title.
    if (slider != fVolume->isVisible()) {
        fVolume->setVisible(slider);
        UpdateLayout();
    }
    if (fPeakmeter)
        fPeakmeter->SetMuted(!Playing());
    if (slider)
        SetVolumeSliderLevel(*fVolume, fPlayerControl->GetVolume());
    update();
}

// Fills caption 0 with the cart number and caption 1 with the title. An index below 1 gives an
// empty number. The artist follows after a carriage return, the mark at which paintEvent starts a
// new paragraph.
void TCartPlayerForm::UpdateTexts()
{
    const int index = fItem->GetIndex();
    fCaptions[0] = index >= 1 ? QString::number(index) : QString();
    QString title;
    if (Ref<IPlaylistItem> item = fItem->GetPlaylistItem()) {
        title = item->GetTitle();
        const QString artist = item->GetArtist();
        if (HasOption(coShowArtist) && !artist.isEmpty())
            title += u'\r' + artist;
    }
    fCaptions[1] = title;
}

// Builds caption 2. Loading, error and fading show a fixed word; other states show a ramp
// countdown or the remaining time, with prefixes. A cart without a cueable item gets an empty
// text.
void TCartPlayerForm::UpdateStatusText()
{
    QString text;
    switch (fState) {
    case psLoading:
        text = u"LOADING"_s;
        break;
    case psError:
        text = u"ERROR"_s;
        break;
    case psFading:
        text = u"FADE"_s;
        break;
    default: {
        const Ref<IPlaylistItem> item = fItem->GetPlaylistItem();
        const Ref<ISourceControl> source = fPlayerControl->GetCurrentSourceControl();
        if (!item || !item->IsCueable())
            break;
        // Without a source the position counts as 0, so the remaining time is the whole display
        // end: an end of 30 s shows 30 s, and at position 12.5 it shows 17.5 s. Past the end the
        // value is held at 0.
        const double position = source ? source->GetPosition() : 0.0;
        // While idle the ramp needs a second option. If no ramp text comes back, text stays empty
        // and the remaining time is shown instead.
        if (HasOption(coShowRamp) && (Playing() || HasOption(coShowRampWhenIdle))) {
            const TCueCountdownPoints points {
                item->GetCuePosition(ptCueIn),
                item->GetEffectiveDisplayEnd(),
                {item->GetCuePosition(ptRamp1), item->GetCuePosition(ptRamp2), item->GetCuePosition(ptRamp3)}};
            const QString ramp = CueCountdownText(points, position, fTimeFormatRamp, fRampSeparator, false, false,
                                                  HasOption(coNearestRamp));
            if (!ramp.isEmpty())
                text = fRampPrefix + ramp;
        }
        if (text.isEmpty())
            text = FormatSecondsEx(fTimeFormatRemain, true, true,
                                   std::max(0.0, item->GetEffectiveDisplayEnd() - position));
        if (source && source->GetOptions().Contains(scoLoop))
            text.prepend(u"LOOP "_s);
        // The prefixes are put in front one after another, so they read in the reverse order of
        // the code: a cart with all three shows "TRIGGER NEXT LOOP " before its time.
        if (Ref<ICartwallItem> next = fPage->GetNextInSequence(); next.get() == static_cast<ICartwallItem*>(fItem))
            text.prepend(u"NEXT "_s);
        if (fItem->GetTriggers()->GetCount() > 0)
            text.prepend(u"TRIGGER "_s);
        break;
    }
    }
    fCaptions[2] = text;
}

// Chooses the category in order of precedence: off air wins over all else, then a silent cart is
// selected or inactive, then a sounding one is active or flashing. Works from fState and fMode, so
// those must be up to date.
void TCartPlayerForm::UpdateColors()
{
    const TCartwallOnAirMode mode = EffectiveMode();
    TCartwallPlayerStateCategory category = cpscInactivePlayer;
    if (mode == oamOffAir) {
        category = cpscDisabledPlayer;
    } else if (!Playing()) {
        category = fItem->GetSelected() ? cpscSelectedPlayer : cpscInactivePlayer;
    } else {
        category = cpscActivePlayer;
        if (HasOption(coFlashEOFWarning)) {
            const Ref<ISourceControl> source = fPlayerControl->GetCurrentSourceControl();
            // Flashing follows the playing position, not a clock: from 10.0 to just under 10.5 s
            // the doubled position truncates to 20, even, and the warning colour shows; from 10.5
            // s it is 21 and the active colour returns.
            if (source && source->IsAfterEOFWarning() && (std::int64_t(source->GetPosition() * 2) % 2) == 0)
                category = cpscFlashEOF;
        }
    }
    fCategory = category;
    // clNone stands for no colour of its own. An item's colour is used only for inactive and
    // disabled carts, so selection, playing and the end warning keep the skin's colours and stay
    // recognisable.
    TColor color = clNone;
    if (category == cpscInactivePlayer || category == cpscDisabledPlayer)
        if (Ref<IPlaylistItem> item = fItem->GetPlaylistItem())
            color = item->GetColor();
    if (color == clNone)
        color = ResolveColor(SkinManager(), fSkin->PlayerColor(mode, category));
    // Runs on ticks too, so the brightness, the slider's palette and a repaint are spent only on a
    // real change of colour.
    if (color != fColor) {
        fColor = color;
        fIsDarkBackground = ColorBrightness(color) < float(fSkin->Dimension(cdInverseFontColorThreshold));
        QPalette palette = fVolume->palette();
        palette.setColor(QPalette::Window, ToQColor(color));
        fVolume->setPalette(palette);
        update();
    }
}

// The light update while sounding: state, progress, status text and colours. Title, options and
// layout are left to the change messages.
void TCartPlayerForm::TimerUpdate()
{
    // A held cartwall: this step shows what the last one read; the next tick tries again.
    const TBoundedLook look(fCartwallControl);
    if (!look)
        return;
    const TPlayerState state = fPlayerControl->GetState();
    if (!Sounding(state))
        fTimer.stop();
    // Returns only if the cart was silent before as well. On the tick where playing turns into
    // silence the timer stops, but the rest still runs once, so the button does not stay on its
    // last playing look.
    if (!Sounding(state) && !Sounding(fState))
        return;
    fState = state;
    ReadProgress();
    UpdateStatusText();
    UpdateColors();
    if (fPeakmeter)
        fPeakmeter->SetMuted(!Playing());
    update();
}

// Pixels taken on the right: 0, 26 or 52, depending on whether slider and meter are there.
int TCartPlayerForm::SideWidth() const
{
    return (fVolume->isVisible() ? kSliderWidth : 0) + (fPeakmeter ? kSliderWidth : 0);
}

// The corners are inclusive: at a height of 100 the bar covers rows 87 to 98, the 12 rows
// UpdateLayout sets aside. TitleRect then ends at row 85, which leaves one row between them.
QRect TCartPlayerForm::ProgressRect() const
{
    const int right = width() - 1 - SideWidth();
    return QRect(QPoint(2, height() - 13), QPoint(right - 1, height() - 2));
}

QRect TCartPlayerForm::TitleRect() const
{
    const int right = width() - 1 - SideWidth();
    const int bottom = fProgressBarShown ? height() - 15 : height() - 2;
    return QRect(QPoint(1, 1), QPoint(right, bottom));
}

// Divides the button into number, title or icon, time and progress bar. Must run again after a
// change of size, fonts, numbering or slider visibility, since its results are kept in members
// that painting uses.
void TCartPlayerForm::UpdateLayout()
{
    const TSkinManager* skins = SkinManager();
    const auto fontHeight = [&](TCartwallFont iFont) {
        QFont font;
        AssignFontConfig(skins, font, fSkin->Font(iFont));
        return QFontMetrics(font).height();
    };
    const int a = fontHeight(cfIndex);
    const int b = fontHeight(cfTitle);
    const int c = fontHeight(cfTime);
    int e = height();
    fProgressBarShown = false;
    if (fProgressBarOptions.Contains(pboEnabled)) {
        // The bar appears only if number, title and time still fit with 8 pixels of padding each.
        // With three 16 pixel fonts and a height of 100, 100 - 48 - 24 leaves 28, enough for the
        // 12 needed.
        const int left = height() - (a + 8 + b + 8) - (c + 8);
        if (left >= 12) {
            fProgressBarShown = true;
            e = height() - 12;
        }
    }
    // Number and time rows get at least a quarter of the height left. In the same example 88 / 4
    // is 22, less than 16 + 8, so both rows become 24 high.
    e /= 4;
    fIndexHeight = fNumbering == cnNone ? 0 : std::max(a + 8, e);
    fTimeHeight = std::max(c + 8, e);
    // TitleRect reads fProgressBarShown, so it may be asked only after that has been decided
    // above.
    const int titleHeight = TitleRect().height();
    const int iconSize = std::max(0, titleHeight - 2 * fSkin->Dimension(cdIconMargin) - fTimeHeight - fIndexHeight);
    // The cached image was rendered for the old size, so a new size needs a new one.
    if (iconSize != fIconSize) {
        fIconSize = iconSize;
        fIconCacheValid = false;
    }
    // Placed from the right edge inwards: the meter outermost, the slider to its left or at the
    // edge when there is no meter.
    int right = width() - 1;
    if (fPeakmeter) {
        right -= kSliderWidth;
        fPeakmeter->setGeometry(right + 2, 3, kSliderWidth - 4, height() - 6);
    }
    if (fVolume->isVisible())
        fVolume->setGeometry(right - kSliderWidth, 1, kSliderWidth, height() - 2);
}

// Says whether an icon takes the place of the title, and loads it at the first paint that needs
// it. A size of 0, as on a low button, means no icon.
bool TCartPlayerForm::IconShown()
{
    if (!HasOption(coShowIcons) || fItemOptions.Contains(cioNoIcon) || fIconSize <= 0)
        return false;
    if (!fIconCacheValid) {
        // Marked valid before loading, so an icon that fails is not tried again at each repaint;
        // it stays off until the cache is invalidated.
        fIconCacheValid = true;
        fIconCacheImageOK = false;
        // The playlist item as last seen: asking the cart for it takes the cartwall's lock.
        const Ref<IPlaylistItem> item = fObservedItem;
        auto* instance = dynamic_cast<TInstanceData*>(Instance());
        if (item)
            fIconCacheImageOK = LoadItemIconImage(instance ? instance->GetIconFolder() : QString(), fIconCacheImage,
                                                  item.get(), false, fIconSize);
    }
    // An icon that cannot be rendered leaves the title text.
    return fIconCacheImageOK;
}

// Another skin can bring other fonts and so other row heights; the rows are measured again before
// the repaint.
void TCartPlayerForm::ApplySkin()
{
    UpdateLayout();
    update();
}

void TCartPlayerForm::resizeEvent(QResizeEvent* iEvent)
{
    TBaseInstanceForm::resizeEvent(iEvent);
    GuiGuarded("Cart layout", [&] { UpdateLayout(); });
}

void TCartPlayerForm::paintEvent(QPaintEvent*)
{
    GuiGuarded("Cart paint", [&] {
        QPainter painter(this);
        // Black over the whole area, then the cart colour one pixel further in, which leaves a
        // thin black frame.
        painter.fillRect(rect(), Qt::black);
        painter.fillRect(rect().adjusted(1, 1, -1, -1), ToQColor(fColor));
        const TColor textColor
            = ResolveColor(SkinManager(), fSkin->Color(fIsDarkBackground ? ccInverseFont : ccNormalFont));
        painter.setPen(ToQColor(textColor));
        const QRect area = TitleRect();
        const auto fontOf = [&](TCartwallFont iFont) {
            QFont font;
            AssignFontConfig(SkinManager(), font, fSkin->Font(iFont));
            return font;
        };
        const QRect number(area.left(), area.top(), area.width(), fIndexHeight);
        // QRect's bottom is inclusive, hence the + 1: with a bottom of 85 and a height of 24 the
        // row covers 62 to 85. The title takes what lies between number and status; with an index
        // height of 0 it starts at the top of the area.
        const QRect status(area.left(), area.bottom() - fTimeHeight + 1, area.width(), fTimeHeight);
        const QRect title(QPoint(area.left() + 2, number.bottom() + 1), QPoint(area.right() - 2, status.top() - 1));
        if (fIndexHeight > 0) {
            painter.setFont(fontOf(cfIndex));
            painter.drawText(number, Qt::AlignCenter | Qt::TextSingleLine, fCaptions[0]);
        }
        // The icon replaces only the title. This branch returns early, so it has to draw the
        // status text and the progress bar itself.
        if (IconShown()) {
            const QRect icon(title.left() + (title.width() - fIconSize) / 2,
                             title.top() + (title.height() - fIconSize) / 2, fIconSize, fIconSize);
            painter.drawImage(icon, fIconCacheImage);
            painter.setFont(fontOf(cfTime));
            painter.drawText(status, Qt::AlignCenter | Qt::TextSingleLine, fCaptions[2]);
            PaintProgress(painter);
            return;
        }
        painter.setFont(fontOf(cfTitle));
        const QFontMetrics metrics(painter.font());
        // Whole lines only: the last one that fits ends with an ellipsis when text is left.
        QStringList lines;
        for (const QString& paragraph : fCaptions[1].split(u'\r')) {
            QString rest = paragraph;
            while (!rest.isEmpty()) {
                int cut = rest.size();
                // Shortens the line to the previous blank until it fits: "Long title here" is
                // tried whole, then as "Long title", then as "Long". A word without a blank loses
                // one character at a time. Stopping at 1 guarantees that rest shrinks and the
                // outer loop ends.
                while (cut > 1 && metrics.horizontalAdvance(rest.left(cut)) > title.width()) {
                    const int blank = rest.lastIndexOf(u' ', cut - 1);
                    cut = blank > 0 ? blank : cut - 1;
                }
                lines.append(rest.left(cut).trimmed());
                rest = rest.mid(cut).trimmed();
            }
        }
        // At least one line is drawn even on a very low button, and the inner max keeps a line
        // spacing of 0 from dividing by zero.
        const int maxLines = std::max(1, title.height() / std::max(1, metrics.lineSpacing()));
        if (lines.size() > maxLines) {
            // With 5 lines and room for 3, the first two stay and the other three are joined into
            // one, which is then cut to the width.
            QString last = lines.mid(maxLines - 1).join(u' ');
            lines = lines.mid(0, maxLines - 1);
            lines.append(metrics.elidedText(last, Qt::ElideRight, title.width()));
        }
        const int textHeight = int(lines.size()) * metrics.lineSpacing();
        int y = title.top() + std::max(0, (title.height() - textHeight) / 2);
        for (const QString& line : lines) {
            painter.drawText(QRect(title.left(), y, title.width(), metrics.lineSpacing()),
                             Qt::AlignHCenter | Qt::AlignTop, line);
            y += metrics.lineSpacing();
        }
        painter.setFont(fontOf(cfTime));
        painter.drawText(status, Qt::AlignCenter | Qt::TextSingleLine, fCaptions[2]);
        PaintProgress(painter);
    });
}

void TCartPlayerForm::PaintProgress(QPainter& iPainter)
{
    if (fProgressBarShown) {
        PaintProgressBar(fProgress, fProgressBarOptions, SkinManager(), fSkin->ProgressBarSkin, ProgressRect(), iPainter);
    }
}

// A press has one of three outcomes: OnMouseDownIntercept takes it for the page, coDragItems makes
// it wait for a move or the release, or the cart fires at once.
void TCartPlayerForm::mousePressEvent(QMouseEvent* iEvent)
{
    GuiGuarded("Cart press", [&] {
        fPressTaken = false;
        if (iEvent->button() != Qt::LeftButton)
            return;
        if (OnMouseDownIntercept && OnMouseDownIntercept(iEvent)) {
            fPressTaken = true;
            return;
        }
        if (HasOption(coDragItems))
            fLeftButtonDown = true;
        else if (!HasOption(coIgnoreMouseClicks))
            Click();
    });
}

void TCartPlayerForm::mouseMoveEvent(QMouseEvent* iEvent)
{
    GuiGuarded("Cart move", [&] {
        if (fPressTaken && parentWidget()) {
            // The page view drags the cart: hand the move over in its coordinates.
            QMouseEvent moved(iEvent->type(), parentWidget()->mapFromGlobal(iEvent->globalPosition()),
                              iEvent->globalPosition(), iEvent->button(), iEvent->buttons(), iEvent->modifiers());
            QApplication::sendEvent(parentWidget(), &moved);
            return;
        }
        if (fLeftButtonDown && HasOption(coDragItems)) {
            // Cleared before StartDrag, which returns only when the drag is over; the release that
            // follows must not fire the cart as a click.
            fLeftButtonDown = false;
            StartDrag();
        }
    });
}

void TCartPlayerForm::mouseReleaseEvent(QMouseEvent* iEvent)
{
    GuiGuarded("Cart release", [&] {
        if (iEvent->button() != Qt::LeftButton)
            return;
        if (fPressTaken) {
            // Cleared before the event is passed on, so the next press starts afresh whatever the
            // parent does with this one.
            fPressTaken = false;
            if (parentWidget()) {
                QMouseEvent released(iEvent->type(), parentWidget()->mapFromGlobal(iEvent->globalPosition()),
                                     iEvent->globalPosition(), iEvent->button(), iEvent->buttons(),
                                     iEvent->modifiers());
                QApplication::sendEvent(parentWidget(), &released);
            }
            return;
        }
        // With dragging on, a press without a move fires the cart on release.
        if (fLeftButtonDown && HasOption(coDragItems) && !HasOption(coIgnoreMouseClicks)
            && rect().contains(iEvent->position().toPoint()))
            Click();
        fLeftButtonDown = false;
    });
}

void TCartPlayerForm::Click()
{
    // The click runs in the cart's player under the cartwall's lock: while a cart keeps the lock
    // the operator hears so instead of a studio that stands still.
    const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
    if (!look) {
        // The number comes from the caption last read, so the notice needs nothing from the cart
        // while it is held.
        TellCartwallBusy(Instance(), u"cart %1"_s.arg(fCaptions[0]));
        return;
    }
    fPlayerControl->Click();
}

// Offers the playlist item as XML under the cartwall's own mime type. Without an item no drag
// starts.
void TCartPlayerForm::StartDrag()
{
    const Ref<IPlaylistItem> item = fItem->GetPlaylistItem();
    if (!item)
        return;
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kCartwallItemMimeType), item->GetXML(false).toUtf8());
    auto* drag = new QDrag(this);
    // The drag takes ownership of the mime data. Only copying is offered, so the cart keeps its
    // item wherever the drop lands.
    drag->setMimeData(mime);
    drag->exec(Qt::CopyAction);
}

void TCartPlayerForm::dragEnterEvent(QDragEnterEvent* iEvent)
{
    GuiGuarded("Cart drag", [&] {
        // The cart's own drag never lands on itself; a playing cart cannot be replaced. A held
        // cartwall takes no drop.
        const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
        // look is tested first, so the page is not asked when the cartwall was not had.
        if (look && iEvent->source() != this && fPage->CanCloseItem(fItem)
            && (iEvent->mimeData()->hasFormat(QString::fromLatin1(kCartwallItemMimeType))
                || iEvent->mimeData()->hasUrls()))
            iEvent->acceptProposedAction();
        else
            iEvent->ignore();
    });
}

// Asks for no lock: moves follow only an accepted dragEnterEvent, and dropEvent checks the page
// again before anything is replaced.
void TCartPlayerForm::dragMoveEvent(QDragMoveEvent* iEvent)
{
    if (iEvent->source() != this)
        iEvent->acceptProposedAction();
}

void TCartPlayerForm::dropEvent(QDropEvent* iEvent)
{
    GuiGuarded("Cart drop", [&] {
        if (!OnDataDropped || iEvent->source() == this)
            return;
        {
            // The cart may have started since the drag came in, so CanCloseItem is asked again.
            // The inner block ends the look before OnDataDropped is called.
            const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
            if (!look || !fPage->CanCloseItem(fItem))
                return;
        }
        // The dropped files are read on the window's file worker with the cartwall let go.
        if (OnDataDropped(iEvent->mimeData()))
            iEvent->acceptProposedAction();
    });
}

// The position is turned into a level once, and player and slider get that same value, so the
// display matches what was set.
void TCartPlayerForm::VolumeChanged(int iPosition)
{
    GuiGuarded("Cart volume", [&] {
        const float db = VolumeSliderLevel(*fVolume, iPosition);
        fPlayerControl->SetVolume(db);
        ShowVolumeSliderLevel(*fVolume, db);
    });
}

namespace {

// Compares items by address and finds any open TEditPlaylistItemForm on this item, including one
// opened through Item Properties.
bool ExtraPFLOpen(IPlaylistItem* iItem)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = dynamic_cast<TEditPlaylistItemForm*>(widget); dialog && dialog->EditedItem() == iItem)
            return true;
    return false;
}

}  // namespace

void TCartPlayerForm::OpenExtraPFLDialog()
{
    // One Extra PFL per cart: a second ON would leave a dialog that OFF never closes.
    if (Ref<IPlaylistItem> item = fItem->GetPlaylistItem(); item && !ExtraPFLOpen(item.get()))
        OpenExtraPFL(window(), Instance(), SkinManager(), item.get(), Sounding(fPlayerControl->GetState()));
}

// Without a TInstanceData there are no user rights to ask, and the answer is yes.
bool TCartPlayerForm::MayOpenItemProperties() const
{
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    return !instance || instance->UserCanPerformTask(utItemProperties);
}

// Returns true when the command was meant for this cart and known, even if a missing right kept
// the dialog shut. Commands for other carts, unknown ones and an empty cart give false.
bool TCartPlayerForm::ExecuteCommand(const QString& iCommand)
{
    // The match below includes a blank after the number, so cart 1 does not answer to "CARTWALL 12
    // EXTRAPFL ON". That blank stays in rest, which is why the compared strings begin with one.
    const QString own = u"CARTWALL %1"_s.arg(fItem->GetIndex());
    const QString selected = u"CARTWALL SELECTED"_s;
    QString rest;
    if (iCommand.startsWith(own + u' '))
        rest = iCommand.mid(own.size());
    else if (iCommand.startsWith(selected + u' ') && fItem->GetSelected())
        rest = iCommand.mid(selected.size());
    else
        return false;
    const Ref<IPlaylistItem> item = fItem->GetPlaylistItem();
    if (!item)
        return false;
    if (rest == u" EXTRAPFL ON"_s) {
        if (MayOpenItemProperties())
            OpenExtraPFLDialog();
    } else if (rest == u" EXTRAPFL OFF"_s) {
        // Closing does not depend on MayOpenItemProperties; opening and toggling do.
        CloseExtraPFL(item.get());
    } else if (rest == u" EXTRAPFL ON/OFF"_s) {
        if (MayOpenItemProperties())
            ToggleExtraPFL(window(), Instance(), SkinManager(), item.get(), Sounding(fPlayerControl->GetState()));
    } else {
        return false;
    }
    return true;
}

// The entries run after the menu was built, when cart and options may have changed, so their
// handlers fetch the item and its options anew instead of keeping those read here.
QMenu* TCartPlayerForm::CreatePopupMenu()
{
    auto* menu = new QMenu(this);
    QObject::connect(menu->addAction(u"PFL"_s), &QAction::triggered, this,
                     [this] { GuiGuarded("Cart PFL", [&] { OpenExtraPFLDialog(); }); });
    menu->addSeparator();
    QMenu* options = menu->addMenu(u"Options"_s);
    const TCartwallItemOptions current = fItem->GetOptions();
    for (int i = 0; i < EnumValueCount<TCartwallItemOption>; ++i) {
        const auto option = TCartwallItemOption(i);
        QAction* action = options->addAction(TEnum<TCartwallItemOption>::ToCaption(option));
        action->setCheckable(true);
        // Set before toggled is connected, so filling in the present state does not write the
        // options back.
        action->setChecked(current.Contains(option));
        QObject::connect(action, &QAction::toggled, this, [this, option](bool iOn) {
            GuiGuarded("Cart options", [&] {
                // Read again at the moment of the choice and changed in one option only, so
                // changes made elsewhere while the menu was open are kept.
                TCartwallItemOptions value = fItem->GetOptions();
                value.Set(option, iOn);
                fItem->SetOptions(value);
            });
        });
    }
    menu->addSeparator();
    QObject::connect(menu->addAction(u"Copy"_s), &QAction::triggered, this, [this] {
        GuiGuarded("Cart copy", [&] {
            if (Ref<IPlaylistItem> item = fItem->GetPlaylistItem()) {
                Ref<IPlaylist> playlist = FactoryOf(Instance())->CreatePlaylist();
                Ref<IPlaylistItem> copy = QueryRef<IPlaylistItem>(item->Clone().get());
                // If the clone does not offer IPlaylistItem, the item itself goes into the
                // temporary playlist.
                playlist->Add(copy ? copy.get() : item.get());
                playlist->CopyToClipboard();
            }
        });
    });
    menu->addSeparator();
    QAction* close = menu->addAction(u"Close"_s);
    // Decided when the menu is built; a cart that starts or stops while it is open does not change
    // the entry.
    close->setEnabled(!Sounding(fPlayerControl->GetState()));
    QObject::connect(close, &QAction::triggered, this,
                     [this] { GuiGuarded("Cart close", [&] { fPage->GetItems()->Remove(fItem); }); });
    menu->addSeparator();
    QObject::connect(menu->addAction(u"Item Properties..."_s), &QAction::triggered, this, [this] {
        GuiGuarded("Cart item properties", [&] {
            if (Ref<IPlaylistItem> item = fItem->GetPlaylistItem()) {
                TEditPlaylistItemForm dialog(window(), Instance(), SkinManager(), item.get(), omDefault, false, false,
                                             false);
                dialog.ShowModal();
            }
        });
    });
    return menu;
}

void TCartPlayerForm::contextMenuEvent(QContextMenuEvent* iEvent)
{
    GuiGuarded("Cart menu", [&] {
        // Built from the cart under the cartwall's lock; shown (and chosen from) without it.
        const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
        if (!look) {
            TellCartwallBusy(Instance(), u"the menu of cart %1"_s.arg(fCaptions[0]));
            return;
        }
        QMenu* menu = CreatePopupMenu();
        // The menu is a child of the button, so without this one more would pile up at each right
        // click until the button is destroyed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // popup returns at once, unlike exec, so the look ends with this function and not when the
        // menu closes.
        menu->popup(iEvent->globalPos());
    });
}

void TCartPlayerForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseInstanceForm::DoProcessMessage(iMessage);
    GuiGuarded("Cart message", [&] {
        // A held cartwall: the button keeps what it shows and reads everything again once the
        // lock is free; commands wait for it in their order.
        const TBoundedLook look(fCartwallControl);
        // A pending retry counts like a held cartwall even if the look succeeded now: commands are
        // still waiting, and this message must not overtake them.
        if (!look || fRetry->Pending()) {
            // Only commands are kept. Change messages can be dropped because Refresh reads the
            // current state anyway.
            if (iMessage.MessageType == MSG_EXECUTE && !iMessage.Data.isEmpty())
                fPendingCommands << iMessage.Data.at(0).toString();
            if (look)
                Refresh();
            else
                fRetry->Schedule();
            return;
        }
        switch (iMessage.MessageType) {
        case MSG_PLAYLISTITEM_CHANGE:
            // The icon may have changed although the item is the same, which FollowPlaylistItem
            // would not notice.
            fIconCacheValid = false;
            UpdateControls();
            break;
        case MSG_CARTWALLITEM_CHANGE:
            // The cart may hold another playlist item now; observation has to move before its
            // texts are read.
            FollowPlaylistItem();
            UpdateControls();
            break;
        case MSG_CARTWALLPAGE_CHANGE:
        case MSG_CARTPLAYERCONTROL_CHANGE:
            UpdateControls();
            break;
        case MSG_CARTWALLCONTROL_CHANGE:
            UpdateControls();
            UpdateLayout();
            break;
        case MSG_EXECUTE:
            // Every button hears every command: a SELECTED one reaches all selected carts.
            if (!iMessage.Data.isEmpty())
                ExecuteCommand(iMessage.Data.at(0).toString());
            break;
        default:
            break;
        }
    });
}
