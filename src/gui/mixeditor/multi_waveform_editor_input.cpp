// The multi-track editor's input: hit tests, mouse and key gestures, the context menu's operations,
// cue markers dropped on a lane and effects applied to a lane.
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

// ---------------------------------------------------------------------------------------------
// Hit test

bool TMultiWaveformEditor::HitPass(const TWaveformInfo& iLane, int iTolerance, TWaveformHitInfo& ioInfo)
{
    // One pass looks for a target within iTolerance pixels of the pointer and stops at the first
    // match, so the order of the checks is the priority: envelope points, envelope curve, cue
    // markers, cue data, then the lane's edges. On false no hit type has been set, and HitTest
    // chooses one.
    IPlaylistItem* item = iLane.Item.get();
    const double duration = item->GetDuration();
    const int x = ioInfo.HitX;
    const int y = ioInfo.HitY;
    // Item times count from the start of the item's audio; adding the lane's PlaybackOffset turns
    // them into arrangement time, which is what TimeToX and XToTime work in.
    const auto pixel = [&](double iItemTime) { return TimeToX(iItemTime + iLane.PlaybackOffset); };
    const auto near = [&](int iPixel) { return std::abs(x - iPixel) <= iTolerance; };
    if (fOptions.Contains(woVolumeEnvelope)) {
        // The envelope is mirrored around the lane's middle, so a press can grab either copy. The
        // direction remembers which half was hit, and later converts a vertical position back into
        // an envelope value.
        const int middle = int(std::trunc(iLane.DrawRect.height() / 2.0 + iLane.DrawRect.top()));
        const TEnvelopeDirection direction = y >= middle ? edBelow : edAbove;
        if (Ref<IEnvelope> envelope = item->GetVolumeEnvelope()) {
            const int count = envelope->GetCount();
            for (int i = 0; i < count; ++i) {
                Ref<IEnvelopePoint> point = envelope->GetItem(i);
                const int px = pixel(point->GetPosition());
                if (near(px)) {
                    ioInfo.HitType = htEnvelopePoint;
                    ioInfo.EnvelopePoint = point;
                    ioInfo.EnvelopeDirection = direction;
                    ioInfo.Offset = std::abs(x - px);
                    return true;
                }
            }
            // HitPosition has to be item time here. HitTest subtracts the lane's offset before it
            // calls this method for that reason.
            const int offset = EnvelopeValueToOffset(iLane.DrawRect,
                                                     envelope->GetValueAtPosition(ioInfo.HitPosition, duration));
            // An envelope without points has no curve to grab. Otherwise both mirrored copies
            // count: with the middle at 100 and an offset of 30, the curve is hit at y 70 and at y
            // 130.
            if (count > 0
                && (std::abs(y - (middle - offset)) <= iTolerance || std::abs(y - (middle + offset)) <= iTolerance)) {
                ioInfo.HitType = htEnvelope;
                ioInfo.EnvelopeDirection = direction;
                return true;
            }
        }
        for (int i = 0; i < CuePositionCount; ++i) {
            const auto type = TCuePositionType(i);
            const double stored = item->GetCuePosition(type);
            // A stored position of 0 means that the marker is not set, and a negative one counts
            // back from the item's end. In an item of 200, a value of -5 lies at 195.
            if (stored == 0)
                continue;
            const int px = pixel(Absolute(stored, duration));
            if (near(px)) {
                ioInfo.HitType = htCuePosition;
                ioInfo.CuePositionType = type;
                // The sign is kept with the hit so that a drag can write the new position back in
                // the same form, counted from the end if it was before.
                ioInfo.CuePositionNegative = stored < 0;
                ioInfo.Offset = std::abs(x - px);
                return true;
            }
        }
        if (fOptions.Contains(woCueData))
            if (Ref<ICueData> cueData = item->GetCueData()) {
                const int count = cueData->GetCount();
                for (int i = 0; i < count; ++i) {
                    Ref<ICueDataItem> entry = cueData->GetItem(i);
                    if (!entry)
                        continue;
                    const int px = pixel(entry->GetPosition());
                    if (near(px)) {
                        ioInfo.HitType = htCueData;
                        ioInfo.CueDataItem = entry;
                        ioInfo.Offset = std::abs(x - px);
                        return true;
                    }
                }
            }
    }
    // The lane's edges grab markers that are not set yet.
    if (pixel(0) == x - iTolerance && item->GetCuePosition(ptCueIn) == 0) {
        ioInfo.HitType = htCuePosition;
        ioInfo.CuePositionType = ptCueIn;
        ioInfo.Offset = 0;
        return true;
    }
    // With tolerance 0 this matches the end's own pixel, with tolerance 1 the pixel just before
    // it. The fade-out is offered first, so an unset cue-out can be picked up here once the
    // fade-out has a position.
    if (pixel(duration) == x + iTolerance) {
        for (TCuePositionType type : {ptFadeOut, ptCueOut})
            if (item->GetCuePosition(type) == 0) {
                ioInfo.HitType = htCuePosition;
                ioInfo.CuePositionType = type;
                ioInfo.Offset = 0;
                return true;
            }
    }
    return false;
}

