#pragma once
// The layout-and-skin module: offers the skin editor as a helper window.
#include "app/factory/module_registry.h"

class TLayoutSkinModule : public TModule {
    SENDALON_CLASS(TLayoutSkinModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TLayoutSkinModule() override = default;
};

// The skin editor's adapter, as the module registers it under IID_IHelperWindowForm.
Ref<IFactoryClass> SkinEditorHelperWindowClass();
