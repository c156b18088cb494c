/*
 * Shows the waveform of one playlist item and turns mouse input into scrolling, seeking and edits
 * of its cue markers and volume envelope. Changes only clear fDataValid or fImageValid and ask for
 * a repaint; PaintTo then runs LoadData and RenderImage for what is stale. fZoomLevel and fOffset
 * place the window within a virtual picture width() * fZoomLevel pixels wide, and the conversions
 * between time and pixels rest on both. A mouse press stores its hit test in fHitInfo, moves act
 * on that stored hit, and the release commits the edit or seeks.
 */
#include "gui/waveform/waveform_display.h"

#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/envelope/envelope.h"
#include "classes/model/update_object.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_types.h"
#include "gui/skins/gui_log.h"
#include "gui/waveform/analyzer_maker.h"
#include "gui/skins/skin_manager.h"
#include "gui/toolbox/gui_tools.h"
#include "playlist/cue/cue_data.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtCore/QTimer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QFocusEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// In milliseconds, for both timers: at most 20 position checks and 20 spinner repaints a second.
constexpr int kTimerInterval = 50;
// Item changes with this detail bit (cdPIPositionAlternatives) fetch the peaks again as well.
constexpr std::uint32_t kPeakChangeDetail = cdPIPositionAlternatives;

}  // namespace

TWaveformDisplay::TWaveformDisplay(QWidget* iParent, IInstanceData* iInstance, const TSkinManager* iSkinManager)
    : QWidget(iParent), fInstance(iInstance), fSkinManager(iSkinManager), fOptions(DefaultOptions())
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Must exist before ReloadSkin below, whose UpdateLayout sets its geometry.
    fScrollBar = new QScrollBar(Qt::Horizontal, this);
    QObject::connect(fScrollBar, &QScrollBar::valueChanged, this, [this](int iValue) {
        if (!fUpdatingScrollBar)
            GuiGuarded("TWaveformDisplay scroll", [&] { ScrollTo(iValue); });
    });
    if (fInstance) {
        fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, u"TWaveformDisplay"_s, false);
        fMessageQueue->SetOnMessage([this](const TMessageRec& iMessage) { ProcessMessage(iMessage); });
    }
    ReloadSkin();
    fSkin.OnChange = [this] { InvalidateImage(); };
    if (fSkinManager) {
        // The manager may change on another thread; the reload runs here, on the GUI thread.
        QPointer<TWaveformDisplay> self(this);
        fSkinListener = const_cast<TSkinManager*>(fSkinManager)->AddChangeListener([self] {
            QMetaObject::invokeMethod(
                qApp,
                [self] {
                    // The widget may be destroyed between the posting and this call, so the
                    // pointer is tested here, on the thread that destroys it.
                    if (self)
                        GuiGuarded("TWaveformDisplay skin", [&] { self->ReloadSkin(); });
                },
                Qt::QueuedConnection);
        });
    }
    fPositionTimer = new QTimer(this);
    fPositionTimer->setInterval(kTimerInterval);
    QObject::connect(fPositionTimer, &QTimer::timeout, this,
                     [this] { GuiGuarded("TWaveformDisplay position", [&] { CheckPosition(); }); });
    fPositionTimer->start();
    fSpinnerTimer = new QTimer(this);
    fSpinnerTimer->setInterval(kTimerInterval);
    // The timer only repaints. PaintTo derives the spinner's step from the clock, so no counter is
    // kept.
    QObject::connect(fSpinnerTimer, &QTimer::timeout, this, [this] { update(); });
    fPopupMenu = new QMenu(this);
    fPopupMenu->addAction(TranslateText("Reset Volume Envelope"), this,
                          [this] { GuiGuarded("TWaveformDisplay menu", [&] { ResetVolumeEnvelope(); }); });
    // Without tracking, Qt sends moves only while a button is held, and the cursor would not
    // change over markers.
    setMouseTracking(true);
    fTotalWidth = width();
    UpdateLayout();
    UpdateScrollBar();
}

TWaveformDisplay::~TWaveformDisplay()
{
    // Removed first so that no new reload is posted; one already posted finds its QPointer empty.
    if (fSkinManager && fSkinListener)
        const_cast<TSkinManager*>(fSkinManager)->RemoveChangeListener(fSkinListener);
    // No handler may run while the control takes itself apart.
    if (fMessageQueue)
        fMessageQueue->Close();
    // Waits for an analyser being made (its result is dropped) before the item goes.
    fAnalyzerMaker.reset();
    fAnalyzerToClear = nullptr;
    ReleasePeakAnalyzer();
    if (fMessageQueue && fItem)
        fMessageQueue->EndObserve(fItem.get());
    fSkin.OnChange = nullptr;
}

void TWaveformDisplay::ReloadSkin()
{
    // Colours are resolved for the mode in force when rendering, so even unchanged values need
    // a new image after a mode change.
    if (OnLoadSkin) {
        // The handler takes over the whole load: neither the defaults nor the skin section is read
        // for it.
        OnLoadSkin(fSkin);
    } else {
        fSkin.LoadDefaults();
        fSkin.LoadSkin(GetSkinSection(fSkinManager, u"Waveform"_s).get(), QString());
    }
    // The timeline's height is taken from the skin, so the space left for the waveform can change
    // too.
    UpdateLayout();
    InvalidateImage();
}

TWaveformOptions TWaveformDisplay::DefaultOptions()
{
    return TWaveformOptions {woCurrentPositionLine, woCueData,  woCueDataLabel, woCueDataPosition, woFadeEnvelope,
                             woVolumeEnvelope,      woTimeline, woScrollbar,    woMouseNavigation};
}

