#pragma once
// The playback control: one playlist under playout. It is the playlist itself (everything that
// edits playlists edits it), owns a fixed set of players that play its items, and runs the
// automation that starts item after item, the prebuffering of upcoming items, the background
// sources that keep sounding after their player was reused, and the housekeeping of the list.
//
// Ownership and shutdown (see docs/architecture.md, "Playback control"): the control owns its
// players (strong references); a player knows its control only through the three handlers the
// control installs, which capture the control without a reference. The players share the
// control's lock. At destruction the control first takes the handlers away (under the lock, so
// no player call is half-way into the control), then stops its update and prebuffer threads
// without holding the lock, then lets the list go, and only then releases the players, again
// without the lock, so a player's handler waiting for the shared lock on the "Audio" dispatcher
// can finish.
//
// Thread rules: one recursive lock (the object's) guards the playlist, the item metadata, the
// players and every field here. The update cycle runs inside the outermost EndUpdate of
// whichever thread made a change: the control's own message thread, the update thread, the
// prebuffer thread's commit, or any caller. Nothing here sleeps, runs action lists or opens
// audio of an item that is not about to play while holding the lock; the automation opens an
// item at once only when its source is prebuffered (or while the automation is not running),
// and in the background otherwise.
#include "playlist/playlist/playlist.h"
#include "playout/content/playlist_content.h"
#include "playout/players/ordinary_player_control.h"

#include <QtCore/QHash>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class IBassAudioSource;
class IDatabase;
class IPlaylistExporter;
class IPlaylistImporter;
class IProgressIndicator;
class TSimpleThread;

using SendalonTypes::TPlaybackControlOption;
using SendalonTypes::TPlaybackControlOptions;
using SendalonTypes::TPlaybackState;
using SendalonTypes::TStandardActionList;

class IPlaybackControlItemMetadata : public virtual IPlaylistItemMetadata {
public:
    // The item's prebuffered source control; null when none.
    virtual Ref<ISourceControl> GetSourceControl() = 0;
    virtual void SetSourceControl(ISourceControl* iValue) = 0;
};

class TPlaybackControlItemMetadata : public TPlaylistItemMetadata, public virtual IPlaybackControlItemMetadata {
    SENDALON_CLASS(TPlaybackControlItemMetadata, TPlaylistItemMetadata)
public:
    static constexpr std::uint32_t cdMDSourceControl = 1;

    static void DeclareClass(TClassDecl& c);
    explicit TPlaybackControlItemMetadata(IInstanceData* iInstance, TSerializableList* iOwner = nullptr);

    Ref<ISourceControl> GetSourceControl() override;
    void SetSourceControl(ISourceControl* iValue) override;
    // The item's hash when its source control was built: a later edit makes the control stale.
    QString GetSourceHash();
    void SetSourceControlWithHash(ISourceControl* iValue, const QString& iHash);
    // The reason of the last fault the control raised for the item (an error or a warning), so
    // one fault is raised once. Under the control's lock.
    const QString& LoggedFault() const noexcept { return fLoggedFault; }
    void SetLoggedFault(const QString& iValue) { fLoggedFault = iValue; }
    // For the owning control, which holds the lock.
    TPlaylistItemState DoGetState() const noexcept { return fState; }
    TPlaylistItemStatusFlags DoGetStatusFlags() const noexcept { return fStatusFlags; }
    TDateTime DoGetStartTime(TStartTimeType iType) const noexcept { return fStartTimes[std::size_t(iType)]; }

protected:
    ~TPlaybackControlItemMetadata() override;

private:
    Ref<ISourceControl> fSourceControl;
    QString fSourceHash;
    QString fLoggedFault;
};

struct TBackgroundSourceControlInfo {
    int PlayerIndex = -1;  // -1: a detached playback
    Ref<ISourceControl> SourceControl;
};

// The standard action lists and the item actions belong to the playout engine, which comes
// with the action model: until it installs a runner, the control runs an item's own lists
// (ExecuteAsync) and hands the standard lists to this hook. iAsync false: the caller waits.
using TStandardActionRunner = std::function<void(TStandardActionList iKind, int iPlaylistIndex, bool iAsync)>;

