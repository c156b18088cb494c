#pragma once
// What the engine's tests stand on: the control bed (a started instance, the real audio module
// rendering offline, the cards the test pulls, the station clock moved by the pulled frames)
// with the playout module in the instance's module list. The module declares the players'
// routing nodes as at start-up; the bed assigns them to the test's cards the way a user would,
// and starts playout with the event list's thread off (the test calls ExecuteDue).
#include "playout_control_bed.h"

#include "playout/engine/playout_module.h"

namespace playouttest {

class TEngineBed {
public:
    explicit TEngineBed(const QByteArray& iIni = {}) : fBed(iIni, 0, 0)
    {
        TInstanceData* instance = fBed.Bed.instance();
        Module = Create<TPlayoutModule>(instance);
        Module->SetEngineSettings(TPlayoutEngineSettings {false});
        instance->GetModules()->Add(Module.get());
        Module->Initialize();
        const TPlayoutConfig config = instance->GetPlayoutConfig();
        for (int p = 0; p < config.PlaybackControlCount; ++p)
            for (int n = 0; n < config.PlayerCount[std::size_t(p)]; ++n) {
                instance->GetPlaybackRouting()->SetSingleAssignment(PlayerRoutingName(p, n),
                                                                    QStringLiteral("TEST:AIR"));
                instance->GetPlaybackRouting()->SetSingleAssignment(PlayerRoutingName(p, n) + QStringLiteral("_PFL"),
                                                                    QStringLiteral("TEST:PFL"));
            }
    }
    ~TEngineBed()
    {
        if (Module)
            Module->FinalizePlayout();
    }

    Ref<IPlayoutEngine> Start()
    {
        Module->InitializePlayout();
        return Module->GetEngine();
    }
    TInstanceData* instance() const { return fBed.Bed.instance(); }
    TControlBed& control() { return fBed; }

    Ref<TPlayoutModule> Module;

private:
    TControlBed fBed;
};

}  // namespace playouttest
