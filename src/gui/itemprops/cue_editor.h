#pragma once
// The common part of the cue editors: the item's cue positions in two marker lists (the
// favourites and all), its cue data on the "Other" tab, a toolbar that plays the item through a
// PFL playback handed in by the host (pause, play, from the beginning, END MON, loop) and shows
// elapsed, remaining and ramp times, the exports of the item's metadata and the remote commands
// that begin with "PFL ". Descendants put their waveform or position controls into the top
// panel. GUI thread.
#include "classes/enums/enum_types.h"
#include "gui/buttons/button_toolbar.h"
#include "gui/forms/instance_form.h"
#include "gui/itemprops/cue_marker_list.h"

#include <functional>
#include <memory>

class IAudioSource;
class ISourceControl;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class TEditCueDataForm;

class TBaseCueEditorForm : public TBaseInstanceForm {
public:
    // iFlags: Qt::Widget when a host embeds the editor (the item dialog's page).
    TBaseCueEditorForm(QWidget* iParent, IInstanceData* iInstance, TSkinManager* iSkinManager,
                       Qt::WindowFlags iFlags = Qt::Window);
    ~TBaseCueEditorForm() override;

    IPlaylistItem* Item() const { return fItem.get(); }
    // Shows another item (null allowed); drops the PFL playback of the one before.
    virtual void SetItem(IPlaylistItem* iItem);
    // A PFL playback from the host (null: none).
    void SetSourceControl(ISourceControl* iValue);
    ISourceControl* SourceControl() const { return fSourceControl.get(); }
    // Forgets the kept position; descendants also close their files.
    virtual void ReleaseFile();
    virtual void UpdatePlaybackButtons();

    // How the host hands out its PFL playback, created on demand. Unset: every action that
    // needs the playback fails with "Unable to get PFL source control".
    std::function<ISourceControl*()> OnGetPFLSourceControl;

    QString BaseCaption() const { return fBaseCaption; }
    void SetBaseCaption(const QString& iValue);
    void SetExportButtons(bool iValue);

    // The playback position: the playback's while one exists, else the kept one (-1: none).
    double CurrentPosition();
    void SetCurrentPosition(double iValue);
    void Play();
    void Pause();
    // Play when paused or stopped, pause while playing or fading.
    void PlayPause();
    // From the beginning: stop, then play.
    void Reset();
    // The item's last seconds, as long as the station's END MON lasts.
    void EndMon();
    void PlayFromPosition(double iValue);
    bool LoopMode() const { return fLoopMode; }
    void SetLoopMode(bool iValue);
    // With "stutter" mode on, the playback repeats a short piece at iPosition while cueing.
    void CueMode(double iPosition);
    // Selects the row of the type in both lists (the waveform's marker selection).
    void SelectCuePosition(TCuePositionType iType);
    // A "PFL ..." command text; anything else is ignored.
    void ExecuteCommand(const QString& iCommand);
    // Space plays or pauses; true when the key was taken.
    bool HandleKey(int iKey);
    // Elapsed, remaining and ramp times from the current position.
    void UpdateTimes();

    void ExportFileTag();
    void ExportQMD();

    TCueMarkerTreeView* FavoriteMarkers() const { return fFavoriteMarkers; }
    TCueMarkerTreeView* AllMarkers() const { return fAllMarkers; }
    TEditCueDataForm* CueDataPage() const { return fCueDataPage; }
    QTabWidget* PageControl() const { return fPageControl; }
    TZtButtonToolbarController<TCueEditorToolbarButton>& Toolbar() { return *fToolbar; }
    QWidget* TopPanel() const { return fTopPanel; }
    QWidget* ExportPanel() const { return fExportPanel; }
    QPushButton* ExportTagButton() const { return fExportTag; }
    QPushButton* ExportQMDButton() const { return fExportQMD; }
    QPushButton* ExportDatabaseButton() const { return fExportDatabase; }
    TCuePositionTypes FavoriteMarkerTypes() const { return fFavoriteMarkerTypes; }
    TCueEditorOptions Options() const { return fOptions; }
    void SetOptions(TCueEditorOptions iValue) { fOptions = iValue; }

protected:
    void DoProcessMessage(const TMessageRec& iMessage) override;
    void showEvent(QShowEvent* iEvent) override;
    void hideEvent(QHideEvent* iEvent) override;
    void keyPressEvent(QKeyEvent* iEvent) override;

    // The content part of the top panel, below the toolbar, for descendants.
    QWidget* fTopContent = nullptr;

private:
    ISourceControl* GetPFLSourceControl();
    void ToolbarClick(TCueEditorToolbarButton iButton);
    void WireList(TCueMarkerTreeView* iList);
    bool ExecuteMarkerCommand(const QString& iCommand);
    void UpdateCaption();
    void UpdateExportButtons();
    void ApplyLoopMode();

    Ref<IPlaylistItem> fItem;
    Ref<ISourceControl> fSourceControl;
    Ref<IAudioSource> fSource;
    double fCurrentPosition = -1;
    TCueEditorOptions fOptions;
    TCuePositionTypes fFavoriteMarkerTypes;
    QString fBaseCaption;
    bool fLoopMode = false;
    int fDesignedTopHeight = 141;

    QSplitter* fSplitter = nullptr;
    QWidget* fTopPanel = nullptr;
    QWidget* fToolbarPanel = nullptr;
    std::unique_ptr<TZtButtonToolbarController<TCueEditorToolbarButton>> fToolbar;
    QTabWidget* fPageControl = nullptr;
    QWidget* fFavoritesSheet = nullptr;
    TCueMarkerTreeView* fFavoriteMarkers = nullptr;
    TCueMarkerTreeView* fAllMarkers = nullptr;
    TEditCueDataForm* fCueDataPage = nullptr;
    QWidget* fExportPanel = nullptr;
    QPushButton* fExportTag = nullptr;
    QPushButton* fExportQMD = nullptr;
    QPushButton* fExportDatabase = nullptr;
    QTimer* fTimer = nullptr;
};