// What a control's windows show of it, as the control published it at the end of its last
// update cycle: read without the control's lock, which a synchronous open may hold for long.
struct TPlaybackControlState {
    bool Automation = false;
    bool AutomationPlaying = false;
    TPlaybackControlOptions Options;
    TDateTime EndTime = -1;
    int RemainingCount = 0;
    int Count = 0;
    double EffectiveDuration = 0;
    int NextIndex = 0;
};

class IPlaybackControl : public virtual IPlaylist {
public:
    virtual int GetIndex() = 0;
    virtual int GetPlayerCount() = 0;
    // EArgumentOutOfRangeException for an index outside the players.
    virtual Ref<IPlaylistPlayerControl> GetPlayer(int iIndex) = 0;
    // The first player holding exactly this item; -1 when none.
    virtual int GetPlayerOfItem(IPlaylistItem* iItem) = 0;
    virtual bool IsPlaying() = 0;
    virtual bool PlayerAutoLoad(int iPlayer, bool iAsync) = 0;
    virtual void AssistNext() = 0;
    virtual void AutomationJump(IPlaylistItem* iItem) = 0;
    virtual void AutomationJumpSoft(IPlaylistItem* iItem) = 0;
    virtual void AutomationBreak() = 0;
    virtual void SwapPlayers(int iPlayer1, int iPlayer2) = 0;
    virtual void PlayItemDetached(IPlaylistItem* iItem, IAudioSink* iSink) = 0;
    virtual void ReleaseBackgroundSources() = 0;
    virtual int GetMaxHistoryCount() = 0;
    virtual void SetMaxHistoryCount(int iValue) = 0;
    virtual TPlaybackControlOptions GetOptions() = 0;
    virtual void SetOptions(const TPlaybackControlOptions& iValue) = 0;
    virtual int GetNextIndex() = 0;
    // The content and its origin (playout/content/playlist_content.h). Each operation is one
    // update of the control; reading and writing files raise their errors to the caller, the
    // control and its content information then as they were.
    virtual Ref<IPlaylistContentInfo> GetContentInfo() = 0;
    // The file provider's file name; empty for any other origin.
    virtual QString GetCurrentPlaylistFilename() = 0;
    virtual void ContentNew() = 0;
    // "default<index>.qvp" in the configuration folder; a missing file empties the playlist.
    virtual void ContentLoadDefault() = 0;
    virtual void ContentLoadFile(const QString& iFilename, IPlaylistImporter* iImporter) = 0;
    // iData: what the caller already read from iFilename with iImporter (may be null).
    virtual void ContentLoadFileData(const QString& iFilename, IPlaylistImporter* iImporter, IPlaylist* iData) = 0;
    // Through the provider; "Cannot save to Untitled" for a list that has no file yet.
    virtual void ContentSave() = 0;
    // iExporter null: the first registered for the extension ("No exporter found for %s").
    virtual void ContentSaveAsFile(const QString& iFilename, IPlaylistExporter* iExporter,
                                   IProgressIndicator* iProgressIndicator)
        = 0;
    // Writes the default file; origin, base content and flag stay.
    virtual void ContentSaveDefault() = 0;
    virtual void SetItemState(IPlaylistItem* iItem, TPlaylistItemState iState) = 0;
    virtual void SkipTo(IPlaylistItem* iItem) = 0;
    virtual void RecycleFrom(IPlaylistItem* iItem) = 0;
    virtual void UnpackEmbeddedPlaylist(IPlaylistItem* iItem) = 0;
    virtual void GetItemPlaybackState(int iIndex, TPlaybackState& oState, int& oPlayerIndex, double& oPosition) = 0;
    virtual bool GetAutomation() = 0;
    virtual void SetAutomation(bool iValue) = 0;
    virtual bool GetAutomationPlaying() = 0;
    virtual void AutomationPlay() = 0;
    virtual void AutomationStop() = 0;
    virtual void AutomationNext() = 0;
    virtual void AutomationForceNext() = 0;
    virtual Ref<ISourceControl> GetSourceControl(int iIndex) = 0;
    virtual Ref<IPlaybackControlItemMetadata> GetActivePlaylistItemMetadata(int iIndex) = 0;
    // A copy of the published upcoming items with their expected start times.
    virtual Ref<IPlaylist> GetNextItems() = 0;
    // The state published at the end of the last update cycle. Never takes the control's lock:
    // the GUI thread reads it while an item may be opening under that lock.
    virtual TPlaybackControlState GetPublishedState() = 0;
    // Hours of the music database in the list (playback_dbsync.cpp): each item of one names its
    // hour in the attribute "$PLAYLISTSLOT". Whoever loads an hour tells the version it read;
    // an empty version forgets the slot.
    virtual void SetLastKnownDatabasePlaylistVersion(TDateTime iSlot, const QString& iVersion) = 0;
    // Pulls in the stored versions of the hours in the list that changed since their versions
    // were last seen, each into the part of its hour not yet played or on air, on the calling
    // thread. The hours are read from sub-playlist iSubPlaylist of the database: the items name
    // only their hour, so the caller says which sub-playlist the list follows (the sync action
    // its own, as the loading actions fetch theirs). A slot's new version counts as seen only
    // once the slot is merged (or had nothing left to merge), so a slot that failed is tried
    // again by the next call. "Invalid database type" for a database without stored hours; the
    // database's failures reach the caller, and a failure while one slot merges leaves the
    // slots merged before it.
    virtual void SyncDatabasePlaylists(IDatabase* iDatabase, int iSubPlaylist) = 0;
};

