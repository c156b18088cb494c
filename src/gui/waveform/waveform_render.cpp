/*
 * Draws one playlist item's waveform picture and its time ruler from peaks, cue positions, volume
 * envelope, fades and skin colours. DrawWaveform paints in layers: background, one bar per pixel
 * column, envelope, position line, then markers with their texts, so later layers cover earlier
 * ones. Item seconds become pixels by subtracting the scroll offset and multiplying by a
 * resolution in pixels per second. The envelope converters turn dB into a distance from the middle
 * line and back, so drawing and mouse editing can share one scale. The timeline bitmap keeps its
 * own image, which must be given a size before anything is drawn into it.
 */
#include "gui/waveform/waveform_render.h"

#include "audio/mux/aggregated_playlist_item.h"
#include "audio/mux/multi_playlist.h"
#include "classes/envelope/envelope.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/command_text.h"
#include "classes/system/exception.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "playlist/cue/cue_data.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPolygon>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kPositionPattern = u"hh:n!n:ss.zzz"_s;

// Trunc((t - offset) * resolution); -1 when that is no integer.
int TimeToX(double iTime, double iOffsetTV, long double iResolution)
{
    // With an offset of 1 s and 100 pixels per second, 2.5 s gives 150. Times left of the visible
    // part give negative values, which callers clamp or let the painter cut off. The range is
    // checked before the cast because converting an out-of-range floating value to int is
    // undefined.
    const long double x = std::trunc(((long double)iTime - iOffsetTV) * iResolution);
    if (!std::isfinite((double)x) || x < (long double)std::numeric_limits<int>::min()
        || x > (long double)std::numeric_limits<int>::max())
        return -1;
    return int(x);
}

QColor Dimmed(const QColor& iColor) { return QColor(iColor.red() / 3, iColor.green() / 3, iColor.blue() / 3); }

// Holds the item's read lock for a scope, so that early returns and exceptions in DrawWaveform
// release it too. Copying is deleted because a copy would call EndRead a second time for one
// BeginRead.
class TReadGuard {
public:
    explicit TReadGuard(IPlaylistItem* iItem) : fItem(iItem) { fItem->BeginRead(); }
    ~TReadGuard() { fItem->EndRead(); }
    TReadGuard(const TReadGuard&) = delete;
    TReadGuard& operator=(const TReadGuard&) = delete;

private:
    // Not owned: the item has to outlive the guard.
    IPlaylistItem* fItem;
};

// The sign is split off and only the magnitude is formatted, so a cue position stored as -5
// (counted back from the end) shows as a minus followed by five seconds.
QString PositionText(double iValue)
{
    return iValue < 0 ? u"-"_s + FormatSeconds(kPositionPattern, true, -iValue)
                      : FormatSeconds(kPositionPattern, true, iValue);
}

// Text on the background brush with its top at iTop, starting at iX or ending at iX.
void DrawMarkerText(QPainter& iPainter, int iX, int iTop, bool iRight, const QString& iText)
{
    if (iText.isEmpty())
        return;
    const QFontMetrics metrics(iPainter.font());
    const int width = metrics.horizontalAdvance(iText);
    const int left = iRight ? iX : iX - width;
    // drawText takes the baseline, not the top edge, hence the added ascent.
    iPainter.drawText(left, iTop + metrics.ascent(), iText);
}

}  // namespace

// True puts the text to the right of its marker line, false to the left. DrawWaveform uses the
// answer both for the 4 pixel gap and for the text alignment, and a type not listed here goes
// left.
bool CueLabelOnRight(TCuePositionType iType)
{
    switch (iType) {
    case ptCueIn:
    case ptFadeIn:
    case ptRamp1:
    case ptRamp2:
    case ptRamp3:
    case ptHookFade:
    case ptHookOut:
    case ptLoopOut:
    case ptPreroll:
        return true;
    default:
        return false;
    }
}

// Distance in pixels from the middle line, the same upwards and downwards. 0 dB is linear 1 and
// gives half the height, 50 in a rectangle 100 high; louder values are clamped to that edge.
int EnvelopeValueToOffset(const QRect& iRect, double iValue)
{
    const double linear = std::clamp(double(DBToLinear(float(iValue))), 0.0, 1.0);
    return int(std::trunc(double(iRect.height()) / 2.0 * linear));
}

