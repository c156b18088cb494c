/*
 * Turns linear channel peaks into falling dB levels and paints them as rows of segments. A timer
 * step pulls peaks from the source into fLevels, Update ages the stored levels against them, and
 * the repaint that follows reads the resulting fState. The drawing routine changes no state, so it
 * can be used with a state that lives outside the control. Times are stored and compared as plain
 * milliseconds, so updating and drawing one state must use the same clock.
 */
#include "gui/paint/peakmeter.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/texts/value_text.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::array<int, 10> kDefaultDimensions {1, 1, 1, 1, 2, 2, 2, 2, 4, 2};
// 40 dB in three seconds.
constexpr double kFallPerSecond = 40.0 / 3.0;

}  // namespace

std::int64_t PeakmeterClockMs()
{
    // Started once, on the first call, so meters share one time base. The added 1 matters in the
    // first millisecond, when elapsed() can still be 0.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed() + 1;
}

TPeakmeterSkin TPeakmeterSkin::CreateDefault()
{
    TPeakmeterSkin skin;
    // The cast relies on the seven palette colours following scPeakmeterEmptyBackground in the
    // same order as TPeakmeterColor. Reordering either enum swaps colours without a compile error.
    for (int i = 0; i < 7; ++i)
        skin.Colors[i] = TColorConfig(TSkinColor(int(scPeakmeterEmptyBackground) + i));
    skin.Dimensions = kDefaultDimensions;
    return skin;
}

void TPeakmeterSkin::LoadSkin(IConfigValues* iValues, const QString& iPrefix)
{
    *this = CreateDefault();
    if (!iValues)
        return;
    for (int i = 0; i < 7; ++i)
        Colors[i].FromString(
            iValues->ReadString(iPrefix + TEnum<TPeakmeterColor>::ToKey(TPeakmeterColor(i)) + u"Color"_s, QString()));
    // The value just set by CreateDefault is passed as the fallback, so an absent dimension keeps
    // it.
    for (int i = 0; i < 10; ++i)
        Dimensions[i]
            = iValues->ReadInteger(iPrefix + TEnum<TPeakmeterDimension>::ToKey(TPeakmeterDimension(i)), Dimensions[i]);
}

TPeakmeterSettings TPeakmeterSettings::FromValues(IConfigValues* iValues)
{
    // ClipTimeout is not read here and stays at its 1000 ms.
    TPeakmeterSettings settings;
    if (!iValues)
        return settings;
    settings.OverloadThreshold = float(iValues->ReadFloat(u"Overload"_s, settings.OverloadThreshold));
    settings.Headroom = float(iValues->ReadFloat(u"Headroom"_s, settings.Headroom));
    settings.BottomEnd = float(iValues->ReadFloat(u"BottomEnd"_s, settings.BottomEnd));
    return settings;
}

void TPeakmeterState::Reset()
{
    // Muted survives a reset, since it belongs to the owner's choice and not to the measured
    // levels.
    LastUpdate = 0;
    ChannelInfo.clear();
}

void TPeakmeterState::Update(const std::vector<float>& iLevels, std::int64_t iNowMs)
{
    // Channels that remain keep their level and added ones start at -200 dB. An empty iLevels
    // drops them all, which DrawPeakmeter shows as the empty background.
    if (ChannelInfo.size() != iLevels.size())
        ChannelInfo.resize(iLevels.size());
    if (LastUpdate != 0) {
        // A 50 ms step gives 0.05 * 13.33 = 0.67 dB, so a bar at -10 dB whose input goes quiet
        // stands at about -10.67 dB next time.
        const double fall = double(iNowMs - LastUpdate) / 1000.0 * kFallPerSecond;
        for (std::size_t c = 0; c < iLevels.size(); ++c) {
            TPeakmeterChannel& channel = ChannelInfo[c];
            const float level = std::min(LinearToDB(iLevels[c]), 10.0f);
            // The larger of the aged level and the new one wins: a bar jumps up at once but comes
            // down no faster than the fall rate. The result stays between -200 and 10 dB.
            channel.DrawLevel = std::max(float(std::max(double(channel.DrawLevel) - fall, double(level))), -200.0f);
            // Exactly 0 dB does not count as an overload.
            if (level > 0.0f)
                channel.LastOverload = iNowMs;
        }
    }
    LastUpdate = iNowMs;
}

