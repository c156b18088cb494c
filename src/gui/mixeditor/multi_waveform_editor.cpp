/*
 * Shows the items of a playlist or the entries of an arrangement as stacked waveform lanes on one
 * shared time axis. Setting a list rebuilds the lanes in fInfo, then CalcOffsets turns cue points,
 * padding and temporary drag values into each lane's PlaybackOffset. fResolution (pixels per
 * second) and fOffset (pixels scrolled) map the axis to the widget. Painting is lazy: PaintTo
 * fetches peaks where DataValid is false and redraws images where ImageValid is false, so other
 * code changes state, clears these flags and asks for an update. Observed objects report changes
 * through the message queue. The mode must be set before a list.
 */
#include "gui/mixeditor/multi_waveform_editor.h"
#include "gui/mixeditor/multi_waveform_editor_lanes.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "audio/containers/multi_track_container_playlist_item.h"
#include "audio/mux/multi_playlist.h"
#include "audio/dsp/base_bass_dsp_plugin.h"
#include "audio/dsp/bass_dsp_plugin_list.h"
#include "classes/config/config_values.h"
#include "classes/files/file_tools.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "gui/dialogs/progress_form.h"
#include "gui/processing/dsp_plugin_config_form.h"
#include "gui/toolbox/gui_forms.h"
#include "classes/enums/enum_conv.h"
#include "classes/lists/observable_list.h"
#include "classes/model/update_object.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_types.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/toolbox/gui_tools.h"
#include "gui/waveform/analyzer_maker.h"
#include "playlist/cue/cue_data.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QDateTime>
#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;
using mixeditor_lanes::Absolute;
using mixeditor_lanes::kRamps;

namespace {

// Milliseconds between ticks of both the position timer and the spinner timer.
constexpr int kTimerInterval = 50;
// Item changes with this detail bit (cdPIPositionAlternatives) fetch the peaks again as well.
constexpr std::uint32_t kPeakChangeDetail = cdPIPositionAlternatives;
// Pixels, whatever the vertical zoom: an expanded container is only a heading row for the track
// lanes below it.
constexpr int kContainerLaneHeight = 20;
// Pixels per wheel step with Shift held, and per single step of the vertical scrollbar.
constexpr int kWheelScrollStep = 20;
// Zooming in stops before the axis is wider than a pixel coordinate can count.
constexpr long double kMaxAxisPixels = 2147483646.0L;
const QString kPaddingPattern = u"hh:n!n:ss.zzz"_s;

// Null when the instance is null or of another class, so callers have to test the result.
TInstanceData* Full(IInstanceData* iInstance) { return dynamic_cast<TInstanceData*>(iInstance); }

}  // namespace

// Offsets come in entry order, one for each entry, which is the form SetMultiPlaylistOffsets takes
// back. The read scope spans the loop, so the count and the entries belong together.
std::vector<double> MultiPlaylistOffsets(IMultiPlaylist* iList)
{
    std::vector<double> offsets;
    TReadScope read(*iList);
    for (int i = 0; i < iList->GetCount(); ++i)
        offsets.push_back(iList->GetEntry(i).Offset);
    return offsets;
}

// Builds a second arrangement with the new offsets and assigns it in one go. Until Assign, iList
// is only read, so an exception on the way leaves it as it was. The inner block ends the read
// scope before the list is written.
void SetMultiPlaylistOffsets(IInstanceData* iInstance, IMultiPlaylist* iList, const std::vector<double>& iOffsets)
{
    Ref<IMultiPlaylist> arranged = CreateMultiPlaylist(iInstance);
    {
        TReadScope read(*iList);
        // Checked before the loop, which indexes iOffsets by entry: three entries with two offsets
        // would read past the end of the vector.
        if (std::size_t(iList->GetCount()) != iOffsets.size())
            throw Exception(u"An arrangement of %1 entries cannot take %2 offsets"_s.arg(iList->GetCount()).arg(iOffsets.size()));
        for (int i = 0; i < iList->GetCount(); ++i) {
            const TMultiPlaylistEntry entry = iList->GetEntry(i);
            arranged->AddItem(entry.Item.get(), iOffsets[std::size_t(i)], false, entry.Region, entry.Level, nullptr);
        }
    }
    iList->Assign(arranged.get());
}

// The type travels as its enum key in UTF-8, which CueMarkerFromMimeData looks up again. The
// caller owns the returned object.
QMimeData* CueMarkerMimeData(TCuePositionType iType)
{
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kCueMarkerMimeType), TEnum<TCuePositionType>::ToKey(iType).toUtf8());
    return data;
}

// Finds the type by comparing the dropped text with the key of each cue position type. Null data,
// another format or an unknown key gives false and leaves oType untouched.
bool CueMarkerFromMimeData(const QMimeData* iData, TCuePositionType& oType)
{
    const QString format = QString::fromLatin1(kCueMarkerMimeType);
    if (!iData || !iData->hasFormat(format))
        return false;
    const QString key = QString::fromUtf8(iData->data(format));
    for (int i = 0; i < CuePositionCount; ++i)
        if (TEnum<TCuePositionType>::ToKey(TCuePositionType(i)) == key) {
            oType = TCuePositionType(i);
            return true;
        }
    return false;
}

