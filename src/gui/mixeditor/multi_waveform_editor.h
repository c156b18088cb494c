#pragma once
// The multi-track waveform editor: consecutive playlist items as lanes one under the other on
// one time axis, each lane shifted to where playout starts its item (at the previous item's
// start-next or fade-out point, or a padding after it). Lanes are drawn with the shared waveform
// renderer, with an item-title strip above and the timeline below; zoom and scroll in both
// directions; the preview position of the host is followed by pixel column.
//
// The user edits the mix with the mouse: dragging a lane moves the previous item's start-next
// (fade-out with Shift) or, past the previous item's end or with Ctrl, the lane's padding;
// markers, cue data and envelope points are dragged as on the single-item control. While a
// drag runs, the lanes show temporary values and are placed again on every move; a release
// writes them into the items and raises OnAfterOperation, which the host turns into an undo
// state. The popup menu snaps to a ramp of the next item, overlays an item's intro under the
// previous item's end, and clears a volume envelope.
//
// Editor time t lies at client x = Trunc(resolution * t - offset). The timeline and the host's
// preview position count from the first unpadded item's cue-in.
//
// GUI thread only; the playlist, its items and the analysers report through a GUI-thread
// message queue.
#include "analysis/peaks/peak_analyzer.h"
#include "classes/envelope/envelope.h"
#include "classes/enums/enum_types.h"
#include "gui/waveform/waveform_display.h"
#include "gui/waveform/waveform_render.h"
#include "gui/waveform/waveform_skin.h"

#include <QtCore/QList>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class IDSPPlugin;
class IFactoryClass;
class IInstanceData;
class IMultiPlaylist;
class IPlaylist;
class IPlaylistItem;
class QMenu;
class QMimeData;
class QScrollBar;
class QTimer;
class TSkinManager;
class TVCLMessageQueue;
class TPeakAnalyzerMaker;
struct TMessageRec;

// A cue position type carried by a drag (a cue button of the mix editor window dragged onto a
// lane sets that position where it is dropped).
inline constexpr const char* kCueMarkerMimeType = "application/x-sendalon-cue-position";
QMimeData* CueMarkerMimeData(TCuePositionType iType);
// False when the data carries no cue position type.
bool CueMarkerFromMimeData(const QMimeData* iData, TCuePositionType& oType);

// How lanes are built: one per playlist item; one per playlist item with a multi-track
// container's tracks following as lanes of their own; one per entry of a multi-playlist, placed
// at the entry's offset.
enum TWaveformEditorMode : int { wemPlaylist, wemPlaylistExpanded, wemMultiPlaylist };

enum TWaveformInfoRole : int { wirItem, wirMultiItem, wirSubMultiItem };

// The offsets of a multi-playlist's entries, in order.
std::vector<double> MultiPlaylistOffsets(IMultiPlaylist* iList);
// Gives the entries new offsets (one per entry, in order); items, regions and levels stay. A
// multi-playlist's entries are fixed once added, so the arrangement is built again.
void SetMultiPlaylistOffsets(IInstanceData* iInstance, IMultiPlaylist* iList, const std::vector<double>& iOffsets);

// One lane.
struct TWaveformInfo {
    Ref<IPlaylistItem> Item;
    TWaveformInfoRole Role = wirItem;
    // The lane is a multi-track container whose tracks follow as their own lanes.
    bool Expanded = false;
    // 0, or 1 for a container's tracks: selects the skin.
    int Level = 0;
    // A container track's offset from the container's start (a multi-playlist entry's offset)
    // and its index in its multi-playlist.
    double TrackOffset = 0;
    int TrackIndex = -1;
    // Editor time at which the item's time 0 lies.
    double PlaybackOffset = 0;
    Ref<IPeakAnalyzer> PeakAnalyzer;
    // The analyser is being made on the editor's maker under this job number (0: not asked).
    std::uint64_t AnalyzerJob = 0;
    // An analyser whose cache goes before the next one is made (its item changed).
    Ref<IPeakAnalyzer> AnalyzerToClear;
    // The maker could make none for this item (logged): not asked again until the item changes.
    bool NoAnalyzer = false;
    TSingleArray PeakData;
    bool DataValid = false;
    bool IncompleteData = true;
    QImage Image;
    bool ImageValid = false;
    // Item time at the editor's left edge.
    double DrawOffset = 0;
    QRect DrawRect;
    // The part of the lane the item covers, from its time 0 to its duration.
    QRect WaveformRect;
    // The lane whose start-next point this lane follows, -1 when none.
    int PreviousItemIndex = -1;
    // A cue position being edited, shown and used for placement instead of the stored one.
    TWaveformTempPosition TempPosition;
    // A container track's offset being dragged.
    double TempOffset = 0;
    bool TempOffsetUsed = false;
    TWaveformEnvelopeDrag EnvelopeDrag;
    // A padding being dragged; -1 for none.
    double TempPadding = -1;
};

