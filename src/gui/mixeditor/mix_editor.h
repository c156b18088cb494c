#pragma once
// The mix editor window: the transitions between consecutive items as lanes of the multi-track
// waveform editor, a preview of the whole mix on the playback routing "MixEditor", one button
// per cue position type for the selected item, and an undo and redo history of whole-playlist
// snapshots. The window works on a playlist that references the caller's items, so every
// committed drag changes the real items at once; Cancel puts them back from the snapshot taken
// when the playlist was set, OK keeps them (marking them customised when the opener asks so).
//
// The MIXEDITOR remote commands reach every open mix editor. GUI thread only; the preview's
// audio runs in the audio layer.
#include "classes/enums/enum_types.h"
#include "gui/buttons/button_toolbar.h"
#include "gui/buttons/zt_button.h"
#include "gui/forms/instance_form.h"
#include "gui/mixeditor/multi_waveform_editor.h"

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <QtGui/QImage>

class IAudioSource;
class IMultiAudioSource;
class IMultiPlaylist;
class IPlaylist;
class IPlaylistItem;
class ISourceControl;
class QTimer;
class TZtButtonSkin;

using MixEditor::TMixEditorMode;
using MixEditor::TMixEditorToolbarButton;

// A cue button: the cue position type it stands for is its tag. With automatic dragging on it
// can be dragged onto a lane of the multi-track editor, which sets that position where it drops.
class TZtGraphicCueButton : public TZtGraphicButton {
public:
    TZtGraphicCueButton(QWidget* iParent, TCuePositionType iType) : TZtGraphicButton(iParent), fType(iType) { }
    TCuePositionType PositionType() const { return fType; }
    bool AutoDrag() const { return fAutoDrag; }
    void SetAutoDrag(bool iValue) { fAutoDrag = iValue; }

protected:
    void mousePressEvent(QMouseEvent* iEvent) override;
    void mouseMoveEvent(QMouseEvent* iEvent) override;

private:
    TCuePositionType fType;
    bool fAutoDrag = false;
    QPoint fPressPosition;
    bool fPressed = false;
};

class TMixEditorForm : public TBaseInstanceForm {
public:
    // Snapshots kept per direction; the oldest goes first.
    static constexpr int kUndoLimit = 100;
    static constexpr double kJumpBefore = 3.0;

    TMixEditorForm(QWidget* iParent, IInstanceData* iInstance, TSkinManager* iSkinManager);
    ~TMixEditorForm() override;

    // Only before a playlist is set.
    void SetMode(TWaveformEditorMode iMode);
    // Hides OK and Cancel (the window sits inside a tool window).
    void SetEmbeddedMode(bool iValue);
    bool EmbeddedMode() const { return fEmbeddedMode; }
    // Items that are not cueable are left out; the list references the caller's items.
    void SetPlaylist(IPlaylist* iPlaylist);
    // Mode wemMultiPlaylist: edits the arrangement itself (offsets and items).
    void SetMultiPlaylist(IMultiPlaylist* iPlaylist);
    IPlaylist* Playlist() const { return fPlaylist.get(); }
    // On OK every item is marked customised when something was changed.
    void SetCustomizedFlag(bool iValue) { fSetCustomizedFlag = iValue; }

    void ZoomToFirstMixPoint();
    // Preview from iPosition (preview time: 0 is the first item's cue-in).
    void PlayFrom(double iPosition);
    // Performs a toolbar button's action (also for keys and remote commands).
    void ToolbarButtonClick(TMixEditorToolbarButton iButton);
    // A MIXEDITOR command; false when the text is none of them.
    bool ExecuteCommand(const QString& iCommand);

