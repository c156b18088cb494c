/*
 * Runs one editing session at a time on a playlist or multi-playlist, with a waveform view, a row
 * of cue buttons, a toolbar and an audible preview. SetPlaylist and SetMultiPlaylist gather the
 * items into a working list and StartRun makes it current, dropping the previous preview,
 * histories and observation. The waveform editor edits and calls back: a finished operation
 * becomes an undo snapshot, a seek starts the preview, a source change rebuilds it. The preview
 * source is built on first use and held until StopPreview. Ok, Cancel and closing the window all
 * end in closeEvent, which releases the items but keeps the form for another run.
 */
#include "gui/mixeditor/mix_editor.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "audio/containers/multi_track_container_playlist_item.h"
#include "audio/mux/bass_multi_audio.h"
#include "audio/mux/multi_playlist.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/command_text.h"
#include "classes/lists/observable_list.h"
#include "classes/model/update_object.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_types.h"
#include "gui/buttons/zt_button_skin.h"
#include "gui/dialogs/dialogs.h"
#include "gui/icons/svg_cache.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/toolbox/gui_tools.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/sources/source_control.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>
#include <QtGui/QCloseEvent>
#include <QtGui/QDrag>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace MixEditor;

namespace {

const QString kSection = u"MixEditor"_s;
const QString kTimePattern = u"hh:nn:ss.zzz"_s;
const QString kButtonPattern = u"hh:n!n:ss"_s;
const QString kHintPattern = u"hh:n!n:ss.zzz"_s;
// Item change details that move cue buttons or the preview (cue positions, padding, envelope).
constexpr std::uint32_t kItemChangeDetails = 0x22002;
// Metadata change detail that moves items on the preview's timeline.
constexpr std::uint32_t kMetadataChangeDetail = 128;
// Span of the timeline that ZoomToFirstMixPoint shows when the configuration holds no
// AutoZoomRange.
constexpr double kDefaultAutoZoomRange = 20;

// The cast gives null for a null instance as well as for another implementation, so callers test
// the result before using it.
TInstanceData* Full(IInstanceData* iInstance) { return dynamic_cast<TInstanceData*>(iInstance); }

// The colour with its lightness moved by iLuma on a scale of 0 .. 240.
TColor AdjustLuma(TColor iColor, int iLuma)
{
    // Works in HSL so that hue, saturation and alpha stay as they are. With iLuma -20 a lightness
    // of 0.5 becomes 0.5 - 20/240, about 0.417. The clamp keeps very dark or very light colours
    // within the 0 .. 1 that setHslF accepts.
    QColor color = ToQColor(iColor);
    float h = 0, s = 0, l = 0, a = 0;
    color.getHslF(&h, &s, &l, &a);
    l = std::clamp(l + float(iLuma) / 240.0f, 0.0f, 1.0f);
    color.setHslF(h, s, l, a);
    return FromQColor(color);
}

// Each "%s" of a translated pattern in turn takes the next value.
QString FillPlaceholders(QString iPattern, const QStringList& iValues)
{
    // Where the next search starts. It moves past each inserted value, so a "%s" inside a value is
    // left alone. For "%s: %s" with "Fade" and "1:05" the first hit is at 0, the search goes on
    // from 4 and finds the second at 6.
    int from = 0;
    for (const QString& value : iValues) {
        const int at = iPattern.indexOf(u"%s"_s, from);
        // With more values than placeholders the rest are dropped; with fewer, the remaining "%s"
        // stay in the text.
        if (at < 0)
            break;
        iPattern.replace(at, 2, value);
        from = at + int(value.size());
    }
    return iPattern;
}

// Adjacent string literals join, so each entry of the table below is one complete SVG document
// drawn in 24 by 24 units.
#define ICON_OPEN "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
#define ICON_CLOSE "</svg>"
// The toolbar's own pictures, drawn when the icon collection has none for a button (a site's
// "mixeditor" icons replace them).
const std::vector<std::pair<TMixEditorToolbarButton, const char*>> kToolbarIcons {
    {tbPause, ICON_OPEN "<rect x='6' y='5' width='4' height='14' fill='#F39C12'/><rect x='14' y='5' width='4' "
              "height='14' fill='#F39C12'/>" ICON_CLOSE},
    {tbPlay, ICON_OPEN "<path d='M7 4.5v15l13-7.5z' fill='#27AE60'/>" ICON_CLOSE},
    {tbJumpPrevious, ICON_OPEN "<path d='M20 5v14l-10-7z' fill='#2C3E50'/><rect x='5' y='5' width='3' height='14' "
                     "fill='#2C3E50'/>" ICON_CLOSE},
    {tbJumpNext, ICON_OPEN "<path d='M4 5v14l10-7z' fill='#2C3E50'/><rect x='16' y='5' width='3' height='14' "
                 "fill='#2C3E50'/>" ICON_CLOSE},
    {tbZoomIn, ICON_OPEN "<circle cx='10' cy='10' r='6' fill='none' stroke='#2C3E50' stroke-width='2'/><path "
               "d='M14.5 14.5l5 5M7 10h6M10 7v6' stroke='#2C3E50' stroke-width='2'/>" ICON_CLOSE},
    {tbZoomOut, ICON_OPEN "<circle cx='10' cy='10' r='6' fill='none' stroke='#2C3E50' stroke-width='2'/><path "
                "d='M14.5 14.5l5 5M7 10h6' stroke='#2C3E50' stroke-width='2'/>" ICON_CLOSE},
    {tbZoomOutFull, ICON_OPEN "<path d='M3 12h18M3 12l4-4M3 12l4 4M21 12l-4-4M21 12l-4 4' fill='none' "
                    "stroke='#2C3E50' stroke-width='2'/>" ICON_CLOSE},
    {tbUndo, ICON_OPEN "<path d='M9 7H4V2' fill='none' stroke='#2C3E50' stroke-width='2'/><path d='M4 7a9 9 0 1 1 "
             "2 10' fill='none' stroke='#2C3E50' stroke-width='2'/>" ICON_CLOSE},
    {tbRedo, ICON_OPEN "<path d='M15 7h5V2' fill='none' stroke='#2C3E50' stroke-width='2'/><path d='M20 7a9 9 0 1 0 "
             "-2 10' fill='none' stroke='#2C3E50' stroke-width='2'/>" ICON_CLOSE},
    {tbOK, ICON_OPEN "<path d='M5 12l5 5 9-10' fill='none' stroke='#27AE60' stroke-width='3'/>" ICON_CLOSE},
    {tbCancel, ICON_OPEN "<path d='M6 6l12 12M18 6L6 18' stroke='#C0392B' stroke-width='3'/>" ICON_CLOSE},
};
// Side in pixels of the square images into which the built-in pictures are rendered.
constexpr int kToolbarIconSize = 22;

}  // namespace

