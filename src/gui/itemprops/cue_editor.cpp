/*
 * Runs the cue editor around one item and at most one PFL playback. SetItem feeds the item to both
 * marker lists and the cue data page and drops the old playback; the first action that needs a new
 * one gets it through GetPFLSourceControl, which asks the host and stores the answer. Toolbar,
 * Space key, list callbacks and remote commands all end in the same few playback methods. Until a
 * playback exists, fCurrentPosition stands in for its position. Messages from the observed
 * playback refresh the buttons, while a timer refreshes the times.
 */
#include "gui/itemprops/cue_editor.h"

#include "analysis/metadata/metadata_intf.h"
#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_sets.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/model/instance_data.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_types.h"
#include "gui/itemprops/cue_data_page.h"
#include "gui/itemprops/item_props_tools.h"
#include "gui/skins/gui_log.h"
#include "playlist/cue/cue_countdown.h"
#include "playlist/cue/cue_data.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playout/sources/source_control.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTabWidget>

#include <cmath>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// The same section name is used in two configurations: "gui" holds the options and favourite
// markers, "preferences" the height of the top panel.
const QString kSection = u"CueEditor"_s;
const QString kTimeFormat = u"hh:nn:ss.zzz"_s;

// Null for a null instance and for one that is not a TInstanceData, so callers test the result
// before they use the remote controller.
TInstanceData* Full(IInstanceData* iInstance) { return dynamic_cast<TInstanceData*>(iInstance); }

// Whether the item's audio is a local file its tag and side file can be written to.
bool HasLocalFile(IPlaylistItem* iItem)
{
    // An item that is not a file item gives null from AsFile and counts as not local, as does a
    // null item.
    IFilePlaylistItem* file = iItem ? iItem->AsFile() : nullptr;
    return file && GetFileLocationKind(file->GetFilename()) == flkLocal;
}

} // namespace