class TMultiWaveformEditor : public QWidget {
public:
    // iInstance may be null (no model messages, no permissions: padding is not allowed).
    TMultiWaveformEditor(QWidget* iParent, IInstanceData* iInstance, const TSkinManager* iSkinManager);
    ~TMultiWaveformEditor() override;

    static constexpr int kDefaultPaddingThreshold = 16;
    static constexpr int kMinVerticalZoom = -2;
    static constexpr int kMaxVerticalZoom = 4;

    // Set before a playlist.
    TWaveformEditorMode Mode() const { return fMode; }
    void SetMode(TWaveformEditorMode iMode);
    IPlaylist* Playlist() const { return fPlaylist.get(); }
    // Builds the lanes. An item (or a container's track) that is not cueable leaves the editor
    // empty and raises "Cannot handle item %s".
    void SetPlaylist(IPlaylist* iPlaylist);
    // Mode wemMultiPlaylist only: the entries as lanes at their offsets (the same failures).
    void SetMultiPlaylist(IMultiPlaylist* iPlaylist);
    IMultiPlaylist* MultiPlaylist() const { return fMultiPlaylist.get(); }
    TWaveformOptions Options() const { return fOptions; }
    void SetOptions(TWaveformOptions iOptions);
    int VerticalZoom() const { return fVerticalZoom; }
    void SetVerticalZoom(int iValue);
    int ItemIndex() const { return fItemIndex; }
    void SelectItem(int iIndex);
    IPlaylistItem* SelectedItem() const;

    void LoadDefaultSkin();
    // Per skin i: "Waveform", "Waveform<i>", "MixEditor" with prefix "Waveform", "MixEditor"
    // with prefix "Waveform<i>", each layer overriding only what it names.
    void LoadSkin(const TSkinManager* iSkinManager);
    TWaveformSkin& Skin(int iLevel) { return fSkin[std::size_t(iLevel)]; }

    void ZoomIn(int iRefPoint);
    void ZoomOut(int iRefPoint);
    void ZoomOutFull();
    // iRange seconds of editor time from iLeft; nothing for a range of 0.
    void ZoomTo(double iRange, double iLeft);
    // Drops the lane's analyser and fetches its peaks again.
    void InvalidateItemData(int iIndex);

    // The lanes are placed again (also after every move of a drag).
    void CalcOffsets();

    // Lanes and geometry, for hosts and tests.
    int LaneCount() const { return int(fInfo.size()); }
    const TWaveformInfo& Lane(int iIndex) const { return *fInfo.at(std::size_t(iIndex)); }
    double FirstCueIn() const { return fFirstCueIn; }
    double TotalDuration() const { return fTotalDuration; }
    int TotalWidth() const { return fTotalWidth; }
    long double Resolution() const { return fResolution; }
    int Offset() const { return fOffset; }
    int VScrollOffset() const { return fVScrollOffset; }
    int WaveformTotalHeight() const { return fWaveformTotalHeight; }
    int WaveformAreaHeight() const { return fWaveformAreaHeight; }
    QRect TimelineRect() const { return fTimelineRect; }
    QRect TitleRect() const { return fTitleRect; }
    int PaddingThreshold() const { return fPaddingThreshold; }
    bool PaddingAllowed() const { return fPaddingAllowed; }
    QScrollBar* HorizontalScrollBar() const { return fHScrollBar; }
    QScrollBar* VerticalScrollBar() const { return fVScrollBar; }
    QMenu* PopupMenu() const { return fPopupMenu; }
    // Lane height for the current vertical zoom (a container lane of its tracks is 20).
    int LaneHeight(const TWaveformInfo& iLane) const;
    // The client x of editor time and back.
    int TimeToX(double iTime) const;
    double XToTime(int iX) const;

