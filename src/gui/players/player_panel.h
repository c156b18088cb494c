#pragma once
// The on-screen face of one player: name, title and artist, state text and running time in a
// status line, waveform, progress bar, level meter, volume slider and a row of player buttons.
// Its background and fonts follow the player's state; it flashes inside the end-of-file warning.
// The player's change messages refresh it fully; a 100 ms timer moves only the time, the colour
// and the progress bar, and only while something moves. Buttons, clicks and remote commands go
// to the player as player commands: the panel never changes the player's state itself.
//
// TBasePlayerForm holds what does not depend on where the player lives; TOrdinaryPlayerForm is
// the panel of a playlist's player (configuration section "Player<p>_<n>", the automation lock
// of its buttons, the GUIOPTION and PROGRESSBAR remote commands). GUI thread.
#include "classes/enums/enum_types.h"
#include "gui/forms/instance_form.h"
#include "gui/paint/progress_bar.h"
#include "gui/skins/colour_config.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <array>
#include <functional>
#include <optional>

class IPlaybackControl;
class IPlayerControl;
class IPlaylist;
class IPlaylistItem;
class IPlaylistItemMetadata;
class QMimeData;
class ISourceControl;
class QLabel;
class QMenu;
class QSlider;
class TBaseCueEditorForm;
class TEditPlaylistItemForm;
class TPeakmeter;
class TPlaylistDragData;
class TWaveformDisplay;

using SendalonTypes::TPlayerState;

inline constexpr int kPlayerStateCount = 17;
inline constexpr int kPlayerButtonCount = 8;
inline constexpr int kPlayerFontCategoryCount = 5;

// What the derived panel fixes before the base reads its configuration.
struct TPlayerPanelSetup {
    QString ConfigSection;
    QStringList SkinSections;
    TPlayerOptions Options;
    TPlayerButtons UsedButtons;
    TWaveformOptions WaveformOptions;
};

class TPlayerButtonWidget;
class TPlayerDragPanel;

class TBasePlayerForm : public TBaseInstanceForm {
public:
    TBasePlayerForm(QWidget* iParent, IPlayerControl* iPlayer, IInstanceData* iInstance, TSkinManager* iSkinManager,
                    const TPlayerPanelSetup& iSetup);
    ~TBasePlayerForm() override;

    IPlayerControl* PlayerControl() const { return fPlayerControl; }
    QString ConfigSection() const { return fConfigSection; }

    // Full refresh from the player; when the player's lock is taken, the next tick does it.
    void UpdateDisplay();
    // The height the panel needs for its visible parts and its largest status font.
    int CalculateHeight() const;
    // The height of the status line with its largest font.
    int StatusHeight() const;

    TPlayerOptions Options() const { return fOptions; }
    void SetOptions(TPlayerOptions iOptions);
    TProgressBarOptions ProgressBarOptions() const { return fProgressBarOptions; }
    void SetProgressBarOptions(TProgressBarOptions iOptions);
    TWaveformOptions WaveformOptions() const { return fWaveformOptions; }
    void SetWaveformOptions(TWaveformOptions iOptions);
    TPeakmeterOptions PeakmeterOptions() const { return fPeakmeterOptions; }
    void SetPeakmeterOptions(TPeakmeterOptions iOptions);
    TPlayerDisplayMode DisplayMode() const { return fDisplayMode; }
    SendalonTypes::TPlayerCommand ClickCommand() const { return fClickCommand; }

    // Raised after every change that can alter the panel's height or look.
    std::function<void()> OnAppearanceChanged;
    // How the panel reads its player's item for its item dialogs (Properties, Extra PFL and
    // the EXTRAPFL commands) and how those dialogs put OK, Previous and Next into the item. The
    // player shares its playlist's lock, which the automation holds while it opens a file: the
    // studio routes both through the playlist window's edit queue. OnReadItem runs iRead under
    // the playlist's lock (at once or on the queue's thread), then iThen on the GUI thread
    // (skipped when the window has gone). Unset: iRead at once on the GUI thread, and the dialogs
    // assign their item at once.
    std::function<void(std::function<void()> iRead, std::function<void()> iThen)> OnReadItem;
    std::function<void(TEditPlaylistItemForm* iDialog)> OnItemDialog;
    // How a change of the player's own settings from the menu goes in: the studio makes iEdit
    // an edit of the playlist window's queue, then iThen on the GUI thread. Unset: at once.
    std::function<void(const char* iWhat, std::function<void()> iEdit, std::function<void()> iThen)> OnEditPlayer;