// The set of options a control has when nothing is configured.
TPlaybackControlOptions DefaultPlaybackControlOptions();

class TPlaybackControl : public TPlaylist, public virtual IPlaybackControl {
    SENDALON_CLASS(TPlaybackControl, TPlaylist)
public:
    // Change details of the control's own.
    static constexpr std::uint32_t cdAutomationMode = 16;
    static constexpr std::uint32_t cdAutomationRun = 32;
    static constexpr std::uint32_t cdSettings = 512;
    // An item change with this detail drops the item's prebuffered source control.
    static constexpr std::uint32_t cdItemAudioChanged = 0x2000;
    // The item change the control queues when an item's source control has been prebuffered.
    static constexpr std::uint32_t cdItemPrebuffered = 32;

    static void DeclareClass(TClassDecl& c);

    // Reads the configuration of playlist iIndex (from 0) and makes its players.
    TPlaybackControl(IInstanceData* iInstance, int iIndex);

    // IPlaybackControl
    int GetIndex() override { return fIndex; }
    int GetPlayerCount() override { return fPlayerCount; }
    Ref<IPlaylistPlayerControl> GetPlayer(int iIndex) override;
    int GetPlayerOfItem(IPlaylistItem* iItem) override;
    bool IsPlaying() override;
    bool PlayerAutoLoad(int iPlayer, bool iAsync) override;
    void AssistNext() override;
    void AutomationJump(IPlaylistItem* iItem) override;
    void AutomationJumpSoft(IPlaylistItem* iItem) override;
    void AutomationBreak() override;
    void SwapPlayers(int iPlayer1, int iPlayer2) override;
    void PlayItemDetached(IPlaylistItem* iItem, IAudioSink* iSink) override;
    void ReleaseBackgroundSources() override;
    int GetMaxHistoryCount() override;
    void SetMaxHistoryCount(int iValue) override;
    TPlaybackControlOptions GetOptions() override;
    void SetOptions(const TPlaybackControlOptions& iValue) override;
    int GetNextIndex() override;
    void SetItemState(IPlaylistItem* iItem, TPlaylistItemState iState) override;
    void SkipTo(IPlaylistItem* iItem) override;
    void RecycleFrom(IPlaylistItem* iItem) override;
    void UnpackEmbeddedPlaylist(IPlaylistItem* iItem) override;
    void GetItemPlaybackState(int iIndex, TPlaybackState& oState, int& oPlayerIndex, double& oPosition) override;
    bool GetAutomation() override { return fAutomation.load(std::memory_order_relaxed); }
    void SetAutomation(bool iValue) override;
    bool GetAutomationPlaying() override;
    void AutomationPlay() override;
    void AutomationStop() override;
    void AutomationNext() override;
    void AutomationForceNext() override;
    Ref<ISourceControl> GetSourceControl(int iIndex) override;
    Ref<IPlaybackControlItemMetadata> GetActivePlaylistItemMetadata(int iIndex) override;
    Ref<IPlaylist> GetNextItems() override;
    TPlaybackControlState GetPublishedState() override;
    double GetRemainingDuration() override;
    void SetLastKnownDatabasePlaylistVersion(TDateTime iSlot, const QString& iVersion) override;
    void SyncDatabasePlaylists(IDatabase* iDatabase, int iSubPlaylist) override;

