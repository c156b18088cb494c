#pragma once
// What the engine's tests stand on: the control bed (the program's instance with its modules,
// its audio module rendering offline, the cards the test pulls, the station clock moved by the
// pulled frames). The program's playout module declared the players' routing nodes at start-up;
// the bed assigns them to the test's cards the way a user would, and starts playout with the
// event list's thread off (the test calls ExecuteDue), the one setting the module takes for
// tests that step the station clock.
#include "playout_control_bed.h"

#include "playout/engine/playout_module.h"

namespace playouttest {

class TEngineBed {
public:
    // iLeaveOut: class names of program modules the station goes without.
    explicit TEngineBed(const QByteArray& iIni = {}, const QStringList& iLeaveOut = {})
        : fBed(iIni, 0, 0, TControlBed::kNoon, iLeaveOut)
    {
        TInstanceData* instance = fBed.Bed.instance();
        Module = fBed.Bed.ProgramModule<TPlayoutModule>();
        Module->SetEngineSettings(TPlayoutEngineSettings {false});
        const TPlayoutConfig config = instance->GetPlayoutConfig();
        for (int p = 0; p < config.PlaybackControlCount; ++p)
            for (int n = 0; n < config.PlayerCount[std::size_t(p)]; ++n)
                fBed.Bed.RoutePlayer(p, n);
    }
    ~TEngineBed()
    {
        if (Module)
            Module->FinalizePlayout();
        // The module is the instance's: it goes with it.
        Module = nullptr;
    }

    Ref<IPlayoutEngine> Start()
    {
        Module->InitializePlayout();
        return Module->GetEngine();
    }
    TInstanceData* instance() const { return fBed.Bed.instance(); }
    TControlBed& control() { return fBed; }
    // The module of class T the program's start-up made.
    template <class T>
    Ref<T> ProgramModule() const
    {
        return fBed.Bed.ProgramModule<T>();
    }

    Ref<TPlayoutModule> Module;

private:
    TControlBed fBed;
};

}  // namespace playouttest
