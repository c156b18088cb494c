#pragma once
// The silence detector's module. A detector measures only while this module is loaded in its
// instance: attaching one without it fails with "Module not found", so a station that switched
// the module off gets no alarms it did not ask for, and a clear error instead of silence.
//
// The plug-in class itself is registered with the core classes (processing_classes.h), not
// here: chains that hold a detector load and save unchanged with the module switched off.
#include "app/factory/module_registry.h"

inline constexpr QUuid IID_ISilenceDetectorModule {0x6B2F90D4, 0x1E73, 0x4C5A, 0xA8, 0x0D, 0x37, 0xC2, 0x95, 0x4E, 0x6A, 0x18};

class ISilenceDetectorModule : public virtual IModule { };

class TSilenceDetectorModule : public TModule, public virtual ISilenceDetectorModule {
    SENDALON_CLASS(TSilenceDetectorModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TSilenceDetectorModule() override = default;
};

// The instance's silence detector module; EModuleError "Module not found" without one.
Ref<ISilenceDetectorModule> GetSilenceDetectorModule(IInstanceData* iInstance);
