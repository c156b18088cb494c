#pragma once
// The drawing core of every waveform view: DrawWaveform turns an item's peak columns, cue
// positions, cue data, fades and volume envelope into pixels; the envelope conversions are the
// ones the mouse gestures use too; TWaveformTimelineBitmap is the time ruler under the waveforms.
// GUI thread only; the item is read under its read lock while it is drawn.
#include "analysis/peaks/peak_analyzer.h"  // TSingleArray
#include "classes/enums/enum_types.h"
#include "gui/waveform/waveform_skin.h"

#include <QtCore/QRect>
#include <QtGui/QImage>

class IEnvelope;
class IInstanceData;
class IPlaylistItem;
class QPainter;
class TSkinManager;

enum TEnvelopeDirection : int { edAbove, edBelow };

// A cue position being dragged, drawn instead of the stored one of its type.
struct TWaveformTempPosition {
    bool Have = false;
    TCuePositionType Type = ptCueIn;
    double Value = 0;
};

inline constexpr const char* kWaveformSizeMismatch = "Data array length does not match drawing rect size";

// Column i of iRect shows item time i / iResolution + iOffsetTV; iPeakData holds one linear peak
// per column (1.0 reaches the top). iTempEnvelope null: the item's own volume envelope.
// iCurrentPosition: playback position in item seconds, -1 for none. Raises Exception with
// kWaveformSizeMismatch when iPeakData has not one value per column.
void DrawWaveform(IInstanceData* iInstance, QPainter& iPainter, const QRect& iRect, const TSingleArray& iPeakData,
                  IEnvelope* iTempEnvelope, const TWaveformTempPosition& iTempPosition, bool iFocused,
                  double iCurrentPosition, long double iResolution, double iOffsetTV, IPlaylistItem* iItem,
                  const TSkinManager* iSkinManager, const TWaveformSkin& iSkin, TWaveformOptions iOptions);

// The distance of the envelope line from the middle of iRect for a value in dB (capped at half
// the height: values above 0 dB stand at the edge).
int EnvelopeValueToOffset(const QRect& iRect, double iValue);
// The envelope value in dB a point at iY stands for (-200 at the middle line).
double YToEnvelopeValue(const QRect& iRect, int iY, TEnvelopeDirection iDirection);

// Whether the label and position text of a cue marker stand right of the marker.
bool CueLabelOnRight(TCuePositionType iType);

// The timeline's label step in seconds for a minimum step of iMinStep seconds: whole hours,
// divisors of 60 minutes or seconds, or divisors of 1000 milliseconds; 0 for no step.
double WaveformTimelineStep(double iMinStep);

// The time ruler: a bitmap whose column x shows axis time (x + draw offset) / resolution.
class TWaveformTimelineBitmap {
public:
    QImage& Image() { return fImage; }
    const QImage& Image() const { return fImage; }
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    // Sizes the bitmap (the content is undefined until drawn).
    void SetSize(int iWidth, int iHeight);
    // Height of a "0" in the timeline font plus 4.
    void AdjustHeight(const TWaveformSkin& iSkin);
    // The timeline background when iActive, else the inactive colour.
    void DrawEmpty(const TWaveformSkin& iSkin, const TSkinManager* iSkinManager, bool iActive);
    // Labels counted from iPlaybackOffset (negative before it); the position line at
    // iCurrentPosition when that is 0 or more.
    void DrawTimeline(const TWaveformSkin& iSkin, const TSkinManager* iSkinManager, double iPlaybackOffset,
                      double iCurrentPosition, int iDrawOffset, long double iResolution);

private:
    // Kept apart from the image, which forgets its width while its height is 0.
    int fWidth = 0;
    int fHeight = 0;
    QImage fImage;
};