// Finds what lies under a point. The timeline is checked before the lanes and leaves ItemIndex at
// -1, like empty space does, so callers must look at HitType to tell the two apart. HitPosition is
// arrangement time for those two results and item time as soon as a lane was hit.
TWaveformHitInfo TMultiWaveformEditor::HitTest(int iX, int iY)
{
    TWaveformHitInfo info;
    info.ItemIndex = -1;
    info.HitX = iX;
    info.HitY = iY;
    info.HitOffset = fOffset;
    info.HitPosition = XToTime(iX);
    const QPoint point(iX, iY);
    if (fOptions.Contains(woTimeline) && fTimelineRect.contains(point)) {
        info.HitType = htTimeline;
        return info;
    }
    for (std::size_t i = 0; i < fInfo.size(); ++i)
        if (fInfo[i]->WaveformRect.contains(point)) {
            info.ItemIndex = int(i);
            break;
        }
    if (info.ItemIndex < 0) {
        info.HitType = htNone;
        return info;
    }
    const TWaveformInfo& lane = *fInfo[std::size_t(info.ItemIndex)];
    info.HitPosition -= lane.PlaybackOffset;
    TReadScope read(*lane.Item);
    // The exact pass runs first, so a target directly under the pointer wins over a neighbour one
    // pixel away that comes earlier in the order of checks. If both passes fail, the lane's plain
    // waveform is the hit.
    if (!HitPass(lane, 0, info) && !HitPass(lane, 1, info))
        info.HitType = htWaveform;
    return info;
}

// ---------------------------------------------------------------------------------------------
// Gestures

void TMultiWaveformEditor::DoAfterOperation()
{
    if (OnAfterOperation)
        OnAfterOperation();
}

// Starts a gesture. The hit found here is kept in fHitInfo, and MouseMove and MouseUp work from it
// instead of testing again, so the grabbed target stays the same wherever the pointer goes.
void TMultiWaveformEditor::MouseDown(int iX, int iY, Qt::KeyboardModifiers iShift)
{
    // Has to be read before setFocus, after which the editor would already report the focus as its
    // own.
    fMouseDownActivate = !hasFocus();
    if (fMouseDownActivate)
        setFocus(Qt::MouseFocusReason);
    fHitInfo = HitTest(iX, iY);
    fMouseDown = true;
    fMouseDownShiftState = iShift;
    fMouseMovedWhileDown = false;
    fLastMouseX = iX;
    fLastMouseY = iY;
    // A press on another lane selects it and a press on empty space clears the selection. A press
    // on the timeline matches neither condition and keeps the selection.
    if (fHitInfo.ItemIndex >= 0 && fHitInfo.ItemIndex != fItemIndex)
        SelectItem(fHitInfo.ItemIndex);
    else if (fHitInfo.HitType == htNone)
        SelectItem(-1);
    if (fHitInfo.ItemIndex < 0)
        return;
    TWaveformInfo& lane = *fInfo[std::size_t(fHitInfo.ItemIndex)];
    IPlaylistItem* item = lane.Item.get();
    switch (fHitInfo.HitType) {
    case htEnvelope:
        if (Ref<IEnvelope> envelope = item->GetVolumeEnvelope()) {
            // Pressing on the curve between points begins a new point there. The change is kept in
            // the lane's EnvelopeDrag until MouseUp commits it.
            lane.EnvelopeDrag.BeginNew(envelope.get(), fHitInfo.HitPosition,
                                       YToEnvelopeValue(lane.DrawRect, fHitInfo.HitY, fHitInfo.EnvelopeDirection));
            lane.ImageValid = false;
            update();
        }
        break;
    case htEnvelopePoint:
        if (Ref<IEnvelope> envelope = item->GetVolumeEnvelope())
            lane.EnvelopeDrag.BeginMove(envelope.get(), fHitInfo.EnvelopePoint.get());
        break;
    case htCuePosition:
        // Without woLiveUpdate a marker is dragged as a TempPosition on the lane and reaches the
        // item at MouseUp. The cue-in of a lane after the first takes this way even with live
        // updates. MouseMove repeats the condition in its live flag, and the two must stay in
        // step.
        if (!fOptions.Contains(woLiveUpdate) || (fHitInfo.CuePositionType == ptCueIn && fHitInfo.ItemIndex > 0)) {
            lane.TempPosition.Have = true;
            lane.TempPosition.Type = fHitInfo.CuePositionType;
            lane.TempPosition.Value
                = fHitInfo.HitPosition - (fHitInfo.CuePositionNegative ? item->GetDuration() : 0);
        }
        break;
    default:
        break;
    }
}