    // Every deletable item goes, without the recycle bin; items on air stay.
    void Clear() override;

    // Settings read at construction.
    int GetPrebufferCount() const { return fPrebufferCount; }
    double GetGracePeriod() const { return fGracePeriod; }
    int GetNextItemsLimit() const { return fNextItemsLimit; }
    QString GetLogicEnginePrefix() const { return fLogicEnginePrefix; }
    // The background sources now (a copy).
    std::vector<TBackgroundSourceControlInfo> GetBackgroundSourceControls();
    // The station time at which the automation starts a fixed-time item it waits for; -1 when
    // it waits for none.
    TDateTime GetPendingFixedStart();

    void SetStandardActionRunner(TStandardActionRunner iValue);

    // Where every control's AutoMix takes its rules: the program installs the instance's list
    // merged with those of the configured databases; without it, the instance's list alone.
    using TAutoMixRulesSource = std::function<Ref<IAutoMixRuleList>(IInstanceData*)>;
    static void SetAutoMixRulesSource(TAutoMixRulesSource iValue);

    // Content and the command language (playback_content.cpp, playback_commands.cpp).
    Ref<IPlaylistContentInfo> GetContentInfo() override;
    QString GetCurrentPlaylistFilename() override;
    void ContentNew() override;
    void ContentLoadDefault() override;
    void ContentLoadFile(const QString& iFilename, IPlaylistImporter* iImporter) override;
    void ContentLoadFileData(const QString& iFilename, IPlaylistImporter* iImporter, IPlaylist* iData) override;
    void ContentSave() override;
    void ContentSaveAsFile(const QString& iFilename, IPlaylistExporter* iExporter,
                           IProgressIndicator* iProgressIndicator) override;
    void ContentSaveDefault() override;
    QString GetDefaultPlaylistFilename();
    // One text of the PLAYLIST, AUTOMATION and ALL PLAYERS language, run on the calling thread;
    // every operation it calls takes the control's lock itself, so files are read and items
    // checked without it. False when the text is not for this control. Never throws: a failure
    // is logged.
    bool ExecuteCommandText(const QString& iText);

    // After the outermost level: what the update collected for the recycle bin goes there now,
    // without the control's lock (the bin's own lock is never taken under it).
    void EndUpdate() override;

    // One round of the update thread: time correction, fixed-time jump, periodic cycle. The
    // thread calls it every 100 ms (sooner when a fixed start is due); tests may call it too.
    void UpdateTick();
    // How long (ms, 1 .. 100) the update thread sleeps before its next round: the regular tick,
    // or less when a fixed-time jump, a pending fixed start or the end of a wait for a loading
    // player comes sooner, so each is taken at its time rather than up to a tick late.
    std::uint32_t GetUpdateThreadWait();

    // How long (station seconds) the automation waits, when the next item is due, for a player
    // still loading it: a file that opens in a few hundred milliseconds is waited for, a file on a
    // stalled share or a server that does not answer is skipped (logged) and the item after it
    // starts. The wait counts from the background open the automation began, or, for a load
    // someone else began, from the moment the automation needs the player. While it waits, the
    // previous item's tail still sounds; a wait that outlasts the tail is silence, so it is short.
    static constexpr double kLoadWaitLimit = 3.0;

protected:
    ~TPlaybackControl() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    // The content information's changes and detached plays (playback_commands.cpp).
    void HandleMessageEx(const TMessageRec& iMessage, int iRemaining, bool iIsLast) override;
    // Marks the content modified once it differs from what was last loaded or saved.
    void DoNotifyChange() override;