// Remembers where a left press began, so that mouseMoveEvent can tell a drag from a click with a
// slightly unsteady hand. A press of another button clears the flag.
void TZtGraphicCueButton::mousePressEvent(QMouseEvent* iEvent)
{
    fPressed = iEvent->button() == Qt::LeftButton;
    fPressPosition = iEvent->position().toPoint();
    TZtGraphicButton::mousePressEvent(iEvent);
}

void TZtGraphicCueButton::mouseMoveEvent(QMouseEvent* iEvent)
{
    // A drag needs auto-drag (set by RefreshCueButtons while the cue is unset), a left press on
    // this button, the left button still down and enough travel. Travel is the sum of both axes:
    // with a start distance of 10, moving 6 across and 4 down is enough.
    if (!fAutoDrag || !fPressed || !(iEvent->buttons() & Qt::LeftButton)
        || (iEvent->position().toPoint() - fPressPosition).manhattanLength() < QApplication::startDragDistance()) {
        TZtGraphicButton::mouseMoveEvent(iEvent);
        return;
    }
    // Cleared before exec, which runs its own event loop until the drop: moves that still arrive
    // must not start a second drag from the same press.
    fPressed = false;
    auto* drag = new QDrag(this);
    // The drag takes ownership of the mime data, and the cue type in it tells the drop target
    // which marker to set.
    drag->setMimeData(CueMarkerMimeData(fType));
    drag->exec(Qt::CopyAction);
    // The drag took the release: the button is up again without a click.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-1, -1), QPointF(mapToGlobal(QPoint(-1, -1))),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    TZtGraphicButton::mouseReleaseEvent(&release);
}