// Previews a horizontal drag of a whole lane. A track changes its offset in its arrangement; a
// plain item changes either its own padding or the mix point of the item before it. Everything
// goes into Temp fields, and MouseUp writes whichever is set to the playlist items.
void TMultiWaveformEditor::DragLane(int iX, Qt::KeyboardModifiers iShift)
{
    TWaveformInfo& lane = *fInfo[std::size_t(fHitInfo.ItemIndex)];
    IPlaylistItem* item = lane.Item.get();
    // Positive when dragging left.
    const double delta = XToTime(fHitInfo.HitX) - XToTime(iX);
    // The delta is measured from the press position and applied to the stored offset, so repeated
    // moves do not add up. With a stored offset of 10, dragging left by 3 gives 7. The lower bound
    // keeps offset plus cue-in from falling below zero: a cue-in of 2 allows an offset down to -2.
    if (lane.Role != wirItem) {
        // A track's audio may not start before its container (or the arrangement) does.
        lane.TempOffset = std::max(-item->GetCuePosition(ptCueIn), lane.TrackOffset - delta);
        lane.TempOffsetUsed = true;
        lane.DataValid = false;
    } else {
        const double padding = item->GetPadding();
        // Ctrl counts as it was at the press, not as it is now. An existing padding, or one
        // already begun during this drag, keeps the drag in padding mode. From a padding of 4, a
        // delta of 1.5 leaves 2.5 and a delta of 6 leaves 0.
        if ((fPaddingAllowed && (fMouseDownShiftState & Qt::ControlModifier)) || padding > 0 || lane.TempPadding > 0) {
            lane.TempPadding = std::max(0.0, padding - delta);
        } else if (lane.PreviousItemIndex >= 0) {
            // Back from a padding to the mix point: the lane is unpadded again.
            lane.TempPadding = -1;
            TWaveformInfo& previous = *fInfo[std::size_t(lane.PreviousItemIndex)];
            IPlaylistItem* previousItem = previous.Item.get();
            // Shift is read from the current event, so it can change during the drag. The single
            // TempPosition is then replaced by one of the other type, and the release stores just
            // the last one.
            const TCuePositionType type = (iShift & Qt::ShiftModifier) ? ptFadeOut : ptStartNext;
            const double previousDuration = previousItem->GetDuration();
            // The item itself is unchanged during the drag, so this is its stored playback end. If
            // that is 180 and the lane is dragged left by 5, the candidate mix point is 175.
            const double candidate = previousItem->GetEffectivePlaybackEnd() - delta;
            // The overshoot past the previous item's end is scaled with fResolution before it is
            // compared, so the time needed to break away into a padding depends on the zoom. Below
            // the threshold the mix point sticks to the end: with a duration of 185, a candidate
            // of 186 becomes 185.
            if (fPaddingAllowed && (candidate - previousDuration) * double(fResolution) > fPaddingThreshold) {
                // Dragged well past the previous item's end: the lane waits there with a padding.
                previous.TempPosition = TWaveformTempPosition();
                lane.TempPadding = std::max(0.0, padding - delta);
            } else {
                // The lower bound of 0.001 keeps the value off zero, which would read as a marker
                // that is not set.
                double value = candidate > previousDuration
                    ? previousDuration
                    : std::clamp(candidate, std::max(previousItem->GetCuePosition(ptCueIn), 0.001), previousDuration);
                // A marker that counts from the end keeps that form: in an item of 185, a mix
                // point at 175 is written as -10.
                if (previousItem->GetCuePosition(type) < 0)
                    value -= previousDuration;
                previous.TempPosition = TWaveformTempPosition {true, type, value};
            }
            // The mix point belongs to the previous lane, so that lane must be rebuilt and redrawn
            // too, although it is not the one being dragged.
            previous.DataValid = false;
            previous.ImageValid = false;
        }
    }
    lane.ImageValid = false;
    // Runs after the temporary values and the flags are in place, so that the lanes are laid out
    // with the drag's current state.
    CalcOffsets();
    setCursor(Qt::SplitHCursor);
    update();
}

// Continues the gesture begun by MouseDown, or just updates the cursor when none is running. The
// key handlers call it as well, with the last pointer position, to apply a changed modifier.
void TMultiWaveformEditor::MouseMove(int iX, int iY, bool iButtonDown, Qt::KeyboardModifiers iShift)
{
    fLastMouseX = iX;
    fLastMouseY = iY;
    if (!iButtonDown || !fMouseDown) {
        SetWaveformHitCursor(this, HitTest(iX, iY).HitType);
        return;
    }
    // A move event at the press position does not turn a click into a drag. After the first real
    // move, returning to that position still counts as movement, so a target can be dragged back
    // to where it started.
    if (!fMouseMovedWhileDown && iX == fHitInfo.HitX && iY == fHitInfo.HitY)
        return;
    fMouseMovedWhileDown = true;
    if (fHitInfo.HitType == htNone) {
        // Dragging empty space scrolls the view, measured from the offset at the press. With an
        // offset of 500 and a press at x 300, moving to x 260 scrolls to 540.
        SetOffset(fHitInfo.HitOffset + fHitInfo.HitX - iX);
        return;
    }
    // The index dates from the press, so it is checked against the current number of lanes before
    // it is used. MouseUp does the same.
    if (fHitInfo.ItemIndex < 0 || fHitInfo.ItemIndex >= LaneCount())
        return;
    TWaveformInfo& lane = *fInfo[std::size_t(fHitInfo.ItemIndex)];
    IPlaylistItem* item = lane.Item.get();
    const double duration = item->GetDuration();
    switch (fHitInfo.HitType) {
    case htWaveform:
        DragLane(iX, iShift);
        break;
    case htCuePosition: {
        // Zero stays in force while the pointer is outside the lane's drawing area. As zero means
        // not set, dragging a marker out of the lane and releasing it there removes it.
        double value = 0;
        if (lane.DrawRect.contains(iX, iY)) {
            value = std::clamp(XToTime(iX + fHitInfo.Offset) - lane.PlaybackOffset, 0.0, duration);
            if (fHitInfo.CuePositionNegative)
                value -= duration;
        }
        const bool live = fOptions.Contains(woLiveUpdate)
            && !(fHitInfo.CuePositionType == ptCueIn && fHitInfo.ItemIndex > 0);
        if (live) {
            // In live mode the item already has the value, so MouseUp finds no TempPosition and
            // just reports the operation.
            item->SetCuePosition(fHitInfo.CuePositionType, value);
        } else {
            lane.TempPosition = TWaveformTempPosition {true, fHitInfo.CuePositionType, value};
            lane.DataValid = false;
            lane.ImageValid = false;
            CalcOffsets();
            update();
        }
        break;
    }
    // A cue data entry is moved directly, whether or not woLiveUpdate is set, so there is no
    // temporary value for it to store at the release.
    case htCueData:
        if (fHitInfo.CueDataItem)
            fHitInfo.CueDataItem->SetPosition(
                std::clamp(XToTime(iX + fHitInfo.Offset) - lane.PlaybackOffset, 0.0, duration));
        lane.ImageValid = false;
        update();
        break;
    case htEnvelope:
    case htEnvelopePoint: {
        // Keeps the pointer within the view's width, and the position below within the item, so a
        // point cannot be dragged beyond the audio. The inner max keeps the upper bound from going
        // negative when the width is 0.
        const int x = std::clamp(iX + fHitInfo.Offset, 0, std::max(fTotalWidth - 1, 0));
        if (!lane.EnvelopeDrag.Move(lane.DrawRect, iY, fHitInfo.EnvelopeDirection,
                                    std::clamp(XToTime(x) - lane.PlaybackOffset, 0.0, duration)))
            break;
        lane.ImageValid = false;
        update();
        break;
    }
    default:
        break;
    }
}