    // The update cycle (after the playlist's own timing and AutoMix).
    void IncUpdateState() override;

    void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoQueryDelete(IInterface* iItem, IInterface* iMetadata, bool& ioAllow, int iIndex) override;
    void DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoAfterMove(IInterface* iItem, IInterface* iMetadata, int iNewIndex, int iOldIndex) override;
    Ref<IInterface> CreateItemMetadata(IInterface* iItem) override;
    void QueueItemChange(TObjectID iObjectID, std::uint32_t iDetails) override;
    void DoGetItemPlaybackInfo(int iIndex, TItemPlaybackInfo& oInfo) override;
    int GetTimingFlags() override;
    TDateTime GetTimingBaseTime() override;
    bool IsExcludedFromTiming(IPlaylistItem* iItem) override;
    bool DoGetAutoAutoMix() override;
    void DoDynamicContentChanged(int iIndex) override;
    // Items on air or done keep the transition they started with (playback_links.cpp).
    bool IsKeptByAutoMix(int iIndex) override;
    Ref<IAutoMixRuleList> GetAutoMixRules() override;

private:
    // Construction.
    void ReadConfiguration();
    void CreatePlayers();
    void DeclareLogicParameter();

    // Helpers under the lock.
    TOrdinaryPlayerControl* Player(int iIndex) const { return fPlayer[std::size_t(iIndex)].get(); }
    TPlaybackControlItemMetadata* MetadataAt(int iIndex) const;
    TPlaybackControlItemMetadata* MetadataOf(IPlaylistItem* iItem);
    TPlaylistItemState StateAt(int iIndex) const;
    bool HasOption(TPlaybackControlOption iOption) const { return fOptions.Contains(iOption); }
    void Log(TLogCategory iCategory, const QString& iText);
    void Debug(const QString& iText);
    // The standard lists are never run under the control's lock (a list reads files, waits, and
    // may edit another playlist, which takes that playlist's lock): they are queued here and run
    // on the control's action thread, which then runs the cycle again.
    void RunStandardActions(TStandardActionList iKind, bool iAsync);
    void ActionLoop();
    bool RunPendingStandardActions();
    void RunItemActions(IPlaylistItem* iItem);
    void LogNonPlayable(IPlaylistItem* iItem);
    void SetState(int iIndex, TPlaylistItemState iState);

    // List editing rules.
    bool MayCloseByEdit(TPlayerControl* iPlayer);
    void CloseLoadedPlayersFrom(int iIndex);
    void MarkItemStarted(int iIndex);
    bool QueryDelete(int iIndex);

    // Player management.
    void PlayerCanOpen(TPlayerControl* iSender, IPlaylistItem* iItem, bool& oAccept);
    void PlayerOpen(TPlayerControl* iSender, IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata, bool iAsync);
    void PlayerPlayerCommand(TPlayerControl* iSender, TPlayerCommand iCommand);
    // Opens iItem in the player with its metadata and its prebuffered source control when that
    // is still the item's as it stands.
    void OpenInPlayer(TPlayerControl* iPlayer, int iIndex, bool iAsync);
    // What FindNextItem passes over besides history, errors and items in a player.
    struct TNextItemFilter {
        TPlaylistItemStatusFlags ExcludedStatusFlags;
        TPlaylistItemOptions ExcludedOptions;
        bool PlayableOnly = true;
        TPlaylistItemTypes ItemTypes = TPlaylistItemTypes::All();
    };
    int FindNextItem(const TNextItemFilter& iFilter);
    void StopPlayerBackgroundSources(int iPlayerIndex);
    void AssistPlayerHousekeeping();
    bool AssistAutoLoad();
    void AutomationLoadPlayers();
    void UpdateLinkFlags();
    bool AssistLinkCheck();