void TWaveformDisplay::SetItem(IPlaylistItem* iItem)
{
    if (iItem == fItem.get())
        return;
    if (fMessageQueue && fItem)
        fMessageQueue->EndObserve(fItem.get());
    // Must come before fItem changes: it also moves the job number on, so that an analyser still
    // being made for the old item is refused when it arrives.
    ReleasePeakAnalyzer();
    fSpinnerTimer->stop();
    fIncompleteData = false;
    // The press is forgotten with the old item. If the button is still held, MouseMove treats
    // further moves as hovering and the release is ignored, so no drag carries over to the new
    // item.
    fHitInfo = TWaveformHitInfo();
    fMouseDown = false;
    fMouseMovedWhileDown = false;
    ClearTemporaries();
    fPeakData.assign(std::size_t(std::max(width(), 0)), 0.0f);
    fItem = Ref<IPlaylistItem>(iItem);
    if (fMessageQueue && fItem)
        fMessageQueue->BeginObserve(fItem.get());
    fOffset = 0;
    fZoomLevel = 1;
    fTotalWidth = width();
    UpdateScrollBar();
    InvalidateData();
}

void TWaveformDisplay::SetOptions(TWaveformOptions iOptions)
{
    if (iOptions == fOptions)
        return;
    fOptions = iOptions;
    UpdateScrollBar();
    // The scroll bar and the timeline take their height from the waveform, so switching either one
    // resizes fImage.
    UpdateLayout();
    InvalidateImage();
}

double TWaveformDisplay::ItemDuration() const { return fItem ? fItem->GetDuration() : 0; }

double TWaveformDisplay::CurrentPosition() const { return OnGetPosition ? OnGetPosition() : -1; }

// Gives a pixel relative to the left edge of the view, not limited to the visible columns. With
// width 800, zoom 4 and duration 100, position 50 is virtual pixel 1600; at offset 1500 the result
// is 100. The end itself maps to 3200 - fOffset, one past the last column when scrolled fully
// right. A position beyond the end, or an item without duration, gives -1.
int TWaveformDisplay::PositionToPixel(double iPosition) const
{
    const double duration = ItemDuration();
    if (!fItem || duration <= 0 || iPosition > duration)
        return -1;
    return int(std::trunc(double(width()) * fZoomLevel * (iPosition / duration) - fOffset));
}

// The inverse of PositionToPixel: pixel 100 at offset 1500 is 1600 of 3200 virtual pixels, so 50
// of a duration of 100. Pixels outside the widget can give times below 0 or past the end, which is
// why the drag code clamps the result.
double TWaveformDisplay::PixelToPosition(int iX) const
{
    if (!fItem)
        return 0;
    const double virtualWidth = double(width()) * fZoomLevel;
    return virtualWidth > 0 ? ItemDuration() * (iX + fOffset) / virtualWidth : 0;
}

int TWaveformDisplay::ClampOffset(int iOffset) const
{
    if (fZoomLevel <= 1)
        return 0;
    // The last page ends where the item ends; a larger offset would show mostly empty space.
    return std::clamp(iOffset, 0, std::max((fZoomLevel - 1) * width(), 0));
}

// Loads nothing itself: several calls before the next paint cost one LoadData. Stale data makes
// the image stale as well.
void TWaveformDisplay::InvalidateData()
{
    fDataValid = false;
    fImageValid = false;
    update();
}

void TWaveformDisplay::InvalidateImage()
{
    fImageValid = false;
    update();
}

void TWaveformDisplay::DataChanged() { InvalidateData(); }

void TWaveformDisplay::ZoomIn(int iRefPoint)
{
    if (!fItem || fZoomLevel >= WaveformMaxZoom)
        return;
    // A negative reference, meaning none was given, zooms around the middle of the view.
    const int reference = iRefPoint < 0 ? width() / 2 : std::clamp(iRefPoint, 0, std::max(width() - 1, 0));
    const double time = PixelToPosition(reference);
    fZoomLevel *= 2;
    // With the offset at 0, PositionToPixel gives the virtual pixel at the new zoom. Subtracting
    // the reference then keeps the same time under it: at width 800, pixel 200 of zoom 1 becomes
    // virtual pixel 400 of zoom 2, so the offset is 200.
    fOffset = 0;
    const int pixel = PositionToPixel(time);
    fOffset = ClampOffset(pixel - reference);
    UpdateScrollBar();
    InvalidateData();
}

void TWaveformDisplay::ZoomOut(int iRefPoint)
{
    if (!fItem || fZoomLevel <= 1)
        return;
    const int reference = iRefPoint < 0 ? width() / 2 : std::clamp(iRefPoint, 0, std::max(width() - 1, 0));
    const double time = PixelToPosition(reference);
    // Integer division: a level of 5 set by ZoomTo goes to 2, then to 1. The check above keeps it
    // from reaching 0, which would make the virtual width 0.
    fZoomLevel /= 2;
    fOffset = 0;
    const int pixel = PositionToPixel(time);
    // Near the ends the clamp wins over keeping the time in place. At width 800, zoom 2 and offset
    // 800, pixel 400 is virtual pixel 1200; zoom 1 allows only offset 0, so that time moves to
    // pixel 600.
    fOffset = ClampOffset(pixel - reference);
    UpdateScrollBar();
    InvalidateData();
}

void TWaveformDisplay::ZoomOutFull()
{
    if (!fItem || fZoomLevel <= 1)
        return;
    fZoomLevel = 1;
    fOffset = 0;
    UpdateScrollBar();
    InvalidateData();
}

