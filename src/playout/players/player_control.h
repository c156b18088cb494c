#pragma once
// A player of a playlist: a slot that holds at most one item, opens an audio source for it on
// the player's output (at once, on a build thread of its own, or by taking over a source
// control prepared in advance), starts, pauses, stops, rewinds and fades it, and pre-listens
// to it (PFL) on a separate output. Its owner (the playback control) decides what a request
// means: every request, whether a call or a text command, becomes one TPlayerCommand handed to
// OnPlayerCommand, and the owner answers with the primitive Do... operations.
//
// Thread rules: the player's lock is its owner's (SetSharedLock); every state change happens
// inside an update of it, and every getter reads under it. Messages (text commands, the
// source controls' reports, the build results) are handled one at a time on the shared
// "Audio" dispatcher inside the lock. A build thread touches nothing of the player: it gets
// its item and sink when it starts and hands back its result, tagged with its build number,
// in the message it posts to the player's queue.
#include "playout/sources/source_control.h"

#include "classes/enums/enum_types.h"

#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

class IPlaylistItem;
class IPlaylistItemMetadata;
class IRemoteController;

using SendalonTypes::TPlayerCommand;
using SendalonTypes::TPlayerControlOption;
using SendalonTypes::TPlayerControlOptions;
using SendalonTypes::TPlayerState;
using SendalonTypes::TPlayerType;

// The on-air output per item type (indexed by the type's ordinal) and the PFL output.
struct TPlayerSinks {
    std::vector<Ref<IAudioSink>> OnAir;
    Ref<IAudioSink> PFL;
};
// The player outputs of routing node iDeviceConfigID: a virtual mixer over the node, one over
// each of its item-type nodes the routing knows (other types share the node's), and one over
// iDeviceConfigID + "_PFL". Exception when the instance has no playback routing;
// EAudioRoutingError for a node the routing does not know.
TPlayerSinks CreatePlayerSinks(IInstanceData* iInstance, const QString& iDeviceConfigID);

// The creation default of a player's options.
TPlayerControlOptions DefaultPlayerControlOptions();

// Whether iState is one of iStates.
inline bool StateIn(TPlayerState iState, std::initializer_list<TPlayerState> iStates)
{
    for (TPlayerState state : iStates)
        if (state == iState)
            return true;
    return false;
}

class TPlayerControl;
using TPlayerControlPlayerCommandEvent = std::function<void(TPlayerControl* iSender, TPlayerCommand iCommand)>;
using TPlayerControlCanOpenEvent = std::function<void(TPlayerControl* iSender, IPlaylistItem* iItem, bool& oAccept)>;
using TPlayerControlOpenEvent
    = std::function<void(TPlayerControl* iSender, IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata,
                         ISourceControl* iSourceControl, bool iAsync)>;

class IPlayerControl : public virtual IUpdateObject {
public:
    virtual TPlayerState GetState() = 0;
    virtual Ref<IPlaylistItem> GetItem() = 0;
    virtual QString GetCaption() = 0;
    virtual void SetCaption(const QString& iValue) = 0;
    virtual QString GetColor() = 0;
    virtual void SetColor(const QString& iValue) = 0;
    virtual bool GetPFL() = 0;
    // Asks the owner: pcPFLOn / pcPFLOff when it differs.
    virtual void SetPFL(bool iValue) = 0;
    virtual double GetPosition() = 0;
    virtual bool GetIsNext() = 0;
    virtual void SetIsNext(bool iValue) = 0;
    virtual bool GetAutoFadeOut() = 0;
    virtual void SetAutoFadeOut(bool iValue) = 0;
    virtual bool GetDisableLoop() = 0;
    virtual void SetDisableLoop(bool iValue) = 0;
    virtual int GetIndex() = 0;
    virtual int GetPlaybackControlIndex() = 0;
    virtual QString GetCommandID() = 0;
    virtual QString GetDeviceConfigID() = 0;
    virtual Ref<IAudioSource> GetSource() = 0;
    virtual Ref<ISourceControl> GetOnAirSourceControl() = 0;
    // Made on first use; Exception "No item" without an item, "Error opening PFL source: %s".
    virtual Ref<ISourceControl> GetPFLSourceControl() = 0;
    virtual Ref<IAudioSource> GetPFLSource() = 0;
    virtual double GetEOFWarning() = 0;
    virtual void SetEOFWarning(double iValue) = 0;
    virtual double GetFadeDuration() = 0;
    virtual void SetFadeDuration(double iValue) = 0;
    virtual double GetPreroll() = 0;
    virtual void SetPreroll(double iValue) = 0;
    virtual double GetNextItemPreroll() = 0;
    virtual void SetNextItemPreroll(double iValue) = 0;
    virtual float GetVolume() = 0;
    virtual void SetVolume(float iValue) = 0;
    virtual TPlayerControlOptions GetOptions() = 0;
    virtual void SetOptions(const TPlayerControlOptions& iValue) = 0;
    virtual bool IsActive() = 0;
    virtual bool IsAfterStartNext() = 0;
    virtual bool IsAfterEOFWarning() = 0;
    virtual Ref<ILevelInfo> GetLevelInfo() = 0;
    // Through the owner's OnOpen, in the background or at once.
    virtual void Open(IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata, ISourceControl* iSourceControl) = 0;
    virtual void OpenSync(IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata, ISourceControl* iSourceControl) = 0;
    virtual void Close() = 0;
    // Forgets item and metadata; the state stays.
    virtual void ReleaseItem() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Reset() = 0;
    // Fades at once, without the owner.
    virtual void FadeOut() = 0;
    virtual void CanOpen(IPlaylistItem* iItem, bool& oAccept) = 0;
    virtual QString GetErrorMessage() = 0;
    // Resolves toggles by the state and hands the command to the owner. Any thread.
    virtual void ExecutePlayerCommand(TPlayerCommand iCommand) = 0;
};