TMixEditorForm::TMixEditorForm(QWidget* iParent, IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseInstanceForm(iParent, iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Mix Editor"));
    resize(839, 472);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);
    fWaveformPanel = new QWidget(this);
    auto* waveformLayout = new QVBoxLayout(fWaveformPanel);
    waveformLayout->setContentsMargins(0, 0, 0, 0);
    fWaveformEditor = new TMultiWaveformEditor(fWaveformPanel, iInstance, iSkinManager);
    waveformLayout->addWidget(fWaveformEditor);
    layout->addWidget(fWaveformPanel, 1);

    fCuePositions = new QWidget(this);
    fCuePositions->setFixedHeight(27);
    auto* grid = new QGridLayout(fCuePositions);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    for (int i = 0; i < CuePositionCount; ++i) {
        const auto type = TCuePositionType(i);
        auto skin = std::make_unique<TZtButtonSkin>(iSkinManager);
        const TColor group = CuePositionGroupColor(CuePositionTypeToGroup(type));
        // All four states get the same size first; the inactive one is then reduced to 8 below, so
        // this loop has to stay ahead of the single settings.
        for (TButtonState state : {bsInactive, bsActive, bsDisabled, bsDisabledActive})
            skin->GetStateConfig(state).FontSize = 10;
        skin->GetStateConfig(bsActive).FontStyle = TFontStyles {fsBold};
        skin->GetStateConfig(bsInactive).FontSize = 8;
        skin->GetStateConfig(bsActive).Color = TColorConfig(group);
        // An unset cue shows its group colour darker by 20/240 of the lightness scale, a set one
        // the full group colour.
        skin->GetStateConfig(bsInactive).Color = TColorConfig(AdjustLuma(group, -20));
        auto* button = new TZtGraphicCueButton(fCuePositions, type);
        button->setContentsMargins(1, 0, 1, 0);
        // The type is captured by value because it is a local of this loop pass, while the handler
        // runs long afterwards.
        button->SetClickHandler([this, type] { GuiGuarded("Mix editor cue button", [&] { CueButtonClick(type); }); });
        grid->addWidget(button, 0, i);
        grid->setColumnStretch(i, 1);
        fCueButton[std::size_t(i)] = button;
        // The form keeps the skin, since RefreshCueButtons applies it again each time the state of
        // the button may have changed.
        fCueButtonSkin[std::size_t(i)] = std::move(skin);
    }
    layout->addWidget(fCuePositions);

    fToolbarPanel = new QWidget(this);
    fToolbarPanel->setFixedHeight(35);
    layout->addWidget(fToolbarPanel);
    fToolbar = std::make_unique<TZtButtonToolbarController<TMixEditorToolbarButton>>(fToolbarPanel, iSkinManager);
    fToolbar->OnClick = [this](TMixEditorToolbarButton iButton, Qt::KeyboardModifiers) {
        GuiGuarded("Mix editor toolbar", [&] { ToolbarButtonClick(iButton); });
    };
    // Sized once for every enum value, so that int(button) is a valid index. The glyphs are given
    // the address of this list, which must therefore not be replaced by another object while the
    // toolbar uses it.
    fToolbarImages.resize(std::size_t(TEnum<TMixEditorToolbarButton>::Info().Count()));
    for (const auto& [button, svg] : kToolbarIcons) {
        // A picture from the collection, looked up under the lower-case key of the button, wins
        // over the built-in one.
        if (TSVGCache::Global().Contains(u"mixeditor"_s, TEnum<TMixEditorToolbarButton>::ToKey(button).toLower()))
            continue;
        QImage image(kToolbarIconSize, kToolbarIconSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QSvgRenderer renderer {QByteArray(svg)};
        QPainter painter(&image);
        renderer.render(&painter);
        // Painting has to be finished before the image is copied into the list.
        painter.end();
        fToolbarImages[std::size_t(button)] = image;
        fToolbar->GetButton(button)->SetGlyph(&fToolbarImages, int(button));
    }
    LoadToolbarSkin();

    // From here on the editor drives the form through callbacks. They capture this, which holds as
    // long as the editor, a child widget, does not outlive the form's members in use.
    fWaveformEditor->OnChange = [this] { RefreshCueButtons(); };
    fWaveformEditor->OnGetPosition = [this] {
        return fSourceControl ? fSourceControl->GetPosition() : 0.0;
    };
    fWaveformEditor->OnSetPosition = [this](double iPosition) { PlayFrom(iPosition); };
    // Called once an operation is complete, which is why RecordUndoState pushes the state
    // remembered before it and not the current one.
    fWaveformEditor->OnAfterOperation = [this] { RecordUndoState(); };
    fWaveformEditor->OnReloadSource = [this] { RebuildPreview(); };
    fWaveformEditor->ZoomOutFull();

    fTimer = new QTimer(this);
    fTimer->setInterval(100);
    QObject::connect(fTimer, &QTimer::timeout, this, [this] { GuiGuarded("Mix editor times", [&] { UpdateTimes(); }); });
    // Ticks every 100 ms for the whole life of the form, also without a playlist or a preview, so
    // the time texts must cope with both being absent.
    fTimer->start();

    RefreshCueButtons();
    UpdateToolbar();
    UpdateTimes();
    // Messages observed here arrive in DoProcessMessage. The destructor ends this observation
    // under the same condition.
    if (TInstanceData* instance = Full(Instance()))
        MessageQueue()->BeginObserve(instance->GetRemoteController());
}

TMixEditorForm::~TMixEditorForm()
{
    // Observations end before the members go, so that no message reaches a half-destroyed form,
    // and the vertical zoom is read while the waveform editor still exists.
    GuiGuarded("Mix editor destroy", [&] {
        if (TInstanceData* instance = Full(Instance()))
            MessageQueue()->EndObserve(instance->GetRemoteController());
        if (fPlaylist)
            MessageQueue()->EndObserve(fPlaylist.get());
        StopPreview();
        if (Instance() && Instance()->GetConfig())
            Instance()->GetConfig()->WriteInteger(u"preferences"_s, kSection, u"VerticalZoom"_s,
                                                  fWaveformEditor->VerticalZoom());
    });
}

// Only a form without a parent widget names its section; one placed inside another widget returns
// an empty string.
QString TMixEditorForm::GetPreferencesSection() const { return parentWidget() ? QString() : kSection; }

void TMixEditorForm::RestorePosition()
{
    // The vertical zoom is read with kSection directly and not through GetPreferencesSection, so
    // it is shared by embedded and free-standing editors. Without a stored value it is 0.
    TBaseInstanceForm::RestorePosition();
    if (Instance() && Instance()->GetConfig())
        fWaveformEditor->SetVerticalZoom(
            Instance()->GetConfig()->ReadInteger(u"preferences"_s, kSection, u"VerticalZoom"_s, 0));
}

void TMixEditorForm::SetMode(TWaveformEditorMode iMode)
{
    // The mode is locked while a run is open. It can be set again once the run has ended, by
    // closing or by passing a null playlist, because StartRun then empties both members.
    if (fPlaylist || fMultiPlaylist)
        throw Exception(u"The mix editor's mode is set before its playlist"_s);
    fMode = iMode;
    fWaveformEditor->SetMode(iMode);
}

void TMixEditorForm::SetEmbeddedMode(bool iValue)
{
    // The host of an embedded editor decides about keeping the changes, so OK and Cancel
    // disappear; Arrange then lays out the buttons that are left.
    fEmbeddedMode = iValue;
    fToolbar->SetVisible(tbOK, !iValue);
    fToolbar->SetVisible(tbCancel, !iValue);
    fToolbar->Arrange();
}

// ---------------------------------------------------------------------------------------------
// Skin

void TMixEditorForm::LoadToolbarSkin()
{
    // Later steps override earlier ones: the defaults, then the colours of the two time displays,
    // then whatever the skin's own section sets. Another order would let the defaults wipe out the
    // skin.
    fToolbar->LoadDefaultSkin();
    // Without a skin manager the light colours apply.
    const bool dark = SkinManager() && SkinManager()->GetMode() == smDark;
    for (TMixEditorToolbarButton button : {tbElapsed, tbTotal}) {
        TZtButtonSkinStateConfig& inactive = fToolbar->GetSkin(button).GetStateConfig(bsInactive);
        inactive.FontColor = TColorConfig(TColor(dark ? 0xFFFFFF : 0x000000));
        inactive.Color = TColorConfig(TColor(dark ? 0x383226 : 0xFFFFFF));
    }
    fToolbar->LoadSkin(GetSkinSection(SkinManager(), u"MixEditorToolbar"_s).get());
    fToolbar->Arrange();
}

void TMixEditorForm::ApplySkin()
{
    LoadToolbarSkin();
    fWaveformEditor->LoadSkin(SkinManager());
    RefreshCueButtons();
    UpdateTimes();
}

void TMixEditorForm::AfterApplySkin() { ApplySkin(); }

// ---------------------------------------------------------------------------------------------
// Playlist, snapshots, undo

TMixEditorForm::TSnapshot TMixEditorForm::Snapshot()
{
    // Requires fPlaylist. The items are cloned, so later edits do not reach the snapshot. If the
    // clone is not a playlist, Items stays null, which RecordUndoState and Cancel test for.
    // Offsets is filled only for a multi-playlist, where the place of each item is part of the
    // state.
    TSnapshot snapshot;
    snapshot.Items = Ref<IPlaylist>(dynamic_cast<IPlaylist*>(fPlaylist->CloneList().get()));
    if (fMultiPlaylist)
        snapshot.Offsets = MultiPlaylistOffsets(fMultiPlaylist.get());
    return snapshot;
}

// Builds the working list of a run from the given items. The form never writes results back to the
// source list: edits, undo and the customized flag all act on the items added here.
Ref<IPlaylist> TMixEditorForm::ReferencingPlaylist(const std::vector<Ref<IPlaylistItem>>& iItems)
{
    IFactory* factory = FactoryOf(Instance());
    if (!factory)
        throw Exception(u"No factory"_s);
    Ref<IPlaylist> working = factory->CreatePlaylist();
    for (const Ref<IPlaylistItem>& item : iItems)
        working->Add(item.get());
    return working;
}

void TMixEditorForm::StartRun(Ref<IPlaylist> iWorking, Ref<IMultiPlaylist> iMultiPlaylist)
{
    // The old list must stop being observed while fPlaylist still points to it. The preview and
    // the waveform editor let go next, before the references they were built from are replaced.
    if (fPlaylist)
        MessageQueue()->EndObserve(fPlaylist.get());
    StopPreview();
    fWaveformEditor->SetPlaylist(nullptr);
    fWaveformEditor->SetMultiPlaylist(nullptr);
    fPlaylist = iWorking;
    fMultiPlaylist = iMultiPlaylist;
    fUndoList.clear();
    fRedoList.clear();
    // Two separate snapshots: the original one stays untouched for Cancel, the last one is
    // replaced after every operation. Both need fPlaylist and fMultiPlaylist to be assigned
    // already.
    fOriginalState = fPlaylist ? Snapshot() : TSnapshot();
    fLastState = fPlaylist ? Snapshot() : TSnapshot();
    // Closing lets the items go after OK or Cancel was answered; only a new run starts over.
    if (fPlaylist)
        fModalResult = -1;
    // A multi-playlist run also has a working playlist, so the multi-playlist is tested first.
    // Ending a run passes null to SetPlaylist.
    if (fMultiPlaylist)
        fWaveformEditor->SetMultiPlaylist(fMultiPlaylist.get());
    else
        fWaveformEditor->SetPlaylist(fPlaylist.get());
    fWaveformEditor->ZoomOutFull();
    if (fPlaylist)
        MessageQueue()->BeginObserve(fPlaylist.get());
}

// Starts a new run if the list differs from the current source, if no run is open for it, or if a
// multi-playlist is being edited. Null ends the run. The buttons and times are refreshed in each
// case.
void TMixEditorForm::SetPlaylist(IPlaylist* iPlaylist)
{
    // The same list again keeps the run (and its history) going.
    if (iPlaylist != fSourcePlaylist.get() || (iPlaylist && !fPlaylist) || fMultiPlaylist) {
        fSourcePlaylist = Ref<IPlaylist>(iPlaylist);
        // Only cueable items are collected, so indexes in the working list can differ from the
        // source: of A, a non-cueable B and C, the item C moves from 2 to 1. The read scope ends
        // before StartRun.
        std::vector<Ref<IPlaylistItem>> items;
        if (iPlaylist) {
            TReadScope read(*iPlaylist);
            for (int i = 0; i < iPlaylist->GetCount(); ++i)
                if (Ref<IPlaylistItem> item = iPlaylist->GetItem(i); item && item->IsCueable())
                    items.push_back(item);
        }
        StartRun(iPlaylist ? ReferencingPlaylist(items) : nullptr, nullptr);
    }
    RefreshCueButtons();
    UpdateToolbar();
    UpdateTimes();
}

void TMixEditorForm::SetMultiPlaylist(IMultiPlaylist* iPlaylist)
{
    // Null is accepted in any mode, since it only ends a multi-playlist run.
    if (iPlaylist && fMode != wemMultiPlaylist)
        throw Exception(u"The mix editor takes a multi-playlist only in its multi-playlist mode"_s);
    // With null while a plain playlist is edited both sides are null, so that run continues.
    if (iPlaylist != fMultiPlaylist.get()) {
        fSourcePlaylist = nullptr;
        std::vector<Ref<IPlaylistItem>> items;
        if (iPlaylist) {
            TReadScope read(*iPlaylist);
            for (int i = 0; i < iPlaylist->GetCount(); ++i)
                items.push_back(iPlaylist->GetItem(i));
        }
        // Unlike SetPlaylist this takes every item, cueable or not. The working list carries the
        // items, while their offsets stay in the multi-playlist itself.
        StartRun(iPlaylist ? ReferencingPlaylist(items) : nullptr, Ref<IMultiPlaylist>(iPlaylist));
    }
    RefreshCueButtons();
    UpdateToolbar();
    UpdateTimes();
}

void TMixEditorForm::RecordUndoState()
{
    if (!fPlaylist)
        return;
    // A new edit starts a new branch, so the undone states can no longer be reached.
    fRedoList.clear();
    if (fLastState.Items)
        PushState(fUndoList, fLastState);
    // With states S0, S1 and S2, the first operation pushes S0 and remembers S1, the second pushes
    // S1 and remembers S2. Undo then finds S1 on top of the list.
    fLastState = Snapshot();
    UpdateToolbar();
}

void TMixEditorForm::RestoreState(const TSnapshot& iSnapshot)
{
    // The operator keeps looking at the same span of time.
    const double range = fWaveformEditor->Resolution() > 0 ? double(fWaveformEditor->TotalWidth() / fWaveformEditor->Resolution()) : 0;
    // The view is measured before the editor loses its lists. Width divided by resolution gives
    // the visible time: 800 pixels at 40 pixels per second are 20 seconds.
    const double left = fWaveformEditor->XToTime(0);
    fWaveformEditor->SetPlaylist(nullptr);
    fWaveformEditor->SetMultiPlaylist(nullptr);
    // Items are matched by index alone, so a snapshot fits only a list of the same length.
    if (!iSnapshot.Items || iSnapshot.Items->GetCount() != fPlaylist->GetCount())
        throw Exception(u"A mix editor snapshot does not match its playlist"_s);
    // The contents are assigned into the existing items rather than swapping the objects, so
    // everyone who holds these items sees the restored values.
    for (int i = 0; i < fPlaylist->GetCount(); ++i)
        fPlaylist->GetItem(i)->Assign(iSnapshot.Items->GetItem(i).get());
    if (fMultiPlaylist) {
        SetMultiPlaylistOffsets(Instance(), fMultiPlaylist.get(), iSnapshot.Offsets);
        fWaveformEditor->SetMultiPlaylist(fMultiPlaylist.get());
    } else {
        fWaveformEditor->SetPlaylist(fPlaylist.get());
    }
    fWaveformEditor->ZoomTo(range, left);
    // The old source was built from the state before the restore. A preview that was playing goes
    // on at its position.
    RebuildPreview();
}

void TMixEditorForm::PushState(std::deque<TSnapshot>& ioList, TSnapshot iState)
{
    ioList.push_back(std::move(iState));
    // The oldest states fall out first, so at most kUndoLimit steps are kept.
    while (int(ioList.size()) > kUndoLimit)
        ioList.pop_front();
}

// Undo and Redo are the same step with the lists exchanged. The current state goes to the target
// list, then the newest state of the source list is restored. Undoing from S2 with S1 on top puts
// S2 on the redo list and shows S1. An empty list does nothing.
void TMixEditorForm::StepHistory(std::deque<TSnapshot>& ioFrom, std::deque<TSnapshot>& ioTo)
{
    if (ioFrom.empty() || !fPlaylist)
        return;
    PushState(ioTo, Snapshot());
    const TSnapshot state = ioFrom.back();
    ioFrom.pop_back();
    RestoreState(state);
    // The next operation must push the restored state, not the one that was just left.
    fLastState = Snapshot();
    UpdateToolbar();
}

void TMixEditorForm::Undo() { StepHistory(fUndoList, fRedoList); }

void TMixEditorForm::Redo() { StepHistory(fRedoList, fUndoList); }

void TMixEditorForm::ZoomToFirstMixPoint()
{
    // A mix point needs two items.
    if (!fPlaylist || fPlaylist->GetCount() < 2)
        return;
    double range = kDefaultAutoZoomRange;
    if (Instance() && Instance()->GetConfig())
        range = Instance()->GetConfig()->ReadFloat(u"gui"_s, kSection, u"AutoZoomRange"_s, kDefaultAutoZoomRange);
    // Centres the view on the end of the first item: with an end at 200 and a range of 20 it
    // starts at 190. An end at 6 would give -4 and starts at 0.
    const double left = std::max(0.0, fPlaylist->GetItem(0)->GetEffectivePlaybackEnd() - range / 2);
    // The range is cut at the end of the playlist: with a duration of 205 and a start at 190 only
    // 15 remain of 20.
    fWaveformEditor->ZoomTo(std::min(range, fPlaylist->GetDuration() - left), left);
}

// ---------------------------------------------------------------------------------------------
// Preview

Ref<IMultiPlaylist> TMixEditorForm::PreviewPlaylist()
{
    // An arrangement plays as it is; a playlist plays as playout would mix it.
    if (fMultiPlaylist)
        return fMultiPlaylist->Clone();
    Ref<IMultiPlaylist> preview = CreateMultiPlaylist(Instance());
    preview->AddPlaylist(fPlaylist.get(), 0, true, 0, 0, 0, nullptr);
    return preview;
}

bool TMixEditorForm::Previewing() const
{
    return fSourceControl && fSourceControl->IsPlaying();
}

void TMixEditorForm::EnsureSourceControl()
{
    // Builds the preview once and keeps it until StopPreview. Without a playlist fSourceControl
    // stays null, so callers test it afterwards.
    if (!fPlaylist || fSourceControl)
        return;
    try {
        IFactory* factory = FactoryOf(Instance());
        if (!factory)
            throw Exception(u"No factory"_s);
        Ref<TMultiTrackContainerPlaylistItem> container = Create<TMultiTrackContainerPlaylistItem>(Instance());
        container->GetPlaylist()->Assign(PreviewPlaylist().get());
        container->ContentChanged();
        Ref<IAudioSource> source = container->BuildSource(apPFL);
        Ref<IAudioSink> sink = factory->CreatePlaybackSink(kSection);
        fSourceControl = Ref<ISourceControl>(Create<TExtPFLSourceControl>(Instance(), source, sink).get());
        // Null if the built source is not a multi source. Playing works without it; jumping and
        // live synchronisation test for it.
        fSource = Ref<IMultiAudioSource>(dynamic_cast<IMultiAudioSource*>(source.get()));
    } catch (...) {
        // A failure halfway leaves neither member set, so the next attempt starts afresh. The
        // exception still goes to the caller.
        StopPreview();
        throw;
    }
}

void TMixEditorForm::StopPreview()
{
    fSource = nullptr;
    if (fSourceControl) {
        // The member is cleared before Stop, so code that runs during the stop already finds no
        // preview. The local reference keeps the control alive until Stop returns.
        Ref<ISourceControl> control = fSourceControl;
        fSourceControl = nullptr;
        control->Stop();
    }
}

void TMixEditorForm::PlayFrom(double iPosition)
{
    EnsureSourceControl();
    if (!fSourceControl)
        return;
    // A position before the start of the timeline plays from 0.
    fSourceControl->SetPosition(std::max(iPosition, 0.0));
    fSourceControl->Play();
}

void TMixEditorForm::RebuildPreview()
{
    if (!fSourceControl)
        return;
    // Position and playing state must be read first, since StopPreview clears the control. A
    // preview that is not playing is only dropped, and the next play command builds it from the
    // current items.
    const double position = fSourceControl->GetPosition();
    const bool playing = Previewing();
    StopPreview();
    if (playing)
        PlayFrom(position);
}

// ---------------------------------------------------------------------------------------------
// Toolbar, cue buttons, times

void TMixEditorForm::UpdateToolbar()
{
    // The preview and zoom buttons depend on there being items, undo and redo only on their
    // histories.
    const bool items = fPlaylist && fPlaylist->GetCount() > 0;
    for (TMixEditorToolbarButton button : {tbPause, tbPlay, tbJumpPrevious, tbJumpNext, tbZoomIn, tbZoomOut, tbZoomOutFull})
        fToolbar->SetEnabled(button, items);
    fToolbar->SetEnabled(tbUndo, !fUndoList.empty());
    fToolbar->SetEnabled(tbRedo, !fRedoList.empty());
}

QString TMixEditorForm::ElapsedText() const
{
    return fSourceControl ? FormatSeconds(kTimePattern, false, fSourceControl->GetPosition()) : u"00:00:00.000"_s;
}

QString TMixEditorForm::TotalText() const
{
    // The multi-playlist comes first because fPlaylist is set in that mode too, but does not hold
    // the arrangement's offsets.
    if (fMultiPlaylist)
        return FormatSeconds(kTimePattern, false, fMultiPlaylist->GetEffectiveDuration());
    return fPlaylist ? FormatSeconds(kTimePattern, false, fPlaylist->GetEffectiveDuration()) : u"--:--:--.---"_s;
}

void TMixEditorForm::UpdateTimes()
{
    fToolbar->GetButton(tbElapsed)->SetDynamicCaption(ElapsedText());
    fToolbar->GetButton(tbTotal)->SetDynamicCaption(TotalText());
}

void TMixEditorForm::RefreshCueButtons()
{
    IPlaylistItem* item = fWaveformEditor->SelectedItem();
    for (int i = 0; i < CuePositionCount; ++i) {
        const auto type = TCuePositionType(i);
        TZtGraphicCueButton* button = fCueButton[std::size_t(i)];
        const QString caption = TEnum<TCuePositionType>::ToCaption(type);
        bool active = false;
        // Dragging is switched off first and on again only for an unset cue, so a set cue reacts
        // to clicks alone.
        button->SetAutoDrag(false);
        if (!item) {
            button->SetCaption(QString());
            button->setToolTip(TranslateText("No item selected"));
            button->setEnabled(false);
        } else {
            const double position = item->GetCuePosition(type);
            // A position of 0 or less counts as not set, the same limit that CueButtonClick uses.
            active = position > 0;
            button->setEnabled(true);
            if (active) {
                // The button has room for the short form only; the tooltip adds the milliseconds.
                button->SetCaption(FormatSeconds(kButtonPattern, true, position));
                button->setToolTip(
                    FillPlaceholders(TranslateText("%s: %s"), {caption, FormatSeconds(kHintPattern, true, position)}));
            } else {
                button->SetCaption(caption);
                button->SetAutoDrag(true);
                button->setToolTip(FillPlaceholders(TranslateText("%s: drag to set"), {caption}));
            }
        }
        fCueButtonSkin[std::size_t(i)]->HandleButton(*button, active);
        button->update();
    }
}

void TMixEditorForm::CueButtonClick(TCuePositionType iType)
{
    IPlaylistItem* item = fWaveformEditor->SelectedItem();
    if (!item)
        return;
    const double position = item->GetCuePosition(iType);
    if (position <= 0)
        return;
    const int index = fWaveformEditor->ItemIndex();
    // The lane's place on the preview timeline, whose 0 is the first item's cue-in.
    const double itemOffset = fWaveformEditor->Lane(index).PlaybackOffset - fWaveformEditor->FirstCueIn();
    PlayFrom(itemOffset + position);
}

void TMixEditorForm::ToolbarButtonClick(TMixEditorToolbarButton iButton)
{
    switch (iButton) {
    case tbPause:
        // Pausing never builds a preview, unlike playing and jumping.
        if (fSourceControl)
            fSourceControl->Pause();
        break;
    case tbPlay:
        if (!fPlaylist)
            break;
        EnsureSourceControl();
        if (fSourceControl)
            fSourceControl->Play();
        break;
    case tbJumpPrevious:
    case tbJumpNext: {
        if (!fPlaylist)
            break;
        EnsureSourceControl();
        if (!fSourceControl || !fSource)
            break;
        // Both searches start at the current preview position, which is 0 on a freshly built
        // source or wherever it was paused.
        const double position = fSourceControl->GetPosition();
        const double target = iButton == tbJumpPrevious ? fSource->FindPreviousOffset(position, kJumpBefore)
                                                        : fSource->FindNextOffset(position, kJumpBefore);
        fSourceControl->SetPosition(target);
        fSourceControl->Play();
        break;
    }
    case tbZoomIn:
        fWaveformEditor->ZoomIn(-1);
        break;
    case tbZoomOut:
        fWaveformEditor->ZoomOut(-1);
        break;
    case tbZoomOutFull:
        fWaveformEditor->ZoomOutFull();
        break;
    case tbUndo:
        Undo();
        break;
    case tbRedo:
        Redo();
        break;
    case tbOK:
        Ok();
        break;
    case tbCancel:
        Cancel();
        break;
    // These two buttons only display times and have no action.
    case tbElapsed:
    case tbTotal:
        break;
    }
    UpdateToolbar();
}

void TMixEditorForm::Ok()
{
    StopPreview();
    // Set before close, whose StartRun without a playlist leaves the result alone, so the caller
    // can still read it afterwards.
    fModalResult = 1;
    // Has to happen before close, which empties both the undo list and the playlist. A filled undo
    // list means that changes remain; after undoing every step the items are not marked. The edits
    // themselves are already in the items.
    if (fSetCustomizedFlag && !fUndoList.empty() && fPlaylist)
        for (int i = 0; i < fPlaylist->GetCount(); ++i)
            fPlaylist->GetItem(i)->SetCustomized(true);
    close();
}

void TMixEditorForm::Cancel()
{
    if (!fPlaylist)
        return;
    const QString question = TranslateText("Discard all changes?");
    // A handler in OnConfirm replaces the dialog's own question.
    const bool yes = OnConfirm ? OnConfirm(question) : ConfirmYesNo(question, false);
    if (!yes)
        return;
    // With the preview gone, the rebuild at the end of RestoreState has nothing to do. The restore
    // itself needs fPlaylist and so comes before close.
    StopPreview();
    if (fOriginalState.Items)
        RestoreState(fOriginalState);
    fModalResult = 0;
    close();
}

bool TMixEditorForm::ExecuteCommand(const QString& iCommand)
{
    // Built on the first call and shared by all forms, hence the form is a parameter of each
    // action. Going through ToolbarButtonClick gives commands the same checks and toolbar update
    // as clicks. CLOSE acts as OK and so keeps the changes.
    static const std::vector<std::pair<QString, std::function<void(TMixEditorForm*)>>> kCommands {
        {u"MIXEDITOR ZOOM IN"_s, [](TMixEditorForm* f) { f->fWaveformEditor->ZoomIn(-1); }},
        {u"MIXEDITOR ZOOM OUT"_s, [](TMixEditorForm* f) { f->fWaveformEditor->ZoomOut(-1); }},
        {u"MIXEDITOR ZOOM OUT FULL"_s, [](TMixEditorForm* f) { f->fWaveformEditor->ZoomOutFull(); }},
        {u"MIXEDITOR PLAY"_s, [](TMixEditorForm* f) { f->ToolbarButtonClick(tbPlay); }},
        {u"MIXEDITOR PAUSE"_s, [](TMixEditorForm* f) { f->ToolbarButtonClick(tbPause); }},
        {u"MIXEDITOR PREVIOUS"_s, [](TMixEditorForm* f) { f->ToolbarButtonClick(tbJumpPrevious); }},
        {u"MIXEDITOR NEXT"_s, [](TMixEditorForm* f) { f->ToolbarButtonClick(tbJumpNext); }},
        {u"MIXEDITOR UNDO"_s, [](TMixEditorForm* f) { f->ToolbarButtonClick(tbUndo); }},
        {u"MIXEDITOR REDO"_s, [](TMixEditorForm* f) { f->ToolbarButtonClick(tbRedo); }},
        {u"MIXEDITOR CLOSE"_s, [](TMixEditorForm* f) { f->ToolbarButtonClick(tbOK); }},
        {u"MIXEDITOR CANCEL"_s, [](TMixEditorForm* f) { f->ToolbarButtonClick(tbCancel); }},
    };
    // The text must match exactly, including case. True means the command is known, even if it had
    // nothing to do, such as an undo with an empty history.
    for (const auto& [text, action] : kCommands)
        if (iCommand == text) {
            action(this);
            return true;
        }
    return false;
}

void TMixEditorForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseInstanceForm::DoProcessMessage(iMessage);
    if (iMessage.MessageType == MSG_EXECUTE) {
        if (!iMessage.Data.isEmpty())
            GuiGuarded("Mix editor command", [&] { ExecuteCommand(iMessage.Data.at(0).toString()); });
        return;
    }
    // Evaluated only after the message type has matched. A message without a change payload gives
    // 0 and is ignored.
    const auto details = [&]() -> std::uint32_t {
        auto* payload = dynamic_cast<IObjectsChangeMessagePayload*>(iMessage.ExtData.get());
        return payload ? payload->GetAllChangedDetails() : 0;
    };
    // Only messages of the working list count. Its item details are masked: 0x2001 shares the bit
    // 0x2000 with kItemChangeDetails and refreshes the buttons, 0x0080 alone does not.
    const bool fromPlaylist = fPlaylist && iMessage.Sender == fPlaylist->GetObjectID();
    if (fromPlaylist
        && ((iMessage.MessageType == MSG_PLAYLIST_ITEMCHANGE && (details() & kItemChangeDetails) != 0)
            || (iMessage.MessageType == MSG_PLAYLIST_METADATACHANGE && (details() & kMetadataChangeDetail) != 0))) {
        RefreshCueButtons();
        // A playing preview receives the new content in place, without the stop and restart of
        // RebuildPreview.
        if (fSource && Previewing())
            GuiGuarded("Mix editor preview sync", [&] { fSource->SyncPlaylist(PreviewPlaylist().get()); });
    }
}

