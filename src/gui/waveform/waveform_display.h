#pragma once
// The waveform control of one playlist item: its peak envelope with cue markers, cue data, fades
// and volume envelope, the playback position and a timeline strip; zoom (1 to 4096 times the
// control width over the item) and a horizontal scroll bar. Peaks come from the item's peak
// analyser, which decodes on its own worker: the control draws what the analyser already has
// (coarser data standing in) with a busy spinner on top, and asks again whenever the analyser
// reports new chunks. Paint only copies cached images; peaks are fetched again only when the
// data is invalid (item, zoom, scroll, size, analyser progress) and the image is rendered again
// only when something visible changed (position pixel, focus, skin, item change).
//
// GUI thread only. Model messages reach it through a GUI-thread message queue.
#include "analysis/peaks/peak_analyzer.h"
#include "classes/envelope/envelope.h"
#include "classes/enums/enum_types.h"
#include "gui/waveform/waveform_render.h"
#include "playlist/cue/cue_data.h"
#include "gui/waveform/waveform_skin.h"

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class IEnvelope;
class IInstanceData;
class IPlaylistItem;
class QScrollBar;
class QTimer;
class TPeakAnalyzerMaker;
class TSkinManager;
class TVCLMessageQueue;
struct TMessageRec;

inline constexpr int WaveformMaxZoom = 4096;

class QMenu;

enum TWaveformHitType : int { htNone, htWaveform, htCuePosition, htCueData, htEnvelope, htEnvelopePoint, htTimeline };

// The pointer over a hit: the single-item control and the mix editor's lanes show the same.
// Sets the widget's cursor; nothing hit goes back to the widget's default.
void SetWaveformHitCursor(QWidget* iWidget, TWaveformHitType iHitType);

// A volume envelope edited with the mouse, as the single-item control and the mix editor's lanes
// both do it: the drag works on a copy of the item's envelope (drawn instead of the item's own),
// and only the release writes into the item.
struct TWaveformEnvelopeDrag {
    // The copy; null while no drag runs.
    Ref<IEnvelope> Envelope;
    // The dragged point, in the copy.
    Ref<IEnvelopePoint> Point;
    // The item's point being moved; null when the drag adds a new point.
    Ref<IEnvelopePoint> Original;
    // Dragged out of the waveform: the point goes unless the pointer comes back.
    bool Removed = false;

    // A new point at iPosition with iValue on a copy of iEnvelope.
    void BeginNew(IEnvelope* iEnvelope, double iPosition, double iValue);
    // The point iPoint of iEnvelope moved.
    void BeginMove(IEnvelope* iEnvelope, IEnvelopePoint* iPoint);
    // The pointer at iY over the waveform iRect, iPosition the item time under it: up to 5 pixels
    // beyond an edge hold the point at that edge, farther out takes it away. False while no drag
    // runs.
    bool Move(const QRect& iRect, int iY, TEnvelopeDirection iDirection, double iPosition);
    // The release, into the item's envelope: a moved point takes its new place (or goes), a new
    // point is added unless it was dragged away; iMoved false leaves a clicked point as it was.
    // True when the item's envelope changed. The drag ends either way.
    bool Commit(IEnvelope* iEnvelope, bool iMoved);
    void Clear() { *this = TWaveformEnvelopeDrag(); }
};

// What a client point hits.
struct TWaveformHitInfo {
    int ItemIndex = 0;
    int HitX = 0;
    int HitY = 0;
    TWaveformHitType HitType = htNone;
    // Pixels between the point and the marker or envelope point hit.
    int Offset = 0;
    TCuePositionType CuePositionType = ptCueIn;
    // The hit cue position is stored counted back from the item's end.
    bool CuePositionNegative = false;
    Ref<ICueDataItem> CueDataItem;
    double HitPosition = 0;
    int HitOffset = 0;
    Ref<IEnvelopePoint> EnvelopePoint;
    TEnvelopeDirection EnvelopeDirection = edAbove;
};

class TWaveformDisplay : public QWidget {
public:
    // iInstance may be null (no model messages then; a host calls DataChanged itself).
    TWaveformDisplay(QWidget* iParent, IInstanceData* iInstance, const TSkinManager* iSkinManager);
    ~TWaveformDisplay() override;

    static TWaveformOptions DefaultOptions();

    IPlaylistItem* Item() const { return fItem.get(); }
    void SetItem(IPlaylistItem* iItem);
    TWaveformOptions Options() const { return fOptions; }
    void SetOptions(TWaveformOptions iOptions);
    // Hosts load their own skin sections into it; the control repaints through its OnChange.
    TWaveformSkin& Skin() { return fSkin; }

    // The playback position in item seconds (-1: none), asked every 50 ms.
    std::function<double()> OnGetPosition;
    // A seek request in item seconds (a click, or a cue marker set with woCueDataTest).
    std::function<void(double)> OnSetPosition;
    std::function<void(TCuePositionType)> OnSelectCueMarker;
    std::function<void(ICueDataItem*)> OnSelectCueDataItem;
    // Loads the skin's sections into Skin(), at creation (before a host can set it) and after
    // every reload or mode change of the skin manager. Unset: defaults with the section
    // "Waveform" over them. Hosts with sections of their own set it and call ReloadSkin.
    std::function<void(TWaveformSkin&)> OnLoadSkin;
    void ReloadSkin();
    // How the analyser for an item is made, on the GUI thread; unset: the instance's factory, on
    // a worker of the control's own (the factory's analyser reads the peak cache as it is made),
    // the approximate picture and the spinner standing in until it comes.
    std::function<Ref<IPeakAnalyzer>(IPlaylistItem*)> PeakAnalyzerMaker;