void TWaveformDisplay::ZoomTo(double iPosition, double iRange)
{
    const double duration = ItemDuration();
    // Written as a negation so that a NaN range is refused along with zero and negative ones.
    if (!fItem || duration <= 0 || !(iRange > 0))
        return;
    // The zoom is a whole number, so the range shown is approximate: duration 300 and range 70
    // give 4.29, rounded to 4, which shows 75. A range longer than the item gives 1.
    fZoomLevel = int(std::clamp(std::round(duration / iRange), 1.0, double(WaveformMaxZoom)));
    // iPosition becomes the left edge, not the centre, unless the clamp pulls it back. Position
    // 120 of 300 at width 800 and zoom 5 is offset 1600, within the limit of 3200.
    fOffset = ClampOffset(int(std::round(iPosition / duration * width() * fZoomLevel)));
    UpdateScrollBar();
    InvalidateData();
}

void TWaveformDisplay::ReloadWaveform()
{
    if (!fItem)
        return;
    // A peak cache that cannot be emptied now (locked by another studio, unreachable) must not
    // stop the reload: the failure is logged and the waveform is analysed again all the same.
    // The factory's analysers are emptied on the worker that makes the next one.
    if (fPeakAnalyzer && PeakAnalyzerMaker)
        GuiGuarded("Waveform reload", [this] { fPeakAnalyzer->ClearCache(); });
    else if (fPeakAnalyzer)
        fAnalyzerToClear = fPeakAnalyzer;
    // fAnalyzerToClear, when set, keeps the old analyser alive past this release until LoadData
    // hands it to the worker.
    ReleasePeakAnalyzer();
    InvalidateData();
}

void TWaveformDisplay::ReleasePeakAnalyzer()
{
    // An analyser still being made for the item before is no longer wanted.
    ++fAnalyzerJob;
    // Lets LoadData queue a new request even though the worker may still be busy with the one just
    // disowned.
    fAnalyzerRequested = false;
    if (!fPeakAnalyzer)
        return;
    if (fMessageQueue)
        fMessageQueue->EndObserve(fPeakAnalyzer.get());
    fPeakAnalyzer = nullptr;
}

void TWaveformDisplay::AdoptPeakAnalyzer(std::uint64_t iJob, Ref<IPeakAnalyzer> iAnalyzer)
{
    // The number decides, not the item: if job 7 was queued and SetItem moved the number to 8, the
    // result of 7 is dropped even when the same item has been set again.
    if (iJob != fAnalyzerJob || !fAnalyzerRequested || fPeakAnalyzer || !fItem)
        return;
    fAnalyzerRequested = false;
    fPeakAnalyzer = std::move(iAnalyzer);
    if (!fPeakAnalyzer) {
        // None could be made (logged): the approximate picture stays, without a spinner.
        fIncompleteData = false;
        fSpinnerTimer->stop();
        // Only the image is dropped. InvalidateData would make the next LoadData request another
        // analyser at once, and a lasting failure would repeat with every paint. A later zoom,
        // scroll or resize does try again.
        InvalidateImage();
        return;
    }
    // Observed so that its MSG_DATA_READY reaches ProcessMessage when more peaks can be fetched.
    if (fMessageQueue)
        fMessageQueue->BeginObserve(fPeakAnalyzer.get());
    InvalidateData();
}

void TWaveformDisplay::ScrollTo(int iOffset)
{
    const int offset = ClampOffset(iOffset);
    // Compared after clamping, so scrolling further against either end does not load the data
    // again.
    if (offset == fOffset)
        return;
    fOffset = offset;
    UpdateScrollBar();
    InvalidateData();
}

void TWaveformDisplay::UpdateScrollBar()
{
    // setRange can pull the old value into the new range and emit valueChanged. Without this flag
    // that value would go through ScrollTo and overwrite fOffset before setValue uses it.
    fUpdatingScrollBar = true;
    const bool show = fOptions.Contains(woScrollbar);
    fScrollBar->setVisible(show);
    if (show) {
        const int page = std::max(width(), 1);
        if (fItem && fZoomLevel != 1) {
            // The range holds the possible offsets, not the whole width. At width 800 and zoom 4
            // it ends at 2400; with the page of 800 this makes 3200, so the handle covers a
            // quarter of the bar.
            fScrollBar->setRange(0, std::max((fZoomLevel - 1) * width(), 0));
            fScrollBar->setPageStep(page);
            fScrollBar->setSingleStep(1);
            fScrollBar->setValue(fOffset);
        } else {
            fScrollBar->setRange(0, 0);
            fScrollBar->setPageStep(page);
            fScrollBar->setValue(0);
        }
    }
    fUpdatingScrollBar = false;
}

// Divides the height from top to bottom into waveform, timeline and scroll bar; the waveform gets
// what the other two leave, down to 0 in a small widget.
void TWaveformDisplay::UpdateLayout()
{
    const int w = std::max(width(), 0);
    int imageHeight = std::max(height(), 0);
    if (fOptions.Contains(woScrollbar)) {
        const int barHeight = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        imageHeight = std::max(imageHeight - barHeight, 0);
        fScrollBar->setGeometry(0, std::max(height() - barHeight, 0), w, barHeight);
    }
    // The height starts at 0 and grows only when the option is on, so a hidden timeline takes no
    // space and its empty rectangle is never hit.
    fTimelineImage.SetSize(w, 0);
    if (fOptions.Contains(woTimeline))
        fTimelineImage.AdjustHeight(fSkin);
    const int timelineHeight = fTimelineImage.Height();
    imageHeight = std::max(imageHeight - timelineHeight, 0);
    // A new QImage has undefined pixels and must be rendered before it is shown. LoadData,
    // SetOptions, ReloadSkin and resizeEvent therefore mark the image stale after the layout.
    if (fImage.width() != w || fImage.height() != imageHeight)
        fImage = QImage(w, imageHeight, QImage::Format_RGB32);
    fWaveformRect = QRect(0, 0, w, imageHeight);
    fTimelineRect = QRect(0, imageHeight, w, timelineHeight);
}

