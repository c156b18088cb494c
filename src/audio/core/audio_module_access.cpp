/*
 * Looks up an instance's audio module and sample rate by casting the instance interface to its
 * concrete class.
 */
#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "audio/core/audio_intf.h"

Ref<IBassAudioModule> GetBassAudioModule(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    // Stays null for a null or foreign instance too, so both raise the error below.
    auto* modules = instance ? dynamic_cast<TModuleList*>(instance->GetModules()) : nullptr;
    if (!modules)
        throw EModuleError(QStringLiteral("Module not found"));
    return modules->Find<IBassAudioModule>(true);
}

int SystemSampleRate(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    // A configured rate of 0 or less counts as unset.
    return instance && instance->GetSystemSampleRate() > 0 ? instance->GetSystemSampleRate() : 48000;
}
