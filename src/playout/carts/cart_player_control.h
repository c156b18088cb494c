#pragma once
// The cart player: one per audio cart of a cartwall page. It builds the cart's audio in the
// background (a source control for each output: on air, PFL, voice tracking), plays, pauses,
// stops and fades the cart on the output of the cartwall's on-air mode, runs the cart commands
// ("START", "STOP", "VOLUME 50%", ...) and tells its observers about starts, stops, fades,
// end-of-file warnings and trigger conditions (MSG_CARTPLAYERCONTROL_TRIGGERS [cart, condition]);
// the page runs the triggers.
//
// What the player needs of its cartwall comes through ICartPlayerHost (the cartwall controller
// implements it): the on-air mode and options, the end-of-file warning time and the output
// sinks "Cartwall_<number>_<OnAir|PFL|VT>".
//
// Thread rules: the player uses the lock it is given (the page's, which is the controller's).
// Every operation runs inside that lock; messages are handled on the shared "Audio" dispatcher.
// A load runs on a worker thread that never takes the player's lock: it gets the item, the cart
// number and the sinks when it starts and posts its result to the player, which takes it under
// the lock. Releasing the player cancels a running load and never waits for it, so the last
// reference may go while the cartwall's lock is held.
#include "playout/carts/cartwall_item.h"
#include "playout/sources/source_control.h"

#include "classes/enums/enum_types.h"
#include "classes/model/update_object.h"
#include "playlist/playlist/audio_source_intf.h"

#include <QtCore/QString>
#include <QtCore/QUuid>
#include <QtCore/QVariant>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using SendalonTypes::TCartwallItemCommand;
using SendalonTypes::TCartwallOnAirMode;
using SendalonTypes::TCartwallOption;
using SendalonTypes::TCartwallOptions;
using SendalonTypes::TCartwallSourceType;
using SendalonTypes::TPlayerState;

inline constexpr QUuid IID_ICartPlayerHost{0x0D94A6E3, 0x58B1, 0x4C7F, 0xAE, 0x62, 0x19, 0xF3, 0x0B, 0x8D, 0x54, 0xC7};
inline constexpr QUuid IID_ICartPlayerControl{0x6B2F90D5, 0x3E47, 0x4A81, 0x8C, 0x1B, 0x72, 0xD0, 0x5E, 0xA9, 0x36, 0x2F};

// What a cart player asks of the cartwall it plays on. The player observes it: a
// MSG_CARTWALLCONTROL_ONAIRMODECHANGE [old mode, new mode] from it stops a cart that played in
// any mode but off air. Any thread; the implementation may share the player's lock.
class ICartPlayerHost : public virtual IUpdateObject {
public:
    // Seconds before the end at which a cart warns; 0: no warning.
    virtual double GetEOFWarning() = 0;
    virtual TCartwallOnAirMode GetOnAirMode() = 0;
    // False when the cartwall refuses the change.
    virtual bool SetOnAirMode(TCartwallOnAirMode iValue) = 0;
    virtual TCartwallOptions GetOptions() = 0;
    // The output of cart number iIndex (0: a cart without number) for iSinkType; raises when
    // the cartwall has no such output.
    virtual Ref<IAudioSink> GetAudioSink(int iIndex, TCartwallSourceType iSinkType) = 0;
};

class ICartPlayerControl : public virtual IUpdateObject {
public:
    virtual Ref<IAudioCartwallItem> GetItem() = 0;
    virtual TPlayerState GetState() = 0;
    // The source control of the cartwall's on-air mode: PFL for oamPFL, VT for oamVT, on air
    // otherwise; null before a load and after a failed one.
    virtual Ref<ISourceControl> GetCurrentSourceControl() = 0;
    virtual QString GetErrorMessage() = 0;
    // dB.
    virtual float GetVolume() = 0;
    virtual void SetVolume(float iValue) = 0;
    virtual Ref<ILevelInfo> GetLevelInfo() = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual void FadeOut() = 0;
    // FadeOut with the cart's "Fade out when stopped", else Stop.
    virtual void StopOrFadeOut() = 0;
    virtual void Click() = 0;
    // A cart command text or a VOLUME form, compared exactly; anything else is ignored.
    virtual void ExecuteCommand(const QString& iCommand) = 0;
    virtual void ExecuteItemCommand(TCartwallItemCommand iCommand) = 0;
};

// The source control of the voice-tracking output: the base with auto fade-out, auto cue-out
// and auto rewind on by default.
class TCartwallVTSourceControl : public TBaseSourceControl {
    SENDALON_CLASS(TCartwallVTSourceControl, TBaseSourceControl)
public:
    using TBaseSourceControl::TBaseSourceControl;

protected:
    ~TCartwallVTSourceControl() override = default;
    void DoInitialize() override;
};