    TMultiWaveformEditor* WaveformEditor() const { return fWaveformEditor; }
    TZtButtonToolbarController<TMixEditorToolbarButton>* Toolbar() const { return fToolbar.get(); }
    TZtGraphicCueButton* CueButton(TCuePositionType iType) const { return fCueButton[std::size_t(iType)]; }
    ISourceControl* SourceControl() const { return fSourceControl.get(); }
    int UndoCount() const { return int(fUndoList.size()); }
    int RedoCount() const { return int(fRedoList.size()); }
    // The texts of the elapsed and total time buttons.
    QString ElapsedText() const;
    QString TotalText() const;
    // Whether the form was closed with OK (1), Cancel (0), or neither yet (-1).
    int ModalResult() const { return fModalResult; }

    // Asked before Cancel discards the changes; unset: a Yes/No box, No by default.
    std::function<bool(const QString&)> OnConfirm;

    // After each committed editor operation.
    void RecordUndoState();
    void Undo();
    void Redo();
    void StopPreview();
    // The 100 ms refresh of the time displays.
    void UpdateTimes();
    void RefreshCueButtons();

    QString GetPreferencesSection() const override;
    void RestorePosition() override;

protected:
    void DoProcessMessage(const TMessageRec& iMessage) override;
    void ApplySkin() override;
    void AfterApplySkin() override;
    void keyPressEvent(QKeyEvent* iEvent) override;
    void showEvent(QShowEvent* iEvent) override;
    void hideEvent(QHideEvent* iEvent) override;
    void closeEvent(QCloseEvent* iEvent) override;

private:
    void LoadToolbarSkin();
    void UpdateToolbar();
    void EnsureSourceControl();
    void RebuildPreview();
    // Copies of the items and, for an arrangement, the entries' offsets.
    struct TSnapshot {
        Ref<IPlaylist> Items;
        std::vector<double> Offsets;
    };
    Ref<IMultiPlaylist> PreviewPlaylist();
    TSnapshot Snapshot();
    void RestoreState(const TSnapshot& iSnapshot);
    // Appends iState, dropping the oldest beyond kUndoLimit.
    static void PushState(std::deque<TSnapshot>& ioList, TSnapshot iState);
    // Undo (from the undo list to the redo list) or redo (the other way round).
    void StepHistory(std::deque<TSnapshot>& ioFrom, std::deque<TSnapshot>& ioTo);
    Ref<IPlaylist> ReferencingPlaylist(const std::vector<Ref<IPlaylistItem>>& iItems);
    void StartRun(Ref<IPlaylist> iWorking, Ref<IMultiPlaylist> iMultiPlaylist);
    void CueButtonClick(TCuePositionType iType);
    void Ok();
    void Cancel();
    bool Previewing() const;

    TWaveformEditorMode fMode = wemPlaylist;
    // The caller's list, and the working list referencing its cueable items.
    Ref<IPlaylist> fSourcePlaylist;
    Ref<IPlaylist> fPlaylist;
    // In mode wemMultiPlaylist: the arrangement edited.
    Ref<IMultiPlaylist> fMultiPlaylist;
    TSnapshot fOriginalState;
    TSnapshot fLastState;
    std::deque<TSnapshot> fUndoList;
    std::deque<TSnapshot> fRedoList;
    TMultiWaveformEditor* fWaveformEditor = nullptr;
    QWidget* fWaveformPanel = nullptr;
    QWidget* fCuePositions = nullptr;
    QWidget* fToolbarPanel = nullptr;
    std::unique_ptr<TZtButtonToolbarController<TMixEditorToolbarButton>> fToolbar;
    std::vector<QImage> fToolbarImages;
    std::array<TZtGraphicCueButton*, CuePositionCount> fCueButton {};
    std::array<std::unique_ptr<TZtButtonSkin>, CuePositionCount> fCueButtonSkin;
    Ref<ISourceControl> fSourceControl;
    Ref<IMultiAudioSource> fSource;
    QTimer* fTimer = nullptr;
    bool fSetCustomizedFlag = false;
    bool fEmbeddedMode = false;
    int fModalResult = -1;
};