    // The update cycle.
    bool AutomationPlayerHousekeeping();
    bool AutomationStep();
    bool AutomationStepPass(bool& oContinue);
    // Opens the item at iIndex for the automation: at once with a prebuffered source control
    // built for the item as it stands, else in the background when the automation runs.
    void OpenForAutomation(TOrdinaryPlayerControl* iPlayer, int iIndex);
    bool HasCurrentPrebuffer(int iIndex);
    // True while a loading player is still within its wait; one past it is given up (logged,
    // its item skipped).
    bool WaitForLoadingPlayers();
    // An item whose open or start failed: logged, skipped, its player closed.
    void SkipErroneous(IPlaylistItem* iItem, const QString& iError);
    // "Skipping erroneous item": at iLevel, or as information when the same fault of the item
    // was raised already (its prebuffering failed for that reason before its turn). iName: the
    // item's title or summary.
    void LogErroneousSkip(IPlaylistItem* iItem, const QString& iName, const QString& iError, TLogCategory iLevel);
    // A fault inside the update cycle: logged once while it repeats; the cycle goes on.
    void LogCycleFault(const QString& iText);
    int ChoosePlayer();
    void AutomationPreload();
    void FadeOutOthers(IPlaylistItem* iItem);
    // The loaded player whose item comes first in the list (-1: none), and that item's index.
    int FirstLoadedPlayer(int& oIndex);
    void UpdateIsNext();
    void UpdateNextItemPrerolls();
    void Settle();
    // The gapless change (playback_handover.cpp): arms the next item's start at the running
    // item's end, keeps it while the same item is next, takes it back otherwise.
    void UpdateHandover();
    void FindHandover(Ref<IBassAudioSource>& oFrom, Ref<IBassAudioSource>& oTo);
    // The source of the item the step starts next, when the step would start it at the end.
    Ref<IBassAudioSource> NextHandoverSource();
    void DropHandover();
    // A source just prebuffered for the item the step starts next: armed now, by UpdateHandover,
    // when no arm is in place and the one it would make starts exactly this source. Nothing else
    // of the cycle runs (see PrebufferPass).
    void ArmPrebufferedHandover(ISourceControl* iCommitted);
    void RunSweeps();
    void DoAutomationJump(IPlaylistItem* iItem, bool iSoft);
    void DoAutomationNext();
    void FixedTimeCheck();

    // Linked and padded items, automatic hook containers (playback_links.cpp).
    bool AdvanceLinkChain(int iPlayerIndex);
    void PlayPaddedItem(IPlaylistItem* iItem, int iPlayerIndex);
    // PlayPaddedItem for the item at iIndex; one that fails is skipped with a log line.
    void PlayPaddedAt(int iIndex, int iPlayerIndex);
    void PlayPaddedPredecessors(int iIndex, int iPlayerIndex);
    void UpdateAutoHookContainers(IPlaylistItem* iItem);
    Ref<IAudioSink> PlayerSinkFor(int iPlayerIndex, IPlaylistItem* iItem);

    // Housekeeping.
    bool CheckEmbeddedPlaylists();
    bool CleanUpHistory();
    bool RepeatPlayedItems();
    bool CleanUpNonPlayables();
    void UpdateNextItems();
    void FlushRecycleBin();

    // Prebuffering and background sources.
    void PrebufferLoop();
    bool PrebufferPass();
    Ref<ISourceControl> BuildPrebufferSourceControl(IPlaylistItem* iItem);
    void AddBackgroundSourceControl(int iPlayerIndex, ISourceControl* iSourceControl);
    void CleanUpBackgroundSourceControls();