// Writes a track's dragged offset to the arrangement that owns the track. Offsets are exchanged as
// a complete list, so the list is read, one entry is replaced and all of it is written back.
void TMultiWaveformEditor::CommitTrackOffset(TWaveformInfo& ioLane)
{
    // These lanes belong to the editor's own multi playlist. Any other track lies inside an
    // expanded container, which has to be searched for below.
    if (ioLane.Role == wirMultiItem) {
        std::vector<double> offsets = MultiPlaylistOffsets(fMultiPlaylist.get());
        if (ioLane.TrackIndex < 0 || ioLane.TrackIndex >= int(offsets.size()))
            return;
        offsets[std::size_t(ioLane.TrackIndex)] = ioLane.TempOffset;
        SetMultiPlaylistOffsets(fInstance, fMultiPlaylist.get(), offsets);
        ioLane.TrackOffset = ioLane.TempOffset;
        return;
    }
    for (int p = 0; p < LaneCount(); ++p) {
        TWaveformInfo& owner = *fInfo[std::size_t(p)];
        if (!owner.Expanded)
            continue;
        auto* container = dynamic_cast<IMultiTrackContainerPlaylistItem*>(owner.Item.get());
        Ref<IMultiPlaylist> tracks = container ? container->GetPlaylist() : nullptr;
        // The owner is the container that holds this very item at the lane's track index. If no
        // expanded lane matches, the loop ends without writing anything.
        if (!tracks || tracks->IndexOf(ioLane.Item.get()) != ioLane.TrackIndex)
            continue;
        std::vector<double> offsets = MultiPlaylistOffsets(tracks.get());
        offsets[std::size_t(ioLane.TrackIndex)] = ioLane.TempOffset;
        SetMultiPlaylistOffsets(fInstance, tracks.get(), offsets);
        // The container's durations follow its arrangement.
        container->ContentChanged();
        // The lane's stored offset is brought up to date as well, because the next drag starts
        // from it.
        ioLane.TrackOffset = ioLane.TempOffset;
        return;
    }
}