void TWaveformDisplay::LoadData()
{
    const int w = std::max(width(), 0);
    // resize keeps earlier values, so after ReloadWaveform the previous peaks stay visible beneath
    // the spinner until new ones arrive. SetItem zeroes them, as they would belong to another
    // item.
    fPeakData.resize(std::size_t(w), 0.0f);
    const double duration = ItemDuration();
    if (fItem && w >= 1 && duration > 0) {
        if (!fPeakAnalyzer) {
            // An analyser from this hook is made at once on the GUI thread and bypasses the worker
            // and its job numbers.
            if (PeakAnalyzerMaker) {
                fPeakAnalyzer = PeakAnalyzerMaker(fItem.get());
                if (fPeakAnalyzer && fMessageQueue)
                    fMessageQueue->BeginObserve(fPeakAnalyzer.get());
            } else if (!fAnalyzerRequested && FactoryOf(fInstance)) {
                if (!fAnalyzerMaker)
                    fAnalyzerMaker = std::make_unique<TPeakAnalyzerMaker>(
                        fInstance, [self = QPointer<TWaveformDisplay>(this)](std::uint64_t iJob, Ref<IPeakAnalyzer> iAnalyzer) {
                            if (self)
                                GuiGuarded("TWaveformDisplay peaks", [&] { self->AdoptPeakAnalyzer(iJob, std::move(iAnalyzer)); });
                        });
                // Keeps further loads, such as those of a scroll while the worker is busy, from
                // queueing the same job again.
                fAnalyzerRequested = true;
                // The analyser to clear travels with the job that replaces it, so the worker
                // empties its cache before making the new one, which would otherwise find the old
                // peaks there.
                fAnalyzerMaker->Request(fAnalyzerJob, fItem, std::move(fAnalyzerToClear));
                fAnalyzerToClear = nullptr;
            }
        }
        // Pixels per unit of duration, and below it the time at the left edge. Width 800, zoom 4
        // and duration 100 give 32; offset 1500 then starts the view at 46.875.
        fResolution = (long double)w * fZoomLevel / duration;
        fOffsetTV = duration * fOffset / (double(w) * fZoomLevel);
        // GetData returning false keeps the spinner turning; the data is asked for again when
        // MSG_DATA_READY arrives.
        if (fPeakAnalyzer)
            fIncompleteData = !fPeakAnalyzer->GetData(fOffsetTV, fResolution, fPeakData);
        else
            fIncompleteData = fAnalyzerRequested;
    } else {
        // Without an item, a width or a duration there is nothing to analyse. The release also
        // disowns a pending request, so that its late result is not adopted.
        fIncompleteData = false;
        ReleasePeakAnalyzer();
        std::fill(fPeakData.begin(), fPeakData.end(), 0.0f);
    }
    if (fIncompleteData) {
        // Calling start() on a running timer restarts its interval, so frequent loads could hold
        // the spinner still.
        if (!fSpinnerTimer->isActive())
            fSpinnerTimer->start();
    } else {
        fSpinnerTimer->stop();
    }
    UpdateLayout();
    fImageValid = false;
}

void TWaveformDisplay::RenderImage()
{
    // Read once, so that the timeline, the waveform and fLastPaintPositionX agree on the position
    // while playback goes on.
    const double position = CurrentPosition();
    const double duration = ItemDuration();
    if (fOptions.Contains(woTimeline) && fTimelineImage.Height() > 0) {
        if (!fItem || !fItem->IsCueable() || duration <= 0)
            fTimelineImage.DrawEmpty(fSkin, fSkinManager, false);
        else
            fTimelineImage.DrawTimeline(fSkin, fSkinManager, 0,
                                        fOptions.Contains(woCurrentPositionLine) ? position : -1, fOffset, fResolution);
    }
    if (!fImage.isNull()) {
        QPainter painter(&fImage);
        // The cloned envelope and fTempPosition are passed beside the item, so a drag shows its
        // result while the stored envelope and marker are still unchanged.
        DrawWaveform(fInstance, painter, QRect(0, 0, fImage.width(), fImage.height()), fPeakData,
                     fEnvelopeDrag.Envelope.get(), fTempPosition, hasFocus(), position, fResolution, fOffsetTV,
                     fItem.get(), fSkinManager, fSkin, fOptions);
    }
    fLastPaintPositionX = PositionToPixel(position);
}

void TWaveformDisplay::PaintTo(QPainter& iPainter)
{
    // The data comes first because LoadData clears fImageValid. Each flag is set only after its
    // step has succeeded, so a step that throws is tried again at the next paint.
    if (!fDataValid) {
        LoadData();
        fDataValid = true;
    }
    if (!fImageValid) {
        RenderImage();
        fImageValid = true;
    }
    if (!fIncompleteData) {
        iPainter.drawImage(0, 0, fImage);
    } else {
        // The spinner goes onto a copy: drawn into fImage, its steps would pile up, and each one
        // would need the waveform rendered anew.
        fDoubleBuffer = fImage.copy();
        if (!fDoubleBuffer.isNull()) {
            QPainter buffer(&fDoubleBuffer);
            buffer.setRenderHint(QPainter::Antialiasing);
            // One and a half turns a second in 12 steps, so a new step about every 56 ms. A
            // fraction of 0.5 gives step 6, and the highest step is 11.
            const double seconds = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 * 1.5;
            const int step = int(std::trunc((seconds - std::floor(seconds)) * 12)) % 12;
            DrawBusySpinner(buffer, fDoubleBuffer.rect().center(), std::max(fDoubleBuffer.height() / 16, 1), step);
        }
        iPainter.drawImage(0, 0, fDoubleBuffer);
    }
    if (fTimelineImage.Height() >= 1)
        iPainter.drawImage(0, fImage.height(), fTimelineImage.Image());
}