// Builds the whole form before the first SetItem, because SetItem touches the lists, the toolbar,
// the export buttons and the cue data page without testing them for null.
TBaseCueEditorForm::TBaseCueEditorForm(QWidget* iParent, IInstanceData* iInstance, TSkinManager* iSkinManager,
                                       Qt::WindowFlags iFlags)
    : TBaseInstanceForm(iParent, iInstance, iSkinManager, iFlags)
{
    setMinimumSize(750, 481);
    resize(784, 447);
    // Without an instance or configuration the options and the favourite types keep their default
    // values. This has to come before the lists are built, since the favourites list is given its
    // types in its constructor.
    if (IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr) {
        fOptions = TEnumSetConfig<TCueEditorOptions>::FromConfig(config, u"gui"_s, kSection, TCueEditorOptions(),
                                                                 QString(), QString());
        fFavoriteMarkerTypes = TEnumSet<TCuePositionTypes>::FromString(
            config->ReadString(u"gui"_s, kSection, u"FavoriteMarkers"_s, QString()), TCuePositionTypes(), false);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    fSplitter = new QSplitter(Qt::Vertical, this);
    fSplitter->setChildrenCollapsible(false);
    layout->addWidget(fSplitter, 1);

    fTopPanel = new QWidget(fSplitter);
    // Together with the splitter's ban on collapsing children, this keeps the top panel from being
    // dragged below its designed height.
    fTopPanel->setMinimumHeight(fDesignedTopHeight);
    auto* topLayout = new QVBoxLayout(fTopPanel);
    topLayout->setContentsMargins(4, 4, 4, 0);
    fToolbarPanel = new QWidget(fTopPanel);
    fToolbarPanel->setFixedHeight(40);
    fToolbarPanel->resize(776, 40);
    topLayout->addWidget(fToolbarPanel);
    fTopContent = new QWidget(fTopPanel);
    topLayout->addWidget(fTopContent, 1);
    fToolbar = std::make_unique<TZtButtonToolbarController<TCueEditorToolbarButton>>(fToolbarPanel, SkinManager());
    // The click runs inside GuiGuarded because the playback methods throw when the host has no
    // playback to give.
    fToolbar->OnClick = [this](TCueEditorToolbarButton iButton, Qt::KeyboardModifiers) {
        GuiGuarded("Cue editor toolbar", [&] { ToolbarClick(iButton); });
    };
    // Icons the collection lacks: a sign of their own.
    if (fToolbar->GetButton(cetbReset)->Caption().isEmpty())
        fToolbar->GetButton(cetbReset)->SetCaption(u"|\u25C0"_s);
    for (TCueEditorToolbarButton button : {cetbPause, cetbPlay, cetbReset, cetbEndMon})
        fToolbar->SetEnabled(button, false);

    fPageControl = new QTabWidget(fSplitter);
    fFavoritesSheet = new QWidget(fPageControl);
    auto* favoritesLayout = new QVBoxLayout(fFavoritesSheet);
    favoritesLayout->setContentsMargins(4, 4, 4, 4);
    fFavoriteMarkers = new TCueMarkerTreeView(fFavoritesSheet, iInstance, fFavoriteMarkerTypes);
    favoritesLayout->addWidget(fFavoriteMarkers);
    auto* allSheet = new QWidget(fPageControl);
    auto* allLayout = new QVBoxLayout(allSheet);
    allLayout->setContentsMargins(4, 4, 4, 4);
    fAllMarkers = new TCueMarkerTreeView(allSheet, iInstance, TCuePositionTypes::All());
    allLayout->addWidget(fAllMarkers);
    auto* otherSheet = new QWidget(fPageControl);
    auto* otherLayout = new QVBoxLayout(otherSheet);
    otherLayout->setContentsMargins(0, 0, 0, 0);
    fCueDataPage = new TEditCueDataForm(otherSheet, iInstance);
    // Lets the page place new markers at the playback position, or at the kept one. Without either
    // the result is -1, which the page treats as 0.
    fCueDataPage->OnGetPosition = [this] { return CurrentPosition(); };
    otherLayout->addWidget(fCueDataPage);
    fPageControl->addTab(fFavoritesSheet, u"Favorites"_s);
    fPageControl->addTab(allSheet, u"All"_s);
    fPageControl->addTab(otherSheet, u"Other"_s);
    WireList(fFavoriteMarkers);
    WireList(fAllMarkers);
    // With no favourite types the first tab would be an empty list. It is hidden rather than
    // removed, so the indexes stay put: 0 favourites, 1 all, 2 other.
    if (fFavoriteMarkerTypes.IsEmpty()) {
        fPageControl->setTabVisible(0, false);
        fPageControl->setTabText(1, u"Markers"_s);
        fPageControl->setCurrentIndex(1);
    }

    fExportPanel = new QWidget(this);
    auto* exportLayout = new QHBoxLayout(fExportPanel);
    exportLayout->setContentsMargins(4, 2, 4, 2);
    exportLayout->addWidget(new QLabel(u"Export:"_s, fExportPanel));
    fExportTag = new QPushButton(u"File Tag"_s, fExportPanel);
    fExportQMD = new QPushButton(u"QMD"_s, fExportPanel);
    fExportDatabase = new QPushButton(u"Database"_s, fExportPanel);
    for (QPushButton* button : {fExportTag, fExportQMD, fExportDatabase})
        exportLayout->addWidget(button);
    exportLayout->addStretch(1);
    // The user's rights decide here, once, which buttons are visible. Whether a visible button is
    // enabled depends on the item and is set in UpdateExportButtons.
    fExportTag->setVisible(UserCanPerform(iInstance, utSaveToTag));
    fExportQMD->setVisible(UserCanPerform(iInstance, utSaveToQMD));
    fExportDatabase->setVisible(UserCanPerform(iInstance, utSaveToDatabase));
    QObject::connect(fExportTag, &QPushButton::clicked, this,
                     [this] { GuiGuarded("Cue editor export tag", [&] { ExportFileTag(); }); });
    QObject::connect(fExportQMD, &QPushButton::clicked, this,
                     [this] { GuiGuarded("Cue editor export QMD", [&] { ExportQMD(); }); });
    layout->addWidget(fExportPanel);
    fExportPanel->hide();

    // A stored height counts only above the designed one: 100 gives 141, 200 gives 200. The lower
    // part gets the rest of the form, but at least 100.
    int topHeight = fDesignedTopHeight;
    if (IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr)
        topHeight = std::max(fDesignedTopHeight,
                             config->ReadInteger(u"preferences"_s, kSection, u"TopPanelHeight"_s, fDesignedTopHeight));
    fSplitter->setSizes({topHeight, std::max(100, height() - topHeight)});

    // The times are polled ten times a second, so they follow a running playback without a message
    // for each step.
    fTimer = new QTimer(this);
    fTimer->setInterval(100);
    QObject::connect(fTimer, &QTimer::timeout, this, [this] { GuiGuarded("Cue editor timer", [&] { UpdateTimes(); }); });
    fTimer->start();

    // Remote commands reach DoProcessMessage through this observation. The destructor has to end
    // it again for the same controller.
    if (TInstanceData* instance = Full(iInstance))
        MessageQueue()->BeginObserve(instance->GetRemoteController());
    // Brings captions, buttons and times to the state without an item. Called from a constructor,
    // this runs the SetItem of this class, not a descendant's override.
    SetItem(nullptr);
}

// Ends both observations, of the remote controller and of a playback still held, then stores the
// splitter position for the next editor.
TBaseCueEditorForm::~TBaseCueEditorForm()
{
    GuiGuarded("Cue editor destroy", [&] {
        if (TInstanceData* instance = Full(Instance()))
            MessageQueue()->EndObserve(instance->GetRemoteController());
        if (fSourceControl)
            MessageQueue()->EndObserve(fSourceControl.get());
        if (IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr) {
            const QList<int> sizes = fSplitter->sizes();
            // A top height of zero or less is not stored, so the last usable value stays in the
            // configuration.
            if (!sizes.isEmpty() && sizes.front() > 0)
                config->WriteInteger(u"preferences"_s, kSection, u"TopPanelHeight"_s, sizes.front());
        }
    });
}

// Gives a list its access to the playback. Both lists get the same callbacks, so they share one
// position and one loop mode, and a list never needs to know whether a playback exists yet.
void TBaseCueEditorForm::WireList(TCueMarkerTreeView* iList)
{
    iList->OnGetPosition = [this] { return CurrentPosition(); };
    iList->OnSetPosition = [this](double iValue) { SetCurrentPosition(iValue); };
    iList->OnCueModeOn = [this](double iValue) { CueMode(iValue); };
    iList->OnSetLoopMode = [this] { SetLoopMode(true); };
    iList->OnPlayFromPosition = [this](double iValue) { PlayFromPosition(iValue); };
}

void TBaseCueEditorForm::SetBaseCaption(const QString& iValue)
{
    fBaseCaption = iValue;
    UpdateCaption();
}

void TBaseCueEditorForm::SetExportButtons(bool iValue) { fExportPanel->setVisible(iValue); }

// The item is stored first because the steps below read fItem. Dropping the playback comes before
// the times are refreshed, otherwise they would show the old item's position against the new
// item's duration.
void TBaseCueEditorForm::SetItem(IPlaylistItem* iItem)
{
    fItem = Ref<IPlaylistItem>(iItem);
    fFavoriteMarkers->SetItem(iItem);
    fAllMarkers->SetItem(iItem);
    fCueDataPage->SetCueData(iItem ? iItem->GetCueData().get() : nullptr);
    const bool hasItem = bool(fItem);
    for (TCueEditorToolbarButton button : {cetbPause, cetbPlay, cetbReset, cetbEndMon})
        fToolbar->SetEnabled(button, hasItem);
    // The next action that needs a playback asks the host again, now for the new item.
    SetSourceControl(nullptr);
    UpdateCaption();
    UpdateExportButtons();
    UpdateTimes();
}

void TBaseCueEditorForm::UpdateCaption()
{
    if (fItem && !fBaseCaption.isEmpty())
        setWindowTitle(fBaseCaption + u" - "_s + TitleArtistText(fItem.get()));
    else if (fItem)
        setWindowTitle(TitleArtistText(fItem.get()));
    else
        setWindowTitle(fBaseCaption);
}

// Tag and QMD exports need a local file; a null item disables them too.
void TBaseCueEditorForm::UpdateExportButtons()
{
    const bool local = HasLocalFile(fItem.get());
    fExportTag->setEnabled(local);
    fExportQMD->setEnabled(local);
    // No music database is reachable from the items here yet: nothing to export to.
    fExportDatabase->setEnabled(false);
}

// Keeps fSource and the observation in step with fSourceControl, so every change of playback has
// to come through here. The same playback handed in twice is ignored, which avoids observing it a
// second time.
void TBaseCueEditorForm::SetSourceControl(ISourceControl* iValue)
{
    if (fSourceControl.get() == iValue)
        return;
    if (fSourceControl)
        MessageQueue()->EndObserve(fSourceControl.get());
    fSourceControl = Ref<ISourceControl>(iValue);
    // The source can be null even with a playback, which is why the callers test fSource on its
    // own.
    fSource = fSourceControl ? fSourceControl->GetSource() : Ref<IAudioSource>();
    if (fSourceControl) {
        MessageQueue()->BeginObserve(fSourceControl.get());
        // Loop mode belongs to the editor and outlives a playback, so each new one has to be told
        // about it.
        ApplyLoopMode();
    }
    UpdatePlaybackButtons();
}

// With -1 and no playback, UpdateTimes shows empty times and Play starts without setting a
// position.
void TBaseCueEditorForm::ReleaseFile() { fCurrentPosition = -1; }

// Returns the held playback or gets one from the host. It never returns null: a missing callback
// and a null answer both raise the error.
ISourceControl* TBaseCueEditorForm::GetPFLSourceControl()
{
    if (!fSourceControl) {
        if (!OnGetPFLSourceControl)
            throw Exception(u"Unable to get PFL source control"_s);
        ISourceControl* playback = OnGetPFLSourceControl();
        if (!playback)
            throw Exception(u"Unable to get PFL source control"_s);
        // The host may already have called SetSourceControl from within the callback, as the item
        // dialog's page does. This call then finds the same playback and returns at once.
        SetSourceControl(playback);
    }
    return fSourceControl.get();
}

double TBaseCueEditorForm::CurrentPosition()
{
    return fSourceControl ? fSourceControl->GetPosition() : fCurrentPosition;
}

// Writes to the place CurrentPosition reads from, so a position chosen before playback is kept
// until Play uses it.
void TBaseCueEditorForm::SetCurrentPosition(double iValue)
{
    if (fSourceControl)
        fSourceControl->SetPosition(iValue);
    else
        fCurrentPosition = iValue;
    UpdateTimes();
}

// Starts or resumes the item. A position of 12.5 chosen before any playback existed is set on the
// new playback; with a playback already held, kept is -1 and its own position stays.
void TBaseCueEditorForm::Play()
{
    if (!fItem)
        return;
    // The kept position belongs to the time before any playback: a running one has its own.
    const double kept = fSourceControl ? -1 : fCurrentPosition;
    // Has to follow the reading of kept, because this call may fill fSourceControl.
    ISourceControl* playback = GetPFLSourceControl();
    {
        // The inner block ends the update scope before the buttons read the new state.
        TUpdateScope update(*playback);
        if (fSource)
            fSource->CueModeOff();
        if (kept >= 0)
            playback->SetPosition(kept);
        playback->Play();
    }
    UpdatePlaybackButtons();
}

void TBaseCueEditorForm::Pause()
{
    GetPFLSourceControl()->Pause();
    UpdatePlaybackButtons();
}

// Reads the state from fSourceControl directly, so that finding out what to do does not itself
// create a playback. None counts as stopped and leads to Play.
void TBaseCueEditorForm::PlayPause()
{
    const TSourceControlState state = fSourceControl ? fSourceControl->GetState() : scsStopped;
    if (state == scsPlaying || state == scsFading)
        Pause();
    else
        Play();
}

// No position is set here: the return to the beginning rests on Stop. The kept position is not
// used either, unlike in Play.
void TBaseCueEditorForm::Reset()
{
    if (!fItem)
        return;
    ISourceControl* playback = GetPFLSourceControl();
    playback->Stop();
    playback->Play();
    UpdatePlaybackButtons();
}

void TBaseCueEditorForm::EndMon()
{
    if (!fItem)
        return;
    ISourceControl* playback = GetPFLSourceControl();
    // Cue mode is switched off first, as in Play, so that its repeated piece does not carry on
    // into the monitoring.
    if (fSource)
        fSource->CueModeOff();
    playback->EndMon(-1);
    UpdatePlaybackButtons();
}

// The position is the caller's, so the kept one plays no part here.
void TBaseCueEditorForm::PlayFromPosition(double iValue)
{
    ISourceControl* playback = GetPFLSourceControl();
    playback->SetPosition(iValue);
    if (fSource)
        fSource->CueModeOff();
    playback->Play();
    UpdatePlaybackButtons();
}

void TBaseCueEditorForm::SetLoopMode(bool iValue)
{
    fLoopMode = iValue;
    ApplyLoopMode();
    UpdatePlaybackButtons();
}

// Changes only the loop option and writes the others back as they were. Without a playback nothing
// is lost, since SetSourceControl calls this again.
void TBaseCueEditorForm::ApplyLoopMode()
{
    if (!fSourceControl)
        return;
    TSourceControlOptions options = fSourceControl->GetOptions();
    if (fLoopMode)
        options.Include(scoLoop);
    else
        options.Exclude(scoLoop);
    fSourceControl->SetOptions(options);
}

void TBaseCueEditorForm::CueMode(double iPosition)
{
    // Acts only on a source already at hand: cueing with no playback does not ask the host for
    // one.
    if (fOptions.Contains(ceoStutter) && fSource)
        fSource->CueModeOn(iPosition);
}

void TBaseCueEditorForm::SelectCuePosition(TCuePositionType iType)
{
    fFavoriteMarkers->SelectPositionType(iType);
    fAllMarkers->SelectPositionType(iType);
}

void TBaseCueEditorForm::ToolbarClick(TCueEditorToolbarButton iButton)
{
    switch (iButton) {
    case cetbPause: Pause(); break;
    case cetbPlay: Play(); break;
    case cetbReset: Reset(); break;
    case cetbEndMon: EndMon(); break;
    case cetbLoop: SetLoopMode(!fLoopMode); break;
    // These three buttons serve as displays for the times. A click does nothing but reach the
    // refresh below, which clears their active state.
    case cetbElapsed:
    case cetbRemain:
    case cetbRamp: break;
    }
    UpdatePlaybackButtons();
}

void TBaseCueEditorForm::UpdatePlaybackButtons()
{
    const TSourceControlState state = fSourceControl ? fSourceControl->GetState() : scsStopped;
    // Pause needs an existing playback, whereas Play can create one, so only Pause is disabled
    // without it.
    fToolbar->SetEnabled(cetbPause, fItem && fSourceControl);
    fToolbar->SetActive(cetbPlay, fSourceControl && (state == scsPlaying || state == scsFading));
    // Pause also lights up with no playback and at the end of the file. A playback that is merely
    // stopped lights neither Play nor Pause.
    fToolbar->SetActive(cetbPause, !fSourceControl || state == scsPaused || state == scsEOF);
    fToolbar->SetActive(cetbLoop, fLoopMode);
    for (TCueEditorToolbarButton button : {cetbElapsed, cetbRemain, cetbRamp})
        fToolbar->SetActive(button, false);
}

// The three texts start empty, so captions are cleared without an item or with position -1.
void TBaseCueEditorForm::UpdateTimes()
{
    QString elapsed, remain, ramp;
    const double position = fItem ? CurrentPosition() : -1;
    if (fItem && position >= 0) {
        elapsed = FormatSeconds(kTimeFormat, false, position);
        // Clamped at zero: an item of 180 seconds shows 167.5 left at 12.5, and 0 rather than a
        // negative time at 181.
        remain = FormatSeconds(kTimeFormat, false, std::max(0.0, fItem->GetDuration() - position));
        if (fItem->IsCueable()) {
            const TCueCountdownPoints points {fItem->GetCuePosition(ptCueIn), fItem->GetEffectiveDisplayEnd(),
                                              {fItem->GetEffectiveCuePosition(ptRamp1),
                                               fItem->GetEffectiveCuePosition(ptRamp2),
                                               fItem->GetEffectiveCuePosition(ptRamp3)}};
            ramp = CueCountdownText(points, position, u"ss"_s, u"/"_s, false, false, true);
        }
    }
    fToolbar->GetButton(cetbElapsed)->SetCaption(elapsed);
    fToolbar->GetButton(cetbRemain)->SetCaption(remain);
    fToolbar->GetButton(cetbRamp)->SetCaption(ramp);
}

// Serves this form's own key event and the page that embeds the editor. Without an item the key is
// left to others.
bool TBaseCueEditorForm::HandleKey(int iKey)
{
    if (iKey != Qt::Key_Space || !fItem)
        return false;
    PlayPause();
    UpdatePlaybackButtons();
    return true;
}

void TBaseCueEditorForm::keyPressEvent(QKeyEvent* iEvent)
{
    // Stays false unless HandleKey takes the key, so all other keys go on to the base class.
    bool taken = false;
    GuiGuarded("Cue editor key", [&] { taken = HandleKey(iEvent->key()); });
    if (!taken)
        TBaseInstanceForm::keyPressEvent(iEvent);
}

// Qt can send show and hide events repeatedly for one open editor, for example when its tab is
// switched, so receivers must expect these messages more than once.
void TBaseCueEditorForm::showEvent(QShowEvent* iEvent)
{
    TBaseInstanceForm::showEvent(iEvent);
    BroadcastMessage(MSG_CUEEDITOR_SHOW);
}

void TBaseCueEditorForm::hideEvent(QHideEvent* iEvent)
{
    TBaseInstanceForm::hideEvent(iEvent);
    BroadcastMessage(MSG_CUEEDITOR_HIDE);
}

void TBaseCueEditorForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseInstanceForm::DoProcessMessage(iMessage);
    // The sender is tested first, so a message from the playback only refreshes the buttons and is
    // never read as a command.
    if (fSourceControl && iMessage.Sender == fSourceControl->GetObjectID()) {
        UpdatePlaybackButtons();
    } else if (iMessage.MessageType == MSG_EXECUTE && !iMessage.Data.isEmpty()) {
        const QString command = iMessage.Data.at(0).toString();
        GuiGuarded("Cue editor command", [&] { ExecuteCommand(command); });
    }
}

