// The mix editor over a real playlist of generated WAV items on the offline engine: lanes placed
// at the items' mix points (checked in pixels at a known zoom), mouse gestures writing start-next,
// fade-out, padding and cue positions into the items, snapping to a ramp and the ramp overlay,
// undo and redo with their bound, the MIXEDITOR commands, and the preview pulled frame by frame
// from the test's PFL card. Screenshots next to the binary: test_gui_mixeditor.png.
#include "../playout/playout_test_bed.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "audio/containers/multi_track_container_playlist_item.h"
#include "audio/mux/multi_playlist.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_types.h"
#include "app/filedata/file_data.h"
#include "classes/envelope/envelope.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "processing/params/dsp_parameters.h"
#include "processing/registry/processing_classes.h"
#include "gui/dialogs/dialogs.h"
#include "gui/mixeditor/mix_editor.h"
#include "gui/mixeditor/multi_waveform_editor.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/playlist_intf.h"
#include "playout/sources/source_control.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMimeData>
#include <QtGui/QDropEvent>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>

#include <cmath>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;
using namespace MixEditor;

namespace {

// Runs up to five rounds of the event loop, ending a round when nothing is pending or about 10 ms
// have passed. It waits for no particular result, so tests that need a queued message to arrive
// call it in a loop with their own deadline.
void Pump()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Mouse events as the window system delivers them, with the modifiers a move carries (which
// QTest's moves cannot).
void Mouse(QWidget* iWidget, QEvent::Type iType, QPoint iPoint, Qt::MouseButton iButton, Qt::MouseButtons iButtons,
           Qt::KeyboardModifiers iModifiers = {})
{
    // iButton is the button that caused the event and iButtons those held once it has happened: a
    // press passes the left button twice, a move passes no cause but the held button, a release
    // the cause with nothing held. The event can live on the stack because sendEvent delivers it
    // before returning.
    QMouseEvent event(iType, QPointF(iPoint), QPointF(iWidget->mapToGlobal(iPoint)), iButton, iButtons, iModifiers);
    QCoreApplication::sendEvent(iWidget, &event);
}

// One complete left-button gesture: press, a move to halfway, a move to the target, release there.
// Delivery is synchronous, so whatever the release commits can be checked on the next line. With
// iFrom equal to iTo the moves go nowhere, which is how the envelope test makes a click without a
// drag.
void Drag(QWidget* iWidget, QPoint iFrom, QPoint iTo, Qt::KeyboardModifiers iModifiers = {})
{
    Mouse(iWidget, QEvent::MouseButtonPress, iFrom, Qt::LeftButton, Qt::LeftButton, iModifiers);
    Mouse(iWidget, QEvent::MouseMove, (iFrom + iTo) / 2, Qt::NoButton, Qt::LeftButton, iModifiers);
    Mouse(iWidget, QEvent::MouseMove, iTo, Qt::NoButton, Qt::LeftButton, iModifiers);
    Mouse(iWidget, QEvent::MouseButtonRelease, iTo, Qt::LeftButton, Qt::NoButton, iModifiers);
}

// Sends one key event with the modifiers exactly as given; nothing is worked out from iKey. A
// caller can therefore release Shift while the modifiers still report it as held, as the Shift
// test does.
void Key(QWidget* iWidget, QEvent::Type iType, int iKey, Qt::KeyboardModifiers iModifiers)
{
    QKeyEvent event(iType, iKey, iModifiers);
    QCoreApplication::sendEvent(iWidget, &event);
}

// Describes one generated item, with times in seconds. The tests fill it by position, as {title,
// duration, level, cues, padding, tone}, so a new field belongs at the end: inserting one earlier
// would shift the values in the tables below.
struct TItemSpec {
    QString Title;
    // Sets both the length of the generated WAV and the duration told to the item, so the lane's
    // width and the sound agree.
    double Duration = 0;
    // Tests that listen give overlapping items different levels, so that the sum tells who is
    // playing: 0.25 alone is A, 0.5 alone is B, and 0.75 is both together.
    float Level = 0.25f;
    std::vector<std::pair<TCuePositionType, double>> Cues;
    double Padding = 0;
    // A sine of the level's amplitude instead of a constant level (for the eye).
    bool Tone = false;
};

// The lanes' width for the tests' pixel arithmetic: 500 pixels at 20 pixels per second.
constexpr int kLaneWidth = 500;
// Makes the pixel sums come out whole: a drag of 20 pixels is 1 s and one of 40 is 2 s, so results
// can be compared exactly instead of within a tolerance. At this zoom 500 pixels show 25 s.
constexpr double kPixelsPerSecond = 20;

// Base of the tests: it owns the bed whose instance the playlists, editors and windows are built
// on, and makes lists and zoomed editors from short specs. GoogleTest constructs a new fixture for
// every test, so settings written into the instance's configuration last for one test, but do
// carry over between the cases looped through inside it.
class MixEditorTest : public ::testing::Test {
protected:
    MixEditorTest()
    {
        // Switched on before a test body runs, so that no dialog waits for a person during the
        // run; the destructor switches it back for the tests that follow.
        SetDialogsNonInteractive(true);
        // The node is the program's (its playout module declares it); the test assigns it.
        fBed.instance()->GetPlaybackRouting()->SetSingleAssignment(u"MixEditor"_s, u"TEST:PFL"_s);
    }
    ~MixEditorTest() override
    {
        // The destructor's body runs before fBed is destroyed, so messages still queued are
        // handled while the instance exists. Editors held in a test's local variables are already
        // gone by then.
        Pump();
        SetDialogsNonInteractive(false);
    }

    // Builds a new playlist with its own items from the specs, in order. Tests that loop over
    // cases call it again for every case, because gestures write into the items and one case's
    // edits would otherwise become the next one's starting point.
    Ref<IPlaylist> MakePlaylist(const std::vector<TItemSpec>& iSpecs)
    {
        Ref<IPlaylist> playlist = FactoryOf(fBed.instance())->CreatePlaylist();
        for (const TItemSpec& spec : iSpecs) {
            // The two generators take different lengths: ToneWav is given seconds, ConstantWav a
            // count of frames, hence the multiplication by kRate. The cast cuts off a fraction of
            // a frame.
            Ref<playouttest::TMemoryItem> item = fBed.Item(
                spec.Tone ? playouttest::ToneWav(spec.Duration, 330, spec.Level)
                          : playouttest::ConstantWav(std::int64_t(spec.Duration * playouttest::kRate), spec.Level),
                spec.Title);
            item->SetDuration(spec.Duration);
            for (const auto& [type, value] : spec.Cues)
                item->SetCuePosition(type, value);
            item->SetPadding(spec.Padding);
            playlist->Add(static_cast<IPlaylistItem*>(item.get()));
        }
        return playlist;
    }
    // Returns a borrowed pointer: nothing here holds a reference beyond the call, so the playlist
    // has to outlive its use.
    IPlaylistItem* Item(IPlaylist* iPlaylist, int iIndex) { return iPlaylist->GetItem(iIndex).get(); }

    // Sized so its lanes are kLaneWidth wide, shown, and zoomed to 20 pixels per second.
    std::unique_ptr<TMultiWaveformEditor> MakeEditor(IPlaylist* iPlaylist)
    {
        auto editor = std::make_unique<TMultiWaveformEditor>(nullptr, fBed.instance(), nullptr);
        // The vertical scroll bar takes its width from the control, and that width depends on the
        // style. Adding it to the control's size leaves the lanes 500 pixels on whatever style the
        // test runs with.
        const int bar = editor->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, editor.get());
        editor->resize(kLaneWidth + bar, 420);
        editor->show();
        editor->SetPlaylist(iPlaylist);
        // Asks for a span of 500 / 20 = 25 s starting at 0, which gives 20 pixels per second with
        // the left edge at time 0. A lane pixel x is then simply time * 20. The layout that
        // follows is needed before a test reads a lane's rectangles.
        editor->ZoomTo(kLaneWidth / kPixelsPerSecond, 0);
        Layout(editor.get());
        return editor;
    }
    // Paints once, which places the lanes' rectangles.
    static void Layout(TMultiWaveformEditor* iEditor) { iEditor->RenderToImage(); }
    // Gives a point at the given x in a lane; despite the name the x is passed through unchecked
    // and may lie outside the lane, which the long drags to the left make use of. It reads
    // DrawRect, so the lanes must have been laid out since they last moved. In a lane 100 pixels
    // high the point is 25 below the top.
    static QPoint LaneMiddle(TMultiWaveformEditor* iEditor, int iLane, int iX)
    {
        // A quarter down the lane: clear of the envelope line at the edges and of the middle.
        const QRect r = iEditor->Lane(iLane).DrawRect;
        return {iX, r.top() + r.height() / 4};
    }
    // Takes the padding permission away in this test's configuration. Call it before making the
    // editor whose PaddingAllowed is to reflect it. It stays in force for later cases of the same
    // test unless the setting is written again.
    void ForbidPadding()
    {
        fBed.instance()->GetConfig()->WriteString(u"passwords"_s, u"UserTaskLevels"_s, u"Padding"_s, u"Disabled"_s);
    }

    playouttest::TPlayoutBed fBed;
};

// ---------------------------------------------------------------------------------------------
// Placement

TEST_F(MixEditorTest, LanesStandAtTheirMixPointsInPixels)
{
    // One list of items and the placement expected of it. Offsets and Previous have one entry per
    // item, in list order.
    struct Case {
        const char* Name;
        std::vector<TItemSpec> Items;
        // The earliest cue-in among the unpadded items, in editor time. The third case shows the
        // difference: A is padded, so B's cue-in at 2 s counts rather than A's at 0.5 s.
        double FirstCueIn;
        std::vector<double> Offsets;
        // Index of the lane whose mix point places this one, or -1 for a first or padded lane. In
        // the first case D has 1, not 2, because padded C is skipped in the chain.
        std::vector<int> Previous;
        // The end of the last unpadded lane. In the first case that is D at 17.5 + 5 = 22.5
        // although padded C reaches 19 + 6 = 25, and D's cue-out at 4 s does not shorten it.
        double Total;
    };
    // First case: A's start-next at 8 has to meet B's preroll point, 1.5 s into B, so B starts at
    // 6.5; B's fade-out then falls at 6.5 + 11 = 17.5, where D starts. Second case: A's start-next
    // 0.5 lies before its cue-in 1, so the fade-out 9 places B, and B's cue-out 10 wins over its
    // fade-out 11, putting C at 9 + 10 = 19.
    const std::vector<Case> cases {
        {"start-next, preroll, fade-out, padding, cue-out",
         {{u"A"_s, 10, 0.25f, {{ptCueIn, 1}, {ptStartNext, 8}}},
          // Preroll 0.5 s after its cue-in: the cue-in lies that much before the mix point.
          {u"B"_s, 12, 0.25f, {{ptCueIn, 1}, {ptPreroll, 1.5}, {ptFadeOut, 11}}},
          // Padded: 2 s after the mix point, which it leaves where it is.
          {u"C"_s, 6, 0.25f, {{ptCueIn, 0.5}}, 2},
          {u"D"_s, 5, 0.25f, {{ptCueOut, 4}, {ptStartNext, 4.5}}}},
         1.0,
         {0, 8 - 1 - 0.5, 17.5 + 2 - 0.5, 17.5},
         {-1, 0, -1, 1},
         22.5},
        {"points before the cue-in are ignored, a cue-out caps the end",
         {{u"A"_s, 10, 0.25f, {{ptCueIn, 1}, {ptStartNext, 0.5}, {ptFadeOut, 9}}},
          {u"B"_s, 12, 0.25f, {{ptCueOut, 10}, {ptFadeOut, 11}}},
          {u"C"_s, 4, 0.25f, {}}},
         1.0,
         {0, 9, 19},
         {-1, 0, 1},
         23},
        {"a padded first item stands padding after the first unpadded cue-in",
         {{u"A"_s, 6, 0.25f, {{ptCueIn, 0.5}}, 3}, {u"B"_s, 10, 0.25f, {{ptCueIn, 2}}}},
         2.0,
         {2 + 3 - 0.5, 0},
         {-1, -1},
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IPlaylist> playlist = MakePlaylist(c.Items);
        auto editor = MakeEditor(playlist.get());
        ASSERT_EQ(editor->LaneCount(), int(c.Items.size()));
        EXPECT_DOUBLE_EQ(editor->FirstCueIn(), c.FirstCueIn);
        EXPECT_DOUBLE_EQ(editor->TotalDuration(), c.Total);
        // The height at vertical zoom 0, the setting a new editor has here.
        const int laneHeight = 100;
        // The first lane begins on the title's last pixel row, hence one less than its height; the
        // others follow 101 pixels apart.
        const int top = editor->TitleRect().height() - 1;
        for (int i = 0; i < editor->LaneCount(); ++i) {
            SCOPED_TRACE(i);
            const TWaveformInfo& lane = editor->Lane(i);
            EXPECT_DOUBLE_EQ(lane.PlaybackOffset, c.Offsets[std::size_t(i)]);
            EXPECT_EQ(lane.PreviousItemIndex, c.Previous[std::size_t(i)]);
            // 20 pixels per second from the left edge; one divider pixel between lanes.
            const int left = int(std::trunc(c.Offsets[std::size_t(i)] * kPixelsPerSecond));
            // QRect::right() is the last column inside the rectangle, so the expected waveform
            // covers the end pixel too: an item from 0 to 10 s spans columns 0 to 200. B of the
            // first case, from 6.5 to 18.5 s, runs from 130 to 370.
            const int right = int(std::trunc((c.Offsets[std::size_t(i)] + c.Items[std::size_t(i)].Duration) * kPixelsPerSecond));
            EXPECT_EQ(lane.WaveformRect.left(), left);
            EXPECT_EQ(lane.WaveformRect.right(), right);
            EXPECT_EQ(lane.DrawRect.top(), top + i * (laneHeight + 1));
            EXPECT_EQ(lane.DrawRect.height(), laneHeight);
        }
    }
}

TEST_F(MixEditorTest, LanesFollowChangesMadeElsewhere)
{
    Ref<IPlaylist> playlist = MakePlaylist({{u"A"_s, 10, 0.25f, {{ptStartNext, 8}}}, {u"B"_s, 12, 0.25f, {{ptCueIn, 1}}}});
    auto editor = MakeEditor(playlist.get());
    ASSERT_DOUBLE_EQ(editor->Lane(1).PlaybackOffset, 7);
    // Another window moves A's mix point: the change message places the lanes again.
    Item(playlist.get(), 0)->SetCuePosition(ptStartNext, 5);
    // The change arrives through a message queue, so the test polls. The loop ends as soon as the
    // lane moves, and the 20 s limit matters only for a failing run. B's cue-in at 1 s then meets
    // the new mix point 5, giving an offset of 4 and an end at 4 + 12 = 16.
    QElapsedTimer waited;
    waited.start();
    while (editor->Lane(1).PlaybackOffset == 7 && waited.elapsed() < 20000)
        Pump();
    EXPECT_DOUBLE_EQ(editor->Lane(1).PlaybackOffset, 4);
    EXPECT_DOUBLE_EQ(editor->TotalDuration(), 16);
}

// Checks the same list at two levels: the waveform editor rejects a list containing a break as a
// whole, while the window filters first and hands over what can be placed.
TEST_F(MixEditorTest, ItemsThatCannotBeCuedAreRefusedByTheEditorAndLeftOutByTheWindow)
{
    Ref<IPlaylist> playlist = MakePlaylist({{u"A"_s, 10, 0.25f, {{ptStartNext, 8}}}});
    Ref<TBreakPlaylistItem> pause = Create<TBreakPlaylistItem>(fBed.instance());
    pause->SetTitle(u"News break"_s);
    playlist->Add(static_cast<IPlaylistItem*>(pause.get()));
    // MakePlaylist always starts a new list, so B is made in one of its own and then added behind
    // the break. The playlist ends up as A, break, B.
    Ref<IPlaylist> rest = MakePlaylist({{u"B"_s, 12, 0.25f, {{ptCueIn, 1}}}});
    playlist->Add(rest->GetItem(0).get());

    TMultiWaveformEditor editor(nullptr, fBed.instance(), nullptr);
    // A try block instead of EXPECT_THROW because the message is checked as well; it must name the
    // item. ADD_FAILURE records a missing exception and lets the remaining checks run.
    try {
        editor.SetPlaylist(playlist.get());
        ADD_FAILURE() << "a break has no audio to place";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Cannot handle item News break"_s);
    }
    EXPECT_EQ(editor.LaneCount(), 0) << "the editor is left empty";
    EXPECT_DOUBLE_EQ(editor.TotalDuration(), 0);

    TMixEditorForm form(nullptr, fBed.instance(), nullptr);
    form.SetPlaylist(playlist.get());
    ASSERT_EQ(form.WaveformEditor()->LaneCount(), 2);
    // Lane numbers and list positions differ once an item is left out: lane 1 is the playlist's
    // item 2. Code going from a lane back to the list cannot reuse the index.
    EXPECT_EQ(form.WaveformEditor()->Lane(1).Item.get(), playlist->GetItem(2).get());
    EXPECT_DOUBLE_EQ(form.WaveformEditor()->Lane(1).PlaybackOffset, 7) << "B follows A as if the break were not there";
    EXPECT_EQ(playlist->GetCount(), 3) << "the caller's list keeps everything";
}

TEST_F(MixEditorTest, ZoomScrollAndVerticalZoomKeepTheirBounds)
{
    Ref<IPlaylist> playlist = MakePlaylist({{u"A"_s, 10, 0.25f, {{ptStartNext, 8}}}, {u"B"_s, 12, 0.25f, {}}});
    auto editor = MakeEditor(playlist.get());
    ASSERT_DOUBLE_EQ(editor->TotalDuration(), 20);
    // A's mix point at 8 plus B's 12 s make 20 s, so fitting the 500 pixels gives 25 pixels per
    // second.
    editor->ZoomOutFull();
    EXPECT_DOUBLE_EQ(double(editor->Resolution()), kLaneWidth / 20.0) << "the whole mix fits the width";
    EXPECT_EQ(editor->HorizontalScrollBar()->maximum(), 0);
    editor->ZoomOut(-1);
    EXPECT_DOUBLE_EQ(double(editor->Resolution()), kLaneWidth / 20.0) << "no zooming out beyond the fit";

    // The time under the reference pixel stays under it.
    const double before = editor->XToTime(100);
    // Zooming in doubles the resolution, here from 25 to 50 pixels per second. The time under
    // pixel 100 was 4 s and may shift by the time of one pixel, 0.02 s, since scrolling goes by
    // whole pixels.
    editor->ZoomIn(100);
    EXPECT_DOUBLE_EQ(double(editor->Resolution()), kLaneWidth / 10.0);
    EXPECT_NEAR(editor->XToTime(100), before, 1.0 / double(editor->Resolution()));
    EXPECT_GT(editor->HorizontalScrollBar()->maximum(), 0);
    editor->SetOffset(1000000);
    // At 50 pixels per second the 20 s mix is 1000 pixels long and the largest offset is 999, its
    // last pixel. The limit is thus the length of the mix and not the length less the visible
    // width, which would be 500.
    EXPECT_EQ(editor->Offset(), int(std::lround(10 * kLaneWidth / 10.0 * 2)) - 1) << "scrolling stops at the end";

    // The height is 100 * 2^zoom with the zoom held between -2 and 4: -5 gives 100 / 4 = 25 and 9
    // gives 100 * 16 = 1600, while -1 and 2 pass unchanged.
    for (const auto& [asked, height] : std::vector<std::pair<int, int>> {{-5, 25}, {-1, 50}, {2, 400}, {9, 1600}}) {
        editor->SetVerticalZoom(asked);
        Layout(editor.get());
        EXPECT_EQ(editor->Lane(0).DrawRect.height(), height) << asked;
        // Changing the height changes how far the lanes can scroll, so the old scroll offset has
        // to be brought back into range. When the lanes all fit, the limit is 0 and not a negative
        // number.
        EXPECT_LE(editor->VScrollOffset(), std::max(0, editor->WaveformTotalHeight() - editor->WaveformAreaHeight()));
    }

    // A wider control keeps the time span it showed.
    editor->SetVerticalZoom(0);
    // Shows 10 s from 5 s on. After the resize the same 10 s must fill 750 pixels instead of 500,
    // so the right edge is measured at the new TotalWidth.
    editor->ZoomTo(10, 5);
    const double left = editor->XToTime(0);
    const double right = editor->XToTime(editor->TotalWidth());
    editor->resize(editor->width() + 250, editor->height());
    EXPECT_NEAR(editor->XToTime(0), left, 0.05);
    EXPECT_NEAR(editor->XToTime(editor->TotalWidth()), right, 0.05);
}

// A container takes one low lane for itself and one more for every track it holds, so this list of
// two items gives four lanes: A, the container, its voice and its bed.
TEST_F(MixEditorTest, AnExpandedContainerShowsItsTracksAtTheirOffsets)
{
    Ref<IPlaylist> playlist = MakePlaylist({{u"A"_s, 10, 0.25f, {{ptStartNext, 8}}}});
    Ref<TMultiTrackContainerPlaylistItem> container = Create<TMultiTrackContainerPlaylistItem>(fBed.instance());
    container->SetTitle(u"Tracks"_s);
    Ref<playouttest::TMemoryItem> voice = fBed.Item(playouttest::ConstantWav(4 * playouttest::kRate, 0.5f), u"Voice"_s);
    voice->SetDuration(4);
    voice->SetCuePosition(ptCueIn, 0.5);
    Ref<playouttest::TMemoryItem> bed = fBed.Item(playouttest::ConstantWav(6 * playouttest::kRate, 0.1f), u"Bed"_s);
    bed->SetDuration(6);
    container->GetPlaylist()->AddItem(voice.get(), 1.5, false, 0, 0, nullptr);
    container->GetPlaylist()->AddItem(bed.get(), 0, false, 0, 0, nullptr);
    container->ContentChanged();
    playlist->Add(static_cast<IPlaylistItem*>(container.get()));

    auto editor = MakeEditor(playlist.get());
    ASSERT_EQ(editor->LaneCount(), 4);
    EXPECT_TRUE(editor->Lane(1).Expanded);
    EXPECT_EQ(editor->Lane(1).DrawRect.height(), 20);
    const double start = editor->Lane(1).PlaybackOffset;
    // The container's cue-in is asked for rather than written as a number because it is an
    // effective value, worked out by the container. Track offsets count from the container's own
    // start, so voice stands 1.5 s after it and the bed right on it.
    EXPECT_DOUBLE_EQ(start, 8 - container->GetEffectiveCuePosition(ptCueIn));
    EXPECT_DOUBLE_EQ(editor->Lane(2).PlaybackOffset, start + 1.5);
    EXPECT_DOUBLE_EQ(editor->Lane(3).PlaybackOffset, start);
    EXPECT_EQ(editor->Lane(2).Level, 1);

    // A track cannot be dragged so far left that its cue-in lies before the container's start.
    const int x = editor->Lane(2).WaveformRect.left() + 30;
    // 200 pixels are 10 s, which would put voice at 1.5 - 10 = -8.5. It stops at -0.5, where its
    // cue-in at 0.5 s falls exactly on the container's start.
    Drag(editor.get(), LaneMiddle(editor.get(), 2, x), LaneMiddle(editor.get(), 2, x - 200));
    EXPECT_DOUBLE_EQ(container->GetPlaylist()->GetEntry(0).Offset, -0.5);
    EXPECT_EQ(container->GetPlaylist()->GetEntry(0).Item.get(), static_cast<IPlaylistItem*>(voice.get()));
    // Compared with the start noted before the drag, so the check would also fail if the container
    // itself had moved.
    EXPECT_DOUBLE_EQ(editor->Lane(2).PlaybackOffset, start - 0.5);
}

// ---------------------------------------------------------------------------------------------
// Gestures

TEST_F(MixEditorTest, DraggingLanesAndMarkersWritesTheMixIntoTheItems)
{
    // The values read back after a drag. The defaults are those the items start with, in the order
    // in which the case rows list them; an unset fade-out reads as 0.
    struct Expect {
        double StartNextA = 8;
        double FadeOutA = 0;
        double PaddingB = 0;
        double CueInB = 1;
        double PaddingC = 2;
    };
    // One drag and the values it should leave, with x in lane pixels. The start-next moves with
    // the lane: 40 pixels left is 8 - 2 = 6. To the right, 80 pixels would put it at 12, which is
    // 2 s or 40 pixels past A's end, more than the 16 allowed, so a padding of 12 - 8 = 4 is
    // written and the start-next stays at 8.
    struct Case {
        const char* Name;
        // 1 is B's lane. 3 is no lane of its own but marks the case that drags padded C, whose
        // lane is 2 and whose pixels are worked out in the loop.
        int Lane;
        int FromX;
        int ToX;
        Qt::KeyboardModifiers Modifiers;
        bool PaddingAllowed;
        Expect Result;
    };
    // A: 0..10 s, start-next 8. B: cue-in 1, at 7 s (x 140..380). C: padded 2 s, at 17 s.
    const std::vector<Case> cases {
        {"left by 2 s: the start-next 2 s earlier", 1, 260, 220, {}, true, {6, 0, 0, 1, 2}},
        {"Shift: the fade-out instead", 1, 260, 220, Qt::ShiftModifier, true, {8, 6, 0, 1, 2}},
        {"right, within the item", 1, 260, 280, {}, true, {9, 0, 0, 1, 2}},
        {"right past the end by more than 16 px: a padding", 1, 260, 340, {}, true, {8, 0, 4, 1, 2}},
        {"right past the end without the permission: the end", 1, 260, 340, {}, false, {10, 0, 0, 1, 2}},
        {"Ctrl: a padding", 1, 260, 280, Qt::ControlModifier, true, {8, 0, 1, 1, 2}},
        {"Ctrl without the permission: the mix point", 1, 260, 280, Qt::ControlModifier, false, {9, 0, 0, 1, 2}},
        {"a padded lane adjusts its padding", 3, 0, 0, {}, true, {8, 0, 0, 1, 1}},
        {"the cue-in marker of the second lane", 1, 160, 180, {}, true, {8, 0, 0, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Written in both directions in every round, since the configuration outlives a case and
        // the rows alternate between allowed and forbidden.
        if (!c.PaddingAllowed)
            ForbidPadding();
        else
            fBed.instance()->GetConfig()->WriteString(u"passwords"_s, u"UserTaskLevels"_s, u"Padding"_s, u"Anyone"_s);
        Ref<IPlaylist> playlist = MakePlaylist({{u"A"_s, 10, 0.25f, {{ptStartNext, 8}}},
                                                {u"B"_s, 12, 0.25f, {{ptCueIn, 1}}},
                                                {u"C"_s, 6, 0.25f, {}, 2},
                                                {u"D"_s, 6, 0.25f, {}, 0}});
        auto editor = MakeEditor(playlist.get());
        ASSERT_EQ(editor->PaddingAllowed(), c.PaddingAllowed);
        int operations = 0;
        // Called once an edit is committed; the window records its undo state at this point.
        // Counting the calls shows that a drag with several moves still makes one step of history.
        editor->OnAfterOperation = [&operations] { ++operations; };
        int from = c.FromX;
        int to = c.ToX;
        if (c.Lane == 3) {
            // C stands its padding after B's end (7 + 12): at 21 s. Drag it 1 s left.
            ASSERT_DOUBLE_EQ(editor->Lane(2).PlaybackOffset, 21);
            // C starts at 21 s, pixel 420, and is taken 40 pixels further in, at 460. Moving 20
            // pixels left takes 1 s off its padding, from 2 to 1, and leaves B's mix point alone.
            from = 21 * 20 + 40;
            to = from - 20;
        }
        const int lane = c.Lane == 3 ? 2 : c.Lane;
        Drag(editor.get(), LaneMiddle(editor.get(), lane, from), LaneMiddle(editor.get(), lane, to), c.Modifiers);
        IPlaylistItem* a = Item(playlist.get(), 0);
        IPlaylistItem* b = Item(playlist.get(), 1);
        IPlaylistItem* cItem = Item(playlist.get(), 2);
        EXPECT_DOUBLE_EQ(a->GetCuePosition(ptStartNext), c.Result.StartNextA);
        EXPECT_DOUBLE_EQ(a->GetCuePosition(ptFadeOut), c.Result.FadeOutA);
        EXPECT_DOUBLE_EQ(b->GetPadding(), c.Result.PaddingB);
        EXPECT_DOUBLE_EQ(b->GetCuePosition(ptCueIn), c.Result.CueInB);
        EXPECT_DOUBLE_EQ(cItem->GetPadding(), c.Result.PaddingC);
        EXPECT_EQ(operations, 1) << "one undo state per committed drag";
        for (int i = 0; i < editor->LaneCount(); ++i) {
            // The editor shows a drag through temporary values on the lanes and writes the items
            // on release. One left behind would keep overriding the item's real value in later
            // layouts. For the padding a negative number means that there is none.
            EXPECT_FALSE(editor->Lane(i).TempPosition.Have) << "no temporary value outlives the drag";
            EXPECT_LT(editor->Lane(i).TempPadding, 0);
        }
        // The lanes stand where the new values put them.
        const double startNext = a->GetCuePosition(ptStartNext);
        // Start-next minus cue-in is the lane's offset just where neither a padding on B nor a
        // fade-out on A takes part, so the other cases are left out. For the first case it is 6 -
        // 1 = 5, and for the moved cue-in marker 8 - 2 = 6.
        if (c.Result.PaddingB == 0 && c.Result.FadeOutA == 0) {
            EXPECT_DOUBLE_EQ(editor->Lane(1).PlaybackOffset, startNext - b->GetCuePosition(ptCueIn));
        }
    }
}

TEST_F(MixEditorTest, ShiftSwitchesBetweenStartNextAndFadeOutDuringTheDrag)
{
    Ref<IPlaylist> playlist = MakePlaylist({{u"A"_s, 10, 0.25f, {{ptStartNext, 8}}}, {u"B"_s, 12, 0.25f, {}}});
    auto editor = MakeEditor(playlist.get());
    const QPoint from = LaneMiddle(editor.get(), 1, 260);
    const QPoint to = LaneMiddle(editor.get(), 1, 220);
    // The drag is sent event by event because the test has to look at the state between the moves.
    // The press carries no Shift, so the mode comes from the move and not from how the drag began.
    Mouse(editor.get(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    Mouse(editor.get(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    // Kept as a reference, so the later checks see the lane as it changes during the drag.
    const TWaveformInfo& first = editor->Lane(0);
    ASSERT_TRUE(first.TempPosition.Have);
    EXPECT_EQ(first.TempPosition.Type, ptFadeOut);
    EXPECT_DOUBLE_EQ(first.TempPosition.Value, 6);
    EXPECT_DOUBLE_EQ(Item(playlist.get(), 0)->GetCuePosition(ptFadeOut), 0) << "nothing is written while dragging";

    // The modifiers sent with the release still contain Shift, so the key itself must decide. No
    // mouse move follows, which means the editor has to work out the temporary position again from
    // where the mouse last was.
    Key(editor.get(), QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(first.TempPosition.Type, ptStartNext) << "releasing Shift switches at once";
    EXPECT_DOUBLE_EQ(editor->Lane(1).PlaybackOffset, 6) << "the lane moves live";
    // Released at the same point without Shift, so the start-next shown last is what gets written:
    // 8 - 40 / 20 = 6. The fade-out tried in between leaves no trace in A.
    Mouse(editor.get(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    EXPECT_DOUBLE_EQ(Item(playlist.get(), 0)->GetCuePosition(ptStartNext), 6);
    EXPECT_DOUBLE_EQ(Item(playlist.get(), 0)->GetCuePosition(ptFadeOut), 0);
}

TEST_F(MixEditorTest, EnvelopePointsOfALaneAreAddedMovedAndDeleted)
{
    // B: cue-in 1, at 7 s (x 140..380); its envelope 6 dB down between 2 s and 10 s.
    Ref<IPlaylist> playlist
        = MakePlaylist({{u"A"_s, 10, 0.25f, {{ptStartNext, 8}}}, {u"B"_s, 12, 0.25f, {{ptCueIn, 1}}}});
    // The item's own envelope, shared and not copied, so the points the editor writes show up
    // here.
    Ref<IEnvelope> envelope = Item(playlist.get(), 1)->GetVolumeEnvelope();
    // -6.0206 dB is a factor of one half. With the same value at both points the line runs level
    // between them, a quarter of the way down the lane, and a single y hits it anywhere from 2 s
    // to 10 s.
    envelope->AddPoint(2, -6.0206, u"early"_s);
    envelope->AddPoint(10, -6.0206, u"late"_s);
    auto editor = MakeEditor(playlist.get());
    int operations = 0;
    editor->OnAfterOperation = [&operations] { ++operations; };
    const QRect rect = editor->Lane(1).DrawRect;
    const int line = rect.top() + rect.height() / 4;
    // Looks a point up by tag again on each call, because an edit may replace or remove points. It
    // returns null when none matches, which the deletion check relies on.
    const auto point = [&](const QString& iTag) -> Ref<IEnvelopePoint> {
        for (int i = 0; i < envelope->GetCount(); ++i)
            if (envelope->GetItem(i)->GetTag() == iTag)
                return envelope->GetItem(i);
        return nullptr;
    };
    const auto noDragLeft
        = [&] { EXPECT_FALSE(editor->Lane(1).EnvelopeDrag.Envelope) << "the copy outlived the drag"; };

    // Pulled off the line at 6 s, a new point where the mouse lets go.
    ASSERT_EQ(editor->HitTest(260, line).HitType, htEnvelope);
    // B starts at 7 s, so pixel 260 is 13 - 7 = 6 s into it, and the release at 280 is 7 s. The
    // new point takes both its time and its value from the release, not from where the line was
    // grabbed.
    Drag(editor.get(), {260, line}, {280, line + 15});
    ASSERT_EQ(envelope->GetCount(), 3);
    Ref<IEnvelopePoint> added = point(QString());
    ASSERT_TRUE(added);
    EXPECT_NEAR(added->GetPosition(), 7, 0.01);
    EXPECT_NEAR(added->GetValue(), YToEnvelopeValue(rect, line + 15, edAbove), 1e-9);
    EXPECT_EQ(operations, 1);
    noDragLeft();

    // A point moved, snapping to the lane's top a few pixels above it.
    ASSERT_EQ(editor->HitTest(180, line).HitType, htEnvelopePoint);
    // The early point at 2 s is at (7 + 2) * 20 = 180, and the target 200 is 3 s. Ending 3 pixels
    // above the lane counts as its top edge, whereas the 20 pixels used further down remove the
    // point.
    Drag(editor.get(), {180, line}, {200, rect.top() - 3});
    ASSERT_EQ(envelope->GetCount(), 3);
    EXPECT_NEAR(point(u"early"_s)->GetPosition(), 3, 0.01);
    EXPECT_NEAR(point(u"early"_s)->GetValue(), YToEnvelopeValue(rect, rect.top(), edAbove), 1e-9);
    EXPECT_EQ(operations, 2);
    noDragLeft();

    // A point clicked without a move stays as it is, and is no operation.
    Drag(editor.get(), {340, line}, {340, line});
    EXPECT_NEAR(point(u"late"_s)->GetPosition(), 10, 0.01);
    EXPECT_NEAR(point(u"late"_s)->GetValue(), -6.0206, 1e-9);
    EXPECT_EQ(operations, 2);

    // Dragged well out of the lane and back, it stays; released out there, it goes.
    Mouse(editor.get(), QEvent::MouseButtonPress, {340, line}, Qt::LeftButton, Qt::LeftButton);
    Mouse(editor.get(), QEvent::MouseMove, {340, rect.top() - 20}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(envelope->GetCount(), 3) << "nothing is written while dragging";
    Mouse(editor.get(), QEvent::MouseMove, {340, line}, Qt::NoButton, Qt::LeftButton);
    Mouse(editor.get(), QEvent::MouseButtonRelease, {340, line}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(point(u"late"_s));
    Drag(editor.get(), {340, line}, {340, rect.top() - 20});
    EXPECT_FALSE(point(u"late"_s));
    EXPECT_EQ(envelope->GetCount(), 2);
    EXPECT_EQ(operations, 4);
    noDragLeft();
}

TEST_F(MixEditorTest, SnappingToARampOfTheNextItem)
{
    // B's ramp must begin where A ends, so the start-next is A's duration less 4 s: 10 - 4 = 6.
    // For the 3 s item this would be -1, before its cue-in at 0.5, so A gets the missing 0.5 -
    // (-1) = 1.5 s as padding, or its mix point stops at the cue-in if padding is forbidden.
    struct Case {
        const char* Name;
        double DurationA;
        bool PaddingAllowed;
        double StartNext;
        double Padding;
    };
    // B's ramp 1 lies 4 s after its cue-in; A's cue-in is 0.5 s.
    const std::vector<Case> cases {
        {"enough of A left: the start-next 4 s before its end", 10, true, 6, 0},
        {"A shorter than the ramp: a padding", 3, true, 0, 1.5},
        {"A shorter than the ramp, no padding allowed: at its cue-in", 3, false, 0.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The forbidden case stands last, so the setting need not be put back. A case added after
        // it would run without the permission.
        if (!c.PaddingAllowed)
            ForbidPadding();
        Ref<IPlaylist> playlist = MakePlaylist({{u"A"_s, c.DurationA, 0.25f, {{ptCueIn, 0.5}, {ptStartNext, 2}}},
                                                {u"B"_s, 12, 0.25f, {{ptCueIn, 1}, {ptRamp1, 5}}}});
        auto editor = MakeEditor(playlist.get());
        const QPoint onA = LaneMiddle(editor.get(), 0, 20);
        // The menu's state is worked out for a point without opening a menu. Index 0 of SnapTo
        // stands for ramp 1 and index 1 for ramp 2, and an entry is offered according to the ramps
        // of the item after the one clicked.
        const TMultiWaveformEditor::TPopupState popup = editor->PreparePopup(onA.x(), onA.y());
        EXPECT_TRUE(popup.SnapTo[0]);
        EXPECT_FALSE(popup.SnapTo[1]) << "B has no ramp 2";
        int operations = 0;
        editor->OnAfterOperation = [&operations] { ++operations; };
        editor->SnapToRamp(0, ptRamp1);
        EXPECT_DOUBLE_EQ(Item(playlist.get(), 0)->GetCuePosition(ptStartNext), c.StartNext);
        EXPECT_DOUBLE_EQ(Item(playlist.get(), 0)->GetPadding(), c.Padding);
        EXPECT_EQ(operations, 1);
    }
}

TEST_F(MixEditorTest, RampOverlayWritesThreeTaggedPointsAndTheMixPoint)
{
    // B's intro should end together with A: the start-next is 10 - 5 = 5, and A's end lies 1 + 5 =
    // 6 s into B. The volume rises around that point, from 0.25 s before to 0.25 s after, 5.75 to
    // 6.25. With A only 3 s long the intro is cut to 3, A ends 4 s into B, and the start-next
    // becomes 0.001 because 0 is what an unset position reads as.
    struct Case {
        const char* Name;
        double DurationA;
        double StartNextA;
        double Fade;
        double Full;
    };
    // B: cue-in 1, ramp 2 at 6: an intro of 5 s.
    const std::vector<Case> cases {
        {"the intro fits under A's end", 10, 5, 5.75, 6.25},
        {"A too short: the intro is cut to A's length", 3, 0.001, 3.75, 4.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IPlaylist> playlist = MakePlaylist(
            {{u"A"_s, c.DurationA, 0.25f, {{ptStartNext, 2}}}, {u"B"_s, 12, 0.25f, {{ptCueIn, 1}, {ptRamp2, 6}}}});
        IPlaylistItem* b = Item(playlist.get(), 1);
        Ref<IEnvelope> envelope = b->GetVolumeEnvelope();
        // Two points exist beforehand: one with a tag of its own, which must survive, and a
        // leftover under a ramp tag with a wrong time and value, which must be replaced rather
        // than joined by a second.
        envelope->AddPoint(9, -3, u"mine"_s);
        envelope->AddPoint(2, -20, u"#ramp_in#"_s);
        auto editor = MakeEditor(playlist.get());
        const QPoint onB = LaneMiddle(editor.get(), 1, editor->Lane(1).WaveformRect.left() + 50);
        EXPECT_TRUE(editor->PreparePopup(onB.x(), onB.y()).RampOverlay[1]);
        const QPoint onA = LaneMiddle(editor.get(), 0, 10);
        EXPECT_FALSE(editor->PreparePopup(onA.x(), onA.y()).RampOverlay[1]) << "the first lane has nothing to overlay";

        // Run twice to show that repeating it changes nothing: the second run starts from the
        // moved mix point and the points of the first, and must still end with three ramp points
        // and the one called mine.
        for (int run = 0; run < 2; ++run)
            editor->RampOverlay(1, ptRamp2);
        EXPECT_DOUBLE_EQ(Item(playlist.get(), 0)->GetCuePosition(ptStartNext), c.StartNextA);
        ASSERT_EQ(envelope->GetCount(), 4) << "earlier ramp points are replaced, others kept";
        // Keyed by tag, so duplicates would collapse unnoticed here; the count of 4 checked just
        // before rules them out.
        std::map<QString, std::pair<double, double>> points;
        for (int i = 0; i < envelope->GetCount(); ++i) {
            Ref<IEnvelopePoint> point = envelope->GetItem(i);
            points[point->GetTag()] = {point->GetPosition(), point->GetValue()};
        }
        EXPECT_EQ(points[u"#ramp_in#"_s], std::make_pair(0.0, -6.0));
        EXPECT_DOUBLE_EQ(points[u"#ramp_fade#"_s].first, c.Fade);
        EXPECT_DOUBLE_EQ(points[u"#ramp_fade#"_s].second, -6.0);
        EXPECT_DOUBLE_EQ(points[u"#ramp_full#"_s].first, c.Full);
        EXPECT_DOUBLE_EQ(points[u"#ramp_full#"_s].second, 0.0);
        EXPECT_EQ(points[u"mine"_s], std::make_pair(9.0, -3.0));

        EXPECT_TRUE(editor->PreparePopup(onB.x(), onB.y()).ResetVolumeEnvelope);
        // Clears the whole envelope, including the point that the overlay took care to keep.
        editor->ResetVolumeEnvelope(1);
        EXPECT_EQ(envelope->GetCount(), 0);
    }
}

TEST_F(MixEditorTest, ACueMarkerDroppedOnTheSelectedLaneSetsItsPosition)
{
    Ref<IPlaylist> playlist = MakePlaylist({{u"A"_s, 10, 0.25f, {{ptStartNext, 8}}}, {u"B"_s, 12, 0.25f, {{ptCueIn, 1}}}});
    auto editor = MakeEditor(playlist.get());
    int operations = 0;
    editor->OnAfterOperation = [&operations] { ++operations; };
    // The mime data is owned here and merely borrowed by the events, so it has to live until the
    // last one is sent.
    std::unique_ptr<QMimeData> data(CueMarkerMimeData(ptFadeOut));
    // Starts as a different type, so the check proves that the function filled it in.
    TCuePositionType carried = ptCueIn;
    ASSERT_TRUE(CueMarkerFromMimeData(data.get(), carried));
    EXPECT_EQ(carried, ptFadeOut);

    // Sends one drag-and-drop event with the same marker and returns whether the editor accepted
    // it. The three types need event classes of their own, which is why the branches repeat.
    const auto send = [&](QEvent::Type iType, QPoint iPoint) {
        if (iType == QEvent::Drop) {
            QDropEvent event(QPointF(iPoint), Qt::CopyAction, data.get(), Qt::LeftButton, {});
            QCoreApplication::sendEvent(editor.get(), &event);
            return event.isAccepted();
        }
        if (iType == QEvent::DragEnter) {
            QDragEnterEvent enter(iPoint, Qt::CopyAction, data.get(), Qt::LeftButton, {});
            QCoreApplication::sendEvent(editor.get(), &enter);
            return enter.isAccepted();
        }
        QDragMoveEvent event(iPoint, Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(editor.get(), &event);
        return event.isAccepted();
    };
    const QPoint onA = LaneMiddle(editor.get(), 0, 120);  // A's 6 s
    EXPECT_FALSE(send(QEvent::DragEnter, onA)) << "no lane selected: refused";

    editor->SelectItem(0);
    // Entering is enough to show the marker, without a move: pixel 120 is 6 s. The value is
    // temporary until the drop, so the item's fade-out still reads 0.
    EXPECT_TRUE(send(QEvent::DragEnter, onA));
    ASSERT_TRUE(editor->Lane(0).TempPosition.Have) << "shown where it would be set";
    EXPECT_DOUBLE_EQ(editor->Lane(0).TempPosition.Value, 6);
    EXPECT_DOUBLE_EQ(Item(playlist.get(), 0)->GetCuePosition(ptFadeOut), 0);
    // Moves the marker shown to 140 / 20 = 7 s. The drop that follows lies above the timeline and
    // outside the lanes, and takes this last value.
    send(QEvent::DragMove, LaneMiddle(editor.get(), 0, 140));
    // Dropped below every lane: the position last shown inside the lane.
    EXPECT_TRUE(send(QEvent::Drop, QPoint(140, editor->TimelineRect().top() - 5)));
    EXPECT_DOUBLE_EQ(Item(playlist.get(), 0)->GetCuePosition(ptFadeOut), 7);
    EXPECT_FALSE(editor->Lane(0).TempPosition.Have);
    EXPECT_EQ(operations, 1);

    // Dropped on the lane: the position under the drop point.
    send(QEvent::DragEnter, onA);
    // The drop point at 100 is 5 s and differs from the 6 s shown on entering. No move comes
    // between them, so the drop has to work out its own position.
    send(QEvent::Drop, LaneMiddle(editor.get(), 0, 100));
    EXPECT_DOUBLE_EQ(Item(playlist.get(), 0)->GetCuePosition(ptFadeOut), 5);
    EXPECT_EQ(operations, 2);
}

// ---------------------------------------------------------------------------------------------
// The window

class MixEditorFormTest : public MixEditorTest {
public:
    // The list most window tests use. B starts at A's start-next less its own cue-in, 8 - 1 = 7,
    // and ends at 19, where C begins and runs to 25. The preview starts at A's cue-in, so preview
    // time is editor time less 1 s.
    void Open(std::vector<TItemSpec> iItems = {{u"A"_s, 10, 0.25f, {{ptCueIn, 1}, {ptStartNext, 8}}},
                                               {u"B"_s, 12, 0.5f, {{ptCueIn, 1}}},
                                               {u"C"_s, 6, 0.75f, {}}})
    {
        OpenList(MakePlaylist(iItems));
    }
    // Shows a window on the given list and brings it to the zoom used for the pixel sums. It does
    // not delete an earlier window, so a test that opens several must delete the old one first or
    // lose the pointer to it.
    void OpenList(Ref<IPlaylist> iPlaylist)
    {
        fPlaylist = iPlaylist;
        fForm = new TMixEditorForm(nullptr, fBed.instance(), nullptr);
        fForm->show();
        fForm->SetPlaylist(fPlaylist.get());
        // Lets the window settle its layout before TotalWidth is read; the zoom depends on that
        // width.
        Pump();
        // 20 pixels per second, whatever width the window gives the lanes.
        Editor()->ZoomTo(Editor()->TotalWidth() / kPixelsPerSecond, 0);
        MixEditorTest::Layout(Editor());
    }
    // Runs before the base class's destructor, so the window goes while the bed still exists. A
    // test may have deleted it already: the QPointer is null then, and deleting null does nothing.
    ~MixEditorFormTest() override { delete fForm.data(); }
    TMultiWaveformEditor* Editor() const { return fForm->WaveformEditor(); }
    IPlaylistItem* Item(int iIndex) { return fPlaylist->GetItem(iIndex).get(); }
    // Drags the second lane left by iPixels (its previous item's start-next moves).
    void DragSecondLane(int iPixels)
    {
        // An earlier edit or undo may have moved the lane, so it is laid out before its left edge
        // is read. The grip 100 pixels in, 5 s into B, keeps clear of the cue-in marker at 20
        // pixels, which would move the cue-in instead.
        MixEditorTest::Layout(Editor());
        const int x = Editor()->Lane(1).WaveformRect.left() + 100;
        Drag(Editor(), LaneMiddle(Editor(), 1, x), LaneMiddle(Editor(), 1, x - iPixels));
    }
    // Stands in for the sound card: nothing plays until a test pulls frames here, so playback
    // advances by exactly what is asked for. The result is interleaved stereo, two values per
    // frame.
    std::vector<float> PullPFL(int iFrames)
    {
        std::vector<float> frames = fBed.PFL->Render(iFrames);
        fBed.Dispatch();
        return frames;
    }

    Ref<IPlaylist> fPlaylist;
    // Becomes null when the window is deleted, which lets tests delete it between cases while the
    // destructor still deletes whatever is left.
    QPointer<TMixEditorForm> fForm;
};

TEST_F(MixEditorFormTest, UndoAndRedoFollowTheDragsAndANewEditClearsRedo)
{
    Open();
    EXPECT_FALSE(fForm->Toolbar()->GetButton(tbUndo)->isEnabled());
    DragSecondLane(40);
    ASSERT_DOUBLE_EQ(Item(0)->GetCuePosition(ptStartNext), 6);
    DragSecondLane(20);
    ASSERT_DOUBLE_EQ(Item(0)->GetCuePosition(ptStartNext), 5);
    EXPECT_EQ(fForm->UndoCount(), 2);
    EXPECT_TRUE(fForm->Toolbar()->GetButton(tbUndo)->isEnabled());

    // The history holds the states after each edit, so undoing the second drag restores the first
    // one's result, 6, and not the starting value. B's lane follows to 6 - 1 = 5.
    fForm->ToolbarButtonClick(tbUndo);
    EXPECT_DOUBLE_EQ(Item(0)->GetCuePosition(ptStartNext), 6);
    EXPECT_DOUBLE_EQ(Editor()->Lane(1).PlaybackOffset, 5) << "the lanes follow the restored items";
    EXPECT_TRUE(fForm->Toolbar()->GetButton(tbRedo)->isEnabled());
    fForm->ToolbarButtonClick(tbUndo);
    EXPECT_DOUBLE_EQ(Item(0)->GetCuePosition(ptStartNext), 8);
    fForm->ToolbarButtonClick(tbRedo);
    EXPECT_DOUBLE_EQ(Item(0)->GetCuePosition(ptStartNext), 6);
    // Two undos and one redo leave one step ahead, the state with the start-next at 5. The next
    // drag replaces that branch.
    EXPECT_EQ(fForm->RedoCount(), 1);

    // The restored values are the caller's items' own, not copies.
    EXPECT_EQ(Item(0), fPlaylist->GetItem(0).get());
    DragSecondLane(20);
    EXPECT_EQ(fForm->RedoCount(), 0) << "a new edit empties redo";
    EXPECT_FALSE(fForm->Toolbar()->GetButton(tbRedo)->isEnabled());
    fForm->ToolbarButtonClick(tbUndo);
    EXPECT_DOUBLE_EQ(Item(0)->GetCuePosition(ptStartNext), 6);
}

TEST_F(MixEditorFormTest, TheHistoryIsBoundedAndDropsItsOldestStates)
{
    Open();
    // Edit i puts B's outro at i tenths of a second (inside its 12 s).
    const auto outro = [](int i) { return i * 0.1; };
    // Seven more than the limit, so the start and the earliest edits drop out. After as many undos
    // as the limit allows, B's outro is that of edit 7, 0.7 s.
    const int edits = TMixEditorForm::kUndoLimit + 7;
    for (int i = 1; i <= edits; ++i) {
        Item(1)->SetCuePosition(ptOutro, outro(i));
        // Setting a position directly is no gesture and records nothing, so the state is recorded
        // by hand. The call comes after the change because it stores the items as they now are.
        fForm->RecordUndoState();
    }
    EXPECT_EQ(fForm->UndoCount(), TMixEditorForm::kUndoLimit);
    // Undo walks back through the newest states in order, down to the oldest one kept.
    for (int k = 1; k <= TMixEditorForm::kUndoLimit; ++k) {
        fForm->Undo();
        ASSERT_NEAR(Item(1)->GetCuePosition(ptOutro), outro(edits - k), 1e-9) << k;
    }
    EXPECT_EQ(fForm->UndoCount(), 0);
    // One undo too many must be harmless: the outro stays at 0.7 s and redo gains no entry.
    fForm->Undo();
    EXPECT_NEAR(Item(1)->GetCuePosition(ptOutro), outro(edits - TMixEditorForm::kUndoLimit), 1e-9)
        << "the states before the oldest kept one are gone";
    EXPECT_EQ(fForm->RedoCount(), TMixEditorForm::kUndoLimit);
    for (int k = 1; k <= 3; ++k)
        fForm->Redo();
    EXPECT_NEAR(Item(1)->GetCuePosition(ptOutro), outro(edits - TMixEditorForm::kUndoLimit + 3), 1e-9);
    Item(1)->SetCuePosition(ptOutro, 11.5);
    // Three redos lead from edit 7 to edit 10, at 1.0 s. A new edit from there discards the
    // remaining redo steps, and its undo returns to 1.0 s and not to the newest state recorded
    // earlier.
    fForm->RecordUndoState();
    EXPECT_EQ(fForm->RedoCount(), 0) << "a new edit empties redo";
    fForm->Undo();
    EXPECT_NEAR(Item(1)->GetCuePosition(ptOutro), outro(edits - TMixEditorForm::kUndoLimit + 3), 1e-9);
}

TEST_F(MixEditorFormTest, CancelAsksAndRestoresOkMarksOnlyChangedMixes)
{
    // One way of leaving the window. Answer is the reply to the question Cancel asks and has no
    // effect on the OK rows, where no question is expected.
    struct Case {
        const char* Name;
        bool Edit;
        bool Ok;
        bool Answer;
        double StartNext;
        bool Customized;
        bool Visible;
    };
    const std::vector<Case> cases {
        {"OK without a change leaves the flags", false, true, true, 8, false, false},
        {"OK after a change marks every item", true, true, true, 6, true, false},
        {"Cancel, No: the window stays", true, false, false, 6, false, true},
        {"Cancel, Yes: the items as they were", true, false, true, 8, false, false},
        {"Cancel asks also without a change", false, false, false, 8, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Open();
        // Switched on in every case, so the first row shows that permission alone marks nothing:
        // the mix must have changed as well.
        fForm->SetCustomizedFlag(true);
        QStringList asked;
        // The handler refers to variables of this round, which is one reason to delete the window
        // before the round ends.
        fForm->OnConfirm = [&](const QString& iQuestion) {
            asked << iQuestion;
            return c.Answer;
        };
        if (c.Edit)
            DragSecondLane(40);
        Ref<IPlaylistItem> a = fPlaylist->GetItem(0);
        fForm->ToolbarButtonClick(c.Ok ? tbOK : tbCancel);
        EXPECT_EQ(asked, c.Ok ? QStringList() : QStringList {u"Discard all changes?"_s});
        EXPECT_DOUBLE_EQ(a->GetCuePosition(ptStartNext), c.StartNext);
        EXPECT_EQ(a->GetCustomized(), c.Customized);
        EXPECT_EQ(fForm->isVisible(), c.Visible);
        EXPECT_EQ(fForm->Playlist() != nullptr, c.Visible) << "a closed editor lets its items go";
        // Makes room for the next Open, which would otherwise overwrite the pointer to a window
        // that still exists.
        delete fForm.data();
    }
}

TEST_F(MixEditorFormTest, CueButtonsFollowTheSelectedLane)
{
    Open();
    EXPECT_FALSE(fForm->CueButton(ptCueIn)->isEnabled());
    EXPECT_EQ(fForm->CueButton(ptCueIn)->toolTip(), u"No item selected"_s);
    // Pixel 60 is 3 s into A, away from its markers at 1 s and 8 s, so the click selects the lane
    // without taking hold of anything.
    const QPoint onA = LaneMiddle(Editor(), 0, 60);
    Mouse(Editor(), QEvent::MouseButtonPress, onA, Qt::LeftButton, Qt::LeftButton);
    Mouse(Editor(), QEvent::MouseButtonRelease, onA, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(Editor()->ItemIndex(), 0);
    EXPECT_TRUE(fForm->CueButton(ptStartNext)->isEnabled());
    // Leading zeros go while the text is longer than the pattern after the "!".
    EXPECT_EQ(fForm->CueButton(ptStartNext)->Caption(), u"0:08"_s);
    EXPECT_EQ(fForm->CueButton(ptStartNext)->toolTip(), u"Start Next: 0:08.000"_s);
    EXPECT_EQ(fForm->CueButton(ptFadeOut)->Caption(), u"Fade Out"_s);
    EXPECT_EQ(fForm->CueButton(ptFadeOut)->toolTip(), u"Fade Out: drag to set"_s);
    EXPECT_TRUE(fForm->CueButton(ptFadeOut)->AutoDrag()) << "an unset position is dragged onto a lane";
    EXPECT_FALSE(fForm->CueButton(ptStartNext)->AutoDrag()) << "a set one plays from there when clicked";
    fForm->CueButton(ptStartNext)->Click();
    ASSERT_NE(fForm->SourceControl(), nullptr);
    // A's start-next at 8 s of the item, 7 s after the preview's start at its cue-in.
    EXPECT_NEAR(fForm->SourceControl()->GetPosition(), 7, 0.01);
}

TEST_F(MixEditorFormTest, MixEditorCommands)
{
    // A command with the state to prepare and the effect to check. The functions receive the
    // fixture because a lambda in this table has no access to it otherwise.
    struct Case {
        QString Command;
        std::function<void(MixEditorFormTest&)> Before;
        std::function<void(MixEditorFormTest&)> Check;
    };
    const std::vector<Case> cases {
        {u"MIXEDITOR ZOOM IN"_s, nullptr,
         [](MixEditorFormTest& t) { EXPECT_DOUBLE_EQ(double(t.Editor()->Resolution()), 2 * kPixelsPerSecond); }},
        {u"MIXEDITOR ZOOM OUT"_s, [](MixEditorFormTest& t) { t.Editor()->ZoomTo(5, 0); },
         [](MixEditorFormTest& t) { EXPECT_DOUBLE_EQ(double(t.Editor()->Resolution()), t.Editor()->TotalWidth() / 10.0); }},
        {u"MIXEDITOR ZOOM OUT FULL"_s, nullptr,
         [](MixEditorFormTest& t) {
             // The mix ends with C at 19 + 6 = 25 s.
             EXPECT_DOUBLE_EQ(double(t.Editor()->Resolution()), t.Editor()->TotalWidth() / 25.0);
         }},
        {u"MIXEDITOR PLAY"_s, nullptr,
         [](MixEditorFormTest& t) {
             // A failing ASSERT leaves just this lambda, which protects the line after it from a
             // null pointer; the loop then goes on to the next command.
             ASSERT_NE(t.fForm->SourceControl(), nullptr);
             EXPECT_EQ(t.fForm->SourceControl()->GetState(), scsPlaying);
         }},
        {u"MIXEDITOR PAUSE"_s, [](MixEditorFormTest& t) { t.fForm->ToolbarButtonClick(tbPlay); },
         [](MixEditorFormTest& t) { EXPECT_EQ(t.fForm->SourceControl()->GetState(), scsPaused); }},
        {u"MIXEDITOR NEXT"_s, nullptr,
         // B sounds from its cue-in at 8 s of editor time, 7 s of preview time; 3 s lead-in.
         [](MixEditorFormTest& t) {
             // The jump starts 3 s before B's cue-in so that the transition is heard: 7 - 3 = 4.
             // The PREVIOUS case comes to the same place from 15 s, where B is playing.
             EXPECT_NEAR(t.fForm->SourceControl()->GetPosition(), 4, 0.01);
             EXPECT_EQ(t.fForm->SourceControl()->GetState(), scsPlaying);
         }},
        {u"MIXEDITOR PREVIOUS"_s, [](MixEditorFormTest& t) { t.fForm->PlayFrom(15); },
         [](MixEditorFormTest& t) { EXPECT_NEAR(t.fForm->SourceControl()->GetPosition(), 4, 0.01); }},
        {u"MIXEDITOR UNDO"_s, [](MixEditorFormTest& t) { t.DragSecondLane(40); },
         [](MixEditorFormTest& t) {
             EXPECT_DOUBLE_EQ(t.Item(0)->GetCuePosition(ptStartNext), 8);
             EXPECT_EQ(t.fForm->RedoCount(), 1);
         }},
        {u"MIXEDITOR REDO"_s,
         [](MixEditorFormTest& t) {
             t.DragSecondLane(40);
             t.fForm->Undo();
         },
         [](MixEditorFormTest& t) { EXPECT_DOUBLE_EQ(t.Item(0)->GetCuePosition(ptStartNext), 6); }},
        {u"MIXEDITOR CLOSE"_s,
         [](MixEditorFormTest& t) {
             // Embedded, OK is hidden, and the command still acts as OK.
             t.fForm->SetEmbeddedMode(true);
             t.DragSecondLane(40);
         },
         [](MixEditorFormTest& t) {
             // The result is 1 for OK and 0 for Cancel. After OK the dragged start-next of 6 stays
             // in the item, whereas the CANCEL case finds 8 again.
             EXPECT_EQ(t.fForm->ModalResult(), 1);
             EXPECT_FALSE(t.fForm->isVisible());
             EXPECT_DOUBLE_EQ(t.Item(0)->GetCuePosition(ptStartNext), 6);
         }},
        {u"MIXEDITOR CANCEL"_s,
         [](MixEditorFormTest& t) {
             t.fForm->OnConfirm = [](const QString&) { return true; };
             t.DragSecondLane(40);
         },
         [](MixEditorFormTest& t) {
             EXPECT_EQ(t.fForm->ModalResult(), 0);
             EXPECT_DOUBLE_EQ(t.Item(0)->GetCuePosition(ptStartNext), 8);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command.toStdString());
        Open();
        // Rows without preparation hold an empty function, and calling one would throw.
        if (c.Before)
            c.Before(*this);
        EXPECT_TRUE(fForm->ExecuteCommand(c.Command));
        c.Check(*this);
        delete fForm.data();
    }
    // A remote's command reaches the window through its queue.
    Open();
    fBed.instance()->GetRemoteController()->ExecuteCommand(u"MIXEDITOR ZOOM IN"_s);
    // The remote's command is handled later through the queue, unlike the direct ExecuteCommand
    // calls above, so the zoom is polled for.
    QElapsedTimer waited;
    waited.start();
    while (double(Editor()->Resolution()) == kPixelsPerSecond && waited.elapsed() < 20000)
        Pump();
    EXPECT_DOUBLE_EQ(double(Editor()->Resolution()), 2 * kPixelsPerSecond);
    delete fForm.data();
    Open();
    // An incomplete command and one in lower case are both reported as not handled.
    EXPECT_FALSE(fForm->ExecuteCommand(u"MIXEDITOR ZOOM"_s));
    EXPECT_FALSE(fForm->ExecuteCommand(u"mixeditor zoom in"_s)) << "the whole text is compared as sent";
}

TEST_F(MixEditorFormTest, PreviewPlaysTheMixPulledFrameByFrame)
{
    Open();
    EXPECT_EQ(fForm->ElapsedText(), u"00:00:00.000"_s);
    // 7 s of A (cue-in to start-next), 11 s of B, 6 s of C.
    EXPECT_EQ(fForm->TotalText(), u"00:00:24.000"_s);
    fForm->ToolbarButtonClick(tbPlay);
    // The same control serves the seeks and pauses below, so the pointer is kept. It is borrowed,
    // though, and after hiding the window is asked again instead.
    ISourceControl* preview = fForm->SourceControl();
    ASSERT_NE(preview, nullptr);
    // One second of the offline engine: A's level (0.25) from its cue-in on.
    const std::vector<float> first = PullPFL(playouttest::kRate);
    ASSERT_EQ(first.size(), std::size_t(2 * playouttest::kRate));
    // Looks at the last 2000 values, 1000 frames, so that the way playback starts does not matter.
    EXPECT_TRUE(playouttest::AllAre({first.end() - 2000, first.end()}, 0.25f));
    EXPECT_NEAR(preview->GetPosition(), 1.0, 0.1);
    EXPECT_NEAR(Editor()->GetPosition(), 1.0 + Editor()->FirstCueIn(), 0.1) << "editor time counts from 0, not the cue-in";
    fForm->UpdateTimes();
    EXPECT_TRUE(fForm->ElapsedText().startsWith(u"00:00:01"_s)) << fForm->ElapsedText().toStdString();

    // Seeking into the overlap plays A and B together; past A's mix point only B.
    fForm->PlayFrom(8.5);  // editor time 9.5: A until its end at 10, B from 7
    const std::vector<float> overlap = PullPFL(2400);
    // Preview 8.5 s lies between B's cue-in at editor time 8 and A's end at 10, so the levels add
    // up: 0.25 + 0.5. At preview 11 s A is over and B's 0.5 remains.
    EXPECT_TRUE(playouttest::AllAre({overlap.end() - 200, overlap.end()}, 0.75f));
    fForm->PlayFrom(11);
    const std::vector<float> onlyB = PullPFL(2400);
    EXPECT_TRUE(playouttest::AllAre({onlyB.end() - 200, onlyB.end()}, 0.5f));

    // Pause holds the position; the jump buttons jump between item starts.
    fForm->ToolbarButtonClick(tbPause);
    const double held = preview->GetPosition();
    // Rendering continues while paused, because the held position would prove nothing if no frames
    // were asked for.
    PullPFL(4800);
    EXPECT_DOUBLE_EQ(preview->GetPosition(), held);
    fForm->ToolbarButtonClick(tbJumpNext);
    EXPECT_EQ(preview->GetState(), scsPlaying);
    EXPECT_GT(preview->GetPosition(), held);

    // Space plays and pauses.
    Key(fForm, QEvent::KeyPress, Qt::Key_Space, {});
    EXPECT_EQ(preview->GetState(), scsPaused);
    Key(fForm, QEvent::KeyPress, Qt::Key_Space, {});
    EXPECT_EQ(preview->GetState(), scsPlaying);

    // Hiding stops the preview.
    fForm->hide();
    Pump();
    EXPECT_EQ(fForm->SourceControl(), nullptr);
}

TEST_F(MixEditorFormTest, APreviewFollowsAMixChangedWhilePlaying)
{
    Open();
    fForm->PlayFrom(0);
    PullPFL(2400);
    // Preview 6.5 s is editor 7.5 s: only A so far, B sounds from its cue-in at editor 8 s.
    fForm->PlayFrom(6.5);
    // Pulled before the edit to fix the starting point: A alone at this position. Without it the
    // later 0.75 would not show that the drag made the difference.
    const std::vector<float> before = PullPFL(2400);
    ASSERT_TRUE(playouttest::AllAre({before.end() - 200, before.end()}, 0.25f));
    // B moves 2 s earlier (A's start-next 8 -> 6): from editor 6 s on A and B sound together.
    DragSecondLane(40);
    ASSERT_DOUBLE_EQ(Item(0)->GetCuePosition(ptStartNext), 6);
    ASSERT_NE(fForm->SourceControl(), nullptr) << "the preview goes on";
    // The change reaches the window as a message; the running preview takes the new timeline.
    QElapsedTimer waited;
    waited.start();
    bool together = false;
    while (!together && waited.elapsed() < 20000) {
        Pump();
        // Every attempt goes back to the same spot, because the pulling moves playback on. Editor
        // time 7.5 now lies after B's new cue-in at 6, so both levels sound once the new timeline
        // is in use.
        fForm->SourceControl()->SetPosition(6.5);
        const std::vector<float> after = PullPFL(2400);
        together = playouttest::AllAre({after.end() - 200, after.end()}, 0.75f);
    }
    EXPECT_TRUE(together);
}

TEST_F(MixEditorFormTest, AnEffectProcessesAnItemHeldInMemory)
{
    Ref<IPlaylist> playlist = MakePlaylist({{u"A"_s, 10, 0.25f, {{ptStartNext, 8}}}});
    Ref<TFilePlaylistItem> voice = Create<TFilePlaylistItem>(fBed.instance());
    // The prefix together with the data set below makes this an item whose audio is held in
    // memory. The effects menu is offered for it, but not for A.
    voice->SetFilename(u"ram:voice"_s);
    voice->SetTitle(u"Voice"_s);
    voice->SetDuration(6);
    const QByteArray wav = playouttest::ConstantWav(6 * playouttest::kRate, 0.25f);
    Ref<TMemoryFileData> data = Create<TMemoryFileData>(fBed.instance());
    data->Append(wav.constData(), int(wav.size()));
    voice->SetRAMFileData(data.get());
    playlist->Add(static_cast<IPlaylistItem*>(voice.get()));
    OpenList(playlist);

    const QList<Ref<IFactoryClass>>& classes = Editor()->EffectClasses();
    int amplification = -1;
    // Finds the effect by its class ID, since ApplyEffect takes an index into this list and the
    // order is not fixed by the test.
    for (int i = 0; i < classes.size(); ++i)
        if (classes[i]->GetClassID() == u"Amplification"_s)
            amplification = i;
    ASSERT_GE(amplification, 0);
    const QPoint onA = LaneMiddle(Editor(), 0, 60);
    EXPECT_FALSE(Editor()->PreparePopup(onA.x(), onA.y()).Effects) << "A's audio is no \"ram:\" file";
    const QPoint onVoice = LaneMiddle(Editor(), 1, Editor()->Lane(1).WaveformRect.left() + 40);
    ASSERT_TRUE(Editor()->PreparePopup(onVoice.x(), onVoice.y()).Effects);

    // Cancelled configuration: nothing happens.
    Editor()->OnConfigureEffect = [](IDSPPlugin*) { return false; };
    Editor()->ApplyEffect(1, amplification);
    EXPECT_EQ(voice->GetRAMFileData().get(), static_cast<IFileData*>(data.get()));
    EXPECT_EQ(fForm->UndoCount(), 0);

    // Twice as loud (+6.02 dB), heard in the running preview.
    fForm->PlayFrom(0);
    PullPFL(2400);
    // Sets the first parameter to 20 * log10(2), about 6.02 dB, which doubles the level from 0.25
    // to 0.5. A plugin without parameters returns false, which cancels the effect and lets the
    // checks below fail.
    Editor()->OnConfigureEffect = [](IDSPPlugin* iPlugin) {
        auto* parameters = dynamic_cast<IParameterizedDSPPlugin*>(iPlugin);
        if (parameters)
            parameters->SetParameter(0, QVariant(20 * std::log10(2.0)));
        return parameters != nullptr;
    };
    Editor()->ApplyEffect(1, amplification);
    // The effect puts a new data object in place of the old one instead of changing it. The test
    // still holds the old one, so its address cannot be reused and the comparison is sound.
    EXPECT_NE(voice->GetRAMFileData().get(), static_cast<IFileData*>(data.get()));
    EXPECT_EQ(fForm->UndoCount(), 1);
    EXPECT_TRUE(fBed.instance()->GetConfig()->SectionExists(u"preferences"_s, u"VT Amplification"_s))
        << "the settings are kept for the next time";
    ASSERT_NE(fForm->SourceControl(), nullptr) << "the preview is rebuilt and plays on";
    fForm->PlayFrom(11.0);  // the voice alone: it starts at A's start-next (8 s), A ends at 10 s
    const std::vector<float> louder = PullPFL(2400);
    EXPECT_TRUE(playouttest::AllAre({louder.end() - 200, louder.end()}, 0.5f));
}

// In this mode items have offsets of their own instead of following one another's mix points, so a
// drag writes the offset of the entry and not a cue position of a neighbour.
TEST_F(MixEditorFormTest, AnArrangementIsEditedThroughItsOffsets)
{
    fForm = new TMixEditorForm(nullptr, fBed.instance(), nullptr);
    fForm->show();
    EXPECT_THROW(fForm->SetMultiPlaylist(CreateMultiPlaylist(fBed.instance()).get()), Exception)
        << "an arrangement needs the multi-playlist mode";
    // The order matters: the mode must be chosen before the arrangement is set and cannot be
    // changed afterwards.
    fForm->SetMode(wemMultiPlaylist);
    Ref<playouttest::TMemoryItem> bed = fBed.Item(playouttest::ConstantWav(10 * playouttest::kRate, 0.25f), u"Bed"_s);
    bed->SetDuration(10);
    Ref<playouttest::TMemoryItem> voice = fBed.Item(playouttest::ConstantWav(4 * playouttest::kRate, 0.5f), u"Voice"_s);
    voice->SetDuration(4);
    voice->SetCuePosition(ptCueIn, 0.5);
    Ref<IMultiPlaylist> arrangement = CreateMultiPlaylist(fBed.instance());
    arrangement->AddItem(bed.get(), 0, false, 0, 0, nullptr);
    arrangement->AddItem(voice.get(), 5, false, 0, 0, nullptr);
    fForm->SetMultiPlaylist(arrangement.get());
    EXPECT_THROW(fForm->SetMode(wemPlaylist), Exception) << "the mode is fixed once a list is set";
    // This test does not use Open, so it sets the zoom itself. The length is the bed's 10 s, since
    // voice ends at 5 + 4 = 9.
    Editor()->ZoomTo(Editor()->TotalWidth() / kPixelsPerSecond, 0);
    MixEditorTest::Layout(Editor());
    ASSERT_EQ(Editor()->LaneCount(), 2);
    EXPECT_EQ(Editor()->Lane(1).WaveformRect.left(), 100) << "5 s at 20 pixels per second";
    EXPECT_DOUBLE_EQ(Editor()->TotalDuration(), 10);

    // Like DragSecondLane, but gripping 40 pixels in: voice is just 80 pixels wide, and its cue-in
    // marker stands at pixel 10.
    const auto dragVoice = [&](int iPixels) {
        MixEditorTest::Layout(Editor());
        const int x = Editor()->Lane(1).WaveformRect.left() + 40;
        Drag(Editor(), LaneMiddle(Editor(), 1, x), LaneMiddle(Editor(), 1, x - iPixels));
    };
    const auto offset = [&] { return arrangement->GetEntry(1).Offset; };
    dragVoice(40);
    EXPECT_DOUBLE_EQ(offset(), 3);
    EXPECT_EQ(arrangement->GetEntry(1).Item.get(), static_cast<IPlaylistItem*>(voice.get()));
    // 400 pixels are 20 s and would lead to 3 - 20 = -17. The offset stops at -0.5, where voice's
    // cue-in at 0.5 s meets time 0.
    dragVoice(400);
    EXPECT_DOUBLE_EQ(offset(), -0.5) << "the voice's cue-in stays inside the arrangement";
    fForm->Undo();
    EXPECT_DOUBLE_EQ(offset(), 3);
    EXPECT_DOUBLE_EQ(Editor()->Lane(1).PlaybackOffset, 3);
    fForm->Undo();
    EXPECT_DOUBLE_EQ(offset(), 5);
    fForm->Redo();
    EXPECT_DOUBLE_EQ(offset(), 3);

    // The preview plays the arrangement as it stands: at 4 s the voice (from 3.5 s) over the bed.
    fForm->PlayFrom(4);
    const std::vector<float> mixed = PullPFL(2400);
    EXPECT_TRUE(playouttest::AllAre({mixed.end() - 200, mixed.end()}, 0.75f));

    // Changes the item itself besides its offset, so that Cancel has to restore both. It goes back
    // to the state when the list was set, offset 5 and no fade-out, and not merely to the last
    // recorded one.
    voice->SetCuePosition(ptFadeOut, 3);
    fForm->RecordUndoState();
    fForm->OnConfirm = [](const QString&) { return true; };
    fForm->ToolbarButtonClick(tbCancel);
    EXPECT_DOUBLE_EQ(offset(), 5) << "Cancel puts the arrangement back";
    EXPECT_DOUBLE_EQ(voice->GetCuePosition(ptFadeOut), 0);
}

TEST_F(MixEditorFormTest, ClicksSeekThePreviewAndShowingIsAnnounced)
{
    TVCLMessageQueue listener(fBed.instance(), u"MixEditorTest"_s, false);
    std::vector<TMessageType> heard;
    listener.SetOnMessage([&heard](const TMessageRec& iMessage) { heard.push_back(iMessage.MessageType); });
    // Subscribed before the window opens, because showing it is the first thing announced.
    listener.SubscribeToMessage(MSG_MIXEDITOR_SHOW);
    listener.SubscribeToMessage(MSG_MIXEDITOR_HIDE);
    Open();
    // A (cue-in 1 s) starts the preview: editor time 10 s is preview time 9 s.
    const QPoint timeline(200, Editor()->TimelineRect().center().y());
    // Pixel 200 is editor time 10 s, and the preview starts at A's cue-in, so 10 - 1 = 9. A click
    // on the timeline also creates the preview and starts it, as none exists yet.
    Mouse(Editor(), QEvent::MouseButtonPress, timeline, Qt::LeftButton, Qt::LeftButton);
    Mouse(Editor(), QEvent::MouseButtonRelease, timeline, Qt::LeftButton, Qt::NoButton);
    ASSERT_NE(fForm->SourceControl(), nullptr);
    EXPECT_NEAR(fForm->SourceControl()->GetPosition(), 9, 0.01);
    EXPECT_EQ(fForm->SourceControl()->GetState(), scsPlaying);
    // A double click on B's cue-in marker (editor 8 s) plays from the marker.
    const QPoint marker = LaneMiddle(Editor(), 1, 160);
    // B's cue-in lies at 7 + 1 = 8 s, pixel 160. Hitting the marker plays from its exact time, and
    // the position reads as 7 in preview time and 8 in editor time.
    Mouse(Editor(), QEvent::MouseButtonDblClick, marker, Qt::LeftButton, Qt::LeftButton);
    EXPECT_NEAR(fForm->SourceControl()->GetPosition(), 7, 0.01);
    EXPECT_NEAR(Editor()->GetPosition(), 8, 0.01);

    fForm->hide();
    QElapsedTimer waited;
    waited.start();
    // The two announcements come through the queue, so they are waited for; the comparison below
    // then checks their order as well.
    while (heard.size() < 2 && waited.elapsed() < 20000)
        Pump();
    EXPECT_EQ(heard, (std::vector<TMessageType> {MSG_MIXEDITOR_SHOW, MSG_MIXEDITOR_HIDE}));
    EXPECT_EQ(fForm->SourceControl(), nullptr) << "hiding stops the preview";
}

TEST_F(MixEditorFormTest, Screenshot)
{
    Open({{u"Morning Song"_s, 10, 0.3f, {{ptCueIn, 1}, {ptRamp1, 3}, {ptStartNext, 8}}, 0, true},
          {u"Station Jingle"_s, 6, 0.8f, {{ptCueIn, 0.5}, {ptFadeOut, 5}}, 0, true},
          {u"Traffic Report"_s, 9, 0.5f, {{ptCueIn, 0.25}, {ptOutro, 7}}, 1.5, true}});
    fForm->resize(900, 520);
    // The fit depends on the width of the lanes, so it follows the resize. The vertical zoom of -1
    // halves the lanes to 50 pixels so that the three fit the window.
    Editor()->ZoomOutFull();
    Editor()->SetVerticalZoom(-1);
    Editor()->SelectItem(1);
    fForm->RefreshCueButtons();
    // The peaks come from the analysers' workers; wait (generously) until every lane has them.
    QElapsedTimer waited;
    waited.start();
    // Running out of time is not a failure here: the picture is then taken with what has been
    // analysed so far. Each round paints before it looks, because the flags are read from the
    // lanes as last laid out.
    while (waited.elapsed() < 20000) {
        MixEditorTest::Layout(Editor());
        bool complete = true;
        for (int i = 0; i < Editor()->LaneCount(); ++i)
            complete = complete && !Editor()->Lane(i).IncompleteData;
        if (complete)
            break;
        Pump();
    }
    Pump();
    const QImage image = fForm->grab().toImage();
    const QString path = QCoreApplication::applicationDirPath() + u"/test_gui_mixeditor.png"_s;
    ASSERT_TRUE(image.save(path));
    // The grabbed image is measured in device pixels, so this equals the window's width at a
    // device pixel ratio of 1.
    EXPECT_EQ(image.width(), 900);
}

}  // namespace