// ---------------------------------------------------------------------------------------------
// Keys, show, hide, close

void TMixEditorForm::keyPressEvent(QKeyEvent* iEvent)
{
    // Space toggles between play and pause and is not passed on to the base class.
    if (iEvent->key() == Qt::Key_Space) {
        GuiGuarded("Mix editor key", [&] { ToolbarButtonClick(Previewing() ? tbPause : tbPlay); });
        iEvent->accept();
        return;
    }
    TBaseInstanceForm::keyPressEvent(iEvent);
}

void TMixEditorForm::showEvent(QShowEvent* iEvent)
{
    TBaseInstanceForm::showEvent(iEvent);
    BroadcastMessage(MSG_MIXEDITOR_SHOW);
}

void TMixEditorForm::hideEvent(QHideEvent* iEvent)
{
    GuiGuarded("Mix editor hide", [&] {
        // A hidden editor must not go on sounding, whatever caused it to be hidden. When
        // closeEvent has already stopped the preview this does nothing.
        StopPreview();
        BroadcastMessage(MSG_MIXEDITOR_HIDE);
    });
    TBaseInstanceForm::hideEvent(iEvent);
}

void TMixEditorForm::closeEvent(QCloseEvent* iEvent)
{
    GuiGuarded("Mix editor close", [&] {
        StopPreview();
        // The items go back to their owners; the window stays for the next use.
        StartRun(nullptr, nullptr);
        // Forgetting the source lets a later SetPlaylist with the same list start a new run.
        // fModalResult is left as Ok or Cancel set it; if the window was closed in another way it
        // is still the -1 of StartRun.
        fSourcePlaylist = nullptr;
        RefreshCueButtons();
        UpdateToolbar();
    });
    TBaseInstanceForm::closeEvent(iEvent);
    // Accepted after the base class has run, so its answer does not keep the window open.
    iEvent->accept();
    hide();
}