TMultiWaveformEditor::TMultiWaveformEditor(QWidget* iParent, IInstanceData* iInstance,
                                           const TSkinManager* iSkinManager)
    : QWidget(iParent), fInstance(iInstance), fSkinManager(iSkinManager)
{
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background with this set, so PaintTo has to cover the whole widget,
    // which it does with its first fillRect.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setAcceptDrops(true);
    fOptions = TWaveformOptions {woCurrentPositionLine, woCueData,  woCueDataLabel, woCueDataPosition, woFadeEnvelope,
                                 woVolumeEnvelope,      woTimeline, woTitles,       woScrollbar};
    // Sets colours and invalidates, no more. LoadSkin also lays out the widget and so can't run
    // before the scrollbars exist.
    LoadDefaultSkin();
    ReadPaddingAllowed();
    if (fInstance && fInstance->GetConfig())
        fPaddingThreshold = fInstance->GetConfig()->ReadInteger(u"gui"_s, u"MixEditor"_s, u"PaddingThreshold"_s,
                                                                kDefaultPaddingThreshold);
    if (fInstance) {
        fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, u"TMultiWaveformEditor"_s, false);
        fMessageQueue->SetOnMessage([this](const TMessageRec& iMessage) {
            GuiGuarded("Mix editor message", [&] { ProcessMessage(iMessage); });
        });
        fMessageQueue->SubscribeToMessage(MSG_INSTANCE_USERLOGIN);
    }
    fHScrollBar = new QScrollBar(Qt::Horizontal, this);
    fVScrollBar = new QScrollBar(Qt::Vertical, this);
    // UpdateScrollBars sets fUpdatingScrollBars while it changes ranges and values. Without the
    // test those changes would come back as user scrolling and re-enter SetOffset.
    QObject::connect(fHScrollBar, &QScrollBar::valueChanged, this, [this](int iValue) {
        if (!fUpdatingScrollBars)
            GuiGuarded("Mix editor scroll", [&] { SetOffset(iValue); });
    });
    QObject::connect(fVScrollBar, &QScrollBar::valueChanged, this, [this](int iValue) {
        if (!fUpdatingScrollBars)
            GuiGuarded("Mix editor scroll", [&] { SetVScrollOffset(iValue); });
    });
    if (fSkinManager) {
        // The manager may change on another thread; the reload runs here, on the GUI thread.
        QPointer<TMultiWaveformEditor> self(this);
        fSkinListener = const_cast<TSkinManager*>(fSkinManager)->AddChangeListener([self] {
            QMetaObject::invokeMethod(
                qApp,
                [self] {
                    if (self)
                        GuiGuarded("Mix editor skin", [&] { self->LoadSkin(self->fSkinManager); });
                },
                Qt::QueuedConnection);
        });
    }

    fPopupMenu = new QMenu(this);
    for (std::size_t i = 0; i < kRamps.size(); ++i) {
        const TCuePositionType ramp = kRamps[i];
        // The menu is built once; the lane is read from fPopupHitInfo when the action is
        // triggered, not when it is created. Clear resets that hit info together with the lanes.
        fMISnapTo[i] = fPopupMenu->addAction(
            TranslateText("Snap to %s").replace(u"%s"_s, TEnum<TCuePositionType>::ToCaption(ramp)), this, [this, ramp] {
                GuiGuarded("Mix editor snap", [&] { SnapToRamp(fPopupHitInfo.ItemIndex, ramp); });
            });
    }
    const std::array<const char*, 3> overlays {"Ramp 1 overlay", "Ramp 2 overlay", "Ramp 3 overlay"};
    for (std::size_t i = 0; i < kRamps.size(); ++i) {
        const TCuePositionType ramp = kRamps[i];
        fMIRampOverlay[i] = fPopupMenu->addAction(TranslateText(overlays[i]), this, [this, ramp] {
            GuiGuarded("Mix editor overlay", [&] { RampOverlay(fPopupHitInfo.ItemIndex, ramp); });
        });
    }
    fPopupMenu->addSeparator();
    fMIResetVolumeEnvelope = fPopupMenu->addAction(TranslateText("Reset Volume Envelope"), this, [this] {
        GuiGuarded("Mix editor envelope", [&] { ResetVolumeEnvelope(fPopupHitInfo.ItemIndex); });
    });
    fPopupMenu->addSeparator();
    fMIEffects = fPopupMenu->addMenu(TranslateText("Effects"));
    if (IFactory* factory = FactoryOf(fInstance))
        fEffectClasses = factory->GetClasses(IID_IFileDSPPlugin);
    FillFactoryClassMenu(fMIEffects, fEffectClasses, [this](int iIndex) {
        GuiGuarded("Mix editor effect", [&] { ApplyEffect(fPopupHitInfo.ItemIndex, iIndex); });
    });

    fPositionTimer = new QTimer(this);
    fPositionTimer->setInterval(kTimerInterval);
    QObject::connect(fPositionTimer, &QTimer::timeout, this,
                     [this] { GuiGuarded("Mix editor position", [&] { CheckPosition(); }); });
    // Runs for the editor's whole life, whereas PaintTo starts the spinner timer only while a lane
    // waits for peaks.
    fPositionTimer->start();
    fSpinnerTimer = new QTimer(this);
    fSpinnerTimer->setInterval(kTimerInterval);
    QObject::connect(fSpinnerTimer, &QTimer::timeout, this, [this] { update(); });

    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // The width of the vertical scrollbar is taken off even when woScrollbar is excluded, here and
    // in resizeEvent alike.
    fTotalWidth = std::max(width() - bar, 0);
    // An empty editor shows one second across its width. The minimum of 1 keeps the resolution
    // from being zero, as it is used as a divisor.
    fResolution = std::max(fTotalWidth, 1);
    fLastWidth = fTotalWidth;
    UpdateLayout();
    UpdateScrollBars();
}

TMultiWaveformEditor::~TMultiWaveformEditor()
{
    if (fSkinManager && fSkinListener)
        const_cast<TSkinManager*>(fSkinManager)->RemoveChangeListener(fSkinListener);
    // No handler may run while the editor takes itself apart.
    if (fMessageQueue)
        fMessageQueue->Close();
    // Ends the observation of analysers and arrangement items. The playlist is observed separately
    // from the lanes, so it needs its own EndObserve afterwards.
    Clear();
    if (fMessageQueue && fPlaylist)
        fMessageQueue->EndObserve(fPlaylist.get());
}

// ---------------------------------------------------------------------------------------------
// Skins and options

void TMultiWaveformEditor::LoadDefaultSkin()
{
    // The index is the lane level: 0 for items and arrangement entries, 1 for the tracks of an
    // expanded container.
    for (TWaveformSkin& skin : fSkin)
        skin.LoadDefaults();
    // Container tracks stand on a darker ground, so they read as part of their container.
    fSkin[1].Colors[wcBackground] = TColorConfig(TColor(0x404040));
    InvalidateAll(true);
}

// Applies the sources from general to specific, so a later one can override an earlier one. For
// level 1 the order is the defaults, the sections "Waveform" and "Waveform1", then the section
// "MixEditor" with the names "Waveform" and "Waveform1".
void TMultiWaveformEditor::LoadSkin(const TSkinManager* iSkinManager)
{
    for (int i = 0; i < int(fSkin.size()); ++i) {
        TWaveformSkin& skin = fSkin[std::size_t(i)];
        skin.LoadDefaults();
        if (i == 1)
            skin.Colors[wcBackground] = TColorConfig(TColor(0x404040));
        const QString numbered = u"Waveform%1"_s.arg(i);
        skin.LoadSkin(GetSkinSection(iSkinManager, u"Waveform"_s).get(), QString());
        skin.LoadSkin(GetSkinSection(iSkinManager, numbered).get(), QString());
        Ref<IConfigValues> own = GetSkinSection(iSkinManager, u"MixEditor"_s);
        skin.LoadSkin(own.get(), u"Waveform"_s);
        skin.LoadSkin(own.get(), numbered);
    }
    // The title and timeline strips take their heights from the skin, so the areas are worked out
    // again before painting.
    UpdateLayout();
    InvalidateAll(true);
}

// Options can show or hide the strips and scrollbars, hence the new layout. The peaks don't depend
// on them and are kept.
void TMultiWaveformEditor::SetOptions(TWaveformOptions iOptions)
{
    if (iOptions == fOptions)
        return;
    fOptions = iOptions;
    UpdateLayout();
    UpdateScrollBars();
    InvalidateAll(false);
}

// Runs at construction and again on each user login message, since the answer depends on who is
// logged in. Without a full instance padding is not allowed.
void TMultiWaveformEditor::ReadPaddingAllowed()
{
    TInstanceData* instance = Full(fInstance);
    fPaddingAllowed = instance && instance->UserCanPerformTask(utPadding);
}

// Lanes are built and placed according to the mode, so it can't change under an existing list. The
// current list has to be taken away first.
void TMultiWaveformEditor::SetMode(TWaveformEditorMode iMode)
{
    if (fPlaylist || fMultiPlaylist)
        throw Exception(u"The mix editor's mode is set before its playlist"_s);
    fMode = iMode;
}

// ---------------------------------------------------------------------------------------------
// Lanes