class TPlayerControl : public TUpdateObject, public virtual IPlayerControl, public virtual ILevelInfo {
    SENDALON_CLASS(TPlayerControl, TUpdateObject)
public:
    // Change details (the player's change word).
    static constexpr std::uint32_t ctState = 0x1;      // state, caption, colour, next mark
    static constexpr std::uint32_t ctVolume = 0x2;     // pushed to the source controls
    static constexpr std::uint32_t ctSettings = 0x8;   // pushed to the source controls
    static constexpr std::uint32_t ctSources = 0x10;   // a source control came or went
    static constexpr std::uint32_t ctAll = 0xFFFFFFFFu;

    // Queue on the shared "Audio" dispatcher; it sends its own change messages.
    static void DeclareClass(TClassDecl& c);

    // iDeviceConfigID: the routing name of the player's outputs.
    TPlayerControl(IInstanceData* iInstance, int iIndex, const QString& iDeviceConfigID);

    // IPlayerControl
    TPlayerState GetState() override;
    Ref<IPlaylistItem> GetItem() override;
    QString GetCaption() override;
    void SetCaption(const QString& iValue) override;
    QString GetColor() override;
    void SetColor(const QString& iValue) override;
    bool GetPFL() override;
    void SetPFL(bool iValue) override;
    double GetPosition() override;
    bool GetIsNext() override;
    void SetIsNext(bool iValue) override;
    bool GetAutoFadeOut() override;
    void SetAutoFadeOut(bool iValue) override;
    bool GetDisableLoop() override;
    void SetDisableLoop(bool iValue) override;
    int GetIndex() override { return fIndex; }
    QString GetCommandID() override;
    QString GetDeviceConfigID() override;
    Ref<IAudioSource> GetSource() override;
    Ref<ISourceControl> GetOnAirSourceControl() override;
    Ref<ISourceControl> GetPFLSourceControl() override;
    Ref<IAudioSource> GetPFLSource() override;
    double GetEOFWarning() override;
    void SetEOFWarning(double iValue) override;
    double GetFadeDuration() override;
    void SetFadeDuration(double iValue) override;
    double GetPreroll() override;
    void SetPreroll(double iValue) override;
    double GetNextItemPreroll() override;
    void SetNextItemPreroll(double iValue) override;
    float GetVolume() override;
    void SetVolume(float iValue) override;
    TPlayerControlOptions GetOptions() override;
    void SetOptions(const TPlayerControlOptions& iValue) override;
    bool IsActive() override;
    bool IsAfterStartNext() override;
    bool IsAfterEOFWarning() override;
    Ref<ILevelInfo> GetLevelInfo() override { return Ref<ILevelInfo>(this); }
    void Open(IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata, ISourceControl* iSourceControl) override;
    void OpenSync(IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata, ISourceControl* iSourceControl) override;
    void Close() override;
    void ReleaseItem() override;
    void Start() override;
    void Stop() override;
    void Pause() override;
    void Reset() override;
    void FadeOut() override;
    void CanOpen(IPlaylistItem* iItem, bool& oAccept) override;
    QString GetErrorMessage() override;
    void ExecutePlayerCommand(TPlayerCommand iCommand) override;

    // ILevelInfo: the PFL control's levels while PFL is on, else the on-air control's.
    void GetLevels(std::vector<float>& oLevels) override;