void TWaveformDisplay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    GuiGuarded("TWaveformDisplay paint", [&] { PaintTo(painter); });
}

QImage TWaveformDisplay::RenderToImage()
{
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    PaintTo(painter);
    // An image takes only one active painter at a time, so this one ends before the scroll bar
    // gets its own.
    painter.end();
    // isHidden() tells whether the bar itself was hidden; isVisible() would also be false while
    // the whole control is not on screen.
    if (fOptions.Contains(woScrollbar) && !fScrollBar->isHidden()) {
        QPainter bar(&image);
        fScrollBar->render(&bar, fScrollBar->pos());
    }
    return image;
}

void TWaveformDisplay::resizeEvent(QResizeEvent* iEvent)
{
    QWidget::resizeEvent(iEvent);
    GuiGuarded("TWaveformDisplay resize", [&] {
        UpdateLayout();
        // The offset is kept in pixels and only limited to the new range: at zoom 4, going from
        // width 800 to 400 cuts 2400 to 1200. The time at the left edge can therefore shift.
        fOffset = ClampOffset(fOffset);
        UpdateScrollBar();
        InvalidateData();
    });
}

void TWaveformDisplay::wheelEvent(QWheelEvent* iEvent)
{
    if (fOptions.Contains(woMouseNavigation))
        GuiGuarded("TWaveformDisplay wheel", [&] {
            const int x = int(iEvent->position().x());
            // Only the sign counts: each event doubles or halves the zoom around the pointer,
            // however far the wheel turned.
            if (iEvent->angleDelta().y() > 0)
                ZoomIn(x);
            else if (iEvent->angleDelta().y() < 0)
                ZoomOut(x);
        });
    // Accepted even when navigation is off, so that a parent widget does not scroll instead.
    iEvent->accept();
}

void TWaveformDisplay::focusInEvent(QFocusEvent* iEvent)
{
    QWidget::focusInEvent(iEvent);
    // RenderImage passes hasFocus() to the drawing, so the picture made without focus is stale.
    InvalidateImage();
}

void TWaveformDisplay::focusOutEvent(QFocusEvent* iEvent)
{
    QWidget::focusOutEvent(iEvent);
    InvalidateImage();
}

void TWaveformDisplay::CheckPosition()
{
    if (!OnGetPosition)
        return;
    // Compares pixels, not times: at 4 pixels a second the image is rendered about 4 times a
    // second, although the timer fires 20 times.
    if (PositionToPixel(OnGetPosition()) != fLastPaintPositionX)
        InvalidateImage();
}

void TWaveformDisplay::ProcessMessage(const TMessageRec& iMessage)
{
    // Changes of the item redraw the image; the peaks are fetched again only if the first data
    // value has the detail bit. InvalidateImage asks for the repaint in both cases.
    if (fItem && iMessage.Sender != 0 && iMessage.Sender == fItem->GetObjectID()) {
        if (iMessage.MessageType == MSG_PLAYLISTITEM_CHANGE && !iMessage.Data.isEmpty()
            && (iMessage.Data.at(0).toULongLong() & kPeakChangeDetail) != 0)
            fDataValid = false;
        InvalidateImage();
    } else if (iMessage.MessageType == MSG_DATA_READY) {
        // LoadData asks the analyser again and stops the spinner once GetData reports complete
        // data.
        InvalidateData();
    }
}

// ---------------------------------------------------------------------------------------------
// Editing with the mouse

void TWaveformEnvelopeDrag::BeginNew(IEnvelope* iEnvelope, double iPosition, double iValue)
{
    // The new point goes into a clone, so the item's envelope stays as it is until Commit.
    // Original is not set, which is how Commit tells a new point from a moved one. If no clone can
    // be had, Point stays empty and Move and Commit do nothing.
    Clear();
    Envelope = Ref<IEnvelope>(dynamic_cast<IEnvelope*>(iEnvelope->Clone().get()));
    if (Envelope)
        Point = Envelope->AddPoint(iPosition, iValue, QString());
}

void TWaveformEnvelopeDrag::BeginMove(IEnvelope* iEnvelope, IEnvelopePoint* iPoint)
{
    Clear();
    // Held across both the lookup and the clone, so that the index still names the same point in
    // the copy. A point no longer in the envelope gives a negative index and leaves Point empty.
    TReadScope read(*iEnvelope);
    const int index = iEnvelope->IndexOf(iPoint);
    Envelope = Ref<IEnvelope>(dynamic_cast<IEnvelope*>(iEnvelope->Clone().get()));
    Original = Ref<IEnvelopePoint>(iPoint);
    Point = Envelope && index >= 0 ? Envelope->GetItem(index) : nullptr;
}

// Pulling the point well above or below the rectangle removes it from the clone, and coming back
// restores it. With top 0 and height 100, y from -5 to -1 counts as 0 and y from 99 to 104 as 99;
// anything further out removes it. Returns true even then, since the picture has changed.
bool TWaveformEnvelopeDrag::Move(const QRect& iRect, int iY, TEnvelopeDirection iDirection, double iPosition)
{
    if (!Envelope || !Point)
        return false;
    const int top = iRect.top();
    const int bottom = iRect.top() + iRect.height();  // exclusive
    int y = iY;
    if (y < top && y >= top - 5)
        y = top;
    else if (y >= bottom - 1 && y <= bottom + 4)
        y = bottom - 1;
    if (y < top || y > bottom - 1) {
        if (!Removed) {
            // Point still holds a reference, so the removed point survives and the same object can
            // be added again.
            Envelope->Remove(Point.get());
            Removed = true;
        }
    } else {
        if (Removed) {
            Envelope->Add(Point.get());
            Removed = false;
        }
        Point->SetPosition(iPosition);
        Point->SetValue(YToEnvelopeValue(iRect, y, iDirection));
    }
    return true;
}