void TBaseCueEditorForm::ExecuteCommand(const QString& iCommand)
{
    // Without an item nothing here acts: a hidden cue editor page must not start the dialog's
    // playback of an item it does not show.
    if (!iCommand.startsWith(u"PFL ") || !fItem)
        return;
    // Drops the four characters of "PFL ", so "PFL PLAY/PAUSE" is compared as "PLAY/PAUSE".
    const QString command = iCommand.mid(4);
    if (command == u"PLAY") {
        GetPFLSourceControl()->Play();
    } else if (command == u"PAUSE") {
        GetPFLSourceControl()->Pause();
    } else if (command == u"PLAY/PAUSE") {
        ISourceControl* playback = GetPFLSourceControl();
        const TSourceControlState state = playback->GetState();
        if (state == scsPlaying || state == scsFading)
            playback->Pause();
        else
            playback->Play();
    } else if (command == u"0") {
        // Called for its effect: it makes sure a playback is held and so fills fSource, which is
        // reset next.
        GetPFLSourceControl();
        if (fSource)
            fSource->Reset();
    } else if (command == u"END MON") {
        // Tested before the marker commands, which would otherwise split "END MON" at its blank
        // into a marker and an action.
        EndMon();
    } else if (!ExecuteMarkerCommand(command)) {
        // The number is in milliseconds, with an optional minus. "JUMP -5000" at position 2.0
        // gives 2.0 - 5.0 = -3.0, which is raised to 0. The playback then starts even if it was
        // paused.
        static const QRegularExpression jump(u"^JUMP ((-?)\\d+)$"_s);
        const QRegularExpressionMatch match = jump.match(command);
        if (match.hasMatch()) {
            ISourceControl* playback = GetPFLSourceControl();
            if (playback->IsCueable()) {
                playback->SetPosition(std::max(0.0, playback->GetPosition() + match.captured(1).toLongLong() / 1000.0));
                playback->Play();
            }
        }
    }
    UpdatePlaybackButtons();
}

