/*
 * Paints a progress bar from a snapshot of times, layer over layer, with later fills covering
 * earlier ones. The ramp stage runs first and decides whether the main bar gets the whole
 * rectangle, the lower half or nothing. The main stage then measures times from the cue-in, while
 * the ramp stage measures them from 0 or, for the nearest ramp, from the last point passed. Boxes
 * are half-open, so a start at or beyond the right edge simply draws nothing.
 */
#include "gui/paint/progress_bar.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"

#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Half-open pixel rectangle: Right and Bottom are one past the last pixel.
struct TBox {
    int Left, Top, Right, Bottom;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

void Fill(QPainter& iPainter, const TBox& iBox, const QColor& iColor)
{
    // Callers depend on this test: FrameFill on a one-pixel box yields an inverted inside, and a
    // ramp start may lie past the right edge.
    if (iBox.Right > iBox.Left && iBox.Bottom > iBox.Top)
        iPainter.fillRect(QRect(iBox.Left, iBox.Top, iBox.Width(), iBox.Height()), iColor);
}

// A one-pixel frame in iPen with the inside filled with iBrush.
void FrameFill(QPainter& iPainter, const TBox& iBox, const QColor& iPen, const QColor& iBrush)
{
    Fill(iPainter, iBox, iPen);
    Fill(iPainter, {iBox.Left + 1, iBox.Top + 1, iBox.Right - 1, iBox.Bottom - 1}, iBrush);
}

int Trunc(double iValue) { return int(std::trunc(iValue)); }

}  // namespace

TProgressBarSkin TProgressBarSkin::CreateDefault()
{
    TProgressBarSkin skin;
    // Needs the palette's progress bar colours to follow scProgressBarIdle in the order of
    // TProgressBarColor.
    for (int i = 0; i < int(skin.Colors.size()); ++i)
        skin.Colors[i] = TColorConfig(TSkinColor(int(scProgressBarIdle) + i));
    return skin;
}

void TProgressBarSkin::LoadSkin(IConfigValues* iValues, const QString& iPrefix)
{
    *this = CreateDefault();
    if (!iValues)
        return;
    for (int i = 0; i < int(Colors.size()); ++i) {
        const QString key = iPrefix + TEnum<TProgressBarColor>::ToKey(TProgressBarColor(i)) + u"Color"_s;
        Colors[i].FromString(iValues->ReadString(key, QString()));
    }
}

