#pragma once
// The base of every remote control. A remote turns what its device or peer sends into command
// texts (ExecuteCommand posts them as MSG_REMOTE_COMMAND; the remote controller's list runs them
// on its own queue), keeps a picture of the station's global on/off states, and, when its class
// asks for it, hears the playout's player, automation and cartwall events through hooks that
// console remotes override. The base itself talks to no device.
//
// The hooks run on the remote's queue ("Default" dispatch thread unless the class declares
// another), only while the remote is both enabled and active.
#include "app/remote/remote_controller.h"
#include "app/instance/instance.h"
#include "classes/configobj/config_object.h"
#include "classes/persist/serializable.h"
#include "playout/carts/cart_player_control.h"

#include <QtCore/QString>

#include <array>
#include <atomic>

class IPlayoutModule;
class IPlaylistItem;
class IVTModule;

// The station's global states a remote follows (gsOnAir .. gsVTActive).
using SendalonTypes::TRemoteGlobalState;
inline constexpr int REMOTE_GLOBAL_STATE_COUNT = int(SendalonTypes::gsVTActive) + 1;

// A remote class that gives playout feedback declares ObservePlayoutAttribute(true).
SENDALON_SINGLE_ATTRIBUTE(ObservePlayoutAttribute, bool);

class TBaseRemoteClassConfig : public TSerializableObjectClassConfig {
public:
    using TSerializableObjectClassConfig::TSerializableObjectClassConfig;
    bool ObservePlayout = false;

protected:
    void ApplyAttribute(const TCustomAttribute& A) override;
};

class TBaseRemote : public TConfigObject, public virtual IRemote {
    SENDALON_CLASS(TBaseRemote, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TBaseRemote(IInstanceData* iInstance);

    static const TBaseRemoteClassConfig& GetRemoteClassConfig(const TClassInfo& iClass);

    // Hands one command text on; empty does nothing. Posts and returns at once; any thread.
    void ExecuteCommand(const QString& iCommand);
    // For console inputs that switch a global state: on air and automation 1; others ignored.
    void ExecuteGlobalStateCommand(TRemoteGlobalState iState, bool iOn);

    // The last known value (read on the remote's queue thread, or by tests once it is idle).
    bool GetGlobalState(TRemoteGlobalState iState) const { return fGlobalStates[std::size_t(iState)].load(); }
    TCartwallOnAirMode GetLastCartwallOnAirMode() const { return fLastCartwallOnAirMode.load(); }

protected:
    ~TBaseRemote() override;

    void HandleMessage(const TMessageRec& iMessage) override;
    void AfterConstruction() override;
    void BeforeDestruction() override;

    // The hooks. Overrides of GlobalStateChanged and CartwallOnAirModeChanged call the
    // inherited one first, which stores the value.
    virtual void GlobalStateChanged(TRemoteGlobalState iState, bool iValue);
    virtual void PlayerStateChanged(int iPlaylist, int iPlayer, TPlayerState iOldState, TPlayerState iNewState,
                                    TPlayerState iCurrentState, IPlaylistItem* iItem, bool iAfterEOFWarning);
    virtual void PlayerPFLChanged(int iPlaylist, int iPlayer, bool iOn);
    virtual void PlayerEOFWarning(int iPlaylist, int iPlayer);
    virtual void CartwallOnAirModeChanged(TCartwallOnAirMode iOldMode, TCartwallOnAirMode iNewMode);
    virtual void CartPlayerStateChanged(int iPlayer, TPlayerState iOldState, TPlayerState iNewState);

    // Hands the text straight to the instance's remote controller as this remote's (whether or
    // not its list holds the remote); posts and returns at once. Without a controller it goes
    // the ExecuteCommand way.
    void PassToRemoteController(const QString& iCommand);

    // Whether the work runs (enabled and active), read under the object's lock.
    bool IsWorking();
    // The instance's remote controller, null without a full instance.
    IRemoteController* RemoteController() const;

    TPlayoutConfig fPlayoutConfig;
    IPlayoutModule* fPlayoutModule = nullptr;
    // The voice-tracking module, null without one. Held without a reference, as the playout
    // module is: the instance's modules outlive its remotes.
    IVTModule* fVTModule = nullptr;

private:
    // Written on the queue thread only; atomic so that console threads may read them.
    std::array<std::atomic<bool>, REMOTE_GLOBAL_STATE_COUNT> fGlobalStates{};
    std::atomic<TCartwallOnAirMode> fLastCartwallOnAirMode{};
};