void DrawPeakmeter(QPainter& iPainter, const QRect& iRect, TPeakmeterOrientation iOrientation,
                   const TSkinManager* iSkinManager, const TPeakmeterSkin& iSkin, TPeakmeterOptions iOptions,
                   const TPeakmeterSettings& iSettings, const TPeakmeterState& iState, std::int64_t iNowMs)
{
    if (iRect.isEmpty())
        return;
    std::array<QColor, 7> colour;
    for (int i = 0; i < 7; ++i)
        colour[i] = ToQColor(ResolveColor(iSkinManager, iSkin.Colors[i]));
    const int n = int(iState.ChannelInfo.size());
    if (n == 0) {
        iPainter.fillRect(iRect, colour[pcEmptyBackground]);
        return;
    }
    iPainter.fillRect(iRect, colour[pcBackground]);
    const auto& d = iSkin.Dimensions;
    const bool horizontal = iOrientation == poHorizontal;
    // Along: the direction the bar grows; across: the channels' thickness.
    const int length
        = horizontal ? iRect.width() - 2 * d[pdHorizontalMargin] : iRect.height() - 2 * d[pdVerticalMargin];
    const int acrossSpace
        = horizontal ? iRect.height() - 2 * d[pdVerticalMargin] : iRect.width() - 2 * d[pdHorizontalMargin];
    // Integer division: 20 pixels for two channels with a padding of 1 give (20 - 1) / 2 = 9 each,
    // and the odd pixel stays background.
    const int thickness = (acrossSpace - (n - 1) * d[pdPadding]) / n;
    if (length <= 0 || thickness <= 0)
        return;
    const bool indicator = iOptions.Contains(pmoOverloadIndicator);
    // The indicator and its gap come off the far end of the bar. On a short bar this goes
    // negative, which the lower bound on count turns into no segments.
    const int segmentLength = indicator ? length - d[pdClipWidth] - d[pdOverloadPadding] : length;
    // Keeps a configured width of 0 or less from becoming the divisor.
    const int pitch = std::max(1, d[pdTotalWidth]);
    const int count = std::max(0, segmentLength / pitch);

    // A stretch of the channel, from iFrom over iSize pixels along the bar.
    const auto paint = [&](int iChannel, int iFrom, int iSize, const QColor& iColor) {
        // Vertical bars grow upwards, and QRect::bottom() is the last pixel row, hence the + 1
        // below. With bottom 99, margin 1, iFrom 0 and iSize 2, the fill starts at row 97, covers
        // 97 and 98 and leaves 99 as margin.
        const int across = (horizontal ? iRect.top() + d[pdVerticalMargin] : iRect.left() + d[pdHorizontalMargin])
            + iChannel * (thickness + d[pdPadding]);
        if (horizontal)
            iPainter.fillRect(QRect(iRect.left() + d[pdHorizontalMargin] + iFrom, across, iSize, thickness), iColor);
        else
            iPainter.fillRect(QRect(across, iRect.bottom() + 1 - d[pdVerticalMargin] - iFrom - iSize, thickness, iSize),
                              iColor);
    };

    for (int c = 0; c < n; ++c) {
        const TPeakmeterChannel& channel = iState.ChannelInfo[c];
        const float level = iState.Muted ? -200.0f : channel.DrawLevel;
        // LastOverload is kept while muted, so unmuting within the timeout lights the indicator
        // again.
        const bool clip
            = !iState.Muted && channel.LastOverload != 0 && iNowMs - channel.LastOverload <= iSettings.ClipTimeout;
        if (indicator)
            paint(c, length - d[pdClipWidth], d[pdClipWidth], clip ? colour[pcClip] : colour[pcInactive]);
        for (int i = 1; i <= count; ++i) {
            // A segment is judged by the level at its far end: with 20 segments, the fifth asks
            // for position 0.25. The loop runs only when count is at least 1, so the division is
            // sound.
            const float segment = FaderCurvePositionToDB(0.0f, float(i) / float(count));
            int kind = pcActive;
            int width = d[pdActiveWidth];
            // Overload is tested before headroom because its levels normally lie above both
            // thresholds. With the defaults 0 and -6, a lit segment at -3 dB is headroom and one
            // at 0 dB is overload.
            if (level < segment) {
                kind = pcInactive;
                width = d[pdInactiveWidth];
            } else if (segment >= iSettings.OverloadThreshold) {
                kind = pcOverload;
                width = d[pdOverloadWidth];
            } else if (segment >= iSettings.Headroom) {
                kind = pcHeadroom;
                width = d[pdHeadroomWidth];
            }
            paint(c, (i - 1) * pitch, width, colour[kind]);
        }
    }
}