class TCartPlayerControl : public TUpdateObject, public virtual ICartPlayerControl, public virtual ILevelInfo {
    SENDALON_CLASS(TCartPlayerControl, TUpdateObject)
public:
    // Change bits.
    static constexpr std::uint32_t ctState = 0x01;  // state or volume
    static constexpr std::uint32_t ctItem = 0x02;   // the cart's playlist item changed
    static constexpr std::uint32_t ctAll = 0xFFFFFFFFu;

    // Queue on the shared "Audio" dispatcher, change message MSG_CARTPLAYERCONTROL_CHANGE.
    static void DeclareClass(TClassDecl& c);

    // iMutex: the page's lock; iHost: the cartwall (held without a reference: it outlives its
    // pages' players). The load starts at once on a worker thread (state psLoading).
    TCartPlayerControl(IInstanceData* iInstance, IAudioCartwallItem* iItem, Ref<IMutex> iMutex, ICartPlayerHost* iHost);

    // ICartPlayerControl
    Ref<IAudioCartwallItem> GetItem() override;
    TPlayerState GetState() override;
    Ref<ISourceControl> GetCurrentSourceControl() override;
    QString GetErrorMessage() override;
    float GetVolume() override;
    void SetVolume(float iValue) override;
    Ref<ILevelInfo> GetLevelInfo() override { return Ref<ILevelInfo>(this); }
    void Play() override;
    void Pause() override;
    void Stop() override;
    void FadeOut() override;
    void StopOrFadeOut() override;
    void Click() override;
    void ExecuteCommand(const QString& iCommand) override;
    void ExecuteItemCommand(TCartwallItemCommand iCommand) override;

    // ILevelInfo: the current source control's levels, none without one.
    void GetLevels(std::vector<float>& oLevels) override;

    ICartPlayerHost* GetCartwallControl() const { return fHost; }
    // The source control of one output (null before a load). Under the read lock.
    Ref<ISourceControl> GetSourceControl(TCartwallSourceType iType);
    // Whether a load is running. Any thread.
    bool IsLoading() const;

protected:
    ~TCartPlayerControl() override;

    void AfterConstruction() override;
    // Cancels a running load without waiting for it, stops observing.
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    void DoNotifyChange() override;

private:
    struct TLoadResult;
    struct TLoadTicket;

    // Under the update lock.
    void StartLoad();
    void HandleLoadReady(const TMessageRec& iMessage);
    void HandleOnAirModeChange(TCartwallOnAirMode iOld, TCartwallOnAirMode iNew);
    void FinishLoad(TLoadResult& iResult);
    void AttachSinks();
    void UpdateLoggingOption();
    void ReleaseSourceControls();
    Ref<ISourceControl> CurrentSourceControl();
    Ref<ISourceControl> SoundingSourceControl();
    bool HasCartOption(TCartwallItemOption iOption);
    void SetState(TPlayerState iState);
    void ReportTrigger(SendalonTypes::TCartwallTriggerCondition iCondition);
    void SendCartMessage(TMessageType iType, const TVariantArray& iExtra = {});
    void ObserveItem(bool iOn);
    bool FromOwnSourceControl(TObjectID iSender) const;
    Ref<ISourceControl> OwnSourceControl(TObjectID iSender) const;

    ICartPlayerHost* const fHost;
    const Ref<IAudioCartwallItem> fItem;
    Ref<IMutex> fInitialMutex;  // until AfterConstruction shares it
    TPlayerState fState = SendalonTypes::psLoading;
    // The cartwall's mode when the cart last started.
    TCartwallOnAirMode fPlayMode = SendalonTypes::oamOnAir;
    float fVolume = 0;
    std::array<Ref<ISourceControl>, 3> fSourceControls;  // by TCartwallSourceType
    QString fErrorMessage;
    Ref<IPlaylistItem> fObservedPlaylistItem;
    TObjectID fObservedPlaylistItemID = 0;
    bool fObservingHost = false;
    // The load the player waits for; a result of any other is dropped. Shared with the load
    // thread, which checks its cancel mark before it builds each output.
    std::shared_ptr<TLoadTicket> fLoad;
    // Whether a load runs, readable without the player's lock.
    mutable std::mutex fLoadMutex;
    bool fLoadRunning = false;
};

// The cart command of a text (whole text, exact and case-sensitive), none when it is none.
std::optional<TCartwallItemCommand> CartwallItemCommandOfText(const QString& iText);

// The cart a cart player's message carries in its data (null when none), and back.
Ref<ICartwallItem> CartOfVariant(const QVariant& iValue);
QVariant CartVariant(ICartwallItem* iItem);

// Loads of cart players still running (a released player does not wait for its load). Waits
// until none is, at most iTimeout; false when some still run. For the cartwall's end and tests.
bool WaitForCartPlayerLoads(std::chrono::milliseconds iTimeout);