// The inverse of EnvelopeValueToOffset, for the half of the waveform named by iDirection. In a
// rectangle with top 0 and height 100, y 25 with edAbove is 25 of 50 pixels from the middle, so
// linear 0.5. A point on the other side of the middle counts as 0, and beyond the edge as 1.
double YToEnvelopeValue(const QRect& iRect, int iY, TEnvelopeDirection iDirection)
{
    const int h = iRect.height() / 2;
    // A height below 2 has no half to measure in; returning here avoids the division by zero
    // below.
    if (h <= 0)
        return LinearToDB(0);
    int d = iY - (iRect.top() + h);
    if (iDirection == edAbove)
        d = -d;
    return LinearToDB(float(std::clamp(d, 0, h)) / float(h));
}

void DrawWaveform(IInstanceData* iInstance, QPainter& iPainter, const QRect& iRect, const TSingleArray& iPeakData,
                  IEnvelope* iTempEnvelope, const TWaveformTempPosition& iTempPosition, bool iFocused,
                  double iCurrentPosition, long double iResolution, double iOffsetTV, IPlaylistItem* iItem,
                  const TSkinManager* iSkinManager, const TWaveformSkin& iSkin, TWaveformOptions iOptions)
{
    // The column loop reads one peak per pixel of iRect, so the sizes must match exactly. A
    // negative width counts as 0. The check comes before the painter's state is saved, so a throw
    // here leaves the painter untouched.
    if (qsizetype(iPeakData.size()) != qsizetype(std::max(iRect.width(), 0)))
        throw Exception(QString::fromLatin1(kWaveformSizeMismatch));

    std::array<QColor, WaveformColorCount> colors;
    for (int i = 0; i < WaveformColorCount; ++i)
        colors[std::size_t(i)] = ToQColor(ResolveColor(iSkinManager, iSkin.Colors[std::size_t(i)]));
    const auto color = [&](TWaveformColor iColor) { return colors[std::size_t(iColor)]; };

    iPainter.save();
    iPainter.setRenderHint(QPainter::Antialiasing, false);
    iPainter.fillRect(iRect, color(wcInactive));
    // Without a cueable item, a resolution or a duration, the picture stays the plain inactive
    // colour. Each return after the save has to restore the painter first.
    if (!iItem || !iItem->IsCueable() || iResolution == 0) {
        iPainter.restore();
        return;
    }
    const double duration = iItem->GetDuration();
    if (duration == 0) {
        iPainter.restore();
        return;
    }

    // A running envelope drag passes its copy here, which then replaces the item's own envelope
    // for both the gain and the drawn line.
    Ref<IEnvelope> envelope(iTempEnvelope);
    if (!envelope)
        envelope = iItem->GetVolumeEnvelope();
    TTimeValueArray pointTimes;
    TEnvelopeValueArray pointValues;
    if (envelope)
        envelope->GetSortedPoints(pointTimes, pointValues);

    TReadGuard guard(iItem);
    const auto X = [&](double iTime) { return TimeToX(iTime, iOffsetTV, iResolution); };

    TCuePositions stored {};
    TCuePositions effective {};
    for (int i = 0; i < CuePositionCount; ++i) {
        const auto type = TCuePositionType(i);
        double value = iItem->GetCuePosition(type);
        // A marker being dragged is shown at its temporary place without changing the item.
        // Everything derived below, such as fades and column colours, follows it.
        if (iTempPosition.Have && iTempPosition.Type == type)
            value = iTempPosition.Value;
        // Two versions are kept: stored retains the sign for the marker text, effective is counted
        // from the start for drawing. With a duration of 200, a stored -5 is effective 195.
        stored[std::size_t(i)] = value;
        effective[std::size_t(i)] = value < 0 ? duration + value : value;
    }
    const double fadeEnd = CalcFadeEnd(iInstance, effective, iItem->GetFadeDuration(), duration);
    const double fadeOut = effective[ptFadeOut];
    const double cueIn = std::max(effective[ptCueIn], 0.0);
    // A fade-in that does not end after the cue-in is set to 0, which turns off both the gain ramp
    // and the fade lines. It also keeps the ramp's divisor fadeIn - cueIn above zero.
    double fadeIn = effective[ptFadeIn];
    if (fadeIn <= cueIn)
        fadeIn = 0;
    const double cueOut = effective[ptCueOut];

    // The area is the part of iRect the item really covers; columns outside it keep the inactive
    // colour. QRect built from two points includes both corners, hence areaRight - 1 below.
    const int areaLeft = std::max(X(0), iRect.left());
    const int areaRight = std::min(iRect.x() + iRect.width(), X(duration));  // exclusive
    const QRect area(QPoint(areaLeft, iRect.top()), QPoint(areaRight - 1, iRect.bottom()));
    const int areaTop = area.top();
    const int areaBottom = iRect.y() + iRect.height();  // exclusive
    const int height = areaBottom - areaTop;
    const int middle = areaTop + height / 2;
    if (areaRight > areaLeft)
        iPainter.fillRect(area, color(wcBackground));

    const double amplification = iItem->GetAmplification() - iSkin.NominalLevel;
    const bool applyEnvelope = iOptions.Contains(woVolumeEnvelope) && envelope;
    const QColor cueColor = color(wcCue);
    const QColor playedColor = color(wcPlayed);
    const QColor waveColor = iFocused ? color(wcFocused) : color(wcNormal);
    const bool showPlayed = iOptions.Contains(woCurrentPositionColor) && iCurrentPosition > 0;
    // Gives the rows from oTop up to but not including oBottom, mirrored around the middle. At
    // height 100, 0.5 spans 25 to 75. Silence gives 50 to 51, because the max keeps a line of at
    // least one pixel.
    const auto columnSpan = [&](double iValue, int& oTop, int& oBottom) {
        oTop = areaTop + int(std::trunc(height * 0.5 * (1 - iValue)));
        oBottom = std::max(middle + 1, areaTop + int(std::trunc(height * 0.5 * (1 + iValue))));
    };
    for (int i = areaLeft; i < areaRight; ++i) {
        // The reverse of TimeToX for this column; gain, fades and colour are all decided from this
        // one time.
        const double t = double((long double)(i - iRect.left()) / iResolution + iOffsetTV);
        // Amplification and envelope are both in dB, so they are added here and converted to a
        // linear factor once, after the cap at 100.
        double level = amplification;
        if (applyEnvelope)
            level += envelope->GetValueAtPosition(t, duration);
        level = std::min(level, 100.0);
        double gain = DBToLinear(float(level));
        // The gain rises in a straight line from cue-in to fade-in: with 2 s and 6 s, a column at
        // 3 s gets a quarter. Before the cue-in it is 0.
        if (fadeIn > 0 && t < fadeIn)
            gain = t <= cueIn ? 0 : gain * (t - cueIn) / (fadeIn - cueIn);
        // With a fade-out at 180 s and its end at 190 s, a column at 185 s gets half the gain.
        // Testing t >= fadeEnd first also avoids dividing by zero when both are equal.
        if (fadeOut > 0 && t >= fadeOut)
            gain = t >= fadeEnd ? 0 : gain * (fadeEnd - t) / (fadeEnd - fadeOut);
        QColor columnColor = waveColor;
        // The part outside cue-in and cue-out wins over the played colour. A cue-out of 0 or less
        // means no cue-out limit.
        if (t < cueIn || (cueOut > 0 && t >= cueOut))
            columnColor = cueColor;
        else if (showPlayed && t < iCurrentPosition)
            columnColor = playedColor;
        const double v = std::clamp(double(iPeakData[std::size_t(i - iRect.left())]), -2.0, 2.0);
        int top = 0;
        int bottom = 0;
        // When the gain lowers the level, the unscaled peak is painted first in a third of the
        // colour's brightness. The scaled bar then goes over it, so what the gain takes away stays
        // visible as a dark rim; swapping the two would hide the bar.
        if (gain < 1) {
            columnSpan(v, top, bottom);
            iPainter.fillRect(i, top, 1, bottom - top, Dimmed(columnColor));
        }
        columnSpan(std::clamp(v * gain, 0.0, 2.0), top, bottom);
        iPainter.fillRect(i, top, 1, bottom - top, columnColor);
    }

    if (applyEnvelope) {
        QPen pen(color(wcEnvelopeLine));
        pen.setWidth(iSkin.Dimension(wdEnvelopeLineWidth));
        iPainter.setPen(pen);
        iPainter.setBrush(Qt::NoBrush);
        // Both lines start and end at 0 dB, at the item's start and end, whatever the points
        // between them say.
        const int o0 = EnvelopeValueToOffset(area, 0);
        QPolygon upper;
        QPolygon lower;
        upper << QPoint(X(0), middle - o0);
        lower << QPoint(X(0), middle + o0);
        for (std::size_t k = 0; k < pointTimes.size(); ++k) {
            const int x = X(pointTimes[k]);
            const int o = EnvelopeValueToOffset(area, pointValues[k]);
            upper << QPoint(x, middle - o);
            lower << QPoint(x, middle + o);
        }
        upper << QPoint(X(duration), middle - o0);
        lower << QPoint(X(duration), middle + o0);
        iPainter.drawPolyline(upper);
        iPainter.drawPolyline(lower);
        const QColor box = color(wcEnvelopeBox);
        for (std::size_t k = 0; k < pointTimes.size(); ++k) {
            const int x = X(pointTimes[k]);
            const int o = EnvelopeValueToOffset(area, pointValues[k]);
            // Both corners are included, so a box is 4 pixels wide and 5 high. Each point gets one
            // on either side of the middle.
            iPainter.fillRect(QRect(QPoint(x - 1, middle - o - 2), QPoint(x + 2, middle - o + 2)), box);
            iPainter.fillRect(QRect(QPoint(x - 1, middle + o - 2), QPoint(x + 2, middle + o + 2)), box);
        }
    }

    if (iOptions.Contains(woCurrentPositionLine) && iCurrentPosition >= 0) {
        QPen pen(color(wcPosition));
        pen.setWidth(iSkin.Dimension(wdPositionLineWidth));
        iPainter.setPen(pen);
        const int x = X(iCurrentPosition);
        iPainter.drawLine(x, areaTop, x, areaBottom - 1);
    }

    iPainter.setFont(iSkin.QtFont(wfCuePosition));
    if (!iOptions.Contains(woCueData)) {
        iPainter.restore();
        return;
    }
    const int textHeight = QFontMetrics(iPainter.font()).height();
    const QColor background = color(wcBackground);
    // Opaque mode fills the background behind each text, which keeps labels readable over the
    // bars.
    iPainter.setBackground(background);
    iPainter.setBackgroundMode(Qt::OpaqueMode);
    const int labelTop = areaTop + 1;
    const int positionTop = areaBottom - textHeight - 2;
    for (int i = 0; i < CuePositionCount; ++i) {
        const auto type = TCuePositionType(i);
        const double position = effective[std::size_t(i)];
        // Position 0 or below counts as not set, so no marker is drawn for it.
        if (position <= 0)
            continue;
        const QColor markerColor = ToQColor(CuePositionGroupColor(CuePositionTypeToGroup(type)));
        QPen pen(markerColor);
        pen.setWidth(iSkin.Dimension(wdCueMarkerLineWidth));
        iPainter.setPen(pen);
        const int x = X(position);
        iPainter.drawLine(x, areaTop, x, areaBottom - 1);
        if (iOptions.Contains(woFadeEnvelope)) {
            const int halfway = areaTop + int(std::trunc(height / 2.0));
            // Two lines run from the top and bottom of the fade-out marker and meet in the middle
            // at the fade's end. The marker's pen is put back afterwards because the texts below
            // are drawn with it.
            if (type == ptFadeOut && fadeOut < fadeEnd) {
                QPen fadePen(markerColor);
                fadePen.setWidth(iSkin.Dimension(wdFadeLineWidth));
                iPainter.setPen(fadePen);
                iPainter.drawLine(x, areaTop, X(fadeEnd), halfway);
                iPainter.drawLine(X(fadeEnd), halfway, x, areaBottom - 1);
                iPainter.setPen(pen);
            } else if (type == ptFadeIn && fadeIn > 0) {
                iPainter.drawLine(x, areaTop, X(cueIn), halfway);
                iPainter.drawLine(X(cueIn), halfway, x, areaBottom - 1);
            }
        }
        const bool right = CueLabelOnRight(type);
        const int textX = right ? x + 4 : x - 4;
        if (iOptions.Contains(woCueDataLabel))
            DrawMarkerText(iPainter, textX, labelTop, right, TEnum<TCuePositionType>::ToCaption(type));
        if (iOptions.Contains(woCueDataPosition))
            DrawMarkerText(iPainter, textX, positionTop, right, PositionText(stored[std::size_t(i)]));
    }

    QPen cueDataPen(color(wcCueData));
    cueDataPen.setWidth(iSkin.Dimension(wdCueMarkerLineWidth));
    const auto drawCueDataMarker = [&](double iPosition, const QString& iLabel) {
        iPainter.setPen(cueDataPen);
        const int x = X(iPosition);
        iPainter.drawLine(x, areaTop, x, areaBottom - 1);
        if (iOptions.Contains(woCueDataLabel))
            DrawMarkerText(iPainter, x + 4, labelTop, true, iLabel);
        if (iOptions.Contains(woCueDataPosition))
            DrawMarkerText(iPainter, x + 4, positionTop, true, PositionText(iPosition));
    };
    if (Ref<ICueData> cueData = iItem->GetCueData()) {
        const int count = cueData->GetCount();
        for (int i = 0; i < count; ++i)
            if (Ref<ICueDataItem> entry = cueData->GetItem(i))
                drawCueDataMarker(entry->GetPosition(), entry->GetParameters());
    }
    // An item made of several entries also gets a marker where each entry starts to play: its
    // offset plus its own cue-in, so 300 s and 2 s give 302 s. A negative cue-in counts as 0.
    if (auto* aggregated = dynamic_cast<IAggregatedPlaylistItem*>(iItem)) {
        if (Ref<IMultiPlaylist> entries = aggregated->GetCachedMultiPlaylist()) {
            entries->BeginRead();
            try {
                const int count = entries->GetCount();
                for (int i = 0; i < count; ++i) {
                    const TMultiPlaylistEntry entry = entries->GetEntry(i);
                    if (!entry.Item)
                        continue;
                    const double cue
                        = entry.Item->IsCueable() ? std::max(entry.Item->GetCuePosition(ptCueIn), 0.0) : 0.0;
                    drawCueDataMarker(entry.Offset + cue, entry.Item->GetTitle());
                }
            } catch (...) {
                // The entries have a read lock of their own, released here by hand so that an
                // exception while drawing does not leave it held.
                entries->EndRead();
                throw;
            }
            entries->EndRead();
        }
    }
    iPainter.restore();
}