void TMultiWaveformEditor::Clear()
{
    // While this is set, GetPosition, CheckPosition and ProcessMessage return early, so none of
    // them works on lanes that are being released.
    fReleasing = true;
    fItemIndex = -1;
    for (auto& lane : fInfo) {
        ReleaseAnalyzer(*lane);
        // Only arrangement entries were observed one by one, in AddMultiLanes. Changes to the
        // other items arrive through the observed playlist.
        if (fMessageQueue && lane->Role == wirMultiItem)
            fMessageQueue->EndObserve(lane->Item.get());
    }
    fInfo.clear();
    fMouseDown = false;
    // The hit infos refer to lanes by index, which would mean a different lane, or none, after a
    // rebuild.
    fHitInfo = TWaveformHitInfo();
    fPopupHitInfo = TWaveformHitInfo();
    fSpinnerTimer->stop();
    fReleasing = false;
}

// Ends the observation before dropping the reference. AnalyzerJob and AnalyzerToClear stay as they
// are; InvalidateItemData deals with those.
void TMultiWaveformEditor::ReleaseAnalyzer(TWaveformInfo& ioLane)
{
    if (!ioLane.PeakAnalyzer)
        return;
    if (fMessageQueue)
        fMessageQueue->EndObserve(ioLane.PeakAnalyzer.get());
    ioLane.PeakAnalyzer = nullptr;
}

// Finds the lane by job number, not by index, because lanes may have been rebuilt while the worker
// was busy. If job 3 was requested, the lane invalidated and job 4 requested, the result of 3
// matches no lane and is dropped.
void TMultiWaveformEditor::AdoptAnalyzer(std::uint64_t iJob, Ref<IPeakAnalyzer> iAnalyzer)
{
    for (auto& lane : fInfo) {
        if (lane->AnalyzerJob != iJob || lane->PeakAnalyzer)
            continue;
        lane->AnalyzerJob = 0;
        lane->PeakAnalyzer = std::move(iAnalyzer);
        // None could be made (logged): the lane stays empty, without a spinner.
        if (lane->PeakAnalyzer && fMessageQueue)
            fMessageQueue->BeginObserve(lane->PeakAnalyzer.get());
        // The next paint calls LoadLaneData again, this time with the analyser in place. If there
        // is none, NoAnalyzer stops it from requesting another at every reload until
        // InvalidateItemData resets the flag.
        lane->DataValid = false;
        lane->ImageValid = false;
        if (!lane->PeakAnalyzer)
            lane->NoAnalyzer = true;
        update();
        return;
    }
}

// Appends one lane per item; in the expanded mode a container's tracks follow directly after it,
// at level 1. Empty entries are skipped. An item that isn't cueable throws, and BuildLanes then
// removes the lanes added so far.
void TMultiWaveformEditor::AddLanes()
{
    const auto cannotHandle = [](IPlaylistItem* iItem) {
        return Exception(TranslateText("Cannot handle item %s").replace(u"%s"_s, iItem->GetTitle()));
    };
    TReadScope readPlaylist(*fPlaylist);
    const int count = fPlaylist->GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<IPlaylistItem> item = fPlaylist->GetItem(i);
        if (!item)
            continue;
        if (!item->IsCueable())
            throw cannotHandle(item.get());
        auto lane = std::make_unique<TWaveformInfo>();
        lane->Item = item;
        lane->Role = wirItem;
        auto* container = dynamic_cast<IMultiTrackContainerPlaylistItem*>(item.get());
        lane->Expanded = fMode == wemPlaylistExpanded && container;
        fInfo.push_back(std::move(lane));
        // Past this test container is not null, because Expanded is only set for a container.
        if (!fInfo.back()->Expanded)
            continue;
        Ref<IMultiPlaylist> tracks = container->GetPlaylist();
        if (!tracks)
            continue;
        TReadScope readTracks(*tracks);
        for (int t = 0; t < tracks->GetCount(); ++t) {
            const TMultiPlaylistEntry entry = tracks->GetEntry(t);
            if (!entry.Item)
                continue;
            if (!entry.Item->IsCueable())
                throw cannotHandle(entry.Item.get());
            auto track = std::make_unique<TWaveformInfo>();
            track->Item = entry.Item;
            track->Role = wirSubMultiItem;
            track->Level = 1;
            track->TrackOffset = entry.Offset;
            // The entry's index in the container's arrangement. It can't be derived from the
            // lane's position, as skipped entries get no lane.
            track->TrackIndex = t;
            fInfo.push_back(std::move(track));
        }
    }
}

// CalcOffsets goes first because the resolution needs fTotalDuration. The whole mix then fits the
// width: 800 pixels for 400 seconds gives 2 pixels per second. A zero duration falls back to one
// second across the width.
void TMultiWaveformEditor::FinishLanes()
{
    CalcOffsets();
    fResolution = fTotalDuration > 0 ? fTotalWidth / (long double)fTotalDuration : (long double)std::max(fTotalWidth, 1);
    fOffset = 0;
    UpdateLayout();
    UpdateScrollBars();
    InvalidateAll(true);
}

// Setting the same list again does nothing. A list that doesn't suit the mode throws before
// anything is released, so the lanes on show survive. Null empties the editor.
void TMultiWaveformEditor::SetPlaylist(IPlaylist* iPlaylist)
{
    if (iPlaylist == fPlaylist.get())
        return;
    if (iPlaylist && fMode == wemMultiPlaylist)
        throw Exception(u"The mix editor shows a multi-playlist in this mode"_s);
    if (fMessageQueue && fPlaylist)
        fMessageQueue->EndObserve(fPlaylist.get());
    Clear();
    fMultiPlaylist = nullptr;
    fPlaylist = Ref<IPlaylist>(iPlaylist);
    if (fMessageQueue && fPlaylist)
        fMessageQueue->BeginObserve(fPlaylist.get());
    BuildLanes([this] {
        if (fPlaylist)
            AddLanes();
    });
}

// A failure while adding lanes leaves none of them behind: the lanes are cleared, the layout is
// brought up to date and the exception goes on to the caller. OnChange is called only after
// success.
void TMultiWaveformEditor::BuildLanes(const std::function<void()>& iAdd)
{
    try {
        iAdd();
    } catch (...) {
        Clear();
        FinishLanes();
        throw;
    }
    FinishLanes();
    if (OnChange)
        OnChange();
}

// Counterpart of SetPlaylist. The mode is checked before the old lanes go, so a refused list
// changes nothing on screen.
void TMultiWaveformEditor::SetMultiPlaylist(IMultiPlaylist* iPlaylist)
{
    if (iPlaylist == fMultiPlaylist.get())
        return;
    if (iPlaylist && fMode != wemMultiPlaylist)
        throw Exception(u"The mix editor shows a multi-playlist only in its multi-playlist mode"_s);
    if (fMessageQueue && fPlaylist)
        fMessageQueue->EndObserve(fPlaylist.get());
    Clear();
    fPlaylist = nullptr;
    fMultiPlaylist = Ref<IMultiPlaylist>(iPlaylist);
    BuildLanes([this] {
        if (fMultiPlaylist)
            AddMultiLanes();
    });
}