bool TWaveformEnvelopeDrag::Commit(IEnvelope* iEnvelope, bool iMoved)
{
    // Takes the state out first, so the drag is over whichever way this returns.
    const TWaveformEnvelopeDrag drag = std::exchange(*this, TWaveformEnvelopeDrag());
    if (!drag.Point)
        return false;
    // A moved point is removed from or changed in the real envelope; a plain click leaves it
    // alone.
    if (drag.Original) {
        if (drag.Removed) {
            if (iEnvelope)
                iEnvelope->Remove(drag.Original.get());
            return true;
        }
        if (!iMoved)
            return false;
        drag.Original->SetPosition(drag.Point->GetPosition());
        drag.Original->SetValue(drag.Point->GetValue());
        return true;
    }
    // A new point needs a real drag: a click on the curve, or a point pulled out before the
    // release, adds nothing.
    if (!iMoved || drag.Removed || !iEnvelope)
        return false;
    iEnvelope->AddPoint(drag.Point->GetPosition(), drag.Point->GetValue(), QString());
    return true;
}

void TWaveformDisplay::ClearTemporaries()
{
    fTempPosition = TWaveformTempPosition();
    fEnvelopeDrag.Clear();
}

void TWaveformDisplay::ResetVolumeEnvelope()
{
    if (!fItem || !fItem->IsCueable())
        return;
    if (Ref<IEnvelope> envelope = fItem->GetVolumeEnvelope())
        envelope->Clear();
    InvalidateImage();
}

// Looks for the first element within iTolerance pixels, in a fixed order: envelope points, the
// envelope curve, cue markers, cue data. The first match wins, not the nearest, and ioInfo is
// changed only on a hit. HitTest must have filled in the coordinates and HitPosition, and holds
// the item's read lock.
bool TWaveformDisplay::HitPass(int iTolerance, TWaveformHitInfo& ioInfo)
{
    const double duration = ItemDuration();
    const int x = ioInfo.HitX;
    const int y = ioInfo.HitY;
    const auto near = [&](int iPixel) { return std::abs(x - iPixel) <= iTolerance; };
    if (fOptions.Contains(woVolumeEnvelope)) {
        if (Ref<IEnvelope> envelope = fItem->GetVolumeEnvelope()) {
            // The curve is mirrored about the middle, so both halves can be grabbed. The direction
            // records which half was hit, because a downward move means opposite changes of value
            // in the two.
            const int middle = int(std::trunc(fWaveformRect.top() + fWaveformRect.height() / 2.0));
            const TEnvelopeDirection direction = y >= middle ? edBelow : edAbove;
            const int count = envelope->GetCount();
            for (int i = 0; i < count; ++i) {
                Ref<IEnvelopePoint> point = envelope->GetItem(i);
                const int pixel = PositionToPixel(point->GetPosition());
                if (near(pixel)) {
                    ioInfo.HitType = htEnvelopePoint;
                    ioInfo.EnvelopePoint = point;
                    ioInfo.EnvelopeDirection = direction;
                    ioInfo.Offset = std::abs(x - pixel);
                    return true;
                }
            }
            const int offset
                = EnvelopeValueToOffset(fWaveformRect, envelope->GetValueAtPosition(ioInfo.HitPosition, duration));
            if (std::abs(y - (middle - offset)) <= iTolerance || std::abs(y - (middle + offset)) <= iTolerance) {
                ioInfo.HitType = htEnvelope;
                ioInfo.EnvelopeDirection = direction;
                return true;
            }
        }
    }
    for (int i = 0; i < CuePositionCount; ++i) {
        const auto type = TCuePositionType(i);
        const double stored = fItem->GetCuePosition(type);
        // 0 means the marker is not set. A negative value counts back from the end: with duration
        // 200, -10 stands for 190.
        if (stored == 0)
            continue;
        const int pixel = PositionToPixel(stored < 0 ? duration + stored : stored);
        if (near(pixel)) {
            ioInfo.HitType = htCuePosition;
            ioInfo.CuePositionType = type;
            ioInfo.CuePositionNegative = stored < 0;
            ioInfo.Offset = std::abs(x - pixel);
            return true;
        }
    }
    if (fOptions.Contains(woCueData)) {
        if (Ref<ICueData> cueData = fItem->GetCueData()) {
            // The read must end on every way out, so the loop records the hit and stops instead of
            // returning from inside the try.
            cueData->BeginRead();
            bool hit = false;
            try {
                const int count = cueData->GetCount();
                for (int i = 0; i < count && !hit; ++i) {
                    Ref<ICueDataItem> entry = cueData->GetItem(i);
                    const int pixel = entry ? PositionToPixel(entry->GetPosition()) : -1;
                    if (entry && near(pixel)) {
                        ioInfo.HitType = htCueData;
                        ioInfo.CueDataItem = entry;
                        ioInfo.Offset = std::abs(x - pixel);
                        hit = true;
                    }
                }
            } catch (...) {
                cueData->EndRead();
                throw;
            }
            cueData->EndRead();
            if (hit)
                return true;
        }
    }
    return false;
}