    const int fIndex;
    QString fLogicEnginePrefix;
    Ref<IPlaylist> fToRecycleBin;
    int fPlayerCount = 2;
    std::vector<Ref<TOrdinaryPlayerControl>> fPlayer;
    std::vector<TBackgroundSourceControlInfo> fBackgroundSourceControls;
    std::atomic<bool> fAutomation {false};
    bool fAutomationPlaying = false;
    TPlaybackControlOptions fOptions;
    bool fPlaylistEmptySent = false;
    bool fEmbeddedPlaylistsCheck = false;
    int fMaxHistoryCount = 3;
    double fGracePeriod = 0;
    TDateTime fFixedTimeLastCheck = 0;
    bool fForceNext = false;
    // Set by the automation step when it could not start yet for a reason that passes by
    // itself (a player still holds the floor, a load is awaited, an item may not overlap):
    // the start a forced next asked for is still to come, so the settle phase keeps the force.
    bool fForceNextHeld = false;
    // The armed start: the source it follows and the source it starts.
    Ref<IBassAudioSource> fHandoverFrom;
    Ref<IBassAudioSource> fHandoverTo;
    int fAutomationPlayer = -1;
    int fIgnoreOverflowCount = 0;
    bool fDontAddToRecycleBin = false;
    int fPrebufferCount = 5;
    Ref<IPlaylist> fNextItems;
    int fNextItemsLimit = 3;
    int fDynamicContentInterval = 0;
    Ref<IPlaylistItem> fLastUnderrunActionItem;
    // The fixed-time item the automation waits for and the time it starts it (replaces a sleep
    // under the lock: the update thread wakes at that time and runs the cycle).
    Ref<IPlaylistItem> fPendingFixedItem;
    TDateTime fPendingFixedStart = -1;
    // "Did not find a player!" is logged once per spell.
    bool fNoPlayerLogged = false;
    // The last fault the cycle logged, and whether the cycle under way met one.
    QString fCycleFault;
    bool fCycleFaultSeen = false;
    // Per player: the station time from which the automation waits for its load; -1: none.
    std::vector<TDateTime> fLoadWaitSince;
    // The automation's last look found the next item's player still loading.
    bool fWaitingForLoad = false;
    // Standard lists waiting for the action thread; the underrun list of a fixed-time item is
    // still to run (the automation waits for it before it fills the gap with silence).
    struct TPendingStandardActions {
        TStandardActionList Kind;
        bool Async;
    };
    std::vector<TPendingStandardActions> fPendingActions;
    bool fUnderrunActionsPending = false;
    double fTimeCorrection = 0;
    int fTickCount = 0;
    TStandardActionRunner fStandardActionRunner;
    // Removals of finished updates on their way to the recycle bin, oldest first.
    std::mutex fBinMutex;
    std::vector<Ref<IPlaylist>> fBinQueue;

    // Database hours (playback_dbsync.cpp). Merges one changed hour into its part of the list
    // inside the caller's update; true when the slot is settled (merged, or nothing of it left
    // to change), false when the new version could not be placed and the slot is to be tried
    // again.
    bool MergeDatabaseSlot(TDateTime iSlot, IPlaylist* iNewVersion);
    // The version of each hour's stored playlist last seen, by slot.
    std::map<TDateTime, QString> fLastKnownDatabasePlaylistVersion;

    // Content and commands: made after construction, let go first at destruction.
    void StartContentAndCommands();
    void StopContentAndCommands();
    bool DoExecuteCommandText(const QString& iText);
    // Takes over iData's items and fields, sets the origin and the new base.
    void TakeOverContent(IPlaylist* iData, IPlaylistContentProvider* iProvider);
    Ref<IPlaylist> ContentSnapshot();
    Ref<IPlaylistContentInfo> fContentInfo;
    QString fBaseContentHash;
    // The next notification takes the content as it then stands as the new base.
    bool fContentRebase = false;
    // Runs the command texts on a message thread of its own (see ExecuteCommandText).
    Ref<IInterface> fCommandFollower;

    // Under the lock: takes the state the windows show into fPublished.
    void PublishState();
    std::mutex fPublishedMutex;
    TPlaybackControlState fPublished;

    std::unique_ptr<TSimpleThread> fUpdateThread;
    std::unique_ptr<TSimpleThread> fPrebufferThread;
    std::unique_ptr<TSimpleThread> fDynamicContentThread;
    std::unique_ptr<TSimpleThread> fActionThread;
    std::atomic<bool> fStopping {false};
};