    void ZoomIn(int iRefPoint);
    void ZoomOut(int iRefPoint);
    void ZoomOutFull();
    // Shows iRange seconds starting near iPosition; nothing for a range not above 0.
    void ZoomTo(double iPosition, double iRange);
    // Drops the analyser's cached peaks and loads them again.
    void ReloadWaveform();
    void ReleasePeakAnalyzer();

    int ZoomLevel() const { return fZoomLevel; }
    int Offset() const { return fOffset; }
    long double Resolution() const { return fResolution; }
    double OffsetTV() const { return fOffsetTV; }
    bool IncompleteData() const { return fIncompleteData; }
    QRect WaveformRect() const { return fWaveformRect; }
    QRect TimelineRect() const { return fTimelineRect; }
    QScrollBar* ScrollBar() const { return fScrollBar; }
    IPeakAnalyzer* PeakAnalyzer() const { return fPeakAnalyzer.get(); }

    // Client x of an item position (-1 without an item, a duration of 0 or a position beyond the
    // end) and the item position at a client x (0 without an item).
    int PositionToPixel(double iPosition) const;
    double PixelToPosition(int iX) const;

    TWaveformHitInfo HitTest(int iX, int iY);
    // Clears the shown item's volume envelope (the popup menu's only entry).
    void ResetVolumeEnvelope();

    // The 50 ms position check: re-renders when the position moved to another pixel column.
    void CheckPosition();
    // A model message as the queue delivers it (the item's changes, MSG_DATA_READY).
    void ProcessMessage(const TMessageRec& iMessage);
    // Marks the peaks invalid (for hosts without an instance) and repaints.
    void DataChanged();
    // Paints the control into an image without a screen (tests, previews).
    QImage RenderToImage();

protected:
    void paintEvent(QPaintEvent* iEvent) override;
    void resizeEvent(QResizeEvent* iEvent) override;
    void wheelEvent(QWheelEvent* iEvent) override;
    void focusInEvent(QFocusEvent* iEvent) override;
    void focusOutEvent(QFocusEvent* iEvent) override;
    void mousePressEvent(QMouseEvent* iEvent) override;
    void mouseMoveEvent(QMouseEvent* iEvent) override;
    void mouseReleaseEvent(QMouseEvent* iEvent) override;
    void contextMenuEvent(QContextMenuEvent* iEvent) override;

private:
    void UpdateLayout();
    void UpdateScrollBar();
    void LoadData();
    void RenderImage();
    void PaintTo(QPainter& iPainter);
    void ScrollTo(int iOffset);
    int ClampOffset(int iOffset) const;
    double ItemDuration() const;
    double CurrentPosition() const;
    void InvalidateData();
    void InvalidateImage();
    bool HitPass(int iTolerance, TWaveformHitInfo& ioInfo);
    void MouseDown(int iX, int iY);
    void MouseMove(int iX, int iY, bool iButtonDown);
    void MouseUp(int iX, int iY);
    void ClearTemporaries();
    // The factory's analyser for job iJob has come; kept only while the control still wants it.
    void AdoptPeakAnalyzer(std::uint64_t iJob, Ref<IPeakAnalyzer> iAnalyzer);

    IInstanceData* fInstance;
    const TSkinManager* fSkinManager;
    std::unique_ptr<TVCLMessageQueue> fMessageQueue;
    Ref<IPlaylistItem> fItem;
    Ref<IPeakAnalyzer> fPeakAnalyzer;
    // The factory's analysers are made on this worker; each change of item or reload is a new
    // job, and only the latest job's analyser is taken.
    std::unique_ptr<TPeakAnalyzerMaker> fAnalyzerMaker;
    std::uint64_t fAnalyzerJob = 0;
    bool fAnalyzerRequested = false;
    // The analyser a reload replaced, whose cache the worker empties before it makes the next.
    Ref<IPeakAnalyzer> fAnalyzerToClear;
    TSingleArray fPeakData;
    int fZoomLevel = 1;
    int fOffset = 0;
    double fOffsetTV = 0;
    long double fResolution = 0;
    int fTotalWidth = 0;
    int fLastPaintPositionX = -1;
    bool fIncompleteData = false;
    QImage fImage;
    QImage fDoubleBuffer;
    TWaveformTimelineBitmap fTimelineImage;
    QRect fWaveformRect;
    QRect fTimelineRect;
    TWaveformOptions fOptions;
    TWaveformSkin fSkin;
    bool fDataValid = false;
    bool fImageValid = false;
    TWaveformTempPosition fTempPosition;
    TWaveformEnvelopeDrag fEnvelopeDrag;
    QScrollBar* fScrollBar = nullptr;
    QTimer* fPositionTimer = nullptr;
    QTimer* fSpinnerTimer = nullptr;
    bool fUpdatingScrollBar = false;
    TWaveformHitInfo fHitInfo;
    bool fMouseDown = false;
    bool fMouseMovedWhileDown = false;
    bool fMouseDownActivate = false;
    QMenu* fPopupMenu = nullptr;
    int fSkinListener = 0;
};