    void SetOffset(int iOffset);
    void SetVScrollOffset(int iOffset);

    // Preview position in editor time: the host's position + first cue-in; -1 without a host.
    double GetPosition() const;
    // Asks the host to seek to editor time iTime.
    void SetPlayPosition(double iTime);

    TWaveformHitInfo HitTest(int iX, int iY);

    // The popup menu's operations on the lane at iLane (the next or previous lane as needed).
    void SnapToRamp(int iLane, TCuePositionType iRamp);
    void RampOverlay(int iLane, TCuePositionType iRamp);
    void ResetVolumeEnvelope(int iLane);
    // Runs the item of the lane (a "ram:" file item holding its audio in memory) through the
    // file effect of class iClassIndex of EffectClasses, once the operator configured it; the
    // lane and the preview get the new audio.
    void ApplyEffect(int iLane, int iClassIndex);
    // The factory's file effect classes, for the Effects menu.
    const QList<Ref<IFactoryClass>>& EffectClasses() const { return fEffectClasses; }
    // Which popup entries apply to a right-click at (iX, iY); the menu shows them so.
    struct TPopupState {
        std::array<bool, 3> SnapTo {};
        std::array<bool, 3> RampOverlay {};
        bool ResetVolumeEnvelope = false;
        bool Effects = false;
    };
    TPopupState PreparePopup(int iX, int iY);

    // A cue marker dragged over the selected lane: shown where it would be set while the point
    // is inside the lane's waveform; the drop sets it there, or, dropped outside, where it was
    // last shown. False when no lane is selected (the drag is refused).
    bool CueMarkerDragMove(TCuePositionType iType, int iX, int iY);
    void CueMarkerDragLeave();
    void CueMarkerDrop(TCuePositionType iType, int iX, int iY);

    // Host position (seconds of preview time; -1 none) and seek.
    std::function<double()> OnGetPosition;
    std::function<void(double)> OnSetPosition;
    std::function<void()> OnChange;
    std::function<void()> OnAfterOperation;
    std::function<void()> OnReloadSource;
    // Asks the operator to configure an effect before it runs; false cancels. Unset: the
    // plug-in's configuration form (a plug-in without one runs as configured).
    std::function<bool(IDSPPlugin*)> OnConfigureEffect;
    // How a lane's analyser is made; unset: the instance's factory.
    std::function<Ref<IPeakAnalyzer>(IPlaylistItem*)> PeakAnalyzerMaker;