// Ends the gesture and turns the previewed values into changes of the playlist items.
void TMultiWaveformEditor::MouseUp(int iX, int)
{
    // Cleared before anything else, so that the gesture is over even on the early returns below.
    fMouseDown = false;
    unsetCursor();
    const TWaveformHitInfo hit = fHitInfo;
    if (hit.HitType == htTimeline) {
        SetPlayPosition(XToTime(iX));
        return;
    }
    if (hit.ItemIndex < 0 || hit.ItemIndex >= LaneCount())
        return;
    TWaveformInfo& lane = *fInfo[std::size_t(hit.ItemIndex)];
    IPlaylistItem* item = lane.Item.get();
    switch (hit.HitType) {
    case htCuePosition:
        if (lane.TempPosition.Have) {
            // The preview is copied and cleared before the item changes. A press and release
            // without movement thus drops it and leaves the stored marker as it was.
            const TWaveformTempPosition temp = lane.TempPosition;
            lane.TempPosition = TWaveformTempPosition();
            if (fMouseMovedWhileDown)
                item->SetCuePosition(temp.Type, temp.Value);
            lane.DataValid = false;
            lane.ImageValid = false;
            fTitleImageValid = false;
        }
        if (fMouseMovedWhileDown)
            DoAfterOperation();
        break;
    case htWaveform:
        if (!fMouseMovedWhileDown)
            break;
        if (lane.Role != wirItem) {
            if (lane.TempOffsetUsed) {
                // The offset must be committed while TempOffset still holds the dragged value;
                // TempOffsetUsed is cleared afterwards to end the preview.
                CommitTrackOffset(lane);
                DoAfterOperation();
                lane.TempOffsetUsed = false;
            }
        } else if (lane.TempPadding >= 0) {
            // Zero is a real result here, a padding dragged away completely, and is stored. "No
            // padding drag" is marked by -1, which is why the test is for values from 0 upwards.
            item->SetPadding(lane.TempPadding);
            DoAfterOperation();
            lane.TempPadding = -1;
            lane.DataValid = false;
        } else if (lane.PreviousItemIndex >= 0) {
            TWaveformInfo& previous = *fInfo[std::size_t(lane.PreviousItemIndex)];
            if (previous.TempPosition.Have) {
                // The drag moved this lane, but the change is stored in the previous item, whose
                // start-next or fade-out position decides where this lane begins.
                previous.Item->SetCuePosition(previous.TempPosition.Type, previous.TempPosition.Value);
                DoAfterOperation();
                previous.TempPosition = TWaveformTempPosition();
                previous.DataValid = false;
            }
        }
        break;
    case htEnvelopePoint:
    case htEnvelope:
        if (lane.EnvelopeDrag.Commit(item->GetVolumeEnvelope().get(), fMouseMovedWhileDown))
            DoAfterOperation();
        lane.ImageValid = false;
        break;
    default:
        break;
    }
    // The change messages place the lanes too, later; the operator sees the result now.
    CalcOffsets();
    update();
}

// Moves the play position to the marker that was hit, or else to the clicked point. Double clicks
// on the envelope or its points do nothing.
void TMultiWaveformEditor::DoubleClick(int iX, int iY)
{
    if (fInfo.empty())
        return;
    const TWaveformHitInfo hit = HitTest(iX, iY);
    switch (hit.HitType) {
    case htNone:
    case htWaveform:
    case htTimeline:
        // Uses HitX instead of HitPosition, because HitTest has made the latter relative to the
        // item when a lane was hit, and the play position is arrangement time.
        SetPlayPosition(XToTime(hit.HitX));
        break;
    case htCuePosition: {
        const TWaveformInfo& lane = *fInfo[std::size_t(hit.ItemIndex)];
        const double stored = lane.Item->GetCuePosition(hit.CuePositionType);
        // Resolves a marker that counts from the end, then adds the lane's offset to get from item
        // time to arrangement time.
        SetPlayPosition(Absolute(stored, lane.Item->GetDuration()) + lane.PlaybackOffset);
        break;
    }
    case htCueData:
        if (hit.CueDataItem)
            SetPlayPosition(hit.CueDataItem->GetPosition() + fInfo[std::size_t(hit.ItemIndex)]->PlaybackOffset);
        break;
    default:
        break;
    }
}

void TMultiWaveformEditor::mousePressEvent(QMouseEvent* iEvent)
{
    const QPoint p = iEvent->position().toPoint();
    if (iEvent->button() == Qt::LeftButton)
        GuiGuarded("Mix editor mouse", [&] { MouseDown(p.x(), p.y(), iEvent->modifiers()); });
    else if (iEvent->button() == Qt::RightButton)
        GuiGuarded("Mix editor mouse", [&] { fPopupHitInfo = HitTest(p.x(), p.y()); });
    QWidget::mousePressEvent(iEvent);
}

void TMultiWaveformEditor::mouseMoveEvent(QMouseEvent* iEvent)
{
    const QPoint p = iEvent->position().toPoint();
    const bool down = (iEvent->buttons() & Qt::LeftButton) != 0;
    GuiGuarded("Mix editor mouse", [&] { MouseMove(p.x(), p.y(), down, iEvent->modifiers()); });
}

void TMultiWaveformEditor::mouseReleaseEvent(QMouseEvent* iEvent)
{
    // The check of fMouseDown skips releases without a gesture begun in MouseDown, such as the one
    // that follows a double click.
    if (iEvent->button() == Qt::LeftButton && fMouseDown) {
        const QPoint p = iEvent->position().toPoint();
        GuiGuarded("Mix editor mouse", [&] { MouseUp(p.x(), p.y()); });
    }
    QWidget::mouseReleaseEvent(iEvent);
}

// The base class would treat a double click as another press. Leaving it out means that the second
// click does not begin a drag.
void TMultiWaveformEditor::mouseDoubleClickEvent(QMouseEvent* iEvent)
{
    if (iEvent->button() == Qt::LeftButton) {
        const QPoint p = iEvent->position().toPoint();
        GuiGuarded("Mix editor mouse", [&] { DoubleClick(p.x(), p.y()); });
    }
    iEvent->accept();
}

void TMultiWaveformEditor::keyPressEvent(QKeyEvent* iEvent)
{
    QWidget::keyPressEvent(iEvent);
    Qt::KeyboardModifiers mods = iEvent->modifiers();
    // The event for the Shift key itself may not report the modifier reliably on each platform, so
    // the flag is set by hand, and cleared by hand on release. Without this the drag could lag one
    // event behind the key.
    if (iEvent->key() == Qt::Key_Shift)
        mods |= Qt::ShiftModifier;
    // Shift switches a mix-point drag between start-next and fade-out at once.
    if (fMouseDown)
        GuiGuarded("Mix editor key", [&] { MouseMove(fLastMouseX, fLastMouseY, true, mods); });
}