// Rounds a minimum spacing in seconds up to a round one: whole hours, or a divisor of an hour in
// minutes, of a minute in seconds, or of a second in milliseconds. So 4000 becomes 7200, 125
// becomes 180, 7 becomes 10 and 0.13 becomes 0.2. The result is 0 for input that is not positive
// and finite, and the caller then draws no ticks.
double WaveformTimelineStep(double iMinStep)
{
    const auto smallestDivisor = [](int iFrom, int iOf) {
        for (int i = std::max(iFrom, 1); i < iOf; ++i)
            if (iOf % i == 0)
                return i;
        return iOf;
    };
    if (!(iMinStep > 0) || !std::isfinite(iMinStep))
        return 0;
    if (iMinStep >= 3600)
        return std::ceil(iMinStep / 3600) * 3600;
    if (iMinStep >= 60)
        return smallestDivisor(int(std::ceil(iMinStep / 60)), 60) * 60.0;
    if (iMinStep >= 1)
        return smallestDivisor(int(std::ceil(iMinStep)), 60);
    return smallestDivisor(int(std::ceil(iMinStep * 1000)), 1000) / 1000.0;
}

// Negative sizes count as 0, and an empty size leaves a null image, which the drawing methods
// skip. The image is allocated again only when the size changes; a new one has undefined pixels
// until DrawEmpty fills it.
void TWaveformTimelineBitmap::SetSize(int iWidth, int iHeight)
{
    fWidth = std::max(iWidth, 0);
    fHeight = std::max(iHeight, 0);
    if (fWidth == 0 || fHeight == 0)
        fImage = QImage();
    else if (fImage.width() != fWidth || fImage.height() != fHeight)
        fImage = QImage(fWidth, fHeight, QImage::Format_RGB32);
}