    // The 50 ms check of the preview position.
    void CheckPosition();
    void ProcessMessage(const TMessageRec& iMessage);
    // Paints the control (with its scroll bars) into an image.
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
    void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
    void keyPressEvent(QKeyEvent* iEvent) override;
    void keyReleaseEvent(QKeyEvent* iEvent) override;
    void contextMenuEvent(QContextMenuEvent* iEvent) override;
    void dragEnterEvent(QDragEnterEvent* iEvent) override;
    void dragMoveEvent(QDragMoveEvent* iEvent) override;
    void dragLeaveEvent(QDragLeaveEvent* iEvent) override;
    void dropEvent(QDropEvent* iEvent) override;

private:
    void Clear();
    void AddLanes();
    void AddMultiLanes();
    void FinishLanes();
    // Runs iAdd to fill the lanes anew and finishes them, also when it fails (then empty).
    void BuildLanes(const std::function<void()>& iAdd);
    void UpdateLayout();
    void UpdateScrollBars();
    void InvalidateAll(bool iData);
    void InvalidateStrips();
    void LoadLaneData(TWaveformInfo& ioLane);
    void RenderLane(int iIndex);
    void RenderTitles();
    void PaintTo(QPainter& iPainter);
    void ReleaseAnalyzer(TWaveformInfo& ioLane);
    // The maker's analyser for job iJob: to the lane still waiting for it, else let go.
    void AdoptAnalyzer(std::uint64_t iJob, Ref<IPeakAnalyzer> iAnalyzer);
    double LanePadding(const TWaveformInfo& iLane) const;
    double LaneEnd(const TWaveformInfo& iLane) const;
    bool HitPass(const TWaveformInfo& iLane, int iTolerance, TWaveformHitInfo& ioInfo);
    void ZoomAround(int iRefPoint, long double iFactor);
    void ReadPaddingAllowed();
    void MouseDown(int iX, int iY, Qt::KeyboardModifiers iShift);
    void MouseMove(int iX, int iY, bool iButtonDown, Qt::KeyboardModifiers iShift);
    void MouseUp(int iX, int iY);
    void DoubleClick(int iX, int iY);
    void DragLane(int iX, Qt::KeyboardModifiers iShift);
    void CommitTrackOffset(TWaveformInfo& ioLane);
    void DoAfterOperation();

    IInstanceData* fInstance;
    const TSkinManager* fSkinManager;
    std::unique_ptr<TVCLMessageQueue> fMessageQueue;
    // The factory's analysers are made on this worker: making one reads the peak cache (a
    // database that may be busy or on a share), which the GUI thread never waits for.
    std::unique_ptr<TPeakAnalyzerMaker> fAnalyzerMaker;
    std::uint64_t fLastAnalyzerJob = 0;
    TWaveformEditorMode fMode = wemPlaylistExpanded;
    Ref<IPlaylist> fPlaylist;
    Ref<IMultiPlaylist> fMultiPlaylist;
    std::array<TWaveformSkin, 2> fSkin;
    double fFirstCueIn = 0;
    std::vector<std::unique_ptr<TWaveformInfo>> fInfo;
    bool fReleasing = false;
    int fItemIndex = -1;
    long double fResolution = 1;
    int fPaddingThreshold = kDefaultPaddingThreshold;
    double fTotalDuration = 0;
    int fTotalWidth = 0;
    int fOffset = 0;
    double fCurrentPlaybackPosition = -1;
    TWaveformOptions fOptions;
    bool fPaddingAllowed = false;
    TWaveformTimelineBitmap fTimelineImage;
    QRect fTimelineRect;
    bool fTimelineImageValid = false;
    QImage fTitleImage;
    QRect fTitleRect;
    bool fTitleImageValid = false;
    int fWaveformAreaHeight = 0;
    int fWaveformAreaOffset = 0;
    int fWaveformTotalHeight = 0;
    int fVScrollOffset = 0;
    int fVerticalZoom = 0;
    int fLastWidth = 0;
    int fLastPaintPositionX = -1;
    TWaveformHitInfo fHitInfo;
    TWaveformHitInfo fPopupHitInfo;
    bool fMouseMovedWhileDown = false;
    bool fMouseDown = false;
    bool fMouseDownActivate = false;
    Qt::KeyboardModifiers fMouseDownShiftState;
    int fLastMouseX = 0;
    int fLastMouseY = 0;
    // Where a dragged cue marker was last shown inside its lane; -1 for nowhere.
    double fLastDragPosition = -1;
    QScrollBar* fHScrollBar = nullptr;
    QScrollBar* fVScrollBar = nullptr;
    bool fUpdatingScrollBars = false;
    QTimer* fPositionTimer = nullptr;
    QTimer* fSpinnerTimer = nullptr;
    QMenu* fPopupMenu = nullptr;
    std::array<QAction*, 3> fMISnapTo {};
    std::array<QAction*, 3> fMIRampOverlay {};
    QAction* fMIResetVolumeEnvelope = nullptr;
    QMenu* fMIEffects = nullptr;
    QList<Ref<IFactoryClass>> fEffectClasses;
    int fSkinListener = 0;
};