    // What the panel shows now (the main window's layout and tests read it).
    TPlayerState DisplayState() const { return fDisplayState; }
    QString TitleText() const;
    QString ArtistText() const;
    QString StateText() const { return fStateText; }
    QString TimeText() const { return fTimeText; }
    TColor PanelColor() const { return fPanelColor; }
    TColor StateColor(TPlayerState iState) const { return fColors[std::size_t(iState)]; }
    QFont StateFont(TPlayerFontCategory iCategory, TPlayerState iState) const;
    TPlayerButtons EnabledButtons() const { return fEnabledButtons; }
    TPlayerButtons ActiveButtons() const { return fActiveButtons; }
    // Null for a button the panel does not show.
    QWidget* Button(TPlayerButton iButton) const;
    TWaveformDisplay* WaveformDisplay() const { return fWaveformDisplay; }
    TPeakmeter* Peakmeter() const { return fPeakmeter; }
    QSlider* VolumeSlider() const { return fVolume; }
    QWidget* ProgressBar() const { return fProgressBar; }
    QWidget* StatusLine() const { return fStatus; }
    QRect TimeRect() const { return fTimeRect; }
    // What the progress bar draws now.
    const TProgressData& Progress() const { return fProgress; }

    // The context menu as it would pop up now; the caller owns it.
    QMenu* CreatePopupMenu();

    // The cue editor shown while the player pre-listens (null while none is open).
    TBaseCueEditorForm* CueEditor() const;
    // What a drag out of the panel carries: the player's item as a list of one, both for the
    // studio's own targets and in the list format any list control reads; null without an item.
    // The drag's source is DragSource(), which also hands the item to targets that ask it.
    TPlaylistDragData* CreateDragData();
    QWidget* DragSource() const;
    // Drags begun on this panel so far.
    int DragCount() const { return fDragCount; }

    // Where the status line drew name, state and time at its last paint (empty: not drawn).
    struct TStatusTexts {
        QRect Name;
        QRect State;
        QRect Time;
    };
    const TStatusTexts& StatusTexts() const { return fStatusTexts; }

    // A left press on a button, as the user gives it.
    void ExecuteButton(TPlayerButton iButton);
    // The 100 ms step; skipped (false) while the player's lock is taken.
    bool TimerUpdate();
    // Volume in dB on the slider, without writing it back to the player.
    void SetVolumeSlider(float iDB);