void TMultiWaveformEditor::AddMultiLanes()
{
    TReadScope read(*fMultiPlaylist);
    for (int i = 0; i < fMultiPlaylist->GetCount(); ++i) {
        const TMultiPlaylistEntry entry = fMultiPlaylist->GetEntry(i);
        if (!entry.Item)
            continue;
        if (!entry.Item->IsCueable())
            throw Exception(TranslateText("Cannot handle item %s").replace(u"%s"_s, entry.Item->GetTitle()));
        auto lane = std::make_unique<TWaveformInfo>();
        lane->Item = entry.Item;
        lane->Role = wirMultiItem;
        lane->TrackOffset = entry.Offset;
        // Keeps the entry's own index, which runs ahead of the lane index once an empty entry has
        // been skipped.
        lane->TrackIndex = i;
        // The entries' items report their own changes; no playlist forwards them here.
        if (fMessageQueue)
            fMessageQueue->BeginObserve(entry.Item.get());
        fInfo.push_back(std::move(lane));
    }
}

// Null when nothing is selected. The pointer is borrowed from the lane, so a caller that needs it
// beyond a rebuild of the lanes must hold its own reference.
IPlaylistItem* TMultiWaveformEditor::SelectedItem() const
{
    return fItemIndex >= 0 && fItemIndex < LaneCount() ? fInfo[std::size_t(fItemIndex)]->Item.get() : nullptr;
}

// An index of -1 clears the selection. The old and the new lane both need fresh images, since the
// selection mark is drawn into them; their peaks stay valid.
void TMultiWaveformEditor::SelectItem(int iIndex)
{
    if (iIndex == fItemIndex)
        return;
    if (fItemIndex >= 0 && fItemIndex < LaneCount())
        fInfo[std::size_t(fItemIndex)]->ImageValid = false;
    fItemIndex = iIndex;
    if (fItemIndex >= 0 && fItemIndex < LaneCount())
        fInfo[std::size_t(fItemIndex)]->ImageValid = false;
    update();
    if (OnChange)
        OnChange();
}

// A negative TempPadding means that no temporary value is set, so 0 counts as a real one. Tracks
// and arrangement entries have no padding of their own here.
double TMultiWaveformEditor::LanePadding(const TWaveformInfo& iLane) const
{
    if (iLane.Role != wirItem)
        return 0;
    return iLane.TempPadding >= 0 ? iLane.TempPadding : iLane.Item->GetPadding();
}

// Time within the item at which the next one attaches. It is the earliest of duration, cue-out and
// start-next; fade-out counts only where start-next is unusable. With duration 200, cue-in 5,
// cue-out 190, fade-out 170 and start-next 180 the result is 180; without start-next it is 170.
double TMultiWaveformEditor::LaneEnd(const TWaveformInfo& iLane) const
{
    IPlaylistItem* item = iLane.Item.get();
    TReadScope read(*item);
    const double duration = item->GetDuration();
    const auto position = [&](TCuePositionType iType) {
        // A temporary position replaces the stored one, so the lanes that follow move along before
        // the change is committed.
        if (iLane.TempPosition.Have && iLane.TempPosition.Type == iType)
            return Absolute(iLane.TempPosition.Value, duration);
        return item->GetEffectiveCuePosition(iType);
    };
    const double cueIn = position(ptCueIn);
    double end = duration;
    const double cueOut = position(ptCueOut);
    // A position of zero or less, or one before the cue-in, is ignored; otherwise the item could
    // end before it starts.
    if (cueOut > 0 && cueOut >= cueIn)
        end = std::min(end, cueOut);
    const double startNext = position(ptStartNext);
    if (startNext > 0 && startNext >= cueIn) {
        end = std::min(end, startNext);
    } else {
        const double fadeOut = position(ptFadeOut);
        if (fadeOut > 0 && fadeOut >= cueIn)
            end = std::min(end, fadeOut);
    }
    return end;
}

// Places the lanes on the axis. The offsets are collected first and compared with the old ones at
// the end, so only lanes that really moved lose their cached peaks and images.
void TMultiWaveformEditor::CalcOffsets()
{
    fTotalDuration = 0;
    fFirstCueIn = 0;
    std::vector<double> offsets(fInfo.size(), 0.0);
    if (fMode == wemMultiPlaylist) {
        // Arrangement entries carry their own offsets, so lanes don't influence each other. The
        // total reaches to the latest fade end, whichever lane it belongs to.
        for (std::size_t i = 0; i < fInfo.size(); ++i) {
            const TWaveformInfo& lane = *fInfo[i];
            offsets[i] = lane.TempOffsetUsed ? lane.TempOffset : lane.TrackOffset;
            fTotalDuration = std::max(fTotalDuration, offsets[i] + lane.Item->GetFadeEnd());
        }
    } else if (!fInfo.empty()) {
        // Looks for the first item without padding. Its audio starts at axis time 0, so its cue-in
        // lies at fFirstCueIn, and GetPosition and SetPlayPosition use that value to convert
        // playback time.
        for (const auto& lane : fInfo)
            if (lane->Role == wirItem && lane->TempPadding < 0 && lane->Item->GetPadding() == 0) {
                fFirstCueIn = lane->Item->GetCuePosition(ptCueIn);
                break;
            }
        // mix holds the axis time of the current mix point, start the offset that container tracks
        // count from. If the first item ends at 180, mix is 180; a second with cue-in 5 and no
        // preroll gets offset 175, which puts its cue-in exactly on 180.
        double mix = 0;
        bool first = true;
        double start = 0;
        for (std::size_t i = 0; i < fInfo.size(); ++i) {
            TWaveformInfo& lane = *fInfo[i];
            lane.PreviousItemIndex = -1;
            if (lane.Role == wirSubMultiItem) {
                // A track only adds its offset to start. It leaves mix alone, so tracks never
                // shift the items after their container.
                offsets[i] = start + (lane.TempOffsetUsed ? lane.TempOffset : lane.TrackOffset);
                continue;
            }
            IPlaylistItem* item = lane.Item.get();
            const double cueIn = item->GetEffectiveCuePosition(ptCueIn);
            const double preroll = item->GetEffectivePreroll();
            const double padding = LanePadding(lane);
            // With mix at 180, padding 10, cue-in 2 and no preroll the offset is 188, so the
            // item's cue-in sounds at 190, ten seconds after the mix point.
            if (padding > 0) {
                // A padded item starts its padding after the current mix point and leaves the
                // mix point where it is for the item after it.
                offsets[i] = first ? fFirstCueIn + padding - cueIn : mix + padding - cueIn - preroll;
                continue;
            }
            if (first) {
                mix = 0;
                first = false;
            } else {
                mix = mix - cueIn - preroll;
            }
            // Walks back to the nearest unpadded item, passing over tracks and padded items. The
            // index stays -1 when there is none, as for the first item.
            for (int p = int(i) - 1; p >= 0; --p) {
                const TWaveformInfo& previous = *fInfo[std::size_t(p)];
                if (previous.Role == wirItem && previous.Item->GetPadding() == 0) {
                    lane.PreviousItemIndex = p;
                    break;
                }
            }
            offsets[i] = mix;
            start = mix;
            mix += LaneEnd(lane);
        }
        fTotalDuration = offsets.back() + fInfo.back()->Item->GetDuration();
    }
    bool moved = false;
    for (std::size_t i = 0; i < fInfo.size(); ++i) {
        TWaveformInfo& lane = *fInfo[i];
        // The peaks go as well as the image, because LoadLaneData derives the part to fetch from
        // PlaybackOffset.
        if (lane.PlaybackOffset != offsets[i]) {
            lane.PlaybackOffset = offsets[i];
            lane.DataValid = false;
            lane.ImageValid = false;
            moved = true;
        }
    }
    if (moved) {
        fTitleImageValid = false;
        update();
    }
    // Done even if no lane moved, since the timeline is drawn with fFirstCueIn, which may have
    // changed by itself.
    fTimelineImageValid = false;
    UpdateScrollBars();
}