    // The owner's operations.
    void DoOpen(IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata, bool iAsync, ISourceControl* iSourceControl);
    void DoInheritSourceControl(ISourceControl* iSourceControl);
    bool DoStart();
    void DoStop();
    bool DoPause();
    void DoReset();
    void DoFadeOut();
    void DoSetPFL(bool iValue);
    void DoClose();

    // Set by the owner when it makes the player.
    void SetOnPlayerCommand(TPlayerControlPlayerCommandEvent iValue);
    void SetOnCanOpen(TPlayerControlCanOpenEvent iValue);
    void SetOnOpen(TPlayerControlOpenEvent iValue);

    // The options the OPTION command may change.
    TPlayerControlOptions GetRuntimeOptions();
    // The outputs, as made at creation.
    const TPlayerSinks& GetSinks() const { return fSinks; }

protected:
    ~TPlayerControl() override;

    // Observes the instance's remote controller: every text command arrives as MSG_EXECUTE.
    void AfterConstruction() override;
    // Stops observing, closes.
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    // Why the on-air source's end at iReached (as its EOF report says; -1: not known) came long
    // before the length the source gave; empty when it did not.
    QString EndedEarly(double iReached);
    // Pushes the settings when volume or settings changed.
    void DoEndUpdate() override;
    // MSG_PLAYERCONTROL_CHANGE when anything changed; MSG_LEVELINFO_CHANGE when a source control
    // came or went.
    void DoNotifyChange() override;

    // Under the update lock: the state; MSG_PLAYERCONTROL_STATECHANGE.
    virtual void DoSetState(TPlayerState iState);
    // A MSG_EXECUTE text; the command language.
    virtual void DoExecuteCommand(const QString& iText);

    // Under the update lock: a message with [player type, playlist, index] and iData.
    void Notify(TMessageType iType, const TVariantArray& iData = {});
    void NotifyWithoutData(TMessageType iType);

    // Under the lock.
    TPlayerType fPlayerType = SendalonTypes::ptOrdinaryPlayer;
    int fParentIndex = 0;
    const int fIndex;
    QString fCommandID;
    QString fCaption;
    QString fColor;
    double fEOFWarning = 10;
    double fFadeDuration = 0;
    TPlayerControlOptions fOptions;
    TPlayerControlOptions fRuntimeOptions;
    float fVolume = 0;
    bool fPFL = false;
    TPlayerState fState = SendalonTypes::psEmpty;
    Ref<IPlaylistItem> fItem;

private:
    struct TBuildResult;
    struct TBuildThreads;

    void DoOpenAsync();
    void HandleBuildReady(const TMessageRec& iMessage);
    void PushSettings();
    void ReleaseOnAirSourceControl();
    void ReleasePFLSourceControl();
    void ObserveItem(bool iOn);
    Ref<IAudioSink> OnAirSinkFor(IPlaylistItem* iItem) const;
    // The changes the owner's reaction must not lose: ORed, never assigned.
    void MarkChanged(std::uint32_t iDetails) { fChanged |= iDetails; }

    const QString fDeviceConfigID;
    TPlayerSinks fSinks;
    // Kept until the player has stopped observing it, whichever goes first.
    Ref<IRemoteController> fRemoteController;

    double fPreroll = 0;
    double fNextItemPreroll = 0;
    Ref<ISourceControl> fOnAirSourceControl;
    Ref<ISourceControl> fPFLSourceControl;
    // The levels GetLevels last read, for the meters' asks while the lock is taken.
    std::mutex fLevelMutex;
    std::vector<float> fLastLevels;
    TObjectID fOnAirSourceControlID = 0;
    TObjectID fPFLSourceControlID = 0;
    Ref<IPlaylistItemMetadata> fMetadata;
    TObjectID fObservedItemID = 0;
    bool fIsNext = false;
    QString fErrorMessage;
    // Where the on-air source stood when it started (-1: not cueable).
    double fStartPosition = -1;
    bool fAutoFadeOut = false;
    bool fWasManualFade = false;
    bool fDisableLoop = false;
    // The build whose result the player waits for; earlier builds' results are dropped.
    std::uint64_t fBuildNumber = 0;
    // The build threads still running, also those no longer awaited: the player's end waits for
    // them (bounded, without the lock), as they use the instance. Shared with the threads.
    const std::shared_ptr<TBuildThreads> fBuilds;

    TPlayerControlPlayerCommandEvent fOnPlayerCommand;
    TPlayerControlCanOpenEvent fOnCanOpen;
    TPlayerControlOpenEvent fOnOpen;
};