TWaveformHitInfo TWaveformDisplay::HitTest(int iX, int iY)
{
    TWaveformHitInfo info;
    if (!fItem || !fItem->IsCueable() || ItemDuration() == 0)
        return info;
    info.HitX = iX;
    info.HitY = iY;
    info.HitPosition = PixelToPosition(iX);
    info.HitOffset = fOffset;
    const QPoint point(iX, iY);
    if (fTimelineRect.contains(point)) {
        info.HitType = htTimeline;
        return info;
    }
    if (!fWaveformRect.contains(point))
        return info;
    fItem->BeginRead();
    bool hit = false;
    try {
        // The exact pass runs over everything before the one that allows a pixel. With the pointer
        // at pixel 100, cue data at 100 thus wins over an envelope point at 101, although points
        // are looked at first.
        hit = HitPass(0, info) || HitPass(1, info);
    } catch (...) {
        fItem->EndRead();
        throw;
    }
    fItem->EndRead();
    if (hit)
        return info;
    // The edges grab markers that are not set yet.
    if (fOffset == 0 && iX <= 1 && fItem->GetCuePosition(ptCueIn) == 0) {
        info.HitType = htCuePosition;
        info.CuePositionType = ptCueIn;
        info.Offset = iX;
        return info;
    }
    // True only when the end of the item is in view: at width 800 and zoom 4, offset 2400 puts it
    // at 3200 - 2400 = 800. The last two columns then grab the first of the two markers that is
    // still unset.
    if (iX >= width() - 2 && PositionToPixel(ItemDuration()) == width()) {
        for (TCuePositionType type : {ptFadeOut, ptCueOut})
            if (fItem->GetCuePosition(type) == 0) {
                info.HitType = htCuePosition;
                info.CuePositionType = type;
                info.Offset = width() - iX - 1;
                return info;
            }
    }
    info.HitType = htWaveform;
    return info;
}

void TWaveformDisplay::MouseDown(int iX, int iY)
{
    fMouseDownActivate = !hasFocus();
    if (fMouseDownActivate)
        setFocus(Qt::MouseFocusReason);
    // Kept for the whole gesture: later moves and the release work from what was under the pointer
    // here, not from what it passes over.
    fHitInfo = HitTest(iX, iY);
    fMouseDown = true;
    fMouseMovedWhileDown = false;
    if (fOptions.Contains(woReadOnly))
        return;
    switch (fHitInfo.HitType) {
    case htCuePosition:
        if (!fOptions.Contains(woLiveUpdate)) {
            fTempPosition.Have = true;
            fTempPosition.Type = fHitInfo.CuePositionType;
            // Stored in the marker's own form: for one that counts from the end, a hit at 190 of
            // 200 becomes -10.
            fTempPosition.Value = fHitInfo.HitPosition - (fHitInfo.CuePositionNegative ? ItemDuration() : 0);
            if (OnSelectCueMarker)
                OnSelectCueMarker(fHitInfo.CuePositionType);
        }
        break;
    case htCueData:
        if (OnSelectCueDataItem)
            OnSelectCueDataItem(fHitInfo.CueDataItem.get());
        break;
    case htEnvelope:
        if (Ref<IEnvelope> envelope = fItem->GetVolumeEnvelope()) {
            // Pressing on the curve shows a new point at once, but only in the clone.
            fEnvelopeDrag.BeginNew(envelope.get(), fHitInfo.HitPosition,
                                   YToEnvelopeValue(fWaveformRect, fHitInfo.HitY, fHitInfo.EnvelopeDirection));
            InvalidateImage();
        }
        break;
    case htEnvelopePoint:
        if (Ref<IEnvelope> envelope = fItem->GetVolumeEnvelope())
            fEnvelopeDrag.BeginMove(envelope.get(), fHitInfo.EnvelopePoint.get());
        break;
    default:
        break;
    }
}

void SetWaveformHitCursor(QWidget* iWidget, TWaveformHitType iHitType)
{
    switch (iHitType) {
    case htCuePosition:
    case htCueData:
        iWidget->setCursor(Qt::SplitHCursor);
        break;
    case htEnvelope:
        iWidget->setCursor(Qt::SizeVerCursor);
        break;
    case htEnvelopePoint:
        iWidget->setCursor(Qt::SizeAllCursor);
        break;
    default:
        iWidget->unsetCursor();
        break;
    }
}