// ---------------------------------------------------------------------------------------------
// Geometry, zoom and scrolling

int TMultiWaveformEditor::TimeToX(double iTime) const
{
    // Pixels from the left edge of the view, so the result is negative for times scrolled out to
    // the left. At 2 pixels per second and fOffset 100, second 75.3 gives 150.6 - 100 and is cut
    // to 50.
    return int(std::trunc(double(fResolution * (long double)iTime - fOffset)));
}

// Inverse of TimeToX up to its rounding: at 2 pixels per second and fOffset 100, x 50 gives second
// 75.
double TMultiWaveformEditor::XToTime(int iX) const
{
    return fResolution > 0 ? double((iX + fOffset) / fResolution) : 0;
}

// Each zoom step doubles or halves the height: 100 pixels at 0, 200 at 1, 50 at -1.
int TMultiWaveformEditor::LaneHeight(const TWaveformInfo& iLane) const
{
    if (iLane.Expanded)
        return kContainerLaneHeight;
    return int(std::lround(100.0 * std::pow(2.0, fVerticalZoom)));
}

// Divides the height from top to bottom into titles, lanes, timeline and horizontal scrollbar.
// With height 400, a bar of 16, titles of 20 and a timeline of 24, plus a pixel for each divider,
// the lanes get 384 - 21 - 25 = 338. Scrollbar ranges are left to UpdateScrollBars, which has to
// run afterwards.
void TMultiWaveformEditor::UpdateLayout()
{
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const bool scrollbars = fOptions.Contains(woScrollbar);
    fHScrollBar->setVisible(scrollbars);
    fVScrollBar->setVisible(scrollbars);
    int usable = height();
    if (scrollbars)
        usable -= bar;
    // A very low widget is laid out as if it had 64 pixels.
    usable = std::max(usable, 64);
    if (scrollbars) {
        fHScrollBar->setGeometry(0, std::max(height() - bar, 0), std::max(fTotalWidth, 0), bar);
        fVScrollBar->setGeometry(std::max(width() - bar, 0), 0, bar, std::max(height() - bar, 0));
    }
    int titleArea = 0;
    if (fOptions.Contains(woTitles)) {
        const int titleHeight = QFontMetrics(fSkin[0].QtFont(wfTitle)).boundingRect(u"0"_s).height() + 4;
        fTitleImage = QImage(std::max(fTotalWidth, 1), titleHeight, QImage::Format_RGB32);
        // The extra pixel is for the divider line that PaintTo draws under the titles; the
        // timeline area gets one in the same way.
        titleArea = titleHeight + 1;
    } else {
        fTitleImage = QImage();
    }
    fTitleRect = QRect(0, 0, fTotalWidth, titleArea);
    fTimelineImage.SetSize(fTotalWidth, 0);
    int timelineArea = 0;
    if (fOptions.Contains(woTimeline)) {
        fTimelineImage.AdjustHeight(fSkin[0]);
        timelineArea = fTimelineImage.Height() + 1;
    }
    fTimelineRect = QRect(0, usable - fTimelineImage.Height(), fTotalWidth, fTimelineImage.Height());
    fWaveformAreaOffset = titleArea;
    fWaveformAreaHeight = std::max(usable - titleArea - timelineArea, 0);
    int total = 0;
    for (std::size_t i = 0; i < fInfo.size(); ++i) {
        TWaveformInfo& lane = *fInfo[i];
        const int h = LaneHeight(lane);
        // Allocates only when the size changed. A new QImage has undefined pixels, which is one
        // reason why InvalidateAll below must mark every lane for redrawing.
        if (lane.Image.width() != std::max(fTotalWidth, 1) || lane.Image.height() != h)
            lane.Image = QImage(std::max(fTotalWidth, 1), h, QImage::Format_RGB32);
        total += h + (i > 0 ? 1 : 0);
    }
    fWaveformTotalHeight = total;
    // Lanes may have become lower or fewer. Without the limit the view could stay scrolled below
    // the last lane.
    fVScrollOffset = std::min(fVScrollOffset, std::max(0, fWaveformTotalHeight - fWaveformAreaHeight));
    // A change of height leaves the peaks usable. They depend on the width, so resizeEvent, which
    // changes it, discards them itself.
    InvalidateAll(false);
}

// Brings both bars in line with the current zoom and offsets without triggering their handlers. An
// axis of 1600 pixels in a view of 800 gives the horizontal range 0 to 800; an axis that fits
// gives an empty range.
void TMultiWaveformEditor::UpdateScrollBars()
{
    fUpdatingScrollBars = true;
    const long double axis = fResolution * (long double)fTotalDuration;
    if (axis > fTotalWidth) {
        fHScrollBar->setRange(0, std::max(int(std::llround(double(axis))) - fTotalWidth, 0));
        fHScrollBar->setPageStep(std::max(fTotalWidth, 1));
        fHScrollBar->setSingleStep(std::max(fTotalWidth / 20, 1));
        fHScrollBar->setValue(fOffset);
    } else {
        fHScrollBar->setRange(0, 0);
        fHScrollBar->setValue(0);
    }
    fVScrollBar->setRange(0, std::max(fWaveformTotalHeight - fWaveformAreaHeight, 0));
    fVScrollBar->setPageStep(std::max(fWaveformAreaHeight, 1));
    fVScrollBar->setSingleStep(kWheelScrollStep);
    fVScrollBar->setValue(fVScrollOffset);
    fUpdatingScrollBars = false;
}

void TMultiWaveformEditor::InvalidateStrips()
{
    fTitleImageValid = false;
    fTimelineImageValid = false;
}

// Pass true when the time behind each pixel column changes, as with zooming, scrolling or a new
// width. Pass false when only the look changes, which spares fetching the peaks again.
void TMultiWaveformEditor::InvalidateAll(bool iData)
{
    for (auto& lane : fInfo) {
        lane->ImageValid = false;
        if (iData)
            lane->DataValid = false;
    }
    InvalidateStrips();
    update();
}

// An axis that fits the view is held at 0. Otherwise the offset may go up to the last axis pixel,
// further than the scrollbar's range; the bar then stops at its end, and the update flag keeps
// that value from coming back here.
void TMultiWaveformEditor::SetOffset(int iOffset)
{
    int offset = 0;
    if (fResolution > 0 && fTotalDuration > fTotalWidth / fResolution)
        offset = std::clamp(iOffset, 0, std::max(int(std::llround(double(fResolution * fTotalDuration))) - 1, 0));
    if (offset == fOffset)
        return;
    fOffset = offset;
    UpdateScrollBars();
    InvalidateAll(true);
}

