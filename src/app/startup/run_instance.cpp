#include "app/startup/run_instance.h"

TInstanceSettings RunInstanceSettings(const TStartupState& iState, TRunWindowKind iKind)
{
    TInstanceSettings settings;
    settings.RootFolder = iState.RootFolder;
    settings.InstanceName = iState.InstanceName;
    settings.IconText = iState.IconText;
    if (iKind == TRunWindowKind::rwkPlayout) {
        settings.Config.RunMode = TInstanceRunMode::rmPlayout;
        // A station's studio keeps its journal on disk ("Log" in the root folder) and feeds the
        // configured log outputs; an operator otherwise sees only the status bar's last line.
        settings.Config.SystemLogConfig.PersistencyEnabled = true;
    }
    return settings;
}

Ref<TInstanceData> CreateRunInstance(const TStartupState& iState, TRunWindowKind iKind)
{
    Ref<TInstanceData> instance(new TInstanceData(RunInstanceSettings(iState, iKind)));
    try {
        instance->Initialize();
    } catch (...) {
        // The modules made so far hold the instance; they let go before the error leaves.
        instance->Finalize();
        throw;
    }
    return instance;
}