void TWaveformDisplay::MouseMove(int iX, int iY, bool iButtonDown)
{
    if (fOptions.Contains(woReadOnly))
        return;
    // fMouseDown is needed as well as the button: a press that began elsewhere, or one cancelled
    // by SetItem, counts as hovering.
    if (!iButtonDown || !fMouseDown) {
        SetWaveformHitCursor(this, HitTest(iX, iY).HitType);
        return;
    }
    // A move event at the pressed spot is no drag yet. Once the pointer has moved, coming back to
    // that spot still counts as one.
    if (!fMouseMovedWhileDown && iX == fHitInfo.HitX && iY == fHitInfo.HitY)
        return;
    fMouseMovedWhileDown = true;
    if (!fItem)
        return;
    const double duration = ItemDuration();
    switch (fHitInfo.HitType) {
    case htWaveform:
        if (fOptions.Contains(woMouseNavigation)) {
            const int grabbed = PositionToPixel(fHitInfo.HitPosition);
            // grabbed + fOffset is the virtual pixel of the pressed time, and the new offset puts
            // it under the pointer. Pressed at 300 with offset 500 it is 800; moving to 250 gives
            // offset 550.
            fOffset = ClampOffset(grabbed + fOffset - iX);
            UpdateScrollBar();
            InvalidateData();
        }
        break;
    case htCuePosition: {
        double position = 0;
        // Outside the waveform the position stays 0, the value for an unset marker, so dragging a
        // marker out removes it.
        if (fWaveformRect.contains(iX, iY)) {
            position = std::clamp(PixelToPosition(iX + fHitInfo.Offset), 0.0, duration);
            if (fHitInfo.CuePositionNegative)
                position -= duration;
        }
        if (fOptions.Contains(woLiveUpdate)) {
            fItem->SetCuePosition(fHitInfo.CuePositionType, position);
        } else {
            fTempPosition.Have = true;
            fTempPosition.Type = fHitInfo.CuePositionType;
            fTempPosition.Value = position;
            InvalidateData();
        }
        break;
    }
    case htCueData:
        // Cue data has no temporary copy: the entry itself changes with each move, whether or not
        // live update is on.
        if (fHitInfo.CueDataItem)
            fHitInfo.CueDataItem->SetPosition(std::clamp(PixelToPosition(iX + fHitInfo.Offset), 0.0, duration));
        update();
        break;
    case htEnvelope:
    case htEnvelopePoint: {
        // Limited to the visible columns, so a point can leave the picture only vertically, which
        // is what removes it.
        const int x = std::clamp(iX + fHitInfo.Offset, 0, std::max(width() - 1, 0));
        if (fEnvelopeDrag.Move(fWaveformRect, iY, fHitInfo.EnvelopeDirection,
                               std::clamp(PixelToPosition(x), 0.0, duration)))
            InvalidateImage();
        break;
    }
    default:
        break;
    }
}

void TWaveformDisplay::MouseUp(int iX, int)
{
    fMouseDown = false;
    if (fOptions.Contains(woReadOnly))
        return;
    unsetCursor();
    if (!fItem)
        return;
    const auto seek = [&](double iPosition) {
        if (OnSetPosition)
            OnSetPosition(iPosition);
    };
    // A copy, because a callback may set another item and SetItem resets fHitInfo.
    const TWaveformHitInfo hit = fHitInfo;
    if (hit.HitType == htCuePosition && fMouseMovedWhileDown) {
        if (!fOptions.Contains(woLiveUpdate) && fTempPosition.Have) {
            const TWaveformTempPosition temp = fTempPosition;
            // Cleared before the item is changed, so that a redraw caused by the change shows the
            // stored marker and not the temporary one.
            fTempPosition = TWaveformTempPosition();
            fItem->SetCuePosition(temp.Type, temp.Value);
            InvalidateData();
        }
        if (fOptions.Contains(woCueDataTest)) {
            // Read back from the item, which also covers live update, where no temporary position
            // exists.
            const double stored = fItem->GetCuePosition(hit.CuePositionType);
            seek(stored < 0 ? ItemDuration() + stored : stored);
        }
        return;
    }
    if (hit.HitType == htEnvelopePoint || hit.HitType == htEnvelope) {
        // Commit decides by the moved flag whether the clone's point reaches the item; the clone
        // is dropped either way.
        fEnvelopeDrag.Commit(fItem->GetVolumeEnvelope().get(), fMouseMovedWhileDown);
        ClearTemporaries();
        InvalidateImage();
        return;
    }
    if (fTempPosition.Have) {
        // A marker clicked without a move: nothing changes.
        fTempPosition = TWaveformTempPosition();
        InvalidateImage();
    }
    // The drag has already scrolled the view or moved the entry; only a click seeks.
    if (fMouseMovedWhileDown)
        return;
    switch (hit.HitType) {
    case htWaveform:
    case htTimeline:
        seek(PixelToPosition(iX));
        break;
    case htCuePosition: {
        const double stored = fItem->GetCuePosition(hit.CuePositionType);
        // A click on a marker goes to its exact stored position, not to the time under the
        // pointer, which can be a pixel off.
        seek(stored < 0 ? ItemDuration() + stored : stored);
        break;
    }
    case htCueData:
        if (hit.CueDataItem)
            seek(hit.CueDataItem->GetPosition());
        break;
    default:
        break;
    }
}

void TWaveformDisplay::mousePressEvent(QMouseEvent* iEvent)
{
    if (iEvent->button() == Qt::LeftButton
        && (!fOptions.Contains(woReadOnly) || fOptions.Contains(woMouseNavigation))) {
        const QPoint p = iEvent->position().toPoint();
        GuiGuarded("TWaveformDisplay mouse", [&] { MouseDown(p.x(), p.y()); });
    }
    QWidget::mousePressEvent(iEvent);
}

void TWaveformDisplay::mouseMoveEvent(QMouseEvent* iEvent)
{
    const QPoint p = iEvent->position().toPoint();
    // buttons() gives the buttons held; for a move event, button() is always NoButton.
    const bool down = (iEvent->buttons() & Qt::LeftButton) != 0;
    GuiGuarded("TWaveformDisplay mouse", [&] { MouseMove(p.x(), p.y(), down); });
}

void TWaveformDisplay::mouseReleaseEvent(QMouseEvent* iEvent)
{
    // A release without a press recorded here, or after SetItem cancelled it, must neither commit
    // nor seek.
    if (iEvent->button() == Qt::LeftButton && fMouseDown) {
        const QPoint p = iEvent->position().toPoint();
        GuiGuarded("TWaveformDisplay mouse", [&] { MouseUp(p.x(), p.y()); });
    }
    QWidget::mouseReleaseEvent(iEvent);
}

void TWaveformDisplay::contextMenuEvent(QContextMenuEvent* iEvent)
{
    // popup() returns at once, so this handler does not wait for the menu to close.
    if (fItem && !fOptions.Contains(woReadOnly))
        fPopupMenu->popup(iEvent->globalPos());
    iEvent->accept();
}