    // Whether a drag carrying iData may end on this panel: items of the studio (not from this
    // panel itself) when there are any and the player accepts the first; files from elsewhere
    // one at a time, when the player accepts it.
    virtual bool CanDrop(const QMimeData* iData);
    // A drop as the user gives it, with iModifiers held; false when it was refused.
    bool Drop(const QMimeData* iData, ::Qt::KeyboardModifiers iModifiers);

protected:
    // Loads what was dropped from inside the studio; the base panel takes nothing.
    virtual void LoadDroppedItems(IPlaylist* iItems, ::Qt::KeyboardModifiers iModifiers) { }
    // Opens the item in the player in the background; false (after saying why) when it refused.
    bool OpenDropped(IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata);
    void dragEnterEvent(QDragEnterEvent* iEvent) override;
    void dragMoveEvent(QDragMoveEvent* iEvent) override;
    void dragLeaveEvent(QDragLeaveEvent* iEvent) override;
    void dropEvent(QDropEvent* iEvent) override;
    void DoProcessMessage(const TMessageRec& iMessage) override;
    virtual void UpdateEnabledButtons(TPlayerState iState);
    // The derived panel's entries of the context menu, after the base's.
    virtual void AddMenuItems(QMenu& ioMenu) { }
    void mousePressEvent(QMouseEvent* iEvent) override;
    void mouseMoveEvent(QMouseEvent* iEvent) override;
    void mouseReleaseEvent(QMouseEvent* iEvent) override;
    void contextMenuEvent(QContextMenuEvent* iEvent) override;
    void resizeEvent(QResizeEvent* iEvent) override;
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override;
    // The Extra PFL of the player's item (End Mon while it plays) and its properties dialog;
    // they open once the item could be read (see OnReadItem).
    void OpenExtraPFLDialog();
    void ShowItemProperties();
    // The player's item and whether it plays, read as OnReadItem says, handed to iThen on the
    // GUI thread (not at all without an item or once the panel has gone). iWhat names the step
    // in the log when it fails.
    void ReadPlayerItem(const char* iWhat, std::function<void(Ref<IPlaylistItem> iItem, bool iPlaying)> iThen);
    // Hands an item dialog the panel opened (null: none) to OnItemDialog.
    void AttachItemDialog(TEditPlaylistItemForm* iDialog);
    // Changes the player's own settings as OnEditPlayer says, then refreshes the panel.
    void EditPlayer(const char* iWhat, std::function<void()> iEdit);
    // Whether the signed-in user may open the item dialogs.
    bool MayOpenItemDialogs() const;
    // Everything in the panel's figures; the derived class may replace the buttons' rules.
    TPlayerButtons fEnabledButtons;
    TPlayerButtons fActiveButtons;

private:
    friend class TPlayerStatusLine;
    friend class TPlayerProgressBox;
    void ReadConfiguration();
    void LoadPlayerSkin();
    void UpdateActiveButtons(TPlayerState iState);
    void SetPanelColor(TColor iColor);
    TPlayerState ComputeDisplayState();
    // These read the player; call them inside its read lock.
    TColor GetStateColor(TPlayerState iState);
    QString GetStateText(TPlayerState iState);
    QString GetTitleText(TPlayerState iState);
    QString GetTimeText();
    ISourceControl* CurrentSource();
    TPlayerState FontState() const;
    void PaintStatus(QPainter& iPainter, const QRect& iRect);
    void PaintProgress(QPainter& iPainter, const QRect& iRect);
    void VolumeChanged(int iPosition);
    // The items of a drop of files from elsewhere; read once per drag and kept until it ends.
    Ref<IPlaylist> DroppedFiles(const QMimeData* iData);
    // A left press on the panel's face; true when it was taken.
    // A press with dragging allowed is taken too: it may become a drag of the item.
    bool PanelPress(const QPoint& iStatusPos, bool iOnStatus, Qt::KeyboardModifiers iModifiers, const QPoint& iGlobalPos);
    // The release of a press that began on the time text steps the display mode; a double
    // click chooses backtiming.
    void TimeReleased(bool iDoubleClick);
    void ApplyFonts();
    // Shows the parts the options ask for as far as the panel's size holds them: what does not
    // fit goes by priority (the waveform first, the transport's Start last), never the status line.
    void FitParts();
    // The cue editor follows the player's PFL.
    void OpenCueEditor();
    void CloseCueEditor();
    // A move with the left button held away from a press on the panel's face starts a drag.
    void PanelMove(const QPoint& iGlobalPos, ::Qt::MouseButtons iButtons);
    void StartDrag();

    IPlayerControl* fPlayerControl;
    QString fConfigSection;
    QStringList fSkinSections;
    TPlayerOptions fOptions;
    TProgressBarOptions fProgressBarOptions {SendalonGUITypes::pboRamp, SendalonGUITypes::pboSplit};
    TWaveformOptions fWaveformOptions;
    TPeakmeterOptions fPeakmeterOptions {SendalonGUITypes::pmoVisible, SendalonGUITypes::pmoOverloadIndicator};
    TPlayerButtons fUsedButtons;
    TPlayerDisplayMode fDisplayMode = SendalonGUITypes::dmRemain;
    QString fTimeFormatRemain;
    QString fTimeFormatElapsed;
    QString fTimeFormatRamp;
    QString fRampSeparator;
    QString fRampPrefix;
    SendalonTypes::TPlayerCommand fClickCommand = SendalonTypes::pcNone;
    int fStatusHeightAdjustment = 2;

