#pragma once
// The playout module: declares the players' routing nodes when the instance starts, and holds
// the playout engine while playout runs. Registered as "TPlayoutModule" (class ID "Playout").
//
// What the module switches beside the engine lives in areas above playout (the actions and the
// user-defined commands): the program installs those services once (SetPlayoutServices) before
// the first instance is made; without them the engine plays, and the standard lists of its
// playback controls and the user-defined commands do not run.
#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "playout/engine/playout_engine.h"

#include <functional>

class IPlaybackAudioRouting;

struct TPlayoutServices {
    // Runs standard list iKind with iDefaultPlaylist; iAsync false: the caller waits.
    std::function<void(IInstanceData* iInstance, SendalonTypes::TStandardActionList iKind, int iDefaultPlaylist,
                       bool iAsync)>
        RunStandardActionList;
    // Switches the user-defined commands of the instance on or off.
    std::function<void(IInstanceData* iInstance, bool iActive)> SetActionCommandsActive;
};
void SetPlayoutServices(TPlayoutServices iServices);

// Replaces every node of iRouting whose ID begins with "Player" by the nodes of iConfig's
// players: "Player<p>_<n>" (under "Default") and "Player<p>_<n>_PFL" (under "DefaultPFL"), p and n
// from 0, read as "Playlist <p+1>\Player <n+1>\Playback" and "...\PFL".
void DeclarePlayerRoutingNodes(IPlaybackAudioRouting* iRouting, const TPlayoutConfig& iConfig);
// "CueEditor", "PFLScreenObject" and "MixEditor", falling back to the default pre-listen node;
// nodes already declared stay as they are.
void DeclareEditorRoutingNodes(IPlaybackAudioRouting* iRouting);

// The playout studio's main window as start-up knows it; the GUI gives it its runner.
extern const TMainWindowClassRec kPlayoutMainWindowClass;

class TPlayoutModule : public TModule, public virtual IPlayoutModule {
    SENDALON_CLASS(TPlayoutModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TPlayoutModule(IInstanceData* iInstance);

    // The engine settings of the next InitializePlayout (tests).
    void SetEngineSettings(const TPlayoutEngineSettings& iValue) { fEngineSettings = iValue; }

    // Declares the routing nodes of the configured players.
    void Initialize() override;
    // Ends playout when it still runs.
    void Finalize() override;

    void InitializePlayout() override;
    void FinalizePlayout() override;
    Ref<IPlayoutEngine> GetEngine() override;

    void UpdateAudioRoutingNodes(const TPlayoutConfig& iConfig);

protected:
    ~TPlayoutModule() override;

private:
    void SwitchServices(bool iActive);

    TPlayoutEngineSettings fEngineSettings;
    // Starting and ending playout one at a time; GetEngine never waits for it.
    std::mutex fStartLock;
    std::mutex fEngineLock;
    Ref<IPlayoutEngine> fEngine;
};