// Reads "marker action", the marker being the upper-case key of a cue position type. True means
// the marker was known; false lets the caller try the text as a jump.
bool TBaseCueEditorForm::ExecuteMarkerCommand(const QString& iCommand)
{
    const qsizetype blank = iCommand.indexOf(u' ');
    // Rejects a text without a blank (-1) and one that starts with a blank (0), as both lack a
    // marker name.
    if (blank <= 0)
        return false;
    const QString marker = iCommand.left(blank);
    const QString action = iCommand.mid(blank + 1);
    for (int t = 0; t < CuePositionCount; ++t) {
        const auto type = TCuePositionType(t);
        if (TEnum<TCuePositionType>::ToKey(type).toUpper() != marker)
            continue;
        // The row has to be selected first, because the button actions below are not told which
        // marker they are for. They go to the full list, as the favourites may not contain the
        // type.
        SelectCuePosition(type);
        if (action == u"SET")
            fAllMarkers->ExecuteButton(btSet, Qt::NoModifier);
        else if (action == u"PLUS")
            fAllMarkers->ExecuteButton(btPlus, Qt::NoModifier);
        else if (action == u"MINUS")
            fAllMarkers->ExecuteButton(btMinus, Qt::NoModifier);
        else if (action == u"TEST")
            fAllMarkers->ExecuteButton(btTest, Qt::NoModifier);
        else if (action == u"DELETE")
            fAllMarkers->ExecuteButton(btClear, Qt::NoModifier);
        // An unknown action still counts as handled: the row is selected and nothing else happens.
        return true;
    }
    return false;
}

void TBaseCueEditorForm::ExportFileTag()
{
    // Repeats the condition of the button, since this method is public and can be called without
    // it.
    if (!fItem || !HasLocalFile(fItem.get()))
        return;
    ItemMetadataHandler(Instance(), fItem.get())->WriteCustomTag();
}

void TBaseCueEditorForm::ExportQMD()
{
    if (!fItem || !HasLocalFile(fItem.get()))
        return;
    ItemMetadataHandler(Instance(), fItem.get())->WriteQMD();
}