    std::array<TColorConfig, kPlayerStateCount> fColorConfigs;
    std::array<TColor, kPlayerStateCount> fColors {};
    std::array<std::array<TFontConfig, kPlayerStateCount>, kPlayerFontCategoryCount> fFonts;
    TProgressBarSkin fProgressBarSkin;
    TColor fBorderColor = clNone;

    QWidget* fMain = nullptr;
    QWidget* fInner = nullptr;
    QLabel* fTitle = nullptr;
    QLabel* fArtist = nullptr;
    QWidget* fStatus = nullptr;
    QWidget* fWaveformPanel = nullptr;
    TWaveformDisplay* fWaveformDisplay = nullptr;
    QWidget* fProgressBar = nullptr;
    QWidget* fProgressHolder = nullptr;
    QWidget* fButtonPanel = nullptr;
    QLabel* fNameLabel = nullptr;
    QLabel* fStateLabel = nullptr;
    QLabel* fTimeLabel = nullptr;
    std::array<TPlayerButtonWidget*, kPlayerButtonCount> fButtons {};
    QSlider* fVolume = nullptr;
    TPeakmeter* fPeakmeter = nullptr;
    QTimer fTimer;

    TPlayerState fState = SendalonTypes::psEmpty;
    TPlayerState fDisplayState = SendalonTypes::psEmpty;
    bool fPFL = false;
    bool fIsNext = false;
    QString fName;
    QString fTitleText;
    QString fArtistText;
    QString fStateText;
    QString fTimeText;
    QString fLastDynamicTitle;
    TColor fPanelColor = clNone;
    TProgressData fProgress;
    QRect fTimeRect {-1, -1, 0, 0};
    bool fTimeClicked = false;
    // A refresh found the player busy: the next tick refreshes instead.
    bool fRefreshPending = false;
    double fWaveformPosition = -1;
    const QMimeData* fDroppedFilesOf = nullptr;
    Ref<IPlaylist> fDroppedFiles;
    TStatusTexts fStatusTexts;
    QPointer<TBaseCueEditorForm> fCueEditor;
    Ref<ISourceControl> fCueEditorSource;
    // The player was busy when its PFL began: the next tick opens the editor.
    bool fCueEditorPending = false;
    TPlayerDragPanel* fDragPanel = nullptr;
    // Where a press that may become a drag began (global; unset: none).
    std::optional<QPoint> fDragStart;
    int fDragCount = 0;
};

class TOrdinaryPlayerForm : public TBasePlayerForm {
public:
    TOrdinaryPlayerForm(QWidget* iParent, IPlaybackControl* iPlaybackControl, IPlayerControl* iPlayer,
                        IInstanceData* iInstance, TSkinManager* iSkinManager);
    ~TOrdinaryPlayerForm() override;

    // Items dragged out of this panel's own playlist are refused.
    bool CanDrop(const QMimeData* iData) override;

    IPlaybackControl* PlaybackControl() const { return fPlaybackControl; }

protected:
    void DoProcessMessage(const TMessageRec& iMessage) override;
    void UpdateEnabledButtons(TPlayerState iState) override;
    // Shift: one hook container of them all; one item with its metadata; several: one container.
    void LoadDroppedItems(IPlaylist* iItems, ::Qt::KeyboardModifiers iModifiers) override;
    // Options, GUI Options, Progress Bar, Waveform, Peakmeter and Item Types: the changes last
    // for the panel's life (the player's own options for the player's).
    void AddMenuItems(QMenu& ioMenu) override;

private:
    // The EXTRAPFL, GUIOPTION and PROGRESSBAR commands of this player; false for any other text.
    bool ExecuteCommand(const QString& iCommand);

    IPlaybackControl* fPlaybackControl;
    const QString fCommandID;
};