// Only a repaint is needed, since PaintTo draws the same cached lane images at another height.
void TMultiWaveformEditor::SetVScrollOffset(int iOffset)
{
    const int offset = std::clamp(iOffset, 0, std::max(0, fWaveformTotalHeight - fWaveformAreaHeight));
    if (offset == fVScrollOffset)
        return;
    fVScrollOffset = offset;
    UpdateScrollBars();
    update();
}

// A negative reference means the middle of the view. The time is read before the resolution
// changes. At 2 pixels per second, fOffset 100 and reference 50 it is second 75; doubled to 4, the
// new offset is 200 + 100 - 50 = 250, and 75 * 4 - 250 is 50 again.
void TMultiWaveformEditor::ZoomAround(int iRefPoint, long double iFactor)
{
    const int reference = iRefPoint < 0 ? fTotalWidth / 2 : std::clamp(iRefPoint, 0, std::max(fTotalWidth - 1, 0));
    const double time = XToTime(reference);
    fResolution *= iFactor;
    // The time under the reference stays there.
    SetOffset(TimeToX(time) + fOffset - reference);
    // Repeated here because SetOffset returns early when the offset happens to stay the same,
    // although the resolution has changed.
    UpdateScrollBars();
    InvalidateAll(true);
}

void TMultiWaveformEditor::ZoomIn(int iRefPoint)
{
    // Tests the axis as it would be after doubling, since offsets and scrollbar ranges are held in
    // an int.
    if (fResolution * (long double)fTotalDuration * 2 >= kMaxAxisPixels)
        return;
    ZoomAround(iRefPoint, 2);
}

void TMultiWaveformEditor::ZoomOut(int iRefPoint)
{
    // Stops once the whole mix fits the width. The duration is tested first because it is the
    // divisor.
    if (fTotalDuration == 0 || fResolution <= fTotalWidth / (long double)fTotalDuration)
        return;
    ZoomAround(iRefPoint, 0.5L);
}

void TMultiWaveformEditor::ZoomOutFull()
{
    fResolution = fTotalDuration > 0 ? fTotalWidth / (long double)fTotalDuration : (long double)std::max(fTotalWidth, 1);
    fOffset = 0;
    UpdateScrollBars();
    InvalidateAll(true);
}

// Shows iRange seconds with iLeft at the left edge. In 800 pixels a range of 20 gives 40 pixels
// per second, and a left edge at 170 gives offset 6800, which SetOffset still limits to the axis.
void TMultiWaveformEditor::ZoomTo(double iRange, double iLeft)
{
    if (iRange == 0 || fTotalWidth <= 0)
        return;
    fResolution = fTotalWidth / (long double)iRange;
    fOffset = -1;  // SetOffset always takes the new value
    SetOffset(int(std::trunc(double(fResolution * (long double)iLeft))));
    UpdateScrollBars();
    InvalidateAll(true);
}

// The lane images need a new height, so the layout comes first; the vertical scrollbar's range
// then follows from the new total.
void TMultiWaveformEditor::SetVerticalZoom(int iValue)
{
    const int value = std::clamp(iValue, kMinVerticalZoom, kMaxVerticalZoom);
    if (value == fVerticalZoom)
        return;
    fVerticalZoom = value;
    UpdateLayout();
    UpdateScrollBars();
    update();
}

// Makes the next paint start over with a new analyser. The old one is kept in AnalyzerToClear
// before its release, a zero job number turns away a result still on its way, and resetting
// NoAnalyzer gives a lane that had failed another try.
void TMultiWaveformEditor::InvalidateItemData(int iIndex)
{
    if (iIndex < 0 || iIndex >= LaneCount())
        return;
    TWaveformInfo& lane = *fInfo[std::size_t(iIndex)];
    // The cache is emptied on the maker's worker before the next analyser is made.
    if (lane.PeakAnalyzer)
        lane.AnalyzerToClear = lane.PeakAnalyzer;
    ReleaseAnalyzer(lane);
    lane.AnalyzerJob = 0;
    lane.NoAnalyzer = false;
    lane.DataValid = false;
    lane.ImageValid = false;
    update();
}

void TMultiWaveformEditor::resizeEvent(QResizeEvent* iEvent)
{
    QWidget::resizeEvent(iEvent);
    GuiGuarded("Mix editor resize", [&] {
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        fTotalWidth = std::max(width() - bar, 0);
        // Growing from 800 to 1000 pixels gives the factor 1.25: resolution 2 becomes 2.5 and
        // offset 400 becomes 500, so second 200 stays at the left edge.
        if (fLastWidth > 0 && fTotalWidth > 0) {
            // The same span of time stays visible.
            const long double factor = fTotalWidth / (long double)fLastWidth;
            fResolution *= factor;
            fOffset = int(std::trunc(double(factor * fOffset)));
        } else {
            fResolution = fTotalDuration > 0 ? fTotalWidth / (long double)fTotalDuration
                                             : (long double)std::max(fTotalWidth, 1);
        }
        if (fTotalWidth > 0)
            fLastWidth = fTotalWidth;
        UpdateLayout();
        InvalidateAll(true);
        // Has to follow UpdateLayout, which works out the lane area that the vertical range is
        // based on.
        UpdateScrollBars();
    });
}

// Plain turning zooms the time axis around the pointer, Shift scrolls the lanes and Ctrl changes
// their height; with both keys held Shift wins. Purely horizontal turning does nothing.
void TMultiWaveformEditor::wheelEvent(QWheelEvent* iEvent)
{
    GuiGuarded("Mix editor wheel", [&] {
        const int delta = iEvent->angleDelta().y();
        if (delta == 0)
            return;
        const Qt::KeyboardModifiers mods = iEvent->modifiers();
        if (mods & Qt::ShiftModifier) {
            SetVScrollOffset(std::max(0, fVScrollOffset + (delta < 0 ? kWheelScrollStep : -kWheelScrollStep)));
        } else if (mods & Qt::ControlModifier) {
            SetVerticalZoom(fVerticalZoom + (delta < 0 ? -1 : 1));
        } else if (delta < 0) {
            ZoomOut(int(iEvent->position().x()));
        } else {
            ZoomIn(int(iEvent->position().x()));
        }
    });
    // Accepted in every case, so that a parent widget doesn't scroll as well.
    iEvent->accept();
}

// ---------------------------------------------------------------------------------------------
// Painting