void TMultiWaveformEditor::keyReleaseEvent(QKeyEvent* iEvent)
{
    QWidget::keyReleaseEvent(iEvent);
    Qt::KeyboardModifiers mods = iEvent->modifiers();
    if (iEvent->key() == Qt::Key_Shift)
        mods &= ~Qt::KeyboardModifiers(Qt::ShiftModifier);
    // Replays the last pointer position with the new modifiers. If the mouse has not moved since
    // the press, MouseMove ignores the call, so a key alone does not start a drag.
    if (fMouseDown)
        GuiGuarded("Mix editor key", [&] { MouseMove(fLastMouseX, fLastMouseY, true, mods); });
}

// ---------------------------------------------------------------------------------------------
// Popup operations

TMultiWaveformEditor::TPopupState TMultiWaveformEditor::PreparePopup(int iX, int iY)
{
    // Collects what the menu may offer for the lane under the pointer and applies it to the menu's
    // actions. The state starts out with nothing allowed, so on empty space or the timeline the
    // entries stay disabled and the effects menu is hidden.
    fPopupHitInfo = HitTest(iX, iY);
    TPopupState state;
    const int index = fPopupHitInfo.ItemIndex;
    if (index >= 0 && index < LaneCount()) {
        IPlaylistItem* item = fInfo[std::size_t(index)]->Item.get();
        IPlaylistItem* next = index + 1 < LaneCount() ? fInfo[std::size_t(index) + 1]->Item.get() : nullptr;
        // The two arrays run parallel to kRamps. Snapping needs a ramp in the next lane's item,
        // while overlaying needs one in this item and a lane before it, so the last lane cannot
        // snap and the first cannot overlay.
        for (std::size_t r = 0; r < kRamps.size(); ++r) {
            state.SnapTo[r] = next && next->GetCuePosition(kRamps[r]) > 0;
            state.RampOverlay[r] = index > 0 && item->GetCuePosition(kRamps[r]) > 0;
        }
        Ref<IEnvelope> envelope = item->GetVolumeEnvelope();
        state.ResetVolumeEnvelope = envelope && envelope->GetCount() > 0;
        auto* file = dynamic_cast<IFileItem*>(item);
        // Effects replace the file's data in memory, so they are offered just for items whose file
        // lives there and has data. ApplyEffect checks the same conditions again.
        state.Effects = !fEffectClasses.isEmpty() && file && GetFileLocationKind(file->GetFilename()) == flkRAM
            && file->GetRAMFileData();
    }
    for (std::size_t r = 0; r < kRamps.size(); ++r) {
        fMISnapTo[r]->setEnabled(state.SnapTo[r]);
        fMIRampOverlay[r]->setEnabled(state.RampOverlay[r]);
    }
    fMIResetVolumeEnvelope->setEnabled(state.ResetVolumeEnvelope);
    fMIEffects->menuAction()->setVisible(state.Effects);
    return state;
}

void TMultiWaveformEditor::contextMenuEvent(QContextMenuEvent* iEvent)
{
    GuiGuarded("Mix editor popup", [&] {
        PreparePopup(iEvent->pos().x(), iEvent->pos().y());
        fPopupMenu->popup(iEvent->globalPos());
    });
    iEvent->accept();
}

// Sets this item's mix point so that the next item's ramp falls on this one's end.
void TMultiWaveformEditor::SnapToRamp(int iLane, TCuePositionType iRamp)
{
    if (iLane < 0 || iLane + 1 >= LaneCount())
        return;
    IPlaylistItem* item = fInfo[std::size_t(iLane)]->Item.get();
    IPlaylistItem* next = fInfo[std::size_t(iLane) + 1]->Item.get();
    // Cleared before the playback duration is read, so that an earlier mix point cannot influence
    // the length.
    item->SetCuePosition(ptStartNext, 0);
    // The ramp's length counts from the next item's cue-in, as that is where it starts to play. A
    // ramp at 14 with a cue-in of 2 gives 12; a playback duration of 180 then leaves 168, and with
    // this item's cue-in at 1 the next one starts at 169.
    const double ramp = next->GetCuePosition(iRamp) - next->GetCuePosition(ptCueIn);
    const double rest = item->GetEffectivePlaybackDuration() - ramp;
    if (rest > 0) {
        // The next item starts its ramp length before this one ends: its ramp meets the end.
        item->SetPadding(0);
        item->SetCuePosition(ptStartNext, item->GetCuePosition(ptCueIn) + rest);
    } else if (fPaddingAllowed) {
        // This item is shorter than the ramp: it waits until the ramp is that near.
        item->SetPadding(-rest);
    } else {
        item->SetPadding(0);
        item->SetCuePosition(ptStartNext, item->GetCuePosition(ptCueIn));
    }
    CalcOffsets();
    DoAfterOperation();
}