void TWaveformTimelineBitmap::AdjustHeight(const TWaveformSkin& iSkin)
{
    // The 4 extra pixels hold the ticks and the gap above the labels, matching the 4 in
    // DrawTimeline's text position. Needed again whenever the timeline font changes.
    SetSize(fWidth, QFontMetrics(iSkin.QtFont(wfTimeline)).height() + 4);
}

void TWaveformTimelineBitmap::DrawEmpty(const TWaveformSkin& iSkin, const TSkinManager* iSkinManager, bool iActive)
{
    if (fImage.isNull())
        return;
    fImage.fill(ToQColor(ResolveColor(iSkinManager, iSkin.Color(iActive ? wcTimelineBackground : wcInactive))));
}

void TWaveformTimelineBitmap::DrawTimeline(const TWaveformSkin& iSkin, const TSkinManager* iSkinManager,
                                           double iPlaybackOffset, double iCurrentPosition, int iDrawOffset,
                                           long double iResolution)
{
    DrawEmpty(iSkin, iSkinManager, true);
    if (fImage.isNull() || iResolution == 0)
        return;
    QPainter painter(&fImage);
    const QColor timeline = ToQColor(ResolveColor(iSkinManager, iSkin.Color(wcTimeline)));
    painter.setPen(QPen(timeline, 1));
    painter.setFont(iSkin.QtFont(wfTimeline));
    const QFontMetrics metrics(painter.font());
    // The widest label expected. A playback offset above 0 makes the times before it negative, so
    // room for the minus sign is included.
    const int referenceWidth = metrics.horizontalAdvance(iPlaybackOffset > 0 ? u"-00:00:00.000"_s : u"00:00:00.000"_s);
    // Ticks are at least one and a half labels apart. A label of 80 pixels at 16 pixels per second
    // needs 7.5 s, which becomes a step of 10 s, or 160 pixels.
    const double step = WaveformTimelineStep(double(referenceWidth * 1.5L / iResolution));
    if (step > 0) {
        const QString pattern = step >= 1 ? u"hh:n!n:ss"_s : u"hh:n!n:ss.zzz"_s;
        // The ruler shows time relative to the playback offset, so both visible edges are moved by
        // it here and it is added back when x is computed.
        const double first = double(iDrawOffset / iResolution) - iPlaybackOffset;
        const double last = double((fImage.width() + iDrawOffset) / iResolution) - iPlaybackOffset;
        // Counted in steps, so a long ruler does not gather the error of repeated additions.
        for (std::int64_t n = std::int64_t(std::trunc((first - step) / step));; ++n) {
            const double t = double(n) * step;
            if (!(t < last))
                break;
            if (t < first)
                continue;
            const int x = int(std::trunc(double(iResolution * (t + iPlaybackOffset) - iDrawOffset)));
            painter.drawLine(x, 0, x, 2);
            const QString label = t < 0 ? u"-"_s + FormatSeconds(pattern, true, -t) : FormatSeconds(pattern, true, t);
            painter.drawText(x - metrics.horizontalAdvance(label) / 2, 4 + metrics.ascent(), label);
        }
    }
    if (iCurrentPosition >= 0) {
        QPen pen(ToQColor(ResolveColor(iSkinManager, iSkin.Color(wcPosition))));
        pen.setWidth(iSkin.Dimension(wdPositionLineWidth));
        painter.setPen(pen);
        // The playback position is in item time, so unlike the tick times it takes no playback
        // offset.
        const int x = int(std::trunc(double(iResolution * iCurrentPosition - iDrawOffset)));
        painter.drawLine(x, 0, x, fImage.height() - 1);
    }
}