void TMultiWaveformEditor::LoadLaneData(TWaveformInfo& ioLane)
{
    // One value per pixel column, zero until there is data, so a lane without an analyser is drawn
    // without a waveform.
    ioLane.PeakData.assign(std::size_t(std::max(fTotalWidth, 0)), 0.0f);
    ioLane.IncompleteData = false;
    if (ioLane.Item && fTotalWidth > 0) {
        if (!ioLane.PeakAnalyzer) {
            // When this hook is set it supplies the analyser at once and the worker isn't used.
            if (PeakAnalyzerMaker) {
                ioLane.PeakAnalyzer = PeakAnalyzerMaker(ioLane.Item.get());
                if (ioLane.PeakAnalyzer && fMessageQueue)
                    fMessageQueue->BeginObserve(ioLane.PeakAnalyzer.get());
            } else if (ioLane.AnalyzerJob == 0 && !ioLane.NoAnalyzer && FactoryOf(fInstance)) {
                // Made on the worker as the single waveform makes its own; the lane shows the
                // spinner until it comes.
                if (!fAnalyzerMaker)
                    fAnalyzerMaker = std::make_unique<TPeakAnalyzerMaker>(
                        fInstance, [self = QPointer<TMultiWaveformEditor>(this)](std::uint64_t iJob, Ref<IPeakAnalyzer> iAnalyzer) {
                            if (self)
                                GuiGuarded("TMultiWaveformEditor peaks", [&] { self->AdoptAnalyzer(iJob, std::move(iAnalyzer)); });
                        });
                // Numbers are handed out upwards from a counter and 0 means that no job is
                // pending, so an outdated result can't match a newer request.
                ioLane.AnalyzerJob = ++fLastAnalyzerJob;
                fAnalyzerMaker->Request(ioLane.AnalyzerJob, ioLane.Item, std::move(ioLane.AnalyzerToClear));
                ioLane.AnalyzerToClear = nullptr;
            }
        }
        // Time within the item at the left edge of the view. At fOffset 100 and 2 pixels per
        // second the edge is at second 50; a lane placed at 175 gets -125, meaning its audio
        // begins 125 seconds further right.
        ioLane.DrawOffset = double(fOffset / fResolution) - ioLane.PlaybackOffset;
        // False from GetData means that peaks are still missing, which brings up the spinner.
        // MSG_DATA_READY from the analyser later clears DataValid and leads back here.
        if (ioLane.PeakAnalyzer)
            ioLane.IncompleteData = !ioLane.PeakAnalyzer->GetData(ioLane.DrawOffset, fResolution, ioLane.PeakData);
        else
            ioLane.IncompleteData = ioLane.AnalyzerJob != 0;
    }
    // The data counts as valid even when incomplete. Otherwise each repaint by the spinner timer
    // would fetch it again.
    ioLane.ImageValid = false;
    ioLane.DataValid = true;
}

void TMultiWaveformEditor::RenderLane(int iIndex)
{
    TWaveformInfo& lane = *fInfo[std::size_t(iIndex)];
    if (lane.Image.isNull())
        return;
    TWaveformOptions options = fOptions;
    // Low lanes, such as the 20-pixel container rows, have no room for the cue labels.
    if (lane.Image.height() < 30)
        options.Exclude(woCueDataLabel);
    // Turned into the item's own time: position 180 on a lane placed at 175 is 5. Without a
    // playback position -1 is passed on.
    const double position = fCurrentPlaybackPosition >= 0 ? fCurrentPlaybackPosition - lane.PlaybackOffset : -1;
    QPainter painter(&lane.Image);
    // The selection shows only while the editor has the focus, which is why both focus events
    // invalidate the images.
    DrawWaveform(fInstance, painter, lane.Image.rect(), lane.PeakData, lane.EnvelopeDrag.Envelope.get(),
                 lane.TempPosition, hasFocus() && iIndex == fItemIndex, position, fResolution, lane.DrawOffset,
                 lane.Item.get(), fSkinManager, fSkin[std::size_t(std::clamp(lane.Level, 0, 1))], options);
    lane.ImageValid = true;
}

void TMultiWaveformEditor::RenderTitles()
{
    if (fTitleImage.isNull())
        return;
    const TWaveformSkin& skin = fSkin[0];
    fTitleImage.fill(ToQColor(ResolveColor(fSkinManager, skin.Color(wcTitleBackground))));
    QPainter painter(&fTitleImage);
    painter.setFont(skin.QtFont(wfTitle));
    painter.setPen(ToQColor(skin.Font(wfTitle).Color));
    const int right = fTitleImage.width();
    for (std::size_t i = 0; i < fInfo.size(); ++i) {
        const TWaveformInfo& lane = *fInfo[i];
        const int start = TimeToX(lane.PlaybackOffset);
        const int end = TimeToX(lane.PlaybackOffset + lane.Item->GetDuration());
        if (start >= right || end <= 0)
            continue;
        int clip = right;
        // A title ends 4 pixels before the next lane begins. With lanes at x 10 and 120 the text
        // starts at 12 and is cut off at 116; if nothing is left between them it is dropped.
        if (i + 1 < fInfo.size())
            clip = std::min(right, TimeToX(fInfo[i + 1]->PlaybackOffset) - 4);
        // For a lane that begins left of the view the title sticks to the left edge, so it stays
        // readable while scrolling.
        const int left = std::max(start, 0) + 2;
        if (clip <= left)
            continue;
        painter.save();
        painter.setClipRect(QRect(left, 0, clip - left, fTitleImage.height()));
        painter.drawText(QRect(left, 0, right - left, fTitleImage.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         lane.Item->GetTitle() + u"    "_s);
        painter.restore();
    }
    fTitleImageValid = true;
}

// Used for the screen and for RenderToImage. Besides drawing it refreshes stale caches, stores
// each lane's rectangles and switches the spinner timer.
void TMultiWaveformEditor::PaintTo(QPainter& iPainter)
{
    const TWaveformSkin& skin = fSkin[0];
    const auto color = [this](const TWaveformSkin& iSkin, TWaveformColor iColor) {
        return ToQColor(ResolveColor(fSkinManager, iSkin.Color(iColor)));
    };
    iPainter.fillRect(rect(), color(skin, wcEmptySpace));
    int y = fTitleImage.isNull() ? 0 : fTitleImage.height();
    y -= fVScrollOffset;
    bool incomplete = false;
    iPainter.save();
    // Keeps partly scrolled lanes from spilling over the titles and the timeline.
    iPainter.setClipRect(QRect(0, fWaveformAreaOffset, fTotalWidth, fWaveformAreaHeight));
    for (std::size_t i = 0; i < fInfo.size(); ++i) {
        TWaveformInfo& lane = *fInfo[i];
        const TWaveformSkin& laneSkin = fSkin[std::size_t(std::clamp(lane.Level, 0, 1))];
        // Comes before the image test because LoadLaneData clears ImageValid, so that fresh peaks
        // are drawn in the same pass.
        if (!lane.DataValid)
            LoadLaneData(lane);
        if (!lane.ImageValid)
            RenderLane(int(i));
        const int h = LaneHeight(lane);
        lane.DrawRect = QRect(0, y, fTotalWidth, h);
        const double duration = lane.Item->GetDuration();
        lane.WaveformRect = QRect(QPoint(TimeToX(lane.PlaybackOffset), y),
                                  QPoint(TimeToX(lane.PlaybackOffset + duration), y + h - 1));
        if (!lane.IncompleteData) {
            iPainter.drawImage(0, y, lane.Image);
        } else {
            incomplete = true;
            // The spinner goes on a copy, so the cached image needn't be rendered again for each
            // of its steps.
            QImage copy = lane.Image.copy();
            QPainter buffer(&copy);
            buffer.setRenderHint(QPainter::Antialiasing);
            // The clock runs at 1.5 turns per second, each turn in 12 steps: a fraction of 0.5
            // gives step 6. Taking the step from the time keeps all spinners together, however
            // often the widget is painted.
            const double seconds = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 * 1.5;
            const int step = int(std::trunc((seconds - std::floor(seconds)) * 12)) % 12;
            DrawBusySpinner(buffer, copy.rect().center(), std::max(h / 8, 1), step);
            buffer.end();
            iPainter.drawImage(0, y, copy);
        }
        const double padding = LanePadding(lane);
        if (lane.Role == wirItem && padding > 0) {
            const QString text = FormatSeconds(kPaddingPattern, true, padding);
            const QFont font = laneSkin.QtFont(wfPadding);
            const QFontMetrics metrics(font);
            const int textWidth = metrics.horizontalAdvance(text);
            // The padding text ends 4 pixels before the waveform, in the gap that the padding
            // creates.
            const int right = lane.WaveformRect.left() - 4;
            const QRect box(right - textWidth, y + (h - metrics.height()) / 2, textWidth, metrics.height());
            iPainter.fillRect(box, color(laneSkin, wcBackground));
            iPainter.setFont(font);
            iPainter.setPen(ToQColor(laneSkin.Font(wfPadding).Color));
            iPainter.drawText(box, Qt::AlignCenter, text);
        }
        y += h;
        if (i + 1 < fInfo.size()) {
            iPainter.setPen(color(laneSkin, wcWaveformDivider));
            iPainter.drawLine(0, y, std::max(fTotalWidth - 1, 0), y);
            y += 1;
        }
    }
    iPainter.restore();
    // Tested first because starting a running QTimer restarts its interval, which frequent paints
    // could keep pushing back.
    if (incomplete && !fSpinnerTimer->isActive())
        fSpinnerTimer->start();
    else if (!incomplete)
        fSpinnerTimer->stop();
    if (fOptions.Contains(woTitles) && !fTitleImage.isNull()) {
        if (!fTitleImageValid)
            RenderTitles();
        iPainter.drawImage(0, 0, fTitleImage);
        iPainter.setPen(color(skin, wcTitleDivider));
        iPainter.drawLine(0, fTitleImage.height(), std::max(fTotalWidth - 1, 0), fTitleImage.height());
    }
    if (fOptions.Contains(woTimeline) && fTimelineImage.Height() > 0) {
        if (!fTimelineImageValid) {
            fTimelineImage.DrawTimeline(skin, fSkinManager, fInfo.empty() ? 0 : fFirstCueIn,
                                        fOptions.Contains(woCurrentPositionLine) ? fCurrentPlaybackPosition : -1,
                                        fOffset, fResolution);
            fTimelineImageValid = true;
        }
        iPainter.drawImage(fTimelineRect.topLeft(), fTimelineImage.Image());
        iPainter.setPen(color(skin, wcTimelineDivider));
        iPainter.drawLine(0, fTimelineRect.top() - 1, std::max(fTotalWidth - 1, 0), fTimelineRect.top() - 1);
    }
    // CheckPosition compares against this to find out whether the position line would move.
    fLastPaintPositionX = fCurrentPlaybackPosition >= 0 ? TimeToX(fCurrentPlaybackPosition) : -1;
}

void TMultiWaveformEditor::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    GuiGuarded("Mix editor paint", [&] { PaintTo(painter); });
}