void PaintProgressBar(const TProgressData& iData, TProgressBarOptions iOptions, const TSkinManager* iSkinManager,
                      const TProgressBarSkin& iSkin, const QRect& iRect, QPainter& iPainter)
{
    if (iRect.isEmpty())
        return;
    std::array<QColor, 10> colour;
    for (int i = 0; i < 10; ++i)
        colour[i] = ToQColor(ResolveColor(iSkinManager, iSkin.Colors[i]));
    // QRect::right() is left + width - 1, so the exclusive edges are computed from the size.
    const TBox whole {iRect.left(), iRect.top(), iRect.left() + iRect.width(), iRect.top() + iRect.height()};

    if (!iData.Playable) {
        FrameFill(iPainter, whole, colour[pbcIdleBorder], colour[pbcIdle]);
        return;
    }

    double pos = iData.Position;
    const double cueIn = iData.CueIn;
    double end = iData.DisplayEnd;
    // An unset outro, or one past the end, becomes the end itself, and the outro zone below is
    // then skipped.
    double outro = iData.Outro > 0 ? std::min(iData.Outro, end) : end;
    TBox main = whole;
    bool drawMain = true;

    if (iOptions.Contains(pboRamp)) {
        const bool nearest = iOptions.Contains(pboNearestRamp);
        double next = 0;
        double lastRamp = cueIn;
        QColor rampColour = colour[pbcRamp1];
        if (nearest) {
            bool found = false;
            // One pass finds the closest ramp ahead and the latest one passed, whatever their
            // order. With cue-in 0, position 5 and ramps 3, 8 and 12, next is 8 and lastRamp is 3.
            // With none ahead, next stays 0 and the ramp stage is skipped.
            for (int r = 0; r < 3; ++r) {
                const double ramp = iData.Ramps[r];
                if (ramp > 0 && ramp > pos && (!found || ramp < next)) {
                    next = ramp;
                    rampColour = colour[pbcRamp1 + r];
                    found = true;
                }
                if (ramp > 0 && ramp > cueIn && ramp <= pos && ramp > lastRamp)
                    lastRamp = ramp;
            }
        } else {
            for (const double ramp : iData.Ramps)
                next = std::max(next, ramp);
        }
        const double rampEnd = std::min(next, end);
        // The ramp bar ends once its target is reached. Requiring rampEnd > 0 also protects the
        // divisions by it below.
        if (rampEnd > pos && rampEnd > cueIn && rampEnd > 0) {
            TBox ramp = whole;
            if (iOptions.Contains(pboSplit)) {
                // Both halves share one row so that their borders merge: at height 32 the ramp
                // ends before row 17 and the main bar starts at row 16.
                ramp.Bottom = whole.Top + whole.Height() / 2 + 1;
                main.Top = ramp.Bottom - 1;
            } else {
                drawMain = false;
            }
            FrameFill(iPainter, ramp, colour[pbcBorder], colour[pbcElapsedRamp]);
            // The left edge is not moved in, because the start positions below add that pixel
            // themselves.
            ramp.Top += 1;
            ramp.Right -= 1;
            ramp.Bottom -= 1;
            const int width = whole.Width();
            if (nearest) {
                // rampEnd > pos >= lastRamp or lastRamp == cueIn < rampEnd: positive divisor.
                const double span = rampEnd - lastRamp;
                // With position 5, lastRamp 3, rampEnd 8 and width 102, x is 2 / 5 * 100 = 40. The
                // part still to run starts at 41, and what lies left of it keeps the elapsed
                // colour.
                const int x = span > 0 ? std::max(0, Trunc(std::max(pos - lastRamp, 0.0) / span * (width - 2))) : 0;
                Fill(iPainter, {whole.Left + x + 1, ramp.Top, ramp.Right, ramp.Bottom}, rampColour);
            } else {
                // With width 100, cue-in 0, position 2 and ramps 4, 8 and 10, the three colours
                // start at 21, 41 and 81. Each fill reaches the right edge and the next one covers
                // its tail.
                int start = whole.Left + Trunc(std::min(pos, rampEnd) / rampEnd * width) + 1;
                double previous = lastRamp;
                for (int r = 0; r < 3; ++r) {
                    const double at = iData.Ramps[r];
                    // Skips unset ramps, those not after the cue-in and those out of order.
                    if (at <= previous)
                        continue;
                    Fill(iPainter, {start, ramp.Top, ramp.Right, ramp.Bottom}, colour[pbcRamp1 + r]);
                    // For a ramp already passed, the start stays at the position, so the next
                    // colour covers this one completely.
                    start = whole.Left + Trunc(std::min(std::max(pos, at), rampEnd) / rampEnd * width) + 1;
                    previous = at;
                }
            }
        }
    }

    if (drawMain) {
        FrameFill(iPainter, main, colour[pbcBorder], colour[pbcElapsed]);
        const TBox inner {main.Left + 1, main.Top + 1, main.Right - 1, main.Bottom - 1};
        // The order is remain, outro, elapsed, so the elapsed part covers the outro zone once the
        // position enters it.
        Fill(iPainter, inner, colour[pbcRemain]);
        // From here times count from the cue-in. Cue-in 2, position 7, outro 10 and end 12 become
        // 5, 8 and 10; on 100 inner pixels the elapsed part ends at 50 and the outro starts at 80.
        end -= cueIn;
        outro -= cueIn;
        pos -= cueIn;
        const int innerWidth = inner.Width();
        // An item whose display end is not after its cue-in has no length to divide by, even
        // when an outro point lies before the cue-in.
        if (end > 0 && end > outro)
            Fill(iPainter,
                 {inner.Left + Trunc(innerWidth * std::max(outro, 0.0) / end), inner.Top, inner.Right, inner.Bottom},
                 colour[pbcOutro]);
        // The position is capped at the end so that an overrunning item does not draw past the
        // frame.
        if (pos > 0 && end > 0)
            Fill(iPainter,
                 {inner.Left, inner.Top, inner.Left + Trunc(std::min(pos, end) / end * innerWidth), inner.Bottom},
                 colour[pbcElapsed]);
    }
}