TPeakmeter::TPeakmeter(QWidget* iParent, const TSkinManager* iSkinManager, const TPeakmeterSettings& iSettings)
    : QWidget(iParent),
      fSkinManager(iSkinManager),
      fSkin(TPeakmeterSkin::CreateDefault()),
      fSettings(iSettings),
      fClock(&PeakmeterClockMs)
{
    // Qt then skips clearing the background, so painting has to cover the whole widget.
    // DrawPeakmeter fills the rectangle before it draws bars.
    setAttribute(Qt::WA_OpaquePaintEvent);
    fTimer = new QTimer(this);
    fTimer->setInterval(50);
    connect(fTimer, &QTimer::timeout, this, [this] { Tick(); });
    fTimer->start();
}

TPeakmeter::~TPeakmeter() = default;

void TPeakmeter::SetLevelSource(TLevelSource iSource)
{
    fSource = std::move(iSource);
    // The meter shows the empty background until the next tick, which creates channels at -200 dB.
    // The tick after that is the first to show a level.
    fState.Reset();
    update();
}

void TPeakmeter::SetMuted(bool iMuted)
{
    // Muting affects drawing alone. Ticks go on tracking the source, so unmuting shows the current
    // level.
    fState.Muted = iMuted;
    update();
}

void TPeakmeter::SetOptions(TPeakmeterOptions iOptions)
{
    fOptions = iOptions;
    update();
}

void TPeakmeter::SetOrientation(TPeakmeterOrientation iOrientation)
{
    fOrientation = iOrientation;
    update();
}

void TPeakmeter::SetSkin(const TPeakmeterSkin& iSkin)
{
    fSkin = iSkin;
    update();
}

// Times already stored from the previous clock are not converted, so set the clock before the
// first tick.
void TPeakmeter::SetClock(TClock iClock) { fClock = std::move(iClock); }

void TPeakmeter::StopTimer() { fTimer->stop(); }

void TPeakmeter::Tick()
{
    GuiGuarded("Peak meter", [this] {
        // The vector is a member so that its storage is reused between ticks.
        fLevels.clear();
        if (fSource) {
            try {
                fSource(fLevels);
            } catch (...) {
                // Drops what the source wrote before it threw. Update still runs with the empty
                // list, which removes the channels while the clock moves on.
                fLevels.clear();
            }
        }
        fState.Update(fLevels, fClock());
        update();
    });
}

void TPeakmeter::paintEvent(QPaintEvent*)
{
    GuiGuarded("Peak meter paint", [this] {
        QPainter painter(this);
        // The time is read again here, so the clip indicator's age is that of the paint, not of
        // the last tick.
        DrawPeakmeter(painter, rect(), fOrientation, fSkinManager, fSkin, fOptions, fSettings, fState, fClock());
    });
}