QImage TMultiWaveformEditor::RenderToImage()
{
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        PaintTo(painter);
    }
    if (fOptions.Contains(woScrollbar)) {
        // The scrollbars are child widgets that PaintTo doesn't draw, so they are rendered on top
        // separately.
        QPainter bars(&image);
        fHScrollBar->render(&bars, fHScrollBar->pos());
        fVScrollBar->render(&bars, fVScrollBar->pos());
    }
    return image;
}

void TMultiWaveformEditor::focusInEvent(QFocusEvent* iEvent)
{
    QWidget::focusInEvent(iEvent);
    InvalidateAll(false);
}

void TMultiWaveformEditor::focusOutEvent(QFocusEvent* iEvent)
{
    QWidget::focusOutEvent(iEvent);
    InvalidateAll(false);
}

// ---------------------------------------------------------------------------------------------
// Position and messages

double TMultiWaveformEditor::GetPosition() const
{
    // The callback counts from the first item's cue-in, the axis from the start of its audio. With
    // a cue-in at 5, a playback time of 10 is 15 on the axis. Every negative answer becomes -1,
    // meaning no position.
    if (!OnGetPosition || fReleasing)
        return -1;
    const double position = OnGetPosition();
    if (position < 0)
        return -1;
    return fInfo.empty() ? position : position + fFirstCueIn;
}

void TMultiWaveformEditor::SetPlayPosition(double iTime)
{
    // Inverse of GetPosition: axis time 15 with a cue-in at 5 is passed on as 10.
    if (OnSetPosition)
        OnSetPosition(fInfo.empty() ? iTime : iTime - fFirstCueIn);
}

void TMultiWaveformEditor::CheckPosition()
{
    if (fReleasing)
        return;
    fCurrentPlaybackPosition = GetPosition();
    // Repaints only when the line reaches another pixel. At 2 pixels per second a tick of 50 ms
    // moves it by 0.1 pixel, so about nine ticks in ten cost nothing.
    const int x = fCurrentPlaybackPosition >= 0 ? TimeToX(fCurrentPlaybackPosition) : -1;
    if (x != fLastPaintPositionX)
        InvalidateAll(false);
}

void TMultiWaveformEditor::ProcessMessage(const TMessageRec& iMessage)
{
    if (fReleasing)
        return;
    if (iMessage.MessageType == MSG_INSTANCE_USERLOGIN) {
        ReadPaddingAllowed();
        return;
    }
    if (iMessage.MessageType == MSG_PLAYLIST_ITEMCHANGE) {
        // The payload names the changed objects, so only their lanes are redrawn. A message
        // without such a payload makes every lane redraw.
        if (auto* payload = dynamic_cast<IObjectsChangeMessagePayload*>(iMessage.ExtData.get())) {
            for (const TObjectChanges& change : payload->GetChanges())
                for (auto& lane : fInfo)
                    if (lane->Item->GetObjectID() == change.ObjectID) {
                        lane->ImageValid = false;
                        // Other changes, such as a moved cue point, alter only what is drawn over
                        // the peaks.
                        if (change.ChangedDetails & kPeakChangeDetail)
                            lane->DataValid = false;
                        break;
                    }
        } else {
            InvalidateAll(false);
        }
        fTitleImageValid = false;
        update();
        // A changed cue point or padding can shift the lanes after it. CalcOffsets finds those and
        // drops their data.
        CalcOffsets();
        return;
    }
    for (auto& lane : fInfo) {
        if (iMessage.Sender != 0 && lane->Item->GetObjectID() == iMessage.Sender) {
            lane->ImageValid = false;
            // Arrangement items are observed directly, so their own messages have to trigger the
            // new placement that a playlist message brings about in the other modes.
            if (lane->Role == wirMultiItem) {
                fTitleImageValid = false;
                CalcOffsets();
            }
        }
        // More peaks have arrived. Clearing DataValid is enough, as loading them invalidates the
        // image too.
        if (iMessage.MessageType == MSG_DATA_READY && lane->PeakAnalyzer
            && lane->PeakAnalyzer->GetObjectID() == iMessage.Sender)
            lane->DataValid = false;
    }
    update();
}
