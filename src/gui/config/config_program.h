#pragma once
// The configuration program (run mode "config"): the station's settings that the running studio
// cannot change safely. It edits the number of playlists, each playlist's players with their
// options and display, and every registered configuration page, those without the run-time mark
// included (made with the run-time flag off). "Save" writes the playlists and players below
// their counts, applies and saves every page, flushes the store once and closes; "Cancel" asks
// first. Records of playlists and players beyond the counts are neither written nor erased, so
// raising a count again brings back what was stored. GUI thread only.
#include "classes/enums/enum_types.h"
#include "gui/forms/instance_form.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <array>
#include <functional>

class IConfiguration;
class IInstanceData;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TBaseConfigPageForm;

inline constexpr int kConfigMaxPlaylists = 32;
inline constexpr int kConfigMaxPlayers = 8;

// One playlist's settings as the program stores them: part "Sendalon" (player count, options,
// history and pre-buffer) and part "gui" (display) under "Playlist<p>", the control bar under
// "gui" "ControlBar<p>".
struct TPlaylistConfigRecord {
    int PlayerCount = 2;
    SendalonTypes::TPlaybackControlOptions PlaybackControlOptions;
    SendalonGUITypes::TPlaylistGUIOptions GUIOptions;
    SendalonGUITypes::TControlBarOptions ControlBarOptions;
    SendalonGUITypes::TProgressBarOptions ProgressBarOptions;
    int MaxHistoryCount = 3;
    int PrebufferCount = 5;
    QString TimeFormatDuration;
    QString TimeFormatRamp;
    QString TimeFormatRampOverlay;
    QString TimeFormatEOFWarningOverlay;
    // Line breaks as "\n" in the store, real line breaks here.
    QString AutoCommentFormat;
};

// One player's settings: parts "Sendalon" and "gui", section "Player<p>_<j>".
struct TPlayerConfigRecord {
    QString Name;
    QString Color;
    int EOFWarning = 10;
    int FadeDuration = 0;
    SendalonGUITypes::TPlayerOptions PlayerOptions;
    SendalonTypes::TPlayerControlOptions PlayerControlOptions;
    SendalonGUITypes::TPlayerButtons Buttons;
    SendalonGUITypes::TProgressBarOptions ProgressBarOptions;
    SendalonGUITypes::TWaveformOptions WaveformOptions;
    SendalonGUITypes::TPeakmeterOptions PeakmeterOptions;
    SendalonTypes::TPlayerCommand ClickCommand {};
    SendalonGUITypes::TPlayerDisplayMode DisplayMode {};
    QString TimeFormatRemain;
    QString TimeFormatElapsed;
    QString TimeFormatRamp;
    // Empty: every item type.
    SendalonTypes::TPlaylistItemTypes AutoLoadItemTypes;
};

TPlaylistConfigRecord ReadPlaylistConfig(IConfiguration* iConfig, int iPlaylist);
void WritePlaylistConfig(IConfiguration* iConfig, int iPlaylist, const TPlaylistConfigRecord& iRecord);
TPlayerConfigRecord ReadPlayerConfig(IConfiguration* iConfig, int iPlaylist, int iPlayer);
void WritePlayerConfig(IConfiguration* iConfig, int iPlaylist, int iPlayer, const TPlayerConfigRecord& iRecord);

// Shows the system log's start-up errors to the operator once the program's window is made (the
// log viewers install it); none installed: nothing is shown.
using TStartupErrorCheck = std::function<void(IInstanceData* iInstance, QWidget* iOwner)>;
void SetConfigStartupErrorCheck(TStartupErrorCheck iCheck);

class TConfigForm : public TBaseInstanceForm {
public:
    TConfigForm(IInstanceData* iInstance, TSkinManager* iSkinManager);
    ~TConfigForm() override;

    // The buttons' handlers (public so tests drive them as a click does).
    void SaveClick();
    void CancelClick();
    bool IsClosed() const { return fClosed; }
    // Closes the window without its question, the edits not saved: a service manager or the
    // terminal asked the program to stop, and nobody may be there to answer. A question or dialog
    // open at that moment is cancelled first. iReason goes to the system log.
    void CloseWithoutQuestions(const QString& iReason);

    // The question of Cancel (text, whether Yes is the default); a message box by default.
    void SetAsker(std::function<bool(const QString&, bool)> iAsk) { fAsk = std::move(iAsk); }
    void SetErrorDisplay(std::function<void(const QString&)> iShow) { fShowError = std::move(iShow); }