// Lays the item's intro, from its cue-in to the ramp, over the end of the previous item and lowers
// its volume for that stretch.
void TMultiWaveformEditor::RampOverlay(int iLane, TCuePositionType iRamp)
{
    if (iLane <= 0 || iLane >= LaneCount())
        return;
    IPlaylistItem* item = fInfo[std::size_t(iLane)]->Item.get();
    IPlaylistItem* previous = fInfo[std::size_t(iLane) - 1]->Item.get();
    double ramp = item->GetCuePosition(iRamp);
    double length = std::max(0.0, ramp - item->GetCuePosition(ptCueIn));
    const double previousDuration = previous->GetDuration();
    const double cueOut = previous->GetCuePosition(ptCueOut);
    // The overlap is measured back from where the previous item really stops: its cue-out,
    // resolved if it counts from the end, or its full duration when none is set.
    const double end = cueOut == 0 ? previousDuration : Absolute(cueOut, previousDuration);
    const double available = end - previous->GetCuePosition(ptCueIn);
    if (length > available) {
        // An intro longer than the previous item's playable part is cut to fit. With a length of
        // 20 and 15 available, the ramp moves 5 earlier, and the envelope points below follow the
        // shortened ramp.
        ramp -= length - available;
        length = available;
    }
    // With an end of 180 and a length of 10 the item starts at 170. The lower bound keeps the
    // marker from becoming 0, which means not set, and the inner max keeps the upper bound from
    // dropping below it, as std::clamp requires.
    previous->SetCuePosition(ptStartNext, std::clamp(end - length, 0.001, std::max(previousDuration, 0.001)));
    const double duration = item->GetDuration();
    if (Ref<IEnvelope> envelope = item->GetVolumeEnvelope()) {
        TUpdateScope update(*envelope);
        // The tags mark the points this operation adds. Removing them first lets it run again,
        // with another ramp for instance, without piling up points, and leaves points with other
        // tags or none in place.
        for (const QString& tag : {u"#ramp_in#"_s, u"#ramp_fade#"_s, u"#ramp_full#"_s})
            envelope->RemoveByTag(tag);
        // The intro plays 6 dB down under the previous item's end and rises to full level
        // around the ramp.
        envelope->AddPoint(0, -6, u"#ramp_in#"_s);
        // The rise takes half a second centred on the ramp: for a ramp at 12 the level holds until
        // 11.75 and is full at 12.25. Clamping keeps both points inside the item when the ramp is
        // close to an edge.
        envelope->AddPoint(std::clamp(ramp - 0.25, 0.0, duration), -6, u"#ramp_fade#"_s);
        envelope->AddPoint(std::clamp(ramp + 0.25, 0.0, duration), 0, u"#ramp_full#"_s);
    }
    fInfo[std::size_t(iLane)]->ImageValid = false;
    CalcOffsets();
    DoAfterOperation();
}

void TMultiWaveformEditor::ResetVolumeEnvelope(int iLane)
{
    if (iLane < 0 || iLane >= LaneCount())
        return;
    if (Ref<IEnvelope> envelope = fInfo[std::size_t(iLane)]->Item->GetVolumeEnvelope())
        envelope->Clear();
    fInfo[std::size_t(iLane)]->ImageValid = false;
    update();
}

// ---------------------------------------------------------------------------------------------
// Cue markers dropped from the cue buttons

bool TMultiWaveformEditor::CueMarkerDragMove(TCuePositionType iType, int iX, int iY)
{
    // The marker goes to the selected lane, not to the one under the pointer. The result tells
    // whether there is such a lane, so the drag is accepted even while the pointer is outside it.
    if (fItemIndex < 0 || fItemIndex >= LaneCount())
        return false;
    TWaveformInfo& lane = *fInfo[std::size_t(fItemIndex)];
    if (lane.WaveformRect.contains(iX, iY)) {
        lane.TempPosition = TWaveformTempPosition {true, iType, XToTime(iX) - lane.PlaybackOffset};
        // Remembered apart from the preview, because leaving the lane clears the preview but keeps
        // this value. A drop just outside the lane can then use the last position shown.
        fLastDragPosition = lane.TempPosition.Value;
    } else {
        lane.TempPosition = TWaveformTempPosition();
    }
    lane.DataValid = false;
    lane.ImageValid = false;
    CalcOffsets();
    update();
    return true;
}

void TMultiWaveformEditor::CueMarkerDragLeave()
{
    if (fItemIndex < 0 || fItemIndex >= LaneCount())
        return;
    TWaveformInfo& lane = *fInfo[std::size_t(fItemIndex)];
    lane.TempPosition = TWaveformTempPosition();
    lane.DataValid = false;
    lane.ImageValid = false;
    CalcOffsets();
    update();
}

// Runs the move step once more, so that the drop point itself counts, then takes the remembered
// position and resets it to -1 for the next drag.
void TMultiWaveformEditor::CueMarkerDrop(TCuePositionType iType, int iX, int iY)
{
    if (!CueMarkerDragMove(iType, iX, iY))
        return;
    TWaveformInfo& lane = *fInfo[std::size_t(fItemIndex)];
    const double position = fLastDragPosition;
    fLastDragPosition = -1;
    lane.TempPosition = TWaveformTempPosition();
    // Dropped where it was never shown inside the lane: nothing to set.
    if (position >= 0) {
        // The preview was cleared above, so from here on the item's own value is what the lane
        // shows.
        lane.Item->SetCuePosition(iType, std::clamp(position, 0.0, lane.Item->GetDuration()));
        DoAfterOperation();
    }
    lane.DataValid = false;
    CalcOffsets();
    update();
}

