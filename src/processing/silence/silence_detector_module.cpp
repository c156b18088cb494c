/*
 * Names the silence detector module and finds it in an instance's module list.
 */
#include "processing/silence/silence_detector_module.h"

#include "app/instance/instance.h"

void TSilenceDetectorModule::DeclareClass(TClassDecl& c) { c.ID("SilenceDetector").Description("Silence Detector"); }

Ref<ISilenceDetectorModule> GetSilenceDetectorModule(IInstanceData* iInstance)
{
    // A null instance, or one of another class, gives a null pointer here and ends in the
    // exception below.
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    auto* modules = instance ? dynamic_cast<TModuleList*>(instance->GetModules()) : nullptr;
    if (!modules)
        throw EModuleError(QStringLiteral("Module not found"));
    return modules->Find<ISilenceDetectorModule>(true);
}