    // The controls and working copies (tests).
    QTreeWidget* Tree() const { return tvMenu; }
    QStackedWidget* PageArea() const { return pcConfig; }
    QSpinBox* PlaylistCountEdit() const { return nbPlaylistCount; }
    QSpinBox* PlayerCountEdit() const { return udPlayerCount; }
    QLineEdit* PlayerNameEdit() const { return edPlayerName; }
    QLineEdit* PlayerColorEdit() const { return edPlayerColor; }
    QListWidget* PlayerItemTypesList() const { return clbPlayerItemTypes; }
    QListWidget* PlayerControlOptionsList() const { return clbPlayerControlOptions; }
    const QList<TBaseConfigPageForm*>& Pages() const { return fPages; }
    const TPlaylistConfigRecord& PlaylistRecord(int iPlaylist) const { return fPlaylistConfig[iPlaylist]; }
    const TPlayerConfigRecord& PlayerRecord(int iPlaylist, int iPlayer) const { return fPlayerConfig[iPlaylist][iPlayer]; }
    // The tree node of playlist iPlaylist (0-based), or of its player iPlayer; null when none.
    QTreeWidgetItem* PlaylistNode(int iPlaylist) const;
    QTreeWidgetItem* PlayerNode(int iPlaylist, int iPlayer) const;
    // The page whose tree path (untranslated) is iPath; null when none.
    TBaseConfigPageForm* PageAt(const QString& iPath) const;
    // Selects a node as a click does.
    void SelectNode(QTreeWidgetItem* iNode);

    // The pages the tree shows: Welcome, Playlists, one playlist, one player, then the modules'.
    enum : int { kWelcomePage = 0, kPlaylistsPage = 1, kPlaylistPage = 2, kPlayerPage = 3, kFirstModulePage = 4 };

protected:
    void showEvent(QShowEvent* iEvent) override;
    void closeEvent(QCloseEvent* iEvent) override;

private:
    QWidget* CreateWelcomeSheet();
    QWidget* CreatePlaylistsSheet();
    QWidget* CreatePlaylistSheet();
    QWidget* CreatePlayerSheet();
    void CreateModulePages();
    void PruneEmptyNodes();
    void RebuildPlaylistNodes();
    void RebuildPlayerNodes(QTreeWidgetItem* iPlaylistNode, int iPlaylist);
    void RebuildRoutingTargets();
    void TreeChanged(QTreeWidgetItem* iNode);
    void ShowPlaylist(int iPlaylist);
    void ShowPlayer(int iPlaylist, int iPlayer);
    void PlaylistCountChanged(int iValue);
    void PlayerCountChanged(int iValue);
    void TakePlaylistEdits();
    void TakePlayerEdits();
    void PlayerColorEdited(const QString& iText);
    void SelectPlayerColor();
    void PageChanged(TBaseConfigPageForm* iPage);
    bool Ask(const QString& iText, bool iDefaultYes);
    void CloseForm();

    std::array<TPlaylistConfigRecord, kConfigMaxPlaylists> fPlaylistConfig;
    std::array<std::array<TPlayerConfigRecord, kConfigMaxPlayers>, kConfigMaxPlaylists> fPlayerConfig;
    int fCurrentPlaylist = -1;
    int fCurrentPlayer = -1;
    QTreeWidgetItem* fPlaylistRootNode = nullptr;
    QList<TBaseConfigPageForm*> fPages;
    QStringList fPaths;
    bool fFirstShow = true;
    // Set while a record is shown: the controls' change signals then leave the records alone.
    bool fLoading = false;
    bool fClosed = false;
    std::function<bool(const QString&, bool)> fAsk;
    std::function<void(const QString&)> fShowError;

    QTreeWidget* tvMenu;
    QStackedWidget* pcConfig;
    QLabel* lblWelcome = nullptr;
    QSpinBox* nbPlaylistCount = nullptr;
    // The playlist sheet.
    QSpinBox* udPlayerCount = nullptr;
    QSpinBox* udPlaylistMaxHistoryCount = nullptr;
    QSpinBox* udPlaylistPrebufferCount = nullptr;
    QListWidget* clbPlaybackControlOptions = nullptr;
    QListWidget* clbPlaylistGUIOptions = nullptr;
    QListWidget* clbControlBarOptions = nullptr;
    QListWidget* clbPlaylistProgressBarOptions = nullptr;
    QComboBox* cbTimeFormatDuration = nullptr;
    QComboBox* cbTimeFormatRamp = nullptr;
    QComboBox* cbTimeFormatRampOverlay = nullptr;
    QComboBox* cbTimeFormatEOFWarningOverlay = nullptr;
    QPlainTextEdit* memPlaylistAutoCommentFormat = nullptr;
    // The player sheet.
    QLineEdit* edPlayerName = nullptr;
    QComboBox* cbPlayerDisplayMode = nullptr;
    QSpinBox* udPlayerEOFWarning = nullptr;
    QComboBox* cbPlayerClickCommand = nullptr;
    QLineEdit* edPlayerColor = nullptr;
    QToolButton* shPlayerColor = nullptr;
    QPushButton* btnPlayerColor = nullptr;
    QSpinBox* udPlayerFadeDuration = nullptr;
    QComboBox* cbPlayerTimeFormatRemain = nullptr;
    QComboBox* cbPlayerTimeFormatElapsed = nullptr;
    QComboBox* cbPlayerTimeFormatRamp = nullptr;
    QListWidget* clbPlayerControlOptions = nullptr;
    QListWidget* clbPlayerOptions = nullptr;
    QListWidget* clbPlayerButtons = nullptr;
    QListWidget* clbPlayerProgressBarOptions = nullptr;
    QListWidget* clbPlayerWaveformOptions = nullptr;
    QListWidget* clbPlayerPeakmeterOptions = nullptr;
    QListWidget* clbPlayerItemTypes = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
};