void TMultiWaveformEditor::dragEnterEvent(QDragEnterEvent* iEvent)
{
    // Forgets the position of an earlier drag that left without a drop; otherwise a drop outside
    // the lane could set a marker at that old place.
    fLastDragPosition = -1;
    // An enter event is also a move event in Qt, so the same checks decide whether the drag is
    // accepted from the start.
    dragMoveEvent(iEvent);
}

void TMultiWaveformEditor::dragMoveEvent(QDragMoveEvent* iEvent)
{
    TCuePositionType type = ptCueIn;
    const QPoint p = iEvent->position().toPoint();
    // Stays false unless the data describes a cue marker and a lane is selected to receive it.
    bool accepted = false;
    GuiGuarded("Mix editor drag", [&] {
        accepted = CueMarkerFromMimeData(iEvent->mimeData(), type) && CueMarkerDragMove(type, p.x(), p.y());
    });
    if (accepted)
        iEvent->acceptProposedAction();
    else
        iEvent->ignore();
}

void TMultiWaveformEditor::dragLeaveEvent(QDragLeaveEvent* iEvent)
{
    GuiGuarded("Mix editor drag", [&] { CueMarkerDragLeave(); });
    iEvent->accept();
}

void TMultiWaveformEditor::dropEvent(QDropEvent* iEvent)
{
    TCuePositionType type = ptCueIn;
    const QPoint p = iEvent->position().toPoint();
    if (!CueMarkerFromMimeData(iEvent->mimeData(), type)) {
        iEvent->ignore();
        return;
    }
    GuiGuarded("Mix editor drop", [&] { CueMarkerDrop(type, p.x(), p.y()); });
    iEvent->acceptProposedAction();
}

// ---------------------------------------------------------------------------------------------
// File effects on items held in memory

void TMultiWaveformEditor::ApplyEffect(int iLane, int iClassIndex)
{
    // Runs one effect over the lane's file data in memory: create the plugin, load its last
    // settings, let the operator adjust them, process the data and put the result in place of the
    // old.
    if (iLane < 0 || iLane >= LaneCount() || iClassIndex < 0 || iClassIndex >= fEffectClasses.size())
        return;
    TWaveformInfo& lane = *fInfo[std::size_t(iLane)];
    auto* file = dynamic_cast<IFileItem*>(lane.Item.get());
    Ref<IFileData> data = file ? file->GetRAMFileData() : nullptr;
    if (!data || GetFileLocationKind(file->GetFilename()) != flkRAM)
        return;
    IFactoryClass* effectClass = fEffectClasses[iClassIndex].get();
    Ref<IInterface> made = effectClass->CreateInstance(fInstance);
    // The factory returns a general interface, so the cast finds out whether the object really is
    // a file effect. A class of another kind ends in the exception below, before anything has been
    // changed.
    Ref<IFileDSPPlugin> plugin(dynamic_cast<IFileDSPPlugin*>(made.get()));
    if (!plugin)
        throw Exception(u"%1 is no file effect"_s.arg(effectClass->GetClassID()));
    plugin->SetEnabled(true);
    plugin->SetActive(true);
    // The operator's last settings of this effect are the starting point.
    const QString section = u"VT "_s + effectClass->GetClassID();
    IConfiguration* config = fInstance ? fInstance->GetConfig() : nullptr;
    if (config && config->SectionExists(u"preferences"_s, section))
        if (Ref<IConfigValues> values = config->ReadSectionValues(u"preferences"_s, section))
            plugin->SetConfig(values.get());
    // A callback, if set, takes the place of the dialog. An effect with neither callback nor
    // dialog counts as accepted and runs with the settings it has.
    bool accepted = true;
    if (OnConfigureEffect) {
        accepted = OnConfigureEffect(plugin.get());
    } else if (std::unique_ptr<TBaseBassDSPPluginConfigForm> form = CreateDSPPluginConfigForm(plugin.get(), this)) {
        accepted = form->exec() == QDialog::Accepted;
    }
    // Cancelling leaves both the file's data and the saved settings as they were.
    if (!accepted)
        return;
    if (config)
        config->WriteSectionValues(u"preferences"_s, section, plugin->GetConfig().get());
    Ref<TBassFileDSPPluginList> chain = Create<TBassFileDSPPluginList>(fInstance, true);
    chain->Add(static_cast<IDSPPlugin*>(plugin.get()));
    Ref<IProgressIndicator> progress = CreateProgressFormIndicator(this, TranslateText("Processing..."), acNoErrors);
    Ref<IFileData> processed = chain->ProcessFile(data.get(), progress.get());
    // Gives up the progress indicator as soon as processing ends, instead of holding it through
    // the notifications below.
    progress = nullptr;
    file->SetRAMFileData(processed.get());
    DoAfterOperation();
    // The lane's waveform was built from the old data, so it is invalidated once the item holds
    // the processed data. The reload callback comes last, for the same reason.
    InvalidateItemData(iLane);
    if (OnReloadSource)
        OnReloadSource();
}
